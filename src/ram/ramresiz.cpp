// ramresiz: resizing a framework block in place of its owner's pointer.
#include "ram/ramalloc.h"

#include "vobb/memmgr.h"

int ramResize(void** block, size_t size) {
  if (size == 0) size = 1;
  void* moved = MMFLAT_Realloc(*block, size, nullptr, __FILE__, __LINE__);
  if (moved != nullptr) {
    *block = moved;
    return 0;
  }
  // The caller's pointer becomes null, so the old block would be unreachable: release it here
  // rather than leak it.
  MMFLAT_Free(*block, nullptr, __FILE__, __LINE__);
  *block = nullptr;
  ramReportOutOfMemory();
  return 1;
}
