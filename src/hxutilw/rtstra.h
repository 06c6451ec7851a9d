/*
** rtstra: the framework's narrow strings.  Narrow text reaches the framework from the ANSI entry
** points, ini files, the installer library and narrow system calls; it is always tagged with its
** RtEncodingKind, and every search here steps by character of that kind, so a double-byte
** character or a UTF-8 sequence is never split.  Case folding is per single byte in the ANSI
** code page; double-byte characters are only ever compared exactly.
*/
#ifndef HXUTILW_RTSTRA_H
#define HXUTILW_RTSTRA_H

#include <cstdint>

#include "hxutilw/rtencoding.h"
#include "hxutilw/rtobject.h"

class RtStringView : public RtObject {
 public:
  RtStringView() = default;
  explicit RtStringView(RtEncodingKind kind) : kind(kind) {}
  RtStringView(const char* text, uint32_t length) : length(length), secondLength(length), text(const_cast<char*>(text)) {}
  RtStringView(const char* text, uint32_t length, RtEncodingKind kind)
      : length(length), secondLength(length), text(const_cast<char*>(text)), kind(kind) {}

  void set(const char* newText, uint32_t newLength) { setWithKind(newText, newLength, RtEncodingAnsi); }
  void setWithKind(const char* newText, uint32_t newLength, RtEncodingKind newKind) {
    text = const_cast<char*>(newText);
    length = secondLength = newLength;
    kind = newKind;
  }
  /* Offset of the first character at or after start whose first byte is byte; length when none. */
  uint32_t findChar(char byte, uint32_t start) const;
  /* Sum of the first five bytes upper-cased. */
  uint32_t hash() const;
  int contains(char byte) const;
  /* Equal to a counted text ignoring case, lengths equal (defined with the keyword lists). */
  int equalsNoCaseN(const char* other, uint32_t otherLength) const;
  /* Order against a NUL-terminated text ignoring case: 0 when equal. */
  int16_t compareNoCaseZ(const char* z) const;
  /* Order ignoring case (strCompareNoCaseNA). */
  int16_t compare(const RtObject* other) const override;

  uint32_t length = 0;
  uint32_t secondLength = 0;
  char* text = nullptr;
  RtEncodingKind kind = RtEncodingAnsi;
};

class RtString : public RtStringView {
 public:
  RtString() = default;
  explicit RtString(RtEncodingKind kind) : RtStringView(kind) {}
  ~RtString() override;
  RtString(const RtString&) = delete;
  RtString& operator=(const RtString&) = delete;

  int assign(const char* source, uint32_t count);
  int reserve(uint32_t bytes, RtEncodingKind newKind);
  void adopt(char* buffer, uint32_t bufferCapacity, RtEncodingKind newKind, uint32_t bufferLength);
  /* Uses a caller's buffer without owning it: it is never released or resized. */
  void attach(char* buffer, uint32_t bufferCapacity, RtEncodingKind newKind, uint32_t bufferLength);
  void clear();
  int ensureCapacity(uint32_t bytes);
  int appendChar(char byte);
  int append(const char* source, uint32_t count);
  int appendZ(const char* z);
  int appendUInt(uint32_t value);
  const char* z() const { return text ? text : ""; }

  uint32_t capacity = 0;
  uint32_t owns = 1;
};

class RtStringRewriter : public RtStringView {
 public:
  RtStringRewriter() = default;
  explicit RtStringRewriter(RtString* target);
  ~RtStringRewriter() override;
  RtStringRewriter(const RtStringRewriter&) = delete;
  RtStringRewriter& operator=(const RtStringRewriter&) = delete;

  void keep(uint32_t count);
  int append(const char* source, uint32_t count);
  void close();

  RtString* target = nullptr;
  uint32_t outputPosition = 0;
  uint32_t gapEnd = 0;
};

/* ---- narrow free functions ---- */
const char* strFindCharA(const char* text, char byte, RtEncodingKind kind);
const char* strFindLastCharA(const char* text, char byte, RtEncodingKind kind);
const char* strFindSubA(const char* text, uint32_t length, const char* pattern, uint32_t patternLength, RtEncodingKind kind);
const char* strFindSubZA(const char* text, const char* pattern, RtEncodingKind kind);
void strCopyBoundedA(char* target, uint32_t size, const char* source);
char* strCopyNA(char* target, const char* source, uint32_t count);
int strEqualNoCaseA(const char* a, const char* b);
int strEqualNoCaseNA(const char* a, uint32_t aLength, const char* b, uint32_t bLength);
int16_t strCompareNA(const char* a, uint32_t aLength, const char* b, uint32_t bLength);
int16_t strCompareNoCaseA(const char* a, const char* b);
int16_t strCompareNoCaseNA(const char* a, uint32_t aLength, const char* b, uint32_t bLength);
/* Order of the texts in the user's locale (a collator over the ANSI code page's text). */
int16_t strCompareLocaleNA(const char* a, uint32_t aLength, const char* b, uint32_t bLength);

#endif
