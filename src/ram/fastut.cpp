// fastut: byte primitives.  The word-wise paths go through memcpy of fixed sizes, which the
// compiler turns into single loads and stores without breaking the aliasing rules.
#include "ram/fastut.h"

#include <cstring>

namespace {

size_t commonAlignment(const void* a, const void* b) {
  uintptr_t bits = reinterpret_cast<uintptr_t>(a) | reinterpret_cast<uintptr_t>(b);
  if ((bits & 7) == 0) return 8;
  if ((bits & 3) == 0) return 4;
  if ((bits & 1) == 0) return 2;
  return 1;
}

template <size_t Step>
void copySteps(unsigned char*& t, const unsigned char*& s, size_t& n) {
  while (n >= Step) {
    std::memcpy(t, s, Step);
    t += Step;
    s += Step;
    n -= Step;
  }
}

}  // namespace

void fastMemCopy(void* target, const void* source, size_t n) {
  auto* t = static_cast<unsigned char*>(target);
  auto* s = static_cast<const unsigned char*>(source);
  switch (commonAlignment(t, s)) {
    case 8: copySteps<8>(t, s, n); [[fallthrough]];
    case 4: copySteps<4>(t, s, n); [[fallthrough]];
    case 2: copySteps<2>(t, s, n); [[fallthrough]];
    default: copySteps<1>(t, s, n);
  }
}

void copyMemory(void* target, const void* source, size_t n) {
  auto* t = static_cast<unsigned char*>(target);
  auto* s = static_cast<const unsigned char*>(source);
  copySteps<4>(t, s, n);
  copySteps<1>(t, s, n);
}

void fastMemCopyBackward(void* target, const void* source, size_t n) {
  auto* t = static_cast<unsigned char*>(target);
  auto* s = static_cast<const unsigned char*>(source);
  while (n > 0) {
    --n;
    t[n] = s[n];
  }
}

void fastMemSwap(void* a, void* b, size_t n) {
  unsigned char buffer[512];
  auto* x = static_cast<unsigned char*>(a);
  auto* y = static_cast<unsigned char*>(b);
  while (n > 0) {
    size_t step = n < sizeof buffer ? n : sizeof buffer;
    std::memcpy(buffer, x, step);
    std::memcpy(x, y, step);
    std::memcpy(y, buffer, step);
    x += step;
    y += step;
    n -= step;
  }
}

void fastMemSet(void* target, int byte, size_t n) {
  if (n != 0) std::memset(target, byte, n);
}

void fastMemZero(void* target, size_t n) {
  if (n != 0) std::memset(target, 0, n);
}

void fastDwordZero(void* target, size_t count) {
  if (count != 0) std::memset(target, 0, count * sizeof(uint32_t));
}

int16_t fastMemCompare(const void* a, const void* b, size_t n) {
  auto* x = static_cast<const unsigned char*>(a);
  auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < n; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

int fastMemEqual(const void* a, const void* b, size_t n) {
  return n == 0 || std::memcmp(a, b, n) == 0 ? 1 : 0;
}

size_t fastStrLen(const char* text) { return std::strlen(text); }

char* fastStrCopy(char* target, const char* source) {
  size_t n = std::strlen(source);
  std::memcpy(target, source, n + 1);
  return target + n;
}

char* fastStrCat(char* target, const char* source) {
  fastStrCopy(target + std::strlen(target), source);
  return target;
}

int16_t fastStrCompare(const char* a, const char* b) {
  auto* x = reinterpret_cast<const unsigned char*>(a);
  auto* y = reinterpret_cast<const unsigned char*>(b);
  while (*x != 0 && *x == *y) {
    ++x;
    ++y;
  }
  if (*x == *y) return 0;
  return *x < *y ? -1 : 1;
}
