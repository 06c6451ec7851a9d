// drvstmtinit: a new statement's server side (its cursor and the attributes that ride ahead of
// its first request), and the interruption of a running call from another thread.
#include <sql.h>
#include <sqlext.h>

#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvstmt.h"
#include "hxutilw/basediag.h"
#include "voccore/ktapi.h"

int CorvantisStatement::init() {
  // The base makes the descriptors and the code-page converter (its own, or the connection's
  // shared one), so nothing is left for the driver to make here.
  if (BaseStatement::init() != 0) return 1;
  CorvantisConnection* c = driverConnection();
  if (c == nullptr) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  // Without a logon there is no server to open a cursor on.  A Driver Manager refuses such an
  // allocation itself (08003); a caller that reaches the driver directly gets a statement whose
  // every server request fails, as it would after a lost connection.
  if (c->logonHandle == 0) return 0;
  {
    ConnectionLockGuard guard(c);
    uint16_t cursor = 0;
    const int32_t rc = KTOpen(c->logonHandle, nullptr, &cursor);
    // A cursor that came with warnings exists: it is noted before the warnings are read, so that
    // a failure after this point still closes it (the destructor does).
    if (rc == 0 || rc == 1) {
      serverCursor = cursor;
      cursorOpen = 1;
    }
    if (checkServerResult(rc, c->logonHandle, DRV_LEVEL_LOGON) != 0) return 1;
  }
  if ((options.flags & StatementOptions::FlagNoScan) != 0) {
    // Cleared first, so that the push below differs from the option and is sent.
    options.flags &= ~StatementOptions::FlagNoScan;
    if (setServerStmtAttr(SQL_ATTR_NOSCAN, SQL_NOSCAN_ON, 0, 1) != 0) return 1;
  }
  if (options.queryTimeout != 0) {
    const SQLULEN timeout = options.queryTimeout;
    if (!serverSupportsQueryTimeout()) {
      // A default the server cannot honour would otherwise fail every allocation on this
      // connection: the statement runs without one, and says so.
      options.queryTimeout = 0;
      raiseStateWarning(RT_STATE_01S02);
      return 0;
    }
    options.queryTimeout = 0;
    return setServerStmtAttr(SQL_ATTR_QUERY_TIMEOUT, timeout, 0, 1);
  }
  return 0;
}

void CorvantisStatement::cancelRunningFunction() {
  // Called under the statement's cancel lock while another thread's call runs; that call takes
  // the cancel lock on its way out while it holds its API lock (the connection lock in most
  // thread models), so waiting here for the connection lock could deadlock.  The cancel goes
  // over the session's second channel, which the client core keeps apart from the request.
  CorvantisConnection* c = driverConnection();
  if (c == nullptr || c->sessionHandle == 0) return;
  KTCancel(c->sessionHandle);
}
