// Scrolling through the Driver Manager: static and keyset-driven cursors over one table of
// 10,000 rows, walked with every fetch orientation and three rowset sizes, each rowset checked
// against the rows SQLite itself holds (read straight from the server's database file).  Also
// the keyset cursor's view of a row deleted by another connection, the keyset request that runs
// as a static cursor, and two threads scrolling at once (in the ThreadSanitizer tree).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "dm_sql_support.h"

namespace e2e {
namespace {

// The table size and the model's row count both come from here. kWalk is written around it too:
// 4321, -9990 and 9998 are meant to land inside the result, kRows + 5 past its end and -(kRows +
// 1) before its start.
constexpr int kRows = 10000;

struct Row {
  int64_t id;
  std::string label;
};

// The table, built once for the executable, and its rows as SQLite returns them.
class ScrollTable {
 public:
  // The function-local static makes the first caller build the table, while a concurrent first
  // caller waits for it. A failed build is not retried: why_ keeps its text and later tests see
  // the same reason.
  static ScrollTable& get() {
    static ScrollTable table;
    return table;
  }
  bool ready() const { return why_.empty(); }
  const std::string& why() const { return why_; }
  const std::vector<Row>& rows() const { return rows_; }

 private:
  ScrollTable() {
    DmSession setup;
    if (!setup.connected()) {
      why_ = "connect: " + setup.why();
      return;
    }
    std::string why;
    // The ids run 3, 6, ... 30000, so an id never equals its row's position by construction, and
    // mixing the two up shows. grp cycles through 0 to 4, which gives the five groups the
    // static-cursor test relies on.
    if (!Succeeded(setup.run("CREATE TABLE scroll_rows (id INTEGER PRIMARY KEY, label TEXT, grp INTEGER)", &why)) ||
        !Succeeded(setup.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                 std::to_string(kRows) +
                                 ") INSERT INTO scroll_rows SELECT i * 3, printf('row %d of %d', i, i % 17), i % 5 "
                                 "FROM n",
                             &why))) {
      why_ = "build: " + why;
      return;
    }
    sqlite3* db = nullptr;
    const std::string path = DriverInstall::get().databasePath();
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      why_ = "sqlite3_open " + path;
      // SQLite can hand back a handle even when opening fails, so it is closed here too; closing a
      // null handle does nothing.
      sqlite3_close(db);
      return;
    }
    sqlite3_stmt* st = nullptr;
    // The order must match the SELECT in Walk, because rows_[k - 1] is taken as row k of the
    // cursor: rows_[0] is id 30000, labelled "row 10000 of 4". A failed prepare leaves st null,
    // which sqlite3_finalize accepts, and the row count below then reports the failure.
    if (sqlite3_prepare_v2(db, "SELECT id, label FROM scroll_rows ORDER BY id DESC", -1, &st, nullptr) == SQLITE_OK) {
      // SQLite's text pointer is good only until the next step, so the label is copied into the
      // Row at once.
      while (sqlite3_step(st) == SQLITE_ROW)
        rows_.push_back({sqlite3_column_int64(st, 0), reinterpret_cast<const char*>(sqlite3_column_text(st, 1))});
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    if (rows_.size() != static_cast<size_t>(kRows)) why_ = "sqlite3 read " + std::to_string(rows_.size()) + " rows";
  }
  std::vector<Row> rows_;
  std::string why_;
};

// Where a rowset starts, by the rules of SQLFetchScroll (0 before the start, n + 1 after the end).
struct Model {
  // n is the number of rows in the result and r the rowset size. start counts from 1, and its
  // initial 0 matches a cursor that has just been executed and not yet fetched.
  int64_t n;
  int64_t r;
  int64_t start = 0;
  // The expected start after a fetch; false when the fetch returns SQL_NO_DATA.
  bool step(SQLSMALLINT orientation, int64_t offset) {
    // Handles only the far end: a start beyond n becomes n + 1 and means no data. The lower bound
    // is up to the caller, so cases that could go below 1 clamp or return first.
    auto land = [&](int64_t s) {
      if (s > n) {
        start = n + 1;
        return false;
      }
      start = s;
      return true;
    };
    switch (orientation) {
      case SQL_FETCH_NEXT:
        // Already after the end: another NEXT leaves the position alone, so a later PRIOR still
        // finds the last rowset.
        if (start > n) return false;
        return land(start == 0 ? 1 : start + r);
      case SQL_FETCH_PRIOR:
        if (start == 0) return false;
        // From after the end, PRIOR gives the last full rowset, as LAST does: with n = 10000 and r
        // = 7 it starts at 9994.
        if (start > n) return land(std::max<int64_t>(1, n - r + 1));
        // Only a rowset starting exactly at row 1 steps off the front. From row 5 with r = 7 the
        // subtraction gives -2, which is clamped to 1, and rows still come back.
        if (start == 1) {
          start = 0;
          return false;
        }
        return land(std::max<int64_t>(1, start - r));
      case SQL_FETCH_FIRST: return land(1);
      case SQL_FETCH_LAST: return land(std::max<int64_t>(1, n - r + 1));
      case SQL_FETCH_ABSOLUTE:
        if (offset > 0) return land(offset);
        // Offset 0, or a negative offset reaching back further than the table is long, leaves the
        // cursor before the start, so the next NEXT begins at row 1.
        if (offset == 0 || -offset > n) {
          start = 0;
          return false;
        }
        // Negative offsets count from the end: -1 gives 10000 and -9990 gives 11.
        return land(n + 1 + offset);
      case SQL_FETCH_RELATIVE: {
        // Only used from inside the result here.
        const int64_t s = start + offset;
        // Going below row 1 means no data only when the jump is longer than a rowset. From row 3
        // with r = 7, -5 is clamped to row 1, while -8 ends before the start.
        if (s < 1 && -offset > r) {
          start = 0;
          return false;
        }
        return land(std::max<int64_t>(1, s));
      }
      // The offset here is already the bookmark's row plus the fetch offset, added up by Walk.
      case SQL_FETCH_BOOKMARK: return land(offset);
      default: return false;
    }
  }
};

// One fetch of the walk. Its expected result depends on where the steps before it left the cursor.
struct Step {
  SQLSMALLINT orientation;
  int64_t offset;  // for BOOKMARK: the bookmark's row number; the fetch adds bookmarkOffset
};

// Order matters, since most steps start from the previous position. With a rowset of 7 the starts
// are 1, 8, 1, before the start, 9994, after the end, 9994, 1, 4321, 4571, 4568, 10000, 11, after
// the end, 9994, 10000, 779, before the start, 1, before the start, 9998. The last RELATIVE
// therefore counts from 0 and acts like ABSOLUTE 9998.
const Step kWalk[] = {
    {SQL_FETCH_NEXT, 0},         {SQL_FETCH_NEXT, 0},       {SQL_FETCH_PRIOR, 0},     {SQL_FETCH_PRIOR, 0},
    {SQL_FETCH_LAST, 0},         {SQL_FETCH_NEXT, 0},       {SQL_FETCH_PRIOR, 0},     {SQL_FETCH_FIRST, 0},
    {SQL_FETCH_ABSOLUTE, 4321},  {SQL_FETCH_RELATIVE, 250}, {SQL_FETCH_RELATIVE, -3}, {SQL_FETCH_ABSOLUTE, -1},
    {SQL_FETCH_ABSOLUTE, -9990}, {SQL_FETCH_ABSOLUTE, kRows + 5}, {SQL_FETCH_PRIOR, 0},
    {SQL_FETCH_ABSOLUTE, kRows}, {SQL_FETCH_BOOKMARK, 777}, {SQL_FETCH_ABSOLUTE, -(kRows + 1)},
    {SQL_FETCH_NEXT, 0},         {SQL_FETCH_ABSOLUTE, 0},   {SQL_FETCH_RELATIVE, 9998},
};

const char* CursorName(SQLULEN type) { return type == SQL_CURSOR_STATIC ? "static" : "keyset"; }

// One walk of kWalk over a fresh cursor; a failure as text, empty when every rowset matched.
std::string Walk(SQLHDBC dbc, SQLULEN cursorType, SQLULEN rowsetSize) {
  // Failures are returned as text instead of asserted, so the function can run on a worker thread
  // and leave the reporting to its caller.
  const std::vector<Row>& expected = ScrollTable::get().rows();
  DmStatement stmt(dbc);
  // Statement attributes travel as a pointer-sized argument whether they are numbers or addresses,
  // so one helper serves both the settings here and the buffer pointers further down.
  auto set = [&](SQLINTEGER attribute, SQLULEN value) {
    return Succeeded(SQLSetStmtAttr(stmt, attribute, reinterpret_cast<SQLPOINTER>(value), 0));
  };
  if (!set(SQL_ATTR_CURSOR_TYPE, cursorType) || !set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE) ||
      !set(SQL_ATTR_ROW_ARRAY_SIZE, rowsetSize))
    return "attributes: " + stmt.why();
  // Read back to catch a cursor type replaced without an error. If the call itself fails, granted
  // stays 0, which is SQL_CURSOR_FORWARD_ONLY and matches neither requested type.
  SQLULEN granted = 0;
  SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &granted, 0, nullptr);
  if (granted != cursorType) return "cursor type became " + std::to_string(granted);
  // Column-wise buffers with one element per row of the rowset. Fetches write through the bound
  // addresses, so these vectors must not be resized once bound. In labels the 40 bytes per row are
  // both the buffer length given to SQLBindCol and the stride used to find row i; the longest
  // label has 14 characters.
  std::vector<SQLBIGINT> ids(rowsetSize);
  std::vector<SQLLEN> idInd(rowsetSize), labelInd(rowsetSize), markInd(rowsetSize);
  std::vector<char> labels(rowsetSize * 40);
  std::vector<SQLBIGINT> marks(rowsetSize);
  std::vector<SQLUSMALLINT> status(rowsetSize);
  SQLULEN fetched = 0;
  SQLLEN bookmark = 0;
  // Column 0 is the bookmark column, available because SQL_ATTR_USE_BOOKMARKS was set before
  // execution. The fetch reads its bookmark through the address of the local variable, so changing
  // that variable is enough to aim the next bookmark fetch.
  if (!set(SQL_ATTR_ROWS_FETCHED_PTR, reinterpret_cast<SQLULEN>(&fetched)) ||
      !set(SQL_ATTR_ROW_STATUS_PTR, reinterpret_cast<SQLULEN>(status.data())) ||
      !set(SQL_ATTR_FETCH_BOOKMARK_PTR, reinterpret_cast<SQLULEN>(&bookmark)) ||
      !Succeeded(SQLBindCol(stmt, 0, SQL_C_SBIGINT, marks.data(), 8, markInd.data())) ||
      !Succeeded(SQLBindCol(stmt, 1, SQL_C_SBIGINT, ids.data(), 8, idInd.data())) ||
      !Succeeded(SQLBindCol(stmt, 2, SQL_C_CHAR, labels.data(), 40, labelInd.data())))
    return "binding: " + stmt.why();
  const SQLRETURN executed = stmt.execDirect("SELECT id, label FROM scroll_rows ORDER BY id DESC");
  if (!Succeeded(executed)) return "execute: " + stmt.why();
  Model model{kRows, static_cast<int64_t>(rowsetSize)};
  int number = 0;
  for (const Step& step : kWalk) {
    ++number;
    const std::string where = std::string(" (step ") + std::to_string(number) + ")";
    SQLLEN offset = static_cast<SQLLEN>(step.offset);
    int64_t target = step.offset;
    if (step.orientation == SQL_FETCH_BOOKMARK) {
      // A bookmark read from the row it marks, then a fetch two rows past it.
      if (!Succeeded(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, static_cast<SQLLEN>(step.offset))))
        return "position for the bookmark: " + stmt.why() + where;
      // The positioning fetch above is not fed to the model. That does no harm, as a bookmark
      // fetch does not depend on the current position: 777 with offset 2 must start at row 779.
      bookmark = static_cast<SQLLEN>(marks[0]);
      offset = 2;
      target = step.offset + 2;
    }
    // The model moves even when no data is expected, since the cursor still ends up before the
    // start or after the end and the next step counts from there.
    const bool rows = model.step(step.orientation, target);
    const SQLRETURN rc = SQLFetchScroll(stmt, step.orientation, offset);
    if (!rows) {
      if (rc != SQL_NO_DATA) return "expected no data, got " + std::to_string(rc) + where;
      continue;
    }
    if (!Succeeded(rc)) return "fetch " + std::to_string(rc) + ": " + stmt.why() + where;
    const int64_t begin = model.start;
    // A rowset near the end is short: starting at 9998 with a rowset of 7, 10000 - 9998 + 1 = 3
    // rows are wanted and the other four status entries must say SQL_ROW_NOROW.
    const SQLULEN want = static_cast<SQLULEN>(std::min<int64_t>(static_cast<int64_t>(rowsetSize), kRows - begin + 1));
    if (fetched != want) return "fetched " + std::to_string(fetched) + " rows, want " + std::to_string(want) + where;
    for (SQLULEN i = 0; i < want; ++i) {
      const Row& row = expected[static_cast<size_t>(begin - 1) + i];
      // A negative indicator such as SQL_NULL_DATA becomes an empty label, which fails the
      // comparison instead of turning into a huge length.
      const std::string label(&labels[i * 40], labelInd[i] > 0 ? static_cast<size_t>(labelInd[i]) : 0);
      // Bookmarks are expected to be the 1-based row numbers themselves, so row i of the rowset
      // must carry begin + i.
      if (status[i] != SQL_ROW_SUCCESS || ids[i] != row.id || label != row.label ||
          marks[i] != static_cast<SQLBIGINT>(begin) + static_cast<SQLBIGINT>(i))
        return "row " + std::to_string(begin + static_cast<int64_t>(i)) + ": status " + std::to_string(status[i]) +
               " id " + std::to_string(ids[i]) + " '" + label + "' bookmark " + std::to_string(marks[i]) +
               ", want id " + std::to_string(row.id) + " '" + row.label + "'" + where;
    }
    for (SQLULEN i = want; i < rowsetSize; ++i)
      if (status[i] != SQL_ROW_NOROW) return "status past the end " + std::to_string(status[i]) + where;
  }
  return "";
}

// The statement check stands first so that the table is not built if that check leaves the test.
// ASSERT_TRUE returns from the enclosing function, so use this in a test body, not in a thread's
// work.
#define CRV_REQUIRE_SCROLL_TABLE()                                          \
  do {                                                                      \
    CRV_REQUIRE_STATEMENTS();                                               \
    ASSERT_TRUE(ScrollTable::get().ready()) << ScrollTable::get().why();    \
  } while (0)

// The sizes cover a single row, a rowset that does not divide 10,000 evenly and one that does.
// EXPECT lets the remaining combinations run after one fails.
TEST(DmScrollTest, StaticAndKeysetCursorsWalkEveryOrientationMatchingSqlite) {
  CRV_REQUIRE_SCROLL_TABLE();
  DmSession session;
  ASSERT_TRUE(session.connected()) << session.why();
  for (SQLULEN type : {SQLULEN(SQL_CURSOR_STATIC), SQLULEN(SQL_CURSOR_KEYSET_DRIVEN)}) {
    for (SQLULEN size : {SQLULEN(1), SQLULEN(7), SQLULEN(100)}) {
      SCOPED_TRACE(std::string(CursorName(type)) + " rowset " + std::to_string(size));
      EXPECT_EQ(Walk(session.dbc(), type, size), "");
    }
  }
}

// The rowset of four covers the whole table. Another connection deletes a row between two fetches
// of the same rowset, then a second row before a refresh, and the status array shows which cursor
// type notices.
TEST(DmScrollTest, KeysetCursorSeesARowDeletedByAnotherConnection) {
  CRV_REQUIRE_STATEMENTS();
  DmSession session;
  DmSession other;
  ASSERT_TRUE(session.connected() && other.connected()) << session.why() << other.why();
  std::string why;
  {
    // Readers must not block the other connection's writer while the cursor is open: the
    // database goes into WAL mode (set on the file itself; the server runs every statement that
    // may write inside a transaction, where SQLite refuses the change).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DriverInstall::get().databasePath().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    // The handle is closed and the message copied and freed before the result is asserted, because
    // a failing ASSERT returns at once. WAL mode is stored in the database file, so it stays on
    // for later connections.
    const int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, &error);
    const std::string text = error != nullptr ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << text;
  }
  ASSERT_TRUE(Succeeded(session.run("CREATE TABLE scroll_gone (id INTEGER PRIMARY KEY, v TEXT)", &why))) << why;
  for (SQLULEN type : {SQLULEN(SQL_CURSOR_KEYSET_DRIVEN), SQLULEN(SQL_CURSOR_STATIC)}) {
    SCOPED_TRACE(CursorName(type));
    // On the first pass the table is empty, and ODBC 3 reports a DELETE that touches no row as
    // SQL_NO_DATA. Hence the check is for anything but SQL_ERROR.
    ASSERT_NE(session.run("DELETE FROM scroll_gone", &why), SQL_ERROR) << why;
    ASSERT_TRUE(Succeeded(session.run("INSERT INTO scroll_gone VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')", &why)))
        << why;
    DmStatement stmt(session.dbc());
    SQLUSMALLINT status[4] = {};
    SQLULEN fetched = 0;
    SQLINTEGER ids[4] = {};
    SQLLEN ind[4] = {};
    ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0)));
    ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(4), 0)));
    ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0)));
    ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)));
    ASSERT_TRUE(Succeeded(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, ind)));
    ASSERT_TRUE(Succeeded(stmt.execDirect("SELECT id, v FROM scroll_gone ORDER BY id"))) << stmt.why();
    ASSERT_TRUE(Succeeded(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << stmt.why();
    ASSERT_EQ(fetched, 4u);
    const std::string victim = "3";
    ASSERT_TRUE(Succeeded(other.run("DELETE FROM scroll_gone WHERE id = " + victim, &why))) << why;
    ASSERT_TRUE(Succeeded(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << stmt.why();
    // The deleted row keeps its place in the keyset cursor's rowset, so the count stays at four
    // and only its status changes.
    ASSERT_EQ(fetched, 4u);
    // The keyset cursor reads each row afresh by its row id; the static one keeps what it read.
    const int gone = type == SQL_CURSOR_KEYSET_DRIVEN ? 2 : -1;
    // The cursor's own connection already sees the delete, so a static cursor still showing four
    // good rows is showing what it kept, not a delete that has yet to arrive.
    ASSERT_EQ(session.count("scroll_gone"), "3");
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(status[i], i == gone ? SQL_ROW_DELETED : SQL_ROW_SUCCESS) << i;
      // The buffer of a deleted row is not checked, as its content means nothing.
      if (i != gone) {
        EXPECT_EQ(ids[i], i + 1);
      }
    }
    // A refresh of the rowset reads the rows again as well: the next row goes too.
    ASSERT_TRUE(Succeeded(other.run("DELETE FROM scroll_gone WHERE id = 4", &why))) << why;
    // 99 is no ODBC row status, so an entry the refresh fails to write cannot pass for a fresh
    // result.
    for (SQLUSMALLINT& s : status) s = 99;
    // Row number 0 addresses the whole rowset. The keyset cursor must now report indexes 2 and 3,
    // ids 3 and 4, as deleted.
    ASSERT_TRUE(Succeeded(SQLSetPos(stmt, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE))) << stmt.why();
    for (int i = 0; i < 4; ++i) {
      const bool deleted = type == SQL_CURSOR_KEYSET_DRIVEN && i >= 2;
      EXPECT_EQ(status[i], deleted ? SQL_ROW_DELETED : SQL_ROW_SUCCESS) << "refresh " << i;
    }
  }
}

// Positions on the middle of three rows, changes the bound buffer and updates through SQLSetPos;
// the neighbours on both sides reveal an update that hits the wrong row.
TEST(DmScrollTest, SetPosUpdatesExactlyThePositionedRowOfAScrollingCursor) {
  CRV_REQUIRE_STATEMENTS();
  DmSession session;
  ASSERT_TRUE(session.connected()) << session.why();
  std::string why;
  ASSERT_TRUE(Succeeded(session.run("CREATE TABLE scroll_pos (id INTEGER PRIMARY KEY, v VARCHAR(20))", &why))) << why;
  for (SQLULEN type : {SQLULEN(SQL_CURSOR_STATIC), SQLULEN(SQL_CURSOR_KEYSET_DRIVEN)}) {
    SCOPED_TRACE(CursorName(type));
    ASSERT_NE(session.run("DELETE FROM scroll_pos", &why), SQL_ERROR) << why;
    ASSERT_TRUE(Succeeded(session.run("INSERT INTO scroll_pos VALUES (1, 'a'), (2, 'b'), (3, 'c')", &why))) << why;
    DmStatement stmt(session.dbc());
    ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(type), 0)));
    // The default concurrency is read-only, which allows no positioned update, so it is raised
    // before execution. It is read back before and after execution, as executing may substitute
    // another value.
    ASSERT_TRUE(Succeeded(
        SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0)));
    {
      SQLULEN asked = 0;
      ASSERT_TRUE(Succeeded(SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &asked, 0, nullptr)));
      ASSERT_EQ(asked, static_cast<SQLULEN>(SQL_CONCUR_VALUES)) << "before execution";
    }
    SQLINTEGER id = 0;
    char v[21] = {};
    SQLLEN idInd = 0, vInd = 0;
    ASSERT_TRUE(Succeeded(SQLBindCol(stmt, 1, SQL_C_SLONG, &id, 0, &idInd)));
    ASSERT_TRUE(Succeeded(SQLBindCol(stmt, 2, SQL_C_CHAR, v, sizeof v, &vInd)));
    // Plain SQL_SUCCESS is required: a changed cursor option would come back as
    // SQL_SUCCESS_WITH_INFO.
    ASSERT_EQ(stmt.execDirect("SELECT id, v FROM scroll_pos ORDER BY id"), SQL_SUCCESS) << stmt.why();
    SQLULEN concurrency = 0;
    ASSERT_TRUE(Succeeded(SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &concurrency, 0, nullptr)));
    EXPECT_EQ(concurrency, static_cast<SQLULEN>(SQL_CONCUR_VALUES));
    ASSERT_TRUE(Succeeded(SQLFetchScroll(stmt, SQL_FETCH_ABSOLUTE, 2))) << stmt.why();
    ASSERT_EQ(id, 2);
    std::snprintf(v, sizeof v, "changed");
    // The update takes the length from the indicator, which the fetch left at 1 for 'b'. Without
    // SQL_NTS only the "c" of "changed" would be written.
    vInd = SQL_NTS;
    // Row 1 here is the first row of the current rowset, not of the result. The rowset size is the
    // default of one, so it is the row with id 2.
    ASSERT_TRUE(Succeeded(SQLSetPos(stmt, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE))) << stmt.why();
    EXPECT_EQ(session.scalar("SELECT group_concat(v, ',') FROM (SELECT v FROM scroll_pos ORDER BY id)"),
              "a,changed,c");
  }
}

TEST(DmScrollTest, KeysetRequestsTheRowIdCannotServeRunAsStaticCursors) {
  CRV_REQUIRE_SCROLL_TABLE();
  DmSession session;
  ASSERT_TRUE(session.connected()) << session.why();
  // DISTINCT, a common table expression and GROUP BY. In all three the first value is 0 and the
  // last 4, so the same scrolling checks fit; the second returns 13 rows (ids 3 to 39), not five.
  const char* const texts[] = {
      "SELECT DISTINCT grp FROM scroll_rows ORDER BY grp",
      "WITH g(x) AS (SELECT grp FROM scroll_rows WHERE id < 40) SELECT x FROM g ORDER BY x",
      "SELECT grp, count(*) FROM scroll_rows GROUP BY grp ORDER BY grp",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    DmStatement stmt(session.dbc());
    ASSERT_TRUE(Succeeded(
        SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0)));
    const SQLRETURN rc = stmt.execDirect(text);
    // The substitution has to be announced, so plain success would fail here. The 01S02 record
    // must name both types, and the attribute must then report the type actually in use.
    ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << stmt.why();
    const auto records = stmt.diagnostics();
    const DiagRecord* changed = FindState(records, "01S02");
    ASSERT_NE(changed, nullptr) << Describe(records);
    EXPECT_NE(changed->message.find("SQL_CURSOR_KEYSET_DRIVEN to SQL_CURSOR_STATIC"), std::string::npos)
        << changed->message;
    SQLULEN type = 0;
    ASSERT_TRUE(Succeeded(SQLGetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, &type, 0, nullptr)));
    EXPECT_EQ(type, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
    // It scrolls: the last of the five groups, then back to the first.
    SQLINTEGER value = -1;
    SQLLEN indicator = 0;
    ASSERT_TRUE(Succeeded(SQLFetchScroll(stmt, SQL_FETCH_LAST, 0))) << stmt.why();
    ASSERT_TRUE(Succeeded(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, &indicator)));
    EXPECT_EQ(value, 4);
    ASSERT_TRUE(Succeeded(SQLFetchScroll(stmt, SQL_FETCH_FIRST, 0))) << stmt.why();
    ASSERT_TRUE(Succeeded(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, &indicator)));
    EXPECT_EQ(value, 0);
  }
}

// The table is built on the main thread before the workers start. Each worker has its own
// connection and statement, and the two walks use different cursor types.
TEST(DmScrollTest, TwoThreadsScrollTwoStatementsAtOnce) {
  CRV_REQUIRE_SCROLL_TABLE();
  constexpr int kThreads = 2;
  std::mutex lock;
  std::vector<std::string> failures;
  std::atomic<int> ready{0};
  auto work = [&](int t) {
    DmSession session;
    std::string failure;
    if (!session.connected()) {
      failure = "connect: " + session.why();
    } else {
      ready.fetch_add(1);
      // Waits for the other thread so that the walks overlap. The wait is bounded because a thread
      // that fails to connect never raises the count, and this one must still go on.
      for (int spin = 0; spin < 2000 && ready.load() < kThreads; ++spin) std::this_thread::yield();
      failure = Walk(session.dbc(), t == 0 ? SQL_CURSOR_STATIC : SQL_CURSOR_KEYSET_DRIVEN, 7);
    }
    if (!failure.empty()) {
      std::lock_guard<std::mutex> hold(lock);
      failures.push_back("thread " + std::to_string(t) + ": " + failure);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  // Joining first means failures can be read without the lock, and they are reported from the main
  // thread.
  for (std::thread& thread : threads) thread.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
}

}  // namespace
}  // namespace e2e
