// stmtparamstub: stand-ins for the parameter operations until basepara.cpp defines them.  Each
// answers IM001 (through the API bracket for the ODBC functions) and fails; the parameters
// branch deletes this file when its own definitions land.
#include "framework/basestmt.h"

SQLRETURN BaseStatement::bindParameter(SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT,
                                       SQLPOINTER, SQLLEN, SQLLEN*) {
  return notBuiltApi(SQL_API_SQLBINDPARAMETER);
}

SQLRETURN BaseStatement::describeParam(SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) {
  return notBuiltApi(SQL_API_SQLDESCRIBEPARAM);
}

SQLRETURN BaseStatement::numParams(SQLSMALLINT*) { return notBuiltApi(SQL_API_SQLNUMPARAMS); }

SQLRETURN BaseStatement::paramData(SQLPOINTER*) { return notBuiltApi(SQL_API_SQLPARAMDATA); }

SQLRETURN BaseStatement::putData(SQLPOINTER, SQLLEN) { return notBuiltApi(SQL_API_SQLPUTDATA); }

int BaseStatement::describeParamCore(SQLUSMALLINT, SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*) {
  raiseState(FW_STATE_IM001);
  return 1;
}
