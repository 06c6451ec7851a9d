// unixODBC's isql (ANSI) and iusql (wide) running statements against the data source: CREATE,
// INSERT and a SELECT whose rows they print.  Each tool runs as a child with the installation's
// environment (dm_tools_test.cpp says why the sanitizer runtime and leak checking are set so).
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "child_process.h"
#include "dm_sql_support.h"

namespace e2e {
namespace {

std::map<std::string, std::string> ToolEnvironment(const std::string& tool) {
  std::map<std::string, std::string> env = {{"ODBCSYSINI", DriverInstall::get().odbcSysIni()},
                                            {"ODBCINI", DriverInstall::get().odbcIni()}};
  if (std::string(CRV_CHILD_PRELOAD).size() > 0) {
    env["LD_PRELOAD"] = CRV_CHILD_PRELOAD;
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    // iusql moves each input line within its own buffer with an overlapping strncpy, which the
    // sanitizer's libc wrappers stop on before the driver is reached; the driver's own code stays
    // instrumented.
    if (tool == "iusql") options += ":replace_str=0";
    env["ASAN_OPTIONS"] = options;
  }
  return env;
}

class DmSqlToolsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override { CRV_REQUIRE_STATEMENTS(); }
};

TEST_P(DmSqlToolsTest, RunsCreateInsertAndSelectAndPrintsTheRows) {
  const std::string tool = GetParam();
  const std::string table = "tool_" + tool;
  const std::string input = "CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name VARCHAR(20), amount DOUBLE)\n" +
                            "INSERT INTO " + table + " (id, name, amount) VALUES (1, 'alpha', 1.5)\n" +
                            "INSERT INTO " + table + " (id, name, amount) VALUES (2, 'beta', NULL)\n" +
                            "SELECT id, name, amount FROM " + table + " ORDER BY id\n";
  // -b: batch mode (no prompts); -v: the server's words on failure.
  ChildResult r = RunChild({tool, "-b", "-v", kDsn, "alice", "secret"}, ToolEnvironment(tool), input,
                           std::chrono::seconds(30));
  ASSERT_TRUE(r.started) << r.output;
  EXPECT_FALSE(r.killed) << r.output;
  EXPECT_TRUE(r.exited && r.code == 0) << "exit " << r.code << " signal " << r.signal << "\n" << r.output;
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  // The rows in order, each on its line with its values.
  const size_t alpha = r.output.find("alpha");
  const size_t beta = r.output.find("beta");
  ASSERT_NE(alpha, std::string::npos) << r.output;
  ASSERT_NE(beta, std::string::npos) << r.output;
  EXPECT_LT(alpha, beta) << r.output;
  const std::string first = r.output.substr(r.output.rfind('\n', alpha) + 1, r.output.find('\n', alpha) - r.output.rfind('\n', alpha) - 1);
  EXPECT_NE(first.find('1'), std::string::npos) << first;
  EXPECT_NE(first.find("1.5"), std::string::npos) << first;
  // The tool's work was committed: a connection of this process sees it.
  DmSession session;
  ASSERT_TRUE(session.connected()) << session.why();
  EXPECT_EQ(session.count(table), "2");
}

INSTANTIATE_TEST_SUITE_P(Tools, DmSqlToolsTest, ::testing::Values("isql", "iusql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace e2e
