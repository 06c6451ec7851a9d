// strfuncw: length, search, copy, quote and trim routines over UTF-16 text.  Every search steps
// by character, so a pattern never matches from the trail unit of a surrogate pair, and a match
// never ends on the lead unit of one.
#include <unicode/uchar.h>

#include "hxutilw/rtstrw.h"

namespace {

// ICU's whitespace test leaves out the no-break spaces, so U+00A0 is neither trimmed nor skipped.
inline bool isSpaceCodePoint(uint32_t cp) { return u_isWhitespace(static_cast<UChar32>(cp)) != 0; }

// Case-insensitive comparison of the code points of a[0..aCount) with b over b's whole length
// (the text may continue beyond); true when every code point of b matches.
bool restMatchesNoCase(const char16_t* a, uint32_t aCount, const char16_t* b, uint32_t bCount) {
  // The two indexes advance separately, each by the size of its own character. Comparing whole
  // code points also means that a lone lead at the end of b cannot match the first half of a pair
  // in a.
  uint32_t i = 0, j = 0;
  while (j < bCount) {
    if (i >= aCount) return false;
    uint32_t sa, sb;
    uint32_t ca = rtCodePointAt(a, aCount, i, &sa);
    uint32_t cb = rtCodePointAt(b, bCount, j, &sb);
    if (ca != cb && charUpperCodePoint(ca) != charUpperCodePoint(cb)) return false;
    i += sa;
    j += sb;
  }
  return true;
}

// True when a match ending before text[end] would end between the two units of a pair: its last
// unit would be a lead whose trail stays outside.
inline bool endsInsidePair(const char16_t* text, uint32_t count, uint32_t end) {
  return end > 0 && end < count && rtIsLead(text[end - 1]) && rtIsTrail(text[end]);
}

}  // namespace

uint32_t strLenW(const char16_t* text) {
  uint32_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Looking at text[i + 1] stays in bounds, because a lead at i is not the terminator; at worst the
// next unit is.
uint32_t strCharCountW(const char16_t* text) {
  uint32_t chars = 0;
  for (uint32_t i = 0; text[i] != 0; ++chars) i += (rtIsLead(text[i]) && rtIsTrail(text[i + 1])) ? 2 : 1;
  return chars;
}

const char16_t* strFindCharNW(const char16_t* text, uint32_t count, char16_t unit) {
  if (text == nullptr) return nullptr;
  for (uint32_t i = 0; i < count; i += rtCharSizeAt(text, count, i)) {
    // The size test hides the halves of a pair: searching D83D DE00 for D83D finds nothing, while
    // an unpaired D83D is found.
    if (rtCharSizeAt(text, count, i) == 1 && text[i] == unit) return text + i;
  }
  return nullptr;
}

const char16_t* strFindCharW(const char16_t* text, char16_t unit) {
  // The terminator is outside the counted length, so searching for unit 0 returns null.
  return text ? strFindCharNW(text, strLenW(text), unit) : nullptr;
}

// Walks backwards from the end and returns the last match. A trail directly after a lead is
// stepped over as one character, the same grouping a forward walk makes.
const char16_t* strFindLastCharNW(const char16_t* text, uint32_t count, char16_t unit) {
  if (text == nullptr) return nullptr;
  uint32_t i = count;
  while (i > 0) {
    if (i >= 2 && rtIsTrail(text[i - 1]) && rtIsLead(text[i - 2])) {
      i -= 2;  // a pair is never a BMP character
      continue;
    }
    --i;
    if (text[i] == unit) return text + i;
  }
  return nullptr;
}

const char16_t* strFindSubNW(const char16_t* text, uint32_t count, const char16_t* pattern, uint32_t patternCount) {
  // An empty pattern matches nowhere rather than at the start, and a pattern longer than the text
  // is refused before the loop.
  if (text == nullptr || patternCount == 0 || patternCount > count) return nullptr;
  for (uint32_t i = 0; i + patternCount <= count; i += rtCharSizeAt(text, count, i)) {
    uint32_t k = 0;
    while (k < patternCount && text[i + k] == pattern[k]) ++k;
    // Units may be equal and still split a character: the pattern "a" D83D must not match the text
    // "a" D83D DE00.
    if (k == patternCount && !endsInsidePair(text, count, i + patternCount)) return text + i;
  }
  return nullptr;
}

const char16_t* strFindSubW(const char16_t* text, const char16_t* pattern, uint32_t patternCount) {
  return text ? strFindSubNW(text, strLenW(text), pattern, patternCount) : nullptr;
}

const char16_t* strFindCharNoCaseNW(const char16_t* text, uint32_t count, char16_t unit) {
  if (text == nullptr) return nullptr;
  uint32_t upper = charUpperCodePoint(unit);
  for (uint32_t i = 0; i < count;) {
    uint32_t size;
    uint32_t cp = rtCodePointAt(text, count, i, &size);
    // Three tests cover both directions of case: unit "a" finds "A" through upper, and unit "A"
    // finds "a" through the upper case of the text's character.
    if (cp == unit || cp == upper || charUpperCodePoint(cp) == unit) return text + i;
    i += size;
  }
  return nullptr;
}

const char16_t* strFindCharNoCaseW(const char16_t* text, char16_t unit) {
  return text ? strFindCharNoCaseNW(text, strLenW(text), unit) : nullptr;
}

const char16_t* strFindSubNoCaseNW(const char16_t* text, uint32_t count, const char16_t* pattern, uint32_t patternCount) {
  if (text == nullptr || patternCount == 0) return nullptr;
  // A single unit needs no rest comparison, so the character search does the work.
  if (patternCount == 1) return strFindCharNoCaseNW(text, count, pattern[0]);
  uint32_t firstSize;
  // The first character may be a pair, so the rest starts one or two units in. If the pattern is
  // only that character, restCount is 0 and a first match is enough.
  uint32_t first = rtCodePointAt(pattern, patternCount, 0, &firstSize);
  uint32_t upperFirst = charUpperCodePoint(first);
  const char16_t* rest = pattern + firstSize;
  uint32_t restCount = patternCount - firstSize;
  for (uint32_t i = 0; i < count;) {
    uint32_t size;
    uint32_t cp = rtCodePointAt(text, count, i, &size);
    uint32_t after = i + size;
    // Tries an exact unit comparison first, which avoids case lookups. When it fails, the test
    // below still runs, since the rest may differ only in case. The subtraction cannot wrap,
    // because a character's size never reaches beyond count.
    if (cp == first && count - after >= restCount) {
      uint32_t k = 0;
      while (k < restCount && text[after + k] == rest[k]) ++k;
      if (k == restCount && !endsInsidePair(text, count, after + restCount)) return text + i;
    }
    if ((cp == upperFirst || charUpperCodePoint(cp) == upperFirst) &&
        restMatchesNoCase(text + after, count - after, rest, restCount))
      return text + i;
    i = after;
  }
  return nullptr;
}

const char16_t* strFindSubNoCaseW(const char16_t* text, const char16_t* pattern, uint32_t patternCount) {
  return text ? strFindSubNoCaseNW(text, strLenW(text), pattern, patternCount) : nullptr;
}

// Returns the address of the terminator written, so a further copy can go on from there. The
// target must have room for the source and its terminator.
char16_t* strCopyW(char16_t* target, const char16_t* source) {
  while ((*target = *source) != 0) {
    ++target;
    ++source;
  }
  return target;
}

// Needs room for count + 1 units. Zero units in the source are copied and do not end the copy.
char16_t* strCopyNW(char16_t* target, const char16_t* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) target[i] = source[i];
  target[count] = 0;
  return target + count;
}

// The size counts units, terminator included. With size 3, "a" D83D DE00 is cut after D83D, which
// is then dropped, leaving "a". A source that fits is copied unchanged, even if it ends in a lone
// lead.
void strCopyBoundedW(char16_t* target, uint32_t size, const char16_t* source) {
  if (size == 0) return;
  uint32_t i = 0;
  while (i < size - 1 && source[i] != 0) {
    target[i] = source[i];
    ++i;
  }
  // A cut after a lead unit would leave half a pair: drop the lead.
  if (source[i] != 0 && i > 0 && rtIsLead(target[i - 1])) --i;
  target[i] = 0;
}

char16_t* strAppendW(char16_t* target, const char16_t* source) { return strCopyW(target + strLenW(target), source); }

// Each byte becomes the unit of the same value, with no code page involved. The unsigned cast
// turns E9 into 00E9; a signed char would give FFE9.
void strWiden(char16_t* target, const char* source) {
  while ((*target++ = static_cast<unsigned char>(*source++)) != 0) {
  }
}

void strWidenN(char16_t* target, const char* source, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) target[i] = static_cast<unsigned char>(source[i]);
  target[count] = 0;
}

void strNarrow(char* target, const char16_t* source) {
  while ((*target++ = static_cast<char>(*source++ & 0xFF)) != 0) {
  }
}

// Keeps only the low 8 bits of each unit, so values above 00FF are changed: 20AC becomes AC. At
// most size - 1 units are taken, and the result is terminated unless size is 0.
void strNarrowBounded(char* target, uint32_t size, const char16_t* source, uint32_t count) {
  if (size == 0) return;
  uint32_t n = count < size - 1 ? count : size - 1;
  for (uint32_t i = 0; i < n; ++i) target[i] = static_cast<char>(source[i] & 0xFF);
  target[n] = 0;
}

// Each inner quote is doubled: a"b becomes "a""b". The target may need 2 * count + 3 units: every
// unit doubled, two quotes and the terminator.
char16_t* strQuoteW(char16_t* target, const char16_t* source, uint32_t count, char16_t quoteChar) {
  if (count > 0 && rtIsLead(source[count - 1])) --count;  // half a pair at the end is dropped
  *target++ = quoteChar;
  for (uint32_t i = 0; i < count; ++i) {
    if (source[i] == quoteChar) *target++ = quoteChar;
    *target++ = source[i];
  }
  *target++ = quoteChar;
  *target = 0;
  return target;
}

char16_t* strUndoubleQuotesW(char16_t* target, const char16_t* source, uint32_t count) {
  if (count < 2) {
    *target = 0;
    return target;
  }
  // Whatever unit comes first is taken as the quote, and the last unit is dropped without being
  // checked. 'it''s' becomes it's.
  char16_t quoteChar = source[0];
  uint32_t end = count - 1;  // index of the closing quote
  uint32_t out = 0;
  for (uint32_t i = 1; i < end;) {
    char16_t unit = source[i];
    if (unit == quoteChar) {
      // The bound keeps the closing quote from being taken as the second half of a doubled one.
      if (i + 1 < end && source[i + 1] == quoteChar) {
        target[out++] = quoteChar;
        i += 2;
        continue;
      }
      if (i + 1 == end) break;  // a lone quote as the last inner unit ends the text
    }
    target[out++] = unit;
    ++i;
  }
  target[out] = 0;
  return target + out;
}

// Works in place, since out stays behind i, and returns the new length without writing a
// terminator. Text not enclosed in quoteChar keeps its content and count. For "a""b" the count
// goes from 6 to 3.
uint32_t strUnquoteW(char16_t* text, uint32_t count, char16_t quoteChar) {
  if (count < 2 || text[0] != quoteChar || text[count - 1] != quoteChar) return count;
  uint32_t out = 0;
  for (uint32_t i = 1; i < count - 1;) {
    char16_t unit = text[i];
    if (unit == quoteChar && i + 1 < count - 1 && text[i + 1] == quoteChar) ++i;
    text[out++] = unit;
    ++i;
  }
  return out;
}

uint32_t strTrimmedLengthW(const char16_t* text, uint32_t count) {
  while (count > 0) {
    uint32_t start = count - 1;
    // Steps back over a whole pair, so that the whitespace test sees the real code point and the
    // cut never falls inside a pair.
    if (count >= 2 && rtIsTrail(text[count - 1]) && rtIsLead(text[count - 2])) start = count - 2;
    uint32_t size;
    if (!isSpaceCodePoint(rtCodePointAt(text, count, start, &size))) break;
    count = start;
  }
  return count;
}

// Shortens the text in place by moving its terminator; text of only whitespace becomes empty.
uint32_t strTrimRightW(char16_t* text) {
  uint32_t length = strTrimmedLengthW(text, strLenW(text));
  text[length] = 0;
  return length;
}

const char16_t* strSkipSpaceW(const char16_t* text) {
  if (text == nullptr) return nullptr;
  while (*text != 0 && charIsSpaceW(text)) text = charNextW(text);
  return text;
}

// ---- UTF-16 characters ----

const char16_t* charNextW(const char16_t* p) { return p + ((rtIsLead(p[0]) && rtIsTrail(p[1])) ? 2 : 1); }

// The unit at i must not be the terminator, because the step does not check for it and would go
// past the end.
uint32_t charNextIndexW(const char16_t* text, uint32_t i) { return static_cast<uint32_t>(charNextW(text + i) - text); }

const char16_t* charPrevW(const char16_t* start, const char16_t* p) {
  if (p <= start) return start;
  // The distance from start is tested first, so p[-2] is never read from before the text.
  if (p - start >= 2 && rtIsTrail(p[-1]) && rtIsLead(p[-2])) return p - 2;
  return p - 1;
}

// Requires i of at least 1, since text[i - 1] is read at once; charPrevIndexCheckedW accepts 0 as
// well.
uint32_t charPrevIndexW(const char16_t* text, uint32_t i) {
  if (rtIsTrail(text[i - 1])) return i < 2 ? 0 : (rtIsLead(text[i - 2]) ? i - 2 : i - 1);
  return i - 1;
}

uint32_t charPrevIndexCheckedW(const char16_t* text, uint32_t i) { return i == 0 ? 0 : charPrevIndexW(text, i); }

static uint32_t codePointAtZ(const char16_t* p) {
  return (rtIsLead(p[0]) && rtIsTrail(p[1])) ? rtPairToCodePoint(p[0], p[1]) : p[0];
}

int charIsSpaceW(const char16_t* p) { return isSpaceCodePoint(codePointAtZ(p)) ? 1 : 0; }
int charIsAlphaW(const char16_t* p) { return u_isalpha(static_cast<UChar32>(codePointAtZ(p))) ? 1 : 0; }
// Only the digits 0 to 9 count as numeric here; decimal digits of other scripts give 0 unless ICU
// calls them letters.
int charIsAlnumW(const char16_t* p) { return ((*p >= u'0' && *p <= u'9') || charIsAlphaW(p)) ? 1 : 0; }

// ICU's simple mapping turns one code point into one, independent of locale: U+00DF stays as it is
// and does not become "SS".
uint32_t charUpperCodePoint(uint32_t codePoint) {
  return static_cast<uint32_t>(u_toupper(static_cast<UChar32>(codePoint)));
}

void strUpperNW(char16_t* text, uint32_t count) {
  for (uint32_t i = 0; i < count;) {
    uint32_t size;
    uint32_t cp = rtCodePointAt(text, count, i, &size);
    uint32_t upper = charUpperCodePoint(cp);
    // Rewrites the pair where it stands: U+10428 (D801 DC28) becomes U+10400 (D801 DC00). Since
    // the count never changes, callers need no extra room.
    if (size == 2 && upper >= 0x10000) {
      text[i] = rtLeadOf(upper);
      text[i + 1] = rtTrailOf(upper);
    } else if (size == 1 && upper < 0x10000) {
      text[i] = static_cast<char16_t>(upper);
    }  // a mapping that would change the length is not applied
    i += size;
  }
}

void strUpperW(char16_t* text) { strUpperNW(text, strLenW(text)); }
