// Long columns read piecewise with SQLGetData against crvtestsrv: 100 KB of text and of bytes in
// pieces of 4 KB as SQL_C_CHAR, SQL_C_WCHAR and SQL_C_BINARY, the lengths and 01004 of each
// piece, and bytes asked for as text coming back as hexadecimal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "hxutilw/ucnvconv.h"
#include "params_support.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

// 10000 numbered cells of 10 characters: 100000 characters, every piece different.
std::string ExpectedText() {
  std::string out;
  char cell[16];
  for (int i = 0; i < 10000; ++i) {
    std::snprintf(cell, sizeof cell, "%09d|", i);
    out += cell;
  }
  return out;
}

class LongDataTest : public ParamsTest {
 protected:
  CorvantisConnection* WithLongValues() {
    CorvantisConnection* c = Connect();
    if (c == nullptr) return nullptr;
    c->clientEncoding = RT_IANA_UTF16LE;  // wide buffers in UTF-16, as the application chose
    c->clientUnitSize = 2;
    if (!Run(c, u"CREATE TABLE big (t TEXT, b BLOB, small BLOB)")) return nullptr;
    if (!Run(c, u"INSERT INTO big WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 9999) "
                u"SELECT group_concat(printf('%09d|', i), ''), CAST(group_concat(printf('%09d|', i), '') AS BLOB), "
                u"x'0102030405' FROM (SELECT i FROM c ORDER BY i)"))
      return nullptr;
    return c;
  }
  CorvantisStatement* Positioned(CorvantisConnection* c) {
    CorvantisStatement* s = Statement(c);
    if (s == nullptr) return nullptr;
    EXPECT_EQ(ExecDirect(s, u"SELECT t, b, small FROM big"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    EXPECT_EQ(s->fetch(), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    return s;
  }
};

TEST_F(LongDataTest, HundredKilobytesInPiecesOfFourKilobytes) {
  CorvantisConnection* c = WithLongValues();
  ASSERT_NE(c, nullptr);
  const std::string text = ExpectedText();
  struct Case {
    const char* name;
    SQLUSMALLINT column;
    SQLSMALLINT cType;
    uint32_t unit;        // bytes of one character of the C type
    uint32_t terminator;  // bytes
    bool exact;           // every piece knows the length left
  } cases[] = {
      {"text as SQL_C_CHAR", 1, SQL_C_CHAR, 1, 1, false},
      {"text as SQL_C_WCHAR", 1, SQL_C_WCHAR, 2, 2, false},
      {"text as SQL_C_BINARY", 1, SQL_C_BINARY, 1, 0, false},
      {"bytes as SQL_C_BINARY", 2, SQL_C_BINARY, 1, 0, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    CorvantisStatement* s = Positioned(c);
    ASSERT_NE(s, nullptr);
    std::vector<unsigned char> buffer(4096);
    std::string got;
    const SQLLEN whole = SQLLEN(text.size() * k.unit);
    SQLLEN left = whole;
    int pieces = 0;
    for (; pieces < 100; ++pieces) {
      SQLLEN length = 0;
      s->diagnostics.clear();
      const SQLRETURN rc = s->getData(k.column, k.cType, buffer.data(), SQLLEN(buffer.size()), &length);
      if (rc == SQL_NO_DATA) break;
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << Describe(RecordsOf(s->diagnostics));
      // Each piece reports what was left before it: the whole value less what came already,
      // or SQL_NO_TOTAL while the core cannot tell how long converted text will be.
      const SQLLEN room = SQLLEN(buffer.size()) - k.terminator;
      const bool cut = rc == SQL_SUCCESS_WITH_INFO;
      if (cut && k.exact) {
        ASSERT_EQ(length, left) << "piece " << pieces;
      } else if (cut) {
        ASSERT_TRUE(length == left || length == SQL_NO_TOTAL) << "piece " << pieces << ": " << length;
      } else {
        ASSERT_EQ(length, left) << "the last piece";
        ASSERT_LE(length, room);
      }
      const SQLLEN handed = cut ? room - room % k.unit : length;
      if (cut) {
        EXPECT_TRUE(HasState(RecordsOf(s->diagnostics), u"01004"));
      }
      if (k.unit == 2) {
        for (SQLLEN i = 0; i < handed; i += 2) got.push_back(char(buffer[size_t(i)] | (buffer[size_t(i) + 1] << 8)));
      } else {
        got.append(reinterpret_cast<char*>(buffer.data()), size_t(handed));
      }
      if (k.terminator != 0) {
        EXPECT_EQ(buffer[size_t(handed)], 0);
      }
      left -= handed;
    }
    EXPECT_EQ(left, 0);
    EXPECT_GT(pieces, 20);
    EXPECT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text) << "the pieces do not join to the value";
  }
}

TEST_F(LongDataTest, BytesAsTextAreHexadecimal) {
  CorvantisConnection* c = WithLongValues();
  ASSERT_NE(c, nullptr);
  struct Case {
    SQLSMALLINT cType;
    SQLLEN capacity;
    std::string first;  // the characters of the first piece
    SQLLEN length;      // bytes the value has as text
    bool truncated;
  } cases[] = {
      // 8 bytes of SQL_C_CHAR take 3 source bytes: 6 digits and the terminator; 10 in all.
      {SQL_C_CHAR, 8, "010203", 10, true},
      {SQL_C_CHAR, 11, "0102030405", 10, false},
      // 2 bytes a digit, 2 the terminator: 14 bytes take 3 source bytes.
      {SQL_C_WCHAR, 14, "010203", 20, true},
      {SQL_C_WCHAR, 22, "0102030405", 20, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.cType) + " into " + std::to_string(k.capacity));
    CorvantisStatement* s = Positioned(c);
    ASSERT_NE(s, nullptr);
    unsigned char buffer[32];
    std::memset(buffer, 'Q', sizeof buffer);
    SQLLEN length = 0;
    const SQLRETURN rc = s->getData(3, k.cType, buffer, k.capacity, &length);
    EXPECT_EQ(rc, k.truncated ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    EXPECT_EQ(length, k.length);
    EXPECT_EQ(HasState(RecordsOf(s->diagnostics), u"01004"), k.truncated);
    std::string got;
    if (k.cType == SQL_C_WCHAR) {
      for (size_t i = 0; buffer[i] != 0 || buffer[i + 1] != 0; i += 2) got.push_back(char(buffer[i]));
    } else {
      got = reinterpret_cast<char*>(buffer);
    }
    EXPECT_EQ(got, k.first);
    EXPECT_EQ(buffer[k.capacity], 'Q') << "written past the buffer";
    if (k.truncated) {
      // The rest follows in the next call.
      std::memset(buffer, 0, sizeof buffer);
      ASSERT_EQ(s->getData(3, k.cType, buffer, sizeof buffer, &length), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
      EXPECT_EQ(length, k.length - SQLLEN(6 * (k.cType == SQL_C_WCHAR ? 2 : 1)));
    }
  }
}

TEST_F(LongDataTest, NullLongValuesAndTheLengthAlone) {
  CorvantisConnection* c = WithLongValues();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Run(c, u"INSERT INTO big VALUES (NULL, NULL, NULL)"));
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ExecDirect(s, u"SELECT t, b FROM big ORDER BY t IS NULL DESC"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  ASSERT_EQ(s->fetch(), SQL_SUCCESS);
  for (SQLUSMALLINT col : {1, 2}) {
    char buffer[8] = {'Q'};
    SQLLEN length = 0;
    ASSERT_EQ(s->getData(col, SQL_C_CHAR, buffer, sizeof buffer, &length), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    EXPECT_EQ(length, SQL_NULL_DATA);
  }
  ASSERT_EQ(s->fetch(), SQL_SUCCESS);
  // No buffer: only the length of the value, and the value stays to be read.
  SQLLEN length = 0;
  ASSERT_EQ(s->getData(2, SQL_C_BINARY, nullptr, 0, &length), SQL_SUCCESS_WITH_INFO) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(length, 100000);
  std::vector<unsigned char> whole(100001);
  ASSERT_EQ(s->getData(2, SQL_C_BINARY, whole.data(), SQLLEN(whole.size()), &length), SQL_SUCCESS)
      << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(length, 100000);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(whole.data()), 100000), ExpectedText());
}

}  // namespace
