// baseenv: the environment handle and the process-wide per-driver locks.
#include "framework/baseenv.h"

#include <new>

#include "framework/apiguard.h"
#include "framework/baseconn.h"
#include "framework/fwmsg.h"
#include "ram/ramalloc.h"

namespace {

// Guards the environment count and the lock table.  Never destroyed: environments may be freed
// from exit handlers.
RtCritSec& globalEnvLock() {
  alignas(RtCritSec) static unsigned char storage[sizeof(RtCritSec)];
  static RtCritSec* lock = new (static_cast<void*>(storage)) RtCritSec(0);
  return *lock;
}

uint32_t g_envCount = 0;
RtCritSec* g_driverLocks = nullptr;

RtCritSec* makeDriverLocks() {
  void* block = ramAlloc(sizeof(RtCritSec) * FW_DRIVER_LOCK_COUNT);
  if (block == nullptr) return nullptr;
  auto* locks = static_cast<RtCritSec*>(block);
  for (uint32_t i = 0; i < FW_DRIVER_LOCK_COUNT; ++i) new (static_cast<void*>(locks + i)) RtCritSec(0);
  return locks;
}

void destroyDriverLocks(RtCritSec* locks) {
  for (uint32_t i = FW_DRIVER_LOCK_COUNT; i-- > 0;) locks[i].~RtCritSec();
  ramFree(locks);
}

}  // namespace

RtCritSec* fwDriverLock(uint32_t driverId) {
  RtCritSecGuard guard(globalEnvLock());
  if (g_driverLocks == nullptr || driverId >= FW_DRIVER_LOCK_COUNT) return nullptr;
  return &g_driverLocks[driverId];
}

uint32_t fwEnvironmentCount() {
  RtCritSecGuard guard(globalEnvLock());
  return g_envCount;
}

bool fwDriverLocksExist() {
  RtCritSecGuard guard(globalEnvLock());
  return g_driverLocks != nullptr;
}

BaseEnv::BaseEnv(uint32_t id) : driverId(id) {
  fwRegisterMessages();
  RtCritSecGuard guard(globalEnvLock());
  if (g_envCount == 0 && g_driverLocks == nullptr) g_driverLocks = makeDriverLocks();
  // An environment without the lock table is not counted, so the count is the number of
  // environments that hold the table.
  if (g_driverLocks != nullptr) {
    ++g_envCount;
    counted_ = true;
  }
  flags.fetch_and(~static_cast<uint32_t>(Odbc2Behaviour));
}

BaseEnv::~BaseEnv() {
  {
    RtCritSecGuard guard(globalEnvLock());
    if (counted_ && --g_envCount == 0) {
      RtCritSec* locks = g_driverLocks;
      g_driverLocks = nullptr;
      destroyDriverLocks(locks);
    }
  }
  // Connections unlink themselves; one that outlives its environment must not reach it.
  RtCritSecGuard guard(listLock_);
  while (connections_.tail != nullptr) {
    auto* connection = static_cast<BaseConnection*>(connections_.tail->next);
    connections_.remove(connection);
    connection->environment = nullptr;
  }
}

int BaseEnv::init() {
  if (!counted_) {
    // The lock table could not be made: this environment cannot serve THREADPERDRIVER.
    RtErrorListScope scope(&diagnostics);
    recordOutOfMemory();
    return 1;
  }
  return 0;
}

SQLRETURN BaseEnv::allocate(BaseEnv** out) {
  *out = nullptr;
  BaseEnv* env = new BaseEnv(FW_DRIVER_ID);
  if (env == nullptr) return SQL_ERROR;
  if (env->init() != 0) {
    delete env;
    return SQL_ERROR;
  }
  *out = env;
  return SQL_SUCCESS;
}

int BaseEnv::enterApi(uint16_t id) {
  apiLock_.enter();
  if (diagnostics.enterCall(id) != 0) return 1;
  apiId = id;
  return 0;
}

SQLRETURN BaseEnv::leaveApi(SQLRETURN rc) {
  rc = diagnostics.leaveCall(rc);
  apiLock_.leave();
  return rc;
}

void BaseEnv::addConnection(BaseConnection* connection) {
  RtCritSecGuard guard(listLock_);
  connections_.append(connection);
  ++connectionCount_;
}

void BaseEnv::removeConnection(BaseConnection* connection) {
  RtCritSecGuard guard(listLock_);
  const uint32_t before = connections_.count;
  connections_.remove(connection);
  if (connections_.count != before) --connectionCount_;
}

uint32_t BaseEnv::connectionCount() {
  RtCritSecGuard guard(listLock_);
  return connectionCount_;
}

SQLRETURN BaseEnv::getEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER, SQLINTEGER*) {
  if (enterApi(SQL_API_SQLGETENVATTR) != 0) return leaveApi(SQL_ERROR);
  SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    SQLINTEGER answer;
    switch (attribute) {
      case SQL_ATTR_ODBC_VERSION: answer = odbc2() ? SQL_OV_ODBC2 : SQL_OV_ODBC3; break;
      case 1065:
      case SQL_ATTR_OUTPUT_NTS: answer = 1; break;
      default:
        raiseState(RT_STATE_HYC00);
        return SQL_ERROR;
    }
    if (value != nullptr) *static_cast<SQLINTEGER*>(value) = answer;
    return SQL_SUCCESS;
  });
  return leaveApi(rc);
}

SQLRETURN BaseEnv::setEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  if (enterApi(SQL_API_SQLSETENVATTR) != 0) return leaveApi(SQL_ERROR);
  SQLRETURN rc = SQL_SUCCESS;
  if (attribute == SQL_ATTR_ODBC_VERSION) {
    const auto version = static_cast<SQLINTEGER>(reinterpret_cast<SQLLEN>(value));
    switch (version) {
      case SQL_OV_ODBC2: flags.fetch_or(Odbc2Behaviour); break;
      case SQL_OV_ODBC3:
      case SQL_OV_ODBC3_80: flags.fetch_and(~static_cast<uint32_t>(Odbc2Behaviour)); break;
      default:
        // A version we do not know leaves the behaviour as it was.
        raiseState(FW_STATE_HY024);
        rc = SQL_ERROR;
        break;
    }
  }
  return leaveApi(rc);
}

SQLRETURN BaseEnv::endTran(SQLSMALLINT completionType) {
  if (enterApi(SQL_API_SQLTRANSACT) != 0) return leaveApi(SQL_ERROR);
  SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    if (completionType != SQL_COMMIT && completionType != SQL_ROLLBACK) {
      raiseState(FW_STATE_HY012);
      return SQL_ERROR;
    }
    int failed = 0;
    // The list lock is held for the whole walk, so a connection being freed on another thread
    // waits until the walk has passed; the walk uses its own position, never the list's cursor.
    RtCritSecGuard guard(listLock_);
    RtListNode* tail = connections_.tail;
    if (tail == nullptr) return SQL_SUCCESS;
    RtListNode* node = tail->next;
    for (;;) {
      auto* connection = static_cast<BaseConnection*>(node);
      if (connection->endTransactionFromEnvironment(completionType) != 0) failed = 1;
      if (node == tail) break;
      node = node->next;
    }
    return failed ? SQL_ERROR : SQL_SUCCESS;
  });
  return leaveApi(rc);
}
