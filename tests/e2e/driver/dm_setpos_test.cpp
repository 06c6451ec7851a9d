// SQLSetPos and SQLBulkOperations through the Driver Manager, the driver and the test server,
// carried out by the framework's emulation (statements on an internal statement whose search
// condition names the current row's values): UPDATE, DELETE and REFRESH change or show exactly
// the intended row, whatever its key holds ('%', '_', quotes) and although a column's name holds
// a quote; SQL_ADD inserts the rows of the array that are not to be ignored; an UPDATE ... WHERE
// CURRENT OF changes one row; and a condition that would touch two rows changes none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dm_setpos_support.h"

namespace e2e {
namespace {

// Each turn rebuilds the table, so an update can't hide what an earlier one did. The whole table
// is compared, not just the target row, so a condition that matched too much shows as a second
// changed row.
TEST_F(DmSetPosTest, UpdateChangesExactlyTheRowOfEachKey) {
  for (size_t i = 0; i < SetPosKeys().size(); ++i) {
    const std::string& key = SetPosKeys()[i];
    SCOPED_TRACE(key);
    MakeTable("sp_upd");
    BoundCursor cursor(writer_->dbc());
    ASSERT_EQ(cursor.open("sp_upd", SQL_CURSOR_STATIC), "");
    ASSERT_TRUE(FetchTo(cursor, key)) << cursor.stmt.why();
    // The new value carries a quote and both pattern characters itself, so the value to be written
    // is tested as well as the condition. Only this buffer changes; the key and number keep what
    // the fetch put there.
    cursor.setValue(0, "new'%_");
    const SQLRETURN rc = SQLSetPos(cursor.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
    ASSERT_TRUE(Succeeded(rc)) << cursor.stmt.why();
    EXPECT_EQ(cursor.statuses[0], SQL_ROW_UPDATED);
    SQLFreeStmt(cursor.stmt, SQL_CLOSE);
    std::vector<std::string> expected = Original();
    // MakeTable numbers from 1 while i starts at 0: for "a_", i is 2 and the expected row is
    // "a_|new'%_|3".
    expected[i] = key + "|new'%_|" + std::to_string(i + 1);
    EXPECT_EQ(Rows("sp_upd"), expected);
  }
}

TEST_F(DmSetPosTest, DeleteRemovesExactlyTheRowOfEachKey) {
  // These indexes pick "a%", "a_", "o'k" and "o''k", the keys with a pattern character or a quote.
  for (size_t i : {size_t(0), size_t(2), size_t(4), size_t(5)}) {
    const std::string& key = SetPosKeys()[i];
    SCOPED_TRACE(key);
    MakeTable("sp_del");
    BoundCursor cursor(writer_->dbc());
    ASSERT_EQ(cursor.open("sp_del", SQL_CURSOR_STATIC), "");
    ASSERT_TRUE(FetchTo(cursor, key)) << cursor.stmt.why();
    ASSERT_TRUE(Succeeded(SQLSetPos(cursor.stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE))) << cursor.stmt.why();
    EXPECT_EQ(cursor.statuses[0], SQL_ROW_DELETED);
    SQLFreeStmt(cursor.stmt, SQL_CLOSE);
    std::vector<std::string> expected = Original();
    // Original and Rows both follow insertion order, so the key's index is also its row's place in
    // the list.
    expected.erase(expected.begin() + long(i));
    EXPECT_EQ(Rows("sp_del"), expected);
  }
}

TEST_F(DmSetPosTest, RefreshShowsWhatAnotherConnectionChanged) {
  MakeTable("sp_ref");
  BoundCursor cursor(writer_->dbc());
  ASSERT_EQ(cursor.open("sp_ref", SQL_CURSOR_KEYSET_DRIVEN), "");
  ASSERT_TRUE(FetchTo(cursor, "a_")) << cursor.stmt.why();
  EXPECT_EQ(cursor.value(0), "v3");
  std::string why;
  // The change comes after the fetch and from the second session, so the bound buffer still holds
  // "v3" until the refresh fills it again.
  ASSERT_TRUE(Succeeded(reader_->run("UPDATE sp_ref SET \"va\"\"l\" = 'changed' WHERE k = 'a_'", &why))) << why;
  ASSERT_TRUE(Succeeded(SQLSetPos(cursor.stmt, 1, SQL_REFRESH, SQL_LOCK_NO_CHANGE))) << cursor.stmt.why();
  EXPECT_EQ(cursor.value(0), "changed");
  // Key and number must be unchanged: with "a_" taken as a pattern, the refresh could have shown
  // "a%", "ab" or "ax", whose numbers are 1, 2 and 4.
  EXPECT_EQ(cursor.key(0), "a_");
  EXPECT_EQ(cursor.numbers[0], 3);
}

TEST_F(DmSetPosTest, BulkAddInsertsTheRowsThatAreNotIgnored) {
  MakeTable("sp_add");
  BoundCursor cursor(writer_->dbc(), 3);
  ASSERT_EQ(cursor.open("sp_add", SQL_CURSOR_STATIC), "");
  // Fills all three buffer rows with "a%", "ab" and "a_"; the loop below must overwrite every
  // column, or old values would be inserted.
  ASSERT_TRUE(Succeeded(SQLFetchScroll(cursor.stmt, SQL_FETCH_FIRST, 0))) << cursor.stmt.why();
  const char* keys[] = {"n%1", "n_2", "n'3"};
  for (size_t r = 0; r < 3; ++r) {
    cursor.setKey(r, keys[r]);
    cursor.setValue(r, std::string("added") + char('1' + r));
    cursor.numbers[r] = SQLINTEGER(101 + r);
    cursor.numberLengths[r] = sizeof(SQLINTEGER);
  }
  // The middle row, "n_2", is the one to skip. The statement is given only a pointer to this
  // array, so it must stay alive until the bulk operation has run.
  SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, SQL_ROW_IGNORE, SQL_ROW_PROCEED};
  ASSERT_TRUE(Succeeded(SQLSetStmtAttr(cursor.stmt, SQL_ATTR_ROW_OPERATION_PTR, operations, 0))) << cursor.stmt.why();
  ASSERT_TRUE(Succeeded(SQLBulkOperations(cursor.stmt, SQL_ADD))) << cursor.stmt.why();
  EXPECT_EQ(cursor.statuses[0], SQL_ROW_ADDED);
  EXPECT_EQ(cursor.statuses[2], SQL_ROW_ADDED);
  SQLFreeStmt(cursor.stmt, SQL_CLOSE);
  std::vector<std::string> expected = Original();
  // New rows come after the seven existing ones in rowid order, and 102 must be missing between
  // 101 and 103.
  expected.push_back("n%1|added1|101");
  expected.push_back("n'3|added3|103");
  EXPECT_EQ(Rows("sp_add"), expected);
}

TEST_F(DmSetPosTest, AnUpdateWhereCurrentOfChangesOneRow) {
  MakeTable("sp_cur");
  BoundCursor cursor(writer_->dbc());
  std::u16string name = U16("spcursor");
  // The name has to be set before the query runs, as ODBC refuses to name a cursor that is already
  // open.
  ASSERT_TRUE(Succeeded(SQLSetCursorNameW(cursor.stmt, W(name), SQL_NTS))) << cursor.stmt.why();
  ASSERT_EQ(cursor.open("sp_cur", SQL_CURSOR_STATIC, " FOR UPDATE"), "");
  ASSERT_TRUE(FetchTo(cursor, "a%")) << cursor.stmt.why();
  // The update needs a statement of its own, on the same connection, while the named cursor stays
  // open and positioned on its row.
  DmStatement update(writer_->dbc());
  ASSERT_TRUE(Succeeded(update.execDirect("UPDATE sp_cur SET n = 99 WHERE CURRENT OF spcursor"))) << update.why();
  SQLLEN count = 0;
  ASSERT_TRUE(Succeeded(SQLRowCount(update, &count)));
  EXPECT_EQ(count, 1);
  SQLFreeStmt(cursor.stmt, SQL_CLOSE);
  std::vector<std::string> expected = Original();
  expected[0] = "a%|v1|99";
  EXPECT_EQ(Rows("sp_cur"), expected);
}

TEST_F(DmSetPosTest, AConditionThatWouldTouchTwoRowsChangesNone) {
  MakeTable("sp_two", 2);  // every row twice: no search condition tells the copies apart
  // One row without a twin, inserted last, so it is also the last entry of Rows.
  Run("INSERT INTO sp_two VALUES ('solo', 'v0', 0)");
  std::vector<std::string> before = Rows("sp_two");
  ASSERT_EQ(before.size(), 2 * SetPosKeys().size() + 1);
  // The refusal is the condition's: the update is not refused as unsupported.
  auto refusedForTheCount = [](const std::vector<DiagRecord>& records) {
    // An error that left no diagnostic record doesn't count as a proper refusal.
    if (records.empty()) return false;
    for (const DiagRecord& r : records)
      if (r.state == "HYC00" || r.state == "IM001") return false;
    return true;
  };
  {
    // The block ends this cursor before the table is read back and a second cursor is opened on
    // it.
    BoundCursor cursor(writer_->dbc());
    ASSERT_EQ(cursor.open("sp_two", SQL_CURSOR_STATIC), "");
    // A row of its own is updated as always.
    ASSERT_TRUE(FetchTo(cursor, "solo")) << cursor.stmt.why();
    cursor.setValue(0, "one");
    // This must succeed first: it shows that updates work on this very cursor, so the errors below
    // come from the duplicate rows.
    ASSERT_TRUE(Succeeded(SQLSetPos(cursor.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE))) << cursor.stmt.why();
    before.back() = "solo|one|0";
    // FetchTo searches by absolute position from row 1, so it can go back from "solo", row 15, to
    // the first "a%".
    ASSERT_TRUE(FetchTo(cursor, "a%")) << cursor.stmt.why();
    cursor.setValue(0, "new");
    // Both copies read "a%|v1|1", so the values of all three columns together still match two
    // rows.
    EXPECT_EQ(SQLSetPos(cursor.stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_TRUE(refusedForTheCount(cursor.stmt.diagnostics())) << cursor.stmt.why();
    EXPECT_EQ(SQLSetPos(cursor.stmt, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_TRUE(refusedForTheCount(cursor.stmt.diagnostics())) << cursor.stmt.why();
  }
  // Only the "solo" edit may show; a refused statement that had still changed one of the copies
  // would fail here.
  EXPECT_EQ(Rows("sp_two"), before);
  BoundCursor cursor(writer_->dbc());
  std::u16string name = U16("twocursor");
  ASSERT_TRUE(Succeeded(SQLSetCursorNameW(cursor.stmt, W(name), SQL_NTS))) << cursor.stmt.why();
  ASSERT_EQ(cursor.open("sp_two", SQL_CURSOR_STATIC, " FOR UPDATE"), "");
  ASSERT_TRUE(FetchTo(cursor, "ab")) << cursor.stmt.why();
  DmStatement update(writer_->dbc());
  // The same refusal through SQL text: the copies of "ab" hold n = 2, so a stray write of 0 would
  // be seen in the last comparison.
  EXPECT_EQ(update.execDirect("UPDATE sp_two SET n = 0 WHERE CURRENT OF twocursor"), SQL_ERROR);
  EXPECT_TRUE(refusedForTheCount(update.diagnostics())) << update.why();
  EXPECT_EQ(Rows("sp_two"), before);
}

}  // namespace
}  // namespace e2e
