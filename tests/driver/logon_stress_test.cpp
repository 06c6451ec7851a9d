// The first connect step with every allocation failed in turn: each must fail cleanly and leave
// the connection ready for the next connect.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "logon_fixture.h"
#include "support/fail_nth.h"

namespace {

using drvtest::CurrentList;
using drvtest::Describe;
using drvtest::Keywords;
using drvtest::LogonTest;
using drvtest::RecordsOf;

TEST_F(LogonTest, EveryAllocationOfTheFirstStepFailsCleanly) {
  ASSERT_TRUE(StartServer());
  const std::string text = "DRIVER={Corvantis};UID=alice;PWD=secret;HUID=host;HPWD=hostsecret";
  const std::u16string port = drvtest::U16(std::to_string(server_.port()));
  constexpr int kMostSteps = 5000;
  int n = 1;
  bool reachedTheEnd = false;
  for (; n <= kMostSteps; ++n) {
    CorvantisConnection* c = Make();
    // The address as the prompt step reads it.
    ASSERT_EQ(c->host.assignZ(u"127.0.0.1"), 0);
    ASSERT_EQ(c->port.assignZ(port.c_str()), 0);
    ASSERT_EQ(c->serverDataSource.assignZ(u"sales"), 0);
    {
      CurrentList current(c);
      Keywords list(text);
      ASSERT_TRUE(list.parsed);
      int rc = 0;
      bool fired = false;
      {
        crvtest::FailNth failure(n);
        rc = c->logonToServer(nullptr, SQL_DRIVER_NOPROMPT, list.list);
        fired = crvtest::FailNth::Fired();
      }
      if (!fired) {
        EXPECT_EQ(rc, 0) << Describe(current.records());
        EXPECT_NE(c->sessionHandle, 0);
        reachedTheEnd = true;
      } else if (rc != 0) {
        // Nothing half-built: no session, no attribute list, the text with it.
        EXPECT_EQ(c->sessionHandle, 0) << "step " << n;
        EXPECT_EQ(c->driverAttributes, nullptr) << "step " << n;
        EXPECT_EQ(c->driverAttributesText.length, 0u) << "step " << n;
        EXPECT_TRUE(current.posted()) << "step " << n;
      }
      // Either way the connection closes and is freed whole.
      c->disconnectFromServer(1);
      EXPECT_EQ(c->sessionHandle, 0);
    }
    BaseConnection::freeHandle(c);
    connections_.pop_back();
    if (reachedTheEnd) break;
  }
  EXPECT_TRUE(reachedTheEnd) << "more than " << kMostSteps << " allocations";
  // The path allocates for its keywords, lists, session and requests: a walk of a few steps
  // would mean the injection missed it.
  EXPECT_GT(n, 50) << "steps";
  std::printf("steps: %d\n", n);
}

TEST_F(LogonTest, EveryAllocationOfTheLogonFailsCleanly) {
  ASSERT_TRUE(StartServer());
  const std::string text = "DRIVER={Corvantis};UID=alice;PWD=secret";
  const std::u16string port = drvtest::U16(std::to_string(server_.port()));
  constexpr int kMostSteps = 5000;
  int n = 1;
  bool reachedTheEnd = false;
  for (; n <= kMostSteps; ++n) {
    CorvantisConnection* c = Make();
    ASSERT_EQ(c->host.assignZ(u"127.0.0.1"), 0);
    ASSERT_EQ(c->port.assignZ(port.c_str()), 0);
    ASSERT_EQ(c->userId.assignZ(u"alice"), 0);
    ASSERT_EQ(c->password.assignZ(u"secret"), 0);
    {
      CurrentList current(c);
      Keywords list(text);
      ASSERT_TRUE(list.parsed);
      ASSERT_EQ(c->logonToServer(nullptr, SQL_DRIVER_NOPROMPT, list.list), 0) << Describe(current.records());
      int rc = 0;
      bool fired = false;
      {
        crvtest::FailNth failure(n);
        rc = c->initAfterLogon(nullptr, SQL_DRIVER_NOPROMPT);
        fired = crvtest::FailNth::Fired();
      }
      if (!fired) {
        EXPECT_EQ(rc, 0) << Describe(current.records());
        EXPECT_NE(c->logonHandle, 0);
        reachedTheEnd = true;
      } else if (rc != 0) {
        // Not logged on, not marked connected, and the session still there for another try.
        EXPECT_EQ(c->logonHandle, 0) << "step " << n;
        EXPECT_FALSE(c->flagsA & BaseConnection::Connected) << "step " << n;
        EXPECT_NE(c->sessionHandle, 0) << "step " << n;
        EXPECT_TRUE(current.posted()) << "step " << n;
      }
      c->disconnectFromServer(1);
      EXPECT_EQ(c->sessionHandle, 0);
    }
    BaseConnection::freeHandle(c);
    connections_.pop_back();
    if (reachedTheEnd) break;
  }
  EXPECT_TRUE(reachedTheEnd) << "more than " << kMostSteps << " allocations";
  EXPECT_GT(n, 10) << "steps";
  std::printf("steps: %d\n", n);
}

}  // namespace
