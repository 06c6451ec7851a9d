/*
** rttextunits: the two steps over text units that the scanner and the keyword=value lists both
** write their algorithms with, once for UTF-16 and narrow text alike: the value of a unit (a
** narrow byte taken unsigned, so that it compares with character codes and never sign-extends)
** and the length of a NUL-terminated text.  Only those two modules include it.
*/
#ifndef HXUTILW_RTTEXTUNITS_H
#define HXUTILW_RTTEXTUNITS_H

#include <cstdint>

namespace rttextunits {

inline uint32_t unitValue(char16_t u) { return u; }
inline uint32_t unitValue(char c) { return static_cast<unsigned char>(c); }

/* Units before the terminator; 0 for a null text. */
template <typename U>
uint32_t zLength(const U* z) {
  uint32_t n = 0;
  if (z != nullptr)
    while (z[n] != 0) ++n;
  return n;
}

}  // namespace rttextunits

#endif
