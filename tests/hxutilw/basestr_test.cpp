// Application buffers: SQL_NTS and invalid input lengths, terminated copies, and output that
// stores the full length first, truncates with 01004, terminates inside the capacity, never
// splits a surrogate pair and reports NULL through the length and the indicator.  Output
// buffers are heap blocks of exactly their capacity, so a write past it stops AddressSanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "hxutilw/basediag.h"
#include "hxutilw/basestr.h"
#include "hxutilw/diagcapture.h"
#include "support/error_stack.h"

namespace {

// A buffer of exactly n bytes, filled with 0xAA so that untouched bytes show.
struct Exact {
  explicit Exact(size_t n) : bytes(new unsigned char[n == 0 ? 1 : n]), size(n) { std::memset(bytes.get(), 0xAA, size); }
  std::vector<unsigned char> contents() const { return std::vector<unsigned char>(bytes.get(), bytes.get() + size); }
  unsigned char* get() { return size == 0 ? nullptr : bytes.get(); }
  std::unique_ptr<unsigned char[]> bytes;
  size_t size;
};

std::vector<unsigned char> unitsAsBytes(std::initializer_list<char16_t> units) {
  std::vector<unsigned char> out;
  for (char16_t u : units) {
    unsigned char b[2];
    std::memcpy(b, &u, 2);
    out.push_back(b[0]);
    out.push_back(b[1]);
  }
  return out;
}

TEST(OutputBuffer, PutStringW) {
  struct Case {
    SQLLEN capacity;
    std::vector<unsigned char> want;
    bool warned;
  } cases[] = {
      {12, unitsAsBytes({u'A', u'B', u'C', u'D', u'E', 0}), false},
      {10, unitsAsBytes({u'A', u'B', u'C', u'D', 0}), true},
      {11, [] { auto v = unitsAsBytes({u'A', u'B', u'C', u'D', 0}); v.push_back(0xAA); return v; }(), true},
      {2, unitsAsBytes({0}), true},
      {1, {0}, true},
      {0, {}, true},
  };
  for (const Case& c : cases) {
    hxtest::DiagCapture diags;
    Exact buffer(static_cast<size_t>(c.capacity));
    SQLLEN length = 0;
    BaseOutputBuffer out(buffer.get() ? buffer.get() : nullptr, c.capacity, &length);
    if (c.capacity == 0) out.data = buffer.bytes.get();  // a buffer with no room at all
    EXPECT_EQ(out.putStringW(u"ABCDE", 5), 0);
    EXPECT_EQ(length, 5) << c.capacity;
    EXPECT_EQ(buffer.contents(), c.want) << c.capacity;
    EXPECT_EQ(diags.size(), c.warned ? 1u : 0u) << c.capacity;
  }
}

TEST(OutputBuffer, PutStringWNeverSplitsAPair) {
  hxtest::DiagCapture diags;
  const char16_t text[] = {u'a', 0xD83D, 0xDE00, u'b'};
  Exact buffer(6);  // room for two units and the terminator: the pair would be cut
  SQLSMALLINT length = 0;
  BaseOutputBuffer out(buffer.get(), SQLSMALLINT{6}, &length);
  EXPECT_EQ(out.putStringW(text, 4), 0);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(buffer.contents(), (std::vector<unsigned char>{'a', 0, 0, 0, 0xAA, 0xAA}));
  EXPECT_EQ(diags.ids(), std::vector<uint16_t>{0});
  // Without a data pointer only the length is stored, and nothing is reported.
  hxtest::DiagCapture quiet;
  BaseOutputBuffer lengthOnly(nullptr, SQLSMALLINT{0}, &length);
  EXPECT_EQ(lengthOnly.putStringW(u"xyz", 3), 0);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(quiet.size(), 0u);
}

TEST(OutputBuffer, PutBytes) {
  struct Case {
    SQLLEN capacity;
    int terminate;
    uint32_t terminator;
    std::vector<unsigned char> want;
    bool warned;
  } cases[] = {
      {4, 1, 1, {'w', 'x', 'y', 0}, true},
      {5, 1, 1, {'w', 'x', 'y', 'z', 0}, false},
      {4, 0, 0, {'w', 'x', 'y', 'z'}, false},
      {3, 0, 0, {'w', 'x', 'y'}, true},
      {2, 1, 3, {0, 0}, true},  // the terminator does not fit: only the bytes the buffer has are zeroed
      {4, 1, 3, {'w', 0, 0, 0}, true},
      {0, 1, 1, {}, true},
  };
  for (const Case& c : cases) {
    hxtest::DiagCapture diags;
    Exact buffer(static_cast<size_t>(c.capacity));
    SQLINTEGER length = 0;
    BaseOutputBuffer out(buffer.bytes.get(), static_cast<SQLINTEGER>(c.capacity), &length);
    EXPECT_EQ(out.putBytes("wxyz", 4, c.terminate, c.terminator), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(buffer.contents(), c.want) << c.capacity << "/" << c.terminator;
    EXPECT_EQ(diags.size(), c.warned ? 1u : 0u) << c.capacity << "/" << c.terminator;
  }
  // Nothing to copy into no room is no truncation.
  hxtest::DiagCapture diags;
  SQLINTEGER length = 9;
  Exact none(0);
  BaseOutputBuffer empty(none.bytes.get(), SQLINTEGER{0}, &length);
  EXPECT_EQ(empty.putBytes("", 0, 0, 0), 0);
  EXPECT_EQ(length, 0);
  EXPECT_EQ(diags.size(), 0u);
}

TEST(OutputBuffer, PutBytesSwapped) {
  hxtest::DiagCapture diags;
  // Big-endian "a" U+1F600 "b": the pair is swapped as units and never cut in half.
  const unsigned char big[] = {0, 'a', 0xD8, 0x3D, 0xDE, 0x00, 0, 'b'};
  Exact buffer(6);
  SQLLEN length = 0;
  BaseOutputBuffer out(buffer.get(), SQLLEN{6}, &length);
  EXPECT_EQ(out.putBytesSwapped(big, 8, 1, 2, 1), 0);
  EXPECT_EQ(length, 8);
  EXPECT_EQ(buffer.contents(), (std::vector<unsigned char>{'a', 0, 0, 0, 0xAA, 0xAA}));
  Exact whole(11);
  BaseOutputBuffer all(whole.get(), SQLLEN{11}, &length);
  const unsigned char odd[] = {0, 'a', 0, 'b', 'z'};
  EXPECT_EQ(all.putBytesSwapped(odd, 5, 1, 2, 1), 0);
  EXPECT_EQ(whole.contents(), (std::vector<unsigned char>{'a', 0, 'b', 0, 'z', 0, 0, 0xAA, 0xAA, 0xAA, 0xAA}));
}

TEST(OutputBuffer, SetNull) {
  {
    hxtest::DiagCapture diags;
    Exact buffer(4);
    SQLSMALLINT length = 0;
    BaseOutputBuffer out(buffer.get(), SQLSMALLINT{4}, &length);
    EXPECT_EQ(out.setNull(2), 0);
    EXPECT_EQ(length, static_cast<SQLSMALLINT>(0xFFFF));
    EXPECT_EQ(buffer.contents(), (std::vector<unsigned char>{0, 0, 0xAA, 0xAA}));
    EXPECT_EQ(diags.size(), 0u);
  }
  {
    hxtest::DiagCapture diags;
    Exact buffer(4);
    BaseOutputBuffer out(buffer.get(), SQLLEN{4}, static_cast<SQLLEN*>(nullptr));
    EXPECT_EQ(out.setNull(2), 1);
    EXPECT_EQ(diags.ids(), std::vector<uint16_t>{0});
    RtError* record = currentErrorList()->newest();
    EXPECT_EQ(std::u16string(record->text()), u"Indicator variable required but not supplied.");
    EXPECT_EQ(record->stateId, RT_STATE_22002);
  }
  {
    // One variable as length and indicator: SQL_NULL_DATA, never another marker.
    SQLLEN both = 0;
    Exact buffer(1);
    BaseOutputBuffer out(buffer.get(), SQLLEN{1}, &both, &both);
    EXPECT_EQ(out.indicator, nullptr);
    EXPECT_EQ(out.setNull(3), 0);
    EXPECT_EQ(both, SQL_NULL_DATA);
    EXPECT_EQ(buffer.contents(), std::vector<unsigned char>{0});  // three asked for, one there
  }
  {
    // An indicator alone is enough; separate from the length, it gets SQL_NULL_DATA too, and a
    // later value sets it back to 0.
    SQLLEN indicator = 5, length = 7;
    BaseOutputBuffer alone(nullptr, SQLLEN{0}, static_cast<SQLLEN*>(nullptr), &indicator);
    EXPECT_EQ(alone.setNull(1), 0);
    EXPECT_EQ(indicator, SQL_NULL_DATA);
    BaseOutputBuffer separate(nullptr, SQLLEN{0}, &length, &indicator);
    EXPECT_EQ(separate.setNull(1), 0);
    EXPECT_EQ(length, SQL_NULL_DATA);
    EXPECT_EQ(separate.putBytes("ab", 2, 0, 0), 0);
    EXPECT_EQ(length, 2);
    EXPECT_EQ(indicator, 0);
    SQLLEN second = 3;
    BaseOutputBuffer viaSecond(nullptr, SQLLEN{0}, static_cast<SQLLEN*>(nullptr));
    viaSecond.secondIndicator = &second;
    EXPECT_EQ(viaSecond.setNull(1), 0);
    EXPECT_EQ(second, SQL_NULL_DATA);
  }
}

TEST(OutputBuffer, NegativeCapacityIsInvalidNeverASize) {
  hxtest::DiagCapture diags;
  unsigned char byte = 0xAA;
  SQLINTEGER length = 77;
  BaseOutputBuffer out(&byte, SQLINTEGER{-2}, &length);
  EXPECT_EQ(out.checkCapacity(), 1);
  EXPECT_EQ(out.putBytes("ab", 2, 1, 1), 1);
  EXPECT_EQ(out.putStringW(u"ab", 2), 1);
  EXPECT_EQ(out.setNull(1), 0);
  EXPECT_EQ(byte, 0xAA);
  EXPECT_EQ(length, SQL_NULL_DATA);
  for (RtError* r = currentErrorList()->first(); r != nullptr; r = currentErrorList()->next())
    EXPECT_EQ(r->stateId, RT_STATE_HY090);
  EXPECT_EQ(diags.size(), 3u);
}

TEST(OutputBuffer, LengthsKeepTheirWidths) {
  SQLSMALLINT small = 0;
  BaseOutputBuffer s(nullptr, SQLSMALLINT{0}, &small);
  s.setLength(40000);  // beyond SQLSMALLINT: the largest it can say, never a wrapped negative
  EXPECT_EQ(small, 32767);
  s.setLength(-1);
  EXPECT_EQ(small, -1);
  SQLINTEGER mid = 0;
  BaseOutputBuffer m(nullptr, SQLINTEGER{0}, &mid);
  m.setLength(SQLLEN{1} << 40);
  EXPECT_EQ(mid, INT32_MAX);
  SQLLEN wide = 0;
  BaseOutputBuffer w(nullptr, SQLLEN{0}, &wide);
  w.setLength(SQLLEN{1} << 40);
  EXPECT_EQ(wide, SQLLEN{1} << 40);

  SQLSMALLINT rows16[] = {3, -1, 7};
  EXPECT_EQ(BaseOutputBuffer(nullptr, SQLSMALLINT{0}, rows16).lengthAt(1), -1);
  EXPECT_EQ(BaseOutputBuffer(nullptr, SQLSMALLINT{0}, rows16).lengthAt(2), 7);
  SQLLEN rows64[] = {SQLLEN{1} << 33, SQL_NULL_DATA};
  EXPECT_EQ(BaseOutputBuffer(nullptr, SQLLEN{0}, rows64).lengthAt(0), SQLLEN{1} << 33);
  EXPECT_EQ(BaseOutputBuffer(nullptr, SQLLEN{0}, static_cast<SQLLEN*>(nullptr)).lengthAt(0), -1);
  EXPECT_EQ(BaseOutputBuffer(nullptr, SQLSMALLINT{-4}, static_cast<SQLSMALLINT*>(nullptr)).capacity, -4);
}

TEST(InputString, MeasuresAndTerminates) {
  const char16_t text[] = u"ABCDE";
  BaseInputStringW nts(text, SQL_NTS);
  EXPECT_EQ(nts.length, 5u);
  EXPECT_EQ(nts.terminatedAt(3), text + 3);
  EXPECT_EQ(nts.terminatedAt(9), text + 5);

  // Given with a length, the text need not be terminated: a copy is made once.
  std::unique_ptr<char16_t[]> exact(new char16_t[5]);
  std::memcpy(exact.get(), text, 10);
  BaseInputStringW counted(exact.get(), 5);
  const char16_t* d = counted.terminatedAt(3);
  ASSERT_NE(d, nullptr);
  EXPECT_NE(d, exact.get() + 3);
  EXPECT_EQ(std::u16string(d), u"DE");
  EXPECT_EQ(counted.terminatedAt(0), d - 3);  // the same copy
  EXPECT_EQ(std::memcmp(exact.get(), text, 10), 0);  // the application's memory untouched

  BaseInputStringW none(static_cast<const char16_t*>(nullptr), 12);
  EXPECT_EQ(none.length, 0u);
  EXPECT_EQ(none.checkLength(), 0);
  EXPECT_EQ(std::u16string(none.terminatedAt(0)), u"");

  const SQLWCHAR* odbc = rtSqlW(text);
  BaseInputStringW fromOdbc(odbc, 2);
  EXPECT_EQ(fromOdbc.length, 2u);
}

TEST(InputString, NegativeLengthIsInvalidNeverASize) {
  hxtest::DiagCapture diags;
  BaseInputStringW wide(u"abc", -5);
  EXPECT_EQ(wide.length, 0u);
  EXPECT_EQ(std::u16string(wide.terminatedAt(0)), u"");
  EXPECT_EQ(wide.checkLength(), 1);
  BaseInputString narrow("abc", -1);
  EXPECT_EQ(narrow.length, 0u);
  EXPECT_EQ(narrow.checkLength(), 1);
  EXPECT_EQ(diags.size(), 2u);
  EXPECT_EQ(currentErrorList()->newest()->stateId, RT_STATE_HY090);
}

TEST(InputString, CopyFailureLeavesTheApplicationText) {
  hxtest::DiagCapture diags;
  const char16_t text[] = u"ABCDE";
  BaseInputStringW counted(text, 4);
  {
    crvtest::FailAllocation fail(1);
    EXPECT_EQ(counted.terminatedAt(1), nullptr);
  }
  EXPECT_TRUE(currentErrorList()->allocationFailed());
  EXPECT_EQ(counted.text, text);
  EXPECT_EQ(counted.length, 4u);
  const char16_t* copy = counted.terminatedAt(1);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy), u"BCD");

  BaseInputString narrow("abcdef", 3);
  {
    crvtest::FailAllocation fail(1);
    EXPECT_EQ(narrow.terminatedAt(0), nullptr);
  }
  EXPECT_EQ(std::string(narrow.terminatedAt(1)), "bc");
  BaseInputString ntsNarrow("xyz", SQL_NTS);
  EXPECT_EQ(ntsNarrow.length, 3u);
  EXPECT_EQ(std::string(ntsNarrow.terminatedAt(2)), "z");
}

}  // namespace
