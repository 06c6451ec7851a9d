// SQL text through the application's translation library: copies translated as they are in
// Unicode mode 1, by way of the application code page in mode 3, the UTF-16 forms, no library,
// and allocation failures.  The library of the framework's tests upper-cases ASCII letters on the
// way from the data source and lower-cases them on the way to it.
#include <gtest/gtest.h>

#include <string>

#include "hxutilw/ucnvconv.h"
#include "info_support.h"
#include "support/fail_nth.h"

using crvtest::InfoConnection;

namespace {

std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

class TranslateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(c_->loadTranslationLibrary(Widen(CRV_TRANSLATE_LIBRARY).c_str()), 0);
    ASSERT_NE(c_->translationLibrary, nullptr);
  }
  void TearDown() override { c_->unloadTranslationLibrary(); }
  static std::string Take(char* text) {
    std::string s = text != nullptr ? text : "(null)";
    ramFree(text);
    return s;
  }
  static std::u16string TakeW(char16_t* text) {
    std::u16string s = text != nullptr ? text : u"(null)";
    ramFree(text);
    return s;
  }
  InfoConnection c_;
};

TEST_F(TranslateTest, ModeOneTranslatesACopy) {
  c_->unicodeMode = 1;
  const char text[] = "Select \xC3\xA9t\xC3\xA9 From T";
  EXPECT_EQ(Take(c_->toDataSourceText(text, nullptr)), "select \xC3\xA9t\xC3\xA9 from t");
  EXPECT_EQ(Take(c_->fromDataSourceText(text, nullptr)), "SELECT \xC3\xA9T\xC3\xA9 FROM T");
  EXPECT_EQ(std::string(text), "Select \xC3\xA9t\xC3\xA9 From T") << "the caller's text stays";
  EXPECT_EQ(Take(c_->fromDataSourceText("", nullptr)), "");
  EXPECT_EQ(c_->fromDataSourceText(nullptr, nullptr), nullptr);
}

TEST_F(TranslateTest, ModeThreeGoesThroughTheApplicationCodePage) {
  c_->unicodeMode = 3;
  c_->applicationCodePage = 4;  // ISO-8859-1
  c_->maxBytesPerChar = 1;
  CharConverter converter;
  ASSERT_EQ(converter.init(31), 0);
  // Two characters of UTF-8 are one byte each in the code page and come back whole.
  EXPECT_EQ(Take(c_->fromDataSourceText("caf\xC3\xA9 \xC3\xBC", &converter)), "CAF\xC3\xA9 \xC3\xBC");
  EXPECT_EQ(Take(c_->toDataSourceText("CAF\xC3\xA9", &converter)), "caf\xC3\xA9");
  // Without any converter there is nothing to go through.
  CharConverter* own = c_->characterConverter;
  c_->characterConverter = nullptr;
  EXPECT_EQ(c_->fromDataSourceText("x", nullptr), nullptr);
  c_->characterConverter = own;
}

TEST_F(TranslateTest, TheWideFormsGoThroughUtf8) {
  c_->unicodeMode = 1;
  EXPECT_EQ(TakeW(c_->toDataSourceTextW(u"ABC \u00C9 \U0001F600", nullptr)), u"abc \u00C9 \U0001F600");
  EXPECT_EQ(TakeW(c_->fromDataSourceTextW(u"abc", nullptr)), u"ABC");
}

TEST_F(TranslateTest, WithoutALibraryTheTextIsCopied) {
  c_->unloadTranslationLibrary();
  c_->unicodeMode = 1;
  EXPECT_EQ(Take(c_->toDataSourceText("Mixed", nullptr)), "Mixed");
}

TEST_F(TranslateTest, AFailedAllocationGivesNull) {
  c_->unicodeMode = 1;
  int n = 1;
  for (; n < 20; ++n) {
    char16_t* out = nullptr;
    bool fired = false;
    {
      crvtest::FailNth fail(n);
      out = c_->fromDataSourceTextW(u"abc", nullptr);
      fired = crvtest::FailNth::Fired();
    }
    if (!fired) {
      EXPECT_EQ(TakeW(out), u"ABC");
      break;
    }
    EXPECT_EQ(out, nullptr) << n;
    ramFree(out);
  }
  EXPECT_EQ(TakeW(c_->fromDataSourceTextW(u"abc", nullptr)), u"ABC");
  EXPECT_GT(n, 3) << "the UTF-8 copy, the translated copy and the UTF-16 result";
}

}  // namespace
