// The driver's execution hooks against crvtestsrv: row counts of the changing statements, the
// server's SQLSTATE of a failed one, further results of a text with several statements, and the
// counts a parameter array reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "params_support.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

// The helper doubles as the tests' check of what a table holds: a test ends with a DELETE or
// UPDATE whose WHERE matches just the rows it expects, and the count that comes back tells whether
// they are there.
class ExecTest : public ParamsTest {
 protected:
  // The row count SQLRowCount answers after running text on a fresh statement.
  SQLLEN RowCountOf(CorvantisConnection* c, const std::u16string& text, SQLRETURN expected = SQL_SUCCESS) {
    // -99 is a count that no statement reports, so a missing statement or a count left unwritten
    // shows up as a mismatch in the caller.
    CorvantisStatement* s = Statement(c);
    if (s == nullptr) return -99;
    const SQLRETURN rc = ExecDirect(s, text);
    // EXPECT and not ASSERT, because the fatal assertions of GoogleTest return without a value and
    // this method has to return one. The count is therefore read even after an unexpected return
    // code.
    EXPECT_EQ(rc, expected) << drvtest::Narrow(text) << ": " << Describe(RecordsOf(s->diagnostics));
    SQLLEN rows = -99;
    EXPECT_EQ(s->BaseStatement::rowCount(&rows), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    return rows;
  }
};

TEST_F(ExecTest, ChangingStatementsReportTheirRowCounts) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Run(c, u"CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20))"));
  // The cases share one table and depend on their order. Row 1 goes in first; the INSERT from
  // SELECT adds ids 2 and 3 (1 + 1 and 1 + 2); the UPDATE from id 2 on touches both; deleting id 3
  // leaves ids 1 and 2 for the last DELETE to count. Adding or moving a case changes the counts of
  // those after it.
  struct Case {
    const char16_t* text;
    SQLRETURN rc;
    SQLLEN rows;
  } cases[] = {
      {u"INSERT INTO t VALUES (1, 'a')", SQL_SUCCESS, 1},
      {u"INSERT INTO t SELECT id + 1, name FROM t UNION ALL SELECT id + 2, name FROM t", SQL_SUCCESS, 2},
      {u"UPDATE t SET name = 'b' WHERE id >= 2", SQL_SUCCESS, 2},
      {u"UPDATE t SET name = 'c' WHERE id > 100", SQL_NO_DATA, 0},
      {u"DELETE FROM t WHERE id = 3", SQL_SUCCESS, 1},
      // Nothing deleted: ODBC 3 answers SQL_NO_DATA, the count stays 0 (never a wrapped -1).
      {u"DELETE FROM t WHERE id = 3", SQL_NO_DATA, 0},
      {u"DELETE FROM t", SQL_SUCCESS, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(drvtest::Narrow(k.text));
    EXPECT_EQ(RowCountOf(c, k.text, k.rc), k.rows);
  }
}

TEST_F(ExecTest, ConstraintViolationCarriesTheServerState) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Run(c, u"CREATE TABLE u (id INTEGER PRIMARY KEY, v TEXT NOT NULL)"));
  ASSERT_TRUE(Run(c, u"INSERT INTO u VALUES (1, 'x')"));
  // The first text repeats primary key 1, the second puts NULL into a NOT NULL column: two
  // different constraints that must give the same SQLSTATE.
  for (const char16_t* text : {u"INSERT INTO u VALUES (1, 'again')", u"INSERT INTO u VALUES (2, NULL)"}) {
    SCOPED_TRACE(drvtest::Narrow(text));
    CorvantisStatement* s = Statement(c);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ExecDirect(s, text), SQL_ERROR);
    EXPECT_TRUE(HasState(RecordsOf(s->diagnostics), u"23000")) << Describe(RecordsOf(s->diagnostics));
  }
  // The statement that failed changed nothing, and the connection goes on working.
  EXPECT_EQ(RowCountOf(c, u"UPDATE u SET v = 'y'"), 1);
}

TEST_F(ExecTest, PreparedStatementRunsAgainWithItsOwnCount) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Run(c, u"CREATE TABLE p (id INTEGER)"));
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  // An aggregate without GROUP BY gives one row even over an empty table, so each run inserts one
  // row: the number of rows so far, hence 0, then 1, then 2. The closing DELETE names these three
  // values and so proves that each execution really ran.
  ASSERT_EQ(Prepare(s, u"INSERT INTO p SELECT count(*) FROM p"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(s->execute(), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    // Reset in each round, so that a count left over from the previous execution cannot pass for
    // this one.
    SQLLEN rows = -99;
    ASSERT_EQ(s->BaseStatement::rowCount(&rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 1);
  }
  EXPECT_EQ(RowCountOf(c, u"DELETE FROM p WHERE id IN (0, 1, 2)"), 3);
}

TEST_F(ExecTest, MoreResultsRunsTheNextStatementOfTheText) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Run(c, u"CREATE TABLE m (id INTEGER)"));
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  // The second INSERT reads what the first one wrote: from the row 1 it makes 2, and the UNION ALL
  // adds 7, which gives a count of 2. Run before the first, it would insert only the 7.
  ASSERT_EQ(ExecDirect(s, u"INSERT INTO m VALUES (1); INSERT INTO m SELECT id + 1 FROM m UNION ALL SELECT 7"),
            SQL_SUCCESS)
      << Describe(RecordsOf(s->diagnostics));
  SQLLEN rows = -99;
  ASSERT_EQ(s->BaseStatement::rowCount(&rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 1);
  ASSERT_EQ(s->moreResults(), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(s->moreResultsOpen, 1u);
  ASSERT_EQ(s->BaseStatement::rowCount(&rows), SQL_SUCCESS);
  EXPECT_EQ(rows, 2);
  EXPECT_EQ(s->moreResults(), SQL_NO_DATA) << Describe(RecordsOf(s->diagnostics));
  // One row of the first INSERT and two of the second: a statement run twice or skipped would
  // change this total.
  EXPECT_EQ(RowCountOf(c, u"DELETE FROM m"), 3);
}

TEST_F(ExecTest, ParameterArrayOfAThousandRowsInOneExecution) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Run(c, u"CREATE TABLE a (id INTEGER, name VARCHAR(20))"));
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  constexpr SQLULEN kRows = 1000;
  std::vector<SQLINTEGER> ids(kRows);
  // For a fixed-size C type the entry matters only as a NULL marker, so 0 means that the id is
  // present.
  std::vector<SQLLEN> idLengths(kRows, 0);
  // Each name has a slot of 21 bytes, 20 characters and the terminator. The same 21 is passed to
  // bindParameter as the buffer length, which is the step from one row's name to the next; the two
  // must agree.
  std::vector<char> names(kRows * 21);
  std::vector<SQLLEN> nameLengths(kRows, SQL_NTS);
  std::vector<SQLUSMALLINT> statuses(kRows, 0xFFFF);
  for (SQLULEN i = 0; i < kRows; ++i) {
    ids[i] = SQLINTEGER(i + 1);
    std::snprintf(&names[i * 21], 21, "row%zu", size_t(i + 1));
  }
  // Every tenth name is NULL.
  for (SQLULEN i = 9; i < kRows; i += 10) nameLengths[i] = SQL_NULL_DATA;
  SQLULEN processed = 0;
  // The row count travels in the pointer argument itself, while the next two attributes take real
  // addresses, which must stay valid until execute has returned.
  ASSERT_EQ(s->setStmtAttr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0), SQL_SUCCESS);
  ASSERT_EQ(s->setStmtAttr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(s->setStmtAttr(SQL_ATTR_PARAM_STATUS_PTR, statuses.data(), 0), SQL_SUCCESS);
  ASSERT_EQ(Prepare(s, u"INSERT INTO a VALUES (?, ?)"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids.data(), 0, idLengths.data()),
            SQL_SUCCESS);
  ASSERT_EQ(s->bindParameter(2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names.data(), 21, nameLengths.data()),
            SQL_SUCCESS);
  ASSERT_EQ(s->execute(), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(s->batchParams, 1u) << "the array went row by row";
  EXPECT_EQ(processed, kRows);
  SQLLEN rows = -99;
  ASSERT_EQ(s->BaseStatement::rowCount(&rows), SQL_SUCCESS);
  EXPECT_EQ(rows, SQLLEN(kRows));
  // The two counts split the table: 100 rows have a NULL name and the other 900 must have the name
  // built from their own id. A NULL name never equals anything, so the DELETE passes over those
  // rows, and a name stored beside another row's id would lower its count.
  EXPECT_EQ(RowCountOf(c, u"UPDATE a SET id = id WHERE name IS NULL"), SQLLEN(kRows / 10));
  EXPECT_EQ(RowCountOf(c, u"DELETE FROM a WHERE name = 'row' || id"), SQLLEN(kRows - kRows / 10));
}

// This needs no server or fixture, as the function under test is static and works on plain
// numbers.
TEST(ExecArrayCounts, ProcessedSetsAndRowCountFromTheServerCounts) {
  struct Case {
    const char* name;
    std::vector<int32_t> counts;
    int32_t serverRows;
    int succeeded;
    SQLULEN processed;
    SQLLEN rows;
  } cases[] = {
      {"all counted", {1, 1, 1}, 3, 1, 3, 3},
      {"unknown count of one set, total unknown", {2, -2, 3}, -2, 1, 3, 5},
      {"total known stays", {2, -2, 3}, 9, 1, 3, 9},
      {"a set that failed is not processed", {1, -1, 1}, 2, 1, 2, 2},
      {"a failed call keeps the server's -2", {1, -2}, -2, 0, 2, -2},
      {"unknown stays -1, never 4294967295", {}, -1, 1, 0, -1},
      {"every count unknown sums to 0", {-2, -2}, -2, 1, 2, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Start values found in no case, so an output that the call leaves unwritten is noticed.
    SQLULEN processed = 12345;
    SQLLEN rows = 12345;
    CorvantisStatement::summariseArrayCounts(k.counts.data(), int32_t(k.counts.size()), k.serverRows, k.succeeded,
                                             &processed, &rows);
    EXPECT_EQ(processed, k.processed);
    EXPECT_EQ(rows, k.rows);
  }
}

}  // namespace
