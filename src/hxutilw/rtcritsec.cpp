// rtcritsec: the re-entrant critical section and the process-wide lock of the per-thread list.
#include "hxutilw/rtcritsec.h"

RtCritSec::RtCritSec(int noLock) : flags(noLock ? uint32_t{LockingOff} : uint32_t{Initialised}) {}

RtCritSec::~RtCritSec() { flags = 0; }

void RtCritSec::enter() {
  if (!(flags & LockingOff)) section.lock();
}

void RtCritSec::leave() {
  if (!(flags & LockingOff)) section.unlock();
}

void RtCritSec::switchOff() { flags |= LockingOff; }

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
