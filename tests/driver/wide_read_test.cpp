// Character columns read back from the row image against crvtestsrv: a column's declared length
// counts characters, so a value of as many characters as its column holds comes back whole
// however many bytes they take (NCHAR and NVARCHAR with letters beyond ASCII and characters
// outside the BMP), padded to its width for a fixed-width column unless FixCharTrim is set, cut
// with 01004 and its full length when the application's buffer is smaller, and read in pieces
// whose first length is the whole value's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "params_support.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

// UTF-8 to UTF-16 (the tests' own texts are valid UTF-8).
std::u16string Utf16(const std::string& s) {
  std::u16string w;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0) {
      cp = c & 7;
      n = 4;
    } else if (c >= 0xE0) {
      cp = c & 15;
      n = 3;
    } else if (c >= 0xC0) {
      cp = c & 31;
      n = 2;
    }
    for (size_t k = 1; k < n && i + k < s.size(); ++k) cp = cp << 6 | (static_cast<unsigned char>(s[i + k]) & 63);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      w.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      w.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      w.push_back(static_cast<char16_t>(cp));
    }
  }
  return w;
}

// n characters cycling through one, two, three and four UTF-8 bytes (the last a surrogate pair
// in UTF-16).
std::string Mixed(size_t n) {
  const char* parts[] = {"a", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "z", "\xE6\x97\xA5"};
  std::string s;
  for (size_t i = 0; i < n; ++i) s += parts[i % 6];
  return s;
}

// "Grüße😀": 6 characters, 7 UTF-16 units, 11 UTF-8 bytes.
const std::string kGreeting = "Gr\xC3\xBC\xC3\x9F" "e\xF0\x9F\x98\x80";

class WideReadTest : public ParamsTest {
 protected:
  // Creates table t (v of the declared type), stores the UTF-8 value as a parameter and opens
  // SELECT v FROM t on a fresh statement positioned on its row.
  CorvantisStatement* Stored(CorvantisConnection* c, const std::string& declared, const std::string& value) {
    if (!Run(c, u"CREATE TABLE t (v " + drvtest::U16(declared) + u")")) return nullptr;
    CorvantisStatement* insert = Statement(c);
    if (insert == nullptr) return nullptr;
    std::u16string units = Utf16(value);
    SQLLEN length = static_cast<SQLLEN>(units.size() * 2);
    EXPECT_EQ(insert->bindParameter(1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 400, 0, units.data(), length, &length),
              SQL_SUCCESS);
    const SQLRETURN inserted = ExecDirect(insert, u"INSERT INTO t (v) VALUES (?)");
    EXPECT_TRUE(Succeeded(inserted)) << Describe(RecordsOf(insert->diagnostics));
    if (!Succeeded(inserted)) return nullptr;
    CorvantisStatement* s = Statement(c);
    if (s == nullptr) return nullptr;
    const SQLRETURN selected = ExecDirect(s, u"SELECT v FROM t");
    EXPECT_TRUE(Succeeded(selected)) << Describe(RecordsOf(s->diagnostics));
    const SQLRETURN fetched = Succeeded(selected) ? s->fetch() : SQL_ERROR;
    EXPECT_EQ(fetched, SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    return fetched == SQL_SUCCESS ? s : nullptr;
  }
};

struct WholeCase {
  const char* name;
  const char* declared;
  std::string value;
  std::string fixCharTrim;  // the connection's FixCharTrim
  SQLSMALLINT cType;
  std::string expected;  // UTF-8; read as SQL_C_WCHAR it is compared as UTF-16
};

// A value of as many characters as its column declares (or fewer) comes back whole, the
// fixed-width ones padded with blanks to their declared characters.
TEST_F(WideReadTest, AValueOfItsDeclaredCharactersComesBackWhole) {
  const WholeCase cases[] = {
      {"nchar padded to its characters", "NCHAR(8)", kGreeting, "0", SQL_C_WCHAR, kGreeting + "  "},
      {"nchar with FixCharTrim", "NCHAR(8)", kGreeting, "1", SQL_C_WCHAR, kGreeting},
      {"nchar of four-byte characters", "NCHAR(3)", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80", "0",
       SQL_C_WCHAR, "\xF0\x9F\x98\x80\xF0\x9F\x98\x80\xF0\x9F\x98\x80"},
      {"nvarchar full", "NVARCHAR(90)", Mixed(90), "0", SQL_C_WCHAR, Mixed(90)},
      {"nvarchar cut at its characters", "NVARCHAR(6)", Mixed(9), "0", SQL_C_WCHAR, Mixed(6)},
      {"varchar of two-byte letters", "VARCHAR(5)", "h\xC3\xA9ll\xC3\xB6", "0", SQL_C_WCHAR, "h\xC3\xA9ll\xC3\xB6"},
      {"char padded", "CHAR(6)", "\xC3\xA4\xC3\xB6", "0", SQL_C_WCHAR, "\xC3\xA4\xC3\xB6    "},
      {"nvarchar as narrow text", "NVARCHAR(10)", "abc\xE2\x82\xAC", "0", SQL_C_CHAR, ""},
  };
  for (const WholeCase& w : cases) {
    SCOPED_TRACE(w.name);
    CorvantisConnection* c = Connect(";FixCharTrim=" + w.fixCharTrim);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(Run(c, u"DROP TABLE IF EXISTS t"));
    CorvantisStatement* s = Stored(c, w.declared, w.value);
    ASSERT_NE(s, nullptr);
    std::vector<unsigned char> buffer(2048, 0xAA);
    SQLLEN indicator = 0;
    const SQLRETURN rc = s->getData(1, w.cType, buffer.data(), static_cast<SQLLEN>(buffer.size()), &indicator);
    ASSERT_EQ(rc, SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    if (w.cType == SQL_C_WCHAR) {
      const std::u16string expected = Utf16(w.expected);
      ASSERT_EQ(indicator, static_cast<SQLLEN>(expected.size() * 2));
      EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), expected.size()), expected);
      EXPECT_EQ(buffer[expected.size() * 2], 0);
      EXPECT_EQ(buffer[expected.size() * 2 + 1], 0);
    } else {
      // The application code page decides the bytes; the value is whole: as long as the text up
      // to the terminator, and at least one byte a character.
      ASSERT_GE(indicator, 4);
      EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(buffer.data())), static_cast<size_t>(indicator));
    }
  }
}

// A buffer smaller than the value: the part that fits, 01004, and the whole value's length.
TEST_F(WideReadTest, ASmallBufferCutsWithTheWholeLength) {
  CorvantisConnection* c = Connect(";FixCharTrim=1");
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Stored(c, "NCHAR(8)", kGreeting);
  ASSERT_NE(s, nullptr);
  SQLWCHAR buffer[6];
  std::memset(buffer, 0xAA, sizeof buffer);
  SQLLEN indicator = 0;
  ASSERT_EQ(s->getData(1, SQL_C_WCHAR, buffer, sizeof buffer, &indicator), SQL_SUCCESS_WITH_INFO);
  EXPECT_TRUE(HasState(RecordsOf(s->diagnostics), u"01004")) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(indicator, static_cast<SQLLEN>(Utf16(kGreeting).size() * 2));
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer)), Utf16(kGreeting).substr(0, 5));
}

// SQLGetData in pieces of 16 bytes: the first length is the whole value's, each piece but the
// last warns 01004, and the pieces make the value.
TEST_F(WideReadTest, PiecesOfAWideColumnMakeTheWholeValue) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  const std::u16string expected = Utf16(Mixed(90));
  CorvantisStatement* s = Stored(c, "NVARCHAR(200)", Mixed(90));
  ASSERT_NE(s, nullptr);
  std::u16string read;
  SQLLEN first = 0;
  int pieces = 0;
  SQLRETURN rc = SQL_SUCCESS;
  for (; pieces < 200; ++pieces) {
    SQLWCHAR piece[8];
    SQLLEN indicator = 0;
    rc = s->getData(1, SQL_C_WCHAR, piece, sizeof piece, &indicator);
    if (rc == SQL_NO_DATA) break;
    ASSERT_TRUE(Succeeded(rc)) << Describe(RecordsOf(s->diagnostics));
    if (pieces == 0) first = indicator;
    EXPECT_EQ(rc == SQL_SUCCESS_WITH_INFO, HasState(RecordsOf(s->diagnostics), u"01004"));
    read += reinterpret_cast<const char16_t*>(piece);
  }
  EXPECT_EQ(rc, SQL_NO_DATA);
  EXPECT_EQ(first, static_cast<SQLLEN>(expected.size() * 2));
  EXPECT_EQ(read, expected);
  EXPECT_GT(pieces, 3);
}

// A NUMERIC too wide to travel packed travels as text, which the row image holds at up to four
// bytes a character like any other text: a server that fills its declared characters with
// four-byte ones (here text SQLite keeps in the column) never writes past the column's slot.
TEST_F(WideReadTest, AWideDecimalCarriedAsTextHoldsFourBytesACharacter) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  std::string value;
  for (int i = 0; i < 83; ++i) value += "\xF0\x9F\x98\x80";  // NUMERIC(81) declares 83 characters
  CorvantisStatement* s = Stored(c, "NUMERIC(81)", value);
  ASSERT_NE(s, nullptr);
  // The row holds the whole text in the column's slot (it is no number, so no C type takes it).
  const CorvantisIRDRecord* column = s->resultColumn(1);
  ASSERT_NE(column, nullptr);
  ASSERT_NE(column->lengthSlot, nullptr);
  ASSERT_EQ(*column->lengthSlot, static_cast<int32_t>(value.size()));
  ASSERT_GE(column->transferSize, value.size());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(column->dataSlot), value.size()), value);
  char text[16];
  SQLLEN indicator = 0;
  EXPECT_EQ(s->getData(1, SQL_C_CHAR, text, sizeof text, &indicator), SQL_ERROR);
  EXPECT_TRUE(HasState(RecordsOf(s->diagnostics), u"22018")) << Describe(RecordsOf(s->diagnostics));
}

}  // namespace
