// sortengn: the non-recursive quicksort.  Ranges of two to four elements are ordered directly;
// larger ranges take the median of three samples (spread over the middle half beyond 150
// elements) as pivot.  The part before the pivot waits on a stack of 200 ranges.
#include "hxutilw/sortengn.h"

#include <cstring>

#include "hxutilw/rtstra.h"
#include "hxutilw/strpost.h"
#include "ram/ramalloc.h"

// No data is attached yet: setData or setPages must run before sort meets two or more elements. A
// size of 0 gives perPage 0 rather than a division by zero.
SortEngine::SortEngine(uint16_t size) : elementSize(size), perPage(size ? PageBytes / size : 0) {}

SortEngine::~SortEngine() {
  // Only a page table copied by setPages is heap memory. After setData, pages points at the member
  // singlePage_, which must not be freed.
  if (pages != &singlePage_) ramFree(pages);
}

// The order of calls is the order of priority: compare looks at a later key only when all earlier
// ones tie.
int SortEngine::addKey(uint16_t kind, uint32_t offset, uint16_t length) {
  if (keyCount >= MaxKeys) {
    strPostMessage(RT_MSG_TOO_MANY_SORT_KEYS);
    return 1;
  }
  keys[keyCount++] = SortKey{kind, offset, length};
  flags |= KeysDefined;
  return 0;
}

void SortEngine::setData(uint32_t elementCount, void* data) {
  if (pages != &singlePage_) ramFree(pages);
  singlePage_ = data;
  pages = &singlePage_;
  pageCount = 1;
  count = elementCount;
  // One page holds all elements, so element always picks page 0; the 1 for an empty array keeps
  // its divisor from being zero.
  perPage = elementCount ? elementCount : 1;
  flags &= ~static_cast<uint32_t>(Sorted);
}

int SortEngine::setPages(uint32_t elementCount, void* const* pageList, uint16_t listCount) {
  if (elementSize == 0 || listCount == 0) return 1;
  uint32_t each = PageBytes / elementSize;
  // Multiplied in 64 bits so that the product cannot wrap. With 100-byte elements a page holds
  // 655, so two pages take 1310 elements and 1311 are refused.
  if (static_cast<uint64_t>(each) * listCount < elementCount) return 1;
  auto** copy = static_cast<void**>(ramAlloc(listCount * sizeof(void*)));
  if (copy == nullptr) return 1;
  std::memcpy(copy, pageList, listCount * sizeof(void*));
  // The old table goes only after the copy has succeeded, so a failed call leaves the previous
  // data attached. The pages themselves are not copied.
  if (pages != &singlePage_) ramFree(pages);
  pages = copy;
  pageCount = listCount;
  perPage = each;
  count = elementCount;
  flags &= ~static_cast<uint32_t>(Sorted);
  return 0;
}

unsigned char* SortEngine::element(uint32_t index) const {
  return static_cast<unsigned char*>(pages[index / perPage]) + static_cast<size_t>(index % perPage) * elementSize;
}

void SortEngine::swap(uint32_t a, uint32_t b) const {
  if (a == b) return;
  unsigned char* pa = element(a);
  unsigned char* pb = element(b);
  // Elements of any size go through this fixed buffer in pieces: 1200 bytes move as 512, 512 and
  // 176.
  unsigned char hold[512];
  for (size_t done = 0; done < elementSize;) {
    size_t n = elementSize - done < sizeof hold ? elementSize - done : sizeof hold;
    std::memcpy(hold, pa + done, n);
    std::memcpy(pa + done, pb + done, n);
    std::memcpy(pb + done, hold, n);
    done += n;
  }
}

int16_t SortEngine::compare(const void* a, const void* b) const {
  const auto* pa = static_cast<const unsigned char*>(a);
  const auto* pb = static_cast<const unsigned char*>(b);
  for (uint32_t k = 0; k < keyCount; ++k) {
    const SortKey& key = keys[k];
    int16_t order;
    if (key.kind & ElementCompare) {
      const RtObject* oa;
      const RtObject* ob;
      // The element stores a pointer to the object; memcpy reads it without requiring alignment,
      // and key.length is not used for this kind.
      std::memcpy(&oa, pa + key.offset, sizeof oa);
      std::memcpy(&ob, pb + key.offset, sizeof ob);
      order = oa->compare(ob);
    } else if (key.kind & LocaleText) {
      order = strCompareLocaleNA(reinterpret_cast<const char*>(pa + key.offset), key.length,
                                 reinterpret_cast<const char*>(pb + key.offset), key.length);
    } else {
      int bytes = std::memcmp(pa + key.offset, pb + key.offset, key.length);
      order = static_cast<int16_t>(bytes < 0 ? -1 : (bytes > 0 ? 1 : 0));
    }
    if (order != 0) return (key.kind & Descending) ? static_cast<int16_t>(-order) : order;
  }
  return 0;
}

// Insertion sort: each element moves down while its left neighbour is strictly greater, so equal
// elements are not exchanged.
void SortEngine::orderDirect(uint32_t lo, uint32_t hi) const {
  for (uint32_t a = lo + 1; a <= hi; ++a) {
    for (uint32_t b = a; b > lo && compareAt(b - 1, b) > 0; --b) swap(b - 1, b);
  }
}

int SortEngine::sort() {
  if (flags & Sorted) return 0;
  if (count < 2) {
    flags |= Sorted;
    return 0;
  }
  struct Range {
    uint32_t lo, hi;
  };
  Range pending[MaxPending];
  uint32_t depth = 0;
  uint32_t lo = 0, hi = count - 1;
  for (;;) {
    if (hi - lo < 4) {
      orderDirect(lo, hi);
      if (depth == 0) break;
      --depth;
      lo = pending[depth].lo;
      hi = pending[depth].hi;
      continue;
    }
    uint32_t s1, s2, s3;
    if (hi - lo > 150) {
      // For lo 0 and hi 200 the samples are 50, 100 and 150.
      uint32_t h = (hi - lo) / 2, q = h / 2;
      s1 = lo + q;
      s2 = lo + h;
      s3 = lo + h + q;
    } else {
      s1 = lo;
      s2 = lo + (hi - lo) / 2;
      s3 = hi;
    }
    // These three exchanges sort the samples among themselves, which leaves their median at s2.
    if (compareAt(s1, s2) > 0) swap(s1, s2);
    if (compareAt(s2, s3) > 0) swap(s2, s3);
    if (compareAt(s1, s2) > 0) swap(s1, s2);
    swap(s2, hi);  // the median waits at the end while the range is partitioned

    int64_t i = lo, j = static_cast<int64_t>(hi) - 1;
    // Both scans also stop on elements equal to the pivot, so runs of equal keys are spread over
    // both sides instead of all landing on one.
    for (;;) {
      while (i < hi && compareAt(static_cast<uint32_t>(i), hi) < 0) ++i;
      while (j > lo && compareAt(static_cast<uint32_t>(j), hi) > 0) --j;
      if (i >= j) break;
      swap(static_cast<uint32_t>(i), static_cast<uint32_t>(j));
      ++i;
      --j;
    }
    auto pivot = static_cast<uint32_t>(i);
    // The pivot is now in its final place, with nothing greater before it and nothing smaller
    // after it, so neither remaining part includes it.
    swap(pivot, hi);

    if (pivot - lo >= 2) {
      if (depth == MaxPending) {
        // The array still holds all its elements but is only partly ordered, and Sorted stays
        // unset.
        strPostMessage(RT_MSG_SORT_STACK_OVERFLOW);
        return 1;
      }
      pending[depth++] = Range{lo, pivot - 1};
    }
    if (hi - pivot >= 2) {
      lo = pivot + 1;
      continue;
    }
    if (depth == 0) break;
    --depth;
    lo = pending[depth].lo;
    hi = pending[depth].hi;
  }
  flags |= Sorted;
  return 0;
}
