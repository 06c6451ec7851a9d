/*
** convdatetime: values into and out of the date, time, timestamp and time-with-fraction kinds,
** and their text forms (see convvalue.h).
**
** Text loses the white space around it and is narrowed, then read by the date and time parsers
** of valueprim.h at fixed positions: every digit position is checked, a short timestamp text
** takes its missing time characters from "00:00:00", and a leading "-" is a negative year where
** the connection allows them.  A time text is recognised before the 10-character date test, so
** "13:14:15.5" is a time.  Text longer than any date or time text is none (it is never cut to a
** scratch size and then read as if it ended there).  Whether a value lost something, and what
** that means for the mode, is judged here, not by the parsers.
*/
#include <atomic>
#include <cstring>
#include <ctime>

#include "framework/convprim.h"
#include "framework/convvalue.h"
#include "framework/valueprim.h"

using namespace convprim;

namespace {

/* Short names of the value kinds. */
enum : int {
  kChar = KIND_CHAR,
  kDate = KIND_DATE,
  kTime = KIND_TIME,
  kTimestamp = KIND_TIMESTAMP,
  kTimeFraction = KIND_TIME_FRACTION,
};

constexpr uint32_t kCpUtf16Le = 1014;
constexpr uint32_t kScratch = 64;  // no date or time text is longer; longer text is no date

std::atomic<ConvTodayFunction> gToday{nullptr};

void today(int16_t* year, uint16_t* month, uint16_t* day) {
  ConvTodayFunction f = gToday.load();
  if (f != nullptr) {
    f(year, month, day);
    return;
  }
  time_t now = time(nullptr);
  struct tm local {};
  if (localtime_r(&now, &local) == nullptr) {  // never for the clock's own time; the epoch's date if so
    local.tm_year = 70;
    local.tm_mday = 1;
  }
  *year = static_cast<int16_t>(local.tm_year + 1900);
  *month = static_cast<uint16_t>(local.tm_mon + 1);
  *day = static_cast<uint16_t>(local.tm_mday);
}

struct Job {
  int targetKind;
  int mode;
  uint32_t flags;
  uint16_t maxSecond;
  int negativeYears;
  bool truncated;

  bool odbc2() const { return (flags & CONV_FLAG_ODBC2) != 0; }
  bool odbc3Param() const { return mode == CONV_MODE_PARAMETER && !odbc2(); }
};

/* Text that is no date, time or timestamp. */
int textError(const Job& job) { return convFail((job.flags & CONV_FLAG_ODBC3) != 0 ? kState22018 : kState22008); }

bool isSpace(uint32_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }
/* The text without the white space around it, narrowed into scratch (units above 127 become
** "*"); 1 when it is longer than any date or time text. */
int narrowText(uint32_t codePage, const unsigned char* data, uint32_t length, char* scratch, uint32_t* outLength) {
  const bool wide = codePage == kCpUtf16Le;
  uint32_t count = wide ? length / 2 : length;
  auto at = [&](uint32_t i) -> uint32_t {
    return wide ? (data[2 * i] | (static_cast<uint32_t>(data[2 * i + 1]) << 8)) : data[i];
  };
  uint32_t begin = 0, end = count;
  while (begin < end && isSpace(at(begin))) ++begin;
  while (end > begin && isSpace(at(end - 1))) --end;
  if (end - begin > kScratch) return 1;
  for (uint32_t i = begin; i < end; ++i) {
    uint32_t c = at(i);
    scratch[i - begin] = c > 127 ? '*' : static_cast<char>(c);
  }
  *outLength = end - begin;
  return 0;
}

/* 1 when the text starts with a negative year the connection allows. */
uint32_t yearOffset(const Job& job, const char* text, uint32_t length) {
  return (job.negativeYears && length > 0 && text[0] == '-') ? 1 : 0;
}

template <typename T>
T load(const void* source) {
  T value;
  std::memcpy(&value, source, sizeof value);
  return value;
}

template <typename T>
void put(void* target, uint32_t* length, const T& value) {
  std::memcpy(target, &value, sizeof value);
  *length = sizeof value;
}

/* ---- text forms ---- */

uint32_t writeDateText(char* out, int32_t year, uint32_t month, uint32_t day) {
  uint32_t n = 0;
  uint32_t magnitude = static_cast<uint32_t>(year < 0 ? -year : year);
  if (year < 0) out[n++] = '-';
  if (magnitude >= 10000) {  // the year 10,000 and later take five digits, never asterisks
    out[n++] = static_cast<char>('0' + magnitude / 10000 % 10);
    magnitude %= 10000;
  }
  format4Digits(magnitude, out + n);
  n += 4;
  out[n++] = '-';
  format2Digits(month, out + n);
  n += 2;
  out[n++] = '-';
  format2Digits(day, out + n);
  return n + 2;
}

uint32_t writeClockText(char* out, uint32_t hour, uint32_t minute, uint32_t second) {
  format2Digits(hour, out);
  out[2] = ':';
  format2Digits(minute, out + 3);
  out[5] = ':';
  format2Digits(second, out + 6);
  return 8;
}

uint32_t writeFractionText(char* out, uint32_t fraction, int32_t scale) {
  if (scale <= 0) return 0;
  if (scale > 9) scale = 9;  // a server's scale beyond nanoseconds has no more digits to give
  char nine[9];
  format9Digits(fraction, nine);
  out[0] = '.';
  std::memcpy(out + 1, nine, static_cast<size_t>(scale));
  return 1 + static_cast<uint32_t>(scale);
}

int writeText(Job& job, const char* text, uint32_t length, uint32_t minimum, uint32_t targetCodePage, void* target,
              uint32_t size, uint32_t* outLength) {
  const bool wide = targetCodePage == kCpUtf16Le;
  const uint32_t room = wide ? size / 2 : size;
  if (room < minimum) {
    return convFail(job.odbc3Param() ? kState22001 : kState22003);
  }
  uint32_t copied = length < room ? length : room;
  auto* out = static_cast<unsigned char*>(target);
  for (uint32_t i = 0; i < copied; ++i) {
    if (wide) {
      out[2 * i] = static_cast<unsigned char>(text[i]);
      out[2 * i + 1] = 0;
    } else {
      out[i] = static_cast<unsigned char>(text[i]);
    }
  }
  if (copied < length) job.truncated = true;
  uint32_t reported = (job.truncated && job.mode == CONV_MODE_NO_TRUNCATION) ? length : copied;
  *outLength = wide ? reported * 2 : reported;
  return 0;
}

int toText(Job& job, int sourceKind, const void* source, uint32_t targetCodePage, void* target, uint32_t size,
           int32_t scale, uint32_t* outLength) {
  char text[48];
  uint32_t n = 0;
  uint32_t minimum = 8;
  if (sourceKind == kDate) {
    auto date = load<DATE_STRUCT>(source);
    n = writeDateText(text, date.year, date.month, date.day);
    minimum = 10;
  } else if (sourceKind == kTime) {
    auto time = load<TIME_STRUCT>(source);
    n = writeClockText(text, time.hour, time.minute, time.second);
  } else if (sourceKind == kTimeFraction) {
    auto time = load<TimeWithFraction>(source);
    n = writeClockText(text, time.hour, time.minute, time.second);
    n += writeFractionText(text + n, time.fraction, scale);
  } else {
    auto stamp = load<TIMESTAMP_STRUCT>(source);
    n = writeDateText(text, stamp.year, stamp.month, stamp.day);
    text[n++] = ' ';
    uint32_t minute = stamp.minute, second = stamp.second;
    if (scale == -2) {  // minutes: the seconds are not part of the value
      if (second != 0) job.truncated = true;
      second = 0;
    } else if (scale == -4) {  // hours: neither minutes nor seconds are
      if (minute != 0 || second != 0) job.truncated = true;
      minute = 0;
      second = 0;
    }
    n += writeClockText(text + n, stamp.hour, minute, second);
    n += writeFractionText(text + n, stamp.fraction, scale);
    minimum = 19;
  }
  return writeText(job, text, n, minimum, targetCodePage, target, size, outLength);
}

/* Whether a nonzero digit follows the first nine of a fraction at text[from..length). */
bool nonzeroBeyondNanos(const char* text, uint32_t from, uint32_t length) {
  for (uint32_t i = from + 9; i < length; ++i) {
    if (text[i] != '0') return true;
  }
  return false;
}

int textToDateTime(Job& job, const char* text, uint32_t length, void* target, uint32_t* outLength) {
  const uint32_t o = yearOffset(job, text, length);
  const bool timeText = looksLikeTimeText(text, length);  // before the date test: "13:14:15.5"
  const bool stampText = looksLikeTimestampText(text + o, length - o);
  switch (job.targetKind) {
    case kDate: {
      DATE_STRUCT date;
      if (length == 10 + o) {
        if (parseDateText(text, length, &date, job.negativeYears, job.flags) != 0) return 1;
      } else {
        TIMESTAMP_STRUCT stamp;
        if (parseTimestampText(text, length, &stamp, job.maxSecond, job.negativeYears, job.flags) != 0) return 1;
        if (stamp.hour != 0 || stamp.minute != 0 || stamp.second != 0 || stamp.fraction != 0) job.truncated = true;
        date = DATE_STRUCT{stamp.year, stamp.month, stamp.day};
      }
      put(target, outLength, date);
      return 0;
    }
    case kTime:
    case kTimeFraction: {
      TimeWithFraction time;
      if (timeText) {
        // Read as a time with fraction, so that a malformed fraction fails for either kind.
        if (parseTimeText(text, length, &time, KIND_TIME_FRACTION, job.maxSecond, job.flags) != 0) return 1;
        if (job.targetKind == kTime && nonzeroBeyondNanos(text, 9, length)) job.truncated = true;
      } else if (stampText) {
        TIMESTAMP_STRUCT stamp;
        if (parseTimestampText(text, length, &stamp, job.maxSecond, job.negativeYears, job.flags) != 0) return 1;
        time = TimeWithFraction{stamp.hour, stamp.minute, stamp.second, stamp.fraction};
      } else {
        return textError(job);
      }
      if (job.targetKind == kTime) {
        if (time.fraction != 0) job.truncated = true;
        put(target, outLength, TIME_STRUCT{time.hour, time.minute, time.second});
      } else {
        put(target, outLength, time);
      }
      return 0;
    }
    default: {  // timestamp
      TIMESTAMP_STRUCT stamp{};
      if (timeText) {
        char joined[11 + 36];
        if (length > 36) return textError(job);
        std::memcpy(joined, "2002-05-15 ", 11);
        std::memcpy(joined + 11, text, length);
        if (parseTimestampText(joined, 11 + length, &stamp, job.maxSecond, 0, job.flags) != 0) return 1;
        int16_t year;
        uint16_t month, day;
        today(&year, &month, &day);
        stamp.year = year;
        stamp.month = month;
        stamp.day = day;
      } else if (length == 10 + o) {
        DATE_STRUCT date;
        if (parseDateText(text, length, &date, job.negativeYears, job.flags) != 0) return 1;
        stamp.year = date.year;
        stamp.month = date.month;
        stamp.day = date.day;
      } else if (parseTimestampText(text, length, &stamp, job.maxSecond, job.negativeYears, job.flags) != 0) {
        return 1;
      }
      put(target, outLength, stamp);
      return 0;
    }
  }
}

/* Date and time kinds among themselves; 2 when the pair is none of them. */
int between(Job& job, int sourceKind, const void* source, void* target, uint32_t* outLength) {
  TIMESTAMP_STRUCT s{};
  bool hasDate = false;
  switch (sourceKind) {
    case kDate: {
      auto d = load<DATE_STRUCT>(source);
      s.year = d.year;
      s.month = d.month;
      s.day = d.day;
      hasDate = true;
      break;
    }
    case kTime: {
      auto t = load<TIME_STRUCT>(source);
      s.hour = t.hour;
      s.minute = t.minute;
      s.second = t.second;
      break;
    }
    case kTimeFraction: {
      auto t = load<TimeWithFraction>(source);
      s.hour = t.hour;
      s.minute = t.minute;
      s.second = t.second;
      s.fraction = t.fraction;
      break;
    }
    case kTimestamp:
      s = load<TIMESTAMP_STRUCT>(source);
      hasDate = true;
      break;
    default:
      return 2;
  }
  switch (job.targetKind) {
    case kDate:
      if (!hasDate) return 2;
      if (s.hour != 0 || s.minute != 0 || s.second != 0 || s.fraction != 0) job.truncated = true;
      put(target, outLength, DATE_STRUCT{s.year, s.month, s.day});
      return 0;
    case kTime:
      if (sourceKind == kDate) return 2;
      if (s.fraction != 0) job.truncated = true;
      put(target, outLength, TIME_STRUCT{s.hour, s.minute, s.second});
      return 0;
    case kTimeFraction:
      if (sourceKind == kDate) return 2;
      put(target, outLength, TimeWithFraction{s.hour, s.minute, s.second, s.fraction});
      return 0;
    default:  // timestamp
      if (!hasDate) {
        int16_t year;
        uint16_t month, day;
        today(&year, &month, &day);
        s.year = year;
        s.month = month;
        s.day = day;
      }
      put(target, outLength, s);
      return 0;
  }
}

bool isDateTimeKind(int kind) { return kind == kDate || kind == kTime || kind == kTimestamp || kind == kTimeFraction; }

}  // namespace

void convSetTodayFunction(ConvTodayFunction function) { gToday.store(function); }

int convertDateTime(int sourceKind, uint32_t sourceCodePage, const void* source, uint32_t sourceLength,
                    int targetKind, uint32_t targetCodePage, void* target, uint32_t* outLength, uint32_t size,
                    int32_t scale, int mode, uint16_t maxSecond, int negativeYears, uint32_t flags) {
  if (source == nullptr || target == nullptr) return convFail(kStateHY000);
  Job job{targetKind, mode, flags, maxSecond, negativeYears, false};
  uint32_t length = 0;
  int rc = 2;
  if (targetKind == kChar && isDateTimeKind(sourceKind)) {
    rc = toText(job, sourceKind, source, targetCodePage, target, size, scale, &length);
  } else if (sourceKind == kChar && isDateTimeKind(targetKind)) {
    char text[kScratch];
    uint32_t textLength = 0;
    if (narrowText(sourceCodePage, static_cast<const unsigned char*>(source), sourceLength, text, &textLength) != 0)
      return textError(job);
    rc = textToDateTime(job, text, textLength, target, &length);
  } else if (isDateTimeKind(targetKind)) {
    rc = between(job, sourceKind, source, target, &length);
  }
  if (rc == 2) {  // a number meets a date: through Julian day numbers
    return convertValue(sourceKind, sourceCodePage, source, sourceLength, targetKind, targetCodePage, target,
                        outLength, size, scale, mode, flags);
  }
  if (rc != 0) return 1;
  if (job.truncated) {
    if (job.odbc3Param()) {
      return convFail(targetKind == kChar ? kState22001 : kState22008);
    }
    if (mode == CONV_MODE_COLUMN || (mode == CONV_MODE_PARAMETER && job.odbc2())) convWarn(kState01S07);
  }
  if (outLength != nullptr) *outLength = length;
  return 0;
}
