// The data-source value scrambler: the three modes, the stored form and its marker, and the
// stored form through a real odbc.ini written and read by libodbcinst.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdint>
#include <string>
#include <vector>

#include "hxutilw/allocstep.h"
#include "hxutilw/dsnscram.h"
#include "hxutilw/odbcenv.h"
#include "hxutilw/profile.h"
#include "hxutilw/statecapture.h"

namespace {

using hxtest::AllocationStep;
using hxtest::OdbcEnv;
using hxtest::StateCapture;

// The scrambler works in place, so the value is taken as a copy and the caller's text stays
// available for comparison. An empty value is passed as a null pointer with count 0, and a null
// key selects the built-in one.
std::u16string scrambled(std::u16string value, int mode, const char16_t* key = nullptr) {
  scrambleDsnValue(value.empty() ? nullptr : &value[0], static_cast<uint32_t>(value.size()), mode, key);
  return value;
}
std::u16string unscrambled(std::u16string value, int mode, const char16_t* key = nullptr) {
  unscrambleDsnValue(value.empty() ? nullptr : &value[0], static_cast<uint32_t>(value.size()), mode, key);
  return value;
}

// The sum wraps at 16 bits, which spreads the units over the whole range: with seed 0x0F0F, unit 1
// is 0x2020 and unit 15 is 0x0F0E.
std::u16string units(uint32_t count, uint16_t seed) {
  std::u16string out;
  for (uint32_t i = 0; i < count; ++i) out.push_back(static_cast<char16_t>(seed + 0x1111 * i));
  return out;
}

// Single units and odd and even counts are all present, because an odd count makes the last unit
// pair with unit 0. The value of zero units needs its explicit length; built from the literal
// alone it would be empty.
const std::u16string kValues[] = {
    u"a",
    u"pw",
    u"abc",
    u"0123456789abcdefghijklmnopqrstuv",                  // 32 units
    u"\U0001F600",                                         // one pair, outside the basic plane
    u"x\U0001F600",                                        // 3 units: the last pairs with unit 0
    u"\U0001F600\U0001F601\U0001F602\U0001F603\U0001F604"  // 10 units
    u"\u00E9\u4E2D\n\r\t ;={}[]\"'",
    std::u16string(u"\0\0\0", 3),
    units(31, 0x0F0F),
    units(1, 0xFFFF),
};

TEST(DsnScramble, KeyedModeRestoresEveryValueExactly) {
  // The built-in key, a key shorter than the fourteen units that count, and one longer than that.
  const char16_t* keys[] = {nullptr, u"k", u"a caller's key of more than fourteen units"};
  for (const char16_t* key : keys)
    for (const std::u16string& value : kValues) {
      SCOPED_TRACE(std::to_string(value.size()) + " units, key " + (key ? "given" : "built in"));
      const std::u16string out = scrambled(value, DsnScrambleKeyed, key);
      ASSERT_EQ(out.size(), value.size());
      EXPECT_NE(out, value);
      EXPECT_EQ(unscrambled(out, DsnScrambleKeyed, key), value);
    }
}

TEST(DsnScramble, OneUnitIsCombinedWithTheFirstKeyUnit) {
  // A caller key's first unit replaces the built-in one, so 'k' ^ 'k' is 0.
  EXPECT_EQ(scrambled(u"k", DsnScrambleKeyed, u"k"), std::u16string(u"\0", 1));
  // A single unit meets only the first key unit, so the z changes nothing.
  EXPECT_EQ(scrambled(u"k", DsnScrambleKeyed, u"kz"), std::u16string(u"\0", 1));
  EXPECT_NE(scrambled(u"k", DsnScrambleKeyed, nullptr), std::u16string(u"\0", 1));
}

TEST(DsnScramble, CallerKeyCountsOnlyItsFirstFourteenUnits) {
  const std::u16string value = u"secret value";
  const std::u16string built = scrambled(value, DsnScrambleKeyed);
  EXPECT_NE(scrambled(value, DsnScrambleKeyed, u"other"), built);
  // The two keys differ only in their fourth unit, which must already change the result.
  EXPECT_NE(scrambled(value, DsnScrambleKeyed, u"abcd"), scrambled(value, DsnScrambleKeyed, u"abce"));
  // The letters a to n are fourteen units. What follows is ignored, even though the two keys
  // differ there in both content and length.
  EXPECT_EQ(scrambled(value, DsnScrambleKeyed, u"abcdefghijklmnXXX"),
            scrambled(value, DsnScrambleKeyed, u"abcdefghijklmnYY"));
  // An empty caller key still writes its terminator over the first unit.
  EXPECT_NE(scrambled(value, DsnScrambleKeyed, u""), built);
}

TEST(DsnScramble, LaterUnitsDependOnTheirPairOnly) {
  // The pairing is fixed: changing unit 3 leaves the pair of units 0 and 1 as it was.
  const std::u16string a = scrambled(u"abcdef", DsnScrambleKeyed);
  const std::u16string b = scrambled(u"abcXef", DsnScrambleKeyed);
  // The pairs are units 0 and 1, 2 and 3, 4 and 5, so a change in unit 3 stays within the second
  // pair.
  EXPECT_EQ(a.substr(0, 2), b.substr(0, 2));
  EXPECT_NE(a.substr(2, 2), b.substr(2, 2));
  // With an odd count the last unit pairs with unit 0 again, so unit 0 changes with it.
  const std::u16string c = scrambled(u"abcde", DsnScrambleKeyed);
  const std::u16string d = scrambled(u"abcdX", DsnScrambleKeyed);
  EXPECT_NE(c[0], d[0]);
  // Five units pair as 0 and 1, 2 and 3, then 4 with 0. That last step comes after the first pair
  // is done, so unit 1 no longer sees the change, and the reverse direction has to undo it first.
  EXPECT_EQ(c.substr(1, 3), d.substr(1, 3));
}

TEST(DsnScramble, InvertingModesAreTheirOwnInverse) {
  const std::u16string multiLine = u"line one\r\nline two\nthree";
  const std::u16string m2 = scrambled(multiLine, DsnScrambleInvertKeepBreaks);
  for (size_t i = 0; i < multiLine.size(); ++i) {
    const char16_t u = multiLine[i];
    // Line breaks stay readable in this mode, while every other unit of this text is complemented.
    EXPECT_EQ(m2[i], (u == u'\r' || u == u'\n') ? u : static_cast<char16_t>(~u)) << i;
  }
  const std::u16string m1 = scrambled(multiLine, DsnScrambleInvert);
  for (size_t i = 0; i < multiLine.size(); ++i) EXPECT_EQ(m1[i], static_cast<char16_t>(~multiLine[i])) << i;
  // Every unit, both modes: applying a mode twice gives the unit back.
  for (int mode : {DsnScrambleInvert, DsnScrambleInvertKeepBreaks}) {
    std::u16string all;
    // The counter is wider than a unit so that the loop can end after 0xFFFF. The hard units for
    // the mode that keeps breaks are 0xFFF2 and 0xFFF5: their complements are the carriage return
    // and the line feed, which a second pass would keep, so complementing them could not be
    // undone.
    for (uint32_t u = 0; u <= 0xFFFF; ++u) all.push_back(static_cast<char16_t>(u));
    EXPECT_EQ(unscrambled(scrambled(all, mode), mode), all) << mode;
    EXPECT_EQ(scrambled(scrambled(all, mode), mode), all) << mode;
  }
}

TEST(DsnScramble, OtherModesAndEmptyValuesChangeNothing) {
  // Values on both sides of the three known modes, and far away from them.
  for (int mode : {0, 4, -1, 99}) {
    EXPECT_EQ(scrambled(u"plain", mode), u"plain") << mode;
    EXPECT_EQ(unscrambled(u"plain", mode), u"plain") << mode;
  }
  scrambleDsnValue(nullptr, 0, DsnScrambleKeyed, nullptr);
  // A null pointer must be harmless even when the count says 5.
  unscrambleDsnValue(nullptr, 5, DsnScrambleKeyed, nullptr);
  char16_t one = u'q';
  scrambleDsnValue(&one, 0, DsnScrambleKeyed, nullptr);
  EXPECT_EQ(one, u'q');
}

// The check is an EXPECT because a fatal gtest assertion can only be used in a function that
// returns void.
std::u16string toStored(const std::u16string& plain) {
  RtStringW stored;
  EXPECT_EQ(dsnValueToStored(plain.data(), static_cast<uint32_t>(plain.size()), stored), 0);
  return std::u16string(stored.z(), stored.length);
}

TEST(DsnStoredForm, IsTheMarkerAndFourHexDigitsPerUnit) {
  const std::u16string marker = RT_DSN_SCRAMBLED_MARKER;
  // The length constant is kept apart from the marker text, so the two have to be changed
  // together.
  ASSERT_EQ(marker.size(), RT_DSN_SCRAMBLED_MARKER_LENGTH);
  for (const std::u16string& value : kValues) {
    SCOPED_TRACE(std::to_string(value.size()) + " units");
    const std::u16string stored = toStored(value);
    // The marker, four digits for each unit and one closing unit: "abc" adds 12 digits and the end
    // mark to the marker.
    ASSERT_EQ(stored.size(), marker.size() + 4 * value.size() + 1);
    EXPECT_EQ(stored.substr(0, marker.size()), marker);
    EXPECT_EQ(stored.back(), RT_DSN_SCRAMBLED_END);
    const std::u16string expected = scrambled(value, DsnScrambleKeyed);
    for (size_t i = 0; i < value.size(); ++i) {
      char16_t unit = 0;
      for (size_t d = 0; d < 4; ++d) {
        const char16_t c = stored[marker.size() + 4 * i + d];
        // Only upper-case digits are written, and the reader relies on that to tell stored forms
        // from plain text.
        ASSERT_TRUE((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F')) << static_cast<int>(c);
        // The highest digit comes first: 0, 0, 4, 1 build up 0, 0, 4 and then 0x41. Letters
        // continue at 10, so A is 10 and F is 15.
        unit = static_cast<char16_t>(unit << 4 | (c <= u'9' ? c - u'0' : c - u'A' + 10));
      }
      EXPECT_EQ(unit, expected[i]) << i;
    }
    RtStringW back;
    int wasScrambled = 0;
    ASSERT_EQ(dsnValueFromStored(stored.data(), static_cast<uint32_t>(stored.size()), back, &wasScrambled), 0);
    EXPECT_EQ(wasScrambled, 1);
    // The length is used instead of the terminator because some of the values contain zero units.
    EXPECT_EQ(std::u16string(back.z(), back.length), value);
  }
}

// The stored field is the expected answer of both dsnValueIsStored and the reader's wasScrambled
// flag.
struct MarkerCase {
  const char16_t* text;
  int stored;
  const char16_t* plain;  // what the reader returns
};

TEST(DsnStoredForm, ReaderTakesExactlyTheStoredForm) {
  // These strings are named variables because the table keeps only pointers into them.
  const std::u16string abc = toStored(u"abc");
  const std::u16string empty = toStored(u"");
  const std::u16string markerAsValue = toStored(RT_DSN_SCRAMBLED_MARKER u"0041~");
  const std::u16string cut = abc.substr(0, abc.size() - 1);
  // Five units are the end mark and the whole last group of digits. What is left is still made of
  // complete groups, so only the missing end mark shows that it was cut.
  const std::u16string cutMore = abc.substr(0, abc.size() - 5);
  const MarkerCase cases[] = {
      {abc.c_str(), 1, u"abc"},
      {empty.c_str(), 1, u""},
      // A value that itself looks like a stored form is stored scrambled again, and comes back.
      {markerAsValue.c_str(), 1, RT_DSN_SCRAMBLED_MARKER u"0041~"},
      // A stored form cut short, at any unit, is no stored form.
      {cut.c_str(), 0, cut.c_str()},
      {cutMore.c_str(), 0, cutMore.c_str()},
      // Plain values are returned as they are.
      {u"abc", 0, u"abc"},
      {u"", 0, u""},
      {u" 1234", 0, u" 1234"},  // a leading blank is no marker
      {u"~obfuscated", 0, u"~obfuscated"},
      {u"~obfuscated~", 0, u"~obfuscated~"},
      {u"~obfuscated~0041", 0, u"~obfuscated~0041"},
      {u"~OBFUSCATED~0041~", 0, u"~OBFUSCATED~0041~"},
      {u" ~obfuscated~0041~", 0, u" ~obfuscated~0041~"},
      {u"~obfuscated~004~", 0, u"~obfuscated~004~"},  // not whole units
      {u"~obfuscated~00410~", 0, u"~obfuscated~00410~"},
      {u"~obfuscated~004a~", 0, u"~obfuscated~004a~"},  // lower case is not written
      {u"~obfuscated~00 41~", 0, u"~obfuscated~00 41~"},
      {u"~obfuscated~GGGG~", 0, u"~obfuscated~GGGG~"},
      {u"~obfuscated~0041~ ", 0, u"~obfuscated~0041~ "},
      {u"~obfuscated~0041~~", 0, u"~obfuscated~0041~~"},
  };
  for (const MarkerCase& c : cases) {
    const std::u16string text = c.text;
    SCOPED_TRACE(std::string(text.begin(), text.end()));
    EXPECT_EQ(dsnValueIsStored(text.data(), static_cast<uint32_t>(text.size())), c.stored);
    RtStringW back;
    // Neither valid answer, so a reader that leaves the flag unset for plain text is noticed.
    int wasScrambled = -1;
    // Plain text is a success too; only the flag tells the two outcomes apart.
    ASSERT_EQ(dsnValueFromStored(text.data(), static_cast<uint32_t>(text.size()), back, &wasScrambled), 0);
    EXPECT_EQ(wasScrambled, c.stored);
    EXPECT_EQ(std::u16string(back.z(), back.length), std::u16string(c.plain));
  }
  // No text at all is not a stored form.
  EXPECT_EQ(dsnValueIsStored(nullptr, 0), 0);
}

TEST(DsnStoredForm, EveryAllocationFailureLeavesNothingHalfMade) {
  const std::u16string plain = u"p\u00E4ssw\U0001F600rd";
  // Prepared before the stepping starts, so that the reader has valid input even in a round where
  // the writer fails.
  const std::u16string stored = toStored(plain);
  // Pointers, because each round needs fresh objects that the last step can check and then
  // destroy.
  StateCapture* diags = nullptr;
  RtStringW* out = nullptr;
  RtStringW* back = nullptr;
  int r1 = 0, r2 = 0;
  // The three steps build the objects, run both conversions and check the result; failed tells the
  // check whether an allocation was refused in that round.
  const int allocations = AllocationStep::throughEvery(
      [&] {
        diags = new StateCapture();
        out = new RtStringW();
        back = new RtStringW();
      },
      [&] {
        r1 = dsnValueToStored(plain.data(), static_cast<uint32_t>(plain.size()), *out);
        // The flag pointer may be null when the caller does not need to know which form it read.
        r2 = dsnValueFromStored(stored.data(), static_cast<uint32_t>(stored.size()), *back, nullptr);
      },
      [&](bool failed) {
        // A refused allocation must show up in one of the two results, and neither may fail
        // without one.
        EXPECT_EQ(failed, r1 != 0 || r2 != 0);
        // A failed conversion leaves its output empty, never partly filled; the other one must
        // still be complete.
        if (r1 != 0) EXPECT_EQ(out->length, 0u);
        else EXPECT_EQ(std::u16string(out->z(), out->length), stored);
        if (r2 != 0) EXPECT_EQ(back->length, 0u);
        else EXPECT_EQ(std::u16string(back->z(), back->length), plain);
        EXPECT_EQ(diags->outOfMemory(), failed);
        delete back;
        delete out;
        // The capture is created first and deleted last, so it spans the whole life of both
        // strings.
        delete diags;
      });
  // Guards against a run in which the stepping met no allocations and so proved nothing.
  EXPECT_GE(allocations, 2);
}

// The installer library's writer, as the setup code will call it.
int writeOdbcIni(const char* section, const char* key, const char* value) {
  typedef int (*WriteFn)(const char*, const char*, const char*, const char*);
  // Opened once, on the first call, and kept open. With RTLD_LOCAL the library's names are not
  // offered to others, so the function is looked up through this handle.
  static void* library = dlopen(RT_ODBC_INSTALLER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return 0;
  auto write = reinterpret_cast<WriteFn>(dlsym(library, "SQLWritePrivateProfileString"));
  // A missing function gives 0, as a missing library does, so the caller's comparison with 1 fails
  // in both cases.
  return write != nullptr ? write(section, key, value, "ODBC.INI") : 0;
}

TEST(DsnStoredForm, SurvivesARealOdbcIniThroughLibodbcinst) {
  // Without the library nothing below could work, so the test stops here.
  ASSERT_EQ(profileLoadInstallerApi(), 0) << "libodbcinst.so.2 must be installed";
  OdbcEnv env("", 1252);
  for (const std::u16string& value : kValues) {
    SCOPED_TRACE(std::to_string(value.size()) + " units");
    const std::u16string stored = toStored(value);
    // The marker, the digits and the end mark are all ASCII, so narrowing unit by unit loses
    // nothing, whatever the value held.
    const std::string narrow(stored.begin(), stored.end());  // printable ASCII
    ASSERT_EQ(writeOdbcIni("scrambled", "PWD", narrow.c_str()), 1);
    char16_t buffer[2047];
    // The default is empty, so a key that was not found cannot pass for the stored text.
    const uint32_t n = profileGetStringW(u"scrambled", u"PWD", u"", buffer, 2047, u"ODBC.INI", 0);
    ASSERT_EQ(std::u16string(buffer, n), stored);
    RtStringW back;
    int wasScrambled = 0;
    // Decoding starts from what was read back, not from the string written, so the whole path
    // through the file is covered.
    ASSERT_EQ(dsnValueFromStored(buffer, n, back, &wasScrambled), 0);
    EXPECT_EQ(wasScrambled, 1);
    EXPECT_EQ(std::u16string(back.z(), back.length), value);
  }
  // The key has to be in the file itself, which shows that the reads were not answered from
  // elsewhere.
  EXPECT_NE(env.read("odbc.ini").find("PWD"), std::string::npos);
  // Why the marker is no blank: the library drops a leading blank, so " x" would read back as
  // the plain "x".
  ASSERT_EQ(writeOdbcIni("scrambled", "Blank", " x"), 1);
  char16_t buffer[16];
  const uint32_t n = profileGetStringW(u"scrambled", u"Blank", u"", buffer, 16, u"ODBC.INI", 0);
  EXPECT_EQ(std::u16string(buffer, n), u"x");
}

}  // namespace
