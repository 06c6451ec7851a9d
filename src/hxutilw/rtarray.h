/*
** rtarray: the framework's growable arrays of pointers.  RtArray (and RtObjectArray) hold
** framework objects, RtValueArray 32-bit values, RtAllocArray blocks of the framework allocator;
** they differ in how an owned element is released.  RtSortedArray keeps its elements in the order
** of their own compare and can sort them with the sort engine.
*/
#ifndef HXUTILW_RTARRAY_H
#define HXUTILW_RTARRAY_H

#include <cstdint>

#include "hxutilw/rtobject.h"

class RtArray : public RtObject {
 public:
  enum : uint32_t {
    OwnsElements = 1,   // the destructor releases the elements
    WholeStorage = 2,   // deleteAll/freeAll visit every slot up to capacity
    OwnsStorage = 4,    // the storage is freed by the destructor and when replaced
  };

  RtArray() = default;
  ~RtArray() override;
  RtArray(const RtArray&) = delete;
  RtArray& operator=(const RtArray&) = delete;

  /* Owned storage of capacity null slots; 1 on allocation failure. */
  int init(uint32_t initialCapacity);
  /* Stores element at index (index <= count), growing by growth when full; 1 on failure. */
  int insertAt(void* element, uint32_t index);
  int append(void* element) { return insertAt(element, count); }
  /* Closes the gap at index without releasing the element. */
  void removeAt(uint32_t index);
  /* Releases the element at index (when not null) and closes the gap. */
  void deleteAt(uint32_t index);
  void deleteAll();
  /* Frees every element with the framework allocator. */
  void freeAll();
  /* Capacity + n, or twice the capacity when n is 0; keep copies the elements over, else the
  ** array starts empty (owned elements released).  1 on failure (array unchanged). */
  int grow(uint32_t n, bool keep);
  /* capacity = count = n (new slots null, elements beyond n released when owned); 0 frees owned
  ** storage.  1 on failure, the array unchanged. */
  int setSize(uint32_t n);

  void* at(uint32_t index) const { return index < count ? items[index] : nullptr; }
  RtObject* objectAt(uint32_t index) const { return static_cast<RtObject*>(at(index)); }

  void** items = nullptr;
  uint32_t capacity = 0;
  uint32_t count = 0;
  uint32_t growth = 16;
  uint32_t flags = 0;

 protected:
  /* How this variant releases an element it owns. */
  virtual void releaseElement(void* element);
  void releaseRange(bool freeBlocks);
};

class RtObjectArray : public RtArray {
 public:
  ~RtObjectArray() override;
};

class RtValueArray : public RtArray {
 public:
  ~RtValueArray() override;
  int appendValue(uint32_t value) { return append(reinterpret_cast<void*>(static_cast<uintptr_t>(value))); }
  uint32_t valueAt(uint32_t index) const { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(at(index))); }

 protected:
  void releaseElement(void*) override {}
};

class RtAllocArray : public RtArray {
 public:
  ~RtAllocArray() override;

 protected:
  void releaseElement(void* element) override;
};

class RtSortedArray : public RtArray {
 public:
  enum : uint32_t {
    NoOrder = 1,        // cleared and set by callers around sorting
    AlwaysAppend = 2,   // for lists that always append
  };

  /* 1 and the index of an equal element, or 0 and the insertion index. */
  int find(const RtObject* element, uint32_t* index) const;
  /* From index + 1 on, the last consecutive element equal to element. */
  uint32_t lastEqual(const RtObject* element, uint32_t index) const;
  /* In order (after equal elements) while ordering is on, else appended; 1 on failure. */
  int insert(RtObject* element);
  /* Sorts by the elements' compare; 0, or 1 after the sort engine's diagnostic. */
  int sort();

  uint32_t orderFlags = 0;
};

#endif
