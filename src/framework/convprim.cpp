/*
** convprim: shared routines of the value and date/time converters (see convprim.h).
**
** The C library's strtod rounds correctly but reads LC_NUMERIC.  It runs here under a private
** "C" locale set for the calling thread only (uselocale), so an application's locale never
** changes a digit, and the host's global locale is never touched.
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

int convFail(uint16_t stateId) {
  raiseState(stateId);
  return 1;
}

int convWarn(uint16_t stateId) {
  raiseStateWarning(stateId);
  return 0;
}

namespace {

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

}  // namespace convprim
