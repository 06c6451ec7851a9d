// The connection's default escape-clause processor: which clauses it finds, how it checks and
// classifies them, what the translation hook is handed and what takes the clause's place, the
// errors, the narrow hook, SQLNativeSql over it, and allocation failure.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/escape.h"
#include "framework/fwmsg.h"
#include "fwtest.h"
#include "hxutilw/allocstep.h"
#include "hxutilw/rtstra.h"

namespace {

using fwtest::stateOf;
using fwtest::textOf;

// Keeps just the low byte of each unit, so the result is exact for ASCII text only: U+20AC would
// come out as the single byte 0xAC. The test with non-ASCII text therefore compares UTF-16
// directly.
std::string narrow(const char16_t* text, uint32_t length) {
  std::string out;
  for (uint32_t i = 0; i < length; ++i) out.push_back(static_cast<char>(text[i]));
  return out;
}
// Widens char by char with no decoding, which is enough for the ASCII inputs given to it here.
std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Translates every clause into "<kind|function id|argument>" and keeps the bodies it saw.
class EscapeConnection : public fwtest::TestConnection {
 public:
  explicit EscapeConnection(BaseEnv* env) : TestConnection(env) {}
  // The output holds only the translation, with no blank around it, so a blank in front of "<" in
  // a result comes from the processor. The result of append is handed back, so a failed append
  // reaches processEscapes as a failed translation.
  int translateEscapeW(const EscapeClauseW& clause, RtStringW& output) override {
    // Recorded before the output is built, so the size of bodies is the number of hook calls, even
    // for a call whose append fails.
    bodies.push_back(narrow(clause.body.text, clause.body.length));
    const std::string text = "<" + std::to_string(clause.kind) + "|" + std::to_string(clause.functionId) + "|" +
                             narrow(clause.argument.text, clause.argument.length) + ">";
    const std::u16string w = wide(text);
    return output.append(w.data(), static_cast<uint32_t>(w.size()));
  }
  // Square brackets instead of angle ones let a result show which of the two hooks produced it.
  // Lengths are in bytes here, in UTF-16 units in the wide hook.
  int translateEscape(const EscapeClauseA& clause, RtString& output) override {
    bodies.push_back(std::string(clause.body, clause.bodyBytes));
    const std::string text = "[" + std::to_string(clause.kind) + "|" + std::to_string(clause.functionId) + "|" +
                             std::string(clause.argument, clause.argumentBytes) + "]";
    return output.append(text.data(), static_cast<uint32_t>(text.size()));
  }
  std::vector<std::string> bodies;
};

struct EscapeHandles {
  EscapeHandles() {
    // A constructor cannot use the ASSERT macros, which return from the function, so this is an
    // EXPECT.
    EXPECT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
    conn = new EscapeConnection(env);
  }
  ~EscapeHandles() {
    // The connection goes first because it was built on the environment.
    delete conn;
    delete env;
  }
  BaseEnv* env = nullptr;
  EscapeConnection* conn = nullptr;
};

// What processEscapes makes of a text: the new text, "=" when unchanged, or "!<state> <text>".
std::string run(BaseConnection* conn, const std::string& input) {
  const std::u16string text = wide(input);
  EXPECT_EQ(conn->enterApi(SQL_API_SQLNATIVESQL), 0);
  int unchanged = -1;
  // A non-null junk pointer, so that the null checks below prove that processEscapes stores null
  // itself when it fails or changes nothing. It must never reach the delete at the end.
  RtStringW* result = reinterpret_cast<RtStringW*>(1);
  const int rc = conn->processEscapes(text.data(), static_cast<uint32_t>(text.size()), 0, &unchanged, &result);
  std::string out;
  if (rc != 0) {
    EXPECT_EQ(result, nullptr);
    // Each branch closes the call opened by enterApi above with the matching return code. The
    // first diagnostic record is read only after that.
    conn->leaveApi(SQL_ERROR);
    const std::u16string message = textOf(conn->diagnostics, 1);
    out = "!" + stateOf(conn->diagnostics, 1) + " " + std::string(message.begin(), message.end());
  } else if (unchanged) {
    EXPECT_EQ(result, nullptr);
    conn->leaveApi(SQL_SUCCESS);
    out = "=";
  } else {
    EXPECT_NE(result, nullptr);
    conn->leaveApi(SQL_SUCCESS);
    out = result != nullptr ? narrow(result->text, result->length) : "(null)";
  }
  // The caller owns the new text. On the failed and unchanged paths the pointer is null and the
  // delete does nothing.
  delete result;
  return out;
}

const char kPrefix[] = "[Halvorsund][ODBC Corvantis driver]";

// Builds the same "!<state> <text>" form that run returns for a failure, with the state fixed at
// 42000, so a table row can be compared as one string.
std::string error(const char* text) { return std::string("!42000 ") + kPrefix + text; }

// One message serves both forms: a brace clause without its } and a long clause without its *)--
// fail alike.
const char kNotEnded[] = "Escape clause beginning with --*( or { was not properly ended with *)-- or }.";
const char kBadTimestamp[] = "Invalid timestamp escape.  Correct syntax is {ts 'yyyy-mm-dd hh:mm:ss[.f...]'}.";

// A translated clause is replaced by one blank and the hook's output, so "SELECT {d ...}" gives
// two blanks before the "<", and "{fn pi}{fn now()}" gives " <3|33|pi> <3|53|now()>". Text after
// the clause follows with nothing added.
TEST(EscapeProcessor, ClausesAsATable) {
  struct Case {
    const char* text;
    std::string result;
  };
  // Some rows depend on counting. LOCATE has id 67 with two arguments and 10 with three; commas
  // inside quotes or inner parentheses do not count, so locate('a,b', f(x, y)) is 67. A timestamp
  // fraction takes one to nine digits: ".7" passes, a bare "." and ten digits fail. An unknown
  // function still goes to the hook, with id 0, while an unknown interval qualifier leaves the
  // clause as it was.
  const Case cases[] = {
      // Literals: the value loses its apostrophes and is checked.
      {"SELECT {d '2001-02-03'} FROM t", "SELECT  <1|0|2001-02-03> FROM t"},
      {"{D'2001-02-03'}", " <1|0|2001-02-03>"},
      {"{d '2001-2-3'}", error("Invalid date escape.  Correct syntax is {d 'yyyy-mm-dd'}.")},
      {"{d 2001-02-03}", " <1|0|2001-02-03>"},
      {"{t '04:05:06'}", " <0|0|04:05:06>"},
      {"{t '4:05:06'}", error("Invalid time escape.  Correct syntax is {t 'hh:mm:ss'}.")},
      {"{ts '2001-02-03 04:05:06'}", " <2|0|2001-02-03 04:05:06>"},
      {"{ts '2001-02-03 04:05:06.7'}", " <2|0|2001-02-03 04:05:06.7>"},
      {"{ts '2001-02-03 04:05:06.123456789'}", " <2|0|2001-02-03 04:05:06.123456789>"},
      {"{ts '2001-02-03 04:05:06.'}", error(kBadTimestamp)},
      {"{ts '2001-02-03 04:05:06.1234567890'}", error(kBadTimestamp)},
      {"{b 'ff00'}", " <21|0|ff00>"},
      {"{l 'long'}", " <22|0|'long'>"},
      {"{d x}", error("Invalid date escape.  Correct syntax is {d 'yyyy-mm-dd'}.")},
      {"{d ''}", error("Invalid date escape.  Correct syntax is {d 'yyyy-mm-dd'}.")},
      // Scalar functions, with and without arguments.
      {"{fn ucase(x)}", " <3|18|ucase(x)>"},
      {"{FN UCase (x) }", " <3|18|UCase (x)>"},
      {"{fn locate('a', x)}", " <3|67|locate('a', x)>"},
      {"{fn locate('a', x, 2)}", " <3|10|locate('a', x, 2)>"},
      {"{fn locate('a,b', f(x, y))}", " <3|67|locate('a,b', f(x, y))>"},
      {"{fn curdate()}", " <3|43|curdate()>"},
      {"{fn pi}", " <3|33|pi>"},
      {"{fn seconds_since_midnight(t)}", " <3|65|seconds_since_midnight(t)>"},
      {"{fn nosuch(x)}", " <3|0|nosuch(x)>"},
      {"{fn zork(x)}", " <3|0|zork(x)>"},
      {"{fn }", error("Invalid escape sequence.  Missing function name after 'FN'.")},
      // Outer joins, calls, LIKE escapes.
      {"SELECT * FROM {oj t1 LEFT OUTER JOIN t2 ON t1.a=t2.a}",
       "SELECT * FROM  <4|0|t1 LEFT OUTER JOIN t2 ON t1.a=t2.a>"},
      {"{call p(?, ?)}", " <6|0|p(?, ?)>"},
      {"{CALL p}", " <6|0|p>"},
      {"{?= call p(?)}", " <7|0|p(?)>"},
      {"{ ? = CALL p}", " <7|0|p>"},
      {"{? call p}", "="},
      {"WHERE a LIKE 'x\\_%' {escape '\\'}", "WHERE a LIKE 'x\\_%'  <5|0|'\\'>"},
      // Intervals: the qualifier decides the kind.
      {"{interval '1' year}", " <8|0|'1' year>"},
      {"{interval '2' month}", " <9|0|'2' month>"},
      {"{interval '1' day}", " <10|0|'1' day>"},
      {"{interval '1' hour}", " <11|0|'1' hour>"},
      {"{interval '1' minute}", " <12|0|'1' minute>"},
      {"{interval '1' second}", " <13|0|'1' second>"},
      {"{interval '1-2' YEAR TO MONTH}", " <14|0|'1-2' YEAR TO MONTH>"},
      {"{interval '1 2' day to hour}", " <15|0|'1 2' day to hour>"},
      {"{interval '1 2:3' day to minute}", " <16|0|'1 2:3' day to minute>"},
      {"{interval '1 2:3:4' day to second}", " <17|0|'1 2:3:4' day to second>"},
      {"{interval '1:2' hour to minute}", " <18|0|'1:2' hour to minute>"},
      {"{interval '1:2:3' hour to second}", " <19|0|'1:2:3' hour to second>"},
      {"{interval '1:2' minute to second}", " <20|0|'1:2' minute to second>"},
      {"{interval '1' fortnight}", "="},
      // The long form.
      {"SELECT --(*vendor(Microsoft),product(ODBC) fn ucase(x) *)-- FROM t", "SELECT  <3|18|ucase(x)> FROM t"},
      {"--(* VENDOR (microsoft) , PRODUCT (odbc) d '2001-02-03'*)--", " <1|0|2001-02-03>"},
      {"--(*vendor(Other),product(ODBC) fn ucase(x) *)--", "="},
      {"--(*vendor(Microsoft),product(Other) fn ucase(x) *)-- {fn pi}",
       "--(*vendor(Microsoft),product(Other) fn ucase(x) *)--  <3|33|pi>"},
      {"--(*vendor Microsoft fn x*)--",
       error("Invalid vendor escape clause.  Correct syntax is --(*vendor(Microsoft),product(ODBC) ... *)--.")},
      {"--(*vendor(Microsoft),product(ODBC) xyz *)--", error("Unrecognizable ODBC SQL escape sequence.")},
      // Nested clauses travel inside the outer one, as written.
      {"{fn ucase({fn ltrim(x)})}", " <3|18|ucase({fn ltrim(x)})>"},
      {"{oj a LEFT OUTER JOIN b ON a.d = {d '2001-02-03'}} {fn pi}",
       " <4|0|a LEFT OUTER JOIN b ON a.d = {d '2001-02-03'}>  <3|33|pi>"},
      {"{fn concat(--(*vendor(Microsoft),product(ODBC) fn ucase(x) *)--, '}')}",
       " <3|3|concat(--(*vendor(Microsoft),product(ODBC) fn ucase(x) *)--, '}')>"},
      {"--(*vendor(Microsoft),product(ODBC) fn f({fn g('*)--')}) *)--", " <3|0|f({fn g('*)--')})>"},
      // Only quotes hide braces; comments do not.
      {"SELECT '{d ''x''}', \"{\", `}` FROM t", "="},
      {"SELECT 'it''s', {fn ucase('}')} FROM t", "SELECT 'it''s',  <3|18|ucase('}')> FROM t"},
      {"SELECT 1 -- {fn pi}\n", "SELECT 1 --  <3|33|pi>\n"},
      // Unrecognised clauses stay; unterminated ones fail.
      {"SELECT {xyz} FROM t", "="},
      {"{}", "="},
      {"{dx '2001-02-03'}", "="},
      {"SELECT {fn ucase(x) FROM t", error(kNotEnded)},
      {"{fn f('})", error(kNotEnded)},
      {"{fn f({fn g(x)}", error(kNotEnded)},
      {"--(*vendor(Microsoft),product(ODBC) fn x }", error(kNotEnded)},
      // No clause at all, and two of them.
      {"SELECT a FROM t WHERE b = '{'", "="},
      {"", "="},
      {"{fn pi}{fn now()}", " <3|33|pi> <3|53|now()>"},
  };
  for (const Case& c : cases) {
    // New handles for each row, so that diagnostics left by a failing row cannot be read as the
    // first record of the next.
    EscapeHandles h;
    EXPECT_EQ(run(h.conn, c.text), c.result) << c.text;
  }
}

TEST(EscapeProcessor, TheHookSeesTheClauseBody) {
  EscapeHandles h;
  // Of the two blanks between the results, one stood between the clauses and one was added with
  // the second translation.
  EXPECT_EQ(run(h.conn, "{  fn ucase(x)   } --(*vendor(Microsoft),product(ODBC)  d '2001-02-03'  *)--"),
            " <3|18|ucase(x)>  <1|0|2001-02-03>");
  // The body is what remains without the delimiters, the vendor and product part of the long form,
  // and the blanks at both ends. It still starts with the keyword, which the argument leaves out.
  EXPECT_EQ(h.conn->bodies, (std::vector<std::string>{"fn ucase(x)", "d '2001-02-03'"}));
}

TEST(EscapeProcessor, DefaultHooksFailAndTextWithoutClausesNeedsNone) {
  fwtest::Handles h;
  EXPECT_EQ(run(h.conn, "SELECT 1 FROM t"), "=");
  // Only a recognised clause reaches the hook, which fails here because this connection does not
  // override it; {xyz} below is left in place without a call. The seven characters compared are
  // the "!", the state and the blank, so the message text stays open.
  EXPECT_EQ(run(h.conn, "SELECT {fn pi} FROM t").substr(0, 7), "!HY000 ");
  EXPECT_EQ(run(h.conn, "SELECT {xyz} FROM t"), "=");
}

TEST(EscapeProcessor, TheNarrowHookWorksInTheClientEncoding) {
  EscapeHandles h;
  // With this bit cleared the processor calls translateEscape instead of translateEscapeW, and has
  // to convert the clause to the client encoding and the answer back.
  h.conn->flagsB &= ~static_cast<uint32_t>(BaseConnection::WideHooks);
  h.conn->unicodeMode = 3;  // UTF-8
  // The two characters take one UTF-16 unit each but two and three bytes in UTF-8, so the body is
  // 14 units and 17 bytes long. Confusing the two lengths would cut or overrun the text.
  const std::u16string text = u"SELECT {fn ucase('\u00e9\u20ac')} FROM t";
  ASSERT_EQ(h.conn->enterApi(SQL_API_SQLNATIVESQL), 0);
  int unchanged = -1;
  RtStringW* result = nullptr;
  // Called directly and not through run, whose helpers carry one byte per character.
  ASSERT_EQ(h.conn->processEscapes(text.data(), static_cast<uint32_t>(text.size()), 0, &unchanged, &result), 0);
  h.conn->leaveApi(SQL_SUCCESS);
  ASSERT_NE(result, nullptr);
  EXPECT_EQ(unchanged, 0);
  EXPECT_EQ(std::u16string(result->text, result->length), u"SELECT  [3|18|ucase('\u00e9\u20ac')] FROM t");
  ASSERT_EQ(h.conn->bodies.size(), 1u);
  EXPECT_EQ(h.conn->bodies[0], "fn ucase('\xc3\xa9\xe2\x82\xac')");
  delete result;
}

TEST(EscapeProcessor, NativeSqlAnswersTheTranslatedText) {
  EscapeHandles h;
  std::u16string text = u"SELECT {fn ucase(x)} FROM t";
  SQLWCHAR out[64] = {};
  SQLINTEGER length = 0;
  EXPECT_EQ(h.conn->nativeSql(reinterpret_cast<SQLWCHAR*>(text.data()), static_cast<SQLINTEGER>(text.size()), out, 64,
                              &length),
            SQL_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), u"SELECT  <3|18|ucase(x)> FROM t");
  // The length counts characters, not bytes: 8 for "SELECT" and two blanks, 15 for the translation
  // and 7 for " FROM t".
  EXPECT_EQ(length, 30);
  std::u16string bad = u"{d 'x'}";
  // SQL_NTS makes the terminator of the text set its length, where the call above passed a count.
  EXPECT_EQ(h.conn->nativeSql(reinterpret_cast<SQLWCHAR*>(bad.data()), SQL_NTS, out, 64, &length), SQL_ERROR);
  EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "42000");
}

TEST(EscapeSearch, FindsClausesAndCountsMarkersOutsideQuotes) {
  const std::u16string text = u"? '?' \"?\" {fn f(?, '?')} ? --(*vendor(a),product(b) {x} ? *)-- ?";
  const auto length = static_cast<uint32_t>(text.size());
  uint32_t markers = 0, position = 0;
  int state = EscSearchNone;
  std::vector<std::string> found;
  // The state passed in selects the search: none looks for the next opener, a clause kind looks
  // for that clause's closer. The bound of ten rounds ends the loop even if a search stops
  // advancing.
  for (int guard = 0; guard < 10; ++guard) {
    ASSERT_EQ(escFindNext(text.data(), length, &markers, &position, &state), 0);
    if (state == EscSearchNone) break;
    const uint32_t opener = position;
    const int kind = state;
    // The search leaves position on the delimiter itself, so the caller steps over it: four units
    // for --(* and *)--, one for a brace.
    position += kind == EscSearchLong ? 4 : 1;
    ASSERT_EQ(escFindNext(text.data(), length, &markers, &position, &state), 0);
    ASSERT_EQ(state, kind);
    // The piece runs from the opener up to the closer, which is left out. The {x} inside the long
    // clause is passed over by the closer search and not found on its own.
    found.push_back(narrow(text.data() + opener, position - opener));
    position += kind == EscSearchLong ? 4 : 1;
    // Back to looking for an opener; left at the clause kind, the next call would look for another
    // closer.
    state = EscSearchNone;
  }
  EXPECT_EQ(found, (std::vector<std::string>{"{fn f(?, '?')", "--(*vendor(a),product(b) {x} ? "}));
  // The count adds up over all calls and includes markers inside clauses: the first, the one in
  // f(, the one between the clauses, the one in the long clause and the last. The three in quotes
  // are not counted.
  EXPECT_EQ(markers, 5u);
  // The closer search ends with state 0 when the text ends first.
  position = 1;
  state = EscSearchBrace;
  // The only } closes the inner brace, so the outer one stays open. The return code is still 0: a
  // missing closer shows in the state alone. The marker counter may be null.
  ASSERT_EQ(escFindNext(u"{ {x}", 5, nullptr, &position, &state), 0);
  EXPECT_EQ(state, EscSearchNone);
}

TEST(EscapeSearch, ScalarFunctionTable) {
  struct Case {
    const char16_t* name;
    uint16_t id;
  };
  // Id 0 means no such function. The lookup ignores case and needs the whole name, so AB and ABSX
  // miss and LOG and LOG10 stay apart. It knows nothing of arguments: LOCATE is 10 here, and the
  // 67 for two arguments is the processor's choice.
  const Case cases[] = {
      {u"ABS", 19},          {u"abs", 19},          {u"ASCII", 1},        {u"CHAR", 2},
      {u"CHARACTER_LENGTH", 70}, {u"CHAR_LENGTH", 69}, {u"CURRENT_TIMESTAMP", 75}, {u"CURTIME", 44},
      {u"LOCATE", 10},       {u"LOG", 30},          {u"LOG10", 31},       {u"LTRIM", 8},
      {u"SECONDS_SINCE_MIDNIGHT", 65}, {u"YEAR", 59}, {u"year", 59},      {u"WEEK", 58},
      {u"ZERO", 0},          {u"zero", 0},          {u"_ABS", 0},         {u"1ABS", 0},
      {u"ABSX", 0},          {u"AB", 0},            {u"SECONDS_SINCE_MIDNIGHTX", 0}, {u"", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(escLookupScalarFunction(c.name, strLenW(c.name)), c.id) << narrow(c.name, strLenW(c.name));
}

// Deep nesting costs no stack: the search keeps the open clauses in a list of its own.
TEST(EscapeProcessor, DeepNestingIsOneClause) {
  EscapeHandles h;
  const int depth = 100000;
  std::string text = "{fn f(";
  for (int i = 0; i < depth; ++i) text += "{";
  for (int i = 0; i < depth; ++i) text += "}";
  text += ")}";
  const std::string result = run(h.conn, text);
  // The argument is the text without "{fn " in front and the last brace, five characters in all.
  // At a depth of one, "{fn f({})}" has ten characters and leaves "f({})".
  EXPECT_EQ(result, " <3|0|" + text.substr(4, text.size() - 5) + ">");
  // The inner braces travel in the argument and cause no hook call of their own.
  EXPECT_EQ(h.conn->bodies.size(), 1u);
}

// Every allocation of a nested case fails once: the processor then fails with HY001 first and
// hands back no text, or it succeeds whole.
TEST(EscapeProcessor, AllocationFailureThroughANestedCase) {
  const std::u16string text =
      u"SELECT {fn concat({fn ucase(a)}, --(*vendor(Microsoft),product(ODBC) fn pi *)--)} "
      u"FROM {oj a LEFT OUTER JOIN b ON a.d = {d '2001-02-03'}}";
  const std::u16string whole =
      u"SELECT  <3|3|concat({fn ucase(a)}, --(*vendor(Microsoft),product(ODBC) fn pi *)--)> "
      u"FROM  <4|0|a LEFT OUTER JOIN b ON a.d = {d '2001-02-03'}>";
  EscapeHandles* h = nullptr;
  int rc = 0, unchanged = -1;
  RtStringW* result = nullptr;
  const int allocations = hxtest::AllocationStep::throughEvery(
      [&] {
        // Each round starts from new handles and reset outputs, so nothing left by the previous
        // failure can satisfy the checks.
        h = new EscapeHandles();
        result = nullptr;
        unchanged = -1;
        ASSERT_EQ(h->conn->enterApi(SQL_API_SQLNATIVESQL), 0);
      },
      [&] { rc = h->conn->processEscapes(text.data(), static_cast<uint32_t>(text.size()), 0, &unchanged, &result); },
      [&](bool failed) {
        h->conn->leaveApi(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
        if (rc != 0) {
          // An error is accepted only in a round where an allocation really failed. The success
          // branch makes no such demand, since a failed allocation may be survived, but then the
          // text must be complete.
          EXPECT_TRUE(failed);
          EXPECT_EQ(result, nullptr);
          // The setup stored -1, so the 1 was written by the processor: a failure also reports the
          // text as unchanged.
          EXPECT_EQ(unchanged, 1);
          EXPECT_EQ(stateOf(h->conn->diagnostics, 1), "HY001");
        } else {
          EXPECT_EQ(unchanged, 0);
          ASSERT_NE(result, nullptr);
          EXPECT_EQ(std::u16string(result->text, result->length), whole);
        }
        delete result;
        delete h;
      });
  // A lower bound, so that the test cannot pass without having made several allocations fail; the
  // exact number is left free.
  EXPECT_GE(allocations, 3);
}

}  // namespace
