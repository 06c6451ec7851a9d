/*
** drvstmt: CorvantisStatement, the driver's statement handle object: the framework's
** BaseStatement with the hooks that need the server overridden.  It owns one server cursor of
** the client core, defines result columns and parameters to it, executes, fetches, and pushes a
** few statement attributes to the server.
**
** What lives where:
**   drvstmt*.cpp      construction, init, attributes, close and free, batching, cancel;
**   drvstmtdesc.cpp   the three implementation descriptors and their records;
**   drvtmpfile.cpp    the scratch file of the row and long-data caches;
**   drvdescribe*.cpp  the result-set description and the row image;
**   drvparam*.cpp     prepare, parameter values, parameter description, output parameters;
**   drvexec*.cpp      definitions, execute, more results; drvfetch*.cpp fetch and column values.
** Server requests are made under the connection's lock (ConnectionLockGuard) unless its locking
** is switched off; a failed request posts the handle's server diagnostics (drvdiag.h), and a
** hook fails (returns 1) only when they hold an error.
*/
#ifndef DRIVER_DRVSTMT_H
#define DRIVER_DRVSTMT_H

#include <cstdint>

#include "driver/drvstmtdesc.h"
#include "driver/drvtmpfile.h"
#include "framework/basestmt.h"
#include "voccore/cccntxt.h"

class CorvantisConnection;
struct TRANSLIT_Handle;

class CorvantisStatement : public BaseStatement {
 public:
  explicit CorvantisStatement(CorvantisConnection* owner);
  ~CorvantisStatement() override;

  CorvantisConnection* driverConnection() const;

  /* ---- the statement object (drvstmt*.cpp, drvstmtdesc.cpp) ---- */
  int init() override;
  int createIrdDescriptor(BaseDescriptor** out) override;
  int createIpdDescriptor(BaseDescriptor** out) override;
  int createCofCDescriptor(BaseDescriptor** out) override;
  int closeCursorCore() override;
  int closeStatement(int dropServerStatement) override;
  void cancelRunningFunction() override;
  int getStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                      SQLINTEGER* stringLength) override;
  int setStmtAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) override;
  int setScrollOptionsCore(SQLUSMALLINT concurrency, SQLLEN keysetSize, SQLUSMALLINT rowsetSize) override;
  int canBatchParamArray() override;
  /* One statement property to the server on the cursor (KTProvide, set); defer 1 lets it ride
  ** ahead of the next request.  0, or 1 after posting. */
  int setServerStmtAttr(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length, uint8_t defer);
  /* After a client-core call on this statement's cursor (level 3) or the connection's logon
  ** (level 2) that returned rc: 0 when rc is 0; otherwise the handle's diagnostics are posted
  ** and the answer is 1 exactly when they hold an error (rc 1 = warnings only continues). */
  int checkServerResult(int32_t rc, uint16_t handle, uint16_t level);
  /* One integer property to the server cursor (KTProvide, set, under the connection lock); 0, or
  ** 1 after posting. */
  int sendStatementProperty(uint32_t id, int32_t value, uint8_t defer);
  /* Whether the server honours a query timeout (server information item 11026). */
  bool serverSupportsQueryTimeout();
  /* Frees the row image, transfer buffer, long-data converter, catalog arguments and saved
  ** text. */
  void releaseWorkBuffers();
  /* Deletes both cache files and forgets what they held. */
  void discardCaches();
  /* Frees every parameter's server buffer arrays and clears its defined, data-at-execution and
  ** reserved words. */
  void releaseParamServerBuffers();
  /* The APD's array size (1 without an application descriptor). */
  SQLULEN paramArraySize();
  /* Posts the cursor's diagnostics of a refused request; 1. */
  int failedRequest(int32_t rc);
  /* ---- end of the statement object ---- */

  /* ---- result-set description (drvdescribe*.cpp) ---- */
  int describeResultSet() override;
  /* Computes the row image size, allocates the image and sets every column's slots; 0, or 1
  ** when out of memory (HY001 posted).  Also the catalog requests' layout. */
  int layoutRowImage();
  /* The IRD record of result column n (from 1), null when there is none. */
  CorvantisIRDRecord* resultColumn(uint16_t n);
  /* ---- end of result-set description ---- */

  /* ---- parameters and prepare (drvparam*.cpp) ---- */
  int prepareSqlW(const SQLWCHAR* text, SQLINTEGER length) override;
  int sendParamValue(SQLUSMALLINT number, const void* data, SQLLEN lengthOrIndicator, int piece) override;
  int resetParams(int flag) override;
  int describeParamCore(SQLUSMALLINT number, SQLSMALLINT* sqlType, SQLULEN* size, SQLSMALLINT* decimalDigits,
                        SQLSMALLINT* nullable) override;
  /* Copies the OUTPUT and INPUT_OUTPUT values of the last execution into the application's
  ** buffers (once per execution); 0, or 1 after posting. */
  int returnOutputParams();
  /* The server character set of parameter number (never null: the connection's default when
  ** nothing better is known); 0. */
  int getParamCodePage(SQLUSMALLINT number, const char** name);
  /* Clears what an earlier prepare armed (keyset emulation, describable, direct); 1. */
  int prepareOutOfMemory();
  /* The steps of sendParamValue: a whole value converted into row r of the parameter's arrays,
  ** and a value or chunk handed to KTPartialBind.  0, or 1 after posting. */
  int placeParamValue(SQLUSMALLINT number, BaseIPDRecord* record, ParamServerBuffer* buffer, SQLSMALLINT cType,
                      const void* data, SQLLEN length);
  int sendParamChunk(SQLUSMALLINT number, BaseIPDRecord* record, ParamServerBuffer* buffer, SQLSMALLINT cType,
                     const void* data, SQLLEN length, int piece);
  // The server's parameter definitions go, the driver's arrays stay: every parameter is defined
  // anew at the next execution, with the sizes its binding has then.
  int dropParamDefinitions();
  /* Whether the whole value of parameter number goes to the server piecewise (KTPartialBind)
  ** rather than inside the execution request: every long input value does, and so does a
  ** character or binary input value for which, with the parameters before it that the request
  ** carries, one message may have no room (the sizes as the IPD declares them). */
  bool paramTravelsInPieces(SQLUSMALLINT number);
  /* What clearParamServerBuffers clears in the server buffer of every parameter. */
  enum : unsigned {
    ClearDefinedMark = 1u,      // defined
    ClearArrays = 2u,           // the arrays and code page (releaseArrays) and the reserved word
    ClearAtExecutionMark = 4u,  // dataAtExecution
  };
  /* The one walk over the parameters' server buffers (IPD records 1 .. the total parameter
  ** count that have one). */
  void clearParamServerBuffers(unsigned what);
  /* The arrays of a parameter hold rows rows (allocated, or grown and re-pointed at the client
  ** core); nothing changes when that fails.  0, or 1 after posting. */
  int ensureParamRows(SQLUSMALLINT number, BaseIPDRecord* record, ParamServerBuffer* buffer, uint64_t rows);
  /* The server's description of parameter number (KTGetDescribe); codePage (may be null)
  ** receives a new copy of its code-page name (ramFree).  0, or 1 after posting. */
  int describeParamOnServer(SQLUSMALLINT number, SQLSMALLINT* sqlType, SQLULEN* size, SQLSMALLINT* decimalDigits,
                            SQLSMALLINT* nullable, char** codePage);
  /* ---- end of parameters and prepare ---- */

  /* ---- execute, fetch and long data (drvexec*.cpp, drvfetch*.cpp) ---- */
  int executeSql() override;
  int moreResultsCore(int* noMore) override;
  int fetchNextRow(int* atEnd) override;
  int fetchAbsoluteRow(SQLLEN row, SQLUSMALLINT* rowStatus, int forUpdate) override;
  int readColumnValue(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override;
  int getAffectedRowCount(SQLLEN* count) override;
  /* Defines to the client core what is not defined yet: mode 0 columns, 1 parameters, 2 both. */
  enum : int { DefineColumns = 0, DefineParams = 1, DefineBoth = 2 };
  int defineVariables(int mode);
  /* The concurrency check after every execution (downgrade to READ_ONLY with 01S02). */
  void checkConcurrency();
  /* Takes up the result an execution or KTNextResult reported (kind CL_RESULT_*): a result set
  ** is described (unless it is) and its columns defined; any other has no columns.  0 or 1. */
  int takeResult(int16_t kind);
  /* The output parameters when the connection's GetOutputParams has bit (1 execute, 2 end of
  ** the rows, 4 no further result) and the statement has some.  0 or 1. */
  int returnOutputsAt(uint32_t bit);
  /* The parameter array in one KTExecArray: row count and SQL_DESC_ROWS_PROCESSED_PTR.  0/1. */
  int executeArray();
  /* From the server's per-set counts: processed sets (counted, or -2 = ran with no count) and
  ** the row count (the sum of the counts when the call succeeded and its own count is -2). */
  static void summariseArrayCounts(const int32_t* counts, int32_t entries, int32_t serverRowCount, int succeeded,
                                   SQLULEN* processed, SQLLEN* rows);
  /* A long column piecewise into the application's buffer (drvlongread.cpp).  0 or 1. */
  int readLongColumn(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer);
  /* ---- end of execute, fetch and long data ---- */

  /* ---- scrolling cursors (drvkeyset.cpp, drvstaticcursor.cpp, drvscroll.cpp) ---- */
  /* The keyset of a keyset-driven SELECT: the row ids of its rows in the row cache.  Falls back
  ** to a static cursor (01S02) when the text cannot be re-selected by row id.  0 or 1. */
  int fillKeyset();
  /* Leaves keyset emulation for a static cursor over the saved text.  0 or 1. */
  int fallBackToStatic();
  /* The text that reads one row by its row id, associated with its one parameter.  0 or 1. */
  int prepareRowIdReselect();
  /* Every row of the result into the row cache (and long values into the long-data cache);
  ** the row count becomes the number of rows.  0 or 1. */
  int fillStaticRowCache();
  /* The current row image (and long values, read from the server) stored as cached row index
  ** of a static cursor, or as row index of the current rowset of a keyset cursor.  0 or 1. */
  int storeCachedRow(uint64_t index);
  /* Bytes of one cached row of a static cursor: the row image, then one 64-bit long-data offset
  ** per long column (the image's own slot is 32 bits wide). */
  uint64_t staticRecordSize();
  /* Bytes of one keyset record: the length word and the row id. */
  uint64_t keysetRecordSize() const { return static_cast<uint64_t>(rowIdSize) + 4; }
  /* Where row image index of the current rowset of a keyset cursor lies in the row cache. */
  uint64_t keysetImageOffset(uint64_t index) const {
    return keysetRecordSize() * cachedRows + index * rowImageSize;
  }
  /* The number of long columns before column (from 1). */
  uint32_t longColumnIndex(SQLUSMALLINT column);
  /* The whole cached value of long column of the current static row (null, or a new buffer,
  ** ramFree); length -1 for NULL.  0 or 1. */
  int readCachedLongValue(SQLUSMALLINT column, uint8_t** value, int32_t* length);
  /* ---- end of scrolling cursors ---- */

  /* ---- catalog requests (drvcatalog.cpp) ---- */
  /* One server catalog request per family, with the framework's normalised arguments (null =
  ** NULL, "" = a zero-length value).  0, or 1 after posting. */
  int queryColumnPrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                            SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* column,
                            SQLSMALLINT columnLength) override;
  int queryColumns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                   SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* column, SQLSMALLINT columnLength) override;
  int queryForeignKeys(SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLWCHAR* pkSchema, SQLSMALLINT pkSchemaLength,
                       SQLWCHAR* pkTable, SQLSMALLINT pkTableLength, SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength,
                       SQLWCHAR* fkSchema, SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable,
                       SQLSMALLINT fkTableLength) override;
  int queryPrimaryKeys(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                       SQLWCHAR* table, SQLSMALLINT tableLength) override;
  int queryProcedureColumns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                            SQLWCHAR* procedure, SQLSMALLINT procedureLength, SQLWCHAR* column,
                            SQLSMALLINT columnLength) override;
  int queryProcedures(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                      SQLWCHAR* procedure, SQLSMALLINT procedureLength) override;
  int querySpecialColumns(SQLUSMALLINT identifierType, SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                          SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT scope,
                          SQLUSMALLINT nullable, int* computeLocally) override;
  int queryStatistics(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                      SQLWCHAR* table, SQLSMALLINT tableLength, SQLUSMALLINT unique, SQLUSMALLINT reserved,
                      int forSpecialColumns) override;
  int queryTablePrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                           SQLWCHAR* table, SQLSMALLINT tableLength) override;
  int queryTablesW(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema, SQLSMALLINT schemaLength,
                   SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* tableType,
                   SQLSMALLINT tableTypeLength) override;
  /* The connection's type table, loaded on this statement's cursor the first time.  0 or 1. */
  int loadTypeInfo() override;
  /* HYC00 when the server has no catalogs and a (non-empty) catalog name is given.  0 or 1. */
  int checkCatalogSupport(const SQLWCHAR* catalog, SQLSMALLINT catalogLength, const SQLWCHAR* otherCatalog = nullptr,
                          SQLSMALLINT otherCatalogLength = 0);
  /* Builds the arguments (the file's own argument list, count of them) and runs
  ** executeServerCatalog.  0, or 1 after posting. */
  int sendCatalogRequest(uint16_t catalogId, const void* sources, uint32_t count);
  int fillCatalogArg(CorvantisConnection* c, const void* source, uint16_t number, CL_VarDef* out);
  /* The common tail: the arguments (taken over, also on failure) defined in place of the old
  ** ones, the result columns of the IRD defined over a new row image, the request deferred to
  ** the first fetch.  0, or 1 after posting. */
  int executeServerCatalog(uint16_t catalogId, CL_VarDef* args, uint32_t count);
  /* Frees the catalog arguments (the client core must no longer read them). */
  void releaseCatalogArgs();
  /* ---- end of catalog requests ---- */

  /* ---- fields ---- */
  uint16_t serverCursor = 0;        // KTOpen's cursor handle on the connection's logon
  uint32_t cursorOpen = 0;          // the server cursor exists
  uint32_t executeDirectly = 0;     // prepare deferred the text to KTExecDirect
  char16_t* savedText = nullptr;    // statement text kept for direct execution (ramAlloc, terminated)
  uint32_t moreResultsOpen = 0;     // moreResultsCore moved to a further result
  enum : uint32_t { FetchNone = 0, FetchBlock = 2, FetchSingle = 3 };
  uint32_t fetchMode = FetchNone;   // KTFetch kind
  uint32_t hasLongColumns = 0;      // a result column is fetched piecewise
  SQLLEN rowCount = 0;              // affected rows, or rows of the result; -1 unknown
  uint32_t hasOutputParams = 0;     // a bound parameter is OUTPUT or INPUT_OUTPUT
  uint32_t columnsDefined = 0;
  uint32_t paramsDefined = 0;
  uint32_t outputsReturned = 0;
  uint32_t batchParams = 0;         // the parameter array goes in one KTExecArray
  uint32_t statementKind = 0;       // BaseSqlW::classify; SELECT = 8
  CL_VarDef* catalogArgs = nullptr; // catalog request arguments (ramAlloc), each with owned buffers
  uint32_t catalogArgCount = 0;
  uint32_t rowImageSize = 0;
  uint8_t* rowImage = nullptr;      // the current row as the client core fills it (ramAlloc)
  uint32_t cachedRows = 0;          // rows in the row cache, or keyset records
  CrvTmpFile rowCache;
  uint32_t keysetEmulation = 0;
  uint8_t* rowIdValue = nullptr;    // re-select parameter (server's row-id size)
  int32_t rowIdLength = 0;
  uint32_t savedCursorType = 0;     // cursor type to restore at close; 0 = nothing saved
  CrvTmpFile longDataCache;
  uint64_t longDataSize = 0;        // bytes in the long-data cache (next append offset)
  uint8_t* transferBuffer = nullptr;  // piecewise long data (ramAlloc)
  uint32_t transferBufferSize = 0;
  uint32_t longDataTruncated = 0;
  TRANSLIT_Handle* longDataConverter = nullptr;
  uint32_t converterPosition = 0;
  uint32_t paramsDescribable = 0;   // the server can describe this statement's parameters
  /* ---- end of fields ---- */
  /* ---- scrolling cursor fields ---- */
  uint32_t rowIdSize = 0;           // bytes of one row id (server information 11028), checked
  uint32_t rowIdParamDefined = 0;
  int32_t rowIdIndicator = 0;       // indicator word of the keyset fill's row-id column   // the re-select's row-id parameter is defined on the cursor
  uint64_t currentCachedRow = 0;    // static cursor: the cached row in the row image (from 1), 0 none
  /* ---- end of scrolling cursor fields ---- */
};

/* ---- catalog requests ---- */
/* Frees an argument array with every argument's buffers (null is nothing). */
void drvFreeCatalogArgs(CL_VarDef* args, uint32_t count);
/* ---- end of catalog requests ---- */

#endif
