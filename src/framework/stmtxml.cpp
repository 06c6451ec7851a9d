// stmtxml: SQL_ATTR_PERSIST_XML, the save of the whole current result set as an XML file.
//
// The rows are read through the statement's own fetch with data retrieval off and the statuses
// going to a scratch array, so that the application's bound buffers and row statuses are not
// overwritten by rows it did not ask for; afterwards the rowset the application was on is fetched
// again and its current row restored.
//
// Text is read in the connection's wide encoding and turned into UTF-8 here rather than by
// switching the connection's encoding for the copy: other statements of the connection read that
// encoding on other threads meanwhile.
#include <cstring>

#include "framework/baseconn.h"
#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basestmt.h"
#include "framework/stmtfetch.h"
#include "framework/xpst.h"
#include "hxutilw/basediag.h"
#include "hxutilw/basestr.h"
#include "hxutilw/rterror.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"

namespace {

int post(uint16_t state) {
  raiseState(state);
  return 1;
}

// A value is handed to the buffer with a 32-bit length.
constexpr SQLLEN kLargestValue = 0x7FFFFFF0;

SQLSMALLINT normalisedSqlType(SQLSMALLINT type) {
  switch (type) {
    case SQL_DATE: return SQL_TYPE_DATE;
    case SQL_TIME: return SQL_TYPE_TIME;
    case SQL_TIMESTAMP: return SQL_TYPE_TIMESTAMP;
    default: return type;
  }
}

SQLSMALLINT xmlCTypeForSqlType(SQLSMALLINT sqlType, bool isUnsigned) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_NUMERIC:
    case SQL_DECIMAL: return SQL_C_CHAR;
    case SQL_BIT: return SQL_C_BIT;
    case SQL_TINYINT: return isUnsigned ? SQL_C_UTINYINT : SQL_C_STINYINT;
    case SQL_BIGINT: return isUnsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT;
    case SQL_SMALLINT: return isUnsigned ? SQL_C_USHORT : SQL_C_SSHORT;
    case SQL_INTEGER: return isUnsigned ? SQL_C_ULONG : SQL_C_SLONG;
    case SQL_REAL: return SQL_C_FLOAT;
    case SQL_FLOAT:
    case SQL_DOUBLE: return SQL_C_DOUBLE;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY: return SQL_C_BINARY;
    case SQL_TYPE_DATE: return SQL_C_TYPE_DATE;
    case SQL_TYPE_TIME: return SQL_C_TYPE_TIME;
    case SQL_TYPE_TIMESTAMP: return SQL_C_TYPE_TIMESTAMP;
    default: return 0;
  }
}

// What one save holds; everything goes when it leaves scope, the writer aborted if still open.
struct SaveResources {
  char16_t* name = nullptr;
  XPstPersist* writer = nullptr;
  XmlColumnInfo* columns = nullptr;
  uint32_t columnCount = 0;
  XPstTempData* values = nullptr;
  unsigned char* buffer = nullptr;
  SQLLEN capacity = 0;
  unsigned char* utf8 = nullptr;
  size_t utf8Capacity = 0;

  ~SaveResources() {
    xpstDestroyWriter(writer);
    freeXmlColumnInfo(columns, columnCount);
    xpstDestroyTempData(values);
    ramFree(buffer);
    ramFree(utf8);
    ramFree(name);
  }
};

// Grows a block to at least size bytes; 0, or 1 after out of memory (the block is kept).
int growBlock(unsigned char** block, size_t* capacity, size_t size) {
  if (*capacity >= size) return 0;
  auto* grown = static_cast<unsigned char*>(ramAlloc(size));
  if (grown == nullptr) return 1;
  ramFree(*block);
  *block = grown;
  *capacity = size;
  return 0;
}

}  // namespace

int buildXmlColumnInfo(BaseStatement* statement, XmlColumnInfo** out, uint32_t* count) {
  *out = nullptr;
  *count = 0;
  SQLSMALLINT visible = 0;
  if (statement->countResultColumns(&visible) != 0) return 1;
  if (visible <= 0 || statement->ird == nullptr) return 0;
  const auto n = static_cast<uint32_t>(visible);
  auto* columns = static_cast<XmlColumnInfo*>(ramAllocZeroed(sizeof(XmlColumnInfo) * n));
  if (columns == nullptr) return 1;
  for (uint32_t i = 0; i < n; ++i) new (&columns[i]) XmlColumnInfo();
  RtCritSecGuard guard(statement->ird->recordLock);
  for (uint32_t i = 0; i < n; ++i) {
    XmlColumnInfo& column = columns[i];
    const BaseDescRecord* record = statement->ird->recordAt(static_cast<int32_t>(i + 1));
    const char16_t* name = record != nullptr && record->name.text != nullptr ? record->name.text : u"";
    const uint32_t nameLength = record != nullptr && record->name.text != nullptr ? record->name.length : 0;
    column.name = ramDupW(name, nameLength);
    if (column.name == nullptr) {
      freeXmlColumnInfo(columns, i);
      return 1;
    }
    column.nameLength = nameLength;
    if (record == nullptr) continue;
    column.sqlType = normalisedSqlType(record->type);
    const bool decimal = column.sqlType == SQL_NUMERIC || column.sqlType == SQL_DECIMAL;
    column.size = decimal ? 0 : static_cast<uint64_t>(record->length);
    column.precision = decimal && record->precision > 0 ? static_cast<uint32_t>(record->precision) : 0;
    column.scale = decimal && record->scale > 0 ? static_cast<uint32_t>(record->scale) : 0;
    column.nullable = record->nullable;
    column.isUnsigned = (record->attrFlags & BaseDescRecord::FlagUnsigned) != 0 ? 1 : 0;
  }
  *out = columns;
  *count = n;
  return 0;
}

namespace {

class XmlSave {
 public:
  XmlSave(BaseStatement& statement, SaveResources& held) : s_(statement), held_(held) {}

  /* One column of the current row as the writer takes it: *bytes null and *length -1 for NULL. */
  int readColumn(SQLUSMALLINT column, SQLSMALLINT cType, const unsigned char** bytes, int32_t* length);

 private:
  int copyWhole(SQLUSMALLINT column, SQLSMALLINT cType, SQLLEN* length);
  int toUtf8(int32_t sourceCodePage, uint32_t sourceLength, const unsigned char** bytes, int32_t* length);

  BaseStatement& s_;
  SaveResources& held_;
};

int XmlSave::copyWhole(SQLUSMALLINT column, SQLSMALLINT cType, SQLLEN* length) {
  const int32_t unit = cType == SQL_C_WCHAR ? s_.charUnitSize(SQL_C_WCHAR) : 1;
  const auto terminator = static_cast<SQLLEN>(s_.terminatorBytes(cType));
  // A value longer than the buffer is read again whole into a buffer of its size: a cut value
  // would be saved as if it were the row's.  The count bounds a driver that keeps answering
  // "no total".
  for (int attempt = 0; attempt < 40; ++attempt) {
    s_.getDataColumn = 0;
    s_.getDataStarted = false;
    s_.getDataCType = 0;
    s_.driverPieceLength = 0;
    s_.operationFlags &= ~static_cast<uint32_t>(BaseStatement::OpColumnExhausted);
    s_.resetColumnValue();
    SQLLEN got = 0;
    BaseOutputBuffer out(held_.buffer, held_.capacity, &got);
    const int rc = s_.copyColumnToBuffer(column, cType, &out, 0, 1);
    s_.resetColumnValue();
    s_.getDataColumn = 0;
    s_.getDataStarted = false;
    if (rc != 0) return 1;
    SQLLEN wanted = 0;
    if (got == SQL_NULL_DATA) {
      *length = SQL_NULL_DATA;
      return 0;
    }
    const SQLLEN usable = out.usableCapacity(cType, unit);
    if (got == SQL_NO_TOTAL) {
      wanted = held_.capacity > kLargestValue / 2 ? kLargestValue : held_.capacity * 2;
    } else if (got < 0) {
      raiseState(RT_STATE_HY000);
      return 1;
    } else if (got > usable) {
      wanted = got > kLargestValue - terminator ? kLargestValue : got + terminator;
    } else {
      *length = got;
      return 0;
    }
    if (wanted <= held_.capacity) {
      // The value does not fit what one value may be.
      ramReportOutOfMemory();
      return 1;
    }
    size_t capacity = static_cast<size_t>(held_.capacity);
    if (growBlock(&held_.buffer, &capacity, static_cast<size_t>(wanted)) != 0) return 1;
    held_.capacity = static_cast<SQLLEN>(capacity);
  }
  raiseState(RT_STATE_HY000);
  return 1;
}

int XmlSave::toUtf8(int32_t sourceCodePage, uint32_t sourceLength, const unsigned char** bytes, int32_t* length) {
  if (sourceCodePage == RT_IANA_UTF8) {
    *bytes = held_.buffer;
    *length = static_cast<int32_t>(sourceLength);
    return 0;
  }
  // Three bytes of UTF-8 at most for each byte of a narrow code page, and for each two-byte unit
  // of UTF-16; a little more for the converter's terminator.
  const size_t need = static_cast<size_t>(sourceLength) * 3 + 8;
  if (need > static_cast<size_t>(kLargestValue)) {
    ramReportOutOfMemory();
    return 1;
  }
  if (growBlock(&held_.utf8, &held_.utf8Capacity, need) != 0) return 1;
  uint32_t written = 0;
  int truncated = 0;
  if (s_.convertText(sourceCodePage, held_.buffer, sourceLength, RT_IANA_UTF8, held_.utf8,
                     static_cast<uint32_t>(held_.utf8Capacity), &written, &truncated) != 0)
    return 1;
  *bytes = held_.utf8;
  *length = static_cast<int32_t>(written);
  return 0;
}

int XmlSave::readColumn(SQLUSMALLINT column, SQLSMALLINT cType, const unsigned char** bytes, int32_t* length) {
  *bytes = nullptr;
  *length = -1;
  SQLLEN got = 0;
  if (copyWhole(column, cType, &got) != 0) return 1;
  if (got == SQL_NULL_DATA) return 0;
  if (cType == SQL_C_WCHAR) {
    const int32_t wide = s_.connection != nullptr ? s_.connection->clientEncoding : RT_IANA_UTF16LE;
    return toUtf8(wide, static_cast<uint32_t>(got), bytes, length);
  }
  if (cType == SQL_C_CHAR) {
    const int32_t page = s_.connection != nullptr ? s_.connection->applicationCodePage : RT_IANA_UTF8;
    return toUtf8(page, static_cast<uint32_t>(got), bytes, length);
  }
  *bytes = held_.buffer;
  *length = static_cast<int32_t>(got);
  return 0;
}

}  // namespace

int BaseStatement::saveResultSetAsXml(const SQLWCHAR* fileName, SQLINTEGER length) {
  SaveResources held;
  // 1. The name.
  size_t units = 0;
  const auto* name16 = reinterpret_cast<const char16_t*>(fileName);
  if (length == SQL_NTS) {
    while (name16[units] != 0) ++units;
  } else {
    // A string attribute's length is in bytes, for the wide entry points too.
    if (length % static_cast<SQLINTEGER>(sizeof(char16_t)) != 0) return post(RT_STATE_HY090);
    units = static_cast<size_t>(length) / sizeof(char16_t);
    for (size_t i = 0; i < units; ++i) {
      if (name16[i] == 0) {
        units = i;
        break;
      }
    }
  }
  // A save needs a file to save to.
  if (units == 0) return post(RT_STATE_HY090);
  held.name = ramDupW(name16, units);
  if (held.name == nullptr) return 1;
  // 2. and 3. The writer and the schema.
  if (xpstCreateWriter(held.name, xmlFormat, &held.writer) != 0) return 1;
  if (buildXmlColumnInfo(this, &held.columns, &held.columnCount) != 0) return 1;
  if (xpstWriteSchema(held.writer, held.columns, held.columnCount) != 0) return 1;
  // 4. and 5. The value buffers.
  if (xpstCreateTempData(&held.values) != 0) return 1;
  const uint64_t longBuffer = connection != nullptr ? connection->staticCursorLongColBuffer : 4096;
  uint64_t initial = longBuffer * 3 + 1;
  if (initial > static_cast<uint64_t>(kLargestValue)) initial = static_cast<uint64_t>(kLargestValue);
  size_t capacity = 0;
  if (growBlock(&held.buffer, &capacity, static_cast<size_t>(initial)) != 0) return 1;
  held.capacity = static_cast<SQLLEN>(capacity);

  // 6. Where the application is.
  const SQLULEN savedStart = rowsetStart;
  const SQLULEN savedIndex = rowIndex;
  const bool savedPositioned = positionedOnRow;
  const SQLULEN savedRowsetSize = previousRowsetSize != 0 ? previousRowsetSize : 1;
  const uint32_t savedRetrieve = options.flags & StatementOptions::FlagRetrieveData;

  // 7. Every row.
  const bool wide = connection != nullptr && (connection->flagsB & BaseConnection::UnicodeAttributes) != 0;
  XmlSave save(*this, held);
  uint64_t rows = 0;
  int result = 0;
  options.flags &= ~static_cast<uint32_t>(StatementOptions::FlagRetrieveData);
  // The rows' statuses go to a scratch array, not to the application's.
  SQLUSMALLINT scratchStatus[1] = {};
  const uint32_t savedInternalFlag = operationFlags & OpInternalRowStatus;
  SQLUSMALLINT* const savedInternalArray = internalRowStatus;
  operationFlags |= OpInternalRowStatus;
  internalRowStatus = scratchStatus;
  int noData = 0;
  if (fetchRowset(SQL_FETCH_FIRST, 0, 1, 3, nullptr, &noData) != 0) result = 1;
  while (result == 0 && noData == 0) {
    for (uint32_t c = 0; c < held.columnCount && result == 0; ++c) {
      const XmlColumnInfo& info = held.columns[c];
      SQLSMALLINT cType = xmlCTypeForSqlType(static_cast<SQLSMALLINT>(info.sqlType), info.isUnsigned != 0);
      if (cType == SQL_C_CHAR && wide) cType = SQL_C_WCHAR;
      const unsigned char* bytes = nullptr;
      int32_t valueLength = -1;
      if (save.readColumn(static_cast<SQLUSMALLINT>(c + 1), cType, &bytes, &valueLength) != 0 ||
          xpstAppendValue(held.values, bytes, valueLength) != 0)
        result = 1;
    }
    if (result != 0) break;
    ++rows;
    if (fetchRowset(SQL_FETCH_NEXT, 0, 1, 3, nullptr, &noData) != 0) result = 1;
  }
  options.flags |= savedRetrieve;
  operationFlags = (operationFlags & ~static_cast<uint32_t>(OpInternalRowStatus)) | savedInternalFlag;
  internalRowStatus = savedInternalArray;

  // 8. and 9. The data, then the files into place; any failure leaves the old files as they were.
  if (result == 0) affectedRowCount = static_cast<SQLLEN>(rows);
  if (result == 0 && xpstWriteData(held.writer, held.values, rows) != 0) result = 1;
  if (result == 0 && xpstCommit(held.writer) != 0) result = 1;
  if (result != 0) xpstAbort(held.writer);

  // 10. Back where the application was.
  if (savedPositioned || (savedStart != 0 && savedStart != kFetchAfterEnd)) {
    if (fetchRowset(SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(savedStart), savedRowsetSize, 3, nullptr, &noData) != 0)
      result = 1;
    rowIndex = savedIndex;
    positionedOnRow = savedPositioned;
  } else {
    // Before the first or after the last row: nothing was on the application's buffers.
    rowsetStart = savedStart;
    rowIndex = 0;
    positionedOnRow = false;
    previousRowsetSize = savedRowsetSize;
  }
  return result;
}
