// Out of memory in the strings and containers: the growth fails with 1, the allocator's HY001
// state is all that is reported, and no text stands in for the data.
#include <gtest/gtest.h>

#include "hxutilw/diagcapture.h"
#include "hxutilw/rtarray.h"
#include "hxutilw/rterror.h"
#include "hxutilw/rtstra.h"
#include "hxutilw/rtstrw.h"
#include "support/error_stack.h"

namespace {

TEST(StringsOutOfMemory, FailedGrowthLeavesAnEmptyString) {
  hxtest::DiagCapture diags;
  RtStringW s;
  ASSERT_EQ(s.assignZ(u"abc"), 0);
  {
    crvtest::FailAllocation fail(1);
    EXPECT_EQ(s.appendZ(u"defgh"), 1);
  }
  EXPECT_EQ(s.text, nullptr);
  EXPECT_EQ(s.length, 0u);
  EXPECT_EQ(diags.size(), 0u);  // nothing posted besides the allocator's state
  RtErrorList* list = currentErrorList();
  ASSERT_NE(list, nullptr);
  EXPECT_TRUE(list->allocationFailed());
  ASSERT_EQ(s.appendZ(u"ok"), 0);  // usable again
}

TEST(StringsOutOfMemory, NarrowCopyFailsInsteadOfCarryingAText) {
  hxtest::DiagCapture diags;
  RtStringW s;
  ASSERT_EQ(s.assignZ(u"data"), 0);
  crvtest::FailAllocation fail(1);
  EXPECT_EQ(s.toMultiByte(RtEncodingUtf8), nullptr);
}

// A size no string may have fails with 2716, as growth past the cap does: a caller's failure is
// never left without a diagnostic.  The texts are never read.
TEST(StringsOutOfMemory, SizesBeyondTheCapAreReported) {
  const char16_t* wide = u"x";
  const char* narrow = "x";
  struct Case {
    const char* what;
    int (*call)(const char16_t*, const char*);
  } cases[] = {
      {"assign", [](const char16_t* w, const char*) { RtStringW s; return s.assign(w, 0xFFFFFFFFu); }},
      {"assignMultiByte", [](const char16_t*, const char* n) { RtStringW s; return s.assignMultiByte(n, 0xFFFFFFF0u, RtEncodingUtf8); }},
      {"reserve", [](const char16_t*, const char*) { RtStringW s; return s.reserve(0xFFFFFFFFu); }},
      {"narrow assign", [](const char16_t*, const char* n) { RtString s; return s.assign(n, 0xFFFFFFFFu); }},
      {"narrow reserve", [](const char16_t*, const char*) { RtString s; return s.reserve(0xFFFFFFFFu, RtEncodingAnsi); }},
  };
  for (const Case& c : cases) {
    hxtest::DiagCapture diags;
    EXPECT_EQ(c.call(wide, narrow), 1) << c.what;
    EXPECT_EQ(diags.ids(), std::vector<uint16_t>{RT_MSG_STRING_TOO_LARGE}) << c.what;
  }  // A narrow copy that no block could hold (only the length is looked at before the refusal).
  hxtest::DiagCapture diags;
  RtStringW huge;
  huge.length = 0x7FFFFFF0u;
  EXPECT_EQ(huge.toMultiByte(RtEncodingUtf8), nullptr);
  EXPECT_EQ(huge.toMultiByte(RtEncodingAnsi), nullptr);
  huge.length = 0;
  EXPECT_EQ(diags.ids(), (std::vector<uint16_t>{RT_MSG_STRING_TOO_LARGE, RT_MSG_STRING_TOO_LARGE}));
}

TEST(StringsOutOfMemory, ArrayGrowthFailureKeepsTheArray) {
  hxtest::DiagCapture diags;
  RtValueArray array;
  ASSERT_EQ(array.init(1), 0);
  ASSERT_EQ(array.appendValue(5), 0);
  {
    crvtest::FailAllocation fail(1);
    EXPECT_EQ(array.appendValue(6), 1);
  }
  EXPECT_EQ(array.count, 1u);
  EXPECT_EQ(array.valueAt(0), 5u);
}

}  // namespace
