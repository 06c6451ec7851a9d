// Listening socket and accept (see listener.h).
#include "listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace crvtestsrv {
namespace {

// Opens an IPv4 listening socket and takes connections from it one call at a time. openListener
// turns the numeric address into a socket address, then creates, binds and listens, and asks the
// system which port it got; a failing step fills the error text and hands back a Listener whose fd
// is still -1. acceptConnection works on that descriptor and renders the peer through addressText,
// reporting failure only as -1 with errno.
std::string errnoText(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

std::string addressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  uint16_t port = 0;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
    return std::string(text) + ":" + std::to_string(port);
  }
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
    std::string out = "[";
    out += text;
    out += "]:";
    out += std::to_string(port);
    return out;
  }
  return "?";
}

}  // namespace

Listener openListener(const std::string& address, uint16_t port, int backlog, std::string& error) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  // Returns 1 only for dotted IPv4 text, so a host name or "::1" ends in the error branch before
  // any socket exists.
  if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    length = sizeof v4;
  } else {
    error = "not a numeric IPv4 address: " + address;
    return {};
  }

  int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errnoText("socket");
    return {};
  }
  int on = 1;
  // A fixed port must be reusable at once after a previous server stopped.
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    // The text is built before the close, which may overwrite errno.
    error = errnoText("bind") + " (" + address + " port " + std::to_string(port) + ")";
    ::close(fd);
    return {};
  }
  if (::listen(fd, backlog) != 0) {
    error = errnoText("listen");
    ::close(fd);
    return {};
  }
  // With port 0 the system chooses during bind, so the real number has to be read back from the
  // socket.
  sockaddr_storage bound{};
  socklen_t boundLength = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &boundLength) != 0) {
    error = errnoText("getsockname");
    ::close(fd);
    return {};
  }
  Listener listener;
  listener.fd = fd;
  listener.port = bound.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in&>(bound).sin_port)
                                             : ntohs(reinterpret_cast<sockaddr_in6&>(bound).sin6_port);
  return listener;
}

int acceptConnection(int listenFd, std::string& peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  // On Linux the accepted socket does not inherit the listener's non-blocking mode, so leaving out
  // SOCK_NONBLOCK makes it blocking.
  int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
  // errno must reach the caller unchanged: acceptPending decides from it whether to return, retry
  // or pause.
  if (fd < 0) return -1;
  int on = 1;
  // Request and reply units are small and latency-bound.
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  peer = addressText(address);
  return fd;
}

}  // namespace crvtestsrv
