// Statements through the Driver Manager: parameters of every common type into a table and back,
// with NULLs; row arrays bound column-wise and row-wise; SQLGetData in pieces; 100 KB texts and
// blobs written with SQLPutData and read in pieces; row counts; constraint violations.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm_sql_support.h"

namespace e2e {
namespace {

// Fixture for the tests below. Each test gets a new fixture object, so it has a connection of its
// own, while the tables it makes are seen by the other tests; hence every test picks its own table
// names.
class DmSqlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping returns from SetUp, and gtest then does not run the test body, so no test meets a
    // null session_.
    CRV_REQUIRE_STATEMENTS();
    session_ = std::make_unique<DmSession>();
    // A fatal failure here also keeps the body from running, which is why the tests use session_
    // without checking it.
    ASSERT_TRUE(session_->connected()) << session_->why();
  }
  // Runs a statement that must succeed.
  void Run(const std::string& sql) {
    std::string why;
    // ASSERT_TRUE returns only from Run, not from the test that called it. The test is marked
    // failed but goes on to its next line, unless the caller wraps the call in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(Succeeded(session_->run(sql, &why))) << sql << "\n" << why;
  }
  // Outlives the DmStatement locals of a test body, so their handles are freed before the
  // connection is.
  std::unique_ptr<DmSession> session_;
};

// --- every common type, bound as a parameter and read back with the same C type -------------

std::vector<unsigned char> Bytes(const void* data, size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  return std::vector<unsigned char>(p, p + size);
}
// Takes the object's bytes as they lie in memory. Later comparisons are byte for byte, so a type
// with padding between its fields would not suit.
template <typename T>
std::vector<unsigned char> Bytes(const T& value) {
  return Bytes(&value, sizeof value);
}
// Leaves out the terminator: the size of the result is the length that goes into the indicator and
// is expected back from it.
std::vector<unsigned char> Text(const std::string& utf8) { return Bytes(utf8.data(), utf8.size()); }
std::vector<unsigned char> WideText(const std::string& utf8) {
  std::u16string units = U16(utf8);
  // Two bytes per UTF-16 unit, since ODBC lengths for SQL_C_WCHAR data count bytes, not
  // characters.
  return Bytes(units.data(), units.size() * 2);
}

// One column type for DmTypeTest. The value is bound with cType and read back with the same cType,
// so writing and reading are checked against the same bytes.
struct TypeCase {
  const char* name;
  const char* column;  // the column's declared type
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  // Size and digits go to SQLBindParameter as the column size and decimal digits: DECIMAL(10,2)
  // passes 10 and 2.
  SQLULEN size;
  SQLSMALLINT digits;
  std::vector<unsigned char> value;
  bool variable;  // text or binary: the value's length goes with it
  const char* pending = nullptr;  // a driver fault reported and not mended yet: the case skips
  // The text that comes back when it is another form of the same value (empty: the value itself).
  std::vector<unsigned char> readBack = {};
};

SQL_DATE_STRUCT Date(SQLSMALLINT y, SQLUSMALLINT m, SQLUSMALLINT d) { return SQL_DATE_STRUCT{y, m, d}; }
SQL_TIME_STRUCT Time(SQLUSMALLINT h, SQLUSMALLINT m, SQLUSMALLINT s) { return SQL_TIME_STRUCT{h, m, s}; }

// The values sit at edges where a lossy conversion would show: least integers, a leap day, zero
// bytes, and characters outside the basic plane.
std::vector<TypeCase> TypeCases() {
  // The least 32-bit integer, built by subtraction because the literal 2147483648 does not fit an
  // int before the minus is applied.
  const SQLINTEGER integer = -2147483647 - 1;
  const SQLBIGINT bigint = 9007199254740993LL;  // 2^53 + 1: no double on the way
  const SQLSMALLINT smallint = -32768;
  // One third has no finite binary form, so comparing bytes shows even a last bit lost on the way
  // through text. The float below, 5/32, is exact.
  const SQLDOUBLE dbl = 1.0 / 3.0;
  const SQLREAL real = 0.15625f;
  const unsigned char bit = 1;
  // The leading zero byte would cut the value to nothing if it were handled as a C string.
  // BINARY(4) takes all four bytes; VARBINARY(16) takes three, which must come back without
  // padding.
  const unsigned char bytes[] = {0x00, 0xFF, 0x01, 0x80};
  // The fraction counts billionths of a second, so 123000000 is .123 s and fits the three digits
  // declared in the timestamp case.
  SQL_TIMESTAMP_STRUCT stamp{2026, 12, 27, 14, 30, 15, 123000000};
  return {
      {"integer", "INTEGER", SQL_C_SLONG, SQL_INTEGER, 10, 0, Bytes(integer), false},
      {"bigint", "BIGINT", SQL_C_SBIGINT, SQL_BIGINT, 19, 0, Bytes(bigint), false},
      {"smallint", "SMALLINT", SQL_C_SSHORT, SQL_SMALLINT, 5, 0, Bytes(smallint), false},
      {"double", "DOUBLE", SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, Bytes(dbl), false},
      {"real", "REAL", SQL_C_FLOAT, SQL_REAL, 7, 0, Bytes(real), false},
      {"decimal", "DECIMAL(10,2)", SQL_C_CHAR, SQL_DECIMAL, 10, 2, Text("12345.67"), true},
      {"numeric", "NUMERIC(6,1)", SQL_C_CHAR, SQL_NUMERIC, 6, 1, Text("-0.5"), true, nullptr,
       // Exact numerics below 1 are written as text without a zero before the point.
       Text("-.5")},
      {"char", "CHAR(10)", SQL_C_CHAR, SQL_CHAR, 10, 0, Text("0123456789"), true},
      {"varchar", "VARCHAR(40)", SQL_C_CHAR, SQL_VARCHAR, 40, 0, Text("hello, world"), true},
      // Six characters (seven UTF-16 units, eleven UTF-8 bytes) fill the column's six, as the
      // char case fills its ten: a shorter value comes back padded with blanks to the width.
      {"wchar", "NCHAR(6)", SQL_C_WCHAR, SQL_WCHAR, 8, 0, WideText("Grüße😀"), true},
      {"wvarchar", "NVARCHAR(40)", SQL_C_WCHAR, SQL_WVARCHAR, 40, 0, WideText("日本語 – 𝄞 clef, ä"), true},
      {"binary", "BINARY(4)", SQL_C_BINARY, SQL_BINARY, 4, 0, Bytes(bytes, sizeof bytes), true},
      {"varbinary", "VARBINARY(16)", SQL_C_BINARY, SQL_VARBINARY, 16, 0, Bytes(bytes, 3), true},
      {"date", "DATE", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, Bytes(Date(2024, 2, 29)), false},
      {"time", "TIME", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, Bytes(Time(23, 59, 58)), false},
      {"timestamp", "TIMESTAMP", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, Bytes(stamp), false},
      {"bit", "BIT", SQL_C_BIT, SQL_BIT, 1, 0, Bytes(bit), false},
  };
}

// gtest finds this by the argument's type and prints the case's name instead of a dump of the
// structure's bytes.
void PrintTo(const TypeCase& c, std::ostream* os) { *os << c.name; }

class DmTypeTest : public DmSqlTest, public ::testing::WithParamInterface<TypeCase> {};

// Prepares one INSERT, executes it twice with the bound variables changed in between, then reads
// both rows with SQLGetData on a second statement.
TEST_P(DmTypeTest, AParameterGoesInAndComesBackAsItWasAndNullStaysNull) {
  const TypeCase& c = GetParam();
  if (c.pending != nullptr) GTEST_SKIP() << c.pending;
  const std::string table = std::string("types_") + c.name;
  Run("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v " + c.column + ")");
  {
    // The inner scope frees the inserting statement before the selecting one is allocated.
    DmStatement stmt(session_->dbc());
    ASSERT_TRUE(Succeeded(stmt.prepare("INSERT INTO " + table + " (id, v) VALUES (?, ?)"))) << stmt.why();
    SQLINTEGER id = 0;
    SQLLEN idIndicator = 0;
    std::vector<unsigned char> value = c.value;
    // The resize has to come before value.data() is bound, because growing a vector can move its
    // storage.
    value.resize(value.size() + 2);  // room for a terminator nobody reads
    SQLLEN valueIndicator = 0;
    // Binding stores addresses only. The driver reads id, value and the indicators at SQLExecute,
    // so they must stay alive and may be assigned after this.
    ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, &id, 0, &idIndicator)));
    ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, c.cType, c.sqlType, c.size, c.digits, value.data(),
                                           SQLLEN(value.size()), &valueIndicator)))
        << stmt.why();
    // Row 1 the value, row 2 NULL.
    id = 1;
    // Fixed-size C types ignore the length, so 0 just means "not NULL" for them. For text and
    // binary it is the byte count, such as 12 for "hello, world".
    valueIndicator = c.variable ? SQLLEN(c.value.size()) : 0;
    ASSERT_TRUE(Succeeded(SQLExecute(stmt))) << stmt.why();
    id = 2;
    // The buffer still holds the bytes of row 1; the indicator alone makes this row NULL.
    valueIndicator = SQL_NULL_DATA;
    ASSERT_TRUE(Succeeded(SQLExecute(stmt))) << stmt.why();
  }
  DmStatement stmt(session_->dbc());
  ASSERT_TRUE(Succeeded(stmt.execDirect("SELECT v FROM " + table + " ORDER BY id"))) << stmt.why();
  ASSERT_TRUE(Succeeded(SQLFetch(stmt))) << stmt.why();
  const std::vector<unsigned char>& expected = c.readBack.empty() ? c.value : c.readBack;
  // The 64 spare bytes hold a terminator and let a value that is too long show up in the indicator
  // instead of being truncated. The 0xAA fill keeps unwritten bytes from passing for zeros.
  std::vector<unsigned char> read(expected.size() + 64, 0xAA);
  SQLLEN indicator = 0;
  ASSERT_TRUE(Succeeded(SQLGetData(stmt, 1, c.cType, read.data(), SQLLEN(read.size()), &indicator))) << stmt.why();
  // The indicator is in bytes without the terminator: 3 for "-.5", and the size of the C type for
  // fixed ones, such as 6 for a date.
  ASSERT_EQ(indicator, SQLLEN(expected.size()));
  // Cuts off the terminator and the spare bytes so that only the value is compared.
  read.resize(expected.size());
  EXPECT_EQ(read, expected);
  ASSERT_TRUE(Succeeded(SQLFetch(stmt))) << stmt.why();
  // Cleared so that SQL_NULL_DATA below can only come from this call.
  indicator = 0;
  ASSERT_TRUE(Succeeded(SQLGetData(stmt, 1, c.cType, read.data(), SQLLEN(read.size()), &indicator))) << stmt.why();
  EXPECT_EQ(indicator, SQLLEN(SQL_NULL_DATA));
  EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

// The case name becomes the last part of the test name, so it must be unique and consist of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Types, DmTypeTest, ::testing::ValuesIn(TypeCases()),
                         [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

// Exact numerics written as SQL literals (no parameter on the way) read back as text and as the
// C integer and double types: the packed values the server sends are converted whole.
TEST_F(DmSqlTest, ExactNumericColumnsReadBackAsTextAndNumbers) {
  Run("CREATE TABLE exact (id INTEGER PRIMARY KEY, b BIGINT, d DECIMAL(10,2), n NUMERIC(6,1))");
  // 9007199254740993 would turn into ...992 if it passed through a double, -9223372036854775808 is
  // the least 64-bit integer, and 99999.9 is the largest value NUMERIC(6,1) can hold.
  Run("INSERT INTO exact (id, b, d, n) VALUES (1, 9007199254740993, 12345.67, -0.5), (2, -9223372036854775808, 0, 99999.9)");
  struct Case {
    const char* sql;
    const char* text;
  };
  const Case cases[] = {
      {"SELECT b FROM exact WHERE id = 1", "9007199254740993"},
      {"SELECT b FROM exact WHERE id = 2", "-9223372036854775808"},
      {"SELECT d FROM exact WHERE id = 1", "12345.67"},
      {"SELECT n FROM exact WHERE id = 1", "-.5"},
      {"SELECT n FROM exact WHERE id = 2", "99999.9"},
      {"SELECT count(*) FROM exact", "2"},
      {"SELECT 1", "1"},
  };
  for (const Case& c : cases) {
    // A fresh statement for each query, freed at the end of the pass together with its open
    // cursor.
    DmStatement stmt(session_->dbc());
    ASSERT_TRUE(Succeeded(stmt.execDirect(c.sql))) << c.sql << "\n" << stmt.why();
    ASSERT_TRUE(Succeeded(SQLFetch(stmt))) << c.sql << "\n" << stmt.why();
    // The longest text expected is the least BIGINT with 20 characters, so nothing here is
    // truncated.
    char text[64] = {};
    SQLLEN indicator = 0;
    ASSERT_TRUE(Succeeded(SQLGetData(stmt, 1, SQL_C_CHAR, text, sizeof text, &indicator))) << c.sql << "\n" << stmt.why();
    const std::string got(text);
    // A leading zero before the point is the converter's choice; the value is what counts.
    EXPECT_TRUE(got == c.text || (c.text[0] == '-' && c.text[1] == '.' && got == std::string("-0") + (c.text + 1)))
        << c.sql << ": " << got;
    // Compared with the text received, not with c.text, since the form "-0.5" is one byte longer
    // than "-.5" and both are accepted.
    EXPECT_EQ(indicator, SQLLEN(got.size())) << c.sql;
  }
  DmStatement stmt(session_->dbc());
  ASSERT_TRUE(Succeeded(stmt.execDirect("SELECT b, d FROM exact WHERE id = 1"))) << stmt.why();
  ASSERT_TRUE(Succeeded(SQLFetch(stmt))) << stmt.why();
  SQLBIGINT big = 0;
  double d = 0;
  // The buffer length is ignored for fixed-size C types, hence 0. Passing no indicator is allowed
  // only because these columns are not NULL. The columns are read in ascending order, as a driver
  // may require of SQLGetData.
  ASSERT_TRUE(Succeeded(SQLGetData(stmt, 1, SQL_C_SBIGINT, &big, 0, nullptr))) << stmt.why();
  ASSERT_TRUE(Succeeded(SQLGetData(stmt, 2, SQL_C_DOUBLE, &d, 0, nullptr))) << stmt.why();
  EXPECT_EQ(big, 9007199254740993LL);
  // 12345.67 has no exact binary form, so the comparison allows the last few bits to differ.
  EXPECT_DOUBLE_EQ(d, 12345.67);
}

// --- row arrays: 25 rows inserted by one parameter array, fetched ten at a time ------------

constexpr int kRows = 25;
// Does not divide kRows evenly, so the last rowset is a partial one: 10, 10, then 5 rows.
constexpr int kRowset = 10;

// The parameter is true for row-wise binding of the fetched columns and false for column-wise.
// Filling the table is the same for both.
class DmRowArrayTest : public DmSqlTest, public ::testing::WithParamInterface<bool> {
 protected:
  // Inserts all rows with a single execution. The reading test relies on the pattern set here: ids
  // from 1 up, a NULL name in every fifth row, and an amount of id times 1.25.
  void Fill(const std::string& table) {
    Run("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, name VARCHAR(20), amount DOUBLE)");
    DmStatement stmt(session_->dbc());
    SQLINTEGER ids[kRows];
    // Twenty characters, the width of the column, and a terminator.
    char names[kRows][21];
    SQLLEN nameIndicators[kRows];
    double amounts[kRows];
    for (int i = 0; i < kRows; ++i) {
      ids[i] = i + 1;
      std::snprintf(names[i], sizeof names[i], "name %d", i + 1);
      // Rows 5, 10, 15, 20 and 25 get NULL; for the others SQL_NTS has the length taken from the
      // terminator.
      nameIndicators[i] = (i + 1) % 5 == 0 ? SQL_NULL_DATA : SQL_NTS;
      // Multiples of 1.25 this small are exact in binary, so the reader can compare them with
      // plain equality.
      amounts[i] = (i + 1) * 1.25;
    }
    SQLULEN processed = 0;
    // The attribute is an integer passed in the pointer argument, not an address to be read.
    ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0)));
    ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0)));
    // Without an indicator array every element counts as not NULL.
    ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 10, 0, ids, 0, nullptr)));
    // For character arrays the buffer length is also the step from one element to the next: the
    // third name starts at byte 42.
    ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, names, 21, nameIndicators)));
    ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, amounts, 0, nullptr)));
    ASSERT_TRUE(Succeeded(stmt.execDirect("INSERT INTO " + table + " (id, name, amount) VALUES (?, ?, ?)"))) << stmt.why();
    EXPECT_EQ(processed, SQLULEN(kRows));
    // Neither a real count nor the -1 that ODBC uses for "not available", so a count that was not
    // written is noticed.
    SQLLEN count = -2;
    ASSERT_TRUE(Succeeded(SQLRowCount(stmt, &count)));
    // The total over the whole parameter array, not the single row of its last set.
    EXPECT_EQ(count, kRows);
  }
};

// One fetched row in row-wise binding. Each value and its indicator live in the same structure,
// because the driver steps all bound addresses by the same number of bytes.
struct BoundRow {
  SQLINTEGER id;
  SQLLEN idIndicator;
  char name[21];
  SQLLEN nameIndicator;
  double amount;
  SQLLEN amountIndicator;
};

TEST_P(DmRowArrayTest, RowsetsOfTenCarryEveryRowWithItsNulls) {
  const bool rowWise = GetParam();
  const std::string table = rowWise ? "rows_by_row" : "rows_by_column";
  // The assertions inside Fill only leave Fill; this stops the test as well.
  ASSERT_NO_FATAL_FAILURE(Fill(table));
  DmStatement stmt(session_->dbc());
  SQLULEN fetched = 0;
  SQLUSMALLINT status[kRowset];
  ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRowset), 0)));
  ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)));
  // The driver writes one entry per row of the rowset, so the array must have as many elements as
  // SQL_ATTR_ROW_ARRAY_SIZE says.
  ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_STATUS_PTR, status, 0)));
  // Column-wise: an array per column; row-wise: an array of structures.
  SQLINTEGER ids[kRowset];
  SQLLEN idIndicators[kRowset];
  char names[kRowset][21];
  SQLLEN nameIndicators[kRowset];
  double amounts[kRowset];
  SQLLEN amountIndicators[kRowset];
  BoundRow rows[kRowset];
  if (rowWise) {
    // A bind type other than zero switches to row-wise binding and is the step in bytes. Row r of
    // a column is found at the bound address plus r * sizeof(BoundRow), and so is its indicator.
    ASSERT_TRUE(Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_BIND_TYPE, reinterpret_cast<SQLPOINTER>(sizeof(BoundRow)), 0)));
    ASSERT_TRUE(Succeeded(SQLBindCol(stmt, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].idIndicator)));
    ASSERT_TRUE(Succeeded(SQLBindCol(stmt, 2, SQL_C_CHAR, rows[0].name, 21, &rows[0].nameIndicator)));
    ASSERT_TRUE(Succeeded(SQLBindCol(stmt, 3, SQL_C_DOUBLE, &rows[0].amount, 0, &rows[0].amountIndicator)));
  } else {
    // Column-wise is the default: each address is the start of an array, and for the names the
    // length 21 is the step between elements.
    ASSERT_TRUE(Succeeded(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idIndicators)));
    ASSERT_TRUE(Succeeded(SQLBindCol(stmt, 2, SQL_C_CHAR, names, 21, nameIndicators)));
    ASSERT_TRUE(Succeeded(SQLBindCol(stmt, 3, SQL_C_DOUBLE, amounts, 0, amountIndicators)));
  }
  ASSERT_TRUE(Succeeded(stmt.execDirect("SELECT id, name, amount FROM " + table + " ORDER BY id"))) << stmt.why();
  // The id expected next, carried on from one rowset to the following one, so a row lost or
  // repeated at a boundary shows.
  int next = 1;
  std::vector<SQLULEN> sizes;
  // Three rowsets and the closing SQL_NO_DATA take four passes; the limit only ends a cursor that
  // never finishes.
  for (int rowset = 0; rowset < 10; ++rowset) {
    // Wipes the previous rowset, so in the row-wise case a row the driver did not write cannot
    // pass with old data.
    std::memset(rows, 0xAA, sizeof rows);
    SQLRETURN rc = SQLFetch(stmt);
    if (rc == SQL_NO_DATA) break;
    ASSERT_TRUE(Succeeded(rc)) << stmt.why();
    sizes.push_back(fetched);
    // The second condition keeps the index inside the arrays should fetched be larger than the
    // rowset.
    for (SQLULEN r = 0; r < fetched && r < SQLULEN(kRowset); ++r, ++next) {
      const SQLINTEGER id = rowWise ? rows[r].id : ids[r];
      const SQLLEN nameIndicator = rowWise ? rows[r].nameIndicator : nameIndicators[r];
      const std::string name = rowWise ? rows[r].name : names[r];
      const double amount = rowWise ? rows[r].amount : amounts[r];
      EXPECT_EQ(status[r], SQL_ROW_SUCCESS) << "row " << next;
      EXPECT_EQ(id, next);
      // The same rule by which Fill chose the NULL names.
      if (next % 5 == 0) {
        EXPECT_EQ(nameIndicator, SQLLEN(SQL_NULL_DATA)) << "row " << next;
      } else {
        EXPECT_EQ(name, "name " + std::to_string(next));
        EXPECT_EQ(nameIndicator, SQLLEN(name.size())) << "row " << next;
      }
      EXPECT_EQ(amount, next * 1.25);
    }
  }
  EXPECT_EQ(sizes, (std::vector<SQLULEN>{10, 10, 5}));
  // The counter ends one past the last id, 26 after 25 rows.
  EXPECT_EQ(next, kRows + 1);
}

INSTANTIATE_TEST_SUITE_P(Binding, DmRowArrayTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "RowWise" : "ColumnWise"; });

// --- SQLGetData in pieces -------------------------------------------------------------------

// Reads column 1 of the current row in pieces into buffers of `size` bytes; the bytes of the
// value (terminators dropped) and the number of pieces.  Every piece but the last answers 01004.
std::vector<unsigned char> ReadPieces(DmStatement& stmt, SQLSMALLINT cType, SQLLEN size, int* pieces, SQLLEN* firstIndicator) {
  // The bytes of each buffer that SQLGetData spends on a terminator; binary data has none.
  const SQLLEN terminator = cType == SQL_C_CHAR ? 1 : cType == SQL_C_WCHAR ? 2 : 0;
  std::vector<unsigned char> value;
  std::vector<unsigned char> buffer(static_cast<size_t>(size));
  *pieces = 0;
  for (int n = 0; n < 100000; ++n) {
    SQLLEN indicator = 0;
    // Repeated calls for the same column go on where the last one stopped, so the loop needs no
    // offset of its own.
    SQLRETURN rc = SQLGetData(stmt, 1, cType, buffer.data(), size, &indicator);
    if (rc == SQL_NO_DATA) break;
    if (!Succeeded(rc)) {
      ADD_FAILURE() << "piece " << n << ": " << stmt.why();
      break;
    }
    // Only the first indicator can give the length of the whole value; later ones give what was
    // left before that call.
    if (n == 0) *firstIndicator = indicator;
    ++*pieces;
    if (rc == SQL_SUCCESS_WITH_INFO) {
      EXPECT_NE(FindState(stmt.diagnostics(), "01004"), nullptr) << stmt.why();
      // A text piece ends at its terminator (a driver need not split a surrogate pair).
      SQLLEN written = size - terminator;
      if (cType == SQL_C_CHAR) {
        // With a 16-byte buffer a piece has at most 15 bytes, fewer if the driver would not split
        // a character.
        written = SQLLEN(strnlen(reinterpret_cast<const char*>(buffer.data()), size_t(size - 1)));
      } else if (cType == SQL_C_WCHAR) {
        const auto* units = reinterpret_cast<const SQLWCHAR*>(buffer.data());
        // A 16-byte buffer holds seven units and a terminator. If the seventh would be the first
        // half of a pair the driver may stop at six, and 12 bytes are taken instead of 14.
        SQLLEN n = 0;
        while (n < (size - 2) / 2 && units[n] != 0) ++n;
        written = n * 2;
      }
      // A truncated piece without data would mean the loop makes no progress.
      EXPECT_GT(written, 0) << "piece " << n;
      value.insert(value.end(), buffer.begin(), buffer.begin() + written);
    } else {
      EXPECT_GE(indicator, 0);
      EXPECT_LE(indicator, size - terminator);
      // The expectation above does not stop the function, so the length is capped here to keep the
      // copy inside the buffer.
      value.insert(value.end(), buffer.begin(), buffer.begin() + std::min(indicator, size - terminator));
      // The value is used up: the next call says so.
      EXPECT_EQ(SQLGetData(stmt, 1, cType, buffer.data(), size, &indicator), SQL_NO_DATA);
      break;
    }
  }
  return value;
}

struct PieceCase {
  const char* name;
  const char* column;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  std::vector<unsigned char> value;
  // In bytes, with the terminator included for text.
  SQLLEN bufferSize;
  const char* pending = nullptr;  // as TypeCase's
};

// The running line number makes each stretch of text different, so a piece dropped, doubled or out
// of place changes the result. The last line is cut to give exactly n bytes.
std::string Pattern(size_t n) {
  std::string s;
  for (size_t i = 0; s.size() < n; ++i) s += "line " + std::to_string(i) + ": the quick brown fox\n";
  s.resize(n);
  return s;
}
// Cycles through characters of one to four UTF-8 bytes. Six characters make seven UTF-16 units
// because the emoji is a pair, so 90 characters are 105 units or 210 bytes.
std::string WidePattern(size_t characters) {
  const char* parts[] = {"a", "ä", "€", "😀", "z", "日"};
  std::string s;
  for (size_t i = 0; i < characters; ++i) s += parts[i % 6];
  return s;
}
// A repeatable sequence in wrapping 32-bit arithmetic, with a zero byte at every multiple of 97 to
// catch code that stops at a terminator.
std::vector<unsigned char> BinaryPattern(size_t n) {
  std::vector<unsigned char> v(n);
  uint32_t x = 12345;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    v[i] = static_cast<unsigned char>(i % 97 == 0 ? 0 : x >> 24);
  }
  return v;
}

void PrintTo(const PieceCase& c, std::ostream* os) { *os << c.name; }

class DmPiecesTest : public DmSqlTest, public ::testing::WithParamInterface<PieceCase> {};

// Inserts the value in one go through an ordinary bound parameter, so only the reading is done in
// pieces.
TEST_P(DmPiecesTest, AValueReadInPiecesIsTheWholeValue) {
  const PieceCase& c = GetParam();
  if (c.pending != nullptr) GTEST_SKIP() << c.pending;
  const std::string table = std::string("pieces_") + c.name;
  Run("CREATE TABLE " + table + " (v " + c.column + ")");
  {
    DmStatement stmt(session_->dbc());
    std::vector<unsigned char> value = c.value;
    SQLLEN indicator = SQLLEN(value.size());
    // The column size 200 is the declared width in all three cases and counts characters for the
    // text ones.
    ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, 200, 0, value.data(),
                                           SQLLEN(value.size()), &indicator)));
    ASSERT_TRUE(Succeeded(stmt.execDirect("INSERT INTO " + table + " (v) VALUES (?)"))) << stmt.why();
  }
  DmStatement stmt(session_->dbc());
  ASSERT_TRUE(Succeeded(stmt.execDirect("SELECT v FROM " + table))) << stmt.why();
  ASSERT_TRUE(Succeeded(SQLFetch(stmt))) << stmt.why();
  int pieces = 0;
  SQLLEN first = 0;
  EXPECT_EQ(ReadPieces(stmt, c.cType, c.bufferSize, &pieces, &first), c.value);
  // Shows that the value really was split: 150 bytes of narrow text at 15 per piece take ten
  // calls.
  EXPECT_GT(pieces, 3);
  // ODBC lets a driver answer SQL_NO_TOTAL when it does not know the full length in advance.
  EXPECT_TRUE(first == SQLLEN(c.value.size()) || first == SQL_NO_TOTAL) << first;
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, DmPiecesTest,
    ::testing::Values(PieceCase{"narrow", "VARCHAR(200)", SQL_C_CHAR, SQL_VARCHAR, Text(Pattern(150)), 16},
                      PieceCase{"wide", "NVARCHAR(200)", SQL_C_WCHAR, SQL_WVARCHAR, WideText(WidePattern(90)), 16},
                      PieceCase{"binary", "VARBINARY(200)", SQL_C_BINARY, SQL_VARBINARY, BinaryPattern(150), 16}),
    [](const ::testing::TestParamInfo<PieceCase>& info) { return std::string(info.param.name); });

// --- 100 KB long values: written with SQLPutData, read with SQLGetData in pieces ------------

struct LongCase {
  const char* name;
  const char* column;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  std::vector<unsigned char> value;
  size_t putPiece;  // bytes per SQLPutData
};

void PrintTo(const LongCase& c, std::ostream* os) { *os << c.name; }

class DmLongDataTest : public DmSqlTest, public ::testing::WithParamInterface<LongCase> {};

// Follows the data-at-execution order: SQLExecute asks for data, SQLParamData names the parameter,
// SQLPutData sends the pieces, and a second SQLParamData completes the insert.
TEST_P(DmLongDataTest, A100KBValueGoesInByPutDataAndComesBackWhole) {
  const LongCase& c = GetParam();
  const std::string table = std::string("long_") + c.name;
  Run("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, v " + c.column + ")");
  {
    DmStatement stmt(session_->dbc());
    ASSERT_TRUE(Succeeded(stmt.prepare("INSERT INTO " + table + " (id, v) VALUES (1, ?)"))) << stmt.why();
    // Marks the parameter as one whose data is sent during execution. The variable must live until
    // SQLExecute reads it.
    SQLLEN atExec = SQL_LEN_DATA_AT_EXEC(0);
    // With data at execution the value pointer is not read as data. It is a token that
    // SQLParamData hands back, and 7 is just a recognisable one.
    ASSERT_TRUE(Succeeded(SQLBindParameter(stmt, 1, SQL_PARAM_INPUT, c.cType, c.sqlType, c.value.size(), 0,
                                           reinterpret_cast<SQLPOINTER>(7), 0, &atExec)));
    ASSERT_EQ(SQLExecute(stmt), SQL_NEED_DATA) << stmt.why();
    SQLPOINTER token = nullptr;
    ASSERT_EQ(SQLParamData(stmt, &token), SQL_NEED_DATA) << stmt.why();
    EXPECT_EQ(token, reinterpret_cast<SQLPOINTER>(7));
    int puts = 0;
    // The text takes 15 puts, 14 of 7000 bytes and one of 4400; the blob takes 13. The wide case
    // has a piece size above its whole length, so one put ends the loop.
    for (size_t at = 0; at < c.value.size() && puts < 1000; at += c.putPiece, ++puts) {
      const size_t n = std::min(c.putPiece, c.value.size() - at);
      ASSERT_TRUE(Succeeded(SQLPutData(stmt, const_cast<unsigned char*>(c.value.data() + at), SQLLEN(n))))
          << "at " << at << ": " << stmt.why();
    }
    // The only parameter is complete, so this call runs the INSERT and returns its result instead
    // of SQL_NEED_DATA.
    ASSERT_TRUE(Succeeded(SQLParamData(stmt, &token))) << stmt.why();
  }
  DmStatement stmt(session_->dbc());
  ASSERT_TRUE(Succeeded(stmt.execDirect("SELECT v FROM " + table))) << stmt.why();
  ASSERT_TRUE(Succeeded(SQLFetch(stmt))) << stmt.why();
  int pieces = 0;
  SQLLEN first = 0;
  const std::vector<unsigned char> read = ReadPieces(stmt, c.cType, 4096, &pieces, &first);
  EXPECT_EQ(read.size(), c.value.size());
  EXPECT_TRUE(read == c.value) << "the value read differs from the one written";
  // At 4096 bytes per buffer the 102400 bytes of the blob need 25 pieces, and the text needs 26
  // because each piece gives up a byte to the terminator.
  EXPECT_GT(pieces, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Long, DmLongDataTest,
    ::testing::Values(LongCase{"text", "TEXT", SQL_C_CHAR, SQL_LONGVARCHAR, Text(Pattern(100 * 1024)), 7000},
                      // 100 K wide characters (some of them pairs) in one SQLPutData.
                      LongCase{"wide_text_one_put", "TEXT", SQL_C_WCHAR, SQL_WLONGVARCHAR,
                               WideText(WidePattern(100 * 1024)), size_t(1) << 30},
                      LongCase{"blob", "BLOB", SQL_C_BINARY, SQL_LONGVARBINARY, BinaryPattern(100 * 1024), 8192}),
    [](const ::testing::TestParamInfo<LongCase>& info) { return std::string(info.param.name); });

// --- one statement run again ----------------------------------------------------------------

// Applications (pyodbc among them) keep one statement and run query after query on it, closing
// the cursor in between.
TEST_F(DmSqlTest, AStatementRunsAgainAfterItsResultWasRead) {
  Run("CREATE TABLE again (id INTEGER PRIMARY KEY)");
  Run("INSERT INTO again (id) VALUES (1), (2)");
  DmStatement stmt(session_->dbc());
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(Succeeded(stmt.execDirect("SELECT id FROM again ORDER BY id"))) << stmt.why();
    int rows = 0;
    // The limit of ten rows ends the loop if the cursor never reports its end.
    for (SQLRETURN rc = SQLFetch(stmt); rc != SQL_NO_DATA && rows < 10; rc = SQLFetch(stmt)) {
      ASSERT_TRUE(Succeeded(rc)) << stmt.why();
      ++rows;
    }
    EXPECT_EQ(rows, 2) << "round " << round;
    // Closes the cursor but keeps the handle. Executing again with the cursor still open would be
    // an invalid cursor state.
    ASSERT_TRUE(Succeeded(SQLFreeStmt(stmt, SQL_CLOSE)));
  }
}

// --- row counts ------------------------------------------------------------------------------

TEST_F(DmSqlTest, RowCountSaysHowManyRowsEachStatementChanged) {
  Run("CREATE TABLE counted (id INTEGER PRIMARY KEY, v INTEGER)");
  Run("INSERT INTO counted (id, v) VALUES (1, 0), (2, 0), (3, 0), (4, 0), (5, 0), (6, 0), (7, 0)");
  struct Case {
    const char* sql;
    SQLLEN rows;
  };
  // The order matters, as each statement works on what the one before left: 7 rows, 3 after the
  // first DELETE, still 3 after the second, and 4 after the INSERT.
  const Case cases[] = {
      {"UPDATE counted SET v = v + 1 WHERE id <= 2", 2},
      {"DELETE FROM counted WHERE id > 3", 4},
      {"DELETE FROM counted WHERE id > 100", 0},
      {"INSERT INTO counted (id, v) VALUES (10, 1)", 1},
  };
  for (const Case& c : cases) {
    DmStatement stmt(session_->dbc());
    const SQLRETURN rc = stmt.execDirect(c.sql);
    // ODBC 3: a searched DELETE or UPDATE that changes nothing may answer SQL_NO_DATA.
    ASSERT_TRUE(Succeeded(rc) || (c.rows == 0 && rc == SQL_NO_DATA)) << c.sql << "\n" << stmt.why();
    SQLLEN rows = -2;
    ASSERT_TRUE(Succeeded(SQLRowCount(stmt, &rows))) << c.sql << "\n" << stmt.why();
    EXPECT_EQ(rows, c.rows) << c.sql;
  }
  EXPECT_EQ(session_->count("counted"), "4");
}

// --- constraint violations -------------------------------------------------------------------

TEST_F(DmSqlTest, AConstraintViolationFailsWith23000AndChangesNothing) {
  Run("CREATE TABLE checked (id INTEGER PRIMARY KEY, code VARCHAR(8) NOT NULL UNIQUE, n INTEGER CHECK (n > 0))");
  Run("INSERT INTO checked (id, code, n) VALUES (1, 'a', 1)");
  // Each statement breaks one constraint only; its other values are free. In the last one the row
  // with id 5 is valid by itself, so it shows whether a statement is undone as a whole.
  const char* violations[] = {
      "INSERT INTO checked (id, code, n) VALUES (1, 'b', 1)",            // primary key
      "INSERT INTO checked (id, code, n) VALUES (2, NULL, 1)",           // NOT NULL
      "INSERT INTO checked (id, code, n) VALUES (3, 'a', 1)",            // UNIQUE
      "INSERT INTO checked (id, code, n) VALUES (4, 'd', 0)",            // CHECK
      "INSERT INTO checked (id, code, n) VALUES (5, 'e', 1), (1, 'f', 1)",  // the second row of two
  };
  for (const char* sql : violations) {
    DmStatement stmt(session_->dbc());
    // A non-fatal check, so the remaining violations are still tried after one fails.
    EXPECT_EQ(stmt.execDirect(sql), SQL_ERROR) << sql;
    EXPECT_NE(FindState(stmt.diagnostics(), "23000"), nullptr) << sql << "\n" << stmt.why();
  }
  // Nothing of a failed statement stayed, and the connection goes on.
  EXPECT_EQ(session_->count("checked"), "1");
  // Uses id 2 and code 'b' from the failed statements on purpose: a leftover row or index entry
  // would make this insert collide.
  Run("INSERT INTO checked (id, code, n) VALUES (2, 'b', 2)");
  EXPECT_EQ(session_->count("checked"), "2");
}

}  // namespace
}  // namespace e2e
