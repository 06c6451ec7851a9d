// The listening socket: a numeric address (loopback by default), the configured port or one
// the system picks (port 0), close-on-exec and non-blocking so that accept never blocks on a
// connection that went away between poll and accept.
#ifndef TESTSERVER_LISTENER_H
#define TESTSERVER_LISTENER_H

#include <cstdint>
#include <string>

namespace crvtestsrv {

struct Listener {
  int fd = -1;
  uint16_t port = 0;  // the port actually bound
};

// Opens and listens; on failure fd is -1 and `error` says why.
Listener openListener(const std::string& address, uint16_t port, int backlog, std::string& error);

// Accepts one pending connection: a close-on-exec blocking socket and the peer's address as
// text, or -1 (EAGAIN when none is pending any more).
int acceptConnection(int listenFd, std::string& peer);

}  // namespace crvtestsrv

#endif
