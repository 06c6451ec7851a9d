// Value conversion between kinds: text, integers, doubles and decimal digits into every numeric
// kind, the text forms of numbers, the mode x flags matrix of truncation reporting, and values
// that a hostile peer or application may hand over.
#include "framework/convvalue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "convtest.h"
#include "hxutilw/allocstep.h"

namespace {

using convtest::decode;
using convtest::encode;
using convtest::kUtf16Le;
using convtest::kUtf8;
using convtest::Outcome;
using convtest::show;

// The version bits and the direction bits do not overlap, so each pair adds up to the number
// behind it: ODBC 2 is 1, ODBC 3 is 2, to the application is 4 and to the server is 8. The matrix
// test prints this number when a case fails.
constexpr uint32_t kColumn3 = CONV_FLAG_ODBC3 | CONV_FLAG_TO_APPLICATION;    // 6
constexpr uint32_t kColumn2 = CONV_FLAG_ODBC2 | CONV_FLAG_TO_APPLICATION;    // 5
constexpr uint32_t kParam3 = CONV_FLAG_ODBC3 | CONV_FLAG_TO_SERVER;  // 10
constexpr uint32_t kParam2 = CONV_FLAG_ODBC2 | CONV_FLAG_TO_SERVER;  // 9

// What one conversion gave: return code, out length and recorded SQLSTATEs in outcome, and the
// target rendered as text. After a failure value stays empty, because convert reads the target
// back only when rc is 0.
struct Conv {
  Outcome outcome;
  std::string value;  // the target as text (numbers) or the written characters (text targets)
};

// One conversion into a fresh target; the target's value is read back when it succeeded.
Conv convert(int sourceKind, uint32_t sourceCodePage, const void* source, uint32_t sourceLength, int targetKind,
            uint32_t size = 0, int32_t scale = 0, int mode = CONV_MODE_COLUMN, uint32_t flags = kColumn3,
            uint32_t targetCodePage = kUtf8) {
  // The capture has to exist before the call, since the states are read from it afterwards. A
  // fresh one for each conversion keeps the records of one case out of the next.
  hxtest::StateCapture capture;
  unsigned char target[512];
  // The fill makes bytes that the conversion did not write visible: they show up as 0xEE instead
  // of a zero that could pass for a result.
  std::memset(target, 0xEE, sizeof target);
  // A digit record is input as well as output, because a target preset as approximate takes the
  // value unchanged. The 0xEE fill could count as such a preset, so the record starts as zeros and
  // precision and scale apply.
  if (targetKind == 12) std::memset(target, 0, sizeof(DecimalRecord));
  Conv run;
  // What size means depends on the target: bytes of room for text, the precision for kinds 11 and
  // 12. With a packed source, scale places the decimal point in the source digits.
  run.outcome.rc = convertValue(sourceKind, sourceCodePage, source, sourceLength, targetKind, targetCodePage, target,
                                &run.outcome.length, size, scale, mode, flags);
  run.outcome.states = convtest::statesOf(capture);
  if (run.outcome.rc == 0) {
    if (targetKind == 1) {
      // The out length can exceed the room: in CONV_MODE_NO_TRUNCATION "123.456" into 5 bytes
      // reports 7. Taking the smaller of the two decodes the 5 written bytes and leaves out the
      // fill behind them.
      run.value = decode(target, run.outcome.length < size ? run.outcome.length : size, targetCodePage);
    } else if (targetKind == 11) {
      static const char kHex[] = "0123456789ABCDEF";
      // Packed decimals are shown as raw hex, high half of each byte first, so the tests also see
      // the padding and the sign: 0x12 0x34 0x5C becomes "12345C".
      for (uint32_t i = 0; i < run.outcome.length; ++i) {
        run.value += kHex[target[i] >> 4];
        run.value += kHex[target[i] & 15];
      }
    } else {
      run.value = show(targetKind, target);
    }
  }
  return run;
}

// Encodes the text and passes its length in bytes without a terminator, so "12" in UTF-16 has
// length 4. The code page applies to the source alone; a text target is written in convert's
// default, UTF-8.
Conv fromText(const std::string& text, int targetKind, uint32_t size = 0, int32_t scale = 0,
             int mode = CONV_MODE_COLUMN, uint32_t flags = kColumn3, uint32_t codePage = kUtf8) {
  auto bytes = encode(text, codePage);
  bytes.reserve(1);  // an empty text still has an address
  return convert(1, codePage, bytes.data(), static_cast<uint32_t>(bytes.size()), targetKind, size, scale, mode, flags);
}

// Hands over the bytes of the by-value parameter, which live until convert returns. The length is
// sizeof T, so the caller must pick the exact C type of the source kind, which is why the tests
// write int32_t{2} for kind 7 and int8_t{-128} for kind 3.
template <typename T>
Conv fromValue(int sourceKind, T value, int targetKind, uint32_t size = 0, int32_t scale = 0,
              int mode = CONV_MODE_COLUMN, uint32_t flags = kColumn3, uint32_t targetCodePage = kUtf8) {
  return convert(sourceKind, 0, &value, sizeof value, targetKind, size, scale, mode, flags, targetCodePage);
}

// ---- text into integers ----

struct TextCase {
  const char* text;
  // The cases show the ranges: 2 takes 0 and 1, 3 and 4 are the signed and unsigned byte, 5 and 6
  // have 16 bits, 7 and 8 have 32, 9 and 10 have 64.
  int kind;
  int rc;
  const char* states;  // recorded SQLSTATEs in column mode
  const char* value;
};

// Three outcomes are told apart: text that is no number gives 22018, a number outside the target's
// range gives 22003, and a lost nonzero fraction succeeds with 01S07. The fraction is dropped
// before the range is judged: "-0.5" into kind 8 becomes 0 with a warning, while "-1" is out of
// range.
TEST(ConvertValue, TextIntoIntegerKinds) {
  // The exponent is applied before truncation is decided: "-12.50E1" is exactly -125 and gives no
  // warning, while "12345E-2" is 123.45 and gives 123 with 01S07. The exponent 32767 is still read
  // and then fails the range; 32768 makes the text itself invalid. A blank may follow the sign, as
  // in "- 5", but may not stand between digits.
  const TextCase cases[] = {
      {" -12.50E1 ", 7, 0, "", "-125"},
      {"-12.50E1", 5, 0, "", "-125"},
      {"12,5", 7, 1, "22018", ""},
      {"1e5x", 7, 1, "22018", ""},
      {"- 5", 7, 0, "", "-5"},
      {"+7", 7, 0, "", "7"},
      {"0000", 7, 0, "", "0"},
      {"4294967295", 8, 0, "", "4294967295"},
      {"4294967296", 8, 1, "22003", ""},
      {"-2147483648", 7, 0, "", "-2147483648"},
      {"-2147483649", 7, 1, "22003", ""},
      {"2147483648", 7, 1, "22003", ""},
      {"", 7, 1, "22018", ""},
      {"   ", 7, 1, "22018", ""},
      {"-", 7, 1, "22018", ""},
      {".", 7, 1, "22018", ""},
      {"1.2.3", 7, 1, "22018", ""},
      {"E5", 7, 1, "22018", ""},
      {"1E", 7, 1, "22018", ""},
      {"1E+", 7, 1, "22018", ""},
      {"1 2", 7, 1, "22018", ""},
      {"INF", 7, 1, "22018", ""},
      {"NaN", 14, 1, "22018", ""},
      {"12.9", 7, 0, "01S07", "12"},
      {"-128", 3, 0, "", "-128"},
      {"128", 3, 1, "22003", ""},
      {"255", 4, 0, "", "255"},
      {"256", 4, 1, "22003", ""},
      {"65535", 6, 0, "", "65535"},
      {"-1", 8, 1, "22003", ""},
      {"-1", 2, 1, "22003", ""},
      {"1", 2, 0, "", "1"},
      {"2", 2, 1, "22003", ""},
      {"-0.5", 8, 0, "01S07", "0"},
      {"-0.5", 10, 0, "01S07", "0"},
      {"-0.05", 10, 0, "01S07", "0"},
      {"18446744073709551615", 10, 0, "", "18446744073709551615"},
      {"18446744073709551616", 10, 1, "22003", ""},
      {"-9223372036854775808", 9, 0, "", "-9223372036854775808"},
      {"9223372036854775808", 9, 1, "22003", ""},
      {"1E3", 7, 0, "", "1000"},
      {"12345E-2", 7, 0, "01S07", "123"},
      {"0.000", 7, 0, "", "0"},
      {"1E32767", 7, 1, "22003", ""},
      {"1E32768", 7, 1, "22018", ""},
      {"1E99999999999", 7, 1, "22018", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("text '") + c.text + "' into kind " + std::to_string(c.kind));
    Conv run = fromText(c.text, c.kind);
    EXPECT_EQ(run.outcome.rc, c.rc);
    // The states are compared for successful rows too, because a warning comes with rc 0. An empty
    // expected string demands that nothing was recorded.
    EXPECT_EQ(run.outcome.states, c.states);
    if (c.rc == 0) {
      EXPECT_EQ(run.value, c.value);
    }
  }
}

TEST(ConvertValue, WideTextIsReadUnitByUnitAndRejectsNonAscii) {
  EXPECT_EQ(fromText("\t -42 \n", 7, 0, 0, CONV_MODE_COLUMN, kColumn3, kUtf16Le).value, "-42");
  // An ideographic space around the number is white space; an Arabic-Indic digit is no digit.
  const char16_t spaced[] = {0x3000, u'7', 0x3000};
  // sizeof passes bytes, here 6 for three units. The space is recognised only when both bytes of
  // 0x3000 are taken together as one unit.
  Conv run = convert(1, kUtf16Le, spaced, sizeof spaced, 7);
  EXPECT_EQ(run.outcome.rc, 0);
  EXPECT_EQ(run.value, "7");
  // The valid '1' in front does not save the text. Since 0x0662 is not an ASCII digit, the result
  // is 22018 and neither 1 nor 12.
  const char16_t arabic[] = {u'1', 0x0662};
  run = convert(1, kUtf16Le, arabic, sizeof arabic, 7);
  EXPECT_EQ(run.outcome.rc, 1);
  EXPECT_EQ(run.outcome.states, "22018");
  // An odd last byte is no unit.
  const unsigned char odd[] = {'9', 0, '9'};
  // Three bytes hold one whole unit, and the leftover '9' is ignored. Taking it for a unit would
  // read one byte past the array.
  EXPECT_EQ(convert(1, kUtf16Le, odd, sizeof odd, 7).value, "9");
}

TEST(ConvertValue, StoredDigitsAreBoundedAndLongTextCostsNothing) {
  // 79 significant digits are the most a digit record holds.
  std::string many(79, '7');
  // Precision 79 leaves room for all the digits, so this call sits exactly on the limit of the
  // record.
  EXPECT_EQ(fromText(many, 12, 79, 0).outcome.rc, 0);
  // The precision is raised to 80 along with the text, so the failure comes from the record's own
  // limit and not from the precision asked for. It is reported as invalid text, 22018, not as out
  // of range.
  EXPECT_EQ(fromText(many + "7", 12, 80, 0).outcome.states, "22018");
  // Zeros around the digits are not stored: a long text of them is still a small number.
  std::string padded = std::string(5000, '0') + "42." + std::string(5000, '0');
  // The text has 10003 characters, yet just the digits 4 and 2 count towards the 79. No 01S07 is
  // due, because the dropped fraction is all zeros.
  Conv run = fromText(padded, 7);
  EXPECT_EQ(run.outcome.rc, 0);
  EXPECT_EQ(run.value, "42");
  // The digit 1 stands at 10^-3001, and the exponent 3002 lifts it to 10^1. The leading zeros
  // therefore have to be counted into the position of the point even though they are not stored.
  run = fromText("0." + std::string(3000, '0') + "1E3002", 7);
  EXPECT_EQ(run.value, "10");
  // Blanks beyond any fixed scratch size are still blanks.
  run = fromText(std::string(3000, ' ') + "5" + std::string(3000, ' '), 7, 0, 0, CONV_MODE_COLUMN, kColumn3, kUtf16Le);
  // In UTF-16 this text has 6001 units, or 12002 bytes, with the digit in the middle. A reader
  // that cut the text at a fixed length would see blanks alone and fail.
  EXPECT_EQ(run.value, "5");
}

TEST(ConvertValue, ShiftJisFullWidthSpaceCountsAsWhiteSpace) {
  // In Shift-JIS the full-width space is the pair 0x81 0x40, so a byte-wise test for blanks would
  // not find it. The same pair stands before and after the digits, because both ends are trimmed.
  const unsigned char text[] = {0x81, 0x40, '1', '2', 0x81, 0x40};
  EXPECT_EQ(convert(1, 17, text, sizeof text, 7).value, "12");
  // In another code page the same bytes are no white space.
  EXPECT_EQ(convert(1, kUtf8, text, sizeof text, 7).outcome.states, "22018");
}

// ---- the mode x flags matrix ----

struct MatrixCase {
  // A label for the trace. Several rows share one label, so the loop adds mode and flags to tell
  // them apart.
  const char* what;
  int sourceKind;  // 1 text, 14 double
  const char* text;
  // Read only when sourceKind is 14. The text pointer is null in those rows and must not be
  // touched.
  double number;
  int targetKind;
  // Bytes of room for a character target, the precision for a decimal record, and 0 where the
  // target's kind fixes its size.
  uint32_t size;
  int32_t scale;
  int mode;
  uint32_t flags;
  int rc;
  const char* states;
  const char* value;
};

// For a fraction cut from text the rule is: silent in CONV_MODE_NO_TRUNCATION, the warning 01S07
// in column mode, and in parameter mode an error 22001 under ODBC 3 but a warning under ODBC 2. A
// double is treated more mildly: under ODBC 3 in parameter mode 12.9 becomes 12 without a record,
// except into a bit, where 1.5 is an error.
TEST(ConvertValue, TruncationByModeAndFlags) {
  // Losing integer digits fails in each mode listed. "123" into two characters gives 22003, except
  // in ODBC 3 parameter mode, which reports 22001. For decimal(5,2), "12.345" is cut to 12.34 and
  // not rounded, and is shown as the digits 1234 with the point after the second, "0.1234E2".
  const MatrixCase cases[] = {
      // A fraction dropped from text on the way to an integer.
      {"text 12.9 to int", 1, "12.9", 0, 7, 0, 0, CONV_MODE_NO_TRUNCATION, kColumn3, 0, "", "12"},
      {"text 12.9 to int", 1, "12.9", 0, 7, 0, 0, CONV_MODE_COLUMN, kColumn3, 0, "01S07", "12"},
      {"text 12.9 to int", 1, "12.9", 0, 7, 0, 0, CONV_MODE_COLUMN, kColumn2, 0, "01S07", "12"},
      {"text 12.9 to int", 1, "12.9", 0, 7, 0, 0, CONV_MODE_PARAMETER, kParam3, 1, "22001", ""},
      {"text 12.9 to int", 1, "12.9", 0, 7, 0, 0, CONV_MODE_PARAMETER, kParam2, 0, "01S07", "12"},
      // The same from a double: only ODBC 2 or the application direction reports it.
      {"double 12.9 to int", 14, nullptr, 12.9, 7, 0, 0, CONV_MODE_NO_TRUNCATION, kColumn3, 0, "", "12"},
      {"double 12.9 to int", 14, nullptr, 12.9, 7, 0, 0, CONV_MODE_COLUMN, kColumn3, 0, "01S07", "12"},
      {"double 12.9 to int", 14, nullptr, 12.9, 7, 0, 0, CONV_MODE_PARAMETER, kParam3, 0, "", "12"},
      {"double 12.9 to int", 14, nullptr, 12.9, 7, 0, 0, CONV_MODE_PARAMETER, kParam2, 0, "01S07", "12"},
      {"double 1.5 to bit", 14, nullptr, 1.5, 2, 0, 0, CONV_MODE_PARAMETER, kParam3, 1, "22001", ""},
      {"double 1.5 to bit", 14, nullptr, 1.5, 2, 0, 0, CONV_MODE_COLUMN, kColumn3, 0, "01S07", "1"},
      // A character target whose integer part fits but whose fraction is cut.
      {"text 12.9 to char(2)", 1, "12.9", 0, 1, 2, 0, CONV_MODE_NO_TRUNCATION, kColumn3, 0, "", "12"},
      {"text 12.9 to char(2)", 1, "12.9", 0, 1, 2, 0, CONV_MODE_COLUMN, kColumn3, 0, "01S07", "12"},
      {"text 12.9 to char(2)", 1, "12.9", 0, 1, 2, 0, CONV_MODE_PARAMETER, kParam3, 1, "22001", ""},
      {"text 12.9 to char(2)", 1, "12.9", 0, 1, 2, 0, CONV_MODE_PARAMETER, kParam2, 0, "01S07", "12"},
      // A character target whose integer part does not fit.
      {"text 123 to char(2)", 1, "123", 0, 1, 2, 0, CONV_MODE_COLUMN, kColumn3, 1, "22003", ""},
      {"text 123 to char(2)", 1, "123", 0, 1, 2, 0, CONV_MODE_PARAMETER, kParam3, 1, "22001", ""},
      {"text 123 to char(2)", 1, "123", 0, 1, 2, 0, CONV_MODE_PARAMETER, kParam2, 1, "22003", ""},
      {"int text 123 to char(2)", 14, nullptr, 123, 1, 2, 0, CONV_MODE_NO_TRUNCATION, kColumn3, 1, "22003", ""},
      // Fraction digits cut by a decimal record's scale.
      {"text to decimal(5,2)", 1, "12.345", 0, 12, 5, 2, CONV_MODE_COLUMN, kColumn3, 0, "01S07", "0.1234E2"},
      {"text to decimal(5,2)", 1, "12.345", 0, 12, 5, 2, CONV_MODE_PARAMETER, kParam3, 1, "22001", ""},
      {"double to decimal(5,2)", 14, nullptr, 12.345, 12, 5, 2, CONV_MODE_PARAMETER, kParam3, 0, "", "0.1234E2~"},
      // Errors that no mode turns into a warning.
      {"text abc to int", 1, "abc", 0, 7, 0, 0, CONV_MODE_NO_TRUNCATION, kColumn3, 1, "22018", ""},
      {"text abc to int", 1, "abc", 0, 7, 0, 0, CONV_MODE_PARAMETER, kParam2, 1, "22018", ""},
      {"text 300 to tiny", 1, "300", 0, 3, 0, 0, CONV_MODE_PARAMETER, kParam3, 1, "22003", ""},
      {"text 300 to tiny", 1, "300", 0, 3, 0, 0, CONV_MODE_COLUMN, kColumn2, 1, "22003", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " mode " + std::to_string(c.mode) + " flags " + std::to_string(c.flags));
    // A text row goes through fromText and the others through fromValue as a double, so the same
    // mode and flags reach the engine from both kinds of source.
    Conv run = c.sourceKind == 1 ? fromText(c.text, c.targetKind, c.size, c.scale, c.mode, c.flags)
                                : fromValue(14, c.number, c.targetKind, c.size, c.scale, c.mode, c.flags);
    EXPECT_EQ(run.outcome.rc, c.rc);
    EXPECT_EQ(run.outcome.states, c.states);
    if (c.rc == 0) {
      EXPECT_EQ(run.value, c.value);
    }
  }
}

// Calls the engine directly because the out length needs a preset value, which convert offers no
// way to pass.
TEST(ConvertValue, FailureLeavesTheOutLengthAlone) {
  hxtest::StateCapture capture;
  int32_t target = 0;
  // 1234 is no length this conversion could give, so finding it afterwards shows that the failing
  // call did not write to it.
  uint32_t length = 1234;
  EXPECT_EQ(convertValue(1, kUtf8, "x", 1, 7, 0, &target, &length, 0, 0, CONV_MODE_COLUMN, kColumn3), 1);
  EXPECT_EQ(length, 1234u);
  // One failure posts exactly one record. A second one from an inner step would show here.
  EXPECT_EQ(capture.size(), 1u);
}

// ---- numbers as text ----

struct TextTargetCase {
  const char* what;
  int sourceKind;
  // Held as a double even for kind 13. The loop narrows it to float on the way, so the "real
  // tenth" row converts the float nearest to 0.1.
  double number;  // 13 and 14 sources
  const char* text;  // 1 sources
  // Counted in characters so that one row serves both code pages. The loop multiplies it by the
  // unit size to get the bytes convertValue expects.
  uint32_t size;   // in characters
  // The number of fraction digits to pad to with zeros. It applies as far as there is room: "5"
  // with scale 4 in 3 characters becomes "5.0", without a warning.
  int32_t scale;
  const char* expected;
  const char* states;
};

// Numbers below one are written without the leading zero, and doubles carry at most 15 significant
// digits, rounded half up: 100000000000002.5 ends in 3 where rounding to even would give 2. Digits
// cut for lack of room are dropped without rounding, so 1.23456789012345 in 5 characters is
// "1.234".
TEST(ConvertValue, NumbersWrittenAsText) {
  const double inf = std::numeric_limits<double>::infinity();
  const double qnan = std::numeric_limits<double>::quiet_NaN();
  // The row for this value holds only as long as its signalling bit survives the copies into the
  // table and through fromValue. A step that does arithmetic on it would turn it into a quiet NaN.
  const double snan = std::numeric_limits<double>::signaling_NaN();
  // The room chooses the notation. 1.5e-7 needs 9 characters as ".00000015", so 9 give the fixed
  // form, 6 give "1.5E-7", and 5 cut the mantissa to "1E-7" and keep the exponent whole. An
  // integer part is not cut to fit: 1e20 needs 21 characters, so 10 characters get "1E20".
  const TextTargetCase cases[] = {
      {"half", 14, 0.5, nullptr, 10, 0, ".5", ""},
      {"minus quarter", 14, -0.25, nullptr, 10, 0, "-.25", ""},
      {"fixed", 14, 123456789.5, nullptr, 20, 0, "123456789.5", ""},
      {"1e20 short", 14, 1e20, nullptr, 10, 0, "1E20", ""},
      {"1e20 long", 14, 1e20, nullptr, 30, 0, "100000000000000000000", ""},
      {"third", 14, 1.0 / 3, nullptr, 20, 0, ".333333333333333", ""},
      {"real tenth", 13, 0.1, nullptr, 10, 0, ".1", ""},
      {"zero", 14, 0.0, nullptr, 10, 0, "0", ""},
      {"minus zero", 14, -0.0, nullptr, 10, 0, "0", ""},
      {"small", 14, 1.5e-7, nullptr, 6, 0, "1.5E-7", ""},
      {"small cut", 14, 1.5e-7, nullptr, 5, 0, "1E-7", "01S07"},
      {"small fits fixed", 14, 1.5e-7, nullptr, 9, 0, ".00000015", ""},
      {"huge", 14, 2e307, nullptr, 6, 0, "2E307", ""},
      {"half up, not to even", 14, 100000000000002.5, nullptr, 20, 0, "100000000000003", ""},
      {"half up negative", 14, -100000000000002.5, nullptr, 20, 0, "-100000000000003", ""},
      {"below half", 14, 100000000000002.25, nullptr, 20, 0, "100000000000002", ""},
      {"rounds to a power", 14, 999999999999999.5, nullptr, 20, 0, "1000000000000000", ""},
      {"cut scientific", 14, 1.7976931348623157e308, nullptr, 10, 0, "1.7976E308", "01S07"},
      {"cut fixed", 14, 1.23456789012345, nullptr, 5, 0, "1.234", "01S07"},
      {"infinity", 14, inf, nullptr, 10, 0, "1.#INF", ""},
      {"minus infinity", 14, -inf, nullptr, 10, 0, "-1.#INF", ""},
      {"quiet nan", 14, qnan, nullptr, 10, 0, "1.#QNAN", ""},
      {"minus nan", 14, -qnan, nullptr, 10, 0, "-1.#QNAN", ""},
      {"signalling nan", 14, snan, nullptr, 10, 0, "1.#SNAN", ""},
      {"cut infinity", 14, inf, nullptr, 4, 0, "1.#I", "01S07"},
      {"cut minus infinity", 14, -inf, nullptr, 3, 0, "-1.", "01S07"},
      {"padded to scale", 1, 0, "5", 10, 2, "5.00", ""},
      {"below one", 1, 0, "0.25", 10, 0, ".25", ""},
      {"below one padded", 1, 0, "0.05", 10, 4, ".0500", ""},
      {"negative below one", 1, 0, "-0.05", 10, 0, "-.05", ""},
      {"pad only where room is", 1, 0, "5", 3, 4, "5.0", ""},
      {"exact cut", 1, 0, "123.456", 5, 0, "123.4", "01S07"},
      {"negative cut keeps its sign", 1, 0, "-0.5", 1, 0, "-", "01S07"},
      {"implied zeros", 1, 0, "12E3", 10, 0, "12000", ""},
      {"approximate scientific", 1, 0, "1E25", 8, 0, "1E25", ""},
      {"approximate cut scientific", 1, 0, "1.2345E25", 6, 0, "1.2E25", "01S07"},
      {"approximate cut fixed", 1, 0, "0.001234567890123E0", 6, 0, ".00123", "01S07"},
  };
  // Each row runs in both code pages with the same expected text. A target that mixed up bytes and
  // characters would pass in UTF-8 and fail in UTF-16.
  for (uint32_t codePage : {kUtf8, kUtf16Le}) {
    const uint32_t unit = codePage == kUtf16Le ? 2 : 1;
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (unit == 2 ? " (UTF-16)" : ""));
      Conv run = c.sourceKind == 14   ? fromValue(14, c.number, 1, c.size * unit, c.scale, CONV_MODE_COLUMN, kColumn3, codePage)
                : c.sourceKind == 13 ? fromValue(13, static_cast<float>(c.number), 1, c.size * unit, c.scale,
                                                 CONV_MODE_COLUMN, kColumn3, codePage)
                                     : [&] {
                                         // The named buffer lives until convert has returned, and
                                         // its address and size both come from it. The source
                                         // stays UTF-8 while the target's code page changes.
                                         auto bytes = encode(c.text, kUtf8);
                                         return convert(1, kUtf8, bytes.data(), static_cast<uint32_t>(bytes.size()), 1,
                                                        c.size * unit, c.scale, CONV_MODE_COLUMN, kColumn3, codePage);
                                       }();
      EXPECT_EQ(run.outcome.rc, 0);
      EXPECT_EQ(run.value, c.expected);
      // In column mode the length is what was written, in bytes: the cut infinity "1.#I" reports
      // 4, or 8 in UTF-16. CONV_MODE_NO_TRUNCATION differs, as the next test shows.
      EXPECT_EQ(run.outcome.length, std::strlen(c.expected) * unit);
      EXPECT_EQ(run.outcome.states, c.states);
    }
  }
}

TEST(ConvertValue, PlainModeReportsTheFullLengthOfACutValue) {
  // Without a warning the length is the one sign of the cut: 7 characters were needed and 5 fit. A
  // caller has to compare it with the room before using it as the size of the text.
  Conv run = fromText("123.456", 1, 5, 0, CONV_MODE_NO_TRUNCATION);
  EXPECT_EQ(run.outcome.rc, 0);
  EXPECT_EQ(run.outcome.length, 7u);
  EXPECT_EQ(run.outcome.states, "");
  run = fromText("123.456", 1, 10, 0, CONV_MODE_NO_TRUNCATION, kColumn3);
  EXPECT_EQ(run.outcome.length, 7u);
}

TEST(ConvertValue, IntegersAsText) {
  // The smallest int is written as a difference because 2147483648 alone does not fit an int. Its
  // text has 11 characters and the room is 11, so no place is needed for a terminator.
  EXPECT_EQ(fromValue(7, int32_t{-2147483647 - 1}, 1, 11).value, "-2147483648");
  EXPECT_EQ(fromValue(10, uint64_t{18446744073709551615ull}, 1, 20).value, "18446744073709551615");
  Conv run = fromValue(7, int32_t{-12}, 1, 6, 0, CONV_MODE_COLUMN, kColumn3, kUtf16Le);
  EXPECT_EQ(run.value, "-12");
  EXPECT_EQ(run.outcome.length, 6u);
  // "-12" needs three characters and has no fraction to give up, so two are an error and not a
  // cut. Parameter mode under ODBC 3 names the same failure 22001.
  EXPECT_EQ(fromValue(7, int32_t{-12}, 1, 2).outcome.states, "22003");
  EXPECT_EQ(fromValue(7, int32_t{-12}, 1, 2, 0, CONV_MODE_PARAMETER, kParam3).outcome.states, "22001");
}

// ---- numbers between kinds ----

TEST(ConvertValue, IntegerAndDoubleRanges) {
  // A NaN compares false with both ends of a range, so a check of the form "below the minimum or
  // above the maximum" lets it through. Each narrower target has to refuse it, including date and
  // timestamp.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Infinity passes from double to double unchanged but has no place in an integer, where it is
  // reported as out of range.
  const double inf = std::numeric_limits<double>::infinity();
  // The upper limits are exact powers of two in a double: 2^63 into kind 9 must fail while -2^63
  // fits. Fractions are cut before the range check, so 4294967295.5 still fits kind 8. A bit is
  // stricter and refuses -0.5. In a source, a bit byte of 2 is malformed (22018); as a target
  // value, 2 is out of range (22003).
  struct Case {
    const char* what;
    // The conversions run while the table is being built, each under its own capture. The loop
    // afterwards just compares the stored results.
    Conv run;
    int rc;
    const char* states;
    // Doubles and reals appear as show prints them, so 2^64-1 from kind 10 reads
    // 1.8446744073709552e+19, the nearest double. In a decimal record, a double gets 15 digits at
    // precision 20 but 16 at precision 38.
    const char* value;
  } cases[] = {
      {"int 2 to bit", fromValue(7, int32_t{2}, 2), 1, "22003", ""},
      {"bit byte 2", fromValue(2, uint8_t{2}, 7), 1, "22018", ""},
      {"int -1 to uint", fromValue(7, int32_t{-1}, 8), 1, "22003", ""},
      {"uint max to int", fromValue(8, uint32_t{4294967295u}, 7), 1, "22003", ""},
      {"uint 2^31-1 to int", fromValue(8, uint32_t{2147483647u}, 7), 0, "", "2147483647"},
      {"int -1 to ubig", fromValue(7, int32_t{-1}, 10), 1, "22003", ""},
      {"ubig 2^63 to big", fromValue(10, uint64_t{9223372036854775808ull}, 9), 1, "22003", ""},
      {"big min to big", fromValue(9, int64_t{-9223372036854775807 - 1}, 9), 0, "", "-9223372036854775808"},
      {"big to uint max", fromValue(9, int64_t{4294967295}, 8), 0, "", "4294967295"},
      {"big to uint over", fromValue(9, int64_t{4294967296}, 8), 1, "22003", ""},
      {"small to double", fromValue(5, int16_t{-7}, 14), 0, "", "-7"},
      {"ubig to double", fromValue(10, uint64_t{18446744073709551615ull}, 14), 0, "", "1.8446744073709552e+19"},
      {"tiny to real", fromValue(3, int8_t{-128}, 13), 0, "", "-128"},
      {"double 1e300 to real", fromValue(14, 1e300, 13), 1, "22003", ""},
      {"double nan to real", fromValue(14, nan, 13), 1, "22003", ""},
      {"double nan to int", fromValue(14, nan, 7), 1, "22003", ""},
      {"double nan to tiny", fromValue(14, nan, 3), 1, "22003", ""},
      {"double nan to bit", fromValue(14, nan, 2), 1, "22003", ""},
      {"double nan to ubig", fromValue(14, nan, 10), 1, "22003", ""},
      {"double nan to decimal", fromValue(14, nan, 12, 10), 1, "22003", ""},
      {"double nan to date", fromValue(14, nan, 15), 1, "22003", ""},
      {"double nan to timestamp", fromValue(14, nan, 17), 1, "22003", ""},
      {"double inf to int", fromValue(14, inf, 7), 1, "22003", ""},
      {"double -inf to big", fromValue(14, -inf, 9), 1, "22003", ""},
      {"double inf to double", fromValue(14, inf, 14), 0, "", "inf"},
      {"double -0.5 to bit", fromValue(14, -0.5, 2), 1, "22003", ""},
      {"double -0.5 to uint", fromValue(14, -0.5, 8), 0, "01S07", "0"},
      {"double uint max and a half", fromValue(14, 4294967295.5, 8), 0, "01S07", "4294967295"},
      {"double 2^32 to uint", fromValue(14, 4294967296.0, 8), 1, "22003", ""},
      {"double 2^63 to big", fromValue(14, 9223372036854775808.0, 9), 1, "22003", ""},
      {"double -2^63 to big", fromValue(14, -9223372036854775808.0, 9), 0, "", "-9223372036854775808"},
      {"double 2^64 to ubig", fromValue(14, 18446744073709551616.0, 10), 1, "22003", ""},
      {"double 300 to tiny", fromValue(14, 300.0, 3), 1, "22003", ""},
      {"real to real unchanged", fromValue(13, 0.1f, 13), 0, "", "0.100000001"},
      {"real to decimal", fromValue(13, 0.1f, 12, 10, 5), 0, "", "0.1E0~"},
      {"double to decimal 15", fromValue(14, 1.0 / 3, 12, 20, 20), 0, "", "0.333333333333333E0~"},
      {"double to decimal 16", fromValue(14, 1.0 / 3, 12, 38, 20), 0, "", "0.3333333333333333E0~"},
      {"text to double", fromText("-1.25E-3", 14), 0, "", "-0.00125"},
      {"text to real", fromText("3.5", 13), 0, "", "3.5"},
      {"text integer to double", fromText("123456789", 14), 0, "", "123456789"},
      {"text 1e400 to double", fromText("1E400", 14), 1, "22003", ""},
      {"text 1e308 to double", fromText("1E308", 14), 0, "", "1e+308"},
      {"text 2e308 to double", fromText("2E308", 14), 1, "22003", ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.run.outcome.rc, c.rc);
    EXPECT_EQ(c.run.outcome.states, c.states);
    if (c.rc == 0) {
      EXPECT_EQ(c.run.value, c.value);
    }
  }
}

TEST(ConvertValue, DatesAndTimesThroughDayNumbers) {
  // Dates convert to numbers as Julian day numbers, with 2000-01-01 as 2451545. The day starts at
  // midnight here, so midnight is the whole number and noon adds .5.
  DATE_STRUCT y2k{2000, 1, 1};
  EXPECT_EQ(fromValue(15, y2k, 7).value, "2451545");
  EXPECT_EQ(fromValue(7, int32_t{2451545}, 15).value, "2000-01-01");
  // A time is the count of seconds since midnight: 3661 is 1 x 3600 + 1 x 60 + 1. The out length
  // of 6 is three 16-bit fields.
  Conv run = fromValue(7, int32_t{3661}, 16);
  EXPECT_EQ(run.value, "01:01:01");
  EXPECT_EQ(run.outcome.length, 6u);
  // The last valid second is 86399. 86400 would be 24:00:00 and is refused, not wrapped to
  // midnight.
  EXPECT_EQ(fromValue(7, int32_t{86400}, 16).outcome.states, "22003");
  EXPECT_EQ(fromValue(7, int32_t{-1}, 16).outcome.states, "22003");
  TIMESTAMP_STRUCT noon{2000, 1, 1, 12, 0, 0, 0};
  EXPECT_EQ(fromValue(17, noon, 14).value, "2451545.5");
  TIMESTAMP_STRUCT midnight{2000, 1, 1, 0, 0, 0, 0};
  EXPECT_EQ(fromValue(17, midnight, 9).value, "2451545");
  EXPECT_EQ(fromValue(14, 2451545.5, 17).value, "2000-01-01 12:00:00.000000000");
  run = fromValue(7, int32_t{2451545}, 17);
  EXPECT_EQ(run.value, "2000-01-01 00:00:00.000000000");
  // Six 16-bit fields and a 4-byte fraction make 16 bytes. An integer source leaves the time at
  // midnight.
  EXPECT_EQ(run.outcome.length, 16u);
  // The day after the last of February in a leap year, and the first day of the calendar.
  DATE_STRUCT march{2000, 3, 1}, february{2000, 2, 28};
  // 2000 is a leap year although it ends in 00, because 400 divides it, so 29 February lies
  // between the two dates and the difference is 2.
  EXPECT_EQ(std::stoll(fromValue(15, march, 9).value) - std::stoll(fromValue(15, february, 9).value), 2);
  // 1721426 is the first accepted day and 5373484 the last. The year is shown without padding,
  // hence "1-01-01".
  EXPECT_EQ(fromValue(7, int32_t{1721426}, 15).value, "1-01-01");
  EXPECT_EQ(fromValue(7, int32_t{5373484}, 15).value, "9999-12-31");
  // Day numbers outside the calendar are no dates.
  EXPECT_EQ(fromValue(7, int32_t{0}, 15).outcome.states, "22003");
  EXPECT_EQ(fromValue(7, int32_t{5373485}, 17).outcome.states, "22003");
  EXPECT_EQ(fromValue(14, -1.5, 17).outcome.states, "22003");
  // Every day of four centuries survives the round trip through its day number.
  int32_t previous = 0;
  // Steps through the first of each month, 403 years x 12 = 4836 dates. The span covers a whole
  // 400-year cycle, with 2100, 2200 and 2300 as common years and 2400 as a leap year.
  for (int32_t year = 1999; year <= 2401; ++year) {
    for (uint16_t month = 1; month <= 12; ++month) {
      DATE_STRUCT date{static_cast<SQLSMALLINT>(year), month, 1};
      Conv number = fromValue(15, date, 7);
      int32_t julian = std::stoi(number.value);
      if (previous != 0) {
        // The numbers must grow strictly, so no two months share one. ASSERT stops at the first
        // miss instead of reporting thousands. Zero in previous marks the first pass, which has
        // nothing to compare with.
        ASSERT_GT(julian, previous);
      }
      previous = julian;
      ASSERT_EQ(fromValue(7, julian, 15).value, show(15, reinterpret_cast<unsigned char*>(&date)));
    }
  }
}

// ---- digit records and packed decimals ----

TEST(ConvertValue, DecimalRecordTargets) {
  // Precision minus scale is the room for integer digits: (5,2) holds 123 and cuts the fraction to
  // .45, while (4,2) has two places and fails. A negative scale counts in units of 100 here, so
  // "12300" fits as the digits 123, but "12345" would lose 45 and fails in column mode; parameter
  // mode keeps it whole.
  struct Case {
    const char* text;
    uint32_t precision;
    int32_t scale;
    int mode;
    int rc;
    const char* states;
    const char* value;
  } cases[] = {
      {"123.456", 5, 2, CONV_MODE_COLUMN, 0, "01S07", "0.12345E3"},
      {"123.456", 4, 2, CONV_MODE_COLUMN, 1, "22003", ""},
      {"0.001", 5, 2, CONV_MODE_COLUMN, 0, "01S07", "0.0E1"},
      {"-0", 5, 2, CONV_MODE_COLUMN, 0, "", "0.0E1"},
      {"12300", 5, -2, CONV_MODE_COLUMN, 0, "", "0.123E5"},
      {"12345", 5, -2, CONV_MODE_COLUMN, 1, "22003", ""},
      {"12345", 5, -2, CONV_MODE_PARAMETER, 0, "", "0.12345E5"},
      {"5", 5, -2, CONV_MODE_COLUMN, 1, "22003", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " into (" + std::to_string(c.precision) + "," + std::to_string(c.scale) + ")");
    // The mode and the direction flags belong together, so the parameter row runs with the server
    // flags of ODBC 2 and the others as an ODBC 3 column.
    Conv run = fromText(c.text, 12, c.precision, c.scale, c.mode, c.mode == CONV_MODE_PARAMETER ? kParam2 : kColumn3);
    EXPECT_EQ(run.outcome.rc, c.rc);
    EXPECT_EQ(run.outcome.states, c.states);
    if (c.rc == 0) {
      EXPECT_EQ(run.value, c.value);
      // The length covers the whole record and is the same for each value, however many digits it
      // has.
      EXPECT_EQ(run.outcome.length, 88u);
    }
  }
  // A target preset as approximate (a floating-point SQL type) takes the value unchanged.
  hxtest::StateCapture capture;
  DecimalRecord target{};
  target.approximate = 1;
  uint32_t length = 0;
  // The same text with the same precision 4 and scale 2 fails with 22003 in the table above. Here
  // the preset field makes the engine ignore both.
  ASSERT_EQ(convertValue(1, kUtf8, "123.456", 7, 12, 0, &target, &length, 4, 2, CONV_MODE_COLUMN, kColumn3), 0);
  EXPECT_EQ(show(12, reinterpret_cast<unsigned char*>(&target)), "0.123456E3");
}

TEST(ConvertValue, PackedDecimals) {
  // Each digit takes half a byte and the last half is the sign, C for plus and D for minus. Five
  // digits and a sign fill three bytes exactly.
  EXPECT_EQ(fromText("123.45", 11, 5, 2).value, "12345C");
  // Precision 4 leaves one half-byte over, which is filled with a leading zero. The value 15 is
  // then padded to four digits, giving 0 0015 D.
  EXPECT_EQ(fromText("-1.5", 11, 4, 1).value, "00015D");
  EXPECT_EQ(fromText("0", 11, 3, 0).value, "000C");
  // At scale 2 the value is 1234.00 and needs six digits, one more than the precision allows.
  EXPECT_EQ(fromText("1234", 11, 5, 2).outcome.states, "22003");
  // Digits beyond the scale are dropped; only ODBC 2 calls that a truncation.
  Conv run = fromText("1.234", 11, 3, 2, CONV_MODE_COLUMN, kColumn3);
  EXPECT_EQ(run.value, "123C");
  EXPECT_EQ(run.outcome.states, "");
  EXPECT_EQ(fromText("1.234", 11, 3, 2, CONV_MODE_COLUMN, kColumn2).outcome.states, "01S07");
  // A negative scale never drops integer digits silently.
  EXPECT_EQ(fromText("12345", 11, 3, -2).outcome.states, "22003");
  EXPECT_EQ(fromText("12300", 11, 3, -2).value, "123C");
  // A precision of 0 leaves no place for a digit, so the request itself is refused with HY000
  // instead of the value being judged.
  EXPECT_EQ(fromText("1", 11, 0, 0).outcome.states, "HY000");

  const unsigned char packed[] = {0x12, 0x34, 0x5D};
  // The packed bytes hold no point: 12345 with sign D is read as -123.45 because scale is 2. The
  // text target in the next call gets the same value in the same way.
  run = convert(11, 0, packed, sizeof packed, 14, 0, 2);
  EXPECT_EQ(run.value, "-123.45");
  run = convert(11, 0, packed, sizeof packed, 1, 20, 2);
  EXPECT_EQ(run.value, "-123.45");
  // The half-byte A stands where a digit is required, so the value is refused even though the sign
  // C at the end is valid.
  const unsigned char badNibble[] = {0x1A, 0x5C};
  EXPECT_EQ(convert(11, 0, badNibble, sizeof badNibble, 14, 0, 0).outcome.states, "22018");
  // With length 0 there is no last byte to take the sign from, so the length must be checked
  // before the bytes are read.
  EXPECT_EQ(convert(11, 0, packed, 0, 14, 0, 0).outcome.states, "22018");
  // A long value of leading zeros is read without limit; more significant digits than a
  // record holds are out of range.
  std::vector<unsigned char> wide(200, 0x00);
  // The last byte holds the digit 7 and the sign C, with 398 zeros in front of them. The zeros
  // must not count against the 79 digits a record can hold.
  wide.back() = 0x7C;
  EXPECT_EQ(convert(11, 0, wide.data(), static_cast<uint32_t>(wide.size()), 7, 0, 0).value, "7");
  std::vector<unsigned char> full(60, 0x99);
  // Sixty bytes give 119 nines and a sign, well above 79. A packed source reports this as 22003,
  // whereas a text with too many digits reports 22018.
  full.back() = 0x9C;
  EXPECT_EQ(convert(11, 0, full.data(), static_cast<uint32_t>(full.size()), 14, 0, 0).outcome.states, "22003");
}

TEST(ConvertValue, DecimalRecordSourcesAreChecked) {
  // The digits are stored without a point: "125" with the point after the second digit is 12.5, so
  // an integer target gets 12 and a warning.
  DecimalRecord record{};
  record.pointPosition = 2;
  record.digitCount = 3;
  std::memcpy(record.digits, "125", 3);
  Conv run = convert(12, 0, &record, sizeof record, 7);
  EXPECT_EQ(run.value, "12");
  EXPECT_EQ(run.outcome.states, "01S07");
  record.digits[1] = 'x';
  EXPECT_EQ(convert(12, 0, &record, sizeof record, 7).outcome.states, "22018");
  // Restores the digit so that the next failure can come from the count alone.
  record.digits[1] = '2';
  record.digitCount = 81;
  EXPECT_EQ(convert(12, 0, &record, sizeof record, 7).outcome.states, "22018");
  // No digits at all is a valid zero, whatever the position of the point and the bytes left in the
  // record say.
  record.digitCount = 0;
  EXPECT_EQ(convert(12, 0, &record, sizeof record, 7).value, "0");
  // Leading zeros in a record from outside are dropped before its digits are compared.
  record.digitCount = 12;
  // The twelve characters have ten significant digits, just the largest value of kind 8. Judged by
  // its length of twelve, the number would seem too large.
  record.pointPosition = 12;
  std::memcpy(record.digits, "004294967295", 12);
  EXPECT_EQ(convert(12, 0, &record, sizeof record, 8).value, "4294967295");
}

TEST(ConvertValue, KindsThatAreNeverConvertedHere) {
  unsigned char bytes[16] = {};
  EXPECT_EQ(convert(0, 0, bytes, sizeof bytes, 7).outcome.states, "HY000");
  EXPECT_EQ(convert(20, 0, bytes, sizeof bytes, 1, 40).outcome.states, "HY000");
  EXPECT_EQ(fromValue(7, int32_t{1}, 20).outcome.states, "HY000");
  // This call bypasses convert, so it needs its own capture. Both the source and the out length
  // are null, and the call must fail without using either.
  hxtest::StateCapture capture;
  EXPECT_EQ(convertValue(7, 0, nullptr, 4, 7, 0, bytes, nullptr, 0, 0, 0, kColumn3), 1);
}

// The only allocation of a conversion is its diagnostic record: when that fails the outcome is
// the same and the list reports the out-of-memory record instead.
TEST(ConvertValue, AllocationFailureWhileRecordingChangesNoOutcome) {
  struct Case {
    const char* text;
    int rc;
    const char* state;
  } cases[] = {{"x", 1, "22018"}, {"12.9", 0, "01S07"}, {"99999999999", 1, "22003"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    hxtest::StateCapture capture;
    // Starts as neither 0 nor 1, so a run that did not reach the conversion cannot pass for an
    // outcome.
    int rc = -1;
    int32_t target = 0;
    uint32_t length = 0;
    // Runs the three steps again and again: the first resets the state, the second converts, and
    // the third checks, told by its argument whether an allocation was made to fail in that run.
    int allocations = hxtest::AllocationStep::throughEvery(
        [&] {
          capture.clear();
          target = 0;
          length = 0;
        },
        [&] {
          rc = convertValue(1, kUtf8, c.text, static_cast<uint32_t>(std::strlen(c.text)), 7, 0, &target, &length, 0,
                            0, CONV_MODE_COLUMN, kColumn3);
        },
        [&](bool failed) {
          EXPECT_EQ(rc, c.rc);
          if (c.rc == 0) {
            // The value is in place even when recording the warning ran out of memory: 12.9 still
            // gives 12 and its 4 bytes.
            EXPECT_EQ(target, 12);
            EXPECT_EQ(length, 4u);
          }
          if (failed) {
            EXPECT_TRUE(capture.outOfMemory());
          } else {
            EXPECT_FALSE(capture.outOfMemory());
            EXPECT_EQ(convtest::statesOf(capture), c.state);
          }
        });
    // With no allocation counted, the branch for a failed one would not have run and the test
    // would prove nothing.
    EXPECT_GE(allocations, 1);
  }
}

// Conversions on several threads at once, each with its own diagnostic list: the engine keeps no
// state of its own, and the locale it formats under is the calling thread's alone.
TEST(ConvertValue, ThreadsConvertIndependently) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  // Each thread counts into its own element, and the vector is not resized while they run, so no
  // lock is needed.
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int n = 0; n < kThreads; ++n) {
    // The index is captured by value because the loop changes n while the thread runs.
    threads.emplace_back([n, &wrong] {
      for (int i = 0; i < kRounds; ++i) {
        // Thread 0 starts at 1000.25 and each further thread 1000 higher, so a result that strays
        // between threads is noticed. A quarter is exact in binary, so the text has exactly two
        // fraction digits.
        double value = (n + 1) * 1000.0 + i + 0.25;
        Conv run = fromValue(14, value, 1, 30);
        if (run.value != std::to_string(static_cast<int>(value)) + ".25") ++wrong[n];
        Conv back = fromText(run.value, 14);
        if (back.value != run.value) ++wrong[n];
        // Adds a failure to each round. A record that landed in another thread's list would change
        // the states seen there or here.
        if (fromText("x", 7).outcome.states != "22018") ++wrong[n];
      }
    });
  }
  // The counters may be read, and may go out of scope, only after each thread has ended.
  for (auto& t : threads) t.join();
  for (int n = 0; n < kThreads; ++n) EXPECT_EQ(wrong[n], 0) << "thread " << n;
}

}  // namespace
