// MS DTC enlistment of the driver's connection against crvtestsrv, with the scripted
// coordinator: the framework's SQLSetConnectAttr path, the driver's XA hooks and its real XA
// switch (the test program exports GetXaSwitch, so the enlistment loads the switch from it).
// What the database holds is read by a SQLite connection of the test's own, which sees
// committed work only.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include "driver/drvdiag.h"
#include "driver/drvxa.h"
#include "logon_fixture.h"
#include "support/scripted_dtc.h"
#include "voccore/ktapi.h"

// Looked up by name at run time, so it needs C linkage to keep its name unmangled and default
// visibility to be exported from the program. A null out answers 1, success 0.
extern "C" __attribute__((visibility("default"))) int GetXaSwitch(long, xa_switch_t** out) {
  if (out == nullptr) return 1;
  *out = drvXaSwitch();
  return 0;
}

namespace {

using drvtest::CurrentList;
using drvtest::Describe;
using drvtest::HasText;
using drvtest::LogonTest;
using drvtest::RecordsOf;

// Each test registers the scripted coordinator, connects, enlists through the connection
// attribute, runs statements on the logon and lets the coordinator finish the transaction. The
// outcome is then judged by the rows a separate reader sees.
class DtcDriverTest : public LogonTest {
 protected:
  void TearDown() override {
    // Closed before the base fixture is torn down, while the directory with the database files is
    // still in use by it.
    for (sqlite3* r : readers_) sqlite3_close(r);
    readers_.clear();
    LogonTest::TearDown();
  }
  bool StartTwoDatabases() {
    // The file is named after the database because CommittedRows builds its path the same way,
    // from the name and .db.
    return StartServer({"--database", "stock=" + dir_.file("stock.db")});
  }
  CorvantisConnection* Connect(const std::string& database = "sales") {
    CorvantisConnection* c = Make();
    const SQLRETURN rc = DriverConnect(c, Address() + ";UID=alice;PWD=secret;SDSN=" + database, SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(Succeeded(rc)) << Describe(RecordsOf(c->diagnostics));
    // Null after a failed connect. The expectation above does not stop the test, so callers check
    // the pointer themselves.
    return Succeeded(rc) ? c : nullptr;
  }
  // Statements through the client core on the connection's logon; 0 when all ran.
  static int Run(CorvantisConnection* c, std::vector<const char*> statements) {
    // Gives the diagnostics posted below a list to go to, the one that the failure message then
    // prints.
    CurrentList current(c);
    // One row count for each statement, as many as the number handed to KTImmediate.
    std::vector<int32_t> counts(statements.size(), 0);
    int32_t failing = 0;
    int16_t status = 0;
    const int32_t rc = KTImmediate(c->logonHandle, int32_t(statements.size()), statements.data(), counts.data(),
                                   &failing, &status);
    // A failed call leaves its reasons with the client core; they must be fetched before the
    // expectation below can describe them.
    if (rc != 0) postServerDiagnostics(c, c->logonHandle, DRV_LEVEL_LOGON, 1);
    EXPECT_EQ(rc, 0) << Describe(current.records());
    return rc;
  }
  // A reader is opened afresh for each call. The answer -2 means that the file could not be
  // opened, -1 that the query failed, for instance because table t does not exist; neither can be
  // taken for an empty table, which gives 0.
  int CommittedRows(const std::string& database = "sales") {
    sqlite3* reader = nullptr;
    if (sqlite3_open_v2(dir_.file(database + ".db").c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      return -2;
    // Kept before the query is prepared, so that TearDown closes it on the failing path too.
    readers_.push_back(reader);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(reader, "SELECT count(*) FROM t", -1, &stmt, nullptr) != SQLITE_OK) return -1;
    const int rows = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    // The reader cannot be closed while it has an unfinalized statement: sqlite3_close would
    // answer SQLITE_BUSY and leave it open.
    sqlite3_finalize(stmt);
    return rows;
  }
  // A transaction enlists the connection; null takes it out of the one it was in.
  static SQLRETURN Enlist(CorvantisConnection* c, void* transaction) {
    return c->setConnectAttr(SQL_ATTR_ENLIST_IN_DTC, transaction, SQL_IS_POINTER);
  }
  // The server started and a connection on "sales" with an empty table t; null after a failure.
  CorvantisConnection* ConnectWithTable() {
    if (!StartServer()) {
      ADD_FAILURE() << "the server did not start";
      return nullptr;
    }
    CorvantisConnection* c = Connect();
    // The null check comes first, as Run uses the connection's logon at once.
    if (c == nullptr || Run(c, {"CREATE TABLE t(a INTEGER PRIMARY KEY)"}) != 0) return nullptr;
    return c;
  }
  // A new transaction with c enlisted in it and one row inserted; null after a failure.
  crvtest::ScriptedTransaction* EnlistWithRow(CorvantisConnection* c) {
    auto* tx = dtc_.newTransaction();
    const SQLRETURN rc = Enlist(c, tx);
    EXPECT_EQ(rc, SQL_SUCCESS) << Describe(RecordsOf(c->diagnostics));
    if (rc != SQL_SUCCESS || Run(c, {"INSERT INTO t VALUES(1)"}) != 0) return nullptr;
    return tx;
  }

  // Known to the driver just for the life of a ScopedDtc in the test body; without one, enlisting
  // finds no coordinator.
  crvtest::ScriptedDtc dtc_;
  std::vector<sqlite3*> readers_;
};

TEST_F(DtcDriverTest, EnlistPrepareCommitLeavesTheRowInTheDatabase) {
  crvtest::ScopedDtc registered(&dtc_);
  CorvantisConnection* c = ConnectWithTable();
  ASSERT_NE(c, nullptr);
  auto* tx = dtc_.newTransaction();
  ASSERT_EQ(Enlist(c, tx), SQL_SUCCESS) << Describe(RecordsOf(c->diagnostics));
  // The branch adopted the connection's own session.
  EXPECT_EQ(drvXaAdoptedConnection(c->dtcRmid), c);
  // The coordinator was given the open string; the driver's path is the library's.
  EXPECT_FALSE(dtc_.lastLibraryPath.empty());
  ASSERT_EQ(Run(c, {"INSERT INTO t VALUES(1)"}), 0);
  // The row is written but the branch is still open, so a reader outside it sees nothing.
  EXPECT_EQ(CommittedRows(), 0);
  const crvtest::Outcome outcome = dtc_.commit(tx);
  EXPECT_EQ(outcome.prepare, DTC_S_OK);
  EXPECT_EQ(outcome.commit, DTC_S_OK);
  EXPECT_EQ(CommittedRows(), 1);
  EXPECT_EQ(c->disconnect(), SQL_SUCCESS) << Describe(RecordsOf(c->diagnostics));
  EXPECT_EQ(drvXaAdoptedConnection(c->dtcRmid), nullptr);
  // The disconnect has given back what the enlistment held at the coordinator.
  EXPECT_EQ(dtc_.liveCookies.load(), 0);
}

TEST_F(DtcDriverTest, EnlistAbortLeavesNothing) {
  crvtest::ScopedDtc registered(&dtc_);
  CorvantisConnection* c = ConnectWithTable();
  ASSERT_NE(c, nullptr);
  auto* tx = dtc_.newTransaction();
  ASSERT_EQ(Enlist(c, tx), SQL_SUCCESS) << Describe(RecordsOf(c->diagnostics));
  ASSERT_EQ(Run(c, {"INSERT INTO t VALUES(1)", "INSERT INTO t VALUES(2)"}), 0);
  EXPECT_EQ(dtc_.abort(tx), DTC_S_OK);
  EXPECT_EQ(CommittedRows(), 0);
  // A second transaction on the same resource manager commits.
  ASSERT_EQ(Enlist(c, nullptr), SQL_SUCCESS) << Describe(RecordsOf(c->diagnostics));
  auto* tx2 = dtc_.newTransaction();
  ASSERT_EQ(Enlist(c, tx2), SQL_SUCCESS) << Describe(RecordsOf(c->diagnostics));
  ASSERT_EQ(Run(c, {"INSERT INTO t VALUES(3)"}), 0);
  EXPECT_EQ(dtc_.commit(tx2).commit, DTC_S_OK);
  // The row with 3 alone: those with 1 and 2 went with the abort.
  EXPECT_EQ(CommittedRows(), 1);
}

TEST_F(DtcDriverTest, AFailingPrepareIsReportedToTheCoordinatorAndRolledBack) {
  crvtest::ScopedDtc registered(&dtc_);
  CorvantisConnection* c = ConnectWithTable();
  ASSERT_NE(c, nullptr);
  auto* tx = EnlistWithRow(c);
  ASSERT_NE(tx, nullptr);
  // The branch ends outside the connection's knowledge: the server no longer knows it at the
  // prepare.
  xa_switch_t* xa = drvXaSwitch();
  // XA allows a rollback after the branch has been ended, so the two calls must come in this
  // order. They go straight to the switch, with the connection's own branch id and resource
  // manager, and the connection is not told.
  ASSERT_EQ(xa->xa_end_entry(&c->dtcXid, c->dtcRmid, TMSUCCESS), XA_OK);
  ASSERT_EQ(xa->xa_rollback_entry(&c->dtcXid, c->dtcRmid, TMNOFLAGS), XA_OK);
  const crvtest::Outcome outcome = dtc_.commit(tx);
  EXPECT_NE(outcome.prepare, DTC_S_OK);
  // Failures of the coordinator's interface are negative codes, so the prepare reports a real
  // failure and not a variant of success.
  EXPECT_LT(outcome.prepare, 0);
  // After the failed prepare the commit phase is not reached; the transaction ends with an abort
  // report instead.
  EXPECT_EQ(outcome.commit, crvtest::kNoReport);
  EXPECT_NE(outcome.abort, crvtest::kNoReport);
  EXPECT_EQ(CommittedRows(), 0);
  EXPECT_EQ(c->noDtcTransactionActive.load(), 1u);
}

TEST_F(DtcDriverTest, TMDownAnswersAndTheTransactionStillCommits) {
  crvtest::ScopedDtc registered(&dtc_);
  CorvantisConnection* c = ConnectWithTable();
  ASSERT_NE(c, nullptr);
  auto* tx = EnlistWithRow(c);
  ASSERT_NE(tx, nullptr);
  // The notice arrives between the work and the commit. It must leave the enlistment in place, or
  // the commit below would have no branch to finish.
  EXPECT_EQ(dtc_.tmDown(tx), DTC_S_OK);
  EXPECT_EQ(c->enlistmentState, 1u);
  EXPECT_EQ(dtc_.commit(tx).commit, DTC_S_OK);
  EXPECT_EQ(CommittedRows(), 1);
}

TEST_F(DtcDriverTest, UnenlistBySettingNullKeepsTheSessionUsable) {
  crvtest::ScopedDtc registered(&dtc_);
  CorvantisConnection* c = ConnectWithTable();
  ASSERT_NE(c, nullptr);
  auto* tx = EnlistWithRow(c);
  ASSERT_NE(tx, nullptr);
  ASSERT_EQ(dtc_.commit(tx).commit, DTC_S_OK);
  ASSERT_EQ(Enlist(c, nullptr), SQL_SUCCESS) << Describe(RecordsOf(c->diagnostics));
  EXPECT_EQ(c->enlistmentState, 0u);
  // Starts as something other than null, so the check below passes if the attribute call really
  // wrote null.
  void* current = reinterpret_cast<void*>(1);
  EXPECT_EQ(c->getConnectAttr(SQL_ATTR_ENLIST_IN_DTC, &current, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  EXPECT_EQ(current, nullptr);
  // Outside the transaction the logon commits on its own again.
  ASSERT_EQ(Run(c, {"INSERT INTO t VALUES(2)"}), 0);
  // Row 1 came with the transaction and row 2 was committed on its own; a logon still tied to the
  // old branch would show 1.
  EXPECT_EQ(CommittedRows(), 2);
}

TEST_F(DtcDriverTest, DisconnectOfAnEnlistedConnectionClosesItsResourceManager) {
  crvtest::ScopedDtc registered(&dtc_);
  CorvantisConnection* c = ConnectWithTable();
  ASSERT_NE(c, nullptr);
  // The test compares with this number instead of 0, so resource managers that are already open do
  // not disturb it.
  const size_t before = drvXaOpenCount();
  auto* tx = dtc_.newTransaction();
  ASSERT_EQ(Enlist(c, tx), SQL_SUCCESS) << Describe(RecordsOf(c->diagnostics));
  // Saved now because the disconnect sets c->dtcRmid to 0, and the old id is needed to show that
  // the adoption is over.
  const int rmid = c->dtcRmid;
  EXPECT_EQ(drvXaOpenCount(), before + 1);
  ASSERT_EQ(Run(c, {"INSERT INTO t VALUES(1)"}), 0);
  ASSERT_EQ(dtc_.commit(tx).commit, DTC_S_OK);
  ASSERT_EQ(c->disconnect(), SQL_SUCCESS) << Describe(RecordsOf(c->diagnostics));
  EXPECT_EQ(drvXaOpenCount(), before);
  EXPECT_EQ(drvXaAdoptedConnection(rmid), nullptr);
  EXPECT_EQ(c->dtcRmid, 0);
  EXPECT_EQ(dtc_.helperReferences.load(), 0);
  EXPECT_EQ(CommittedRows(), 1);
}

TEST_F(DtcDriverTest, TwoConnectionsOnTwoThreadsEnlistAndCommitAtOnce) {
  crvtest::ScopedDtc registered(&dtc_);
  ASSERT_TRUE(StartTwoDatabases());
  // Both connections and their tables are made on the main thread; the threads overlap in
  // enlisting, inserting and committing.
  CorvantisConnection* cs[2] = {Connect("sales"), Connect("stock")};
  ASSERT_NE(cs[0], nullptr);
  ASSERT_NE(cs[1], nullptr);
  for (CorvantisConnection* c : cs) ASSERT_EQ(Run(c, {"CREATE TABLE t(a INTEGER PRIMARY KEY)"}), 0);
  crvtest::ScriptedTransaction* txs[2] = {dtc_.newTransaction(), dtc_.newTransaction()};
  // Starts as an error, so a thread that did not get through its enlistment cannot look
  // successful.
  SQLRETURN enlisted[2] = {SQL_ERROR, SQL_ERROR};
  crvtest::Outcome outcomes[2];
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i)
    threads.emplace_back([&, i] {
      enlisted[i] = Enlist(cs[i], txs[i]);
      // A thread that fails just returns. It writes to its own index alone, so the arrays need no
      // lock, and the main thread checks them later.
      if (enlisted[i] != SQL_SUCCESS) return;
      const char* insert[] = {"INSERT INTO t VALUES(1)", "INSERT INTO t VALUES(2)"};
      int32_t counts[2] = {};
      int32_t failing = 0;
      int16_t status = 0;
      if (KTImmediate(cs[i]->logonHandle, 2, insert, counts, &failing, &status) != 0) return;
      outcomes[i] = dtc_.commit(txs[i]);
    });
  // The results and the diagnostics are read after both threads have ended.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(enlisted[i], SQL_SUCCESS) << Describe(RecordsOf(cs[i]->diagnostics));
    EXPECT_EQ(outcomes[i].commit, DTC_S_OK);
  }
  // Two enlistments open at once need two resource manager ids; with a shared one, the lookups
  // below could not tell the connections apart.
  EXPECT_NE(cs[0]->dtcRmid, cs[1]->dtcRmid);
  // Each branch adopted its own connection, not the other thread's.
  EXPECT_EQ(drvXaAdoptedConnection(cs[0]->dtcRmid), cs[0]);
  EXPECT_EQ(drvXaAdoptedConnection(cs[1]->dtcRmid), cs[1]);
  EXPECT_EQ(CommittedRows("sales"), 2);
  EXPECT_EQ(CommittedRows("stock"), 2);
}

TEST_F(DtcDriverTest, WithoutACoordinatorEnlistingFailsWithTheMissingHelperDiagnostic) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  // A transaction can be made without registering the coordinator. It is needed here because a
  // null would mean leaving a transaction, not joining one.
  auto* tx = dtc_.newTransaction();
  EXPECT_EQ(Enlist(c, tx), SQL_ERROR);
  const auto records = RecordsOf(c->diagnostics);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].state, u"HY000");
  EXPECT_TRUE(HasText(records, u"Unable to communicate with DTC.")) << Describe(records);
  EXPECT_EQ(c->enlistmentState, 0u);
  // The failed enlistment has not harmed the session: the statements run and are committed on
  // their own.
  EXPECT_EQ(Run(c, {"CREATE TABLE t(a INTEGER PRIMARY KEY)", "INSERT INTO t VALUES(1)"}), 0);
  EXPECT_EQ(CommittedRows(), 1);
}

}  // namespace
