// Column values and output parameters through a statement's descriptors: the types come from
// the IRD and IPD records, the numeric precision from the ARD, the buffers of output parameters
// from the APD with its bind offset and the current parameter set, and every diagnostic of a
// conversion names its column or parameter.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "framework/valuekind.h"
#include "hxutilw/basestr.h"
#include "hxutilw/statecapture.h"
#include "stmt_double.h"

namespace {

using stmtdouble::ScriptedStatement;

// Joins the captured SQLSTATEs in record order, so one error gives "22003" and two could give
// "01004,22003". Comparing with a single state therefore also asserts that no second diagnostic
// was posted.
std::string statesOf(const hxtest::StateCapture& capture) {
  std::string out;
  for (const auto& record : capture.records()) {
    if (!out.empty()) out += ",";
    for (char16_t c : record.state) out += static_cast<char>(c);
  }
  return out;
}

// The size check has to come first: with a text shorter than the tail, the unsigned subtraction
// would wrap and compare would throw std::out_of_range instead of reporting a mismatch.
bool endsWith(const std::u16string& text, const std::u16string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The statement is deleted in the destructor body, which runs before the members are destroyed, so
// it goes while its connection still exists. Records 1 to 3 are made for the IRD and the
// parameters; the ARD is left alone until a test asks for RecArd.
struct StatementFixture {
  fwtest::Handles h;
  ScriptedStatement* stmt = nullptr;
  StatementFixture() {
    stmt = new ScriptedStatement(h.conn);
    EXPECT_EQ(stmt->init(), 0);
    EXPECT_EQ(stmt->ensureDescRecords(3, BaseStatement::RecIrd | BaseStatement::RecParams), 0);
  }
  ~StatementFixture() { delete stmt; }
  BaseDescRecord* irdRecord(int n) { return stmt->ird->recordAt(n); }
  BaseIPDRecord* ipdRecord(int n) { return dynamic_cast<BaseIPDRecord*>(stmt->ipd->recordAt(n)); }
  AppDescRecord* apdRecord(int n) { return dynamic_cast<AppDescRecord*>(stmt->currentApd->recordAt(n)); }
};

template <typename T>
std::vector<unsigned char> bytesOf(T v) {
  std::vector<unsigned char> out(sizeof v);
  std::memcpy(out.data(), &v, sizeof v);
  return out;
}

TEST(ColumnToC, TypesFromTheIrdAndTheColumnInEveryRecord) {
  StatementFixture f;
  BaseDescRecord* r3 = f.irdRecord(3);
  r3->type = SQL_DOUBLE;
  r3->precision = 15;
  BaseDescRecord* r2 = f.irdRecord(2);
  r2->type = SQL_INTEGER;
  r2->precision = 10;
  r2->attrFlags |= BaseDescRecord::FlagUnsigned;
  {
    hxtest::StateCapture capture;
    // Ten bytes take nine characters and the terminator. The whole text of 1/3 at precision 15 is
    // a point and fifteen threes, so the reported length is 16 although the text was cut, and the
    // cut is a warning with result 0.
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[10]);
    SQLLEN length = 0;
    BaseOutputBuffer out(buffer.get(), 10, &length);
    auto value = bytesOf(1.0 / 3);
    EXPECT_EQ(f.stmt->convertColumnToC(3, SQL_C_CHAR, out, value.data(), 8, KIND_DOUBLE), 0);
    EXPECT_EQ(statesOf(capture), "01004");
    EXPECT_EQ(length, 16);
    EXPECT_TRUE(endsWith(capture.records()[0].text, u" Error in column 3.")) << std::string(
        capture.records()[0].text.begin(), capture.records()[0].text.end());
  }
  {
    // The column is unsigned: 4294967295 fits SQL_C_LONG, and a short does not take 70000.
    hxtest::StateCapture capture;
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[4]);
    SQLLEN length = 0;
    BaseOutputBuffer out(buffer.get(), 0, &length);
    auto value = bytesOf(uint32_t{4294967295u});
    EXPECT_EQ(f.stmt->convertColumnToC(2, SQL_C_LONG, out, value.data(), 4, KIND_UINTEGER), 0);
    uint32_t got = 0;
    std::memcpy(&got, buffer.get(), 4);
    EXPECT_EQ(got, 4294967295u);
    // 70000 is above 32767 and has to fail. The capture already covered the successful call above,
    // so finding 22003 alone also shows that the first conversion posted nothing.
    auto big = bytesOf(uint32_t{70000});
    EXPECT_EQ(f.stmt->convertColumnToC(2, SQL_C_SSHORT, out, big.data(), 4, KIND_UINTEGER), 1);
    EXPECT_EQ(statesOf(capture), "22003");
    EXPECT_TRUE(endsWith(capture.records()[0].text, u" Error in column 2."));
  }
  {
    hxtest::StateCapture capture;
    SQLLEN length = 0;
    unsigned char buffer[4];
    BaseOutputBuffer out(buffer, 4, &length);
    auto value = bytesOf(int32_t{1});
    // Column 7 lies beyond the three records the fixture asked for, so there is no type to convert
    // from and the call answers with 07009.
    EXPECT_EQ(f.stmt->convertColumnToC(7, SQL_C_SLONG, out, value.data(), 4, KIND_SINTEGER), 1);
    EXPECT_EQ(statesOf(capture), "07009");
  }
}

TEST(ColumnToC, NumericPrecisionFromTheArdWithinItsCount) {
  StatementFixture f;
  BaseDescRecord* r1 = f.irdRecord(1);
  r1->type = SQL_DECIMAL;
  r1->precision = 3;
  r1->scale = 1;
  const std::string text = "12.5";
  auto run = [&](SQL_NUMERIC_STRUCT* n) {
    hxtest::StateCapture capture;
    SQLLEN length = 0;
    BaseOutputBuffer out(n, 0, &length);
    EXPECT_EQ(f.stmt->convertColumnToC(1, SQL_C_NUMERIC, out, text.data(), 4, KIND_CHAR), 0);
    EXPECT_EQ(length, 19);
  };
  SQL_NUMERIC_STRUCT n{};
  run(&n);  // the ARD has no record 1 yet: the value's own precision and scale
  EXPECT_EQ(n.precision, 3);
  EXPECT_EQ(n.scale, 1);
  // The record is created between the two runs, since the first one needs an ARD without it. n
  // still holds 3 and 1 here, so the 5 and 3 expected below have to come from the second
  // conversion.
  ASSERT_EQ(f.stmt->ensureDescRecords(1, BaseStatement::RecArd), 0);
  BaseDescRecord* a1 = f.stmt->currentArd->recordAt(1);
  a1->precision = 5;
  a1->scale = 3;
  run(&n);
  EXPECT_EQ(n.precision, 5);
  EXPECT_EQ(n.scale, 3);
  uint8_t expect[16] = {};
  // 12.5 at scale 3 is the integer 12500, or 0x30D4, stored lowest byte first: 0xD4, 0x30 and then
  // fourteen zero bytes, which the comparison over 16 bytes covers as well.
  expect[0] = 12500 & 0xFF;
  expect[1] = 12500 >> 8;
  EXPECT_EQ(std::memcmp(n.val, expect, 16), 0);
}

struct OutputNullCase {
  const char* name;
  SQLSMALLINT cType;
  std::vector<unsigned char> expect;  // the 4-byte buffer afterwards
};

// A null value still ends a text buffer: one zero byte for SQL_C_CHAR, two for SQL_C_WCHAR. The
// SQL_C_SLONG target keeps its old bytes, and there the indicator alone says null.
TEST(OutputParam, NullValues) {
  const OutputNullCase cases[] = {
      {"char", SQL_C_CHAR, {0, 0xEE, 0xEE, 0xEE}},
      {"wide", SQL_C_WCHAR, {0, 0, 0xEE, 0xEE}},
      {"long", SQL_C_SLONG, {0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StatementFixture f;
    f.ipdRecord(1)->type = SQL_VARCHAR;
    AppDescRecord* a = f.apdRecord(1);
    std::vector<unsigned char> buffer(4, 0xEE);
    SQLLEN indicator = 0;
    a->dataPtr = buffer.data();
    a->octetLength = 4;
    a->indicatorPtr = &indicator;
    a->octetLengthPtr = &indicator;
    a->conciseType = c.cType;
    hxtest::StateCapture capture;
    EXPECT_EQ(f.stmt->returnOutputParam(1, nullptr, SQL_NULL_DATA, KIND_CHAR), 0);
    EXPECT_EQ(indicator, SQL_NULL_DATA);
    EXPECT_EQ(buffer, c.expect);
    EXPECT_EQ(capture.size(), 0u);
  }
}

TEST(OutputParam, NullWithoutIndicatorAndNoBuffer) {
  StatementFixture f;
  f.ipdRecord(1)->type = SQL_VARCHAR;
  AppDescRecord* a = f.apdRecord(1);
  hxtest::StateCapture capture;
  // No data pointer: nothing at all happens.
  EXPECT_EQ(f.stmt->returnOutputParam(1, "x", 1, KIND_CHAR), 0);
  EXPECT_EQ(capture.size(), 0u);
  char buffer[4] = {'a', 'b', 'c', 'd'};
  a->dataPtr = buffer;
  a->octetLength = 4;
  a->conciseType = SQL_C_CHAR;
  // The data pointer is set now, but the record was given no indicator pointer, so the null cannot
  // be reported and the call fails with 22002. The earlier call without a data pointer left the
  // capture empty.
  EXPECT_EQ(f.stmt->returnOutputParam(1, nullptr, SQL_NULL_DATA, KIND_CHAR), 1);
  EXPECT_EQ(statesOf(capture), "22002");
}

TEST(OutputParam, BindOffsetAndParameterSetOnACopyOfTheRecord) {
  StatementFixture f;
  BaseIPDRecord* i2 = f.ipdRecord(2);
  i2->type = SQL_INTEGER;
  i2->paramPrecision = 10;
  AppDescRecord* a = f.apdRecord(2);
  auto* apd = dynamic_cast<BaseAppDescriptor*>(f.stmt->currentApd);
  ASSERT_NE(apd, nullptr);
  // Rows of 16 bytes: a 4-byte value at 0 and its indicator at 8; the offset moves both by 32.
  std::vector<unsigned char> rows(32 + 3 * 16, 0xEE);
  SQLLEN offset = 32;
  apd->bindType = 16;
  apd->bindOffsetPtr = &offset;
  a->dataPtr = rows.data();
  a->octetLength = 4;
  a->indicatorPtr = reinterpret_cast<SQLLEN*>(rows.data() + 8);
  a->octetLengthPtr = a->indicatorPtr;
  a->conciseType = SQL_C_SLONG;
  // Counted from zero, so this is the third set: 32 for the offset plus 2 * 16 puts the value at
  // byte 64 and its indicator at byte 72 of the 80-byte block.
  f.stmt->paramArrayRow = 2;
  hxtest::StateCapture capture;
  int32_t v = 77;
  EXPECT_EQ(f.stmt->returnOutputParam(2, &v, 4, KIND_SINTEGER), 0);
  int32_t got = 0;
  std::memcpy(&got, rows.data() + 32 + 2 * 16, 4);
  EXPECT_EQ(got, 77);
  SQLLEN length = 0;
  std::memcpy(&length, rows.data() + 32 + 2 * 16 + 8, sizeof length);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(rows[0], 0xEE) << "the unmoved address is not written";
  EXPECT_EQ(a->dataPtr, rows.data()) << "the record keeps its own pointers";
  EXPECT_EQ(a->bindOffsetInEffect, 0);
  // A value out of range names the parameter.
  a->conciseType = SQL_C_SSHORT;
  int32_t big = 70000;
  EXPECT_EQ(f.stmt->returnOutputParam(2, &big, 4, KIND_SINTEGER), 1);
  EXPECT_EQ(statesOf(capture), "22003");
  EXPECT_TRUE(endsWith(capture.records()[0].text, u" Error in parameter 2."));
}

TEST(OutputParam, TextIsOneWholeValueEvenAfterAPiecewiseColumn) {
  StatementFixture f;
  BaseIPDRecord* i1 = f.ipdRecord(1);
  i1->type = SQL_VARCHAR;
  i1->length = 20;
  AppDescRecord* a = f.apdRecord(1);
  std::unique_ptr<char[]> buffer(new char[6]);
  SQLLEN length = 0;
  a->dataPtr = buffer.get();
  a->octetLength = 6;
  a->octetLengthPtr = &length;
  a->conciseType = SQL_C_CHAR;
  f.h.conn->unicodeMode = 3;  // the client encoding is UTF-8
  f.stmt->columnReadOffset = 3;  // left over from a column read in pieces
  hxtest::StateCapture capture;
  // An offset of 3 applied here would give "lo" and a length of 2. Six bytes are exactly the five
  // letters and the terminator, so nothing is cut and no warning is due.
  EXPECT_EQ(f.stmt->returnOutputParam(1, "hello", 5, KIND_CHAR), 0);
  EXPECT_EQ(std::string(buffer.get()), "hello");
  EXPECT_EQ(length, 5);
  EXPECT_EQ(capture.size(), 0u);
}

}  // namespace

namespace {

// An explicit ARD freed on one thread while another converts a column through it: the converting
// thread sees either the explicit ARD's precision or the implicit one's, never a freed record.
TEST(ColumnToCThreads, ArdFreedWhileAColumnConverts) {
  fwtest::Handles h;
  auto* stmt = new ScriptedStatement(h.conn);
  ASSERT_EQ(stmt->init(), 0);
  ASSERT_EQ(stmt->ensureDescRecords(1, BaseStatement::RecIrd), 0);
  BaseDescRecord* column = stmt->ird->recordAt(1);
  column->type = SQL_DECIMAL;
  column->precision = 3;
  column->scale = 1;
  auto* explicitArd = new AppDescriptor(h.conn, false);
  {
    RtCritSecGuard guard(explicitArd->recordLock);
    ASSERT_EQ(explicitArd->setHighestRecord(1), 0);
    explicitArd->recordAt(1)->precision = 5;
    explicitArd->recordAt(1)->scale = 3;
  }
  {
    // The statement is switched to the explicit ARD under the connection lock, the same lock the
    // delete takes to switch it back, and before the converting thread starts.
    RtCritSecGuard guard(h.conn->connectionLock);
    stmt->currentArd = explicitArd;
  }
  std::atomic<int> bad{0};
  std::atomic<int> explicitSeen{0};
  std::thread converter([&] {
    const std::string text = "12.5";
    for (int round = 0; round < 300; ++round) {
      hxtest::StateCapture capture;
      // A fresh structure in each round keeps the precision of an earlier round from being
      // counted. 5 comes from the explicit ARD and 3 from the value itself, the three digits of
      // 12.5; any other precision counts as bad.
      SQL_NUMERIC_STRUCT n{};
      SQLLEN length = 0;
      BaseOutputBuffer out(&n, 0, &length);
      if (stmt->convertColumnToC(1, SQL_C_NUMERIC, out, text.data(), 4, KIND_CHAR) != 0) ++bad;
      if (n.precision == 5) ++explicitSeen;
      else if (n.precision != 3) ++bad;
    }
  });
  delete explicitArd;  // gives the statement its implicit ARD back under the connection lock
  // The join comes before the counters are read and the statement is deleted, because the thread
  // uses them by reference.
  converter.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(stmt->currentArd, stmt->implicitArd);
  delete stmt;
}

}  // namespace
