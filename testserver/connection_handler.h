// The seam between the server's process skeleton and its protocol work.
//
// The skeleton accepts connections, runs each on its own thread, waits for the first bytes
// and checks the front of the first unit (first_unit.h).  Everything after that belongs to one
// server-wide ConnectionHandler: the session layer implements it, reads the first unit through
// its own endpoint (nothing has been consumed), decides whether the connection is a main
// channel (Connect) or a cancel channel (expedited data naming a session key it knows), and
// runs the session.  Because a cancel channel must find a session served on another thread,
// there is one handler for the whole server and its operations run concurrently on the
// connection threads: the handler guards what they share.
//
// Rules for an implementation:
// - never close ctx.fd(): the skeleton closes it when the operation returns.  A handler that
//   gives the socket to something that closes it (an endpoint of the transport layer) takes a
//   descriptor of its own with ctx.takeSocket() and closes that one before it returns;
// - put stopFd() into every poll and sleep through waitForStop(), and return promptly once the
//   server stops (it also shuts the socket down, so a blocked read or write returns);
// - treat every byte from the socket as hostile: check each length against what remains and
//   against the configured caps before allocating or copying.
#ifndef TESTSERVER_CONNECTION_HANDLER_H
#define TESTSERVER_CONNECTION_HANDLER_H

#include <cstdint>
#include <string>
#include <utility>

#include "config.h"
#include "first_unit.h"
#include "log.h"
#include "stop_signal.h"

namespace crvtestsrv {

// What one connection's thread hands to the handler.
class ConnectionContext {
 public:
  ConnectionContext(uint64_t id, int fd, std::string peer, const ServerConfig& config, const StopSignal& stop,
                    Log& log)
      : id_(id), fd_(fd), peer_(std::move(peer)), config_(config), stop_(stop), log_(log) {}

  uint64_t id() const { return id_; }                  // 1, 2, ... in accept order
  int fd() const { return fd_; }                       // the connected socket, blocking; owned by the skeleton
  // A descriptor of the same socket that the caller owns and must close (close-on-exec), or -1
  // with errno.  The skeleton keeps its own, so its shutdown at a stop still reaches the socket
  // and neither side can close a descriptor number the other may meanwhile reuse.
  int takeSocket() const;
  const std::string& peer() const { return peer_; }    // "address:port"
  const ServerConfig& config() const { return config_; }
  const UnitFront& front() const { return front_; }    // valid in serveUnit only
  int stopFd() const { return stop_.fd(); }
  bool stopRequested() const { return stop_.requested(); }
  bool waitForStop(uint32_t ms) const { return stop_.waitFor(ms); }
  Log& log() const { return log_; }
  // Accepted beyond max_connections, in the reserve kept for cancels: only a cancel channel is
  // served on it, a Connect is refused.
  bool cancelOnly() const { return cancelOnly_; }

  void setFront(const UnitFront& front) { front_ = front; }
  void setCancelOnly(bool cancelOnly) { cancelOnly_ = cancelOnly; }

 private:
  uint64_t id_;
  int fd_;
  std::string peer_;
  const ServerConfig& config_;
  const StopSignal& stop_;
  Log& log_;
  UnitFront front_;
  bool cancelOnly_ = false;
};

class ConnectionHandler {
 public:
  virtual ~ConnectionHandler() = default;

  // The connection's first bytes are the valid front of a Request (ctx.front()), still unread.
  virtual void serveUnit(ConnectionContext& ctx) = 0;

  // The peer closed before sending anything: a client opens its cancel connection before it
  // knows whether it will need it, and releases it unused.  Nothing is to be answered.
  virtual void closedWithoutUnit(const ConnectionContext& ctx) { (void)ctx; }
};

// The handler until the session layer exists: it knows only the front, logs it and lets the
// skeleton close the connection.
class FrontOnlyHandler : public ConnectionHandler {
 public:
  void serveUnit(ConnectionContext& ctx) override;
  void closedWithoutUnit(const ConnectionContext& ctx) override;
};

}  // namespace crvtestsrv

#endif
