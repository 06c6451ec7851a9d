// MS DTC enlistment as an application meets it on Linux: no coordinator is registered in the
// driver, so setting SQL_ATTR_ENLIST_IN_DTC fails with the diagnostic of a coordinator that
// cannot be reached, the connection stays usable and unenlisted, and ending an enlistment that
// was never made succeeds.
#include <gtest/gtest.h>

#include <string>

#include "dm_sql_support.h"

namespace e2e {
namespace {

TEST(DmDtcTest, EnlistingWithoutACoordinatorFailsAndLeavesTheConnectionUsable) {
  CRV_REQUIRE_STATEMENTS();
  DmSession session;
  ASSERT_TRUE(session.connected()) << session.why();
  int transaction = 0;  // never looked at: the enlistment fails before it is handed on
  EXPECT_EQ(SQLSetConnectAttr(session.dbc(), SQL_ATTR_ENLIST_IN_DTC, &transaction, SQL_IS_POINTER), SQL_ERROR);
  const auto records = session.connection().diagnostics();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].state, "HY000") << Describe(records);
  EXPECT_NE(records[0].message.find("Unable to communicate with DTC."), std::string::npos) << Describe(records);
  EXPECT_NE(records[0].message.find("[Halvorsund][ODBC Corvantis driver]"), std::string::npos) << Describe(records);
  // Not enlisted: the attribute reads null and ending the enlistment has nothing to do.
  SQLPOINTER current = &transaction;
  EXPECT_TRUE(Succeeded(SQLGetConnectAttr(session.dbc(), SQL_ATTR_ENLIST_IN_DTC, &current, SQL_IS_POINTER, nullptr)))
      << session.why();
  EXPECT_EQ(current, nullptr);
  EXPECT_TRUE(Succeeded(SQLSetConnectAttr(session.dbc(), SQL_ATTR_ENLIST_IN_DTC, nullptr, SQL_IS_POINTER)))
      << session.why();
  std::string why;
  EXPECT_TRUE(Succeeded(session.run("CREATE TABLE dtc_none_t (id INTEGER PRIMARY KEY)", &why))) << why;
  EXPECT_TRUE(Succeeded(session.run("INSERT INTO dtc_none_t (id) VALUES (1)", &why))) << why;
  EXPECT_EQ(session.count("dtc_none_t"), "1");
  EXPECT_TRUE(Succeeded(session.connection().disconnect())) << session.why();
}

}  // namespace
}  // namespace e2e
