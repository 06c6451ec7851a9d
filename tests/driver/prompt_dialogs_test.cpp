// The connect-prompt dialogs played by a scripted user: what each shows of the connection, where
// the focus goes, what OK stores and that Cancel ends the connect as cancelled; which completions
// prompt; a copy that cannot be made leaves its value empty.
#include <gtest/gtest.h>

#include "driver/drvdialogs.h"
#include "driver/drvlogon.h"
#include "logon_fixture.h"
#include "support/fail_nth.h"
#include "support/scripted_ui.h"

namespace {

using drvtest::CurrentList;
using drvtest::Describe;
using drvtest::HasState;
using drvtest::HasText;
using drvtest::LogonTest;
using uitest::ScriptedDialog;
using uitest::ScriptedUi;

// Runs the driver's connect prompts against a ScriptedUi and checks what the user was shown and
// what the connection holds afterwards. A test queues its script with play before the call that
// opens the dialog, keeps a ScriptedUi::Scope alive meanwhile, and then reads attempts, the dialog
// records and the connection's strings. The earlier tests go through DriverConnect with a started
// server; the later ones call the drvPrompt functions directly on an unconnected connection, with
// a CurrentList made for it first.
std::u16string Str(const RtStringW& s) { return s.text != nullptr ? std::u16string(s.text, s.length) : std::u16string(); }

// ASSERT_EQ needs a void function and returns from this one only: a failed assign marks the test
// as failed, but the caller carries on.
void Set(RtStringW* target, const std::u16string& value) { ASSERT_EQ(target->assign(value.data(), static_cast<uint32_t>(value.size())), 0); }

// Holding ui_ does not put it in force: a test without a ScriptedUi::Scope runs with no user to
// play the dialogs. The table-driven tests make a local ScriptedUi for each case instead, so that
// attempts and dialogs start empty every time.
class PromptTest : public LogonTest {
 protected:
  std::string Port() const { return std::to_string(server_.port()); }
  ScriptedUi ui_;
};

TEST_F(PromptTest, TheServerDialogShowsTheAddressAndStoresWhatTheUserTyped) {
  ASSERT_TRUE(StartServer());
  ScriptedUi::Scope scope(&ui_);
  ui_.play(DRV_DIALOG_SERVER_CONNECT, [&](ScriptedDialog& d) {
    EXPECT_EQ(ui_.cursor, static_cast<uint32_t>(UI_CURSOR_ARROW));
    d.type(DRV_ID_PORT, drvtest::U16(Port()));
    d.click(UI_IDOK);
  });
  CorvantisConnection* c = Make();
  // Set to something other than the arrow, so that the script can see the prompt change it and the
  // check after the connect can see the old one come back.
  ui_.cursor = UI_CURSOR_WAIT;
  // The string has a host but no port, so COMPLETE has to ask. The session can only come about
  // through the port the script types.
  const SQLRETURN rc = DriverConnect(c, "DRIVER={Corvantis};HST=127.0.0.1;UID=alice;PWD=secret", SQL_DRIVER_COMPLETE);
  EXPECT_TRUE(Succeeded(rc)) << Describe(drvtest::RecordsOf(c->diagnostics));
  EXPECT_EQ(ui_.cursor, static_cast<uint32_t>(UI_CURSOR_WAIT));  // given back
  ASSERT_EQ(ui_.attempts, std::vector<uint32_t>{DRV_DIALOG_SERVER_CONNECT});
  // shown is the dialog as it stood before the script's input: the port reads empty there although
  // the script typed one. What was typed is found in the connection's own strings.
  const uitest::DialogRecord& r = ui_.dialogs[0];
  EXPECT_EQ(r.caption, u"Connect to the Corvantis Server");
  EXPECT_EQ(r.shown.text(DRV_ID_HOST_LABEL), u"Corvantis Server H&ost:");
  EXPECT_EQ(r.shown.text(DRV_ID_PORT_LABEL), u"Corvantis Server &Port:");
  EXPECT_NE(r.shown.labelled(u"&Server Data Source:"), nullptr);
  EXPECT_EQ(r.shown.text(DRV_ID_LIST_DATA_SOURCES), u"...");
  EXPECT_EQ(r.shown.text(DRV_ID_HOST), u"127.0.0.1");
  EXPECT_EQ(r.shown.text(DRV_ID_PORT), u"");
  EXPECT_EQ(r.shown.item(DRV_ID_HOST)->limit, 512u);
  EXPECT_EQ(r.shown.item(DRV_ID_PORT)->limit, 512u);
  EXPECT_EQ(r.shown.focus, DRV_ID_PORT);  // the first empty field, its text selected
  EXPECT_TRUE(r.shown.item(DRV_ID_PORT)->textSelected);
  EXPECT_EQ(r.result, UI_IDOK);
  EXPECT_EQ(Str(c->port), drvtest::U16(Port()));
  EXPECT_NE(c->sessionHandle, 0);
  c->disconnect();
}

TEST_F(PromptTest, WithHostAndPortTheFocusGoesToTheServerDataSource) {
  ASSERT_TRUE(StartServer());
  ScriptedUi::Scope scope(&ui_);
  ui_.play(DRV_DIALOG_SERVER_CONNECT, [](ScriptedDialog& d) {
    // Address() fills host and port, which leaves the server data source as the first empty field.
    EXPECT_EQ(d.focus(), DRV_ID_SERVER_DATA_SOURCE);
    d.type(DRV_ID_SERVER_DATA_SOURCE, u"sales");
    d.click(UI_IDOK);
  });
  // PROMPT also asks for the logon; everything is filled, so the focus is on OK.
  ui_.play(DRV_DIALOG_DATABASE_LOGON, [](ScriptedDialog& d) {
    EXPECT_EQ(d.focus(), UI_IDOK);
    d.click(UI_IDOK);
  });
  CorvantisConnection* c = Make();
  const SQLRETURN rc = DriverConnect(c, Address() + ";UID=alice;PWD=secret", SQL_DRIVER_PROMPT);
  EXPECT_TRUE(Succeeded(rc)) << Describe(drvtest::RecordsOf(c->diagnostics));
  // PROMPT opens both dialogs although nothing needed is missing, and the order matters: the
  // server's address comes first, the logon second.
  EXPECT_EQ(ui_.attempts, (std::vector<uint32_t>{DRV_DIALOG_SERVER_CONNECT, DRV_DIALOG_DATABASE_LOGON}));
  EXPECT_EQ(Str(c->serverDataSource), u"sales");
  const uitest::DialogRecord& logon = ui_.dialogs.back();
  EXPECT_EQ(logon.caption, u"Logon to Corvantis Service");
  EXPECT_EQ(logon.shown.text(DRV_ID_USER_LABEL), u"Database &User Name:");
  EXPECT_EQ(logon.shown.text(DRV_ID_PASSWORD_LABEL), u"Database &Password:");
  EXPECT_EQ(logon.shown.text(DRV_ID_DATABASE_LABEL), u"&Database:");
  EXPECT_EQ(logon.shown.text(DRV_ID_USER), u"alice");
  // The field holds the real password; hiding it on screen is left to UI_STYLE_PASSWORD, which is
  // why text and style are both checked.
  EXPECT_EQ(logon.shown.text(DRV_ID_PASSWORD), u"secret");
  EXPECT_TRUE(logon.shown.item(DRV_ID_PASSWORD)->style & UI_STYLE_PASSWORD);
  EXPECT_TRUE(logon.shown.item(DRV_ID_USER)->enabled);
  c->disconnect();
}

// A server whose data sources want their own logon (DBUID/DBPWD): the session authenticates
// with UID/PWD, and the logon dialog asks for the database's pair.
TEST_F(PromptTest, TheLogonDialogAsksForTheDatabaseLogonAndItsCancelEndsTheConnect) {
  ASSERT_TRUE(StartServer({"--dbms-logon-rule", "DBMSLogon(DBUID,DBPWD)"}));
  ScriptedUi::Scope scope(&ui_);
  ui_.play(DRV_DIALOG_DATABASE_LOGON, [](ScriptedDialog& d) {
    // The session's user is alice, but it is not offered here: the dialog starts from the
    // DBUID/DBPWD pair, which is still empty.
    EXPECT_EQ(d.text(DRV_ID_USER), u"");
    EXPECT_EQ(d.focus(), DRV_ID_USER);
    d.type(DRV_ID_USER, u"alice");
    d.type(DRV_ID_PASSWORD, u"secret");
    d.click(UI_IDOK);
  });
  CorvantisConnection* c = Make();
  // UID and PWD are complete, yet COMPLETE still prompts, because the server's logon rule names
  // DBUID and DBPWD and the string has neither.
  SQLRETURN rc = DriverConnect(c, Address() + ";UID=alice;PWD=secret", SQL_DRIVER_COMPLETE);
  EXPECT_TRUE(Succeeded(rc)) << Describe(drvtest::RecordsOf(c->diagnostics));
  EXPECT_EQ(ui_.attempts, std::vector<uint32_t>{DRV_DIALOG_DATABASE_LOGON});
  EXPECT_EQ(Str(c->dbLogonId), u"alice");
  EXPECT_EQ(Str(c->dbPassword), u"secret");
  if (Succeeded(rc)) c->disconnect();

  ui_.play(DRV_DIALOG_DATABASE_LOGON, [](ScriptedDialog& d) { d.click(UI_IDCANCEL); });
  CorvantisConnection* again = Make();
  EXPECT_EQ(DriverConnect(again, Address() + ";UID=alice;PWD=secret", SQL_DRIVER_COMPLETE), SQL_NO_DATA);
  // ui_ serves both connects, so the two attempts are one from the connect that succeeded and one
  // from the cancelled one.
  EXPECT_EQ(ui_.attempts.size(), 2u);
  // The connect turns the flag into SQL_NO_DATA and clears it before returning, so that a later
  // connect on the same handle does not start out as cancelled.
  EXPECT_EQ(again->promptCancelled, 0u);
}

TEST_F(PromptTest, CancelInAnAddressPromptEndsTheConnectAsCancelled) {
  ASSERT_TRUE(StartServer());
  // Both strings lack the port, which is what makes the prompt necessary; LDAP=1 alone decides
  // which of the two dialogs asks for it.
  struct Case {
    std::string text;
    uint32_t dialog;
  } cases[] = {
      {"DRIVER={Corvantis};HST=127.0.0.1;UID=alice;PWD=secret", DRV_DIALOG_SERVER_CONNECT},
      {"DRIVER={Corvantis};HST=127.0.0.1;LDAP=1;UID=alice;PWD=secret", DRV_DIALOG_LDAP_CONNECT},
  };
  for (const Case& k : cases) {
    ScriptedUi ui;
    // Declared after ui, so it is destroyed first and the scripted user is never in force once its
    // object is gone.
    ScriptedUi::Scope scope(&ui);
    ui.play(k.dialog, [](ScriptedDialog& d) { d.click(UI_IDCANCEL); });
    CorvantisConnection* c = Make();
    EXPECT_EQ(DriverConnect(c, k.text, SQL_DRIVER_COMPLETE), SQL_NO_DATA) << k.text;
    EXPECT_EQ(ui.attempts, std::vector<uint32_t>{k.dialog}) << k.text;
    // Fatal, because the next line indexes dialogs[0].
    ASSERT_EQ(ui.dialogs.size(), 1u);
    EXPECT_EQ(ui.dialogs[0].result, UI_IDCANCEL);
    EXPECT_EQ(c->sessionHandle, 0) << k.text;
    EXPECT_EQ(c->promptCancelled, 0u);  // spent on this connect
  }
}

TEST_F(PromptTest, NoPromptNeverShowsADialogAndCompleteOnlyForMissingValues) {
  ASSERT_TRUE(StartServer());
  // The first case lacks port and password but stays silent under NOPROMPT. The two middle ones
  // lack nothing, so neither form of COMPLETE has a reason to ask. The last has a port but no
  // host, which COMPLETE_REQUIRED must ask for.
  struct Case {
    std::string text;
    SQLUSMALLINT completion;
    bool shown;
  } cases[] = {
      {"DRIVER={Corvantis};HST=127.0.0.1;UID=alice", SQL_DRIVER_NOPROMPT, false},
      {Address() + ";UID=alice;PWD=secret", SQL_DRIVER_COMPLETE, false},
      {Address() + ";UID=alice;PWD=secret", SQL_DRIVER_COMPLETE_REQUIRED, false},
      {"DRIVER={Corvantis};PRT=" + Port() + ";UID=alice;PWD=secret", SQL_DRIVER_COMPLETE_REQUIRED, true},
  };
  for (const Case& k : cases) {
    // No script is queued for this user, so a dialog that does open is recorded in attempts and
    // then cancelled.
    ScriptedUi ui;
    ScriptedUi::Scope scope(&ui);
    CorvantisConnection* c = Make();
    const SQLRETURN rc = DriverConnect(c, k.text, k.completion);
    EXPECT_EQ(ui.attempts.empty(), !k.shown) << k.text << " " << k.completion;
    if (k.shown) {
      EXPECT_EQ(rc, SQL_NO_DATA);  // unscripted: the user cancels
    }
    if (Succeeded(rc)) c->disconnect();
  }
}

TEST_F(PromptTest, HeadlessAPromptThatIsNeededFailsWithIM008) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Make();
  // The missing port calls for a dialog, but no ScriptedUi::Scope is in force here, so there is
  // nothing to show it on. IM008 is ODBC's state for a dialog that failed.
  const SQLRETURN rc = DriverConnect(c, "DRIVER={Corvantis};HST=127.0.0.1;UID=alice;PWD=secret", SQL_DRIVER_COMPLETE);
  EXPECT_EQ(rc, SQL_ERROR);
  const auto records = drvtest::RecordsOf(c->diagnostics);
  EXPECT_TRUE(HasState(records, u"IM008")) << Describe(records);
  EXPECT_TRUE(HasText(records, u"The dialog box could not be created.")) << Describe(records);
  EXPECT_EQ(c->sessionHandle, 0);
}

// The dialogs alone, on a connection that is not connected.
TEST_F(PromptTest, TheLdapDialogReadsTheDistinguishedNameWholeAndTheAddressUpTo512) {
  ScriptedUi::Scope scope(&ui_);
  CorvantisConnection* c = Make();
  CurrentList current(c);
  Set(&c->host, u"ldap.example");
  Set(&c->port, u"389");
  // Both texts are longer than 512. The 700 units of the name have to arrive whole, while of the
  // 600 typed as host the first 512 are kept.
  const std::u16string name(700, u'n');
  const std::u16string longHost(600, u'h');
  ui_.play(DRV_DIALOG_LDAP_CONNECT, [&](ScriptedDialog& d) {
    EXPECT_EQ(d.focus(), DRV_ID_DISTINGUISHED_NAME);
    d.type(DRV_ID_DISTINGUISHED_NAME, name);
    d.type(DRV_ID_HOST, longHost);  // the field takes 512
    d.click(UI_IDOK);
  });
  // A prompt function returns 0 for OK and 1 for Cancel.
  EXPECT_EQ(drvPromptLdapConnect(nullptr, c), 0);
  const uitest::DialogRecord& r = ui_.dialogs[0];
  EXPECT_EQ(r.shown.text(DRV_ID_HOST_LABEL), u"LDAP Server H&ost:");
  EXPECT_EQ(r.shown.text(DRV_ID_PORT_LABEL), u"LDAP Server &Port:");
  EXPECT_NE(r.shown.labelled(u"Distinguished &Name:"), nullptr);
  EXPECT_EQ(r.shown.text(DRV_ID_HOST), u"ldap.example");
  EXPECT_EQ(r.shown.text(DRV_ID_PORT), u"389");
  EXPECT_EQ(Str(c->distinguishedName), name);
  EXPECT_EQ(Str(c->host), longHost.substr(0, 512));
  EXPECT_EQ(Str(c->port), u"389");
  EXPECT_EQ(c->promptCancelled, 0u);
}

TEST_F(PromptTest, TheLogonDialogFollowsTheLogonFlags) {
  // The state expected for each set of flags. With 0 all fields are disabled and the focus falls
  // to OK. A logon flag fills in the user from its own pair, so with userId "uid" and no password
  // stored the password is the first empty enabled field and gets the focus. With the database
  // flag alone that is the database field, and the user stays blank.
  struct Case {
    uint32_t flags;
    bool logonEnabled, databaseEnabled;
    std::u16string shownUser;
    int32_t focus;
  } cases[] = {
      {0, false, false, u"", UI_IDOK},
      {CorvantisConnection::DbLogonDatabase, false, true, u"", DRV_ID_DATABASE},
      {CorvantisConnection::DbLogonUidPwd, true, false, u"uid", DRV_ID_PASSWORD},
      {CorvantisConnection::DbLogonDbUidPwd, true, false, u"dbuid", DRV_ID_PASSWORD},
      {CorvantisConnection::DbLogonUidPwd | CorvantisConnection::DbLogonDatabase, true, true, u"uid", DRV_ID_PASSWORD},
  };
  for (const Case& k : cases) {
    ScriptedUi ui;
    ScriptedUi::Scope scope(&ui);
    CorvantisConnection* c = Make();
    CurrentList current(c);
    c->databaseLogonFlags = k.flags;
    // Both ids are set in every case, so the user shown tells which pair was picked: uid, dbuid,
    // or neither when no logon flag is set.
    Set(&c->userId, u"uid");
    Set(&c->dbLogonId, u"dbuid");
    ui.play(DRV_DIALOG_DATABASE_LOGON, [](ScriptedDialog& d) { d.click(UI_IDOK); });
    EXPECT_EQ(drvPromptDatabaseLogon(nullptr, c), 0) << k.flags;
    const uitest::Snapshot& s = ui.dialogs[0].shown;
    EXPECT_EQ(s.item(DRV_ID_USER)->enabled, k.logonEnabled) << k.flags;
    EXPECT_EQ(s.item(DRV_ID_PASSWORD_LABEL)->enabled, k.logonEnabled) << k.flags;
    EXPECT_EQ(s.item(DRV_ID_DATABASE)->enabled, k.databaseEnabled) << k.flags;
    EXPECT_EQ(s.text(DRV_ID_USER), k.shownUser) << k.flags;
    EXPECT_EQ(s.focus, k.focus) << k.flags;
    // The limit applies to disabled fields too, whatever the flags.
    for (int32_t id : {DRV_ID_USER, DRV_ID_PASSWORD, DRV_ID_DATABASE}) EXPECT_EQ(s.item(id)->limit, 512u);
  }
  // dbuid/dbpwd: the flag-1 pair wins the display; both pairs get the values typed.
  {
    ScriptedUi ui;
    ScriptedUi::Scope scope(&ui);
    CorvantisConnection* c = Make();
    CurrentList current(c);
    c->databaseLogonFlags = CorvantisConnection::DbLogonUidPwd | CorvantisConnection::DbLogonDbUidPwd |
                            CorvantisConnection::DbLogonDatabase;
    Set(&c->databaseName, u"old");
    ui.play(DRV_DIALOG_DATABASE_LOGON, [](ScriptedDialog& d) {
      d.type(DRV_ID_USER, u"bob");
      d.type(DRV_ID_PASSWORD, u"pw");
      // Exactly as long as the field allows, so it must come back without losing a unit.
      d.type(DRV_ID_DATABASE, std::u16string(512, u'd'));
      d.click(UI_IDOK);
    });
    EXPECT_EQ(drvPromptDatabaseLogon(nullptr, c), 0);
    EXPECT_EQ(ui.dialogs[0].shown.text(DRV_ID_DATABASE), u"old");
    EXPECT_EQ(Str(c->userId), u"bob");
    EXPECT_EQ(Str(c->password), u"pw");
    EXPECT_EQ(Str(c->dbLogonId), u"bob");
    EXPECT_EQ(Str(c->dbPassword), u"pw");
    EXPECT_NE(c->userId.text, c->dbLogonId.text);  // copies of their own
    EXPECT_EQ(Str(c->databaseName), std::u16string(512, u'd'));
  }
}

TEST_F(PromptTest, AnEmptiedPasswordFieldRemovesThePasswordAndAStoredOneStaysAsItIs) {
  ScriptedUi::Scope scope(&ui_);
  CorvantisConnection* c = Make();
  CurrentList current(c);
  c->databaseLogonFlags = CorvantisConnection::DbLogonUidPwd;
  Set(&c->userId, u"alice");
  Set(&c->password, u"secret");
  ui_.play(DRV_DIALOG_DATABASE_LOGON, [](ScriptedDialog& d) {
    // An emptied field counts as an answer: OK has to carry it over as no password, not take it
    // for a field left alone.
    d.type(DRV_ID_PASSWORD, u"");
    d.click(UI_IDOK);
  });
  EXPECT_EQ(drvPromptDatabaseLogon(nullptr, c), 0);
  EXPECT_EQ(c->password.length, 0u);
  EXPECT_EQ(Str(c->userId), u"alice");
  // A password in its stored form is shown and kept in that form; the logon decodes it.
  const std::u16string stored = u" @01#$scrambled";
  Set(&c->password, stored);
  ui_.play(DRV_DIALOG_DATABASE_LOGON, [](ScriptedDialog& d) { d.click(UI_IDOK); });
  EXPECT_EQ(drvPromptDatabaseLogon(nullptr, c), 0);
  // ui_ still holds the record of the first dialog at index 0, so the second one is taken from the
  // back.
  EXPECT_EQ(ui_.dialogs.back().shown.text(DRV_ID_PASSWORD), stored);
  EXPECT_EQ(Str(c->password), stored);
}

TEST_F(PromptTest, CancelSetsTheFlagAndKeepsTheValues) {
  ScriptedUi::Scope scope(&ui_);
  CorvantisConnection* c = Make();
  CurrentList current(c);
  Set(&c->host, u"h");
  ui_.play(DRV_DIALOG_SERVER_CONNECT, [](ScriptedDialog& d) {
    // Typed before Cancel to show that the fields are copied to the connection on OK only; host
    // keeps "h".
    d.type(DRV_ID_HOST, u"typed");
    d.click(UI_IDCANCEL);
  });
  EXPECT_EQ(drvPromptServerConnect(nullptr, c), 1);
  // No connect is running that would use up the flag, so it can be seen here as the prompt left
  // it.
  EXPECT_EQ(c->promptCancelled, 1u);
  EXPECT_EQ(Str(c->host), u"h");
}

TEST_F(PromptTest, ACopyThatCannotBeMadeLeavesItsValueEmpty) {
  ScriptedUi::Scope scope(&ui_);
  CorvantisConnection* c = Make();
  CurrentList current(c);
  // Round nth lets the nth allocation inside the prompt fail, and the loop ends with the first
  // round that gets through without a failure. If the prompt made five allocations, rounds 1 to 5
  // would each lose one and round 6 would run undisturbed, leaving nth at 6.
  int nth = 1;
  for (; nth < 100; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    // The old values are put back in every round and differ from the typed ones, so a field that
    // kept its old text after a failed copy is noticed: "h0" is neither "host" nor empty.
    Set(&c->host, u"h0");
    Set(&c->port, u"1");
    Set(&c->serverDataSource, u"s0");
    c->promptCancelled = 0;
    ui_.play(DRV_DIALOG_SERVER_CONNECT, [](ScriptedDialog& d) {
      d.type(DRV_ID_HOST, u"host");
      d.type(DRV_ID_PORT, u"2");
      d.type(DRV_ID_SERVER_DATA_SOURCE, u"sds");
      d.click(UI_IDOK);
    });
    int rc;
    {
      // The block covers the prompt alone. The comparisons and trace texts of the test allocate
      // too and must not be the ones to fail.
      crvtest::FailNth failing(nth);
      rc = drvPromptServerConnect(nullptr, c);
    }
    const bool fired = crvtest::FailNth::Fired();
    // Whatever failed, every value is either the typed one or empty, never half of one.
    for (auto pair : {std::make_pair(&c->host, u"host"), std::make_pair(&c->port, u"2"),
                      std::make_pair(&c->serverDataSource, u"sds")}) {
      const std::u16string value = Str(*pair.first);
      EXPECT_TRUE(value == pair.second || (value.empty() && pair.first->text == nullptr)) << drvtest::Narrow(value);
    }
    // Nothing failed, so the prompt ran in full and empty values are no longer acceptable.
    if (!fired) {
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(Str(c->host), u"host");
      break;
    }
  }
  EXPECT_GT(nth, 3);  // the path copies at least the three fields
}

}  // namespace
