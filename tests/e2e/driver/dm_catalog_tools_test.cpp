// unixODBC's isql (ANSI) and iusql (wide) listing the data source's tables with `help` and a
// table's columns with `help TABLE` (their SQLTables and SQLColumns calls).  Each tool runs as
// a child with the installation's environment (dm_tools_test.cpp says why the sanitizer runtime
// and leak checking are set so) against the shared default server, where the test makes its
// tables first.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "child_process.h"
#include "dm_sql_support.h"

namespace e2e {
namespace {

std::map<std::string, std::string> CatalogToolEnvironment(const std::string& tool) {
  std::map<std::string, std::string> env = {{"ODBCSYSINI", DriverInstall::get().odbcSysIni()},
                                            {"ODBCINI", DriverInstall::get().odbcIni()}};
  if (std::string(CRV_CHILD_PRELOAD).size() > 0) {
    env["LD_PRELOAD"] = CRV_CHILD_PRELOAD;
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::string options = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
    // iusql moves each input line within its own buffer with an overlapping strncpy.
    if (tool == "iusql") options += ":replace_str=0";
    env["ASAN_OPTIONS"] = options;
  }
  return env;
}

// The line of the output that holds `word` as a whole cell ("| word " in isql's tables).
bool HasCell(const std::string& output, const std::string& word) {
  for (size_t at = output.find(word); at != std::string::npos; at = output.find(word, at + 1)) {
    const bool before = at == 0 || output[at - 1] == ' ' || output[at - 1] == '|';
    const size_t end = at + word.size();
    const bool after = end == output.size() || output[end] == ' ' || output[end] == '|' || output[end] == '\n';
    if (before && after) return true;
  }
  return false;
}

class DmCatalogToolsTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    CRV_REQUIRE_STATEMENTS();
    DmSession session;
    ASSERT_TRUE(session.connected()) << session.why();
    for (const char* sql : {"CREATE TABLE IF NOT EXISTS tool_dept (dept_id INTEGER PRIMARY KEY, dept_label VARCHAR(30))",
                            "CREATE TABLE IF NOT EXISTS tool_staff (staff_id INTEGER PRIMARY KEY, staff_label "
                            "VARCHAR(30), dept_id INTEGER REFERENCES tool_dept (dept_id))",
                            "CREATE VIEW IF NOT EXISTS tool_staff_view AS SELECT staff_id FROM tool_staff"}) {
      std::string why;
      ASSERT_TRUE(Succeeded(session.run(sql, &why))) << sql << "\n" << why;
    }
  }
  ChildResult Run(const std::string& input) {
    const std::string tool = GetParam();
    return RunChild({tool, "-b", "-v", kDsn, "alice", "secret"}, CatalogToolEnvironment(tool), input,
                    std::chrono::seconds(30));
  }
};

TEST_P(DmCatalogToolsTest, HelpListsTheTablesAndTheView) {
  ChildResult r = Run("help\n");
  ASSERT_TRUE(r.started) << r.output;
  EXPECT_FALSE(r.killed) << r.output;
  EXPECT_TRUE(r.exited && r.code == 0) << "exit " << r.code << " signal " << r.signal << "\n" << r.output;
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  for (const char* name : {"tool_dept", "tool_staff", "tool_staff_view"}) EXPECT_TRUE(HasCell(r.output, name)) << name << "\n" << r.output;
  EXPECT_TRUE(HasCell(r.output, "VIEW")) << r.output;
  EXPECT_TRUE(HasCell(r.output, "TABLE_NAME")) << r.output;
}

TEST_P(DmCatalogToolsTest, HelpTableListsItsColumns) {
  ChildResult r = Run("help tool_staff\n");
  ASSERT_TRUE(r.started) << r.output;
  EXPECT_FALSE(r.killed) << r.output;
  EXPECT_TRUE(r.exited && r.code == 0) << "exit " << r.code << " signal " << r.signal << "\n" << r.output;
  EXPECT_EQ(r.output.find("ERROR"), std::string::npos) << r.output;
  const size_t id = r.output.find("staff_id");
  const size_t label = r.output.find("staff_label");
  const size_t dept = r.output.find("dept_id");
  ASSERT_NE(id, std::string::npos) << r.output;
  ASSERT_NE(label, std::string::npos) << r.output;
  ASSERT_NE(dept, std::string::npos) << r.output;
  EXPECT_LT(id, label) << r.output;  // by ordinal position
  EXPECT_LT(label, dept) << r.output;
  EXPECT_TRUE(HasCell(r.output, "COLUMN_NAME")) << r.output;
  EXPECT_TRUE(HasCell(r.output, "VARCHAR")) << r.output;
  EXPECT_FALSE(HasCell(r.output, "dept_label")) << "another table's column\n" << r.output;
}

INSTANTIATE_TEST_SUITE_P(Tools, DmCatalogToolsTest, ::testing::Values("isql", "iusql"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace e2e
