/*
** drvpacked: NUMERIC and DECIMAL values between the packed fields of a row and the normalized
** form the driver exchanges with the client core.
**
** A field of precision p holds (p | 1) digit nibbles, high nibble first, and the sign in the low
** nibble of its last byte: (p | 1) / 2 + 1 bytes.  The normalized form is byte 0 the digit count,
** byte 1 the signed scale (value = digits * 10^-scale, so a negative scale stands for trailing
** zeros of the integer part), then the digits two a byte with the sign nibble right after the
** last one; an even count has a zero nibble in front.  It carries no leading and no trailing
** zero digits; zero is {1, 0, 0x0C}.
**
** Both directions work nibble by nibble, which gives the same bytes as shifting whole bytes and
** keeps every index inside the field it belongs to.
*/
#include <cstring>

#include "driver/drvglue.h"

namespace {

constexpr uint8_t kPositive = 0x0C;

uint8_t nibbleAt(const uint8_t* bytes, uint32_t index) {
  uint8_t b = bytes[index / 2];
  return (index % 2) == 0 ? uint8_t(b >> 4) : uint8_t(b & 0x0F);
}

void setNibble(uint8_t* bytes, uint32_t index, uint8_t value) {
  uint8_t& b = bytes[index / 2];
  if ((index % 2) == 0)
    b = uint8_t((b & 0x0F) | (value << 4));
  else
    b = uint8_t((b & 0xF0) | (value & 0x0F));
}

void writeZero(uint8_t* out) {
  out[0] = 1;
  out[1] = 0;
  out[2] = kPositive;
}

}  // namespace

int normalizePackedDecimal(uint8_t* out, const uint8_t* field, uint32_t precision, int32_t scale) {
  // The digit count is one byte: a wider field has no normalized form.
  if (precision == 0 || precision > 255) {
    writeZero(out);
    return 1;
  }
  const uint32_t digits = precision | 1;
  const uint8_t sign = field[digits / 2] & 0x0F;
  uint32_t first = 0;
  while (first < digits && nibbleAt(field, first) == 0) ++first;
  if (first == digits) {
    writeZero(out);
    return 0;
  }
  uint32_t last = digits - 1;  // a nonzero digit exists at or after first
  while (nibbleAt(field, last) == 0) --last;
  const uint32_t count = last - first + 1;
  const int64_t newScale = int64_t(scale) - int64_t(digits - 1 - last);
  if (newScale < -128 || newScale > 127) {
    writeZero(out);
    return 1;
  }
  out[0] = uint8_t(count);
  out[1] = uint8_t(int8_t(newScale));
  uint8_t* packed = out + 2;
  std::memset(packed, 0, count / 2 + 1);
  // Digits end right before the sign nibble; an even count starts after one zero nibble.
  const uint32_t lead = (count % 2 == 0) ? 1 : 0;
  for (uint32_t k = 0; k < count; ++k) setNibble(packed, lead + k, nibbleAt(field, first + k));
  setNibble(packed, lead + count, sign);
  return 0;
}

int packedDecimalToField(uint8_t* field, uint32_t precision, int32_t scale, const uint8_t* value) {
  const uint32_t fieldDigits = precision | 1;
  const uint32_t valueDigits = value[0];
  const int32_t valueScale = int8_t(value[1]);
  const uint8_t* packed = value + 2;
  const uint32_t lead = (valueDigits % 2 == 0) ? 1 : 0;
  const uint8_t sign = nibbleAt(packed, lead + valueDigits);
  uint32_t skip = 0;
  while (skip < valueDigits && nibbleAt(packed, lead + skip) == 0) ++skip;
  if (skip == valueDigits) {
    // Zero fits every field, whatever scale it came with.
    std::memset(field, 0, fieldDigits / 2 + 1);
    setNibble(field, fieldDigits, kPositive);
    return 0;
  }
  if (valueScale > scale || (valueDigits | 1) > fieldDigits) return 1;
  // Leading zero digits take no room; the integer digits that remain must fit what the field's
  // precision leaves beside its scale, or they would land before the field.
  const int64_t significant = int64_t(valueDigits - skip);
  const int64_t shift = int64_t(scale) - int64_t(valueScale);  // zero digits after the value's last
  if (significant + shift > int64_t(precision)) return 1;
  std::memset(field, 0, fieldDigits / 2 + 1);
  const int64_t lastPosition = int64_t(fieldDigits) - 1 - shift;
  for (uint32_t k = skip; k < valueDigits; ++k) {
    int64_t position = lastPosition - int64_t(valueDigits - 1 - k);
    setNibble(field, uint32_t(position), nibbleAt(packed, lead + k));
  }
  setNibble(field, fieldDigits, sign);
  return 0;
}
