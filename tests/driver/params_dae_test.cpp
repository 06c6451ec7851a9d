// Long values to the server in pieces: data-at-execution chunks as SQLPutData passes them on,
// and whole long values, through KTPartialBind.  The server itself checks what arrived: the
// statement inserts a row only when the value has the expected length and bytes at both ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "params_support.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

class ParamDaeTest : public ParamsTest {
 protected:
  static bool Immediate(CorvantisConnection* c, const char* sql) {
    const char* statements[1] = {sql};
    int32_t counts[1] = {0};
    int32_t failing = 0;
    int16_t status = 0;
    return KTImmediate(c->logonHandle, 1, statements, counts, &failing, &status) == 0;
  }
  // Executes the prepared statement on the server as the execution will, with what the
  // parameters left there; the rows it changed.
  static int32_t ExecuteOnServer(CorvantisStatement* s) {
    int32_t rows = -1;
    int16_t status1 = 0, status2 = 0;
    const int32_t rc = KTExec(s->serverCursor, nullptr, &rows, &status1, &status2, 0);
    return rc == 0 || rc == 1 ? rows : -100 - rc;
  }
};

struct ChunkCase {
  const char* name;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  std::vector<uint8_t> value;  // the application's bytes
  std::vector<size_t> pieces;  // the SQLPutData sizes (the value whole when empty)
  // A condition on ?1 that holds exactly for the value expected at the server.
  std::string check;
};

std::vector<uint8_t> Repeat(const std::string& unit, size_t times) {
  std::vector<uint8_t> out;
  out.reserve(unit.size() * times);
  for (size_t i = 0; i < times; ++i) out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

std::vector<uint8_t> Wide(const std::u16string& text) {
  const auto* b = reinterpret_cast<const uint8_t*>(text.data());
  return std::vector<uint8_t>(b, b + text.size() * 2);
}

TEST_F(ParamDaeTest, LongValuesArriveWholeChunkedOrNot) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Immediate(c, "CREATE TABLE t (k INTEGER)"));
  // 100 KB of text: "abcdefghij" ten thousand times and a bit.
  std::vector<uint8_t> text = Repeat("abcdefghij", 10240);
  // 100 KB of UTF-16: 51200 characters, one of them beyond Latin-1.
  std::u16string wide(51200, u'w');
  wide[0] = u'\u00e9';
  wide[51199] = u'\u20ac';
  std::vector<uint8_t> bytes(102400);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const std::string textCheck = "length(?1) = 102400 AND substr(?1, 1, 3) = 'abc' AND substr(?1, 102398) = 'hij'";
  const std::string wideCheck = "length(?1) = 51200 AND hex(?1) LIKE 'C3A977%E282AC'";
  const std::string bytesCheck = "length(?1) = 102400 AND hex(substr(?1, 1, 3)) = '00070E' AND "
                                 "hex(substr(?1, 102400, 1)) = 'F9'";
  const ChunkCase cases[] = {
      {"text whole", SQL_C_CHAR, SQL_LONGVARCHAR, text, {}, textCheck},
      {"text in three pieces", SQL_C_CHAR, SQL_LONGVARCHAR, text, {1, 50000, 52399}, textCheck},
      {"wide text in one piece", SQL_C_WCHAR, SQL_WLONGVARCHAR, Wide(wide), {102400}, wideCheck},
      {"wide text into LONGVARCHAR in pieces", SQL_C_WCHAR, SQL_LONGVARCHAR, Wide(wide), {2, 60000, 42398},
       wideCheck},
      {"bytes in one piece", SQL_C_BINARY, SQL_LONGVARBINARY, bytes, {102400}, bytesCheck},
      {"bytes in pieces", SQL_C_BINARY, SQL_LONGVARBINARY, bytes, {4096, 4096, 94208}, bytesCheck},
  };
  for (const ChunkCase& k : cases) {
    SCOPED_TRACE(k.name);
    CorvantisStatement* s = Statement(c);
    ASSERT_NE(s, nullptr);
    const std::string sql = "INSERT INTO t SELECT 1 WHERE " + k.check;
    ASSERT_EQ(Prepare(s, drvtest::U16(sql)), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    SQLLEN indicator = SQL_DATA_AT_EXEC;
    std::vector<uint8_t> value = k.value;
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, k.cType, k.sqlType, 0, 0, value.data(), 0, &indicator),
              SQL_SUCCESS);
    drvtest::CurrentList list(c);
    if (k.pieces.empty()) {
      ASSERT_EQ(s->sendParamValue(1, value.data(), static_cast<SQLLEN>(value.size()), 0), 0)
          << Describe(list.records());
    } else {
      size_t at = 0;
      for (size_t i = 0; i < k.pieces.size(); ++i) {
        ASSERT_EQ(s->sendParamValue(1, value.data() + at, static_cast<SQLLEN>(k.pieces[i]), i == 0 ? 1 : 2), 0)
            << Describe(list.records());
        at += k.pieces[i];
      }
      ASSERT_EQ(at, value.size());
      ASSERT_EQ(s->sendParamValue(1, nullptr, 0, 3), 0) << Describe(list.records());
    }
    EXPECT_EQ(paramServerBufferOf(s->getParamRecord(1))->dataAtExecution, 1u);
    EXPECT_EQ(ExecuteOnServer(s), 1);
  }
}

TEST_F(ParamDaeTest, NullLongValueGoesAsAnIndicator) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Immediate(c, "CREATE TABLE t (k INTEGER)"));
  for (SQLSMALLINT sqlType : {SQL_LONGVARCHAR, SQL_LONGVARBINARY}) {
    SCOPED_TRACE(sqlType);
    CorvantisStatement* s = Statement(c);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(Prepare(s, u"INSERT INTO t SELECT 1 WHERE ?1 IS NULL"), SQL_SUCCESS)
        << Describe(RecordsOf(s->diagnostics));
    SQLLEN indicator = SQL_DATA_AT_EXEC;
    char token = 0;
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, sqlType == SQL_LONGVARCHAR ? SQL_C_CHAR : SQL_C_BINARY, sqlType,
                               0, 0, &token, 0, &indicator),
              SQL_SUCCESS);
    drvtest::CurrentList list(c);
    ASSERT_EQ(s->sendParamValue(1, nullptr, SQL_NULL_DATA, 1), 0) << Describe(list.records());
    // What SQLPutData records of a NULL, and the end SQLParamData then passes on.
    s->getParamRecord(1)->putDataLength = SQL_NULL_DATA;
    ASSERT_EQ(s->sendParamValue(1, nullptr, 0, 3), 0) << Describe(list.records());
    EXPECT_EQ(ExecuteOnServer(s), 1);
  }
}

TEST_F(ParamDaeTest, ConvertedChunksAreNotCutToASmallScratch) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Immediate(c, "CREATE TABLE t (k INTEGER)"));
  // 100 KB of hexadecimal text into a binary parameter: converted, 50 KB at the server.
  std::string hex;
  for (int i = 0; i < 51200; ++i) hex += "A5";
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(Prepare(s, u"INSERT INTO t SELECT 1 WHERE length(?1) = 51200 AND hex(substr(?1, 51200)) = 'A5'"),
            SQL_SUCCESS)
      << Describe(RecordsOf(s->diagnostics));
  SQLLEN indicator = SQL_DATA_AT_EXEC;
  ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARBINARY, 0, 0, hex.data(), 0, &indicator),
            SQL_SUCCESS);
  drvtest::CurrentList list(c);
  ASSERT_EQ(s->sendParamValue(1, hex.data(), static_cast<SQLLEN>(hex.size()), 1), 0) << Describe(list.records());
  ASSERT_EQ(s->sendParamValue(1, nullptr, 0, 3), 0) << Describe(list.records());
  EXPECT_EQ(ExecuteOnServer(s), 1);
}

}  // namespace
