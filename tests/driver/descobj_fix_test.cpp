// Review cases of the result-set description and the statement object: the orders in which a
// statement is closed and freed (twice, after a failed execution, with a result open on a session
// the server has dropped), and column descriptions at the edges of what a server may send, each
// either described soundly or refused with a diagnostic.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <cstdint>
#include <cstring>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "driver/drvconn.h"
#include "driver/drvdescribe.h"
#include "driver/drvglue.h"
#include "driver/drvinfo.h"
#include "driver/drvstmt.h"
#include "logon_fixture.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::RecordsOf;

// Runs statements against a real server. Statements made by Alloc are tracked in statements_ until
// Free takes them out, so a test that stops at a failed assertion still has its statements
// dropped.
class StmtLifeTest : public drvtest::LogonTest {
 protected:
  // Statements go first, while the connection they belong to still exists; the base class tears
  // down the rest.
  void TearDown() override {
    for (CorvantisStatement* s : statements_) s->freeStmt(SQL_DROP);
    statements_.clear();
    LogonTest::TearDown();
  }
  // Returns null when the server does not start or the logon fails, so each test asserts the
  // result before using it. A refused logon also records its diagnostics here.
  CorvantisConnection* Connect() {
    if (!StartServer()) return nullptr;
    CorvantisConnection* c = Make();
    const SQLRETURN rc = DriverConnect(c, Address() + ";UID=alice;PWD=secret;SDSN=sales", SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(Succeeded(rc)) << Describe(RecordsOf(c->diagnostics));
    return Succeeded(rc) ? c : nullptr;
  }
  // A statement is created inside an API call on the connection, and leaveApi is told whether that
  // worked. A null result is returned but not tracked.
  CorvantisStatement* Alloc(CorvantisConnection* c) {
    c->enterApi(BaseStatement::ApiAllocStatement);
    BaseStatement* made = c->createStatement();
    c->leaveApi(made != nullptr ? SQL_SUCCESS : SQL_ERROR);
    auto* s = static_cast<CorvantisStatement*>(made);
    if (s != nullptr) statements_.push_back(s);
    return s;
  }
  // The entry leaves the list before the drop, because TearDown would otherwise drop the same
  // statement a second time.
  SQLRETURN Free(CorvantisStatement* s) {
    for (auto it = statements_.begin(); it != statements_.end(); ++it)
      if (*it == s) {
        statements_.erase(it);
        break;
      }
    return s->freeStmt(SQL_DROP);
  }
  // The text is taken by value to have a writable buffer for the non-const SQLWCHAR pointer.
  // SQL_NTS relies on the null that u16string keeps after its last character.
  static SQLRETURN Exec(CorvantisStatement* s, std::u16string text) {
    return s->execDirect(reinterpret_cast<SQLWCHAR*>(text.data()), SQL_NTS);
  }
  // Rows of a ten-row query the statement fetches to the end (at most 20 fetches).
  static int FetchAll(CorvantisStatement* s, SQLRETURN* last) {
    int rows = 0;
    SQLRETURN rc = SQL_SUCCESS;
    // The first fetch that does not succeed ends the loop and its code goes to last, normally
    // SQL_NO_DATA. The bound of 20 stops a cursor that would never end; in that case last holds a
    // success code and the row count is 20.
    for (int i = 0; i < 20 && Succeeded(rc = s->fetch()); ++i) ++rows;
    *last = rc;
    return rows;
  }

  std::vector<CorvantisStatement*> statements_;
};

// Starts at 1 and adds a row while i is below 10, giving the rows 1 to 10 without needing a table.
const char16_t kTenRows[] =
    u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) SELECT i FROM n";

TEST_F(StmtLifeTest, CloseTwiceThenTheStatementServesAgain) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Alloc(c);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(Succeeded(Exec(s, kTenRows))) << Describe(RecordsOf(s->diagnostics));
  // One row is read so that the first close meets a result with nine rows left, and the second
  // close meets none. Both must succeed.
  ASSERT_TRUE(Succeeded(s->fetch())) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(s->freeStmt(SQL_CLOSE), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(s->freeStmt(SQL_CLOSE), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  ASSERT_TRUE(Succeeded(Exec(s, kTenRows))) << Describe(RecordsOf(s->diagnostics));
  SQLRETURN last = SQL_SUCCESS;
  // Ten rows, not nine: the new execution starts from the first row and nothing of the closed
  // result carries over.
  EXPECT_EQ(FetchAll(s, &last), 10);
  EXPECT_EQ(last, SQL_NO_DATA) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(Free(s), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
}

TEST_F(StmtLifeTest, AFailedExecutionLeavesAStatementThatServesAndFreesCleanly) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Alloc(c);
  ASSERT_NE(s, nullptr);
  // The table does not exist, so the statement fails on the server while the session itself stays
  // usable.
  EXPECT_EQ(Exec(s, u"SELECT * FROM no_such_table"), SQL_ERROR);
  EXPECT_FALSE(RecordsOf(s->diagnostics).empty());
  EXPECT_EQ(s->freeStmt(SQL_CLOSE), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  ASSERT_TRUE(Succeeded(Exec(s, kTenRows))) << Describe(RecordsOf(s->diagnostics));
  SQLRETURN last = SQL_SUCCESS;
  EXPECT_EQ(FetchAll(s, &last), 10);
  EXPECT_EQ(last, SQL_NO_DATA) << Describe(RecordsOf(s->diagnostics));

  // Freed straight after a failure: no error, and the connection's next statement works.
  CorvantisStatement* t = Alloc(c);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(Exec(t, u"SELECT * FROM no_such_table"), SQL_ERROR);
  EXPECT_EQ(Free(t), SQL_SUCCESS) << Describe(RecordsOf(t->diagnostics));
  // A third statement shows that dropping one straight after its failure left the connection able
  // to execute.
  CorvantisStatement* u = Alloc(c);
  ASSERT_NE(u, nullptr);
  ASSERT_TRUE(Succeeded(Exec(u, kTenRows))) << Describe(RecordsOf(u->diagnostics));
  EXPECT_EQ(FetchAll(u, &last), 10);
}

// The server goes while a result is open: closing reports the lost session (or nothing), never
// hangs; a free always succeeds so that the connection can still be given up.
TEST_F(StmtLifeTest, CloseAndFreeWithAResultOpenOnALostSession) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Alloc(c);
  // This one never executes anything, which covers freeing a statement without a result on the
  // lost session as well.
  CorvantisStatement* idle = Alloc(c);
  ASSERT_NE(s, nullptr);
  ASSERT_NE(idle, nullptr);
  ASSERT_TRUE(Succeeded(Exec(s, kTenRows))) << Describe(RecordsOf(s->diagnostics));
  ASSERT_TRUE(Succeeded(s->fetch())) << Describe(RecordsOf(s->diagnostics));
  server_.stop();
  // Cleared together with the stop, so that the fixture's flag agrees with the server's real
  // state.
  started_ = false;
  // Both outcomes are accepted, since the close may or may not need the server. What is not
  // accepted is an error without a diagnostic.
  const SQLRETURN closed = s->freeStmt(SQL_CLOSE);
  EXPECT_TRUE(closed == SQL_SUCCESS || closed == SQL_ERROR) << closed;
  if (closed == SQL_ERROR) {
    EXPECT_FALSE(RecordsOf(s->diagnostics).empty());
  }
  const SQLRETURN again = s->freeStmt(SQL_CLOSE);
  EXPECT_TRUE(again == SQL_SUCCESS || again == SQL_ERROR) << again;
  EXPECT_TRUE(Succeeded(Free(s))) << Describe(RecordsOf(s->diagnostics));
  EXPECT_TRUE(Succeeded(Free(idle))) << Describe(RecordsOf(idle->diagnostics));
  // Both statements must be off the connection's list even though the server could not be told.
  EXPECT_EQ(c->statements.count, 0u);
}

// Unlike the test above, no SQL_CLOSE comes first, so the drop has to deal with the open result by
// itself.
TEST_F(StmtLifeTest, FreeWithAResultOpenOnALostSessionWithoutClosingFirst) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Alloc(c);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(Succeeded(Exec(s, kTenRows))) << Describe(RecordsOf(s->diagnostics));
  ASSERT_TRUE(Succeeded(s->fetch())) << Describe(RecordsOf(s->diagnostics));
  server_.stop();
  started_ = false;
  // The fetches may still be served from the block already read, or notice the loss; either
  // way the free that follows succeeds.
  SQLRETURN last = SQL_SUCCESS;
  FetchAll(s, &last);
  // The fetches may end with no data or with an error, but losing the server must not make the
  // handle itself invalid.
  EXPECT_NE(last, SQL_INVALID_HANDLE);
  EXPECT_TRUE(Succeeded(Free(s))) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(c->statements.count, 0u);
}


// A row limit set on the connection reaches its statements like one set on the statement.
TEST_F(StmtLifeTest, TheConnectionsRowLimitLimitsItsStatementsQueries) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  // The limit is an integer attribute, so 3 travels in the pointer argument itself. It is set
  // before the statement is allocated, which is when the statement can pick it up.
  ASSERT_TRUE(Succeeded(c->setConnectAttr(SQL_ATTR_MAX_ROWS, reinterpret_cast<SQLPOINTER>(3), 0)))
      << Describe(RecordsOf(c->diagnostics));
  CorvantisStatement* s = Alloc(c);
  ASSERT_NE(s, nullptr);
  SQLULEN limit = 0;
  // Reading the limit back separates two failures: a limit that did not reach the statement, and
  // one that did but was not applied to the query.
  ASSERT_EQ(s->getStmtAttr(SQL_ATTR_MAX_ROWS, &limit, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(limit, 3u);
  ASSERT_TRUE(Succeeded(Exec(s, kTenRows))) << Describe(RecordsOf(s->diagnostics));
  SQLRETURN last = SQL_SUCCESS;
  // The query yields ten rows, so stopping at 3 with SQL_NO_DATA shows that the limit ends the
  // result like a normal end of data.
  EXPECT_EQ(FetchAll(s, &last), 3);
  EXPECT_EQ(last, SQL_NO_DATA) << Describe(RecordsOf(s->diagnostics));
}

/* ---- column descriptions at the edges ---- */

DrvDescribeRecordW g_column;

// Stands in for the server's description. Item 0 or a null record asks for the column count; item
// 1 gets a copy of g_column, which a test sets before describing. Any other kind or item is
// answered with 2, and success with 0.
int32_t OneColumnReader(uint16_t, uint16_t kind, int32_t item, DrvDescribeRecordW* record, int32_t* count) {
  if (kind != 1) return 2;
  if (item == 0 || record == nullptr) {
    *count = 1;
    return 0;
  }
  if (item != 1) return 2;
  *record = g_column;
  return 0;
}

// Writes units + 1 characters, counting the closing null, so the array must have room for one more
// than units. With units 0 it leaves an empty text.
void Fill(char16_t* out, size_t units, char16_t unit) {
  for (size_t i = 0; i < units; ++i) out[i] = unit;
  out[units] = 0;
}

// Describes columns without a server or a logon: the reader supplies the description and SetUp
// fills in the server version that a logon would otherwise provide.
class DescribeEdgeTest : public drvtest::LogonTest {
 protected:
  void SetUp() override {
    LogonTest::SetUp();
    // Installed before any describe can run and taken out again in TearDown, so the next test does
    // not inherit it.
    drvSetDescribeReader(&OneColumnReader);
    conn_ = Make();
    ASSERT_NE(conn_, nullptr);
    conn_->serverVersion = drvServerVersion(5, 5);
    conn_->enterApi(BaseStatement::ApiAllocStatement);
    stmt_ = static_cast<CorvantisStatement*>(conn_->createStatement());
    conn_->leaveApi(SQL_SUCCESS);
    ASSERT_NE(stmt_, nullptr);
  }
  void TearDown() override {
    // Null when SetUp stopped at an assertion, since gtest still calls TearDown then.
    if (stmt_ != nullptr) stmt_->freeStmt(SQL_DROP);
    drvSetDescribeReader(nullptr);
    LogonTest::TearDown();
  }
  // A column named "c" of the given type, length and scale, typed "T", in UTF-8.
  static DrvDescribeRecordW Column(int32_t sqlType, int32_t length, int32_t scale) {
    DrvDescribeRecordW d;
    // Zeroing the record leaves the unset texts empty and ends the one-character names, as just
    // their first unit is written below.
    std::memset(&d, 0, sizeof d);
    d.columnName[0] = u'c';
    d.typeName[0] = u'T';
    std::strcpy(d.codePageName, "UTF-8");
    d.sqlType = sqlType;
    d.length = length;
    d.scale = scale;
    d.nullable = SQL_NULLABLE;
    return d;
  }
  SQLRETURN DescribeOnce(SQLSMALLINT* count) {
    // Drops the previous description first, so that numResultCols has to ask the reader again
    // instead of answering for the last case.
    stmt_->clearResultColumns();
    return stmt_->numResultCols(count);
  }

  CorvantisConnection* conn_ = nullptr;
  CorvantisStatement* stmt_ = nullptr;
};

// Every odd length and scale either describes a column whose fields hold together, or fails with
// a diagnostic and leaves nothing described.
TEST_F(DescribeEdgeTest, OddLengthsAndScalesDescribeSoundlyOrFailWithADiagnostic) {
  struct Case {
    const char* what;
    int32_t sqlType;
    int32_t length;
    int32_t scale;
    bool described;
    bool longColumn;
  };
  // Length 0 is fine for character and binary types but not for DECIMAL. A scale may be negative
  // or exceed the precision as long as it fits 16 bits: -3 passes, INT32_MIN does not. INTEGER is
  // described in spite of its length of -5, while the same kind of length is refused for VARCHAR.
  const Case cases[] = {
      {"VARCHAR of 0", SQL_VARCHAR, 0, 0, true, false},
      {"VARBINARY of 0", SQL_VARBINARY, 0, 0, true, false},
      {"LONGVARCHAR of 2^31-1", SQL_LONGVARCHAR, INT32_MAX, 0, true, true},
      {"WLONGVARCHAR of 2^31-1", SQL_WLONGVARCHAR, INT32_MAX, 0, true, true},
      {"LONGVARBINARY of 2^31-1", SQL_LONGVARBINARY, INT32_MAX, 0, true, true},
      {"LONGVARCHAR of 0", SQL_LONGVARCHAR, 0, 0, true, false},
      {"VARCHAR of -1", SQL_VARCHAR, -1, 0, false, false},
      {"LONGVARBINARY of INT32_MIN", SQL_LONGVARBINARY, INT32_MIN, 0, false, false},
      {"DECIMAL scale above precision", SQL_DECIMAL, 5, 10, true, false},
      {"DECIMAL negative scale", SQL_DECIMAL, 12, -3, true, false},
      {"DECIMAL scale INT32_MIN", SQL_DECIMAL, 12, INT32_MIN, false, false},
      {"DECIMAL of length 0", SQL_DECIMAL, 0, 0, false, false},
      {"DECIMAL of 2^31-1", SQL_DECIMAL, INT32_MAX, 2, false, false},
      {"TIMESTAMP of -1", SQL_TYPE_TIMESTAMP, -1, 0, false, false},
      {"unknown type", 9999, 10, 0, false, false},
      {"INTEGER with a negative length", SQL_INTEGER, -5, 0, true, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    g_column = Column(k.sqlType, k.length, k.scale);
    // -1 is no possible count, so a describe that reports success without storing one is noticed.
    SQLSMALLINT n = -1;
    const SQLRETURN rc = DescribeOnce(&n);
    const auto records = RecordsOf(stmt_->diagnostics);
    if (!k.described) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_TRUE(HasState(records, u"HY000")) << Describe(records);
      // A refused column must not stay behind half described: no columns are counted and the
      // described flag is clear, so later calls cannot mistake it for a result.
      EXPECT_EQ(stmt_->resultColumnCount, 0);
      EXPECT_EQ(stmt_->stateFlags & BaseStatement::StResultDescribed, 0u);
      continue;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << Describe(records);
    ASSERT_EQ(n, 1);
    const CorvantisIRDRecord* r = stmt_->resultColumn(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->longColumn != 0, k.longColumn);
    // The accepted scales fit 16 bits, so the cast changes none of them; 10 and -3 come back as
    // given.
    EXPECT_EQ(r->scale, static_cast<int16_t>(k.scale));
    EXPECT_GE(r->precision, 0);
    EXPECT_GE(r->octetLength, 0);
    ASSERT_NE(stmt_->rowImage, nullptr);
    if (!k.longColumn) {
      // 16 bytes come ahead of the column's data in the row image, so data and prefix together
      // must fit. The sum is done in 64 bits because a transferSize near the top of 32 bits would
      // wrap and pass. Long columns are left out, as their data is not held whole in the image.
      EXPECT_LE(uint64_t(r->transferSize) + 16, uint64_t(stmt_->rowImageSize));
    }
    SQLWCHAR name[8] = {};
    SQLSMALLINT nameLength = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    EXPECT_EQ(stmt_->describeCol(1, name, 8, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS)
        << Describe(RecordsOf(stmt_->diagnostics));
    // The application sees the type code exactly as the server described it.
    EXPECT_EQ(type, k.sqlType);
  }
}

// Texts of the longest size the glue passes, and empty ones, are kept whole and never read past.
TEST_F(DescribeEdgeTest, LongestAndEmptyNamesAndCodePageNames) {
  // One unit less than the array holds, leaving room for the closing null.
  constexpr size_t kUnits = DRV_DESCRIBE_TEXT_UNITS - 1;
  struct Case {
    const char* what;
    size_t typeUnits;
    size_t nameUnits;
    size_t codePageBytes;
  };
  const Case cases[] = {
      {"longest of each", kUnits, kUnits, DRV_DESCRIBE_NARROW_BYTES - 1},
      {"empty type name and code page", 0, 1, 0},
      {"empty column name", 3, 0, 5},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    g_column = Column(SQL_VARCHAR, 10, 0);
    // Overwrites the "T" and "c" that Column put in; the empty cases depend on this, as zero units
    // still store a null in the first place.
    Fill(g_column.typeName, k.typeUnits, u'T');
    Fill(g_column.columnName, k.nameUnits, u'n');
    Fill(g_column.label, k.nameUnits, u'l');
    Fill(g_column.tableName, kUnits, u't');
    // Zeroed first to remove "UTF-8" and to end the new name. The longest case fills all but the
    // last byte, so a null remains there.
    std::memset(g_column.codePageName, 0, sizeof g_column.codePageName);
    std::memset(g_column.codePageName, 'U', k.codePageBytes);
    SQLSMALLINT n = -1;
    ASSERT_EQ(DescribeOnce(&n), SQL_SUCCESS) << Describe(RecordsOf(stmt_->diagnostics));
    const CorvantisIRDRecord* r = stmt_->resultColumn(1);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(r->typeInfo, nullptr);
    ASSERT_NE(r->typeInfo->typeName, nullptr);
    EXPECT_EQ(std::u16string(r->typeInfo->typeName).size(), k.typeUnits);
    EXPECT_EQ(r->label.length, k.nameUnits);
    EXPECT_EQ(r->tableName.length, kUnits);
    // An empty code page name may be kept as null or as an empty string; both mean that none was
    // given.
    if (k.codePageBytes == 0) {
      EXPECT_TRUE(r->codePageName == nullptr || r->codePageName[0] == 0);
    } else {
      ASSERT_NE(r->codePageName, nullptr);
      EXPECT_EQ(std::strlen(r->codePageName), k.codePageBytes);
    }
  }
}

// Each thread's own column types: "<prefix><round>_<column>", so every round names new ones.
thread_local std::u16string t_prefix;
// Serves as the loop counter of the worker below, and the reader picks it up from the same thread
// without any parameter for it.
thread_local int t_round = 0;
constexpr int32_t kThreadColumns = 8;

// Runs on the thread that describes, so it sees that thread's prefix and round: prefix A, round 3,
// column 2 gives "A3_2". No name repeats within a thread or between the two.
int32_t ThreadTypesReader(uint16_t, uint16_t kind, int32_t item, DrvDescribeRecordW* record, int32_t* count) {
  if (kind != 1) return 2;
  if (item == 0 || record == nullptr) {
    *count = kThreadColumns;
    return 0;
  }
  if (item < 1 || item > kThreadColumns) return 2;
  std::memset(record, 0, sizeof *record);
  record->columnName[0] = u'c';
  std::u16string type = t_prefix;
  type.append(drvtest::U16(std::to_string(t_round))).append(u"_").append(drvtest::U16(std::to_string(item)));
  std::memcpy(record->typeName, type.c_str(), (type.size() + 1) * sizeof(char16_t));
  record->sqlType = SQL_VARCHAR;
  record->length = 20;
  record->nullable = SQL_NULLABLE;
  return 0;
}

// Two connections on two threads fill their type caches past the bound at once: each cache stops
// at the bound, and every column has its type name either way.
TEST_F(DescribeEdgeTest, TwoConnectionsOnTwoThreadsFillTheirTypeCachesPastTheBound) {
  drvSetDescribeReader(&ThreadTypesReader);
  CorvantisConnection* other = Make();
  ASSERT_NE(other, nullptr);
  other->serverVersion = drvServerVersion(5, 5);
  other->enterApi(BaseStatement::ApiAllocStatement);
  auto* second = static_cast<CorvantisStatement*>(other->createStatement());
  other->leaveApi(SQL_SUCCESS);
  ASSERT_NE(second, nullptr);
  // Enough rounds to pass the bound whatever it is: the division drops at most 7 names, and the 8
  // extra rounds add 64, so each thread names at least 57 types more than its cache may hold.
  constexpr int kRounds = DRV_TYPE_CACHE_MAX_ENTRIES / kThreadColumns + 8;
  // Atomic because both threads count into it.
  std::atomic<int> failures{0};
  auto work = [&](CorvantisStatement* s, const char16_t* prefix) {
    t_prefix = prefix;
    for (t_round = 0; t_round < kRounds; ++t_round) {
      s->clearResultColumns();
      SQLSMALLINT n = 0;
      if (s->numResultCols(&n) != SQL_SUCCESS || n != kThreadColumns) {
        ++failures;
        continue;
      }
      for (uint16_t c = 1; c <= kThreadColumns; ++c) {
        const CorvantisIRDRecord* r = s->resultColumn(c);
        // rfind from position 0 tests for a leading prefix, so a name that came from the other
        // thread counts as a failure just like a missing one.
        if (r == nullptr || r->typeInfo == nullptr || r->typeInfo->typeName == nullptr ||
            std::u16string(r->typeInfo->typeName).rfind(prefix, 0) != 0)
          ++failures;
      }
    }
  };
  std::thread a(work, stmt_, u"A");
  std::thread b(work, second, u"B");
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  // The caches are walked after both joins, when nobody changes them any more. Each must hold
  // exactly the bound, since more distinct names than that were offered.
  for (CorvantisConnection* c : {conn_, other}) {
    uint32_t entries = 0;
    for (const TypeRecord* r = c->typeCache; r != nullptr; r = r->next) ++entries;
    EXPECT_EQ(entries, DRV_TYPE_CACHE_MAX_ENTRIES);
  }
  // Dropped here because TearDown drops stmt_ alone.
  EXPECT_EQ(second->freeStmt(SQL_DROP), SQL_SUCCESS);
}

}  // namespace
