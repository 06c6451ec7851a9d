// Error stack and memory wrappers: ordering, growth, the emergency record and its cuts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/error_stack.h"

using crvtest::FailAllocation;
using crvtest::Stack;

namespace {

// The origin matters: a record of ERRLIB_ORIGIN_STRING goes into the list, while one of
// ERRLIB_ORIGIN_MEMORY goes into the emergency record. The names are optional and stay null unless
// a test searches by them.
void pushPlain(ERRLIB_ErrorStack* stack, int32_t id, const char* from = nullptr, const char* in = nullptr) {
  ASSERT_EQ(0, ERRLIB_ErrorStack_Push(stack, 50, id, ERRLIB_ORIGIN_STRING, nullptr, from, in, 7, nullptr));
}

// A popped record belongs to the caller, so its id is read before it is destroyed. Minus 1 means
// that nothing was left to pop; the tests push positive ids only.
int32_t popFirstId(ERRLIB_ErrorStack* stack) {
  ERRLIB_Error* record = nullptr;
  if (ERRLIB_ErrorStack_PopFirst(stack, &record) != 0) return -1;
  int32_t id = record->Id;
  ERRLIB_Error_Destroy(record, stack);
  return id;
}

}  // namespace

TEST(ErrorStack, CreateGivesEmptyStackWithEmergencyBuffers) {
  Stack s;
  ASSERT_NE(nullptr, s.get());
  EXPECT_EQ(0, s.count());
  EXPECT_EQ(20, s.get()->capacity);
  EXPECT_EQ(ERRLIB_ORIGIN_MEMORY, s.get()->emergency.Origin);
  EXPECT_STREQ("", s.get()->emergency.InFunction);
  EXPECT_EQ(1, ERRLIB_ErrorStack_Create(nullptr));
}

TEST(ErrorStack, CreateFailsCleanlyWhenAnyAllocationFails) {
  // Building a stack takes at least six allocations, since the sixth failure must still make the
  // call fail. Failing them one at a time covers the half-built states in between.
  for (int nth = 1; nth <= 6; ++nth) {
    FailAllocation fail(nth);
    ERRLIB_ErrorStack* stack = nullptr;
    EXPECT_EQ(1, ERRLIB_ErrorStack_Create(&stack)) << nth;
    EXPECT_EQ(nullptr, stack) << nth;
  }
}

TEST(ErrorStack, NullStackIsRefusedEverywhere) {
  ERRLIB_Error* record = nullptr;
  int32_t n = 0;
  // Starts at a plausible index, so the check for -1 shows that even a refused search resets it.
  int32_t index = 5;
  EXPECT_EQ(1, ERRLIB_ErrorStack_Push(nullptr, 50, 1, 8, "x", nullptr, nullptr, 1, nullptr));
  EXPECT_EQ(1, ERRLIB_ErrorStack_GetCount(nullptr, &n));
  EXPECT_EQ(1, ERRLIB_ErrorStack_PopFirst(nullptr, &record));
  EXPECT_EQ(1, ERRLIB_ErrorStack_PopLast(nullptr, &record));
  EXPECT_EQ(1, ERRLIB_ErrorStack_PeekLast(nullptr, &record));
  EXPECT_EQ(1, ERRLIB_ErrorStack_Find(nullptr, 50, 1, 8, nullptr, nullptr, &index, &record));
  EXPECT_EQ(-1, index);
  EXPECT_EQ(1, ERRLIB_ErrorStack_Clear(nullptr));
  EXPECT_EQ(1, ERRLIB_ErrorStack_Destroy(nullptr));
}

TEST(ErrorStack, PushCopiesTextsAndFields) {
  Stack s;
  std::string description = "bad thing";
  ASSERT_EQ(0, ERRLIB_ErrorStack_Push(s, 10, 42, ERRLIB_ORIGIN_SESSION, description.c_str(), "from", "in", 99, "p1"));
  description[0] = 'X';  // the record holds its own copy
  const ERRLIB_Error* r = s.last();
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(10, r->Severity);
  EXPECT_EQ(42, r->Id);
  EXPECT_EQ(ERRLIB_ORIGIN_SESSION, r->Origin);
  EXPECT_STREQ("bad thing", r->Description);
  EXPECT_STREQ("from", r->FromFunction);
  EXPECT_STREQ("in", r->InFunction);
  EXPECT_STREQ("p1", r->Params);
  EXPECT_EQ(99, r->Line);
  EXPECT_NE(0u, r->Time);
}

TEST(ErrorStack, TwentyOnePushesGrowOnceAndKeepOrder) {
  Stack s;
  for (int32_t i = 1; i <= 21; ++i) pushPlain(s, i);
  // The list starts with room for 20 and the 21st push adds 10 places, so one growth gives 30.
  EXPECT_EQ(30, s.get()->capacity);
  EXPECT_EQ(21, s.count());
  // The place behind the newest record lies in the grown part and must be null, not leftover
  // memory.
  EXPECT_EQ(nullptr, s.get()->list[21]);
  for (int32_t i = 1; i <= 21; ++i) EXPECT_EQ(i, popFirstId(s));
  EXPECT_EQ(-1, popFirstId(s));
}

TEST(ErrorStack, PopLastAndPeekLastTakeTheNewest) {
  Stack s;
  pushPlain(s, 1);
  pushPlain(s, 2);
  ERRLIB_Error* record = nullptr;
  // Peeking leaves the record in the stack, which still owns it, so it is not destroyed here. The
  // popped one below is.
  ASSERT_EQ(0, ERRLIB_ErrorStack_PeekLast(s, &record));
  EXPECT_EQ(2, record->Id);
  EXPECT_EQ(2, s.count());
  ASSERT_EQ(0, ERRLIB_ErrorStack_PopLast(s, &record));
  EXPECT_EQ(2, record->Id);
  ERRLIB_Error_Destroy(record, s);
  EXPECT_EQ(1, s.count());
  EXPECT_EQ(1, popFirstId(s));
  EXPECT_EQ(1, ERRLIB_ErrorStack_PopLast(s, &record));
  EXPECT_EQ(1, ERRLIB_ErrorStack_PeekLast(s, &record));
}

TEST(ErrorStack, MemoryFailureAloneCountsOneAndPopsFirst) {
  Stack s;
  {
    FailAllocation fail(1);
    EXPECT_EQ(nullptr, MMFLAT_MALLOC(128, s.get()));
  }
  // The list itself is empty; the count of 1 is the emergency record alone.
  EXPECT_EQ(1, s.count());
  const ERRLIB_Error* r = s.last();
  ASSERT_NE(nullptr, r);
  // The record is part of the stack structure, so reporting that memory ran out needs no memory.
  EXPECT_EQ(&s.get()->emergency, r);
  EXPECT_EQ(1, r->Id);
  EXPECT_EQ(50, r->Severity);
  EXPECT_STREQ("malloc", r->FromFunction);
  // The parameters hold the requested number of bytes as text.
  EXPECT_STREQ("128", r->Params);
  EXPECT_STREQ("", r->Description);
  // This field carries the source path for memory errors, possibly with its front cut off, so the
  // test only asks that it occur within __FILE__.
  EXPECT_NE(nullptr, std::strstr(__FILE__, r->InFunction));
  EXPECT_EQ(1, popFirstId(s));
  EXPECT_EQ(0, s.count());
  EXPECT_STREQ("", s.get()->emergency.FromFunction);  // released by blanking
}

TEST(ErrorStack, EmergencyRecordComesOutBeforeTheListInOrder) {
  Stack s;
  pushPlain(s, 10);
  pushPlain(s, 11);
  {
    FailAllocation fail(1);
    EXPECT_EQ(nullptr, MMFLAT_CALLOC(8, s.get()));
  }
  EXPECT_EQ(3, s.count());
  ERRLIB_Error* record = nullptr;
  // The emergency record comes out first although it was filled last; the listed records then
  // follow, oldest first.
  ASSERT_EQ(0, ERRLIB_ErrorStack_PopFirst(s, &record));
  EXPECT_EQ(ERRLIB_ORIGIN_MEMORY, record->Origin);
  EXPECT_STREQ("calloc", record->FromFunction);
  ERRLIB_Error_Destroy(record, s);
  EXPECT_EQ(10, popFirstId(s));
  EXPECT_EQ(11, popFirstId(s));
}

TEST(ErrorStack, EmergencyTextsAreCutAsDocumented) {
  Stack s;
  std::string in60;
  // The letters run from B to Z, then A and on again, so a cut at the wrong place shows. The 11th
  // character is L, where the kept part must begin.
  for (int i = 1; i <= 60; ++i) in60 += static_cast<char>('A' + (i % 26));
  std::string desc70(70, 'd');
  std::string params150(150, '9');
  ASSERT_EQ(0, ERRLIB_ErrorStack_Push(s, 50, 1, ERRLIB_ORIGIN_MEMORY, desc70.c_str(), desc70.c_str(), in60.c_str(), 3,
                                      params150.c_str()));
  const ERRLIB_Error* r = s.last();
  // This text loses its front and keeps its last 50 characters, while the description and the
  // calling function keep their first 50 and the parameters their first 100.
  EXPECT_EQ(in60.substr(10), r->InFunction);  // characters 11 to 60
  EXPECT_EQ(desc70.substr(0, 50), r->Description);
  EXPECT_EQ(desc70.substr(0, 50), r->FromFunction);
  EXPECT_EQ(params150.substr(0, 100), r->Params);
  // A null text leaves the buffer as it was; a second failure overwrites the first.
  ASSERT_EQ(0, ERRLIB_ErrorStack_Push(s, 50, 2, ERRLIB_ORIGIN_MEMORY, nullptr, "second", nullptr, 4, nullptr));
  EXPECT_EQ(1, s.count());
  // The pointer r is still good after the second push, because it points into the stack and not at
  // a listed record.
  EXPECT_EQ(2, r->Id);
  EXPECT_STREQ("second", r->FromFunction);
  EXPECT_EQ(in60.substr(10), r->InFunction);
}

TEST(ErrorStack, FailedPushLandsInEmergencyAndKeepsEarlierRecords) {
  Stack s;
  pushPlain(s, 1);
  // With texts to copy, a push makes at least three allocations. Whichever of them fails, the
  // caller gets 1 and the earlier record survives.
  for (int nth = 1; nth <= 3; ++nth) {
    FailAllocation fail(nth);
    EXPECT_EQ(1, ERRLIB_ErrorStack_Push(s, 50, 2, ERRLIB_ORIGIN_STRING, "d", "f", "i", 1, "p")) << nth;
    EXPECT_EQ(2, s.count()) << nth;  // the old record plus the emergency record
    EXPECT_EQ(ERRLIB_ORIGIN_MEMORY, s.last()->Origin);
    ERRLIB_Error* record = nullptr;
    // Removes the emergency record and leaves the listed one, so each round starts from a count of
    // 1 again.
    ERRLIB_ErrorStack_PopFirst(s, &record);
    ERRLIB_Error_Destroy(record, s);
  }
  EXPECT_EQ(1, popFirstId(s));
}

TEST(ErrorStack, FailedGrowthKeepsTheOldList) {
  Stack s;
  // Fills the list exactly, which forces the next push to grow it.
  for (int32_t i = 1; i <= 20; ++i) pushPlain(s, i);
  {
    FailAllocation fail(2);  // record copy succeeds, the list growth fails
    EXPECT_EQ(1, ERRLIB_ErrorStack_Push(s, 50, 21, ERRLIB_ORIGIN_STRING, nullptr, nullptr, nullptr, 1, nullptr));
  }
  EXPECT_EQ(20, s.get()->capacity);
  // The 20 old records plus the emergency record; the record with id 21 is lost.
  EXPECT_EQ(21, s.count());
  EXPECT_STREQ("realloc", s.last()->FromFunction);
}

TEST(ErrorStack, FindMatchesByKeyAndOptionalNamesIgnoringCase) {
  Stack s;
  pushPlain(s, 5);
  pushPlain(s, 5, "LIST_Add", "Ctx");
  int32_t index = 0;
  ERRLIB_Error* record = nullptr;
  // The name differs only in case from the second record's, so that one matches. The null name
  // leaves the other field out of the comparison.
  ASSERT_EQ(0, ERRLIB_ErrorStack_Find(s, 50, 5, ERRLIB_ORIGIN_STRING, "list_add", nullptr, &index, &record));
  EXPECT_EQ(1, index);  // the first record has no FromFunction, so a given name never matches it
  EXPECT_EQ(s.get()->list[1], record);
  // With no names given both records match, and the older one wins.
  ERRLIB_ErrorStack_Find(s, 50, 5, ERRLIB_ORIGIN_STRING, nullptr, nullptr, &index, &record);
  EXPECT_EQ(0, index);
  ERRLIB_ErrorStack_Find(s, 50, 5, ERRLIB_ORIGIN_STRING, nullptr, "other", &index, &record);
  EXPECT_EQ(-1, index);
  EXPECT_EQ(nullptr, record);
  // Id and origin fit, but the severity of 10 does not, and that is enough for no match.
  ERRLIB_ErrorStack_Find(s, 10, 5, ERRLIB_ORIGIN_STRING, nullptr, nullptr, &index, &record);
  EXPECT_EQ(-1, index);
  {
    FailAllocation fail(1);
    MMFLAT_MALLOC(1, s.get());
  }
  ERRLIB_ErrorStack_Find(s, 50, 1, ERRLIB_ORIGIN_MEMORY, "MALLOC", nullptr, &index, &record);
  // A match in the emergency record gives index 0 with a null record, though list[0] holds
  // something else. A caller must look at both outputs before it uses the index.
  EXPECT_EQ(0, index);
  EXPECT_EQ(nullptr, record);
}

TEST(ErrorStack, FindOnEmptyStackGivesMinusOne) {
  Stack s;
  int32_t index = 3;
  // The record output may be null when only the index is wanted.
  EXPECT_EQ(0, ERRLIB_ErrorStack_Find(s, 50, 1, 8, nullptr, nullptr, &index, nullptr));
  EXPECT_EQ(-1, index);
}

TEST(ErrorStack, ClearReleasesEverything) {
  Stack s;
  pushPlain(s, 1);
  pushPlain(s, 2);
  // Fills the emergency record too, so that Clear has both places to empty.
  ERRLIB_ErrorStack_Push(s, 50, 1, ERRLIB_ORIGIN_MEMORY, nullptr, "malloc", nullptr, 1, "8");
  EXPECT_EQ(0, ERRLIB_ErrorStack_Clear(s));
  EXPECT_EQ(0, s.count());
  EXPECT_EQ(nullptr, s.get()->list[0]);
  EXPECT_STREQ("", s.get()->emergency.FromFunction);
}

TEST(MemoryWrappers, ReallocFailureKeepsTheOldBlock) {
  Stack s;
  char* block = static_cast<char*>(MMFLAT_MALLOC(4, s.get()));
  ASSERT_NE(nullptr, block);
  std::memcpy(block, "abc", 4);
  {
    // As with the standard realloc, a failed resize leaves the old block valid and still owned by
    // the caller, who has to free it.
    FailAllocation fail(1);
    EXPECT_EQ(nullptr, MMFLAT_REALLOC(block, 1 << 20, s.get()));
  }
  EXPECT_STREQ("abc", block);
  EXPECT_STREQ("realloc", s.last()->FromFunction);
  // 1 << 20 is 1,048,576, the size that was asked for.
  EXPECT_STREQ("1048576", s.last()->Params);
  MMFLAT_FREE(block, s.get());
  MMFLAT_FREE(nullptr, s.get());
}

// Without a stack a failure is reported by the null result alone: it lands in no other stack
// (not one used before, not one alive beside it), and a failed resize keeps the old block.
TEST(MemoryWrappers, NullStackFailureRecordsNothing) {
  Stack used;
  Stack bystander;
  void* earlier = MMFLAT_MALLOC(8, used.get());  // the wrappers have seen this stack
  ASSERT_NE(nullptr, earlier);
  std::memcpy(earlier, "abcdefg", 8);
  {
    // The second argument keeps allocations failing after the first, as all four calls in this
    // block must fail.
    FailAllocation fail(1, true);
    EXPECT_EQ(nullptr, MMFLAT_MALLOC(4, nullptr));
    EXPECT_EQ(nullptr, MMFLAT_CALLOC(4, nullptr));
    EXPECT_EQ(nullptr, MMFLAT_REALLOC(earlier, 64, nullptr));
    EXPECT_EQ(nullptr, MMFLAT_STRDUP("text", nullptr));
  }
  // Memory is available again here; the result is null because the text is.
  EXPECT_EQ(nullptr, MMFLAT_STRDUP(nullptr, nullptr));
  for (const Stack* s : {&used, &bystander}) {
    EXPECT_EQ(0, s->count());
    EXPECT_EQ(0, s->get()->emergencySet);
    EXPECT_EQ(nullptr, s->last());
  }
  EXPECT_STREQ("abcdefg", static_cast<char*>(earlier));
  MMFLAT_FREE(earlier, nullptr);
}

TEST(MemoryWrappers, CallocZeroFills) {
  Stack s;
  auto* block = static_cast<unsigned char*>(MMFLAT_CALLOC(64, s.get()));
  ASSERT_NE(nullptr, block);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(0, block[i]);
  MMFLAT_FREE(block, s.get());
}

TEST(MemoryWrappers, StrDup) {
  Stack s;
  // An empty text is still a real block of one byte that has to be freed. A null text gives null
  // and a record with id 2.
  char* empty = MMFLAT_STRDUP("", s.get());
  ASSERT_NE(nullptr, empty);
  EXPECT_EQ('\0', empty[0]);
  MMFLAT_FREE(empty, s.get());
  EXPECT_EQ(nullptr, MMFLAT_STRDUP(nullptr, s.get()));
  const ERRLIB_Error* r = s.last();
  ASSERT_NE(nullptr, r);
  EXPECT_EQ(2, r->Id);
  EXPECT_STREQ("MMFLAT_StrDup", r->Description);
  // These stay empty because the new stack's emergency buffers start out blank and nothing was
  // written to them.
  EXPECT_STREQ("", r->FromFunction);
  EXPECT_STREQ("", r->Params);
}

TEST(MemoryWrappers, CheckSizeBoundary) {
  // Here 1 means accepted, the reverse of the calls that answer 0 for success. The largest size
  // allowed is 0xFFFFFFE0, or 4,294,967,264 bytes; one more is refused, and zero is allowed.
  EXPECT_EQ(1, MMFLAT_CheckSize(0xFFFFFFE0u, nullptr, __FILE__, __LINE__));
  EXPECT_EQ(0, MMFLAT_CheckSize(0xFFFFFFE1u, nullptr, __FILE__, __LINE__));
  EXPECT_EQ(1, MMFLAT_CheckSize(0, nullptr, __FILE__, __LINE__));
}
