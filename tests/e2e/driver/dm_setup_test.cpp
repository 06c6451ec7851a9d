// Data-source setup as an installer drives it: unixODBC's SQLConfigDataSource loads the driver as
// the Setup= library of its odbcinst.ini entry and calls its ConfigDSN.  The tests work in a
// scratch ODBCSYSINI/ODBCINI of their own, each on data sources of its own names (unixODBC keeps
// the system directory it found first for the rest of the process, and caches what it read).
// CTest runs every test in a process of its own, before any other installation was looked at.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <odbcinst.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace {

constexpr const char* kSetupDriver = "Corvantis setup test";

typedef BOOL (*ConfigDataSourceFn)(HWND, WORD, LPCSTR, LPCSTR);
typedef int (*GetProfileFn)(LPCSTR, LPCSTR, LPCSTR, LPSTR, int, LPCSTR);

// The installer library's entry points (the Driver Manager library does not carry them).
struct Installer {
  Installer() {
    handle = dlopen("libodbcinst.so.2", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
    if (handle == nullptr) return;
    config = reinterpret_cast<ConfigDataSourceFn>(dlsym(handle, "SQLConfigDataSource"));
    get = reinterpret_cast<GetProfileFn>(dlsym(handle, "SQLGetPrivateProfileString"));
  }
  void* handle = nullptr;
  ConfigDataSourceFn config = nullptr;
  GetProfileFn get = nullptr;
};

Installer& installer() {
  static Installer instance;
  return instance;
}

// "k=v" entries as the installer's narrow attribute list.
std::string Attributes(const std::vector<std::string>& entries) {
  std::string out;
  for (const std::string& e : entries) {
    out += e;
    out.push_back('\0');
  }
  out.push_back('\0');
  return out;
}

class DmSetup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new crvtest::ScratchDir;
    dir_->write("odbcinst.ini", std::string("[") + kSetupDriver + "]\nDriver=" + CRVDRV22_PATH + "\nSetup=" +
                                    CRVDRV22_PATH + "\n");
    dir_->write("odbc.ini", "");
    setenv("ODBCSYSINI", dir_->path().c_str(), 1);
    setenv("ODBCINI", dir_->file("odbc.ini").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (std::string(CRVDRV22_PATH).empty() || !std::filesystem::exists(CRVDRV22_PATH))
      GTEST_SKIP() << "this tree builds no crvdrv22.so";
    ASSERT_NE(installer().config, nullptr) << "libodbcinst is needed";
    ASSERT_FALSE(dir_->path().empty());
  }

  static bool Config(WORD request, const std::vector<std::string>& entries, HWND window = nullptr) {
    std::string list = Attributes(entries);
    return installer().config(window, request, kSetupDriver, list.c_str()) != 0;
  }
  static std::string Read(const std::string& dsn, const std::string& key) {
    char buffer[4096] = {};
    installer().get(dsn.c_str(), key.c_str(), "<none>", buffer, sizeof buffer, "ODBC.INI");
    return buffer;
  }
  // From the file itself: the installer's read cache does not see a section removed.
  static bool Exists(const std::string& dsn) {
    return crvtest::ScratchDir::read(dir_->file("odbc.ini")).find("[" + dsn + "]") != std::string::npos;
  }

  static crvtest::ScratchDir* dir_;
};
crvtest::ScratchDir* DmSetup::dir_ = nullptr;

// Every keyword of the driver's setup table, by its long name, with the value written for it.
const std::vector<std::pair<std::string, std::string>> kEveryKeyword = {
    {"Description", "the sales data"},
    {"Host", "db.example.test"},
    {"Port", "4551"},
    {"ServerDataSource", "sales"},
    {"UseLDAP", "1"},
    {"DistinguishedName", "cn=sales,o=example"},
    {"Encrypted", "1"},
    {"LoadBalancing", "1"},
    {"ConnectionRetryCount", "4"},
    {"ConnectionRetryDelay", "9"},
    {"AlternateServers", "(Host=h2:Port=4552)"},
    {"DriverCompatibility", "1"},
};

TEST_F(DmSetup, AddConfigureAndRemoveWithEveryKeyword) {
  std::vector<std::string> entries = {"DSN=every"};
  for (const auto& [key, value] : kEveryKeyword) entries.push_back(key + "=" + value);
  ASSERT_TRUE(Config(ODBC_ADD_DSN, entries));
  EXPECT_EQ(Read("every", "Driver"), kSetupDriver);
  for (const auto& [key, value] : kEveryKeyword) EXPECT_EQ(Read("every", key), value) << key;

  // Configure by short keywords: those given change, every other setting stays.
  ASSERT_TRUE(Config(ODBC_CONFIG_DSN, {"DSN=every", "HST=db2.example.test", "PRT=4660", "SDSN=hr", "LDAP=0",
                                       "DN=cn=hr", "ENC=0", "LB=0", "CRC=1", "CRD=2", "ASRV=(Host=h3)", "DCOMP=0"}));
  const std::vector<std::pair<std::string, std::string>> changed = {
      {"Description", "the sales data"}, {"Host", "db2.example.test"}, {"Port", "4660"},
      {"ServerDataSource", "hr"},        {"UseLDAP", "0"},             {"DistinguishedName", "cn=hr"},
      {"Encrypted", "0"},                {"LoadBalancing", "0"},       {"ConnectionRetryCount", "1"},
      {"ConnectionRetryDelay", "2"},     {"AlternateServers", "(Host=h3)"}, {"DriverCompatibility", "0"}};
  for (const auto& [key, value] : changed) EXPECT_EQ(Read("every", key), value) << key;

  ASSERT_TRUE(Config(ODBC_REMOVE_DSN, {"DSN=every"}));
  EXPECT_FALSE(Exists("every"));
}

TEST_F(DmSetup, AnAddWithoutValuesWritesTheDefaults) {
  ASSERT_TRUE(Config(ODBC_ADD_DSN, {"DSN=plain"}));
  EXPECT_EQ(Read("plain", "ConnectionRetryCount"), "0");
  EXPECT_EQ(Read("plain", "ConnectionRetryDelay"), "3");
  EXPECT_EQ(Read("plain", "UseLDAP"), "0");
}

TEST_F(DmSetup, AnAttributeListOfThreeThousandCharactersSurvivesWhole) {
  // The installer keeps at most 1000 bytes of one value, so the length is spread over several.
  // (A line of its file holds at most 1000 bytes, the key and "=" included.)
  const std::string description(900, 'd'), dn = "cn=" + std::string(850, 'n'), servers(960, 's'),
      sdsn(400, 'q');
  std::vector<std::string> entries = {"DSN=big", "Description=" + description, "DistinguishedName=" + dn,
                                      "AlternateServers=" + servers, "ServerDataSource=" + sdsn, "Host=last.example"};
  ASSERT_GT(Attributes(entries).size(), 3000u);
  ASSERT_TRUE(Config(ODBC_ADD_DSN, entries));
  EXPECT_EQ(Read("big", "Description"), description);
  EXPECT_EQ(Read("big", "DistinguishedName"), dn);
  EXPECT_EQ(Read("big", "AlternateServers"), servers);
  EXPECT_EQ(Read("big", "ServerDataSource"), sdsn);
  EXPECT_EQ(Read("big", "Host"), "last.example");  // the entry after the 3,000th character
}

TEST_F(DmSetup, ArenameThatCannotShowItsDialogLeavesTheOldDataSource) {
  ASSERT_TRUE(Config(ODBC_ADD_DSN, {"DSN=before", "Host=h1"}));
  // A rename is typed into the dialog; this process has no user interface for the driver.
  HWND window = reinterpret_cast<HWND>(0x1);
  EXPECT_FALSE(Config(ODBC_CONFIG_DSN, {"DSN=before", "Host=h2"}, window));
  EXPECT_EQ(Read("before", "Host"), "h1");
}

TEST_F(DmSetup, BadNamesAreRefused) {
  EXPECT_FALSE(Config(ODBC_ADD_DSN, {"DSN=no[good", "Host=h"}));
  EXPECT_FALSE(Config(ODBC_ADD_DSN, {"Host=h"}));
  EXPECT_FALSE(Exists("no[good"));
}

}  // namespace
