// The data-source value scrambler (obfuscation with a built-in key) and its stored form.
#include "hxutilw/dsnscram.h"

#include <cstring>

namespace {

constexpr uint32_t kKeyUnits = 16;
constexpr uint32_t kCallerKeyUnits = 14;  // and its terminator: the built-in rest stays
constexpr uint32_t kRounds = 32;
constexpr uint16_t kRoundStep = 0x9E37;  // the golden-ratio step of TEA, cut to 16 bits

// Ours, and public as soon as the driver ships: this key hides values from a glance, no more.
constexpr char16_t kBuiltInKey[kKeyUnits] = {0x6A3C, 0x1F85, 0xC2D9, 0x4E17, 0x93B0, 0x275E, 0xD861, 0x0BF4,
                                             0x5C2A, 0xE793, 0x3148, 0x8ED6, 0x16AF, 0xA05B, 0x79E2, 0xF30D};

void buildKey(const char16_t* callerKey, uint16_t key[kKeyUnits]) {
  for (uint32_t i = 0; i < kKeyUnits; ++i) key[i] = kBuiltInKey[i];
  if (callerKey == nullptr) return;
  uint32_t i = 0;
  for (; i < kCallerKeyUnits && callerKey[i] != 0; ++i) key[i] = callerKey[i];
  key[i] = 0;
}

inline uint16_t mix(uint16_t other, uint16_t sum, uint16_t ka, uint16_t kb) {
  return static_cast<uint16_t>(static_cast<uint16_t>((other << 4) + ka) ^ static_cast<uint16_t>(other + sum) ^
                               static_cast<uint16_t>((other >> 5) + kb));
}

void encipherPair(char16_t& a, char16_t& b, const uint16_t key[kKeyUnits]) {
  uint16_t v0 = a, v1 = b, sum = 0;
  for (uint32_t round = 0; round < kRounds; ++round) {
    sum = static_cast<uint16_t>(sum + kRoundStep);
    v0 = static_cast<uint16_t>(v0 + mix(v1, sum, key[0], key[1]));
    v1 = static_cast<uint16_t>(v1 + mix(v0, sum, key[2], key[3]));
  }
  a = v0;
  b = v1;
}

void decipherPair(char16_t& a, char16_t& b, const uint16_t key[kKeyUnits]) {
  uint16_t v0 = a, v1 = b;
  uint16_t sum = static_cast<uint16_t>(kRoundStep * kRounds);
  for (uint32_t round = 0; round < kRounds; ++round) {
    v1 = static_cast<uint16_t>(v1 - mix(v0, sum, key[2], key[3]));
    v0 = static_cast<uint16_t>(v0 - mix(v1, sum, key[0], key[1]));
    sum = static_cast<uint16_t>(sum - kRoundStep);
  }
  a = v0;
  b = v1;
}

// The pairs (0,1), (2,3), ...; an odd last unit pairs with unit 0 again.
uint32_t pairCount(uint32_t count) { return (count + 1) / 2; }
char16_t& pairFirst(char16_t* units, uint32_t pair) { return units[2 * pair]; }
char16_t& pairSecond(char16_t* units, uint32_t count, uint32_t pair) {
  return 2 * pair + 1 < count ? units[2 * pair + 1] : units[0];
}

// Mode 2 leaves line breaks as they are; it also leaves the two units that would invert into a
// line break, or it would not be its own inverse.
bool keptByMode2(char16_t unit) { return unit == 10 || unit == 13 || unit == 0xFFF5 || unit == 0xFFF2; }

void invert(char16_t* units, uint32_t count, int mode) {
  for (uint32_t i = 0; i < count; ++i)
    if (mode == DsnScrambleInvert || !keptByMode2(units[i])) units[i] = static_cast<char16_t>(~units[i]);
}

int hexDigit(char16_t unit) {
  if (unit >= u'0' && unit <= u'9') return unit - u'0';
  if (unit >= u'A' && unit <= u'F') return unit - u'A' + 10;
  return -1;
}

}  // namespace

void scrambleDsnValue(char16_t* units, uint32_t count, int mode, const char16_t* callerKey) {
  if (units == nullptr || count == 0) return;
  if (mode == DsnScrambleInvert || mode == DsnScrambleInvertKeepBreaks) return invert(units, count, mode);
  if (mode != DsnScrambleKeyed) return;
  uint16_t key[kKeyUnits];
  buildKey(callerKey, key);
  if (count == 1) {
    units[0] = static_cast<char16_t>(units[0] ^ key[0]);
    return;
  }
  for (uint32_t pair = 0; pair < pairCount(count); ++pair)
    encipherPair(pairFirst(units, pair), pairSecond(units, count, pair), key);
}

void unscrambleDsnValue(char16_t* units, uint32_t count, int mode, const char16_t* callerKey) {
  if (units == nullptr || count == 0) return;
  if (mode == DsnScrambleInvert || mode == DsnScrambleInvertKeepBreaks) return invert(units, count, mode);
  if (mode != DsnScrambleKeyed) return;
  uint16_t key[kKeyUnits];
  buildKey(callerKey, key);
  if (count == 1) {
    units[0] = static_cast<char16_t>(units[0] ^ key[0]);
    return;
  }
  for (uint32_t pair = pairCount(count); pair-- > 0;)
    decipherPair(pairFirst(units, pair), pairSecond(units, count, pair), key);
}

int dsnValueToStored(const char16_t* plain, uint32_t count, RtStringW& stored) {
  stored.clear();
  // Four digits per unit must not wrap: a count that large is refused as too large.
  const uint32_t needed = count <= (UINT32_MAX - RT_DSN_SCRAMBLED_MARKER_LENGTH - 2) / 4
                              ? RT_DSN_SCRAMBLED_MARKER_LENGTH + 4 * count + 1
                              : UINT32_MAX;
  if (stored.reserve(needed) != 0) return 1;
  if (stored.append(RT_DSN_SCRAMBLED_MARKER, RT_DSN_SCRAMBLED_MARKER_LENGTH) != 0) return 1;
  static const char16_t digits[] = u"0123456789ABCDEF";
  // The transform pairs units across the whole value, so the value is scrambled whole in the
  // output's tail, then each unit is spread into its digits from the back.
  const uint32_t start = stored.length;
  for (uint32_t i = 0; i < 4 * count; ++i)
    if (stored.appendChar(u'0') != 0) return stored.clear(), 1;
  char16_t* units = stored.text + start;
  if (count > 0) std::memcpy(units, plain, count * sizeof(char16_t));
  scrambleDsnValue(units, count, DsnScrambleKeyed, nullptr);
  for (uint32_t i = count; i-- > 0;) {
    const char16_t unit = units[i];
    for (uint32_t d = 0; d < 4; ++d) units[4 * i + d] = digits[(unit >> (12 - 4 * d)) & 0xF];
  }
  if (stored.appendChar(RT_DSN_SCRAMBLED_END) != 0) return stored.clear(), 1;
  return 0;
}

int dsnValueIsStored(const char16_t* text, uint32_t count) {
  if (text == nullptr || count < RT_DSN_SCRAMBLED_MARKER_LENGTH + 1) return 0;
  if (std::memcmp(text, RT_DSN_SCRAMBLED_MARKER, RT_DSN_SCRAMBLED_MARKER_LENGTH * sizeof(char16_t)) != 0) return 0;
  if (text[count - 1] != RT_DSN_SCRAMBLED_END) return 0;
  if ((count - 1 - RT_DSN_SCRAMBLED_MARKER_LENGTH) % 4 != 0) return 0;
  for (uint32_t i = RT_DSN_SCRAMBLED_MARKER_LENGTH; i < count - 1; ++i)
    if (hexDigit(text[i]) < 0) return 0;
  return 1;
}

int dsnValueFromStored(const char16_t* text, uint32_t count, RtStringW& plain, int* scrambled) {
  const int isStored = dsnValueIsStored(text, count);
  if (scrambled != nullptr) *scrambled = isStored;
  if (!isStored) return plain.assign(text, count);
  const uint32_t units = (count - 1 - RT_DSN_SCRAMBLED_MARKER_LENGTH) / 4;
  plain.clear();
  if (plain.reserve(units + 1) != 0) return 1;
  const char16_t* digits = text + RT_DSN_SCRAMBLED_MARKER_LENGTH;
  for (uint32_t i = 0; i < units; ++i) {
    uint16_t unit = 0;
    for (uint32_t d = 0; d < 4; ++d) unit = static_cast<uint16_t>((unit << 4) | hexDigit(digits[4 * i + d]));
    if (plain.appendChar(unit) != 0) return plain.clear(), 1;
  }
  unscrambleDsnValue(plain.text, plain.length, DsnScrambleKeyed, nullptr);
  return 0;
}
