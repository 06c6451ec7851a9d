// drvdescribe: the result-set description.  The framework calls describeResultSet when it needs
// the columns of the current result; each column's description comes from the client core and
// becomes one CorvantisIRDRecord with the ODBC fields and the carriage of drvdescribe.h, after
// which the columns get their places in the row image (drvrowimage.cpp).
//
// What comes from the server is checked before it costs memory: the column count against
// DRV_MAX_RESULT_COLUMNS before any record is made, every size in 64 bits against what a record
// and the row image hold.  A record is either complete or gone: a failure keeps the columns
// described before it and drops the rest, and leaves the result undescribed, so a later call
// describes again rather than reading a half-made record.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <atomic>
#include <cstddef>
#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvdescribe.h"
#include "driver/drvglue.h"
#include "driver/drvmsg.h"
#include "driver/drvstmt.h"
#include "hxutilw/basediag.h"
#include "ram/ramalloc.h"

namespace {

std::atomic<DrvDescribeReader> describeReader{&getDescribeW};

// The connection's lock around a server request, unless the connection runs without it.
class RequestLock {
 public:
  explicit RequestLock(BaseConnection* connection)
      : connection_(connection->driverLockOff.load() ? nullptr : connection) {
    if (connection_ != nullptr) connection_->connectionLock.enter();
  }
  ~RequestLock() {
    if (connection_ != nullptr) connection_->connectionLock.leave();
  }
  RequestLock(const RequestLock&) = delete;
  RequestLock& operator=(const RequestLock&) = delete;

 private:
  BaseConnection* connection_;
};

uint32_t unitsOf(const char16_t* text, uint32_t room) {
  uint32_t n = 0;
  while (n < room && text[n] != 0) ++n;
  return n;
}

bool allowsUnsigned(int32_t sqlType) {
  switch (sqlType) {
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return true;
    default:
      return false;
  }
}

bool cutByColumnLimit(int32_t sqlType) {
  return sqlType == SQL_VARCHAR || sqlType == SQL_VARBINARY || sqlType == SQL_CHAR || sqlType == SQL_BINARY;
}

// The connection's type entries are shared with the records as the framework's type block,
// whose fields are the entry's first ones.
static_assert(offsetof(TypeRecord, typeName) == offsetof(TypeInfoBlock, typeName));
static_assert(offsetof(TypeRecord, localTypeNameId) == offsetof(TypeInfoBlock, localTypeNameId));
static_assert(offsetof(TypeRecord, dataType) == offsetof(TypeInfoBlock, dataType));
static_assert(offsetof(TypeRecord, columnSize) == offsetof(TypeInfoBlock, columnSize));
static_assert(offsetof(TypeRecord, literalPrefix) == offsetof(TypeInfoBlock, literalPrefix));
static_assert(offsetof(TypeRecord, literalSuffix) == offsetof(TypeInfoBlock, literalSuffix));
static_assert(offsetof(TypeRecord, minimumScale) == offsetof(TypeInfoBlock, values) + 4 * sizeof(int16_t));
static_assert(offsetof(TypeRecord, maximumScale) == offsetof(TypeInfoBlock, values) + 5 * sizeof(int16_t));
static_assert(sizeof(TypeRecord) >= sizeof(TypeInfoBlock));

}  // namespace

/* One server text into a record string: through the translation library when the connection
** has one (by way of the statement's own converter: the connection's is not for several
** threads), else copied.  0, or 1 after posting. */
static int assignServerText(CorvantisStatement* statement, CorvantisConnection* connection, RtStringW& target,
                            const char16_t* text) {
  const uint32_t n = unitsOf(text, DRV_DESCRIBE_TEXT_UNITS - 1);
  if (connection->translationLibrary == nullptr || n == 0) return n == 0 ? (target.clear(), 0) : target.assign(text, n);
  char16_t* translated = connection->fromDataSourceTextW(text, statement->characterConverter);
  if (translated == nullptr) return 1;
  const int rc = target.assign(translated, unitsOf(translated, DRV_DESCRIBE_TEXT_UNITS - 1));
  ramFree(translated);
  return rc;
}

/* Fills IRD record `record` from description d; 0, or 1 after posting (the record is then to
** be dropped by the caller). */
static int fillColumnRecord(CorvantisStatement* statement, CorvantisConnection* connection, CorvantisIRDRecord* record,
                            const DrvDescribeRecordW& d) {
  int32_t length = d.length;
  if (connection->limitCursorColumnsize > 0 && cutByColumnLimit(d.sqlType) && length > connection->limitCursorColumnsize)
    length = connection->limitCursorColumnsize;

  const bool isUnsigned = d.unsignedFlag == 1 && allowsUnsigned(d.sqlType);
  DrvColumnCarriage carriage;
  const uint32_t bytesPerChar = connection->maxBytesPerChar > 0 ? static_cast<uint32_t>(connection->maxBytesPerChar) : 1;
  switch (drvColumnCarriage(d.sqlType, length, d.scale, isUnsigned, bytesPerChar, &carriage)) {
    case DrvCarriageOk:
      break;
    case DrvCarriageUnknownType:
      raiseStateMsg(RT_STATE_HY000, DRV_MSG_UNKNOWN_SQL_TYPE);
      return 1;
    case DrvCarriageBadSize:
      raiseStateMsg(RT_STATE_HY000, DRV_MSG_COLUMN_TOO_LARGE);
      return 1;
  }

  // The record's scale is 16 bits.
  if (d.scale < INT16_MIN || d.scale > INT16_MAX) {
    raiseStateMsg(RT_STATE_HY000, DRV_MSG_COLUMN_TOO_LARGE);
    return 1;
  }
  record->type = carriage.type;
  record->scale = static_cast<int16_t>(d.scale);
  record->nullable = static_cast<int16_t>(d.nullable);
  record->searchable = static_cast<int16_t>(d.searchable);
  record->updatable = static_cast<int16_t>(d.updatable);

  // Names: the label names the column unless it is empty.
  if (assignServerText(statement, connection, record->baseColumnName, d.columnName) != 0) return 1;
  if (assignServerText(statement, connection, record->label, d.label) != 0) return 1;
  {
    const RtStringW& shown = record->label.length != 0 ? record->label : record->baseColumnName;
    if (record->setName(shown.text, shown.length) != 0) return 1;
  }
  if (assignServerText(statement, connection, record->catalogName, d.catalogName) != 0) return 1;
  if (assignServerText(statement, connection, record->schemaName, d.schemaName) != 0) return 1;
  if (assignServerText(statement, connection, record->tableName, d.tableName) != 0) return 1;
  if (d.codePageName[0] != 0) {
    const size_t n = strnlen(d.codePageName, DRV_DESCRIBE_NARROW_BYTES - 1);
    auto* copy = static_cast<char*>(ramAlloc(n + 1));
    if (copy == nullptr) return 1;
    std::memcpy(copy, d.codePageName, n);
    copy[n] = '\0';
    ramFree(record->codePageName);
    record->codePageName = copy;
  }

  // Type information: the connection's entry, else the record's own copy of the name.
  const bool lostBefore = statement->diagnostics.allocationFailed();
  TypeRecord* entry = nullptr;
  if (d.typeName[0] != 0) {
    entry = connection->findTypeInfo(d.typeName, d.literalPrefix, d.literalSuffix,
                                     static_cast<uint16_t>(d.minimumScale), static_cast<uint16_t>(d.maximumScale));
  }
  if (!lostBefore && statement->diagnostics.allocationFailed()) return 1;
  if (entry != nullptr) {
    record->shareTypeInfo(reinterpret_cast<TypeInfoBlock*>(entry));
  } else {
    const uint32_t n = unitsOf(d.typeName, DRV_DESCRIBE_TEXT_UNITS - 1);
    char16_t* own = ramDupW(d.typeName, n);
    if (own == nullptr) return 1;
    if (record->setTypeName(d.typeName, n) != 0) {
      ramFree(own);
      return 1;
    }
    ramFree(record->ownTypeName);
    record->ownTypeName = own;
  }

  uint8_t flags = 0;
  if (isUnsigned) flags |= BaseDescRecord::FlagUnsigned;
  if (d.fixedPrecScale == 1) flags |= BaseDescRecord::FlagFixedPrecScale;
  if (d.autoUnique == 1) flags |= BaseDescRecord::FlagAutoUnique;
  if (d.caseSensitive == 1) flags |= BaseDescRecord::FlagCaseSensitive;
  if ((d.flags & 1) != 0) flags |= BaseDescRecord::FlagRowVer;
  record->attrFlags = flags;

  // The 16-bit precision holds no more than 32767: the tables' 65535 for a long string means
  // "larger than that", which its 32-bit length tells exactly.
  record->precision = static_cast<int16_t>(carriage.precision > 32767 ? 32767 : carriage.precision);
  record->length = static_cast<SQLULEN>(carriage.length);
  if (carriage.octetLengthSet) record->octetLength = static_cast<SQLLEN>(carriage.octetLength);
  record->intervalCode = carriage.intervalCode;
  record->keyColumn = carriage.keyColumn ? 1 : 0;
  record->wireType = carriage.wireType;
  record->bufferSize = carriage.bufferSize;
  record->transferSize = static_cast<uint32_t>(carriage.transferSize);
  record->conversionKind = carriage.conversionKind;
  record->longColumn = carriage.longColumn ? 1 : 0;
  return 0;
}

void drvSetDescribeReader(DrvDescribeReader reader) {
  describeReader.store(reader != nullptr ? reader : &getDescribeW);
}

int CorvantisStatement::describeResultSet() {
  fetchMode = FetchBlock;
  clearResultColumns();
  ramFree(rowImage);
  rowImage = nullptr;
  rowImageSize = 0;
  hasLongColumns = 0;

  // A positioned UPDATE or DELETE has no result: the framework's own describe says so.
  if (BaseStatement::describeResultSet() != 0) return 1;
  if ((stateFlags & StResultDescribed) != 0) return 0;

  CorvantisConnection* conn = driverConnection();
  const DrvDescribeReader read = describeReader.load();
  int32_t count = 0;
  {
    RequestLock lock(conn);
    if (checkServerResult(read(serverCursor, 1, 0, nullptr, &count), serverCursor, 3) != 0) return 1;
  }
  if (count < 0 || count > DRV_MAX_RESULT_COLUMNS) {
    raiseStateMsg(RT_STATE_HY000, DRV_MSG_TOO_MANY_COLUMNS);
    return 1;
  }
  if (count == 0) {
    stateFlags |= StResultDescribed;
    return 0;
  }
  if (ensureDescRecords(count, RecIrd) != 0) {
    clearResultColumns();
    return 1;
  }
  resultColumnCount = static_cast<uint16_t>(count);

  auto* description = static_cast<DrvDescribeRecordW*>(ramAlloc(sizeof(DrvDescribeRecordW)));
  if (description == nullptr) {
    clearResultColumns();
    return 1;
  }
  int32_t failedAt = 0;
  for (int32_t n = 1; n <= count && failedAt == 0; ++n) {
    int32_t unused = 0;
    int32_t rc;
    {
      RequestLock lock(conn);
      rc = read(serverCursor, 1, n, description, &unused);
      if (checkServerResult(rc, serverCursor, 3) != 0) {
        failedAt = n;
        break;
      }
    }
    CorvantisIRDRecord* record = resultColumn(static_cast<uint16_t>(n));
    if (record == nullptr || fillColumnRecord(this, conn, record, *description) != 0) {
      failedAt = n;
      break;
    }
    if (record->longColumn != 0) hasLongColumns = 1;
  }
  ramFree(description);

  if (failedAt != 0) {
    // The columns before the failing one stay; the failing one and those after go, and the
    // result counts as not described.
    {
      RtCritSecGuard guard(ird->recordLock);
      ird->setHighestRecord(failedAt - 1);
    }
    resultColumnCount = static_cast<uint16_t>(failedAt - 1);
    hasLongColumns = 0;
    return 1;
  }

  if (hasLongColumns != 0 || ((stateFlags & StForUpdate) != 0 && conn->blockFetchForUpdate == 0))
    fetchMode = FetchSingle;
  if (layoutRowImage() != 0) return 1;
  stateFlags |= StResultDescribed;
  return 0;
}
