// Catalog calls through the Driver Manager: a server of its own whose database holds a small
// schema (two tables joined by a foreign key, an index on each, a view, and three tables whose
// names tell the pattern characters apart), connections to it through the wide and the ANSI
// entry points, and the result of a catalog call read back whole: its column descriptions and
// its rows as text.
#ifndef TESTS_E2E_DRIVER_DM_CATALOG_SUPPORT_H
#define TESTS_E2E_DRIVER_DM_CATALOG_SUPPORT_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dm_sql_support.h"

namespace e2e {

// The schema every catalog test reads.  dept's key is an INTEGER PRIMARY KEY (SQLite's row id
// itself); emp's is a two-column key with an index of SQLite's own behind it.
inline const std::vector<std::string>& CatalogSchema() {
  static const std::vector<std::string> schema = {
      "CREATE TABLE dept (dept_id INTEGER PRIMARY KEY, dept_name VARCHAR(40) NOT NULL, budget DECIMAL(10,2) DEFAULT 0)",
      "CREATE UNIQUE INDEX dept_name_ux ON dept (dept_name)",
      "CREATE TABLE emp (emp_id INTEGER NOT NULL, emp_code CHAR(8) NOT NULL, emp_name VARCHAR(60), "
      "dept_id INTEGER, hired DATE, PRIMARY KEY (emp_id, emp_code), "
      "FOREIGN KEY (dept_id) REFERENCES dept (dept_id) ON DELETE CASCADE ON UPDATE SET NULL)",
      "CREATE INDEX emp_name_ix ON emp (emp_name)",
      "CREATE VIEW emp_view AS SELECT emp_id, emp_name FROM emp",
      // Pattern characters: "a_b" matches all of a_b and axb, "a\_b" only a_b, "a%b" all three.
      "CREATE TABLE a_b (n INTEGER)",
      "CREATE TABLE axb (n INTEGER)",
      "CREATE TABLE ab (n INTEGER)",
  };
  return schema;
}

// Wide text arguments for the W entry points, kept alive for the call.
class WArg {
 public:
  explicit WArg(const char* utf8) : null_(utf8 == nullptr), text_(utf8 == nullptr ? u"" : U16(utf8)) {}
  SQLWCHAR* p() { return null_ ? nullptr : W(text_); }

 private:
  bool null_;
  std::u16string text_;
};
inline SQLCHAR* A(const char* text) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(text)); }

// A connection through SQLDriverConnectW (a Unicode application) or SQLDriverConnect (an ANSI
// one: the Driver Manager then tells the driver so, and character columns are described as the
// ANSI types).
class CatalogConnection {
 public:
  CatalogConnection(const std::string& text, bool wide) : wide_(wide) {
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_))) return;
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_))) {
      dbc_ = SQL_NULL_HDBC;
      return;
    }
    if (!wide) {
      // What the Driver Manager of Windows tells a Unicode driver on behalf of an ANSI
      // application; unixODBC leaves it to the application, so the test says it itself.
      SQLSetConnectAttr(dbc_, SQL_ATTR_ANSI_APP, reinterpret_cast<SQLPOINTER>(SQL_AA_TRUE), SQL_IS_UINTEGER);
    }
    SQLRETURN rc;
    if (wide) {
      std::u16string in = U16(text);
      rc = SQLDriverConnectW(dbc_, nullptr, W(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    } else {
      rc = SQLDriverConnect(dbc_, nullptr, A(text.c_str()), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    }
    connected_ = Succeeded(rc);
  }
  ~CatalogConnection() {
    if (connected_) SQLDisconnect(dbc_);
    if (dbc_ != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    if (env_ != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  CatalogConnection(const CatalogConnection&) = delete;
  CatalogConnection& operator=(const CatalogConnection&) = delete;
  bool connected() const { return connected_; }
  bool wide() const { return wide_; }
  SQLHDBC dbc() const { return dbc_; }
  std::string why() const { return Describe(Diagnostics(SQL_HANDLE_DBC, dbc_)); }

 private:
  bool wide_;
  SQLHENV env_ = SQL_NULL_HENV;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool connected_ = false;
};

// The server of the catalog tests with the schema made through the driver.  Started once per
// test process (every test reads the same schema and none changes it).
class CatalogServer {
 public:
  static CatalogServer& get() {
    static CatalogServer server;
    return server;
  }
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }
  uint16_t port() { return own_.port(); }
  std::string connectString(const std::string& user = "alice", const std::string& password = "secret") {
    return DriverInstall::DriverConnectString(own_.port(), user, password);
  }

 private:
  CatalogServer() {
    if (!DriverInstall::get().ready()) {
      why_ = DriverInstall::get().why();
      return;
    }
    if (!own_.start({})) {
      why_ = "the catalog tests' crvtestsrv did not start: " + own_.process().error();
      return;
    }
    DmSession setup(connectString());
    if (!setup.connected()) {
      why_ = "connect: " + setup.why();
      return;
    }
    for (const std::string& sql : CatalogSchema()) {
      std::string failure;
      if (!Succeeded(setup.run(sql, &failure))) {
        why_ = sql + ": " + failure;
        return;
      }
    }
    if (!Succeeded(SQLEndTran(SQL_HANDLE_DBC, setup.dbc(), SQL_COMMIT))) {
      why_ = "commit: " + setup.why();
      return;
    }
    ready_ = true;
  }
  OwnServer own_;
  bool ready_ = false;
  std::string why_;
};

// One column of a result as SQLDescribeCol(W) gives it.
struct ColumnInfo {
  std::string name;
  SQLSMALLINT type = 0;
  SQLULEN size = 0;
  SQLSMALLINT nullable = 0;
};

inline std::vector<ColumnInfo> DescribeResult(SQLHSTMT stmt, bool wide) {
  std::vector<ColumnInfo> columns;
  SQLSMALLINT count = 0;
  if (!Succeeded(SQLNumResultCols(stmt, &count))) return columns;
  for (SQLUSMALLINT i = 1; i <= count && i <= 64; ++i) {
    ColumnInfo c;
    SQLSMALLINT length = 0, digits = 0;
    SQLRETURN rc;
    if (wide) {
      SQLWCHAR name[256] = {};
      rc = SQLDescribeColW(stmt, i, name, 256, &length, &c.type, &c.size, &digits, &c.nullable);
      c.name = U8(name, static_cast<size_t>(std::min<SQLSMALLINT>(std::max<SQLSMALLINT>(length, 0), 255)));
    } else {
      SQLCHAR name[256] = {};
      rc = SQLDescribeCol(stmt, i, name, 256, &length, &c.type, &c.size, &digits, &c.nullable);
      c.name = reinterpret_cast<char*>(name);
    }
    if (!Succeeded(rc)) c.name = "<SQLDescribeCol failed: " + Describe(Diagnostics(SQL_HANDLE_STMT, stmt)) + ">";
    columns.push_back(c);
  }
  return columns;
}

inline constexpr const char* kNull = "<null>";
using CatalogRow = std::vector<std::string>;

// Every row of the open result (at most 2000), each column read with SQLGetData as SQL_C_CHAR
// (numbers come back as their decimal text); NULL is kNull.  A failure is reported in *failure.
inline std::vector<CatalogRow> FetchRows(SQLHSTMT stmt, std::string* failure) {
  std::vector<CatalogRow> rows;
  SQLSMALLINT count = 0;
  if (!Succeeded(SQLNumResultCols(stmt, &count))) {
    *failure = "SQLNumResultCols: " + Describe(Diagnostics(SQL_HANDLE_STMT, stmt));
    return rows;
  }
  for (int n = 0; n < 2000; ++n) {
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) return rows;
    if (!Succeeded(rc)) {
      *failure = "SQLFetch: " + Describe(Diagnostics(SQL_HANDLE_STMT, stmt));
      return rows;
    }
    CatalogRow row;
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
      char value[1024] = {};
      SQLLEN indicator = 0;
      rc = SQLGetData(stmt, i, SQL_C_CHAR, value, sizeof value, &indicator);
      if (!Succeeded(rc)) {
        *failure = "SQLGetData(" + std::to_string(i) + "): " + Describe(Diagnostics(SQL_HANDLE_STMT, stmt));
        return rows;
      }
      row.push_back(indicator == SQL_NULL_DATA ? std::string(kNull) : std::string(value));
    }
    rows.push_back(row);
  }
  *failure = "more than 2000 rows";
  return rows;
}

// The values of one column (1-based) of rows.
inline std::vector<std::string> ColumnOf(const std::vector<CatalogRow>& rows, size_t column) {
  std::vector<std::string> values;
  for (const CatalogRow& row : rows) values.push_back(column - 1 < row.size() ? row[column - 1] : "<missing>");
  return values;
}

inline std::string Show(const std::vector<CatalogRow>& rows) {
  std::string text;
  for (const CatalogRow& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) text += (i ? " | " : "") + row[i];
    text += "\n";
  }
  return text.empty() ? "(no rows)" : text;
}

}  // namespace e2e

#endif
