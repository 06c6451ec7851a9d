// escape: the connection's default escape-clause processor (see escape.h): the search for
// clauses, their checks and classification, and the hand-over to the translation hooks.
#include "framework/escape.h"

#include <algorithm>
#include <cstring>

#include "framework/baseconn.h"
#include "framework/fwmsg.h"
#include "hxutilw/basediag.h"
#include "hxutilw/rtstra.h"
#include "ram/ramalloc.h"

namespace {

// Rewrites SQL text by replacing its escape clauses with whatever the connection's translation
// hook answers. processEscapes drives the work in one forward pass: escFindNext locates an opener
// and then its closer, classify checks the text between them and fills an EscapeClauseW, and
// translateEscapeFor passes that to the wide or the narrow hook. The clause's views point into the
// caller's text, so that text must stay in place until the hook returns. Text between translated
// clauses is copied as written, and failures travel up as a nonzero return or as ClauseFailed.
bool isQuote(char16_t c) { return c == u'\'' || c == u'"' || c == u'`'; }
bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\f' || c == u'\v'; }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }
bool isWordChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || isDigit(c) || c == u'_';
}
// Maps ASCII letters only and returns every other unit as it is, so matching a function name does
// not depend on a locale.
char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

bool startsAt(const char16_t* text, uint32_t length, uint32_t i, const char16_t* pattern) {
  for (uint32_t k = 0; pattern[k] != 0; ++k) {
    // The bound is tested before the read, so an opener or closer cut off by the end of the text
    // does not match.
    if (i + k >= length || text[i + k] != pattern[k]) return false;
  }
  return true;
}

// The index after the quoted stretch that opens at i (the end of the text when it never closes).
// A doubled quote closes and opens again, so it needs no case of its own.
uint32_t skipQuoted(const char16_t* text, uint32_t length, uint32_t i) {
  // The caller guarantees that i is inside the text and on a quote. Only the same quote character
  // closes the stretch, so an apostrophe between double quotes is plain text.
  const char16_t quote = text[i];
  for (uint32_t j = i + 1; j < length; ++j) {
    if (text[j] == quote) return j + 1;
  }
  return length;
}

struct ScalarFunction {
  const char* name;  // upper case
  uint16_t id;
};

// Sorted by name in code-unit order ("_" after the letters): a binary search finds the first of
// equal names, so LOCATE is always 10.
const ScalarFunction kScalarFunctions[] = {
    {"ABS", 19},           {"ACOS", 20},           {"ASCII", 1},
    {"ASIN", 21},          {"ATAN", 22},           {"ATAN2", 23},
    {"BIT_LENGTH", 68},    {"CEILING", 24},        {"CHAR", 2},
    {"CHARACTER_LENGTH", 70}, {"CHAR_LENGTH", 69}, {"CONCAT", 3},
    {"CONVERT", 64},       {"COS", 25},            {"COT", 26},
    {"CURDATE", 43},       {"CURRENT_DATE", 73},   {"CURRENT_TIME", 74},
    {"CURRENT_TIMESTAMP", 75}, {"CURTIME", 44},    {"DATABASE", 62},
    {"DAYNAME", 45},       {"DAYOFMONTH", 46},     {"DAYOFWEEK", 47},
    {"DAYOFYEAR", 48},     {"DEGREES", 27},        {"DIFFERENCE", 4},
    {"EXP", 28},           {"EXTRACT", 60},        {"FLOOR", 29},
    {"HOUR", 49},          {"IFNULL", 63},         {"INSERT", 5},
    {"JULIAN_DAY", 66},    {"LCASE", 6},           {"LEFT", 7},
    {"LENGTH", 9},         {"LOCATE", 10},         {"LOCATE", 67},
    {"LOG", 30},           {"LOG10", 31},          {"LTRIM", 8},
    {"MINUTE", 50},        {"MOD", 32},            {"MONTH", 51},
    {"MONTHNAME", 52},     {"NOW", 53},            {"OCTET_LENGTH", 71},
    {"PI", 33},            {"POSITION", 72},       {"POWER", 34},
    {"QUARTER", 54},       {"RADIANS", 35},        {"RAND", 36},
    {"REPEAT", 11},        {"REPLACE", 12},        {"RIGHT", 13},
    {"ROUND", 37},         {"RTRIM", 14},          {"SECOND", 55},
    {"SECONDS_SINCE_MIDNIGHT", 65}, {"SIGN", 38},  {"SIN", 39},
    {"SOUNDEX", 15},       {"SPACE", 16},          {"SQRT", 40},
    {"SUBSTRING", 17},     {"TAN", 41},            {"TIMESTAMPADD", 56},
    {"TIMESTAMPDIFF", 57}, {"TRUNCATE", 42},       {"UCASE", 18},
    {"USER", 61},          {"WEEK", 58},           {"YEAR", 59},
};

// LOCATE has two ids. The lookup yields 10, and classify changes it to 67 once it has counted
// exactly two arguments.
constexpr uint16_t kLocate = 10;
constexpr uint16_t kLocateTwoArguments = 67;

// The value's shape: digits everywhere except at the separator positions.
bool digitsExcept(const char16_t* v, uint32_t n, const uint32_t* separators, uint32_t separatorCount) {
  for (uint32_t i = 0; i < n; ++i) {
    bool separator = false;
    for (uint32_t s = 0; s < separatorCount; ++s) separator = separator || separators[s] == i;
    if (!separator && !isDigit(v[i])) return false;
  }
  return true;
}

// A scan over one clause's body: words, blanks and single characters.
struct BodyCursor {
  // The cursor owns nothing and is cheap to copy; a function that takes it by value can read ahead
  // without moving its caller's position.
  const char16_t* text;
  uint32_t length;
  uint32_t at = 0;

  void skipBlanks() {
    while (at < length && isBlank(text[at])) ++at;
  }
  bool atEnd() const { return at >= length; }
  // The word at the cursor (letters, digits, "_"); empty when none starts here.
  RtStringViewW word() {
    // Leading blanks are not skipped here: callers run skipBlanks first, or they get an empty
    // word.
    const uint32_t start = at;
    while (at < length && isWordChar(text[at])) ++at;
    return RtStringViewW(text + start, at - start);
  }
  bool take(char16_t c) {
    // Blanks are consumed even when the character does not match, so a failed take may still move
    // the cursor.
    skipBlanks();
    if (at < length && text[at] == c) {
      ++at;
      return true;
    }
    return false;
  }
  // Returns the remainder without consuming it. The cursor stops on its first unit, and classify
  // relies on that to read a function's name afterwards.
  RtStringViewW rest() {
    skipBlanks();
    return RtStringViewW(text + at, length - at);
  }
};

// Arguments of a function call that starts at the cursor ("(" a, b ")"): commas at the top
// level counted; quotes, parentheses and braces hide theirs.  -1 when no "(" follows.
int countArguments(BodyCursor cursor) {
  if (!cursor.take(u'(')) return -1;
  // The call's own "(" is consumed already, so depth 0 means directly inside it and the ")" met
  // there ends the list.
  uint32_t depth = 0;
  int commas = 0;
  bool any = false;
  for (uint32_t i = cursor.at; i < cursor.length; ++i) {
    const char16_t c = cursor.text[i];
    if (isQuote(c)) {
      // skipQuoted returns the index after the closing quote; one is taken off because the loop's
      // own increment adds it back.
      i = skipQuoted(cursor.text, cursor.length, i) - 1;
      any = true;
      continue;
    }
    if (c == u'(' || c == u'{') ++depth;
    else if ((c == u')' || c == u'}') && depth > 0) --depth;
    else if (c == u')') break;
    else if (c == u',' && depth == 0) ++commas;
    if (!isBlank(c)) any = true;
  }
  // Without any argument text the count is 0, not 1: "( )" gives 0. For "(a, f(b, c))" only the
  // first comma is at depth 0, so commas is 1 and the result 2.
  return any ? commas + 1 : 0;
}

// What processEscapes does with a clause: hand it to the hook, leave its text as written, or give
// up because the diagnostic has been raised already.
enum Classified { ClauseTranslate, ClauseLeave, ClauseFailed };

// Parses the long form's "vendor(Microsoft),product(ODBC)" head.  ClauseTranslate with the cursor
// after it; ClauseLeave for another vendor or product; ClauseFailed after 6028.
Classified readVendorHead(BodyCursor& cursor) {
  auto malformed = [] {
    raiseStateMsg(FW_STATE_42000, FW_MSG_ESC_BAD_VENDOR_CLAUSE);
    return ClauseFailed;
  };
  cursor.skipBlanks();
  if (!cursor.word().equalsNoCaseZ(u"VENDOR") || !cursor.take(u'(')) return malformed();
  cursor.skipBlanks();
  const RtStringViewW vendor = cursor.word();
  if (vendor.length == 0 || !cursor.take(u')') || !cursor.take(u',')) return malformed();
  cursor.skipBlanks();
  if (!cursor.word().equalsNoCaseZ(u"PRODUCT") || !cursor.take(u'(')) return malformed();
  cursor.skipBlanks();
  const RtStringViewW product = cursor.word();
  if (product.length == 0 || !cursor.take(u')')) return malformed();
  // Vendor and product are compared only after the whole head has parsed, so a malformed head is
  // an error whoever the vendor is.
  if (!vendor.equalsNoCaseZ(u"MICROSOFT") || !product.equalsNoCaseZ(u"ODBC")) return ClauseLeave;
  return ClauseTranslate;
}

// Picks the qualifier by searching for words anywhere in the value, so the order of the tests
// matters: ranges come before the single units they contain. "DAY TO MINUTE" passes the first
// tests, matches "TO MIN" and then "DAY", giving 16; testing "DAY" alone first would give 10. 0
// means that no unit was found.
uint32_t intervalKind(const RtStringViewW& v) {
  auto has = [&](const char16_t* pattern) {
    return strFindSubNoCaseNW(v.text, v.length, pattern, strLenW(pattern)) != nullptr;
  };
  if (has(u"TO MONTH")) return 14;
  if (has(u"YEAR")) return 8;
  if (has(u"MONTH")) return 9;
  if (has(u"TO HOUR")) return 15;
  if (has(u"TO MIN")) {
    if (has(u"DAY")) return 16;
    if (has(u"HOUR")) return 18;
  }
  if (has(u"TO SEC")) {
    if (has(u"DAY")) return 17;
    if (has(u"HOUR")) return 19;
    if (has(u"MIN")) return 20;
  }
  if (has(u"DAY")) return 10;
  if (has(u"HOUR")) return 11;
  if (has(u"MIN")) return 12;
  if (has(u"SEC")) return 13;
  return 0;
}

// Classifies one clause (the text between opener and closer) into *clause.
Classified classify(const char16_t* inner, uint32_t length, bool longForm, EscapeClauseW* clause) {
  while (length > 0 && isBlank(inner[length - 1])) --length;
  // The cursor is made after the trailing blanks are cut, so neither body nor argument can end in
  // one.
  BodyCursor cursor{inner, length};
  if (longForm) {
    const Classified head = readVendorHead(cursor);
    if (head != ClauseTranslate) return head;
  }
  cursor.skipBlanks();
  clause->longForm = longForm ? 1 : 0;
  clause->functionId = 0;
  // Set before the keyword is read, so the body starts with the keyword; a long form's vendor head
  // is already behind the cursor.
  clause->body.set(inner + cursor.at, length - cursor.at);
  // An unknown keyword in braces leaves the text alone, while in a long form, whose head has
  // already matched, it is an error.
  auto unrecognised = [&] {
    if (!longForm) return ClauseLeave;
    raiseStateMsg(FW_STATE_42000, FW_MSG_ESC_UNRECOGNISED);
    return ClauseFailed;
  };

  // For "? = call p(1)" the body keeps the whole text and the argument becomes "p(1)". Blanks may
  // stand around the "=".
  if (cursor.take(u'?')) {
    if (!cursor.take(u'=')) return unrecognised();
    cursor.skipBlanks();
    if (!cursor.word().equalsNoCaseZ(u"CALL")) return unrecognised();
    clause->kind = EscCallWithReturn;
    clause->argument = cursor.rest();
    return ClauseTranslate;
  }
  // The word ends at the first unit that is not a letter, digit or "_", so d'2024-01-05' yields
  // the keyword without a blank after it.
  const RtStringViewW keyword = cursor.word();
  struct Keyword {
    const char16_t* name;
    uint32_t kind;
  };
  // INTERVAL carries EscIntervalYear only as a provisional kind; the switch below replaces it with
  // the qualifier actually found.
  static const Keyword kKeywords[] = {
      {u"T", EscTime},        {u"D", EscDate},        {u"TS", EscTimestamp},   {u"FN", EscFunction},
      {u"OJ", EscOuterJoin},  {u"ESCAPE", EscLikeEscape}, {u"CALL", EscCall},  {u"INTERVAL", EscIntervalYear},
      {u"B", EscBinary},      {u"L", EscLong},
  };
  const Keyword* found = nullptr;
  for (const Keyword& k : kKeywords) {
    // Whole words are compared, so T does not match TS. The names are distinct, so running on
    // after a match cannot change the result.
    if (keyword.length > 0 && keyword.equalsNoCaseZ(k.name)) found = &k;
  }
  if (found == nullptr) return unrecognised();
  clause->kind = found->kind;
  clause->argument = cursor.rest();
  // A reference, so removing the apostrophes below changes the argument the hook receives; the
  // body keeps them.
  RtStringViewW& value = clause->argument;

  switch (found->kind) {
    case EscTime:
    case EscDate:
    case EscTimestamp:
    case EscBinary: {
      // The length test keeps a lone apostrophe from counting as both ends, where length - 2 would
      // wrap around.
      if (value.length > 1 && value.text[0] == u'\'' && value.text[value.length - 1] == u'\'')
        value.set(value.text + 1, value.length - 2);
      static const uint32_t kDateSeparators[] = {4, 7};
      static const uint32_t kTimeSeparators[] = {2, 5};
      // Zero-based positions, the last being the decimal point. In a 19-unit value index 19 is
      // never reached, so the same list serves with and without a fraction.
      static const uint32_t kTimestampSeparators[] = {4, 7, 10, 13, 16, 19};
      if (found->kind == EscDate && (value.length != 10 || !digitsExcept(value.text, value.length, kDateSeparators, 2))) {
        raiseStateMsg(FW_STATE_42000, FW_MSG_ESC_BAD_DATE);
        return ClauseFailed;
      }
      if (found->kind == EscTime && (value.length != 8 || !digitsExcept(value.text, value.length, kTimeSeparators, 2))) {
        raiseStateMsg(FW_STATE_42000, FW_MSG_ESC_BAD_TIME);
        return ClauseFailed;
      }
      // 19 units is a timestamp without a fraction; 21 to 29 allow a point and one to nine digits.
      // A length of 20 would be a point with no digit after it and is refused.
      if (found->kind == EscTimestamp &&
          ((value.length != 19 && (value.length < 21 || value.length > 29)) ||
           !digitsExcept(value.text, value.length, kTimestampSeparators, 6))) {
        raiseStateMsg(FW_STATE_42000, FW_MSG_ESC_BAD_TIMESTAMP);
        return ClauseFailed;
      }
      // EscBinary also ends here: its apostrophes are removed, but its content is not checked.
      return ClauseTranslate;
    }
    case EscFunction: {
      // rest() has already skipped the blanks after FN, so being at the end means that nothing
      // follows the keyword.
      if (cursor.atEnd()) {
        raiseStateMsg(FW_STATE_42000, FW_MSG_ESC_NO_FUNCTION_NAME);
        return ClauseFailed;
      }
      const RtStringViewW name = cursor.word();
      // A name the table lacks gives 0 and is still translated, so the hook has to expect that id.
      clause->functionId = escLookupScalarFunction(name.text, name.length);
      // The cursor stands just after the name, where countArguments expects "(". LOCATE('a', s)
      // becomes 67, while LOCATE('a', s, 3) stays 10.
      if (clause->functionId == kLocate && countArguments(cursor) == 2) clause->functionId = kLocateTwoArguments;
      return ClauseTranslate;
    }
    case EscIntervalYear: {
      const uint32_t kind = intervalKind(value);
      if (kind == 0) return unrecognised();
      clause->kind = kind;
      return ClauseTranslate;
    }
    default:
      return ClauseTranslate;
  }
}

}  // namespace

/* ---- the search ---- */

int escFindNext(const char16_t* text, uint32_t length, uint32_t* markers, uint32_t* position, int* state) {
  uint32_t i = *position;
  if (*state == EscSearchNone) {
    while (i < length) {
      const char16_t c = text[i];
      if (isQuote(c)) {
        i = skipQuoted(text, length, i);
        continue;
      }
      if (c == u'?' && markers != nullptr) ++*markers;
      if (c == u'{') {
        *state = EscSearchBrace;
        *position = i;
        // The position stays on the opener. The caller must step over it before asking for the
        // closer, or the same opener would be counted as a nested clause.
        return 0;
      }
      if (c == u'-' && startsAt(text, length, i, u"--(*")) {
        *state = EscSearchLong;
        *position = i;
        return 0;
      }
      ++i;
    }
    *position = length;
    return 0;
  }
  // The kinds of the clauses opened inside the one whose end is sought, innermost last.
  RtStringW opened;
  // *state itself is left alone while nesting is tracked, so a caller that gets it back nonzero
  // knows the closer was found.
  int current = *state;
  while (i < length) {
    const char16_t c = text[i];
    if (isQuote(c)) {
      i = skipQuoted(text, length, i);
      continue;
    }
    if (c == u'?' && markers != nullptr) ++*markers;
    const bool opensBrace = c == u'{';
    const bool opensLong = c == u'-' && startsAt(text, length, i, u"--(*");
    if (opensBrace || opensLong) {
      // The enclosing clause's kind is pushed; opened serves as a stack of kinds with one unit per
      // level.
      if (opened.appendChar(static_cast<char16_t>(current)) != 0) return 1;
      current = opensBrace ? EscSearchBrace : EscSearchLong;
      // Stepping over all four units of "--(*" keeps its "*" from being taken as the start of a
      // "*)--" closer.
      i += opensBrace ? 1 : 4;
      continue;
    }
    // Only the innermost clause's closer counts, so a "}" directly inside a long form is ordinary
    // text.
    const bool closes = current == EscSearchBrace ? c == u'}' : (c == u'*' && startsAt(text, length, i, u"*)--"));
    if (closes) {
      // With nothing on the stack this closer belongs to the clause the caller asked about. In
      // "{fn f({d 'x'})}" the first "}" pops the inner clause and the second one ends here.
      if (opened.length == 0) {
        *position = i;
        return 0;
      }
      i += c == u'}' ? 1 : 4;
      current = opened.text[--opened.length];
      continue;
    }
    ++i;
  }
  *state = EscSearchNone;
  *position = length;
  return 0;
}

uint16_t escLookupScalarFunction(const char16_t* name, uint32_t length) {
  // 22 is the length of SECONDS_SINCE_MIDNIGHT, the longest name in the table; key has one unit
  // more for the terminator.
  if (name == nullptr || length == 0 || length > 22) return 0;
  const char16_t first = name[0];
  if (!((first >= u'A' && first <= u'Z') || (first >= u'a' && first <= u'y'))) return 0;
  char key[23];
  for (uint32_t i = 0; i < length; ++i) {
    const char16_t c = upper(name[i]);
    // Checked before narrowing, since the cast could turn a wider unit into a letter (U+0141 would
    // become "A"). An embedded zero would end the key early and let "ABS" match a longer name.
    if (c == 0 || c > 0x7F) return 0;
    key[i] = static_cast<char>(c);
  }
  key[length] = 0;
  const ScalarFunction* end = kScalarFunctions + sizeof kScalarFunctions / sizeof kScalarFunctions[0];
  const ScalarFunction* at = std::lower_bound(kScalarFunctions, end, key, [](const ScalarFunction& f, const char* k) {
    return std::strcmp(f.name, k) < 0;
  });
  // lower_bound gives the first name not below the key, which need not be equal: "ABC" lands on
  // ABS. The second comparison turns such a miss into 0.
  return at != end && std::strcmp(at->name, key) == 0 ? at->id : 0;
}

/* ---- the processor ---- */

int BaseConnection::translateEscapeW(const EscapeClauseW&, RtStringW&) {
  // The default hooks only report failure. A connection class that keeps the default
  // processEscapes has to override the hook its WideHooks flag selects.
  raiseState(RT_STATE_HY000);
  return 1;
}

int BaseConnection::translateEscape(const EscapeClauseA&, RtString&) {
  raiseState(RT_STATE_HY000);
  return 1;
}

int BaseConnection::translateEscapeFor(const EscapeClauseW& clause, RtStringW& output) {
  if (flagsB & WideHooks) return translateEscapeW(clause, output);
  // The narrow hook sees the clause in the client encoding and answers in it.
  char* body = nullptr;
  char* argument = nullptr;
  uint32_t bodyBytes = 0, argumentBytes = 0;
  if (fromUtf16(clause.body.text != nullptr ? clause.body.text : u"", static_cast<int32_t>(clause.body.length), &body,
                &bodyBytes) != 0)
    return 1;
  RamHolder<char> heldBody(body);
  if (fromUtf16(clause.argument.text != nullptr ? clause.argument.text : u"",
                static_cast<int32_t>(clause.argument.length), &argument, &argumentBytes) != 0)
    return 1;
  RamHolder<char> heldArgument(argument);
  // The narrow clause only borrows the two converted buffers held in this function, so a hook that
  // needs them later must copy them.
  const EscapeClauseA narrow{clause.kind, clause.functionId, clause.longForm, body, bodyBytes, argument, argumentBytes};
  RtString answer;
  if (translateEscape(narrow, answer) != 0) return 1;
  // An empty answer is valid: the clause is then replaced by just the blank that processEscapes
  // has already put in.
  if (answer.length == 0) return 0;
  char16_t* wide = nullptr;
  uint32_t units = 0;
  if (toUtf16(answer.text, static_cast<int32_t>(answer.length), &wide, &units) != 0) return 1;
  RamHolder<char16_t> heldWide(wide);
  return output.append(wide, units);
}

int BaseConnection::processEscapes(const char16_t* text, uint32_t length, int, int* unchanged, RtStringW** result) {
  // The outputs are set to "unchanged" first, so null text, an error or text without a translated
  // clause leaves them defined.
  if (unchanged != nullptr) *unchanged = 1;
  if (result != nullptr) *result = nullptr;
  if (text == nullptr) return 0;
  // Made at the first clause that is translated; until then the text stands as it is.
  RtStringW* rebuilt = nullptr;
  // Deletes the partly built text on every return. It holds a reference to the pointer, so it sees
  // the later assignment and also the reset at the hand-over.
  struct Holder {
    RtStringW*& held;
    ~Holder() { delete held; }
  } holder{rebuilt};
  // Index of the first unit of text not yet carried over into rebuilt.
  uint32_t copied = 0;
  uint32_t position = 0;
  for (;;) {
    int state = EscSearchNone;
    if (escFindNext(text, length, nullptr, &position, &state) != 0) return 1;
    if (state == EscSearchNone) break;
    const uint32_t opener = position;
    // Opener and closer have equal lengths in both forms (1 for braces, 4 for the long form), so
    // this also serves to step over the closer.
    const uint32_t openerLength = state == EscSearchLong ? 4 : 1;
    uint32_t closer = opener + openerLength;
    int closing = state;
    if (escFindNext(text, length, nullptr, &closer, &closing) != 0) return 1;
    // An opener without a closer fails the whole call, before its keyword is looked at.
    if (closing == EscSearchNone) {
      raiseStateMsg(FW_STATE_42000, FW_MSG_ESC_NOT_ENDED);
      return 1;
    }
    const uint32_t end = closer + openerLength;
    EscapeClauseW clause{};
    const Classified what =
        classify(text + opener + openerLength, closer - opener - openerLength, state == EscSearchLong, &clause);
    if (what == ClauseFailed) return 1;
    position = end;
    // copied does not move, so the clause's text goes along with the next copied stretch. The
    // search resumes behind it, and clauses nested inside it are not visited.
    if (what == ClauseLeave) continue;
    if (rebuilt == nullptr) {
      rebuilt = new RtStringW();
      if (rebuilt == nullptr || rebuilt->reserve(length + 16) != 0) return 1;
    }
    // The blank keeps the hook's output from joining the token before it. For "SELECT {fn NOW()}
    // x" the opener is 7 and end is 17: units 0 to 6, a blank and the answer are appended, then
    // copying resumes at 17.
    if (rebuilt->append(text + copied, opener - copied) != 0 || rebuilt->appendChar(u' ') != 0) return 1;
    if (translateEscapeFor(clause, *rebuilt) != 0) return 1;
    copied = end;
  }
  // No clause was translated, so no copy was made and the caller goes on with its own text.
  if (rebuilt == nullptr) return 0;
  if (rebuilt->append(text + copied, length - copied) != 0) return 1;
  if (unchanged != nullptr) *unchanged = 0;
  if (result != nullptr) {
    *result = rebuilt;
    // The caller now owns the text; clearing the pointer keeps the holder from deleting it.
    // Without a result pointer the holder frees it.
    rebuilt = nullptr;
  }
  return 0;
}
