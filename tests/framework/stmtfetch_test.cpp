// Fetching: the orientations of SQLFetchScroll and their edges before the start and past the
// end, the last-row search, SQLGetData in pieces, bound columns row-wise and column-wise with
// bind offsets in heap buffers of exact size, SQL_ATTR_MAX_LENGTH, the row statuses and rows
// fetched of short rowsets, rows that fail, allocation failures along a fetch and a piecewise
// read, and a shared explicit ARD used by a fetch on another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hxutilw/allocstep.h"
#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/baseinfo.h"
#include "framework/basestmt.h"
#include "framework/valuekind.h"
#include "hxutilw/basestr.h"
#include "stmt_double.h"

namespace {

using stmtdouble::Cell;

// A scripted statement whose result also answers absolute positioning, whose column hook
// converts like the product's (through convertColumnToC from the statement's read offset), and
// which counts rows with the framework's last-row search.
class FetchStatement : public stmtdouble::ScriptedStatement {
 public:
  explicit FetchStatement(BaseConnection* owner) : ScriptedStatement(owner) {}

  // Rows are numbered from 1 here but currentRow counts from 0, so row 4 of ten sets currentRow to
  // 3. A row outside the result is not a failure: the call returns 0 and reports SQL_ROW_NOROW
  // through status, and a caller has to look at both to tell "no such row" from an error.
  int fetchAbsoluteRow(SQLLEN row, SQLUSMALLINT* status, int forUpdate) override {
    ++absoluteFetches;
    if (forUpdate) ++forUpdateFetches;
    if (fails("fetchAbsoluteRow")) return fail();
    if (row >= 1 && row <= static_cast<SQLLEN>(result.rows.size())) {
      currentRow = row - 1;
      *status = SQL_ROW_SUCCESS;
    } else {
      // A miss parks the position just outside the rows: row 0 or below gives -1, and row 11 of
      // ten gives 10. Both values fail the range check in readColumnValue, so a column read after
      // a miss raises 07009 instead of indexing past the rows.
      currentRow = row < 1 ? -1 : static_cast<long>(result.rows.size());
      *status = SQL_ROW_NOROW;
    }
    return 0;
  }
  // Plays the driver's part of a column read: it finds the cell at currentRow and hands its raw
  // bytes to convertColumnToC. Cells hold text whatever the SQL type, so a SQL_INTEGER cell "11"
  // becomes a number in that conversion, and a cell "x" read as SQL_C_SLONG fails there with
  // 22018.
  int readColumnValue(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override {
    ++columnReads;
    if (fails("readColumnValue") || badRows.count(currentRow) != 0) return fail();
    // The order of these operands matters. The two checks of currentRow must come before the last
    // operand, which uses it as an index, and column 0 must be turned away because the cell is
    // taken at column - 1, which would wrap.
    if (currentRow < 0 || currentRow >= static_cast<long>(result.rows.size()) || column == 0 ||
        column > result.rows[static_cast<size_t>(currentRow)].size()) {
      raiseState(RT_STATE_07009);
      return 1;
    }
    const Cell& cell = result.rows[static_cast<size_t>(currentRow)][column - 1];
    // A NULL still passes the width of a terminator for the two character C types and 0 for the
    // others, since only character buffers end in one.
    if (cell.isNull) return buffer->setNull(static_cast<uint32_t>(cType == SQL_C_CHAR || cType == SQL_C_WCHAR ? terminatorBytes(cType) : 0));
    const SQLSMALLINT type = ird->recordAt(column)->type;
    // The kind is chosen from the IRD's SQL type, not from the cell. Binary columns read as
    // characters therefore come out as hex text, two digits a byte, while numbers and text are
    // both treated as characters.
    const int32_t kind = type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY ? KIND_BINARY : KIND_CHAR;
    return convertColumnToC(column, cType, *buffer, cell.bytes.data(), static_cast<SQLLEN>(cell.bytes.size()), kind);
  }
  // The qualified name turns off virtual dispatch, so the base class's search runs whatever
  // ScriptedStatement does with this hook. The search probes through fetchAbsoluteRow, which is
  // why absoluteFetches measures its cost.
  int findRowCount(SQLLEN* count) override { return BaseStatement::findRowCount(count); }

  // Raised on entry, before a scripted failure or a miss is decided, so it counts probes and
  // attempts as well as rows found.
  int absoluteFetches = 0;
  std::set<long> badRows;  // rows (from 0) whose columns fail with HY000
  int forUpdateFetches = 0;
  // Counts attempts, failed ones included. A value of 0 therefore proves that the column hook was
  // not called at all.
  int columnReads = 0;
};

// One statement with an open result of text rows "r1".."rN" in one VARCHAR column (or the
// given rows and types), of the given cursor type.
struct Fixture {
  // The destructor's body runs before members are destroyed, so the statement is deleted while the
  // connection in h still exists. Moving the delete into a member declared before h would reverse
  // that order.
  fwtest::Handles h;
  FetchStatement* stmt = nullptr;
  explicit Fixture(SQLULEN cursorType = SQL_CURSOR_STATIC) {
    h.conn->applicationCodePage = 106;
    h.conn->clientEncoding = 106;
    stmt = new FetchStatement(h.conn);
    // EXPECT rather than ASSERT, because the fatal form returns from the function and cannot be
    // used in a constructor. A failed init therefore shows up as a failure but does not stop the
    // test.
    EXPECT_EQ(stmt->init(), 0);
    stmt->options.cursorType = cursorType;
  }
  ~Fixture() { delete stmt; }
  // Puts the statement where a successful execute and describe would leave it: rows in place, one
  // IRD record per type, the described flag set, and the position before the first row. The ASSERT
  // inside leaves only this function, so a test carries on after a failure here. Empty lists give
  // a result without columns.
  void open(std::vector<std::vector<Cell>> rows, std::vector<SQLSMALLINT> types) {
    stmt->result.rows = std::move(rows);
    stmt->resultColumns = static_cast<uint32_t>(types.size());
    ASSERT_EQ(stmt->ensureDescRecords(static_cast<int32_t>(types.size()), BaseStatement::RecIrd), 0);
    // Types count from 0 and descriptor records from 1, since record 0 belongs to the bookmark
    // column. Each column gets the same length and precision whatever its type.
    for (size_t i = 0; i < types.size(); ++i) {
      BaseDescRecord* r = stmt->ird->recordAt(static_cast<int32_t>(i + 1));
      r->type = types[i];
      r->length = 4000;
      r->precision = 10;
    }
    stmt->stateFlags |= BaseStatement::StResultDescribed;
    stmt->state = BaseStatement::StateExecutedWithResult;
    // A rowsetStart of 0 means before the start, and currentRow -1 is the matching position in the
    // scripted rows. Both have to be reset together, or the first SQL_FETCH_NEXT would not begin
    // at row 1.
    stmt->rowsetStart = 0;
    stmt->currentRow = -1;
  }
  // With n of 0 the result is open and has its column but no rows. In the tests that bind
  // eight-byte elements the longest value is "r10", four bytes with its terminator, so no cut
  // disturbs them.
  void openNumbered(int n) {
    std::vector<std::vector<Cell>> rows;
    for (int i = 1; i <= n; ++i) {
      std::string value(1, 'r');
      value += std::to_string(i);
      rows.push_back({Cell::text(value)});
    }
    open(rows, {SQL_VARCHAR});
  }
  // Looks at currentArd on each call, so it follows a test that puts an explicit descriptor in
  // place of the implicit one. The cast gives null for an object of another class.
  BaseAppDescriptor* ard() { return dynamic_cast<BaseAppDescriptor*>(stmt->currentArd); }
  BaseImplDescriptor* irdHeader() { return dynamic_cast<BaseImplDescriptor*>(stmt->ird); }
  // Joins the SQLSTATEs in record order with commas, for example "01S01,22018", and gives an empty
  // string when there are no records. Comparing the whole string therefore checks the number and
  // the order of the records too.
  std::string states() {
    std::string out;
    for (int i = 1; i <= stmt->diagnostics.diagCount(); ++i) {
      if (!out.empty()) out += ",";
      out += fwtest::stateOf(stmt->diagnostics, i);
    }
    return out;
  }
};

// Reads up to the first zero byte, so the buffer must hold a terminator. It suits values a fetch
// has completed, not buffers that still hold only the 0xEE filler.
std::string narrow(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p)); }

// ---------------------------------------------------------------- orientations

struct Step {
  SQLSMALLINT orientation;
  // A row number for ABSOLUTE, a distance from the current rowset for RELATIVE and from the
  // bookmarked row for BOOKMARK. The other orientations take no offset, and the tables pass 0 for
  // them.
  SQLLEN offset;
};

struct OrientationCase {
  const char* name;
  std::vector<Step> before;  // moves that set the position, each expected to succeed or end
  Step step;
  SQLRETURN rc;
  // Fewer than three values mean a short rowset at the end of the result, whose remaining statuses
  // must be SQL_ROW_NOROW. It is empty where the call gives SQL_NO_DATA.
  std::vector<std::string> rows;  // the rowset's values, in order
  // Counted from 1 for a rowset that exists. After SQL_NO_DATA it tells on which side the cursor
  // left the result: 0 before the start, kEnd after the end.
  SQLULEN startAfter;             // rowsetStart afterwards
  bool warned01S06;
};

// All bits set, so it lies above the row numbers used here, just as 0 lies below them. The two
// ends must stay distinct because SQL_FETCH_PRIOR leads to the last rowset from one and to no data
// from the other.
constexpr SQLULEN kEnd = ~static_cast<SQLULEN>(0);

TEST(FetchOrientation, EveryOrientationOnTenRowsInRowsetsOfThree) {
  // With ten rows and three to a rowset, PRIOR after the end starts at 10 - 3 + 1 = 8, and
  // ABSOLUTE -1 at 10 + 1 - 1 = 10, a rowset of one. PRIOR from row 2 would start at -1 and is
  // moved to row 1 with 01S06. RELATIVE -2 from row 2 is moved likewise, but -5 from row 4 reaches
  // back further than a rowset and ends before the start.
  const OrientationCase cases[] = {
      {"next from before the start", {}, {SQL_FETCH_NEXT, 0}, SQL_SUCCESS, {"r1", "r2", "r3"}, 1, false},
      {"next steps by the rowset", {{SQL_FETCH_NEXT, 0}}, {SQL_FETCH_NEXT, 0}, SQL_SUCCESS, {"r4", "r5", "r6"}, 4, false},
      {"short last rowset",
       {{SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0}},
       {SQL_FETCH_NEXT, 0},
       SQL_SUCCESS,
       {"r10"},
       10,
       false},
      {"next past the end",
       {{SQL_FETCH_ABSOLUTE, 10}},
       {SQL_FETCH_NEXT, 0},
       SQL_NO_DATA,
       {},
       kEnd,
       false},
      {"next after the end", {{SQL_FETCH_ABSOLUTE, 11}}, {SQL_FETCH_NEXT, 0}, SQL_NO_DATA, {}, kEnd, false},
      {"prior after the end is the last rowset",
       {{SQL_FETCH_ABSOLUTE, 11}},
       {SQL_FETCH_PRIOR, 0},
       SQL_SUCCESS,
       {"r8", "r9", "r10"},
       8,
       false},
      {"prior from the first row", {{SQL_FETCH_FIRST, 0}}, {SQL_FETCH_PRIOR, 0}, SQL_NO_DATA, {}, 0, false},
      {"prior from the second row", {{SQL_FETCH_ABSOLUTE, 2}}, {SQL_FETCH_PRIOR, 0}, SQL_SUCCESS_WITH_INFO, {"r1", "r2", "r3"}, 1, true},
      {"prior before the start", {}, {SQL_FETCH_PRIOR, 0}, SQL_NO_DATA, {}, 0, false},
      {"first", {{SQL_FETCH_ABSOLUTE, 6}}, {SQL_FETCH_FIRST, 0}, SQL_SUCCESS, {"r1", "r2", "r3"}, 1, false},
      {"last", {}, {SQL_FETCH_LAST, 0}, SQL_SUCCESS, {"r8", "r9", "r10"}, 8, false},
      {"absolute 0", {{SQL_FETCH_FIRST, 0}}, {SQL_FETCH_ABSOLUTE, 0}, SQL_NO_DATA, {}, 0, false},
      {"absolute 5", {}, {SQL_FETCH_ABSOLUTE, 5}, SQL_SUCCESS, {"r5", "r6", "r7"}, 5, false},
      {"absolute -1", {}, {SQL_FETCH_ABSOLUTE, -1}, SQL_SUCCESS, {"r10"}, 10, false},
      {"absolute -10", {}, {SQL_FETCH_ABSOLUTE, -10}, SQL_SUCCESS, {"r1", "r2", "r3"}, 1, false},
      {"absolute -11 before the start", {}, {SQL_FETCH_ABSOLUTE, -11}, SQL_NO_DATA, {}, 0, false},
      {"absolute past the end", {}, {SQL_FETCH_ABSOLUTE, 11}, SQL_NO_DATA, {}, kEnd, false},
      {"relative -2 from rows 2-4", {{SQL_FETCH_ABSOLUTE, 2}}, {SQL_FETCH_RELATIVE, -2}, SQL_SUCCESS_WITH_INFO, {"r1", "r2", "r3"}, 1, true},
      {"relative -5 from rows 4-6", {{SQL_FETCH_ABSOLUTE, 4}}, {SQL_FETCH_RELATIVE, -5}, SQL_NO_DATA, {}, 0, false},
      {"relative +2", {{SQL_FETCH_FIRST, 0}}, {SQL_FETCH_RELATIVE, 2}, SQL_SUCCESS, {"r3", "r4", "r5"}, 3, false},
      {"relative 0 refetches", {{SQL_FETCH_ABSOLUTE, 4}}, {SQL_FETCH_RELATIVE, 0}, SQL_SUCCESS, {"r4", "r5", "r6"}, 4, false},
      {"relative 1 from before the start", {}, {SQL_FETCH_RELATIVE, 1}, SQL_SUCCESS, {"r1", "r2", "r3"}, 1, false},
      {"relative 0 from before the start", {}, {SQL_FETCH_RELATIVE, 0}, SQL_NO_DATA, {}, 0, false},
      {"relative -1 after the end", {{SQL_FETCH_ABSOLUTE, 11}}, {SQL_FETCH_RELATIVE, -1}, SQL_SUCCESS, {"r10"}, 10, false},
      {"relative +1 after the end", {{SQL_FETCH_ABSOLUTE, 11}}, {SQL_FETCH_RELATIVE, 1}, SQL_NO_DATA, {}, kEnd, false},
      {"bookmark 4 + 2", {}, {SQL_FETCH_BOOKMARK, 2}, SQL_SUCCESS, {"r6", "r7", "r8"}, 6, false},
      {"bookmark 4 - 4 before the start", {}, {SQL_FETCH_BOOKMARK, -4}, SQL_NO_DATA, {}, 0, false},
  };
  // Each case gets its own fixture, so neither the position nor a cached row count of one case can
  // help or spoil the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.h.conn->cursorMasks[BaseConnection::MaskStatic] = 0x400000;  // emulated bookmarks
    f.openNumbered(10);
    f.stmt->options.setOption(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
    // The option holds the address of this variable, not its value, so it must live until the last
    // fetch of the case. An emulated bookmark is a row number, so 4 with an offset of 2 gives a
    // rowset starting at row 6.
    SQLLEN bookmark = 4;
    f.stmt->options.setOption(SQL_ATTR_FETCH_BOOKMARK_PTR, reinterpret_cast<SQLULEN>(&bookmark));
    f.ard()->arraySize = 3;
    // Column-wise: exactly three 8-byte values and three indicators.
    std::unique_ptr<unsigned char[]> values(new unsigned char[24]);
    std::unique_ptr<SQLLEN[]> lengths(new SQLLEN[3]);
    std::unique_ptr<SQLUSMALLINT[]> statuses(new SQLUSMALLINT[3]);
    // No rowset of three can give 99, so the later check for 0 proves that a fetch without data
    // writes the count instead of leaving it alone.
    SQLULEN fetched = 99;
    f.irdHeader()->rowsProcessedPtr = &fetched;
    f.irdHeader()->arrayStatusPtr = statuses.get();
    ASSERT_EQ(f.stmt->bindCol(1, SQL_C_CHAR, values.get(), 8, lengths.get()), SQL_SUCCESS);
    for (const Step& s : c.before) {
      const SQLRETURN rc = f.stmt->fetchScroll(s.orientation, s.offset);
      // SQL_SUCCESS_WITH_INFO is not accepted here. A preparing move that gets shifted to row 1
      // with 01S06 would stop the case, because its start would not be the one the case assumes.
      ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << rc;
    }
    // Refilled after the preparing moves, which write into the same buffers. Without this a row
    // left over from an earlier rowset could pass for one written by the fetch under test.
    std::memset(values.get(), 0xEE, 24);
    for (int i = 0; i < 3; ++i) statuses[i] = 0xEEEE;
    const SQLRETURN rc = f.stmt->fetchScroll(c.step.orientation, c.step.offset);
    EXPECT_EQ(rc, c.rc) << f.states();
    EXPECT_EQ(f.stmt->rowsetStart, c.startAfter);
    // Compared in both directions, so a case fails for a warning it should not have as well as for
    // one that is absent.
    EXPECT_EQ(f.states().find("01S06") != std::string::npos, c.warned01S06) << f.states();
    if (rc == SQL_NO_DATA) {
      EXPECT_EQ(fetched, 0u);
      continue;
    }
    EXPECT_EQ(fetched, c.rows.size());
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      if (i < c.rows.size()) {
        EXPECT_EQ(narrow(values.get() + 8 * i), c.rows[i]);
        EXPECT_EQ(lengths[i], static_cast<SQLLEN>(c.rows[i].size()));
        EXPECT_EQ(statuses[i], SQL_ROW_SUCCESS);
      } else {
        // One byte is enough, because a value written for this row, even an empty one with its
        // terminator, would start here.
        EXPECT_EQ(values[8 * i], 0xEE) << "nothing written for a missing row";
        EXPECT_EQ(statuses[i], SQL_ROW_NOROW);
      }
    }
  }
}

struct RefusedCase {
  const char* name;
  SQLULEN cursorType;
  SQLSMALLINT orientation;
  SQLULEN useBookmarks;
  // When false, SQL_ATTR_FETCH_BOOKMARK_PTR is left unset although bookmarks are on, which gives
  // HY111 rather than the HY106 of an orientation that is not allowed.
  bool bookmarkPointer;
  std::string state;
};

TEST(FetchOrientation, RefusedOrientations) {
  const RefusedCase cases[] = {
      {"prior on a forward-only cursor", SQL_CURSOR_FORWARD_ONLY, SQL_FETCH_PRIOR, SQL_UB_OFF, true, "HY106"},
      {"bookmark with bookmarks off", SQL_CURSOR_STATIC, SQL_FETCH_BOOKMARK, SQL_UB_OFF, true, "HY106"},
      {"bookmark without its pointer", SQL_CURSOR_STATIC, SQL_FETCH_BOOKMARK, SQL_UB_VARIABLE, false, "HY111"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.cursorType);
    f.h.conn->cursorMasks[BaseConnection::MaskStatic] = 0x400000;
    f.openNumbered(5);
    f.stmt->options.setOption(SQL_ATTR_USE_BOOKMARKS, c.useBookmarks);
    SQLLEN bookmark = 2;
    if (c.bookmarkPointer) f.stmt->options.setOption(SQL_ATTR_FETCH_BOOKMARK_PTR, reinterpret_cast<SQLULEN>(&bookmark));
    EXPECT_EQ(f.stmt->fetchScroll(c.orientation, 0), SQL_ERROR);
    EXPECT_EQ(f.states(), c.state);
    // No case moves before its refused call, so 0 is the position from open(). A refusal that had
    // already worked out a new start would show up here.
    EXPECT_EQ(f.stmt->rowsetStart, 0u) << "the position stays";
  }
  // The forward-only refusal names the rule.
  Fixture f(SQL_CURSOR_FORWARD_ONLY);
  f.openNumbered(2);
  // FIRST is refused even though the cursor still stands before row 1 and the rowset would be the
  // same as for NEXT. The rule depends on the orientation, not on where it would lead.
  EXPECT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_ERROR);
  EXPECT_NE(fwtest::textOf(f.stmt->diagnostics, 1).find(u"only SQL_FETCH_NEXT is supported"), std::u16string::npos);
}

// A forward-only cursor walks with the driver's next-row hook and remembers its end.
TEST(FetchForwardOnly, RowsetsThenTheEndWithoutTheDriver) {
  // Four rows in rowsets of three give r1 to r3, then r4 alone, then no data. The short rowset is
  // still SQL_SUCCESS; the count of 1 and the two SQL_ROW_NOROW statuses are what tell the
  // application that it is short.
  Fixture f(SQL_CURSOR_FORWARD_ONLY);
  f.openNumbered(4);
  f.ard()->arraySize = 3;
  std::unique_ptr<unsigned char[]> values(new unsigned char[24]);
  std::unique_ptr<SQLLEN[]> lengths(new SQLLEN[3]);
  std::unique_ptr<SQLUSMALLINT[]> statuses(new SQLUSMALLINT[3]);
  SQLULEN fetched = 0;
  f.irdHeader()->rowsProcessedPtr = &fetched;
  f.irdHeader()->arrayStatusPtr = statuses.get();
  ASSERT_EQ(f.stmt->bindCol(1, SQL_C_CHAR, values.get(), 8, lengths.get()), SQL_SUCCESS);
  EXPECT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  EXPECT_EQ(fetched, 3u);
  EXPECT_EQ(narrow(values.get() + 16), "r3");
  EXPECT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(narrow(values.get()), "r4");
  EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(statuses[1], SQL_ROW_NOROW);
  EXPECT_EQ(statuses[2], SQL_ROW_NOROW);
  EXPECT_EQ(f.stmt->fetch(), SQL_NO_DATA);
  // Cleared after the fetch that found the end, since that one may have had to ask the driver.
  // From here on an entry in calls would mean that the remembered end was not used.
  f.stmt->calls.clear();
  EXPECT_EQ(f.stmt->fetch(), SQL_NO_DATA);
  EXPECT_TRUE(f.stmt->calls.empty()) << "after the end the driver is not asked again";
  // Absolute positioning is for scrollable cursors. A count other than 0 would mean that the
  // forward-only path had taken the scrolling one.
  EXPECT_EQ(f.stmt->absoluteFetches, 0);
}

// SQLExtendedFetch reports through its own row count (SQLULEN) and status array, not the IRD's.
TEST(FetchExtended, ShortLastRowsetThroughItsOwnArrays) {
  Fixture f(SQL_CURSOR_STATIC);
  f.openNumbered(5);
  // The two rowset sizes are set apart on purpose: 3 here for SQLExtendedFetch, 1 in the ARD for
  // SQLFetchScroll. Using the wrong one changes the counts, so five rows must come as 3 and then
  // 2.
  f.stmt->options.rowsetSize = 3;
  std::unique_ptr<unsigned char[]> values(new unsigned char[24]);
  std::unique_ptr<SQLLEN[]> lengths(new SQLLEN[3]);
  // 7 is none of ODBC's row status values and 77 is no possible count here, so a write by
  // SQLExtendedFetch into the IRD's fields is noticed.
  SQLUSMALLINT irdStatuses[3] = {7, 7, 7};
  SQLULEN irdFetched = 77;
  f.irdHeader()->arrayStatusPtr = irdStatuses;
  f.irdHeader()->rowsProcessedPtr = &irdFetched;
  f.ard()->arraySize = 1;  // SQLExtendedFetch takes SQL_ROWSET_SIZE instead
  ASSERT_EQ(f.stmt->bindCol(1, SQL_C_CHAR, values.get(), 8, lengths.get()), SQL_SUCCESS);
  std::unique_ptr<SQLUSMALLINT[]> statuses(new SQLUSMALLINT[3]);
  SQLULEN count = 0;
  ASSERT_EQ(f.stmt->extendedFetch(SQL_FETCH_NEXT, 0, &count, statuses.get()), SQL_SUCCESS);
  EXPECT_EQ(count, 3u);
  ASSERT_EQ(f.stmt->extendedFetch(SQL_FETCH_NEXT, 0, &count, statuses.get()), SQL_SUCCESS);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(statuses[1], SQL_ROW_SUCCESS);
  EXPECT_EQ(statuses[2], SQL_ROW_NOROW);
  EXPECT_EQ(narrow(values.get() + 8), "r5");
  EXPECT_EQ(irdStatuses[0], 7) << "the IRD's array is not this call's";
  EXPECT_EQ(irdFetched, 77u);
  EXPECT_EQ(f.stmt->extendedFetch(SQL_FETCH_NEXT, 0, &count, statuses.get()), SQL_NO_DATA);
  EXPECT_EQ(count, 0u);
  // SQLFetchScroll goes back to the IRD's array and the ARD's array size.
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  // The rowset is now one row, from the ARD's array size, and the IRD's fields are used again. The
  // second status keeps its 7 because it lies outside this rowset.
  EXPECT_EQ(irdFetched, 1u);
  EXPECT_EQ(irdStatuses[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(irdStatuses[1], 7) << "a rowset of one";
}

// Row 5 of thread 2 is "t2-5". As thread and row are both in the text, a value that strays from
// another statement or another row cannot match by chance.
std::string rowText(int thread, int row) {
  std::string out(1, 't');
  out += std::to_string(thread);
  out.push_back('-');
  out += std::to_string(row);
  return out;
}

// Statements of one connection fetching on several threads share nothing of the fetch state.
TEST(FetchThreads, StatementsOfOneConnectionFetchAtOnce) {
  // The connection is shared, while each thread has its own statement, bound buffer and length.
  // Rows and descriptor records are all prepared on the main thread before the first worker
  // starts, so the workers meet only in the connection.
  fwtest::Handles h;
  h.conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  h.conn->applicationCodePage = 106;
  h.conn->clientEncoding = 1014;
  constexpr int kThreads = 4;
  std::vector<std::unique_ptr<FetchStatement>> statements;
  for (int t = 0; t < kThreads; ++t) {
    statements.emplace_back(new FetchStatement(h.conn));
    FetchStatement* s = statements.back().get();
    ASSERT_EQ(s->init(), 0);
    s->options.cursorType = SQL_CURSOR_STATIC;
    // The two added bytes are one character in UTF-8. They must arrive as the single unit U+00E9,
    // so a plain widening of bytes would not pass, and the text has to go through the converter on
    // all threads at once.
    for (int i = 0; i < 8; ++i) s->result.rows.push_back({Cell::text(rowText(t, i) + "\xC3\xA9")});
    s->resultColumns = 1;
    ASSERT_EQ(s->ensureDescRecords(1, BaseStatement::RecIrd), 0);
    s->ird->recordAt(1)->type = SQL_VARCHAR;
    s->ird->recordAt(1)->length = 100;
    s->stateFlags |= BaseStatement::StResultDescribed;
    s->state = BaseStatement::StateExecutedWithResult;
  }
  // The workers count their failures instead of asserting, because a fatal assertion in a thread
  // would leave just that lambda. The total is checked after the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      FetchStatement* s = statements[static_cast<size_t>(t)].get();
      // bindCol takes the length in bytes: 16 units are 32 bytes. The longest text here, such as
      // "t3-7" and the accented letter, takes 5 units and a terminator.
      std::unique_ptr<char16_t[]> text(new char16_t[16]);
      SQLLEN length = 0;
      if (s->bindCol(1, SQL_C_WCHAR, text.get(), 32, &length) != SQL_SUCCESS) ++wrong;
      for (int round = 0; round < 100; ++round) {
        // Runs through rows 1 to 8 and starts again: round 7 gives row 8 and round 8 gives row 1.
        // The texts were made from indexes beginning at 0, so the expected one uses row - 1.
        const SQLLEN row = round % 8 + 1;
        if (s->fetchScroll(SQL_FETCH_ABSOLUTE, row) != SQL_SUCCESS) {
          ++wrong;
          // A failed fetch leaves no value for this round, so comparing the buffer would count the
          // same failure twice.
          continue;
        }
        std::u16string expect;
        for (char c : rowText(t, static_cast<int>(row - 1))) expect.push_back(static_cast<char16_t>(c));
        expect.push_back(u'\u00E9');
        if (std::u16string(text.get()) != expect) ++wrong;
        // Asking for the row count in each round puts the statement's counting between two
        // fetches, and a position or count shared by the statements would come out wrong.
        SQLLEN last = 0;
        if (s->getResultRowCount(&last) != 0 || last != 8) ++wrong;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// ---------------------------------------------------------------- the last-row search

TEST(FetchRowCount, LastRowSearchAcrossSizesAndMaxRows) {
  // The sizes lie on both sides of small powers of two and include an empty result. MAX_ROWS caps
  // the count without raising it: 10 rows with a limit of 7 count as 7, with a limit of 20 as 10,
  // and a limit of 0 means none.
  struct Case {
    int rows;
    SQLULEN maxRows;
    SQLLEN expect;
  };
  const Case cases[] = {{0, 0, 0},  {1, 0, 1},    {2, 0, 2},    {3, 0, 3},  {5, 0, 5},
                        {64, 0, 64}, {1000, 0, 1000}, {10, 7, 7}, {10, 20, 10}, {1, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, max " + std::to_string(c.maxRows));
    Fixture f;
    f.openNumbered(c.rows);
    f.stmt->options.setOption(SQL_ATTR_MAX_ROWS, c.maxRows);
    // A count cannot be negative, so -5 shows whether the search wrote its result, which matters
    // for the empty result whose answer is 0.
    SQLLEN count = -5;
    ASSERT_EQ(f.stmt->findRowCount(&count), 0);
    EXPECT_EQ(count, c.expect);
    // About 2 log2(n) probes, not one per row.
    EXPECT_LE(f.stmt->absoluteFetches, 2 * 11 + 4);
  }
}

// The last rowset is measured from the limited count, not from the real end of the result: 7 - 3 +
// 1 = 5, so it holds r5 to r7 although rows 8 to 10 exist.
TEST(FetchRowCount, LastWithMaxRowsSeven) {
  Fixture f;
  f.openNumbered(10);
  f.stmt->options.setOption(SQL_ATTR_MAX_ROWS, 7);
  f.ard()->arraySize = 3;
  std::unique_ptr<unsigned char[]> values(new unsigned char[24]);
  std::unique_ptr<SQLLEN[]> lengths(new SQLLEN[3]);
  ASSERT_EQ(f.stmt->bindCol(1, SQL_C_CHAR, values.get(), 8, lengths.get()), SQL_SUCCESS);
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS) << f.states();
  EXPECT_EQ(narrow(values.get()), "r5");
  EXPECT_EQ(narrow(values.get() + 16), "r7");
  // Cached: a second LAST does not search again.
  const int probes = f.stmt->absoluteFetches;
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS);
  EXPECT_EQ(f.stmt->absoluteFetches - probes, 4) << "three rows and the reposition";
}

// ---------------------------------------------------------------- SQLGetData

struct PieceRun {
  SQLRETURN rc;
  // -999 is set before the call and is neither a length nor one of ODBC's negative indicators, so
  // it tells a length that was not written from a real one.
  SQLLEN length;
  std::string text;  // narrow text up to the terminator
};

// Makes one SQLGetData call into a fresh heap buffer of exactly the given capacity, so a memory
// checker sees a write of one byte too many. The position inside the column is kept by the
// statement, so repeated calls give successive pieces.
PieceRun getPiece(Fixture& f, SQLUSMALLINT column, SQLSMALLINT cType, SQLLEN capacity) {
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(capacity)]);
  std::memset(buffer.get(), 0xEE, static_cast<size_t>(capacity));
  PieceRun run{SQL_ERROR, -999, {}};
  run.rc = f.stmt->getData(column, cType, buffer.get(), capacity, &run.length);
  if (SQL_SUCCEEDED(run.rc) && capacity > 0) {
    // The capacity bounds the loop, so a piece without a terminator is returned with its filler
    // rather than read beyond the buffer. The text ends at the first zero byte, which for wide
    // ASCII text is right after the first letter; use it for narrow pieces.
    for (SQLLEN i = 0; i < capacity && buffer[static_cast<size_t>(i)] != 0; ++i) run.text.push_back(static_cast<char>(buffer[static_cast<size_t>(i)]));
  }
  return run;
}

// Each piece of ten bytes carries nine characters and a terminator. The length reported is what
// was left before the call: 25, then 25 - 9 = 16, then 7. The last seven characters fit with their
// terminator, so that call is a plain success, and the one after it has no data.
TEST(FetchGetData, TenBytePiecesOfTwentyFive) {
  Fixture f(SQL_CURSOR_FORWARD_ONLY);
  f.open({{Cell::text("abcdefghijklmnopqrstuvwxy"), Cell::text("second")}}, {SQL_VARCHAR, SQL_VARCHAR});
  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  const PieceRun p1 = getPiece(f, 1, SQL_C_CHAR, 10);
  EXPECT_EQ(p1.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(f.states(), "01004");
  EXPECT_EQ(p1.length, 25);
  EXPECT_EQ(p1.text, "abcdefghi");
  const PieceRun p2 = getPiece(f, 1, SQL_C_CHAR, 10);
  EXPECT_EQ(p2.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(p2.length, 16);
  EXPECT_EQ(p2.text, "jklmnopqr");
  const PieceRun p3 = getPiece(f, 1, SQL_C_CHAR, 10);
  EXPECT_EQ(p3.rc, SQL_SUCCESS);
  EXPECT_EQ(p3.length, 7);
  EXPECT_EQ(p3.text, "stuvwxy");
  EXPECT_EQ(getPiece(f, 1, SQL_C_CHAR, 10).rc, SQL_NO_DATA);
  // The next column starts afresh; going back needs SQL_GD_ANY_ORDER.
  EXPECT_EQ(getPiece(f, 2, SQL_C_CHAR, 10).text, "second");
  // Column 2 has been read in between, so column 1 is no longer the current one. Without the
  // extension the statement refuses to go back instead of giving stale or repeated data.
  EXPECT_EQ(getPiece(f, 1, SQL_C_CHAR, 10).rc, SQL_ERROR);
  EXPECT_EQ(f.states(), "07009");
  // The driver's answer is changed on a statement already in use, and the next call must follow
  // it. Column 1 then starts again from its first byte, so the buffer of 30 gets all 25
  // characters.
  f.h.conn->flagsA |= BaseConnection::DriverAnswersAllInfo;
  f.h.conn->driverAnswers[SQL_GETDATA_EXTENSIONS] = {FW_INFO_MASK, SQL_GD_ANY_ORDER, u""};
  EXPECT_EQ(getPiece(f, 1, SQL_C_CHAR, 30).text, "abcdefghijklmnopqrstuvwxy");
}

// The refusals follow one another on one statement, in the order an application could meet them:
// before the first row, a changed C type in the middle of a value, a column past the last, the
// bookmark column, and after the end. The errors must not move the cursor, or the fetch of the
// only row and the one that finds the end would give other results.
TEST(FetchGetData, TypeChangeBetweenPiecesAndStates) {
  Fixture f(SQL_CURSOR_FORWARD_ONLY);
  f.open({{Cell::text("abcdefghijklmnopqrstuvwxy")}}, {SQL_VARCHAR});
  EXPECT_EQ(getPiece(f, 1, SQL_C_CHAR, 10).rc, SQL_ERROR) << "not on a row yet";
  EXPECT_EQ(f.states(), "24000");
  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  EXPECT_EQ(getPiece(f, 1, SQL_C_CHAR, 10).rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(getPiece(f, 1, SQL_C_BINARY, 10).rc, SQL_ERROR);
  EXPECT_EQ(f.states(), "HY003");
  EXPECT_EQ(getPiece(f, 2, SQL_C_CHAR, 10).rc, SQL_ERROR);
  EXPECT_EQ(f.states(), "07009");
  EXPECT_EQ(getPiece(f, 0, SQL_C_CHAR, 10).rc, SQL_ERROR) << "bookmarks are off";
  EXPECT_EQ(f.states(), "07009");
  EXPECT_EQ(f.stmt->fetch(), SQL_NO_DATA);
  EXPECT_EQ(getPiece(f, 1, SQL_C_CHAR, 10).rc, SQL_ERROR) << "after the end";
  EXPECT_EQ(f.states(), "24000");
}

// Hex text of binary data in buffers whose usable room is no multiple of one byte's text: the
// pieces join to the whole text, nothing skipped and nothing repeated.
TEST(FetchGetData, HexTextInOddBuffersReadWhole) {
  // A data byte takes two hex digits, so four bytes in wide text. In a buffer of 11 the terminator
  // takes 2 and leaves 9, which is no multiple of 4. If the read offset advanced by the room
  // rather than by the bytes converted, digits would be lost or repeated between pieces.
  struct Case {
    SQLSMALLINT cType;
    SQLLEN capacity;
  };
  const Case cases[] = {{SQL_C_WCHAR, 11}, {SQL_C_WCHAR, 13}, {SQL_C_WCHAR, 7}, {SQL_C_CHAR, 10}, {SQL_C_CHAR, 4}};
  std::string bytes;
  // 37 is odd, so the 23 values are all different and a skipped or doubled byte cannot go
  // unnoticed. Many of them are above 127, which tests the digits of bytes that are negative as
  // plain char.
  for (int i = 0; i < 23; ++i) bytes.push_back(static_cast<char>(i * 37 + 5));
  std::string expect;
  static const char kHex[] = "0123456789ABCDEF";
  // Read as unsigned char, so the shift gives an index from 0 to 15. The first two bytes, 5 and
  // 42, become "05" and "2A", leading zero included.
  for (unsigned char b : bytes) {
    expect.push_back(kHex[b >> 4]);
    expect.push_back(kHex[b & 15]);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.cType) + " in " + std::to_string(c.capacity));
    Fixture f(SQL_CURSOR_FORWARD_ONLY);
    f.h.conn->clientEncoding = 1014;  // wide buffers in UTF-16
    f.open({{Cell::text(bytes)}}, {SQL_VARBINARY});
    ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
    std::string got;
    SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
    int calls = 0;
    // The limit of 200 stops a read that makes no progress from looping for good. Even at one data
    // byte per call the value needs no more than 23 calls.
    for (; calls < 200 && rc == SQL_SUCCESS_WITH_INFO; ++calls) {
      std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(c.capacity)]);
      SQLLEN length = 0;
      rc = f.stmt->getData(1, c.cType, buffer.get(), c.capacity, &length);
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << f.states();
      const size_t unit = c.cType == SQL_C_WCHAR ? 2 : 1;
      for (size_t i = 0; i + unit <= static_cast<size_t>(c.capacity); i += unit) {
        // A wide hex digit has a zero high byte, so one zero does not end the text there. The
        // terminator is a whole unit of two zero bytes, found by stepping a unit at a time.
        if (buffer[i] == 0 && (unit == 1 || buffer[i + 1] == 0)) break;
        // The low byte comes first in these UTF-16 buffers and holds the whole digit, as hex
        // digits are ASCII. The expected text can therefore be one narrow string for both C types.
        got.push_back(static_cast<char>(buffer[i]));
      }
    }
    EXPECT_EQ(rc, SQL_SUCCESS);
    EXPECT_EQ(got, expect);
    // Null pointers and no capacity are acceptable here because a column read to its end has
    // nothing to write. It also shows that the loop stopped at the true end of the value.
    EXPECT_EQ(f.stmt->getData(1, c.cType, nullptr, 0, nullptr), SQL_NO_DATA);
  }
}

// ---------------------------------------------------------------- bound columns

// Row-wise binding: rows of 40 bytes holding a 4-byte number at 0, its indicator at 8, a 10-byte
// text at 16 and the text's length at 32; the bind offset moves everything by 8 bytes.
TEST(FetchBinding, RowWiseWithBindOffsetFillsExactlyTheRightBytes) {
  Fixture f(SQL_CURSOR_STATIC);
  f.open({{Cell::text("11"), Cell::text("one")}, {Cell::text("22"), Cell::text("two")}, {Cell::text("33"), Cell::text("three")}},
         {SQL_INTEGER, SQL_VARCHAR});
  constexpr size_t kRow = 40;
  constexpr SQLLEN kOffset = 8;
  constexpr size_t kRows = 3;
  // 8 + 3 * 40 = 128 bytes. The last row's length occupies the final eight bytes, so a wrong
  // stride or an offset added twice runs out of the allocation.
  const size_t size = kOffset + kRows * kRow;
  std::unique_ptr<unsigned char[]> area(new unsigned char[size]);
  std::memset(area.get(), 0xEE, size);
  // The ARD keeps the address of this variable and the fetch reads it when it runs, so it has to
  // stay alive as long as the binding is used.
  SQLLEN offset = kOffset;
  f.ard()->arraySize = kRows;
  f.ard()->bindType = kRow;
  f.ard()->bindOffsetPtr = &offset;
  // Bound at the addresses of row 0 without the offset, which the fetch adds: the text of the
  // second row belongs at 8 + 40 + 16 = 64. The buffer length of 0 does no harm, since a
  // fixed-size C type has its own size.
  ASSERT_EQ(f.stmt->bindCol(1, SQL_C_SLONG, area.get() + 0, 0, reinterpret_cast<SQLLEN*>(area.get() + 8)), SQL_SUCCESS);
  ASSERT_EQ(f.stmt->bindCol(2, SQL_C_CHAR, area.get() + 16, 10, reinterpret_cast<SQLLEN*>(area.get() + 32)), SQL_SUCCESS);
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS) << f.states();
  const char* texts[] = {"one", "two", "three"};
  for (size_t r = 0; r < kRows; ++r) {
    SCOPED_TRACE(r);
    const unsigned char* row = area.get() + kOffset + r * kRow;
    int32_t number = 0;
    // Copied out rather than read through a cast pointer, so the check depends on neither the
    // alignment nor the type of the raw bytes.
    std::memcpy(&number, row, 4);
    EXPECT_EQ(number, static_cast<int32_t>(11 * (r + 1)));
    for (int k = 4; k < 8; ++k) EXPECT_EQ(row[k], 0xEE) << "guard after the number";
    SQLLEN indicator = 0;
    std::memcpy(&indicator, row + 8, sizeof indicator);
    EXPECT_EQ(indicator, 4);
    EXPECT_EQ(narrow(row + 16), texts[r]);
    // For "one" the terminator is at byte 19, so bytes 20 to 25 must keep the filler. The fetch
    // may not pad the rest of the text field.
    for (size_t k = 16 + std::strlen(texts[r]) + 1; k < 26; ++k) EXPECT_EQ(row[k], 0xEE) << "past the terminator";
    for (int k = 26; k < 32; ++k) EXPECT_EQ(row[k], 0xEE) << "guard after the text";
    SQLLEN length = 0;
    std::memcpy(&length, row + 32, sizeof length);
    EXPECT_EQ(length, static_cast<SQLLEN>(std::strlen(texts[r])));
  }
  for (SQLLEN k = 0; k < kOffset; ++k) EXPECT_EQ(area[static_cast<size_t>(k)], 0xEE) << "before the offset";
  // The ARD's own pointers never moved.
  EXPECT_EQ(f.ard()->recordAt(2)->dataPtr, area.get() + 16);
}

TEST(FetchBinding, ColumnWiseWithBindOffsetAndSqllenIndicators) {
  Fixture f(SQL_CURSOR_STATIC);
  f.open({{Cell::text("1"), Cell::text("aa")}, {Cell::text("2"), Cell::null()}, {Cell::text("3"), Cell::text("ccccc")}},
         {SQL_SMALLINT, SQL_VARCHAR});
  constexpr SQLLEN kOffset = 16;  // bytes, added to every pointer
  // The buffer length of 99 given for this column must be ignored: the stride of a SQL_C_SSHORT
  // array is its two bytes. There is room for just three such elements after the offset, so a
  // stride of 99 would leave the allocation.
  std::unique_ptr<unsigned char[]> numbers(new unsigned char[kOffset + 3 * 2]);
  // The text column's stride is its buffer length, so row r starts at 16 + 5 * r. The third value
  // has five characters and no room for a terminator, which makes it the row that is cut.
  std::unique_ptr<unsigned char[]> texts(new unsigned char[kOffset + 3 * 5]);
  std::unique_ptr<unsigned char[]> lengths(new unsigned char[kOffset + 3 * sizeof(SQLLEN)]);
  std::unique_ptr<unsigned char[]> indicators(new unsigned char[kOffset + 3 * sizeof(SQLLEN)]);
  std::memset(numbers.get(), 0xEE, kOffset + 6);
  std::memset(texts.get(), 0xEE, kOffset + 15);
  std::memset(lengths.get(), 0xEE, kOffset + 3 * sizeof(SQLLEN));
  std::memset(indicators.get(), 0xEE, kOffset + 3 * sizeof(SQLLEN));
  SQLLEN offset = kOffset;
  f.ard()->arraySize = 3;
  f.ard()->bindOffsetPtr = &offset;
  ASSERT_EQ(f.stmt->bindCol(1, SQL_C_SSHORT, numbers.get(), 99, reinterpret_cast<SQLLEN*>(indicators.get())),
            SQL_SUCCESS);
  ASSERT_EQ(f.stmt->bindCol(2, SQL_C_CHAR, texts.get(), 5, reinterpret_cast<SQLLEN*>(lengths.get())), SQL_SUCCESS);
  EXPECT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS_WITH_INFO) << "row 3 is cut";
  EXPECT_EQ(f.states(), "01004");
  for (SQLLEN k = 0; k < kOffset; ++k) {
    EXPECT_EQ(numbers[static_cast<size_t>(k)], 0xEE);
    EXPECT_EQ(texts[static_cast<size_t>(k)], 0xEE);
    EXPECT_EQ(lengths[static_cast<size_t>(k)], 0xEE);
  }
  for (int r = 0; r < 3; ++r) {
    int16_t n = 0;
    std::memcpy(&n, numbers.get() + kOffset + 2 * r, 2);
    EXPECT_EQ(n, r + 1);
  }
  // Steps by sizeof(SQLLEN), so it finds the right values only if the fetch spaced the lengths by
  // that width too, whatever the width of the column's data.
  auto lengthAt = [&](unsigned char* base, int r) {
    SQLLEN v = 0;
    std::memcpy(&v, base + kOffset + r * static_cast<int>(sizeof(SQLLEN)), sizeof v);
    return v;
  };
  EXPECT_EQ(lengthAt(indicators.get(), 2), 2) << "a SQLLEN element per row";
  EXPECT_EQ(narrow(texts.get() + kOffset), "aa");
  EXPECT_EQ(lengthAt(lengths.get(), 0), 2);
  EXPECT_EQ(lengthAt(lengths.get(), 1), SQL_NULL_DATA);
  // All five bytes are compared, with the terminator in the last. The length beside it stays 5,
  // the size before the cut, which is how the application learns what it lost.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(texts.get() + kOffset + 10), 5), std::string("cccc\0", 5));
  EXPECT_EQ(lengthAt(lengths.get(), 2), 5);
  EXPECT_EQ(texts[kOffset + 4], 0xEE) << "after the terminator of row 1";
}

struct PrepareCase {
  const char* name;
  SQLUSMALLINT column;
  SQLSMALLINT cType;
  std::string state;
  const char16_t* text;  // part of the message, or null
};

// bindCol accepts each of these bindings, and the fetch is what refuses them. That is when the
// result's columns are known, and a rowset that cannot be delivered must not move the cursor.
TEST(FetchBinding, BindingsCheckedBeforeTheRowset) {
  const PrepareCase cases[] = {
      {"column 5 of 4", 5, SQL_C_CHAR, "07009", u"Number of bound columns exceeds the number of result columns."},
      {"a C type the column cannot take", 2, SQL_C_GUID, "07006", u"Unable to convert column 2."},
      {"bookmark with bookmarks off", 0, SQL_C_UBIGINT, "07009", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.h.conn->cursorMasks[BaseConnection::MaskStatic] = 0x400000;
    f.open({{Cell::text("1"), Cell::text("2"), Cell::text("3"), Cell::text("4")}},
           {SQL_VARCHAR, SQL_INTEGER, SQL_VARCHAR, SQL_VARCHAR});
    SQLLEN buffer[4];
    SQLLEN length = 0;
    ASSERT_EQ(f.stmt->bindCol(c.column, c.cType, buffer, sizeof buffer, &length), SQL_SUCCESS);
    EXPECT_EQ(f.stmt->fetchScroll(SQL_FETCH_NEXT, 0), SQL_ERROR);
    EXPECT_EQ(f.states(), c.state);
    if (c.text != nullptr) {
      EXPECT_NE(fwtest::textOf(f.stmt->diagnostics, 1).find(c.text), std::u16string::npos);
    }
    EXPECT_EQ(f.stmt->absoluteFetches, 0) << "no row was fetched";
  }
  Fixture f;
  // A statement without result columns has no cursor to fetch from, so the state is 24000 and not
  // one about a binding.
  f.open({}, {});
  EXPECT_EQ(f.stmt->fetch(), SQL_ERROR);
  EXPECT_EQ(f.states(), "24000");
}

// An emulated bookmark is the absolute row number, 8 bytes wide.
TEST(FetchBinding, EmulatedBookmarkColumnIsEightBytes) {
  Fixture f;
  f.h.conn->cursorMasks[BaseConnection::MaskStatic] = 0x400000;
  f.openNumbered(6);
  f.stmt->options.setOption(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
  f.ard()->arraySize = 2;
  std::unique_ptr<uint64_t[]> marks(new uint64_t[2]);
  std::unique_ptr<SQLLEN[]> lengths(new SQLLEN[2]);
  // The buffer length is 0, so the stride must come from the width of the C type. At eight bytes a
  // row, rows 4 and 5 fill both elements exactly.
  ASSERT_EQ(f.stmt->bindCol(0, SQL_C_BOOKMARK, marks.get(), 0, lengths.get()), SQL_SUCCESS);
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_ABSOLUTE, 4), SQL_SUCCESS) << f.states();
  EXPECT_EQ(marks[0], 4u);
  EXPECT_EQ(marks[1], 5u);
  uint64_t mark = 0;
  SQLLEN length = 0;
  // SQLGetData after a fetch of several rows reads the first row of the rowset, so the bookmark is
  // 4 and not the 5 fetched last.
  EXPECT_EQ(f.stmt->getData(0, SQL_C_UBIGINT, &mark, 8, &length), SQL_SUCCESS);
  EXPECT_EQ(mark, 4u);
  EXPECT_EQ(length, 8);
}

// Binding and unbinding: the record's fields, the highest bound column, the typed date forms,
// and SQL_ATTR_RETRIEVE_DATA off moving nothing.
TEST(FetchBinding, BindUnbindAndRetrieveOff) {
  Fixture f;
  f.open({{Cell::text("a"), Cell::text("b"), Cell::text("c")}}, {SQL_VARCHAR, SQL_VARCHAR, SQL_VARCHAR});
  // This flag makes the fetch-side binding store the ODBC 3 form of a date: SQL_C_DATE becomes
  // SQL_C_TYPE_DATE, split into SQL_DATETIME and a subcode. The octet length of 6 is the size of
  // SQL_DATE_STRUCT, three fields of two bytes.
  f.h.conn->fetchFlags = BaseConnection::FetchTypedDatesOdbc3;
  SQL_DATE_STRUCT date;
  char text[8];
  SQLLEN length = 0;
  ASSERT_EQ(f.stmt->bindCol(3, SQL_C_DATE, &date, 0, &length), SQL_SUCCESS);
  auto* r3 = dynamic_cast<AppDescRecord*>(f.ard()->recordAt(3));
  EXPECT_EQ(r3->conciseType, SQL_C_TYPE_DATE);
  EXPECT_EQ(r3->type, SQL_DATETIME);
  EXPECT_EQ(r3->intervalCode, SQL_CODE_DATE);
  EXPECT_EQ(r3->octetLength, 6);
  EXPECT_EQ(f.stmt->highestBoundColumn, 3);
  ASSERT_EQ(f.stmt->bindCol(1, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  EXPECT_EQ(f.stmt->highestBoundColumn, 3);
  // A null buffer unbinds the column. The highest bound column has to drop to 1, not 2, because
  // column 2 was not bound; simply subtracting one would be wrong.
  ASSERT_EQ(f.stmt->bindCol(3, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(f.stmt->highestBoundColumn, 1) << "recomputed from the ARD";
  EXPECT_EQ(f.stmt->bindCol(2, SQL_C_CHAR, text, -1, &length), SQL_ERROR);
  EXPECT_EQ(f.states(), "HY090");
  // Descriptor record numbers are SQLSMALLINT, which ends at 32767, so 40000 cannot be a record.
  // It must be refused before the ARD grows towards it.
  EXPECT_EQ(f.stmt->bindCol(40000, SQL_C_CHAR, text, sizeof text, &length), SQL_ERROR);
  EXPECT_EQ(f.states(), "07009");
  EXPECT_LT(f.ard()->recordCount(), 10u) << "no records made for it";
  f.stmt->options.setOption(SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF);
  std::memset(text, 'z', sizeof text);
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  EXPECT_EQ(text[0], 'z') << "positioned, nothing moved";
  EXPECT_EQ(f.stmt->columnReads, 0);
  f.stmt->options.setOption(SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON);
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  EXPECT_EQ(std::string(text), "a");
  // Unbinding clears the data pointers and leaves the records in place, so recordAt(1) can still
  // be looked at afterwards.
  ASSERT_EQ(f.stmt->unbindAllColumns(), 0);
  EXPECT_EQ(f.stmt->highestBoundColumn, 0);
  EXPECT_EQ(f.ard()->recordAt(1)->dataPtr, nullptr);
  // A bound column read by SQLGetData needs SQL_GD_BOUND as well as SQL_GD_ANY_COLUMN.
  ASSERT_EQ(f.stmt->bindCol(2, SQL_C_CHAR, text, sizeof text, &length), SQL_SUCCESS);
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  f.h.conn->flagsA |= BaseConnection::DriverAnswersAllInfo;
  struct Case {
    uint32_t extensions;
    SQLUSMALLINT column;
    SQLRETURN rc;
  };
  // Column 2 is bound and the highest such column. Column 3 lies after it and needs no extension,
  // column 1 lies before it and needs SQL_GD_ANY_COLUMN, and column 2 itself needs SQL_GD_BOUND as
  // well, as the second and third cases show.
  const Case cases[] = {{0, 2, SQL_ERROR},
                        {SQL_GD_ANY_COLUMN, 2, SQL_ERROR},
                        {SQL_GD_ANY_COLUMN | SQL_GD_BOUND, 2, SQL_SUCCESS},
                        {SQL_GD_ANY_COLUMN, 1, SQL_SUCCESS},
                        {0, 3, SQL_SUCCESS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.extensions) + " column " + std::to_string(c.column));
    f.h.conn->driverAnswers[SQL_GETDATA_EXTENSIONS] = {FW_INFO_MASK, c.extensions, u""};
    // Fetching again forgets what SQLGetData has read of the row. Otherwise the case for column 1,
    // which follows a read of column 2, would also need SQL_GD_ANY_ORDER and fail for a different
    // reason.
    ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    EXPECT_EQ(getPiece(f, c.column, SQL_C_CHAR, 8).rc, c.rc) << f.states();
  }
}

// A row fetched for update in a rowset of one is finished by the driver before the next rowset.
TEST(FetchPendingRow, ForUpdateRowFinishedBeforeTheNextRowset) {
  Fixture f;
  f.openNumbered(3);
  // A locking concurrency makes the fetch ask for the row for update. With one row to the rowset
  // that leaves pendingRowAction at 1, a debt the next fetch has to settle before it moves.
  f.stmt->options.concurrency = SQL_CONCUR_LOCK;
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  EXPECT_EQ(f.stmt->forUpdateFetches, 1);
  EXPECT_EQ(f.stmt->pendingRowAction, 1u);
  // Emptied so that calls[0] is the first thing the next fetch does. The check is about order: the
  // pending row is finished before another one is positioned.
  f.stmt->calls.clear();
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  ASSERT_FALSE(f.stmt->calls.empty());
  EXPECT_EQ(f.stmt->calls[0], "finishPendingRowAction");
  // The driver refusing it fails the fetch before any row moves.
  f.stmt->failing.insert("finishPendingRowAction");
  // The previous fetch was for update as well, so a row is pending again and the scripted failure
  // is reached. The unchanged probe count shows that the fetch stopped there.
  const int before = f.stmt->absoluteFetches;
  EXPECT_EQ(f.stmt->fetchScroll(SQL_FETCH_NEXT, 0), SQL_ERROR);
  EXPECT_EQ(f.stmt->absoluteFetches, before);
  EXPECT_EQ(f.stmt->pendingRowAction, 0u) << "cleared in every case";
}

// ---------------------------------------------------------------- SQL_ATTR_MAX_LENGTH

struct MaxLengthCase {
  const char* name;
  SQLSMALLINT sqlType;
  SQLSMALLINT cType;
  SQLULEN maxLength;
  SQLLEN capacity;
  // Results and lengths run in parallel, one entry for each call, and the test makes one more call
  // after them that must find nothing left.
  std::vector<SQLRETURN> results;  // then SQL_NO_DATA
  std::vector<SQLLEN> lengths;
  size_t total;  // characters read altogether
};

TEST(FetchMaxLength, LongColumnsCutAtTheLimit) {
  // The "pieces" case reads 39 characters a call. While the cut is due to the buffer the length is
  // what the whole value still holds: 1000, then 961. The third call meets the limit after 100 -
  // 78 = 22 characters, reports 22 and succeeds, so the total is 39 + 39 + 22 = 100. The limit
  // counts data bytes, hence 10 binary bytes give 20 digits.
  const MaxLengthCase cases[] = {
      {"one read", SQL_LONGVARCHAR, SQL_C_CHAR, 100, 1000, {SQL_SUCCESS}, {100}, 100},
      {"pieces", SQL_LONGVARCHAR, SQL_C_CHAR, 100, 40,
       {SQL_SUCCESS_WITH_INFO, SQL_SUCCESS_WITH_INFO, SQL_SUCCESS}, {1000, 961, 22}, 100},
      {"binary as hex counts two digits a byte", SQL_LONGVARBINARY, SQL_C_CHAR, 10, 1000, {SQL_SUCCESS}, {20}, 20},
      {"not a long column", SQL_VARCHAR, SQL_C_CHAR, 100, 2000, {SQL_SUCCESS}, {1000}, 1000},
      {"no limit", SQL_LONGVARCHAR, SQL_C_CHAR, 0, 2000, {SQL_SUCCESS}, {1000}, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(SQL_CURSOR_FORWARD_ONLY);
    f.open({{Cell::text(std::string(1000, 'x'))}}, {c.sqlType});
    f.stmt->perColumnTransfer = 1;
    f.stmt->options.setOption(SQL_ATTR_MAX_LENGTH, c.maxLength);
    ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
    size_t total = 0;
    for (size_t i = 0; i < c.results.size(); ++i) {
      SCOPED_TRACE(i);
      const PieceRun p = getPiece(f, 1, c.cType, c.capacity);
      EXPECT_EQ(p.rc, c.results[i]) << f.states();
      EXPECT_EQ(p.length, c.lengths[i]);
      // Cutting at SQL_ATTR_MAX_LENGTH is what the application asked for, so no 01004 may
      // accompany it. Truncation is reported just for the pieces that the buffer cut short.
      if (p.rc == SQL_SUCCESS) {
        EXPECT_EQ(f.states(), "") << "no cut is reported at the limit";
      }
      total += p.text.size();
    }
    EXPECT_EQ(total, c.total);
    EXPECT_EQ(getPiece(f, 1, c.cType, c.capacity).rc, SQL_NO_DATA);
  }
}

// A bound long column is cut the same way, and the connection's fix-ups of empty values apply.
TEST(FetchMaxLength, BoundColumnsAndEmptyValueFixUps) {
  Fixture f(SQL_CURSOR_STATIC);
  f.open({{Cell::text(std::string(300, 'y')), Cell::text("")}}, {SQL_LONGVARCHAR, SQL_VARCHAR});
  f.stmt->perColumnTransfer = 1;
  f.stmt->options.setOption(SQL_ATTR_MAX_LENGTH, 50);
  std::unique_ptr<unsigned char[]> longText(new unsigned char[400]);
  std::unique_ptr<unsigned char[]> empty(new unsigned char[4]);
  SQLLEN longLength = 0;
  SQLLEN emptyLength = 0;
  ASSERT_EQ(f.stmt->bindCol(1, SQL_C_CHAR, longText.get(), 400, &longLength), SQL_SUCCESS);
  ASSERT_EQ(f.stmt->bindCol(2, SQL_C_CHAR, empty.get(), 4, &emptyLength), SQL_SUCCESS);
  struct Case {
    uint32_t flags;
    SQLLEN emptyLength;
  };
  // The same empty text gives length 0, SQL_NULL_DATA or 1, depending on the connection's flags.
  // These are changed between fetches on one statement, so each fetch must look at them anew.
  const Case cases[] = {{0, 0}, {BaseConnection::FetchEmptyAsNull, SQL_NULL_DATA}, {BaseConnection::FetchEmptyAsOneByte, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    f.h.conn->fetchFlags = c.flags;
    ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS) << f.states();
    EXPECT_EQ(longLength, 50);
    EXPECT_EQ(narrow(longText.get()), std::string(50, 'y'));
    EXPECT_EQ(emptyLength, c.emptyLength);
  }
  // Long columns left unread: the connection's length and 01004 with the column's number.
  f.h.conn->fetchFlags = BaseConnection::FetchSkipLongColumns;
  f.h.conn->longColumnLength = 12345;
  f.stmt->columnReads = 0;
  // MAX_LENGTH is still 50 at this point, so the long column is read in spite of the flag and the
  // call is a plain success. This fetch accounts for two column reads.
  EXPECT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  // Without a limit the long column is skipped and just column 2 is read, which brings the total
  // of reads to three. The bound length then gets the connection's configured value.
  f.stmt->options.setOption(SQL_ATTR_MAX_LENGTH, 0);
  EXPECT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(f.states(), "01004");
  EXPECT_NE(fwtest::textOf(f.stmt->diagnostics, 1).find(u"Data truncated, column 1."), std::u16string::npos);
  EXPECT_EQ(longLength, 12345);
  EXPECT_EQ(f.stmt->columnReads, 3) << "column 1 was read only while MAX_LENGTH applied";
}

// ---------------------------------------------------------------- rows that fail

struct FailingRowsCase {
  const char* name;
  bool extended;
  std::vector<bool> bad;  // rows whose number column cannot be read as SQL_C_SLONG
  // Chooses where a bad row fails: false puts unreadable text in the cell, so the conversion fails
  // with 22018; true keeps the text good and makes the column hook itself fail.
  bool otherError;        // the bad rows fail with HY000 instead
  SQLRETURN rc;
  std::string states;
};

TEST(FetchFailingRows, StatusesAndResultOfTheCall) {
  // SQLFetchScroll gives SQL_ERROR when all rows fail, whatever the reason, and
  // SQL_SUCCESS_WITH_INFO when some succeed. SQLExtendedFetch treats conversion errors as row
  // errors: even three of three give SQL_SUCCESS_WITH_INFO, with 01S01 before each 22018. An error
  // of another kind in all rows still fails the call, and it gets no 01S01.
  const FailingRowsCase cases[] = {
      {"fetch, one bad row", false, {false, true, false}, false, SQL_SUCCESS_WITH_INFO, "22018"},
      {"fetch, every row bad", false, {true, true, true}, false, SQL_ERROR, "22018,22018,22018"},
      {"extended, conversion errors only", true, {true, true, true}, false, SQL_SUCCESS_WITH_INFO,
       "01S01,22018,01S01,22018,01S01,22018"},
      {"extended, another error", true, {true, true, true}, true, SQL_ERROR, "HY000,HY000,HY000"},
      {"extended, one other error", true, {false, true, false}, true, SQL_SUCCESS_WITH_INFO, "HY000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(SQL_CURSOR_STATIC);
    std::vector<std::vector<Cell>> rows;
    for (size_t i = 0; i < c.bad.size(); ++i) rows.push_back({Cell::text(c.bad[i] && !c.otherError ? "x" : "7")});
    f.open(rows, {SQL_INTEGER});
    std::unique_ptr<int32_t[]> numbers(new int32_t[3]);
    std::unique_ptr<SQLLEN[]> lengths(new SQLLEN[3]);
    SQLUSMALLINT statuses[3] = {9, 9, 9};
    SQLULEN fetched = 0;
    f.ard()->arraySize = 3;
    // Both sizes are set because SQLExtendedFetch takes this one and SQLFetchScroll takes the
    // ARD's array size. The same checks then apply to both calls.
    f.stmt->options.rowsetSize = 3;
    f.irdHeader()->arrayStatusPtr = statuses;
    f.irdHeader()->rowsProcessedPtr = &fetched;
    ASSERT_EQ(f.stmt->bindCol(1, SQL_C_SLONG, numbers.get(), 0, lengths.get()), SQL_SUCCESS);
    if (c.otherError) {
      // The column hook fails on the bad rows.
      f.stmt->badRows.clear();
      for (size_t i = 0; i < c.bad.size(); ++i)
        if (c.bad[i]) f.stmt->badRows.insert(static_cast<long>(i));
    }
    SQLRETURN rc;
    if (c.extended) {
      // The count and the status array passed here are the ones also set in the IRD, so the code
      // after the call need not know which function filled them.
      rc = f.stmt->extendedFetch(SQL_FETCH_NEXT, 0, &fetched, statuses);
    } else {
      rc = f.stmt->fetchScroll(SQL_FETCH_NEXT, 0);
    }
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(f.states(), c.states);
    // A failed row was still fetched, so it counts. The statuses tell good rows from bad ones, not
    // the count.
    EXPECT_EQ(fetched, 3u);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(statuses[i], c.bad[i] ? SQL_ROW_ERROR : SQL_ROW_SUCCESS) << i;
    // Every record names its row.
    for (int n = 1; n <= f.stmt->diagnostics.diagCount(); ++n) {
      SQLLEN row = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(f.stmt->diagnostics.getDiagField(static_cast<SQLSMALLINT>(n), SQL_DIAG_ROW_NUMBER, &row, 0, nullptr)));
      EXPECT_GE(row, 1);
      EXPECT_LE(row, 3);
      // Row numbers in diagnostics start at 1 within the rowset, and the table of bad rows starts
      // at 0. A record naming a good row would point the application at the wrong data.
      EXPECT_TRUE(c.bad[static_cast<size_t>(row - 1)]) << "record " << n << " row " << row;
      SQLINTEGER column = 0;
      ASSERT_TRUE(SQL_SUCCEEDED(
          f.stmt->diagnostics.getDiagField(static_cast<SQLSMALLINT>(n), SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr)));
      // An 01S01 record announces an error in the row as a whole, so just the records with the
      // cause have to name column 1.
      if (fwtest::stateOf(f.stmt->diagnostics, n) != "01S01") {
        EXPECT_EQ(column, 1) << "record " << n;
      }
    }
  }
}

// ---------------------------------------------------------------- allocation failures

// Every allocation of a rowset with a bound long column converted into wide text: a failure
// leaves the statement consistent (no status array without its capacity, no text buffer without
// its area) and the next rowset reads everything.
TEST(FetchAllocation, EveryAllocationOfARowsetWithBoundLongColumns) {
  std::string value;
  for (int i = 0; i < 700; ++i) value += static_cast<char>('a' + i % 26);
  value += "\xC3\xA9";  // beyond ASCII: the text goes through the converter
  std::unique_ptr<Fixture> f;
  std::unique_ptr<unsigned char[]> buffer;
  std::unique_ptr<SQLLEN[]> lengths;
  // The value is 702 bytes in UTF-8, its last character taking two. As UTF-16 it is 701 units, or
  // 1402 bytes, and 1404 with the terminator, so a room of 1406 holds it without a cut.
  const SQLLEN room = 2 * 702 + 2;
  SQLRETURN rc = SQL_ERROR;
  auto expectWhole = [&](const unsigned char* wide, const std::string& text, SQLLEN length) {
    // 700 ASCII units and U+00E9.
    EXPECT_EQ(length, 2 * 701);
    for (size_t i = 0; i < 700; ++i) {
      if (wide[2 * i] != static_cast<unsigned char>(text[i]) || wide[2 * i + 1] != 0) {
        ADD_FAILURE() << "unit " << i;
        // One wrong unit usually means that all later ones are wrong, so the first is reported and
        // the rest are skipped.
        return;
      }
    }
    EXPECT_EQ(wide[1400], 0xE9);
    EXPECT_EQ(wide[1401], 0x00);
  };
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        // Each attempt starts from a new statement, so buffers that an earlier attempt managed to
        // allocate cannot hide an allocation. Replacing the fixture before the output buffers also
        // means that the old statement is gone before the memory it was bound to.
        f.reset(new Fixture(SQL_CURSOR_STATIC));
        f->h.conn->clientEncoding = 1014;
        f->open({{Cell::text(value)}, {Cell::text(value)}}, {SQL_LONGVARCHAR});
        f->ard()->arraySize = 2;
        buffer.reset(new unsigned char[2 * room]);
        lengths.reset(new SQLLEN[2]);
        ASSERT_EQ(f->stmt->bindCol(1, SQL_C_WCHAR, buffer.get(), room, lengths.get()), SQL_SUCCESS);
      },
      [&] { rc = f->stmt->fetchScroll(SQL_FETCH_FIRST, 0); },
      [&](bool failed) {
        BaseStatement& s = *f->stmt;
        // A pointer and its capacity must change together. A capacity left over from a failed
        // allocation would make the next fetch write through null, and memory recorded with
        // capacity 0 would be lost.
        EXPECT_EQ(s.fetchRowStatus == nullptr, s.fetchRowStatusCapacity == 0);
        EXPECT_EQ(s.columnText.data == nullptr, s.columnText.capacity == 0);
        if (!failed) {
          EXPECT_EQ(rc, SQL_SUCCESS) << f->states();
        } else {
          EXPECT_NE(f->states().find("HY001"), std::string::npos) << f->states();
        }
        // Whatever happened, the next rowset is whole.
        ASSERT_EQ(s.fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS) << f->states();
        // The same statement is used again without any repair in between. The second row starts
        // one room further on, and finding it whole shows that the retry went through the rowset
        // to its end.
        expectWhole(buffer.get(), value, lengths[0]);
        expectWhole(buffer.get() + room, value, lengths[1]);
      });
  EXPECT_GT(steps, 1) << "the path allocates";
}

TEST(FetchAllocation, EveryAllocationOfAPiecewiseGetData) {
  std::string value;
  for (int i = 0; i < 500; ++i) value += static_cast<char>('A' + i % 26);
  value += "\xC3\xA9";
  std::unique_ptr<Fixture> f;
  std::u16string got;
  bool whole = false;
  // Gives true only when SQL_NO_DATA ends the reading, which tells a completed value from one
  // broken off by an error. A piece of 64 bytes holds 31 units and a terminator, so 501 units need
  // 17 pieces, well within the limit of 100 calls.
  auto readAll = [&](Fixture& fx, std::u16string* out) -> bool {
    for (int i = 0; i < 100; ++i) {
      std::unique_ptr<char16_t[]> piece(new char16_t[32]);
      SQLLEN length = 0;
      const SQLRETURN rc = fx.stmt->getData(1, SQL_C_WCHAR, piece.get(), 64, &length);
      if (rc == SQL_NO_DATA) return true;
      if (!SQL_SUCCEEDED(rc)) return false;
      for (int k = 0; k < 32 && piece[static_cast<size_t>(k)] != 0; ++k) out->push_back(piece[static_cast<size_t>(k)]);
    }
    return false;
  };
  std::u16string expect;
  for (int i = 0; i < 500; ++i) expect.push_back(static_cast<char16_t>('A' + i % 26));
  expect.push_back(u'\u00E9');
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        f.reset(new Fixture(SQL_CURSOR_FORWARD_ONLY));
        f->h.conn->clientEncoding = 1014;
        f->open({{Cell::text(value)}}, {SQL_LONGVARCHAR});
        // The fetch belongs to the setup, so the allocations made to fail are those of the
        // piecewise read and not those of positioning on the row.
        ASSERT_EQ(f->stmt->fetch(), SQL_SUCCESS);
        got.clear();
      },
      [&] { whole = readAll(*f, &got); },
      [&](bool failed) {
        BaseStatement& s = *f->stmt;
        EXPECT_EQ(s.columnText.data == nullptr, s.columnText.capacity == 0);
        if (!failed) {
          EXPECT_TRUE(whole);
          EXPECT_EQ(got, expect);
        } else {
          // An attempt with a failed allocation may end early, and the pieces read so far are then
          // just a beginning. What may not happen is a read that claims to be complete and has
          // text lost or repeated.
          EXPECT_FALSE(whole && got != expect) << "a success reads the whole value";
        }
      });
  EXPECT_GT(steps, 0);
}

// ---------------------------------------------------------------- threads

// An explicit ARD used by a statement fetching on another thread keeps its pointers: the rows'
// buffers are worked out, never shifted into the shared records and back.
TEST(FetchThreads, SharedExplicitArdIsNeverMoved) {
  Fixture f(SQL_CURSOR_STATIC);
  f.h.conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  f.openNumbered(6);
  auto* shared = new AppDescriptor(f.h.conn, false);
  // The first eight bytes belong to the bind offset, and the two rows follow at 8 and 16. The
  // offset applies to the lengths as well, which is why their array has more elements than there
  // are rows.
  std::unique_ptr<unsigned char[]> values(new unsigned char[8 + 2 * 8]);
  std::unique_ptr<SQLLEN[]> lengths(new SQLLEN[4]);
  SQLLEN offset = 8;
  {
    // Records are changed under the descriptor's own lock and currentArd under the connection's.
    // Each guard has its own block, so neither lock is held when bindCol runs or while the other
    // is taken.
    RtCritSecGuard guard(shared->recordLock);
    ASSERT_EQ(shared->setHighestRecord(1), 0);
    shared->arraySize = 2;
    shared->bindOffsetPtr = &offset;
  }
  {
    RtCritSecGuard guard(f.h.conn->connectionLock);
    f.stmt->currentArd = shared;
  }
  // This writes into the shared record, because currentArd already points to it. It has to happen
  // before the watcher starts, since the watcher takes these pointers as the right ones from its
  // first look.
  ASSERT_EQ(f.stmt->bindCol(1, SQL_C_CHAR, values.get(), 8, lengths.get()), SQL_SUCCESS);
  std::atomic<bool> stop{false};
  std::atomic<int> moved{0};
  std::atomic<int> looks{0};
  std::thread watcher([&] {
    for (int i = 0; i < 20000 && !stop.load(); ++i) {
      // Taken anew in each turn, so the fetching thread gets its chance between two looks. The two
      // pointers are compared under one lock and so belong to the same moment.
      RtCritSecGuard guard(shared->recordLock);
      const BaseDescRecord* record = shared->recordAt(1);
      if (record->dataPtr != values.get() || record->indicatorPtr != lengths.get()) ++moved;
      ++looks;
    }
  });
  // Waits for the watcher's first look so that the fetches overlap with it. The wait is bounded:
  // if the thread does not get going, the check of looks fails instead of the test hanging.
  for (int i = 0; i < 10000000 && looks.load() == 0; ++i) std::this_thread::yield();
  int good = 0;
  for (int round = 0; round < 200; ++round) {
    // Six rows in rowsets of two are read as 1-2, 3-4 and 5-6, and then FIRST starts over. The end
    // is not reached, so all 200 rounds must succeed.
    const SQLSMALLINT orientation = round % 3 == 0 ? SQL_FETCH_FIRST : SQL_FETCH_NEXT;
    const SQLRETURN rc = f.stmt->fetchScroll(orientation, 0);
    if (rc == SQL_SUCCESS) ++good;
  }
  stop.store(true);
  watcher.join();
  EXPECT_EQ(moved.load(), 0);
  EXPECT_GT(looks.load(), 0);
  EXPECT_EQ(good, 200);
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  EXPECT_EQ(narrow(values.get() + 8), "r1") << "at the offset";
  EXPECT_EQ(narrow(values.get() + 16), "r2");
  {
    // The statement returns to its implicit ARD before the shared one is deleted, so no pointer to
    // the freed descriptor remains when the fixture is torn down.
    RtCritSecGuard guard(f.h.conn->connectionLock);
    f.stmt->currentArd = f.stmt->implicitArd;
  }
  delete shared;
}

// An explicit ARD freed on another thread while a statement fetches: the fetch goes on with the
// implicit ARD, whose record is unbound, and nothing reads the freed records.
TEST(FetchThreads, ExplicitArdFreedWhileFetching) {
  Fixture f(SQL_CURSOR_STATIC);
  f.h.conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  f.openNumbered(4);
  auto* explicitArd = new AppDescriptor(f.h.conn, false);
  std::unique_ptr<unsigned char[]> values(new unsigned char[8]);
  SQLLEN length = 0;
  {
    RtCritSecGuard guard(f.h.conn->connectionLock);
    f.stmt->currentArd = explicitArd;
  }
  ASSERT_EQ(f.stmt->bindCol(1, SQL_C_CHAR, values.get(), 8, &length), SQL_SUCCESS);
  std::atomic<int> errors{0};
  std::atomic<int> rounds{0};
  std::atomic<bool> freed{false};
  std::thread fetcher([&] {
    int after = 0;
    // Runs until 20 fetches have begun after the descriptor was freed, with a limit in case that
    // does not come. FIRST and NEXT take turns, so the rows are 1 and 2 of four and SQL_NO_DATA
    // cannot be counted as an error.
    for (int round = 0; round < 200000 && after < 20; ++round) {
      // Read before the fetch. A round counted as "after" therefore ran entirely with the
      // descriptor gone, whereas the value read afterwards could belong to a fetch that began
      // earlier.
      const bool wasFreed = freed.load();
      const SQLRETURN rc = f.stmt->fetchScroll(round % 2 == 0 ? SQL_FETCH_FIRST : SQL_FETCH_NEXT, 0);
      if (!SQL_SUCCEEDED(rc)) ++errors;
      ++rounds;
      if (wasFreed) ++after;
    }
  });
  // Lets about 20 fetches go through the explicit ARD first, so the deletion falls into a running
  // series of fetches and not before it.
  for (int i = 0; i < 10000000 && rounds.load() < 20; ++i) std::this_thread::yield();
  delete explicitArd;  // gives the statement its implicit ARD back under the connection lock
  freed.store(true);
  fetcher.join();
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(f.stmt->currentArd, f.stmt->implicitArd);
  EXPECT_EQ(f.stmt->highestBoundColumn, 0) << "the implicit ARD has no binding";
}

// ---------------------------------------------------------------- extreme arguments

// Offsets at the ends of SQLLEN: the rowset start is worked out without overflowing, and what
// lies beyond the result is no data.
TEST(FetchExtremes, OffsetsAtTheEndsOfSqllen) {
  constexpr SQLLEN kMin = std::numeric_limits<SQLLEN>::min();
  constexpr SQLLEN kMax = std::numeric_limits<SQLLEN>::max();
  // Plain arithmetic would overflow here: row 4 plus the largest SQLLEN does not fit, and the most
  // negative value has no positive counterpart to compare with a rowset size. The results must
  // still fall on the proper side, 0 for far below and kEnd for far above.
  const OrientationCase cases[] = {
      {"absolute most negative", {}, {SQL_FETCH_ABSOLUTE, kMin}, SQL_NO_DATA, {}, 0, false},
      {"absolute largest", {}, {SQL_FETCH_ABSOLUTE, kMax}, SQL_NO_DATA, {}, kEnd, false},
      {"relative most negative", {{SQL_FETCH_ABSOLUTE, 4}}, {SQL_FETCH_RELATIVE, kMin}, SQL_NO_DATA, {}, 0, false},
      {"relative largest", {{SQL_FETCH_ABSOLUTE, 4}}, {SQL_FETCH_RELATIVE, kMax}, SQL_NO_DATA, {}, kEnd, false},
      {"relative largest from before the start", {}, {SQL_FETCH_RELATIVE, kMax}, SQL_NO_DATA, {}, kEnd, false},
      {"bookmark 4 + largest", {}, {SQL_FETCH_BOOKMARK, kMax}, SQL_NO_DATA, {}, kEnd, false},
      {"bookmark 4 + most negative", {}, {SQL_FETCH_BOOKMARK, kMin}, SQL_NO_DATA, {}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.h.conn->cursorMasks[BaseConnection::MaskStatic] = 0x400000;  // emulated bookmarks
    f.openNumbered(10);
    f.stmt->options.setOption(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
    SQLLEN bookmark = 4;
    f.stmt->options.setOption(SQL_ATTR_FETCH_BOOKMARK_PTR, reinterpret_cast<SQLULEN>(&bookmark));
    f.ard()->arraySize = 3;
    std::unique_ptr<unsigned char[]> values(new unsigned char[24]);
    std::unique_ptr<SQLLEN[]> lengths(new SQLLEN[3]);
    ASSERT_EQ(f.stmt->bindCol(1, SQL_C_CHAR, values.get(), 8, lengths.get()), SQL_SUCCESS);
    // Stricter than the orientation test, as the preparing moves here all go to row 4, which
    // exists, and none may end without data.
    for (const Step& s : c.before) ASSERT_EQ(f.stmt->fetchScroll(s.orientation, s.offset), SQL_SUCCESS);
    EXPECT_EQ(f.stmt->fetchScroll(c.step.orientation, c.step.offset), c.rc) << f.states();
    EXPECT_EQ(f.stmt->rowsetStart, c.startAfter);
    // The cursor still works afterwards.
    EXPECT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS) << f.states();
    // An overflow that damaged the position might not show in rowsetStart alone. A rowset read
    // from the top proves that the cursor can be used again.
    EXPECT_EQ(narrow(values.get()), "r1");
  }
}

// Strides and bind offsets whose address arithmetic does not fit (a product or sum beyond
// SQLLEN, a negative row size) are refused before any row is written; the fetch that follows
// with sound values works.
struct ExtentCase {
  const char* name;
  SQLINTEGER bindType;
  SQLLEN bufferLength;
  SQLLEN offset;
};

TEST(FetchExtremes, BoundArraysBeyondTheAddressRangeAreRefused) {
  constexpr SQLLEN kMax = std::numeric_limits<SQLLEN>::max();
  // The buffer length in the first case is 2^62 with a 64-bit SQLLEN, so the third row would start
  // at 2^63, one more than fits. In the second, kMax - 8 leaves room for the second row's stride
  // of 8 but not for the third row at 16. A negative row size would step to addresses before the
  // buffer.
  const ExtentCase cases[] = {
      {"column-wise buffer length times the rows", SQL_BIND_BY_COLUMN, kMax / 2 + 1, 0},
      {"column-wise offset plus the rows", SQL_BIND_BY_COLUMN, 8, kMax - 8},
      {"row-wise offset plus the rows", 16, 8, kMax - 16},
      {"row-wise negative row size", -16, 8, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.openNumbered(5);
    f.ard()->arraySize = 3;
    f.ard()->bindType = c.bindType;
    SQLLEN offset = c.offset;
    f.ard()->bindOffsetPtr = &offset;
    // 48 bytes hold three rows at the largest stride of the row-wise cases, 16. The buffer is thus
    // big enough for the shape, and the refusal is about the address arithmetic.
    std::unique_ptr<unsigned char[]> values(new unsigned char[48]);
    std::unique_ptr<SQLLEN[]> lengths(new SQLLEN[6]);
    std::memset(values.get(), 0xEE, 48);
    std::unique_ptr<SQLUSMALLINT[]> statuses(new SQLUSMALLINT[3]);
    for (int i = 0; i < 3; ++i) statuses[i] = 0xEEEE;
    f.irdHeader()->arrayStatusPtr = statuses.get();
    ASSERT_EQ(f.stmt->bindCol(1, SQL_C_CHAR, values.get(), c.bufferLength, lengths.get()), SQL_SUCCESS);
    EXPECT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_ERROR);
    EXPECT_EQ(f.states(), "HY090");
    EXPECT_EQ(values[0], 0xEE) << "nothing written";
    EXPECT_EQ(statuses[0], 0xEEEE);
    EXPECT_EQ(f.stmt->rowsetStart, 0u) << "the position stays";
    // Sound values again: the same statement fetches.
    f.ard()->bindType = SQL_BIND_BY_COLUMN;
    // The ARD still points to this variable, so setting it to 0 removes the offset without binding
    // it again.
    offset = 0;
    ASSERT_EQ(f.stmt->bindCol(1, SQL_C_CHAR, values.get(), 8, lengths.get()), SQL_SUCCESS);
    EXPECT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS) << f.states();
    EXPECT_EQ(narrow(values.get() + 16), "r3");
  }
}

// A rowset size set straight into the ARD is held to the connection's limit of
// SQL_ATTR_ROW_ARRAY_SIZE before the statement's status array is allocated for it.
TEST(FetchExtremes, RowsetAboveTheConnectionsLimitCostsNoMemory) {
  struct Case {
    const char* name;
    SQLULEN rows;
    SQLRETURN rc;
  };
  const Case cases[] = {
      {"2^40 rows", static_cast<SQLULEN>(1) << 40, SQL_ERROR},
      {"one above the limit", 10001, SQL_ERROR},
      {"the limit", 10000, SQL_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The table is written for this default. If the limit changes, the test stops here and says so
    // instead of failing on the rows just above and at the limit.
    ASSERT_EQ(f.h.conn->maxRowsetSize, 10000u);
    f.openNumbered(5);
    f.ard()->arraySize = c.rows;
    std::unique_ptr<unsigned char[]> values(new unsigned char[8 * 10000]);
    std::unique_ptr<SQLLEN[]> lengths(new SQLLEN[10000]);
    SQLULEN fetched = 99;
    f.irdHeader()->rowsProcessedPtr = &fetched;
    ASSERT_EQ(f.stmt->bindCol(1, SQL_C_CHAR, values.get(), 8, lengths.get()), SQL_SUCCESS);
    EXPECT_EQ(f.stmt->fetch(), c.rc) << f.states();
    if (c.rc == SQL_ERROR) {
      EXPECT_EQ(f.states(), "HY001");
      EXPECT_EQ(fetched, 99u) << "nothing fetched";
      // The order is what counts: the size is checked before memory is asked for. An array made
      // for 2^40 rows, or tried and failed, would be the cost this check avoids.
      EXPECT_EQ(f.stmt->fetchRowStatusCapacity, 0u) << "no status array for it";
      EXPECT_EQ(f.stmt->rowsetStart, 0u);
    } else {
      // The limit itself is allowed. The result has five rows, so the count is 5 although the
      // rowset could take 10000, and row 5 begins at byte 4 * 8 = 32.
      EXPECT_EQ(fetched, 5u);
      EXPECT_EQ(narrow(values.get() + 32), "r5");
    }
  }
}

// Long columns left unread give their stand-in length once: SQLGetData has nothing more of the
// column to hand out, so a loop reading pieces while 01004 comes back ends.
TEST(FetchMaxLength, UnreadLongColumnEndsAfterOnePiece) {
  Fixture f(SQL_CURSOR_FORWARD_ONLY);
  f.open({{Cell::text(std::string(300, 'y'))}}, {SQL_LONGVARCHAR});
  f.stmt->perColumnTransfer = 1;
  f.h.conn->fetchFlags = BaseConnection::FetchSkipLongColumns;
  f.h.conn->longColumnLength = 12345;
  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  // The value has 300 characters, but the length reported is the connection's configured one, so
  // it says nothing about the data. The 01004 is the sign that the column was left unread.
  const PieceRun first = getPiece(f, 1, SQL_C_CHAR, 100);
  EXPECT_EQ(first.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(f.states(), "01004");
  EXPECT_EQ(first.length, 12345);
  EXPECT_EQ(getPiece(f, 1, SQL_C_CHAR, 100).rc, SQL_NO_DATA);
  EXPECT_EQ(f.stmt->columnReads, 0) << "the column was never read";
}

// The last-row search on results around 2^31 rows, with and without SQL_ATTR_MAX_ROWS: row
// numbers past 2,147,483,647 are never probed, and the count never exceeds MAX_ROWS.
TEST(FetchRowCount, LastRowSearchNearTwoToTheThirtyFirst) {
  // Replaces the stored rows with a number, so a result of 2^40 rows costs no memory. Each probe
  // is answered by comparing the row with that number.
  class CountedRows : public FetchStatement {
   public:
    using FetchStatement::FetchStatement;
    int fetchAbsoluteRow(SQLLEN row, SQLUSMALLINT* status, int) override {
      ++absoluteFetches;
      if (row > highestProbe) highestProbe = row;
      *status = row >= 1 && row <= rows ? SQL_ROW_SUCCESS : SQL_ROW_NOROW;
      return 0;
    }
    SQLLEN rows = 0;
    // Keeps the furthest row asked for, so the test can show that the search stayed within 2^31 -
    // 1 even where more rows exist.
    SQLLEN highestProbe = 0;
  };
  constexpr SQLLEN kTop = 2147483647;
  struct Case {
    SQLLEN rows;
    SQLULEN maxRows;
    SQLLEN expect;
  };
  // Results larger than kTop are counted as kTop, which is the same answer for kTop + 1 and for
  // 2^40 rows. 2^30 - 1 and 2^30 lie on both sides of a power of two, where a search by doubling
  // takes one more step. A MAX_ROWS below the top decides the count, and one far above the result
  // does not change it.
  const Case cases[] = {
      {kTop - 1, 0, kTop - 1},         {kTop, 0, kTop},           {kTop + 1, 0, kTop},
      {static_cast<SQLLEN>(1) << 40, 0, kTop}, {(static_cast<SQLLEN>(1) << 30) - 1, 0, (static_cast<SQLLEN>(1) << 30) - 1},
      {static_cast<SQLLEN>(1) << 30, 0, static_cast<SQLLEN>(1) << 30}, {kTop + 1, static_cast<SQLULEN>(kTop) - 5, kTop - 5},
      {100, static_cast<SQLULEN>(1) << 40, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rows) + " rows, max " + std::to_string(c.maxRows));
    fwtest::Handles h;
    // Declared after h, so it is destroyed first, while its connection still exists. The search
    // needs just the probes, so no result is opened and no column described.
    CountedRows stmt(h.conn);
    ASSERT_EQ(stmt.init(), 0);
    stmt.rows = c.rows;
    stmt.options.setOption(SQL_ATTR_MAX_ROWS, c.maxRows);
    SQLLEN count = -5;
    ASSERT_EQ(stmt.findRowCount(&count), 0);
    EXPECT_EQ(count, c.expect);
    EXPECT_LE(stmt.highestProbe, kTop);
    // 72 probes at most: about 31 to double up to 2^31, about as many to narrow the range, and a
    // few to spare. A search by single rows would not finish in useful time.
    EXPECT_LE(stmt.absoluteFetches, 2 * 32 + 8);
  }
}

// At the SQL_ATTR_MAX_LENGTH limit the reported length is what the buffer holds: UTF-16 text
// under an odd limit is cut to whole units and does not claim the byte it left out.
TEST(FetchMaxLength, LengthAtTheLimitIsWhatWasWritten) {
  struct Case {
    const char* name;
    SQLULEN maxLength;
    SQLLEN bytes;  // written and reported
  };
  // A limit of 101 bytes ends in the middle of the 51st unit. Fifty whole units are written and
  // the length says 100; with a limit of 1 no unit fits, so the text is empty and the length 0.
  const Case cases[] = {
      {"odd limit", 101, 100},
      {"even limit", 100, 100},
      {"limit of one byte", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(SQL_CURSOR_FORWARD_ONLY);
    f.h.conn->clientEncoding = 1014;  // wide buffers in UTF-16
    f.open({{Cell::text(std::string(300, 'x'))}}, {SQL_LONGVARCHAR});
    f.stmt->perColumnTransfer = 1;
    f.stmt->options.setOption(SQL_ATTR_MAX_LENGTH, c.maxLength);
    ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[1000]);
    std::memset(buffer.get(), 0xEE, 1000);
    SQLLEN length = -999;
    EXPECT_EQ(f.stmt->getData(1, SQL_C_WCHAR, buffer.get(), 1000, &length), SQL_SUCCESS) << f.states();
    EXPECT_EQ(length, c.bytes);
    // Counts whole units up to a terminator of two zero bytes. The buffer was filled with 0xEE, so
    // with no terminator the count would run on and no longer match the reported length.
    size_t written = 0;
    while (written + 1 < 1000 && (buffer[written] != 0 || buffer[written + 1] != 0)) written += 2;
    EXPECT_EQ(written, static_cast<size_t>(c.bytes));
    EXPECT_EQ(getPiece(f, 1, SQL_C_WCHAR, 1000).rc, SQL_NO_DATA);
  }
}

// Two statements share an explicit ARD: one fetches rowsets while the other rebinds the column
// between two buffers of the same shape.  Every rowset lands whole in one of the two buffers.
TEST(FetchThreads, SharedExplicitArdReboundWhileFetching) {
  fwtest::Handles h;
  h.conn->applicationCodePage = 106;
  h.conn->clientEncoding = 106;
  h.conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  // Builds both statements alike, with three rows and a described column. The checks inside are
  // EXPECT because the lambda returns a value, which a fatal assertion does not allow.
  auto makeStatement = [&]() {
    auto* s = new FetchStatement(h.conn);
    EXPECT_EQ(s->init(), 0);
    s->options.cursorType = SQL_CURSOR_STATIC;
    s->result.rows = {{Cell::text("r1")}, {Cell::text("r2")}, {Cell::text("r3")}};
    s->resultColumns = 1;
    EXPECT_EQ(s->ensureDescRecords(1, BaseStatement::RecIrd), 0);
    s->ird->recordAt(1)->type = SQL_VARCHAR;
    s->ird->recordAt(1)->length = 4000;
    s->stateFlags |= BaseStatement::StResultDescribed;
    s->state = BaseStatement::StateExecutedWithResult;
    return std::unique_ptr<FetchStatement>(s);
  };
  std::unique_ptr<FetchStatement> fetcher = makeStatement();
  std::unique_ptr<FetchStatement> binder = makeStatement();
  auto* shared = new AppDescriptor(h.conn, false);
  {
    RtCritSecGuard guard(shared->recordLock);
    ASSERT_EQ(shared->setHighestRecord(1), 0);
    // The rowset size belongs to the descriptor, so it holds for both statements, and three rows
    // of eight bytes fill either buffer exactly.
    shared->arraySize = 3;
  }
  {
    RtCritSecGuard guard(h.conn->connectionLock);
    fetcher->currentArd = shared;
    binder->currentArd = shared;
  }
  // Both buffers have the same size and stride, so a rebind changes the address and nothing else.
  // A fetch that mixed the old and the new binding would then split its rows between them.
  std::unique_ptr<unsigned char[]> first(new unsigned char[3 * 8]);
  std::unique_ptr<unsigned char[]> second(new unsigned char[3 * 8]);
  std::unique_ptr<SQLLEN[]> lengths(new SQLLEN[3]);
  ASSERT_EQ(fetcher->bindCol(1, SQL_C_CHAR, first.get(), 8, lengths.get()), SQL_SUCCESS);
  std::atomic<bool> stop{false};
  std::atomic<int> rebinds{0};
  std::thread rebinder([&] {
    for (int i = 0; i < 20000 && !stop.load(); ++i) {
      // The column starts out bound to the first buffer, so the even turns go to the second, which
      // makes the very first rebind a real change.
      unsigned char* target = i % 2 == 0 ? second.get() : first.get();
      if (binder->bindCol(1, SQL_C_CHAR, target, 8, lengths.get()) == SQL_SUCCESS) ++rebinds;
    }
  });
  for (int i = 0; i < 10000000 && rebinds.load() == 0; ++i) std::this_thread::yield();
  int good = 0;
  for (int round = 0; round < 300; ++round) {
    // Clearing is free of a race with the other thread, which changes the binding but does not
    // touch the buffers. The writes into them come from fetches on this thread.
    std::memset(first.get(), 0, 24);
    std::memset(second.get(), 0, 24);
    if (fetcher->fetchScroll(SQL_FETCH_FIRST, 0) == SQL_SUCCESS) ++good;
  }
  stop.store(true);
  rebinder.join();
  // Which buffer a given rowset used depends on timing, so the loop counts successes, and the
  // contents are checked once the other thread has been joined.
  EXPECT_EQ(good, 300);
  EXPECT_GT(rebinds.load(), 0);
  // Quiet again: the rowset lands whole where the column is bound now.
  ASSERT_EQ(binder->bindCol(1, SQL_C_CHAR, second.get(), 8, lengths.get()), SQL_SUCCESS);
  std::memset(second.get(), 0, 24);
  ASSERT_EQ(fetcher->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  EXPECT_EQ(narrow(second.get()), "r1");
  EXPECT_EQ(narrow(second.get() + 16), "r3");
  {
    // Both statements let go of the shared descriptor under the connection's lock before it is
    // deleted, since either one could otherwise still point to it.
    RtCritSecGuard guard(h.conn->connectionLock);
    fetcher->currentArd = fetcher->implicitArd;
    binder->currentArd = binder->implicitArd;
  }
  delete shared;
}

// ---------------------------------------------------------------- row-wise rows of an odd size

// Bound columns in packed rows of 13 bytes (4 bytes of text, the SQLLEN length, one pad byte):
// the fetch writes each row's length and NULL indicator into its misaligned place
// (UndefinedBehaviorSanitizer stops on a misaligned SQLLEN store) and reads the rowset back.
TEST(FetchRowWise, RowsOfAnOddSizeGetTheirLengths) {
  Fixture f(SQL_CURSOR_FORWARD_ONLY);
  f.open({{Cell::text("ab")}, {Cell::null()}, {Cell::text("wxyz")}}, {SQL_VARCHAR});
  constexpr size_t kRow = 13;
  constexpr SQLULEN rows = 3;
  // The block is aligned to eight bytes, so the place of each length is known: bytes 4, 17 and 30.
  // None is a multiple of eight, and all three stores are therefore misaligned for a 64-bit
  // SQLLEN.
  alignas(8) unsigned char block[rows * kRow] = {};
  f.ard()->arraySize = rows;
  f.ard()->bindType = kRow;
  // The binding covers the four bytes of text in front of the length. "ab" fits with its
  // terminator, and "wxyz" does not: it is cut to "wxy", keeps its length of 4 and gives the
  // 01004.
  ASSERT_EQ(f.stmt->bindCol(1, SQL_C_CHAR, block, 4, reinterpret_cast<SQLLEN*>(block + 4)), SQL_SUCCESS);
  SQLUSMALLINT statuses[rows] = {};
  f.irdHeader()->arrayStatusPtr = statuses;
  const SQLRETURN rc = f.stmt->fetchScroll(SQL_FETCH_NEXT, 0);
  EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << f.states();
  EXPECT_EQ(f.states(), "01004");
  const SQLLEN expected[rows] = {2, SQL_NULL_DATA, 4};
  for (size_t r = 0; r < rows; ++r) {
    SQLLEN length = 0;
    // The test has to read these lengths by copying bytes as well, since a SQLLEN read through a
    // pointer at byte 17 would be just as misaligned as the store.
    std::memcpy(&length, block + r * kRow + 4, sizeof length);
    EXPECT_EQ(length, expected[r]) << "row " << r;
  }
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block)), "ab");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block + 2 * kRow), 3), "wxy");
}

}  // namespace
