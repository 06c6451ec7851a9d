// Text between code pages: convertCodePage, convertTextBounded (cuts only at character
// boundaries, always terminates, measures), the three unmappable-character policies, the text
// operations of statements and connections, allocation failure on every path, and the shared
// converter cache under several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/textconv.h"
#include "framework/valuekind.h"
#include "fwtest.h"
#include "hxutilw/allocstep.h"
#include "hxutilw/basestr.h"
#include "hxutilw/statecapture.h"
#include "hxutilw/utilmsg.h"

using hxtest::AllocationStep;
using hxtest::StateCapture;

namespace {

// The explicit length keeps zero bytes inside the string, which UTF-16 text has plenty of;
// building from the pointer alone would stop at the first one.
std::string bytes(const void* p, uint32_t n) { return std::string(static_cast<const char*>(p), n); }
// Copies the units as they lie in memory, two bytes each, so the result matches code page 1014 on
// a little-endian host.
std::string le(const std::u16string& s) { return bytes(s.data(), static_cast<uint32_t>(2 * s.size())); }

// convertCodePage writes no terminator and returns 0 even when the text is cut; a short target
// shows only in the truncated flag and in the length, which counts bytes.
TEST(ConvertCodePage, AbcFrom1252IntoUtf16) {
  StateCapture diags;
  IcuConverterCache cache;
  char out[16];
  uint32_t length = 0;
  int truncated = 1;
  ASSERT_EQ(convertCodePage(2252, "abc", 3, 1014, out, sizeof out, &length, &truncated, &cache), 0);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(truncated, 0);
  EXPECT_EQ(bytes(out, 6), le(u"abc"));
  // Four bytes hold two units of two bytes, so the third letter is dropped: length 4, truncated 1,
  // result still 0.
  ASSERT_EQ(convertCodePage(2252, "abc", 3, 1014, out, 4, &length, &truncated, &cache), 0);
  EXPECT_EQ(length, 4u);
  EXPECT_EQ(truncated, 1);
  EXPECT_EQ(bytes(out, 4), le(u"ab"));
  // Code page 1013 is the same text with the high byte of each unit first, hence the zero before
  // each letter.
  ASSERT_EQ(convertCodePage(2252, "abc", 3, 1013, out, sizeof out, &length, &truncated, &cache), 0);
  EXPECT_EQ(bytes(out, 6), std::string("\0a\0b\0c", 6));
  EXPECT_EQ(diags.size(), 0u);
}

TEST(ConvertCodePage, Table) {
  struct Case {
    int32_t from;
    std::string source;
    int32_t to;
    uint32_t size;
    std::string expected;
    int truncated;
  };
  const std::string euro8 = "\xE2\x82\xAC";
  // Size 16 leaves room for the whole text and the smaller sizes force a cut. Within one page
  // plain bytes are copied, so size 3 keeps "a" and two of the three euro bytes. Between pages the
  // cut respects characters: from 1014 to 106 with size 4, the first two characters take 3 bytes
  // and the last needs 2, so the result stops at 3.
  const Case cases[] = {
      {106, "abc", 106, 2, "ab", 1},                                  // same page: bytes, cut anywhere
      {106, "a" + euro8, 106, 3, "a\xE2\x82", 1},
      {1014, le(u"ab"), 1013, 16, std::string("\0a\0b", 4), 0},       // byte-swapped
      {1014, le(u"ab"), 1013, 3, std::string("\0a", 2), 1},
      {106, "a" + euro8 + "b", 1014, 16, le(u"a\u20acb"), 0},
      {106, "a" + euro8 + "b", 2252, 16, "a\x80" "b", 0},
      {1014, le(u"\u00e9t\u00e9"), 106, 16, "\xC3\xA9t\xC3\xA9", 0},
      {1014, le(u"\u00e9t\u00e9"), 106, 4, "\xC3\xA9t", 1},             // never half a character
      {1013, std::string("\0a\0\xE9", 4), 2252, 16, "a\xE9", 0},
      {106, "ab\xE2\x82", 1014, 16, le(u"ab"), 0},                     // an incomplete last character waits
      {2252, "\x80", 106, 16, euro8, 0},
      {1014, le(u"A"), 2028, 16, "\xC1", 0},                          // EBCDIC: no ASCII shortcut
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + " size " + std::to_string(c.size));
    StateCapture diags;
    IcuConverterCache cache;
    char out[32];
    uint32_t length = 0;
    // Starts at a value that is neither result, so a conversion that leaves the flag unset fails
    // the comparison below.
    int truncated = -1;
    ASSERT_EQ(convertCodePage(c.from, c.source.data(), static_cast<uint32_t>(c.source.size()), c.to, out, c.size,
                              &length, &truncated, &cache),
              0);
    EXPECT_EQ(bytes(out, length), c.expected);
    // An incomplete character at the end of the source is left out of the output without setting
    // this flag; the flag speaks of the target's room, as the row with two of the three euro bytes
    // shows.
    EXPECT_EQ(truncated, c.truncated);
    EXPECT_EQ(diags.size(), 0u);
  }
}

// One conversion into a target of size bytes, where size includes room for the terminator. The
// expected text and fullLength differ when something was cut: the first is what fits, the second
// what the whole text would need.
struct BoundedCase {
  const char* name;
  int32_t from;
  std::string source;
  int32_t to;
  uint32_t size;
  std::string expected;  // without the terminator
  // In bytes and without the terminator. When source and target page are the same it is the source
  // length, including a tail that is never copied: two units plus one odd byte give 5, although 4
  // bytes are written.
  uint32_t fullLength;   // wanted
  int truncated;
};

TEST(ConvertTextBounded, CutsOnlyAtCharacterBoundariesAndTerminates) {
  const std::string euro8 = "\xE2\x82\xAC";
  // Four bytes, the high surrogate first; substr(0, 2) below therefore gives an unpaired high
  // surrogate.
  const std::string pair16 = le(u"\U0001F600");
  // The terminator comes off the size first, then whole characters are placed. For "utf-16 to
  // utf-8 with pairs", size 8 leaves 7 bytes: "a" and one four-byte character take 5, the second
  // would reach 9, so 5 are written and 9 is reported. An unpaired surrogate or odd byte at the
  // end of the source counts as truncation even when the target has room.
  const BoundedCase cases[] = {
      {"utf-8 cut inside a three-byte character", 106, "ab" + euro8, 106, 5, "ab", 5, 1},
      {"utf-8 all fits", 106, "ab" + euro8, 106, 6, "ab" + euro8, 5, 0},
      {"utf-8 cut after a four-byte character", 106, "a\xF0\x9F\x98\x80" "b", 106, 6, "a\xF0\x9F\x98\x80", 6, 1},
      {"utf-8 cut inside a four-byte character", 106, "a\xF0\x9F\x98\x80", 106, 5, "a", 5, 1},
      {"utf-16 to utf-8 cut inside a character", 1014, le(u"ab\u20ac"), 106, 5, "ab", 5, 1},
      {"utf-16 to utf-8 with pairs", 1014, le(u"a\U0001F600\U0001F600"), 106, 8, "a\xF0\x9F\x98\x80", 9, 1},
      {"unpaired high surrogate at the cut", 1014, le(u"ab") + pair16, 1014, 8, le(u"ab"), 8, 1},
      {"a source ending in an unpaired high surrogate", 1014, le(u"ab") + pair16.substr(0, 2), 1014, 16, le(u"ab"), 6, 1},
      {"odd length is cut to whole units", 1014, le(u"ab") + "x", 1014, 16, le(u"ab"), 5, 1},
      {"utf-16 swapped, pair at the cut", 1014, le(u"a") + pair16, 1013, 6, std::string("\0a", 2), 6, 1},
      {"utf-16 swapped, fits", 1014, le(u"a") + pair16, 1013, 8, std::string("\0a\xD8\x3D\xDE\x00", 6), 6, 0},
      {"narrow to utf-16 cut before a pair", 106, "a\xF0\x9F\x98\x80", 1014, 5, le(u"a"), 6, 1},
      {"ascii into utf-16", 2252, "abc", 1014, 8, le(u"abc"), 6, 0},
      {"ascii cut by the room", 2252, "abcdef", 106, 4, "abc", 6, 1},
      {"ascii then non-ascii", 2252, "abcd\xE9" "f", 106, 16, "abcd\xC3\xA9" "f", 7, 0},
      {"non-ascii cut", 2252, "abcd\xE9" "f", 106, 6, "abcd", 7, 1},
      {"multibyte page cut before a lead byte", 17, "a\x82\xA0", 17, 3, "a", 3, 1},
      {"multibyte page, whole", 17, "a\x82\xA0", 17, 4, "a\x82\xA0", 3, 0},
      {"multibyte page to utf-8", 17, "a\x82\xA0", 106, 4, "a", 4, 1},
      {"empty source", 106, "", 1014, 2, "", 0, 0},
      {"into EBCDIC", 1014, le(u"AB"), 2028, 3, "\xC1\xC2", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StateCapture diags;
    IcuConverterCache cache;
    char out[40];
    // The filler makes a write beyond the target visible, and shows that the terminator was really
    // written and not zero beforehand.
    std::memset(out, '#', sizeof out);
    uint32_t full = 0, written = 99;
    int truncated = -1;
    // The argument after the size asks for the measure: full then covers the text that did not fit
    // as well, while written reports what is in the buffer.
    ASSERT_EQ(convertTextBounded(c.from, c.source.data(), static_cast<uint32_t>(c.source.size()), c.to, out, c.size, 1,
                                 &full, &truncated, &cache, &written),
              0);
    EXPECT_EQ(written, c.expected.size());
    EXPECT_EQ(bytes(out, written), c.expected);
    // UTF-16 targets end in a two-byte zero unit; the other pages here, multibyte and EBCDIC ones
    // included, end in a single zero byte.
    uint32_t terminator = (c.to == 1014 || c.to == 1013) ? 2 : 1;
    for (uint32_t i = 0; i < terminator; ++i) EXPECT_EQ(out[written + i], 0) << "terminator byte " << i;
    EXPECT_LE(written + terminator, c.size);
    // The buffer has 40 bytes and the largest size in the table is 16, so this index stays inside
    // it.
    EXPECT_EQ(out[c.size], '#');  // nothing past the target
    EXPECT_EQ(full, c.fullLength);
    EXPECT_EQ(truncated, c.truncated);
    EXPECT_EQ(diags.size(), 0u);
    // Without the measure, the full length is what was converted.
    IcuConverterCache again;
    uint32_t converted = 0;
    ASSERT_EQ(convertTextBounded(c.from, c.source.data(), static_cast<uint32_t>(c.source.size()), c.to, out, c.size, 0,
                                 &converted, &truncated, &again),
              0);
    // For "utf-8 cut inside a three-byte character" this is 2 where the measured call gave 5, so a
    // caller that needs the total must ask for the measure.
    EXPECT_EQ(converted, c.expected.size());
  }
}

// A target too small for its terminator is not an error: the call returns 0, reports truncation
// and still measures the text.
TEST(ConvertTextBounded, TargetBelowTheTerminator) {
  StateCapture diags;
  IcuConverterCache cache;
  char out[2] = {'#', '#'};
  uint32_t full = 0;
  int truncated = 0;
  // One byte cannot hold a two-byte terminator, so just that byte is zeroed. The measure is 3
  // units of 2 bytes, 6.
  ASSERT_EQ(convertTextBounded(106, "abc", 3, 1014, out, 1, 1, &full, &truncated, &cache), 0);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], '#');
  EXPECT_EQ(truncated, 1);
  EXPECT_EQ(full, 6u);
  // With size 0 nothing may be written, and the measure is the 3 bytes of the UTF-8 text.
  ASSERT_EQ(convertTextBounded(106, "abc", 3, 106, out, 0, 1, &full, &truncated, &cache), 0);
  EXPECT_EQ(out[1], '#');
  EXPECT_EQ(full, 3u);
  EXPECT_EQ(truncated, 1);
}

// The text is far longer than those in the tables and mixes surrogate pairs with single units, so
// characters fall at varying offsets wherever the converter splits its work.
TEST(ConvertTextBounded, LongTextGoesThroughInPieces) {
  StateCapture diags;
  IcuConverterCache cache;
  std::u16string text;
  // Index 0 and every seventh after it give a surrogate pair, four bytes in UTF-8; the others give
  // a single unit that takes two bytes.
  for (int i = 0; i < 3000; ++i) text += (i % 7 == 0) ? u"\U0001F600" : u"\u00e9";
  std::string source = le(text);
  std::vector<char> out(20000, '#');
  uint32_t full = 0, written = 0;
  int truncated = 0;
  ASSERT_EQ(convertTextBounded(1014, source.data(), static_cast<uint32_t>(source.size()), 106, out.data(),
                               static_cast<uint32_t>(out.size()), 1, &full, &truncated, &cache, &written),
            0);
  // Rounds up, because index 0 already gives a pair: 3006 / 7 is 429. The expected size is then
  // 429 * 4 + 2571 * 2 = 6858 bytes.
  uint32_t pairs = (3000 + 6) / 7;
  uint32_t expected = pairs * 4 + (3000 - pairs) * 2;
  EXPECT_EQ(written, expected);
  EXPECT_EQ(full, expected);
  EXPECT_EQ(truncated, 0);
  // And back, counted.
  uint32_t count = 0;
  ASSERT_EQ(countTextCharacters(out.data(), written, 106, &count, &cache), 0);
  // Pairs count as one character, so the result is the 3000 loop rounds and not the 3429 UTF-16
  // units.
  EXPECT_EQ(count, 3000u);
  // A cut deep inside: still whole characters, the measure still exact.
  ASSERT_EQ(convertTextBounded(1014, source.data(), static_cast<uint32_t>(source.size()), 106, out.data(), 1001, 1,
                               &full, &truncated, &cache, &written),
            0);
  EXPECT_EQ(full, expected);
  EXPECT_EQ(truncated, 1);
  EXPECT_LE(written, 1000u);
  // The terminator leaves 1000 bytes. A four-byte character that does not fit can leave at most 3
  // of them unused, which gives 997 as the lower bound.
  EXPECT_GE(written, 997u);
  uint32_t units = 0;
  ASSERT_EQ(countTextCharacters(out.data(), written, 106, &units, &cache), 0);  // decodes cleanly
  EXPECT_EQ(diags.size(), 0u);
}

TEST(CountCharacters, PairsCountOnceAcrossPieces) {
  StateCapture diags;
  IcuConverterCache cache;
  // 511 letters put the high surrogate in the last place of the first 512 units and the low one in
  // the next piece. Counting must carry it over: 511 + 1 + 1 = 513 characters from 514 units.
  std::u16string text(511, u'a');
  text += u"\U0001F600";  // the pair straddles the first piece of 512 units
  text += u"b";
  std::string source = le(text);
  uint32_t count = 0;
  ASSERT_EQ(countTextCharacters(source.data(), static_cast<uint32_t>(source.size()), 1014, &count, &cache), 0);
  EXPECT_EQ(count, 513u);
  // Eight bytes made of a one-byte, a three-byte and a four-byte character, so the count is 3.
  ASSERT_EQ(countTextCharacters("a\xE2\x82\xAC\xF0\x9F\x98\x80", 8, 106, &count, &cache), 0);
  EXPECT_EQ(count, 3u);
}

TEST(CountCharacters, AnUnknownCodePageFailsWithTheAppendedText) {
  StateCapture diags;
  IcuConverterCache cache;
  uint32_t count = 7;
  EXPECT_EQ(countTextCharacters("abc", 3, 2000005040, &count, &cache), 1);
  // A fatal check, since records()[0] is read next and must exist.
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags.records()[0].state, u"HY000");
  const std::u16string text = diags.records()[0].text;
  const std::u16string tail = u" Unable to count the number of characters.";
  // Must hold before the substr below, as the unsigned subtraction would wrap if the text were
  // shorter than the tail.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// The three policies for a character the target code page lacks.
TEST(UnmappableCharacters, ThreePolicies) {
  // Code page 2252 has no U+4E00, while its neighbours convert, so the middle character alone
  // meets the policy.
  const std::string source = le(u"a\u4E00b");
  struct Case {
    int32_t mode;
    int result;
    // Null means that no diagnostic is expected; the id and warning fields are then not looked at.
    const char16_t* state;
    uint16_t id;
    bool warning;
  };
  const Case cases[] = {
      {RT_UNMAPPABLE_SUBSTITUTE, 0, nullptr, 0, false},
      {RT_UNMAPPABLE_FAIL, 1, u"HY000", RT_MSG_CP_FAILED, false},
      {RT_UNMAPPABLE_WARN, 0, u"01000", RT_MSG_CP_LOSSY, true},
  };
  for (const auto& c : cases) {
    // Both entry points must follow the same policy, so each mode runs through convertCodePage and
    // then convertTextBounded.
    for (int bounded = 0; bounded < 2; ++bounded) {
      SCOPED_TRACE("mode " + std::to_string(c.mode) + (bounded ? " bounded" : ""));
      StateCapture diags;
      IcuConverterCache cache;
      cache.setMode(c.mode);
      char out[16];
      uint32_t length = 0;
      int truncated = 0;
      // The bounded call goes without the measure, so length is the number of bytes converted in
      // both branches and the checks below can be shared.
      int rc = bounded ? convertTextBounded(1014, source.data(), 6, 2252, out, sizeof out, 0, &length, &truncated, &cache)
                       : convertCodePage(1014, source.data(), 6, 2252, out, sizeof out, &length, &truncated, &cache);
      EXPECT_EQ(rc, c.result);
      if (c.state == nullptr) {
        EXPECT_EQ(diags.size(), 0u);
      } else {
        ASSERT_EQ(diags.size(), 1u);  // one record per conversion
        EXPECT_EQ(diags.records()[0].state, c.state);
        EXPECT_EQ(diags.records()[0].id, c.id);
        EXPECT_EQ(diags.records()[0].warning, c.warning);
        EXPECT_EQ(diags.records()[0].text, u"String data code page conversion failed.");
      }
      // Under the failing policy the output is not specified here, so the text is examined only
      // after a success.
      if (rc == 0) {
        ASSERT_EQ(length, 3u);
        EXPECT_EQ(out[0], 'a');
        EXPECT_NE(out[1], 'b');  // the substitute stands in for the character
        EXPECT_EQ(out[2], 'b');
      }
    }
  }
}

TEST(UnmappableCharacters, TwoLostCharactersWarnOnceAndTheNextConversionIsClean) {
  StateCapture diags;
  IcuConverterCache cache;
  cache.setMode(RT_UNMAPPABLE_WARN);
  // Two unmappable characters in one conversion; the record is raised per conversion, not per
  // character.
  const std::string source = le(u"\u4E00x\u4E01");
  char out[16];
  uint32_t length = 0;
  int truncated = 0;
  ASSERT_EQ(convertCodePage(1014, source.data(), 6, 2252, out, sizeof out, &length, &truncated, &cache), 0);
  EXPECT_EQ(diags.size(), 1u);
  // The temporary string lives until the end of the full expression, so its data stays valid
  // throughout the call. The capture still holds the earlier warning, hence a count of 1 and not
  // 0.
  ASSERT_EQ(convertCodePage(1014, le(u"xy").data(), 4, 2252, out, sizeof out, &length, &truncated, &cache), 0);
  EXPECT_EQ(diags.size(), 1u);  // the lossy flag was cleared with the warning
}

TEST(UnmappableCharacters, ChangingTheModeDropsConvertersMadeForTheOld) {
  StateCapture diags;
  IcuConverterCache cache;
  char out[16];
  uint32_t length = 0;
  int truncated = 0;
  const std::string source = le(u"a\u4E00");
  // A fresh cache substitutes silently, and this call leaves a converter with that behaviour in
  // the pool. If the mode change kept it, the same input would succeed again below.
  ASSERT_EQ(convertCodePage(1014, source.data(), 4, 2252, out, sizeof out, &length, &truncated, &cache), 0);
  EXPECT_EQ(diags.size(), 0u);
  cache.setMode(RT_UNMAPPABLE_FAIL);  // the pooled converter has no callback
  EXPECT_EQ(convertCodePage(1014, source.data(), 4, 2252, out, sizeof out, &length, &truncated, &cache), 1);
  EXPECT_EQ(diags.size(), 1u);
}

// ---------------------------------------------------------------- statements and connections

struct Conn : fwtest::Handles {
  Conn() { stmt = new fwtest::TestStatement(conn); }
  // This body runs before the base destructor, so the statement is gone before the handles that
  // own its connection are torn down.
  ~Conn() { delete stmt; }
  fwtest::TestStatement* stmt;
};

// With ThreadSafe each statement converts through its own cache; under the other two models the
// statements share the connection's. Code that adds a model must decide which cache is used,
// because sharing brings in other threads.
TEST(StatementText, TheCacheFollowsTheThreadModel) {
  Conn h;
  h.conn->threadModel = BaseConnection::ThreadSafe;
  EXPECT_EQ(h.stmt->activeConverterCache(), &h.stmt->converterCache);
  h.conn->threadModel = BaseConnection::ThreadPerConnection;
  EXPECT_EQ(h.stmt->activeConverterCache(), &h.conn->converterCache);
  h.conn->threadModel = BaseConnection::ThreadPerDriver;
  EXPECT_EQ(h.stmt->activeConverterCache(), &h.conn->converterCache);
  // Setting the field on the connection is enough: the next activeConverterCache call returns a
  // cache in that mode, whether it is the connection's or the statement's own.
  h.conn->codePageErrorMode = RT_UNMAPPABLE_WARN;
  EXPECT_EQ(h.stmt->activeConverterCache()->currentMode(), RT_UNMAPPABLE_WARN);
  h.conn->threadModel = BaseConnection::ThreadSafe;
  EXPECT_EQ(h.stmt->activeConverterCache()->currentMode(), RT_UNMAPPABLE_WARN);
}

TEST(StatementText, UnitAndTerminatorSizes) {
  Conn h;
  h.conn->minBytesPerChar = 1;
  h.conn->clientUnitSize = 2;
  h.conn->clientEncoding = 1014;
  EXPECT_EQ(h.stmt->charUnitSize(SQL_C_CHAR), 1);
  EXPECT_EQ(h.stmt->charUnitSize(SQL_C_WCHAR), 2);
  // Zero marks a type that is not character data; binary likewise gets no terminator.
  EXPECT_EQ(h.stmt->charUnitSize(SQL_C_LONG), 0);
  EXPECT_EQ(h.stmt->terminatorBytes(SQL_C_CHAR), 1);
  EXPECT_EQ(h.stmt->terminatorBytes(SQL_C_WCHAR), 2);
  EXPECT_EQ(h.stmt->terminatorBytes(SQL_C_BINARY), 0);
  // SQL_C_WCHAR follows the client encoding and unit size, not a fixed two bytes, so with UTF-8
  // clients its unit and its terminator shrink to one byte.
  h.conn->clientEncoding = 106;
  h.conn->clientUnitSize = 1;
  EXPECT_EQ(h.stmt->terminatorBytes(SQL_C_WCHAR), 1);
  EXPECT_EQ(h.stmt->charUnitSize(SQL_C_WCHAR), 1);
  // Characters beyond U+FFFF take four bytes in both 106 and 1014, more than the values given
  // here, so this is not a bound for a single such character.
  EXPECT_EQ(h.stmt->maxCharBytes(106), 3);
  EXPECT_EQ(h.stmt->maxCharBytes(1014), 2);
  EXPECT_EQ(h.stmt->maxCharBytes(2252), 1);
}

TEST(OutputBuffer, UsableCapacityAndTerminatorPlacement) {
  struct Case {
    SQLLEN capacity;
    SQLSMALLINT cType;
    int32_t charSize;
    SQLLEN usable;
  };
  // Usable room is the capacity less one terminator for character types, never below 0. It is not
  // rounded to whole units: 3 bytes of two-byte characters leave 1. Binary data keeps its full 10
  // bytes, and a negative capacity counts as 0.
  const Case cases[] = {{0, SQL_C_CHAR, 1, 0},   {-5, SQL_C_LONG, 1, 0},  {10, SQL_C_CHAR, 1, 9},
                        {10, SQL_C_WCHAR, 2, 8}, {2, SQL_C_WCHAR, 2, 0},  {3, SQL_C_WCHAR, 2, 1},
                        {10, SQL_C_WCHAR, 1, 9}, {10, SQL_C_BINARY, 1, 10}};
  for (const auto& c : cases) {
    BaseOutputBuffer out(nullptr, c.capacity, static_cast<SQLLEN*>(nullptr));
    EXPECT_EQ(out.usableCapacity(c.cType, c.charSize), c.usable) << c.capacity << " " << c.cType;
  }
  unsigned char data[6];
  std::memset(data, '#', sizeof data);
  // The buffer is told of 4 bytes while the array has 6, so the filler behind them shows a
  // terminator that went too far.
  BaseOutputBuffer out(data, static_cast<SQLLEN>(4), static_cast<SQLLEN*>(nullptr));
  out.putTerminatorAt(1, 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 4), std::string("#\0\0#", 4));
  std::memset(data, '#', sizeof data);
  // Capacity 4 less terminator size 2 moves the position from 3 back to 2; the last data bytes
  // give way so that the text always ends inside the buffer.
  out.putTerminatorAt(3, 2);  // would pass the end: at capacity - size
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 5), std::string("##\0\0#", 5));
  std::memset(data, '#', sizeof data);
  BaseOutputBuffer small(data, static_cast<SQLLEN>(2), static_cast<SQLLEN*>(nullptr));
  small.putTerminatorAt(0, 3);  // larger than the buffer: only what fits
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), 3), std::string("\0\0#", 3));
  BaseOutputBuffer none(data, static_cast<SQLLEN>(0), static_cast<SQLLEN*>(nullptr));
  // The previous call zeroed this byte, so it is set again before checking that a buffer without
  // capacity is left alone.
  data[0] = '#';
  none.putTerminatorAt(0, 1);
  EXPECT_EQ(data[0], '#');
}

TEST(ConnectionText, FromUtf16ByUnicodeMode) {
  struct Case {
    uint32_t mode;
    int32_t appCodePage;
    std::u16string text;
    std::string expected;
  };
  // The mode picks the target: 3 gives UTF-8 and 2 gives UTF-16, both ignoring the application
  // page, while 1 converts to that page. Empty text still yields an allocated, terminated buffer.
  const Case cases[] = {
      {3, 2252, u"a\u4E00\U0001F600", "a\xE4\xB8\x80\xF0\x9F\x98\x80"},  // every character, whatever the app page
      {2, 2252, u"a\u4E00", le(u"a\u4E00")},
      {1, 2252, u"a\u00e9\u20ac", "a\xE9\x80"},
      {1, 106, u"\u20ac", "\xE2\x82\xAC"},
      {3, 106, u"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.mode));
    fwtest::Handles h;
    StateCapture diags;
    h.conn->unicodeMode = c.mode;
    h.conn->applicationCodePage = c.appCodePage;
    char* out = nullptr;
    uint32_t length = 0;
    // SQL_NTS lets the call find the end of the text itself. The length it returns is in bytes and
    // leaves out the terminator.
    ASSERT_EQ(h.conn->fromUtf16(c.text.c_str(), SQL_NTS, &out, &length), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(bytes(out, length), c.expected);
    EXPECT_EQ(out[length], 0);
    if (c.mode == 2) {
      // UTF-16 output ends in a whole zero unit, so the second byte must be zero too.
      EXPECT_EQ(out[length + 1], 0);
    }
    // The caller owns the returned buffer and gives it back with ramFree; out is reused for the
    // next result, so this has to come first.
    ramFree(out);
    // With a length: only those units.
    ASSERT_EQ(h.conn->fromUtf16(u"abc", 2, &out, nullptr), 0);
    // In mode 2 the text holds zero bytes, so it is compared by size; reading it as a C string
    // would stop after the first letter.
    EXPECT_EQ(c.mode == 2 ? bytes(out, 4) : std::string(out), c.mode == 2 ? le(u"ab") : "ab");
    ramFree(out);
    EXPECT_EQ(diags.size(), 0u);
  }
}

TEST(ConnectionText, ToUtf16ByUnicodeMode) {
  fwtest::Handles h;
  StateCapture diags;
  char16_t* out = nullptr;
  uint32_t units = 0;
  h.conn->unicodeMode = 3;
  ASSERT_EQ(h.conn->toUtf16("a\xE2\x82\xAC", SQL_NTS, &out, &units), 0);
  EXPECT_EQ(std::u16string(out), u"a\u20ac");
  // The length counts UTF-16 units, not source bytes: four bytes of UTF-8 become 2 units.
  EXPECT_EQ(units, 2u);
  ramFree(out);
  h.conn->unicodeMode = 1;
  h.conn->applicationCodePage = 2252;
  ASSERT_EQ(h.conn->toUtf16("a\x80", 2, &out, &units), 0);
  EXPECT_EQ(std::u16string(out), u"a\u20ac");
  ramFree(out);
  // UTF-16 client text given with SQL_NTS ends at a zero unit, not at its first zero byte.
  h.conn->unicodeMode = 2;
  const std::u16string wide = u"AB\u4E00";
  ASSERT_EQ(h.conn->toUtf16(reinterpret_cast<const char*>(wide.c_str()), SQL_NTS, &out, &units), 0);
  EXPECT_EQ(std::u16string(out), wide);
  EXPECT_EQ(units, 3u);
  ramFree(out);
  EXPECT_EQ(diags.size(), 0u);
}

// Every allocation of the connection's text paths fails once: the result is a failure with
// nothing handed out and out of memory reported, or a whole, terminated text.
TEST(TextAllocationFailure, FromAndToUtf16) {
  fwtest::Handles h;
  h.conn->unicodeMode = 1;
  h.conn->applicationCodePage = 2252;
  h.conn->codePageErrorMode = RT_UNMAPPABLE_WARN;  // a callback context is allocated too
  StateCapture* diags = nullptr;
  char* narrow = nullptr;
  char16_t* wide = nullptr;
  int rcFrom = 0, rcTo = 0;
  int allocations = AllocationStep::throughEvery(
      [&] {
        // Converters pooled in the last round would spare this one their allocations, and those
        // failures would never be tried.
        h.conn->converterCache.closeAll();
        diags = new StateCapture();
        // An address that is neither null nor real shows whether a failing call cleared its
        // output; the check step must not free it.
        narrow = reinterpret_cast<char*>(1);
        wide = reinterpret_cast<char16_t*>(1);
      },
      [&] {
        // U+4E00 is missing from the application page, but the warning policy still lets the call
        // succeed with a substitute, so a good result has 3 bytes.
        rcFrom = h.conn->fromUtf16(u"x\u4E00y", SQL_NTS, &narrow, nullptr);
        rcTo = h.conn->toUtf16("x\x80y", SQL_NTS, &wide, nullptr);
      },
      [&](bool failed) {
        if (rcFrom != 0) {
          EXPECT_EQ(narrow, nullptr);
        } else {
          ASSERT_NE(narrow, nullptr);
          EXPECT_EQ(std::strlen(narrow), 3u);
        }
        if (rcTo != 0) {
          EXPECT_EQ(wide, nullptr);
        } else {
          ASSERT_NE(wide, nullptr);
          EXPECT_EQ(std::u16string(wide), u"x\u20acy");
        }
        if (failed) {
          EXPECT_TRUE(rcFrom != 0 || rcTo != 0 || diags->outOfMemory());
          // A failed allocation must be reported even where the call recovers and returns a whole
          // text, so this is checked apart from the return codes.
          EXPECT_TRUE(diags->outOfMemory());
        }
        ramFree(narrow == reinterpret_cast<char*>(1) ? nullptr : narrow);
        ramFree(wide == reinterpret_cast<char16_t*>(1) ? nullptr : wide);
        delete diags;
      });
  // Guards against a run that passes because hardly any allocation was reached.
  EXPECT_GE(allocations, 3);
}

TEST(TextAllocationFailure, ConversionsGiveEveryConverterBack) {
  StateCapture* diags = nullptr;
  IcuConverterCache* cache = nullptr;
  int rc[3] = {};
  int allocations = AllocationStep::throughEvery(
      [&] {
        diags = new StateCapture();
        cache = new IcuConverterCache();
        // This mode gives converters a callback context, a second object that has to be released
        // whenever a later step fails.
        cache->setMode(RT_UNMAPPABLE_WARN);
      },
      [&] {
        char out[32];
        uint32_t length = 0;
        int truncated = 0;
        rc[0] = convertCodePage(2252, "a\xE9", 2, 106, out, sizeof out, &length, &truncated, cache);
        // The source is one character that page 2252 has and one that it lacks, so the lossy path
        // runs too and should still return 0.
        rc[1] = convertTextBounded(106, "\xC3\xA9\xE4\xB8\x80", 5, 2252, out, sizeof out, 1, &length, &truncated, cache);
        uint32_t count = 0;
        rc[2] = countTextCharacters("\xC3\xA9", 2, 106, &count, cache);
      },
      [&](bool failed) {
        if (!failed) {
          for (int r : rc) EXPECT_EQ(r, 0);
        } else {
          // Which of the three calls meets the failure changes from round to round, so the single
          // return codes are not compared, just the report.
          EXPECT_TRUE(diags->outOfMemory());
        }
        // Nothing is left half-pooled: every pooled converter has its callback context.
        for (uint32_t i = 0; i < cache->count; ++i)
          for (uint32_t j = 0; j < cache->entries[i].pooled; ++j) {
            EXPECT_NE(cache->entries[i].converters[j], nullptr);
            EXPECT_NE(cache->contexts[i][j], nullptr);
          }
        delete cache;  // LeakSanitizer sees a converter or context that was not given back
        delete diags;
      });
  EXPECT_GE(allocations, 2);
}

// Statements of one connection convert on several threads at once through the connection's
// cache (THREADPERCONNECTION, the client core having released its lock around a network wait),
// and the connection converts for itself meanwhile.
TEST(SharedConverterCache, StatementsOnSeveralThreads) {
  fwtest::Handles h;
  h.conn->threadModel = BaseConnection::ThreadPerConnection;
  h.conn->unicodeMode = 1;
  h.conn->applicationCodePage = 2252;
  constexpr int kThreads = 6;
  constexpr int kRounds = 300;
  std::vector<fwtest::TestStatement*> statements;
  for (int i = 0; i < kThreads; ++i) statements.push_back(new fwtest::TestStatement(h.conn));
  // Shared by all threads and therefore atomic; it is read after the joins.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  // The letters "abc" take one byte each in all of these pages, so the same expected length of 3
  // serves for each of them.
  const int32_t pages[] = {2252, 2250, 2251, 106, 2028, 17, 2253, 2254, 2255, 2256};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      StateCapture diags;
      for (int r = 0; r < kRounds; ++r) {
        // Threads start at different places and move on each round, so they ask for different
        // pages at a time and still meet on the same entries: thread 5 in round 7 takes index 12 %
        // 10 = 2, page 2251.
        int32_t page = pages[(t + r) % 10];
        char out[32];
        uint32_t full = 0, written = 0;
        int truncated = 0;
        const std::string source = le(u"abc");
        // The statement method takes no cache argument; under this thread model it uses the
        // connection's, which is what the threads compete for.
        if (statements[t]->convertTextBounded(1014, source.data(), 6, page, out, sizeof out, 1, &full, &truncated,
                                              &written) != 0 ||
            full != 3)
          ++wrong;
        uint32_t count = 0;
        // Reads back what the conversion just wrote, so a converter mixed up between threads can
        // show in the text or in the count.
        if (statements[t]->countCharacters(out, written, page, &count) != 0 || count != 3) ++wrong;
        if (t == 0) {
          char* narrow = nullptr;
          // If the conversion fails, the comparison is skipped and narrow is not read.
          if (h.conn->fromUtf16(u"\u00e9t\u00e9", SQL_NTS, &narrow, nullptr) != 0 || std::strcmp(narrow, "\xE9t\xE9") != 0)
            ++wrong;
          ramFree(narrow);
        }
        // Mode changes drop the pools while others hold converters (the others set it back).
        if (t == 1 && r % 50 == 0) h.conn->converterCache.setMode((r / 50) % 3);
      }
      if (diags.size() != 0) ++wrong;
    });
  }
  // Both the counter and the statements are used inside the threads, so all of them must end
  // before the check and the deletes. The statements then go before h, which holds their
  // connection.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  for (auto* s : statements) delete s;
}

}  // namespace

namespace {

// A converter handed out under one mode and given back after the mode changed is closed, never
// pooled: its callback still carries the old policy.
TEST(SharedConverterCache, AConverterOfTheOldModeNeverRejoinsThePool) {
  StateCapture diags;
  IcuConverterCache cache;
  cache.setMode(RT_UNMAPPABLE_WARN);
  RtConvCallbackContext* context = nullptr;
  UConverter* held = cache.acquire(2252, &context);
  ASSERT_NE(held, nullptr);
  ASSERT_NE(context, nullptr);
  // The converter is still held by the caller here, so the change cannot close it; release has to
  // notice that it belongs to the old mode.
  cache.setMode(RT_UNMAPPABLE_FAIL);
  cache.release(2252, held, context);
  // The page keeps its entry although nothing is pooled in it, and entries[0] may be read only if
  // that entry exists.
  ASSERT_EQ(cache.count, 1u);
  EXPECT_EQ(cache.entries[0].pooled, 0u);
  UConverter* next = cache.acquire(2252, &context);
  ASSERT_NE(next, nullptr);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->mode, RT_UNMAPPABLE_FAIL);
  cache.release(2252, next, context);
  // The counterpart to the check above: a converter made and returned under the same mode does
  // join the pool.
  EXPECT_EQ(cache.entries[0].pooled, 1u);
  EXPECT_EQ(diags.size(), 0u);
}

}  // namespace
