// drvstmtattr: the statement attributes the server takes part in.  The query timeout, the
// escape scan and the row limit go to the server cursor as typed properties; everything else is
// the framework's (which holds the cursor type to what the connection's cursor answers offer).
#include <sql.h>
#include <sqlext.h>

#include <climits>
#include <cstdint>
#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvstmt.h"
#include "hxutilw/basediag.h"
#include "voccore/ccprop.h"
#include "voccore/ktapi.h"

namespace {

// Statement properties of the server cursor.
constexpr uint32_t kPropertyMaxRows = 4000;
constexpr uint32_t kPropertyNoScan = 10000;
constexpr uint32_t kPropertyQueryTimeout = 10001;
// Server information: whether the server honours a query timeout.
constexpr uint32_t kItemQueryTimeout = 11026;

constexpr uint16_t kStateHY107 = 97;  // "Row value out of range": ODBC's for a bad keyset size

SQLULEN asWord(SQLPOINTER value) { return static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value)); }
SQLPOINTER asPointer(SQLULEN value) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(value)); }

}  // namespace

bool CorvantisStatement::serverSupportsQueryTimeout() {
  CorvantisConnection* c = driverConnection();
  const CL_Property* item = c != nullptr ? c->findServerInfo(kItemQueryTimeout) : nullptr;
  if (item == nullptr || item->value == nullptr || item->type != CL_PROPERTY_INT) return false;
  int32_t supported = 0;
  std::memcpy(&supported, item->value, sizeof supported);
  return supported != 0;
}

int CorvantisStatement::sendStatementProperty(uint32_t id, int32_t value, uint8_t defer) {
  CorvantisConnection* c = driverConnection();
  if (c == nullptr || cursorOpen == 0) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  CL_Property record{id, sizeof value, CL_PROPERTY_INT, &value};
  ConnectionLockGuard guard(c);
  const int32_t rc = KTProvide(serverCursor, DRV_LEVEL_CURSOR, CL_PROPERTY_SET, 1, &record, defer);
  return checkServerResult(rc, serverCursor, DRV_LEVEL_CURSOR);
}

int CorvantisStatement::setServerStmtAttr(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length, uint8_t defer) {
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT: {
      if (!serverSupportsQueryTimeout()) {
        raiseState(RT_STATE_HYC00);
        return 1;
      }
      // The property is 32 bits: a longer timeout is held at the longest one it can carry,
      // never cut to a short one.
      if (value > static_cast<SQLULEN>(INT32_MAX)) {
        value = static_cast<SQLULEN>(INT32_MAX);
        raiseStateWarning(RT_STATE_01S02);
      }
      if (value == options.queryTimeout) return 0;
      if (sendStatementProperty(kPropertyQueryTimeout, static_cast<int32_t>(value), defer) != 0) return 1;
      options.queryTimeout = value;
      return 0;
    }
    case SQL_ATTR_MAX_ROWS: {
      // The framework's rules first (its limit, with 01S02), so that the server gets the value
      // the statement keeps; a refusal of the server puts the old one back.
      const SQLULEN before = options.maxRows;
      if (BaseStatement::setStmtAttrCore(attribute, asPointer(value), length) != 0) return 1;
      SQLULEN limit = options.maxRows;
      if (limit > static_cast<SQLULEN>(INT32_MAX)) {
        limit = static_cast<SQLULEN>(INT32_MAX);
        options.maxRows = limit;
        raiseStateWarning(RT_STATE_01S02);
      }
      if (sendStatementProperty(kPropertyMaxRows, static_cast<int32_t>(limit), defer) != 0) {
        options.maxRows = before;
        return 1;
      }
      return 0;
    }
    case SQL_ATTR_NOSCAN: {
      const bool on = value != SQL_NOSCAN_OFF;
      const bool current = (options.flags & StatementOptions::FlagNoScan) != 0;
      if (on == current) return 0;
      if (sendStatementProperty(kPropertyNoScan, on ? 1 : 0, defer) != 0) return 1;
      if (on)
        options.flags |= StatementOptions::FlagNoScan;
      else
        options.flags &= ~StatementOptions::FlagNoScan;
      return 0;
    }
    default: return BaseStatement::setStmtAttrCore(attribute, asPointer(value), length);
  }
}

int CorvantisStatement::setStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  switch (attribute) {
    case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_MAX_ROWS:
    case SQL_ATTR_NOSCAN: return setServerStmtAttr(attribute, asWord(value), stringLength, 0);
    default: return BaseStatement::setStmtAttrCore(attribute, value, stringLength);
  }
}

int CorvantisStatement::getStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                        SQLINTEGER* stringLength) {
  if (attribute != SQL_ATTR_QUERY_TIMEOUT)
    return BaseStatement::getStmtAttrCore(attribute, value, bufferLength, stringLength);
  if (!serverSupportsQueryTimeout()) {
    raiseState(RT_STATE_HYC00);
    return 1;
  }
  if (value != nullptr) {
    const SQLULEN timeout = options.queryTimeout;
    std::memcpy(value, &timeout, sizeof timeout);
  }
  return 0;
}

int CorvantisStatement::setScrollOptionsCore(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize) {
  if (keysetSize == SQL_SCROLL_FORWARD_ONLY)
    return BaseStatement::setScrollOptionsCore(concurrency, keysetSize, rowsetSize);
  // Keysets are sized by this driver, never by the application.
  if (keysetSize > 0 || keysetSize < SQL_SCROLL_STATIC) {
    raiseState(kStateHY107);
    return 1;
  }
  // SQL_SCROLL_KEYSET_DRIVEN, _DYNAMIC and _STATIC (-1, -2, -3) are cursor types 1, 2 and 3.
  const SQLULEN wanted = static_cast<SQLULEN>(-keysetSize);
  const SQLULEN before = options.cursorType;
  if (setStmtAttrCore(SQL_ATTR_CURSOR_TYPE, asPointer(wanted), SQL_IS_INTEGER) != 0) return 1;
  SQLULEN granted = SQL_CURSOR_FORWARD_ONLY;
  if (getStmtAttrCore(SQL_ATTR_CURSOR_TYPE, &granted, sizeof granted, nullptr) != 0 ||
      granted > static_cast<SQLULEN>(SQL_CURSOR_STATIC)) {
    options.cursorType = before;
    if (granted > static_cast<SQLULEN>(SQL_CURSOR_STATIC)) raiseState(RT_STATE_HY000);
    return 1;
  }
  // The base checks and stores the whole set; a refusal leaves the cursor type as it was.
  if (BaseStatement::setScrollOptionsCore(concurrency, -static_cast<SQLLEN>(granted), rowsetSize) != 0) {
    options.cursorType = before;
    return 1;
  }
  return 0;
}
