// NUMERIC and DECIMAL column values as text: a packed decimal field read into SQL_C_CHAR or
// SQL_C_WCHAR keeps the zero before the point of a value below 1, its sign, its scale's zeros
// and every digit of a large precision; a buffer too small cuts the text with 01004 and the
// full length, or refuses a value whose integer part does not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "framework/basestmt.h"
#include "framework/valuekind.h"
#include "fwtest.h"
#include "hxutilw/basestr.h"
#include "hxutilw/statecapture.h"

namespace {

using fwtest::Handles;
using fwtest::TestStatement;

// The packed field of precision p and scale s holding the decimal text (digits, an optional
// point and a leading minus): (p | 1) digit nibbles and the sign nibble, as a row carries it.
// "-0" keeps its minus sign nibble, so a negative zero can be tried.
std::vector<unsigned char> Packed(const std::string& text, int precision, int scale) {
  const bool negative = !text.empty() && text[0] == '-';
  std::string whole = text.substr(negative ? 1 : 0), fraction;
  const size_t point = whole.find('.');
  if (point != std::string::npos) {
    fraction = whole.substr(point + 1);
    whole = whole.substr(0, point);
  }
  fraction.resize(static_cast<size_t>(scale), '0');
  const size_t digits = static_cast<size_t>(precision | 1);
  std::string nibbles = whole + fraction;
  if (nibbles.size() < digits) nibbles.insert(0, digits - nibbles.size(), '0');
  std::vector<unsigned char> field(digits / 2 + 1, 0);
  for (size_t k = 0; k < digits; ++k) {
    const auto d = static_cast<unsigned char>(nibbles[k] - '0');
    field[k / 2] = static_cast<unsigned char>(field[k / 2] | (k % 2 == 0 ? d << 4 : d));
  }
  field.back() = static_cast<unsigned char>(field.back() | (negative ? 0x0D : 0x0C));
  return field;
}

struct TextRun {
  int rc = -1;
  std::string states;
  SQLLEN length = -999;
  std::string text;  // up to the terminator; UTF-16LE units shown as their ASCII
  bool terminated = false;
};

TextRun Read(SQLSMALLINT sqlType, int precision, int scale, const std::string& value, SQLSMALLINT cType,
         SQLLEN capacity) {
  Handles h;
  TestStatement stmt(h.conn);
  const std::vector<unsigned char> field = Packed(value, precision, scale);
  std::vector<unsigned char> buffer(static_cast<size_t>(capacity) + 8, 0xEE);
  TextRun run;
  {
    hxtest::StateCapture capture;
    BaseOutputBuffer out(buffer.data(), capacity, &run.length);
    run.rc = stmt.convertSqlToC(sqlType, static_cast<SQLULEN>(precision), static_cast<SQLSMALLINT>(scale), 0, cType,
                                out, field.data(), static_cast<SQLLEN>(field.size()), KIND_PACKED, 0, nullptr);
    for (const auto& record : capture.records()) {
      if (!run.states.empty()) run.states += ",";
      for (char16_t c : record.state) run.states += static_cast<char>(c);
    }
  }
  const size_t unit = cType == SQL_C_WCHAR ? 2 : 1;
  for (size_t i = 0; i + unit <= static_cast<size_t>(capacity); i += unit) {
    const unsigned u = unit == 2 ? buffer[i] | buffer[i + 1] << 8 : buffer[i];
    if (u == 0) {
      run.terminated = true;
      break;
    }
    run.text.push_back(u < 128 ? static_cast<char>(u) : '?');
  }
  // Nothing is written past the buffer the application gave.
  for (size_t i = static_cast<size_t>(capacity); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "byte " << i;
  return run;
}

struct Case {
  const char* name;
  SQLSMALLINT sqlType;
  int precision;
  int scale;
  const char* value;
  SQLSMALLINT cType;
  SQLLEN capacity;
  int rc;
  const char* states;
  const char* text;
  SQLLEN length;  // bytes
};

TEST(ExactNumberText, ValuesBelowOneKeepTheirZeroAndEveryOtherValueStaysAsItWas) {
  const std::string big = "-0." + std::string("1234567890123456789012345678901234567");
  const Case cases[] = {
      {"minus a half", SQL_NUMERIC, 6, 1, "-0.5", SQL_C_CHAR, 64, 0, "", "-0.5", 4},
      {"a half", SQL_NUMERIC, 6, 1, "0.5", SQL_C_CHAR, 64, 0, "", "0.5", 3},
      {"minus five hundredths", SQL_DECIMAL, 6, 2, "-0.05", SQL_C_CHAR, 64, 0, "", "-0.05", 5},
      {"zero", SQL_NUMERIC, 6, 0, "0", SQL_C_CHAR, 64, 0, "", "0", 1},
      {"zero at a scale", SQL_NUMERIC, 6, 1, "0", SQL_C_CHAR, 64, 0, "", "0.0", 3},
      {"negative zero has no sign", SQL_NUMERIC, 6, 1, "-0", SQL_C_CHAR, 64, 0, "", "0.0", 3},
      {"trailing zeros of the scale", SQL_NUMERIC, 9, 3, "123.450", SQL_C_CHAR, 64, 0, "", "123.450", 7},
      {"minus one", SQL_NUMERIC, 5, 0, "-1", SQL_C_CHAR, 64, 0, "", "-1", 2},
      {"large precision below one", SQL_NUMERIC, 38, 37, big.c_str(), SQL_C_CHAR, 64, 0, "", big.c_str(), 40},
      {"large precision integer", SQL_DECIMAL, 38, 0, "-12345678901234567890123456789012345678", SQL_C_CHAR, 64, 0, "",
       "-12345678901234567890123456789012345678", 39},
      {"wide minus a half", SQL_NUMERIC, 6, 1, "-0.5", SQL_C_WCHAR, 64, 0, "", "-0.5", 8},
      {"wide small fraction", SQL_DECIMAL, 10, 4, "0.0012", SQL_C_WCHAR, 64, 0, "", "0.0012", 12},
      // The zero counts in the length and in what fits.
      {"exactly its room", SQL_NUMERIC, 6, 1, "-0.5", SQL_C_CHAR, 5, 0, "", "-0.5", 4},
      {"cut after the point", SQL_NUMERIC, 6, 1, "-0.5", SQL_C_CHAR, 4, 0, "01004", "-0.", 4},
      {"cut at the integer part", SQL_NUMERIC, 6, 1, "-0.5", SQL_C_CHAR, 3, 0, "01004", "-0", 4},
      {"no room for the integer part", SQL_NUMERIC, 6, 1, "-0.5", SQL_C_CHAR, 2, 1, "22003", "", -999},
      {"wide cut after the point", SQL_NUMERIC, 6, 2, "0.25", SQL_C_WCHAR, 6, 0, "01004", "0.", 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TextRun run = Read(c.sqlType, c.precision, c.scale, c.value, c.cType, c.capacity);
    EXPECT_EQ(run.rc, c.rc);
    EXPECT_EQ(run.states, c.states);
    EXPECT_EQ(run.length, c.length);
    if (c.rc == 0) {
      EXPECT_EQ(run.text, c.text);
      EXPECT_TRUE(run.terminated);
    }
  }
}

// The text's length without a buffer is the length a buffer would get.
TEST(ExactNumberText, TheLengthAloneCountsTheZero) {
  Handles h;
  TestStatement stmt(h.conn);
  const std::vector<unsigned char> field = Packed("-0.5", 6, 1);
  SQLLEN length = -999;
  BaseOutputBuffer out(nullptr, 0, &length);
  ASSERT_EQ(stmt.convertSqlToC(SQL_NUMERIC, 6, 1, 0, SQL_C_CHAR, out, field.data(), static_cast<SQLLEN>(field.size()),
                               KIND_PACKED, 0, nullptr),
            0);
  EXPECT_EQ(length, 4);
}

}  // namespace
