// Parameters through whole executions against crvtestsrv: values of every C type into every SQL
// type of the transfer table inserted and read back, data at execution in pieces, a binding that
// grows after the first execution, and SQLExecDirect without markers in a single request.  They
// need the statement's execution; until it is built on the branch they are skipped.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "params_support.h"
#include "voccore/ccqueue.h"
#include "vonet/sesmgr.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::HasText;
using drvtest::ParamsTest;
using drvtest::RecordsOf;
using drvtest::U16;

// Counts the requests the client core sends, passing each on to the session manager.
std::atomic<int> g_sends{0};
// The room is zeroed first, so a query that writes nothing leaves zero; the attribute's returned
// length is not looked at.
int countingHeaderRoom(SESMGR_Session* session, uint32_t* room, ERRLIB_ErrorStack* stack) {
  size_t length = 0;
  *room = 0;
  return SESMGR_Session_Attribute_Get(session, SESMGR_ATTR_HEADER_ROOM, room, sizeof *room, &length, stack);
}
// Counted before the send, so a send that fails counts too.
int countingSend(SESMGR_Session* session, BUFMGR_Buf* buffer, uint32_t flag, ERRLIB_ErrorStack* stack,
                 ERRLIB_ErrorStack* diagnostics) {
  ++g_sends;
  return SESMGR_Session_Send(session, buffer, flag, stack, diagnostics);
}
// Receives go straight to the session manager, so g_sends holds sends alone.
const CCQUEUE_Transport kCounting = {countingHeaderRoom, countingSend, SESMGR_Session_Recv};

class ParamExecTest : public ParamsTest {
 protected:
  void SetUp() override {
    ParamsTest::SetUp();
    c_ = Connect();
    ASSERT_NE(c_, nullptr);
    CorvantisStatement* probe = Statement(c_);
    ASSERT_NE(probe, nullptr);
    // The probe also creates the table Matching writes into. A skip or failed assertion here keeps
    // the test body from running, so the tests use c_ without checking it again.
    if (!Succeeded(ExecDirect(probe, u"CREATE TABLE seen (x INTEGER)")))
      GTEST_SKIP() << "statement execution is not built on this branch yet";
  }
  void TearDown() override {
    // The transport is set without naming a session, so it would outlast a test that left with
    // kCounting in place.
    CCQUEUE_SetTransport(nullptr);
    ParamsTest::TearDown();
  }
  // The rows of `table` for which `condition` holds, counted by the server: an INSERT ... SELECT
  // whose row count says how many matched (what comes back of a value is the fetch's part).
  SQLLEN Matching(const std::string& table, const std::string& condition) {
    CorvantisStatement* s = Statement(c_);
    if (s == nullptr) return -1;
    // `condition` goes in as it is, so callers quote their own literals. Rows pile up in `seen`
    // without harm: the answer is this INSERT's row count, not the size of the table. A failure
    // gives -1, which no expected count equals.
    const SQLRETURN rc = ExecDirect(s, U16("INSERT INTO seen SELECT 1 FROM " + table + " WHERE " + condition));
    // ODBC reports an INSERT that touched no row as SQL_NO_DATA. It is tested ahead of Succeeded
    // so that no match is an answer of 0 and not a test failure.
    if (rc == SQL_NO_DATA) return 0;  // nothing matched
    if (!Succeeded(rc)) {
      ADD_FAILURE() << condition << ": " << Describe(RecordsOf(s->diagnostics));
      return -1;
    }
    SQLLEN rows = -1;
    EXPECT_EQ(s->BaseStatement::rowCount(&rows), SQL_SUCCESS);
    return rows;
  }
  CorvantisConnection* c_ = nullptr;
};

// Both cases bind parameter 1, though the CREATE TABLE has no marker for it: a binding alone must
// not cost the direct statement its single request. The order of the cases matters, as the second
// inserts into the table the first creates.
TEST_F(ParamExecTest, ExecDirectWithoutMarkersIsOneRequest) {
  struct Case {
    const char16_t* sql;
    bool direct;
  } cases[] = {{u"CREATE TABLE once (a INTEGER)", true}, {u"INSERT INTO once VALUES (?)", false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(drvtest::Narrow(k.sql));
    CorvantisStatement* s = Statement(c_);
    ASSERT_NE(s, nullptr);
    int32_t value = 7;
    SQLLEN length = 4;
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &value, 4, &length), SQL_SUCCESS);
    // Reset once the statement is there and bound, so that only the requests of ExecDirect are
    // counted.
    g_sends = 0;
    CCQUEUE_SetTransport(&kCounting);
    const SQLRETURN rc = ExecDirect(s, k.sql);
    // Taken out before the assertions, since a failing ASSERT leaves the test at once.
    CCQUEUE_SetTransport(nullptr);
    ASSERT_TRUE(Succeeded(rc)) << Describe(RecordsOf(s->diagnostics));
    EXPECT_EQ(s->executeDirectly, k.direct ? 1u : 0u);
    if (k.direct) EXPECT_EQ(g_sends.load(), 1);
    else EXPECT_GE(g_sends.load(), 2);  // the Associate, then the execution
  }
}

struct RoundTrip {
  const char* name;
  const char* column;  // the column's declared type
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN size;
  SQLSMALLINT digits;
  // Its size serves as both buffer length and indicator, so text needs no terminating zero.
  std::vector<uint8_t> value;
  std::string expected;  // hex(v): the value's bytes as the table keeps them
};

std::vector<uint8_t> Raw(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}
std::vector<uint8_t> Chars(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
// Upper-case digits, because SQLite's hex() writes them so and the comparison is between strings.
// "-42" gives 2D3432.
std::string Hex(const std::string& s) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters for bytes from 0x80 up: a signed 0xC3 would shift to a negative
  // index, while here it gives 12 and 3, so C3.
  for (unsigned char ch : s) {
    out += digits[ch >> 4];
    out += digits[ch & 15];
  }
  return out;
}

TEST_F(ParamExecTest, ValuesOfEveryTypeRoundTrip) {
  const int32_t i = -42;
  const int16_t sm = 300;
  const int8_t ti = -5;
  const uint8_t bit = 1;
  // 2^53 + 1, the first positive integer a double cannot hold: a detour through floating point
  // would end in 992.
  const int64_t big = 9007199254740993LL;
  const float real = 1.5f;
  // Exact in binary, so the expected text has no rounding in it. 12.5 is expected as 12.500 from
  // DECIMAL(90,3), with the binding's three digits.
  const double dbl = 2.25, twelveFive = 12.5;
  const SQL_DATE_STRUCT date{2024, 2, 29};
  const SQL_TIME_STRUCT time{23, 59, 58};
  const SQL_TIMESTAMP_STRUCT stamp{2024, 2, 29, 23, 59, 58, 0};
  const char16_t wide[] = u"\u00e9t\u00e9";
  // Text values are compared by the hexadecimal of their UTF-8 bytes (hex(CAST(v AS TEXT))).
  const RoundTrip cases[] = {
      {"long into INTEGER", "INTEGER", SQL_C_LONG, SQL_INTEGER, 0, 0, Raw(&i, 4), Hex("-42")},
      {"text into INTEGER", "INTEGER", SQL_C_CHAR, SQL_INTEGER, 0, 0, Chars("17"), Hex("17")},
      {"short into SMALLINT", "INTEGER", SQL_C_SHORT, SQL_SMALLINT, 0, 0, Raw(&sm, 2), Hex("300")},
      {"tinyint into TINYINT", "INTEGER", SQL_C_STINYINT, SQL_TINYINT, 0, 0, Raw(&ti, 1), Hex("-5")},
      {"bit into BIT", "INTEGER", SQL_C_BIT, SQL_BIT, 0, 0, Raw(&bit, 1), Hex("1")},
      {"bigint into BIGINT", "INTEGER", SQL_C_SBIGINT, SQL_BIGINT, 0, 0, Raw(&big, 8), Hex("9007199254740993")},
      {"float into REAL", "REAL", SQL_C_FLOAT, SQL_REAL, 0, 0, Raw(&real, 4), Hex("1.5")},
      {"double into DOUBLE", "REAL", SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, Raw(&dbl, 8), Hex("2.25")},
      {"double into FLOAT", "REAL", SQL_C_DOUBLE, SQL_FLOAT, 0, 0, Raw(&dbl, 8), Hex("2.25")},
      {"text into DECIMAL(10,2)", "TEXT", SQL_C_CHAR, SQL_DECIMAL, 10, 2, Chars("-12.5"), Hex("-12.5")},
      {"double into DECIMAL(90,3)", "TEXT", SQL_C_DOUBLE, SQL_DECIMAL, 90, 3, Raw(&twelveFive, 8), Hex("12.500")},
      {"text into CHAR(10)", "TEXT", SQL_C_CHAR, SQL_CHAR, 10, 0, Chars("abc"), Hex("abc")},
      {"text into VARCHAR(10)", "TEXT", SQL_C_CHAR, SQL_VARCHAR, 10, 0, Chars("hello"), Hex("hello")},
      {"wide text into WVARCHAR(10)", "TEXT", SQL_C_WCHAR, SQL_WVARCHAR, 10, 0, Raw(wide, 6),
       Hex("\xC3\xA9t\xC3\xA9")},
      {"text into LONGVARCHAR", "TEXT", SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, Chars("long"), Hex("long")},
      {"bytes into VARBINARY(4)", "BLOB", SQL_C_BINARY, SQL_VARBINARY, 4, 0, {0, 1, 0xFE}, "0001FE"},
      {"bytes into LONGVARBINARY", "BLOB", SQL_C_BINARY, SQL_LONGVARBINARY, 100, 0, {0xAB, 0}, "AB00"},
      {"date into DATE", "TEXT", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 0, 0, Raw(&date, 6), Hex("2024-02-29")},
      {"time into TIME", "TEXT", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 0, 0, Raw(&time, 6), Hex("23:59:58")},
      {"timestamp into TIMESTAMP", "TEXT", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, Raw(&stamp, 16),
       Hex("2024-02-29 23:59:58")},
  };
  // The application's wide buffers are UTF-16.
  ASSERT_EQ(c_->clientEncoding, RT_IANA_UTF16LE);
  int n = 0;
  for (const RoundTrip& k : cases) {
    SCOPED_TRACE(k.name);
    // A table for each case, r1, r2 and so on, so the single match expected below can only be this
    // case's row.
    const std::string table = "r" + std::to_string(++n);
    CorvantisStatement* create = Statement(c_);
    ASSERT_NE(create, nullptr);
    ASSERT_TRUE(Succeeded(ExecDirect(create, U16("CREATE TABLE " + table + " (v " + k.column + ")"))))
        << Describe(RecordsOf(create->diagnostics));
    CorvantisStatement* s = Statement(c_);
    ASSERT_NE(s, nullptr);
    // Value and length are read at execution, so both must live until ExecDirect has returned. The
    // copy gives bindParameter a writable pointer, as `cases` is const.
    std::vector<uint8_t> value = k.value;
    SQLLEN length = static_cast<SQLLEN>(value.size());
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, k.cType, k.sqlType, k.size, k.digits, value.data(), length,
                               &length),
              SQL_SUCCESS);
    ASSERT_TRUE(Succeeded(ExecDirect(s, U16("INSERT INTO " + table + " VALUES (?)"))))
        << Describe(RecordsOf(s->diagnostics));
    // Numbers are cast to text first, so -42 is compared as 2D3432. A blob is left uncast and its
    // bytes, the zero in 00 01 FE included, are compared as stored.
    const bool blob = std::string(k.column) == "BLOB";
    EXPECT_EQ(Matching(table, std::string(blob ? "hex(v)" : "hex(CAST(v AS TEXT))") + " = '" + k.expected + "'"), 1)
        << "expected " << k.expected;
  }
}

// The calls follow ODBC's order: execute stops for data, the first paramData names the parameter,
// putData brings the pieces, and the next paramData ends the value and, with no other parameter
// waiting, runs the statement.
TEST_F(ParamExecTest, DataAtExecutionInPiecesReachesTheTable) {
  CorvantisStatement* create = Statement(c_);
  ASSERT_NE(create, nullptr);
  // Column v has no declared type, so SQLite keeps text as text and bytes as a blob. length(v)
  // then counts characters for the one and bytes for the other.
  ASSERT_TRUE(Succeeded(ExecDirect(create, u"CREATE TABLE d (n INTEGER, v)")));
  std::string text(102400, 'x');
  std::u16string wide(51200, u'\u00e9');
  std::vector<uint8_t> bytes(102400, 0x5A);
  struct Case {
    int n;
    SQLSMALLINT cType;
    SQLSMALLINT sqlType;
    const void* data;
    SQLLEN length;    // SQL_NULL_DATA for a NULL
    size_t pieces;    // SQLPutData calls
    std::string check;  // what holds of v at the server
  } cases[] = {
      {1, SQL_C_CHAR, SQL_LONGVARCHAR, text.data(), 102400, 4, "length(v) = 102400 AND v NOT GLOB '*[^x]*'"},
      // 100 KB of wide text in one SQLPutData.
      {2, SQL_C_WCHAR, SQL_WLONGVARCHAR, wide.data(), 102400, 1, "length(v) = 51200 AND hex(substr(v, 1, 1)) = 'C3A9'"},
      {3, SQL_C_BINARY, SQL_LONGVARBINARY, bytes.data(), 102400, 3, "length(v) = 102400 AND hex(substr(v, 1, 1)) = '5A'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.n);
    CorvantisStatement* s = Statement(c_);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(Prepare(s, U16("INSERT INTO d VALUES (" + std::to_string(k.n) + ", ?)")), SQL_SUCCESS)
        << Describe(RecordsOf(s->diagnostics));
    SQLLEN indicator = SQL_LEN_DATA_AT_EXEC(0);
    // The 1 is no address but a token; ODBC hands it back through paramData, and the value comes
    // only from putData.
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, k.cType, k.sqlType, 0, 0, reinterpret_cast<SQLPOINTER>(1), 0,
                               &indicator),
              SQL_SUCCESS);
    ASSERT_EQ(s->execute(), SQL_NEED_DATA) << Describe(RecordsOf(s->diagnostics));
    SQLPOINTER token = nullptr;
    ASSERT_EQ(s->paramData(&token), SQL_NEED_DATA) << Describe(RecordsOf(s->diagnostics));
    if (k.length == SQL_NULL_DATA) {
      ASSERT_EQ(s->putData(nullptr, SQL_NULL_DATA), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    } else {
      const SQLLEN piece = k.length / static_cast<SQLLEN>(k.pieces);
      SQLLEN at = 0;
      for (size_t p = 0; p < k.pieces; ++p) {
        // The last piece takes what the division left over: 102400 in 3 pieces is 34133, 34133 and
        // 34134.
        const SQLLEN n = p + 1 == k.pieces ? k.length - at : piece;
        ASSERT_EQ(s->putData(const_cast<uint8_t*>(static_cast<const uint8_t*>(k.data)) + at, n), SQL_SUCCESS)
            << Describe(RecordsOf(s->diagnostics));
        at += n;
      }
    }
    ASSERT_TRUE(Succeeded(s->paramData(&token))) << Describe(RecordsOf(s->diagnostics));
    EXPECT_EQ(Matching("d", "n = " + std::to_string(k.n) + " AND " + k.check), 1);
  }
}

TEST_F(ParamExecTest, BindingThatGrowsAfterTheFirstExecuteIsRefused) {
  CorvantisStatement* create = Statement(c_);
  ASSERT_NE(create, nullptr);
  ASSERT_TRUE(Succeeded(ExecDirect(create, u"CREATE TABLE g (v TEXT)")));
  CorvantisStatement* s = Statement(c_);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Prepare(s, u"INSERT INTO g VALUES (?)"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  char value[32] = "abc";
  SQLLEN length = SQL_NTS;
  ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 10, 0, value, 32, &length), SQL_SUCCESS);
  ASSERT_TRUE(Succeeded(s->execute())) << Describe(RecordsOf(s->diagnostics));
  // The change is checked by the next execute, not by bindParameter, which still accepts the wider
  // type.
  ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 20, 0, value, 32, &length), SQL_SUCCESS);
  EXPECT_EQ(s->execute(), SQL_ERROR);
  const auto records = RecordsOf(s->diagnostics);
  EXPECT_TRUE(HasState(records, u"HY000")) << Describe(records);
  EXPECT_TRUE(HasText(records, u"Data type for parameter 1 has changed since first SQLExecute call."))
      << Describe(records);
  // A binding smaller than the first one is accepted, and the same statement goes on after the
  // refusal without a new Prepare.
  ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_CHAR, 5, 0, value, 32, &length), SQL_SUCCESS);
  EXPECT_TRUE(Succeeded(s->execute())) << Describe(RecordsOf(s->diagnostics));
  // Two rows: the first and the third execution; the refused one left nothing behind. The plain
  // comparison also shows that 'abc' was not padded to the CHAR size.
  EXPECT_EQ(Matching("g", "v = 'abc'"), 2);
}

}  // namespace
