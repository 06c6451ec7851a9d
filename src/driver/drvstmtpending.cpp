// drvstmtpending: stand-ins for the statement hooks whose bodies are being written; each part
// deletes its block when its own file lands.  Until then the framework's defaults answer.
#include "driver/drvstmt.h"

/* ---- result-set description ---- */
int CorvantisStatement::describeResultSet() { return BaseStatement::describeResultSet(); }
int CorvantisStatement::layoutRowImage() { return 0; }
/* ---- end of result-set description ---- */

/* ---- parameters and prepare ---- */
int CorvantisStatement::prepareSqlW(const SQLWCHAR* text, SQLINTEGER length) {
  return BaseStatement::prepareSqlW(text, length);
}
int CorvantisStatement::sendParamValue(SQLUSMALLINT number, const void* data, SQLLEN lengthOrIndicator, int piece) {
  return BaseStatement::sendParamValue(number, data, lengthOrIndicator, piece);
}
int CorvantisStatement::resetParams(int flag) { return BaseStatement::resetParams(flag); }
int CorvantisStatement::describeParamCore(SQLUSMALLINT number, SQLSMALLINT* sqlType, SQLULEN* size,
                                          SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable) {
  return BaseStatement::describeParamCore(number, sqlType, size, decimalDigits, nullable);
}
int CorvantisStatement::returnOutputParams() { return 0; }
int CorvantisStatement::getParamCodePage(SQLUSMALLINT, const char** name) {
  *name = "";
  return 0;
}
/* ---- end of parameters and prepare ---- */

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
