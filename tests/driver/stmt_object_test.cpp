// The driver's statement object against a real crvtestsrv: its server cursor (made at
// allocation, given back at free, refused by the server past its limit), the attributes it
// pushes to the cursor (read back from the server's own property store, so that "sent nothing"
// is seen, not assumed), the cursor types it lowers, the batching decision, close and free of
// the cache files, allocation failure stepped through allocation and free, and SQLCancel from
// another thread.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/drvdiag.h"
#include "driver/drvstmt.h"
#include "framework/basesql.h"
#include "logon_fixture.h"
#include "support/fail_nth.h"
#include "voccore/ccprop.h"
#include "voccore/ktapi.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::HasText;
using drvtest::RecordsOf;

constexpr uint32_t kNoScan = 10000;
constexpr uint32_t kQueryTimeout = 10001;

SQLPOINTER Word(SQLULEN value) { return reinterpret_cast<SQLPOINTER>(static_cast<uintptr_t>(value)); }

bool FileExists(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0;
}

class StmtObjectTest : public drvtest::LogonTest {
 protected:
  void TearDown() override {
    for (CorvantisStatement* s : statements_) s->freeStmt(SQL_DROP);
    statements_.clear();
    LogonTest::TearDown();
  }
  // A connection logged on to a fresh server started with the extra options.
  CorvantisConnection* Connect(std::vector<std::string> serverOptions = {}) {
    if (!StartServer(serverOptions)) return nullptr;
    CorvantisConnection* c = Make();
    const SQLRETURN rc = DriverConnect(c, Address() + ";UID=alice;PWD=secret;SDSN=sales", SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(Succeeded(rc)) << Describe(RecordsOf(c->diagnostics));
    return Succeeded(rc) ? c : nullptr;
  }
  // SQLAllocHandle(STMT) as the entry does it: the connection's factory inside its bracket.
  // records receives what was posted.
  CorvantisStatement* Alloc(CorvantisConnection* c, std::vector<drvtest::Record>* records = nullptr) {
    c->enterApi(BaseStatement::ApiAllocStatement);
    BaseStatement* made = c->createStatement();
    if (records != nullptr) *records = RecordsOf(c->diagnostics);
    c->leaveApi(made != nullptr ? SQL_SUCCESS : SQL_ERROR);
    return static_cast<CorvantisStatement*>(made);
  }
  CorvantisStatement* Keep(CorvantisStatement* s) {
    if (s != nullptr) statements_.push_back(s);
    return s;
  }
  void Drop(CorvantisStatement* s) {
    for (auto it = statements_.begin(); it != statements_.end(); ++it)
      if (*it == s) {
        statements_.erase(it);
        break;
      }
    EXPECT_EQ(s->freeStmt(SQL_DROP), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  }
  // A property of the statement's cursor as the server keeps it: 0 and the value, or the client
  // core's failure (a property never set is refused).
  static int32_t ServerProperty(CorvantisStatement* s, uint32_t id, int32_t* value) {
    *value = -12345;
    CL_Property record{id, sizeof(int32_t), CL_PROPERTY_INT, value};
    return KTProvide(s->serverCursor, DRV_LEVEL_CURSOR, CL_PROPERTY_GET, 1, &record, 0);
  }
  static int32_t SetServerProperty(CorvantisStatement* s, uint32_t id, int32_t value) {
    CL_Property record{id, sizeof(int32_t), CL_PROPERTY_INT, &value};
    return KTProvide(s->serverCursor, DRV_LEVEL_CURSOR, CL_PROPERTY_SET, 1, &record, 0);
  }
  static SQLULEN Attr(CorvantisStatement* s, SQLINTEGER attribute) {
    SQLULEN value = 0xDEADu;
    EXPECT_TRUE(Succeeded(s->getStmtAttr(attribute, &value, 0, nullptr))) << Describe(RecordsOf(s->diagnostics));
    return value;
  }

  std::vector<CorvantisStatement*> statements_;
};

/* ---- the server cursor ---- */

TEST_F(StmtObjectTest, ServerCursorsAreGivenBackAtFreeAndRefusedPastTheServersLimit) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  // Each statement's first request (the escape-scan property) makes its cursor on the server.
  // Holding them, the server's limit is reached and its refusal is the statement's diagnostic.
  std::vector<CorvantisStatement*> held;
  bool refused = false;
  for (int i = 0; i < 4200 && !refused; ++i) {
    CorvantisStatement* s = Alloc(c);
    ASSERT_NE(s, nullptr) << i;
    held.push_back(s);
    ASSERT_EQ(s->cursorOpen, 1u);
    const SQLRETURN rc = s->setStmtAttr(SQL_ATTR_NOSCAN, Word(SQL_NOSCAN_ON), 0);
    if (rc == SQL_ERROR) {
      refused = true;
      const auto records = RecordsOf(s->diagnostics);
      EXPECT_TRUE(HasText(records, u"too many cursors")) << Describe(records);
      EXPECT_GE(i, 4000);
    } else {
      ASSERT_EQ(rc, SQL_SUCCESS) << i << "\n" << Describe(RecordsOf(s->diagnostics));
    }
  }
  EXPECT_TRUE(refused);
  for (CorvantisStatement* s : held) EXPECT_EQ(s->freeStmt(SQL_DROP), SQL_SUCCESS);
  // Every cursor went back with its statement: a new one is served again.
  CorvantisStatement* s = Keep(Alloc(c));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->setStmtAttr(SQL_ATTR_NOSCAN, Word(SQL_NOSCAN_ON), 0), SQL_SUCCESS)
      << Describe(RecordsOf(s->diagnostics));
}

TEST_F(StmtObjectTest, AllocationOnAnUnusableLogonFailsWithADiagnostic) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  const uint16_t logon = c->logonHandle;
  c->logonHandle = static_cast<uint16_t>(logon + 700);  // no such handle in the client core
  std::vector<drvtest::Record> records;
  CorvantisStatement* s = Alloc(c, &records);
  c->logonHandle = logon;
  EXPECT_EQ(s, nullptr);
  EXPECT_TRUE(HasState(records, u"HY000")) << Describe(records);
  // The connection is as it was.
  EXPECT_NE(Keep(Alloc(c)), nullptr);
}

TEST_F(StmtObjectTest, AllocationFailureAnywhereInAllocateAndFreeLeavesNoHalfMadeStatement) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  // The property rides with the cursor's first request, so its path is stepped too.
  ASSERT_TRUE(Succeeded(c->setConnectAttr(SQL_ATTR_NOSCAN, Word(SQL_NOSCAN_ON), 0)));
  int steps = 0;
  for (int n = 1; n < 2000; ++n, ++steps) {
    bool fired = false;
    CorvantisStatement* s = nullptr;
    std::vector<drvtest::Record> records;
    bool posted = false;
    {
      crvtest::FailNth fail(n);
      c->enterApi(BaseStatement::ApiAllocStatement);
      s = static_cast<CorvantisStatement*>(c->createStatement());
      posted = c->diagnostics.recordCount() > 0 || c->diagnostics.allocationFailed();
      records = RecordsOf(c->diagnostics);
      c->leaveApi(s != nullptr ? SQL_SUCCESS : SQL_ERROR);
      if (s != nullptr) {
        // Whole: a cursor, the descriptors, the option that was to be pushed.
        EXPECT_EQ(s->cursorOpen, 1u) << n;
        EXPECT_NE(s->ird, nullptr) << n;
        EXPECT_NE(s->ipd, nullptr) << n;
        EXPECT_NE(s->options.flags & StatementOptions::FlagNoScan, 0u) << n;
        // Its first request takes the deferred cursor and property to the server; failed, the
        // option keeps the value the server last agreed to.
        if (s->setStmtAttr(SQL_ATTR_NOSCAN, Word(SQL_NOSCAN_OFF), 0) == SQL_SUCCESS)
          EXPECT_EQ(s->options.flags & StatementOptions::FlagNoScan, 0u) << n;
        else
          EXPECT_NE(s->options.flags & StatementOptions::FlagNoScan, 0u) << n;
        s->freeStmt(SQL_DROP);
      }
      fired = crvtest::FailNth::Fired();
    }
    if (s == nullptr) {
      EXPECT_TRUE(posted) << "step " << n << " failed without a diagnostic";
    }
    if (!fired) break;
  }
  EXPECT_GT(steps, 30);
  // The connection still makes and frees statements.  (A failure inside a request's exchange
  // loses the session, 08S01, so the server is not asked again here.)
  CorvantisStatement* s = Alloc(c);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->cursorOpen, 1u);
  EXPECT_TRUE(Succeeded(s->freeStmt(SQL_DROP)));
}

/* ---- attributes pushed to the server ---- */

TEST_F(StmtObjectTest, NoScanIsSentOnlyWhenItChanges) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Keep(Alloc(c));
  ASSERT_NE(s, nullptr);
  int32_t value = 0;
  ASSERT_EQ(s->setStmtAttr(SQL_ATTR_NOSCAN, Word(SQL_NOSCAN_ON), 0), SQL_SUCCESS);
  ASSERT_EQ(ServerProperty(s, kNoScan, &value), 0);
  EXPECT_EQ(value, 1);
  // A mark of the test's own: a second property sent would overwrite it.
  ASSERT_EQ(SetServerProperty(s, kNoScan, 77), 0);
  EXPECT_EQ(s->setStmtAttr(SQL_ATTR_NOSCAN, Word(SQL_NOSCAN_ON), 0), SQL_SUCCESS);
  ASSERT_EQ(ServerProperty(s, kNoScan, &value), 0);
  EXPECT_EQ(value, 77);
  EXPECT_EQ(Attr(s, SQL_ATTR_NOSCAN), static_cast<SQLULEN>(SQL_NOSCAN_ON));
  EXPECT_EQ(s->setStmtAttr(SQL_ATTR_NOSCAN, Word(SQL_NOSCAN_OFF), 0), SQL_SUCCESS);
  ASSERT_EQ(ServerProperty(s, kNoScan, &value), 0);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(Attr(s, SQL_ATTR_NOSCAN), static_cast<SQLULEN>(SQL_NOSCAN_OFF));
}

TEST_F(StmtObjectTest, QueryTimeoutGoesToAServerThatHonoursOneAndOnlyWhenItChanges) {
  CorvantisConnection* c = Connect({"--query-timeout-supported", "yes"});
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Keep(Alloc(c));
  ASSERT_NE(s, nullptr);
  int32_t value = 0;
  EXPECT_EQ(Attr(s, SQL_ATTR_QUERY_TIMEOUT), 0u);
  // The current value: nothing reaches the server, which therefore has no such property.
  EXPECT_EQ(s->setStmtAttr(SQL_ATTR_QUERY_TIMEOUT, Word(0), 0), SQL_SUCCESS);
  EXPECT_NE(ServerProperty(s, kQueryTimeout, &value), 0);
  EXPECT_EQ(s->setStmtAttr(SQL_ATTR_QUERY_TIMEOUT, Word(30), 0), SQL_SUCCESS);
  ASSERT_EQ(ServerProperty(s, kQueryTimeout, &value), 0);
  EXPECT_EQ(value, 30);
  EXPECT_EQ(Attr(s, SQL_ATTR_QUERY_TIMEOUT), 30u);
  ASSERT_EQ(SetServerProperty(s, kQueryTimeout, 99), 0);
  EXPECT_EQ(s->setStmtAttr(SQL_ATTR_QUERY_TIMEOUT, Word(30), 0), SQL_SUCCESS);
  ASSERT_EQ(ServerProperty(s, kQueryTimeout, &value), 0);
  EXPECT_EQ(value, 99);
  // Longer than the property carries: held at the longest it can, with 01S02.
  EXPECT_EQ(s->setStmtAttr(SQL_ATTR_QUERY_TIMEOUT, Word(SQLULEN(1) << 32 | 5), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_TRUE(HasState(RecordsOf(s->diagnostics), u"01S02"));
  ASSERT_EQ(ServerProperty(s, kQueryTimeout, &value), 0);
  EXPECT_EQ(value, INT32_MAX);
  EXPECT_EQ(Attr(s, SQL_ATTR_QUERY_TIMEOUT), static_cast<SQLULEN>(INT32_MAX));
}

TEST_F(StmtObjectTest, QueryTimeoutOnAServerWithoutOneIsNotSupported) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Keep(Alloc(c));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->setStmtAttr(SQL_ATTR_QUERY_TIMEOUT, Word(30), 0), SQL_ERROR);
  EXPECT_TRUE(HasState(RecordsOf(s->diagnostics), u"HYC00")) << Describe(RecordsOf(s->diagnostics));
  SQLULEN timeout = 0;
  EXPECT_EQ(s->getStmtAttr(SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_ERROR);
  EXPECT_TRUE(HasState(RecordsOf(s->diagnostics), u"HYC00")) << Describe(RecordsOf(s->diagnostics));
  int32_t value = 0;
  EXPECT_NE(ServerProperty(s, kQueryTimeout, &value), 0);
}

TEST_F(StmtObjectTest, ConnectionDefaultsRideAheadOfTheFirstRequest) {
  struct Case {
    bool serverTimeouts;
    int32_t expectedTimeout;  // on the server; -1 none sent
    SQLULEN statementTimeout;
  } cases[] = {{true, 7, 7}, {false, -1, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.serverTimeouts);
    CorvantisConnection* c = Connect({"--query-timeout-supported", k.serverTimeouts ? "yes" : "no"});
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(Succeeded(c->setConnectAttr(SQL_ATTR_NOSCAN, Word(SQL_NOSCAN_ON), 0)));
    // As the framework keeps a connection's timeout (which it takes only from a connection that
    // says it supports one).
    c->statementDefaults.queryTimeout = 7;
    std::vector<drvtest::Record> records;
    CorvantisStatement* s = Alloc(c, &records);
    ASSERT_NE(s, nullptr) << Describe(records);
    // A default the server cannot honour does not cost the allocation: it is dropped, and said.
    EXPECT_EQ(HasState(records, u"01S02"), !k.serverTimeouts) << Describe(records);
    EXPECT_EQ(s->options.queryTimeout, k.statementTimeout);
    int32_t value = 0;
    ASSERT_EQ(ServerProperty(s, kNoScan, &value), 0);
    EXPECT_EQ(value, 1);
    if (k.expectedTimeout >= 0) {
      ASSERT_EQ(ServerProperty(s, kQueryTimeout, &value), 0);
      EXPECT_EQ(value, k.expectedTimeout);
    } else {
      EXPECT_NE(ServerProperty(s, kQueryTimeout, &value), 0);
    }
    EXPECT_EQ(s->freeStmt(SQL_DROP), SQL_SUCCESS);
    server_.stop();
    started_ = false;
  }
}

TEST_F(StmtObjectTest, MaxRowsIsKeptAndBoundedToWhatTheCursorCarries) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Keep(Alloc(c));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->setStmtAttr(SQL_ATTR_MAX_ROWS, Word(3), 0), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(Attr(s, SQL_ATTR_MAX_ROWS), 3u);
  EXPECT_EQ(s->setStmtAttr(SQL_ATTR_MAX_ROWS, Word(SQLULEN(1) << 31), 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_TRUE(HasState(RecordsOf(s->diagnostics), u"01S02"));
  EXPECT_EQ(Attr(s, SQL_ATTR_MAX_ROWS), static_cast<SQLULEN>(INT32_MAX));
}

TEST_F(StmtObjectTest, MaxRowsLimitsTheRowsOfAQuery) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Keep(Alloc(c));
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(s->setStmtAttr(SQL_ATTR_MAX_ROWS, Word(3), 0), SQL_SUCCESS);
  std::u16string query =
      u"SELECT i FROM (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10) SELECT i FROM n)";
  ASSERT_TRUE(Succeeded(s->execDirect(reinterpret_cast<SQLWCHAR*>(query.data()), SQL_NTS)))
      << Describe(RecordsOf(s->diagnostics));
  SQLSMALLINT columns = 0;
  ASSERT_EQ(s->numResultCols(&columns), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(columns, 1);
  int rows = 0;
  SQLRETURN rc = SQL_SUCCESS;
  for (int i = 0; i < 20 && Succeeded(rc = s->fetch()); ++i) ++rows;
  EXPECT_EQ(rc, SQL_NO_DATA) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(rows, 3);
}

/* ---- cursor types ---- */

TEST_F(StmtObjectTest, ScrollingCursorTypesAreKeptAndDynamicIsReplaced) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Keep(Alloc(c));
  ASSERT_NE(s, nullptr);
  struct Case {
    SQLULEN asked;
    bool warned;
    SQLULEN granted;  // 0: a type the driver can run in place of the one asked for
  } cases[] = {{SQL_CURSOR_STATIC, false, SQL_CURSOR_STATIC},
               {SQL_CURSOR_KEYSET_DRIVEN, false, SQL_CURSOR_KEYSET_DRIVEN},
               {SQL_CURSOR_DYNAMIC, true, 0},
               {SQL_CURSOR_FORWARD_ONLY, false, SQL_CURSOR_FORWARD_ONLY}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.asked);
    EXPECT_EQ(s->setStmtAttr(SQL_ATTR_CURSOR_TYPE, Word(k.asked), 0), k.warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
    EXPECT_EQ(HasState(RecordsOf(s->diagnostics), u"01S02"), k.warned);
    if (k.granted != 0) {
      EXPECT_EQ(Attr(s, SQL_ATTR_CURSOR_TYPE), k.granted);
    } else {
      EXPECT_NE(Attr(s, SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_DYNAMIC));
    }
  }
  // Scrollability asks for a scrolling type.
  EXPECT_TRUE(Succeeded(s->setStmtAttr(SQL_ATTR_CURSOR_SCROLLABLE, Word(SQL_SCROLLABLE), 0)));
  EXPECT_NE(Attr(s, SQL_ATTR_CURSOR_TYPE), static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
}

TEST_F(StmtObjectTest, ConnectionDefaultCursorTypeReachesEveryStatement) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* before = Keep(Alloc(c));
  ASSERT_NE(before, nullptr);
  EXPECT_EQ(c->setConnectAttr(SQL_ATTR_CURSOR_TYPE, Word(SQL_CURSOR_STATIC), 0), SQL_SUCCESS)
      << Describe(RecordsOf(c->diagnostics));
  EXPECT_EQ(c->statementDefaults.cursorType, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
  EXPECT_EQ(before->options.cursorType, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
  CorvantisStatement* after = Keep(Alloc(c));
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(after->options.cursorType, static_cast<SQLULEN>(SQL_CURSOR_STATIC));
  c->statementDefaults.cursorType = SQL_CURSOR_KEYSET_DRIVEN;
  std::vector<drvtest::Record> records;
  CorvantisStatement* s = Keep(Alloc(c, &records));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->options.cursorType, static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
  EXPECT_FALSE(HasState(records, u"01S02")) << Describe(records);
}

TEST_F(StmtObjectTest, SetScrollOptionsHandsTheGrantedTypeOnAndRefusesKeysetSizes) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Keep(Alloc(c));
  ASSERT_NE(s, nullptr);
  struct Case {
    SQLLEN keyset;
    SQLRETURN rc;
    const char16_t* state;  // posted, or null for none
    SQLULEN type;           // the cursor type afterwards; 0: any but dynamic
  } cases[] = {
      {SQL_SCROLL_FORWARD_ONLY, SQL_SUCCESS, nullptr, SQL_CURSOR_FORWARD_ONLY},
      {SQL_SCROLL_KEYSET_DRIVEN, SQL_SUCCESS, nullptr, SQL_CURSOR_KEYSET_DRIVEN},
      {SQL_SCROLL_DYNAMIC, SQL_SUCCESS_WITH_INFO, u"01S02", 0},
      {SQL_SCROLL_STATIC, SQL_SUCCESS, nullptr, SQL_CURSOR_STATIC},
      {1, SQL_ERROR, u"HY107", SQL_CURSOR_STATIC},
      {5, SQL_ERROR, u"HY107", SQL_CURSOR_STATIC},
      {-4, SQL_ERROR, u"HY107", SQL_CURSOR_STATIC},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.keyset);
    EXPECT_EQ(s->setScrollOptions(SQL_CONCUR_READ_ONLY, k.keyset, 4), k.rc);
    const auto records = RecordsOf(s->diagnostics);
    if (k.state != nullptr) {
      EXPECT_TRUE(HasState(records, k.state)) << Describe(records);
    } else {
      EXPECT_TRUE(records.empty()) << Describe(records);
    }
    if (k.type != 0) {
      EXPECT_EQ(s->options.cursorType, k.type);
    } else {
      EXPECT_NE(s->options.cursorType, static_cast<SQLULEN>(SQL_CURSOR_DYNAMIC));
    }
  }
  // A refusal of the base (no such concurrency) leaves the rowset size and cursor type as they were.
  EXPECT_EQ(s->setScrollOptions(SQL_CONCUR_READ_ONLY, SQL_SCROLL_FORWARD_ONLY, 1), SQL_SUCCESS);
  EXPECT_EQ(s->setScrollOptions(99, SQL_SCROLL_STATIC, 8), SQL_ERROR);
  EXPECT_EQ(s->options.rowsetSize, 1u);
  EXPECT_EQ(s->options.cursorType, static_cast<SQLULEN>(SQL_CURSOR_FORWARD_ONLY));
}

/* ---- batching ---- */

TEST_F(StmtObjectTest, OnlyPlainInputArraysOfNonQueriesAreBatched) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  struct Param {
    SQLSMALLINT io;
    SQLSMALLINT sqlType;
  };
  struct Case {
    const char* what;
    SQLULEN arraySize;
    uint32_t kind;
    std::vector<Param> params;
    int batched;
  } cases[] = {
      {"plain inputs", 3, SqlKindInsert, {{SQL_PARAM_INPUT, SQL_INTEGER}, {SQL_PARAM_INPUT, SQL_VARCHAR}}, 1},
      {"array of one", 1, SqlKindInsert, {{SQL_PARAM_INPUT, SQL_INTEGER}}, 0},
      {"an output", 3, SqlKindOther, {{SQL_PARAM_INPUT, SQL_INTEGER}, {SQL_PARAM_OUTPUT, SQL_INTEGER}}, 0},
      {"an input/output", 3, SqlKindOther, {{SQL_PARAM_INPUT_OUTPUT, SQL_INTEGER}}, 0},
      {"long text", 3, SqlKindInsert, {{SQL_PARAM_INPUT, SQL_INTEGER}, {SQL_PARAM_INPUT, SQL_LONGVARCHAR}}, 0},
      {"long wide text", 3, SqlKindInsert, {{SQL_PARAM_INPUT, SQL_WLONGVARCHAR}}, 0},
      {"long binary", 3, SqlKindUpdate, {{SQL_PARAM_INPUT, SQL_LONGVARBINARY}}, 0},
      {"a query", 3, SqlKindSelect, {{SQL_PARAM_INPUT, SQL_INTEGER}}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CorvantisStatement* s = Keep(Alloc(c));
    ASSERT_NE(s, nullptr);
    static SQLLEN lengths[3] = {};
    static char data[3][16] = {};
    for (size_t i = 0; i < k.params.size(); ++i) {
      const SQLSMALLINT cType = k.params[i].sqlType == SQL_INTEGER ? SQL_C_SLONG : SQL_C_CHAR;
      ASSERT_TRUE(Succeeded(s->bindParameter(static_cast<SQLUSMALLINT>(i + 1), k.params[i].io, cType,
                                             k.params[i].sqlType, 10, 0, data, 16, lengths)))
          << Describe(RecordsOf(s->diagnostics));
    }
    ASSERT_TRUE(Succeeded(s->setStmtAttr(SQL_ATTR_PARAMSET_SIZE, Word(k.arraySize), 0)));
    s->statementKind = k.kind;
    s->paramMarkerCount = static_cast<uint16_t>(k.params.size());
    s->batchParams = 7;
    EXPECT_EQ(s->canBatchParamArray(), k.batched);
    EXPECT_EQ(s->batchParams, static_cast<uint32_t>(k.batched));
  }
}

/* ---- close and free ---- */

TEST_F(StmtObjectTest, CloseKeepsTheCursorAndDeletesTheCacheFilesAndFreeLeavesNone) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  for (SQLUSMALLINT option : {SQL_CLOSE, SQL_DROP}) {
    SCOPED_TRACE(option);
    CorvantisStatement* s = Keep(Alloc(c));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->setStmtAttr(SQL_ATTR_NOSCAN, Word(SQL_NOSCAN_ON), 0), SQL_SUCCESS);
    const uint16_t cursor = s->serverCursor;
    // The caches as a static cursor fills them.
    drvtest::CurrentList current(c);
    const char row[] = "row image";
    ASSERT_EQ(s->rowCache.writeAt(0, row, sizeof row), 0);
    ASSERT_EQ(s->longDataCache.writeAt(1000, row, sizeof row), 0);
    s->cachedRows = 1;
    s->longDataSize = 1000 + sizeof row;
    const std::string rows = s->rowCache.fileName;
    const std::string longs = s->longDataCache.fileName;
    ASSERT_TRUE(FileExists(rows.c_str()));
    ASSERT_TRUE(FileExists(longs.c_str()));
    if (option == SQL_CLOSE) {
      EXPECT_EQ(s->freeStmt(SQL_CLOSE), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
      EXPECT_EQ(s->cursorOpen, 1u);
      EXPECT_EQ(s->serverCursor, cursor);
      EXPECT_EQ(s->cachedRows, 0u);
      EXPECT_EQ(s->longDataSize, 0u);
      EXPECT_FALSE(s->rowCache.exists());
      // The cursor still serves requests.
      int32_t value = 0;
      EXPECT_EQ(ServerProperty(s, kNoScan, &value), 0);
      EXPECT_EQ(value, 1);
    } else {
      Drop(s);
    }
    EXPECT_FALSE(FileExists(rows.c_str()));
    EXPECT_FALSE(FileExists(longs.c_str()));
  }
}

/* ---- several threads on one connection ---- */

TEST_F(StmtObjectTest, ThreadsMakeUseAndFreeStatementsOfOneConnectionAtOnce) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        c->enterApi(BaseStatement::ApiAllocStatement);
        auto* s = static_cast<CorvantisStatement*>(c->createStatement());
        c->leaveApi(s != nullptr ? SQL_SUCCESS : SQL_ERROR);
        if (s == nullptr) {
          ++failures;
          continue;
        }
        // A request on each statement's own cursor, with a value of its own to read back.
        const SQLULEN rows = static_cast<SQLULEN>(t * 1000 + i + 1);
        int32_t value = 0;
        if (s->setStmtAttr(SQL_ATTR_NOSCAN, Word(SQL_NOSCAN_ON), 0) != SQL_SUCCESS ||
            s->setStmtAttr(SQL_ATTR_MAX_ROWS, Word(rows), 0) != SQL_SUCCESS) {
          ++failures;
        } else {
          SQLULEN back = 0;
          if (s->getStmtAttr(SQL_ATTR_MAX_ROWS, &back, 0, nullptr) != SQL_SUCCESS || back != rows) ++failures;
          ConnectionLockGuard guard(c);
          if (ServerProperty(s, kNoScan, &value) != 0 || value != 1) ++failures;
        }
        if (s->freeStmt(SQL_DROP) != SQL_SUCCESS) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(c->statements.count, 0u);
}

/* ---- cancel ---- */

TEST_F(StmtObjectTest, CancelFromAnotherThreadEndsALongStatementWithHY008) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Keep(Alloc(c));
  ASSERT_NE(s, nullptr);
  // Runs for many seconds unless interrupted.
  std::u16string query =
      u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000000000) SELECT count(*) FROM n";
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    // Waits until the call runs (bounded), then cancels it; a cancel that overtakes the request
    // stops it before it starts, so the moment does not matter.
    for (int i = 0; i < 2000 && s->currentApiId.load() == BaseStatement::kNoApi && !done.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    for (int i = 0; i < 200 && !done.load(); ++i) {
      s->cancel();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  const SQLRETURN rc = s->execDirect(reinterpret_cast<SQLWCHAR*>(query.data()), SQL_NTS);
  done.store(true);
  canceller.join();
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_TRUE(HasState(RecordsOf(s->diagnostics), u"HY008")) << Describe(RecordsOf(s->diagnostics));
}

/* ---- the scratch file ---- */

class TmpFileTest : public ::testing::Test {
 protected:
  void SetUp() override { pushErrorList(&list_); }
  void TearDown() override {
    bosSetWriteFunction(nullptr);
    removeErrorList(&list_);
  }
  std::vector<drvtest::Record> Records() { return RecordsOf(list_); }
  BaseErrorList list_{nullptr};
};

TEST_F(TmpFileTest, ReadsAndWritesBeyondFourGibibytesInAPrivateFileThatGoesWithTheObject) {
  std::string name;
  {
    CrvTmpFile file;
    EXPECT_FALSE(file.exists());
    const uint64_t far = (uint64_t(5) << 30) + 3;  // sparse: costs nothing on disk
    const char text[] = "beyond four GiB";
    ASSERT_EQ(file.writeAt(far, text, sizeof text), 0) << Describe(Records());
    ASSERT_TRUE(file.exists());
    ASSERT_NE(file.fileName, nullptr);
    name = file.fileName;
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), far + sizeof text);
    char back[sizeof text] = {};
    ASSERT_EQ(file.readAt(far, back, sizeof back), 0);
    EXPECT_STREQ(back, text);
    // A value larger than one write piece comes back whole.
    std::vector<uint8_t> big(200000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
    ASSERT_EQ(file.writeAt(100, big.data(), static_cast<uint32_t>(big.size())), 0);
    std::vector<uint8_t> again(big.size());
    ASSERT_EQ(file.readAt(100, again.data(), static_cast<uint32_t>(again.size())), 0);
    EXPECT_EQ(again, big);
    EXPECT_TRUE(Records().empty()) << Describe(Records());
  }
  EXPECT_FALSE(FileExists(name.c_str()));
}

TEST_F(TmpFileTest, ReadingPastTheEndOrBeforeAnyWriteFailsWithTheFileDiagnostic) {
  CrvTmpFile file;
  char buffer[8];
  EXPECT_EQ(file.readAt(0, buffer, sizeof buffer), 1);
  EXPECT_TRUE(HasText(Records(), u"on input or output to a file")) << Describe(Records());
  EXPECT_FALSE(file.exists());
  list_.clear();
  ASSERT_EQ(file.writeAt(0, "abcd", 4), 0);
  struct Case {
    uint64_t offset;
    uint32_t length;
    int rc;
  } cases[] = {{0, 4, 0}, {2, 2, 0}, {2, 3, 1}, {4, 1, 1}, {uint64_t(1) << 33, 1, 1}, {~uint64_t(0), 1, 1}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.offset);
    list_.clear();
    EXPECT_EQ(file.readAt(k.offset, buffer, k.length), k.rc);
    EXPECT_EQ(HasText(Records(), u"on input or output to a file"), k.rc != 0) << Describe(Records());
  }
}

// The file layer's write seam: what the disk does with each piece.
std::atomic<int> g_mode{0};
std::atomic<size_t> g_largestPiece{0};
ssize_t FakeWrite(int fd, const void* data, size_t count) {
  size_t seen = g_largestPiece.load();
  while (count > seen && !g_largestPiece.compare_exchange_weak(seen, count)) {
  }
  switch (g_mode.load()) {
    case 1: errno = ENOSPC; return -1;
    case 2: return 0;
    case 3: return static_cast<ssize_t>(count / 2);
    default: return ::write(fd, data, count);
  }
}

TEST_F(TmpFileTest, WritesGoInPiecesAndAFailedWriteFailsCleanly) {
  struct Case {
    int mode;
    const char16_t* text;
  } cases[] = {{1, u""}, {2, u"Insufficient disk space"}, {3, u"on input or output to a file"}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.mode);
    CrvTmpFile file;
    list_.clear();
    bosSetWriteFunction(&FakeWrite);
    g_mode.store(k.mode);
    std::vector<uint8_t> value(70000, 0x5A);
    EXPECT_EQ(file.writeAt(0, value.data(), static_cast<uint32_t>(value.size())), 1);
    EXPECT_FALSE(Records().empty());
    if (k.text[0] != 0) {
      EXPECT_TRUE(HasText(Records(), k.text)) << Describe(Records());
    }
    // The object stays usable: the disk has room again, the same write goes through.
    g_mode.store(0);
    g_largestPiece.store(0);
    list_.clear();
    ASSERT_EQ(file.writeAt(0, value.data(), static_cast<uint32_t>(value.size())), 0) << Describe(Records());
    EXPECT_LE(g_largestPiece.load(), size_t(BOS_WRITE_PIECE));
    std::vector<uint8_t> back(value.size());
    ASSERT_EQ(file.readAt(0, back.data(), static_cast<uint32_t>(back.size())), 0);
    EXPECT_EQ(back, value);
    bosSetWriteFunction(nullptr);
  }
}

TEST_F(TmpFileTest, AllocationFailureAtTheFirstWriteMakesNoFile) {
  for (int n = 1; n < 50; ++n) {
    CrvTmpFile file;
    list_.clear();
    int rc = 0;
    bool fired = false;
    {
      crvtest::FailNth fail(n);
      rc = file.writeAt(0, "x", 1);
      fired = crvtest::FailNth::Fired();
    }
    if (!fired) {
      EXPECT_EQ(rc, 0);
      break;
    }
    EXPECT_EQ(rc, 1) << n;
    // Nothing half made: no handle without a name to delete it by, nor the reverse.
    EXPECT_FALSE(file.exists()) << n;
    EXPECT_EQ(file.fileName, nullptr) << n;
    EXPECT_EQ(file.writeAt(0, "x", 1), 0) << n;
  }
}

}  // namespace
