// Numeric, date and text primitives: the edge tables of 128-bit numerics, doubles as text,
// digit writers, date/time/timestamp text, Julian day numbers, intervals and GUIDs.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "framework/valueprim.h"
#include "hxutilw/statecapture.h"

using hxtest::StateCapture;

namespace {

// The two placeholder texts equal no real state, so comparing this result with an expected state
// also checks that exactly one record was raised. A mismatch in count then shows up as readable
// text in the failure output, and records()[0] is not read on an empty list.
std::u16string onlyState(const StateCapture& diags) {
  if (diags.size() != 1) return diags.size() == 0 ? u"(no record)" : u"(several records)";
  return diags.records()[0].state;
}

// ---------------------------------------------------------------- 128-bit numerics

void magnitudeOf(const char* hexLittleEndianBytes, uint8_t out[16]) {
  // Clearing first lets a short string stand for a full 16-byte value: "e803" sets bytes e8 03 and
  // leaves fourteen zeros, which is 0x03e8 or 1000.
  std::memset(out, 0, 16);
  // Only the first character of each pair is tested for the end of the string, so the hex text
  // must hold whole pairs. An odd digit at the end would make the next test read past the
  // terminator.
  for (int i = 0; i < 16 && hexLittleEndianBytes[2 * i]; ++i) {
    unsigned v = 0;
    std::sscanf(hexLittleEndianBytes + 2 * i, "%2x", &v);
    out[i] = static_cast<uint8_t>(v);
  }
}

TEST(NumericDigits, Table) {
  struct Case {
    const char* bytes;  // little-endian hex
    const char* digits;
  };
  const Case cases[] = {
      {"", "0"},
      {"01", "1"},
      {"e803", "1000"},
      {"ffffffffffffffff", "18446744073709551615"},
      {"00000000000000000100", "18446744073709551616"},
      {"0000000000000000000000000000000001", "0"},  // only 16 bytes are read
      {"ffffffffffffffffffffffffffffffff", "340282366920938463463374607431768211455"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.digits);
    uint8_t magnitude[16];
    magnitudeOf(c.bytes, magnitude);
    char out[NUMERIC_DIGITS_MAX + 1];
    // The digits come out with a terminator and the returned count leaves it out, hence the extra
    // byte in the buffer. In the 2^64 row the ninth byte is 1, so the value carries into the upper
    // eight bytes and gives 18446744073709551616.
    uint32_t n = numericToDigits(magnitude, out);
    EXPECT_STREQ(out, c.digits);
    EXPECT_EQ(n, std::strlen(c.digits));
    uint8_t back[16];
    StateCapture diags;
    // The buffer for the way back starts uninitialised and all 16 bytes are compared, so the
    // parser has to write the high zero bytes of small values as well as the bytes that carry
    // digits.
    ASSERT_EQ(digitsToNumeric(out, n, back), 0);
    EXPECT_EQ(std::memcmp(back, magnitude, 16), 0);
  }
}

TEST(NumericDigits, TwoToThe128IsOverflow6071) {
  StateCapture diags;
  uint8_t out[16];
  // This is one more than the last value in the table above and has the same 39 digits, so a check
  // on length alone cannot tell them apart. The overflow has to be noticed while the last digit is
  // added.
  const char* big = "340282366920938463463374607431768211456";
  EXPECT_EQ(digitsToNumeric(big, static_cast<uint32_t>(std::strlen(big)), out), 1);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags.records()[0].state, u"22003");
  EXPECT_EQ(diags.records()[0].id, FW_MSG_NUMERIC_OVERFLOW);
  EXPECT_EQ(diags.records()[0].text, u"Numeric overflow.");
  // Leading zeros do not count against the 39 digits.
  diags.clear();
  const char* padded = "000000340282366920938463463374607431768211455";
  EXPECT_EQ(digitsToNumeric(padded, static_cast<uint32_t>(std::strlen(padded)), out), 0);
  EXPECT_EQ(diags.size(), 0u);
  // Byte 15 is the most significant one. It is FF only if the whole 2^128 - 1 was built up, and it
  // shows that the failed call before left nothing behind that matters here.
  EXPECT_EQ(out[15], 0xFF);
}

TEST(NumericDigits, ShortForms) {
  // The largest value of each width is used because a signed or narrower accumulator would fail on
  // it first. The length is passed apart from the text, and a length of zero gives 0.
  EXPECT_EQ(digitsToU32("4294967295", 10), 4294967295u);
  EXPECT_EQ(digitsToU32("000123", 6), 123u);
  EXPECT_EQ(digitsToU64("18446744073709551615", 20), 18446744073709551615ull);
  EXPECT_EQ(digitsToU64("", 0), 0u);
}

// ---------------------------------------------------------------- doubles

struct DoubleCase {
  double value;
  // Nonzero limits the text to 7 significant digits instead of 15. That is why 0.1f, which is not
  // exactly 0.1 once widened, still prints as .1, and why 16777216 becomes 16777220.
  int fromReal;
  // Room in the output buffer, in bytes. It also picks the form: 1e20 is written as 21 plain
  // digits when 30 bytes are offered and as 1E20 when only 10 are.
  uint32_t size;
  const char* text;  // null: handed back as a record
};

// Copying the bytes keeps the exact pattern, including the sign and payload of a NaN, which a
// numeric conversion would not do. A pointer cast would break the aliasing rules.
double bitsToDouble(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Plain notation wins when it fits, then exponent notation, and otherwise the value is handed back
// as a record. 1000.0 in three bytes becomes 1E3, while -12.0 in two bytes fits neither way.
// Rounding comes before the choice, so 0.9999999999999999 needs one character. No zero is written
// before the point.
const DoubleCase kDoubles[] = {
    {0.5, 0, 20, ".5"},
    {-0.25, 0, 20, "-.25"},
    {-0.5, 0, 20, "-.5"},
    {0.05, 0, 20, ".05"},
    {123456789.5, 0, 20, "123456789.5"},
    {1e20, 0, 10, "1E20"},
    {1e20, 0, 30, "100000000000000000000"},
    {1.0 / 3.0, 0, 20, ".333333333333333"},
    {2.0 / 3.0, 0, 20, ".666666666666667"},
    {0.1, 0, 20, ".1"},
    {static_cast<double>(0.1f), 1, 20, ".1"},
    {static_cast<double>(16777216.0f), 1, 20, "16777220"},
    {1.5e-7, 0, 6, "1.5E-7"},
    {1.5e-7, 0, 20, ".00000015"},
    {-1.5e-7, 0, 7, "-1.5E-7"},
    {1.7976931348623157e308, 0, 25, "1.79769313486232E308"},
    {5e-324, 0, 30, "4.94065645841247E-324"},
    {0.9999999999999999, 0, 5, "1"},
    {12.0, 0, 2, "12"},
    {-12.0, 0, 2, nullptr},
    {100.0, 0, 3, "100"},
    {1000.0, 0, 3, "1E3"},
    // Half up on the exact expansion: the 16th digit is exactly 5 (printf's %.15g gives the even
    // neighbour, ...020 and 10000000).
    {1000000000000025.0, 0, 20, "1000000000000030"},
    {1000000000000005.0, 0, 20, "1000000000000010"},
    {10000005.0, 1, 20, "10000010"},
    {10000015.0, 1, 20, "10000020"},
    {123456.0, 0, 3, nullptr},
};

TEST(DoubleToText, ShortForms) {
  for (const auto& c : kDoubles) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(record)") + " size " + std::to_string(c.size));
    char out[64];
    // The filler makes a stray terminator or any write just past the text visible to the check on
    // out[length].
    std::memset(out, '#', sizeof out);
    // Neither branch below expects 99 or a done of -1, so an output the call forgot to set cannot
    // pass unnoticed.
    uint32_t length = 99;
    int done = -1;
    DecimalRecord record{};
    // The return value is 0 whether text was written or not. A caller has to look at done to learn
    // whether the buffer or the record holds the result.
    EXPECT_EQ(doubleToText(c.value, c.fromReal, out, c.size, 106, &length, &record, &done), 0);
    if (c.text != nullptr) {
      EXPECT_EQ(done, 1);
      // This one must stop the test, because the following lines use length to index and read the
      // buffer.
      ASSERT_EQ(length, std::strlen(c.text));
      EXPECT_EQ(std::string(out, length), c.text);
      EXPECT_EQ(out[length], '#');  // no terminator, nothing past the text
    } else {
      EXPECT_EQ(done, 0);
      EXPECT_EQ(length, DECIMAL_RECORD_SIZE);
      EXPECT_EQ(record.approximate, 1);
    }
  }
}

TEST(DoubleToText, FifteenDigitsRoundHalfUpNotToEven) {
  DecimalRecord r{};
  doubleToDecimalRecord(1.0000000000000025, 0, 0, &r);  // nearest double is 1.00000000000000244...
  EXPECT_EQ(std::string(r.digits, r.digitCount), "1");  // the 16th digit 2 rounds down; zeros go
  // The point position counts digits from the left, so the value is 0.digits times ten to that
  // power. Digits "1" with position 1 mean 0.1 x 10 = 1.
  EXPECT_EQ(r.pointPosition, 1);
  // With the third argument at 1 the sixteenth digit survives. The kDoubles row for the same
  // number, cut to 15 digits, ends in 30 instead of 25.
  doubleToDecimalRecord(1000000000000025.0, 0, 1, &r);  // 16 digits asked: nothing to round
  EXPECT_EQ(std::string(r.digits, r.digitCount), "1000000000000025");
  EXPECT_EQ(r.pointPosition, 16);
  EXPECT_EQ(r.negative, 0);
  doubleToDecimalRecord(-2.5, 0, 0, &r);
  EXPECT_EQ(std::string(r.digits, r.digitCount), "25");
  EXPECT_EQ(r.pointPosition, 1);
  EXPECT_EQ(r.negative, 1);
  EXPECT_EQ(r.approximate, 1);
  doubleToDecimalRecord(0.00012, 0, 0, &r);
  EXPECT_EQ(std::string(r.digits, r.digitCount), "12");
  // A negative position stands for zeros after the point: 0.12 x 10^-3 is 0.00012.
  EXPECT_EQ(r.pointPosition, -3);
}

TEST(DoubleToText, RecordWhenNothingFits) {
  char out[8];
  uint32_t length = 0;
  int done = 1;
  DecimalRecord record{};
  // Neither -123456.75 nor its exponent form fits in three bytes. The record keeps all eight
  // digits and places the point after the sixth, so the caller can still format the number by
  // other means.
  EXPECT_EQ(doubleToText(-123456.75, 0, out, 3, 106, &length, &record, &done), 0);
  EXPECT_EQ(done, 0);
  EXPECT_EQ(length, 88u);
  EXPECT_EQ(std::string(record.digits, record.digitCount), "12345675");
  EXPECT_EQ(record.pointPosition, 6);
  EXPECT_EQ(record.negative, 1);
  EXPECT_EQ(record.approximate, 1);
  // Below one character: nothing, not done.
  length = 5;
  done = 1;
  EXPECT_EQ(doubleToText(1.0, 0, out, 0, 106, &length, &record, &done), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(done, 0);
  // With 1014 a character takes two bytes, so a single byte is also less than one character. The
  // length is 0 here and not the record size, which sets this case apart from a value that is
  // merely too long.
  EXPECT_EQ(doubleToText(1.0, 0, out, 1, 1014, &length, &record, &done), 0);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(done, 0);
}

// Zero is the exception to the rule that no terminator is written. One is added when there is room
// for it, but it is never counted in the length.
TEST(DoubleToText, ZeroIsTerminated) {
  char out[4] = {'#', '#', '#', '#'};
  uint32_t length = 0;
  int done = 0;
  DecimalRecord record{};
  doubleToText(0.0, 0, out, 4, 106, &length, &record, &done);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(out[0], '0');
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[2], '#');
  char one = '#';
  // Negative zero loses its sign. The buffer is a single char, so a terminator written without
  // checking the size would land outside it.
  doubleToText(-0.0, 0, &one, 1, 106, &length, &record, &done);  // no room for the terminator
  EXPECT_EQ(one, '0');
  EXPECT_EQ(length, 1u);
  char16_t wide[3] = {u'#', u'#', u'#'};
  // Size and length are both in bytes here: six bytes hold three characters, and the one character
  // written counts as 2.
  doubleToText(0.0, 0, wide, 6, 1014, &length, &record, &done);
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(wide[0], u'0');
  EXPECT_EQ(wide[1], 0);
}

TEST(DoubleToText, Utf16) {
  char16_t out[8];
  uint32_t length = 0;
  int done = 0;
  DecimalRecord record{};
  // Four characters of two bytes fill the eight bytes exactly. The buffer has eight elements but
  // only sizeof-style byte counts matter to the call, so the string is read back with a count of
  // 4.
  doubleToText(-0.25, 0, out, 8, 1014, &length, &record, &done);
  EXPECT_EQ(done, 1);
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(std::u16string(out, 4), u"-.25");
  doubleToText(-0.25, 0, out, 7, 1014, &length, &record, &done);  // three characters: no form fits
  EXPECT_EQ(done, 0);
  EXPECT_EQ(length, 88u);
}

TEST(DoubleToText, InfinityAndNotANumber) {
  struct Case {
    // Raw bits are used because sign, quiet and signalling variants of NaN cannot be told apart by
    // ordinary literals. The top mantissa bit makes a NaN quiet, so 7FF8... prints QNAN and
    // 7FF0...01 prints SNAN.
    uint64_t bits;
    uint32_t size;
    const char* text;
    const char* recordDigits;
  };
  // The second group repeats values with one byte less than their text needs. "1.#INF" takes six
  // characters, so a size of 5 gives a record with digits "1#INF0". With the point after the first
  // digit, these read as 1.#INF0.
  const Case cases[] = {
      {0x7FF0000000000000ull, 6, "1.#INF", nullptr},
      {0xFFF0000000000000ull, 7, "-1.#INF", nullptr},
      {0x7FF8000000000000ull, 7, "1.#QNAN", nullptr},
      {0xFFF8000000000000ull, 8, "-1.#QNAN", nullptr},
      {0x7FF0000000000001ull, 7, "1.#SNAN", nullptr},
      {0xFFF0000000000001ull, 9, "-1.#SNAN", nullptr},
      {0x7FF0000000000000ull, 5, nullptr, "1#INF0"},
      {0xFFF0000000000000ull, 6, nullptr, "1#INF0"},
      {0x7FF8000000000000ull, 6, nullptr, "1#QNAN0"},
      {0xFFF0000000000001ull, 7, nullptr, "1#SNAN0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bits) + " size " + std::to_string(c.size));
    char out[16];
    uint32_t length = 0;
    int done = 0;
    DecimalRecord record{};
    doubleToText(bitsToDouble(c.bits), 0, out, c.size, 106, &length, &record, &done);
    if (c.text != nullptr) {
      EXPECT_EQ(done, 1);
      EXPECT_EQ(std::string(out, length), c.text);
    } else {
      EXPECT_EQ(done, 0);
      EXPECT_EQ(length, 88u);
      EXPECT_EQ(std::string(record.digits, record.digitCount), c.recordDigits);
      EXPECT_EQ(record.pointPosition, 1);
      EXPECT_EQ(record.approximate, 1);
      // The sign travels in the flag only, so a formatter writes one minus.
      EXPECT_EQ(record.negative, static_cast<int16_t>(c.bits >> 63));
    }
  }
}

TEST(DoubleToText, TheApplicationsNumericLocaleDoesNotLeakIn) {
  // Locale names are spelled differently between systems, so several are tried in turn. Each of
  // these languages writes a decimal comma, which would turn 1.5 into 1,5 if the conversion
  // followed the process setting.
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "nl_NL.UTF-8"};
  const char* chosen = nullptr;
  for (const char* name : names)
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      chosen = name;
      break;
    }
  if (chosen == nullptr) GTEST_SKIP() << "no locale with a decimal comma is installed";
  char out[16];
  uint32_t length = 0;
  int done = 0;
  DecimalRecord record{};
  doubleToText(1.5, 0, out, 16, 106, &length, &record, &done);
  // The locale belongs to the whole process, so it is put back before the result is checked and
  // later tests run under the C locale.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(std::string(out, length), "1.5");
}

// The split truncates toward zero and does not round down: -2.5 gives -2 and -0.5, not -3 and 0.5.
// Both parts therefore carry the sign of the input.
TEST(SplitDouble, KeepsTheSign) {
  double whole = 0;
  EXPECT_EQ(splitDouble(-2.5, &whole), -0.5);
  EXPECT_EQ(whole, -2.0);
  EXPECT_EQ(splitDouble(7.25, &whole), 0.25);
  EXPECT_EQ(whole, 7.0);
}

// ---------------------------------------------------------------- writers and number parsers

TEST(DigitWriters, Table) {
  char out[16];
  // The fixed-width writers are read by count, so these checks do not rely on a terminator. The
  // buffer is shared by all calls, and the count also keeps leftovers of longer output out of the
  // comparison.
  auto text = [&](uint32_t n) { return std::string(out, n); };
  format2Digits(7, out);
  EXPECT_EQ(text(2), "07");
  format2Digits(100, out);
  // A value too wide for the field fills it with stars, so the columns after it keep their place
  // and no digit is silently cut off.
  EXPECT_EQ(text(2), "**");
  format3Digits(999, out);
  EXPECT_EQ(text(3), "999");
  format3Digits(1000, out);
  EXPECT_EQ(text(3), "***");
  format4Digits(42, out);
  EXPECT_EQ(text(4), "0042");
  format4Digits(10000, out);
  EXPECT_EQ(text(4), "****");
  format9Digits(123, out);
  EXPECT_EQ(text(9), "000000123");
  format9Digits(0, out);
  EXPECT_EQ(text(9), "000000000");
  // A negative number is written as zero, not as stars. Only values above 999999999 count as too
  // wide.
  format9Digits(-5, out);
  EXPECT_EQ(text(9), "000000000");
  format9Digits(999999999, out);
  EXPECT_EQ(text(9), "999999999");
  format9Digits(1000000000, out);
  EXPECT_EQ(text(9), "*********");
  // Unlike the padded writers above, this one varies in width, ends the text with a terminator and
  // returns the length without it. -32768 is the longest case and needs seven bytes.
  EXPECT_EQ(formatSmallInt(-32768, out), 6u);
  EXPECT_STREQ(out, "-32768");
  EXPECT_EQ(formatSmallInt(0, out), 1u);
  EXPECT_STREQ(out, "0");
  // Each UTF-16 unit yields one byte, with a star for anything outside ASCII, so positions in the
  // narrow text match those in the wide one.
  narrowAsciiW(u"a\u00e9\u20ac~", 4, out);
  EXPECT_EQ(text(4), "a**~");
}

TEST(NumberParsers, SmallInt) {
  struct Case {
    const char* text;
    // Characters read, including a sign and leading zeros, so "+12x" counts 3. Zero means failure,
    // both for missing digits and for a value outside the 16-bit range. A partial result is not
    // offered.
    uint32_t consumed;
    int16_t value;
  };
  const Case cases[] = {{"-32768", 6, -32768}, {"32767", 5, 32767}, {"32768", 0, 0},   {"-32769", 0, 0},
                        {"+12x", 3, 12},       {"-", 0, 0},         {"", 0, 0},        {"x1", 0, 0},
                        {"0000000000007", 13, 7}, {"99999999999999999999", 0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int16_t v = 0;
    EXPECT_EQ(parseSmallIntA(c.text, static_cast<uint32_t>(std::strlen(c.text)), &v), c.consumed);
    // The output is only compared after success, so callers should not count on its content when 0
    // is returned.
    if (c.consumed) {
      EXPECT_EQ(v, c.value);
    }
  }
  int16_t v = 0;
  EXPECT_EQ(parseSmallIntA("123", 2, &v), 2u);  // the length bounds the read
  EXPECT_EQ(v, 12);
}

TEST(NumberParsers, Unsigned) {
  uint32_t v = 0, digits = 0;
  const char* text = "  42x";
  // Leading blanks are skipped and the returned pointer is the first unread character: two blanks
  // and two digits put it at offset 4. The digit count leaves the blanks out.
  EXPECT_EQ(parseUnsignedA(text, &v, &digits), text + 4);
  EXPECT_EQ(v, 42u);
  EXPECT_EQ(digits, 2u);
  EXPECT_NE(parseUnsignedA("4294967295", &v, nullptr), nullptr);
  EXPECT_EQ(v, 4294967295u);
  // Null covers both overflow and text with no digits, so the caller cannot tell these apart. The
  // digit count pointer may itself be null.
  EXPECT_EQ(parseUnsignedA("4294967296", &v, nullptr), nullptr);
  EXPECT_EQ(parseUnsignedA("x", &v, nullptr), nullptr);
  EXPECT_EQ(parseUnsignedA("   ", &v, nullptr), nullptr);
  const char* bounded = "1234";
  // The end pointer stops the scan at "12" even though more digits follow.
  EXPECT_EQ(parseUnsignedBoundedA(bounded, bounded + 2, &v, &digits), bounded + 2);
  EXPECT_EQ(v, 12u);
}

// ---------------------------------------------------------------- dates and times

TEST(CheckDate, Table) {
  struct Case {
    int32_t year;
    uint32_t month, day;
    int negative;
    bool ok;
  };
  // There is no year 0, with or without the negative flag. Negative years count from -1 directly
  // before year 1, so the leap rule is applied one year later: -1 stands for 0 and has a 29
  // February, while -2 stands for -1 and has none. The flag is needed for any year below 1, and
  // the limit is 9999 either way.
  const Case cases[] = {
      {2000, 2, 29, 0, true},  {2001, 2, 29, 0, false}, {1900, 2, 29, 0, false}, {2004, 2, 29, 0, true},
      {2001, 4, 31, 0, false}, {2001, 4, 30, 0, true},  {2001, 12, 31, 0, true}, {2001, 13, 1, 0, false},
      {2001, 0, 1, 0, false},  {2001, 1, 0, 0, false},  {0, 1, 1, 0, false},     {0, 1, 1, 1, false},
      {10000, 1, 1, 0, false}, {9999, 12, 31, 0, true}, {-44, 3, 15, 0, false},  {-44, 3, 15, 1, true},
      {-9999, 1, 1, 1, true},  {-10000, 1, 1, 1, false}, {-1, 2, 29, 1, true},   {-2, 2, 29, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" + std::to_string(c.day));
    StateCapture diags;
    EXPECT_EQ(checkDate(c.year, c.month, c.day, c.negative), c.ok ? 0 : 1);
    EXPECT_EQ(diags.size(), c.ok ? 0u : 1u);
    if (!c.ok) {
      EXPECT_EQ(onlyState(diags), u"22007");
    }
  }
}

TEST(DateText, Table) {
  struct Case {
    const char* text;
    int negative;
    bool ok;
    int32_t year;
    uint32_t month, day;
  };
  const Case cases[] = {
      {"2001-02-03", 0, true, 2001, 2, 3},   {"2000-02-29", 0, true, 2000, 2, 29},
      {"2001-02-29", 0, false, 0, 0, 0},     {"20a1-02-03", 0, false, 0, 0, 0},
      {"2001-0x-03", 0, false, 0, 0, 0},     {"2001-02-3 ", 0, false, 0, 0, 0},
      {"2001-13-01", 0, false, 0, 0, 0},     {"2001-02", 0, false, 0, 0, 0},
      {"-0044-03-15", 1, true, -44, 3, 15},  {"-0044-03-15", 0, false, 0, 0, 0},
      {"2001/02/03", 0, true, 2001, 2, 3},  // the separators are not examined
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both versions must accept and refuse the same texts. They differ only in the state reported
    // on failure.
    for (uint32_t flags : {CONV_FLAG_ODBC3 | CONV_FLAG_TO_APPLICATION, CONV_FLAG_ODBC2 | CONV_FLAG_TO_APPLICATION}) {
      StateCapture diags;
      SQL_DATE_STRUCT d{};
      int rc = parseDateText(c.text, static_cast<uint32_t>(std::strlen(c.text)), &d, c.negative, flags);
      EXPECT_EQ(rc, c.ok ? 0 : 1);
      if (c.ok) {
        EXPECT_EQ(diags.size(), 0u);
        EXPECT_EQ(d.year, c.year);
        EXPECT_EQ(d.month, c.month);
        EXPECT_EQ(d.day, c.day);
      } else {
        // A well-formed but impossible date such as 2001-02-29 also ends with this state, not with
        // the 22007 that checkDate raises when called directly. Since onlyState wants one record,
        // the two must not both be reported.
        EXPECT_EQ(onlyState(diags), (flags & CONV_FLAG_ODBC3) ? u"22018" : u"22008");
      }
    }
  }
}

TEST(TimeText, Table) {
  struct Case {
    const char* text;
    ValueKind kind;
    // With 59 a second of 60 is refused, and with 61 it passes, which leaves room for leap
    // seconds.
    uint32_t maxSecond;
    int result;              // 0 ok, 1 failure
    const char16_t* warning; // a warning state, or null
    uint32_t hour, minute, second, fraction;
  };
  // The fraction is kept in billionths, so ".5" becomes 500000000, and digits beyond the ninth are
  // dropped without a warning. KIND_TIME has nowhere to put a fraction: it warns with 01S07 only
  // if a nonzero part is lost, so ".000" is silent, and ".x" is ignored although
  // KIND_TIME_FRACTION refuses it.
  const Case cases[] = {
      {"13:14:15", KIND_TIME, 59, 0, nullptr, 13, 14, 15, 0},
      {"00:00:00", KIND_TIME, 59, 0, nullptr, 0, 0, 0, 0},
      {"25:00:00", KIND_TIME, 59, 1, nullptr, 0, 0, 0, 0},
      {"23:60:00", KIND_TIME, 59, 1, nullptr, 0, 0, 0, 0},
      {"23:59:60", KIND_TIME, 59, 1, nullptr, 0, 0, 0, 0},
      {"23:59:60", KIND_TIME, 61, 0, nullptr, 23, 59, 60, 0},
      {"1a:14:15", KIND_TIME, 59, 1, nullptr, 0, 0, 0, 0},
      {"13:14:1", KIND_TIME, 59, 1, nullptr, 0, 0, 0, 0},
      {"13:14:15.5", KIND_TIME_FRACTION, 59, 0, nullptr, 13, 14, 15, 500000000},
      {"13:14:15.5", KIND_TIME, 59, 0, u"01S07", 13, 14, 15, 0},
      {"13:14:15.000", KIND_TIME, 59, 0, nullptr, 13, 14, 15, 0},
      {"13:14:15 25", KIND_TIME_FRACTION, 59, 0, nullptr, 13, 14, 15, 250000000},
      {"13:14:15.1234567891", KIND_TIME_FRACTION, 59, 0, nullptr, 13, 14, 15, 123456789},
      {"13:14:15.x", KIND_TIME_FRACTION, 59, 1, nullptr, 0, 0, 0, 0},
      {"13:14:15a5", KIND_TIME_FRACTION, 59, 1, nullptr, 0, 0, 0, 0},
      {"13:14:15.x", KIND_TIME, 59, 0, nullptr, 13, 14, 15, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " kind " + std::to_string(c.kind));
    StateCapture diags;
    TimeWithFraction t{};
    EXPECT_EQ(parseTimeText(c.text, static_cast<uint32_t>(std::strlen(c.text)), &t, c.kind, c.maxSecond,
                            CONV_FLAG_ODBC3 | CONV_FLAG_TO_APPLICATION),
              c.result);
    if (c.result) {
      // Range errors such as hour 25 and malformed digits share one state, so the state does not
      // tell a caller which of the two occurred.
      EXPECT_EQ(onlyState(diags), u"22018");
      continue;
    }
    if (c.warning) {
      EXPECT_EQ(onlyState(diags), c.warning);
    } else {
      EXPECT_EQ(diags.size(), 0u);
    }
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
    EXPECT_EQ(t.fraction, c.fraction);
  }
  StateCapture diags;
  TimeWithFraction t{};
  EXPECT_EQ(parseTimeText("25:00:00", 8, &t, KIND_TIME, 59, CONV_FLAG_ODBC2), 1);
  EXPECT_EQ(onlyState(diags), u"22008");
}

TEST(TimestampText, Table) {
  struct Case {
    const char* text;
    uint32_t flags;
    int result;
    // Whether this is a failure or a warning depends on result: 01S07 comes with 0, the other
    // states with 1.
    const char16_t* state;  // the failure or the warning, or null
    int year;
    int month, day, hour, minute, second;
    uint32_t fraction;
  };
  const uint32_t col3 = CONV_FLAG_ODBC3 | CONV_FLAG_TO_APPLICATION, par3 = CONV_FLAG_ODBC3 | CONV_FLAG_TO_SERVER;
  const uint32_t col2 = CONV_FLAG_ODBC2 | CONV_FLAG_TO_APPLICATION, par2 = CONV_FLAG_ODBC2 | CONV_FLAG_TO_SERVER;
  // Parts missing at the end become zero, so a bare date means midnight. The rows with ten
  // fraction digits show what losing the last one does: a warning for col3 and par2, nothing for
  // col2, and failure with 22008 for par3. Twelve digits ending in zeros lose nothing and pass
  // even for par3.
  const Case cases[] = {
      {"2001-02-03 04:05", col3, 0, nullptr, 2001, 2, 3, 4, 5, 0, 0},
      {"2001-02-03 04:05:06.5", col3, 0, nullptr, 2001, 2, 3, 4, 5, 6, 500000000},
      {"2001-02-03", col3, 0, nullptr, 2001, 2, 3, 0, 0, 0, 0},
      {"2001-02-03 ", col3, 0, nullptr, 2001, 2, 3, 0, 0, 0, 0},
      {"2001-02-03 04", col3, 0, nullptr, 2001, 2, 3, 4, 0, 0, 0},
      {"2001-02-03 04:05:06", col3, 0, nullptr, 2001, 2, 3, 4, 5, 6, 0},
      {"2001-02-03 04:05:06.", col3, 0, nullptr, 2001, 2, 3, 4, 5, 6, 0},
      {"2001-02-03 04:05:06.123456789", par3, 0, nullptr, 2001, 2, 3, 4, 5, 6, 123456789},
      {"2001-02-03 04:05:06.123456789000", par3, 0, nullptr, 2001, 2, 3, 4, 5, 6, 123456789},
      {"2001-02-03 04:05:06.1234567891", col3, 0, u"01S07", 2001, 2, 3, 4, 5, 6, 123456789},
      {"2001-02-03 04:05:06.1234567891", par2, 0, u"01S07", 2001, 2, 3, 4, 5, 6, 123456789},
      {"2001-02-03 04:05:06.1234567891", col2, 0, nullptr, 2001, 2, 3, 4, 5, 6, 123456789},
      {"2001-02-03 04:05:06.1234567891", par3, 1, u"22008", 0, 0, 0, 0, 0, 0, 0},
      {"2001-02-29 00:00:00", col3, 1, u"22018", 0, 0, 0, 0, 0, 0, 0},
      {"2001-02-29", col2, 1, u"22008", 0, 0, 0, 0, 0, 0, 0},
      {"2001-02-03 24:00:00", col3, 1, u"22018", 0, 0, 0, 0, 0, 0, 0},
      {"2001-02-03 04:05:06x5", col3, 1, u"22018", 0, 0, 0, 0, 0, 0, 0},
      {"2001-02-03 04:05:06.5a", col2, 1, u"22008", 0, 0, 0, 0, 0, 0, 0},
      {"2001-02-03 0a:05", col3, 1, u"22018", 0, 0, 0, 0, 0, 0, 0},
      {"2001-02", col3, 1, u"22018", 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " flags " + std::to_string(c.flags));
    StateCapture diags;
    SQL_TIMESTAMP_STRUCT ts{};
    EXPECT_EQ(parseTimestampText(c.text, static_cast<uint32_t>(std::strlen(c.text)), &ts, 59, 0, c.flags), c.result);
    if (c.state) {
      EXPECT_EQ(onlyState(diags), c.state);
    } else {
      EXPECT_EQ(diags.size(), 0u);
    }
    if (c.result) continue;
    EXPECT_EQ(ts.year, c.year);
    EXPECT_EQ(ts.month, c.month);
    EXPECT_EQ(ts.day, c.day);
    EXPECT_EQ(ts.hour, c.hour);
    EXPECT_EQ(ts.minute, c.minute);
    EXPECT_EQ(ts.second, c.second);
    EXPECT_EQ(ts.fraction, c.fraction);
  }
  StateCapture diags;
  SQL_TIMESTAMP_STRUCT ts{};
  // The minus sign moves every later field one place to the right, giving 23 characters in all.
  // The parser has to shift its offsets when a negative year is allowed and present.
  EXPECT_EQ(parseTimestampText("-0044-03-15 12:00:00.25", 23, &ts, 59, 1, col3), 0);
  EXPECT_EQ(ts.year, -44);
  EXPECT_EQ(ts.hour, 12);
  EXPECT_EQ(ts.fraction, 250000000u);
}

TEST(DateTimeText, Recognisers) {
  struct Case {
    const char* text;
    bool time, timestamp;
    int form;
  };
  // The recognisers look at the shape of the text and do not replace the parsers. Ten characters
  // that are not a time are classed as a date even without hyphens, as "13:14:15,5" shows. A
  // caller still has to parse the text to learn whether it is valid.
  const Case cases[] = {
      {"13:14:15", true, false, DATETIME_TEXT_TIME},
      {"13:14:15.5", true, false, DATETIME_TEXT_TIME},  // ten characters, still a time
      {"13:14:15,5", false, false, DATETIME_TEXT_DATE},
      {"2001-02-03", false, false, DATETIME_TEXT_DATE},
      {"2001-02-03 04:05", false, true, DATETIME_TEXT_TIMESTAMP},
      {"2001-02-03 04", false, true, DATETIME_TEXT_TIMESTAMP},
      {"2001-02-03 04:05:06", false, true, DATETIME_TEXT_TIMESTAMP},
      {"2001-02-03 04:05:06.7", false, true, DATETIME_TEXT_TIMESTAMP},
      {"2001-02-03 04:05:06 7", false, false, DATETIME_TEXT_OTHER},
      {"2001-02-03 04-05", false, false, DATETIME_TEXT_OTHER},
      {"13:14", false, false, DATETIME_TEXT_OTHER},
      {"", false, false, DATETIME_TEXT_OTHER},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t n = static_cast<uint32_t>(std::strlen(c.text));
    EXPECT_EQ(looksLikeTimeText(c.text, n), c.time);
    EXPECT_EQ(looksLikeTimestampText(c.text, n), c.timestamp);
    // The class must agree with the two predicates: a text one of them accepts gets the matching
    // form, and one that both refuse is a date or other.
    EXPECT_EQ(classifyDateTimeText(c.text, n), c.form);
  }
}

// ---------------------------------------------------------------- Julian day numbers

TEST(Julian, KnownDaysAndDifferences) {
  // Fixed numbers tie the scale to known days. The Gregorian rules are carried back to year 1, and
  // without such anchors a constant offset in both directions of the conversion would still pass
  // the round trip below.
  EXPECT_EQ(dateToJulian(1, 1, 1), 1721426);
  EXPECT_EQ(dateToJulian(2000, 1, 1), 2451545);
  // From 28 February to 1 March is two days in 2000, because the 29th lies between, and one day in
  // 2001.
  EXPECT_EQ(dateToJulian(2000, 3, 1) - dateToJulian(2000, 2, 28), 2);
  EXPECT_EQ(dateToJulian(2001, 3, 1) - dateToJulian(2001, 2, 28), 1);
  EXPECT_EQ(dateToJulian(1970, 1, 1), 2440588);
  int32_t y = 0;
  uint32_t m = 0, d = 0;
  julianToDate(2451545, &y, &m, &d);
  EXPECT_EQ(y, 2000);
  EXPECT_EQ(m, 1u);
  EXPECT_EQ(d, 1u);
}

TEST(Julian, EveryDayOfTheYears1To9999RoundTrips) {
  // The start comes from the function under test, so this loop proves that numbers run without
  // gaps. The absolute position is checked by the known days above.
  int32_t expected = dateToJulian(1, 1, 1);
  const uint32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  for (int32_t year = 1; year <= 9999; ++year) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    for (uint32_t month = 1; month <= 12; ++month) {
      uint32_t last = days[month - 1] + (month == 2 && leap ? 1 : 0);
      // The expected number advances with each day and is not reset for a new month or year, so a
      // wrong month length or leap rule shows at the first day after it.
      for (uint32_t day = 1; day <= last; ++day, ++expected) {
        int32_t n = dateToJulian(year, month, day);
        // FAIL leaves the test at once. More than 3.6 million days are visited, and a shift by one
        // would otherwise repeat for every day that follows.
        if (n != expected) FAIL() << year << "-" << month << "-" << day << " is " << n << ", not " << expected;
        int32_t y = 0;
        uint32_t m = 0, d = 0;
        julianToDate(n, &y, &m, &d);
        if (y != year || m != month || d != day) FAIL() << n << " gives " << y << "-" << m << "-" << d;
      }
    }
  }
}

TEST(Julian, AnyNumberGivesAnExistingCalendarDay) {
  // 1721425 is the day before 1 January of year 1, and the two limits would expose overflow in
  // intermediate sums. Only month and day ranges are checked, because the year may fall outside
  // what checkDate accepts.
  const int32_t numbers[] = {0, 1, -1, 1721425, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()};
  for (int32_t n : numbers) {
    int32_t y = 0;
    uint32_t m = 0, d = 0;
    julianToDate(n, &y, &m, &d);
    EXPECT_GE(m, 1u);
    EXPECT_LE(m, 12u);
    EXPECT_GE(d, 1u);
    EXPECT_LE(d, 31u);
  }
}

// ---------------------------------------------------------------- intervals

TEST(IntervalFields, Table) {
  // Indexed by code - 1. The bits are 32 year, 16 month, 8 day, 4 hour, 2 minute and 1 second, and
  // a range is the sum of its fields: code 7 is 32 + 16 = 48 and code 10, day to second, is 8 + 4
  // + 2 + 1 = 15.
  const uint32_t masks[] = {32, 16, 8, 4, 2, 1, 48, 12, 14, 15, 6, 7, 3};
  // Class 1 holds the year and month intervals, class 2 the day to second ones. The two cannot be
  // converted into each other, since a month has no fixed number of days.
  const uint32_t classes[] = {1, 1, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2};
  for (int32_t code = 1; code <= 13; ++code) {
    uint32_t cls = 0, mask = 0;
    ASSERT_EQ(intervalFields(code, &cls, &mask), 0);
    EXPECT_EQ(mask, masks[code - 1]) << code;
    EXPECT_EQ(cls, classes[code - 1]) << code;
  }
  uint32_t cls = 0, mask = 0;
  EXPECT_EQ(intervalFields(0, &cls, &mask), 1);
  EXPECT_EQ(intervalFields(14, &cls, &mask), 1);
}

TEST(IntervalText, Parse) {
  struct Case {
    int32_t code;
    const char* text;
    const char16_t* state;
    int sign;
    uint32_t a, b, c, d, fraction;  // year, month or day, hour, minute, second
  };
  // The leading field may take any 32-bit value, so 90 minutes or 100 hours pass, but fields after
  // it are held to their natural range: 24 hours behind a day or 12 months behind a year give
  // 22015. Broken syntax gives 22018. Both quotes are required, and text behind the closing one is
  // not examined.
  const Case cases[] = {
      {SQL_CODE_DAY_TO_SECOND, "INTERVAL '-3 04:05:06.25' DAY TO SECOND", nullptr, 1, 3, 4, 5, 6, 250000000},
      {SQL_CODE_DAY_TO_SECOND, "'3 24:00:00'", u"22015", 0, 0, 0, 0, 0, 0},
      {SQL_CODE_DAY_TO_SECOND, "'3 04:05:06.1234567890'", u"22018", 0, 0, 0, 0, 0, 0},
      {SQL_CODE_DAY_TO_SECOND, "'3 04:05:06.'", nullptr, 0, 3, 4, 5, 6, 0},  // as the literal writer puts it
      {SQL_CODE_DAY_TO_SECOND, "'3 04:05:06' trailing words", nullptr, 0, 3, 4, 5, 6, 0},
      {SQL_CODE_DAY_TO_SECOND, "'3 04:05:06 x'", u"22018", 0, 0, 0, 0, 0, 0},
      {SQL_CODE_DAY_TO_SECOND, "'3 04:05:06", u"22018", 0, 0, 0, 0, 0, 0},
      {SQL_CODE_DAY_TO_SECOND, "3 04:05:06", u"22018", 0, 0, 0, 0, 0, 0},
      {SQL_CODE_YEAR_TO_MONTH, "INTERVAL '+5-3' YEAR TO MONTH", nullptr, 0, 5, 3, 0, 0, 0},
      {SQL_CODE_YEAR_TO_MONTH, "'5-12'", u"22015", 0, 0, 0, 0, 0, 0},
      {SQL_CODE_YEAR_TO_MONTH, "'5 3'", u"22018", 0, 0, 0, 0, 0, 0},
      {SQL_CODE_MONTH, "'12'", nullptr, 0, 0, 12, 0, 0, 0},
      {SQL_CODE_YEAR, "'99999999999'", u"22015", 0, 0, 0, 0, 0, 0},
      {SQL_CODE_YEAR, "'abc'", u"22018", 0, 0, 0, 0, 0, 0},
      {SQL_CODE_SECOND, "'.5'", nullptr, 0, 0, 0, 0, 0, 500000000},
      {SQL_CODE_SECOND, "'-75.000000001'", nullptr, 1, 0, 0, 0, 75, 1},
      {SQL_CODE_MINUTE_TO_SECOND, "'5:61'", u"22015", 0, 0, 0, 0, 0, 0},
      {SQL_CODE_MINUTE_TO_SECOND, "'90:30'", nullptr, 0, 0, 0, 90, 30, 0},
      {SQL_CODE_HOUR_TO_MINUTE, "'4:60'", u"22015", 0, 0, 0, 0, 0, 0},
      {SQL_CODE_DAY_TO_HOUR, "'  3   23  '", nullptr, 0, 3, 23, 0, 0, 0},
      {SQL_CODE_HOUR, "'100'", nullptr, 0, 0, 100, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " code " + std::to_string(c.code));
    StateCapture diags;
    SQL_INTERVAL_STRUCT v;
    // The pattern makes fields the parser does not write stand out. A month interval must
    // therefore come back with year 0, not with leftover bytes.
    std::memset(&v, 0x5A, sizeof v);
    int rc = parseIntervalText(c.code, c.text, static_cast<uint32_t>(std::strlen(c.text)), &v);
    EXPECT_EQ(rc, c.state ? 1 : 0);
    if (c.state) {
      EXPECT_EQ(onlyState(diags), c.state);
      continue;
    }
    EXPECT_EQ(diags.size(), 0u);
    EXPECT_EQ(v.interval_type, c.code);
    EXPECT_EQ(v.interval_sign, c.sign);
    // The two field groups share storage in a union, so only the group that belongs to the
    // interval type may be read.
    if (c.code == SQL_CODE_YEAR || c.code == SQL_CODE_MONTH || c.code == SQL_CODE_YEAR_TO_MONTH) {
      EXPECT_EQ(v.intval.year_month.year, c.a);
      EXPECT_EQ(v.intval.year_month.month, c.b);
    } else {
      EXPECT_EQ(v.intval.day_second.day, c.a);
      EXPECT_EQ(v.intval.day_second.hour, c.b);
      EXPECT_EQ(v.intval.day_second.minute, c.c);
      EXPECT_EQ(v.intval.day_second.second, c.d);
      EXPECT_EQ(v.intval.day_second.fraction, c.fraction);
    }
  }
}

// The code is stored as given and not checked against the fields, so a table row can pair a value
// with any code it needs.
SQL_INTERVAL_STRUCT dayTime(int32_t code, int sign, uint32_t day, uint32_t hour, uint32_t minute, uint32_t second,
                            uint32_t fraction) {
  SQL_INTERVAL_STRUCT v;
  // Clearing the whole structure also covers the bytes that the assignment below does not set.
  std::memset(&v, 0, sizeof v);
  v.interval_type = static_cast<SQLINTERVAL>(code);
  v.interval_sign = static_cast<SQLSMALLINT>(sign);
  v.intval.day_second = {day, hour, minute, second, fraction};
  return v;
}

SQL_INTERVAL_STRUCT yearMonth(int32_t code, int sign, uint32_t year, uint32_t month) {
  SQL_INTERVAL_STRUCT v;
  std::memset(&v, 0, sizeof v);
  v.interval_type = static_cast<SQLINTERVAL>(code);
  v.interval_sign = static_cast<SQLSMALLINT>(sign);
  v.intval.year_month = {year, month};
  return v;
}

TEST(IntervalText, FormatLiteral) {
  struct Case {
    int32_t code;
    SQL_INTERVAL_STRUCT value;
    // Total width, from which the leading precision follows after the other fields are taken off.
    // For day to second with scale 2, 14 - 9 for " hh:mm:ss" - 3 for the point and two digits
    // leaves DAY(2). For hour to minute, 6 - 3 leaves HOUR(3).
    int32_t columnSize, scale;
    const char* text;        // null: failure
    const char16_t* state;
  };
  // A value that would lose digits is refused, not cut: 100 hours in a precision of 2, or .25 with
  // scale 1. A scale above 9 is lowered to 9, while a negative one fails. Fields are not padded
  // with zeros, and scale 0 still writes the point, as in "6.", which parseIntervalText accepts.
  const Case cases[] = {
      {SQL_CODE_YEAR_TO_MONTH, yearMonth(7, 0, 5, 3), 5, 0, "INTERVAL '5-3' YEAR(2) TO MONTH", nullptr},
      {SQL_CODE_YEAR_TO_MONTH, yearMonth(7, 0, 5, 12), 5, 0, nullptr, u"22015"},
      {SQL_CODE_YEAR, yearMonth(1, 1, 5, 0), 5, 0, "INTERVAL '-5' YEAR(5)", nullptr},
      {SQL_CODE_YEAR, yearMonth(1, 0, 123456, 0), 5, 0, nullptr, u"22015"},
      {SQL_CODE_MONTH, yearMonth(2, 0, 0, 40), 2, 0, "INTERVAL '40' MONTH(2)", nullptr},
      {SQL_CODE_DAY_TO_SECOND, dayTime(10, 0, 3, 4, 5, 6, 250000000), 14, 2, "INTERVAL '3 4:5:6.25' DAY(2) TO SECOND(2)",
       nullptr},
      {SQL_CODE_DAY_TO_SECOND, dayTime(10, 0, 3, 4, 5, 6, 250000000), 14, 1, nullptr, u"22015"},
      {SQL_CODE_DAY_TO_SECOND, dayTime(10, 0, 3, 4, 5, 6, 0), 11, 0, "INTERVAL '3 4:5:6.' DAY(2) TO SECOND(0)", nullptr},
      {SQL_CODE_DAY_TO_SECOND, dayTime(10, 0, 3, 4, 60, 6, 0), 11, 0, nullptr, u"22015"},
      {SQL_CODE_DAY_TO_SECOND, dayTime(10, 0, 3, 4, 5, 6, 1000000000), 20, 9, nullptr, u"22015"},
      {SQL_CODE_DAY_TO_HOUR, dayTime(8, 0, 3, 24, 0, 0, 0), 5, 0, nullptr, u"22015"},
      {SQL_CODE_DAY_TO_HOUR, dayTime(8, 1, 3, 23, 0, 0, 0), 5, 0, "INTERVAL '-3 23' DAY(2) TO HOUR", nullptr},
      {SQL_CODE_HOUR_TO_MINUTE, dayTime(11, 0, 0, 100, 59, 0, 0), 6, 0, "INTERVAL '100:59' HOUR(3) TO MINUTE", nullptr},
      {SQL_CODE_HOUR_TO_MINUTE, dayTime(11, 0, 0, 100, 59, 0, 0), 5, 0, nullptr, u"22015"},
      {SQL_CODE_SECOND, dayTime(6, 0, 0, 0, 0, 6, 500000000), 4, 1, "INTERVAL '6.5' SECOND(4,1)", nullptr},
      {SQL_CODE_SECOND, dayTime(6, 0, 0, 0, 0, 6, 123456789), 4, 12, "INTERVAL '6.123456789' SECOND(4,9)", nullptr},
      {SQL_CODE_SECOND, dayTime(6, 0, 0, 0, 0, 6, 0), 4, -1, nullptr, u"22015"},
      {SQL_CODE_MINUTE_TO_SECOND, dayTime(13, 0, 0, 0, 4294967295u, 59, 999999999), 40, 9,
       "INTERVAL '4294967295:59.999999999' MINUTE(27) TO SECOND(9)", nullptr},
      {14, dayTime(6, 0, 0, 0, 0, 6, 0), 4, 0, nullptr, u"HY000"},
      {0, dayTime(6, 0, 0, 0, 0, 6, 0), 4, 0, nullptr, u"HY000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text ? c.text : "(fails)") + " code " + std::to_string(c.code));
    StateCapture diags;
    char out[INTERVAL_LITERAL_MAX];
    uint32_t length = 0;
    int rc = formatIntervalLiteral(c.code, &c.value, out, &length, c.columnSize, c.scale);
    if (c.text == nullptr) {
      EXPECT_EQ(rc, 1);
      // An interval code outside 1 to 13 is a misuse by the caller and gets HY000, while values
      // that do not fit get 22015.
      EXPECT_EQ(onlyState(diags), c.state);
      continue;
    }
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(diags.size(), 0u);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(length, std::strlen(c.text));
    // What is written reads back.
    SQL_INTERVAL_STRUCT back;
    ASSERT_EQ(parseIntervalText(c.code, out, length, &back), 0);
    EXPECT_EQ(back.interval_sign, c.value.interval_sign);
  }
}

TEST(IntervalText, TheLongestLiteralFits) {
  // A minus sign, a ten-digit day count and nine fraction digits stretch each part to its widest,
  // and the huge column size gives a ten-digit precision as well: 2147483647 - 9 - 10 =
  // 2147483628.
  SQL_INTERVAL_STRUCT v = dayTime(10, 1, 4294967295u, 23, 59, 59, 999999999);
  char out[INTERVAL_LITERAL_MAX];
  uint32_t length = 0;
  StateCapture diags;
  ASSERT_EQ(formatIntervalLiteral(SQL_CODE_DAY_TO_SECOND, &v, out, &length, 2147483647, 9), 0);
  // Strictly less, because the terminator needs a byte too.
  EXPECT_LT(length, INTERVAL_LITERAL_MAX);
  EXPECT_STREQ(out, "INTERVAL '-4294967295 23:59:59.999999999' DAY(2147483628) TO SECOND(9)");
}

TEST(IntervalConversion, Table) {
  struct Case {
    int32_t from;
    SQL_INTERVAL_STRUCT value;
    int32_t to;
    int result;
    const char16_t* state;
    uint32_t a, b, c, d, fraction;
  };
  // Fields are summed up and spread again over the target, with the surplus going to its leading
  // field: 1 day 1 hour becomes 25 hours, and 90061 seconds become 1 day 1:01:01. Dropping a
  // nonzero smaller field warns with 01S07. 49710 days are 4294944000 seconds and still fit in 32
  // bits.
  const Case cases[] = {
      {10, dayTime(10, 1, 1, 1, 1, 1, 500), 12, 0, nullptr, 0, 25, 1, 1, 500},
      {10, dayTime(10, 0, 1, 1, 1, 1, 0), 9, 0, u"01S07", 1, 1, 1, 0, 0},
      {10, dayTime(10, 0, 1, 1, 1, 0, 7), 9, 0, u"01S07", 1, 1, 1, 0, 0},
      {10, dayTime(10, 0, 1, 1, 1, 0, 0), 9, 0, nullptr, 1, 1, 1, 0, 0},
      {3, dayTime(3, 0, 4294967295u, 0, 0, 0, 0), 4, 1, u"22015", 0, 0, 0, 0, 0},  // hours pass 32 bits
      {3, dayTime(3, 0, 100000, 0, 0, 0, 0), 6, 1, u"22015", 0, 0, 0, 0, 0},       // 8.64e9 seconds
      {3, dayTime(3, 0, 49710, 0, 0, 0, 0), 6, 0, nullptr, 0, 0, 0, 4294944000u, 0},
      {6, dayTime(6, 1, 0, 0, 0, 90061, 1), 10, 0, nullptr, 1, 1, 1, 1, 1},
      {2, yearMonth(2, 0, 0, 27), 7, 0, nullptr, 2, 3, 0, 0, 0},
      {2, yearMonth(2, 1, 0, 27), 1, 0, u"01S07", 2, 0, 0, 0, 0},
      {1, yearMonth(1, 0, 400000000, 0), 2, 1, u"22015", 0, 0, 0, 0, 0},
      {7, yearMonth(7, 0, 2, 3), 2, 0, nullptr, 0, 27, 0, 0, 0},
      {7, yearMonth(7, 0, 2, 3), 3, 1, nullptr, 0, 0, 0, 0, 0},  // another class: no record
      {15, yearMonth(7, 0, 2, 3), 2, 1, nullptr, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    StateCapture diags;
    SQL_INTERVAL_STRUCT out;
    std::memset(&out, 0x5A, sizeof out);
    EXPECT_EQ(convertInterval(c.from, &c.value, c.to, &out), c.result);
    // A missing state goes with success or with a refusal across classes. In the latter case the
    // function fails silently, so reporting it is left to the caller.
    if (c.state) {
      EXPECT_EQ(onlyState(diags), c.state);
    } else {
      EXPECT_EQ(diags.size(), 0u);
    }
    if (c.result) continue;
    EXPECT_EQ(out.interval_type, c.to);
    // The sign is kept apart from the field values, so the conversion works on magnitudes and
    // carries it over unchanged.
    EXPECT_EQ(out.interval_sign, c.value.interval_sign);
    if (c.to == 1 || c.to == 2 || c.to == 7) {
      EXPECT_EQ(out.intval.year_month.year, c.a);
      EXPECT_EQ(out.intval.year_month.month, c.b);
    } else {
      EXPECT_EQ(out.intval.day_second.day, c.a);
      EXPECT_EQ(out.intval.day_second.hour, c.b);
      EXPECT_EQ(out.intval.day_second.minute, c.c);
      EXPECT_EQ(out.intval.day_second.second, c.d);
      EXPECT_EQ(out.intval.day_second.fraction, c.fraction);
    }
  }
}

// ---------------------------------------------------------------- GUIDs

TEST(GuidText, FormatAndParse) {
  // The first three groups are printed as numbers and the last eight bytes in storage order. On a
  // little-endian machine a plain dump of memory would show the first three reversed.
  SQLGUID g{0x0123ABCDu, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  char out[39];
  std::memset(out, '#', sizeof out);
  StateCapture diags;
  ASSERT_EQ(formatGuidText(&g, out), 0);
  EXPECT_STREQ(out, "{0123ABCD-4567-89EF-FEDC-BA9876543210}");
  EXPECT_EQ(std::strlen(out), 38u);
  SQLGUID back{};
  ASSERT_EQ(parseGuidText(out, 38, &back), 0);
  // Comparing raw memory works because the structure is exactly 16 bytes with no padding between
  // its members.
  EXPECT_EQ(std::memcmp(&back, &g, sizeof g), 0);
  const char* lower = "{0123abcd-4567-89ef-fedc-ba9876543210}";
  ASSERT_EQ(parseGuidText(lower, 38, &back), 0);
  EXPECT_EQ(std::memcmp(&back, &g, sizeof g), 0);
  EXPECT_EQ(formatGuidText(&g, nullptr), 1);
  // The capture has been open since before the first call, so this also shows that the successful
  // formats and parses above raised no record.
  EXPECT_EQ(onlyState(diags), u"HY000");
}

TEST(GuidText, BadTextFailsWithoutARecord) {
  // The faults sit at different places on purpose: the opening brace, the first group, the very
  // last digit and the length. A parser that checks only the start or only the length would let
  // some of them through.
  const char* bad[] = {
      "0123ABCD-4567-89EF-FEDC-BA9876543210}",   // no brace
      "{0123ABCG-4567-89EF-FEDC-BA9876543210}",  // bad digit in data 1
      "{0123ABCD-4567-89EF-FEDC-BA987654321x}",  // bad digit in the last pair
      "{0123ABCD-4567-89EF-FEDC-BA98765432",     // short
      "",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    StateCapture diags;
    SQLGUID g{};
    EXPECT_EQ(parseGuidText(text, static_cast<uint32_t>(std::strlen(text)), &g), 1);
    // Unlike the date and interval parsers, this one reports failure by its return value alone, so
    // the caller has to raise the record with a state that suits its own context.
    EXPECT_EQ(diags.size(), 0u);
  }
}

}  // namespace
