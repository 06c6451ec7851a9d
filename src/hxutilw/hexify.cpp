// hexify: bytes as upper-case hexadecimal text and back.
#include "hxutilw/hexify.h"

#include <cstddef>

#include "hxutilw/strpost.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

int nibble(unsigned unit) {
  if (unit >= '0' && unit <= '9') return static_cast<int>(unit - '0');
  if (unit >= 'A' && unit <= 'F') return static_cast<int>(unit - 'A' + 10);
  if (unit >= 'a' && unit <= 'f') return static_cast<int>(unit - 'a' + 10);
  return -1;
}

template <typename Unit>
int parseHex(void* target, const Unit* source, uint32_t count, bool skipNul) {
  auto* out = static_cast<unsigned char*>(target);
  int high = -1;
  for (uint32_t i = 0; i < count; ++i) {
    unsigned unit = static_cast<unsigned>(source[i]);
    if (skipNul && unit == 0) continue;
    int value = nibble(unit);
    if (value < 0) {
      strPostMessage(RT_MSG_INVALID_HEX);
      return 1;
    }
    if (high < 0) {
      high = value;
    } else {
      *out++ = static_cast<unsigned char>(high << 4 | value);
      high = -1;
    }
  }
  if (high >= 0) *out = static_cast<unsigned char>(high << 4);
  return 0;
}

}  // namespace

// Both writers run from the last byte backwards: digit pair i lands at or after byte i, so a
// conversion in place reads every byte before it is overwritten.  Positions are counted in size_t:
// twice a 32-bit count need not fit in 32 bits.
uint32_t bytesToHexA(char* target, const void* source, uint32_t count) {
  const auto* in = static_cast<const unsigned char*>(source);
  for (size_t i = count; i-- > 0;) {
    unsigned char b = in[i];
    target[2 * i + 1] = kDigits[b & 0x0F];
    target[2 * i] = kDigits[b >> 4];
  }
  return 2 * count;
}

uint32_t bytesToHexW(char16_t* target, const void* source, uint32_t count) {
  const auto* in = static_cast<const unsigned char*>(source);
  for (size_t i = count; i-- > 0;) {
    unsigned char b = in[i];
    target[2 * i + 1] = static_cast<char16_t>(kDigits[b & 0x0F]);
    target[2 * i] = static_cast<char16_t>(kDigits[b >> 4]);
  }
  return 4 * count;
}

int hexToBytesA(void* target, const char* source, uint32_t count) {
  return parseHex(target, reinterpret_cast<const unsigned char*>(source), count, false);
}

int hexToBytesW(void* target, const char16_t* source, uint32_t count) { return parseHex(target, source, count, true); }
