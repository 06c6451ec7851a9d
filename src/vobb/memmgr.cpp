/*
** memmgr: allocation wrappers that report a runtime failure into the caller's error stack.
*/
#include "vobb/memmgr.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Shared by the allocation wrappers below, which ask it through injectedFailure before they touch
// the C runtime. Relaxed order is enough, because only the pointer itself is exchanged between
// threads.
std::atomic<MMFLAT_FailureInjector> g_injector{nullptr};

bool injectedFailure(size_t size) {
  // Loaded once into a local, so the null test and the call use the same pointer even if another
  // thread removes the injector in between.
  MMFLAT_FailureInjector injector = g_injector.load(std::memory_order_relaxed);
  return injector != nullptr && injector(size);
}

void recordFailure(ERRLIB_ErrorStack* stack, const char* call, size_t size, const char* file, int line) {
  if (stack == nullptr) return;
  char params[32];
  std::snprintf(params, sizeof params, "%zu", size);
  ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, 1, ERRLIB_ORIGIN_MEMORY, nullptr, call, file, line, params);
}

}  // namespace

void MMFLAT_SetFailureInjector(MMFLAT_FailureInjector injector) {
  g_injector.store(injector, std::memory_order_relaxed);
}

void* MMFLAT_Malloc(size_t size, ERRLIB_ErrorStack* stack, const char* file, int line) {
  void* block = injectedFailure(size) ? nullptr : std::malloc(size);
  if (block == nullptr) recordFailure(stack, "malloc", size, file, line);
  return block;
}

void* MMFLAT_Calloc(size_t size, ERRLIB_ErrorStack* stack, const char* file, int line) {
  void* block = injectedFailure(size) ? nullptr : std::calloc(1, size);
  if (block == nullptr) recordFailure(stack, "calloc", size, file, line);
  return block;
}

void* MMFLAT_Realloc(void* block, size_t size, ERRLIB_ErrorStack* stack, const char* file, int line) {
  // For a nonzero size, a null result leaves the old block valid and still the caller's, so
  // callers must not overwrite their only pointer to it.
  void* moved = injectedFailure(size) ? nullptr : std::realloc(block, size);
  if (moved == nullptr) recordFailure(stack, "realloc", size, file, line);
  return moved;
}

void MMFLAT_Free(void* block, ERRLIB_ErrorStack*, const char*, int) {
  std::free(block);
}

char* MMFLAT_StrDup(const char* text, ERRLIB_ErrorStack* stack, const char* file, int line) {
  // A null text is recorded under id 2, apart from exhausted memory, which is id 1.
  if (text == nullptr) {
    if (stack != nullptr)
      ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, 2, ERRLIB_ORIGIN_MEMORY, "MMFLAT_StrDup", nullptr, file,
                             line, nullptr);
    return nullptr;
  }
  size_t length = std::strlen(text);
  // Going through MMFLAT_Malloc makes the injector and the failure record apply here too; "abc"
  // asks for 4 bytes.
  char* copy = static_cast<char*>(MMFLAT_Malloc(length + 1, stack, file, line));
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

int MMFLAT_CheckSize(size_t size, ERRLIB_ErrorStack*, const char*, int) {
  // The bound is inclusive: 0xFFFFFFE0 passes, 0xFFFFFFE1 does not.
  return size <= MMFLAT_MAX_BLOCK ? 1 : 0;
}
