// The driver's XA switch against crvtestsrv: resource managers with a session of their own from
// the open string, and ones that adopt a parked connection's session (as the MS DTC enlistment
// does); the branch verbs with what SQLite then holds, the X/Open codes for a wrong rmid, an
// unknown id and a second open, the traces without passwords, the parked slot per thread, the
// disconnect of an adopting connection, two threads with an rmid each, and every allocation of an
// open failing in turn.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "driver/drvdiag.h"
#include "driver/drvxa.h"
#include "logon_fixture.h"
#include "ram/ramalloc.h"
#include "support/fail_nth.h"
#include "voccore/ktapi.h"

namespace {

using drvtest::CurrentList;
using drvtest::Describe;
using drvtest::LogonTest;
using drvtest::RecordsOf;

XID XidOf(long format, const std::string& gtrid, const std::string& bqual) {
  XID x{};
  x.formatID = format;
  x.gtrid_length = long(gtrid.size());
  x.bqual_length = long(bqual.size());
  std::memcpy(x.data, gtrid.data(), gtrid.size());
  std::memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
  return x;
}

bool SameXid(const XID& a, const XID& b) {
  return a.formatID == b.formatID && a.gtrid_length == b.gtrid_length && a.bqual_length == b.bqual_length &&
         std::memcmp(a.data, b.data, size_t(a.gtrid_length + a.bqual_length)) == 0;
}

class XaSwitchTest : public LogonTest {
 protected:
  void SetUp() override {
    std::string ini = ClientIni();
    ini.replace(ini.find("Logging=0"), 9, "Logging=1");
    ASSERT_EQ(Start(ini), 0);
    CCQUEUE_SetTransport(nullptr);
    ASSERT_EQ(env_.init(), 0);
    sw_ = drvXaSwitch();
  }
  void TearDown() override {
    if (reader_ != nullptr) sqlite3_close(reader_);
    LogonTest::TearDown();
  }
  bool StartServerWithTable(std::vector<std::string> extra = {}) {
    if (!StartServer(std::move(extra))) return false;
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(dir_.file("sales.db").c_str(), &db) == SQLITE_OK &&
              sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS t(a INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr) ==
                  SQLITE_OK;
    sqlite3_close(db);
    return ok;
  }
  // An open string of the resource manager's own session to the test server.
  std::string OpenString(const std::string& user, const std::string& password) const {
    return OpenStringAt(std::to_string(server_.port()), user, password);
  }
  static std::string OpenStringAt(const std::string& port, const std::string& user, const std::string& password) {
    const std::vector<std::string> f = {"127.0.0.1", port, "sales", "", "0", "0", user,
                                        password, "", "", "", "", "sales", "", ""};
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) out += (i ? "\x08" : "") + f[i];
    return out;
  }
  int Open(const std::string& info, int rmid, long flags = TMNOFLAGS) {
    std::string copy = info;
    return sw_->xa_open_entry(copy.data(), rmid, flags);
  }
  int Close(int rmid) {
    char empty[] = "";
    return sw_->xa_close_entry(empty, rmid, TMNOFLAGS);
  }
  CorvantisConnection* Connect() {
    CorvantisConnection* c = Make();
    const SQLRETURN rc = DriverConnect(c, Address() + ";UID=alice;PWD=secret;SDSN=sales;DB=sales", SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(Succeeded(rc)) << Describe(RecordsOf(c->diagnostics));
    return Succeeded(rc) ? c : nullptr;
  }
  // xa_open adopting c, as the enlistment does: the open string from c, c parked first.
  int OpenAdopting(CorvantisConnection* c, int rmid) {
    char* text = nullptr;
    char* path = nullptr;
    if (c->getXaOpenInfo(&text, &path) != 0) return 1000;
    ramFree(path);
    int rc = 1001;
    if (c->beforeXaOpen() == 0) rc = sw_->xa_open_entry(text, rmid, TMNOFLAGS);
    drvXaWipeFree(text);
    return rc;
  }
  // One statement on c's logon (the branch's work while one is associated).
  static int Run(CorvantisConnection* c, const char* sql) {
    int32_t count = 0, failing = 0;
    int16_t status = 0;
    const int32_t rc = KTImmediate(c->logonHandle, 1, &sql, &count, &failing, &status);
    return int(rc);
  }
  int CommittedRows() {
    if (reader_ == nullptr &&
        sqlite3_open_v2(dir_.file("sales.db").c_str(), &reader_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
      return -2;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(reader_, "SELECT count(*) FROM t", -1, &stmt, nullptr) != SQLITE_OK) return -1;
    const int rows = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    sqlite3_finalize(stmt);
    return rows;
  }

  xa_switch_t* sw_ = nullptr;
  sqlite3* reader_ = nullptr;
};

TEST_F(XaSwitchTest, OwnSessionBranchAndTheCodesOfWrongCalls) {
  ASSERT_TRUE(StartServerWithTable());
  const std::string info = OpenString("alice", "secret");
  ASSERT_EQ(Open(info, 1), XA_OK) << LogText();
  EXPECT_EQ(drvXaOpenCount(), 1u);
  EXPECT_EQ(drvXaAdoptedConnection(1), nullptr);
  // The kept open string is the given one without its password.
  char* kept = drvXaKeptOpenString(1);
  ASSERT_NE(kept, nullptr);
  std::string expected = OpenString("alice", "");
  EXPECT_EQ(std::string(kept), expected);
  ramFree(kept);
  // A second open of the rmid fails and leaves the first open.
  EXPECT_EQ(Open(info, 1), XAER_RMERR);
  EXPECT_EQ(drvXaOpenCount(), 1u);
  XID xid = XidOf(7, "g-own", "b1");
  // A wrong rmid.
  EXPECT_EQ(sw_->xa_start_entry(&xid, 2, TMNOFLAGS), XAER_RMERR);
  EXPECT_EQ(Close(2), XAER_RMERR);
  // The branch, empty: the verbs run on the resource manager's own logon.
  EXPECT_EQ(sw_->xa_start_entry(&xid, 1, TMNOFLAGS), XA_OK);
  EXPECT_EQ(sw_->xa_end_entry(&xid, 1, TMSUCCESS), XA_OK);
  EXPECT_EQ(sw_->xa_prepare_entry(&xid, 1, TMNOFLAGS), XA_OK);
  EXPECT_EQ(sw_->xa_commit_entry(&xid, 1, TMNOFLAGS), XA_OK);
  // An unknown id: the server's code comes back, and the failure is traced.
  XID unknown = XidOf(7, "g-none", "b");
  EXPECT_EQ(sw_->xa_commit_entry(&unknown, 1, TMNOFLAGS), XAER_NOTA);
  EXPECT_EQ(sw_->xa_rollback_entry(&unknown, 1, TMNOFLAGS), XAER_NOTA);
  EXPECT_EQ(sw_->xa_forget_entry(&unknown, 1, TMNOFLAGS), XAER_NOTA);
  // Flags wider than the standard's 32 bits, and a missing id.
  if (sizeof(long) > 4) {
    EXPECT_EQ(sw_->xa_start_entry(&xid, 1, long(1) << 40), XAER_INVAL);
  }
  EXPECT_EQ(sw_->xa_start_entry(nullptr, 1, TMNOFLAGS), XAER_INVAL);
  int handle = 0, value = 0;
  EXPECT_EQ(sw_->xa_complete_entry(&handle, &value, 1, 0), XAER_RMERR);
  EXPECT_EQ(Close(1), XA_OK);
  EXPECT_EQ(drvXaOpenCount(), 0u);
  EXPECT_EQ(Close(1), XAER_RMERR);
  const std::string log = LogText();
  EXPECT_NE(log.find("ODBC XA: XaObject::commit\nODBC XA: " + expected + "\nODBC XA: KTXACommit\n"
                     "ODBC XA: XA Return Code: -4\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("ODBC XA: XaObject::forget"), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos) << log;
}

TEST_F(XaSwitchTest, AWrongPasswordFailsTheOpenAndShowsNoPassword) {
  ASSERT_TRUE(StartServerWithTable());
  EXPECT_EQ(Open(OpenString("alice", "wrong-pw"), 3), XAER_RMERR);
  EXPECT_EQ(drvXaOpenCount(), 0u);
  // Fewer than 15 fields: refused before any network.
  EXPECT_EQ(Open("127.0.0.1\x08" + std::to_string(server_.port()), 4), XAER_RMERR);
  EXPECT_EQ(drvXaOpenCount(), 0u);
  const std::string log = LogText();
  EXPECT_NE(log.find("ODBC XA: XaObject::open\nODBC XA: " + OpenString("alice", "") + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("wrong-pw"), std::string::npos) << log;
}

TEST_F(XaSwitchTest, AServerThatCannotBeReachedFailsTheOpenAtTheSessionStep) {
  ASSERT_TRUE(StartServerWithTable());
  // The same fields with a port nobody listens on (a refused connect, at once).
  EXPECT_EQ(Open(OpenStringAt("1", "alice", "secret"), 14), XAER_RMERR);
  EXPECT_EQ(drvXaOpenCount(), 0u);
  const std::string log = LogText();
  const std::string kept = OpenStringAt("1", "alice", "");
  EXPECT_NE(log.find("ODBC XA: XaObject::open\nODBC XA: " + kept + "\nODBC XA: MakeCorvantisConnection\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("secret"), std::string::npos);
  // The resource manager can be opened once the address is right.
  EXPECT_EQ(Open(OpenString("alice", "secret"), 14), XA_OK);
  EXPECT_EQ(Close(14), XA_OK);
}

TEST_F(XaSwitchTest, AnAdoptedSessionCommitsItsBranchAndStaysOpen) {
  ASSERT_TRUE(StartServerWithTable());
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  const uint16_t session = c->sessionHandle, logon = c->logonHandle;
  ASSERT_EQ(OpenAdopting(c, 5), XA_OK) << LogText();
  EXPECT_EQ(drvXaAdoptedConnection(5), c);
  char* kept = drvXaKeptOpenString(5);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(std::string(kept).find("secret"), std::string::npos);
  ramFree(kept);
  XID xid = XidOf(1, "g-adopt", "b");
  ASSERT_EQ(sw_->xa_start_entry(&xid, 5, TMNOFLAGS), XA_OK);
  ASSERT_EQ(Run(c, "INSERT INTO t VALUES(1)"), 0);
  ASSERT_EQ(sw_->xa_end_entry(&xid, 5, TMSUCCESS), XA_OK);
  EXPECT_EQ(CommittedRows(), 0);
  ASSERT_EQ(sw_->xa_prepare_entry(&xid, 5, TMNOFLAGS), XA_OK);
  EXPECT_EQ(CommittedRows(), 0);
  ASSERT_EQ(sw_->xa_commit_entry(&xid, 5, TMNOFLAGS), XA_OK);
  EXPECT_EQ(CommittedRows(), 1);
  // Rolled back, the next branch leaves nothing.
  XID second = XidOf(1, "g-adopt", "c");
  ASSERT_EQ(sw_->xa_start_entry(&second, 5, TMNOFLAGS), XA_OK);
  ASSERT_EQ(Run(c, "INSERT INTO t VALUES(2)"), 0);
  ASSERT_EQ(sw_->xa_end_entry(&second, 5, TMSUCCESS), XA_OK);
  ASSERT_EQ(sw_->xa_rollback_entry(&second, 5, TMNOFLAGS), XA_OK);
  EXPECT_EQ(CommittedRows(), 1);
  // One phase: no prepare.
  XID third = XidOf(1, "g-adopt", "d");
  ASSERT_EQ(sw_->xa_start_entry(&third, 5, TMNOFLAGS), XA_OK);
  ASSERT_EQ(Run(c, "INSERT INTO t VALUES(3)"), 0);
  ASSERT_EQ(sw_->xa_end_entry(&third, 5, TMSUCCESS), XA_OK);
  ASSERT_EQ(sw_->xa_commit_entry(&third, 5, TMONEPHASE), XA_OK);
  EXPECT_EQ(CommittedRows(), 2);
  // Closing the resource manager leaves the connection's session and logon as they were.
  ASSERT_EQ(Close(5), XA_OK);
  EXPECT_EQ(drvXaOpenCount(), 0u);
  EXPECT_EQ(c->sessionHandle, session);
  EXPECT_EQ(c->logonHandle, logon);
  ASSERT_EQ(Run(c, "INSERT INTO t VALUES(4)"), 0);
  EXPECT_EQ(CommittedRows(), 3);
}

TEST_F(XaSwitchTest, APreparedBranchIsRecoveredAndCommittedFromASecondOpen) {
  ASSERT_TRUE(StartServerWithTable());
  XID xid = XidOf(3, "g-recover", "b");
  {
    CorvantisConnection* c = Connect();
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(OpenAdopting(c, 7), XA_OK) << LogText();
    ASSERT_EQ(sw_->xa_start_entry(&xid, 7, TMNOFLAGS), XA_OK);
    ASSERT_EQ(Run(c, "INSERT INTO t VALUES(10)"), 0);
    ASSERT_EQ(sw_->xa_end_entry(&xid, 7, TMSUCCESS), XA_OK);
    ASSERT_EQ(sw_->xa_prepare_entry(&xid, 7, TMNOFLAGS), XA_OK);
    ASSERT_EQ(Close(7), XA_OK);
    // The preparing session goes; the branch stays with the server.
    EXPECT_EQ(c->disconnect(), SQL_SUCCESS);
  }
  EXPECT_EQ(CommittedRows(), 0);
  ASSERT_EQ(Open(OpenString("alice", "secret"), 8), XA_OK) << LogText();
  XID found[4] = {};
  const int n = sw_->xa_recover_entry(found, 4, 8, TMSTARTRSCAN | TMENDRSCAN);
  ASSERT_EQ(n, 1);
  EXPECT_TRUE(SameXid(found[0], xid));
  EXPECT_EQ(sw_->xa_recover_entry(nullptr, 1, 8, TMSTARTRSCAN), XAER_INVAL);
  EXPECT_EQ(sw_->xa_recover_entry(found, -1, 8, TMSTARTRSCAN), XAER_INVAL);
  EXPECT_EQ(sw_->xa_recover_entry(found, 4, 9, TMSTARTRSCAN), XAER_RMERR);
  ASSERT_EQ(sw_->xa_commit_entry(&found[0], 8, TMNOFLAGS), XA_OK);
  EXPECT_EQ(CommittedRows(), 1);
  EXPECT_EQ(sw_->xa_recover_entry(found, 4, 8, TMSTARTRSCAN | TMENDRSCAN), 0);
  EXPECT_EQ(Close(8), XA_OK);
}

TEST_F(XaSwitchTest, DisconnectingAnAdoptedConnectionRemovesItsResourceManager) {
  ASSERT_TRUE(StartServerWithTable());
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(OpenAdopting(c, 11), XA_OK) << LogText();
  EXPECT_EQ(drvXaOpenCount(), 1u);
  // No xa_close (or a failed one): the disconnect takes the object, nothing points at c.
  EXPECT_EQ(c->disconnect(), SQL_SUCCESS);
  EXPECT_EQ(drvXaOpenCount(), 0u);
  XID xid = XidOf(1, "g-gone", "b");
  EXPECT_EQ(sw_->xa_start_entry(&xid, 11, TMNOFLAGS), XAER_RMERR);
  EXPECT_EQ(Close(11), XAER_RMERR);
}

TEST_F(XaSwitchTest, AParkedConnectionIsAdoptedOnlyByItsOwnThread) {
  ASSERT_TRUE(StartServerWithTable());
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  char* text = nullptr;
  char* path = nullptr;
  ASSERT_EQ(c->getXaOpenInfo(&text, &path), 0);
  ramFree(path);
  std::thread other([&] { EXPECT_EQ(c->beforeXaOpen(), 0); });
  other.join();
  // This thread parked nothing: its open makes a session of its own.
  ASSERT_EQ(sw_->xa_open_entry(text, 12, TMNOFLAGS), XA_OK) << LogText();
  EXPECT_EQ(drvXaAdoptedConnection(12), nullptr);
  // The other thread's slot still holds c for that thread's open.
  int adoptedRc = -100;
  CorvantisConnection* adopted = nullptr;
  std::thread opener([&] {
    adoptedRc = sw_->xa_open_entry(text, 13, TMNOFLAGS);
    adopted = drvXaAdoptedConnection(13);
  });
  opener.join();
  EXPECT_EQ(adoptedRc, XA_OK);
  EXPECT_EQ(adopted, nullptr);  // a new thread is another thread: nothing parked there
  drvXaWipeFree(text);
  EXPECT_EQ(Close(12), XA_OK);
  EXPECT_EQ(Close(13), XA_OK);
  // The slot is emptied with the connection.
  EXPECT_EQ(c->disconnect(), SQL_SUCCESS);
}

TEST_F(XaSwitchTest, TwoThreadsEachWithItsOwnRmid) {
  ASSERT_TRUE(StartServerWithTable());
  const std::string info = OpenString("alice", "secret");
  int results[2][5] = {};
  auto work = [&](int i) {
    const int rmid = 20 + i;
    results[i][0] = Open(info, rmid);
    for (int round = 0; round < 3; ++round) {
      XID xid = XidOf(9, "g-thread-" + std::to_string(i), "r" + std::to_string(round));
      results[i][1] |= sw_->xa_start_entry(&xid, rmid, TMNOFLAGS);
      results[i][2] |= sw_->xa_end_entry(&xid, rmid, TMSUCCESS);
      results[i][3] |= sw_->xa_rollback_entry(&xid, rmid, TMNOFLAGS);
    }
    results[i][4] = Close(rmid);
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  for (auto& r : results) {
    for (int v : r) EXPECT_EQ(v, XA_OK);
  }
  EXPECT_EQ(drvXaOpenCount(), 0u);
}

TEST_F(XaSwitchTest, EveryAllocationOfAnOpenFailingInTurn) {
  ASSERT_TRUE(StartServerWithTable());
  const std::string info = OpenString("alice", "secret");
  int n = 1;
  for (; n < 3000; ++n) {
    int rc = 0;
    bool fired = false;
    {
      crvtest::FailNth fail(n);
      rc = Open(info, 30);
      fired = crvtest::FailNth::Fired();
    }
    if (rc == XA_OK) {
      EXPECT_EQ(drvXaOpenCount(), 1u) << n;
      EXPECT_EQ(Close(30), XA_OK) << n;
    } else {
      EXPECT_EQ(rc, XAER_RMERR) << n;
    }
    EXPECT_EQ(drvXaOpenCount(), 0u) << n;
    if (!fired) break;
  }
  EXPECT_LT(n, 3000);
  EXPECT_GT(n, 10);
}

}  // namespace
