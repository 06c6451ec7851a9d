// A password stored by crvpwstore is the one the driver logs on with: the program writes the
// Password (and LogonID) of a user and of a system data source of the test's own (ODBCINI and
// ODBCSYSINI in a scratch directory, the driver named as in the test installation), then isql
// connects to that data source with neither user nor password given.  A stored wrong password
// is refused by the server, so the logon does depend on what was stored.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "child_process.h"
#include "driver_dm_fixture.h"
#include "support/scratch_dir.h"

namespace e2e {
namespace {

class DmPwStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CRV_REQUIRE_LOGON();
    if (std::string(CRVPWSTORE_PATH).empty()) GTEST_SKIP() << "this tree builds no crvpwstore";
    const std::string dsnBody = std::string("Driver=") + kDriverName + "\nHost=127.0.0.1\nPort=" +
                                std::to_string(DriverInstall::get().defaultPort()) +
                                "\nServerDataSource=sales\nDatabaseName=sales\n";
    dir_.write("odbcinst.ini", crvtest::ScratchDir::read(DriverInstall::get().dir() + "/odbcinst.ini"));
    dir_.write("odbc.ini", "[ODBC Data Sources]\npwsys=" + std::string(kDriverName) + "\n\n[pwsys]\n" + dsnBody);
    dir_.write("user.ini", "[ODBC Data Sources]\npwuser=" + std::string(kDriverName) + "\n\n[pwuser]\n" + dsnBody);
  }

  std::map<std::string, std::string> environment(bool forIsql) const {
    std::map<std::string, std::string> env = {{"ODBCSYSINI", dir_.path()}, {"ODBCINI", dir_.file("user.ini")}};
    if (forIsql && std::string(CRV_CHILD_PRELOAD).size() > 0) {
      env["LD_PRELOAD"] = CRV_CHILD_PRELOAD;
      const char* asan = std::getenv("ASAN_OPTIONS");
      env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    }
    return env;
  }

  void store(const std::string& where, const std::string& dsn, const std::string& user, const std::string& password) {
    ChildResult r = RunChild({CRVPWSTORE_PATH}, environment(false),
                             where + "\n" + dsn + "\n1\n" + password + "\ny\n" + user + "\n", std::chrono::seconds(30));
    ASSERT_TRUE(r.exited && r.code == 0) << r.output;
    ASSERT_NE(r.output.find("stored scrambled"), std::string::npos) << r.output;
    const std::string file = crvtest::ScratchDir::read(dir_.file(where == "S" ? "odbc.ini" : "user.ini"));
    ASSERT_NE(file.find("Password=@01#$"), std::string::npos) << file;
    ASSERT_EQ(file.find(password), std::string::npos) << file;
  }

  ChildResult logOn(const std::string& dsn) {
    return RunChild({"isql", "-v", dsn}, environment(true), "", std::chrono::seconds(30));
  }

  crvtest::ScratchDir dir_;
};

TEST_F(DmPwStoreTest, TheDriverLogsOnWithTheStoredPassword) {
  store("U", "pwuser", "alice", "secret");
  store("S", "pwsys", "bob", "hunter2");
  for (const char* dsn : {"pwuser", "pwsys"}) {
    SCOPED_TRACE(dsn);
    ChildResult r = logOn(dsn);
    EXPECT_NE(r.output.find("Connected!"), std::string::npos) << r.output;
    EXPECT_TRUE(r.exited && r.code == 0) << r.output;
  }
}

TEST_F(DmPwStoreTest, AStoredWrongPasswordIsRefused) {
  store("U", "pwuser", "alice", "not-the-password");
  ChildResult r = logOn("pwuser");
  EXPECT_EQ(r.output.find("Connected!"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("[28000]"), std::string::npos) << r.output;
  EXPECT_TRUE(r.exited && r.code != 0) << r.output;
}

}  // namespace
}  // namespace e2e
