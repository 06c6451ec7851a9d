// drvstmtpending: stand-ins for the statement hooks whose bodies are being written; each part
// deletes its block when its own file lands.  Until then the framework's defaults answer.
#include "driver/drvstmt.h"

/* ---- execute, fetch and long data ---- */
int CorvantisStatement::executeSql() { return BaseStatement::executeSql(); }
int CorvantisStatement::moreResultsCore(int* noMore) { return BaseStatement::moreResultsCore(noMore); }
int CorvantisStatement::fetchNextRow(int* atEnd) { return BaseStatement::fetchNextRow(atEnd); }
int CorvantisStatement::fetchAbsoluteRow(SQLLEN row, SQLUSMALLINT* rowStatus, int forUpdate) {
  return BaseStatement::fetchAbsoluteRow(row, rowStatus, forUpdate);
}
int CorvantisStatement::readColumnValue(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  return BaseStatement::readColumnValue(column, cType, buffer);
}
int CorvantisStatement::getAffectedRowCount(SQLLEN* count) { return BaseStatement::getAffectedRowCount(count); }
int CorvantisStatement::defineVariables(int) { return 0; }
void CorvantisStatement::checkConcurrency() {}
/* ---- end of execute, fetch and long data ---- */
