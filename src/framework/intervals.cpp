// intervals: the interval codes' fields, the interval literal read and written, and the
// conversion between interval codes of one class.
#include <cstring>

#include "framework/valueprim.h"
#include "hxutilw/basediag.h"

namespace {

// Raised as a warning, not an error: convertInterval still stores the shortened value and returns
// 0.
constexpr uint16_t kState01S07 = 14;
constexpr uint16_t kState22015 = 40;
constexpr uint16_t kState22018 = 41;

struct IntervalShape {
  uint32_t mask;
  uint32_t intervalClass;
};

// Indexed by interval code less one, so the order of the rows is fixed. Each mask is one unbroken
// run of bits, which convertInterval relies on to keep a trailing field below the size of the unit
// before it.
const IntervalShape kShapes[13] = {
    {32, 1}, {16, 1}, {8, 2}, {4, 2}, {2, 2}, {1, 2}, {48, 1}, {12, 2}, {14, 2}, {15, 2}, {6, 2}, {7, 2}, {3, 2},
};

// Hands back 1 so that a caller can raise the state and leave in one return statement.
int fail(uint16_t state) {
  raiseState(state);
  return 1;
}

// Tab through carriage return are five consecutive codes, so one range test covers them, whatever
// the locale.
bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A cursor over the literal, bounded by its end.
struct Reader {
  const char* p;
  const char* end;

  void skipBlanks() {
    while (p < end && isBlank(*p)) ++p;
  }
  bool take(char c) {
    if (p < end && *p == c) {
      ++p;
      return true;
    }
    return false;
  }
  bool peek(char c) const { return p < end && *p == c; }
  // 0 with the value, 22018 when there is no digit, 22015 when it passes 32 bits.
  uint16_t number(uint32_t* value) {
    // q only looks ahead for a digit; p moves after a successful parse, so on either failure the
    // cursor stays where it was.
    const char* q = p;
    while (q < end && isBlank(*q)) ++q;
    if (q >= end || *q < '0' || *q > '9') return kState22018;
    const char* after = parseUnsignedBoundedA(p, end, value, nullptr);
    if (after == nullptr) return kState22015;
    p = after;
    return 0;
  }
};

// Produces the digits lowest first in tmp and then reverses them. The loop runs at least once, so
// zero gives one digit; 64 bits need at most 20. No terminator is written.
uint32_t writeUnsigned(char* out, uint64_t value) {
  char tmp[24];
  uint32_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (uint32_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

uint32_t decimalWidth(uint64_t value) {
  uint32_t n = 1;
  while (value >= 10) {
    value /= 10;
    ++n;
  }
  return n;
}

// Appends at out + w without knowing the room there, so the buffer handed to formatIntervalLiteral
// must hold the longest literal and its terminator.
struct Writer {
  char* out;
  uint32_t w = 0;
  void text(const char* z) {
    size_t n = std::strlen(z);
    std::memcpy(out + w, z, n);
    w += static_cast<uint32_t>(n);
  }
  void number(uint64_t v) { w += writeUnsigned(out + w, v); }
  void chr(char c) { out[w++] = c; }
};

// Tests the largest unit first, so a mask of several fields yields its leading one. The bracket is
// part of the text because the precision follows directly.
const char* leadingKeyword(uint32_t mask) {
  if (mask & INTERVAL_FIELD_YEAR) return "YEAR(";
  if (mask & INTERVAL_FIELD_MONTH) return "MONTH(";
  if (mask & INTERVAL_FIELD_DAY) return "DAY(";
  if (mask & INTERVAL_FIELD_HOUR) return "HOUR(";
  if (mask & INTERVAL_FIELD_MINUTE) return "MINUTE(";
  return "SECOND(";
}

uint32_t fieldCount(uint32_t mask) {
  uint32_t n = 0;
  // Each step clears the lowest set bit, so the loop runs once per field: 14, 12, 8, 0 counts
  // three.
  for (; mask != 0; mask &= mask - 1) ++n;
  return n;
}

}  // namespace

int intervalFields(int32_t code, uint32_t* intervalClass, uint32_t* mask) {
  // Raises no state and leaves both outputs alone, so each caller decides how to report an unknown
  // code.
  if (code < 1 || code > 13) return 1;
  *intervalClass = kShapes[code - 1].intervalClass;
  *mask = kShapes[code - 1].mask;
  return 0;
}

// Reads only what stands between the quotes; the fields expected there come from code, not from
// the words around them. The result is built in a local and copied at the end, so *out is
// unchanged on failure.
int parseIntervalText(int32_t code, const char* text, uint32_t length, SQL_INTERVAL_STRUCT* out) {
  uint32_t cls = 0, mask = 0;
  if (intervalFields(code, &cls, &mask) != 0) return fail(RT_STATE_HY000);
  SQL_INTERVAL_STRUCT value;
  std::memset(&value, 0, sizeof value);
  value.interval_type = static_cast<SQLINTERVAL>(code);
  // The search is bounded by length, so the text needs no terminator.
  const char* quote = static_cast<const char*>(std::memchr(text, '\'', length));
  if (quote == nullptr) return fail(kState22018);
  Reader r{quote + 1, text + length};
  // The sign must follow the quote directly, and applies to the interval as a whole; the fields
  // themselves are unsigned.
  if (r.take('-')) value.interval_sign = SQL_TRUE;
  else r.take('+');
  uint16_t state = 0;
  if (cls == INTERVAL_CLASS_YEAR_MONTH) {
    bool year = (mask & INTERVAL_FIELD_YEAR) != 0;
    if (year && (state = r.number(&value.intval.year_month.year)) != 0) return fail(state);
    if (mask & INTERVAL_FIELD_MONTH) {
      r.skipBlanks();
      if (year && !r.take('-')) return fail(kState22018);
      if ((state = r.number(&value.intval.year_month.month)) != 0) return fail(state);
      // Only a month behind a year is limited to 11. As the sole field it leads and may be larger,
      // so '30' is accepted for a month interval.
      if (year && value.intval.year_month.month > 11) return fail(kState22015);
    }
  } else {
    auto& ds = value.intval.day_second;
    // Set once a larger field has been read. From then on a field needs its separator and must
    // stay within its unit; the leading field is limited only by 32 bits.
    bool before = false;
    if (mask & INTERVAL_FIELD_DAY) {
      if ((state = r.number(&ds.day)) != 0) return fail(state);
      before = true;
    }
    if (mask & INTERVAL_FIELD_HOUR) {
      r.skipBlanks();
      if ((state = r.number(&ds.hour)) != 0) return fail(state);
      if (before && ds.hour > 23) return fail(kState22015);
      before = true;
    }
    if (mask & INTERVAL_FIELD_MINUTE) {
      r.skipBlanks();
      if (before && !r.take(':')) return fail(kState22018);
      if ((state = r.number(&ds.minute)) != 0) return fail(state);
      if (before && ds.minute > 59) return fail(kState22015);
      before = true;
    }
    if (mask & INTERVAL_FIELD_SECOND) {
      r.skipBlanks();
      if (before) {
        if (!r.take(':')) return fail(kState22018);
        if ((state = r.number(&ds.second)) != 0) return fail(state);
        if (ds.second > 59) return fail(kState22015);
      } else if (r.peek('.')) {
        // A literal such as '.5' has no whole seconds. This is accepted only where seconds lead;
        // after minutes a digit is required.
        ds.second = 0;
      } else if ((state = r.number(&ds.second)) != 0) {
        return fail(state);
      }
      if (r.take('.')) {
        uint32_t digits = 0, nanos = 0;
        while (r.p < r.end && *r.p >= '0' && *r.p <= '9') {
          // Counting before the multiplication keeps nanos below 10^9, so it cannot overflow 32
          // bits.
          if (++digits > 9) return fail(kState22018);
          nanos = nanos * 10 + static_cast<uint32_t>(*r.p++ - '0');
        }
        // No digit after the point is a zero fraction: the literal writer puts the point there
        // at scale 0, and what it writes must read back.
        for (uint32_t i = digits; i < 9; ++i) nanos *= 10;
        // The fraction is held in billionths: ".25" reads as 25 with two digits, and seven
        // multiplications by ten make it 250000000.
        ds.fraction = nanos;
      }
    }
  }
  r.skipBlanks();
  if (!r.take('\'')) return fail(kState22018);
  *out = value;
  return 0;
}

// Writes the text as it checks the fields, so after a failure out may hold a partial literal,
// while *length is set only on success.
int formatIntervalLiteral(int32_t code, const SQL_INTERVAL_STRUCT* value, char* out, uint32_t* length,
                          int32_t columnSize, int32_t scale) {
  uint32_t cls = 0, mask = 0;
  if (intervalFields(code, &cls, &mask) != 0) return fail(RT_STATE_HY000);
  if (scale < 0) return fail(kState22015);
  if (scale > 9) scale = 9;  // nine fraction digits are all a value holds
  // Holds the value of the first field, which is compared with the leading precision once that is
  // known.
  uint64_t leading = 0;
  Writer wr{out};
  wr.text("INTERVAL '");
  if (value->interval_sign == SQL_TRUE) wr.chr('-');
  if (cls == INTERVAL_CLASS_YEAR_MONTH) {
    const auto& ym = value->intval.year_month;
    if (mask & INTERVAL_FIELD_YEAR) {
      leading = ym.year;
      wr.number(ym.year);
      if (mask & INTERVAL_FIELD_MONTH) {
        if (ym.month > 11) return fail(kState22015);
        wr.chr('-');
        wr.number(ym.month);
      }
    } else {
      leading = ym.month;
      wr.number(ym.month);
    }
  } else {
    const auto& ds = value->intval.day_second;
    bool before = false;
    // Each field leaves behind the separator the next one needs, so the leading field gets none,
    // whichever it is.
    const char* separator = "";
    if (mask & INTERVAL_FIELD_DAY) {
      leading = ds.day;
      wr.number(ds.day);
      before = true;
      separator = " ";
    }
    if (mask & INTERVAL_FIELD_HOUR) {
      if (before && ds.hour > 23) return fail(kState22015);
      if (!before) leading = ds.hour;
      wr.text(separator);
      wr.number(ds.hour);
      before = true;
      separator = ":";
    }
    if (mask & INTERVAL_FIELD_MINUTE) {
      if (before && ds.minute > 59) return fail(kState22015);
      if (!before) leading = ds.minute;
      wr.text(separator);
      wr.number(ds.minute);
      before = true;
      separator = ":";
    }
    if (mask & INTERVAL_FIELD_SECOND) {
      if (before && ds.second > 59) return fail(kState22015);
      if (ds.fraction >= 1000000000u) return fail(kState22015);
      if (!before) leading = ds.second;
      wr.text(separator);
      wr.number(ds.second);
      wr.chr('.');
      char nine[9];
      format9Digits(ds.fraction, nine);
      // Digits past the scale must be zero, since dropping them would change the value: a fraction
      // of 250000000 passes at scale 2 but fails at scale 1.
      for (int32_t i = scale; i < 9; ++i)
        if (nine[i] != '0') return fail(kState22015);
      for (int32_t i = 0; i < scale; ++i) wr.chr(nine[i]);
    }
  }
  // The leading precision: the column size less the width of the trailing fields.
  uint32_t trailing = fieldCount(mask) - 1;
  int64_t precision = columnSize;
  if (trailing > 0) {
    // Every trailing field takes two digits and a separator. With three of them, seconds included,
    // at scale 6 and column size 18, the precision is 18 - 9 - 7 = 2.
    precision -= 3 * static_cast<int64_t>(trailing);
    if ((mask & INTERVAL_FIELD_SECOND) && scale > 0) precision -= scale + 1;
  }
  // Refuses a leading value with more digits than the precision, such as 100 at precision 2,
  // rather than write a literal that contradicts itself.
  if (precision < 1 || decimalWidth(leading) > precision) return fail(kState22015);
  wr.text("' ");
  wr.text(leadingKeyword(mask));
  wr.number(static_cast<uint64_t>(precision));
  if (trailing == 0) {
    // Seconds alone carry both precision and scale in one pair of brackets; as a trailing field
    // they get only the scale.
    if (mask == INTERVAL_FIELD_SECOND) {
      wr.chr(',');
      wr.number(static_cast<uint64_t>(scale));
    }
    wr.chr(')');
  } else if (mask & INTERVAL_FIELD_SECOND) {
    wr.text(") TO SECOND(");
    wr.number(static_cast<uint64_t>(scale));
    wr.chr(')');
  } else if (mask & INTERVAL_FIELD_MINUTE) {
    wr.text(") TO MINUTE");
  } else if (mask & INTERVAL_FIELD_HOUR) {
    wr.text(") TO HOUR");
  } else {
    wr.text(") TO MONTH");
  }
  out[wr.w] = 0;
  *length = wr.w;
  return 0;
}

// Reduces the source to one count, of months or of seconds, and splits it again by the target's
// fields. Unknown codes or different classes return 1 with no state raised; a leading field that
// overflows raises one.
int convertInterval(int32_t fromCode, const SQL_INTERVAL_STRUCT* from, int32_t toCode, SQL_INTERVAL_STRUCT* to) {
  uint32_t fromClass = 0, fromMask = 0, toClass = 0, toMask = 0;
  if (intervalFields(fromCode, &fromClass, &fromMask) != 0 || intervalFields(toCode, &toClass, &toMask) != 0 ||
      fromClass != toClass)
    return 1;
  SQL_INTERVAL_STRUCT result;
  std::memset(&result, 0, sizeof result);
  result.interval_type = static_cast<SQLINTERVAL>(toCode);
  result.interval_sign = from->interval_sign;
  bool lost = false;
  if (fromClass == INTERVAL_CLASS_YEAR_MONTH) {
    const auto& ym = from->intval.year_month;
    // 64 bits hold twelve times the largest 32-bit year, so the sum cannot wrap before the range
    // checks below.
    uint64_t months = 0;
    if (fromMask & INTERVAL_FIELD_YEAR) months += 12 * static_cast<uint64_t>(ym.year);
    if (fromMask & INTERVAL_FIELD_MONTH) months += ym.month;
    uint64_t lead;
    if (toMask & INTERVAL_FIELD_YEAR) {
      lead = months / 12;
      // With no month field the remainder is dropped: 14 months become 1 year, and the 2 left over
      // set lost.
      if (toMask & INTERVAL_FIELD_MONTH) result.intval.year_month.month = static_cast<SQLUINTEGER>(months % 12);
      else lost = months % 12 != 0;
      if (lead > 0xFFFFFFFFu) return fail(kState22015);
      result.intval.year_month.year = static_cast<SQLUINTEGER>(lead);
    } else {
      if (months > 0xFFFFFFFFu) return fail(kState22015);
      result.intval.year_month.month = static_cast<SQLUINTEGER>(months);
    }
  } else {
    const auto& ds = from->intval.day_second;
    uint64_t seconds = 0;
    if (fromMask & INTERVAL_FIELD_DAY) seconds += 86400 * static_cast<uint64_t>(ds.day);
    if (fromMask & INTERVAL_FIELD_HOUR) seconds += 3600 * static_cast<uint64_t>(ds.hour);
    if (fromMask & INTERVAL_FIELD_MINUTE) seconds += 60 * static_cast<uint64_t>(ds.minute);
    if (fromMask & INTERVAL_FIELD_SECOND) seconds += ds.second;
    uint32_t fraction = (fromMask & INTERVAL_FIELD_SECOND) ? ds.fraction : 0;
    auto& out = result.intval.day_second;
    const uint32_t units[4] = {INTERVAL_FIELD_DAY, INTERVAL_FIELD_HOUR, INTERVAL_FIELD_MINUTE, INTERVAL_FIELD_SECOND};
    const uint64_t sizes[4] = {86400, 3600, 60, 1};
    SQLUINTEGER* fields[4] = {&out.day, &out.hour, &out.minute, &out.second};
    uint64_t rest = seconds;
    bool leadingDone = false;
    // Goes from the largest unit down, each field taking what fits and leaving the rest. For hours
    // and minutes, 90061 seconds give 25 hours and 1 minute, with 1 second lost.
    for (int i = 0; i < 4; ++i) {
      if (!(toMask & units[i])) continue;
      uint64_t v = rest / sizes[i];
      rest %= sizes[i];
      // Only the first field can pass 32 bits; later ones divide a remainder already smaller than
      // the unit before.
      if (!leadingDone && v > 0xFFFFFFFFu) return fail(kState22015);
      *fields[i] = static_cast<SQLUINTEGER>(v);
      leadingDone = true;
    }
    if (rest != 0) lost = true;
    if (toMask & INTERVAL_FIELD_SECOND) out.fraction = fraction;
    else if (fraction != 0) lost = true;
  }
  *to = result;
  // Raised after the result is stored, so the caller has the truncated value together with the
  // warning.
  if (lost) raiseStateWarning(kState01S07);
  return 0;
}
