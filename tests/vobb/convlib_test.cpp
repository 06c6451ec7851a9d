// UTF-16 units to UTF-8 byte by byte, room checks, and the ini reader's trim.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "vobb/convlib.h"

// The cases sit on both sides of each length limit: 0x7F takes one byte and 0x80 two, 0x7FF two
// and 0x800 three. A surrogate such as 0xD83D is encoded like any other unit.
// CONVLIB_Utf8CharLength must agree with the length written.
TEST(ConvlibUtf8, UnitsEncodeByValue) {
  struct Case {
    uint16_t unit;
    const char* bytes;
  } cases[] = {
      {0x41, "\x41"}, {0x7F, "\x7F"}, {0x80, "\xC2\x80"}, {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"}, {0x20AC, "\xE2\x82\xAC"}, {0xD83D, "\xED\xA0\xBD"}, {0xFFFF, "\xEF\xBF\xBF"},
  };
  for (const Case& c : cases) {
    char out[4] = {};
    size_t length = 0;
    EXPECT_EQ(0, CONVLIB_UcsCharToUtf8(c.unit, out, sizeof out, &length)) << c.unit;
    EXPECT_EQ(strlen(c.bytes), length);
    EXPECT_EQ(std::string(c.bytes), std::string(out, length));
    EXPECT_EQ(static_cast<int>(length), CONVLIB_Utf8CharLength(c.unit));
  }
}

TEST(ConvlibUtf8, NoRoomKeepsTheLengthAndWritesNothing) {
  char out[4] = "zzz";
  size_t length = 0;
  EXPECT_EQ(13, CONVLIB_UcsCharToUtf8(0x20AC, out, 2, &length));
  // The length reports the 3 bytes the unit needs, although only 2 were offered.
  EXPECT_EQ(3u, length);
  EXPECT_STREQ("zzz", out);
}

TEST(ConvlibUtf8, StringsStopAtZeroLimitOrRoom) {
  // The limit of 10 is larger than the array, so the zero unit is what ends the reading; z must
  // not appear.
  const uint16_t text[] = {'a', 0xE9, 0x20AC, 0, 'z'};
  char out[16];
  size_t written = 99;
  EXPECT_EQ(0, CONVLIB_UcsStringToUtf8(text, 10, out, sizeof out, &written));
  EXPECT_EQ(6u, written);
  EXPECT_EQ(std::string("a\xC3\xA9\xE2\x82\xAC"), std::string(out, written));
  // The limit counts units, not bytes: a and e-acute are two units but 1 + 2 = 3 bytes.
  EXPECT_EQ(0, CONVLIB_UcsStringToUtf8(text, 2, out, sizeof out, &written));
  EXPECT_EQ(3u, written);
  // The euro sign needs 3 bytes; 2 remain after a and e-acute in a room of 5.
  EXPECT_EQ(13, CONVLIB_UcsStringToUtf8(text, 10, out, 5, &written));
  EXPECT_EQ(3u, written);
  const uint16_t pair[] = {0xD83D, 0xDE00, 0};
  EXPECT_EQ(0, CONVLIB_UcsStringToUtf8(pair, 10, out, sizeof out, &written));
  EXPECT_EQ(6u, written);  // a surrogate pair is two 3-byte sequences
}

// In these cases flag 1 trims the front, 2 the end, 16 adds tabs and 32 adds line feeds to what is
// trimmed.
TEST(ConvlibTrim, TabsAndLineFeedsByFlagCarriageReturnsNever) {
  struct Case {
    const char* input;
    int flags;
    const char* expected;
  } cases[] = {
      {" \tkey\t ", 1 | 2 | 16, "key"},
      {" \tkey\t ", 1 | 2, "\tkey\t"},
      {"value\n", 2 | 32, "value"},
      {"value\r\n", 2 | 32, "value\r"},
      {"\r value", 1 | 16 | 32, "\r value"},
      {"  v  ", 2, "  v"},
      {"  ", 1, ""},
  };
  for (const Case& c : cases) {
    char text[32];
    // The trim edits in place and returns the same buffer, so it needs a writable copy.
    strcpy(text, c.input);
    EXPECT_EQ(text, CONVLIB_Trim(text, c.flags));
    EXPECT_STREQ(c.expected, text) << c.input;
  }
}
