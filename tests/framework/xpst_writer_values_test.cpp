// The XML writer's texts: every value form per SQL type with its edge cases, escaping and the
// characters XML cannot carry, the float form's digits, the element names made from column names,
// and the schema element of every SQL type.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "framework/fwmsg.h"
#include "framework/xpstvalue.h"
#include "framework/xpstxml.h"
#include "hxutilw/drvstr.h"
#include "hxutilw/rtstra.h"
#include "xpst_writer_support.h"

using namespace xpsttest;

namespace {

// The writer's calls take no error list, yet the tests find their errors in list: the scope
// object, built on its address, is what links the two for as long as a test runs.
class XpstTextTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the registration runs once per test in the
  // same process and has to bear being repeated.
  XpstTextTest() : scope_(&list) { fwRegisterMessages(); }
  BaseErrorList list{nullptr};
  // Declared after list on purpose: members are built in order of declaration and destroyed in
  // reverse, so the list outlives the scope that was given its address.
  RtErrorListScope scope_;
};

// The name points at a string literal, which lives for the whole program, so the returned struct
// can be copied into the case tables without a dangling pointer. Precision and scale are not set
// here; the cases that need them go through Column and infos().
XmlColumnInfo columnOf(int32_t sqlType, uint64_t size = 0, uint32_t isUnsigned = 0) {
  XmlColumnInfo c;
  c.name = const_cast<char16_t*>(u"c");
  c.nameLength = 1;
  c.sqlType = sqlType;
  c.size = size;
  c.isUnsigned = isUnsigned;
  c.nullable = SQL_NULLABLE;
  return c;
}

// The value text, or "#<rc>" when it was refused.
std::string valueText(const XmlColumnInfo& column, const std::string& bytes) {
  // The output object writes into this string instead of a file, so a value's text can be compared
  // without a whole save.
  RtString target(RtEncodingUtf8);
  XPstOutput out;
  out.attachMemory(&target);
  // The byte count goes along with the pointer, so a value may hold zero bytes; "a\0b" arrives as
  // three bytes, not one.
  int rc = xmlValueText(&out, column, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  // Only 1 is told apart: "#2" stands for every other non-zero result. A refused value returns
  // before the flush, so whatever was written ahead of the bad character is not looked at.
  if (rc != 0) return rc == 1 ? "#1" : "#2";
  // The string is read only after the flush, because the output may still be holding text back. A
  // failed flush marks the test as failed but does not stop it.
  EXPECT_EQ(out.flush(), 0);
  return std::string(target.z(), target.length);
}

// Takes plain ints so that the cases can use literals, and narrows them without a range check. The
// fraction counts billionths of a second, as ODBC defines it: 123000000 is 0.123 s.
SQL_TIMESTAMP_STRUCT stamp(int y, int mo, int d, int h, int mi, int s, unsigned fraction) {
  SQL_TIMESTAMP_STRUCT t;
  t.year = static_cast<SQLSMALLINT>(y);
  t.month = static_cast<SQLUSMALLINT>(mo);
  t.day = static_cast<SQLUSMALLINT>(d);
  t.hour = static_cast<SQLUSMALLINT>(h);
  t.minute = static_cast<SQLUSMALLINT>(mi);
  t.second = static_cast<SQLUSMALLINT>(s);
  t.fraction = fraction;
  return t;
}

// One row of a table: bytes is the value in the form the column's type is fetched in, UTF-8 text
// or the raw memory of a number or struct. A literal ends at its first zero byte, so rows holding
// one use a length constructor or raw().
struct ValueCase {
  const char* what;
  XmlColumnInfo column;
  std::string bytes;
  std::string expected;
};

// Fixed-length types are filled up to the column size: "ab" in CHAR(5) gains three spaces, and 0A
// 0B in BINARY(3) gains a zero byte, giving 0A0B00. CHAR counts characters, not bytes: the
// two-byte \xC3\xA9 is one character, so CHAR(3) adds two spaces.
TEST_F(XpstTextTest, ValueTextsPerType) {
  SQL_DATE_STRUCT date{2024, 2, 29};
  SQL_TIME_STRUCT time{7, 5, 9};
  // Integers are passed in the machine's own byte order through raw(), and isUnsigned alone
  // decides how they are read: the byte of 250 would be -6 in a signed TINYINT.
  const ValueCase cases[] = {
      {"escapes in their places", columnOf(SQL_VARCHAR, 40), "a<b & \"c\" 'd'>", "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;"},
      {"less-than, ampersand, two quotes", columnOf(SQL_LONGVARCHAR), "<&\"\"", "&lt;&amp;&quot;&quot;"},
      {"CR kept as a reference, TAB and LF as they are", columnOf(SQL_WVARCHAR, 20), "x\r\ny\tz", "x&#13;\ny\tz"},
      {"non-ASCII text unchanged", columnOf(SQL_WLONGVARCHAR), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80",
       "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"empty text", columnOf(SQL_VARCHAR, 5), "", ""},
      {"CHAR(5) of two letters padded", columnOf(SQL_CHAR, 5), "ab", "ab   "},
      {"CHAR pads by characters", columnOf(SQL_WCHAR, 3), "\xC3\xA9", "\xC3\xA9  "},
      {"CHAR pads the text, not its escapes", columnOf(SQL_CHAR, 4), "&", "&amp;   "},
      {"CHAR longer than its size is not cut", columnOf(SQL_CHAR, 2), "abc", "abc"},
      {"NUMERIC text", columnOf(SQL_NUMERIC), "-12.50", "-12.50"},
      {"DECIMAL text", columnOf(SQL_DECIMAL), "0.001", "0.001"},
      {"BIT set", columnOf(SQL_BIT), std::string(1, '\x01'), "true"},
      {"BIT other than 1", columnOf(SQL_BIT), std::string(1, '\x02'), "true"},
      {"BIT clear", columnOf(SQL_BIT), std::string(1, '\0'), "false"},
      {"TINYINT signed", columnOf(SQL_TINYINT), raw<int8_t>(-5).bytes, "-5"},
      {"TINYINT unsigned", columnOf(SQL_TINYINT, 0, 1), raw<uint8_t>(250).bytes, "250"},
      {"SMALLINT lowest", columnOf(SQL_SMALLINT), raw<int16_t>(-32768).bytes, "-32768"},
      {"SMALLINT unsigned", columnOf(SQL_SMALLINT, 0, 1), raw<uint16_t>(65535).bytes, "65535"},
      {"INTEGER zero", columnOf(SQL_INTEGER), raw<int32_t>(0).bytes, "0"},
      {"INTEGER negative", columnOf(SQL_INTEGER), raw<int32_t>(-2147483647 - 1).bytes, "-2147483648"},
      {"INTEGER unsigned", columnOf(SQL_INTEGER, 0, 1), raw<uint32_t>(4294967295u).bytes, "4294967295"},
      {"BIGINT lowest", columnOf(SQL_BIGINT), raw<int64_t>(std::numeric_limits<int64_t>::min()).bytes,
       "-9223372036854775808"},
      {"BIGINT unsigned", columnOf(SQL_BIGINT, 0, 1), raw<uint64_t>(18446744073709551615ull).bytes,
       "18446744073709551615"},
      {"DOUBLE 0.5", columnOf(SQL_DOUBLE), raw<double>(0.5).bytes, ".5"},
      {"DOUBLE 100", columnOf(SQL_DOUBLE), raw<double>(100).bytes, "100"},
      {"DOUBLE 1E20 in exponent form", columnOf(SQL_DOUBLE), raw<double>(1e20).bytes, "1E20"},
      {"FLOAT as DOUBLE", columnOf(SQL_FLOAT), raw<double>(-2.25).bytes, "-2.25"},
      {"DOUBLE zero", columnOf(SQL_DOUBLE), raw<double>(0.0).bytes, "0"},
      {"DOUBLE 15 digits", columnOf(SQL_DOUBLE), raw<double>(3.14159265358979).bytes, "3.14159265358979"},
      {"REAL 7 digits", columnOf(SQL_REAL), raw<float>(3.14159265f).bytes, "3.141593"},
      {"REAL negative", columnOf(SQL_REAL), raw<float>(-1234567.0f).bytes, "-1234567"},
      {"REAL 1E10", columnOf(SQL_REAL), raw<float>(1e10f).bytes, "1E10"},
      {"BINARY(3) of 0A 0B", columnOf(SQL_BINARY, 3), "\x0A\x0B", "0A0B00"},
      {"VARBINARY upper-case hex", columnOf(SQL_VARBINARY, 10), std::string("\xFF\x00\xAB", 3), "FF00AB"},
      {"LONGVARBINARY empty", columnOf(SQL_LONGVARBINARY), "", ""},
      {"DATE", columnOf(SQL_TYPE_DATE), raw(date).bytes, "2024-02-29"},
      {"TIME", columnOf(SQL_TYPE_TIME), raw(time).bytes, "07:05:09"},
      {"TIMESTAMP without its fraction", columnOf(SQL_TYPE_TIMESTAMP), raw(stamp(2024, 2, 29, 7, 5, 9, 123000000)).bytes,
       "2024-02-29T07:05:09"},
      {"TIMESTAMP year below 1000", columnOf(SQL_TYPE_TIMESTAMP), raw(stamp(999, 1, 2, 0, 0, 0, 0)).bytes,
       "0999-01-02T00:00:00"},
  };
  // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the row's
  // description names it in the failure.
  for (const ValueCase& c : cases) EXPECT_EQ(valueText(c.column, c.bytes), c.expected) << c.what;
}

// Two kinds of refusal share one result: text with characters XML 1.0 or UTF-8 does not allow, and
// values whose byte count does not fit their type, such as a four-byte float in a DOUBLE column.
TEST_F(XpstTextTest, ValuesXmlCannotCarryAreRefused) {
  // Among the byte sequences, E2 82 lacks its third byte, C0 AF spells '/' in two bytes where one
  // is due, ED A0 80 would be the surrogate U+D800 and F4 90 80 80 would be U+110000, one past the
  // last code point.
  const ValueCase cases[] = {
      {"NUL", columnOf(SQL_VARCHAR, 9), std::string("a\0b", 3), "#2"},
      {"control 0x01", columnOf(SQL_VARCHAR, 9), "a\x01", "#2"},
      {"vertical tab", columnOf(SQL_CHAR, 9), "\x0B", "#2"},
      {"form feed", columnOf(SQL_LONGVARCHAR), "\x0C", "#2"},
      {"escape 0x1B", columnOf(SQL_NUMERIC), "\x1B", "#2"},
      {"invalid UTF-8 byte", columnOf(SQL_VARCHAR, 9), "\xFF", "#2"},
      {"cut sequence", columnOf(SQL_VARCHAR, 9), "\xE2\x82", "#2"},
      {"overlong form", columnOf(SQL_VARCHAR, 9), "\xC0\xAF", "#2"},
      {"surrogate in UTF-8", columnOf(SQL_VARCHAR, 9), "\xED\xA0\x80", "#2"},
      {"beyond U+10FFFF", columnOf(SQL_VARCHAR, 9), "\xF4\x90\x80\x80", "#2"},
      {"U+FFFE", columnOf(SQL_VARCHAR, 9), "\xEF\xBF\xBE", "#2"},
      {"U+FFFF", columnOf(SQL_VARCHAR, 9), "\xEF\xBF\xBF", "#2"},
      {"INTEGER of two bytes", columnOf(SQL_INTEGER), "\x01\x02", "#2"},
      {"DOUBLE of four bytes", columnOf(SQL_DOUBLE), raw<float>(1.0f).bytes, "#2"},
      {"TIMESTAMP of a DATE's size", columnOf(SQL_TYPE_TIMESTAMP), std::string(6, '\0'), "#2"},
      {"BIT without a byte", columnOf(SQL_BIT), "", "#2"},
      {"a type without a form", columnOf(SQL_GUID), std::string(16, 'x'), "#2"},
  };
  for (const ValueCase& c : cases) EXPECT_EQ(valueText(c.column, c.bytes), c.expected) << c.what;
  // A character XML can carry right beside the refused ones.
  EXPECT_EQ(valueText(columnOf(SQL_VARCHAR, 9), "\x7F\xC2\x85"), "\x7F\xC2\x85");
}

// Plain notation is used as long as the text fits a character limit, counting sign and point;
// otherwise the exponent form is. As DOUBLE, 1.5e-7 needs 9 characters and stays plain, while
// 1.5e-20 would need 22 and becomes 1.5E-20.
TEST_F(XpstTextTest, FloatForm) {
  struct Case {
    double value;
    // Picks the digit count and the length limit, and whether the value first passes through
    // float.
    bool real;
    const char* expected;
  } cases[] = {
      {0.5, false, ".5"},
      {100, false, "100"},
      {1e20, false, "1E20"},
      {-0.0, false, "0"},
      {1.5e-7, false, ".00000015"},
      {1.5e-20, false, "1.5E-20"},
      {-1.5e-20, false, "-1.5E-20"},
      {123456789012345678.0, false, "1.23456789012346E17"},
      {12345678901234567.0, false, "12345678901234600"},  // 17 characters: still plain
      {0.1 + 0.2, false, ".3"},                            // rounded to 15 digits
      {-123.456, false, "-123.456"},
      {1e-5, false, ".00001"},
      {2.5e300, false, "2.5E300"},
      {std::numeric_limits<double>::infinity(), false, "INF"},
      {-std::numeric_limits<double>::infinity(), false, "-INF"},
      {std::nan(""), false, "NaN"},
      {12345678.0, true, "12345680"},
      {123456789.0, true, "123456800"},  // nine characters: plain
      {1234567890.0, true, "1.234568E9"},
      {-0.0001234, true, "-.0001234"},   // nine characters with the sign
      {-0.00001234, true, "-1.234E-5"},  // ten: exponent form
      {0.001, true, ".001"},
      {1.0, true, "1"},
  };
  for (const Case& c : cases) {
    // Room for the longest exponent form at 15 digits: a sign, 15 digits, a point and an exponent
    // such as E-308 make 22 characters, plus the terminator.
    char out[32];
    // Rounding through float gives the value a REAL column really holds. 0.001 becomes about
    // 0.00100000004749745, which only the limit of 7 digits turns back into .001.
    double value = c.real ? static_cast<double>(static_cast<float>(c.value)) : c.value;
    // REAL gets 7 significant digits and 9 plain characters, DOUBLE 15 and 17. So -0.00001234 as
    // REAL, ten characters when written plainly, comes out as -1.234E-5.
    uint32_t n = formatXmlFloat(value, c.real ? 7 : 15, c.real ? 9 : 17, out);
    EXPECT_EQ(std::string(out, n), c.expected) << c.value << (c.real ? " as REAL" : " as DOUBLE");
    // The returned length leaves out the terminator, which must still be there for callers that
    // use the buffer as a C string.
    EXPECT_EQ(out[n], '\0');
  }
}

// A character a name cannot hold becomes _xHHHH_, with eight digits beyond the BMP. An underscore
// is escaped only where it would itself read as such an escape, which keeps the encoding
// reversible without touching ordinary underscores.
TEST_F(XpstTextTest, ColumnNamesBecomeXmlNames) {
  struct Case {
    std::u16string name;
    const char* expected;
  } cases[] = {
      {u"id", "id"},
      {u"a\"b", "a_x0022_b"},
      {u"<x>", "_x003C_x_x003E_"},
      {u"1st", "_x0031_st"},
      {u"a b", "a_x0020_b"},
      {u"x:y", "x_x003A_y"},
      {u"_x0041_", "_x005F_x0041_"},   // would read back as "A"
      {u"_xyz", "_xyz"},               // no hex digits follow: kept
      {u"a_x12", "a_x12"},             // too few digits: kept
      {u"-a.b", "_x002D_a.b"},         // '-' may continue a name, not start one
      {u"a-b.c_d9", "a-b.c_d9"},
      {u"Gr\u00FC\u00DFe", "Gr\xC3\xBC\xC3\x9F" "e"},
      {u"\u65E5\u4ED8", "\xE6\x97\xA5\xE4\xBB\x98"},
      {u"a\u20ACb", "a_x20AC_b"},      // a currency sign is no name character
      {u"\U0001F600", "_x0001F600_"},  // beyond the BMP: the code point
      {u"&amp;", "_x0026_amp_x003B_"},
      {std::u16string(u"a\0b", 3), "a_x0000_b"},
  };
  for (const Case& c : cases) {
    RtString out(RtEncodingUtf8);
    // The third argument is the column number used for an empty name; no name in the table is
    // empty, so the 3 must not show up in any result.
    ASSERT_EQ(xmlEncodeName(c.name.data(), static_cast<uint32_t>(c.name.size()), 3, &out), 0);
    EXPECT_EQ(std::string(out.z(), out.length), c.expected);
  }
  RtString out(RtEncodingUtf8);
  ASSERT_EQ(xmlEncodeName(u"", 0, 7, &out), 0);
  EXPECT_EQ(std::string(out.z()), "column7") << "an empty name is named by its number";

  // A lone surrogate cannot become UTF-8.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  // 0xD800 opens a surrogate pair but is followed by 'b', not by a second half, so there is no
  // code point to encode. The call returns 1 and must leave exactly one error behind.
  EXPECT_EQ(xmlEncodeName(lone, 3, 1, &out), 1);
  // ASSERT, because the lines below dereference the newest record.
  ASSERT_EQ(list.recordCount(), 1u);
  // Five characters of SQLSTATE and the terminator.
  char16_t state[6];
  // The cast is not checked at run time; it relies on the newest record being a BaseError.
  static_cast<BaseError*>(list.newest())->sqlState(state);
  EXPECT_EQ(std::u16string(state), u"HY000");
  EXPECT_EQ(list.newest()->messageId, 2737);
}

// The schema element of each SQL type, as format 2 writes it into the .xsd.
TEST_F(XpstTextTest, ColumnElementPerSqlType) {
  // Plain fields only: a table of strings this long trips the optimiser's warnings.
  struct Case {
    const char16_t* name;
    int32_t sqlType;
    // Becomes the length or maxLength value; rows whose type has neither leave it 0. The WCHAR row
    // uses 4294967296, which is 2 to the 32nd, to show that the size is not cut to 32 bits.
    uint64_t size;
    // Only SQL_NO_NULLS gives minOccurs="1"; SQL_NULLABLE_UNKNOWN is treated like a nullable
    // column, so the schema does not promise a value that may be absent.
    int16_t nullable;
    uint32_t isUnsigned;
    uint32_t precision;
    uint32_t scale;
    // Line ends are written as '|' and the common indent is left out, so only indentation inside
    // the element remains.
    const char* expected;
  } cases[] = {
      {u"c", SQL_LONGVARCHAR, 0, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"string\"/>"},
      {u"c", SQL_WLONGVARCHAR, 0, SQL_NO_NULLS, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"1\" type=\"string\"/>"},
      {u"c", SQL_VARCHAR, 20, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\">|    <simpleType base=\"string\">|        <maxLength value=\"20\"/>|"
       "    </simpleType>|</element>"},
      {u"c", SQL_WVARCHAR, 7, SQL_NULLABLE_UNKNOWN, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\">|    <simpleType base=\"string\">|        <maxLength value=\"7\"/>|"
       "    </simpleType>|</element>"},
      {u"c", SQL_CHAR, 5, SQL_NO_NULLS, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"1\">|    <simpleType base=\"string\">|        <length value=\"5\"/>|"
       "    </simpleType>|</element>"},
      {u"c", SQL_WCHAR, 4294967296ull, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\">|    <simpleType base=\"string\">|        <length value=\"4294967296\"/>|"
       "    </simpleType>|</element>"},
      {u"c", SQL_LONGVARBINARY, 0, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\">|    <simpleType base=\"binary\">|        <encoding value=\"hex\"/>|"
       "    </simpleType>|</element>"},
      {u"c", SQL_VARBINARY, 16, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\">|    <simpleType base=\"binary\">|        <encoding value=\"hex\"/>|"
       "        <maxLength value=\"16\"/>|    </simpleType>|</element>"},
      {u"c", SQL_BINARY, 3, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\">|    <simpleType base=\"binary\">|        <encoding value=\"hex\"/>|"
       "        <length value=\"3\"/>|    </simpleType>|</element>"},
      {u"c", SQL_NUMERIC, 0, SQL_NULLABLE, 0, 10, 2,
       "<element name=\"c\" minOccurs=\"0\">|    <simpleType base=\"decimal\">|        <precision value=\"10\"/>|"
       "        <scale value=\"2\"/>|    </simpleType>|</element>"},
      {u"c", SQL_DECIMAL, 0, SQL_NO_NULLS, 0, 38, 0,
       "<element name=\"c\" minOccurs=\"1\">|    <simpleType base=\"decimal\">|        <precision value=\"38\"/>|"
       "        <scale value=\"0\"/>|    </simpleType>|</element>"},
      {u"c", SQL_BIT, 0, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"boolean\"/>"},
      {u"c", SQL_TINYINT, 0, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"byte\"/>"},
      {u"c", SQL_TINYINT, 0, SQL_NULLABLE, 1, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"unsignedByte\"/>"},
      {u"c", SQL_SMALLINT, 0, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"short\"/>"},
      {u"c", SQL_SMALLINT, 0, SQL_NULLABLE, 1, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"unsignedShort\"/>"},
      {u"c", SQL_INTEGER, 0, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"int\"/>"},
      {u"c", SQL_INTEGER, 0, SQL_NULLABLE, 1, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"unsignedInt\"/>"},
      {u"c", SQL_BIGINT, 0, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"long\"/>"},
      {u"c", SQL_BIGINT, 0, SQL_NULLABLE, 1, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"unsignedLong\"/>"},
      {u"c", SQL_REAL, 0, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"float\"/>"},
      {u"c", SQL_FLOAT, 0, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"double\"/>"},
      {u"c", SQL_DOUBLE, 0, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"double\"/>"},
      {u"c", SQL_TYPE_DATE, 0, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"date\"/>"},
      {u"c", SQL_TYPE_TIME, 0, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"time\"/>"},
      {u"c", SQL_TYPE_TIMESTAMP, 0, SQL_NULLABLE, 0, 0, 0,
       "<element name=\"c\" minOccurs=\"0\" type=\"timeInstant\"/>"},
      {u"a\"b", SQL_INTEGER, 0, SQL_NULLABLE, 0, 0, 0, "<element name=\"a_x0022_b\" minOccurs=\"0\" type=\"int\"/>"},
  };
  // All cases save to the same path here, so each save must replace the files of the one before
  // it; a leftover schema would show up as a mismatch in the next case.
  crvtest::ScratchDir dir;
  for (const Case& c : cases) {
    const Column column{c.name, c.sqlType, c.size, c.nullable, c.isUnsigned, c.precision, c.scale};
    // No rows are needed, since only the schema matters. Format 2 puts it in a file of its own,
    // t.xsd beside t.dat. A failed ASSERT ends the whole test, not just this case.
    ASSERT_EQ(save(dir.file("t.dat"), 2, {column}, {}), kNone);
    const std::string xsd = crvtest::ScratchDir::read(dir.file("t.xsd"));
    const std::string open = "<complexType name=\"recordType\">\r\n";
    size_t from = xsd.find(open);
    // Searched from the end and together with the closing schema tag, so that it matches the
    // record type's own end and not an earlier one.
    size_t to = xsd.rfind("</complexType>\r\n</schema>\r\n");
    ASSERT_NE(from, std::string::npos);
    ASSERT_NE(to, std::string::npos);
    std::string body = xsd.substr(from + open.size(), to - from - open.size());
    // Lines joined by '|', each with the element indent of format 2 (8) taken off.
    std::string lines;
    // The loop has no step of its own: at moves past each line end at the bottom. The ASSERT on
    // end is what keeps it finite, because npos + 2 would wrap round to 1 and start over.
    for (size_t at = 0; at < body.size();) {
      size_t end = body.find("\r\n", at);
      ASSERT_NE(end, std::string::npos);
      std::string line = body.substr(at, end - at);
      // Also catches lines shorter than eight characters, for which substr(8) below would throw.
      ASSERT_EQ(line.compare(0, 8, "        "), 0) << line;
      if (!lines.empty()) lines += '|';
      // Deeper lines keep the rest of their indent: twelve spaces in the file leave four in the
      // expected text.
      lines += line.substr(8);
      at = end + 2;
    }
    EXPECT_EQ(lines, c.expected) << "SQL type " << c.sqlType;
  }
}

TEST_F(XpstTextTest, TypeWithoutXmlFormFailsTheSchema) {
  crvtest::ScratchDir dir;
  // The first column is valid, so the failure comes from the second one, after the writer has been
  // created. save() then aborts the writer.
  EXPECT_EQ(save(dir.file("t.xml"), 1, {{u"id", SQL_INTEGER}, {u"g", SQL_GUID}}, {}), kSchema);
  std::vector<uint16_t> ids;
  for (uint32_t i = 0; i < list.recordCount(); ++i) ids.push_back(list.recordAtIndex(i)->messageId);
  // The order matters: the cause is recorded first, then the error that says which step it broke.
  EXPECT_EQ(ids, (std::vector<uint16_t>{XPST_ERR_NO_XML_TYPE, XPST_ERR_COLUMN_ELEMENT}));
  // The aborted save must leave nothing in the directory, neither the target nor a working file.
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

// Every error of the writer has a text of its own; the column's name reaches the text.
TEST_F(XpstTextTest, EveryErrorNumberHasItsText) {
  // Checks 35 numbers: 1000 to 1036 without 1033 and 1035, for which no text is demanded.
  for (uint16_t id = 1000; id <= 1036; ++id) {
    if (id == 1033 || id == 1035) continue;
    const char* text = rtStringTableText(id);
    // ASSERT, because strlen on a null pointer below would be undefined.
    ASSERT_NE(text, nullptr) << id;
    EXPECT_GT(std::strlen(text), 10u) << id;
  }
  crvtest::ScratchDir dir;
  // The 0x01 is refused only when the rows are written, so the schema step passes and the save
  // fails at kData.
  EXPECT_EQ(save(dir.file("t.xml"), 1, {{u"bad col", SQL_VARCHAR, 9}}, {{text("a\x01")}}), kData);
  // At least one, not exactly one: later steps may add records of their own, and only the first is
  // examined.
  ASSERT_GE(list.recordCount(), 1u);
  RtError* first = list.recordAtIndex(0);
  EXPECT_EQ(first->messageId, XPST_ERR_VALUE_TEXT);
  // The message shows the column's name as given, with its blank, not the encoded element name
  // bad_x0020_col.
  EXPECT_EQ(std::u16string(first->text()), u"The value of column bad col cannot be written as XML text.");
  SQLWCHAR state[6];
  SQLINTEGER native = 0;
  // Diagnostic records count from 1 as in ODBC, so record 1 is the one recordAtIndex(0) returned.
  // The null buffer leaves out the message text, which was checked above.
  ASSERT_EQ(list.getDiagRec(1, state, &native, nullptr, 0, nullptr), SQL_SUCCESS);
  // The cast relies on SQLWCHAR being 16 bits wide, like char16_t.
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(state)), u"HY000");
  // The native error code an application sees is the writer's own message number.
  EXPECT_EQ(native, XPST_ERR_VALUE_TEXT);
}

}  // namespace
