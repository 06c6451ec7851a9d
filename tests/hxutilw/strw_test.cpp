// UTF-16 strings: surrogate pairs at every cut, code-point order, case-insensitive search,
// quoting, growth and the in-place rewriter.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "hxutilw/ansicp.h"
#include "hxutilw/basediag.h"
#include "hxutilw/diagcapture.h"
#include "hxutilw/rtstrw.h"

namespace {

std::u16string str(const RtStringViewW& v) { return v.text ? std::u16string(v.text, v.length) : std::u16string(); }

// U+1F600 as a pair.
constexpr char16_t kLead = 0xD83D, kTrail = 0xDE00;

TEST(Utf16Chars, StepsNeverSplitAPair) {
  const char16_t text[] = {u'a', kLead, kTrail, u'b', 0};
  EXPECT_EQ(charNextIndexW(text, 0), 1u);
  EXPECT_EQ(charNextIndexW(text, 1), 3u);
  EXPECT_EQ(charPrevIndexW(text, 3), 1u);
  EXPECT_EQ(charPrevW(text, text + 3), text + 1);
  EXPECT_EQ(charPrevIndexCheckedW(text, 0), 0u);
  EXPECT_EQ(strCharCountW(text), 3u);
  // A lead unit at the very end of a text is a character of its own and no read passes the end.
  const char16_t lone[] = {u'x', kLead, 0};
  EXPECT_EQ(charNextW(lone + 1), lone + 2);
}

TEST(Utf16Search, TrailUnitIsNeverFoundInsideAPair) {
  const char16_t text[] = {u'a', kLead, kTrail, u'b'};
  RtStringViewW view(text, 4);
  EXPECT_EQ(view.findChar(kTrail, 0), 4u);
  EXPECT_EQ(view.contains(kTrail), 0);
  EXPECT_EQ(view.findChar(u'b', 0), 3u);
  EXPECT_EQ(strFindCharNW(text, 4, kTrail), nullptr);
  EXPECT_EQ(strFindLastCharNW(text, 4, kTrail), nullptr);
  EXPECT_EQ(strFindLastCharNW(text, 4, u'a'), text);
  const char16_t trailPattern[] = {kTrail, u'b'};
  EXPECT_EQ(strFindSubNW(text, 4, trailPattern, 2), nullptr);
  EXPECT_EQ(view.countChar(kTrail), 0u);
  // A pattern longer than the text, or empty, gives null.
  EXPECT_EQ(strFindSubNW(text, 4, u"abcde", 5), nullptr);
  EXPECT_EQ(strFindSubW(u"abc", u"", 0), nullptr);
}

// A match never ends between the two units of a pair: a pattern whose last unit is a lead unit
// does not match the first half of a pair, so a replacement never leaves a trail unit alone.
TEST(Utf16Search, MatchNeverEndsInsideAPair) {
  const char16_t text[] = {u'x', u'a', kLead, kTrail, u'b', u'a', kLead, u'c', 0};
  const char16_t endsInLead[] = {u'a', kLead, 0};
  const char16_t upperEndsInLead[] = {u'A', kLead, 0};
  const char16_t wholePair[] = {u'a', kLead, kTrail, 0};
  struct Case {
    const char* what;
    const char16_t* hit;
    const char16_t* expected;
  } cases[] = {
      {"exact", strFindSubNW(text, 8, endsInLead, 2), text + 5},
      {"exact terminated", strFindSubW(text, endsInLead, 2), text + 5},
      {"no case, exact rest", strFindSubNoCaseNW(text, 8, endsInLead, 2), text + 5},
      {"no case, folded rest", strFindSubNoCaseNW(text, 8, upperEndsInLead, 2), text + 5},
      {"no case terminated", strFindSubNoCaseW(text, endsInLead, 2), text + 5},
      // Where the count ends after the lead, the lead is a character of its own.
      {"count ends at the lead", strFindSubNW(text, 3, endsInLead, 2), text + 1},
      {"no case, count ends at the lead", strFindSubNoCaseNW(text, 3, endsInLead, 2), text + 1},
      {"whole pair", strFindSubNW(text, 8, wholePair, 3), text + 1},
      {"no case, whole pair", strFindSubNoCaseNW(text, 8, wholePair, 3), text + 1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.hit, c.expected) << c.what;
  RtStringViewW view(text, 8);
  EXPECT_EQ(view.find(endsInLead, 0), 5u);

  RtStringW s;
  ASSERT_EQ(s.assign(text, 8), 0);
  ASSERT_EQ(s.replaceAll(endsInLead, u"Z"), 0);
  const char16_t replaced[] = {u'x', u'a', kLead, kTrail, u'b', u'Z', u'c'};
  EXPECT_EQ(str(s), std::u16string(replaced, 7));
  ASSERT_EQ(s.replaceAll(wholePair, u"P"), 0);
  EXPECT_EQ(str(s), u"xPbZc");
}

TEST(Utf16Search, NoCaseSubstring) {
  const char16_t* text = u"SELECT x FROM t";
  EXPECT_EQ(strFindSubNoCaseW(text, u"From", 4), text + 9);
  EXPECT_EQ(strFindSubNoCaseW(text, u"from t", 6), text + 9);
  EXPECT_EQ(strFindSubNoCaseW(text, u"fromx", 5), nullptr);
  EXPECT_EQ(strFindSubNoCaseNW(text, 11, u"FROM", 4), nullptr);  // the match must lie inside the count
  const char16_t* abc = u"abc";
  EXPECT_EQ(strFindCharNoCaseW(abc, u'B'), abc + 1);
  EXPECT_EQ(strFindCharNoCaseW(u"ABC", u'c') != nullptr, true);
  // Supplementary letters fold too: U+10428 (Deseret small) matches U+10400 (capital).
  const char16_t small[] = {0xD801, 0xDC28, 0};
  const char16_t capital[] = {u'x', 0xD801, 0xDC00, 0};
  EXPECT_EQ(strFindSubNoCaseW(capital, small, 2), capital + 1);
}

TEST(Utf16Compare, CodePointOrderPutsSupplementaryAfterBmp) {
  const char16_t supplementary[] = {0xD800, 0xDC00};  // U+10000
  const char16_t ffff[] = {0xFFFF};
  EXPECT_EQ(strCompareNW(supplementary, 2, ffff, 1), 1);
  EXPECT_EQ(strCompareNW(ffff, 1, supplementary, 2), -1);
  EXPECT_EQ(strCompareNoCaseNW(supplementary, 2, ffff, 1), 1);
  const char16_t zs[] = {0xD800, 0xDC00, 0};
  const char16_t zf[] = {0xFFFF, 0};
  EXPECT_EQ(strCompareCodePointW(zs, zf), 1);
  EXPECT_EQ(strCompareW(zs, zf), -1);  // the unit order differs, by definition
  EXPECT_EQ(strCompareNW(u"ab", 2, u"abc", 3), -1);
  EXPECT_EQ(strCompareNoCaseNW(u"ABC", 3, u"abd", 3), -1);
  EXPECT_EQ(strCompareNoCaseNZW(u"ABC", 3, u"abc"), 0);
}

TEST(Utf16Compare, EqualityForms) {
  EXPECT_EQ(strEqualNZW(u"abc", 2, u"ab"), 1);
  EXPECT_EQ(strEqualNZW(u"abc", 2, u"abc"), 0);  // the terminated text must end with the count
  EXPECT_EQ(strEqualNZW(u"abc", 3, u"ab"), 0);
  EXPECT_EQ(strEqualNoCaseNZW(u"Dsn", 3, u"DSN"), 1);
  EXPECT_EQ(strEqualNoCaseNW(u"Dsn", 3, u"DSNX", 4), 0);
  RtStringViewW view(u"Driver", 6);
  EXPECT_EQ(view.equalsNoCaseZ(u"DRIVER"), 1);
  EXPECT_EQ(view.equalsZ(u"DRIVER"), 0);
  EXPECT_EQ(RtStringViewW().equalsNoCaseZ(u""), 1);
  EXPECT_EQ(strEqualCountedW(nullptr, 0, nullptr, 0), 1);
}

TEST(Utf16Copy, BoundedCopyDropsAHalfPair) {
  const char16_t text[] = {u'a', kLead, kTrail, u'b', 0};
  char16_t out[8];
  for (char16_t& c : out) c = u'#';
  strCopyBoundedW(out, 3, text);
  EXPECT_EQ(out[0], u'a');
  EXPECT_EQ(out[1], 0);
  strCopyBoundedW(out, 4, text);
  EXPECT_EQ(std::u16string(out), std::u16string(text, 3));
  strCopyBoundedW(out, 8, text);
  EXPECT_EQ(std::u16string(out), std::u16string(text));
  out[0] = u'#';
  strCopyBoundedW(out, 0, text);
  EXPECT_EQ(out[0], u'#');
}

// A pair is whole on both sides of every cut a bounded copy, the rewriter or upper-casing makes.
TEST(Utf16Cuts, PairsStayWholeAtEveryCut) {
  const char16_t text[] = {u'a', kLead, kTrail, u'b', kLead, kTrail, kLead, kTrail, u'c', 0};
  const uint32_t n = 9;
  auto splitsAt = [&](const char16_t* t, uint32_t cut) { return cut > 0 && cut < n && rtIsLead(t[cut - 1]); };
  for (uint32_t size = 1; size <= n + 1; ++size) {
    char16_t out[16];
    strCopyBoundedW(out, size, text);
    uint32_t got = strLenW(out);
    EXPECT_FALSE(splitsAt(text, got)) << size;
    EXPECT_EQ(std::u16string(out), std::u16string(text, got));
    EXPECT_GE(got + 2, size < n + 1 ? size : n + 1);
  }
  for (uint32_t k = 0; k <= n; ++k) {
    RtStringW target;
    ASSERT_EQ(target.assign(text, n), 0);
    RtStringRewriterW rewriter(&target);
    rewriter.keep(k);
    EXPECT_FALSE(splitsAt(text, rewriter.outputPosition)) << k;
    ASSERT_EQ(rewriter.append(u"-", 1), 0);
    rewriter.keep(n);
    rewriter.close();
    EXPECT_EQ(target.length, n + 1);
  }
  for (uint32_t count = 0; count <= n; ++count) {
    char16_t copy[10];
    std::copy(text, text + 10, copy);
    strUpperNW(copy, count);
    for (uint32_t i = 0; i < n; ++i) {
      if (text[i] >= 0xD800) {
        EXPECT_EQ(copy[i], text[i]) << count;  // the emoji has no upper case
      }
    }
    EXPECT_EQ(copy[0], count >= 1 ? u'A' : u'a');
    EXPECT_EQ(copy[3], count >= 4 ? u'B' : u'b');
  }
  uint32_t position = 0, characters = 0;
  while (position < n) {
    position = charNextIndexW(text, position);
    EXPECT_FALSE(splitsAt(text, position));
    ++characters;
  }
  EXPECT_EQ(characters, strCharCountW(text));
  EXPECT_EQ(characters, 6u);
}

TEST(Utf16Copy, QuoteAndUnquote) {
  char16_t text[] = {u'\'', u'a', u'\'', u'\'', u'b', u'\''};
  EXPECT_EQ(strUnquoteW(text, 6, u'\''), 3u);
  EXPECT_EQ(std::u16string(text, 3), u"a'b");
  char16_t plain[] = {u'a', u'b'};
  EXPECT_EQ(strUnquoteW(plain, 2, u'\''), 2u);

  char16_t out[16];
  const char16_t withLead[] = {u'a', u'\'', kLead};
  char16_t* end = strQuoteW(out, withLead, 3, u'\'');
  EXPECT_EQ(std::u16string(out), u"'a'''");
  EXPECT_EQ(end, out + 5);

  char16_t undouble[16];
  end = strUndoubleQuotesW(undouble, u"\"x\"\"y\"", 6);
  EXPECT_EQ(std::u16string(undouble), u"x\"y");
  EXPECT_EQ(end, undouble + 3);

  RtStringW s;
  ASSERT_EQ(s.assignZ(u"it's"), 0);
  ASSERT_EQ(s.quote(u'\''), 0);
  EXPECT_EQ(std::u16string(s.z()), u"'it''s'");
  EXPECT_EQ(s.length, 7u);
  s.unquote();
  EXPECT_EQ(std::u16string(s.z()), u"it's");

  RtStringW unq;
  RtStringViewW quoted(u"'a''b' rest");
  ASSERT_EQ(quoted.appendUnquotedTo(unq), 0);
  EXPECT_EQ(str(unq), u"a'b");
}

TEST(Utf16Trim, TrailingWhiteSpaceByCodePoint) {
  char16_t text[] = {u'a', u' ', 0x3000, u'\t', 0};  // U+3000 ideographic space
  EXPECT_EQ(strTrimmedLengthW(text, 4), 1u);
  EXPECT_EQ(strTrimRightW(text), 1u);
  EXPECT_EQ(text[1], 0);
  const char16_t padded[] = u"  x";
  EXPECT_EQ(strSkipSpaceW(padded), &padded[2]);
  EXPECT_EQ(strSkipSpaceW(nullptr), nullptr);
}

TEST(Utf16Upper, PairsAreUpperCasedWhole) {
  char16_t text[] = {u'a', 0xD801, 0xDC28, u'\u00e9', 0};
  strUpperW(text);
  EXPECT_EQ(text[0], u'A');
  EXPECT_EQ(text[1], 0xD801);
  EXPECT_EQ(text[2], 0xDC00);
  EXPECT_EQ(text[3], u'\u00c9');
  // A lead unit that ends the count is left alone and the count is never passed.
  char16_t cut[] = {u'b', 0xD801, 0xDC28};
  strUpperNW(cut, 2);
  EXPECT_EQ(cut[0], u'B');
  EXPECT_EQ(cut[1], 0xD801);
  EXPECT_EQ(cut[2], 0xDC28);
}

TEST(Utf16View, HashAndCompare) {
  RtStringViewW a(u"dsn", 3), b(u"DSN", 3), c(u"DSNX", 4);
  EXPECT_EQ(a.hash(), b.hash());
  EXPECT_EQ(a.hash(), static_cast<uint32_t>(u'D') + (static_cast<uint32_t>(u'S') << 3) + (static_cast<uint32_t>(u'N') << 6));
  RtStringViewW longer(u"ABCDEFGH", 8), cut(u"ABCDEFXY", 8);
  EXPECT_EQ(longer.hash(), cut.hash());  // six units at most
  EXPECT_EQ(a.compare(&b), 0);
  EXPECT_EQ(a.compare(&c), -1);
  EXPECT_EQ(c.compare(&a), 1);
  EXPECT_EQ(a.find(u"n", 0), 2u);
  EXPECT_EQ(a.find(u"x", 0), 3u);
}

TEST(Utf16String, ReplaceGrowsShrinksAndTerminates) {
  RtStringW s;
  ASSERT_EQ(s.assignZ(u"abcd"), 0);
  ASSERT_EQ(s.replace(2, 1, u"xyz", 3), 0);
  EXPECT_EQ(s.length, 6u);
  EXPECT_EQ(std::u16string(s.text, 7), std::u16string(u"abxyzd\0", 7));
  ASSERT_EQ(s.replace(0, 3, nullptr, 0), 0);
  EXPECT_EQ(std::u16string(s.z()), u"yzd");
  ASSERT_EQ(s.replace(1, 0, u"QQ", 0), 0);  // a length of 0 measures the text
  EXPECT_EQ(std::u16string(s.z()), u"yQQzd");
  // Replacement text taken from the string's own buffer survives the growth.
  ASSERT_EQ(s.replace(0, 1, s.text + 1, 4), 0);
  EXPECT_EQ(std::u16string(s.z()), u"QQzdQQzd");
  ASSERT_EQ(s.replaceAll(u"QQ", u"Q"), 0);
  EXPECT_EQ(std::u16string(s.z()), u"QzdQzd");
  // A replacement that contains the pattern is not searched again.
  ASSERT_EQ(s.replaceAll(u"Q", u"QQ"), 0);
  EXPECT_EQ(std::u16string(s.z()), u"QQzdQQzd");
  RtStringViewW mid(s.text + 2, 2);
  ASSERT_EQ(s.replaceView(mid, u"-", 1), 0);
  EXPECT_EQ(std::u16string(s.z()), u"QQ-QQzd");
}

TEST(Utf16String, AppendsGrowToTheExactNeed) {
  RtStringW s;
  ASSERT_EQ(s.appendZ(u"ab"), 0);
  EXPECT_EQ(s.capacity, 3u);
  ASSERT_EQ(s.appendChar(u'c'), 0);
  EXPECT_EQ(s.capacity, 4u);
  ASSERT_EQ(s.appendWiden("\xE9", 1), 0);
  EXPECT_EQ(s.text[3], u'\u00e9');
  ASSERT_EQ(s.appendInt(-2147483647 - 1), 0);
  EXPECT_EQ(std::u16string(s.z()), u"abc\u00e9-2147483648");
  // Appending the string to itself reads the old buffer correctly while it grows.
  RtStringW t;
  ASSERT_EQ(t.assignZ(u"xy"), 0);
  ASSERT_EQ(t.append(t.text, t.length), 0);
  EXPECT_EQ(str(t), u"xyxy");
  ASSERT_EQ(t.appendWidenZ("\xFF!"), 0);
  EXPECT_EQ(str(t), u"xyxy\u00ff!");
}

TEST(Utf16String, CallersBufferCannotGrow) {
  hxtest::DiagCapture diags;
  char16_t buffer[4] = {u'a', u'b', 0, 0};
  RtStringW s;
  s.attach(buffer, 4, 2);
  EXPECT_EQ(s.appendChar(u'c'), 0);  // fits
  EXPECT_EQ(s.appendZ(u"de"), 1);
  ASSERT_EQ(diags.ids(), std::vector<uint16_t>{RT_MSG_STRING_TOO_LARGE});
  EXPECT_EQ(buffer[2], u'c');
  s.clear();  // never releases a caller's buffer
}

// A rewriter over a caller's buffer cannot widen its gap: the refused write changes nothing, and
// the close leaves the whole text in place.
TEST(Utf16Rewriter, RefusedGrowthKeepsTheText) {
  hxtest::DiagCapture diags;
  char16_t buffer[4] = {u'a', u'b', u'c', 0};
  RtStringW target;
  target.attach(buffer, 4, 3);
  {
    RtStringRewriterW rewriter(&target);
    rewriter.keep(1);
    EXPECT_EQ(rewriter.append(u"xy", 2), 1);
    EXPECT_EQ(rewriter.length, 2u);
    rewriter.keep(2);
  }
  EXPECT_EQ(diags.ids(), std::vector<uint16_t>{RT_MSG_STRING_TOO_LARGE});
  EXPECT_EQ(target.text, buffer);
  EXPECT_EQ(str(target), u"abc");
  target.clear();
}

TEST(Utf16String, Utf8ConversionBothWays) {
  RtStringW s;
  const char utf8[] = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, e-acute, U+1F600
  ASSERT_EQ(s.assignMultiByte(utf8, 7, RtEncodingUtf8), 0);
  EXPECT_EQ(s.length, 4u);
  EXPECT_EQ(s.text[2], kLead);
  EXPECT_EQ(s.text[4], 0);
  const char* back = s.toMultiByte(RtEncodingUtf8);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back, utf8);

  hxtest::DiagCapture diags;
  RtStringW bad;
  EXPECT_EQ(bad.assignMultiByte("\xC3(", 2, RtEncodingUtf8), 1);
  EXPECT_EQ(diags.ids(), std::vector<uint16_t>{RT_MSG_CONVERSION_FAILED});
  RtError* record = currentErrorList()->newest();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->stateId, RT_STATE_01004);
  EXPECT_EQ(std::u16string(record->explicitState), u"01004");
  EXPECT_EQ(diags.newestText(), u"String data code page conversion failed.");
  // An unpaired surrogate has no UTF-8 form: the copy fails instead of carrying damaged bytes.
  RtStringW half;
  const char16_t lone[] = {u'a', kLead};
  ASSERT_EQ(half.assign(lone, 2), 0);
  EXPECT_EQ(half.toMultiByte(RtEncodingUtf8), nullptr);
}

TEST(Utf16String, AnsiConversionBothWays) {
  ansiSetCodePageOverride(1252);
  RtStringW s;
  ASSERT_EQ(s.assignZ(u"abc"), 0);
  const char* bytes = s.toMultiByte(RtEncodingAnsi);
  ASSERT_NE(bytes, nullptr);
  EXPECT_STREQ(bytes, "abc");
  ASSERT_EQ(s.assignMultiByte("\x80x", 2, RtEncodingAnsi), 0);  // the euro sign of 1252
  EXPECT_EQ(str(s), u"\u20acx");

  ansiSetCodePageOverride(932);
  // Two double-byte characters and one ASCII byte: three units.
  ASSERT_EQ(s.assignMultiByte("\x93\xfa\x96\x7b" "A", 5, RtEncodingAnsi), 0);
  EXPECT_EQ(str(s), u"\u65e5\u672cA");
  // A lead byte whose trail byte is missing ends the conversion.
  ASSERT_EQ(s.assignMultiByte("A\x93", 2, RtEncodingAnsi), 0);
  EXPECT_EQ(str(s), u"A");
  ASSERT_EQ(s.assignZ(u"\u65e5A"), 0);
  EXPECT_STREQ(s.toMultiByte(RtEncodingAnsi), "\x93\xfa" "A");

  ansiSetCodePageOverride(65001);
  ASSERT_EQ(s.assignMultiByte("\xC3\xA9", 2, RtEncodingAnsi), 0);
  EXPECT_EQ(str(s), u"\u00e9");
  ansiSetCodePageOverride(0);
}

TEST(Utf16Rewriter, GapGrowthAndClose) {
  RtStringW target;
  ASSERT_EQ(target.assignZ(u"abc"), 0);
  {
    RtStringRewriterW rewriter(&target);
    rewriter.keep(1);
    std::u16string filler(600, u'x');
    ASSERT_EQ(rewriter.append(filler.data(), 600), 0);
    rewriter.keep(2);
  }
  EXPECT_EQ(target.length, 603u);
  EXPECT_EQ(target.capacity, 604u);
  EXPECT_EQ(target.text[0], u'a');
  EXPECT_EQ(target.text[601], u'b');
  EXPECT_EQ(target.text[602], u'c');
}

TEST(Utf16Rewriter, QuotingInPlaceAndSourcesInsideTheBuffer) {
  RtStringW target;
  const char16_t text[] = {u'n', u'=', u'o', u'\'', kLead, kTrail, u';'};
  ASSERT_EQ(target.assign(text, 7), 0);
  {
    RtStringRewriterW rewriter(&target);
    rewriter.keep(2);
    // Quote the value taken from the unread tail itself.
    ASSERT_EQ(rewriter.appendQuoted(rewriter.text, 4, u'\''), 0);
    rewriter.keep(4);  // the original value
    rewriter.keep(1);
    ASSERT_EQ(rewriter.append(target.text, 2), 0);  // from the written output
  }
  const char16_t expected[] = {u'n', u'=', u'\'', u'o', u'\'', u'\'', kLead, kTrail, u'\'',
                               u'o', u'\'', kLead, kTrail, u';', u'n', u'='};
  EXPECT_EQ(str(target), std::u16string(expected, 16));
}

// appendQuoted quotes exactly the units it is given: a source that ends in a lone lead unit
// does not pull the unread tail's first unit (a trail) inside the quotes.
TEST(Utf16Rewriter, QuotingTakesNothingFromTheTail) {
  const char16_t text[] = {kTrail, u'z'};
  const char16_t source[] = {u'q', kLead};
  RtStringW target;
  ASSERT_EQ(target.assign(text, 2), 0);
  {
    RtStringRewriterW rewriter(&target);
    ASSERT_EQ(rewriter.appendQuoted(source, 2, u'\''), 0);
    EXPECT_EQ(rewriter.outputPosition, 4u);
    EXPECT_EQ(rewriter.length, 2u);
    ASSERT_EQ(str(rewriter), std::u16string(text, 2));
  }
  const char16_t expected[] = {u'\'', u'q', kLead, u'\'', kTrail, u'z'};
  EXPECT_EQ(str(target), std::u16string(expected, 6));
}

TEST(Utf16Rewriter, KeepNeverLeavesHalfAPair) {
  RtStringW target;
  const char16_t text[] = {kLead, kTrail, u'z'};
  ASSERT_EQ(target.assign(text, 3), 0);
  RtStringRewriterW rewriter(&target);
  rewriter.keep(1);
  EXPECT_EQ(rewriter.outputPosition, 2u);
  EXPECT_EQ(rewriter.length, 1u);
  rewriter.rewindTo(0);
  EXPECT_EQ(rewriter.length, 3u);
}

TEST(Utf16UpperCache, LongViewsCompareWithoutCopying) {
  std::u16string shortText = u"select";
  std::u16string longText(30, u'a');
  RtStringViewW shortView(shortText.data(), 6), longView(longText.data(), 30);
  RtUpperCache shortCache(&shortView), longCache(&longView);
  EXPECT_EQ(shortCache.firstChar(), u'S');
  EXPECT_EQ(shortCache.equals(u"SELECT", 6), 1);
  EXPECT_EQ(shortCache.equals(u"SELEC", 5), 0);
  EXPECT_EQ(shortCache.compare(u"UPDATE", 6), -1);
  std::u16string upperLong(30, u'A');
  EXPECT_EQ(longCache.firstChar(), u'A');
  EXPECT_EQ(longCache.equals(upperLong.data(), 30), 1);
  EXPECT_EQ(longCache.compare(u"B", 1), -1);
  EXPECT_EQ(longCache.compare(upperLong.data(), 29), 1);
  EXPECT_EQ(shortCache.compare(u"SELECT", 6), 0);
}

}  // namespace

namespace {

// Random texts rich in surrogates, held in buffers of exactly their length, so that any read past
// a count shows under AddressSanitizer; the orders must also be consistent.
TEST(Utf16Robustness, CountedRoutinesStayInsideTheirTexts) {
  std::mt19937 random(3);
  const char16_t alphabet[] = {u'a', u'A', u'z', u' ', 0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xFFFF, 0x00E9, 0x00C9, 0xD801, 0xDC28};
  auto make = [&](uint32_t n) {
    auto* units = new char16_t[n == 0 ? 1 : n];
    for (uint32_t i = 0; i < n; ++i) units[i] = alphabet[random() % (sizeof alphabet / sizeof alphabet[0])];
    return units;
  };
  for (int round = 0; round < 3000; ++round) {
    uint32_t na = random() % 30, nb = random() % 5;
    char16_t* a = make(na);
    char16_t* b = make(nb);
    EXPECT_EQ(strCompareNW(a, na, b, nb), -strCompareNW(b, nb, a, na));
    EXPECT_EQ(strCompareNoCaseNW(a, na, b, nb), -strCompareNoCaseNW(b, nb, a, na));
    EXPECT_EQ(strCompareNoCaseNW(a, na, a, na), 0);
    EXPECT_EQ(strEqualNoCaseNW(a, na, b, nb), strCompareNoCaseNW(a, na, b, nb) == 0 && na == nb ? 1 : 0);
    const char16_t* hit = strFindSubNoCaseNW(a, na, b, nb);
    if (hit) {
      EXPECT_LE(hit, a + na);
    }
    hit = strFindSubNW(a, na, b, nb);
    if (hit) {
      EXPECT_LE(hit + nb, a + na);
    }
    EXPECT_LE(strTrimmedLengthW(a, na), na);
    strFindLastCharNW(a, na, u'a');
    strFindCharNoCaseNW(a, na, u'e');
    RtStringViewW view(a, na);
    view.hash();
    view.countChar(u'a');
    view.findChar(0xDC00, 0);
    RtUpperCache cache(&view);
    cache.firstChar();
    cache.equals(b, nb);
    cache.compare(b, nb);
    strUpperNW(a, na);
    delete[] a;
    delete[] b;
  }
}

}  // namespace
