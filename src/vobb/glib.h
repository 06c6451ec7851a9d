/*
** glib: the formatter, trim and time text that every C module uses in place of the C runtime's.
**
** The formatter is deliberately not printf: it reads backslash escapes in the format itself
** ("\\t" written as the two characters backslash and t becomes a tab), writes wide characters
** and wide strings ("%lc", "%ls", UTF-16 units) as UTF-8, refuses conversions it does not know
** ("%p", "%n", ...) with -1 instead of guessing, and never writes past the buffer.  Messages,
** traces and configuration files are all written through it, so its rules are part of their
** formats.
*/
#ifndef VOBB_GLIB_H
#define VOBB_GLIB_H

#include <cstdarg>
#include <cstddef>
#include <ctime>

/* Formats into buffer (size bytes, terminator included).  Returns the bytes written without the
** terminator, or -1 when the output did not fit (what fit is kept) or the format is not
** accepted.  Whenever size is not 0 the buffer ends terminated.
**
** Conversions: %[flags][width][.precision][h|l...]letter with flags "-+ #0", width and precision
** as digits or "*", letters d i u o x X c s e E f g G and "%%".  "h" makes an integer 16-bit;
** "l" makes c and s wide (one UTF-16 unit as int, or a 0-terminated const uint16_t* text) and
** makes an integer conversion take a long.  Octal always carries a leading 0.  Doubles take
** width and precision up to 128.  (No printf format attribute: "%ls" takes UTF-16, not wchar_t.) */
int GLIB_VSNPrintf(char* buffer, size_t size, const char* format, va_list args);
int GLIB_SNPrintf(char* buffer, size_t size, const char* format, ...);

/* Trim flags of GLIB_Trim: blanks are always trimmed on the chosen sides. */
enum : int {
  GLIB_TRIM_LEADING = 1,
  GLIB_TRIM_TRAILING = 2,
  GLIB_TRIM_TABS = 4,
  GLIB_TRIM_LINE_ENDS = 8  /* carriage returns and line feeds */
};

/* Trims text in place; returns text (null stays null). */
char* GLIB_Trim(char* text, int flags);

/* The ctime text of a time (local time, "Wed Jan 02 02:03:55 1980": day always two digits,
** English names whatever the host's locale) without its line feed, cut to 29 characters and then
** to size - 1 bytes.  Returns buffer, or null when buffer is null.  A time that has no local
** calendar form gives an empty text. */
char* GLIB_TimeToString(time_t time, char* buffer, size_t size);

#endif
