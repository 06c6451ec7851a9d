// rtobject: the root class; its objects live in the framework allocator's blocks.
#include "hxutilw/rtobject.h"

#include "ram/ramalloc.h"

RtObject::~RtObject() = default;

int16_t RtObject::compare(const RtObject*) const { return 0; }

void* RtObject::operator new(size_t size) noexcept { return ramAlloc(size); }
void* RtObject::operator new[](size_t size) noexcept { return ramAlloc(size); }
void RtObject::operator delete(void* block) noexcept { ramFree(block); }
void RtObject::operator delete[](void* block) noexcept { ramFree(block); }
