/*
** stmtgetdata: SQLGetData, one column of the current row, in pieces for values longer than the
** application's buffer.  The driver's column hook converts from the statement's read offset
** (columnReadOffset, basecolval.h); after each cut piece the offset moves on by the bytes that
** piece handed out (columnHandedOut), never by the buffer's capacity, which for wide text, hex
** text of binary data and odd-sized buffers is more than was written.  A piece that was not cut
** ends the column: the next call on it answers SQL_NO_DATA.
*/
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

namespace {

using namespace fetchdiag;

bool isOdbc2(const BaseConnection* connection) {
  return connection != nullptr && connection->environment != nullptr && connection->environment->odbc2();
}

bool isBinarySqlType(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

// Whether the records from first on are warnings only, the newest of them 01004.
bool cutPieceOnly(RtErrorList* list, uint32_t first) {
  if (list == nullptr || list->recordCount() <= first) return false;
  for (uint32_t i = first; i < list->recordCount(); ++i) {
    if (!list->recordAtIndex(i)->isWarning()) return false;
  }
  auto* newest = dynamic_cast<BaseError*>(list->recordAtIndex(list->recordCount() - 1));
  if (newest == nullptr) return false;
  char16_t state[6];
  newest->sqlState(state);
  return state[0] == u'0' && state[1] == u'1' && state[2] == u'0' && state[3] == u'0' && state[4] == u'4';
}

}  // namespace

SQLRETURN BaseStatement::getData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                                 SQLLEN* strLenOrInd) {
  return fwGuarded([&]() -> SQLRETURN { return getDataBody(column, cType, value, bufferLength, strLenOrInd); });
}

SQLRETURN BaseStatement::getDataBody(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                                     SQLLEN* strLenOrInd) {
  if (enterApi(SQL_API_SQLGETDATA) != 0) return leaveApi(SQL_ERROR);
  fwRegisterMessages();
  if (bufferLength < 0) {
    raiseState(RT_STATE_HY090);
    return leaveApi(SQL_ERROR);
  }
  BaseOutputBuffer out(value, bufferLength, strLenOrInd);
  if (state < StateExecuted || rowsetStart == 0 || rowsetStart == kFetchAfterEnd || !positionedOnRow) {
    raiseState(RT_STATE_24000);
    return leaveApi(SQL_ERROR);
  }
  if (options.cursorType == SQL_CURSOR_FORWARD_ONLY && previousRowsetSize > 1) {
    raiseState(kStateHY109);
    return leaveApi(SQL_ERROR);
  }
  // The current row must be there.
  if (fetchRowStatus != nullptr && rowIndex < rowsetRowCount && rowIndex < fetchRowStatusCapacity) {
    const SQLUSMALLINT status = fetchRowStatus[rowIndex];
    if (status == SQL_ROW_NOROW) {
      raiseState(RT_STATE_24000);
      return leaveApi(SQL_ERROR);
    }
    if (status == SQL_ROW_DELETED || status == SQL_ROW_ERROR) {
      raiseState(kStateHY109);
      return leaveApi(SQL_ERROR);
    }
  }
  if (column == 0) {
    if (options.getOption(SQL_ATTR_USE_BOOKMARKS) == SQL_UB_OFF) {
      raiseState(RT_STATE_07009);
      return leaveApi(SQL_ERROR);
    }
    const uint32_t attributes = connection != nullptr ? connection->getCursorAttributes(options.cursorType) : 0;
    if ((attributes & 0x400000) != 0) {
      // An emulated bookmark: the row's absolute number, 8 bytes wide.
      if (cType == SQL_C_DEFAULT) cType = SQL_C_UBIGINT;
      const uint64_t number = static_cast<uint64_t>(rowsetStart + rowIndex);
      resetColumnValue();
      const int rc = convertSqlToC(SQL_BIGINT, 20, 0, 1, cType, out, &number, sizeof number, KIND_UBIGINT, 0, nullptr);
      resetColumnValue();
      return leaveApi(rc != 0 ? SQL_ERROR : SQL_SUCCESS);
    }
    if ((attributes & 64) == 0) {
      raiseState(RT_STATE_07009);
      return leaveApi(SQL_ERROR);
    }
  } else {
    SQLSMALLINT visible = 0;
    if (countResultColumns(&visible) != 0) return leaveApi(SQL_ERROR);
    if (column > visible) {
      raiseState(RT_STATE_07009);
      return leaveApi(SQL_ERROR);
    }
    if (column <= highestBoundColumn || column < getDataColumn) {
      uint32_t extensions = 0;
      if (connection != nullptr && connection->getInfoU32(SQL_GETDATA_EXTENSIONS, &extensions) != 0)
        return leaveApi(SQL_ERROR);
      bool allowed = true;
      if (column <= highestBoundColumn) {
        allowed = (extensions & SQL_GD_ANY_COLUMN) != 0;
        bool bound = false;
        if (BaseDescriptor* ard = fetchLockArd(this)) {
          const BaseDescRecord* record = ard->recordAt(column);
          bound = record != nullptr && record->dataPtr != nullptr;
          ard->recordLock.leave();
        }
        if (bound && (extensions & SQL_GD_BOUND) == 0) allowed = false;
      }
      if (column < getDataColumn && (extensions & SQL_GD_ANY_ORDER) == 0) allowed = false;
      if (!allowed) {
        raiseState(RT_STATE_07009);
        return leaveApi(SQL_ERROR);
      }
    }
  }
  const SQLSMALLINT sqlType = columnSqlType(column);
  if (isOdbc2(connection)) {
    if (cType == SQL_C_DATE) cType = SQL_C_TYPE_DATE;
    if (cType == SQL_C_TIME) cType = SQL_C_TYPE_TIME;
    if (cType == SQL_C_TIMESTAMP) cType = SQL_C_TYPE_TIMESTAMP;
  }
  if (cType == SQL_C_DEFAULT) cType = defaultCTypeForSqlType(sqlType, 0);
  int continuing = 0;
  if (column != getDataColumn) {
    getDataColumn = column;
    getDataStarted = false;
    getDataCType = 0;
    driverPieceLength = 0;
    operationFlags &= ~OpColumnExhausted;
    resetColumnValue();
    if (dataTransfer != nullptr) releaseDataTransfer();
  } else {
    if ((operationFlags & OpColumnExhausted) != 0) {
      out.setLength(0);
      return leaveApi(SQL_NO_DATA);
    }
    if (getDataStarted && cType != getDataCType) {
      raiseState(kStateHY003);
      return leaveApi(SQL_ERROR);
    }
    continuing = getDataStarted ? 1 : 0;
  }
  SQLSMALLINT checkType = cType;
  if (cType == SQL_ARD_TYPE) {
    checkType = SQL_C_DEFAULT;
    if (BaseDescriptor* ard = fetchLockArd(this)) {
      if (auto* record = dynamic_cast<const AppDescRecord*>(ard->recordAt(column))) checkType = record->conciseType;
      ard->recordLock.leave();
    }
    if (checkType == SQL_C_DEFAULT) checkType = defaultCTypeForSqlType(sqlType, 0);
  }
  if (column != 0 && checkSqlToCConversion(column, sqlType, checkType) != 0) return leaveApi(SQL_ERROR);

  RtErrorList* list = currentErrorList();
  const uint32_t first = list != nullptr ? list->recordCount() : 0;
  // Unset until a conversion says how much of the value this piece handed out.
  columnHandedOut = -1;
  driverPieceLength = 0;
  const int rc = cType == SQL_ARD_TYPE || perColumnTransfer != 0
                     ? copyColumnToBuffer(column, cType, &out, continuing, 1)
                     : transferColumnValue(column, cType, &out, continuing, 1);
  getDataStarted = true;
  getDataCType = cType;
  bool more = false;
  if (rc == 0 && dataTransfer == nullptr) {
    if (columnHandedOut >= 0) {
      // The conversion says how much it handed out and how long the value is: that decides,
      // not the 01004 record, which a failed allocation may have kept off the list.
      columnReadOffset += columnHandedOut;
      more = columnReadOffset < columnValueBytes;
    } else if (cutPieceOnly(list, first)) {
      // A driver that does not convert through the statement: the piece filled the buffer.
      const int32_t unit = cType == SQL_C_WCHAR ? charUnitSize(SQL_C_WCHAR) : 1;
      SQLLEN handed = out.usableCapacity(cType, unit);
      if (driverPieceLength > 0) handed = driverPieceLength;
      if ((cType == SQL_C_CHAR || cType == SQL_C_WCHAR) && isBinarySqlType(sqlType)) handed -= handed % (2 * unit);
      columnReadOffset += handed;
      more = true;
    }
  }
  if (!more) operationFlags |= OpColumnExhausted;
  if (rc != 0) return leaveApi(SQL_ERROR);
  return leaveApi(SQL_SUCCESS);
}
