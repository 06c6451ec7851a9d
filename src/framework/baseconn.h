/*
** baseconn: the ODBC connection handle.  The handle the application holds is the object's
** address; each connection function of the ODBC API is one virtual operation here (the outer
** operations: checks, state, diagnostics), and the product's connection class overrides the
** inner hooks that do the server work.  BaseConnection gives every hook the driver leaves alone
** its default.
**
** Every connection function runs between enterApi and leaveApi.  Entry serialises the calls on
** this connection in every thread model (THREADSAFE included): it clears the connection's one
** diagnostic list and makes it current on the calling thread, so two threads inside one
** connection at once would corrupt it.  THREADPERDRIVER also takes the per-driver lock of the
** environment's driver id, before the connection's own; THREADPERCONNECTION makes the
** connection's statements take the connection lock too (statement layer).  No exception leaves
** an ODBC call: bodies run under fwGuarded.
*/
#ifndef FRAMEWORK_BASECONN_H
#define FRAMEWORK_BASECONN_H

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>

#include "framework/baseinfo.h"
#include "framework/dataobjpool.h"
#include "hxutilw/basediag.h"
#include "hxutilw/rtarray.h"
#include "hxutilw/rtcritsec.h"
#include "hxutilw/rtlist.h"
#include "hxutilw/rtstrw.h"
#include "hxutilw/ucnvconv.h"

class BaseConnection;
class BaseEnv;
class BaseStatement;
class RtValuePairs;
class RtValuePairsW;
class RtString;
// ---- escape clauses and browse connect ----
struct EscapeClauseW;
struct EscapeClauseA;
struct BrowseKeyword;
// ---- end of escape clauses and browse connect ----

/* The statement options: the ODBC statement attributes that are not descriptor fields.  One
** block per statement and one per connection, whose block holds the defaults SQLSetConnectAttr
** gives for statement attributes (a new statement copies it, then clears savedConcurrency; the
** connection puts it back to these defaults at disconnect).  Every word is pointer-sized, as the
** ODBC attribute values are.  Attributes that are descriptor fields live in the statement's four
** current descriptors: getOption/setOption reach them when given the statement, and answer 0 /
** refuse them without one.  Neither checks a value: the callers negotiate first (stmtattr.cpp). */
struct StatementOptions {
  /* Bits of flags. */
  enum : SQLULEN {
    FlagAsyncEnable = 0x1,   // SQL_ATTR_ASYNC_ENABLE on
    FlagNoScan = 0x2,        // SQL_ATTR_NOSCAN on
    FlagRetrieveData = 0x4,  // SQL_ATTR_RETRIEVE_DATA on
    FlagMetadataId = 0x10,   // SQL_ATTR_METADATA_ID on
  };
  SQLULEN maxLength = 0;     // SQL_ATTR_MAX_LENGTH (bytes; 0 no limit)
  SQLULEN queryTimeout = 0;  // SQL_ATTR_QUERY_TIMEOUT (seconds; 0 none)
  SQLULEN maxRows = 0;       // SQL_ATTR_MAX_ROWS (0 all)
  SQLULEN cursorType = SQL_CURSOR_FORWARD_ONLY;
  SQLULEN concurrency = SQL_CONCUR_READ_ONLY;  // the connection sets its default at connect
  // The concurrency before an execution lowered it to read-only; 0 otherwise.  (The statement
  // core keeps its own pair, BaseStatement::savedConcurrency/hasSavedConcurrency, for that.)
  SQLULEN savedConcurrency = 0;
  SQLULEN rowsetSize = 1;  // SQL_ROWSET_SIZE (rows of a SQLExtendedFetch rowset)
  SQLULEN keysetSize = 0;  // SQL_ATTR_KEYSET_SIZE
  SQLULEN useBookmarks = SQL_UB_OFF;
  SQLULEN fetchBookmarkPtr = 0;  // SQL_ATTR_FETCH_BOOKMARK_PTR (the application's pointer)
  SQLULEN flags = FlagRetrieveData;

  /* The value of a statement attribute as SQLGetStmtAttr answers it: the block's own words,
  ** SQL_ATTR_CURSOR_SCROLLABLE from the cursor type, the descriptor fields through the
  ** statement's current descriptors when statement is given; 0 for anything else. */
  SQLULEN getOption(SQLINTEGER attribute, BaseStatement* statement = nullptr) const;
  /* Stores a statement attribute (length: SQLSetStmtAttr's string length, unused by the block's
  ** words).  0; 1 for an attribute that is not stored (descriptor fields without a statement,
  ** SQL_ATTR_CURSOR_SCROLLABLE, SQL_ATTR_KEYSET_SIZE, SQL_ATTR_SIMULATE_CURSOR, unknown ones). */
  int setOption(SQLINTEGER attribute, SQLULEN value, SQLINTEGER length = 0, BaseStatement* statement = nullptr);
  /* Whether the attribute is one of the block's own words (not a descriptor field). */
  static bool holds(SQLINTEGER attribute);
  /* Whether the attribute is a field of one of the statement's descriptors (the bind types,
  ** pointers and array sizes, and the four descriptor handles). */
  static bool isDescriptorField(SQLINTEGER attribute);

  /* The value a statement attribute may take on this connection (stmtnegot.cpp), for the
  ** connection's defaults and a statement's own block alike: the connection's limit, then the
  ** concurrency, cursor type and bookmark rules and the keyset-size and simulate-cursor
  ** refusals.  *value is replaced by what may be stored; every substitution posts 01S02 on the
  ** current list.  0; 1 after HYC00 for an attribute the connection does not support, or after a
  ** failing SQLGetInfo.  current is the block the value goes into (its cursor type and bookmark
  ** setting take part). */
  static int negotiate(BaseConnection& connection, const StatementOptions& current, SQLINTEGER attribute,
                       SQLULEN* value);
  /* The cursor type SQL_ATTR_CURSOR_SCROLLABLE on asks for: dynamic, keyset-driven or static,
  ** the first the connection offers; forward-only with 01S02 when it offers none.  0, or 1 after
  ** a failing SQLGetInfo. */
  static int scrollableCursorType(BaseConnection& connection, SQLULEN* cursorType);
};

/* One connection attribute the application set, applied again at each connect.  String values
** are owned UTF-16 copies; any other value is kept as the pointer-sized value it came as. */
class DeferredConnectAttr : public RtObject {
 public:
  DeferredConnectAttr() = default;
  ~DeferredConnectAttr() override;
  DeferredConnectAttr(const DeferredConnectAttr&) = delete;
  DeferredConnectAttr& operator=(const DeferredConnectAttr&) = delete;

  SQLINTEGER attribute = 0;
  SQLPOINTER value = nullptr;
  SQLINTEGER length = 0;
  int ownsValue = 0;
};

/* One server of a connect with failover: its keyword=value items, each keyword the long one. */
struct FailoverItem {
  const char16_t* keyword;
  uint32_t keywordLength;
  const char16_t* value;
  uint32_t valueLength;
};
struct FailoverServer {
  FailoverItem* items;
  uint32_t count;
};

/* The translation library's two entry points (the ODBC translation interface). */
/* The ODBC translation interface (BOOL, UDWORD, SWORD, PTR, SDWORD ... on 64-bit Linux). */
typedef int (*FwTranslateFn)(uint32_t option, int16_t sqlType, void* valueIn, int32_t valueInLength, void* valueOut,
                             int32_t valueOutMax, int32_t* valueOutLength, unsigned char* message, int16_t messageMax,
                             int16_t* messageLength);

struct TypeRecord;

class BaseConnection : public RtListNode, public RtDiagOwner, public DataObjectFactory {
 public:
  enum : uint32_t {
    // flags A
    Connected = 0x1,
    AnsiApplication = 0x2,
    LocalTransactionOpen = 0x4,
    ModifySql = 0x8,
    UserFromDsn = 0x10,
    PasswordFromDsn = 0x20,
    NoQuietWindow = 0x40,
    NoBrowseInProgress = 0x80,
    UseLongQualifiers = 0x100,
    ApplicationUsingThreads = 0x200,
    SetUnicodeWorkarounds = 0x800,
    GetDataActualLength = 0x1000,
    LockConcurrency1 = 0x40000,
    LockConcurrency2 = 0x80000,
    DriverAnswersAllInfo = 0x2000000,
    DriverEnlistsInDtc = 0x20000000,
    EnlistsThroughXa = 0x40000000,
    TransactionLockWhileEnlisted = 0x80000000,
  };
  enum : uint32_t {
    // flags B
    SupportsLoginTimeout = 0x20,
    SupportsConnectionTimeout = 0x40,
    UnicodeAttributes = 0x80,
    SupportsAsync = 0x100,
    AsyncEnableUnsupported = 0x200,
    SupportsQueryTimeout = 0x400,
    StaticToKeyset = 0x2000,
    EmulatedStaticCursors = 0x8000,
    NeedLongDataLength = 0x20000,
    FallbackMapping = 0x40000,
    WideHooks = 0x80000,
  };
  enum : uint32_t { ThreadSafe = 0, ThreadPerConnection = 1, ThreadPerDriver = 2 };
  enum : uint32_t { MaskStatic = 0, MaskDynamic = 1, MaskKeyset = 2, MaskForwardOnly = 3 };
  // WORKAROUNDS bits 12-15 once counted the connection's extra holders; that count is a field of
  // its own now and these bits carry no meaning.
  static constexpr uint32_t kShareBits = 0xF000;

  explicit BaseConnection(BaseEnv* env);
  ~BaseConnection() override;
  BaseConnection(const BaseConnection&) = delete;
  BaseConnection& operator=(const BaseConnection&) = delete;

  /* SQLFreeHandle of a connection: unlinks it from its environment first (so that no
  ** environment-wide SQLEndTran reaches a connection being destroyed), then deletes it. */
  static void freeHandle(BaseConnection* connection);

  /* Connections are made zero-filled. */
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* block) noexcept;

  /* ---- the outer operations: ODBC connection functions ---- */
  virtual SQLRETURN disconnect();
  virtual SQLRETURN getFunctions(SQLUSMALLINT functionId, SQLUSMALLINT* supported);
  virtual SQLRETURN getInfo(SQLUSMALLINT infoType, SQLPOINTER value, SQLSMALLINT bufferLength, SQLSMALLINT* stringLength);
  virtual SQLRETURN nativeSql(SQLWCHAR* inText, SQLINTEGER inLength, SQLWCHAR* outText, SQLINTEGER bufferLength,
                              SQLINTEGER* outLength);
  virtual SQLRETURN endTran(SQLSMALLINT completionType);
  /* SQLConnect (lengths SQL_NTS or counted) and SQLDriverConnect (output length in characters). */
  virtual SQLRETURN connect(SQLWCHAR* serverName, SQLSMALLINT serverLength, SQLWCHAR* userName, SQLSMALLINT userLength,
                            SQLWCHAR* authentication, SQLSMALLINT authenticationLength);
  virtual SQLRETURN driverConnect(void* window, SQLWCHAR* inText, SQLSMALLINT inLength, SQLWCHAR* outText,
                                  SQLSMALLINT bufferLength, SQLSMALLINT* outLength, SQLUSMALLINT completion);
  /* ---- browse connect (browse.cpp) ---- */
  /* SQLBrowseConnect (output length in characters): SQL_NEED_DATA with the keywords the next
  ** step asks for, SQL_SUCCESS with the connection made, SQL_ERROR. */
  virtual SQLRETURN browseConnect(SQLWCHAR* inText, SQLSMALLINT inLength, SQLWCHAR* outText, SQLSMALLINT bufferLength,
                                  SQLSMALLINT* outLength);
  /* ---- end of browse connect ---- */
  /* SQLSetConnectAttr and SQLGetConnectAttr (lengths in bytes). */
  virtual SQLRETURN setConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  virtual SQLRETURN getConnectAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                                   SQLINTEGER* stringLength);

  /* ---- hooks: the product's connection class overrides these ---- */
  virtual BaseStatement* createStatement() = 0;
  /* The driver library's file name without its directory, terminated, into units units. */
  virtual int getDriverFileName(char16_t* buffer, uint32_t units) = 0;
  virtual int readDriverOptions(RtValuePairs* list);
  virtual int readDriverOptionsW(RtValuePairsW* list);
  virtual int openConnection() = 0;
  virtual int closeConnection() = 0;
  virtual int openConnectionWithOutput(void* window, uint16_t completion, RtValuePairs* list);
  virtual int openConnectionWithOutputW(void* window, uint16_t completion, RtValuePairsW* list);
  /* The driver's text of a message id into size bytes (narrow) or units units (UTF-16). */
  virtual int getDriverResourceStr(uint16_t id, char* buffer, uint32_t size);
  virtual int getDriverResourceStrW(uint16_t id, char16_t* buffer, uint32_t units);
  /* Translates the escape clauses of text.  *unchanged set: the text stands as it is; else
  ** *result holds the new text (owned by the caller).  mode 1: SQLNativeSql. */
  virtual int processEscapes(const char16_t* text, uint32_t length, int mode, int* unchanged, RtStringW** result);
  /* ---- escape clauses (escape.cpp) ---- */
  /* The default processEscapes hands every clause to one of these (the wide one when flags B has
  ** WideHooks), which appends the text that replaces the clause to output.  The framework's
  ** bodies post HY000 and fail: a connection class that keeps the default processor translates
  ** here.  0, or 1 after a posted error. */
  virtual int translateEscapeW(const EscapeClauseW& clause, RtStringW& output);
  virtual int translateEscape(const EscapeClauseA& clause, RtString& output);
  /* ---- end of escape clauses ---- */
  virtual int beginTransaction();
  /* Commits (0) or rolls back (1) the server transaction. */
  virtual int commitOrRollback(int completion);
  /* Answers an info type marked for the driver: value and kind (a string of kind 3 is the
  ** caller's, freed with ramFree). */
  virtual int getDriverInfo(uint16_t infoType, uintptr_t* value, uint32_t* kind);
  virtual int getConnectAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength);
  virtual int setConnectAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  /* Whether a recorded attribute may be applied now: login time-out and packet size only
  ** before the open, the Unicode attributes 1061 and 1062 always, every other one only once
  ** connected. */
  virtual bool canApplyConnectAttr(bool connected, SQLINTEGER attribute);
  virtual int isRawBinaryType(SQLSMALLINT sqlType);
  virtual int isFunctionSupported(uint16_t functionId, SQLUSMALLINT* answer);
  virtual int init();
  /* The choices text the browse connect shows for a keyword (its kept keyword: the short one
  ** when it has one), written as it stands after "=" ("{a,b}"); empty for none.  0 or 1. */
  virtual int getBrowseChoices(const char16_t* keyword, RtStringW& choices);
  virtual int promptForConnectInfoW(void* window, uint16_t completion, int* cancelled, RtValuePairsW* list);
  virtual int promptForConnectInfo(void* window, uint16_t completion, int* cancelled, RtValuePairs* list);
  /* The driver's own option list, or null: an RtValuePairsW from the wide member, an RtValuePairs
  ** (its keywords and values in the list's kind) from the narrow one.  The driver keeps it. */
  virtual int getDriverAttributesW(void** list);
  virtual int getDriverAttributes(void** list);
  virtual int getXaOpenInfo(char** openString, char** libraryPath);
  virtual int driverEnlistInDtc(void* transaction);
  virtual int beforeXaOpen();
  virtual int onDtcTransactionEnd();
  virtual int afterXaOpen();
  virtual int afterDtcEnlist();
  virtual int onDtcUnenlist();
  virtual int onEnterApi();
  virtual int onLeaveApi();
  virtual int enterTransactionLock();
  virtual int leaveTransactionLock();
  virtual int beforeDtcWorkerStart();
  virtual int afterDtcWorkerEnlist();
  virtual int onDtcAbort();
  virtual void* getDtcWorkerThread();
  virtual int beginXaTransaction();
  virtual int endXaTransaction();
  /* Keyword lists ended by an empty string. */
  virtual const char16_t* const* getFailoverKeywords();
  virtual const char16_t* const* getFailoverShortKeywords();
  virtual const char16_t* const* getFailoverDefaults();
  RtDataSink* createDataSink(uint32_t kind) override;
  RtDataSource* createDataSource(uint32_t kind) override;

  /* ---- connection options (basecopt) ---- */
  /* Where a looked-up option came from. */
  enum : uint16_t {
    FromConnectionString = 0,
    FromDataSource = 1,
    FromDefault = 2,
    FromNowhere = 3,
    FromDriverList = 4,
  };
  /* One option: the connection string (by long keyword, or by it or its short alias; both given
  ** is 2707), then, unless the string names a DRIVER, the data source's section of odbc.ini
  ** under the long keyword, then the driver's own list (getDriverAttributesW when flags B has
  ** WideHooks, else getDriverAttributes), then defaultText.  A braced value loses its braces;
  ** quotes inside stay as written.  With unscramble, a stored value in the obfuscated
  ** form comes back plain; any other stored value as it is.  *value: a new terminated
  ** allocation (ramFree), or null when nothing was found and there is no default.  0, or 1 after
  ** a posted error. */
  int getConnectOption(RtValuePairsW* list, const char16_t* shortKeyword, const char16_t* longKeyword,
                       const char16_t* defaultText, char16_t** value, uint16_t* source, int unscramble);
  /* Sets the connection from the framework's own options, in their fixed order.  0, or 1 after
  ** a posted error; options read before the failure keep their new values. */
  int loadConnectOptions(const char16_t* text, int32_t length, RtValuePairsW* list, int readUser);
  /* readDriverOptionsW then openConnection; 1 only when reading the options failed (a failed
  ** open is learnt from the diagnostics it recorded).  The narrow member reads through
  ** readDriverOptions. */
  int readOptionsAndOpenW(RtValuePairsW* list);
  int readOptionsAndOpen(RtValuePairs* list);
  /* The code page's largest and smallest character in bytes, through the converter cache. */
  int32_t getCharMaxBytes(int32_t iana);
  int32_t getCharMinBytes(int32_t iana);
  /* The keyword list as text in the client encoding, parsed as a narrow list (";" separated,
  ** quoting off, "_.()" keyword characters); *narrowText holds the text the list views (the
  ** caller frees both).  Null after a posted error. */
  RtValuePairs* toNarrowPairs(RtValuePairsW* list, char** narrowText);
  /* Every narrow pair back into the keyword list as UTF-16, with the used marks; 0 or 1. */
  int copyNarrowPairsBack(RtValuePairs* narrow, RtValuePairsW* list);

  /* ---- connection attributes (connattr) ---- */
  /* The checks of a set on a connected connection (auto-commit switching, isolation), then
  ** setConnectAttrCore; 0, or 1 after a posted error. */
  int setConnectAttrChecked(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  /* Applies the recorded attributes that canApplyConnectAttr admits now.  Each posts IM006 first;
  ** a failing one has its errors turned into warnings and is forgotten; one that succeeds stays
  ** recorded and takes its IM006 back when it posted nothing else.  0, or 1 when memory ran out
  ** (a connect cannot report success with HY001 first). */
  int applyDeferredConnectAttrs();
  /* Whether the statement attribute is supported at connection level, and its maximum (0 none). */
  bool getStatementAttrLimit(SQLINTEGER attribute, SQLULEN* maximum);
  /* The capability mask of a cursor type (SQL_CURSOR_FORWARD_ONLY ... SQL_CURSOR_STATIC); 0 for
  ** other types. */
  uint32_t getCursorAttributes(SQLULEN cursorType) const;
  /* The recorded attribute of that id, or null. */
  DeferredConnectAttr* findDeferredAttr(SQLINTEGER attribute) const;

  /* ---- distributed transactions (dtcenl) ---- */
  /* Enlists in the transaction, or with null ends the enlistment.  Un-enlisting a connection
  ** that is not enlisted does nothing; enlisting through XA posts HYC00 until the XA switch
  ** exists.  0, or 1 after a posted error. */
  int enlistInDtc(void* transaction);

  /* ---- connect (connect, altsrv) ---- */
  /* The four failover options: the alternate servers' text (null when none; the caller frees
  ** it), the retry count, the retry delay in seconds, load balancing.  0 or 1. */
  int readFailoverOptions(char16_t** alternateServers, uint32_t* retryCount, uint32_t* retryDelay, int* loadBalancing,
                          RtValuePairsW* list);
  /* Tries the primary server and the alternate servers for retryCount + 1 rounds; with a
  ** caller's list (SQLDriverConnect) the opens go through openConnectionWithOutputW.  0 when a
  ** server took the connection, 1 with the last attempt's diagnostics. */
  int connectWithFailover(const char16_t* alternateServers, uint32_t retryCount, uint32_t retryDelay, int loadBalancing,
                          const char16_t* text, uint32_t textLength, void* window, uint16_t completion,
                          RtValuePairsW* callerList);
  /* The data source name for a connect: kept when odbc.ini has a section for it with a Driver
  ** key, else "Default".  0 or 1. */
  int selectDataSourceName(const char16_t* name, uint32_t length);

  /* ---- text in the client encoding (textconv) ---- */
  /* UTF-16 text (units, or SQL_NTS) in the client encoding (Unicode mode 2 UTF-16LE, 3 UTF-8,
  ** else the application code page) into a new terminated allocation (ramFree); outLength (may
  ** be null) receives its bytes.  Through the connection's converter cache.  0, or 1 after
  ** posting with *out null. */
  int fromUtf16(const char16_t* text, int32_t length, char** out, uint32_t* outLength);
  /* The reverse: text in the client encoding (bytes, or SQL_NTS) as a new terminated UTF-16
  ** allocation; outLength (may be null) receives its units. */
  int toUtf16(const char* text, int32_t length, char16_t** out, uint32_t* outLength);
  /* The client encoding's IANA number by the Unicode mode. */
  int32_t clientCodePage() const;
  /* The connection's converter cache with the connection's unmappable-character mode. */
  IcuConverterCache* connectionConverterCache();

  /* ---- the API bracket ---- */
  int enterApi(uint16_t apiId);
  SQLRETURN leaveApi(SQLRETURN rc);
  void unlockConnection();
  /* The API lock of the thread model alone, without the hooks and the diagnostic list: the
  ** descriptor functions' entry and exit. */
  void enterApiLock() { lockApi(); }
  void leaveApiLock() { unlockApi(); }

  /* ---- connection work without the bracket ---- */
  int resetConnection();
  int cacheDriverCapabilities();
  int getInfoValue(uint16_t infoType, uintptr_t* value, uint32_t* kind, int* mustFree);
  int getInfoU16(uint16_t infoType, uint16_t* out);
  int getInfoU32(uint16_t infoType, uint32_t* out);
  int ensureTransactionStarted();
  /* The first statement of the connection whose cursor name equals name ignoring case (the
  ** statement list walked under its lock; length in units or SQL_NTS); null when none.  The
  ** statement found stays alive and keeps its name only while the caller holds connectionLock
  ** (re-entrant): a caller that uses it takes the lock around the look-up and the use. */
  BaseStatement* findStatementByCursorName(const SQLWCHAR* name, SQLSMALLINT length);
  int endTransaction(SQLSMALLINT completionType);
  /* SQLEndTran of the environment: this connection's end-transaction work under its API lock,
  ** with the caller's diagnostic list left current. */
  int endTransactionFromEnvironment(SQLSMALLINT completionType);
  int loadTranslationLibrary(const char16_t* libraryPath);
  int unloadTranslationLibrary();
  int translateDataSourceToDriver(SQLSMALLINT sqlType, void* buffer, SQLINTEGER length);
  int translateDriverToDataSource(SQLSMALLINT sqlType, void* buffer, SQLINTEGER length);
  int getNoDtcTransactionFlag() const { return static_cast<int>(noDtcTransactionActive); }
  int failIfSet(uint32_t flag, uint16_t messageId);

  RtDataSink* getDataSink(uint32_t kind) { return pool.getSink(kind, this); }
  RtDataSource* getDataSource(uint32_t kind) { return pool.getSource(kind, this); }
  void returnDataTransfer(RtDataTransfer* transfer, uint32_t kind) { pool.returnDataTransfer(transfer, kind); }

  /* The driver's text for a message id, into at most 512 units (terminated); its length. */
  uint32_t loadDriverString(uint16_t id, char16_t* buffer) override;
  /* The data source's type table for SQLGetTypeInfo, after the statement's loadTypeInfo: its
  ** rows in order and *rowCount; null and 0 when the connection holds none (the default). */
  virtual const TypeRecord* catalogTypeTable(uint32_t* rowCount);
  /* The data source name in the client encoding, for diagnostics; "Default" when none. */
  const char* getDataSourceNameA();
  /* Sets the data source name (null or empty: none) and drops the cached narrow copy. */
  int setDataSourceName(const char16_t* name);

  /* WORKAROUNDS as the connection options give it; the old share bits are dropped. */
  void setWorkarounds(uint32_t value) { workarounds = value & ~kShareBits; }
  /* SQLFreeHandle: true when another holder still shares the connection (the count went down by
  ** one and the connection stays), false when it may be deleted. */
  bool releaseShare();

  /* RtDiagOwner */
  const char16_t* diagDbmsName() override { return dbmsName.text != nullptr ? dbmsName.z() : nullptr; }
  const char* diagDataSourceNameA() override { return getDataSourceNameA(); }
  int diagEventLogEnabled() override { return 0; }
  int diagOdbc2Behaviour() override;

  /* ---- fields ---- */
  DataObjectPool pool;
  void* statementScratch = nullptr;
  StatementOptions statementDefaults;
  uint16_t driverCompatibility = 0;
  uint32_t workarounds = 0;
  uint32_t workarounds2 = 0;
  uint32_t workarounds3 = 0;
  uint32_t catalogOptions = 0;
  uint32_t staticCursorLongColBuffer = 80;
  void* enlistedResource = nullptr;
  uint32_t enlistmentState = 0;
  RtCritSec transactionLock;
  uint32_t codePageErrorMode = 0;
  unsigned char dtcScratch12[12] = {};
  unsigned char dtcScratch128[128] = {};
  uint32_t noDtcTransactionActive = 1;
  uint32_t enlistRetryTimeout = 0;
  void* enlistedTransaction = nullptr;
  uint32_t columnSizeAsCharacter = 0;
  BaseEnv* environment = nullptr;
  BaseErrorList diagnostics;
  uint16_t apiId = 0;
  RtList statements;
  RtList descriptors;
  RtStringW dataSourceName;
  char* dataSourceNameA = nullptr;
  RtStringW userId;
  RtStringW password;
  RtStringW databaseName;
  const InfoTable* driverInfoTable = nullptr;
  RtStringW driverName;
  uint32_t attrLimits[4] = {};
  void* browseState = nullptr;
  /* ---- browse connect (browse.cpp) ---- */
  // The keywords the browse connect asks for, set by the product class (none: a browse connects
  // at the first call that brings no more than the data source).
  const BrowseKeyword* browseKeywords = nullptr;
  uint16_t browseKeywordCount = 0;
  // Whether the browse asks for a password, at which step, and whether it must be given.
  uint16_t browsePasswordRequested = 0;
  uint16_t browsePasswordStep = 0;
  uint16_t browsePasswordRequired = 0;
  /* The browse connect's success output: the list as text, ";DSN=" and the data source name,
  ** ";".  0 or 1. */
  int buildBrowseResult(RtStringW& output, RtValuePairsW* list);
  /* Drops a browse in progress's gathered keywords (SQLDisconnect, a failed connect). */
  void discardBrowseState();
  /* ---- end of browse connect ---- */
  SQLUINTEGER accessMode = SQL_MODE_READ_WRITE;
  SQLUINTEGER autoCommit = SQL_AUTOCOMMIT_ON;
  SQLUINTEGER loginTimeout = 15;
  SQLUINTEGER connectionTimeout = 0;
  SQLUINTEGER txnIsolation = 0;
  SQLUINTEGER packetSize = 0;
  void* quietModeWindow = nullptr;
  int32_t clientEncoding = 1014;
  int32_t maxBytesPerChar = 4;
  int32_t minBytesPerChar = 1;
  int32_t clientUnitSize = 2;
  char16_t identifierQuote[2] = {u'"', u'"'};
  uint32_t unicodeMode = 1;
  uint32_t unicodeModeAttr = 1;
  uint16_t packetLogging = 0;
  uint32_t dtcOperation = 0;
  void* dtcResource = nullptr;
  uint32_t flagsA = NoBrowseInProgress;
  uint32_t flagsB = 0;
  void* translationLibrary = nullptr;
  RtStringW translationLibraryPath;
  uint32_t translationOption = 0;
  FwTranslateFn translateToDriver = nullptr;    // SQLDataSourceToDriver
  FwTranslateFn translateToDataSource = nullptr;  // SQLDriverToDataSource
  RtStringW dbmsName;
  // Read by every entry before it holds any lock, and changed by connect: atomic.
  std::atomic<uint32_t> threadModel{ThreadSafe};
  RtCritSec connectionLock;
  uint32_t cursorMasks[4] = {};
  uint32_t defaultLongDataBuffer = 0;
  int32_t applicationCodePage = 106;
  uint16_t usePositiveScale = 0;
  uint32_t shareCount = 0;
  // The largest rowset size statements accept (MAXROWSETSIZE; 0 there means 10,000).
  uint32_t maxRowsetSize = 10000;
  // APPLICATIONUSINGTHREADS=0 under THREADPERDRIVER: this connection stops entering the shared
  // per-driver lock, which stays on for the other connections of the driver.
  std::atomic<bool> driverLockOff{false};
  // The attributes the application set (DeferredConnectAttr, in the order set, one per id).
  RtObjectArray deferredAttrs;
  // The converters of the connection (THREADPERCONNECTION and THREADPERDRIVER statements share
  // them): pooled ICU converters per code page, and the character converter made at connect.
  IcuConverterCache converterCache;
  CharConverter* characterConverter = nullptr;

  /* ---- ending statements (stmtfree.cpp) ---- */
  // SQLFreeStmt(SQL_CLOSE) unbinds the columns too.
  uint32_t unbindOnClose = 0;
  // SQLFreeStmt(SQL_RESET_PARAMS) leaves the parameters as they are.
  uint32_t keepParamsOnReset = 0;
  // SQLCancel of an ODBC 2 application takes no connection lock before the cancel lock.
  uint32_t noCancelLockForOdbc2 = 0;
  /* ---- end of ending statements ---- */

  /* ---- fetch (stmtbindcol.cpp): fix-ups of fetched values the driver selects ---- */
  enum : uint32_t {
    FetchSkipLongColumns = 0x1,  // long columns are not read: their length is longColumnLength, 01004
    FetchEmptyAsNull = 0x2,      // an empty value is returned as NULL
    FetchEmptyAsOneByte = 0x4,   // an empty value is returned as one zero byte of length 1
    FetchTypedDatesOdbc3 = 0x8,  // SQL_C_DATE/TIME/TIMESTAMP bound by ODBC 3 applications become the typed forms
  };
  uint32_t fetchFlags = 0;
  SQLLEN longColumnLength = 0;
  /* ---- end of fetch ---- */
  /* ---- statement execution (stmtexec.cpp, stmtexeccore.cpp): what the driver says of its
  ** server; all off until the driver's connection sets them ---- */
  // SQLExecute over an open cursor closes it first instead of failing with 24000.
  uint8_t executeOverOpenCursor = 0;
  // SQLExecute skips the parameter-count and output-parameter checks of its own.
  uint8_t waiveParamChecks = 0;
  // The server takes SQL_DEFAULT_PARAM.
  uint8_t supportsDefaultParams = 0;
  // SQL_LEN_DATA_AT_EXEC(n) announces n bytes; otherwise it counts as SQL_DATA_AT_EXEC.
  uint8_t acceptsDeclaredLengths = 0;
  // A parameter's type is not compared with the first execution's.
  uint8_t paramTypeCheckOff = 0;
  // SQLRowCount asks the driver for the rows of a result set.
  uint8_t reportsResultSetRowCount = 0;
  // An unknown row count (-1) is reported as 1.
  uint8_t unknownRowCountAsOne = 0;
  // A result over several tables stays updatable.
  uint8_t severalTablesUpdatable = 0;
  // Bound columns are moved by the framework column by column.
  uint8_t frameworkColumnTransfer = 0;
  // The most bytes of a long data-at-execution value announced to the driver; 0 = no limit.
  SQLLEN longParamLimit = 0;
  /* ---- end of statement execution ---- */
  /* ---- prepare and positioned statements (stmtprep.cpp, stmtcurof.cpp) ---- */
  /* How the data source takes prepared text and positioned statements; the product's
  ** connection sets them when it opens (all clear: the framework's plain behaviour). */
  enum : uint32_t {
    PrepOverOpenCursor = 0x1,             // SQLPrepare may close an open cursor first
    PrepNeverReuseText = 0x2,             // the same text is prepared again every time
    PrepDoubleQuoteToBackQuote = 0x4,     // identifiers in double quotes go out in back quotes
    PrepRemoveBackQuotes = 0x8,           // back quotes are removed before the text goes out
    PrepSelectListKeyColumns = 0x10,      // ORDER BY expressions become hidden select columns
    PrepNativeForUpdate = 0x20,           // the source takes SELECT ... FOR UPDATE
    PrepAddForUpdate = 0x40,              // a plain SELECT of an updatable cursor gets FOR UPDATE
    PrepNoForUpdateUnderAutocommit = 0x80,  // FOR UPDATE and positioned statements need a transaction
    PrepPositionedUpdate = 0x100,         // the source runs UPDATE ... WHERE CURRENT OF itself
    PrepPositionedDelete = 0x200,         // the source runs DELETE ... WHERE CURRENT OF itself
    PrepEmulationAtOnce = 0x400,          // an emulated positioned statement is prepared at once
    PrepNoStatementCopy = 0x800,          // no second copy of a statement with parameters
  };
  // Read and written under connectionLock.
  uint32_t prepareFlags = 0;
  /* ---- end of prepare and positioned statements ---- */

 protected:
  /* The wait between two rounds of connect attempts (tests replace it). */
  virtual void waitBeforeRetry(uint32_t milliseconds);

 private:
  int storeDeferredAttr(DeferredConnectAttr* record);
  int prepareFailoverAttempt(const FailoverServer& server, const char16_t* text, uint32_t textLength,
                             RtValuePairsW* callerList, RtValuePairsW** freshList, RtStringW* freshText);
  int connectBody(SQLWCHAR* serverName, SQLSMALLINT serverLength, SQLWCHAR* userName, SQLSMALLINT userLength,
                  SQLWCHAR* authentication, SQLSMALLINT authenticationLength);
  SQLRETURN driverConnectBody(void* window, SQLWCHAR* inText, SQLSMALLINT inLength, SQLWCHAR* outText,
                              SQLSMALLINT bufferLength, SQLSMALLINT* outLength, SQLUSMALLINT completion);
  int readDriverOptionsFor(RtValuePairsW* list);
  // ---- escape clauses ----
  int translateEscapeFor(const EscapeClauseW& clause, RtStringW& output);
  // ---- end of escape clauses ----
  // ---- browse connect ----
  SQLRETURN browseConnectBody(SQLWCHAR* inText, SQLSMALLINT inLength, SQLWCHAR* outText, SQLSMALLINT bufferLength,
                              SQLSMALLINT* outLength);
  int readOptionsAndOpenFor(RtValuePairsW* list);
  // ---- end of browse connect ----
  int promptFor(void* window, uint16_t completion, int* cancelled, RtValuePairsW* list);
  int openWithOutputFor(void* window, uint16_t completion, RtValuePairsW* list);

  void lockApi();
  void unlockApi();
  int getInfoValueCore(uint16_t infoType, uintptr_t* value, uint32_t* kind, int* mustFree);
  int translate(FwTranslateFn fn, SQLSMALLINT sqlType, void* buffer, SQLINTEGER length);
  int disconnectBody();

  static constexpr uint32_t kMaxApiDepth = 16;
  RtCritSec* heldDriverLocks_[kMaxApiDepth] = {};
  // Whether the entry at that depth took the transaction lock: only such an entry leaves it.
  bool heldTransactionLock_[kMaxApiDepth] = {};
  uint32_t apiDepth_ = 0;
};

/* Holds the connection lock (unless switched off) for a scope: the driver's guarded server
** exchanges. */
class ConnectionLockGuard {
 public:
  explicit ConnectionLockGuard(BaseConnection* connection) : connection_(connection) {
    connection_->connectionLock.enter();
  }
  ~ConnectionLockGuard() { connection_->connectionLock.leave(); }
  ConnectionLockGuard(const ConnectionLockGuard&) = delete;
  ConnectionLockGuard& operator=(const ConnectionLockGuard&) = delete;

 private:
  BaseConnection* connection_;
};

/* UTF-8 into UTF-16: at most units - 1 units and a terminator, never a split surrogate pair;
** invalid bytes become U+FFFD.  The length written. */
uint32_t fwUtf8ToUnits(const char* text, uint32_t bytes, char16_t* out, uint32_t units);

/* Case-insensitive test of a narrow SQLGetInfo answer's first character. */
bool fwInfoStartsWith(uintptr_t value, char16_t upper);

#endif
