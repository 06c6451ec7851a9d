// drvstmtunbuilt: the statement functions whose server side is not built yet.  SQLSetPos and
// SQLBulkOperations each answer HYC00 inside the statement's API bracket, so an application
// learns the feature is missing instead of getting a fake result.
#include "driver/drvstmt.h"

#include "driver/drvconn.h"
#include "hxutilw/basediag.h"

/* ---- entry points and handle dispatch: the functions answered with HYC00 until built ---- */

SQLRETURN CorvantisStatement::notImplementedApi(uint16_t apiId) {
  if (enterApi(apiId) != 0) return leaveApi(SQL_ERROR);
  raiseState(RT_STATE_HYC00);
  return leaveApi(SQL_ERROR);
}

SQLRETURN CorvantisStatement::setPos(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) {
  return notImplementedApi(SQL_API_SQLSETPOS);
}
SQLRETURN CorvantisStatement::bulkOperations(SQLUSMALLINT) { return notImplementedApi(SQL_API_SQLBULKOPERATIONS); }

/* ---- end of entry points and handle dispatch ---- */
