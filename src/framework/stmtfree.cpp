// stmtfree: the end of a statement's work.  SQLFreeStmt with its four options, SQLCloseCursor,
// SQLCancel, and cancelDataAtExecution, which throws away a data-at-execution sequence.
//
// Closing a cursor keeps a statement that SQLPrepare prepared (closeCursorInternal: it can be
// executed again) and resets any other (resetStatement).
//
// SQLCancel is the one statement function that may come while another thread is inside a call
// on the statement.  Then it only sets the cancel flag and asks the driver to interrupt the call,
// under the cancel lock that the call's exit takes to read the flag: the driver is asked while
// that call still runs, never during a later one, and the call's diagnostics and API id are left
// alone (the call reports the cancel itself when it leaves).  Without a running call, SQLCancel
// is an API call of its own: it runs under the statement's API lock in every thread model, so
// the put-data buffers it frees and the statement it resets are nobody else's at that moment.
#include "framework/apiguard.h"
#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/baseenv.h"
#include "framework/basestmt.h"

namespace {

// SQLSTATE id of the string table.
enum : uint16_t { STATE_01S05 = 12 };

// The text this driver gives 01S05.
constexpr char16_t kCancelTreatedAsClose[] = u"Cancel treated as SQLFreeStmt with the SQL_CLOSE option.";

bool isOdbc2(const BaseConnection* connection) {
  return connection != nullptr && connection->environment != nullptr && connection->environment->odbc2();
}

// The connection-level lock an ODBC 2 application's SQLCancel takes first: the connection's own
// under THREADPERCONNECTION, the driver's under THREADPERDRIVER; none under THREADSAFE.
RtCritSec* odbc2CancelLock(BaseConnection* connection) {
  if (!isOdbc2(connection) || connection->noCancelLockForOdbc2 != 0) return nullptr;
  switch (connection->threadModel.load()) {
    case BaseConnection::ThreadPerConnection:
      return &connection->connectionLock;
    case BaseConnection::ThreadPerDriver:
      if (connection->environment == nullptr || connection->driverLockOff.load()) return nullptr;
      return fwDriverLock(connection->environment->driverId);
    default:
      return nullptr;
  }
}

// The current APD with its record lock held: an explicit one may be freed by another thread, and
// it is found under the connection lock that its freeing takes.
BaseDescriptor* lockedApd(BaseStatement* statement) {
  BaseConnection* connection = statement->connection;
  if (connection == nullptr) {
    if (statement->currentApd != nullptr) statement->currentApd->recordLock.enter();
    return statement->currentApd;
  }
  RtCritSecGuard guard(connection->connectionLock);
  BaseDescriptor* apd = statement->currentApd;
  if (apd != nullptr) apd->recordLock.enter();
  return apd;
}

}  // namespace

/* ---- closing ---- */

int BaseStatement::cancelDataAtExecution() {
  freePutDataBuffers(ipd);
  freePutDataBuffers(ird);
  // The sequence is given up: the next execution starts at the first parameter and row.
  dataAtExecNumber = 0;
  if (resultOrigin == OriginPrepared) {
    paramArrayRow = 0;
    paramArrayState = -1;
    return closeCursorInternal();
  }
  if (state == StatePrepared) return 0;
  return resetStatement(0, 0);
}

namespace {

// The close of SQL_CLOSE and SQLCloseCursor.
int closeStatementCursor(BaseStatement* statement) {
  if (statement->resultOrigin == BaseStatement::OriginPrepared) return statement->closeCursorInternal();
  return statement->resetStatement(0, 0);
}

// SQL_RESET_PARAMS: the driver forgets its parameters, the APD its bindings (record 0 alone
// stays), the IPD its parameter types.
int resetParamBindings(BaseStatement* statement) {
  if (statement->resetParams(1) != 0) return 1;
  int rc = 0;
  if (BaseDescriptor* apd = lockedApd(statement)) {
    for (uint32_t i = 0; i < apd->recordCount(); ++i) {
      BaseDescRecord* record = apd->recordAt(static_cast<int32_t>(i));
      if (record == nullptr) continue;
      record->dataPtr = nullptr;
      record->octetLengthPtr = nullptr;
      record->indicatorPtr = nullptr;
    }
    rc = apd->setHighestRecord(0);
    // Statements that checked the old bindings check the new ones again.
    if (apd->isApplication()) static_cast<BaseAppDescriptor*>(apd)->freeBoundStatements();
    apd->recordLock.leave();
  }
  if (rc != 0) return 1;
  if (BaseDescriptor* ipd = statement->ipd) {
    RtCritSecGuard guard(ipd->recordLock);
    for (uint32_t i = 0; i < ipd->recordCount(); ++i) {
      if (auto* record = dynamic_cast<BaseIPDRecord*>(ipd->recordAt(static_cast<int32_t>(i)))) record->paramType = 0;
    }
  }
  return 0;
}

}  // namespace

/* ---- SQLFreeStmt ---- */

SQLRETURN BaseStatement::freeStmt(SQLUSMALLINT option) {
  if (enterApi(SQL_API_SQLFREESTMT) != 0) return leaveApi(SQL_ERROR);
  bool destroy = false;
  const SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    switch (option) {
      case SQL_CLOSE:
        if (closeStatementCursor(this) != 0) return SQL_ERROR;
        if (connection != nullptr && connection->unbindOnClose != 0 && unbindAllColumns() != 0) return SQL_ERROR;
        return SQL_SUCCESS;
      case SQL_DROP:
        // A statement that could not be reset stays, so that the application can try again.
        if (resetStatement(1, 1) != 0) return SQL_ERROR;
        destroy = true;
        return SQL_SUCCESS;
      case SQL_UNBIND:
        return unbindAllColumns() == 0 ? SQL_SUCCESS : SQL_ERROR;
      case SQL_RESET_PARAMS:
        if (connection != nullptr && connection->keepParamsOnReset != 0) return SQL_SUCCESS;
        return resetParamBindings(this) == 0 ? SQL_SUCCESS : SQL_ERROR;
      default:
        return SQL_SUCCESS;
    }
  });
  const SQLRETURN result = leaveApi(rc);
  if (!destroy || result == SQL_ERROR) return result;
  // Off the connection's list before the destructors of the product's class run: a walker of
  // the list never meets a statement that is half destroyed.
  if (connection != nullptr) {
    RtCritSecGuard guard(connection->connectionLock);
    connection->statements.remove(this);
  }
  delete this;
  return SQL_SUCCESS;
}

/* ---- SQLCloseCursor ---- */

SQLRETURN BaseStatement::closeCursorApi() {
  if (enterApi(SQL_API_SQLCLOSECURSOR) != 0) return leaveApi(SQL_ERROR);
  const SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    // An open cursor is an executed result with columns; a result not described yet is
    // described first, so that an open cursor is never taken for none.
    bool open = false;
    if (state == StateExecuted || state == StateExecutedWithResult) {
      SQLSMALLINT columns = 0;
      if (countResultColumns(&columns) != 0) return SQL_ERROR;
      open = columns > 0 || resultColumnCount > 0;
    }
    if (!open) {
      raiseState(RT_STATE_24000);
      return SQL_ERROR;
    }
    return closeStatementCursor(this) == 0 ? SQL_SUCCESS : SQL_ERROR;
  });
  return leaveApi(rc);
}

/* ---- SQLCancel ---- */

SQLRETURN BaseStatement::cancel() {
  RtCritSec* outer = odbc2CancelLock(connection);
  if (outer != nullptr) outer->enter();
  // A call running on another thread: flag it and have the driver interrupt it.
  cancelLock.enter();
  if (currentApiId.load() != kNoApi) {
    requestCancel();
    cancelRunningFunction();
    cancelLock.leave();
    if (outer != nullptr) outer->leave();
    return SQL_SUCCESS;
  }
  cancelLock.leave();
  // Nothing runs: SQLCancel is a call of its own, under the API lock of the thread model.
  SQLRETURN result = SQL_ERROR;
  if (enterApi(SQL_API_SQLCANCEL) != 0) {
    result = leaveApi(SQL_ERROR);
  } else {
    const SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
      // A pending asynchronous call is not a running one: it is cancelled where it waits.
      if ((operationFlags & OpResume) != 0) return cancelAsyncOperation() == 0 ? SQL_SUCCESS : SQL_ERROR;
      // ODBC 3 cancels a data-at-execution sequence, also one SQLParamData has not started yet
      // (the Driver Manager takes the statement back to prepared either way, and a statement
      // left waiting for data would refuse every later SQLExecute); ODBC 2 closes in every state.
      if (isOdbc2(connection) || state == StateNeedData || state == StateParamNamed || state == StateDataPut) {
        if (cancelDataAtExecution() != 0) return SQL_ERROR;
        raiseStateTextWarning(STATE_01S05, 0, kCancelTreatedAsClose);
      }
      return SQL_SUCCESS;
    });
    result = leaveApi(rc);
  }
  if (outer != nullptr) outer->leave();
  return result;
}
