// baseconn: construction and destruction of a connection, its API bracket, the default hooks,
// its driver strings and its narrow data source name.
#include "framework/baseconn.h"

#include <unicode/ustring.h>

#include <cstring>
#include <new>

#include "framework/apiguard.h"
#include "framework/baseenv.h"
#include "framework/basestmt.h"
#include "hxutilw/ansicp.h"
#include "hxutilw/convert.h"
#include "hxutilw/drvstr.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"

namespace {

const char16_t* const kEmptyKeywordList[] = {u""};

}  // namespace

uint32_t fwUtf8ToUnits(const char* text, uint32_t bytes, char16_t* out, uint32_t units) {
  if (units == 0) return 0;
  int32_t produced = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out, static_cast<int32_t>(units - 1), &produced, text, static_cast<int32_t>(bytes), 0xFFFD,
                       nullptr, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR || produced > static_cast<int32_t>(units - 1)) {
    produced = static_cast<int32_t>(units - 1);
    if (produced > 0 && rtIsLead(out[produced - 1])) --produced;
  } else if (U_FAILURE(status)) {
    produced = 0;
  }
  out[produced] = 0;
  return static_cast<uint32_t>(produced);
}

void* BaseConnection::operator new(size_t size) noexcept { return ramAllocZeroed(size); }

void BaseConnection::operator delete(void* block) noexcept { ramFree(block); }

BaseConnection::BaseConnection(BaseEnv* env) : environment(env), diagnostics(this) {
  if (environment != nullptr) environment->addConnection(this);
  // The application code page starts as the ANSI code page's IANA number (windows-1252, IANA
  // 2252, when it has none); the connect chooses it again.
  const int32_t iana = windowsCodePageToIana(static_cast<int32_t>(ansiCodePage()));
  applicationCodePage = iana == RT_IANA_NONE ? RT_IANA_WINDOWS_1252 : iana;
}

BaseConnection::~BaseConnection() {
  // Disconnect deletes the statements and descriptors; whatever is left goes with the
  // connection rather than outliving it with a dangling owner.
  while (statements.tail != nullptr) delete static_cast<BaseStatement*>(statements.tail->next);
  while (descriptors.tail != nullptr) {
    RtListNode* descriptor = descriptors.tail->next;
    descriptors.remove(descriptor);
    delete descriptor;
  }
  pool.clear();
  deferredAttrs.deleteAll();
  delete characterConverter;
  characterConverter = nullptr;
  ramFree(statementScratch);
  statementScratch = nullptr;
  unloadTranslationLibrary();
  ramFree(dataSourceNameA);
  dataSourceNameA = nullptr;
  // ---- browse connect ----
  discardBrowseState();
  // ---- end of browse connect ----
  if (environment != nullptr) environment->removeConnection(this);
}

void BaseConnection::freeHandle(BaseConnection* connection) {
  if (connection == nullptr) return;
  if (connection->environment != nullptr) {
    connection->environment->removeConnection(connection);
    connection->environment = nullptr;
  }
  delete connection;
}

int BaseConnection::diagOdbc2Behaviour() { return environment != nullptr && environment->odbc2() ? 1 : 0; }

bool BaseConnection::releaseShare() {
  if (shareCount == 0) return false;
  --shareCount;
  return true;
}

/* ---- the API bracket ---- */

void BaseConnection::lockApi() {
  // The per-driver lock first, then the connection's own: the statement layer takes them in
  // the same order.
  RtCritSec* driverLock = nullptr;
  if (threadModel == ThreadPerDriver && environment != nullptr && !driverLockOff.load())
    driverLock = fwDriverLock(environment->driverId);
  if (driverLock != nullptr) driverLock->enter();
  connectionLock.enter();
  if (apiDepth_ < kMaxApiDepth) {
    heldDriverLocks_[apiDepth_] = driverLock;
    heldTransactionLock_[apiDepth_] = false;
  } else if (driverLock != nullptr) {
    // Nested this deep the outer entries hold what serialises us; no record is left to undo it.
    driverLock->leave();
  }
  ++apiDepth_;
}

void BaseConnection::unlockApi() {
  if (apiDepth_ == 0) return;
  --apiDepth_;
  RtCritSec* driverLock = nullptr;
  if (apiDepth_ < kMaxApiDepth) {
    driverLock = heldDriverLocks_[apiDepth_];
    heldDriverLocks_[apiDepth_] = nullptr;
  }
  connectionLock.leave();
  if (driverLock != nullptr) driverLock->leave();
}

void BaseConnection::unlockConnection() { connectionLock.leave(); }

int BaseConnection::enterApi(uint16_t id) {
  lockApi();
  // Refused only when the list is current on another thread, which the API lock rules out
  // unless the application switched locking off.
  if (diagnostics.enterCall(id) != 0) return 1;
  apiId = id;
  if (fwGuardedInt([&] { return onEnterApi(); }) != 0) return 1;
  // Taken only where the bracket can record it, or leaveApi would never give it back; an entry
  // nested deeper runs inside outer ones that hold the API lock.
  if ((enlistmentState == 1 || enlistmentState == 2) && apiDepth_ - 1 < kMaxApiDepth) {
    if (fwGuardedInt([&] { return enterTransactionLock(); }) != 0) return 1;
    heldTransactionLock_[apiDepth_ - 1] = true;
  }
  return 0;
}

SQLRETURN BaseConnection::leaveApi(SQLRETURN rc) {
  rc = diagnostics.leaveCall(rc);
  // The enlistment may have ended during the call: what the entry took is what is left.
  const bool transactionLock = apiDepth_ > 0 && apiDepth_ - 1 < kMaxApiDepth && heldTransactionLock_[apiDepth_ - 1];
  unlockApi();
  if (fwGuardedInt([&] { return onLeaveApi(); }) != 0) rc = SQL_ERROR;
  if (transactionLock && fwGuardedInt([&] { return leaveTransactionLock(); }) != 0) rc = SQL_ERROR;
  return rc;
}

/* ---- default hooks ---- */

namespace {

int postGeneral() {
  raiseState(RT_STATE_HY000);
  return 1;
}

int postNotImplemented() {
  raiseState(RT_STATE_HYC00);
  return 1;
}

}  // namespace

int BaseConnection::readDriverOptions(RtValuePairs*) { return postGeneral(); }
int BaseConnection::readDriverOptionsW(RtValuePairsW*) { return postGeneral(); }
int BaseConnection::openConnectionWithOutput(void*, uint16_t, RtValuePairs*) { return postGeneral(); }
int BaseConnection::openConnectionWithOutputW(void*, uint16_t, RtValuePairsW*) { return postGeneral(); }

int BaseConnection::getDriverResourceStr(uint16_t id, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  static const char kTail[] = " Driver failed to override getDriverResourceStr";
  char digits[8];
  uint32_t n = u16ToTextZA(digits, id);
  uint32_t at = 0;
  for (uint32_t i = 0; i < n && at + 1 < size; ++i) buffer[at++] = digits[i];
  for (uint32_t i = 0; kTail[i] != 0 && at + 1 < size; ++i) buffer[at++] = kTail[i];
  buffer[at] = 0;
  return 0;
}

int BaseConnection::getDriverResourceStrW(uint16_t id, char16_t* buffer, uint32_t units) {
  char narrow[80];
  getDriverResourceStr(id, narrow, sizeof narrow);
  if (buffer == nullptr || units == 0) return 0;
  uint32_t at = 0;
  for (; narrow[at] != 0 && at + 1 < units; ++at) buffer[at] = static_cast<unsigned char>(narrow[at]);
  buffer[at] = 0;
  return 0;
}

int BaseConnection::beginTransaction() { return 0; }
int BaseConnection::commitOrRollback(int) { return postGeneral(); }
int BaseConnection::getDriverInfo(uint16_t, uintptr_t*, uint32_t*) { return postGeneral(); }

int BaseConnection::isRawBinaryType(SQLSMALLINT) { return 0; }

int BaseConnection::isFunctionSupported(uint16_t, SQLUSMALLINT* answer) {
  *answer = SQL_TRUE;
  return 0;
}

int BaseConnection::init() { return 0; }

int BaseConnection::promptForConnectInfoW(void*, uint16_t, int* cancelled, RtValuePairsW*) {
  if (cancelled != nullptr) *cancelled = 0;
  return 0;
}

int BaseConnection::promptForConnectInfo(void*, uint16_t, int* cancelled, RtValuePairs*) {
  if (cancelled != nullptr) *cancelled = 0;
  return 0;
}

int BaseConnection::getDriverAttributesW(void** list) {
  if (list != nullptr) *list = nullptr;
  return 0;
}

int BaseConnection::getDriverAttributes(void** list) {
  if (list != nullptr) *list = nullptr;
  return 0;
}

int BaseConnection::getXaOpenInfo(char** openString, char** libraryPath) {
  if (openString != nullptr) *openString = nullptr;
  if (libraryPath != nullptr) *libraryPath = nullptr;
  return 0;
}

int BaseConnection::driverEnlistInDtc(void*) { return postNotImplemented(); }
int BaseConnection::beforeXaOpen() { return 0; }
int BaseConnection::onDtcTransactionEnd() { return 0; }
int BaseConnection::afterXaOpen() { return 0; }
int BaseConnection::afterDtcEnlist() { return 0; }
int BaseConnection::onDtcUnenlist() { return 0; }
int BaseConnection::onEnterApi() { return 0; }
int BaseConnection::onLeaveApi() { return 0; }
int BaseConnection::beforeDtcWorkerStart() { return 0; }
int BaseConnection::afterDtcWorkerEnlist() { return 0; }
int BaseConnection::onDtcAbort() { return 0; }
void* BaseConnection::getDtcWorkerThread() { return nullptr; }
int BaseConnection::beginXaTransaction() { return postNotImplemented(); }
int BaseConnection::endXaTransaction() { return postNotImplemented(); }
const char16_t* const* BaseConnection::getFailoverKeywords() { return kEmptyKeywordList; }
const char16_t* const* BaseConnection::getFailoverShortKeywords() { return kEmptyKeywordList; }
const char16_t* const* BaseConnection::getFailoverDefaults() { return kEmptyKeywordList; }

RtDataSink* BaseConnection::createDataSink(uint32_t) {
  postGeneral();
  return nullptr;
}

RtDataSource* BaseConnection::createDataSource(uint32_t) {
  postGeneral();
  return nullptr;
}

/* ---- driver strings and the data source name ---- */

const TypeRecord* BaseConnection::catalogTypeTable(uint32_t* rowCount) {
  *rowCount = 0;
  return nullptr;
}

uint32_t BaseConnection::loadDriverString(uint16_t id, char16_t* buffer) {
  constexpr uint32_t kUnits = RT_RESOURCE_STRING_UNITS;
  buffer[0] = 0;
  uint32_t length = 0;
  if (flagsB & WideHooks) {
    if (fwGuardedInt([&] { return getDriverResourceStrW(id, buffer, kUnits); }) != 0) buffer[0] = 0;
    buffer[kUnits - 1] = 0;
    length = strLenW(buffer);
  } else {
    char narrow[1024];
    narrow[0] = 0;
    if (fwGuardedInt([&] { return getDriverResourceStr(id, narrow, sizeof narrow); }) != 0) narrow[0] = 0;
    narrow[sizeof narrow - 1] = 0;
    const uint32_t bytes = static_cast<uint32_t>(std::strlen(narrow));
    if (unicodeMode == 2) {
      // The hook wrote UTF-16 units into the byte buffer.
      uint32_t units = bytes / 2;
      const auto* wide = reinterpret_cast<const char16_t*>(narrow);
      uint32_t n = 0;
      while (n < units && n < sizeof narrow / 2 && wide[n] != 0) ++n;
      if (n > kUnits - 1) n = kUnits - 1;
      if (n > 0 && n < units && rtIsLead(wide[n - 1])) --n;
      std::memcpy(buffer, wide, n * sizeof(char16_t));
      buffer[n] = 0;
      length = n;
    } else if (unicodeMode == 3 || applicationCodePage == 106) {
      length = fwUtf8ToUnits(narrow, bytes, buffer, kUnits);
    } else {
      // The application code page: the ANSI code page's converter stands in until the
      // connection's own converters exist.
      int32_t n = ansiToUtf16(narrow, bytes, buffer, kUnits - 1);
      length = n < 0 ? 0 : static_cast<uint32_t>(n);
      buffer[length] = 0;
    }
  }
  return length;
}

const char* BaseConnection::getDataSourceNameA() {
  if (dataSourceNameA != nullptr) return dataSourceNameA;
  if (dataSourceName.text == nullptr || dataSourceName.length == 0) return "Default";
  // UTF-8 stands for the client encoding until the connection's converters exist; a name that
  // does not convert keeps the low byte of each unit.
  const char* converted = dataSourceName.toMultiByte(RtEncodingUtf8);
  if (converted != nullptr) dataSourceNameA = ramStrDupA(converted);
  else dataSourceNameA = ramDupNarrow(dataSourceName.text, dataSourceName.length);
  return dataSourceNameA != nullptr ? dataSourceNameA : "Default";
}

int BaseConnection::setDataSourceName(const char16_t* name) {
  ramFree(dataSourceNameA);
  dataSourceNameA = nullptr;
  if (name == nullptr || name[0] == 0) {
    dataSourceName.clear();
    return 0;
  }
  return dataSourceName.assignZ(name);
}

int BaseConnection::failIfSet(uint32_t flag, uint16_t messageId) {
  if (flag == 0) return 0;
  raiseStateMsg(RT_STATE_HY000, messageId);
  return 1;
}
