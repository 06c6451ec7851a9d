/*
** perthread: each thread's context record.  Any framework code finds the calling thread's
** record, above all its current diagnostic list (slot 0), without being handed it.
**
** Records form one process-wide list guarded by the per-thread list lock.  A thread's record is
** found lazily on first use and cached in a thread-local pointer; when the thread ends, a
** thread-local destructor marks the record free and clears it, and the next new thread takes it
** over clean.  The calling thread is always recognised by its thread-local link, never by its
** kernel thread id, which the system hands out again after a thread ends.
*/
#ifndef HXUTILW_PERTHREAD_H
#define HXUTILW_PERTHREAD_H

#include <cstdint>

#include "hxutilw/rtobject.h"

class PerThreadRecord : public RtObject {
 public:
  enum : uint32_t { SlotCount = 6 };

  /* No successor, slots cleared, the id stored, in use. */
  explicit PerThreadRecord(uint32_t threadId);
  /* Re-arms the record of an ended thread for another thread: slots cleared, id stored, in use. */
  void reuse(uint32_t threadId);

  PerThreadRecord* next = nullptr;
  uint32_t threadId = 0;
  void* slots[SlotCount] = {};
  uint32_t free = 0;
};

/* Kernel id of the calling thread (for records and logs; never a key across thread lifetimes). */
uint32_t rtCurrentThreadId();

/* The calling thread's record, made or re-armed on first use; null only when it cannot be
** allocated (then nothing is recorded for the thread). */
PerThreadRecord* perThreadCurrent();
/* The calling thread's record when it has one already; never makes one (the out-of-memory path
** and read-only queries use it). */
PerThreadRecord* perThreadExisting();
/* The record in use by the thread with that id: for the calling thread's own id the same as
** perThreadCurrent; for another thread only an existing record (null when it has none). */
PerThreadRecord* perThreadFind(uint32_t threadId);
/* Slot n (0..5) of the calling thread's record; null when n is out of range or there is none. */
void* perThreadSlot(uint32_t n);
void** perThreadSlotAddress(uint32_t n);
/* 0 on success, 1 when n is out of range or the thread has no record. */
int perThreadSetSlot(uint32_t n, void* value);

/* Hooks around handle allocation and release; they do nothing (init 1, term 0). */
int perTaskInit();
int perTaskTerm();

/* Library unload: deletes every record and empties the list.  Threads still running afterwards
** get a fresh record on their next use. */
void perThreadDetachAll();
/* Number of records in the list (in use or free). */
uint32_t perThreadRecordCount();

#endif
