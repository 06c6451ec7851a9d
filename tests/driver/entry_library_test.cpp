// The driver library as a file: exactly its entry points exported, the companion paths it
// derives from its own name, and a start-up failure that every environment allocation reports.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

#include "driver/drventry.h"
#include "framework/functab.h"
#include "support/command_output.h"
#include "support/scratch_dir.h"

namespace {

TEST(EntryLibrary, ExportsExactlyTheOdbcEntryPointsConfigDsnAndTheXaSwitch) {
  int status = 0;
  std::string table;
  const std::set<std::string> exported = crvtest::definedDynamicSymbols(CRVDRV22_PATH, &status, &table);
  ASSERT_EQ(status, 0) << table;
  size_t count = 0;
  const FwExportedFunction* functions = fwExportedFunctions(&count);
  ASSERT_EQ(count, 59u);
  // SQLSetStmtAttr also has its ANSI form: the Driver Manager hands the driver's own text
  // attribute on unconverted, so the driver must know which form the application called.
  std::set<std::string> expected{"ConfigDSN", "GetXaSwitch", "SQLSetStmtAttr"};
  for (size_t i = 0; i < count; ++i) expected.insert(functions[i].name);
  EXPECT_EQ(exported, expected);
}

struct PathCase {
  const char* module;
  int result;
  const char* directory;
  const char* messageLibrary;
  const char* iniFile;
};

TEST(EntryLibrary, CompanionPathsComeFromTheLibrarysOwnPath) {
  const std::string longPath = "/" + std::string(DRV_MODULE_PATH_MAX, 'a') + ".so";
  const std::string longestPath = "/" + std::string(DRV_MODULE_PATH_MAX - 4, 'b') + ".so";
  const PathCase cases[] = {
      {"/opt/x/lib/foo.so", 0, "/opt/x/lib/", "/opt/x/lib/foom.so", "/opt/x/lib/foo.ini"},
      {"/usr/lib/crvdrv22.so", 0, "/usr/lib/", "/usr/lib/crvdrv22m.so", "/usr/lib/crvdrv22.ini"},
      // No ".so": the whole name is the stem.
      {"/opt/x/lib/foo", 0, "/opt/x/lib/", "/opt/x/lib/foom.so", "/opt/x/lib/foo.ini"},
      {"/opt/x/lib/foo.so.2", 0, "/opt/x/lib/", "/opt/x/lib/foo.so.2m.so", "/opt/x/lib/foo.so.2.ini"},
      {"/opt/x/lib/.so", 0, "/opt/x/lib/", "/opt/x/lib/.som.so", "/opt/x/lib/.so.ini"},
      // No directory: the current one.
      {"foo.so", 0, "./", "./foom.so", "./foo.ini"},
      {"/foo.so", 0, "/", "/foom.so", "/foo.ini"},
      {"rel/dir/foo.so", 0, "rel/dir/", "rel/dir/foom.so", "rel/dir/foo.ini"},
      {"", 1, "", "", ""},
      {"/opt/x/lib/", 1, "", "", ""},
      {longPath.c_str(), 1, "", "", ""},
  };
  for (const PathCase& c : cases) {
    DrvLibraryPaths paths;
    paths.directory = "stale";
    EXPECT_EQ(drvDeriveLibraryPaths(c.module, &paths), c.result) << c.module;
    EXPECT_EQ(paths.directory, c.directory) << c.module;
    EXPECT_EQ(paths.messageLibrary, c.messageLibrary) << c.module;
    EXPECT_EQ(paths.iniFile, c.iniFile) << c.module;
  }
  DrvLibraryPaths paths;
  EXPECT_EQ(drvDeriveLibraryPaths(nullptr, &paths), 1);
  EXPECT_TRUE(paths.directory.empty());
  ASSERT_EQ(drvDeriveLibraryPaths(longestPath.c_str(), &paths), 0);
  EXPECT_EQ(paths.iniFile.size(), longestPath.size() + 1);
}

/* The probe's two environment allocations through a library at path. */
std::string probe(const std::string& library, int* status) {
  return crvtest::commandOutput(std::string("'") + CRVTEST_ENTRY_PROBE + "' '" + library + "' 2>&1", status);
}

TEST(EntryLibrary, TheProbeAllocatesThroughTheBuiltLibrary) {
  int status = -1;
  EXPECT_EQ(probe(CRVDRV22_PATH, &status), "0 0\n");
  EXPECT_EQ(status, 0);
}

TEST(EntryLibrary, AFailedStartUpIsRememberedByEveryEnvironmentAllocation) {
  // A copy of the library in a directory without its settings file: the client core cannot
  // start there, and both allocations fail.
  crvtest::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::error_code error;
  std::filesystem::copy_file(CRVDRV22_PATH, dir.file("crvdrv22.so"), error);
  ASSERT_FALSE(error) << error.message();
  int status = -1;
  EXPECT_EQ(probe(dir.file("crvdrv22.so"), &status), "-1 -1\n");
  EXPECT_EQ(status, 0);
  // With the settings file and the message library beside it, the same copy starts.
  const std::string built = std::filesystem::path(CRVDRV22_PATH).parent_path();
  std::filesystem::copy_file(built + "/crvdrv22.ini", dir.file("crvdrv22.ini"), error);
  ASSERT_FALSE(error) << error.message();
  std::filesystem::copy_file(built + "/crvdrv22m.so", dir.file("crvdrv22m.so"), error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_EQ(probe(dir.file("crvdrv22.so"), &status), "0 0\n");
  EXPECT_EQ(status, 0);
}

TEST(EntryLibrary, AnUnreadableSettingsFileFailsTheStartUp) {
  crvtest::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::error_code error;
  std::filesystem::copy_file(CRVDRV22_PATH, dir.file("other.so"), error);
  ASSERT_FALSE(error) << error.message();
  const std::string built = std::filesystem::path(CRVDRV22_PATH).parent_path();
  std::filesystem::copy_file(built + "/crvdrv22m.so", dir.file("otherm.so"), error);
  ASSERT_FALSE(error) << error.message();
  // The settings file the copy derives is other.ini; [LDAP] without SharedObject stops the core.
  dir.write("other.ini", "[Logging]\nLogging=0\n[LDAP]\nCorvantisHost=CorvantisHost\n");
  int status = -1;
  EXPECT_EQ(probe(dir.file("other.so"), &status), "-1 -1\n");
  EXPECT_EQ(status, 0);
}

TEST(EntryLibrary, AMalformedStoredPasswordKeyFailsTheStartUp) {
  crvtest::ScratchDir dir;
  ASSERT_FALSE(dir.path().empty());
  std::error_code error;
  std::filesystem::copy_file(CRVDRV22_PATH, dir.file("keyed.so"), error);
  ASSERT_FALSE(error) << error.message();
  const std::string built = std::filesystem::path(CRVDRV22_PATH).parent_path();
  std::filesystem::copy_file(built + "/crvdrv22m.so", dir.file("keyedm.so"), error);
  ASSERT_FALSE(error) << error.message();
  const std::string core = "[Logging]\nLogging=0\n[LDAP]\nSharedObject=libldap-2.5.so.0\n";
  int status = -1;
  // Stored passwords decoded with a key other than the one they were written with would reach
  // the server as garbage: the driver refuses to start instead.
  dir.write("keyed.ini", core + "[StoredPassword]\nKey=bad\n");
  EXPECT_EQ(probe(dir.file("keyed.so"), &status), "-1 -1\n");
  EXPECT_EQ(status, 0);
  dir.write("keyed.ini", core + "[StoredPassword]\nKey=ABCDEFG\n");
  EXPECT_EQ(probe(dir.file("keyed.so"), &status), "0 0\n");
  EXPECT_EQ(status, 0);
}

}  // namespace

namespace {

TEST(EntryLibrary, TheShutDownAtExitFollowsAConnectAttempt) {
  // The attempt reads the data source's settings through the installer library; the shut-down
  // that unloads it runs from the exit handlers, after the attempt made the profile layer's state.
  int status = -1;
  const std::string out = probe(std::string(CRVDRV22_PATH) + "' 'connect", &status);
  EXPECT_EQ(out.substr(0, 4), "0 0 ") << out;
  EXPECT_EQ(out.find("runtime error"), std::string::npos) << out;
  EXPECT_EQ(status, 0) << out;
}

}  // namespace

namespace {

TEST(EntryLibrary, HandlesFreedFromAnExitHandlerAfterTheShutDownAreStillFreed) {
  // An application's own exit handler, registered before the library started, runs after the
  // library's shut-down; the handles it frees then must go cleanly (no leak, no stale record),
  // and a new environment is refused.
  int status = -1;
  const std::string out = probe(std::string(CRVDRV22_PATH) + "' 'late", &status);
  EXPECT_EQ(out, "0 0 0 0 0\nlate 0 0 0 -1\n");
  EXPECT_EQ(status, 0) << out;
}

}  // namespace
