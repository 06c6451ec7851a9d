// Output parameters from the server buffers into the application's (SQLite has no procedures,
// so the buffers are filled as the client core fills them after an execution), and values on
// their way through the application's translation library.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "params_support.h"
#include "ram/ramalloc.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

// One UTF-16 unit per byte, which is right for ASCII text only.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class ParamOutputTest : public ParamsTest {
 protected:
  // A failed Prepare is recorded as a test failure but the statement still comes back; null means
  // only that no statement could be had.
  CorvantisStatement* Prepared(CorvantisConnection* c, const std::u16string& text) {
    CorvantisStatement* s = Statement(c);
    if (s == nullptr) return nullptr;
    EXPECT_EQ(Prepare(s, text), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    return s;
  }
  static ParamServerBuffer* BufferOf(CorvantisStatement* s, SQLUSMALLINT n) {
    return paramServerBufferOf(s->getParamRecord(n));
  }
  // Row 0 of a parameter as the server returns it.
  static void Fill(ParamServerBuffer* b, const void* bytes, int32_t length, int32_t indicator = 0) {
    // A failing ASSERT returns from Fill alone and the calling test goes on; the macro can be used
    // here only because Fill returns void.
    ASSERT_NE(b->data, nullptr);
    ASSERT_LE(static_cast<uint32_t>(length < 0 ? 0 : length), b->elementSize);
    // The NULL case passes a null pointer with length 0, which must not reach memcpy; its
    // indicator of -1 says NULL.
    if (length > 0) std::memcpy(b->data, bytes, static_cast<size_t>(length));
    b->lengths[0] = length;
    b->indicators[0] = indicator;
  }
};

// Five parameters are bound and sent, their server buffers are filled by hand in place of an
// execution, and returnOutputParams converts them back: integer, text, decimal, NULL and an
// INPUT_OUTPUT text.
TEST_F(ParamOutputTest, OutputValuesReachTheApplicationOncePerExecution) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Prepared(c, u"SELECT ?, ?, ?, ?, ?");
  ASSERT_NE(s, nullptr);
  int32_t number = 0;
  SQLLEN numberLength = 0;
  char text[16] = {};
  SQLLEN textLength = 0;
  char decimal[16] = {};
  SQLLEN decimalLength = 0;
  // Not 0, so that the check after the NULL can tell an untouched variable from a cleared one.
  int32_t nothing = 5;
  SQLLEN nothingLength = 0;
  char inOut[16] = "in";
  SQLLEN inOutLength = 2;
  ASSERT_EQ(s->bindParameter(1, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &number, 4, &numberLength),
            SQL_SUCCESS);
  ASSERT_EQ(s->bindParameter(2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, text, 16, &textLength), SQL_SUCCESS);
  ASSERT_EQ(s->bindParameter(3, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_DECIMAL, 10, 2, decimal, 16, &decimalLength),
            SQL_SUCCESS);
  ASSERT_EQ(s->bindParameter(4, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &nothing, 4, &nothingLength),
            SQL_SUCCESS);
  ASSERT_EQ(s->bindParameter(5, SQL_PARAM_INPUT_OUTPUT, SQL_C_CHAR, SQL_CHAR, 8, 0, inOut, 16, &inOutLength),
            SQL_SUCCESS);
  drvtest::CurrentList list(c);
  // Output parameters are sent too, with 0 as the last argument for a value in one go, before Fill
  // writes into their buffers.
  ASSERT_EQ(s->sendParamValue(1, &number, 4, 0), 0) << Describe(list.records());
  ASSERT_EQ(s->sendParamValue(2, text, 0, 0), 0) << Describe(list.records());
  ASSERT_EQ(s->sendParamValue(3, decimal, 0, 0), 0) << Describe(list.records());
  ASSERT_EQ(s->sendParamValue(4, &nothing, 4, 0), 0) << Describe(list.records());
  ASSERT_EQ(s->sendParamValue(5, inOut, inOutLength, 0), 0) << Describe(list.records());
  EXPECT_EQ(s->hasOutputParams, 1u);
  // The input half of the INPUT_OUTPUT parameter went into its element.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(BufferOf(s, 5)->data), 2), "in");

  const int32_t seventySeven = 77;
  Fill(BufferOf(s, 1), &seventySeven, 4);
  Fill(BufferOf(s, 2), "xyz", 3);
  const uint8_t twelveFifty[] = {3, 1, 0x12, 0x5C};  // 12.5, normalized
  Fill(BufferOf(s, 3), twelveFifty, 4);
  Fill(BufferOf(s, 4), nullptr, 0, -1);
  Fill(BufferOf(s, 5), "out", 3);
  ASSERT_EQ(s->returnOutputParams(), 0) << Describe(list.records());
  EXPECT_EQ(number, 77);
  EXPECT_EQ(numberLength, 4);
  EXPECT_STREQ(text, "xyz");
  EXPECT_EQ(textLength, 3);
  // The server's 12.5 comes out with the two decimals of the DECIMAL(10,2) binding.
  EXPECT_STREQ(decimal, "12.50");
  // NULL shows only in the length; the variable keeps its 5.
  EXPECT_EQ(nothingLength, SQL_NULL_DATA);
  EXPECT_EQ(nothing, 5);
  EXPECT_STREQ(inOut, "out");
  EXPECT_EQ(s->outputsReturned, 1u);

  // Once per execution: a second call copies nothing.
  Fill(BufferOf(s, 1), &seventySeven, 4);
  // The server buffer still holds 77, so a second copy would turn this 0 into 77.
  number = 0;
  ASSERT_EQ(s->returnOutputParams(), 0);
  EXPECT_EQ(number, 0);
}

TEST_F(ParamOutputTest, ServerLengthsBeyondTheElementAreRefused) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  struct Case {
    const char* name;
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    std::vector<uint8_t> element;
    // The length the server claims, which in the first two cases does not fit the element. In the
    // third it matches the three bytes, and their content is what must be refused.
    int32_t length;
  } cases[] = {
      {"text longer than its element", SQL_VARCHAR, 4, 0, {'a'}, 17},
      {"negative length", SQL_VARCHAR, 4, 0, {'a'}, -5},
      {"packed digits beyond the element", SQL_DECIMAL, 4, 0, {99, 0, 0x12}, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CorvantisStatement* s = Prepared(c, u"SELECT ?");
    ASSERT_NE(s, nullptr);
    char out[64] = "untouched";
    SQLLEN outLength = 0;
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_OUTPUT, SQL_C_CHAR, k.sqlType, k.size, k.digits, out, 64, &outLength),
              SQL_SUCCESS);
    drvtest::CurrentList list(c);
    ASSERT_EQ(s->sendParamValue(1, out, 0, 0), 0) << Describe(list.records());
    ParamServerBuffer* b = BufferOf(s, 1);
    ASSERT_LE(k.element.size(), b->elementSize);
    // Fill is not used here, since its own check would stop a length that returnOutputParams is
    // meant to refuse.
    std::memcpy(b->data, k.element.data(), k.element.size());
    b->lengths[0] = k.length;
    b->indicators[0] = 0;
    EXPECT_EQ(s->returnOutputParams(), 1);
    EXPECT_TRUE(list.posted());
    // A refusal must come before anything is written to the application.
    EXPECT_STREQ(out, "untouched");
  }
}

class ParamTranslateTest : public ParamOutputTest {
 protected:
  // Null also when the connection is there but the library is not, so a test stops at its first
  // assertion instead of running untranslated.
  CorvantisConnection* Translating() {
    CorvantisConnection* c = Connect();
    if (c == nullptr) return nullptr;
    EXPECT_EQ(c->loadTranslationLibrary(Widen(CRV_TRANSLATE_LIBRARY).c_str()), 0);
    return c->translationLibrary != nullptr ? c : nullptr;
  }
  void TearDown() override {
    // The libraries go while the connections can still be used, ahead of the base class's
    // teardown.
    for (CorvantisConnection* c : connections_) c->unloadTranslationLibrary();
    ParamOutputTest::TearDown();
  }
};

// The test library lower-cases ASCII towards the data source and upper-cases back.
TEST_F(ParamTranslateTest, ValuesAndTextGoThroughTheLibraryOnCopies) {
  CorvantisConnection* c = Translating();
  ASSERT_NE(c, nullptr);
  // Statement text: kept for direct execution as the library gave it.
  CorvantisStatement* direct = Statement(c);
  ASSERT_NE(direct, nullptr);
  // Set by hand because prepareSqlW is called here directly, without the SQLExecDirect call that
  // the text is kept for.
  direct->apiId = BaseStatement::ApiExecDirect;
  {
    drvtest::CurrentList list(c);
    const char16_t sql[] = u"SELECT 'ABC'";
    ASSERT_EQ(direct->prepareSqlW(reinterpret_cast<const SQLWCHAR*>(sql), SQL_NTS), 0) << Describe(list.records());
    ASSERT_NE(direct->savedText, nullptr);
    // Keywords and literal alike are changed, as the library sees plain text and not SQL.
    EXPECT_EQ(std::u16string(direct->savedText), u"select 'abc'");
  }

  // A placed value: the element holds the translation, the application's buffer stays.
  CorvantisStatement* s = Prepared(c, u"SELECT ?, ?");
  ASSERT_NE(s, nullptr);
  char in[] = "MiXeD";
  SQLLEN inLength = 5;
  char out[16] = {};
  SQLLEN outLength = 0;
  ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, in, 6, &inLength), SQL_SUCCESS);
  ASSERT_EQ(s->bindParameter(2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, out, 16, &outLength), SQL_SUCCESS);
  drvtest::CurrentList list(c);
  ASSERT_EQ(s->sendParamValue(1, in, inLength, 0), 0) << Describe(list.records());
  ASSERT_EQ(s->sendParamValue(2, out, 0, 0), 0) << Describe(list.records());
  ParamServerBuffer* b = BufferOf(s, 1);
  ASSERT_EQ(b->lengths[0], 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(b->data), 5), "mixed");
  // An input buffer belongs to the application, which may execute again with it, so translation in
  // place would be wrong.
  EXPECT_STREQ(in, "MiXeD");
  // An output value comes back through the library.
  Fill(BufferOf(s, 2), "back", 4);
  ASSERT_EQ(s->returnOutputParams(), 0) << Describe(list.records());
  EXPECT_STREQ(out, "BACK");
}

TEST_F(ParamTranslateTest, LongChunksAreTranslatedBeforeTheyLeave) {
  CorvantisConnection* c = Translating();
  ASSERT_NE(c, nullptr);
  const char* statements[1] = {"CREATE TABLE t (k INTEGER)"};
  int32_t counts[1] = {0};
  int32_t failing = 0;
  int16_t status = 0;
  ASSERT_EQ(KTImmediate(c->logonHandle, 1, statements, counts, &failing, &status), 0);
  // The text of the statement is lower-cased too, which the literal below is already.
  CorvantisStatement* s = Prepared(c, u"INSERT INTO t SELECT 1 WHERE ?1 = 'long value'");
  ASSERT_NE(s, nullptr);
  // The two chunks join to LONG VALUE, the blank being the fifth byte of the first. The row is
  // inserted only if both were lower-cased and arrived in order.
  char chunk1[] = "LONG ";
  char chunk2[] = "VALUE";
  SQLLEN indicator = SQL_DATA_AT_EXEC;
  ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, chunk1, 0, &indicator),
            SQL_SUCCESS);
  drvtest::CurrentList list(c);
  // The last argument is 1 for the first chunk, 2 for a later one and 3 for the end, which carries
  // no data.
  ASSERT_EQ(s->sendParamValue(1, chunk1, 5, 1), 0) << Describe(list.records());
  ASSERT_EQ(s->sendParamValue(1, chunk2, 5, 2), 0) << Describe(list.records());
  ASSERT_EQ(s->sendParamValue(1, nullptr, 0, 3), 0) << Describe(list.records());
  EXPECT_STREQ(chunk1, "LONG ");
  // Starts at -1 so that a count never written cannot pass for the expected 1.
  int32_t rows = -1;
  int16_t status1 = 0, status2 = 0;
  ASSERT_EQ(KTExec(s->serverCursor, nullptr, &rows, &status1, &status2, 0), 0);
  EXPECT_EQ(rows, 1);
}

}  // namespace
