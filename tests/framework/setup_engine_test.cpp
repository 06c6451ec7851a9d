// The data-source setup engine over unixODBC's installer library and a scratch odbc.ini: loading
// values from the attribute list, the data source and the defaults; writing, renaming and
// removing; secret values in their stored form; allocation failures on the way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/setup.h"
#include "hxutilw/dsnscram.h"
#include "hxutilw/profile.h"
#include "support/fail_nth.h"
#include "support/scratch_dir.h"

namespace {

// A table with one row of every kind the engine writes.
const SetupAttribute kTable[] = {
    {u"Description", 402, SetupAttribute::KindEdit, nullptr, u"", 80, u"", 0, 1},
    {u"Host", 340, SetupAttribute::KindEdit, nullptr, u"", 512, u"HST", 0, 0},
    {u"Mode", 370, SetupAttribute::KindRadio, u"fast", u"", 0, u"MD", 0, 0},
    {u"Encrypted", 351, SetupAttribute::KindCheckBox, u"1", u"0", 0, u"ENC", 0, 1},
    {u"ErrorMode", 371, SetupAttribute::KindCombo, nullptr, u"0 - Ignore Errors", 0, u"EM", 0, 0},
    {u"Level", 372, SetupAttribute::KindComboChoices, u"1 - Low,2 - High", u"", 0, u"LVL", 0, 0},
    {u"Carried", 0, SetupAttribute::KindCarried, nullptr, u"kept", 0, u"", 0, 0},
    {u"Password", 373, SetupAttribute::KindSecret, nullptr, u"", 64, u"PWD", 0, 0},
    {u"ConnectionRetryDelay", 362, SetupAttribute::KindEdit, nullptr, u"3", 10, u"CRD", 1, 1},
};
constexpr uint32_t kRows = sizeof kTable / sizeof kTable[0];

// Widens byte by byte, which is right for ASCII text only.
std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// key=value entries joined by NULs, with the closing pair.
std::u16string List(const std::vector<std::string>& entries) {
  // {"DSN=a"} becomes DSN=a followed by two NULs: one ends the entry, one ends the list. An empty
  // list has no entry to supply the first NUL, so it gets a second one at the end.
  std::u16string out;
  for (const std::string& e : entries) {
    out += U(e);
    out.push_back(0);
  }
  out.push_back(0);
  if (entries.empty()) out.push_back(0);
  return out;
}

std::string Read(const std::string& dsn, const std::string& key) {
  char buffer[2048] = {};
  readOdbcIniString(dsn.c_str(), key.c_str(), "<none>", buffer, sizeof buffer);
  return buffer;
}

// From the file itself: the installer's read cache does not see a section removed.
bool DsnExists(const std::string& dsn) {
  const char* ini = std::getenv("ODBCINI");
  // Both brackets belong to the search text, so "[fn1]" is not found in "[fn10]".
  return crvtest::ScratchDir::read(ini != nullptr ? ini : "").find("[" + dsn + "]") != std::string::npos;
}

class SetupEngine : public ::testing::Test {
 protected:
  // Runs once, before SetUp loads the installer library, so the library finds the scratch files
  // through these variables. All tests share one odbc.ini and its sections pile up, which is why
  // each test uses data source names of its own.
  static void SetUpTestSuite() {
    dir_ = new crvtest::ScratchDir;
    dir_->write("odbcinst.ini", "[Setup Test Driver]\nDriver=/nonexistent/libx.so\n");
    dir_->write("odbc.ini", "");
    setenv("ODBCSYSINI", dir_->path().c_str(), 1);
    setenv("ODBCINI", dir_->file("odbc.ini").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override { ASSERT_EQ(profileLoadInstallerApi(), 0) << "libodbcinst is needed"; }

  // A silent request (no window) over the table.
  static int Configure(uint16_t request, const std::u16string& list, BaseSetup** keep = nullptr) {
    auto* setup = new BaseSetup(nullptr, request, u"Setup Test Driver", list.data(), kTable, kRows);
    // Starts at a value that is neither 0 nor 1, so a configDsn that leaves the flag untouched
    // fails the check below.
    int needDialog = 7;
    int rc = setup->configDsn(&needDialog);
    EXPECT_EQ(needDialog, 0);
    // With keep, the caller receives the request even after a failed call and must delete it.
    if (keep != nullptr) {
      *keep = setup;
    } else {
      delete setup;
    }
    return rc;
  }

  static crvtest::ScratchDir* dir_;
};
crvtest::ScratchDir* SetupEngine::dir_ = nullptr;

TEST_F(SetupEngine, AddWritesAttributesShortKeywordsAndDefaults) {
  ASSERT_EQ(Configure(BaseSetup::RequestAdd, List({"DSN=add1", "Description=first", "HST=db.example", "EM=2 - Stop",
                                                   "LVL=1 - Low", "MD=fast"})),
            1);
  EXPECT_EQ(Read("add1", "Driver"), "Setup Test Driver");
  EXPECT_EQ(Read("add1", "Description"), "first");
  EXPECT_EQ(Read("add1", "Host"), "db.example");  // given only by its short keyword
  EXPECT_EQ(Read("add1", "ErrorMode"), "2");      // a leading number and " -" keep the number
  EXPECT_EQ(Read("add1", "Level"), "1");
  EXPECT_EQ(Read("add1", "Mode"), "fast");
  EXPECT_EQ(Read("add1", "Encrypted"), "0");  // defaults
  EXPECT_EQ(Read("add1", "Carried"), "kept");
  EXPECT_EQ(Read("add1", "ConnectionRetryDelay"), "3");
}

// The cut needs digits at the very start, then at least one blank, then a dash. "12   -x" becomes
// "12", but "12-x" lacks the blank, "12 x" lacks the dash and "x 1 - y" starts with a letter, so
// these stay whole.
TEST_F(SetupEngine, ComboCutTable) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"0 - Ignore Errors", "0"}, {"12   -x", "12"}, {"12-x", "12-x"}, {"12 x", "12 x"},
               {"x 1 - y", "x 1 - y"},      {"7", "7"},        {"", ""},         {"3 ", "3 "}};
  for (const Case& c : cases) {
    RtStringW value;
    std::u16string in = U(c.in);
    ASSERT_EQ(value.assign(in.data(), static_cast<uint32_t>(in.size())), 0);
    setupCutLeadingNumber(&value);
    EXPECT_EQ(std::u16string(value.z(), value.length), U(c.out)) << c.in;
  }
}

TEST_F(SetupEngine, ConfigureKeepsStoredValuesNotGiven) {
  ASSERT_EQ(Configure(BaseSetup::RequestAdd, List({"DSN=cfg1", "Description=old", "Host=h1", "ENC=1"})), 1);
  // A value in the list replaces the stored one, and a stored one goes before the table's default:
  // Encrypted stays 1 although its default is 0.
  ASSERT_EQ(Configure(BaseSetup::RequestConfigure, List({"DSN=cfg1", "(Setup Test Driver)", "Host=h2"})), 1);
  EXPECT_EQ(Read("cfg1", "Host"), "h2");
  EXPECT_EQ(Read("cfg1", "Description"), "old");
  EXPECT_EQ(Read("cfg1", "Encrypted"), "1");
  // The parenthesised description is no setting and no second name.
  EXPECT_FALSE(DsnExists("(Setup Test Driver)"));
}

TEST_F(SetupEngine, AlongStoredValueIsReadWhole) {
  // Far above the row's limit of 80, which does not cut values that come from the list. The second
  // call leaves Description out, so the text has to survive being read from the file and written
  // again.
  std::string servers(900, 'a');
  ASSERT_EQ(Configure(BaseSetup::RequestAdd, List({"DSN=long1", "Description=" + servers})), 1);
  ASSERT_EQ(Configure(BaseSetup::RequestConfigure, List({"DSN=long1", "Host=x"})), 1);
  EXPECT_EQ(Read("long1", "Description"), servers);
}

TEST_F(SetupEngine, RemoveNeedsNoWindowAndShowsNoDialog) {
  ASSERT_EQ(Configure(BaseSetup::RequestAdd, List({"DSN=rm1"})), 1);
  ASSERT_TRUE(DsnExists("rm1"));
  std::u16string list = List({"DSN=rm1"});
  // The same window makes an add request ask for the dialog in the next test; a removal has to
  // finish at once and reset the flag from 5 to 0.
  BaseSetup withWindow(reinterpret_cast<void*>(0x10), BaseSetup::RequestRemove, u"Setup Test Driver", list.data(),
                       kTable, kRows);
  int needDialog = 5;
  EXPECT_EQ(withWindow.configDsn(&needDialog), 1);
  EXPECT_EQ(needDialog, 0);
  EXPECT_FALSE(DsnExists("rm1"));
}

TEST_F(SetupEngine, AwindowAsksForTheDialogAndWritesNothing) {
  std::u16string list = List({"DSN=dlg1", "Host=h"});
  BaseSetup setup(reinterpret_cast<void*>(0x10), BaseSetup::RequestAdd, u"Setup Test Driver", list.data(), kTable,
                  kRows);
  int needDialog = 0;
  // Returning 1 here means the values were loaded, not that anything was written. The caller has
  // to look at needDialog to know that the dialog, and the write after it, are still to come.
  EXPECT_EQ(setup.configDsn(&needDialog), 1);
  EXPECT_EQ(needDialog, 1);
  EXPECT_FALSE(DsnExists("dlg1"));
  ASSERT_NE(setup.value(1), nullptr);
  EXPECT_EQ(std::u16string(setup.value(1)->z(), setup.value(1)->length), u"h");
}

TEST_F(SetupEngine, InvalidOrEmptyNamesAreRefused) {
  // An empty name and names containing characters with a meaning in ini files are refused with 0.
  // The call after the loop covers a list without any DSN entry.
  for (const char* name : {"", "a[b", "x=y", "semi;colon"}) {
    EXPECT_EQ(Configure(BaseSetup::RequestAdd, List({std::string("DSN=") + name, "Host=h"})), 0) << name;
  }
  EXPECT_EQ(Configure(BaseSetup::RequestAdd, List({"Host=nodsn"})), 0);
}

TEST_F(SetupEngine, RenameWritesTheNewAndRemovesTheOld) {
  ASSERT_EQ(Configure(BaseSetup::RequestAdd, List({"DSN=ren_old", "Host=h1", "Description=d"})), 1);
  BaseSetup* setup = nullptr;
  // Only the name is given, so Host and Description are loaded from the old section. Finding them
  // under the new name later shows that a rename writes the loaded values, not just those in the
  // list.
  ASSERT_EQ(Configure(BaseSetup::RequestConfigure, List({"DSN=ren_old"}), &setup), 1);
  ASSERT_EQ(setup->newName.assignZ(u"ren_new"), 0);  // as typed into the dialog
  EXPECT_EQ(setupWriteDsn(setup), 1);
  delete setup;
  EXPECT_FALSE(DsnExists("ren_old"));
  EXPECT_EQ(Read("ren_new", "Host"), "h1");
  EXPECT_EQ(Read("ren_new", "Description"), "d");
}

TEST_F(SetupEngine, ArenameThatFailsLeavesTheOldDataSource) {
  ASSERT_EQ(Configure(BaseSetup::RequestAdd, List({"DSN=keep_old", "Host=h1"})), 1);
  BaseSetup* setup = nullptr;
  ASSERT_EQ(Configure(BaseSetup::RequestConfigure, List({"DSN=keep_old"}), &setup), 1);
  // The bracket makes the new name invalid. The write must fail before the old section is touched,
  // because nothing else holds its values.
  ASSERT_EQ(setup->newName.assignZ(u"bad[name"), 0);
  EXPECT_EQ(setupWriteDsn(setup), 0);
  delete setup;
  EXPECT_EQ(Read("keep_old", "Host"), "h1");
}

TEST_F(SetupEngine, EveryAllocationFailureOfAsecretRenameKeepsOneWholeDataSource) {
  // Stepped through every allocation of the path: either the rename completed or the old data
  // source stands as it was, never neither, and nothing is left half-built.
  int n = 1;
  // n selects the allocation that fails. Each round uses fresh names, since earlier rounds leave
  // their sections in the shared file. The loop ends at the first n that the path never reaches,
  // and 400 is only a cap.
  for (; n < 400; ++n) {
    const std::string oldName = "fo" + std::to_string(n);
    const std::string newName = "fn" + std::to_string(n);
    ASSERT_EQ(Configure(BaseSetup::RequestAdd, List({"DSN=" + oldName, "Host=h", "PWD=pw"})), 1);
    std::u16string list = List({"DSN=" + oldName, "Description=renamed", "PWD=pw2"});
    int rc = -1;
    bool fired = false;
    {
      // Constructed before the failure is armed, so the constructor's own allocations are not
      // among those stepped through.
      BaseSetup setup(nullptr, BaseSetup::RequestConfigure, u"Setup Test Driver", list.data(), kTable, kRows);
      crvtest::FailNth fail(n);
      int needDialog = 0;
      // With a window set, configDsn loads the values but writes nothing, so setupWriteDsn below
      // does the only write of the round.
      setup.window = reinterpret_cast<void*>(0x10);
      rc = setup.configDsn(&needDialog);
      if (rc == 1) {
        std::u16string typed = U(newName);
        rc = setup.newName.assign(typed.data(), static_cast<uint32_t>(typed.size())) == 0 ? setupWriteDsn(&setup)
                                                                                            : 0;
      }
      // Kept for the checks after this block, which run once fail is out of scope and so may
      // allocate freely.
      fired = crvtest::FailNth::Fired();
      // Even after a failure, every value still held must be usable: a length above 0 requires a
      // text pointer.
      for (uint32_t i = 0; i < setup.entryCount && setup.values != nullptr; ++i) {
        const RtStringW* v = setup.value(i);
        if (v != nullptr) {
          EXPECT_TRUE(v->length == 0 || v->text != nullptr) << n;
        }
      }
    }
    if (rc == 1) {
      EXPECT_FALSE(DsnExists(oldName)) << n;
      EXPECT_EQ(Read(newName, "Host"), "h") << n;
      EXPECT_EQ(Read(newName, "Description"), "renamed") << n;
      EXPECT_NE(Read(newName, "Password"), "pw2") << n;
    } else {
      // A result other than 1 is accepted only when an allocation was really made to fail;
      // otherwise the rename itself is broken.
      EXPECT_TRUE(fired) << n;
      EXPECT_EQ(Read(oldName, "Host"), "h") << n;
      EXPECT_FALSE(DsnExists(newName)) << n;
    }
    if (!fired) break;
  }
  // Shows that at least the first three allocations were failed in turn, and the next check that
  // the loop ended by running out of allocations, not at the cap.
  EXPECT_GT(n, 3);
  EXPECT_LT(n, 400);
}

TEST_F(SetupEngine, AsecretIsStoredScrambledOnceAndTheFileMadePrivate) {
  const std::string ini = dir_->file("odbc.ini");
  // Starts out readable by everyone, so the mode 0600 found later can only come from the engine's
  // write.
  ASSERT_EQ(chmod(ini.c_str(), 0644), 0);
  ASSERT_EQ(Configure(BaseSetup::RequestAdd, List({"DSN=sec1", "PWD=s3cret"})), 1);
  const std::string stored = Read("sec1", "Password");
  EXPECT_NE(stored, "s3cret");
  std::u16string wide = U(stored);
  ASSERT_TRUE(dsnValueIsStored(wide.data(), static_cast<uint32_t>(wide.size()))) << stored;
  RtStringW plain;
  int scrambled = 0;
  ASSERT_EQ(dsnValueFromStored(wide.data(), static_cast<uint32_t>(wide.size()), plain, &scrambled), 0);
  EXPECT_EQ(std::u16string(plain.z(), plain.length), u"s3cret");
  // Searches the whole file, so the plain secret may not appear under another key either.
  EXPECT_EQ(crvtest::ScratchDir::read(ini).find("s3cret"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(stat(ini.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Configuring again carries the stored form along unchanged: never scrambled twice.
  ASSERT_EQ(Configure(BaseSetup::RequestConfigure, List({"DSN=sec1", "Host=h"})), 1);
  EXPECT_EQ(Read("sec1", "Password"), stored);
}

}  // namespace
