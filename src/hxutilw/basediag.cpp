// basediag: the driver-level record and list, raising by SQLSTATE id, the message prefix,
// ODBC record order, the API exit rule and the copy of narrow records to the system log.
#include "hxutilw/basediag.h"

#include <syslog.h>
#include <unicode/ustring.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>

#include "hxutilw/drvstr.h"
#include "hxutilw/perthread.h"

namespace {

bool isConnectionMessage(uint16_t id) { return (id >= 1200 && id <= 1499) || (id >= 3800 && id <= 4099); }

// The log takes UTF-8 whatever the record's own narrow kind; an unpaired surrogate becomes U+FFFD
// rather than costing the line.
std::string utf8Of(const std::u16string& text) {
  if (text.size() > INT32_MAX / 3) return std::string();
  std::string out(text.size() * 3, '\0');  // 3 bytes per unit at the most, U+FFFD included
  int32_t produced = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &produced, text.data(),
                     static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  out.resize(U_SUCCESS(status) ? static_cast<size_t>(produced) : 0);
  return out;
}

std::atomic<RtEventLogWriter> g_eventLogWriter{nullptr};

// The record goes to the system log with the program's name, as the event source would carry
// it.  The process's own syslog settings (openlog) are left alone: the host may use them.
void writeEventLog(RtDiagOwner* owner, BaseError* record) {
  char16_t name[RT_RESOURCE_STRING_UNITS];
  diagProductName(owner, name);
  char16_t state[6];
  record->sqlState(state);
  std::u16string text = u"[Halvorsund][ODBC ";
  text += name;
  text += u" driver]";
  text += record->text();
  text += u' ';
  text += state;
  const std::string line = utf8Of(text);
  int priority = record->isWarning() ? LOG_WARNING : LOG_ERR;
  if (RtEventLogWriter writer = g_eventLogWriter.load(std::memory_order_acquire)) {
    writer(priority, line.c_str());
    return;
  }
  // The text is data, never a format.
  syslog(LOG_USER | priority, "%s: %s", program_invocation_short_name, line.c_str());
}

}  // namespace

void rtSetEventLogWriter(RtEventLogWriter writer) { g_eventLogWriter.store(writer, std::memory_order_release); }

uint32_t diagProductName(RtDiagOwner* owner, char16_t* buffer) {
  uint32_t n = 0;
  if (owner != nullptr) {
    n = owner->loadDriverString(RT_MSG_DRIVER_NAME, buffer);
    if (n == 0) n = owner->loadDriverString(RT_MSG_PRODUCT_NAME, buffer);
  } else {
    n = winLoadDriverString(buffer, RT_RESOURCE_STRING_UNITS, RT_MSG_PRODUCT_NAME);
  }
  if (n >= RT_RESOURCE_STRING_UNITS) n = RT_RESOURCE_STRING_UNITS - 1;
  if (n == 0) {
    static const char16_t kDefault[] = u"Corvantis";
    std::memcpy(buffer, kDefault, sizeof kDefault);
    n = sizeof kDefault / sizeof kDefault[0] - 1;
  }
  buffer[n] = 0;
  return n;
}

/* ---- BaseError ---- */

void BaseError::sqlState(char16_t out[6]) const {
  if (explicitState[0] != 0) {
    std::memcpy(out, explicitState, 6 * sizeof(char16_t));
    out[5] = 0;
    return;
  }
  uint16_t id = stateId;
  if (id < RT_STATE_FIRST || id > RT_STATE_LAST) id = (flags & OutOfMemory) ? RT_STATE_HY001 : RT_STATE_HY000;
  const char* code = rtStringTableText(id);
  if (code == nullptr) code = "HY000";
  uint32_t i = 0;
  for (; i < 5 && code[i] != 0; ++i) out[i] = static_cast<char16_t>(code[i]);
  for (; i < 5; ++i) out[i] = u' ';
  out[5] = 0;
}

namespace {

// 0 for 08S01, 1 for 01S01, 2 for classes 03 to HZ, 3 for class IM, 4 for the rest.
int stateRank(const char16_t s[6]) {
  if (std::memcmp(s, u"08S01", 5 * sizeof(char16_t)) == 0) return 0;
  if (std::memcmp(s, u"01S01", 5 * sizeof(char16_t)) == 0) return 1;
  auto classAtLeast = [&](char16_t a, char16_t b) { return s[0] > a || (s[0] == a && s[1] >= b); };
  auto classAtMost = [&](char16_t a, char16_t b) { return s[0] < a || (s[0] == a && s[1] <= b); };
  if (classAtLeast(u'0', u'3') && classAtMost(u'H', u'Z')) return 2;
  if (s[0] == u'I' && s[1] == u'M') return 3;
  return 4;
}

}  // namespace

int16_t BaseError::compare(const RtObject* other) const {
  const auto* b = dynamic_cast<const BaseError*>(other);
  if (b == nullptr) return 0;
  if (rowNumber != b->rowNumber) return rowNumber < b->rowNumber ? -1 : 1;
  char16_t sa[6], sb[6];
  sqlState(sa);
  b->sqlState(sb);
  int ra = stateRank(sa), rb = stateRank(sb);
  if (ra != rb) return ra < rb ? -1 : 1;
  return 0;
}

char16_t* diagPrefixW(char16_t* buffer) {
  static const char16_t kPrefix[] = u"[Halvorsund][ODBC ";
  constexpr uint32_t n = sizeof kPrefix / sizeof kPrefix[0] - 1;
  std::memcpy(buffer, kPrefix, n * sizeof(char16_t));
  buffer[n] = 0;
  return buffer + n;
}

void BaseError::formatText(const RtErrorList* list, char16_t* buffer, int32_t bufferLength, int32_t* total,
                           int* truncated) {
  if (truncated != nullptr) *truncated = 0;
  const char16_t* body = text();
  const uint32_t bodyLength = textLength();
  if (bodyLength == 0) {
    if (total != nullptr) *total = 0;
    if (buffer != nullptr && bufferLength > 0) buffer[0] = 0;
    return;
  }
  // The prefix: "[Halvorsund][ODBC <product> driver]" and, for records with a native error on a
  // connection, "[<DBMS name>]".
  RtDiagOwner* owner = list != nullptr ? list->owner : nullptr;
  const auto* baseList = dynamic_cast<const BaseErrorList*>(list);
  char16_t prefix[3 * RT_RESOURCE_STRING_UNITS + 64];
  char16_t name[RT_RESOURCE_STRING_UNITS];
  char16_t* p = diagPrefixW(prefix);
  auto put = [&](const char16_t* s, uint32_t maxUnits) {
    for (uint32_t i = 0; i < maxUnits && s[i] != 0; ++i) *p++ = s[i];
  };
  if (owner == nullptr && baseList != nullptr && baseList->componentName != nullptr) {
    put(baseList->componentName, RT_RESOURCE_STRING_UNITS - 1);
  } else {
    put(name, diagProductName(owner, name));
    put(u" driver", 7);
  }
  *p++ = u']';
  if (owner != nullptr && nativeError != 0 && !(flags & NoServerPart)) {
    const char16_t* dbms = owner->diagDbmsName();
    *p++ = u'[';
    if (dbms != nullptr && dbms[0] != 0) {
      put(dbms, RT_RESOURCE_STRING_UNITS - 1);
    } else {
      uint32_t n = owner->loadDriverString(RT_MSG_PRODUCT_NAME, name);
      if (n >= RT_RESOURCE_STRING_UNITS) n = RT_RESOURCE_STRING_UNITS - 1;
      name[n] = 0;
      put(name, n);
    }
    *p++ = u']';
  }
  const uint32_t prefixLength = static_cast<uint32_t>(p - prefix);
  const uint64_t full = static_cast<uint64_t>(prefixLength) + bodyLength;
  if (total != nullptr) *total = full > INT32_MAX ? INT32_MAX : static_cast<int32_t>(full);
  if (buffer == nullptr || bufferLength <= 0) {
    if (truncated != nullptr) *truncated = 1;
    return;
  }
  const uint64_t room = static_cast<uint64_t>(bufferLength) - 1;
  uint64_t copied = full;
  if (full > room) {
    if (truncated != nullptr) *truncated = 1;
    copied = room;
  }
  // A cut never leaves half of a surrogate pair behind, in the prefix (a DBMS or product name)
  // as little as in the text.
  auto unitAt = [&](uint64_t i) { return i < prefixLength ? prefix[i] : body[i - prefixLength]; };
  if (copied != 0 && copied < full && rtIsLead(unitAt(copied - 1)) && rtIsTrail(unitAt(copied))) --copied;
  uint32_t fromPrefix = static_cast<uint32_t>(copied < prefixLength ? copied : prefixLength);
  std::memcpy(buffer, prefix, fromPrefix * sizeof(char16_t));
  uint32_t fromBody = static_cast<uint32_t>(copied - fromPrefix);
  std::memcpy(buffer + fromPrefix, body, fromBody * sizeof(char16_t));
  buffer[fromPrefix + fromBody] = 0;
}

/* ---- BaseErrorList ---- */

BaseErrorList::BaseErrorList(RtDiagOwner* listOwner) : RtErrorList(listOwner, 1) {}

BaseErrorList::~BaseErrorList() = default;

RtError* BaseErrorList::outOfMemoryRecord() { return rtStaticRecord<BaseError, RtError::OutOfMemory>(); }

RtError* BaseErrorList::discardRecord() { return rtStaticRecord<BaseError, RtError::Frozen>(); }

RtError* BaseErrorList::createRecord(uint16_t messageId, const char16_t* text, int warning, uint16_t stateId,
                                     int32_t nativeError) {
  BaseError* record = rtNewRecord<BaseError>(messageId, text, warning, stateId, nativeError);
  if (record != nullptr) stampPosition(record);
  return record;
}

RtError* BaseErrorList::createRecordA(uint16_t messageId, const char* text, RtEncodingKind kind, int warning,
                                      uint16_t stateId, int32_t nativeError) {
  BaseError* record = rtNewRecordA<BaseError>(messageId, text, kind, warning, stateId, nativeError);
  if (record == nullptr) return nullptr;
  stampPosition(record);
  if (owner != nullptr && owner->diagEventLogEnabled()) writeEventLog(owner, record);
  return record;
}

void BaseErrorList::stampPosition(BaseError* record) const {
  if (rowSource != nullptr) record->rowNumber = static_cast<int32_t>(*rowSource + 1);
  if (columnSource != nullptr) record->columnNumber = *columnSource;
}

BaseError* BaseErrorList::recordAt(int32_t n) {
  if (n < 1) return nullptr;
  RtError* record;
  if (allocationFailed()) {
    record = n == 1 ? outOfMemoryRecord() : recordAtIndex(static_cast<uint32_t>(n - 2));
  } else {
    record = recordAtIndex(static_cast<uint32_t>(n - 1));
  }
  return dynamic_cast<BaseError*>(record);
}

void BaseErrorList::sort() {
  orderFlags |= NoOrder;
  // Equal records keep the order in which they were raised and sorting needs no memory: each
  // record moves in after the last one that does not sort after it.  The place is found by binary
  // search, so an array operation with thousands of row errors costs n log n compares, not n^2.
  for (uint32_t i = 1; i < count; ++i) {
    void* moving = items[i];
    const auto* key = static_cast<const RtObject*>(moving);
    uint32_t lo = 0, hi = i;
    while (lo < hi) {
      uint32_t mid = lo + (hi - lo) / 2;
      if (static_cast<const RtObject*>(items[mid])->compare(key) > 0)
        hi = mid;
      else
        lo = mid + 1;
    }
    if (lo == i) continue;
    std::memmove(items + lo + 1, items + lo, (i - lo) * sizeof(void*));
    items[lo] = moving;
  }
}

bool BaseErrorList::hasOnlyWarnings() const {
  if (count == 0 || allocationFailed()) return false;
  for (uint32_t i = 0; i < count; ++i) {
    if (!recordAtIndex(i)->isWarning()) return false;
  }
  return true;
}

int BaseErrorList::enterCall(uint16_t apiFunctionId) {
  PerThreadRecord* record = perThreadCurrent();
  if (record == nullptr) return 0;  // no record to hold a current list: the call runs unreported
  if (pushErrorListOn(this, record) != 0) return 1;
  // A call that enters its own handle again keeps the outer call's records and function id.
  if (nestedPushes == 0) {
    clear();
    functionId = apiFunctionId;
  }
  return 0;
}

SQLRETURN BaseErrorList::leaveCall(SQLRETURN rc) {
  // A refused entry left the list to the thread it is current on: nothing of it is read here.
  if (!errorListIsOnThisThread(this)) return rc;
  if (rc == SQL_SUCCESS && hasOnlyWarnings()) rc = SQL_SUCCESS_WITH_INFO;
  // Sorted while still held: once removed, the list may become current on another thread.
  if (nestedPushes == 0 && count >= 2) sort();
  removeErrorList(this);
  return rc;
}

/* ---- raising by SQLSTATE id ---- */

RtError* raiseDiag(uint16_t stateId, uint16_t messageId, int warning) {
  RtErrorList* list = currentErrorList();
  if (list == nullptr) return rtFrozenRecord();
  char16_t text[RT_RESOURCE_STRING_UNITS];
  text[0] = 0;
  if (messageId == 0) {
    if (stateId >= RT_STATE_FIRST && stateId <= RT_STATE_LAST)
      winLoadDriverString(text, RT_RESOURCE_STRING_UNITS, static_cast<uint16_t>(stateId + RT_STATE_TEXT_OFFSET));
  } else if (isConnectionMessage(messageId)) {
    if (list->owner != nullptr) {
      uint32_t n = list->owner->loadDriverString(messageId, text);
      text[n < RT_RESOURCE_STRING_UNITS ? n : RT_RESOURCE_STRING_UNITS - 1] = 0;
    }
  } else {
    winLoadDriverString(text, RT_RESOURCE_STRING_UNITS, messageId);
  }
  return addError(list->createRecord(messageId, text, warning, stateId, 0));
}

RtError* raiseState(uint16_t stateId) { return raiseDiag(stateId, 0, 0); }

RtError* raiseStateWarning(uint16_t stateId) { return raiseDiag(stateId, 0, 1); }

RtError* raiseStateMsg(uint16_t stateId, uint16_t messageId) { return raiseDiag(stateId, messageId, 0); }

RtError* raiseStateMsgWarning(uint16_t stateId, uint16_t messageId) { return raiseDiag(stateId, messageId, 1); }

static RtError* raiseText(uint16_t stateId, int32_t nativeError, const char16_t* text, int warning) {
  RtErrorList* list = currentErrorList();
  if (list == nullptr) return rtFrozenRecord();
  return addError(list->createRecord(0, text, warning, stateId, nativeError));
}

RtError* raiseStateText(uint16_t stateId, int32_t nativeError, const char16_t* text) {
  return raiseText(stateId, nativeError, text, 0);
}

RtError* raiseStateTextWarning(uint16_t stateId, int32_t nativeError, const char16_t* text) {
  return raiseText(stateId, nativeError, text, 1);
}
