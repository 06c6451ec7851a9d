// The General page's Test Connect against a real crvtestsrv, through the driver's own entry
// points: the driver library is started here as the Driver Manager would start it (its settings
// file and message library beside a module path of its own), so the environment the test connect
// allocates is the driver's.  The session authenticates without a token; the database logon the
// driver prompts for is what succeeds, or with a wrong password shows the server's diagnostics
// before the failure.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "driver/drventry.h"
#include "driver/drvlogon.h"
#include "driver/drvdialogs.h"
#include "driver/drvsetup.h"
#include "support/scratch_dir.h"
#include "support/scripted_ui.h"
#include "support/testserver_process.h"
#include "voccore/core_fixture.h"

namespace {

using uitest::ScriptedDialog;
using uitest::ScriptedUi;

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string List(std::initializer_list<std::u16string> entries) {
  std::u16string out;
  for (const std::u16string& e : entries) {
    out += e;
    out.push_back(0);
  }
  out.push_back(0);
  return out;
}

// One test: the library starts once per process.
TEST(SdsTestConnect, TestConnectLogsOnOrShowsTheServersDiagnostics) {
  crvtest::ScratchDir dir;
  dir.write("crvdrv22.ini", std::string(crvtest::kTestIni) +
                                "[TGSS]\nQuietMech=1\n[QuietMech]\nTGSSMechanismName=Quiet\nTGSSProvider=Test\n"
                                "providerMechanismName=none\nsharedObject=" CRVTEST_MECH_LIBRARY
                                "\nsharedObjectInitialization=TestMech_Init\n");
  ASSERT_EQ(::symlink(CRV_MESSAGE_LIBRARY, dir.file("crvdrv22m.so").c_str()), 0);
  dir.write("odbcinst.ini", "[Sds Driver]\nDriver=" + dir.file("crvdrv22.so") + "\n");
  dir.write("odbc.ini", "");
  setenv("ODBCSYSINI", dir.path().c_str(), 1);
  setenv("ODBCINI", dir.file("odbc.ini").c_str(), 1);
  ASSERT_EQ(drvLibraryStart(dir.file("crvdrv22.so").c_str()), 0);

  crvtest::TestServerProcess server;
  ASSERT_TRUE(server.start({"--database", "sales=" + dir.file("sales.db"), "--user", "alice=secret",
                            "--security-mechanism", "Quiet"}))
      << server.error();
  ASSERT_EQ(configDsnW(nullptr, 1, u"Sds Driver",
                       List({u"DSN=tc", u"Host=127.0.0.1", u"Port=" + U16(std::to_string(server.port())),
                             u"ServerDataSource=sales"})
                           .data()),
            1);

  struct Case {
    std::u16string password;
    bool succeeds;
  } cases[] = {{u"secret", true}, {u"wrong", false}};
  for (const Case& k : cases) {
    ScriptedUi ui;
    ScriptedUi::Scope scope(&ui);
    void* owner = ui.createWindow(nullptr, UiRect{0, 0, 800, 600});
    ui.playSheet([&](ScriptedDialog& sheet) {
      ui.play(DRV_DIALOG_DATABASE_LOGON, [&](ScriptedDialog& d) {
        d.type(DRV_ID_USER, u"alice");
        d.type(DRV_ID_PASSWORD, k.password);
        d.click(UI_IDOK);
      });
      EXPECT_TRUE(sheet.click(339));
      sheet.cancel();
    });
    std::u16string config = List({u"DSN=tc"});
    configDsnW(owner, 2, u"Sds Driver", config.data());
    EXPECT_EQ(ui.recordsOf(DRV_DIALOG_DATABASE_LOGON).empty(), false);
    ASSERT_FALSE(ui.messages.empty());
    const uitest::MessageBoxRecord& last = ui.messages.back();
    EXPECT_EQ(last.caption, u"Halvorsund Corvantis for ODBC Setup");
    if (k.succeeds) {
      EXPECT_EQ(last.text, u"Connection test was successful.");
      EXPECT_EQ(ui.messages.size(), 1u);
    } else {
      EXPECT_EQ(last.text, u"Connection test failed.");
      bool serverSaid = false;
      for (const uitest::MessageBoxRecord& m : ui.messages)
        if (m.text.find(u"[Corvantis Server] logon refused") != std::u16string::npos) serverSaid = true;
      EXPECT_TRUE(serverSaid);
    }
  }
  server.stop();
  drvLibraryStop();
}

}  // namespace
