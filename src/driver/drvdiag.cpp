// Server diagnostics: the client core's records of a handle become ODBC records on the calling
// thread's current list, with the client/server marks, the server's own SQLSTATE when its text
// carries one, and 08S01 where the link to the server is gone.
#include "driver/drvdiag.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include <unicode/utf16.h>

#include "driver/drvglue.h"
#include "driver/drvmsg.h"
#include "hxutilw/basediag.h"
#include "hxutilw/drvstr.h"
#include "hxutilw/wingetst.h"
#include "platform/uiwindow.h"
#include "ram/ramalloc.h"
#include "voccore/ktapi.h"
#include "voccore/voadmclt.h"

namespace {

// Records come in through a reader callback: postServerDiagnostics supplies one over the client
// core, and postDiagnosticsFrom asks it for the count first, then for records 1 to count.
// postServerDiagnosticRecord marks each one's origin, splits off a leading state and raises the
// rest on the current error list. That list is the shared state: showErrorsForPrompt walks it and
// empties it once the user has answered, so posting has to come first. dumpServerDiagnostics reads
// the core directly and leaves the list alone.
constexpr char16_t kClientPrefix[] = u"[Corvantis Client]";
constexpr char16_t kServerPrefix[] = u"[Corvantis Server]";
constexpr uint32_t kPrefixUnits = sizeof kServerPrefix / sizeof(char16_t) - 1;
constexpr uint32_t kRecordTextUnits = sizeof(DrvDiagRecordW::text) / sizeof(char16_t);
// No client core hands out more records for one handle; a count beyond it is not believed.
constexpr int32_t kMaxRecords = 0x7FFF;

// Components outside 1 to 5 belong to neither group: their text gets no prefix, but it is still
// searched for a leading SQLSTATE.
bool isClientComponent(uint16_t component) { return component == 1 || component == 2; }
bool isServerComponent(uint16_t component) { return component >= 3 && component <= 5; }

uint32_t lengthOf(const char16_t* text, uint32_t limit) {
  uint32_t n = 0;
  while (n < limit && text[n] != 0) ++n;
  return n;
}

// The framework's state id of a five-character SQLSTATE, 0 when it has none: a server state the
// framework also names (08S01, 08001, HYT00 ...) must be seen by the failover as that state.
uint16_t stateIdOf(const char16_t* state) {
  for (uint16_t id = RT_STATE_FIRST; id <= RT_STATE_LAST; ++id) {
    const char* code = rtStringTableText(id);
    if (code == nullptr) continue;
    // The match is exact and case counts, so a lower-case state that isStateText accepts finds an
    // id only if the table spells it that way.
    uint32_t i = 0;
    while (i < 5 && code[i] != 0 && static_cast<char16_t>(static_cast<unsigned char>(code[i])) == state[i]) ++i;
    if (i == 5 && code[5] == 0) return id;
  }
  return 0;
}

// A SQLSTATE is five letters or digits; a bracketed head of anything else is part of the message.
bool isStateText(const char16_t* state) {
  for (int i = 0; i < 5; ++i) {
    const char16_t c = state[i];
    if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) return false;
  }
  return true;
}

// What readFromCore gets through the void context. It lives on the stack of postServerDiagnostics,
// which suffices because postDiagnosticsFrom uses the reader only until it returns.
struct CoreHandle {
  uint16_t handle;
  uint16_t level;
};

int32_t readFromCore(void* context, int32_t number, DrvDiagRecordW* record, int32_t* count) {
  const auto* h = static_cast<const CoreHandle*>(context);
  return getDiagnosticW(h->handle, h->level, number, record, count);
}

bool coreSucceeded(int32_t rc) { return rc == 0 || rc == 1; }

}  // namespace

// The ranges include both ends: 2311 counts, 2312 does not. postServerDiagnosticRecord asks only
// when the text carried no SQLSTATE.
bool isCommunicationError(int32_t code) {
  switch (code) {
    case 2200:
    case 2201:
    case 2208:
    case 2251:
    case 5158:
      return true;
    default:
      return (code >= 2300 && code <= 2311) || (code >= 2400 && code <= 2406);
  }
}

// The text is split into a kept head, up to and including the first ']', and a tail that moves
// right. With capacity 8, "[A]msg" and prefix "[B]" give at = 3 and insert = 3, which leaves room
// for a tail of 1: the outcome is "[A][B]m".
void insertDiagnosticPrefix(char16_t* text, uint32_t capacity, const char16_t* prefix) {
  if (text == nullptr || capacity == 0 || prefix == nullptr) return;
  const uint32_t length = lengthOf(text, capacity - 1);
  text[length] = 0;
  const uint32_t prefixLength = lengthOf(prefix, capacity);
  uint32_t at = 0;
  while (at < length && text[at] != u']') ++at;
  at = at < length ? at + 1 : 0;
  const uint32_t room = capacity - 1;
  // The prefix itself may not fit after the kept head: then it is cut too.
  uint32_t insert = prefixLength;
  if (at + insert > room) insert = room - at;
  // Backs off only after a cut: a whole prefix ends as it was given, while a cut one may end on
  // half a surrogate pair.
  if (insert > 0 && insert < prefixLength && U16_IS_LEAD(prefix[insert - 1])) --insert;
  uint32_t tail = length - at;
  if (at + insert + tail > room) tail = room - at - insert;
  if (tail > 0 && tail < length - at && U16_IS_LEAD(text[at + tail - 1])) --tail;
  // The tail has to move before the prefix is written over its old place, and the two ranges can
  // overlap, hence memmove.
  std::memmove(text + at + insert, text + at, tail * sizeof(char16_t));
  std::memcpy(text + at, prefix, insert * sizeof(char16_t));
  text[at + insert + tail] = 0;
}

RtError* postServerDiagnosticRecord(const DrvDiagRecordW* record) {
  if (record == nullptr || (record->type != 1 && record->type != 2)) return nullptr;
  // Room for the whole text and a prefix: a record is never cut to make room for its mark.
  char16_t text[kRecordTextUnits + kPrefixUnits];
  const uint32_t length = lengthOf(record->text, kRecordTextUnits - 1);
  std::memcpy(text, record->text, length * sizeof(char16_t));
  text[length] = 0;
  if (isClientComponent(record->component)) insertDiagnosticPrefix(text, sizeof text / sizeof text[0], kClientPrefix);
  else if (isServerComponent(record->component))
    insertDiagnosticPrefix(text, sizeof text / sizeof text[0], kServerPrefix);

  const char16_t* message = text;
  char16_t state[6] = {};
  // The prefix went in after the first ']', so a leading state is still in front: "[08S01]gone"
  // from component 3 is now "[08S01][Corvantis Server]gone". Units 1 to 5 become the state and the
  // message starts at unit 7. The length test comes first, so units 0 to 6 are known to be filled.
  if (!isClientComponent(record->component) && lengthOf(text, 7) >= 7 && text[0] == u'[' && text[6] == u']' &&
      isStateText(text + 1)) {
    std::memcpy(state, text + 1, 5 * sizeof(char16_t));
    message = text + 7;
  }
  RtError* posted = record->type == 2 ? raiseStateText(RT_STATE_HY000, record->errorCode, message)
                                      : raiseStateTextWarning(RT_STATE_01000, record->errorCode, message);
  if (posted == nullptr || posted->isStatic()) return posted;
  // The server's state is kept as text even when no id matches; the record then keeps the id it
  // was raised with. A state in the text also wins over the error code: code 2200 with "[42000]"
  // in front is not turned into 08S01.
  if (state[0] != 0) {
    posted->setExplicitState(state);
    const uint16_t id = stateIdOf(state);
    if (id != 0) posted->stateId = id;
  } else if (isCommunicationError(record->errorCode)) {
    posted->stateId = RT_STATE_08S01;
  }
  posted->setFlag(RtError::NoServerPart);
  return posted;
}

int postDiagnosticsFrom(DrvDiagReader reader, void* context, int errorsAreErrors) {
  auto* record = static_cast<DrvDiagRecordW*>(ramAlloc(sizeof(DrvDiagRecordW)));
  if (record == nullptr) return 2;
  int result = 0;
  bool errorPosted = false;
  int32_t count = 0;
  // A failed count and a count of zero are treated alike. Setting errorPosted keeps the check
  // after the loop from posting the same message twice, and count = 0 skips the loop.
  if (!coreSucceeded(reader(context, 0, nullptr, &count)) || count <= 0) {
    raiseStateMsg(RT_STATE_HY000, DRV_MSG_NO_DIAGNOSTICS);
    result = 2;
    errorPosted = true;
    count = 0;
  }
  if (count > kMaxRecords) count = kMaxRecords;
  for (int32_t n = 1; n <= count; ++n) {
    std::memset(record, 0, sizeof *record);
    // An unreadable record is skipped and the rest are still posted; for a failed call, the check
    // after the loop covers the case that no error got through.
    if (!coreSucceeded(reader(context, n, record, nullptr))) continue;
    record->text[kRecordTextUnits - 1] = 0;
    // Demoted before posting, so with errorsAreErrors 0 the branch that sets result to 2 is never
    // entered: an error and a warning become two warnings, result 0.
    if (record->type == 2 && !errorsAreErrors) record->type = 1;
    RtError* posted = postServerDiagnosticRecord(record);
    if (posted != nullptr && record->type == 2) {
      result = 2;
      errorPosted = true;
    }
  }
  if (errorsAreErrors) {
    // The client core said the call failed: records that are all warnings (or of no known type)
    // must not turn that into a success.
    if (!errorPosted) raiseStateMsg(RT_STATE_HY000, DRV_MSG_NO_DIAGNOSTICS);
    result = 2;
  }
  ramFree(record);
  return result;
}

int postServerDiagnostics(CorvantisConnection*, uint16_t handle, uint16_t level, int errorsAreErrors) {
  CoreHandle h{handle, level};
  return postDiagnosticsFrom(&readFromCore, &h, errorsAreErrors);
}

// A null admin, or a connection that cannot be obtained, falls through to the general message even
// for result 30; that message carries the result as its argument.
void postAdminError(VOADMCLT_Admin* admin, int32_t result) {
  uint16_t connection = 0;
  if (result == 30 && admin != nullptr && VOADMCLT_Admin_GetConnection(admin, &connection) == 0) {
    postServerDiagnostics(nullptr, connection, DRV_LEVEL_CONNECTION, 1);
    return;
  }
  raiseStateMsg(RT_STATE_HY000, DRV_MSG_ADMIN_ERROR)->addArgInt(result);
}

void buildErrorCaption(char16_t* caption, uint32_t units, const char16_t* text, int32_t nativeError) {
  if (caption == nullptr || units == 0) return;
  caption[0] = 0;
  drvRegisterMessages();
  uint16_t id = DRV_MSG_CAPTION_DRIVER;
  if (nativeError != 0) {
    static const char16_t kMark[] = u"[Corvantis";
    const uint32_t markLength = sizeof kMark / sizeof(char16_t) - 1;
    const bool ours = text != nullptr && lengthOf(text, markLength) == markLength &&
                      std::memcmp(text, kMark, markLength * sizeof(char16_t)) == 0;
    id = ours ? DRV_MSG_CAPTION_CORVANTIS : DRV_MSG_CAPTION_DATABASE;
  }
  char16_t format[RT_RESOURCE_STRING_UNITS];
  const uint32_t formatLength = winLoadDriverString(format, RT_RESOURCE_STRING_UNITS, id);
  char digits[16];
  const int digitCount = std::snprintf(digits, sizeof digits, "%" PRId32, nativeError);
  uint32_t out = 0;
  for (uint32_t i = 0; i < formatLength && out + 1 < units;) {
    // Each %ld is replaced by the digits, so "Error %ld" with -204 gives "Error -204". For native
    // error 0 the format is copied as it stands.
    if (nativeError != 0 && i + 2 < formatLength && format[i] == u'%' && format[i + 1] == u'l' &&
        format[i + 2] == u'd') {
      for (int d = 0; d < digitCount && out + 1 < units; ++d) caption[out++] = static_cast<char16_t>(digits[d]);
      i += 3;
      continue;
    }
    // A surrogate pair needs two units besides the terminator; when they are not left, the copy
    // stops before the pair.
    if (U16_IS_LEAD(format[i]) && out + 2 >= units) break;
    caption[out++] = format[i++];
  }
  caption[out] = 0;
}

int showErrorsForPrompt(void* window, int allowCancel) {
  RtErrorList* list = currentErrorList();
  if (list == nullptr || list->recordCount() == 0) return 0;
  const uint32_t style = UI_MB_ICONEXCLAMATION | UI_MB_TASKMODAL | (allowCancel ? UI_MB_OKCANCEL : UI_MB_OK);
  drvRegisterMessages();
  char16_t prefix[RT_RESOURCE_STRING_UNITS];
  winLoadDriverString(prefix, RT_RESOURCE_STRING_UNITS, DRV_MSG_BOX_PREFIX);
  for (uint32_t i = 0; i < list->recordCount(); ++i) {
    RtError* record = list->recordAtIndex(i);
    const char16_t* text = record->text();
    char16_t caption[RT_RESOURCE_STRING_UNITS];
    buildErrorCaption(caption, RT_RESOURCE_STRING_UNITS, text, record->nativeError);
    const uint32_t prefixLength = lengthOf(prefix, RT_RESOURCE_STRING_UNITS);
    const uint32_t textLength = record->textLength();
    auto* message = static_cast<char16_t*>(ramAlloc((static_cast<size_t>(prefixLength) + textLength + 1) * 2));
    if (message == nullptr) return 2;
    std::memcpy(message, prefix, prefixLength * sizeof(char16_t));
    std::memcpy(message + prefixLength, text, textLength * sizeof(char16_t));
    message[prefixLength + textLength] = 0;
    const int32_t answer = platformUi()->messageBox(window, message, caption, style);
    ramFree(message);
    // No box can be shown: the records stay for the caller to report.
    if (answer == 0) return 2;
    // Cancel drops the whole list, records not yet shown included. Without allowCancel the same
    // answer merely acknowledges this record and the loop goes on.
    if (answer == UI_IDCANCEL && allowCancel) {
      list->clear();
      return 1;
    }
  }
  list->clear();
  return 0;
}

void dumpServerDiagnostics(const char* origin, uint16_t handle, uint16_t level) {
  KTLogMessage(origin, "Start logging Corvantis diagnostics:");
  int32_t count = 0;
  if (!coreSucceeded(KTGetDiagnostic(handle, level, 0, nullptr, &count)) || count <= 0) {
    KTLogMessage(origin, "No diagnostics are available.");
  } else {
    if (count > kMaxRecords) count = kMaxRecords;
    auto* record = static_cast<CCCNTXT_DiagRecord*>(ramAlloc(sizeof(CCCNTXT_DiagRecord)));
    for (int32_t n = 1; n <= count && record != nullptr; ++n) {
      std::memset(record, 0, sizeof *record);
      char line[64];
      if (!coreSucceeded(KTGetDiagnostic(handle, level, n, record, nullptr))) {
        KTLogMessage(origin, "Failed to retrieve diagnostic");
        continue;
      }
      record->text[sizeof record->text - 1] = 0;
      std::snprintf(line, sizeof line, "Diagnostic nr: %ld", static_cast<long>(n));
      KTLogMessage(origin, line);
      // The text is logged directly, not through line, whose 64 bytes are meant for the short
      // labelled numbers.
      KTLogMessage(origin, record->text);
      std::snprintf(line, sizeof line, "ErrorCode: %ld", static_cast<long>(record->messageNumber));
      KTLogMessage(origin, line);
      std::snprintf(line, sizeof line, "Component: %ld", static_cast<long>(record->sourceKind));
      KTLogMessage(origin, line);
      std::snprintf(line, sizeof line, "Type: %ld", static_cast<long>(record->severity));
      KTLogMessage(origin, line);
      std::snprintf(line, sizeof line, "Function: %ld", static_cast<long>(record->verb));
      KTLogMessage(origin, line);
    }
    ramFree(record);
  }
  KTLogMessage(origin, nullptr);
}
