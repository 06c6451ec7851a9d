// Transactions as an application sees them through the Driver Manager: autocommit on after
// connect, so a second connection sees an INSERT at once; with autocommit off the work stays
// invisible to it until SQLEndTran commits, and a rollback removes it.  The autocommit attribute
// reads what the connection does.
#include <gtest/gtest.h>

#include <string>

#include "dm_sql_support.h"

namespace e2e {
namespace {

SQLUINTEGER AutoCommitOf(SQLHDBC dbc) {
  SQLUINTEGER value = 77;
  EXPECT_TRUE(Succeeded(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &value, sizeof value, nullptr)))
      << Describe(Diagnostics(SQL_HANDLE_DBC, dbc));
  return value;
}

SQLRETURN SetAutoCommit(SQLHDBC dbc, SQLUINTEGER value) {
  return SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(uintptr_t(value)), SQL_IS_UINTEGER);
}

class DmTranTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CRV_REQUIRE_LOGON();
    writer_ = std::make_unique<DmSession>();
    reader_ = std::make_unique<DmSession>(ConnectString("bob", "hunter2"));
    ASSERT_TRUE(writer_->connected()) << writer_->why();
    ASSERT_TRUE(reader_->connected()) << reader_->why();
  }
  // What the other connection sees (its statement closed before this returns).
  std::string Seen(const std::string& table) { return reader_->count(table); }
  void Run(const std::string& sql) {
    std::string why;
    ASSERT_TRUE(Succeeded(writer_->run(sql, &why))) << sql << "\n" << why;
  }
  std::unique_ptr<DmSession> writer_;
  std::unique_ptr<DmSession> reader_;
};

TEST_F(DmTranTest, AutocommitIsOnAfterConnect) {
  EXPECT_EQ(AutoCommitOf(writer_->dbc()), SQLUINTEGER(SQL_AUTOCOMMIT_ON));
  EXPECT_EQ(AutoCommitOf(reader_->dbc()), SQLUINTEGER(SQL_AUTOCOMMIT_ON));
  // Set before connecting, manual commit is what the connection starts with.
  DmConnection manual;
  ASSERT_TRUE(Succeeded(SetAutoCommit(manual.dbc(), SQL_AUTOCOMMIT_OFF)));
  ASSERT_TRUE(Succeeded(manual.driverConnect(ConnectString()))) << Describe(manual.diagnostics());
  EXPECT_EQ(AutoCommitOf(manual.dbc()), SQLUINTEGER(SQL_AUTOCOMMIT_OFF));
}

TEST_F(DmTranTest, InAutocommitModeAnInsertIsVisibleToAnotherConnectionAtOnce) {
  CRV_REQUIRE_STATEMENTS();
  Run("CREATE TABLE auto_t (id INTEGER PRIMARY KEY)");
  Run("INSERT INTO auto_t (id) VALUES (1)");
  EXPECT_EQ(Seen("auto_t"), "1");
  // Nothing was left open for SQLEndTran: a rollback changes nothing.
  EXPECT_TRUE(Succeeded(SQLEndTran(SQL_HANDLE_DBC, writer_->dbc(), SQL_ROLLBACK)));
  EXPECT_EQ(Seen("auto_t"), "1");
}

TEST_F(DmTranTest, WithAutocommitOffWorkIsSeenAfterCommitAndRollbackRemovesIt) {
  CRV_REQUIRE_STATEMENTS();
  Run("CREATE TABLE manual_t (id INTEGER PRIMARY KEY)");
  ASSERT_TRUE(Succeeded(SetAutoCommit(writer_->dbc(), SQL_AUTOCOMMIT_OFF))) << writer_->why();
  EXPECT_EQ(AutoCommitOf(writer_->dbc()), SQLUINTEGER(SQL_AUTOCOMMIT_OFF));
  Run("INSERT INTO manual_t (id) VALUES (1)");
  Run("INSERT INTO manual_t (id) VALUES (2)");
  EXPECT_EQ(Seen("manual_t"), "0");
  EXPECT_EQ(writer_->count("manual_t"), "2");  // its own work it sees
  ASSERT_TRUE(Succeeded(SQLEndTran(SQL_HANDLE_DBC, writer_->dbc(), SQL_COMMIT))) << writer_->why();
  EXPECT_EQ(Seen("manual_t"), "2");

  Run("INSERT INTO manual_t (id) VALUES (3)");
  Run("DELETE FROM manual_t WHERE id = 1");
  EXPECT_EQ(writer_->count("manual_t"), "2");
  ASSERT_TRUE(Succeeded(SQLEndTran(SQL_HANDLE_DBC, writer_->dbc(), SQL_ROLLBACK))) << writer_->why();
  EXPECT_EQ(writer_->scalar("SELECT group_concat(id) FROM (SELECT id FROM manual_t ORDER BY id)"), "1,2");
  EXPECT_EQ(Seen("manual_t"), "2");

  // Through the environment handle every connection of it ends its transaction.
  Run("INSERT INTO manual_t (id) VALUES (4)");
  ASSERT_TRUE(Succeeded(SQLEndTran(SQL_HANDLE_ENV, writer_->env(), SQL_COMMIT)));
  EXPECT_EQ(Seen("manual_t"), "3");
}

TEST_F(DmTranTest, SwitchingAutocommitBackOnCommitsWhatIsPending) {
  CRV_REQUIRE_STATEMENTS();
  Run("CREATE TABLE switch_t (id INTEGER PRIMARY KEY)");
  ASSERT_TRUE(Succeeded(SetAutoCommit(writer_->dbc(), SQL_AUTOCOMMIT_OFF)));
  Run("INSERT INTO switch_t (id) VALUES (1)");
  EXPECT_EQ(Seen("switch_t"), "0");
  ASSERT_TRUE(Succeeded(SetAutoCommit(writer_->dbc(), SQL_AUTOCOMMIT_ON))) << writer_->why();
  EXPECT_EQ(AutoCommitOf(writer_->dbc()), SQLUINTEGER(SQL_AUTOCOMMIT_ON));
  EXPECT_EQ(Seen("switch_t"), "1");
  Run("INSERT INTO switch_t (id) VALUES (2)");
  EXPECT_EQ(Seen("switch_t"), "2");
}

// Work left uncommitted at disconnect is not kept.
TEST_F(DmTranTest, WorkUncommittedAtDisconnectIsRolledBack) {
  CRV_REQUIRE_STATEMENTS();
  Run("CREATE TABLE left_t (id INTEGER PRIMARY KEY)");
  ASSERT_TRUE(Succeeded(SetAutoCommit(writer_->dbc(), SQL_AUTOCOMMIT_OFF)));
  Run("INSERT INTO left_t (id) VALUES (1)");
  // ODBC refuses a disconnect inside a transaction (25000); the application rolls back or not,
  // and in either case the row must not survive uncommitted.
  SQLRETURN rc = writer_->connection().disconnect();
  if (!Succeeded(rc)) {
    EXPECT_NE(FindState(writer_->connection().diagnostics(), "25000"), nullptr) << writer_->why();
    ASSERT_TRUE(Succeeded(SQLEndTran(SQL_HANDLE_DBC, writer_->dbc(), SQL_ROLLBACK)));
    ASSERT_TRUE(Succeeded(writer_->connection().disconnect())) << writer_->why();
  }
  EXPECT_EQ(Seen("left_t"), "0");
}

}  // namespace
}  // namespace e2e
