// Narrow strings and character classes: stepping by character of the encoding kind, so that a
// double-byte character or a UTF-8 sequence is never split.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "hxutilw/ansicp.h"
#include "hxutilw/convert.h"
#include "hxutilw/diagcapture.h"
#include "hxutilw/rtdbcs.h"
#include "hxutilw/rtstra.h"

namespace {

// Pins the ANSI code page for one test.
class CodePage {
 public:
  explicit CodePage(uint32_t codePage) { ansiSetCodePageOverride(codePage); }
  ~CodePage() { ansiSetCodePageOverride(0); }
};

// U+8868 in code page 932: its trail byte is 0x5C, the backslash.
const char kSjisTable[] = "\x95\x5C";

TEST(NarrowSearch, BackslashTrailByteOfADoubleByteCharacterIsNotFound) {
  CodePage cp(932);
  std::string text = std::string("a") + kSjisTable + "b\\c";
  EXPECT_EQ(strFindCharA(text.c_str(), '\\', RtEncodingAnsi), text.c_str() + 4);
  EXPECT_EQ(strFindLastCharA(text.c_str(), '\\', RtEncodingAnsi), text.c_str() + 4);
  std::string onlyInside = std::string("a") + kSjisTable;
  EXPECT_EQ(strFindCharA(onlyInside.c_str(), '\\', RtEncodingAnsi), nullptr);
  RtStringView view(onlyInside.data(), 3);
  EXPECT_EQ(view.findChar('\\', 0), 3u);
  EXPECT_EQ(view.contains('\\'), 0);
  EXPECT_EQ(strFindSubA(onlyInside.data(), 3, "\\", 1, RtEncodingAnsi), nullptr);
  // The same bytes in a single-byte code page are two characters.
  CodePage western(1252);
  EXPECT_EQ(strFindCharA(onlyInside.c_str(), '\\', RtEncodingAnsi), onlyInside.c_str() + 2);
}

// A match may only end where a character ends: a pattern whose last bytes start a longer
// character (a double-byte lead byte, the first bytes of a UTF-8 sequence) does not match there.
// Where the count ends after those bytes they are a character of their own.
TEST(NarrowSearch, MatchNeverEndsInsideACharacter) {
  const std::string sjis = "xa\x95\x5C" "ba\x95";  // U+8868 in code page 932, then a lone lead at the end
  const std::string utf8 = "xa\xC3\xA9" "ba\xE2\x82\xAC" "\xF0\x9F\x98\x80";  // e acute, euro sign, an emoji
  constexpr uint32_t kWhole = 0xFFFFFFFFu;
  constexpr int kNone = -1;
  struct Case {
    const char* what;
    uint32_t codePage;
    RtEncodingKind kind;
    const std::string& text;
    uint32_t length;
    const char* pattern;
    int expected;  // offset of the match
  } cases[] = {
      {"932: ends in a lead byte", 932, RtEncodingAnsi, sjis, kWhole, "a\x95", 5},
      {"932: only inside a character", 932, RtEncodingAnsi, sjis, 4, "a\x95", kNone},
      {"932: count ends at the lead", 932, RtEncodingAnsi, sjis, 3, "a\x95", 1},
      {"932: the whole character", 932, RtEncodingAnsi, sjis, kWhole, "a\x95\x5C", 1},
      {"932: a trail byte never starts a match", 932, RtEncodingAnsi, sjis, kWhole, "\x5C", kNone},
      {"932: UTF-16 bytes step as the code page", 932, RtEncodingUtf16, sjis, kWhole, "a\x95", 5},
      {"1252: no lead bytes", 1252, RtEncodingAnsi, sjis, kWhole, "a\x95", 1},
      {"UTF-8: ends after a two-byte lead", 1252, RtEncodingUtf8, utf8, kWhole, "a\xC3", kNone},
      {"UTF-8: ends inside a three-byte sequence", 1252, RtEncodingUtf8, utf8, kWhole, "a\xE2\x82", kNone},
      {"UTF-8: ends inside a four-byte sequence", 1252, RtEncodingUtf8, utf8, kWhole, "\xF0\x9F\x98", kNone},
      {"UTF-8: whole two-byte character", 1252, RtEncodingUtf8, utf8, kWhole, "a\xC3\xA9", 1},
      {"UTF-8: whole three-byte character", 1252, RtEncodingUtf8, utf8, kWhole, "a\xE2\x82\xAC", 5},
      {"UTF-8: whole four-byte character", 1252, RtEncodingUtf8, utf8, kWhole, "\xF0\x9F\x98\x80", 9},
      {"UTF-8: count ends at the lead", 1252, RtEncodingUtf8, utf8, 3, "a\xC3", 1},
      {"UTF-8: a continuation byte never starts a match", 1252, RtEncodingUtf8, utf8, kWhole, "\xA9", kNone},
  };
  for (const Case& c : cases) {
    CodePage cp(c.codePage);
    const uint32_t length = c.length == kWhole ? static_cast<uint32_t>(c.text.size()) : c.length;
    const char* hit = strFindSubA(c.text.data(), length, c.pattern, static_cast<uint32_t>(std::strlen(c.pattern)), c.kind);
    EXPECT_EQ(hit == nullptr ? kNone : static_cast<int>(hit - c.text.data()), c.expected) << c.what;
    if (c.length == kWhole) {
      const char* hitZ = strFindSubZA(c.text.c_str(), c.pattern, c.kind);
      EXPECT_EQ(hitZ == nullptr ? kNone : static_cast<int>(hitZ - c.text.c_str()), c.expected) << c.what << " (terminated)";
    }
  }
}

TEST(NarrowChars, Utf8CharacterSizes) {
  EXPECT_EQ(charSizeA("\xC3", RtEncodingUtf8), 2u);
  EXPECT_EQ(charSizeA("\xE2", RtEncodingUtf8), 3u);
  EXPECT_EQ(charSizeA("\xF0", RtEncodingUtf8), 4u);
  EXPECT_EQ(charSizeA("\x80", RtEncodingUtf8), 1u);
  // A sequence cut short by the terminator is never stepped over.
  const char cut[] = "\xF0\x9F";
  EXPECT_EQ(charNextA(cut, RtEncodingUtf8), cut + 2);
}

TEST(NarrowChars, StepBackOverUtf8AndDoubleByteText) {
  const char four[] = "a\xF0\x9F\x98\x80";
  EXPECT_EQ(charPrevA(four, four + 5, RtEncodingUtf8), four + 1);
  const char twoThenLetter[] = "\xC3\xA9z";
  EXPECT_EQ(charPrevA(twoThenLetter, twoThenLetter + 3, RtEncodingUtf8), twoThenLetter + 2);
  EXPECT_EQ(charPrevA(twoThenLetter, twoThenLetter + 2, RtEncodingUtf8), twoThenLetter);
  const char continuationOnly[] = "\x80\x80";
  EXPECT_EQ(charPrevA(continuationOnly, continuationOnly + 2, RtEncodingUtf8), continuationOnly);

  CodePage cp(932);
  std::string text = std::string("a") + kSjisTable + "b";
  const char* t = text.c_str();
  EXPECT_EQ(charPrevA(t, t + 3, RtEncodingAnsi), t + 1);
  EXPECT_EQ(charPrevIndexA(t, 4, RtEncodingAnsi), 3u);
  EXPECT_EQ(strLastCharA(t, RtEncodingAnsi), t + 3);
  const char* empty = "";
  EXPECT_EQ(strLastCharA(empty, RtEncodingAnsi), empty);
}

TEST(NarrowChars, CharacterCounts) {
  CodePage cp(932);
  EXPECT_EQ(strCharCountA("\x93\xfa\x96\x7b" "A", RtEncodingAnsi), 3u);
  EXPECT_EQ(strCharCountA("a\xC3\xA9", RtEncodingUtf8), 2u);
  const char16_t units[] = u"abc";
  EXPECT_EQ(strCharCountA(reinterpret_cast<const char*>(units), RtEncodingUtf16), 3u);
  EXPECT_EQ(charIsAlphaA("\x93\xfa", RtEncodingAnsi), 1);  // a double-byte character counts as a letter
  EXPECT_EQ(charIsAlnumA("7", RtEncodingAnsi), 1);
  EXPECT_EQ(charIsAlphaA("_", RtEncodingAnsi), 0);
}

TEST(NarrowChars, FullWidthSpaceOnlyInDoubleByteCodePages) {
  {
    CodePage cp(932);
    EXPECT_EQ(dbcsIsSpace("\x81\x40"), 1);
    const char text[] = "\x81\x40 x";
    EXPECT_EQ(strSkipSpaceA(text, RtEncodingAnsi), text + 3);
  }
  CodePage cp(1252);
  EXPECT_EQ(dbcsIsSpace("\x81\x40"), 0);
  EXPECT_EQ(dbcsIsSpace("\t"), 1);
  EXPECT_EQ(strSkipSpaceA(nullptr, RtEncodingAnsi), nullptr);
}

TEST(NarrowCompare, OrderAndEqualityIgnoringCase) {
  CodePage cp(1252);
  EXPECT_EQ(strCompareNA("ab", 2, "abc", 3), -1);
  EXPECT_EQ(strCompareNA("\x80", 1, "\x7f", 1), 1);  // bytes are unsigned
  EXPECT_EQ(strCompareNoCaseNA("ABC", 3, "abc", 3), 0);
  EXPECT_EQ(strCompareNoCaseNA("abc", 3, "ABD", 3), -1);
  EXPECT_EQ(strCompareNoCaseA("b", "A"), 1);
  EXPECT_EQ(strEqualNoCaseA("\xe9t\xe9", "\xc9T\xc9"), 1);  // e-acute folds in 1252
  EXPECT_EQ(strEqualNoCaseNA("abc", 3, "ABC", 2), 0);
  EXPECT_EQ(strCompareLocaleNA("apple", 5, "Banana", 6), -1);
  EXPECT_EQ(strCompareLocaleNA("abc\0zz", 6, "abc", 3), 0);  // the texts end at their terminators

  CodePage sjis(932);
  // Double-byte characters are compared exactly: the trail byte 0x61 is not folded to 0x41.
  EXPECT_EQ(strEqualNoCaseNA("\x88\x61", 2, "\x88\x41", 2), 0);
  EXPECT_EQ(strEqualNoCaseNA("\x88\x61", 2, "\x88\x61", 2), 1);
}

TEST(NarrowString, AppendsAndNumbers) {
  RtString s;
  ASSERT_EQ(s.appendZ("n="), 0);
  EXPECT_EQ(s.capacity, 3u);
  ASSERT_EQ(s.appendUInt(4294967295u), 0);
  EXPECT_EQ(s.length, 12u);
  EXPECT_STREQ(s.text, "n=4294967295");
  ASSERT_EQ(s.appendChar('!'), 0);
  EXPECT_EQ(std::string(s.text, s.length), "n=4294967295!");
  RtString copy;
  ASSERT_EQ(copy.assign(s.text, 2), 0);
  EXPECT_STREQ(copy.text, "n=");
  EXPECT_EQ(copy.secondLength, 2u);

  RtStringView a("dsn", 3), b("DSN", 3);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(a.compare(&b), 0);

  RtString target;
  ASSERT_EQ(target.assign("abc", 3), 0);
  {
    RtStringRewriter rewriter(&target);
    rewriter.keep(1);
    std::string filler(600, 'x');
    ASSERT_EQ(rewriter.append(filler.data(), 600), 0);
    rewriter.keep(2);
  }
  EXPECT_EQ(target.length, 603u);
  EXPECT_EQ(target.capacity, 604u);
  EXPECT_EQ(target.text[602], 'c');

  // Sources in the unread tail and in the written output survive the growth that moves them.
  RtString again;
  ASSERT_EQ(again.assign("abc", 3), 0);
  {
    RtStringRewriter rewriter(&again);
    rewriter.keep(1);
    ASSERT_EQ(rewriter.append(rewriter.text, 2), 0);
    ASSERT_EQ(rewriter.append(again.text, 1), 0);
  }
  EXPECT_EQ(std::string(again.text, again.length), "abcabc");
}

}  // namespace

namespace {

// Random bytes (many lead bytes, cut sequences) in buffers of exactly their size: no routine may
// read past a count or a terminator, whatever the kind.
TEST(NarrowRobustness, RoutinesStayInsideTheirTexts) {
  CodePage cp(932);
  hxtest::DiagCapture diags;
  std::mt19937 random(5);
  const unsigned char alphabet[] = {'a', 'B', ' ', '+', '7', '\\', 0x81, 0x40, 0x93, 0xFA, 0xC3, 0xF0, 0x80, 0xBF};
  for (int round = 0; round < 3000; ++round) {
    uint32_t n = random() % 9, m = random() % 3;
    std::unique_ptr<char[]> a(new char[n + 1]), b(new char[m + 1]);
    for (uint32_t i = 0; i < n; ++i) a[i] = static_cast<char>(alphabet[random() % sizeof alphabet]);
    for (uint32_t i = 0; i < m; ++i) b[i] = static_cast<char>(alphabet[random() % sizeof alphabet]);
    a[n] = b[m] = 0;
    for (RtEncodingKind kind : {RtEncodingAnsi, RtEncodingUtf8}) {
      const char* hit = strFindSubA(a.get(), n, b.get(), m, kind);
      if (hit) {
        EXPECT_LE(hit + m, a.get() + n);
      }
      strFindCharA(a.get(), '\\', kind);
      strFindLastCharA(a.get(), '\\', kind);
      EXPECT_LE(strCharCountA(a.get(), kind), n);
      EXPECT_LE(strLastCharA(a.get(), kind), a.get() + (n ? n - 1 : 0));
      EXPECT_GE(charPrevA(a.get(), a.get() + n, kind), a.get());
      strSkipSpaceA(a.get(), kind);
      RtStringView view(a.get(), n, kind);
      EXPECT_LE(view.findChar('\\', 0), n);
    }
    EXPECT_EQ(strCompareNoCaseNA(a.get(), n, b.get(), m), -strCompareNoCaseNA(b.get(), m, a.get(), n));
    strEqualNoCaseNA(a.get(), n, b.get(), m);
    strEqualNoCaseA(a.get(), b.get());
    strCompareLocaleNA(a.get(), n, b.get(), m);
    uint32_t value;
    uint64_t wide;
    textToU32NA(a.get(), static_cast<uint16_t>(n), &value);
    textToU64NA(a.get(), static_cast<uint16_t>(n), &wide);
    textToU32A(a.get(), nullptr);
  }
}

}  // namespace
