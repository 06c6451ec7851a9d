// The session layer's buffers in-process, where the server's own gauge of them can be read: a
// unit far above the usual size must not leave its buffers behind in an idle session, and an
// echo must not hold the request more than once.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "running_server.h"
#include "server.h"
#include "session_handler.h"
#include "support/srvsession_client.h"

namespace crvtestsrv {
namespace {

using crvtest::Bytes;
using crvtest::ClientUnit;
using crvtest::SrvSessionClient;

Bytes pattern(size_t size, uint8_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 131 + seed);
  return out;
}

TEST(SessionBuffers, ABigEchoLeavesNoBigBufferInTheIdleSessionAndHoldsTheRequestOnce) {
  ServerConfig config;
  config.echoRequests = true;
  Log log(false);
  SessionHandler handler;
  Server server(config, handler, log);
  std::string error;
  ASSERT_TRUE(server.open(error)) << error;
  RunningServer running(server);

  crvtest::BufferManager buffers;
  SrvSessionClient client(buffers.get());
  ASSERT_TRUE(client.connect(server.port(), {1, 2, 3}));
  ClientUnit accept;
  ASSERT_TRUE(client.accepted(accept)) << accept.source << "/" << accept.reason;
  const BufferGauge& gauge = handler.bufferGauge();
  const size_t usual = gauge.held.load();
  EXPECT_GT(usual, 0u);
  EXPECT_LE(usual, size_t{64} << 10);

  // 6 MiB: the buffers grow in doublings, so the one that takes the request ends at 8 MiB.
  const size_t big = size_t{6} << 20;
  const Bytes payload = pattern(big, 3);
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, payload));
  ClientUnit reply;
  ASSERT_TRUE(client.receive(reply, 60)) << reply.source << "/" << reply.reason;
  EXPECT_EQ(payload, reply.data);
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, client.classify(reply));
  // Idle again, the session holds what it held before the big unit, not its peak.
  EXPECT_TRUE(eventually([&] { return gauge.held.load() <= usual; }))
      << gauge.held.load() << " bytes held after the echo, " << usual << " before";
  // One buffer held the request and sent it back; a second copy would bring the peak to twice
  // the request.
  EXPECT_LT(gauge.peak.load(), 2 * big) << "peak " << gauge.peak.load();

  // Smaller units after it are served as before.
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, pattern(1000, 4)));
  ClientUnit small;
  ASSERT_TRUE(client.receive(small)) << small.source << "/" << small.reason;
  EXPECT_EQ(pattern(1000, 4), small.data);
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, client.classify(small));
}

TEST(SessionBuffers, SessionsOnManyThreadsKeepTheGaugeTrue) {
  ServerConfig config;
  config.echoRequests = true;
  Log log(false);
  SessionHandler handler;
  Server server(config, handler, log);
  std::string error;
  ASSERT_TRUE(server.open(error)) << error;
  RunningServer running(server);
  const BufferGauge& gauge = handler.bufferGauge();

  // Units above the size a buffer keeps, so every answer gives memory back while the other
  // sessions take theirs.
  constexpr int kSessions = 4;
  constexpr int kEchoes = 6;
  const size_t unitBytes = size_t{200} << 10;
  crvtest::BufferManager buffers;
  std::vector<std::thread> threads;
  for (int t = 0; t < kSessions; ++t) {
    threads.emplace_back([&, t] {
      SrvSessionClient client(buffers.get());
      ASSERT_TRUE(client.connect(server.port(), {static_cast<uint8_t>(t)}));
      ClientUnit accept;
      ASSERT_TRUE(client.accepted(accept)) << accept.source << "/" << accept.reason;
      for (int i = 0; i < kEchoes; ++i) {
        const Bytes payload = pattern(unitBytes + static_cast<size_t>(i), static_cast<uint8_t>(t));
        ASSERT_TRUE(client.request(SESSION_REQ_DATA, payload));
        ClientUnit reply;
        ASSERT_TRUE(client.receive(reply, 30)) << reply.source << "/" << reply.reason;
        EXPECT_EQ(payload, reply.data);
        EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, client.classify(reply));
      }
      ASSERT_TRUE(client.request(SESSION_REQ_FINISH, {}));
      ClientUnit disconnect;
      ASSERT_TRUE(client.receive(disconnect));
      EXPECT_EQ(uint32_t{SPDU_TYPE_DISCONNECT}, disconnect.params.type);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_GE(gauge.peak.load(), unitBytes);
  // Every session has ended: nothing is held, whatever order the threads gave back in.
  EXPECT_TRUE(eventually([&] { return gauge.held.load() == 0; })) << gauge.held.load() << " bytes still held";
}

}  // namespace
}  // namespace crvtestsrv
