/*
** basestmt: the ODBC statement handle.  The handle the application holds is the object's
** address; each statement function of the ODBC API is one virtual operation here, and the
** product's statement class overrides the inner hooks that do the server work.
**
** What lives where:
**   basestmt.cpp      construction, init, destruction, the API bracket, close and reset, the
**                     small operations other layers call;
**   stmthooks.cpp     the default bodies of the hooks (what a driver that leaves one alone gets);
**   stmtpending.cpp   the statement layer's operations that are not built yet: each posts a
**                     diagnostic and fails, never a fake success;
**   stmtparamstub.cpp stand-ins of the parameter operations until basepara.cpp defines them
**                     (the parameters branch deletes the file when it lands);
**   stmtdata.cpp      the statement's side of the data-object pools and the descriptor
**                     factories;
**   stmttext.cpp      code-page conversions through the statement's converter cache.
** Parameter operations (bindParameter, describeParam, numParams, paramData, putData,
** describeParamCore, getParamRecord...) are defined in basepara.cpp, column values to
** application buffers in basecolval.cpp, parameter values to server types in baseparmval.cpp;
** their members go in the marked blocks at the end of the class.
**
** Locking.  Every statement function runs between enterApi and leaveApi, inside the API lock of
** the connection's thread model: the statement's own lock (THREADSAFE), the connection lock
** (THREADPERCONNECTION), or the environment's per-driver lock then the connection lock
** (THREADPERDRIVER).  SQLCancel from another thread only sets cancelRequested (atomic) without
** the API lock; entry clears it once it holds the API lock, so a caller still waiting for the
** lock cannot wipe a cancel meant for the call that runs.  The current API id is atomic too:
** a canceller reads it to learn whether a function runs.  currentApd/currentArd are changed
** under the connection lock (a freed explicit descriptor resets them under it), and re-read
** after any network wait.
**
** A statement is a node of its connection's statement list: it links itself at construction
** and unlinks itself at destruction, both under the connection lock.  On destruction it also
** leaves the checked-statement lists of the connection's explicit descriptors, so a new
** statement made at the same address does not pass for one that checked its bindings.
*/
#ifndef FRAMEWORK_BASESTMT_H
#define FRAMEWORK_BASESTMT_H

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "framework/basecolval.h"
#include "framework/catalog.h"
#include "framework/baseconn.h"
#include "framework/dataobjpool.h"
#include "framework/rttmpfil.h"
#include "framework/valuekind.h"
#include "hxutilw/basediag.h"
#include "hxutilw/rtarray.h"
#include "hxutilw/rtcritsec.h"
#include "hxutilw/rtlist.h"
#include "hxutilw/rtstrw.h"
#include "hxutilw/ucnvconv.h"

class AppDescRecord;
class BaseConnection;
class BaseDescriptor;
class BaseDescRecord;
class BaseImplRecord;
class BaseIPDRecord;
class BaseOutputBuffer;
class BaseSqlW;
class RtDataSink;
class RtDataSource;

/* SQLSTATE ids of the string table that the statement core raises. */
enum : uint16_t {
  FW_STATE_HY008 = 65,
  FW_STATE_IM001 = 104,
};

class BaseStatement : public RtListNode {
 public:
  enum : uint32_t {
    StateAllocated = 0,
    StatePrepared = 1,
    StateNeedData = 2,
    StateParamNamed = 3,
    StateDataPut = 4,
    StateExecuted = 5,
    StateExecutedWithResult = 6,
  };
  /* Where the current result came from. */
  enum : uint32_t { OriginNone = 0, OriginPrepared = 1, OriginExecDirect = 2, OriginCatalog = 3 };
  /* Operation flags. */
  enum : uint32_t {
    OpCheckArdBindings = 0x2,
    OpShiftedParamNumbers = 0x20,
    OpInOutSentAsInput = 0x40,
    OpResume = 0x100,
    OpInternalRowStatus = 0x800,
    OpSetPosDataAtExec = 0x1000,
    OpRowCountNotCached = 0x2000,
    OpParamsDescribed = 0x4000,
    OpClearedAtConstruction = 0x1C000,  // bits 14-16
    OpClearedByReset = 0x1EEE9,
    // The statement layer's execution flags.
    OpPositionedEmulation = 0x1,  // an emulated UPDATE/DELETE ... WHERE CURRENT OF
    OpColumnExhausted = 0x4,      // SQLGetData has returned all of the current column
    OpReprepareBeforeExecute = 0x8,
    OpEndOfResult = 0x10,        // a forward-only cursor reached its end
    OpDriverReprepare = 0x80,    // the driver asked for re-prepare and re-execution
    OpArrayModeLow = 0x200,      // the array mode canBatchParamArray gave
    OpArrayModeHigh = 0x400,
    OpRowByRowForced = 0x20000,  // a data-at-execution value forced row-by-row processing
  };
  /* The statement layer's described flags (in stateFlags beside the ones above). */
  enum : uint32_t {
    StEmulationPrepared = 0x4,
    StForUpdate = 0x10,  // the prepared text is a SELECT ... FOR UPDATE
  };
  /* State flags. */
  enum : uint32_t {
    StConstructed = 0x1,
    StResultDescribed = 0x2,
    StParamHandling = 0x8,
    StClearedByReset = 0x10,
  };
  /* ensureDescRecords masks. */
  enum : uint32_t { RecIrd = 0x1, RecArd = 0x2, RecParams = 0x4 };
  /* The current API id while no statement function runs. */
  static constexpr uint16_t kNoApi = 0xFFFF;
  /* ODBC API numbers the bracket treats specially. */
  enum : uint16_t {
    ApiExecDirect = SQL_API_SQLEXECDIRECT,    // 11
    ApiExecute = SQL_API_SQLEXECUTE,          // 12
    ApiBulkOperations = 24,                   // SQL_API_SQLBULKOPERATIONS
    ApiParamData = SQL_API_SQLPARAMDATA,      // 48
    ApiMoreResults = SQL_API_SQLMORERESULTS,  // 61
    ApiSetPos = SQL_API_SQLSETPOS,            // 68
    ApiAllocStatement = 1001,
  };
  /* Sizes of the static cursor caches. */
  enum : uint32_t { StaticCacheCount = 5, StaticCacheSize = 32768 };

  explicit BaseStatement(BaseConnection* owner);
  ~BaseStatement() override;
  BaseStatement(const BaseStatement&) = delete;
  BaseStatement& operator=(const BaseStatement&) = delete;

  /* ==== the ODBC statement functions (the statement layer fills them; until then each runs
  ** the API bracket and answers IM001) ==== */
  virtual SQLRETURN bindCol(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                            SQLLEN* strLenOrInd);
  /* basepara.cpp */
  virtual SQLRETURN bindParameter(SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                                  SQLULEN columnSize, SQLSMALLINT decimalDigits, SQLPOINTER value, SQLLEN bufferLength,
                                  SQLLEN* strLenOrInd);
  virtual SQLRETURN bulkOperations(SQLUSMALLINT operation);
  /* SQLCancel: sets the cancel flag for the running function and asks the driver to interrupt
  ** it (cancelRunningFunction); without a running function a data-at-execution sequence is
  ** cancelled. */
  virtual SQLRETURN cancel();
  /* SQLCloseCursor.  (closeCursor below is the connection layer's close of the cursor.) */
  virtual SQLRETURN closeCursorApi();
  virtual SQLRETURN colAttribute(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charValue,
                                 SQLSMALLINT bufferLength, SQLSMALLINT* stringLength, SQLLEN* numericValue);
  virtual SQLRETURN columnPrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                     SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                     SQLWCHAR* column, SQLSMALLINT columnLength);
  virtual SQLRETURN columns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                            SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* column, SQLSMALLINT columnLength);
  virtual SQLRETURN describeCol(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                                SQLSMALLINT* dataType, SQLULEN* columnSize, SQLSMALLINT* decimalDigits,
                                SQLSMALLINT* nullable);
  /* basepara.cpp */
  virtual SQLRETURN describeParam(SQLUSMALLINT number, SQLSMALLINT* dataType, SQLULEN* parameterSize,
                                  SQLSMALLINT* decimalDigits, SQLSMALLINT* nullable);
  virtual SQLRETURN execDirect(SQLWCHAR* text, SQLINTEGER length);
  virtual SQLRETURN execute();
  virtual SQLRETURN extendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                  SQLUSMALLINT* rowStatus);
  virtual SQLRETURN fetchScroll(SQLSMALLINT orientation, SQLLEN offset);
  virtual SQLRETURN fetch();
  virtual SQLRETURN foreignKeys(SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLWCHAR* pkSchema,
                                SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                                SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLWCHAR* fkSchema,
                                SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable, SQLSMALLINT fkTableLength);
  virtual SQLRETURN freeStmt(SQLUSMALLINT option);
  virtual SQLRETURN getData(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                            SQLLEN* strLenOrInd);
  virtual SQLRETURN getCursorName(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength);
  virtual SQLRETURN getStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                SQLINTEGER* stringLength);
  virtual SQLRETURN getTypeInfo(SQLSMALLINT dataType);
  virtual SQLRETURN moreResults();
  /* basepara.cpp */
  virtual SQLRETURN numParams(SQLSMALLINT* count);
  virtual SQLRETURN numResultCols(SQLSMALLINT* count);
  /* basepara.cpp */
  virtual SQLRETURN paramData(SQLPOINTER* value);
  virtual SQLRETURN prepare(SQLWCHAR* text, SQLINTEGER length);
  virtual SQLRETURN primaryKeys(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength);
  virtual SQLRETURN procedureColumns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                     SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength,
                                     SQLWCHAR* column, SQLSMALLINT columnLength);
  virtual SQLRETURN procedures(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                               SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength);
  /* basepara.cpp */
  virtual SQLRETURN putData(SQLPOINTER data, SQLLEN length);
  virtual SQLRETURN rowCount(SQLLEN* count);
  virtual SQLRETURN setCursorName(SQLWCHAR* name, SQLSMALLINT length);
  virtual SQLRETURN setPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);
  virtual SQLRETURN setScrollOptions(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize);
  virtual SQLRETURN setStmtAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  /* SQLSetStmtAttr of an ANSI application: the same, with the one text attribute of its own
  ** (SQL_ATTR_PERSIST_XML's file name) taken in the application code page. */
  SQLRETURN setStmtAttrA(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  virtual SQLRETURN specialColumns(SQLUSMALLINT identifierType, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                   SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                   SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable);
  virtual SQLRETURN statistics(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                               SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                               SQLUSMALLINT unique, SQLUSMALLINT reserved);
  virtual SQLRETURN tablePrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                    SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength);
  virtual SQLRETURN tables(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                           SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* tableType,
                           SQLSMALLINT tableTypeLength);

  /* ==== inner operations: 0 for success, nonzero after a recorded diagnostic ==== */
  /* The product prepares the text on the server (narrow or UTF-16).  Default: HY000, 1. */
  virtual int prepareSql(const char* text, SQLINTEGER length);
  virtual int prepareSqlW(const SQLWCHAR* text, SQLINTEGER length);
  /* Runs the prepared statement on the server.  The product's; the base posts and fails. */
  virtual int executeSql();
  /* describeParamCore: basepara.cpp (reads the described-parameter IPD). */
  virtual int describeParamCore(SQLUSMALLINT number, SQLSMALLINT* sqlType, SQLULEN* size, SQLSMALLINT* decimalDigits,
                                SQLSMALLINT* nullable);
  /* *noMore := 1 when no further result follows.  Default: 1, answer 0. */
  virtual int moreResultsCore(int* noMore);
  /* The WHERE CURRENT OF condition of the positioned-statement emulation (statement layer). */
  virtual int buildCurrentOfCondition(RtStringW* condition);
  /* Catalog functions: the framework's part (clean-up, local sorting; statement layer) and the
  ** driver's query. */
  virtual int columnsImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                          SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* column, SQLSMALLINT columnLength);
  virtual int queryColumns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                           SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* column, SQLSMALLINT columnLength);
  virtual int specialColumnsImpl(SQLUSMALLINT identifierType, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                 SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                 SQLUSMALLINT scope, SQLUSMALLINT nullable);
  /* *computeLocally := 1 asks the framework to work the answer out itself. */
  virtual int querySpecialColumns(SQLUSMALLINT identifierType, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                  SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                  SQLUSMALLINT scope, SQLUSMALLINT nullable, int* computeLocally);
  virtual int statisticsImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                             SQLWCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT reserved);
  /* forSpecialColumns 1 when it runs for SQLSpecialColumns. */
  virtual int queryStatistics(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                              SQLWCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT reserved,
                              int forSpecialColumns);
  virtual int tablesImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                         SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* tableType, SQLSMALLINT tableTypeLength);
  virtual int queryTables(const char* catalog, SQLSMALLINT catalogLength, const char* schema, SQLSMALLINT schemaLength,
                          const char* table, SQLSMALLINT tableLength, const char* tableType,
                          SQLSMALLINT tableTypeLength);
  virtual int queryTablesW(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                           SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* tableType, SQLSMALLINT tableTypeLength);
  virtual int columnPrivilegesImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                   SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                   SQLWCHAR* column, SQLSMALLINT columnLength);
  virtual int queryColumnPrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                    SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                    SQLWCHAR* column, SQLSMALLINT columnLength);
  virtual int foreignKeysImpl(SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLWCHAR* pkSchema,
                              SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                              SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLWCHAR* fkSchema,
                              SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable, SQLSMALLINT fkTableLength);
  virtual int queryForeignKeys(SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLWCHAR* pkSchema,
                               SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                               SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLWCHAR* fkSchema,
                               SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable, SQLSMALLINT fkTableLength);
  virtual int primaryKeysImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                              SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength);
  virtual int queryPrimaryKeys(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                               SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength);
  virtual int procedureColumnsImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                   SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength,
                                   SQLWCHAR* column, SQLSMALLINT columnLength);
  virtual int queryProcedureColumns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                    SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength,
                                    SQLWCHAR* column, SQLSMALLINT columnLength);
  virtual int proceduresImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                             SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength);
  virtual int queryProcedures(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                              SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength);
  virtual int tablePrivilegesImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                  SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength);
  virtual int queryTablePrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                   SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength);
  virtual int queryTypeInfo(SQLSMALLINT dataType);
  virtual int loadTypeInfo();
  virtual int afterTypeInfoBuilt();
  /* ---- the catalog functions' shared machinery (catalog*.cpp) ---- */
  /* The entry sequence: enter the API with apiId, beginCatalogCall, the family (its arguments
  ** saved on the resume stack across an asynchronous return when saveArgs), leave; a failed
  ** family resets the statement. */
  SQLRETURN runCatalogEntry(uint16_t apiId, CatalogCallArgs* args, int saveArgs, CatalogFamilyFn family);
  /* The precheck of every catalog call (24000 on an open cursor unless WORKAROUNDS2 0x10000). */
  int beginCatalogCall();
  /* The result description from a family's column table (longQualifierColumn: 0, or -1). */
  int describeCatalogColumns(uint32_t count, const CatalogColumnDef* table, int longQualifierColumn);
  /* The plain copy and, for pattern arguments (pattern non-null), the pattern copy of a text
  ** argument of the kind (CatalogArg*); both owned (ramFree), null when absent. */
  int normalizeCatalogArg(const SQLWCHAR* text, SQLSMALLINT length, uint16_t kind, char16_t** plain,
                          char16_t** pattern);
  /* Whether a row value passes a pattern copy (objectName: table and procedure names). */
  bool matchCatalogPattern(const char16_t* value, const char16_t* pattern, int objectName);
  /* One column of the current server row into a row field: text (a new owned copy, null for
  ** NULL, cut at 254 characters), or a number (left unchanged for NULL). */
  int readCatalogColumn(SQLUSMALLINT column, char16_t** text);
  int readCatalogColumn(SQLUSMALLINT column, int32_t* value);
  int readCatalogColumn(SQLUSMALLINT column, int16_t* value);
  /* A text column into a caller buffer; *lengthChars 65535 for NULL. */
  int readCatalogText(SQLUSMALLINT column, char16_t* buffer, uint32_t capacityBytes, uint32_t* lengthChars);
  int afterCatalogQuery();
  int closeCatalogQuery();
  void markCatalogTextColumns();
  /* Installs set on top of the stack (directly when it is empty); on failure the set is deleted. */
  int pushCatalogResult(CatalogResultSet* set);
  void popCatalogResult();
  CatalogResultSet* catalogTop() const { return static_cast<CatalogResultSet*>(localResultSets[0]); }
  /* The family skeleton from the driver's query on: query (resume state 1), the fetch loop
  ** through set->readRow (resume state 2), closing the server result, marking the text
  ** columns, afterExecute. */
  int runCatalogQuery(CatalogResultSet* set);
  /* ---- end of the catalog machinery ---- */
  /* Fetching: the driver's hooks. */
  virtual int beforeFetchScroll(SQLSMALLINT orientation, SQLLEN offset);
  /* 2 lets the framework emulate SQLSetPos. */
  virtual int setPosNative(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);
  /* The next row of the result; *atEnd := 1 past the last.  The product's. */
  virtual int fetchNextRow(int* atEnd);
  /* Row number from 1; *rowStatus an ODBC row status.  Default 1 (no absolute positioning). */
  virtual int fetchAbsoluteRow(SQLLEN row, SQLUSMALLINT* rowStatus, int forUpdate);
  virtual int fetchAbsoluteCachedRow(SQLLEN row, SQLUSMALLINT* rowStatus);
  virtual int fillStaticCache();
  virtual int getCachedColumnData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer);
  /* One cell of the current row in the row cache's form: the value read as the column's default
  ** C type into buffer (bufferSize bytes), cut to the long-column limit, then converted back to
  ** the column's SQL form into conversion (conversionSize bytes).  *length all ones for NULL. */
  virtual int readColumnIntoCache(SQLUSMALLINT column, unsigned char* buffer, SQLLEN bufferSize,
                                  unsigned char* conversion, uint32_t conversionSize, uint32_t* length,
                                  int32_t* kind, uint8_t* truncated);
  /* The value of a column of the current row into the application's buffer.  The product's. */
  virtual int readColumnValue(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer);
  /* Rows the last statement touched.  The product's. */
  virtual int getAffectedRowCount(SQLLEN* count);
  /* Answers an IRD field the framework does not know itself (SQLGetDescField and
  ** SQLColAttribute).  value, bufferLength and stringLength are the caller's buffer, its length
  ** (in bytes, or SQL_IS_INTEGER and the like for a fixed-size value) and the length written;
  ** numericValue is SQLColAttribute's numeric answer, null from SQLGetDescField, where value
  ** takes every answer.  The default posts HY091 and returns 1. */
  virtual int getDriverColAttribute(SQLSMALLINT recNumber, SQLSMALLINT fieldId, SQLPOINTER value,
                                    SQLINTEGER bufferLength, SQLINTEGER* stringLength, SQLLEN* numericValue);
  /* Fills the IRD from the current result (reached through countResultColumns) and sets
  ** StResultDescribed.  The default describes a positioned UPDATE or DELETE as a result without
  ** columns and leaves every other statement undescribed.  0, or 1 after posting. */
  virtual int describeResultSet();
  virtual int prepareColumnBinding(SQLUSMALLINT column);
  virtual int onUnbindColumns();
  /* One parameter value to the server: number as the product counts parameters; piece 0 a whole
  ** value, 1 the first piece, 2 a later piece, 3 the end of a streamed value, 5 the driver reads
  ** the whole parameter array itself.  The product's. */
  virtual int sendParamValue(SQLUSMALLINT number, const void* data, SQLLEN lengthOrIndicator, int piece);
  /* The driver's own check of a binding; the default accepts. */
  virtual int validateParamBinding(SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                                   SQLULEN columnSize, SQLSMALLINT decimalDigits, SQLLEN bufferLength);
  virtual int reservedHook();
  virtual int resetParams(int flag);
  /* Descriptor factories: a DefaultIRDDescriptor, a DefaultIPDDescriptor, a BaseCofCDescriptor. */
  virtual int createIrdDescriptor(BaseDescriptor** out);
  virtual int createIpdDescriptor(BaseDescriptor** out);
  virtual int createCofCDescriptor(BaseDescriptor** out);
  virtual int closeCursorCore();
  /* Closes the statement on the server: dropServerStatement set drops it, else it stays
  ** prepared there.  The connection layer calls it at disconnect and end of transaction. */
  virtual int closeStatement(int dropServerStatement);
  /* The cursor name (statement layer): text and length in units, owned by the statement; null
  ** and 0 when it has none; 0.  The text lives until the name is replaced: another statement's
  ** name is read, and used, under the connection lock (stmtcursor.cpp). */
  virtual int getCursorNameText(const SQLWCHAR** text, SQLSMALLINT* length);
  /* 0 when a pending asynchronous call was cancelled; default 1 (none). */
  virtual int cancelAsyncOperation();
  /* Asks the driver to interrupt the running call (another thread's SQLCancel). */
  virtual void cancelRunningFunction();
  virtual int getStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                              SQLINTEGER* stringLength);
  /* Applies one statement attribute (also one set at connection level, as the connection stored
  ** it).  0, or 1 after posting. */
  virtual int setStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  virtual int setScrollOptionsCore(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize);
  /* Counts the rows of the current result (statement layer). */
  virtual int findRowCount(SQLLEN* count);
  /* The driver's own positioned operations (default HYC00). */
  virtual int abortSetPosNative();
  virtual int deleteRowNative(SQLSETPOSIROW row);
  virtual int endAddRowNative();
  virtual int beginUpdateRowNative(SQLSETPOSIROW row);
  virtual int beginAddRowNative();
  virtual int finishPendingRowAction();
  virtual int putRowColumnNative(SQLUSMALLINT column, const void* value, SQLLEN length);
  virtual int endUpdateRowNative();
  /* Called once after construction, under the connection's API bracket.  The product's override
  ** calls this one first.  0, or 1 after posting (the caller then deletes the statement). */
  virtual int init();
  /* 0 row by row, 1 or 3 every row then one execution, 2 the driver takes the whole array. */
  virtual int canBatchParamArray();
  virtual int onEnterApiInTransaction();
  virtual int onLeaveApiInTransaction();
  virtual int onEnterApi();
  virtual int onLeaveApi();
  /* Long data of a column into a sink; *isNull cleared first.  Default HYC00. */
  virtual int getLongDataIntoSink(SQLUSMALLINT column, SQLSMALLINT cType, RtDataSink* sink, int* isNull,
                                  void* scratch, BaseDescRecord* irdRecord, RtDataTransfer** transfer);
  /* Starts or continues the execution engine (parameter arrays, data-at-execution, executeSql,
  ** result description); *moreData := 1 when another data-at-execution value is needed (the
  ** number is then in dataAtExecNumber, state 2).  Statement layer. */
  virtual int executeCore(SQLUSMALLINT dataAtExecNumber, SQLUSMALLINT* moreData, int reserved);

  /* ==== statement-layer operations other layers call ==== */
  /* Frees the put-data buffers and closes the cursor of a prepared statement or resets it; 0
  ** when the sequence was cancelled. */
  virtual int cancelDataAtExecution();
  /* Concurrency to read-only with 01S02 when no IRD column is updatable. */
  virtual void downgradeConcurrency();
  /* Continues the SQLSetPos/SQLBulkOperations emulation; *moreData: another value is needed. */
  virtual int emulateSetPos(SQLUSMALLINT current, SQLUSMALLINT* moreData);
  /* Runs finishPendingRowAction on the last positioned row; that row becomes SQL_ROW_ERROR
  ** when it fails.  0 or 1. */
  virtual int applyPendingRowAction();
  /* Appends message 6073 (" Error in parameter %d1.") to every record from index first on that
  ** does not carry it yet; the index after the last record. */
  int32_t addParameterNumberToDiagnostics(int32_t first, BaseErrorList* list, SQLUSMALLINT number);

  /* ==== the connection layer's view ==== */
  /* Closes the cursor; the statement stays prepared.  0 or 1 (closeCursorInternal). */
  virtual int closeCursor();
  /* Marks the statement for a new prepare before its next execute and puts it back into the
  ** prepared state (commit behaviour SQL_CB_DELETE with the workaround that keeps statements). */
  virtual void markForReprepare();
  /* Describes the result columns into the IRD unless that was done already (describeResultSet),
  ** then brings them to the type rules (fixupResultDescription); 0, or 1 after posting.  The
  ** descriptor functions rely on complete IRD records when it returns 0.  A describe left
  ** pending (OpResume) returns 0 at once: the caller checks the flag. */
  virtual int countResultColumns();
  /* The same, then the number of visible result columns (IRD records less the bookmark and the
  ** hidden columns). */
  int countResultColumns(SQLSMALLINT* count);

  /* ==== the API bracket ==== */
  /* 0, or 1 after recording an error (the function then returns leaveApi(SQL_ERROR) at once). */
  int enterApi(uint16_t apiId);
  SQLRETURN leaveApi(SQLRETURN rc);
  /* SQLCancel's side of the flag: any thread, no lock. */
  void requestCancel() { cancelRequested.store(1, std::memory_order_release); }

  /* ==== close and reset ==== */
  int resetStatement(int dropFlag, int paramFlag);
  int closeCursorInternal();
  int discardResult();
  /* IRD back to record 0 only, result column count 0, state flags bit 1 cleared. */
  void clearResultColumns();
  /* Makes records up to number exist in the IRD (mask RecIrd), the ARD (RecArd), the APD and
  ** the IPD (RecParams); 1 when they cannot be made.  0 does nothing. */
  int ensureDescRecords(int32_t number, uint32_t mask);
  /* The cached result row count, or findRowCount (then cached). */
  int getResultRowCount(SQLLEN* count);
  /* Keeps a private copy of the text (units; SQL_NTS measured and stored back).  HY090 for 0 or
  ** a negative length other than SQL_NTS. */
  int saveStatementText(const SQLWCHAR* text, SQLINTEGER* length);
  int pushResumeState(uint32_t value);
  /* The application code page for SQL_C_CHAR, the connection's UTF-16 code page for
  ** SQL_C_WCHAR, else 0. */
  int32_t codePageOfCType(SQLSMALLINT cType);
  /* The converter cache conversions use: own under THREADSAFE, else the connection's. */
  IcuConverterCache* getConverterCache() { return activeConverterCache(); }
  /* Stores a row status into the internal array (operation flags 0x800) or the IRD's. */
  void setRowStatus(SQLULEN row, SQLUSMALLINT status);

  /* ==== data objects (stmtdata.cpp) ==== */
  /* The newest idle object of the kind from the pool in use, or a new one; null after posting. */
  RtDataSink* getDataSink(uint32_t kind);
  RtDataSource* getDataSource(uint32_t kind);
  void releaseDataSink(RtDataSink* sink);
  /* Gives a sink that cached a column's long data back to the pool this statement's transfers
  ** use (its own under THREADSAFE, else the connection's). */
  void releaseDataSinkOfKind(RtDataSink* sink, uint32_t kind);
  void releaseDataSource(RtDataSource* source);
  /* Gives the data transfer in use back to its pool and forgets it. */
  virtual void releaseDataTransfer();
  void returnDataTransfer(RtDataTransfer* transfer, uint32_t kind);
  /* Whether this statement's objects go to its own pool (THREADSAFE) or the connection's. */
  bool usesOwnPool() const;

  /* ==== text of values (stmttext.cpp) ==== */
  /* The cache conversions of this statement use: its own under THREADSAFE, else the
  ** connection's; either with the connection's unmappable-character mode. */
  IcuConverterCache* activeConverterCache();
  /* Bytes of one code unit of a text buffer of the C type: the application code page's for
  ** SQL_C_CHAR, the wide code page's for SQL_C_WCHAR; 0 for other types. */
  int32_t charUnitSize(SQLSMALLINT cType);
  /* Terminator bytes: 1 for SQL_C_CHAR; for SQL_C_WCHAR 2 when the wide code page is UTF-16LE,
  ** else 1; 0 otherwise. */
  int32_t terminatorBytes(SQLSMALLINT cType);
  /* Bytes of the largest character of a code page. */
  int32_t maxCharBytes(int32_t iana);
  /* convertCodePage and convertTextBounded through activeConverterCache. */
  int convertText(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                  void* target, uint32_t targetSize, uint32_t* length, int* truncated);
  int convertTextBounded(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                         void* target, uint32_t targetSize, int wantFullLength, uint32_t* fullLength, int* truncated,
                         uint32_t* written = nullptr);
  /* Characters (code points) of length bytes in the code page. */
  int countCharacters(const void* data, uint32_t length, int32_t iana, uint32_t* count);

  /* ==== fields ==== */
  DataObjectPool pool;
  // Used instead of the connection's when the connection is THREADSAFE.
  IcuConverterCache converterCache;
  void* scratchPointer = nullptr;  // owned (ramAlloc), freed by the destructor
  StatementOptions options;
  BaseConnection* connection;
  BaseErrorList diagnostics;
  uint16_t apiInProgress = 0;
  uint16_t apiId = 0;
  RtStringW cursorName;
  uint32_t resultOrigin = OriginNone;
  uint32_t state = StateAllocated;
  BaseSqlW* parsedStatement = nullptr;
  RtStringW scratchString;
  RtObject* resultObject = nullptr;
  uint32_t unicodeMode = 0;
  uint32_t unicodeModeAttr = 1;
  uint16_t resultColumnCount = 0;
  // The parameter-array state: the row being worked on and the statement layer's word beside it.
  SQLLEN paramArrayRow = 0;
  SQLLEN paramArrayState = -1;
  uint32_t pendingRowAction = 0;
  SQLULEN pendingRowNumber = 0;  // the row applyPendingRowAction finishes (from 0)
  SQLLEN resultRowCount = -1;
  uint32_t statementKind = 0;
  uint32_t objectKind = 0;
  uint32_t nextClassification = 0;
  uint32_t procedureCallForm = 0;  // 3: a call with a return value
  RtObject* localResultSets[2] = {};
  uint32_t stateFlags = StConstructed;
  std::atomic<uint16_t> currentApiId{kNoApi};
  CharConverter* characterConverter = nullptr;  // the connection's under THREADPERCONNECTION
  BaseDescriptor* cofcDescriptor = nullptr;
  BaseDescriptor* cofcKeyDescriptor = nullptr;  // kept beside it; deleted on its own
  RtDataTransfer* dataTransfer = nullptr;
  uint32_t dataTransferKind = 0;
  uint32_t operationFlags = 0;
  BaseStatement* auxiliaryStatement = nullptr;
  RtValueArray resumeStack;
  // Locking is off unless the connection has APPLICATIONUSINGTHREADS.
  RtCritSec statementLock;
  RtCritSec cancelLock;
  std::atomic<uint32_t> cancelRequested{0};
  SQLUSMALLINT* internalRowStatus = nullptr;
  uint16_t dataAtExecNumber = 0;
  uint16_t paramMarkerCount = 0;
  uint16_t extraParamCount = 0;
  SQLLEN diagnosticRowCount = 0;
  BaseDescriptor* alternateParamDescriptor = nullptr;
  SQLWCHAR* statementText = nullptr;  // owned
  SQLINTEGER statementTextLength = 0;
  uint16_t hiddenColumnCount = 0;
  // A freed explicit descriptor sets these back to the implicit ones under the connection lock,
  // so whoever changes them holds that lock too (a statement is on its connection's list from
  // the base constructor on).
  BaseDescriptor* currentApd = nullptr;
  BaseDescriptor* currentArd = nullptr;
  BaseDescriptor* ipd = nullptr;
  BaseDescriptor* ird = nullptr;
  BaseDescriptor* implicitApd = nullptr;
  BaseDescriptor* implicitArd = nullptr;
  BaseDescriptor* describedParamIpd = nullptr;
  // Set when the current ARD changed (a freed explicit ARD): bindings are checked again.
  uint32_t bindingsChanged = 0;
  uint32_t needsReprepare = 0;
  RtTmpFile staticCaches[StaticCacheCount] = {{StaticCacheSize, 1}, {StaticCacheSize, 1}, {StaticCacheSize, 1},
                                              {StaticCacheSize, 1}, {StaticCacheSize, 1}};
  /* ---- the row cache (stmtrowcache.cpp) ---- */
  // The five caches by what each cell keeps there.
  enum : uint32_t { CacheLengths = 0, CacheOffsets = 1, CacheData = 2, CacheKinds = 3, CacheTruncated = 4 };
  // Rows the row cache holds and the columns of each row (set by fillStaticCache).
  uint64_t cachedRowCount = 0;
  uint32_t cachedColumnCount = 0;
  // The most value bytes the cache keeps: a cell addresses its value by a 32-bit offset.
  uint64_t rowCacheDataLimit = UINT32_MAX;
  /* The cache position of a cell's 4-byte fields (row and column from 1); false when it would
  ** not fit 64 bits. */
  static bool rowCacheCellOffset(uint64_t row, uint32_t column, uint32_t columns, uint64_t* cellIndex);
  /* ---- end of the row cache ---- */
  uint32_t xmlFormat = 1;
  void* xmlTarget = nullptr;
  SQLWCHAR* savedText = nullptr;  // owned
  SQLINTEGER savedTextLength = 0;
  // The concurrency downgradeConcurrency replaced, given back by resetStatement.
  SQLULEN savedConcurrency = 0;
  uint32_t hasSavedConcurrency = 0;

  /* ---- column values (basecolval.cpp) ---- */
  /* One server value (data, length in bytes, value kind, code page) into an application buffer
  ** as the C type asks: length or indicator, terminator, 01004/01S07 warnings and the errors of
  ** the conversion.  columnSize is the record's length for character and binary SQL types, its
  ** precision otherwise; appRecord (may be null) gives the precision and scale an application set
  ** for SQL_C_NUMERIC.  Text, hexadecimal text and SQL_C_BINARY copies start at columnReadOffset;
  ** text in another code page is converted once per value into the column-text buffer.  0, or 1
  ** after posting. */
  int convertSqlToC(SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT scale, int isUnsigned, SQLSMALLINT cType,
                    BaseOutputBuffer& out, const void* data, SQLLEN length, int32_t kind, int32_t codePage,
                    const AppDescRecord* appRecord);
  /* A value of result column `column` (from 1): SQL type, size, scale, signedness and code page
  ** from the column's IRD record, the precision and scale for SQL_C_NUMERIC from the ARD record
  ** when the column is within the ARD's count; " Error in column n." is appended to every record
  ** the conversion added, warnings too.  0, or 1 after posting. */
  int convertColumnToC(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer& out, const void* data,
                       SQLLEN length, int32_t kind);
  /* An output parameter's value (length -1: NULL) into the application's buffer of the APD
  ** record, moved by the bind offset and the current parameter set (the record itself is not
  ** changed); nothing when the record has no data pointer.  " Error in parameter n." goes on
  ** every record the conversion added.  0, or 1 after posting. */
  int returnOutputParam(SQLUSMALLINT parameter, const void* data, SQLLEN length, int32_t kind);
  /* The code page character data of a column or parameter arrives in: the connection's client
  ** encoding unless the product's statement knows better. */
  virtual int32_t valueCodePage(const BaseDescRecord* implementationRecord);
  /* Forgets the converted value: the next conversion starts a new column or row at offset 0. */
  void resetColumnValue();
  /* Time text's largest second and negative years: the same settings as parameter values
  ** (largestSecond, negativeYearsAllowed below). */

  // Text of the current column converted once for piecewise reads.
  ColumnTextBuffer columnText;
  // Bytes of the current value already handed to the application (set by the fetch code).
  SQLLEN columnReadOffset = 0;
  // Cleared after each character transfer.
  uint32_t columnCharTransfer = 0;
  // After each conversion: the bytes of the value this call handed out, and the bytes of the
  // whole value as handed out (text after conversion, hexadecimal text, bytes); for a value that
  // is returned whole, both are its full length.  The fetch code advances the offset by the first
  // and answers SQL_NO_DATA once the offset reaches the second.
  SQLLEN columnHandedOut = 0;
  SQLLEN columnValueBytes = 0;
  /* ---- end of column values ---- */

  /* ---- parameter values (baseparmval.cpp) ---- */
  /* One application value (C type, data, octet length with SQL_NTS, SQL_NULL_DATA and
  ** data-at-execution already resolved) as the value the server receives: read and checked in
  ** its own kind, taken through the SQL type's kind so that the type's range applies, then
  ** written in the transfer kind and code page into out, never past capacity.  columnSize is the
  ** record's length for character and binary SQL types and its precision otherwise.  outLength
  ** (may be null) receives the value's length in bytes; without it a character value is
  ** terminated, which needs room.  paramNumber, when nonzero, makes SQL_C_NUMERIC take its scale
  ** from the application record of that number.  0 (warnings may be recorded), or 1 after
  ** posting on the current list. */
  int convertCToSql(SQLSMALLINT cType, SQLULEN columnSize, SQLSMALLINT scale, int isUnsigned, const void* data,
                    SQLLEN dataLength, SQLSMALLINT sqlType, ValueKind transferKind, int32_t transferCodePage,
                    void* out, uint32_t* outLength, uint32_t capacity, uint32_t paramNumber);
  /* The value of parameter number (as the application numbers it, getParamRecord) from data and
  ** its resolved length: the parameter's C type, SQL type, size, scale and unsigned flag, the
  ** transfer code page of its SQL type.  No such parameter: 07009. */
  int convertParamToSql(uint16_t number, const void* data, SQLLEN length, ValueKind transferKind, void* out,
                        uint32_t* outLength, uint32_t capacity);
  /* A value for result column columnNumber (the positioned-update and bulk emulations): the
  ** column's SQL type gives the transfer kind (reported through outKind, which may be null) and,
  ** with its size, scale and unsigned flag, the conversion; the column's code page is the
  ** transfer code page.  No such IRD record: 07009. */
  int convertToColumnType(uint32_t columnNumber, SQLSMALLINT cType, const void* data, SQLLEN length,
                          ValueKind* outKind, void* out, uint32_t* outLength, uint32_t capacity);
  /* The code page a value of the SQL type travels in to the server: UTF-16LE for the wide
  ** types, UTF-8 otherwise.  Drivers whose server speaks other pages override it. */
  virtual int32_t transferCodePageOf(SQLSMALLINT sqlType);
  /* The largest second a time value may carry (61 with leap seconds); 59 here. */
  virtual uint16_t largestSecond();
  /* Whether dates before the year 1 are accepted; not here. */
  virtual int negativeYearsAllowed();
  /* ---- end of parameter values ---- */

  /* ---- parameters (basepara.cpp) ---- */
  /* Precision and scale of the connection's timestamp type (WORKAROUNDS2 0x4); 1 when the
  ** driver has no such type, which means 19 and 0.  The driver's. */
  virtual int findTimestampTypeInfo(SQLSMALLINT* precision, SQLSMALLINT* scale);
  /* The check before a parameter's value is used (C type resolved, sizes of the SQL type);
  ** 0, or 1 after posting.  arrayFlag: the APD's pointers are at the current row of an array. */
  int checkParamBinding(uint16_t number, AppDescRecord* apd, BaseIPDRecord* ipdRecord, int arrayFlag);
  /* The IPD (or current-of-cursor key) record of application parameter number; null when none. */
  BaseIPDRecord* getParamRecord(uint16_t number);
  /* IPD record number up to the marker count, else key record number - 1 - marker count. */
  BaseIPDRecord* getParamRecordDirect(uint16_t number);
  /* The marker count plus the keys of the current-of-cursor descriptor. */
  uint32_t getTotalParamCount();
  /* The current APD and ARD, read under the connection lock (a freed explicit descriptor puts
  ** the implicit one back under it). */
  BaseDescriptor* applicationParamDescriptor();
  BaseDescriptor* applicationRowDescriptor();
  // The parameter-array row the diagnostics of SQLParamData and SQLPutData carry.
  uint32_t putDataRow = 0;

 private:
  /* Where SQLPutData puts and SQLParamData sends the current value. */
  struct PutTarget {
    BaseStatement* owner = nullptr;    // this statement, or its auxiliary one
    BaseImplRecord* record = nullptr;  // IPD record, or IRD record of a SQLSetPos column
    BaseIPDRecord* ipdRecord = nullptr;
    SQLPOINTER token = nullptr;
    uint16_t number = 0;      // IPD record or IRD column number
    uint16_t sendNumber = 0;  // the number the driver counts
    SQLSMALLINT sqlType = 0;
    SQLSMALLINT cType = 0;  // SQL_C_DEFAULT resolved
    bool setPosColumn = false;
  };
  int bindParameterBody(SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                        SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength,
                        SQLLEN* strLenOrInd);
  void fillIpdRecord(BaseIPDRecord* record, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                     SQLULEN columnSize, SQLSMALLINT digits, uint8_t takenAsInput, SQLSMALLINT tsPrecision,
                     SQLSMALLINT tsScale);
  void setFixedParam(BaseIPDRecord* record, int16_t precision, SQLULEN length);
  int checkTimestampParam(uint16_t number, BaseIPDRecord* record);
  int findPutTarget(PutTarget* target);
  /* The bytes a collected value may have; -1 after posting. */
  SQLLEN putDataLimit(const PutTarget& target);
  int appendPutData(BaseImplRecord* record, const void* data, SQLLEN n, SQLLEN limit);
  int putSetPosColumn(const PutTarget& target);
  int popResumeState(uint32_t* value);
  void pointDiagnosticsAtRow();
  SQLRETURN putDataBody(SQLPOINTER data, SQLLEN length);
  SQLRETURN paramDataBody(SQLPOINTER* token);

 public:
  /* ---- end of parameters ---- */

  /* ---- the statement layer: what its parts share (each part's own members follow in a
  ** block of its own) ---- */
  /* Prepare core: keeps, quotes, classifies and counts the text, adds or removes FOR UPDATE,
  ** resolves WHERE CURRENT OF and calls the driver's prepare.  0, or 1 after posting (the
  ** statement is then reset). */
  virtual int doPrepare(BaseSqlW* parsed);
  /* The driver's prepare of the parsed text (prepareSqlW here). */
  virtual int prepareSqlText(BaseSqlW* parsed);
  /* Finds the statement a WHERE CURRENT OF names and passes the text to the source with that
  ** cursor's real name.  0, or 1 after posting. */
  virtual int resolveCurrentOfCursor(BaseSqlW* parsed);
  /* The state after an execution or a further result: cursor state 5 or 6, rowset cleared. */
  void afterExecute();
  /* Normalises precision and scale of the described columns. */
  virtual int fixupResultDescription();
  /* "SQL_CUR" and eight hexadecimal digits; 0, or 1 when memory runs out. */
  virtual int generateDefaultCursorName();
  /* Every ARD record loses its data pointer; highest bound column 0.  0 or 1. */
  int unbindAllColumns();
  /* Absolute number of the current row when the statement is positioned on one, else 0. */
  SQLULEN getRowNumber();
  /* False when the current row is deleted, absent or in error. */
  bool isCurrentRowValid();

  // Absolute number (from 1) of the first row of the current rowset: 0 before the first
  // rowset, all ones after the last.
  SQLULEN rowsetStart = 0;
  // Index of the current row within the rowset (from 0).
  SQLULEN rowIndex = 0;
  // The statement is positioned on a row of the current rowset.
  bool positionedOnRow = false;
  // The statement-owned row statuses of the current rowset (held by the IRD), its capacity.
  SQLUSMALLINT* fetchRowStatus = nullptr;
  SQLULEN fetchRowStatusCapacity = 0;
  // Highest column number with a bound data pointer.
  uint16_t highestBoundColumn = 0;
  // Bound columns go through copyColumnToBuffer, column by column (set by afterExecute).
  uint32_t perColumnTransfer = 0;
  // Rows the executed rows touched, summed; -1 unknown.
  SQLLEN affectedRowCount = -1;
  // The escape processor found a procedure call.
  uint32_t isProcedureCall = 0;
  // The statement has a cursor name (its own or the default one).
  bool hasCursorName = false;
  // For an emulated positioned statement, the statement whose cursor it names.
  BaseStatement* cursorStatement = nullptr;
  /* ---- end of the statement layer's shared members ---- */

  /* ---- fetch, bound columns and GetData (stmtfetch.cpp, stmtbindcol.cpp, stmtgetdata.cpp) ---- */
  /* The fetch core: the orientation and offset give the new rowset start, each row of the rowset
  ** is fetched through the driver's forward or absolute hook, bound columns are moved, the row
  ** statuses kept.  mode 1 SQLFetch, 2 SQLFetchScroll, 3 SQLExtendedFetch.  *noData := 1 when
  ** no row was fetched.  0, or 1 after posting (every row failed, or the call itself). */
  int fetchRowset(SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowCount, int mode, SQLULEN* rowsFetched,
                  int* noData);
  /* Before every rowset: result columns exist, changed bindings are checked, the GetData state
  ** is reset.  0, or 1 after posting. */
  int prepareFetch();
  /* The next row of a forward-only result with MAX_ROWS and the end of the result kept. */
  int fetchNextRowChecked(int* atEnd);
  /* Row `row` (from 1) of a scrollable result; status 3 past the end or above MAX_ROWS. */
  int fetchAbsoluteRowChecked(SQLLEN row, SQLUSMALLINT* status, int forUpdate);
  /* The bound columns of the current row into row `row` of the application's arrays. */
  int transferBoundColumns(SQLULEN row);
  /* One column value into buffer with the connection-selected fix-ups (MAX_LENGTH, long columns
  ** not fetched, empty values); getDataFlag 1 for SQLGetData, 0 for a bound column. */
  int copyColumnToBuffer(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer, int continuing,
                         int getDataFlag);
  /* One column value into buffer through the driver's column hook. */
  int transferColumnValue(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer, int continuing,
                          int getDataFlag);
  /* Stores a status into the statement's own row-status array of the current rowset. */
  void setRowStatusAt(SQLULEN index, SQLUSMALLINT status);

  // Rows the last fetch asked for (the step of the next SQL_FETCH_NEXT), and the rows the
  // current rowset has.
  SQLULEN previousRowsetSize = 0;
  SQLULEN rowsetRowCount = 0;
  // The GetData state: the column last read (0 none), the C type of its last piece, whether a
  // piece of it was handed out, and the piece length the driver reported (0 when not set).
  SQLUSMALLINT getDataColumn = 0;
  SQLSMALLINT getDataCType = 0;
  bool getDataStarted = false;
  SQLLEN driverPieceLength = 0;
  // Where new diagnostics of the row loop and the column transfer point (row from 0).
  uint32_t fetchDiagRow = 0;
  int16_t fetchDiagColumn = 0;

 private:
  /* The rowset start the orientation gives; *noData when it leaves the result. */
  int computeRowsetStart(SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowCount, int mode, SQLULEN* start,
                         int* noData);
  /* The column binding of one ARD record moved to row `row` of the application's arrays (the
  ** record itself is never changed: an explicit ARD may serve statements on other threads). */
  struct BoundColumn {
    SQLPOINTER data = nullptr;
    SQLLEN capacity = 0;
    SQLLEN* octetLengthPtr = nullptr;
    SQLLEN* indicatorPtr = nullptr;
    SQLSMALLINT cType = SQL_C_DEFAULT;
    bool addressable = false;  // false: the row's element lies outside the address range
  };
  bool boundColumnAt(SQLUSMALLINT column, SQLULEN row, BoundColumn* out);
  /* 0 when every bound column's element of the rowset's last row can be addressed; else HY090. */
  int checkBoundExtents(SQLULEN rows);
  SQLRETURN bindColBody(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                        SQLLEN* strLenOrInd);
  SQLRETURN getDataBody(SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value, SQLLEN bufferLength,
                        SQLLEN* strLenOrInd);
  SQLRETURN fetchApi(uint16_t apiId, SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowCount, int mode,
                     SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus);
  /* The SQL type of IRD record `column`; 0 when there is none. */
  SQLSMALLINT columnSqlType(SQLUSMALLINT column);
  /* The highest ARD record with a data pointer. */
  uint16_t recomputeHighestBound();

 public:
  /* ---- end of fetch, bound columns and GetData ---- */
  /* ---- statement options and attributes (stmtattr.cpp) ---- */
  /* Saves the current result as XML into the file the application named (SQL_ATTR_PERSIST_XML;
  ** length in bytes, or SQL_NTS), in the statement's XML format.  Called after the checks (static cursor,
  ** open result).  0, or 1 after posting. */
  virtual int saveResultSetAsXml(const SQLWCHAR* fileName, SQLINTEGER length);

 private:
  /* SQLSetStmtAttr's and SQLGetStmtAttr's work inside the API bracket; 0, or 1 after posting. */
  int setStmtAttrBody(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  int getStmtAttrBody(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength);
  /* Puts an application descriptor in place of the current ARD (row) or APD; null gives the
  ** implicit one back.  0, or 1 after HY017/HY024. */
  int setApplicationDescriptor(bool row, SQLPOINTER handle);

 public:
  /* ---- end of statement options and attributes ---- */
  /* ---- execution (stmtexec.cpp, stmtexeccore.cpp) ---- */
  /* The pieces of a parameter value as one row of the application's binding gives them. */
  struct ParamRowValue {
    SQLSMALLINT cType = SQL_C_DEFAULT;  // SQL_C_DEFAULT resolved
    SQLPOINTER data = nullptr;
    SQLLEN bufferLength = 0;
    SQLLEN* indicator = nullptr;
    SQLLEN* octetLength = nullptr;
    SQLLEN length = SQL_NTS;  // SQL_NULL_DATA, the octet length, or SQL_NTS without one
  };
  /* The parameter array as the APD and IPD headers give it, read once per execution. */
  struct ParamArrayShape {
    SQLULEN size = 1;
    SQLLEN bindOffset = 0;
    bool hasBindOffset = false;
    SQLINTEGER bindType = SQL_BIND_BY_COLUMN;
    SQLUSMALLINT* statuses = nullptr;
    SQLULEN* rowsProcessed = nullptr;
  };
  /* Reads parameter number's binding at row `row` (bind offset applied as asked) and, with
  ** withLength, the length the row's indicator and octet length give; false when the APD has no
  ** such record.  The record itself is never changed. */
  bool readParamRow(uint16_t number, SQLULEN row, bool applyOffsets, const ParamArrayShape& shape,
                    ParamRowValue* out, bool withLength = true);
  /* Marks this statement for a new prepare before its next SQLExecute; any thread. */
  void markPreparedStatementLost() { preparedStatementLost.store(1, std::memory_order_release); }

  // Set (under the connection lock, by any statement of the connection) when an autocommit
  // commit dropped the server's prepared statements; consumed by the next SQLExecute.
  std::atomic<uint32_t> preparedStatementLost{0};
  // The execution found rows it touched.
  uint32_t rowsWereAffected = 0;

 private:
  SQLRETURN executeBody();
  SQLRETURN execDirectBody(SQLWCHAR* text, SQLINTEGER length);
  /* Steps shared by SQLExecute and SQLExecDirect from the parameter checks on. */
  SQLRETURN runExecution(SQLWCHAR* text, SQLINTEGER length, bool direct, bool resumeAtChecks);
  int prepareText(const SQLWCHAR* text, SQLINTEGER length);
  SQLRETURN moreResultsBody();
  bool resultHasColumns();
  int readParamArrayShape(ParamArrayShape* shape);
  int checkParamBindings();
  int executeRows(SQLUSMALLINT first, SQLUSMALLINT* needData, const ParamArrayShape& shape, int resumePoint);
  /* 0 done, 1 failed, 2 a data-at-execution value: continue row by row. */
  int executeWholeArray(SQLUSMALLINT* needData, const ParamArrayShape& shape, int resumePoint);
  /* One parameter of one row: checks, value length, send, type check.  0 sent, 1 failed,
  ** 2 a data-at-execution value (number recorded, state 2). */
  int passParam(uint16_t number, const ParamArrayShape& shape, bool applyOffsets);
  int checkParamType(uint16_t number, BaseIPDRecord* record);
  int addAffectedRows();
  /* Frees what SQLPutData collected in the records of descriptor (null: nothing). */
  static void freePutDataBuffers(BaseDescriptor* descriptor);
  int wrapAutocommit();
  int unwrapAutocommit();
  void markPreparedStatementsLost();
  // The autocommit wrap of a parameter array: 1 while autocommit is switched off for it, and
  // whether the end of the array commits.
  uint32_t autocommitWrapped_ = 0;
  uint32_t wrapCommits_ = 0;
  // Re-prepares the driver asked for in a row, bounded.
  uint32_t driverReprepares_ = 0;

 public:
  /* ---- end of execution ---- */
  /* ---- prepare and positioned statements (stmtprep.cpp, stmtcurof.cpp) ---- */
  /* The narrow road of prepareSqlText: the text in the connection's code page goes to
  ** prepareSql, and what was prepared comes back into parsed, positions and all.  0, or 1
  ** after posting. */
  int prepareNarrow(BaseSqlW* parsed);
  /* IRD record 0 described as the bookmark column, by the rule of column 0 (coltyperules.h). */
  void prepareBookmarkRecord();
  /* Clause marks of the prepared text (the downgrade of concurrency reads them). */
  enum : uint32_t {
    ClauseCurrentOf = 0x1,
    ClauseGroupBy = 0x2,
    ClauseUnion = 0x4,
    ClauseIntersect = 0x8,
    ClauseHaving = 0x10,
    ClauseSeveralTables = 0x20,
  };
  uint32_t clauseFlags = 0;
  /* What a positioned statement of another statement asks of this one as its cursor: set by a
  ** successful prepare, cleared when a prepare starts and by a reset, read by the other
  ** statement's thread under the connection lock (the list it is found on). */
  enum : uint32_t { CursorForUpdate = 0x1, CursorInRowCache = 0x2 };
  std::atomic<uint32_t> cursorTraits{0};

 private:
  SQLRETURN prepareBody(SQLWCHAR* text, SQLINTEGER length);
  int prepareSteps(BaseSqlW* parsed);
  int prepareAtSource(BaseSqlW* parsed);
  int keepStatementCopy(const BaseSqlW& parsed);
  // The parsed text of a prepare that went asynchronous, kept for its resumption.
  std::unique_ptr<BaseSqlW> pendingPrepareText;
  // This prepare appended " FOR UPDATE" itself (it is taken out again if the source refuses).
  uint32_t prepareAddedForUpdate = 0;

 public:
  /* ---- end of prepare and positioned statements ---- */
  /* ---- positioned-statement emulation and SetPos (stmtposcond.cpp, stmtsetpos.cpp) ---- */
  /* The named cursor is open and on a valid row: 24000 with 6038, HY109.  0 or 1. */
  int checkCurrentOfPosition();
  /* The current row's key values read, the slots set to the row's nulls, the copy prepared
  ** again when they changed (or on the first execution).  0, or 1 after posting. */
  int rewriteCurrentOfForRow();
  /* The key values after the application's parameters.  0 or 1. */
  int sendCofCKeyValues();
  /* The rows the search condition selects with the current keys, counted on an internal
  ** statement; checkCurrentOfMatches fails (HY000) unless that is exactly one. */
  int countCurrentOfMatches(SQLLEN* matches);
  int checkCurrentOfMatches();
  /* 01001 (01S03/01S04 for ODBC 2) with 6052 or 6034 unless exactly one row was affected. */
  void warnCurrentOfRowCount(SQLLEN affected);
  /* Message 6081 appended to the first record of a failed emulated execution. */
  void noteCurrentOfFailure();
  /* One row of SQL_ADD, or of SQL_UPDATE / SQL_DELETE, through an internal statement. */
  int emulateAdd(SQLULEN row, SQLUSMALLINT* needData);
  int emulateUpdateDelete(SQLULEN row, SQLUSMALLINT* needData, int* affected);

  // Where the emulated condition lies in the statement copy (units).
  uint32_t cofcConditionOffset = 0;
  uint32_t cofcConditionLength = 0;
  // The pending row operation of SQLSetPos / SQLBulkOperations: row (0 every row), operation,
  // lock, and the row index the operation works on (a data-at-execution value resumes there).
  SQLULEN setPosRow = 0;
  SQLUSMALLINT setPosOperation = 0;
  SQLUSMALLINT setPosLock = 0;
  SQLULEN setPosIndex = 0;
  SQLULEN setPosFailedRows = 0;
  SQLULEN setPosRowCount = 0;

 private:
  int readCurrentOfKeys(bool* nullsChanged, bool* anyNull);
  SQLRETURN setPosBody(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType);
  SQLRETURN bulkOperationsBody(SQLUSMALLINT operation);
  SQLRETURN runSetPosEmulation();
  /* The row array size of SQLSetPos: SQL_ROWSET_SIZE in SQLExtendedFetch mode, else the ARD's. */
  SQLULEN setPosArraySize();
  /* The internal statement of one row: made, its parameters the bound columns of row `row`
  ** (column list into names), the text prepared and executed.  0 done, 1 failed. */
  int runRowStatement(SQLULEN row, bool add, SQLUSMALLINT* needData, SQLLEN* affected);

 public:
  /* ---- end of positioned-statement emulation and SetPos ---- */

 protected:
  /* The API bracket around an IM001 answer: the statement functions not built yet. */
  SQLRETURN notBuiltApi(uint16_t apiId);

 private:
  /* The API lock of the thread model. */
  void lockApi();
  void unlockApi();
  /* Leaves the checked-statement lists of the connection's explicit descriptors. */
  void leaveCheckedLists();

  // What lockApi took, for unlockApi: the per-driver lock (or null) and whether the statement or
  // the connection lock was entered.
  static constexpr uint32_t kMaxApiDepth = 16;
  RtCritSec* heldLocks_[kMaxApiDepth][2] = {};
  uint32_t apiDepth_ = 0;
  // Whether the entry at this depth made the diagnostic list current (leaveApi undoes only that).
  bool listEntered_[kMaxApiDepth] = {};
  // The current API id of the call an entry nested into.
  uint16_t savedApiIds_[kMaxApiDepth] = {};
  bool ownsCharacterConverter_ = false;
  // Set by init: the destructor deletes the implicit and implementation descriptors it made.
  bool ownsDescriptors_ = false;

  /* ---- result description (stmtdescribe.cpp) ---- */
 private:
  /* The arguments of a describe call that returned SQL_STILL_EXECUTING: its resumption writes
  ** into them. */
  struct DescribeResume {
    uint16_t apiId = 0;  // 0: none saved
    SQLUSMALLINT column = 0;
    SQLUSMALLINT field = 0;
    void* text = nullptr;
    SQLSMALLINT bufferLength = 0;
    SQLSMALLINT* textLength = nullptr;
    SQLSMALLINT* count = nullptr;
    SQLSMALLINT* dataType = nullptr;
    SQLULEN* columnSize = nullptr;
    SQLSMALLINT* decimalDigits = nullptr;
    SQLSMALLINT* nullable = nullptr;
    SQLLEN* numericValue = nullptr;
  };
  /* The saved arguments when this call resumes one of apiId, else null. */
  const DescribeResume* resumedDescribe(uint16_t apiId) const;
  /* Describes on demand and finds the visible count; *pending when the describe is left
  ** pending (the arguments are then saved).  0, or 1 after posting. */
  int describeForCall(SQLSMALLINT* visible, bool* pending, const DescribeResume& arguments);
  /* 07009 unless column names a visible column, or the bookmark column while bookmarks are
  ** on; 0 when it does. */
  int checkDescribedColumn(SQLUSMALLINT column, SQLSMALLINT visible);
  SQLRETURN numResultColsBody(SQLSMALLINT* count);
  SQLRETURN describeColBody(SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength,
                            SQLSMALLINT* dataType, SQLULEN* columnSize, SQLSMALLINT* decimalDigits,
                            SQLSMALLINT* nullable);
  SQLRETURN colAttributeBody(SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER charValue, SQLSMALLINT bufferLength,
                             SQLSMALLINT* stringLength, SQLLEN* numericValue);
  /* A positioned UPDATE or DELETE (WHERE CURRENT OF): a statement without result columns. */
  bool isPositionedStatement() const;

  DescribeResume describeResume_;
  /* ---- end of result description ---- */
};

#endif
