// wingetst: loading the driver's message strings into a caller's buffer, bounded by its size.
#include "hxutilw/wingetst.h"

#include <cstring>

#include "hxutilw/drvstr.h"
#include "hxutilw/rtwchar.h"

namespace {

// One code point from UTF-8; malformed input gives U+FFFD and consumes one byte.
uint32_t decodeUtf8(const unsigned char*& p) {
  unsigned char b = *p++;
  if (b < 0x80) return b;
  int extra;
  uint32_t cp;
  if ((b & 0xE0) == 0xC0) {
    extra = 1;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3;
    cp = b & 0x07;
  } else {
    return 0xFFFD;
  }
  // A copy of the pointer walks the continuation bytes, so a bad sequence leaves p just past its
  // lead byte and decoding resumes there. The terminating zero fails the continuation test, so a
  // sequence cut off at the end of the text is not read past it.
  const unsigned char* q = p;
  for (int i = 0; i < extra; ++i, ++q) {
    if ((*q & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (*q & 0x3F);
  }
  // Indexed by the number of continuation bytes, to refuse overlong forms: C0 80 decodes to 0,
  // below 0x80, and gives U+FFFD.
  static const uint32_t minimum[] = {0, 0x80, 0x800, 0x10000};
  if (cp < minimum[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  p = q;
  return cp;
}

}  // namespace

uint32_t winLoadDriverString(char16_t* buffer, uint32_t units, uint16_t id) {
  if (buffer == nullptr || units == 0) return 0;
  uint32_t length = 0;
  const char* text = rtStringTableText(id);
  if (text != nullptr) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0) {
      uint32_t cp = decodeUtf8(p);
      uint32_t size = cp >= 0x10000 ? 2 : 1;
      // One unit stays reserved for the terminator. With units 3 and one unit written, a pair
      // gives 1 + 2 > 2, so the text ends before it.
      if (length + size > units - 1) break;
      if (size == 2) {
        buffer[length++] = rtLeadOf(cp);
        buffer[length++] = rtTrailOf(cp);
      } else {
        buffer[length++] = static_cast<char16_t>(cp);
      }
    }
  }
  buffer[length] = 0;
  return length;
}

uint32_t winLoadDriverStringA(char* buffer, uint32_t size, uint16_t id) {
  if (buffer == nullptr || size == 0) return 0;
  uint32_t length = 0;
  const char* text = rtStringTableText(id);
  if (text != nullptr) {
    length = static_cast<uint32_t>(std::strlen(text));
    if (length > size - 1) {
      // text[length] is the first byte left out. With size 3 and the bytes 61 C3 A9, length starts
      // at 2, A9 is a continuation byte, and the cut moves back to 1.
      length = size - 1;
      // Back off to the start of a character.
      while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    std::memcpy(buffer, text, length);
  }
  buffer[length] = 0;
  return length;
}
