// unixODBC's own programs against the test installation: isql (an ANSI application: the Driver
// Manager maps its calls onto the driver's wide entry points) and iusql (a wide one) connect to
// the data source and print their banner; a wrong password makes them report the server's
// refusal.  Each runs as a child with the installation's ODBCSYSINI/ODBCINI and a time limit.
//
// In a sanitizer tree the driver carries the sanitizer's runtime, which must be loaded before
// anything else: the child gets it with LD_PRELOAD (CRV_CHILD_PRELOAD).  Leak checking is off
// in the child: isql's own allocations are not this project's, and the driver's leaks are
// checked in-process by the other tests of this executable.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "child_process.h"
#include "driver_dm_fixture.h"

namespace e2e {
namespace {

std::map<std::string, std::string> ChildEnvironment() {
  std::map<std::string, std::string> env = {{"ODBCSYSINI", DriverInstall::get().odbcSysIni()},
                                            {"ODBCINI", DriverInstall::get().odbcIni()}};
  if (std::string(CRV_CHILD_PRELOAD).size() > 0) {
    env["LD_PRELOAD"] = CRV_CHILD_PRELOAD;
    const char* asan = std::getenv("ASAN_OPTIONS");
    env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
  }
  return env;
}

ChildResult RunTool(const std::string& tool, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {tool};
  argv.insert(argv.end(), args.begin(), args.end());
  // End of input right away: the tool leaves its prompt and disconnects.
  return RunChild(argv, ChildEnvironment(), "", std::chrono::seconds(30));
}

class DmToolsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { CRV_REQUIRE_LOGON(); }
};

TEST_P(DmToolsTest, ConnectsToTheDataSource) {
  ChildResult r = RunTool(GetParam(), {"-v", kDsn, "alice", "secret"});
  ASSERT_TRUE(r.started) << r.output;
  EXPECT_FALSE(r.killed) << r.output;
  EXPECT_NE(std::string::npos, r.output.find("Connected!")) << r.output;
  EXPECT_TRUE(r.exited && r.code == 0) << "exit " << r.code << " signal " << r.signal << "\n" << r.output;
}

TEST_P(DmToolsTest, WrongPasswordReportsTheServersRefusal) {
  ChildResult r = RunTool(GetParam(), {"-v", kDsn, "alice", "wrong"});
  ASSERT_TRUE(r.started) << r.output;
  EXPECT_FALSE(r.killed) << r.output;
  EXPECT_EQ(std::string::npos, r.output.find("Connected!")) << r.output;
  // isql prints the SQLSTATE of each record, iusql the message alone.
  if (std::string(GetParam()) == "isql") {
    EXPECT_NE(std::string::npos, r.output.find("[28000]")) << r.output;
  }
  EXPECT_NE(std::string::npos, r.output.find("authentication failed")) << r.output;
  EXPECT_TRUE(r.exited && r.code != 0) << r.output;
}

INSTANTIATE_TEST_SUITE_P(Tools, DmToolsTest, ::testing::Values("isql", "iusql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace e2e
