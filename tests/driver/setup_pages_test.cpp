// The setup sheet of ConfigDSN played by a scripted user: the pages load the data source,
// validate the name, write and rename it; the LDAP switch; Test Connect writes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "driver/drvsetup.h"
#include "hxutilw/profile.h"
#include "support/scratch_dir.h"
#include "support/scripted_ui.h"

namespace {

constexpr const char16_t* kDriver = u"Setup Pages Driver";

// Each entry is followed by a null and the list by one more, so a single "DSN=pg1" becomes those
// seven characters and two nulls. Callers keep the returned string alive while data() is in use.
std::u16string List(std::initializer_list<const char16_t*> entries) {
  std::u16string out;
  for (const char16_t* e : entries) {
    out += e;
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

class SetupPages : public ::testing::Test {
 protected:
  // One scratch directory serves the whole suite, so the tests share one odbc.ini. Each test uses
  // data source names of its own; a reused name could find what an earlier test wrote.
  static void SetUpTestSuite() {
    dir_ = new crvtest::ScratchDir;
    dir_->write("odbcinst.ini", "[Setup Pages Driver]\nDriver=/nonexistent/crvdrv22.so\n");
    dir_->write("odbc.ini", "");
    setenv("ODBCSYSINI", dir_->path().c_str(), 1);
    setenv("ODBCINI", dir_->file("odbc.ini").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string Read(const std::string& dsn, const std::string& key) {
    char buffer[2048] = {};
    readOdbcIniString(dsn.c_str(), key.c_str(), "<none>", buffer, sizeof buffer);
    return buffer;
  }
  // Searches the raw text of the file for the section header, so it also finds a section whose
  // name the profile functions might not accept, such as "bad[name".
  static bool Exists(const std::string& dsn) {
    return crvtest::ScratchDir::read(dir_->file("odbc.ini")).find("[" + dsn + "]") != std::string::npos;
  }
  static int Silent(const std::u16string& list) { return configDsnW(nullptr, 1, kDriver, list.data()); }

  uitest::ScriptedUi ui_;
  // Must stay declared after ui_: members are initialised in order of declaration, and this one
  // calls into ui_.
  void* owner_ = ui_.createWindow(nullptr, UiRect{0, 0, 800, 600});
  static crvtest::ScratchDir* dir_;
};
crvtest::ScratchDir* SetupPages::dir_ = nullptr;

TEST_F(SetupPages, ThePagesShowTheDataSourceAndOkWritesIt) {
  ASSERT_EQ(Silent(List({u"DSN=pg1", u"Host=h1", u"Port=4551", u"ServerDataSource=sales", u"ENC=1"})), 1);
  uitest::ScriptedUi::Scope scope(&ui_);
  std::u16string shownHost, hostLabel, caption;
  bool encryptedChecked = false;
  ui_.playSheet([&](uitest::ScriptedDialog& sheet) {
    uitest::ScriptedDialog general = sheet.pageDialog(0);
    shownHost = general.text(340);
    hostLabel = general.text(342);
    encryptedChecked = general.checked(351) != 0;
    EXPECT_TRUE(general.type(340, u"h2"));
    // An ASSERT inside the script leaves only the script, not the test; the checks after
    // configDsnW still run.
    ASSERT_TRUE(sheet.page(1));
    EXPECT_TRUE(sheet.pageDialog(1).type(362, u"8"));
    EXPECT_TRUE(sheet.ok());
  });
  std::u16string list = List({u"DSN=pg1"});
  EXPECT_EQ(configDsnW(owner_, 2, kDriver, list.data()), 1);
  EXPECT_EQ(shownHost, u"h1");
  EXPECT_EQ(hostLabel, u"Corvantis Server H&ost:");
  EXPECT_TRUE(encryptedChecked);
  ASSERT_FALSE(ui_.sheetTitles.empty());
  EXPECT_EQ(ui_.sheetTitles[0], (std::vector<std::u16string>{u"General", u"Failover", u"About"}));
  EXPECT_EQ(ui_.sheetCaptions[0], u"Halvorsund Corvantis for ODBC Setup");
  EXPECT_EQ(Read("pg1", "Host"), "h2");
  EXPECT_EQ(Read("pg1", "ConnectionRetryDelay"), "8");
  // The port was not touched on any page, so this shows that OK carries over the values the user
  // left alone.
  EXPECT_EQ(Read("pg1", "Port"), "4551");
}

TEST_F(SetupPages, AbadNameIsRefusedWithTheMessageAndNothingIsWritten) {
  uitest::ScriptedUi::Scope scope(&ui_);
  bool okAccepted = true;
  ui_.playSheet([&](uitest::ScriptedDialog& sheet) {
    uitest::ScriptedDialog general = sheet.pageDialog(0);
    EXPECT_TRUE(general.type(401, u"bad[name"));
    // The refused OK leaves the sheet open, so the script has to cancel it to let configDsnW
    // return, with 0 as nothing was saved.
    okAccepted = sheet.ok();
    sheet.cancel();
  });
  std::u16string list = List({u"Host=h"});
  EXPECT_EQ(configDsnW(owner_, 1, kDriver, list.data()), 0);
  EXPECT_FALSE(okAccepted);
  ASSERT_EQ(ui_.messages.size(), 1u);
  EXPECT_EQ(ui_.messages[0].caption, u"Error");
  EXPECT_EQ(ui_.messages[0].text, kSetupInvalidDsnText);
  EXPECT_EQ(ui_.messages[0].style, UI_MB_TASKMODAL | UI_MB_ICONERROR);
  EXPECT_FALSE(Exists("bad[name"));
}

TEST_F(SetupPages, ArenameTypedWithTrailingBlanksWritesTheNewNameAndRemovesTheOld) {
  ASSERT_EQ(Silent(List({u"DSN=ren1", u"Host=h1", u"Description=d"})), 1);
  uitest::ScriptedUi::Scope scope(&ui_);
  ui_.playSheet([&](uitest::ScriptedDialog& sheet) {
    EXPECT_TRUE(sheet.pageDialog(0).type(401, u"ren2   "));
    EXPECT_TRUE(sheet.ok());
  });
  std::u16string list = List({u"DSN=ren1"});
  EXPECT_EQ(configDsnW(owner_, 2, kDriver, list.data()), 1);
  EXPECT_FALSE(Exists("ren1"));
  // The closing bracket is part of the search, so a section written as "[ren2   ]" would not
  // count: the blanks must be gone.
  EXPECT_TRUE(Exists("ren2"));
  EXPECT_EQ(Read("ren2", "Host"), "h1");
  EXPECT_EQ(Read("ren2", "Description"), "d");
}

TEST_F(SetupPages, UseLdapEmptiesAndDisablesTheServerDataSource) {
  uitest::ScriptedUi::Scope scope(&ui_);
  ui_.playSheet([&](uitest::ScriptedDialog& sheet) {
    uitest::ScriptedDialog general = sheet.pageDialog(0);
    EXPECT_TRUE(general.enabled(345));
    EXPECT_FALSE(general.enabled(348));
    // The list passed below fills the server data source with "sales" and ticks the encryption
    // box, so finding them empty and unticked after this click proves that the switch cleared
    // them.
    EXPECT_TRUE(general.click(344));
    EXPECT_EQ(general.text(345), u"");
    EXPECT_FALSE(general.enabled(345));
    EXPECT_FALSE(general.enabled(350));
    EXPECT_FALSE(general.enabled(351));
    EXPECT_EQ(general.checked(351), 0u);
    EXPECT_TRUE(general.enabled(348));
    EXPECT_EQ(general.text(342), u"LDAP Server H&ost:");
    sheet.cancel();
  });
  std::u16string list = List({u"DSN=ldap1", u"SDSN=sales", u"ENC=1"});
  EXPECT_EQ(configDsnW(owner_, 1, kDriver, list.data()), 0);  // cancelled
  EXPECT_FALSE(Exists("ldap1"));
}

TEST_F(SetupPages, TestConnectWritesNothingAndReportsTheFailure) {
  uitest::ScriptedUi::Scope scope(&ui_);
  ui_.playSheet([&](uitest::ScriptedDialog& sheet) {
    uitest::ScriptedDialog general = sheet.pageDialog(0);
    EXPECT_TRUE(general.type(340, u"127.0.0.1"));
    EXPECT_TRUE(general.type(341, u"1"));  // nothing listens there
    EXPECT_TRUE(sheet.click(339));
    sheet.cancel();
  });
  std::u16string list = List({u"DSN=tc1", u"DCOMP=1"});
  EXPECT_EQ(configDsnW(owner_, 1, kDriver, list.data()), 0);
  EXPECT_FALSE(Exists("tc1"));
  ASSERT_FALSE(ui_.messages.empty());
  // Only the last message is compared, because messages about the cause may come before the
  // verdict.
  EXPECT_EQ(ui_.messages.back().text, u"Connection test failed.");
  EXPECT_EQ(ui_.messages.back().caption, u"Halvorsund Corvantis for ODBC Setup");
}

TEST_F(SetupPages, WithoutAuserInterfaceTheSheetCannotBeShown) {
  std::u16string list = List({u"DSN=hl1", u"Host=h"});
  // No Scope is made here, so ui_ is not installed. The owner is merely non-null, which asks for
  // the sheet; the call must then fail and not fall back to writing silently as it does for a null
  // owner.
  EXPECT_EQ(configDsnW(reinterpret_cast<void*>(0x1), 1, kDriver, list.data()), 0);
  EXPECT_FALSE(Exists("hl1"));
}

}  // namespace
