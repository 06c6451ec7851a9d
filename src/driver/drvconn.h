/*
** drvconn: CorvantisConnection, the driver's connection handle object: the framework's
** BaseConnection specialised for a remote server reached through the client core.  The framework
** implements the ODBC connection functions and calls the virtual operations overridden here for
** everything that depends on the server.
**
** What lives where:
**   drvconn*.cpp      construction, options, message table, keyword tables, file name;
**   drvlogon*.cpp     the server session and the logon (prompt step, open, close);
**   drvdiag*.cpp      server diagnostics and the escape pass-through;
**   drvinfo*.cpp      server information, describe layouts, the type table, SQLGetInfo,
**                     SQLGetFunctions and the driver's connection attributes.
** Every operation runs inside the connection's API bracket (the framework's), on the calling
** thread; server requests go through the client core, which serialises its own calls.
*/
#ifndef DRIVER_DRVCONN_H
#define DRIVER_DRVCONN_H

#include <atomic>
#include <cstdint>

#include "driver/drvinfo.h"
#include "framework/baseconn.h"
#include "hxutilw/rtpairs.h"
#include "hxutilw/rtstrw.h"
#include "voccore/ccprop.h"

class BaseEnv;
class CharConverter;
class CorvantisStatement;
struct VORN_AttrList;

class CorvantisConnection : public BaseConnection {
 public:
  explicit CorvantisConnection(BaseEnv* env);
  ~CorvantisConnection() override;

  /* ---- the connection object (drvconn*.cpp) ---- */
  /* The statement is made and initialised here (BaseStatement::init included): the caller must
  ** not initialise it again.  Null when allocation or init fails (diagnostic posted). */
  BaseStatement* createStatement() override;
  int getDriverFileName(char16_t* buffer, uint32_t units) override;
  int readDriverOptionsW(RtValuePairsW* list) override;
  int getDriverAttributesW(void** list) override;
  int getDriverResourceStrW(uint16_t id, char16_t* buffer, uint32_t units) override;
  const char16_t* const* getFailoverKeywords() override;
  const char16_t* const* getFailoverShortKeywords() override;
  const char16_t* const* getFailoverDefaults() override;
  /* Appends a UTF-8 text (length bytes) to the message table as UTF-16; *id = 20314 + index.
  ** 0, or 1 when out of memory (HY001 posted). */
  int addDriverMessage(const char* text, uint32_t length, uint16_t* id);
  /* Frees the message table. */
  void clearDriverMessages();
  /* ---- end of the connection object ---- */

  /* ---- server diagnostics and the escape pass-through (drvdiag*.cpp) ---- */
  int processEscapes(const char16_t* text, uint32_t length, int mode, int* unchanged, RtStringW** result) override;
  /* ---- end of server diagnostics ---- */

  /* ---- server session and logon (drvlogon*.cpp) ---- */
  int promptForConnectInfoW(void* window, uint16_t completion, int* cancelled, RtValuePairsW* list) override;
  int openConnection() override;
  int openConnectionWithOutputW(void* window, uint16_t completion, RtValuePairsW* list) override;
  int closeConnection() override;
  /* Reads the logon keywords, opens and authenticates the session, reads back what
  ** authentication changed and fetches the server data-source attributes; 0 or 1. */
  int logonToServer(void* window, uint16_t completion, RtValuePairsW* list);
  /* logonToServer telling a keyword that could not be read (*keywordFailed) from a failed open. */
  int logonSteps(void* window, uint16_t completion, RtValuePairsW* list, int* keywordFailed);
  /* Logs on to the server data source and loads the server information; 0 or 1. */
  int initAfterLogon(void* window, uint16_t completion);
  /* Logs off, with closeSession also closes the session; frees the server tables.  0. */
  int disconnectFromServer(int closeSession);
  /* ---- end of server session and logon ---- */

  /* ---- server information (drvinfo*.cpp) ---- */
  int getDriverInfo(uint16_t infoType, uintptr_t* value, uint32_t* kind) override;
  int getConnectAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength,
                         SQLINTEGER* stringLength) override;
  int setConnectAttrCore(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength) override;
  int isFunctionSupported(uint16_t functionId, SQLUSMALLINT* answer) override;
  /* The whole load after logon: the records for the server version, the column layout, every
  ** item in one Provide, the type table (servers before 5.5).  0, or 1 after posting. */
  int loadServerInfo();
  /* Frees the server info records, the type table, the type cache and the row-id expression. */
  void releaseServerInfo();
  /* The first record of that item (null when absent or nothing is loaded); 11128 is fetched
  ** again from the server first. */
  CL_Property* findServerInfo(uint32_t itemId);
  int defineColumnDescribeLayout();
  int defineParamDescribeLayout();
  /* The type record of a column's type name: the type table before 5.5; from 5.5 on the type
  ** cache, which gains an entry for a name met the first time.  Null when absent (before 5.5)
  ** or out of memory. */
  TypeRecord* findTypeInfo(const char16_t* typeName, const char16_t* literalPrefix, const char16_t* literalSuffix,
                           uint16_t minimumScale, uint16_t maximumScale);
  bool isUnsignedType(SQLSMALLINT sqlType);
  /* The records for the server version (drvServerInfoItemCount of them), every value buffer
  ** empty; replaces the old ones.  0, or 1 when out of memory (nothing is kept then). */
  int allocateServerInfo();
  /* allocateServerInfo, then every item in one Provide on the logon; 0, or 1 after posting. */
  int fetchServerInfo();
  /* Servers before 5.5: the type table through a cursor of its own; from 5.5 on nothing. */
  int readTypeTable();
  /* The server's type request on an open cursor, one TypeRecord per row; 0 or 1. */
  int loadTypeTable(uint16_t cursor);
  /* Frees the type table and the type cache. */
  void releaseTypeTable();
  /* The IANA name of the application's code page, computed once ("ISO_8859-1" when it has
  ** none); null when out of memory. */
  const char* clientCodePageName();
  /* The loaded type table (servers before 5.5, or after the statement's loadTypeInfo). */
  const TypeRecord* catalogTypeTable(uint32_t* rowCount) override;
  /* A new UTF-8 text (ramFree) passed through the translation library towards the data source
  ** (SQLDriverToDataSource) or from it (SQLDataSourceToDriver); in Unicode mode 3 by way of the
  ** application code page through converter (null: the connection's own).  Unchanged when no
  ** library is loaded.  Null on failure (posted). */
  char* toDataSourceText(const char* text, CharConverter* converter);
  char* fromDataSourceText(const char* text, CharConverter* converter);
  /* The same for UTF-16 text, through UTF-8. */
  char16_t* toDataSourceTextW(const char16_t* text, CharConverter* converter);
  char16_t* fromDataSourceTextW(const char16_t* text, CharConverter* converter);
  /* ---- end of server information ---- */

  /* ---- local transactions (drvtran.cpp) ---- */
  /* Commits (0) or rolls back (1) on the logon handle; a failure posts the logon's diagnostics
  ** and answers 1 when they hold an error. */
  int commitOrRollback(int completion) override;
  /* After logon: makes the server's autocommit item and the framework's autocommit field agree,
  ** with ODBC's default (on) asked of a server that answers off.  0, or 1 (posted) when the
  ** server refuses or the request cannot be made: the item and the field then stay off. */
  int applyInitialAutoCommit();
  /* ---- end of local transactions ---- */

  // ---- the XA resource manager's hooks (drvxaopen.cpp) ----
  /* The XA open string of this connection's values and the driver library's full path, both
  ** new (ramAlloc; the caller frees them, the open string wiped first: it holds the passwords).
  ** 0, or 1 when out of memory, when a value holds the open string's separator, or when the
  ** library's path cannot be read. */
  int getXaOpenInfo(char** openString, char** libraryPath) override;
  /* Parks this connection for the next xa_open on the calling thread; 0, or 1 out of memory. */
  int beforeXaOpen() override;
  // ---- end of the XA resource manager's hooks ----

  /* ---- fields: the connection object ---- */
  uint16_t sessionHandle = 0;  // client-core connection handle; 0 = no session
  uint16_t logonHandle = 0;    // client-core logon handle; 0 = not logged on
  RtValuePairsW* driverAttributes = nullptr;  // the server data-source attributes (KEY=value;)
  RtStringW driverAttributesText;             // the text driverAttributes views
  char16_t** driverMessages = nullptr;        // message table: entry n has id 20314 + n
  uint16_t driverMessageCount = 0;
  uint16_t driverMessageCapacity = 0;
  // The message table is read while diagnostics are formatted, which may happen outside the
  // connection's API bracket: its growth and its readers take this lock.
  RtCritSec driverMessagesLock;
  CL_Property* serverInfo = nullptr;  // the server info records with their value buffers
  uint32_t serverInfoCount = 0;
  uint32_t promptCancelled = 0;  // the user cancelled a re-prompt after a failed connect
  // Driver options (readDriverOptionsW).
  uint32_t fixCharTrim = 0;
  uint32_t enableDescribeParam = 0;
  uint32_t rowIdSupported = 0;  // from server info 11028
  uint32_t fetchNextOnly = 0;
  uint32_t blockFetchForUpdate = 1;
  uint32_t getOutputParams = 7;
  int32_t transliterationWorkaroundServer = 0;
  int32_t limitParameterBindSize = 0;
  int32_t limitCursorColumnsize = 0;
  uint32_t waBadParamDescribe54 = 0;
  uint32_t msAccessWorkaroundCreateParams = 0;
  uint32_t staticCursorLongColBufferBytes = 4096;
  char* serverText11277 = nullptr;      // UTF-8; empty for servers before 5.4
  // Computed on first use by whichever statement needs it, and statements of one connection may
  // run on several threads: both are atomic, and a lost race frees its own copy.
  std::atomic<char*> clientCodePageNameCache{nullptr};  // IANA name of the application code page
  std::atomic<uint32_t> unsignedTypesMask{0xFFFFFFFFu};  // all ones: not computed yet
  char16_t* pendingLogonId = nullptr;   // changed by authentication, taken at the next option read
  char16_t* pendingPassword = nullptr;
  uint32_t encrypted = 0;
  RtStringW applicationName, newPassword, host, port, serverDataSource, distinguishedName, hostLogonId,
      hostPassword, dbLogonId, dbPassword;
  uint32_t useLdap = 0;
  RtStringW iiopObjectKey, iiopOperationTarget;
  uint32_t sessionConnectTimeout = 0;
  enum : uint32_t { DbLogonUidPwd = 0x1, DbLogonDbUidPwd = 0x2, DbLogonDatabase = 0x4 };
  uint32_t databaseLogonFlags = 0;
  uint32_t serverVersion = 0;  // drvServerVersion(major, minor)
  uint32_t sessionAttr2015 = 0;
  uint32_t sessionAttr2010 = 0;
  char16_t* rowIdExpression = nullptr;  // server info 11027
  uint32_t rowIdItem11028 = 0;
  uint32_t rowIdItem11029 = 0;
  uint32_t serverDescribesParams = 0;  // server info 11216
  uint32_t catalogSupport11148 = 0;    // server info 11148
  uint32_t optionsRead = 0;            // the server address keywords were read
  TypeRecord* typeTable = nullptr;     // servers before 5.5
  uint32_t typeTableRows = 0;
  TypeRecord* typeCache = nullptr;     // servers from 5.5 on
  /* ---- end of fields ---- */
};

/* Opens and authenticates a session (the driver's connects pass codePageMode 3 and report 1);
** 0 or 1.  A failure after the allocation leaves *session allocated for the caller to release. */
int MakeCorvantisConnection(uint16_t* session, uint16_t completion, VORN_AttrList** logonList, const char16_t* host,
                            const char16_t* port, const char16_t* serverDataSource, uint32_t useLdap,
                            const char16_t* distinguishedName, const char16_t* objectKey,
                            const char16_t* operationTarget, uint32_t sessionConnectTimeout,
                            const char16_t* applicationName, uint32_t encrypted, uint32_t codePageMode, int report);

#endif
