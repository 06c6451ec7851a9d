// Positioned operations through the Driver Manager: a table whose keys hold the characters a
// search condition must not take as patterns or quotes ('%', '_', a quote) and one of whose
// column names holds a quote, a scrollable cursor over it with its columns bound, and what
// SQLite itself holds of the table afterwards, row by row.
#ifndef TESTS_E2E_DRIVER_DM_SETPOS_SUPPORT_H
#define TESTS_E2E_DRIVER_DM_SETPOS_SUPPORT_H

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dm_sql_support.h"

namespace e2e {

// Whether this tree's framework carries out SQLSetPos and SQLBulkOperations (their emulation on
// an internal statement) and the driver no longer answers them HYC00.  The tests skip and say so
// until it does.
#ifndef CRV_E2E_SETPOS_LANDED
#define CRV_E2E_SETPOS_LANDED 1
#endif
inline constexpr bool kSetPosLanded = CRV_E2E_SETPOS_LANDED != 0;

// The keys of the table, in rowid order.  "a%" would match every key starting with "a" through
// an unescaped LIKE, "a_" every two-letter one.
inline const std::vector<std::string>& SetPosKeys() {
  static const std::vector<std::string> keys = {"a%", "ab", "a_", "ax", "o'k", "o''k", "plain"};
  return keys;
}

// A SQL literal of text.
inline std::string Literal(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

// A cursor over "SELECT k, \"va\"\"l\", n FROM <table>" with its three columns bound for a
// rowset of `rows` rows (column-wise).
struct BoundCursor {
  static constexpr SQLLEN kText = 32;
  explicit BoundCursor(SQLHDBC dbc, SQLULEN rows = 1) : stmt(dbc), size(rows) {
    keys.assign(rows * kText, 0);
    values.assign(rows * kText, 0);
    numbers.assign(rows, 0);
    keyLengths.assign(rows, 0);
    valueLengths.assign(rows, 0);
    numberLengths.assign(rows, 0);
    statuses.assign(rows, 0xEEEE);
  }
  // Sets the cursor type and concurrency, runs the query and binds.  Empty on success, else why.
  std::string open(const std::string& table, SQLULEN cursorType, const std::string& tail = "") {
    if (!Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursorType), 0)))
      return "cursor type: " + stmt.why();
    if (!Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_VALUES), 0)))
      return "concurrency: " + stmt.why();
    if (!Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0)))
      return "row array size: " + stmt.why();
    if (!Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, statuses.data(), 0))) return "statuses: " + stmt.why();
    const SQLRETURN rc = stmt.execDirect("SELECT k, \"va\"\"l\", n FROM " + table + tail);
    if (!Succeeded(rc)) return "query: " + stmt.why();
    if (!Succeeded(SQLBindCol(stmt, 1, SQL_C_CHAR, keys.data(), kText, keyLengths.data())) ||
        !Succeeded(SQLBindCol(stmt, 2, SQL_C_CHAR, values.data(), kText, valueLengths.data())) ||
        !Succeeded(SQLBindCol(stmt, 3, SQL_C_SLONG, numbers.data(), sizeof(SQLINTEGER), numberLengths.data())))
      return "bind: " + stmt.why();
    return "";
  }
  std::string key(size_t row) const { return std::string(&keys[row * kText]); }
  std::string value(size_t row) const { return std::string(&values[row * kText]); }
  void setValue(size_t row, const std::string& text) {
    std::fill(values.begin() + long(row * kText), values.begin() + long((row + 1) * kText), '\0');
    std::copy(text.begin(), text.end(), values.begin() + long(row * kText));
    valueLengths[row] = SQL_NTS;
  }
  void setKey(size_t row, const std::string& text) {
    std::fill(keys.begin() + long(row * kText), keys.begin() + long((row + 1) * kText), '\0');
    std::copy(text.begin(), text.end(), keys.begin() + long(row * kText));
    keyLengths[row] = SQL_NTS;
  }

  DmStatement stmt;
  SQLULEN size;
  std::vector<char> keys, values;
  std::vector<SQLINTEGER> numbers;
  std::vector<SQLLEN> keyLengths, valueLengths, numberLengths;
  std::vector<SQLUSMALLINT> statuses;
};

class DmSetPosTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CRV_REQUIRE_STATEMENTS();
    if (!kSetPosLanded) GTEST_SKIP() << "SQLSetPos and its emulation have not landed on this branch yet";
    // A reader's open cursor would block the other connection's writer under SQLite's rollback
    // journal; WAL lets both go on (the mode is kept in the database file).
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(DriverInstall::get().databasePath().c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    const int rc = sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK);
    writer_ = std::make_unique<DmSession>();
    reader_ = std::make_unique<DmSession>(ConnectString("bob", "hunter2"));
    ASSERT_TRUE(writer_->connected()) << writer_->why();
    ASSERT_TRUE(reader_->connected()) << reader_->why();
  }
  void Run(const std::string& sql) {
    std::string why;
    ASSERT_TRUE(Succeeded(writer_->run(sql, &why))) << sql << "\n" << why;
  }
  // A fresh table of this name: k VARCHAR(20), "va""l" VARCHAR(40), n INTEGER (columns short
  // enough to serve as the search condition's keys), one row per key with
  // value "v<i>" and n = i (from 1).  `copies` rows of each key when asked.
  void MakeTable(const std::string& table, int copies = 1) {
    Run("DROP TABLE IF EXISTS " + table);
    Run("CREATE TABLE " + table + " (k VARCHAR(20), \"va\"\"l\" VARCHAR(40), n INTEGER)");
    int i = 0;
    for (const std::string& key : SetPosKeys()) {
      ++i;
      for (int c = 0; c < copies; ++c)
        Run("INSERT INTO " + table + " VALUES (" + Literal(key) + ", 'v" + std::to_string(i) + "', " + std::to_string(i) +
            ")");
    }
  }
  // Every row as "k|value|n", in rowid order, as SQLite itself holds them.
  std::vector<std::string> Rows(const std::string& table) {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(DriverInstall::get().databasePath().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << "sqlite3_open " << DriverInstall::get().databasePath();
      sqlite3_close(db);
      return out;
    }
    sqlite3_busy_timeout(db, 5000);
    const std::string sql = "SELECT k || '|' || \"va\"\"l\" || '|' || CAST(n AS TEXT) FROM " + table + " ORDER BY rowid";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
    } else {
      for (int i = 0; i < 1000 && sqlite3_step(st) == SQLITE_ROW; ++i) {
        const unsigned char* text = sqlite3_column_text(st, 0);
        out.push_back(text != nullptr ? reinterpret_cast<const char*>(text) : "<null>");
      }
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
  }
  // The rows MakeTable made, one copy each.
  static std::vector<std::string> Original() {
    std::vector<std::string> out;
    int i = 0;
    for (const std::string& key : SetPosKeys()) {
      ++i;
      out.push_back(key + "|v" + std::to_string(i) + "|" + std::to_string(i));
    }
    return out;
  }
  // Moves the cursor until its first row's key is `key` (at most every row once).
  static bool FetchTo(BoundCursor& cursor, const std::string& key) {
    for (SQLLEN row = 1; row <= 50; ++row) {
      const SQLRETURN rc = SQLFetchScroll(cursor.stmt, SQL_FETCH_ABSOLUTE, row);
      if (!Succeeded(rc)) return false;
      if (cursor.key(0) == key) return true;
    }
    return false;
  }

  std::unique_ptr<DmSession> writer_;
  std::unique_ptr<DmSession> reader_;
};

}  // namespace e2e

#endif
