/*
** xpstvalue: the text forms of the XML record-set writer (xpstxml.h): a small buffered output, the
** XML-name form of column names, escaping of text and attribute values, and the value texts per
** SQL type.  Everything is written as UTF-8 straight into an XPstOutput, so that a long value or a
** large padding never needs a copy of its own size.
**
** Results: 0 written; 1 the output failed (its file error posted); 2 the value cannot be carried
** by XML 1.0 or does not have the size of its type (nothing posted: the caller posts its step's
** number with the column name).
*/
#ifndef FRAMEWORK_XPSTVALUE_H
#define FRAMEWORK_XPSTVALUE_H

#include <cstddef>
#include <cstdint>

#include "hxutilw/bosfile.h"

class RtString;
struct XmlColumnInfo;

/* Buffered writes to a file (or, for tests, appended to a string).  It never owns the file. */
class XPstOutput {
 public:
  XPstOutput() = default;
  ~XPstOutput() = default;
  XPstOutput(const XPstOutput&) = delete;
  XPstOutput& operator=(const XPstOutput&) = delete;

  void attachFile(BosFileHandle file);
  void attachMemory(RtString* target);
  /* Forgets the target and drops whatever is still buffered. */
  void detach();
  bool attached() const { return file_ != 0 || memory_ != nullptr; }

  int put(const char* bytes, size_t count);
  int putZ(const char* z);
  int putChar(char c) { return put(&c, 1); }
  int putRepeated(char c, uint64_t count);
  int putCrLf() { return put("\r\n", 2); }
  int putBlanks(uint32_t count) { return putRepeated(' ', count); }
  /* Hands the buffered bytes to the target. */
  int flush();

 private:
  static constexpr uint32_t kBufferSize = 16384;
  BosFileHandle file_ = 0;
  RtString* memory_ = nullptr;
  uint32_t used_ = 0;
  char buffer_[kBufferSize];
};

/* Writes the terminator after an RtString's text (its appends leave it out) and returns the text
** ("" when it has none). */
const char* xpstTerminate(RtString* s);

/* The code point at text[*at] (a surrogate pair read as one), *at moved past it; -1 for an
** unpaired surrogate. */
int32_t xpstNextCodePoint(const char16_t* text, uint32_t length, uint32_t* at);
/* UTF-16 to UTF-8 into out (replaced); 0, or 1 after posting HY000 2737 (an unpaired surrogate)
** or out of memory. */
int xpstToUtf8(const char16_t* text, uint32_t length, RtString* out);

/* A column name as an XML name without a namespace prefix, in UTF-8 (out replaced).  Every
** character that may not stand at its place of a name (':' included) becomes _xHHHH_ (the
** UTF-16 unit in four upper-case hexadecimal digits; _xHHHHHHHH_ with the code point for a
** character above U+FFFF); a '_' that starts "_x" and four hexadecimal digits is written _x005F_
** so that it cannot read back as such a sequence; an empty name is "column" and its number
** (from 1).  0, or 1 after posting (HY000 2737 for an unpaired surrogate, or out of memory). */
int xmlEncodeName(const char16_t* name, uint32_t length, uint32_t columnNumber, RtString* out);

/* UTF-8 text escaped for XML content and attribute values (& < > " ' as entities, CR as &#13;),
** then blanks until the text holds padTo characters.  2 for bytes that are not UTF-8 or hold a
** character XML 1.0 cannot carry (controls other than TAB, LF and CR; U+FFFE, U+FFFF). */
int xmlEscapeAndPad(XPstOutput* out, const unsigned char* bytes, size_t length, uint64_t padTo);

/* The value text of one non-NULL value of the column, as fetched for its SQL type. */
int xmlValueText(XPstOutput* out, const XmlColumnInfo& column, const unsigned char* bytes, size_t length);

/* The shortest text of value in the writer's float form, rounded to digits significant digits
** (7 for REAL, 15 for DOUBLE) and at most maxChars long in the plain form (9 or 17), else in the
** exponent form ("1E20", "-1.5E-7").  Infinities and NaN are "INF", "-INF" and "NaN".  The text
** goes into out (at least 32 bytes), terminated; its length is returned. */
uint32_t formatXmlFloat(double value, uint32_t digits, uint32_t maxChars, char* out);

#endif
