// Code-page converters: the tables, the three unmappable-character policies, truncation and
// consumed counts, private names, the converter pool, reset between uses, allocation failure,
// and converters used on many threads at once.
#include <gtest/gtest.h>
#include <unicode/ucnv.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hxutilw/ansicp.h"
#include "hxutilw/drvstr.h"
#include "hxutilw/hxwchar.h"
#include "hxutilw/statecapture.h"
#include "hxutilw/ucnvconv.h"
#include "hxutilw/wingetst.h"
#include "support/error_stack.h"

namespace {

using hxtest::StateCapture;

// The ANSI code page fixed for a test, restored afterwards.
class AnsiCodePage {
 public:
  explicit AnsiCodePage(uint32_t codePage) { ansiSetCodePageOverride(codePage); }
  // Sets 0 instead of an earlier override, so these objects must not be nested: the inner one
  // would end the outer one's code page too.
  ~AnsiCodePage() { ansiSetCodePageOverride(0); }
};

// Gives ICU's canonical name of the converter, which must be open: ucnv_getName returns null on an
// error, and a string cannot be built from null.
std::string icuName(UConverter* converter) {
  UErrorCode status = U_ZERO_ERROR;
  return ucnv_getName(converter, &status);
}

// Opens the name directly through ICU and returns its canonical form, so that tests compare
// converters without depending on how the installed ICU spells them. A name ICU does not open
// gives an empty string, which equals no real converter's name.
std::string openedName(const char* name) {
  UErrorCode status = U_ZERO_ERROR;
  UConverter* converter = ucnv_open(name, &status);
  std::string result = U_SUCCESS(status) ? icuName(converter) : std::string();
  if (converter) ucnv_close(converter);
  return result;
}

TEST(CodePageTables, LookUps) {
  EXPECT_STREQ(ianaToIcuName(2252), "windows-1252");
  EXPECT_STREQ(ianaToIcuName(3), "ANSI_X3.4-1968");
  EXPECT_STREQ(ianaToIcuName(2000005056), "td_tchebcdic937_3ib");
  // A number without a converter name gives null here, while the two code-page look-ups below
  // answer RT_IANA_NONE.
  EXPECT_EQ(ianaToIcuName(108), nullptr);
  EXPECT_EQ(ianaToIcuName(0), nullptr);
  EXPECT_EQ(appCodePageToIana(8), RT_IANA_NONE);
  EXPECT_EQ(appCodePageToIana(-1), 1015);
  EXPECT_EQ(appCodePageToIana(932), 17);
  EXPECT_EQ(appCodePageToIana(1258), 2258);
  EXPECT_EQ(windowsCodePageToIana(37), 2028);
  EXPECT_EQ(windowsCodePageToIana(65001), 106);
  EXPECT_EQ(windowsCodePageToIana(1251), 2251);
  EXPECT_EQ(windowsCodePageToIana(1), RT_IANA_NONE);
  // Thai: TIS620 in both tables, not ISO-8859-15.
  EXPECT_EQ(windowsCodePageToIana(874), 2259);
  EXPECT_EQ(appCodePageToIana(874), 2259);
  // The counts pin the size of each table, so a row lost or added by accident shows; a deliberate
  // change of a table has to change them too.
  EXPECT_EQ(ianaToIcuNameCount(), 310u);
  EXPECT_EQ(appCodePageCount(), 78u);
  EXPECT_EQ(windowsCodePageCount(), 73u);
}

// Every code page of the two code-page tables reaches a converter that opens.
TEST(CodePageTables, EveryWindowsAndApplicationCodePageOpens) {
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  // Walks the integers instead of a list of rows, so a row added within the range is tried without
  // a change here. The range starts at -1 because the application table has that key.
  for (int32_t page = -1; page <= 65001; ++page) {
    for (int32_t iana : {windowsCodePageToIana(page), appCodePageToIana(page)}) {
      if (iana == RT_IANA_NONE) continue;
      UConverter* opened = nullptr;
      EXPECT_EQ(converter.getConverter(iana, &opened), 0) << "code page " << page << " IANA " << iana;
      EXPECT_NE(opened, nullptr);
    }
  }
  // Opening must also be silent: a page that opened but posted a record would fail here.
  EXPECT_EQ(diags.size(), 0u);
}

// One row for each policy. The result and the record are separate: the warning policy returns 0
// and still posts, the substituting one returns 0 and posts nothing.
struct PolicyCase {
  int32_t mode;
  int result;
  uint16_t id;  // 0: nothing posted
  const char16_t* state;
  bool warning;
};

TEST(CharConverterPolicies, UnmappableCharacterToWindows1252) {
  const PolicyCase cases[] = {
      {RT_UNMAPPABLE_SUBSTITUTE, 0, 0, u"", false},
      {RT_UNMAPPABLE_FAIL, 1, 2737, u"HY000", false},
      {RT_UNMAPPABLE_WARN, 0, 2736, u"01000", true},
  };
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.mode);
    StateCapture diags;
    CharConverter converter;
    ASSERT_EQ(converter.init(31), 0);
    converter.setMode(c.mode);
    char16_t text[] = u"a\u4E00b";
    char out[16];
    // Starting at 99 shows that the call really stores both counts.
    uint32_t written = 99, consumed = 99;
    EXPECT_EQ(converter.convertFromUtf16(out, sizeof out, text, 3, &written, &consumed, 2252, 0), c.result);
    auto records = diags.records();
    if (c.id == 0) {
      EXPECT_TRUE(records.empty());
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].id, c.id);
      EXPECT_EQ(records[0].state, c.state);
      EXPECT_EQ(records[0].warning, c.warning);
      EXPECT_EQ(records[0].text, u"String data code page conversion failed.");
    }
    if (c.result == 0) {
      EXPECT_EQ(written, 3u);
      EXPECT_EQ(consumed, 3u);
      // U+4E00 has no windows-1252 byte, so three units give three bytes with 1A in the middle.
      // The literal is split because b would otherwise be read as a further hex digit.
      EXPECT_EQ(std::string(out, 3), "a\x1A" "b");  // windows-1252's substitution character
    } else {
      EXPECT_EQ(written, 1u);  // what came before the character stays
      EXPECT_EQ(out[0], 'a');
    }
    // The same through the UTF-8 path.
    diags.clear();
    // The length of -1 makes the call measure the terminated text, five bytes here.
    EXPECT_EQ(converter.convertFromUtf8(out, sizeof out, "a\xE4\xB8\x80" "b", -1, &written, &consumed, 2252), c.result);
    EXPECT_EQ(diags.size(), c.id == 0 ? 0u : 1u);
  }
}

TEST(CharConverterTruncation, Utf8CopyIntoASmallTarget) {
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  char out[4];
  uint32_t written = 0, consumed = 0;
  // Source and target are both UTF-8. Truncation returns 0 and posts a warning; the four bytes
  // fill the target completely, so there is no terminator and the text must be read by its count.
  EXPECT_EQ(converter.convertToUtf8(out, 4, "0123456789", 10, &written, &consumed, 106), 0);
  EXPECT_EQ(std::string(out, 4), "0123");
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(consumed, 4u);
  auto records = diags.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, 2735);
  EXPECT_EQ(records[0].state, u"01004");
  EXPECT_TRUE(records[0].warning);
  EXPECT_EQ(records[0].text, u"String data translation caused data truncation.");
  // Never half a character: "é" does not fit in the last byte.
  diags.clear();
  EXPECT_EQ(converter.convertToUtf8(out, 4, "abc\xC3\xA9", 5, &written, &consumed, 106), 0);
  EXPECT_EQ(written, 3u);
  // One byte is left over this time, since é needs two, and it holds the terminator.
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(diags.size(), 1u);
}

TEST(CharConverterTruncation, PivotPathCutsBetweenCharactersAndCountsWhatWasConverted) {
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  // Shift_JIS: two double-byte characters and an ASCII one; room for three bytes.
  char out[3];
  uint32_t written = 0, consumed = 0;
  // The first character takes two bytes and the second would end at byte four. The z would fit in
  // the free third byte, but conversion stops at the first character that does not fit, so the
  // output is always a prefix of the text.
  EXPECT_EQ(converter.convertFromUtf8(out, 3, "\xE4\xB8\x80\xE4\xB8\x80z", -1, &written, &consumed, 17), 0);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(consumed, 3u);  // the first character only
  // The checked at() throws on an empty list, which fails the test instead of reading past the
  // end.
  EXPECT_EQ(diags.records().at(0).id, 2735);
}

TEST(CharConverterConsumed, CharacterOutsideTheBmpCountsAllItsBytes) {
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  char out[16];
  uint32_t written = 0, consumed = 0;
  // UTF-16LE of U+1F600 and "A" (six bytes), to UTF-8.
  const char utf16[] = {'\x3D', '\xD8', '\x00', '\xDE', 'A', '\0'};
  // The source is given in bytes: four for the pair and two for "A" make 6 consumed, and 4 + 1
  // bytes are written.
  EXPECT_EQ(converter.convertToUtf8(out, sizeof out, utf16, 6, &written, &consumed, 1014), 0);
  EXPECT_EQ(written, 5u);
  EXPECT_EQ(consumed, 6u);
  EXPECT_EQ(std::string(out, 5), "\xF0\x9F\x98\x80" "A");
  // With room for the character only, all four of its source bytes count.
  EXPECT_EQ(converter.convertToUtf8(out, 4, utf16, 6, &written, &consumed, 1014), 0);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(consumed, 4u);
  // Through the pivot: UTF-8 to GB18030 (four bytes each way).
  EXPECT_EQ(converter.convertFromUtf8(out, sizeof out, "\xF0\x9F\x98\x80", 4, &written, &consumed, 114), 0);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(consumed, 4u);
  // No room for it at all: nothing counts.
  EXPECT_EQ(converter.convertFromUtf8(out, 3, "\xF0\x9F\x98\x80", 4, &written, &consumed, 114), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(consumed, 0u);
  // UTF-16 source units: a pair is two units.
  char16_t pair[] = u"\U0001F600";
  // Here the consumed count is in UTF-16 units, not bytes, because the source is passed as units:
  // 2 consumed for 4 bytes written.
  EXPECT_EQ(converter.convertFromUtf16(out, sizeof out, pair, 2, &written, &consumed, 106, 0), 0);
  EXPECT_EQ(written, 4u);
  EXPECT_EQ(consumed, 2u);
}

TEST(CharConverterOpen, PrivateNamesAndTheIanaRetry) {
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  UConverter* opened = nullptr;
  // This number fails with a record that names it. It does not fall back to the ANSI code page, as
  // 12345 does in the next test.
  EXPECT_EQ(converter.getConverter(2000005039, &opened), 1);
  auto records = diags.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].id, 2739);
  EXPECT_EQ(records[0].state, u"HY000");
  EXPECT_FALSE(records[0].warning);
  EXPECT_EQ(records[0].text, u"Unknown codepage. 2000005039");
  diags.clear();
  EXPECT_EQ(converter.getConverter(2000000932, &opened), 1);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags.records()[0].id, 2739);
  diags.clear();
  // Names Debian's ICU lacks, reached through their IANA names.
  const struct {
    int32_t iana;
    const char* sameAs;
  } retried[] = {{17, "Shift_JIS"}, {36, "KS_C_5601-1987"}, {2091, "IBM01140"}, {2100, "IBM01149"}, {2024, "Windows-31J"}};
  for (const auto& r : retried) {
    EXPECT_EQ(converter.getConverter(r.iana, &opened), 0) << r.iana;
    ASSERT_NE(opened, nullptr);
    // Canonical names are compared, so it does not matter by which alias the converter was
    // reached.
    EXPECT_EQ(icuName(opened), openedName(r.sameAs)) << r.iana;
  }
  EXPECT_EQ(diags.size(), 0u);
  // By name: an unknown one names itself.
  EXPECT_EQ(converter.getConverterByName("no-such-converter", 17, &opened), 1);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags.records()[0].text, u"Unknown codepage. no-such-converter");
  diags.clear();
  // The name is counted, not terminated: 12 units of the text are "windows-1250" and xyz is not
  // looked at. The exact name below then finds the same cached converter, so the cache must use
  // the counted part as its key.
  EXPECT_EQ(converter.getConverterByName("windows-1250xyz", 12, &opened), 0);
  EXPECT_EQ(icuName(opened), openedName("windows-1250"));
  UConverter* again = nullptr;
  EXPECT_EQ(converter.getConverterByName("windows-1250", 12, &again), 0);
  EXPECT_EQ(again, opened);
}

TEST(CharConverterOpen, ZeroAndUnknownNumbersOpenTheAnsiCodePage) {
  // Must stand before the opens, since the page they fall back to is the ANSI code page in force.
  AnsiCodePage cp(1251);
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  for (int32_t iana : {0, 12345, 108}) {
    UConverter* opened = nullptr;
    EXPECT_EQ(converter.getConverter(iana, &opened), 0);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(icuName(opened), openedName("windows-1251")) << iana;
  }
  EXPECT_EQ(diags.size(), 0u);
  // The converter is shared: the last one is handed out again, and so is a cached one.
  UConverter* a = nullptr;
  UConverter* b = nullptr;
  ASSERT_EQ(converter.getConverter(2252, &a), 0);
  // Opening another page in between moves the last-used short-cut away from 2252, so the third
  // call has to find it in the cache.
  ASSERT_EQ(converter.getConverter(106, &b), 0);
  UConverter* c = nullptr;
  ASSERT_EQ(converter.getConverter(2252, &c), 0);
  EXPECT_EQ(a, c);
  EXPECT_NE(a, b);
}

TEST(CharConverterReset, ACutConversionLeavesNoStateForTheNextOne) {
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  char out[16];
  uint32_t written = 0, consumed = 0;
  // A target that fills up while the converter holds the lead byte of a Shift_JIS character ...
  std::string source(499, 'a');
  // The source is 501 bytes for a target of 499: the letters fill it exactly and the two-byte
  // character is left without room.
  source += "\x82\xA0";
  std::vector<char> big(499);
  EXPECT_EQ(converter.convertToUtf8(big.data(), 499, source.data(), static_cast<int32_t>(source.size()), &written,
                                    &consumed, 17), 0);
  EXPECT_EQ(written, 499u);
  EXPECT_EQ(consumed, 499u);
  // ... does not leave it for the next conversion: a half-width katakana stays itself.
  diags.clear();
  // B1 alone is a half-width katakana, but it is also a valid trail byte. Had the lead byte 82
  // stayed in the shared converter, the two would join into another character.
  EXPECT_EQ(converter.convertToUtf8(out, sizeof out, "\xB1", 1, &written, &consumed, 17), 0);
  EXPECT_EQ(std::string(out, written), "\xEF\xBD\xB1");
  EXPECT_EQ(diags.size(), 0u);
  // A from-Unicode conversion cut by the target does not leak bytes into the next one.
  EXPECT_EQ(converter.convertFromUtf8(out, 1, "\xE4\xB8\x80", 3, &written, &consumed, 17), 0);
  EXPECT_EQ(written, 0u);
  EXPECT_EQ(converter.convertFromUtf8(out, sizeof out, "B", 1, &written, &consumed, 17), 0);
  EXPECT_EQ(std::string(out, written), "B");
}

TEST(CharConverterAscii, EbcdicBytesBelow0x80AreNotTakenAsAscii) {
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  char out[16];
  uint32_t written = 0, consumed = 0;
  // IBM037: 0x40 is the space, 0x7B '#'; 0xC1 'A'.
  EXPECT_EQ(converter.convertToUtf8(out, sizeof out, "\x40\x7B\xC1", 3, &written, &consumed, 2028), 0);
  EXPECT_EQ(std::string(out, written), " #A");
  EXPECT_EQ(converter.convertFromUtf8(out, sizeof out, " #A", 3, &written, &consumed, 2028), 0);
  EXPECT_EQ(std::string(out, written), "\x40\x7B\xC1");
  // UTF-7 is not ASCII-transparent either: '+' starts a sequence.
  EXPECT_EQ(converter.convertToUtf8(out, sizeof out, "a+AOk-", 6, &written, &consumed, 1012), 0);
  EXPECT_EQ(std::string(out, written), "a\xC3\xA9");
  EXPECT_EQ(diags.size(), 0u);
}

TEST(CharConverterLongText, ConvertsThroughThePivotInPieces) {
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  std::string source = "plain ascii head ";
  // The two-byte characters start at offset 17, so a cut at an even source offset behind the head
  // falls inside a character, and the pieces have to be joined correctly there.
  for (int i = 0; i < 9000; ++i) source += "\xC3\xA9";  // é
  std::vector<char> out(source.size());
  uint32_t written = 0, consumed = 0;
  ASSERT_EQ(converter.convertFromUtf8(out.data(), static_cast<uint32_t>(out.size()), source.data(),
                                      static_cast<int32_t>(source.size()), &written, &consumed, 2252), 0);
  // 17 ASCII bytes stay as they are and each of the 9000 two-byte characters becomes one byte.
  EXPECT_EQ(written, 17u + 9000u);
  EXPECT_EQ(consumed, source.size());
  EXPECT_EQ(out[written], 0);
  EXPECT_EQ(static_cast<unsigned char>(out[written - 1]), 0xE9u);
  std::vector<char> back(source.size() + 1);
  // The source length is passed by value, so written can serve as input and output of the same
  // call.
  ASSERT_EQ(converter.convertToUtf8(back.data(), static_cast<uint32_t>(back.size()), out.data(),
                                    static_cast<int32_t>(written), &written, &consumed, 2252), 0);
  EXPECT_EQ(std::string(back.data(), written), source);
  EXPECT_EQ(diags.size(), 0u);
}

TEST(CharConverterArguments, NullTargetOrSourceFails) {
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  char out[4];
  EXPECT_EQ(converter.convertBetween(nullptr, 4, "a", 1, nullptr, nullptr, 2252, 106), 1);
  // A target size of zero is a failure with 2737, not the truncation warning 2735 that a merely
  // small target gets.
  EXPECT_EQ(converter.convertBetween(out, 0, "a", 1, nullptr, nullptr, 2252, 106), 1);
  EXPECT_EQ(converter.convertBetween(out, 4, nullptr, 1, nullptr, nullptr, 2252, 106), 1);
  auto records = diags.records();
  ASSERT_EQ(records.size(), 3u);
  for (const auto& r : records) EXPECT_EQ(r.id, 2737);
}

TEST(CharConverterOutOfMemory, EveryAllocationOfInitAndOpenMayFail) {
  // Step a failure through every allocation of init, two opens and a conversion; each attempt
  // either succeeds or fails with 1, and leaves an object that works (and frees) afterwards.
  for (int nth = 1; nth <= 40; ++nth) {
    SCOPED_TRACE(nth);
    StateCapture diags;
    CharConverter converter;
    int result;
    {
      // The failure is armed only inside this block. It must be gone before the checks below,
      // which allocate again to show that the object still works. When nth is beyond the last
      // allocation nothing fails, and the same checks run on an undisturbed object.
      crvtest::FailAllocation fail(nth);
      result = converter.init(1);
      UConverter* opened = nullptr;
      if (result == 0) result = converter.getConverter(2252, &opened);
      if (result == 0) result = converter.getConverter(2251, &opened);
      if (result == 0) result = converter.getConverterByName("UTF-8", 5, &opened);
      char out[8];
      if (result == 0) result = converter.convertToUtf8(out, sizeof out, "ab", 2, nullptr, nullptr, 1014);
    }
    if (result != 0) {
      EXPECT_TRUE(diags.outOfMemory());
    }
    UConverter* opened = nullptr;
    // init is called a second time, also on an object whose first init succeeded, so it has to be
    // repeatable.
    ASSERT_EQ(converter.init(1), 0);
    EXPECT_EQ(converter.getConverter(2250, &opened), 0);
    EXPECT_NE(opened, nullptr);
    if (converter.intCache) {
      for (uint32_t i = 0; i < converter.intCache->count; ++i) EXPECT_NE(converter.intCache->converters[i], nullptr);
    }
  }
}

TEST(IcuConverterCachePool, PoolsThreePerCodePageAndHandsOutANinthUnpooled) {
  StateCapture diags;
  IcuConverterCache pool;
  const int32_t pages[] = {2250, 2251, 2252, 2253, 2254, 2255, 2256, 2257};
  std::vector<std::pair<UConverter*, RtConvCallbackContext*>> held;
  for (int32_t page : pages) {
    RtConvCallbackContext* context = nullptr;
    UConverter* converter = pool.acquire(page, &context);
    ASSERT_NE(converter, nullptr);
    held.push_back({converter, context});
  }
  // The entry is made by acquire, although its converter is handed out and not pooled yet: count
  // tells the known code pages, pooled the idle converters.
  EXPECT_EQ(pool.count, 8u);
  RtConvCallbackContext* context = nullptr;
  // All eight entries are taken. A ninth page still gets a working converter, but no entry, so
  // release closes it instead of keeping it.
  UConverter* ninth = pool.acquire(2258, &context);
  ASSERT_NE(ninth, nullptr);
  EXPECT_EQ(pool.count, 8u);
  char out[8];
  char16_t text[] = u"x";
  UErrorCode status = U_ZERO_ERROR;
  EXPECT_EQ(ucnv_fromUChars(ninth, out, sizeof out, text, 1, &status), 1);
  pool.release(2258, ninth, context);  // closed: no entry holds it (LeakSanitizer would see it)
  for (uint32_t i = 0; i < pool.count; ++i) EXPECT_EQ(pool.entries[i].pooled, 0u);
  for (size_t i = 0; i < held.size(); ++i) pool.release(pages[i], held[i].first, held[i].second);
  for (uint32_t i = 0; i < pool.count; ++i) EXPECT_EQ(pool.entries[i].pooled, 1u);
  // Four out, four back: the fourth is closed.
  UConverter* four[4];
  RtConvCallbackContext* contexts[4];
  for (auto i = 0; i < 4; ++i) ASSERT_NE(four[i] = pool.acquire(2252, &contexts[i]), nullptr);
  // Index 2 is code page 2252 in pages, in held and in the pool's entries, which were made in the
  // order of the first loop.
  EXPECT_EQ(four[0], held[2].first);  // the pooled one is handed out first
  for (auto i = 0; i < 4; ++i) pool.release(2252, four[i], contexts[i]);
  // One of the four came from the pool and three were opened new. On the way back the first three
  // fill the entry and the fourth finds no place.
  EXPECT_EQ(pool.entries[2].pooled, 3u);
  pool.closeAll();
  for (uint32_t i = 0; i < pool.count; ++i) EXPECT_EQ(pool.entries[i].pooled, 0u);
  EXPECT_EQ(diags.size(), 0u);
}

TEST(IcuConverterCachePool, ModeInstallsTheCallbackAndFailuresPost) {
  StateCapture diags;
  IcuConverterCache pool;
  // Set before acquire, which hands out a converter with the callback already installed. The plain
  // ICU call below shows it: ICU's default callback would substitute the character and report
  // success.
  pool.setMode(RT_UNMAPPABLE_FAIL);
  RtConvCallbackContext* context = nullptr;
  UConverter* converter = pool.acquire(2252, &context);
  ASSERT_NE(converter, nullptr);
  ASSERT_NE(context, nullptr);
  char out[8];
  char16_t text[] = u"\u4E00";
  UErrorCode status = U_ZERO_ERROR;
  ucnv_fromUChars(converter, out, sizeof out, text, 1, &status);
  EXPECT_TRUE(U_FAILURE(status));
  pool.release(2252, converter, context);
  EXPECT_EQ(pool.acquire(2000005040, &context), nullptr);
  // Only the failed acquire posts a record; the ICU failure before it stays in the caller's
  // status.
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags.records()[0].text, u"Unknown codepage. 2000005040");
}

TEST(IcuConverterCachePool, CharSizes) {
  IcuConverterCache pool;
  int32_t maximum = 0, minimum = 0;
  pool.getCharSizes(1014, &maximum, &minimum);
  EXPECT_EQ(maximum, 2);
  EXPECT_EQ(minimum, 2);
  EXPECT_EQ(pool.count, 0u);  // no converter opened
  pool.getCharSizes(106, &maximum, &minimum);
  // ICU gives the maximum for each UTF-16 unit, not each character. A four-byte character is two
  // units, so 2 * 3 = 6 bytes are still enough for it.
  EXPECT_EQ(maximum, 3);
  EXPECT_EQ(minimum, 1);
  EXPECT_EQ(pool.count, 1u);
  pool.getCharSizes(2000005041, &maximum, &minimum);
  EXPECT_EQ(maximum, 2);
  EXPECT_EQ(minimum, 1);
}

TEST(CharConverterTrim, KeepsOnlyWholeCharacters) {
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  UConverter* sjis = nullptr;
  ASSERT_EQ(converter.getConverter(17, &sjis), 0);
  uint32_t length = 99;
  // "\x82\xA0" is one character; the trail byte 0x82 of "\x81\x82" could also lead.
  const struct {
    const char* text;
    uint32_t length;
    uint32_t whole;
  } cases[] = {{"", 0, 0}, {"\x82", 1, 0}, {"a", 1, 1}, {"a\x82\xA0", 3, 3}, {"a\x82\xA0\x82", 4, 3}, {"\x81\x82", 2, 2}};
  // Lead and trail bytes share values, so the last byte alone does not decide. In 81 82 the 82 is
  // a trail byte and both bytes stay; in 61 82 A0 82 the last 82 begins a character without its
  // trail byte, so 3 remain.
  for (const auto& c : cases) {
    EXPECT_EQ(converter.trimToWholeChars(sjis, 17, c.text, c.length, &length), 0);
    EXPECT_EQ(length, c.whole) << c.length;
  }
  UConverter* latin = nullptr;
  ASSERT_EQ(converter.getConverter(2252, &latin), 0);
  // In a single-byte code page each byte is a whole character, so nothing is trimmed although 82
  // would be a lead byte in Shift_JIS.
  EXPECT_EQ(converter.trimToWholeChars(latin, 2252, "\x82\x82", 2, &length), 0);
  EXPECT_EQ(length, 2u);
}

TEST(PivotRoutines, Utf8CompleteLengthAndSwap) {
  EXPECT_EQ(utf8CompleteLength("", 0), 0u);
  EXPECT_EQ(utf8CompleteLength("abc", 3), 3u);
  EXPECT_EQ(utf8CompleteLength("a\xC3\xA9", 3), 3u);
  // An incomplete last character gives 0, not the length of the whole characters before it: the
  // leading a is not counted.
  EXPECT_EQ(utf8CompleteLength("a\xC3", 2), 0u);
  EXPECT_EQ(utf8CompleteLength("abcd\xE4\xB8", 6), 0u);  // also when longer than three bytes
  EXPECT_EQ(utf8CompleteLength("abcd\xF0\x9F\x98\x80", 8), 8u);
  char16_t units[] = {0x1234, 0x00FF};
  // Source and target are the same array, so the swap has to work in place.
  wcharSwapBytes(units, units, 2);
  EXPECT_EQ(units[0], 0x3412);
  EXPECT_EQ(units[1], 0xFF00);
  char out[8];
  char16_t lone[] = {u'a', 0xD800, u'b', 0};
  uint32_t length = 0;
  // The lead unit is followed by b instead of a trail unit, so the conversion fails there. The
  // length still tells what was written before it, the one byte of a.
  EXPECT_EQ(utf16ToUtf8(out, sizeof out, lone, -3, &length, 0, nullptr), RT_CONV_FAILED);
  EXPECT_EQ(length, 1u);
}

TEST(CharConverterThreads, ConvertersOfManyHandlesRunAtOnce) {
  std::vector<std::thread> threads;
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    // The index is captured by value because the loop changes it. Each thread writes only its own
    // element of a vector that never grows, and the elements are read after the joins, so no lock
    // is needed.
    threads.emplace_back([t, &failures] {
      // Capture, converter and pool belong to one thread; what the threads share is the state
      // behind them, such as the code-page tables and ICU's own data.
      StateCapture diags;
      CharConverter converter;
      IcuConverterCache pool;
      if (converter.init(31) != 0) {
        ++failures[t];
        return;
      }
      for (int i = 0; i < 200; ++i) {
        char out[64];
        uint32_t written = 0;
        int32_t page = (i % 2) ? 17 : 2252;
        if (converter.convertFromUtf8(out, sizeof out, "abc\xC3\xA9", 5, &written, nullptr, page) != 0) ++failures[t];
        RtConvCallbackContext* context = nullptr;
        UConverter* pooled = pool.acquire(page, &context);
        if (pooled == nullptr) ++failures[t];
        pool.release(page, pooled, context);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(DriverStrings, WritesAtMostTheCallersBuffer) {
  // Static, so the rows stay valid after the test even if the registration keeps the pointer.
  static const RtStringTableEntry kTexts[] = {{9301, "abcdefgh"}, {9302, "abc\xF0\x9F\x98\x80z"}};
  rtRegisterStringTable(kTexts, 2);
  char16_t buffer[8];
  for (auto& unit : buffer) unit = u'#';
  // The size includes the terminator: 5 units hold four letters and the zero, and the unit behind
  // them must keep its mark.
  EXPECT_EQ(winLoadDriverString(buffer, 5, 9301), 4u);
  EXPECT_EQ(std::u16string(buffer, 5), std::u16string(u"abcd\0", 5));
  EXPECT_EQ(buffer[5], u'#');
  // The pair does not fit in 5 units with the terminator: cut before it.
  EXPECT_EQ(winLoadDriverString(buffer, 5, 9302), 3u);
  // Three letters, the pair and the terminator need exactly 6 units; the z is cut off.
  EXPECT_EQ(winLoadDriverString(buffer, 6, 9302), 5u);
  EXPECT_EQ(winLoadDriverString(buffer, 0, 9302), 0u);
  char narrow[6];
  std::memset(narrow, '#', sizeof narrow);
  // The narrow size counts bytes: abc and the four-byte character would need 8 with the
  // terminator, so only abc is written.
  EXPECT_EQ(winLoadDriverStringA(narrow, 5, 9302), 3u);  // not inside the four-byte character
  EXPECT_EQ(narrow[3], 0);
  EXPECT_EQ(narrow[5], '#');
  // An id without a text gives 0, the same answer as a buffer of size 0.
  EXPECT_EQ(winLoadDriverStringA(narrow, 5, 4321), 0u);
}

}  // namespace

namespace {

TEST(IcuConverterCacheOutOfMemory, AFailedContextLeavesThePoolConsistent) {
  for (int nth = 1; nth <= 3; ++nth) {
    StateCapture diags;
    IcuConverterCache pool;
    pool.setMode(RT_UNMAPPABLE_WARN);
    RtConvCallbackContext* context = nullptr;
    UConverter* converter;
    {
      crvtest::FailAllocation fail(nth);
      converter = pool.acquire(2252, &context);
    }
    if (converter == nullptr) {
      // On failure the context is null as well, so the caller has nothing to give back.
      EXPECT_EQ(context, nullptr);
      EXPECT_TRUE(diags.outOfMemory());
      EXPECT_EQ(pool.count, 0u);  // no entry without a converter behind it
    } else {
      ASSERT_NE(context, nullptr);
      EXPECT_EQ(context->mode, RT_UNMAPPABLE_WARN);
      pool.release(2252, converter, context);
    }
    // The pool still works.
    converter = pool.acquire(2252, &context);
    ASSERT_NE(converter, nullptr);
    pool.release(2252, converter, context);
    for (uint32_t i = 0; i < pool.count; ++i) {
      // A converter is pooled together with its context, so an idle slot with only one of them
      // would break the next acquire.
      for (uint32_t j = 0; j < pool.entries[i].pooled; ++j) {
        EXPECT_NE(pool.entries[i].converters[j], nullptr);
        EXPECT_NE(pool.contexts[i][j], nullptr);
      }
    }
  }
}

}  // namespace
