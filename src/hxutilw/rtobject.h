/*
** rtobject: the root of every framework class.  Its table of virtual operations has two slots,
** the deleting destructor and compare; sorted containers order their elements through compare.
** Objects are allocated through the framework allocator (class-level operator new/delete), so
** an exhausted heap is reported as HY001 on the thread's current diagnostic list and the
** new-expression yields null instead of throwing; callers test the pointer.
*/
#ifndef HXUTILW_RTOBJECT_H
#define HXUTILW_RTOBJECT_H

#include <cstddef>
#include <cstdint>

class RtObject {
 public:
  RtObject() = default;
  virtual ~RtObject();
  /* Signed 16-bit order against another object of the same family; the root answers 0. */
  virtual int16_t compare(const RtObject* other) const;

  static void* operator new(size_t size) noexcept;
  static void* operator new[](size_t size) noexcept;
  static void operator delete(void* block) noexcept;
  static void operator delete[](void* block) noexcept;
  /* Placement form for objects built in storage the caller owns. */
  static void* operator new(size_t, void* place) noexcept { return place; }
  static void operator delete(void*, void*) noexcept {}
};

#endif
