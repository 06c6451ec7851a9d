// basetran: local transactions (begun on demand, ended by SQLEndTran with the cursor behaviour
// of the data source), the transaction lock of an enlisted connection, and the ODBC translation
// library.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "framework/apiguard.h"
#include "framework/baseconn.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "hxutilw/bosfile.h"
#include "ram/ramalloc.h"

/* ---- local transactions ---- */

int BaseConnection::ensureTransactionStarted() {
  if (autoCommit == SQL_AUTOCOMMIT_ON || (flagsA & LocalTransactionOpen) || enlistmentState == 1 ||
      enlistmentState == 2)
    return 0;
  if (beginTransaction() != 0) return 1;
  flagsA |= LocalTransactionOpen;
  return 0;
}

int BaseConnection::endTransaction(SQLSMALLINT completionType) {
  if (autoCommit == SQL_AUTOCOMMIT_ON || !(flagsA & LocalTransactionOpen)) return 0;
  const int completion = completionType == SQL_COMMIT ? 0 : 1;
  uint16_t behaviour = SQL_CB_PRESERVE;
  if (getInfoU16(completion == 0 ? SQL_CURSOR_COMMIT_BEHAVIOR : SQL_CURSOR_ROLLBACK_BEHAVIOR, &behaviour) != 0) return 1;
  if (commitOrRollback(completion) != 0) return 1;
  flagsA &= ~static_cast<uint32_t>(LocalTransactionOpen);
  int rc = 0;
  RtListNode* tail = statements.tail;
  if (tail == nullptr) return 0;
  for (RtListNode* node = tail->next;; node = node->next) {
    auto* statement = static_cast<BaseStatement*>(node);
    if (statement->state != BaseStatement::StateAllocated) {
      if (behaviour == SQL_CB_DELETE) {
        if (workarounds & 0x1) statement->markForReprepare();
        else if (statement->discardResult() != 0) rc = 1;
      } else if (behaviour == SQL_CB_CLOSE) {
        if (statement->closeCursor() != 0) rc = 1;
      }
    }
    if (node == tail) break;
  }
  return rc;
}

SQLRETURN BaseConnection::endTran(SQLSMALLINT completionType) {
  if (enterApi(SQL_API_SQLTRANSACT) != 0) return leaveApi(SQL_ERROR);
  SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    if (completionType != SQL_COMMIT && completionType != SQL_ROLLBACK) {
      raiseState(FW_STATE_HY012);
      return SQL_ERROR;
    }
    return endTransaction(completionType) == 0 ? SQL_SUCCESS : SQL_ERROR;
  });
  return leaveApi(rc);
}

int BaseConnection::endTransactionFromEnvironment(SQLSMALLINT completionType) {
  // The connection's API lock keeps a call on this connection on another thread out while its
  // transaction ends; the environment's diagnostic list stays current.
  lockApi();
  int rc = fwGuardedInt([&] { return endTransaction(completionType); });
  unlockApi();
  return rc;
}

/* ---- the transaction lock ---- */

int BaseConnection::enterTransactionLock() {
  if (flagsA & TransactionLockWhileEnlisted) transactionLock.enter();
  return 0;
}

int BaseConnection::leaveTransactionLock() {
  if (flagsA & TransactionLockWhileEnlisted) transactionLock.leave();
  return 0;
}

/* ---- the translation library ---- */

int BaseConnection::unloadTranslationLibrary() {
  if (translationLibrary != nullptr) dlclose(translationLibrary);
  translationLibrary = nullptr;
  translateToDriver = nullptr;
  translateToDataSource = nullptr;
  translationLibraryPath.clear();
  return 0;
}

int BaseConnection::loadTranslationLibrary(const char16_t* libraryPath) {
  unloadTranslationLibrary();
  if (libraryPath == nullptr || libraryPath[0] == 0) return 0;
  RtStringW name;
  if (name.assignZ(libraryPath) != 0) return 1;
  const char* path = name.toMultiByte(RtEncodingUtf8);
  if (path == nullptr) return 1;
  // Only an absolute path is loaded: a bare or relative name from a connection string would be
  // looked for along the library path and the current directory.
  void* library = path[0] == '/' ? bosLoadLibraryA(path, 0) : nullptr;
  void* toDriver = library != nullptr ? dlsym(library, "SQLDataSourceToDriver") : nullptr;
  void* toDataSource = library != nullptr ? dlsym(library, "SQLDriverToDataSource") : nullptr;
  if (library == nullptr || toDriver == nullptr || toDataSource == nullptr) {
    if (library != nullptr) dlclose(library);
    raiseState(FW_STATE_IM009);
    return 1;
  }
  if (translationLibraryPath.assignZ(libraryPath) != 0) {
    dlclose(library);
    return 1;
  }
  translationLibrary = library;
  translateToDriver = reinterpret_cast<FwTranslateFn>(toDriver);
  translateToDataSource = reinterpret_cast<FwTranslateFn>(toDataSource);
  return 0;
}

int BaseConnection::translate(FwTranslateFn fn, SQLSMALLINT sqlType, void* buffer, SQLINTEGER length) {
  if (translationLibrary == nullptr || fn == nullptr) return 0;
  unsigned char message[512];
  message[0] = 0;
  int16_t messageLength = 0;
  int32_t outLength = length;
  fn(translationOption, sqlType, buffer, length, buffer, length, &outLength, message, static_cast<int16_t>(sizeof message),
     &messageLength);
  if (messageLength != 0) {
    // The library's length is its own claim: never read past the buffer we gave it.
    size_t n = messageLength < 0 ? 0 : static_cast<size_t>(messageLength);
    if (n > sizeof message - 1) n = sizeof message - 1;
    const void* end = std::memchr(message, 0, n);
    if (end != nullptr) n = static_cast<size_t>(static_cast<const unsigned char*>(end) - message);
    message[n] = 0;
    raiseStateMsg(RT_STATE_HY000, FW_MSG_TRANSLATION_ERROR)->addArgA(reinterpret_cast<const char*>(message));
    return 1;
  }
  if (outLength != length) {
    raiseStateMsg(RT_STATE_HY000, FW_MSG_TRANSLATION_SIZE);
    return 1;
  }
  return 0;
}

int BaseConnection::translateDataSourceToDriver(SQLSMALLINT sqlType, void* buffer, SQLINTEGER length) {
  return translate(translateToDriver, sqlType, buffer, length);
}

int BaseConnection::translateDriverToDataSource(SQLSMALLINT sqlType, void* buffer, SQLINTEGER length) {
  return translate(translateToDataSource, sqlType, buffer, length);
}
