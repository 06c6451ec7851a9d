// Catalog arguments and patterns: the plain and pattern copies of normalizeCatalogArg by
// SQL_ATTR_METADATA_ID and the data source's identifier rules (quoting, folding, blanks, escapes,
// the lone '%', WORKAROUNDS 0x400000, lengths with HY090 and the message of the kind, null
// arguments with HY009), and matchCatalogPattern's case rules, escapes and trailing blanks.
// The data source's SQLGetInfo answers come from a driver table the tests script.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "catalog_double.h"
#include "framework/baseinfo.h"
#include "framework/basestmt.h"
#include "framework/catalog.h"
#include "hxutilw/allocstep.h"
#include "ram/ramalloc.h"

namespace {

using Text = std::optional<std::u16string>;

// Each table-driven case scripts a data source through Rules, builds a fresh Fixture from it and
// runs the code under test inside a statement call. Normalisation cases go through normalize,
// which copies and frees the returned buffers and collects the first diagnostic into a Result.
// Matching cases call matchCatalogPattern on the same kind of fixture, while the last test calls
// likeMatchW directly and needs none. The table below lists the info types for which Fixture
// supplies an answer, so a rule added to one has to be added to the other.
const InfoEntry kRules[] = {
    fwInfoNumber(SQL_SEARCH_PATTERN_ESCAPE, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_IDENTIFIER_CASE, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_IDENTIFIER_QUOTE_CHAR, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_MAX_COLUMN_NAME_LEN, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_MAX_SCHEMA_NAME_LEN, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_MAX_PROCEDURE_NAME_LEN, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_MAX_CATALOG_NAME_LEN, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_MAX_TABLE_NAME_LEN, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_QUOTED_IDENTIFIER_CASE, FW_INFO_DRIVER, 0),
};
const InfoTable kRulesTable = {sizeof kRules / sizeof kRules[0], nullptr, kRules};

// The data source's identifier rules.
struct Rules {
  // Empty means the source has no escape character; the patterns then come out identical to the
  // names.
  std::u16string escape = u"\\";
  std::u16string quote = u"\"";
  // Together with the quote character and quotedCase below, this default makes schema names
  // compare exactly, and it is why unquoted names in the METADATA_ID cases come back upper-cased.
  uint16_t identifierCase = SQL_IC_UPPER;
  uint16_t quotedCase = SQL_IC_SENSITIVE;
  // 0 switches the length check off and also makes a null schema acceptable when METADATA_ID is
  // on.
  uint16_t maxLength = 128;  // of every kind
};

// Scripts the driver's answers first, then creates and initialises the statement on that
// connection. The handles are a member and the statement is deleted in the destructor body, so the
// connection outlives the statement.
struct Fixture {
  fwtest::Handles h;
  catdouble::CatalogStatement* stmt = nullptr;
  explicit Fixture(const Rules& rules) {
    h.conn->driverInfoTable = &kRulesTable;
    auto text = [&](uint16_t type, const std::u16string& value) {
      h.conn->driverAnswers[type] = fwtest::DriverAnswer{FW_INFO_STRING, 0, value};
    };
    // Takes 32 bits, but the values passed here are all uint16_t, so they fit the 16-bit answer
    // type.
    auto number = [&](uint16_t type, uint32_t value) {
      h.conn->driverAnswers[type] = fwtest::DriverAnswer{FW_INFO_U16, value, u""};
    };
    text(SQL_SEARCH_PATTERN_ESCAPE, rules.escape);
    text(SQL_IDENTIFIER_QUOTE_CHAR, rules.quote);
    number(SQL_IDENTIFIER_CASE, rules.identifierCase);
    number(SQL_QUOTED_IDENTIFIER_CASE, rules.quotedCase);
    // A CatalogArg kind doubles as the info type of its maximum length, which is why it can index
    // the answers directly.
    for (uint16_t kind : {CatalogArgColumn, CatalogArgSchema, CatalogArgProcedure, CatalogArgCatalog, CatalogArgTable})
      number(kind, rules.maxLength);
    stmt = new catdouble::CatalogStatement(h.conn);
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor. After a failed init the test therefore carries on with this statement.
    EXPECT_EQ(stmt->init(), 0);
  }
  ~Fixture() { delete stmt; }
  void metadataId(bool on) {
    // The attribute is an integer, so its value travels in the pointer argument itself. A failed
    // ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(stmt->setStmtAttr(SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(on ? SQL_TRUE : SQL_FALSE), 0),
              SQL_SUCCESS);
  }
};

// rc starts at -1, which no case expects, so a statement call that never ran its body fails the
// check. An empty state means no diagnostic was posted.
struct Result {
  int rc = -1;
  Text plain;
  Text pattern;
  std::string state;
  std::u16string message;
};

// Takes ownership of a returned buffer: copies the text, then releases it with ramFree. Null
// becomes nullopt, which keeps an absent value distinct from an empty string.
Text take(char16_t* owned) {
  if (owned == nullptr) return std::nullopt;
  std::u16string out(owned);
  ramFree(owned);
  return out;
}

// Normalises one argument inside a statement call of apiId, as a family does.
Result normalize(Fixture& f, uint16_t apiId, const Text& input, SQLSMALLINT length, uint16_t kind, bool pattern) {
  Result r;
  // Holds the terminated text for the whole call. An absent input also gets an empty string here,
  // but a null pointer is what is passed on.
  std::u16string storage = input.value_or(u"");
  f.stmt->call(apiId, [&]() -> SQLRETURN {
    // Both outputs start as a non-null junk pointer, so a path that forgets to set them, notably
    // an error path, cannot pass for one that returned null.
    char16_t* plain = reinterpret_cast<char16_t*>(0x1);
    char16_t* patternCopy = reinterpret_cast<char16_t*>(0x1);
    // A null last argument asks for the plain copy only.
    r.rc = f.stmt->normalizeCatalogArg(input ? reinterpret_cast<const SQLWCHAR*>(storage.c_str()) : nullptr, length,
                                       kind, &plain, pattern ? &patternCopy : nullptr);
    // The outputs are taken whatever rc says, so a failing call must have set them to null.
    r.plain = take(plain);
    if (pattern) r.pattern = take(patternCopy);
    return r.rc == 0 ? SQL_SUCCESS : SQL_ERROR;
  });
  // Only the first record is read, and only if there is one; otherwise state keeps the empty
  // string the successful cases expect.
  if (f.stmt->diagnostics.diagCount() > 0) {
    r.state = fwtest::stateOf(f.stmt->diagnostics, 1);
    r.message = fwtest::textOf(f.stmt->diagnostics, 1);
  }
  return r;
}

// One row of the normalisation table. In plain and patternCopy, nullopt expects a null pointer and
// u"" expects an allocated empty string.
struct NormalizeCase {
  const char* name;
  bool metadataId;
  Rules rules;
  uint32_t workarounds;
  uint16_t apiId;
  uint16_t kind;
  // False requests no pattern copy, and patternCopy is then not compared.
  bool pattern;
  Text input;
  // SQL_NTS for terminated text, otherwise a count: 3 with "abcdef" gives "abc".
  SQLSMALLINT length;
  int rc;
  Text plain;
  Text patternCopy;
  const char* state;
};

Rules withEscape(const std::u16string& escape) {
  Rules r;
  r.escape = escape;
  return r;
}
Rules withCase(uint16_t identifierCase) {
  Rules r;
  r.identifierCase = identifierCase;
  return r;
}
// Applies one maximum to all five kinds, so a case does not depend on which kind it uses.
Rules withMax(uint16_t maximum) {
  Rules r;
  r.maxLength = maximum;
  return r;
}

// The calling function matters as well as the kind: the catalog of SQLTables keeps its escapes
// although a pattern is requested, and a null column passes under SQLSpecialColumns.
constexpr uint16_t kTables = SQL_API_SQLTABLES;
constexpr uint16_t kColumns = SQL_API_SQLCOLUMNS;
constexpr uint16_t kSpecial = SQL_API_SQLSPECIALCOLUMNS;

TEST(CatalogPattern, NormalisationTable) {
  // One character over the default maximum of 128. The same text passes in the row whose maximum
  // is 0.
  const std::u16string schema129(129, u's');
  // Lengths are counted on the name, not on the raw input. "ab\_c" has five characters but names
  // the four-character "ab_c", so it fits a maximum of 4. A surrogate pair is two units but one
  // character: "a", the pair and "b" fit a maximum of 3, and a further "c" makes four and fails
  // with HY090. An escape survives in the pattern only where it protects a wildcard or another
  // escape, or where it ends the text.
  const NormalizeCase cases[] = {
      // METADATA_ID off: patterns as given.
      {"off: a lone percent is not sent", false, Rules(), 0, kColumns, CatalogArgSchema, true, u"%", SQL_NTS, 0,
       std::nullopt, std::nullopt, ""},
      {"off: two percents are sent", false, Rules(), 0, kColumns, CatalogArgSchema, true, u"%%", SQL_NTS, 0, u"%%",
       u"%%", ""},
      {"off: percent and a letter are sent", false, Rules(), 0, kColumns, CatalogArgTable, true, u"%a", SQL_NTS, 0,
       u"%a", u"%a", ""},
      {"off: an escaped underscore stays escaped in the pattern only", false, Rules(), 0, kColumns, CatalogArgSchema,
       true, u"ab\\_c", SQL_NTS, 0, u"ab_c", u"ab\\_c", ""},
      {"off: an escape before a letter goes from both", false, Rules(), 0, kColumns, CatalogArgSchema, true,
       u"ab\\c", SQL_NTS, 0, u"abc", u"abc", ""},
      {"off: an escaped escape is one literal escape", false, Rules(), 0, kColumns, CatalogArgTable, true,
       u"a\\\\b", SQL_NTS, 0, u"a\\b", u"a\\\\b", ""},
      {"off: an escape at the very end stays", false, Rules(), 0, kColumns, CatalogArgTable, true, u"ab\\", SQL_NTS,
       0, u"ab\\", u"ab\\", ""},
      {"off: no folding, no trimming", false, Rules(), 0, kColumns, CatalogArgTable, true, u" MixedCase ", SQL_NTS, 0,
       u" MixedCase ", u" MixedCase ", ""},
      {"off: a quoted name is unquoted, doubled quotes undoubled", false, Rules(), 0, kColumns, CatalogArgTable, true,
       u"\"my\"\"tab\"", SQL_NTS, 0, u"my\"tab", u"my\"tab", ""},
      {"off: a plain argument keeps its escapes", false, Rules(), 0, kColumns, CatalogArgCatalog, false, u"ab\\_c",
       SQL_NTS, 0, u"ab\\_c", std::nullopt, ""},
      {"off: the catalog of SQLTables keeps its escapes", false, Rules(), 0, kTables, CatalogArgCatalog, true,
       u"ab\\_c", SQL_NTS, 0, u"ab\\_c", u"ab\\_c", ""},
      {"off: an empty text is an empty value, not NULL", false, Rules(), 0, kColumns, CatalogArgSchema, true, u"",
       SQL_NTS, 0, u"", u"", ""},
      {"off: a counted text ends at its length", false, Rules(), 0, kColumns, CatalogArgTable, true, u"abcdef", 3, 0,
       u"abc", u"abc", ""},
      {"off: a null argument is absent", false, Rules(), 0, kColumns, CatalogArgSchema, true, std::nullopt, SQL_NTS,
       0, std::nullopt, std::nullopt, ""},
      {"a negative length other than SQL_NTS", false, Rules(), 0, kColumns, CatalogArgTable, true, u"abc", -5, 1,
       std::nullopt, std::nullopt, "HY090"},
      // METADATA_ID on: identifiers.
      {"on: blanks trimmed, folded, wildcards escaped", true, Rules(), 0, kColumns, CatalogArgTable, true,
       u"  my_tab ", SQL_NTS, 0, u"MY_TAB", u"MY\\_TAB", ""},
      {"on: quoted keeps case, inner characters and inner blanks", true, Rules(), 0, kColumns, CatalogArgTable, true,
       u"  \" my_tab \" ", SQL_NTS, 0, u" my_tab ", u" my\\_tab ", ""},
      {"on: a percent matches only itself", true, withCase(SQL_IC_SENSITIVE), 0, kColumns, CatalogArgTable, true,
       u"50%", SQL_NTS, 0, u"50%", u"50\\%", ""},
      {"on: a backslash in a name matches only itself", true, withCase(SQL_IC_SENSITIVE), 0, kColumns,
       CatalogArgTable, true, u"a\\b_c", SQL_NTS, 0, u"a\\b_c", u"a\\\\b\\_c", ""},
      {"on: without an escape character the pattern is the name", true, withEscape(u""), 0, kColumns,
       CatalogArgTable, true, u"a_b", SQL_NTS, 0, u"A_B", u"A_B", ""},
      {"on: a lone percent is a name", true, Rules(), 0, kColumns, CatalogArgTable, true, u"%", SQL_NTS, 0, u"%",
       u"\\%", ""},
      {"on: sensitive data source keeps case", true, withCase(SQL_IC_SENSITIVE), 0, kColumns, CatalogArgSchema,
       false, u" Abc ", SQL_NTS, 0, u"Abc", std::nullopt, ""},
      {"on: a plain argument is folded", true, Rules(), 0, kColumns, CatalogArgCatalog, false, u"abc", SQL_NTS, 0,
       u"ABC", std::nullopt, ""},
      {"on: a null schema", true, Rules(), 0, kColumns, CatalogArgSchema, true, std::nullopt, SQL_NTS, 1,
       std::nullopt, std::nullopt, "HY009"},
      {"on: a null schema where the source has none", true, withMax(0), 0, kColumns, CatalogArgSchema, true,
       std::nullopt, SQL_NTS, 0, std::nullopt, std::nullopt, ""},
      {"on: the null column of SQLSpecialColumns' nested call", true, Rules(), 0, kSpecial, CatalogArgColumn, true,
       std::nullopt, SQL_NTS, 0, std::nullopt, std::nullopt, ""},
      // WORKAROUNDS 0x400000.
      {"workaround: unquoted upper-cased", false, Rules(), 0x400000, kColumns, CatalogArgTable, true, u"mytab",
       SQL_NTS, 0, u"MYTAB", u"MYTAB", ""},
      {"workaround: quoted left alone", false, Rules(), 0x400000, kColumns, CatalogArgTable, true, u"\"mytab\"",
       SQL_NTS, 0, u"mytab", u"mytab", ""},
      // Lengths.
      {"129-character schema", false, Rules(), 0, kColumns, CatalogArgSchema, true, schema129, SQL_NTS, 1,
       std::nullopt, std::nullopt, "HY090"},
      {"no length check without a maximum", false, withMax(0), 0, kColumns, CatalogArgSchema, true, schema129, SQL_NTS,
       0, schema129, schema129, ""},
      {"escapes do not count", false, withMax(4), 0, kColumns, CatalogArgTable, true, u"ab\\_c", SQL_NTS, 0, u"ab_c",
       u"ab\\_c", ""},
      {"a surrogate pair counts once", false, withMax(3), 0, kColumns, CatalogArgTable, true, u"a\U0001F600b",
       SQL_NTS, 0, u"a\U0001F600b", u"a\U0001F600b", ""},
      {"one character more than the maximum", false, withMax(3), 0, kColumns, CatalogArgTable, true,
       u"a\U0001F600bc", SQL_NTS, 1, std::nullopt, std::nullopt, "HY090"},
  };
  for (const NormalizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.rules);
    f.metadataId(c.metadataId);
    // Set after the statement was initialised, so the workaround rows rely on the flag being
    // consulted during the call.
    f.h.conn->workarounds = c.workarounds;
    const Result r = normalize(f, c.apiId, c.input, c.length, c.kind, c.pattern);
    EXPECT_EQ(r.rc, c.rc);
    EXPECT_EQ(r.plain, c.plain);
    // Without a pattern request r.pattern is nullopt by construction, so comparing it would prove
    // nothing.
    if (c.pattern) {
      EXPECT_EQ(r.pattern, c.patternCopy);
    }
    EXPECT_EQ(r.state, c.state);
  }
}

TEST(CatalogPattern, LengthMessageNamesTheKindTheNameAndTheMaximum) {
  struct Case {
    uint16_t kind;
    const char16_t* message;
  };
  // The expected texts use the older terms: qualifier for catalog and owner for schema.
  const Case cases[] = {
      {CatalogArgCatalog, u"The qualifier 'abcd' was larger than SQL_MAX_QUALIFIER_LEN from SQLGetInfo (3)."},
      {CatalogArgSchema, u"The owner 'abcd' was larger than SQL_MAX_OWNER_NAME_LEN from SQLGetInfo (3)."},
      {CatalogArgTable, u"The table name 'abcd' was larger than SQL_MAX_TABLE_NAME_LEN from SQLGetInfo (3)."},
      {CatalogArgColumn, u"The column name 'abcd' was larger than SQL_MAX_COLUMN_NAME_LEN from SQLGetInfo (3)."},
      {CatalogArgProcedure,
       u"The procedure name 'abcd' was larger than SQL_MAX_PROCEDURE_NAME_LEN from SQLGetInfo (3)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    // "abcd" has four characters, one more than this maximum, so each kind is rejected.
    Fixture f(withMax(3));
    const Result r = normalize(f, kColumns, u"abcd", SQL_NTS, c.kind, false);
    EXPECT_EQ(r.rc, 1);
    EXPECT_EQ(r.state, "HY090");
    const std::u16string message = r.message;
    const std::u16string expected = c.message;
    // Only the end of the message is compared, leaving any prefix free. The size is asserted first
    // because the subtraction below is unsigned: a shorter message would wrap it and make substr
    // throw.
    ASSERT_GE(message.size(), expected.size());
    EXPECT_EQ(message.substr(message.size() - expected.size()), expected);
  }
}

TEST(CatalogPattern, NormalisationSurvivesEveryAllocationFailure) {
  // Built once, outside the stepped action, so the fixture's own setup is not part of what is made
  // to fail.
  Fixture f{Rules()};
  f.metadataId(true);
  // Exercises several steps at once. The outer blanks and the quotes go, leaving a_b%\c with its
  // case kept because it was quoted. The pattern then escapes the underscore, the percent and the
  // backslash, growing from six characters to nine.
  const std::u16string input = u" \"a_b%\\c\" ";
  Result r;
  const int allocations = hxtest::AllocationStep::throughEvery(
      [&] { r = Result(); },
      [&] { r = normalize(f, kColumns, input, SQL_NTS, CatalogArgTable, true); },
      [&](bool) {
        // A run may end either way, but success must deliver both copies complete and failure must
        // deliver neither.
        if (r.rc == 0) {
          EXPECT_EQ(r.plain, std::u16string(u"a_b%\\c"));
          EXPECT_EQ(r.pattern, std::u16string(u"a\\_b\\%\\\\c"));
        } else {
          EXPECT_EQ(r.rc, 1);
          // Nothing half-made is handed out.
          EXPECT_FALSE(r.plain.has_value());
          EXPECT_FALSE(r.pattern.has_value());
        }
      });
  // The two copies are freed separately, so a successful run needs at least one allocation for
  // each.
  EXPECT_GE(allocations, 2);
}

// ---------------------------------------------------------------- matching

struct MatchCase {
  const char* name;
  Rules rules;
  bool metadataId;
  // 1 marks a table name, which ignores case whatever the rules say; with 0 the source's rules
  // decide.
  int objectName;
  // nullopt is passed as a null pointer, a NULL column value, and is not the same as an empty
  // string.
  Text value;
  Text pattern;
  bool matches;
};

// Sets the three rules that together decide whether schema names compare exactly; escape and
// maximum keep their defaults.
Rules quoting(const std::u16string& quote, uint16_t identifierCase, uint16_t quotedCase) {
  Rules r;
  r.quote = quote;
  r.identifierCase = identifierCase;
  r.quotedCase = quotedCase;
  return r;
}

TEST(CatalogPattern, MatchTable) {
  // A data source whose quoted identifiers are case-sensitive and whose others are upper-cased:
  // only then do schema and column names compare exactly.
  const Rules exactRules = quoting(u"\"", SQL_IC_UPPER, SQL_IC_SENSITIVE);
  // METADATA_ID with no escape character switches from LIKE to plain equality, since the pattern
  // could not mark a literal underscore. Trailing blanks then count: "ABC  " no longer equals
  // "ABC", although LIKE ignores them on either side.
  const MatchCase cases[] = {
      {"no pattern matches everything", Rules(), false, 0, u"anything", std::nullopt, true},
      {"no pattern matches NULL too", Rules(), false, 0, std::nullopt, std::nullopt, true},
      {"a NULL value never matches a pattern", Rules(), false, 0, std::nullopt, u"%", false},
      {"percent", exactRules, false, 0, u"TABLE1", u"T%", true},
      {"underscore one character", exactRules, false, 0, u"T1", u"T_", true},
      {"underscore not two", exactRules, false, 0, u"T12", u"T_", false},
      {"escaped underscore is literal", exactRules, false, 0, u"A_B", u"A\\_B", true},
      {"escaped underscore does not match another character", exactRules, false, 0, u"AXB", u"A\\_B", false},
      {"escaped percent is literal", exactRules, false, 0, u"50X", u"50\\%", false},
      {"escaped escape matches a backslash", exactRules, false, 0, u"A\\B", u"A\\\\B", true},
      {"trailing blanks of the value are ignored in LIKE", exactRules, false, 0, u"ABC   ", u"ABC", true},
      {"trailing blanks of the pattern are ignored in LIKE", exactRules, false, 0, u"ABC", u"ABC  ", true},
      {"exact: schema names keep case", exactRules, false, 0, u"abc", u"ABC", false},
      {"table names always ignore case", exactRules, false, 1, u"abc", u"ABC", true},
      {"no quote character: schema ignores case", quoting(u" ", SQL_IC_UPPER, SQL_IC_SENSITIVE), false, 0, u"abc",
       u"ABC", true},
      {"quoted upper: schema ignores case", quoting(u"\"", SQL_IC_UPPER, SQL_IC_UPPER), false, 0, u"abc", u"ABC",
       true},
      {"quoted mixed: schema ignores case", quoting(u"\"", SQL_IC_UPPER, SQL_IC_MIXED), false, 0, u"abc", u"ABC",
       true},
      {"sensitive identifiers: schema ignores case", quoting(u"\"", SQL_IC_SENSITIVE, SQL_IC_SENSITIVE), false, 0,
       u"abc", u"ABC", true},
      {"identifier without escape: plain equality", withEscape(u""), true, 0, u"A_B", u"A_B", true},
      {"identifier without escape: underscore is no wildcard", withEscape(u""), true, 0, u"AXB", u"A_B", false},
      {"identifier without escape: trailing blanks count", withEscape(u""), true, 0, u"ABC  ", u"ABC", false},
      {"identifier without escape ignores case for tables", withEscape(u""), true, 1, u"abc", u"ABC", true},
      {"identifier with escape: LIKE of the escaped copy", exactRules, true, 0, u"A_B", u"A\\_B", true},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.rules);
    f.metadataId(c.metadataId);
    std::u16string value = c.value.value_or(u"");
    std::u16string pattern = c.pattern.value_or(u"");
    // Starts as the opposite of the expected answer, so the check fails if the call never reaches
    // the matcher.
    bool matched = !c.matches;
    f.stmt->call(kColumns, [&]() -> SQLRETURN {
      matched = f.stmt->matchCatalogPattern(c.value ? value.c_str() : nullptr, c.pattern ? pattern.c_str() : nullptr,
                                            c.objectName);
      return SQL_SUCCESS;
    });
    EXPECT_EQ(matched, c.matches);
    // A mismatch is an ordinary answer, so even the false rows must leave no diagnostic.
    EXPECT_EQ(f.stmt->diagnostics.diagCount(), 0);
  }
}

TEST(CatalogPattern, LikeMatchHandlesEveryWildcardPosition) {
  struct Case {
    const char16_t* text;
    const char16_t* pattern;
    // 0 means no escape character, as in the rows where "a_c" matches both "a_c" and "abc".
    char16_t escape;
    // 0 ignores case, so "ABC" matches "abc"; 1 compares exactly.
    int exact;
    bool matches;
  };
  // The whole text has to be consumed: "___" matches "abc" but "__" does not, while "%" also
  // accepts nothing at all. In the last row one underscore takes a full surrogate pair, not a
  // single unit.
  const Case cases[] = {
      {u"", u"", u'\\', 1, true},         {u"", u"%", u'\\', 1, true},       {u"a", u"", u'\\', 1, false},
      {u"abc", u"%c", u'\\', 1, true},    {u"abc", u"a%", u'\\', 1, true},   {u"abc", u"%b%", u'\\', 1, true},
      {u"abc", u"%d%", u'\\', 1, false},  {u"abc", u"___", u'\\', 1, true},  {u"abc", u"__", u'\\', 1, false},
      {u"a%c", u"a\\%c", u'\\', 1, true}, {u"abc", u"a\\%c", u'\\', 1, false}, {u"ABC", u"abc", u'\\', 0, true},
      {u"ABC", u"abc", u'\\', 1, false},  {u"a_c", u"a_c", 0, 1, true},      {u"abc", u"a_c", 0, 1, true},
      {u"\U0001F600", u"_", u'\\', 1, true},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& c = cases[i];
    // Rows have no names, so a failure is identified by its zero-based index.
    SCOPED_TRACE(i);
    EXPECT_EQ(likeMatchW(c.text, c.pattern, c.escape, c.exact), c.matches);
  }
  // Null on either side is no match here. This differs from matchCatalogPattern, where a null
  // pattern matches everything.
  EXPECT_FALSE(likeMatchW(nullptr, u"%", u'\\', 1));
  EXPECT_FALSE(likeMatchW(u"a", nullptr, u'\\', 1));
}

}  // namespace
