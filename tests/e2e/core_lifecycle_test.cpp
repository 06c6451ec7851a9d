// The client core against a real crvtestsrv over the real session layer: Logon to a configured
// SQLite database, a deferred Open riding with the cursor's first request, Provide, Commit,
// Rollback, Close and Logoff, a refused Logon carrying the server's words, and two connections
// doing the same on two threads.  The session is opened here with the session manager (the
// core's own connect with its negotiation is another module's); protocol level and code page
// are set as that negotiation would.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VOCV/voattrl.h"
#include "core_session_fixture.h"
#include "vobb/bufmgr.h"
#include "vonet/sesmgr.h"
#include "voccore/cccntxt.h"
#include "voccore/ccprop.h"
#include "voccore/ccutil.h"
#include "voccore/ktapi.h"

namespace {

class CoreE2eTest : public crvtest::CoreSessionTest {
 protected:
  CoreE2eTest() : CoreSessionTest("sales") {}
  static VORN_AttrList* logonList(const char* user, const char* password) {
    VORN_AttrList* list = nullptr;
    EXPECT_EQ(VORN_AttrList_Create(&list), 0);
    VORN_AttrList_AddString(&list, 3000, user);
    VORN_AttrList_AddString(&list, 3001, password);
    VORN_AttrList_AddString(&list, 36, "sales");
    return list;
  }
  static std::string firstDiagnostic(uint16_t handle, uint16_t type) {
    CCCNTXT_DiagRecord record{};
    if (KTGetDiagnostic(handle, type, 1, &record, nullptr) != 0) return {};
    return record.text;
  }

  // One whole round: logon, open, provide, commit, rollback, close, logoff.  Failures as text.
  // Alone (no other thread allocating handles), the logon's handle is also tried after its
  // Logoff: with another thread at work the number may already name that thread's new logon.
  std::string lifecycle(uint16_t connection, bool alone = true) {
    VORN_AttrList* list = logonList("alice", "secret");
    uint16_t logon = 0;
    int32_t rc = KTLogon(connection, list, &logon);
    VORN_AttrList_Destroy(list);
    if (rc != 0 || logon == 0) return "logon " + std::to_string(rc) + ": " + firstDiagnostic(connection, 1);
    uint16_t cursor = 0;
    if ((rc = KTOpen(logon, "C", &cursor)) != 0) return "open " + std::to_string(rc);
    int32_t set = 4711, got = 0;
    CL_Property deferred{6001, 4, CL_PROPERTY_INT, &set};
    if ((rc = KTProvide(cursor, 3, 1, 1, &deferred, 1)) != 0) return "deferred provide " + std::to_string(rc);
    // The cursor's first request carries its Open and the deferred property ahead of it.
    CL_Property read{6001, 4, CL_PROPERTY_INT, &got};
    if ((rc = KTProvide(cursor, 3, 2, 1, &read, 0)) != 0)
      return "provide " + std::to_string(rc) + ": " + firstDiagnostic(cursor, 3);
    if (got != 4711) return "provide answered " + std::to_string(got);
    if ((rc = KTCommit(logon)) != 0) return "commit " + std::to_string(rc) + ": " + firstDiagnostic(logon, 2);
    if ((rc = KTRollback(logon)) != 0) return "rollback " + std::to_string(rc);
    if ((rc = KTClose(cursor)) != 0) return "close " + std::to_string(rc) + ": " + firstDiagnostic(logon, 2);
    if ((rc = KTLogoff(logon)) != 0) return "logoff " + std::to_string(rc) + ": " + firstDiagnostic(connection, 1);
    if (alone && KTCommit(logon) != 4) return "the logon outlived its Logoff";
    return {};
  }

};

TEST_F(CoreE2eTest, LogonCursorTransactionsAndLogoffAgainstTheServer) {
  uint16_t c = connect();
  ASSERT_NE(c, 0);
  EXPECT_EQ(lifecycle(c), "");

  // A wrong password: the server's diagnostic reaches the connection, and no logon is left.
  VORN_AttrList* list = logonList("alice", "wrong");
  uint16_t logon = 0xBEEF;
  EXPECT_EQ(KTLogon(c, list, &logon), 2);
  VORN_AttrList_Destroy(list);
  EXPECT_EQ(logon, 0);
  EXPECT_NE(firstDiagnostic(c, 1).find("[28000]"), std::string::npos) << firstDiagnostic(c, 1);

  // A verb the server does not serve is its diagnostic, never a success.
  list = logonList("alice", "secret");
  ASSERT_EQ(KTLogon(c, list, &logon), 0);
  VORN_AttrList_Destroy(list);
  int32_t value = 0;
  CL_Property unknown{6999, 4, CL_PROPERTY_INT, &value};
  EXPECT_EQ(KTProvide(logon, 2, 2, 1, &unknown, 0), 2);
  EXPECT_NE(firstDiagnostic(logon, 2).find("6999"), std::string::npos) << firstDiagnostic(logon, 2);

  EXPECT_EQ(KTDisconnect(c), 0);
}

// The server closes sessions that never log on after its logon time-out; one that logged on
// goes on past it.
TEST_F(CoreE2eTest, ALoggedOnSessionOutlivesTheLogonTimeout) {
  crvtest::TestServerProcess strict;
  ASSERT_TRUE(strict.start({"--database", "sales=" + dir_.file("sales.db"), "--user", "alice=secret",
                            "--logon-deadline-ms", "300", "--verbose"}))
      << strict.error();
  uint16_t c = connect(strict.port());
  ASSERT_NE(c, 0);
  VORN_AttrList* list = logonList("alice", "secret");
  uint16_t logon = 0;
  ASSERT_EQ(KTLogon(c, list, &logon), 0);
  VORN_AttrList_Destroy(list);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));  // well past the time-out
  EXPECT_EQ(KTCommit(logon), 0) << firstDiagnostic(logon, 2);
  EXPECT_EQ(KTLogoff(logon), 0);
  EXPECT_EQ(KTDisconnect(c), 0);
  EXPECT_EQ(strict.stderrText().find("not logged on"), std::string::npos);
  strict.stop();
}

// Cancel from a second thread while a Commit waits on a slow server: the cancel goes over the
// session's second connection with the core lock released, the request is interrupted and its
// reply still arrives.  The canceller tries again (once a second, five times at most) while no
// reply has come; a cancel with nothing outstanding answers 2, never 0.  Run under
// ThreadSanitizer too.
TEST_F(CoreE2eTest, CancelInterruptsASlowCommit) {
  crvtest::TestServerProcess slow;
  ASSERT_TRUE(slow.start({"--database", "sales=" + dir_.file("sales.db"), "--user", "alice=secret", "--fault",
                          "slow-request", "--fault-at", "2", "--slow-request-ms", "20000", "--verbose"}))
      << slow.error();
  uint16_t c = connect(slow.port());
  ASSERT_NE(c, 0);
  VORN_AttrList* list = logonList("alice", "secret");
  uint16_t logon = 0;
  ASSERT_EQ(KTLogon(c, list, &logon), 0);  // request 1
  VORN_AttrList_Destroy(list);

  std::atomic<bool> replied{false};
  std::atomic<int> answered{0};
  std::atomic<int> other{0};
  bool gaveUp = false;
  std::thread canceller([&] {
    for (int attempt = 0; attempt < 5 && !replied; ++attempt) {
      int32_t rc = KTCancel(c);
      if (rc == 0) {
        ++answered;
      } else if (rc != 2) {
        ++other;
      }
      for (int i = 0; i < 100 && !replied; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    gaveUp = !replied;
  });
  int32_t committed = KTCommit(logon);  // request 2, the slow one
  replied = true;
  canceller.join();
  EXPECT_EQ(committed, 0) << firstDiagnostic(logon, 2);
  EXPECT_GE(answered.load(), 1);
  EXPECT_EQ(other.load(), 0);
  EXPECT_FALSE(gaveUp) << "no cancel interrupted the Commit";
  // The cancel travels on its own connection, so it may reach the server before the request it
  // names: then the request is answered at once instead of being interrupted mid-wait.
  const std::string log = slow.stderrText();
  EXPECT_TRUE(log.find("interrupted by a cancel") != std::string::npos ||
              log.find("was cancelled before it started") != std::string::npos)
      << log;
  // The session goes on.
  EXPECT_EQ(KTRollback(logon), 0);
  EXPECT_EQ(KTLogoff(logon), 0);
  EXPECT_EQ(KTDisconnect(c), 0);
  slow.stop();
}

// Two connections on two threads, each through whole rounds while the other is mid-call (the
// core lock is released around every network wait).  Run under ThreadSanitizer too.
TEST_F(CoreE2eTest, TwoConnectionsOnTwoThreads) {
  constexpr int kRounds = 5;
  std::string failures[2];
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] {
      uint16_t c = connect();
      if (c == 0) {
        failures[t] = "no connection";
        return;
      }
      for (int i = 0; i < kRounds && failures[t].empty(); ++i) failures[t] = lifecycle(c, false);
      if (KTDisconnect(c) != 0 && failures[t].empty()) failures[t] = "disconnect";
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures[0], "");
  EXPECT_EQ(failures[1], "");
}

}  // namespace
