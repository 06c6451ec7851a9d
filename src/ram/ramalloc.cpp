// ramalloc: allocation and duplication over the MMFLAT wrappers, with the out-of-memory hook.
#include "ram/ramalloc.h"

#include <atomic>

#include "vobb/memmgr.h"

namespace {

std::atomic<RamOutOfMemoryHook> g_hook{nullptr};

// Element counts whose block (n + 1 elements) cannot be asked for are reported as exhaustion,
// never wrapped into a small block.
bool countFits(size_t n, size_t width) { return n < MMFLAT_MAX_BLOCK / width; }

template <typename To, typename From>
To* duplicate(const From* text, size_t n) {
  if (!countFits(n, sizeof(To))) {
    ramReportOutOfMemory();
    return nullptr;
  }
  To* copy = static_cast<To*>(ramAlloc((n + 1) * sizeof(To)));
  if (copy == nullptr) return nullptr;
  size_t i = 0;
  if (text != nullptr) {
    for (; i < n; ++i) {
      copy[i] = static_cast<To>(text[i]);
      if (text[i] == 0) return copy;
    }
  }
  copy[i] = 0;
  return copy;
}

template <typename T>
size_t lengthOf(const T* text) {
  size_t n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  return n;
}

}  // namespace

void ramSetOutOfMemoryHook(RamOutOfMemoryHook hook) { g_hook.store(hook, std::memory_order_release); }

void ramReportOutOfMemory() {
  RamOutOfMemoryHook hook = g_hook.load(std::memory_order_acquire);
  if (hook != nullptr) hook();
}

void* ramAlloc(size_t size) {
  void* block = MMFLAT_Malloc(size == 0 ? 1 : size, nullptr, __FILE__, __LINE__);
  if (block == nullptr) ramReportOutOfMemory();
  return block;
}

void* ramAllocZeroed(size_t size) {
  void* block = MMFLAT_Calloc(size == 0 ? 1 : size, nullptr, __FILE__, __LINE__);
  if (block == nullptr) ramReportOutOfMemory();
  return block;
}

char* ramDupA(const char* text, size_t n) { return duplicate<char>(text, n); }

char16_t* ramDupW(const char16_t* text, size_t n) { return duplicate<char16_t>(text, n); }

// Through unsigned char, so that a byte 0xE9 becomes U+00E9 and not a sign-extended unit.
char16_t* ramDupWiden(const char* text, size_t n) {
  return duplicate<char16_t>(reinterpret_cast<const unsigned char*>(text), n);
}

char* ramDupNarrow(const char16_t* text, size_t n) { return duplicate<char>(text, n); }

char* ramStrDupA(const char* text) { return ramDupA(text, lengthOf(text)); }

char16_t* ramStrDupW(const char16_t* text) { return ramDupW(text, lengthOf(text)); }

char16_t* ramStrDupWiden(const char* text) { return ramDupWiden(text, lengthOf(text)); }

char* ramDupNarrowZ(const char16_t* text) { return ramDupNarrow(text, lengthOf(text)); }
