/*
** convprim: shared routines of the value and date/time converters (see convprim.h).
**
** The C library's printf and strtod are exact (printf writes the exact decimal expansion of a
** double when asked for enough digits, strtod rounds correctly), but both read LC_NUMERIC.  They
** run here under a private "C" locale set for the calling thread only (uselocale), so an
** application's locale never changes a digit, and the host's global locale is never touched.
*/
#include "framework/convprim.h"

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>

#include "hxutilw/basediag.h"

namespace convprim {

int fail(uint16_t stateId) {
  raiseState(stateId);
  return 1;
}

int warn(uint16_t stateId) {
  raiseStateWarning(stateId);
  return 0;
}

namespace {

/* Days before each month in a year whose February has 30 days, less 30 per month. */
const int kMonthCorrection[12] = {0, 1, 0, 1, 1, 2, 2, 3, 4, 4, 5, 5};

bool isLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

/* The "C" locale, made once and kept for the life of the process. */
locale_t cLocale() {
  static locale_t made = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return made;
}

/* Sets the C locale for this thread while it lives. */
class CLocaleScope {
 public:
  CLocaleScope() {
    locale_t c = cLocale();
    if (c != static_cast<locale_t>(nullptr)) previous_ = uselocale(c);
  }
  ~CLocaleScope() {
    if (previous_ != static_cast<locale_t>(nullptr)) uselocale(previous_);
  }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_ = static_cast<locale_t>(nullptr);
};

}  // namespace

int64_t dateToJulian(int32_t year, int32_t month, int32_t day) {
  int64_t y = static_cast<int64_t>(year) - 1;
  int64_t m = month - 1;
  if (m < 0 || m > 11) m = 0;
  int64_t base = (m < 2 || isLeap(year)) ? 1721425 : 1721424;
  return 365 * y + y / 4 - y / 100 + y / 400 + 30 * m + kMonthCorrection[m] + day + base;
}

void julianToDate(int64_t julian, int32_t* year, int32_t* month, int32_t* day) {
  int64_t days = julian - kJulianOfYear1;  // days since 0001-01-01
  if (days < 0) days = 0;
  int64_t y = 1;
  y += 400 * (days / 146097);
  days %= 146097;
  int64_t centuries = days / 36524;
  if (centuries == 4) centuries = 3;  // the last day of a 400-year cycle
  y += 100 * centuries;
  days -= centuries * 36524;
  y += 4 * (days / 1461);
  days %= 1461;
  int64_t years = days / 365;
  if (years == 4) years = 3;  // the last day of a leap cycle
  y += years;
  days -= years * 365;
  static const int kLength[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int m = 0;
  for (; m < 11; ++m) {
    int length = kLength[m] + ((m == 1 && isLeap(y)) ? 1 : 0);
    if (days < length) break;
    days -= length;
  }
  *year = static_cast<int32_t>(y);
  *month = m + 1;
  *day = static_cast<int32_t>(days) + 1;
}

int dateIsValid(int32_t year, int32_t month, int32_t day, int negativeYears) {
  if (negativeYears) {
    if (year == 0 || year < -9999 || year > 9999) return 1;
  } else if (year < 1 || year > 9999) {
    return 1;
  }
  if (month < 1 || month > 12 || day < 1 || day > 31) return 1;
  if ((month == 4 || month == 6 || month == 9 || month == 11) && day > 30) return 1;
  if (month == 2) {
    int64_t leapYear = year < 0 ? 399 - static_cast<int64_t>(year) : year;
    if (day > (isLeap(leapYear) ? 29 : 28)) return 1;
  }
  return 0;
}

uint32_t doubleDigits(double value, uint32_t significant, char* digits, int32_t* point) {
  if (significant < 1) significant = 1;
  if (significant > 40) significant = 40;
  value = std::fabs(value);
  if (value == 0.0 || !std::isfinite(value)) {
    digits[0] = '0';
    *point = 1;
    return 1;
  }
  // 780 digits after the first hold the exact expansion of every double (at most 767
  // significant digits), so the rounding below sees the true remainder.
  char text[820];
  {
    CLocaleScope scope;
    std::snprintf(text, sizeof text, "%.780e", value);
  }
  char all[800];
  uint32_t count = 0;
  const char* p = text;
  for (; *p != 0 && *p != 'e' && *p != 'E'; ++p) {
    if (isDigit(*p) && count < sizeof all) all[count++] = *p;
  }
  int32_t exponent = (*p != 0) ? static_cast<int32_t>(std::strtol(p + 1, nullptr, 10)) : 0;
  uint32_t kept = count < significant ? count : significant;
  std::memcpy(digits, all, kept);
  int32_t pointPosition = exponent + 1;
  if (count > significant && all[significant] >= '5') {  // half up on the exact expansion
    int32_t i = static_cast<int32_t>(kept) - 1;
    for (; i >= 0; --i) {
      if (digits[i] == '9') {
        digits[i] = '0';
      } else {
        ++digits[i];
        break;
      }
    }
    if (i < 0) {  // 99..9 rounded to 10..0
      digits[0] = '1';
      for (uint32_t j = 1; j < kept; ++j) digits[j] = '0';
      ++pointPosition;
    }
  }
  while (kept > 1 && digits[kept - 1] == '0') --kept;
  *point = pointPosition;
  return kept;
}

double digitsToDouble(int negative, const char* digits, uint32_t count, int32_t point) {
  char text[80];
  uint32_t n = 0;
  if (negative) text[n++] = '-';
  text[n++] = '0';
  text[n++] = '.';
  for (uint32_t i = 0; i < count && i < 40; ++i) text[n++] = digits[i];
  n += static_cast<uint32_t>(std::snprintf(text + n, sizeof text - n, "e%d", static_cast<int>(point)));
  CLocaleScope scope;
  return std::strtod(text, nullptr);
}

void formatDigits(char* out, uint32_t width, uint64_t value) {
  uint64_t limit = 1;
  for (uint32_t i = 0; i < width; ++i) limit *= 10;
  if (value >= limit) {
    for (uint32_t i = 0; i < width; ++i) out[i] = '*';
    return;
  }
  for (uint32_t i = width; i > 0; --i) {
    out[i - 1] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

}  // namespace convprim
