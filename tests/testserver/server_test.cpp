// The server loop in-process, with a handler of the test's own in the place the session layer
// will take: the handler sees each connection's untouched first unit on its own thread, one
// handler serves concurrent connections, and a stop wakes and joins them all.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "connection_handler.h"
#include "running_server.h"
#include "server.h"
#include "support/loopback_socket.h"

namespace crvtestsrv {
namespace {

using crvtest::LoopbackSocket;
using Ms = std::chrono::milliseconds;

std::string unit(const std::string& body) {
  std::string bytes("GIOP\x01\x01\x00\x00", 8);
  uint32_t size = static_cast<uint32_t>(body.size());
  for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((size >> shift) & 0xff);
  return bytes + body;
}

// Reads the whole first unit (the front says how much), echoes it, then waits for the stop.
class EchoUntilStopHandler : public ConnectionHandler {
 public:
  void serveUnit(ConnectionContext& ctx) override {
    std::string bytes(kUnitFrontBytes + ctx.front().size, '\0');
    ssize_t got = ::recv(ctx.fd(), bytes.data(), bytes.size(), MSG_WAITALL);
    if (got == static_cast<ssize_t>(bytes.size())) ::send(ctx.fd(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    {
      std::lock_guard<std::mutex> hold(mutex);
      threads.push_back(std::this_thread::get_id());
    }
    served.fetch_add(1);
    ctx.waitForStop(600000);
    finished.fetch_add(1);
  }
  void closedWithoutUnit(const ConnectionContext&) override { closedUnused.fetch_add(1); }

  std::atomic<int> served{0};
  std::atomic<int> finished{0};
  std::atomic<int> closedUnused{0};
  std::mutex mutex;
  std::vector<std::thread::id> threads;
};

bool readExactly(LoopbackSocket& socket, std::string& out, size_t size) {
  out.assign(size, '\0');
  size_t have = 0;
  auto deadline = std::chrono::steady_clock::now() + Ms(5000);
  while (have < size && std::chrono::steady_clock::now() < deadline) {
    pollfd entry{socket.fd(), POLLIN, 0};
    if (::poll(&entry, 1, 100) != 1) continue;
    ssize_t got = ::recv(socket.fd(), out.data() + have, size - have, 0);
    if (got <= 0) return false;
    have += static_cast<size_t>(got);
  }
  return have == size;
}

TEST(TestServerLoop, HandlerGetsEachUnitUntouchedOnItsOwnThreadAndTheStopJoinsThem) {
  ServerConfig config;
  Log log(false);
  EchoUntilStopHandler handler;
  Server server(config, handler, log);
  std::string error;
  ASSERT_TRUE(server.open(error)) << error;
  RunningServer running(server);

  LoopbackSocket first;
  LoopbackSocket second;
  LoopbackSocket unused;
  ASSERT_TRUE(first.connect(server.port()));
  ASSERT_TRUE(second.connect(server.port()));
  ASSERT_TRUE(unused.connect(server.port()));
  unused.close();
  const std::string a = unit("first body");
  const std::string b = unit(std::string(3000, 'b'));
  ASSERT_TRUE(first.sendAll(a));
  ASSERT_TRUE(second.sendAll(b));
  std::string echoed;
  ASSERT_TRUE(readExactly(first, echoed, a.size()));
  EXPECT_EQ(echoed, a);
  ASSERT_TRUE(readExactly(second, echoed, b.size()));
  EXPECT_EQ(echoed, b);
  EXPECT_TRUE(eventually([&] { return handler.closedUnused.load() == 1; }));
  EXPECT_TRUE(eventually([&] { return server.activeConnections() == 2; }));

  running.stopAndJoin();
  EXPECT_EQ(handler.served.load(), 2);
  EXPECT_EQ(handler.finished.load(), 2);
  EXPECT_EQ(server.activeConnections(), 0u);
  std::lock_guard<std::mutex> hold(handler.mutex);
  ASSERT_EQ(handler.threads.size(), 2u);
  EXPECT_NE(handler.threads[0], handler.threads[1]);
  EXPECT_TRUE(first.waitPeerClosed());
}

// A handler that takes its own descriptor of the socket, as one that gives the socket to a
// transport endpoint does, ignores the stop descriptor and blocks in a read: the stop's
// shutdown through the skeleton's descriptor still ends it.
class BlockingReadHandler : public ConnectionHandler {
 public:
  void serveUnit(ConnectionContext& ctx) override {
    int own = ctx.takeSocket();
    if (own < 0 || own == ctx.fd()) return;
    entered.store(true);
    char byte;
    while (::recv(own, &byte, 1, 0) > 0) {
    }
    ::close(own);
    returned.store(true);
  }
  std::atomic<bool> entered{false};
  std::atomic<bool> returned{false};
};

TEST(TestServerLoop, StopShutsDownTheSocketUnderAHandlerBlockedInARead) {
  ServerConfig config;
  Log log(false);
  BlockingReadHandler handler;
  Server server(config, handler, log);
  std::string error;
  ASSERT_TRUE(server.open(error)) << error;
  RunningServer running(server);
  LoopbackSocket client;
  ASSERT_TRUE(client.connect(server.port()));
  ASSERT_TRUE(client.sendAll(unit("x")));
  ASSERT_TRUE(eventually([&] { return handler.entered.load(); }));
  running.stopAndJoin();
  EXPECT_TRUE(handler.returned.load());
}

}  // namespace
}  // namespace crvtestsrv
