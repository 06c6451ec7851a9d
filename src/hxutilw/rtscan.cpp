// rtscan: the scanner twins.  The algorithms are written once over the scanner type; what
// differs between UTF-16 and narrow text (how wide a character is, what counts as white space,
// a letter or a digit) sits in the overloads of the first section.  Every look at the text goes
// through an index checked against the length.
#include "hxutilw/rtscan.h"

#include <unicode/uchar.h>

#include <cstring>

#include "hxutilw/rtdbcs.h"
#include "hxutilw/rttextunits.h"
#include "ram/ramalloc.h"

namespace {

// ---------------------------------------------------------------- character classes, UTF-16

using rttextunits::unitValue;
using rttextunits::zLength;

inline uint32_t sizeAt(const RtScannerW& s, uint32_t i) { return rtCharSizeAt(s.text, s.length, i); }

inline uint32_t codePointAt(const RtScannerW& s, uint32_t i) {
  uint32_t size;
  return rtCodePointAt(s.text, s.length, i, &size);
}

// ICU's u_isWhitespace leaves out the no-break spaces, so U+00A0 neither separates tokens nor is
// trimmed from the end of a value.
inline bool isSpaceAt(const RtScannerW& s, uint32_t i) { return u_isWhitespace(static_cast<UChar32>(codePointAt(s, i))) != 0; }
inline bool isAlphaAt(const RtScannerW& s, uint32_t i) { return u_isalpha(static_cast<UChar32>(codePointAt(s, i))) != 0; }
inline bool isDigitAt(const RtScannerW& s, uint32_t i) { return u_isdigit(static_cast<UChar32>(codePointAt(s, i))) != 0; }
// Only the ASCII digits continue an identifier, while isDigitAt accepts every Unicode decimal
// digit. U+0661, for instance, starts a number token but ends an identifier unless it was added to
// one of the character sets.
inline bool isAlnumAt(const RtScannerW& s, uint32_t i) {
  return (s.text[i] >= u'0' && s.text[i] <= u'9') || isAlphaAt(s, i);
}

inline uint32_t setSizeAt(const RtScannerW&, const RtStringW& set, uint32_t j) {
  return rtCharSizeAt(set.text, set.length, j);
}

inline int equalNoCase(const RtScannerW&, const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength) {
  return strEqualNoCaseNW(a, aLength, b, bLength);
}

// ---------------------------------------------------------------- character classes, narrow

inline uint32_t sizeAt(const RtScanner& s, uint32_t i) {
  // A lead byte cut off by the end of the text is clamped to what remains: a size of 3 with 2
  // bytes left gives 2. Every "cursor += sizeAt" relies on this to stay within the length.
  uint32_t size = charSizeA(s.text + i, s.kind);
  return size > s.length - i ? s.length - i : size;
}

inline bool isSpaceAt(const RtScanner& s, uint32_t i) {
  auto b = static_cast<unsigned char>(s.text[i]);
  if (b == ' ' || (b >= '\t' && b <= '\r')) return true;
  // Because sizeAt is clamped to the remaining bytes, a size of 3 or 2 also proves that the bytes
  // at i + 1 and i + 2 read below lie inside the text.
  uint32_t size = sizeAt(s, i);
  // The full-width space: U+3000 in UTF-8, 0x81 0x40 in a double-byte ANSI code page.
  if (s.kind == RtEncodingUtf8)
    return size == 3 && b == 0xE3 && static_cast<unsigned char>(s.text[i + 1]) == 0x80 &&
           static_cast<unsigned char>(s.text[i + 2]) == 0x80;
  return size == 2 && b == 0x81 && static_cast<unsigned char>(s.text[i + 1]) == 0x40;
}

inline bool isAlphaAt(const RtScanner& s, uint32_t i) {
  // A multibyte character counts as a letter, the full-width space excepted.
  if (sizeAt(s, i) > 1) return !isSpaceAt(s, i);
  // The class of a single byte, asked of a terminated copy so that nothing past it is read.
  const char one[2] = {s.text[i], 0};
  // The text is counted, so a NUL may occur inside it. It is answered here as no letter instead of
  // being passed on as an empty string.
  return one[0] != 0 && charIsAlphaA(one, s.kind) != 0;
}

inline bool isDigitAt(const RtScanner& s, uint32_t i) { return s.text[i] >= '0' && s.text[i] <= '9'; }
inline bool isAlnumAt(const RtScanner& s, uint32_t i) { return isDigitAt(s, i) || isAlphaAt(s, i); }

// The set is measured with the scanner's kind, so its characters must be in the encoding of the
// text. The same clamp as in sizeAt keeps a cut-off last character inside the set.
inline uint32_t setSizeAt(const RtScanner& s, const RtString& set, uint32_t j) {
  uint32_t size = charSizeA(set.text + j, s.kind);
  return size > set.length - j ? set.length - j : size;
}

inline int equalNoCase(const RtScanner& s, const char* a, uint32_t aLength, const char* b, uint32_t bLength) {
  if (s.kind != RtEncodingUtf8) return strEqualNoCaseNA(a, aLength, b, bLength);
  // UTF-8 bytes above 0x7F are parts of characters, never single letters to fold.
  if (aLength != bLength) return 0;
  for (uint32_t i = 0; i < aLength; ++i) {
    auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    // Only a to z are folded, by 0x20 down to the capital ('k' 0x6B becomes 0x4B). Accented
    // letters in UTF-8 therefore have to match byte for byte.
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- shared steps

template <typename S>
auto textAt(const S& s, uint32_t i) {
  // An unbound scanner has a null text; it yields a null view instead of doing pointer arithmetic
  // on null.
  return s.text != nullptr ? s.text + i : s.text;
}

// True when the character at i of the text is one of the set's characters (all its units).
template <typename S, typename Set>
bool inSet(const S& s, const Set& set, uint32_t i) {
  if (set.length == 0 || set.text == nullptr) return false;
  uint32_t size = sizeAt(s, i);
  // The set is walked by whole characters, so the second byte of a double-byte character (0x5C in
  // 0x83 0x5C) cannot match a single backslash in the text.
  for (uint32_t j = 0; j < set.length;) {
    uint32_t setSize = setSizeAt(s, set, j);
    if (setSize == size && std::memcmp(set.text + j, s.text + i, size * sizeof(s.text[0])) == 0) return true;
    j += setSize;
  }
  return false;
}

// Unused quote slots hold 0. Refusing unit 0 first keeps a NUL in the text from opening a quoted
// stretch when some or all slots are empty.
template <typename S>
bool isQuoteUnit(const S& s, uint32_t unit) {
  if (unit == 0) return false;
  for (auto q : s.quotes) {
    if (unitValue(q) == unit) return true;
  }
  return false;
}

template <typename S>
bool identStartAt(const S& s, uint32_t i) {
  return unitValue(s.text[i]) == '_' || isAlphaAt(s, i);
}

// Differs from identStartAt only in accepting digits, so "a1" is one identifier while "1a" starts
// as a number.
template <typename S>
bool identCharAt(const S& s, uint32_t i) {
  return unitValue(s.text[i]) == '_' || isAlnumAt(s, i);
}

// Looks ahead without moving the cursor. The end of the text and a NUL inside it both read as 0,
// so the result is fit for comparison with a given character but not for detecting the end.
template <typename S>
uint32_t unitAt(const S& s, uint32_t i) {
  return i < s.length ? unitValue(s.text[i]) : 0;
}

template <typename S>
auto nextCharOf(S& s) -> decltype(s.text) {
  if (s.cursor >= s.length) {
    s.flags |= RtScanAtEnd;
    // With a size of 0, an ungetChar after the end moves nothing and merely clears RtScanAtEnd.
    s.lastCharSize = 0;
    return nullptr;
  }
  auto p = s.text + s.cursor;
  s.lastCharSize = sizeAt(s, s.cursor);
  s.cursor += s.lastCharSize;
  return p;
}

// Undoes one read only. The size is zeroed afterwards, so a second call in a row leaves the cursor
// where it is.
template <typename S>
void ungetCharOf(S& s) {
  s.cursor -= s.lastCharSize <= s.cursor ? s.lastCharSize : s.cursor;
  s.lastCharSize = 0;
  s.flags &= ~RtScanAtEnd;
}

// Turns a caller's pointer into an index, refusing null (which nextChar returns at the end),
// pointers outside the text and the position just past its last unit.
template <typename S, typename P>
bool indexOf(const S& s, P p, uint32_t* index) {
  if (p == nullptr || s.text == nullptr || p < s.text || p >= s.text + s.length) return false;
  *index = static_cast<uint32_t>(p - s.text);
  return true;
}

// Tokens of narrow text carry the text's kind.
inline void setView(const RtScannerW&, RtTokenW& token, const char16_t* p, uint32_t n) { token.set(p, n); }
inline void setView(const RtScanner& s, RtToken& token, const char* p, uint32_t n) { token.setWithKind(p, n, s.kind); }

// The token covers everything from token.start up to the cursor, so start must be set and the last
// unit consumed before this is called.
template <typename S, typename Tok>
void finishToken(const S& s, Tok& token) {
  setView(s, token, textAt(s, token.start), s.cursor - token.start);
}

// Reads past a quoted stretch whose opening quote was just read; false when the end came first.
template <typename S>
bool passQuoted(S& s, uint32_t quote) {
  while (s.cursor < s.length) {
    uint32_t unit = unitValue(s.text[s.cursor]);
    // The cursor moves before the unit is tested, so that unitAt sees the following one. In
    // 'it''s' the first inner quote finds another behind it and both are passed; the last finds
    // none and ends the stretch, with the cursor just after it.
    s.cursor += sizeAt(s, s.cursor);
    if (unit == quote) {
      if (unitAt(s, s.cursor) != quote) return true;
      s.cursor += 1;  // a doubled quote belongs to the text
    }
  }
  return false;
}

// Reads past a group whose opening character was just read; false when the end came first.
template <typename S>
bool passGroup(S& s, uint32_t open, uint32_t close) {
  // The opening character counts as level 1. For "(a(b)c)" the depth runs 1, 2, 1, 0, and the
  // cursor ends behind the last parenthesis.
  uint32_t depth = 1;
  while (s.cursor < s.length) {
    uint32_t unit = unitValue(s.text[s.cursor]);
    // Whole characters are stepped over, so a trail byte that equals a bracket (0x7D is "}") is
    // never examined on its own.
    s.cursor += sizeAt(s, s.cursor);
    if (unit == close) {
      if (--depth == 0) return true;
    } else if (unit == open) {
      ++depth;
    } else if (isQuoteUnit(s, unit) && !passQuoted(s, unit)) {
      return false;
    }
  }
  return false;
}

// Expects token.start at the opening quote and the cursor just past it. The type is written only
// when the closing quote is missing, so the caller sets the normal type beforehand; an
// unterminated token reaches to the end of the text.
template <typename S, typename Tok>
void scanQuotedOf(S& s, Tok& token, uint32_t quote) {
  if (!passQuoted(s, quote)) token.type = RtTokenUnterminated;
  finishToken(s, token);
}

// Works like scanQuotedOf, but nested groups and quoted stretches are passed as units, so a
// closing character inside quotes does not end the group.
template <typename S, typename Tok>
void skipGroupOf(S& s, Tok& token, uint32_t open, uint32_t close) {
  if (!passGroup(s, open, close)) token.type = RtTokenUnterminated;
  finishToken(s, token);
}

template <typename S, typename Tok>
void skipCommentOf(S& s, Tok& token) {
  uint32_t second = unitAt(s, s.cursor);
  if (s.cursor < s.length) s.cursor += 1;
  if (second == '-') {
    while (s.cursor < s.length) {
      uint32_t unit = unitValue(s.text[s.cursor]);
      if (unit == '\n' || unit == '\r') break;
      s.cursor += sizeAt(s, s.cursor);
    }
    finishToken(s, token);
    // The line break is read but stays outside the token.
    if (unitAt(s, s.cursor) == '\r') s.cursor += 1;
    // Takes "\r\n", a lone "\r" or a lone "\n" as one line break; a following empty line is left
    // for the next read.
    if (unitAt(s, s.cursor) == '\n') s.cursor += 1;
    return;
  }
  while (s.cursor < s.length) {
    uint32_t unit = unitValue(s.text[s.cursor]);
    s.cursor += sizeAt(s, s.cursor);
    if (unit == '*' && unitAt(s, s.cursor) == '/') {
      s.cursor += 1;
      break;
    }
  }
  finishToken(s, token);
}

// The operator table: each single character followed by the two-character operators that start
// with it, ended by 0.
constexpr int32_t kOperators[] = {
    '?', ',', '(', ')', '.',
    '=', rtOperatorCode('=', '='), rtOperatorCode('=', '*'), rtOperatorCode('=', '<'), rtOperatorCode('=', '>'),
    '+', rtOperatorCode('+', '+'),
    '&', rtOperatorCode('&', '&'),
    '|', rtOperatorCode('|', '|'),
    '-', rtOperatorCode('-', '-'),
    '/', rtOperatorCode('/', '/'),
    '*', rtOperatorCode('*', '*'), rtOperatorCode('*', '='),
    '>', rtOperatorCode('>', '='),
    '<', rtOperatorCode('<', '='), rtOperatorCode('<', '>'),
    '!', rtOperatorCode('!', '='), rtOperatorCode('!', '<'), rtOperatorCode('!', '>'),
    ';', ':', '{', '}', '$', '#', '%', '@',
    '"', '\'', '`',
    0,
};
// That is 43 codes and the closing 0. A new two-character operator must stand directly behind its
// first character, because readOperator searches only the run that follows that entry.
static_assert(sizeof kOperators / sizeof kOperators[0] == 44, "the operator table has 44 entries");

// The operator that starts with the character just read, consuming its second character when it
// has one; RtTokenOther when the character is not in the table.
template <typename S>
int32_t readOperator(S& s, uint32_t unit) {
  for (size_t k = 0; kOperators[k] != 0; ++k) {
    // Values above 0xFF are two-character entries and are passed over here; they count only once
    // their first character has been found.
    if (kOperators[k] > 0xFF || static_cast<uint32_t>(kOperators[k]) != unit) continue;
    uint32_t next = unitAt(s, s.cursor);
    for (size_t m = k + 1; kOperators[m] > 0xFF; ++m) {
      // The low byte of a two-character code is its second character. For "<=" the entry '<' is
      // found, the next unit '=' matches the low byte of the code behind it, and the cursor moves
      // past both; for "<5" no code fits and plain '<' is returned.
      if (static_cast<uint32_t>(kOperators[m] & 0xFF) == next) {
        s.cursor += 1;
        return kOperators[m];
      }
    }
    return kOperators[k];
  }
  return RtTokenOther;
}

// Units below 33 cover the space and the control characters. Other operators do not break a word,
// so in RtScanWords mode "a=b,c" gives the word "a=b" first.
bool isWordBreak(uint32_t unit) {
  return unit < 33 || unit == ',' || unit == '/' || unit == '(' || unit == ')' || unit == '|';
}

template <typename S, typename Tok>
int32_t nextTokenOf(S& s, Tok& token, int mode) {
  // Goes round again for each blank and each skipped comment; all other paths return a token.
  // Quotes, groups and comments are tested before the character classes, so the mode and the
  // delimiter set do not affect them.
  for (;;) {
    uint32_t i = s.cursor;
    if (nextCharOf(s) == nullptr) {
      // The end token is an empty view positioned at the end, so its start is still a valid index
      // for callers that compute ranges from it.
      setView(s, token, textAt(s, s.cursor), 0);
      token.start = s.cursor;
      token.type = RtTokenEnd;
      return token.type;
    }
    // A blank that was added to the start characters begins a token instead of being skipped.
    if (isSpaceAt(s, i) && !inSet(s, s.startChars, i)) continue;

    token.start = i;
    setView(s, token, s.text + i, s.lastCharSize);
    const uint32_t unit = unitValue(s.text[i]);

    // When a quote character is switched off by setQuoteChars it falls through to the classes
    // below; that is why the operator table lists the quote characters.
    if (isQuoteUnit(s, unit)) {
      token.type = RtTokenQuoted;
      scanQuotedOf(s, token, unit);
      return token.type;
    }
    // Zero means that no group starts here. A bracket pair whose closing character is 0 therefore
    // has no effect.
    uint32_t close = 0;
    if (unit == '(' && (s.flags & RtScanParenGroups)) close = ')';
    else if (unit == '{' && (s.flags & RtScanBraceGroups)) close = '}';
    else if (s.bracketOpen != RT_SCAN_NO_BRACKET && unit == s.bracketOpen) close = s.bracketClose;
    if (close != 0) {
      token.type = RtTokenQuoted;
      skipGroupOf(s, token, unit, close);
      return token.type;
    }
    if ((s.flags & (RtScanReturnComments | RtScanSkipComments)) &&
        ((unit == '-' && unitAt(s, s.cursor) == '-') || (unit == '/' && unitAt(s, s.cursor) == '*'))) {
      token.type = RtTokenComment;
      skipCommentOf(s, token);
      if (s.flags & RtScanReturnComments) return token.type;
      continue;  // skipped: the mode is kept
    }

    int32_t type = -1;
    // The first match wins, so the order matters. The modes come before the delimiter set, and
    // with delimiters set any character outside the set starts an identifier, digits included.
    // Otherwise "12ab" gives the number 12 and then the identifier ab.
    if (mode == RtScanWords && !isWordBreak(unit)) type = RtTokenWord;
    else if (mode == RtScanHashIdentifiers && (identStartAt(s, i) || unit == '#')) type = RtTokenHashIdentifier;
    else if (s.delimiters.length != 0 && !inSet(s, s.delimiters, i)) type = RtTokenIdentifier;
    else if (identStartAt(s, i) || inSet(s, s.startChars, i)) type = RtTokenIdentifier;
    else if (isDigitAt(s, i)) type = RtTokenNumber;
    else if ((s.flags & RtScanDecimals) && unit == '.' && s.cursor < s.length && isDigitAt(s, s.cursor))
      type = RtTokenDecimalAtEnd;
    else if (unit == '(' && unitAt(s, s.cursor) == '+' && unitAt(s, s.cursor + 1) == ')') {
      // Only the three adjacent characters "(+)" count; with a blank inside, '(' is returned by
      // itself. With RtScanParenGroups set the group test above has already taken the parenthesis.
      s.cursor += 2;
      token.type = RtTokenOuterJoin;
      finishToken(s, token);
      return token.type;
    } else {
      token.type = readOperator(s, unit);
      finishToken(s, token);
      return token.type;
    }

    // Further characters; the one that ends the token stays unread.
    while (s.cursor < s.length) {
      uint32_t j = s.cursor;
      uint32_t next = unitValue(s.text[j]);
      bool more;
      switch (type) {
        case RtTokenIdentifier:
          // With delimiters set, they alone decide where the identifier ends; the start and
          // continuation sets are consulted only without them.
          more = s.delimiters.length != 0 ? !inSet(s, s.delimiters, j)
                                          : identCharAt(s, j) || inSet(s, s.continuationChars, j) || inSet(s, s.startChars, j);
          break;
        case RtTokenHashIdentifier:
          more = identCharAt(s, j) || inSet(s, s.continuationChars, j) || inSet(s, s.startChars, j) || next == '#' ||
                 next == '$';
          break;
        case RtTokenWord:
          more = !isWordBreak(next);
          break;
        default:  // numbers
          if (isDigitAt(s, j)) {
            more = true;
          } else if (next == '.' && type == RtTokenNumber && (s.flags & RtScanDecimals)) {
            // Marks that the point has been read, so a second one ends the number: "1.2.3" is read
            // as "1.2" and then ".3".
            type = RtTokenDecimalAtEnd;
            more = true;
          } else {
            // Some character follows the number, so it is an ordinary one. RtTokenDecimalAtEnd
            // survives only if the text stops within the number: "1.5," gives RtTokenNumber, "1.5"
            // as the last text gives RtTokenDecimalAtEnd.
            if (type == RtTokenDecimalAtEnd) type = RtTokenNumber;
            more = false;
          }
          break;
      }
      if (!more) break;
      s.cursor += sizeAt(s, j);
    }
    // Stored only now because the type can change while a number is being read.
    token.type = type;
    finishToken(s, token);
    return token.type;
  }
}

template <typename S>
void skipBlanksOf(S& s) {
  while (s.cursor < s.length && isSpaceAt(s, s.cursor) && !inSet(s, s.startChars, s.cursor)) s.cursor += sizeAt(s, s.cursor);
}

// Reads up to the next separator outside quotes and groups and leaves it unread. Nothing but
// blanks before the end gives RtTokenEnd, whereas a separator straight away gives RtTokenEmpty, so
// "a=" and "a=;" can be told apart after the equals sign.
template <typename S, typename Tok>
int32_t nextValueOf(S& s, Tok& token, uint32_t separator) {
  skipBlanksOf(s);
  const uint32_t i = s.cursor;
  if (nextCharOf(s) == nullptr) {
    setView(s, token, textAt(s, s.cursor), 0);
    token.start = s.cursor;
    token.type = RtTokenEnd;
    return token.type;
  }
  token.start = i;
  if (unitValue(s.text[i]) == separator) {
    s.cursor = i;  // the separator stays unread
    s.lastCharSize = 0;
    setView(s, token, s.text + i, 0);
    token.type = RtTokenEmpty;
    return token.type;
  }
  // The first character is put back so that the loop handles it like the others; it may itself
  // open a quote or a group.
  s.cursor = i;
  uint32_t quote = 0;
  uint32_t end = i;  // just past the last character that is not white space
  while (s.cursor < s.length) {
    uint32_t j = s.cursor;
    uint32_t unit = unitValue(s.text[j]);
    if (quote == 0 && unit == separator) break;
    // Blanks inside quotes belong to the value and are kept even at its end.
    const bool blank = quote == 0 && isSpaceAt(s, j) && !inSet(s, s.startChars, j);
    s.cursor += sizeAt(s, j);
    if (quote != 0) {
      // Another quote character takes the stretch over; the same one closes it.
      if (unit == quote) quote = 0;
      else if (isQuoteUnit(s, unit)) quote = unit;
    } else if (isQuoteUnit(s, unit)) {
      quote = unit;
    } else if (unit == '(' && (s.flags & RtScanParenGroups)) {
      // The result is not needed: an unclosed group has moved the cursor to the end of the text,
      // which also ends the value.
      passGroup(s, '(', ')');
    } else if (unit == '{' && (s.flags & RtScanBraceGroups)) {
      passGroup(s, '{', '}');
    }
    // Trailing blanks do not advance end. For "ab  ;" the value is "ab" (end 2) while the cursor
    // stops at the separator, index 4, so the cursor may lie beyond the end of the token.
    if (!blank) end = s.cursor;
  }
  setView(s, token, s.text + i, end - i);
  token.type = RtTokenValue;
  return token.type;
}

// The length of the first word of a blank-separated sequence.
template <typename U>
uint32_t wordLength(const U* words, uint32_t count) {
  uint32_t n = 0;
  while (n < count && words[n] != ' ') ++n;
  return n;
}

// Tests whether the token just read, together with the tokens after it, spells the given words,
// which are separated by single blanks. On success the token is widened over all of them; on
// failure the token and the reading position are as they were.
template <typename S, typename Tok, typename U>
int matchWordsOf(S& s, Tok& token, const U* words, uint32_t count) {
  if (words == nullptr || count == 0) return 0;
  uint32_t n = wordLength(words, count);
  if (!equalNoCase(s, token.text, token.length, words, n)) return 0;
  // Reading ahead can reach the end and set RtScanAtEnd, so the flags and the last character size
  // are restored along with the cursor.
  const uint32_t savedCursor = s.cursor, savedFlags = s.flags, savedSize = s.lastCharSize;
  Tok next;
  uint32_t end = token.start + token.length;
  for (uint32_t at = n; at < count;) {
    ++at;  // the blank
    n = wordLength(words + at, count - at);
    nextTokenOf(s, next, RtScanPlain);
    if (next.type == RtTokenEnd || !equalNoCase(s, next.text, next.length, words + at, n)) {
      s.cursor = savedCursor;
      s.flags = savedFlags;
      s.lastCharSize = savedSize;
      return 0;
    }
    end = next.start + next.length;
    at += n;
  }
  // The view covers the text as written, blanks and all: "ORDER BY" matched against "ORDER   BY"
  // gives a token of 10 units. The token type stays that of the first word.
  setView(s, token, textAt(s, token.start), end - token.start);
  return 1;
}

template <typename S, typename Tok, typename U>
int matchAnyWordsOf(S& s, Tok& token, const U* list) {
  if (list == nullptr) return 0;
  // The list holds terminated phrases one after another and is closed by an empty one. The first
  // match wins, so a longer phrase has to stand before any phrase that is its beginning: "ORDER
  // BY" before "ORDER".
  for (const U* words = list; *words != 0;) {
    uint32_t n = zLength(words);
    if (matchWordsOf(s, token, words, n)) return 1;
    words += n + 1;
  }
  return 0;
}

// The token's range replaced in the bound string; 0 or 1.
int replaceRange(RtStringW& target, uint32_t start, uint32_t count, const RtStringViewW& replacement) {
  // A null text removes the range; a length of 0 with a text would be measured as terminated.
  return target.replace(start, count, replacement.length != 0 ? replacement.text : nullptr, replacement.length);
}

int replaceRange(RtString& target, uint32_t start, uint32_t count, const RtStringView& replacement) {
  // Relies on start + count lying within the target, which replaceTokenOf has checked. With length
  // 10, start 3, count 4 and a replacement of 2, the tail is 3 and the new length 8.
  uint32_t tail = target.length - start - count;
  // The limit is checked by subtraction, so a huge replacement length cannot wrap a 32-bit sum and
  // pass as a small one.
  if (replacement.length > 0x7FFFFFF0u - (target.length - count)) return 1;
  uint32_t newLength = target.length - count + replacement.length;
  auto* buffer = static_cast<char*>(ramAlloc(newLength + 1));
  if (buffer == nullptr) return 1;
  if (start != 0) std::memcpy(buffer, target.text, start);
  if (replacement.length != 0) std::memcpy(buffer + start, replacement.text, replacement.length);
  if (tail != 0) std::memcpy(buffer + start + replacement.length, target.text + start + count, tail);
  buffer[newLength] = 0;
  // The old buffer is released only now: the replacement may have come from it.
  target.adopt(buffer, newLength + 1, target.kind, newLength);
  return 0;
}

template <typename S, typename Tok, typename View>
int replaceTokenOf(S& s, Tok& token, const View& replacement) {
  // The scanner must still be reading the bound string's own buffer. If the string has moved to
  // another buffer, or setText pointed the scanner elsewhere, token.start no longer refers to that
  // string.
  if (s.bound == nullptr || s.bound->text != s.text) return 1;
  // The string may have got shorter in its own buffer since the token was read (a rewriter
  // shrinks it in place): scanning goes on inside what it holds now, and a range past that is
  // refused rather than copied from or to bytes it no longer has.
  if (s.length > s.bound->length) {
    s.length = s.bound->length;
    if (s.cursor > s.length) s.cursor = s.length;
  }
  // Written as two comparisons because token.start + token.length could wrap.
  if (token.start > s.length || token.length > s.length - token.start) return 1;
  const uint32_t oldEnd = token.start + token.length;
  int failed = replaceRange(*s.bound, token.start, token.length, replacement);
  // Taken over again even after a failure, because the replacement may have changed the string's
  // buffer or length.
  s.text = s.bound->text;
  s.length = s.bound->length;
  if (failed) {
    if (s.cursor > s.length) s.cursor = s.length;
    // After a failed replacement the old range is no longer relied upon, so the token becomes an
    // empty one at the cursor.
    setView(s, token, textAt(s, s.cursor), 0);
    token.start = s.cursor;
    return 1;
  }
  const uint32_t newEnd = token.start + replacement.length;
  // Text already read behind the token stays read. With a token at 4 of length 3 (oldEnd 7), the
  // cursor at 9 and a replacement of 5 (newEnd 9), the cursor moves to 11. A cursor inside the old
  // token is only pulled back if it would lie past the new end.
  if (s.cursor >= oldEnd) s.cursor = s.cursor - oldEnd + newEnd;
  else if (s.cursor > newEnd) s.cursor = newEnd;
  // The token now views the new text inside the bound string, not the caller's replacement. Other
  // views taken from that string earlier may refer to a released buffer.
  setView(s, token, textAt(s, token.start), replacement.length);
  return 0;
}

template <typename S, typename U>
void setTextOf(S& s, const U* newText, uint32_t newLength) {
  // Quotes, brackets, character sets and the binding stay as they are; only the text and the
  // position are new.
  s.text = newText;
  s.length = newText ? newLength : 0;
  s.cursor = 0;
  s.lastCharSize = 0;
  // Decimals are switched on with every new text, so a caller that wants them off has to clear the
  // flag again after setText.
  s.flags = (s.flags & ~RtScanAtEnd) | RtScanDecimals;
}

template <typename S>
uint32_t peekCharOf(const S& s, uint32_t n) {
  // n counts units from 1, so peekChar(1) is the next unread unit and 0 gives 0. Comparing n - 1
  // with the remaining length avoids adding a large n to the cursor.
  return n != 0 && n - 1 < s.length - s.cursor ? unitValue(s.text[s.cursor + n - 1]) : 0;
}

template <typename S, typename P>
int isIdentStartOf(const S& s, P p) {
  uint32_t i;
  // Once a read has hit the end this answers 0 even for a pointer into the text, until ungetChar
  // or setText clears the flag; isIdentCharOf does not look at the flag.
  return (s.flags & RtScanAtEnd) == 0 && indexOf(s, p, &i) && identStartAt(s, i) ? 1 : 0;
}

template <typename S, typename P>
int isIdentCharOf(const S& s, P p) {
  uint32_t i;
  return indexOf(s, p, &i) && identCharAt(s, i) ? 1 : 0;
}

template <typename Str, typename U>
int addToSet(Str& set, const U* z) {
  return set.append(z, zLength(z));
}

}  // namespace

// ---------------------------------------------------------------- RtScannerW

RtScannerW::RtScannerW(const char16_t* newText, uint32_t newLength) : text(newText), length(newText ? newLength : 0) {}

RtScannerW::RtScannerW(const char16_t* z) : text(z), length(z ? strLenW(z) : 0) {}

RtScannerW::RtScannerW(const RtStringViewW& view) : text(view.text), length(view.text ? view.length : 0) {}

// Binding makes replaceToken possible. The target is not owned and must outlive the scanner's use
// of it.
RtScannerW::RtScannerW(RtStringW* target) : text(target->text), length(target->text ? target->length : 0), bound(target) {}

void RtScannerW::setText(const char16_t* newText, uint32_t newLength) { setTextOf(*this, newText, newLength); }

// The pointer leads into the scanned text and is not terminated after the character; lastCharSize
// tells how many units it has.
const char16_t* RtScannerW::nextChar() { return nextCharOf(*this); }
void RtScannerW::ungetChar() { ungetCharOf(*this); }
char16_t RtScannerW::peekChar(uint32_t n) const { return static_cast<char16_t>(peekCharOf(*this, n)); }
int RtScannerW::isIdentStart(const char16_t* p) const { return isIdentStartOf(*this, p); }
int RtScannerW::isIdentChar(const char16_t* p) const { return isIdentCharOf(*this, p); }

int32_t RtScannerW::nextToken(RtTokenW& token, int mode) { return nextTokenOf(*this, token, mode); }
int32_t RtScannerW::nextValue(RtTokenW& token, char16_t separator) { return nextValueOf(*this, token, separator); }
void RtScannerW::skipBlanks() { skipBlanksOf(*this); }
int RtScannerW::matchWords(RtTokenW& token, const char16_t* words) {
  return matchWordsOf(*this, token, words, zLength(words));
}
// For phrases that are not terminated or are part of a longer text; count covers all the words and
// the blanks between them.
int RtScannerW::matchWordsN(RtTokenW& token, const char16_t* words, uint32_t count) {
  return matchWordsOf(*this, token, words, count);
}
int RtScannerW::matchAnyWords(RtTokenW& token, const char16_t* list) { return matchAnyWordsOf(*this, token, list); }
int RtScannerW::replaceToken(RtTokenW& token, const RtStringViewW& replacement) {
  return replaceTokenOf(*this, token, replacement);
}
// This and the next two continue a token the caller has begun: token.start must be the index of
// its first character and the cursor must stand just behind that character.
void RtScannerW::skipComment(RtTokenW& token) { skipCommentOf(*this, token); }
void RtScannerW::scanQuoted(RtTokenW& token, char16_t quote) { scanQuotedOf(*this, token, quote); }
void RtScannerW::skipGroup(RtTokenW& token, char16_t open, char16_t close) { skipGroupOf(*this, token, open, close); }

void RtScannerW::setQuoteChars(char16_t first, char16_t second, char16_t third) {
  quotes[0] = first;
  quotes[1] = second;
  quotes[2] = third;
}
int RtScannerW::addStartChars(const char16_t* z) { return addToSet(startChars, z); }
int RtScannerW::addContinuationChars(const char16_t* z) { return addToSet(continuationChars, z); }
// Replaces the former set, unlike the two add functions above. An empty set turns the delimiter
// rule off, and identifiers follow the letter and digit rules again.
int RtScannerW::setDelimiters(const char16_t* z) {
  delimiters.clear();
  return addToSet(delimiters, z);
}
void RtScannerW::setBrackets(uint32_t open, uint32_t close) {
  bracketOpen = static_cast<uint16_t>(open);
  bracketClose = static_cast<uint16_t>(close);
}

// ---------------------------------------------------------------- RtScanner

RtScanner::RtScanner(const char* newText, uint32_t newLength, RtEncodingKind textKind)
    : text(newText), length(newText ? newLength : 0), kind(textKind) {
  // The sets are compared with the text byte by byte, so they carry its kind from the start.
  startChars.kind = continuationChars.kind = delimiters.kind = textKind;
}

RtScanner::RtScanner(const RtStringView& view, RtEncodingKind textKind) : RtScanner(view.text, view.length, textKind) {}

// A delegating constructor cannot initialize members as well, hence the assignment in the body.
RtScanner::RtScanner(RtString* target) : RtScanner(target->text, target->length, target->kind) { bound = target; }

// The kind given at construction stays, so the new text must be in the same encoding.
void RtScanner::setText(const char* newText, uint32_t newLength) { setTextOf(*this, newText, newLength); }

const char* RtScanner::nextChar() { return nextCharOf(*this); }
void RtScanner::ungetChar() { ungetCharOf(*this); }
char RtScanner::peekChar(uint32_t n) const { return static_cast<char>(peekCharOf(*this, n)); }
int RtScanner::isIdentStart(const char* p) const { return isIdentStartOf(*this, p); }
int RtScanner::isIdentChar(const char* p) const { return isIdentCharOf(*this, p); }

int32_t RtScanner::nextToken(RtToken& token, int mode) {
  token.kind = kind;
  return nextTokenOf(*this, token, mode);
}
int32_t RtScanner::nextValue(RtToken& token, char separator) {
  token.kind = kind;
  // Units are compared as values from unitValue, so the separator goes through it too. Where char
  // is signed, a byte above 0x7F converted directly would become a huge number and match nothing.
  return nextValueOf(*this, token, unitValue(separator));
}
void RtScanner::skipBlanks() { skipBlanksOf(*this); }
int RtScanner::matchWords(RtToken& token, const char* words) { return matchWordsOf(*this, token, words, zLength(words)); }
int RtScanner::matchWordsN(RtToken& token, const char* words, uint32_t count) {
  return matchWordsOf(*this, token, words, count);
}
int RtScanner::matchAnyWords(RtToken& token, const char* list) { return matchAnyWordsOf(*this, token, list); }
int RtScanner::replaceToken(RtToken& token, const RtStringView& replacement) {
  return replaceTokenOf(*this, token, replacement);
}
void RtScanner::skipComment(RtToken& token) { skipCommentOf(*this, token); }
void RtScanner::scanQuoted(RtToken& token, char quote) { scanQuotedOf(*this, token, unitValue(quote)); }
void RtScanner::skipGroup(RtToken& token, char open, char close) {
  skipGroupOf(*this, token, unitValue(open), unitValue(close));
}

void RtScanner::setQuoteChars(char first, char second, char third) {
  quotes[0] = first;
  quotes[1] = second;
  quotes[2] = third;
}
int RtScanner::addStartChars(const char* z) { return addToSet(startChars, z); }
int RtScanner::addContinuationChars(const char* z) { return addToSet(continuationChars, z); }
int RtScanner::setDelimiters(const char* z) {
  delimiters.clear();
  // Set again after clear, so the new delimiters are in any case appended as text of the scanner's
  // kind.
  delimiters.kind = kind;
  return addToSet(delimiters, z);
}
void RtScanner::setBrackets(uint32_t open, uint32_t close) {
  bracketOpen = open;
  bracketClose = close;
}
