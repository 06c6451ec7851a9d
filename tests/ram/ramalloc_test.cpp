// Framework allocator: sizes, duplicators, resize failure, and the out-of-memory hook.
#include "ram/ramalloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/error_stack.h"

namespace {

// Global because the hook is a plain function pointer and cannot carry state; SetUp resets it for
// each test.
int g_reports = 0;
void countReport() { ++g_reports; }

class RamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_reports = 0;
    ramSetOutOfMemoryHook(&countReport);
  }
  // The hook is process-wide, so it is removed before other tests run.
  void TearDown() override { ramSetOutOfMemoryHook(nullptr); }
};

TEST_F(RamTest, ZeroSizeGivesAUsableBlock) {
  auto* block = static_cast<unsigned char*>(ramAlloc(0));
  ASSERT_NE(block, nullptr);
  block[0] = 0x5A;  // one byte is ours (ASan checks)
  ramFree(block);
  auto* zeroed = static_cast<unsigned char*>(ramAllocZeroed(0));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(zeroed[0], 0);
  ramFree(zeroed);
  ramFree(nullptr);
  ramFreeIfSet(nullptr);
  EXPECT_EQ(g_reports, 0);
}

TEST_F(RamTest, CountedDuplicatorsStopAtNulAndAlwaysTerminate) {
  struct Case {
    const char* text;
    size_t n;
    // With n = 5 the copy must stop at the terminator of "abc" and not read on; with n = 2 it must
    // add a terminator the source does not have there.
    const char* expect;
  } cases[] = {{"abc", 5, "abc"}, {"abc", 2, "ab"}, {"abc", 0, ""}, {"abc", 3, "abc"}};
  for (const Case& c : cases) {
    RamHolder<char> copy(ramDupA(c.text, c.n));
    ASSERT_TRUE(copy);
    EXPECT_STREQ(copy.get(), c.expect) << c.text << " n=" << c.n;
  }
  RamHolder<char16_t> w(ramDupW(u"xyz", 2));
  EXPECT_EQ(std::u16string(w.get()), u"xy");
  RamHolder<char16_t> s(ramStrDupW(u"hello"));
  EXPECT_EQ(std::u16string(s.get()), u"hello");
  // A null source gives an empty string, not a null result.
  RamHolder<char> a(ramStrDupA(nullptr));
  ASSERT_TRUE(a);
  EXPECT_STREQ(a.get(), "");
}

TEST_F(RamTest, WidenIsZeroExtendedAndNarrowKeepsTheLowByte) {
  // The literal is split because "\xE9a" would be read as one longer hex escape. A sign-extending
  // copy would turn 0xE9 into 0xFFE9.
  const char latin[] = "\xE9" "a";
  RamHolder<char16_t> wide(ramStrDupWiden(latin));
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide.get()[0], u'\u00E9');
  EXPECT_EQ(wide.get()[1], u'a');
  EXPECT_EQ(wide.get()[2], 0);

  const char16_t text[] = {u'A', 0x0142, 0};
  RamHolder<char> narrow(ramDupNarrow(text, 2));
  ASSERT_TRUE(narrow);
  // Three bytes are compared, so the terminator is checked too; 0x0142 is cut to 0x42, 'B'.
  EXPECT_EQ(std::memcmp(narrow.get(), "\x41\x42", 3), 0);
  RamHolder<char> z(ramDupNarrowZ(text));
  EXPECT_STREQ(z.get(), "AB");
}

TEST_F(RamTest, FailedAllocationReportsOnceAndReturnsNull) {
  {
    // Fails only the next allocation; the scope ends the injection before the counter is checked.
    crvtest::FailAllocation fail(1);
    EXPECT_EQ(ramAlloc(10), nullptr);
  }
  EXPECT_EQ(g_reports, 1);
  {
    crvtest::FailAllocation fail(1);
    EXPECT_EQ(ramDupA("abc", 3), nullptr);
  }
  EXPECT_EQ(g_reports, 2);
  // A count whose block cannot exist is exhaustion, not a small wrapped block.
  EXPECT_EQ(ramDupW(u"x", SIZE_MAX / 2), nullptr);
  // With a terminator, SIZE_MAX / 2 characters of two bytes need SIZE_MAX + 1 bytes, which wraps
  // to 0 in size_t. This counts as a report although no injector is active.
  EXPECT_EQ(g_reports, 3);
}

TEST_F(RamTest, ResizeKeepsContentsAndFailureReleasesTheBlock) {
  void* block = ramAlloc(4);
  std::memcpy(block, "abc", 4);
  ASSERT_EQ(ramResize(&block, 4096), 0);
  EXPECT_STREQ(static_cast<char*>(block), "abc");
  {
    crvtest::FailAllocation fail(1);
    // Unlike realloc, a failed resize gives up the old block, so a caller must not count on its
    // contents afterwards.
    EXPECT_EQ(ramResize(&block, 1 << 20), 1);
  }
  // The pointer is null and the old block was released (the leak checker of the sanitizer
  // build would catch it otherwise).
  EXPECT_EQ(block, nullptr);
  // Only the failure was reported; the successful resize added nothing.
  EXPECT_EQ(g_reports, 1);
  // A null block is simply allocated.
  ASSERT_EQ(ramResize(&block, 8), 0);
  ramFree(block);
}

TEST_F(RamTest, NoHookMeansOnlyANullResult) {
  // Undoes the hook that SetUp installed, so the counter must stay at 0 while the allocation still
  // fails.
  ramSetOutOfMemoryHook(nullptr);
  crvtest::FailAllocation fail(1);
  EXPECT_EQ(ramAlloc(1), nullptr);
  EXPECT_EQ(g_reports, 0);
}

}  // namespace
