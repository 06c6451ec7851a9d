// The server-wide stop: one flag and one eventfd that becomes readable, for good, once a stop
// is requested.  Connection threads put the descriptor into every poll and sleep through
// waitFor(), so a stop reaches each of them at once wherever it waits.
#ifndef TESTSERVER_STOP_SIGNAL_H
#define TESTSERVER_STOP_SIGNAL_H

#include <atomic>
#include <cstdint>

namespace crvtestsrv {

class StopSignal {
 public:
  StopSignal();  // throws std::system_error when no eventfd can be made
  ~StopSignal();
  StopSignal(const StopSignal&) = delete;
  StopSignal& operator=(const StopSignal&) = delete;

  void request();  // safe from any thread, any number of times
  bool requested() const { return requested_.load(); }
  int fd() const { return fd_; }
  // Sleeps up to `ms` milliseconds; true when the stop came first (or had come already).
  bool waitFor(uint32_t ms) const;

 private:
  int fd_;
  std::atomic<bool> requested_{false};
};

// Blocks SIGTERM and SIGINT in the calling thread (call before any thread starts, so every
// thread inherits the mask) and returns a signalfd that reads them; ignores SIGPIPE.  -1 and
// errno on failure.
int openTerminationSignalFd();

}  // namespace crvtestsrv

#endif
