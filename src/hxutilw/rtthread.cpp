// rtthread: thread object, request worker and sleep over pthreads and POSIX semaphores.
#include "hxutilw/rtthread.h"

#include <cerrno>
#include <cstring>
#include <ctime>

#include "hxutilw/perthread.h"

namespace {

// Waits on a semaphore without a time limit; a signal handler running in between is no reason
// to stop waiting.
void waitOn(sem_t* semaphore) {
  while (sem_wait(semaphore) != 0 && errno == EINTR) {
  }
}

struct StartBlock {
  RtThread* thread;
  sem_t ready;
};

}  // namespace

RtThread::~RtThread() { join(); }

void* RtThread::trampoline(void* argument) {
  auto* block = static_cast<StartBlock*>(argument);
  RtThread* self = block->thread;
  self->threadId = rtCurrentThreadId();
  sem_post(&block->ready);  // the block lives on the starter's stack until this is seen
  self->procedure_(self->argument_);
  return nullptr;
}

int RtThread::start(Procedure procedure, void* argument) {
  if (started) return 1;
  procedure_ = procedure;
  argument_ = argument;
  stop = 0;
  StartBlock block{this, {}};
  if (sem_init(&block.ready, 0, 0) != 0) return 1;
  if (pthread_create(&handle, nullptr, &RtThread::trampoline, &block) != 0) {
    sem_destroy(&block.ready);
    return 1;
  }
  waitOn(&block.ready);
  sem_destroy(&block.ready);
  started = 1;
  joined_ = 0;
  return 0;
}

int RtThread::join() {
  if (!started || joined_) return 0;
  joined_ = 1;
  return pthread_join(handle, nullptr) == 0 ? 0 : 1;
}

WorkerThread::WorkerThread() {
  sem_init(&requestSemaphore, 0, 0);
  sem_init(&replySemaphore, 0, 0);
}

WorkerThread::~WorkerThread() {
  shutDown();
  sem_destroy(&requestSemaphore);
  sem_destroy(&replySemaphore);
}

int WorkerThread::start() {
  if (state == 1 || state == 2) {
    state = 1;
    return 0;
  }
  if (RtThread::start(&WorkerThread::threadProc, this) != 0) return 1;
  state = 1;
  return 0;
}

void WorkerThread::requestStop() {
  RtCritSecGuard guard(lock);
  if (state == 1 || state == 2) state = 2;
}

void WorkerThread::shutDown() {
  if (!started) return;
  {
    RtCritSecGuard guard(lock);
    stop = 1;
    sem_post(&requestSemaphore);
  }
  join();
  started = 0;
  state = 0;
}

int32_t WorkerThread::call(int32_t id, uint32_t count, const uint32_t* argWords) {
  if (count > MaxArgs) return -1;
  RtCritSecGuard guard(lock);
  // A worker that was never started (or has ended) would leave the caller waiting for ever.
  if (!started || stop) return -1;
  if (count != 0) std::memcpy(args, argWords, count * sizeof(uint32_t));
  // Words beyond the count are not this caller's: no request sees another caller's words.
  std::memset(args + count, 0, (MaxArgs - count) * sizeof(uint32_t));
  result = 0;
  requestId = id;
  sem_post(&requestSemaphore);
  waitOn(&replySemaphore);
  return result;
}

int32_t WorkerThread::handleRequest() { return 0; }

int WorkerThread::threadProc(void* argument) {
  auto* self = static_cast<WorkerThread*>(argument);
  for (;;) {
    waitOn(&self->requestSemaphore);
    if (self->stop) return 0;
    self->result = self->handleRequest();
    sem_post(&self->replySemaphore);
  }
}

void bosSleep(uint16_t milliseconds) {
  if (milliseconds == 0) return;
  timespec wanted{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  timespec left{};
  while (nanosleep(&wanted, &left) != 0 && errno == EINTR) wanted = left;
}
