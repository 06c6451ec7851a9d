// SQLDriverConnect of the driver's connection against crvtestsrv through the framework's connect
// flow: a logon without prompting, a server
// too old, the data-source attributes the server answers (rules, unlisted ids, wrong types), the
// output connection string, and a disconnect that leaves nothing behind.
#include <gtest/gtest.h>

#include "driver/drvmsg.h"
#include "logon_fixture.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::HasText;
using drvtest::LogonTest;
using drvtest::RecordsOf;

// Each test starts a server, makes a connection with Make and sends a connection string through
// driverConnect, then checks the handles, diagnostics and attribute list that the connect left
// behind. The server has to be started first, because Address puts its port into the string. A
// connect that only warns returns SQL_SUCCESS_WITH_INFO, so tests that do not care about warnings
// use Succeeded. The fixture keeps the connections and frees them before it stops the server.
TEST_F(LogonTest, NoPromptLogsOn) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Make();
  SQLRETURN rc = DriverConnect(c, Address() + ";UID=alice;PWD=secret;SDSN=sales", SQL_DRIVER_NOPROMPT);
  ASSERT_TRUE(Succeeded(rc)) << Describe(RecordsOf(c->diagnostics));
  EXPECT_NE(c->sessionHandle, 0);
  EXPECT_NE(c->logonHandle, 0);
  EXPECT_EQ(c->serverVersion, drvServerVersion(5, 5));
  EXPECT_TRUE(c->flagsA & BaseConnection::Connected);
  // The server named the data source's database and its logon rule.
  EXPECT_EQ(c->databaseLogonFlags & CorvantisConnection::DbLogonUidPwd, CorvantisConnection::DbLogonUidPwd);
  ASSERT_NE(c->driverAttributes, nullptr);
  const std::u16string attributes(c->driverAttributesText.z());
  EXPECT_NE(attributes.find(u"DB=sales;"), std::u16string::npos) << drvtest::Narrow(attributes);
  EXPECT_NE(attributes.find(u"BFFU=1;"), std::u16string::npos) << drvtest::Narrow(attributes);
  // Each item ends with a semicolon and one more closes the list, so the text ends with two.
  EXPECT_EQ(attributes.substr(attributes.size() - 2), u";;");
  // What the server information says of SQLite: a row id, its text, no unsigned types.
  EXPECT_EQ(c->rowIdSupported, 1u);
  EXPECT_EQ(c->rowIdItem11028, 8u);
  EXPECT_EQ(c->rowIdItem11029, 0u);
  ASSERT_NE(c->rowIdExpression, nullptr);
  EXPECT_EQ(std::u16string(c->rowIdExpression), u"rowid");
  ASSERT_NE(c->serverText11277, nullptr);
  EXPECT_STREQ(c->serverText11277, "crvtestsrv over SQLite");
  EXPECT_EQ(c->unsignedTypesMask, 0u);
  EXPECT_EQ(c->identifierQuote[0], u'"');
  EXPECT_EQ(c->disconnect(), SQL_SUCCESS);
}

TEST_F(LogonTest, ServerBelowFiveIsRefused) {
  // The two versions lie on either side of the limit: 4.9 is refused and 5.0 is the lowest
  // accepted.
  for (const char* version : {"4.9", "5.0"}) {
    ASSERT_TRUE(StartServer({"--server-version", version}));
    CorvantisConnection* c = Make();
    const SQLRETURN rc = DriverConnect(c, Address() + ";UID=alice;PWD=secret", SQL_DRIVER_NOPROMPT);
    // The records are copied out here because the connection, and its diagnostics with it, is
    // freed at the end of the round.
    const auto records = RecordsOf(c->diagnostics);
    if (std::string(version) == "4.9") {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_TRUE(HasText(records, u"This driver requires Corvantis Server 5.0 or higher.")) << Describe(records);
      EXPECT_TRUE(HasState(records, u"HY000"));
      // The version is learned from an open session, so the refusal has to close that session
      // again.
      EXPECT_EQ(c->sessionHandle, 0);
    } else {
      EXPECT_TRUE(Succeeded(rc)) << Describe(records);
      EXPECT_EQ(c->serverVersion, drvServerVersion(5, 0));
    }
    BaseConnection::freeHandle(c);
    // The connection is already freed, so it must leave the list or TearDown would free it a
    // second time. Clearing started_ does the same for the stopped server.
    connections_.pop_back();
    server_.stop();
    started_ = false;
  }
}

TEST_F(LogonTest, UnlistedAndMistypedAttributesWarnAndTheConnectGoesOn) {
  // 500 is an id the driver does not list. 29 is one it knows, but sent as text where another type
  // is expected.
  ASSERT_TRUE(StartServer({"--server-attribute", "500:int:1", "--server-attribute", "29:text:x"}));
  CorvantisConnection* c = Make();
  const SQLRETURN rc = DriverConnect(c, Address() + ";UID=alice;PWD=secret", SQL_DRIVER_NOPROMPT);
  const auto records = RecordsOf(c->diagnostics);
  ASSERT_EQ(rc, SQL_SUCCESS_WITH_INFO) << Describe(records);
  EXPECT_TRUE(HasText(records, u"Invalid server attribute has been ignored: 500")) << Describe(records);
  EXPECT_TRUE(HasText(records, u"A server attribute had a unexpected type: 29")) << Describe(records);
  EXPECT_TRUE(HasState(records, u"01000"));
  // The mistyped value is left out of the driver's list; the others stand.
  const std::u16string attributes(c->driverAttributesText.z());
  // The equals sign matters in this search: "WA=" does not match the item "WA2=0", which must
  // still be there.
  EXPECT_EQ(attributes.find(u"WA="), std::u16string::npos) << drvtest::Narrow(attributes);
  EXPECT_NE(attributes.find(u"WA2=0;"), std::u16string::npos) << drvtest::Narrow(attributes);
  EXPECT_NE(c->logonHandle, 0);
}

TEST_F(LogonTest, AServerValueCannotAddItemsToTheDriversList) {
  // The value contains the list's own separator. Copied as it is, it would read DB=sales;EDP=1 and
  // bring in a second item.
  ASSERT_TRUE(StartServer({"--server-attribute", "36:text:sales;EDP=1"}));
  CorvantisConnection* c = Make();
  const SQLRETURN rc = DriverConnect(c, Address() + ";UID=alice;PWD=secret", SQL_DRIVER_NOPROMPT);
  const auto records = RecordsOf(c->diagnostics);
  ASSERT_TRUE(Succeeded(rc)) << Describe(records);
  // The type is text as it should be, but a value with a separator in it is reported with the same
  // message as a wrong type.
  EXPECT_TRUE(HasText(records, u"A server attribute had a unexpected type: 36")) << Describe(records);
  ASSERT_NE(c->driverAttributes, nullptr);
  EXPECT_EQ(c->driverAttributes->getValueZ(u"EDP")->equalsZ(u"0"), 1);
  // The value is dropped whole and not cut at the semicolon, so there is no DB item, and EDP keeps
  // its 0.
  EXPECT_EQ(c->driverAttributes->getValueZ(u"DB"), nullptr);
}

TEST_F(LogonTest, OutputStringHasNoNewPassword) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Make();
  std::u16string out;
  const SQLRETURN rc =
      DriverConnect(c, Address() + ";UID=alice;PWD=secret;SDSN=sales;NPWD=fresh", SQL_DRIVER_NOPROMPT, &out);
  ASSERT_TRUE(Succeeded(rc)) << Describe(RecordsOf(c->diagnostics));
  const std::string text = drvtest::Narrow(out);
  EXPECT_EQ(text.find("NPWD"), std::string::npos) << text;
  // The value is searched for as well as the key, so the new password cannot slip through under
  // another name.
  EXPECT_EQ(text.find("fresh"), std::string::npos) << text;
  EXPECT_NE(text.find("SDSN=sales"), std::string::npos) << text;
  EXPECT_NE(text.find("HST=127.0.0.1"), std::string::npos) << text;
  EXPECT_NE(text.find("PRT=" + std::to_string(server_.port())), std::string::npos) << text;
}

TEST_F(LogonTest, DescribeParamStaysOnlyForOracle) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Make();
  // The DBMS is known only once the server has answered, so the option can be withdrawn only late
  // in the connect, which must still succeed.
  ASSERT_TRUE(Succeeded(DriverConnect(c, Address() + ";UID=alice;PWD=secret;EDP=1", SQL_DRIVER_NOPROMPT)))
      << Describe(RecordsOf(c->diagnostics));
  // The option was read as asked for, then switched off: the server's DBMS is SQLite.
  EXPECT_EQ(c->enableDescribeParam, 0u);
  EXPECT_NE(c->logonHandle, 0);
}

TEST_F(LogonTest, DisconnectFreesEverything) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* c = Make();
  // SDSN and APPNAME are given so that the fields checked below have been filled and their empty
  // state means something.
  ASSERT_TRUE(Succeeded(DriverConnect(c, Address() + ";UID=alice;PWD=secret;SDSN=sales;APPNAME=tests",
                                      SQL_DRIVER_NOPROMPT)))
      << Describe(RecordsOf(c->diagnostics));
  ASSERT_NE(c->sessionHandle, 0);
  ASSERT_EQ(c->disconnect(), SQL_SUCCESS) << Describe(RecordsOf(c->diagnostics));
  EXPECT_EQ(c->sessionHandle, 0);
  EXPECT_EQ(c->logonHandle, 0);
  // With this back at zero, the next connect does not take the options of the last one as already
  // read.
  EXPECT_EQ(c->optionsRead, 0u);
  EXPECT_EQ(c->driverAttributes, nullptr);
  EXPECT_EQ(c->driverAttributesText.length, 0u);
  EXPECT_EQ(c->host.length, 0u);
  EXPECT_EQ(c->port.length, 0u);
  EXPECT_EQ(c->serverDataSource.length, 0u);
  EXPECT_EQ(c->applicationName.length, 0u);
  EXPECT_EQ(c->pendingPassword, nullptr);
  EXPECT_FALSE(c->flagsA & BaseConnection::Connected);
  // The connection connects again as new.
  ASSERT_TRUE(Succeeded(DriverConnect(c, Address() + ";UID=alice;PWD=secret", SQL_DRIVER_NOPROMPT)))
      << Describe(RecordsOf(c->diagnostics));
  // The second string leaves out SDSN and APPNAME, and the same object must reach a logon with it.
  EXPECT_NE(c->logonHandle, 0);
}

}  // namespace
