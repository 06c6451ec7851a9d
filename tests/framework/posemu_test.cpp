// The positioned emulations on the framework's test connection: the search condition that takes
// the place of WHERE CURRENT OF (slots, quoting, LIKE escaping, nulls, the key values bound after
// the application's parameters), the count that lets a change run only on exactly one row, and
// SQLSetPos / SQLBulkOperations carried out through internal statements (texts, row statuses,
// SQL_ROW_IGNORE, SQL_COLUMN_IGNORE, the checks and their SQLSTATEs), with allocation failure
// stepped through an emulated update.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/basedsc.h"
#include "framework/basestmt.h"
#include "fwtest.h"
#include "hxutilw/allocstep.h"
#include "posemu_double.h"

namespace {

using fwtest::stateOf;
using fwtest::textOf;
using posdouble::ColumnSpec;
using posdouble::PosStatement;
using stmtdouble::Cell;

// The emulations the tests allow a keyset cursor. The refusal test narrows the mask to 0x80000 |
// 0x200000, and SQL_DELETE is then refused with HYC00 before any statement runs.
constexpr uint32_t kEmulatedAll = 0x80000 | 0x40000 | 0x10000 | 0x20000 | 0x100000 | 0x200000;

// Copies the value in the machine's own byte order, so the result compares equal to what a bound
// SQL_C_LONG buffer sends. The string is built with its size of 4, which keeps zero bytes: 7 gives
// four bytes, three of them zero.
std::string int32Bytes(int32_t v) {
  std::string s(4, '\0');
  std::memcpy(&s[0], &v, 4);
  return s;
}

// Owns the environment, one connection and the statements handed out by make(). Tests steer the
// connection's count, affected and failExecutions between calls and then read its log, so a test
// that reuses a statement has to clear the log itself.
struct PosFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
    conn = new posdouble::PosConnection(env);
    conn->flagsA |= BaseConnection::DriverAnswersAllInfo;
    conn->driverAnswers[SQL_CURSOR_COMMIT_BEHAVIOR] = {FW_INFO_U16, SQL_CB_PRESERVE, u""};
    // This answer is the quote the expected texts show round column names, and the character that
    // is doubled inside a name such as a"b.
    conn->driverAnswers[SQL_IDENTIFIER_QUOTE_CHAR] = {FW_INFO_STRING, 0, u"\""};
    conn->prepareFlags = BaseConnection::PrepNativeForUpdate;
    // The mask is entered for keyset cursors because cursor() asks for SQL_CURSOR_KEYSET_DRIVEN.
    // With another cursor type there, this entry would no longer be the one that decides.
    conn->cursorMasks[BaseConnection::MaskKeyset] = kEmulatedAll;
  }
  void TearDown() override {
    // Statements go before the connection they point to, and the connection before its
    // environment.
    for (PosStatement* s : made) delete s;
    delete conn;
    delete env;
  }
  // The statement is recorded in made even when init() fails, so TearDown frees it either way.
  // Tests must not delete it themselves.
  PosStatement* make() {
    auto* s = new PosStatement(conn);
    EXPECT_EQ(s->init(), 0);
    made.push_back(s);
    return s;
  }
  static SQLRETURN prepare(PosStatement* s, const std::u16string& text) {
    return s->prepare(reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.data())),
                      static_cast<SQLINTEGER>(text.size()));
  }
  // The application's cursor C1 over the table, executed and on its first rowset.
  PosStatement* cursor(const std::vector<ColumnSpec>& columns, const std::vector<std::vector<Cell>>& rows,
                       SQLULEN rowset = 1, const std::u16string& text = u"SELECT k, s FROM t FOR UPDATE") {
    PosStatement* s = make();
    // The name is stored as C1 while the tests write WHERE CURRENT OF c1, so they also rely on the
    // cursor being found in spite of the different case.
    EXPECT_EQ(s->cursorName.assign(u"C1", 2), 0);
    s->hasCursorName = true;
    s->options.cursorType = SQL_CURSOR_KEYSET_DRIVEN;
    s->options.concurrency = SQL_CONCUR_VALUES;
    // Columns and rows must be in place before execute(): executeSql copies the table into the
    // result and describes the columns at that moment. A later change to table alone does not
    // reach the open result.
    s->columns = columns;
    s->table.rows = rows;
    EXPECT_EQ(prepare(s, text), SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(s->execute()));
    // The rowset size has to be set before the first fetch, which then positions the cursor on
    // rows 1 to rowset.
    static_cast<BaseAppDescriptor*>(s->implicitArd)->arraySize = rowset;
    EXPECT_TRUE(SQL_SUCCEEDED(s->fetchScroll(SQL_FETCH_FIRST, 0)));
    // Drops the cursor's own SELECT from the log, so that a test's first entry is the first
    // statement its own call caused. The list of prepared texts is not cleared.
    conn->log.clear();
    return s;
  }
  // The fields left out keep their defaults, searchable, writable and key, so both columns end up
  // in the search condition.
  static std::vector<ColumnSpec> keyAndText() {
    return {{u"k", SQL_INTEGER, 4}, {u"s", SQL_VARCHAR, 20}};
  }
  // Lets a test compare the whole log at once, which checks the number and order of executions
  // along with their texts.
  std::vector<std::u16string> texts() const {
    std::vector<std::u16string> out;
    for (const auto& e : conn->log) out.push_back(e.text);
    return out;
  }
  BaseEnv* env = nullptr;
  posdouble::PosConnection* conn = nullptr;
  std::vector<PosStatement*> made;
};

/* ---- the search condition ---- */

struct ConditionCase {
  const char* what;
  std::vector<ColumnSpec> columns;
  std::vector<Cell> row;
  // The expected text after WHERE. The blanks count: a slot for = is 7 characters wide, the length
  // of IS NULL, and a slot for LIKE ? ESCAPE '!' is 17, so the null form can be written over
  // either without moving the rest of the text.
  std::u16string condition;
  // The key values expected as parameters, in the order of their markers.
  std::vector<std::string> keyBytes;
};

TEST_F(PosFixture, ThePositionedDeleteBecomesASearchConditionOnTheCursorsRow) {
  // In the LIKE case each of %, _ and ! gains a ! in front, so the five characters 5%_a! are sent
  // as the eight of 5!%!_a!!. In the last case only k is left: big is 5000 long, one column has no
  // name and n is not flagged as a key, and none of their values is sent.
  const ConditionCase cases[] = {
      {"searchable columns compare with =",
       keyAndText(),
       {Cell::text(int32Bytes(7)), Cell::text("x")},
       u"(\"k\" =     ?) AND (\"s\" =     ?)",
       {int32Bytes(7), "x"}},
      {"a column searchable only with LIKE gets an escaped value and its ESCAPE in the slot",
       {{u"k", SQL_INTEGER, 4}, {u"s", SQL_VARCHAR, 20, SQL_PRED_CHAR}},
       {Cell::text(int32Bytes(1)), Cell::text("5%_a!")},
       u"(\"k\" =     ?) AND (\"s\" LIKE ? ESCAPE '!')",
       {int32Bytes(1), "5!%!_a!!"}},
      {"an = key keeps % and _ as they are",
       keyAndText(),
       {Cell::text(int32Bytes(2)), Cell::text("a%b_c'd")},
       u"(\"k\" =     ?) AND (\"s\" =     ?)",
       {int32Bytes(2), "a%b_c'd"}},
      {"a quote inside a column name is doubled",
       {{u"k", SQL_INTEGER, 4}, {u"a\"b", SQL_VARCHAR, 10}},
       {Cell::text(int32Bytes(3)), Cell::text("q")},
       u"(\"k\" =     ?) AND (\"a\"\"b\" =     ?)",
       {int32Bytes(3), "q"}},
      {"long, unnamed and non-key columns are no keys",
       {{u"k", SQL_INTEGER, 4}, {u"big", SQL_VARCHAR, 5000}, {u"", SQL_VARCHAR, 10}, {u"n", SQL_VARCHAR, 10,
         SQL_SEARCHABLE, SQL_ATTR_WRITE, false}},
       {Cell::text(int32Bytes(4)), Cell::text("b"), Cell::text("c"), Cell::text("d")},
       u"(\"k\" =     ?)",
       {int32Bytes(4)}},
  };
  for (const ConditionCase& c : cases) {
    SCOPED_TRACE(c.what);
    PosStatement* c1 = cursor(c.columns, {c.row});
    PosStatement* stmt = make();
    ASSERT_EQ(prepare(stmt, u"DELETE FROM t WHERE CURRENT OF c1"), SQL_SUCCESS);
    ASSERT_EQ(stmt->execute(), SQL_SUCCESS) << posdouble::narrow(textOf(stmt->diagnostics, 1));
    // One execute() of the application's statement leads to two logged executions, the count and
    // then the change. Both must carry the same condition and the same keys, or the count would
    // speak for other rows than the change touches.
    ASSERT_EQ(conn->log.size(), 2u);
    EXPECT_EQ(conn->log[0].text, u"SELECT COUNT(*) FROM t WHERE " + c.condition);
    EXPECT_EQ(conn->log[1].text, u"DELETE FROM t WHERE " + c.condition);
    for (const auto& e : conn->log) {
      ASSERT_EQ(e.sends.size(), c.keyBytes.size());
      for (size_t k = 0; k < c.keyBytes.size(); ++k) {
        // The DELETE has no parameters of its own, so the keys are numbered from 1.
        EXPECT_EQ(e.sends[k].number, k + 1);
        // Only as many bytes as expected are compared; anything sent after them is not looked at.
        EXPECT_EQ(e.sends[k].bytes.substr(0, c.keyBytes[k].size()), c.keyBytes[k]);
      }
    }
    // The cursor stays alive until TearDown, so it gives up its name here. Otherwise the next
    // round would have two cursors called C1 on one connection.
    c1->cursorName.clear();
    c1->hasCursorName = false;
  }
}

TEST_F(PosFixture, KeysFollowTheApplicationsParametersAndNullKeysReadIsNull) {
  // Row 1 has a null in s and row 2 a value, so moving the cursor by one row changes the pattern
  // of nulls under a statement that is already prepared.
  PosStatement* c1 = cursor({{u"k", SQL_INTEGER, 4}, {u"s", SQL_VARCHAR, 20, SQL_PRED_CHAR}},
                            {{Cell::text(int32Bytes(1)), Cell::null()}, {Cell::text(int32Bytes(2)), Cell::text("v")}});
  PosStatement* stmt = make();
  ASSERT_EQ(prepare(stmt, u"UPDATE t SET a = ? WHERE CURRENT OF c1"), SQL_SUCCESS);
  char value[4] = "new";
  // The length leaves out the terminator, so three bytes are sent for the marker in SET a = ?.
  SQLLEN valueLength = 3;
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, value, 4, &valueLength),
            SQL_SUCCESS);
  ASSERT_EQ(stmt->execute(), SQL_SUCCESS) << posdouble::narrow(textOf(stmt->diagnostics, 1));
  // The null form takes the whole slot, ESCAPE included: only k is bound.
  const std::u16string nullForm = u"UPDATE t SET a = ? WHERE (\"k\" =     ?) AND (\"s\" IS NULL          )";
  ASSERT_EQ(conn->log.size(), 2u);
  EXPECT_EQ(conn->log[1].text, nullForm);
  ASSERT_EQ(conn->log[1].sends.size(), 2u);
  EXPECT_EQ(conn->log[1].sends[0].bytes, "new");
  // Marker 1 belongs to SET a = ?, so the first key, k, becomes parameter 2.
  EXPECT_EQ(conn->log[1].sends[1].number, 2);
  EXPECT_EQ(conn->log[1].sends[1].bytes, int32Bytes(1));
  // The count statement has no SET clause: the application's parameter is not sent with it, only
  // the key k.
  ASSERT_EQ(conn->log[0].sends.size(), 1u);

  // The next row has a value: the slot returns, prepared again, and s is parameter 3.
  conn->log.clear();
  // Taken before the cursor moves, to show further down that the changed null pattern made the
  // emulation prepare a new text.
  const size_t preparesBefore = conn->prepared.size();
  ASSERT_TRUE(SQL_SUCCEEDED(c1->fetchScroll(SQL_FETCH_NEXT, 0)));
  conn->log.clear();
  ASSERT_EQ(stmt->execute(), SQL_SUCCESS);
  ASSERT_EQ(conn->log.size(), 2u);
  EXPECT_EQ(conn->log[1].text, u"UPDATE t SET a = ? WHERE (\"k\" =     ?) AND (\"s\" LIKE ? ESCAPE '!')");
  ASSERT_EQ(conn->log[1].sends.size(), 3u);
  EXPECT_EQ(conn->log[1].sends[2].number, 3);
  EXPECT_EQ(conn->log[1].sends[2].bytes, "v");
  EXPECT_GT(conn->prepared.size(), preparesBefore);

  // The same pattern of nulls again: nothing is prepared again for it.
  auto updatePrepares = [&] {
    // Counts only texts that begin with UPDATE, so preparing the count statement again would not
    // disturb the comparison.
    size_t n = 0;
    for (const auto& t : conn->prepared) n += t.rfind(u"UPDATE", 0) == 0 ? 1 : 0;
    return n;
  };
  const size_t updatesBefore = updatePrepares();
  conn->log.clear();
  ASSERT_EQ(stmt->execute(), SQL_SUCCESS);
  EXPECT_EQ(updatePrepares(), updatesBefore);
  ASSERT_EQ(conn->log.size(), 2u);
  // Although the text is reused, all three values are sent again for this execution.
  EXPECT_EQ(conn->log[1].sends.size(), 3u);
}

/* ---- the count before the change ---- */

struct CountCase {
  int64_t count;
  bool runs;
  // A part of the expected message in plain ASCII; it is not looked at when the change is expected
  // to run.
  const char* text;
};

TEST_F(PosFixture, AChangeRunsOnlyWhenTheConditionSelectsExactlyOneRow) {
  const CountCase cases[] = {{1, true, ""}, {2, false, "selects 2 rows"}, {0, false, "selects no row"}};
  PosStatement* c1 = cursor(keyAndText(), {{Cell::text(int32Bytes(1)), Cell::text("dup")}});
  (void)c1;
  PosStatement* stmt = make();
  // Prepared once, outside the loop: the count is asked anew at each execution, and a refusal must
  // leave the statement usable for the next one.
  ASSERT_EQ(prepare(stmt, u"DELETE FROM t WHERE CURRENT OF c1"), SQL_SUCCESS);
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.count);
    conn->count = c.count;
    conn->log.clear();
    const SQLRETURN rc = stmt->execute();
    if (c.runs) {
      EXPECT_EQ(rc, SQL_SUCCESS);
      EXPECT_EQ(conn->log.size(), 2u);
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      ASSERT_EQ(conn->log.size(), 1u);  // the count only: the DELETE never ran
      EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY000");
      // The message is UTF-16, so the ASCII text is widened character by character before the
      // search.
      EXPECT_NE(textOf(stmt->diagnostics, 1).find(std::u16string(c.text, c.text + std::strlen(c.text))),
                std::u16string::npos);
      EXPECT_EQ(textOf(stmt->diagnostics, 1).find(u"aliasing"), std::u16string::npos);
    }
  }
}

// The count and the change are two statements: a row count the change itself reports other than
// one is still a warning, by the connection's ODBC version.
TEST_F(PosFixture, AChangeThatTouchesAnotherCountThanOneWarns) {
  struct Case {
    SQLLEN affected;
    const char* state;
    const char16_t* text;
  };
  const Case cases[] = {{2, "01001", u"More than one row"}, {0, "01001", u"No rows were affected"}};
  // The connection's count stays at its default of 1, so the change gets past the count, and the
  // affected-row number alone decides the outcome.
  cursor(keyAndText(), {{Cell::text(int32Bytes(1)), Cell::text("a")}});
  PosStatement* stmt = make();
  ASSERT_EQ(prepare(stmt, u"DELETE FROM t WHERE CURRENT OF c1"), SQL_SUCCESS);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.affected);
    conn->affected = c.affected;
    const SQLRETURN rc = stmt->execute();
    // ODBC 3 reports SQL_NO_DATA for a searched change that touched no row, where older behaviour
    // is a success with information. Either code is accepted here; the 01001 record must be there
    // in both cases.
    EXPECT_TRUE(rc == SQL_SUCCESS_WITH_INFO || rc == SQL_NO_DATA) << rc;
    EXPECT_EQ(stateOf(stmt->diagnostics, 1), c.state);
    EXPECT_NE(textOf(stmt->diagnostics, 1).find(c.text), std::u16string::npos);
  }
}

TEST_F(PosFixture, ACursorThatIsNotOnARowIs24000With6038) {
  PosStatement* c1 = cursor(keyAndText(), {{Cell::text(int32Bytes(1)), Cell::text("a")}});
  PosStatement* stmt = make();
  ASSERT_EQ(prepare(stmt, u"DELETE FROM t WHERE CURRENT OF c1"), SQL_SUCCESS);
  // The table has a single row and the rowset size is 1, so the next fetch leaves the cursor
  // behind the last row.
  ASSERT_EQ(c1->fetchScroll(SQL_FETCH_NEXT, 0), SQL_NO_DATA);
  conn->log.clear();
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "24000");
  EXPECT_NE(textOf(stmt->diagnostics, 1).find(u"is not positioned on a row"), std::u16string::npos);
  // The position is checked before the count, so not even that statement runs.
  EXPECT_TRUE(conn->log.empty());
}

TEST_F(PosFixture, ACursorWithoutUsableKeysFailsAtPrepareWith6039) {
  // The only column is 5000 long and is no key, which leaves nothing to build a condition from.
  // The refusal comes from prepare(), before any execution.
  cursor({{u"big", SQL_VARCHAR, 5000}}, {{Cell::text("a")}}, 1, u"SELECT big FROM t FOR UPDATE");
  PosStatement* stmt = make();
  EXPECT_EQ(prepare(stmt, u"DELETE FROM t WHERE CURRENT OF c1"), SQL_ERROR);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "34000");
  EXPECT_NE(textOf(stmt->diagnostics, 1).find(u"useable for selecting a unique row"), std::u16string::npos);
}

TEST_F(PosFixture, AKeyThatCannotBeReadFailsWithTheColumnNumber) {
  PosStatement* c1 = cursor(keyAndText(), {{Cell::text(int32Bytes(1)), Cell::text("a")}});
  PosStatement* stmt = make();
  ASSERT_EQ(prepare(stmt, u"DELETE FROM t WHERE CURRENT OF c1"), SQL_SUCCESS);
  // Set on the cursor, not on the statement that deletes, because the key values are read through
  // the cursor. It follows prepare(), so that only the read during execute() fails.
  c1->failing.insert("readColumnValue");
  EXPECT_EQ(stmt->execute(), SQL_ERROR);
  EXPECT_NE(textOf(stmt->diagnostics, 1).find(u"CURRENT-OF-CURSOR emulation, column 1."), std::u16string::npos);
  EXPECT_TRUE(conn->log.empty());
}

/* ---- SQLSetPos and SQLBulkOperations ---- */

struct Bound {
  // Buffers for a rowset of three rows, bound by column: element i of each array belongs to rowset
  // row i + 1. The statement keeps pointers into it, so it must outlive the calls made on the
  // cursor.
  int32_t k[3] = {};
  // 20 characters, the length described for s, and a terminator.
  char s[3][21] = {};
  SQLLEN kLength[3] = {4, 4, 4};
  SQLLEN sLength[3] = {};
  SQLUSMALLINT statuses[3] = {};
  SQLUSMALLINT operations[3] = {SQL_ROW_PROCEED, SQL_ROW_PROCEED, SQL_ROW_PROCEED};
};

// Uses ASSERT in a helper: a failed binding ends only this function, and the calling test goes on.
void bind(PosStatement* s, Bound& b) {
  ASSERT_EQ(s->bindCol(1, SQL_C_LONG, b.k, 4, b.kLength), SQL_SUCCESS);
  ASSERT_EQ(s->bindCol(2, SQL_C_CHAR, b.s, 21, b.sLength), SQL_SUCCESS);
  // The two arrays travel in opposite directions: the implementation row descriptor takes the
  // statuses the framework writes, the application row descriptor the operations it reads.
  static_cast<BaseImplDescriptor*>(s->ird)->arrayStatusPtr = b.statuses;
  s->implicitArd->arrayStatusPtr = b.operations;
}

// The % and the quote in the texts show that values go out as parameters: with = they are sent
// unchanged and never appear in the statement text.
std::vector<std::vector<Cell>> threeRows() {
  return {{Cell::text(int32Bytes(1)), Cell::text("a")},
          {Cell::text(int32Bytes(2)), Cell::text("b%")},
          {Cell::text(int32Bytes(3)), Cell::text("c'")}};
}

TEST_F(PosFixture, SetPosUpdateRunsWhereCurrentOfThroughTheEmulationOnTheRowOnly) {
  PosStatement* c1 = cursor(keyAndText(), threeRows(), 3);
  Bound b;
  bind(c1, b);
  // cursor() made its first fetch before anything was bound. Only this second fetch fills the
  // buffers and the row statuses.
  ASSERT_TRUE(SQL_SUCCEEDED(c1->fetchScroll(SQL_FETCH_FIRST, 0)));
  conn->log.clear();
  b.k[1] = 20;
  std::strcpy(b.s[1], "B2");
  b.sLength[1] = 2;
  ASSERT_EQ(c1->setPos(2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
      << posdouble::narrow(textOf(c1->diagnostics, 1));
  ASSERT_EQ(conn->log.size(), 2u);
  // The row's old key values select it; the new values are the bound ones.
  EXPECT_EQ(conn->log[0].text, u"SELECT COUNT(*) FROM t WHERE (\"k\" =     ?) AND (\"s\" =     ?)");
  EXPECT_EQ(conn->log[1].text, u"UPDATE t SET \"k\"=?,\"s\"=? WHERE (\"k\" =     ?) AND (\"s\" =     ?)");
  ASSERT_EQ(conn->log[1].sends.size(), 4u);
  EXPECT_EQ(conn->log[1].sends[0].bytes, int32Bytes(20));
  EXPECT_EQ(conn->log[1].sends[1].bytes, "B2");
  // Parameters 3 and 4 are the values of the cursor's row, 2 and b%, although the buffers for that
  // row already hold 20 and B2. Keys taken from the buffers would look for a row that does not
  // exist yet.
  EXPECT_EQ(conn->log[1].sends[2].bytes, int32Bytes(2));
  EXPECT_EQ(conn->log[1].sends[3].bytes, "b%");
  EXPECT_EQ(b.statuses[1], SQL_ROW_UPDATED);
  EXPECT_EQ(b.statuses[0], SQL_ROW_SUCCESS);
}

TEST_F(PosFixture, SetPosDeleteOfARowTheConditionCannotSingleOutChangesNothing) {
  PosStatement* c1 = cursor(keyAndText(), threeRows(), 3);
  Bound b;
  bind(c1, b);
  ASSERT_TRUE(SQL_SUCCEEDED(c1->fetchScroll(SQL_FETCH_FIRST, 0)));
  conn->log.clear();
  // With two rows matching, the log stops after the count and row 3 is marked as an error. The
  // second half shows that the same cursor can still delete row 1 afterwards.
  conn->count = 2;
  EXPECT_EQ(c1->setPos(3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  ASSERT_EQ(conn->log.size(), 1u);
  EXPECT_EQ(stateOf(c1->diagnostics, 1), "HY000");
  EXPECT_EQ(b.statuses[2], SQL_ROW_ERROR);
  conn->count = 1;
  conn->log.clear();
  EXPECT_EQ(c1->setPos(1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
  ASSERT_EQ(conn->log.size(), 2u);
  EXPECT_EQ(conn->log[1].text, u"DELETE FROM t WHERE (\"k\" =     ?) AND (\"s\" =     ?)");
  EXPECT_EQ(b.statuses[0], SQL_ROW_DELETED);
}

TEST_F(PosFixture, BulkAddInsertsEveryRowButTheIgnoredOnesAndSkipsIgnoredColumns) {
  PosStatement* c1 = cursor(keyAndText(), threeRows(), 3);
  Bound b;
  bind(c1, b);
  for (int i = 0; i < 3; ++i) {
    b.k[i] = 100 + i;
    std::snprintf(b.s[i], sizeof b.s[i], "n%d", i);
    // The length is found from the terminator, so n0 is sent as two bytes.
    b.sLength[i] = SQL_NTS;
  }
  b.operations[1] = SQL_ROW_IGNORE;
  // An ignored column is left out of that row's INSERT altogether, so row 3 needs a text of its
  // own with k alone.
  b.sLength[2] = SQL_COLUMN_IGNORE;
  // Preset to something other than SQL_ROW_ADDED, so the last check can tell that the skipped row
  // was not reported as added.
  b.statuses[1] = 77;
  ASSERT_EQ(c1->bulkOperations(SQL_ADD), SQL_SUCCESS) << posdouble::narrow(textOf(c1->diagnostics, 1));
  ASSERT_EQ(texts(), (std::vector<std::u16string>{u"INSERT INTO t(\"k\",\"s\")values(?,?)", u"INSERT INTO t(\"k\")values(?)"}));
  EXPECT_EQ(conn->log[0].sends[0].bytes, int32Bytes(100));
  EXPECT_EQ(conn->log[0].sends[1].bytes, "n0");
  EXPECT_EQ(conn->log[1].sends[0].bytes, int32Bytes(102));
  EXPECT_EQ(b.statuses[0], SQL_ROW_ADDED);
  EXPECT_EQ(b.statuses[2], SQL_ROW_ADDED);
  EXPECT_NE(b.statuses[1], SQL_ROW_ADDED);
}

// One failing row of a whole-rowset add fails alone: status error, its records warnings, the
// call a success with information; every row failing fails the call.
TEST_F(PosFixture, AFailingRowOfABulkAddFailsAlone) {
  PosStatement* c1 = cursor(keyAndText(), threeRows(), 3);
  Bound b;
  bind(c1, b);
  for (int i = 0; i < 3; ++i) b.sLength[i] = SQL_NTS;
  // Executions are counted from 1 by the length of the log, which cursor() has just cleared. An
  // add runs no count first, so the second execution is the INSERT for row 2.
  conn->failExecutions = 2;
  EXPECT_EQ(c1->bulkOperations(SQL_ADD), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(conn->log.size(), 3u);
  EXPECT_EQ(b.statuses[0], SQL_ROW_ADDED);
  EXPECT_EQ(b.statuses[1], SQL_ROW_ERROR);
  EXPECT_EQ(b.statuses[2], SQL_ROW_ADDED);
  EXPECT_EQ(stateOf(c1->diagnostics, 1), "HY000");
  // Emptying the log also restarts the numbering that failExecutions goes by.
  conn->log.clear();
  conn->failExecutions = 0;
  // Every row failing: the call fails.
  for (int i = 0; i < 3; ++i) b.operations[i] = i == 0 ? SQL_ROW_PROCEED : SQL_ROW_IGNORE;
  conn->failExecutions = 1;
  EXPECT_EQ(c1->bulkOperations(SQL_ADD), SQL_ERROR);
  EXPECT_EQ(b.statuses[0], SQL_ROW_ERROR);
}

TEST_F(PosFixture, RefreshOfTheRowsetMovesTheRowsAgainAndReportsDeletedRows) {
  PosStatement* c1 = cursor(keyAndText(), threeRows(), 3);
  Bound b;
  bind(c1, b);
  ASSERT_TRUE(SQL_SUCCEEDED(c1->fetchScroll(SQL_FETCH_FIRST, 0)));
  c1->table.rows[0][1] = Cell::text("A!");
  // The open cursor reads result, the copy made at execution; table only feeds a later execution.
  // Without this line the refresh would still find the old text.
  c1->result.rows[0][1] = Cell::text("A!");
  // Rows are numbered from 1 here, so this is the row reported in statuses[1].
  c1->deletedRows.insert(2);
  b.operations[2] = SQL_ROW_IGNORE;  // the row-operation array holds for a whole-rowset refresh too
  std::strcpy(b.s[2], "kept");
  ASSERT_EQ(c1->setPos(0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
  EXPECT_EQ(std::string(b.s[0], 2), "A!");
  EXPECT_EQ(b.statuses[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(b.statuses[1], SQL_ROW_DELETED);
  EXPECT_STREQ(b.s[2], "kept");
  // The index counts from 0 and stands on the last row of the rowset afterwards, even though that
  // row was ignored.
  EXPECT_EQ(c1->rowIndex, 2u);
  // A refresh fetches the rows again on the cursor itself and executes no SQL.
  EXPECT_TRUE(conn->log.empty());
}

TEST_F(PosFixture, PositionMovesTheCurrentRow) {
  PosStatement* c1 = cursor(keyAndText(), threeRows(), 3);
  Bound b;
  bind(c1, b);
  ASSERT_TRUE(SQL_SUCCEEDED(c1->fetchScroll(SQL_FETCH_FIRST, 0)));
  ASSERT_EQ(c1->setPos(3, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS);
  EXPECT_EQ(c1->rowIndex, 2u);
  // rowIndex counts within the rowset and currentRow within the whole result, both from 0. They
  // agree here because the rowset starts at the first row.
  EXPECT_EQ(c1->currentRow, 2);
  EXPECT_TRUE(conn->log.empty());
}

struct RefusalCase {
  const char* what;
  SQLSETPOSIROW row;
  SQLUSMALLINT operation;
  SQLUSMALLINT lock;
  std::string state;
  // Changes the cursor or the connection after the cursor is bound and on its first rowset; an
  // empty function means the request alone is what gets refused.
  std::function<void(PosFixture&, PosStatement*)> arrange;
};

TEST_F(PosFixture, RequestsTheCursorCannotServeAreRefused) {
  const RefusalCase cases[] = {
      {"a row beyond the rowset", 4, SQL_POSITION, SQL_LOCK_NO_CHANGE, "HY107", nullptr},
      {"positioning on row 0", 0, SQL_POSITION, SQL_LOCK_NO_CHANGE, "HY109", nullptr},
      {"an unknown operation", 1, 9, SQL_LOCK_NO_CHANGE, "HYC00", nullptr},
      {"an exclusive lock the cursor has not", 1, SQL_POSITION, SQL_LOCK_EXCLUSIVE, "HYC00", nullptr},
      {"a change on a read-only cursor", 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HY092",
       [](PosFixture&, PosStatement* s) { s->options.concurrency = SQL_CONCUR_READ_ONLY; }},
      {"an update without bound columns", 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "21S02",
       [](PosFixture&, PosStatement* s) { s->freeStmt(SQL_UNBIND); }},
      {"an emulated update of the whole rowset", 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HYC00", nullptr},
      {"an operation the mask leaves out", 1, SQL_DELETE, SQL_LOCK_NO_CHANGE, "HYC00",
       [](PosFixture& f, PosStatement*) { f.conn->cursorMasks[BaseConnection::MaskKeyset] = 0x80000 | 0x200000; }},
      {"a cursor without a rowset", 1, SQL_POSITION, SQL_LOCK_NO_CHANGE, "24000",
       [](PosFixture&, PosStatement* s) { s->fetchScroll(SQL_FETCH_ABSOLUTE, 99); }},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    // One case narrows the mask on the shared connection, so it is restored for each round.
    conn->cursorMasks[BaseConnection::MaskKeyset] = kEmulatedAll;
    PosStatement* c1 = cursor(keyAndText(), threeRows(), 3);
    Bound b;
    bind(c1, b);
    ASSERT_TRUE(SQL_SUCCEEDED(c1->fetchScroll(SQL_FETCH_FIRST, 0)));
    if (c.arrange) c.arrange(*this, c1);
    // Cleared after the arrangement, which may fetch, so that the empty log below speaks for
    // setPos alone.
    conn->log.clear();
    EXPECT_EQ(c1->setPos(c.row, c.operation, c.lock), SQL_ERROR);
    EXPECT_EQ(stateOf(c1->diagnostics, 1), c.state);
    EXPECT_TRUE(conn->log.empty());
    c1->cursorName.clear();
    c1->hasCursorName = false;
  }
  // SQLBulkOperations knows only SQL_ADD.
  conn->cursorMasks[BaseConnection::MaskKeyset] = kEmulatedAll;
  PosStatement* c1 = cursor(keyAndText(), threeRows(), 3);
  EXPECT_EQ(c1->bulkOperations(SQL_UPDATE_BY_BOOKMARK), SQL_ERROR);
  EXPECT_EQ(stateOf(c1->diagnostics, 1), "HYC00");
}

TEST_F(PosFixture, TheTableIsCopiedAsWrittenAndATooLongOneIsRefused) {
  PosStatement* c1 = cursor(keyAndText(), threeRows(), 3, u"SELECT k, s FROM owner.tab x WHERE k > 0");
  Bound b;
  bind(c1, b);
  ASSERT_EQ(c1->bulkOperations(SQL_ADD), SQL_SUCCESS);
  ASSERT_FALSE(conn->log.empty());
  // The qualified name is taken over, while the alias x and the WHERE clause are not.
  EXPECT_EQ(conn->log[0].text.rfind(u"INSERT INTO owner.tab(", 0), 0u);

  const std::u16string longName(257, u't');
  PosStatement* c2 = cursor(keyAndText(), threeRows(), 3, u"SELECT k, s FROM " + longName);
  Bound b2;
  bind(c2, b2);
  EXPECT_EQ(c2->setPos(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(stateOf(c2->diagnostics, 1), "HY000");
  // The update and the add each have their own message, told apart by SqlOp and SqlAdd, so both
  // paths are tried with the 257-character name.
  EXPECT_NE(textOf(c2->diagnostics, 1).find(u"Table name too long for SqlOp emulation"), std::u16string::npos);
  EXPECT_EQ(c2->bulkOperations(SQL_ADD), SQL_ERROR);
  EXPECT_NE(textOf(c2->diagnostics, 1).find(u"Table name too long for SqlAdd emulation"), std::u16string::npos);
}

TEST_F(PosFixture, ANegativeLengthThatIsNoMarkerIsHY090) {
  PosStatement* c1 = cursor(keyAndText(), threeRows(), 3);
  Bound b;
  bind(c1, b);
  ASSERT_TRUE(SQL_SUCCEEDED(c1->fetchScroll(SQL_FETCH_FIRST, 0)));
  // Not one of ODBC's markers: those from SQL_NULL_DATA to SQL_COLUMN_IGNORE are -1 to -6, and
  // SQL_LEN_DATA_AT_EXEC starts at -100 and goes down.
  b.sLength[0] = -77;
  conn->log.clear();
  EXPECT_EQ(c1->setPos(1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  EXPECT_EQ(stateOf(c1->diagnostics, 1), "HY090");
  EXPECT_TRUE(conn->log.empty());
}

// Every allocation of an emulated SetPos UPDATE fails once: the call fails with HY001 or
// succeeds, nothing ran half (an UPDATE is never logged without its count before it), and the
// cursor serves the same update afterwards.
TEST_F(PosFixture, AllocationFailureSteppedThroughAnEmulatedUpdate) {
  PosStatement* c1 = nullptr;
  Bound b;
  SQLRETURN rc = SQL_SUCCESS;
  // The first function builds a new cursor for each step, the second makes the one call under
  // test, and the third judges it, told whether an allocation was made to fail.
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        conn->cursorMasks[BaseConnection::MaskKeyset] = kEmulatedAll;
        if (c1 != nullptr) {
          c1->cursorName.clear();
          c1->hasCursorName = false;
        }
        c1 = cursor(keyAndText(), threeRows(), 3);
        bind(c1, b);
        ASSERT_TRUE(SQL_SUCCEEDED(c1->fetchScroll(SQL_FETCH_FIRST, 0)));
        conn->log.clear();
        // Room for more entries than one update logs, so the log's array does not have to grow
        // during the call under test.
        conn->log.reserve(8);
        b.k[1] = 5;
        b.sLength[1] = SQL_NTS;
      },
      [&] { rc = c1->setPos(2, SQL_UPDATE, SQL_LOCK_NO_CHANGE); },
      [&](bool failed) {
        // A success is accepted even when an allocation failed, since the framework may do without
        // it. An error is accepted only if one did fail.
        if (rc != SQL_SUCCESS) {
          EXPECT_TRUE(failed);
          EXPECT_EQ(rc, SQL_ERROR);
          EXPECT_EQ(stateOf(c1->diagnostics, 1), "HY001");
        }
        for (size_t i = 0; i < conn->log.size(); ++i)
          if (conn->log[i].text.rfind(u"UPDATE", 0) == 0) {
            ASSERT_GT(i, 0u);
            EXPECT_EQ(conn->log[i - 1].text.rfind(u"SELECT COUNT(*)", 0), 0u);
          }
        // A row whose change failed reads as an error until it is fetched again.
        ASSERT_TRUE(SQL_SUCCEEDED(c1->fetchScroll(SQL_FETCH_FIRST, 0)));
        conn->log.clear();
        ASSERT_EQ(c1->setPos(2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << posdouble::narrow(textOf(c1->diagnostics, 1)) << " " << stateOf(c1->diagnostics, 1);
        ASSERT_EQ(conn->log.size(), 2u);
        EXPECT_EQ(conn->log[1].text, u"UPDATE t SET \"k\"=?,\"s\"=? WHERE (\"k\" =     ?) AND (\"s\" =     ?)");
      });
  // Guards against a run that ends after a few steps and so would have tested next to nothing.
  EXPECT_GT(steps, 5);
}

// Applications run SetPos on several connections at once: each thread's emulation makes and
// drops its internal statements on its own connection (their lists change under the connection
// locks) while the message tables are registered once for all.  Clean under ThreadSanitizer.
TEST(PosThreads, SetPosUpdatesOnTwoConnectionsAtOnce) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  constexpr int kRounds = 40;
  // Each thread writes only its own element, and the results are read after both joins, so no lock
  // is needed.
  int succeeded[2] = {0, 0};
  auto work = [&](int slot) {
    // Built inside the thread, so the two connections also register with the shared environment
    // concurrently.
    auto* conn = new posdouble::PosConnection(env);
    conn->flagsA |= BaseConnection::DriverAnswersAllInfo | BaseConnection::ApplicationUsingThreads;
    conn->driverAnswers[SQL_CURSOR_COMMIT_BEHAVIOR] = {FW_INFO_U16, SQL_CB_PRESERVE, u""};
    conn->driverAnswers[SQL_IDENTIFIER_QUOTE_CHAR] = {FW_INFO_STRING, 0, u"\""};
    conn->prepareFlags = BaseConnection::PrepNativeForUpdate;
    conn->cursorMasks[BaseConnection::MaskKeyset] = kEmulatedAll;
    auto* c1 = new PosStatement(conn);
    EXPECT_EQ(c1->init(), 0);
    c1->cursorName.assign(u"C1", 2);
    c1->hasCursorName = true;
    c1->options.cursorType = SQL_CURSOR_KEYSET_DRIVEN;
    c1->options.concurrency = SQL_CONCUR_VALUES;
    c1->columns = {{u"k", SQL_INTEGER, 4}, {u"s", SQL_VARCHAR, 20}};
    c1->table.rows = threeRows();
    const std::u16string text = u"SELECT k, s FROM t FOR UPDATE";
    EXPECT_EQ(c1->prepare(reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.data())),
                          static_cast<SQLINTEGER>(text.size())),
              SQL_SUCCESS);
    EXPECT_TRUE(SQL_SUCCEEDED(c1->execute()));
    static_cast<BaseAppDescriptor*>(c1->implicitArd)->arraySize = 3;
    Bound b;
    bind(c1, b);
    for (int i = 0; i < kRounds; ++i) {
      // Each round fetches again, because the previous update changed the buffers and the row's
      // status. A failed fetch ends the loop, and the total then falls short of kRounds.
      if (!SQL_SUCCEEDED(c1->fetchScroll(SQL_FETCH_FIRST, 0))) break;
      // The rounds go through the three rows in turn: round 4 writes k = 4 into element 1 and
      // updates rowset row 2.
      b.k[i % 3] = i;
      b.sLength[i % 3] = SQL_NTS;
      if (c1->setPos(static_cast<SQLSETPOSIROW>(i % 3 + 1), SQL_UPDATE, SQL_LOCK_NO_CHANGE) == SQL_SUCCESS)
        ++succeeded[slot];
    }
    // There is no fixture here, so the thread frees its own objects, the statement before its
    // connection and both while the bound buffers still exist.
    delete c1;
    delete conn;
  };
  std::thread first(work, 0);
  std::thread second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(succeeded[0], kRounds);
  EXPECT_EQ(succeeded[1], kRounds);
  // Must follow both joins, as each thread's connection uses the environment until that thread
  // deletes it.
  delete env;
}

}  // namespace
