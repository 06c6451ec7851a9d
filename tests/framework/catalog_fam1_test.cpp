// The catalog families of privileges, procedures and keys: SQLTablePrivileges,
// SQLColumnPrivileges, SQLProcedures, SQLProcedureColumns, SQLPrimaryKeys, SQLForeignKeys and
// SQLStatistics over canned server rows.  Their column tables, the arguments each hands to the
// driver's query, the local pattern filters, the fix-ups (ALL expanded, the system grantor, the
// derived ordinal positions and IS_NULLABLE, the ODBC 2 forms, the delete rule, the unique-index
// filter and the table-statistics row), the NULL sentinels, asynchronous re-entry, and an
// allocation failure at every step of one call of each family.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "framework/basedsc.h"
#include "catalog_double.h"
#include "framework/baseconn.h"
#include "framework/baseenv.h"
#include "framework/baseinfo.h"
#include "framework/basestmt.h"
#include "fwtest.h"
#include "support/fail_nth.h"

namespace {

using catdouble::number;
using catdouble::text;
using catdouble::Value;

// Stands for SQL NULL in the expected rows. cell() returns it when the indicator is SQL_NULL_DATA,
// so a NULL stays distinct from an empty text; IS_NULLABLE, for one, can come back as "". Server
// data in these tests must not contain this text itself, or the two could not be told apart.
const std::string kNull = "<null>";

// Works per UTF-16 unit and turns everything from 0x80 up into '?', so a surrogate pair gives two
// of them. Different non-ASCII texts can therefore compare equal after this, which is why names in
// the server rows should stay plain ASCII.
std::string narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

// The catalog methods take a non-const SQLWCHAR*, hence the dropped const. The pointer still leads
// to a string literal, so nothing may write through it. The cast also relies on SQLWCHAR being 16
// bits wide; argText casts back the same way.
SQLWCHAR* w(const char16_t* s) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s)); }

// Builds the expected form of a recorded argument. some(u"") is a present but empty text and does
// not equal std::nullopt, which is what argText records for a null pointer. The argument itself
// must not be null.
std::optional<std::u16string> some(const char16_t* s) { return std::u16string(s); }

// The data source's identifier rules come from the test connection's driver answers.
const InfoEntry kRules[] = {
    fwInfoNumber(SQL_SEARCH_PATTERN_ESCAPE, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_IDENTIFIER_QUOTE_CHAR, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_IDENTIFIER_CASE, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_MAX_COLUMN_NAME_LEN, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_MAX_SCHEMA_NAME_LEN, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_MAX_PROCEDURE_NAME_LEN, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_MAX_CATALOG_NAME_LEN, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_MAX_TABLE_NAME_LEN, FW_INFO_DRIVER, 0),
    fwInfoNumber(SQL_QUOTED_IDENTIFIER_CASE, FW_INFO_DRIVER, 0),
};
// The two text entries must stay first in kRules, since the table below leaves them out by
// position: this one has 9 entries, the other starts at kRules + 2 and has 7.
const InfoTable kRulesTable = {sizeof kRules / sizeof kRules[0], nullptr, kRules};
// The same without the two texts (their answers are copies the test connection allocates).
const InfoTable kNumberRulesTable = {sizeof kRules / sizeof kRules[0] - 2, nullptr, kRules + 2};

// A statement of the test connection with the catalog double, freed before the handles.
struct Fixture {
  // ownRules false: the framework's fixed texts (backslash escape, no quote character).
  explicit Fixture(bool ownRules = true) {
    // Backslash escapes search patterns, identifiers are stored upper-case, names up to 128.
    h.conn->driverInfoTable = ownRules ? &kRulesTable : &kNumberRulesTable;
    // The C++ literal is one backslash. It is the escape character that patterns such as GET\_% in
    // the tests below depend on.
    h.conn->driverAnswers[SQL_SEARCH_PATTERN_ESCAPE] = {FW_INFO_STRING, 0, u"\\"};
    h.conn->driverAnswers[SQL_IDENTIFIER_QUOTE_CHAR] = {FW_INFO_STRING, 0, u"\""};
    h.conn->driverAnswers[SQL_IDENTIFIER_CASE] = {FW_INFO_U16, SQL_IC_UPPER, u""};
    h.conn->driverAnswers[SQL_QUOTED_IDENTIFIER_CASE] = {FW_INFO_U16, SQL_IC_SENSITIVE, u""};
    // The CatalogArg values serve as keys of driverAnswers just like the SQL info types above, so
    // one loop gives all five kinds of name the limit 128. familyCases expects the same 128 as the
    // size of name columns such as TABLE_NAME, so the two have to change together.
    for (uint16_t kind : {CatalogArgColumn, CatalogArgSchema, CatalogArgProcedure, CatalogArgCatalog, CatalogArgTable})
      h.conn->driverAnswers[kind] = {FW_INFO_U16, 128, u""};
    stmt = new catdouble::CatalogStatement(h.conn);
    // A constructor cannot use ASSERT_EQ, because that macro returns a void expression, so a
    // failed init is reported here and the test goes on.
    EXPECT_EQ(stmt->init(), 0);
  }
  // The destructor body runs before the members are destroyed, so the statement goes while the
  // connection held by h still exists. Deleting it any later would leave it with an owner that is
  // gone.
  ~Fixture() { delete stmt; }

  // Makes the name arguments identifiers instead of patterns. Call it before the catalog call it
  // should affect. ASSERT_EQ leaves only this helper when it fails; the calling test carries on.
  void metadataId() {
    ASSERT_EQ(stmt->setStmtAttr(SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS);
  }
  // A data source without catalogs and schemas.
  void noCatalogsOrSchemas() {
    // A maximum name length of 0 tells the framework that the source has no such names. Tests that
    // combine metadataId() with null catalog and schema arguments need this, since with the normal
    // limit of 128 those nulls are refused with HY009.
    h.conn->driverAnswers[CatalogArgCatalog] = {FW_INFO_U16, 0, u""};
    h.conn->driverAnswers[CatalogArgSchema] = {FW_INFO_U16, 0, u""};
  }

  // Switches the whole environment to ODBC 2 behaviour, so date types and the delete rule come out
  // in their old forms. Tests call it straight after building the fixture, before the catalog call
  // whose rows they check.
  void odbc2() {
    ASSERT_EQ(h.env->setEnvAttr(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0), SQL_SUCCESS);
  }
  std::string state(int n = 1) { return fwtest::stateOf(stmt->diagnostics, n); }

  // Every local row, each column read as SQL_C_WCHAR text (numbers in their text form).
  std::vector<std::vector<std::string>> rows() {
    // Reading uses up the result: the cursor ends behind the last row. A test should keep the
    // returned rows, not call rows() or column() a second time for the same catalog call.
    std::vector<std::vector<std::string>> out;
    SQLSMALLINT columns = 0;
    EXPECT_EQ(stmt->numResultCols(&columns), SQL_SUCCESS);
    // The bound keeps a fetch that never reports SQL_NO_DATA from hanging the test. A result of
    // more than 1000 rows would be cut here without a failure.
    for (int guard = 0; guard < 1000; ++guard) {
      const SQLRETURN rc = stmt->fetch();
      if (rc == SQL_NO_DATA) break;
      EXPECT_EQ(rc, SQL_SUCCESS) << state();
      // SQL_SUCCESS_WITH_INFO fails the expectation above but its row is still collected, so the
      // later comparison can show more. An error or SQL_STILL_EXECUTING ends the loop, since there
      // is no row to read.
      if (!SQL_SUCCEEDED(rc)) break;
      std::vector<std::string> row;
      for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) row.push_back(cell(c));
      out.push_back(row);
    }
    return out;
  }
  std::string cell(SQLUSMALLINT column) {
    // Room for 299 characters and the terminator, enough for the longest text column in
    // familyCases (254). The zero fill makes a failed read give an empty text instead of leftover
    // stack content. A longer text would be cut unnoticed, because SQL_SUCCEEDED also accepts the
    // truncation warning.
    char16_t buffer[300] = {};
    SQLLEN indicator = 0;
    const SQLRETURN rc = stmt->getData(column, SQL_C_WCHAR, buffer, sizeof buffer, &indicator);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << "column " << column << " " << state();
    if (indicator == SQL_NULL_DATA) return kNull;
    return narrow(std::u16string(buffer));
  }
  // One column of every row.
  std::vector<std::string> column(SQLUSMALLINT c) {
    // Column numbers count from 1 as in ODBC, the vectors from 0. The rows come from rows(), so
    // this uses up the result as well, and c must not exceed the family's column count.
    std::vector<std::string> out;
    for (const auto& row : rows()) out.push_back(row[c - 1]);
    return out;
  }

  fwtest::Handles h;
  catdouble::CatalogStatement* stmt = nullptr;
};

/* ---- the column tables ---- */

struct ColumnSpec {
  // Compared as a whole with what describeCol returns, after narrow() has reduced the name to
  // ASCII.
  const char* name;
  SQLSMALLINT type;  // as a Unicode application sees it
  SQLSMALLINT nullable;
  SQLULEN textSize;  // for text columns; 0: not checked
};

// One family with the call that runs it and the columns its result must have. The position in
// columns is the ODBC column number less one, so entries have to stand in result order.
struct FamilyCase {
  const char* family;
  std::function<SQLRETURN(BaseStatement*)> call;
  std::vector<ColumnSpec> columns;
};

// Short names that keep each line of familyCases readable as name, type, nullability and size.
// Text columns are expected as the wide type, although the canned server rows elsewhere are
// declared SQL_VARCHAR.
constexpr SQLSMALLINT V = SQL_WVARCHAR;
constexpr SQLSMALLINT S = SQL_SMALLINT;
constexpr SQLSMALLINT I = SQL_INTEGER;
constexpr SQLSMALLINT Y = SQL_NULLABLE;
constexpr SQLSMALLINT N = SQL_NO_NULLS;

// Each call passes few arguments but enough to be accepted. Column privileges, primary keys and
// statistics need a table name, because a null one ends in HY009, while the two procedure families
// run with nothing but nulls. A size of 0 marks the number columns, whose size the test does not
// compare.
std::vector<FamilyCase> familyCases() {
  return {
      {"SQLTablePrivileges",
       [](BaseStatement* s) { return s->tablePrivileges(nullptr, 0, nullptr, 0, w(u"T"), SQL_NTS); },
       {{"TABLE_CAT", V, Y, 128},
        {"TABLE_SCHEM", V, Y, 128},
        {"TABLE_NAME", V, N, 128},
        {"GRANTOR", V, Y, 128},
        {"GRANTEE", V, N, 128},
        {"PRIVILEGE", V, N, 128},
        {"IS_GRANTABLE", V, Y, 3}}},
      {"SQLColumnPrivileges",
       [](BaseStatement* s) { return s->columnPrivileges(nullptr, 0, nullptr, 0, w(u"T"), SQL_NTS, nullptr, 0); },
       {{"TABLE_CAT", V, Y, 128},
        {"TABLE_SCHEM", V, Y, 128},
        {"TABLE_NAME", V, N, 128},
        {"COLUMN_NAME", V, N, 128},
        {"GRANTOR", V, Y, 128},
        {"GRANTEE", V, N, 128},
        {"PRIVILEGE", V, N, 128},
        {"IS_GRANTABLE", V, Y, 3}}},
      {"SQLProcedures",
       [](BaseStatement* s) { return s->procedures(nullptr, 0, nullptr, 0, nullptr, 0); },
       {{"PROCEDURE_CAT", V, Y, 128},
        {"PROCEDURE_SCHEM", V, Y, 128},
        {"PROCEDURE_NAME", V, N, 128},
        {"NUM_INPUT_PARAMS", I, Y, 0},
        {"NUM_OUTPUT_PARAMS", I, Y, 0},
        {"NUM_RESULT_SETS", I, Y, 0},
        {"REMARKS", V, Y, 254},
        {"PROCEDURE_TYPE", S, Y, 0}}},
      {"SQLProcedureColumns",
       [](BaseStatement* s) { return s->procedureColumns(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
       {{"PROCEDURE_CAT", V, Y, 128},    {"PROCEDURE_SCHEM", V, Y, 128}, {"PROCEDURE_NAME", V, N, 128},
        {"COLUMN_NAME", V, N, 128},      {"COLUMN_TYPE", S, N, 0},       {"DATA_TYPE", S, N, 0},
        {"TYPE_NAME", V, N, 128},        {"COLUMN_SIZE", I, Y, 0},       {"BUFFER_LENGTH", I, Y, 0},
        {"DECIMAL_DIGITS", S, Y, 0},     {"NUM_PREC_RADIX", S, Y, 0},    {"NULLABLE", S, N, 0},
        {"REMARKS", V, Y, 254},          {"COLUMN_DEF", V, Y, 254},      {"SQL_DATA_TYPE", S, N, 0},
        {"SQL_DATETIME_SUB", S, Y, 0},   {"CHAR_OCTET_LENGTH", I, Y, 0}, {"ORDINAL_POSITION", I, N, 0},
        {"IS_NULLABLE", V, Y, 254}}},
      {"SQLPrimaryKeys",
       [](BaseStatement* s) { return s->primaryKeys(nullptr, 0, nullptr, 0, w(u"T"), SQL_NTS); },
       {{"TABLE_CAT", V, Y, 128},
        {"TABLE_SCHEM", V, Y, 128},
        {"TABLE_NAME", V, N, 128},
        {"COLUMN_NAME", V, N, 128},
        {"KEY_SEQ", S, N, 0},
        {"PK_NAME", V, Y, 128}}},
      {"SQLForeignKeys",
       [](BaseStatement* s) {
         // The primary key table's catalog, schema and name come first, each with its length, then
         // the same three for the foreign key table. Only the primary side is named here.
         return s->foreignKeys(nullptr, 0, nullptr, 0, w(u"P"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
       },
       {{"PKTABLE_CAT", V, Y, 128},
        {"PKTABLE_SCHEM", V, Y, 128},
        {"PKTABLE_NAME", V, N, 128},
        {"PKCOLUMN_NAME", V, N, 128},
        {"FKTABLE_CAT", V, Y, 128},
        {"FKTABLE_SCHEM", V, Y, 128},
        {"FKTABLE_NAME", V, N, 128},
        {"FKCOLUMN_NAME", V, N, 128},
        {"KEY_SEQ", S, N, 0},
        {"UPDATE_RULE", S, Y, 0},
        {"DELETE_RULE", S, Y, 0},
        {"FK_NAME", V, Y, 128},
        {"PK_NAME", V, Y, 128},
        {"DEFERRABILITY", S, Y, 0}}},
      {"SQLStatistics",
       [](BaseStatement* s) {
         // The last two arguments are which indexes to report and the accuracy wanted for the
         // counts. Neither changes the column table.
         return s->statistics(nullptr, 0, nullptr, 0, w(u"T"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
       },
       {{"TABLE_CAT", V, Y, 128},
        {"TABLE_SCHEM", V, Y, 128},
        {"TABLE_NAME", V, N, 128},
        {"NON_UNIQUE", S, Y, 0},
        {"INDEX_QUALIFIER", V, Y, 128},
        {"INDEX_NAME", V, Y, 128},
        {"TYPE", S, N, 0},
        {"ORDINAL_POSITION", S, Y, 0},
        {"COLUMN_NAME", V, Y, 128},
        {"ASC_OR_DESC", SQL_WCHAR, Y, 1},
        {"CARDINALITY", I, Y, 0},
        {"PAGES", I, Y, 0},
        {"FILTER_CONDITION", V, Y, 128}}},
  };
}

// The server result is left without types and rows, so every description has to come from the
// framework's own column tables. If a family took its columns from the driver, the count would not
// match.
TEST(CatalogFam1Columns, EveryFamilyDescribesItsTable) {
  for (const FamilyCase& c : familyCases()) {
    SCOPED_TRACE(c.family);
    Fixture f;
    ASSERT_EQ(c.call(f.stmt), SQL_SUCCESS) << f.state();
    SQLSMALLINT count = 0;
    ASSERT_EQ(f.stmt->numResultCols(&count), SQL_SUCCESS);
    // Has to be an ASSERT: with fewer columns than expected, the loop below would ask describeCol
    // for numbers that do not exist.
    ASSERT_EQ(static_cast<size_t>(count), c.columns.size());
    for (size_t i = 0; i < c.columns.size(); ++i) {
      const ColumnSpec& spec = c.columns[i];
      SCOPED_TRACE(spec.name);
      SQLWCHAR name[64] = {};
      // SQL_NO_NULLS is 0, so nullable starts at -1; otherwise a describeCol that never wrote it
      // would pass for every NOT NULL column.
      SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = -1;
      SQLULEN size = 0;
      // The 64 is the name buffer's length in characters, not bytes.
      ASSERT_EQ(f.stmt->describeCol(static_cast<SQLUSMALLINT>(i + 1), name, 64, &nameLength, &type, &size, &digits,
                                    &nullable),
                SQL_SUCCESS);
      EXPECT_EQ(narrow(std::u16string(reinterpret_cast<char16_t*>(name))), spec.name);
      EXPECT_EQ(type, spec.type);
      EXPECT_EQ(nullable, spec.nullable);
      if (spec.textSize != 0) {
        EXPECT_EQ(size, spec.textSize);
      }
    }
    // An empty server result is an empty local result.
    EXPECT_EQ(f.stmt->fetch(), SQL_NO_DATA);
  }
}

/* ---- table and column privileges ---- */

std::vector<Value> tablePrivilege(const char16_t* schema, const char16_t* table, const char16_t* grantor,
                                  const char16_t* grantee, const char16_t* privilege) {
  // The seven values follow the result columns from TABLE_CAT to IS_GRANTABLE. Only schema and
  // grantor may be null and then become a server NULL. The other pointers go straight into a
  // std::u16string, which must not be built from null.
  return {text(u"CAT"), schema ? text(schema) : catdouble::null(), text(table),
          grantor ? text(grantor) : catdouble::null(), text(grantee), text(privilege), text(u"NO")};
}

TEST(CatalogFam1TablePrivileges, AllBecomesFivePrivilegesAndLowerCaseAllStays) {
  Fixture f;
  f.stmt->server.types = std::vector<SQLSMALLINT>(7, SQL_VARCHAR);
  // Only the exact upper-case ALL is expanded, in the fixed order SELECT, INSERT, UPDATE,
  // REFERENCES, DELETE, with the other columns repeated. The two server rows thus give 5 + 1 = 6
  // local rows. The second row also shows that a NULL grantor stays NULL here.
  f.stmt->server.rows = {tablePrivilege(u"S", u"T1", u"BOSS", u"ANN", u"ALL"),
                         tablePrivilege(u"S", u"T1", nullptr, u"BOB", u"all")};
  ASSERT_EQ(f.stmt->tablePrivileges(nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS) << f.state();
  const std::vector<std::vector<std::string>> expected = {
      {"CAT", "S", "T1", "BOSS", "ANN", "SELECT", "NO"},     {"CAT", "S", "T1", "BOSS", "ANN", "INSERT", "NO"},
      {"CAT", "S", "T1", "BOSS", "ANN", "UPDATE", "NO"},     {"CAT", "S", "T1", "BOSS", "ANN", "REFERENCES", "NO"},
      {"CAT", "S", "T1", "BOSS", "ANN", "DELETE", "NO"},     {"CAT", "S", "T1", kNull, "BOB", "all", "NO"},
  };
  EXPECT_EQ(f.rows(), expected);
}

TEST(CatalogFam1TablePrivileges, PatternsGoToTheServerAndFilterItsRows) {
  Fixture f;
  f.stmt->server.types = std::vector<SQLSMALLINT>(7, SQL_VARCHAR);
  f.stmt->server.rows = {
      tablePrivilege(u"SA", u"TAB1", nullptr, u"U", u"SELECT"),  // kept
      tablePrivilege(u"SB", u"TAB1", nullptr, u"U", u"SELECT"),  // schema does not match
      tablePrivilege(u"SA", u"XAB2", nullptr, u"U", u"SELECT"),  // table does not match
      tablePrivilege(nullptr, u"TAB3", nullptr, u"U", u"SELECT"),  // no schema: dropped under a pattern
      tablePrivilege(u"SA", u"tab4", u"ME", u"U", u"INSERT"),    // table names match ignoring case
  };
  // The double returns its rows whatever it is asked for, so everything missing from the result
  // was dropped by the framework's own filter. TAB_ wants exactly one character after TAB: TAB1
  // and tab4 pass, XAB2 does not. SA% matches SA but neither SB nor a NULL schema.
  ASSERT_EQ(f.stmt->tablePrivileges(w(u"CAT"), SQL_NTS, w(u"SA%"), SQL_NTS, w(u"TAB_"), SQL_NTS), SQL_SUCCESS)
      << f.state();
  const catdouble::QueryCall& q = f.stmt->lastQuery();
  EXPECT_EQ(q.hook, "queryTablePrivileges");
  // The patterns reach the driver unchanged, wildcards included; the local filter comes on top of
  // the server's own matching and does not replace it.
  EXPECT_EQ(q.texts, (std::vector<std::optional<std::u16string>>{some(u"CAT"), some(u"SA%"), some(u"TAB_")}));
  EXPECT_EQ(f.column(3), (std::vector<std::string>{"TAB1", "tab4"}));
}

std::vector<Value> columnPrivilege(const char16_t* schema, const char16_t* column, const char16_t* grantor,
                                   const char16_t* grantee, const char16_t* privilege) {
  // Table T and a NULL IS_GRANTABLE are fixed, so every expected row ends in kNull. As with
  // tablePrivilege, only schema and grantor may be null.
  return {text(u"CAT"),
          schema ? text(schema) : catdouble::null(),
          text(u"T"),
          text(column),
          grantor ? text(grantor) : catdouble::null(),
          text(grantee),
          text(privilege),
          catdouble::null()};
}

TEST(CatalogFam1ColumnPrivileges, NullTableNameIsRefusedBeforeAnyQuery) {
  Fixture f;
  // The column name is valid, so the missing table name is the only possible cause of the error.
  // The empty query list shows that the check comes before the driver is called.
  EXPECT_EQ(f.stmt->columnPrivileges(nullptr, 0, nullptr, 0, nullptr, 0, w(u"C"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(f.state(), "HY009");
  EXPECT_TRUE(f.stmt->queries.empty());
  // The statement is reset and takes the next call.
  f.stmt->server.types = std::vector<SQLSMALLINT>(8, SQL_VARCHAR);
  // No freeStmt in between: the refused call itself must have put the statement back into a state
  // that takes a new catalog call.
  EXPECT_EQ(f.stmt->columnPrivileges(nullptr, 0, nullptr, 0, w(u"T"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
}

TEST(CatalogFam1ColumnPrivileges, AllBecomesFourAndTheOwnersGrantIsTheSystems) {
  Fixture f;
  f.stmt->server.types = std::vector<SQLSMALLINT>(8, SQL_VARCHAR);
  // The grantor becomes _SYSTEM when the grantee equals the row's schema exactly. C1 and C4 meet
  // that, "owner" differs in case, and C3 has no schema to compare. Columns have no DELETE
  // privilege, so ALL gives four rows, each with the replaced grantor. The four server rows become
  // 4 + 1 + 1 + 1 = 7.
  f.stmt->server.rows = {
      columnPrivilege(u"OWNER", u"C1", u"SOMEONE", u"OWNER", u"ALL"),
      columnPrivilege(u"OWNER", u"C2", u"SOMEONE", u"owner", u"SELECT"),  // differs in case: kept
      columnPrivilege(nullptr, u"C3", u"SOMEONE", u"OWNER", u"SELECT"),   // no schema: kept
      columnPrivilege(u"OWNER", u"C4", nullptr, u"OWNER", u"UPDATE"),     // NULL grantor replaced
  };
  // The schema is an ordinary argument here, not a pattern, and is not used to filter. That is why
  // the C3 row with its NULL schema stays, while SQLTablePrivileges drops such a row under a
  // schema pattern.
  ASSERT_EQ(f.stmt->columnPrivileges(nullptr, 0, w(u"OWNER"), SQL_NTS, w(u"T"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << f.state();
  const catdouble::QueryCall& q = f.stmt->lastQuery();
  EXPECT_EQ(q.hook, "queryColumnPrivileges");
  EXPECT_EQ(q.texts, (std::vector<std::optional<std::u16string>>{std::nullopt, some(u"OWNER"), some(u"T"),
                                                                 std::nullopt}));
  const std::vector<std::vector<std::string>> expected = {
      {"CAT", "OWNER", "T", "C1", "_SYSTEM", "OWNER", "SELECT", kNull},
      {"CAT", "OWNER", "T", "C1", "_SYSTEM", "OWNER", "INSERT", kNull},
      {"CAT", "OWNER", "T", "C1", "_SYSTEM", "OWNER", "UPDATE", kNull},
      {"CAT", "OWNER", "T", "C1", "_SYSTEM", "OWNER", "REFERENCES", kNull},
      {"CAT", "OWNER", "T", "C2", "SOMEONE", "owner", "SELECT", kNull},
      {"CAT", kNull, "T", "C3", "SOMEONE", "OWNER", "SELECT", kNull},
      {"CAT", "OWNER", "T", "C4", "_SYSTEM", "OWNER", "UPDATE", kNull},
  };
  EXPECT_EQ(f.rows(), expected);
}

TEST(CatalogFam1ColumnPrivileges, ColumnPatternFiltersAndAnEscapedUnderscoreIsLiteral) {
  struct Case {
    const char16_t* pattern;
    std::vector<std::string> kept;
  };
  // An unescaped _ stands for any one character, so A_C also matches ABC. With the backslash only
  // the real underscore is left, and ABC falls out. A% keeps every name beginning with A and drops
  // X.
  const Case cases[] = {
      {u"A%", {"AB", "A_C", "ABC"}},
      {u"A_C", {"A_C", "ABC"}},
      {u"A\\_C", {"A_C"}},
      {u"%", {"AB", "A_C", "ABC", "X"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(narrow(c.pattern));
    // A new fixture for each pattern, because the rows below are appended and would pile up on a
    // shared statement.
    Fixture f;
    f.stmt->server.types = std::vector<SQLSMALLINT>(8, SQL_VARCHAR);
    for (const char16_t* name : {u"AB", u"A_C", u"ABC", u"X"})
      f.stmt->server.rows.push_back(columnPrivilege(u"S", name, u"G", u"U", u"SELECT"));
    ASSERT_EQ(f.stmt->columnPrivileges(nullptr, 0, nullptr, 0, w(u"T"), SQL_NTS, w(c.pattern), SQL_NTS),
              SQL_SUCCESS)
        << f.state();
    EXPECT_EQ(f.column(4), c.kept);
  }
}

/* ---- procedures ---- */

TEST(CatalogFam1Procedures, CountsAreAlwaysNullAndAMissingTypeIsUnknown) {
  Fixture f;
  f.stmt->server.types = {SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, SQL_INTEGER,
                          SQL_INTEGER, SQL_INTEGER, SQL_VARCHAR, SQL_SMALLINT};
  // P1 comes with real counts of 2, 1 and 1, so NULL in the result proves that the server's values
  // are ignored. The type is kept when there is one (SQL_PT_FUNCTION is 2); the NULL type of P2
  // becomes 0, SQL_PT_UNKNOWN.
  f.stmt->server.rows = {
      {text(u"C"), text(u"S"), text(u"P1"), number(2), number(1), number(1), text(u"first"), number(SQL_PT_FUNCTION)},
      {catdouble::null(), catdouble::null(), text(u"P2"), number(0), number(0), number(0), catdouble::null(),
       catdouble::null()},
  };
  ASSERT_EQ(f.stmt->procedures(nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS) << f.state();
  const std::vector<std::vector<std::string>> expected = {
      {"C", "S", "P1", kNull, kNull, kNull, "first", "2"},
      {kNull, kNull, "P2", kNull, kNull, kNull, kNull, "0"},
  };
  // The rows are read before the read count is checked. The count below therefore also shows that
  // getData on a local row does not go back to the driver: two rows of 8 - 3 = 5 columns make 10
  // reads in all.
  EXPECT_EQ(f.rows(), expected);
  // Columns 4 to 6 are never read from the server.
  EXPECT_EQ(f.stmt->reads, 2 * 5);
}

TEST(CatalogFam1Procedures, SchemaAndProcedurePatternsFilter) {
  Fixture f;
  f.stmt->server.types = {SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, SQL_INTEGER,
                          SQL_INTEGER, SQL_INTEGER, SQL_VARCHAR, SQL_SMALLINT};
  // Each row tests one rule. Under AP_ and GET\_% the name GETX fails for want of a real
  // underscore, GET_Y has the wrong schema, and GET_W has a NULL schema, which matches no pattern.
  // GET_X and get_z are left.
  for (const auto& [schema, name] : std::vector<std::pair<const char16_t*, const char16_t*>>{
           {u"APP", u"GET_X"}, {u"APP", u"GETX"}, {u"SYS", u"GET_Y"}, {u"APP", u"get_z"}, {nullptr, u"GET_W"}})
    f.stmt->server.rows.push_back({catdouble::null(), schema ? text(schema) : catdouble::null(), text(name),
                                   catdouble::null(), catdouble::null(), catdouble::null(), catdouble::null(),
                                   number(1)});
  ASSERT_EQ(f.stmt->procedures(nullptr, 0, w(u"AP_"), SQL_NTS, w(u"GET\\_%"), SQL_NTS), SQL_SUCCESS) << f.state();
  const catdouble::QueryCall& q = f.stmt->lastQuery();
  EXPECT_EQ(q.hook, "queryProcedures");
  EXPECT_EQ(q.texts, (std::vector<std::optional<std::u16string>>{std::nullopt, some(u"AP_"), some(u"GET\\_%")}));
  // Procedure names match ignoring case; the escaped _ must be a literal _.
  EXPECT_EQ(f.column(3), (std::vector<std::string>{"GET_X", "get_z"}));
}

TEST(CatalogFam1Procedures, MetadataIdMakesTheNameAnIdentifierNotAPattern) {
  Fixture f;
  // Must go with metadataId() here: the call passes null for catalog and schema, which is accepted
  // only when the source has neither.
  f.noCatalogsOrSchemas();
  f.metadataId();
  f.stmt->server.types = {SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, SQL_INTEGER,
                          SQL_INTEGER, SQL_INTEGER, SQL_VARCHAR, SQL_SMALLINT};
  for (const char16_t* name : {u"GET_X", u"GETAX", u"GET_XY"})
    f.stmt->server.rows.push_back({catdouble::null(), catdouble::null(), text(name), catdouble::null(),
                                   catdouble::null(), catdouble::null(), catdouble::null(), number(1)});
  // As an identifier, " get_x " loses its outer blanks, is folded to upper case because the driver
  // answers SQL_IC_UPPER, and has its underscore escaped. The driver receives GET\_X, and the
  // local filter then drops GETAX, which a bare _ would have matched, and the longer GET_XY.
  ASSERT_EQ(f.stmt->procedures(nullptr, 0, nullptr, 0, w(u" get_x "), SQL_NTS), SQL_SUCCESS) << f.state();
  EXPECT_EQ(f.stmt->lastQuery().texts,
            (std::vector<std::optional<std::u16string>>{std::nullopt, std::nullopt, some(u"GET\\_X")}));
  EXPECT_EQ(f.column(3), (std::vector<std::string>{"GET_X"}));
}

TEST(CatalogFam1Procedures, MetadataIdRefusesANullNameWhereTheSourceHasSuchNames) {
  Fixture f;
  f.metadataId();
  // The procedure name is given and the fixture keeps its limits of 128 for catalog and schema, so
  // the two null names are what is refused. The test above makes the same kind of call succeed by
  // setting those limits to 0.
  EXPECT_EQ(f.stmt->procedures(nullptr, 0, nullptr, 0, w(u"P"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(f.state(), "HY009");
  EXPECT_TRUE(f.stmt->queries.empty());
}

/* ---- procedure columns ---- */

const std::vector<SQLSMALLINT> kProcColumnTypes = {
    SQL_VARCHAR,  SQL_VARCHAR,  SQL_VARCHAR,  SQL_VARCHAR,  SQL_SMALLINT, SQL_SMALLINT, SQL_VARCHAR,
    SQL_INTEGER,  SQL_INTEGER,  SQL_SMALLINT, SQL_SMALLINT, SQL_SMALLINT, SQL_VARCHAR,  SQL_VARCHAR,
    SQL_SMALLINT, SQL_SMALLINT, SQL_INTEGER,  SQL_INTEGER,  SQL_VARCHAR};

// One server row for SQLProcedureColumns, with defaults for what a test does not care about. The
// tests fill it by position, so a field added in the middle would shift their values; new fields
// belong at the end.
struct ProcColumn {
  const char16_t* procedure;
  const char16_t* column;
  int16_t columnType;
  int16_t dataType = SQL_INTEGER;
  int32_t ordinal = 0;  // 0 also stands for a NULL from the server
  // std::nullopt sends a server NULL, which is not the same as SQL_NULLABLE_UNKNOWN.
  std::optional<int16_t> nullable = SQL_NULLABLE;
  const char16_t* isNullable = nullptr;  // NULL
  int32_t size = 10;
  int32_t bufferLength = 4;
  int16_t digits = 0;
};

// The 19 values must line up with kProcColumnTypes, since the double picks the type for a value by
// its position. The value 77 is a marker: if it shows up in a result, a column that should be
// derived locally was copied from the server.
std::vector<Value> procColumnRow(const ProcColumn& p) {
  return {text(u"C"),
          text(u"S"),
          text(p.procedure),
          text(p.column),
          number(p.columnType),
          number(p.dataType),
          text(u"TYPE"),
          number(p.size),
          number(p.bufferLength),
          number(p.digits),
          number(10),
          p.nullable ? number(*p.nullable) : catdouble::null(),
          catdouble::null(),
          catdouble::null(),
          number(77),  // SQL_DATA_TYPE: worked out locally, never read
          number(77),
          number(77),
          p.ordinal != 0 ? number(p.ordinal) : catdouble::null(),
          p.isNullable ? text(p.isNullable) : catdouble::null()};
}

// Replaces the types but appends the rows, so a second call on the same fixture adds to the first
// one's rows.
void serveProcColumns(Fixture& f, const std::vector<ProcColumn>& columns) {
  f.stmt->server.types = kProcColumnTypes;
  for (const ProcColumn& p : columns) f.stmt->server.rows.push_back(procColumnRow(p));
}

TEST(CatalogFam1ProcedureColumns, OrdinalsAreCountedPerProcedureAndTheReturnValueIsZero) {
  Fixture f;
  // The server sends no ordinals except for Z. Counting gives a return value 0 and numbers the
  // parameters from 1: F yields 0, 1, 2. It starts again when the procedure name changes, so G
  // yields 1, 2. H keeps the 7 it was sent.
  serveProcColumns(f, {{u"F", u"RET", SQL_RETURN_VALUE},
                       {u"F", u"A", SQL_PARAM_INPUT},
                       {u"F", u"B", SQL_PARAM_INPUT},
                       {u"G", u"X", SQL_PARAM_INPUT},
                       {u"G", u"Y", SQL_PARAM_OUTPUT},
                       {u"H", u"Z", SQL_PARAM_INPUT, SQL_INTEGER, 7}});  // the server's own ordinal stays
  ASSERT_EQ(f.stmt->procedureColumns(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS) << f.state();
  EXPECT_EQ(f.column(18), (std::vector<std::string>{"0", "1", "2", "1", "2", "7"}));
}

TEST(CatalogFam1ProcedureColumns, ADroppedParameterStillCounts) {
  Fixture f;
  // The number is given before the column pattern is applied. A1 takes 1 and is then dropped by
  // B%, so B2 and B3 keep their true positions 2 and 3. Filtering first would call them 1 and 2.
  serveProcColumns(f, {{u"F", u"A1", SQL_PARAM_INPUT}, {u"F", u"B2", SQL_PARAM_INPUT}, {u"F", u"B3", SQL_PARAM_INPUT}});
  ASSERT_EQ(f.stmt->procedureColumns(nullptr, 0, nullptr, 0, nullptr, 0, w(u"B%"), SQL_NTS), SQL_SUCCESS)
      << f.state();
  const catdouble::QueryCall& q = f.stmt->lastQuery();
  EXPECT_EQ(q.hook, "queryProcedureColumns");
  EXPECT_EQ(q.texts, (std::vector<std::optional<std::u16string>>{std::nullopt, std::nullopt, std::nullopt,
                                                                 some(u"B%")}));
  const auto rows = f.rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][3], "B2");
  EXPECT_EQ(rows[0][17], "2");
  EXPECT_EQ(rows[1][17], "3");
}

TEST(CatalogFam1ProcedureColumns, IsNullableComesFromNullableWhenTheServerSendsNone) {
  Fixture f;
  // SQL_NO_NULLS gives NO, SQL_NULLABLE gives YES, and SQL_NULLABLE_UNKNOWN gives an empty text,
  // not NULL. A text from the server wins even where it disagrees with NULLABLE, as MAYBE does.
  // The NULL in the last row is read as 0, which is SQL_NO_NULLS, hence NO.
  serveProcColumns(f, {{u"F", u"A", SQL_PARAM_INPUT, SQL_INTEGER, 0, SQL_NO_NULLS},
                       {u"F", u"B", SQL_PARAM_INPUT, SQL_INTEGER, 0, SQL_NULLABLE},
                       {u"F", u"C", SQL_PARAM_INPUT, SQL_INTEGER, 0, SQL_NULLABLE_UNKNOWN},
                       {u"F", u"D", SQL_PARAM_INPUT, SQL_INTEGER, 0, SQL_NO_NULLS, u"MAYBE"},
                       {u"F", u"E", SQL_PARAM_INPUT, SQL_INTEGER, 0, std::nullopt}});  // NULL reads as 0
  ASSERT_EQ(f.stmt->procedureColumns(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS) << f.state();
  EXPECT_EQ(f.column(19), (std::vector<std::string>{"NO", "YES", "", "MAYBE", "NO"}));
}

TEST(CatalogFam1ProcedureColumns, TypeColumnsAreWorkedOutFromDataType) {
  // SQL_DATA_TYPE, SQL_DATETIME_SUB, CHAR_OCTET_LENGTH, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS,
  // NUM_PREC_RADIX by DATA_TYPE (the server's own values of columns 15 to 17 are ignored).
  struct Case {
    int16_t dataType;
    int32_t size;
    int32_t bufferLength;
    int16_t digits;
    std::vector<std::string> expected;  // columns 8, 9, 10, 11, 15, 16, 17
  };
  // Sizes the server leaves at 0 are filled in: INTEGER gets 10 digits and 4 bytes, the timestamp
  // 16 bytes, the interval 28. DECIMAL(10,2) needs 10 + 2 = 12 bytes, for the sign and the point.
  // Datetimes and intervals split into a verbose type and a subcode, so the timestamp is 9 and 3
  // and the interval 10 and 10. Only VARCHAR has an octet length, here 40.
  const Case cases[] = {
      {SQL_INTERVAL_DAY_TO_SECOND, 20, 0, 6, {"20", "28", "6", "10", "10", "10", kNull}},
      {SQL_TYPE_TIMESTAMP, 23, 0, 3, {"23", "16", "3", kNull, "9", "3", kNull}},
      {SQL_INTEGER, 0, 0, 0, {"10", "4", "0", "10", "4", kNull, kNull}},
      {SQL_VARCHAR, 40, 0, 0, {"40", "40", kNull, kNull, "12", kNull, "40"}},
      {SQL_DECIMAL, 10, 0, 2, {"10", "12", "2", "10", "3", kNull, kNull}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dataType);
    Fixture f;
    ProcColumn p{u"F", u"A", SQL_PARAM_INPUT, c.dataType};
    p.size = c.size;
    p.bufferLength = c.bufferLength;
    p.digits = c.digits;
    serveProcColumns(f, {p});
    ASSERT_EQ(f.stmt->procedureColumns(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS) << f.state();
    const auto rows = f.rows();
    ASSERT_EQ(rows.size(), 1u);
    // Picks the seven columns in the order of the expected lists; indexes count from 0, so
    // rows[0][14] is column 15.
    const std::vector<std::string> got = {rows[0][7],  rows[0][8],  rows[0][9], rows[0][10],
                                          rows[0][14], rows[0][15], rows[0][16]};
    EXPECT_EQ(got, c.expected);
    // DATA_TYPE itself keeps the concise type under ODBC 3; only SQL_DATA_TYPE turns into the
    // verbose one.
    EXPECT_EQ(rows[0][5], std::to_string(c.dataType));
  }
}

TEST(CatalogFam1ProcedureColumns, Odbc2SeesTheOldDateTypesButTheVerboseTypeStays) {
  for (int16_t type : {SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP}) {
    SCOPED_TRACE(type);
    Fixture f;
    f.odbc2();
    serveProcColumns(f, {{u"F", u"A", SQL_PARAM_INPUT, type}});
    ASSERT_EQ(f.stmt->procedureColumns(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS) << f.state();
    const auto rows = f.rows();
    ASSERT_EQ(rows.size(), 1u);
    // The ODBC 3 types 91, 92 and 93 map to 9, 10 and 11. The subcodes two lines down are the same
    // numbers less 90, so 1, 2 and 3, and do not depend on the ODBC version.
    EXPECT_EQ(rows[0][5], std::to_string(type - 82));  // SQL_DATE, SQL_TIME, SQL_TIMESTAMP
    EXPECT_EQ(rows[0][14], "9");
    EXPECT_EQ(rows[0][15], std::to_string(type - 90));
  }
}

// A driver whose fetch goes asynchronous once in the middle of the rows.
class PendingMidwayStatement : public catdouble::CatalogStatement {
 public:
  using CatalogStatement::CatalogStatement;
  // The chosen call sets OpResume and returns without reaching the base class, so no server row is
  // used up and atEnd stays unset. The next call goes through, and the base clears the flag. The
  // base's own pendingFetches cannot do this, as it delays the very next fetches and so would act
  // before the first row.
  int fetchNextRow(int* atEnd) override {
    if (++seen == pendAt) {
      operationFlags |= OpResume;
      return 0;
    }
    return CatalogStatement::fetchNextRow(atEnd);
  }
  // Counts calls of this override from 1, the pending one included. A pendAt of 0 therefore never
  // matches and leaves the statement synchronous.
  int seen = 0;
  int pendAt = 0;
};

TEST(CatalogFam1ProcedureColumns, NumberingGoesOnAcrossAnAsynchronousReturn) {
  fwtest::Handles h;
  // Built by hand because Fixture creates a plain CatalogStatement. It must then be deleted before
  // h goes out of scope, as the last line of the test does.
  auto* stmt = new PendingMidwayStatement(h.conn);
  ASSERT_EQ(stmt->init(), 0);
  stmt->pendAt = 3;  // after two rows of F
  stmt->server.types = kProcColumnTypes;
  for (const ProcColumn& p : std::vector<ProcColumn>{{u"F", u"RET", SQL_RETURN_VALUE},
                                                     {u"F", u"A", SQL_PARAM_INPUT},
                                                     {u"F", u"B", SQL_PARAM_INPUT},
                                                     {u"G", u"X", SQL_PARAM_INPUT}})
    stmt->server.rows.push_back(procColumnRow(p));
  // RET and A are fetched and numbered 0 and 1 before the third fetch pends. The second call has
  // to continue with the saved counter and procedure name: B gets 2, and G starts again at 1. Had
  // the state been lost, B would be numbered as the first parameter of F.
  EXPECT_EQ(stmt->procedureColumns(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_STILL_EXECUTING);
  EXPECT_EQ(stmt->procedureColumns(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  std::vector<std::string> ordinals;
  for (int guard = 0; guard < 10 && stmt->fetch() == SQL_SUCCESS; ++guard) {
    SQLINTEGER n = -1;
    SQLLEN indicator = 0;
    EXPECT_EQ(stmt->getData(18, SQL_C_SLONG, &n, sizeof n, &indicator), SQL_SUCCESS);
    ordinals.push_back(std::to_string(n));
  }
  EXPECT_EQ(ordinals, (std::vector<std::string>{"0", "1", "2", "1"}));
  delete stmt;
}

/* ---- primary keys ---- */

TEST(CatalogFam1PrimaryKeys, NullTableNameIsRefused) {
  Fixture f;
  // Catalog and schema are valid, so the null table name alone leads to HY009.
  EXPECT_EQ(f.stmt->primaryKeys(w(u"C"), SQL_NTS, w(u"S"), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(f.state(), "HY009");
  EXPECT_TRUE(f.stmt->queries.empty());
}

TEST(CatalogFam1PrimaryKeys, PlainNamesGoToTheServerWhoseRowsAreAllKeptInOrder) {
  Fixture f;
  f.stmt->server.types = {SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, SQL_SMALLINT, SQL_VARCHAR};
  // KEY_SEQ 2 stands before 1 on purpose: the expected rows keep this order, so a local sort would
  // make the test fail.
  f.stmt->server.rows = {
      {catdouble::null(), catdouble::null(), text(u"ORDERS"), text(u"B"), number(2), text(u"PK")},
      {catdouble::null(), catdouble::null(), text(u"ORDER_X"), text(u"A"), number(1), catdouble::null()},
  };
  // A % or _ in a table name is the server's to match: nothing is filtered here.
  ASSERT_EQ(f.stmt->primaryKeys(nullptr, 0, w(u""), SQL_NTS, w(u"ORDER_%"), SQL_NTS), SQL_SUCCESS) << f.state();
  const catdouble::QueryCall& q = f.stmt->lastQuery();
  EXPECT_EQ(q.hook, "queryPrimaryKeys");
  // The empty schema arrives as an empty text, not as a null pointer. The two mean different
  // things to a catalog query, no schema as against any schema, and must not be merged on the way.
  EXPECT_EQ(q.texts, (std::vector<std::optional<std::u16string>>{std::nullopt, some(u""), some(u"ORDER_%")}));
  const std::vector<std::vector<std::string>> expected = {
      {kNull, kNull, "ORDERS", "B", "2", "PK"},
      {kNull, kNull, "ORDER_X", "A", "1", kNull},
  };
  EXPECT_EQ(f.rows(), expected);
}

/* ---- foreign keys ---- */

std::vector<Value> foreignKey(std::optional<int16_t> update, std::optional<int16_t> del,
                              std::optional<int16_t> deferrability) {
  // Turns an absent rule into a server NULL. The 14 values follow the result columns, with the
  // rules at 10 and 11 and the deferrability at 14; PK_NAME is fixed as NULL.
  auto n = [](std::optional<int16_t> v) { return v ? number(*v) : catdouble::null(); };
  return {catdouble::null(), catdouble::null(), text(u"P"), text(u"ID"), catdouble::null(), catdouble::null(),
          text(u"F"),        text(u"PID"),      number(1),  n(update),   n(del),           text(u"FK1"),
          catdouble::null(), n(deferrability)};
}

// Must stay in step with foreignKey(). The double decides by this type whether a number is handed
// to the conversion as a 16-bit or a 32-bit value.
const std::vector<SQLSMALLINT> kForeignKeyTypes = {
    SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR,  SQL_VARCHAR,  SQL_VARCHAR,  SQL_VARCHAR, SQL_VARCHAR,
    SQL_VARCHAR, SQL_SMALLINT, SQL_SMALLINT, SQL_SMALLINT, SQL_VARCHAR, SQL_VARCHAR, SQL_SMALLINT};

TEST(CatalogFam1ForeignKeys, WithoutTableNamesTheServerDecides) {
  Fixture f;
  f.stmt->server.types = kForeignKeyTypes;
  // Unlike the other key and statistics calls, this one passes null for both table names and is
  // not refused with HY009; six nulls reach the driver as they are.
  ASSERT_EQ(f.stmt->foreignKeys(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0),
            SQL_SUCCESS)
      << f.state();
  const catdouble::QueryCall& q = f.stmt->lastQuery();
  EXPECT_EQ(q.hook, "queryForeignKeys");
  EXPECT_EQ(q.texts, std::vector<std::optional<std::u16string>>(6, std::nullopt));
}

TEST(CatalogFam1ForeignKeys, BothDirectionsPassTheirNamesInPlace) {
  Fixture f;
  f.stmt->server.types = kForeignKeyTypes;
  // Six different names would show any two that were swapped. The last has an explicit length of 1
  // where the others use SQL_NTS, so both ways of giving a length are covered, and P_T arrives
  // without an added escape.
  ASSERT_EQ(f.stmt->foreignKeys(w(u"PC"), SQL_NTS, w(u"PS"), SQL_NTS, w(u"P_T"), SQL_NTS, w(u"FC"), SQL_NTS,
                                w(u"FS"), SQL_NTS, w(u"F"), 1),
            SQL_SUCCESS)
      << f.state();
  EXPECT_EQ(f.stmt->lastQuery().texts, (std::vector<std::optional<std::u16string>>{
                                           some(u"PC"), some(u"PS"), some(u"P_T"), some(u"FC"), some(u"FS"),
                                           some(u"F")}));
}

TEST(CatalogFam1ForeignKeys, RulesByOdbcVersionAndNullSentinels) {
  struct Case {
    bool odbc2;
    std::optional<int16_t> update, del, deferrability;
    std::vector<std::string> expected;  // columns 10, 11, 14
  };
  // Only the delete rule depends on the version. ODBC 3 turns SQL_RESTRICT (1) into SQL_NO_ACTION
  // (3), and ODBC 2 turns 3 into 1. The update rule passes through: the first case keeps its 1,
  // the third its 3. The remaining rules keep their values, and a server NULL stays NULL in all
  // three columns.
  const Case cases[] = {
      {false, SQL_RESTRICT, SQL_RESTRICT, SQL_INITIALLY_DEFERRED, {"1", "3", "5"}},
      {false, SQL_CASCADE, SQL_NO_ACTION, SQL_NOT_DEFERRABLE, {"0", "3", "7"}},
      {true, SQL_NO_ACTION, SQL_NO_ACTION, SQL_INITIALLY_IMMEDIATE, {"3", "1", "6"}},
      {true, SQL_SET_NULL, SQL_RESTRICT, std::nullopt, {"2", "1", kNull}},
      {false, std::nullopt, std::nullopt, std::nullopt, {kNull, kNull, kNull}},
      {false, SQL_SET_DEFAULT, SQL_SET_NULL, SQL_NOT_DEFERRABLE, {"4", "2", "7"}},
  };
  for (const Case& c : cases) {
    Fixture f;
    if (c.odbc2) f.odbc2();
    f.stmt->server.types = kForeignKeyTypes;
    f.stmt->server.rows = {foreignKey(c.update, c.del, c.deferrability)};
    ASSERT_EQ(f.stmt->foreignKeys(nullptr, 0, nullptr, 0, w(u"P"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0),
              SQL_SUCCESS)
        << f.state();
    const auto rows = f.rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ((std::vector<std::string>{rows[0][9], rows[0][10], rows[0][13]}), c.expected);
    EXPECT_EQ(rows[0][2], "P");
    EXPECT_EQ(rows[0][8], "1");
    EXPECT_EQ(rows[0][11], "FK1");
    EXPECT_EQ(rows[0][12], kNull);
  }
}

TEST(CatalogFam1ForeignKeys, AnAsynchronousCallResumesWithItsFirstArguments) {
  Fixture f;
  f.stmt->server.types = kForeignKeyTypes;
  f.stmt->server.rows = {foreignKey(SQL_CASCADE, SQL_CASCADE, SQL_NOT_DEFERRABLE)};
  f.stmt->pendingQueries = 1;
  // With one pending query the double sets OpResume and returns before it records anything. The
  // single entry found later therefore belongs to the second call, yet it holds P and F from the
  // first; OTHER and the null foreign table are ignored.
  EXPECT_EQ(f.stmt->foreignKeys(nullptr, 0, nullptr, 0, w(u"P"), SQL_NTS, nullptr, 0, nullptr, 0, w(u"F"), SQL_NTS),
            SQL_STILL_EXECUTING);
  EXPECT_EQ(f.stmt->foreignKeys(nullptr, 0, nullptr, 0, w(u"OTHER"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0),
            SQL_SUCCESS)
      << f.state();
  ASSERT_EQ(f.stmt->queries.size(), 1u);
  EXPECT_EQ(f.stmt->queries[0].texts, (std::vector<std::optional<std::u16string>>{
                                          std::nullopt, std::nullopt, some(u"P"), std::nullopt, std::nullopt,
                                          some(u"F")}));
  EXPECT_EQ(f.rows().size(), 1u);
}

/* ---- statistics ---- */

const std::vector<SQLSMALLINT> kStatisticsTypes = {SQL_VARCHAR, SQL_VARCHAR,  SQL_VARCHAR,  SQL_SMALLINT, SQL_VARCHAR,
                                                   SQL_VARCHAR, SQL_SMALLINT, SQL_SMALLINT, SQL_VARCHAR,  SQL_CHAR,
                                                   SQL_INTEGER, SQL_INTEGER,  SQL_VARCHAR};

// Every index column is filled, Q and X>0 included, so a test can tell whether the framework
// blanks them in the table row. The 13 values follow kStatisticsTypes; only ascOrDesc may be null.
std::vector<Value> statisticsRow(const char16_t* index, int16_t nonUnique, int16_t type, int32_t cardinality,
                                 const char16_t* ascOrDesc = u"A") {
  return {catdouble::null(), catdouble::null(), text(u"T"),   number(nonUnique), text(u"Q"),
          text(index),       number(type),      number(1),    text(u"COL"),      ascOrDesc ? text(ascOrDesc) : catdouble::null(),
          number(cardinality), number(3),       text(u"X>0")};
}

// Holds one row of each index type. The table row claims to be non-unique and the unique index has
// a cardinality of -1, which the filter and the NULL sentinel tests rely on.
void serveStatistics(Fixture& f) {
  f.stmt->server.types = kStatisticsTypes;
  f.stmt->server.rows = {
      statisticsRow(u"STAT", 1, SQL_TABLE_STAT, 42),  // the server fills the index columns anyway
      statisticsRow(u"UNIQ", 0, SQL_INDEX_CLUSTERED, -1),
      statisticsRow(u"DUPS", 1, SQL_INDEX_HASHED, 7),
      statisticsRow(u"OTHER", 1, SQL_INDEX_OTHER, 8),
  };
}

TEST(CatalogFam1Statistics, NullTableNameIsRefusedAndTheStatementReset) {
  Fixture f;
  EXPECT_EQ(f.stmt->statistics(nullptr, 0, nullptr, 0, nullptr, 0, SQL_INDEX_ALL, SQL_QUICK), SQL_ERROR);
  EXPECT_EQ(f.state(), "HY009");
  EXPECT_TRUE(f.stmt->queries.empty());
  // Starts at -1 so that the 0 expected below must really have been written: a refused call leaves
  // no result columns.
  SQLSMALLINT columns = -1;
  EXPECT_EQ(f.stmt->numResultCols(&columns), SQL_SUCCESS);
  EXPECT_EQ(columns, 0);
}

TEST(CatalogFam1Statistics, UniqueOnlyDropsNonUniqueIndexesButKeepsTheTableRow) {
  struct Case {
    SQLUSMALLINT unique;
    std::vector<std::string> indexes;  // INDEX_NAME of the rows kept
  };
  // DUPS and OTHER are dropped under SQL_INDEX_UNIQUE. The table row stays although the server
  // marks it non-unique, so its type has to be looked at before the uniqueness. Its name is kNull
  // because the STAT sent by the server is blanked.
  const Case cases[] = {
      {SQL_INDEX_UNIQUE, {kNull, "UNIQ"}},
      {SQL_INDEX_ALL, {kNull, "UNIQ", "DUPS", "OTHER"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unique);
    Fixture f;
    serveStatistics(f);
    // SQL_ENSURE is 1, not 0, so the 0 in the second recorded scalar shows that the accuracy does
    // not reach the driver.
    ASSERT_EQ(f.stmt->statistics(nullptr, 0, nullptr, 0, w(u"T"), SQL_NTS, c.unique, SQL_ENSURE), SQL_SUCCESS)
        << f.state();
    const catdouble::QueryCall& q = f.stmt->lastQuery();
    EXPECT_EQ(q.hook, "queryStatistics");
    EXPECT_EQ(q.texts, (std::vector<std::optional<std::u16string>>{std::nullopt, std::nullopt, some(u"T")}));
    // Unique as given; the accuracy is not passed on; not run for SQLSpecialColumns.
    EXPECT_EQ(q.scalars, (std::vector<int>{c.unique, 0, 0}));
    EXPECT_EQ(f.column(6), c.indexes);
  }
}

TEST(CatalogFam1Statistics, TheTableRowHasNoIndexColumnsAndMinusOneIsNull) {
  Fixture f;
  serveStatistics(f);
  ASSERT_EQ(f.stmt->statistics(nullptr, 0, nullptr, 0, w(u"T"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), SQL_SUCCESS);
  const auto rows = f.rows();
  ASSERT_EQ(rows.size(), 4u);
  // In the row of type 0, SQL_TABLE_STAT, only the table name, the type, the cardinality 42 and
  // the 3 pages survive. The index columns the server filled in are all NULL.
  const std::vector<std::string> tableRow = {kNull, kNull, "T", kNull, kNull, kNull, "0",
                                             kNull, kNull, kNull, "42", "3", kNull};
  EXPECT_EQ(rows[0], tableRow);
  // An index row keeps its columns; only the cardinality of -1 becomes NULL, and the 3 pages next
  // to it stay.
  const std::vector<std::string> uniqueRow = {kNull, kNull, "T", "0", "Q", "UNIQ", "1", "1", "COL", "A", kNull, "3",
                                              "X>0"};
  EXPECT_EQ(rows[1], uniqueRow);
}

TEST(CatalogFam1Statistics, AscOrDescIntoATwoByteWideBufferUnderTheWorkaround) {
  struct Case {
    uint32_t workarounds2;
    SQLLEN capacity;
    const char16_t* value;
    std::vector<unsigned char> bytes;  // the buffer's first bytes
    SQLLEN indicator;
  };
  // With the flag and 2 bytes, the letter takes the whole buffer, no terminator follows, and the
  // length is reported as 1. With 4 bytes the normal rules hold: letter, terminator, and a length
  // of 2 bytes. Without the flag 2 bytes fit only the terminator, and the length 2 tells how much
  // was cut. The expected bytes are little-endian UTF-16.
  const Case cases[] = {
      {0x2000, 2, u"A", {0x41, 0x00}, 1},
      {0x2000, 4, u"A", {0x41, 0x00, 0x00, 0x00}, 2},
      {0x2000, 2, nullptr, {0x00, 0x00}, SQL_NULL_DATA},
      {0x2000, 4, nullptr, {0x00, 0x00}, SQL_NULL_DATA},
      // Without the workaround two bytes hold only the terminator.
      {0, 2, u"A", {0x00, 0x00}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.workarounds2) + "/" + std::to_string(c.capacity));
    Fixture f;
    // The flag belongs to the connection, so it is set before the catalog call that builds the
    // column.
    f.h.conn->workarounds2 = c.workarounds2;
    f.stmt->server.types = kStatisticsTypes;
    f.stmt->server.rows = {statisticsRow(u"I", 0, SQL_INDEX_OTHER, 1, c.value)};
    ASSERT_EQ(f.stmt->statistics(nullptr, 0, nullptr, 0, w(u"T"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), SQL_SUCCESS);
    ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
    // The 0xEE fill shows whether a byte was written: a 0x00 expected above cannot come from an
    // untouched buffer. Only the first bytes listed in the case are compared.
    unsigned char buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    SQLLEN indicator = 0;
    const SQLRETURN rc = f.stmt->getData(10, SQL_C_WCHAR, buffer, c.capacity, &indicator);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << f.state();
    EXPECT_EQ(indicator, c.indicator);
    EXPECT_EQ(std::vector<unsigned char>(buffer, buffer + c.bytes.size()), c.bytes);
    // The check above also accepts SQL_SUCCESS_WITH_INFO, which the case without the flag needs
    // since its text is cut. Here the single letter counts as complete, so plain success is
    // required.
    if (c.workarounds2 != 0 && c.capacity == 2 && c.value != nullptr) {
      EXPECT_EQ(rc, SQL_SUCCESS);  // no truncation warning
    }
  }
}

TEST(CatalogFam1Statistics, AnAsynchronousCallResumesWithItsFirstArguments) {
  Fixture f;
  serveStatistics(f);
  f.stmt->pendingQueries = 1;
  EXPECT_EQ(f.stmt->statistics(nullptr, 0, nullptr, 0, w(u"T"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK),
            SQL_STILL_EXECUTING);
  // The Driver Manager calls again with the same arguments; the saved ones are used in any case.
  EXPECT_EQ(f.stmt->statistics(nullptr, 0, nullptr, 0, w(u"OTHER"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
            SQL_SUCCESS)
      << f.state();
  ASSERT_EQ(f.stmt->queries.size(), 1u);
  EXPECT_EQ(f.stmt->queries[0].texts[2], some(u"T"));
  // The saved arguments also steer the local filter after the resume. With the SQL_INDEX_ALL of
  // the second call, all four rows would have come back.
  EXPECT_EQ(f.column(6), (std::vector<std::string>{kNull, "UNIQ"}));
}

/* ---- threads ---- */

TEST(CatalogFam1Threads, StatementsOfOneConnectionRunFamiliesOnTwoThreads) {
  // The families share only their constant column tables and read the connection's settings.
  fwtest::Handles h;
  h.conn->workarounds2 = 0x2000;
  auto* keys = new catdouble::CatalogStatement(h.conn);
  auto* params = new catdouble::CatalogStatement(h.conn);
  ASSERT_EQ(keys->init(), 0);
  ASSERT_EQ(params->init(), 0);
  keys->server.types = kForeignKeyTypes;
  keys->server.rows = {foreignKey(SQL_RESTRICT, SQL_RESTRICT, SQL_NOT_DEFERRABLE)};
  params->server.types = kProcColumnTypes;
  // The two date types give different subcodes, so a row mixed up between rounds or statements
  // would show in column 16.
  params->server.rows = {procColumnRow({u"F", u"RET", SQL_RETURN_VALUE, SQL_TYPE_DATE}),
                         procColumnRow({u"F", u"A", SQL_PARAM_INPUT, SQL_TYPE_TIMESTAMP})};
  // Each counter is written by one thread only and read after both joins, so neither needs to be
  // atomic. The threads count good rounds and leave the expectations to the main thread.
  int goodKeys = 0, goodParams = 0;
  // Returns -99 when the read fails, a value no rule or subcode has, so a failed read counts as a
  // wrong answer.
  auto smallint = [](BaseStatement* s, SQLUSMALLINT column) {
    SQLSMALLINT n = -99;
    SQLLEN indicator = 0;
    return s->getData(column, SQL_C_SSHORT, &n, sizeof n, &indicator) == SQL_SUCCESS ? n : -99;
  };
  std::thread a([&] {
    for (int round = 0; round < 50; ++round) {
      if (keys->foreignKeys(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0) != SQL_SUCCESS)
        continue;
      // The server sends SQL_RESTRICT and the test expects SQL_NO_ACTION, so each round also runs
      // the ODBC 3 delete rule conversion and checks that exactly one row comes back.
      if (keys->fetch() == SQL_SUCCESS && smallint(keys, 11) == SQL_NO_ACTION && keys->fetch() == SQL_NO_DATA)
        ++goodKeys;
      // The result must be closed before the next round's catalog call. The canned rows stay in
      // server, and the double starts again before the first row each time, so every round sees
      // the same data.
      keys->freeStmt(SQL_CLOSE);
    }
  });
  std::thread b([&] {
    for (int round = 0; round < 50; ++round) {
      if (params->procedureColumns(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0) != SQL_SUCCESS) continue;
      bool ok = params->fetch() == SQL_SUCCESS && smallint(params, 16) == SQL_CODE_DATE;
      ok = ok && params->fetch() == SQL_SUCCESS && smallint(params, 16) == SQL_CODE_TIMESTAMP;
      if (ok && params->fetch() == SQL_NO_DATA) ++goodParams;
      params->freeStmt(SQL_CLOSE);
    }
  });
  // Both joins must come before the counters are read and before the statements are deleted, since
  // the lambdas use both by reference.
  a.join();
  b.join();
  EXPECT_EQ(goodKeys, 50);
  EXPECT_EQ(goodParams, 50);
  delete keys;
  delete params;
}

/* ---- allocation failures ---- */

struct FailureCase {
  const char* family;
  // Runs before every attempt on one and the same statement, so it has to assign server.rows, not
  // append to it; otherwise the row count would grow with each round.
  std::function<void(catdouble::CatalogStatement*)> serve;
  std::function<SQLRETURN(BaseStatement*)> call;
  // The number of local rows after expansion, not of server rows.
  size_t rows;
};

std::vector<FailureCase> failureCases() {
  // Captured by value in the serve function below, because the returned cases outlive this local
  // lambda. Its rows ALL and SELECT become 5 + 1 = 6, while the single ALL of the column family
  // becomes 4.
  auto privilegeRow = [](const char16_t* privilege) {
    return tablePrivilege(u"S", u"T", u"G", u"U", privilege);
  };
  return {
      {"SQLTablePrivileges",
       [privilegeRow](catdouble::CatalogStatement* s) {
         s->server.types = std::vector<SQLSMALLINT>(7, SQL_VARCHAR);
         s->server.rows = {privilegeRow(u"ALL"), privilegeRow(u"SELECT")};
       },
       [](BaseStatement* s) { return s->tablePrivileges(w(u"C"), SQL_NTS, w(u"S%"), SQL_NTS, w(u"T"), SQL_NTS); },
       6},
      {"SQLColumnPrivileges",
       [](catdouble::CatalogStatement* s) {
         s->server.types = std::vector<SQLSMALLINT>(8, SQL_VARCHAR);
         s->server.rows = {columnPrivilege(u"U", u"C1", u"G", u"U", u"ALL")};
       },
       [](BaseStatement* s) { return s->columnPrivileges(nullptr, 0, w(u"U"), SQL_NTS, w(u"T"), SQL_NTS, w(u"C%"), SQL_NTS); },
       4},
      {"SQLProcedures",
       [](catdouble::CatalogStatement* s) {
         s->server.types = {SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, SQL_INTEGER,
                            SQL_INTEGER, SQL_INTEGER, SQL_VARCHAR, SQL_SMALLINT};
         s->server.rows = {{text(u"C"), text(u"S"), text(u"P"), number(1), number(1), number(1), text(u"R"),
                            number(1)}};
       },
       [](BaseStatement* s) { return s->procedures(w(u"C"), SQL_NTS, w(u"S"), SQL_NTS, w(u"P%"), SQL_NTS); },
       1},
      {"SQLProcedureColumns",
       [](catdouble::CatalogStatement* s) {
         s->server.types = kProcColumnTypes;
         s->server.rows = {procColumnRow({u"P", u"RET", SQL_RETURN_VALUE}), procColumnRow({u"P", u"A", SQL_PARAM_INPUT})};
       },
       [](BaseStatement* s) {
         return s->procedureColumns(nullptr, 0, w(u"S"), SQL_NTS, w(u"P"), SQL_NTS, w(u"%"), SQL_NTS);
       },
       2},
      {"SQLPrimaryKeys",
       [](catdouble::CatalogStatement* s) {
         s->server.types = {SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR, SQL_SMALLINT, SQL_VARCHAR};
         s->server.rows = {{text(u"C"), text(u"S"), text(u"T"), text(u"ID"), number(1), text(u"PK")}};
       },
       [](BaseStatement* s) { return s->primaryKeys(w(u"C"), SQL_NTS, w(u"S"), SQL_NTS, w(u"T"), SQL_NTS); },
       1},
      {"SQLForeignKeys",
       [](catdouble::CatalogStatement* s) {
         s->server.types = kForeignKeyTypes;
         s->server.rows = {foreignKey(SQL_CASCADE, SQL_RESTRICT, std::nullopt)};
       },
       [](BaseStatement* s) {
         return s->foreignKeys(w(u"C"), SQL_NTS, w(u"S"), SQL_NTS, w(u"P"), SQL_NTS, w(u"C"), SQL_NTS, w(u"S"),
                               SQL_NTS, w(u"F"), SQL_NTS);
       },
       1},
      {"SQLStatistics",
       [](catdouble::CatalogStatement* s) {
         s->server.types = kStatisticsTypes;
         s->server.rows = {statisticsRow(u"STAT", 1, SQL_TABLE_STAT, 1), statisticsRow(u"I", 1, SQL_INDEX_OTHER, 2)};
       },
       [](BaseStatement* s) {
         return s->statistics(w(u"C"), SQL_NTS, w(u"S"), SQL_NTS, w(u"T"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
       },
       2},
  };
}

TEST(CatalogFam1Allocation, EveryStepOfOneCallOfEachFamilyFailsCleanly) {
  for (const FailureCase& c : failureCases()) {
    SCOPED_TRACE(c.family);
    // The identifier rules come from the framework's fixed table here, so every allocation
    // stepped through is one of the call itself, none of a scripted SQLGetInfo answer.
    Fixture f(false);
    int failures = 0;
    int n = 1;
    // Each round makes a later allocation of the call fail, from the first on. The loop ends at
    // the first n the call never reaches: then nothing fired and the call must succeed in full.
    // The limit only stops a call that would never get there.
    for (; n <= 2000; ++n) {
      // Filled before the failure is armed, so the double's own vectors and strings in this step
      // are not among the allocations counted.
      c.serve(f.stmt);
      SQLRETURN rc;
      bool fired;
      {
        // Armed for the catalog call alone. Fired() is read inside the block, while the object is
        // still alive, and the expectations come after it, so that their own allocations cannot
        // fail.
        crvtest::FailNth failing(n);
        rc = c.call(f.stmt);
        fired = crvtest::FailNth::Fired();
      }
      if (!fired) {
        ASSERT_EQ(rc, SQL_SUCCESS) << f.state();
        EXPECT_EQ(f.rows().size(), c.rows);
        break;
      }
      if (rc == SQL_ERROR) {
        ++failures;
        // A failed call leaves no result behind and the statement takes the next call.
        SQLSMALLINT columns = -1;
        EXPECT_EQ(f.stmt->numResultCols(&columns), SQL_SUCCESS);
        EXPECT_EQ(columns, 0);
        // An error and not SQL_NO_DATA: after the failed call no result is open, whereas
        // SQL_NO_DATA would mean an empty one.
        EXPECT_EQ(f.stmt->fetch(), SQL_ERROR);
      } else {
        // An allocation whose failure the path survives (a diagnostic text, say): the result is whole.
        ASSERT_TRUE(SQL_SUCCEEDED(rc));
        EXPECT_EQ(f.rows().size(), c.rows);
      }
      // Closes whatever this round left open, so the next attempt starts from the same state.
      f.stmt->freeStmt(SQL_CLOSE);
    }
    // Shows that the loop ended through its break, with a call that ran without a failure, and did
    // not just run out of rounds.
    EXPECT_LT(n, 2000);
    // Keeps the test from passing on nothing: if failures were never triggered or never reported,
    // the loop would still end normally.
    EXPECT_GE(failures, 3);
    // After all that, the same statement answers the call whole.
    f.stmt->freeStmt(SQL_CLOSE);
    c.serve(f.stmt);
    ASSERT_EQ(c.call(f.stmt), SQL_SUCCESS) << f.state();
    EXPECT_EQ(f.rows().size(), c.rows);
  }
}

}  // namespace
