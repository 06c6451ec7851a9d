// Parameter values to server types (BaseStatement::convertCToSql): C values read and checked,
// taken through the SQL type's own kind, written in the transfer kind and code page.  Every case
// writes into a heap area of exactly its capacity, so that AddressSanitizer sees any byte written
// past it; the failure injector steps through a conversion that allocates; statements of one
// connection convert on several threads at once.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "convtest.h"
#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basestmt.h"
#include "fwtest.h"
#include "hxutilw/allocstep.h"
#include "hxutilw/statecapture.h"

using hxtest::AllocationStep;
using hxtest::StateCapture;

namespace {

// These constants serve both as the transfer code page of a call and as values of the connection's
// applicationCodePage and clientEncoding.
constexpr int32_t kUtf8 = 106;
constexpr int32_t kUtf16Le = 1014;
constexpr int32_t kUtf16Be = 1013;
constexpr int32_t k1252 = 2252;

// Each byte gives two upper-case digits, high half first, so 0x0A becomes "0A"; expected values in
// the tables must therefore be upper case. A length of 0 gives an empty string.
std::string hex(const unsigned char* data, uint32_t length) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (uint32_t i = 0; i < length; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 15];
  }
  return out;
}

// The cast keeps the low eight bits of each UTF-16 unit, which is enough to compare ASCII message
// texts but would garble other characters.
std::string narrowOf(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out += static_cast<char>(c);
  return out;
}

// One call and what it gave: the SQLSTATEs, the length, and the value as text (character
// targets decoded, binary as hex, other kinds as convtest::show writes them).
struct Result {
  // Starts at neither 0 nor 1, the two results the tests expect from a conversion.
  int rc = -1;
  std::string states;
  // Copied from the call on success only; after a failure it stays 0 and the value stays empty,
  // whatever the conversion did to its own length variable.
  uint32_t length = 0;
  std::string value;
  std::string firstText;  // the first record's text without the message prefix
};

// The tables fill this by position, so the order of the members is part of every row, and a new
// member belongs at the end with a default. To reach a late member a row spells out the ones
// before it: {SQL_C_SLONG, &kInt123, 4, SQL_INTEGER, 10, 0, KIND_CHAR, kUtf8, 3, false} asks for 3
// bytes of room and no length. The data is only pointed to and must outlive the call.
struct Call {
  SQLSMALLINT cType;
  const void* data;
  // Counted in bytes for wide text as well: u"123" is passed as 6.
  SQLLEN dataLength;
  SQLSMALLINT sqlType;
  SQLULEN columnSize = 0;
  SQLSMALLINT scale = 0;
  int transferKind = KIND_CHAR;
  int32_t transferCodePage = kUtf8;
  // Both what the conversion is told and the size run() allocates, so a row can place the end of
  // the heap block exactly where the value should end.
  uint32_t capacity = 64;
  // False passes a null length pointer; character output then has to carry a terminator, which
  // takes room of its own.
  bool withLength = true;
  // Describes the SQL side, not the C value: with 1, the byte 200 is accepted for TINYINT, and
  // with 0 it is refused with 22003.
  int isUnsigned = 0;
};

// One table row. A success may still expect a state, such as rc 0 with "01S07", because warnings
// are captured along with errors.
struct Case {
  const char* name;
  Call call;
  bool odbc2;
  int rc;
  // Several states are joined by commas in the order they were raised; an empty string demands
  // that no diagnostic was raised at all.
  const char* states;
  const char* value;  // null: not examined (failures)
};

// Each test gets its own handles and statement, so changes to the connection's code pages or the
// environment's flags do not carry over into the next test.
class Params : public ::testing::Test {
 public:
  Params() { stmt = new fwtest::TestStatement(h.conn); }
  // The destructor body runs before the members are destroyed, so the statement is gone before h
  // gives up the connection it was built on.
  ~Params() override { delete stmt; }

  // Replaces the whole flags word, so any other flag is cleared too. The setting lasts until the
  // next call: a run() that follows table() works under the behaviour of the last row.
  void odbc2(bool on) { h.env->flags = on ? static_cast<uint32_t>(BaseEnv::Odbc2Behaviour) : 0u; }

  // Rows are checked with EXPECT, so one wrong row does not hide the ones after it. The value is
  // compared only after a successful call, since run() leaves it empty on failure and a second
  // mismatch would add nothing.
  void table(const Case* cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const Case& c = cases[i];
      // Puts the row's name into every failure message raised in this pass of the loop; without it
      // all rows would report the same source position.
      SCOPED_TRACE(c.name);
      odbc2(c.odbc2);
      Result r = run(c.call);
      EXPECT_EQ(r.rc, c.rc);
      EXPECT_EQ(r.states, c.states);
      if (c.value != nullptr && r.rc == 0) {
        EXPECT_EQ(r.value, c.value);
      }
    }
  }

  // Performs one conversion as the row describes it and turns the output area back into text, so
  // that unlike targets can be compared with plain strings.
  Result run(const Call& c) {
    // Has to exist before the conversion, because the states and the first message are read from
    // what it collected during that call.
    StateCapture diags;
    // Exactly the capacity, filled with garbage: nothing may rely on a zeroed area.
    std::unique_ptr<unsigned char[]> area(new unsigned char[c.capacity == 0 ? 1 : c.capacity]);
    // A capacity of 0 still gets one byte of memory, while the conversion is told 0.
    std::memset(area.get(), 0xA5, c.capacity == 0 ? 1 : c.capacity);
    Result r;
    // A value no conversion here can produce, so a success that forgot to set the length could not
    // pass for an empty value.
    uint32_t length = 0xFFFFFFFF;
    // The final 0 means the value has no parameter number, so no application record is consulted
    // and a SQL_NUMERIC_STRUCT keeps its own scale.
    r.rc = stmt->convertCToSql(c.cType, c.columnSize, c.scale, c.isUnsigned, c.data, c.dataLength, c.sqlType,
                               c.transferKind, c.transferCodePage, area.get(), c.withLength ? &length : nullptr,
                               c.capacity, 0);
    r.states = convtest::statesOf(diags);
    if (diags.size() > 0) r.firstText = narrowOf(diags.records()[0].text);
    if (r.rc == 0) {
      // Without a length from the call, the end of the text is found by its terminator. Other
      // kinds keep length 0 here, so a binary or packed row with withLength false would read back
      // as empty.
      if (!c.withLength) {
        length = 0;
        if (c.transferKind == KIND_CHAR) {
          // In UTF-16 one zero byte is not an end: "a" is 61 00 in little-endian order. Only a
          // whole unit of two zero bytes, met at a unit boundary, stops the scan.
          const bool wide = c.transferCodePage == kUtf16Le || c.transferCodePage == kUtf16Be;
          // For "abc" in UTF-16LE with 8 bytes the scan moves 0, 2, 4, 6 and stops at the zero
          // unit at 6. If the terminator were missing, the 0xA5 fill would carry the scan to the
          // capacity, and the wrong length would show in the value.
          const uint32_t unit = wide ? 2 : 1;
          while (length + unit <= c.capacity && (area[length] != 0 || (wide && area[length + 1] != 0))) length += unit;
        }
      }
      r.length = length;
      if (c.transferKind == KIND_CHAR) {
        // Big-endian units are put together by hand, and the cast then keeps the low byte: 00 37
        // gives '7'. That suits the ASCII values of these rows; a character above 0xFF would lose
        // its high byte.
        if (c.transferCodePage == kUtf16Be) {
          for (uint32_t i = 0; i + 1 < length; i += 2) r.value += static_cast<char>(area[i + 1] | area[i] << 8);
        } else {
          // The expected text of a narrow target is in the target's own code page: the same é is
          // written \xc3\xa9 in a UTF-8 row and \xe9 in a 1252 row.
          r.value = convtest::decode(area.get(), length, static_cast<uint32_t>(c.transferCodePage));
        }
      } else if (c.transferKind == KIND_BINARY || c.transferKind == KIND_PACKED) {
        // Packed decimals are compared as raw bytes, sign included: 1.25 at precision 5 and scale
        // 2 must read "00125C", three bytes with the digits 00125 and the sign in the last half
        // byte.
        r.value = hex(area.get(), length);
      } else {
        // The kind alone decides how many bytes are read here; the reported length plays no part
        // in the comparison.
        r.value = convtest::show(c.transferKind, area.get());
      }
    }
    return r;
  }

  fwtest::Handles h;
  // Owned by the fixture and deleted in its destructor. Tests that hang local descriptors on it
  // must take them off again before those go out of scope.
  fwtest::TestStatement* stmt;
};



// ---------------------------------------------------------------- values of the C types

const int32_t kInt123 = 123;
// Above both 32767 and 65535, so it fits no 16-bit integer, signed or unsigned, but does fit
// INTEGER.
const int32_t kInt70000 = 70000;
const int32_t kIntMinus5 = -5;
const double kDouble15 = 1.5;
// Far beyond the largest single-precision value, about 3.4e38, so it is out of range for REAL
// although DOUBLE holds it.
const double kDoubleBig = 1e300;
// Exactly representable in binary, so its text is "1.25" with no rounding digits behind it.
const float kReal125 = 1.25f;
const int16_t kShort7 = 7;
const uint8_t kBit1 = 1;
// Above 127 and below 256: out of range for a signed tinyint, in range for an unsigned one.
const uint8_t kByte200 = 200;
// Above 2147483647, so it needs BIGINT.
const int64_t kBig = 9000000000LL;
// 2^64-1, the top of the unsigned 64-bit range and about twice the signed maximum.
const uint64_t kUBigMax = 18446744073709551615ULL;
// Has no finite decimal form, so any text of it longer than the column must be shortened.
const double kThird = 1.0 / 3.0;
const char16_t kWide123[] = u"123";
const SQL_DATE_STRUCT kFeb30{2001, 2, 30};
const SQL_DATE_STRUCT kDate{2001, 2, 3};
// 1900 is divisible by 100 but not by 400, so it is no leap year; a check by four alone would let
// this date through.
const SQL_DATE_STRUCT kLeapDay1900{1900, 2, 29};
const SQL_TIME_STRUCT kTime{10, 11, 12};
const SQL_TIME_STRUCT kHour24{24, 0, 0};
const SQL_TIME_STRUCT kSecond60{23, 59, 60};
// ODBC counts the fraction in nanoseconds: 500000000 is half a second.
const SQL_TIMESTAMP_STRUCT kStamp{2001, 2, 3, 10, 11, 12, 500000000};
// One more than 999999999, the largest fraction that is still below a whole second.
const SQL_TIMESTAMP_STRUCT kStampBadFraction{2001, 2, 3, 10, 11, 12, 1000000000};
const SQL_TIMESTAMP_STRUCT kStampBadMinute{2001, 2, 3, 10, 60, 12, 0};
const SQL_TIMESTAMP_STRUCT kStampBadDay{2001, 4, 31, 0, 0, 0, 0};

// Builds magnitude / 10^scale, negative when sign is 0. numeric(12345, 2, 1) is 123.45, and
// numeric(5, -2, 1) is 5 times 100, that is 500. Only the low eight bytes of val are filled; the
// initialiser leaves the others zero.
SQL_NUMERIC_STRUCT numeric(uint64_t magnitude, int8_t scale, uint8_t sign) {
  SQL_NUMERIC_STRUCT n{};
  n.precision = 38;
  n.scale = static_cast<SQLSCHAR>(scale);
  n.sign = sign;
  // The magnitude is stored lowest byte first: 12345 is 0x3039, so val starts with 39 30.
  for (int i = 0; i < 8; ++i) n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
  return n;
}
const SQL_NUMERIC_STRUCT kNumMinus12345 = numeric(12345, 2, 0);
const SQL_NUMERIC_STRUCT kNum12345 = numeric(12345, 2, 1);
const SQL_NUMERIC_STRUCT kNumScaleMinus2 = numeric(5, -2, 1);
// A zero that carries the negative sign; it must come out as "0", without a minus.
const SQL_NUMERIC_STRUCT kNumZero = numeric(0, 3, 0);

// The SQL type sets the range even when the transfer kind could carry more. 70000 is refused for
// SMALLINT both as text and as a 32-bit integer, yet passes as text for INTEGER; -5 passes for
// TINYINT sent as BIGINT but not for an unsigned SMALLINT.
TEST_F(Params, NumbersThroughTheSqlTypesKind) {
  // Lost digits split by behaviour: text 12.7 to INTEGER fails with 22001 under ODBC 3 and gives
  // 12 with 01S07 under ODBC 2. NUMERIC targets differ, since 1.5 becomes 1 with no warning under
  // ODBC 3. For VARCHAR under ODBC 2 only fraction digits may go: 123.45 in five characters is
  // "123.4", while in two characters the integer part no longer fits and 22003 results.
  const Case cases[] = {
      {"text 123 to INTEGER", {SQL_C_CHAR, "123", 3, SQL_INTEGER, 10, 0, KIND_SINTEGER}, false, 0, "", "123"},
      {"text 12.7 to INTEGER, ODBC 3", {SQL_C_CHAR, "12.7", 4, SQL_INTEGER, 10, 0, KIND_SINTEGER}, false, 1, "22001",
       nullptr},
      {"text 12.7 to INTEGER, ODBC 2", {SQL_C_CHAR, "12.7", 4, SQL_INTEGER, 10, 0, KIND_SINTEGER}, true, 0, "01S07",
       "12"},
      {"text abc to INTEGER", {SQL_C_CHAR, "abc", 3, SQL_INTEGER, 10, 0, KIND_SINTEGER}, false, 1, "22018", nullptr},
      {"70000 to SMALLINT as text: the small-integer range first",
       {SQL_C_SLONG, &kInt70000, 4, SQL_SMALLINT, 5, 0, KIND_CHAR}, false, 1, "22003", nullptr},
      {"70000 to SMALLINT as INTEGER", {SQL_C_SLONG, &kInt70000, 4, SQL_SMALLINT, 5, 0, KIND_SINTEGER}, false, 1,
       "22003", nullptr},
      {"70000 to INTEGER as text", {SQL_C_SLONG, &kInt70000, 4, SQL_INTEGER, 10, 0, KIND_CHAR}, false, 0, "", "70000"},
      {"-5 to an unsigned SMALLINT as text",
       {SQL_C_SLONG, &kIntMinus5, 4, SQL_SMALLINT, 5, 0, KIND_CHAR, kUtf8, 64, true, 1}, false, 1, "22003", nullptr},
      {"-5 to TINYINT as BIGINT", {SQL_C_SLONG, &kIntMinus5, 4, SQL_TINYINT, 3, 0, KIND_SBIGINT}, false, 0, "", "-5"},
      {"200 unsigned tinyint to TINYINT as INTEGER",
       {SQL_C_UTINYINT, &kByte200, 1, SQL_TINYINT, 3, 0, KIND_SINTEGER}, false, 1, "22003", nullptr},
      {"200 to an unsigned TINYINT as INTEGER",
       {SQL_C_UTINYINT, &kByte200, 1, SQL_TINYINT, 3, 0, KIND_SINTEGER, kUtf8, 64, true, 1}, false, 0, "", "200"},
      {"9e9 to INTEGER as text", {SQL_C_SBIGINT, &kBig, 8, SQL_INTEGER, 10, 0, KIND_CHAR}, false, 1, "22003", nullptr},
      {"9e9 to BIGINT as text", {SQL_C_SBIGINT, &kBig, 8, SQL_BIGINT, 19, 0, KIND_CHAR}, false, 0, "", "9000000000"},
      {"1e300 to REAL as DOUBLE", {SQL_C_DOUBLE, &kDoubleBig, 8, SQL_REAL, 7, 0, KIND_DOUBLE}, false, 1, "22003",
       nullptr},
      {"1.25 real to DOUBLE as text", {SQL_C_FLOAT, &kReal125, 4, SQL_DOUBLE, 15, 0, KIND_CHAR}, false, 0, "", "1.25"},
      {"1.5 to BIT as text, ODBC 3", {SQL_C_DOUBLE, &kDouble15, 8, SQL_BIT, 1, 0, KIND_CHAR}, false, 1, "22001",
       nullptr},
      {"bit 1 to BIT as text", {SQL_C_BIT, &kBit1, 1, SQL_BIT, 1, 0, KIND_CHAR}, false, 0, "", "1"},
      {"7 to SMALLINT as UTF-16LE text", {SQL_C_SSHORT, &kShort7, 2, SQL_SMALLINT, 5, 0, KIND_CHAR, kUtf16Le}, false, 0,
       "", "7"},
      {"7 to SMALLINT as UTF-16BE text", {SQL_C_SSHORT, &kShort7, 2, SQL_SMALLINT, 5, 0, KIND_CHAR, kUtf16Be}, false, 0,
       "", "7"},
      {"1.5 to NUMERIC(5,0), ODBC 3: no warning", {SQL_C_DOUBLE, &kDouble15, 8, SQL_NUMERIC, 5, 0, KIND_CHAR}, false, 0,
       "", "1"},
      {"1.5 to NUMERIC(5,0) as a record", {SQL_C_DOUBLE, &kDouble15, 8, SQL_NUMERIC, 5, 0, KIND_DECIMAL, kUtf8, 88}, false, 0, "",
       "0.1E1"},
      {"1.5 to NUMERIC(5,0), ODBC 2", {SQL_C_DOUBLE, &kDouble15, 8, SQL_NUMERIC, 5, 0, KIND_CHAR}, true, 0, "01S07",
       "1"},
      {"text 123456 to NUMERIC(5,0)", {SQL_C_CHAR, "123456", 6, SQL_NUMERIC, 5, 0, KIND_DECIMAL, kUtf8, 88}, false, 1, "22003",
       nullptr},
      {"text 1.25 to NUMERIC(5,2) packed", {SQL_C_CHAR, "1.25", 4, SQL_DECIMAL, 5, 2, KIND_PACKED}, false, 0, "",
       "00125C"},
      {"numeric -123.45 to NUMERIC(10,2) as text",
       {SQL_C_NUMERIC, &kNumMinus12345, 19, SQL_NUMERIC, 10, 2, KIND_CHAR}, false, 0, "", "-123.45"},
      {"numeric -123.45 to DOUBLE", {SQL_C_NUMERIC, &kNumMinus12345, 19, SQL_DOUBLE, 15, 0, KIND_DOUBLE}, false, 0, "",
       "-123.45"},
      {"numeric 123.45 to VARCHAR", {SQL_C_NUMERIC, &kNum12345, 19, SQL_VARCHAR, 10, 0, KIND_CHAR}, false, 0, "",
       "123.45"},
      {"numeric 123.45 to VARCHAR(5), ODBC 3", {SQL_C_NUMERIC, &kNum12345, 19, SQL_VARCHAR, 5, 0, KIND_CHAR}, false, 1,
       "22001", nullptr},
      {"numeric 123.45 to VARCHAR(5), ODBC 2", {SQL_C_NUMERIC, &kNum12345, 19, SQL_VARCHAR, 5, 0, KIND_CHAR}, true, 0,
       "01S07", "123.4"},
      {"numeric 123.45 to VARCHAR(2), ODBC 2", {SQL_C_NUMERIC, &kNum12345, 19, SQL_VARCHAR, 2, 0, KIND_CHAR}, true, 1,
       "22003", nullptr},
      {"numeric 5E2 (scale -2) to INTEGER", {SQL_C_NUMERIC, &kNumScaleMinus2, 19, SQL_INTEGER, 10, 0, KIND_SINTEGER},
       false, 0, "", "500"},
      {"numeric zero with sign 0 to INTEGER", {SQL_C_NUMERIC, &kNumZero, 19, SQL_INTEGER, 10, 0, KIND_SINTEGER}, false,
       0, "", "0"},
      {"123 to VARCHAR(2), ODBC 3", {SQL_C_SLONG, &kInt123, 4, SQL_VARCHAR, 2, 0, KIND_CHAR}, false, 1, "22001", nullptr},
      {"123 to VARCHAR(2), ODBC 2", {SQL_C_SLONG, &kInt123, 4, SQL_VARCHAR, 2, 0, KIND_CHAR}, true, 1, "22003", nullptr},
      {"123 to VARCHAR(3)", {SQL_C_SLONG, &kInt123, 4, SQL_VARCHAR, 3, 0, KIND_CHAR}, false, 0, "", "123"},
      {"wide text 123 to INTEGER", {SQL_C_WCHAR, kWide123, 6, SQL_INTEGER, 10, 0, KIND_SINTEGER}, false, 0, "", "123"},
      {"2^64-1 to BIGINT as text", {SQL_C_UBIGINT, &kUBigMax, 8, SQL_BIGINT, 19, 0, KIND_CHAR}, false, 1, "22003",
       nullptr},
      {"2^64-1 to an unsigned BIGINT as text",
       {SQL_C_UBIGINT, &kUBigMax, 8, SQL_BIGINT, 20, 0, KIND_CHAR, kUtf8, 64, true, 1}, false, 0, "",
       "18446744073709551615"},
      {"1/3 to VARCHAR(10), ODBC 3", {SQL_C_DOUBLE, &kThird, 8, SQL_VARCHAR, 10, 0, KIND_CHAR}, false, 1, "22001",
       nullptr},
      {"1/3 to VARCHAR(10), ODBC 2", {SQL_C_DOUBLE, &kThird, 8, SQL_VARCHAR, 10, 0, KIND_CHAR}, true, 0, "01S07",
       nullptr},
      {"bit to VARCHAR(1)", {SQL_C_BIT, &kBit1, 1, SQL_VARCHAR, 1, 0, KIND_CHAR}, false, 0, "", "1"},
      {"123 to WVARCHAR in UTF-16BE", {SQL_C_SLONG, &kInt123, 4, SQL_WVARCHAR, 10, 0, KIND_CHAR, kUtf16Be}, false, 0, "",
       "123"},
  };
  // The count works because cases is a true array here; through a pointer the division would give
  // a wrong number. The ODBC 2 row for 1/3 succeeds with a null value, so only its result and
  // warning are checked, not its digits.
  table(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(Params, DecimalRecordTargetsGetTheirApproximateFlagSet) {
  // The area is filled with garbage: a NUMERIC record must still be scale-checked (its flag
  // cleared), a DOUBLE one stored without scale checks (its flag preset).
  Result r = run({SQL_C_CHAR, "1.234", 5, SQL_NUMERIC, 5, 2, KIND_DECIMAL, kUtf8, 88});
  // At scale 2 the last digit of 1.234 would be lost, and for a NUMERIC record that is an error,
  // not a rounding.
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.states, "22001");
  r = run({SQL_C_CHAR, "1.23", 4, SQL_NUMERIC, 5, 2, KIND_DECIMAL, kUtf8, 88});
  EXPECT_EQ(r.rc, 0);
  // Records are shown as a fraction with a power of ten: 0.123E1 is 1.23.
  EXPECT_EQ(r.value, "0.123E1");
  r = run({SQL_C_CHAR, "1.234", 5, SQL_DOUBLE, 15, 0, KIND_DECIMAL, kUtf8, 88});
  EXPECT_EQ(r.rc, 0);
  // The same 1.234 that NUMERIC(5,2) refused keeps all its digits for DOUBLE; the trailing tilde
  // appears for this approximate target and not for the NUMERIC one above.
  EXPECT_EQ(r.value, "0.1234E1~");
  // A record needs its 88 bytes; a smaller area is refused before anything is written.
  r = run({SQL_C_CHAR, "1", 1, SQL_NUMERIC, 5, 0, KIND_DECIMAL, kUtf8, 87});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.states, "HY000");
}

// ---------------------------------------------------------------- dates and times

TEST_F(Params, DateAndTimeStructuresAreChecked) {
  // An impossible date or time in a structure gives 22007 when it goes to a date or time type
  // under ODBC 3, but 22008 for character targets and under ODBC 2. Unreadable text gives 22018
  // instead. A fraction of .5 seconds is refused for a plain TIME with 22008, kept by the transfer
  // kind with a fraction, cut to the scale for TIMESTAMP(3), and written with nine digits into
  // VARCHAR whatever the scale says: 29 characters, too many for VARCHAR(20).
  const Case cases[] = {
      {"2001-02-30 to DATE", {SQL_C_TYPE_DATE, &kFeb30, 6, SQL_TYPE_DATE, 10, 0, KIND_DATE}, false, 1, "22007",
       nullptr},
      {"2001-02-30 to CHAR", {SQL_C_TYPE_DATE, &kFeb30, 6, SQL_CHAR, 20, 0, KIND_CHAR}, false, 1, "22008", nullptr},
      {"2001-02-30 to DATE, ODBC 2", {SQL_C_TYPE_DATE, &kFeb30, 6, SQL_TYPE_DATE, 10, 0, KIND_DATE}, true, 1, "22008",
       nullptr},
      {"1900-02-29 to DATE", {SQL_C_TYPE_DATE, &kLeapDay1900, 6, SQL_TYPE_DATE, 10, 0, KIND_DATE}, false, 1, "22007",
       nullptr},
      {"2001-02-03 to DATE", {SQL_C_TYPE_DATE, &kDate, 6, SQL_TYPE_DATE, 10, 0, KIND_DATE}, false, 0, "", "2001-02-03"},
      {"2001-02-03 to DATE as text", {SQL_C_TYPE_DATE, &kDate, 6, SQL_TYPE_DATE, 10, 0, KIND_CHAR}, false, 0, "",
       "2001-02-03"},
      {"2001-02-03 to TIMESTAMP", {SQL_C_TYPE_DATE, &kDate, 6, SQL_TYPE_TIMESTAMP, 19, 0, KIND_TIMESTAMP}, false, 0, "",
       "2001-02-03 00:00:00.000000000"},
      {"24:00:00 to TIME", {SQL_C_TYPE_TIME, &kHour24, 6, SQL_TYPE_TIME, 8, 0, KIND_TIME}, false, 1, "22007", nullptr},
      {"23:59:60 to TIME", {SQL_C_TYPE_TIME, &kSecond60, 6, SQL_TYPE_TIME, 8, 0, KIND_TIME}, false, 1, "22007",
       nullptr},
      {"10:11:12 to TIME", {SQL_C_TYPE_TIME, &kTime, 6, SQL_TYPE_TIME, 8, 0, KIND_TIME}, false, 0, "", "10:11:12"},
      {"timestamp fraction 10^9", {SQL_C_TYPE_TIMESTAMP, &kStampBadFraction, 16, SQL_TYPE_TIMESTAMP, 29, 9,
                                    KIND_TIMESTAMP}, false, 1, "22007", nullptr},
      {"timestamp minute 60", {SQL_C_TYPE_TIMESTAMP, &kStampBadMinute, 16, SQL_TYPE_TIMESTAMP, 29, 9, KIND_TIMESTAMP},
       false, 1, "22007", nullptr},
      {"timestamp 04-31 to VARCHAR", {SQL_C_TYPE_TIMESTAMP, &kStampBadDay, 16, SQL_VARCHAR, 29, 9, KIND_CHAR}, false,
       1, "22008", nullptr},
      {"timestamp to VARCHAR: nine fraction digits",
       {SQL_C_TYPE_TIMESTAMP, &kStamp, 16, SQL_VARCHAR, 40, 0, KIND_CHAR}, false, 0, "",
       "2001-02-03 10:11:12.500000000"},
      {"timestamp to VARCHAR(20), ODBC 3", {SQL_C_TYPE_TIMESTAMP, &kStamp, 16, SQL_VARCHAR, 20, 0, KIND_CHAR}, false, 1,
       "22001", nullptr},
      {"timestamp to TIMESTAMP(3) as text", {SQL_C_TYPE_TIMESTAMP, &kStamp, 16, SQL_TYPE_TIMESTAMP, 23, 3, KIND_CHAR},
       false, 0, "", "2001-02-03 10:11:12.500"},
      {"timestamp to TIME, ODBC 3: the fraction is lost",
       {SQL_C_TYPE_TIMESTAMP, &kStamp, 16, SQL_TYPE_TIME, 8, 0, KIND_TIME}, false, 1, "22008", nullptr},
      {"timestamp to TIME as time with fraction",
       {SQL_C_TYPE_TIMESTAMP, &kStamp, 16, SQL_TYPE_TIME, 8, 0, KIND_TIME_FRACTION}, false, 0, "",
       "10:11:12.500000000"},
      {"escape text to DATE", {SQL_C_CHAR, "{d '2001-02-03'}", 16, SQL_TYPE_DATE, 10, 0, KIND_DATE}, false, 0, "",
       "2001-02-03"},
      {"quoted timestamp text to TIME", {SQL_C_CHAR, "'2001-02-03 10:11:12'", 21, SQL_TYPE_TIME, 8, 0, KIND_TIME}, false,
       0, "", "10:11:12"},
      {"quoted timestamp text to DATE", {SQL_C_CHAR, "'2001-02-03 10:11:12'", 21, SQL_TYPE_DATE, 10, 0, KIND_DATE},
       false, 0, "", "2001-02-03"},
      {"escape text to DATE as text", {SQL_C_CHAR, "{d '2001-02-03'}", 16, SQL_TYPE_DATE, 10, 0, KIND_CHAR}, false, 0,
       "", "2001-02-03"},
      {"plain text to TIMESTAMP", {SQL_C_CHAR, "2001-02-03 10:11:12", 19, SQL_TYPE_TIMESTAMP, 19, 0, KIND_TIMESTAMP},
       false, 0, "", "2001-02-03 10:11:12.000000000"},
      {"bad date text, ODBC 3", {SQL_C_CHAR, "2001-0x-03", 10, SQL_TYPE_DATE, 10, 0, KIND_DATE}, false, 1, "22018",
       nullptr},
      {"one quote only", {SQL_C_CHAR, "'2001-02-03", 11, SQL_TYPE_DATE, 10, 0, KIND_DATE}, false, 1, "22018", nullptr},
  };
  table(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(Params, WideDateTextInEveryCodePage) {
  // Sixteen units, so 32 bytes: four before the date, ten for it and two after it.
  const std::u16string quoted = u"{d '2001-02-03'}";
  // The connection's clientEncoding says how SQL_C_WCHAR data is to be read; the call itself
  // carries only the target's code page.
  h.conn->clientEncoding = kUtf16Le;
  // The length is in bytes, hence twice the number of UTF-16 units.
  Result r = run({SQL_C_WCHAR, quoted.data(), static_cast<SQLLEN>(2 * quoted.size()), SQL_TYPE_DATE, 10, 0, KIND_DATE});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.value, "2001-02-03");
  // UTF-16 in the big-endian or byte-order-marked forms has no reader of quotes here.
  h.conn->clientEncoding = kUtf16Be;
  r = run({SQL_C_WCHAR, quoted.data(), static_cast<SQLLEN>(2 * quoted.size()), SQL_TYPE_DATE, 10, 0, KIND_DATE});
  // The bytes are the same as in the call that succeeded; only the declared encoding changed, and
  // the conversion refuses rather than misreads them.
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.states, "HY000");
  // A date for a wide column in UTF-16LE and UTF-16BE.
  h.conn->clientEncoding = kUtf16Le;
  r = run({SQL_C_TYPE_DATE, &kDate, 6, SQL_WVARCHAR, 10, 0, KIND_CHAR, kUtf16Le});
  // A failed call would leave the value empty, so this comparison also covers the result code,
  // which is not checked by itself.
  EXPECT_EQ(r.value, "2001-02-03");
  // Ten characters of two bytes each, from a column size of 10: for this date text the column size
  // limits characters, not bytes.
  EXPECT_EQ(r.length, 20u);
  r = run({SQL_C_TYPE_DATE, &kDate, 6, SQL_WVARCHAR, 10, 0, KIND_CHAR, kUtf16Be});
  EXPECT_EQ(r.value, "2001-02-03");
}

// ---------------------------------------------------------------- binary images

TEST_F(Params, BinaryImagesMustHaveTheirTypesSize) {
  const unsigned char three[3] = {1, 0, 0};
  // 0x01020304 is 16909060. The bytes are taken from the host's own int32_t, so the row does not
  // depend on the byte order of the machine.
  const int32_t four = 0x01020304;
  const unsigned char five[5] = {1, 2, 3, 4, 5};
  const unsigned char packed[3] = {0x12, 0x34, 0x5D};  // -123.45 at precision 5, scale 2
  const double d = 2.5;
  // An image for a fixed-size type must match that size exactly; longer is as wrong as shorter.
  // DECIMAL(7,2) needs 4 bytes, seven digits and a sign at two to a byte, so the 3-byte image is
  // refused for text but accepted into a record. Binary and character columns have no fixed size:
  // excess data is 22001 under ODBC 3, and under ODBC 2 it is cut with the warning 01004. As hex
  // text each byte takes two characters, so 5 bytes need 10 bytes of UTF-8 or 20 of UTF-16.
  const Case cases[] = {
      {"3 bytes to INTEGER", {SQL_C_BINARY, three, 3, SQL_INTEGER, 10, 0, KIND_SINTEGER}, false, 1, "22003", nullptr},
      {"5 bytes to INTEGER", {SQL_C_BINARY, five, 5, SQL_INTEGER, 10, 0, KIND_SINTEGER}, false, 1, "22003", nullptr},
      {"4 bytes to INTEGER", {SQL_C_BINARY, &four, 4, SQL_INTEGER, 10, 0, KIND_SINTEGER}, false, 0, "", "16909060"},
      {"4 bytes to INTEGER as text", {SQL_C_BINARY, &four, 4, SQL_INTEGER, 10, 0, KIND_CHAR}, false, 0, "", "16909060"},
      {"8 bytes to DOUBLE as text", {SQL_C_BINARY, &d, 8, SQL_DOUBLE, 15, 0, KIND_CHAR}, false, 0, "", "2.5"},
      {"packed -123.45 to DECIMAL(5,2)", {SQL_C_BINARY, packed, 3, SQL_DECIMAL, 5, 2, KIND_CHAR}, false, 0, "",
       "-123.45"},
      {"packed short of DECIMAL(7,2)", {SQL_C_BINARY, packed, 3, SQL_DECIMAL, 7, 2, KIND_CHAR}, false, 1, "22003",
       nullptr},
      {"packed short of DECIMAL(7,2) into a record", {SQL_C_BINARY, packed, 3, SQL_DECIMAL, 7, 2, KIND_DECIMAL, kUtf8,
                                                       88}, false, 0, "", "-0.12345E3"},
      {"5 bytes to VARBINARY(3), ODBC 3", {SQL_C_BINARY, five, 5, SQL_VARBINARY, 3, 0, KIND_BINARY}, false, 1, "22001",
       nullptr},
      {"5 bytes to VARBINARY(3), ODBC 2: cut", {SQL_C_BINARY, five, 5, SQL_VARBINARY, 3, 0, KIND_BINARY}, true, 0,
       "01004", "010203"},
      {"5 bytes to VARBINARY(5)", {SQL_C_BINARY, five, 5, SQL_VARBINARY, 5, 0, KIND_BINARY, kUtf8, 5}, false, 0, "",
       "0102030405"},
      {"5 bytes to VARBINARY(5) in 4 bytes of room, ODBC 3",
       {SQL_C_BINARY, five, 5, SQL_VARBINARY, 5, 0, KIND_BINARY, kUtf8, 4}, false, 1, "22001", nullptr},
      {"5 bytes to VARBINARY as hex text", {SQL_C_BINARY, five, 5, SQL_VARBINARY, 5, 0, KIND_CHAR, kUtf8, 10}, false, 0,
       "", "0102030405"},
      {"5 bytes to VARBINARY as hex text in 9 bytes", {SQL_C_BINARY, five, 5, SQL_VARBINARY, 5, 0, KIND_CHAR, kUtf8, 9},
       false, 1, "22001", nullptr},
      {"5 bytes to VARBINARY as UTF-16 hex", {SQL_C_BINARY, five, 5, SQL_VARBINARY, 5, 0, KIND_CHAR, kUtf16Le, 20},
       false, 0, "", "0102030405"},
      {"5 bytes to VARCHAR(3), ODBC 3", {SQL_C_BINARY, "abcde", 5, SQL_VARCHAR, 3, 0, KIND_CHAR}, false, 1, "22001",
       nullptr},
      {"5 bytes to VARCHAR(3), ODBC 2", {SQL_C_BINARY, "abcde", 5, SQL_VARCHAR, 3, 0, KIND_CHAR}, true, 0, "01004",
       "abc"},
  };
  table(cases, sizeof cases / sizeof cases[0]);
  Result r = run({SQL_C_BINARY, three, 3, SQL_INTEGER, 10, 0, KIND_SINTEGER});
  // Pins the exact message, with both byte counts filled in and two spaces between the sentences;
  // a change to the wording has to be made here too.
  EXPECT_EQ(r.firstText,
            "A SQL_C_BINARY parameter was passed an incorrect number of bytes.  Expecting 4 bytes, application passed 3 "
            "bytes.");
}

// A connection whose server takes some types as raw bytes.
class RawConnection : public fwtest::TestConnection {
 public:
  using fwtest::TestConnection::TestConnection;
  // Treating only INTEGER as raw is enough for the test, since a plain connection refuses 3 bytes
  // for INTEGER with 22003 and the effect of the override is therefore visible.
  int isRawBinaryType(SQLSMALLINT sqlType) override { return sqlType == SQL_INTEGER ? 1 : 0; }
};

// For a raw type the size of the SQL type no longer matters, only the room in the area. Three
// bytes pass where an INTEGER has four, and a capacity of 2 makes the same value fail with 22001.
TEST(ParamsRaw, RawTypesAreCopiedUnchangedUpToTheArea) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  // The fixture builds a plain connection, so this test makes its own handles and has to delete
  // them itself.
  auto* conn = new RawConnection(env);
  auto* stmt = new fwtest::TestStatement(conn);
  StateCapture diags;
  const unsigned char three[3] = {7, 8, 9};
  // Exactly as long as the value, so a conversion that widened it to four bytes would write past
  // the block.
  std::unique_ptr<unsigned char[]> area(new unsigned char[3]);
  uint32_t length = 0;
  EXPECT_EQ(stmt->convertCToSql(SQL_C_BINARY, 10, 0, 0, three, 3, SQL_INTEGER, KIND_SINTEGER, kUtf8, area.get(),
                                &length, 3, 0),
            0);
  EXPECT_EQ(length, 3u);
  EXPECT_EQ(hex(area.get(), 3), "070809");
  EXPECT_EQ(stmt->convertCToSql(SQL_C_BINARY, 10, 0, 0, three, 3, SQL_INTEGER, KIND_SINTEGER, kUtf8, area.get(),
                                &length, 2, 0),
            1);
  // The capture spans both calls, so a single state here also shows that the first call raised
  // nothing.
  EXPECT_EQ(convtest::statesOf(diags), "22001");
  // Children go before their parents: the statement refers to the connection and the connection to
  // the environment.
  delete stmt;
  delete conn;
  delete env;
}

// ---------------------------------------------------------------- hexadecimal text

TEST_F(Params, HexTextForBinaryColumns) {
  // Four digits in mixed case: 8 bytes of UTF-16 that become the 2 bytes 0A 1B, exactly the room
  // its row gives.
  const std::u16string wide = u"0a1B";
  // Two digits make a byte, in either case. An odd count is completed with a zero at the end, not
  // at the front: "0a1" becomes 0A 10. Too many digits fail with 22001 under ODBC 2 as well,
  // unlike SQL_C_BINARY data, which ODBC 2 cuts with a warning. "0A1B2C" is 3 bytes, so it fails
  // in an area of 2 and fits one of 3.
  const Case cases[] = {
      {"0A1G", {SQL_C_CHAR, "0A1G", 4, SQL_BINARY, 10, 0, KIND_BINARY}, false, 1, "22018", nullptr},
      {"0a1b", {SQL_C_CHAR, "0a1b", 4, SQL_BINARY, 10, 0, KIND_BINARY}, false, 0, "", "0A1B"},
      {"odd digit count", {SQL_C_CHAR, "0a1", 3, SQL_BINARY, 10, 0, KIND_BINARY}, false, 0, "", "0A10"},
      {"empty", {SQL_C_CHAR, "", 0, SQL_VARBINARY, 10, 0, KIND_BINARY}, false, 0, "", ""},
      {"more bytes than the column", {SQL_C_CHAR, "0A1B2C", 6, SQL_VARBINARY, 2, 0, KIND_BINARY}, false, 1, "22001",
       nullptr},
      {"more bytes than the column, ODBC 2", {SQL_C_CHAR, "0A1B2C", 6, SQL_VARBINARY, 2, 0, KIND_BINARY}, true, 1,
       "22001", nullptr},
      {"more bytes than the area", {SQL_C_CHAR, "0A1B2C", 6, SQL_VARBINARY, 10, 0, KIND_BINARY, kUtf8, 2}, false, 1,
       "22001", nullptr},
      {"exactly the area", {SQL_C_CHAR, "0A1B2C", 6, SQL_VARBINARY, 10, 0, KIND_BINARY, kUtf8, 3}, false, 0, "",
       "0A1B2C"},
      {"wide hex", {SQL_C_WCHAR, wide.data(), 8, SQL_VARBINARY, 10, 0, KIND_BINARY, kUtf8, 2}, false, 0, "", "0A1B"},
      {"back to upper-case hex text", {SQL_C_CHAR, "0a1b", 4, SQL_VARBINARY, 10, 0, KIND_CHAR, kUtf8, 4}, false, 0, "",
       "0A1B"},
  };
  table(cases, sizeof cases / sizeof cases[0]);
  Result r = run({SQL_C_CHAR, "0A1G", 4, SQL_BINARY, 10, 0, KIND_BINARY});
  EXPECT_EQ(r.firstText, "Invalid hexadecimal character found during conversion.");
}

TEST_F(Params, NumbersToBinaryColumnsAreTheirBytes) {
  // Four different bytes, so the result shows their order.
  const int32_t value = 0x0A0B0C0D;
  Result r = run({SQL_C_SLONG, &value, 4, SQL_VARBINARY, 10, 0, KIND_BINARY});
  EXPECT_EQ(r.rc, 0);
  // The bytes go out as they lie in memory, lowest first; this expected value holds on a
  // little-endian host.
  EXPECT_EQ(r.value, "0D0C0B0A");
  // Set explicitly because the next call's outcome depends on it: the same 4 bytes for a 2-byte
  // column are an error under ODBC 3.
  odbc2(false);
  r = run({SQL_C_SLONG, &value, 4, SQL_VARBINARY, 2, 0, KIND_BINARY});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.states, "22001");
  odbc2(true);
  r = run({SQL_C_SLONG, &value, 4, SQL_VARBINARY, 2, 0, KIND_BINARY});
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.states, "01004");
  // What is kept are the first two bytes in memory, the low half of the number, so the cut value
  // no longer stands for the original one.
  EXPECT_EQ(r.value, "0D0C");
}

// ---------------------------------------------------------------- GUIDs

const SQLGUID kGuid{0x12345678, 0x9ABC, 0xDEF0, {1, 2, 3, 4, 5, 6, 7, 8}};
// 38 characters: 32 digits, four hyphens and two braces. The first three fields are written as
// numbers, the last eight bytes in the order they are stored.
const char kGuidText[] = "{12345678-9ABC-DEF0-0102-030405060708}";

TEST_F(Params, GuidsAsTextAndBack) {
  // The same GUID in lower-case digits; reading it must give the same 16 bytes, which the loop at
  // the end compares.
  const std::u16string wideText = u"{12345678-9abc-def0-0102-030405060708}";
  // The text is written whole or not at all: 37 bytes are too few for the 38 characters, and 75
  // too few for their 76 bytes of UTF-16. The ODBC 2 row still fails, although its state is the
  // one used elsewhere for a cut value. Text one character short, or with a letter that is no hex
  // digit, gives 22018. Rows with a GUID as target leave the value null; the loop below compares
  // the bytes read from text.
  const Case cases[] = {
      {"GUID to CHAR", {SQL_C_GUID, &kGuid, 16, SQL_CHAR, 38, 0, KIND_CHAR}, false, 0, "", kGuidText},
      {"GUID to CHAR in 37 bytes, ODBC 3", {SQL_C_GUID, &kGuid, 16, SQL_CHAR, 38, 0, KIND_CHAR, kUtf8, 37}, false, 1,
       "22001", nullptr},
      {"GUID to WCHAR in 75 bytes, ODBC 2", {SQL_C_GUID, &kGuid, 16, SQL_WCHAR, 38, 0, KIND_CHAR, kUtf16Le, 75}, true,
       1, "01004", nullptr},
      {"GUID to WCHAR", {SQL_C_GUID, &kGuid, 16, SQL_WCHAR, 38, 0, KIND_CHAR, kUtf16Le, 76}, false, 0, "", kGuidText},
      {"GUID to GUID", {SQL_C_GUID, &kGuid, 16, SQL_GUID, 36, 0, KIND_GUID, kUtf8, 16}, false, 0, "", nullptr},
      {"GUID to GUID as text", {SQL_C_GUID, &kGuid, 16, SQL_GUID, 36, 0, KIND_CHAR}, false, 0, "", kGuidText},
      {"text to GUID", {SQL_C_CHAR, kGuidText, 38, SQL_GUID, 36, 0, KIND_GUID, kUtf8, 16}, false, 0, "", nullptr},
      {"wide text to GUID", {SQL_C_WCHAR, wideText.data(), 76, SQL_GUID, 36, 0, KIND_GUID, kUtf8, 16}, false, 0, "",
       nullptr},
      {"short text to GUID", {SQL_C_CHAR, kGuidText, 37, SQL_GUID, 36, 0, KIND_GUID, kUtf8, 16}, false, 1, "22018",
       nullptr},
      {"unreadable text to GUID", {SQL_C_CHAR, "{1234567X-9ABC-DEF0-0102-030405060708}", 38, SQL_GUID, 36, 0,
                                   KIND_GUID, kUtf8, 16}, false, 1, "22018", nullptr},
      {"text to GUID as text", {SQL_C_CHAR, kGuidText, 38, SQL_GUID, 36, 0, KIND_CHAR}, false, 0, "", kGuidText},
  };
  table(cases, sizeof cases / sizeof cases[0]);
  // The tables do not look at the length, so the two ways of writing a GUID as text are run again
  // for it.
  for (const Call& c : {Call{SQL_C_GUID, &kGuid, 16, SQL_CHAR, 38, 0, KIND_CHAR},
                        Call{SQL_C_GUID, &kGuid, 16, SQL_GUID, 36, 0, KIND_CHAR}}) {
    Result r = run(c);
    EXPECT_EQ(r.length, 38u);  // the text, never its terminator or the 16 bytes
  }
  // Called directly instead of through run(), because the output has to land in an SQLGUID that
  // can be compared byte for byte.
  for (const Call& c : {Call{SQL_C_CHAR, kGuidText, 38, SQL_GUID, 36, 0, KIND_GUID, kUtf8, 16},
                        Call{SQL_C_WCHAR, wideText.data(), 76, SQL_GUID, 36, 0, KIND_GUID, kUtf8, 16}}) {
    StateCapture diags;
    SQLGUID out{};
    uint32_t length = 0;
    ASSERT_EQ(stmt->convertCToSql(c.cType, c.columnSize, 0, 0, c.data, c.dataLength, c.sqlType, KIND_GUID, kUtf8, &out,
                                  &length, sizeof out, 0),
              0);
    EXPECT_EQ(length, 16u);
    // A bytewise comparison is sound here, since the fields of 4, 2, 2 and 8 bytes fill the 16
    // bytes without padding.
    EXPECT_EQ(std::memcmp(&out, &kGuid, sizeof out), 0);
  }
}

// ---------------------------------------------------------------- character data and code pages

TEST_F(Params, CharacterDataAndCodePages) {
  // SQL_C_CHAR input is read in this code page, so \xe9 is an é; taken as UTF-8 it would not be
  // valid text.
  h.conn->applicationCodePage = k1252;
  h.conn->clientEncoding = kUtf16Le;
  // Ten characters but 20 bytes, so it tells apart a limit counted in characters from one counted
  // in bytes.
  const std::u16string ten = u"abcdefghij";
  // Three characters, 6 bytes of UTF-16, 3 bytes in 1252 and 5 in UTF-8.
  const std::u16string eAcute = u"\u00e9t\u00e9";
  // A cut never splits a character: with room for 4 bytes only c3 a9 74 is sent, since a fourth
  // byte would be half of the second é. In the literals the t also ends the hex escape; a letter
  // from a to f in its place would be read as part of it. Narrow text cut under ODBC 2 is sent
  // with 01004, but wide text too long for its column fails even there, with the same state.
  const Case cases[] = {
      {"1252 to UTF-8", {SQL_C_CHAR, "\xe9t\xe9", 3, SQL_VARCHAR, 10, 0, KIND_CHAR}, false, 0, "",
       "\xc3\xa9t\xc3\xa9"},
      {"1252 to UTF-8, cut, ODBC 3", {SQL_C_CHAR, "\xe9t\xe9", 3, SQL_VARCHAR, 10, 0, KIND_CHAR, kUtf8, 4}, false, 1,
       "22001", nullptr},
      {"1252 to UTF-8, cut, ODBC 2: sent cut", {SQL_C_CHAR, "\xe9t\xe9", 3, SQL_VARCHAR, 10, 0, KIND_CHAR, kUtf8, 4},
       true, 0, "01004", "\xc3\xa9t"},
      {"UTF-16 to 1252", {SQL_C_WCHAR, eAcute.data(), 6, SQL_VARCHAR, 10, 0, KIND_CHAR, k1252}, false, 0, "",
       "\xe9t\xe9"},
      {"10 wide characters to WVARCHAR(5)", {SQL_C_WCHAR, ten.data(), 20, SQL_WVARCHAR, 5, 0, KIND_CHAR, kUtf16Le},
       false, 1, "22001", nullptr},
      {"10 wide characters to WVARCHAR(5), ODBC 2",
       {SQL_C_WCHAR, ten.data(), 20, SQL_WVARCHAR, 5, 0, KIND_CHAR, kUtf16Le}, true, 1, "01004", nullptr},
      {"10 wide characters to WVARCHAR(20)", {SQL_C_WCHAR, ten.data(), 20, SQL_WVARCHAR, 20, 0, KIND_CHAR, kUtf16Le},
       false, 0, "", "abcdefghij"},
      {"empty text", {SQL_C_CHAR, "", 0, SQL_VARCHAR, 10, 0, KIND_CHAR}, false, 0, "", ""},
      {"narrow text to WVARCHAR in UTF-16BE", {SQL_C_CHAR, "ab", 2, SQL_WVARCHAR, 10, 0, KIND_CHAR, kUtf16Be}, false, 0,
       "", "ab"},
  };
  table(cases, sizeof cases / sizeof cases[0]);
  // With COLUMNSIZEASCHARACTER the characters count, not the bytes.
  h.conn->columnSizeAsCharacter = 1;
  Result r = run({SQL_C_WCHAR, ten.data(), 20, SQL_WVARCHAR, 10, 0, KIND_CHAR, kUtf16Le});
  EXPECT_EQ(r.rc, 0);
  // The last row of the table left ODBC 3 behaviour on, so the tenth character is an error with
  // 22001.
  r = run({SQL_C_WCHAR, ten.data(), 20, SQL_WVARCHAR, 9, 0, KIND_CHAR, kUtf16Le});
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.states, "22001");
  h.conn->columnSizeAsCharacter = 0;
  // Back to counting bytes: the same 20 bytes that passed as ten characters are now too long for a
  // column of 10.
  r = run({SQL_C_WCHAR, ten.data(), 20, SQL_WVARCHAR, 10, 0, KIND_CHAR, kUtf16Le});
  EXPECT_EQ(r.rc, 1);
}

TEST_F(Params, TerminatorsOnlyIntoRoomThatExists) {
  // Rows come mostly in pairs, one byte short and exactly enough. With a null length pointer "abc"
  // needs 4 bytes, or 8 in UTF-16, the GUID 39 and the date 11; one byte less fails with 22001 and
  // does not drop the terminator silently. The row with 123 in 2 bytes does pass a length, and
  // fails because the digits themselves do not fit.
  const Case cases[] = {
      {"abc in 3 bytes", {SQL_C_CHAR, "abc", 3, SQL_VARCHAR, 10, 0, KIND_CHAR, kUtf8, 3, false}, false, 1, "22001",
       nullptr},
      {"abc in 4 bytes", {SQL_C_CHAR, "abc", 3, SQL_VARCHAR, 10, 0, KIND_CHAR, kUtf8, 4, false}, false, 0, "", "abc"},
      {"abc as UTF-16 in 7 bytes", {SQL_C_CHAR, "abc", 3, SQL_WVARCHAR, 10, 0, KIND_CHAR, kUtf16Le, 7, false}, false, 1,
       "22001", nullptr},
      {"abc as UTF-16 in 8 bytes", {SQL_C_CHAR, "abc", 3, SQL_WVARCHAR, 10, 0, KIND_CHAR, kUtf16Le, 8, false}, false, 0,
       "", "abc"},
      {"123 in 3 bytes", {SQL_C_SLONG, &kInt123, 4, SQL_INTEGER, 10, 0, KIND_CHAR, kUtf8, 3, false}, false, 1, "22001",
       nullptr},
      {"123 in 4 bytes", {SQL_C_SLONG, &kInt123, 4, SQL_INTEGER, 10, 0, KIND_CHAR, kUtf8, 4, false}, false, 0, "",
       "123"},
      {"123 in 2 bytes", {SQL_C_SLONG, &kInt123, 4, SQL_INTEGER, 10, 0, KIND_CHAR, kUtf8, 2, true}, false, 1, "22001",
       nullptr},
      {"GUID in 38 bytes", {SQL_C_GUID, &kGuid, 16, SQL_CHAR, 38, 0, KIND_CHAR, kUtf8, 38, false}, false, 1, "22001",
       nullptr},
      {"GUID in 39 bytes", {SQL_C_GUID, &kGuid, 16, SQL_CHAR, 38, 0, KIND_CHAR, kUtf8, 39, false}, false, 0, "",
       kGuidText},
      {"date in 10 bytes", {SQL_C_TYPE_DATE, &kDate, 6, SQL_TYPE_DATE, 10, 0, KIND_CHAR, kUtf8, 10, false}, false, 1,
       "22001", nullptr},
      {"date in 11 bytes", {SQL_C_TYPE_DATE, &kDate, 6, SQL_TYPE_DATE, 10, 0, KIND_CHAR, kUtf8, 11, false}, false, 0,
       "", "2001-02-03"},
  };
  table(cases, sizeof cases / sizeof cases[0]);
}

// ---------------------------------------------------------------- intervals

TEST_F(Params, Intervals) {
  // Zeroed first, so the sign is positive and the fields a case does not set are 0.
  SQL_INTERVAL_STRUCT day{};
  day.interval_type = SQL_IS_DAY;
  day.intval.day_second.day = 5;
  SQL_INTERVAL_STRUCT negativeSecond{};
  negativeSecond.interval_type = SQL_IS_SECOND;
  // The sign is separate from the fields, which hold magnitudes; SQL_TRUE makes the whole interval
  // negative.
  negativeSecond.interval_sign = SQL_TRUE;
  negativeSecond.intval.day_second.second = 7;
  // Read as millionths of a second here: 250000 after 7 seconds gives the expected -7.25.
  negativeSecond.intval.day_second.fraction = 250000;
  SQL_INTERVAL_STRUCT dayHour{};
  dayHour.interval_type = SQL_IS_DAY_TO_HOUR;
  dayHour.intval.day_second.day = 1;
  dayHour.intval.day_second.hour = 2;
  // A one-field interval can become a number; DAY TO HOUR has two fields and cannot. Between
  // interval types of the same class the value is converted, 5 days being 5 * 24 = 120 hours, but
  // days have no fixed number of months. The precision in the result is the column size: DAY(30)
  // for VARCHAR(30), DAY(2) for size 2. Text and plain numbers instead yield the bare digits,
  // without the INTERVAL wording.
  const Case cases[] = {
      {"DAY 5 to INTEGER", {SQL_C_INTERVAL_DAY, &day, 28, SQL_INTEGER, 10, 0, KIND_SINTEGER}, false, 0, "", "5"},
      {"SECOND -7.25 to NUMERIC(10,2)", {SQL_C_INTERVAL_SECOND, &negativeSecond, 28, SQL_NUMERIC, 10, 2, KIND_CHAR},
       false, 0, "", "-7.25"},
      {"DAY TO HOUR to INTEGER: no single number", {SQL_C_INTERVAL_DAY_TO_HOUR, &dayHour, 28, SQL_INTEGER, 10, 0,
                                                     KIND_SINTEGER}, false, 1, "22018", nullptr},
      {"DAY 5 to VARCHAR", {SQL_C_INTERVAL_DAY, &day, 28, SQL_VARCHAR, 30, 0, KIND_CHAR}, false, 0, "",
       "INTERVAL '5' DAY(30)"},
      {"DAY 5 to INTERVAL DAY", {SQL_C_INTERVAL_DAY, &day, 28, SQL_INTERVAL_DAY, 2, 0, KIND_CHAR}, false, 0, "",
       "INTERVAL '5' DAY(2)"},
      {"DAY 5 to INTERVAL HOUR", {SQL_C_INTERVAL_DAY, &day, 28, SQL_INTERVAL_HOUR, 3, 0, KIND_CHAR}, false, 0, "",
       "INTERVAL '120' HOUR(3)"},
      {"DAY 5 to INTERVAL MONTH: another class", {SQL_C_INTERVAL_DAY, &day, 28, SQL_INTERVAL_MONTH, 3, 0, KIND_CHAR},
       false, 1, "HY000", nullptr},
      {"text to INTERVAL DAY: what the quotes hold", {SQL_C_CHAR, "INTERVAL '12' DAY", 17, SQL_INTERVAL_DAY, 2, 0,
                                                      KIND_CHAR}, false, 0, "", "12"},
      {"plain text to INTERVAL DAY", {SQL_C_CHAR, "12", 2, SQL_INTERVAL_DAY, 2, 0, KIND_CHAR}, false, 0, "", "12"},
      {"a number to INTERVAL DAY", {SQL_C_SLONG, &kInt123, 4, SQL_INTERVAL_DAY, 3, 0, KIND_CHAR}, false, 0, "", "123"},
  };
  table(cases, sizeof cases / sizeof cases[0]);
}

// ---------------------------------------------------------------- records

TEST_F(Params, NumericScaleFromTheApplicationRecord) {
  AppDescriptor apd(h.conn, false);
  ASSERT_EQ(apd.setRecordCount(2), 0);  // records 0 (bookmark) and 1
  apd.recordAt(1)->scale = 4;
  // The statement now points at a local object, which is why the pointer is cleared at the end of
  // the test.
  stmt->currentApd = &apd;
  StateCapture diags;
  char area[16];
  uint32_t length = 0;
  // Parameter 1 takes the record's scale 4, a value without a number the structure's 2.
  ASSERT_EQ(stmt->convertCToSql(SQL_C_NUMERIC, 10, 4, 0, &kNum12345, 19, SQL_NUMERIC, KIND_CHAR, kUtf8, area, &length,
                                sizeof area, 1),
            0);
  // The digits 12345 with the record's scale 4 are 1.2345; the 2 inside the structure is ignored.
  EXPECT_EQ(std::string(area, length), "1.2345");
  ASSERT_EQ(stmt->convertCToSql(SQL_C_NUMERIC, 10, 4, 0, &kNum12345, 19, SQL_NUMERIC, KIND_CHAR, kUtf8, area, &length,
                                sizeof area, 0),
            0);
  // With the structure's scale 2 the value is 123.45, and the target's scale of 4 pads it with two
  // zeros.
  EXPECT_EQ(std::string(area, length), "123.4500");
  // A parameter without an application record keeps the structure's scale.
  ASSERT_EQ(stmt->convertCToSql(SQL_C_NUMERIC, 10, 4, 0, &kNum12345, 19, SQL_NUMERIC, KIND_CHAR, kUtf8, area, &length,
                                sizeof area, 2),
            0);
  EXPECT_EQ(std::string(area, length), "123.4500");
  // Both ways of finding the scale are regular, including the parameter number beyond the last
  // record, so none of the three calls may leave a diagnostic.
  EXPECT_EQ(diags.size(), 0u);
  // Must happen while apd still exists; the fixture deletes the statement only after this local is
  // gone.
  stmt->currentApd = nullptr;
}

TEST_F(Params, ParametersByNumberTakeTheirRecords) {
  // The C type of each parameter comes from this descriptor and the SQL type from ipd, so the
  // calls below pass only a number, the data and the transfer kind.
  AppDescriptor apd(h.conn, false);
  DefaultIPDDescriptor ipd(stmt);
  ASSERT_EQ(apd.setRecordCount(3), 0);  // records 0 (bookmark), 1 and 2
  ASSERT_EQ(ipd.setRecordCount(3), 0);
  static_cast<AppDescRecord*>(apd.recordAt(1))->conciseType = SQL_C_CHAR;
  static_cast<AppDescRecord*>(apd.recordAt(2))->conciseType = SQL_C_SLONG;
  // SMALLINT takes its size from precision, while the VARCHAR record below takes it from length.
  ipd.recordAt(1)->type = SQL_SMALLINT;
  ipd.recordAt(1)->precision = 5;
  ipd.recordAt(2)->type = SQL_VARCHAR;
  ipd.recordAt(2)->length = 3;
  stmt->currentApd = &apd;
  stmt->ipd = &ipd;
  // Parameter numbers are valid from 1 to this count; both 0 and 3 are refused below with 07009.
  stmt->paramMarkerCount = 2;
  StateCapture diags;
  unsigned char area[16];
  uint32_t length = 0;
  ASSERT_EQ(stmt->convertParamToSql(1, "12", 2, KIND_SSMALLINT, area, &length, sizeof area), 0);
  EXPECT_EQ(convtest::show(KIND_SSMALLINT, area), "12");
  // Through the small-integer range even when the server takes text.
  EXPECT_EQ(stmt->convertParamToSql(1, "70000", 5, KIND_CHAR, area, &length, sizeof area), 1);
  // Three and four digits against a VARCHAR of length 3, one on each side of the limit.
  const int32_t fits = 123, tooLong = 1234;
  ASSERT_EQ(stmt->convertParamToSql(2, &fits, 4, KIND_CHAR, area, &length, sizeof area), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area), length), "123");
  EXPECT_EQ(stmt->convertParamToSql(2, &tooLong, 4, KIND_CHAR, area, &length, sizeof area), 1);
  EXPECT_EQ(stmt->convertParamToSql(3, "1", 1, KIND_CHAR, area, &length, sizeof area), 1);
  EXPECT_EQ(stmt->convertParamToSql(0, "1", 1, KIND_CHAR, area, &length, sizeof area), 1);
  // One state for each of the four refused calls, in call order; the two successes added nothing.
  EXPECT_EQ(convtest::statesOf(diags), "22003,22001,07009,07009");
  // All three are put back before the descriptors go out of scope, so the statement is not
  // destroyed with pointers to dead objects.
  stmt->paramMarkerCount = 0;
  stmt->ipd = nullptr;
  stmt->currentApd = nullptr;
}

TEST_F(Params, ValuesForResultColumnsTakeTheColumnsType) {
  // Here the column's record supplies the target type, and the C type is passed with each call.
  BaseImplDescriptor ird(stmt, true);
  ASSERT_EQ(ird.setRecordCount(3), 0);  // records 0 (bookmark), 1 and 2
  ird.recordAt(1)->type = SQL_SMALLINT;
  ird.recordAt(1)->precision = 5;
  ird.recordAt(2)->type = SQL_WVARCHAR;
  ird.recordAt(2)->length = 4;
  stmt->ird = &ird;
  StateCapture diags;
  unsigned char area[16];
  uint32_t length = 0;
  // Filled in by the call, which chooses the transfer kind from the column: KIND_SSMALLINT for
  // SMALLINT, KIND_CHAR for WVARCHAR.
  ValueKind kind = KIND_NONE;
  ASSERT_EQ(stmt->convertToColumnType(1, SQL_C_CHAR, "-12", 3, &kind, area, &length, sizeof area), 0);
  EXPECT_EQ(kind, KIND_SSMALLINT);
  // The size of the 16-bit result, not of the three characters that went in.
  EXPECT_EQ(length, 2u);
  EXPECT_EQ(convtest::show(KIND_SSMALLINT, area), "-12");
  // 40000 would fit 16 bits unsigned but is above 32767.
  EXPECT_EQ(stmt->convertToColumnType(1, SQL_C_CHAR, "40000", 5, &kind, area, &length, sizeof area), 1);
  ASSERT_EQ(stmt->convertToColumnType(2, SQL_C_CHAR, "ab", 2, &kind, area, &length, sizeof area), 0);
  EXPECT_EQ(kind, KIND_CHAR);
  // The explicit count of 4 is needed, because a string built from the literal alone would end at
  // its first zero byte.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(area), length), std::string("a\0b\0", 4));  // UTF-16LE
  EXPECT_EQ(stmt->convertToColumnType(3, SQL_C_CHAR, "ab", 2, &kind, area, &length, sizeof area), 1);
  // Record 0 exists, but as the bookmark it is no result column, so it is refused like column 3,
  // which has no record.
  EXPECT_EQ(stmt->convertToColumnType(0, SQL_C_CHAR, "ab", 2, &kind, area, &length, sizeof area), 1);
  EXPECT_EQ(convtest::statesOf(diags), "22003,07009,07009");
  stmt->ird = nullptr;
}

// ---------------------------------------------------------------- contract

TEST_F(Params, CallerErrorsAreRefusedBeforeAnyWrite) {
  // These rows break the caller's side of the contract and give HY000, unlike bad data, which has
  // states of its own. A negative length is refused, so a caller holding SQL_NTS, itself a
  // negative length in ODBC, has to turn it into a byte count first. A fixed-size number in too
  // small an area is also HY000, where text in the same position would be 22001.
  const Case cases[] = {
      {"negative length", {SQL_C_CHAR, "abc", -3, SQL_VARCHAR, 10, 0, KIND_CHAR}, false, 1, "HY000", nullptr},
      {"null data with a length", {SQL_C_CHAR, nullptr, 3, SQL_VARCHAR, 10, 0, KIND_CHAR}, false, 1, "HY000", nullptr},
      {"null data for a number", {SQL_C_SLONG, nullptr, 0, SQL_INTEGER, 10, 0, KIND_SINTEGER}, false, 1, "HY000",
       nullptr},
      {"an integer into 3 bytes", {SQL_C_SLONG, &kInt123, 4, SQL_INTEGER, 10, 0, KIND_SINTEGER, kUtf8, 3}, false, 1,
       "HY000", nullptr},
      {"an SQL type without conversions", {SQL_C_CHAR, "1", 1, 9999, 10, 0, KIND_CHAR}, false, 1, "HY000", nullptr},
  };
  table(cases, sizeof cases / sizeof cases[0]);
}

// ---------------------------------------------------------------- allocation failure

// A 1252 value into UTF-8 takes a converter from the cache; cut under ODBC 2 it adds a warning.
// Every allocation of that path fails once: the call fails with out of memory reported, or the
// value is whole; the area never holds a half value that the length claims.
TEST_F(Params, AllocationFailureOnTheTextPath) {
  h.conn->applicationCodePage = k1252;
  odbc2(true);
  StateCapture* diags = nullptr;
  unsigned char area[8];
  uint32_t length = 0;
  int rc = 0;
  int allocations = AllocationStep::throughEvery(
      [&] {
        // With the converter left in a cache, later rounds would skip its allocations and those
        // failure points would never be reached; both caches are emptied so that each round takes
        // the same path.
        h.conn->converterCache.closeAll();
        stmt->converterCache.closeAll();
        // Made anew for each round, so that states from an earlier failure are not counted again.
        diags = new StateCapture();
        std::memset(area, 0xA5, sizeof area);
        // Set to an impossible length so that the check can tell whether a failed call touched it.
        length = 0xFFFFFFFF;
      },
      [&] {
        // The five characters take 2+1+2+1+2 = 8 bytes in UTF-8. The stated room of 6 ends exactly
        // after the second t, so the value is cut on a character boundary and the warning path
        // runs too.
        rc = stmt->convertCToSql(SQL_C_CHAR, 20, 0, 0, "\xe9t\xe9t\xe9", 5, SQL_VARCHAR, KIND_CHAR, kUtf8, area,
                                 &length, 6, 0);
      },
      [&](bool failed) {
        // This can hold even in a round with a failed allocation. The value must then be whole up
        // to the cut, while the check below still demands that the shortage was reported.
        if (rc == 0) {
          ASSERT_LE(length, 6u);
          EXPECT_EQ(std::string(reinterpret_cast<char*>(area), length), "\xc3\xa9t\xc3\xa9t");
        } else {
          EXPECT_EQ(length, 0xFFFFFFFFu);  // nothing claimed
        }
        if (failed) {
          EXPECT_TRUE(diags->outOfMemory());
        } else {
          // The round in which nothing failed shows the ordinary outcome: success, with the cut
          // reported as its only state.
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(convtest::statesOf(*diags), "01004");
        }
        delete diags;
      });
  // Guards the test itself: if the conversion stopped allocating, for example because the caches
  // were no longer emptied, the stepping would prove nothing.
  EXPECT_GE(allocations, 2);
}

// ---------------------------------------------------------------- threads

// Statements of one connection convert at once on several threads through the connection's
// shared converter cache (the client core releases its lock around network waits).
TEST(ParamsThreads, StatementsOfOneConnectionConvertAtOnce) {
  fwtest::Handles h;
  // Set before any statement is made or any thread started.
  h.conn->threadModel = BaseConnection::ThreadPerConnection;
  h.conn->applicationCodePage = k1252;
  constexpr int kThreads = 4;
  constexpr int kRounds = 200;
  std::vector<fwtest::TestStatement*> statements;
  for (int i = 0; i < kThreads; ++i) statements.push_back(new fwtest::TestStatement(h.conn));
  // Each thread writes only its own element, so no lock is needed, and the main thread reads them
  // after the joins.
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value, because the loop goes on changing t while the thread runs.
    threads.emplace_back([&, t] {
      StateCapture diags;
      for (int i = 0; i < kRounds; ++i) {
        unsigned char area[16];
        uint32_t length = 0;
        // Runs from -300 to 199 * 7 - 300 = 1093, all within SMALLINT and at most four characters,
        // or 8 of the 16 bytes in UTF-16.
        const int32_t value = i * 7 - 300;
        int rc = statements[t]->convertCToSql(SQL_C_CHAR, 20, 0, 0, "\xe9t\xe9", 3, SQL_VARCHAR, KIND_CHAR, kUtf8,
                                              area, &length, sizeof area, 0);
        // Threads only count failures; the expectations are evaluated on the main thread
        // afterwards.
        if (rc != 0 || std::string(reinterpret_cast<char*>(area), length) != "\xc3\xa9t\xc3\xa9") ++failures[t];
        rc = statements[t]->convertCToSql(SQL_C_SLONG, 10, 0, 0, &value, 4, SQL_SMALLINT, KIND_CHAR, kUtf16Le, area,
                                          &length, sizeof area, 0);
        // The second conversion reuses the area and length of the first, so bytes left over from
        // the text must not show up in the number.
        if (rc != 0 || convtest::decode(area, length, kUtf16Le) != std::to_string(value)) ++failures[t];
      }
    });
  }
  // All threads must be finished before the counters are read and the statements deleted.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;
  // The statements go before h, which is destroyed at the end of the test together with the
  // connection they share.
  for (auto* s : statements) delete s;
}

}  // namespace
