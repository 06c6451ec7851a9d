// drvexports: the ODBC entry points of crvdrv22.so.  Only the shared library compiles this file.
//
// Every text argument is UTF-16 (only the W form of a text-taking function exists, so the Driver
// Manager maps narrow applications onto these).  A handle is the address of the framework object
// that stands for it; an entry either forwards its arguments unchanged to one virtual operation
// of that object and returns its result, or (allocation, release, end of transaction, the
// diagnostic readers) runs the driver's own logic in drventry.cpp.  No entry checks a handle:
// the Driver Manager hands only valid handles of the right type.
#include <dlfcn.h>
#include <odbcinst.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <string>

#include "driver/drvconn.h"
#include "driver/drventry.h"
#include "driver/drvsetup.h"
#include "driver/drvstmt.h"
#include "driver/drvxa.h"
#include "framework/baseconn.h"
#include "framework/basedsc.h"
#include "framework/baseenv.h"
#include "framework/basestmt.h"

// Turns the C calls of the Driver Manager, the ODBC installer and the XA enlistment into calls on
// framework objects or on the driver layer. SQLAllocHandle, ConfigDSN and GetXaSwitch can be
// reached with no handle in hand, so these three run ensureStarted first; the other entries take a
// handle, which an application gets from SQLAllocHandle and so after the start. The state kept
// here is the once flag inside ensureStarted; everything else lives in the objects behind the
// handles. Entries are looked up by name, so the unmangled C linkage and the default visibility
// given by this macro are part of the interface.
#define CRV_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The handle is an untyped pointer, so this cast adjusts nothing: the address handed out as a
// handle must be that of the BaseStatement part itself. With several base classes the address of
// the derived object may differ, and the virtual call would then go through the wrong table. The
// same holds for the three casts below.
BaseStatement* stmt(SQLHSTMT handle) { return static_cast<BaseStatement*>(handle); }
BaseConnection* dbc(SQLHDBC handle) { return static_cast<BaseConnection*>(handle); }
BaseEnv* env(SQLHENV handle) { return static_cast<BaseEnv*>(handle); }
BaseDescriptor* desc(SQLHDESC handle) { return static_cast<BaseDescriptor*>(handle); }

// std::atexit takes a function with no arguments and no result; this wrapper has that form
// whatever drvLibraryStop returns.
void stopAtExit() { drvLibraryStop(); }

/* The library's start-up, once per load: its own path from the dynamic loader, then the driver
** layer's start.  Shut-down is registered only after the client core has made its globals, so
** that at unload or exit it runs before their destructors. */
int ensureStarted() {
  // Threads that arrive during the first call wait in call_once until the start is complete, so
  // none goes on with a half-started library. If the block throws, the flag stays unset and the
  // next caller runs it again.
  static std::once_flag once;
  std::call_once(once, [] {
    Dl_info info{};
    std::string path;
    // The address of a function in this library makes dladdr report this library and not the
    // program that loaded it. The name it gives is the one the loader used, which may be relative
    // or a symbolic link.
    if (::dladdr(reinterpret_cast<void*>(&ensureStarted), &info) != 0 && info.dli_fname != nullptr) {
      path = info.dli_fname;
      // With a null buffer realpath allocates its result with malloc, so it goes back through
      // std::free and not ramFree. A failure here is not an error: the loader's own name stays in
      // path, whereas libraryPath in the XA code gives up in that case.
      if (char* resolved = ::realpath(info.dli_fname, nullptr)) {
        path = resolved;
        std::free(resolved);
      }
    }
    // An unknown path is passed as null, not as an empty string. The text belongs to a local
    // string that dies with this block, so the pointer must not be used after the block ends.
    drvLibraryStart(path.empty() ? nullptr : path.c_str());
    // The registration does not depend on how the start went. Being inside the once block, it is
    // made a single time however many entries call ensureStarted.
    std::atexit(&stopAtExit);
  });
  // Read outside the once block, so a later caller also gets the outcome without running the start
  // again.
  return drvLibraryStartResult();
}

}  // namespace

/* ---- handles, transactions and diagnostics: the driver's own logic ---- */

CRV_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandle) {
  // An application's first ODBC call allocates an environment, so the library is normally started
  // here. Later allocations of any type pass through too and find the flag already set.
  ensureStarted();
  return drvAllocHandle(HandleType, InputHandle, OutputHandle);
}

CRV_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  // The type must travel with the handle: the pointer is untyped, and the type is what tells the
  // driver layer which class it points to. After a successful return the handle value is dead and
  // must not reach any other entry.
  return drvFreeHandle(HandleType, Handle);
}

CRV_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
  // ODBC accepts an environment here as well as a connection, and an environment stands for the
  // connections on it. That is why this is not a plain forward to one object.
  return drvEndTran(HandleType, Handle, CompletionType);
}

CRV_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                                              SQLSMALLINT fDiagField, SQLPOINTER rgbDiagInfo, SQLSMALLINT cbDiagInfoMax,
                                              SQLSMALLINT* pcbDiagInfo) {
  // Diagnostics can be asked of an environment, connection, statement or descriptor, so the handle
  // stays untyped and is passed on with its type. What rgbDiagInfo points to, text or a number,
  // depends on fDiagField.
  return drvGetDiagField(fHandleType, handle, iRecord, fDiagField, rgbDiagInfo, cbDiagInfoMax, pcbDiagInfo);
}

CRV_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT fHandleType, SQLHANDLE handle, SQLSMALLINT iRecord,
                                            SQLWCHAR* szSqlState, SQLINTEGER* pfNativeError, SQLWCHAR* szErrorMsg,
                                            SQLSMALLINT cbErrorMsgMax, SQLSMALLINT* pcbErrorMsg) {
  // By the ODBC rules cbErrorMsgMax counts characters, while the buffer size of SQLGetDiagFieldW
  // counts bytes. The two must not be treated alike when either path is changed.
  return drvGetDiagRec(fHandleType, handle, iRecord, szSqlState, pfNativeError, szErrorMsg, cbErrorMsgMax,
                       pcbErrorMsg);
}

/* ---- environment ---- */

CRV_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                           SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return env(EnvironmentHandle)->getEnvAttr(Attribute, Value, BufferLength, StringLength);
}

CRV_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                           SQLINTEGER StringLength) {
  // Value is not always an address: an integer attribute arrives in the pointer itself.
  // SQL_ATTR_ODBC_VERSION set to 3, for example, comes as a pointer with the value 3, so Value
  // must not be dereferenced before Attribute is known.
  return env(EnvironmentHandle)->setEnvAttr(Attribute, Value, StringLength);
}

/* ---- connection ---- */

CRV_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC hdbc, SQLWCHAR* szDSN, SQLSMALLINT cbDSN, SQLWCHAR* szUID,
                                         SQLSMALLINT cbUID, SQLWCHAR* szAuthStr, SQLSMALLINT cbAuthStr) {
  // Lengths are not resolved at this level: a caller's SQL_NTS reaches connect as -3, and finding
  // the terminator is left to the operation. The same goes for the other text arguments in these
  // entries.
  return dbc(hdbc)->connect(szDSN, cbDSN, szUID, cbUID, szAuthStr, cbAuthStr);
}

CRV_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC hdbc, SQLHWND hwnd, SQLWCHAR* szConnStrIn,
                                               SQLSMALLINT cbConnStrIn, SQLWCHAR* szConnStrOut,
                                               SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                               SQLUSMALLINT fDriverCompletion) {
  // fDriverCompletion says whether the user may be prompted, and hwnd is the parent window for
  // such a prompt. The window may be null, and it is passed on without a test.
  return dbc(hdbc)->driverConnect(hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut,
                                  fDriverCompletion);
}

CRV_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) { return dbc(ConnectionHandle)->disconnect(); }

CRV_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC hdbc, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                                SQLINTEGER cbValueMax, SQLINTEGER* pcbValue) {
  return dbc(hdbc)->getConnectAttr(fAttribute, rgbValue, cbValueMax, pcbValue);
}

CRV_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC hdbc, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                                SQLINTEGER cbValue) {
  // As with the environment setter, rgbValue holds either an integer or an address, depending on
  // fAttribute. For text, cbValue is a length in bytes, not in UTF-16 units.
  return dbc(hdbc)->setConnectAttr(fAttribute, rgbValue, cbValue);
}

CRV_EXPORT SQLRETURN SQL_API SQLGetFunctions(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                             SQLUSMALLINT* Supported) {
  // FunctionId decides how much is written through Supported. One function gives a single value,
  // but SQL_API_ALL_FUNCTIONS fills 100 elements and SQL_API_ODBC3_ALL_FUNCTIONS fills 250, so the
  // pointer must not be swapped for the address of a single local.
  return dbc(ConnectionHandle)->getFunctions(FunctionId, Supported);
}

CRV_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC hdbc, SQLUSMALLINT fInfoType, SQLPOINTER rgbInfoValue,
                                         SQLSMALLINT cbInfoValueMax, SQLSMALLINT* pcbInfoValue) {
  // The type written to rgbInfoValue follows from fInfoType. For text the room is given in bytes:
  // 20 bytes hold 9 UTF-16 units and the terminator.
  return dbc(hdbc)->getInfo(fInfoType, rgbInfoValue, cbInfoValueMax, pcbInfoValue);
}

CRV_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC hdbc, SQLWCHAR* szSqlStrIn, SQLINTEGER cbSqlStrIn,
                                           SQLWCHAR* szSqlStr, SQLINTEGER cbSqlStrMax, SQLINTEGER* pcbSqlStr) {
  // Both lengths here count characters, unlike the byte counts of SQLGetInfoW above. The statement
  // is only translated and not run.
  return dbc(hdbc)->nativeSql(szSqlStrIn, cbSqlStrIn, szSqlStr, cbSqlStrMax, pcbSqlStr);
}

/* ---- descriptor ---- */

CRV_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  // The copy is an operation of the target.
  return desc(TargetDescHandle)->copyDesc(desc(SourceDescHandle));
}

CRV_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC hdesc, SQLSMALLINT iRecord, SQLSMALLINT iField,
                                              SQLPOINTER rgbValue, SQLINTEGER cbValueMax, SQLINTEGER* pcbValue) {
  return desc(hdesc)->getDescField(iRecord, iField, rgbValue, cbValueMax, pcbValue);
}

CRV_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC hdesc, SQLSMALLINT iRecord, SQLWCHAR* szName,
                                            SQLSMALLINT cbNameMax, SQLSMALLINT* pcbName, SQLSMALLINT* pfType,
                                            SQLSMALLINT* pfSubType, SQLLEN* pLength, SQLSMALLINT* pPrecision,
                                            SQLSMALLINT* pScale, SQLSMALLINT* pNullable) {
  return desc(hdesc)->getDescRec(iRecord, szName, cbNameMax, pcbName, pfType, pfSubType, pLength, pPrecision, pScale,
                                 pNullable);
}

CRV_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                              SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                              SQLINTEGER BufferLength) {
  // Value is an integer or an address depending on FieldIdentifier, so it goes on uninterpreted.
  // For a deferred field such as the data pointer, the address itself is what is being set.
  return desc(DescriptorHandle)->setDescField(RecNumber, FieldIdentifier, Value, BufferLength);
}

CRV_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                           SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision,
                                           SQLSMALLINT Scale, SQLPOINTER Data, SQLLEN* StringLength,
                                           SQLLEN* Indicator) {
  // Data, StringLength and Indicator are deferred in ODBC: the addresses are recorded now and used
  // at a later fetch or execute. Passing the address of a local from here would leave the
  // descriptor pointing into a dead stack frame.
  return desc(DescriptorHandle)
      ->setDescRec(RecNumber, Type, SubType, Length, Precision, Scale, Data, StringLength, Indicator);
}

/* ---- statement ---- */

CRV_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                        SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  // The target and length addresses are used by later fetches, so the caller's own pointers must
  // go through. A null TargetValue is meaningful, as ODBC uses it to unbind the column, and must
  // not be refused here.
  return stmt(StatementHandle)->bindCol(ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
}

CRV_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT fParamType,
                                              SQLSMALLINT fCType, SQLSMALLINT fSqlType, SQLULEN cbColDef,
                                              SQLSMALLINT ibScale, SQLPOINTER rgbValue, SQLLEN cbValueMax,
                                              SQLLEN* pcbValue) {
  // The value is read at execution and not at this call, so rgbValue and pcbValue must be the
  // caller's own addresses. For a data-at-execution parameter rgbValue may be just a token that
  // SQLParamData gives back.
  return stmt(hstmt)->bindParameter(ipar, fParamType, fCType, fSqlType, cbColDef, ibScale, rgbValue, cbValueMax,
                                    pcbValue);
}

CRV_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT StatementHandle, SQLSMALLINT Operation) {
  // The framework's operation takes an unsigned code, so the cast is written out. Valid codes keep
  // their value (SQL_ADD stays 4), while a negative one wraps: -1 arrives as 65535.
  return stmt(StatementHandle)->bulkOperations(static_cast<SQLUSMALLINT>(Operation));
}

// ODBC lets another thread call this while the statement is still busy in a different call. The
// entry takes no lock; one held by the running call would keep the cancel waiting until there was
// nothing left to cancel.
CRV_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) { return stmt(StatementHandle)->cancel(); }

CRV_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
  // Kept apart from the close option of SQLFreeStmt, because ODBC makes it an error to close here
  // with no cursor open, while SQLFreeStmt with SQL_CLOSE accepts that case.
  return stmt(StatementHandle)->closeCursorApi();
}

CRV_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT hstmt, SQLUSMALLINT iCol, SQLUSMALLINT iField,
                                              SQLPOINTER pCharAttr, SQLSMALLINT cbCharAttrMax,
                                              SQLSMALLINT* pcbCharAttr, SQLLEN* pNumAttr) {
  // The answer comes back through pCharAttr for a text field and through pNumAttr for a numeric
  // one; iField decides which. Both are passed on, as the choice is made in the operation.
  return stmt(hstmt)->colAttribute(iCol, iField, pCharAttr, cbCharAttrMax, pcbCharAttr, pNumAttr);
}

CRV_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                                  SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName,
                                                  SQLWCHAR* szTableName, SQLSMALLINT cbTableName,
                                                  SQLWCHAR* szColumnName, SQLSMALLINT cbColumnName) {
  // For catalog functions a null name and an empty name mean different things: null leaves that
  // part unrestricted. Pointer and length therefore go on as they came, and a null must not be
  // replaced by an empty string.
  return stmt(hstmt)->columnPrivileges(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName,
                                       cbTableName, szColumnName, cbColumnName);
}

CRV_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                         SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                         SQLSMALLINT cbTableName, SQLWCHAR* szColumnName, SQLSMALLINT cbColumnName) {
  return stmt(hstmt)->columns(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName,
                              szColumnName, cbColumnName);
}

CRV_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT hstmt, SQLUSMALLINT icol, SQLWCHAR* szColName,
                                             SQLSMALLINT cbColNameMax, SQLSMALLINT* pcbColName, SQLSMALLINT* pfSqlType,
                                             SQLULEN* pcbColDef, SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) {
  return stmt(hstmt)->describeCol(icol, szColName, cbColNameMax, pcbColName, pfSqlType, pcbColDef, pibScale,
                                  pfNullable);
}

CRV_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT* pfSqlType,
                                              SQLULEN* pcbParamDef, SQLSMALLINT* pibScale, SQLSMALLINT* pfNullable) {
  return stmt(hstmt)->describeParam(ipar, pfSqlType, pcbParamDef, pibScale, pfNullable);
}

CRV_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT hstmt, SQLWCHAR* szSqlStr, SQLINTEGER cbSqlStr) {
  return stmt(hstmt)->execDirect(szSqlStr, cbSqlStr);
}

CRV_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) { return stmt(StatementHandle)->execute(); }

CRV_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT hstmt, SQLUSMALLINT fFetchType, SQLLEN irow, SQLULEN* pcrow,
                                              SQLUSMALLINT* rgfRowStatus) {
  // The row count and the status array come as arguments of this ODBC 2 call, whereas
  // SQLFetchScroll takes their addresses from statement attributes. The two fetches therefore stay
  // separate operations.
  return stmt(hstmt)->extendedFetch(fFetchType, irow, pcrow, rgfRowStatus);
}

CRV_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) { return stmt(StatementHandle)->fetch(); }

CRV_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation,
                                            SQLLEN FetchOffset) {
  // FetchOffset has no meaning of its own: it is a row number for SQL_FETCH_ABSOLUTE, a signed
  // distance for SQL_FETCH_RELATIVE and unused for SQL_FETCH_NEXT.
  return stmt(StatementHandle)->fetchScroll(FetchOrientation, FetchOffset);
}

CRV_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT hstmt, SQLWCHAR* szPkCatalogName, SQLSMALLINT cbPkCatalogName,
                                             SQLWCHAR* szPkSchemaName, SQLSMALLINT cbPkSchemaName,
                                             SQLWCHAR* szPkTableName, SQLSMALLINT cbPkTableName,
                                             SQLWCHAR* szFkCatalogName, SQLSMALLINT cbFkCatalogName,
                                             SQLWCHAR* szFkSchemaName, SQLSMALLINT cbFkSchemaName,
                                             SQLWCHAR* szFkTableName, SQLSMALLINT cbFkTableName) {
  // The primary-key table comes first and the foreign-key table second. The name and length pairs
  // have the same types, so swapping the two tables would still compile and would ask the reverse
  // question.
  return stmt(hstmt)->foreignKeys(szPkCatalogName, cbPkCatalogName, szPkSchemaName, cbPkSchemaName, szPkTableName,
                                  cbPkTableName, szFkCatalogName, cbFkCatalogName, szFkSchemaName, cbFkSchemaName,
                                  szFkTableName, cbFkTableName);
}

CRV_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  return stmt(StatementHandle)->freeStmt(Option);
}

CRV_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT hstmt, SQLWCHAR* szCursor, SQLSMALLINT cbCursorMax,
                                               SQLSMALLINT* pcbCursor) {
  return stmt(hstmt)->getCursorName(szCursor, cbCursorMax, pcbCursor);
}

CRV_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                        SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  // A long value may be read in pieces by calling again for the same column, so the position
  // within the value has to be kept by the statement; nothing is remembered here.
  return stmt(StatementHandle)->getData(ColumnNumber, TargetType, TargetValue, BufferLength, StrLen_or_Ind);
}

CRV_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                             SQLINTEGER cbValueMax, SQLINTEGER* pcbValue) {
  return stmt(hstmt)->getStmtAttr(fAttribute, rgbValue, cbValueMax, pcbValue);
}

CRV_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  // No text goes in, yet the W form is the one exported, since the result set it opens has text
  // columns.
  return stmt(StatementHandle)->getTypeInfo(DataType);
}

CRV_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT hstmt) { return stmt(hstmt)->moreResults(); }

CRV_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT hstmt, SQLSMALLINT* pcpar) { return stmt(hstmt)->numParams(pcpar); }

CRV_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCount) {
  return stmt(StatementHandle)->numResultCols(ColumnCount);
}

CRV_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* Value) {
  // Used in turn with SQLPutData. When an execute returns SQL_NEED_DATA, this call names the
  // parameter wanted through Value, the application puts its data, and the next call moves on to
  // the next parameter or finishes the execute.
  return stmt(StatementHandle)->paramData(Value);
}

CRV_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT hstmt, SQLWCHAR* szSqlStr, SQLINTEGER cbSqlStr) {
  return stmt(hstmt)->prepare(szSqlStr, cbSqlStr);
}

CRV_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                             SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                             SQLSMALLINT cbTableName) {
  return stmt(hstmt)->primaryKeys(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName);
}

CRV_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                                  SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName,
                                                  SQLWCHAR* szProcName, SQLSMALLINT cbProcName,
                                                  SQLWCHAR* szColumnName, SQLSMALLINT cbColumnName) {
  return stmt(hstmt)->procedureColumns(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szProcName,
                                       cbProcName, szColumnName, cbColumnName);
}

CRV_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                            SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szProcName,
                                            SQLSMALLINT cbProcName) {
  return stmt(hstmt)->procedures(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szProcName, cbProcName);
}

CRV_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER Data, SQLLEN StrLen_or_Ind) {
  // May be called several times for one parameter to send its value in pieces. StrLen_or_Ind can
  // be a marker such as SQL_NULL_DATA (-1) in place of a length, so it must stay signed.
  return stmt(StatementHandle)->putData(Data, StrLen_or_Ind);
}

CRV_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCount) {
  return stmt(StatementHandle)->rowCount(RowCount);
}

CRV_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT hstmt, SQLWCHAR* szCursor, SQLSMALLINT cbCursor) {
  return stmt(hstmt)->setCursorName(szCursor, cbCursor);
}

CRV_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT hstmt, SQLSETPOSIROW irow, SQLUSMALLINT fOption,
                                       SQLUSMALLINT fLock) {
  // The row counts from 1 within the current rowset, and 0 applies the operation to the whole
  // rowset, so a zero must not be turned away as out of range.
  return stmt(hstmt)->setPos(irow, fOption, fLock);
}

CRV_EXPORT SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT hstmt, SQLUSMALLINT fConcurrency, SQLLEN crowKeyset,
                                                 SQLUSMALLINT crowRowset) {
  return stmt(hstmt)->setScrollOptions(fConcurrency, crowKeyset, crowRowset);
}

CRV_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                            SQLINTEGER cbValueMax) {
  // The one function exported in both forms. This form goes to setStmtAttrA and the W form below
  // to setStmtAttr, so a change to how one treats its value does not reach the other by itself.
  return stmt(hstmt)->setStmtAttrA(fAttribute, rgbValue, cbValueMax);
}

CRV_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT hstmt, SQLINTEGER fAttribute, SQLPOINTER rgbValue,
                                             SQLINTEGER cbValueMax) {
  return stmt(hstmt)->setStmtAttr(fAttribute, rgbValue, cbValueMax);
}

CRV_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT hstmt, SQLUSMALLINT fColType, SQLWCHAR* szCatalogName,
                                                SQLSMALLINT cbCatalogName, SQLWCHAR* szSchemaName,
                                                SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                                SQLSMALLINT cbTableName, SQLUSMALLINT fScope,
                                                SQLUSMALLINT fNullable) {
  // fColType leads the list, and fScope and fNullable close it. All three have the same integer
  // type, so a mix-up would not be caught when compiling.
  return stmt(hstmt)->specialColumns(fColType, szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName,
                                     cbTableName, fScope, fNullable);
}

CRV_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                            SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                            SQLSMALLINT cbTableName, SQLUSMALLINT fUnique, SQLUSMALLINT fAccuracy) {
  return stmt(hstmt)->statistics(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName,
                                 fUnique, fAccuracy);
}

CRV_EXPORT SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                                 SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName,
                                                 SQLWCHAR* szTableName, SQLSMALLINT cbTableName) {
  return stmt(hstmt)->tablePrivileges(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName,
                                      cbTableName);
}

CRV_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT hstmt, SQLWCHAR* szCatalogName, SQLSMALLINT cbCatalogName,
                                        SQLWCHAR* szSchemaName, SQLSMALLINT cbSchemaName, SQLWCHAR* szTableName,
                                        SQLSMALLINT cbTableName, SQLWCHAR* szTableType, SQLSMALLINT cbTableType) {
  // Empty strings matter here: ODBC lists just the catalogs when the catalog is "%" and the schema
  // and table names are empty, which is a different request from passing nulls.
  return stmt(hstmt)->tables(szCatalogName, cbCatalogName, szSchemaName, cbSchemaName, szTableName, cbTableName,
                             szTableType, cbTableType);
}

/* ---- data-source setup: not built yet, it fails cleanly ---- */

// ---- data-source setup ----
CRV_EXPORT BOOL INSTAPI ConfigDSN(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver, LPCSTR lpszAttributes) {
  // The installer calls this with no environment allocated, so it may well be the first call into
  // the library.
  ensureStarted();
  // Turns the result into a strict BOOL: 0 stays 0 and anything else, 5 or -1 alike, becomes 1.
  // The arguments are narrow text, as this is the ANSI form of the installer's interface.
  return drvConfigDsn(hwndParent, fRequest, lpszDriver, lpszAttributes) != 0 ? 1 : 0;
}
// ---- end of data-source setup ----

// ---- the XA switch ----
/* Fills the address of the driver's X/Open switch (the flags are not used); 0, or nonzero
** without a place to put it. */
CRV_EXPORT int GetXaSwitch(long flags, xa_switch_t** xaSwitch) {
  (void)flags;
  // The enlistment reaches this by loading the library and looking up the name, without a handle,
  // so the start cannot be taken as done. It runs before the argument test, so even a call that
  // returns 1 has started the library.
  ensureStarted();
  if (xaSwitch == nullptr) return 1;
  *xaSwitch = drvXaSwitch();
  return 0;
}
// ---- end of the XA switch ----
