/*
** rtscan: the framework's lexical scanner.  One small scanner reads every structured text the
** framework meets: connection strings and attribute lists, ODBC escape clauses and SQL text, the
** alternate-server list.  RtScannerW reads UTF-16 text; RtScanner is its twin over narrow text,
** stepping by the RtEncodingKind of that text, so that neither ever splits a character (a
** surrogate pair, a double-byte character, a UTF-8 sequence).
**
** Tokens are views into the scanned text: nothing is copied, so the text must outlive them.  A
** token carries its type (below) and its start offset in units from the start of the text.  A
** scanner bound to a string can also replace the current token inside that string and go on
** scanning after the replacement.
**
** Every read is bounded by the text's length: the text need not be terminated, and a NUL unit
** inside it is an ordinary character.
*/
#ifndef HXUTILW_RTSCAN_H
#define HXUTILW_RTSCAN_H

#include <cstdint>

#include "hxutilw/rtencoding.h"
#include "hxutilw/rtobject.h"
#include "hxutilw/rtstra.h"
#include "hxutilw/rtstrw.h"

/* Token types.  Any other value is an operator: the character's code for a single character, or
** first * 256 + second for a two-character operator (rtOperatorCode). */
enum RtTokenType : int32_t {
  RtTokenEmpty = 0,          // nextValue: the separator came first
  RtTokenEnd = 1,            // end of text (an empty token at the end)
  RtTokenIdentifier = 2,
  RtTokenQuoted = 3,         // quoted text with its quotes, or a bracketed group with its brackets
  RtTokenUnterminated = 4,   // quoted text or group cut off by the end of the text
  RtTokenNumber = 5,
  RtTokenWord = 6,           // mode 1
  RtTokenHashIdentifier = 7, // mode 2: an identifier that may start with '#'
  RtTokenValue = 8,          // nextValue
  RtTokenDecimalAtEnd = 9,   // a number with a decimal point that runs to the end of the text
  RtTokenOther = 10,         // a character that is in no class and not in the operator table
  RtTokenComment = 11,
  RtTokenOuterJoin = 12,     // "(+)"
};

constexpr int32_t rtOperatorCode(char first, char second = 0) {
  return second == 0 ? static_cast<unsigned char>(first)
                     : static_cast<unsigned char>(first) * 256 + static_cast<unsigned char>(second);
}

/* nextToken modes. */
enum RtScanMode : int {
  RtScanPlain = 0,
  RtScanWords = 1,
  RtScanHashIdentifiers = 2,
};

/* Scanner flags. */
enum : uint32_t {
  RtScanBraceGroups = 1,     // '{' opens a group up to the matching '}'
  RtScanParenGroups = 2,     // '(' opens a group up to the matching ')'
  RtScanReturnComments = 4,  // "--" to the end of the line and "/*" to "*/" are tokens of type 11
  RtScanSkipComments = 8,    // comments are skipped
  RtScanDecimals = 16,       // numbers may contain a decimal point (set by every constructor)
  RtScanAtEnd = 32,          // the end of the text has been reached
};

constexpr uint32_t RT_SCAN_NO_BRACKET = 0xFFFF;

class RtTokenW : public RtStringViewW {
 public:
  int32_t type = RtTokenEnd;
  uint32_t start = 0;
};

class RtToken : public RtStringView {
 public:
  int32_t type = RtTokenEnd;
  uint32_t start = 0;
};

class RtScannerW : public RtObject {
 public:
  RtScannerW(const char16_t* text, uint32_t length);
  /* Over a NUL-terminated text (null: an empty text). */
  explicit RtScannerW(const char16_t* z);
  /* Over the current text of a view or string (not bound: replaceToken refuses). */
  explicit RtScannerW(const RtStringViewW& view);
  /* Bound to a string, so that replaceToken can rewrite it. */
  explicit RtScannerW(RtStringW* bound);

  /* Rescans new text from the start: clears the end flag and sets the decimals flag. */
  void setText(const char16_t* newText, uint32_t newLength);

  /* The next character (1 or 2 units), advancing; at the end the end flag is set and the result
  ** is null. */
  const char16_t* nextChar();
  /* Steps back over the last character read (once) and clears the end flag. */
  void ungetChar();
  /* The unit n-1 places after the cursor; 0 past the end (and for n = 0). */
  char16_t peekChar(uint32_t n) const;
  /* Letter or '_' at p (a position inside the text); 0 once the end flag is set. */
  int isIdentStart(const char16_t* p) const;
  /* Letter, digit or '_' at p. */
  int isIdentChar(const char16_t* p) const;

  /* The next token in mode 0, 1 or 2; returns its type. */
  int32_t nextToken(RtTokenW& token, int mode = RtScanPlain);
  /* The text up to the next separator outside quotes and groups (trailing white space cut); the
  ** separator is left unread.  Returns the type (0 when the separator comes first, 1 at the end,
  ** else 8). */
  int32_t nextValue(RtTokenW& token, char16_t separator);
  /* Steps over white space (start characters excepted), as nextToken and nextValue do first; the
  ** cursor is then on the next character or at the end. */
  void skipBlanks();
  /* Words separated by single blanks: 1 when the current token and the tokens that follow equal
  ** them one by one ignoring case; the token then covers the whole sequence.  Otherwise 0, with
  ** the cursor and the token as they were. */
  int matchWords(RtTokenW& token, const char16_t* words);
  int matchWordsN(RtTokenW& token, const char16_t* words, uint32_t count);
  /* A list of NUL-terminated word sequences ended by an empty one: the first that matches wins. */
  int matchAnyWords(RtTokenW& token, const char16_t* list);
  /* Replaces the token's range in the bound string (an empty replacement removes it), follows
  ** the string's new buffer and moves the cursor by the change in length; the token then covers
  ** the replacement.  1 when not bound, when the token is not a range of the text, or on
  ** allocation failure (the scanner then follows whatever the string holds). */
  int replaceToken(RtTokenW& token, const RtStringViewW& replacement);

  /* The pieces of nextToken, each extending the token it is given (which starts at the opening
  ** character, with the cursor after it). */
  void skipComment(RtTokenW& token);
  void scanQuoted(RtTokenW& token, char16_t quote);
  void skipGroup(RtTokenW& token, char16_t open, char16_t close);

  /* 0 switches a quote character off. */
  void setQuoteChars(char16_t first, char16_t second, char16_t third);
  /* The character sets (NUL-terminated texts); 0, or 1 on allocation failure. */
  int addStartChars(const char16_t* z);
  int addContinuationChars(const char16_t* z);
  int setDelimiters(const char16_t* z);
  /* A bracket pair that opens a group like '(' with the paren flag; RT_SCAN_NO_BRACKET: none. */
  void setBrackets(uint32_t open, uint32_t close);

  const char16_t* text = nullptr;
  uint32_t length = 0;
  char16_t quotes[3] = {u'\'', u'"', u'`'};
  uint32_t cursor = 0;
  RtStringW* bound = nullptr;
  RtStringW startChars;
  RtStringW continuationChars;
  RtStringW delimiters;
  uint16_t bracketOpen = RT_SCAN_NO_BRACKET;
  uint16_t bracketClose = RT_SCAN_NO_BRACKET;
  uint32_t lastCharSize = 0;
  uint32_t flags = RtScanDecimals;
};

class RtScanner : public RtObject {
 public:
  RtScanner(const char* text, uint32_t length, RtEncodingKind kind);
  /* Over a narrow view, stepping by the given kind. */
  RtScanner(const RtStringView& view, RtEncodingKind kind);
  /* Bound to a string (its kind), so that replaceToken can rewrite it. */
  explicit RtScanner(RtString* bound);

  void setText(const char* newText, uint32_t newLength);
  const char* nextChar();
  void ungetChar();
  char peekChar(uint32_t n) const;
  int isIdentStart(const char* p) const;
  int isIdentChar(const char* p) const;
  int32_t nextToken(RtToken& token, int mode = RtScanPlain);
  int32_t nextValue(RtToken& token, char separator);
  void skipBlanks();
  int matchWords(RtToken& token, const char* words);
  int matchWordsN(RtToken& token, const char* words, uint32_t count);
  int matchAnyWords(RtToken& token, const char* list);
  int replaceToken(RtToken& token, const RtStringView& replacement);
  void skipComment(RtToken& token);
  void scanQuoted(RtToken& token, char quote);
  void skipGroup(RtToken& token, char open, char close);
  void setQuoteChars(char first, char second, char third);
  int addStartChars(const char* z);
  int addContinuationChars(const char* z);
  int setDelimiters(const char* z);
  void setBrackets(uint32_t open, uint32_t close);

  const char* text = nullptr;
  uint32_t length = 0;
  char quotes[3] = {'\'', '"', '`'};
  uint32_t cursor = 0;
  RtString* bound = nullptr;
  RtString startChars;
  RtString continuationChars;
  RtString delimiters;
  uint32_t bracketOpen = RT_SCAN_NO_BRACKET;
  uint32_t bracketClose = RT_SCAN_NO_BRACKET;
  uint32_t lastCharSize = 0;
  uint32_t flags = RtScanDecimals;
  RtEncodingKind kind = RtEncodingAnsi;
};

#endif
