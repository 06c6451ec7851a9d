// Local transactions of the driver's connection against crvtestsrv: autocommit as ODBC starts
// it, manual commit with SQLEndTran's commit and rollback, switching back with work pending, a
// commit the database refuses, and the hook without a logon.  The statements go straight to the
// client core (nImmediate on the logon); what the database holds is read by a SQLite connection
// of the test's own, which sees committed work only.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "driver/drvdiag.h"
#include "logon_fixture.h"
#include "support/fail_nth.h"
#include "voccore/ccprop.h"
#include "voccore/ktapi.h"

namespace {

using drvtest::CurrentList;
using drvtest::Describe;
using drvtest::HasState;
using drvtest::LogonTest;
using drvtest::RecordsOf;

class TranTest : public LogonTest {
 protected:
  void TearDown() override {
    if (reader_ != nullptr) sqlite3_close(reader_);
    LogonTest::TearDown();
  }
  CorvantisConnection* Connect() {
    CorvantisConnection* c = Make();
    const SQLRETURN rc = DriverConnect(c, Address() + ";UID=alice;PWD=secret;SDSN=sales", SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(Succeeded(rc)) << Describe(RecordsOf(c->diagnostics));
    return Succeeded(rc) ? c : nullptr;
  }
  // Statements through the client core; the failing one's number (0: all ran), diagnostics
  // posted on the connection's list.
  static int Run(CorvantisConnection* c, std::vector<const char*> statements) {
    std::vector<int32_t> counts(statements.size(), 0);
    int32_t failing = 0;
    int16_t status = 0;
    const int32_t rc = KTImmediate(c->logonHandle, int32_t(statements.size()), statements.data(), counts.data(),
                                   &failing, &status);
    if (rc != 0) postServerDiagnostics(c, c->logonHandle, DRV_LEVEL_LOGON, 1);
    return rc == 0 ? 0 : (failing != 0 ? failing : -1);
  }
  // Rows of t as another connection to the database sees them.
  int CommittedRows() {
    if (reader_ == nullptr && sqlite3_open_v2(dir_.file("sales.db").c_str(), &reader_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      return -2;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(reader_, "SELECT count(*) FROM t", -1, &stmt, nullptr) != SQLITE_OK) return -1;
    const int rows = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return rows;
  }
  static SQLUINTEGER AutoCommitAttr(CorvantisConnection* c) {
    SQLUINTEGER value = 77;
    CurrentList current(c);
    EXPECT_EQ(c->getConnectAttrCore(SQL_ATTR_AUTOCOMMIT, &value, sizeof value, nullptr), 0) << Describe(current.records());
    return value;
  }
  static int SetAutoCommit(CorvantisConnection* c, SQLUINTEGER value) {
    return c->setConnectAttrChecked(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(uintptr_t(value)), 0);
  }

  sqlite3* reader_ = nullptr;
};

TEST_F(TranTest, AutocommitIsOnAfterConnectAndEachStatementIsCommittedAtOnce) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  // The framework's field, the attribute the application reads and the server agree.
  EXPECT_EQ(c->autoCommit, SQLUINTEGER(SQL_AUTOCOMMIT_ON));
  EXPECT_EQ(AutoCommitAttr(c), SQLUINTEGER(SQL_AUTOCOMMIT_ON));
  CurrentList current(c);
  ASSERT_EQ(Run(c, {"CREATE TABLE t(a INTEGER PRIMARY KEY)", "INSERT INTO t VALUES(1)"}), 0) << Describe(current.records());
  EXPECT_EQ(CommittedRows(), 1);
  // A statement that fails leaves no transaction behind: the next one is committed on its own.
  EXPECT_EQ(Run(c, {"INSERT INTO t VALUES(1)"}), 1);
  EXPECT_TRUE(HasState(current.records(), u"23000")) << Describe(current.records());
  ASSERT_EQ(Run(c, {"INSERT INTO t VALUES(2)"}), 0) << Describe(current.records());
  EXPECT_EQ(CommittedRows(), 2);
  // SQLEndTran in autocommit mode has nothing to do and succeeds.
  EXPECT_EQ(c->endTransaction(SQL_ROLLBACK), 0);
  EXPECT_EQ(CommittedRows(), 2);
}

TEST_F(TranTest, ManualCommitHoldsTheWorkUntilCommitAndRollbackDropsIt) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CurrentList current(c);
  ASSERT_EQ(Run(c, {"CREATE TABLE t(a INTEGER PRIMARY KEY)"}), 0) << Describe(current.records());
  ASSERT_EQ(SetAutoCommit(c, SQL_AUTOCOMMIT_OFF), 0) << Describe(current.records());
  EXPECT_EQ(c->autoCommit, SQLUINTEGER(SQL_AUTOCOMMIT_OFF));
  EXPECT_EQ(AutoCommitAttr(c), SQLUINTEGER(SQL_AUTOCOMMIT_OFF));
  // (A statement of the framework marks the transaction open before it runs.)
  ASSERT_EQ(c->ensureTransactionStarted(), 0);
  ASSERT_EQ(Run(c, {"INSERT INTO t VALUES(1)", "INSERT INTO t VALUES(2)"}), 0) << Describe(current.records());
  EXPECT_EQ(CommittedRows(), 0);
  ASSERT_EQ(c->endTransaction(SQL_COMMIT), 0) << Describe(current.records());
  EXPECT_EQ(CommittedRows(), 2);
  ASSERT_EQ(c->ensureTransactionStarted(), 0);
  ASSERT_EQ(Run(c, {"INSERT INTO t VALUES(3)", "DELETE FROM t WHERE a = 1"}), 0) << Describe(current.records());
  ASSERT_EQ(c->endTransaction(SQL_ROLLBACK), 0) << Describe(current.records());
  EXPECT_EQ(CommittedRows(), 2);
  // Rolled back, not merely unseen: committing now adds nothing.
  ASSERT_EQ(c->commitOrRollback(0), 0);
  EXPECT_EQ(CommittedRows(), 2);
  EXPECT_FALSE(HasState(current.records(), u"HY000")) << Describe(current.records());
}

TEST_F(TranTest, SwitchingAutocommitBackOnCommitsThePendingWork) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CurrentList current(c);
  ASSERT_EQ(Run(c, {"CREATE TABLE t(a INTEGER PRIMARY KEY)"}), 0) << Describe(current.records());
  ASSERT_EQ(SetAutoCommit(c, SQL_AUTOCOMMIT_OFF), 0);
  ASSERT_EQ(c->ensureTransactionStarted(), 0);
  ASSERT_EQ(Run(c, {"INSERT INTO t VALUES(1)"}), 0) << Describe(current.records());
  // The server will not switch with the transaction open: it keeps manual mode and says why.
  EXPECT_EQ(c->setConnectAttrCore(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(uintptr_t(SQL_AUTOCOMMIT_ON)), 0), 1);
  EXPECT_TRUE(HasState(current.records(), u"25000")) << Describe(current.records());
  EXPECT_EQ(c->autoCommit, SQLUINTEGER(SQL_AUTOCOMMIT_OFF));
  EXPECT_EQ(AutoCommitAttr(c), SQLUINTEGER(SQL_AUTOCOMMIT_OFF));
  EXPECT_EQ(CommittedRows(), 0);
  // The attribute's own path commits first (ODBC's rule), with a warning saying so.
  c->diagnostics.clear();
  ASSERT_EQ(SetAutoCommit(c, SQL_AUTOCOMMIT_ON), 0) << Describe(current.records());
  EXPECT_TRUE(HasState(current.records(), u"01000")) << Describe(current.records());
  EXPECT_EQ(CommittedRows(), 1);
  EXPECT_EQ(AutoCommitAttr(c), SQLUINTEGER(SQL_AUTOCOMMIT_ON));
  ASSERT_EQ(Run(c, {"INSERT INTO t VALUES(2)"}), 0) << Describe(current.records());
  EXPECT_EQ(CommittedRows(), 2);
}

TEST_F(TranTest, ACommitTheDatabaseRefusesFailsWithTheServersDiagnostic) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CurrentList current(c);
  ASSERT_EQ(Run(c, {"CREATE TABLE t(a INTEGER PRIMARY KEY)", "INSERT INTO t VALUES(1)"}), 0);
  ASSERT_EQ(SetAutoCommit(c, SQL_AUTOCOMMIT_OFF), 0);
  ASSERT_EQ(c->ensureTransactionStarted(), 0);
  ASSERT_EQ(Run(c, {"INSERT INTO t VALUES(2)"}), 0) << Describe(current.records());
  // A reader in the middle of a scan holds the database: the commit cannot get its lock.
  ASSERT_EQ(CommittedRows(), 1);
  sqlite3_stmt* scan = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(reader_, "SELECT a FROM t", -1, &scan, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(scan), SQLITE_ROW);
  EXPECT_EQ(c->commitOrRollback(0), 1);
  EXPECT_TRUE(HasState(current.records(), u"40001")) << Describe(current.records());
  // The transaction stays open: once the reader is done the same commit goes through.
  sqlite3_finalize(scan);
  c->diagnostics.clear();
  EXPECT_EQ(c->commitOrRollback(0), 0) << Describe(current.records());
  EXPECT_EQ(CommittedRows(), 2);
}

TEST_F(TranTest, WithoutALogonTheHookAnswersConnectionNotOpen) {
  CorvantisConnection* c = Make();
  CurrentList current(c);
  for (int completion : {0, 1}) {
    c->diagnostics.clear();
    EXPECT_EQ(c->commitOrRollback(completion), 1);
    EXPECT_TRUE(HasState(current.records(), u"08003")) << Describe(current.records());
  }
}

// The step that asks the server for autocommit, with each of its allocations failed in turn:
// a failure fails the step with the item and the framework's field still off together; a step
// that gets through leaves the item, the field and the server on.
TEST_F(TranTest, EveryAllocationOfTheAutocommitStepFailsCleanly) {
  ASSERT_TRUE(StartServer());
  constexpr int kMostSteps = 100;
  bool reachedTheEnd = false;
  int n = 1;
  for (; n <= kMostSteps && !reachedTheEnd; ++n) {
    CorvantisConnection* c = Connect();
    ASSERT_NE(c, nullptr);
    CurrentList current(c);
    ASSERT_EQ(c->setConnectAttrCore(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(uintptr_t(SQL_AUTOCOMMIT_OFF)), 0), 0);
    int rc = 0;
    bool fired = false;
    {
      crvtest::FailNth failure(n);
      rc = c->applyInitialAutoCommit();
      fired = crvtest::FailNth::Fired();
    }
    if (!fired) {
      EXPECT_EQ(rc, 0) << Describe(current.records());
      reachedTheEnd = true;
    }
    if (rc != 0) {
      EXPECT_TRUE(current.posted()) << "step " << n;
      EXPECT_EQ(c->autoCommit, SQLUINTEGER(SQL_AUTOCOMMIT_OFF)) << "step " << n;
      EXPECT_EQ(AutoCommitAttr(c), SQLUINTEGER(SQL_AUTOCOMMIT_OFF)) << "step " << n;
    } else {
      EXPECT_EQ(c->autoCommit, SQLUINTEGER(SQL_AUTOCOMMIT_ON)) << "step " << n;
      EXPECT_EQ(AutoCommitAttr(c), SQLUINTEGER(SQL_AUTOCOMMIT_ON)) << "step " << n;
      int32_t serverValue = -1;
      CL_Property asked{11103, 4, CL_PROPERTY_INT, &serverValue};
      ASSERT_EQ(KTProvide(c->logonHandle, 2, CL_PROPERTY_GET, 1, &asked, 0), 0) << "step " << n;
      EXPECT_EQ(serverValue, 1) << "step " << n;
    }
    EXPECT_NE(c->findServerInfo(11103)->value, nullptr) << "step " << n;
    // (A request the client core could not finish may have cost the session: warnings then.)
    EXPECT_TRUE(Succeeded(c->disconnect())) << "step " << n;
  }
  EXPECT_TRUE(reachedTheEnd) << "more than " << kMostSteps << " allocations";
  EXPECT_GT(n, 2) << "the step allocates its value";
}

}  // namespace
