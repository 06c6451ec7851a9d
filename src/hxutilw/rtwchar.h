/*
** rtwchar: the UTF-16 code unit of the framework and the surrogate-pair rules every text routine
** follows.  Framework text is char16_t (ICU's UChar); ODBC hands us SQLWCHAR, which unixODBC
** defines as a 2-byte unsigned integer, so the entry points convert pointers with rtW().
** wchar_t is never used for ODBC text: it is 4 bytes on Linux.
*/
#ifndef HXUTILW_RTWCHAR_H
#define HXUTILW_RTWCHAR_H

#include <sqltypes.h>

#include <cstdint>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "SQLWCHAR must be a UTF-16 code unit");

inline char16_t* rtW(SQLWCHAR* text) { return reinterpret_cast<char16_t*>(text); }
inline const char16_t* rtW(const SQLWCHAR* text) { return reinterpret_cast<const char16_t*>(text); }
inline SQLWCHAR* rtSqlW(char16_t* text) { return reinterpret_cast<SQLWCHAR*>(text); }
inline const SQLWCHAR* rtSqlW(const char16_t* text) { return reinterpret_cast<const SQLWCHAR*>(text); }

inline bool rtIsLead(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
inline bool rtIsTrail(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

/* Code point of a lead and trail unit; equals the standard formula. */
inline uint32_t rtPairToCodePoint(char16_t lead, char16_t trail) {
  return (static_cast<uint32_t>(lead) - 0xD7F7u) * 1024u + trail;
}
inline char16_t rtLeadOf(uint32_t codePoint) { return static_cast<char16_t>((codePoint >> 10) + 0xD7C0u); }
inline char16_t rtTrailOf(uint32_t codePoint) { return static_cast<char16_t>((codePoint & 0x3FFu) | 0xDC00u); }

/* Size in units (1 or 2) of the character at text[i] of a counted text. */
inline uint32_t rtCharSizeAt(const char16_t* text, uint32_t count, uint32_t i) {
  return (rtIsLead(text[i]) && i + 1 < count && rtIsTrail(text[i + 1])) ? 2 : 1;
}

/* Code point of the character at text[i] of a counted text and its size in units (1 or 2).
** A lead unit without a trail inside the count is a character of its own. */
inline uint32_t rtCodePointAt(const char16_t* text, uint32_t count, uint32_t i, uint32_t* size) {
  *size = rtCharSizeAt(text, count, i);
  return *size == 2 ? rtPairToCodePoint(text[i], text[i + 1]) : text[i];
}

#endif
