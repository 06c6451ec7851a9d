// rterror: the diagnostic record: message text, numbered argument substitution, narrow
// arguments.
#include "hxutilw/rterror.h"

#include <cstring>

#include "hxutilw/convert.h"
#include "ram/ramalloc.h"

namespace {

// Holds a message and fills its numbered placeholders as arguments arrive. The public argument
// calls turn text, numbers or narrow strings into UTF-16 and pass them to substitute, which
// numbers each one and rebuilds the message. Failures mark the message and may return a static
// record, so a chain of calls can go on without null checks. Frozen and out-of-memory records are
// left unchanged.
const char16_t kOutOfMemoryText[] = u"Out Of Memory";
const char16_t kUnknownArg[] = u"<unknown>";

// "%", the kind letter, "x" from the tenth argument on, the number.
uint32_t buildPattern(char16_t* out, char letter, uint32_t n) {
  uint32_t i = 0;
  out[i++] = u'%';
  out[i++] = static_cast<char16_t>(letter);
  // The x keeps argument 1 from matching the start of argument 10's placeholder: "%s1" does not
  // occur in "%sx10".
  if (n >= 10) out[i++] = u'x';
  return i + u32ToTextW(out + i, 8, n);
}

}  // namespace

RtError::RtError(uint16_t msgId, uint16_t state, int32_t native, int warning, RtEncodingKind kind)
    : nativeError(native), messageId(msgId), stateId(state), argKind(kind), flags(warning ? uint32_t{Warning} : 0u) {}

RtError::~RtError() = default;

const char16_t* RtError::text() {
  if (flags & OutOfMemory) return kOutOfMemoryText;
  // A buffer without room for the terminator reads as empty: length 5 needs a capacity of at least
  // 6. textLength applies the same test, so the two agree.
  if (message.text == nullptr || message.capacity <= message.length) return u"";
  message.text[message.length] = 0;
  return message.text;
}

uint32_t RtError::textLength() {
  if (flags & OutOfMemory) return sizeof kOutOfMemoryText / sizeof kOutOfMemoryText[0] - 1;
  if (message.text == nullptr || message.capacity <= message.length) return 0;
  return message.length;
}

const char* RtError::textA() {
  // Tested before Static because the out-of-memory record carries both flags.
  if (flags & OutOfMemory) return "Out Of Memory";
  // Shared records are never written to, so no thread can see another's cached copy change.
  if (flags & Static) return "";
  if (message.text == nullptr) return "";
  // Called for its side effect, the terminator it writes after the message, before the conversion
  // reads the text.
  text();
  return message.toMultiByte(argKind == RtEncodingUtf8 ? RtEncodingUtf8 : RtEncodingAnsi);
}

RtError* RtError::appendText(const char16_t* z) {
  if (flags & (Frozen | OutOfMemory)) return this;
  // A failed append is only noted in paramFlags; the record is still returned so that chained
  // calls continue.
  if (message.appendZ(z) != 0) message.paramFlags |= RtParamStringW::Failed;
  return this;
}

RtError* RtError::appendTextA(const char* z) {
  if (flags & (Frozen | OutOfMemory)) return this;
  if (z != nullptr && message.appendWidenZ(z) != 0) message.paramFlags |= RtParamStringW::Failed;
  return this;
}

RtError* RtError::substitute(const char* letters, const char16_t* value, uint32_t valueLength) {
  if (flags & (Frozen | OutOfMemory)) return this;
  // The number is used up even when no placeholder matches, which keeps later ones aligned: for
  // "%d2", a text argument takes 1 and the number after it fills the placeholder. The count stops
  // at 65535 instead of wrapping to 0.
  if (message.argCount < UINT16_MAX) ++message.argCount;
  const uint32_t n = message.argCount;
  // Twelve units are enough: three for the prefix, five for the largest count and one for a
  // terminator.
  char16_t patterns[2][12];
  uint32_t patternLengths[2];
  uint32_t patternCount = 0;
  for (const char* l = letters; *l != 0 && patternCount < 2; ++l, ++patternCount)
    patternLengths[patternCount] = buildPattern(patterns[patternCount], *l, n);

  const char16_t* source = message.text;
  const uint32_t length = (source != nullptr && message.capacity > message.length) ? message.length : 0;
  // Count first, so the new text is allocated once and its size is known to fit.
  auto matchAt = [&](uint32_t i) -> uint32_t {
    for (uint32_t p = 0; p < patternCount; ++p) {
      uint32_t pl = patternLengths[p];
      // The bound is checked before comparing, so a lone "%" near the end reads nothing beyond the
      // text.
      if (i + pl <= length && std::memcmp(source + i, patterns[p], pl * sizeof(char16_t)) == 0) return pl;
    }
    return 0;
  };
  // 64 bits keep the sum from wrapping before the limit test: three matches of 0x60000000 units
  // already need 0x120000000.
  uint64_t newLength = 0;
  uint32_t matches = 0;
  for (uint32_t i = 0; i < length;) {
    uint32_t pl = source[i] == u'%' ? matchAt(i) : 0;
    if (pl != 0) {
      newLength += valueLength;
      ++matches;
      i += pl;
    } else {
      ++newLength;
      ++i;
    }
  }
  if (matches == 0) return this;
  // Below this limit the byte size, at most 0x7FFFFFFE with the terminator, fits in 31 bits. On
  // failure the old message stays whole, and the returned discard record makes the remaining
  // argument calls do nothing.
  if (newLength >= 0x3FFFFFFFu) {
    message.paramFlags |= RtParamStringW::Failed;
    ramReportOutOfMemory();
    return rtDiscardRecordOfCurrentList();
  }
  auto* buffer = static_cast<char16_t*>(ramAlloc((newLength + 1) * sizeof(char16_t)));
  if (buffer == nullptr) {
    message.paramFlags |= RtParamStringW::Failed;
    return rtDiscardRecordOfCurrentList();
  }
  uint32_t out = 0;
  // The same matching as in the count fills the buffer exactly: "%s1 in %s1" with "ab" gives 2 + 4
  // + 2 = 8 units. Only the source is scanned, so this call does not expand placeholders inside
  // the inserted value.
  for (uint32_t i = 0; i < length;) {
    uint32_t pl = source[i] == u'%' ? matchAt(i) : 0;
    if (pl != 0) {
      // A null value arrives here with length 0 and simply removes the placeholder.
      if (valueLength != 0) std::memcpy(buffer + out, value, valueLength * sizeof(char16_t));
      out += valueLength;
      i += pl;
    } else {
      buffer[out++] = source[i++];
    }
  }
  buffer[out] = 0;
  message.adopt(buffer, out + 1, out);
  return this;
}

RtError* RtError::addArg(const char16_t* z) {
  uint32_t length = 0;
  if (z != nullptr)
    while (z[length] != 0) ++length;
  return substitute("s", z, length);
}

RtError* RtError::addArgView(const char16_t* viewText, uint32_t length) {
  return substitute("s", viewText, viewText != nullptr ? length : 0);
}

RtError* RtError::addArgUInt(uint32_t value) {
  char16_t digits[16];
  // The letters "dn" let a number fill either %d or %n with its index. Sixteen units hold the
  // longest values, 10 digits unsigned and 11 characters with a sign.
  return substitute("dn", digits, u32ToTextW(digits, sizeof digits / sizeof digits[0], value));
}

RtError* RtError::addArgInt(int32_t value) {
  char16_t digits[16];
  return substitute("dn", digits, i32ToTextW(digits, sizeof digits / sizeof digits[0], value));
}

RtError* RtError::addArgA(const char* z) {
  return addArgNarrow(z, z != nullptr ? static_cast<uint32_t>(std::strlen(z)) : 0, argKind);
}

RtError* RtError::addArgViewA(const RtStringView& view) {
  return addArgNarrow(view.text, view.text != nullptr ? view.length : 0, view.kind);
}

RtError* RtError::addArgNarrow(const char* narrow, uint32_t length, RtEncodingKind kind) {
  if (flags & (Frozen | OutOfMemory)) return this;
  RtErrorList* list = currentErrorList();
  const uint32_t before = list != nullptr ? list->recordCount() : 0;
  // Records that a failed conversion posted describe our own trouble, not the application's.
  auto dropNewRecords = [&]() {
    // After an allocation failure takeNewest would return the static record and clear the flag,
    // hiding the shortage, so the list is left as it is.
    if (list == nullptr || list->allocationFailed()) return;
    while (list->recordCount() > before) {
      RtError* extra = list->takeNewest();
      if (extra != nullptr && !extra->isStatic()) delete extra;
    }
  };
  RtStringW wide;
  if (wide.assignMultiByte(narrow != nullptr ? narrow : "", length, kind) == 0)
    return substitute("s", wide.text, wide.length);
  // Must be worked out before dropNewRecords brings the count back to before. Bytes rejected as
  // UTF-8 get a second try as ANSI, but a memory failure does not.
  bool retry = kind == RtEncodingUtf8 && list != nullptr && !list->allocationFailed() && list->recordCount() > before;
  dropNewRecords();
  if (retry) {
    if (wide.assignMultiByte(narrow != nullptr ? narrow : "", length, RtEncodingAnsi) == 0)
      return substitute("s", wide.text, wide.length);
    dropNewRecords();
  }
  // The fallback still goes through substitute, so the argument takes its number and later
  // placeholders stay aligned.
  return substitute("s", kUnknownArg, sizeof kUnknownArg / sizeof kUnknownArg[0] - 1);
}

RtError* RtError::setExplicitState(const char16_t* state) {
  if (flags & (Frozen | Static)) return this;
  uint32_t n = 0;
  if (state != nullptr)
    while (n < 6 && state[n] != 0) ++n;
  if (n == 5) {
    std::memcpy(explicitState, state, 5 * sizeof(char16_t));
    explicitState[5] = 0;
  } else {
    explicitState[0] = 0;
  }
  return this;
}

// Bits can be added but not cleared. Were Static accepted here, releaseElement would skip the
// record and it would never be freed.
RtError* RtError::setFlag(uint32_t flag) {
  if (flags & (Frozen | Static)) return this;
  // The record's own kind bits are fixed at creation.
  flags |= flag & ~(Static | OutOfMemory | Frozen);
  return this;
}
