// rtstra: the narrow view, owning string and rewriter, and the narrow search, copy and compare
// routines.  Searches try only character starts and accept only matches that end where a character
// ends, so a match never begins or ends inside a character.
#include "hxutilw/rtstra.h"

#include <unicode/ucol.h>

#include <cstring>

#include "hxutilw/ansicp.h"
#include "hxutilw/convert.h"
#include "hxutilw/rtdbcs.h"
#include "hxutilw/rtstrbuf.h"
#include "hxutilw/rtstrw.h"
#include "ram/ramalloc.h"

namespace {

// Implements the narrow string classes and the free routines beside them. The string and rewriter
// methods hand their growth work to the rtstrbuf templates, passing this limit on text size, while
// the searches walk forward from a known character start because a byte alone doesn't tell whether
// it opens a character. Comparisons ignoring case take lead bytes from the ANSI code page, not
// from the view's kind. The locale comparison converts both texts to UTF-16 for a shared collator
// and falls back to byte order when that can't be done.
constexpr uint32_t kMaxBytes = 0x7FFFFFF0u;

inline unsigned char upperByte(char c) { return ansiUpperByte(static_cast<unsigned char>(c)); }
inline bool isLead(char c) { return ansiIsLeadByte(static_cast<unsigned char>(c)); }

// Size of the character at text[i] of a counted text, never past the count.
inline uint32_t stepCounted(const char* text, uint32_t count, uint32_t i, RtEncodingKind kind) {
  // Needs i < count. A character that claims three bytes with two left is cut to two, so a walk
  // lands exactly on count instead of jumping past it.
  uint32_t size = charSizeA(text + i, kind);
  return size > count - i ? count - i : size;
}

// True when the characters from the character start `start` end exactly at `end`: a match whose
// last bytes are the first bytes of a longer character (a lead byte, or a UTF-8 sequence cut
// short) would otherwise end inside that character.  At the count a character ends anyway.
inline bool endsAtCharBoundary(const char* text, uint32_t count, uint32_t start, uint32_t end, RtEncodingKind kind) {
  // Example: a one-byte pattern equal to a lead byte, found at offset 4 of double-byte text, has
  // end 5, but the walk steps from 4 to 6 and the match is refused.
  uint32_t i = start;
  while (i < end) i += stepCounted(text, count, i, kind);
  return i == end;
}

// memcmp promises only the sign of its result. Narrowing the raw value to 16 bits could turn a
// nonzero result such as 65536 into 0.
inline int16_t sign(int v) { return static_cast<int16_t>(v < 0 ? -1 : (v > 0 ? 1 : 0)); }

}  // namespace

// ---------------------------------------------------------------- RtStringView

uint32_t RtStringView::findChar(char byte, uint32_t start) const {
  // Returning length is the "not found" answer, so callers test the result against length.
  if (text == nullptr) return length;
  for (uint32_t i = start; i < length; i += stepCounted(text, length, i, kind)) {
    if (text[i] == byte) return i;
  }
  return length;
}

// Texts that compare equal ignoring case get the same hash, as upper-casing precedes the sum.
// Order and later bytes don't count: "ab" and "ba" collide, and "Port" gives 80 + 79 + 82 + 84 =
// 325.
uint32_t RtStringView::hash() const {
  uint32_t n = length < 5 ? length : 5;
  uint32_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += upperByte(text[i]);
  return sum;
}

int RtStringView::contains(char byte) const { return length != 0 && findChar(byte, 0) < length ? 1 : 0; }

// The cast is unchecked: other must really be an RtStringView.
int16_t RtStringView::compare(const RtObject* other) const {
  const auto* view = static_cast<const RtStringView*>(other);
  return strCompareNoCaseNA(text, length, view->text, view->length);
}

// ---------------------------------------------------------------- RtString

RtString::~RtString() {
  if (owns) ramFree(text);
}

// Replaces the text with a terminated copy and resets the kind to ANSI, whatever it was before. If
// the allocation fails, the old text stays untouched.
int RtString::assign(const char* source, uint32_t count) {
  if (count > kMaxBytes) return rtstrbuf::refuseSize();
  auto* buffer = static_cast<char*>(ramAlloc(count + 1));
  if (buffer == nullptr) return 1;
  if (count != 0) std::memcpy(buffer, source, count);
  buffer[count] = 0;
  adopt(buffer, count + 1, RtEncodingAnsi, count);  // the old buffer goes only now: it may hold the source
  return 0;
}

// Gives an empty string with room for the given bytes plus a terminator. The previous text is
// dropped, not carried over.
int RtString::reserve(uint32_t bytes, RtEncodingKind newKind) {
  if (bytes > kMaxBytes) return rtstrbuf::refuseSize();
  auto* buffer = static_cast<char*>(ramAlloc(bytes + 1));
  if (buffer == nullptr) return 1;
  buffer[0] = 0;
  adopt(buffer, bytes + 1, newKind, 0);
  return 0;
}

// Takes ownership, so the buffer must be one that ramFree can release. The caller supplies the
// terminator and the right length; neither is checked here.
void RtString::adopt(char* buffer, uint32_t bufferCapacity, RtEncodingKind newKind, uint32_t bufferLength) {
  // Without the pointer test, adopting the buffer already held would free it and then keep using
  // it.
  if (owns && text != buffer) ramFree(text);
  text = buffer;
  capacity = bufferCapacity;
  kind = newKind;
  length = secondLength = bufferLength;
  owns = 1;
}

void RtString::attach(char* buffer, uint32_t bufferCapacity, RtEncodingKind newKind, uint32_t bufferLength) {
  // Going through adopt releases a previously owned buffer first; only afterwards is ownership
  // switched off for the new one.
  adopt(buffer, bufferCapacity, newKind, bufferLength);
  owns = 0;
}

// Returns to the state of a new string, except that kind is kept.
void RtString::clear() {
  if (owns) ramFree(text);
  text = nullptr;
  length = secondLength = 0;
  capacity = 0;
  owns = 1;
}

int RtString::ensureCapacity(uint32_t bytes) { return rtstrbuf::growBuffer<char>(*this, bytes, kMaxBytes); }

int RtString::append(const char* source, uint32_t count) {
  return rtstrbuf::append(*this, source, count, kMaxBytes);
}

int RtString::appendChar(char byte) { return append(&byte, 1); }

int RtString::appendZ(const char* z) { return append(z, z ? static_cast<uint32_t>(std::strlen(z)) : 0); }

int RtString::appendUInt(uint32_t value) {
  // Subtracting on the limit's side keeps length + 16 below from wrapping. Sixteen bytes suffice,
  // since the largest value, 4294967295, takes ten digits and a terminator.
  if (length > kMaxBytes - 16) return rtstrbuf::refuseSize();
  if ((text == nullptr || capacity < length + 16) && ensureCapacity(length + 16)) return 1;
  length += u32ToTextA(text + length, 16, value);
  text[length] = 0;
  return 0;
}

// ---------------------------------------------------------------- RtStringRewriter

RtStringRewriter::RtStringRewriter(RtString* target)
    : RtStringView(target->text, target->length, target->kind), target(target) {}

// Runs close even if the caller has already done so.
RtStringRewriter::~RtStringRewriter() { close(); }

// Passes the next count unread bytes to the output. The view itself is the unread rest, so text
// moves forward and length shrinks by the same amount; a count beyond the rest is cut to it.
void RtStringRewriter::keep(uint32_t count) {
  if (target == nullptr) return;
  if (count > length) count = length;
  // With no gap the bytes already lie in place. With outputPosition 1 and gapEnd 3 in "abcdef",
  // keep(2) moves "de" to offset 1 and leaves 3 and 5. The ranges may overlap, hence memmove.
  if (outputPosition < gapEnd && count != 0) std::memmove(target->text + outputPosition, text, count);
  outputPosition += count;
  gapEnd += count;
  text += count;
  length -= count;
}

int RtStringRewriter::append(const char* source, uint32_t count) {
  return rtstrbuf::rewriterAppend(*this, source, count, kMaxBytes);
}

void RtStringRewriter::close() { rtstrbuf::rewriterClose<char>(*this); }

// ---------------------------------------------------------------- free functions

const char* strFindCharA(const char* text, char byte, RtEncodingKind kind) {
  // The loop stops at the terminator before comparing, so searching for byte 0 gives null.
  for (const char* p = text; *p != 0; p = charNextA(p, kind)) {
    if (*p == byte) return p;
  }
  return nullptr;
}

// Scans the whole text forward and remembers the latest hit, because character starts can't be
// found reliably from the end.
const char* strFindLastCharA(const char* text, char byte, RtEncodingKind kind) {
  const char* last = nullptr;
  for (const char* p = text; *p != 0; p = charNextA(p, kind)) {
    if (*p == byte) last = p;
  }
  return last;
}

const char* strFindSubA(const char* text, uint32_t length, const char* pattern, uint32_t patternLength, RtEncodingKind kind) {
  // An empty pattern matches nothing, rather than matching at the start.
  if (text == nullptr || patternLength == 0 || patternLength > length) return nullptr;
  for (uint32_t i = 0; i + patternLength <= length; i += stepCounted(text, length, i, kind)) {
    if (std::memcmp(text + i, pattern, patternLength) == 0 && endsAtCharBoundary(text, length, i, i + patternLength, kind))
      return text + i;
  }
  return nullptr;
}

const char* strFindSubZA(const char* text, const char* pattern, RtEncodingKind kind) {
  return strFindSubA(text, static_cast<uint32_t>(std::strlen(text)), pattern, static_cast<uint32_t>(std::strlen(pattern)), kind);
}

// Writes at most size bytes including the terminator: size 4 with "abcdef" stores "abc". Size 0
// writes nothing at all.
void strCopyBoundedA(char* target, uint32_t size, const char* source) {
  if (size == 0) return;
  uint32_t i = 0;
  for (; i < size - 1 && source[i] != 0; ++i) target[i] = source[i];
  target[i] = 0;
}

// Returns the address of the terminator, so the next copy can continue there. The target needs
// count + 1 bytes.
char* strCopyNA(char* target, const char* source, uint32_t count) {
  if (count != 0) std::memcpy(target, source, count);
  target[count] = 0;
  return target + count;
}

int strEqualNoCaseA(const char* a, const char* b) {
  for (uint32_t i = 0;;) {
    if (a[i] == 0) return b[i] == 0 ? 1 : 0;
    if (isLead(a[i])) {
      if (a[i] != b[i]) return 0;
      ++i;
      if (a[i] != b[i]) return 0;
      // Both texts ended right after the same lead byte, so they are equal; stepping on would read
      // past the terminators.
      if (a[i] == 0) return 1;
      ++i;
      continue;
    }
    if (upperByte(a[i]) != upperByte(b[i])) return 0;
    ++i;
  }
}

int strEqualNoCaseNA(const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
  if (aLength != bLength) return 0;
  for (uint32_t i = 0; i < aLength;) {
    // A lead byte that is the last byte has no partner to read and is compared as a single byte.
    if (isLead(a[i]) && i + 1 < aLength) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return 0;
      i += 2;
      continue;
    }
    if (upperByte(a[i]) != upperByte(b[i])) return 0;
    ++i;
  }
  return 1;
}

int16_t strCompareNA(const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
  uint32_t n = aLength < bLength ? aLength : bLength;
  int order = n != 0 ? std::memcmp(a, b, n) : 0;
  if (order != 0) return sign(order);
  // When the common part is equal, the shorter text sorts first.
  return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

int16_t strCompareNoCaseNA(const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
  uint32_t n = aLength < bLength ? aLength : bLength;
  for (uint32_t i = 0; i < n;) {
    if (isLead(a[i])) {
      // Limits the pair to the common length n, so neither text is read beyond its end.
      uint32_t size = i + 1 < n ? 2 : 1;
      for (uint32_t k = 0; k < size; ++k) {
        auto ca = static_cast<unsigned char>(a[i + k]), cb = static_cast<unsigned char>(b[i + k]);
        if (ca != cb) return ca < cb ? -1 : 1;
      }
      i += size;
      continue;
    }
    unsigned char ua = upperByte(a[i]), ub = upperByte(b[i]);
    if (ua != ub) return ua < ub ? -1 : 1;
    ++i;
  }
  return aLength < bLength ? -1 : (aLength > bLength ? 1 : 0);
}

int16_t strCompareNoCaseA(const char* a, const char* b) {
  return strCompareNoCaseNA(a, static_cast<uint32_t>(std::strlen(a)), b, static_cast<uint32_t>(std::strlen(b)));
}

namespace {

// The collator is opened once, on first use, and kept. A failed opening is remembered as null too,
// so later calls don't retry.
UCollator* localeCollator() {
  static UCollator* collator = [] {
    UErrorCode status = U_ZERO_ERROR;
    UCollator* made = ucol_open("", &status);
    return U_SUCCESS(status) ? made : nullptr;
  }();
  return collator;
}

// Holds the UTF-16 form of one narrow text: on the stack up to 512 units, else allocated.
class LocaleText {
 public:
  ~LocaleText() {
    if (heap_) ramFree(heap_);
  }
  bool make(const char* text, uint32_t length) {
    length = static_cast<uint32_t>(strnlen(text, length));  // the text ends at its first NUL
    // Room for two units a byte, counted without wrapping; a text beyond that compares bytewise.
    if (length > 0x3FFFFFFFu) return false;
    // The limit above keeps 2 * length at or below 0x7FFFFFFE, which doesn't wrap.
    const uint32_t room = length > 512 ? 2 * length : 512;
    char16_t* target = stack_;
    if (room > 512) {
      heap_ = static_cast<char16_t*>(ramAlloc(static_cast<size_t>(room) * sizeof(char16_t)));
      if (heap_ == nullptr) return false;
      target = heap_;
    }
    int32_t units = ansiToUtf16(text, length, target, room);
    if (units < 0) return false;
    // units_ may point into this object's own stack_, so a LocaleText must not be copied or moved
    // after make.
    units_ = target;
    count_ = units;
    return true;
  }
  const char16_t* units_ = nullptr;
  int32_t count_ = 0;

 private:
  char16_t stack_[512];
  char16_t* heap_ = nullptr;
};

}  // namespace

int16_t strCompareLocaleNA(const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
  LocaleText ta, tb;
  UCollator* collator = localeCollator();
  // If either conversion fails, both texts are compared as bytes, never one form against the
  // other. The strnlen calls cut at the first NUL as make does, so both paths cover the same part
  // of each text.
  if (collator == nullptr || !ta.make(a, aLength) || !tb.make(b, bLength))
    return strCompareNA(a, static_cast<uint32_t>(strnlen(a, aLength)), b, static_cast<uint32_t>(strnlen(b, bLength)));
  UCollationResult order = ucol_strcoll(collator, ta.units_, ta.count_, tb.units_, tb.count_);
  return static_cast<int16_t>(order == UCOL_LESS ? -1 : (order == UCOL_GREATER ? 1 : 0));
}
