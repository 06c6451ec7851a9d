// The framework's row cache (a static cursor the framework keeps itself): filled once during
// the execution, then every fetch orientation and every column read is answered from it without
// the driver; long values kept up to the connection's limit and reported as cut when read;
// NULLs; an empty result; a driver failure, a full cache and every allocation failure of the
// fill leave no half-filled cache behind.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basesql.h"
#include "framework/basestmt.h"
#include "framework/valuekind.h"
#include "hxutilw/allocstep.h"
#include "hxutilw/basestr.h"
#include "stmt_double.h"

namespace {

using stmtdouble::Cell;

// The fixture ORs this bit into the connection's static cursor mask, and every test below relies
// on the result being cached because of it.
constexpr uint32_t kFrameworkRowCache = 0x800000;

// A statement whose result columns have the given SQL types, whose column hook converts like a
// product's (text or bytes through convertColumnToC), and whose driver calls are counted.
class CacheStatement : public stmtdouble::ScriptedStatement {
 public:
  explicit CacheStatement(BaseConnection* owner) : ScriptedStatement(owner) {}

  // As a product's prepare leaves a statement: its text kept and classified.
  int doPrepare(BaseSqlW* parsed) override {
    SQLINTEGER length = static_cast<SQLINTEGER>(parsed->length);
    // The save call takes the length by address, hence the local copy. A non-zero return means
    // failure, and the statement's kind, flags and state are then not touched here.
    if (saveStatementText(reinterpret_cast<const SQLWCHAR*>(parsed->text), &length) != 0) return 1;
    auto* copy = new BaseSqlW();
    if (copy->assign(*parsed) != 0) {
      // The half-made copy is dropped here, while the previous parsedStatement stays in place and
      // owned by the statement.
      delete copy;
      return 1;
    }
    copy->classify();
    // The old parse is deleted only once its replacement is complete, so a failed assign never
    // leaves a dangling pointer. From here the statement owns the copy.
    delete parsedStatement;
    parsedStatement = copy;
    statementKind = static_cast<uint32_t>(copy->statementKind);
    stateFlags |= StParamHandling;
    state = StatePrepared;
    return 0;
  }
  // The framework's own execution engine, which fills the cache.
  int executeCore(SQLUSMALLINT number, SQLUSMALLINT* moreData, int reserved) override {
    // The qualified call goes past ScriptedStatement to BaseStatement, so the rows are pulled
    // through fetchNextRow and readColumnValue below, where they are counted.
    return BaseStatement::executeCore(number, moreData, reserved);
  }
  int executeSql() override {
    if (ScriptedStatement::executeSql() != 0) return 1;
    // A result is described only when the statement has columns. Failure of either step is passed
    // on as non-zero.
    return resultColumns > 0 ? describeResultSet() : 0;
  }
  int generateDefaultCursorName() override {
    hasCursorName = true;
    return 0;
  }
  int describeResultSet() override {
    if (ScriptedStatement::describeResultSet() != 0) return 1;
    // The records are rewritten under the descriptor's own lock, after the base class has
    // described them.
    RtCritSecGuard guard(ird->recordLock);
    for (size_t i = 0; i < types.size(); ++i) {
      // Descriptor records count from 1 while types counts from 0, so types[0] goes to record 1.
      // The record's type matters later: readColumnValue reads it back to tell bytes from text.
      BaseDescRecord* r = ird->recordAt(static_cast<int32_t>(i + 1));
      r->type = types[i];
      // The declared length of a long column is far above both cache limits used in these tests,
      // 80 and 4096. It describes the column and says nothing of how long a scripted value is.
      r->length = types[i] == SQL_LONGVARCHAR ? 1073741823 : 40;
      r->precision = 15;
    }
    return 0;
  }
  int fetchNextRow(int* atEnd) override {
    // The call that finds the end counts too, so reading ten rows to the end gives 11.
    ++driverFetches;
    return ScriptedStatement::fetchNextRow(atEnd);
  }
  int fetchAbsoluteRow(SQLLEN, SQLUSMALLINT*, int) override {
    // A positioned fetch that gets this far is counted and fails, so a scroll that is not answered
    // from the cache cannot pass for a good one.
    ++driverFetches;
    return fail();
  }
  int readColumnValue(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override {
    ++driverReads;
    // The count is raised first, so the first read is number 1 and a failAtRead of 0 can never
    // match. Only the n-th read fails; later ones would work again.
    if (failAtRead != 0 && driverReads == failAtRead) return fail();
    // Column 0 is refused before column - 1 is used as an index, and currentRow is checked for
    // being negative before it is cast to an unsigned type.
    if (currentRow < 0 || currentRow >= static_cast<long>(result.rows.size()) || column == 0 ||
        column > result.rows[static_cast<size_t>(currentRow)].size()) {
      raiseState(RT_STATE_07009);
      return 1;
    }
    const Cell& cell = result.rows[static_cast<size_t>(currentRow)][column - 1];
    if (cell.isNull) return buffer->setNull(0);
    const SQLSMALLINT type = ird->recordAt(column)->type;
    // Everything but the binary types is handed over as text. A SQL_INTEGER cell holding "-42" is
    // therefore three characters here, and the conversion makes the number out of them.
    const int32_t kind = type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY ? KIND_BINARY : KIND_CHAR;
    return convertColumnToC(column, cType, *buffer, cell.bytes.data(), static_cast<SQLLEN>(cell.bytes.size()), kind);
  }
  int findRowCount(SQLLEN* count) override { return BaseStatement::findRowCount(count); }

  // Element i is the SQL type of column i + 1. Fixture::execute sets it together with
  // resultColumns, and the two must agree.
  std::vector<SQLSMALLINT> types;
  int driverFetches = 0;
  int driverReads = 0;
  int failAtRead = 0;  // the n-th column read (from 1) fails
};

struct Fixture {
  fwtest::Handles h;
  CacheStatement* stmt = nullptr;
  Fixture() {
    h.conn->applicationCodePage = 106;
    h.conn->clientEncoding = 106;
    h.conn->cursorMasks[BaseConnection::MaskStatic] = kFrameworkRowCache | 0x400000;
    h.conn->staticCursorLongColBuffer = 4096;
    stmt = new CacheStatement(h.conn);
    // GoogleTest's ASSERT macros cannot be used in a constructor, so a failed init is recorded and
    // the test goes on.
    EXPECT_EQ(stmt->init(), 0);
    stmt->options.cursorType = SQL_CURSOR_STATIC;
  }
  // The statement was built on h.conn. Deleting it in the destructor body ends it before the
  // member h, and with it the connection, is destroyed.
  ~Fixture() { delete stmt; }
  // Loads the scripted rows, then takes the statement through prepare and execute, so the cache is
  // already filled on return. The SQL text has no bearing on the rows, which come from
  // stmt->result.
  SQLRETURN execute(std::vector<std::vector<Cell>> rows, std::vector<SQLSMALLINT> types) {
    stmt->result.rows = std::move(rows);
    stmt->types = std::move(types);
    stmt->resultColumns = static_cast<uint32_t>(stmt->types.size());
    std::u16string text = u"SELECT a FROM t";
    BaseSqlW parsed(text.c_str(), static_cast<SQLINTEGER>(text.size()));
    if (stmt->doPrepare(&parsed) != 0) return SQL_ERROR;
    // doPrepare is called directly and does not set the origin, so it is set by hand before the
    // execution.
    stmt->resultOrigin = BaseStatement::OriginPrepared;
    return stmt->execute();
  }
  // Row i holds "r" followed by i and the number i * 10, so row 7 is "r7" and 70. A test can thus
  // work out the second column from the first.
  SQLRETURN executeNumbered(int n) {
    std::vector<std::vector<Cell>> rows;
    for (int i = 1; i <= n; ++i) {
      std::string name(1, 'r');
      name += std::to_string(i);
      rows.push_back({Cell::text(name), Cell::text(std::to_string(i * 10))});
    }
    return execute(rows, {SQL_VARCHAR, SQL_INTEGER});
  }
  // Joins the SQLSTATEs of all diagnostics with commas, in order. An empty string means there are
  // none. Diagnostic records count from 1.
  std::string states() {
    std::string out;
    for (int i = 1; i <= stmt->diagnostics.diagCount(); ++i) {
      if (!out.empty()) out += ",";
      out += fwtest::stateOf(stmt->diagnostics, i);
    }
    return out;
  }
  // States and texts, for failure messages.
  std::string why() {
    std::string out;
    for (int i = 1; i <= stmt->diagnostics.diagCount(); ++i) {
      out += fwtest::stateOf(stmt->diagnostics, i) + " ";
      for (char16_t c : fwtest::textOf(stmt->diagnostics, i)) out.push_back(c < 128 ? static_cast<char>(c) : '?');
      out += "\n";
    }
    return out;
  }
  // Reads one column of the current row as text. A failure comes back as "error" and the states,
  // so a comparison fails with the reason in view. SQL_SUCCESS_WITH_INFO counts as success here,
  // so a test about cut values has to call getData itself.
  std::string text(SQLUSMALLINT column) {
    std::vector<char> buffer(1024, '\0');
    SQLLEN length = 0;
    const SQLRETURN rc = stmt->getData(column, SQL_C_CHAR, buffer.data(), static_cast<SQLLEN>(buffer.size()), &length);
    if (!SQL_SUCCEEDED(rc)) return "error " + states();
    return length == SQL_NULL_DATA ? "NULL" : std::string(buffer.data());
  }
};

struct Step {
  SQLSMALLINT orientation;
  SQLLEN offset;
};

// The value of rowsetStart once a fetch has run off the end of the result. Running off the front
// leaves 0 instead.
constexpr SQLULEN kEnd = ~static_cast<SQLULEN>(0);

TEST(RowCache, EveryOrientationIsServedFromTheCache) {
  // With ten rows and a rowset of three, prior from row 7 starts at 7 - 3 = 4, and prior from past
  // the end starts at 10 - 3 + 1 = 8, as last does. Absolute -2 counts from the end, 10 - 2 + 1 =
  // 9, and returns just the two rows left.
  struct Case {
    const char* name;
    std::vector<Step> before;
    Step step;
    SQLRETURN rc;
    std::vector<std::string> rows;
    SQLULEN startAfter;
  } cases[] = {
      {"next", {}, {SQL_FETCH_NEXT, 0}, SQL_SUCCESS, {"r1", "r2", "r3"}, 1},
      {"next after next", {{SQL_FETCH_NEXT, 0}}, {SQL_FETCH_NEXT, 0}, SQL_SUCCESS, {"r4", "r5", "r6"}, 4},
      {"next to the short last rowset", {{SQL_FETCH_ABSOLUTE, 7}}, {SQL_FETCH_NEXT, 0}, SQL_SUCCESS, {"r10"}, 10},
      {"next past the end", {{SQL_FETCH_ABSOLUTE, 10}}, {SQL_FETCH_NEXT, 0}, SQL_NO_DATA, {}, kEnd},
      {"prior", {{SQL_FETCH_ABSOLUTE, 7}}, {SQL_FETCH_PRIOR, 0}, SQL_SUCCESS, {"r4", "r5", "r6"}, 4},
      {"prior after the end", {{SQL_FETCH_ABSOLUTE, 11}}, {SQL_FETCH_PRIOR, 0}, SQL_SUCCESS, {"r8", "r9", "r10"}, 8},
      {"first", {{SQL_FETCH_ABSOLUTE, 6}}, {SQL_FETCH_FIRST, 0}, SQL_SUCCESS, {"r1", "r2", "r3"}, 1},
      {"last", {}, {SQL_FETCH_LAST, 0}, SQL_SUCCESS, {"r8", "r9", "r10"}, 8},
      {"absolute 10", {}, {SQL_FETCH_ABSOLUTE, 10}, SQL_SUCCESS, {"r10"}, 10},
      {"absolute 11", {}, {SQL_FETCH_ABSOLUTE, 11}, SQL_NO_DATA, {}, kEnd},
      {"absolute -2", {}, {SQL_FETCH_ABSOLUTE, -2}, SQL_SUCCESS, {"r9", "r10"}, 9},
      {"absolute -11", {}, {SQL_FETCH_ABSOLUTE, -11}, SQL_NO_DATA, {}, 0},
      {"relative +4", {{SQL_FETCH_FIRST, 0}}, {SQL_FETCH_RELATIVE, 4}, SQL_SUCCESS, {"r5", "r6", "r7"}, 5},
      {"relative -3", {{SQL_FETCH_ABSOLUTE, 8}}, {SQL_FETCH_RELATIVE, -3}, SQL_SUCCESS, {"r5", "r6", "r7"}, 5},
      {"bookmark 4 + 2", {}, {SQL_FETCH_BOOKMARK, 2}, SQL_SUCCESS, {"r6", "r7", "r8"}, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case starts the driver counters and the cursor position afresh.
    Fixture f;
    ASSERT_EQ(f.executeNumbered(10), SQL_SUCCESS) << f.why() << [&] { std::string c; for (auto& x : f.stmt->calls) c += x + ";"; return c; }() << f.stmt->driverFetches << "/" << f.stmt->driverReads;
    // The whole result was read during the execution: ten rows and the end, two columns each.
    EXPECT_EQ(f.stmt->driverFetches, 11);
    EXPECT_EQ(f.stmt->driverReads, 20);
    EXPECT_EQ(f.stmt->cachedRowCount, 10u);
    f.stmt->options.setOption(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
    SQLLEN bookmark = 4;
    // The option holds the address of the local variable, so bookmark has to stay alive until the
    // last fetch. Bookmark 4 with an offset of 2 lands on row 6.
    f.stmt->options.setOption(SQL_ATTR_FETCH_BOOKMARK_PTR, reinterpret_cast<SQLULEN>(&bookmark));
    // The bound arrays below have exactly three elements, so this size must not exceed that. Each
    // name takes 8 bytes, which puts row i of the rowset at names + 8 * i.
    dynamic_cast<BaseAppDescriptor*>(f.stmt->currentArd)->arraySize = 3;
    std::unique_ptr<char[]> names(new char[3 * 8]);
    std::unique_ptr<SQLLEN[]> nameLengths(new SQLLEN[3]);
    std::unique_ptr<SQLINTEGER[]> numbers(new SQLINTEGER[3]);
    std::unique_ptr<SQLLEN[]> numberLengths(new SQLLEN[3]);
    ASSERT_EQ(f.stmt->bindCol(1, SQL_C_CHAR, names.get(), 8, nameLengths.get()), SQL_SUCCESS);
    ASSERT_EQ(f.stmt->bindCol(2, SQL_C_SLONG, numbers.get(), 4, numberLengths.get()), SQL_SUCCESS);
    for (const Step& s : c.before) {
      const SQLRETURN rc = f.stmt->fetchScroll(s.orientation, s.offset);
      // SQL_NO_DATA is a valid starting point: "prior after the end" first goes to row 11 of 10.
      ASSERT_TRUE(rc == SQL_SUCCESS || rc == SQL_NO_DATA) << rc << " " << f.states();
    }
    const SQLRETURN rc = f.stmt->fetchScroll(c.step.orientation, c.step.offset);
    EXPECT_EQ(rc, c.rc) << f.states();
    EXPECT_EQ(f.stmt->rowsetStart, c.startAfter);
    // Only the rows expected are compared. For a SQL_NO_DATA case the list is empty and the loop
    // does not run.
    for (size_t i = 0; i < c.rows.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(std::string(names.get() + 8 * i), c.rows[i]);
      EXPECT_EQ(numbers[i], std::stoi(c.rows[i].substr(1)) * 10);
    }
    // Nothing of the scrolling reached the driver.
    EXPECT_EQ(f.stmt->driverFetches, 11);
    EXPECT_EQ(f.stmt->driverReads, 20);
  }
}

TEST(RowCache, ValuesOfEveryKindComeBackAsTheApplicationAsks) {
  Fixture f;
  // The binary value is given its length of 3 because it starts with a zero byte, which would
  // otherwise end the string at once.
  ASSERT_EQ(f.execute({{Cell::text("alpha"), Cell::text("-42"), Cell::text("1.5"), Cell::text(std::string("\x00\xFF\x10", 3))},
                       {Cell::null(), Cell::null(), Cell::null(), Cell::null()}},
                      {SQL_VARCHAR, SQL_INTEGER, SQL_DOUBLE, SQL_VARBINARY}),
            SQL_SUCCESS)
      << f.states();
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  EXPECT_EQ(f.text(1), "alpha");
  SQLINTEGER number = 0;
  SQLLEN length = 0;
  ASSERT_EQ(f.stmt->getData(2, SQL_C_SLONG, &number, 4, &length), SQL_SUCCESS);
  EXPECT_EQ(number, -42);
  double real = 0;
  ASSERT_EQ(f.stmt->getData(3, SQL_C_DOUBLE, &real, 8, &length), SQL_SUCCESS);
  EXPECT_EQ(real, 1.5);
  unsigned char bytes[8] = {};
  ASSERT_EQ(f.stmt->getData(4, SQL_C_BINARY, bytes, 8, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::memcmp(bytes, "\x00\xFF\x10", 3), 0);
  // The same row again, every value as text.
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_RELATIVE, 0), SQL_SUCCESS);
  // In ODBC a column already read to its end gives SQL_NO_DATA when read again on the same row.
  // The relative fetch by 0 makes columns 2 to 4 readable once more.
  EXPECT_EQ(f.text(2), "-42");
  EXPECT_EQ(f.text(3), "1.5");
  // Bytes read as characters become two upper-case hex digits each, so three bytes give six
  // characters.
  EXPECT_EQ(f.text(4), "00FF10");

  // The second row is all NULL, in whatever type it is read.
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  for (SQLUSMALLINT column = 1; column <= 4; ++column) EXPECT_EQ(f.text(column), "NULL");
}

TEST(RowCache, ANullReadAsWideTextIsTerminatedInUtf16) {
  Fixture f;
  f.h.conn->clientEncoding = 1014;
  ASSERT_EQ(f.execute({{Cell::null()}}, {SQL_VARCHAR}), SQL_SUCCESS) << f.states();
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  unsigned char buffer[8];
  // The filler shows how much is written: a UTF-16 terminator is two zero bytes, so bytes 0 and 1
  // change and byte 2 keeps 0xEE.
  std::memset(buffer, 0xEE, sizeof buffer);
  SQLLEN length = 0;
  ASSERT_EQ(f.stmt->getData(1, SQL_C_WCHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_EQ(length, SQL_NULL_DATA);
  EXPECT_EQ(buffer[0], 0);
  EXPECT_EQ(buffer[1], 0);
  EXPECT_EQ(buffer[2], 0xEE);
}

TEST(RowCache, ALongValueIsKeptUpToTheLimitAndReportedAsCut) {
  struct Case {
    const char* name;
    uint32_t limit;
    size_t kept;
  } cases[] = {{"the default 4096", 4096, 4096}, {"the least limit, 80", 80, 80}};
  std::string value;
  // The 10000 characters exceed both limits, and the running alphabet makes a shifted or damaged
  // prefix show up in the comparison.
  for (int i = 0; i < 10000; ++i) value += static_cast<char>('a' + i % 26);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // This replaces the 4096 set by the fixture's constructor. It has to come before the
    // execution, since that is when the values are cut.
    f.h.conn->staticCursorLongColBuffer = c.limit;
    ASSERT_EQ(f.execute({{Cell::text(value), Cell::text("short")}}, {SQL_LONGVARCHAR, SQL_LONGVARCHAR}), SQL_SUCCESS)
        << f.states();
    EXPECT_EQ(f.states(), "") << "the cut is reported when the value is read";
    ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
    std::unique_ptr<char[]> buffer(new char[20000]);
    SQLLEN length = 0;
    // The buffer is larger than the whole value, so the warning can only come from the cut made by
    // the cache.
    EXPECT_EQ(f.stmt->getData(1, SQL_C_CHAR, buffer.get(), 20000, &length), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(f.states(), "HY000");
    EXPECT_EQ(std::string(buffer.get()), value.substr(0, c.kept));
    // A value within the limit is whole and says nothing.
    EXPECT_EQ(f.stmt->getData(2, SQL_C_CHAR, buffer.get(), 20000, &length), SQL_SUCCESS) << f.states();
    EXPECT_EQ(std::string(buffer.get()), "short");
  }
  // A buffer smaller still reports its own truncation, 01004, and not the cache's.
  Fixture f;
  ASSERT_EQ(f.execute({{Cell::text(value)}}, {SQL_LONGVARCHAR}), SQL_SUCCESS) << f.states();
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  char small[11] = {};
  SQLLEN length = 0;
  // The cached value is itself cut, 10000 characters to 4096, yet only 01004 is expected. Eleven
  // bytes hold ten characters and the terminator.
  EXPECT_EQ(f.stmt->getData(1, SQL_C_CHAR, small, sizeof small, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(f.states(), "01004");
  EXPECT_EQ(std::string(small), value.substr(0, 10));
}

TEST(RowCache, AnEmptyResultHasNoRowAnywhere) {
  Fixture f;
  ASSERT_EQ(f.execute({}, {SQL_VARCHAR}), SQL_SUCCESS) << f.states();
  EXPECT_EQ(f.stmt->cachedRowCount, 0u);
  for (Step s : {Step{SQL_FETCH_FIRST, 0}, Step{SQL_FETCH_LAST, 0}, Step{SQL_FETCH_ABSOLUTE, 1},
                 Step{SQL_FETCH_ABSOLUTE, -1}, Step{SQL_FETCH_NEXT, 0}})
    EXPECT_EQ(f.stmt->fetchScroll(s.orientation, s.offset), SQL_NO_DATA) << s.orientation;
  // 99 is no ODBC row status, so the check below proves that the call wrote one. A row that does
  // not exist is not an error: the call returns 0 and reports SQL_ROW_NOROW.
  SQLUSMALLINT status = 99;
  EXPECT_EQ(f.stmt->fetchAbsoluteCachedRow(1, &status), 0);
  EXPECT_EQ(status, SQL_ROW_NOROW);
}

TEST(RowCache, AFailedFillLeavesNothingBehind) {
  // The driver fails on the fifth column read (row 3, column 1).
  Fixture f;
  f.stmt->failAtRead = 5;
  EXPECT_EQ(f.executeNumbered(10), SQL_ERROR);
  EXPECT_EQ(f.states(), "HY000");
  // Two complete rows had been read before the failure, and even those must not be counted.
  EXPECT_EQ(f.stmt->cachedRowCount, 0u);
  // Values beyond what the cache can address fail the fill with a diagnostic of their own.
  Fixture full;
  full.stmt->rowCacheDataLimit = 25;  // bytes of values: the fifth row does not fit
  EXPECT_EQ(full.executeNumbered(10), SQL_ERROR);
  EXPECT_EQ(full.states(), "HY000");
  EXPECT_EQ(full.stmt->cachedRowCount, 0u);
  SQLUSMALLINT status = 99;
  // After a failed fill row 1 is answered just as in an empty result.
  EXPECT_EQ(full.stmt->fetchAbsoluteCachedRow(1, &status), 0);
  EXPECT_EQ(status, SQL_ROW_NOROW);
}

TEST(RowCache, CellArithmeticNeverWraps) {
  uint64_t cell = 0;
  ASSERT_TRUE(BaseStatement::rowCacheCellOffset(1, 1, 3, &cell));
  EXPECT_EQ(cell, 0u);
  ASSERT_TRUE(BaseStatement::rowCacheCellOffset(5, 2, 3, &cell));
  // Cells are numbered from 0, row after row: (row - 1) * columns + (column - 1). Row 5, column 2
  // of 3 gives 4 * 3 + 1 = 13.
  EXPECT_EQ(cell, 13u);
  // Past 32 bits the cell is still exact.
  ASSERT_TRUE(BaseStatement::rowCacheCellOffset(uint64_t{1} << 33, 7, 7, &cell));
  EXPECT_EQ(cell, ((uint64_t{1} << 33) - 1) * 7 + 6);
  // Rows or columns whose cell (or its 4-byte field) would not fit 64 bits are refused.
  EXPECT_FALSE(BaseStatement::rowCacheCellOffset(UINT64_MAX, 2, 2, &cell));
  // The cell number 2^62 fits by itself, but times 4 bytes it is 2^64, one more than 64 bits can
  // hold.
  EXPECT_FALSE(BaseStatement::rowCacheCellOffset(UINT64_MAX / 4 + 2, 1, 1, &cell));
  EXPECT_FALSE(BaseStatement::rowCacheCellOffset(uint64_t{1} << 50, 65535, 65535, &cell));
  // Rows count from 1, so row 0 is refused, and so is a column beyond the column count in the next
  // check.
  EXPECT_FALSE(BaseStatement::rowCacheCellOffset(0, 1, 1, &cell));
  EXPECT_FALSE(BaseStatement::rowCacheCellOffset(1, 4, 3, &cell));
}

TEST(RowCache, EveryAllocationOfTheFillCanFail) {
  // The fixture lives outside the three lambdas because they share it: the first builds it, the
  // second refills the cache, the third examines what is left.
  std::unique_ptr<Fixture> f;
  std::string longValue(300, 'x');
  SQLRETURN rc = SQL_SUCCESS;
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        f.reset(new Fixture());
        ASSERT_EQ(f->execute({{Cell::text("a"), Cell::text(longValue)}, {Cell::null(), Cell::text("b")}},
                             {SQL_VARCHAR, SQL_LONGVARCHAR}),
                  SQL_SUCCESS);
        // The execution above has already filled the cache once and read the scripted rows to
        // their end. Without the rewind the second fill would find no rows.
        f->stmt->currentRow = -1;  // the result from its start again
      },
      [&] {
        CacheStatement* s = f->stmt;
        // The fill runs inside call, as part of an execute, and its 0 or non-zero result is turned
        // into an ODBC return code for the check.
        rc = s->call(SQL_API_SQLEXECUTE, [s] { return s->fillStaticCache() == 0 ? SQL_SUCCESS : SQL_ERROR; });
      },
      [&](bool failed) {
        BaseStatement& s = *f->stmt;
        if (!failed) {
          ASSERT_EQ(rc, SQL_SUCCESS) << f->states();
          EXPECT_EQ(s.cachedRowCount, 2u);
          ASSERT_EQ(s.fetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS) << f->states();
          EXPECT_EQ(f->text(1), "NULL");
          EXPECT_EQ(f->text(2), "b");
          ASSERT_EQ(s.fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS) << f->states();
          EXPECT_EQ(f->text(2), longValue);
          return;
        }
        // A failed fill serves no row: the cache is empty, never half full.
        if (rc == SQL_ERROR) {
          EXPECT_EQ(s.cachedRowCount, 0u) << f->states();
          EXPECT_NE(f->states().find("HY001"), std::string::npos) << f->why();
        } else {
          // A failed allocation need not fail the fill. If the fill still reports success, both
          // rows must be there.
          EXPECT_EQ(s.cachedRowCount, 2u) << f->states();
        }
        // Whatever happened, the buffer's pointer and capacity must agree: no memory exactly when
        // the capacity is 0.
        EXPECT_EQ(s.columnText.data == nullptr, s.columnText.capacity == 0);
      });
  EXPECT_GT(steps, 2) << "the fill allocates";
}

// Two connections' statements fill and scroll their caches on two threads at once; each result is
// large enough that its caches spill to their temp files, and every row reads back as written.
TEST(RowCache, TwoStatementsOnTwoThreadsKeepTheirOwnRows) {
  constexpr int kRows = 1500;
  // Each thread builds its own fixture and reports its first failure through the string it was
  // given, which stays empty on success.
  auto walk = [](char tag, std::string* failure) {
    Fixture f;
    f.h.conn->staticCursorLongColBuffer = 80;
    std::vector<std::vector<Cell>> rows;
    for (int i = 1; i <= kRows; ++i) {
      std::string value(70, tag);
      value += std::to_string(i);
      rows.push_back({Cell::text(value)});
    }
    if (f.execute(rows, {SQL_VARCHAR}) != SQL_SUCCESS) {
      *failure = "execute: " + f.why();
      return;
    }
    // Without a temp file the rows would be served from memory alone and the test would not cover
    // the spill.
    if (f.stmt->staticCaches[BaseStatement::CacheData].path() == nullptr) {
      *failure = "the data cache never reached its temp file";
      return;
    }
    for (int step = 0; step < kRows; step += 7) {
      // 613 and 1500 share no factor, so no row is visited twice. Step 0 gives row 1, step 7 gives
      // 4291 % 1500 + 1 = 1292, step 14 gives 1083.
      const int row = (step * 613) % kRows + 1;  // all over the result
      if (f.stmt->fetchScroll(SQL_FETCH_ABSOLUTE, row) != SQL_SUCCESS) {
        *failure = "fetch " + std::to_string(row) + ": " + f.why();
        return;
      }
      // The tag letter differs between the threads, so a row taken from the other statement's
      // cache would show at once.
      std::string expected(70, tag);
      expected += std::to_string(row);
      const std::string got = f.text(1);
      if (got != expected) {
        *failure = "row " + std::to_string(row) + " reads " + got;
        return;
      }
    }
  };
  std::string first, second;
  std::thread a(walk, 'a', &first);
  std::thread b(walk, 'b', &second);
  // Both threads must have ended before their strings are read or destroyed.
  a.join();
  b.join();
  EXPECT_EQ(first, "");
  EXPECT_EQ(second, "");
}

}  // namespace
