// The transaction-resource object: the XA calls of each request, the results the coordinator is
// given, the gate that keeps the connection's calls out while an outcome is pending, and the
// request threads at teardown.
#include <thread>

#include "dtc_fixture.h"

namespace {

using dtctest::countOf;
using dtctest::DtcTest;
using dtctest::enlist;

// Drives the resource from the coordinator's side and checks three things: the result reported,
// the XA calls recorded by the fake switch, and whether the connection's gate is open. Most tests
// enlist a fresh transaction, script a code for one XA entry and then send prepare, commit or
// abort through the scripted coordinator. The codes and holdAt are written without the switch
// state's mutex, so they must be set while no request is running. The threaded tests hold a
// request inside its XA call, look at the other thread, then release it.
struct Mapping {
  int code;
  DtcResult result;
};

// The XA rollback codes run from 100 (XA_RBROLLBACK) to 107 (XA_RBTRANSIENT) and map to
// DTC_E_UNEXPECTED. The table tries 99 and 108, just outside both ends, so an off-by-one in the
// range check shows up as a wrong result.
TEST(DtcResourceMappingTest, XaCodesMapToTheCoordinatorsResults) {
  const Mapping table[] = {
      {XA_OK, DTC_S_OK},
      {XA_NOMIGRATE, DTC_S_OK},
      {XA_RDONLY, DTC_XACT_S_READONLY},
      {XA_HEURRB, DTC_XACT_E_HEURISTICABORT},
      {XA_HEURCOM, DTC_XACT_E_HEURISTICCOMMIT},
      {XA_HEURMIX, DTC_XACT_E_HEURISTICDAMAGE},
      {XA_HEURHAZ, DTC_XACT_E_HEURISTICDANGER},
      {XA_RETRY, DTC_XACT_E_RM_FAILURE},
      {XAER_NOTA, DTC_XACT_E_NOTRANSACTION},
      {XAER_PROTO, DTC_XACT_E_PROTOCOL},
      {XAER_DUPID, DTC_XACT_E_DUPLICATE_TRANSID},
      {XAER_RMERR, DTC_XACT_E_RM_FAILURE},
      {XAER_RMFAIL, DTC_XACT_E_RM_FAILURE},
      {XAER_INVAL, DTC_XACT_E_RM_FAILURE},
      {XAER_OUTSIDE, DTC_XACT_E_RM_FAILURE},
      {XAER_ASYNC, DTC_XACT_E_RM_FAILURE},
      {XA_RBROLLBACK, DTC_E_UNEXPECTED},
      {XA_RBTIMEOUT, DTC_E_UNEXPECTED},
      {XA_RBTRANSIENT, DTC_E_UNEXPECTED},
      {99, DTC_XACT_E_RM_FAILURE},
      {108, DTC_XACT_E_RM_FAILURE},
      {-100, DTC_XACT_E_RM_FAILURE},
  };
  for (const Mapping& m : table) {
    SCOPED_TRACE(m.code);
    EXPECT_EQ(DtcTransactionResource::xaCodeToHresult(m.code), m.result);
  }
}

TEST(DtcResourceUnknownTest, QueryInterfaceAndReferenceCounts) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  auto* conn = new dtctest::DtcConnection(env);
  auto* resource = conn->createDtcResource();
  ASSERT_NE(resource, nullptr);
  // Starts non-null so that the check below proves the refused query wrote null.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(resource->QueryInterface(DtcInterface::TransactionResource, &out), DTC_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(resource->QueryInterface(DtcInterface::Unknown, nullptr), DTC_E_INVALIDARG);
  EXPECT_EQ(resource->QueryInterface(DtcInterface::Unknown, &out), DTC_S_OK);
  EXPECT_EQ(out, static_cast<DtcUnknown*>(resource));
  // The successful query is the one reference, so the object starts at zero: 0, query 1, Release
  // 0, Release 0, AddRef 1.
  EXPECT_EQ(resource->referenceCount(), 1u);
  EXPECT_EQ(resource->Release(), 0u);
  EXPECT_EQ(resource->Release(), 0u);  // never below zero, never freed
  EXPECT_EQ(resource->AddRef(), 1u);
  EXPECT_EQ(resource->TMDown(), DTC_S_OK);
  // Deleted with the count still at 1: the creator owns the object, whatever the count says.
  delete static_cast<RtObject*>(resource);
  BaseConnection::freeHandle(conn);
  delete env;
}

// After a failed prepare the coordinator goes on to abort instead of commit, so the commit result
// keeps its kNoReport value and the branch sees exactly one rollback.
TEST_F(DtcTest, AFailingPrepareIsReportedAsAFailureAndTheAbortRollsBack) {
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  fakexa::state().codes["xa_prepare"] = XAER_RMERR;
  const crvtest::Outcome outcome = dtc.commit(tx);
  EXPECT_EQ(outcome.prepare, DTC_XACT_E_RM_FAILURE);
  EXPECT_EQ(outcome.commit, crvtest::kNoReport);
  EXPECT_EQ(outcome.abort, DTC_S_OK);
  const auto calls = fakexa::state().snapshot();
  EXPECT_EQ(countOf(calls, "xa_commit"), 0);
  EXPECT_EQ(countOf(calls, "xa_rollback"), 1);
  EXPECT_FALSE(conn->dtcGate.isClosed());
  EXPECT_EQ(conn->noDtcTransactionActive.load(), 1u);
}

// XA_RBDEADLOCK lies in the rollback range, hence DTC_E_UNEXPECTED. The prepare must stop at the
// failed xa_end: calling xa_prepare, which would answer XA_OK here, could replace the failure with
// a success.
TEST_F(DtcTest, AFailedEndIsReportedAndNotHiddenByThePrepare) {
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  fakexa::state().codes["xa_end"] = XA_RBDEADLOCK;
  EXPECT_EQ(dtc.prepare(tx), DTC_E_UNEXPECTED);
  EXPECT_EQ(countOf(fakexa::state().snapshot(), "xa_prepare"), 0);
  EXPECT_EQ(dtc.abort(tx), DTC_S_OK);
  EXPECT_FALSE(conn->dtcGate.isClosed());
}

TEST_F(DtcTest, AReadOnlyBranchEndsAtThePrepareAndCommitsNothing) {
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  fakexa::state().codes["xa_prepare"] = XA_RDONLY;
  EXPECT_EQ(dtc.prepare(tx), DTC_XACT_S_READONLY);
  // The transaction ended with the report; the gate opens right after it.
  SQLUINTEGER value = 0;
  // This call has to pass the gate, so it waits for the request's thread to open it. Reading
  // noDtcTransactionActive before it could run ahead of that thread.
  EXPECT_EQ(conn->getConnectAttr(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(conn->noDtcTransactionActive.load(), 1u);
  // The branch is already over, so the commit is answered with success without reaching the
  // switch.
  EXPECT_EQ(dtc.commitPrepared(tx), DTC_S_OK);
  EXPECT_EQ(countOf(fakexa::state().snapshot(), "xa_commit"), 0);
}

TEST_F(DtcTest, ASinglePhaseCommitEndsTheBranchAndCommitsInOnePhase) {
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  const crvtest::Outcome outcome = dtc.commit(tx, true);
  EXPECT_EQ(outcome.commit, DTC_S_OK);
  const auto calls = fakexa::state().snapshot();
  EXPECT_EQ(countOf(calls, "xa_prepare"), 0);
  // 0x40000000 is TMONEPHASE, one digit longer than the TMSUCCESS value 0x4000000 that xa_end
  // gets.
  EXPECT_EQ(countOf(calls, "xa_commit rmid=" + std::to_string(conn->dtcRmid) + " flags=0x40000000"), 1);
}

TEST_F(DtcTest, CommitFailuresReachTheCoordinator) {
  const Mapping cases[] = {{XA_HEURMIX, DTC_XACT_E_HEURISTICDAMAGE},
                           {XA_HEURHAZ, DTC_XACT_E_HEURISTICDANGER},
                           {XAER_RMFAIL, DTC_XACT_E_RM_FAILURE}};
  // All rounds share one connection, so each enlistment after the first also proves that the
  // failed commit before it left the connection able to enlist again.
  for (const Mapping& m : cases) {
    SCOPED_TRACE(m.code);
    auto* tx = dtc.newTransaction();
    ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS) << fwtest::stateOf(conn->diagnostics, 1);
    fakexa::state().codes["xa_commit"] = m.code;
    EXPECT_EQ(dtc.commit(tx).commit, m.result);
    fakexa::state().codes.erase("xa_commit");
    EXPECT_FALSE(conn->dtcGate.isClosed());
  }
}

TEST_F(DtcTest, AnAbortWithoutPrepareEndsAndRollsBackTheBranch) {
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  EXPECT_EQ(dtc.abort(tx), DTC_S_OK);
  const std::string r = std::to_string(conn->dtcRmid);
  const auto calls = fakexa::state().snapshot();
  // Stops a short list here, since size() - 2 is unsigned and would wrap to a huge index.
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "xa_end rmid=" + r + " flags=0x4000000");
  EXPECT_EQ(calls.back(), "xa_rollback rmid=" + r + " flags=0x0");
  EXPECT_FALSE(conn->dtcGate.isClosed());
}

// The prepare leaves the gate closed and the abort must reuse that closing. If the abort closed it
// a second time, one opening might not be enough, and the attribute call at the end would wait and
// fail.
TEST_F(DtcTest, AnAbortAfterASuccessfulPrepareTakesTheGateOnceAndOpensIt) {
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  ASSERT_EQ(dtc.prepare(tx), DTC_S_OK);
  EXPECT_TRUE(conn->dtcGate.isClosed());
  EXPECT_EQ(dtc.abort(tx), DTC_S_OK);
  EXPECT_FALSE(conn->dtcGate.isClosed());
  EXPECT_EQ(countOf(fakexa::state().snapshot(), "xa_rollback"), 1);
  SQLUINTEGER value = 0;
  EXPECT_EQ(conn->getConnectAttr(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_SUCCESS);
}

TEST_F(DtcTest, TMDownAnswersAndChangesNothing) {
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  const size_t before = fakexa::state().snapshot().size();
  EXPECT_EQ(dtc.tmDown(tx), DTC_S_OK);
  EXPECT_EQ(fakexa::state().snapshot().size(), before);
  EXPECT_EQ(conn->enlistmentState, 1u);
  EXPECT_FALSE(conn->dtcGate.isClosed());
  // The commit still works, so the enlistment survived TMDown.
  EXPECT_EQ(dtc.commit(tx).commit, DTC_S_OK);
}

// Waits (bounded) until n calls wait at the connection's gate.
bool awaitWaiting(BaseConnection* c, uint32_t n) {
  for (int i = 0; i < 20000; ++i) {
    if (c->dtcGate.waiting() == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST_F(DtcTest, AnApiCallDuringAPrepareWaitsForTheOutcome) {
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  fakexa::state().holdAt = "xa_prepare";
  DtcResult prepared = crvtest::kNoReport;
  std::thread coordinator([&] { prepared = dtc.prepare(tx); });
  ASSERT_TRUE(fakexa::state().awaitHeld());
  std::atomic<bool> done{false};
  SQLRETURN rc = SQL_ERROR;
  std::thread application([&] {
    SQLUINTEGER value = 0;
    rc = conn->getConnectAttr(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr);
    done.store(true);
  });
  // Only release the prepare once the application's call is known to be at the gate; otherwise
  // that call might start late and never meet the pending prepare.
  ASSERT_TRUE(awaitWaiting(conn, 1));
  fakexa::state().release();
  coordinator.join();
  EXPECT_EQ(prepared, DTC_S_OK);
  // Prepared: the call still waits, for the commit.
  EXPECT_FALSE(done.load());
  EXPECT_EQ(conn->dtcGate.waiting(), 1u);
  // Only xa_prepare is held, so this commit runs through on the test's own thread and lets the
  // waiting call go. The plain rc is read after the join, which makes the other thread's write
  // visible.
  EXPECT_EQ(dtc.commitPrepared(tx), DTC_S_OK);
  application.join();
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(conn->dtcGate.waiting(), 0u);
}

TEST_F(DtcTest, ACallThatWaitsLongerThanTheRetryTimeFailsWith25000) {
  // Shortens the fixture's 20000, because nothing opens the gate during the call below: the commit
  // follows on this same thread.
  conn->enlistRetryTimeout = 100;
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  ASSERT_EQ(dtc.prepare(tx), DTC_S_OK);
  SQLUINTEGER value = 0;
  EXPECT_EQ(conn->getConnectAttr(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(fwtest::stateOf(conn->diagnostics, 1), "25000");
  EXPECT_EQ(dtc.commitPrepared(tx), DTC_S_OK);
  EXPECT_EQ(conn->getConnectAttr(SQL_ATTR_AUTOCOMMIT, &value, 0, nullptr), SQL_SUCCESS);
}

TEST_F(DtcTest, FreeingTheConnectionWaitsForARequestStillRunning) {
  auto* tx = dtc.newTransaction();
  ASSERT_EQ(enlist(conn, tx), SQL_SUCCESS);
  ASSERT_EQ(dtc.prepare(tx), DTC_S_OK);
  fakexa::state().holdAt = "xa_commit";
  crvtest::ScriptedEnlistment* e = dtc.enlistmentOf(tx);
  // Sent straight to the resource because the test must carry on while the commit is held in the
  // switch; the request runs on its own thread.
  e->resource->CommitRequest(0, nullptr);
  ASSERT_TRUE(fakexa::state().awaitHeld());
  std::atomic<bool> freed{false};
  BaseConnection* going = conn;
  // Keeps TearDown from freeing the connection a second time.
  conn = nullptr;
  std::thread teardown([&] {
    BaseConnection::freeHandle(going);
    freed.store(true);
  });
  // Give the teardown its chance to run ahead; it must still wait for the request.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(freed.load());
  fakexa::state().release();
  teardown.join();
  // The enlistment record belongs to the scripted coordinator, so it can still be read after the
  // connection is gone. The report is there because the teardown waited for the request to finish.
  EXPECT_EQ(e->snapshot().commit, DTC_S_OK);
}

}  // namespace
