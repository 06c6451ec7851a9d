// Character and binary values bound whole that the execution request has no room for: which
// parameters go piecewise (the declarations decide, earlier parameters first), that such a value
// reaches the server whole and stays out of the parameter arrays, and that every failed
// allocation on that way leaves the parameter's buffer consistent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "params_support.h"
#include "support/fail_nth.h"

namespace {

using drvtest::Describe;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

class ParamWholeTest : public ParamsTest {
 protected:
  void SetUp() override {
    ParamsTest::SetUp();
    c_ = Connect();
    ASSERT_NE(c_, nullptr);
  }
  static bool Immediate(CorvantisConnection* c, const char* sql) {
    const char* statements[1] = {sql};
    int32_t counts[1] = {0};
    int32_t failing = 0;
    int16_t status = 0;
    return KTImmediate(c->logonHandle, 1, statements, counts, &failing, &status) == 0;
  }
  // The prepared statement run on the server with what the parameters left there; its row count.
  static int32_t ExecuteOnServer(CorvantisStatement* s) {
    int32_t rows = -1;
    int16_t status1 = 0, status2 = 0;
    const int32_t rc = KTExec(s->serverCursor, nullptr, &rows, &status1, &status2, 0);
    return rc == 0 || rc == 1 ? rows : -100 - rc;
  }
  CorvantisConnection* c_ = nullptr;
};

struct Declared {
  SQLSMALLINT ioType;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN size;
};

struct WayCase {
  const char* name;
  std::vector<Declared> params;
  std::vector<bool> inPieces;  // per parameter
};

TEST_F(ParamWholeTest, TheDeclarationsDecideWhichValuesGoPiecewise) {
  // The session's piece room is the measure: 31900 bytes with the default message size, of
  // which the request's own fields take 1024 and each value's indicator and length 10.
  ASSERT_EQ(c_->sessionAttr2010, 31900u);
  constexpr SQLSMALLINT In = SQL_PARAM_INPUT;
  const WayCase cases[] = {
      {"small text", {{In, SQL_C_CHAR, SQL_VARCHAR, 40}}, {false}},
      {"integer", {{In, SQL_C_SLONG, SQL_INTEGER, 10}}, {false}},
      // Four bytes a character at most: 7716 characters fit, 7717 do not.
      {"text at the limit", {{In, SQL_C_CHAR, SQL_VARCHAR, 7716}}, {false}},
      {"text past the limit", {{In, SQL_C_CHAR, SQL_VARCHAR, 7717}}, {true}},
      {"wide text", {{In, SQL_C_WCHAR, SQL_WVARCHAR, 51200}}, {true}},
      {"bytes at the limit", {{In, SQL_C_BINARY, SQL_VARBINARY, 30866}}, {false}},
      {"bytes past the limit", {{In, SQL_C_BINARY, SQL_VARBINARY, 30867}}, {true}},
      {"long text, even small", {{In, SQL_C_CHAR, SQL_LONGVARCHAR, 10}}, {true}},
      // Each fits alone; together the later one has no room, and what goes piecewise leaves
      // room for the ones after it.
      {"two halves and a small one",
       {{In, SQL_C_BINARY, SQL_VARBINARY, 20000}, {In, SQL_C_BINARY, SQL_VARBINARY, 20000},
        {In, SQL_C_CHAR, SQL_VARCHAR, 100}},
       {false, true, false}},
      // An output value needs its buffer: it is never sent piecewise, and takes no room.
      {"input-output text",
       {{SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 100000}, {In, SQL_C_CHAR, SQL_VARCHAR, 10}},
       {false, true}},
      {"output text", {{SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 100000}, {In, SQL_C_CHAR, SQL_VARCHAR, 7716}},
       {false, false}},
  };
  for (const WayCase& k : cases) {
    SCOPED_TRACE(k.name);
    CorvantisStatement* s = Statement(c_);
    ASSERT_NE(s, nullptr);
    std::u16string text = u"SELECT ?";
    for (size_t i = 1; i < k.params.size(); ++i) text += u", ?";
    ASSERT_EQ(Prepare(s, text), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    char buffer[8] = {};
    SQLLEN length = 0;
    for (size_t i = 0; i < k.params.size(); ++i) {
      const Declared& d = k.params[i];
      ASSERT_EQ(s->bindParameter(static_cast<SQLUSMALLINT>(i + 1), d.ioType, d.cType, d.sqlType, d.size, 0, buffer,
                                 sizeof buffer, &length),
                SQL_SUCCESS);
    }
    for (size_t i = 0; i < k.params.size(); ++i)
      EXPECT_EQ(s->paramTravelsInPieces(static_cast<SQLUSMALLINT>(i + 1)), k.inPieces[i]) << "parameter " << i + 1;
  }
}

struct WholeCase {
  const char* name;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN size;
  std::vector<uint8_t> value;
  std::string check;  // a condition on ?1 that holds exactly for the value at the server
};

std::vector<WholeCase> WholeCases() {
  std::string text;
  for (int i = 0; i < 10240; ++i) text += "abcdefghij";
  std::u16string wide(51200, u'w');
  wide[0] = u'\u00e9';
  wide[51199] = u'\u20ac';
  std::vector<uint8_t> bytes(102400);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
  const auto* w = reinterpret_cast<const uint8_t*>(wide.data());
  return {
      {"text", SQL_C_CHAR, SQL_VARCHAR, text.size(), std::vector<uint8_t>(text.begin(), text.end()),
       "length(?1) = 102400 AND substr(?1, 1, 3) = 'abc' AND substr(?1, 102398) = 'hij'"},
      {"wide text", SQL_C_WCHAR, SQL_WVARCHAR, wide.size(), std::vector<uint8_t>(w, w + wide.size() * 2),
       "length(?1) = 51200 AND hex(?1) LIKE 'C3A977%E282AC'"},
      {"bytes", SQL_C_BINARY, SQL_VARBINARY, bytes.size(), bytes,
       "length(?1) = 102400 AND hex(substr(?1, 1, 3)) = '00070E' AND hex(substr(?1, 102400, 1)) = 'F9'"},
  };
}

TEST_F(ParamWholeTest, AValueTooLargeForTheRequestArrivesWholeWithoutArrays) {
  ASSERT_TRUE(Immediate(c_, "CREATE TABLE t (k INTEGER)"));
  for (const WholeCase& k : WholeCases()) {
    SCOPED_TRACE(k.name);
    CorvantisStatement* s = Statement(c_);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(Prepare(s, drvtest::U16("INSERT INTO t SELECT 1 WHERE " + k.check)), SQL_SUCCESS)
        << Describe(RecordsOf(s->diagnostics));
    std::vector<uint8_t> value = k.value;
    SQLLEN length = static_cast<SQLLEN>(value.size());
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, k.cType, k.sqlType, k.size, 0, value.data(), length, &length),
              SQL_SUCCESS);
    drvtest::CurrentList list(c_);
    ASSERT_EQ(s->sendParamValue(1, value.data(), static_cast<SQLLEN>(value.size()), 0), 0) << Describe(list.records());
    const ParamServerBuffer* b = paramServerBufferOf(s->getParamRecord(1));
    EXPECT_EQ(b->dataAtExecution, 1u);
    EXPECT_EQ(b->data, nullptr);  // no array of four bytes a character for a value sent at once
    EXPECT_EQ(ExecuteOnServer(s), 1);
  }
}

TEST_F(ParamWholeTest, EveryFailedAllocationOnThePiecewiseWayLeavesTheBufferConsistent) {
  ASSERT_TRUE(Immediate(c_, "CREATE TABLE t (k INTEGER)"));
  const WholeCase k = WholeCases()[1];  // wide text: converted, so a scratch buffer too
  int failures = 0;
  for (int n = 1; n < 200; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    CorvantisStatement* s = Statement(c_);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(Prepare(s, drvtest::U16("INSERT INTO t SELECT 1 WHERE " + k.check)), SQL_SUCCESS);
    std::vector<uint8_t> value = k.value;
    SQLLEN length = static_cast<SQLLEN>(value.size());
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, k.cType, k.sqlType, k.size, 0, value.data(), length, &length),
              SQL_SUCCESS);
    drvtest::CurrentList list(c_);
    int rc;
    bool fired;
    {
      crvtest::FailNth failing(n);
      rc = s->sendParamValue(1, value.data(), static_cast<SQLLEN>(value.size()), 0);
      fired = crvtest::FailNth::Fired();
    }
    const ParamServerBuffer* b = paramServerBufferOf(s->getParamRecord(1));
    // Never arrays for this value, and a code page either whole or not there.
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(b->lengths, nullptr);
    EXPECT_EQ(b->indicators, nullptr);
    EXPECT_EQ(b->capacity, 0u);
    if (b->codePage != nullptr) {
      EXPECT_LT(std::string(b->codePage).size(), 256u);
    }
    if (!fired) {
      EXPECT_EQ(rc, 0) << Describe(list.records());
      EXPECT_EQ(ExecuteOnServer(s), 1);
      break;
    }
    if (rc == 0) {
      // A failure the way absorbs (the parameter's code page falls back to the default): the
      // value still arrives whole.
      EXPECT_EQ(ExecuteOnServer(s), 1);
      continue;
    }
    ++failures;
    EXPECT_EQ(rc, 1);
    EXPECT_TRUE(list.posted());
    // The session layer gives up the session when it cannot send: nothing more travels on it.
    if (drvtest::HasState(list.records(), u"08S01")) break;
    // A value that failed on its way is not left half at the server: the next one is whole.
    ASSERT_EQ(s->sendParamValue(1, value.data(), static_cast<SQLLEN>(value.size()), 0), 0)
        << Describe(list.records());
    EXPECT_EQ(ExecuteOnServer(s), 1);
  }
  EXPECT_GE(failures, 2);  // the scratch and the client core's pieces at the least
}

}  // namespace
