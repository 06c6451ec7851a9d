// The statement handle core: life, the API bracket with the cancel flag, implicit and explicit
// descriptors, close and reset, the data-object pools and the small operations.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basesql.h"
#include "framework/basestmt.h"
#include "framework/rtdatasink.h"
#include "fwtest.h"
#include "hxutilw/allocstep.h"
#include "stmt_double.h"

namespace {

using fwtest::stateOf;
using fwtest::textOf;
using stmtdouble::ScriptedStatement;

// A connection and one initialised scripted statement on it.
struct StmtFixture : ::testing::Test {
  void SetUp() override { stmt = make(); }
  void TearDown() override { delete stmt; }
  ScriptedStatement* make() {
    auto* made = new ScriptedStatement(h.conn);
    EXPECT_NE(made, nullptr);
    if (made != nullptr) {
      EXPECT_EQ(made->init(), 0);
    }
    return made;
  }
  void odbc2(bool on) {
    if (on) h.env->flags |= BaseEnv::Odbc2Behaviour;
    else h.env->flags &= ~static_cast<uint32_t>(BaseEnv::Odbc2Behaviour);
  }
  // Locking on for the two statement locks (set before the statement is made).
  void remakeWithThreads() {
    delete stmt;
    h.conn->flagsA |= BaseConnection::ApplicationUsingThreads;
    stmt = make();
  }
  fwtest::Handles h;
  ScriptedStatement* stmt = nullptr;
};

/* ---- life ---- */

TEST_F(StmtFixture, ConstructionCopiesTheConnectionDefaultsAndLinksTheStatement) {
  h.conn->statementDefaults.rowsetSize = 33;
  h.conn->unicodeMode = 3;
  auto* other = make();
  EXPECT_EQ(other->options.rowsetSize, 33u);
  EXPECT_EQ(other->unicodeMode, 3u);
  EXPECT_EQ(other->unicodeModeAttr, 1u);
  EXPECT_EQ(other->state, BaseStatement::StateAllocated);
  EXPECT_EQ(other->stateFlags & BaseStatement::StConstructed, BaseStatement::StConstructed);
  EXPECT_EQ(other->xmlFormat, 1u);
  EXPECT_EQ(other->currentApiId.load(), BaseStatement::kNoApi);
  EXPECT_EQ(h.conn->statements.count, 2u);
  delete other;
  EXPECT_EQ(h.conn->statements.count, 1u);
}

TEST_F(StmtFixture, InitGivesImplicitDescriptors) {
  EXPECT_NE(stmt->implicitArd, nullptr);
  EXPECT_NE(stmt->implicitApd, nullptr);
  EXPECT_EQ(stmt->currentArd, stmt->implicitArd);
  EXPECT_EQ(stmt->currentApd, stmt->implicitApd);
  ASSERT_NE(stmt->ird, nullptr);
  ASSERT_NE(stmt->ipd, nullptr);
  ASSERT_NE(stmt->describedParamIpd, nullptr);
  EXPECT_NE(stmt->ipd, stmt->describedParamIpd);
  EXPECT_TRUE(stmt->ird->isIrd());
  EXPECT_TRUE(stmt->ipd->isIpd());
  EXPECT_TRUE(stmt->describedParamIpd->isIpd());
  EXPECT_EQ(stmt->implicitApd->implicitApd, 1);
  EXPECT_EQ(stmt->implicitArd->implicitApd, 0);
  EXPECT_TRUE(stmt->implicitArd->implicit);
  // The implicit descriptors are not the application's: they stay off the connection's list.
  EXPECT_EQ(h.conn->descriptors.count, 0u);
  EXPECT_NE(stmt->characterConverter, nullptr);
}

TEST_F(StmtFixture, ThreadPerConnectionUsesTheConnectionConverterAndNeverDeletesIt) {
  auto* shared = new CharConverter();
  ASSERT_EQ(shared->init(31), 0);
  h.conn->characterConverter = shared;
  h.conn->threadModel = BaseConnection::ThreadPerConnection;
  auto* other = make();
  EXPECT_EQ(other->characterConverter, shared);
  EXPECT_EQ(other->resetStatement(1, 0), 0);
  delete other;
  // Still the connection's and whole: the connection deletes it (ASan sees a second delete).
  EXPECT_EQ(h.conn->characterConverter, shared);
  UConverter* converter = nullptr;
  EXPECT_EQ(shared->getConverter(106, &converter), 0);
  h.conn->threadModel = BaseConnection::ThreadSafe;
}

TEST_F(StmtFixture, AResetThatDropsFreesTheStatementsOwnConverter) {
  ASSERT_NE(stmt->characterConverter, nullptr);
  EXPECT_EQ(stmt->resetStatement(0, 0), 0);
  EXPECT_NE(stmt->characterConverter, nullptr);
  EXPECT_EQ(stmt->resetStatement(1, 0), 0);
  EXPECT_EQ(stmt->characterConverter, nullptr);
}

// Every allocation of construction and init fails once: init then fails with HY001 first, and
// every descriptor pointer is either null or a whole descriptor the destructor frees.
TEST_F(StmtFixture, AllocationFailureInConstructionAndInitLeavesNothingHalfBuilt) {
  ScriptedStatement* made = nullptr;
  int initRc = 0;
  int initFailures = 0;
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        made = nullptr;
        initRc = 0;
      },
      [&] {
        ASSERT_EQ(h.conn->enterApi(BaseStatement::ApiAllocStatement), 0);
        made = new ScriptedStatement(h.conn);
        if (made != nullptr) initRc = made->init();
        h.conn->leaveApi(initRc == 0 && made != nullptr ? SQL_SUCCESS : SQL_ERROR);
      },
      [&](bool failed) {
        if (made == nullptr) {
          EXPECT_TRUE(failed);
          return;
        }
        // A failure the statement can do without (the first slots of its diagnostic list) lets
        // init succeed; any other one fails init with HY001 first.
        if (failed && initRc != 0) {
          EXPECT_EQ(stateOf(h.conn->diagnostics, 1), "HY001");
          ++initFailures;
        }
        if (!failed) {
          EXPECT_EQ(initRc, 0);
        }
        // What exists is whole and the current descriptors are the implicit ones or none.
        if (made->currentArd != nullptr) {
          EXPECT_EQ(made->currentArd, made->implicitArd);
        }
        if (made->currentApd != nullptr) {
          EXPECT_EQ(made->currentApd, made->implicitApd);
        }
        for (BaseDescriptor* d : {made->implicitArd, made->implicitApd, made->ipd, made->ird, made->describedParamIpd}) {
          if (d != nullptr) {
            EXPECT_GE(d->recordCount(), 1u);
          }
        }
        if (initRc == 0) {
          EXPECT_NE(made->describedParamIpd, nullptr);
          EXPECT_NE(made->characterConverter, nullptr);
        }
        delete made;
        made = nullptr;
        EXPECT_EQ(h.conn->statements.count, 1u);  // the fixture's own
      });
  EXPECT_GT(steps, 3);
  EXPECT_GE(initFailures, 5);  // the converter's caches and the five descriptors
}

/* ---- the API bracket ---- */

TEST_F(StmtFixture, TheBracketSetsTheApiIdAndTurnsWarningsIntoSuccessWithInfo) {
  uint16_t inside = 0;
  SQLRETURN rc = stmt->call(SQL_API_SQLFETCH, [&] {
    inside = stmt->currentApiId.load();
    raiseStateWarning(RT_STATE_01004);
    return SQL_SUCCESS;
  });
  EXPECT_EQ(inside, SQL_API_SQLFETCH);
  EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(stmt->currentApiId.load(), BaseStatement::kNoApi);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "01004");
  // The next call starts with an empty list.
  EXPECT_EQ(stmt->call(SQL_API_SQLFETCH, [] { return SQL_SUCCESS; }), SQL_SUCCESS);
  EXPECT_EQ(stmt->diagnostics.diagCount(), 0);
}

TEST_F(StmtFixture, ANestedCallGivesTheOuterCallItsApiIdBack) {
  uint16_t afterInner = 0;
  uint16_t apiIdAfterInner = 0;
  stmt->diagnosticRowCount = 0;
  SQLRETURN rc = stmt->call(SQL_API_SQLEXECDIRECT, [&] {
    stmt->call(SQL_API_SQLNUMRESULTCOLS, [] { return SQL_SUCCESS; });
    afterInner = stmt->currentApiId.load();
    apiIdAfterInner = stmt->apiId;
    stmt->statementKind = SqlKindUpdate;
    return SQL_SUCCESS;
  });
  EXPECT_EQ(afterInner, SQL_API_SQLEXECDIRECT);
  EXPECT_EQ(apiIdAfterInner, SQL_API_SQLEXECDIRECT);
  EXPECT_EQ(stmt->currentApiId.load(), BaseStatement::kNoApi);
  // The outer exit treats the call as the SQLExecDirect it is.
  EXPECT_EQ(rc, SQL_NO_DATA);
}

TEST_F(StmtFixture, AFailingEntryOrExitHookFailsTheCall) {
  stmt->failEnter = 1;
  EXPECT_EQ(stmt->call(SQL_API_SQLFETCH, [] { return SQL_SUCCESS; }), SQL_ERROR);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY000");
  stmt->failEnter = 0;
  stmt->failLeave = 1;
  EXPECT_EQ(stmt->call(SQL_API_SQLFETCH, [] { return SQL_SUCCESS; }), SQL_ERROR);
  // The exit hook's record reaches the statement's list.
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY000");
  EXPECT_EQ(stmt->currentApiId.load(), BaseStatement::kNoApi);
}

// DML that touched no row: SQL_NO_DATA for ODBC 3 applications after SQLExecDirect, SQLExecute
// and SQLParamData; never for ODBC 2, for other statements, other functions, or failures.
TEST_F(StmtFixture, DmlThatTouchedNoRowIsNoDataForOdbc3Only) {
  struct Case {
    const char* what;
    bool odbc2;
    uint16_t api;
    uint32_t kind;
    SQLLEN rows;
    SQLRETURN rc;
    SQLRETURN expected;
  };
  const Case cases[] = {
      {"ODBC 3 searched UPDATE, no row", false, SQL_API_SQLEXECDIRECT, SqlKindUpdate, 0, SQL_SUCCESS, SQL_NO_DATA},
      {"ODBC 2 searched UPDATE, no row", true, SQL_API_SQLEXECDIRECT, SqlKindUpdate, 0, SQL_SUCCESS, SQL_SUCCESS},
      {"ODBC 3 UPDATE, two rows", false, SQL_API_SQLEXECDIRECT, SqlKindUpdate, 2, SQL_SUCCESS, SQL_SUCCESS},
      {"ODBC 3 DELETE by SQLExecute", false, SQL_API_SQLEXECUTE, SqlKindDelete, 0, SQL_SUCCESS, SQL_NO_DATA},
      {"ODBC 3 INSERT finished by SQLParamData", false, SQL_API_SQLPARAMDATA, SqlKindInsert, 0, SQL_SUCCESS,
       SQL_NO_DATA},
      {"ODBC 3 UPDATE with a warning", false, SQL_API_SQLEXECUTE, SqlKindUpdate, 0, SQL_SUCCESS_WITH_INFO,
       SQL_NO_DATA},
      {"ODBC 3 UPDATE that failed", false, SQL_API_SQLEXECUTE, SqlKindUpdate, 0, SQL_ERROR, SQL_ERROR},
      {"ODBC 3 SELECT", false, SQL_API_SQLEXECDIRECT, SqlKindSelect, 0, SQL_SUCCESS, SQL_SUCCESS},
      {"ODBC 3 UPDATE kind seen by SQLMoreResults", false, SQL_API_SQLMORERESULTS, SqlKindUpdate, 0, SQL_SUCCESS,
       SQL_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    odbc2(c.odbc2);
    SQLRETURN rc = stmt->call(c.api, [&] {
      stmt->statementKind = c.kind;
      stmt->diagnosticRowCount = c.rows;
      if (c.rc == SQL_SUCCESS_WITH_INFO) raiseStateWarning(RT_STATE_01000);
      if (c.rc == SQL_ERROR) raiseState(RT_STATE_HY000);
      return c.rc == SQL_SUCCESS_WITH_INFO ? SQL_SUCCESS : c.rc;
    });
    EXPECT_EQ(rc, c.expected);
    // The header row count is the statement's for the executing functions.
    EXPECT_EQ(stmt->diagnostics.rowCount, c.rows);
    // The classification is forgotten after SQLExecDirect and SQLExecute only.
    const bool executes = c.api == SQL_API_SQLEXECDIRECT || c.api == SQL_API_SQLEXECUTE;
    EXPECT_EQ(stmt->statementKind, executes ? 0u : c.kind);
    stmt->statementKind = 0;
  }
  odbc2(false);
}

TEST_F(StmtFixture, OtherFunctionsClearTheHeaderRowCount) {
  stmt->diagnosticRowCount = 7;
  stmt->call(SQL_API_SQLEXECDIRECT, [] { return SQL_SUCCESS; });
  EXPECT_EQ(stmt->diagnostics.rowCount, 7);
  stmt->call(SQL_API_SQLSETPOS, [] { return SQL_SUCCESS; });
  EXPECT_EQ(stmt->diagnostics.rowCount, 7);
  stmt->call(SQL_API_SQLFETCH, [] { return SQL_SUCCESS; });
  EXPECT_EQ(stmt->diagnostics.rowCount, 0);
}

// A cancel that arrives while the function starts (here: while the driver's entry hook runs)
// fails the function with HY008; the statement stays usable and the next call runs clean.
TEST_F(StmtFixture, ACancelWhileAFunctionStartsFailsItWithHy008) {
  remakeWithThreads();
  bool first = true;
  stmt->insideApi = [&](uint16_t) {
    if (!first) return;
    first = false;
    std::thread canceller([&] { EXPECT_EQ(stmt->cancel(), SQL_SUCCESS); });
    canceller.join();
  };
  bool ran = false;
  SQLRETURN rc = stmt->call(SQL_API_SQLEXECUTE, [&] {
    ran = true;
    return SQL_SUCCESS;
  });
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_FALSE(ran);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY008");
  EXPECT_EQ(stmt->diagnostics.diagCount(), 1);
  EXPECT_EQ(stmt->cancelsSeen.load(), 1);
  EXPECT_EQ(stmt->cancelRequested.load(), 0u);
  EXPECT_EQ(stmt->call(SQL_API_SQLEXECUTE, [&] {
    ran = true;
    return SQL_SUCCESS;
  }), SQL_SUCCESS);
  EXPECT_TRUE(ran);
  EXPECT_EQ(stmt->diagnostics.diagCount(), 0);
}

// ODBC 2: a cancel during a call cancels the data-at-execution sequence, and the call fails;
// HY008 only when the sequence was cancelled.
TEST_F(StmtFixture, Odbc2CancelDuringACallCancelsTheSequence) {
  remakeWithThreads();
  odbc2(true);
  for (int cancelled : {0, 1}) {
    SCOPED_TRACE(cancelled);
    stmt->cancelDataAtExecutionResult = cancelled ? 0 : 1;
    stmt->calls.clear();
    SQLRETURN rc = stmt->call(SQL_API_SQLPARAMDATA, [&] {
      std::thread canceller([&] { stmt->cancel(); });
      canceller.join();
      return SQL_SUCCESS;
    });
    EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(stateOf(stmt->diagnostics, 1), cancelled ? "HY008" : "");
    ASSERT_FALSE(stmt->calls.empty());
    EXPECT_EQ(stmt->calls.back(), "cancelDataAtExecution");
  }
  odbc2(false);
}

// ODBC 3: a cancel during a call gives the data transfer back and leaves the call's result to
// the driver's interrupted work.
TEST_F(StmtFixture, Odbc3CancelDuringACallReleasesTheDataTransfer) {
  remakeWithThreads();
  SQLRETURN rc = stmt->call(SQL_API_SQLGETDATA, [&] {
    stmt->dataTransfer = new RtDataTransfer(1);
    stmt->dataTransferKind = 1;
    std::thread canceller([&] { stmt->cancel(); });
    canceller.join();
    return SQL_SUCCESS;
  });
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(stmt->dataTransfer, nullptr);
  EXPECT_EQ(stmt->pool.idleTransfers(1), 1u);
  EXPECT_EQ(stmt->cancelsSeen.load(), 1);
}

// A caller that waits for the API lock while another thread cancels the running call must not
// wipe that cancel: the running call's exit still reports it (ODBC 2: SQL_ERROR and HY008), and
// the waiting caller then runs clean.
TEST_F(StmtFixture, AWaitingCallerDoesNotWipeACancelMeantForTheRunningCall) {
  remakeWithThreads();
  odbc2(true);
  stmt->cancelDataAtExecutionResult = 0;
  std::atomic<bool> running{false};
  std::atomic<bool> release{false};
  std::atomic<bool> waiterStarted{false};
  SQLRETURN runningRc = SQL_SUCCESS;
  SQLRETURN waiterRc = SQL_ERROR;
  std::thread runner([&] {
    runningRc = stmt->call(SQL_API_SQLEXECUTE, [&] {
      running = true;
      for (int i = 0; i < 20000 && !release.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return SQL_SUCCESS;
    });
  });
  for (int i = 0; i < 20000 && !running.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(running.load());
  EXPECT_EQ(stmt->cancel(), SQL_SUCCESS);
  std::thread waiter([&] {
    waiterStarted = true;
    waiterRc = stmt->call(SQL_API_SQLFETCH, [] { return SQL_SUCCESS; });
  });
  for (int i = 0; i < 20000 && !waiterStarted.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Give the waiter every chance to reach the lock before the running call leaves.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  release = true;
  runner.join();
  waiter.join();
  EXPECT_EQ(runningRc, SQL_ERROR);
  EXPECT_EQ(stmt->cancelsSeen.load(), 1);
  EXPECT_EQ(waiterRc, SQL_SUCCESS);
  odbc2(false);
}

// ODBC 3: a data-at-execution sequence is cancelled, also right after SQL_NEED_DATA from
// SQLExecute, and the cancel says it closed (01S05); an idle statement is left alone.
TEST_F(StmtFixture, SqlCancelWithoutARunningFunctionCancelsADataAtExecutionSequence) {
  stmt->cancelDataAtExecutionResult = 0;
  EXPECT_EQ(stmt->cancel(), SQL_SUCCESS);
  EXPECT_TRUE(stmt->calls.empty());  // nothing to cancel
  for (uint32_t state : {BaseStatement::StateNeedData, BaseStatement::StateParamNamed}) {
    SCOPED_TRACE(state);
    stmt->calls.clear();
    stmt->state = state;
    EXPECT_EQ(stmt->cancel(), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(stateOf(stmt->diagnostics, 1), "01S05");
    ASSERT_EQ(stmt->calls.size(), 1u);
    EXPECT_EQ(stmt->calls[0], "cancelDataAtExecution");
  }
  EXPECT_EQ(stmt->cancelsSeen.load(), 0);
}

TEST_F(StmtFixture, CancellingADataAtExecutionSequenceClosesOrResets) {
  struct Case {
    uint32_t origin;
    uint32_t stateAfter;
    bool textKept;
  };
  for (const Case& c : {Case{BaseStatement::OriginPrepared, BaseStatement::StatePrepared, true},
                        Case{BaseStatement::OriginExecDirect, BaseStatement::StateAllocated, false}}) {
    SCOPED_TRACE(c.origin);
    stmt->resultOrigin = c.origin;
    stmt->state = BaseStatement::StateParamNamed;
    stmt->parsedStatement = new BaseSqlW();
    EXPECT_EQ(stmt->cancel(), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(stmt->state, c.stateAfter);
    EXPECT_EQ(stmt->parsedStatement != nullptr, c.textKept);
    delete stmt->parsedStatement;
    stmt->parsedStatement = nullptr;
  }
}

// Several threads run calls on one statement and one cancels now and then: the calls are
// serialised (never two inside at once) and every call ends with the API id cleared.
TEST_F(StmtFixture, ThreadsShareOneStatementUnderItsLock) {
  remakeWithThreads();
  std::atomic<int> inside{0};
  std::atomic<int> overlap{0};
  std::atomic<int> succeeded{0};
  std::atomic<int> cancelled{0};
  auto worker = [&] {
    for (int i = 0; i < 200; ++i) {
      SQLRETURN rc = stmt->call(SQL_API_SQLFETCH, [&] {
        if (inside.fetch_add(1) != 0) overlap.fetch_add(1);
        stmt->diagnosticRowCount = i;
        inside.fetch_sub(1);
        return SQL_SUCCESS;
      });
      if (rc == SQL_SUCCESS) succeeded.fetch_add(1);
      else cancelled.fetch_add(1);
    }
  };
  std::thread a(worker), b(worker), c(worker);
  std::thread canceller([&] {
    for (int i = 0; i < 200; ++i) stmt->requestCancel();
  });
  a.join();
  b.join();
  c.join();
  canceller.join();
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_EQ(succeeded.load() + cancelled.load(), 600);
  EXPECT_EQ(stmt->currentApiId.load(), BaseStatement::kNoApi);
}

/* ---- descriptors ---- */

TEST_F(StmtFixture, FreeingAStatementLeavesItsExplicitArd) {
  auto* ard = new AppDescriptor(h.conn, false);
  {
    RtCritSecGuard guard(h.conn->connectionLock);
    stmt->currentArd = ard;
  }
  delete stmt;
  stmt = nullptr;
  EXPECT_EQ(h.conn->descriptors.count, 1u);
  SQLSMALLINT count = -1;
  EXPECT_EQ(ard->getDescField(0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  delete ard;
}

// An explicit ARD and APD put in place of the implicit ones, then freed: the statement gets its
// implicit descriptors back and knows its bindings changed.
TEST_F(StmtFixture, FreeingExplicitDescriptorsHandsTheImplicitOnesBack) {
  auto* ard = new AppDescriptor(h.conn, false);
  auto* apd = new AppDescriptor(h.conn, false);
  {
    RtCritSecGuard guard(h.conn->connectionLock);
    stmt->currentArd = ard;
    stmt->currentApd = apd;
  }
  stmt->bindingsChanged = 0;
  ASSERT_EQ(ard->freeHandle(), SQL_SUCCESS);
  delete ard;
  EXPECT_EQ(stmt->currentArd, stmt->implicitArd);
  EXPECT_EQ(stmt->currentApd, apd);
  EXPECT_EQ(stmt->bindingsChanged, 1u);
  ASSERT_EQ(apd->freeHandle(), SQL_SUCCESS);
  delete apd;
  EXPECT_EQ(stmt->currentApd, stmt->implicitApd);
  // The implicit ones cannot be freed by the application.
  EXPECT_EQ(stmt->implicitArd->freeHandle(), SQL_ERROR);
}

// A statement that checked an explicit descriptor's bindings leaves its checked list when it
// goes: a new statement built at the same address must check the bindings itself.
TEST_F(StmtFixture, ADestroyedStatementLeavesTheCheckedListsOfExplicitDescriptors) {
  auto ard = std::make_unique<AppDescriptor>(h.conn, false);
  auto apd = std::make_unique<AppDescriptor>(h.conn, false);
  std::vector<std::max_align_t> storage(sizeof(ScriptedStatement) / sizeof(std::max_align_t) + 1);
  auto* first = new (static_cast<void*>(storage.data())) ScriptedStatement(h.conn);
  ASSERT_EQ(first->init(), 0);
  ASSERT_EQ(ard->addBoundStatement(first), 0);
  ASSERT_EQ(ard->addBoundStatement(stmt), 0);
  ASSERT_EQ(apd->addBoundStatement(first), 0);
  first->~ScriptedStatement();
  auto* second = new (static_cast<void*>(storage.data())) ScriptedStatement(h.conn);
  ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
  ASSERT_EQ(second->init(), 0);
  EXPECT_FALSE(ard->isBoundToStatement(second));
  EXPECT_FALSE(apd->isBoundToStatement(second));
  // The statement that stays keeps its entry.
  EXPECT_TRUE(ard->isBoundToStatement(stmt));
  EXPECT_EQ(ard->boundCount, 1u);
  EXPECT_EQ(apd->boundCount, 0u);
  second->~ScriptedStatement();
}

// Statements come and go on threads while another thread binds and frees explicit descriptors
// of the same connection: the checked lists and the current descriptors stay consistent.
TEST_F(StmtFixture, StatementsAndExplicitDescriptorsComeAndGoOnThreads) {
  h.conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  auto* shared = new AppDescriptor(h.conn, false);
  std::atomic<bool> stop{false};
  auto churn = [&] {
    for (int i = 0; i < 100; ++i) {
      auto* s = new ScriptedStatement(h.conn);
      ASSERT_EQ(s->init(), 0);
      EXPECT_EQ(shared->addBoundStatement(s), 0);
      {
        RtCritSecGuard guard(h.conn->connectionLock);
        s->currentArd = shared;
      }
      delete s;
    }
  };
  std::thread descriptors([&] {
    for (int i = 0; i < 100 && !stop.load(); ++i) {
      auto* d = new AppDescriptor(h.conn, false);
      delete d;
    }
  });
  std::thread a(churn), b(churn);
  a.join();
  b.join();
  stop = true;
  descriptors.join();
  EXPECT_EQ(shared->boundCount, 0u);
  delete shared;
}

/* ---- close and reset ---- */

// Fills the statement with what a result and a prepared text leave behind.
void fillWithAResult(ScriptedStatement* s, BaseConnection* conn) {
  s->state = BaseStatement::StateExecutedWithResult;
  s->resultOrigin = BaseStatement::OriginExecDirect;
  s->resultRowCount = 12;
  s->resultColumnCount = 3;
  s->stateFlags |= BaseStatement::StResultDescribed | BaseStatement::StClearedByReset;
  s->operationFlags = 0xFFFFFFFFu & ~BaseStatement::OpSetPosDataAtExec;
  s->paramMarkerCount = 2;
  s->statementKind = SqlKindUpdate;
  s->parsedStatement = new BaseSqlW();
  s->resultObject = new RtObject();
  s->localResultSets[0] = new RtObject();
  ASSERT_EQ(s->scratchString.assignZ(u"scratch"), 0);
  {
    RtCritSecGuard guard(s->ird->recordLock);
    ASSERT_EQ(s->ird->setHighestRecord(3), 0);
  }
  const char row[] = "a cached row";
  ASSERT_EQ(s->staticCaches[2].write(0, row, sizeof row), 0);
  s->xmlFormat = 4;
  SQLINTEGER length = SQL_NTS;
  ASSERT_EQ(s->saveStatementText(reinterpret_cast<const SQLWCHAR*>(u"UPDATE t SET a = 1"), &length), 0);
  s->statementText = reinterpret_cast<SQLWCHAR*>(ramDupW(u"UPDATE t", 8));
  s->auxiliaryStatement = new ScriptedStatement(conn);
  ASSERT_EQ(s->auxiliaryStatement->init(), 0);
  BaseDescriptor* cofc = nullptr;
  ASSERT_EQ(s->createCofCDescriptor(&cofc), 0);
  s->cofcDescriptor = cofc;
  s->cofcKeyDescriptor = cofc;  // the same object twice is deleted once
  ASSERT_EQ(s->createCofCDescriptor(&s->alternateParamDescriptor), 0);
  s->dataTransfer = new RtDataTransfer(2);
  s->dataTransferKind = 2;
}

TEST_F(StmtFixture, ResetStatementTakesTheStatementBackToAllocated) {
  fillWithAResult(stmt, h.conn);
  stmt->options.concurrency = SQL_CONCUR_READ_ONLY;
  stmt->savedConcurrency = SQL_CONCUR_LOCK;
  stmt->hasSavedConcurrency = 1;
  SQLUSMALLINT statuses[4] = {};
  stmt->options.setOption(SQL_ATTR_ROW_STATUS_PTR, reinterpret_cast<SQLULEN>(statuses), 0, stmt);
  ASSERT_EQ(stmt->resetStatement(0, 1), 0);
  EXPECT_EQ(stmt->state, BaseStatement::StateAllocated);
  EXPECT_EQ(stmt->ird->recordCount(), 1u);  // the bookmark record only
  EXPECT_EQ(stmt->resultColumnCount, 0);
  EXPECT_EQ(stmt->stateFlags & (BaseStatement::StResultDescribed | BaseStatement::StClearedByReset), 0u);
  EXPECT_EQ(stmt->stateFlags & BaseStatement::StConstructed, BaseStatement::StConstructed);
  EXPECT_EQ(stmt->operationFlags & BaseStatement::OpClearedByReset, 0u);
  EXPECT_NE(stmt->operationFlags & BaseStatement::OpResume, 0u);  // not among the reset bits
  EXPECT_EQ(stmt->resultOrigin, BaseStatement::OriginNone);
  EXPECT_EQ(stmt->resultRowCount, -1);
  EXPECT_EQ(stmt->paramMarkerCount, 0);
  EXPECT_EQ(stmt->statementKind, 0u);
  EXPECT_EQ(stmt->parsedStatement, nullptr);
  EXPECT_EQ(stmt->resultObject, nullptr);
  EXPECT_EQ(stmt->localResultSets[0], nullptr);
  EXPECT_EQ(stmt->statementText, nullptr);
  EXPECT_EQ(stmt->scratchString.length, 0u);
  EXPECT_EQ(stmt->auxiliaryStatement, nullptr);
  EXPECT_EQ(stmt->cofcDescriptor, nullptr);
  EXPECT_EQ(stmt->alternateParamDescriptor, nullptr);
  EXPECT_EQ(stmt->staticCaches[2].pageCount(), 0u);
  EXPECT_EQ(stmt->xmlFormat, 1u);
  EXPECT_EQ(stmt->options.concurrency, static_cast<SQLULEN>(SQL_CONCUR_LOCK));
  EXPECT_EQ(stmt->hasSavedConcurrency, 0u);
  EXPECT_EQ(stmt->dataTransfer, nullptr);
  EXPECT_EQ(stmt->ird->arrayStatusPtr, statuses);
  const std::vector<std::string> expected = {"resetParams(1)", "closeStatement(keep)"};
  EXPECT_EQ(stmt->calls, expected);
  // The saved text is the statement's own until it goes.
  EXPECT_NE(stmt->savedText, nullptr);
}

TEST_F(StmtFixture, CloseCursorInternalKeepsThePreparedStatement) {
  fillWithAResult(stmt, h.conn);
  ASSERT_EQ(stmt->closeCursorInternal(), 0);
  EXPECT_EQ(stmt->state, BaseStatement::StatePrepared);
  EXPECT_NE(stmt->parsedStatement, nullptr);
  EXPECT_EQ(stmt->ird->recordCount(), 4u);  // the description stays for the next execute
  EXPECT_EQ(stmt->resultObject, nullptr);
  EXPECT_EQ(stmt->resultRowCount, -1);
  EXPECT_EQ(stmt->auxiliaryStatement, nullptr);
  EXPECT_EQ(stmt->staticCaches[2].pageCount(), 0u);
  EXPECT_EQ(stmt->dataTransfer, nullptr);
  const std::vector<std::string> expected = {"closeCursorCore"};
  EXPECT_EQ(stmt->calls, expected);
}

TEST_F(StmtFixture, DiscardResultForgetsTheResultButNotTheText) {
  fillWithAResult(stmt, h.conn);
  ASSERT_EQ(stmt->discardResult(), 0);
  EXPECT_EQ(stmt->state, BaseStatement::StateAllocated);
  EXPECT_EQ(stmt->ird->recordCount(), 1u);
  EXPECT_NE(stmt->parsedStatement, nullptr);
  EXPECT_EQ(stmt->resultObject, nullptr);
  const std::vector<std::string> expected = {"resetParams(0)", "closeStatement(keep)"};
  EXPECT_EQ(stmt->calls, expected);
}

// A failing hook stops the close or reset where it failed and reports it.
TEST_F(StmtFixture, AFailingHookStopsCloseAndReset) {
  struct Case {
    const char* hook;
    int (*run)(BaseStatement*);
    uint32_t stateAfter;
  };
  const Case cases[] = {
      {"resetParams", [](BaseStatement* s) { return s->resetStatement(0, 0); }, BaseStatement::StateExecutedWithResult},
      {"closeStatement", [](BaseStatement* s) { return s->resetStatement(1, 0); },
       BaseStatement::StateExecutedWithResult},
      {"closeCursorCore", [](BaseStatement* s) { return s->closeCursorInternal(); },
       BaseStatement::StateExecutedWithResult},
      {"resetParams", [](BaseStatement* s) { return s->discardResult(); }, BaseStatement::StateExecutedWithResult},
      {"closeStatement", [](BaseStatement* s) { return s->discardResult(); }, BaseStatement::StateExecutedWithResult},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hook);
    stmt->failing = {c.hook};
    stmt->state = BaseStatement::StateExecutedWithResult;
    int rc = 1;
    stmt->call(SQL_API_SQLFREESTMT, [&] {
      rc = c.run(stmt);
      return rc == 0 ? SQL_SUCCESS : SQL_ERROR;
    });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(stmt->state, c.stateAfter);
    EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY000");
  }
  stmt->failing.clear();
}

// A pending per-row action is finished first; when it fails the row it belongs to is marked
// SQL_ROW_ERROR and the reset stops.
TEST_F(StmtFixture, APendingRowActionIsFinishedBeforeAReset) {
  SQLUSMALLINT statuses[3] = {SQL_ROW_SUCCESS, SQL_ROW_SUCCESS, SQL_ROW_SUCCESS};
  stmt->ird->arrayStatusPtr = statuses;
  stmt->pendingRowAction = 1;
  stmt->pendingRowNumber = 1;
  stmt->failing = {"finishPendingRowAction"};
  stmt->state = BaseStatement::StateExecuted;
  EXPECT_EQ(stmt->resetStatement(0, 0), 1);
  EXPECT_EQ(statuses[1], SQL_ROW_ERROR);
  EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(stmt->state, BaseStatement::StateExecuted);
  EXPECT_EQ(stmt->pendingRowAction, 0u);
  stmt->failing.clear();
  EXPECT_EQ(stmt->resetStatement(0, 0), 0);
  EXPECT_EQ(stmt->state, BaseStatement::StateAllocated);
}

TEST_F(StmtFixture, ASetPosDataAtExecutionIsAbortedByCloseAndReset) {
  for (int reset : {0, 1}) {
    stmt->calls.clear();
    stmt->operationFlags |= BaseStatement::OpSetPosDataAtExec;
    ASSERT_EQ(reset ? stmt->resetStatement(0, 0) : stmt->closeCursorInternal(), 0);
    EXPECT_EQ(stmt->operationFlags & BaseStatement::OpSetPosDataAtExec, 0u);
    EXPECT_NE(std::find(stmt->calls.begin(), stmt->calls.end(), "abortSetPosNative"), stmt->calls.end());
  }
}

TEST_F(StmtFixture, SqlCloseCursorNeedsAnOpenCursor) {
  stmt->state = BaseStatement::StatePrepared;
  stmt->resultOrigin = BaseStatement::OriginPrepared;
  EXPECT_EQ(stmt->closeCursorApi(), SQL_ERROR);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "24000");
  // An open cursor is a result with columns.
  stmt->state = BaseStatement::StateExecutedWithResult;
  stmt->resultColumns = 1;
  EXPECT_EQ(stmt->closeCursorApi(), SQL_SUCCESS);
  EXPECT_EQ(stmt->state, BaseStatement::StatePrepared);
}

TEST_F(StmtFixture, StatementFunctionsNotBuiltYetAnswerIm001) {
  // A cursor type that can add no rows refuses SQLBulkOperations as an optional feature.
  EXPECT_EQ(stmt->bulkOperations(SQL_ADD), SQL_ERROR);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HYC00");
  EXPECT_EQ(stmt->fetch(), SQL_ERROR);
  EXPECT_EQ(stmt->currentApiId.load(), BaseStatement::kNoApi);
  // The product's own operations fail rather than pretend.
  int atEnd = 5;
  BaseStatement& base = *stmt;
  SQLRETURN rc = stmt->call(SQL_API_SQLFETCH, [&] { return base.BaseStatement::fetchNextRow(&atEnd) != 0 ? SQL_ERROR : SQL_SUCCESS; });
  EXPECT_EQ(rc, SQL_ERROR);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "IM001");
}

/* ---- small operations ---- */

TEST_F(StmtFixture, SaveStatementTextKeepsAPrivateCopy) {
  struct Case {
    const char* what;
    const char16_t* text;
    SQLINTEGER length;
    int rc;
    SQLINTEGER lengthAfter;
    const char* state;
  };
  const Case cases[] = {
      {"terminated", u"SELECT 1", SQL_NTS, 0, 8, ""},
      {"counted, shorter than the text", u"SELECT 1", 6, 0, 6, ""},
      {"zero length", u"SELECT 1", 0, 1, 0, "HY090"},
      {"negative length", u"SELECT 1", -5, 1, -5, "HY090"},
      {"no text", nullptr, 4, 1, 4, "HY009"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SQLINTEGER length = c.length;
    int rc = -1;
    stmt->call(SQL_API_SQLPREPARE, [&] {
      rc = stmt->saveStatementText(reinterpret_cast<const SQLWCHAR*>(c.text), &length);
      return rc == 0 ? SQL_SUCCESS : SQL_ERROR;
    });
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(length, c.lengthAfter);
    EXPECT_EQ(stateOf(stmt->diagnostics, 1), c.state);
    if (rc == 0) {
      ASSERT_NE(stmt->savedText, nullptr);
      EXPECT_NE(reinterpret_cast<const char16_t*>(stmt->savedText), c.text);
      EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(stmt->savedText), static_cast<size_t>(stmt->savedTextLength)),
                std::u16string(c.text, static_cast<size_t>(c.lengthAfter)));
    }
  }
  // The kept text handed in again stays as it is.
  SQLWCHAR* kept = stmt->savedText;
  SQLINTEGER length = stmt->savedTextLength;
  EXPECT_EQ(stmt->saveStatementText(kept, &length), 0);
  EXPECT_EQ(stmt->savedText, kept);
}

// Every allocation of a new text and of a new pooled object fails once: the old text stays whole
// (never a null text with a length), and a failed object is null with HY001 first.
TEST_F(StmtFixture, AllocationFailureKeepsTheSavedTextAndGivesNoHalfMadeObject) {
  struct Path {
    const char* what;
    std::function<int()> run;
  };
  RtDataSink* sink = nullptr;
  RtDataSource* source = nullptr;
  const Path paths[] = {
      {"saved text",
       [&] {
         SQLINTEGER length = SQL_NTS;
         return stmt->saveStatementText(reinterpret_cast<const SQLWCHAR*>(u"SELECT b FROM u"), &length);
       }},
      {"temp-file sink", [&] { return (sink = stmt->getDataSink(3)) == nullptr ? 1 : 0; }},
      {"chunk-list source", [&] { return (source = stmt->getDataSource(2)) == nullptr ? 1 : 0; }},
  };
  for (const Path& p : paths) {
    SCOPED_TRACE(p.what);
    int rc = 0;
    const int steps = hxtest::AllocationStep::throughEvery(
        [&] {
          SQLINTEGER length = SQL_NTS;
          ASSERT_EQ(stmt->saveStatementText(reinterpret_cast<const SQLWCHAR*>(u"SELECT a"), &length), 0);
          stmt->pool.clear();
          // The bracket is entered before the failures start: only the operation's own
          // allocations are stepped through.
          ASSERT_EQ(stmt->enterApi(SQL_API_SQLPREPARE), 0);
        },
        [&] { rc = p.run(); },
        [&](bool failed) {
          stmt->leaveApi(rc == 0 ? SQL_SUCCESS : SQL_ERROR);
          if (failed) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY001");
          }
          ASSERT_NE(stmt->savedText, nullptr);
          const std::u16string kept(reinterpret_cast<char16_t*>(stmt->savedText),
                                    static_cast<size_t>(stmt->savedTextLength));
          EXPECT_TRUE(kept == u"SELECT a" || (!failed && kept == u"SELECT b FROM u"));
          if (sink != nullptr) stmt->releaseDataSink(sink);
          if (source != nullptr) stmt->releaseDataSource(source);
          sink = nullptr;
          source = nullptr;
        });
    EXPECT_GT(steps, 0);
  }
}

TEST_F(StmtFixture, TheResultRowCountIsCachedUnlessTheStatementSaysNot) {
  stmt->result.rows.resize(4);
  SQLLEN count = 0;
  ASSERT_EQ(stmt->getResultRowCount(&count), 0);
  EXPECT_EQ(count, 4);
  stmt->result.rows.resize(9);
  ASSERT_EQ(stmt->getResultRowCount(&count), 0);
  EXPECT_EQ(count, 4);  // cached
  stmt->operationFlags |= BaseStatement::OpRowCountNotCached;
  ASSERT_EQ(stmt->getResultRowCount(&count), 0);
  EXPECT_EQ(count, 9);
  stmt->failing = {"findRowCount"};
  EXPECT_EQ(stmt->getResultRowCount(&count), 1);
  stmt->failing.clear();
  const long finds = std::count(stmt->calls.begin(), stmt->calls.end(), "findRowCount");
  EXPECT_EQ(finds, 3);
}

TEST_F(StmtFixture, TheParameterNumberIsAppendedOnceToEachNewRecord) {
  stmt->call(SQL_API_SQLEXECUTE, [&] {
    raiseState(RT_STATE_HY000);
    const int32_t first = static_cast<int32_t>(stmt->diagnostics.recordCount());
    raiseState(RT_STATE_22002)->appendText(u" Error in parameter 9.");
    raiseStateWarning(RT_STATE_01004);
    EXPECT_EQ(stmt->addParameterNumberToDiagnostics(first, &stmt->diagnostics, 3), 3);
    EXPECT_EQ(stmt->addParameterNumberToDiagnostics(first, &stmt->diagnostics, 3), 3);
    return SQL_ERROR;
  });
  std::vector<std::u16string> texts;
  for (int i = 1; i <= 3; ++i) texts.push_back(textOf(stmt->diagnostics, i));
  auto endsWith = [](const std::u16string& t, const std::u16string& tail) {
    return t.size() >= tail.size() && t.compare(t.size() - tail.size(), tail.size(), tail) == 0;
  };
  int withThree = 0;
  int withNine = 0;
  int plain = 0;
  for (const auto& t : texts) {
    if (endsWith(t, u" Error in parameter 3.")) ++withThree;
    else if (endsWith(t, u" Error in parameter 9.")) ++withNine;
    else ++plain;
    EXPECT_EQ(t.find(u"Error in parameter 3. Error"), std::u16string::npos);
  }
  EXPECT_EQ(withThree, 1);  // the warning; the HY000 came before the first index
  EXPECT_EQ(withNine, 1);   // already carried the message
  EXPECT_EQ(plain, 1);
}

TEST_F(StmtFixture, RowStatusGoesToTheInternalArrayWhileItIsEmulated) {
  SQLUSMALLINT application[2] = {};
  SQLUSMALLINT internal[2] = {};
  stmt->ird->arrayStatusPtr = application;
  stmt->internalRowStatus = internal;
  stmt->setRowStatus(1, SQL_ROW_UPDATED);
  EXPECT_EQ(application[1], SQL_ROW_UPDATED);
  stmt->operationFlags |= BaseStatement::OpInternalRowStatus;
  stmt->setRowStatus(0, SQL_ROW_DELETED);
  EXPECT_EQ(internal[0], SQL_ROW_DELETED);
  EXPECT_EQ(application[0], 0);
  stmt->internalRowStatus = nullptr;
  stmt->setRowStatus(0, SQL_ROW_ERROR);  // no array: nothing
  stmt->ird->arrayStatusPtr = nullptr;
}

TEST_F(StmtFixture, EnsureDescRecordsMakesRecordsWhereTheMaskSays) {
  EXPECT_EQ(stmt->ensureDescRecords(0, BaseStatement::RecIrd), 0);
  EXPECT_EQ(stmt->ird->recordCount(), 1u);
  EXPECT_EQ(stmt->ensureDescRecords(3, BaseStatement::RecIrd | BaseStatement::RecParams), 0);
  EXPECT_EQ(stmt->ird->recordCount(), 4u);
  EXPECT_EQ(stmt->currentApd->recordCount(), 4u);
  EXPECT_EQ(stmt->ipd->recordCount(), 4u);
  EXPECT_EQ(stmt->currentArd->recordCount(), 1u);
  // Never shrinks.
  EXPECT_EQ(stmt->ensureDescRecords(2, BaseStatement::RecIrd), 0);
  EXPECT_EQ(stmt->ird->recordCount(), 4u);
  EXPECT_EQ(stmt->ensureDescRecords(1, BaseStatement::RecArd), 0);
  EXPECT_EQ(stmt->currentArd->recordCount(), 2u);
  // A number no record can have sizes nothing.
  int rc = 0;
  stmt->call(SQL_API_SQLBINDCOL, [&] {
    rc = stmt->ensureDescRecords(40000, BaseStatement::RecIrd);
    return rc == 0 ? SQL_SUCCESS : SQL_ERROR;
  });
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "07009");
  EXPECT_EQ(stmt->ird->recordCount(), 4u);
}

// Records are made in an explicit ARD while another thread frees it: either the statement grew
// the descriptor before it went, or it finds its implicit ARD in its place.
TEST_F(StmtFixture, EnsureDescRecordsRacesAFreedExplicitArd) {
  h.conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  for (int round = 0; round < 50; ++round) {
    auto* ard = new AppDescriptor(h.conn, false);
    {
      RtCritSecGuard guard(h.conn->connectionLock);
      stmt->currentArd = ard;
    }
    std::thread freer([&] {
      ard->freeHandle();
      delete ard;
    });
    EXPECT_EQ(stmt->ensureDescRecords(2, BaseStatement::RecArd), 0);
    freer.join();
    EXPECT_EQ(stmt->currentArd, stmt->implicitArd);
  }
}

TEST_F(StmtFixture, CountResultColumnsDescribesOnceAndLeavesOutHiddenColumns) {
  stmt->resultColumns = 5;
  stmt->hiddenColumnCount = 2;
  SQLSMALLINT count = -1;
  ASSERT_EQ(stmt->countResultColumns(&count), 0);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(stmt->countResultColumns(&count), 0);
  EXPECT_EQ(std::count(stmt->calls.begin(), stmt->calls.end(), "describeResultSet"), 1);
  stmt->clearResultColumns();
  stmt->failing = {"describeResultSet"};
  EXPECT_EQ(stmt->countResultColumns(&count), 1);
  stmt->failing.clear();
}

TEST_F(StmtFixture, ConcurrencyIsDowngradedOnlyWithoutAnUpdatableColumn) {
  stmt->options.concurrency = SQL_CONCUR_LOCK;
  ASSERT_EQ(stmt->ird->setHighestRecord(2), 0);
  // Only a described result is judged.
  stmt->stateFlags |= BaseStatement::StResultDescribed;
  static_cast<BaseIRDRecord*>(stmt->ird->recordAt(2))->updatable = SQL_ATTR_WRITE;
  stmt->call(SQL_API_SQLPARAMDATA, [&] {
    stmt->downgradeConcurrency();
    return SQL_SUCCESS;
  });
  EXPECT_EQ(stmt->options.concurrency, static_cast<SQLULEN>(SQL_CONCUR_LOCK));
  static_cast<BaseIRDRecord*>(stmt->ird->recordAt(2))->updatable = SQL_ATTR_READONLY;
  SQLRETURN rc = stmt->call(SQL_API_SQLPARAMDATA, [&] {
    stmt->downgradeConcurrency();
    return SQL_SUCCESS;
  });
  EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "01S02");
  EXPECT_EQ(stmt->options.concurrency, static_cast<SQLULEN>(SQL_CONCUR_READ_ONLY));
  // The reset gives the application's concurrency back.
  ASSERT_EQ(stmt->resetStatement(0, 0), 0);
  EXPECT_EQ(stmt->options.concurrency, static_cast<SQLULEN>(SQL_CONCUR_LOCK));
}

TEST_F(StmtFixture, CodePagesOfCTypes) {
  h.conn->applicationCodePage = 2252;
  EXPECT_EQ(stmt->codePageOfCType(SQL_C_CHAR), 2252);
  EXPECT_EQ(stmt->codePageOfCType(SQL_C_WCHAR), h.conn->clientEncoding);
  EXPECT_EQ(stmt->codePageOfCType(SQL_C_LONG), 0);
  EXPECT_EQ(stmt->getConverterCache(), &stmt->converterCache);
  h.conn->threadModel = BaseConnection::ThreadPerConnection;
  EXPECT_EQ(stmt->getConverterCache(), &h.conn->converterCache);
  h.conn->threadModel = BaseConnection::ThreadSafe;
}

TEST_F(StmtFixture, PushResumeStateAppends) {
  EXPECT_EQ(stmt->pushResumeState(0), 0);
  EXPECT_EQ(stmt->pushResumeState(1), 0);
  ASSERT_EQ(stmt->resumeStack.count, 2u);
  EXPECT_EQ(stmt->resumeStack.valueAt(1), 1u);
}

/* ---- data objects ---- */

TEST_F(StmtFixture, DataObjectsUseTheStatementPoolOnlyUnderThreadSafe) {
  for (uint32_t model : {BaseConnection::ThreadSafe, BaseConnection::ThreadPerConnection}) {
    SCOPED_TRACE(model);
    h.conn->threadModel = model;
    RtDataSink* sink = stmt->getDataSink(1);
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->kind, 1u);
    stmt->releaseDataSink(sink);
    const bool own = model == BaseConnection::ThreadSafe;
    EXPECT_EQ(stmt->pool.idleSinks(1), own ? 1u : 0u);
    EXPECT_EQ(h.conn->pool.idleSinks(1), own ? 0u : 1u);
    // The idle one is handed out again.
    EXPECT_EQ(stmt->getDataSink(1), sink);
    stmt->releaseDataSink(sink);
    RtDataSource* source = stmt->getDataSource(2);
    ASSERT_NE(source, nullptr);
    stmt->releaseDataSource(source);
    EXPECT_EQ(stmt->pool.idleSources(2), own ? 1u : 0u);
    stmt->pool.clear();
    h.conn->pool.clear();
  }
  h.conn->threadModel = BaseConnection::ThreadSafe;
}

TEST_F(StmtFixture, The257thIdleSinkOfAKindIsDeleted) {
  std::vector<RtDataSink*> sinks;
  for (int i = 0; i < 257; ++i) {
    RtDataSink* s = stmt->getDataSink(1);
    ASSERT_NE(s, nullptr);
    sinks.push_back(s);
  }
  for (RtDataSink* s : sinks) stmt->releaseDataSink(s);
  EXPECT_EQ(stmt->pool.idleSinks(1), 256u);  // ASan: the one not kept was freed, not lost
}

TEST_F(StmtFixture, DescriptorFactoriesMakeTheFrameworkDescriptors) {
  BaseDescriptor* d = nullptr;
  ASSERT_EQ(stmt->createIrdDescriptor(&d), 0);
  EXPECT_NE(dynamic_cast<DefaultIRDDescriptor*>(d), nullptr);
  EXPECT_EQ(static_cast<BaseImplDescriptor*>(d)->statement, stmt);
  delete d;
  ASSERT_EQ(stmt->createIpdDescriptor(&d), 0);
  EXPECT_NE(dynamic_cast<DefaultIPDDescriptor*>(d), nullptr);
  delete d;
  ASSERT_EQ(stmt->createCofCDescriptor(&d), 0);
  EXPECT_NE(dynamic_cast<BaseCofCDescriptor*>(d), nullptr);
  EXPECT_TRUE(d->implicit);
  delete d;
}

/* ---- the double ---- */

TEST_F(StmtFixture, TheDoubleAnswersFromItsTableAndRecordsSends) {
  stmt->result.rows = {{stmtdouble::Cell::text("abc"), stmtdouble::Cell::null()}};
  int atEnd = -1;
  ASSERT_EQ(stmt->executeCore(0, nullptr, 0), 0);
  ASSERT_EQ(stmt->fetchNextRow(&atEnd), 0);
  EXPECT_EQ(atEnd, 0);
  char buffer[8] = {};
  SQLLEN length = 0;
  BaseOutputBuffer out(buffer, static_cast<SQLLEN>(sizeof buffer), &length);
  ASSERT_EQ(stmt->readColumnValue(1, SQL_C_CHAR, &out), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::string(buffer, 3), "abc");
  ASSERT_EQ(stmt->readColumnValue(2, SQL_C_CHAR, &out), 0);
  EXPECT_EQ(length, SQL_NULL_DATA);
  ASSERT_EQ(stmt->fetchNextRow(&atEnd), 0);
  EXPECT_EQ(atEnd, 1);
  ASSERT_EQ(stmt->sendParamValue(2, "xy", 2, 1), 0);
  ASSERT_EQ(stmt->sendParamValue(2, nullptr, 0, 3), 0);
  ASSERT_EQ(stmt->sends.size(), 2u);
  EXPECT_EQ(stmt->sends[0].bytes, "xy");
  EXPECT_EQ(stmt->sends[0].piece, 1);
  EXPECT_TRUE(stmt->sends[1].nullData);
  EXPECT_EQ(stmt->sends[1].piece, 3);
}

}  // namespace
