/*
** rtcritsec: the framework's critical section.  It is re-entrant (the thread that holds it may
** enter again), as the framework's nested API calls need.  A section built with the no-lock flag
** never locks: that is for locks that belong to one caller who has declared itself
** single-threaded.  The process-wide locks of the framework always lock.
*/
#ifndef HXUTILW_RTCRITSEC_H
#define HXUTILW_RTCRITSEC_H

#include <cstdint>
#include <mutex>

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
  /* Switches this section's locking off for good.  Only for a section that belongs to the
  ** caller and that no other thread can hold at that moment. */
  void switchOff();
  bool lockingOff() const { return (flags & LockingOff) != 0; }

  std::recursive_mutex section;
  uint32_t flags = 0;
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
