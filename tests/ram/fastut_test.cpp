// Byte primitives: alignment paths of the copies, unsigned comparisons, the swap's chunking.
#include "ram/fastut.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(FastUt, CopyIsExactForEveryAlignmentAndLength) {
  alignas(8) unsigned char source[64];
  // Since 7 is odd, the 64 values all differ modulo 256, so a copy shifted by any number of bytes
  // is detected.
  for (int i = 0; i < 64; ++i) source[i] = static_cast<unsigned char>(i * 7 + 1);
  for (size_t so = 0; so < 8; ++so)
    for (size_t to = 0; to < 8; ++to)
      for (size_t n : {0u, 1u, 3u, 8u, 17u, 40u}) {
        alignas(8) unsigned char target[64];
        // No source byte equals 0xEE (238): i * 7 + 1 reaches neither 238 nor 494 for a whole i. A
        // byte written too far therefore cannot pass for filler.
        std::memset(target, 0xEE, sizeof target);
        fastMemCopy(target + to, source + so, n);
        ASSERT_EQ(std::memcmp(target + to, source + so, n), 0) << so << " " << to << " " << n;
        if (to + n < sizeof target) {
          ASSERT_EQ(target[to + n], 0xEE);  // nothing beyond
        }
        // Refilled so that copyMemory cannot pass on bytes left by the first copy.
        std::memset(target, 0xEE, sizeof target);
        copyMemory(target + to, source + so, n);
        ASSERT_EQ(std::memcmp(target + to, source + so, n), 0);
      }
}

TEST(FastUt, BackwardCopyServesOverlapTowardsHigherAddresses) {
  char text[] = "abcdef__";
  // A forward byte copy would read bytes it had already overwritten and give "abababab".
  fastMemCopyBackward(text + 2, text, 6);
  EXPECT_EQ(std::string(text, 8), "ababcdef");
}

TEST(FastUt, ComparisonsAreUnsigned) {
  // As signed chars these would be -128 and 127, and the order would be reversed.
  const unsigned char hi[] = {0x80}, lo[] = {0x7F};
  EXPECT_EQ(fastMemCompare(hi, lo, 1), 1);
  EXPECT_EQ(fastMemCompare(lo, hi, 1), -1);
  EXPECT_EQ(fastMemCompare(hi, lo, 0), 0);
  EXPECT_EQ(fastMemEqual(hi, lo, 0), 1);
  EXPECT_EQ(fastMemEqual(hi, lo, 1), 0);
  EXPECT_EQ(fastStrCompare("\x80", "\x7F"), 1);
  EXPECT_EQ(fastStrCompare("ab", "abc"), -1);
  EXPECT_EQ(fastStrCompare("abc", "abc"), 0);
}

TEST(FastUt, SwapCrossesItsChunkSize) {
  std::vector<unsigned char> a(1300, 1), b(1300, 2);
  // Marks the last byte, so a swap that drops the remainder after its full chunks fails.
  a[1299] = 9;
  fastMemSwap(a.data(), b.data(), a.size());
  EXPECT_EQ(a[0], 2);
  EXPECT_EQ(a[1299], 2);
  EXPECT_EQ(b[1299], 9);
  EXPECT_EQ(b[600], 1);
}

TEST(FastUt, StringCopyReturnsTheTerminatorAndCatAppends) {
  char buffer[16];
  char* end = fastStrCopy(buffer, "abc");
  EXPECT_EQ(end, buffer + 3);
  fastStrCat(buffer, "de");
  EXPECT_STREQ(buffer, "abcde");
  EXPECT_EQ(fastStrLen(buffer), 5u);
  uint32_t words[3] = {1, 2, 3};
  // The count is in 32-bit words, not bytes, so the third word must survive.
  fastDwordZero(words, 2);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[2], 3u);
}

}  // namespace
