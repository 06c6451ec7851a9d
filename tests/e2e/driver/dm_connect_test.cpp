// Connecting through the unixODBC Driver Manager: a data source and a DRIVER= string with
// SQL_DRIVER_NOPROMPT log on to crvtestsrv and disconnect; the server's refusal of a wrong
// password reaches the application with its own SQLSTATE and text; a server below 5.0 is
// refused by the driver; SQL_DRIVER_COMPLETE without a window ends at the first failure and
// keeps its diagnostics; a live connection is not reported dead.
#include <gtest/gtest.h>

#include "driver_dm_fixture.h"

namespace e2e {
namespace {

class DmConnectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CRV_REQUIRE_LOGON();
    ASSERT_TRUE(connection_.allocated());
  }
  DmConnection connection_;
};

TEST_F(DmConnectTest, DataSourceWithNoPromptLogsOnAndDisconnects) {
  SQLRETURN rc = connection_.driverConnect(std::string("DSN=") + kDsn + ";UID=alice;PWD=secret");
  ASSERT_TRUE(Succeeded(rc)) << rc << "\n" << Describe(connection_.diagnostics());
  // The output string names the server the connection reached and never a new password.
  EXPECT_NE(std::string::npos, connection_.out().find("127.0.0.1")) << connection_.out();
  EXPECT_EQ(std::string::npos, connection_.out().find("NPWD")) << connection_.out();
  EXPECT_EQ(SQL_SUCCESS, connection_.disconnect()) << Describe(connection_.diagnostics());
  // The handle is reusable: a second logon, as the other user.
  rc = connection_.driverConnect(std::string("DSN=") + kDsn + ";UID=bob;PWD=hunter2");
  ASSERT_TRUE(Succeeded(rc)) << Describe(connection_.diagnostics());
  EXPECT_EQ(SQL_SUCCESS, connection_.disconnect());
}

TEST_F(DmConnectTest, DriverKeywordWithAddressInTheStringLogsOn) {
  SQLRETURN rc = connection_.driverConnect(
      DriverInstall::DriverConnectString(DriverInstall::get().defaultPort(), "alice", "secret"));
  ASSERT_TRUE(Succeeded(rc)) << Describe(connection_.diagnostics());
  EXPECT_EQ(SQL_SUCCESS, connection_.disconnect());
}

TEST_F(DmConnectTest, SqlConnectWithDataSourceUserAndPassword) {
  std::u16string dsn = U16(kDsn), user = U16("alice"), password = U16("secret");
  SQLRETURN rc = SQLConnectW(connection_.dbc(), W(dsn), SQL_NTS, W(user), SQL_NTS, W(password), SQL_NTS);
  ASSERT_TRUE(Succeeded(rc)) << Describe(connection_.diagnostics());
  EXPECT_EQ(SQL_SUCCESS, SQLDisconnect(connection_.dbc()));
}

TEST_F(DmConnectTest, WrongPasswordGivesTheServersDiagnosticWith28000) {
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"wrong password", std::string("DSN=") + kDsn + ";UID=alice;PWD=not-her-password"},
      {"unknown user", std::string("DSN=") + kDsn + ";UID=mallory;PWD=secret"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    EXPECT_EQ(SQL_ERROR, connection_.driverConnect(k.text));
    std::vector<DiagRecord> d = connection_.diagnostics();
    const DiagRecord* refused = FindState(d, "28000");
    ASSERT_NE(nullptr, refused) << Describe(d);
    // The server's own words, marked as the server's, not a text of the driver's.
    EXPECT_NE(std::string::npos, refused->message.find("authentication failed")) << refused->message;
    EXPECT_NE(std::string::npos, refused->message.find("[Corvantis Server]")) << refused->message;
    // The SQLSTATE was taken out of the text, not left in it.
    EXPECT_EQ(std::string::npos, refused->message.find("[28000]")) << refused->message;
  }
  // The failed attempts left the handle usable.
  ASSERT_TRUE(Succeeded(connection_.driverConnect(std::string("DSN=") + kDsn + ";UID=alice;PWD=secret")))
      << Describe(connection_.diagnostics());
}

TEST_F(DmConnectTest, ServerBelowFiveIsRefusedWith1204) {
  OwnServer old;
  ASSERT_TRUE(old.start({"--server-version", "4.9"})) << old.process().error();
  EXPECT_EQ(SQL_ERROR, connection_.driverConnect(DriverInstall::DriverConnectString(old.port(), "alice", "secret")));
  std::vector<DiagRecord> d = connection_.diagnostics();
  const DiagRecord* refused = FindState(d, "HY000");
  ASSERT_NE(nullptr, refused) << Describe(d);
  EXPECT_NE(std::string::npos, refused->message.find("This driver requires Corvantis Server 5.0 or higher."))
      << Describe(d);
}

TEST_F(DmConnectTest, ServerAtFiveIsAccepted) {
  // The bound of the version check: exactly 5.0 passes it.
  OwnServer server;
  ASSERT_TRUE(server.start({"--server-version", "5.0"})) << server.process().error();
  SQLRETURN rc = connection_.driverConnect(DriverInstall::DriverConnectString(server.port(), "alice", "secret"));
  ASSERT_TRUE(Succeeded(rc)) << Describe(connection_.diagnostics());
  EXPECT_EQ(SQL_SUCCESS, connection_.disconnect());
}

TEST_F(DmConnectTest, UnlistedServerAttributeIsAWarningAndTheConnectGoesOn) {
  if (!ServerHasOption("--server-attribute")) {
    GTEST_SKIP() << "this crvtestsrv cannot add a server attribute";
  }
  OwnServer server;
  ASSERT_TRUE(server.start({"--server-attribute", "500:int:1"})) << server.process().error();
  SQLRETURN rc = connection_.driverConnect(DriverInstall::DriverConnectString(server.port(), "alice", "secret"));
  std::vector<DiagRecord> d = connection_.diagnostics();
  ASSERT_EQ(SQL_SUCCESS_WITH_INFO, rc) << Describe(d);
  const DiagRecord* warning = FindState(d, "01000");
  ASSERT_NE(nullptr, warning) << Describe(d);
  EXPECT_NE(std::string::npos, warning->message.find("500")) << warning->message;
  EXPECT_EQ(SQL_SUCCESS, connection_.disconnect());
}

TEST_F(DmConnectTest, DriverCompleteWithWrongPasswordFailsOnceWith28000) {
  // Without a window the prompt loop cannot ask again: the first failure ends the connect, and
  // its diagnostics are what the application reads (not an empty list, not a loop).  The test
  // server counts nothing, so the bound is the call returning at all, within ctest's limit.
  for (SQLUSMALLINT completion : {SQLUSMALLINT(SQL_DRIVER_COMPLETE), SQLUSMALLINT(SQL_DRIVER_COMPLETE_REQUIRED)}) {
    SCOPED_TRACE(completion);
    SQLRETURN rc = connection_.driverConnect(std::string("DSN=") + kDsn + ";UID=alice;PWD=wrong", completion);
    EXPECT_EQ(SQL_ERROR, rc);
    std::vector<DiagRecord> d = connection_.diagnostics();
    EXPECT_NE(nullptr, FindState(d, "28000")) << Describe(d);
  }
}

TEST_F(DmConnectTest, DriverCompleteWithEverythingGivenConnectsWithoutPrompting) {
  SQLRETURN rc = connection_.driverConnect(std::string("DSN=") + kDsn + ";UID=alice;PWD=secret", SQL_DRIVER_COMPLETE);
  ASSERT_TRUE(Succeeded(rc)) << Describe(connection_.diagnostics());
  EXPECT_EQ(SQL_SUCCESS, connection_.disconnect());
}

TEST_F(DmConnectTest, ConnectionIsNotDeadWhileConnected) {
  ASSERT_TRUE(Succeeded(connection_.driverConnect(std::string("DSN=") + kDsn + ";UID=alice;PWD=secret")))
      << Describe(connection_.diagnostics());
  SQLUINTEGER dead = 12345;
  SQLRETURN rc = SQLGetConnectAttrW(connection_.dbc(), SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr);
  ASSERT_TRUE(Succeeded(rc)) << Describe(connection_.diagnostics());
  EXPECT_EQ(SQLUINTEGER(SQL_CD_FALSE), dead);
}

TEST_F(DmConnectTest, ServerThatGoesAwayReportsTheConnectionDead) {
  OwnServer server;
  ASSERT_TRUE(server.start({})) << server.process().error();
  ASSERT_TRUE(Succeeded(connection_.driverConnect(DriverInstall::DriverConnectString(server.port(), "alice", "secret"))))
      << Describe(connection_.diagnostics());
  server.process().stop();
  // A call that needs the server finds it gone; from then on the connection says it is dead.
  SQLWCHAR name[64] = {};
  SQLSMALLINT length = 0;
  SQLRETURN info = SQLGetInfoW(connection_.dbc(), SQL_DATABASE_NAME, name, sizeof name, &length);
  // The current catalog is read from the server each time, so this call must reach it.
  EXPECT_EQ(SQL_ERROR, info) << U8(name, 0);
  SQLUINTEGER dead = 12345;
  SQLRETURN rc = SQLGetConnectAttrW(connection_.dbc(), SQL_ATTR_CONNECTION_DEAD, &dead, sizeof dead, nullptr);
  ASSERT_TRUE(Succeeded(rc)) << Describe(connection_.diagnostics());
  EXPECT_EQ(SQLUINTEGER(SQL_CD_TRUE), dead);
}

}  // namespace
}  // namespace e2e
