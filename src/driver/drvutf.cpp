/*
** drvutf: the driver's own UTF-16 <-> UTF-8 converters.  The client core speaks UTF-8 and the
** server stores what it is sent, so a character outside the BMP must travel as one 4-byte
** sequence (two 3-byte halves would reach SQLite as CESU-8 and compare wrongly), and a 4-byte
** sequence from the server must come back as its surrogate pair.
**
** Neither direction fails: what cannot be converted becomes '?', one per offending unit or byte,
** so a damaged text stays visibly damaged instead of silently shortened.  Both directions stop
** before a character that does not fit the destination whole, so a caller's buffer is never
** overrun and never ends in half a character.
*/
#include <cstring>
#include <string>

#include "driver/drvglue.h"
#include "hxutilw/basediag.h"
#include "ram/ramalloc.h"
#include "VOCV/voattrl.h"

namespace {

constexpr char16_t kReplacement = u'?';

bool isHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
bool isContinuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// The converters count in 32 bits: a text whose copy would not fit them is refused as memory the
// driver cannot provide (HY001), never sent cut short.
constexpr size_t kMaxDupUnits = (UINT32_MAX - 1) / 3;

bool tooLongForDup(size_t count) {
  if (count <= kMaxDupUnits) return false;
  raiseState(RT_STATE_HY001);
  return true;
}

}  // namespace

uint32_t utf16ToUtf8(char* out, uint32_t outSize, const char16_t* units, uint32_t count) {
  if (out == nullptr || units == nullptr) return 0;
  uint32_t written = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t u = units[i];
    uint8_t bytes[4];
    uint32_t n;
    uint32_t consumed = 1;
    if (u < 0x80) {
      bytes[0] = uint8_t(u);
      n = 1;
    } else if (u < 0x800) {
      bytes[0] = uint8_t(0xC0 | (u >> 6));
      bytes[1] = uint8_t(0x80 | (u & 0x3F));
      n = 2;
    } else if (isHighSurrogate(u) && i + 1 < count && isLowSurrogate(units[i + 1])) {
      uint32_t c = 0x10000 + ((u - 0xD800) << 10) + (uint32_t(units[i + 1]) - 0xDC00);
      bytes[0] = uint8_t(0xF0 | (c >> 18));
      bytes[1] = uint8_t(0x80 | ((c >> 12) & 0x3F));
      bytes[2] = uint8_t(0x80 | ((c >> 6) & 0x3F));
      bytes[3] = uint8_t(0x80 | (c & 0x3F));
      n = 4;
      consumed = 2;
    } else if (isHighSurrogate(u) || isLowSurrogate(u)) {
      // Half a pair encodes no character: UTF-8 has no form for it.
      bytes[0] = uint8_t(kReplacement);
      n = 1;
    } else {
      bytes[0] = uint8_t(0xE0 | (u >> 12));
      bytes[1] = uint8_t(0x80 | ((u >> 6) & 0x3F));
      bytes[2] = uint8_t(0x80 | (u & 0x3F));
      n = 3;
    }
    if (outSize - written < n) break;
    std::memcpy(out + written, bytes, n);
    written += n;
    i += consumed - 1;
  }
  return written;
}

uint32_t utf8ToUtf16(char16_t* out, uint32_t outUnits, const char* text, uint32_t count) {
  if (out == nullptr || text == nullptr) return 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text);
  uint32_t written = 0;
  uint32_t i = 0;
  while (i < count && written < outUnits) {
    uint8_t lead = bytes[i];
    uint32_t need = 0;  // continuation bytes
    uint32_t minimum = 0;
    if (lead < 0x80) {
      out[written++] = lead;
      ++i;
      continue;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
      need = 1;
      minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      need = 2;
      minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      need = 3;
      minimum = 0x10000;
    }
    uint32_t c = 0;
    bool valid = need > 0 && count - i > need;
    if (valid) {
      c = lead & (0x3F >> need);
      for (uint32_t k = 1; k <= need; ++k) {
        if (!isContinuation(bytes[i + k])) {
          valid = false;
          break;
        }
        c = (c << 6) | (bytes[i + k] & 0x3F);
      }
    }
    // Overlong forms, encoded surrogates and values beyond U+10FFFF are no characters.
    if (valid && (c < minimum || c > 0x10FFFF || isHighSurrogate(c) || isLowSurrogate(c))) valid = false;
    if (!valid) {
      // Only the lead is consumed: what follows is looked at on its own.
      out[written++] = kReplacement;
      ++i;
      continue;
    }
    if (c >= 0x10000) {
      if (outUnits - written < 2) break;
      c -= 0x10000;
      out[written++] = char16_t(0xD800 + (c >> 10));
      out[written++] = char16_t(0xDC00 + (c & 0x3FF));
    } else {
      out[written++] = char16_t(c);
    }
    i += need + 1;
  }
  return written;
}

char* utf16ToUtf8Dup(const char16_t* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::char_traits<char16_t>::length(text);
  if (tooLongForDup(length)) return nullptr;
  const auto units = uint32_t(length);
  // At most 3 bytes per unit: a pair (2 units) takes 4.
  size_t size = size_t(units) * 3 + 1;
  auto* out = static_cast<char*>(ramAlloc(size));
  if (out == nullptr) return nullptr;
  uint32_t n = utf16ToUtf8(out, uint32_t(size - 1), text, units);
  out[n] = '\0';
  return out;
}

char16_t* utf8ToUtf16Dup(const char* text) {
  if (text == nullptr) return nullptr;
  const size_t length = std::strlen(text);
  if (tooLongForDup(length)) return nullptr;
  const auto bytes = uint32_t(length);
  // Never more units than bytes: a 4-byte sequence gives 2.
  auto* out = static_cast<char16_t*>(ramAlloc((size_t(bytes) + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  uint32_t n = utf8ToUtf16(out, bytes, text, bytes);
  out[n] = 0;
  return out;
}

VORN_Attr* attrListAddStringW(VORN_AttrList** list, int32_t id, const char16_t* text) {
  char* narrow = utf16ToUtf8Dup(text != nullptr ? text : u"");
  if (narrow == nullptr) return nullptr;
  VORN_Attr* entry = VORN_AttrList_AddString(list, id, narrow);
  // Logon lists carry passwords: the transient copy leaves nothing behind in freed memory.
  for (volatile char* p = narrow; *p != '\0'; ++p) *p = '\0';
  ramFree(narrow);
  return entry;
}

char16_t* attrGetStringW(const VORN_Attr* attribute) {
  const char* text = VORN_Attr_GetString(attribute);
  if (text == nullptr) return nullptr;
  return utf8ToUtf16Dup(text);
}
