// Fuzz target for the driver's glue over text from the server or a data source's settings:
// UTF-8 to UTF-16 and back, the stored-password decoder and packed-decimal normalization.  The
// first byte picks the routine, the second the destination's size; every buffer has exactly its
// size, so a write or read past it is caught, and results must keep what the routines promise.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/drvglue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t how = data[0], room = data[1];
  const uint32_t length = static_cast<uint32_t>(size - 2 > 8192 ? 8192 : size - 2);
  std::unique_ptr<char[]> text(new char[length ? length : 1]);
  std::memcpy(text.get(), data + 2, length);
  switch (how % 4) {
    case 0: {
      // UTF-8 in: never more units than bytes, and a second pass through UTF-8 changes nothing.
      std::unique_ptr<char16_t[]> wide(new char16_t[room ? room : 1]);
      uint32_t units = utf8ToUtf16(wide.get(), room, text.get(), length);
      if (units > room || units > length) std::abort();
      std::unique_ptr<char[]> narrow(new char[size_t(units) * 3 + 1]);
      uint32_t bytes = utf16ToUtf8(narrow.get(), units * 3, wide.get(), units);
      std::unique_ptr<char16_t[]> again(new char16_t[units ? units : 1]);
      if (utf8ToUtf16(again.get(), units, narrow.get(), bytes) != units) std::abort();
      if (units != 0 && std::memcmp(again.get(), wide.get(), units * sizeof(char16_t)) != 0) std::abort();
      break;
    }
    case 1: {
      // UTF-16 in (the bytes as units): at most 3 bytes a unit, never past the room.
      uint32_t units = length / 2;
      std::unique_ptr<char16_t[]> wide(new char16_t[units ? units : 1]);
      if (units != 0) std::memcpy(wide.get(), text.get(), units * sizeof(char16_t));
      std::unique_ptr<char[]> narrow(new char[room ? room : 1]);
      uint32_t bytes = utf16ToUtf8(narrow.get(), room, wide.get(), units);
      if (bytes > room || bytes > units * 3) std::abort();
      break;
    }
    case 2: {
      std::unique_ptr<char[]> out(new char[255]);
      int32_t n = decodeStoredPassword(text.get(), length, out.get());
      if (n < -1 || n > 254) std::abort();
      if (n >= 0 && out[size_t(n)] != '\0') std::abort();
      if (n < 0 && out[0] != '\0') std::abort();
      break;
    }
    case 3: {
      // A field of the precision the second byte names, filled from the text.
      uint32_t precision = room;
      size_t fieldBytes = (precision | 1) / 2 + 1;
      std::unique_ptr<uint8_t[]> field(new uint8_t[fieldBytes]());
      std::memcpy(field.get(), text.get(), length < fieldBytes ? length : fieldBytes);
      for (size_t i = 0; i < fieldBytes; ++i) {
        // Keep digit nibbles decimal; the sign nibble stays as it came.
        uint8_t hi = uint8_t(field[i] >> 4) % 10, lo = uint8_t(field[i] & 0x0F);
        if (i + 1 < fieldBytes) lo %= 10;
        field[i] = uint8_t(hi << 4 | lo);
      }
      // An even precision leaves the first nibble as padding.
      if (precision % 2 == 0) field[0] &= 0x0F;
      std::unique_ptr<uint8_t[]> normalized(new uint8_t[2 + fieldBytes]);
      int32_t scale = length > 0 ? int8_t(text[0]) : 0;
      if (normalizePackedDecimal(normalized.get(), field.get(), precision, scale) != 0) break;
      if (normalized[0] == 0 || normalized[0] > (precision | 1)) std::abort();
      std::unique_ptr<uint8_t[]> back(new uint8_t[fieldBytes]);
      if (packedDecimalToField(back.get(), precision, scale, normalized.get()) != 0) std::abort();
      break;
    }
  }
  return 0;
}
