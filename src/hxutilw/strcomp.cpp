// strcomp: order and equality of UTF-16 texts.  Orders are by code point (so U+10000, a pair,
// sorts after U+FFFF) and case-insensitive forms compare ICU's per-code-point upper case.
#include <unicode/ustring.h>

#include "hxutilw/rtstrw.h"

namespace {

inline int16_t sign(int64_t v) { return static_cast<int16_t>(v < 0 ? -1 : (v > 0 ? 1 : 0)); }

// Code point of the character that contains unit i (a trail unit belongs to the lead before it).
uint32_t codePointContaining(const char16_t* text, uint32_t count, uint32_t i) {
  // Needed when two texts share a lead and first differ at the trail: D800 DC00 against D800 DC01
  // must compare as whole code points, not as lone trails.
  if (rtIsTrail(text[i]) && i > 0 && rtIsLead(text[i - 1])) return rtPairToCodePoint(text[i - 1], text[i]);
  uint32_t size;
  return rtCodePointAt(text, count, i, &size);
}

// Case-insensitive order of two counted texts, code point by code point.
int16_t compareNoCase(const char16_t* a, uint32_t aCount, const char16_t* b, uint32_t bCount) {
  uint32_t i = 0, j = 0;
  while (i < aCount && j < bCount) {
    uint32_t sa, sb;
    uint32_t ca = rtCodePointAt(a, aCount, i, &sa);
    uint32_t cb = rtCodePointAt(b, bCount, j, &sb);
    // Equal code points skip the upper-case lookup. Otherwise the upper-case values decide the
    // order, so "_" (5F) sorts after "a", which counts as 41.
    if (ca != cb) {
      uint32_t ua = charUpperCodePoint(ca), ub = charUpperCodePoint(cb);
      if (ua != ub) return ua < ub ? -1 : 1;
    }
    i += sa;
    j += sb;
  }
  // One text is a prefix of the other, ignoring case; the longer one sorts last.
  if (i < aCount) return 1;
  if (j < bCount) return -1;
  return 0;
}

}  // namespace

// Orders by raw unit value, so a pair ranks by its lead: D800 comes before FFFF here, unlike in
// strCompareCodePointW. The loop stops at the first terminator, so neither text is read past its
// end.
int16_t strCompareW(const char16_t* a, const char16_t* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return sign(static_cast<int32_t>(*a) - static_cast<int32_t>(*b));
}

int16_t strCompareNW(const char16_t* a, uint32_t aCount, const char16_t* b, uint32_t bCount) {
  uint32_t n = aCount < bCount ? aCount : bCount;
  for (uint32_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) {
      // Only the first differing unit needs decoding. For U+10000 against U+FFFF the units are
      // D800 and FFFF, but the code points give 1.
      uint32_t ca = codePointContaining(a, aCount, i), cb = codePointContaining(b, bCount, i);
      if (ca != cb) return ca < cb ? -1 : 1;
      return a[i] < b[i] ? -1 : 1;
    }
  }
  // The common part is equal, so the shorter text sorts first; 64 bits keep the difference of two
  // unsigned counts from overflowing.
  return sign(static_cast<int64_t>(aCount) - static_cast<int64_t>(bCount));
}

int16_t strCompareCodePointW(const char16_t* a, const char16_t* b) { return sign(u_strcmpCodePointOrder(a, b)); }

int strEqualW(const char16_t* a, const char16_t* b) { return strCompareW(a, b) == 0 ? 1 : 0; }

// Testing b for its terminator first keeps the loop inside b. The final test demands that b ends
// exactly at aCount, so "ab" does not equal "abc".
int strEqualNZW(const char16_t* a, uint32_t aCount, const char16_t* b) {
  for (uint32_t i = 0; i < aCount; ++i) {
    if (b[i] == 0 || a[i] != b[i]) return 0;
  }
  return b[aCount] == 0 ? 1 : 0;
}

int strEqualZNW(const char16_t* a, const char16_t* b, uint32_t bCount) { return strEqualNZW(b, bCount, a); }

// Both texts must have count readable units; a zero unit is compared like any other, and a count
// of 0 gives 1.
int strEqualNNW(const char16_t* a, const char16_t* b, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    if (a[i] != b[i]) return 0;
  }
  return 1;
}

int strEqualNoCaseNW(const char16_t* a, uint32_t aCount, const char16_t* b, uint32_t bCount) {
  // Different unit counts are unequal at once, without any case mapping.
  return aCount == bCount && compareNoCase(a, aCount, b, bCount) == 0 ? 1 : 0;
}

int strEqualNoCaseW(const char16_t* a, const char16_t* b) {
  return strEqualNoCaseNW(a, strLenW(a), b, strLenW(b));
}

int strEqualNoCaseNZW(const char16_t* a, uint32_t aCount, const char16_t* b) {
  return strEqualNoCaseNW(a, aCount, b, strLenW(b));
}

int strEqualNoCaseZNW(const char16_t* a, const char16_t* b, uint32_t bCount) {
  return strEqualNoCaseNW(a, strLenW(a), b, bCount);
}

int16_t strCompareNoCaseNZW(const char16_t* a, uint32_t aCount, const char16_t* b) {
  return compareNoCase(a, aCount, b, strLenW(b));
}

int16_t strCompareNoCaseNW(const char16_t* a, uint32_t aCount, const char16_t* b, uint32_t bCount) {
  return compareNoCase(a, aCount, b, bCount);
}
