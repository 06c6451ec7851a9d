/*
** rtcritsec: the framework's critical section.  It is re-entrant (the thread that holds it may
** enter again), as the framework's nested API calls need; it counts its holder's entries itself,
** so that a leave knows whether its entry took the section.  A section built with the no-lock flag
** never locks: that is for locks that belong to one caller who has declared itself
** single-threaded.  The process-wide locks of the framework always lock.
*/
#ifndef HXUTILW_RTCRITSEC_H
#define HXUTILW_RTCRITSEC_H

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "hxutilw/rtobject.h"

class RtCritSec : public RtObject {
 public:
  enum : uint32_t {
    Initialised = 1,  // the section exists and is used
    LockingOff = 2,   // enter and leave do nothing
  };

  /* noLock 0: a working section; 1: locking off from the start. */
  explicit RtCritSec(int noLock = 0);
  ~RtCritSec() override;
  RtCritSec(const RtCritSec&) = delete;
  RtCritSec& operator=(const RtCritSec&) = delete;

  void enter();
  void leave();
  /* Switches this section's locking off for good.  It changes the entries that come after it:
  ** they do nothing.  An entry that took the section before (and the nested entries of its
  ** holder) is still released by its leave, and a thread already waiting in enter() gets the
  ** section then, so a switch while the section is held or awaited strands nobody. */
  void switchOff();
  bool lockingOff() const { return (flags.load(std::memory_order_acquire) & LockingOff) != 0; }

  std::mutex section;
  std::atomic<uint32_t> flags{0};

 private:
  // The thread that holds the section, and how often it entered; the depth is touched only by
  // that thread.  Only a thread can find its own id here, so its test needs no lock.
  std::atomic<std::thread::id> holder_{};
  uint32_t depth_ = 0;
};

/* Holds a section for a scope. */
class RtCritSecGuard {
 public:
  explicit RtCritSecGuard(RtCritSec& lock) : lock_(lock) { lock_.enter(); }
  ~RtCritSecGuard() { lock_.leave(); }
  RtCritSecGuard(const RtCritSecGuard&) = delete;
  RtCritSecGuard& operator=(const RtCritSecGuard&) = delete;

 private:
  RtCritSec& lock_;
};

/* Called when an application declares that it does not use threads.  It switches off only the
** lock that belongs to the caller (callersLock, may be null); a process-wide lock serves every
** connection of the process and stays on. */
void disableGlobalLocks(RtCritSec* callersLock = nullptr);

/* The process-wide lock of the per-thread record list (always locking). */
RtCritSec& perThreadListLock();

#endif
