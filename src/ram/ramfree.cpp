// ramfree: release of framework blocks; the most used call of the framework, so nothing but
// the heap call.
#include "ram/ramalloc.h"

#include "vobb/memmgr.h"

void ramFree(void* block) {
  if (block != nullptr) MMFLAT_Free(block, nullptr, __FILE__, __LINE__);
}

void ramFreeIfSet(void* block) { ramFree(block); }
