// Review cases of the server session and logon: core handles are never left behind when the first
// connect step runs again over a connection that still holds a session (a connect retry round, a
// second connect on the same handle).
#include <gtest/gtest.h>

#include "logon_fixture.h"
#include "voccore/cccntxt.h"

namespace {

using drvtest::Describe;
using drvtest::LogonTest;

// Takes a connection through its connect steps repeatedly, or has them fail or lose the server,
// and checks that nothing stays behind. promptForConnectInfoW opens the session, and
// openConnectionWithOutputW then adds the logon. Each test compares CTXT_CountEntries() from
// before and after, because a handle that was merely overwritten leaves the connection's fields
// looking right and shows only as a surplus entry.
TEST_F(LogonTest, SecondFirstStepReleasesTheEarlierSession) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Make();
  drvtest::CurrentList current(c);
  // Counted after Make, so that whatever the connection itself may register is in both numbers.
  const int before = CTXT_CountEntries();
  drvtest::Keywords list(Address() + ";UID=alice;PWD=secret");
  ASSERT_TRUE(list.parsed);
  int cancelled = 1;
  ASSERT_EQ(c->promptForConnectInfoW(nullptr, SQL_DRIVER_NOPROMPT, &cancelled, list.list), 0);
  ASSERT_NE(c->sessionHandle, 0) << Describe(current.records());
  // The retry round of the framework's connect calls the step again on the same handle.
  ASSERT_EQ(c->promptForConnectInfoW(nullptr, SQL_DRIVER_NOPROMPT, &cancelled, list.list), 0);
  ASSERT_NE(c->sessionHandle, 0) << Describe(current.records());
  c->disconnectFromServer(1);
  EXPECT_EQ(c->sessionHandle, 0);
  EXPECT_EQ(CTXT_CountEntries(), before);
}

TEST_F(LogonTest, SecondStepAfterLogonReleasesLogonAndSession) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Make();
  drvtest::CurrentList current(c);
  const int before = CTXT_CountEntries();
  drvtest::Keywords list(Address() + ";UID=alice;PWD=secret");
  ASSERT_TRUE(list.parsed);
  int cancelled = 1;
  ASSERT_EQ(c->promptForConnectInfoW(nullptr, SQL_DRIVER_NOPROMPT, &cancelled, list.list), 0);
  ASSERT_EQ(c->openConnectionWithOutputW(nullptr, SQL_DRIVER_NOPROMPT, list.list), 0) << Describe(current.records());
  ASSERT_NE(c->logonHandle, 0);
  // The first step runs over a complete logon: the old logon and session both have to go, and only
  // a session comes back. logonHandle stays 0 until the second step runs again.
  ASSERT_EQ(c->promptForConnectInfoW(nullptr, SQL_DRIVER_NOPROMPT, &cancelled, list.list), 0);
  ASSERT_NE(c->sessionHandle, 0) << Describe(current.records());
  EXPECT_EQ(c->logonHandle, 0);
  c->disconnectFromServer(1);
  EXPECT_EQ(CTXT_CountEntries(), before);
}

TEST_F(LogonTest, DisconnectAfterTheServerDiedFreesEverything) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Make();
  drvtest::CurrentList current(c);
  const int before = CTXT_CountEntries();
  drvtest::Keywords list(Address() + ";UID=alice;PWD=secret");
  ASSERT_TRUE(list.parsed);
  int cancelled = 1;
  ASSERT_EQ(c->promptForConnectInfoW(nullptr, SQL_DRIVER_NOPROMPT, &cancelled, list.list), 0);
  ASSERT_EQ(c->openConnectionWithOutputW(nullptr, SQL_DRIVER_NOPROMPT, list.list), 0) << Describe(current.records());
  server_.stop();
  // Keeps the fixture's flag in step with the server just stopped.
  started_ = false;
  // The server can no longer answer, yet closing must still report success and free the handles
  // held on this side.
  EXPECT_EQ(c->closeConnection(), 0);
  EXPECT_EQ(c->sessionHandle, 0);
  EXPECT_EQ(c->logonHandle, 0);
  EXPECT_EQ(CTXT_CountEntries(), before);
}

TEST_F(LogonTest, FailedDataSourceLogonLeavesNoSession) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Make();
  const int before = CTXT_CountEntries();
  // User and password are good, so the failure comes from the unknown data source, when there is
  // already a session to undo.
  EXPECT_EQ(DriverConnect(c, Address() + ";UID=alice;PWD=secret;DB=nosuch", SQL_DRIVER_NOPROMPT), SQL_ERROR);
  EXPECT_EQ(c->logonHandle, 0) << Describe(drvtest::RecordsOf(c->diagnostics));
  EXPECT_EQ(c->sessionHandle, 0) << Describe(drvtest::RecordsOf(c->diagnostics));
  EXPECT_EQ(CTXT_CountEntries(), before);
}

}  // namespace
