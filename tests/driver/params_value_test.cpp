// Parameter values into the parameters' server buffers: the transfer fields of each SQL type,
// the bytes a value becomes in its element, and the checks that refuse a value or a binding.
// The hooks are driven as the framework drives them, on a statement prepared on crvtestsrv.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/drvmsg.h"
#include "driver/drvparam.h"
#include "params_support.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::HasText;
using drvtest::ParamsTest;

std::vector<uint8_t> Bytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + n);
}
// The characters alone, without a terminator, so that the vector's size is the length to bind or
// to expect.
std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class ParamValueTest : public ParamsTest {
 protected:
  // A statement prepared with `markers` parameter markers.
  CorvantisStatement* Prepared(CorvantisConnection* c, int markers = 1) {
    CorvantisStatement* s = Statement(c);
    if (s == nullptr) return nullptr;
    std::u16string text = u"SELECT ?";
    // One marker stands in the text already, so the loop starts at 1: two markers give "SELECT ?,
    // ?".
    for (int i = 1; i < markers; ++i) text += u", ?";
    // A failed prepare is recorded as a test failure but the statement is still returned; null
    // means only that no statement could be made.
    EXPECT_EQ(Prepare(s, text), SQL_SUCCESS) << Describe(drvtest::RecordsOf(s->diagnostics));
    return s;
  }
  // The parameter's buffer after binding value as (cType -> sqlType) and sending it whole.
  static ParamServerBuffer* BufferOf(CorvantisStatement* s, SQLUSMALLINT n) {
    return paramServerBufferOf(s->getParamRecord(n));
  }
};

// One binding and what it must leave in the server buffer: wire, element and kind are compared
// with wireType, elementSize and conversionKind, and the size of sent with the length word.
struct ValueCase {
  const char* name;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN size;
  SQLSMALLINT digits;
  std::vector<uint8_t> value;  // the application's bytes
  uint16_t wire;
  uint32_t element;
  uint32_t kind;
  std::vector<uint8_t> sent;  // the element's first bytes as placed, and its length word
};

// Each row gets a fresh statement, so no buffer or description from the row before can influence
// the fields it checks.
TEST_F(ParamValueTest, EachTypeTakesItsTransferFieldsAndItsValue) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  const int32_t i42 = 42;
  const double d25 = 2.5, d125 = 12.5;
  const float f15 = 1.5f;
  const int64_t minus7 = -7;
  const uint8_t bit1 = 1;
  const SQL_DATE_STRUCT date{2024, 2, 29};
  const SQL_TIMESTAMP_STRUCT stamp{2024, 2, 29, 23, 59, 58, 0};
  const char16_t eacute[] = u"\u00e9";
  // Character elements have four bytes for each declared character, whatever the value's length:
  // VARCHAR(10) gives 40, WVARCHAR(5) gives 20. Binary elements have one byte for each declared
  // byte, so VARBINARY(4) gives 4. The one UTF-16 unit of the wide row becomes two bytes of UTF-8.
  const ValueCase cases[] = {
      {"long into INTEGER", SQL_C_LONG, SQL_INTEGER, 0, 0, Bytes(&i42, 4), 3, 4, 7, Bytes(&i42, 4)},
      {"text into SMALLINT", SQL_C_CHAR, SQL_SMALLINT, 0, 0, Text("12"), 2, 2, 5, {12, 0}},
      {"text into TINYINT", SQL_C_CHAR, SQL_TINYINT, 0, 0, Text("-3"), 1, 1, 3, {0xFD}},
      {"bit into BIT", SQL_C_BIT, SQL_BIT, 0, 0, Bytes(&bit1, 1), 1, 1, 3, {1}},
      {"double into DOUBLE", SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, Bytes(&d25, 8), 7, 8, 14, Bytes(&d25, 8)},
      {"float into REAL", SQL_C_FLOAT, SQL_REAL, 0, 0, Bytes(&f15, 4), 6, 4, 13, Bytes(&f15, 4)},
      {"text into VARCHAR(10)", SQL_C_CHAR, SQL_VARCHAR, 10, 0, Text("abc"), 4, 40, 1, Text("abc")},
      {"wide text into WVARCHAR(5)", SQL_C_WCHAR, SQL_WVARCHAR, 5, 0, Bytes(eacute, 2), 4, 20, 1, {0xC3, 0xA9}},
      {"bytes into VARBINARY(4)", SQL_C_BINARY, SQL_VARBINARY, 4, 0, {1, 0, 2}, 5, 4, 0, {1, 0, 2}},
      {"text into DECIMAL(10,2)", SQL_C_CHAR, SQL_DECIMAL, 10, 2, Text("12.5"), 11, 8, 11, {3, 1, 0x12, 0x5C}},
      {"bigint into BIGINT", SQL_C_SBIGINT, SQL_BIGINT, 0, 0, Bytes(&minus7, 8), 11, 13, 11, {1, 0, 0x7D}},
      {"double into DECIMAL(90,3) as text", SQL_C_DOUBLE, SQL_DECIMAL, 90, 3, Bytes(&d125, 8), 4, 4 * 92, 1,
       Text("12.500")},
      {"date into DATE", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 0, 0, Bytes(&date, 6), 9, 6, 15, Bytes(&date, 6)},
      {"timestamp into TIMESTAMP", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 19, 0, Bytes(&stamp, 16), 10, 16, 17,
       Bytes(&stamp, 16)},
  };
  // The application's wide buffers are UTF-16.
  ASSERT_EQ(c->clientEncoding, RT_IANA_UTF16LE);
  for (const ValueCase& k : cases) {
    SCOPED_TRACE(k.name);
    CorvantisStatement* s = Prepared(c);
    ASSERT_NE(s, nullptr);
    // The row is const and bindParameter takes a writable pointer, so a copy is bound. It must
    // outlive the send, as must length, which is both the buffer length and the indicator.
    std::vector<uint8_t> value = k.value;
    SQLLEN length = static_cast<SQLLEN>(value.size());
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, k.cType, k.sqlType, k.size, k.digits, value.data(), length,
                               &length),
              SQL_SUCCESS);
    // Has to exist before the send, since the messages below describe what was posted to it.
    drvtest::CurrentList list(c);
    // The last argument 0 says that the value comes whole in this one call, in contrast to a value
    // sent in pieces.
    ASSERT_EQ(s->sendParamValue(1, value.data(), length, 0), 0) << Describe(list.records());
    ParamServerBuffer* b = BufferOf(s, 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->wireType, k.wire);
    EXPECT_EQ(b->elementSize, k.element);
    EXPECT_EQ(b->conversionKind, k.kind);
    ASSERT_NE(b->data, nullptr);
    // Without a parameter array there is room for one element, so index 0 is the only one that may
    // be read below.
    ASSERT_EQ(b->capacity, 1u);
    EXPECT_EQ(b->indicators[0], 0);
    // Fatal on a mismatch, because the next check reads that many bytes from data. The length is
    // that of the placed value, not of the element: "abc" in VARCHAR(10) has 3, though its element
    // has 40.
    ASSERT_EQ(b->lengths[0], static_cast<int32_t>(k.sent.size()));
    EXPECT_EQ(Bytes(b->data, k.sent.size()), k.sent);
    EXPECT_EQ(s->hasOutputParams, 0u);
  }
}

// Both parameters are bound before either is sent, so the two looks at hasOutputParams show that
// sending the output parameter sets the flag, not binding it.
TEST_F(ParamValueTest, NullValueIsAnIndicatorAndOutputParametersAreNoted) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Prepared(c, 2);
  ASSERT_NE(s, nullptr);
  char text[8] = "x";
  SQLLEN isNull = SQL_NULL_DATA;
  int32_t out = 0;
  SQLLEN outLength = 0;
  ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 5, 0, text, 8, &isNull), SQL_SUCCESS);
  ASSERT_EQ(s->bindParameter(2, SQL_PARAM_OUTPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &out, 4, &outLength), SQL_SUCCESS);
  drvtest::CurrentList list(c);
  // The null is told by the length argument; the text pointer is still a good one, so the -1 below
  // cannot come from a missing buffer.
  ASSERT_EQ(s->sendParamValue(1, text, SQL_NULL_DATA, 0), 0) << Describe(list.records());
  EXPECT_EQ(BufferOf(s, 1)->indicators[0], -1);
  EXPECT_EQ(s->hasOutputParams, 0u);
  ASSERT_EQ(s->sendParamValue(2, &out, 4, 0), 0) << Describe(list.records());
  EXPECT_EQ(s->hasOutputParams, 1u);
  ASSERT_NE(BufferOf(s, 2)->data, nullptr);  // room for what the server returns
}

// One value against a declared size. The state is the SQLSTATE that the refusal must post.
struct RefusalCase {
  const char* name;
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  SQLULEN size;
  std::string value;
  bool odbc2;
  bool characters;  // the column size counts characters (ColumnSizeAsCharacter, UTF-8 application)
  const char16_t* state;  // null: accepted
};

TEST_F(ParamValueTest, ValuesLongerThanTheColumnAreRefused) {
  CorvantisConnection* plain = Connect();
  ASSERT_NE(plain, nullptr);
  // A second session on the same server, as Connect starts one only if none is running. Code page
  // 106 is UTF-8, so this connection can count the characters in the bytes it is given.
  CorvantisConnection* counting = Connect(";IACP=106;CSAC=1");
  ASSERT_NE(counting, nullptr);
  ASSERT_EQ(counting->applicationCodePage, 106);
  const std::string a10(10, 'a');
  // Ten characters of two bytes each: twenty bytes, ten characters.
  std::string umlauts;
  for (int i = 0; i < 10; ++i) umlauts += "\xC3\xA4";
  // The same twenty bytes are refused by VARCHAR(10) when bytes count and accepted when characters
  // count; an eleventh character is then refused. WCHAR(10) has room for 20 bytes of binary data,
  // two a character, so 22 are too many.
  const RefusalCase cases[] = {
      {"11 bytes into CHAR(10)", SQL_C_BINARY, SQL_CHAR, 10, a10 + "b", false, false, u"22001"},
      {"11 bytes into CHAR(10), ODBC 2", SQL_C_BINARY, SQL_CHAR, 10, a10 + "b", true, false, u"22003"},
      {"10 bytes into CHAR(10)", SQL_C_BINARY, SQL_CHAR, 10, a10, false, false, nullptr},
      {"22 bytes into WCHAR(10)", SQL_C_BINARY, SQL_WCHAR, 10, a10 + a10 + "bb", false, false, u"22001"},
      {"11 characters into VARCHAR(10)", SQL_C_CHAR, SQL_VARCHAR, 10, a10 + "b", false, false, u"22001"},
      {"20 bytes into VARCHAR(10)", SQL_C_CHAR, SQL_VARCHAR, 10, umlauts, false, false, u"22001"},
      {"10 two-byte characters into VARCHAR(10)", SQL_C_CHAR, SQL_VARCHAR, 10, umlauts, false, true, nullptr},
      {"11 two-byte characters into VARCHAR(10)", SQL_C_CHAR, SQL_VARCHAR, 10, umlauts + "\xC3\xA4", false, true,
       u"22001"},
  };
  for (const RefusalCase& k : cases) {
    SCOPED_TRACE(k.name);
    // The flag lives in the fixture's environment, not in the statement, so each row sets or
    // clears it and does not inherit it from the row before.
    if (k.odbc2) env_.flags |= BaseEnv::Odbc2Behaviour;
    else env_.flags &= ~static_cast<uint32_t>(BaseEnv::Odbc2Behaviour);
    CorvantisConnection* c = k.characters ? counting : plain;
    CorvantisStatement* s = Prepared(c);
    ASSERT_NE(s, nullptr);
    std::string value = k.value;
    SQLLEN length = static_cast<SQLLEN>(value.size());
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, k.cType, k.sqlType, k.size, 0, value.data(), length, &length),
              SQL_SUCCESS);
    drvtest::CurrentList list(c);
    const int rc = s->sendParamValue(1, value.data(), length, 0);
    if (k.state == nullptr) {
      EXPECT_EQ(rc, 0) << Describe(list.records());
      // The length word counts bytes even where the column size counts characters: ten umlauts
      // give 20.
      EXPECT_EQ(BufferOf(s, 1)->lengths[0], static_cast<int32_t>(value.size()));
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_TRUE(HasState(list.records(), k.state)) << Describe(list.records());
    }
  }
  env_.flags &= ~static_cast<uint32_t>(BaseEnv::Odbc2Behaviour);
}

TEST_F(ParamValueTest, UnknownSqlTypeIsRefusedWithItsMessage) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Prepared(c);
  ASSERT_NE(s, nullptr);
  SQLGUID guid{};
  SQLLEN length = sizeof guid;
  // The binding itself must succeed: the type is refused only when the value is sent.
  ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_GUID, SQL_GUID, 16, 0, &guid, length, &length), SQL_SUCCESS);
  drvtest::CurrentList list(c);
  EXPECT_EQ(s->sendParamValue(1, &guid, length, 0), 1);
  EXPECT_TRUE(HasState(list.records(), u"HY000")) << Describe(list.records());
  EXPECT_TRUE(HasText(list.records(), u"The driver encountered an unknown SQL type.")) << Describe(list.records());
}

// A limit of 100 cuts VARCHAR(4000) and VARBINARY(4000) to 100, leaves VARCHAR(50) as it is
// because it is already below, and does not touch SQL_LONGVARCHAR.
TEST_F(ParamValueTest, LimitParameterBindSizeCutsTheDeclaredLength) {
  struct Case {
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLULEN cut;
  } cases[] = {{SQL_VARCHAR, 4000, 100}, {SQL_VARBINARY, 4000, 100}, {SQL_VARCHAR, 50, 50},
               {SQL_LONGVARCHAR, 4000, 4000}};
  CorvantisConnection* c = Connect(";LimitParameterBindSize=100");
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(c->limitParameterBindSize, 100);
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.sqlType) + "(" + std::to_string(k.size) + ")");
    CorvantisStatement* s = Prepared(c);
    ASSERT_NE(s, nullptr);
    char value[] = "v";
    // One byte fits every declared length, cut or not, so the check for too long values cannot
    // interfere.
    SQLLEN length = 1;
    const SQLSMALLINT cType = k.sqlType == SQL_VARBINARY ? SQL_C_BINARY : SQL_C_CHAR;
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, cType, k.sqlType, k.size, 0, value, 1, &length), SQL_SUCCESS);
    drvtest::CurrentList list(c);
    ASSERT_EQ(s->sendParamValue(1, value, length, 0), 0) << Describe(list.records());
    // The cut is written back to the parameter's record, so whoever reads the declared length
    // after the send sees 100, not 4000.
    EXPECT_EQ(s->getParamRecord(1)->length, k.cut);
    if (k.sqlType != SQL_LONGVARCHAR) {
      EXPECT_EQ(BufferOf(s, 1)->valueSize, k.cut);
    }
  }
}

// Every row starts from CHAR(10) or DECIMAL(10,2) and binds again. The same size or a smaller one
// passes; a larger size, precision or scale is refused, so DECIMAL(10,3) fails although its
// precision is still 10.
TEST_F(ParamValueTest, DefinedBindingMayNotGrow) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  struct Case {
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLSMALLINT digits;
    bool refused;
  } cases[] = {{SQL_CHAR, 20, 0, true},  {SQL_CHAR, 5, 0, false},   {SQL_CHAR, 10, 0, false},
               {SQL_DECIMAL, 12, 2, true}, {SQL_DECIMAL, 10, 3, true}, {SQL_DECIMAL, 8, 2, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.sqlType) + "(" + std::to_string(k.size) + "," + std::to_string(k.digits) + ")");
    CorvantisStatement* s = Prepared(c);
    ASSERT_NE(s, nullptr);
    char value[] = "1";
    SQLLEN length = 1;
    const bool decimal = k.sqlType == SQL_DECIMAL;
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, k.sqlType, decimal ? 10 : 10, decimal ? 2 : 0, value,
                               2, &length),
              SQL_SUCCESS);
    drvtest::CurrentList list(c);
    ASSERT_EQ(s->sendParamValue(1, value, length, 0), 0) << Describe(list.records());
    // What the first execution does after the values: the definition reaches the client core
    // and the framework keeps the description.
    ParamServerBuffer* b = BufferOf(s, 1);
    b->defined = 1;
    // Must come before the second bindParameter, which replaces the record's description; the
    // saved one is what the new binding can be compared with.
    s->getParamRecord(1)->saveDescription();
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, k.sqlType, k.size, k.digits, value, 2, &length),
              SQL_SUCCESS);
    const int rc = s->sendParamValue(1, value, length, 0);
    // Reset before the checks, so that the buffer is no longer marked as defined whichever way
    // they go and when the statement is dropped.
    b->defined = 0;  // nothing was defined at the client core really
    if (k.refused) {
      EXPECT_EQ(rc, 1);
      EXPECT_TRUE(HasState(list.records(), u"HY000")) << Describe(list.records());
      EXPECT_TRUE(HasText(list.records(), u"Data type for parameter 1 has changed since first SQLExecute call."))
          << Describe(list.records());
    } else {
      EXPECT_EQ(rc, 0) << Describe(list.records());
    }
  }
}

// The value is a single byte in every row, so a refusal can only come from the declared size times
// the number of rows. At four bytes a character, VARCHAR(8200) takes 32800 bytes a row, and 65535
// rows make 2149548000, just above the signed limit of 2147483647.
TEST_F(ParamValueTest, HugeArraysFailBeforeAllocating) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  struct Case {
    SQLSMALLINT sqlType;
    SQLULEN size;
    SQLULEN rows;
    bool fits;
  } cases[] = {// The largest parameter set (the framework caps it at 65535) of VARCHAR(20000): 5.2 GB,
               // which 32 bits would wrap into about 1 GB.
               {SQL_VARCHAR, 20000, 65535, false},
               {SQL_VARCHAR, 8200, 65535, false},    // 2.15 GB: past the signed 32-bit lengths
               {SQL_VARCHAR, 0x7FFFFFFF, 1, false},  // one element past them
               {SQL_VARBINARY, 8000, 1000, true}};
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.size) + " x " + std::to_string(k.rows));
    CorvantisStatement* s = Prepared(c);
    ASSERT_NE(s, nullptr);
    char value[] = "v";
    SQLLEN length = 1;
    const SQLSMALLINT cType = k.sqlType == SQL_VARBINARY ? SQL_C_BINARY : SQL_C_CHAR;
    ASSERT_EQ(s->bindParameter(1, SQL_PARAM_INPUT, cType, k.sqlType, k.size, 0, value, 1, &length), SQL_SUCCESS);
    // The attribute is an integer passed in the pointer argument, as ODBC does for such
    // attributes; it does not point to the count.
    ASSERT_TRUE(Succeeded(s->setStmtAttr(SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(k.rows), 0)))
        << Describe(drvtest::RecordsOf(s->diagnostics));
    // Set by hand, as the test calls the hook without an execution: these two fields say that a
    // parameter array is being sent and that this is its first row.
    s->batchParams = 1;
    s->paramArrayRow = 0;
    drvtest::CurrentList list(c);
    const int rc = s->sendParamValue(1, value, length, 0);
    ParamServerBuffer* b = BufferOf(s, 1);
    if (k.fits) {
      EXPECT_EQ(rc, 0) << Describe(list.records());
      EXPECT_EQ(b->capacity, k.rows);
      // No factor of four for binary data: 1000 rows of 8000 bytes are 8000000.
      EXPECT_EQ(b->allocatedSize, k.rows * k.size);
    } else {
      EXPECT_EQ(rc, 1);
      EXPECT_TRUE(HasState(list.records(), u"HY001")) << Describe(list.records());
      // Nothing half made: no arrays, no capacity.
      EXPECT_EQ(b->data, nullptr);
      EXPECT_EQ(b->lengths, nullptr);
      EXPECT_EQ(b->capacity, 0u);
    }
    // Ends the array state before the statement is dropped in TearDown.
    s->batchParams = 0;
  }
}

}  // namespace
