// The ANSI code page's IANA name: the table's name, or the bare number where it has none.
#include <gtest/gtest.h>

#include <cstring>

#include "VOCV/vonls.h"
#include "platform/ansi_codepage.h"
#include "support/error_stack.h"

namespace {

// Sets the code page for a scope and puts 0 back at its end, not the value before. Where two
// overlap, the later one counts until the first of them ends.
class AnsiCodePage {
 public:
  explicit AnsiCodePage(uint32_t codePage) { PLAT_SetAnsiCodePage(codePage); }
  ~AnsiCodePage() { PLAT_SetAnsiCodePage(0); }
};

}  // namespace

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
    // The old content shows that the call really wrote the buffer.
    char buffer[64] = "junk";
    EXPECT_EQ(0, VORNNLS_GetOsCodePageIanaName(buffer, sizeof buffer, stack)) << c.codePage;
    EXPECT_STREQ(c.text, buffer);
  }
  EXPECT_EQ(0, stack.count());
}

TEST(OsCodePageIanaName, BufferMustHoldTheWholeText) {
  crvtest::Stack stack;
  AnsiCodePage acp(1252);
  char buffer[16];
  // windows-1252 has 12 characters, so 13 bytes with the terminator just fit. With 12 the call
  // fails and leaves an empty string, not a cut name.
  EXPECT_EQ(0, VORNNLS_GetOsCodePageIanaName(buffer, 13, stack));
  EXPECT_STREQ("windows-1252", buffer);
  strcpy(buffer, "junk");
  EXPECT_EQ(1, VORNNLS_GetOsCodePageIanaName(buffer, 12, stack));
  EXPECT_STREQ("", buffer);
  // A bare number is never cut: "13" would be a different code page's text.
  AnsiCodePage unnamed(1361);
  strcpy(buffer, "junk");
  EXPECT_EQ(1, VORNNLS_GetOsCodePageIanaName(buffer, 3, stack));
  EXPECT_STREQ("", buffer);
  // Four digits and the terminator need five bytes.
  EXPECT_EQ(0, VORNNLS_GetOsCodePageIanaName(buffer, 5, stack));
  EXPECT_STREQ("1361", buffer);
  // A null buffer and a zero size are failures, not a way to ask for the length.
  EXPECT_EQ(1, VORNNLS_GetOsCodePageIanaName(nullptr, 5, stack));
  EXPECT_EQ(1, VORNNLS_GetOsCodePageIanaName(buffer, 0, stack));
}
