// The XA verbs through the client core against a real crvtestsrv: Start-End-Prepare-Recover-
// Commit, a prepared branch that outlives its connection and is recovered and committed by
// another, Rollback, one-phase commit, and the X/Open codes for an unknown id, a duplicate id
// and a wrong state.  The session is opened with the session manager as the lifecycle tests do.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "VOCV/voattrl.h"
#include "core_session_fixture.h"
#include "vobb/bufmgr.h"
#include "vobb/strmlib.h"
#include "vonet/sesmgr.h"
#include "voccore/cccntxt.h"
#include "voccore/ccutil.h"
#include "voccore/ccxa.h"
#include "voccore/ktapi.h"

namespace {

STRM_Xid xidOf(long format, const std::string& gtrid, const std::string& bqual) {
  STRM_Xid x{};
  x.formatID = format;
  x.gtrid_length = long(gtrid.size());
  x.bqual_length = long(bqual.size());
  std::memcpy(x.data, gtrid.data(), gtrid.size());
  std::memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
  return x;
}
bool sameXid(const STRM_Xid& a, const STRM_Xid& b) {
  return a.formatID == b.formatID && a.gtrid_length == b.gtrid_length && a.bqual_length == b.bqual_length &&
         std::memcmp(a.data, b.data, size_t(a.gtrid_length + a.bqual_length)) == 0;
}

class CoreXaTest : public crvtest::CoreSessionTest {
 protected:
  CoreXaTest() : CoreSessionTest("sales") {}
  static std::string firstDiagnostic(uint16_t handle, uint16_t type) {
    CCCNTXT_DiagRecord record{};
    if (KTGetDiagnostic(handle, type, 1, &record, nullptr) != 0) return {};
    return record.text;
  }
  // A connection logged on to sales with XA open on the logon.
  uint16_t xaLogon(uint16_t* connection) {
    *connection = connect();
    if (*connection == 0) return 0;
    VORN_AttrList* list = nullptr;
    EXPECT_EQ(VORN_AttrList_Create(&list), 0);
    VORN_AttrList_AddString(&list, 3000, "alice");
    VORN_AttrList_AddString(&list, 3001, "secret");
    VORN_AttrList_AddString(&list, 36, "sales");
    uint16_t logon = 0;
    EXPECT_EQ(KTLogon(*connection, list, &logon), 0);
    VORN_AttrList_Destroy(list);
    int32_t rc = 99;
    EXPECT_EQ(KTXAOpen(logon, "", 0, 0, &rc), 0) << firstDiagnostic(logon, 2);
    EXPECT_EQ(rc, CL_XA_OK);
    return logon;
  }
  // The XA return code of one branch verb; 1000 + the stub's result when that failed.
  static int32_t call(int32_t (*fn)(uint16_t, const STRM_Xid*, int32_t, int32_t, int32_t*), uint16_t logon,
                      const STRM_Xid& xid, uint32_t flags = 0) {
    int32_t rc = 99;
    const int32_t result = fn(logon, &xid, 0, int32_t(flags), &rc);
    return result == 0 ? rc : 1000 + result;
  }

  // Rows of t as a connection of its own sees them: committed work only.
  int committedRows() {
    sqlite3* db = nullptr;
    int count = -1;
    if (sqlite3_open_v2(dir_.file("sales.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
      sqlite3_exec(
          db, "SELECT count(*) FROM t",
          [](void* out, int, char** values, char**) {
            *static_cast<int*>(out) = std::stoi(values[0]);
            return 0;
          },
          &count, nullptr);
    sqlite3_close(db);
    return count;
  }
  static std::string execDirect(uint16_t cursor, const char* sql) {
    int32_t rows = 0;
    int16_t s1 = 0, s2 = 0;
    const int32_t rc = KTExecDirect(cursor, sql, nullptr, &rows, &s1, &s2, 0);
    return rc == 0 ? std::string() : std::to_string(rc) + ": " + firstDiagnostic(cursor, 3);
  }

};

TEST_F(CoreXaTest, BranchWorkIsCommittedOnlyByItsCommit) {
  uint16_t c1 = 0, c2 = 0;
  const uint16_t first = xaLogon(&c1);
  ASSERT_NE(first, 0);
  uint16_t cursor = 0;
  ASSERT_EQ(KTOpen(first, "C", &cursor), 0);
  ASSERT_EQ(execDirect(cursor, "CREATE TABLE t(x INTEGER)"), "");
  ASSERT_EQ(KTCommit(first), 0);
  const STRM_Xid kept = xidOf(5, "kept", "1"), dropped = xidOf(5, "dropped", "1");
  // A branch rolled back leaves nothing.
  EXPECT_EQ(call(KTXAStart, first, dropped), CL_XA_OK);
  EXPECT_EQ(execDirect(cursor, "INSERT INTO t VALUES(1)"), "");
  EXPECT_EQ(call(KTXAEnd, first, dropped, CL_TMSUCCESS), CL_XA_OK);
  EXPECT_EQ(call(KTXARollback, first, dropped), CL_XA_OK);
  EXPECT_EQ(committedRows(), 0);
  // A prepared branch keeps its work through the end of its connection...
  EXPECT_EQ(call(KTXAStart, first, kept), CL_XA_OK);
  EXPECT_EQ(execDirect(cursor, "INSERT INTO t VALUES(2)"), "");
  EXPECT_EQ(execDirect(cursor, "INSERT INTO t VALUES(3)"), "");
  EXPECT_EQ(call(KTXAEnd, first, kept, CL_TMSUCCESS), CL_XA_OK);
  EXPECT_EQ(call(KTXAPrepare, first, kept), CL_XA_OK);
  EXPECT_EQ(committedRows(), 0);
  EXPECT_EQ(KTDisconnect(c1), 0);
  EXPECT_EQ(committedRows(), 0);
  // ...and another connection's commit makes it visible.
  const uint16_t second = xaLogon(&c2);
  ASSERT_NE(second, 0);
  STRM_Xid found[2] = {};
  int32_t n = 99;
  ASSERT_EQ(KTXARecover(second, found, 2, 0, int32_t(CL_TMSTARTRSCAN | CL_TMENDRSCAN), &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_TRUE(sameXid(found[0], kept));
  EXPECT_EQ(call(KTXACommit, second, found[0]), CL_XA_OK);
  EXPECT_EQ(committedRows(), 2);
  EXPECT_EQ(KTDisconnect(c2), 0);
}

TEST_F(CoreXaTest, StartEndPrepareRecoverCommit) {
  uint16_t c = 0;
  const uint16_t logon = xaLogon(&c);
  ASSERT_NE(logon, 0);
  const STRM_Xid xid = xidOf(0x1234, "global-1", "branch");
  EXPECT_EQ(call(KTXAStart, logon, xid), CL_XA_OK);
  EXPECT_EQ(call(KTXAEnd, logon, xid, CL_TMSUCCESS), CL_XA_OK);
  EXPECT_EQ(call(KTXAPrepare, logon, xid), CL_XA_OK);
  STRM_Xid found[4] = {};
  int32_t n = 99;
  ASSERT_EQ(KTXARecover(logon, found, 4, 0, int32_t(CL_TMSTARTRSCAN | CL_TMENDRSCAN), &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_TRUE(sameXid(found[0], xid));
  EXPECT_EQ(call(KTXACommit, logon, found[0]), CL_XA_OK);
  EXPECT_EQ(call(KTXACommit, logon, xid), CL_XAER_NOTA);
  n = 99;
  ASSERT_EQ(KTXARecover(logon, found, 4, 0, int32_t(CL_TMSTARTRSCAN | CL_TMENDRSCAN), &n), 0);
  EXPECT_EQ(n, 0);
  int32_t rc = 99;
  EXPECT_EQ(KTXAClose(logon, "", 0, 0, &rc), 0);
  EXPECT_EQ(rc, CL_XA_OK);
  EXPECT_EQ(KTLogoff(logon), 0);
  EXPECT_EQ(KTDisconnect(c), 0);
}

TEST_F(CoreXaTest, PreparedBranchIsRecoveredByAnotherConnection) {
  uint16_t c1 = 0, c2 = 0;
  const uint16_t first = xaLogon(&c1);
  ASSERT_NE(first, 0);
  const STRM_Xid xid = xidOf(7, "outlives", "its-session");
  EXPECT_EQ(call(KTXAStart, first, xid), CL_XA_OK);
  EXPECT_EQ(call(KTXAEnd, first, xid, CL_TMSUCCESS), CL_XA_OK);
  EXPECT_EQ(call(KTXAPrepare, first, xid), CL_XA_OK);
  EXPECT_EQ(KTLogoff(first), 0);
  EXPECT_EQ(KTDisconnect(c1), 0);

  const uint16_t second = xaLogon(&c2);
  ASSERT_NE(second, 0);
  // Room for one: the server sends one, and a second prepared branch is found by the next call.
  const STRM_Xid more = xidOf(7, "outlives", "too");
  EXPECT_EQ(call(KTXAStart, second, more), CL_XA_OK);
  EXPECT_EQ(call(KTXAEnd, second, more, CL_TMSUCCESS), CL_XA_OK);
  EXPECT_EQ(call(KTXAPrepare, second, more), CL_XA_OK);
  STRM_Xid found[2] = {};
  int32_t n = 99;
  ASSERT_EQ(KTXARecover(second, found, 1, 0, int32_t(CL_TMSTARTRSCAN), &n), 0);
  ASSERT_EQ(n, 1);
  ASSERT_EQ(KTXARecover(second, found + 1, 1, 0, int32_t(CL_TMENDRSCAN), &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_TRUE((sameXid(found[0], xid) && sameXid(found[1], more)) ||
              (sameXid(found[0], more) && sameXid(found[1], xid)));
  EXPECT_EQ(call(KTXACommit, second, xid), CL_XA_OK);
  EXPECT_EQ(call(KTXARollback, second, more), CL_XA_OK);
  EXPECT_EQ(KTDisconnect(c2), 0);
}

TEST_F(CoreXaTest, RollbackOnePhaseAndTheErrorCodes) {
  uint16_t c = 0;
  const uint16_t logon = xaLogon(&c);
  ASSERT_NE(logon, 0);
  const STRM_Xid a = xidOf(1, "a", "1"), b = xidOf(1, "b", "1");
  EXPECT_EQ(call(KTXACommit, logon, a), CL_XAER_NOTA);
  EXPECT_EQ(call(KTXAStart, logon, a), CL_XA_OK);
  EXPECT_EQ(call(KTXAPrepare, logon, a), CL_XAER_PROTO);  // still active
  EXPECT_EQ(call(KTXAEnd, logon, a, CL_TMSUCCESS), CL_XA_OK);
  EXPECT_EQ(call(KTXAStart, logon, a), CL_XAER_DUPID);
  EXPECT_EQ(call(KTXAForget, logon, a), CL_XAER_PROTO);
  EXPECT_EQ(call(KTXARollback, logon, a), CL_XA_OK);
  EXPECT_EQ(call(KTXARollback, logon, a), CL_XAER_NOTA);
  EXPECT_EQ(call(KTXAStart, logon, b), CL_XA_OK);
  EXPECT_EQ(call(KTXAEnd, logon, b, CL_TMSUCCESS), CL_XA_OK);
  EXPECT_EQ(call(KTXACommit, logon, b, CL_TMONEPHASE), CL_XA_OK);
  // An id that cannot travel never reaches the server; the logon goes on.
  STRM_Xid bad = a;
  bad.bqual_length = 0;
  EXPECT_EQ(call(KTXAStart, logon, bad), 1002);
  EXPECT_EQ(call(KTXAStart, logon, b), CL_XA_OK);
  EXPECT_EQ(call(KTXAEnd, logon, b, CL_TMFAIL), CL_XA_RBROLLBACK);
  EXPECT_EQ(call(KTXAPrepare, logon, b), CL_XA_RBROLLBACK);
  EXPECT_EQ(KTDisconnect(c), 0);
}

}  // namespace
