// rtdbcs: stepping and classification of narrow characters by encoding kind.
#include "hxutilw/rtdbcs.h"

#include <cstring>

#include "hxutilw/ansicp.h"

namespace {

// Steps through narrow text character by character and classifies what it finds, with the encoding
// kind deciding how sizes are derived. charSizeA judges by the first byte alone; safeSize cuts
// that size at a terminator, and charNextA builds on it, so loops that step with charNextA cannot
// jump over the NUL. Facts about the code page come from the ansi helpers.
inline unsigned char byteAt(const char* p) { return static_cast<unsigned char>(*p); }
inline bool isContinuation(unsigned char b) { return b >= 0x80 && b <= 0xBF; }
inline bool isAsciiSpace(unsigned char b) { return b == ' ' || (b >= '\t' && b <= '\r'); }
inline bool isAsciiDigit(unsigned char b) { return b >= '0' && b <= '9'; }

// Size of the character at p of a NUL-terminated text, cut at a terminator inside it.
inline uint32_t safeSize(const char* p, RtEncodingKind kind) {
  // A truncated character must not carry a scan past the end: for the UTF-8 bytes E2 82 00 the
  // first byte asks for 3, and the zero at k = 2 cuts the result to 2.
  uint32_t size = charSizeA(p, kind);
  for (uint32_t k = 1; k < size; ++k) {
    if (p[k] == 0) return k;
  }
  return size;
}

}  // namespace

int dbcsIsLeadByte(const char* p) { return ansiIsLeadByte(byteAt(p)) ? 1 : 0; }

uint32_t charSizeA(const char* p, RtEncodingKind kind) {
  unsigned char b = byteAt(p);
  if (kind == RtEncodingUtf8) {
    // A stray continuation byte counts as a character of its own, so malformed text still
    // advances.
    if (b < 0xC0) return 1;
    if (b < 0xE0) return 2;
    if (b < 0xF0) return 3;
    return 4;
  }
  return ansiIsLeadByte(b) ? 2 : 1;
}

const char* charNextA(const char* p, RtEncodingKind kind) { return *p == 0 ? p : p + safeSize(p, kind); }

uint32_t charNextIndexA(const char* text, uint32_t offset, RtEncodingKind kind) {
  return static_cast<uint32_t>(charNextA(text + offset, kind) - text);
}

const char* charPrevA(const char* start, const char* p, RtEncodingKind kind) {
  if (p <= start) return start;
  if (kind == RtEncodingUtf8) {
    const char* q = p - 1;
    // Three steps back suffice because a UTF-8 character has at most four bytes. With C3 A9 just
    // before p, q moves from A9 to C3.
    for (int k = 0; k < 3 && q > start && isContinuation(byteAt(q)); ++k) --q;
    return q;
  }
  // Double-byte text can only be stepped back from a known character start.
  const char* q = start;
  const char* previous = start;
  while (q < p) {
    previous = q;
    uint32_t size = charSizeA(q, kind);
    // When p lies inside a character, the step is shortened to end exactly at p, and the result is
    // that character's start.
    if (size > static_cast<uint32_t>(p - q)) size = static_cast<uint32_t>(p - q);
    q += size;
  }
  return previous;
}

uint32_t charPrevIndexA(const char* text, uint32_t offset, RtEncodingKind kind) {
  return static_cast<uint32_t>(charPrevA(text, text + offset, kind) - text);
}

const char* strLastCharA(const char* text, RtEncodingKind kind) {
  const char* last = text;
  for (const char* p = text; *p != 0; p = charNextA(p, kind)) last = p;
  return last;
}

uint32_t strCharCountA(const char* text, RtEncodingKind kind) {
  uint32_t count = 0;
  if (kind == RtEncodingUtf16) {
    for (;; ++count) {
      char16_t unit;
      // Copied bytewise because text need not be aligned for char16_t. Units are counted, so a
      // surrogate pair counts as two.
      std::memcpy(&unit, text + 2 * count, sizeof unit);
      if (unit == 0) return count;
    }
  }
  for (const char* p = text; *p != 0; p = charNextA(p, kind)) ++count;
  return count;
}

int dbcsIsSpace(const char* p) {
  unsigned char b = byteAt(p);
  if (isAsciiSpace(b)) return 1;
  // The pair 81 40 is a blank only where 0x81 is a lead byte. The second byte is read only after a
  // nonzero first one, so at worst it is the terminator.
  return (b == 0x81 && byteAt(p + 1) == 0x40 && ansiIsLeadByte(0x81)) ? 1 : 0;
}

int charIsSpaceAtA(const char* text, uint32_t offset) { return dbcsIsSpace(text + offset); }

const char* strSkipSpaceA(const char* text, RtEncodingKind kind) {
  if (text == nullptr) return nullptr;
  while (*text != 0 && dbcsIsSpace(text)) text = charNextA(text, kind);
  return text;
}

int charIsAlphaA(const char* p, RtEncodingKind kind) {
  // A multi-byte character counts as alphabetic without any lookup; a lead byte cut off by the
  // terminator has size 1 and falls through to the byte tests.
  if (*p != 0 && safeSize(p, kind) > 1) return 1;
  unsigned char b = byteAt(p);
  if (kind == RtEncodingUtf8) return ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) ? 1 : 0;
  return ansiIsAlphaByte(b) ? 1 : 0;
}

int charIsAlnumA(const char* p, RtEncodingKind kind) { return (isAsciiDigit(byteAt(p)) || charIsAlphaA(p, kind)) ? 1 : 0; }

char charUpperByteA(char byte) { return static_cast<char>(ansiUpperByte(static_cast<unsigned char>(byte))); }
