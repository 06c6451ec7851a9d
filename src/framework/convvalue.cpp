/*
** convvalue: conversion of one value between the value kinds (see convvalue.h).
**
** Two stages: the source is read into one of three intermediate forms (an integer as sign and
** 64-bit magnitude, a double, or a decimal digit record), then the target is written from that
** form.  Nothing is rounded except where a double is produced or formatted; decimal digits beyond
** a target's capacity are cut.  A value that loses something on the way is marked truncated and
** the mode decides at the end whether that is nothing, the warning 01S07 or an error.
**
** Values from the wire and from application buffers are not trusted: a bit byte above 1, a
** packed-decimal nibble above 9 and a digit record with a bad count or digit are rejected before
** they are used, NaN and infinities never reach a cast to an integer, and text is read in one
** pass with no copy, so its length costs no memory.
*/
#include "framework/convvalue.h"

#include <cfloat>
#include <cstddef>
#include <cmath>
#include <cstring>

#include "framework/convprim.h"

using namespace convprim;

namespace {

/* Short names of the value kinds. */
enum : int {
  kBinary = KIND_BINARY,
  kChar = KIND_CHAR,
  kBit = KIND_BIT,
  kTiny = KIND_STINYINT,
  kUTiny = KIND_UTINYINT,
  kSmall = KIND_SSMALLINT,
  kUSmall = KIND_USMALLINT,
  kInt = KIND_SINTEGER,
  kUInt = KIND_UINTEGER,
  kBig = KIND_SBIGINT,
  kUBig = KIND_UBIGINT,
  kPacked = KIND_PACKED,
  kDecimal = KIND_DECIMAL,
  kReal = KIND_REAL,
  kDouble = KIND_DOUBLE,
  kDate = KIND_DATE,
  kTime = KIND_TIME,
  kTimestamp = KIND_TIMESTAMP,
  kGuid = KIND_GUID,
  kTimeFraction = KIND_TIME_FRACTION,
};

constexpr uint32_t kCpUtf16Le = 1014;
constexpr uint32_t kCpShiftJis = 17;
constexpr uint32_t kCpWindows31J = 2024;
// The most digits parseText stores. Zeros before the first nonzero digit and zeros at the end do
// not count: a 1 followed by 100 zeros is one stored digit with the point at 101.
constexpr uint32_t kMaxStoredDigits = 79;

using Dec = DecimalRecord;

/* The target side of one conversion and what happened on the way. */
struct Target {
  int kind;
  uint32_t codePage;
  unsigned char* data;
  // Bytes of room for a character target, but the precision in digits for packed and decimal
  // targets. The fixed-size kinds do not look at it, so the caller must supply room for the whole
  // value.
  uint32_t size;
  // Digits after the point for packed and decimal targets, and the zero padding of exact values
  // written as text. A negative scale stands for whole digits left of the point.
  int32_t scale;
  int mode;
  uint32_t flags;
  int sourceKind;
  // Read once, at the end of convertValue, where the mode turns it into nothing, a warning or an
  // error.
  bool truncated;
  // Steers overflow towards 22001. Set without truncated, as writePacked may do, it has no effect
  // on the result by itself.
  bool lostFraction;
  // Bytes the target's value takes; it reaches the caller's outLength only when the conversion
  // succeeds.
  uint32_t length;

  bool odbc2() const { return (flags & CONV_FLAG_ODBC2) != 0; }
};

/* A character target's room, in characters (UTF-16 units for 1014), and where they go. */
struct TextOut {
  unsigned char* data;
  bool wide;
  uint32_t capacity;
  uint32_t pos;

  // An odd last byte of a UTF-16 target is left unused, since the capacity is rounded down to
  // whole units.
  TextOut(const Target& t)
      : data(t.data), wide(t.codePage == kCpUtf16Le), capacity(wide ? t.size / 2 : t.size), pos(0) {}
  /* Counts every character; stores those that fit. */
  void put(char c) {
    if (pos < capacity) {
      if (wide) {
        data[2 * pos] = static_cast<unsigned char>(c);
        data[2 * pos + 1] = 0;
      } else {
        data[pos] = static_cast<unsigned char>(c);
      }
    }
    ++pos;
  }
  // pos runs on past the room, so the count of stored characters has to be capped here.
  uint32_t written() const { return pos < capacity ? pos : capacity; }
  // The doubling is done in 64 bits and the result stops at UINT32_MAX instead of wrapping to a
  // small length.
  uint32_t bytes(uint64_t characters) const {
    uint64_t b = wide ? characters * 2 : characters;
    return b > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(b);
  }
};

/* A value that does not fit: 22001 for an ODBC 3 parameter that lost fraction digits or whose
** target is character or bit, else 22003. */
int overflow(const Target& t) {
  if (t.mode == CONV_MODE_PARAMETER && !t.odbc2() && (t.lostFraction || t.kind == kChar || t.kind == kBit))
    return convFail(kState22001);
  return convFail(kState22003);
}

void markFraction(Target& t) {
  t.truncated = true;
  t.lostFraction = true;
}

// Copies the bytes, so the target needs no alignment. The size of T alone decides how much is
// written; callers cast to the exact width of the target kind first.
template <typename T>
int store(Target& t, T value) {
  std::memcpy(t.data, &value, sizeof value);
  t.length = sizeof value;
  return 0;
}

// The loop body runs before its test, so zero yields "0". The largest 64-bit value has 20 digits,
// which fits the 24 bytes; no terminator is written.
uint32_t decimalText(uint64_t value, char* out) {  // digits, most significant first
  char reversed[24];
  uint32_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint32_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

// The one form of zero that isZero and the writers expect: a single '0' with the point behind it
// and no sign. The approximate mark is left as it was.
void makeZero(Dec& d) {
  d.pointPosition = 1;
  d.digitCount = 1;
  d.negative = 0;
  d.digits[0] = '0';
}

/* Leading zeros lower the point, trailing zeros go; no digit left is zero. */
void normalise(Dec& d) {
  // The value is 0.DIGITS times ten to the point position. "00120" with point 5 loses two leading
  // zeros and becomes "120" with point 3, then "12" with point 3, still 120. Later tests depend on
  // this form: digitCount greater than pointPosition then means a nonzero fraction. An empty
  // record becomes zero.
  uint32_t lead = 0;
  while (lead < d.digitCount && d.digits[lead] == '0') ++lead;
  if (lead == d.digitCount) {
    makeZero(d);
    return;
  }
  if (lead > 0) {
    std::memmove(d.digits, d.digits + lead, d.digitCount - lead);
    d.digitCount = static_cast<uint16_t>(d.digitCount - lead);
    d.pointPosition = static_cast<int16_t>(d.pointPosition - static_cast<int16_t>(lead));
  }
  while (d.digitCount > 1 && d.digits[d.digitCount - 1] == '0') --d.digitCount;
}

// Enough only for a normalised record, where a leading '0' can be nothing but zero itself.
bool isZero(const Dec& d) { return d.digits[0] == '0'; }

// fromInteger, fromDecimal and fromDouble hand values to one another, yet cannot circle: each
// passes a value on only for a kind that the receiver writes itself. fromInteger gives up packed
// and decimal targets, and fromDecimal writes exactly those without going back.
int fromDecimal(Target& t, const Dec& v);
int fromDouble(Target& t, double d, bool fromReal);

/* ---- targets from an integer (sign and magnitude) ---- */

int writeIntegerText(Target& t, bool negative, uint64_t magnitude) {
  char digits[24];
  uint32_t n = decimalText(magnitude, digits);
  TextOut out(t);
  // An integer is written whole or not at all. Cutting 1234 to "123" would leave a different
  // number, so -123 needs four characters or fails.
  if (n + (negative ? 1u : 0u) > out.capacity) return overflow(t);
  if (negative) out.put('-');
  for (uint32_t i = 0; i < n; ++i) out.put(digits[i]);
  t.length = out.bytes(out.pos);
  return 0;
}

int writeJulianDate(Target& t, bool negative, uint64_t julian) {
  // The range is tested on the 64-bit magnitude, before the cast to 32 bits below could change it.
  if (negative || julian < static_cast<uint64_t>(kJulianOfYear1) || julian > static_cast<uint64_t>(kJulianOf9999_12_31))
    return convFail(kState22003);
  int32_t year;
  uint32_t month, day;
  julianToDate(static_cast<int32_t>(julian), &year, &month, &day);
  if (t.kind == kDate) {
    DATE_STRUCT date{static_cast<SQLSMALLINT>(year), static_cast<SQLUSMALLINT>(month),
                     static_cast<SQLUSMALLINT>(day)};
    return store(t, date);
  }
  // The zeroed structure makes the time midnight, as a whole day number has no part of a day.
  TIMESTAMP_STRUCT stamp{};
  stamp.year = static_cast<SQLSMALLINT>(year);
  stamp.month = static_cast<SQLUSMALLINT>(month);
  stamp.day = static_cast<SQLUSMALLINT>(day);
  return store(t, stamp);
}

int fromInteger(Target& t, bool negative, uint64_t magnitude) {
  // Zero carries no sign, otherwise a -0.5 already cut to 0 would fail the tests of the unsigned
  // and bit targets below.
  if (magnitude == 0) negative = false;
  const uint64_t m = magnitude;
  // The negation is done on the unsigned value, so the magnitude 9223372036854775808 gives the
  // smallest int64_t without signed overflow. The range tests below run before each use.
  auto signedValue = [&]() -> int64_t { return negative ? static_cast<int64_t>(0 - m) : static_cast<int64_t>(m); };
  switch (t.kind) {
    case kChar:
      return writeIntegerText(t, negative, m);
    case kBit:
      if (negative || m > 1) return convFail(kState22003);
      return store(t, static_cast<uint8_t>(m));
    case kTiny:
      // The negative side reaches one further than the positive: -128 fits and 128 does not. The
      // wider signed kinds below follow the same pattern.
      if (negative ? m > 128 : m > 127) return convFail(kState22003);
      return store(t, static_cast<int8_t>(signedValue()));
    case kUTiny:
      if (negative || m > 255) return convFail(kState22003);
      return store(t, static_cast<uint8_t>(m));
    case kSmall:
      if (negative ? m > 32768 : m > 32767) return convFail(kState22003);
      return store(t, static_cast<int16_t>(signedValue()));
    case kUSmall:
      if (negative || m > 65535) return convFail(kState22003);
      return store(t, static_cast<uint16_t>(m));
    case kInt:
      if (negative ? m > 2147483648ull : m > 2147483647ull) return convFail(kState22003);
      return store(t, static_cast<int32_t>(signedValue()));
    case kUInt:
      if (negative || m > 4294967295ull) return convFail(kState22003);
      return store(t, static_cast<uint32_t>(m));
    case kBig:
      if (negative ? m > 9223372036854775808ull : m > 9223372036854775807ull) return convFail(kState22003);
      return store(t, signedValue());
    case kUBig:
      if (negative) return convFail(kState22003);
      return store(t, m);
    case kPacked:
    case kDecimal: {
      Dec d{};
      char digits[24];
      uint32_t n = decimalText(m, digits);
      std::memcpy(d.digits, digits, n);
      d.digitCount = static_cast<uint16_t>(n);
      // With the point behind the last digit the record is the integer itself; normalise then
      // shortens 1200 to "12" with point 4.
      d.pointPosition = static_cast<int16_t>(n);
      d.negative = negative ? 1 : 0;
      normalise(d);
      return fromDecimal(t, d);
    }
    case kReal: {
      float f = static_cast<float>(m);
      return store(t, negative ? -f : f);
    }
    case kDouble: {
      double d = static_cast<double>(m);
      return store(t, negative ? -d : d);
    }
    case kDate:
    case kTimestamp:
      return writeJulianDate(t, negative, m);
    case kTime:
    case kTimeFraction: {
      // The integer is a count of seconds since midnight, 86399 being 23:59:59. For example 45296
      // splits into 12:34:56.
      if (negative || m > 86399) return convFail(kState22003);
      SQLUSMALLINT hour = static_cast<SQLUSMALLINT>(m / 3600);
      SQLUSMALLINT minute = static_cast<SQLUSMALLINT>(m % 3600 / 60);
      SQLUSMALLINT second = static_cast<SQLUSMALLINT>(m % 60);
      if (t.kind == kTime) return store(t, TIME_STRUCT{hour, minute, second});
      return store(t, TimeWithFraction{hour, minute, second, 0});
    }
    default:
      return convFail(kStateHY000);
  }
}

/* ---- decimal records as text ---- */

uint32_t signedDecimalText(int32_t value, char* out) {
  uint32_t n = 0;
  // Widened before it is negated, because the smallest int32_t has no positive counterpart in 32
  // bits.
  uint64_t magnitude = value < 0 ? static_cast<uint64_t>(-static_cast<int64_t>(value)) : static_cast<uint64_t>(value);
  if (value < 0) out[n++] = '-';
  return n + decimalText(magnitude, out + n);
}

/* The fixed form: sign, integer digits and implied zeros, then the fraction (an exact value
** padded with zeros to the scale as far as room allows).  Characters beyond the room are only
** counted. */
void writeFixed(TextOut& out, const Dec& v, int32_t scale) {
  // The digits "12" come out as "1200" with point 4, as "1.2" with point 1 and as ".0012" with
  // point -2. No zero is written before the point.
  const int64_t p = v.pointPosition;
  const int64_t n = v.digitCount;
  if (v.negative) out.put('-');
  for (int64_t i = 0; i < p; ++i) out.put(i < n ? v.digits[i] : '0');
  // An exact value with a positive scale gets a point even when it is whole, so that 12 with scale
  // 2 becomes "12.00". An approximate one gets a point only for digits it has.
  bool fraction = n > p || p < 0 || (!v.approximate && scale > 0);
  if (fraction) {
    out.put('.');
    int64_t written = 0;
    for (int64_t i = p; i < 0; ++i, ++written) out.put('0');
    for (int64_t i = p > 0 ? p : 0; i < n; ++i, ++written) out.put(v.digits[i]);
    if (!v.approximate) {
      // Stopping at the room bounds this loop however large the scale is. Padding that finds no
      // room is not a loss and marks nothing.
      for (; written < scale && out.pos < out.capacity; ++written) out.put('0');
    }
  }
}

// Counts what writeScientific writes, and the two must change together, as formatDecimal picks the
// digit count from this. "123" with point 5 is "1.23E4": one digit, three for the point and the
// other digits, the E and the exponent, six in all. A single digit takes no point.
uint32_t scientificLength(const Dec& v, uint32_t digits) {
  char exponent[16];
  uint32_t e = signedDecimalText(v.pointPosition - 1, exponent);
  return (v.negative ? 1u : 0u) + 1u + (digits > 1 ? digits : 0u) + 1u + e;
}

void writeScientific(TextOut& out, const Dec& v, uint32_t digits) {
  if (v.negative) out.put('-');
  out.put(v.digits[0]);
  if (digits > 1) {
    out.put('.');
    for (uint32_t i = 1; i < digits; ++i) out.put(v.digits[i]);
  }
  out.put('E');
  char exponent[16];
  uint32_t e = signedDecimalText(v.pointPosition - 1, exponent);
  for (uint32_t i = 0; i < e; ++i) out.put(exponent[i]);
}

/* Length of the full fixed form. */
int64_t fixedLength(const Dec& v) {
  // Covers the value's own digits and implied zeros but not the padding to the scale, so a value
  // whose padding alone lacks room still counts as fitting. "12" takes 4 characters with point 4,
  // 3 with point 1 and 5 with point -2.
  const int64_t sign = v.negative ? 1 : 0;
  const int64_t p = v.pointPosition;
  const int64_t n = v.digitCount;
  if (n <= p) return p + sign;
  if (p >= 0) return n + 1 + sign;
  return n - p + 1 + sign;
}

// Tries the whole fixed form first. If that is too long, exact values and values with one integer
// digit are cut in fixed form. Other approximate values take the scientific form with as many
// digits as fit, unless the fixed form is shorter than the full scientific one and its integer
// part fits. In five characters, approximate 123.456 becomes "123.4" and 1234567 becomes "1.2E6".
int formatDecimal(Target& t, const Dec& v) {
  TextOut out(t);
  const int64_t z = out.capacity;
  const int64_t needed = fixedLength(v);
  const int64_t sign = v.negative ? 1 : 0;
  if (needed <= z) {
    writeFixed(out, v, t.scale);
    if (out.pos == 0) out.put('0');
    // Takes written() and not pos, because the point before the padding may be counted without
    // being stored: 12 with scale 2 in two characters is "12".
    t.length = out.bytes(out.written());
    return 0;
  }
  // The integer part (at least one character) must fit for a cut fixed form; the sign is always
  // written, so a cut negative value never reads as a positive one.
  const int64_t integerDigits = v.pointPosition > 0 ? v.pointPosition : 0;
  const int64_t integerPart = integerDigits + sign > 0 ? integerDigits + sign : 1;
  // With the point after the first digit the exponent would be 0, so the scientific form could
  // only add "E0" to the same digits.
  if (!v.approximate || v.pointPosition == 1) {
    if (integerPart > z) return overflow(t);
  } else {
    const uint32_t full = scientificLength(v, v.digitCount);
    if (!(needed < full && integerPart <= z)) {
      // Drops digits from the end, without rounding, until the form fits. The last step saves two
      // characters, as the point goes with the second digit: "1.2E6" becomes "1E6".
      uint32_t digits = v.digitCount;
      while (digits >= 1 && scientificLength(v, digits) > z) --digits;
      if (digits < 1) return overflow(t);
      writeScientific(out, v, digits);
      t.length = out.bytes(out.written());
      if (digits < v.digitCount) t.truncated = true;  // every digit written is no loss
      return 0;
    }
  }
  writeFixed(out, v, t.scale);
  t.truncated = true;
  // In the no-truncation mode the caller learns the length the whole value needs, in the other
  // modes the length stored. For 123.456 cut to five single-byte characters that is 7 or 5.
  t.length = t.mode == CONV_MODE_NO_TRUNCATION ? out.bytes(static_cast<uint64_t>(needed)) : out.bytes(out.written());
  return 0;
}

/* ---- decimal records to numbers ---- */

/* The integer digits (with implied zeros) compared with a limit of exactly point digits. */
int compareIntegerDigits(const Dec& v, const char* limit) {
  // The caller must have checked that the point equals the number of characters in limit. With
  // equal lengths, the first differing digit decides as it would for the numbers.
  for (int32_t i = 0; i < v.pointPosition; ++i) {
    char c = i < v.digitCount ? v.digits[i] : '0';
    if (c != limit[i]) return c < limit[i] ? -1 : 1;
  }
  return 0;
}

uint64_t integerMagnitude(const Dec& v) {
  // Cuts the fraction: "129" with point 2 gives 12, and a point of 0 or less gives 0. Nothing here
  // detects overflow, so callers first hold the value to the largest 32-bit or 64-bit number.
  uint64_t m = 0;
  for (int32_t i = 0; i < v.pointPosition; ++i) m = m * 10 + static_cast<uint64_t>(i < v.digitCount ? v.digits[i] - '0' : 0);
  return m;
}

// Two digits go to a byte and the last half byte holds the sign. With precision 5 and scale 2,
// 123.45 is stored as the bytes 12 34 5C in hexadecimal. With precision 4, 12.34 becomes 01 23 4C,
// as an even precision leaves a zero half byte in front.
int writePacked(Target& t, const Dec& v) {
  const int64_t precision = t.size;
  const int64_t scale = t.scale;
  // Must come before anything is written, since the number of bytes cleared below follows from the
  // precision.
  if (precision < 1 || precision > 255) return convFail(kStateHY000);
  const int64_t p = v.pointPosition;
  const int64_t integerDigits = p > 0 ? p : 0;
  if (!isZero(v) && integerDigits > precision - scale) return convFail(kState22003);
  const uint32_t bytes = static_cast<uint32_t>((precision + 2) / 2);
  const uint32_t lead = (precision % 2 == 0) ? 1 : 0;
  // The digits are merged in with OR and skipped positions are never visited, so every byte has to
  // start at zero.
  std::memset(t.data, 0, bytes);
  bool dropped = false;
  for (int64_t i = 0; i < v.digitCount && !isZero(v); ++i) {
    // The digit's place among the precision's positions, counted from the left. With precision 3
    // and scale -2, 12300 fills places 0 to 2. The 4 of 12345 lands at place 3 while still being
    // an integer digit, so that value fails.
    int64_t slot = precision - scale - p + i;
    int digit = v.digits[i] - '0';
    if (slot >= precision) {
      if (digit == 0) continue;
      if (p - 1 - i >= 0) return convFail(kState22003);  // a negative scale cannot drop integer digits
      dropped = true;
      continue;
    }
    if (slot < 0) return convFail(kState22003);
    uint32_t nibble = static_cast<uint32_t>(slot) + lead;
    t.data[nibble / 2] = static_cast<unsigned char>(t.data[nibble / 2] | (nibble % 2 == 0 ? digit << 4 : digit));
  }
  // 13 marks a negative value and 12 any other. readPacked takes the same 13 as its minus sign.
  t.data[bytes - 1] = static_cast<unsigned char>(t.data[bytes - 1] | (v.negative && !isZero(v) ? 13 : 12));
  if (dropped) {
    t.lostFraction = true;
    // Only with the ODBC 2 flag does the cut reach the mode's judgement in convertValue; otherwise
    // the dropped digits pass without a warning.
    if (t.odbc2()) t.truncated = true;
  }
  t.length = bytes;
  return 0;
}

int writeRecord(Target& t, const Dec& v) {
  // The caller sets this field in the target record beforehand, and it must be read before the
  // record is overwritten. A nonzero value switches off the precision and scale tests. The record
  // written carries the source's own mark, not this one.
  int16_t presetApproximate = 0;
  std::memcpy(&presetApproximate, t.data + offsetof(Dec, approximate), sizeof presetApproximate);
  Dec out = v;
  const int64_t precision = t.size;
  const int64_t scale = t.scale;
  const int64_t p = v.pointPosition;
  const int64_t integerDigits = p > 0 ? p : 0;
  if (presetApproximate == 0 && !isZero(v)) {
    if (integerDigits > precision - scale) return convFail(kState22003);
    if (scale < 0) {
      // A negative scale asks for a value with digits left of the dropped places: scale -2 needs
      // at least three integer digits.
      if (integerDigits < 1 - scale) return convFail(kState22003);
      // Outside parameter mode the places dropped by a negative scale must be zero. With scale -2,
      // 12300 has three digits and passes, while 12340 has four and fails.
      if (t.mode != CONV_MODE_PARAMETER && v.digitCount > p + scale) return convFail(kState22003);
    } else if (p + scale < v.digitCount) {
      // The number of leading digits the scale leaves. 123.456 with scale 2 keeps 5 and becomes
      // 123.45; 0.001 keeps none and becomes zero.
      int64_t keep = p + scale;
      if (keep <= 0) {
        makeZero(out);
      } else {
        out.digitCount = static_cast<uint16_t>(keep);
        // The cut may expose a zero at the end: 1.204 with scale 2 leaves "120", which has to
        // become "12".
        normalise(out);
      }
      // For the remaining directions and sources the cut is made all the same but goes unreported.
      if ((t.flags & (CONV_FLAG_ODBC2 | CONV_FLAG_TO_APPLICATION)) != 0 || t.sourceKind == kChar) markFraction(t);
    }
  }
  std::memcpy(t.data, &out, sizeof out);
  t.length = sizeof out;
  return 0;
}

int fromDecimal(Target& t, const Dec& v) {
  switch (t.kind) {
    case kChar:
      return formatDecimal(t, v);
    case kPacked:
      return writePacked(t, v);
    case kDecimal:
      return writeRecord(t, v);
    case kBit:
    case kTiny:
    case kUTiny:
    case kSmall:
    case kUSmall:
    case kInt:
    case kUInt:
    case kDate:
    case kTime:
    case kTimeFraction:
      // Works because the record is normalised: 12.5 has three digits and point 2, whereas 12.0
      // has been reduced to "12".
      if (v.digitCount > v.pointPosition) markFraction(t);
      // A shared limit for these kinds that also keeps integerMagnitude from overflowing.
      // fromInteger then applies the narrower range of the actual kind.
      if (v.pointPosition > 10 || (v.pointPosition == 10 && compareIntegerDigits(v, "4294967295") > 0)) return convFail(kState22003);
      {
        uint64_t m = integerMagnitude(v);
        if (v.negative && m > 2147483648ull) return convFail(kState22003);
        return fromInteger(t, v.negative != 0, m);
      }
    case kBig:
    case kUBig:
      // Towards the server, a fraction cut from a source that is not character data is dropped
      // silently.
      if (v.digitCount > v.pointPosition && ((t.flags & CONV_FLAG_TO_SERVER) == 0 || t.sourceKind == kChar)) markFraction(t);
      if (v.pointPosition > 20 || (v.pointPosition == 20 && compareIntegerDigits(v, "18446744073709551615") > 0))
        return convFail(kState22003);
      // A value whose integer part is zero has no sign left to reject (-0.5 is 0 for both).
      return fromInteger(t, v.negative != 0, integerMagnitude(v));
    case kReal:
    case kDouble:
    case kTimestamp: {
      // Whole values of up to nine integer digits skip the double and stay exact. Zero leaves here
      // too, having one digit and point 1. For a timestamp the integer is a day number at
      // midnight.
      if (v.digitCount <= v.pointPosition && v.pointPosition <= 9) return fromInteger(t, v.negative != 0, integerMagnitude(v));
      // pointPosition - 1 is the decimal exponent. The test keeps the text reader within a
      // double's normal range; a value such as 9E308 passes it and is caught as infinite below.
      if (v.pointPosition - 1 < -307 || v.pointPosition - 1 > 308) return convFail(kState22003);
      // Digits after the sixteenth are cut, not rounded, before the conversion.
      double d = digitsToDouble(v.negative, v.digits, v.digitCount < 16 ? v.digitCount : 16, v.pointPosition);
      if (d == 0.0) return convFail(kState22018);
      if (std::isinf(d)) return convFail(kState22003);
      return fromDouble(t, d, false);
    }
    default:
      return convFail(kStateHY000);
  }
}

/* ---- doubles ---- */

int writeDoubleText(Target& t, double d, bool fromReal) {
  // doubleToText writes straight into the target and reports through done whether that finished
  // the job. If not, the record is used as it stands only when the length equals
  // DECIMAL_RECORD_SIZE; otherwise it is built below, so formatDecimal does not read an unset one.
  Dec record;
  uint32_t length = 0;
  int done = 0;
  doubleToText(d, fromReal ? 1 : 0, t.data, t.size, static_cast<int32_t>(t.codePage), &length, &record, &done);
  if (done) {
    t.length = length;
    return 0;
  }
  // No form fits whole: the digits are cut like any other value's (an infinity's as "1#INF0").
  if (length != DECIMAL_RECORD_SIZE) doubleToDecimalRecord(d, fromReal ? 1 : 0, 0, &record);
  return formatDecimal(t, record);
}

int fromDouble(Target& t, double d, bool fromReal) {
  switch (t.kind) {
    case kChar:
      return writeDoubleText(t, d, fromReal);
    case kDouble:
      return store(t, d);
    case kReal:
      // NaN needs its own test, since it would compare false with the limit and be stored.
      if (std::isnan(d) || std::fabs(d) > 3.4028234663852886e38) return convFail(kState22003);
      return store(t, static_cast<float>(d));
    case kPacked:
    case kDecimal: {
      if (!std::isfinite(d)) return convFail(kState22003);
      Dec v;
      doubleToDecimalRecord(d, fromReal ? 1 : 0, t.size == 38 ? 1 : 0, &v);
      return fromDecimal(t, v);
    }
    // The whole part is a day number counted from midnight and the rest is the part of the day.
    // 1721426.5 is therefore 12:00:00 on the calendar's first day.
    case kTimestamp: {
      if (!std::isfinite(d) || d < 0) return convFail(kState22003);
      double day = std::floor(d);
      // Testing the day and not d itself keeps the whole last day valid: 5373484.75 is 18:00:00 on
      // 9999-12-31.
      if (day < static_cast<double>(kJulianOfYear1) || day > static_cast<double>(kJulianOf9999_12_31))
        return convFail(kState22003);
      double seconds = (d - day) * 86400.0;
      uint32_t whole = static_cast<uint32_t>(seconds);
      double nanos = (seconds - whole) * 1e9;
      // The fraction stops one nanosecond short of a full second, as nothing here carries into the
      // seconds.
      uint32_t fraction = nanos >= 999999999.0 ? 999999999u : static_cast<uint32_t>(nanos);
      // Guards against the product rounding up to 86400, which would come out as hour 24.
      if (whole > 86399) {
        whole = 86399;
        fraction = 999999999u;
      }
      int32_t year;
      uint32_t month, dayOfMonth;
      julianToDate(static_cast<int32_t>(day), &year, &month, &dayOfMonth);
      TIMESTAMP_STRUCT stamp{};
      stamp.year = static_cast<SQLSMALLINT>(year);
      stamp.month = static_cast<SQLUSMALLINT>(month);
      stamp.day = static_cast<SQLUSMALLINT>(dayOfMonth);
      stamp.hour = static_cast<SQLUSMALLINT>(whole / 3600);
      stamp.minute = static_cast<SQLUSMALLINT>(whole % 3600 / 60);
      stamp.second = static_cast<SQLUSMALLINT>(whole % 60);
      stamp.fraction = fraction;
      return store(t, stamp);
    }
    case kBit:
    case kTiny:
    case kUTiny:
    case kSmall:
    case kUSmall:
    case kInt:
    case kUInt:
    case kBig:
    case kUBig:
    case kDate:
    case kTime:
    case kTimeFraction: {
      // NaN compares false with every bound, so it is rejected before any range test.
      if (!std::isfinite(d)) return convFail(kState22003);
      // Cuts towards zero, so 2.9 gives 2 and -2.9 gives -2.
      const double whole = std::trunc(d);
      bool inRange;
      switch (t.kind) {
        case kTiny:
        case kSmall:
        case kInt:
        case kDate:
          // Wider than the smaller kinds allow. It makes the cast to an integer defined, and
          // fromInteger tests the exact range of the kind afterwards.
          inRange = whole >= -2147483648.0 && whole <= 2147483647.0;
          break;
        case kBig:
          // The upper bound is exclusive because 9223372036854775807 has no double of its own: it
          // would round to the power of two just above, which does not fit. The unsigned case
          // below is alike.
          inRange = whole >= -9223372036854775808.0 && whole < 9223372036854775808.0;
          break;
        case kUBig:
          inRange = whole >= 0.0 && whole < 18446744073709551616.0;
          break;
        default:
          // For unsigned kinds -0.5 is cut to zero and passes the first test. A bit target also
          // looks at d and refuses it.
          inRange = whole >= 0.0 && whole <= 4294967295.0 && !(t.kind == kBit && d < 0);
          break;
      }
      if (!inRange) return convFail(kState22003);
      if (whole != d && ((t.flags & (CONV_FLAG_ODBC2 | CONV_FLAG_TO_APPLICATION)) != 0 || t.kind == kBit)) markFraction(t);
      const bool negative = whole < 0;
      // Negating as a double lets the smallest 64-bit value through, since its magnitude fits the
      // unsigned type.
      const uint64_t magnitude = static_cast<uint64_t>(negative ? -whole : whole);
      return fromInteger(t, negative, magnitude);
    }
    default:
      return convFail(kStateHY000);
  }
}

/* ---- character sources ---- */

bool isUnicodeSpace(uint32_t u) {
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0x85 || u == 0xA0 || u == 0x1680 ||
         (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F || u == 0x3000;
}

bool isAsciiSpace(uint32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

/* Text read unit by unit: bytes, or UTF-16LE units for 1014 (an odd last byte dropped). */
struct TextIn {
  const unsigned char* data;
  bool wide;
  uint32_t count;

  // Puts each unit together from bytes, so the text needs no alignment. The index must stay below
  // count.
  uint32_t at(uint32_t i) const { return wide ? (data[2 * i] | (static_cast<uint32_t>(data[2 * i + 1]) << 8)) : data[i]; }
};

/* The number of units of white space at i (0 when none): the full-width space 0x81 0x40 of the
** Shift_JIS code pages counts as one. */
uint32_t spaceAt(const TextIn& in, uint32_t i, uint32_t end, uint32_t codePage) {
  uint32_t c = in.at(i);
  if (in.wide) return isUnicodeSpace(c) ? 1 : 0;
  if (isAsciiSpace(c)) return 1;
  // The second byte is looked at only if it lies before end, so a lone 0x81 at the end is not a
  // space.
  if ((codePage == kCpShiftJis || codePage == kCpWindows31J) && c == 0x81 && i + 1 < end && in.at(i + 1) == 0x40)
    return 2;
  return 0;
}

// Reads a sign, digits with at most one point and an optional exponent. "00120.50" gives the
// digits "1205" with point 3: leading zeros move nothing, the zero after 12 is stored when the 5
// arrives, and the last zero is never stored. ".005" gives "5" with point -2. The result is
// therefore normalised already.
int parseText(uint32_t codePage, const unsigned char* data, uint32_t length, Dec* out) {
  TextIn in{data, codePage == kCpUtf16Le, codePage == kCpUtf16Le ? length / 2 : length};
  uint32_t i = 0;
  uint32_t end = in.count;
  for (uint32_t s; i < end && (s = spaceAt(in, i, end, codePage)) != 0;) i += s;
  while (end > i) {
    // Seen from the end, 0x40 is also an ordinary "@", so it counts as space only together with
    // the 0x81 before it.
    uint32_t c = in.at(end - 1);
    if (in.wide ? isUnicodeSpace(c) : isAsciiSpace(c)) {
      --end;
    } else if (!in.wide && (codePage == kCpShiftJis || codePage == kCpWindows31J) && end - i >= 2 && c == 0x40 &&
               in.at(end - 2) == 0x81) {
      end -= 2;
    } else {
      break;
    }
  }
  // Empty or blank text is an error, not zero.
  if (i == end) return convFail(kState22018);
  Dec v{};
  uint32_t c = in.at(i);
  // Blanks between the sign and the digits are accepted, so "- 5" is -5.
  if (c == '-' || c == '+') {
    v.negative = c == '-' ? 1 : 0;
    ++i;
    while (i < end && isAsciiSpace(in.at(i))) ++i;
  }
  int64_t point = 0;
  uint32_t held = 0;  // zeros after a significant digit, stored once a nonzero digit follows
  uint32_t count = 0;
  bool seenPoint = false, anyDigit = false, significant = false;
  for (; i < end; ++i) {
    c = in.at(i);
    if (c >= '0' && c <= '9') {
      anyDigit = true;
      if (!seenPoint && (significant || c != '0')) ++point;
      if (c == '0') {
        if (significant) {
          ++held;
        } else if (seenPoint) {
          --point;
        }
        continue;
      }
      // The held zeros are about to be stored as well, so they count towards the limit. The test
      // has to precede the loop that writes them.
      if (count + held + 1 > kMaxStoredDigits) return convFail(kState22018);
      for (; held > 0; --held) v.digits[count++] = '0';
      v.digits[count++] = static_cast<char>(c);
      significant = true;
    } else if (c == '.') {
      if (seenPoint) return convFail(kState22018);
      seenPoint = true;
    } else if ((c == 'e' || c == 'E') && anyDigit) {
      // Any exponent makes the value approximate, even "1E3", which lets formatDecimal choose the
      // scientific form.
      v.approximate = 1;
      ++i;
      bool negativeExponent = false;
      if (i < end && (in.at(i) == '-' || in.at(i) == '+')) negativeExponent = in.at(i++) == '-';
      uint32_t digits = 0;
      int32_t exponent = 0;
      for (; i < end && in.at(i) >= '0' && in.at(i) <= '9'; ++i, ++digits) {
        exponent = exponent * 10 + static_cast<int32_t>(in.at(i) - '0');
        // Tested at every digit, so a long run of exponent digits cannot overflow the 32-bit
        // integer.
        if (exponent > 32768) return convFail(kState22018);
      }
      if (digits == 0 || exponent > (negativeExponent ? 32768 : 32767)) return convFail(kState22018);
      // "1.5E3" has the digits "15" and point 1, and the exponent moves the point to 4, giving
      // 1500.
      point += negativeExponent ? -exponent : exponent;
      break;
    } else {
      break;
    }
  }
  for (; i < end; ++i) {  // only white space may follow the number
    if (in.wide ? !isUnicodeSpace(in.at(i)) : !isAsciiSpace(in.at(i))) return convFail(kState22018);
  }
  // Catches a sign or a point standing alone; "5." and ".5" both have a digit and pass.
  if (!anyDigit) return convFail(kState22018);
  // All digits were zeros. The sign and the exponent are dropped, so "-0E5" is plain zero, still
  // marked approximate.
  if (!significant) {
    int16_t approximate = v.approximate;
    makeZero(v);
    v.approximate = approximate;
  } else {
    // point is kept in 64 bits while reading and tested here, before it is narrowed to the
    // record's 16 bits.
    if (point > 32767 || point < -32768) return convFail(kState22003);
    v.digitCount = static_cast<uint16_t>(count);
    v.pointPosition = static_cast<int16_t>(point);
  }
  *out = v;
  return 0;
}

// Every half byte but the last is a digit. The bytes 12 34 5C with scale 2 hold five digits, so
// the point starts at 3 and the value is 123.45. Each leading zero skipped lowers the point by
// one.
int readPacked(const unsigned char* data, uint32_t length, int32_t scale, Dec* out) {
  if (length == 0) return convFail(kState22018);
  Dec v{};
  const uint64_t digits = 2 * static_cast<uint64_t>(length) - 1;
  int64_t point = static_cast<int64_t>(digits) - scale;
  uint32_t count = 0;
  bool significant = false;
  for (uint64_t k = 0; k < digits; ++k) {
    uint32_t nibble = (k % 2 == 0) ? data[k / 2] >> 4 : data[k / 2] & 0x0F;
    if (nibble > 9) return convFail(kState22018);
    if (!significant && nibble == 0) {
      --point;
      continue;
    }
    significant = true;
    if (count >= sizeof v.digits) {
      if (nibble != 0) return convFail(kState22003);
      continue;  // trailing zeros past the record's room change nothing
    }
    v.digits[count++] = static_cast<char>('0' + nibble);
  }
  // The sign is in the low half of the last byte, which the digit loop does not reach.
  v.negative = (data[length - 1] & 0x0F) == 13 ? 1 : 0;
  if (!significant) {
    makeZero(v);
  } else {
    if (point > 32767 || point < -32768) return convFail(kState22003);
    v.digitCount = static_cast<uint16_t>(count);
    v.pointPosition = static_cast<int16_t>(point);
    normalise(v);
  }
  *out = v;
  return 0;
}

int readRecord(const void* source, Dec* out) {
  Dec v;
  std::memcpy(&v, source, sizeof v);
  // Must come before the loop, which would otherwise run past the digit array on a bad count.
  if (v.digitCount > sizeof v.digits) return convFail(kState22018);
  for (uint32_t i = 0; i < v.digitCount; ++i) {
    if (!isDigit(v.digits[i])) return convFail(kState22018);
  }
  // A record without digits is taken as zero, whatever its sign and point say.
  if (v.digitCount == 0) {
    makeZero(v);
  } else {
    v.negative = v.negative ? 1 : 0;
    normalise(v);
  }
  *out = v;
  return 0;
}

// Copies the bytes out, as the source pointer may not be aligned for T.
template <typename T>
T load(const void* source) {
  T value;
  std::memcpy(&value, source, sizeof value);
  return value;
}

int fromSigned(Target& t, int64_t value) {
  // The magnitude is formed in unsigned arithmetic, so the smallest int64_t needs no special case.
  return fromInteger(t, value < 0, value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value));
}

}  // namespace

// Reads the source into an integer, a double or a decimal record, and the matching from function
// writes the target. Returns 0, also after a warning, or 1 with the error recorded. On failure
// outLength is left alone, but the target may already have been written, since lost digits are
// judged last.
int convertValue(int sourceKind, uint32_t sourceCodePage, const void* source, uint32_t sourceLength, int targetKind,
                 uint32_t targetCodePage, void* target, uint32_t* outLength, uint32_t size, int32_t scale, int mode,
                 uint32_t flags) {
  if (source == nullptr || target == nullptr) return convFail(kStateHY000);
  Target t{targetKind, targetCodePage, static_cast<unsigned char*>(target), size, scale, mode, flags, sourceKind,
           false, false, 0};
  int rc;
  switch (sourceKind) {
    case kChar: {
      Dec v;
      rc = parseText(sourceCodePage, static_cast<const unsigned char*>(source), sourceLength, &v);
      if (rc == 0) rc = fromDecimal(t, v);
      break;
    }
    case kBit: {
      uint8_t b = load<uint8_t>(source);
      rc = b > 1 ? convFail(kState22018) : fromInteger(t, false, b);
      break;
    }
    case kTiny:
      rc = fromSigned(t, load<int8_t>(source));
      break;
    case kUTiny:
      rc = fromInteger(t, false, load<uint8_t>(source));
      break;
    case kSmall:
      rc = fromSigned(t, load<int16_t>(source));
      break;
    case kUSmall:
      rc = fromInteger(t, false, load<uint16_t>(source));
      break;
    case kInt:
      rc = fromSigned(t, load<int32_t>(source));
      break;
    case kUInt:
      rc = fromInteger(t, false, load<uint32_t>(source));
      break;
    case kBig:
      rc = fromSigned(t, load<int64_t>(source));
      break;
    case kUBig:
      rc = fromInteger(t, false, load<uint64_t>(source));
      break;
    case kPacked: {
      Dec v;
      // One scale argument serves both sides: it places this source's point and is also the scale
      // of a character, packed or decimal target. A packed 1.5 with scale 2 thus prints as "1.50".
      rc = readPacked(static_cast<const unsigned char*>(source), sourceLength, scale, &v);
      if (rc == 0) rc = fromDecimal(t, v);
      break;
    }
    case kDecimal: {
      Dec v;
      rc = readRecord(source, &v);
      if (rc == 0) rc = fromDecimal(t, v);
      break;
    }
    case kReal:
      // A plain copy lets NaN and infinity through unchanged, where fromDouble would refuse them
      // for this target.
      if (targetKind == kReal) {
        rc = store(t, load<float>(source));
      } else {
        rc = fromDouble(t, static_cast<double>(load<float>(source)), true);
      }
      break;
    case kDouble:
      rc = fromDouble(t, load<double>(source), false);
      break;
    case kDate: {
      auto date = load<DATE_STRUCT>(source);
      // A date counts as its Julian day number, the same number writeJulianDate turns back into a
      // date.
      rc = fromSigned(t, dateToJulian(date.year, date.month, date.day));
      break;
    }
    case kTime: {
      auto time = load<TIME_STRUCT>(source);
      // Seconds since midnight: 01:02:03 becomes 3723.
      rc = fromInteger(t, false, static_cast<uint64_t>(time.hour) * 3600 + time.minute * 60u + time.second);
      break;
    }
    case kTimeFraction: {
      auto time = load<TimeWithFraction>(source);
      uint64_t seconds = static_cast<uint64_t>(time.hour) * 3600 + time.minute * 60u + time.second;
      // Whole seconds stay on the exact integer path; only a real fraction goes through a double.
      if (time.fraction == 0) {
        rc = fromInteger(t, false, seconds);
      } else {
        rc = fromDouble(t, static_cast<double>(seconds) + time.fraction / 1e9, false);
      }
      break;
    }
    case kTimestamp: {
      auto stamp = load<TIMESTAMP_STRUCT>(source);
      int64_t julian = dateToJulian(stamp.year, stamp.month, stamp.day);
      // Midnight is a whole day number and stays an integer, so no fraction is seen as lost. With
      // a time, the part of the day is added: 18:00:00 adds 0.75.
      if (stamp.hour == 0 && stamp.minute == 0 && stamp.second == 0 && stamp.fraction == 0) {
        rc = fromSigned(t, julian);
      } else {
        double seconds = static_cast<double>(stamp.hour) * 3600 + stamp.minute * 60.0 + stamp.second;
        rc = fromDouble(t, static_cast<double>(julian) + seconds / 86400.0 + stamp.fraction / 86400000000000.0, false);
      }
      break;
    }
    default:  // binary and GUID values are copied by the callers, never converted here
      rc = convFail(kStateHY000);
      break;
  }
  if (rc != 0) return 1;
  if (t.truncated) {
    // A column, or a parameter with the ODBC 2 flag, gets the warning and keeps its value. Any
    // other parameter fails, and the remaining modes pass in silence.
    if (mode == CONV_MODE_COLUMN || (mode == CONV_MODE_PARAMETER && t.odbc2())) {
      convWarn(kState01S07);
    } else if (mode == CONV_MODE_PARAMETER) {
      return overflow(t);
    }
  }
  if (outLength != nullptr) *outLength = t.length;
  return 0;
}
