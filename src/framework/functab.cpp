// functab: the exported ODBC functions (text-taking functions only in their UTF-16 form).
#include "framework/functab.h"

#include <sql.h>
#include <sqlext.h>

namespace {

// Keeps one constant table that pairs ODBC function ids with the symbol names the library exports,
// and gives two ways to read it. One accessor hands out the whole array with its row count, for
// callers that walk the rows; the other answers whether a single id is present. Both work on the
// same array, so the list and the yes/no answer cannot disagree. Nothing here changes at run time,
// so the two may be called in any order and from any thread.
const FwExportedFunction kExports[] = {
    {SQL_API_SQLALLOCHANDLE, "SQLAllocHandle"},
    {SQL_API_SQLBINDCOL, "SQLBindCol"},
    {SQL_API_SQLBINDPARAMETER, "SQLBindParameter"},
    {SQL_API_SQLBULKOPERATIONS, "SQLBulkOperations"},
    {SQL_API_SQLCANCEL, "SQLCancel"},
    {SQL_API_SQLCLOSECURSOR, "SQLCloseCursor"},
    {SQL_API_SQLCOLATTRIBUTE, "SQLColAttributeW"},
    {SQL_API_SQLCOLUMNPRIVILEGES, "SQLColumnPrivilegesW"},
    {SQL_API_SQLCOLUMNS, "SQLColumnsW"},
    {SQL_API_SQLCONNECT, "SQLConnectW"},
    {SQL_API_SQLCOPYDESC, "SQLCopyDesc"},
    {SQL_API_SQLDESCRIBECOL, "SQLDescribeColW"},
    {SQL_API_SQLDESCRIBEPARAM, "SQLDescribeParam"},
    {SQL_API_SQLDISCONNECT, "SQLDisconnect"},
    {SQL_API_SQLDRIVERCONNECT, "SQLDriverConnectW"},
    {SQL_API_SQLENDTRAN, "SQLEndTran"},
    {SQL_API_SQLEXECDIRECT, "SQLExecDirectW"},
    {SQL_API_SQLEXECUTE, "SQLExecute"},
    {SQL_API_SQLEXTENDEDFETCH, "SQLExtendedFetch"},
    {SQL_API_SQLFETCH, "SQLFetch"},
    {SQL_API_SQLFETCHSCROLL, "SQLFetchScroll"},
    {SQL_API_SQLFOREIGNKEYS, "SQLForeignKeysW"},
    {SQL_API_SQLFREEHANDLE, "SQLFreeHandle"},
    {SQL_API_SQLFREESTMT, "SQLFreeStmt"},
    {SQL_API_SQLGETCONNECTATTR, "SQLGetConnectAttrW"},
    {SQL_API_SQLGETCURSORNAME, "SQLGetCursorNameW"},
    {SQL_API_SQLGETDATA, "SQLGetData"},
    {SQL_API_SQLGETDESCFIELD, "SQLGetDescFieldW"},
    {SQL_API_SQLGETDESCREC, "SQLGetDescRecW"},
    {SQL_API_SQLGETDIAGFIELD, "SQLGetDiagFieldW"},
    {SQL_API_SQLGETDIAGREC, "SQLGetDiagRecW"},
    {SQL_API_SQLGETENVATTR, "SQLGetEnvAttr"},
    {SQL_API_SQLGETFUNCTIONS, "SQLGetFunctions"},
    {SQL_API_SQLGETINFO, "SQLGetInfoW"},
    {SQL_API_SQLGETSTMTATTR, "SQLGetStmtAttrW"},
    {SQL_API_SQLGETTYPEINFO, "SQLGetTypeInfoW"},
    {SQL_API_SQLMORERESULTS, "SQLMoreResults"},
    {SQL_API_SQLNATIVESQL, "SQLNativeSqlW"},
    {SQL_API_SQLNUMPARAMS, "SQLNumParams"},
    {SQL_API_SQLNUMRESULTCOLS, "SQLNumResultCols"},
    {SQL_API_SQLPARAMDATA, "SQLParamData"},
    {SQL_API_SQLPREPARE, "SQLPrepareW"},
    {SQL_API_SQLPRIMARYKEYS, "SQLPrimaryKeysW"},
    {SQL_API_SQLPROCEDURECOLUMNS, "SQLProcedureColumnsW"},
    {SQL_API_SQLPROCEDURES, "SQLProceduresW"},
    {SQL_API_SQLPUTDATA, "SQLPutData"},
    {SQL_API_SQLROWCOUNT, "SQLRowCount"},
    {SQL_API_SQLSETCONNECTATTR, "SQLSetConnectAttrW"},
    {SQL_API_SQLSETCURSORNAME, "SQLSetCursorNameW"},
    {SQL_API_SQLSETDESCFIELD, "SQLSetDescFieldW"},
    {SQL_API_SQLSETDESCREC, "SQLSetDescRec"},
    {SQL_API_SQLSETENVATTR, "SQLSetEnvAttr"},
    {SQL_API_SQLSETPOS, "SQLSetPos"},
    {SQL_API_SQLSETSCROLLOPTIONS, "SQLSetScrollOptions"},
    {SQL_API_SQLSETSTMTATTR, "SQLSetStmtAttrW"},
    {SQL_API_SQLSPECIALCOLUMNS, "SQLSpecialColumnsW"},
    {SQL_API_SQLSTATISTICS, "SQLStatisticsW"},
    {SQL_API_SQLTABLEPRIVILEGES, "SQLTablePrivilegesW"},
    {SQL_API_SQLTABLES, "SQLTablesW"},
};

// Stops the build when a row is added or dropped without changing this number. It checks the count
// only: a repeated id or a misspelt symbol still compiles.
static_assert(sizeof kExports / sizeof kExports[0] == 59, "the driver exports 59 ODBC functions");

}  // namespace

// Writes the number of rows, not bytes, through count, which must not be null.
const FwExportedFunction* fwExportedFunctions(size_t* count) {
  *count = sizeof kExports / sizeof kExports[0];
  // The array is static, so the caller must not free it. No end marker follows the last row; the
  // count is the only limit.
  return kExports;
}

// Ids that stand for a set of functions, such as SQL_API_ODBC3_ALL_FUNCTIONS, have no row and give
// false.
bool fwIsExportedFunction(uint16_t functionId) {
  // A linear scan, so the rows may stand in any order.
  for (const FwExportedFunction& f : kExports) {
    if (f.functionId == functionId) return true;
  }
  return false;
}
