// perthread: the process-wide list of per-thread records, found lazily and released at thread
// exit through a thread-local destructor.
#include "hxutilw/perthread.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "hxutilw/rtcritsec.h"
#include "hxutilw/rterror.h"

namespace {

PerThreadRecord* g_head = nullptr;
// Bumped by perThreadDetachAll, so that a thread still holding a link to a deleted record
// never touches it.
std::atomic<uint64_t> g_generation{1};

// The calling thread's link to its record.  Its destructor runs when the thread ends and hands
// the record back for reuse.
struct ThreadLink {
  PerThreadRecord* record = nullptr;
  uint64_t generation = 0;
  ~ThreadLink() {
    if (record == nullptr) return;
    RtCritSecGuard guard(perThreadListLock());
    if (generation == g_generation.load(std::memory_order_relaxed)) {
      // Cleared now, so that nothing of the ended thread (its current list above all) can be
      // seen through the record before it is re-armed; lists left on its stack forget it.
      detachErrorLists(&record->slots[0]);
      for (void*& slot : record->slots) slot = nullptr;
      record->free = 1;
    }
    record = nullptr;
  }
};

thread_local ThreadLink t_link;

// Under the list lock: the first free record re-armed, or a new one appended at the tail.
PerThreadRecord* takeRecord(uint32_t threadId) {
  PerThreadRecord* last = nullptr;
  for (PerThreadRecord* r = g_head; r != nullptr; r = r->next) {
    if (r->free) {
      r->reuse(threadId);
      return r;
    }
    last = r;
  }
  PerThreadRecord* record = new PerThreadRecord(threadId);
  if (record == nullptr) return nullptr;
  if (last == nullptr)
    g_head = record;
  else
    last->next = record;
  return record;
}

}  // namespace

PerThreadRecord::PerThreadRecord(uint32_t id) : threadId(id) {}

void PerThreadRecord::reuse(uint32_t id) {
  for (void*& slot : slots) slot = nullptr;
  threadId = id;
  free = 0;
}

uint32_t rtCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

PerThreadRecord* perThreadCurrent() {
  ThreadLink& link = t_link;
  if (link.record != nullptr) {
    // The generation is read without the lock on this fast path; it changes only at library
    // unload, when no framework call may be running.
    if (link.generation == g_generation.load(std::memory_order_relaxed)) return link.record;
    link.record = nullptr;
  }
  RtCritSecGuard guard(perThreadListLock());
  PerThreadRecord* record = takeRecord(rtCurrentThreadId());
  if (record != nullptr) {
    link.record = record;
    link.generation = g_generation.load(std::memory_order_relaxed);
  }
  return record;
}

PerThreadRecord* perThreadExisting() {
  ThreadLink& link = t_link;
  if (link.record != nullptr && link.generation == g_generation.load(std::memory_order_relaxed)) return link.record;
  return nullptr;
}

PerThreadRecord* perThreadFind(uint32_t threadId) {
  if (threadId == rtCurrentThreadId()) return perThreadCurrent();
  // Another thread's record can only be looked at, never made: its end could not be seen.
  RtCritSecGuard guard(perThreadListLock());
  for (PerThreadRecord* r = g_head; r != nullptr; r = r->next) {
    if (!r->free && r->threadId == threadId) return r;
  }
  return nullptr;
}

void* perThreadSlot(uint32_t n) {
  if (n >= PerThreadRecord::SlotCount) return nullptr;
  PerThreadRecord* record = perThreadCurrent();
  return record != nullptr ? record->slots[n] : nullptr;
}

void** perThreadSlotAddress(uint32_t n) {
  if (n >= PerThreadRecord::SlotCount) return nullptr;
  PerThreadRecord* record = perThreadCurrent();
  return record != nullptr ? &record->slots[n] : nullptr;
}

int perThreadSetSlot(uint32_t n, void* value) {
  void** slot = perThreadSlotAddress(n);
  if (slot == nullptr) return 1;
  *slot = value;
  return 0;
}

int perTaskInit() { return 1; }

int perTaskTerm() { return 0; }

void perThreadDetachAll() {
  RtCritSecGuard guard(perThreadListLock());
  PerThreadRecord* r = g_head;
  g_head = nullptr;
  g_generation.fetch_add(1, std::memory_order_relaxed);
  while (r != nullptr) {
    PerThreadRecord* next = r->next;
    detachErrorLists(&r->slots[0]);
    delete r;
    r = next;
  }
  t_link.record = nullptr;
}

uint32_t perThreadRecordCount() {
  RtCritSecGuard guard(perThreadListLock());
  uint32_t n = 0;
  for (PerThreadRecord* r = g_head; r != nullptr; r = r->next) ++n;
  return n;
}
