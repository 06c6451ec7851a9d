// The test server's XA verbs through the dispatcher, in-process: the X/Open states and their
// return codes, work done through the logon landing in the branch, a prepared branch outliving
// its session and ended by another, the recovery scan clamped to the asked count, caps and
// unreadable requests, allocation failures in one dispatch, and sessions on several threads.
#include "xa_verbs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VOCV/voattrl.h"
#include "config.h"
#include "core_dispatch.h"
#include "sql_verbs.h"
#include "support/fail_nth.h"
#include "support/scratch_dir.h"
#include "testserver/logon_body.h"
#include "testserver/wire_bytes.h"
#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"
#include "voccore/ccxa.h"

namespace crvtestsrv {
namespace {

using wire::Bytes;
using Items = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

// Lays the two id parts end to end in data with no separator, so only the two lengths tell where
// one stops: xidOf(1, "abc", "de") gives lengths 3 and 2 and data beginning "abcde". Neither size
// is checked here, so callers must keep both parts together within data.
STRM_Xid xidOf(long format, const std::string& gtrid, const std::string& bqual) {
  STRM_Xid x{};
  x.formatID = format;
  x.gtrid_length = long(gtrid.size());
  x.bqual_length = long(bqual.size());
  std::memcpy(x.data, gtrid.data(), gtrid.size());
  std::memcpy(x.data + gtrid.size(), bqual.data(), bqual.size());
  return x;
}
// Writes the format as four big-endian bytes, each length as one byte, then just the used part of
// data. xidOf(1, "abc", "de") becomes 00 00 00 01 03 02 and the five letters, 11 bytes. The tests
// also compare ids through this form, which leaves the unused tail of data out of the comparison.
std::vector<uint8_t> wireOf(const STRM_Xid& x) {
  Bytes b;
  b.be32(uint32_t(int32_t(x.formatID)));
  b.b.push_back(uint8_t(x.gtrid_length));
  b.b.push_back(uint8_t(x.bqual_length));
  b.b.insert(b.b.end(), x.data, x.data + x.gtrid_length + x.bqual_length);
  return b.b;
}

// Drives the verbs as a client would, by number: 12 logs on and 13 logs off, 21 and 22 open and
// close XA, 23 starts, joins or resumes a branch, 27 ends the association, 24 prepares, 25
// commits, 26 rolls back, 28 scans for prepared branches, and 5 commits the logon's own work.
// State that lasts from one call to the next sits in the SessionState and in store_, which the
// sessions of a test share.
class XaVerbsTest : public ::testing::Test {
 protected:
  // The buffer manager is created from the root context, so the context comes first. Table t is
  // made on a connection that is closed again before any logon, so each test starts from an empty,
  // committed table.
  void SetUp() override {
    ASSERT_EQ(CNTXT_CreateRoot(&root_, 1, nullptr), 0);
    ASSERT_EQ(BUFMGR_Create(root_, &buffers_, nullptr), 0);
    ASSERT_EQ(BUFMGR_Start(buffers_, nullptr), 0);
    registerCoreVerbs(registry_);
    registerXaVerbs(registry_, store_);
    path_ = dir_.file("sales.db");
    ASSERT_EQ(setDatabaseKey(config_, "sales", "path", path_), "");
    ASSERT_EQ(setUserKey(config_, "alice", "password", "secret"), "");
    ASSERT_EQ(finishConfig(config_), "");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE t(x INTEGER)", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  // Sessions go first, while the store, the config they point to and the buffer manager still
  // exist. The rest is undone in the reverse order of SetUp.
  void TearDown() override {
    sessions_.clear();
    BUFMGR_Stop(buffers_, nullptr);
    BUFMGR_Destroy(buffers_, nullptr);
    CNTXT_Exit(root_, 1, nullptr);
  }

  // Each session is held by its own heap pointer, so the returned reference stays valid while
  // sessions_ grows. It dangles after sessions_.clear(), which the tests use to end sessions.
  SessionState& newSession() {
    sessions_.push_back(std::make_unique<SessionState>());
    sessions_.back()->config = &config_;
    return *sessions_.back();
  }
  // Builds a new dispatcher for each request, so nothing can carry over between calls inside it.
  // Dispatch is expected to return true even when the verb is refused, because a refusal is itself
  // a reply. A malformed reply makes parseChainReply throw, which fails the test.
  wire::ChainReply run(SessionState& s, const Items& items) {
    RequestDispatcher dispatcher(registry_, buffers_);
    std::vector<uint8_t> request = wire::chain(9, items);
    std::vector<uint8_t> reply;
    EXPECT_TRUE(dispatcher.dispatch(s, request.data(), request.size(), reply));
    return wire::parseChainReply(reply);
  }
  std::vector<uint8_t> logonBody() { return srvtest::logonBody(buffers_, "sales"); }
  // Logs on to sales and opens XA on the logon; its server id.
  uint16_t logOn(SessionState& s, bool xaOpen = true) {
    auto reply = run(s, {{12, logonBody()}});
    EXPECT_EQ(reply.status, 0u);
    if (reply.items.size() != 1) return 0;
    wire::Reader r(reply.items[0].body);
    const uint16_t id = uint16_t(r.cu());
    // Without this step the logon exists but XA is closed on it, which is the state
    // BranchesNeedXaOpenAndNoLocalTransaction starts from.
    if (xaOpen) {
      EXPECT_EQ(openClose(s, 21, id), CL_XA_OK);
    }
    return id;
  }
  // One XA verb's return code; INT32_MIN when the reply is not a single status-0 code.
  int32_t xa(SessionState& s, uint32_t verb, uint16_t logon, const STRM_Xid& xid, uint32_t flags = 0) {
    // The flags travel as a signed compact integer, so a flag in the top bit goes out as a
    // negative number: 0x80000000 is outside -127..127 and is sent as the byte 0x80 followed by 80
    // 00 00 00.
    return code(run(s, {{verb, Bytes().cu(logon).raw(wireOf(xid)).ci(0).ci(int32_t(flags)).b}}));
  }
  int32_t openClose(SessionState& s, uint32_t verb, uint16_t logon, uint32_t flags = 0) {
    // The open and close bodies carry a string where the other verbs carry an id, hence a helper
    // of their own.
    return code(run(s, {{verb, Bytes().cu(logon).str("ignored").ci(0).ci(int32_t(flags)).b}}));
  }
  // Bytes left over after the code also give INT32_MIN, so a reply with a correct code but a wrong
  // shape does not pass.
  static int32_t code(const wire::ChainReply& reply) {
    if (reply.status != 0 || reply.items.size() != 1) return INT32_MIN;
    wire::Reader r(reply.items[0].body);
    const int32_t rc = r.ci();
    return r.done() ? rc : INT32_MIN;
  }
  // XaRecover: the return code and the ids.
  int32_t recover(SessionState& s, uint16_t logon, int32_t count, uint32_t flags, std::vector<STRM_Xid>* ids) {
    // Ids are appended to the caller's vector, never cleared, so successive calls of one scan
    // collect into one list.
    auto reply = run(s, {{28, Bytes().cu(logon).ci(count).ci(0).ci(int32_t(flags)).b}});
    if (reply.status != 0 || reply.items.size() != 1) return INT32_MIN;
    wire::Reader r(reply.items[0].body);
    const int32_t n = r.ci();
    // The first value is either the number of ids or a negative return code. For a code the loop
    // runs zero times, and the body must then end right there for the code to be returned.
    for (int32_t i = 0; i < n; ++i) {
      STRM_Xid x{};
      // Going through int32_t keeps the sign of a negative format id where long is wider than 32
      // bits.
      x.formatID = int32_t(r.be32());
      x.gtrid_length = r.byte();
      x.bqual_length = r.byte();
      for (long j = 0; j < x.gtrid_length + x.bqual_length; ++j) x.data[j] = char(r.byte());
      ids->push_back(x);
    }
    return r.done() ? n : INT32_MIN;
  }
  // Reports failure to the caller instead of asserting, because one test expects an insert to be
  // refused.
  static bool insert(SessionState& s, uint16_t logon, int value) {
    // Statements of the logon run on whatever connection stands in its place.
    std::string sql = "INSERT INTO t VALUES(" + std::to_string(value) + ")";
    return sqlite3_exec(s.logons.at(logon).db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Rows of t as a separate connection sees them (committed work only).
  int committedRows() {
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    // Stays -1 if the query fails, so a failed read cannot be taken for an empty table.
    int count = -1;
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

  crvtest::ScratchDir dir_;
  std::string path_;
  CNTXT_Context* root_ = nullptr;
  BUFMGR_Manager* buffers_ = nullptr;
  XaBranchStore store_;  // outlives the sessions
  VerbRegistry registry_;
  ServerConfig config_;
  std::vector<std::unique_ptr<SessionState>> sessions_;
};

TEST_F(XaVerbsTest, PreparedBranchOutlivesItsSessionAndIsCommittedByAnother) {
  SessionState& first = newSession();
  const uint16_t logon = logOn(first);
  const STRM_Xid xid = xidOf(1, "abc", "de");
  // Remembered so the test can tell when the logon's db pointer is swapped for the branch's
  // connection and when it is put back.
  sqlite3* own = first.logons.at(logon).db;
  EXPECT_EQ(xa(first, 23, logon, xid), CL_XA_OK);
  EXPECT_NE(first.logons.at(logon).db, own);  // the branch's connection stands in
  ASSERT_TRUE(insert(first, logon, 1));
  ASSERT_TRUE(insert(first, logon, 2));
  EXPECT_EQ(xa(first, 27, logon, xid, CL_TMSUCCESS), CL_XA_OK);
  EXPECT_EQ(first.logons.at(logon).db, own);
  EXPECT_EQ(xa(first, 24, logon, xid), CL_XA_OK);
  EXPECT_EQ(committedRows(), 0);
  // The reference first is dead from here on. The prepared branch must now be held by store_
  // alone, still uncommitted.
  sessions_.clear();  // the preparing session goes
  EXPECT_EQ(committedRows(), 0);

  SessionState& second = newSession();
  const uint16_t other = logOn(second);
  std::vector<STRM_Xid> ids;
  // Both scan flags together open and close the scan in a single call.
  EXPECT_EQ(recover(second, other, 10, CL_TMSTARTRSCAN | CL_TMENDRSCAN, &ids), 1);
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_EQ(wireOf(ids[0]), wireOf(xid));
  EXPECT_EQ(xa(second, 25, other, ids[0]), CL_XA_OK);
  EXPECT_EQ(committedRows(), 2);
  // The commit removed the branch, so its id is now unknown and a second commit finds nothing.
  EXPECT_EQ(xa(second, 25, other, ids[0]), CL_XAER_NOTA);
  EXPECT_EQ(store_.size(), 0u);
}

// A branch runs on a connection other than the logon's, so the ban on ATTACH has to hold there
// too. The file check shows that the refused statement did not create the other database either.
TEST_F(XaVerbsTest, BranchConnectionIsGuardedLikeTheLogons) {
  SessionState& s = newSession();
  const uint16_t logon = logOn(s);
  EXPECT_EQ(xa(s, 23, logon, xidOf(1, "guard", "b")), CL_XA_OK);
  const std::string attach = "ATTACH DATABASE '" + dir_.file("other.db") + "' AS other";
  EXPECT_NE(sqlite3_exec(s.logons.at(logon).db, attach.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("other.db")));
}

TEST_F(XaVerbsTest, RollbackAndOnePhaseCommit) {
  SessionState& s = newSession();
  const uint16_t logon = logOn(s);
  const STRM_Xid a = xidOf(1, "a", "1"), b = xidOf(1, "b", "1"), c = xidOf(1, "c", "1");
  // Rolled back after prepare.
  EXPECT_EQ(xa(s, 23, logon, a), CL_XA_OK);
  ASSERT_TRUE(insert(s, logon, 1));
  EXPECT_EQ(xa(s, 27, logon, a, CL_TMSUCCESS), CL_XA_OK);
  EXPECT_EQ(xa(s, 24, logon, a), CL_XA_OK);
  EXPECT_EQ(xa(s, 26, logon, a), CL_XA_OK);
  // Rolled back without prepare.
  EXPECT_EQ(xa(s, 23, logon, b), CL_XA_OK);
  ASSERT_TRUE(insert(s, logon, 2));
  EXPECT_EQ(xa(s, 27, logon, b, CL_TMSUCCESS), CL_XA_OK);
  EXPECT_EQ(xa(s, 26, logon, b), CL_XA_OK);
  EXPECT_EQ(committedRows(), 0);
  // One phase.
  EXPECT_EQ(xa(s, 23, logon, c), CL_XA_OK);
  ASSERT_TRUE(insert(s, logon, 3));
  EXPECT_EQ(xa(s, 27, logon, c, CL_TMSUCCESS), CL_XA_OK);
  // One-phase commit is sent straight after the end, with no prepare between them.
  EXPECT_EQ(xa(s, 25, logon, c, CL_TMONEPHASE), CL_XA_OK);
  EXPECT_EQ(committedRows(), 1);
  EXPECT_EQ(store_.size(), 0u);
  // The logon's own work is its own again.
  ASSERT_TRUE(insert(s, logon, 4));
  // Rows 3 and 4 are the two counted. Row 4 is visible without a commit verb, which shows that it
  // did not land in an open transaction.
  EXPECT_EQ(committedRows(), 2);
}

// One scripted call and the return code it must give.
struct Step {
  uint32_t verb;
  char xid;        // 'a' or 'b'
  uint32_t flags;
  int32_t rc;
};

TEST_F(XaVerbsTest, StatesAnswerTheXOpenCodes) {
  // Each script leaves no branch behind, so the next can use 'a' again. In "wrong states", 'a' is
  // first active, where prepare, commit, rollback and XA close are all refused; once ended, a
  // two-phase commit is still refused for want of a prepare; once prepared, a second prepare, a
  // one-phase commit and a join are refused, and the plain commit succeeds. In "failed branch",
  // the prepare that answers CL_XA_RBROLLBACK also drops the branch, so repeating it gives
  // CL_XAER_NOTA.
  const std::vector<std::pair<const char*, std::vector<Step>>> scripts = {
      {"unknown ids", {{24, 'a', 0, CL_XAER_NOTA}, {25, 'a', 0, CL_XAER_NOTA}, {26, 'a', 0, CL_XAER_NOTA},
                       {27, 'a', CL_TMSUCCESS, CL_XAER_NOTA}, {29, 'a', 0, CL_XAER_NOTA},
                       {23, 'a', CL_TMJOIN, CL_XAER_NOTA}, {23, 'a', CL_TMRESUME, CL_XAER_NOTA}}},
      {"duplicate and busy", {{23, 'a', 0, CL_XA_OK}, {23, 'b', 0, CL_XAER_PROTO}, {27, 'a', CL_TMSUCCESS, CL_XA_OK},
                              {23, 'a', 0, CL_XAER_DUPID}, {26, 'a', 0, CL_XA_OK}}},
      {"wrong states", {{23, 'a', 0, CL_XA_OK}, {24, 'a', 0, CL_XAER_PROTO}, {25, 'a', CL_TMONEPHASE, CL_XAER_PROTO},
                        {26, 'a', 0, CL_XAER_PROTO}, {27, 'b', CL_TMSUCCESS, CL_XAER_NOTA},
                        {22, 'a', 0, CL_XAER_PROTO}, {27, 'a', CL_TMSUCCESS, CL_XA_OK},
                        {25, 'a', 0, CL_XAER_PROTO}, {29, 'a', 0, CL_XAER_PROTO}, {24, 'a', 0, CL_XA_OK},
                        {24, 'a', 0, CL_XAER_PROTO}, {25, 'a', CL_TMONEPHASE, CL_XAER_PROTO},
                        {23, 'a', CL_TMJOIN, CL_XAER_PROTO}, {25, 'a', 0, CL_XA_OK}}},
      {"suspend and resume", {{23, 'a', 0, CL_XA_OK}, {27, 'a', CL_TMSUSPEND, CL_XA_OK},
                              {23, 'a', CL_TMJOIN, CL_XAER_PROTO}, {24, 'a', 0, CL_XAER_PROTO},
                              {23, 'a', CL_TMRESUME, CL_XA_OK}, {27, 'a', CL_TMSUCCESS, CL_XA_OK},
                              {23, 'a', CL_TMJOIN, CL_XA_OK}, {27, 'a', CL_TMSUCCESS, CL_XA_OK},
                              {25, 'a', CL_TMONEPHASE, CL_XA_OK}}},
      {"failed branch", {{23, 'a', 0, CL_XA_OK}, {27, 'a', CL_TMFAIL, CL_XA_RBROLLBACK},
                         {23, 'a', CL_TMJOIN, CL_XA_RBROLLBACK}, {24, 'a', 0, CL_XA_RBROLLBACK},
                         {24, 'a', 0, CL_XAER_NOTA}}},
      {"bad flags", {{23, 'a', CL_TMJOIN | CL_TMRESUME, CL_XAER_INVAL}, {23, 'a', CL_TMSUCCESS, CL_XAER_INVAL},
                     {23, 'a', CL_TMASYNC, CL_XAER_ASYNC}, {23, 'a', 0, CL_XA_OK}, {27, 'a', 0, CL_XAER_INVAL},
                     {27, 'a', CL_TMSUCCESS | CL_TMFAIL, CL_XAER_INVAL}, {27, 'a', CL_TMSUCCESS, CL_XA_OK},
                     {24, 'a', CL_TMONEPHASE, CL_XAER_INVAL}, {26, 'a', CL_TMJOIN, CL_XAER_INVAL},
                     {26, 'a', 0, CL_XA_OK}}},
  };
  for (const auto& [name, steps] : scripts) {
    SCOPED_TRACE(name);
    sessions_.clear();
    SessionState& s = newSession();
    const uint16_t logon = logOn(s);
    int index = 0;
    for (const Step& step : steps) {
      SCOPED_TRACE(index++);
      const STRM_Xid xid = xidOf(7, std::string(1, step.xid), "q");
      // Verbs 21 and 22 take no id, so for them the step's xid letter has no effect.
      const int32_t rc = step.verb == 21 || step.verb == 22 ? openClose(s, step.verb, logon, step.flags)
                                                            : xa(s, step.verb, logon, xid, step.flags);
      EXPECT_EQ(rc, step.rc);
    }
  }
}

TEST_F(XaVerbsTest, BranchesNeedXaOpenAndNoLocalTransaction) {
  SessionState& s = newSession();
  const uint16_t logon = logOn(s, false);
  const STRM_Xid xid = xidOf(1, "g", "b");
  EXPECT_EQ(xa(s, 23, logon, xid), CL_XAER_PROTO);
  std::vector<STRM_Xid> ids;
  EXPECT_EQ(recover(s, logon, 4, CL_TMSTARTRSCAN, &ids), CL_XAER_PROTO);
  EXPECT_EQ(openClose(s, 21, logon), CL_XA_OK);
  std::string error;
  // Opens the local transaction directly on the logon's state, without a verb, so that only the
  // branch start is under test.
  ASSERT_TRUE(beginTransaction(s.logons.at(logon), error));
  EXPECT_EQ(xa(s, 23, logon, xid), CL_XAER_OUTSIDE);
  EXPECT_EQ(store_.size(), 0u);
  EXPECT_EQ(openClose(s, 22, logon), CL_XA_OK);
  // Nothing in the test ended the local transaction, yet the answer is CL_XAER_PROTO and not
  // CL_XAER_OUTSIDE: with XA closed, that refusal is the one reported.
  EXPECT_EQ(xa(s, 23, logon, xid), CL_XAER_PROTO);
}

TEST_F(XaVerbsTest, LocalCommitInsideABranchLeavesNothingToPrepare) {
  SessionState& s = newSession();
  const uint16_t logon = logOn(s);
  const STRM_Xid xid = xidOf(1, "g", "b");
  EXPECT_EQ(xa(s, 23, logon, xid), CL_XA_OK);
  ASSERT_TRUE(insert(s, logon, 1));
  // While the branch is associated, the logon's commit verb works on the branch's connection and
  // finishes the transaction that the branch was to prepare.
  auto commit = run(s, {{5, Bytes().cu(logon).b}});
  EXPECT_EQ(commit.status, 0u);
  EXPECT_EQ(xa(s, 27, logon, xid, CL_TMSUCCESS), 105);
  // The failed prepare also removes the branch, as the empty store below shows.
  EXPECT_EQ(xa(s, 24, logon, xid), CL_XA_RBROLLBACK);
  EXPECT_EQ(store_.size(), 0u);
}

// A cursor's statement prepared before the logon's connection changed (a branch began or ended)
// runs on the connection standing in for the logon now: its work belongs to that transaction.
TEST_F(XaVerbsTest, AStatementPreparedBeforeTheBranchRunsInsideIt) {
  // The fixture registers just the core and XA verbs. This test also needs the SQL ones to prepare
  // and execute through a cursor.
  registerSqlVerbs(registry_);
  SessionState& s = newSession();
  const uint16_t logon = logOn(s);
  auto opened = run(s, {{16, Bytes().cu(logon).b}});
  ASSERT_EQ(opened.status, 0u);
  ASSERT_EQ(opened.items.size(), 1u);
  const uint16_t cursor = uint16_t(wire::Reader(opened.items[0].body).cu());
  ASSERT_EQ(run(s, {{1, Bytes().cu(cursor).str("INSERT INTO t VALUES(7)").b}}).status, 0u);
  // Executes the cursor without sending its SQL again, so all three runs below rest on the single
  // prepare above.
  const auto exec = [&] { return run(s, {{14, Bytes().cu(cursor).str("").b}}).status; };

  // Prepared on the logon's own connection, executed inside the branch: a rollback of the
  // branch takes the row back.
  const STRM_Xid a = xidOf(1, "prep", "1");
  EXPECT_EQ(xa(s, 23, logon, a), CL_XA_OK);
  EXPECT_EQ(exec(), 0u);
  EXPECT_EQ(xa(s, 27, logon, a, CL_TMSUCCESS), CL_XA_OK);
  EXPECT_EQ(xa(s, 26, logon, a), CL_XA_OK);
  EXPECT_EQ(committedRows(), 0);

  // Prepared (again) on the branch's connection, executed after the branch ended: the row is
  // the logon's own work, committed with it, and the branch's connection is not used again.
  const STRM_Xid b = xidOf(1, "prep", "2");
  EXPECT_EQ(xa(s, 23, logon, b), CL_XA_OK);
  EXPECT_EQ(exec(), 0u);
  EXPECT_EQ(xa(s, 27, logon, b, CL_TMSUCCESS), CL_XA_OK);
  EXPECT_EQ(xa(s, 25, logon, b, CL_TMONEPHASE), CL_XA_OK);
  EXPECT_EQ(committedRows(), 1);
  EXPECT_EQ(exec(), 0u);
  EXPECT_EQ(run(s, {{5, Bytes().cu(logon).b}}).status, 0u);
  // One row came with branch b and one with the logon's own commit. The run inside branch a was
  // rolled back and adds nothing.
  EXPECT_EQ(committedRows(), 2);
}

TEST_F(XaVerbsTest, EndingSessionsAndLogonsRollBackWhatWasNotPrepared) {
  {
    // The inner block ends the life of this reference along with the session that
    // sessions_.clear() destroys.
    SessionState& s = newSession();
    const uint16_t logon = logOn(s);
    // SQLite has one writer per database: the idle branch holds the write, the active one reads.
    EXPECT_EQ(xa(s, 23, logon, xidOf(1, "idle", "b")), CL_XA_OK);
    ASSERT_TRUE(insert(s, logon, 1));
    EXPECT_EQ(xa(s, 27, logon, xidOf(1, "idle", "b"), CL_TMSUCCESS), CL_XA_OK);
    EXPECT_EQ(xa(s, 23, logon, xidOf(1, "active", "b")), CL_XA_OK);
    EXPECT_FALSE(insert(s, logon, 2));
    EXPECT_EQ(committedRows(), 0);
    EXPECT_EQ(store_.size(), 2u);
    sessions_.clear();
    EXPECT_EQ(store_.size(), 0u);
    EXPECT_EQ(committedRows(), 0);
  }
  // A Logoff while the branch is associated takes the branch with it.
  SessionState& s = newSession();
  const uint16_t logon = logOn(s);
  EXPECT_EQ(xa(s, 23, logon, xidOf(1, "g", "b")), CL_XA_OK);
  ASSERT_TRUE(insert(s, logon, 3));
  EXPECT_EQ(run(s, {{13, Bytes().cu(logon).b}}).status, 0u);
  const uint16_t again = logOn(s);
  EXPECT_EQ(xa(s, 24, again, xidOf(1, "g", "b")), CL_XAER_NOTA);
  EXPECT_EQ(store_.size(), 0u);
  // The same id can be started again without CL_XAER_DUPID, a second sign that the logoff removed
  // the branch.
  EXPECT_EQ(xa(s, 23, again, xidOf(1, "g", "b")), CL_XA_OK);
  EXPECT_EQ(committedRows(), 0);
}

TEST_F(XaVerbsTest, RecoveryScanIsClampedToTheAskedCount) {
  SessionState& s = newSession();
  const uint16_t logon = logOn(s);
  for (int i = 0; i < 5; ++i) {
    const STRM_Xid xid = xidOf(3, "scan", std::to_string(i));
    EXPECT_EQ(xa(s, 23, logon, xid), CL_XA_OK);
    EXPECT_EQ(xa(s, 27, logon, xid, CL_TMSUCCESS), CL_XA_OK);
    EXPECT_EQ(xa(s, 24, logon, xid), CL_XA_OK);
  }
  // A branch not yet prepared is not in the scan.
  EXPECT_EQ(xa(s, 23, logon, xidOf(3, "open", "x")), CL_XA_OK);
  std::vector<STRM_Xid> ids;
  EXPECT_EQ(recover(s, logon, 2, CL_TMSTARTRSCAN, &ids), 2);
  EXPECT_EQ(recover(s, logon, 2, 0, &ids), 2);
  // Five prepared branches read two at a time come back as 2, 2 and 1. The flagless call in the
  // middle continues where the first stopped.
  EXPECT_EQ(recover(s, logon, 2, CL_TMENDRSCAN, &ids), 1);
  ASSERT_EQ(ids.size(), 5u);
  // The ids must come back in the order they were prepared, 0 to 4, with none repeated and none
  // skipped. The later calls append to ids too, so this check has to come before them.
  for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(wireOf(ids[i]), wireOf(xidOf(3, "scan", std::to_string(i))));
  EXPECT_EQ(recover(s, logon, 2, 0, &ids), CL_XAER_PROTO);  // no scan open
  EXPECT_EQ(recover(s, logon, -1, CL_TMSTARTRSCAN, &ids), CL_XAER_INVAL);
  EXPECT_EQ(recover(s, logon, 0, CL_TMSTARTRSCAN | CL_TMENDRSCAN, &ids), 0);
  // The count is an upper limit and not a number to fill: a huge value still returns the five that
  // exist. The start flag begins again from the first id, so ids already returned are returned
  // once more.
  EXPECT_EQ(recover(s, logon, 0x7FFFFFFF, CL_TMSTARTRSCAN | CL_TMENDRSCAN, &ids), 5);
}

TEST_F(XaVerbsTest, CapsBoundTheConnectionsAClientCanMake) {
  SessionState& s = newSession();
  const uint16_t logon = logOn(s);
  // Ending each branch leaves it idle but still counted against the session, and frees the logon
  // to start the next.
  for (size_t i = 0; i < kMaxXaBranchesPerSession; ++i) {
    const STRM_Xid xid = xidOf(9, "cap", std::to_string(i));
    ASSERT_EQ(xa(s, 23, logon, xid), CL_XA_OK) << i;
    ASSERT_EQ(xa(s, 27, logon, xid, CL_TMSUCCESS), CL_XA_OK) << i;
  }
  EXPECT_EQ(xa(s, 23, logon, xidOf(9, "cap", "over")), CL_XAER_RMERR);
  EXPECT_EQ(store_.size(), kMaxXaBranchesPerSession);
  // Preparing one makes room in the session.
  EXPECT_EQ(xa(s, 24, logon, xidOf(9, "cap", "0")), CL_XA_OK);
  // The id refused above starts cleanly now, so the refusal left no trace of it; otherwise the
  // answer would be CL_XAER_DUPID.
  EXPECT_EQ(xa(s, 23, logon, xidOf(9, "cap", "over")), CL_XA_OK);
}

TEST_F(XaVerbsTest, UnreadableRequestsAreDiagnosticsAndChangeNothing) {
  SessionState& s = newSession();
  const uint16_t logon = logOn(s);
  // Each body has one thing wrong. "length 65" supplies all 66 data bytes, so just the length is
  // at fault, while "data short" promises 9 + 9 bytes and supplies one. "unknown logon" is well
  // formed, but names a logon the session does not have.
  const std::vector<std::pair<const char*, Items>> bad = {
      {"empty", {{23, {}}}},
      {"length 0", {{23, Bytes().cu(logon).be32(1).raw({0, 1, 'x'}).ci(0).ci(0).b}}},
      {"length 65", {{23, Bytes().cu(logon).be32(1).raw({65, 1}).raw(std::vector<uint8_t>(66, 'y')).ci(0).ci(0).b}}},
      {"data short", {{23, Bytes().cu(logon).be32(1).raw({9, 9, 'a'}).b}}},
      {"no flags", {{24, Bytes().cu(logon).raw(wireOf(xidOf(1, "a", "b"))).ci(0).b}}},
      {"recover without count", {{28, Bytes().cu(logon).b}}},
      {"unknown logon", {{23, Bytes().cu(999).raw(wireOf(xidOf(1, "a", "b"))).ci(0).ci(0).b}}},
  };
  for (const auto& [name, items] : bad) {
    SCOPED_TRACE(name);
    auto reply = run(s, items);
    EXPECT_EQ(reply.status, 2u);
    ASSERT_FALSE(reply.items.empty());
    EXPECT_EQ(reply.items[0].verb, kVerbServerDiagnostics);
  }
  EXPECT_EQ(store_.size(), 0u);
}

TEST_F(XaVerbsTest, AllocationFailuresInADispatchLeaveTheStateWhole) {
  SessionState& s = newSession();
  const uint16_t logon = logOn(s);
  const STRM_Xid xid = xidOf(1, "walk", "b");
  // Built before the loop so that its own allocations are not among those made to fail.
  std::vector<uint8_t> request = wire::chain(9, {{23, Bytes().cu(logon).raw(wireOf(xid)).ci(0).ci(0).b}});
  int n = 1;
  // Each round makes a later allocation fail. The loop stops at the first n for which no failure
  // fired, meaning the dispatch needed fewer than n allocations, and the limit of 100 keeps the
  // walk finite.
  for (; n < 100; ++n) {
    std::vector<uint8_t> reply;
    bool served;
    {
      // Lives only in this inner block, so the checks and the clean-up calls after it allocate
      // normally.
      crvtest::FailNth fail(n);
      RequestDispatcher dispatcher(registry_, buffers_);
      served = dispatcher.dispatch(s, request.data(), request.size(), reply);
      if (!crvtest::FailNth::Fired()) break;
    }
    // Whatever failed, the branch is either whole and associated or not there at all.
    const bool associated = s.logons.at(logon).db != nullptr && store_.size() == 1;
    EXPECT_TRUE(store_.size() == 0 || associated) << n;
    if (store_.size() == 1) {
      // A failure can come after the branch was made, so whatever exists is ended and rolled back
      // to give the next round an empty store and a free id.
      EXPECT_EQ(xa(s, 27, logon, xid, CL_TMSUCCESS), CL_XA_OK) << n;
      EXPECT_EQ(xa(s, 26, logon, xid), CL_XA_OK) << n;
    }
    (void)served;
    EXPECT_EQ(store_.size(), 0u) << n;
  }
  EXPECT_LT(n, 100);
  // The round that broke out of the loop was a complete, undisturbed start and skipped the
  // clean-up, so its branch is still there.
  EXPECT_EQ(store_.size(), 1u);
}

TEST_F(XaVerbsTest, SessionsOnThreadsShareTheStore) {
  constexpr int kThreads = 4, kRounds = 20;
  std::vector<SessionState*> sessions;
  std::vector<uint16_t> logons;
  // Sessions and logons are all made before the first thread starts, because newSession changes
  // sessions_ without a lock. Each worker then uses its own session, and the store is what they
  // contend for.
  for (int t = 0; t < kThreads; ++t) {
    sessions.push_back(&newSession());
    logons.push_back(logOn(*sessions.back()));
  }
  std::atomic<int> failures{0};
  auto worker = [&](int t) {
    SessionState& s = *sessions[size_t(t)];
    for (int i = 0; i < kRounds; ++i) {
      // The thread number serves as the format id, so ids differ between threads even though the
      // name and round number repeat.
      const STRM_Xid xid = xidOf(t, "thread", std::to_string(i));
      if (xa(s, 23, logons[size_t(t)], xid) != CL_XA_OK) ++failures;
      if (xa(s, 27, logons[size_t(t)], xid, CL_TMSUCCESS) != CL_XA_OK) ++failures;
      if (xa(s, 24, logons[size_t(t)], xid) != CL_XA_OK) ++failures;
      // Every thread also scans and ends what the others prepared.
      std::vector<STRM_Xid> ids;
      const int32_t n = recover(s, logons[size_t(t)], 8, CL_TMSTARTRSCAN | CL_TMENDRSCAN, &ids);
      if (n < 0) ++failures;
      for (const STRM_Xid& id : ids) {
        const int32_t rc = xa(s, i % 2 ? 25 : 26, logons[size_t(t)], id);
        // Another thread may have ended the same id, or be busy with it, between this thread's
        // scan and its call. CL_XAER_NOTA and CL_XA_RETRY are therefore normal outcomes here and
        // not failures.
        if (rc != CL_XA_OK && rc != CL_XAER_NOTA && rc != CL_XA_RETRY) ++failures;
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(worker, t);
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

// ---- prepared branches kept after their session ----
TEST_F(XaVerbsTest, PreparedBranchesAreCappedAcrossSessionsAndAFullStoreKeepsTheBranchIdle) {
  // Each prepared branch holds an open connection and outlives its session: a client that
  // prepares without end must not make the server hold connections without end.
  for (size_t i = 0; i < kMaxPreparedXaBranches; ++i) {
    // A new session now and then: the cap is the store's, not a session's.
    if (i % kMaxXaBranchesPerSession == 0) sessions_.clear();
    SessionState& s = sessions_.empty() ? newSession() : *sessions_.back();
    // Each session here logs on once, so the first entry of the map is its only logon.
    const uint16_t logon = s.logons.empty() ? logOn(s) : s.logons.begin()->first;
    const STRM_Xid xid = xidOf(5, "kept", std::to_string(i));
    ASSERT_EQ(xa(s, 23, logon, xid), CL_XA_OK) << i;
    ASSERT_EQ(xa(s, 27, logon, xid, CL_TMSUCCESS), CL_XA_OK) << i;
    ASSERT_EQ(xa(s, 24, logon, xid), CL_XA_OK) << i;
  }
  sessions_.clear();
  EXPECT_EQ(store_.preparedCount(), kMaxPreparedXaBranches);
  SessionState& s = newSession();
  const uint16_t logon = logOn(s);
  const STRM_Xid over = xidOf(5, "kept", "over");
  ASSERT_EQ(xa(s, 23, logon, over), CL_XA_OK);
  ASSERT_EQ(xa(s, 27, logon, over, CL_TMSUCCESS), CL_XA_OK);
  EXPECT_EQ(xa(s, 24, logon, over), CL_XAER_RMERR);
  EXPECT_EQ(store_.preparedCount(), kMaxPreparedXaBranches);
  // Refused, the branch is still this session's and idle: it can be rolled back, and once a kept
  // one is ended another can be prepared.
  EXPECT_EQ(xa(s, 25, logon, xidOf(5, "kept", "0")), CL_XA_OK);
  // The same prepare that was refused now succeeds, which brings the count back to the cap.
  EXPECT_EQ(xa(s, 24, logon, over), CL_XA_OK);
  EXPECT_EQ(store_.preparedCount(), kMaxPreparedXaBranches);
}
// ---- end of prepared branches kept after their session ----

}  // namespace
}  // namespace crvtestsrv
