// The endpoint's SSL seam: what the endpoint asks of a registered SSL layer (bytes it already
// decrypted, the size of its connection information) and what it keeps for it (the host it was
// connected to, the handshake's bound).
#include "vonet/treptls.h"

#include <poll.h>
#include <unistd.h>

#include <string>

#include "transport_fixture.h"

namespace {

using crvtest::LoopbackSocket;

struct PendingLayer {
  static bool answer;
  static int send(TrEndPoint*, const void*, size_t length, uint32_t* status, size_t* count, int32_t*, uint32_t*,
                  ERRLIB_ErrorStack*) {
    *status = TREP_STATUS_SENT;
    *count = length;
    return 0;
  }
  static int recv(TrEndPoint*, void*, size_t, uint32_t* status, size_t*, int32_t*, uint32_t*, ERRLIB_ErrorStack*) {
    *status = TREP_STATUS_WOULD_BLOCK;
    return 0;
  }
  static int close(TrEndPoint*, uint32_t*, ERRLIB_ErrorStack*) { return 0; }
  // Unhooks the connection from the endpoint without freeing it, because the test points
  // tlsConnection at a local int.
  static int destroy(TrEndPoint* endpoint, ERRLIB_ErrorStack*) {
    endpoint->tlsConnection = nullptr;
    return 0;
  }
  static int info(TrEndPoint*, CVSSL_ConnectionInfo*, ERRLIB_ErrorStack*) { return 0; }
  static bool pending(const TrEndPoint*) { return answer; }
};
bool PendingLayer::answer = false;

class TlsSeamTest : public crvtest::TransportTest {
 protected:
  // The checks are EXPECT, since GoogleTest's ASSERT macros cannot be used in a function that
  // returns a value. A failed open therefore still reaches accept, and the caller must test *peer
  // before going on.
  TrEndPoint* openTo(const LoopbackSocket& listener, int* peer) {
    TrEndPoint* endpoint = newEndpoint();
    uint32_t status = 0;
    EXPECT_EQ(TrEndPoint_ActiveOpen(endpoint, connectBlock(listener.portNetwork()), &status, stack_), 0);
    *peer = listener.accept();
    return endpoint;
  }
  // The registration belongs to no endpoint and would outlast the test. Clearing it here also
  // covers a test that an ASSERT ended early.
  void TearDown() override {
    TrEp_SetSslLayer(nullptr);
    crvtest::TransportTest::TearDown();
  }
};

TEST_F(TlsSeamTest, AWaitForReadingCountsBytesTheLayerHolds) {
  // Static because the registered pointer is used until TearDown, which runs after the test body's
  // locals are gone. The closing 64 is the size TrEpSslInfoSize must hand back.
  static const TREP_SslLayer layer{PendingLayer::send,    PendingLayer::recv, PendingLayer::close,
                                   PendingLayer::destroy, PendingLayer::info, PendingLayer::pending,
                                   64};
  TrEp_SetSslLayer(&layer);
  LoopbackSocket listener(true);
  int peer = -1;
  TrEndPoint* endpoint = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  int connection = 0;
  endpoint->tlsConnection = reinterpret_cast<CVSSL_Connection*>(&connection);  // never dereferenced here
  EXPECT_EQ(TrEpSslInfoSize(), 64u);

  // The socket has nothing: without pending bytes the wait times out at once.
  PendingLayer::answer = false;
  uint32_t status = 0;
  uint32_t events = TREP_EVENT_READ;
  ASSERT_EQ(TrEndPoint_Poll(endpoint, 0, &status, &events, 0, stack_), 0);
  EXPECT_EQ(status, TREP_STATUS_TIMEOUT);
  // With them it is ready, and only for reading.
  PendingLayer::answer = true;
  // The same variable carries the interest in and is checked as the result, so it is set anew
  // before each poll.
  events = TREP_EVENT_READ;
  ASSERT_EQ(TrEndPoint_Poll(endpoint, 0, &status, &events, 0, stack_), 0);
  EXPECT_EQ(status, TREP_STATUS_READY);
  EXPECT_EQ(events, TREP_EVENT_READ);
  // Answer is still true here: held bytes satisfy a wait for reading, but not one for exceptions
  // alone.
  events = TREP_EVENT_EXCEPTION;
  ASSERT_EQ(TrEndPoint_Poll(endpoint, 0, &status, &events, 0, stack_), 0);
  EXPECT_EQ(status, TREP_STATUS_TIMEOUT);
  PendingLayer::answer = false;
  discard(endpoint);
  close(peer);
}

TEST_F(TlsSeamTest, WithoutALayerThereIsNoInformationSize) {
  TrEp_SetSslLayer(nullptr);
  EXPECT_EQ(TrEpSslInfoSize(), 0u);
  EXPECT_FALSE(TrEpSslPending(nullptr));
}

TEST_F(TlsSeamTest, TheEndpointKeepsTheHostAndTheHandshakeBound) {
  TrEndPoint* endpoint = newEndpoint();
  // The length decides where the host ends, not the terminator: 10 characters of "db.example:1234"
  // leave "db.example".
  ASSERT_EQ(TrEndPoint_SetTlsPeer(endpoint, "db.example:1234", 10, 7, stack_), 0);
  EXPECT_STREQ(endpoint->tlsHost, "db.example");
  EXPECT_EQ(endpoint->tlsHandshakeSeconds, 7);
  // A null host is accepted when its length is 0 and empties the stored name; the first row below
  // shows that null with length 3 is refused.
  ASSERT_EQ(TrEndPoint_SetTlsPeer(endpoint, nullptr, 0, TREP_NO_TIMEOUT, stack_), 0);
  EXPECT_STREQ(endpoint->tlsHost, "");
  // Exactly TREP_HOST_MAX characters must still fit, with the terminator after them.
  const std::string longest(TREP_HOST_MAX, 'h');
  ASSERT_EQ(TrEndPoint_SetTlsPeer(endpoint, longest.c_str(), longest.size(), 1, stack_), 0);
  EXPECT_EQ(std::string(endpoint->tlsHost), longest);
  // Each row breaks one rule: a null host with a length, a host one too long, a negative bound.
  // The length in the second row takes in the string's own terminator, so even that call stays
  // within readable memory.
  struct Case {
    const char* host;
    size_t length;
    int32_t seconds;
    uint32_t error;
  } cases[] = {
      {nullptr, 3, 1, TREP_ERR_ARGUMENT},
      {longest.c_str(), TREP_HOST_MAX + 1, 1, TREP_ERR_VALUE_LONG},
      {"h", 1, -1, TREP_ERR_TIMEOUT_VALUE},
  };
  for (const Case& c : cases) {
    crvtest::Stack stack;
    EXPECT_EQ(TrEndPoint_SetTlsPeer(endpoint, c.host, c.length, c.seconds, stack), 1);
    ASSERT_NE(stack.last(), nullptr);
    EXPECT_EQ(static_cast<uint32_t>(stack.last()->Id), c.error);
  }
  EXPECT_EQ(std::string(endpoint->tlsHost), longest) << "a refused call changes nothing";
  discard(endpoint);
}

}  // namespace
