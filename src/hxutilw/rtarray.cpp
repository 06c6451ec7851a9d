// rtarray: growable pointer arrays and the sorted array.
#include "hxutilw/rtarray.h"

#include <cstring>

#include "hxutilw/sortengn.h"
#include "ram/ramalloc.h"

namespace {

// With 8-byte pointers this caps a block at 0x7FFFFFF8 bytes, so the byte size still fits in a
// signed 32-bit integer.
constexpr uint32_t kMaxSlots = 0x0FFFFFFFu;

void** allocSlots(uint32_t slots) {
  if (slots == 0 || slots > kMaxSlots) return nullptr;
  return static_cast<void**>(ramAllocZeroed(slots * sizeof(void*)));
}

}  // namespace

// While this destructor runs, the virtual releaseElement resolves to RtArray's own version, which
// deletes framework objects. Variants holding anything else must therefore release their elements,
// or clear OwnsElements, in their own destructors first.
RtArray::~RtArray() {
  if (flags & OwnsElements) releaseRange(false);
  if (flags & OwnsStorage) ramFree(items);
}

void RtArray::releaseElement(void* element) { delete static_cast<RtObject*>(element); }

void RtArray::releaseRange(bool freeBlocks) {
  // Slots past count may be visited because allocation zeroes them and removeAt nulls the one it
  // vacates.
  uint32_t end = (flags & WholeStorage) ? capacity : count;
  for (uint32_t i = 0; i < end && items != nullptr; ++i) {
    if (items[i] != nullptr) {
      if (freeBlocks) ramFree(items[i]);
      else releaseElement(items[i]);
      items[i] = nullptr;
    }
  }
  count = 0;
}

// A capacity of 0 is reported as failure too, since allocSlots returns null for it. Unlike grow, a
// failure here drops the old storage and leaves the array empty.
int RtArray::init(uint32_t initialCapacity) {
  void** slots = allocSlots(initialCapacity);
  if (slots == nullptr) {
    if (flags & OwnsStorage) ramFree(items);
    items = nullptr;
    capacity = count = 0;
    return 1;
  }
  if (flags & OwnsStorage) ramFree(items);
  items = slots;
  capacity = initialCapacity;
  count = 0;
  flags |= OwnsStorage;
  return 0;
}

int RtArray::grow(uint32_t n, bool keep) {
  // Computed in 64 bits so the sum cannot wrap before the limit check. With n 0, capacity 16
  // becomes 32, and capacity 0 becomes 16.
  uint64_t wanted = n != 0 ? static_cast<uint64_t>(capacity) + n : static_cast<uint64_t>(capacity) * 2;
  if (wanted == 0) wanted = 16;
  if (wanted > kMaxSlots) return 1;
  void** slots = allocSlots(static_cast<uint32_t>(wanted));
  if (slots == nullptr) return 1;
  // Copies up to capacity rather than count, so pointers a WholeStorage user keeps beyond count
  // survive.
  if (keep && items != nullptr && capacity != 0) std::memcpy(slots, items, capacity * sizeof(void*));
  // Elements left behind with the old storage are released when owned, never just forgotten.
  if (!keep) {
    if (flags & OwnsElements) releaseRange(false);
    count = 0;
  }
  if (flags & OwnsStorage) ramFree(items);
  items = slots;
  capacity = static_cast<uint32_t>(wanted);
  flags |= OwnsStorage;
  return 0;
}

int RtArray::insertAt(void* element, uint32_t index) {
  if (index > count) index = count;
  if (items == nullptr || count >= capacity) {
    if (grow(growth, true)) return 1;
  }
  // With count 5 and index 2, three pointers move from slots 2-4 to 3-5; the ranges overlap, hence
  // memmove.
  if (index < count) std::memmove(items + index + 1, items + index, (count - index) * sizeof(void*));
  items[index] = element;
  ++count;
  return 0;
}

void RtArray::removeAt(uint32_t index) {
  if (index >= count) return;
  std::memmove(items + index, items + index + 1, (count - index - 1) * sizeof(void*));
  items[--count] = nullptr;
}

void RtArray::deleteAt(uint32_t index) {
  if (index >= count) return;
  if (items[index] != nullptr) releaseElement(items[index]);
  removeAt(index);
}

// Releases through releaseElement whether or not OwnsElements is set; the storage and capacity
// stay for reuse.
void RtArray::deleteAll() { releaseRange(false); }

void RtArray::freeAll() { releaseRange(true); }

int RtArray::setSize(uint32_t n) {
  if (n > kMaxSlots) return 1;
  // The new storage is made first: a failure then leaves the array as it was, with every owned
  // element still reachable (a resize in place would have lost them with the old block).
  void** slots = nullptr;
  uint32_t kept = count < n ? count : n;
  if (n != 0) {
    slots = allocSlots(n);
    if (slots == nullptr) return 1;
    if (kept != 0) std::memcpy(slots, items, kept * sizeof(void*));
  }
  // Elements cut off by a smaller size would otherwise be lost without being released.
  if (flags & OwnsElements) {
    for (uint32_t i = n; i < count; ++i) {
      if (items[i] != nullptr) releaseElement(items[i]);
    }
  }
  if (flags & OwnsStorage) ramFree(items);
  items = slots;
  capacity = count = n;
  if (slots != nullptr) flags |= OwnsStorage;
  return 0;
}

RtObjectArray::~RtObjectArray() = default;

// Values are not pointers to objects, so the base destructor must not try to delete them.
RtValueArray::~RtValueArray() { flags &= ~OwnsElements; }

RtAllocArray::~RtAllocArray() {
  if (flags & OwnsElements) releaseRange(true);
  flags &= ~OwnsElements;
}

void RtAllocArray::releaseElement(void* element) { ramFree(element); }

// ---------------------------------------------------------------- RtSortedArray

int RtSortedArray::find(const RtObject* element, uint32_t* index) const {
  if (count == 0 || element->compare(objectAt(0)) < 0) {
    *index = 0;
    return 0;
  }
  int64_t lo = 0, hi = static_cast<int64_t>(count) - 1, mid = 0;
  int16_t order = 0;
  // Looking for 25 in 10, 20, 30: mid 1 compares greater, mid 2 compares less, and the loop ends
  // with insertion index 2.
  while (lo <= hi) {
    mid = (lo + hi) / 2;
    order = element->compare(static_cast<RtObject*>(items[mid]));
    // Among duplicates this may be any one of them, which is why insert goes on to call lastEqual.
    if (order == 0) {
      *index = static_cast<uint32_t>(mid);
      return 1;
    }
    if (order < 0) hi = mid - 1;
    else lo = mid + 1;
  }
  *index = static_cast<uint32_t>(order < 0 ? mid : mid + 1);
  return 0;
}

uint32_t RtSortedArray::lastEqual(const RtObject* element, uint32_t index) const {
  while (index + 1 < count && element->compare(objectAt(index + 1)) == 0) ++index;
  return index;
}

int RtSortedArray::insert(RtObject* element) {
  // Appending here can break the order that find's binary search depends on, so sort before
  // searching or inserting in order again.
  if ((orderFlags & (NoOrder | AlwaysAppend)) != 0 || count == 0) return insertAt(element, count);
  uint32_t index;
  if (find(element, &index)) index = lastEqual(element, index) + 1;
  return insertAt(element, index);
}

// Leaves orderFlags alone; a caller that set NoOrder has to clear it itself.
int RtSortedArray::sort() {
  if (count < 2) return 0;
  SortEngine engine(sizeof(void*));
  engine.addKey(SortEngine::ElementCompare, 0, sizeof(void*));
  engine.setData(count, items);
  return engine.sort();
}
