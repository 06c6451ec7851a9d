// The driver's connection object: what its constructor sets up for the framework, the statement
// factory, the module's file name, the message table of server-supplied texts, the driver
// attribute list and the failover keyword lists.
#include "driver/drvconn.h"

#include <dlfcn.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <cstring>
#include <new>
#include <string>

#include "driver/drvkeywords.h"
#include "driver/drvmsg.h"
#include "driver/drvstmt.h"
#include "driver/drvxa.h"
#include "framework/basepara.h"
#include "hxutilw/basediag.h"
#include "hxutilw/wingetst.h"
#include "ram/ramalloc.h"

namespace {

// Capability words for this server (the framework gives each bit its meaning).
constexpr uint32_t kFlagsA = 0xD803A400u;
constexpr uint32_t kFlagsB = 0x80800u | 0x80u;
// The message table grows this many entries at a time.
constexpr uint16_t kMessageGrowth = 20;
// Ids are 16-bit: the table cannot hold more entries than ids remain after its first one.
constexpr uint32_t kMessageLimit = 0xFFFFu - DRV_MSG_FIRST_SERVER_STRING + 1u;
// The longest message text taken, in bytes.
constexpr uint32_t kMessageTextLimit = 1u << 20;
// The module path is read into at most this many units.
constexpr uint32_t kModulePathUnits = 522;

// Copies a terminated text into units units, cut before a surrogate pair that does not fit.
void copyBounded(char16_t* out, uint32_t units, const char16_t* text) {
  if (out == nullptr || units == 0) return;
  uint32_t n = 0;
  if (text != nullptr) {
    while (text[n] != 0 && n + 1 < units) ++n;
    if (n > 0 && text[n] != 0 && U16_IS_LEAD(text[n - 1])) --n;
    std::memcpy(out, text, n * sizeof(char16_t));
  }
  out[n] = 0;
}

const char16_t* const kFailoverKeywords[] = {u"Host", u"Port", u"*ServerDataSource", u""};
const char16_t* const kFailoverShortKeywords[] = {u"HST", u"PRT", u"*SDSN", u""};
// No defaults: the framework reads one entry per keyword, so every keyword has its empty one.
const char16_t* const kFailoverDefaults[] = {u"", u"", u"", u""};

}  // namespace

CorvantisConnection::CorvantisConnection(BaseEnv* env) : BaseConnection(env) {
  drvRegisterMessages();
  driverInfoTable = drvInfoTable();
  // The literal quote is the framework's own ('); identifiers are quoted with ".
  identifierQuote[0] = u'"';
  identifierQuote[1] = u'"';
  flagsA |= kFlagsA;
  flagsB |= kFlagsB;
  blockFetchForUpdate = 1;
  // Text between the driver and the client core is UTF-8.
  unicodeMode = 3;
  unicodeModeAttr = 2;
  maxBytesPerChar = 4;
  minBytesPerChar = 1;
  // Positioned update and delete and FOR UPDATE stay with the framework's emulation: the server
  // takes none of them natively.
  prepareFlags &= ~static_cast<uint32_t>(PrepPositionedUpdate | PrepPositionedDelete | PrepNativeForUpdate |
                                         PrepAddForUpdate);
  /* ---- parameters and prepare ---- */
  // Long data-at-execution values go to the server chunk by chunk as SQLPutData brings them,
  // never collected whole first (the capability word above carries the bit too).
  flagsA |= FW_CONN_STREAMED_LONG_DATA;
  // A binding may change between executions as long as it does not grow past what the server
  // was told: the statement checks that itself, so the framework's any-change check stays off.
  paramTypeCheckOff = 1;
  /* ---- end of parameters and prepare ---- */
}

CorvantisConnection::~CorvantisConnection() {
  // ---- the XA resource managers on this connection ----
  drvXaForgetConnection(this);  // also a parked slot never taken by an xa_open
  // ---- end of the XA resource managers on this connection ----
  ramFree(clientCodePageNameCache.exchange(nullptr));
  releaseServerInfo();
  clearDriverMessages();
  delete driverAttributes;
  driverAttributes = nullptr;
  ramFree(pendingLogonId);
  pendingLogonId = nullptr;
  if (pendingPassword != nullptr)
    std::memset(pendingPassword, 0, std::char_traits<char16_t>::length(pendingPassword) * sizeof(char16_t));
  ramFree(pendingPassword);
  pendingPassword = nullptr;
}

BaseStatement* CorvantisConnection::createStatement() {
  // The framework's objects come zero-filled from its allocator, which reports a failure.
  auto* statement = new CorvantisStatement(this);
  if (statement == nullptr) return nullptr;
  if (statement->init() != 0) {
    delete statement;
    return nullptr;
  }
  return statement;
}

int CorvantisConnection::getDriverFileName(char16_t* buffer, uint32_t units) {
  if (buffer == nullptr || units == 0) return 1;
  buffer[0] = 0;
  Dl_info info;
  std::memset(&info, 0, sizeof info);
  // Any function of this module names it; this one is the module's own for certain.
  if (dladdr(reinterpret_cast<void*>(&drvRegisterMessages), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == 0) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  const char* name = std::strrchr(info.dli_fname, '/');
  name = name != nullptr ? name + 1 : info.dli_fname;
  char16_t path[kModulePathUnits];
  fwUtf8ToUnits(name, static_cast<uint32_t>(std::strlen(name)), path, kModulePathUnits);
  copyBounded(buffer, units, path);
  return 0;
}

int CorvantisConnection::getDriverAttributesW(void** list) {
  if (list != nullptr) *list = driverAttributes;
  return 0;
}

int CorvantisConnection::getDriverResourceStrW(uint16_t id, char16_t* buffer, uint32_t units) {
  if (buffer == nullptr || units == 0) return 0;
  if (id < DRV_MSG_FIRST_SERVER_STRING) {
    winLoadDriverString(buffer, units, id);
    buffer[units - 1] = 0;
    return 0;
  }
  RtCritSecGuard guard(driverMessagesLock);
  const uint32_t index = static_cast<uint32_t>(id) - DRV_MSG_FIRST_SERVER_STRING;
  copyBounded(buffer, units, index < driverMessageCount ? driverMessages[index] : nullptr);
  return 0;
}

int CorvantisConnection::addDriverMessage(const char* text, uint32_t length, uint16_t* id) {
  if (id != nullptr) *id = 0;
  if (text == nullptr) length = 0;
  // No server text comes near this; a length beyond it is not one to trust.
  if (length > kMessageTextLimit) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  // The copy first: a failure leaves the table as it was.
  auto* copy = static_cast<char16_t*>(ramAlloc((static_cast<size_t>(length) + 1) * sizeof(char16_t)));
  if (copy == nullptr) return 1;
  fwUtf8ToUnits(text != nullptr ? text : "", length, copy, length + 1);

  RtCritSecGuard guard(driverMessagesLock);
  if (driverMessageCount >= kMessageLimit) {
    ramFree(copy);
    raiseState(RT_STATE_HY000);
    return 1;
  }
  if (driverMessageCount == driverMessageCapacity) {
    uint32_t capacity = static_cast<uint32_t>(driverMessageCapacity) + kMessageGrowth;
    if (capacity > kMessageLimit) capacity = kMessageLimit;
    // A new array, so that a failure keeps the old one and every entry in it.
    auto* grown = static_cast<char16_t**>(ramAlloc(capacity * sizeof(char16_t*)));
    if (grown == nullptr) {
      ramFree(copy);
      return 1;
    }
    if (driverMessageCount > 0) std::memcpy(grown, driverMessages, driverMessageCount * sizeof(char16_t*));
    ramFree(driverMessages);
    driverMessages = grown;
    driverMessageCapacity = static_cast<uint16_t>(capacity);
  }
  const uint16_t index = driverMessageCount;
  driverMessages[index] = copy;
  driverMessageCount = static_cast<uint16_t>(index + 1);
  if (id != nullptr) *id = static_cast<uint16_t>(DRV_MSG_FIRST_SERVER_STRING + index);
  return 0;
}

void CorvantisConnection::clearDriverMessages() {
  RtCritSecGuard guard(driverMessagesLock);
  for (uint16_t i = 0; i < driverMessageCount; ++i) ramFree(driverMessages[i]);
  ramFree(driverMessages);
  driverMessages = nullptr;
  driverMessageCount = 0;
  driverMessageCapacity = 0;
}

const char16_t* const* CorvantisConnection::getFailoverKeywords() { return kFailoverKeywords; }
const char16_t* const* CorvantisConnection::getFailoverShortKeywords() { return kFailoverShortKeywords; }
const char16_t* const* CorvantisConnection::getFailoverDefaults() { return kFailoverDefaults; }
