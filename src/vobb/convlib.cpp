/*
** convlib: UTF-16 units to UTF-8 and the ini reader's trim.  See convlib.h.
*/
#include "vobb/convlib.h"

#include <cstring>

namespace {

// Trims C strings in place and encodes 16-bit units as UTF-8 into a caller's buffer, allocating
// nothing. The trim tests bytes at either end against its flags and moves what is left to the
// front. The string encoder hands each unit to the single-unit encoder, which takes the size from
// the length function and checks the room before it writes.
bool trimmable(char c, int flags) {
  return c == ' ' || (c == '\t' && (flags & CONVLIB_TRIM_TABS)) ||
         (c == '\n' && (flags & CONVLIB_TRIM_LINE_FEEDS));
}

}  // namespace

char* CONVLIB_Trim(char* text, int flags) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  if (flags & CONVLIB_TRIM_TRAILING) {
    while (length > 0 && trimmable(text[length - 1], flags)) --length;
    text[length] = '\0';
  }
  if (flags & CONVLIB_TRIM_LEADING) {
    size_t start = 0;
    while (start < length && trimmable(text[start], flags)) ++start;
    // The + 1 takes the terminator along: for "  ab", length is 4 and start 2, so three bytes
    // move.
    if (start > 0) memmove(text, text + start, length - start + 1);
  }
  return text;
}

int CONVLIB_Utf8CharLength(uint16_t unit) {
  if (unit < 0x80) return 1;
  if (unit < 0x800) return 2;
  return 3;
}

int CONVLIB_UcsCharToUtf8(uint16_t unit, char* buffer, size_t room, size_t* length) {
  size_t needed = static_cast<size_t>(CONVLIB_Utf8CharLength(unit));
  if (length != nullptr) *length = needed;
  // The size is already in *length here, so a refused caller learns how much room the unit needs.
  if (buffer == nullptr || room < needed) return CONVLIB_NO_ROOM;
  unsigned char* out = reinterpret_cast<unsigned char*>(buffer);
  switch (needed) {
    case 1:
      out[0] = static_cast<unsigned char>(unit);
      break;
    case 2:
      out[0] = static_cast<unsigned char>(0xC0 | (unit >> 6));
      out[1] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
      break;
    default:
      // Example: 0x20AC gives E2 82 AC.
      out[0] = static_cast<unsigned char>(0xE0 | (unit >> 12));
      out[1] = static_cast<unsigned char>(0x80 | ((unit >> 6) & 0x3F));
      out[2] = static_cast<unsigned char>(0x80 | (unit & 0x3F));
      break;
  }
  return CONVLIB_OK;
}

int CONVLIB_UcsStringToUtf8(const uint16_t* units, size_t unitLimit, char* buffer, size_t room,
                            size_t* bytesWritten) {
  size_t written = 0;
  int result = CONVLIB_OK;
  if (units != nullptr) {
    for (size_t i = 0; i < unitLimit && units[i] != 0; ++i) {
      size_t length = 0;
      // A unit goes in whole or not at all, so written never exceeds room and the subtraction
      // cannot wrap.
      if (CONVLIB_UcsCharToUtf8(units[i], buffer == nullptr ? nullptr : buffer + written,
                                room - written, &length) != CONVLIB_OK) {
        result = CONVLIB_NO_ROOM;
        break;
      }
      written += length;
    }
  }
  if (bytesWritten != nullptr) *bytesWritten = written;
  return result;
}
