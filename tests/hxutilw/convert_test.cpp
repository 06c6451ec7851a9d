// Number and hex text: grammar, range limits at their exact bounds, error ids and arguments.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "hxutilw/convert.h"
#include "hxutilw/diagcapture.h"
#include "hxutilw/hexify.h"

namespace {

// One input with its expected outcome; value counts only when error is 0.
struct Case16 {
  const char16_t* text;
  uint16_t error;  // 0: success
  uint32_t value;
};

TEST(NumberText, TextToU32W) {
  // The order of sign and blanks matters in this form: blanks may follow the sign, but a sign
  // after blanks is an invalid character.
  const Case16 cases[] = {
      {u"4294967295", 0, 4294967295u},
      {u"4294967296", RT_MSG_NUMBER_TOO_LARGE, 0},
      {u"4294967300", RT_MSG_NUMBER_TOO_LARGE, 0},
      {u"99999999999", RT_MSG_NUMBER_TOO_LARGE, 0},
      {u"+  12", 0, 12},
      {u"  +12", RT_MSG_NUMBER_INVALID_CHAR, 0},
      {u" 12 ", 0, 12},
      {u"1 2", RT_MSG_NUMBER_INVALID_CHAR, 0},
      {u"12x", RT_MSG_NUMBER_INVALID_CHAR, 0},
      {u"   ", RT_MSG_NUMBER_INVALID_CHAR, 0},
      {u"", RT_MSG_NUMBER_INVALID_CHAR, 0},
      {u"\u0661\u0662", RT_MSG_NUMBER_INVALID_CHAR, 0},  // digits of another script
      {u"0007", 0, 7},
  };
  for (const Case16& c : cases) {
    hxtest::DiagCapture diags;
    // A start value that no case produces, so a failed call that writes its output is noticed.
    uint32_t value = 77;
    int rc = textToU32W(c.text, &value);
    SCOPED_TRACE(std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text)));
    if (c.error == 0) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(value, c.value);
      EXPECT_EQ(diags.size(), 0u);
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_EQ(value, 77u);
      // Exactly one record per failure, and its text must quote the rejected input.
      ASSERT_EQ(diags.ids(), std::vector<uint16_t>{c.error});
      EXPECT_NE(diags.newestText().find(c.text), std::u16string::npos);
    }
  }
}

TEST(NumberText, SignedAndSixteenBitForms) {
  hxtest::DiagCapture diags;
  int32_t i = 0;
  EXPECT_EQ(textToI32W(u"-2147483648", &i), 0);
  EXPECT_EQ(i, INT32_MIN);
  // The signed form takes a blank before the sign and even a plus after the minus, where
  // textToU32W refuses "  +12".
  EXPECT_EQ(textToI32W(u" -+7", &i), 0);
  EXPECT_EQ(i, -7);
  EXPECT_EQ(textToI32W(u"2147483647", &i), 0);
  EXPECT_EQ(i, INT32_MAX);
  // One past each end: 2147483648 has a magnitude that is valid only with a minus, and 2147483649
  // is too large even then.
  EXPECT_EQ(textToI32W(u"2147483648", &i), 1);
  EXPECT_EQ(textToI32W(u"-2147483649", &i), 1);
  EXPECT_EQ(textToI32W(u"-", &i), 1);
  uint16_t u16 = 0;
  EXPECT_EQ(textToU16W(u"65535", &u16), 0);
  EXPECT_EQ(u16, 65535);
  EXPECT_EQ(textToU16W(u"65536", &u16), 1);
  EXPECT_EQ(textToU16NA("65536", 5, &u16), 1);
  // One record for each failing call, in call order; the successful calls in between post nothing.
  EXPECT_EQ(diags.ids(), (std::vector<uint16_t>{RT_MSG_NUMBER_TOO_LARGE, RT_MSG_NUMBER_TOO_LARGE,
                                                RT_MSG_NUMBER_INVALID_CHAR, RT_MSG_NUMBER_TOO_LARGE,
                                                RT_MSG_NUMBER_TOO_LARGE}));
}

TEST(NumberText, NarrowForms) {
  hxtest::DiagCapture diags;
  uint32_t v = 0;
  EXPECT_EQ(textToU32NA("   ", 3, &v), 0);  // a count of blanks only is 0
  EXPECT_EQ(v, 0u);
  // The terminated form rejects the same three blanks that the counted form reads as 0.
  EXPECT_EQ(textToU32A("   ", &v), 1);
  EXPECT_EQ(textToU32A(" 4294967295", &v), 0);
  EXPECT_EQ(v, 4294967295u);
  // The output pointer may be null: the text is still checked and the error still posted.
  EXPECT_EQ(textToU32A("4294967296", nullptr), 1);
  EXPECT_EQ(textToU32A("+ +12", nullptr), 0);
  EXPECT_EQ(textToU32NA("12345", 2, &v), 0);  // the count ends the text
  EXPECT_EQ(v, 12u);
  EXPECT_EQ(textToU32NA(" 12x", 4, &v), 1);
  uint64_t big = 0;
  EXPECT_EQ(textToU64A("18446744073709551615", &big), 0);
  EXPECT_EQ(big, UINT64_MAX);
  EXPECT_EQ(textToU64A("18446744073709551616", &big), 1);
  EXPECT_EQ(textToU64NA("18446744073709551616", 20, &big), 1);
  // With a count of 19 the final 6 is not read, and the remaining 1844674407370955161 fits into 64
  // bits.
  EXPECT_EQ(textToU64NA("18446744073709551616", 19, &big), 0);
  EXPECT_EQ(big, 1844674407370955161u);
  EXPECT_EQ(diags.ids(), (std::vector<uint16_t>{RT_MSG_NUMBER_INVALID_CHAR, RT_MSG_NUMBER_TOO_LARGE,
                                                RT_MSG_NUMBER_INVALID_CHAR, RT_MSG_NUMBER_TOO_LARGE,
                                                RT_MSG_NUMBER_TOO_LARGE}));
  // The narrow argument is the text after the leading blanks, cut to the count.
  {
    // The inner list becomes the current one for this block, so its record does not reach diags. A
    // count of 4 covers "  9x", and dropping the blanks leaves "9x".
    hxtest::DiagCapture one;
    EXPECT_EQ(textToU32NA("  9x  tail", 4, &v), 1);
    EXPECT_EQ(one.newestText().find(u"9x  tail"), std::u16string::npos);
    EXPECT_NE(one.newestText().find(u"9x"), std::u16string::npos);
  }
  {
    hxtest::DiagCapture one;
    // The unsigned form has no minus: it is an invalid character, not a range error.
    EXPECT_EQ(textToU32A("  -5", &v), 1);
    EXPECT_EQ(one.ids(), std::vector<uint16_t>{RT_MSG_NUMBER_INVALID_CHAR});
  }
}

// The forms with a size return 0 and write nothing when the text does not fit, and they add no
// terminator. The Z forms take no size, so the caller's buffer must hold the widest value and the
// terminator.
TEST(NumberText, Formatting) {
  char a[40];
  EXPECT_EQ(u32ToTextA(a, 4, 12345), 0u);
  a[0] = '#';
  EXPECT_EQ(u32ToTextA(a, 4, 12345), 0u);
  EXPECT_EQ(a[0], '#');  // nothing written
  a[5] = '#';
  // Five digits fit into a size of exactly 5, and the mark behind them must survive.
  EXPECT_EQ(u32ToTextA(a, 5, 12345), 5u);
  EXPECT_EQ(std::string(a, 6), "12345#");  // no terminator
  // The magnitude of INT64_MIN does not exist as a positive int64_t, so simply negating it would
  // overflow. The sign and 19 digits make 20.
  EXPECT_EQ(i64ToTextZA(a, INT64_MIN), 20u);
  EXPECT_STREQ(a, "-9223372036854775808");
  EXPECT_EQ(u64ToTextZA(a, UINT64_MAX), 20u);
  EXPECT_STREQ(a, "18446744073709551615");
  // The first value beyond 32 bits; cut to 32 bits it would print as 0.
  EXPECT_EQ(u64ToTextZA(a, 4294967296u), 10u);
  EXPECT_STREQ(a, "4294967296");
  // The sign counts towards the size, so -1 needs two characters.
  EXPECT_EQ(i32ToTextA(a, 1, -1), 0u);
  EXPECT_EQ(i32ToTextA(a, 2, -1), 2u);
  EXPECT_EQ(i32ToTextA(a, 11, INT32_MIN), 11u);
  EXPECT_EQ(std::string(a, 11), "-2147483648");
  EXPECT_EQ(u32ToTextZA(a, 0), 1u);
  EXPECT_STREQ(a, "0");
  char u16[6];  // the widest 16-bit value and its terminator fill it exactly
  EXPECT_EQ(u16ToTextZA(u16, 65535), 5u);
  EXPECT_STREQ(u16, "65535");
  EXPECT_EQ(u16ToTextZA(u16, 7), 1u);
  EXPECT_STREQ(u16, "7");
  char16_t w[32];
  EXPECT_EQ(i32ToTextZW(w, -42), 3u);
  EXPECT_EQ(std::u16string(w), u"-42");
  EXPECT_EQ(u32ToTextZW(w, 4294967295u), 10u);
  EXPECT_EQ(i64ToTextW(w, 32, -1234567890123), 14u);
  EXPECT_EQ(std::u16string(w, 14), u"-1234567890123");
  EXPECT_EQ(u64ToTextW(w, 5, 123456), 0u);
}

TEST(HexText, BothWays) {
  unsigned char buffer[4] = {0x0F, 0xA0, 0, 0};
  // Two bytes become four characters over their own input. Writing from the front would replace
  // 0xA0 with 'F' before it was read, so the conversion has to start at the end.
  EXPECT_EQ(bytesToHexA(reinterpret_cast<char*>(buffer), buffer, 2), 4u);  // in place
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "0FA0");
  char16_t wide[8];
  const unsigned char bytes[] = {0xDE, 0xAD};
  // The wide form returns bytes, not units: 4 units of 2 bytes are 8.
  EXPECT_EQ(bytesToHexW(wide, bytes, 2), 8u);
  EXPECT_EQ(std::u16string(wide, 4), u"DEAD");

  unsigned char out[4] = {};
  // A missing last digit counts as 0, so the lone 3 becomes 0x30. Lower-case digits are accepted.
  EXPECT_EQ(hexToBytesA(out, "Ab3", 3), 0);
  EXPECT_EQ(out[0], 0xAB);
  EXPECT_EQ(out[1], 0x30);
  // The zero unit is skipped and does not count as a digit: f, F, 0, 1 give the two bytes 0xFF and
  // 0x01.
  const char16_t withNul[] = {u'f', 0, u'F', u'0', u'1'};
  EXPECT_EQ(hexToBytesW(out, withNul, 5), 0);
  EXPECT_EQ(out[0], 0xFF);
  EXPECT_EQ(out[1], 0x01);

  hxtest::DiagCapture diags;
  EXPECT_EQ(hexToBytesA(out, "0G", 2), 1);
  EXPECT_EQ(diags.ids(), std::vector<uint16_t>{RT_MSG_INVALID_HEX});
}

}  // namespace
