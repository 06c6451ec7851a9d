/*
** rtpairs: keyword=value lists.  Connection strings (SQLDriverConnect, SQLBrowseConnect, the
** string built for a test connection) and the attribute lists of the data-source setup are
** parsed once into an ordered, case-insensitive dictionary of views into the text; lookups mark
** the pairs they return, so that keywords nobody asked for can be reported afterwards; callers
** may add, replace and remove pairs and write the list back as text.  RtValuePairs is the narrow
** twin (parse and lookups) over text of a given RtEncodingKind.
**
** Grammar: list := [pair] { separator [pair] } end; pair := keyword "=" value.  A keyword is one
** or more adjacent identifiers (the blanks between them included).  A value is either braced,
** "{" ... "}" with "}}" standing for one "}" inside, which may hold separators, quotes and
** anything else, or runs to the next separator outside quotes with its blanks cut off.  Values
** keep their braces and quotes as written (unbraceValue takes the braces off).
**
** What setValue stores and toString writes always reads back as the same pairs: a value that
** holds a separator, a brace, a quote character, a NUL or blanks at either end is written in the
** braced form, so a value can never end early or add a keyword of its own.
**
** Parse errors are posted on the thread's current diagnostic list by message id and the result
** is 1; allocation failure returns 1 with the allocator's out-of-memory state.
*/
#ifndef HXUTILW_RTPAIRS_H
#define HXUTILW_RTPAIRS_H

#include <cstdint>

#include "hxutilw/rtdict.h"
#include "hxutilw/rtobject.h"
#include "hxutilw/rtscan.h"
#include "hxutilw/rtstra.h"
#include "hxutilw/rtstrw.h"

constexpr uint16_t RT_MSG_PARSE_CONNECT_STRING = 2704;  // "Error parsing connect string at offset %d1. "
constexpr uint16_t RT_MSG_PARSE_LIST = 2705;            // "Error parsing %s2 at offset %d1."
constexpr uint16_t RT_MSG_ATTRIBUTE_REPEATED = 2706;    // " Attribute '%s1' specified more than once."
constexpr uint16_t RT_MSG_ATTRIBUTE_TWICE = 2707;       // " Attribute specified twice using keywords '%s1' and '%s2'."

/* One bit per pair.  Bits past the count read as clear and are never written. */
class RtBitArray : public RtObject {
 public:
  RtBitArray() = default;
  ~RtBitArray() override;
  RtBitArray(const RtBitArray&) = delete;
  RtBitArray& operator=(const RtBitArray&) = delete;

  /* count/8 + 1 bytes, all clear; 1 on allocation failure (the array unchanged). */
  int resize(uint32_t newCount);
  /* One more bit, clear, the others kept; 1 on allocation failure (the array unchanged). */
  int append();
  /* Drops the bit at index; the bits after it move down by one. */
  void removeAt(uint32_t index);
  void set(uint32_t index);
  int test(uint32_t index) const;

  uint8_t* bits = nullptr;
  uint32_t count = 0;
  uint32_t bytes = 0;  // allocated
};

class RtValuePairsW : public RtObject {
 public:
  /* The text must outlive the list: parsed keys and values are views into it.  A null list name
  ** marks a connection string (its parse errors say so). */
  RtValuePairsW(const RtStringViewW& text, char16_t separator, const char16_t* listName, uint32_t allowDuplicates);
  ~RtValuePairsW() override;
  RtValuePairsW(const RtValuePairsW&) = delete;
  RtValuePairsW& operator=(const RtValuePairsW&) = delete;

  /* 0, 0, 0 switches quoting off (the connect-option readers do so). */
  void setQuoteChars(char16_t first, char16_t second, char16_t third);
  /* Characters that may start and continue a keyword besides letters, digits and '_'. */
  int addKeywordChars(const char16_t* z);
  int parse();

  /* The value (braces and quotes as written), or null when absent; marks the pair used. */
  RtStringViewW* getValue(const RtStringViewW& key);
  RtStringViewW* getValueZ(const char16_t* key);
  /* The value given under key or else under alias (null when neither is present); 1 after
  ** posting 2707 when both are present with a non-empty value. */
  int getValueAlias(const char16_t* key, const char16_t* alias, RtStringViewW** value);
  /* Present (without marking it used). */
  int hasKey(const char16_t* key) const;
  uint32_t countUnused() const;
  /* The next key no lookup returned, from the unused cursor on; null at the end. */
  RtStringViewW* nextUnusedKey();
  RtStringViewW* keyAt(uint32_t index) const;
  uint32_t pairCount() const { return pairs.count; }
  /* Sizes the used bits to the pairs, all clear, and rewinds the unused cursor. */
  int resetUsage();

  /* Stores or replaces the value of key (else of alias, when given and present); a replaced
  ** pair keeps its keyword's spelling, a new pair is appended with a copy of key.  The value is
  ** stored in the form toString writes.  0, or 1 on allocation failure (the list unchanged). */
  int setValue(const char16_t* key, uint32_t keyLength, const char16_t* value, uint32_t valueLength,
               const char16_t* alias = nullptr, uint32_t aliasLength = 0);
  int setValueZ(const char16_t* key, const char16_t* value, const char16_t* alias = nullptr);
  void remove(const char16_t* key);
  /* Replaces target with the pairs, key=value joined by the separator, in order; 1 on
  ** allocation failure (target unchanged). */
  int toString(RtStringW& target) const;

  /* A braced value's text with "}}" made "}" again; any other value as it is.  1 on allocation
  ** failure. */
  static int unbraceValue(const RtStringViewW& value, RtStringW& out);

  char16_t separator;
  const char16_t* listName;
  RtScannerW scanner;
  RtSeqDictionaryW pairs;
  RtTokenW token;
  RtBitArray used;
  uint32_t unusedCursor = 0;
  uint32_t allowDuplicates;
  uint32_t firstOfDsnDriver = 1;  // 1 undecided, 2 DSN came first, 3 DRIVER came first
  /* What the last parse cost: text units read (a unit read again counts again) plus keyword
  ** comparisons.  Kept so that tests can hold it linear in the text, whatever the text holds. */
  uint64_t parseCost = 0;
};

class RtValuePairs : public RtObject {
 public:
  RtValuePairs(const RtStringView& text, RtEncodingKind kind, char separator, const char* listName,
               uint32_t allowDuplicates);
  ~RtValuePairs() override;
  RtValuePairs(const RtValuePairs&) = delete;
  RtValuePairs& operator=(const RtValuePairs&) = delete;

  void setQuoteChars(char first, char second, char third);
  int addKeywordChars(const char* z);
  int parse();
  RtStringView* getValue(const RtStringView& key);
  RtStringView* getValueZ(const char* key);
  int getValueAlias(const char* key, const char* alias, RtStringView** value);
  RtStringView* keyAt(uint32_t index) const;
  uint32_t pairCount() const { return pairs.count; }
  int resetUsage();

  static int unbraceValue(const RtStringView& value, RtString& out);

  char separator;
  const char* listName;
  RtScanner scanner;
  RtSeqDictionary pairs;
  RtToken token;
  RtBitArray used;
  uint32_t unusedCursor = 0;
  uint32_t allowDuplicates;
  uint32_t firstOfDsnDriver = 1;
  RtEncodingKind kind;
  uint64_t parseCost = 0;
};

#endif
