// The "..." button's list of server data sources against a real crvtestsrv, played by a scripted
// user: the list holds exactly the server's data sources, the chosen one lands in the field, and
// a server that cannot be reached is reported in message boxes with the field left as it was.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "VOCV/voattrl.h"
#include "driver/drvdialogs.h"
#include "driver/drvlogon.h"
#include "driver/drvsetup.h"
#include "hxutilw/windlg.h"
#include "logon_fixture.h"
#include "support/scripted_ui.h"

namespace {

using uitest::ScriptedDialog;
using uitest::ScriptedUi;

constexpr uint32_t kListDialog = 11;
// The same id serves twice: it is the list box inside the list dialog, and on the General setup
// page it is the field that receives the choice, which is why the setup page test reads the result
// with general.text(kList).
constexpr int32_t kList = 345;

// A loopback port nobody listens on: bound, then let go.
int ClosedPort() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  int port = 0;
  // The port in a is still zero here, so bind lets the system pick a free one and getsockname
  // reads back which. As listen is not called, a connect to that port is refused. If either call
  // fails the result stays 0, which the caller must check for.
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  ::close(s);
  return port;
}

// The server is asked before anyone logs on: the session authenticates with a mechanism that
// sends no token, which the server offers.
class SdsList : public drvtest::LogonTest {
 protected:
  void SetUp() override {
    // The added sections declare one mechanism, named Quiet, and point it at the test library and
    // its start function. StartQuietServer passes the same name to the server; if the two differ,
    // client and server share no mechanism of that name.
    ASSERT_EQ(Start(std::string(crvtest::kTestIni) + "[TGSS]\nQuietMech=1\n[QuietMech]\nTGSSMechanismName=Quiet\nTGSSProvider=Test\n"
                                  "providerMechanismName=none\nsharedObject=" CRVTEST_MECH_LIBRARY
                                  "\nsharedObjectInitialization=TestMech_Init\n"),
              0);
    CCQUEUE_SetTransport(nullptr);
    ASSERT_EQ(env_.init(), 0);
    drvRegisterPromptDialogs();
  }
  // Only stock is named in these options. The tests also expect sales, listed ahead of it, so
  // index 0 means sales and index 1 means stock throughout.
  bool StartQuietServer() {
    return StartServer({"--database", "stock=" + dir_.file("stock.db"), "--security-mechanism", "Quiet"});
  }
  std::u16string PortText() const { return drvtest::U16(std::to_string(server_.port())); }
  // Looks only at the first list dialog that has the control, so a test that opens the list twice
  // compares the first showing. With no such dialog the result is empty, and a comparison with the
  // expected names fails without touching a null item.
  static std::vector<std::u16string> ListShown(const ScriptedUi& ui) {
    for (const uitest::DialogRecord& r : ui.dialogs)
      if (r.templateId == kListDialog && r.shown.item(kList) != nullptr) return r.shown.item(kList)->list;
    return {};
  }
  ScriptedUi ui_;
};

TEST_F(SdsList, TheServerDialogListsTheServersDataSourcesAndTakesTheChosenOne) {
  ASSERT_TRUE(StartQuietServer());
  ScriptedUi::Scope scope(&ui_);
  std::u16string afterChoice, afterCancel;
  // Starts as true so that the check for false below also fails when the list script never ran.
  bool okEnabledAtFirst = true;
  ui_.play(DRV_DIALOG_SERVER_CONNECT, [&](ScriptedDialog& d) {
    d.type(DRV_ID_SERVER_DATA_SOURCE, u"old");
    // The list's script has to be queued before the click that opens the list. That click returns
    // only when the list has closed, so the field can be read on the very next line.
    ui_.play(kListDialog, [&](ScriptedDialog& list) {
      okEnabledAtFirst = list.enabled(UI_IDOK);
      EXPECT_EQ(ui_.cursor, static_cast<uint32_t>(UI_CURSOR_ARROW));  // the wait is over
      EXPECT_TRUE(list.choose(kList, 1));
      EXPECT_TRUE(list.enabled(UI_IDOK));
      list.click(UI_IDOK);
    });
    EXPECT_TRUE(d.click(DRV_ID_LIST_DATA_SOURCES));
    afterChoice = d.text(DRV_ID_SERVER_DATA_SOURCE);
    // Cancel in the list leaves the field alone.
    ui_.play(kListDialog, [](ScriptedDialog& list) { list.click(UI_IDCANCEL); });
    EXPECT_TRUE(d.click(DRV_ID_LIST_DATA_SOURCES));
    afterCancel = d.text(DRV_ID_SERVER_DATA_SOURCE);
    d.click(UI_IDCANCEL);
  });
  CorvantisConnection* c = Make();
  // The script types neither host nor port, so the address the list request goes to comes from the
  // connection, which is handed to the dialog as its start parameter.
  ASSERT_EQ(c->host.assignZ(u"127.0.0.1"), 0);
  ASSERT_EQ(c->port.assignZ(PortText().c_str()), 0);
  EXPECT_EQ(winDialogBox(nullptr, DRV_DIALOG_SERVER_CONNECT, &serverConnectDlgProc, reinterpret_cast<intptr_t>(c)),
            UI_IDCANCEL);
  EXPECT_EQ(ui_.attempts, (std::vector<uint32_t>{DRV_DIALOG_SERVER_CONNECT, kListDialog, kListDialog}));
  EXPECT_EQ(ListShown(ui_), (std::vector<std::u16string>{u"sales", u"stock"}));
  EXPECT_FALSE(okEnabledAtFirst);
  EXPECT_EQ(afterChoice, u"stock");
  // The second showing was cancelled, so the field keeps what the first one put there; going back
  // to "old" would be as wrong as being emptied.
  EXPECT_EQ(afterCancel, u"stock");
  EXPECT_TRUE(ui_.messages.empty()) << drvtest::Narrow(ui_.messages.empty() ? u"" : ui_.messages[0].text);
}

TEST_F(SdsList, ADoubleClickChoosesAsOkDoes) {
  ASSERT_TRUE(StartQuietServer());
  ScriptedUi::Scope scope(&ui_);
  void* owner = ui_.createWindow(nullptr, UiRect{0, 0, 800, 600});
  ui_.play(kListDialog, [](ScriptedDialog& list) { EXPECT_TRUE(list.doubleClick(kList, 0)); });
  // Called directly, without the server dialog around it. The owner is a bare window, so this test
  // checks the dialog's result and not the field. A result of 1 is also what the dialog returns
  // after a click on OK, as the last test in this file shows.
  listServerDataSources(owner, kList, u"127.0.0.1", PortText().c_str());
  ASSERT_EQ(ui_.dialogs.size(), 1u);
  EXPECT_EQ(ui_.dialogs[0].result, 1);
  EXPECT_EQ(ListShown(ui_), (std::vector<std::u16string>{u"sales", u"stock"}));
}

TEST_F(SdsList, AServerThatCannotBeReachedIsReportedAndTheFieldStays) {
  ScriptedUi::Scope scope(&ui_);
  const int port = ClosedPort();
  ASSERT_NE(port, 0);
  ui_.play(DRV_DIALOG_SERVER_CONNECT, [&](ScriptedDialog& d) {
    d.type(DRV_ID_SERVER_DATA_SOURCE, u"kept");
    EXPECT_TRUE(d.click(DRV_ID_LIST_DATA_SOURCES));
    EXPECT_EQ(d.text(DRV_ID_SERVER_DATA_SOURCE), u"kept");
    d.click(UI_IDCANCEL);
  });
  CorvantisConnection* c = Make();
  ASSERT_EQ(c->host.assignZ(u"127.0.0.1"), 0);
  ASSERT_EQ(c->port.assignZ(drvtest::U16(std::to_string(port)).c_str()), 0);
  winDialogBox(nullptr, DRV_DIALOG_SERVER_CONNECT, &serverConnectDlgProc, reinterpret_cast<intptr_t>(c));
  // With the connection refused, the list dialog must not even be attempted; an empty list shown
  // to the user would fail here.
  EXPECT_EQ(ui_.attempts, std::vector<uint32_t>{DRV_DIALOG_SERVER_CONNECT});  // no list shown
  ASSERT_FALSE(ui_.messages.empty());
  for (const uitest::MessageBoxRecord& m : ui_.messages) {
    EXPECT_FALSE(m.text.empty());
    EXPECT_EQ(m.style & UI_MB_OKCANCEL, 0u);  // OK only
  }
  // Nothing was left on the caller's list.
  EXPECT_EQ(c->diagnostics.recordCount(), 0u);
}

// The General setup page's "..." button, over a data source written for the test.
class SdsListSetupPage : public SdsList {
 protected:
  // The environment variables have to point into the scratch directory before configDsnW is first
  // called, so that the data source is written there and not to the user's own files. The driver
  // library named need not exist, since the test calls the setup entry point directly.
  void SetUp() override {
    SdsList::SetUp();
    setenv("ODBCSYSINI", dir_.path().c_str(), 1);
    setenv("ODBCINI", dir_.file("odbc.ini").c_str(), 1);
    dir_.write("odbcinst.ini", "[Sds Driver]\nDriver=/nonexistent/crvdrv22.so\n");
    dir_.write("odbc.ini", "");
  }
};

TEST_F(SdsListSetupPage, TheGeneralPageListsTheServersDataSources) {
  ASSERT_TRUE(StartQuietServer());
  const std::u16string port = PortText();
  std::u16string add = u"DSN=sds1";
  add.push_back(0);
  add += u"Host=127.0.0.1";
  add.push_back(0);
  add += u"Port=" + port;
  add.push_back(0);
  add.push_back(0);
  // Request 1 adds a data source, and with a null owner it does so without showing the sheet.
  // Request 2 further down configures the same data source with an owner, which brings up the
  // sheet the script plays.
  ASSERT_EQ(configDsnW(nullptr, 1, u"Sds Driver", add.data()), 1);
  ScriptedUi::Scope scope(&ui_);
  void* owner = ui_.createWindow(nullptr, UiRect{0, 0, 800, 600});
  std::u16string chosen;
  ui_.playSheet([&](ScriptedDialog& sheet) {
    ScriptedDialog general = sheet.pageDialog(0);
    ui_.play(kListDialog, [](ScriptedDialog& list) {
      EXPECT_TRUE(list.choose(kList, 0));
      list.click(UI_IDOK);
    });
    EXPECT_TRUE(general.click(350));
    chosen = general.text(kList);
    EXPECT_TRUE(sheet.cancel());
  });
  std::u16string config = u"DSN=sds1";
  config.push_back(0);
  config.push_back(0);
  configDsnW(owner, 2, u"Sds Driver", config.data());
  EXPECT_EQ(ListShown(ui_), (std::vector<std::u16string>{u"sales", u"stock"}));
  EXPECT_EQ(chosen, u"sales");
  EXPECT_TRUE(ui_.messages.empty());
}

}  // namespace

namespace {

// What the server sent is shown only where it can be a name: an entity without one, a name that
// is not a text and one longer than the field it would go into are left out.
TEST(SdsListDialog, OnlyNamesThatFitTheFieldAreListed) {
  VOADM_EntityList* entities = nullptr;
  ASSERT_EQ(VOADM_EntityList_Create(&entities), 0);
  // A list that was added belongs to entities and goes with it at the end of the test; one that
  // was refused is still the caller's and is destroyed here. Either way the caller must not use
  // its pointer again, hence the reset before each new list.
  auto add = [&](VORN_AttrList* attrs) {
    if (VOADM_EntityList_Add(entities, 6, attrs) < 0) VORN_AttrList_Destroy(attrs);
  };
  // The two names sit on either side of the limit: DRV_PROMPT_FIELD_UNITS characters still fit,
  // one more does not.
  const std::string tooLong(DRV_PROMPT_FIELD_UNITS + 1, 'x');
  const std::string longest(DRV_PROMPT_FIELD_UNITS, 'y');
  VORN_AttrList* a = nullptr;
  ASSERT_EQ(VORN_AttrList_Create(&a), 0);
  VORN_AttrList_AddString(&a, 1, "no name of its own");
  add(a);
  a = nullptr;
  ASSERT_EQ(VORN_AttrList_Create(&a), 0);
  // Attribute 59 is where the dialog looks for the name; here it is present but holds a number, so
  // the entity must be skipped and not converted to "7".
  VORN_AttrList_AddInt(&a, 59, 7);
  add(a);
  a = nullptr;
  ASSERT_EQ(VORN_AttrList_Create(&a), 0);
  VORN_AttrList_AddString(&a, 59, tooLong.c_str());
  add(a);
  a = nullptr;
  ASSERT_EQ(VORN_AttrList_Create(&a), 0);
  VORN_AttrList_AddString(&a, 59, longest.c_str());
  add(a);
  a = nullptr;
  ASSERT_EQ(VORN_AttrList_Create(&a), 0);
  VORN_AttrList_AddString(&a, 59, "sales");
  add(a);

  drvRegisterSetupDialogs();
  uitest::ScriptedUi ui;
  uitest::ScriptedUi::Scope scope(&ui);
  DrvServerDataSourceList request{entities, nullptr, false};
  // The dialog copies the choice into this buffer, so it needs room for the longest name plus the
  // terminating null.
  char16_t chosen[DRV_PROMPT_FIELD_UNITS + 1] = {};
  request.chosen = chosen;
  ui.play(11, [](uitest::ScriptedDialog& d) {
    // Row 0 of the list is the fourth entity added, since the first three are left out. The choice
    // must therefore be traced back through the filtering: using the row number as an entity index
    // would pick the one without a name.
    EXPECT_TRUE(d.choose(345, 0));
    d.click(UI_IDOK);
  });
  EXPECT_EQ(winDialogBox(nullptr, 11, &serverDataSourcesDlgProc, reinterpret_cast<intptr_t>(&request)), 1);
  ASSERT_EQ(ui.dialogs.size(), 1u);
  ASSERT_NE(ui.dialogs[0].shown.item(345), nullptr);
  EXPECT_EQ(ui.dialogs[0].shown.item(345)->list,
            (std::vector<std::u16string>{std::u16string(longest.begin(), longest.end()), u"sales"}));
  EXPECT_TRUE(request.taken);
  EXPECT_EQ(std::u16string(chosen), std::u16string(longest.begin(), longest.end()));
  VOADM_EntityList_Destroy(entities);
}

}  // namespace
