// Parameters through the Driver Manager that once failed: values larger than one message bound
// whole (not at execution) under every type an application may give them, rebound between
// executions of one statement as pyodbc does; and NULLs supplied at execution time with
// SQLPutData through SQLExecute, for long and short types.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm_sql_support.h"

namespace e2e {
namespace {

class DmParamsFixTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CRV_REQUIRE_STATEMENTS();
    session_ = std::make_unique<DmSession>();
    ASSERT_TRUE(session_->connected()) << session_->why();
  }
  void Run(const std::string& sql) {
    std::string why;
    ASSERT_TRUE(Succeeded(session_->run(sql, &why))) << sql << "\n" << why;
  }
  std::unique_ptr<DmSession> session_;
};

using Bytes = std::vector<unsigned char>;

Bytes NarrowText(size_t bytes) {
  std::string s;
  for (size_t i = 0; s.size() < bytes; ++i) s += "row " + std::to_string(i) + " of a long text\n";
  s.resize(bytes);
  return Bytes(s.begin(), s.end());
}
// UTF-16 text of the given byte size with characters of one to four UTF-8 bytes, a pair among them.
Bytes WideText(size_t bytes) {
  const char16_t parts[] = {u'a', u'\u00e4', u'\u20ac', 0xD83D, 0xDE00, u'z', u'\u65e5'};
  std::u16string s;
  for (size_t i = 0; s.size() * 2 < bytes; ++i) s.push_back(parts[i % 7]);
  if (s.size() * 2 > bytes || (s.back() >= 0xD800 && s.back() < 0xDC00)) s.back() = u'q';
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  return Bytes(p, p + s.size() * 2);
}
Bytes BinaryBytes(size_t n) {
  Bytes v(n);
  uint32_t x = 2654435761u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1664525u + 1013904223u;
    v[i] = static_cast<unsigned char>(i % 101 == 0 ? 0 : x >> 24);
  }
  return v;
}

// The whole value of column 1 of the current row, read in pieces of 8 KB; *isNull for NULL.
Bytes ReadWhole(DmStatement& stmt, SQLSMALLINT cType, bool* isNull) {
  Bytes value;
  *isNull = false;
  const SQLLEN size = 8192;
  const SQLLEN terminator = cType == SQL_C_WCHAR ? 2 : cType == SQL_C_CHAR ? 1 : 0;
  std::vector<unsigned char> buffer(size);
  for (int n = 0; n < 1000; ++n) {
    SQLLEN indicator = 0;
    const SQLRETURN rc = SQLGetData(stmt, 1, cType, buffer.data(), size, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!Succeeded(rc)) {
      ADD_FAILURE() << "piece " << n << ": " << stmt.why();
      break;
    }
    if (indicator == SQL_NULL_DATA) {
      *isNull = true;
      break;
    }
    SQLLEN got = indicator == SQL_NO_TOTAL || indicator > size - terminator ? size - terminator : indicator;
    if (cType == SQL_C_WCHAR && rc == SQL_SUCCESS_WITH_INFO) {
      // A piece may stop short of its room rather than split a surrogate pair.
      const auto* units = reinterpret_cast<const SQLWCHAR*>(buffer.data());
      SQLLEN u = 0;
      while (u < got / 2 && units[u] != 0) ++u;
      got = u * 2;
    }
    value.insert(value.end(), buffer.begin(), buffer.begin() + got);
    if (rc == SQL_SUCCESS) break;
  }
  return value;
}

// The value of column v of the row with the given id, read back as cType.
Bytes ReadBack(SQLHDBC dbc, const std::string& table, int id, SQLSMALLINT cType, bool* isNull) {
  DmStatement stmt(dbc);
  *isNull = false;
  if (!Succeeded(stmt.execDirect("SELECT v FROM " + table + " WHERE id = " + std::to_string(id)))) {
    ADD_FAILURE() << stmt.why();
    return {};
  }
  if (!Succeeded(SQLFetch(stmt))) {
    ADD_FAILURE() << "no row " << id << ": " << stmt.why();
    return {};
  }
  return ReadWhole(stmt, cType, isNull);
}

// --- a value larger than one message, bound whole --------------------------------------------

struct WholeCase {
  const char* name;
  const char* column;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  Bytes value;
};
void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

// The column size an application declares for the value: characters for text, bytes otherwise.
SQLULEN DeclaredSize(const WholeCase& c, size_t bytes) { return c.cType == SQL_C_WCHAR ? bytes / 2 : bytes; }

class DmWholeValueTest : public DmParamsFixTest, public ::testing::WithParamInterface<WholeCase> {};

// Bound with its own size as column size, as pyodbc binds a str or bytes it does not send at
// execution time; then the same statement runs again with a small value bound small, and with
// the large one again (pyodbc rebinds every execution), and every row reads back as it went in.
TEST_P(DmWholeValueTest, AValueLargerThanAMessageGoesInWholeAndStatementsRebindAroundIt) {
  const WholeCase& c = GetParam();
  const std::string table = std::string("whole_") + c.name;
  Run("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v " + c.column + ")");
  const Bytes small(c.value.begin(), c.value.begin() + (c.cType == SQL_C_WCHAR ? 6 : 5));
  const std::vector<const Bytes*> rows = {&c.value, &small, &c.value};
  {
    DmStatement stmt(session_->dbc());
    ASSERT_TRUE(Succeeded(stmt.prepare("INSERT INTO " + table + " (id, v) VALUES (?, ?)"))) << stmt.why();
    for (size_t i = 0; i < rows.size(); ++i) {
      SQLINTEGER id = SQLINTEGER(i + 1);
      Bytes value = *rows[i];
      SQLLEN idLength = 0;
      SQLLEN length = SQLLEN(value.size());
      ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0,
                                             &idLength)));
      ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, c.cType, c.sqlType,
                                             DeclaredSize(c, value.size()), 0, value.data(), SQLLEN(value.size()),
                                             &length)));
      ASSERT_EQ(SQLExecute(stmt), SQL_SUCCESS) << "row " << i + 1 << ": " << stmt.why();
    }
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    bool isNull = true;
    const Bytes read = ReadBack(session_->dbc(), table, int(i + 1), c.cType, &isNull);
    EXPECT_FALSE(isNull) << "row " << i + 1;
    EXPECT_EQ(read.size(), rows[i]->size()) << "row " << i + 1;
    EXPECT_TRUE(read == *rows[i]) << "row " << i + 1 << " reads back different from what went in";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Whole, DmWholeValueTest,
    ::testing::Values(WholeCase{"wvarchar", "TEXT", SQL_C_WCHAR, SQL_WVARCHAR, WideText(100 * 1024)},
                      WholeCase{"varchar", "TEXT", SQL_C_CHAR, SQL_VARCHAR, NarrowText(100 * 1024)},
                      WholeCase{"varbinary", "BLOB", SQL_C_BINARY, SQL_VARBINARY, BinaryBytes(100 * 1024)},
                      WholeCase{"wlongvarchar", "TEXT", SQL_C_WCHAR, SQL_WLONGVARCHAR, WideText(100 * 1024)},
                      WholeCase{"longvarbinary", "BLOB", SQL_C_BINARY, SQL_LONGVARBINARY, BinaryBytes(100 * 1024)},
                      // Just larger than one whole message.
                      WholeCase{"varchar_at_message_size", "TEXT", SQL_C_CHAR, SQL_VARCHAR, NarrowText(32100)}),
    [](const ::testing::TestParamInfo<WholeCase>& info) { return std::string(info.param.name); });

// Two 20 KB values and a small one in one execution: each alone fits one message, together
// they do not (the second goes piecewise).
TEST_F(DmParamsFixTest, LargeValuesTogetherInOneExecutionAllArrive) {
  Run("CREATE TABLE whole_pair (id INTEGER PRIMARY KEY, v BLOB, w BLOB)");
  const Bytes first = BinaryBytes(20000);
  const Bytes second(first.rbegin(), first.rend());
  {
    DmStatement stmt(session_->dbc());
    SQLINTEGER id = 1;
    Bytes v = first, w = second;
    SQLLEN idLength = 0, vLength = SQLLEN(v.size()), wLength = SQLLEN(w.size());
    ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idLength)));
    ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, v.size(), 0,
                                           v.data(), vLength, &vLength)));
    ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, w.size(), 0,
                                           w.data(), wLength, &wLength)));
    ASSERT_TRUE(Succeeded(stmt.execDirect("INSERT INTO whole_pair (id, v, w) VALUES (?, ?, ?)"))) << stmt.why();
  }
  bool isNull = true;
  EXPECT_TRUE(ReadBack(session_->dbc(), "whole_pair", 1, SQL_C_BINARY, &isNull) == first);
  EXPECT_FALSE(isNull);
  DmStatement stmt(session_->dbc());
  ASSERT_TRUE(Succeeded(stmt.execDirect("SELECT w FROM whole_pair WHERE id = 1"))) << stmt.why();
  ASSERT_TRUE(Succeeded(SQLFetch(stmt))) << stmt.why();
  EXPECT_TRUE(ReadWhole(stmt, SQL_C_BINARY, &isNull) == second);
  EXPECT_FALSE(isNull);
}

// An array of three such values, bound column-wise: each row arrives with its own value (an
// array execution request cannot carry them, so the rows go one by one).
TEST_F(DmParamsFixTest, AnArrayOfLargeValuesArrivesRowByRowEachWithItsOwnValue) {
  Run("CREATE TABLE whole_array (id INTEGER PRIMARY KEY, v TEXT)");
  constexpr size_t kRows = 3;
  constexpr size_t kSize = 40000;
  std::vector<Bytes> values;
  for (size_t i = 0; i < kRows; ++i) {
    Bytes v = NarrowText(kSize - 1000 * i);
    v[0] = static_cast<unsigned char>('A' + i);  // no row's value is another's
    values.push_back(v);
  }
  {
    DmStatement stmt(session_->dbc());
    SQLINTEGER ids[kRows] = {1, 2, 3};
    SQLLEN idLengths[kRows] = {0, 0, 0};
    Bytes area(kRows * kSize);
    SQLLEN lengths[kRows];
    for (size_t i = 0; i < kRows; ++i) {
      std::memcpy(area.data() + i * kSize, values[i].data(), values[i].size());
      lengths[i] = SQLLEN(values[i].size());
    }
    SQLULEN processed = 0;
    ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0)));
    ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0)));
    ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, idLengths)));
    ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, kSize, 0, area.data(),
                                           SQLLEN(kSize), lengths)));
    ASSERT_TRUE(Succeeded(stmt.execDirect("INSERT INTO whole_array (id, v) VALUES (?, ?)"))) << stmt.why();
    EXPECT_EQ(processed, kRows);
  }
  EXPECT_EQ(session_->count("whole_array"), "3");
  for (size_t i = 0; i < kRows; ++i) {
    bool isNull = true;
    const Bytes read = ReadBack(session_->dbc(), "whole_array", int(i + 1), SQL_C_CHAR, &isNull);
    EXPECT_FALSE(isNull) << "row " << i + 1;
    EXPECT_EQ(read.size(), values[i].size()) << "row " << i + 1;
    EXPECT_TRUE(read == values[i]) << "row " << i + 1 << " reads back different from what went in";
  }
}

// --- a NULL supplied at execution time --------------------------------------------------------

struct NullCase {
  const char* name;
  const char* column;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN size;
  Bytes value;  // the row between the two NULLs
};
void PrintTo(const NullCase& c, std::ostream* os) { *os << c.name; }

class DmAtExecNullTest : public DmParamsFixTest, public ::testing::WithParamInterface<NullCase> {};

// One prepared statement runs three times with its value at execution time: NULL, a value,
// NULL again; each NULL arrives as NULL and the value between them as it was.
TEST_P(DmAtExecNullTest, ANullPutAtExecutionArrivesAsNull) {
  const NullCase& c = GetParam();
  const std::string table = std::string("atexec_null_") + c.name;
  Run("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v " + c.column + ")");
  const Bytes* rows[] = {nullptr, &c.value, nullptr};
  {
    DmStatement stmt(session_->dbc());
    ASSERT_TRUE(Succeeded(stmt.prepare("INSERT INTO " + table + " (id, v) VALUES (?, ?)"))) << stmt.why();
    SQLINTEGER id = 0;
    SQLLEN idLength = 0;
    SQLLEN atExec = SQL_DATA_AT_EXEC;
    ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &idLength)));
    ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, 0,
                                           reinterpret_cast<SQLPOINTER>(2), 0, &atExec)));
    for (int i = 0; i < 3; ++i) {
      id = i + 1;
      ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << "row " << id << ": " << stmt.why();
      SQLPOINTER token = nullptr;
      ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << "row " << id << ": " << stmt.why();
      ASSERT_EQ(token, reinterpret_cast<SQLPOINTER>(2));
      Bytes value = rows[i] != nullptr ? *rows[i] : Bytes{0};
      ASSERT_TRUE(Succeeded(SQLPutData(stmt, value.data(), rows[i] != nullptr ? SQLLEN(value.size()) : SQL_NULL_DATA)))
          << "row " << id << ": " << stmt.why();
      ASSERT_EQ(SQLParamData(stmt, &token), SQL_SUCCESS) << "row " << id << ": " << stmt.why();
    }
  }
  for (int i = 0; i < 3; ++i) {
    bool isNull = false;
    const Bytes read = ReadBack(session_->dbc(), table, i + 1, c.cType, &isNull);
    if (rows[i] == nullptr) {
      EXPECT_TRUE(isNull) << "row " << i + 1 << " should be NULL";
    } else {
      EXPECT_FALSE(isNull) << "row " << i + 1;
      EXPECT_TRUE(read == *rows[i]) << "row " << i + 1 << " reads back different from what went in";
    }
  }
}

Bytes IntegerBytes(SQLINTEGER v) {
  const auto* p = reinterpret_cast<const unsigned char*>(&v);
  return Bytes(p, p + sizeof v);
}

INSTANTIATE_TEST_SUITE_P(
    AtExec, DmAtExecNullTest,
    ::testing::Values(NullCase{"longvarchar", "TEXT", SQL_C_CHAR, SQL_LONGVARCHAR, 100000, NarrowText(9000)},
                      NullCase{"longvarbinary", "BLOB", SQL_C_BINARY, SQL_LONGVARBINARY, 100000, BinaryBytes(9000)},
                      NullCase{"wlongvarchar", "TEXT", SQL_C_WCHAR, SQL_WLONGVARCHAR, 100000, WideText(9000)},
                      NullCase{"varchar", "VARCHAR(40)", SQL_C_CHAR, SQL_VARCHAR, 40, NarrowText(30)},
                      NullCase{"integer", "INTEGER", SQL_C_SLONG, SQL_INTEGER, 10, IntegerBytes(-123456)}),
    [](const ::testing::TestParamInfo<NullCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
