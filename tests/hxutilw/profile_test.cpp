// Ini files over the registry stand-in, real ini files and the real libodbcinst.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hxutilw/odbcenv.h"
#include "hxutilw/profile.h"
#include "platform/registry.h"
#include "support/scratch_dir.h"

namespace {

using hxtest::OdbcEnv;

// One row holds the inputs, `name` and `allow`, then the expected result and the two expected
// outputs. Rows that end as a plain ini file expect a null root and an empty key path.
struct MapCase {
  const char* name;
  // Nonzero lets a name that starts with a root key's name be taken as a registry path. The same
  // "HKEY_CURRENT_USER\\SOFTWARE\\Foo" row with 0 is an ini file name.
  int allow;
  ProfileTarget target;
  PLAT_HKEY root;
  const char* keyPath;
};

TEST(ProfileMap, NamesMapAsWholeNames) {
  // Only the part after the last slash is matched, and its case counts: "odbcinst.ini" is a plain
  // file. The key path can't be built from the file name by one rule (HALVORSUND.INI gives
  // "Halvorsund", RTLIB.INI keeps its extension), so a new listed name needs a row of its own.
  // Registry key paths end in one backslash, whether or not the input had it.
  const MapCase cases[] = {
      {"/etc/odbc/ODBCINST.INI", 0, ProfileInstaller, PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\ODBC\\ODBCINST.INI\\"},
      {"ODBC.INI", 0, ProfileInstaller, PLAT_HKEY_CURRENT_USER, "SOFTWARE\\ODBC\\ODBC.INI\\"},
      {"odbcinst.ini", 0, ProfileIniFile, nullptr, ""},
      {"RTLIB.INI", 0, ProfileRegistry, PLAT_HKEY_CURRENT_USER, "SOFTWARE\\QUELLMARK\\RTLIB.INI\\"},
      {"dir/HALVORSUND.INI", 0, ProfileRegistry, PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\Halvorsund\\"},
      {"QUELLMARK.INI", 0, ProfileRegistry, PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\QUELLMARK\\"},
      // A part of a listed name, or a name around one, is a file of its own.
      {"ODBC.IN", 0, ProfileIniFile, nullptr, ""},
      {"INI", 0, ProfileIniFile, nullptr, ""},
      {"XODBC.INI", 0, ProfileIniFile, nullptr, ""},
      {"ODBC.INI ODBCINST.INI", 0, ProfileIniFile, nullptr, ""},
      {"", 0, ProfileIniFile, nullptr, ""},
      {nullptr, 1, ProfileIniFile, nullptr, ""},
      {"HKEY_CURRENT_USER\\SOFTWARE\\Foo", 1, ProfileRegistry, PLAT_HKEY_CURRENT_USER, "SOFTWARE\\Foo\\"},
      {"HKEY_LOCAL_MACHINE\\SOFTWARE\\Foo\\", 1, ProfileRegistry, PLAT_HKEY_LOCAL_MACHINE, "SOFTWARE\\Foo\\"},
      {"HKEY_CURRENT_USER\\SOFTWARE\\Foo", 0, ProfileIniFile, nullptr, ""},
      {"hkey_current_user\\SOFTWARE", 1, ProfileIniFile, nullptr, ""},
      {"HKEY_CURRENT_USERX\\SOFTWARE", 1, ProfileIniFile, nullptr, ""},
      {"HKEY_CURRENT_USER", 1, ProfileIniFile, nullptr, ""},
  };
  for (const MapCase& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "(null)");
    PLAT_HKEY root = nullptr;
    // The junk shows that the call itself empties the path for plain files. `root` starts out
    // null, so for those rows its check would also pass if the call left it alone.
    std::string keyPath = "junk";
    EXPECT_EQ(profileMapIniFileA(c.name, c.allow, &root, &keyPath), c.target);
    EXPECT_EQ(root, c.root);
    EXPECT_EQ(keyPath, c.keyPath);
  }
  PLAT_HKEY root = nullptr;
  std::string keyPath;
  EXPECT_EQ(profileMapIniFileW(u"/x/ODBCINST.INI", 0, &root, &keyPath), ProfileInstaller);
  EXPECT_EQ(root, PLAT_HKEY_LOCAL_MACHINE);
}

class RegistryProfile : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv(PLAT_REGISTRY_DIR_ENV);
    // Both assignments hang on the `if` through the comma. The text is copied because the setenv
    // below may invalidate the pointer getenv returned.
    if (old) saved_ = old, hadOld_ = true;
    setenv(PLAT_REGISTRY_DIR_ENV, dir_.path().c_str(), 1);
    PLAT_HKEY key = nullptr;
    ASSERT_EQ(PLAT_RegCreateKeyEx(PLAT_HKEY_CURRENT_USER, "SOFTWARE\\QUELLMARK\\RTLIB.INI\\Sect", nullptr, 0,
                                  PLAT_KEY_ALL_ACCESS, &key, nullptr), 0);
    set(key, "Alpha", "one");
    set(key, "Beta", "caf\xC3\xA9");
    set(key, "Gamma", "");
    PLAT_RegCloseKey(key);
    // `key` is closed before it is reused for the second section, so neither handle leaks.
    ASSERT_EQ(PLAT_RegCreateKeyEx(PLAT_HKEY_CURRENT_USER, "SOFTWARE\\QUELLMARK\\RTLIB.INI\\Other", nullptr, 0,
                                  PLAT_KEY_ALL_ACCESS, &key, nullptr), 0);
    PLAT_RegCloseKey(key);
  }
  void TearDown() override {
    // The flag, not an empty `saved_`, decides: a variable that was set to "" goes back to "", and
    // one that was unset is removed again.
    if (hadOld_)
      setenv(PLAT_REGISTRY_DIR_ENV, saved_.c_str(), 1);
    else
      unsetenv(PLAT_REGISTRY_DIR_ENV);
  }
  static void set(PLAT_HKEY key, const char* name, const char* value) {
    // The size includes the terminating NUL, as REG_SZ data does, so the empty Gamma is stored as
    // one byte rather than none.
    PLAT_RegSetValueEx(key, name, PLAT_REG_SZ, reinterpret_cast<const uint8_t*>(value),
                       static_cast<uint32_t>(std::strlen(value) + 1));
  }
  crvtest::ScratchDir dir_;
  std::string saved_;
  bool hadOld_ = false;
};

TEST_F(RegistryProfile, ValuesDefaultsAndLists) {
  char buffer[64];
  // The result counts characters without the terminator, and "alpha" finds "Alpha" because key
  // names are matched without regard to case.
  EXPECT_EQ(profileGetStringA("Sect", "alpha", "d", buffer, sizeof buffer, "RTLIB.INI", 0), 3u);
  EXPECT_STREQ(buffer, "one");
  EXPECT_EQ(profileGetStringA("Sect", "Missing", "dflt", buffer, sizeof buffer, "RTLIB.INI", 0), 4u);
  EXPECT_STREQ(buffer, "dflt");
  // A missing section gives the default just as a missing value does.
  EXPECT_EQ(profileGetStringA("NoSect", "Alpha", "dflt", buffer, sizeof buffer, "RTLIB.INI", 0), 4u);
  // Three bytes hold two characters and the NUL, and the result is the count stored, not the full
  // length of the value.
  EXPECT_EQ(profileGetStringA("Sect", "Alpha", "d", buffer, 3, "RTLIB.INI", 0), 2u);
  EXPECT_STREQ(buffer, "on");
  // "café" into 5 bytes: the two-byte character does not fit after "caf" with the terminator.
  EXPECT_EQ(profileGetStringA("Sect", "Beta", "d", buffer, 5, "RTLIB.INI", 0), 3u);
  EXPECT_STREQ(buffer, "caf");
  // The value names, double-NUL-terminated.
  EXPECT_EQ(profileGetStringA("Sect", nullptr, "d", buffer, sizeof buffer, "RTLIB.INI", 0), 17u);
  // Alpha, Beta and Gamma with a NUL each are 6 + 5 + 6 = 17. The closing NUL is the 18th byte and
  // is not counted.
  EXPECT_EQ(std::string(buffer, 18), std::string("Alpha\0Beta\0Gamma\0\0", 18));
  // Too small: size - 2 characters and two NULs.
  std::memset(buffer, '#', sizeof buffer);
  // An empty key name asks for the list just as a null one does. Of the 17 bytes, 8 - 2 = 6 fit,
  // which here is exactly "Alpha" with its NUL.
  EXPECT_EQ(profileGetStringA("Sect", "", "d", buffer, 8, "RTLIB.INI", 0), 6u);
  // The ninth byte must still be '#', which proves that nothing is written past the given size.
  EXPECT_EQ(std::string(buffer, 9), std::string("Alpha\0\0\0#", 9));
  // The sections.
  EXPECT_EQ(profileGetStringA(nullptr, nullptr, "d", buffer, sizeof buffer, "RTLIB.INI", 0), 11u);
  // Other comes first although it was created second, so the sections are not listed in order of
  // creation. 6 + 5 = 11 is the count without the closing NUL.
  EXPECT_EQ(std::string(buffer, 12), std::string("Other\0Sect\0\0", 12));
  // An explicit registry path.
  EXPECT_EQ(profileGetStringA("RTLIB.INI\\Sect", "Alpha", "d", buffer, sizeof buffer,
                              "HKEY_CURRENT_USER\\SOFTWARE\\QUELLMARK", 1), 3u);
  // The section may itself hold a backslash: the path and "RTLIB.INI\\Sect" join to the key that
  // SetUp filled.
  EXPECT_STREQ(buffer, "one");
  // UTF-16.
  char16_t wide[16];
  // Sizes and results of the wide form are in UTF-16 units: the value takes five bytes in UTF-8
  // but four units here.
  EXPECT_EQ(profileGetStringW(u"Sect", u"Beta", u"d", wide, 16, u"RTLIB.INI", 0), 4u);
  EXPECT_EQ(std::u16string(wide), u"caf\u00E9");
  EXPECT_EQ(profileGetStringW(u"Sect", nullptr, u"d", wide, 8, u"RTLIB.INI", 0), 6u);
  EXPECT_EQ(std::u16string(wide, 8), std::u16string(u"Alpha\0\0\0", 8));
}

TEST(IniFileProfile, ReadsARealFile) {
  crvtest::ScratchDir dir;
  std::string path = dir.write("crvtest.ini",
                               "; comment\n[Logging]\n Level = 3 \nFile=\"/tmp/a b.log\"\r\n[LDAP]\nHost=h\n[Empty]\n");
  char buffer[64];
  // Section and key match without regard to case, and the blanks around " Level = 3 " are dropped
  // from both key and value.
  EXPECT_EQ(profileGetStringA("logging", "LEVEL", "d", buffer, sizeof buffer, path.c_str(), 0), 1u);
  EXPECT_STREQ(buffer, "3");
  // The quotes and the carriage return are stripped while the blank inside the quotes stays, which
  // leaves 12 characters.
  EXPECT_EQ(profileGetStringA("Logging", "File", "d", buffer, sizeof buffer, path.c_str(), 0), 12u);
  EXPECT_STREQ(buffer, "/tmp/a b.log");
  EXPECT_EQ(profileGetStringA("Logging", "None", "dd", buffer, sizeof buffer, path.c_str(), 0), 2u);
  // Key names come back as the file spells them, in file order: 6 + 5 = 11.
  EXPECT_EQ(profileGetStringA("Logging", nullptr, "d", buffer, sizeof buffer, path.c_str(), 0), 11u);
  EXPECT_EQ(std::string(buffer, 12), std::string("Level\0File\0\0", 12));
  // A section without keys is listed too: 8 + 5 + 6 = 19.
  EXPECT_EQ(profileGetStringA(nullptr, nullptr, "d", buffer, sizeof buffer, path.c_str(), 0), 19u);
  EXPECT_EQ(std::string(buffer, 20), std::string("Logging\0LDAP\0Empty\0\0", 20));
  // A file that can't be found acts like a missing key: the default comes back and no error is
  // told apart.
  EXPECT_EQ(profileGetStringA("LDAP", "Host", "d", buffer, sizeof buffer, dir.file("missing.ini").c_str(), 0), 1u);
  EXPECT_STREQ(buffer, "d");
}

TEST(InstallerProfile, ReadsOdbcIniAndOdbcInstIniThroughLibodbcinst) {
  // An assertion rather than an expectation: without the library the reads below could not show
  // anything, so the test stops here.
  ASSERT_EQ(profileLoadInstallerApi(), 0) << "libodbcinst.so.2 must be installed";
  OdbcEnv env("plain", 1252);
  char buffer[64];
  EXPECT_EQ(profileGetStringA("x", "AppCodePage", "d", buffer, sizeof buffer, "ODBC.INI", 0), 4u);
  EXPECT_STREQ(buffer, "1252");
  // The directory in front is ignored, so any path that ends in ODBCINST.INI reaches the
  // installer's file.
  EXPECT_EQ(profileGetStringA("Drv", "Driver", "d", buffer, sizeof buffer, "/anywhere/ODBCINST.INI", 0), 22u);
  EXPECT_STREQ(buffer, "/nonexistent/libdrv.so");
  EXPECT_EQ(readOdbcInstIniString("Drv", "Driver", "d", buffer, sizeof buffer), 22u);
  EXPECT_EQ(readOdbcIniString("x", "Nothing", "dflt", buffer, sizeof buffer), 4u);
  EXPECT_STREQ(buffer, "dflt");
  // Text from the library comes back whole characters only, in both forms.
  EXPECT_EQ(readOdbcIniString("ints", "utf8", "d", buffer, sizeof buffer), 10u);
  // Three letters, a two-byte character, a blank and a four-byte character make 3 + 2 + 1 + 4 = 10
  // bytes.
  EXPECT_STREQ(buffer, "caf\xC3\xA9 \xF0\x9F\x98\x80");
  // Nine bytes leave room for eight of text. Six are used before the last character, whose four
  // would make ten, so it is left out whole.
  EXPECT_EQ(readOdbcIniString("ints", "utf8", "d", buffer, 9), 6u);
  EXPECT_STREQ(buffer, "caf\xC3\xA9 ");
  char16_t wide[16];
  EXPECT_EQ(profileGetStringW(u"ints", u"utf8", u"d", wide, 16, u"ODBC.INI", 0), 7u);
  EXPECT_EQ(std::u16string(wide), u"caf\u00E9 \U0001F600");
  // Seven units leave six for text. Five are used before the surrogate pair, which would need
  // seven, so the pair is dropped rather than split.
  EXPECT_EQ(profileGetStringW(u"ints", u"utf8", u"d", wide, 7, u"ODBC.INI", 0), 5u);
  EXPECT_EQ(std::u16string(wide), u"caf\u00E9 ");
  // The keys of [x] (28 units with their NULs) into 16 units: 14 and two NULs.
  EXPECT_EQ(profileGetStringW(u"x", nullptr, u"d", wide, 16, u"ODBC.INI", 0), 14u);
  // Unlike a value, a list is cut at the unit limit even in the middle of a name: 16 - 2 = 14
  // units of the 15-letter first name.
  EXPECT_EQ(std::u16string(wide, 16), std::u16string(u"IANAAppCodePag\0\0", 16));
  char16_t roomy[40];
  // 15 + 1 and 11 + 1 make 28 units, and the 29th compared below is the closing NUL.
  EXPECT_EQ(profileGetStringW(u"x", u"", u"d", roomy, 40, u"ODBC.INI", 0), 28u);
  EXPECT_EQ(std::u16string(roomy, 29), std::u16string(u"IANAAppCodePage\0AppCodePage\0\0", 29));
}

TEST(InstallerProfile, IntegerSettings) {
  OdbcEnv env("plain", 1252);
  EXPECT_EQ(readOdbcIniInt("ints", "missing", 77), 77);
  EXPECT_EQ(readOdbcIniInt("ints", "a", 77), -42);
  // A value that is present but gives zero returns 0, not the default.
  EXPECT_EQ(readOdbcIniInt("ints", "b", 77), 0);
  EXPECT_EQ(readOdbcIniInt("ints", "c", 77), 77);  // beyond 32 bits: as if absent
  EXPECT_EQ(readOdbcIniInt("ints", "e", 77), INT32_MIN);
  // The value is a path that starts with no digit, so it parses as 0. The default of 5 is for
  // absent or out-of-range values.
  EXPECT_EQ(readOdbcInstIniInt("Drv", "Driver", 5), 0);
  // Parsing skips leading blanks, takes a sign and stops at the first character that is no digit.
  // No digits at all give 0, while a leading '&' or a number outside 32 bits gives the default.
  const struct {
    const char* text;
    int32_t value;
  } cases[] = {{"  -42x", -42}, {"-", 0}, {"", 0}, {"&", 9}, {"&anything", 9}, {"12 3", 12}, {"2147483647", 2147483647},
               {"2147483648", 9}, {"-2147483649", 9}, {"x1", 0}};
  for (const auto& c : cases) EXPECT_EQ(profileParseInt(c.text, 9), c.value) << c.text;
}

TEST(InstallerProfile, AChangedFileIsReadAnew) {
  OdbcEnv env("", 1252);
  env.write("odbc.ini", "[d]\nA=1\n");
  EXPECT_EQ(readOdbcIniInt("d", "A", 0), 1);
  env.write("odbc.ini", "[d]\nA=22\n");
  // A copy kept from the first read would still give 1 here.
  EXPECT_EQ(readOdbcIniInt("d", "A", 0), 22);
  char buffer[64];
  // The string reader must notice changes as well: the count goes from 2 to 3 after the next
  // write.
  EXPECT_EQ(profileGetStringA("d", "A", "x", buffer, sizeof buffer, "ODBC.INI", 0), 2u);
  env.write("odbc.ini", "[d]\nA=333\n");
  EXPECT_EQ(profileGetStringA("d", "A", "x", buffer, sizeof buffer, "ODBC.INI", 0), 3u);
  EXPECT_EQ(env.read("odbc.ini"), "[d]\nA=333\n");  // reading never writes
}

}  // namespace

namespace {

TEST(IniFileProfile, HostileFilesReadSafely) {
  crvtest::ScratchDir dir;
  std::string binary(3u << 20, '\0');  // beyond the size read, NULs and no line ends
  // Every seventh byte gets the low byte of i * 31 and the rest stay NUL. That value moves by 217
  // a step, which is odd, so it runs through all 256 byte values.
  for (size_t i = 0; i < binary.size(); i += 7) binary[i] = static_cast<char>(i * 31);
  std::string path = dir.write("hostile.ini", "[S]\nk=v\n" + binary + "\n[S]\nlate=1\n");
  char buffer[16];
  EXPECT_EQ(profileGetStringA("S", "k", "d", buffer, sizeof buffer, path.c_str(), 0), 1u);
  EXPECT_STREQ(buffer, "v");
  EXPECT_EQ(profileGetStringA("S", "late", "d", buffer, sizeof buffer, path.c_str(), 0), 1u);
  EXPECT_STREQ(buffer, "d");  // past what is read of a file
  std::string unclosed = dir.write("unclosed.ini", "[S\nk=[x]\n=novalue\nnoequals\n");
  // "[S" opens section S even without its closing bracket, and a bracket inside a value is
  // ordinary text.
  EXPECT_EQ(profileGetStringA("S", "k", "d", buffer, sizeof buffer, unclosed.c_str(), 0), 3u);
  EXPECT_STREQ(buffer, "[x]");
  // "k" gives 2 bytes, the empty name of "=novalue" 1 and "noequals" 9, so 12 in all. An empty
  // name puts two NULs inside the list, so the returned count, not the first pair of NULs, tells
  // where it ends.
  EXPECT_EQ(profileGetStringA("S", "", "d", buffer, sizeof buffer, unclosed.c_str(), 0), 12u);
  EXPECT_EQ(std::string(buffer, 13), std::string("k\0\0noequals\0\0", 13));
  // A directory is no ini file.
  EXPECT_EQ(profileGetStringA("S", "k", "d", buffer, sizeof buffer, dir.path().c_str(), 0), 1u);
}

// A NUL ends the text of its line: what is handed out is text whose length is its count.
TEST(IniFileProfile, ANulEndsTheTextOfItsLine) {
  crvtest::ScratchDir dir;
  // The length is given because the literal holds NULs and would otherwise end at the first: 4 + 8
  // + 8 + 6 + 4 = 30 bytes.
  std::string path = dir.write("nul.ini", std::string("[S]\nk=ab\0cd\nj\0unk=1\n[T\0x]\nm=2\n", 30));
  char buffer[32];
  EXPECT_EQ(profileGetStringA("S", "k", "d", buffer, sizeof buffer, path.c_str(), 0), 2u);
  EXPECT_STREQ(buffer, "ab");
  char16_t wide[32];
  // Each byte becomes one unit, which yields the same name only while the path is ASCII.
  std::u16string widePath(path.begin(), path.end());
  EXPECT_EQ(profileGetStringW(u"S", u"k", u"d", wide, 32, widePath.c_str(), 0), 2u);
  EXPECT_EQ(std::u16string(wide), u"ab");
  // The line "j\0unk=1" loses its equals sign along with the rest and counts as a key named "j".
  EXPECT_EQ(profileGetStringA("S", "", "d", buffer, sizeof buffer, path.c_str(), 0), 4u);
  EXPECT_EQ(std::string(buffer, 5), std::string("k\0j\0\0", 5));
  // "[T\0x]" is cut before its bracket and still opens section T, where "m" is found below.
  EXPECT_EQ(profileGetStringA(nullptr, nullptr, "d", buffer, sizeof buffer, path.c_str(), 0), 4u);
  EXPECT_EQ(std::string(buffer, 5), std::string("S\0T\0\0", 5));
  EXPECT_EQ(profileGetStringA("T", "m", "d", buffer, sizeof buffer, path.c_str(), 0), 1u);
  EXPECT_STREQ(buffer, "2");
}

TEST(InstallerProfile, LoadsOnceWhileManyThreadsRead) {
  OdbcEnv env("plain", 1252);
  // Both readers are unloaded first so that the threads meet at the initial load instead of
  // finding it done.
  profileUnloadInstallerApi();
  unloadInstallerProfileReader();
  std::vector<std::thread> threads;
  // One slot per thread: each thread writes only its own element and the vector is not resized, so
  // no lock is needed.
  std::vector<int> results(8, 0);
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it. `results` may be a reference
    // since the threads are joined before it goes away.
    threads.emplace_back([t, &results] {
      char buffer[16];
      for (int i = 0; i < 20; ++i) {
        results[t] += readOdbcIniInt("x", "AppCodePage", 0) == 1252 ? 1 : 0;
        results[t] += profileGetStringA("x", "AppCodePage", "d", buffer, sizeof buffer, "ODBC.INI", 0) == 4 ? 1 : 0;
      }
    });
  }
  // Joining comes before the results are read and before `env` is destroyed.
  for (auto& thread : threads) thread.join();
  // Two correct reads in each of 20 rounds make 40, so one wrong read in any round shows up.
  for (int r : results) EXPECT_EQ(r, 40);
}

}  // namespace
