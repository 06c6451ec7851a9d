// The ANSI code page stand-in: setter over environment over locale, and the codeset spellings.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <string>

#include "platform/ansi_codepage.h"

namespace {

// Keeps the environment variable and the override as the test found them.
class AnsiCodePageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = getenv(PLAT_ANSI_CODEPAGE_ENV);
    hadValue_ = old != nullptr;
    if (hadValue_) saved_ = old;
    unsetenv(PLAT_ANSI_CODEPAGE_ENV);
    PLAT_SetAnsiCodePage(0);
  }
  void TearDown() override {
    PLAT_SetAnsiCodePage(0);
    if (hadValue_) {
      setenv(PLAT_ANSI_CODEPAGE_ENV, saved_.c_str(), 1);
    } else {
      unsetenv(PLAT_ANSI_CODEPAGE_ENV);
    }
  }

 private:
  bool hadValue_ = false;
  std::string saved_;
};

// Runs the calling thread in a locale of its own (the process locale is left alone).
class ThreadLocale {
 public:
  explicit ThreadLocale(const char* name) : locale_(newlocale(LC_CTYPE_MASK, name, nullptr)) {
    if (locale_ != nullptr) previous_ = uselocale(locale_);
  }
  ~ThreadLocale() {
    if (locale_ != nullptr) {
      uselocale(previous_);
      freelocale(locale_);
    }
  }
  bool ok() const { return locale_ != nullptr; }

 private:
  locale_t locale_;
  locale_t previous_ = nullptr;
};

}  // namespace

TEST_F(AnsiCodePageTest, DefaultFollowsTheThreadsLocaleCodeset) {
  {
    ThreadLocale c("C");
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(20127u, PLAT_GetACP());
    PLAT_AnsiCodePage info = PLAT_GetAnsiCodePage();
    EXPECT_EQ(3, info.ianaNumber);
    EXPECT_STREQ("US-ASCII", info.name);
  }
  ThreadLocale utf8("C.UTF-8");
  if (!utf8.ok()) GTEST_SKIP() << "no C.UTF-8 locale";
  EXPECT_EQ(65001u, PLAT_GetACP());
  EXPECT_EQ(106, PLAT_GetAnsiCodePage().ianaNumber);
}

TEST_F(AnsiCodePageTest, EnvironmentOverridesLocaleAndSetterOverridesBoth) {
  ThreadLocale c("C");
  setenv(PLAT_ANSI_CODEPAGE_ENV, "1251", 1);
  EXPECT_EQ(1251u, PLAT_GetACP());
  setenv(PLAT_ANSI_CODEPAGE_ENV, "iso-8859-2", 1);
  EXPECT_EQ(28592u, PLAT_GetACP());
  // A code page we cannot describe is still the code page asked for.
  setenv(PLAT_ANSI_CODEPAGE_ENV, "1361", 1);
  EXPECT_EQ(1361u, PLAT_GetACP());
  PLAT_AnsiCodePage unknown = PLAT_GetAnsiCodePage();
  EXPECT_EQ(-1, unknown.ianaNumber);
  EXPECT_EQ(nullptr, unknown.name);
  // Values that are neither a code page nor a known codeset are ignored.
  for (const char* junk : {"12x", "-5", "70000", "0", "no-such-charset", " 1252"}) {
    setenv(PLAT_ANSI_CODEPAGE_ENV, junk, 1);
    EXPECT_EQ(20127u, PLAT_GetACP()) << junk;
  }
  setenv(PLAT_ANSI_CODEPAGE_ENV, "1251", 1);
  PLAT_SetAnsiCodePage(1252);
  EXPECT_EQ(1252u, PLAT_GetACP());
  EXPECT_STREQ("windows-1252", PLAT_GetAnsiCodePage().name);
  PLAT_SetAnsiCodePage(0);
  EXPECT_EQ(1251u, PLAT_GetACP());
}

TEST(AnsiCodePageTable, CodesetSpellings) {
  struct Case {
    const char* codeset;
    uint32_t codePage;
  } cases[] = {
      {"UTF-8", 65001},      {"utf8", 65001},     {"ANSI_X3.4-1968", 20127}, {"ISO-8859-1", 28591},
      {"ISO8859-15", 28605}, {"CP1252", 1252},    {"windows-1250", 1250},    {"KOI8-R", 20866},
      {"EUC-JP", 51932},     {"Shift_JIS", 932},  {"GB18030", 54936},        {"BIG5", 950},
      {"EUC-KR", 51949},     {"TIS-620", 874},    {"EUC-TW", 0},             {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.codePage, PLAT_CodesetToCodePage(c.codeset)) << c.codeset;
  EXPECT_EQ(0u, PLAT_CodesetToCodePage(nullptr));
  PLAT_AnsiCodePage latin2 = PLAT_DescribeCodePage(28592);
  EXPECT_EQ(5, latin2.ianaNumber);
  EXPECT_STREQ("ISO-8859-2", latin2.name);
}
