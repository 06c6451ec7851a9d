// SQLTables, SQLColumns, SQLSpecialColumns and SQLGetTypeInfo over a scripted driver statement:
// the server rows are canned cells, the query hooks record what they were asked, and every
// result is read back through SQLFetch / SQLGetData as text.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <thread>
#include <atomic>
#include <string>
#include <vector>

#include "support/fail_nth.h"
#include "framework/basedsc.h"
#include "hxutilw/basestr.h"
#include "framework/baseinfo.h"
#include "framework/catalog.h"
#include "framework/typerecord.h"
#include "fwtest.h"
#include "ram/ramalloc.h"
#include "stmt_double.h"

namespace {

using stmtdouble::Cell;
using Text = std::optional<std::string>;  // nullopt: NULL
using Row = std::vector<Text>;
const Text kNull = std::nullopt;

/* ---- canned server cells ---- */
Cell W(const std::string& ascii) {
  // Each character becomes two bytes, low byte first, so "T" turns into 54 00: UTF-16
  // little-endian as the server would send it. Only ASCII input comes out right.
  std::string bytes;
  for (char c : ascii) {
    bytes.push_back(c);
    bytes.push_back('\0');
  }
  return Cell::text(bytes);
}
// The cell carries the raw host-order bytes of the number, not its digits. The length is passed to
// the string constructor because the bytes usually include zeros, which would otherwise end the
// string early.
Cell I16(int16_t value) { return Cell::text(std::string(reinterpret_cast<const char*>(&value), sizeof value)); }
Cell I32(int32_t value) { return Cell::text(std::string(reinterpret_cast<const char*>(&value), sizeof value)); }
Cell N() { return Cell::null(); }

// prefix and a number (snprintf: GCC's -O3 string concatenation warning is a false alarm).
std::string numbered(const char* prefix, int n) {
  // snprintf cuts off at 31 characters instead of overrunning. The callers here pass a one-letter
  // prefix, which fits with the longest int.
  char text[32];
  std::snprintf(text, sizeof text, "%s%d", prefix, n);
  return text;
}

// Widens character by character, so it holds for ASCII only. The result owns its buffer, which is
// what sw() then points into.
std::u16string u16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
// The pointer leads into the string itself, so the string has to outlive the call it is passed to
// and must not be changed meanwhile. The cast relies on SQLWCHAR being 16 bits wide.
SQLWCHAR* sw(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

// What a query hook was given: each text argument (nullopt for NULL).
Text argText(const SQLWCHAR* text, SQLSMALLINT length) {
  // A null pointer and an empty string are kept apart, because SQLTables chooses its form by that
  // very difference.
  if (text == nullptr) return kNull;
  std::string out;
  // With SQL_NTS the loop runs to the terminator; otherwise exactly length characters are taken
  // and the terminator is ignored. Thus "%x" with length 1 is recorded as "%".
  for (SQLSMALLINT i = 0; length == SQL_NTS ? text[i] != 0 : i < length; ++i) out.push_back(static_cast<char>(text[i]));
  return out;
}

/* A finished nested result the scripted SQLStatistics leaves on the stack: INDEX_NAME (6) and
** COLUMN_NAME (9) of each row, every other column NULL. */
class CannedStatistics : public CatalogResultSet {
 public:
  struct Entry {
    Text indexName;
    Text columnName;
  };
  // Takes its own copy of the entries, so a test may change the statement's list while this result
  // is still on the stack.
  CannedStatistics(BaseStatement* owner, std::vector<Entry> entries)
      : CatalogResultSet(owner, CatalogStatistics, kColumns, 13), entries_(std::move(entries)) {}
  // cursor_ counts the rows handed out so far, so the current row is entries_[cursor_ - 1]. The
  // end is reported through atEnd, not through the return value, and leaves the cursor on the last
  // row.
  int fetchNext(int* atEnd) override {
    if (cursor_ < entries_.size()) {
      ++cursor_;
      *atEnd = 0;
    } else {
      *atEnd = 1;
    }
    return 0;
  }
  int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override {
    // Needs a successful fetchNext first: with cursor_ at 0 the index would wrap around.
    const Entry& e = entries_[cursor_ - 1];
    // All three choices are const lvalues of the same type, so the reference binds to the stored
    // value and no temporary is made.
    const Text& value = column == 6 ? e.indexName : column == 9 ? e.columnName : kNull;
    if (!value) return returnNull(cType, buffer);
    // The converted text sits in a member rather than a local, so the characters given to
    // returnText stay in place until the next non-NULL column is read.
    text_ = u16(*value);
    return returnText(text_.c_str(), cType, buffer);
  }

 private:
  // The size has to agree with the 13 passed to the base class constructor.
  static const CatalogColumnDef kColumns[13];
  std::vector<Entry> entries_;
  size_t cursor_ = 0;
  std::u16string text_;
};
// Column numbers are counted from 1 in this order: getData relies on INDEX_NAME being the sixth
// entry and COLUMN_NAME the ninth.
const CatalogColumnDef CannedStatistics::kColumns[13] = {
    {u"TABLE_CAT", SQL_VARCHAR, SQL_NULLABLE, 128},      {u"TABLE_SCHEM", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"TABLE_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},     {u"NON_UNIQUE", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"INDEX_QUALIFIER", SQL_VARCHAR, SQL_NULLABLE, 128}, {u"INDEX_NAME", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"TYPE", SQL_SMALLINT, SQL_NO_NULLS, 0},            {u"ORDINAL_POSITION", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"COLUMN_NAME", SQL_VARCHAR, SQL_NULLABLE, 128},    {u"ASC_OR_DESC", SQL_CHAR, SQL_NULLABLE, 1},
    {u"CARDINALITY", SQL_INTEGER, SQL_NULLABLE, 0},      {u"PAGES", SQL_INTEGER, SQL_NULLABLE, 0},
    {u"FILTER_CONDITION", SQL_VARCHAR, SQL_NULLABLE, 128},
};

// Gives the framework a type table the test can fill, empty or take away altogether.
class Fam2Connection : public fwtest::TestConnection {
 public:
  using fwtest::TestConnection::TestConnection;
  // Three answers are possible: no table (null pointer, count 0), an empty table (valid pointer,
  // count 0) and a filled one. The tests expect different SQLSTATEs for the first two, HYC00 and
  // HY004.
  const TypeRecord* catalogTypeTable(uint32_t* rowCount) override {
    if (!hasTypeTable) {
      *rowCount = 0;
      return nullptr;
    }
    // data() of an empty vector may be null, which would look like having no table at all. This
    // record only lends its address; the count beside it is 0.
    static TypeRecord none;
    *rowCount = static_cast<uint32_t>(types.size());
    return types.empty() ? &none : types.data();
  }
  bool hasTypeTable = true;
  // catalogTypeTable hands out a pointer into this vector, so growing it invalidates a table
  // handed out earlier.
  std::vector<TypeRecord> types;
};

// Stands in for a driver statement. The query hooks log their name, decode their arguments into
// sent and finish in serve(), which either fails on request or rewinds the canned rows; the tests
// then compare the log and the arguments with what the application passed.
class Fam2Statement : public stmtdouble::ScriptedStatement {
 public:
  using stmtdouble::ScriptedStatement::ScriptedStatement;

  int queryTablesW(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t, SQLSMALLINT tl, SQLWCHAR* y,
                   SQLSMALLINT yl) override {
    record("queryTablesW");
    sent = {argText(c, cl), argText(s, sl), argText(t, tl), argText(y, yl)};
    return serve("queryTablesW");
  }
  int queryColumns(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t, SQLSMALLINT tl, SQLWCHAR* n,
                   SQLSMALLINT nl) override {
    record("queryColumns");
    sent = {argText(c, cl), argText(s, sl), argText(t, tl), argText(n, nl)};
    return serve("queryColumns");
  }
  int querySpecialColumns(SQLUSMALLINT identifierType, SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl,
                          SQLWCHAR* t, SQLSMALLINT tl, SQLUSMALLINT scope, SQLUSMALLINT nullable,
                          int* computeLocally) override {
    // The numbers go into the log entry so that a test can ask for one exact call: (1,2,0) is
    // SQL_BEST_ROWID, SQL_SCOPE_SESSION, SQL_NO_NULLS. The bare name still counts as well, since
    // count() compares prefixes.
    record("querySpecialColumns(" + std::to_string(identifierType) + "," + std::to_string(scope) + "," +
           std::to_string(nullable) + ")");
    sent = {argText(c, cl), argText(s, sl), argText(t, tl)};
    *computeLocally = askLocal;
    // When the framework is told to work the answer out itself, no server result is started here;
    // the rows are then served through the nested queryColumns.
    return askLocal ? 0 : serve("querySpecialColumns");
  }
  // The unique indexes as SQLStatistics would list them, left on the catalog stack.
  int statisticsImpl(SQLWCHAR* c, SQLSMALLINT cl, SQLWCHAR* s, SQLSMALLINT sl, SQLWCHAR* t, SQLSMALLINT tl,
                     SQLUSMALLINT unique, SQLUSMALLINT reserved) override {
    record("statisticsImpl(" + std::to_string(unique) + "," + std::to_string(reserved) + ")");
    // Kept apart from sent, because the nested column query that follows overwrites sent with its
    // own arguments.
    statisticsArgs = {argText(c, cl), argText(s, sl), argText(t, tl)};
    // Fails before anything is created, so there is no half-built result to take off the stack.
    if (fails("statisticsImpl")) return fail();
    // The entries are copied, so the same list serves the next call too.
    auto* set = new CannedStatistics(this, indexes);
    if (set == nullptr) return 1;
    // There is no delete here: once pushed, the set is held by the statement's catalog stack, from
    // which the framework reads it.
    return pushCatalogResult(set);
  }
  int loadTypeInfo() override {
    // Nothing is loaded, because the records already sit in the connection's types. The log entry
    // shows how often the framework asked.
    record("loadTypeInfo");
    return fails("loadTypeInfo") ? fail() : 0;
  }
  int queryTypeInfo(SQLSMALLINT type) override {
    record("queryTypeInfo(" + std::to_string(type) + ")");
    // Only the log entry is added; the outcome is that of the base class. The framework gets here
    // when the connection has no type table.
    return BaseStatement::queryTypeInfo(type);
  }

  // A query starts the canned server result from its first row.
  int serve(const std::string& hook) {
    // A hook fails when its name is in the failing list. The rewind is skipped then, so the row
    // position stays as it was.
    if (fails(hook)) return fail();
    // -1 stands before the first row, so the next fetch lands on row 0. Without this a second
    // query on the same statement would carry on where the previous one stopped.
    currentRow = -1;
    return 0;
  }
  // Counts the log entries that begin with the given text: "queryTypeInfo" also finds
  // "queryTypeInfo(0)", whereas "queryColumns" does not find "querySpecialColumns(...)".
  int count(const std::string& what) const {
    int n = 0;
    for (const auto& c : calls)
      if (c.rfind(what, 0) == 0) ++n;
    return n;
  }

  // Holds the arguments of the latest query hook only; each query replaces them.
  std::vector<Text> sent;
  std::vector<Text> statisticsArgs;
  // What the next statisticsImpl call lists, in this order. An entry with a NULL index name plays
  // the table statistics row that SQLStatistics returns beside the index rows.
  std::vector<CannedStatistics::Entry> indexes;
  // Nonzero makes querySpecialColumns decline and ask for the local computation. It is an int
  // because it is passed back through an int pointer.
  int askLocal = 0;
};

// Every test gets a fresh environment, connection and statement, so flags, limits, scripted
// failures and logs do not carry over. Call helpers take plain C strings, with nullptr for a null
// argument, and results come back as rows of optional text.
class CatalogFam2 : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, but TearDown still runs and finds the pointers it
    // has not reached as null.
    ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
    conn = new Fam2Connection(env);
    // The name limits come from the test through the driver's answers.
    conn->driverInfoTable = &infoTable;
    setLimit(SQL_MAX_CATALOG_NAME_LEN, 128);
    setLimit(SQL_MAX_SCHEMA_NAME_LEN, 128);
    setLimit(SQL_MAX_TABLE_NAME_LEN, 128);
    setLimit(SQL_MAX_COLUMN_NAME_LEN, 128);
    stmt = new Fam2Statement(conn);
    ASSERT_EQ(stmt->init(), 0);
  }
  void TearDown() override {
    // Children go before their parents: the statement was made on the connection and the
    // connection on the environment. Deleting a null pointer does nothing, so a SetUp that stopped
    // halfway is covered.
    delete stmt;
    delete conn;
    delete env;
  }
  // Replaces the earlier answer for the same item. A limit of 0 tells the framework that the data
  // source has no such names, which turns the matching SQLTables list into HYC00.
  void setLimit(uint16_t info, uint32_t value) { conn->driverAnswers[info] = fwtest::DriverAnswer{FW_INFO_U16, value, {}}; }
  void odbc2() { env->flags |= BaseEnv::Odbc2Behaviour; }

  std::string state(int n = 1) { return fwtest::stateOf(stmt->diagnostics, n); }

  // Every remaining row, each column read as SQL_C_WCHAR text.
  std::vector<Row> fetchAll() {
    SQLSMALLINT columns = 0;
    // The column count is read once, since every row of a result has the same width.
    EXPECT_EQ(stmt->numResultCols(&columns), SQL_SUCCESS);
    std::vector<Row> rows;
    // The limit ends the loop if fetch never reports SQL_NO_DATA. It must stay above the largest
    // result read here, which has 400 rows.
    for (int guard = 0; guard < 1000; ++guard) {
      SQLRETURN rc = stmt->fetch();
      if (rc == SQL_NO_DATA) break;
      // Reports the failure without ending the test; the next line then leaves the loop, so no
      // column is read from a row that was not fetched.
      EXPECT_EQ(rc, SQL_SUCCESS) << state();
      if (rc != SQL_SUCCESS) break;
      Row row;
      for (SQLUSMALLINT c = 1; c <= columns; ++c) row.push_back(column(c));
      rows.push_back(row);
    }
    return rows;
  }
  Text column(SQLUSMALLINT c) {
    // Room for 400 characters, more than the longest value expected in these tests (254), so a
    // successful read is never a truncated one.
    SQLWCHAR buffer[400] = {};
    SQLLEN length = 0;
    EXPECT_EQ(stmt->getData(c, SQL_C_WCHAR, buffer, sizeof buffer, &length), SQL_SUCCESS) << "column " << c << " " << state();
    // SQL_NULL_DATA is a negative marker, not a length, so it has to be sorted out before the
    // length is used.
    if (length == SQL_NULL_DATA) return kNull;
    std::string out;
    // The length is in bytes and a character takes two: 8 bytes give 4 characters. The cast keeps
    // the low byte, which is enough for ASCII.
    for (SQLLEN i = 0; i < length / 2; ++i) out.push_back(static_cast<char>(buffer[i]));
    return out;
  }
  // Name and SQL type of each described column.
  std::vector<std::pair<std::string, SQLSMALLINT>> description() {
    SQLSMALLINT columns = 0;
    EXPECT_EQ(stmt->numResultCols(&columns), SQL_SUCCESS);
    std::vector<std::pair<std::string, SQLSMALLINT>> out;
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      SQLWCHAR name[64] = {};
      SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      // The buffer size is given in characters here, 64, and the returned name length is in
      // characters too. getData above counts in bytes.
      EXPECT_EQ(stmt->describeCol(c, name, 64, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS);
      std::string text;
      for (SQLSMALLINT i = 0; i < nameLength; ++i) text.push_back(static_cast<char>(name[i]));
      out.emplace_back(text, type);
    }
    return out;
  }

  SQLRETURN tables(const char* c, SQLSMALLINT cl, const char* s, SQLSMALLINT sl, const char* t, SQLSMALLINT tl,
                   const char* y, SQLSMALLINT yl) {
    // These strings are named locals because the pointers passed below must stay valid until the
    // call returns. For a null argument an empty string is built but never passed, so null and ""
    // remain different.
    std::u16string cw = c ? u16(c) : u"", swd = s ? u16(s) : u"", tw = t ? u16(t) : u"", yw = y ? u16(y) : u"";
    return stmt->tables(c ? sw(cw) : nullptr, cl, s ? sw(swd) : nullptr, sl, t ? sw(tw) : nullptr, tl,
                        y ? sw(yw) : nullptr, yl);
  }
  SQLRETURN columnsOf(const char* table, const char* column = nullptr, const char* schema = nullptr) {
    // The catalog is null in every call made through this helper. A null name goes out with
    // SQL_NTS, so the framework has to look at the pointer before it looks at the length.
    std::u16string tw = table ? u16(table) : u"", cw = column ? u16(column) : u"", swd = schema ? u16(schema) : u"";
    return stmt->columns(nullptr, 0, schema ? sw(swd) : nullptr, SQL_NTS, table ? sw(tw) : nullptr, SQL_NTS,
                         column ? sw(cw) : nullptr, SQL_NTS);
  }
  SQLRETURN special(SQLUSMALLINT identifierType, const char* table, SQLUSMALLINT nullable = SQL_NULLABLE) {
    std::u16string tw = table ? u16(table) : u"";
    // Catalog and schema are null and the scope is fixed to the session, which is the 2 seen in
    // the SCOPE column and in the logged hook arguments.
    return stmt->specialColumns(identifierType, nullptr, 0, nullptr, 0, table ? sw(tw) : nullptr, SQL_NTS,
                                SQL_SCOPE_SESSION, nullable);
  }

  // Sorted by type: the table is searched by halves.
  InfoEntry infoEntries[4] = {{SQL_MAX_COLUMN_NAME_LEN, FW_INFO_DRIVER, 0},
                              {SQL_MAX_SCHEMA_NAME_LEN, FW_INFO_DRIVER, 0},
                              {SQL_MAX_CATALOG_NAME_LEN, FW_INFO_DRIVER, 0},
                              {SQL_MAX_TABLE_NAME_LEN, FW_INFO_DRIVER, 0}};
  // The count has to match the array above. The table points into the fixture itself, which
  // outlives the connection deleted in TearDown.
  InfoTable infoTable{4, nullptr, infoEntries};
  BaseEnv* env = nullptr;
  Fam2Connection* conn = nullptr;
  Fam2Statement* stmt = nullptr;
};

/* ---- the result descriptions ---- */

TEST_F(CatalogFam2, EachFamilyDescribesItsColumnsForAUnicodeApplication) {
  // Text columns are expected as SQL_WVARCHAR although definitions such as the one in
  // CannedStatistics say SQL_VARCHAR: a Unicode application sees the wide type.
  const SQLSMALLINT V = SQL_WVARCHAR, S = SQL_SMALLINT, I = SQL_INTEGER;
  struct Case {
    const char* family;
    std::function<SQLRETURN()> call;
    std::vector<std::pair<std::string, SQLSMALLINT>> columns;
  };
  conn->workarounds = 512;  // SQLSpecialColumns without a server
  // Each call is picked to succeed with no rows: no server rows are scripted, a row version asked
  // locally has none, and SQL_BIT is a known type without a record in the table.
  const std::vector<Case> cases = {
      {"tables",
       [&] { return tables(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); },
       {{"TABLE_CAT", V}, {"TABLE_SCHEM", V}, {"TABLE_NAME", V}, {"TABLE_TYPE", V}, {"REMARKS", V}}},
      {"columns",
       [&] { return columnsOf(nullptr); },
       {{"TABLE_CAT", V},     {"TABLE_SCHEM", V},      {"TABLE_NAME", V},        {"COLUMN_NAME", V},
        {"DATA_TYPE", S},     {"TYPE_NAME", V},        {"COLUMN_SIZE", I},       {"BUFFER_LENGTH", I},
        {"DECIMAL_DIGITS", S}, {"NUM_PREC_RADIX", S},  {"NULLABLE", S},          {"REMARKS", V},
        {"COLUMN_DEF", V},    {"SQL_DATA_TYPE", S},    {"SQL_DATETIME_SUB", S},  {"CHAR_OCTET_LENGTH", I},
        {"ORDINAL_POSITION", I}, {"IS_NULLABLE", V}}},
      {"special columns",
       [&] { return special(SQL_ROWVER, "T"); },
       {{"SCOPE", S}, {"COLUMN_NAME", V}, {"DATA_TYPE", S}, {"TYPE_NAME", V}, {"COLUMN_SIZE", I},
        {"BUFFER_LENGTH", I}, {"DECIMAL_DIGITS", S}, {"PSEUDO_COLUMN", S}}},
      {"type info",
       [&] { return stmt->getTypeInfo(SQL_BIT); },
       {{"TYPE_NAME", V},         {"DATA_TYPE", S},        {"COLUMN_SIZE", I},      {"LITERAL_PREFIX", V},
        {"LITERAL_SUFFIX", V},    {"CREATE_PARAMS", V},    {"NULLABLE", S},         {"CASE_SENSITIVE", S},
        {"SEARCHABLE", S},        {"UNSIGNED_ATTRIBUTE", S}, {"FIXED_PREC_SCALE", S}, {"AUTO_UNIQUE", S},
        {"LOCAL_TYPE_NAME", V},   {"MINIMUM_SCALE", S},    {"MAXIMUM_SCALE", S},    {"SQL_DATA_TYPE", S},
        {"SQL_DATETIME_SUB", S},  {"NUM_PREC_RADIX", I},   {"INTERVAL_PRECISION", S}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.family);
    ASSERT_EQ(c.call(), SQL_SUCCESS) << state();
    EXPECT_EQ(description(), c.columns);
    EXPECT_TRUE(fetchAll().empty());
    // The result has to be closed before the next family opens its own on the same statement.
    ASSERT_EQ(stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
  }
}

/* ---- SQLTables: the form the arguments choose ---- */

TEST_F(CatalogFam2, TablesChoosesItsFormFromTheArguments) {
  const SQLSMALLINT NTS = SQL_NTS;
  struct Case {
    const char* name;
    const char* c;
    SQLSMALLINT cl;
    const char* s;
    SQLSMALLINT sl;
    const char* t;
    SQLSMALLINT tl;
    const char* y;
    SQLSMALLINT yl;
    uint32_t maxCatalog, maxSchema;
    std::string outcome;     // "" success, else the SQLSTATE
    std::vector<Text> sent;  // what the driver was asked (on success)
    Row row;                 // the one server row as the application reads it
  };
  // The row as it arrives when the call is an ordinary list. The three special forms blank out
  // every column but the one they enumerate.
  const Row full = {"CAT", "SCH", "TAB", "TABLE", "REM"};
  // In the special forms only the "%" goes to the driver and the other arguments are sent as "":
  // "all schemas" passes "TABLE" as its type, yet the driver sees "". Catalog, schema and table
  // must be empty strings where they are not the "%"; a null one makes the call an ordinary list,
  // whose arguments go through untouched.
  const std::vector<Case> cases = {
      {"all catalogs", "%", NTS, "", NTS, "", NTS, nullptr, 0, 128, 128, "",
       {"%", "", "", ""}, {"CAT", kNull, kNull, kNull, kNull}},
      {"all catalogs, length 1 over %x", "%x", 1, "", 0, "", 0, nullptr, 0, 128, 128, "",
       {"%", "", "", ""}, {"CAT", kNull, kNull, kNull, kNull}},
      {"all catalogs without catalogs", "%", NTS, "", NTS, "", NTS, nullptr, 0, 0, 128, "HYC00", {}, {}},
      {"all schemas", "", NTS, "%", NTS, "", NTS, "TABLE", NTS, 128, 128, "",
       {"", "%", "", ""}, {kNull, "SCH", kNull, kNull, kNull}},
      {"all schemas without schemas", "", 0, "%", 1, "", 0, nullptr, 0, 128, 0, "HYC00", {}, {}},
      {"all table types", "", NTS, "", NTS, "", NTS, "%", NTS, 0, 0, "",
       {"", "", "", "%"}, {kNull, kNull, kNull, "TABLE", kNull}},
      {"catalog % with a null schema is a list", "%", NTS, nullptr, 0, "", NTS, nullptr, 0, 0, 0, "",
       {kNull, kNull, "", kNull}, full},
      {"table types need empty names", "", NTS, "", NTS, "T%", NTS, "%", NTS, 0, 0, "",
       {"", "", "T%", "%"}, full},
      {"null catalog is a list", nullptr, 0, "", NTS, "", NTS, "%", NTS, 128, 128, "",
       {kNull, "", "", "%"}, full},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set for each case, since a 0 from the previous case would otherwise still be in force.
    setLimit(SQL_MAX_CATALOG_NAME_LEN, c.maxCatalog);
    setLimit(SQL_MAX_SCHEMA_NAME_LEN, c.maxSchema);
    stmt->result.rows = {{W("CAT"), W("SCH"), W("TAB"), W("TABLE"), W("REM")}};
    // Emptied so that the count below concerns this case alone.
    stmt->calls.clear();
    const SQLRETURN rc = tables(c.c, c.cl, c.s, c.sl, c.t, c.tl, c.y, c.yl);
    if (!c.outcome.empty()) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(state(), c.outcome);
      // The refusal comes from the framework, before the driver is asked.
      EXPECT_EQ(stmt->count("queryTablesW"), 0);
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << state();
    EXPECT_EQ(stmt->sent, c.sent);
    EXPECT_EQ(fetchAll(), std::vector<Row>{c.row});
    ASSERT_EQ(stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
  }
}

TEST_F(CatalogFam2, TablesKeepsEveryServerRowInItsOrder) {
  // The second row does not match "Z%". It has to come through all the same: for SQLTables the
  // framework passes the pattern on and does not filter the answer again.
  stmt->result.rows = {{N(), N(), W("ZED"), W("TABLE"), N()},
                       {N(), N(), W("OTHER"), W("VIEW"), W("not matching the pattern")}};
  ASSERT_EQ(tables(nullptr, 0, nullptr, 0, "Z%", SQL_NTS, "TABLE,VIEW", SQL_NTS), SQL_SUCCESS) << state();
  EXPECT_EQ(stmt->sent, (std::vector<Text>{kNull, kNull, "Z%", "TABLE,VIEW"}));
  EXPECT_EQ(fetchAll(), (std::vector<Row>{{kNull, kNull, "ZED", "TABLE", kNull},
                                          {kNull, kNull, "OTHER", "VIEW", "not matching the pattern"}}));
  // The test never calls SQL_CLOSE, so this one closeStatement call was made by the framework
  // itself.
  EXPECT_EQ(stmt->count("closeStatement"), 1);
}

TEST_F(CatalogFam2, AFailingTablesQueryLeavesNoResult) {
  stmt->failing = {"queryTablesW"};
  EXPECT_EQ(tables(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(state(), "HY000");
  EXPECT_EQ(stmt->catalogTop(), nullptr);
  // No freeStmt comes between the two calls: the failed one must leave the statement ready for the
  // next.
  stmt->failing.clear();
  EXPECT_EQ(tables(nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS) << state();
}

/* ---- SQLColumns ---- */

// One server row of SQLColumns: table, column, type, size, ordinal position (0 stands for NULL).
std::vector<Cell> columnRow(const std::string& table, const std::string& column, int16_t type, int32_t size,
                            int32_t position) {
  // The 18 cells follow the column order of SQLColumns, so index 10 is NULLABLE, 12 is COLUMN_DEF
  // and 16 is ORDINAL_POSITION. Tests that patch a row use these indexes, counted from 0.
  return {N(),        N(),      W(table), W(column), I16(type), W("T"),       I32(size), I32(size), I16(0),
          I16(10),    I16(1),   N(),      N(),       I16(type), N(),          N(),       position != 0 ? I32(position) : N(),
          N()};
}

TEST_F(CatalogFam2, ColumnsGroupsByTableAndSortsEachGroup) {
  // The first run of A arrives as 3, 1, 2 and must leave as 1, 2, 3. The B rows have NULL
  // positions and are numbered 1, 2, 3 as they arrive. The last two rows arrive as 9, 4 and leave
  // as 4, 9.
  stmt->result.rows = {
      columnRow("A", "a3", SQL_INTEGER, 10, 3), columnRow("A", "a1", SQL_INTEGER, 10, 1),
      columnRow("A", "a2", SQL_INTEGER, 10, 2), columnRow("B", "b1", SQL_INTEGER, 10, 0),
      columnRow("B", "b2", SQL_INTEGER, 10, 0), columnRow("B", "b3", SQL_INTEGER, 10, 0),
      columnRow("A", "a9", SQL_INTEGER, 10, 9), columnRow("A", "a4", SQL_INTEGER, 10, 4),
  };
  ASSERT_EQ(columnsOf(nullptr), SQL_SUCCESS) << state();
  std::vector<std::string> seen;
  // The position is dereferenced without a check, so this also relies on the framework having
  // filled in the NULL positions of B.
  for (const Row& row : fetchAll()) seen.push_back(*row[2] + "." + *row[3] + "@" + *row[16]);
  // The later run of A is a group of its own, sorted on its own.
  EXPECT_EQ(seen, (std::vector<std::string>{"A.a1@1", "A.a2@2", "A.a3@3", "B.b1@1", "B.b2@2", "B.b3@3", "A.a4@4",
                                            "A.a9@9"}));
}

TEST_F(CatalogFam2, ColumnsWorksOutTheComputedColumns) {
  struct Case {
    const char* name;
    int16_t type;
    int32_t size;
    Cell digits, octets, nullable, isNullable;
    // DATA_TYPE, COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS, NUM_PREC_RADIX, SQL_DATA_TYPE,
    // SQL_DATETIME_SUB, CHAR_OCTET_LENGTH, IS_NULLABLE
    Row expected;
  };
  // The varchar takes both lengths from its size, 30, and loses its digits and radix. The
  // integer's size 0 is replaced by 10, with buffer length 4. The interval takes its given octet
  // length, 28, as buffer length. IS_NULLABLE follows NULLABLE, with 0 giving "NO", 1 "YES" and 2
  // (unknown) "", unless the server sent a text, which is kept as it is.
  const std::vector<Case> cases = {
      {"varchar without an octet length", SQL_VARCHAR, 30, I16(0), N(), I16(0), N(),
       {"12", "30", "30", kNull, kNull, "12", kNull, "30", "NO"}},
      {"integer without an octet length", SQL_INTEGER, 0, I16(0), N(), I16(1), N(),
       {"4", "10", "4", "0", "10", "4", kNull, kNull, "YES"}},
      {"interval year", SQL_INTERVAL_YEAR, 2, I16(0), I32(28), I16(2), N(),
       {"101", "2", "28", "0", "0", "10", "1", "28", ""}},
      {"timestamp", SQL_TYPE_TIMESTAMP, 23, I16(3), N(), I16(1), W("yes please"),
       {"93", "23", "16", "3", kNull, "9", "3", kNull, "yes please"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // BUFFER_LENGTH, NUM_PREC_RADIX, SQL_DATA_TYPE and SQL_DATETIME_SUB are NULL in every case, so
    // the values expected for them must have been worked out from the type.
    stmt->result.rows = {{N(), N(), W("T"), W("C"), I16(c.type), W("TN"), I32(c.size), N(), c.digits, N(), c.nullable,
                          N(), N(), N(), N(), c.octets, I32(1), c.isNullable}};
    ASSERT_EQ(columnsOf("T"), SQL_SUCCESS) << state();
    const std::vector<Row> rows = fetchAll();
    ASSERT_EQ(rows.size(), 1u);
    const Row& r = rows[0];
    // Indexes count from 0 and pick the columns in the order listed at the expected field.
    EXPECT_EQ((Row{r[4], r[6], r[7], r[8], r[9], r[13], r[14], r[15], r[17]}), c.expected);
    ASSERT_EQ(stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
  }
}

TEST_F(CatalogFam2, ColumnsReportsOdbc2DateTypesButKeepsTheVerboseType) {
  odbc2();
  stmt->result.rows = {columnRow("T", "D", SQL_TYPE_DATE, 10, 1)};
  ASSERT_EQ(columnsOf("T"), SQL_SUCCESS) << state();
  const std::vector<Row> rows = fetchAll();
  ASSERT_EQ(rows.size(), 1u);
  // SQL_TYPE_DATE, 91, is turned into the ODBC 2 code 9 for DATA_TYPE.
  EXPECT_EQ(rows[0][4], Text("9"));
  // This 9 is SQL_DATETIME, the verbose type, which merely has the same number as the ODBC 2 date
  // code. The sub-code 1 on the next line says that it is a date.
  EXPECT_EQ(rows[0][13], Text("9"));
  EXPECT_EQ(rows[0][14], Text("1"));
}

TEST_F(CatalogFam2, ColumnsFiltersTablesAndColumnsByThePatterns) {
  stmt->result.rows = {columnRow("T1", "id", SQL_INTEGER, 10, 1), columnRow("T1", "name", SQL_INTEGER, 10, 2),
                       columnRow("T2", "other", SQL_INTEGER, 10, 1), columnRow("X9", "id", SQL_INTEGER, 10, 1)};
  // "_" stands for exactly one character, so T1 and T2 pass and X9 does not; "%d" accepts names
  // ending in d, so of T1's columns only id is left. The patterns also reach the driver, but the
  // canned rows ignore them, so the filtering seen is the framework's.
  ASSERT_EQ(columnsOf("T_", "%d"), SQL_SUCCESS) << state();
  EXPECT_EQ(stmt->sent, (std::vector<Text>{kNull, kNull, "T_", "%d"}));
  std::vector<std::string> seen;
  for (const Row& row : fetchAll()) seen.push_back(*row[2] + "." + *row[3]);
  // T2 has no column matching, X9 does not match the table pattern.
  EXPECT_EQ(seen, std::vector<std::string>{"T1.id"});
}

TEST_F(CatalogFam2, ColumnsCutsLongNames) {
  const std::string longTable(200, 't');
  const std::string longDefault(300, 'd');
  // The row is patched afterwards because columnRow leaves COLUMN_DEF as NULL.
  std::vector<Cell> row = columnRow(longTable, "C", SQL_VARCHAR, 5, 1);
  row[12] = W(longDefault);
  stmt->result.rows = {row};
  ASSERT_EQ(columnsOf(nullptr), SQL_SUCCESS) << state();
  const std::vector<Row> rows = fetchAll();
  ASSERT_EQ(rows.size(), 1u);
  // 200 characters are cut to the 128 that SetUp gives as the table name limit. The default is cut
  // from 300 to 254, a length that is not among those limits.
  EXPECT_EQ(rows[0][2], Text(std::string(128, 't')));
  EXPECT_EQ(rows[0][12], Text(std::string(254, 'd')));
}

TEST_F(CatalogFam2, ColumnsPositionsAcrossGroups) {
  stmt->result.rows = {columnRow("A", "a1", SQL_INTEGER, 10, 1), columnRow("A", "a2", SQL_INTEGER, 10, 2),
                       columnRow("B", "b1", SQL_INTEGER, 10, 1)};
  ASSERT_EQ(columnsOf(nullptr), SQL_SUCCESS) << state();
  CatalogResultSet* set = stmt->catalogTop();
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->rowCount(), 3u);  // column rows, whatever the groups
  // Reads straight from the result set and not through the statement, so the values depend on
  // setPosition alone and no fetch is involved.
  auto at = [&](SQLUSMALLINT column) -> Text {
    SQLWCHAR buffer[32] = {};
    SQLLEN length = 0;
    BaseOutputBuffer target(buffer, static_cast<SQLLEN>(sizeof buffer), &length);
    EXPECT_EQ(set->getData(column, SQL_C_WCHAR, &target), 0);
    if (length == SQL_NULL_DATA) return kNull;
    std::string out;
    for (SQLLEN i = 0; i < length / 2; ++i) out.push_back(static_cast<char>(buffer[i]));
    return out;
  };
  // Starts at a value that is not expected, so the 0 checked below must have been written by
  // setPosition.
  uint16_t status = 9;
  // Positions count from 1 over all groups: A holds rows 1 and 2, so row 3 is the first row of B.
  ASSERT_EQ(set->setPosition(3, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(at(3), Text("B"));
  EXPECT_EQ(at(4), Text("b1"));
  // One past the end is not an error: the call returns 0 and the status says 3, which is
  // SQL_ROW_NOROW.
  ASSERT_EQ(set->setPosition(4, &status), 0);
  EXPECT_EQ(status, 3);
  // Going back crosses from the second group to the first and follows a position outside the
  // result, so neither may have left the set unusable.
  ASSERT_EQ(set->setPosition(1, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(at(3), Text("A"));
  EXPECT_EQ(at(4), Text("a1"));
}

TEST_F(CatalogFam2, ColumnsWithRepeatedPositionsKeepsArrivalOrder) {
  // A server repeating one position for many columns: sorted in arrival order, not quadratically.
  std::vector<std::vector<Cell>> rows;
  // All 400 rows claim position 7, so the sort key says nothing about their order and only arrival
  // order can decide it.
  for (int i = 0; i < 400; ++i) rows.push_back(columnRow("T", numbered("c", i), SQL_INTEGER, 10, 7));
  stmt->result.rows = rows;
  ASSERT_EQ(columnsOf(nullptr), SQL_SUCCESS) << state();
  const std::vector<Row> got = fetchAll();
  ASSERT_EQ(got.size(), 400u);
  for (int i = 0; i < 400; ++i) EXPECT_EQ(got[static_cast<size_t>(i)][3], Text(numbered("c", i)));
}

/* ---- SQLSpecialColumns ---- */

TEST_F(CatalogFam2, SpecialColumnsReadsTheServerRows) {
  odbc2();
  // The timestamp type 93 is reported as 11, because the application is an ODBC 2 one. The two
  // NULL cells are BUFFER_LENGTH and DECIMAL_DIGITS.
  stmt->result.rows = {{I16(2), W("ID"), I16(SQL_TYPE_TIMESTAMP), W("TS"), I32(23), N(), N(), I16(1)}};
  ASSERT_EQ(special(SQL_BEST_ROWID, "T", SQL_NO_NULLS), SQL_SUCCESS) << state();
  EXPECT_EQ(stmt->count("querySpecialColumns(1,2,0)"), 1);
  EXPECT_EQ(stmt->sent, (std::vector<Text>{kNull, kNull, "T"}));
  // NULL numbers from the server read as 0 on this path.
  EXPECT_EQ(fetchAll(), (std::vector<Row>{{"2", "ID", "11", "TS", "23", "0", "0", "1"}}));
}

TEST_F(CatalogFam2, SpecialColumnsNeedsATableName) {
  EXPECT_EQ(special(SQL_BEST_ROWID, nullptr), SQL_ERROR);
  EXPECT_EQ(state(), "HY009");
  // The missing name is refused by the framework, so the driver's hook is never reached.
  EXPECT_EQ(stmt->count("querySpecialColumns"), 0);
}

TEST_F(CatalogFam2, SpecialColumnsWorkedOutLocally) {
  // Unique index U1 on (A, B), the primary key on (C); A is nullable.
  const std::vector<CannedStatistics::Entry> indexes = {
      {kNull, kNull}, {"U1", "A"}, {"U1", "B"}, {"PK", "C"}};
  std::vector<Cell> a = columnRow("T", "A", SQL_INTEGER, 10, 1);
  std::vector<Cell> b = columnRow("T", "B", SQL_VARCHAR, 20, 2);
  std::vector<Cell> c = columnRow("T", "C", SQL_INTEGER, 10, 3);
  // columnRow marks each column as nullable, so B and C are changed here and A alone keeps the
  // mark. That makes U1 unusable when nulls are not allowed.
  b[10] = I16(SQL_NO_NULLS);
  c[10] = I16(SQL_NO_NULLS);
  struct Case {
    const char* name;
    int viaWorkaround;  // else the driver's query asks for it
    SQLUSMALLINT identifierType;
    SQLUSMALLINT nullable;
    std::vector<CannedStatistics::Entry> indexes;
    std::vector<Row> expected;
  };
  // The leading 2 is SQL_SCOPE_SESSION and the trailing 1 SQL_PC_NOT_PSEUDO; the values between
  // come from the matching SQLColumns row. B, a varchar, has NULL digits here, unlike the server
  // path, which reads NULL as 0.
  const Row rowA = {"2", "A", "4", "T", "10", "4", "0", "1"};
  const Row rowB = {"2", "B", "12", "T", "20", "20", kNull, "1"};
  const Row rowC = {"2", "C", "4", "T", "10", "4", "0", "1"};
  // With nulls allowed the first index, U1, wins and gives A and B. Without them U1 drops out
  // because of A, and PK gives C. The lone NULL entry names no index, so it yields no rows.
  const std::vector<Case> cases = {
      {"nullable columns allowed: the first index", 1, SQL_BEST_ROWID, SQL_NULLABLE, indexes, {rowA, rowB}},
      {"no nulls: the next index", 1, SQL_BEST_ROWID, SQL_NO_NULLS, indexes, {rowC}},
      {"asked by the driver", 0, SQL_BEST_ROWID, SQL_NULLABLE, indexes, {rowA, rowB}},
      {"no unique index", 1, SQL_BEST_ROWID, SQL_NULLABLE, {{kNull, kNull}}, {}},
      {"row version", 1, SQL_ROWVER, SQL_NULLABLE, indexes, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Exactly one of the two switches is on in each case, so both ways into the local computation
    // are covered and cannot hide each other.
    conn->workarounds = k.viaWorkaround ? 512 : 0;
    stmt->askLocal = k.viaWorkaround ? 0 : 1;
    stmt->indexes = k.indexes;
    stmt->result.rows = {a, b, c};
    stmt->calls.clear();
    ASSERT_EQ(special(k.identifierType, "T", k.nullable), SQL_SUCCESS) << state();
    EXPECT_EQ(fetchAll(), k.expected);
    // With the workaround the driver is not even asked; without it, it is asked once and declines.
    EXPECT_EQ(stmt->count("querySpecialColumns"), k.viaWorkaround ? 0 : 1);
    const bool rowid = k.identifierType == SQL_BEST_ROWID;
    EXPECT_EQ(stmt->count("statisticsImpl(0,0)"), rowid ? 1 : 0);
    // The column query runs only when there is an index to look up. The list of size 1 holds
    // nothing but the NULL entry, and a row version needs neither nested call.
    EXPECT_EQ(stmt->count("queryColumns"), rowid && k.indexes.size() > 1 ? 1 : 0);
    if (rowid) {
      EXPECT_EQ(stmt->statisticsArgs, (std::vector<Text>{kNull, kNull, "T"}));
    }
    // The nested results are gone; the description is this family's again.
    EXPECT_EQ(description().size(), 8u);
    ASSERT_NE(stmt->catalogTop(), nullptr);
    // A single entry on the stack shows that the nested statistics and column results were taken
    // off before the call returned.
    EXPECT_EQ(stmt->catalogTop()->next, nullptr);
    ASSERT_EQ(stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
  }
}

TEST_F(CatalogFam2, AFailingNestedCallFailsSpecialColumns) {
  conn->workarounds = 512;
  stmt->indexes = {{"U1", "A"}};
  stmt->result.rows = {columnRow("T", "A", SQL_INTEGER, 10, 1)};
  // The three failures hit at growing depth: before the first nested result exists, after the
  // statistics were read, and while column rows are being fetched. Each must unwind the whole
  // stack.
  for (const char* hook : {"statisticsImpl", "queryColumns", "fetchNextRow"}) {
    SCOPED_TRACE(hook);
    stmt->failing = {hook};
    EXPECT_EQ(special(SQL_BEST_ROWID, "T"), SQL_ERROR);
    EXPECT_EQ(state(), "HY000");
    EXPECT_EQ(stmt->catalogTop(), nullptr);
  }
  stmt->failing.clear();
  // The same data succeeds once nothing is scripted to fail, so the errors above came from the
  // hooks and not from the rows.
  ASSERT_EQ(special(SQL_BEST_ROWID, "T"), SQL_SUCCESS) << state();
  EXPECT_EQ(fetchAll().size(), 1u);
}

/* ---- SQLGetTypeInfo ---- */

class TypeInfo : public CatalogFam2 {
 protected:
  void SetUp() override {
    CatalogFam2::SetUp();
    // The records name their parameter and local type texts by these numbers; the texts themselves
    // come from the connection's messages. A record holding 0 instead yields NULL.
    conn->messages[20401] = u"max length";
    conn->messages[20402] = u"precision,scale";
    conn->messages[20403] = u"varchar";
    // The order is neither by name nor by type code, so a result that was sorted on the way would
    // be noticed.
    conn->types = {
        record(u"VARCHAR", SQL_VARCHAR, 255, u"'", u"'", 20401, TypeRecord::FlagCaseSensitive, 0, 0, 20403),
        record(u"INTEGER", SQL_INTEGER, 10, nullptr, nullptr, 0, TypeRecord::FlagUnsigned, 0, 0),
        record(u"TIMESTAMP", SQL_TYPE_TIMESTAMP, 26, u"{ts '", u"'}", 0, 0, 0, 6),
        record(u"DECIMAL", SQL_DECIMAL, 38, nullptr, nullptr, 20402, TypeRecord::FlagFixedPrecScale, 0, 38),
        record(u"TIME", SQL_TYPE_TIME, 8, u"{t '", u"'}", 0, 0, 0, 0),
        record(u"DATE", SQL_TYPE_DATE, 10, u"{d '", u"'}", 0, 0, 0, 0),
        record(u"BIGINT", SQL_BIGINT, 19, nullptr, nullptr, 0, TypeRecord::FlagAutoIncrement, 0, 0),
        record(u"INTERVAL YEAR", SQL_INTERVAL_YEAR, 9, nullptr, nullptr, 0, 0, 0, 0),
    };
  }
  // Builds one table row. The record's text fields are non-const pointers, hence the casts; they
  // are fed string literals, which last for the whole run, and are not meant to be written
  // through.
  static TypeRecord record(const char16_t* name, int16_t type, uint32_t size, const char16_t* prefix,
                           const char16_t* suffix, uint16_t createParams, uint16_t flags, uint16_t minScale,
                           uint16_t maxScale, uint16_t localName = 0) {
    TypeRecord r;
    r.typeName = const_cast<char16_t*>(name);
    r.dataType = type;
    r.columnSize = size;
    r.literalPrefix = const_cast<char16_t*>(prefix);
    r.literalSuffix = const_cast<char16_t*>(suffix);
    r.createParamsId = createParams;
    r.localTypeNameId = localName;
    r.nullable = SQL_NULLABLE;
    r.searchable = SQL_SEARCHABLE;
    r.flags = flags;
    r.minimumScale = minScale;
    r.maximumScale = maxScale;
    return r;
  }
  std::vector<std::string> names(const std::vector<Row>& rows) {
    std::vector<std::string> out;
    // TYPE_NAME is dereferenced unchecked, so every record in these tests needs a name.
    for (const Row& r : rows) out.push_back(*r[0]);
    return out;
  }
};

TEST_F(TypeInfo, AllTypesInTheTablesOrderWithEveryColumn) {
  ASSERT_EQ(stmt->getTypeInfo(SQL_ALL_TYPES), SQL_SUCCESS) << state();
  const std::vector<Row> rows = fetchAll();
  EXPECT_EQ(names(rows), (std::vector<std::string>{"VARCHAR", "INTEGER", "TIMESTAMP", "DECIMAL", "TIME", "DATE",
                                                   "BIGINT", "INTERVAL YEAR"}));
  // Fatal on purpose: the lines below index the rows directly.
  ASSERT_EQ(rows.size(), 8u);
  // TYPE_NAME .. INTERVAL_PRECISION
  EXPECT_EQ(rows[0], (Row{"VARCHAR", "12", "255", "'", "'", "max length", "1", "1", "3", kNull, "0", kNull, "varchar",
                          kNull, kNull, "12", kNull, kNull, kNull}));
  EXPECT_EQ(rows[1], (Row{"INTEGER", "4", "10", kNull, kNull, kNull, "1", "0", "3", "1", "0", "0", kNull, "0", "0",
                          "4", kNull, "10", kNull}));
  EXPECT_EQ(rows[2], (Row{"TIMESTAMP", "93", "26", "{ts '", "'}", kNull, "1", "0", "3", kNull, "0", kNull, kNull, "0",
                          "6", "9", "3", kNull, kNull}));
  EXPECT_EQ(rows[3][10], Text("1"));   // FIXED_PREC_SCALE
  EXPECT_EQ(rows[3][13], Text("0"));   // MINIMUM_SCALE of DECIMAL: the record's
  EXPECT_EQ(rows[3][14], Text("38"));
  EXPECT_EQ(rows[4][13], kNull);       // a TIME without fractions has no scale
  EXPECT_EQ(rows[4][14], kNull);
  EXPECT_EQ(rows[6][11], Text("1"));   // AUTO_UNIQUE of BIGINT
  EXPECT_EQ(rows[7][15], Text("10"));  // the interval: SQL_INTERVAL, sub-code 1, precision 0
  EXPECT_EQ(rows[7][16], Text("1"));
  EXPECT_EQ(rows[7][18], Text("0"));
}

TEST_F(TypeInfo, OneTypeAndTheEmptyAnswers) {
  struct Case {
    const char* name;
    bool odbc2;
    bool emptyTable;
    SQLSMALLINT asked;
    std::string outcome;  // "" success
    std::vector<std::string> types;
    Text dataType;  // DATA_TYPE of the first row
  };
  // An unlisted type can end in three ways: an empty result (SQL_BIT), HY004 (SQL_GUID, -99) or
  // HYC00 (-150). The code 11 is valid only for an ODBC 2 application, which then also gets 11
  // back as DATA_TYPE although the record says 93.
  const std::vector<Case> cases = {
      {"integer", false, false, SQL_INTEGER, "", {"INTEGER"}, Text("4")},
      {"odbc 2 timestamp", true, false, SQL_TIMESTAMP, "", {"TIMESTAMP"}, Text("11")},
      {"odbc 3 asking 11", false, false, SQL_TIMESTAMP, "HY004", {}, kNull},
      {"a known type without records", false, false, SQL_BIT, "", {}, kNull},
      {"guid without records", false, false, SQL_GUID, "HY004", {}, kNull},
      {"all types of an empty table", false, true, SQL_ALL_TYPES, "HY004", {}, kNull},
      {"a driver-specific type", false, false, -150, "HYC00", {}, kNull},
      {"a driver-specific type just in range", false, false, -99, "HY004", {}, kNull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The environment is shared by all cases, so the flag has to be cleared as well as set.
    if (c.odbc2) env->flags |= BaseEnv::Odbc2Behaviour;
    else env->flags &= ~static_cast<uint32_t>(BaseEnv::Odbc2Behaviour);
    std::vector<TypeRecord> saved = conn->types;
    if (c.emptyTable) conn->types.clear();
    const SQLRETURN rc = stmt->getTypeInfo(c.asked);
    // Put back at once, before the outcome is looked at, because the failing cases leave through
    // continue.
    conn->types = saved;
    if (!c.outcome.empty()) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(state(), c.outcome);
      EXPECT_EQ(stmt->catalogTop(), nullptr);
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << state();
    const std::vector<Row> rows = fetchAll();
    EXPECT_EQ(names(rows), c.types);
    if (!rows.empty()) {
      EXPECT_EQ(rows[0][1], c.dataType);
    }
    if (c.asked == SQL_TIMESTAMP && !rows.empty()) {
      // SQL_DATA_TYPE and SQL_DATETIME_SUB keep the verbose type.
      EXPECT_EQ(rows[0][15], Text("9"));
      EXPECT_EQ(rows[0][16], Text("3"));
    }
    ASSERT_EQ(stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
  }
}

TEST_F(TypeInfo, BareEscapeLiteralsWithTheWorkaround) {
  // With this bit the escape literals lose their inner part: "{ts '" and "'}" join to "{}". The
  // plain quotes of VARCHAR are left alone.
  conn->workarounds2 = 512;
  ASSERT_EQ(stmt->getTypeInfo(SQL_ALL_TYPES), SQL_SUCCESS) << state();
  std::vector<std::string> literals;
  // A NULL literal is written as "-", so a type without literals shows as "--" and cannot be taken
  // for one with empty texts.
  for (const Row& r : fetchAll()) literals.push_back(r[3].value_or("-") + r[4].value_or("-"));
  EXPECT_EQ(literals, (std::vector<std::string>{"''", "--", "{}", "--", "{}", "{}", "--", "--"}));
}

TEST_F(TypeInfo, LaterCallsAskTheServerNothing) {
  ASSERT_EQ(stmt->getTypeInfo(SQL_ALL_TYPES), SQL_SUCCESS) << state();
  ASSERT_EQ(stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(stmt->getTypeInfo(SQL_VARCHAR), SQL_SUCCESS) << state();
  EXPECT_EQ(names(fetchAll()), std::vector<std::string>{"VARCHAR"});
  // The type table is the driver's to load once; the framework never sends a type query.
  EXPECT_EQ(stmt->count("loadTypeInfo"), 2);
  EXPECT_EQ(stmt->count("queryTypeInfo"), 0);
  EXPECT_EQ(stmt->count("fetchNextRow"), 0);
}

TEST_F(TypeInfo, WithoutATypeTableTheCallFailsWithADiagnostic) {
  conn->hasTypeTable = false;
  EXPECT_EQ(stmt->getTypeInfo(SQL_ALL_TYPES), SQL_ERROR);
  // Without a table the framework falls back to the query hook, whose 0 is SQL_ALL_TYPES. HYC00 is
  // then the base class's answer.
  EXPECT_EQ(stmt->count("queryTypeInfo(0)"), 1);
  EXPECT_EQ(state(), "HYC00");
  // The table is restored first, so that the failing load is the only possible reason for the
  // second error.
  conn->hasTypeTable = true;
  stmt->failing = {"loadTypeInfo"};
  EXPECT_EQ(stmt->getTypeInfo(SQL_ALL_TYPES), SQL_ERROR);
  EXPECT_EQ(state(), "HY000");
  EXPECT_EQ(stmt->catalogTop(), nullptr);
}

/* ---- allocation failure through one call of each family ---- */

TEST_F(TypeInfo, EveryAllocationFailureLeavesTheStatementUsable) {
  conn->workarounds = 512;
  // The special columns call needs an index to get past the statistics step and on to the column
  // query.
  stmt->indexes = {{"U1", "A"}};
  struct Family {
    const char* name;
    // Refills the server rows and is kept apart from call, so that the test's own preparation runs
    // before a failure is armed.
    std::function<void()> serve;
    std::function<SQLRETURN()> call;
    size_t rows;
  };
  const std::vector<Family> families = {
      {"tables", [&] { stmt->result.rows = {{W("C"), W("S"), W("T"), W("TABLE"), W("R")}}; },
       [&] { return tables(nullptr, 0, "T%", SQL_NTS, "T", SQL_NTS, "TABLE", SQL_NTS); }, 1},
      {"columns",
       [&] { stmt->result.rows = {columnRow("T", "B", SQL_INTEGER, 10, 2), columnRow("T", "A", SQL_INTEGER, 10, 1)}; },
       [&] { return columnsOf("T", "%"); }, 2},
      {"special columns", [&] { stmt->result.rows = {columnRow("T", "A", SQL_INTEGER, 10, 1)}; },
       [&] { return special(SQL_BEST_ROWID, "T"); }, 1},
      {"type info", [] {}, [&] { return stmt->getTypeInfo(SQL_ALL_TYPES); }, 8},
  };
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    bool finished = false;
    int steps = 0;
    // Attempt n lets the n-th allocation fail. The loop ends with the first attempt in which that
    // allocation is never reached: a call making 7 allocations finishes at n = 8. The upper bound
    // only stops a call that would never finish.
    for (int n = 1; n < 3000 && !finished; ++n) {
      steps = n;
      f.serve();
      SQLRETURN rc;
      {
        // The inner braces confine the injection to the one call, so the checks and fetches after
        // it run with normal allocation.
        crvtest::FailNth inject(n);
        rc = f.call();
        finished = !crvtest::FailNth::Fired();
      }
      if (rc != SQL_SUCCESS) {
        // An error is acceptable only if a failure was really injected.
        EXPECT_FALSE(finished) << "failed without an injected failure at " << n;
        EXPECT_EQ(stmt->catalogTop(), nullptr) << n;
        continue;
      }
      // A call that got through is whole.
      EXPECT_EQ(fetchAll().size(), f.rows) << n;
      ASSERT_EQ(stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
    }
    EXPECT_TRUE(finished);
    // More than 5 steps means that at least five different allocations were made to fail. A
    // smaller number would suggest that the injection does not reach this path.
    EXPECT_GT(steps, 5) << "the path should allocate";
    // And the statement still answers in full.
    f.serve();
    ASSERT_EQ(f.call(), SQL_SUCCESS) << state();
    EXPECT_EQ(fetchAll().size(), f.rows);
    ASSERT_EQ(stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
  }
}

/* ---- several statements of one connection on several threads ---- */

TEST(CatalogFam2Threads, StatementsOfOneConnectionRunTheFamiliesAtOnce) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  auto* conn = new Fam2Connection(env);
  // Set before any thread starts, since the statements share this connection.
  conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  // Fixed name limits, answered without the test connection's recording driver hook.
  static const InfoEntry kLimits[] = {{SQL_MAX_COLUMN_NAME_LEN, FW_INFO_U16, 128},
                                      {SQL_MAX_SCHEMA_NAME_LEN, FW_INFO_U16, 128},
                                      {SQL_MAX_CATALOG_NAME_LEN, FW_INFO_U16, 128},
                                      {SQL_MAX_TABLE_NAME_LEN, FW_INFO_U16, 128}};
  // Both tables are static, so they outlive the connection that points to them, and the threads
  // only read them.
  static const InfoTable kLimitTable{4, nullptr, kLimits};
  conn->driverInfoTable = &kLimitTable;
  conn->workarounds = 512;  // SQLSpecialColumns nests its own calls
  TypeRecord integer;
  integer.typeName = const_cast<char16_t*>(u"INTEGER");
  integer.dataType = SQL_INTEGER;
  conn->types = {integer};
  // The threads only count mistakes; the single expectation is made by the main thread after the
  // join.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value, because the loop changes it while the thread runs. The connection
    // and the counter are shared by reference.
    threads.emplace_back([&, t] {
      auto* stmt = new Fam2Statement(conn);
      if (stmt->init() != 0) {
        ++wrong;
        delete stmt;
        return;
      }
      // Each thread looks for a column of its own, A0 to A3, so a row that strayed in from another
      // statement would show.
      stmt->indexes = {{"U1", numbered("A", t)}};
      for (int round = 0; round < 10; ++round) {
        stmt->result.rows = {columnRow("T", numbered("A", t), SQL_INTEGER, 10, 1)};
        std::u16string table = u"T";
        if (stmt->specialColumns(SQL_BEST_ROWID, nullptr, 0, nullptr, 0, sw(table), SQL_NTS, SQL_SCOPE_SESSION,
                                 SQL_NULLABLE) != SQL_SUCCESS)
          ++wrong;
        int rows = 0;
        // The limit keeps a fetch that never ends from hanging the thread; more than one row is
        // counted as wrong below in any case.
        while (stmt->fetch() == SQL_SUCCESS && rows < 10) {
          SQLWCHAR name[16] = {};
          SQLLEN length = 0;
          // A name such as "A2" is two characters, so 4 bytes, and its second character has to be
          // this thread's own digit.
          if (stmt->getData(2, SQL_C_WCHAR, name, sizeof name, &length) != SQL_SUCCESS || length != 4 ||
              name[1] != static_cast<SQLWCHAR>(u'0' + t))
            ++wrong;
          ++rows;
        }
        if (rows != 1) ++wrong;
        if (stmt->freeStmt(SQL_CLOSE) != SQL_SUCCESS) ++wrong;
        // The table has a single record, so the second fetch must already report the end.
        if (stmt->getTypeInfo(SQL_ALL_TYPES) != SQL_SUCCESS || stmt->fetch() != SQL_SUCCESS ||
            stmt->fetch() != SQL_NO_DATA)
          ++wrong;
        if (stmt->freeStmt(SQL_CLOSE) != SQL_SUCCESS) ++wrong;
      }
      delete stmt;
    });
  }
  // All threads must be done before the counter is read and the connection is deleted. Each has
  // deleted its own statement by then.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  delete conn;
  delete env;
}

}  // namespace
