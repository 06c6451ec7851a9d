// Slot collection: the free list (last freed first), growth, bounds, iteration and RemoveIf.
#include <gtest/gtest.h>

#include <vector>

#include "support/error_stack.h"
#include "vobb/collib.h"

using crvtest::FailAllocation;
using crvtest::Stack;

namespace {

// Only the addresses in this array matter, not the values. usedIndexes expects slot n to hold
// &tag[n], so a test that walks a collection must add the payload whose number equals the index it
// will be given.
int tag[16];

// Looks at the newest record only, so it has to follow the failing call directly. The ASSERT
// guards the lines below against a null record, but it leaves just this helper; the calling test
// runs on.
void expectRecord(const Stack& s, int32_t id, const char* from) {
  ASSERT_NE(nullptr, s.last());
  EXPECT_EQ(id, s.last()->Id);
  EXPECT_EQ(ERRLIB_ORIGIN_COLLECTION, s.last()->Origin);
  EXPECT_EQ(50, s.last()->Severity);
  EXPECT_STREQ(from, s.last()->FromFunction);
}

// A failed allocation is noted without stopping the test and leaves c null, so callers have to
// assert on the result before they touch its fields.
COLL_Collection* make(Stack& s, int32_t initial, int32_t growth) {
  COLL_ArrayParams params{initial, growth};
  COLL_Collection* c = nullptr;
  EXPECT_EQ(0, COLL_Alloc(&c, COLL_KIND_ARRAY, &params, s));
  return c;
}

int32_t add(COLL_Collection* c, void* payload, ERRLIB_ErrorStack* s) {
  // Minus 99 can never be a slot index, so an add that fails to write the index also fails the
  // caller's comparison.
  int32_t index = -99;
  EXPECT_EQ(0, COLL_AddEntry(c, &index, payload, s));
  return index;
}

std::vector<int32_t> usedIndexes(COLL_Collection* c, ERRLIB_ErrorStack* s) {
  std::vector<int32_t> out;
  int found = 0;
  int32_t cursor = 0;
  void* payload = nullptr;
  // An empty collection is not an error: the call still answers 0 and found turns 0, which skips
  // the loop. The cursor goes both ways, since COLL_GetNext continues from the slot it names and
  // writes the next used one back.
  EXPECT_EQ(0, COLL_GetFirst(c, &found, &cursor, &payload, s));
  while (found) {
    EXPECT_EQ(&tag[cursor], payload);
    out.push_back(cursor);
    EXPECT_EQ(0, COLL_GetNext(c, &found, &cursor, &payload, s));
  }
  return out;
}

// Bit 0x100 is set in both answers, so index 4 gives 0x101 and index 3 gives 0x100. Both are
// nonzero as an int; a caller testing the whole value would remove the odd slots too.
int isEven(int32_t index, void*, void*, ERRLIB_ErrorStack*) { return index % 2 == 0 ? 0x100 | 1 : 0x100; }

}  // namespace

TEST(Collection, FreedSlotsAreReusedLastFreedFirst) {
  Stack s;
  COLL_Collection* c = make(s, 0, 5);
  ASSERT_NE(nullptr, c);
  // No initial slots means no slot array at all, and the free list starts at its end mark. The
  // first add therefore has to grow the collection, here by 5.
  EXPECT_EQ(nullptr, c->slots);
  EXPECT_EQ(COLL_NO_FREE, c->firstFree);
  EXPECT_EQ(0, add(c, &tag[0], s));
  EXPECT_EQ(1, add(c, &tag[1], s));
  EXPECT_EQ(2, add(c, &tag[2], s));
  EXPECT_EQ(5, c->slotCount);
  void* payload = nullptr;
  // After three adds the free list is 3, 4. Freeing slot 1 and then slot 0 puts each at the head,
  // giving 0, 1, 3, 4, which is why the adds below receive 0, 1 and 3.
  ASSERT_EQ(0, COLL_DeleteEntry(c, 1, &payload, s));
  EXPECT_EQ(&tag[1], payload);
  ASSERT_EQ(0, COLL_DeleteEntry(c, 0, nullptr, s));
  EXPECT_EQ(0, add(c, &tag[0], s));
  EXPECT_EQ(1, add(c, &tag[1], s));
  EXPECT_EQ(3, add(c, &tag[3], s));
  EXPECT_EQ(0, s.count());
  EXPECT_EQ(0, COLL_Free(c, s));
}

TEST(Collection, GrowthChainsNewSlotsBeforeTheOldFreeList) {
  Stack s;
  COLL_Collection* c = make(s, 2, 0);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(0, add(c, &tag[0], s));
  EXPECT_EQ(1, add(c, &tag[1], s));
  int32_t index = -7;
  EXPECT_EQ(1, COLL_AddEntry(c, &index, &tag[2], s));  // full, growth step 0
  expectRecord(s, COLL_ERR_ZERO_GROWTH, "COLL_AddEntry");
  // The refused add must not have changed the size, because the later growth by 3 is expected to
  // end at 5.
  EXPECT_EQ(2, c->slotCount);
  ASSERT_EQ(0, COLL_DeleteEntry(c, 0, nullptr, s));
  ASSERT_EQ(0, COLL_Grow(c, 3, s));  // new 2,3,4 then the old free slot 0
  EXPECT_EQ(5, c->slotCount);
  // Each number serves as expected index and as payload position, which keeps the slot-to-tag
  // match that usedIndexes checks. Slot 0 comes last and empties the free list.
  for (int32_t want : {2, 3, 4, 0}) EXPECT_EQ(want, add(c, &tag[want], s));
  EXPECT_EQ(COLL_NO_FREE, c->firstFree);
  EXPECT_EQ((std::vector<int32_t>{0, 1, 2, 3, 4}), usedIndexes(c, s));
  EXPECT_EQ(1, COLL_Grow(c, 0, s));
  expectRecord(s, COLL_ERR_ZERO_GROWTH, "COLL_Grow");
  EXPECT_EQ(1, COLL_Grow(c, -1, s));
  expectRecord(s, COLL_ERR_BAD_SIZE, "COLL_Grow");
  // Five slots plus 0x7FFFFFFF does not fit in an int32_t, so the request must be refused before
  // the sum is used.
  EXPECT_EQ(1, COLL_Grow(c, 0x7FFFFFFF, s));  // past the free-list sentinel
  expectRecord(s, COLL_ERR_BAD_SIZE, "COLL_Grow");
  EXPECT_EQ(5, c->slotCount);
  EXPECT_EQ(0, COLL_Free(c, s));
}

TEST(Collection, IndexesOutsideUsedSlotsGiveId4) {
  Stack s;
  COLL_Collection* c = make(s, 4, 4);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(0, add(c, &tag[0], s));
  // Starts at an unrelated tag, so finding &tag[0] afterwards proves that the lookup wrote the
  // payload.
  void* payload = &tag[9];
  ASSERT_EQ(0, COLL_FindEntry(c, 0, &payload, s));
  EXPECT_EQ(&tag[0], payload);
  // The values cover a negative index, a slot inside the array that is not in use, the first index
  // past the end and the largest int32_t. Lookup and deletion must refuse them alike.
  for (int32_t bad : {-1, 1, 4, 0x7FFFFFFF}) {  // 1 is free, 4 is the slot count
    EXPECT_EQ(1, COLL_FindEntry(c, bad, &payload, s)) << bad;
    expectRecord(s, COLL_ERR_NO_ENTRY, "COLL_FindEntry");
    EXPECT_EQ(1, COLL_DeleteEntry(c, bad, &payload, s)) << bad;
    expectRecord(s, COLL_ERR_NO_ENTRY, "COLL_DeleteEntry");
  }
  ASSERT_EQ(0, COLL_DeleteEntry(c, 0, nullptr, s));
  EXPECT_EQ(1, COLL_DeleteEntry(c, 0, nullptr, s));  // twice would corrupt the free list
  // Two adds must hand out two different slots. Had the second delete linked slot 0 to itself,
  // both would return 0.
  EXPECT_EQ(0, add(c, &tag[0], s));
  EXPECT_EQ(1, add(c, &tag[1], s));
  EXPECT_EQ(0, COLL_Free(c, s));
}

TEST(Collection, AllocRejectsBadKindsAndSizes) {
  Stack s;
  // A non-null start value that is never dereferenced; the null checks below then prove that a
  // failed COLL_Alloc clears its output.
  COLL_Collection* c = reinterpret_cast<COLL_Collection*>(&tag[0]);
  COLL_ArrayParams ok{1, 1};
  EXPECT_EQ(1, COLL_Alloc(&c, 2, &ok, s));
  EXPECT_EQ(nullptr, c);
  expectRecord(s, COLL_ERR_BAD_KIND, "COLL_Alloc");
  // 0x10000000 is 268,435,456, a positive count that fits in int32_t, so that entry is refused for
  // its size in bytes and not for its sign.
  const COLL_ArrayParams bad[] = {{-1, 1}, {1, -1}, {0x7FFFFFFF, 1}, {0x10000000, 1}};  // last: > 4 GiB of slots
  for (const COLL_ArrayParams& params : bad) {
    c = reinterpret_cast<COLL_Collection*>(&tag[0]);
    EXPECT_EQ(1, COLL_Alloc(&c, COLL_KIND_ARRAY, &params, s)) << params.initialSlots;
    EXPECT_EQ(nullptr, c);
    expectRecord(s, COLL_ERR_BAD_SIZE, "COLL_Alloc");
  }
  // Creating a collection with one initial slot takes at least two allocations. Failing the first
  // and then the second covers a failure with nothing yet obtained and one with a block already in
  // hand.
  for (int nth = 1; nth <= 2; ++nth) {
    c = reinterpret_cast<COLL_Collection*>(&tag[0]);
    FailAllocation fail(nth);
    EXPECT_EQ(1, COLL_Alloc(&c, COLL_KIND_ARRAY, &ok, s));
    EXPECT_EQ(nullptr, c);
  }
}

TEST(Collection, OperationsOnAnotherKindGiveId2) {
  Stack s;
  COLL_Collection* c = make(s, 1, 1);
  ASSERT_NE(nullptr, c);
  // Changing the field by hand is enough to make every operation below refuse the collection, the
  // free included.
  c->kind = 3;
  int found = 0;
  int32_t index = 0;
  EXPECT_EQ(1, COLL_AddEntry(c, &index, nullptr, s));
  expectRecord(s, COLL_ERR_WRONG_KIND, "COLL_AddEntry");
  EXPECT_EQ(1, COLL_FindEntry(c, 0, nullptr, s));
  EXPECT_EQ(1, COLL_GetFirst(c, &found, &index, nullptr, s));
  EXPECT_EQ(1, COLL_Grow(c, 1, s));
  EXPECT_EQ(1, COLL_Free(c, s));
  expectRecord(s, COLL_ERR_WRONG_KIND, "COLL_Free");
  // A null collection is reported with the same id as a wrong kind.
  EXPECT_EQ(1, COLL_AddEntry(nullptr, &index, nullptr, s));
  expectRecord(s, COLL_ERR_WRONG_KIND, "COLL_AddEntry");
  // The kind has to be put back, because COLL_Free refused the collection above and its memory is
  // still held.
  c->kind = COLL_KIND_ARRAY;
  EXPECT_EQ(0, COLL_Free(c, s));
}

TEST(Collection, FailedGrowthLeavesTheCollectionUsable) {
  Stack s;
  COLL_Collection* c = make(s, 1, 2);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(0, add(c, &tag[0], s));
  {
    // The one slot is taken, so the next allocation is the growth. The enclosing block ends the
    // forced failure before the retry, which needs memory again.
    FailAllocation fail(1);
    int32_t index = -1;
    EXPECT_EQ(1, COLL_AddEntry(c, &index, &tag[1], s));
  }
  // One record only: the memory wrapper reports the failure and COLL_AddEntry adds none of its
  // own.
  ASSERT_EQ(1, s.count());
  EXPECT_EQ(ERRLIB_ORIGIN_MEMORY, s.last()->Origin);
  EXPECT_EQ(1, c->slotCount);
  EXPECT_EQ(1, add(c, &tag[1], s));
  EXPECT_EQ(0, COLL_Free(c, s));
}

TEST(Collection, RemoveIfFreesMatchesAndIterationSkipsThem) {
  Stack s;
  COLL_Collection* c = make(s, 0, 3);
  ASSERT_NE(nullptr, c);
  // Seven adds in steps of 3 grow the array to 3, 6 and 9 slots. The free list is empty at each
  // growth, so the indexes still come in order.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(i, add(c, &tag[i], s));
  ASSERT_EQ(0, COLL_RemoveIf(c, nullptr, isEven, s));  // only the low byte counts
  EXPECT_EQ((std::vector<int32_t>{1, 3, 5}), usedIndexes(c, s));
  EXPECT_EQ(6, add(c, &tag[6], s));  // the highest freed index was freed last
  // Slot 6 is the last one in use, 99 lies past the array, and 0x7FFFFFFF would overflow if simply
  // incremented. All three mean the end of the walk and not an error; found starts at 1 to show
  // that it gets cleared.
  for (int32_t cursor : {6, 99, 0x7FFFFFFF}) {
    int found = 1;
    EXPECT_EQ(0, COLL_GetNext(c, &found, &cursor, nullptr, s));
    EXPECT_EQ(0, found) << cursor;
  }
  EXPECT_EQ(0, s.count());
  EXPECT_EQ(0, COLL_Free(c, s));
}

namespace {

// Handed to COLL_RemoveIf as its argument pointer, so that the predicate can reach the collection
// it is being called for.
struct SelfDeleting {
  COLL_Collection* collection;
  ERRLIB_ErrorStack* stack;
};

// Frees its own slot and still answers true.
int deleteSelf(int32_t index, void*, void* argument, ERRLIB_ErrorStack*) {
  auto* self = static_cast<SelfDeleting*>(argument);
  COLL_DeleteEntry(self->collection, index, nullptr, self->stack);
  return 1;
}

}  // namespace

TEST(Collection, RemoveIfTakesAPredicateThatFreesItsOwnSlot) {
  Stack s;
  COLL_Collection* c = make(s, 2, 2);
  ASSERT_NE(nullptr, c);
  EXPECT_EQ(0, add(c, &tag[0], s));
  EXPECT_EQ(1, add(c, &tag[1], s));
  SelfDeleting self{c, s};
  // Slot 0 frees itself, then slot 1, so the free list reads 1, 0 and the adds below return them
  // in that order. The predicate's true answer must not free either slot again.
  ASSERT_EQ(0, COLL_RemoveIf(c, &self, deleteSelf, s));
  EXPECT_EQ(1, add(c, &tag[1], s));
  EXPECT_EQ(0, add(c, &tag[0], s));
  EXPECT_EQ(COLL_NO_FREE, c->firstFree);  // a doubly freed slot would still be on the list
  EXPECT_EQ(0, s.count());
  EXPECT_EQ(0, COLL_Free(c, s));
}
