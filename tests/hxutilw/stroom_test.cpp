// Out of memory in the strings and containers: the growth fails with 1, the allocator's HY001
// state is all that is reported, and no text stands in for the data.
#include <gtest/gtest.h>

#include <string>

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

// Every reader of a string a rewriter left behind, run under the sanitizers: a null text with a
// length would be read through null or past its block here.
void readUtf16(RtStringW& s) {
  RtStringW other;
  ASSERT_EQ(other.assignZ(u"abc"), 0);
  (void)s.hash();
  (void)s.compare(&other);
  (void)s.findChar(u'x', 0);
  (void)s.find(u"xy", 0);
  (void)s.toMultiByte(RtEncodingUtf8);
  if (s.replace(0, 1, u"q", 1) == 0) {
    (void)s.replaceAll(u"x", u"yy");
  }
}

void readNarrow(RtString& s) {
  RtString other;
  ASSERT_EQ(other.assign("abc", 3), 0);
  (void)s.hash();
  (void)s.compare(&other);
  (void)s.findChar('x', 0);
  (void)strCompareNA(s.text, s.length, other.text, other.length);
  (void)s.append("z", 1);
}

// What a string must look like whatever failed: a null text has no length; a text holds its
// length and terminator inside its capacity.
template <typename Str>
void expectConsistent(const Str& s, int nth) {
  if (s.text == nullptr) {
    EXPECT_EQ(s.length, 0u) << "allocation " << nth;
    EXPECT_EQ(s.capacity, 0u) << "allocation " << nth;
  } else {
    EXPECT_LT(s.length, s.capacity) << "allocation " << nth;
  }
}

// The injector steps through every allocation of a rewriting run (two gap growths, quoting, the
// closing shrink), in both families.  A failed growth leaves the target empty, and the rewriter
// refuses further writes rather than write into a buffer that is gone.
TEST(StringsOutOfMemory, FailedGapGrowthNeverLeavesNullTextWithALength) {
  const std::u16string wideFiller(600, u'x');
  int nth = 1;
  for (; nth < 50; ++nth) {
    hxtest::DiagCapture diags;
    RtStringW target;
    ASSERT_EQ(target.assignZ(u"abc'd"), 0);
    {
      crvtest::FailAllocation fail(nth);
      RtStringRewriterW rewriter(&target);
      rewriter.keep(1);
      int failed = rewriter.append(wideFiller.data(), 600);
      rewriter.keep(1);
      failed |= rewriter.append(wideFiller.data(), 600);
      failed |= rewriter.appendQuoted(u"it's", 4, u'\'');
      rewriter.keep(3);
      failed |= rewriter.append(u"!", 1);
      if (failed) {
        EXPECT_EQ(rewriter.append(u"?", 1), 1) << "allocation " << nth;
      }
    }
    expectConsistent(target, nth);
    readUtf16(target);
    if (!currentErrorList()->allocationFailed()) break;  // the run needed fewer allocations
  }
  EXPECT_GT(nth, 2);
  EXPECT_LT(nth, 50);

  const std::string narrowFiller(600, 'x');
  for (nth = 1; nth < 50; ++nth) {
    hxtest::DiagCapture diags;
    RtString target;
    ASSERT_EQ(target.assign("abcd", 4), 0);
    {
      crvtest::FailAllocation fail(nth);
      RtStringRewriter rewriter(&target);
      rewriter.keep(1);
      int failed = rewriter.append(narrowFiller.data(), 600);
      rewriter.keep(1);
      failed |= rewriter.append(narrowFiller.data(), 600);
      rewriter.keep(2);
      failed |= rewriter.append("!", 1);
      if (failed) {
        EXPECT_EQ(rewriter.append("?", 1), 1) << "allocation " << nth;
      }
    }
    expectConsistent(target, nth);
    if (target.text == nullptr) {
      EXPECT_EQ(target.secondLength, 0u) << "allocation " << nth;
    }
    readNarrow(target);
    if (!currentErrorList()->allocationFailed()) break;
  }
  EXPECT_GT(nth, 2);
  EXPECT_LT(nth, 50);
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
