/*
** rtthread: a plain thread object, a worker that runs numbered requests on its own thread for
** callers on other threads (one request at a time), and the framework's sleep.
*/
#ifndef HXUTILW_RTTHREAD_H
#define HXUTILW_RTTHREAD_H

#include <pthread.h>
#include <semaphore.h>

#include <cstdint>

#include "hxutilw/rtcritsec.h"
#include "hxutilw/rtobject.h"

class RtThread : public RtObject {
 public:
  typedef int (*Procedure)(void* argument);

  RtThread() = default;
  ~RtThread() override;
  RtThread(const RtThread&) = delete;
  RtThread& operator=(const RtThread&) = delete;

  /* 1 when already started or when the thread cannot be created; else 0 (started = 1, stop = 0). */
  int start(Procedure procedure, void* argument);
  /* Waits for the thread to end (a started thread must be joined before the object goes). */
  int join();

  pthread_t handle{};
  uint32_t threadId = 0;
  uint32_t started = 0;
  volatile uint32_t stop = 0;

 private:
  static void* trampoline(void* self);
  Procedure procedure_ = nullptr;
  void* argument_ = nullptr;
  uint32_t joined_ = 0;
};

class WorkerThread : public RtThread {
 public:
  enum : uint32_t { MaxArgs = 32 };

  WorkerThread();
  /* Stops and joins the thread when it runs. */
  ~WorkerThread() override;

  /* Runs requestId with args on the worker thread; the result of handleRequest.  -1 when count
  ** exceeds 32 (nothing reaches the worker) or the worker is not running. */
  int32_t call(int32_t requestId, uint32_t count, const uint32_t* argWords);
  /* 0 when running afterwards; 1 when the thread cannot be created (state stays 0). */
  int start();
  /* Marks the worker as stopping (state 2); the thread keeps serving until shutDown. */
  void requestStop();
  /* Ends the thread: sets stop, wakes it, joins it. */
  void shutDown();
  /* The request body, run on the worker thread. */
  virtual int32_t handleRequest();

  uint32_t args[MaxArgs] = {};
  int32_t requestId = 0;
  int32_t result = 0;
  uint32_t state = 0;  // 0 not started, 1 running, 2 stopping
  RtCritSec lock;
  sem_t requestSemaphore;
  sem_t replySemaphore;

 private:
  static int threadProc(void* self);
};

/* Sleeps for the given milliseconds; 0 returns at once. */
void bosSleep(uint16_t milliseconds);

#endif
