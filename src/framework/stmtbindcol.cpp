/*
** stmtbindcol: SQLBindCol and the moving of bound columns into the application's buffers.
**
** A bound column's buffer for row r of a rowset is worked out from a copy of its ARD record
** (data pointer, octet length, length and indicator pointers), the ARD's bind offset and its
** bind type: row-wise, r times the row size; column-wise, r elements of the octet length for the
** data and r SQLLEN elements for the length and indicator.  The records themselves are never
** moved and moved back: an explicit ARD may serve statements of other threads at the same time,
** and a failure half-way must not leave shifted pointers behind.
**
** copyColumnToBuffer adds what the connection selects on top of the driver's column hook:
** SQL_ATTR_MAX_LENGTH on long columns, long columns left unread, empty values as NULL or as
** one byte.
*/
#include <cstdint>
#include <cstring>
#include <limits>
#include <typeinfo>

#include "framework/apiguard.h"
#include "framework/basedsc.h"
#include "framework/baseenv.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "framework/stmtfetch.h"
#include "framework/valuekind.h"
#include "hxutilw/basediag.h"
#include "hxutilw/basestr.h"
#include "hxutilw/rterror.h"
#include "hxutilw/unalignedval.h"

namespace {

using namespace fetchdiag;

bool isOdbc2(const BaseConnection* connection) {
  return connection != nullptr && connection->environment != nullptr && connection->environment->odbc2();
}

bool isLongSqlType(SQLSMALLINT t) { return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY; }

bool isIntervalCType(SQLSMALLINT c) { return c >= SQL_C_INTERVAL_YEAR && c <= SQL_C_INTERVAL_MINUTE_TO_SECOND; }

// The bytes one element of a bound array takes: fixed by the C type, else the buffer length.
SQLLEN elementSize(SQLSMALLINT cType, SQLLEN bufferLength) {
  switch (cType) {
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_DOUBLE:
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      return 8;
    case SQL_C_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
      return 6;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_GUID:
      return 16;
    // A structure too: its array elements are the structure's size whatever length was given.
    case SQL_C_NUMERIC:
      return static_cast<SQLLEN>(sizeof(SQL_NUMERIC_STRUCT));
    default:
      break;
  }
  if (isIntervalCType(cType)) return static_cast<SQLLEN>(sizeof(SQL_INTERVAL_STRUCT));
  return bufferLength;
}

static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28, "interval elements are 28 bytes");
static_assert(sizeof(SQL_DATE_STRUCT) == 6 && sizeof(SQL_TIME_STRUCT) == 6 && sizeof(SQL_TIMESTAMP_STRUCT) == 16,
              "date and time elements");

int16_t dateTimeCode(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_TYPE_DATE:
    case SQL_C_DATE:
      return SQL_CODE_DATE;
    case SQL_C_TYPE_TIME:
    case SQL_C_TIME:
      return SQL_CODE_TIME;
    case SQL_C_TYPE_TIMESTAMP:
    case SQL_C_TIMESTAMP:
      return SQL_CODE_TIMESTAMP;
    default:
      break;
  }
  if (isIntervalCType(cType)) return static_cast<int16_t>(cType - 100);
  return 0;
}

SQLPOINTER movedBy(SQLPOINTER p, SQLLEN bytes) {
  return p == nullptr ? nullptr : static_cast<void*>(static_cast<char*>(p) + bytes);
}

// The distance from a bound pointer to its element of row `row`: row times the stride plus the
// bind offset.  False when that does not fit SQLLEN or the address would wrap: the
// application's row size, element size or offset cannot describe a buffer.
bool elementDistance(SQLPOINTER p, SQLLEN stride, SQLULEN row, SQLLEN offset, SQLLEN* distance) {
  SQLLEN span = 0;
  if (stride < 0 || row > static_cast<SQLULEN>(std::numeric_limits<SQLLEN>::max()) ||
      __builtin_mul_overflow(stride, static_cast<SQLLEN>(row), &span) || __builtin_add_overflow(span, offset, distance))
    return false;
  if (p == nullptr) return true;
  const auto address = reinterpret_cast<uintptr_t>(p);
  if (*distance >= 0) return address <= UINTPTR_MAX - static_cast<uintptr_t>(*distance);
  return address >= static_cast<uintptr_t>(-(*distance + 1)) + 1;
}

// The length a read stored, through the length pointer or the indicator.
SQLLEN storedLength(const BaseOutputBuffer& out) {
  if (out.length64 != nullptr) return loadUnaligned(out.length64);
  if (out.indicator != nullptr) return loadUnaligned(out.indicator);
  return SQL_NULL_DATA;
}

// The framework's own descriptor and record classes are what an ARD nearly always holds; their
// exact type is one type_info comparison, where a dynamic_cast walks the class tree (and
// compares names) for every value of a row array.  Any other class takes the general cast.
template <class Exact, class Target, class Source>
const Target* castExactFirst(const Source* p) {
  if (p == nullptr) return nullptr;
  if (typeid(*p) == typeid(Exact)) return static_cast<const Exact*>(p);
  return dynamic_cast<const Target*>(p);
}

}  // namespace

bool newestIs01004(RtErrorList* list, uint32_t first) {
  if (list == nullptr || list->recordCount() <= first) return false;
  auto* record = dynamic_cast<BaseError*>(list->recordAtIndex(list->recordCount() - 1));
  if (record == nullptr) return false;
  char16_t state[6];
  record->sqlState(state);
  return state[0] == u'0' && state[1] == u'1' && state[2] == u'0' && state[3] == u'0' && state[4] == u'4';
}

BaseDescriptor* fetchLockArd(BaseStatement* statement) {
  if (statement->connection == nullptr) {
    BaseDescriptor* d = statement->currentArd;
    if (d != nullptr) d->recordLock.enter();
    return d;
  }
  RtCritSecGuard guard(statement->connection->connectionLock);
  BaseDescriptor* d = statement->currentArd;
  if (d != nullptr) d->recordLock.enter();
  return d;
}

namespace {

// The current ARD with its record lock held, as fetchLockArd; under the same connection lock
// the flag a freed explicit ARD sets is read into *replaced (when given) and cleared when the
// current ARD is still `checked` (when given).
BaseDescriptor* lockArdAndFlag(BaseStatement* statement, uint32_t* replaced, BaseDescriptor* checked) {
  auto body = [&]() -> BaseDescriptor* {
    BaseDescriptor* d = statement->currentArd;
    if (d != nullptr) d->recordLock.enter();
    if (replaced != nullptr) *replaced = statement->bindingsChanged;
    if (checked != nullptr && d == checked) statement->bindingsChanged = 0;
    return d;
  };
  if (statement->connection == nullptr) return body();
  RtCritSecGuard guard(statement->connection->connectionLock);
  return body();
}

}  // namespace

SQLSMALLINT BaseStatement::columnSqlType(SQLUSMALLINT column) {
  if (ird == nullptr) return 0;
  RtCritSecGuard guard(ird->recordLock);
  const BaseDescRecord* record = ird->recordAt(column);
  return record != nullptr ? record->type : static_cast<SQLSMALLINT>(0);
}

uint16_t BaseStatement::recomputeHighestBound() {
  uint16_t highest = 0;
  if (BaseDescriptor* ard = fetchLockArd(this)) {
    for (uint32_t n = ard->recordCount(); n > 1; --n) {
      const BaseDescRecord* record = ard->recordAt(static_cast<int32_t>(n - 1));
      if (record != nullptr && record->dataPtr != nullptr) {
        highest = static_cast<uint16_t>(n - 1);
        break;
      }
    }
    ard->recordLock.leave();
  }
  highestBoundColumn = highest;
  return highest;
}

/* ---- SQLBindCol ---- */

SQLRETURN BaseStatement::bindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                                 SQLLEN* strLenOrInd) {
  return fwGuarded([&]() -> SQLRETURN { return bindColBody(column, cType, value, bufferLength, strLenOrInd); });
}

SQLRETURN BaseStatement::bindColBody(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                                     SQLLEN* strLenOrInd) {
  if (enterApi(SQL_API_SQLBINDCOL) != 0) return leaveApi(SQL_ERROR);
  if (column == 0 && connection != nullptr && connection->cursorMasks[BaseConnection::MaskStatic] == 0 &&
      connection->cursorMasks[BaseConnection::MaskDynamic] == 0 &&
      connection->cursorMasks[BaseConnection::MaskKeyset] == 0) {
    raiseState(RT_STATE_HYC00);
    return leaveApi(SQL_ERROR);
  }
  // Record numbers are SQLSMALLINTs.
  if (column > 32767) {
    raiseState(RT_STATE_07009);
    return leaveApi(SQL_ERROR);
  }
  if (value != nullptr && bufferLength < 0) {
    raiseState(RT_STATE_HY090);
    return leaveApi(SQL_ERROR);
  }
  if (value == nullptr && onUnbindColumns() != 0) return leaveApi(SQL_ERROR);
  if (value != nullptr) {
    const bool typedDates = isOdbc2(connection) ||
                            (connection != nullptr && (connection->fetchFlags & BaseConnection::FetchTypedDatesOdbc3) != 0);
    if (typedDates) {
      if (cType == SQL_C_DATE) cType = SQL_C_TYPE_DATE;
      if (cType == SQL_C_TIME) cType = SQL_C_TYPE_TIME;
      if (cType == SQL_C_TIMESTAMP) cType = SQL_C_TYPE_TIMESTAMP;
    }
  }
  BaseDescriptor* ard = fetchLockArd(this);
  if (ard == nullptr) {
    raiseState(RT_STATE_HY000);
    return leaveApi(SQL_ERROR);
  }
  int rc = 0;
  if (ard->recordCount() <= column) rc = ard->setHighestRecord(column);
  auto* record = rc == 0 ? dynamic_cast<AppDescRecord*>(ard->recordAt(column)) : nullptr;
  if (rc == 0 && record == nullptr) {
    raiseState(RT_STATE_HY000);
    rc = 1;
  }
  if (rc == 0) {
    if (value != nullptr) {
      const SQLLEN size = elementSize(cType, bufferLength);
      record->dataPtr = value;
      record->conciseType = cType;
      record->type = descVerboseType(cType);
      record->intervalCode = dateTimeCode(cType);
      record->octetLengthPtr = strLenOrInd;
      record->indicatorPtr = strLenOrInd;
      record->octetLength = size;
      record->length = static_cast<SQLULEN>(size);
    } else {
      record->dataPtr = nullptr;
    }
    record->bindingChanged = 1;
    // Statements that share an explicit ARD check its bindings again.
    if (auto* app = dynamic_cast<BaseAppDescriptor*>(ard)) app->freeBoundStatements();
  }
  ard->recordLock.leave();
  if (rc != 0) return leaveApi(SQL_ERROR);
  operationFlags |= OpCheckArdBindings;
  if (value != nullptr) {
    if (column > highestBoundColumn) highestBoundColumn = column;
  } else {
    recomputeHighestBound();
  }
  return leaveApi(SQL_SUCCESS);
}

int BaseStatement::unbindAllColumns() {
  if (onUnbindColumns() != 0) return 1;
  if (BaseDescriptor* ard = fetchLockArd(this)) {
    for (uint32_t n = 0; n < ard->recordCount(); ++n) {
      auto* record = dynamic_cast<AppDescRecord*>(ard->recordAt(static_cast<int32_t>(n)));
      if (record == nullptr) continue;
      record->dataPtr = nullptr;
      record->savedDataPtr = nullptr;
      record->savedIndicatorPtr = nullptr;
      record->savedOctetLengthPtr = nullptr;
    }
    if (auto* app = dynamic_cast<BaseAppDescriptor*>(ard)) app->freeBoundStatements();
    ard->recordLock.leave();
  }
  highestBoundColumn = 0;
  operationFlags &= ~OpCheckArdBindings;
  return 0;
}

/* ---- before a rowset ---- */

int BaseStatement::prepareFetch() {
  fwRegisterMessages();
  SQLSMALLINT visible = 0;
  if (countResultColumns(&visible) != 0) return 1;
  if (visible <= 0 || state < StateExecuted) {
    raiseState(RT_STATE_24000);
    return 1;
  }
  uint32_t irdCount = 0;
  if (ird != nullptr) {
    RtCritSecGuard guard(ird->recordLock);
    irdCount = ird->recordCount();
  }
  // bindingsChanged is set by a freed explicit ARD under the connection lock: read with the ARD.
  uint32_t replaced = 0;
  BaseDescriptor* ard = lockArdAndFlag(this, &replaced, nullptr);
  if (ard == nullptr) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  auto* app = dynamic_cast<BaseAppDescriptor*>(ard);
  const bool registered = app != nullptr && app->isBoundToStatement(this);
  const bool changed = !registered || (operationFlags & OpCheckArdBindings) != 0 || replaced != 0;
  const SQLULEN arraySize =
      (operationFlags & OpInternalRowStatus) != 0 ? options.rowsetSize : (app != nullptr ? app->arraySize : 1);
  // Columns whose binding the driver hears of (prepareColumnBinding), called once the record
  // lock is left: a hook may take other locks.
  uint16_t hookFirst = 0;
  uint16_t hookLast = 0;
  int rc = 0;
  if (changed) {
    const BaseDescRecord* bookmark = ard->recordAt(0);
    if (bookmark != nullptr && bookmark->bindingChanged != 0 && bookmark->dataPtr != nullptr &&
        options.getOption(SQL_ATTR_USE_BOOKMARKS) == SQL_UB_OFF) {
      raiseState(RT_STATE_07009);
      rc = 1;
    }
    uint16_t highest = 0;
    for (uint32_t n = ard->recordCount(); n > 1 && highest == 0; --n) {
      const BaseDescRecord* record = ard->recordAt(static_cast<int32_t>(n - 1));
      if (record != nullptr && record->dataPtr != nullptr) highest = static_cast<uint16_t>(n - 1);
    }
    highestBoundColumn = highest;
    const uint32_t limit = ard->recordCount() < irdCount ? ard->recordCount() : irdCount;
    for (uint32_t n = 1; rc == 0 && n < limit; ++n) {
      auto* record = dynamic_cast<AppDescRecord*>(ard->recordAt(static_cast<int32_t>(n)));
      if (record == nullptr || record->dataPtr == nullptr) continue;
      if (registered && record->bindingChanged == 0) continue;
      SQLSMALLINT sqlType = 0;
      {
        RtCritSecGuard guard(ird->recordLock);
        if (const BaseDescRecord* column = ird->recordAt(static_cast<int32_t>(n))) sqlType = column->type;
      }
      // SQL_C_DEFAULT is resolved where the value is moved; the record keeps what was bound.
      if (record->conciseType != SQL_C_DEFAULT && checkSqlToCConversion(n, sqlType, record->conciseType) != 0) {
        rc = 1;
        break;
      }
      if (arraySize <= 1) {
        if (hookFirst == 0) hookFirst = static_cast<uint16_t>(n);
        hookLast = static_cast<uint16_t>(n);
      }
    }
  }
  ard->recordLock.leave();
  if (rc != 0) return 1;
  if (changed) {
    for (uint32_t n = hookFirst; n != 0 && n <= hookLast; ++n) {
      bool bound = false;
      if (BaseDescriptor* d = fetchLockArd(this)) {
        const BaseDescRecord* record = d->recordAt(static_cast<int32_t>(n));
        bound = record != nullptr && record->dataPtr != nullptr;
        d->recordLock.leave();
      }
      if (bound && prepareColumnBinding(static_cast<SQLUSMALLINT>(n)) != 0) return 1;
    }
    // Only the descriptor that was checked counts as checked: one freed on another thread
    // meanwhile put the implicit ARD back, which the next rowset checks.
    if (BaseDescriptor* d = lockArdAndFlag(this, nullptr, ard)) {
      int added = 0;
      if (d == ard) {
        for (uint32_t n = 0; n < d->recordCount(); ++n) {
          if (BaseDescRecord* record = d->recordAt(static_cast<int32_t>(n))) record->bindingChanged = 0;
        }
        if (auto* a = dynamic_cast<BaseAppDescriptor*>(d); a != nullptr && !a->isBoundToStatement(this))
          added = a->addBoundStatement(this);
        operationFlags &= ~OpCheckArdBindings;
      }
      d->recordLock.leave();
      if (added != 0) return 1;
    }
  }
  if (highestBoundColumn > static_cast<uint16_t>(visible)) {
    raiseStateMsg(RT_STATE_07009, kMsgTooManyBoundColumns);
    return 1;
  }
  getDataColumn = 0;
  getDataCType = 0;
  getDataStarted = false;
  driverPieceLength = 0;
  operationFlags &= ~OpColumnExhausted;
  resetColumnValue();
  return 0;
}

/* ---- bound columns of one row ---- */

bool BaseStatement::boundColumnAt(SQLUSMALLINT column, SQLULEN row, BoundColumn* out) {
  BaseDescriptor* ard = fetchLockArd(this);
  if (ard == nullptr) return false;
  bool bound = false;
  const auto* record = castExactFirst<AppDescRecord, AppDescRecord>(ard->recordAt(column));
  const auto* app = castExactFirst<AppDescriptor, BaseAppDescriptor>(ard);
  if (record != nullptr && record->dataPtr != nullptr && app != nullptr) {
    const SQLLEN offset = app->bindOffsetPtr != nullptr ? *app->bindOffsetPtr : 0;
    const bool byRow = app->bindType != SQL_BIND_BY_COLUMN;
    const SQLLEN dataStride = byRow ? static_cast<SQLLEN>(app->bindType) : record->octetLength;
    const SQLLEN elementStride = byRow ? dataStride : static_cast<SQLLEN>(sizeof(SQLLEN));
    SQLLEN dataAt = 0;
    SQLLEN lengthAt = 0;
    SQLLEN indicatorAt = 0;
    if (elementDistance(record->dataPtr, dataStride, row, offset, &dataAt) &&
        elementDistance(record->octetLengthPtr, elementStride, row, offset, &lengthAt) &&
        elementDistance(record->indicatorPtr, elementStride, row, offset, &indicatorAt)) {
      out->data = movedBy(record->dataPtr, dataAt);
      out->capacity = record->octetLength;
      out->octetLengthPtr = static_cast<SQLLEN*>(movedBy(record->octetLengthPtr, lengthAt));
      out->indicatorPtr = static_cast<SQLLEN*>(movedBy(record->indicatorPtr, indicatorAt));
      out->cType = record->conciseType;
      out->addressable = true;
    } else {
      *out = BoundColumn{};
    }
    bound = true;
  }
  ard->recordLock.leave();
  return bound;
}

int BaseStatement::checkBoundExtents(SQLULEN rows) {
  if (rows == 0) return 0;
  const bool bookmarks = options.getOption(SQL_ATTR_USE_BOOKMARKS) != SQL_UB_OFF;
  BoundColumn b;
  for (uint32_t n = bookmarks ? 0 : 1; n <= highestBoundColumn; ++n) {
    // The first and the last row are the ends of the rowset (strides are never negative).
    for (const SQLULEN row : {static_cast<SQLULEN>(0), rows - 1}) {
      if (boundColumnAt(static_cast<SQLUSMALLINT>(n), row, &b) && !b.addressable) {
        raiseState(RT_STATE_HY090);
        return 1;
      }
    }
  }
  return 0;
}

int BaseStatement::transferBoundColumns(SQLULEN row) {
  int failed = 0;
  diagnostics.columnSource = &fetchDiagColumn;
  BoundColumn b;
  // Bindings changed by another thread since the rowset's check may no longer be addressable.
  auto unaddressable = [&]() {
    if (b.addressable) return false;
    raiseState(RT_STATE_HY090);
    failed = 1;
    return true;
  };
  if (options.getOption(SQL_ATTR_USE_BOOKMARKS) != SQL_UB_OFF && boundColumnAt(0, row, &b) && !unaddressable()) {
    fetchDiagColumn = 0;
    BaseOutputBuffer out(b.data, b.capacity, b.octetLengthPtr, b.indicatorPtr);
    resetColumnValue();
    const SQLSMALLINT cType = b.cType == SQL_C_DEFAULT ? SQL_C_UBIGINT : b.cType;
    if (connection != nullptr && (connection->getCursorAttributes(options.cursorType) & 0x400000) != 0) {
      // An emulated bookmark is the row's absolute number, 8 bytes wide.
      const uint64_t number = static_cast<uint64_t>(rowsetStart + row);
      if (convertSqlToC(SQL_BIGINT, 20, 0, 1, cType, out, &number, sizeof number, KIND_UBIGINT, 0, nullptr) != 0)
        failed = 1;
    } else if (transferColumnValue(0, cType, &out, 0, 0) != 0) {
      failed = 1;
    }
  }
  for (uint32_t n = 1; n <= highestBoundColumn; ++n) {
    const auto column = static_cast<SQLUSMALLINT>(n);
    fetchDiagColumn = static_cast<int16_t>(n);
    if (!boundColumnAt(column, row, &b) || unaddressable()) continue;
    const SQLSMALLINT cType =
        b.cType == SQL_C_DEFAULT ? defaultCTypeForSqlType(columnSqlType(column), 0) : b.cType;
    BaseOutputBuffer out(b.data, b.capacity, b.octetLengthPtr, b.indicatorPtr);
    resetColumnValue();
    getDataColumn = 0;
    getDataStarted = false;
    operationFlags &= ~OpColumnExhausted;
    const int rc = perColumnTransfer != 0 ? copyColumnToBuffer(column, cType, &out, 0, 0)
                                          : transferColumnValue(column, cType, &out, 0, 0);
    if (rc != 0) failed = 1;
  }
  diagnostics.columnSource = nullptr;
  resetColumnValue();
  return failed;
}

/* ---- one column value ---- */

int BaseStatement::transferColumnValue(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer, int continuing,
                                       int) {
  // Long values reach the application through the driver's column hook; a transfer object of
  // an earlier column or row has nothing left to give.
  if (continuing == 0 && dataTransfer != nullptr) releaseDataTransfer();
  return readColumnValue(column, cType, buffer);
}

int BaseStatement::copyColumnToBuffer(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer, int continuing,
                                      int getDataFlag) {
  if (cType == SQL_ARD_TYPE) {
    cType = SQL_C_DEFAULT;
    if (BaseDescriptor* ard = fetchLockArd(this)) {
      if (auto* record = dynamic_cast<const AppDescRecord*>(ard->recordAt(column))) cType = record->conciseType;
      ard->recordLock.leave();
    }
    if (cType == SQL_C_DEFAULT) cType = defaultCTypeForSqlType(columnSqlType(column), 0);
  }
  // A catalog call's local rows answer their own columns, without the fix-ups of server values.
  if (resultOrigin == OriginCatalog && localResultSets[0] != nullptr) {
    if (catalogTop()->currentRow() == nullptr) {
      raiseState(RT_STATE_24000);
      return 1;
    }
    if (cType == SQL_C_DEFAULT) cType = defaultCTypeForSqlType(columnSqlType(column), 0);
    return catalogTop()->getData(column, cType, buffer);
  }
  const SQLSMALLINT sqlType = columnSqlType(column);
  const bool characterC = cType == SQL_C_CHAR || cType == SQL_C_WCHAR;
  const bool cachedCursor = options.cursorType == SQL_CURSOR_STATIC && connection != nullptr &&
                            (connection->getCursorAttributes(SQL_CURSOR_STATIC) & 0x800000) != 0;
  auto read = [&]() -> int {
    if (cachedCursor) return getCachedColumnData(column, cType, buffer);
    return transferColumnValue(column, cType, buffer, continuing, getDataFlag);
  };
  RtErrorList* list = currentErrorList();
  int rc = 0;
  const SQLULEN maxLength = options.getOption(SQL_ATTR_MAX_LENGTH);
  const SQLLEN terminator = characterC ? terminatorBytes(cType) : 0;
  bool done = false;
  if (maxLength != 0 && isLongSqlType(sqlType) && buffer->data != nullptr) {
    // What may still be returned of the value, in the bytes the application receives.
    constexpr SQLLEN kLargest = INT64_MAX / 4;  // room for doubling and the terminator
    SQLLEN limit = maxLength > static_cast<SQLULEN>(kLargest) ? kLargest : static_cast<SQLLEN>(maxLength);
    if (sqlType == SQL_LONGVARBINARY && characterC) limit *= 2;
    SQLLEN allowance = limit - (columnReadOffset > 0 ? columnReadOffset : 0);
    if (allowance < 0) allowance = 0;
    allowance += terminator;
    if (buffer->capacity > allowance) {
      const SQLLEN capacity = buffer->capacity;
      const uint32_t first = list != nullptr ? list->recordCount() : 0;
      buffer->capacity = allowance;
      rc = read();
      buffer->capacity = capacity;
      if (rc == 0) {
        // The value ends at the limit: neither a cut nor a longer length is reported.
        if (newestIs01004(list, first)) {
          RtError* cut = list->takeNewest();
          if (cut != nullptr && !cut->isStatic()) delete cut;
        }
        const SQLLEN got = storedLength(*buffer);
        // The bytes the cut piece holds, which a cut to whole characters or UTF-16 units may
        // leave short of the allowance.
        SQLLEN atLimit = allowance - terminator;
        if (columnHandedOut >= 0 && columnHandedOut < atLimit) atLimit = columnHandedOut;
        if (got != SQL_NULL_DATA && (got > allowance - terminator || got == SQL_NO_TOTAL)) buffer->setLength(atLimit);
        // For SQLGetData the value now ends where this piece ends.
        if (columnHandedOut >= 0) {
          const SQLLEN end = (columnReadOffset > 0 ? columnReadOffset : 0) + columnHandedOut;
          if (columnValueBytes > end) columnValueBytes = end;
        }
      }
      done = true;
    }
  }
  if (!done) {
    const bool skipLong = connection != nullptr && (connection->fetchFlags & BaseConnection::FetchSkipLongColumns) != 0 &&
                          isLongSqlType(sqlType) && buffer->data != nullptr && buffer->capacity > terminator;
    if (skipLong) {
      buffer->setLength(connection->longColumnLength);
      if (RtError* record = raiseStateMsgWarning(RT_STATE_01004, kMsgDataTruncated)) record->addArgUInt(column);
      // Nothing of the value was handed out and nothing more will be: SQLGetData ends here.
      columnHandedOut = 0;
      columnValueBytes = 0;
      return 0;
    }
    rc = read();
  }
  if (rc != 0 || connection == nullptr) return rc;
  const uint32_t emptyFlags = connection->fetchFlags & (BaseConnection::FetchEmptyAsNull | BaseConnection::FetchEmptyAsOneByte);
  if (emptyFlags != 0 && storedLength(*buffer) == 0) {
    if ((emptyFlags & BaseConnection::FetchEmptyAsNull) != 0) {
      if (buffer->setNull(static_cast<uint32_t>(terminator)) != 0) return 1;
    } else if (buffer->data != nullptr && buffer->capacity >= 1) {
      buffer->data[0] = 0;
      buffer->setLength(1);
    }
  }
  return 0;
}
