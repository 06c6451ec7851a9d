/*
** collib: the slot collection.  Free slots form a list threaded through their markers, with
** the most recently freed slot at its front; every failure pushes one record of origin 6.
*/
#include "vobb/collib.h"

#include "vobb/memmgr.h"

namespace {

int fail(ERRLIB_ErrorStack* stack, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_COLLECTION, nullptr, function, nullptr, nullptr);
  return 1;
}

// Guards the public operations, covering a null collection and a foreign kind with the same error.
bool usable(const COLL_Collection* collection) {
  return collection != nullptr && collection->kind == COLL_KIND_ARRAY;
}

/* Slot arrays stay below the free-list sentinel in count and within MMFLAT_CheckSize in bytes. */
bool sizeAllowed(int64_t slots, ERRLIB_ErrorStack* stack) {
  // Keeping the count below COLL_NO_FREE means that no slot index can be mistaken for the end of
  // the free list.
  if (slots < 0 || slots >= COLL_NO_FREE) return false;
  return MMFLAT_CheckSize(static_cast<size_t>(slots) * sizeof(COLL_Slot), stack, __FILE__, __LINE__) == 1;
}

// Adds step slots and puts them in front of the free list. Growing a full collection from 4 by 3
// links 4 to 5, 5 to 6 and 6 to COLL_NO_FREE, with firstFree 4. The collection's fields change
// only after the reallocation succeeds.
int grow(COLL_Collection* collection, int32_t step, ERRLIB_ErrorStack* stack, const char* function) {
  if (step == 0) return fail(stack, COLL_ERR_ZERO_GROWTH, function);
  // Added in 64 bits, so a sum beyond the int32_t range is seen by the size check instead of
  // wrapping.
  int64_t newCount = static_cast<int64_t>(collection->slotCount) + step;
  if (step < 0 || !sizeAllowed(newCount, stack)) return fail(stack, COLL_ERR_BAD_SIZE, function);
  COLL_Slot* slots = static_cast<COLL_Slot*>(
      MMFLAT_REALLOC(collection->slots, static_cast<size_t>(newCount) * sizeof(COLL_Slot), stack));
  if (slots == nullptr) return 1;
  int32_t oldCount = collection->slotCount;
  int32_t last = static_cast<int32_t>(newCount) - 1;
  for (int32_t i = oldCount; i < last; ++i) {
    slots[i].marker = i + 1;
    slots[i].payload = nullptr;
  }
  // The last new slot leads on to the old list, so slots that were free before an explicit
  // COLL_Grow stay reachable behind the new ones.
  slots[last].marker = collection->firstFree;
  slots[last].payload = nullptr;
  collection->slots = slots;
  collection->slotCount = static_cast<int32_t>(newCount);
  collection->firstFree = oldCount;
  return 0;
}

// Must be called for used slots only. Freeing 1 and then 0 makes the next two additions return 0
// and then 1.
void release(COLL_Collection* collection, int32_t index) {
  collection->slots[index].marker = collection->firstFree;
  collection->slots[index].payload = nullptr;
  collection->firstFree = index;
}

bool used(const COLL_Collection* collection, int32_t index) {
  return index >= 0 && index < collection->slotCount && collection->slots[index].marker == COLL_SLOT_USED;
}

// Finds the first used slot after the given index, where a negative index starts at slot 0.
// Without a hit, the cursor and payload keep their old values.
int scanFrom(COLL_Collection* collection, int32_t after, int* found, int32_t* cursor, void** payload) {
  *found = 0;
  // Tested before 1 is added, which also keeps a cursor at the int32_t maximum from overflowing.
  if (after >= collection->slotCount) return 0;
  int32_t start = after < 0 ? 0 : after + 1;
  for (int32_t i = start; i < collection->slotCount; ++i) {
    if (collection->slots[i].marker == COLL_SLOT_USED) {
      *found = 1;
      *cursor = i;
      if (payload != nullptr) *payload = collection->slots[i].payload;
      return 0;
    }
  }
  return 0;
}

}  // namespace

int COLL_Alloc(COLL_Collection** collection, int16_t kind, const COLL_ArrayParams* params, ERRLIB_ErrorStack* stack) {
  if (collection == nullptr) return fail(stack, COLL_ERR_BAD_SIZE, "COLL_Alloc");
  *collection = nullptr;
  if (kind != COLL_KIND_ARRAY) return fail(stack, COLL_ERR_BAD_KIND, "COLL_Alloc");
  if (params == nullptr || params->initialSlots < 0 || params->growthStep < 0 ||
      !sizeAllowed(params->initialSlots, stack))
    return fail(stack, COLL_ERR_BAD_SIZE, "COLL_Alloc");

  COLL_Collection* made = static_cast<COLL_Collection*>(MMFLAT_CALLOC(sizeof(COLL_Collection), stack));
  if (made == nullptr) return 1;
  made->kind = kind;
  made->growthStep = params->growthStep;
  // Set before growing, since grow copies it into the last new slot as the end of the list.
  made->firstFree = COLL_NO_FREE;
  // Zero initial slots are valid and must bypass grow, which rejects a step of 0; the first
  // addition then makes the array. If grow fails, no array exists yet and only the header is
  // freed.
  if (params->initialSlots > 0 && grow(made, params->initialSlots, stack, "COLL_Alloc") != 0) {
    MMFLAT_FREE(made, stack);
    return 1;
  }
  *collection = made;
  return 0;
}

int COLL_Free(COLL_Collection* collection, ERRLIB_ErrorStack* stack) {
  if (!usable(collection)) return fail(stack, COLL_ERR_WRONG_KIND, "COLL_Free");
  MMFLAT_FREE(collection->slots, stack);
  MMFLAT_FREE(collection, stack);
  return 0;
}

int COLL_AddEntry(COLL_Collection* collection, int32_t* index, void* payload, ERRLIB_ErrorStack* stack) {
  if (!usable(collection)) return fail(stack, COLL_ERR_WRONG_KIND, "COLL_AddEntry");
  // With a growth step of 0 the collection has a fixed size, and adding to a full one fails with
  // COLL_ERR_ZERO_GROWTH.
  if (collection->firstFree == COLL_NO_FREE &&
      grow(collection, collection->growthStep, stack, "COLL_AddEntry") != 0)
    return 1;
  int32_t slot = collection->firstFree;
  // The marker holds the next free index, so it has to be read before it is overwritten with
  // COLL_SLOT_USED.
  collection->firstFree = collection->slots[slot].marker;
  collection->slots[slot].marker = COLL_SLOT_USED;
  collection->slots[slot].payload = payload;
  if (index != nullptr) *index = slot;
  return 0;
}

int COLL_DeleteEntry(COLL_Collection* collection, int32_t index, void** payload, ERRLIB_ErrorStack* stack) {
  if (!usable(collection)) return fail(stack, COLL_ERR_WRONG_KIND, "COLL_DeleteEntry");
  if (!used(collection, index)) return fail(stack, COLL_ERR_NO_ENTRY, "COLL_DeleteEntry");
  // Fetched before the release clears it. Payloads are not freed here, so this is the caller's
  // chance to take the pointer back.
  if (payload != nullptr) *payload = collection->slots[index].payload;
  release(collection, index);
  return 0;
}

// A stored payload may itself be null; the return value, not the pointer, tells whether the entry
// exists.
int COLL_FindEntry(COLL_Collection* collection, int32_t index, void** payload, ERRLIB_ErrorStack* stack) {
  if (!usable(collection)) return fail(stack, COLL_ERR_WRONG_KIND, "COLL_FindEntry");
  if (!used(collection, index)) return fail(stack, COLL_ERR_NO_ENTRY, "COLL_FindEntry");
  if (payload != nullptr) *payload = collection->slots[index].payload;
  return 0;
}

int COLL_GetFirst(COLL_Collection* collection, int* found, int32_t* cursor, void** payload, ERRLIB_ErrorStack* stack) {
  if (!usable(collection)) return fail(stack, COLL_ERR_WRONG_KIND, "COLL_GetFirst");
  if (found == nullptr || cursor == nullptr) return fail(stack, COLL_ERR_NO_ENTRY, "COLL_GetFirst");
  return scanFrom(collection, -1, found, cursor, payload);
}

// The position is only the index in *cursor, so the entry just returned may be deleted before the
// next call. Entries added in lower slots meanwhile are not seen.
int COLL_GetNext(COLL_Collection* collection, int* found, int32_t* cursor, void** payload, ERRLIB_ErrorStack* stack) {
  if (!usable(collection)) return fail(stack, COLL_ERR_WRONG_KIND, "COLL_GetNext");
  if (found == nullptr || cursor == nullptr) return fail(stack, COLL_ERR_NO_ENTRY, "COLL_GetNext");
  return scanFrom(collection, *cursor, found, cursor, payload);
}

int COLL_RemoveIf(COLL_Collection* collection, void* argument, COLL_Predicate predicate, ERRLIB_ErrorStack* stack) {
  if (!usable(collection)) return fail(stack, COLL_ERR_WRONG_KIND, "COLL_RemoveIf");
  if (predicate == nullptr) return 0;
  // The count and the array are read afresh in each round, so a predicate that adds entries and
  // makes the array grow does not upset the loop; entries added in higher slots are tested too.
  for (int32_t i = 0; i < collection->slotCount; ++i) {
    if (collection->slots[i].marker != COLL_SLOT_USED) continue;
    // Only the low byte decides: a result of 256 keeps the entry.
    bool remove = (predicate(i, collection->slots[i].payload, argument, stack) & 0xFF) != 0;
    /* The predicate may itself have freed the slot; freeing it twice would loop the free list. */
    if (remove && collection->slots[i].marker == COLL_SLOT_USED) release(collection, i);
  }
  return 0;
}

// Reserves slots ahead of need, even while free ones remain. The step comes from the caller and
// leaves the collection's own growthStep as it was.
int COLL_Grow(COLL_Collection* collection, int32_t step, ERRLIB_ErrorStack* stack) {
  if (!usable(collection)) return fail(stack, COLL_ERR_WRONG_KIND, "COLL_Grow");
  return grow(collection, step, stack, "COLL_Grow");
}
