/*
** sortengn: an in-place, non-recursive quicksort of fixed-size elements by a list of keys.  The
** elements may lie in one block or in pages of 64 KB.  Sorted arrays use it with one key that
** calls the elements' own compare, which is how diagnostic records are put into ODBC order.
*/
#ifndef HXUTILW_SORTENGN_H
#define HXUTILW_SORTENGN_H

#include <cstdint>

#include "hxutilw/rtobject.h"

constexpr uint16_t RT_MSG_SORT_STACK_OVERFLOW = 2709;
constexpr uint16_t RT_MSG_TOO_MANY_SORT_KEYS = 2710;

struct SortKey {
  uint16_t kind;     // SortEngine::Descending | LocaleText | ElementCompare; none: bytes
  uint32_t offset;   // of the key within the element
  uint16_t length;   // bytes
};

class SortEngine : public RtObject {
 public:
  enum : uint16_t { Descending = 1, LocaleText = 2, ElementCompare = 8 };
  enum : uint32_t { Sorted = 4, KeysDefined = 8 };
  static constexpr uint32_t MaxKeys = 64;
  static constexpr uint32_t MaxPending = 200;
  static constexpr uint32_t PageBytes = 65536;

  explicit SortEngine(uint16_t elementSize);
  ~SortEngine() override;
  SortEngine(const SortEngine&) = delete;
  SortEngine& operator=(const SortEngine&) = delete;

  /* 1 and 2710 "Too many sort keys." when 64 keys are defined already. */
  int addKey(uint16_t kind, uint32_t offset, uint16_t length);
  /* The elements are count elements at data, as one page. */
  void setData(uint32_t elementCount, void* data);
  /* The elements lie in pages of 64 KB: page i holds elements i*perPage .. (i+1)*perPage-1 with
  ** perPage = 65536 / elementSize.  1 when the pages cannot hold count elements. */
  int setPages(uint32_t elementCount, void* const* pageList, uint16_t listCount);
  /* Sorts unless already sorted; 0, or 1 after 2709 "Quicksort stack overflow". */
  int sort();
  /* Negative when a sorts before b. */
  using RtObject::compare;
  int16_t compare(const void* a, const void* b) const;

  uint32_t count = 0;
  uint32_t keyCount = 0;
  SortKey keys[MaxKeys] = {};
  uint16_t elementSize;
  uint16_t pageCount = 0;
  uint32_t perPage = 0;
  uint32_t flags = 0;
  void** pages = nullptr;

 private:
  unsigned char* element(uint32_t index) const;
  void swap(uint32_t a, uint32_t b) const;
  int16_t compareAt(uint32_t a, uint32_t b) const { return compare(element(a), element(b)); }
  void orderDirect(uint32_t lo, uint32_t hi) const;
  void* singlePage_ = nullptr;
};

#endif
