// The end of a statement's work: SQLCloseCursor and SQLFreeStmt's options (SQL_CLOSE, SQL_DROP,
// SQL_UNBIND, SQL_RESET_PARAMS), SQLCancel without a running call by state and ODBC version,
// from another thread while a call runs, and between SQLParamData calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basesql.h"
#include "framework/basestmt.h"
#include "fwtest.h"
#include "hxutilw/allocstep.h"
#include "stmt_double.h"
#include "stmtnames_fixture.h"

namespace {

using fwtest::stateOf;
using fwtest::textOf;
using namespace stmtnames;

/* ================================================================ SQLCloseCursor and SQL_CLOSE */

struct CloseCase {
  const char* what;
  uint32_t origin;
  uint32_t state;
  uint32_t columns;  // what describing the result finds
  SQLRETURN closeCursorRc;
  const char* closeCursorState;
  uint32_t stateAfter;  // after SQLCloseCursor, or after SQL_CLOSE when SQLCloseCursor refused
  bool textKept;
};

TEST_F(NamesFixture, CloseCursorNeedsAnOpenResultAndSqlCloseClosesAnyway) {
  using S = BaseStatement;
  const std::vector<CloseCase> cases = {
      {"right after SQLPrepare", S::OriginPrepared, S::StatePrepared, 0, SQL_ERROR, "24000", S::StatePrepared, true},
      {"an open result of SQLPrepare + SQLExecute", S::OriginPrepared, S::StateExecutedWithResult, 2, SQL_SUCCESS, "",
       S::StatePrepared, true},
      {"an open result of SQLExecDirect", S::OriginExecDirect, S::StateExecutedWithResult, 2, SQL_SUCCESS, "",
       S::StateAllocated, false},
      {"an execution without columns", S::OriginExecDirect, S::StateExecuted, 0, SQL_ERROR, "24000", S::StateAllocated,
       false},
      {"a new statement", S::OriginNone, S::StateAllocated, 0, SQL_ERROR, "24000", S::StateAllocated, false},
  };
  for (const CloseCase& c : cases) {
    SCOPED_TRACE(c.what);
    stmt->calls.clear();
    stmt->resultOrigin = c.origin;
    stmt->state = c.state;
    stmt->resultColumns = c.columns;
    stmt->stateFlags &= ~BaseStatement::StResultDescribed;
    stmt->parsedStatement = c.origin != S::OriginNone ? new BaseSqlW() : nullptr;
    EXPECT_EQ(stmt->closeCursorApi(), c.closeCursorRc);
    EXPECT_EQ(firstState(stmt), c.closeCursorState);
    if (c.closeCursorRc == SQL_ERROR) {
      // Refused: nothing changed; SQL_CLOSE then closes anyway.
      EXPECT_EQ(stmt->state, c.state);
      EXPECT_EQ(stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
    }
    EXPECT_EQ(stmt->state, c.stateAfter);
    EXPECT_EQ(stmt->parsedStatement != nullptr, c.textKept);
    delete stmt->parsedStatement;
    stmt->parsedStatement = nullptr;
  }
}

TEST_F(NamesFixture, AFailingCloseOrDescribeFailsTheCall) {
  openResult(stmt, BaseStatement::OriginPrepared);
  stmt->failing = {"describeResultSet"};
  EXPECT_EQ(stmt->closeCursorApi(), SQL_ERROR);
  EXPECT_EQ(firstState(stmt), "HY000");
  EXPECT_EQ(stmt->state, BaseStatement::StateExecutedWithResult);
  stmt->failing = {"closeCursorCore"};
  EXPECT_EQ(stmt->closeCursorApi(), SQL_ERROR);
  EXPECT_EQ(stmt->freeStmt(SQL_CLOSE), SQL_ERROR);
  EXPECT_EQ(firstState(stmt), "HY000");
  stmt->failing.clear();
  EXPECT_EQ(stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(stmt->state, BaseStatement::StatePrepared);
}

// SQL_UNBIND takes every column binding away; SQL_CLOSE does it too only when the connection
// says so.
TEST_F(NamesFixture, UnbindAndUnbindOnCloseTakeTheColumnBindingsAway) {
  char buffers[2][8] = {};
  SQLLEN lengths[2] = {0, 0};
  auto bindTwo = [&] {
    for (SQLUSMALLINT n : {1, 2})
      ASSERT_EQ(stmt->bindCol(n, SQL_C_CHAR, buffers[n - 1], 8, &lengths[n - 1]), SQL_SUCCESS);
    ASSERT_EQ(stmt->highestBoundColumn, 2);
  };
  auto bound = [&](int n) { return stmt->currentArd->recordAt(n)->dataPtr; };
  bindTwo();
  EXPECT_EQ(stmt->freeStmt(SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(stmt->highestBoundColumn, 0);
  EXPECT_EQ(bound(1), nullptr);
  EXPECT_EQ(bound(2), nullptr);
  for (uint32_t flag : {0u, 1u}) {
    SCOPED_TRACE(flag);
    conn->unbindOnClose = flag;
    bindTwo();
    openResult(stmt, BaseStatement::OriginPrepared);
    EXPECT_EQ(stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(stmt->state, BaseStatement::StatePrepared);
    EXPECT_EQ(bound(1), flag ? nullptr : buffers[0]);
    EXPECT_EQ(bound(2), flag ? nullptr : buffers[1]);
    delete stmt->parsedStatement;
    stmt->parsedStatement = nullptr;
  }
  // The driver refuses to let the columns go: the call fails.
  stmt->failing = {"onUnbindColumns"};
  EXPECT_EQ(stmt->freeStmt(SQL_UNBIND), SQL_ERROR);
  EXPECT_EQ(firstState(stmt), "HY000");
  stmt->failing.clear();
}

TEST_F(NamesFixture, AnUnknownOptionDoesNothing) {
  openResult(stmt, BaseStatement::OriginExecDirect);
  EXPECT_EQ(stmt->freeStmt(99), SQL_SUCCESS);
  EXPECT_EQ(stmt->state, BaseStatement::StateExecutedWithResult);
  EXPECT_TRUE(stmt->calls.empty());
}

/* ================================================================ SQL_RESET_PARAMS */

TEST_F(NamesFixture, ResetParamsForgetsTheBindingsUnlessTheConnectionKeepsThem) {
  SQLLEN lengths[2] = {0, 0};
  char values[2][8] = {};
  for (SQLUSMALLINT n : {1, 2})
    ASSERT_EQ(stmt->bindParameter(n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, values[n - 1], 8,
                                  &lengths[n - 1]),
              SQL_SUCCESS);
  ASSERT_EQ(stmt->currentApd->recordCount(), 3u);
  for (uint32_t keep : {1u, 0u}) {
    SCOPED_TRACE(keep);
    conn->keepParamsOnReset = keep;
    stmt->calls.clear();
    EXPECT_EQ(stmt->freeStmt(SQL_RESET_PARAMS), SQL_SUCCESS);
    const bool reset = keep == 0;
    EXPECT_EQ(std::count(stmt->calls.begin(), stmt->calls.end(), "resetParams(1)"), reset ? 1 : 0);
    EXPECT_EQ(stmt->currentApd->recordCount(), reset ? 1u : 3u);
    BaseDescRecord* bookmark = stmt->currentApd->recordAt(0);
    ASSERT_NE(bookmark, nullptr);
    EXPECT_EQ(bookmark->dataPtr, nullptr);
    for (int n : {1, 2}) {
      auto* ipdRecord = dynamic_cast<BaseIPDRecord*>(stmt->ipd->recordAt(n));
      ASSERT_NE(ipdRecord, nullptr);
      EXPECT_EQ(ipdRecord->paramType, reset ? 0 : SQL_PARAM_INPUT);
      if (!reset) {
        EXPECT_EQ(stmt->currentApd->recordAt(n)->dataPtr, values[n - 1]);
      }
    }
  }
  // Bound again, the parameter works as new.
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, values[0], 8, &lengths[0]),
            SQL_SUCCESS);
  EXPECT_EQ(stmt->currentApd->recordCount(), 2u);
  stmt->failing = {"resetParams"};
  EXPECT_EQ(stmt->freeStmt(SQL_RESET_PARAMS), SQL_ERROR);
  EXPECT_EQ(stmt->currentApd->recordCount(), 2u);
}

// An explicit APD shared by two statements: the reset empties it for both, and a statement that
// had checked its bindings checks them again.
TEST_F(NamesFixture, ResetParamsOnAnExplicitApdEmptiesItAndForgetsTheChecks) {
  auto* apd = new AppDescriptor(conn, false);
  {
    RtCritSecGuard guard(conn->connectionLock);
    stmt->currentApd = apd;
  }
  char value[4] = {};
  SQLLEN length = 0;
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 4, 0, value, 4, &length), SQL_SUCCESS);
  NamesStatement* second = another();
  ASSERT_EQ(apd->addBoundStatement(second), 0);
  ASSERT_TRUE(apd->isBoundToStatement(second));
  EXPECT_EQ(stmt->freeStmt(SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(apd->recordCount(), 1u);
  EXPECT_FALSE(apd->isBoundToStatement(second));
  delete apd;  // gives the statement its implicit APD back
  EXPECT_EQ(stmt->currentApd, stmt->implicitApd);
}

/* ================================================================ SQL_DROP */

TEST_F(NamesFixture, DropResetsLeavesTheListAndDestroysTheStatement) {
  NamesStatement* doomed = make();
  ASSERT_EQ(setName(doomed, u"GONE"), SQL_SUCCESS);
  ASSERT_EQ(conn->statements.count, 2u);
  bool onListWhileDestroyed = true;
  std::vector<std::string> callsSeen;
  doomed->onDestroy = [&](NamesStatement* s) {
    onListWhileDestroyed = isOnList(conn, s);
    callsSeen = s->calls;
  };
  EXPECT_EQ(doomed->freeStmt(SQL_DROP), SQL_SUCCESS);
  // The product's destructor already ran off the list.
  EXPECT_FALSE(onListWhileDestroyed);
  EXPECT_NE(std::find(callsSeen.begin(), callsSeen.end(), "closeStatement(drop)"), callsSeen.end());
  EXPECT_EQ(conn->statements.count, 1u);
  EXPECT_EQ(conn->findStatementByCursorName(reinterpret_cast<const SQLWCHAR*>(u"GONE"), SQL_NTS), nullptr);
  // Its name is free for another statement.
  EXPECT_EQ(setName(stmt, u"GONE"), SQL_SUCCESS);
}

TEST_F(NamesFixture, ADropThatCannotResetKeepsTheStatement) {
  NamesStatement* kept = another();
  bool destroyed = false;
  kept->onDestroy = [&](NamesStatement*) { destroyed = true; };
  kept->failing = {"closeStatement"};
  EXPECT_EQ(kept->freeStmt(SQL_DROP), SQL_ERROR);
  EXPECT_EQ(firstState(kept), "HY000");
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(isOnList(conn, kept));
  kept->failing.clear();
  kept->onDestroy = nullptr;
}

// An allocation failure anywhere in SQL_DROP either destroys the statement or keeps it whole:
// still on the list under its name, no text with a length it does not have, and droppable.
TEST_F(NamesFixture, AllocationFailureSteppedThroughDropKeepsOrDestroysTheStatementWhole) {
  NamesStatement* doomed = nullptr;
  SQLRETURN rc = SQL_SUCCESS;
  int kept = 0;
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        doomed = make();
        ASSERT_EQ(setName(doomed, u"DOOMED"), SQL_SUCCESS);
        std::u16string text = u"SELECT a FROM t WHERE b = ?";
        SQLINTEGER units = static_cast<SQLINTEGER>(text.size());
        ASSERT_EQ(doomed->saveStatementText(wide(text), &units), 0);
        openResult(doomed, BaseStatement::OriginPrepared);
        doomed->diagnostics.clear();
      },
      [&] { rc = doomed->freeStmt(SQL_DROP); },
      [&](bool) {
        if (rc == SQL_SUCCESS) {
          EXPECT_EQ(conn->findStatementByCursorName(reinterpret_cast<const SQLWCHAR*>(u"DOOMED"), SQL_NTS), nullptr);
          EXPECT_EQ(conn->statements.count, 1u);
          return;
        }
        ++kept;
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_TRUE(isOnList(conn, doomed));
        EXPECT_EQ(nameOf(doomed), u"DOOMED");
        EXPECT_EQ(doomed->savedText == nullptr, doomed->savedTextLength == 0);
        EXPECT_EQ(doomed->freeStmt(SQL_DROP), SQL_SUCCESS);
        EXPECT_EQ(conn->statements.count, 1u);
      });
  // The drop frees and never allocates, or every failure it met was one kept statement.
  EXPECT_LE(kept, steps);
}

/* ================================================================ SQLCancel */

struct CancelCase {
  const char* what;
  bool odbc2;
  uint32_t origin;
  uint32_t state;
  SQLRETURN rc;
  bool cancelled;  // the sequence was given up (01S05)
  uint32_t stateAfter;
};

TEST_F(NamesFixture, CancelWithoutARunningCallByStateAndOdbcVersion) {
  using S = BaseStatement;
  const std::vector<CancelCase> cases = {
      {"ODBC 3, idle", false, S::OriginNone, S::StateAllocated, SQL_SUCCESS, false, S::StateAllocated},
      {"ODBC 3, open result", false, S::OriginExecDirect, S::StateExecutedWithResult, SQL_SUCCESS, false,
       S::StateExecutedWithResult},
      {"ODBC 3, SQL_NEED_DATA before SQLParamData", false, S::OriginPrepared, S::StateNeedData, SQL_SUCCESS_WITH_INFO,
       true, S::StatePrepared},
      {"ODBC 3, after SQLParamData, prepared", false, S::OriginPrepared, S::StateParamNamed, SQL_SUCCESS_WITH_INFO,
       true, S::StatePrepared},
      {"ODBC 3, after SQLPutData, prepared", false, S::OriginPrepared, S::StateDataPut, SQL_SUCCESS_WITH_INFO, true,
       S::StatePrepared},
      {"ODBC 3, after SQLPutData, executed directly", false, S::OriginExecDirect, S::StateDataPut,
       SQL_SUCCESS_WITH_INFO, true, S::StateAllocated},
      {"ODBC 2, idle", true, S::OriginNone, S::StateAllocated, SQL_SUCCESS_WITH_INFO, true, S::StateAllocated},
      {"ODBC 2, open result", true, S::OriginExecDirect, S::StateExecutedWithResult, SQL_SUCCESS_WITH_INFO, true,
       S::StateAllocated},
      {"ODBC 2, SQL_NEED_DATA", true, S::OriginPrepared, S::StateNeedData, SQL_SUCCESS_WITH_INFO, true,
       S::StatePrepared},
  };
  for (const CancelCase& c : cases) {
    SCOPED_TRACE(c.what);
    odbc2(c.odbc2);
    stmt->calls.clear();
    stmt->resultOrigin = c.origin;
    stmt->state = c.state;
    EXPECT_EQ(stmt->cancel(), c.rc);
    EXPECT_EQ(stmt->state, c.stateAfter);
    const bool asked = std::find(stmt->calls.begin(), stmt->calls.end(), "cancelDataAtExecution") != stmt->calls.end();
    EXPECT_EQ(asked, c.cancelled);
    if (c.cancelled) {
      ASSERT_EQ(stmt->diagnostics.diagCount(), 1);
      EXPECT_EQ(stateOf(stmt->diagnostics, 1), "01S05");
      EXPECT_NE(textOf(stmt->diagnostics, 1).find(u"Cancel treated as SQLFreeStmt with the SQL_CLOSE option."),
                std::u16string::npos);
    } else {
      EXPECT_EQ(stmt->diagnostics.diagCount(), 0);
      EXPECT_TRUE(stmt->calls.empty());
    }
    EXPECT_EQ(stmt->currentApiId.load(), BaseStatement::kNoApi);
    EXPECT_EQ(stmt->cancelRequested.load(), 0u);
    EXPECT_EQ(stmt->cancelsSeen.load(), 0);
  }
  odbc2(false);
  // A sequence that cannot be given up fails the cancel.
  stmt->state = BaseStatement::StateDataPut;
  stmt->resultOrigin = BaseStatement::OriginExecDirect;
  stmt->failing = {"closeStatement"};
  EXPECT_EQ(stmt->cancel(), SQL_ERROR);
  EXPECT_EQ(firstState(stmt), "HY000");
  stmt->failing.clear();
}

TEST_F(NamesFixture, APendingAsynchronousCallIsCancelledWhereItWaits) {
  stmt->operationFlags |= BaseStatement::OpResume;
  stmt->state = BaseStatement::StateDataPut;
  for (int answer : {1, 0}) {
    SCOPED_TRACE(answer);
    stmt->calls.clear();
    stmt->asyncCancelResult = answer;
    EXPECT_EQ(stmt->cancel(), answer == 0 ? SQL_SUCCESS : SQL_ERROR);
    EXPECT_EQ(stmt->calls, std::vector<std::string>{"cancelAsyncOperation"});
    EXPECT_EQ(stmt->state, BaseStatement::StateDataPut);
  }
  stmt->operationFlags &= ~BaseStatement::OpResume;
}

// A cancel from a second thread while the first is inside a call: the driver is asked to
// interrupt it, the call stays the running one with its diagnostics, and its exit takes the
// cancel (ODBC 3: the call's own result stands).
TEST_F(NamesFixture, ACancelFromAnotherThreadLeavesTheRunningCallsDiagnostics) {
  remakeWithThreads();
  SQLRETURN cancelRc = SQL_ERROR;
  uint16_t apiSeenAfterCancel = 0;
  int recordsAfterCancel = -1;
  const SQLRETURN rc = stmt->call(SQL_API_SQLEXECUTE, [&] {
    raiseStateWarning(RT_STATE_01S02);
    std::thread canceller([&] { cancelRc = stmt->cancel(); });
    canceller.join();
    apiSeenAfterCancel = stmt->currentApiId.load();
    recordsAfterCancel = stmt->diagnostics.diagCount();
    return SQL_SUCCESS;
  });
  EXPECT_EQ(cancelRc, SQL_SUCCESS);
  EXPECT_EQ(stmt->cancelsSeen.load(), 1);
  EXPECT_EQ(apiSeenAfterCancel, SQL_API_SQLEXECUTE);
  EXPECT_EQ(recordsAfterCancel, 1);
  EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "01S02");
  EXPECT_EQ(stmt->cancelRequested.load(), 0u);
  EXPECT_EQ(stmt->currentApiId.load(), BaseStatement::kNoApi);
  // The next call is not cancelled.
  EXPECT_EQ(stmt->call(SQL_API_SQLFETCH, [] { return SQL_SUCCESS; }), SQL_SUCCESS);
}

// An ODBC 2 application that switched the connection lock off: the cancel reaches the running
// call on another thread, which fails with HY008 and gives up its data-at-execution sequence.
TEST_F(NamesFixture, Odbc2CancelWithoutTheConnectionLockReachesTheRunningCall) {
  conn->threadModel.store(BaseConnection::ThreadPerConnection);
  conn->noCancelLockForOdbc2 = 1;
  remakeWithThreads();
  odbc2(true);
  std::atomic<bool> cancelled{false};
  std::thread canceller;
  bool cancelReturnedInside = false;
  const SQLRETURN rc = stmt->call(SQL_API_SQLPARAMDATA, [&] {
    canceller = std::thread([&] {
      stmt->cancel();
      cancelled = true;
    });
    cancelReturnedInside = waitFor([&] { return cancelled.load(); });
    return SQL_SUCCESS;
  });
  canceller.join();
  EXPECT_TRUE(cancelReturnedInside);
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY008");
  EXPECT_EQ(stmt->cancelsSeen.load(), 1);
  odbc2(false);
}

// The part of SQLCancel that gives a sequence up runs under the statement's API lock, also under
// THREADSAFE: a call another thread starts meanwhile waits until the cancel is done.
TEST_F(NamesFixture, TheCancelOfASequenceHoldsTheStatementsApiLock) {
  remakeWithThreads();
  stmt->resultOrigin = BaseStatement::OriginPrepared;
  stmt->state = BaseStatement::StateParamNamed;
  std::atomic<bool> cancelling{false};
  std::atomic<bool> enteredWhileCancelling{false};
  std::atomic<bool> otherStarted{false};
  std::thread other;
  stmt->whileCancelling = [&] {
    cancelling = true;
    other = std::thread([&] {
      otherStarted = true;
      stmt->call(SQL_API_SQLFETCH, [&] {
        if (cancelling.load()) enteredWhileCancelling = true;
        return SQL_SUCCESS;
      });
    });
    waitFor([&] { return otherStarted.load(); });
    // Give the other call every chance to come in while the sequence is given up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    cancelling = false;
  };
  EXPECT_EQ(stmt->cancel(), SQL_SUCCESS_WITH_INFO);
  other.join();
  EXPECT_FALSE(enteredWhileCancelling.load());
  EXPECT_EQ(stmt->state, BaseStatement::StatePrepared);
}

// SQLCancel right after SQLExecute asked for data gives the sequence up under ODBC 3 as well: the
// Driver Manager takes the statement back to prepared, so a statement still waiting for data
// would refuse the application's next SQLExecute for good (HY010).
TEST_F(NamesFixture, ACancelRightAfterNeedDataLetsTheStatementExecuteAgain) {
  SQLLEN atExec = SQL_DATA_AT_EXEC;
  char token = 0;
  ASSERT_EQ(stmt->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, &token, 0, &atExec), SQL_SUCCESS);
  stmt->paramMarkerCount = 1;
  stmt->resultOrigin = BaseStatement::OriginPrepared;
  stmt->state = BaseStatement::StatePrepared;
  stmt->nextNumbers = {1};
  ASSERT_EQ(stmt->execute(), SQL_NEED_DATA) << firstState(stmt);
  ASSERT_EQ(stmt->state, BaseStatement::StateNeedData);
  EXPECT_EQ(stmt->cancel(), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(firstState(stmt), "01S05");
  EXPECT_EQ(stmt->state, BaseStatement::StatePrepared);
  EXPECT_EQ(stmt->dataAtExecNumber, 0);
  stmt->nextNumbers = {1};
  EXPECT_EQ(stmt->execute(), SQL_NEED_DATA) << firstState(stmt);
}

// SQLCancel between SQLParamData calls: the collected value is freed, the statement is closed
// and works again; the driver gets the new execution's values only.
TEST_F(NamesFixture, ACancelBetweenParamDataCallsFreesTheBuffersAndTheStatementWorksAgain) {
  SQLLEN atExec[2] = {SQL_DATA_AT_EXEC, SQL_DATA_AT_EXEC};
  char tokens[2] = {};
  for (SQLUSMALLINT n : {1, 2})
    ASSERT_EQ(stmt->bindParameter(n, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, &tokens[n - 1], 0, &atExec[n - 1]),
              SQL_SUCCESS);
  stmt->paramMarkerCount = 2;
  stmt->resultOrigin = BaseStatement::OriginPrepared;
  auto run = [&](const std::string& first, const std::string& second, bool cancelAfterFirst) {
    stmt->dataAtExecNumber = 1;
    stmt->state = BaseStatement::StateNeedData;
    stmt->nextNumbers = {2};
    SQLPOINTER token = nullptr;
    EXPECT_EQ(stmt->paramData(&token), SQL_NEED_DATA);
    EXPECT_EQ(token, &tokens[0]);
    EXPECT_EQ(stmt->putData(const_cast<char*>(first.data()), static_cast<SQLLEN>(first.size())), SQL_SUCCESS);
    if (cancelAfterFirst) return;
    EXPECT_EQ(stmt->paramData(&token), SQL_NEED_DATA);
    EXPECT_EQ(token, &tokens[1]);
    EXPECT_EQ(stmt->putData(const_cast<char*>(second.data()), static_cast<SQLLEN>(second.size())), SQL_SUCCESS);
    EXPECT_EQ(stmt->paramData(&token), SQL_SUCCESS) << firstState(stmt);
  };
  run("abandoned", "", true);
  auto* record = dynamic_cast<BaseIPDRecord*>(stmt->ipd->recordAt(1));
  ASSERT_NE(record, nullptr);
  ASSERT_NE(record->putDataBuffer, nullptr);
  stmt->sends.clear();
  EXPECT_EQ(stmt->cancel(), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "01S05");
  EXPECT_EQ(record->putDataBuffer, nullptr);
  EXPECT_EQ(record->putDataLength, 0);
  EXPECT_EQ(record->putDataCapacity, 0);
  EXPECT_EQ(stmt->state, BaseStatement::StatePrepared);
  EXPECT_TRUE(stmt->sends.empty());
  // Usable: a whole new sequence runs and only its values go to the driver.
  run("one", "two", false);
  ASSERT_EQ(stmt->sends.size(), 2u);
  EXPECT_EQ(stmt->sends[0].number, 1);
  EXPECT_EQ(stmt->sends[0].bytes, "one");
  EXPECT_EQ(stmt->sends[1].number, 2);
  EXPECT_EQ(stmt->sends[1].bytes, "two");
  EXPECT_EQ(stmt->state, BaseStatement::StateExecuted);
}

}  // namespace
