// IANA character-set tables: their sizes and order (the halving searches depend on both), the
// look-ups by number, name and code page, and the ANSI code page's name.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "platform/ansi_codepage.h"
#include "support/error_stack.h"
#include "vobb/ianacs.h"
#include "vobb/ianacs_tables.h"
#include "vobb/vonls.h"

// Holds the character-set tables to the order their searches need, then checks the look-ups that
// run over them. Charset rows are ordered by number, name rows by IANACS_CompareNames and code
// page rows by strcmp. The table tests feed rows back through their own look-ups, and the later
// tests use fixed cases for hits, near misses and refusals. The last tests set the ANSI code page
// through a scoped guard, because VORNNLS_GetOsCodePageIanaName takes no code page argument.
TEST(IanaTables, RowCountsAndSortOrder) {
  EXPECT_EQ(294u, IANACS_CharsetTableSize);
  EXPECT_EQ(968u, IANACS_NameTableSize);
  EXPECT_EQ(132u, IANACS_OsTableSize);
  // Equal neighbours are allowed because 10038 has two rows; a strict comparison would fail there.
  for (size_t i = 1; i < IANACS_CharsetTableSize; ++i) {
    EXPECT_LE(IANACS_CharsetTable[i - 1].mibEnum, IANACS_CharsetTable[i].mibEnum) << i;
  }
  for (size_t i = 1; i < IANACS_NameTableSize; ++i) {
    EXPECT_LE(IANACS_CompareNames(IANACS_NameTable[i - 1].name, IANACS_NameTable[i].name), 0)
        << IANACS_NameTable[i - 1].name << " / " << IANACS_NameTable[i].name;
  }
  // The order is that of text, not of numbers: "10000" comes before "37". It is strict, so no code
  // page may be listed twice.
  for (size_t i = 1; i < IANACS_OsTableSize; ++i) {
    EXPECT_LT(strcmp(IANACS_OsTable[i - 1].codePage, IANACS_OsTable[i].codePage), 0) << i;
  }
}

TEST(IanaTables, EveryRowIsFoundByItsOwnSearch) {
  // Names shared by two rows (Cp970, Cp1006) and the number shared by two (10038) may give
  // either row; everything else must give its own.
  for (size_t i = 0; i < IANACS_NameTableSize; ++i) {
    const IANACS_NameRow& row = IANACS_NameTable[i];
    int32_t number = 0;
    ASSERT_EQ(0, IANACS_NameToNumber(row.name, &number)) << row.name;
    std::string name = row.name;
    if (name == "Cp970" || name == "Cp1006") {
      // The two rows of a shared name have neighbouring numbers: 10019 and 10020 for Cp970, 10021
      // and 10022 for Cp1006.
      int32_t first = name == "Cp970" ? 10019 : 10021;
      EXPECT_TRUE(number == first || number == first + 1) << name << " " << number;
    } else {
      EXPECT_EQ(row.mibEnum, number) << name;
    }
  }
  std::set<int32_t> named;
  for (size_t i = 0; i < IANACS_CharsetTableSize; ++i) {
    const IANACS_CharsetRow& row = IANACS_CharsetTable[i];
    IANACS_CharsetInfo info{};
    ASSERT_EQ(0, IANACS_GetCharsetInfo(row.mibEnum, &info)) << row.mibEnum;
    EXPECT_EQ(row.mibEnum, info.mibEnum);
    // The two rows numbered 10038 have different names, so only the number can be checked for
    // them.
    if (row.mibEnum != 10038) {
      EXPECT_STREQ(row.name, info.name);
    }
    // Each charset's own name leads back to a row with its number.
    int32_t number = 0;
    EXPECT_EQ(0, IANACS_NameToNumber(row.name, &number)) << row.name;
    named.insert(row.mibEnum);
  }
  // 294 rows less the one repeated number leave 293 distinct numbers. A new row changes both this
  // count and the table size above.
  EXPECT_EQ(293u, named.size());
  for (size_t i = 0; i < IANACS_OsTableSize; ++i) {
    int32_t number = 0;
    ASSERT_EQ(0, IANACS_OsCodePageToNumber(IANACS_OsTable[i].codePage, &number));
    EXPECT_EQ(IANACS_OsTable[i].mibEnum, number);
    // A row may hold -1, a code page that is listed but has no charset number. Any other number
    // must lead to a charset row, or the step from code page to name would break.
    if (number != -1) {
      IANACS_CharsetInfo info{};
      EXPECT_EQ(0, IANACS_GetCharsetInfo(number, &info)) << IANACS_OsTable[i].codePage;
    }
  }
}

TEST(IanaCharsetInfo, NamesAndSizes) {
  struct Case {
    int32_t mib;
    int result;
    const char* name;
    // In these cases fixedWidth equals the two sizes when they agree (UTF-16: 2, 2, 2), is 0 when
    // they differ (UTF-8: 1, 4, 0), and is -1 when the sizes are not given.
    int32_t minBytes, maxBytes, fixedWidth;
  } cases[] = {
      {106, 0, "UTF-8", 1, 4, 0},        {1015, 0, "UTF-16", 2, 2, 2},
      {13, 0, "ISO-8859-10", -1, -1, -1}, {3, 0, "US-ASCII", 1, 1, 1},
      {2252, 0, "windows-1252", 1, 1, 1}, {10047, 0, "MacUkraine", -1, -1, -1},
      {16, 0, "JIS_Encoding", 1, 6, 0},  {2, 1, nullptr, -1, -1, -1},
      {107, 1, nullptr, -1, -1, -1},      {99999, 1, nullptr, -1, -1, -1},
  };
  for (const Case& c : cases) {
    // The struct starts zeroed, so the -1 sizes must have been written by the call, on failure
    // too. A failed look-up also hands back the number it was asked for, with a null name.
    IANACS_CharsetInfo info{};
    EXPECT_EQ(c.result, IANACS_GetCharsetInfo(c.mib, &info)) << c.mib;
    if (c.name) {
      EXPECT_STREQ(c.name, info.name);
    } else {
      EXPECT_EQ(nullptr, info.name);
    }
    EXPECT_EQ(c.mib, info.mibEnum);
    EXPECT_EQ(c.minBytes, info.minBytes) << c.mib;
    EXPECT_EQ(c.maxBytes, info.maxBytes) << c.mib;
    EXPECT_EQ(c.fixedWidth, info.fixedWidth) << c.mib;
  }
  IANACS_CharsetInfo info{};
  ASSERT_EQ(0, IANACS_GetCharsetInfo(10038, &info));
  EXPECT_TRUE(std::string(info.name) == "MacCyrillic" || std::string(info.name) == "MacDingbat");
  // 106 is a known number, so the failure here comes from the null out-pointer alone.
  EXPECT_EQ(1, IANACS_GetCharsetInfo(106, nullptr));
}

TEST(IanaNameToNumber, NamesAndAliasesIgnoringCase) {
  struct Case {
    const char* name;
    int32_t mib;
  } cases[] = {
      {"latin1", 4},  {"LATIN1", 4},   {"ISO8859_1", 4}, {"csASCII", 3},       {"eucJP", 18},
      {"MS_Kanji", 17}, {"GBK", 113},  {"utf-8", 106},   {"Windows-1252", 2252}, {"437", 2011},
      {"ISO_8859-2:1987", 5}, {"iso-8859-2", 5}, {"ebcdic-Latin9--euro", 2090}, {"macukraine", 10047},
  };
  for (const Case& c : cases) {
    int32_t number = 0;
    EXPECT_EQ(0, IANACS_NameToNumber(c.name, &number)) << c.name;
    EXPECT_EQ(c.mib, number) << c.name;
  }
  // Near misses: "latin" is only the start of "latin1", "latin11" runs past it, and the trailing
  // space in "UTF-8 " is not trimmed. A match must cover the whole name.
  for (const char* missing : {"no-such-charset", "", "latin", "latin11", "UTF-8 "}) {
    // Starting from 0 shows that the -1 is written by the failed call.
    int32_t number = 0;
    EXPECT_EQ(1, IANACS_NameToNumber(missing, &number)) << missing;
    EXPECT_EQ(-1, number);
  }
  int32_t number = 0;
  EXPECT_EQ(1, IANACS_NameToNumber(nullptr, &number));
  EXPECT_EQ(-1, number);
}

// The result tells two cases of -1 apart: "1361" has a row without a number and gives 0, while
// "1234" has no row and gives 1. Matching is by text, so "01252" does not find "1252".
TEST(IanaOsCodePage, CodePagesAsText) {
  struct Case {
    const char* codePage;
    int result;
    int32_t mib;
  } cases[] = {
      {"1252", 0, 2252}, {"65001", 0, 106}, {"1361", 0, -1}, {"1234", 1, -1}, {"37", 0, 2028},
      {"10000", 0, 10042}, {"950", 0, 2026}, {"", 1, -1}, {"01252", 1, -1},
  };
  for (const Case& c : cases) {
    int32_t number = 0;
    EXPECT_EQ(c.result, IANACS_OsCodePageToNumber(c.codePage, &number)) << c.codePage;
    EXPECT_EQ(c.mib, number) << c.codePage;
  }
}

namespace {

// Sets the ANSI code page for one scope. The destructor passes 0 rather than the earlier value, so
// nested guards do not bring back the outer code page.
class AnsiCodePage {
 public:
  explicit AnsiCodePage(uint32_t codePage) { PLAT_SetAnsiCodePage(codePage); }
  ~AnsiCodePage() { PLAT_SetAnsiCodePage(0); }
};

}  // namespace

// The name is used when the code page leads to a charset. Both 1361, listed with -1, and 1234, not
// listed, fall back to their decimal digits.
TEST(OsCodePageIanaName, NameOrBareNumber) {
  struct Case {
    uint32_t codePage;
    const char* text;
  } cases[] = {
      {1252, "windows-1252"}, {1361, "1361"}, {65001, "UTF-8"}, {20127, "US-ASCII"},
      {1234, "1234"},         {28605, "ISO-8859-15"}, {866, "IBM866"},
  };
  crvtest::Stack stack;
  for (const Case& c : cases) {
    AnsiCodePage acp(c.codePage);
    char buffer[64] = "junk";
    EXPECT_EQ(0, VORNNLS_GetOsCodePageIanaName(buffer, sizeof buffer, stack)) << c.codePage;
    EXPECT_STREQ(c.text, buffer);
  }
  // Falling back to the bare number is a normal result and leaves no error record.
  EXPECT_EQ(0, stack.count());
}

TEST(OsCodePageIanaName, BufferMustHoldTheWholeText) {
  crvtest::Stack stack;
  AnsiCodePage acp(1252);
  char buffer[16];
  // "windows-1252" has 12 characters, so 13 bytes is the smallest size that also holds the
  // terminator. With 12 the call fails and empties the buffer instead of cutting the name.
  EXPECT_EQ(0, VORNNLS_GetOsCodePageIanaName(buffer, 13, stack));
  EXPECT_STREQ("windows-1252", buffer);
  strcpy(buffer, "junk");
  EXPECT_EQ(1, VORNNLS_GetOsCodePageIanaName(buffer, 12, stack));
  EXPECT_STREQ("", buffer);
  // A bare number is never cut: "13" would be a different code page's text.
  AnsiCodePage unnamed(1361);
  // This second guard is built while the first is still alive, and the later setting is the one in
  // force.
  strcpy(buffer, "junk");
  EXPECT_EQ(1, VORNNLS_GetOsCodePageIanaName(buffer, 3, stack));
  EXPECT_STREQ("", buffer);
  // Four digits and the terminator fit exactly in 5 bytes.
  EXPECT_EQ(0, VORNNLS_GetOsCodePageIanaName(buffer, 5, stack));
  EXPECT_STREQ("1361", buffer);
  EXPECT_EQ(1, VORNNLS_GetOsCodePageIanaName(nullptr, 5, stack));
  EXPECT_EQ(1, VORNNLS_GetOsCodePageIanaName(buffer, 0, stack));
}
