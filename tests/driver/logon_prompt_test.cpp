// The prompt step of a connect: when the driver defers to the failover connect, when it asks for
// the server address (through the dialog helpers: headless no dialog can be created, a scripted
// interface stands for a user), and the keyword values it reads into the connection.
#include <gtest/gtest.h>

#include "driver/drvlogon.h"
#include "hxutilw/ucnvconv.h"
#include "hxutilw/windlg.h"
#include "logon_fixture.h"

namespace {

using drvtest::CurrentList;
using drvtest::Describe;
using drvtest::HasText;
using drvtest::Keywords;
using drvtest::LogonTest;

// A user interface whose dialogs end with a chosen result (a Cancel also sets the connection's
// flag, as the dialog's procedure does); it counts the dialogs by template.
class ScriptedUi : public PlatformUi {
 public:
  explicit ScriptedUi(intptr_t answer) : answer_(answer) {}
  intptr_t dialogBox(void*, uint32_t templateId, PlatformDialogProc, intptr_t parameter) override {
    templates.push_back(templateId);
    if (answer_ == UI_IDCANCEL) reinterpret_cast<CorvantisConnection*>(parameter)->promptCancelled = 1;
    return answer_;
  }
  int32_t messageBox(void*, const char16_t*, const char16_t*, uint32_t) override { return 0; }
  std::vector<uint32_t> templates;

 private:
  intptr_t answer_;
};

struct UiScope {
  explicit UiScope(PlatformUi* ui) : previous(platformSetUi(ui)) {}
  ~UiScope() { platformSetUi(previous); }
  PlatformUi* previous;
};

TEST_F(LogonTest, NoPromptWithAlternateServersAndLoadBalancingDefers) {
  ASSERT_TRUE(StartServer());
  const std::string alternates = ";ASRV=(HST=127.0.0.1)";
  struct Case {
    std::string extra;
    bool defers;
  } cases[] = {
      {alternates + ";LB=1", true},
      {alternates + ";LOADBALANCING=yes", true},
      {alternates + ";LB=0", false},
      {";LB=1", false},  // nothing to balance over
  };
  for (const Case& k : cases) {
    CorvantisConnection* c = Make();
    CurrentList current(c);
    Keywords list(Address() + ";UID=alice;PWD=secret" + k.extra);
    ASSERT_TRUE(list.parsed);
    int cancelled = 1;
    ASSERT_EQ(c->promptForConnectInfoW(nullptr, SQL_DRIVER_NOPROMPT, &cancelled, list.list), 0);
    EXPECT_EQ(cancelled, 0);
    EXPECT_EQ(c->optionsRead, 1u);
    if (k.defers) {
      EXPECT_EQ(c->sessionHandle, 0) << k.extra;
      // The failover connect's own attempt then opens the session.
      ASSERT_EQ(c->promptForConnectInfoW(nullptr, SQL_DRIVER_NOPROMPT, &cancelled, list.list), 0);
    }
    EXPECT_NE(c->sessionHandle, 0) << k.extra << "\n" << Describe(current.records());
    c->disconnectFromServer(1);
  }
}

TEST_F(LogonTest, CompleteWithoutPortTriesTheServerDialog) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Make();
  CurrentList current(c);
  Keywords list("DRIVER={Corvantis};HST=127.0.0.1;UID=alice;PWD=secret");
  ASSERT_TRUE(list.parsed);
  int cancelled = 1;
  // Headless: the dialog cannot be created, its message stays, no session is opened, and the
  // step itself reports success so that the open step fails on the missing session.
  EXPECT_EQ(c->promptForConnectInfoW(nullptr, SQL_DRIVER_COMPLETE, &cancelled, list.list), 0);
  EXPECT_EQ(cancelled, 0);
  EXPECT_EQ(c->sessionHandle, 0);
  EXPECT_TRUE(HasText(current.records(), u"The dialog box could not be created.")) << Describe(current.records());
  EXPECT_EQ(c->openConnectionWithOutputW(nullptr, SQL_DRIVER_COMPLETE, list.list), 1);
  EXPECT_EQ(c->openConnection(), 1);
}

TEST_F(LogonTest, WhichCompletionsShowWhichDialog) {
  ASSERT_TRUE(StartServer());
  const std::string port = std::to_string(server_.port());
  struct Case {
    std::string text;
    SQLUSMALLINT completion;
    std::vector<uint32_t> dialogs;
  } cases[] = {
      {";HST=127.0.0.1", SQL_DRIVER_COMPLETE, {DRV_DIALOG_SERVER_CONNECT}},
      {";HST=127.0.0.1", SQL_DRIVER_COMPLETE_REQUIRED, {DRV_DIALOG_SERVER_CONNECT}},
      {";PRT=" + port, SQL_DRIVER_COMPLETE, {DRV_DIALOG_SERVER_CONNECT}},
      {";HST=127.0.0.1;PRT=" + port, SQL_DRIVER_COMPLETE, {}},
      {";HST=127.0.0.1;PRT=" + port, SQL_DRIVER_PROMPT, {DRV_DIALOG_SERVER_CONNECT}},
      {";HST=127.0.0.1", SQL_DRIVER_NOPROMPT, {}},
      {";HST=127.0.0.1;LDAP=1;DN=cn=server", SQL_DRIVER_COMPLETE, {}},
      {";HST=127.0.0.1;LDAP=1", SQL_DRIVER_COMPLETE, {DRV_DIALOG_LDAP_CONNECT}},
      {";HST=127.0.0.1;LDAP=1;DN=cn=server", SQL_DRIVER_PROMPT, {DRV_DIALOG_LDAP_CONNECT}},
  };
  for (const Case& k : cases) {
    // A user who cancels: the prompt step ends as cancelled and opens nothing.
    ScriptedUi ui(UI_IDCANCEL);
    UiScope scope(&ui);
    CorvantisConnection* c = Make();
    CurrentList current(c);
    Keywords list("DRIVER={Corvantis};UID=alice;PWD=secret" + k.text);
    ASSERT_TRUE(list.parsed);
    int cancelled = 0;
    ASSERT_EQ(c->promptForConnectInfoW(nullptr, k.completion, &cancelled, list.list), 0) << k.text;
    EXPECT_EQ(ui.templates, k.dialogs) << k.text << " completion " << k.completion;
    EXPECT_EQ(cancelled, k.dialogs.empty() ? 0 : 1) << k.text;
    EXPECT_EQ(c->promptCancelled, 0u);
    if (!k.dialogs.empty()) {
      EXPECT_EQ(c->sessionHandle, 0) << k.text;
    }
    c->disconnectFromServer(1);
  }
}

TEST_F(LogonTest, AddressKeywordsAreReadIntoTheConnection) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Make();
  CurrentList current(c);
  Keywords list(Address() +
                ";UID=alice;PWD=secret;SDSN=sales;APPNAME=reports;ENC=0;SCTO=12x");
  ASSERT_TRUE(list.parsed);
  int cancelled = 0;
  ASSERT_EQ(c->promptForConnectInfoW(nullptr, SQL_DRIVER_NOPROMPT, &cancelled, list.list), 0);
  EXPECT_NE(c->sessionHandle, 0) << Describe(current.records());
  EXPECT_TRUE(c->host.equalsZ(u"127.0.0.1"));
  EXPECT_TRUE(c->serverDataSource.equalsZ(u"sales"));
  EXPECT_TRUE(c->applicationName.equalsZ(u"reports"));
  EXPECT_EQ(c->sessionConnectTimeout, 0u);  // unparsable
  EXPECT_EQ(c->useLdap, 0u);
  EXPECT_EQ(c->encrypted, 0u);
  // The session speaks UTF-8 with the client core; the application's wide buffers stay UTF-16.
  EXPECT_EQ(c->clientEncoding, RT_IANA_UTF16LE);
  EXPECT_EQ(c->maxBytesPerChar, 4);
  EXPECT_EQ(c->unicodeMode, 3u);
  c->disconnectFromServer(1);
}

}  // namespace
