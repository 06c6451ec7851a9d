// stmtrowcache: the framework's own static cursor.  Right after execution the whole result is
// read forward once and every cell is kept in the statement's five page caches (lengths,
// offsets, data, kinds, truncation flags); absolute positioning and column reads are then served
// from the cache without calling the driver again.
//
// A cell's length, offset and kind are 4 bytes each at cell x 4 of their caches, its truncation
// flag 1 byte at cell, with cell = (row - 1) x columns + (column - 1).  All of that arithmetic is
// 64-bit and checked: a result that needs more than the caches can address fails the fill with
// a diagnostic instead of wrapping onto earlier rows.  Long values are kept up to the
// connection's static-cursor long-column length; reading a cut value warns.
#include <cstring>

#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "framework/stmtfetch.h"
#include "framework/valuekind.h"
#include "hxutilw/basediag.h"
#include "hxutilw/basestr.h"
#include "ram/ramalloc.h"

namespace {

constexpr uint32_t kNullLength = 0xFFFFFFFFu;

// What the conversions need of a result column, copied out under the IRD's lock.
struct ColumnFacts {
  bool found = false;
  SQLSMALLINT sqlType = 0;
  SQLULEN length = 0;
  SQLSMALLINT precision = 0;
  SQLSMALLINT scale = 0;
  int isUnsigned = 0;
  BaseDescRecord* record = nullptr;
};

ColumnFacts columnFacts(BaseDescriptor* ird, SQLUSMALLINT column) {
  ColumnFacts facts;
  if (ird == nullptr) return facts;
  RtCritSecGuard guard(ird->recordLock);
  BaseDescRecord* r = ird->recordAt(column);
  if (r == nullptr) return facts;
  facts.found = true;
  facts.sqlType = r->type;
  facts.length = static_cast<SQLULEN>(r->length);
  facts.precision = r->precision;
  facts.scale = r->scale;
  facts.isUnsigned = (r->attrFlags & BaseDescRecord::FlagUnsigned) != 0 ? 1 : 0;
  facts.record = r;
  return facts;
}

// The kind a cell keeps, by the column's default C type.
ValueKind cachedKindOf(SQLSMALLINT cType, SQLSMALLINT sqlType, int isUnsigned) {
  if (isIntervalType(cType)) return KIND_CHAR;
  switch (cType) {
    case SQL_C_BINARY: return KIND_BINARY;
    case SQL_C_CHAR:
    case SQL_C_WCHAR: return KIND_CHAR;
    case SQL_C_BIT: return KIND_BIT;
    case SQL_C_TINYINT: return isUnsigned != 0 ? KIND_UTINYINT : KIND_STINYINT;
    case SQL_C_STINYINT: return KIND_STINYINT;
    case SQL_C_UTINYINT: return KIND_UTINYINT;
    case SQL_C_SHORT: return isUnsigned != 0 ? KIND_USMALLINT : KIND_SSMALLINT;
    case SQL_C_SSHORT: return KIND_SSMALLINT;
    case SQL_C_USHORT: return KIND_USMALLINT;
    case SQL_C_LONG: return isUnsigned != 0 ? KIND_UINTEGER : KIND_SINTEGER;
    case SQL_C_SLONG: return KIND_SINTEGER;
    case SQL_C_ULONG: return KIND_UINTEGER;
    case SQL_C_SBIGINT: return KIND_SBIGINT;
    case SQL_C_UBIGINT: return KIND_UBIGINT;
    case SQL_C_NUMERIC: return KIND_DECIMAL;
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: return KIND_DOUBLE;
    case SQL_C_TYPE_DATE: return KIND_DATE;
    case SQL_C_TYPE_TIME: return KIND_TIME;
    case SQL_C_TYPE_TIMESTAMP: return KIND_TIMESTAMP;
    default: return cTypeToKind(cType, sqlType, isUnsigned);
  }
}

// Drops every record past the first `first` of the list.
void dropRecordsAfter(RtErrorList* list, uint32_t first) {
  while (list != nullptr && list->recordCount() > first) {
    RtError* record = list->takeNewest();
    if (record != nullptr && !record->isStatic()) delete record;
  }
}

bool newestIsErrorOr01004(RtErrorList* list, uint32_t first) {
  if (list == nullptr || list->recordCount() <= first) return false;
  if (newestIs01004(list, first)) return true;
  RtError* newest = list->recordAtIndex(list->recordCount() - 1);
  return newest != nullptr && !newest->isWarning();
}

}  // namespace

bool BaseStatement::rowCacheCellOffset(uint64_t row, uint32_t column, uint32_t columns, uint64_t* cellIndex) {
  if (row == 0 || column == 0 || column > columns) return false;
  const uint64_t before = row - 1;
  if (before > (UINT64_MAX - (column - 1)) / columns) return false;
  const uint64_t cell = before * columns + (column - 1);
  // The 4-byte fields sit at cell x 4.
  if (cell > UINT64_MAX / 4) return false;
  *cellIndex = cell;
  return true;
}

int BaseStatement::readColumnIntoCache(SQLUSMALLINT column, unsigned char* buffer, SQLLEN bufferSize,
                                       unsigned char* conversion, uint32_t conversionSize, uint32_t* length,
                                       int32_t* kind, uint8_t* truncated) {
  const ColumnFacts facts = columnFacts(ird, column);
  if (!facts.found) {
    raiseState(RT_STATE_07009);
    return 1;
  }
  const uint32_t limit = connection != nullptr ? connection->staticCursorLongColBuffer : 80;
  const SQLSMALLINT cType = defaultCTypeForSqlType(facts.sqlType, 0);
  *truncated = 0;
  *kind = cachedKindOf(cType, facts.sqlType, facts.isUnsigned);

  // Room for the limit's bytes and the terminator of a text.
  SQLLEN read = SQL_NULL_DATA;
  SQLLEN indicator = 0;
  const SQLLEN terminator = terminatorBytes(cType);
  SQLLEN room = static_cast<SQLLEN>(limit) + terminator;
  if (room > bufferSize) room = bufferSize;
  BaseOutputBuffer out(buffer, room, &read, &indicator);
  RtErrorList* list = currentErrorList();
  const uint32_t first = list != nullptr ? list->recordCount() : 0;
  if (readColumnValue(column, cType, &out) != 0) return 1;
  // The cut is the cache's to report, when the value is read back.
  dropRecordsAfter(list, first);
  if (read == SQL_NULL_DATA || indicator == SQL_NULL_DATA) {
    *length = kNullLength;
    return 0;
  }
  SQLLEN valueBytes = read;
  if (read == SQL_NO_TOTAL || read < 0 || read > static_cast<SQLLEN>(limit)) {
    valueBytes = static_cast<SQLLEN>(limit);
    *truncated = 1;
  }
  if (valueBytes > room - terminator) valueBytes = room - terminator;
  if (*truncated != 0 && terminator != 0) {
    // The product cuts text at a whole character: the terminator it wrote ends what is there.
    for (SQLLEN at = 0; at + terminator <= valueBytes + terminator; at += terminator == 2 ? 2 : 1) {
      bool zero = true;
      for (SQLLEN k = 0; k < terminator; ++k) zero = zero && buffer[at + k] == 0;
      if (zero) {
        valueBytes = at;
        break;
      }
    }
  }

  // Back to the column's own form, in the code page the column's values are read in.
  uint64_t perChar = 3;
  if (cType == SQL_C_CHAR)
    perChar = connection != nullptr && connection->maxBytesPerChar > 0 ? static_cast<uint64_t>(connection->maxBytesPerChar) : 4;
  else if (cType == SQL_C_WCHAR)
    perChar = connection != nullptr && connection->unicodeMode == 3 ? 3 : 2;
  uint64_t size = facts.length;
  if (facts.precision > 0 && static_cast<uint64_t>(facts.precision) > size) size = static_cast<uint64_t>(facts.precision);
  uint64_t capacity = size > UINT64_MAX / perChar ? UINT64_MAX : size * perChar;
  if (capacity < fixedKindSize(*kind)) capacity = fixedKindSize(*kind);
  if (capacity > conversionSize) capacity = conversionSize;
  const int32_t codePage = *kind == KIND_CHAR ? valueCodePage(facts.record) : 0;
  const SQLLEN converterSize = converterSizeOf(facts.sqlType, static_cast<SQLLEN>(facts.length), facts.precision);
  uint32_t converted = 0;
  const uint32_t before = list != nullptr ? list->recordCount() : 0;
  if (convertCToSql(cType, converterSize < 0 ? 0 : static_cast<SQLULEN>(converterSize), facts.scale, facts.isUnsigned,
                    buffer, valueBytes, facts.sqlType, *kind, codePage, conversion, &converted,
                    static_cast<uint32_t>(capacity), 0) != 0)
    return 1;
  dropRecordsAfter(list, before);
  *length = converted;
  return 0;
}

int BaseStatement::fillStaticCache() {
  cachedRowCount = 0;
  cachedColumnCount = 0;
  for (auto& cache : staticCaches) cache.reset(1);
  // Every described column, the hidden ones a positioned operation reads included.
  uint32_t columns = resultColumnCount;
  if (columns == 0 && ird != nullptr) {
    RtCritSecGuard guard(ird->recordLock);
    const auto records = ird->recordCount();
    columns = records > 1 ? static_cast<uint32_t>(records - 1) : 0;
  }
  const uint32_t limit = connection != nullptr ? connection->staticCursorLongColBuffer : 80;
  const size_t readSize = static_cast<size_t>(limit) + 8;
  const uint64_t conversionSize64 = 3 * static_cast<uint64_t>(limit) + 1;
  if (conversionSize64 > UINT32_MAX) {
    raiseStateMsg(RT_STATE_HY000, FW_MSG_STATIC_CACHE_FULL);
    return 1;
  }
  const auto conversionSize = static_cast<uint32_t>(conversionSize64);
  auto* readBuffer = static_cast<unsigned char*>(ramAlloc(readSize));
  auto* conversion = static_cast<unsigned char*>(ramAlloc(conversionSize));
  int rc = readBuffer == nullptr || conversion == nullptr ? 1 : 0;

  uint64_t rows = 0;
  uint64_t dataOffset = 0;
  int atEnd = 0;
  if (rc == 0 && fetchNextRow(&atEnd) != 0) rc = 1;
  while (rc == 0 && atEnd == 0) {
    const uint64_t row = rows + 1;
    for (uint32_t c = 1; c <= columns && rc == 0; ++c) {
      uint64_t cell = 0;
      if (!rowCacheCellOffset(row, c, columns, &cell)) {
        raiseStateMsg(RT_STATE_HY000, FW_MSG_STATIC_CACHE_FULL);
        rc = 1;
        break;
      }
      resetColumnValue();
      columnReadOffset = 0;
      uint32_t length = 0;
      int32_t kind = 0;
      uint8_t truncated = 0;
      if (readColumnIntoCache(static_cast<SQLUSMALLINT>(c), readBuffer, static_cast<SQLLEN>(readSize), conversion,
                              conversionSize, &length, &kind, &truncated) != 0) {
        rc = 1;
        break;
      }
      const uint64_t stored = length == kNullLength ? 0 : length;
      if (dataOffset > rowCacheDataLimit || stored > rowCacheDataLimit - dataOffset) {
        raiseStateMsg(RT_STATE_HY000, FW_MSG_STATIC_CACHE_FULL);
        rc = 1;
        break;
      }
      const auto offset32 = static_cast<uint32_t>(dataOffset);
      if ((stored != 0 && staticCaches[CacheData].write(dataOffset, conversion, static_cast<size_t>(stored)) != 0) ||
          staticCaches[CacheLengths].write(cell * 4, &length, 4) != 0 ||
          staticCaches[CacheOffsets].write(cell * 4, &offset32, 4) != 0 ||
          staticCaches[CacheKinds].write(cell * 4, &kind, 4) != 0 ||
          staticCaches[CacheTruncated].write(cell, &truncated, 1) != 0) {
        rc = 1;
        break;
      }
      dataOffset += stored;
    }
    if (rc != 0) break;
    rows = row;
    if (fetchNextRow(&atEnd) != 0) rc = 1;
  }
  ramFreeIfSet(readBuffer);
  ramFreeIfSet(conversion);
  resetColumnValue();
  columnReadOffset = 0;
  if (rc != 0) {
    // Nothing of a half-read result is served.
    for (auto& cache : staticCaches) cache.reset(1);
    return 1;
  }
  cachedRowCount = rows;
  cachedColumnCount = columns;
  return 0;
}

int BaseStatement::fetchAbsoluteCachedRow(SQLLEN row, SQLUSMALLINT* rowStatus) {
  *rowStatus = row >= 1 && static_cast<uint64_t>(row) <= cachedRowCount ? SQL_ROW_SUCCESS : SQL_ROW_NOROW;
  return 0;
}

int BaseStatement::getCachedColumnData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  // The fetch core moves bound columns row by row before it marks the rowset as positioned, so
  // the rowset start and row index alone name the row.
  const uint64_t row =
      rowsetStart != 0 && rowsetStart != kFetchAfterEnd ? static_cast<uint64_t>(rowsetStart) + rowIndex : 0;
  if (row == 0 || row > cachedRowCount) {
    raiseState(RT_STATE_24000);
    return 1;
  }
  uint64_t cell = 0;
  if (!rowCacheCellOffset(row, column, cachedColumnCount, &cell)) {
    raiseState(RT_STATE_07009);
    return 1;
  }
  uint32_t length = 0;
  if (staticCaches[CacheLengths].read(cell * 4, &length, 4) != 0) return 1;
  if (length == kNullLength) {
    const uint32_t terminator = cType == SQL_C_CHAR || cType == SQL_C_WCHAR ? static_cast<uint32_t>(terminatorBytes(cType)) : 0;
    return buffer->setNull(terminator);
  }
  uint32_t offset = 0;
  int32_t kind = 0;
  uint8_t truncated = 0;
  if (staticCaches[CacheOffsets].read(cell * 4, &offset, 4) != 0 || staticCaches[CacheKinds].read(cell * 4, &kind, 4) != 0 ||
      staticCaches[CacheTruncated].read(cell, &truncated, 1) != 0)
    return 1;
  auto* value = static_cast<unsigned char*>(ramAlloc(static_cast<size_t>(length) + 8));
  if (value == nullptr) return 1;
  if (length != 0 && staticCaches[CacheData].read(offset, value, length) != 0) {
    ramFree(value);
    return 1;
  }
  RtErrorList* list = currentErrorList();
  const uint32_t first = list != nullptr ? list->recordCount() : 0;
  const int rc = convertColumnToC(column, cType, *buffer, value, static_cast<SQLLEN>(length), kind);
  ramFree(value);
  if (rc != 0) return 1;
  if (newestIsErrorOr01004(list, first)) return 0;
  if (truncated != 0) {
    if (RtError* record = raiseStateMsgWarning(RT_STATE_HY000, FW_MSG_STATIC_LONG_CUT)) record->addArgUInt(column);
  }
  return 0;
}
