// Application code page: the connection string, the data source's section, the [ODBC] sections
// of ODBC.INI and ODBCINST.INI (read through the real libodbcinst over fixture files), the ANSI
// code page and the windows-1252 fallback.
#include <gtest/gtest.h>

#include <string>

#include "hxutilw/appcp.h"
#include "hxutilw/odbcenv.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"
#include "support/error_stack.h"

namespace {

using hxtest::OdbcEnv;

int32_t resolve(const std::u16string& text, std::string* dsn = nullptr) {
  char* name = nullptr;
  int32_t iana = resolveConnectAppCodePage(text.data(), static_cast<uint32_t>(text.size()), &name);
  if (dsn) *dsn = name ? name : "<none>";
  releaseDsnName(name);
  return iana;
}

struct Case {
  const char16_t* connect;
  const char* fixture;
  uint32_t ansi;
  int32_t expected;
};

TEST(AppCodePage, SourcesInOrder) {
  const Case cases[] = {
      {u"DSN=x;IACP=106", "plain", 1251, 106},             // without looking at ODBC.INI
      {u"ACP=1252;APPCODEPAGE=932", "plain", 1251, 17},    // the last one wins
      {u"ACP=932;IACP=2252", "plain", 1251, 2252},         // IACP wins once reached
      {u"iacp = 5 ;DSN=x", "plain", 1251, 5},
      {u"DSN=x", "plain", 1251, 2252},                     // IANAAppCodePage=-1 is absent
      {u"DSN={x}", "plain", 1251, 2252},
      {u"DSN=z", "odbcsection", 1251, 106},                // [ODBC] of ODBC.INI
      {u"DSN=x2", "odbcsection", 1251, 2250},              // the data source's own section first
      {u"DSN=z", "inst", 1252, 2251},                      // [ODBC] of ODBCINST.INI
      {u"", "plain", 1251, 2251},                          // the ANSI code page
      {u"", "plain", 874, 2259},
      {u"", "plain", 99999, 2252},                         // a code page without a row
      {u"DSN=y", "plain", 1253, 2253},                     // AppCodePage=8 has no mapping
      {u"DSN=big", "plain", 1252, 2251},                   // a number beyond 32 bits is absent
      {u"IANA", "plain", 1251, 2251},                      // a cut keyword is no keyword
      {u"DSN=x;IACP", "plain", 1251, 2252},
      {u"IACPX=7;DSN=x", "plain", 1251, 2252},
      {u"IACP=;DSN=x", "plain", 1251, 0},                  // an empty value reads as 0
      {u"IACP=99999999999;ACP=1250", "plain", 1251, 2250},
      {u"ACP=1250;ACP=8", "plain", 1251, 2251},            // the last ACP has no mapping
      {u"PWD={x;IACP=106};DSN=x", "plain", 1251, 2252},    // nothing inside braces is a keyword
      {u"PWD={a}}b;IACP=106};DSN=x", "plain", 1251, 2252},
      {u"PWD={a;ACP=932}", "plain", 1251, 2251},
      {u"PWD={unclosed;IACP=106", "plain", 1251, 2251},
  };
  for (const Case& c : cases) {
    std::u16string text(c.connect);
    SCOPED_TRACE(std::string(text.begin(), text.end()) + " / " + c.fixture);
    OdbcEnv env(c.fixture, c.ansi);
    EXPECT_EQ(resolve(text), c.expected);
  }
}

TEST(AppCodePage, CapturesTheDataSourceName) {
  OdbcEnv env("plain", 1252);
  std::string dsn;
  resolve(u"UID=a; DSN = x ;DSN=other", &dsn);
  EXPECT_EQ(dsn, "x ");
  resolve(u"DSN={a}}b;c}", &dsn);
  EXPECT_EQ(dsn, "a}b;c");
  resolve(u"DSN=caf\u00E9", &dsn);
  EXPECT_EQ(dsn, "caf\xC3\xA9");
  resolve(u"PWD={DSN=inner}", &dsn);
  EXPECT_EQ(dsn, "<none>");
  resolve(u"DSN=x;IACP=106", &dsn);
  EXPECT_EQ(dsn, "<none>");  // the answer came from the string: nothing to hand out
}

TEST(AppCodePage, KeywordAndNumberPrimitives) {
  std::u16string text = u"IaCp";
  EXPECT_EQ(matchConnectKeyword(text.data(), text.data() + 4, u"IACP", u"iacp"), 1);
  EXPECT_EQ(matchConnectKeyword(text.data(), text.data() + 3, u"IACP", u"iacp"), 0);
  std::u16string surrogate = u"I\xD800";
  EXPECT_EQ(matchConnectKeyword(surrogate.data(), surrogate.data() + 2, u"IA", u"ia"), 0);
  const struct {
    const char16_t* text;
    int32_t value;
    size_t stop;
  } numbers[] = {{u" = 42;", 42, 5},    {u"=-7x", -7, 3},   {u"= ;", 0, 2},          {u"42", RT_IANA_NONE, 0},
                 {u"=", RT_IANA_NONE, 1}, {u"=2147483647", 2147483647, 11}, {u"=-2147483648", INT32_MIN, 12},
                 {u"=2147483648", RT_IANA_NONE, 11}};
  for (const auto& n : numbers) {
    std::u16string t(n.text);
    const char16_t* p = t.data();
    EXPECT_EQ(parseConnectNumber(&p, t.data() + t.size()), n.value) << std::string(t.begin(), t.end());
    EXPECT_EQ(static_cast<size_t>(p - t.data()), n.stop) << std::string(t.begin(), t.end());
  }
}

TEST(AppCodePage, OutOfMemoryWhileCapturingTheName) {
  OdbcEnv env("plain", 1251);
  std::u16string text = u"DSN=x";
  for (int nth = 1; nth <= 3; ++nth) {
    char* name = reinterpret_cast<char*>(1);
    int32_t iana;
    {
      crvtest::FailAllocation fail(nth);
      iana = resolveConnectAppCodePage(text.data(), static_cast<uint32_t>(text.size()), &name);
    }
    // Either the name was captured (and the section read), or there is no name at all.
    if (name != nullptr) {
      EXPECT_STREQ(name, "x");
      EXPECT_EQ(iana, 2252);
    } else {
      EXPECT_EQ(iana, 2251);
    }
    releaseDsnName(name);
  }
}

}  // namespace
