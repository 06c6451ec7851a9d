/*
** glib: the C modules' own formatter, trim and time text.  See glib.h for the rules; the
** comments here say why the code keeps them.
*/
#include "vobb/glib.h"

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "vobb/convlib.h"

namespace {

/* Doubles are handed to the C runtime; their width and precision are capped so that the text of
** any double fits this buffer: "%+.128f" of the largest double is 1 + 309 + 1 + 128 bytes. */
constexpr int kMaxDoubleField = 128;
constexpr size_t kDoubleTextSize = 512;

/* The output cursor.  Every byte goes through it, so nothing is written past the room (size - 1:
** the last byte is kept for the terminator). */
struct Output {
  char* buffer;
  size_t room;
  size_t used;

  bool put(char c) {
    if (used >= room) return false;
    buffer[used++] = c;
    return true;
  }
  /* Copies what fits; false when not all of it did. */
  bool putBytes(const char* bytes, size_t count) {
    size_t fits = room - used < count ? room - used : count;
    memcpy(buffer + used, bytes, fits);
    used += fits;
    return fits == count;
  }
  bool putRepeated(char c, int64_t count) {
    for (int64_t i = 0; i < count; ++i) {
      if (!put(c)) return false;
    }
    return true;
  }
};

struct Spec {
  bool left = false;
  bool plus = false;
  bool blank = false;
  bool alternate = false;
  bool zero = false;
  int64_t width = 0;
  int64_t precision = -1; /* -1: none given */
  int shorts = 0;         /* "h" modifiers */
  int longs = 0;          /* "l" modifiers */
};

/* Digits accumulate without overflow: a field wider than INT_MAX cannot fit any buffer anyway. */
int64_t addDigit(int64_t value, char digit) {
  value = value * 10 + (digit - '0');
  return value > INT_MAX ? INT_MAX : value;
}

bool formatInteger(Output& out, const Spec& spec, char letter, va_list* args) {
  bool isSigned = letter == 'd' || letter == 'i';
  bool negative = false;
  uint64_t magnitude = 0;
  if (isSigned) {
    int64_t value;
    if (spec.shorts > 0) {
      value = static_cast<short>(va_arg(*args, int));
    } else if (spec.longs > 0) {
      value = va_arg(*args, long);
    } else {
      value = va_arg(*args, int);
    }
    negative = value < 0;
    magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  } else if (spec.shorts > 0) {
    magnitude = static_cast<unsigned short>(va_arg(*args, unsigned int));
  } else if (spec.longs > 0) {
    magnitude = va_arg(*args, unsigned long);
  } else {
    magnitude = va_arg(*args, unsigned int);
  }

  unsigned base = letter == 'o' ? 8 : (letter == 'x' || letter == 'X') ? 16 : 10;
  const char* digitSet = letter == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char reversed[32];
  size_t digitCount = 0;
  for (uint64_t rest = magnitude; rest != 0; rest /= base) reversed[digitCount++] = digitSet[rest % base];
  int64_t precision = spec.precision < 0 ? 1 : spec.precision;
  int64_t precisionZeros = precision > static_cast<int64_t>(digitCount) ? precision - digitCount : 0;
  /* Octal always shows its leading 0, with or without "#". */
  bool octalZero = base == 8 && precisionZeros == 0 && (digitCount == 0 || reversed[digitCount - 1] != '0');

  char sign = 0;
  if (isSigned) {
    if (negative) {
      sign = '-';
    } else if (spec.plus) {
      sign = '+';
    } else if (spec.blank) {
      sign = ' ';
    }
  }
  const char* prefix = "";
  if (spec.alternate && magnitude != 0 && base == 16) prefix = letter == 'X' ? "0X" : "0x";

  int64_t length = (sign ? 1 : 0) + static_cast<int64_t>(strlen(prefix)) + precisionZeros +
                   (octalZero ? 1 : 0) + static_cast<int64_t>(digitCount);
  int64_t pad = spec.width > length ? spec.width - length : 0;
  bool zeroPad = spec.zero && !spec.left && spec.precision < 0;

  if (!spec.left && !zeroPad && !out.putRepeated(' ', pad)) return false;
  if (sign && !out.put(sign)) return false;
  if (!out.putBytes(prefix, strlen(prefix))) return false;
  if (zeroPad && !out.putRepeated('0', pad)) return false;
  if (!out.putRepeated('0', precisionZeros + (octalZero ? 1 : 0))) return false;
  while (digitCount > 0) {
    if (!out.put(reversed[--digitCount])) return false;
  }
  return !spec.left || out.putRepeated(' ', pad);
}

bool formatText(Output& out, const Spec& spec, const char* text) {
  if (text == nullptr) text = "(null)";
  size_t length = spec.precision < 0 ? strlen(text) : strnlen(text, static_cast<size_t>(spec.precision));
  int64_t pad = spec.width > static_cast<int64_t>(length) ? spec.width - static_cast<int64_t>(length) : 0;
  if (!spec.left && !out.putRepeated(' ', pad)) return false;
  if (!out.putBytes(text, length)) return false;
  return !spec.left || out.putRepeated(' ', pad);
}

/* One UTF-16 unit as UTF-8.  A sequence is written whole or not at all: cutting it at the end of
** the buffer would leave bytes that are not text. */
bool putUnit(Output& out, uint16_t unit) {
  char bytes[3];
  size_t length = 0;
  CONVLIB_UcsCharToUtf8(unit, bytes, sizeof bytes, &length);
  if (out.room - out.used < length) return false;
  return out.putBytes(bytes, length);
}

uint16_t unitAt(const unsigned char* units, size_t index) {
  uint16_t unit;
  memcpy(&unit, units + 2 * index, sizeof unit);
  return unit;
}

bool formatWideText(Output& out, const Spec& spec, const void* text) {
  static const uint16_t kNull[] = {'(', 'n', 'u', 'l', 'l', ')', 0};
  const unsigned char* units = static_cast<const unsigned char*>(text != nullptr ? text : kNull);
  /* Width and precision count UTF-8 bytes; a precision takes units until it is reached or
  ** passed, so the last character is never cut.  The precision is tested before the next unit
  ** is read: a caller may hand an array that holds just that many units and no terminator. */
  size_t unitCount = 0;
  int64_t bytes = 0;
  for (;; ++unitCount) {
    if (spec.precision >= 0 && bytes >= spec.precision) break;
    uint16_t unit = unitAt(units, unitCount);
    if (unit == 0) break;
    bytes += CONVLIB_Utf8CharLength(unit);
  }
  int64_t pad = spec.width > bytes ? spec.width - bytes : 0;
  if (!spec.left && !out.putRepeated(' ', pad)) return false;
  for (size_t i = 0; i < unitCount; ++i) {
    if (!putUnit(out, unitAt(units, i))) return false;
  }
  return !spec.left || out.putRepeated(' ', pad);
}

/* 0: written; 1: did not fit; 2: not accepted. */
int formatDouble(Output& out, const Spec& spec, char letter, va_list* args) {
  double value = va_arg(*args, double);
  if (spec.width > kMaxDoubleField || spec.precision > kMaxDoubleField) return 2;
  char format[24];
  char* f = format;
  *f++ = '%';
  if (spec.left) *f++ = '-';
  if (spec.plus) *f++ = '+';
  if (spec.blank) *f++ = ' ';
  if (spec.alternate) *f++ = '#';
  if (spec.zero) *f++ = '0';
  char* end = format + sizeof format;
  int rest = 0;
  if (spec.width > 0) rest = snprintf(f, static_cast<size_t>(end - f), "%d", static_cast<int>(spec.width));
  f += rest;
  if (spec.precision >= 0) rest = snprintf(f, static_cast<size_t>(end - f), ".%d", static_cast<int>(spec.precision));
  f += spec.precision >= 0 ? rest : 0;
  *f++ = letter;
  *f = '\0';
  char text[kDoubleTextSize];
  int length = snprintf(text, sizeof text, format, value);
  if (length < 0 || static_cast<size_t>(length) >= sizeof text) return 2;
  return out.putBytes(text, static_cast<size_t>(length)) ? 0 : 1;
}

char escapeByte(char selector) {
  switch (selector) {
    case '\\': return '\\';
    case 'a': return 7;
    case 'b': return 8;
    case 'f': return 12;
    case 'n': return 10;
    case 'r': return 13;
    case 't': return 9;
    case 'v': return 11;
    default: return 0;
  }
}

/* Runs the format; false on overflow or a format that is not accepted. */
bool run(Output& out, const char* format, va_list* args) {
  const char* f = format;
  while (*f != '\0') {
    if (*f == '\\') {
      char byte = escapeByte(f[1]);
      if (byte == 0 || !out.put(byte)) return false;
      f += 2;
      continue;
    }
    if (*f != '%') {
      if (!out.put(*f)) return false;
      ++f;
      continue;
    }
    ++f;
    Spec spec;
    for (;; ++f) {
      if (*f == '-') {
        spec.left = true;
      } else if (*f == '+') {
        spec.plus = true;
      } else if (*f == ' ') {
        spec.blank = true;
      } else if (*f == '#') {
        spec.alternate = true;
      } else if (*f == '0') {
        spec.zero = true;
      } else {
        break;
      }
    }
    if (*f == '*') {
      int64_t width = va_arg(*args, int);
      if (width < 0) {
        spec.left = true;
        width = -width;
      }
      spec.width = width;
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') spec.width = addDigit(spec.width, *f++);
    }
    if (*f == '.') {
      ++f;
      if (*f == '*') {
        int precision = va_arg(*args, int);
        spec.precision = precision < 0 ? -1 : precision;
        ++f;
      } else {
        spec.precision = 0;
        while (*f >= '0' && *f <= '9') spec.precision = addDigit(spec.precision, *f++);
      }
    }
    for (;; ++f) {
      if (*f == 'h') {
        ++spec.shorts;
      } else if (*f == 'l') {
        ++spec.longs;
      } else {
        break;
      }
    }
    char letter = *f;
    if (letter == '\0') return false;
    ++f;
    switch (letter) {
      case '%':
        if (!out.put('%')) return false;
        break;
      case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
        if (!formatInteger(out, spec, letter, args)) return false;
        break;
      case 'c': {
        int value = va_arg(*args, int);
        bool written = spec.longs > 0 ? putUnit(out, static_cast<uint16_t>(value))
                                      : out.put(static_cast<char>(value));
        if (!written) return false;
        break;
      }
      case 's':
        if (spec.longs > 0) {
          if (!formatWideText(out, spec, va_arg(*args, const void*))) return false;
        } else if (!formatText(out, spec, va_arg(*args, const char*))) {
          return false;
        }
        break;
      case 'e': case 'E': case 'f': case 'g': case 'G':
        if (formatDouble(out, spec, letter, args) != 0) return false;
        break;
      default:
        return false;
    }
  }
  return true;
}

}  // namespace

int GLIB_VSNPrintf(char* buffer, size_t size, const char* format, va_list args) {
  if (size == 0) return 0;
  if (buffer == nullptr) return -1;
  /* The result must be able to count every byte written. */
  Output out{buffer, size - 1 > static_cast<size_t>(INT_MAX) ? static_cast<size_t>(INT_MAX) : size - 1, 0};
  bool ok = false;
  if (format != nullptr) {
    va_list copy;
    va_copy(copy, args);
    ok = run(out, format, &copy);
    va_end(copy);
  }
  buffer[out.used] = '\0';
  return ok ? static_cast<int>(out.used) : -1;
}

int GLIB_SNPrintf(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int result = GLIB_VSNPrintf(buffer, size, format, args);
  va_end(args);
  return result;
}

namespace {

bool trimmable(char c, int flags) {
  return c == ' ' || (c == '\t' && (flags & GLIB_TRIM_TABS)) ||
         ((c == '\r' || c == '\n') && (flags & GLIB_TRIM_LINE_ENDS));
}

}  // namespace

char* GLIB_Trim(char* text, int flags) {
  if (text == nullptr) return nullptr;
  size_t length = strlen(text);
  if (flags & GLIB_TRIM_TRAILING) {
    while (length > 0 && trimmable(text[length - 1], flags)) --length;
    text[length] = '\0';
  }
  if (flags & GLIB_TRIM_LEADING) {
    size_t start = 0;
    while (start < length && trimmable(text[start], flags)) ++start;
    if (start > 0) memmove(text, text + start, length - start + 1);
  }
  return text;
}

char* GLIB_TimeToString(time_t time, char* buffer, size_t size) {
  if (buffer == nullptr) return nullptr;
  if (size == 0) return buffer;
  /* ctime's names are English whatever the host's locale; strftime's %a and %b are not. */
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char text[64] = "";
  struct tm local;
  if (localtime_r(&time, &local) != nullptr && local.tm_wday >= 0 && local.tm_wday < 7 &&
      local.tm_mon >= 0 && local.tm_mon < 12) {
    int head = snprintf(text, sizeof text, "%s %s ", kDays[local.tm_wday], kMonths[local.tm_mon]);
    /* %d pads the day with a zero, as the log's readers expect ("Jan 02"). */
    if (head <= 0 || strftime(text + head, sizeof text - static_cast<size_t>(head), "%d %H:%M:%S %Y", &local) == 0) {
      text[0] = '\0';
    }
  }
  size_t length = strlen(text);
  if (length > 29) length = 29;
  if (length > size - 1) length = size - 1;
  memcpy(buffer, text, length);
  buffer[length] = '\0';
  return buffer;
}
