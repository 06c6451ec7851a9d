// Keyword=value lists: the grammar and its errors, DSN and DRIVER, lookups and the used marks,
// replacing and removing pairs, writing the list back in a form that reads back the same, and
// allocation failure at every step.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>

#include <string>
#include <utility>
#include <vector>

#include "hxutilw/diagcapture.h"
#include "hxutilw/rtpairs.h"
#include "hxutilw/rterror.h"
#include "support/error_stack.h"
#include "vobb/memmgr.h"

namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

// A null view and a view without text both turn into an empty string here, so a comparison through
// this helper can't tell a missing value from an empty one. Tests that care compare the pointer
// with nullptr instead.
std::u16string str(const RtStringViewW* v) { return v && v->text ? std::u16string(v->text, v->length) : std::u16string(); }

// Copies the pairs in list order, which makes each comparison check order as well as content, and
// lets the result outlive the list it came from.
Pairs pairsOf(const RtValuePairsW& list) {
  Pairs out;
  for (uint32_t i = 0; i < list.pairCount(); ++i)
    out.emplace_back(str(list.keyAt(i)), str(static_cast<const RtStringViewW*>(list.pairs.valueAt(i))));
  return out;
}

// Snapshot of one parse that owns its data, because the list and the diagnostic capture are both
// gone once the helper returns.
struct Parsed {
  int result;
  Pairs pairs;
  std::vector<uint16_t> ids;
  std::u16string text;
};

// Runs one parse and gathers its outcome. With a null listName the errors speak of a "connect
// string"; a name selects the other message, which quotes it.
Parsed parse(const std::u16string& text, uint32_t allowDuplicates = 0, const char16_t* listName = nullptr,
             char16_t separator = u';') {
  // Must exist before list.parse() runs, since the ids and the text returned below are read from
  // it.
  hxtest::DiagCapture diags;
  RtValuePairsW list(RtStringViewW(text.data(), static_cast<uint32_t>(text.size())), separator, listName,
                     allowDuplicates);
  int result = list.parse();
  return {result, pairsOf(list), diags.ids(), diags.newestText()};
}

// The expected values keep their quotes and braces: parsing only finds where a value ends and
// trims blanks around it, while unbraceValue does the decoding. Empty items between separators and
// a bare leading ODBC word give no pair.
TEST(ValuePairs, Grammar) {
  struct Case {
    const char16_t* text;
    Pairs want;
  } cases[] = {
      {u"DSN=a;;UID=b;", {{u"DSN", u"a"}, {u"UID", u"b"}}},
      {u";", {}},
      {u"", {}},
      {u"ODBC;DSN=x", {{u"DSN", u"x"}}},
      {u"Data Source = My DB ;", {{u"Data Source", u"My DB"}}},
      {u"PWD=;UID=u", {{u"PWD", u""}, {u"UID", u"u"}}},
      {u"PWD=", {{u"PWD", u""}}},
      {u"A=x=y;B==z", {{u"A", u"x=y"}, {u"B", u"=z"}}},
      {u"A=>1", {{u"A", u">1"}}},  // a two-character operator that starts with "=" counts as "="
      {u"PWD='a;b';UID=c", {{u"PWD", u"'a;b'"}, {u"UID", u"c"}}},
      {u"DRIVER={SQL Server};X=1", {{u"DRIVER", u"{SQL Server}"}, {u"X", u"1"}}},
      {u"PWD={a;b}}c=d};UID=e", {{u"PWD", u"{a;b}}c=d}"}, {u"UID", u"e"}}},
      {u"PWD= {x'y} ;UID=e", {{u"PWD", u"{x'y}"}, {u"UID", u"e"}}},
      {u"P=a{b}", {{u"P", u"a{b}"}}},  // braces mean something only at the start of a value
  };
  for (const Case& c : cases) {
    Parsed got = parse(c.text);
    // Narrowing unit by unit is enough for the failure message because these texts are plain
    // ASCII.
    EXPECT_EQ(got.result, 0) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    EXPECT_EQ(got.pairs, c.want);
    EXPECT_TRUE(got.ids.empty());
  }
}

// Offsets count from 0 and name the place where reading gave up. In "PWD={a}}" the doubled brace
// stands for one literal brace, so the value is never closed and the error points back at the
// opening brace, 4. In "PWD={a}b;UID=c" the value does close, and 7 is the stray b behind it. For
// a repeated keyword the offset is that of the "=" after the second one, 9 in "dsn=x;DSN=y".
TEST(ValuePairs, ParseErrors) {
  struct Case {
    const char16_t* text;
    std::u16string message;
  } cases[] = {
      {u"ODBC=1", u"Error parsing connect string at offset 4. "},
      {u"DSN", u"Error parsing connect string at offset 3. "},
      {u"DSN 1", u"Error parsing connect string at offset 4. "},
      {u"=x", u"Error parsing connect string at offset 0. "},
      {u"1A=x", u"Error parsing connect string at offset 0. "},
      {u"PWD={a;b", u"Error parsing connect string at offset 4. "},
      {u"PWD={a}}", u"Error parsing connect string at offset 4. "},
      {u"PWD={a}b;UID=c", u"Error parsing connect string at offset 7. "},
      {u"dsn=x;DSN=y", u"Error parsing connect string at offset 9.  Attribute 'DSN' specified more than once."},
  };
  for (const Case& c : cases) {
    Parsed got = parse(c.text);
    EXPECT_EQ(got.result, 1) << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
    // Has to stop the test on a mismatch, because the next line reads ids[0].
    ASSERT_EQ(got.ids.size(), 1u);
    EXPECT_EQ(got.ids[0], RT_MSG_PARSE_CONNECT_STRING);
    EXPECT_EQ(got.text, c.message);
  }
  // A blank may stand inside a keyword, so "a b" is read as one keyword that reaches the end of
  // the text, offset 3, without an "=". In "DSN 1" above, the digit can't begin a word, so reading
  // stops at it.
  Parsed named = parse(u"a b", 0, u"attribute list");
  EXPECT_EQ(named.ids, std::vector<uint16_t>{RT_MSG_PARSE_LIST});
  EXPECT_EQ(named.text, u"Error parsing attribute list at offset 3.");
}

// With duplicates allowed, the first value stays and the later one is dropped. A second DRIVER
// gets the same treatment even when duplicates are not allowed. Between DSN and DRIVER, whichever
// comes first stays and the other kind is left out, however often it follows.
TEST(ValuePairs, DuplicatesDsnAndDriver) {
  EXPECT_EQ(parse(u"dsn=x;DSN=y", 1).pairs, (Pairs{{u"dsn", u"x"}}));
  Parsed drivers = parse(u"DRIVER=a;DRIVER=b");
  EXPECT_EQ(drivers.result, 0);
  EXPECT_EQ(drivers.pairs, (Pairs{{u"DRIVER", u"a"}}));
  EXPECT_EQ(parse(u"DSN=x;DRIVER={d}").pairs, (Pairs{{u"DSN", u"x"}}));
  EXPECT_EQ(parse(u"DRIVER={d};DSN=x").pairs, (Pairs{{u"DRIVER", u"{d}"}}));
  EXPECT_EQ(parse(u"driver={d};UID=u;dsn=x;DSN=y").pairs, (Pairs{{u"driver", u"{d}"}, {u"UID", u"u"}}));
  // Only the words themselves decide, not keywords that begin with them.
  EXPECT_EQ(parse(u"DSNX=1;DSN=x;DRIVERS=2").pairs, (Pairs{{u"DSNX", u"1"}, {u"DSN", u"x"}, {u"DRIVERS", u"2"}}));
}

TEST(ValuePairs, NulSeparatedAttributeList) {
  // The length is given because construction from a bare pointer would stop at the first NUL. It
  // counts 5 + 1 + 15 + 2 = 23 units: both items, the NUL between them and the two closing ones.
  const std::u16string text(u"DSN=a\0DESCRIPTION=b c\0\0", 23);
  Parsed got = parse(text, 0, u"attributes", u'\0');
  EXPECT_EQ(got.result, 0);
  EXPECT_EQ(got.pairs, (Pairs{{u"DSN", u"a"}, {u"DESCRIPTION", u"b c"}}));
}

TEST(ValuePairs, KeywordCharsAndQuotingOff) {
  const std::u16string text = u"a.b(c)=1;PWD='x;y'";
  RtValuePairsW list(RtStringViewW(text.data(), static_cast<uint32_t>(text.size())), u';', nullptr, 0);
  // Without these extra characters the dots and parentheses of a.b(c) would not count as part of a
  // keyword.
  ASSERT_EQ(list.addKeywordChars(u"_.()"), 0);
  list.setQuoteChars(0, 0, 0);
  hxtest::DiagCapture diags;
  EXPECT_EQ(list.parse(), 1);  // without quoting the ';' ends the value and "y'" is no pair
  list.setQuoteChars(u'\'', u'"', u'`');
  // Parsing the same list again has to begin from nothing: a pair kept from the failed attempt
  // would make a.b(c) look like a repeated keyword.
  EXPECT_EQ(list.parse(), 0);
  EXPECT_EQ(pairsOf(list), (Pairs{{u"a.b(c)", u"1"}, {u"PWD", u"'x;y'"}}));
}

// Follows the used marks through the calls. A successful getValueZ marks its pair, so the count
// goes from 3 to 2, while a failed lookup and hasKey leave it alone.
TEST(ValuePairs, LookupsMarkPairsUsed) {
  const std::u16string text = u"DSN=x;FOO=1;Bar=2";
  RtValuePairsW list(RtStringViewW(text.data(), static_cast<uint32_t>(text.size())), u';', nullptr, 0);
  ASSERT_EQ(list.parse(), 0);
  EXPECT_EQ(list.countUnused(), 3u);
  EXPECT_EQ(str(list.getValueZ(u"dsn")), u"x");
  EXPECT_EQ(list.getValueZ(u"missing"), nullptr);
  EXPECT_EQ(list.hasKey(u"BAR"), 1);  // does not mark
  EXPECT_EQ(list.countUnused(), 2u);
  EXPECT_EQ(str(list.nextUnusedKey()), u"FOO");
  EXPECT_EQ(str(list.nextUnusedKey()), u"Bar");
  // The walk over unused keys hands out each key once and then ends with null; the pair already
  // looked up, DSN, is skipped.
  EXPECT_EQ(list.nextUnusedKey(), nullptr);
  // Clears the marks and also restarts the walk, which is why DSN comes back first below.
  ASSERT_EQ(list.resetUsage(), 0);
  EXPECT_EQ(list.countUnused(), 3u);
  EXPECT_EQ(str(list.nextUnusedKey()), u"DSN");
}

// A key and its alias name the same attribute, so non-empty values under both are an error, while
// an absent pair under both names is not: that gives result 0 with a null value.
TEST(ValuePairs, Alias) {
  hxtest::DiagCapture diags;
  const std::u16string both = u"UID=a;LogonID=b;PWD=;Password=p";
  RtValuePairsW list(RtStringViewW(both.data(), static_cast<uint32_t>(both.size())), u';', nullptr, 0);
  ASSERT_EQ(list.parse(), 0);
  RtStringViewW* value = nullptr;
  EXPECT_EQ(list.getValueAlias(u"UID", u"LogonID", &value), 1);
  EXPECT_EQ(value, nullptr);
  // Offset 31 is the length of the whole text, that is, the place where parsing ended and not the
  // position of either keyword.
  EXPECT_EQ(diags.newestText(),
            u"Error parsing connect string at offset 31.  Attribute specified twice using keywords 'UID' and 'LogonID'.");
  // An empty value under the key gives way to the alias's; both are then used.
  EXPECT_EQ(list.getValueAlias(u"PWD", u"Password", &value), 0);
  EXPECT_EQ(str(value), u"p");
  // The two pairs left are UID and LogonID, so the refused lookup above marked neither of them.
  EXPECT_EQ(list.countUnused(), 2u);
  EXPECT_EQ(list.getValueAlias(u"none", u"nothing", &value), 0);
  EXPECT_EQ(value, nullptr);
}

TEST(ValuePairs, SetValueReplacesAppendsAndRemoves) {
  const std::u16string text = u"uid=a;PWD=b";
  RtValuePairsW list(RtStringViewW(text.data(), static_cast<uint32_t>(text.size())), u';', nullptr, 0);
  ASSERT_EQ(list.parse(), 0);
  // The key is matched without regard to case and only the value is replaced: the pair keeps its
  // place and its spelling "uid".
  ASSERT_EQ(list.setValueZ(u"UID", u"z"), 0);
  ASSERT_EQ(list.setValueZ(u"LogonID", u"w", u"PWD"), 0);  // absent key, present alias
  ASSERT_EQ(list.setValueZ(u"NEW", u"n"), 0);
  EXPECT_EQ(pairsOf(list), (Pairs{{u"uid", u"z"}, {u"PWD", u"w"}, {u"NEW", u"n"}}));
  // The used bits follow the pairs: the appended pair can be looked up and marked.
  EXPECT_EQ(list.countUnused(), 3u);
  EXPECT_EQ(str(list.getValueZ(u"new")), u"n");
  EXPECT_EQ(list.countUnused(), 2u);
  // Removing a pair must shift the used bits along with the pairs. Before this call only NEW, at
  // index 2, is marked; afterwards its mark has to be at index 1, or PWD and NEW would both count
  // as unused.
  list.remove(u"uid");
  EXPECT_EQ(pairsOf(list), (Pairs{{u"PWD", u"w"}, {u"NEW", u"n"}}));
  EXPECT_EQ(list.countUnused(), 1u);
  EXPECT_EQ(str(list.nextUnusedKey()), u"PWD");
  EXPECT_EQ(list.nextUnusedKey(), nullptr);
  // Removing a keyword that isn't there changes nothing, as the written text below shows.
  list.remove(u"absent");
  RtStringW out;
  ASSERT_EQ(list.toString(out), 0);
  // Separators stand only between pairs, with none after the last.
  EXPECT_EQ(std::u16string(out.z()), u"PWD=w;NEW=n");
}

// Round trip of set, write, parse and unbrace. Values that contain separators, braces or whole
// pairs of their own must come back as one value and must not add or change another pair.
TEST(ValuePairs, WrittenValuesReadBackUnchanged) {
  const std::u16string values[] = {
      u"a;b", u"x=y", u"{braced}", u"}", u"}}{", u"it's", u"say \"hi\"", u"back`tick", u" padded ", u"",
      u"plain", u"a;UID=evil", u"{x};DSN=other", u"';DRIVER={z}",
  };
  for (const std::u16string& v : values) {
    RtValuePairsW list(RtStringViewW(), u';', nullptr, 0);
    ASSERT_EQ(list.parse(), 0);
    ASSERT_EQ(list.setValue(u"PWD", 3, v.data(), static_cast<uint32_t>(v.size())), 0);
    ASSERT_EQ(list.setValueZ(u"UID", u"u"), 0);
    RtStringW written;
    ASSERT_EQ(list.toString(written), 0);
    const std::u16string text(written.z());
    // The written text is read once with quoting off and once with the default quote characters,
    // as its reader may use either. A lone quote inside a value must not swallow the UID pair in
    // the second case.
    for (int quoting = 0; quoting < 2; ++quoting) {
      RtValuePairsW again(RtStringViewW(text.data(), static_cast<uint32_t>(text.size())), u';', nullptr, 0);
      if (!quoting) again.setQuoteChars(0, 0, 0);
      hxtest::DiagCapture diags;
      ASSERT_EQ(again.parse(), 0) << std::string(text.begin(), text.end());
      // Counts the pairs before looking at the value: if "a;UID=evil" were written without braces,
      // its tail would be read as a pair of its own.
      ASSERT_EQ(again.pairCount(), 2u) << std::string(text.begin(), text.end());
      RtStringW plain;
      ASSERT_EQ(RtValuePairsW::unbraceValue(*again.getValueZ(u"PWD"), plain), 0);
      EXPECT_EQ(std::u16string(plain.text, plain.length), v) << std::string(text.begin(), text.end());
      EXPECT_EQ(str(again.getValueZ(u"UID")), u"u");
    }
  }
  // A value needing no braces is written as it is.
  RtValuePairsW list(RtStringViewW(), u';', nullptr, 0);
  ASSERT_EQ(list.setValueZ(u"PWD", u"a;b"), 0);
  ASSERT_EQ(list.setValueZ(u"UID", u"x=y"), 0);
  RtStringW written;
  ASSERT_EQ(list.toString(written), 0);
  // The ";" forces braces, but "x=y" needs none, since only the first "=" of a pair splits it.
  EXPECT_EQ(std::u16string(written.z()), u"PWD={a;b};UID=x=y");
}

// Only a value that both opens and closes with a brace is decoded: "{a}}b}" loses its outer pair
// and the doubled brace becomes one. "{open" has no closing brace and comes back as it is.
TEST(ValuePairs, UnbraceValue) {
  struct Case {
    const char16_t* value;
    const char16_t* want;
  } cases[] = {{u"{a}}b}", u"a}b"}, {u"{}", u""}, {u"plain", u"plain"}, {u"{open", u"{open"}, {u"", u""}};
  for (const Case& c : cases) {
    RtStringW out;
    ASSERT_EQ(RtValuePairsW::unbraceValue(RtStringViewW(c.value), out), 0);
    EXPECT_EQ(std::u16string(out.text ? out.text : u"", out.length), c.want);
  }
}

// Texts built to make a parser work hard: many different keywords (each must be checked against
// all before it), and braced values whose quote characters take a quoted stretch over from one
// another so that it never closes.  Reading and comparing must stay linear in the text.
TEST(ValuePairs, HostileTextsCostLinearWork) {
  const char* const shapes[] = {"k%u=;", "k%u={'\"};", "Key%u = {x}} '`\"} ;"};
  for (const char* shape : shapes) {
    std::u16string text;
    const uint32_t pairs = 20000;
    for (uint32_t i = 0; i < pairs; ++i) {
      char piece[48];
      int n = std::snprintf(piece, sizeof piece, shape, i);
      for (int k = 0; k < n; ++k) text.push_back(static_cast<char16_t>(piece[k]));
    }
    hxtest::DiagCapture diags;
    RtValuePairsW list(RtStringViewW(text.data(), static_cast<uint32_t>(text.size())), u';', nullptr, 0);
    ASSERT_EQ(list.parse(), 0) << shape;
    ASSERT_EQ(list.pairCount(), pairs) << shape;
    // The bound is four units of work per character. The first shape makes 148,890 characters, so
    // the limit is 595,560, whereas comparing each of 20,000 keywords with all earlier ones would
    // take about 200 million comparisons.
    EXPECT_LE(list.parseCost, 4 * text.size()) << shape;

    std::string narrow(text.begin(), text.end());
    // The narrow class has to keep to the same bound, so it gets the same text; the shapes are
    // ASCII, so narrowing loses nothing.
    RtValuePairs twin(RtStringView(narrow.data(), static_cast<uint32_t>(narrow.size())), RtEncodingAnsi, ';', nullptr, 0);
    ASSERT_EQ(twin.parse(), 0) << shape;
    ASSERT_EQ(twin.pairCount(), pairs) << shape;
    EXPECT_LE(twin.parseCost, 4 * narrow.size()) << shape;

    // A keyword repeated after all of them is still found, in any case.
    std::u16string repeated = text;
    char piece[48];
    int n = std::snprintf(piece, sizeof piece, shape, 12345u);
    // Upper case turns k12345 into K12345, so the repeat is found only if the lookup that keeps
    // the cost low also ignores case.
    for (int k = 0; k < n; ++k) repeated.push_back(static_cast<char16_t>(std::toupper(static_cast<unsigned char>(piece[k]))));
    RtValuePairsW again(RtStringViewW(repeated.data(), static_cast<uint32_t>(repeated.size())), u';', nullptr, 0);
    EXPECT_EQ(again.parse(), 1) << shape;
    // The repeated pair is refused without being added, and the pairs read before it stay in the
    // list.
    EXPECT_EQ(again.pairCount(), pairs) << shape;
  }
}

// Bytes asked of the allocator while alive; nothing fails.
class AllocatedBytes {
 public:
  // Installs its counter as the allocator's failure injector and starts from zero. The total is
  // shared by all instances, so only one may be alive at a time.
  AllocatedBytes() {
    total() = 0;
    MMFLAT_SetFailureInjector(&AllocatedBytes::count);
  }
  // Empties the injector slot and doesn't restore an earlier injector, so this must not be nested
  // inside another user of the slot.
  ~AllocatedBytes() { MMFLAT_SetFailureInjector(nullptr); }
  AllocatedBytes(const AllocatedBytes&) = delete;
  AllocatedBytes& operator=(const AllocatedBytes&) = delete;
  uint64_t bytes() const { return total(); }

 private:
  // Static because the injector is a plain function without an object to carry the sum, and atomic
  // so that allocations on several threads add up correctly.
  static std::atomic<uint64_t>& total() {
    static std::atomic<uint64_t> value{0};
    return value;
  }
  static bool count(size_t size) {
    total() += size;
    return false;
  }
};

// The storage that grows with the pairs (the pair array, the used bits) grows by a factor, so a
// text of many pairs costs memory traffic linear in their number, never its square.
TEST(ValuePairs, StorageGrowsLinearlyWithThePairs) {
  const uint32_t pairs = 20000;
  std::u16string text;
  for (uint32_t i = 0; i < pairs; ++i) {
    char piece[24];
    int n = std::snprintf(piece, sizeof piece, "k%u=1;", i);
    for (int k = 0; k < n; ++k) text.push_back(static_cast<char16_t>(piece[k]));
  }
  hxtest::DiagCapture diags;
  RtValuePairsW list(RtStringViewW(text.data(), static_cast<uint32_t>(text.size())), u';', nullptr, 0);
  uint64_t parsed;
  {
    AllocatedBytes counted;
    ASSERT_EQ(list.parse(), 0);
    parsed = counted.bytes();
  }
  ASSERT_EQ(list.pairCount(), pairs);
  // Allows 12,000,000 bytes in total. Growing an array of 16-byte entries by one entry per pair
  // would ask for about 3.2 billion.
  EXPECT_LE(parsed, 600u * pairs);

  RtBitArray bits;
  uint64_t appended;
  {
    AllocatedBytes counted;
    for (uint32_t i = 0; i < 8 * pairs; ++i) ASSERT_EQ(bits.append(), 0);
    appended = counted.bytes();
  }
  EXPECT_EQ(bits.count, 8 * pairs);
  // 160,000 bits packed eight to a byte fill 20,000 bytes, and the limit is 80,000. Doubling fits
  // in that: all sizes asked for add up to less than twice the last one, which itself may be
  // nearly twice what is needed.
  EXPECT_LE(appended, 4u * pairs);
}

TEST(ValuePairs, RepeatedKeywordsIgnoringCase) {
  // The second text uses letters outside the basic plane, where upper and lower case differ only
  // in the second surrogate, so case folding has to work on whole code points. The last one
  // repeats a keyword that is not next to its first use.
  const char16_t* const texts[] = {u"\u00e9=1;\u00c9=2", u"\U00010428=1;\U00010400=2", u"Ab c=1;aB C=2", u"x=1;y=2;X=3"};
  for (const char16_t* text : texts) {
    Parsed got = parse(text);
    EXPECT_EQ(got.result, 1);
    ASSERT_EQ(got.ids.size(), 1u);
    EXPECT_NE(got.text.find(u"specified more than once"), std::u16string::npos);
  }
  hxtest::DiagCapture diags;
  RtValuePairs narrow(RtStringView("abc=1;ABC=2", 11), RtEncodingAnsi, ';', nullptr, 0);
  EXPECT_EQ(narrow.parse(), 1);
  EXPECT_EQ(narrow.pairCount(), 1u);
}

// Every allocation of parse, setValue and toString failing in turn leaves the list whole: each
// pair has its key and value, the used bits cover every pair, and a written text is whole.
TEST(ValuePairs, AllocationFailureAtEveryStep) {
  const std::u16string text = u"DSN=x;UID=u;PWD={p;q};A=1";
  // Round nth lets the nth allocation fail, so the failure moves one step further along the path
  // each time.
  for (int nth = 1;; ++nth) {
    hxtest::DiagCapture diags;
    RtValuePairsW list(RtStringViewW(text.data(), static_cast<uint32_t>(text.size())), u';', nullptr, 0);
    RtStringW written;
    int results[4];
    {
      // The scope ends before the checks, so that allocations made while checking don't use up or
      // suffer the failure.
      crvtest::FailAllocation fail(nth);
      results[0] = list.parse();
      results[1] = list.setValueZ(u"PWD", u"new;value");
      results[2] = list.setValueZ(u"EXTRA", u"e");
      results[3] = list.toString(written);
    }
    EXPECT_LE(list.pairCount(), 5u);
    // A failed append may leave a spare used bit behind, but a pair without a bit could not be
    // marked.
    EXPECT_GE(list.used.count, list.pairCount());
    for (uint32_t i = 0; i < list.pairCount(); ++i) {
      ASSERT_NE(list.keyAt(i), nullptr);
      ASSERT_NE(list.keyAt(i)->text, nullptr);
      ASSERT_NE(list.pairs.valueAt(i), nullptr);
      EXPECT_NE(list.getValue(*list.keyAt(i)), nullptr);
    }
    // The loop above looked up each pair, so a nonzero count would mean a mark that missed its
    // pair or a spare bit counted as one.
    EXPECT_EQ(list.countUnused(), 0u);
    if (results[3] == 0) {
      ASSERT_NE(written.text, nullptr);
      EXPECT_EQ(written.text[written.length], 0);
    } else {
      // A failed toString leaves the output empty, not holding the part written so far.
      EXPECT_EQ(written.text, nullptr);
      EXPECT_EQ(written.length, 0u);
    }
    if (results[0] == 0 && results[1] == 0 && results[2] == 0 && results[3] == 0) {
      // The exact text can be expected only if all four steps succeeded. PWD keeps its place with
      // its new value in braces, and EXTRA comes last.
      EXPECT_EQ(std::u16string(written.z()), u"DSN=x;UID=u;PWD={new;value};A=1;EXTRA=e");
    }
    if (!currentErrorList()->allocationFailed()) break;  // every allocation of the path has failed once
    // Bounds the loop, which would otherwise run for ever if the failure flag stayed set.
    ASSERT_LT(nth, 400);
  }
  // The narrow twin's parse, the same way.
  const std::string narrowText = "DSN=x;UID=u;PWD={p;q};A=1";
  for (int nth = 1;; ++nth) {
    hxtest::DiagCapture diags;
    RtValuePairs list(RtStringView(narrowText.data(), static_cast<uint32_t>(narrowText.size())), RtEncodingAnsi, ';',
                      nullptr, 0);
    int result;
    {
      crvtest::FailAllocation fail(nth);
      result = list.parse();
    }
    // Parsing alone must keep the two counts equal, a stricter rule than the one for the wide list
    // above, where setValue also runs.
    EXPECT_EQ(list.used.count, list.pairCount());
    for (uint32_t i = 0; i < list.pairCount(); ++i) {
      ASSERT_NE(list.keyAt(i), nullptr);
      ASSERT_NE(list.keyAt(i)->text, nullptr);
      EXPECT_NE(list.getValue(*list.keyAt(i)), nullptr);
    }
    if (result == 0) {
      // A failed parse may leave fewer pairs, so the full count is required only on success.
      EXPECT_EQ(list.pairCount(), 4u);
    }
    if (!currentErrorList()->allocationFailed()) break;
    ASSERT_LT(nth, 400);
  }
}

TEST(NarrowValuePairs, ParseAndLookup) {
  const std::string text = "Data Source=x;PWD={a;b}}};DSN=y;UID=\xC3\xA9";
  hxtest::DiagCapture diags;
  RtValuePairs list(RtStringView(text.data(), static_cast<uint32_t>(text.size())), RtEncodingUtf8, ';', nullptr, 0);
  ASSERT_EQ(list.parse(), 0);
  ASSERT_EQ(list.pairCount(), 4u);
  RtStringView* pwd = list.getValueZ("pwd");
  ASSERT_NE(pwd, nullptr);
  // Of the three closing braces, the first two are one escaped brace and the third ends the value,
  // so the ";" after it separates again. Decoding therefore gives "a;b}".
  EXPECT_EQ(std::string(pwd->text, pwd->length), "{a;b}}}");
  EXPECT_EQ(pwd->kind, RtEncodingUtf8);
  RtString plain;
  ASSERT_EQ(RtValuePairs::unbraceValue(*pwd, plain), 0);
  EXPECT_EQ(std::string(plain.z()), "a;b}");
  // The encoding given to the list has to travel on to its values and to the decoded copy, or
  // later readers would take the UTF-8 bytes for another code page.
  EXPECT_EQ(plain.kind, RtEncodingUtf8);
  RtStringView* value = nullptr;
  // LogonID is absent, so the value under UID is returned without an error.
  EXPECT_EQ(list.getValueAlias("UID", "LogonID", &value), 0);
  EXPECT_EQ(std::string(value->text, value->length), "\xC3\xA9");
  EXPECT_EQ(std::string(list.keyAt(0)->text, list.keyAt(0)->length), "Data Source");

  RtValuePairs bad(RtStringView("a=1;a=2", 7), RtEncodingAnsi, ';', "attribute list", 0);
  EXPECT_EQ(bad.parse(), 1);
  // Offset 5 is the "=" after the second a, the same rule as for the wide class.
  EXPECT_EQ(diags.newestText(), u"Error parsing attribute list at offset 5. Attribute 'a' specified more than once.");
}

}  // namespace

namespace {

TEST(NarrowViews, NoCaseComparisons) {
  RtStringView view("Driver", 6);
  EXPECT_EQ(view.equalsNoCaseN("DRIVER", 6), 1);
  // The lengths must agree too: a view that is only the beginning of the other text is not equal
  // to it.
  EXPECT_EQ(view.equalsNoCaseN("DRIVERS", 7), 0);
  EXPECT_EQ(view.equalsNoCaseN("DRIVEX", 6), 0);
  EXPECT_EQ(view.compareNoCaseZ("driver"), 0);
  EXPECT_LT(view.compareNoCaseZ("drivers"), 0);
  EXPECT_GT(view.compareNoCaseZ("dr"), 0);
  // Null compares like an empty text and so sorts before a view that has characters.
  EXPECT_GT(view.compareNoCaseZ(nullptr), 0);
  EXPECT_EQ(view.contains('v'), 1);
  RtStringViewW wide(u"Driver", 6);
  EXPECT_EQ(wide.equalsNoCaseN(u"dRIVER", 6), 1);
  EXPECT_EQ(wide.contains(u'x'), 0);
}

}  // namespace
