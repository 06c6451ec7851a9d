// The formatter's own rules (escapes, octal, wide text, refusals, bounded output), trims and
// the time text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "vobb/glib.h"

namespace {

struct Formatted {
  int result;
  std::string text;
};

template <typename... Args>
Formatted format(size_t size, const char* fmt, Args... args) {
  char buffer[1024];
  memset(buffer, 'Z', sizeof buffer);
  int result = GLIB_SNPrintf(buffer, size, fmt, args...);
  if (size == 0) return {result, std::string(buffer, 1)};
  // The buffer must be terminated within size bytes whatever happened.
  const void* nul = memchr(buffer, '\0', size);
  EXPECT_NE(nullptr, nul) << fmt;
  if (nul == nullptr) return {result, "<unterminated>"};
  EXPECT_EQ('Z', buffer[size]) << "wrote past size for " << fmt;
  return {result, std::string(buffer)};
}

template <typename... Args>
void expectFormat(const char* expected, const char* fmt, Args... args) {
  Formatted f = format(sizeof(char[1000]), fmt, args...);
  EXPECT_EQ(expected, f.text) << fmt;
  EXPECT_EQ(static_cast<int>(strlen(expected)), f.result) << fmt;
}

}  // namespace

TEST(GlibPrintf, MixedConversionsPadAndPrefix) {
  expectFormat("   ab|7   |0xff", "%5.2s|%-4d|%#x", "abc", 7, 255);
}

TEST(GlibPrintf, BackslashEscapesInTheFormatItself) {
  expectFormat("a\tb", "a\\tb");
  expectFormat("\\\a\b\f\n\r\v", "\\\\\\a\\b\\f\\n\\r\\v");
  Formatted bad = format(100, "ab\\qcd");
  EXPECT_EQ(-1, bad.result);
  EXPECT_EQ("ab", bad.text);
  EXPECT_EQ(-1, format(100, "ab\\").result);
}

TEST(GlibPrintf, IntegerRules) {
  expectFormat("42|-42|+42| 42|00042|-0042|  -42", "%d|%i|%+d|% d|%05d|%05d|%5d", 42, -42, 42, 42, 42, -42, -42);
  expectFormat("  007|007  |", "%5.3d|%-5.3d|", 7, 7);
  expectFormat("   07", "%05.2d", 7);  // "0" is ignored once a precision is given
  expectFormat("||0", "%.0d|%.0x|%.0o", 0, 0, 0);
  expectFormat("010|0|017|0777", "%o|%o|%#o|%.4o", 8, 0, 15, 511);
  expectFormat("ff|FF|0XFF|0|0x00ff", "%x|%X|%#X|%#x|%#06x", 255, 255, 255, 0, 255);
  expectFormat("4294967295|-2147483648", "%u|%d", 0xFFFFFFFFu, INT32_MIN);
  expectFormat("-1|65535|1234", "%hd|%hu|%hd", 0xFFFF, -1, 0x104D2);
  expectFormat("-9223372036854775808|18446744073709551615", "%ld|%lu", INT64_MIN, UINT64_MAX);
  expectFormat("[  12][12  ][12]", "[%*d][%*d][%.*d]", 4, 12, -4, 12, -3, 12);
  expectFormat("%|%", "%%|%-%");
}

TEST(GlibPrintf, TextAndCharacters) {
  expectFormat("(null)|   (nu", "%s|%6.3s", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
  expectFormat("x|x|ab   |", "%c|%5.2c|%-5s|", 'x', 'x', "ab");
  static const uint16_t eAcute[] = {0x00E9, 0};
  Formatted f = format(100, "%ls", eAcute);
  EXPECT_EQ("\xC3\xA9", f.text);
  EXPECT_EQ(2, f.result);
  static const uint16_t euroA[] = {0x20AC, 'a', 'b', 0};
  // Width counts UTF-8 bytes; a precision takes units until it is reached or passed.
  expectFormat("  \xE2\x82\xAC" "ab|\xE2\x82\xAC|\xE2\x82\xAC" "a|", "%7ls|%.1ls|%.4ls|%.0ls", euroA, euroA, euroA, euroA);
  expectFormat("(null)", "%ls", static_cast<const uint16_t*>(nullptr));
  expectFormat("\xE2\x82\xAC|A", "%lc|%lc", 0x20AC, 'A');
}

// A precision bounds what is read as well as what is written: the text need not be terminated
// within it.  Each array below is exactly as long as the units it holds, on the heap, so a read
// of one unit too many is caught by the address sanitizer.
TEST(GlibPrintf, WideTextPrecisionStopsReadingAtThePrecision) {
  struct Case {
    std::vector<uint16_t> units;
    const char* format;
    const char* expected;
  } cases[] = {
      {{'a', 'b', 'c'}, "%.3ls", "abc"},
      {{'a', 'b'}, "%.2ls|", "ab|"},
      {{0x20AC}, "%.3ls", "\xE2\x82\xAC"},
      {{0x20AC}, "%.1ls", "\xE2\x82\xAC"},  // one unit passes the precision and is the last one read
      {{0x00E9, 'x'}, "%.3ls", "\xC3\xA9x"},
      {{'a'}, "%5.1ls", "    a"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<uint16_t[]> exact(new uint16_t[c.units.size()]);
    std::copy(c.units.begin(), c.units.end(), exact.get());
    Formatted f = format(100, c.format, static_cast<const uint16_t*>(exact.get()));
    EXPECT_EQ(c.expected, f.text) << c.format;
    EXPECT_EQ(static_cast<int>(strlen(c.expected)), f.result) << c.format;
  }
}

TEST(GlibPrintf, Doubles) {
  expectFormat("3.141593|3.14|  3.1|3.1  |+1.500000e+00|1E+10|0.5", "%f|%.2f|%5.1f|%-5.1f|%+e|%G|%g", 3.1415926,
               3.14159, 3.14159, 3.14159, 1.5, 1e10, 0.5);
  // The largest width and precision still fit, whatever the value.
  Formatted big = format(1000, "%128.128f", -1.7976931348623157e308);
  EXPECT_EQ(static_cast<int>(big.text.size()), big.result);
  EXPECT_EQ(1 + 309 + 1 + 128, big.result);
  EXPECT_EQ(-1, format(1000, "%129f", 1.0).result);
  EXPECT_EQ(-1, format(1000, "%.129e", 1.0).result);
  EXPECT_EQ(-1, format(1000, "%*f", -129, 1.0).result);
}

TEST(GlibPrintf, RefusedConversionsEndWithMinusOne) {
  int dummy = 0;
  for (const char* fmt : {"x%p", "x%n", "x%Lf", "x%q", "x%", "x%5", "x%-"}) {
    Formatted f = format(100, fmt, &dummy);
    EXPECT_EQ(-1, f.result) << fmt;
    EXPECT_EQ("x", f.text) << fmt;
  }
}

TEST(GlibPrintf, OutputIsBoundedAndTerminated) {
  Formatted cut = format(4, "abcdef");
  EXPECT_EQ(-1, cut.result);
  EXPECT_EQ("abc", cut.text);
  Formatted exact = format(4, "abc");
  EXPECT_EQ(3, exact.result);
  EXPECT_EQ("abc", exact.text);
  // Each kind of piece copies what fits, then stops.
  EXPECT_EQ("12", format(3, "%d", 12345).text);
  EXPECT_EQ("    ", format(5, "%10d", 1).text);
  EXPECT_EQ("hel", format(4, "%s", "hello").text);
  EXPECT_EQ("3.2", format(4, "%f", 3.25).text);
  EXPECT_EQ(-1, format(4, "%f", 3.25).result);
  // A UTF-8 sequence is never cut.
  static const uint16_t euro[] = {'a', 0x20AC, 0};
  Formatted wide = format(4, "%ls", euro);
  EXPECT_EQ(-1, wide.result);
  EXPECT_EQ("a", wide.text);
  EXPECT_EQ(0, format(0, "abc").result);
  EXPECT_EQ("Z", format(0, "abc").text);
  EXPECT_EQ(0, format(1, "").result);
  EXPECT_EQ(-1, format(1, "a").result);
  // An enormous width is refused by the room, never by running away.
  EXPECT_EQ(-1, format(50, "%99999999999d", 1).result);
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(-1, GLIB_SNPrintf(buffer, sizeof buffer, nullptr));
  EXPECT_STREQ("", buffer);
  EXPECT_EQ(-1, GLIB_SNPrintf(nullptr, 5, "a"));
}

TEST(GlibTrim, FlagsChooseSidesAndCharacters) {
  struct Case {
    const char* input;
    int flags;
    const char* expected;
  } cases[] = {
      {"\t x \r\n", 1 | 2 | 4 | 8, "x"},
      {"\t x \r\n", 1 | 2, "\t x \r\n"},
      {"  x  ", 1, "x  "},
      {"  x  ", 2, "  x"},
      {" \tx\t ", 1 | 2, "\tx\t"},
      {" \tx\t ", 1 | 2 | 4, "x"},
      {"\n\rx", 1 | 8, "x"},
      {"   ", 1 | 2, ""},
      {"", 3, ""},
  };
  for (const Case& c : cases) {
    char text[32];
    strcpy(text, c.input);
    EXPECT_EQ(text, GLIB_Trim(text, c.flags));
    EXPECT_STREQ(c.expected, text) << c.flags;
  }
  EXPECT_EQ(nullptr, GLIB_Trim(nullptr, 3));
}

TEST(GlibTime, CtimeFormWithTwoDigitDayAndCuts) {
  // Pin the zone so the text is known; tzset reads TZ again.
  const char* old = getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  char buffer[64];
  EXPECT_EQ(buffer, GLIB_TimeToString(315626635, buffer, sizeof buffer));
  EXPECT_STREQ("Wed Jan 02 02:03:55 1980", buffer);
  EXPECT_STREQ("Thu Jan 01 00:00:00 1970", GLIB_TimeToString(0, buffer, sizeof buffer));
  EXPECT_STREQ("Wed Jan", GLIB_TimeToString(315626635, buffer, 8));
  EXPECT_STREQ("", GLIB_TimeToString(315626635, buffer, 1));
  // Years past 9999 make a longer text; it is cut at 29 characters.
  EXPECT_EQ(29u, strlen(GLIB_TimeToString(static_cast<time_t>(1) << 55, buffer, sizeof buffer)));
  EXPECT_EQ(nullptr, GLIB_TimeToString(0, nullptr, 10));
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
}
