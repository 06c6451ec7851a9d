// drventry: the entry points that carry logic of their own (handle allocation and release, the
// end of transactions, the diagnostic readers) and the library's start-up and shut-down.
#include "driver/drventry.h"

#include <syslog.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "driver/drvconn.h"
#include "driver/drvglue.h"
#include "driver/drvmsg.h"
#include "framework/baseconn.h"
#include "framework/basedsc.h"
#include "framework/baseenv.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "hxutilw/basediag.h"
#include "hxutilw/perthread.h"
#include "hxutilw/profile.h"
#include "hxutilw/rterror.h"
#include "voccore/ccutil.h"
#include "voccore/ktapi.h"

/* ---- the library's paths ---- */

int drvDeriveLibraryPaths(const char* modulePath, DrvLibraryPaths* out) {
  *out = DrvLibraryPaths{};
  if (modulePath == nullptr) return 1;
  const size_t length = ::strnlen(modulePath, DRV_MODULE_PATH_MAX + 1);
  if (length == 0 || length > DRV_MODULE_PATH_MAX) return 1;
  const std::string path(modulePath, length);
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return 1;
  std::string directory = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
  static const char kSuffix[] = ".so";
  constexpr size_t kSuffixLength = sizeof kSuffix - 1;
  // "x.so" loses its suffix; ".so" alone is a name, not a suffix.
  if (name.size() > kSuffixLength && name.compare(name.size() - kSuffixLength, kSuffixLength, kSuffix) == 0)
    name.resize(name.size() - kSuffixLength);
  out->directory = directory;
  out->messageLibrary = directory + name + "m.so";
  out->iniFile = directory + name + ".ini";
  return 0;
}

/* ---- start-up and shut-down ---- */

namespace {

struct LibraryState {
  std::once_flag startOnce;
  std::once_flag stopOnce;
  // Read by every environment allocation, on any thread.
  std::atomic<int> startResult{-1};
  bool coreStarted = false;
  DrvLibraryPaths paths;
  std::string modulePath;
};

// Never destroyed: shut-down may run from an exit handler after static destructors.
LibraryState& libraryState() {
  alignas(LibraryState) static unsigned char storage[sizeof(LibraryState)];
  static LibraryState* state = new (static_cast<void*>(storage)) LibraryState();
  return *state;
}

void logStartFailure(const char* what, const std::string& detail) {
  // No handle exists yet to carry a diagnostic, so the reason goes to the system log.
  ::syslog(LOG_USER | LOG_ERR, "crvdrv22: the driver could not start: %s (%s)", what, detail.c_str());
}

int startBody(LibraryState& state, const char* modulePath) {
  // The shut-down is an exit handler registered after this start-up, so it runs after the
  // destructors of every static made later.  The profile layer's installer state, which it
  // unloads, is made lazily by the first settings read: make it now (nothing is loaded yet), so
  // that it is still alive when the shut-down reaches it.
  profileUnloadInstallerApi();
  if (modulePath != nullptr) state.modulePath.assign(modulePath, ::strnlen(modulePath, DRV_MODULE_PATH_MAX + 1));
  if (drvDeriveLibraryPaths(modulePath, &state.paths) != 0) {
    logStartFailure("the library's own path is unusable", state.modulePath);
    return 1;
  }
  fwRegisterMessages();
  drvRegisterMessages();
  const LAMBIC_InitBlock block{state.paths.messageLibrary.c_str(), state.paths.directory.c_str(),
                               state.paths.iniFile.c_str()};
  if (KTInit(&block) != 0) {
    logStartFailure("the client core did not start; check the settings file", state.paths.iniFile);
    return 2;
  }
  state.coreStarted = true;
  // A stored password decoded with another key than the one the data source was written with
  // would go to the server as garbage: a malformed key setting stops the start.
  if (readStoredPasswordKey() != 0) {
    logStartFailure("the [StoredPassword] Key setting is not seven upper-case letters", state.paths.iniFile);
    return 2;
  }
  return 0;
}

}  // namespace

int drvLibraryStart(const char* modulePath) {
  LibraryState& state = libraryState();
  std::call_once(state.startOnce, [&] { state.startResult.store(startBody(state, modulePath)); });
  return state.startResult.load();
}

int drvLibraryStartResult() { return libraryState().startResult.load(); }

const DrvLibraryPaths& drvLibraryPaths() { return libraryState().paths; }

const std::string& drvLibraryModulePath() { return libraryState().modulePath; }

void drvLibraryStop() {
  LibraryState& state = libraryState();
  if (state.startResult.load() < 0) return;
  std::call_once(state.stopOnce, [&] {
    // An exit handler that still allocates an environment afterwards is refused, not handed a
    // driver whose client core is gone.
    state.startResult.store(DRV_START_STOPPED);
    if (state.coreStarted) KTExit();
    state.coreStarted = false;
    profileUnloadInstallerApi();
    rtStaticRecord<BaseError, RtError::OutOfMemory>()->message.clear();
    rtStaticRecord<BaseError, RtError::Frozen>()->message.clear();
    perThreadDetachAll();
  });
}

/* ---- handles ---- */

namespace {

SQLRETURN allocEnvironment(SQLHANDLE* output) {
  // No environment exists yet to carry a diagnostic for a missing place to put it.
  if (output == nullptr) return SQL_ERROR;
  if (drvLibraryStartResult() != 0) {
    *output = SQL_NULL_HANDLE;
    return SQL_ERROR;
  }
  if (perTaskInit() == 0) {
    *output = SQL_NULL_HANDLE;
    return SQL_ERROR;
  }
  BaseEnv* env = nullptr;
  const SQLRETURN rc = BaseEnv::allocate(&env);
  *output = env;
  return rc;
}

SQLRETURN allocConnection(BaseEnv* env, SQLHANDLE* output) {
  // Diagnostics raised while the connection is built land on the environment: its bracket clears
  // the list and makes it current.  The bracket also serialises this with the environment's other
  // calls, since threads may allocate connections on one environment at once.
  if (env == nullptr) return SQL_INVALID_HANDLE;
  if (output != nullptr) *output = SQL_NULL_HANDLE;
  if (env->enterApi(SQL_API_SQLALLOCHANDLE) != 0) return env->leaveApi(SQL_ERROR);
  if (output == nullptr) {
    raiseState(RT_STATE_HY009);
    return env->leaveApi(SQL_ERROR);
  }
  auto* connection = new CorvantisConnection(env);
  if (connection == nullptr) {
    *output = SQL_NULL_HANDLE;
    return env->leaveApi(SQL_ERROR);
  }
  if (connection->init() == 1) {
    BaseConnection::freeHandle(connection);
    *output = SQL_NULL_HANDLE;
    return env->leaveApi(SQL_ERROR);
  }
  *output = connection;
  return env->leaveApi(SQL_SUCCESS);
}

SQLRETURN allocStatement(BaseConnection* connection, SQLHANDLE* output) {
  if (connection == nullptr) return SQL_INVALID_HANDLE;
  // A failure leaves the null handle in the caller's variable, as for every handle type.
  if (output != nullptr) *output = SQL_NULL_HANDLE;
  if (connection->enterApi(BaseStatement::ApiAllocStatement) != 0) return connection->leaveApi(SQL_ERROR);
  if (output == nullptr) {
    raiseState(RT_STATE_HY009);
    return connection->leaveApi(SQL_ERROR);
  }
  // The connection's factory builds and initialises the statement; null after a posted failure.
  BaseStatement* statement = connection->createStatement();
  if (statement == nullptr) return connection->leaveApi(SQL_ERROR);
  *output = statement;
  return connection->leaveApi(SQL_SUCCESS);
}

SQLRETURN allocDescriptor(BaseConnection* connection, SQLHANDLE* output) {
  if (connection == nullptr) return SQL_INVALID_HANDLE;
  if (output != nullptr) *output = SQL_NULL_HANDLE;
  if (connection->enterApi(BaseStatement::ApiAllocStatement) != 0) return connection->leaveApi(SQL_ERROR);
  if (output == nullptr) {
    raiseState(RT_STATE_HY009);
    return connection->leaveApi(SQL_ERROR);
  }
  auto* descriptor = new AppDescriptor(connection, false);
  if (descriptor == nullptr) return connection->leaveApi(SQL_ERROR);
  *output = descriptor;
  return connection->leaveApi(SQL_SUCCESS);
}

/* The diagnostic list of a handle and the environment whose ODBC behaviour applies; false for a
** handle type outside 1..4.  A null handle of a known type gives true with no list. */
bool diagnosticsOf(SQLSMALLINT handleType, SQLHANDLE handle, BaseErrorList** list, BaseEnv** env) {
  *list = nullptr;
  *env = nullptr;
  if (handle == SQL_NULL_HANDLE) return handleType >= SQL_HANDLE_ENV && handleType <= SQL_HANDLE_DESC;
  switch (handleType) {
    case SQL_HANDLE_ENV: {
      auto* e = static_cast<BaseEnv*>(handle);
      *list = &e->diagnostics;
      *env = e;
      return true;
    }
    case SQL_HANDLE_DBC: {
      auto* c = static_cast<BaseConnection*>(handle);
      *list = &c->diagnostics;
      *env = c->environment;
      return true;
    }
    case SQL_HANDLE_STMT: {
      auto* s = static_cast<BaseStatement*>(handle);
      *list = &s->diagnostics;
      *env = s->connection != nullptr ? s->connection->environment : nullptr;
      return true;
    }
    case SQL_HANDLE_DESC: {
      auto* d = static_cast<BaseDescriptor*>(handle);
      *list = &d->diagnostics;
      *env = d->connection != nullptr ? d->connection->environment : nullptr;
      return true;
    }
    default:
      return false;
  }
}

bool succeeded(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

}  // namespace

SQLRETURN drvAllocHandle(SQLSMALLINT handleType, SQLHANDLE input, SQLHANDLE* output) {
  switch (handleType) {
    case SQL_HANDLE_ENV:
      return allocEnvironment(output);
    case SQL_HANDLE_DBC:
      return allocConnection(static_cast<BaseEnv*>(input), output);
    case SQL_HANDLE_STMT:
      return allocStatement(static_cast<BaseConnection*>(input), output);
    case SQL_HANDLE_DESC:
      return allocDescriptor(static_cast<BaseConnection*>(input), output);
    default:
      return SQL_ERROR;
  }
}

SQLRETURN drvFreeHandle(SQLSMALLINT handleType, SQLHANDLE handle) {
  // Callers without a Driver Manager in front (the setup's test connection) may hand a null
  // handle; freeing no environment has always been a no-op.
  if (handle == SQL_NULL_HANDLE && handleType >= SQL_HANDLE_DBC && handleType <= SQL_HANDLE_DESC)
    return SQL_INVALID_HANDLE;
  switch (handleType) {
    case SQL_HANDLE_ENV:
      delete static_cast<BaseEnv*>(handle);
      perTaskTerm();
      return SQL_SUCCESS;
    case SQL_HANDLE_DBC: {
      auto* connection = static_cast<BaseConnection*>(handle);
      // The connection's share count, not its WORKAROUNDS bits, says whether another holder keeps it.
      if (connection->releaseShare()) return SQL_SUCCESS;
      BaseConnection::freeHandle(connection);
      return SQL_SUCCESS;
    }
    case SQL_HANDLE_STMT:
      return static_cast<BaseStatement*>(handle)->freeStmt(SQL_DROP);
    case SQL_HANDLE_DESC: {
      auto* descriptor = static_cast<BaseDescriptor*>(handle);
      const SQLRETURN rc = descriptor->freeHandle();
      if (rc == SQL_SUCCESS) delete descriptor;
      return rc;
    }
    default:
      return SQL_ERROR;
  }
}

SQLRETURN drvEndTran(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT completionType) {
  if (handle == SQL_NULL_HANDLE && (handleType == SQL_HANDLE_DBC || handleType == SQL_HANDLE_ENV))
    return SQL_INVALID_HANDLE;
  if (handleType == SQL_HANDLE_DBC) return static_cast<BaseConnection*>(handle)->endTran(completionType);
  if (handleType == SQL_HANDLE_ENV) return static_cast<BaseEnv*>(handle)->endTran(completionType);
  return SQL_SUCCESS;
}

SQLRETURN drvGetDiagField(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber,
                          SQLSMALLINT diagIdentifier, SQLPOINTER value, SQLSMALLINT bufferLength,
                          SQLSMALLINT* stringLength) {
  BaseErrorList* list = nullptr;
  BaseEnv* env = nullptr;
  if (!diagnosticsOf(handleType, handle, &list, &env)) return SQL_ERROR;
  if (list == nullptr) return SQL_INVALID_HANDLE;
  const SQLRETURN rc = list->getDiagField(recNumber, diagIdentifier, value, bufferLength, stringLength);
  // The rewrite works on a whole five-character state: a buffer too short for one holds a cut
  // text, and rewriting it in place would write past the caller's buffer.
  if (succeeded(rc) && diagIdentifier == SQL_DIAG_SQLSTATE && value != nullptr && env != nullptr && env->odbc2() &&
      bufferLength >= static_cast<SQLSMALLINT>(6 * sizeof(SQLWCHAR)))
    list->toOdbc2State(static_cast<SQLWCHAR*>(value));
  return rc;
}

SQLRETURN drvGetDiagRec(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT recNumber, SQLWCHAR* sqlState,
                        SQLINTEGER* nativeError, SQLWCHAR* messageText, SQLSMALLINT bufferLength,
                        SQLSMALLINT* textLength) {
  BaseErrorList* list = nullptr;
  BaseEnv* env = nullptr;
  if (!diagnosticsOf(handleType, handle, &list, &env)) return SQL_ERROR;
  if (list == nullptr) return SQL_INVALID_HANDLE;
  SQLWCHAR scratch[6] = {};
  SQLWCHAR* state = sqlState != nullptr ? sqlState : scratch;
  const SQLRETURN rc = list->getDiagRec(recNumber, state, nativeError, messageText, bufferLength, textLength);
  if (succeeded(rc) && env != nullptr && env->odbc2()) list->toOdbc2State(state);
  return rc;
}
