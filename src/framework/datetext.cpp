// datetext: fixed-width digit writers, small number parsers, date, time and timestamp text,
// Julian day numbers and the text form of a GUID.  Positions are fixed and every digit position
// is checked; nothing reads past the length it is given.
#include <cstring>

#include "framework/valueprim.h"
#include "hxutilw/basediag.h"

namespace {

// These numbers select the diagnostics: 01S07 is only raised as a warning, when fraction digits
// are lost, while the three 22xxx states accompany a return of 1.
constexpr uint16_t kState01S07 = 14;
constexpr uint16_t kState22007 = 36;
constexpr uint16_t kState22008 = 37;
constexpr uint16_t kState22018 = 41;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// ASCII punctuation, as the C locale has it (never the application's locale).
bool isPunct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}

// Two digits at text[0..1]; -1 when either is not a digit.
int32_t twoDigits(const char* text) {
  if (!isDigit(text[0]) || !isDigit(text[1])) return -1;
  return (text[0] - '0') * 10 + (text[1] - '0');
}

// Both halves are read whatever the first one holds, so four characters must be readable. A valid
// result is 0 to 9999, which leaves -1 free as the failure mark.
int32_t fourDigits(const char* text) {
  int32_t hi = twoDigits(text), lo = twoDigits(text + 2);
  return hi < 0 || lo < 0 ? -1 : hi * 100 + lo;
}

bool isLeapYear(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Year 0 exists in neither mode; negativeYears only widens the range down to -9999.
bool dateExists(int32_t year, uint32_t month, uint32_t day, int negativeYears) {
  if (negativeYears) {
    if (year < -9999 || year > 9999 || year == 0) return false;
  } else if (year < 1 || year > 9999) {
    return false;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  if ((month == 4 || month == 6 || month == 9 || month == 11) && day > 30) return false;
  if (month == 2) {
    // Without a year 0, year -1 directly precedes year 1 and takes the leap rule of year 0. The
    // formula maps negative years to positive ones with the same rule: -1 gives 400 and -5 gives
    // 404, both leap, while -101 gives 500, which is not.
    int32_t ruleYear = year < 0 ? 399 - year : year;
    if (day > 29 || (day == 29 && !isLeapYear(ruleYear))) return false;
  }
  return true;
}

// The failure state of text that is not a valid date or time: 22018 under ODBC 3, else 22008.
int textFails(uint32_t flags) {
  raiseState((flags & CONV_FLAG_ODBC3) != 0 ? kState22018 : kState22008);
  return 1;
}

const char kTimeTemplate[] = "00:00:00";

// Character p of a timestamp text, missing time characters read from the template.
char timestampChar(const char* text, uint32_t length, uint32_t p, uint32_t offset) {
  if (p < length) return text[p];
  // With offset 0, "2024-01-05 10:30" has 16 characters, so positions 16 to 18 come from the
  // template as ":00" and the time reads 10:30:00.
  if (p >= 11 + offset && p < 19 + offset) return kTimeTemplate[p - 11 - offset];
  return 0;
}

// Fraction digits into nanoseconds: the first nine digits, fewer scaled up.
uint32_t fractionNanos(const char* digits, uint32_t count) {
  uint32_t value = 0, used = 0;
  // Callers check the digits first, since nothing is tested here. "5" becomes 500000000, an empty
  // fraction becomes 0, and stopping at nine digits keeps the value within 32 bits.
  for (; used < count && used < 9; ++used) value = value * 10 + static_cast<uint32_t>(digits[used] - '0');
  for (; used < 9; ++used) value *= 10;
  return value;
}

// An empty run counts as all digits, which is why a separator with no fraction digits after it is
// accepted.
bool allDigits(const char* text, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (!isDigit(text[i])) return false;
  return true;
}

bool anyNonzero(const char* text, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (text[i] != '0') return true;
  return false;
}

// Added to 30 times the zero-based month, these give the days before that month in a leap year:
// March is 60 + 0, December 330 + 5 = 335. dateToJulian takes the extra day off again for common
// years.
const uint8_t kMonthCorrection[12] = {0, 1, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5};

int32_t hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// At most eight digits fit the result, and *out is left alone when a character is not hexadecimal.
bool readHex(const char* text, uint32_t digits, uint32_t* out) {
  uint32_t v = 0;
  for (uint32_t i = 0; i < digits; ++i) {
    int32_t h = hexValue(text[i]);
    if (h < 0) return false;
    v = (v << 4) | static_cast<uint32_t>(h);
  }
  *out = v;
  return true;
}

void writeHex(char* out, uint32_t value, uint32_t digits) {
  static const char kHex[] = "0123456789ABCDEF";
  // The highest digit is written first, value bits above the requested digits are dropped, and no
  // terminator is added.
  for (uint32_t i = 0; i < digits; ++i) out[i] = kHex[(value >> (4 * (digits - 1 - i))) & 0xF];
}

}  // namespace

// ---------------------------------------------------------------- writers

void format2Digits(uint32_t value, char* out) {
  // A value too large for the field is shown as asterisks, so the fixed width holds and
  // neighbouring fields are not overwritten. No terminator is written; the wider writers below
  // follow the same rule.
  if (value >= 100) {
    out[0] = out[1] = '*';
    return;
  }
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
}

void format3Digits(uint32_t value, char* out) {
  if (value >= 1000) {
    out[0] = out[1] = out[2] = '*';
    return;
  }
  out[0] = static_cast<char>('0' + value / 100);
  out[1] = static_cast<char>('0' + value / 10 % 10);
  out[2] = static_cast<char>('0' + value % 10);
}

void format4Digits(uint32_t value, char* out) {
  if (value >= 10000) {
    std::memset(out, '*', 4);
    return;
  }
  format2Digits(value / 100, out);
  format2Digits(value % 100, out + 2);
}

void format9Digits(int64_t value, char* out) {
  // Negative values are written as zeros too, not as asterisks.
  if (value < 1) {
    std::memset(out, '0', 9);
    return;
  }
  if (value >= 1000000000) {
    std::memset(out, '*', 9);
    return;
  }
  uint32_t v = static_cast<uint32_t>(value);
  // Filling from the right supplies the leading zeros that a fraction needs: 5000 becomes
  // "000005000".
  for (int i = 8; i >= 0; --i) {
    out[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

uint32_t formatSmallInt(int16_t value, char* out) {
  char tmp[6];
  uint32_t n = 0, w = 0;
  // The value is widened before it is negated because 32768 does not fit an int16_t. The longest
  // result, "-32768" with its terminator, needs seven bytes in out; the returned length leaves the
  // terminator out.
  uint32_t magnitude = value < 0 ? static_cast<uint32_t>(-static_cast<int32_t>(value)) : static_cast<uint32_t>(value);
  do {
    tmp[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) out[w++] = '-';
  while (n > 0) out[w++] = tmp[--n];
  out[w] = 0;
  return w;
}

void narrowAsciiW(const char16_t* text, uint32_t units, char* out) {
  // Each unit yields exactly one character, so the fixed positions the parsers rely on stay the
  // same. The '*' put in for a non-ASCII unit can never pass as a digit.
  for (uint32_t i = 0; i < units; ++i) out[i] = text[i] > 127 ? '*' : static_cast<char>(text[i]);
}

// ---------------------------------------------------------------- number parsers

uint32_t parseSmallIntA(const char* text, uint32_t length, int16_t* value) {
  uint32_t i = 0;
  bool negative = false;
  if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t first = i;
  int32_t v = 0;
  for (; i < length && isDigit(text[i]); ++i) {
    v = v * 10 + (text[i] - '0');
    // 32768 is let through here because "-32768" is valid; the check after the sign is applied
    // turns away the positive one. Testing at every digit also keeps v from overflowing on long
    // input.
    if (v > 32768) return 0;
  }
  // A lone sign or text without digits gives 0, the failure result. Otherwise the return value is
  // the number of characters used, and whatever follows them is left to the caller.
  if (i == first) return 0;
  if (negative) v = -v;
  if (v > 32767) return 0;
  *value = static_cast<int16_t>(v);
  return i;
}

const char* parseUnsignedBoundedA(const char* text, const char* end, uint32_t* value, uint32_t* digitCount) {
  // A null end means the text stops at its terminator; otherwise end alone bounds the reading.
  auto more = [&](const char* p) { return end == nullptr ? *p != 0 : p < end; };
  const char* p = text;
  while (more(p) && isBlank(*p)) ++p;
  if (!more(p) || !isDigit(*p)) return nullptr;
  uint64_t v = 0;
  uint32_t digits = 0;
  for (; more(p) && isDigit(*p); ++p, ++digits) {
    v = v * 10 + static_cast<uint64_t>(*p - '0');
    // The 64-bit accumulator cannot wrap before this test, as v is at most 0xFFFFFFFF when the
    // next digit is added. On failure neither output is written.
    if (v > 0xFFFFFFFFu) return nullptr;
  }
  *value = static_cast<uint32_t>(v);
  // Leading zeros are counted as well: "007" gives the value 7 and a count of 3.
  if (digitCount != nullptr) *digitCount = digits;
  return p;
}

const char* parseUnsignedA(const char* text, uint32_t* value, uint32_t* digitCount) {
  return parseUnsignedBoundedA(text, nullptr, value, digitCount);
}

// ---------------------------------------------------------------- dates and times

bool isExistingDate(int32_t year, uint32_t month, uint32_t day, int negativeYears) {
  return dateExists(year, month, day, negativeYears);
}

// Date fields that do not form a real date are reported as 22007, unlike date text, which fails
// through textFails.
int checkDate(int32_t year, uint32_t month, uint32_t day, int negativeYears) {
  if (dateExists(year, month, day, negativeYears)) return 0;
  raiseState(kState22007);
  return 1;
}

int parseDateText(const char* text, uint32_t length, SQL_DATE_STRUCT* out, int negativeYears, uint32_t flags) {
  uint32_t offset = negativeYears && length > 0 && text[0] == '-' ? 1 : 0;
  if (length < 10 + offset) return textFails(flags);
  // Only the digit positions are examined. The separators at 4 and 7 may be any character, and
  // text after the day is ignored, which lets parseTimestampText pass its whole text here.
  int32_t year = fourDigits(text + offset);
  int32_t month = twoDigits(text + offset + 5);
  int32_t day = twoDigits(text + offset + 8);
  if (year < 0 || month < 0 || day < 0) return textFails(flags);
  // The sign is applied only after the digit check, because a negative year there means that
  // parsing failed.
  if (offset) year = -year;
  if (!dateExists(year, static_cast<uint32_t>(month), static_cast<uint32_t>(day), negativeYears)) return textFails(flags);
  out->year = static_cast<SQLSMALLINT>(year);
  out->month = static_cast<SQLUSMALLINT>(month);
  out->day = static_cast<SQLUSMALLINT>(day);
  return 0;
}

int parseTimeText(const char* text, uint32_t length, TimeWithFraction* out, ValueKind targetKind, uint32_t maxSecond,
                  uint32_t flags) {
  if (length < 8) return textFails(flags);
  int32_t hour = twoDigits(text), minute = twoDigits(text + 3), second = twoDigits(text + 6);
  // The caller sets the upper limit for seconds, so whether 60 is accepted, for instance, is
  // decided there.
  if (hour < 0 || minute < 0 || second < 0 || hour > 23 || minute > 59 || second > static_cast<int32_t>(maxSecond))
    return textFails(flags);
  uint32_t fraction = 0;
  if (length > 8) {
    const char* digits = text + 9;
    uint32_t count = length - 9;
    bool wellFormed = (isPunct(text[8]) || isBlank(text[8])) && allDigits(digits, count);
    // Only KIND_TIME_FRACTION insists on a well-formed tail and keeps it. For other kinds
    // "10:20:30.5" succeeds with a truncation warning, "10:20:30.000" succeeds silently, and a
    // malformed tail is ignored.
    if (targetKind == KIND_TIME_FRACTION) {
      if (!wellFormed) return textFails(flags);
      fraction = fractionNanos(digits, count);
    } else if (wellFormed && anyNonzero(digits, count)) {
      raiseStateWarning(kState01S07);
    }
  }
  out->hour = static_cast<SQLUSMALLINT>(hour);
  out->minute = static_cast<SQLUSMALLINT>(minute);
  out->second = static_cast<SQLUSMALLINT>(second);
  out->fraction = fraction;
  return 0;
}

int parseTimestampText(const char* text, uint32_t length, SQL_TIMESTAMP_STRUCT* out, uint32_t maxSecond,
                       int negativeYears, uint32_t flags) {
  uint32_t offset = negativeYears && length > 0 && text[0] == '-' ? 1 : 0;
  if (length < 10 + offset) return textFails(flags);
  SQL_DATE_STRUCT date;
  // The called parser has already posted its diagnostic, so nothing more is raised here.
  if (parseDateText(text, length, &date, negativeYears, flags) != 0) return 1;
  // The time: the eight characters at 11, those a short text lacks taken from "00:00:00".
  char time[8];
  for (uint32_t i = 0; i < 8; ++i) time[i] = timestampChar(text, length, 11 + offset + i, offset);
  TimeWithFraction clock;
  // Exactly eight characters are passed, so the fraction handling in parseTimeText never runs; the
  // fraction is read below instead.
  if (parseTimeText(time, 8, &clock, KIND_TIME, maxSecond, flags) != 0) return 1;
  uint32_t fraction = 0;
  if (length >= 20 + offset) {
    const char* digits = text + 20 + offset;
    uint32_t count = length - 20 - offset;
    char separator = text[19 + offset];
    if (!(isPunct(separator) || isBlank(separator)) || !allDigits(digits, count)) return textFails(flags);
    fraction = fractionNanos(digits, count);
    // Zeros beyond the ninth digit lose nothing. For other digits the flags decide: ODBC 3
    // together with to-server is an error, either one alone is a warning, and neither drops them
    // silently.
    if (count > 9 && anyNonzero(digits + 9, count - 9)) {
      bool odbc3 = (flags & CONV_FLAG_ODBC3) != 0;
      bool parameter = (flags & CONV_FLAG_TO_SERVER) != 0;
      if (odbc3 && parameter) {
        raiseState(kState22008);
        return 1;
      }
      if (odbc3 || parameter) raiseStateWarning(kState01S07);
    }
  }
  out->year = date.year;
  out->month = date.month;
  out->day = date.day;
  out->hour = clock.hour;
  out->minute = clock.minute;
  out->second = clock.second;
  out->fraction = fraction;
  return 0;
}

bool looksLikeTimeText(const char* text, uint32_t length) {
  if (length < 8 || text[2] != ':' || text[5] != ':') return false;
  return length <= 8 || text[8] == '.';
}

bool looksLikeTimestampText(const char* text, uint32_t length) {
  if (length < 11) return false;
  // Missing time characters come from the template, so "2024-01-05 10" qualifies although it
  // contains no colon.
  if (timestampChar(text, length, 13, 0) != ':' || timestampChar(text, length, 16, 0) != ':') return false;
  return length <= 19 || text[19] == '.';
}

int classifyDateTimeText(const char* text, uint32_t length) {
  // Time is tried before the length test because "10:20:30.5" is also ten characters long and
  // would otherwise be taken for a date. Digits are not checked in this function, so the chosen
  // parser can still refuse the text.
  if (looksLikeTimeText(text, length)) return DATETIME_TEXT_TIME;
  if (length == 10) return DATETIME_TEXT_DATE;
  if (looksLikeTimestampText(text, length)) return DATETIME_TEXT_TIMESTAMP;
  return DATETIME_TEXT_OTHER;
}

// ---------------------------------------------------------------- Julian day numbers

int32_t dateToJulian(int32_t year, uint32_t month, uint32_t day) {
  int64_t y = static_cast<int64_t>(year) - 1;
  uint32_t m = month >= 1 && month <= 12 ? month - 1 : 0;  // a checked date never needs the clamp
  bool leap = isLeapYear(year);
  // The month table counts February as 29 days, so from March on a common year uses a base one
  // lower. For 2000-01-01, y is 1999 and the sum is 729635 + 499 - 19 + 4 + 0 + 1 + 1721425 =
  // 2451545.
  int64_t base = (m < 2 || leap) ? 1721425 : 1721424;
  int64_t n = 365 * y + y / 4 - y / 100 + y / 400 + 30 * static_cast<int64_t>(m) + kMonthCorrection[m] + day + base;
  return static_cast<int32_t>(n);
}

void julianToDate(int32_t number, int32_t* year, uint32_t* month, uint32_t* day) {
  // 1721426 is the number of 0001-01-01, so days counts from zero at that date.
  int64_t days = static_cast<int64_t>(number) - 1721426;
  // The division rounds down for negative days as well, which keeps rest between 0 and 146096, the
  // span of one 400-year cycle.
  int64_t cycles = days >= 0 ? days / 146097 : -((-days + 146096) / 146097);
  int64_t rest = days - cycles * 146097;
  int64_t centuries = rest / 36524;
  // The last day of a cycle would otherwise fall into a fifth century. For 2000-12-31 rest is
  // 146096, and 146096 / 36524 is 4; the clamp leaves 3 centuries and 36524 days.
  if (centuries > 3) centuries = 3;
  rest -= centuries * 36524;
  int64_t quads = rest / 1461;
  rest -= quads * 1461;
  int64_t years = rest / 365;
  // The last day of a leap year needs the same clamp: in that example 1460 / 365 is 4, and
  // limiting it to 3 leaves day 365 of year 2000 instead of day 0 of 2001.
  if (years > 3) years = 3;
  rest -= years * 365;
  int64_t y = 1 + 400 * cycles + 100 * centuries + 4 * quads + years;
  static const uint16_t kBefore[2][13] = {{0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
                                          {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366}};
  const uint16_t* before = kBefore[isLeapYear(static_cast<int32_t>(y)) ? 1 : 0];
  // before[m] is the number of days up to the end of month m, so the search stops at the month
  // containing rest. Day 365 of a leap year stops at 12 and gives 365 - 335 + 1 = 31.
  uint32_t m = 1;
  while (m < 12 && rest >= before[m]) ++m;
  *year = static_cast<int32_t>(y);
  *month = m;
  *day = static_cast<uint32_t>(rest - before[m - 1] + 1);
}

// ---------------------------------------------------------------- GUIDs

int parseGuidText(const char* text, uint32_t length, SQLGUID* out) {
  // The last digit read is at position 36, so 37 characters suffice and the closing brace is
  // neither required nor examined; nor are the hyphens. Failure returns 1 without posting a
  // diagnostic.
  if (length < 37 || text[0] != '{') return 1;
  uint32_t data1 = 0, data2 = 0, data3 = 0, byte = 0;
  if (!readHex(text + 1, 8, &data1) || !readHex(text + 10, 4, &data2) || !readHex(text + 15, 4, &data3)) return 1;
  // The fields are collected in a local copy so that *out stays unchanged when a later digit is
  // bad.
  SQLGUID guid;
  guid.Data1 = data1;
  guid.Data2 = static_cast<unsigned short>(data2);
  guid.Data3 = static_cast<unsigned short>(data3);
  // The step from 22 to 25 skips the hyphen at 24.
  const uint32_t positions[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (uint32_t i = 0; i < 8; ++i) {
    if (!readHex(text + positions[i], 2, &byte)) return 1;
    guid.Data4[i] = static_cast<unsigned char>(byte);
  }
  *out = guid;
  return 0;
}

// The caller's buffer must hold 39 bytes: 38 characters and the terminator.
int formatGuidText(const SQLGUID* guid, char* out) {
  if (out == nullptr || guid == nullptr) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  out[0] = '{';
  writeHex(out + 1, guid->Data1, 8);
  out[9] = '-';
  writeHex(out + 10, guid->Data2, 4);
  out[14] = '-';
  writeHex(out + 15, guid->Data3, 4);
  out[19] = '-';
  writeHex(out + 20, guid->Data4[0], 2);
  writeHex(out + 22, guid->Data4[1], 2);
  out[24] = '-';
  for (uint32_t i = 0; i < 6; ++i) writeHex(out + 25 + 2 * i, guid->Data4[2 + i], 2);
  out[37] = '}';
  out[38] = 0;
  return 0;
}
