// Loopback peers for transport tests: a listener on 127.0.0.1 with a port the system chose, and
// a port that is bound but never listens (a connect to it is refused at once, and no other
// program can take the port while the test holds it).  Only 127.0.0.1 is ever used.
#ifndef TESTS_SUPPORT_LOOPBACK_LISTENER_H
#define TESTS_SUPPORT_LOOPBACK_LISTENER_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace crvtest {

inline uint32_t loopbackAddress() { return htonl(INADDR_LOOPBACK); }

// A socket bound to 127.0.0.1 on a free port; listening when asked.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(bool listening) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = loopbackAddress();
    address.sin_port = 0;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind");
    if (listening && listen(fd_, 8) != 0) throw std::runtime_error("listen");
    socklen_t length = sizeof address;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = address.sin_port;
  }
  ~LoopbackSocket() {
    if (fd_ >= 0) close(fd_);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  int fd() const { return fd_; }
  uint16_t portNetwork() const { return port_; }
  uint16_t port() const { return ntohs(port_); }

  // The next connection, waiting at most `ms` milliseconds; -1 when none came.  Reads on it
  // give up after 10 seconds, so a test that waits for bytes that never come fails, not hangs.
  int accept(int ms = 5000) const {
    pollfd entry{fd_, POLLIN, 0};
    if (poll(&entry, 1, ms) != 1) return -1;
    int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer >= 0) {
      timeval limit{10, 0};
      setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    return peer;
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Ends a connection with a reset instead of an orderly close.
inline void resetConnection(int fd) {
  linger option{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
  close(fd);
}

}  // namespace crvtest

#endif
