// The catalog functions through the Driver Manager against a server of their own holding a
// small schema (dm_catalog_support.h): the columns every function describes, through the wide
// entry points and the ANSI ones; the rows of tables, columns, keys, statistics, special
// columns and types as ODBC defines them; the empty privilege and procedure results; search
// patterns with %, _ and an escaped _, and SQL_ATTR_METADATA_ID turning them off; a catalog call
// on an open cursor; catalog rows read in bound row arrays and with SQLGetData in pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "dm_catalog_support.h"

namespace e2e {
namespace {

// A macro and not a function, because GTEST_SKIP returns from the function it is written in;
// inside a helper it would leave just the helper and the test would run on. The do/while(0) makes
// it one statement that takes a semicolon. The names are spelled from the global namespace so that
// it expands the same wherever it is used.
#define CRV_REQUIRE_CATALOG_SERVER()                                                              \
  do {                                                                                            \
    CRV_REQUIRE_STATEMENTS();                                                                     \
    if (!::e2e::CatalogServer::get().ready()) {                                                   \
      GTEST_SKIP() << "no catalog server: " << ::e2e::CatalogServer::get().why();                 \
    }                                                                                             \
  } while (0)

// --- The result columns of every function --------------------------------------------------

// A result column as ODBC names and types it (the ANSI character type; a Unicode application
// sees the wide one), with the size and nullability this driver describes it with.
struct ExpectedColumn {
  const char* name;
  // The table states the ANSI type once; WideType turns it into the wide one when the test runs
  // through the W entry points, so the same row serves both runs.
  SQLSMALLINT type;  // SQL_VARCHAR, SQL_CHAR, SQL_SMALLINT or SQL_INTEGER
  SQLULEN size;      // for character columns; SMALLINT 5 and INTEGER 10 otherwise
  SQLSMALLINT nullable;
};

// Short names to keep the tables below readable. They hold just these two values, so a driver that
// answered SQL_NULLABLE_UNKNOWN for a column would fail the comparison.
constexpr SQLSMALLINT kNo = SQL_NO_NULLS;
constexpr SQLSMALLINT kYes = SQL_NULLABLE;

using CatalogFn = std::function<SQLRETURN(SQLHSTMT, bool wide)>;

// One catalog function: its name for the trace, how to call it, and its result columns in result
// order, since position i here is compared with column i + 1 of the result. Two tests walk the
// same list, so an entry added to it is both described and compared between the ANSI and wide
// calls.
struct FamilyCase {
  const char* name;
  // The flag picks the W or the ANSI entry point. Both branches must pass the same arguments, or
  // the row comparison between the two would differ because of the question and not because of the
  // driver.
  CatalogFn call;
  std::vector<ExpectedColumn> columns;
};

// Built on the first call and kept for the rest of the process, so the returned reference and the
// names in it stay valid for the tests that use it. The lambdas capture nothing, which is what
// lets them outlive this call; their wide arguments are made anew inside the lambda.
const std::vector<FamilyCase>& Families() {
  static const std::vector<FamilyCase> families = {
      {"SQLTables",
       [](SQLHSTMT s, bool wide) {
         // A local, so that the wide text lives until the call below has returned. The null
         // catalog, schema and type arguments put no restriction on the result, and "emp" has no
         // pattern character, so it selects that one table and not emp_view.
         WArg t("emp");
         return wide ? SQLTablesW(s, nullptr, 0, nullptr, 0, t.p(), SQL_NTS, nullptr, 0)
                     : SQLTables(s, nullptr, 0, nullptr, 0, A("emp"), SQL_NTS, nullptr, 0);
       },
       {{"TABLE_CAT", SQL_VARCHAR, 128, kYes},
        {"TABLE_SCHEM", SQL_VARCHAR, 128, kYes},
        {"TABLE_NAME", SQL_VARCHAR, 128, kYes},
        {"TABLE_TYPE", SQL_VARCHAR, 128, kYes},
        {"REMARKS", SQL_VARCHAR, 254, kYes}}},
      {"SQLColumns",
       [](SQLHSTMT s, bool wide) {
         // The column pattern is null, which asks for all the columns of the table.
         WArg t("emp");
         return wide ? SQLColumnsW(s, nullptr, 0, nullptr, 0, t.p(), SQL_NTS, nullptr, 0)
                     : SQLColumns(s, nullptr, 0, nullptr, 0, A("emp"), SQL_NTS, nullptr, 0);
       },
       {{"TABLE_CAT", SQL_VARCHAR, 128, kYes},
        {"TABLE_SCHEM", SQL_VARCHAR, 128, kYes},
        {"TABLE_NAME", SQL_VARCHAR, 128, kNo},
        {"COLUMN_NAME", SQL_VARCHAR, 128, kNo},
        {"DATA_TYPE", SQL_SMALLINT, 5, kNo},
        {"TYPE_NAME", SQL_VARCHAR, 128, kNo},
        {"COLUMN_SIZE", SQL_INTEGER, 10, kYes},
        {"BUFFER_LENGTH", SQL_INTEGER, 10, kYes},
        {"DECIMAL_DIGITS", SQL_SMALLINT, 5, kYes},
        {"NUM_PREC_RADIX", SQL_SMALLINT, 5, kYes},
        {"NULLABLE", SQL_SMALLINT, 5, kNo},
        {"REMARKS", SQL_VARCHAR, 254, kYes},
        {"COLUMN_DEF", SQL_VARCHAR, 254, kYes},
        {"SQL_DATA_TYPE", SQL_SMALLINT, 5, kNo},
        {"SQL_DATETIME_SUB", SQL_SMALLINT, 5, kYes},
        {"CHAR_OCTET_LENGTH", SQL_INTEGER, 10, kYes},
        {"ORDINAL_POSITION", SQL_INTEGER, 10, kNo},
        {"IS_NULLABLE", SQL_VARCHAR, 254, kYes}}},
      {"SQLStatistics",
       [](SQLHSTMT s, bool wide) {
         // SQL_QUICK lets a driver fill CARDINALITY and PAGES just when it has them at hand, which
         // is why the rows test further down leaves those two values unchecked.
         WArg t("emp");
         return wide ? SQLStatisticsW(s, nullptr, 0, nullptr, 0, t.p(), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK)
                     : SQLStatistics(s, nullptr, 0, nullptr, 0, A("emp"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
       },
       {{"TABLE_CAT", SQL_VARCHAR, 128, kYes},
        {"TABLE_SCHEM", SQL_VARCHAR, 128, kYes},
        {"TABLE_NAME", SQL_VARCHAR, 128, kNo},
        {"NON_UNIQUE", SQL_SMALLINT, 5, kYes},
        {"INDEX_QUALIFIER", SQL_VARCHAR, 128, kYes},
        {"INDEX_NAME", SQL_VARCHAR, 128, kYes},
        {"TYPE", SQL_SMALLINT, 5, kNo},
        {"ORDINAL_POSITION", SQL_SMALLINT, 5, kYes},
        {"COLUMN_NAME", SQL_VARCHAR, 128, kYes},
        {"ASC_OR_DESC", SQL_CHAR, 1, kYes},
        {"CARDINALITY", SQL_INTEGER, 10, kYes},
        {"PAGES", SQL_INTEGER, 10, kYes},
        {"FILTER_CONDITION", SQL_VARCHAR, 128, kYes}}},
      {"SQLSpecialColumns",
       [](SQLHSTMT s, bool wide) {
         // Asks about dept, whose row id is a declared column. SQL_SCOPE_CURROW is the narrowest
         // scope that will do, and SQL_NULLABLE accepts columns that may hold NULL, so neither
         // argument narrows the answer.
         WArg t("dept");
         return wide ? SQLSpecialColumnsW(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, t.p(), SQL_NTS,
                                          SQL_SCOPE_CURROW, SQL_NULLABLE)
                     : SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, A("dept"), SQL_NTS,
                                         SQL_SCOPE_CURROW, SQL_NULLABLE);
       },
       {{"SCOPE", SQL_SMALLINT, 5, kYes},
        {"COLUMN_NAME", SQL_VARCHAR, 128, kNo},
        {"DATA_TYPE", SQL_SMALLINT, 5, kNo},
        {"TYPE_NAME", SQL_VARCHAR, 128, kNo},
        {"COLUMN_SIZE", SQL_INTEGER, 10, kYes},
        {"BUFFER_LENGTH", SQL_INTEGER, 10, kYes},
        {"DECIMAL_DIGITS", SQL_SMALLINT, 5, kYes},
        {"PSEUDO_COLUMN", SQL_SMALLINT, 5, kYes}}},
      {"SQLPrimaryKeys",
       [](SQLHSTMT s, bool wide) {
         // For SQLPrimaryKeys the table is an ordinary name and not a search pattern, so a % or _
         // here would not widen the search.
         WArg t("emp");
         return wide ? SQLPrimaryKeysW(s, nullptr, 0, nullptr, 0, t.p(), SQL_NTS)
                     : SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, A("emp"), SQL_NTS);
       },
       {{"TABLE_CAT", SQL_VARCHAR, 128, kYes},
        {"TABLE_SCHEM", SQL_VARCHAR, 128, kYes},
        {"TABLE_NAME", SQL_VARCHAR, 128, kNo},
        {"COLUMN_NAME", SQL_VARCHAR, 128, kNo},
        {"KEY_SEQ", SQL_SMALLINT, 5, kNo},
        {"PK_NAME", SQL_VARCHAR, 128, kYes}}},
      {"SQLForeignKeys",
       [](SQLHSTMT s, bool wide) {
         // With just the primary-key table given, the question is which foreign keys refer to
         // dept. That gives a row to read, from emp, where naming emp on this side would give
         // none.
         WArg t("dept");
         return wide ? SQLForeignKeysW(s, nullptr, 0, nullptr, 0, t.p(), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0)
                     : SQLForeignKeys(s, nullptr, 0, nullptr, 0, A("dept"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
       },
       {{"PKTABLE_CAT", SQL_VARCHAR, 128, kYes},
        {"PKTABLE_SCHEM", SQL_VARCHAR, 128, kYes},
        {"PKTABLE_NAME", SQL_VARCHAR, 128, kNo},
        {"PKCOLUMN_NAME", SQL_VARCHAR, 128, kNo},
        {"FKTABLE_CAT", SQL_VARCHAR, 128, kYes},
        {"FKTABLE_SCHEM", SQL_VARCHAR, 128, kYes},
        {"FKTABLE_NAME", SQL_VARCHAR, 128, kNo},
        {"FKCOLUMN_NAME", SQL_VARCHAR, 128, kNo},
        {"KEY_SEQ", SQL_SMALLINT, 5, kNo},
        {"UPDATE_RULE", SQL_SMALLINT, 5, kYes},
        {"DELETE_RULE", SQL_SMALLINT, 5, kYes},
        {"FK_NAME", SQL_VARCHAR, 128, kYes},
        {"PK_NAME", SQL_VARCHAR, 128, kYes},
        {"DEFERRABILITY", SQL_SMALLINT, 5, kYes}}},
      {"SQLTablePrivileges",
       [](SQLHSTMT s, bool wide) {
         // The result has no rows on this data source, yet its seven columns must be described all
         // the same: an application binds by them before it knows that nothing will come.
         WArg t("emp");
         return wide ? SQLTablePrivilegesW(s, nullptr, 0, nullptr, 0, t.p(), SQL_NTS)
                     : SQLTablePrivileges(s, nullptr, 0, nullptr, 0, A("emp"), SQL_NTS);
       },
       {{"TABLE_CAT", SQL_VARCHAR, 128, kYes},
        {"TABLE_SCHEM", SQL_VARCHAR, 128, kYes},
        {"TABLE_NAME", SQL_VARCHAR, 128, kNo},
        {"GRANTOR", SQL_VARCHAR, 128, kYes},
        {"GRANTEE", SQL_VARCHAR, 128, kNo},
        {"PRIVILEGE", SQL_VARCHAR, 128, kNo},
        {"IS_GRANTABLE", SQL_VARCHAR, 3, kYes}}},
      {"SQLColumnPrivileges",
       [](SQLHSTMT s, bool wide) {
         WArg t("emp");
         return wide ? SQLColumnPrivilegesW(s, nullptr, 0, nullptr, 0, t.p(), SQL_NTS, nullptr, 0)
                     : SQLColumnPrivileges(s, nullptr, 0, nullptr, 0, A("emp"), SQL_NTS, nullptr, 0);
       },
       {{"TABLE_CAT", SQL_VARCHAR, 128, kYes},
        {"TABLE_SCHEM", SQL_VARCHAR, 128, kYes},
        {"TABLE_NAME", SQL_VARCHAR, 128, kNo},
        {"COLUMN_NAME", SQL_VARCHAR, 128, kNo},
        {"GRANTOR", SQL_VARCHAR, 128, kYes},
        {"GRANTEE", SQL_VARCHAR, 128, kNo},
        {"PRIVILEGE", SQL_VARCHAR, 128, kNo},
        {"IS_GRANTABLE", SQL_VARCHAR, 3, kYes}}},
      {"SQLProcedures",
       [](SQLHSTMT s, bool wide) {
         // All name arguments are null, so there is no text to convert and no WArg; the two
         // branches differ in the entry point alone.
         return wide ? SQLProceduresW(s, nullptr, 0, nullptr, 0, nullptr, 0)
                     : SQLProcedures(s, nullptr, 0, nullptr, 0, nullptr, 0);
       },
       {{"PROCEDURE_CAT", SQL_VARCHAR, 128, kYes},
        {"PROCEDURE_SCHEM", SQL_VARCHAR, 128, kYes},
        {"PROCEDURE_NAME", SQL_VARCHAR, 128, kNo},
        {"NUM_INPUT_PARAMS", SQL_INTEGER, 10, kYes},
        {"NUM_OUTPUT_PARAMS", SQL_INTEGER, 10, kYes},
        {"NUM_RESULT_SETS", SQL_INTEGER, 10, kYes},
        {"REMARKS", SQL_VARCHAR, 254, kYes},
        {"PROCEDURE_TYPE", SQL_SMALLINT, 5, kYes}}},
      {"SQLProcedureColumns",
       [](SQLHSTMT s, bool wide) {
         // The layout follows SQLColumns with COLUMN_TYPE put in after COLUMN_NAME, hence 19
         // columns against 18, and the later ones sit one position further on.
         return wide ? SQLProcedureColumnsW(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0)
                     : SQLProcedureColumns(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       },
       {{"PROCEDURE_CAT", SQL_VARCHAR, 128, kYes},
        {"PROCEDURE_SCHEM", SQL_VARCHAR, 128, kYes},
        {"PROCEDURE_NAME", SQL_VARCHAR, 128, kNo},
        {"COLUMN_NAME", SQL_VARCHAR, 128, kNo},
        {"COLUMN_TYPE", SQL_SMALLINT, 5, kNo},
        {"DATA_TYPE", SQL_SMALLINT, 5, kNo},
        {"TYPE_NAME", SQL_VARCHAR, 128, kNo},
        {"COLUMN_SIZE", SQL_INTEGER, 10, kYes},
        {"BUFFER_LENGTH", SQL_INTEGER, 10, kYes},
        {"DECIMAL_DIGITS", SQL_SMALLINT, 5, kYes},
        {"NUM_PREC_RADIX", SQL_SMALLINT, 5, kYes},
        {"NULLABLE", SQL_SMALLINT, 5, kNo},
        {"REMARKS", SQL_VARCHAR, 254, kYes},
        {"COLUMN_DEF", SQL_VARCHAR, 254, kYes},
        {"SQL_DATA_TYPE", SQL_SMALLINT, 5, kNo},
        {"SQL_DATETIME_SUB", SQL_SMALLINT, 5, kYes},
        {"CHAR_OCTET_LENGTH", SQL_INTEGER, 10, kYes},
        {"ORDINAL_POSITION", SQL_INTEGER, 10, kNo},
        {"IS_NULLABLE", SQL_VARCHAR, 254, kYes}}},
      {"SQLGetTypeInfo",
       [](SQLHSTMT s, bool wide) { return wide ? SQLGetTypeInfoW(s, SQL_ALL_TYPES) : SQLGetTypeInfo(s, SQL_ALL_TYPES); },
       {{"TYPE_NAME", SQL_VARCHAR, 128, kNo},
        {"DATA_TYPE", SQL_SMALLINT, 5, kNo},
        {"COLUMN_SIZE", SQL_INTEGER, 10, kYes},
        {"LITERAL_PREFIX", SQL_VARCHAR, 128, kYes},
        {"LITERAL_SUFFIX", SQL_VARCHAR, 128, kYes},
        {"CREATE_PARAMS", SQL_VARCHAR, 128, kYes},
        {"NULLABLE", SQL_SMALLINT, 5, kNo},
        {"CASE_SENSITIVE", SQL_SMALLINT, 5, kNo},
        {"SEARCHABLE", SQL_SMALLINT, 5, kNo},
        {"UNSIGNED_ATTRIBUTE", SQL_SMALLINT, 5, kYes},
        {"FIXED_PREC_SCALE", SQL_SMALLINT, 5, kNo},
        // This driver's name for ODBC 3's AUTO_UNIQUE_VALUE.
        {"AUTO_UNIQUE", SQL_SMALLINT, 5, kYes},
        {"LOCAL_TYPE_NAME", SQL_VARCHAR, 128, kYes},
        {"MINIMUM_SCALE", SQL_SMALLINT, 5, kYes},
        {"MAXIMUM_SCALE", SQL_SMALLINT, 5, kYes},
        {"SQL_DATA_TYPE", SQL_SMALLINT, 5, kNo},
        {"SQL_DATETIME_SUB", SQL_SMALLINT, 5, kYes},
        {"NUM_PREC_RADIX", SQL_INTEGER, 10, kYes},
        {"INTERVAL_PRECISION", SQL_SMALLINT, 5, kYes}}},
  };
  return families;
}

// Maps the character types to their wide twins and leaves the numeric ones as they are:
// ASC_OR_DESC, listed as SQL_CHAR, is expected as SQL_WCHAR through the W calls, while KEY_SEQ
// stays SQL_SMALLINT.
SQLSMALLINT WideType(SQLSMALLINT type) {
  return type == SQL_VARCHAR ? SQL_WVARCHAR : type == SQL_CHAR ? SQL_WCHAR : type;
}

// The parameter is true for the wide entry points and false for the ANSI ones. It decides the kind
// of connection, the function called and the way the result is described, and these three must
// agree.
class DmCatalogDescribeTest : public ::testing::TestWithParam<bool> {
 protected:
  // Skipping here is enough to keep the test body from running, as gtest does not enter it after a
  // skip in SetUp.
  void SetUp() override { CRV_REQUIRE_CATALOG_SERVER(); }
};

// Goes through the functions on one connection, checks the description of each result against the
// table and then reads its rows. The failures inside the loop are non-fatal, so one bad function
// or column does not hide the others.
TEST_P(DmCatalogDescribeTest, EveryFunctionDescribesTheColumnsOdbcDefinesAndItsRowsRead) {
  const bool wide = GetParam();
  CatalogConnection connection(CatalogServer::get().connectString(), wide);
  ASSERT_TRUE(connection.connected()) << connection.why();
  for (const FamilyCase& family : Families()) {
    SCOPED_TRACE(family.name);
    // A statement for each function, so that the open result of one cannot make the next call fail
    // with an invalid cursor state.
    DmStatement stmt(connection.dbc());
    SQLRETURN rc = family.call(stmt, wide);
    if (!Succeeded(rc)) {
      ADD_FAILURE() << stmt.why();
      continue;  // the other functions still say what they describe
    }
    std::vector<ColumnInfo> columns = DescribeResult(stmt, wide);
    // Must come before the loop below, which indexes both lists with the same i; with a different
    // count it would run past the shorter one or compare shifted columns.
    if (columns.size() != family.columns.size()) {
      ADD_FAILURE() << columns.size() << " columns, not " << family.columns.size();
      continue;
    }
    for (size_t i = 0; i < columns.size(); ++i) {
      const ExpectedColumn& want = family.columns[i];
      SCOPED_TRACE(want.name);
      // The message adds one because ODBC numbers result columns from 1, the vector from 0.
      EXPECT_EQ(columns[i].name, want.name) << "column " << i + 1;
      EXPECT_EQ(columns[i].type, wide ? WideType(want.type) : want.type);
      EXPECT_EQ(columns[i].size, want.size);
      EXPECT_EQ(columns[i].nullable, want.nullable);
    }
    // The rows themselves are dropped here: what counts is that fetching them to the end reports
    // no failure. A result with no rows, such as that of SQLProcedures, passes too. The values are
    // checked by the tests below.
    std::string failure;
    FetchRows(stmt, &failure);
    EXPECT_EQ(failure, "");
  }
}

// Names the two instances Wide and Ansi in place of gtest's running numbers, so that a failing run
// or a filter says which entry points it means. gtest wants such names unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(EntryPoints, DmCatalogDescribeTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) { return std::string(info.param ? "Wide" : "Ansi"); });

// The ANSI entry points give the same rows as the wide ones, function by function.
TEST(DmCatalogEntryPointsTest, AnsiAndWideCallsGiveTheSameRows) {
  CRV_REQUIRE_CATALOG_SERVER();
  // Two connections, because each is opened for one kind of entry point and the calls made on it
  // have to match.
  CatalogConnection wide(CatalogServer::get().connectString(), true);
  CatalogConnection ansi(CatalogServer::get().connectString(), false);
  ASSERT_TRUE(wide.connected()) << wide.why();
  ASSERT_TRUE(ansi.connected()) << ansi.why();
  for (const FamilyCase& family : Families()) {
    SCOPED_TRACE(family.name);
    // Indexed by the same flag that picks the entry point: rows[0] holds the ANSI answer, rows[1]
    // the wide one.
    std::vector<CatalogRow> rows[2];
    for (int w = 0; w < 2; ++w) {
      DmStatement stmt(w == 1 ? wide.dbc() : ansi.dbc());
      // Fatal here, unlike in the describe test: without both answers there is nothing to compare.
      // The first function that cannot be called or read ends the test.
      ASSERT_TRUE(Succeeded(family.call(stmt, w == 1))) << stmt.why();
      std::string failure;
      rows[w] = FetchRows(stmt, &failure);
      ASSERT_EQ(failure, "");
    }
    // Compares whole results, so a different row order, a value changed in conversion or a NULL
    // that became an empty text all count as a difference.
    EXPECT_EQ(rows[0], rows[1]) << "ANSI:\n" << Show(rows[0]) << "wide:\n" << Show(rows[1]);
  }
}

// --- Rows, through the wide entry points -------------------------------------------------

class DmCatalogTest : public ::testing::Test {
 protected:
  // The order matters: the skip returns before a connection is tried, and connection_ then stays
  // null. That is harmless because gtest runs the body neither after a skip nor after a fatal
  // failure in SetUp. Each test gets a fixture, and so a connection, of its own, which keeps one
  // test's state from reaching another.
  void SetUp() override {
    CRV_REQUIRE_CATALOG_SERVER();
    connection_ = std::make_unique<CatalogConnection>(CatalogServer::get().connectString(), true);
    ASSERT_TRUE(connection_->connected()) << connection_->why();
  }
  // Valid once SetUp has succeeded; it goes through connection_ without a check.
  SQLHDBC dbc() const { return connection_->dbc(); }

  // SQLTablesW with these arguments (nullptr for a null argument); the rows, or a failure.
  std::vector<CatalogRow> Tables(const char* catalog, const char* schema, const char* table, const char* types,
                                 std::string* failure, bool metadataId = false) {
    DmStatement stmt(dbc());
    // Has to come before the catalog call, which interprets its arguments by the attribute's value
    // at that moment. The statement is local, so the setting ends with it and the next call starts
    // from the default again.
    SetMetadataId(stmt, metadataId);
    WArg c(catalog), s(schema), t(table), y(types);
    if (!Succeeded(SQLTablesW(stmt, c.p(), SQL_NTS, s.p(), SQL_NTS, t.p(), SQL_NTS, y.p(), SQL_NTS))) {
      *failure = stmt.why();
      // An empty result is also the right answer to some questions, such as the type SYNONYM.
      // Callers therefore have to look at failure first, and the tests assert that it is empty
      // before they compare rows.
      return {};
    }
    return FetchRows(stmt, failure);
  }
  // The SQLColumnsW counterpart of Tables, with the same contract for failure. Catalog and schema
  // are passed as null, so table and column alone narrow the answer; a null column asks for all of
  // them.
  std::vector<CatalogRow> Columns(const char* table, const char* column, std::string* failure, bool metadataId = false) {
    DmStatement stmt(dbc());
    SetMetadataId(stmt, metadataId);
    WArg t(table), c(column);
    if (!Succeeded(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, t.p(), SQL_NTS, c.p(), SQL_NTS))) {
      *failure = stmt.why();
      return {};
    }
    return FetchRows(stmt, failure);
  }
  // A function of its own because ASSERT_TRUE returns without a value and so needs a void
  // function; Tables and Columns return rows and could not hold it. With on false it does nothing
  // and the statement keeps ODBC's default, SQL_FALSE.
  static void SetMetadataId(SQLHSTMT stmt, bool on) {
    if (on) {
      // An integer attribute travels in the pointer argument itself, hence the cast; the length
      // argument has no meaning for it.
      ASSERT_TRUE(Succeeded(SQLSetStmtAttrW(stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0)))
          << Describe(Diagnostics(SQL_HANDLE_STMT, stmt));
    }
  }

  // A pointer, since the connection can be made just after SetUp has found the server ready, and
  // not when the fixture is constructed.
  std::unique_ptr<CatalogConnection> connection_;
};

// Every table and view, in ODBC's order (TABLE_TYPE, then the name), with its type; no catalog,
// schema or remarks (SQLite has none of them).
TEST_F(DmCatalogTest, TablesListsEveryTableAndTheViewInOdbcOrder) {
  std::string failure;
  std::vector<CatalogRow> rows = Tables(nullptr, nullptr, "%", nullptr, &failure);
  ASSERT_EQ(failure, "");
  // The order is part of the check. The names sort by character code, so a_b comes before ab
  // because '_' (0x5F) is below 'b' (0x62), and the view comes after the tables because TABLE
  // sorts before VIEW.
  const std::vector<CatalogRow> expected = {
      {kNull, kNull, "a_b", "TABLE", kNull}, {kNull, kNull, "ab", "TABLE", kNull},
      {kNull, kNull, "axb", "TABLE", kNull}, {kNull, kNull, "dept", "TABLE", kNull},
      {kNull, kNull, "emp", "TABLE", kNull}, {kNull, kNull, "emp_view", "VIEW", kNull},
  };
  EXPECT_EQ(rows, expected) << Show(rows);
}

TEST_F(DmCatalogTest, TablesFiltersByTheTableTypeList) {
  struct Case {
    const char* types;
    std::vector<std::string> names;
  };
  // The list may hold its types with or without single quotes, one or several with commas between
  // them. A type the data source does not have gives an empty result and not an error.
  const std::vector<Case> cases = {
      {"VIEW", {"emp_view"}},
      {"'VIEW'", {"emp_view"}},
      {"TABLE", {"a_b", "ab", "axb", "dept", "emp"}},
      {"'TABLE','VIEW'", {"a_b", "ab", "axb", "dept", "emp", "emp_view"}},
      {"TABLE,VIEW", {"a_b", "ab", "axb", "dept", "emp", "emp_view"}},
      {"SYNONYM", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.types);
    std::string failure;
    std::vector<CatalogRow> rows = Tables(nullptr, nullptr, "%", c.types, &failure);
    ASSERT_EQ(failure, "");
    // ColumnOf counts from 1 as ODBC does, so 3 is TABLE_NAME; a row indexed directly counts from
    // 0, where the same value is row[2].
    EXPECT_EQ(ColumnOf(rows, 3), c.names) << Show(rows);
  }
}

// The table-type enumeration: one row per type, only TABLE_TYPE filled.
TEST_F(DmCatalogTest, TablesEnumeratesTheTableTypes) {
  std::string failure;
  // Empty strings for the three names and % for the type make up ODBC's special request for the
  // list of table types. Null names would not do: they mean no restriction, and the call would
  // list the tables.
  std::vector<CatalogRow> rows = Tables("", "", "", "%", &failure);
  ASSERT_EQ(failure, "");
  std::set<std::string> types;
  for (const CatalogRow& row : rows) {
    // Fatal, as the lines below index up to row[4].
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[0], kNull) << Show(rows);
    EXPECT_EQ(row[1], kNull) << Show(rows);
    EXPECT_EQ(row[2], kNull) << Show(rows);
    EXPECT_EQ(row[4], kNull) << Show(rows);
    // insert reports false in second when the value is already there, so a type listed twice fails
    // here.
    EXPECT_TRUE(types.insert(row[3]).second) << "twice: " << row[3];
  }
  // Asks for these two types and no more, so a data source that reports further types passes as
  // well.
  EXPECT_EQ(types.count("TABLE"), 1u) << Show(rows);
  EXPECT_EQ(types.count("VIEW"), 1u) << Show(rows);
}

// SQLite has neither catalogs nor schemas: those two enumerations are not offered, and the
// statement stays usable.
TEST_F(DmCatalogTest, TablesCatalogAndSchemaEnumerationsFailWithHYC00) {
  struct Case {
    const char* what;
    const char* catalog;
    const char* schema;
  };
  // The catalog list is asked for with % as catalog and the rest empty, the schema list with % as
  // schema. The table argument is an empty string and not null for the same reason: null would
  // make it an ordinary search.
  for (const Case& c : {Case{"catalogs", "%", ""}, Case{"schemas", "", "%"}}) {
    SCOPED_TRACE(c.what);
    DmStatement stmt(dbc());
    WArg catalog(c.catalog), schema(c.schema), table("");
    EXPECT_EQ(SQLTablesW(stmt, catalog.p(), SQL_NTS, schema.p(), SQL_NTS, table.p(), SQL_NTS, nullptr, 0), SQL_ERROR);
    EXPECT_NE(FindState(stmt.diagnostics(), "HYC00"), nullptr) << stmt.why();
    WArg emp("emp");
    // Run on the same statement on purpose: had the refused call left a cursor open or a half-made
    // result behind, this one would fail or give the wrong rows.
    ASSERT_TRUE(Succeeded(SQLTablesW(stmt, nullptr, 0, nullptr, 0, emp.p(), SQL_NTS, nullptr, 0))) << stmt.why();
    std::string failure;
    EXPECT_EQ(ColumnOf(FetchRows(stmt, &failure), 3), std::vector<std::string>{"emp"}) << failure;
  }
}

// Search patterns: % any string, _ one character, \ (the data source's escape) making the next
// character literal; table names match ignoring case.  With SQL_ATTR_METADATA_ID on, the
// argument is an identifier: no pattern characters, blanks around it dropped.
TEST_F(DmCatalogTest, TablePatternsSelectExactlyTheMatchingTables) {
  struct Case {
    const char* pattern;
    bool metadataId;
    std::vector<std::string> names;
  };
  // The cases tell the characters apart by the three near names. "a_b" finds a_b and axb but not
  // ab, since _ stands for exactly one character; "a%b" finds ab too, since % also stands for
  // none. "a\\_b" is a\_b once C++ has read it, and finds a_b alone. As an identifier, "%" names a
  // table that does not exist, so the list is empty.
  const std::vector<Case> cases = {
      {"a_b", false, {"a_b", "axb"}},
      {"a\\_b", false, {"a_b"}},
      {"a%b", false, {"a_b", "ab", "axb"}},
      {"a%", false, {"a_b", "ab", "axb"}},
      {"%x%", false, {"axb"}},
      {"e_p", false, {"emp"}},
      {"emp%", false, {"emp", "emp_view"}},
      {"AXB", false, {"axb"}},
      {"a__b", false, {}},
      {"a_b", true, {"a_b"}},
      {"a%b", true, {}},
      {"%", true, {}},
      {"AXB", true, {"axb"}},
      {"  emp ", true, {"emp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + (c.metadataId ? " (METADATA_ID on)" : ""));
    std::string failure;
    std::vector<CatalogRow> rows = Tables(nullptr, nullptr, c.pattern, nullptr, &failure, c.metadataId);
    ASSERT_EQ(failure, "");
    EXPECT_EQ(ColumnOf(rows, 3), c.names) << Show(rows);
  }
}

// Names that hold the pattern characters and the escape character themselves: a pattern finds
// them through escapes, and with SQL_ATTR_METADATA_ID on the name as written finds just itself
// (the escape character in it included).
TEST(DmCatalogLiteralNamesTest, NamesHoldingPatternCharactersAreFoundLiterally) {
  CRV_REQUIRE_STATEMENTS();
  // A server of its own, because this test creates tables: in the shared schema they would show up
  // in the tests that list it in full.
  OwnServer server;
  ASSERT_TRUE(server.start({})) << server.process().error();
  const std::string connect = DriverInstall::DriverConnectString(server.port(), "alice", "secret");
  {
    // The block ends the setup session before the catalog connection is opened, so the tables are
    // looked up from a connection that did not create them.
    DmSession setup(connect);
    ASSERT_TRUE(setup.connected()) << setup.why();
    // Each special name has a plain neighbour that a wrong reading would find: bs turns up for b\s
    // if the escape character is dropped, pxc for p%c if the % is taken as a wildcard.
    for (const char* sql : {"CREATE TABLE \"b\\s\" (n INTEGER)", "CREATE TABLE bs (n INTEGER)",
                            "CREATE TABLE \"p%c\" (n INTEGER)", "CREATE TABLE pxc (n INTEGER)"}) {
      std::string why;
      ASSERT_TRUE(Succeeded(setup.run(sql, &why))) << sql << "\n" << why;
    }
  }
  CatalogConnection connection(connect, true);
  ASSERT_TRUE(connection.connected()) << connection.why();
  struct Case {
    const char* pattern;
    bool metadataId;
    std::vector<std::string> names;
  };
  // After C++ has read the literals, the first pattern is b\\s: the escape makes the second
  // backslash literal, so it finds b\s and not bs. In "b%s" the % stands for the backslash or for
  // nothing and finds both. "p_c" finds p%c and pxc as a pattern, but nothing as an identifier,
  // since no table has that name.
  const std::vector<Case> cases = {
      {"b\\\\s", false, {"b\\s"}},  // an escaped escape character
      {"b%s", false, {"b\\s", "bs"}},
      {"p%c", false, {"p%c", "pxc"}},
      {"p\\%c", false, {"p%c"}},
      {"p_c", false, {"p%c", "pxc"}},
      {"b\\s", true, {"b\\s"}},
      {"bs", true, {"bs"}},
      {"p%c", true, {"p%c"}},
      {"p_c", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + (c.metadataId ? " (METADATA_ID on)" : ""));
    DmStatement stmt(connection.dbc());
    // Set before the call and on this iteration's statement, so the pattern cases that follow or
    // precede are not affected.
    if (c.metadataId) {
      ASSERT_TRUE(Succeeded(SQLSetStmtAttrW(stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0)))
          << stmt.why();
    }
    WArg t(c.pattern);
    ASSERT_TRUE(Succeeded(SQLTablesW(stmt, nullptr, 0, nullptr, 0, t.p(), SQL_NTS, nullptr, 0))) << stmt.why();
    std::string failure;
    std::vector<CatalogRow> rows = FetchRows(stmt, &failure);
    ASSERT_EQ(failure, "");
    EXPECT_EQ(ColumnOf(rows, 3), c.names) << Show(rows);
  }
}

// The same for SQLColumns, whose table and column patterns the driver also tests the server's
// rows against: the tables in the server's order, each table's columns by ordinal.
TEST_F(DmCatalogTest, ColumnPatternsSelectExactlyTheMatchingColumns) {
  struct Case {
    const char* table;
    const char* column;
    bool metadataId;
    std::vector<std::string> tableColumns;  // "table.column"
  };
  // Both arguments are patterns here. "emp\\_%" reaches C++ as emp\_% and takes the three columns
  // that start with emp_, leaving dept_id and hired out; "%\\_id" takes emp_id and dept_id. The
  // table pattern a_b also brings in axb.n, and its escaped form does not. As an identifier,
  // "emp%" matches no column.
  const std::vector<Case> cases = {
      {"emp", nullptr, false, {"emp.emp_id", "emp.emp_code", "emp.emp_name", "emp.dept_id", "emp.hired"}},
      {"emp", "%", false, {"emp.emp_id", "emp.emp_code", "emp.emp_name", "emp.dept_id", "emp.hired"}},
      {"emp", "emp\\_%", false, {"emp.emp_id", "emp.emp_code", "emp.emp_name"}},
      {"emp", "%\\_id", false, {"emp.emp_id", "emp.dept_id"}},
      {"emp", "EMP_NAME", false, {"emp.emp_name"}},
      {"emp", "nothing%", false, {}},
      {"a_b", nullptr, false, {"a_b.n", "axb.n"}},
      {"a\\_b", nullptr, false, {"a_b.n"}},
      {"a_b", "n", true, {"a_b.n"}},
      {"emp", "emp_id", true, {"emp.emp_id"}},
      {"emp", "emp%", true, {}},
  };
  for (const Case& c : cases) {
    // The column may be null, which must not be added to a string, so the trace shows NULL in its
    // place.
    SCOPED_TRACE(std::string(c.table) + " / " + (c.column ? c.column : "NULL") + (c.metadataId ? " (METADATA_ID on)" : ""));
    std::string failure;
    std::vector<CatalogRow> rows = Columns(c.table, c.column, &failure, c.metadataId);
    ASSERT_EQ(failure, "");
    std::vector<std::string> got;
    // Joins TABLE_NAME and COLUMN_NAME, so one comparison covers which columns came, from which
    // table and in which order.
    for (const CatalogRow& row : rows) got.push_back(row[2] + "." + row[3]);
    EXPECT_EQ(got, c.tableColumns) << Show(rows);
  }
}

// Columns 3-11 and 13-18 of SQLColumns (REMARKS is always NULL here, TABLE_CAT and TABLE_SCHEM
// too), as ODBC defines them for each SQL type.
TEST_F(DmCatalogTest, ColumnsDescribeEveryColumnAsOdbcDefines) {
  struct Case {
    const char* table;
    std::vector<CatalogRow> rows;  // TABLE_NAME .. IS_NULLABLE without REMARKS
  };
  // Sizes follow the type. The DECIMAL budget has precision 10 and scale 2, and its buffer length
  // is 12: the ten digits plus a sign and a point. A DATE is 10 characters as text and 6 bytes as
  // a structure; its DATA_TYPE is the concise 91, while SQL_DATA_TYPE and SQL_DATETIME_SUB split
  // it into 9 and 1. CHAR_OCTET_LENGTH is filled for character columns alone.
  const std::vector<Case> cases = {
      {"emp",
       {
           // name, DATA_TYPE, TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS, NUM_PREC_RADIX, NULLABLE,
           // COLUMN_DEF, SQL_DATA_TYPE, SQL_DATETIME_SUB, CHAR_OCTET_LENGTH, ORDINAL_POSITION, IS_NULLABLE
           {"emp", "emp_id", "4", "INTEGER", "10", "4", "0", "10", "0", kNull, "4", kNull, kNull, "1", "NO"},
           {"emp", "emp_code", "1", "CHAR", "8", "8", kNull, kNull, "0", kNull, "1", kNull, "8", "2", "NO"},
           {"emp", "emp_name", "12", "VARCHAR", "60", "60", kNull, kNull, "1", kNull, "12", kNull, "60", "3", "YES"},
           {"emp", "dept_id", "4", "INTEGER", "10", "4", "0", "10", "1", kNull, "4", kNull, kNull, "4", "YES"},
           {"emp", "hired", "91", "DATE", "10", "6", kNull, kNull, "1", kNull, "9", "1", kNull, "5", "YES"},
       }},
      {"dept",
       {
           {"dept", "dept_name", "12", "VARCHAR", "40", "40", kNull, kNull, "0", kNull, "12", kNull, "40", "2", "NO"},
           {"dept", "budget", "3", "DECIMAL", "10", "12", "2", "10", "1", "0", "3", kNull, kNull, "3", "YES"},
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    std::string failure;
    std::vector<CatalogRow> rows = Columns(c.table, nullptr, &failure);
    ASSERT_EQ(failure, "");
    std::vector<CatalogRow> got;
    for (const CatalogRow& row : rows) {
      // Fatal, because the iterator ranges below reach to begin() + 12 and would be invalid on a
      // shorter row.
      ASSERT_EQ(row.size(), 18u);
      EXPECT_EQ(row[0], kNull);
      EXPECT_EQ(row[1], kNull);
      EXPECT_EQ(row[11], kNull);  // REMARKS
      // dept_id, an INTEGER PRIMARY KEY, is SQLite's row id: its nullability is the data
      // source's to say, the rest of it is checked with the other tables' keys.
      if (row[3] == "dept_id" && row[2] == "dept") continue;
      // Takes values 2 to 10 (TABLE_NAME to NULLABLE), steps over REMARKS at 11 and adds 12 to 17
      // (COLUMN_DEF to IS_NULLABLE): 9 + 6 = 15 values, the layout of the expected rows.
      CatalogRow picked(row.begin() + 2, row.begin() + 11);
      picked.insert(picked.end(), row.begin() + 12, row.end());
      got.push_back(picked);
    }
    EXPECT_EQ(got, c.rows) << Show(rows);
  }
}

TEST_F(DmCatalogTest, PrimaryKeysListTheKeyColumnsInKeyOrder) {
  struct Case {
    const char* table;
    std::vector<CatalogRow> rows;  // TABLE_CAT .. KEY_SEQ
  };
  // emp has a key of two columns, so KEY_SEQ must run 1, 2. A table without a declared key and a
  // view both give an empty result and not an error.
  const std::vector<Case> cases = {
      {"emp", {{kNull, kNull, "emp", "emp_id", "1"}, {kNull, kNull, "emp", "emp_code", "2"}}},
      {"dept", {{kNull, kNull, "dept", "dept_id", "1"}}},
      {"a_b", {}},
      {"emp_view", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    DmStatement stmt(dbc());
    WArg t(c.table);
    ASSERT_TRUE(Succeeded(SQLPrimaryKeysW(stmt, nullptr, 0, nullptr, 0, t.p(), SQL_NTS))) << stmt.why();
    std::string failure;
    std::vector<CatalogRow> rows = FetchRows(stmt, &failure);
    ASSERT_EQ(failure, "");
    std::vector<CatalogRow> got;
    // Keeps the first five values of the row and leaves out PK_NAME, which is therefore not
    // compared.
    for (const CatalogRow& row : rows) got.emplace_back(row.begin(), row.begin() + 5);
    EXPECT_EQ(got, c.rows) << Show(rows);
  }
}

// The one foreign key, asked for from its primary-key side, its foreign-key side and both; its
// rules as declared (ON UPDATE SET NULL, ON DELETE CASCADE).
TEST_F(DmCatalogTest, ForeignKeysAnswerFromEitherSide) {
  struct Case {
    const char* pkTable;
    const char* fkTable;
    bool found;
  };
  // The key runs from emp to dept, so the first three cases name dept as the primary-key table,
  // emp as the foreign-key table, or both. The last three swap the roles and must find nothing,
  // which catches a driver that mixes up the two sides.
  const std::vector<Case> cases = {
      {"dept", nullptr, true}, {nullptr, "emp", true}, {"dept", "emp", true},
      {"emp", nullptr, false}, {nullptr, "dept", false}, {"emp", "dept", false},
  };
  // The row up to DELETE_RULE, with UPDATE_RULE before it as ODBC orders them. The rules differ
  // from each other, so swapping them would show. The key names and DEFERRABILITY that follow are
  // not compared.
  const CatalogRow key = {kNull, kNull, "dept", "dept_id", kNull, kNull, "emp", "dept_id", "1",
                          std::to_string(SQL_SET_NULL), std::to_string(SQL_CASCADE)};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pkTable ? c.pkTable : "NULL") + " <- " + (c.fkTable ? c.fkTable : "NULL"));
    DmStatement stmt(dbc());
    WArg pk(c.pkTable), fk(c.fkTable);
    ASSERT_TRUE(Succeeded(SQLForeignKeysW(stmt, nullptr, 0, nullptr, 0, pk.p(), SQL_NTS, nullptr, 0, nullptr, 0,
                                          fk.p(), SQL_NTS)))
        << stmt.why();
    std::string failure;
    std::vector<CatalogRow> rows = FetchRows(stmt, &failure);
    ASSERT_EQ(failure, "");
    std::vector<CatalogRow> got;
    for (const CatalogRow& row : rows) got.emplace_back(row.begin(), row.begin() + 11);
    // Both arms are spelled out as vectors because the conditional needs a common type, which a
    // bare braced list does not have.
    EXPECT_EQ(got, c.found ? std::vector<CatalogRow>{key} : std::vector<CatalogRow>{}) << Show(rows);
  }
}

// SQLStatistics: the table's statistics row has no index columns; every index column comes
// with its index, uniqueness and ordinal, unique indexes first; SQL_INDEX_UNIQUE leaves out the
// others.
TEST_F(DmCatalogTest, StatisticsListIndexesAndTheUniqueOnesOnly) {
  struct Case {
    const char* table;
    SQLUSMALLINT unique;
    std::vector<std::string> indexColumns;  // "NON_UNIQUE ORDINAL COLUMN_NAME" of each index row
    const char* namedIndex;                 // an index that must be listed by its name (or nullptr)
  };
  // "0 2 emp_code" reads as unique, second column of its index. emp's two-column key gives the two
  // unique rows and emp_name_ix the non-unique one, which SQL_INDEX_UNIQUE drops. For dept just
  // the index on dept_name is listed; dept_id, being the row id itself, has none. a_b has no index
  // at all.
  const std::vector<Case> cases = {
      {"emp", SQL_INDEX_ALL, {"0 1 emp_id", "0 2 emp_code", "1 1 emp_name"}, "emp_name_ix"},
      {"emp", SQL_INDEX_UNIQUE, {"0 1 emp_id", "0 2 emp_code"}, nullptr},
      {"dept", SQL_INDEX_UNIQUE, {"0 1 dept_name"}, "dept_name_ux"},
      {"a_b", SQL_INDEX_ALL, {}, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + (c.unique == SQL_INDEX_UNIQUE ? " unique" : " all"));
    DmStatement stmt(dbc());
    WArg t(c.table);
    ASSERT_TRUE(Succeeded(SQLStatisticsW(stmt, nullptr, 0, nullptr, 0, t.p(), SQL_NTS, c.unique, SQL_QUICK)))
        << stmt.why();
    std::string failure;
    std::vector<CatalogRow> rows = FetchRows(stmt, &failure);
    ASSERT_EQ(failure, "");
    std::vector<std::string> got;
    // Starts out true when the case asks for no index name, so that the check after the loop
    // applies to the other cases alone.
    bool named = c.namedIndex == nullptr;
    int tableStat = 0;
    for (const CatalogRow& row : rows) {
      ASSERT_EQ(row.size(), 13u);
      EXPECT_EQ(row[2], c.table) << Show(rows);
      // TYPE tells the two kinds of row apart. The row about the table itself is counted and kept
      // out of got, so the expected lists hold index columns alone.
      if (row[6] == std::to_string(SQL_TABLE_STAT)) {
        ++tableStat;
        // These are the values that describe an index, from NON_UNIQUE to FILTER_CONDITION, and
        // they must be NULL on the table's own row. Positions 10 and 11, CARDINALITY and PAGES,
        // are left out because they may be filled for a table.
        for (size_t i : {3u, 4u, 5u, 7u, 8u, 9u, 12u}) EXPECT_EQ(row[i], kNull) << "column " << i + 1 << "\n" << Show(rows);
        continue;
      }
      // Accepts the three index types alike: how the data source classes its index is not what
      // this test is about.
      EXPECT_TRUE(row[6] == std::to_string(SQL_INDEX_CLUSTERED) || row[6] == std::to_string(SQL_INDEX_HASHED) ||
                  row[6] == std::to_string(SQL_INDEX_OTHER))
          << Show(rows);
      EXPECT_NE(row[5], kNull) << Show(rows);
      EXPECT_EQ(row[9], "A") << Show(rows);  // every SQLite index column here is ascending
      if (c.namedIndex != nullptr && row[5] == c.namedIndex) named = true;
      got.push_back(row[3] + " " + row[7] + " " + row[8]);
    }
    EXPECT_EQ(got, c.indexColumns) << Show(rows);
    // Exactly one, in the unique-only cases and for a table without indexes too.
    EXPECT_EQ(tableStat, 1) << Show(rows);
    EXPECT_TRUE(named) << Show(rows);
  }
}

// The best row id: dept's INTEGER PRIMARY KEY itself, emp's SQLite row id (a pseudo column);
// no column changes by itself on update (SQL_ROWVER is empty).
TEST_F(DmCatalogTest, SpecialColumnsGiveTheBestRowIdAndNoRowVersion) {
  struct Case {
    const char* table;
    SQLUSMALLINT identifier;
    std::vector<std::string> columns;  // "COLUMN_NAME PSEUDO_COLUMN"
  };
  // dept_id is a real column and so is marked as not pseudo. emp's key has two columns and cannot
  // stand for the row id, so the answer is rowid, marked as pseudo because it is not among the
  // columns SQLColumns lists.
  const std::vector<Case> cases = {
      {"dept", SQL_BEST_ROWID, {"dept_id " + std::to_string(SQL_PC_NOT_PSEUDO)}},
      {"emp", SQL_BEST_ROWID, {"rowid " + std::to_string(SQL_PC_PSEUDO)}},
      {"dept", SQL_ROWVER, {}},
      {"emp", SQL_ROWVER, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.table) + (c.identifier == SQL_ROWVER ? " rowver" : " best row id"));
    DmStatement stmt(dbc());
    WArg t(c.table);
    ASSERT_TRUE(Succeeded(SQLSpecialColumnsW(stmt, c.identifier, nullptr, 0, nullptr, 0, t.p(), SQL_NTS,
                                             SQL_SCOPE_CURROW, SQL_NULLABLE)))
        << stmt.why();
    std::string failure;
    std::vector<CatalogRow> rows = FetchRows(stmt, &failure);
    ASSERT_EQ(failure, "");
    std::vector<std::string> got;
    for (const CatalogRow& row : rows) {
      ASSERT_EQ(row.size(), 8u);
      got.push_back(row[1] + " " + row[7]);
      // The call asks for SQL_SCOPE_CURROW as the least scope, so a row id that stays valid
      // longer, for the transaction or the session, is a correct answer as well.
      EXPECT_TRUE(row[0] == std::to_string(SQL_SCOPE_CURROW) || row[0] == std::to_string(SQL_SCOPE_TRANSACTION) ||
                  row[0] == std::to_string(SQL_SCOPE_SESSION))
          << Show(rows);
      if (row[1] == "dept_id") {
        // DATA_TYPE, TYPE_NAME, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS of an INTEGER
        EXPECT_EQ(CatalogRow(row.begin() + 2, row.begin() + 7), (CatalogRow{"4", "INTEGER", "10", "4", "0"})) << Show(rows);
      }
    }
    EXPECT_EQ(got, c.columns) << Show(rows);
  }
}

// SQLite has no privileges and no procedures: those functions succeed with no rows.
TEST_F(DmCatalogTest, PrivilegesAndProceduresAreEmpty) {
  struct Case {
    const char* name;
    std::function<SQLRETURN(SQLHSTMT)> call;
    SQLSMALLINT columns;
  };
  // The lambdas below hold these by reference, so they have to be declared first and live as long
  // as the cases do.
  WArg emp("emp"), all("%");
  const std::vector<Case> cases = {
      {"SQLTablePrivileges emp", [&](SQLHSTMT s) { return SQLTablePrivilegesW(s, nullptr, 0, nullptr, 0, emp.p(), SQL_NTS); }, 7},
      {"SQLTablePrivileges %", [&](SQLHSTMT s) { return SQLTablePrivilegesW(s, nullptr, 0, nullptr, 0, all.p(), SQL_NTS); }, 7},
      {"SQLColumnPrivileges emp",
       [&](SQLHSTMT s) { return SQLColumnPrivilegesW(s, nullptr, 0, nullptr, 0, emp.p(), SQL_NTS, nullptr, 0); }, 8},
      {"SQLColumnPrivileges emp %",
       [&](SQLHSTMT s) { return SQLColumnPrivilegesW(s, nullptr, 0, nullptr, 0, emp.p(), SQL_NTS, all.p(), SQL_NTS); }, 8},
      {"SQLProcedures", [&](SQLHSTMT s) { return SQLProceduresW(s, nullptr, 0, nullptr, 0, all.p(), SQL_NTS); }, 8},
      {"SQLProcedureColumns",
       [&](SQLHSTMT s) { return SQLProcedureColumnsW(s, nullptr, 0, nullptr, 0, all.p(), SQL_NTS, all.p(), SQL_NTS); }, 19},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DmStatement stmt(dbc());
    // Asks for plain SQL_SUCCESS, so an empty answer that comes with a warning fails as well.
    ASSERT_EQ(c.call(stmt), SQL_SUCCESS) << stmt.why();
    SQLSMALLINT count = 0;
    // The column count is read before any fetch: an empty result still has to have its full shape,
    // 7, 8 or 19 columns according to the function.
    EXPECT_TRUE(Succeeded(SQLNumResultCols(stmt, &count)));
    EXPECT_EQ(count, c.columns);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA) << stmt.why();
  }
}

// SQLGetTypeInfo: every type of the data source, ordered by DATA_TYPE, and ODBC's derived
// columns for a few of them.
TEST_F(DmCatalogTest, GetTypeInfoListsEveryTypeOrderedByDataType) {
  DmStatement stmt(dbc());
  ASSERT_TRUE(Succeeded(SQLGetTypeInfoW(stmt, SQL_ALL_TYPES))) << stmt.why();
  std::string failure;
  std::vector<CatalogRow> rows = FetchRows(stmt, &failure);
  ASSERT_EQ(failure, "");
  // The exact names in the exact order, which follows the ODBC type codes from BIT at -7 up to
  // TIMESTAMP at 93; that is why VARCHAR, at 12, comes after DOUBLE at 8 and far from CHAR at 1.
  const std::vector<std::string> names = {"BIT", "TINYINT", "BIGINT", "BLOB", "VARBINARY", "TEXT",
                                          "CHAR", "NUMERIC", "DECIMAL", "INTEGER", "SMALLINT", "FLOAT",
                                          "REAL", "DOUBLE", "VARCHAR", "DATE", "TIME", "TIMESTAMP"};
  EXPECT_EQ(ColumnOf(rows, 1), names) << Show(rows);
  std::vector<std::string> types = ColumnOf(rows, 2);
  // Compares as numbers, since as text "12" would sort before "2". Equal neighbours are allowed,
  // as ODBC lets several types share a DATA_TYPE.
  for (size_t i = 1; i < types.size(); ++i) EXPECT_LE(std::stoi(types[i - 1]), std::stoi(types[i])) << Show(rows);
  // TYPE_NAME .. INTERVAL_PRECISION
  const std::vector<CatalogRow> some = {
      {"INTEGER", "4", "10", kNull, kNull, kNull, "1", "0", "2", "0", "0", "0", "INTEGER", "0", "0", "4", kNull, "10", kNull},
      {"VARCHAR", "12", "1073741823", "'", "'", "max length", "1", "1", "3", kNull, "0", kNull, "VARCHAR", kNull, kNull,
       "12", kNull, kNull, kNull},
      {"DECIMAL", "3", "80", kNull, kNull, "precision,scale", "1", "0", "2", "0", "0", "0", "DECIMAL", "0", "80", "3",
       kNull, "10", kNull},
      {"TIMESTAMP", "93", "19", "'", "'", kNull, "1", "0", "2", kNull, "0", kNull, "TIMESTAMP", "0", "0", "9", "3",
       kNull, kNull},
  };
  for (const CatalogRow& want : some) {
    SCOPED_TRACE(want[0]);
    // Looks the type up by name and not by position, and the assertion after it keeps the end
    // iterator from being dereferenced. The whole row of 19 values is compared: TIMESTAMP, for
    // one, has 93 as its concise type and 9 with subcode 3 as the split form.
    auto at = std::find_if(rows.begin(), rows.end(), [&](const CatalogRow& r) { return r[0] == want[0]; });
    ASSERT_NE(at, rows.end());
    EXPECT_EQ(*at, want);
  }
}

TEST_F(DmCatalogTest, GetTypeInfoOfOneTypeGivesItsRowsOnly) {
  struct Case {
    SQLSMALLINT type;
    std::vector<std::string> names;
  };
  const std::vector<Case> cases = {
      {SQL_VARCHAR, {"VARCHAR"}}, {SQL_INTEGER, {"INTEGER"}}, {SQL_TYPE_TIMESTAMP, {"TIMESTAMP"}},
      {SQL_WVARCHAR, {}},  // a valid type this data source has no record of
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    DmStatement stmt(dbc());
    ASSERT_TRUE(Succeeded(SQLGetTypeInfoW(stmt, c.type))) << stmt.why();
    std::string failure;
    std::vector<CatalogRow> rows = FetchRows(stmt, &failure);
    ASSERT_EQ(failure, "");
    EXPECT_EQ(ColumnOf(rows, 1), c.names) << Show(rows);
    // Checks that the rows carry the requested code itself. For SQL_TYPE_TIMESTAMP that is the
    // concise 93, not the 9 that stands in SQL_DATA_TYPE.
    for (const CatalogRow& row : rows) EXPECT_EQ(row[1], std::to_string(c.type));
  }
}

// The type table is the connection's after the first call: the second is answered with the
// server gone.
TEST(DmCatalogTypeCacheTest, ASecondGetTypeInfoNeedsNoServer) {
  CRV_REQUIRE_STATEMENTS();
  // A server of its own, because the test stops it, which would take the shared one away from the
  // other tests.
  OwnServer server;
  ASSERT_TRUE(server.start({})) << server.process().error();
  CatalogConnection connection(DriverInstall::DriverConnectString(server.port(), "alice", "secret"), true);
  ASSERT_TRUE(connection.connected()) << connection.why();
  // Declared outside the block, as the rows are compared after the first statement has gone and
  // the server has stopped.
  std::vector<CatalogRow> first;
  {
    DmStatement stmt(connection.dbc());
    ASSERT_TRUE(Succeeded(SQLGetTypeInfoW(stmt, SQL_ALL_TYPES))) << stmt.why();
    std::string failure;
    first = FetchRows(stmt, &failure);
    ASSERT_EQ(failure, "");
    ASSERT_FALSE(first.empty());
  }
  // Fatal, since with a server still running the second call could be answered by it and would
  // prove nothing.
  ASSERT_TRUE(server.process().stop().exited);
  // A new statement on the same connection, so an answer now has to come from what the connection
  // kept and not from the first statement.
  DmStatement stmt(connection.dbc());
  ASSERT_TRUE(Succeeded(SQLGetTypeInfoW(stmt, SQL_ALL_TYPES))) << stmt.why();
  std::string failure;
  EXPECT_EQ(FetchRows(stmt, &failure), first);
  EXPECT_EQ(failure, "");
}

// A catalog call while a cursor is open is refused with 24000 and leaves the cursor as it was.
TEST_F(DmCatalogTest, ACatalogCallOnAnOpenCursorFailsWith24000) {
  DmStatement stmt(dbc());
  ASSERT_TRUE(Succeeded(stmt.execDirect("SELECT 'first' UNION ALL SELECT 'second'"))) << stmt.why();
  // One of the two rows is read first, so the cursor stands at a known place: if the refused calls
  // below close, restart or move it, the remaining rows are no longer just "second".
  ASSERT_TRUE(Succeeded(SQLFetch(stmt))) << stmt.why();
  WArg emp("emp");
  EXPECT_EQ(SQLTablesW(stmt, nullptr, 0, nullptr, 0, emp.p(), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_NE(FindState(stmt.diagnostics(), "24000"), nullptr) << stmt.why();
  // A second function on the same open cursor, so the refusal is seen to hold for more than
  // SQLTables and to repeat after a first one.
  EXPECT_EQ(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, emp.p(), SQL_NTS, nullptr, 0), SQL_ERROR);
  EXPECT_NE(FindState(stmt.diagnostics(), "24000"), nullptr) << stmt.why();
  std::string failure;
  std::vector<CatalogRow> rest = FetchRows(stmt, &failure);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(rest, (std::vector<CatalogRow>{{"second"}}));
  // Closed, the statement takes the catalog call.
  ASSERT_TRUE(Succeeded(SQLFreeStmt(stmt, SQL_CLOSE)));
  // The same call that was refused above, now on the closed statement, which shows that the open
  // cursor was the reason for the refusal.
  ASSERT_TRUE(Succeeded(SQLTablesW(stmt, nullptr, 0, nullptr, 0, emp.p(), SQL_NTS, nullptr, 0))) << stmt.why();
  EXPECT_EQ(ColumnOf(FetchRows(stmt, &failure), 3), std::vector<std::string>{"emp"}) << failure;
}

// Catalog rows in bound row arrays: column-wise binding of a text and a number, two rows a
// fetch, with the rows-fetched count and the row status array.
TEST_F(DmCatalogTest, CatalogRowsFillBoundRowArrays) {
  DmStatement stmt(dbc());
  // Two rows a fetch against the five columns of emp, so that the last rowset comes up one short:
  // 2, 2, 1.
  constexpr SQLULEN kRows = 2;
  SQLCHAR names[kRows][32] = {};
  SQLLEN nameIndicators[kRows] = {};
  SQLINTEGER ordinals[kRows] = {};
  SQLLEN ordinalIndicators[kRows] = {};
  SQLUSMALLINT status[kRows] = {};
  SQLULEN fetched = 0;
  // The array size is passed by value inside the pointer argument, while the next two attributes
  // take real addresses. The driver writes to fetched and status on each SQLFetch, so both have to
  // outlive the fetch loop.
  ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0)));
  ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)));
  ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0)));
  // The bindings are made before the catalog call and apply to its result, as they belong to the
  // statement. In column-wise binding the buffer length, here 32, is also the distance from one
  // row's text to the next. Column 4 is COLUMN_NAME and column 17 ORDINAL_POSITION, whose fixed
  // size makes the length 0 acceptable.
  ASSERT_TRUE(Succeeded(SQLBindCol(stmt, 4, SQL_C_CHAR, names, sizeof names[0], nameIndicators)));
  ASSERT_TRUE(Succeeded(SQLBindCol(stmt, 17, SQL_C_SLONG, ordinals, 0, ordinalIndicators)));
  WArg emp("emp");
  ASSERT_TRUE(Succeeded(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, emp.p(), SQL_NTS, nullptr, 0))) << stmt.why();
  std::vector<std::string> got;
  std::vector<SQLULEN> sizes;
  // Three rowsets and the end are expected; the limit of ten keeps the test from looping for good
  // if SQL_NO_DATA does not come.
  for (int rowset = 0; rowset < 10; ++rowset) {
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    ASSERT_TRUE(Succeeded(rc)) << stmt.why();
    sizes.push_back(fetched);
    // The second condition keeps the reads inside the arrays even if the reported count is larger
    // than the rowset.
    for (SQLULEN r = 0; r < fetched && r < kRows; ++r) {
      EXPECT_EQ(status[r], SQL_ROW_SUCCESS);
      EXPECT_EQ(nameIndicators[r], static_cast<SQLLEN>(std::strlen(reinterpret_cast<char*>(names[r]))));
      got.push_back(std::string(reinterpret_cast<char*>(names[r])) + " " + std::to_string(ordinals[r]));
    }
    // Applies to a short rowset, where the first unused slot must be marked as holding no row:
    // after the third fetch, fetched is 1 and status[1] is looked at. A full rowset has no such
    // slot.
    if (fetched < kRows) {
      EXPECT_EQ(status[fetched], SQL_ROW_NOROW);
    }
  }
  EXPECT_EQ(sizes, (std::vector<SQLULEN>{2, 2, 1}));
  EXPECT_EQ(got, (std::vector<std::string>{"emp_id 1", "emp_code 2", "emp_name 3", "dept_id 4", "hired 5"}));
}

// SQLGetData over catalog rows: a text in pieces through a small buffer (01004 until the last
// piece, then SQL_NO_DATA), as UTF-16 and as ANSI, and a number as several C types.
TEST_F(DmCatalogTest, CatalogValuesReadWithGetDataInPiecesAndAsOtherTypes) {
  DmStatement stmt(dbc());
  WArg view("emp_view");
  ASSERT_TRUE(Succeeded(SQLColumnsW(stmt, nullptr, 0, nullptr, 0, view.p(), SQL_NTS, nullptr, 0))) << stmt.why();
  ASSERT_TRUE(Succeeded(SQLFetch(stmt))) << stmt.why();
  // TABLE_NAME "emp_view" through 5 bytes: "emp_", "view".
  std::string pieces;
  SQLLEN indicator = 0;
  char piece[5] = {};
  // Five bytes hold four characters and the terminator, so the 8 characters need two calls. The
  // indicator gives what was left before the call, 8 and then 4, and not what was copied.
  ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, piece, sizeof piece, &indicator), SQL_SUCCESS_WITH_INFO);
  EXPECT_NE(FindState(stmt.diagnostics(), "01004"), nullptr);
  EXPECT_EQ(indicator, 8);
  pieces += piece;
  ASSERT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, piece, sizeof piece, &indicator), SQL_SUCCESS) << stmt.why();
  EXPECT_EQ(indicator, 4);
  pieces += piece;
  EXPECT_EQ(pieces, "emp_view");
  // The value has been read to its end, so asking for the same column again gives SQL_NO_DATA and
  // not the text from the start.
  EXPECT_EQ(SQLGetData(stmt, 3, SQL_C_CHAR, piece, sizeof piece, &indicator), SQL_NO_DATA);
  // COLUMN_NAME "emp_id" as UTF-16 through 8 bytes (three units and the terminator).
  SQLWCHAR wide[4] = {};
  // Here the indicator counts bytes and not characters: six units of two bytes are 12, and after
  // three of them have been read 6 remain.
  ASSERT_EQ(SQLGetData(stmt, 4, SQL_C_WCHAR, wide, sizeof wide, &indicator), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(indicator, 12);
  EXPECT_EQ(U8(wide, 3), "emp");
  ASSERT_EQ(SQLGetData(stmt, 4, SQL_C_WCHAR, wide, sizeof wide, &indicator), SQL_SUCCESS) << stmt.why();
  EXPECT_EQ(indicator, 6);
  EXPECT_EQ(U8(wide, 3), "_id");
  // DATA_TYPE (SQL_INTEGER) as a short, COLUMN_SIZE as a long, SQL_DATETIME_SUB (NULL for an
  // INTEGER), ORDINAL_POSITION as a double.
  SQLSMALLINT asShort = 0;
  SQLINTEGER asLong = 0;
  double asDouble = 0;
  // The columns are read from left to right, 3, 4, 5, 7, 15, 17, the order ODBC lets a driver
  // insist on for SQLGetData.
  ASSERT_TRUE(Succeeded(SQLGetData(stmt, 5, SQL_C_SSHORT, &asShort, 0, &indicator))) << stmt.why();
  EXPECT_EQ(asShort, SQL_INTEGER);
  ASSERT_TRUE(Succeeded(SQLGetData(stmt, 7, SQL_C_SLONG, &asLong, 0, &indicator))) << stmt.why();
  EXPECT_EQ(asLong, 10);
  asShort = 99;
  ASSERT_TRUE(Succeeded(SQLGetData(stmt, 15, SQL_C_SSHORT, &asShort, 0, &indicator))) << stmt.why();
  // A NULL is reported through the indicator; the call itself succeeds.
  EXPECT_EQ(indicator, SQL_NULL_DATA);
  ASSERT_TRUE(Succeeded(SQLGetData(stmt, 17, SQL_C_DOUBLE, &asDouble, 0, &indicator))) << stmt.why();
  EXPECT_EQ(asDouble, 1.0);
  // The view's second column, then the end.
  ASSERT_TRUE(Succeeded(SQLFetch(stmt))) << stmt.why();
  char name[32] = {};
  // Column 4 can be read again because the fetch moved to a new row, where the reading in pieces
  // starts afresh.
  ASSERT_TRUE(Succeeded(SQLGetData(stmt, 4, SQL_C_CHAR, name, sizeof name, &indicator))) << stmt.why();
  EXPECT_STREQ(name, "emp_name");
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

}  // namespace
}  // namespace e2e
