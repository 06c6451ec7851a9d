/*
** convinterval: an interval value of one interval code as another of the same class.
**
** The value becomes a total (months, or seconds) in 64 bits, so that no field of the source
** can overflow it, and the target's fields are filled from the largest down; only the leading
** field can be too large for its 32 bits (22015).  What the target has no field for is dropped
** with the warning 01S07.  Only the fields of the source's own code are read: the others of the
** structure may hold anything.
*/
#include <cstring>

#include "framework/convprim.h"
#include "framework/valueprim.h"

using namespace convprim;

namespace {

/* ---- intervals ---- */

struct IntervalShape {
  int kind;  // 1 year-month, 2 day-time
  unsigned mask;
};

bool intervalShape(int code, IntervalShape* out) {
  static const IntervalShape kShapes[14] = {{0, 0},  {1, 32}, {1, 16}, {2, 8}, {2, 4},  {2, 2},  {2, 1},
                                            {1, 48}, {2, 12}, {2, 14}, {2, 15}, {2, 6}, {2, 7}, {2, 3}};
  if (code < 1 || code > 13) return false;
  *out = kShapes[code];
  return true;
}

}  // namespace

int convertInterval(int fromCode, const SQL_INTERVAL_STRUCT* from, int toCode, SQL_INTERVAL_STRUCT* to) {
  IntervalShape source, target;
  if (from == nullptr || to == nullptr || !intervalShape(fromCode, &source) || !intervalShape(toCode, &target))
    return fail(kStateHY000);
  if (source.kind != target.kind) return 1;
  const SQL_INTERVAL_STRUCT value = *from;  // the target may be the source
  SQL_INTERVAL_STRUCT out;
  std::memset(&out, 0, sizeof out);
  out.interval_type = static_cast<SQLINTERVAL>(toCode);
  out.interval_sign = value.interval_sign;
  bool lost = false;
  if (source.kind == 1) {
    const auto& ym = value.intval.year_month;
    uint64_t months = ((source.mask & 32) ? static_cast<uint64_t>(ym.year) * 12 : 0) + ((source.mask & 16) ? ym.month : 0);
    if (target.mask & 32) {
      uint64_t years = months / 12;
      if (years > 4294967295ull) return fail(kState22015);
      out.intval.year_month.year = static_cast<SQLUINTEGER>(years);
      months %= 12;
      if (target.mask & 16) {
        out.intval.year_month.month = static_cast<SQLUINTEGER>(months);
      } else if (months != 0) {
        lost = true;
      }
    } else {
      if (months > 4294967295ull) return fail(kState22015);
      out.intval.year_month.month = static_cast<SQLUINTEGER>(months);
    }
  } else {
    const auto& dt = value.intval.day_second;
    uint64_t seconds = ((source.mask & 8) ? static_cast<uint64_t>(dt.day) * 86400 : 0) +
                       ((source.mask & 4) ? static_cast<uint64_t>(dt.hour) * 3600 : 0) +
                       ((source.mask & 2) ? static_cast<uint64_t>(dt.minute) * 60 : 0) + ((source.mask & 1) ? dt.second : 0);
    static const struct {
      unsigned bit;
      uint64_t unit;
    } kFields[4] = {{8, 86400}, {4, 3600}, {2, 60}, {1, 1}};
    bool leading = true;
    uint64_t rest = seconds;
    for (const auto& field : kFields) {
      if ((target.mask & field.bit) == 0) continue;
      uint64_t v = rest / field.unit;
      rest %= field.unit;
      if (leading && v > 4294967295ull) return fail(kState22015);
      leading = false;
      auto n = static_cast<SQLUINTEGER>(v);
      if (field.bit == 8) out.intval.day_second.day = n;
      if (field.bit == 4) out.intval.day_second.hour = n;
      if (field.bit == 2) out.intval.day_second.minute = n;
      if (field.bit == 1) out.intval.day_second.second = n;
    }
    if (rest != 0) lost = true;
    if ((source.mask & 1) && (target.mask & 1)) {
      out.intval.day_second.fraction = dt.fraction;
    } else if ((source.mask & 1) && dt.fraction != 0) {
      lost = true;
    }
  }
  *to = out;
  if (lost) warn(kState01S07);
  return 0;
}
