// Packed decimals: a row's field to the normalized form and back, checked against the decimal
// value each side stands for, and the values a field has no room for refused untouched.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/drvglue.h"

namespace {

using Bytes = std::vector<uint8_t>;

uint8_t Nibble(const uint8_t* b, uint32_t i) { return (i % 2) == 0 ? b[i / 2] >> 4 : b[i / 2] & 0x0F; }

// The value a field stands for, as "-123.45" (no leading zeros, scale digits kept).
std::string FieldValue(const Bytes& field, uint32_t precision, int32_t scale) {
  uint32_t digits = precision | 1;
  std::string d;
  for (uint32_t i = 0; i < digits; ++i) d += char('0' + Nibble(field.data(), i));
  bool negative = (field[digits / 2] & 0x0F) == 0x0D;
  if (scale > 0) {
    while (d.size() <= uint32_t(scale)) d.insert(d.begin(), '0');
    d.insert(d.end() - scale, '.');
  } else {
    d.append(size_t(-scale), '0');
  }
  // Canonical: strip leading zeros of the integer part and trailing zeros of the fraction.
  size_t dot = d.find('.');
  size_t intEnd = dot == std::string::npos ? d.size() : dot;
  size_t start = 0;
  while (start + 1 < intEnd && d[start] == '0') ++start;
  d = d.substr(start);
  if (d.find('.') != std::string::npos) {
    while (d.back() == '0') d.pop_back();
    if (d.back() == '.') d.pop_back();
  }
  if (d == "0") return "0";
  return (negative ? "-" : "") + d;
}

// The value a normalized number stands for, in the same canonical form.
std::string NormalizedValue(const uint8_t* v) {
  uint32_t count = v[0];
  int32_t scale = int8_t(v[1]);
  uint32_t lead = count % 2 == 0 ? 1 : 0;
  std::string d;
  for (uint32_t i = 0; i < count; ++i) d += char('0' + Nibble(v + 2, lead + i));
  bool negative = Nibble(v + 2, lead + count) == 0x0D;
  Bytes field((count | 1) / 2 + 1, 0);
  // Reuse the field renderer: a field of precision count holding exactly these digits.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t pos = (count | 1) - count + i;
    field[pos / 2] |= uint8_t((d[i] - '0') << ((pos % 2) == 0 ? 4 : 0));
  }
  field[(count | 1) / 2] |= negative ? 0x0D : 0x0C;
  return FieldValue(field, count, scale);
}

Bytes Normalize(const Bytes& field, uint32_t precision, int32_t scale) {
  Bytes out(2 + (precision | 1) / 2 + 1 + 4, 0xEE);
  EXPECT_EQ(normalizePackedDecimal(out.data(), field.data(), precision, scale), 0);
  out.resize(2 + out[0] / 2 + 1);
  return out;
}

TEST(GluePacked, TrailingZerosOfTheScaleAreDropped) {
  // 12.3400 in a field of precision 6 and scale 4.
  Bytes field = {0x01, 0x23, 0x40, 0x0C};
  EXPECT_EQ(Normalize(field, 6, 4), (Bytes{4, 2, 0x01, 0x23, 0x4C}));
}

TEST(GluePacked, ZeroIsOneDigitOfScaleZero) {
  EXPECT_EQ(Normalize({0x00, 0x00, 0x0C}, 5, 2), (Bytes{1, 0, 0x0C}));
  EXPECT_EQ(Normalize({0x00, 0x00, 0x0D}, 5, 2), (Bytes{1, 0, 0x0C}));  // no negative zero
  EXPECT_EQ(Normalize({0x0C}, 1, 0), (Bytes{1, 0, 0x0C}));
}

TEST(GluePacked, TrailingZerosOfTheIntegerPartGiveANegativeScale) {
  // 1200 in precision 5, scale 0.
  Bytes n = Normalize({0x01, 0x20, 0x0C}, 5, 0);
  EXPECT_EQ(n, (Bytes{2, uint8_t(int8_t(-2)), 0x01, 0x2C}));
  Bytes field(3, 0xEE);
  ASSERT_EQ(packedDecimalToField(field.data(), 5, 0, n.data()), 0);
  EXPECT_EQ(field, (Bytes{0x01, 0x20, 0x0C}));
}

TEST(GluePacked, NegativeValuesKeepTheirSign) {
  EXPECT_EQ(Normalize({0x00, 0x5D}, 3, 2), (Bytes{1, 2, 0x5D}));  // -0.05
  Bytes field(2, 0xEE);
  ASSERT_EQ(packedDecimalToField(field.data(), 3, 2, Bytes{1, 2, 0x5D}.data()), 0);
  EXPECT_EQ(field, (Bytes{0x00, 0x5D}));
}

TEST(GluePacked, EveryThreeDigitValueSurvivesBothWays) {
  for (int32_t scale : {0, 1, 3, -1}) {
    for (uint32_t value = 0; value < 1000; ++value) {
      for (uint8_t sign : {uint8_t(0x0C), uint8_t(0x0D)}) {
        Bytes field = {uint8_t((value / 100) << 4 | (value / 10 % 10)), uint8_t((value % 10) << 4 | sign)};
        Bytes n = Normalize(field, 3, scale);
        ASSERT_EQ(NormalizedValue(n.data()), FieldValue(field, 3, scale)) << value << " scale " << scale;
        // Into a wider field of a larger scale the value stays the same.
        Bytes wide(5, 0xEE);
        ASSERT_EQ(packedDecimalToField(wide.data(), 9, scale + 2, n.data()), 0) << value;
        ASSERT_EQ(FieldValue(wide, 9, scale + 2), FieldValue(field, 3, scale)) << value << " scale " << scale;
        Bytes back(2, 0xEE);
        ASSERT_EQ(packedDecimalToField(back.data(), 3, scale, n.data()), 0) << value;
        if (value != 0) {
          ASSERT_EQ(back, field) << value << " scale " << scale;
        }
      }
    }
  }
}

TEST(GluePacked, EvenPrecisionUsesTheSpareNibble) {
  // 1234.5 held in precision 6, scale 1 (7 digit nibbles: 0 0 1 2 3 4 5).
  Bytes n = Normalize({0x00, 0x12, 0x34, 0x5C}, 6, 1);
  EXPECT_EQ(n, (Bytes{5, 1, 0x12, 0x34, 0x5C}));
  EXPECT_EQ(NormalizedValue(n.data()), "1234.5");
}

TEST(GluePacked, ValuesTheFieldHasNoRoomForAreRefusedUntouched) {
  struct Case {
    const char* what;
    uint32_t precision;
    int32_t scale;
    Bytes value;
  } cases[] = {
      {"larger scale", 5, 1, {2, 2, 0x01, 0x2C}},                      // 0.12 into scale 1
      {"more digits", 3, 0, {5, 0, 0x12, 0x34, 0x5C}},                 // 12345 into precision 3
      {"integer digits beyond the precision", 5, 2, {5, 0, 0x12, 0x34, 0x5C}},  // 12345 into 999.99
      {"trailing zeros beyond the precision", 5, 0, {1, uint8_t(int8_t(-5)), 0x1C}},  // 100000
      {"one integer digit too many", 4, 2, {3, 0, 0x12, 0x3C}},         // 123 into 99.99
  };
  for (const Case& c : cases) {
    // Canaries on both sides of the field.
    Bytes buffer(4 + (c.precision | 1) / 2 + 1 + 4, 0xEE);
    EXPECT_EQ(packedDecimalToField(buffer.data() + 4, c.precision, c.scale, c.value.data()), 1) << c.what;
    for (uint8_t b : buffer) EXPECT_EQ(b, 0xEE) << c.what;
  }
}

TEST(GluePacked, ValuesThatJustFitAreTaken) {
  Bytes field(3, 0xEE);
  ASSERT_EQ(packedDecimalToField(field.data(), 4, 2, Bytes{4, 2, 0x09, 0x99, 0x9C}.data()), 0);  // 99.99
  EXPECT_EQ(FieldValue(field, 4, 2), "99.99");
  // Leading zero digits of a value that was never normalized take no room.
  ASSERT_EQ(packedDecimalToField(field.data(), 2, 0, Bytes{3, 0, 0x01, 0x2C}.data()), 0);
  EXPECT_EQ(FieldValue(field, 2, 0), "12");
  // Zero fits any field, whatever its scale says.
  ASSERT_EQ(packedDecimalToField(field.data(), 3, 2, Bytes{1, uint8_t(int8_t(-100)), 0x0C}.data()), 0);
  EXPECT_EQ(FieldValue(field, 3, 2), "0");
  ASSERT_EQ(packedDecimalToField(field.data(), 3, -1, Bytes{1, 0, 0x0C}.data()), 0);
  EXPECT_EQ(field[1] & 0x0F, 0x0C);
  ASSERT_EQ(packedDecimalToField(field.data(), 1, 0, Bytes{4, 5, 0x00, 0x00, 0x0D}.data()), 0);
  EXPECT_EQ(FieldValue(field, 1, 0), "0");
}

TEST(GluePacked, FieldsWithoutANormalizedFormAreRefused) {
  Bytes out(4, 0xEE);
  Bytes field = {0x1C};
  EXPECT_EQ(normalizePackedDecimal(out.data(), field.data(), 0, 0), 1);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{1, 0, 0x0C}));
  // 1 followed by 200 zeros at scale 0: the scale would be -200.
  Bytes wide(129, 0);
  wide[0] = 0x01;  // digit nibbles 0 1 0 0 ...; precision 201 -> 201 digits, the second is 1
  wide[100] = 0x0C;
  Bytes big(2 + 101 + 4, 0xEE);
  EXPECT_EQ(normalizePackedDecimal(big.data(), wide.data(), 201, 0), 1);
  EXPECT_EQ(Bytes(big.begin(), big.begin() + 3), (Bytes{1, 0, 0x0C}));
}

}  // namespace
