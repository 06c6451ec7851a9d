// The driver's XA switch under an X/Open transaction manager (xatm.c): the built crvdrv22.so
// loaded with dlopen, its switch from GetXaSwitch, against crvtestsrv.  What the database holds
// is read with SQLite directly.  The application's connection is made through the same library's
// entry points and parked for xa_open as the MS DTC enlistment parks it, so the branch's insert
// runs on the session the resource manager adopted; resource managers opened without a park
// make sessions of their own from the open string.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include "driver_dm_fixture.h"
#include "framework/baseconn.h"
#include "xatm.h"

namespace {

class XaTmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CRV_REQUIRE_LOGON();
    e2e::DriverInstall& install = e2e::DriverInstall::get();
    ASSERT_EQ(xatm_load(&tm_, install.driverPath().c_str()), 0) << tm_.error;
    ASSERT_FALSE(dir_.path().empty());
    started_ = server_.start(e2e::ServerArgs(dir_.file("sales.db")));
    ASSERT_TRUE(started_) << server_.error();
    ASSERT_EQ(Sql("CREATE TABLE IF NOT EXISTS t(a INTEGER PRIMARY KEY)"), 0);
  }
  void TearDown() override {
    if (tm_.library != nullptr) xatm_unload(&tm_);
    if (started_) server_.stop();
  }
  std::string DatabasePath() { return dir_.file("sales.db"); }
  // A statement on the database, or the number of rows of t (-1 on failure).
  int Sql(const char* sql) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open(DatabasePath().c_str(), &db);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return rc;
  }
  int CommittedRows() {
    sqlite3* db = nullptr;
    int rows = -1;
    if (sqlite3_open_v2(DatabasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &stmt, nullptr) == SQLITE_OK &&
          sqlite3_step(stmt) == SQLITE_ROW)
        rows = sqlite3_column_int(stmt, 0);
      sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return rows;
  }
  std::string OpenString(const char* password = "secret") {
    const std::string port = std::to_string(server_.port());
    const char* fields[XATM_FIELD_COUNT] = {"127.0.0.1", port.c_str(), "sales", "", "0", "0", "alice", password,
                                            "", "", "", "", "sales", "", ""};
    char out[512];
    EXPECT_EQ(xatm_open_string(out, sizeof out, fields), 0);
    return out;
  }
  int Open(int rmid, std::string info) { return tm_.sw->xa_open_entry(info.data(), rmid, TMNOFLAGS); }
  int Close(int rmid) {
    char empty[] = "";
    return tm_.sw->xa_close_entry(empty, rmid, TMNOFLAGS);
  }
  // The application's connection, in the loaded library.
  bool Connect(xatm_odbc* odbc) {
    const std::string text = e2e::DriverInstall::DriverConnectString(server_.port(), "alice", "secret");
    const int rc = xatm_odbc_connect(&tm_, odbc, text.c_str());
    EXPECT_EQ(rc, 0) << tm_.error;
    return rc == 0;
  }
  // The enlistment's step before xa_open: the handle is the driver's connection object.  Its
  // type information stays inside the library, so the type check of the sanitizer build cannot
  // be made here (the call itself goes through the object's own table).
  __attribute__((no_sanitize("vptr"))) static int Park(xatm_odbc* odbc) {
    return static_cast<BaseConnection*>(odbc->dbc)->beforeXaOpen();
  }
  // A connection parked and its resource manager opened on its session.
  bool OpenAdopting(xatm_odbc* odbc, int rmid) {
    if (!Connect(odbc)) return false;
    EXPECT_EQ(Park(odbc), 0);
    const int rc = Open(rmid, OpenString());
    EXPECT_EQ(rc, XA_OK);
    return rc == XA_OK;
  }

  xatm_tm tm_{};
  crvtest::ScratchDir dir_;
  crvtest::TestServerProcess server_;
  bool started_ = false;
};

TEST_F(XaTmTest, TwoPhaseCommitOfABranchShowsItsInsert) {
  xatm_odbc app{};
  ASSERT_TRUE(OpenAdopting(&app, 1));
  XID xid;
  ASSERT_EQ(xatm_xid(&xid, 1, "tm-two-phase", "b1"), 0);
  ASSERT_EQ(tm_.sw->xa_start_entry(&xid, 1, TMNOFLAGS), XA_OK);
  ASSERT_EQ(xatm_odbc_exec(&tm_, &app, "INSERT INTO t VALUES(1)"), 0) << tm_.error;
  EXPECT_EQ(CommittedRows(), 0);
  EXPECT_EQ(xatm_commit_two_phase(&tm_, &xid, 1), XA_OK);
  EXPECT_EQ(CommittedRows(), 1);
  EXPECT_EQ(Close(1), XA_OK);
  // The session was the application's: it is still there for its own work.
  EXPECT_EQ(xatm_odbc_exec(&tm_, &app, "INSERT INTO t VALUES(2)"), 0) << tm_.error;
  EXPECT_EQ(CommittedRows(), 2);
  EXPECT_TRUE(SQL_SUCCEEDED(xatm_odbc_disconnect(&tm_, &app)));
}

TEST_F(XaTmTest, RollbackLeavesNothing) {
  xatm_odbc app{};
  ASSERT_TRUE(OpenAdopting(&app, 1));
  XID xid;
  ASSERT_EQ(xatm_xid(&xid, 1, "tm-rollback", "b1"), 0);
  ASSERT_EQ(tm_.sw->xa_start_entry(&xid, 1, TMNOFLAGS), XA_OK);
  ASSERT_EQ(xatm_odbc_exec(&tm_, &app, "INSERT INTO t VALUES(1)"), 0) << tm_.error;
  EXPECT_EQ(xatm_rollback(&tm_, &xid, 1), XA_OK);
  EXPECT_EQ(CommittedRows(), 0);
  EXPECT_EQ(Close(1), XA_OK);
  xatm_odbc_disconnect(&tm_, &app);
  EXPECT_EQ(CommittedRows(), 0);
}

TEST_F(XaTmTest, OnePhaseCommit) {
  xatm_odbc app{};
  ASSERT_TRUE(OpenAdopting(&app, 1));
  XID xid;
  ASSERT_EQ(xatm_xid(&xid, 1, "tm-one-phase", "b1"), 0);
  ASSERT_EQ(tm_.sw->xa_start_entry(&xid, 1, TMNOFLAGS), XA_OK);
  ASSERT_EQ(xatm_odbc_exec(&tm_, &app, "INSERT INTO t VALUES(5)"), 0) << tm_.error;
  EXPECT_EQ(xatm_commit_one_phase(&tm_, &xid, 1), XA_OK);
  EXPECT_EQ(CommittedRows(), 1);
  EXPECT_EQ(Close(1), XA_OK);
  xatm_odbc_disconnect(&tm_, &app);
}

TEST_F(XaTmTest, APreparedBranchIsRecoveredAndCommittedFromASecondOpen) {
  XID xid;
  ASSERT_EQ(xatm_xid(&xid, 4, "tm-recover", "b1"), 0);
  {
    xatm_odbc app{};
    ASSERT_TRUE(OpenAdopting(&app, 1));
    ASSERT_EQ(tm_.sw->xa_start_entry(&xid, 1, TMNOFLAGS), XA_OK);
    ASSERT_EQ(xatm_odbc_exec(&tm_, &app, "INSERT INTO t VALUES(7)"), 0) << tm_.error;
    ASSERT_EQ(tm_.sw->xa_end_entry(&xid, 1, TMSUCCESS), XA_OK);
    ASSERT_EQ(tm_.sw->xa_prepare_entry(&xid, 1, TMNOFLAGS), XA_OK);
    // The transaction manager goes down here: its resource manager and the session go.
    EXPECT_EQ(Close(1), XA_OK);
    xatm_odbc_disconnect(&tm_, &app);
  }
  EXPECT_EQ(CommittedRows(), 0);
  // Recovery on a session of the resource manager's own, from the open string.
  ASSERT_EQ(Open(2, OpenString()), XA_OK);
  XID found[4];
  ASSERT_EQ(xatm_recover(&tm_, 2, found, 4), 1);
  EXPECT_TRUE(xatm_same_xid(&found[0], &xid));
  EXPECT_EQ(tm_.sw->xa_commit_entry(&found[0], 2, TMNOFLAGS), XA_OK);
  EXPECT_EQ(CommittedRows(), 1);
  EXPECT_EQ(xatm_recover(&tm_, 2, found, 4), 0);
  EXPECT_EQ(Close(2), XA_OK);
}

TEST_F(XaTmTest, TheCodesOfAWrongRmidAnUnknownIdAndASecondOpen) {
  ASSERT_EQ(Open(3, OpenString()), XA_OK);
  EXPECT_EQ(Open(3, OpenString()), XAER_RMERR);  // a second open of one rmid
  XID xid;
  ASSERT_EQ(xatm_xid(&xid, 1, "tm-codes", "b1"), 0);
  EXPECT_EQ(tm_.sw->xa_start_entry(&xid, 4, TMNOFLAGS), XAER_RMERR);  // a wrong rmid
  EXPECT_EQ(Close(4), XAER_RMERR);
  EXPECT_EQ(tm_.sw->xa_commit_entry(&xid, 3, TMNOFLAGS), XAER_NOTA);  // an unknown id
  EXPECT_EQ(tm_.sw->xa_prepare_entry(&xid, 3, TMNOFLAGS), XAER_NOTA);
  int handle = 0, value = 0;
  EXPECT_EQ(tm_.sw->xa_complete_entry(&handle, &value, 3, TMNOFLAGS), XAER_RMERR);
  // The first open is still there and works.
  ASSERT_EQ(tm_.sw->xa_start_entry(&xid, 3, TMNOFLAGS), XA_OK);
  EXPECT_EQ(xatm_rollback(&tm_, &xid, 3), XA_OK);
  EXPECT_EQ(Close(3), XA_OK);
  EXPECT_EQ(Close(3), XAER_RMERR);
  // A wrong password: no resource manager.
  EXPECT_EQ(Open(5, OpenString("not-it")), XAER_RMERR);
  EXPECT_EQ(Close(5), XAER_RMERR);
}

TEST_F(XaTmTest, TwoThreadsEachWithItsOwnRmid) {
  const std::string info = OpenString();
  int failures[2] = {0, 0};
  auto run = [&](int i) {
    const int rmid = 10 + i;
    std::string copy = info;
    if (tm_.sw->xa_open_entry(copy.data(), rmid, TMNOFLAGS) != XA_OK) {
      failures[i] = 1;
      return;
    }
    for (int round = 0; round < 3; ++round) {
      XID xid;
      const std::string gtrid = "tm-thread-" + std::to_string(i), bqual = "r" + std::to_string(round);
      xatm_xid(&xid, 2, gtrid.c_str(), bqual.c_str());
      if (tm_.sw->xa_start_entry(&xid, rmid, TMNOFLAGS) != XA_OK || xatm_commit_two_phase(&tm_, &xid, rmid) != XA_OK)
        failures[i] += 10;
    }
    char empty[] = "";
    if (tm_.sw->xa_close_entry(empty, rmid, TMNOFLAGS) != XA_OK) failures[i] += 100;
  };
  // The main thread's resource manager stays open while the two threads open and close theirs.
  ASSERT_EQ(Open(9, info), XA_OK);
  std::thread a(run, 0), b(run, 1);
  a.join();
  b.join();
  EXPECT_EQ(failures[0], 0);
  EXPECT_EQ(failures[1], 0);
  XID xid;
  ASSERT_EQ(xatm_xid(&xid, 2, "tm-main", "b"), 0);
  EXPECT_EQ(tm_.sw->xa_start_entry(&xid, 9, TMNOFLAGS), XA_OK);
  EXPECT_EQ(xatm_rollback(&tm_, &xid, 9), XA_OK);
  EXPECT_EQ(Close(9), XA_OK);
}

}  // namespace
