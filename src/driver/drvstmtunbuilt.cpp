// drvstmtunbuilt: the statement functions whose server side is not built yet.  The catalog
// functions, SQLSetPos and SQLBulkOperations each answer HYC00 inside the statement's API
// bracket, so an application learns the feature is missing instead of getting a fake result.
#include "driver/drvstmt.h"

#include "driver/drvconn.h"
#include "hxutilw/basediag.h"

/* ---- entry points and handle dispatch: the functions answered with HYC00 until built ---- */

SQLRETURN CorvantisStatement::notImplementedApi(uint16_t apiId) {
  if (enterApi(apiId) != 0) return leaveApi(SQL_ERROR);
  raiseState(RT_STATE_HYC00);
  return leaveApi(SQL_ERROR);
}

SQLRETURN CorvantisStatement::columnPrivileges(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                               SQLWCHAR*, SQLSMALLINT) {
  return notImplementedApi(SQL_API_SQLCOLUMNPRIVILEGES);
}
SQLRETURN CorvantisStatement::columns(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                      SQLWCHAR*, SQLSMALLINT) {
  return notImplementedApi(SQL_API_SQLCOLUMNS);
}
SQLRETURN CorvantisStatement::foreignKeys(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                          SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return notImplementedApi(SQL_API_SQLFOREIGNKEYS);
}
SQLRETURN CorvantisStatement::getTypeInfo(SQLSMALLINT) { return notImplementedApi(SQL_API_SQLGETTYPEINFO); }
SQLRETURN CorvantisStatement::primaryKeys(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return notImplementedApi(SQL_API_SQLPRIMARYKEYS);
}
SQLRETURN CorvantisStatement::procedureColumns(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                               SQLWCHAR*, SQLSMALLINT) {
  return notImplementedApi(SQL_API_SQLPROCEDURECOLUMNS);
}
SQLRETURN CorvantisStatement::procedures(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return notImplementedApi(SQL_API_SQLPROCEDURES);
}
SQLRETURN CorvantisStatement::specialColumns(SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                             SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT) {
  return notImplementedApi(SQL_API_SQLSPECIALCOLUMNS);
}
SQLRETURN CorvantisStatement::statistics(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                         SQLUSMALLINT, SQLUSMALLINT) {
  return notImplementedApi(SQL_API_SQLSTATISTICS);
}
SQLRETURN CorvantisStatement::tablePrivileges(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                              SQLSMALLINT) {
  return notImplementedApi(SQL_API_SQLTABLEPRIVILEGES);
}
SQLRETURN CorvantisStatement::tables(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                     SQLSMALLINT) {
  return notImplementedApi(SQL_API_SQLTABLES);
}
SQLRETURN CorvantisStatement::setPos(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) {
  return notImplementedApi(SQL_API_SQLSETPOS);
}
SQLRETURN CorvantisStatement::bulkOperations(SQLUSMALLINT) { return notImplementedApi(SQL_API_SQLBULKOPERATIONS); }

/* ---- end of entry points and handle dispatch ---- */
