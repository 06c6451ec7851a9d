// Out of memory in the strings and containers: the growth fails with 1, the allocator's HY001
// state is all that is reported, and no text stands in for the data.
#include <gtest/gtest.h>

#include "hxutilw/diagcapture.h"
#include "hxutilw/rtarray.h"
#include "hxutilw/rterror.h"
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
