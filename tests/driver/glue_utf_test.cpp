// The driver's UTF-16 <-> UTF-8 converters: characters of every width both ways, characters
// outside the BMP as one 4-byte sequence, malformed input as '?', and the destination's bound.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "VOCV/voattrl.h"
#include "driver/drvglue.h"
#include "glue_diag.h"
#include "ram/ramalloc.h"
#include "support/fail_nth.h"

namespace {

// Exercises the bounded converters, the allocating copies built on the same conversions, and the
// attribute calls that carry wide text. ToUtf8 and ToUtf16 give a converter a buffer eight units
// longer than the room they announce, check that the tail is untouched and cut the result to the
// returned count, so the case tables can compare whole strings. The later tests take memory from
// the Dup calls and attrGetStringW and must release it with ramFree. The last one makes single
// allocations fail with FailNth and reads the diagnostics afterwards.
std::string ToUtf8(const std::u16string& in, uint32_t room = 4096) {
  std::string out(room + 8, '\x7f');  // sentinel bytes beyond the room
  uint32_t n = utf16ToUtf8(&out[0], room, in.data(), uint32_t(in.size()));
  EXPECT_LE(n, room);
  for (size_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], '\x7f') << "written beyond the room at " << i;
  out.resize(n);
  return out;
}

// The room counts char16_t units, not bytes, so a character outside the BMP uses up two of it. The
// returned count excludes a terminator, or the resized string would not equal the expected one.
std::u16string ToUtf16(const std::string& in, uint32_t room = 4096) {
  std::u16string out(room + 8, u'\x7f');
  uint32_t n = utf8ToUtf16(&out[0], room, in.data(), uint32_t(in.size()));
  EXPECT_LE(n, room);
  for (size_t i = room; i < out.size(); ++i) EXPECT_EQ(out[i], u'\x7f') << "written beyond the room at " << i;
  out.resize(n);
  return out;
}

// The malformed-input tables use one direction only, because a '?' does not lead back to the input
// it replaced.
struct RoundTrip {
  std::u16string wide;
  std::string narrow;
};

TEST(GlueUtf, CharactersOfEveryWidthBothWays) {
  // The widths change at U+0080, U+0800 and U+10000, so both neighbours of each step are listed.
  // U+20AC splits into the bits 0010, 000010 and 101100, which gives E2 82 AC. The NUL case is
  // built by count, since a literal would end at its NUL and give an empty string; it shows that
  // the length, not a terminator, ends the input.
  const RoundTrip cases[] = {
      {u"", ""},
      {u"A", "A"},
      {std::u16string(1, u'\0'), std::string(1, '\0')},
      {u"\u007f", "\x7f"},
      {u"\u0080", "\xC2\x80"},
      {u"\u00e9", "\xC3\xA9"},
      {u"\u07ff", "\xDF\xBF"},
      {u"\u0800", "\xE0\xA0\x80"},
      {u"\u20ac", "\xE2\x82\xAC"},
      {u"\ufffd", "\xEF\xBF\xBD"},
      {u"\uffff", "\xEF\xBF\xBF"},
      // Outside the BMP: one 4-byte sequence, never two 3-byte halves.
      {u"\U00010000", "\xF0\x90\x80\x80"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {u"a\u00e9\u20ac\U0001F600z", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"},
  };
  for (const RoundTrip& c : cases) {
    EXPECT_EQ(ToUtf8(c.wide), c.narrow);
    EXPECT_EQ(ToUtf16(c.narrow), c.wide);
  }
}

TEST(GlueUtf, LoneSurrogatesBecomeQuestionMarks) {
  // A high half pairs only with a low half directly after it. In D83D D83D DE00 the first unit
  // becomes '?', and the second joins DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  const RoundTrip cases[] = {
      {std::u16string{0xD800}, "?"},
      {std::u16string{0xDC00}, "?"},
      {std::u16string{u'a', 0xD83D, u'b'}, "a?b"},
      {std::u16string{0xDE00, 0xD83D}, "??"},  // a pair in the wrong order is two halves
      {std::u16string{0xD83D, 0xD83D, 0xDE00}, "?\xF0\x9F\x98\x80"},
  };
  for (const RoundTrip& c : cases) EXPECT_EQ(ToUtf8(c.wide), c.narrow);
}

TEST(GlueUtf, MalformedUtf8BecomesOneQuestionMarkPerByte) {
  // After a bad byte, decoding resumes at the very next one: in E2 C3 A9 only E2 is replaced, and
  // C3 A9 still gives U+00E9. The literal "\xC3" "A" is split because A is a hex digit and would
  // otherwise join the escape.
  const RoundTrip cases[] = {
      {u"?", "\x80"},                      // stray continuation
      {u"???", "\xBF\x80\xBF"},
      {u"??", "\xC0\xAF"},                 // overlong '/'
      {u"??", "\xC1\xBF"},
      {u"???", "\xE0\x80\xAF"},            // overlong 3-byte
      {u"????", "\xF0\x80\x80\xAF"},       // overlong 4-byte
      {u"???", "\xED\xA0\x80"},            // an encoded surrogate (CESU-8 half)
      {u"??????", "\xED\xA0\xBD\xED\xB8\x80"},
      {u"????", "\xF4\x90\x80\x80"},       // beyond U+10FFFF
      {u"?", "\xF5"},
      {u"?", "\xFF"},
      {u"?A", "\xC3" "A"},                 // continuation missing: the next byte stands alone
      {u"?", "\xC3"},                      // cut at the end
      {u"??", "\xE2\x82"},
      {u"???", "\xF0\x9F\x98"},
      {u"?\u00e9", "\xE2\xC3\xA9"},
  };
  for (const RoundTrip& c : cases) EXPECT_EQ(ToUtf16(c.narrow), c.wide) << "input " << c.narrow.size() << " bytes";
}

TEST(GlueUtf, ToUtf8StopsBeforeACharacterThatDoesNotFit) {
  const std::u16string text = u"a\u00e9\u20ac\U0001F600";  // 1 + 2 + 3 + 4 bytes
  const struct {
    uint32_t room;
    std::string expected;
  } cases[] = {
      {0, ""}, {1, "a"}, {2, "a"}, {3, "a\xC3\xA9"}, {5, "a\xC3\xA9"},
      {6, "a\xC3\xA9\xE2\x82\xAC"}, {9, "a\xC3\xA9\xE2\x82\xAC"}, {10, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
  };
  // With room 5, 'a' and U+00E9 take three bytes and the two left cannot hold the three of U+20AC,
  // so the result ends at 3.
  for (const auto& c : cases) EXPECT_EQ(ToUtf8(text, c.room), c.expected) << "room " << c.room;
}

TEST(GlueUtf, ToUtf16StopsBeforeAPairThatDoesNotFit) {
  // The literal is split before b, which would otherwise be read as another hex digit.
  const std::string text = "a\xF0\x9F\x98\x80" "b";
  EXPECT_EQ(ToUtf16(text, 0), u"");
  EXPECT_EQ(ToUtf16(text, 1), u"a");
  // One unit is left after 'a' and 'b' would fit in it, yet conversion ends here, so the output
  // stays a prefix of the text.
  EXPECT_EQ(ToUtf16(text, 2), u"a");  // half a pair is never written
  EXPECT_EQ(ToUtf16(text, 3), u"a\U0001F600");
  EXPECT_EQ(ToUtf16(text, 4), u"a\U0001F600b");
}

TEST(GlueUtf, DuplicatesAreTerminatedAndNullStaysNull) {
  EXPECT_EQ(utf16ToUtf8Dup(nullptr), nullptr);
  EXPECT_EQ(utf8ToUtf16Dup(nullptr), nullptr);
  char* narrow = utf16ToUtf8Dup(u"\U0001F600\u20ac");
  ASSERT_NE(narrow, nullptr);
  EXPECT_STREQ(narrow, "\xF0\x9F\x98\x80\xE2\x82\xAC");
  char16_t* wide = utf8ToUtf16Dup(narrow);
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), u"\U0001F600\u20ac");
  ramFree(wide);
  ramFree(narrow);
  // The worst case of each direction fits the room the copy takes.
  std::u16string bmp(300, u'\u20ac');
  narrow = utf16ToUtf8Dup(bmp.c_str());
  ASSERT_NE(narrow, nullptr);
  // U+20AC makes three bytes from one unit, 300 * 3 = 900. A surrogate pair needs only four bytes
  // for two units, so it is not the worst case.
  EXPECT_EQ(std::strlen(narrow), 900u);
  ramFree(narrow);
  std::string ascii(300, 'x');
  wide = utf8ToUtf16Dup(ascii.c_str());
  ASSERT_NE(wide, nullptr);
  EXPECT_EQ(std::u16string(wide), std::u16string(300, u'x'));
  ramFree(wide);
}

TEST(GlueUtf, AttributeTextsTravelAsUtf8) {
  VORN_AttrList* list = nullptr;
  ASSERT_EQ(VORN_AttrList_Create(&list), 0);
  VORN_Attr* entry = attrListAddStringW(&list, 3000, u"J\u00fcrgen\U0001F600");
  ASSERT_NE(entry, nullptr);
  EXPECT_STREQ(VORN_Attr_GetString(VORN_AttrList_Find(list, 3000)), "J\xC3\xBCrgen\xF0\x9F\x98\x80");
  char16_t* back = attrGetStringW(VORN_AttrList_Find(list, 3000));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::u16string(back), u"J\u00fcrgen\U0001F600");
  ramFree(back);
  ASSERT_NE(VORN_AttrList_AddInt(&list, 3001, 7), nullptr);
  // An integer entry gives null; its 7 is not turned into a text.
  EXPECT_EQ(attrGetStringW(VORN_AttrList_Find(list, 3001)), nullptr);  // not a text
  EXPECT_EQ(attrGetStringW(nullptr), nullptr);
  VORN_AttrList_Destroy(list);
}

// The copies and the attribute text fail whole when their one allocation fails.
TEST(GlueUtf, AFailedAllocationGivesNullAndHY001) {
  gluetest::DiagScope diag;
  VORN_AttrList* list = nullptr;
  ASSERT_EQ(VORN_AttrList_Create(&list), 0);
  // Added before any failure is armed, so the later look-up finds an entry and only the wide copy
  // can fail.
  ASSERT_NE(VORN_AttrList_AddString(&list, 1, "t\xC3\xA4xt"), nullptr);
  {
    crvtest::FailNth fail(1);
    EXPECT_EQ(utf16ToUtf8Dup(u"text"), nullptr);
    EXPECT_TRUE(crvtest::FailNth::Fired());
  }
  {
    crvtest::FailNth fail(1);
    EXPECT_EQ(utf8ToUtf16Dup("text"), nullptr);
  }
  {
    crvtest::FailNth fail(1);
    EXPECT_EQ(attrGetStringW(VORN_AttrList_Find(list, 1)), nullptr);
  }
  // Each round fails one allocation later, until the add completes without reaching the nth. That
  // round leaves the entry in the list, which the check after the loop reads.
  for (int n = 1; n <= 10; ++n) {
    VORN_Attr* entry;
    int32_t before = list->count;
    {
      crvtest::FailNth fail(n);
      entry = attrListAddStringW(&list, 2, u"w\u00e9rt");
      if (!crvtest::FailNth::Fired()) {
        ASSERT_NE(entry, nullptr);
        break;
      }
    }
    EXPECT_EQ(entry, nullptr) << n;
    // A failed add must leave the list usable and its count unchanged, with no half-made entry.
    EXPECT_EQ(list->count, before) << n;
  }
  EXPECT_STREQ(VORN_Attr_GetString(VORN_AttrList_Find(list, 2)), "w\xC3\xA9rt");
  ASSERT_GE(diag.count(), 1);
  EXPECT_EQ(diag.record(1).state, u"HY001");
  VORN_AttrList_Destroy(list);
}

}  // namespace
