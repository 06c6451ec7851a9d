// The server process skeleton: the listener, the accept loop, one thread per connection up to
// the configured number (and as many again in a reserve that serves only cancels), and the
// stop.  A stop (SIGTERM or SIGINT through the signal
// descriptor, end of standard input when configured, or stop()) closes the listener, wakes
// every connection (the stop descriptor, and a shutdown of each socket), joins every thread and
// returns; a handler that does not return within the grace time ends the process instead of
// letting the stop hang.
#ifndef TESTSERVER_SERVER_H
#define TESTSERVER_SERVER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "config.h"
#include "connection_handler.h"
#include "log.h"
#include "stop_signal.h"

namespace crvtestsrv {

class Server {
 public:
  // Time the connection threads get to finish after a stop before the process exits with 1.
  static constexpr uint32_t kShutdownGraceMs = 800;

  Server(const ServerConfig& config, ConnectionHandler& handler, Log& log);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener; false with `error` set when it cannot.
  bool open(std::string& error);
  uint16_t port() const { return port_; }

  // Serves until a stop; `signalFd` (or -1) delivers SIGTERM and SIGINT.
  void run(int signalFd);

  // Asks run() to stop; safe from any thread.
  void stop() { stop_.request(); }

  // Connections being served now (for tests and the log).
  size_t activeConnections();

 private:
  struct Slot {
    uint64_t id = 0;
    bool cancelOnly = false;  // in the reserve beyond max_connections
    int fd = -1;  // guarded by mutex_; -1 once the thread closed it
    std::atomic<bool> done{false};
    std::thread thread;
  };

  void acceptPending();
  // Logs a failed accept, at most one line per interval (the others are counted).
  void noteAcceptFailure(int error);
  void startConnection(int fd, std::string peer, bool cancelOnly);
  // Running connections within max_connections and in the reserve for cancels.
  void countActive(size_t& served, size_t& reserve);
  void serveSlot(Slot& slot, std::string peer);
  void reapFinished();
  void stopConnections();

  const ServerConfig& config_;
  ConnectionHandler& handler_;
  Log& log_;
  StopSignal stop_;
  int listenFd_ = -1;
  uint16_t port_ = 0;
  uint64_t nextId_ = 1;
  // The accept loop's own (one thread): when it last logged a failed accept, and how many
  // failures it has not logged since.
  bool acceptErrorLogged_ = false;
  std::chrono::steady_clock::time_point lastAcceptErrorLine_;
  uint64_t acceptFailuresUnlogged_ = 0;
  std::mutex mutex_;
  std::list<std::unique_ptr<Slot>> slots_;
};

}  // namespace crvtestsrv

#endif
