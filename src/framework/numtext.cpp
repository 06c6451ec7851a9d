// numtext: 128-bit numeric magnitudes to and from digits, and doubles as text from their exact
// binary value (no C runtime formatting, so no locale and no round-half-to-even).
#include <cmath>
#include <cstring>

#include "framework/fwmsg.h"
#include "framework/valueprim.h"
#include "hxutilw/basediag.h"
#include "hxutilw/ucnvconv.h"

namespace {

constexpr uint16_t kState22003 = 34;

// The 128-bit type is a compiler extension; __extension__ keeps pedantic builds from complaining
// about it.
__extension__ typedef unsigned __int128 U128;

// The three digits of every number below 1,000, hundreds first.
struct DigitTriples {
  // Three characters per entry with no terminator, so entries must be copied by position and not
  // as strings.
  char text[1000][3];
  constexpr DigitTriples() : text() {
    for (int n = 0; n < 1000; ++n) {
      text[n][0] = static_cast<char>('0' + n / 100);
      text[n][1] = static_cast<char>('0' + n / 10 % 10);
      text[n][2] = static_cast<char>('0' + n % 10);
    }
  }
};
constexpr DigitTriples kTriples;

U128 loadMagnitude(const uint8_t magnitude[16]) {
  U128 v = 0;
  // The magnitude is stored least significant byte first, so loading starts from byte 15.
  for (int i = 15; i >= 0; --i) v = (v << 8) | magnitude[i];
  return v;
}

// ---- exact decimal expansion of a double ----

// An unsigned big number of 32-bit limbs, least significant first: large enough for the
// 53-bit significand times 5^1074 (about 2,550 bits) or times 2^971.
struct BigNumber {
  // 84 limbs are 2688 bits, enough for both extremes named above; the limits on used below only
  // keep writes within the array.
  static constexpr uint32_t kLimbs = 84;
  uint32_t limb[kLimbs];
  uint32_t used;

  // Zero is represented by used == 0, with no limb at all; the other methods keep the top limb
  // nonzero or trim back to that.
  void set(uint64_t v) {
    used = 0;
    while (v != 0) {
      limb[used++] = static_cast<uint32_t>(v);
      v >>= 32;
    }
  }
  void multiplySmall(uint32_t factor) {
    uint64_t carry = 0;
    for (uint32_t i = 0; i < used; ++i) {
      // The largest product plus the largest carry still fits 64 bits, so nothing is lost here.
      uint64_t p = static_cast<uint64_t>(limb[i]) * factor + carry;
      limb[i] = static_cast<uint32_t>(p);
      carry = p >> 32;
    }
    if (carry != 0 && used < kLimbs) limb[used++] = static_cast<uint32_t>(carry);
  }
  void shiftLeft(uint32_t bits) {
    uint32_t words = bits / 32, rest = bits % 32;
    if (used == 0) return;
    // One limb more than the whole-word shift needs, for bits pushed out of the top; it is trimmed
    // again if it stays zero.
    uint32_t newUsed = used + words + 1;
    if (newUsed > kLimbs) newUsed = kLimbs;
    // Runs from the top down because the shift is in place: each limb is built from limbs at or
    // below its own index, which must not be overwritten yet.
    for (int32_t i = static_cast<int32_t>(newUsed) - 1; i >= 0; --i) {
      int32_t from = i - static_cast<int32_t>(words);
      uint64_t hi = from >= 0 && from < static_cast<int32_t>(used) ? limb[from] : 0;
      uint64_t lo = from - 1 >= 0 && from - 1 < static_cast<int32_t>(used) ? limb[from - 1] : 0;
      limb[i] = rest == 0 ? static_cast<uint32_t>(hi) : static_cast<uint32_t>((hi << rest) | (lo >> (32 - rest)));
    }
    used = newUsed;
    while (used > 0 && limb[used - 1] == 0) --used;
  }
  // Divides by 10^9 in place; the remainder.
  uint32_t divideBillion() {
    uint64_t rem = 0;
    for (int32_t i = static_cast<int32_t>(used) - 1; i >= 0; --i) {
      // rem is below 10^9, so the quotient of each step fits one limb.
      uint64_t cur = (rem << 32) | limb[i];
      limb[i] = static_cast<uint32_t>(cur / 1000000000u);
      rem = cur % 1000000000u;
    }
    while (used > 0 && limb[used - 1] == 0) --used;
    return static_cast<uint32_t>(rem);
  }
};

// The leading significant digits of a finite nonzero magnitude: up to want + 1 digits (the last
// one only to round on) into digits, their count, and the point position of the first digit.
uint32_t leadingDigits(uint64_t significand, int32_t binaryExponent, uint32_t want, char* digits, int32_t* point) {
  // Turns the value into an exact integer n and a power of ten, then reads off its digits. For 0.5
  // the significand is 2^52 and the exponent -53, so n is 5 * 10^52 with scale 53: 53 digits,
  // point 0, read as .5.
  BigNumber n;
  n.set(significand);
  int32_t scale = 0;  // the value is n / 10^scale
  if (binaryExponent >= 0) {
    n.shiftLeft(static_cast<uint32_t>(binaryExponent));
  } else {
    // m / 2^k = m * 5^k / 10^k
    uint32_t k = static_cast<uint32_t>(-binaryExponent);
    scale = static_cast<int32_t>(k);
    // 5^13 is the largest power of five that fits 32 bits, so this takes the fewest
    // multiplications; the remaining power is at most 5^12.
    while (k >= 13) {
      n.multiplySmall(1220703125u);  // 5^13
      k -= 13;
    }
    uint32_t rest = 1;
    while (k-- > 0) rest *= 5;
    n.multiplySmall(rest);
  }
  // All decimal digits, least significant group first, nine at a time.
  char all[800];
  uint32_t count = 0;
  while (n.used > 0 && count + 9 <= sizeof all) {
    uint32_t group = n.divideBillion();
    for (int i = 0; i < 9; ++i) {
      all[count++] = static_cast<char>('0' + group % 10);
      group /= 10;
    }
  }
  while (count > 0 && all[count - 1] == '0') --count;  // leading zeros of the top group
  *point = static_cast<int32_t>(count) - scale;
  // Digits after the extra one can be cut: the expansion is exact, so that digit alone tells
  // whether the rest is at least half.
  uint32_t take = count < want + 1 ? count : want + 1;
  for (uint32_t i = 0; i < take; ++i) digits[i] = all[count - 1 - i];
  return take;
}

// Rounds the digits half up to want significant digits and drops trailing zeros; the count.
uint32_t roundHalfUp(char* digits, uint32_t count, uint32_t want, int32_t* point) {
  if (count > want) {
    // A tie goes up, whatever the digit before it: 125 to two digits becomes 13.
    bool up = digits[want] >= '5';
    count = want;
    if (up) {
      int32_t i = static_cast<int32_t>(count) - 1;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i >= 0) {
        ++digits[i];
      } else {
        // For example 9996 with point 1, rounded to three digits, becomes the single digit 1 with
        // point 2: 9.996 turns into 10.
        digits[0] = '1';  // 99...9 became 10^want: one digit 1, one place higher
        count = 1;
        ++*point;
      }
    }
  }
  while (count > 1 && digits[count - 1] == '0') --count;
  return count;
}

struct Decomposed {
  bool negative;
  bool infinite;
  bool nan;
  bool quiet;
  bool zero;
  uint64_t significand;
  int32_t exponent;  // value = significand * 2^exponent
};

// Splits the IEEE 754 bits. For infinity and NaN the significand and exponent stay zero, so
// callers must test those flags before using them.
Decomposed decompose(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  Decomposed d{};
  d.negative = (bits >> 63) != 0;
  uint32_t field = static_cast<uint32_t>(bits >> 52) & 0x7FF;
  uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
  if (field == 0x7FF) {
    d.infinite = fraction == 0;
    d.nan = fraction != 0;
    // The top fraction bit tells a quiet NaN from a signalling one.
    d.quiet = (fraction >> 51) != 0;
    return d;
  }
  if (field == 0) {
    d.zero = fraction == 0;
    d.significand = fraction;
    // Subnormals have no implied leading bit and share the exponent of the smallest normal
    // numbers.
    d.exponent = -1074;
  } else {
    d.significand = fraction | (uint64_t{1} << 52);
    // 1075 is the bias 1023 plus the 52 fraction bits, as the significand is taken as an integer:
    // 1.0 has field 1023 and becomes 2^52 * 2^-52.
    d.exponent = static_cast<int32_t>(field) - 1075;
  }
  return d;
}

// Meant only for infinity or NaN: whatever is not infinite is named as a NaN.
const char* specialText(const Decomposed& d) {
  if (d.infinite) return "1.#INF";
  return d.quiet ? "1.#QNAN" : "1.#SNAN";
}

// Has no point in the text because the record keeps it apart, as position 1 after the first
// character.
const char* specialRecordText(const Decomposed& d) {
  if (d.infinite) return "1#INF0";
  return d.quiet ? "1#QNAN0" : "1#SNAN0";
}

void fillRecord(DecimalRecord* record, const char* digits, uint32_t count, int32_t point, bool negative) {
  std::memset(record, 0, sizeof *record);
  if (count > DECIMAL_RECORD_DIGITS) count = DECIMAL_RECORD_DIGITS;
  std::memcpy(record->digits, digits, count);
  record->digitCount = static_cast<uint16_t>(count);
  record->pointPosition = static_cast<int16_t>(point);
  record->negative = negative ? 1 : 0;
  record->approximate = 1;
}

// Writes narrow characters as bytes, or as UTF-16LE units.
void putChars(void* out, const char* text, uint32_t count, bool wide) {
  if (!wide) {
    std::memcpy(out, text, count);
    return;
  }
  auto* bytes = static_cast<unsigned char*>(out);
  // Widening with a zero high byte is right only for ASCII, which is all the callers here pass.
  for (uint32_t i = 0; i < count; ++i) {
    bytes[2 * i] = static_cast<unsigned char>(text[i]);
    bytes[2 * i + 1] = 0;
  }
}

// Writes no plus sign and no padding, so exponents appear as 5 or -7. The text is not terminated;
// the length is returned.
uint32_t writeExponent(char* out, int32_t exponent) {
  char tmp[12];
  uint32_t n = 0;
  uint32_t magnitude = exponent < 0 ? static_cast<uint32_t>(-exponent) : static_cast<uint32_t>(exponent);
  do {
    tmp[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  uint32_t w = 0;
  if (exponent < 0) out[w++] = '-';
  while (n > 0) out[w++] = tmp[--n];
  return w;
}

}  // namespace

// ---------------------------------------------------------------- 128-bit numerics

uint32_t numericToDigits(const uint8_t magnitude[16], char* out) {
  U128 v = loadMagnitude(magnitude);
  char reversed[NUMERIC_DIGITS_MAX + 3];
  uint32_t n = 0;
  do {
    uint32_t group = static_cast<uint32_t>(v % 1000);
    v /= 1000;
    reversed[n++] = kTriples.text[group][2];
    reversed[n++] = kTriples.text[group][1];
    reversed[n++] = kTriples.text[group][0];
  } while (v != 0);
  while (n > 1 && reversed[n - 1] == '0') --n;  // leading zeros of the last group
  for (uint32_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  out[n] = 0;
  return n;
}

// Leaves out untouched on overflow, and an empty digit string gives zero. The bytes are stored in
// the order loadMagnitude reads.
int digitsToNumeric(const char* digits, uint32_t count, uint8_t out[16]) {
  const U128 max = ~U128{0};
  U128 v = 0;
  for (uint32_t i = 0; i < count; ++i) {
    // As an unsigned value a character below '0' becomes huge, so the one test for more than 9
    // catches both sides.
    uint32_t d = static_cast<uint32_t>(static_cast<unsigned char>(digits[i]) - '0');
    if (d > 9) d = 0;  // not a digit: the caller's fault, never undefined behaviour
    // Tests before multiplying, since a wrapped 128-bit result could not be recognised afterwards.
    if (v > (max - d) / 10) {
      fwRegisterMessages();
      raiseStateMsg(kState22003, FW_MSG_NUMERIC_OVERFLOW);
      return 1;
    }
    v = v * 10 + d;
  }
  for (int i = 0; i < 16; ++i) {
    out[i] = static_cast<uint8_t>(v);
    v >>= 8;
  }
  return 0;
}

// Checks neither characters nor range: the caller must pass digits only. Up to nine of them fit,
// while a larger value wraps.
uint32_t digitsToU32(const char* digits, uint32_t count) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < count; ++i) v = v * 10 + static_cast<uint32_t>(digits[i] - '0');
  return v;
}

// The same contract as digitsToU32, with up to 19 digits certain to fit.
uint64_t digitsToU64(const char* digits, uint32_t count) {
  uint64_t v = 0;
  for (uint32_t i = 0; i < count; ++i) v = v * 10 + static_cast<uint64_t>(digits[i] - '0');
  return v;
}

// ---------------------------------------------------------------- doubles

void doubleToDecimalRecord(double value, int fromReal, int extraDigit, DecimalRecord* record) {
  Decomposed d = decompose(value);
  if (d.infinite || d.nan) {
    const char* text = specialRecordText(d);
    fillRecord(record, text, static_cast<uint32_t>(std::strlen(text)), 1, d.negative);
    return;
  }
  if (d.zero || d.significand == 0) {
    fillRecord(record, "0", 1, 1, false);
    return;
  }
  // 7 and 15 digits are what a single and a double carry; rounding to them turns the exact
  // expansion of 0.1 back into the single digit 1 with point 0.
  uint32_t want = fromReal ? 7u : 15u;
  if (extraDigit) ++want;
  char digits[24];
  int32_t point = 0;
  uint32_t count = leadingDigits(d.significand, d.exponent, want, digits, &point);
  count = roundHalfUp(digits, count, want, &point);
  fillRecord(record, digits, count, point, d.negative);
}

// Tries plain notation, then scientific, and otherwise hands over the decimal record. *done is 1
// only when text was written; with *done 0, a *length of DECIMAL_RECORD_SIZE means the record was
// filled, and 0 means there was no room for even one character.
int doubleToText(double value, int fromReal, void* out, uint32_t size, int32_t codePage, uint32_t* length,
                 DecimalRecord* record, int* done) {
  const bool wide = codePage == RT_IANA_UTF16LE;
  const uint32_t unit = wide ? 2 : 1;
  const uint32_t room = wide ? size / 2 : size;
  *done = 0;
  *length = 0;
  if (room < 1) return 0;
  Decomposed d = decompose(value);
  if (d.zero) {
    // Either zero; the sign of a zero means nothing to a database.
    putChars(out, "0", 1, wide);
    if (room >= 2) putChars(static_cast<char*>(out) + unit, "", 1, wide);
    *length = unit;
    *done = 1;
    return 0;
  }
  if (d.infinite || d.nan) {
    const char* text = specialText(d);
    uint32_t n = static_cast<uint32_t>(std::strlen(text));
    uint32_t need = n + (d.negative ? 1 : 0);
    if (need <= room) {
      char buffer[12];
      uint32_t w = 0;
      if (d.negative) buffer[w++] = '-';
      std::memcpy(buffer + w, text, n);
      putChars(out, buffer, need, wide);
      *length = need * unit;
      *done = 1;
      return 0;
    }
    doubleToDecimalRecord(value, fromReal, 0, record);
    *length = DECIMAL_RECORD_SIZE;
    return 0;
  }
  DecimalRecord digitsRecord;
  doubleToDecimalRecord(value, fromReal, 0, &digitsRecord);
  const uint32_t n = digitsRecord.digitCount;
  const int32_t p = digitsRecord.pointPosition;
  const char* digits = digitsRecord.digits;
  const uint32_t sign = d.negative ? 1 : 0;

  char text[400];  // the longest: sign, 309 integer digits or 1 + 323 zeros + 15 digits... bounded below
  uint32_t w = 0;
  uint32_t natural;
  // Computes the length before writing anything. Digits 15 with point 4 take 4 characters as 1500,
  // 125 with point 2 take 4 as 12.5, and 5 with point -1 take 3 as .05, with no zero before the
  // point.
  if (p >= static_cast<int32_t>(n)) natural = sign + static_cast<uint32_t>(p);
  else if (p > 0) natural = sign + n + 1;
  else natural = sign + 1 + static_cast<uint32_t>(-p) + n;
  if (natural <= room && natural <= sizeof text) {
    if (sign) text[w++] = '-';
    if (p >= static_cast<int32_t>(n)) {
      std::memcpy(text + w, digits, n);
      w += n;
      for (int32_t i = static_cast<int32_t>(n); i < p; ++i) text[w++] = '0';
    } else if (p > 0) {
      std::memcpy(text + w, digits, static_cast<size_t>(p));
      w += static_cast<uint32_t>(p);
      text[w++] = '.';
      std::memcpy(text + w, digits + p, n - static_cast<uint32_t>(p));
      w += n - static_cast<uint32_t>(p);
    } else {
      text[w++] = '.';
      for (int32_t i = 0; i < -p; ++i) text[w++] = '0';
      std::memcpy(text + w, digits, n);
      w += n;
    }
    putChars(out, text, w, wide);
    *length = w * unit;
    *done = 1;
    return 0;
  }
  char exponent[12];
  // Scientific form puts one digit before the point, hence p - 1. Digits 15 with point -6 give
  // 1.5E-7, 6 characters against 9 for .00000015.
  uint32_t exponentLength = writeExponent(exponent, p - 1);
  uint32_t scientific = sign + n + (n > 1 ? 1 : 0) + 1 + exponentLength;
  if (scientific <= room) {
    if (sign) text[w++] = '-';
    text[w++] = digits[0];
    if (n > 1) {
      text[w++] = '.';
      std::memcpy(text + w, digits + 1, n - 1);
      w += n - 1;
    }
    text[w++] = 'E';
    std::memcpy(text + w, exponent, exponentLength);
    w += exponentLength;
    putChars(out, text, w, wide);
    *length = w * unit;
    *done = 1;
    return 0;
  }
  *record = digitsRecord;
  *length = DECIMAL_RECORD_SIZE;
  return 0;
}

// Both parts carry the sign of the value: -2.75 gives -2 in *integerPart and returns -0.75.
double splitDouble(double value, double* integerPart) { return std::modf(value, integerPart); }
