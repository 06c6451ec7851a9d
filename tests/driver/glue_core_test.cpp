// The client-core wrappers against the started core and its scripted peer: UTF-16 records of a
// Provide set and read back through UTF-8, texts on the wire as UTF-8, a core diagnostic read
// as UTF-16, descriptions of both kinds, every buffer bounded by the caller's room, and every
// allocation of the wrappers failed in turn.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/drvglue.h"
#include "glue_diag.h"
#include "voccore/ccdescr.h"
#include "voccore/ccvalue.h"
#include "vobb/icusuppt.h"
#include "vobb/strmlib.h"
#include "vobb/translit.h"
#include "voccore/cursor_fixture.h"

namespace {

using crvtest::Be32;
using crvtest::Bytes;
using crvtest::ChainReply;
using crvtest::Ci32;
using crvtest::FailNth;
using crvtest::Join;
using crvtest::ScriptedPeer;
using crvtest::Str;

constexpr uint32_t kApplicationName = 2034;  // connection properties the core keeps itself:
constexpr uint32_t kLogonCodePage = 2037;    // one set only, one read only

std::string Utf8(const std::u16string& s) {
  // A UTF-16 unit needs at most 3 bytes in UTF-8, and a surrogate pair takes 4 bytes for its two
  // units, so three bytes a unit is room enough. The string is then cut to the byte count the
  // conversion returns.
  std::string out(s.size() * 3, '\0');
  out.resize(utf16ToUtf8(&out[0], uint32_t(out.size()), s.data(), uint32_t(s.size())));
  return out;
}

bool Contains(const Bytes& haystack, const std::string& needle) {
  const Bytes bytes(needle.begin(), needle.end());
  return std::search(haystack.begin(), haystack.end(), bytes.begin(), bytes.end()) != haystack.end();
}

// Adds to the cursor fixture a wide record with guard units and a column layout with replies that
// fit it. DefineColumns has to run before column descriptions are asked for, and Column must write
// its values in the order of that layout.
class GlueCoreTest : public crvtest::CursorTest {
 protected:
  // A UTF-16 record over a buffer of length + 1 units with guards behind it.
  struct WideRecord {
    // The terminator goes behind the text, not behind the length, so a text longer than the length
    // overwrites guard units; it may have at most length + 8 units. The record points into the
    // vector: copies of the record share this buffer, while a copied WideRecord would still point
    // at the buffer of the original.
    explicit WideRecord(uint32_t id, uint32_t length, const std::u16string& text = u"")
        : buffer(length + 1 + 8, u'#') {
      std::copy(text.begin(), text.end(), buffer.begin());
      buffer[text.size()] = 0;
      record = {id, length, DRV_PROPERTY_WTEXT, buffer.data()};
    }
    std::u16string Text() const { return std::u16string(buffer.data()); }
    // Unit [length] belongs to the terminator, so the check starts one behind it: for length 4 the
    // buffer has 13 units, and units 5 to 12 must still hold '#'.
    bool GuardsIntact() const {
      for (size_t i = record.length + 1; i < buffer.size(); ++i)
        if (buffer[i] != u'#') return false;
      return true;
    }
    std::vector<char16_t> buffer;
    CL_Property record;
  };

  void DefineColumns(uint32_t textSize = DRV_DESCRIBE_TEXT_BYTES) {
    // The attribute ids by slot, 22 of them, which DRV_DESCRIBE_SLOTS must not exceed. The ids
    // leave out 17 and 20, so from slot 16 on an id is no longer its slot plus one: slot 17 has id
    // 19.
    static const uint32_t ids[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, 19, 21, 22, 23, 24};
    std::vector<CL_DescribeAttr> layout;
    for (uint32_t k = 0; k < DRV_DESCRIBE_SLOTS; ++k) {
      // Column writes strings at exactly these slots and integers at the others, so the two lists
      // have to change together. Slot 17 is the code-page name, which stays narrow in the wide
      // record and has a size of its own.
      bool text = (k == 2 || k == 4 || k == 6 || k == 9 || k == 11 || k == 13 || k == 17 || k == 18 || k == 19);
      layout.push_back({ids[k], text ? (k == 17 ? DRV_DESCRIBE_NARROW_BYTES : textSize) : 4u,
                        uint16_t(text ? CL_WIRE_TEXT : CL_WIRE_INT32), k * DRV_DESCRIBE_SLOT_SIZE});
    }
    // The reply is queued before the call that reads it; the tests below keep the same order.
    ScriptItem(6, {});
    ASSERT_EQ(KTDefineDescribe(Logon(), CL_DESCRIBE_COLUMNS, int32_t(layout.size()), layout.data(),
                               DRV_DESCRIBE_SLOTS * DRV_DESCRIBE_SLOT_SIZE),
              0);
  }
  // One column description in the layout's order: integers k * 10 + 1, texts by position.
  static Bytes Column(const std::string& name, const std::string& label) {
    Bytes b;
    for (uint32_t k = 0; k < DRV_DESCRIBE_SLOTS; ++k) {
      switch (k) {
        case 2: b = Join({b, Str("cat")}); break;
        case 4: b = Join({b, Str(label)}); break;
        case 6: b = Join({b, Str(name)}); break;
        case 9: b = Join({b, Str("sch")}); break;
        // The literal is split because a hex escape takes in as many hex digits as follow, and the
        // b would become part of the escape before it.
        case 11: b = Join({b, Str("t\xC3\xA4""b")}); break;
        case 13: b = Join({b, Str("VARCHAR")}); break;
        case 17: b = Join({b, Str("UTF-8")}); break;
        case 18: b = Join({b, Str("'")}); break;
        case 19: b = Join({b, Str("\xE2\x80\x99")}); break;
        // The integer tells its slot, 51 for slot 5, so fields filled from each other's slots show
        // up in the comparison.
        default: b = Join({b, Be32(int32_t(k * 10 + 1))});
      }
    }
    return b;
  }
};

TEST_F(GlueCoreTest, AWideRecordIsSetAndReadBack) {
  // Holds characters of 1, 2, 3 and 4 bytes in UTF-8. The 14 units, the last two being a surrogate
  // pair, become 10 + 2 + 3 + 4 = 19 bytes.
  const std::u16string name = u"Anwendung \u00e9\u20ac\U0001F600";
  WideRecord set(kApplicationName, uint32_t(name.size()), name);
  ASSERT_EQ(provideRecordsW(connection_, 1, CL_PROPERTY_SET, 1, &set.record, 0), 0);
  EXPECT_STREQ(STR_Get(&c_->applicationName), Utf8(name).c_str());
  EXPECT_EQ(set.record.type, DRV_PROPERTY_WTEXT);  // the caller's record is left as it was
  EXPECT_EQ(set.Text(), name);

  // This property can be read but not set through the core, so the value is put straight into the
  // connection.
  ASSERT_EQ(STR_Set(&c_->logonCodePage, Utf8(name).c_str(), nullptr), 0);
  WideRecord get(kLogonCodePage, 40);
  ASSERT_EQ(provideRecordsW(connection_, 1, CL_PROPERTY_GET, 1, &get.record, 0), 0);
  EXPECT_EQ(get.Text(), name);
  EXPECT_TRUE(get.GuardsIntact());

  // Set with an answer, of a property the core does not read back: the value given stays.
  WideRecord both(kApplicationName, 20, u"\U0001F600x");
  ASSERT_EQ(provideRecordsW(connection_, 1, 3, 1, &both.record, 0), 0);
  EXPECT_EQ(both.Text(), u"\U0001F600x");
  EXPECT_STREQ(STR_Get(&c_->applicationName), "\xF0\x9F\x98\x80x");
  // The core keeps both properties itself, so none of the three calls may have reached the peer.
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), 0u);
}

TEST_F(GlueCoreTest, AReadBackNeverPassesTheCallersLength) {
  ASSERT_EQ(STR_Set(&c_->logonCodePage, "ab\xE2\x82\xAC\xF0\x9F\x98\x80yz", nullptr), 0);
  // The stored value has 7 units, with the surrogate pair at units 3 and 4. Length 4 has room for
  // half the pair, so the result stops after 3 units; length 5 takes the pair whole. Length 0
  // leaves room for the terminator alone.
  const struct {
    uint32_t length;
    std::u16string expected;
  } cases[] = {
      {0, u""}, {1, u"a"}, {3, u"ab\u20ac"}, {4, u"ab\u20ac"}, {5, u"ab\u20ac\U0001F600"}, {6, u"ab\u20ac\U0001F600y"},
  };
  for (const auto& c : cases) {
    WideRecord get(kLogonCodePage, c.length);
    ASSERT_EQ(provideRecordsW(connection_, 1, CL_PROPERTY_GET, 1, &get.record, 0), 0);
    EXPECT_TRUE(get.GuardsIntact()) << c.length;
    EXPECT_EQ(get.Text(), c.expected) << c.length;
  }
  // A set takes the text up to its terminator, never beyond its length.
  WideRecord cut(kApplicationName, 2, u"abc");
  // The terminator of this record stands at unit 3, behind its length of 2, so it is the length
  // that ends the text here.
  ASSERT_EQ(provideRecordsW(connection_, 1, CL_PROPERTY_SET, 1, &cut.record, 0), 0);
  EXPECT_STREQ(STR_Get(&c_->applicationName), "ab");
}

TEST_F(GlueCoreTest, ServerRecordsTravelAsUtf8AndOtherRecordsPassUntouched) {
  int32_t number = 300;
  WideRecord text(5002, 8, u"gr\u00fc\u00df");
  // The array holds a copy of the record with the same buffer pointer, so the WideRecord must live
  // until the call has returned.
  CL_Property set[] = {{5001, 4, CL_PROPERTY_INT, &number}, text.record};
  ScriptItem(19, {});
  ASSERT_EQ(provideRecordsW(Logon(), 2, CL_PROPERTY_SET, 2, set, 0), 0);
  auto items = SentItems();
  ASSERT_EQ(items.size(), 1u);
  // Both records travel in one item and in the caller's order. The four units of the text become 6
  // bytes, while the integer beside it keeps its value.
  EXPECT_EQ(items[0].body, Join({{7, 2, 1, 2}, Be32(5001), {3}, Be32(300), Be32(5002), {4}, Str("gr\xC3\xBC\xC3\x9F")}));

  int32_t answer = 0;
  WideRecord get(5002, 4);
  CL_Property records[] = {{5001, 4, CL_PROPERTY_INT, &answer}, get.record};
  ScriptItem(19, Join({Be32(2), Be32(-5), Str("ab\xE2\x82\xAC\xF0\x9F\x98\x80xyz")}));
  ASSERT_EQ(provideRecordsW(Logon(), 2, CL_PROPERTY_GET, 2, records, 0), 0);
  EXPECT_EQ(answer, -5);
  EXPECT_EQ(get.Text(), u"ab\u20ac");  // the pair does not fit the fourth unit
  EXPECT_TRUE(get.GuardsIntact());
}

// Once connected, replies come through the connection's code-page converter, whose terminator
// is as wide as the client side's widest character (4 bytes for UTF-8): a read-back buffer must
// hold the caller's length of 3-byte characters besides it.
TEST_F(GlueCoreTest, AReadBackThroughTheConverterFillsTheCallersLength) {
  const char* const names[2] = {"UTF-8", "UTF-8"};
  TRANSLIT_Handle* converter = ICUSUPPT_Translit_Create(names, nullptr);
  ASSERT_NE(converter, nullptr);
  ASSERT_EQ(STRM_GetTerminatorSize(c_->stream) , 1);
  // The connection and its stream each hold the converter, so both are switched here, and both are
  // switched back before it is closed. Otherwise they would keep a pointer to a closed handle.
  TRANSLIT_Handle* saved = c_->translit;
  c_->translit = converter;
  STRM_SetTranslit(c_->stream, converter);
  // With 3-byte characters, length 4 needs 12 bytes and the 4-byte terminator, 16 together, where
  // a 1-byte terminator would need 13. The last case sends one character more than the length,
  // which is cut off.
  const struct {
    uint32_t length;
    std::string sent;
    std::u16string expected;
  } cases[] = {
      {1, "a", u"a"},
      {2, "ab", u"ab"},
      {4, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE5\xAD\x97", u"\u65e5\u672c\u8a9e\u5b57"},
      {3, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE5\xAD\x97", u"\u65e5\u672c\u8a9e"},
  };
  for (const auto& c : cases) {
    WideRecord get(5002, c.length);
    ScriptItem(19, Join({Be32(1), Str(c.sent)}));
    // A failed check must not return from this loop: that would skip the restoring below and leave
    // the temporary converter in the connection. Hence EXPECT and not ASSERT.
    EXPECT_EQ(provideRecordsW(Logon(), 2, CL_PROPERTY_GET, 1, &get.record, 0), 0) << c.length;
    EXPECT_EQ(get.Text(), c.expected) << c.length;
    EXPECT_TRUE(get.GuardsIntact()) << c.length;
  }
  c_->translit = saved;
  STRM_SetTranslit(c_->stream, saved);
  TRANSLIT_Close(converter);
}

TEST_F(GlueCoreTest, ARefusedProvideLeavesTheCallersBuffer) {
  // The buffer comes in with a text, so that writing back after the failure, even an empty string,
  // would show.
  WideRecord get(5002, 10, u"before");
  ScriptedPeer::Get().FailSends(true);
  EXPECT_EQ(provideRecordsW(Logon(), 2, CL_PROPERTY_GET, 1, &get.record, 0), 2);
  // Sending works again from here, so the 2 returned for the record without a buffer does not come
  // from a failed send.
  ScriptedPeer::Get().FailSends(false);
  EXPECT_EQ(get.Text(), u"before");
  // A record without a buffer is refused by the core, not dereferenced.
  CL_Property none{5002, 10, DRV_PROPERTY_WTEXT, nullptr};
  EXPECT_EQ(provideRecordsW(Logon(), 2, CL_PROPERTY_GET, 1, &none, 0), 2);
}

TEST_F(GlueCoreTest, ACoreDiagnosticReadsAsUtf16) {
  int32_t value = 0;
  // A property type of 99 is refused, which leaves behind the diagnostic that the rest of the test
  // reads.
  CL_Property bad{kApplicationName, 4, 99, &value};
  ASSERT_EQ(KTProvide(connection_, 1, CL_PROPERTY_SET, 1, &bad, 0), 2);
  int32_t count = 0;
  // Record number 0 with no record to fill asks for the count.
  ASSERT_EQ(getDiagnosticW(connection_, 1, 0, nullptr, &count), 0);
  ASSERT_GE(count, 1);
  CCCNTXT_DiagRecord narrow{};
  ASSERT_EQ(KTGetDiagnostic(connection_, 1, 1, &narrow, nullptr), 0);
  ASSERT_GT(std::strlen(narrow.text), 0u);
  DrvDiagRecordW wide;
  // With this filler, a field the wrapper leaves unset differs from its narrow counterpart.
  std::memset(&wide, 0xEE, sizeof wide);
  ASSERT_EQ(getDiagnosticW(connection_, 1, 1, &wide, nullptr), 0);
  // Widening char by char is right just for ASCII, so the comparison relies on the core's message
  // being ASCII.
  EXPECT_EQ(std::u16string(wide.text), std::u16string(narrow.text, narrow.text + std::strlen(narrow.text)));
  EXPECT_EQ(wide.errorCode, narrow.messageNumber);
  EXPECT_EQ(wide.component, narrow.sourceKind);
  EXPECT_EQ(wide.type, narrow.severity);
  EXPECT_EQ(wide.function, narrow.verb);
  EXPECT_EQ(wide.valueA, narrow.valueA);
  EXPECT_EQ(wide.valueB, narrow.valueB);
  EXPECT_EQ(LocalNumber(narrow), int32_t(CL_DIAG_PROPERTY_TYPE));
  // Beyond the last record: the core's answer, the record untouched.
  DrvDiagRecordW untouched;
  std::memset(&untouched, 0xEE, sizeof untouched);
  EXPECT_NE(getDiagnosticW(connection_, 1, count + 1, &untouched, nullptr), 0);
  EXPECT_EQ(untouched.errorCode, int32_t(0xEEEEEEEE));
}

TEST_F(GlueCoreTest, StatementTextsGoOutAsUtf8) {
  const std::u16string sql = u"SELECT '\u00e9\U0001F600' FROM t";
  int32_t rows = 0;
  int16_t s1 = 0, s2 = 0;
  // No reply is scripted, so the return code is not checked, just printed if nothing went out.
  // What counts is the bytes sent.
  int32_t rc = execDirectW(Cursor(), sql.c_str(), u"c\u00fcr", &rows, &s1, &s2, 0);
  auto sent = ScriptedPeer::Get().Sent(c_->session);
  ASSERT_FALSE(sent.empty()) << rc;
  EXPECT_TRUE(Contains(sent.back(), Utf8(sql)));
  EXPECT_TRUE(Contains(sent.back(), "c\xC3\xBCr"));
  // Two 3-byte halves of the pair never go out.
  EXPECT_FALSE(Contains(sent.back(), "\xED\xA0\xBD"));
}

TEST_F(GlueCoreTest, AssociateAndExecCarryUtf8) {
  const std::u16string sql = u"UPDATE t SET c = '\u00e9\U0001F600'";
  ASSERT_EQ(associateW(Cursor(), sql.c_str()), 0);
  int32_t rows = 0;
  int16_t s1 = 0, s2 = 0;
  execW(Cursor(), u"n\u00e4me", &rows, &s1, &s2, 0);
  auto sent = ScriptedPeer::Get().Sent(c_->session);
  ASSERT_FALSE(sent.empty());
  bool statement = false, name = false;
  // The statement and the cursor name may travel in different messages, so the search covers the
  // whole exchange.
  for (const Bytes& m : sent) {
    statement = statement || Contains(m, Utf8(sql));
    name = name || Contains(m, "n\xC3\xA4me");
  }
  EXPECT_TRUE(statement);
  EXPECT_TRUE(name);
  // No cursor name: none is sent, as the core's own call would.
  EXPECT_EQ(associateW(Cursor(), nullptr), KTAssociate(Cursor(), nullptr));
}

TEST_F(GlueCoreTest, ColumnDescriptionsArriveAsUtf16) {
  DefineColumns();
  std::string euros;
  for (int i = 0; i < 512; ++i) euros += "\xE2\x82\xAC";  // 512 characters of 3 bytes
  ScriptItem(10, Join({Ci32(2), Column("Spalte\xC3\xA9\xF0\x9F\x98\x80", euros), Column("b", "")}));
  int32_t count = -1;
  // One describe reply is scripted, and the calls for records 1 and 2 are answered from what it
  // delivered.
  ASSERT_EQ(getDescribeW(Cursor(), CL_DESCRIBE_COLUMNS, 0, nullptr, &count), 0);
  EXPECT_EQ(count, 2);
  DrvDescribeRecordW r;
  std::memset(&r, 0xEE, sizeof r);
  ASSERT_EQ(getDescribeW(Cursor(), CL_DESCRIBE_COLUMNS, 1, &r, &count), 0);
  EXPECT_EQ(std::u16string(r.columnName), u"Spalte\u00e9\U0001F600");
  EXPECT_EQ(std::u16string(r.label), std::u16string(512, u'\u20ac'));
  EXPECT_EQ(std::u16string(r.catalogName), u"cat");
  EXPECT_EQ(std::u16string(r.schemaName), u"sch");
  EXPECT_EQ(std::u16string(r.tableName), u"t\u00e4b");
  EXPECT_EQ(std::u16string(r.typeName), u"VARCHAR");
  EXPECT_STREQ(r.codePageName, "UTF-8");
  EXPECT_EQ(std::u16string(r.literalPrefix), u"'");
  EXPECT_EQ(std::u16string(r.literalSuffix), u"\u2019");
  const int32_t integers[] = {r.autoUnique, r.caseSensitive, r.fixedPrecScale, r.length,   r.nullable,
                              r.scale,      r.searchable,    r.sqlType,        r.unsignedFlag, r.updatable,
                              r.flags,      r.minimumScale,  r.maximumScale};
  // The values are slot times 10 plus 1 with the text slots left out: length comes from slot 5 as
  // 51, sqlType from slot 12 as 121.
  const int32_t expected[] = {1, 11, 31, 51, 71, 81, 101, 121, 141, 151, 161, 201, 211};
  for (size_t i = 0; i < sizeof expected / sizeof expected[0]; ++i) EXPECT_EQ(integers[i], expected[i]) << i;
  // The second record is cleared first: no text of the first survives.
  ASSERT_EQ(getDescribeW(Cursor(), CL_DESCRIBE_COLUMNS, 2, &r, &count), 0);
  EXPECT_EQ(std::u16string(r.columnName), u"b");
  EXPECT_EQ(std::u16string(r.label), u"");
  // Out of range: the core's refusal.
  EXPECT_EQ(getDescribeW(Cursor(), CL_DESCRIBE_COLUMNS, 3, &r, &count), 2);
}

TEST_F(GlueCoreTest, ParameterDescriptionsFillTheirFields) {
  // The ids mean the same as in DefineColumns but stand in another order: id 13 is sqlType in
  // both, at slot 12 there and at slot 0 here. A wrapper going by slot number would fill the wrong
  // fields.
  const CL_DescribeAttr layout[] = {
      {13, 4, CL_WIRE_INT32, 0 * DRV_DESCRIBE_SLOT_SIZE}, {15, 4, CL_WIRE_INT32, 1 * DRV_DESCRIBE_SLOT_SIZE},
      {8, 4, CL_WIRE_INT32, 2 * DRV_DESCRIBE_SLOT_SIZE},  {6, 4, CL_WIRE_INT32, 3 * DRV_DESCRIBE_SLOT_SIZE},
      {9, 4, CL_WIRE_INT32, 4 * DRV_DESCRIBE_SLOT_SIZE},  {19, 512, CL_WIRE_TEXT, 5 * DRV_DESCRIBE_SLOT_SIZE},
  };
  ScriptItem(41, {});
  ASSERT_EQ(KTDefineDescribe(Logon(), CL_DESCRIBE_PARAMETERS, 6, layout, 6 * DRV_DESCRIBE_SLOT_SIZE), 0);
  ScriptItem(42, Join({Ci32(1), Be32(12), Be32(0), Be32(1), Be32(40), Be32(0), Str("ISO_8859-1")}));
  // The record is left uninitialized, so the empty columnName checked at the end has to come from
  // the wrapper; this layout has no attribute for it.
  DrvDescribeRecordW r;
  int32_t count = 0;
  ASSERT_EQ(getDescribeW(Cursor(), CL_DESCRIBE_PARAMETERS, 1, &r, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(r.sqlType, 12);
  EXPECT_EQ(r.unsignedFlag, 0);
  EXPECT_EQ(r.nullable, 1);
  EXPECT_EQ(r.length, 40);
  EXPECT_EQ(r.scale, 0);
  EXPECT_STREQ(r.codePageName, "ISO_8859-1");
  EXPECT_EQ(std::u16string(r.columnName), u"");
}

// Every allocation of a wrapper's path failed in turn: each fails with 2 and leaves the caller's
// buffers as they were; the walk ends where the path has no further allocation.
TEST_F(GlueCoreTest, EveryAllocationOfTheWrappersFailsCleanly) {
  ASSERT_EQ(STR_Set(&c_->logonCodePage, "v\xC3\xA4lue", nullptr), 0);
  DefineColumns();
  ScriptItem(10, Join({Ci32(1), Column("name", "label")}));
  int32_t count = 0;
  // The descriptions are fetched before a failure is armed, so the second walk meets the
  // allocations of handing out a record, not those of reading the reply.
  ASSERT_EQ(getDescribeW(Cursor(), CL_DESCRIBE_COLUMNS, 0, nullptr, &count), 0);

  gluetest::DiagScope diag;
  int failedSteps = 0;
  // Step n fails the n-th allocation. Fired tells whether the call got that far; the first run in
  // which it did not is the success case, which is checked and ends the walk.
  for (int n = 1; n <= 50; ++n) {
    int32_t answer = -1;
    WideRecord get(kLogonCodePage, 8, u"old");
    CL_Property records[] = {get.record, {2003, 4, CL_PROPERTY_INT, &answer}, get.record};
    WideRecord second(kLogonCodePage, 3, u"old");
    // The third entry held get.record just to fill the array. It now gets a buffer of its own, so
    // two texts have to be converted in one call.
    records[2] = second.record;
    int32_t rc;
    {
      // The inner block limits the armed failure to the one call, so the checks after it run with
      // allocation working again.
      FailNth fail(n);
      rc = provideRecordsW(connection_, 1, CL_PROPERTY_GET, 3, records, 0);
      if (!FailNth::Fired()) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(get.Text(), u"v\u00e4lue");
        EXPECT_EQ(second.Text(), u"v\u00e4l");
        break;
      }
    }
    ++failedSteps;
    EXPECT_EQ(rc, 2) << "step " << n;
    // It is all or nothing: if the allocation for the second text fails, the first buffer must not
    // have been written either.
    EXPECT_EQ(get.Text(), u"old") << "step " << n;
    EXPECT_EQ(second.Text(), u"old") << "step " << n;
  }
  EXPECT_GE(failedSteps, 3);  // the copy and both buffers

  failedSteps = 0;
  for (int n = 1; n <= 50; ++n) {
    DrvDescribeRecordW r;
    int32_t rc;
    {
      FailNth fail(n);
      rc = getDescribeW(Cursor(), CL_DESCRIBE_COLUMNS, 1, &r, &count);
      if (!FailNth::Fired()) {
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(std::u16string(r.columnName), u"name");
        break;
      }
    }
    ++failedSteps;
    EXPECT_EQ(rc, 2) << "step " << n;
  }
  EXPECT_GE(failedSteps, 1);

  failedSteps = 0;
  for (int n = 1; n <= 50; ++n) {
    int32_t rows = 0;
    int16_t s1 = 0, s2 = 0;
    int32_t rc;
    size_t before = SentCount();
    {
      FailNth fail(n);
      rc = execDirectW(Cursor(), u"SELECT 1", u"c", &rows, &s1, &s2, 1);
      if (!FailNth::Fired()) break;
    }
    ++failedSteps;
    EXPECT_EQ(rc, 2) << "step " << n;
    // Nothing may go out when one of the two texts could not be converted, so the message count
    // must be what it was before the call.
    EXPECT_EQ(SentCount(), before) << "step " << n;
  }
  EXPECT_GE(failedSteps, 2);  // both texts
}

}  // namespace
