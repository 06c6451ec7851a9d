// rtcritsec: the re-entrant critical section and the process-wide lock of the per-thread list.
#include "hxutilw/rtcritsec.h"

RtCritSec::RtCritSec(int noLock) : flags(noLock ? uint32_t{LockingOff} : uint32_t{Initialised}) {}

RtCritSec::~RtCritSec() { flags.store(0, std::memory_order_relaxed); }

void RtCritSec::enter() {
  const std::thread::id self = std::this_thread::get_id();
  // The holder nests without looking at the flag: its outer entry took the section, and the
  // leave that matches it must find the count it left.
  if (holder_.load(std::memory_order_relaxed) == self) {
    ++depth_;
    return;
  }
  if (flags.load(std::memory_order_acquire) & LockingOff) return;
  section.lock();
  holder_.store(self, std::memory_order_relaxed);
  depth_ = 1;
}

void RtCritSec::leave() {
  // A thread that does not hold the section entered while locking was off: nothing to release.
  if (holder_.load(std::memory_order_relaxed) != std::this_thread::get_id()) return;
  if (--depth_ != 0) return;
  holder_.store(std::thread::id(), std::memory_order_relaxed);
  section.unlock();
}

void RtCritSec::switchOff() { flags.fetch_or(LockingOff, std::memory_order_acq_rel); }

void disableGlobalLocks(RtCritSec* callersLock) {
  // A connection that declares it uses no threads speaks only for itself: other connections
  // of the same process may run on other threads, so the process-wide locks stay on.
  if (callersLock != nullptr) callersLock->switchOff();
}

RtCritSec& perThreadListLock() {
  // Never destroyed: threads may still end (and release their records) while the process
  // runs its exit handlers.
  alignas(RtCritSec) static unsigned char storage[sizeof(RtCritSec)];
  static RtCritSec* lock = new (static_cast<void*>(storage)) RtCritSec(0);
  return *lock;
}
