// The life of one connection before and around the handler (see connection.h).
#include "connection.h"

#include "ssl_server.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>

namespace crvtestsrv {
namespace {

// The "silent" fault: the TCP connection is accepted and nothing is ever read or sent, so the
// client's own time-out is what ends its wait.  Only the peer's close (POLLRDHUP, without
// POLLIN, so arriving bytes do not wake us) or the server's stop end it.
void holdSilent(ConnectionContext& ctx) {
  for (;;) {
    pollfd entries[2] = {{ctx.fd(), POLLRDHUP, 0}, {ctx.stopFd(), POLLIN, 0}};
    int ready = ::poll(entries, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || entries[0].revents != 0 || entries[1].revents != 0) return;
  }
}

std::string describe(const ConnectionContext& ctx) {
  return "connection " + std::to_string(ctx.id()) + " from " + ctx.peer();
}

}  // namespace

int ConnectionContext::takeSocket() const { return ::fcntl(fd_, F_DUPFD_CLOEXEC, 0); }

void runConnection(ConnectionContext& ctx, ConnectionHandler& handler) {
  const ServerConfig& config = ctx.config();
  if (config.fault.fault == Fault::Silent) {
    ctx.log().info(describe(ctx) + ": fault silent, holding the connection");
    holdSilent(ctx);
    return;
  }
  if (config.ssl != SslMode::Off) {
    runSslConnection(ctx, handler);
    return;
  }
  FirstBytesResult first = awaitFirstUnit(ctx.fd(), ctx.stopFd(), config.firstUnitTimeoutMs, config.firstUnitMaxBytes);
  switch (first.kind) {
    case FirstBytes::Unit:
      ctx.setFront(first.front);
      handler.serveUnit(ctx);
      return;
    case FirstBytes::ClosedWithoutUnit:
      handler.closedWithoutUnit(ctx);
      return;
    case FirstBytes::Stopped:
      return;
    case FirstBytes::Silent:
    case FirstBytes::Truncated:
    case FirstBytes::NotFramed:
    case FirstBytes::Failed:
      // Not a client of ours, or one that gave up: a real server drops such a connection
      // without an answer rather than spend anything on it.
      ctx.log().info(describe(ctx) + ": " + firstBytesName(first.kind) +
                     (first.detail.empty() ? "" : " (" + first.detail + ")") + ", closing");
      return;
  }
}

}  // namespace crvtestsrv
