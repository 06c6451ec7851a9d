// Column values into application buffers: every source kind into the C types ODBC allows, the
// SQL_C_NUMERIC structure, text with its terminator and truncation, hexadecimal text, raw binary
// images, GUIDs and intervals, piecewise SQLGetData from the column-text buffer, allocation
// failures along a piecewise read, and statements converting on several threads at once.
//
// Every buffer is a heap block of exactly the size the application would give, so an overrun by
// a single byte is an AddressSanitizer report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "convtest.h"
#include "framework/basedscr.h"
#include "framework/basestmt.h"
#include "framework/convvalue.h"
#include "fwtest.h"
#include "hxutilw/allocstep.h"
#include "hxutilw/basestr.h"
#include "hxutilw/statecapture.h"
#include "support/fail_nth.h"

namespace {

using fwtest::Handles;
using fwtest::TestStatement;

// text() compares with the two UTF-16 values to choose a byte order; with any other code page it
// passes the bytes through unchanged.
constexpr int32_t kUtf8 = 106;
constexpr int32_t kUtf16Le = 1014;
constexpr int32_t kUtf16Be = 1013;

// What one conversion left: result, SQLSTATEs (joined by ","), message ids, length and buffer.
struct ColRun {
  // The starting values are ones the tests do not expect from a conversion that ran: results are 0
  // or 1, and -999 in a length means that the call did not write it. Tables expect -999 where a
  // failure must leave the length alone.
  int rc = -1;
  std::string states;
  std::vector<uint16_t> messages;
  SQLLEN length = -999;
  std::vector<unsigned char> bytes;  // the whole buffer after the call
  SQLLEN handedOut = 0;
  SQLLEN valueBytes = 0;
};

// The message ids are collected in the same order as the states, so the first id belongs to the
// first state. Tests use them to tell apart errors that share an SQLSTATE, such as the 22003 with
// FW_MSG_NUMERIC_OVERFLOW.
std::string statesOf(const hxtest::StateCapture& capture, std::vector<uint16_t>* ids = nullptr) {
  std::string out;
  for (const auto& record : capture.records()) {
    if (!out.empty()) out += ",";
    for (char16_t c : record.state) out += static_cast<char>(c);
    if (ids != nullptr) ids->push_back(record.id);
  }
  return out;
}

// A value as the driver layer hands it over.
struct Value {
  // kind tells the conversion how to read data, and codePage matters for character data; fixed()
  // and bytes() set it to 0. The length of the value is the size of data, so a deliberately short
  // vector stands for a value that is too short.
  int32_t kind;
  int32_t codePage;
  std::vector<unsigned char> data;
};

// Takes the object representation as it lies in memory, so the bytes are in host order. The type
// of v has to match the kind: an int32_t for KIND_SINTEGER gives four bytes, an int64_t for
// KIND_SBIGINT eight.
template <typename T>
Value fixed(int32_t kind, T v) {
  Value out{kind, 0, std::vector<unsigned char>(sizeof v)};
  std::memcpy(out.data.data(), &v, sizeof v);
  return out;
}

// UTF-8 text as it comes in the code page (UTF-8 itself, or UTF-16 in either byte order).
Value text(const std::string& s, int32_t codePage = kUtf8) {
  Value out{KIND_CHAR, codePage, {}};
  if (codePage != kUtf16Le && codePage != kUtf16Be) {
    out.data.assign(s.begin(), s.end());
    return out;
  }
  std::u16string w;
  // The lead byte gives the length of the sequence and the first bits, and each following byte
  // adds six more. For C3 A9 that is 3 << 6 | 0x29 = 0xE9. The input has to be well-formed UTF-8,
  // because the following bytes are taken without a check.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) { cp = c & 7; n = 4; }
    else if (c >= 0xE0) { cp = c & 15; n = 3; }
    else if (c >= 0xC0) { cp = c & 31; n = 2; }
    for (size_t k = 1; k < n; ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 63);
    i += n;
    // Code points above the first plane become a surrogate pair. U+1F600 less 0x10000 is 0xF600;
    // its upper bits give 0xD83D and its lower ten bits 0xDE00. This is the pair that the
    // piecewise test places at a buffer's end.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      w.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      w.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      w.push_back(static_cast<char16_t>(cp));
    }
  }
  for (char16_t u : w) {
    // The unit is split by arithmetic and not by copying memory, so the order does not depend on
    // the host: 'A' becomes 41 00 in little-endian text and 00 41 in big-endian text.
    unsigned char lo = static_cast<unsigned char>(u & 0xFF), hi = static_cast<unsigned char>(u >> 8);
    out.data.push_back(codePage == kUtf16Le ? lo : hi);
    out.data.push_back(codePage == kUtf16Le ? hi : lo);
  }
  return out;
}

Value bytes(std::vector<unsigned char> b) { return Value{KIND_BINARY, 0, std::move(b)}; }

// A decimal record from digits and a point position.
Value decimal(const std::string& digits, int16_t point, bool negative = false) {
  // The point position counts digits from the left: "125" with 2 is 12.5, "5" with 1 is 5, and
  // "12" with 4 is 1200 because the point lies beyond the digits. Digits are stored as characters
  // without a terminator, and the zeroed record keeps the unused places defined. The string has to
  // fit the digits array.
  DecimalRecord r{};
  r.pointPosition = point;
  r.digitCount = static_cast<uint16_t>(digits.size());
  r.negative = negative ? 1 : 0;
  std::memcpy(r.digits, digits.data(), digits.size());
  return fixed(KIND_DECIMAL, r);
}

// The statement under test over a connection whose settings a case may change.
struct Fixture {
  // The order of the members matters: the statement is built from the connection in h and, being
  // declared later, is destroyed before it.
  Handles h;
  TestStatement stmt{h.conn};
};

// One conversion.  allocate: bytes of the heap buffer (defaults to the capacity); the buffer is
// filled with 0xEE first so untouched bytes show.
ColRun convert(BaseStatement& stmt, SQLSMALLINT sqlType, SQLULEN size, SQLSMALLINT scale, SQLSMALLINT cType,
            SQLLEN capacity, const Value& v, const AppDescRecord* app = nullptr, SQLLEN allocate = -1,
            int isUnsigned = 0) {
  // Capacity is what the application claims and allocate what it really has. Targets of a fixed
  // size ignore the claim, so tests pass 0 for it and allocate exactly the size of the type, while
  // text and binary tests let both be the same.
  if (allocate < 0) allocate = capacity;
  // With nothing to allocate the buffer pointer is null. A test that wants a real buffer with a
  // claimed length of 0 therefore has to pass allocate itself, as the text table does with one
  // byte.
  std::unique_ptr<unsigned char[]> buffer(allocate > 0 ? new unsigned char[static_cast<size_t>(allocate)] : nullptr);
  if (allocate > 0) std::memset(buffer.get(), 0xEE, static_cast<size_t>(allocate));
  ColRun run;
  SQLLEN length = -999;
  {
    hxtest::StateCapture capture;
    BaseOutputBuffer out(buffer.get(), capacity, &length);
    // An empty value is handed over as a null pointer with length 0, whatever the empty vector
    // would return from data(). The rows for empty text and empty binary thus show that such a
    // source gives an empty result and is not taken for a null value or an error.
    run.rc = stmt.convertSqlToC(sqlType, size, scale, isUnsigned, cType, out, v.data.empty() ? nullptr : v.data.data(),
                                static_cast<SQLLEN>(v.data.size()), v.kind, v.codePage, app);
    run.states = statesOf(capture, &run.messages);
  }
  run.length = length;
  // The whole allocation is copied, not just the reported length, so a test can check the
  // terminator, the bytes behind it and a buffer that a failure should have left at 0xEE.
  if (allocate > 0) run.bytes.assign(buffer.get(), buffer.get() + allocate);
  run.handedOut = stmt.columnHandedOut;
  run.valueBytes = stmt.columnValueBytes;
  return run;
}

// Stops at the first zero byte or at the end of the buffer. If the terminator is missing, the 0xEE
// filling becomes part of the string and the comparison fails, so a text match covers the
// terminator too.
std::string narrowOf(const std::vector<unsigned char>& b) {
  std::string s;
  for (unsigned char c : b) {
    if (c == 0) break;
    s.push_back(static_cast<char>(c));
  }
  return s;
}

// ASCII units of UTF-16LE up to the terminator; others show as '?'.
std::string wideOf(const std::vector<unsigned char>& b) {
  std::string s;
  // The condition i + 1 < size leaves out the last byte of an odd buffer, which cannot hold a
  // unit. Units are put together as little-endian, so the test with a big-endian client compares
  // raw bytes instead of calling this.
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint32_t u = b[i] | b[i + 1] << 8;
    if (u == 0) break;
    s.push_back(u < 128 ? static_cast<char>(u) : '?');
  }
  return s;
}

std::string magnitudeOf(const SQL_NUMERIC_STRUCT& n) {
  // One more than the largest number of digits leaves room for the terminator that the conversion
  // to std::string needs.
  char digits[NUMERIC_DIGITS_MAX + 1];
  numericToDigits(n.val, digits);
  return digits;
}

// ---------------------------------------------------------------- SQL_C_NUMERIC

struct NumericCase {
  const char* name;
  SQLSMALLINT sqlType;
  SQLSMALLINT scale;
  Value value;
  int16_t appPrecision;  // 0: no application record
  int16_t appScale;
  int positiveScale;
  // When rc is not 0 the test stops after the states, the message and the untouched buffer. The
  // result columns of such rows are fillers and are not compared.
  int rc;
  const char* states;
  int precision;
  int structScale;
  int sign;
  const char* magnitude;
};

// Without an application record the value gives its own precision and scale; with one, its scale
// is applied first and the digits are then counted. 123.5 at scale 3 is 123500, six digits against
// a precision of 5, hence 22003. 12.34 at scale 1 is 123 with a digit lost, which is only the
// warning 01S07. The largest magnitude in the table is 2^128 - 1, what sixteen bytes can hold.
TEST(ColumnNumeric, Table) {
  const NumericCase cases[] = {
      {"12.5", SQL_DECIMAL, 1, text("12.5"), 0, 0, 0, 0, "", 3, 1, 1, "125"},
      {"-0.05", SQL_DECIMAL, 2, text("-0.05"), 0, 0, 0, 0, "", 2, 2, 0, "5"},
      {"12.5 as record", SQL_NUMERIC, 1, decimal("125", 2), 0, 0, 0, 0, "", 3, 1, 1, "125"},
      {"zero", SQL_NUMERIC, 0, text("0"), 0, 0, 0, 0, "", 1, 0, 1, "0"},
      {"negative zero keeps sign 1", SQL_NUMERIC, 2, text("-0.00"), 0, 0, 0, 0, "", 1, 0, 1, "0"},
      {"app 5,3 pads", SQL_DECIMAL, 1, text("12.5"), 5, 3, 0, 0, "", 5, 3, 1, "12500"},
      {"app 5,3 overflow", SQL_DECIMAL, 1, text("123.5"), 5, 3, 0, 1, "22003", 0, 0, 0, ""},
      {"app 4,1 cuts", SQL_DECIMAL, 2, text("12.34"), 4, 1, 0, 0, "01S07", 4, 1, 1, "123"},
      {"app zero", SQL_DECIMAL, 2, text("0"), 6, 2, 0, 0, "", 6, 2, 1, "0"},
      // A double keeps its digits: the decimal record's approximate flag starts set for them.
      {"double 12.5 scale 0", SQL_DOUBLE, 0, fixed(KIND_DOUBLE, 12.5), 0, 0, 0, 0, "", 3, 1, 1, "125"},
      {"double 1/3", SQL_DOUBLE, 0, fixed(KIND_DOUBLE, 1.0 / 3), 0, 0, 0, 0, "", 15, 15, 1, "333333333333333"},
      // An exact type is cut at its scale: the flag starts clear.
      {"decimal cut to scale", SQL_DECIMAL, 1, text("12.57"), 0, 0, 0, 0, "", 3, 1, 1, "125"},
      {"negative scale kept", SQL_NUMERIC, 0, decimal("12", 4), 0, 0, 0, 0, "", 2, -2, 1, "12"},
      {"positive scale spelt out", SQL_NUMERIC, 0, decimal("12", 4), 0, 0, 1, 0, "", 4, 0, 1, "1200"},
      {"positive scale 41 digits", SQL_NUMERIC, 0, decimal("1", 41), 0, 0, 1, 1, "22003", 0, 0, 0, ""},
      {"largest magnitude", SQL_NUMERIC, 0, text("340282366920938463463374607431768211455"), 0, 0, 0, 0, "", 39, 0, 1,
       "340282366920938463463374607431768211455"},
      {"above largest", SQL_NUMERIC, 0, text("340282366920938463463374607431768211456"), 0, 0, 0, 1, "22003", 0, 0, 0,
       ""},
      {"40 integer digits", SQL_NUMERIC, 0, text("1234567890123456789012345678901234567890"), 0, 0, 0, 1, "22003", 0,
       0, 0, ""},
      {"40 fraction digits lose one", SQL_NUMERIC, 40, text("0.1234567890123456789012345678901234567891"), 0, 0, 0, 0,
       "01S07", 39, 39, 1, "123456789012345678901234567890123456789"},
      {"39 digits above largest drop a fraction digit", SQL_NUMERIC, 1,
       text("34028236692093846346337460743176821146.5"), 0, 0, 0, 0, "01S07", 38, 0, 1,
       "34028236692093846346337460743176821146"},
      {"leading zeros counted", SQL_NUMERIC, 10, text("0.00012"), 0, 0, 0, 0, "", 5, 5, 1, "12"},
      {"39 leading zeros make zero", SQL_NUMERIC, 50, text("0.000000000000000000000000000000000000000012"), 0, 0, 0, 0,
       "01S07", 1, 0, 1, "0"},
      {"huge exponent", SQL_NUMERIC, 0, text("1e200"), 0, 0, 0, 1, "22003 of the engine", 0, 0, 0, ""},
      {"integer source", SQL_INTEGER, 0, fixed(KIND_SINTEGER, int32_t{-42}), 0, 0, 0, 0, "", 2, 0, 0, "42"},
      {"text not a number", SQL_VARCHAR, 0, text("12x"), 0, 0, 0, 1, "22018", 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Decides how a value with zeros before its point is given. Digits "12" with the point at 4
    // are 1200: normally they stay 12 with scale -2, and with this setting they become 1200 with
    // scale 0. Spelling out needs more digits, so a 1 with forty zeros then fails with 22003.
    f.h.conn->usePositiveScale = static_cast<uint16_t>(c.positiveScale);
    // A record that belongs to no descriptor is enough, since the conversion gets it directly. It
    // is passed just when the row names a precision; otherwise the pointer is null and the value
    // decides.
    AppDescRecord app(nullptr);
    app.precision = c.appPrecision;
    app.scale = c.appScale;
    // SQL_C_NUMERIC ignores the buffer length: the application gives 0 and a 19-byte buffer.
    ColRun run = convert(f.stmt, c.sqlType, 20, c.scale, SQL_C_NUMERIC, 0, c.value, c.appPrecision ? &app : nullptr,
                      sizeof(SQL_NUMERIC_STRUCT));
    EXPECT_EQ(run.rc, c.rc);
    // The first five characters are compared because one row says "22003 of the engine". That text
    // marks a 22003 whose message id may differ: the check for FW_MSG_NUMERIC_OVERFLOW below runs
    // for rows that say exactly "22003".
    EXPECT_EQ(run.states, std::string(c.states).substr(0, 5));
    if (c.rc != 0) {
      EXPECT_EQ(run.bytes, std::vector<unsigned char>(sizeof(SQL_NUMERIC_STRUCT), 0xEE)) << "untouched on failure";
      if (std::string(c.states) == "22003") {
        EXPECT_EQ(run.messages.front(), FW_MSG_NUMERIC_OVERFLOW);
      }
      continue;
    }
    SQL_NUMERIC_STRUCT n;
    std::memcpy(&n, run.bytes.data(), sizeof n);
    // Precision, scale and sign take one byte each and the magnitude sixteen, 19 in all. In the
    // sign, 1 is positive and 0 negative, and a value that is or becomes zero is expected with 1
    // even if its text had a minus.
    EXPECT_EQ(run.length, 19);
    EXPECT_EQ(n.precision, c.precision);
    EXPECT_EQ(n.scale, c.structScale);
    EXPECT_EQ(n.sign, c.sign);
    EXPECT_EQ(magnitudeOf(n), c.magnitude);
  }
}

// A character column has no scale of its own: its text keeps every fraction digit until the
// application's precision and scale decide, and digits dropped there say 01S07.
TEST(ColumnNumeric, CharacterColumnKeepsItsFraction) {
  // The same texts run with scale 0 and scale 2 to show where digits go. 12.5 gives 12 with 01S07
  // at scale 0, and 1250 without a warning at scale 2. 1e3 loses nothing at scale 0, so there is
  // no warning. With precision 1 and scale 0 the remaining 12 has two digits and fails with 22003,
  // and the dropped fraction is not reported as well.
  const NumericCase cases[] = {
      {"12.5 no app", SQL_VARCHAR, 0, text("12.5"), 0, 0, 0, 0, "", 3, 1, 1, "125"},
      {"-0.05 no app", SQL_VARCHAR, 0, text("-0.05"), 0, 0, 0, 0, "", 2, 2, 0, "5"},
      {"12.5 scale 0", SQL_VARCHAR, 0, text("12.5"), 10, 0, 0, 0, "01S07", 10, 0, 1, "12"},
      {"-0.05 scale 0", SQL_VARCHAR, 0, text("-0.05"), 10, 0, 0, 0, "01S07", 10, 0, 1, "0"},
      {"1e3 scale 0", SQL_VARCHAR, 0, text("1e3"), 10, 0, 0, 0, "", 10, 0, 1, "1000"},
      {"7 in blanks scale 0", SQL_CHAR, 0, text(" 7 "), 10, 0, 0, 0, "", 10, 0, 1, "7"},
      {"12.5 scale 2", SQL_VARCHAR, 0, text("12.5"), 10, 2, 0, 0, "", 10, 2, 1, "1250"},
      {"-0.05 scale 2", SQL_VARCHAR, 0, text("-0.05"), 10, 2, 0, 0, "", 10, 2, 0, "5"},
      {"1e3 scale 2", SQL_VARCHAR, 0, text("1e3"), 10, 2, 0, 0, "", 10, 2, 1, "100000"},
      {"7 in blanks scale 2", SQL_CHAR, 0, text(" 7 "), 10, 2, 0, 0, "", 10, 2, 1, "700"},
      {"wide 12.5 scale 0", SQL_WVARCHAR, 0, text("12.5", kUtf16Be), 10, 0, 0, 0, "01S07", 10, 0, 1, "12"},
      {"wide 12.5 scale 2", SQL_WVARCHAR, 0, text("12.5", kUtf16Le), 10, 2, 0, 0, "", 10, 2, 1, "1250"},
      {"12.5 app 1,0 overflows", SQL_VARCHAR, 0, text("12.5"), 1, 0, 0, 1, "22003", 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    AppDescRecord app(nullptr);
    app.precision = c.appPrecision;
    app.scale = c.appScale;
    ColRun run = convert(f.stmt, c.sqlType, 20, c.scale, SQL_C_NUMERIC, 0, c.value, c.appPrecision ? &app : nullptr,
                         sizeof(SQL_NUMERIC_STRUCT));
    EXPECT_EQ(run.rc, c.rc);
    EXPECT_EQ(run.states, c.states);
    if (c.rc != 0) continue;
    SQL_NUMERIC_STRUCT n;
    std::memcpy(&n, run.bytes.data(), sizeof n);
    EXPECT_EQ(run.length, 19);
    EXPECT_EQ(n.precision, c.precision);
    EXPECT_EQ(n.scale, c.structScale);
    EXPECT_EQ(n.sign, c.sign);
    EXPECT_EQ(magnitudeOf(n), c.magnitude);
  }
}

// ---------------------------------------------------------------- fixed numbers

struct NumberCase {
  const char* name;
  SQLSMALLINT sqlType;
  int isUnsigned;
  Value value;
  SQLSMALLINT cType;
  int rc;
  const char* states;
  // Compared as text, so one table can hold targets of different types. It stays empty in rows
  // that fail, where the test checks the untouched buffer instead.
  std::string expect;  // the target read back
};

// Copies the bytes into a variable of the target type before printing, because p has no guaranteed
// alignment. The floating types are printed with the digits they can hold reliably, 7 and 15, so
// 0.5 shows as "0.5". An unlisted type shows as "?", which matches no row.
std::string showC(SQLSMALLINT cType, const unsigned char* p) {
  char b[40];
  switch (cType) {
    case SQL_C_BIT:
    case SQL_C_UTINYINT: return std::to_string(p[0]);
    case SQL_C_STINYINT: return std::to_string(static_cast<int8_t>(p[0]));
    case SQL_C_SSHORT: { int16_t v; std::memcpy(&v, p, 2); return std::to_string(v); }
    case SQL_C_USHORT: { uint16_t v; std::memcpy(&v, p, 2); return std::to_string(v); }
    case SQL_C_SLONG: { int32_t v; std::memcpy(&v, p, 4); return std::to_string(v); }
    case SQL_C_ULONG: { uint32_t v; std::memcpy(&v, p, 4); return std::to_string(v); }
    case SQL_C_SBIGINT: { int64_t v; std::memcpy(&v, p, 8); return std::to_string(v); }
    case SQL_C_UBIGINT: { uint64_t v; std::memcpy(&v, p, 8); return std::to_string(v); }
    case SQL_C_FLOAT: { float v; std::memcpy(&v, p, 4); std::snprintf(b, sizeof b, "%.7g", v); return b; }
    case SQL_C_DOUBLE: { double v; std::memcpy(&v, p, 8); std::snprintf(b, sizeof b, "%.15g", v); return b; }
    default: return "?";
  }
}

// Gives the exact size to allocate for a target, so that a write past it leaves the block. The
// default of 8 stands for the two 64-bit integers and SQL_C_DOUBLE; a new smaller type needs its
// own case here, or its buffer would be too large to show an overrun.
uint32_t cSize(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_BIT: case SQL_C_UTINYINT: case SQL_C_STINYINT: return 1;
    case SQL_C_SSHORT: case SQL_C_USHORT: return 2;
    case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_FLOAT: return 4;
    default: return 8;
  }
}

TEST(ColumnNumber, Table) {
  std::vector<unsigned char> longBe;  // 300 bytes of UTF-16BE: blanks, then 7
  // 149 blanks of two bytes, high byte first, and then the digit make the 300 bytes. The number
  // itself is tiny, so the row tests the handling of long text in foreign byte order and not a
  // range.
  for (int i = 0; i < 149; ++i) { longBe.push_back(0); longBe.push_back(' '); }
  longBe.push_back(0);
  longBe.push_back('7');
  // Ranges are tried on both sides of their ends: 32767 and -32768 fit a short, 40000 and -32769
  // do not. A lost fraction is a warning (12.9 gives 12 with 01S07), a lost integer part is an
  // error. A timestamp becomes a day number with the time as its fraction, so noon ends in .5.
  const NumberCase cases[] = {
      {"integer", SQL_INTEGER, 0, fixed(KIND_SINTEGER, int32_t{5}), SQL_C_SLONG, 0, "", "5"},
      {"small range 32767", SQL_BIGINT, 0, fixed(KIND_SBIGINT, int64_t{32767}), SQL_C_SSHORT, 0, "", "32767"},
      {"small range -32768", SQL_BIGINT, 0, fixed(KIND_SBIGINT, int64_t{-32768}), SQL_C_SSHORT, 0, "", "-32768"},
      {"small range 40000", SQL_BIGINT, 0, fixed(KIND_SBIGINT, int64_t{40000}), SQL_C_SSHORT, 1, "22003", ""},
      {"small range -32769", SQL_INTEGER, 0, fixed(KIND_SINTEGER, int32_t{-32769}), SQL_C_SSHORT, 1, "22003", ""},
      {"small range 70000", SQL_INTEGER, 0, fixed(KIND_SINTEGER, int32_t{70000}), SQL_C_SSHORT, 1, "22003", ""},
      {"small range of text", SQL_VARCHAR, 0, text("40000"), SQL_C_SSHORT, 1, "22003", ""},
      {"unsigned short 65535", SQL_INTEGER, 0, fixed(KIND_SINTEGER, int32_t{65535}), SQL_C_USHORT, 0, "", "65535"},
      {"unsigned short -1", SQL_INTEGER, 0, fixed(KIND_SINTEGER, int32_t{-1}), SQL_C_USHORT, 1, "22003", ""},
      {"tiny 128", SQL_SMALLINT, 0, fixed(KIND_SSMALLINT, int16_t{128}), SQL_C_STINYINT, 1, "22003", ""},
      {"tiny -128", SQL_SMALLINT, 0, fixed(KIND_SSMALLINT, int16_t{-128}), SQL_C_STINYINT, 0, "", "-128"},
      {"unsigned column into SQL_C_LONG", SQL_INTEGER, 1, fixed(KIND_UINTEGER, uint32_t{4294967295u}), SQL_C_LONG,
       0, "", "4294967295"},
      {"double cut to integer", SQL_DOUBLE, 0, fixed(KIND_DOUBLE, 12.9), SQL_C_SLONG, 0, "01S07", "12"},
      {"double too large for real", SQL_DOUBLE, 0, fixed(KIND_DOUBLE, 1e300), SQL_C_FLOAT, 1, "22003", ""},
      {"real into double", SQL_REAL, 0, fixed(KIND_REAL, 0.5f), SQL_C_DOUBLE, 0, "", "0.5"},
      {"text with exponent", SQL_VARCHAR, 0, text("  -12.50E1 "), SQL_C_SLONG, 0, "", "-125"},
      {"text with comma", SQL_VARCHAR, 0, text("12,5"), SQL_C_SLONG, 1, "22018", ""},
      {"text of a fraction", SQL_VARCHAR, 0, text("12.9"), SQL_C_SBIGINT, 0, "01S07", "12"},
      {"wide text", SQL_WVARCHAR, 0, text("-77", kUtf16Le), SQL_C_SBIGINT, 0, "", "-77"},
      {"big-endian text", SQL_WVARCHAR, 0, text("42", kUtf16Be), SQL_C_SBIGINT, 0, "", "42"},
      {"long big-endian text", SQL_WVARCHAR, 0, Value{KIND_CHAR, kUtf16Be, longBe}, SQL_C_UBIGINT, 0, "", "7"},
      {"integer 2 into bit", SQL_INTEGER, 0, fixed(KIND_SINTEGER, int32_t{2}), SQL_C_BIT, 1, "22003", ""},
      {"bit into tinyint", SQL_BIT, 0, fixed(KIND_BIT, uint8_t{1}), SQL_C_UTINYINT, 0, "", "1"},
      {"decimal into bigint", SQL_DECIMAL, 0, decimal("123456789012", 12, true), SQL_C_SBIGINT, 0, "",
       "-123456789012"},
      {"decimal into ubigint negative", SQL_DECIMAL, 0, decimal("5", 1, true), SQL_C_UBIGINT, 1, "22003", ""},
      {"timestamp into double", SQL_TYPE_TIMESTAMP, 0,
       fixed(KIND_TIMESTAMP, SQL_TIMESTAMP_STRUCT{2000, 1, 1, 12, 0, 0, 0}), SQL_C_DOUBLE, 0, "", "2451545.5"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The row with SQL_C_LONG describes an unsigned column, for which the target takes unsigned
    // values. Read back as signed, 4294967295 would show as -1, so size and display use
    // SQL_C_ULONG. The conversion itself still gets the type from the table.
    SQLSMALLINT resolved = c.cType == SQL_C_LONG ? SQL_C_ULONG : c.cType;
    // The buffer length is ignored for these types: 0 given, the type's size allocated.
    ColRun run = convert(f.stmt, c.sqlType, 10, 0, c.cType, 0, c.value, nullptr, cSize(resolved), c.isUnsigned);
    EXPECT_EQ(run.rc, c.rc);
    EXPECT_EQ(run.states, c.states);
    if (c.rc == 0) {
      EXPECT_EQ(run.length, static_cast<SQLLEN>(cSize(resolved)));
      EXPECT_EQ(showC(resolved, run.bytes.data()), c.expect);
    } else {
      EXPECT_EQ(run.bytes, std::vector<unsigned char>(cSize(resolved), 0xEE));
    }
  }
}

// ---------------------------------------------------------------- dates and times

void fixedToday(int16_t* y, uint16_t* m, uint16_t* d) {
  *y = 2026;
  *m = 12;
  *d = 27;
}

struct DateCase {
  const char* name;
  SQLSMALLINT sqlType;
  Value value;
  SQLSMALLINT cType;
  // The same bad text reports differently by the version the application asked for: 25:00:00 is
  // 22018 under ODBC 3 and 22008 under ODBC 2.
  int odbc2;
  int rc;
  const char* states;
  const char* expect;
};

TEST(ColumnDateTime, Table) {
  // A time turned into a timestamp takes the current date, so the date is pinned to make
  // 2026-12-27 a stable expectation. The function is set without any handle and would outlast the
  // fixtures, which is why the test puts it back at its end.
  convSetTodayFunction(fixedToday);
  const DateCase cases[] = {
      {"date", SQL_TYPE_DATE, fixed(KIND_DATE, SQL_DATE_STRUCT{2001, 2, 3}), SQL_C_TYPE_DATE, 0, 0, "", "2001-02-03"},
      {"date into timestamp", SQL_TYPE_DATE, fixed(KIND_DATE, SQL_DATE_STRUCT{2001, 2, 3}), SQL_C_TYPE_TIMESTAMP, 0, 0,
       "", "2001-02-03 00:00:00.000000000"},
      {"timestamp into date drops the time", SQL_TYPE_TIMESTAMP,
       fixed(KIND_TIMESTAMP, SQL_TIMESTAMP_STRUCT{2001, 2, 3, 4, 5, 6, 0}), SQL_C_TYPE_DATE, 0, 0, "01S07",
       "2001-02-03"},
      {"timestamp into time drops the fraction", SQL_TYPE_TIMESTAMP,
       fixed(KIND_TIMESTAMP, SQL_TIMESTAMP_STRUCT{2001, 2, 3, 4, 5, 6, 7}), SQL_C_TYPE_TIME, 0, 0, "01S07", "04:05:06"},
      {"time text of a time column into timestamp", SQL_TYPE_TIME, text("13:14:15"), SQL_C_TYPE_TIMESTAMP, 0, 0, "",
       "2026-12-27 13:14:15.000000000"},
      {"date text", SQL_VARCHAR, text(" 2001-02-03 "), SQL_C_TYPE_DATE, 0, 0, "", "2001-02-03"},
      {"wide timestamp text", SQL_WVARCHAR, text("2001-02-03 04:05:06.5", kUtf16Le), SQL_C_TYPE_TIMESTAMP, 0, 0, "",
       "2001-02-03 04:05:06.500000000"},
      {"big-endian date text", SQL_WVARCHAR, text("2001-02-03", kUtf16Be), SQL_C_TYPE_DATE, 0, 0, "", "2001-02-03"},
      {"bad hour ODBC 3", SQL_VARCHAR, text("25:00:00"), SQL_C_TYPE_TIME, 0, 1, "22018", ""},
      {"bad hour ODBC 2", SQL_VARCHAR, text("25:00:00"), SQL_C_TYPE_TIME, 1, 1, "22008", ""},
      {"no such day", SQL_VARCHAR, text("2001-02-30"), SQL_C_TYPE_DATE, 0, 1, "22018", ""},
      {"long text is no date", SQL_VARCHAR, text(std::string("2001-02-03").append(100, '0')), SQL_C_TYPE_DATE, 0, 1, "22018",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.odbc2) {
      ASSERT_EQ(f.h.env->setEnvAttr(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0), SQL_SUCCESS);
    }
    // A timestamp has six two-byte fields and a four-byte fraction, 16 bytes; a date and a time
    // have three two-byte fields, 6 bytes. The block has this size and the same number is expected
    // as the reported length.
    const uint32_t n = c.cType == SQL_C_TYPE_TIMESTAMP ? 16 : 6;
    ColRun run = convert(f.stmt, c.sqlType, 23, 0, c.cType, 0, c.value, nullptr, n);
    EXPECT_EQ(run.rc, c.rc);
    EXPECT_EQ(run.states, c.states);
    if (c.rc != 0) continue;
    EXPECT_EQ(run.length, static_cast<SQLLEN>(n));
    // Picks the form in which the bytes are shown from the C type and not from the source, since a
    // timestamp source may have been turned into a date or a time.
    const int kind = c.cType == SQL_C_TYPE_DATE ? 15 : c.cType == SQL_C_TYPE_TIME ? 16 : 17;
    EXPECT_EQ(convtest::show(kind, run.bytes.data()), c.expect);
  }
  convSetTodayFunction(nullptr);
}

// ---------------------------------------------------------------- text buffers

struct TextCase {
  const char* name;
  SQLSMALLINT sqlType;
  SQLULEN size;
  SQLSMALLINT scale;
  Value value;
  SQLSMALLINT cType;
  // Counted in bytes for wide targets as well. "12.25" with its terminator needs 12 of them; with
  // 11 the odd byte cannot be used and the text is cut to "12.2".
  SQLLEN capacity;
  uint32_t workarounds;
  int rc;
  const char* states;
  const char* expect;  // the text up to its terminator (ASCII)
  // The length of the whole text without its terminator, even when the buffer got less of it:
  // "hello" in 3 bytes gives "he" and a length of 5. For wide targets these are bytes, so the same
  // text reports 10.
  SQLLEN length;       // bytes
};

TEST(ColumnText, Table) {
  SQLGUID guid{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  const SQL_DATE_STRUCT date{2001, 2, 3};
  const SQL_TIMESTAMP_STRUCT stamp{2001, 2, 3, 4, 5, 6, 0};
  const SQL_TIMESTAMP_STRUCT stampFraction{2001, 2, 3, 4, 5, 6, 123456789};
  // Two rules run through the table. Character text, hexadecimal text and the fraction of a number
  // may be cut, with 01004 and the full length. An integer, a date or a GUID has to fit with its
  // terminator or fails with 22003: INT32_MIN has 11 characters, so 12 bytes do and 11 do not.
  // Zeros that merely pad a fraction can be left off without a warning, as 1.20 in 5 bytes shows.
  const TextCase cases[] = {
      {"1/3 into 10 bytes", SQL_DOUBLE, 15, 0, fixed(KIND_DOUBLE, 1.0 / 3), SQL_C_CHAR, 10, 0, 0, "01004", ".33333333",
       16},
      {"1/3 whole", SQL_DOUBLE, 15, 0, fixed(KIND_DOUBLE, 1.0 / 3), SQL_C_CHAR, 100, 0, 0, "", ".333333333333333", 16},
      {"real 1/3", SQL_REAL, 7, 0, fixed(KIND_REAL, 1.0f / 3), SQL_C_CHAR, 100, 0, 0, "", ".3333333", 8},
      {"double exponent form cut", SQL_DOUBLE, 15, 0, fixed(KIND_DOUBLE, 1.2345678901234e-100), SQL_C_CHAR, 10, 0, 0,
       "01004", "1.23E-100", 20},
      {"double wide into odd buffer", SQL_DOUBLE, 15, 0, fixed(KIND_DOUBLE, 12.25), SQL_C_WCHAR, 11, 0, 0, "01004",
       "12.2", 10},
      {"double wide fits", SQL_DOUBLE, 15, 0, fixed(KIND_DOUBLE, 12.25), SQL_C_WCHAR, 12, 0, 0, "", "12.25", 10},
      {"double with workaround", SQL_DOUBLE, 15, 0, fixed(KIND_DOUBLE, 2.5), SQL_C_CHAR, 20, 65536, 0, "", "2.5", 3},
      {"double no room at all", SQL_DOUBLE, 15, 0, fixed(KIND_DOUBLE, 2.5), SQL_C_CHAR, 1, 0, 1, "22003", "", -999},
      {"numeric 5 scale 2", SQL_NUMERIC, 10, 2, decimal("5", 1), SQL_C_CHAR, 20, 0, 0, "", "5.00", 4},
      {"numeric 5 scale 2 workaround", SQL_NUMERIC, 10, 2, decimal("5", 1), SQL_C_CHAR, 20, 65536, 0, "", "5", 1},
      {"numeric 5.10 workaround", SQL_NUMERIC, 10, 2, decimal("51", 1), SQL_C_CHAR, 20, 65536, 0, "", "5.1", 3},
      {"numeric -5.10 workaround", SQL_NUMERIC, 10, 2, decimal("51", 1, true), SQL_C_CHAR, 20, 65536, 0, "", "-5.1",
       4},
      {"numeric 5.10 workaround wide", SQL_DECIMAL, 10, 2, decimal("51", 1), SQL_C_WCHAR, 20, 65536, 0, "", "5.1", 6},
      {"numeric text takes the column's scale", SQL_NUMERIC, 10, 2, text("5.1"), SQL_C_CHAR, 20, 0, 0, "", "5.10", 4},
      {"double text", SQL_DOUBLE, 15, 0, text(" 2.50 "), SQL_C_CHAR, 20, 65536, 0, "", "2.5", 3},
      {"numeric 500 workaround keeps its zeros", SQL_NUMERIC, 10, 0, decimal("5", 3), SQL_C_CHAR, 20, 65536, 0, "",
       "500", 3},
      {"integer ignores the workaround", SQL_INTEGER, 10, 0, fixed(KIND_SINTEGER, int32_t{500}), SQL_C_CHAR, 20, 65536,
       0, "", "500", 3},
      {"numeric cut", SQL_NUMERIC, 10, 4, decimal("123456789", 4), SQL_C_CHAR, 8, 0, 0, "01004", "1234.56", 10},
      {"numeric cut is not trimmed", SQL_NUMERIC, 10, 0, decimal("1200001", 1), SQL_C_CHAR, 5, 65536, 0, "01004",
       "1.20", 8},
      {"numeric padding beyond the room is no cut", SQL_NUMERIC, 10, 4, decimal("12", 1), SQL_C_CHAR, 5, 0, 0, "",
       "1.20", 4},
      {"integer min fits", SQL_INTEGER, 10, 0, fixed(KIND_SINTEGER, int32_t{INT32_MIN}), SQL_C_CHAR, 12, 0, 0, "",
       "-2147483648", 11},
      {"integer min no room", SQL_INTEGER, 10, 0, fixed(KIND_SINTEGER, int32_t{INT32_MIN}), SQL_C_CHAR, 11, 0, 1,
       "22003", "", -999},
      {"bit", SQL_BIT, 1, 0, fixed(KIND_BIT, uint8_t{1}), SQL_C_WCHAR, 4, 0, 0, "", "1", 2},
      {"varbinary hex", SQL_VARBINARY, 2, 0, bytes({0x01, 0xAB}), SQL_C_CHAR, 100, 0, 0, "", "01AB", 4},
      {"varbinary hex in 4 bytes", SQL_VARBINARY, 2, 0, bytes({0x01, 0xAB}), SQL_C_CHAR, 4, 0, 0, "01004", "01", 4},
      {"varbinary hex wide", SQL_VARBINARY, 2, 0, bytes({0x01, 0xAB}), SQL_C_WCHAR, 10, 0, 0, "", "01AB", 8},
      {"varbinary hex wide odd", SQL_VARBINARY, 2, 0, bytes({0x01, 0xAB}), SQL_C_WCHAR, 9, 0, 0, "01004", "01", 8},
      {"varbinary hex no room", SQL_BINARY, 2, 0, bytes({0x01, 0xAB}), SQL_C_CHAR, 2, 0, 0, "01004", "", 4},
      {"empty binary", SQL_BINARY, 0, 0, bytes({}), SQL_C_CHAR, 1, 0, 0, "", "", 0},
      {"date text", SQL_TYPE_DATE, 10, 0, fixed(KIND_DATE, date), SQL_C_CHAR, 11, 0, 0, "", "2001-02-03", 10},
      {"date text short", SQL_TYPE_DATE, 10, 0, fixed(KIND_DATE, date), SQL_C_CHAR, 10, 0, 1, "22003", "", -999},
      {"date wide 20 bytes", SQL_TYPE_DATE, 10, 0, fixed(KIND_DATE, date), SQL_C_WCHAR, 20, 0, 1, "22003", "", -999},
      {"date wide 22 bytes", SQL_TYPE_DATE, 10, 0, fixed(KIND_DATE, date), SQL_C_WCHAR, 22, 0, 0, "", "2001-02-03",
       20},
      {"date from a timestamp", SQL_TYPE_DATE, 10, 0, fixed(KIND_TIMESTAMP, stamp), SQL_C_CHAR, 11, 0, 0, "",
       "2001-02-03", 10},
      {"time text", SQL_TYPE_TIME, 8, 0, fixed(KIND_TIME, SQL_TIME_STRUCT{4, 5, 6}), SQL_C_CHAR, 9, 0, 0, "",
       "04:05:06", 8},
      {"time text wide short", SQL_TYPE_TIME, 8, 0, fixed(KIND_TIME, SQL_TIME_STRUCT{4, 5, 6}), SQL_C_WCHAR, 17, 0, 1,
       "22003", "", -999},
      {"time with fraction from a timestamp", SQL_TYPE_TIME, 12, 2,
       fixed(KIND_TIMESTAMP, SQL_TIMESTAMP_STRUCT{2001, 2, 3, 4, 5, 6, 120000000}), SQL_C_CHAR, 20, 0, 0, "",
       "04:05:06.12", 11},
      {"timestamp scale 3 cut", SQL_TYPE_TIMESTAMP, 23, 3, fixed(KIND_TIMESTAMP, stampFraction), SQL_C_CHAR, 20, 0, 0,
       "01004", "2001-02-03 04:05:06", 23},
      {"timestamp scale 3", SQL_TYPE_TIMESTAMP, 23, 3, fixed(KIND_TIMESTAMP, stampFraction), SQL_C_CHAR, 24, 0, 0, "",
       "2001-02-03 04:05:06.123", 23},
      {"timestamp wide 39 bytes", SQL_TYPE_TIMESTAMP, 19, 0, fixed(KIND_TIMESTAMP, stamp), SQL_C_WCHAR, 39, 0, 1,
       "22003", "", -999},
      {"timestamp wide 40 bytes", SQL_TYPE_TIMESTAMP, 19, 0, fixed(KIND_TIMESTAMP, stamp), SQL_C_WCHAR, 40, 0, 0, "",
       "2001-02-03 04:05:06", 38},
      {"guid text", SQL_GUID, 16, 0, fixed(KIND_GUID, guid), SQL_C_CHAR, 39, 0, 0, "",
       "{01234567-89AB-CDEF-0123-456789ABCDEF}", 38},
      {"guid text short", SQL_GUID, 16, 0, fixed(KIND_GUID, guid), SQL_C_CHAR, 38, 0, 1, "22003", "", -999},
      {"guid text wide", SQL_GUID, 16, 0, fixed(KIND_GUID, guid), SQL_C_WCHAR, 78, 0, 0, "",
       "{01234567-89AB-CDEF-0123-456789ABCDEF}", 76},
      {"guid text wide short", SQL_GUID, 16, 0, fixed(KIND_GUID, guid), SQL_C_WCHAR, 77, 0, 1, "22003", "", -999},
      {"guid as text stays text", SQL_GUID, 36, 0, text("{01234567-89AB-CDEF-0123-456789ABCDEF}"), SQL_C_CHAR, 10, 0,
       0, "01004", "{01234567", 38},
      {"text cut", SQL_VARCHAR, 10, 0, text("hello"), SQL_C_CHAR, 3, 0, 0, "01004", "he", 5},
      {"text whole", SQL_VARCHAR, 10, 0, text("hello"), SQL_C_CHAR, 6, 0, 0, "", "hello", 5},
      {"empty text", SQL_VARCHAR, 10, 0, text(""), SQL_C_CHAR, 1, 0, 0, "", "", 0},
      {"text into no room", SQL_VARCHAR, 10, 0, text("hello"), SQL_C_CHAR, 0, 0, 0, "01004", "", 5},
      {"text wide from UTF-8", SQL_VARCHAR, 10, 0, text("h\xC3\xA9llo"), SQL_C_WCHAR, 12, 0, 0, "", "h?llo", 10},
      {"text wide cut at a unit", SQL_VARCHAR, 10, 0, text("hello"), SQL_C_WCHAR, 7, 0, 0, "01004", "he", 10},
      {"text narrow from UTF-16LE", SQL_WVARCHAR, 10, 0, text("hello", kUtf16Le), SQL_C_CHAR, 6, 0, 0, "", "hello", 5},
      {"text narrow from UTF-16BE", SQL_WVARCHAR, 10, 0, text("hello", kUtf16Be), SQL_C_CHAR, 4, 0, 0, "01004", "hel",
       5},
      {"interval column text", SQL_INTERVAL_DAY, 5, 0, text("INTERVAL '3' DAY"), SQL_C_CHAR, 40, 0, 0, "",
       "INTERVAL '3' DAY", 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Rows with a value here expect numbers without the zeros that pad the fraction: 5 at scale 2
    // is "5" and not "5.00". Zeros before the point stay, as 500 shows, and a text that was cut is
    // not shortened further, so "1.20" keeps its zero.
    f.h.conn->setWorkarounds(c.workarounds);
    // A buffer of capacity 0 is still a buffer (one byte that must stay untouched).
    const SQLLEN allocate = c.capacity == 0 ? 1 : c.capacity;
    ColRun run = convert(f.stmt, c.sqlType, c.size, c.scale, c.cType, c.capacity, c.value, nullptr, allocate);
    EXPECT_EQ(run.rc, c.rc);
    EXPECT_EQ(run.states, c.states);
    if (c.rc != 0) {
      EXPECT_EQ(run.bytes, std::vector<unsigned char>(static_cast<size_t>(allocate), 0xEE));
      continue;
    }
    EXPECT_EQ(run.length, c.length);
    // With a capacity of 0 there is no room even for a terminator. The call still reports the
    // length and 01004, but the single byte behind the pointer has to stay as it was, and the
    // checks for text below do not apply.
    if (c.capacity == 0) {
      EXPECT_EQ(run.bytes[0], 0xEE);
      continue;
    }
    const bool wide = c.cType == SQL_C_WCHAR;
    std::string got = wide ? wideOf(run.bytes) : narrowOf(run.bytes);
    EXPECT_EQ(got, c.expect);
    // The terminator is right after the text, inside the buffer.
    const size_t end = std::string(c.expect).size() * (wide ? 2 : 1);
    // Has to be an assertion that ends the test: the next lines index the buffer at this position
    // and would read outside it otherwise.
    ASSERT_LE(end + (wide ? 2 : 1), run.bytes.size());
    EXPECT_EQ(run.bytes[end], 0);
    if (wide) {
      EXPECT_EQ(run.bytes[end + 1], 0);
    }
  }
}

// The fixed-size text forms that do not fit fail with 22003 and "Numeric overflow.".
TEST(ColumnText, FixedFormsTooShortSayNumericOverflow) {
  SQLGUID guid{};
  const struct {
    SQLSMALLINT sqlType;
    Value value;
    SQLSMALLINT cType;
    // Each capacity is short by just the terminator. The date has 10 characters and needs 22 wide
    // bytes but gets 20; the time needs 9 and gets 8, the timestamp 20 and gets 19, the GUID 39
    // and gets 38.
    SQLLEN capacity;
  } cases[] = {
      {SQL_TYPE_DATE, fixed(KIND_DATE, SQL_DATE_STRUCT{2001, 2, 3}), SQL_C_WCHAR, 20},
      {SQL_TYPE_TIME, fixed(KIND_TIME, SQL_TIME_STRUCT{1, 2, 3}), SQL_C_CHAR, 8},
      {SQL_TYPE_TIMESTAMP, fixed(KIND_TIMESTAMP, SQL_TIMESTAMP_STRUCT{}), SQL_C_CHAR, 19},
      {SQL_GUID, fixed(KIND_GUID, guid), SQL_C_CHAR, 38},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sqlType);
    Fixture f;
    ColRun run = convert(f.stmt, c.sqlType, 10, 0, c.cType, c.capacity, c.value);
    EXPECT_EQ(run.rc, 1);
    EXPECT_EQ(run.states, "22003");
    // Asserts before indexing, and fixes the count as well: a form that does not fit posts one
    // message and not a truncation warning in addition.
    ASSERT_EQ(run.messages.size(), 1u);
    EXPECT_EQ(run.messages[0], FW_MSG_NUMERIC_OVERFLOW);
  }
}

// A wide buffer in UTF-16BE receives big-endian units for numbers and hexadecimal text.
TEST(ColumnText, BigEndianWideBuffer) {
  Fixture f;
  // Set before the first conversion, because the byte order of a wide target comes from the
  // connection and not from the C type. The source values here carry no text encoding of their
  // own.
  f.h.conn->clientEncoding = kUtf16Be;
  ColRun run = convert(f.stmt, SQL_INTEGER, 10, 0, SQL_C_WCHAR, 10, fixed(KIND_SINTEGER, int32_t{-12}));
  EXPECT_EQ(run.rc, 0);
  EXPECT_EQ(run.length, 6);
  // "-12" takes six bytes, and the seventh is the first half of the terminator. In little-endian
  // order the bytes would begin with '-', 0, so the leading zero shows the order.
  EXPECT_EQ((std::vector<unsigned char>(run.bytes.begin(), run.bytes.begin() + 7)),
            (std::vector<unsigned char>{0, '-', 0, '1', 0, '2', 0}));
  run = convert(f.stmt, SQL_VARBINARY, 1, 0, SQL_C_WCHAR, 6, bytes({0xAB}));
  EXPECT_EQ(run.rc, 0);
  EXPECT_EQ(run.length, 4);
  EXPECT_EQ((std::vector<unsigned char>(run.bytes.begin(), run.bytes.begin() + 5)),
            (std::vector<unsigned char>{0, 'A', 0, 'B', 0}));
}

// ---------------------------------------------------------------- SQL_C_BINARY

struct BinaryCase {
  const char* name;
  SQLSMALLINT sqlType;
  SQLULEN size;
  SQLSMALLINT scale;
  Value value;
  SQLLEN capacity;
  int rc;
  const char* states;
  // Holds the entire buffer as it should be after the call, including 0xEE where nothing may be
  // written. Its size therefore has to equal the capacity of the row.
  std::vector<unsigned char> expect;
  SQLLEN length;
};

TEST(ColumnBinary, Table) {
  SQLGUID guid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  std::vector<unsigned char> guidBytes(16);
  // The expected image is copied from the structure rather than spelt out, since its integer
  // fields lie in host byte order.
  std::memcpy(guidBytes.data(), &guid, 16);
  // Raw bytes and text may be cut with 01004 and the full length, while the image of a number,
  // date or GUID is useless in part and fails with 22003. A packed decimal has two digits a byte
  // and the sign in the last half byte: 123.45 is 12 34 5C. With precision 4, -12.5 gets zeros in
  // front, 00 12 5D.
  const BinaryCase cases[] = {
      {"varbinary cut", SQL_VARBINARY, 3, 0, bytes({1, 2, 3}), 2, 0, "01004", {1, 2}, 3},
      {"varbinary odd size stays bytewise", SQL_VARBINARY, 5, 0, bytes({1, 2, 3, 4, 5}), 3, 0, "01004", {1, 2, 3}, 5},
      {"text bytes", SQL_VARCHAR, 3, 0, text("abc"), 3, 0, "", {'a', 'b', 'c'}, 3},
      {"big-endian text swapped", SQL_WVARCHAR, 2, 0, text("AB", kUtf16Be), 4, 0, "", {'A', 0, 'B', 0}, 4},
      {"integer image", SQL_INTEGER, 10, 0, fixed(KIND_SINTEGER, int32_t{5}), 4, 0, "", {5, 0, 0, 0}, 4},
      {"integer image short", SQL_INTEGER, 10, 0, fixed(KIND_SINTEGER, int32_t{5}), 3, 1, "22003", {0xEE, 0xEE, 0xEE},
       -999},
      {"smallint image", SQL_SMALLINT, 5, 0, fixed(KIND_SSMALLINT, int16_t{-2}), 2, 0, "", {0xFE, 0xFF}, 2},
      {"packed decimal", SQL_DECIMAL, 5, 2, decimal("12345", 3), 3, 0, "", {0x12, 0x34, 0x5C}, 3},
      {"packed decimal negative even precision", SQL_NUMERIC, 4, 1, decimal("125", 2, true), 3, 0, "",
       {0x00, 0x12, 0x5D}, 3},
      {"packed decimal short", SQL_DECIMAL, 5, 2, decimal("12345", 3), 2, 1, "22003", {0xEE, 0xEE}, -999},
      {"date image", SQL_TYPE_DATE, 10, 0, fixed(KIND_DATE, SQL_DATE_STRUCT{2001, 2, 3}), 6, 0, "",
       {0xD1, 0x07, 2, 0, 3, 0}, 6},
      {"bit image", SQL_BIT, 1, 0, fixed(KIND_BIT, uint8_t{1}), 1, 0, "", {1}, 1},
      {"guid image", SQL_GUID, 16, 0, fixed(KIND_GUID, guid), 16, 0, "", guidBytes, 16},
      {"guid image short", SQL_GUID, 16, 0, fixed(KIND_GUID, guid), 15, 1, "22003",
       std::vector<unsigned char>(15, 0xEE), -999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ColRun run = convert(f.stmt, c.sqlType, c.size, c.scale, SQL_C_BINARY, c.capacity, c.value);
    EXPECT_EQ(run.rc, c.rc);
    EXPECT_EQ(run.states, c.states);
    EXPECT_EQ(run.length, c.length);
    EXPECT_EQ(run.bytes, c.expect);
    if (std::string(c.states) == "22003") {
      ASSERT_FALSE(run.messages.empty());
      EXPECT_EQ(run.messages.front(), FW_MSG_NUMERIC_OVERFLOW);
    }
  }
}

// A server may describe a decimal column of any precision up to 255: its packed image (up to
// 128 bytes) is built whole before it reaches the buffer.
TEST(ColumnBinary, PackedDecimalOfTheWidestPrecisions) {
  // The precisions sit on both sides of a step in size: 175 takes 88 bytes and 176 takes 89, while
  // 254 and 255 both take 128.
  for (SQLULEN precision : {175u, 176u, 200u, 254u, 255u}) {
    SCOPED_TRACE(precision);
    Fixture f;
    // One half byte for each digit and one for the sign, rounded up to whole bytes: precision 5
    // gives 5 / 2 + 1 = 3 and precision 255 gives 128. The buffer is exactly that long, so the
    // image has to fit without a spare byte.
    const SQLLEN bytes = static_cast<SQLLEN>(precision / 2 + 1);
    ColRun run = convert(f.stmt, SQL_DECIMAL, precision, 0, SQL_C_BINARY, bytes, decimal("5", 1, true));
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.states, "");
    EXPECT_EQ(run.length, bytes);
    std::vector<unsigned char> expect(static_cast<size_t>(bytes), 0);
    expect.back() = 0x5D;  // the digit 5 and the minus sign in the last byte
    EXPECT_EQ(run.bytes, expect);
  }
}

// The product may keep an SQL type as raw bytes: they are copied, and a short buffer is an
// error, not a cut.
class RawConnection : public fwtest::TestConnection {
 public:
  using TestConnection::TestConnection;
  // Naming SQL_INTEGER makes the effect visible: as an ordinary integer it would be a four-byte
  // image, but as a raw type its six source bytes are copied as they are.
  int isRawBinaryType(SQLSMALLINT sqlType) override { return sqlType == SQL_INTEGER ? 1 : 0; }
};

TEST(ColumnBinary, RawTypesOfTheProduct) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  {
    // The inner block makes the order of destruction right: the statement goes first, then the
    // connection, and the environment is deleted after both.
    RawConnection conn(env);
    TestStatement stmt(&conn);
    // Eight bytes hold the six with two to spare, and the spare ones stay 0xEE because binary data
    // gets no terminator. With five bytes below, a column of SQL_VARBINARY would be cut with
    // 01004; a raw type fails with 22003 and writes nothing.
    ColRun run = convert(stmt, SQL_INTEGER, 10, 0, SQL_C_BINARY, 8, bytes({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(run.rc, 0);
    EXPECT_EQ(run.length, 6);
    EXPECT_EQ(run.bytes, (std::vector<unsigned char>{1, 2, 3, 4, 5, 6, 0xEE, 0xEE}));
    run = convert(stmt, SQL_INTEGER, 10, 0, SQL_C_BINARY, 5, bytes({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(run.rc, 1);
    EXPECT_EQ(run.states, "22003");
    EXPECT_EQ(run.bytes, std::vector<unsigned char>(5, 0xEE));
  }
  delete env;
}

// ---------------------------------------------------------------- GUID and interval targets

struct GuidCase {
  const char* name;
  SQLSMALLINT sqlType;
  Value value;
  int rc;
  const char* states;
};

TEST(ColumnGuid, Table) {
  SQLGUID guid{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}};
  // Mixes small and capital hexadecimal letters, since both have to be accepted and give the same
  // sixteen bytes as the structure above.
  const std::string guidText = "{01234567-89ab-CDEF-0123-456789ABCDEF}";
  // Blanks around the text are allowed, more digits after the closing brace are not. Bad content,
  // including a GUID value of three bytes, is 22018, whereas an integer column is refused by its
  // type with 07006.
  const GuidCase cases[] = {
      {"guid", SQL_GUID, fixed(KIND_GUID, guid), 0, ""},
      {"text", SQL_VARCHAR, text(guidText), 0, ""},
      {"text with blanks", SQL_VARCHAR, text(std::string("  ").append(guidText).append(" ")), 0, ""},
      {"wide text", SQL_WVARCHAR, text(guidText, kUtf16Le), 0, ""},
      {"big-endian text", SQL_WVARCHAR, text(guidText, kUtf16Be), 0, ""},
      {"text with more after it", SQL_VARCHAR, text(std::string(guidText).append("0000")), 1, "22018"},
      {"text too short", SQL_VARCHAR, text("{01234567-89AB}"), 1, "22018"},
      {"bad digit", SQL_VARCHAR, text("{0123456X-89AB-CDEF-0123-456789ABCDEF}"), 1, "22018"},
      {"short guid value", SQL_GUID, Value{KIND_GUID, 0, {1, 2, 3}}, 1, "22018"},
      {"an integer is no guid", SQL_INTEGER, fixed(KIND_SINTEGER, int32_t{1}), 1, "07006"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // A fixed 16-byte target: the buffer length is not looked at.
    ColRun run = convert(f.stmt, c.sqlType, 38, 0, SQL_C_GUID, 0, c.value, nullptr, 16);
    EXPECT_EQ(run.rc, c.rc);
    EXPECT_EQ(run.states, c.states);
    if (c.rc != 0) {
      EXPECT_EQ(run.bytes, std::vector<unsigned char>(16, 0xEE));
      continue;
    }
    EXPECT_EQ(run.length, 16);
    // Compares with the structure in memory, so text sources of either byte order have to end in
    // the same field layout as the GUID that was given directly.
    EXPECT_EQ(std::memcmp(run.bytes.data(), &guid, 16), 0);
  }
}

struct IntervalCase {
  const char* name;
  SQLSMALLINT sqlType;
  SQLULEN size;
  Value value;
  SQLSMALLINT cType;
  int rc;
  const char* states;
  // The sign is kept apart from the fields, which are unsigned: -7 hours is sign 1 and hour 7.
  // That is also how -2147483647 passes as a full-sized magnitude.
  int sign;
  uint32_t f1, f2, f3, f4;  // month, or day, hour, minute, second
};

TEST(ColumnInterval, Table) {
  // Fields are recomputed for the target. '3 04:05:06' as hour to second is 3 * 24 + 4 = 76 hours,
  // 5 minutes and 6 seconds, and '2-03' as months is 2 * 12 + 3 = 27. Year and day intervals do
  // not mix (07006), and an integer can fill an interval of one field but not of two.
  const IntervalCase cases[] = {
      {"day literal", SQL_INTERVAL_DAY, 5, text("INTERVAL '3' DAY"), SQL_C_INTERVAL_DAY, 0, "", 0, 3, 0, 0, 0},
      {"bare value", SQL_INTERVAL_DAY, 5, text("12"), SQL_C_INTERVAL_DAY, 0, "", 0, 12, 0, 0, 0},
      {"day to second as hour to second", SQL_INTERVAL_DAY_TO_SECOND, 5, text("'3 04:05:06'"),
       SQL_C_INTERVAL_HOUR_TO_SECOND, 0, "", 0, 0, 76, 5, 6},
      {"wide text negative", SQL_INTERVAL_HOUR, 5, text("-7", kUtf16Le), SQL_C_INTERVAL_HOUR, 0, "", 1, 0, 7, 0, 0},
      {"year to month as months", SQL_INTERVAL_YEAR_TO_MONTH, 5, text("'2-03'"), SQL_C_INTERVAL_MONTH, 0, "", 0, 27, 0,
       0, 0},
      {"classes differ", SQL_INTERVAL_YEAR, 5, text("'2'"), SQL_C_INTERVAL_DAY, 1, "07006", 0, 0, 0, 0, 0},
      {"integer into day", SQL_INTEGER, 10, fixed(KIND_SINTEGER, int32_t{5}), SQL_C_INTERVAL_DAY, 0, "", 0, 5, 0, 0, 0},
      {"negative integer of full precision", SQL_INTEGER, 10, fixed(KIND_SINTEGER, int32_t{-2147483647}),
       SQL_C_INTERVAL_HOUR, 0, "", 1, 0, 2147483647, 0, 0},
      {"integer into a two-field interval", SQL_INTEGER, 10, fixed(KIND_SINTEGER, int32_t{5}),
       SQL_C_INTERVAL_DAY_TO_HOUR, 1, "07006", 0, 0, 0, 0, 0},
      {"bad literal", SQL_INTERVAL_DAY, 5, text("'x'"), SQL_C_INTERVAL_DAY, 1, "22018", 0, 0, 0, 0, 0},
      {"long text", SQL_VARCHAR, 500, text(std::string("'").append(300, '1').append("'")), SQL_C_INTERVAL_DAY, 1, "22018", 0, 0, 0,
       0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ColRun run = convert(f.stmt, c.sqlType, c.size, 0, c.cType, 0, c.value, nullptr, sizeof(SQL_INTERVAL_STRUCT));
    EXPECT_EQ(run.rc, c.rc);
    EXPECT_EQ(run.states, c.states);
    if (c.rc != 0) {
      EXPECT_EQ(run.bytes, std::vector<unsigned char>(sizeof(SQL_INTERVAL_STRUCT), 0xEE));
      continue;
    }
    SQL_INTERVAL_STRUCT v;
    std::memcpy(&v, run.bytes.data(), sizeof v);
    EXPECT_EQ(run.length, 28);
    // In ODBC the C type codes of intervals are 100 above the interval's own code, so
    // SQL_C_INTERVAL_DAY, 103, has to store 3 in the structure.
    EXPECT_EQ(v.interval_type, static_cast<SQLINTERVAL>(c.cType - 100));
    EXPECT_EQ(v.interval_sign, c.sign);
    // The fields share a union, so the test reads the member that fits the type. For the day and
    // time intervals it also expects the unused fields to be 0 and not left at the filling.
    if (c.cType == SQL_C_INTERVAL_MONTH) {
      EXPECT_EQ(v.intval.year_month.month, c.f1);
    } else {
      EXPECT_EQ(v.intval.day_second.day, c.f1);
      EXPECT_EQ(v.intval.day_second.hour, c.f2);
      EXPECT_EQ(v.intval.day_second.minute, c.f3);
      EXPECT_EQ(v.intval.day_second.second, c.f4);
    }
  }
}

// ---------------------------------------------------------------- every permitted pair

// Every SQL type with a value of its own kind, into every C type the pair check permits: the
// conversion succeeds or fails with a data SQLSTATE (never "cannot convert" or an internal
// error), writes only inside a buffer of exactly its size, and a text target is terminated.
TEST(ColumnMatrix, EveryPermittedPair) {
  SQLGUID guid{1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // The values are small, mostly 1, so that they fit nearly every target and a failure says
  // something about the pair and not about a range. The UTF-16 rows use both byte orders.
  const struct {
    SQLSMALLINT sqlType;
    SQLULEN size;
    Value value;
  } sources[] = {
      {SQL_CHAR, 1, text("1")},
      {SQL_VARCHAR, 1, text("1")},
      {SQL_LONGVARCHAR, 1, text("1")},
      {SQL_WCHAR, 1, text("1", kUtf16Le)},
      {SQL_WVARCHAR, 1, text("1", kUtf16Be)},
      {SQL_WLONGVARCHAR, 1, text("1", kUtf16Le)},
      {SQL_BIT, 1, fixed(KIND_BIT, uint8_t{1})},
      {SQL_TINYINT, 3, fixed(KIND_STINYINT, int8_t{1})},
      {SQL_SMALLINT, 5, fixed(KIND_SSMALLINT, int16_t{1})},
      {SQL_INTEGER, 10, fixed(KIND_SINTEGER, int32_t{1})},
      {SQL_BIGINT, 19, fixed(KIND_SBIGINT, int64_t{1})},
      {SQL_NUMERIC, 10, decimal("1", 1)},
      {SQL_DECIMAL, 10, decimal("1", 1)},
      {SQL_REAL, 7, fixed(KIND_REAL, 1.0f)},
      {SQL_FLOAT, 15, fixed(KIND_DOUBLE, 1.0)},
      {SQL_DOUBLE, 15, fixed(KIND_DOUBLE, 1.0)},
      {SQL_TYPE_DATE, 10, fixed(KIND_DATE, SQL_DATE_STRUCT{2001, 2, 3})},
      {SQL_TYPE_TIME, 8, fixed(KIND_TIME, SQL_TIME_STRUCT{4, 5, 6})},
      {SQL_TYPE_TIMESTAMP, 19, fixed(KIND_TIMESTAMP, SQL_TIMESTAMP_STRUCT{2001, 2, 3, 4, 5, 6, 0})},
      {SQL_GUID, 36, fixed(KIND_GUID, guid)},
      {SQL_BINARY, 1, bytes({1})},
      {SQL_VARBINARY, 2, bytes({1, 2})},
      {SQL_LONGVARBINARY, 3, bytes({1, 2, 3})},
      {SQL_INTERVAL_YEAR, 2, text("1")},
      {SQL_INTERVAL_MONTH, 2, text("1")},
      {SQL_INTERVAL_DAY, 2, text("1")},
      {SQL_INTERVAL_HOUR, 2, text("1")},
      {SQL_INTERVAL_MINUTE, 2, text("1")},
      {SQL_INTERVAL_SECOND, 2, text("1")},
      {SQL_INTERVAL_YEAR_TO_MONTH, 2, text("'1-02'")},
      {SQL_INTERVAL_DAY_TO_HOUR, 2, text("'1 02'")},
      {SQL_INTERVAL_DAY_TO_MINUTE, 2, text("'1 02:03'")},
      {SQL_INTERVAL_DAY_TO_SECOND, 2, text("'1 02:03:04'")},
      {SQL_INTERVAL_HOUR_TO_MINUTE, 2, text("'2:03'")},
      {SQL_INTERVAL_HOUR_TO_SECOND, 2, text("'2:03:04'")},
      {SQL_INTERVAL_MINUTE_TO_SECOND, 2, text("'3:04'")},
  };
  // The sizes are written out and not computed, so a change in a structure's layout shows up as a
  // wrong length here.
  const struct {
    SQLSMALLINT cType;
    SQLLEN fixedSize;  // 0: a text or binary buffer of 64 bytes
  } targets[] = {
      {SQL_C_CHAR, 0},     {SQL_C_WCHAR, 0},    {SQL_C_BINARY, 0},   {SQL_C_BIT, 1},
      {SQL_C_TINYINT, 1},  {SQL_C_STINYINT, 1}, {SQL_C_UTINYINT, 1}, {SQL_C_SHORT, 2},
      {SQL_C_SSHORT, 2},   {SQL_C_USHORT, 2},   {SQL_C_LONG, 4},     {SQL_C_SLONG, 4},
      {SQL_C_ULONG, 4},    {SQL_C_SBIGINT, 8},  {SQL_C_UBIGINT, 8},  {SQL_C_FLOAT, 4},
      {SQL_C_DOUBLE, 8},   {SQL_C_NUMERIC, 19}, {SQL_C_TYPE_DATE, 6}, {SQL_C_TYPE_TIME, 6},
      {SQL_C_TYPE_TIMESTAMP, 16}, {SQL_C_GUID, 16},
      {SQL_C_INTERVAL_YEAR, 28}, {SQL_C_INTERVAL_MONTH, 28}, {SQL_C_INTERVAL_DAY, 28},
      {SQL_C_INTERVAL_HOUR, 28}, {SQL_C_INTERVAL_MINUTE, 28}, {SQL_C_INTERVAL_SECOND, 28},
      {SQL_C_INTERVAL_YEAR_TO_MONTH, 28}, {SQL_C_INTERVAL_DAY_TO_HOUR, 28},
      {SQL_C_INTERVAL_DAY_TO_MINUTE, 28}, {SQL_C_INTERVAL_DAY_TO_SECOND, 28},
      {SQL_C_INTERVAL_HOUR_TO_MINUTE, 28}, {SQL_C_INTERVAL_HOUR_TO_SECOND, 28},
      {SQL_C_INTERVAL_MINUTE_TO_SECOND, 28},
  };
  int pairs = 0, succeeded = 0;
  for (const auto& s : sources) {
    for (const auto& t : targets) {
      // The pair check decides what is tried. Pairs it refuses are skipped silently, which is why
      // the number of pairs is checked after the loops.
      if (!isSqlToCConvertible(s.sqlType, t.cType)) continue;
      SCOPED_TRACE("SQL type " + std::to_string(s.sqlType) + " into C type " + std::to_string(t.cType));
      ++pairs;
      Fixture f;
      // Text and binary targets get 64 bytes as both claim and block. Fixed targets claim 0 and
      // have exactly their own size, so a write beyond the type leaves the block.
      const SQLLEN capacity = t.fixedSize == 0 ? 64 : 0;
      const SQLLEN allocate = t.fixedSize == 0 ? 64 : t.fixedSize;
      ColRun run = convert(f.stmt, s.sqlType, s.size, 0, t.cType, capacity, s.value, nullptr, allocate);
      if (run.rc == 0) {
        ++succeeded;
        EXPECT_GE(run.length, 0);
        if (t.fixedSize != 0) {
          EXPECT_EQ(run.length, t.fixedSize);
        }
        if (t.cType == SQL_C_CHAR) {
          // The buffer was filled with 0xEE, so a zero byte can be there just because the
          // conversion wrote it. That is enough to show a terminator without knowing the text of
          // each source.
          EXPECT_NE(std::find(run.bytes.begin(), run.bytes.end(), 0), run.bytes.end());
        }
      } else {
        // These states blame the value: not valid as text, out of range, a bad date or time, an
        // interval field overflow. 07006 is not in the list, because a permitted pair that then
        // says it cannot be converted is a contradiction.
        EXPECT_TRUE(run.states == "22018" || run.states == "22003" || run.states == "22008" || run.states == "22015")
            << run.states;
      }
    }
  }
  // Guards the loops themselves: if the pair check began to refuse too much, the checks inside
  // would hardly run and the test would pass without saying anything.
  EXPECT_GT(pairs, 300);
  EXPECT_GT(succeeded, pairs * 3 / 4) << "most representative values convert";
}

// ---------------------------------------------------------------- piecewise SQLGetData

// One SQLGetData call as the fetch code makes it: SQL_NO_DATA once everything was handed out,
// else the conversion from the current offset, which then moves on.
struct Piece {
  SQLRETURN rc;
  SQLLEN length;
  std::vector<unsigned char> bytes;
};

Piece getData(BaseStatement& stmt, SQLSMALLINT sqlType, SQLSMALLINT cType, SQLLEN capacity, const Value& v,
              bool* started) {
  Piece piece{SQL_NO_DATA, -999, {}};
  // The flag is needed for an empty value. Its offset and its size are both 0, so without the flag
  // the first call would already say SQL_NO_DATA, but it has to deliver the empty text once.
  if (*started && stmt.columnReadOffset >= stmt.columnValueBytes) return piece;
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[static_cast<size_t>(capacity)]);
  std::memset(buffer.get(), 0xEE, static_cast<size_t>(capacity));
  hxtest::StateCapture capture;
  BaseOutputBuffer out(buffer.get(), capacity, &piece.length);
  // The whole source is passed on each call. Where the piece starts is decided by the statement's
  // columnReadOffset, and the caller does not move the pointer itself.
  int rc = stmt.convertSqlToC(sqlType, 100, 0, 0, cType, out, v.data.data(), static_cast<SQLLEN>(v.data.size()), v.kind,
                              v.codePage, nullptr);
  *started = true;
  // Any diagnostic next to result 0 makes the call SQL_SUCCESS_WITH_INFO. For these reads that is
  // the truncation warning, so the last piece is recognised by plain SQL_SUCCESS.
  piece.rc = rc != 0 ? SQL_ERROR : capture.size() > 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  piece.bytes.assign(buffer.get(), buffer.get() + capacity);
  // The caller moves the offset, by what the conversion says it handed out. Without this step each
  // call would return the first piece again and the value would not come to an end.
  stmt.columnReadOffset += stmt.columnHandedOut;
  return piece;
}

TEST(ColumnPieces, TenBytePiecesOfTwentyFiveConvertOnce) {
  // Runs with the connection flag off and on and expects the same lengths both times: 25, then 16,
  // then 7, each one what was left before the piece.
  for (int actualLength = 0; actualLength <= 1; ++actualLength) {
    SCOPED_TRACE(actualLength);
    Fixture f;
    if (actualLength) f.h.conn->flagsA |= BaseConnection::GetDataActualLength;
    // 25 characters of UTF-16LE read into narrow UTF-8 buffers: converted once.
    Value v = text("abcdefghijklmnopqrstuvwxy", kUtf16Le);
    f.stmt.resetColumnValue();
    bool started = false;
    Piece p1 = getData(f.stmt, SQL_WVARCHAR, SQL_C_CHAR, 10, v, &started);
    // The source changes under the statement: later pieces still come from the converted copy.
    std::fill(v.data.begin(), v.data.end(), static_cast<unsigned char>('z'));
    Piece p2 = getData(f.stmt, SQL_WVARCHAR, SQL_C_CHAR, 10, v, &started);
    Piece p3 = getData(f.stmt, SQL_WVARCHAR, SQL_C_CHAR, 10, v, &started);
    Piece p4 = getData(f.stmt, SQL_WVARCHAR, SQL_C_CHAR, 10, v, &started);
    EXPECT_EQ(p1.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(p1.length, 25);
    EXPECT_EQ(narrowOf(p1.bytes), "abcdefghi");
    EXPECT_EQ(p2.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(p2.length, 16);
    EXPECT_EQ(narrowOf(p2.bytes), "jklmnopqr");
    EXPECT_EQ(p3.rc, SQL_SUCCESS);
    EXPECT_EQ(p3.length, 7);
    // Nine characters went out twice, which leaves seven of the 25. They need eight bytes with the
    // terminator, so this piece is complete and carries no warning.
    EXPECT_EQ(narrowOf(p3.bytes), "stuvwxy");
    EXPECT_EQ(p3.bytes[7], 0);
    EXPECT_EQ(p3.bytes[8], 0xEE) << "nothing written after the terminator";
    EXPECT_EQ(p4.rc, SQL_NO_DATA);
    // A new column starts over and converts its own value.
    f.stmt.resetColumnValue();
    Value w = text("xyz", kUtf16Le);
    // Both resets are needed for the next column: resetColumnValue clears the statement's state,
    // and the flag lets getData make a first call again.
    started = false;
    Piece q = getData(f.stmt, SQL_WVARCHAR, SQL_C_CHAR, 10, w, &started);
    EXPECT_EQ(q.rc, SQL_SUCCESS);
    EXPECT_EQ(narrowOf(q.bytes), "xyz");
  }
}

struct WidePieceCase {
  const char* name;
  std::string value;  // UTF-8
  SQLLEN capacity;
  std::vector<SQLLEN> lengths;     // reported length of each piece
  std::vector<SQLRETURN> results;  // then SQL_NO_DATA
  // Counts UTF-16 units without the terminator, so a character outside the first plane counts as
  // two. Together with the lengths it shows the progress: each length is the one before less twice
  // the units of that piece.
  std::vector<uint32_t> unitsPerPiece;
};

TEST(ColumnPieces, WidePiecesInOddBuffers) {
  // In the second row the text is seven units, 14 bytes. Ten bytes could take four units, but the
  // fourth is the first half of the pair, so three go out and 14 - 6 = 8 bytes remain. The next
  // piece holds the pair and both letters.
  const WidePieceCase cases[] = {
      // 11 bytes hold four units and the terminator: the odd byte stays unused.
      {"odd buffer", "abcdefghij", 11, {20, 12, 4}, {SQL_SUCCESS_WITH_INFO, SQL_SUCCESS_WITH_INFO, SQL_SUCCESS},
       {4, 4, 2}},
      // A pair is never split: "abc", then the pair with "de".
      {"surrogate pair at the cut", "abc\xF0\x9F\x98\x80" "de", 10, {14, 8}, {SQL_SUCCESS_WITH_INFO, SQL_SUCCESS},
       {3, 4}},
      {"exact fit", "abcd", 10, {8}, {SQL_SUCCESS}, {4}},
      {"empty", "", 4, {0}, {SQL_SUCCESS}, {0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    Value v = text(c.value, kUtf8);
    f.stmt.resetColumnValue();
    bool started = false;
    for (size_t i = 0; i < c.lengths.size(); ++i) {
      SCOPED_TRACE(i);
      Piece p = getData(f.stmt, SQL_VARCHAR, SQL_C_WCHAR, c.capacity, v, &started);
      EXPECT_EQ(p.rc, c.results[i]);
      EXPECT_EQ(p.length, c.lengths[i]);
      // The byte position of the terminator behind the expected units. The unit before it must not
      // be zero, or the text would have ended earlier than the table says.
      const size_t end = 2 * c.unitsPerPiece[i];
      ASSERT_LE(end + 2, p.bytes.size());
      EXPECT_EQ(p.bytes[end], 0);
      EXPECT_EQ(p.bytes[end + 1], 0);
      if (end > 0) {
        EXPECT_NE(p.bytes[end - 2] | p.bytes[end - 1], 0);
      }
    }
    // One call more than the table lists has to find nothing left. For the empty value this is the
    // second call, after the one that delivered the terminator.
    EXPECT_EQ(getData(f.stmt, SQL_VARCHAR, SQL_C_WCHAR, c.capacity, v, &started).rc, SQL_NO_DATA);
  }
}

// Hexadecimal text and binary bytes continue from the offset too.
TEST(ColumnPieces, BinaryAndHexPieces) {
  Fixture f;
  // Starts with a zero byte so that a conversion which took it for the end of the data would be
  // noticed.
  Value v = bytes({0x00, 0x11, 0x22, 0x33, 0x44});
  f.stmt.resetColumnValue();
  bool started = false;
  // Six bytes could take five digits and the terminator, but a source byte is not split between
  // pieces, so four digits go out. The lengths count the digits still to come: 10, 6 and 2.
  Piece p1 = getData(f.stmt, SQL_VARBINARY, SQL_C_CHAR, 6, v, &started);  // two bytes of hex a piece
  Piece p2 = getData(f.stmt, SQL_VARBINARY, SQL_C_CHAR, 6, v, &started);
  Piece p3 = getData(f.stmt, SQL_VARBINARY, SQL_C_CHAR, 6, v, &started);
  EXPECT_EQ(narrowOf(p1.bytes), "0011");
  EXPECT_EQ(p1.length, 10);
  EXPECT_EQ(p1.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(narrowOf(p2.bytes), "2233");
  EXPECT_EQ(p2.length, 6);
  EXPECT_EQ(narrowOf(p3.bytes), "44");
  EXPECT_EQ(p3.length, 2);
  EXPECT_EQ(p3.rc, SQL_SUCCESS);
  EXPECT_EQ(getData(f.stmt, SQL_VARBINARY, SQL_C_CHAR, 6, v, &started).rc, SQL_NO_DATA);

  f.stmt.resetColumnValue();
  started = false;
  // Binary pieces have no terminator and fill the buffer completely: three bytes, then two with
  // the last place untouched. The lengths are in source bytes, 5 and 2, and not doubled as for the
  // hexadecimal text.
  Piece b1 = getData(f.stmt, SQL_VARBINARY, SQL_C_BINARY, 3, v, &started);
  Piece b2 = getData(f.stmt, SQL_VARBINARY, SQL_C_BINARY, 3, v, &started);
  EXPECT_EQ(b1.bytes, (std::vector<unsigned char>{0x00, 0x11, 0x22}));
  EXPECT_EQ(b1.length, 5);
  EXPECT_EQ(b1.rc, SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(b2.bytes, (std::vector<unsigned char>{0x33, 0x44, 0xEE}));
  EXPECT_EQ(b2.length, 2);
  EXPECT_EQ(b2.rc, SQL_SUCCESS);
  EXPECT_EQ(getData(f.stmt, SQL_VARBINARY, SQL_C_BINARY, 3, v, &started).rc, SQL_NO_DATA);
}

// A buffer too small even for the terminator gets nothing but zero bytes and the warning.
TEST(ColumnPieces, NoRoomForTheTerminator) {
  Fixture f;
  f.stmt.resetColumnValue();
  // One byte cannot hold a wide terminator, so it is set to zero and the call warns with the full
  // length, three units or 6 bytes. Nothing counts as handed out, so the offset stays and a larger
  // buffer would still get the value from its start.
  ColRun run = convert(f.stmt, SQL_VARCHAR, 3, 0, SQL_C_WCHAR, 1, text("abc", kUtf8));
  EXPECT_EQ(run.rc, 0);
  EXPECT_EQ(run.states, "01004");
  EXPECT_EQ(run.length, 6);
  EXPECT_EQ(run.bytes, std::vector<unsigned char>{0});
  EXPECT_EQ(run.handedOut, 0);
}

// ---------------------------------------------------------------- allocation failures

TEST(ColumnAllocation, EveryAllocationOfAPiecewiseRead) {
  Handles h;
  // The narrow target is to be UTF-8, so that the pieces put together can be compared with value,
  // which is UTF-8 itself.
  h.conn->applicationCodePage = kUtf8;
  std::unique_ptr<TestStatement> stmt;
  std::string value;
  for (int i = 0; i < 300; ++i) value += static_cast<char>('a' + i % 26);
  value += "\xC3\xA9";  // one character beyond ASCII sends the rest through ICU
  const Value v = text(value, kUtf16Le);
  // A buffer of 64 bytes gives up to 63 characters a call, so the 302 bytes take five pieces and a
  // sixth call that finds nothing. The limit of 100 turns an offset that no longer moves into a
  // failed read instead of an endless loop.
  auto readAll = [&](std::string* got) -> bool {
    bool started = false;
    for (int i = 0; i < 100; ++i) {
      Piece p = getData(*stmt, SQL_WVARCHAR, SQL_C_CHAR, 64, v, &started);
      if (p.rc == SQL_NO_DATA) return true;
      if (p.rc == SQL_ERROR) return false;
      *got += narrowOf(p.bytes);
    }
    return false;
  };
  int failures = 0;
  bool lastRead = false;
  // Each step starts with a new statement. One that had already been used could still own a large
  // enough text buffer, and the allocation under test would not happen again.
  int steps = hxtest::AllocationStep::throughEvery(
      [&] { stmt.reset(new TestStatement(h.conn)); },
      [&] {
        std::string got;
        lastRead = readAll(&got);
        // A read that reports success has to be complete, even in a step in which some allocation
        // failed. Losing a piece without an error would be caught here.
        if (lastRead) {
          EXPECT_EQ(got, value);
        }
      },
      [&](bool failed) {
        // The buffer is released or valid, never a capacity without an area, and no converted
        // length stands without a converted value.
        EXPECT_EQ(stmt->columnText.data == nullptr, stmt->columnText.capacity == 0);
        if (!lastRead) {
          ++failures;
          // A read may fail just because an allocation was made to fail. After such a failure the
          // converted length is -1, which keeps a later call from treating an unfinished
          // conversion as the column's value.
          EXPECT_TRUE(failed);
          EXPECT_EQ(stmt->columnText.length, -1);
        }
      });
  EXPECT_GE(steps, 1);
  // Keeps the test from becoming empty: if the read no longer allocated anything, the checks for a
  // failed read would not run at all.
  EXPECT_GE(failures, 1) << "the column-text buffer is an allocation that can fail; steps " << steps;
  // After a failure the same statement reads the value whole.
  // After a failed read the same statement reads the value whole.
  bool failedOnce = false;
  // Looks for the first allocation whose failure breaks the read and stops there, so that stmt is
  // left in exactly the state after a failure. The statement is made before the failure is armed,
  // and the failure ends with the loop body.
  for (int n = 1; n <= steps && !failedOnce; ++n) {
    stmt.reset(new TestStatement(h.conn));
    crvtest::FailNth failing(n);
    std::string ignored;
    failedOnce = !readAll(&ignored);
  }
  ASSERT_TRUE(failedOnce);
  // Puts the statement back to the start of a column. The read that follows uses the same object,
  // which shows that a failure leaves nothing behind that spoils the next value.
  stmt->resetColumnValue();
  std::string got;
  EXPECT_TRUE(readAll(&got));
  EXPECT_EQ(got, value);
  stmt.reset();
}

TEST(ColumnAllocation, LongBigEndianNumberText) {
  Fixture f;
  std::vector<unsigned char> be;
  // 200 blanks and a digit are 402 bytes, long enough that the text in big-endian order is copied
  // to allocated memory before it is read as a number.
  for (int i = 0; i < 200; ++i) {
    be.push_back(0);
    be.push_back(' ');
  }
  be.push_back(0);
  be.push_back('9');
  const Value v{KIND_CHAR, kUtf16Be, be};
  ColRun last;
  int failures = 0;
  hxtest::AllocationStep::throughEvery(
      [&] {}, [&] { last = convert(f.stmt, SQL_WVARCHAR, 10, 0, SQL_C_SLONG, 0, v, nullptr, 4); },
      [&](bool failed) {
        // A failed allocation has to end in result 1 with the target untouched. In the other
        // branch the conversion went through and must have given 9; a result of 0 with a wrong
        // number would fail there.
        if (failed && last.rc == 1) {
          ++failures;
          EXPECT_EQ(last.bytes, std::vector<unsigned char>(4, 0xEE)) << "the buffer is untouched";
        } else {
          EXPECT_EQ(last.rc, 0);
          EXPECT_EQ(showC(SQL_C_SLONG, last.bytes.data()), "9");
        }
      });
  EXPECT_EQ(failures, 1) << "the copy of long big-endian text is the one allocation";
}

// ---------------------------------------------------------------- threads

// Statements of one connection convert on several threads at once through the connection's
// shared converter cache, each with its own column-text buffer.
TEST(ColumnThreads, StatementsOfOneConnection) {
  Handles h;
  h.conn->threadModel = BaseConnection::ThreadPerConnection;
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  std::vector<std::unique_ptr<TestStatement>> statements;
  // The statements are created before any thread starts and the vector is not changed afterwards,
  // so the threads can use their own entries without a lock.
  for (int i = 0; i < kThreads; ++i) statements.emplace_back(new TestStatement(h.conn));
  // Each thread writes just the element with its own number, so the counters need no lock, and
  // they are read after the join.
  std::vector<int> good(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value because the loop goes on changing its variable while
    // the threads run. The rest is captured by reference and outlives them through the join.
    threads.emplace_back([&, t] {
      TestStatement& stmt = *statements[static_cast<size_t>(t)];
      const std::string value = std::string("thread ").append(std::to_string(t)).append(" \xC3\xA9t\xC3\xA9 and a longer tail of text");
      std::u16string expect;
      for (unsigned char c : value) {
        // Builds the expected units by hand, independent of the converter under test. The two
        // bytes C3 A9 are one character, so the first is skipped and the second becomes U+00E9.
        // This holds just because the text has no other character beyond ASCII.
        if (c == 0xC3) continue;
        expect.push_back(c == 0xA9 ? u'\u00e9' : static_cast<char16_t>(c));
      }
      const Value v = text(value, kUtf8);
      for (int round = 0; round < kRounds; ++round) {
        // Each round reads the column from its start again, so the statement converts 40 times and
        // competes for the shared converters with the three others.
        stmt.resetColumnValue();
        std::u16string got;
        bool started = false;
        // Eight bytes take three units and the terminator, so the 38 units need 13 pieces; the
        // limit of 50 merely stops a read that makes no progress.
        for (int i = 0; i < 50; ++i) {
          Piece p = getData(stmt, SQL_VARCHAR, SQL_C_WCHAR, 8, v, &started);
          if (p.rc == SQL_NO_DATA || p.rc == SQL_ERROR) break;
          for (size_t k = 0; k + 1 < p.bytes.size(); k += 2) {
            char16_t u = static_cast<char16_t>(p.bytes[k] | p.bytes[k + 1] << 8);
            if (u == 0) break;
            got.push_back(u);
          }
        }
        // An error or a wrong piece is not reported inside the thread. It makes the text differ,
        // the round is not counted, and the comparison with kRounds after the join fails.
        if (got == expect) ++good[static_cast<size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(good[static_cast<size_t>(t)], kRounds) << t;
}

}  // namespace

namespace {

// A value of a fixed kind shorter than its kind (a broken peer) is refused or read within its
// bytes, whatever buffer it goes to.
TEST(ColumnHostile, ShortFixedSources) {
  struct Source {
    SQLSMALLINT sqlType;
    int32_t kind;
  };
  const Source sources[] = {
      {SQL_INTEGER, KIND_SINTEGER}, {SQL_SMALLINT, KIND_SSMALLINT}, {SQL_BIGINT, KIND_SBIGINT},
      {SQL_DOUBLE, KIND_DOUBLE},    {SQL_REAL, KIND_REAL},          {SQL_DECIMAL, KIND_DECIMAL},
      {SQL_TYPE_DATE, KIND_DATE},   {SQL_TYPE_TIME, KIND_TIME},     {SQL_TYPE_TIMESTAMP, KIND_TIMESTAMP},
      {SQL_GUID, KIND_GUID},        {SQL_BIT, KIND_BIT},            {SQL_TINYINT, KIND_STINYINT},
  };
  const SQLSMALLINT targets[] = {SQL_C_CHAR,      SQL_C_WCHAR,         SQL_C_BINARY,     SQL_C_LONG,
                                 SQL_C_DOUBLE,    SQL_C_NUMERIC,       SQL_C_TYPE_DATE,  SQL_C_TYPE_TIME,
                                 SQL_C_TYPE_TIMESTAMP, SQL_C_GUID,     SQL_C_INTERVAL_DAY, SQL_C_SBIGINT};
  for (const auto& s : sources) {
    for (SQLSMALLINT target : targets) {
      // The lengths fall below the size of most kinds and between the sizes of their fields. For
      // the kinds of one byte, 1 is a complete value and the longer ones have bytes to spare.
      for (size_t length : {size_t{1}, size_t{3}, size_t{5}}) {
        SCOPED_TRACE(std::to_string(s.sqlType) + " to " + std::to_string(target) + " of " + std::to_string(length));
        Fixture f;
        // The vector is a heap block of exactly this length, so a conversion that trusts the kind
        // and reads its full size leaves the block. For KIND_SBIGINT with length 5 that would be
        // three bytes too many.
        Value v{s.kind, 0, std::vector<unsigned char>(length, 0x01)};
        ColRun run = convert(f.stmt, s.sqlType, 10, 0, target, 64, v);
        // Whether a short value is refused or read as far as it goes may differ by pair, so both
        // results are accepted. What matters is that the call returns one of them and stays inside
        // the source and the 64-byte target.
        EXPECT_TRUE(run.rc == 0 || run.rc == 1);
      }
    }
  }
}

}  // namespace
