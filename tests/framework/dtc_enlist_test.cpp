// The enlistment of a connection in a coordinator's transaction: the XA calls and helper calls
// it makes, the diagnostics of each failure, un-enlisting, the disconnect, two connections at
// once and allocation failures through the whole path.
#include <thread>

#include "dtc_fixture.h"
#include "framework/fwmsg.h"
#include "support/fail_nth.h"

// The test program serves as the XA library the enlistment loads.
extern "C" __attribute__((visibility("default"))) int GetXaSwitch(long, xa_switch_t** out) {
  *out = fakexa::theSwitch();
  return 0;
}

namespace {

using dtctest::countOf;
using dtctest::DtcConnection;
using dtctest::DtcTest;
using dtctest::enlist;
using fwtest::stateOf;
using fwtest::textOf;

// This is a plain TEST rather than a TEST_F, so no fixture sets up a coordinator. The ScriptedDtc
// below is never put into a ScopedDtc; it only supplies a transaction pointer to pass in.
TEST(DtcNoCoordinatorTest, EnlistingFailsAsWithoutTheCoordinatorAndLeavesNothingHeld) {
  fakexa::state().reset();
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  auto* conn = new DtcConnection(env);
  crvtest::ScriptedDtc unused;
  auto* tx = unused.newTransaction();
  EXPECT_EQ(enlist(conn, tx), SQL_ERROR);
  EXPECT_EQ(stateOf(conn->diagnostics, 1), "HY000");
  EXPECT_NE(textOf(conn->diagnostics, 1).find(u"Unable to communicate with DTC."), std::u16string::npos);
  EXPECT_EQ(conn->enlistmentState, 0u);
  // The failure comes before the switch is touched: not even xa_open was recorded.
  EXPECT_TRUE(fakexa::state().snapshot().empty());
  // Ending an enlistment that never was needs no coordinator.
  EXPECT_EQ(enlist(conn, nullptr), SQL_SUCCESS);
  SQLUINTEGER autoCommit = 0;
  EXPECT_EQ(conn->getConnectAttr(SQL_ATTR_AUTOCOMMIT, &autoCommit, 0, nullptr), SQL_SUCCESS);
  // The connection was built on env, so it is freed before env is deleted.
  BaseConnection::freeHandle(conn);
  delete env;
}

// Follows one transaction from enlistment to commit and compares the complete call records of both
// sides, the XA switch and the coordinator.
TEST_F(DtcTest, EnlistPrepareCommitRunsTheBranchThroughTheSwitch) {
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS) << fwtest::stateOf(conn->diagnostics, 1);
  EXPECT_EQ(conn->enlistmentState, 1u);
  // The flag is inverted: 0 while a coordinator transaction is open on the connection, 1 again
  // once the outcome is in, as checked after the commit below.
  EXPECT_EQ(conn->noDtcTransactionActive.load(), 0u);
  const int rmid = conn->dtcRmid;
  EXPECT_GT(rmid, 0);
  EXPECT_EQ(dtc.lastOpenString, conn->openText);
  EXPECT_EQ(dtc.lastLibraryPath, conn->library);
  EXPECT_EQ(fakexa::state().lastOpenInfo, conn->openText);
  const XID expected = crvtest::ScriptedDtc::xidOf(tx, 1);
  ASSERT_EQ(fakexa::state().startedXids.size(), 1u);
  // The comparison covers the whole XID structure, including data bytes past the two lengths, so
  // both sides have to fill the unused tail alike.
  EXPECT_EQ(std::memcmp(&fakexa::state().startedXids[0], &expected, sizeof expected), 0);
  // beforeXaOpen comes before the switch's xa_open (it parks the connection for it).
  const auto& calls = conn->calls;
  EXPECT_NE(std::find(calls.begin(), calls.end(), "beforeXaOpen"), calls.end());

  const crvtest::Outcome outcome = dtc.commit(tx);
  EXPECT_EQ(outcome.prepare, DTC_S_OK);
  EXPECT_EQ(outcome.commit, DTC_S_OK);
  const std::string r = std::to_string(rmid);
  // All five calls must carry the same rmid, and xa_end has to precede xa_prepare because XA
  // prepares only a branch whose association has ended.
  const std::vector<std::string> want = {"xa_open rmid=" + r + " flags=0x0", "xa_start rmid=" + r + " flags=0x0",
                                         "xa_end rmid=" + r + " flags=0x4000000",
                                         "xa_prepare rmid=" + r + " flags=0x0", "xa_commit rmid=" + r + " flags=0x0"};
  // The vectors are compared whole, so a missing, reordered or additional call fails here. An
  // xa_close after the commit would be one, since the resource manager stays open for later
  // enlistments.
  EXPECT_EQ(fakexa::state().snapshot(), want);
  EXPECT_EQ(conn->noDtcTransactionActive.load(), 1u);
  EXPECT_FALSE(conn->dtcGate.isClosed());
  EXPECT_EQ(dtc.calls(), (std::vector<std::string>{"getTransactionManager", "XARMCreate", "ConvertTridToXID",
                                                   "EnlistWithRM"}));
}

// Un-enlisting and closing XA are separate steps: a null transaction resets enlistmentState but
// keeps dtcRmid, and only the disconnect issues xa_close.
TEST_F(DtcTest, UnenlistByNullKeepsXaOpenAndTheDisconnectClosesIt) {
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  ASSERT_EQ(dtc.commit(tx).commit, DTC_S_OK);
  ASSERT_EQ(enlist(conn, nullptr), SQL_SUCCESS);
  EXPECT_EQ(conn->enlistmentState, 0u);
  EXPECT_EQ(countOf(fakexa::state().snapshot(), "xa_close"), 0);
  EXPECT_NE(conn->dtcRmid, 0);
  // A second transaction reuses the open resource manager.
  auto* tx2 = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx2), SQL_SUCCESS);
  // Still one xa_open after two enlistments, which shows that the second one took the rmid left by
  // the first.
  EXPECT_EQ(countOf(fakexa::state().snapshot(), "xa_open"), 1);
  ASSERT_EQ(dtc.commit(tx2).commit, DTC_S_OK);
  ASSERT_EQ(conn->disconnect(), SQL_SUCCESS) << stateOf(conn->diagnostics, 1);
  EXPECT_EQ(countOf(fakexa::state().snapshot(), "xa_close"), 1);
  EXPECT_EQ(conn->dtcRmid, 0);
  EXPECT_EQ(conn->dtcResource, nullptr);
  EXPECT_EQ(dtc.helperReferences.load(), 0);
  EXPECT_EQ(dtc.liveCookies.load(), 0);
}

TEST_F(DtcTest, DisconnectOfAnEnlistedConnectionEndsTheEnlistmentAndClosesXa) {
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  // While enlisted, the connection keeps the request as a deferred attribute. The disconnect has
  // to drop it, or a later connect would replay it with a finished transaction.
  EXPECT_NE(conn->findDeferredAttr(SQL_ATTR_ENLIST_IN_DTC), nullptr);
  // With the transaction still open the disconnect is refused.
  EXPECT_EQ(conn->disconnect(), SQL_ERROR);
  EXPECT_EQ(stateOf(conn->diagnostics, 1), "25000");
  // The commit alone makes the disconnect acceptable. No un-enlisting by null happens in between,
  // so the disconnect does that itself and releases its reference to the enlistment.
  ASSERT_EQ(dtc.commit(tx).commit, DTC_S_OK);
  ASSERT_EQ(conn->disconnect(), SQL_SUCCESS) << stateOf(conn->diagnostics, 1);
  EXPECT_EQ(conn->enlistmentState, 0u);
  EXPECT_EQ(countOf(fakexa::state().snapshot(), "xa_close"), 1);
  EXPECT_EQ(dtc.enlistmentOf(tx)->references.load(), 0u);
  // The next connect does not enlist again in the transaction that is over.
  EXPECT_EQ(conn->findDeferredAttr(SQL_ATTR_ENLIST_IN_DTC), nullptr);
  EXPECT_EQ(dtc.helperReferences.load(), 0);
  EXPECT_EQ(dtc.liveCookies.load(), 0);
}

TEST_F(DtcTest, AFailedCloseAtDisconnectIsReportedAndForgetsTheResourceManager) {
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  ASSERT_EQ(dtc.commit(tx).commit, DTC_S_OK);
  // Scripted only after the commit, so the enlistment itself runs normally. The code stays in
  // force for the second disconnect too, which succeeds because dtcRmid is already 0 and no close
  // is attempted.
  fakexa::state().codes["xa_close"] = XAER_RMFAIL;
  EXPECT_EQ(conn->disconnect(), SQL_ERROR);
  bool deEnlist = false;
  // The close failure may be accompanied by other records, so the message is looked for in the
  // first three instead of at a fixed position.
  for (int i = 1; i <= 3; ++i) deEnlist |= textOf(conn->diagnostics, i).find(u"de-enlistment failed") != std::u16string::npos;
  EXPECT_TRUE(deEnlist);
  EXPECT_EQ(conn->dtcRmid, 0);
  EXPECT_EQ(conn->dtcResource, nullptr);
  EXPECT_EQ(conn->enlistmentState, 0u);
  // Nothing is left to close: the next disconnect goes through.
  EXPECT_EQ(conn->disconnect(), SQL_SUCCESS);
  EXPECT_EQ(dtc.liveCookies.load(), 0);
}

// One row of the failure table: script arranges the failure on a new coordinator and connection
// before the enlistment is tried. A null message means the step has no text of its own to look
// for.
struct FailingStep {
  const char* name;
  // A plain function pointer takes only lambdas without captures, so a script works through its
  // two arguments or the global fakexa state.
  void (*script)(crvtest::ScriptedDtc&, DtcConnection&);
  const char16_t* message;  // the step's own message, before 900
  int xaClosed;             // whether XA was closed again
};

// The expected closes follow from how far the path gets. Failures up to and including xa_open
// expect 0, as nothing was opened; failures after it expect 1. The beforeXaOpen row stands last
// but belongs to the first group.
const FailingStep kFailingSteps[] = {
    {"no helper", [](crvtest::ScriptedDtc& d, DtcConnection&) { d.managerResult = DTC_E_FAIL; },
     u"Unable to communicate with DTC.", 0},
    {"xa_open", [](crvtest::ScriptedDtc&, DtcConnection&) { fakexa::state().codes["xa_open"] = XAER_RMERR; },
     u"xa_open() failed.", 0},
    {"XARMCreate", [](crvtest::ScriptedDtc& d, DtcConnection&) { d.rmCreateResult = DTC_E_FAIL; },
     u"RequestNewResourceManager failed.", 1},
    {"ConvertTridToXID", [](crvtest::ScriptedDtc& d, DtcConnection&) { d.convertResult = DTC_E_FAIL; },
     u"TranslateTridToXid failed.", 1},
    {"xa_start", [](crvtest::ScriptedDtc&, DtcConnection&) { fakexa::state().codes["xa_start"] = XAER_PROTO; },
     u"xa_start() failed.", 1},
    {"EnlistWithRM", [](crvtest::ScriptedDtc& d, DtcConnection&) { d.enlistResult = DTC_E_FAIL; },
     u"EnlistResourceManager failed.", 1},
    {"beforeXaOpen", [](crvtest::ScriptedDtc&, DtcConnection& c) { c.failBeforeXaOpen = 1; }, nullptr, 0},
};

TEST_F(DtcTest, EachFailingStepIsReportedAndLeavesTheConnectionUnenlisted) {
  for (const FailingStep& step : kFailingSteps) {
    SCOPED_TRACE(step.name);
    // Return codes scripted by one row must not reach the next: a leftover xa_open failure would
    // stop the XARMCreate row before its own step.
    fakexa::state().reset();
    crvtest::ScriptedDtc local;
    // Declared after local, so the registration is withdrawn before the coordinator it points to
    // is destroyed.
    crvtest::ScopedDtc registration(&local);
    DtcConnection* c = fresh();
    step.script(local, *c);
    auto* tx = local.newTransaction();
    EXPECT_EQ(enlist(c, tx), SQL_ERROR);
    // Starts out true for a row without a message, so that only the general text is required of
    // it.
    bool own = step.message == nullptr, general = false;
    for (int i = 1; i <= 4; ++i) {
      const std::u16string text = textOf(c->diagnostics, i);
      if (step.message != nullptr && text.find(step.message) != std::u16string::npos) own = true;
      if (text.find(u"Distributed transaction enlistment failed.") != std::u16string::npos) general = true;
    }
    EXPECT_TRUE(own);
    EXPECT_TRUE(general);
    EXPECT_EQ(c->enlistmentState, 0u);
    EXPECT_EQ(c->dtcRmid, 0);
    EXPECT_FALSE(c->dtcGate.isClosed());
    const auto calls = fakexa::state().snapshot();
    EXPECT_EQ(countOf(calls, "xa_close"), step.xaClosed);
    // Only a branch that was started is ended. EnlistWithRM is the one row failing after a
    // successful xa_start; in the xa_start row XA is closed once but xa_end is never called.
    EXPECT_EQ(countOf(calls, "xa_end"), std::string(step.name) == "EnlistWithRM" ? 1 : 0);
    EXPECT_EQ(local.helperReferences.load(), 0);
    EXPECT_EQ(local.liveCookies.load(), 0);
    // The connection still answers.
    SQLUINTEGER value = 0;
    EXPECT_EQ(c->getConnectAttr(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_SUCCESS);
    BaseConnection::freeHandle(c);
  }
}

TEST_F(DtcTest, ADriverWithoutXaInformationFailsWithHYC00) {
  conn->noXaInfo = 1;
  EXPECT_EQ(enlist(conn, dtc.newTransaction()), SQL_ERROR);
  EXPECT_EQ(stateOf(conn->diagnostics, 1), "HYC00");
  EXPECT_EQ(conn->enlistmentState, 0u);
  // The resource-manager lock was left: another connection enlists.
  DtcConnection* other = fresh();
  auto* tx = dtc.newTransaction();
  EXPECT_EQ(enlist(other, tx), SQL_SUCCESS);
  EXPECT_EQ(dtc.commit(tx).commit, DTC_S_OK);
  BaseConnection::freeHandle(other);
}

TEST_F(DtcTest, AFailingUnenlistIsReportedAndHoldsNothing) {
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  ASSERT_EQ(dtc.commit(tx).commit, DTC_S_OK);
  // The transaction is already over, so the error comes from this scripted failure alone. Even
  // then the connection has to end up un-enlisted with its gate open.
  conn->failUnenlist = 1;
  EXPECT_EQ(enlist(conn, nullptr), SQL_ERROR);
  EXPECT_EQ(conn->enlistmentState, 0u);
  EXPECT_FALSE(conn->dtcGate.isClosed());
  conn->failUnenlist = 0;
  // Another thread gets in at once: nothing was left held.
  SQLRETURN rc = SQL_ERROR;
  // A lock still owned by the test's thread might admit that same thread again, so the read is
  // made from another one. If something were held, the join would hang.
  std::thread other([&] {
    SQLUINTEGER value = 0;
    rc = conn->getConnectAttr(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr);
  });
  other.join();
  EXPECT_EQ(rc, SQL_SUCCESS);
}

TEST_F(DtcTest, ReEnlistingBeforeTheOutcomeFailsWith25000AfterTheRetryTime) {
  conn->enlistRetryTimeout = 200;
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  // Nobody commits tx while this call waits, so it runs out of its retry time and is refused. The
  // first enlistment survives the refusal and can still be committed.
  EXPECT_EQ(enlist(conn, dtc.newTransaction()), SQL_ERROR);
  EXPECT_EQ(stateOf(conn->diagnostics, 1), "25000");
  EXPECT_EQ(conn->enlistmentState, 1u);
  EXPECT_EQ(dtc.commit(tx).commit, DTC_S_OK);
  // After the outcome the same request goes through.
  auto* tx2 = dtc.newTransaction();
  EXPECT_EQ(enlist(conn, tx2), SQL_SUCCESS) << stateOf(conn->diagnostics, 1);
  EXPECT_EQ(dtc.commit(tx2).commit, DTC_S_OK);
}

TEST_F(DtcTest, TwoConnectionsEnlistingOnTwoThreadsGetTheirOwnResourceManagers) {
  DtcConnection* second = fresh();
  DtcConnection* both[2] = {conn, second};
  crvtest::ScriptedTransaction* txs[2] = {dtc.newTransaction(), dtc.newTransaction()};
  crvtest::Outcome outcomes[2];
  SQLRETURN rcs[2] = {SQL_ERROR, SQL_ERROR};
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      // Each thread captures i by value and writes only its own array elements, so no lock is
      // needed. The results are read after both joins.
      rcs[i] = enlist(both[i], txs[i]);
      if (rcs[i] == SQL_SUCCESS) outcomes[i] = dtc.commit(txs[i]);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(rcs[0], SQL_SUCCESS);
  EXPECT_EQ(rcs[1], SQL_SUCCESS);
  EXPECT_EQ(outcomes[0].commit, DTC_S_OK);
  EXPECT_EQ(outcomes[1].commit, DTC_S_OK);
  EXPECT_NE(conn->dtcRmid, second->dtcRmid);
  EXPECT_EQ(countOf(fakexa::state().snapshot(), "xa_commit"), 2);
  BaseConnection::freeHandle(second);
}

TEST_F(DtcTest, AllocationFailuresThroughTheEnlistmentLeaveEveryObjectConsistent) {
  bool succeeded = false;
  int failures = 0;
  // Each round fails a later allocation, until an enlistment succeeds without the fault having
  // fired. If the path made 12 allocations, n = 13 would end the loop. The bound of 400 stops a
  // path that never gets there, and the check after the loop reports it.
  for (int n = 1; n < 400 && !succeeded; ++n) {
    SCOPED_TRACE(n);
    fakexa::state().reset();
    crvtest::ScriptedDtc local;
    crvtest::ScopedDtc registration(&local);
    DtcConnection* c = fresh();
    auto* tx = local.newTransaction();
    SQLRETURN rc;
    bool fired;
    {
      // The fault covers just the enlistment. The block ends before the snapshot and the checks,
      // which allocate themselves.
      crvtest::FailNth fail(n);
      rc = enlist(c, tx);
      fired = crvtest::FailNth::Fired();
    }
    const auto calls = fakexa::state().snapshot();
    if (rc == SQL_SUCCESS) {
      EXPECT_EQ(c->enlistmentState, 1u);
      EXPECT_EQ(local.commit(tx).commit, DTC_S_OK);
      // A success with the fault fired means that the path coped with that failed allocation, so
      // the search goes on.
      succeeded = !fired;
    } else {
      ++failures;
      // An error without an injected fault would be a genuine failure of the enlistment.
      EXPECT_TRUE(fired);
      EXPECT_EQ(c->enlistmentState, 0u);
      EXPECT_EQ(c->dtcRmid, 0);
      EXPECT_EQ(c->dtcResource, nullptr);
      EXPECT_FALSE(c->dtcGate.isClosed());
      // Holds for 0 and 0 when the failure came before the open, and for 1 and 1 when it came
      // after.
      EXPECT_EQ(countOf(calls, "xa_open"), countOf(calls, "xa_close"));
      EXPECT_EQ(local.helperReferences.load(), 0);
      EXPECT_EQ(local.liveCookies.load(), 0);
    }
    ASSERT_EQ(c->disconnect(), SQL_SUCCESS) << stateOf(c->diagnostics, 1);
    EXPECT_EQ(local.helperReferences.load(), 0);
    BaseConnection::freeHandle(c);
  }
  EXPECT_TRUE(succeeded);
  // The path allocates: the open texts, the resource object, the diagnostics.
  EXPECT_GE(failures, 3);
}

}  // namespace
