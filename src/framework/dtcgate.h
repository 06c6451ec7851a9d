/*
** dtcgate: what keeps a connection's API calls out while its distributed transaction waits for
** its outcome.  The transaction-resource object closes the gate when the coordinator asks it to
** prepare or abort, and opens it once the outcome has been reported, on whichever thread that
** happens; every API call on an enlisted connection passes it on the way in (it is not held
** during the call), so an enlistment holds nothing across calls and nothing is released on a
** thread other than the one that would have to own a mutex.
*/
#ifndef FRAMEWORK_DTCGATE_H
#define FRAMEWORK_DTCGATE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class DtcGate {
 public:
  /* Closes the gate; waits while it is closed already (one outcome at a time). */
  void close() {
    std::unique_lock<std::mutex> lock(mutex_);
    opened_.wait(lock, [this] { return !closed_; });
    closed_ = true;
  }
  /* Opens it.  True when this call opened it, false when it was open. */
  bool open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!closed_) return false;
      closed_ = false;
    }
    opened_.notify_all();
    return true;
  }
  /* Waits while the gate is closed, at most milliseconds.  True once it is open. */
  bool pass(uint32_t milliseconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_;
    const bool open = opened_.wait_for(lock, std::chrono::milliseconds(milliseconds), [this] { return !closed_; });
    --waiting_;
    return open;
  }
  /* How many calls are inside pass (tests watch a call wait). */
  uint32_t waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
  }
  bool isClosed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool closed_ = false;
  uint32_t waiting_ = 0;
};

#endif
