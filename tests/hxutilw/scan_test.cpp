// The lexical scanner: token types, operators, numbers, quotes and groups, comments, values,
// word sequences, in-place replacement, and reads that never pass the text's length.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "hxutilw/diagcapture.h"
#include "hxutilw/rtscan.h"
#include "support/error_stack.h"

namespace {

std::u16string str(const RtStringViewW& v) { return v.text ? std::u16string(v.text, v.length) : std::u16string(); }
std::string str(const RtStringView& v) { return v.text ? std::string(v.text, v.length) : std::string(); }

struct Tok {
  int32_t type;
  std::u16string text;
  uint32_t start;
  bool operator==(const Tok& o) const { return type == o.type && text == o.text && start == o.start; }
};

std::ostream& operator<<(std::ostream& os, const Tok& t) {
  os << "{" << t.type << ", \"";
  for (char16_t u : t.text) os << (u < 128 ? static_cast<char>(u) : '?');
  return os << "\", " << t.start << "}";
}

// Every token up to the end, in a text held in a buffer of exactly its length.
std::vector<Tok> tokens(const std::u16string& text, uint32_t flags = RtScanDecimals, int mode = RtScanPlain) {
  std::unique_ptr<char16_t[]> exact(new char16_t[text.size() + 1]);
  std::copy(text.begin(), text.end(), exact.get());
  RtScannerW s(exact.get(), static_cast<uint32_t>(text.size()));
  s.flags = flags;
  std::vector<Tok> out;
  RtTokenW t;
  for (int guard = 0; guard < 100; ++guard) {
    s.nextToken(t, mode);
    out.push_back({t.type, str(t), t.start});
    if (t.type == RtTokenEnd) break;
  }
  return out;
}

TEST(Scanner, TokenTable) {
  struct Case {
    const char16_t* text;
    uint32_t flags;
    std::vector<Tok> want;
  } cases[] = {
      {u"A>=B", RtScanDecimals, {{2, u"A", 0}, {rtOperatorCode('>', '='), u">=", 1}, {2, u"B", 3}, {1, u"", 4}}},
      {u"x(+)", RtScanDecimals, {{2, u"x", 0}, {12, u"(+)", 1}, {1, u"", 4}}},
      {u"12.5 ", RtScanDecimals, {{5, u"12.5", 0}, {1, u"", 5}}},
      {u".5", RtScanDecimals, {{9, u".5", 0}, {1, u"", 2}}},
      {u"12.5", RtScanDecimals, {{9, u"12.5", 0}, {1, u"", 4}}},
      {u"12.5 ", 0, {{5, u"12", 0}, {'.', u".", 2}, {5, u"5", 3}, {1, u"", 5}}},
      {u"'it''s'", RtScanDecimals, {{3, u"'it''s'", 0}, {1, u"", 7}}},
      {u"'abc", RtScanDecimals, {{4, u"'abc", 0}, {1, u"", 4}}},
      {u"(a,(b),c) d", RtScanDecimals | RtScanParenGroups, {{3, u"(a,(b),c)", 0}, {2, u"d", 10}, {1, u"", 11}}},
      {u"(a')'b", RtScanParenGroups, {{4, u"(a')'b", 0}, {1, u"", 6}}},
      {u"{fn x}", RtScanBraceGroups, {{3, u"{fn x}", 0}, {1, u"", 6}}},
      {u"/* c */ SELECT", RtScanSkipComments, {{2, u"SELECT", 8}, {1, u"", 14}}},
      {u"-- c\r\nx", RtScanReturnComments, {{11, u"-- c", 0}, {2, u"x", 6}, {1, u"", 7}}},
      {u"/* open", RtScanReturnComments, {{11, u"/* open", 0}, {1, u"", 7}}},
      {u"a--b", 0, {{2, u"a", 0}, {rtOperatorCode('-', '-'), u"--", 1}, {2, u"b", 3}, {1, u"", 4}}},
      {u"<>!<**=;", 0,
       {{rtOperatorCode('<', '>'), u"<>", 0}, {rtOperatorCode('!', '<'), u"!<", 2}, {rtOperatorCode('*', '*'), u"**", 4},
        {'=', u"=", 6}, {';', u";", 7}, {1, u"", 8}}},
      {u"~ \u00a7", 0, {{10, u"~", 0}, {10, u"\u00a7", 2}, {1, u"", 3}}},
      {u"_a1 9x", 0, {{2, u"_a1", 0}, {5, u"9", 4}, {2, u"x", 5}, {1, u"", 6}}},
      {u"", 0, {{1, u"", 0}}},
      {u"   ", 0, {{1, u"", 3}}},
  };
  for (const Case& c : cases) EXPECT_EQ(tokens(c.text, c.flags), c.want) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
}

TEST(Scanner, ModesWordsAndHashIdentifiers) {
  EXPECT_EQ(tokens(u"a.b-c,d", 0, RtScanWords),
            (std::vector<Tok>{{6, u"a.b-c", 0}, {',', u",", 5}, {6, u"d", 6}, {1, u"", 7}}));
  EXPECT_EQ(tokens(u"#tmp$1 x", 0, RtScanHashIdentifiers),
            (std::vector<Tok>{{7, u"#tmp$1", 0}, {7, u"x", 7}, {1, u"", 8}}));
}

TEST(Scanner, SupplementaryCharacterIsNeverSplit) {
  // U+10400 (a Deseret letter) inside an identifier, U+1F600 (not a letter) standing alone.
  const std::u16string text = u"a\U00010400b \U0001F600";
  auto got = tokens(text);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Tok{2, u"a\U00010400b", 0}));
  EXPECT_EQ(got[1], (Tok{10, u"\U0001F600", 5}));
  // A lead unit at the very end is a character of its own, and nothing past it is read.
  const std::u16string lone = {u'x', 0xD83D};
  got = tokens(lone);
  EXPECT_EQ(got[0], (Tok{2, u"x", 0}));
  EXPECT_EQ(got[1].type, 10);
  EXPECT_EQ(got[1].text.size(), 1u);
}

TEST(Scanner, CharacterSetsAndDelimiters) {
  RtScannerW s(u"a.b c");
  ASSERT_EQ(s.addContinuationChars(u"."), 0);
  RtTokenW t;
  s.nextToken(t);
  EXPECT_EQ(str(t), u"a.b");
  RtScannerW d(u"x-y z,w");
  ASSERT_EQ(d.setDelimiters(u","), 0);
  d.nextToken(t);
  EXPECT_EQ(str(t), u"x-y z");  // any run outside the set
  d.nextToken(t);
  EXPECT_EQ(t.type, ',');
  RtScannerW b(u"[a b] c");
  b.setBrackets(u'[', u']');
  b.nextToken(t);
  EXPECT_EQ(t.type, RtTokenQuoted);
  EXPECT_EQ(str(t), u"[a b]");
  // Quoting switched off: the quote character is an operator.
  RtScannerW q(u"'a'");
  q.setQuoteChars(0, 0, 0);
  q.nextToken(t);
  EXPECT_EQ(t.type, '\'');
}

TEST(Scanner, CharacterSteps) {
  const char16_t text[] = {u'a', 0xD801, 0xDC00};
  RtScannerW s(text, 3);
  EXPECT_EQ(s.peekChar(1), u'a');
  EXPECT_EQ(s.peekChar(4), 0);
  EXPECT_EQ(s.peekChar(0), 0);
  EXPECT_EQ(s.nextChar(), text);
  EXPECT_EQ(s.nextChar(), text + 1);
  EXPECT_EQ(s.lastCharSize, 2u);
  EXPECT_EQ(s.isIdentStart(text + 1), 1);
  EXPECT_EQ(s.nextChar(), nullptr);
  EXPECT_NE(s.flags & RtScanAtEnd, 0u);
  EXPECT_EQ(s.isIdentStart(text), 0);  // false once the end was reached
  s.ungetChar();
  EXPECT_EQ(s.flags & RtScanAtEnd, 0u);
  EXPECT_EQ(s.cursor, 3u);  // the end read nothing, so there is nothing to step back over
  s.setText(text, 3);
  s.nextChar();
  s.nextChar();
  s.ungetChar();
  EXPECT_EQ(s.cursor, 1u);
  EXPECT_EQ(s.isIdentChar(text + 3), 0);  // outside the text
}

TEST(Scanner, NextValue) {
  RtScannerW s(u"  abc def ;x");
  RtTokenW t;
  EXPECT_EQ(s.nextValue(t, u';'), RtTokenValue);
  EXPECT_EQ(str(t), u"abc def");
  EXPECT_EQ(t.start, 2u);
  EXPECT_EQ(s.peekChar(1), u';');  // left unread
  RtScannerW e(u";x");
  EXPECT_EQ(e.nextValue(t, u';'), RtTokenEmpty);
  EXPECT_EQ(t.length, 0u);
  EXPECT_EQ(e.cursor, 0u);
  RtScannerW end(u"   ");
  EXPECT_EQ(end.nextValue(t, u';'), RtTokenEnd);
  // Quote stretches hide the separator; a different quote inside takes the stretch over.
  RtScannerW q(u"'a;b' c;d");
  q.nextValue(t, u';');
  EXPECT_EQ(str(t), u"'a;b' c");
  RtScannerW over(u"'a\"b';c\";d");
  over.nextValue(t, u';');
  EXPECT_EQ(str(t), u"'a\"b';c\";d");
  // Groups only with their flags.
  RtScannerW g(u"(a;b);c");
  g.nextValue(t, u';');
  EXPECT_EQ(str(t), u"(a");
  RtScannerW g2(u"(a;b);c");
  g2.flags |= RtScanParenGroups;
  g2.nextValue(t, u';');
  EXPECT_EQ(str(t), u"(a;b)");
  // Quoted blanks at the end stay.
  RtScannerW qb(u"'a  ");
  qb.nextValue(t, u';');
  EXPECT_EQ(str(t), u"'a  ");
}

TEST(Scanner, SkipBlanks) {
  RtScannerW s(u" \t\u3000x ");
  s.skipBlanks();
  EXPECT_EQ(s.cursor, 3u);
  s.skipBlanks();
  EXPECT_EQ(s.cursor, 3u);  // not a blank: stays
  RtScannerW start(u"  _ x");
  ASSERT_EQ(start.addStartChars(u" "), 0);
  start.skipBlanks();
  EXPECT_EQ(start.cursor, 0u);  // a start character is never skipped
  RtScannerW end(u"   ");
  end.skipBlanks();
  EXPECT_EQ(end.cursor, 3u);
  const std::string narrow = " \xE3\x80\x80y";
  RtScanner n(narrow.data(), static_cast<uint32_t>(narrow.size()), RtEncodingUtf8);
  n.skipBlanks();
  EXPECT_EQ(n.cursor, 4u);
}

TEST(Scanner, MatchWords) {
  RtScannerW s(u"left  outer join t");
  RtTokenW t;
  s.nextToken(t);
  EXPECT_EQ(s.matchWords(t, u"LEFT OUTER JOIN"), 1);
  EXPECT_EQ(str(t), u"left  outer join");
  s.nextToken(t);
  EXPECT_EQ(str(t), u"t");

  RtScannerW f(u"left join t");
  f.nextToken(t);
  uint32_t cursor = f.cursor;
  EXPECT_EQ(f.matchWords(t, u"LEFT OUTER JOIN"), 0);
  EXPECT_EQ(f.cursor, cursor);
  EXPECT_EQ(str(t), u"left");
  // A sequence cut by the end of the text fails too.
  RtScannerW cut(u"left outer");
  cut.nextToken(t);
  EXPECT_EQ(cut.matchWords(t, u"LEFT OUTER JOIN"), 0);
  EXPECT_EQ(cut.cursor, 4u);

  const char16_t list[] = u"RIGHT JOIN\0LEFT JOIN\0";
  RtScannerW any(u"Left Join x");
  any.nextToken(t);
  EXPECT_EQ(any.matchAnyWords(t, list), 1);
  EXPECT_EQ(str(t), u"Left Join");
  RtScannerW none(u"inner join");
  none.nextToken(t);
  EXPECT_EQ(none.matchAnyWords(t, list), 0);
}

TEST(Scanner, ReplaceToken) {
  RtStringW target;
  ASSERT_EQ(target.assignZ(u"a ab c"), 0);
  RtScannerW s(&target);
  RtTokenW t;
  s.nextToken(t);
  s.nextToken(t);
  ASSERT_EQ(str(t), u"ab");
  uint32_t cursor = s.cursor;
  ASSERT_EQ(s.replaceToken(t, RtStringViewW(u"hello", 5)), 0);
  EXPECT_EQ(s.cursor, cursor + 3);
  EXPECT_EQ(std::u16string(target.z()), u"a hello c");
  EXPECT_EQ(str(t), u"hello");
  s.nextToken(t);
  EXPECT_EQ(str(t), u"c");
  EXPECT_EQ(t.start, 8u);
  // An empty replacement removes the token.
  ASSERT_EQ(s.replaceToken(t, RtStringViewW()), 0);
  EXPECT_EQ(std::u16string(target.z()), u"a hello ");
  EXPECT_EQ(s.nextToken(t), RtTokenEnd);
  EXPECT_EQ(t.start, 8u);
  // A scanner that is not bound refuses, as does a token that is not a range of the text.
  RtScannerW loose(u"abc");
  loose.nextToken(t);
  EXPECT_EQ(loose.replaceToken(t, RtStringViewW(u"x", 1)), 1);
  RtTokenW foreign;
  foreign.start = 7;
  foreign.length = 5;
  EXPECT_EQ(s.replaceToken(foreign, RtStringViewW(u"x", 1)), 1);
}

TEST(Scanner, ReplaceTokenOutOfMemoryKeepsTheScannerInsideTheText) {
  for (int nth = 1; nth <= 3; ++nth) {
    hxtest::DiagCapture diags;
    RtStringW target;
    ASSERT_EQ(target.assignZ(u"a bb c"), 0);
    RtScannerW s(&target);
    RtTokenW t;
    s.nextToken(t);
    s.nextToken(t);
    int failed;
    {
      crvtest::FailAllocation fail(nth);
      failed = s.replaceToken(t, RtStringViewW(u"a longer text", 13));
    }
    EXPECT_EQ(s.text, target.text);
    EXPECT_EQ(s.length, target.length);
    EXPECT_LE(s.cursor, s.length);
    if (failed) {
      EXPECT_TRUE(target.text != nullptr || target.length == 0);
    }
    while (s.nextToken(t) != RtTokenEnd) EXPECT_LE(t.start + t.length, s.length);
  }
}

TEST(NarrowScanner, StepsByEncodingKind) {
  // UTF-8: "é" (two bytes) inside an identifier, the full-width space skipped as white space.
  const std::string text = "a\xC3\xA9z\xE3\x80\x80" "b>=1.5";
  RtScanner s(text.data(), static_cast<uint32_t>(text.size()), RtEncodingUtf8);
  RtToken t;
  EXPECT_EQ(s.nextToken(t), RtTokenIdentifier);
  EXPECT_EQ(str(t), "a\xC3\xA9z");
  EXPECT_EQ(t.kind, RtEncodingUtf8);
  EXPECT_EQ(s.nextToken(t), RtTokenIdentifier);
  EXPECT_EQ(str(t), "b");
  EXPECT_EQ(t.start, 7u);
  EXPECT_EQ(s.nextToken(t), rtOperatorCode('>', '='));
  EXPECT_EQ(s.nextToken(t), RtTokenDecimalAtEnd);
  EXPECT_EQ(str(t), "1.5");
  EXPECT_EQ(s.nextToken(t), RtTokenEnd);
  // A sequence cut by the end of the text is taken as far as it goes, never further.
  const char cut[] = {'x', '\xE3', '\x80'};
  RtScanner c(cut, 3, RtEncodingUtf8);
  c.nextToken(t);
  EXPECT_EQ(str(t), std::string(cut, 3));
  EXPECT_EQ(c.nextToken(t), RtTokenEnd);
}

TEST(NarrowScanner, ValuesWordsAndReplacement) {
  RtString target(RtEncodingAnsi);
  ASSERT_EQ(target.assign("left outer join x; y", 20), 0);
  RtScanner s(&target);
  RtToken t;
  s.nextToken(t);
  EXPECT_EQ(s.matchWords(t, "LEFT OUTER JOIN"), 1);
  ASSERT_EQ(s.replaceToken(t, RtStringView("LOJ", 3)), 0);
  EXPECT_EQ(std::string(target.z()), "LOJ x; y");
  EXPECT_EQ(s.nextValue(t, ';'), RtTokenValue);
  EXPECT_EQ(str(t), "x");
  EXPECT_EQ(s.nextToken(t), ';');
  EXPECT_EQ(s.nextValue(t, ';'), RtTokenValue);
  EXPECT_EQ(str(t), "y");
}

// The bound string got shorter in its own buffer after the token was read (as a rewriter that
// shrinks it in place leaves it): a token past the string's end is refused, never copied from
// or to bytes the string no longer has.
TEST(Scanner, ReplaceRefusesATokenPastTheShortenedString) {
  RtString narrow(RtEncodingAnsi);
  ASSERT_EQ(narrow.assign("abc defgh", 9), 0);
  RtScanner s(&narrow);
  RtToken t;
  s.nextToken(t);
  s.nextToken(t);
  ASSERT_EQ(str(t), "defgh");
  narrow.length = 5;
  narrow.text[5] = 0;
  EXPECT_EQ(s.replaceToken(t, RtStringView("xy", 2)), 1);
  EXPECT_EQ(std::string(narrow.z()), "abc d");
  EXPECT_LE(s.cursor, narrow.length);

  RtStringW wide;
  ASSERT_EQ(wide.assignZ(u"abc defgh"), 0);
  RtScannerW w(&wide);
  RtTokenW wt;
  w.nextToken(wt);
  w.nextToken(wt);
  wide.length = 5;
  wide.text[5] = 0;
  EXPECT_EQ(w.replaceToken(wt, RtStringViewW(u"xy", 2)), 1);
  EXPECT_EQ(std::u16string(wide.z()), u"abc d");
  EXPECT_LE(w.cursor, wide.length);
}

}  // namespace
