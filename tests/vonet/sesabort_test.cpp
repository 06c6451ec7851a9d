// Abort source/reason to diagnostic codes and back, and the request-kind tables.
#include "vonet/sesabort.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

#include "support/error_stack.h"

namespace {

struct AbortCase {
  uint32_t source;
  uint32_t reason;
  uint32_t diagnostic;
};

// The abort side of the table, written out by source.
const AbortCase kAbortSide[] = {
    {1, 2, 205},  {1, 3, 203},  {1, 4, 211},  {1, 17, 201}, {1, 22, 208}, {1, 44, 213}, {1, 48, 217},
    {1, 53, 215}, {1, 56, 219}, {1, 57, 221}, {1, 58, 223}, {1, 62, 250},
    {2, 2, 204},  {2, 3, 202},  {2, 4, 210},  {2, 17, 200}, {2, 22, 208}, {2, 43, 207}, {2, 44, 212},
    {2, 48, 216}, {2, 53, 214}, {2, 56, 218}, {2, 57, 220}, {2, 58, 222},
    {3, 3, 313},  {3, 7, 300},  {3, 8, 301},  {3, 9, 302},  {3, 10, 303}, {3, 11, 304}, {3, 12, 305},
    {3, 13, 306}, {3, 14, 307}, {3, 15, 308}, {3, 17, 320}, {3, 20, 310}, {3, 21, 311}, {3, 45, 312},
    {3, 49, 315}, {3, 54, 316}, {3, 55, 317}, {3, 59, 319}, {3, 60, 318}, {3, 61, 322},
    {4, 4, 251},  {4, 5, 252},  {4, 50, 253}, {4, 51, 254}, {4, 52, 255}, {4, 62, 299},
    {5, 18, 466}, {5, 46, 469}, {5, 47, 470},
    {6, 3, 405},  {6, 5, 402},  {6, 6, 406},  {6, 18, 403}, {6, 40, 400}, {6, 41, 401}, {6, 42, 404},
    {6, 62, 449},
};

TEST(AbortTable, HasItsRowsOnceEach) {
  // 77 is the 61 rows of kAbortSide plus the 16 of source 5, reasons 23 to 38. No pair may occur
  // twice, or a lookup by source and reason would have two answers.
  ASSERT_EQ(SESMGR_AbortTableRows, 77u);
  std::set<std::pair<uint32_t, uint32_t>> pairs;
  std::multiset<uint32_t> diagnostics;
  for (size_t i = 0; i < SESMGR_AbortTableRows; ++i) {
    EXPECT_TRUE(pairs.insert({SESMGR_AbortTable[i].source, SESMGR_AbortTable[i].reason}).second) << i;
    diagnostics.insert(SESMGR_AbortTable[i].diagnostic);
  }
  // 208 stands for both 1/22 and 2/22. Every other diagnostic has one row, which makes the way
  // back from a diagnostic to its pair unique.
  for (uint32_t d : diagnostics) EXPECT_EQ(diagnostics.count(d), d == 208 ? 2u : 1u) << d;
}

TEST(AbortTable, AbortToDiagnosticFollowsEveryRowOfTheAbortSide) {
  crvtest::Stack stack;
  for (const AbortCase& c : kAbortSide) {
    uint32_t diagnostic = 0;
    ASSERT_EQ(SESMGR_AbortToDiag(c.source, c.reason, &diagnostic, stack), 0) << c.source << "/" << c.reason;
    EXPECT_EQ(diagnostic, c.diagnostic) << c.source << "/" << c.reason;
  }
  // Source 5, reasons 23..38 give 450..465 in order.
  for (uint32_t reason = 23; reason <= 38; ++reason) {
    uint32_t diagnostic = 0;
    ASSERT_EQ(SESMGR_AbortToDiag(5, reason, &diagnostic, stack), 0);
    EXPECT_EQ(diagnostic, 450 + reason - 23);
  }
  EXPECT_EQ(stack.count(), 0);
}

TEST(AbortTable, DiagnosticToAbortIsTheInverseExceptFor208) {
  crvtest::Stack stack;
  for (const AbortCase& c : kAbortSide) {
    uint32_t source = 0;
    uint32_t reason = 0;
    ASSERT_EQ(SESMGR_DiagToAbort(c.diagnostic, &source, &reason, stack), 0) << c.diagnostic;
    // Two pairs share 208, so one has to win: 2/22 comes back even for the row 1/22.
    if (c.diagnostic == 208) {
      EXPECT_EQ(source, 2u);
      EXPECT_EQ(reason, 22u);
    } else {
      EXPECT_EQ(source, c.source) << c.diagnostic;
      EXPECT_EQ(reason, c.reason) << c.diagnostic;
    }
  }
}

TEST(AbortTable, ReasonsWithoutRowFallBackBySource) {
  crvtest::Stack stack;
  // Sources 1, 4 and 6 give a diagnostic even for a reason without a row. Source 4 falls back to
  // 250, the row of 1/62, and not to 299 of its own 4/62; source 6 ends at 449 as 6/62 does. This
  // counts as success, so nothing is recorded.
  const struct {
    uint32_t source, reason, diagnostic;
  } cases[] = {{1, 99, 250}, {4, 0, 250}, {6, 99, 449}, {6, 1, 449}};
  for (const auto& c : cases) {
    uint32_t diagnostic = 0;
    ASSERT_EQ(SESMGR_AbortToDiag(c.source, c.reason, &diagnostic, stack), 0);
    EXPECT_EQ(diagnostic, c.diagnostic);
  }
  EXPECT_EQ(stack.count(), 0);
}

TEST(AbortTable, UnknownPairsAndDiagnosticsFailWithTheirRecords) {
  // Sources 2, 3 and 5 have rows but no fallback, and 7 has no rows at all. Such a pair is an
  // error, and 12345 shows that the output is not written.
  const struct {
    uint32_t source, reason;
    const char* params;
  } aborts[] = {{2, 99, "AbortSource = 2, AbortReason = 99"},
                {3, 1, "AbortSource = 3, AbortReason = 1"},
                {5, 0, "AbortSource = 5, AbortReason = 0"},
                {7, 4, "AbortSource = 7, AbortReason = 4"}};
  for (const auto& c : aborts) {
    crvtest::Stack stack;
    uint32_t diagnostic = 12345;
    EXPECT_EQ(SESMGR_AbortToDiag(c.source, c.reason, &diagnostic, stack), 1);
    EXPECT_EQ(diagnostic, 12345u);
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.last()->Severity, 50);
    EXPECT_EQ(stack.last()->Id, 9);
    EXPECT_EQ(stack.last()->Origin, 52);
    EXPECT_STREQ(stack.last()->Params, c.params);
  }
  // No row has these diagnostics. The 77s show that a failed lookup leaves both outputs as they
  // were.
  for (uint32_t diagnostic : {206u, 209u, 309u, 468u, 0u}) {
    crvtest::Stack stack;
    uint32_t source = 77;
    uint32_t reason = 77;
    EXPECT_EQ(SESMGR_DiagToAbort(diagnostic, &source, &reason, stack), 1);
    EXPECT_EQ(source, 77u);
    EXPECT_EQ(reason, 77u);
    ASSERT_EQ(stack.count(), 1);
    EXPECT_EQ(stack.last()->Id, 10);
    EXPECT_EQ(stack.last()->Origin, 52);
    // Params starts with the diagnostic in decimal; strtoul stops at whatever follows the digits.
    EXPECT_EQ(std::strtoul(stack.last()->Params, nullptr, 10), diagnostic);
  }
}

TEST(RequestKinds, MapBothWaysAndLeaveUnknownValuesAlone) {
  // The two directions are not full inverses. Kinds 10 and 11 both become type 8, which goes back
  // to 10; kind 8 becomes type 9, which has no way back. The output is the first argument here and
  // the last in the other function.
  const std::pair<uint32_t, uint32_t> kindToType[] = {{1, 1}, {2, 3}, {3, 7}, {4, 2}, {5, 5},
                                                      {7, 4}, {8, 9}, {9, 6}, {10, 8}, {11, 8}};
  for (auto [kind, type] : kindToType) {
    uint32_t out = 0;
    EXPECT_EQ(SESMGR_ReqKindToSessionReqType(&out, kind), 0);
    EXPECT_EQ(out, type) << kind;
  }
  const std::pair<uint32_t, uint32_t> typeToKind[] = {{1, 1}, {2, 4}, {3, 2}, {4, 7},
                                                      {5, 5}, {6, 9}, {7, 3}, {8, 10}};
  for (auto [type, kind] : typeToKind) {
    uint32_t out = 0;
    EXPECT_EQ(SESMGR_SessionEventToEvent(type, &out), 0);
    EXPECT_EQ(out, kind) << type;
  }
  // An unknown value is no failure: the call returns 0 and out still reads 0. A caller has to look
  // at the value, since the return code does not tell.
  for (uint32_t kind : {0u, 6u, 12u, 0xFFFFFFFFu}) {
    uint32_t out = 0;
    EXPECT_EQ(SESMGR_ReqKindToSessionReqType(&out, kind), 0);
    EXPECT_EQ(out, 0u) << kind;
  }
  for (uint32_t type : {0u, 9u, 0xFFFFFFFFu}) {
    uint32_t out = 0;
    EXPECT_EQ(SESMGR_SessionEventToEvent(type, &out), 0);
    EXPECT_EQ(out, 0u) << type;
  }
}

}  // namespace
