/*
** convlib: the UTF-16 to UTF-8 encoder behind the formatter's wide conversions, and the trim
** that the ini reader applies to keys and values.
**
** Units are encoded one by one (1, 2 or 3 bytes by value), so a surrogate pair becomes two
** 3-byte sequences: the form the protocol's peers expect, not strict UTF-8.
*/
#ifndef VOBB_CONVLIB_H
#define VOBB_CONVLIB_H

#include <cstddef>
#include <cstdint>

enum : int {
  CONVLIB_OK = 0,
  CONVLIB_NO_ROOM = 13
};

/* Trim flags of CONVLIB_Trim: blanks are always trimmed, carriage returns never. */
enum : int {
  CONVLIB_TRIM_LEADING = 1,
  CONVLIB_TRIM_TRAILING = 2,
  CONVLIB_TRIM_TABS = 16,
  CONVLIB_TRIM_LINE_FEEDS = 32
};

/* Trims text in place; returns text (null stays null). */
char* CONVLIB_Trim(char* text, int flags);

/* Bytes of one unit in UTF-8: 1 below 0x80, 2 below 0x800, else 3. */
int CONVLIB_Utf8CharLength(uint16_t unit);

/* Encodes one unit into buffer.  *length is always set to the unit's byte count; returns 0, or
** CONVLIB_NO_ROOM (nothing written) when room is smaller than that. */
int CONVLIB_UcsCharToUtf8(uint16_t unit, char* buffer, size_t room, size_t* length);

/* Encodes units up to a 0 unit or unitLimit units, without a terminator.  *bytesWritten counts
** what was written; returns 0, or CONVLIB_NO_ROOM at the first unit that does not fit. */
int CONVLIB_UcsStringToUtf8(const uint16_t* units, size_t unitLimit, char* buffer, size_t room,
                            size_t* bytesWritten);

#endif
