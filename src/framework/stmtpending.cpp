// stmtpending: the statement functions and the statement layer's operations that are not built
// yet.  A function runs the API bracket and answers IM001 (the driver does not support it); an
// operation posts IM001 and fails.  None reports a success it did not earn.  Each body goes once
// the statement layer defines the operation in a file of its own.
#include "framework/basestmt.h"

namespace {

int notBuilt() {
  raiseState(FW_STATE_IM001);
  return 1;
}

}  // namespace

SQLRETURN BaseStatement::notBuiltApi(uint16_t id) {
  if (enterApi(id) != 0) return leaveApi(SQL_ERROR);
  notBuilt();
  return leaveApi(SQL_ERROR);
}

SQLRETURN BaseStatement::bulkOperations(SQLUSMALLINT) { return notBuiltApi(24); }
SQLRETURN BaseStatement::columnPrivileges(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                          SQLWCHAR*, SQLSMALLINT) {
  return notBuiltApi(SQL_API_SQLCOLUMNPRIVILEGES);
}
SQLRETURN BaseStatement::foreignKeys(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                     SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return notBuiltApi(SQL_API_SQLFOREIGNKEYS);
}
SQLRETURN BaseStatement::primaryKeys(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return notBuiltApi(SQL_API_SQLPRIMARYKEYS);
}
SQLRETURN BaseStatement::procedureColumns(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                          SQLWCHAR*, SQLSMALLINT) {
  return notBuiltApi(SQL_API_SQLPROCEDURECOLUMNS);
}
SQLRETURN BaseStatement::procedures(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return notBuiltApi(SQL_API_SQLPROCEDURES);
}
SQLRETURN BaseStatement::setPos(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) { return notBuiltApi(SQL_API_SQLSETPOS); }
SQLRETURN BaseStatement::statistics(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                    SQLUSMALLINT, SQLUSMALLINT) {
  return notBuiltApi(SQL_API_SQLSTATISTICS);
}
SQLRETURN BaseStatement::tablePrivileges(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return notBuiltApi(SQL_API_SQLTABLEPRIVILEGES);
}

int BaseStatement::buildCurrentOfCondition(RtStringW*) { return notBuilt(); }
int BaseStatement::statisticsImpl(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLUSMALLINT,
                                  SQLUSMALLINT) {
  return notBuilt();
}
int BaseStatement::columnPrivilegesImpl(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                        SQLWCHAR*, SQLSMALLINT) {
  return notBuilt();
}
int BaseStatement::foreignKeysImpl(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                   SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return notBuilt();
}
int BaseStatement::primaryKeysImpl(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return notBuilt();
}
int BaseStatement::procedureColumnsImpl(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                        SQLWCHAR*, SQLSMALLINT) {
  return notBuilt();
}
int BaseStatement::proceduresImpl(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return notBuilt();
}
int BaseStatement::tablePrivilegesImpl(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return notBuilt();
}
int BaseStatement::fetchAbsoluteCachedRow(SQLLEN, SQLUSMALLINT*) { return notBuilt(); }
int BaseStatement::fillStaticCache() { return notBuilt(); }
int BaseStatement::getCachedColumnData(SQLUSMALLINT, SQLSMALLINT, BaseOutputBuffer*) { return notBuilt(); }
int BaseStatement::readColumnIntoCache(SQLUSMALLINT) { return notBuilt(); }
int BaseStatement::emulateSetPos(SQLUSMALLINT, SQLUSMALLINT*) { return notBuilt(); }
