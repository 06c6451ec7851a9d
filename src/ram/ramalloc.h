/*
** ramalloc: the framework's allocator.  Every block of the driver framework comes from here and
** goes back through ramFree.  The calls sit on the base library's MMFLAT wrappers but hand them
** no error stack: an exhausted heap is reported instead through the out-of-memory hook, which the
** diagnostics layer above installs so that the calling thread's current diagnostic list reports
** HY001 ("Out Of Memory") first.  A caller that gets null (or 1 from ramResize) returns its own
** failure code and posts nothing more.
**
** The allocator keeps no state of its own besides the hook and adds nothing to the heap block:
** no header, no size record, no pool.
*/
#ifndef RAM_RAMALLOC_H
#define RAM_RAMALLOC_H

#include <cstddef>
#include <cstdint>

/* A block, or null after reporting out of memory; a size of 0 is taken as 1. */
void* ramAlloc(size_t size);
/* The same, zero-filled. */
void* ramAllocZeroed(size_t size);
/* Resizes *block (which may be null: then it allocates).  0 on success with *block replaced.
** On failure the old block is released (nobody could reach it any more), *block is null, out
** of memory is reported and the result is 1: callers test either.  Never keep a second copy of
** the old pointer across a call. */
int ramResize(void** block, size_t size);
/* Releases a block of this allocator; null is ignored. */
void ramFree(void* block);
/* The same; kept as its own name for callers that release only what is set. */
void ramFreeIfSet(void* block);

/* Counted duplicators: a new block of n + 1 elements holding at most n elements of the text,
** copied element by element up to and including a NUL, always terminated at element n. */
char* ramDupA(const char* text, size_t n);
char16_t* ramDupW(const char16_t* text, size_t n);
/* Each byte becomes one UTF-16 unit (zero-extended). */
char16_t* ramDupWiden(const char* text, size_t n);
/* Each unit becomes its low byte. */
char* ramDupNarrow(const char16_t* text, size_t n);
/* The same over NUL-terminated texts (null text gives an empty copy). */
char* ramStrDupA(const char* text);
char16_t* ramStrDupW(const char16_t* text);
char16_t* ramStrDupWiden(const char* text);
char* ramDupNarrowZ(const char16_t* text);

/* Out-of-memory hook: called on the failing thread after an allocation failed.  The diagnostics
** layer installs it; until then a failure is only a null result.  Null removes it. */
typedef void (*RamOutOfMemoryHook)();
void ramSetOutOfMemoryHook(RamOutOfMemoryHook hook);
/* Reports out of memory through the hook (for code that detects exhaustion itself). */
void ramReportOutOfMemory();

/* A local owner of one block: released with ramFree when it leaves scope, also while an
** exception passes. */
template <typename T>
class RamHolder {
 public:
  RamHolder() = default;
  explicit RamHolder(T* block) : block_(block) {}
  ~RamHolder() { ramFree(block_); }
  RamHolder(const RamHolder&) = delete;
  RamHolder& operator=(const RamHolder&) = delete;

  T* get() const { return block_; }
  T* release() {
    T* block = block_;
    block_ = nullptr;
    return block;
  }
  void reset(T* block) {
    if (block != block_) ramFree(block_);
    block_ = block;
  }
  explicit operator bool() const { return block_ != nullptr; }

 private:
  T* block_ = nullptr;
};

#endif
