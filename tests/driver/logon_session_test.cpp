// The first connect step against crvtestsrv: the session is opened and authenticated and the
// data source's attributes fetched.  A wrong password brings the server's own diagnostic, also
// where the completion would prompt again (without a user interface it never loops), and the
// server's DBMS logon rule is read without regard to case.
#include <gtest/gtest.h>

#include "logon_fixture.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::HasText;
using drvtest::LogonTest;
using drvtest::RecordsOf;

TEST_F(LogonTest, WrongPasswordGivesTheServersDiagnostic) {
  ASSERT_TRUE(StartServer());
  // COMPLETE prompts again after a failure: without a user interface it must end at once with
  // the same diagnostic, never loop.
  for (SQLUSMALLINT completion : {SQL_DRIVER_NOPROMPT, SQL_DRIVER_COMPLETE, SQL_DRIVER_COMPLETE_REQUIRED}) {
    CorvantisConnection* c = Make();
    EXPECT_EQ(DriverConnect(c, Address() + ";UID=alice;PWD=wrong", completion), SQL_ERROR) << completion;
    const auto records = RecordsOf(c->diagnostics);
    EXPECT_TRUE(HasState(records, u"28000")) << completion << "\n" << Describe(records);
    EXPECT_TRUE(HasText(records, u"[Corvantis Server]")) << Describe(records);
    EXPECT_TRUE(HasText(records, u"authentication failed")) << Describe(records);
    EXPECT_EQ(c->sessionHandle, 0);
    EXPECT_EQ(c->logonHandle, 0);
  }
}


TEST_F(LogonTest, DbmsLogonRuleIsReadIgnoringCase) {
  struct Case {
    const char* rule;
    uint32_t flags;
  } cases[] = {
      {"dbmslogon(uid,pwd)", CorvantisConnection::DbLogonUidPwd},
      {"DBMSLOGON(DBUID,DBPWD)", CorvantisConnection::DbLogonDbUidPwd},
      {"DBMSLogon(nothing)", 0},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(StartServer({"--dbms-logon-rule", k.rule}));
    CorvantisConnection* c = Make();
    drvtest::CurrentList current(c);
    drvtest::Keywords list(Address() + ";UID=alice;PWD=secret");
    ASSERT_TRUE(list.parsed);
    int cancelled = 1;
    ASSERT_EQ(c->promptForConnectInfoW(nullptr, SQL_DRIVER_NOPROMPT, &cancelled, list.list), 0);
    EXPECT_EQ(cancelled, 0);
    EXPECT_NE(c->sessionHandle, 0) << k.rule << "\n" << Describe(current.records());
    EXPECT_EQ(c->databaseLogonFlags, k.flags) << k.rule;
    c->disconnectFromServer(1);
    EXPECT_EQ(c->sessionHandle, 0);
    server_.stop();
    started_ = false;
  }
}

}  // namespace
