// Statements through the Driver Manager against the shared default server: a connected session
// (data source "crvtest", alice), statement handles freed in order, and statement calls that
// say what went wrong.  Every test makes tables of its own names in the process's own database.
#ifndef TESTS_E2E_DRIVER_DM_SQL_SUPPORT_H
#define TESTS_E2E_DRIVER_DM_SQL_SUPPORT_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver_dm_fixture.h"

namespace e2e {

// Whether this tree's driver prepares, executes and fetches (the statement layer's hooks are
// more than the framework's defaults).  The statement tests skip and say so until it has.
#ifndef CRV_E2E_STATEMENTS_LANDED
#define CRV_E2E_STATEMENTS_LANDED 0
#endif
inline constexpr bool kStatementsLanded = CRV_E2E_STATEMENTS_LANDED != 0;

#define CRV_REQUIRE_STATEMENTS()                                                                    \
  do {                                                                                              \
    CRV_REQUIRE_LOGON();                                                                            \
    if (!::e2e::kStatementsLanded) {                                                                \
      GTEST_SKIP() << "the driver's execute and fetch have not landed on this branch yet";         \
    }                                                                                               \
  } while (0)

inline std::string ConnectString(const std::string& user = "alice", const std::string& password = "secret") {
  return std::string("DSN=") + kDsn + ";UID=" + user + ";PWD=" + password;
}

// A statement handle of a connection, freed with it.
class DmStatement {
 public:
  explicit DmStatement(SQLHDBC dbc) {
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt_))) stmt_ = SQL_NULL_HSTMT;
  }
  ~DmStatement() {
    if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  }
  DmStatement(const DmStatement&) = delete;
  DmStatement& operator=(const DmStatement&) = delete;
  SQLHSTMT get() const { return stmt_; }
  operator SQLHSTMT() const { return stmt_; }
  std::vector<DiagRecord> diagnostics() const { return Diagnostics(SQL_HANDLE_STMT, stmt_); }
  std::string why() const { return Describe(diagnostics()); }

  SQLRETURN execDirect(const std::string& sql) {
    std::u16string text = U16(sql);
    return SQLExecDirectW(stmt_, W(text), SQL_NTS);
  }
  SQLRETURN prepare(const std::string& sql) {
    std::u16string text = U16(sql);
    return SQLPrepareW(stmt_, W(text), SQL_NTS);
  }
  // Closes the cursor (if any) and unbinds everything, ready for the next statement.
  void reset() {
    SQLFreeStmt(stmt_, SQL_CLOSE);
    SQLFreeStmt(stmt_, SQL_UNBIND);
    SQLFreeStmt(stmt_, SQL_RESET_PARAMS);
  }

 private:
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
};

// A connection of the shared default server, connected in the constructor.
class DmSession {
 public:
  explicit DmSession(const std::string& text = ConnectString()) {
    if (connection_.allocated()) rc_ = connection_.driverConnect(text);
  }
  bool connected() const { return Succeeded(rc_); }
  std::string why() const { return Describe(connection_.diagnostics()); }
  SQLHDBC dbc() const { return connection_.dbc(); }
  SQLHENV env() const { return connection_.env(); }
  DmConnection& connection() { return connection_; }

  // Runs one statement to its end on a statement of its own; SQL_SUCCESS / _WITH_INFO / else
  // with the diagnostics in *why.
  SQLRETURN run(const std::string& sql, std::string* why = nullptr) {
    DmStatement stmt(dbc());
    SQLRETURN rc = stmt.execDirect(sql);
    if (why != nullptr) *why = stmt.why();
    return rc;
  }
  // The first column of the first row of a query as text ("<null>" for NULL, "<none>" for no
  // row, "<error ...>" when it fails).
  std::string scalar(const std::string& sql) {
    DmStatement stmt(dbc());
    if (!Succeeded(stmt.execDirect(sql))) return "<error " + stmt.why() + ">";
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) return "<none>";
    if (!Succeeded(rc)) return "<error " + stmt.why() + ">";
    char value[512] = {};
    SQLLEN indicator = 0;
    if (!Succeeded(SQLGetData(stmt, 1, SQL_C_CHAR, value, sizeof value, &indicator))) return "<error " + stmt.why() + ">";
    return indicator == SQL_NULL_DATA ? "<null>" : std::string(value);
  }
  // The rows of a table as text (a text expression: what is counted here is rows, not the
  // conversions of integer columns, which the type tests cover).
  std::string count(const std::string& table) { return scalar("SELECT CAST(count(*) AS TEXT) FROM " + table); }

 private:
  DmConnection connection_;
  SQLRETURN rc_ = SQL_ERROR;
};

}  // namespace e2e

#endif
