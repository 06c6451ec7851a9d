// drvstmtpending: stand-ins for the statement hooks whose bodies are being written; each part
// deletes its block when its own file lands.  Until then the framework's defaults answer.
#include "driver/drvstmt.h"

/* ---- the statement object ---- */
CrvTmpFile::CrvTmpFile() = default;
CrvTmpFile::~CrvTmpFile() = default;
int CrvTmpFile::readAt(uint64_t, void*, uint32_t) { return 1; }
int CrvTmpFile::writeAt(uint64_t, const void*, uint32_t) { return 1; }
void CrvTmpFile::discard() {}
int CorvantisStatement::init() { return BaseStatement::init(); }
int CorvantisStatement::closeCursorCore() { return BaseStatement::closeCursorCore(); }
int CorvantisStatement::closeStatement(int dropServerStatement) {
  return BaseStatement::closeStatement(dropServerStatement);
}
void CorvantisStatement::cancelRunningFunction() { BaseStatement::cancelRunningFunction(); }
int CorvantisStatement::getStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                        SQLINTEGER* stringLength) {
  return BaseStatement::getStmtAttrCore(attribute, value, bufferLength, stringLength);
}
int CorvantisStatement::setStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) {
  return BaseStatement::setStmtAttrCore(attribute, value, stringLength);
}
int CorvantisStatement::setScrollOptionsCore(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize) {
  return BaseStatement::setScrollOptionsCore(concurrency, keysetSize, rowsetSize);
}
int CorvantisStatement::canBatchParamArray() { return BaseStatement::canBatchParamArray(); }
int CorvantisStatement::setServerStmtAttr(SQLINTEGER, SQLULEN, SQLINTEGER, uint8_t) { return 0; }
/* ---- end of the statement object ---- */

