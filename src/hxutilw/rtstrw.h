/*
** rtstrw: the framework's UTF-16 strings.  RtStringViewW looks at text it does not own,
** RtStringW owns a growable buffer (plus a cached narrow copy), RtStringRewriterW rewrites an
** RtStringW in place through a gap between the written output and the unread tail.
**
** Lengths, positions and capacities count UTF-16 code units.  Routines that step, search, cut or
** upper-case text never split a surrogate pair.  compare returns -1, 0 or 1; equality tests
** return 1 or 0.  Operations that allocate return 0, or 1 after the allocator has reported out
** of memory on the thread's current diagnostic list.
*/
#ifndef HXUTILW_RTSTRW_H
#define HXUTILW_RTSTRW_H

#include <cstdint>

#include "hxutilw/rtencoding.h"
#include "hxutilw/rtobject.h"
#include "hxutilw/rtwchar.h"

class RtStringW;

constexpr uint16_t RT_MSG_STRING_TOO_LARGE = 2716;          // a caller's buffer cannot grow
constexpr uint16_t RT_MSG_CONVERSION_FAILED = 2737;         // posted with SQLSTATE 01004

class RtStringViewW : public RtObject {
 public:
  RtStringViewW() = default;
  RtStringViewW(const char16_t* text, uint32_t length) : length(length), text(const_cast<char16_t*>(text)) {}
  /* Over a NUL-terminated text (null gives an empty view). */
  explicit RtStringViewW(const char16_t* text);

  void set(const char16_t* newText, uint32_t newLength) {
    text = const_cast<char16_t*>(newText);
    length = newLength;
  }

  /* Index of the first character at or after start whose first unit is unit; length when none. */
  uint32_t findChar(char16_t unit, uint32_t start) const;
  /* Index of the first occurrence of a NUL-terminated pattern at or after start; length when none. */
  uint32_t find(const char16_t* pattern, uint32_t start) const;
  /* Sum of the first six units upper-cased, unit i shifted left by 3*i bits. */
  uint32_t hash() const;
  /* Case-insensitive code-point order of two views. */
  int16_t compare(const RtObject* other) const override;
  /* Units equal to unit, by character, up to the length or a NUL unit. */
  uint16_t countChar(char16_t unit) const;
  int equals(const RtStringViewW& other) const;
  int equalsZ(const char16_t* z) const;
  int equalsNoCaseZ(const char16_t* z) const;
  int equalsNoCaseN(const char16_t* other, uint32_t otherLength) const;
  int contains(char16_t unit) const;
  /* The view starts with a quote; appends the quoted text (doubled quotes undoubled) to target.
  ** 1 when target cannot grow. */
  int appendUnquotedTo(RtStringW& target) const;

  uint32_t length = 0;
  char16_t* text = nullptr;  // may be null for an empty view; not necessarily terminated
};

/* 1 when both counted texts have the same length and units. */
int strEqualCountedW(const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength);

class RtStringW : public RtStringViewW {
 public:
  RtStringW() = default;
  ~RtStringW() override;
  RtStringW(const RtStringW&) = delete;
  RtStringW& operator=(const RtStringW&) = delete;

  int assignZ(const char16_t* z);
  int assign(const char16_t* source, uint32_t count);
  /* Narrow text by kind: 2 = the bytes are UTF-16 (count units), 1 = ANSI code page, else UTF-8.
  ** A failed conversion posts 2737 (01004) and returns 1. */
  int assignMultiByte(const char* bytes, uint32_t count, RtEncodingKind kind);
  int reserve(uint32_t units);
  /* Takes a caller's buffer as owned storage (released with the framework allocator). */
  void adopt(char16_t* buffer, uint32_t bufferCapacity, uint32_t bufferLength);
  /* Uses a caller's buffer without owning it: it is never released or resized. */
  void attach(char16_t* buffer, uint32_t bufferCapacity, uint32_t bufferLength);
  void clear();
  int ensureCapacity(uint32_t units);
  int appendChar(char16_t unit);
  int append(const char16_t* source, uint32_t count);
  int appendWiden(const char* bytes, uint32_t count);
  int appendZ(const char16_t* z);
  /* Appends a NUL-terminated narrow text, each byte becoming one unit. */
  int appendWidenZ(const char* z);
  int appendInt(int32_t value);
  /* Replaces count units at position by textLength units; textLength 0 with text measures a
  ** NUL-terminated text; a null text removes the range. */
  int replace(uint32_t position, uint32_t count, const char16_t* newText, uint32_t textLength);
  int replaceAllN(const char16_t* pattern, uint32_t patternLength, const char16_t* newText, uint32_t textLength);
  int replaceAll(const char16_t* pattern, const char16_t* newText);
  /* Replaces the range of this string's buffer that view covers. */
  int replaceView(const RtStringViewW& view, const char16_t* newText, uint32_t textLength);
  int quote(char16_t quoteChar);
  void unquote();
  /* Narrow copy, made anew on each call and owned by the string: kind 3 UTF-8, any other kind the
  ** ANSI code page.  Null when the copy cannot be made (out of memory reported, or 2737 posted for
  ** text the target cannot carry, such as an unpaired surrogate in UTF-8). */
  const char* toMultiByte(RtEncodingKind kind);
  /* The terminated text, or an empty text when there is none; valid after a terminating call. */
  const char16_t* z() const { return text ? text : u""; }

  uint32_t capacity = 0;
  char* multiByte = nullptr;
  uint32_t owns = 1;
};

class RtStringRewriterW : public RtStringViewW {
 public:
  RtStringRewriterW() = default;
  explicit RtStringRewriterW(RtStringW* target);
  ~RtStringRewriterW() override;
  RtStringRewriterW(const RtStringRewriterW&) = delete;
  RtStringRewriterW& operator=(const RtStringRewriterW&) = delete;

  /* Moves count units (clamped to the tail, never splitting a pair) from the tail to the output. */
  void keep(uint32_t count);
  /* Writes count units at the output position; text may lie in the target's buffer. */
  int append(const char16_t* source, uint32_t count);
  /* Moves the output written after position back in front of the unread tail. */
  void rewindTo(uint32_t position);
  int appendQuoted(const char16_t* source, uint32_t count, char16_t quoteChar);
  /* Settles the target's length and buffer; the destructor calls it when still bound. */
  void close();

  RtStringW* target = nullptr;
  uint32_t outputPosition = 0;
  uint32_t gapEnd = 0;

 private:
  /* Moves exactly count units (at most the tail) from the tail to the output. */
  void moveToOutput(uint32_t count);
};

/* Upper-cases a short view once for repeated keyword comparisons (keywords are upper-case). */
class RtUpperCache {
 public:
  explicit RtUpperCache(const RtStringViewW* view);
  char16_t firstChar();
  int equals(const char16_t* keyword, uint32_t keywordLength);
  int16_t compare(const char16_t* keyword, uint32_t keywordLength);

 private:
  void make();
  const RtStringViewW* view_;
  char16_t buffer_[24];
  uint32_t length_;
  uint32_t made_ = 0;
};

/* ---- free functions over UTF-16 text (NUL-terminated unless a count is given) ---- */
uint32_t strLenW(const char16_t* text);
uint32_t strCharCountW(const char16_t* text);
const char16_t* strFindCharW(const char16_t* text, char16_t unit);
const char16_t* strFindCharNW(const char16_t* text, uint32_t count, char16_t unit);
const char16_t* strFindLastCharNW(const char16_t* text, uint32_t count, char16_t unit);
const char16_t* strFindSubW(const char16_t* text, const char16_t* pattern, uint32_t patternCount);
const char16_t* strFindSubNW(const char16_t* text, uint32_t count, const char16_t* pattern, uint32_t patternCount);
const char16_t* strFindCharNoCaseW(const char16_t* text, char16_t unit);
const char16_t* strFindCharNoCaseNW(const char16_t* text, uint32_t count, char16_t unit);
const char16_t* strFindSubNoCaseW(const char16_t* text, const char16_t* pattern, uint32_t patternCount);
const char16_t* strFindSubNoCaseNW(const char16_t* text, uint32_t count, const char16_t* pattern, uint32_t patternCount);
char16_t* strCopyW(char16_t* target, const char16_t* source);
char16_t* strCopyNW(char16_t* target, const char16_t* source, uint32_t count);
void strCopyBoundedW(char16_t* target, uint32_t size, const char16_t* source);
char16_t* strAppendW(char16_t* target, const char16_t* source);
void strWiden(char16_t* target, const char* source);
void strWidenN(char16_t* target, const char* source, uint32_t count);
void strNarrow(char* target, const char16_t* source);
void strNarrowBounded(char* target, uint32_t size, const char16_t* source, uint32_t count);
char16_t* strQuoteW(char16_t* target, const char16_t* source, uint32_t count, char16_t quoteChar);
char16_t* strUndoubleQuotesW(char16_t* target, const char16_t* source, uint32_t count);
uint32_t strUnquoteW(char16_t* text, uint32_t count, char16_t quoteChar);
uint32_t strTrimmedLengthW(const char16_t* text, uint32_t count);
uint32_t strTrimRightW(char16_t* text);
const char16_t* strSkipSpaceW(const char16_t* text);

/* ---- comparisons (strcomp) ---- */
int16_t strCompareW(const char16_t* a, const char16_t* b);
int16_t strCompareNW(const char16_t* a, uint32_t aCount, const char16_t* b, uint32_t bCount);
int16_t strCompareCodePointW(const char16_t* a, const char16_t* b);
int strEqualW(const char16_t* a, const char16_t* b);
int strEqualNZW(const char16_t* a, uint32_t aCount, const char16_t* b);
int strEqualZNW(const char16_t* a, const char16_t* b, uint32_t bCount);
int strEqualNNW(const char16_t* a, const char16_t* b, uint32_t count);
int strEqualNoCaseW(const char16_t* a, const char16_t* b);
int strEqualNoCaseNZW(const char16_t* a, uint32_t aCount, const char16_t* b);
int strEqualNoCaseZNW(const char16_t* a, const char16_t* b, uint32_t bCount);
int strEqualNoCaseNW(const char16_t* a, uint32_t aCount, const char16_t* b, uint32_t bCount);
int16_t strCompareNoCaseNZW(const char16_t* a, uint32_t aCount, const char16_t* b);
int16_t strCompareNoCaseNW(const char16_t* a, uint32_t aCount, const char16_t* b, uint32_t bCount);

/* ---- UTF-16 characters ---- */
const char16_t* charNextW(const char16_t* p);
uint32_t charNextIndexW(const char16_t* text, uint32_t i);
const char16_t* charPrevW(const char16_t* start, const char16_t* p);
uint32_t charPrevIndexW(const char16_t* text, uint32_t i);
uint32_t charPrevIndexCheckedW(const char16_t* text, uint32_t i);
int charIsSpaceW(const char16_t* p);
int charIsAlphaW(const char16_t* p);
int charIsAlnumW(const char16_t* p);
/* Upper-cases in place by code point; a lead unit that ends the text is taken alone. */
void strUpperNW(char16_t* text, uint32_t count);
void strUpperW(char16_t* text);
/* ICU u_toupper of one code point. */
uint32_t charUpperCodePoint(uint32_t codePoint);

#endif
