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
SQLRETURN BaseStatement::colAttribute(SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*, SQLLEN*) {
  return notBuiltApi(SQL_API_SQLCOLATTRIBUTE);
}
SQLRETURN BaseStatement::columnPrivileges(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                          SQLWCHAR*, SQLSMALLINT) {
  return notBuiltApi(SQL_API_SQLCOLUMNPRIVILEGES);
}
SQLRETURN BaseStatement::columns(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                 SQLSMALLINT) {
  return notBuiltApi(SQL_API_SQLCOLUMNS);
}
SQLRETURN BaseStatement::describeCol(SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLSMALLINT*, SQLULEN*,
                                     SQLSMALLINT*, SQLSMALLINT*) {
  return notBuiltApi(SQL_API_SQLDESCRIBECOL);
}
SQLRETURN BaseStatement::execDirect(SQLWCHAR*, SQLINTEGER) { return notBuiltApi(SQL_API_SQLEXECDIRECT); }
SQLRETURN BaseStatement::execute() { return notBuiltApi(SQL_API_SQLEXECUTE); }
SQLRETURN BaseStatement::foreignKeys(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                     SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return notBuiltApi(SQL_API_SQLFOREIGNKEYS);
}
SQLRETURN BaseStatement::getStmtAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
  return notBuiltApi(SQL_API_SQLGETSTMTATTR);
}
SQLRETURN BaseStatement::getTypeInfo(SQLSMALLINT) { return notBuiltApi(SQL_API_SQLGETTYPEINFO); }
SQLRETURN BaseStatement::moreResults() { return notBuiltApi(SQL_API_SQLMORERESULTS); }
SQLRETURN BaseStatement::numResultCols(SQLSMALLINT*) { return notBuiltApi(SQL_API_SQLNUMRESULTCOLS); }
SQLRETURN BaseStatement::prepare(SQLWCHAR*, SQLINTEGER) { return notBuiltApi(SQL_API_SQLPREPARE); }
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
SQLRETURN BaseStatement::rowCount(SQLLEN*) { return notBuiltApi(SQL_API_SQLROWCOUNT); }
SQLRETURN BaseStatement::setPos(SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT) { return notBuiltApi(SQL_API_SQLSETPOS); }
SQLRETURN BaseStatement::setScrollOptions(SQLUSMALLINT, SQLLEN, SQLUSMALLINT) {
  return notBuiltApi(SQL_API_SQLSETSCROLLOPTIONS);
}
SQLRETURN BaseStatement::setStmtAttr(SQLINTEGER, SQLPOINTER, SQLINTEGER) { return notBuiltApi(SQL_API_SQLSETSTMTATTR); }
SQLRETURN BaseStatement::specialColumns(SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                        SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT) {
  return notBuiltApi(SQL_API_SQLSPECIALCOLUMNS);
}
SQLRETURN BaseStatement::statistics(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                    SQLUSMALLINT, SQLUSMALLINT) {
  return notBuiltApi(SQL_API_SQLSTATISTICS);
}
SQLRETURN BaseStatement::tablePrivileges(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) {
  return notBuiltApi(SQL_API_SQLTABLEPRIVILEGES);
}
SQLRETURN BaseStatement::tables(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                SQLSMALLINT) {
  return notBuiltApi(SQL_API_SQLTABLES);
}

int BaseStatement::buildCurrentOfCondition(RtStringW*) { return notBuilt(); }
int BaseStatement::columnsImpl(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                               SQLSMALLINT) {
  return notBuilt();
}
int BaseStatement::specialColumnsImpl(SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                      SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT) {
  return notBuilt();
}
int BaseStatement::statisticsImpl(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLUSMALLINT,
                                  SQLUSMALLINT) {
  return notBuilt();
}
int BaseStatement::tablesImpl(SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                              SQLSMALLINT) {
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
int BaseStatement::getStmtAttrCore(SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) { return notBuilt(); }
int BaseStatement::setScrollOptionsCore(SQLUSMALLINT, SQLLEN, SQLUSMALLINT) { return notBuilt(); }
int BaseStatement::executeCore(SQLUSMALLINT, SQLUSMALLINT*, int) { return notBuilt(); }
int BaseStatement::emulateSetPos(SQLUSMALLINT, SQLUSMALLINT*) { return notBuilt(); }
int BaseStatement::doPrepare(BaseSqlW*) { return notBuilt(); }
int BaseStatement::prepareSqlText(BaseSqlW*) { return notBuilt(); }
int BaseStatement::resolveCurrentOfCursor(BaseSqlW*) { return notBuilt(); }
void BaseStatement::afterExecute() {}
int BaseStatement::fixupResultDescription() { return 0; }
SQLULEN BaseStatement::getRowNumber() { return 0; }
bool BaseStatement::isCurrentRowValid() { return false; }
