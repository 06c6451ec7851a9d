// Code-page conversion over hostile input: every cut of a multibyte text, every target size up
// to a little past the whole output, surrogate halves.  Each conversion must stay inside its
// target (a guard area behind it stays untouched), terminate when room is left, and report as
// consumed exactly the source whose conversion is the output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hxutilw/hxwchar.h"
#include "hxutilw/statecapture.h"
#include "hxutilw/ucnvconv.h"

namespace {

using hxtest::StateCapture;

constexpr size_t kGuard = 16;
constexpr char kFill = '\x5A';

enum class Route { ToUtf8, FromUtf8, Between };

struct Text {
  const char* what;
  Route route;
  int32_t from;  // the source code page (106 for FromUtf8)
  int32_t to;    // the target code page (106 for ToUtf8)
  std::string source;
};

// Equal texts; a difference is told by its place and the lengths, not by printing both texts.
::testing::AssertionResult sameText(const std::string& got, const std::string& expected) {
  if (got == expected) return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < expected.size() && got[at] == expected[at]) ++at;
  return ::testing::AssertionFailure() << "texts of " << got.size() << " and " << expected.size()
                                       << " bytes differ from byte " << at;
}

int convert(CharConverter& converter, const Text& t, char* target, uint32_t size, const char* source,
            int32_t length, uint32_t* written, uint32_t* consumed) {
  switch (t.route) {
    case Route::ToUtf8: return converter.convertToUtf8(target, size, source, length, written, consumed, t.from);
    case Route::FromUtf8: return converter.convertFromUtf8(target, size, source, length, written, consumed, t.to);
    default: return converter.convertBetween(target, size, source, length, written, consumed, t.from, t.to);
  }
}

// The whole conversion of a source, with a target large enough for anything.
std::string whole(CharConverter& converter, const Text& t, const std::string& source, int* result) {
  std::vector<char> out(source.size() * 8 + 16);
  uint32_t written = 0, consumed = 0;
  *result = convert(converter, t, out.data(), static_cast<uint32_t>(out.size()), source.data(),
                    static_cast<int32_t>(source.size()), &written, &consumed);
  return std::string(out.data(), written);
}

std::vector<Text> texts() {
  return {
      {"UTF-8 to Shift_JIS", Route::FromUtf8, 106, 17, "a\xE4\xB8\x80\xC3\xA9z\xEF\xBD\xB1\xE3\x81\x82"},
      {"Shift_JIS to UTF-8", Route::ToUtf8, 17, 106, "a\x88\xEA\xB1\x82\xA0z\x82\xA0"},
      {"UTF-8 to GB18030", Route::FromUtf8, 106, 114, "x\xF0\x9F\x98\x80\xE4\xB8\x80y\xC3\xA9"},
      {"GB18030 to UTF-8", Route::ToUtf8, 114, 106, "x\x95\x32\x82\x36\xD2\xBBy\x81\x30\x89\x38"},
      {"UTF-8 to windows-1252", Route::FromUtf8, 106, 2252, "caf\xC3\xA9 \xE2\x82\xAC \xC3\xBF"},
      {"UTF-8 copy", Route::ToUtf8, 106, 106, "a\xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80z"},
      {"UTF-16LE to UTF-8", Route::ToUtf8, 1014, 106, std::string("a\0\x3D\xD8\x00\xDE\xE9\x00", 8)},
      {"EUC-KR to UTF-8", Route::ToUtf8, 38, 106, "k\xB0\xA1\xC7\xD1z"},
      {"UTF-8 to UTF-16LE", Route::FromUtf8, 106, 1014, "a\xF0\x9F\x98\x80\xC3\xA9"},
      {"Big5 to windows-1252", Route::Between, 2026, 2252, "b\xA4\x40" "c"},
  };
}

TEST(CodePageEdges, EveryCutAndEveryTargetSizeStaysInBounds) {
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  for (const Text& t : texts()) {
    SCOPED_TRACE(t.what);
    int fullResult = -1;
    const std::string full = whole(converter, t, t.source, &fullResult);
    ASSERT_EQ(fullResult, 0);
    ASSERT_FALSE(full.empty());
    for (size_t cut = 0; cut <= t.source.size(); ++cut) {
      // The cut source lives in a block of its own, so reading past it is seen.
      std::vector<char> source(t.source.begin(), t.source.begin() + static_cast<std::ptrdiff_t>(cut));
      source.shrink_to_fit();
      const char* start = cut == 0 ? "" : source.data();
      for (uint32_t size = 1; size <= t.source.size() * 4 + 4; ++size) {
        SCOPED_TRACE("cut " + std::to_string(cut) + " size " + std::to_string(size));
        std::vector<char> target(size + kGuard, kFill);
        uint32_t written = 9999, consumed = 9999;
        diags.clear();
        int result = convert(converter, t, target.data(), size, start, static_cast<int32_t>(cut), &written,
                             &consumed);
        for (size_t g = size; g < target.size(); ++g) ASSERT_EQ(target[g], kFill) << "wrote past the target";
        if (cut == t.source.size() && size > full.size()) {
          EXPECT_EQ(result, 0);
          EXPECT_TRUE(sameText(std::string(target.data(), written), full));
          EXPECT_EQ(diags.size(), 0u);
        }
        if (result != 0) {
          EXPECT_LE(written, size);
          continue;
        }
        ASSERT_LE(written, size);
        ASSERT_LE(consumed, cut);
        if (written < size) {
          EXPECT_EQ(target[written], 0) << "no terminator";
        }
        // What was consumed converts, on its own, to exactly what was written.
        int again = 0;
        std::string expected = whole(converter, t, std::string(t.source, 0, consumed), &again);
        EXPECT_TRUE(sameText(std::string(target.data(), written), expected));
      }
    }
  }
}

// Long texts whose characters straddle the pieces the pivot is filled and emptied in.
TEST(CodePageEdges, LongTextsCutAroundThePivotPieces) {
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  std::string sjis = "\x88\xEA";
  for (int i = 0; i < 1300; ++i) sjis += (i % 3 == 0) ? "z" : "\x82\xA0";
  std::string utf8 = "\xC3\xA9";
  for (int i = 0; i < 900; ++i) utf8 += (i % 5 == 0) ? "\xF0\x9F\x98\x80" : (i % 2 ? "\xE4\xB8\x80" : "q");
  std::string utf16be;
  for (int i = 0; i < 700; ++i) {
    const char16_t units[] = {u'r', 0x4E00, 0xD83D, 0xDE00};
    for (char16_t u : units) {
      utf16be.push_back(static_cast<char>(u >> 8));
      utf16be.push_back(static_cast<char>(u & 0xFF));
    }
  }
  const Text longTexts[] = {
      {"UTF-16BE to UTF-8", Route::ToUtf8, 1013, 106, utf16be},
      {"Shift_JIS to UTF-8", Route::ToUtf8, 17, 106, sjis},
      {"UTF-8 to GB18030", Route::FromUtf8, 106, 114, utf8},
      {"UTF-8 to UTF-16LE", Route::FromUtf8, 106, 1014, utf8},
      {"Shift_JIS to EUC-JP", Route::Between, 17, 18, sjis},
  };
  for (const Text& t : longTexts) {
    SCOPED_TRACE(t.what);
    int fullResult = -1;
    const std::string full = whole(converter, t, t.source, &fullResult);
    ASSERT_EQ(fullResult, 0);
    std::vector<uint32_t> sizes;
    for (uint32_t edge : {500u, 1000u, 1024u, 1500u, 2000u, 2048u, static_cast<uint32_t>(full.size())})
      for (uint32_t d = 0; d < 9; ++d) sizes.push_back(edge + d - 4);
    for (uint32_t cut : {499u, 500u, 501u, 999u, 1000u, 1001u, static_cast<uint32_t>(t.source.size())}) {
      std::vector<char> source(t.source.begin(), t.source.begin() + cut);
      for (uint32_t size : sizes) {
        SCOPED_TRACE("cut " + std::to_string(cut) + " size " + std::to_string(size));
        std::vector<char> target(size + kGuard, kFill);
        uint32_t written = 0, consumed = 0;
        diags.clear();
        int result = convert(converter, t, target.data(), size, source.data(), static_cast<int32_t>(cut), &written,
                             &consumed);
        for (size_t g = size; g < target.size(); ++g) ASSERT_EQ(target[g], kFill) << "wrote past the target";
        ASSERT_EQ(result, 0);
        ASSERT_LE(written, size);
        ASSERT_LE(consumed, cut);
        int again = 0;
        std::string expected = whole(converter, t, std::string(t.source, 0, consumed), &again);
        EXPECT_TRUE(sameText(std::string(target.data(), written), expected));
        if (cut == t.source.size() && size > full.size()) {
          EXPECT_EQ(written, full.size());
          EXPECT_EQ(consumed, cut);
        }
      }
    }
  }
}

// Texts of more than one pivot: a character outside the BMP whose two units would fall on
// either side of the pivot's end, and a text of several pivots, into targets that fill there.
TEST(CodePageEdges, TextsOfSeveralPivotsKeepPairsWholeAndCountExactly) {
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  std::vector<Text> texts;
  for (uint32_t before : {RT_PIVOT_UNITS - 2, RT_PIVOT_UNITS - 1, RT_PIVOT_UNITS}) {
    std::string utf8;
    for (uint32_t i = 0; i < before; ++i) utf8 += "\xC3\xA9";
    utf8 += "\xF0\x9F\x98\x80z";
    texts.push_back({"UTF-8 to GB18030", Route::FromUtf8, 106, 114, utf8});
    texts.push_back({"UTF-8 to UTF-16LE", Route::FromUtf8, 106, 1014, utf8});
  }
  std::string many;
  for (uint32_t i = 0; i < 3 * RT_PIVOT_UNITS; ++i) many += (i % 7 == 3) ? "\xF0\x9F\x98\x81" : "\xE4\xB8\x80";
  texts.push_back({"UTF-8 to Shift_JIS", Route::FromUtf8, 106, 17, many});
  texts.push_back({"UTF-8 to UTF-8", Route::Between, 106, 106, many});
  for (const Text& t : texts) {
    SCOPED_TRACE(t.what + std::string(" of ") + std::to_string(t.source.size()));
    int fullResult = -1;
    const std::string full = whole(converter, t, t.source, &fullResult);
    ASSERT_EQ(fullResult, 0);
    std::vector<uint32_t> sizes;
    const uint32_t edges[] = {2 * RT_PIVOT_UNITS, 4 * RT_PIVOT_UNITS, 6 * RT_PIVOT_UNITS,
                              static_cast<uint32_t>(full.size())};
    for (uint32_t edge : edges)
      for (uint32_t d = 0; d < 13; ++d) sizes.push_back(edge + d - 6);
    for (uint32_t size : sizes) {
      SCOPED_TRACE("size " + std::to_string(size));
      std::vector<char> target(size + kGuard, kFill);
      uint32_t written = 0, consumed = 0;
      diags.clear();
      int result = convert(converter, t, target.data(), size, t.source.data(), static_cast<int32_t>(t.source.size()),
                           &written, &consumed);
      for (size_t g = size; g < target.size(); ++g) ASSERT_EQ(target[g], kFill) << "wrote past the target";
      ASSERT_EQ(result, 0);
      ASSERT_LE(consumed, t.source.size());
      int again = 0;
      std::string expected = whole(converter, t, std::string(t.source, 0, consumed), &again);
      EXPECT_TRUE(sameText(std::string(target.data(), written), expected));
      if (size > full.size()) {
        EXPECT_TRUE(sameText(std::string(target.data(), written), full));
        EXPECT_EQ(consumed, t.source.size());
        EXPECT_EQ(diags.size(), 0u);
      }
    }
  }
}

// Long UTF-16 text with lone halves and pairs where the pivot is emptied in pieces (of 256,
// 341 and 1024 units for targets of four, three and one bytes a character), and a long run of
// lone leads; the target fills around them.
TEST(CodePageEdges, LongUtf16TextsWithHalvesAtThePieceEdges) {
  struct Layout {
    std::u16string text;
    std::vector<uint32_t> sizes;
  };
  std::vector<Layout> layouts;
  for (uint32_t at : {254u, 255u, 256u, 339u, 340u, 341u, 1022u, 1023u, 1024u}) {
    Layout l{std::u16string(1200, u'a'), {}};
    l.text[at] = 0xD800;      // a lone lead ...
    l.text[at + 1] = 0xD83D;  // ... then a pair
    l.text[at + 2] = 0xDE00;
    l.text[at + 3] = 0xDC00;  // and a lone trail
    for (uint32_t size = at - 2; size < at + 12; ++size) l.sizes.push_back(size);
    layouts.push_back(l);
  }
  Layout run{std::u16string(1200, u'b'), {}};
  for (uint32_t i = 100; i < 900; ++i) run.text[i] = 0xDBFF;
  for (uint32_t size = 90; size < 3000; size += 37) run.sizes.push_back(size);
  layouts.push_back(run);
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  for (int32_t page : {106, 114, 2252, 17}) {
    for (const Layout& l : layouts) {
      for (uint32_t size : l.sizes) {
        SCOPED_TRACE("page " + std::to_string(page) + " size " + std::to_string(size));
        std::vector<char16_t> source(l.text.begin(), l.text.end());
        std::vector<char> target(size + kGuard, kFill);
        uint32_t written = 0, consumed = 0;
        diags.clear();
        int result = converter.convertFromUtf16(target.data(), size, source.data(),
                                                static_cast<uint32_t>(l.text.size()), &written, &consumed, page, 0);
        for (size_t g = size; g < target.size(); ++g) ASSERT_EQ(target[g], kFill) << "wrote past the target";
        ASSERT_EQ(result, 0);
        ASSERT_LE(consumed, l.text.size());
        std::vector<char16_t> head(l.text.begin(), l.text.begin() + consumed);
        std::vector<char> again(l.text.size() * 4 + 8);
        uint32_t againWritten = 0;
        converter.convertFromUtf16(again.data(), static_cast<uint32_t>(again.size()), head.data(), consumed,
                                   &againWritten, nullptr, page, 0);
        EXPECT_TRUE(sameText(std::string(target.data(), written), std::string(again.data(), againWritten)));
      }
    }
  }
}

// UTF-16 text with pairs, halves of pairs and characters the target lacks, cut at every unit,
// into every target size, in each unmappable-character mode.
TEST(CodePageEdges, Utf16SourcesWithSurrogateHalves) {
  const std::u16string sources[] = {
      u"a\U0001F600b\u00E9",
      std::u16string(u"x\xD800y", 3),        // a lone lead
      std::u16string(u"x\xDC00\xD83D", 3),  // a lone trail, then a lead at the end
      u"\u4E00\u00E9\u4E8C",
  };
  const int32_t pages[] = {106, 17, 2252, 114, 1014};
  for (int32_t mode : {RT_UNMAPPABLE_SUBSTITUTE, RT_UNMAPPABLE_FAIL, RT_UNMAPPABLE_WARN}) {
    StateCapture diags;
    CharConverter converter;
    ASSERT_EQ(converter.init(31), 0);
    converter.setMode(mode);
    for (int32_t page : pages) {
      for (const std::u16string& text : sources) {
        for (size_t cut = 0; cut <= text.size(); ++cut) {
          for (uint32_t size = 1; size <= text.size() * 4 + 4; ++size) {
            SCOPED_TRACE("mode " + std::to_string(mode) + " page " + std::to_string(page) + " cut " +
                         std::to_string(cut) + " size " + std::to_string(size));
            std::vector<char16_t> source(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cut));
            source.push_back(u'#');  // a unit past the count that must not be converted
            std::vector<char> target(size + kGuard, kFill);
            uint32_t written = 9999, consumed = 9999;
            int result = converter.convertFromUtf16(target.data(), size, source.data(), static_cast<uint32_t>(cut),
                                                    &written, &consumed, page, 0);
            for (size_t g = size; g < target.size(); ++g) ASSERT_EQ(target[g], kFill) << "wrote past the target";
            ASSERT_LE(written, size);
            if (result != 0) continue;
            ASSERT_LE(consumed, cut);
            if (written < size) {
              EXPECT_EQ(target[written], 0);
            }
            // The units consumed convert, on their own, to the bytes written; never half a pair.
            if (consumed > 0) {
              EXPECT_FALSE(consumed < cut && source[consumed - 1] >= 0xD800 && source[consumed - 1] <= 0xDBFF &&
                           source[consumed] >= 0xDC00 && source[consumed] <= 0xDFFF);
            }
            std::vector<char16_t> head(source.begin(), source.begin() + consumed);
            head.push_back(0);
            std::vector<char> again(64, kFill);
            uint32_t againWritten = 0;
            diags.clear();
            converter.convertFromUtf16(again.data(), 64, head.data(), consumed, &againWritten, nullptr, page, 0);
            EXPECT_TRUE(sameText(std::string(target.data(), written), std::string(again.data(), againWritten)));
            diags.clear();
          }
        }
      }
    }
  }
}

}  // namespace

namespace {

// Converter names come from servers, counted: a name that holds a NUL names the text before it,
// and is cached under that text (the bytes after the NUL are never kept, so never compared).
TEST(CodePageEdges, ACountedNameWithANulNamesTheTextBeforeIt) {
  StateCapture diags;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  UConverter* first = nullptr;
  ASSERT_EQ(converter.getConverterByName("UTF-8\0ab", 8, &first), 0);
  const struct {
    const char* name;
    uint32_t length;
  } same[] = {{"UTF-8\0cd", 8}, {"UTF-8", 5}, {"UTF-8\0ab", 8}, {"UTF-8\0", 6}};
  for (const auto& s : same) {
    UConverter* again = nullptr;
    EXPECT_EQ(converter.getConverterByName(s.name, s.length, &again), 0) << s.length;
    EXPECT_EQ(again, first) << s.length;
  }
  ASSERT_NE(converter.nameCache, nullptr);
  EXPECT_EQ(converter.nameCache->count, 1u);
  EXPECT_EQ(converter.nameCache->lengths[0], 5u);
  EXPECT_STREQ(converter.nameCache->names[0], "UTF-8");
  UConverter* none = nullptr;
  EXPECT_EQ(converter.getConverterByName("\0UTF-8", 6, &none), 1);  // an empty name names nothing
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(diags.size(), 1u);
}

}  // namespace
