// Date, time and interval conversion: text into the date and time kinds, their text forms, the
// pairs among the date and time kinds, what numbers pass on to the value engine, and intervals
// between codes of one class.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "convtest.h"
#include "framework/convvalue.h"

namespace {

using convtest::decode;
using convtest::encode;
using convtest::kUtf16Le;
using convtest::kUtf8;
using convtest::show;

// Runs convertDateTime and convertInterval over tables of cases and compares the return code, the
// recorded SQLSTATEs and the target shown as text. text() and value() prepare a source and hand it
// to run(), which makes the call under a StateCapture and reads the target back; Options carries
// the mode, flags and limits. The flag constants pair an ODBC version with a direction, and
// several inputs are repeated under different pairs because the state, and even success, depends
// on them. The DateTimeTest fixture fixes the current date, which conversions from a bare time
// into a timestamp use.
constexpr uint32_t kColumn3 = CONV_FLAG_ODBC3 | CONV_FLAG_TO_APPLICATION;
constexpr uint32_t kColumn2 = CONV_FLAG_ODBC2 | CONV_FLAG_TO_APPLICATION;
constexpr uint32_t kParam3 = CONV_FLAG_ODBC3 | CONV_FLAG_TO_SERVER;
constexpr uint32_t kParam2 = CONV_FLAG_ODBC2 | CONV_FLAG_TO_SERVER;

// Stands in for the clock: the text 13:14:15 into a timestamp (kind 17) becomes 2011-12-13
// 13:14:15 on whatever day the test runs.
void fixedToday(int16_t* year, uint16_t* month, uint16_t* day) {
  *year = 2011;
  *month = 12;
  *day = 13;
}

class DateTimeTest : public ::testing::Test {
 protected:
  void SetUp() override { convSetTodayFunction(fixedToday); }
  // The function is set outside the fixture object, so without this reset the fixed date would
  // reach later tests.
  void TearDown() override { convSetTodayFunction(nullptr); }
};

struct Result {
  // Neither 0 for success nor 1 for failure, so a result that was never filled in matches no case.
  int rc = -1;
  std::string states;
  std::string value;
  uint32_t length = 0;
};

struct Options {
  int mode = CONV_MODE_COLUMN;
  uint32_t flags = kColumn3;
  // Highest second accepted. With 59 the text 23:59:60 is refused; with 61 it passes, while
  // 23:59:62 still fails.
  uint16_t maxSecond = 59;
  // While this is 0, a year such as -0044 in a text source is refused with 22018.
  int negativeYears = 0;
  // Fraction digits in a text target. Negative values drop whole fields: -2 shows the seconds as
  // 00, -4 the minutes as well.
  int32_t scale = 0;
  uint32_t size = 64;  // character targets, in characters
  uint32_t codePage = kUtf8;
};

Result run(int sourceKind, uint32_t sourceCodePage, const void* source, uint32_t sourceLength, int targetKind,
           const Options& o) {
  hxtest::StateCapture capture;
  unsigned char target[256];
  // A non-zero fill keeps bytes that the conversion never wrote from passing as zero fields.
  std::memset(target, 0xEE, sizeof target);
  Result r;
  // Options.size counts characters while the call takes bytes: 64 becomes 128 for UTF-16. The
  // product must stay within the 256 bytes of target, so a UTF-16 case can ask for at most 128
  // characters.
  const uint32_t unit = o.codePage == kUtf16Le ? 2 : 1;
  r.rc = convertDateTime(sourceKind, sourceCodePage, source, sourceLength, targetKind, o.codePage, target, &r.length,
                         o.size * unit, o.scale, o.mode, o.maxSecond, o.negativeYears, o.flags);
  r.states = convtest::statesOf(capture);
  if (r.rc == 0) {
    // The reported length can exceed what was stored: a 23-character timestamp cut without a state
    // to 21 reports 23. Taking the smaller of length and capacity keeps decode within the space
    // the call was given.
    r.value = targetKind == 1 ? decode(target, r.length < o.size * unit ? r.length : o.size * unit, o.codePage)
                              : show(targetKind, target);
  }
  return r;
}

Result text(const std::string& t, int targetKind, const Options& o = Options(), uint32_t codePage = kUtf8) {
  auto bytes = encode(t, codePage);
  // An empty text gives an empty vector, whose data() may be null. Reserving a byte provides a
  // real pointer while the length stays 0, so the empty-text case tests the length and not a null
  // source.
  bytes.reserve(1);
  return run(1, codePage, bytes.data(), static_cast<uint32_t>(bytes.size()), targetKind, o);
}

template <typename T>
Result value(int sourceKind, const T& v, int targetKind, const Options& o = Options()) {
  // Just the bytes of v are passed on, so T must have the layout that sourceKind stands for. That
  // is why callers write int32_t{3661} for kind 7 and a double for kind 14. The code page is 0
  // because the source is not text.
  return run(sourceKind, 0, &v, sizeof v, targetKind, o);
}

Options with(int mode, uint32_t flags) {
  Options o;
  o.mode = mode;
  o.flags = flags;
  return o;
}

struct TextCase {
  const char* text;
  int kind;
  Options options;
  int rc;
  const char* states;
  // Compared when rc is 0; failing rows leave it empty.
  const char* value;
};

TEST_F(DateTimeTest, TextIntoDatesAndTimes) {
  Options leap;
  leap.maxSecond = 61;
  // Expected values for these rows read -44-03-15 and not -0044-03-15, because show() prints the
  // year of a date struct without padding.
  Options negative;
  negative.negativeYears = 1;
  const Options column2 = with(CONV_MODE_COLUMN, kColumn2);
  const Options param3 = with(CONV_MODE_PARAMETER, kParam3);
  const Options param2 = with(CONV_MODE_PARAMETER, kParam2);
  // Losing non-zero digits is judged by mode and version. A tenth fraction digit of 1 gives 01S07
  // for an ODBC 3 column, no state for an ODBC 2 column, failure with 22008 for an ODBC 3
  // parameter and 01S07 for an ODBC 2 parameter. Dropped zeros cost nothing: 13:14:15.0 goes into
  // a time (kind 16) even as an ODBC 3 parameter. Kind 25 keeps nine fraction digits and drops
  // further ones without a state. Text that is no valid date or time gives 22018, or 22008 for an
  // ODBC 2 column.
  const TextCase cases[] = {
      {"2001-02-03", 17, {}, 0, "", "2001-02-03 00:00:00.000000000"},
      {"  2001-02-03\t", 17, {}, 0, "", "2001-02-03 00:00:00.000000000"},
      {"2001-02-03 04:05", 17, {}, 0, "", "2001-02-03 04:05:00.000000000"},
      {"2001-02-03 04", 17, {}, 0, "", "2001-02-03 04:00:00.000000000"},
      {"2001-02-03 04:05:06", 17, {}, 0, "", "2001-02-03 04:05:06.000000000"},
      {"2001-02-03 04:05:06.5", 17, {}, 0, "", "2001-02-03 04:05:06.500000000"},
      {"2001-02-03 04:05:06.123456789", 17, {}, 0, "", "2001-02-03 04:05:06.123456789"},
      {"2001-02-03 04:05:06.1234567891", 17, {}, 0, "01S07", "2001-02-03 04:05:06.123456789"},
      {"2001-02-03 04:05:06.1234567891", 17, column2, 0, "", "2001-02-03 04:05:06.123456789"},
      {"2001-02-03 04:05:06.1234567891", 17, param3, 1, "22008", ""},
      {"2001-02-03 04:05:06.1234567891", 17, param2, 0, "01S07", "2001-02-03 04:05:06.123456789"},
      {"2001-02-03 04:05:06.12x", 17, {}, 1, "22018", ""},
      {"2001-02-29", 17, {}, 1, "22018", ""},
      {"2001-02-29", 15, column2, 1, "22008", ""},
      {"2000-02-29", 15, {}, 0, "", "2000-02-29"},
      {"1900-02-29", 15, {}, 1, "22018", ""},
      {"2001-04-31", 15, {}, 1, "22018", ""},
      {"2001-13-01", 15, {}, 1, "22018", ""},
      {"0000-01-01", 15, {}, 1, "22018", ""},
      {"20a1-02-03", 15, {}, 1, "22018", ""},
      {"20a1-02-03", 15, column2, 1, "22008", ""},
      {"2001-0x-03", 17, {}, 1, "22018", ""},
      {"2001-02-03 04:0x:06", 17, {}, 1, "22018", ""},
      {"13:14:15", 17, {}, 0, "", "2011-12-13 13:14:15.000000000"},
      {"13:14:15.5", 17, {}, 0, "", "2011-12-13 13:14:15.500000000"},
      {"25:00:00", 17, {}, 1, "22018", ""},
      {"25:00:00", 17, column2, 1, "22008", ""},
      {"12:60:00", 16, {}, 1, "22018", ""},
      {"23:59:60", 16, {}, 1, "22018", ""},
      {"23:59:60", 16, leap, 0, "", "23:59:60"},
      {"23:59:62", 16, leap, 1, "22018", ""},
      {"13:14:15", 16, {}, 0, "", "13:14:15"},
      {"13:14:15.5", 16, {}, 0, "01S07", "13:14:15"},
      {"13:14:15.5", 16, param3, 1, "22008", ""},
      {"13:14:15.0", 16, param3, 0, "", "13:14:15"},
      {"13:14:15.0000000001", 16, {}, 0, "01S07", "13:14:15"},
      {"13:14:15.0000000001", 25, {}, 0, "", "13:14:15.000000000"},
      {"13:14:15.x", 16, {}, 1, "22018", ""},
      {"2001-02-03 04:05:06", 16, {}, 0, "", "04:05:06"},
      {"2001-02-03 04:05:06.7", 16, {}, 0, "01S07", "04:05:06"},
      {"2001-02-03", 16, {}, 1, "22018", ""},
      {"hello", 16, column2, 1, "22008", ""},
      {"2001-02-03 04:05:06", 15, {}, 0, "01S07", "2001-02-03"},
      {"2001-02-03 04:05:06", 15, param3, 1, "22008", ""},
      {"2001-02-03 04:05:06", 15, param2, 0, "01S07", "2001-02-03"},
      {"2001-02-03 00:00:00", 15, param3, 0, "", "2001-02-03"},
      {"13:14:15.123456789123", 25, {}, 0, "", "13:14:15.123456789"},
      {"2001-02-03 04:05:06.25", 25, {}, 0, "", "04:05:06.250000000"},
      {"13:14:15.x", 25, {}, 1, "22018", ""},
      {"-0044-03-15", 15, negative, 0, "", "-44-03-15"},
      {"-0044-03-15 01:02:03", 17, negative, 0, "", "-44-03-15 01:02:03.000000000"},
      {"-0044-03-15", 15, {}, 1, "22018", ""},
      {"", 15, {}, 1, "22018", ""},
      {"2001-02-0", 15, {}, 1, "22018", ""},
  };
  for (const auto& c : cases) {
    // The row holds one expectation for both encodings, since the encoding of the source must not
    // change the outcome.
    for (uint32_t codePage : {kUtf8, kUtf16Le}) {
      SCOPED_TRACE(std::string("'") + c.text + "' into kind " + std::to_string(c.kind) +
                   (codePage == kUtf16Le ? " (UTF-16)" : ""));
      Result r = text(c.text, c.kind, c.options, codePage);
      EXPECT_EQ(r.rc, c.rc);
      EXPECT_EQ(r.states, c.states);
      if (c.rc == 0) {
        EXPECT_EQ(r.value, c.value);
      }
    }
  }
}

TEST_F(DateTimeTest, OverlongTextIsNoDateEvenWhenItsStartIsOne) {
  // Wide text is never cut to a scratch size and then read as if it ended there.
  std::string t = "2001-02-03 04:05:06.123456789" + std::string(40, '0') + "xyz";
  EXPECT_EQ(text(t, 17, {}, kUtf16Le).states, "22018");
  EXPECT_EQ(text(t, 17, {}, kUtf8).states, "22018");
  // A non-ASCII unit is no digit.
  const char16_t wide[] = {u'2', u'0', u'0', 0x0661, u'-', u'0', u'2', u'-', u'0', u'3'};
  Options o;
  // The source length is in bytes: ten units make 20.
  EXPECT_EQ(run(1, kUtf16Le, wide, sizeof wide, 15, o).states, "22018");
}

struct TextFormCase {
  const char* what;
  int kind;
  TIMESTAMP_STRUCT stamp;  // the source fields (date and time taken from it as the kind needs)
  int32_t scale;
  // In characters; run() doubles it for UTF-16, so a row fits or fails alike in both encodings.
  uint32_t size;
  int mode;
  uint32_t flags;
  int rc;
  const char* states;
  const char* text;
};

TEST_F(DateTimeTest, TextForms) {
  const TIMESTAMP_STRUCT s{2001, 2, 3, 4, 5, 6, 123456789};
  // Date and time up to the second need 19 characters, so size 18 fails: 22003 for a column or an
  // ODBC 2 parameter, 22001 for an ODBC 3 parameter. A fraction may be cut: at scale 3 the text
  // has 23 characters, and size 21 leaves ".1" with 01S07 for a column, fails for a parameter and
  // posts nothing in the no-truncation mode. Digits beyond the scale are cut and not rounded, as
  // .123456789 at scale 4 gives .1234. A scale above 9 acts as 9, and negative scales report 01S07
  // when a dropped field was not zero.
  const TextFormCase cases[] = {
      {"timestamp scale 3", 17, s, 3, 64, CONV_MODE_COLUMN, kColumn3, 0, "", "2001-02-03 04:05:06.123"},
      {"timestamp scale 0", 17, s, 0, 64, CONV_MODE_COLUMN, kColumn3, 0, "", "2001-02-03 04:05:06"},
      {"timestamp scale 9", 17, s, 9, 64, CONV_MODE_COLUMN, kColumn3, 0, "", "2001-02-03 04:05:06.123456789"},
      {"timestamp scale clamped", 17, s, 12, 64, CONV_MODE_COLUMN, kColumn3, 0, "", "2001-02-03 04:05:06.123456789"},
      {"timestamp size 18", 17, s, 0, 18, CONV_MODE_COLUMN, kColumn3, 1, "22003", ""},
      {"timestamp size 18 param", 17, s, 0, 18, CONV_MODE_PARAMETER, kParam3, 1, "22001", ""},
      {"timestamp size 18 odbc2 param", 17, s, 0, 18, CONV_MODE_PARAMETER, kParam2, 1, "22003", ""},
      {"timestamp cut fraction", 17, s, 3, 21, CONV_MODE_COLUMN, kColumn3, 0, "01S07", "2001-02-03 04:05:06.1"},
      {"timestamp cut param", 17, s, 3, 21, CONV_MODE_PARAMETER, kParam3, 1, "22001", ""},
      {"timestamp cut plain", 17, s, 3, 21, CONV_MODE_NO_TRUNCATION, kColumn3, 0, "", "2001-02-03 04:05:06.1"},
      {"minutes with a second", 17, s, -2, 64, CONV_MODE_COLUMN, kColumn3, 0, "01S07", "2001-02-03 04:05:00"},
      {"minutes param", 17, s, -2, 64, CONV_MODE_PARAMETER, kParam3, 1, "22001", ""},
      {"minutes exact", 17, {2001, 2, 3, 4, 5, 0, 0}, -2, 64, CONV_MODE_COLUMN, kColumn3, 0, "", "2001-02-03 04:05:00"},
      {"hours with a minute", 17, {2001, 2, 3, 4, 5, 0, 0}, -4, 64, CONV_MODE_COLUMN, kColumn3, 0, "01S07",
       "2001-02-03 04:00:00"},
      {"hours with a second", 17, {2001, 2, 3, 4, 0, 6, 0}, -4, 64, CONV_MODE_COLUMN, kColumn3, 0, "01S07",
       "2001-02-03 04:00:00"},
      {"hours exact", 17, {2001, 2, 3, 4, 0, 0, 0}, -4, 64, CONV_MODE_COLUMN, kColumn3, 0, "", "2001-02-03 04:00:00"},
      {"year 10000", 17, {10000, 1, 2, 3, 4, 5, 0}, 0, 64, CONV_MODE_COLUMN, kColumn3, 0, "", "10000-01-02 03:04:05"},
      {"negative year", 17, {-44, 3, 15, 0, 0, 0, 0}, 0, 64, CONV_MODE_COLUMN, kColumn3, 0, "", "-0044-03-15 00:00:00"},
      {"date", 15, s, 0, 64, CONV_MODE_COLUMN, kColumn3, 0, "", "2001-02-03"},
      {"date size 10", 15, s, 0, 10, CONV_MODE_COLUMN, kColumn3, 0, "", "2001-02-03"},
      {"date size 9", 15, s, 0, 9, CONV_MODE_COLUMN, kColumn3, 1, "22003", ""},
      {"negative date", 15, {-44, 3, 15, 0, 0, 0, 0}, 0, 64, CONV_MODE_COLUMN, kColumn3, 0, "", "-0044-03-15"},
      {"time", 16, s, 0, 64, CONV_MODE_COLUMN, kColumn3, 0, "", "04:05:06"},
      {"time size 7", 16, s, 0, 7, CONV_MODE_PARAMETER, kParam3, 1, "22001", ""},
      {"time with fraction", 25, s, 4, 64, CONV_MODE_COLUMN, kColumn3, 0, "", "04:05:06.1234"},
  };
  for (const auto& c : cases) {
    for (uint32_t codePage : {kUtf8, kUtf16Le}) {
      SCOPED_TRACE(std::string(c.what) + (codePage == kUtf16Le ? " (UTF-16)" : ""));
      Options o = with(c.mode, c.flags);
      o.scale = c.scale;
      o.size = c.size;
      o.codePage = codePage;
      Result r;
      // The kind decides which struct is built from the stamp, because convertDateTime reads the
      // source bytes by kind alone. A new kind needs its own branch; otherwise it would be handed
      // a timestamp.
      if (c.kind == 15) {
        r = value(15, DATE_STRUCT{c.stamp.year, c.stamp.month, c.stamp.day}, 1, o);
      } else if (c.kind == 16) {
        r = value(16, TIME_STRUCT{c.stamp.hour, c.stamp.minute, c.stamp.second}, 1, o);
      } else if (c.kind == 25) {
        r = value(25, TimeWithFraction{c.stamp.hour, c.stamp.minute, c.stamp.second, c.stamp.fraction}, 1, o);
      } else {
        r = value(17, c.stamp, 1, o);
      }
      EXPECT_EQ(r.rc, c.rc);
      EXPECT_EQ(r.states, c.states);
      if (c.rc == 0) {
        EXPECT_EQ(r.value, c.text);
        const uint32_t unit = codePage == kUtf16Le ? 2 : 1;
        // A column cut reports the 21 characters stored, while the no-truncation mode reports the
        // 23 that the whole text needs. The constant fits the one row with that mode; another such
        // row with a different full length would need its own value.
        const uint32_t full = c.mode == CONV_MODE_NO_TRUNCATION ? 23 : static_cast<uint32_t>(std::strlen(c.text));
        EXPECT_EQ(r.length, full * unit);
      }
    }
  }
}

TEST_F(DateTimeTest, AmongTheDateAndTimeKinds) {
  // A fraction of 7 billionths is enough to count as lost when the target has no fraction.
  const TIMESTAMP_STRUCT s{2001, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(value(17, s, 16).states, "01S07");
  EXPECT_EQ(value(17, s, 16).value, "04:05:06");
  EXPECT_EQ(value(17, s, 16, with(CONV_MODE_PARAMETER, kParam3)).states, "22008");
  EXPECT_EQ(value(17, s, 25).value, "04:05:06.000000007");
  EXPECT_EQ(value(17, s, 15).value, "2001-02-03");
  EXPECT_EQ(value(17, s, 15).states, "01S07");
  // With a midnight time nothing is lost, so the same pair of kinds posts no state.
  EXPECT_EQ(value(17, TIMESTAMP_STRUCT{2001, 2, 3, 0, 0, 0, 0}, 15).states, "");
  EXPECT_EQ(value(17, s, 17).value, "2001-02-03 04:05:06.000000007");
  EXPECT_EQ(value(15, DATE_STRUCT{2001, 2, 3}, 17).value, "2001-02-03 00:00:00.000000000");
  // A bare time takes its date from fixedToday.
  EXPECT_EQ(value(16, TIME_STRUCT{4, 5, 6}, 17).value, "2011-12-13 04:05:06.000000000");
  EXPECT_EQ(value(25, TimeWithFraction{4, 5, 6, 9}, 17).value, "2011-12-13 04:05:06.000000009");
  EXPECT_EQ(value(16, TIME_STRUCT{4, 5, 6}, 25).value, "04:05:06.000000000");
  EXPECT_EQ(value(25, TimeWithFraction{4, 5, 6, 9}, 16).states, "01S07");
  Result r = value(15, DATE_STRUCT{2001, 2, 3}, 15);
  EXPECT_EQ(r.value, "2001-02-03");
  // For these kinds the length is the size of the target struct in bytes: three 16-bit fields make
  // 6, and a timestamp has six of them plus a 32-bit fraction, 16 in all.
  EXPECT_EQ(r.length, 6u);
  EXPECT_EQ(value(17, s, 17).length, 16u);
  EXPECT_EQ(value(17, s, 25).length, 12u);
}

TEST_F(DateTimeTest, NumbersPassOnThroughDayNumbers) {
  // 2451545 is the Julian day number of 2000-01-01. Days are counted from midnight here, so the
  // half day two lines below means noon.
  EXPECT_EQ(value(7, int32_t{2451545}, 15).value, "2000-01-01");
  EXPECT_EQ(value(15, DATE_STRUCT{2000, 1, 1}, 7).value, "2451545");
  EXPECT_EQ(value(14, 2451545.5, 17).value, "2000-01-01 12:00:00.000000000");
  // For a time the number counts seconds of the day: 3661 is 3600 + 60 + 1. The last valid value
  // is 86399, so 86400 is out of range.
  EXPECT_EQ(value(7, int32_t{3661}, 16).value, "01:01:01");
  EXPECT_EQ(value(7, int32_t{86400}, 16).states, "22003");
  // Text into a number is the value engine's, also when called here.
  EXPECT_EQ(text("12", 7).value, "12");
}

// ---- intervals ----

SQL_INTERVAL_STRUCT dayTime(SQLINTERVAL code, SQLUINTEGER day, SQLUINTEGER hour, SQLUINTEGER minute,
                            SQLUINTEGER second, SQLUINTEGER fraction, SQLSMALLINT sign = 0) {
  SQL_INTERVAL_STRUCT v;
  std::memset(&v, 0, sizeof v);
  v.interval_type = code;
  v.interval_sign = sign;
  // Values go in as given, without carrying: a case may pass 1500 minutes or 75 seconds and leave
  // the carrying to the conversion.
  v.intval.day_second = {day, hour, minute, second, fraction};
  return v;
}

SQL_INTERVAL_STRUCT yearMonth(SQLINTERVAL code, SQLUINTEGER year, SQLUINTEGER month) {
  SQL_INTERVAL_STRUCT v;
  // intval is a union and year_month fills just part of it, so clearing the whole struct leaves no
  // undefined bytes behind. It also sets the sign to 0, which means positive.
  std::memset(&v, 0, sizeof v);
  v.interval_type = code;
  v.intval.year_month = {year, month};
  return v;
}

std::string fields(const SQL_INTERVAL_STRUCT& v) {
  char buffer[128];
  // The interval code decides which union member is valid. The text starts with that code, then
  // the sign: "11 -0 76:5:0.0" is code 11, negative, 0 days, 76 hours and 5 minutes. The fraction
  // is unpadded billionths, so ".5" means 5 billionths and not a half.
  if (v.interval_type == SQL_IS_YEAR || v.interval_type == SQL_IS_MONTH || v.interval_type == SQL_IS_YEAR_TO_MONTH) {
    std::snprintf(buffer, sizeof buffer, "%d %s%u-%u", static_cast<int>(v.interval_type), v.interval_sign ? "-" : "",
                  v.intval.year_month.year, v.intval.year_month.month);
  } else {
    const auto& d = v.intval.day_second;
    std::snprintf(buffer, sizeof buffer, "%d %s%u %u:%u:%u.%u", static_cast<int>(v.interval_type),
                  v.interval_sign ? "-" : "", d.day, d.hour, d.minute, d.second, d.fraction);
  }
  return buffer;
}

TEST(ConvertInterval, BetweenCodesOfOneClass) {
  // Values are carried through a total. 3 days 4:05:06 is 3 * 24 + 4 = 76 hours and 5 minutes, or
  // 259200 + 14400 + 300 + 6 = 273906 seconds. 1500 minutes and 75 seconds are 90075 seconds,
  // which is 1 day 1:01:15. 4294967295 months divide by 12 into 357913941 years and 3 months.
  struct Case {
    const char* what;
    SQL_INTERVAL_STRUCT from;
    int toCode;
    int rc;
    // 01S07 marks non-zero lower fields that the target code cannot hold. 22015 marks a leading
    // field above 32 bits: 50000 days are 4320000000 seconds, over the limit of 4294967295. The
    // limit applies to the resulting field and not to the total, so 4294967295:59:59 survives as
    // hour to second. Codes of different classes fail without a state.
    const char* states;
    const char* value;
  } cases[] = {
      {"day to second as hour to minute", dayTime(SQL_IS_DAY_TO_SECOND, 3, 4, 5, 6, 250000000, 1), SQL_IS_HOUR_TO_MINUTE,
       0, "01S07", "11 -0 76:5:0.0"},
      {"day to second as second", dayTime(SQL_IS_DAY_TO_SECOND, 3, 4, 5, 6, 250000000), SQL_IS_SECOND, 0, "",
       "6 0 0:0:273906.250000000"},
      {"minute to second as day to second", dayTime(SQL_IS_MINUTE_TO_SECOND, 0, 0, 1500, 75, 5), SQL_IS_DAY_TO_SECOND,
       0, "", "10 1 1:1:15.5"},
      {"hour as day to minute", dayTime(SQL_IS_HOUR, 0, 49, 0, 0, 0), SQL_IS_DAY_TO_MINUTE, 0, "", "9 2 1:0:0.0"},
      {"second with fraction as minute", dayTime(SQL_IS_SECOND, 0, 0, 0, 120, 1), SQL_IS_MINUTE, 0, "01S07",
       "5 0 0:2:0.0"},
      {"fields outside the code are not read", dayTime(SQL_IS_DAY, 2, 99, 99, 99, 99), SQL_IS_HOUR, 0, "",
       "4 0 48:0:0.0"},
      {"day too large for hours", dayTime(SQL_IS_DAY, 4294967295u, 0, 0, 0, 0), SQL_IS_HOUR, 1, "22015", ""},
      {"day still fits as day to hour", dayTime(SQL_IS_DAY, 4294967295u, 0, 0, 0, 0), SQL_IS_DAY_TO_HOUR, 0, "",
       "8 4294967295 0:0:0.0"},
      {"seconds total above 32 bits", dayTime(SQL_IS_DAY_TO_SECOND, 50000, 0, 0, 0, 0), SQL_IS_SECOND, 1, "22015", ""},
      {"second field of a large total", dayTime(SQL_IS_HOUR_TO_SECOND, 0, 4294967295u, 59, 59, 0), SQL_IS_HOUR_TO_SECOND,
       0, "", "12 0 4294967295:59:59.0"},
      {"year as month", yearMonth(SQL_IS_YEAR, 5, 0), SQL_IS_MONTH, 0, "", "2 0-60"},
      {"year to month as year", yearMonth(SQL_IS_YEAR_TO_MONTH, 5, 3), SQL_IS_YEAR, 0, "01S07", "1 5-0"},
      {"months as year to month", yearMonth(SQL_IS_MONTH, 0, 4294967295u), SQL_IS_YEAR_TO_MONTH, 0, "",
       "7 357913941-3"},
      {"year too large for months", yearMonth(SQL_IS_YEAR, 4294967295u, 0), SQL_IS_MONTH, 1, "22015", ""},
      {"classes differ", yearMonth(SQL_IS_YEAR, 1, 0), SQL_IS_DAY, 1, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hxtest::StateCapture capture;
    SQL_INTERVAL_STRUCT out;
    // fields() prints the day and time members even when they lie outside the target code, so the
    // conversion has to write zeros there; leftovers of this fill would show up as large numbers.
    std::memset(&out, 0xEE, sizeof out);
    int rc = convertInterval(c.from.interval_type, &c.from, c.toCode, &out);
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(convtest::statesOf(capture), c.states);
    if (c.rc == 0) {
      EXPECT_EQ(fields(out), c.value);
    }
  }
}

TEST(ConvertInterval, TargetMayBeTheSourceAndCodesOutsideTheTableFail) {
  hxtest::StateCapture capture;
  SQL_INTERVAL_STRUCT v = dayTime(SQL_IS_DAY_TO_HOUR, 1, 2, 0, 0, 0, 1);
  // With one struct as source and target, the source fields must be read before anything is
  // written: 1 day and 2 hours become 26 hours, and the sign survives.
  ASSERT_EQ(convertInterval(SQL_IS_DAY_TO_HOUR, &v, SQL_IS_HOUR, &v), 0);
  EXPECT_EQ(fields(v), "4 -0 26:0:0.0");
  // ODBC interval codes run from 1 to 13, so 0 and 14 try both ends, once as source and once as
  // target.
  EXPECT_EQ(convertInterval(0, &v, SQL_IS_HOUR, &v), 1);
  EXPECT_EQ(convertInterval(SQL_IS_HOUR, &v, 14, &v), 1);
  EXPECT_EQ(convtest::statesOf(capture), "");  // as for codes of two classes: nothing posted
}

}  // namespace
