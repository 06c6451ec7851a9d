// The endpoint against peers made in the test on 127.0.0.1: opening with and without a
// time-out, refusal, transfers, reset, release, states and the addresses.
#include "vonet/treptcp.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "transport_fixture.h"
#include "vonet/sesresp.h"
#include "vonet/treptls.h"

namespace {

using crvtest::LoopbackSocket;
using crvtest::records;
using Records = std::vector<std::pair<int32_t, int32_t>>;

// Adds a connected pair to the fixture's manager and shared connect block. The test owns both ends
// that openTo hands out: it discards the endpoint and closes the peer descriptor itself. intOption
// asks the system for a socket option, so a test sees what was really set and not what the
// endpoint has noted.
class EndpointTest : public crvtest::TransportTest {
 protected:
  // An open endpoint connected to the listener, and the listener's side of it.
  TrEndPoint* openTo(const LoopbackSocket& listener, int* peer) {
    TrEndPoint* endpoint = newEndpoint();
    uint32_t status = 0;
    // The open is a blocking one and returns before accept is called. That works in one thread
    // because the system completes the connection in the listener's queue. Failures are recorded
    // on stack_, even when the test passes its own stack to later calls.
    EXPECT_EQ(TrEndPoint_ActiveOpen(endpoint, connectBlock(listener.portNetwork()), &status, stack_), 0);
    EXPECT_EQ(status, TREP_STATUS_CONNECTED);
    *peer = listener.accept();
    // ASSERT cannot be used in a function that returns a value, so the callers repeat this check
    // with ASSERT_GE before they go on.
    EXPECT_GE(*peer, 0);
    return endpoint;
  }

  static int intOption(const TrEndPoint* endpoint, int level, int option) {
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(endpoint->socket, level, option, &value, &length);
    return value;
  }
};

TEST_F(EndpointTest, BlockingOpenMovesBytesBothWays) {
  LoopbackSocket listener(true);
  int peer = -1;
  TrEndPoint* endpoint = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(endpoint->state, TREP_STATE_OPEN);
  EXPECT_EQ(endpoint->kind, TREP_KIND_ACTIVE);
  EXPECT_EQ(endpoint->localAddress, crvtest::loopbackAddress());
  EXPECT_NE(endpoint->localPort, 0);
  EXPECT_EQ(endpoint->peerPort, listener.portNetwork());
  EXPECT_NE(intOption(endpoint, IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_NE(intOption(endpoint, SOL_SOCKET, SO_KEEPALIVE), 0);

  uint32_t status = 0;
  // Starts at a wrong value, so that the 5 expected below must have been written by the call.
  size_t count = 99;
  ASSERT_EQ(TrEndPoint_Send(endpoint, "hello", 5, &status, &count, stack_), 0);
  EXPECT_EQ(status, TREP_STATUS_SENT);
  EXPECT_EQ(count, 5u);
  char got[16] = {};
  // MSG_WAITALL makes recv collect all 5 bytes even if they come in pieces. The rest of got is
  // zero, which ends the string for the comparison.
  ASSERT_EQ(recv(peer, got, 5, MSG_WAITALL), 5);
  EXPECT_STREQ(got, "hello");

  ASSERT_EQ(send(peer, "world!", 6, MSG_NOSIGNAL), 6);
  char in[6] = {};
  size_t total = 0;
  // TCP keeps no message boundaries, so the six bytes may come as, say, 2 and then 4. Insisting on
  // RECEIVED in each round also ends the loop if the peer should close early.
  while (total < sizeof in) {
    ASSERT_EQ(TrEndPoint_Recv(endpoint, in + total, sizeof in - total, &status, &count, stack_), 0);
    ASSERT_EQ(status, TREP_STATUS_RECEIVED);
    total += count;
  }
  EXPECT_EQ(std::memcmp(in, "world!", 6), 0);
  // The counters run over the endpoint's whole life: 5 from one send, and 6 however many receives
  // it took.
  EXPECT_EQ(endpoint->bytesSent, 5u);
  EXPECT_EQ(endpoint->bytesReceived, 6u);

  GNSKT_Socket id = -1;
  EXPECT_EQ(TrEndPoint_GetId(endpoint, &id, stack_), 0);
  EXPECT_EQ(id, endpoint->socket);
  EXPECT_EQ(stack_.count(), 0);
  close(peer);
  discard(endpoint);
}

TEST_F(EndpointTest, NonBlockingOpenCompletesWithinTheTimeOut) {
  LoopbackSocket listener(true);
  TrEndPoint* endpoint = newEndpoint();
  // Before the open only the flag changes: there is no socket yet.
  ASSERT_EQ(TrEndPoint_SetNonBlocking(endpoint, stack_), 0);
  EXPECT_EQ(endpoint->flags & TREP_FLAG_BLOCKING, 0u);
  EXPECT_EQ(endpoint->socket, GNSKT_NO_SOCKET);
  uint32_t status = 0;
  ASSERT_EQ(TrEndPoint_ActiveOpen(endpoint, connectBlock(listener.portNetwork()), &status, stack_), 0);
  // Both answers are right: a connect on the local machine may finish at once or still be under
  // way. The wait is called just for the second case, and both paths must end in the same open
  // state.
  ASSERT_TRUE(status == TREP_STATUS_WOULD_BLOCK || status == TREP_STATUS_CONNECTED) << status;
  if (status == TREP_STATUS_WOULD_BLOCK) {
    EXPECT_EQ(endpoint->state, TREP_STATE_CONNECTING);
    ASSERT_EQ(TrEndPoint_WaitForActiveOpen(endpoint, 10, stack_), 0);
  }
  EXPECT_EQ(endpoint->state, TREP_STATE_OPEN);
  EXPECT_EQ(endpoint->peerAddress, crvtest::loopbackAddress());
  EXPECT_EQ(endpoint->peerPort, listener.portNetwork());
  // The option has to be on after this path too, where the connect may have been completed by the
  // wait and not by the open.
  EXPECT_NE(intOption(endpoint, IPPROTO_TCP, TCP_NODELAY), 0);
  int peer = listener.accept();
  ASSERT_GE(peer, 0);

  // Nothing to read: a non-blocking receive would block, and a poll of 0 seconds times out.
  char byte = 0;
  size_t count = 0;
  ASSERT_EQ(TrEndPoint_Recv(endpoint, &byte, 1, &status, &count, stack_), 0);
  EXPECT_EQ(status, TREP_STATUS_WOULD_BLOCK);
  EXPECT_EQ(count, 0u);
  // events carries the wanted bits in and the ready bits out, so it is loaded again before every
  // poll. A time-out is a return of 0 with its own status and no bits left.
  uint32_t events = TREP_EVENT_READ;
  ASSERT_EQ(TrEndPoint_Poll(endpoint, 0, &status, &events, 0, stack_), 0);
  EXPECT_EQ(status, TREP_STATUS_TIMEOUT);
  EXPECT_EQ(events, 0u);

  ASSERT_EQ(send(peer, "x", 1, MSG_NOSIGNAL), 1);
  events = TREP_EVENT_READ | TREP_EVENT_WRITE;
  ASSERT_EQ(TrEndPoint_Poll(endpoint, 10, &status, &events, 0, stack_), 0);
  EXPECT_EQ(status, TREP_STATUS_READY);
  // An idle connection is writable at once, so the write bit must be there, while the read bit may
  // or may not be.
  EXPECT_EQ(events & TREP_EVENT_WRITE, TREP_EVENT_WRITE);
  // Wait for the byte itself (write readiness may come back first).
  events = TREP_EVENT_READ;
  ASSERT_EQ(TrEndPoint_Poll(endpoint, 10, &status, &events, 0, stack_), 0);
  EXPECT_EQ(events, TREP_EVENT_READ);
  // Accept readiness is reported as such.
  events = TREP_EVENT_ACCEPT;
  // The byte "x" is still unread and keeps the socket readable. Asked for the accept bit alone,
  // the poll has to answer with that bit and not with the read bit. This must run before the
  // receive below takes the byte.
  ASSERT_EQ(TrEndPoint_Poll(endpoint, 10, &status, &events, 0, stack_), 0);
  EXPECT_EQ(events, TREP_EVENT_ACCEPT);
  ASSERT_EQ(TrEndPoint_Recv(endpoint, &byte, 1, &status, &count, stack_), 0);
  EXPECT_EQ(status, TREP_STATUS_RECEIVED);
  EXPECT_EQ(byte, 'x');

  // Switching modes on an open endpoint changes the socket itself.
  ASSERT_EQ(TrEndPoint_SetBlocking(endpoint, stack_), 0);
  EXPECT_NE(endpoint->flags & TREP_FLAG_BLOCKING, 0u);
  EXPECT_EQ(stack_.count(), 0);
  close(peer);
  discard(endpoint);
}

TEST_F(EndpointTest, RefusedPortEndsWith46AndState17) {
  LoopbackSocket bound(false);  // bound, never listening: connects are refused at once
  // The refusal can arrive in two places: inside the blocking open, or in the wait that follows an
  // open without blocking. The endpoint must look the same afterwards in both cases.
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking" : "with time-out");
    crvtest::Stack stack;
    TrEndPoint* endpoint = newEndpoint();
    if (!blocking) {
      ASSERT_EQ(TrEndPoint_SetNonBlocking(endpoint, stack), 0);
    }
    uint32_t status = 0;
    int failed = TrEndPoint_ActiveOpen(endpoint, connectBlock(bound.portNetwork()), &status, stack);
    // A return of 0 can only mean that the connect is still pending, which a blocking open must
    // not report. The wait then has to deliver the refusal.
    if (failed == 0) {
      ASSERT_FALSE(blocking);
      ASSERT_EQ(status, TREP_STATUS_WOULD_BLOCK);
      failed = TrEndPoint_WaitForActiveOpen(endpoint, 10, stack);
    }
    EXPECT_EQ(failed, 1);
    EXPECT_EQ(endpoint->state, TREP_STATE_FAILED);
    EXPECT_EQ(endpoint->socket, GNSKT_NO_SOCKET);
    EXPECT_EQ(endpoint->lastErrorCode, TREP_ERR_REFUSED);
    EXPECT_EQ(endpoint->lastPlatformError, ECONNREFUSED);
    // The system's error is pushed first under origin 53, and the endpoint's own code goes on top
    // under 54. A caller who reads the last record therefore sees 46.
    EXPECT_EQ(records(stack), (Records{{53, ECONNREFUSED}, {54, 46}}));
    // No release comes first: a failed endpoint has already given up its socket and can be
    // destroyed as it is.
    EXPECT_EQ(TrEndPoint_Destroy(endpoint, stack), 0);
  }
}

TEST_F(EndpointTest, FullSendBufferWouldBlockAndAConnectThatIsNotWritableTimesOut) {
  LoopbackSocket listener(true);
  int peer = -1;
  TrEndPoint* endpoint = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  ASSERT_EQ(TrEndPoint_SetNonBlocking(endpoint, stack_), 0);
  // The peer never reads: the buffers fill until a send would block, which is no failure.
  static char chunk[65536];
  uint32_t status = TREP_STATUS_SENT;
  size_t count = 0;
  uint64_t sent = 0;
  // ASSERT leaves just the lambda, so the calls are wrapped in ASSERT_NO_FATAL_FAILURE to stop the
  // test as well. The bound of 10000 rounds of 65536 bytes, about 655 MB, ends the loop if the
  // send should never report a full buffer.
  auto fill = [&] {
    status = TREP_STATUS_SENT;
    for (int i = 0; i < 10000 && status == TREP_STATUS_SENT; ++i) {
      ASSERT_EQ(TrEndPoint_Send(endpoint, chunk, sizeof chunk, &status, &count, stack_), 0);
      // A send may take part of the chunk, so the sum uses the count reported and not the chunk's
      // size.
      sent += count;
    }
    ASSERT_EQ(status, TREP_STATUS_WOULD_BLOCK);
  };
  ASSERT_NO_FATAL_FAILURE(fill());
  // On a loaded machine the peer's acknowledgements may still be on their way and free room
  // after the first refusal: fill again until the socket stays unwritable for a while.
  for (int round = 0; round < 100; ++round) {
    // The system's own poll is used here, independent of the endpoint. A result of 0 means that
    // 250 ms passed without room for more, and the buffers count as settled.
    pollfd writable{endpoint->socket, POLLOUT, 0};
    if (::poll(&writable, 1, 250) == 0) break;
    ASSERT_NO_FATAL_FAILURE(fill());
  }
  // The endpoint's counter must agree with the sum of the reported counts, partial sends included.
  EXPECT_EQ(endpoint->bytesSent, sent);
  EXPECT_EQ(endpoint->state, TREP_STATE_OPEN);
  uint32_t events = TREP_EVENT_WRITE;
  ASSERT_EQ(TrEndPoint_Poll(endpoint, 0, &status, &events, 0, stack_), 0);
  EXPECT_EQ(status, TREP_STATUS_TIMEOUT);

  // Seen as a connect in progress, the unwritable socket is a connect that has not completed:
  // time-out, and the endpoint stays connecting with its socket open.
  endpoint->state = TREP_STATE_CONNECTING;
  // Zero seconds give the socket no time to become writable. The single record 60 has no system
  // record before it, since no system call has failed.
  EXPECT_EQ(TrEndPoint_WaitForActiveOpen(endpoint, 0, stack_), 1);
  EXPECT_EQ(records(stack_), (Records{{54, 60}}));
  EXPECT_EQ(endpoint->state, TREP_STATE_CONNECTING);
  EXPECT_NE(endpoint->socket, GNSKT_NO_SOCKET);
  close(peer);
  // CONNECTING is not among the states that discard passes over, so the endpoint is released
  // before it is destroyed.
  discard(endpoint);
}

// Small socket buffers, so that a send soon has to wait for the peer: the peer's receive buffer
// is set on the listener before the connect (the window is agreed then; a buffer shrunk later
// would drop segments and leave the connection to retransmission timers).
void shrinkReceiveBuffer(const LoopbackSocket& listener) {
  // An accepted socket takes over the listener's buffer size, so this has to be called before
  // openTo.
  int size = 4096;
  setsockopt(listener.fd(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}
// Called after openTo, because an endpoint has no socket before its open. It limits what the local
// system can hold for a peer that does not read.
void shrinkSendBuffer(const TrEndPoint* endpoint) {
  int size = 4096;
  setsockopt(endpoint->socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

TEST_F(EndpointTest, ABlockingSendToAPeerThatStopsReadingFailsAtTheSendBound) {
  LoopbackSocket listener(true);
  shrinkReceiveBuffer(listener);
  int peer = -1;
  TrEndPoint* endpoint = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  shrinkSendBuffer(endpoint);
  // Should the send block in the system again, it gives up there instead of hanging the test.
  timeval limit{20, 0};
  // Twenty seconds are far more than the one-second bound set next, so the endpoint's own bound is
  // the one that should end the send.
  setsockopt(endpoint->socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ASSERT_EQ(TrEndPoint_SetSendTimeout(endpoint, 1, stack_), 0);
  // Far more than the buffers of a loopback connection can hold, whatever their sizes.
  std::vector<char> message(32u << 20, 'm');
  // 32u << 20 is 33,554,432 bytes, while both socket buffers were asked to be 4096.
  uint32_t status = 0;
  size_t count = 0;
  EXPECT_EQ(TrEndPoint_Send(endpoint, message.data(), message.size(), &status, &count, stack_), 1);
  EXPECT_EQ(records(stack_), (Records{{54, 60}}));
  // A failed send still reports how much went out, and bytesSent has to agree with that figure.
  EXPECT_LT(count, message.size());
  EXPECT_EQ(endpoint->bytesSent, count);
  // Part of the message may have gone: the endpoint fails and can only be destroyed.
  EXPECT_EQ(endpoint->state, TREP_STATE_FAILED);
  EXPECT_EQ(endpoint->lastErrorCode, 60u);
  EXPECT_EQ(endpoint->socket, GNSKT_NO_SOCKET);
  // The blocking flag survives the failure, whatever the send did to the socket while it waited.
  EXPECT_NE(endpoint->flags & TREP_FLAG_BLOCKING, 0u);
  EXPECT_EQ(TrEndPoint_Destroy(endpoint, stack_), 0);
  close(peer);
}

// The bound holds for the whole stall of a peer that reads nothing, also when the local system
// takes more bytes into its own send buffer meanwhile (here: the buffer grows twice during the
// stall, at 1 s and 1.8 s).  Those bytes have not reached a reader, so they are no progress: the
// send fails about 2 s after the peer stopped, not 2 s after the last of them.
TEST_F(EndpointTest, TheSendBoundCountsTheWholeStallWhenOnlyTheLocalBufferTakesBytes) {
  LoopbackSocket listener(true);
  shrinkReceiveBuffer(listener);
  int peer = -1;
  TrEndPoint* endpoint = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  shrinkSendBuffer(endpoint);
  timeval limit{20, 0};
  setsockopt(endpoint->socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ASSERT_EQ(TrEndPoint_SetSendTimeout(endpoint, 2, stack_), 0);
  std::vector<char> message(32u << 20, 'm');
  // The descriptor is copied before the thread starts. The endpoint replaces its socket field with
  // GNSKT_NO_SOCKET when the send fails, and the thread must not read that field while the send
  // may be writing it.
  const int socket = endpoint->socket;
  std::atomic<bool> done{false};
  // Enlarges the send buffer from a second thread, since the main one is held in the send. With
  // more room the system takes bytes although the peer has read nothing, which is the false
  // progress under test.
  std::thread grower([&] {
    const int sizes[] = {65536, 200000};
    const int atMs[] = {1000, 1800};
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) {
      // Sleeps in steps of 10 ms and looks at done in between, so that join returns soon if the
      // send ends before the next growth is due.
      while (!done.load() && std::chrono::steady_clock::now() - start < std::chrono::milliseconds(atMs[i]))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      // Once the send is over the endpoint has let its socket go, and the copied descriptor must
      // not be used any more.
      if (done.load()) return;
      setsockopt(socket, SOL_SOCKET, SO_SNDBUF, &sizes[i], sizeof sizes[i]);
    }
  });
  uint32_t status = 0;
  size_t count = 0;
  const auto start = std::chrono::steady_clock::now();
  // The send runs on this thread, so the time around it is the length of the stall plus the short
  // start in which the buffers fill.
  EXPECT_EQ(TrEndPoint_Send(endpoint, message.data(), message.size(), &status, &count, stack_), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  // done is set before the join to end a wait in the thread. The join has to come before the test
  // returns, because the thread refers to locals of this function.
  done.store(true);
  grower.join();
  EXPECT_EQ(records(stack_), (Records{{54, 60}}));
  // The bound is 2 s, and 100 ms are allowed for a slightly early end. A count begun again at the
  // second growth would end near 1.8 + 2 = 3.8 s, well past the upper limit of 3 s.
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::milliseconds(3000)) << "the stall was counted again from bytes the system took";
  EXPECT_EQ(endpoint->state, TREP_STATE_FAILED);
  EXPECT_EQ(TrEndPoint_Destroy(endpoint, stack_), 0);
  close(peer);
}

TEST_F(EndpointTest, ABlockingSendWaitsForAPeerThatKeepsReadingAndLeavesTheSocketBlocking) {
  LoopbackSocket listener(true);
  shrinkReceiveBuffer(listener);
  int peer = -1;
  TrEndPoint* endpoint = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  shrinkSendBuffer(endpoint);
  ASSERT_EQ(TrEndPoint_SetSendTimeout(endpoint, 10, stack_), 0);
  // 4u << 20 is 4,194,304 bytes, far more than the small buffers, so the send has to wait for the
  // reader again and again.
  std::vector<char> message(4u << 20, 'm');
  // A plain size_t is enough: the thread writes it, and this thread looks at it after the join.
  size_t read = 0;
  std::thread reader([&] {
    std::vector<char> chunk(65536);
    for (;;) {
      ssize_t n = recv(peer, chunk.data(), chunk.size(), 0);
      if (n <= 0) break;
      read += static_cast<size_t>(n);
      // Needed to end the thread: the endpoint stays open until discard, so after the last byte
      // another recv would block and the join would not return.
      if (read >= message.size()) break;
    }
  });
  uint32_t status = 0;
  size_t count = 0;
  EXPECT_EQ(TrEndPoint_Send(endpoint, message.data(), message.size(), &status, &count, stack_), 0);
  // When the send returns, the last bytes may still be in the socket buffers. The reader must
  // finish before its total is compared.
  reader.join();
  EXPECT_EQ(status, TREP_STATUS_SENT);
  EXPECT_EQ(count, message.size());
  EXPECT_EQ(read, message.size());
  // Asks the system for the mode, since the endpoint's own flag could not show a socket left
  // non-blocking by the send's waits.
  EXPECT_EQ(fcntl(endpoint->socket, F_GETFL) & O_NONBLOCK, 0) << "the socket's own mode is kept";
  close(peer);
  discard(endpoint);
}

TEST_F(EndpointTest, SendBoundValues) {
  LoopbackSocket listener(true);
  int peer = -1;
  TrEndPoint* endpoint = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(endpoint->sendStallSeconds, TREP_SEND_STALL_SECONDS) << "every endpoint starts bounded";
  // Zero and -1 are refused with 28, the null endpoint with 1. TREP_NO_TIMEOUT is accepted further
  // down, so it must be a value other than these two.
  EXPECT_EQ(TrEndPoint_SetSendTimeout(endpoint, 0, stack_), 1);
  EXPECT_EQ(TrEndPoint_SetSendTimeout(endpoint, -1, stack_), 1);
  EXPECT_EQ(TrEndPoint_SetSendTimeout(nullptr, 5, stack_), 1);
  EXPECT_EQ(records(stack_), (Records{{54, 28}, {54, 28}, {54, 1}}));
  // Moves the bound away from its initial value first, so that the next call has something to put
  // back.
  ASSERT_EQ(TrEndPoint_SetSendTimeout(endpoint, 7, stack_), 0);
  EXPECT_EQ(endpoint->sendStallSeconds, 7);
  // No limit is not taken: a send never waits for ever on a peer that takes nothing.
  ASSERT_EQ(TrEndPoint_SetSendTimeout(endpoint, TREP_NO_TIMEOUT, stack_), 0);
  EXPECT_EQ(endpoint->sendStallSeconds, TREP_SEND_STALL_SECONDS);
  close(peer);
  discard(endpoint);
}

TEST_F(EndpointTest, PeerResetIs49OnReceive) {
  LoopbackSocket listener(true);
  int peer = -1;
  TrEndPoint* endpoint = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  crvtest::resetConnection(peer);
  uint32_t status = 0;
  uint32_t events = TREP_EVENT_READ;
  // Waits until the reset has reached this side. The poll reports it as READY and not as a
  // failure; the receive that follows is what finds the error.
  ASSERT_EQ(TrEndPoint_Poll(endpoint, 10, &status, &events, 0, stack_), 0);
  ASSERT_EQ(status, TREP_STATUS_READY);
  char buffer[8];
  size_t count = 0;
  EXPECT_EQ(TrEndPoint_Recv(endpoint, buffer, sizeof buffer, &status, &count, stack_), 1);
  // The same pair as for a refused connect: the system's error first, the endpoint's code on top.
  EXPECT_EQ(records(stack_), (Records{{53, ECONNRESET}, {54, 49}}));
  EXPECT_EQ(endpoint->state, TREP_STATE_FAILED);
  EXPECT_EQ(endpoint->socket, GNSKT_NO_SOCKET);
  EXPECT_EQ(endpoint->lastErrorCode, 49u);
  // The failed state makes discard skip the release and go straight to the destroy.
  discard(endpoint);
}

TEST_F(EndpointTest, SendingIntoAResetOrShutConnectionIs49WithoutSigpipe) {
  LoopbackSocket listener(true);
  {
    crvtest::Stack stack;
    int peer = -1;
    TrEndPoint* endpoint = openTo(listener, &peer);
    ASSERT_GE(peer, 0);
    crvtest::resetConnection(peer);
    uint32_t status = 0;
    uint32_t events = TREP_EVENT_READ;
    // Without this wait the send could run before the reset arrives and succeed.
    ASSERT_EQ(TrEndPoint_Poll(endpoint, 10, &status, &events, 0, stack), 0);
    size_t count = 0;
    EXPECT_EQ(TrEndPoint_Send(endpoint, "data", 4, &status, &count, stack), 1);
    // The first record is left open on purpose. A send after a reset may meet ECONNRESET or EPIPE,
    // and the mapping test at the end expects 49 for both.
    ASSERT_EQ(stack.count(), 2);
    EXPECT_EQ(stack.last()->Id, 49);
    EXPECT_EQ(endpoint->state, TREP_STATE_FAILED);
    discard(endpoint);
  }
  {
    // A send after our own shutdown gets EPIPE, which would raise SIGPIPE and end this process.
    crvtest::Stack stack;
    int peer = -1;
    TrEndPoint* endpoint = openTo(listener, &peer);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(TrEndPoint_Shutdown(endpoint, 2, stack), 0);
    // The shutdown does not change the state. The next send therefore passes the state check and
    // reaches the system, which is where EPIPE comes from.
    EXPECT_EQ(endpoint->state, TREP_STATE_OPEN);
    uint32_t status = 0;
    size_t count = 0;
    EXPECT_EQ(TrEndPoint_Send(endpoint, "data", 4, &status, &count, stack), 1);
    EXPECT_EQ(records(stack), (Records{{53, EPIPE}, {54, 49}}));
    EXPECT_EQ(endpoint->state, TREP_STATE_FAILED);
    close(peer);
    discard(endpoint);
  }
}

TEST_F(EndpointTest, PeerCloseMovesToState6WhereOnlySendingIsAllowed) {
  LoopbackSocket listener(true);
  int peer = -1;
  TrEndPoint* endpoint = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  // Ends just the peer's sending side. Its socket stays open for reading, so that the send further
  // down still has a receiver.
  shutdown(peer, SHUT_WR);
  char buffer[4];
  uint32_t status = 0;
  size_t count = 7;
  ASSERT_EQ(TrEndPoint_Recv(endpoint, buffer, sizeof buffer, &status, &count, stack_), 0);
  EXPECT_EQ(status, TREP_STATUS_PEER_CLOSED);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(endpoint->state, TREP_STATE_PEER_CLOSED);
  // The first receive reported the close as a success with count 0. A second one is turned away by
  // the state check with 19, and no system record comes with it.
  EXPECT_EQ(TrEndPoint_Recv(endpoint, buffer, sizeof buffer, &status, &count, stack_), 1);
  EXPECT_EQ(records(stack_), (Records{{54, 19}}));
  EXPECT_EQ(TrEndPoint_Send(endpoint, "ok", 2, &status, &count, stack_), 0);
  EXPECT_EQ(status, TREP_STATUS_SENT);
  char got[2];
  EXPECT_EQ(recv(peer, got, 2, MSG_WAITALL), 2);
  close(peer);
  // Destroying needs a released endpoint.
  EXPECT_EQ(TrEndPoint_Destroy(endpoint, stack_), 1);
  EXPECT_EQ(stack_.last()->Id, 19);
  // The release is accepted from the peer-closed state as well as from the open one, and it is
  // what makes the destroy possible.
  EXPECT_EQ(TrEndPoint_OrdRel_Default(endpoint, stack_), 0);
  EXPECT_EQ(endpoint->state, TREP_STATE_RELEASED);
  EXPECT_EQ(TrEndPoint_Destroy(endpoint, stack_), 0);
}

TEST_F(EndpointTest, OrderlyReleaseWaitsForThePeersClose) {
  LoopbackSocket listener(true);
  int peer = -1;
  TrEndPoint* endpoint = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  close(peer);
  // The peer has closed already, so the 10 seconds are an upper limit and not a delay. The empty
  // stack below shows that no time-out was noted.
  ASSERT_EQ(TrEndPoint_OrdRel(endpoint, 1, 10, stack_), 0);
  EXPECT_EQ(endpoint->state, TREP_STATE_RELEASED);
  EXPECT_EQ(endpoint->socket, GNSKT_NO_SOCKET);
  EXPECT_EQ(stack_.count(), 0);
  // Released endpoints take no more transfers or releases.
  uint32_t status = 0;
  size_t count = 0;
  EXPECT_EQ(TrEndPoint_Send(endpoint, "x", 1, &status, &count, stack_), 1);
  EXPECT_EQ(TrEndPoint_OrdRel_Default(endpoint, stack_), 1);
  // Both calls fail on the state alone, with 19 and without a system record: there is no socket
  // left to ask.
  EXPECT_EQ(records(stack_), (Records{{54, 19}, {54, 19}}));
  EXPECT_EQ(TrEndPoint_Destroy(endpoint, stack_), 0);
}

TEST_F(EndpointTest, OrderlyReleaseRefusesDataAndNotesASilentPeer) {
  LoopbackSocket listener(true);
  {
    crvtest::Stack stack;
    int peer = -1;
    TrEndPoint* endpoint = openTo(listener, &peer);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(send(peer, "z", 1, MSG_NOSIGNAL), 1);
    // The release waits for the peer's close but finds the unread "z" instead. It fails with
    // record 64 under origin 51, and the endpoint stays open so that the caller can still fetch
    // the data.
    EXPECT_EQ(TrEndPoint_OrdRel(endpoint, 1, 10, stack), 1);
    ASSERT_EQ(records(stack), (Records{{51, 64}}));
    EXPECT_EQ(stack.last()->Severity, 50);
    EXPECT_EQ(endpoint->state, TREP_STATE_OPEN);  // socket left open for the caller
    EXPECT_NE(endpoint->socket, GNSKT_NO_SOCKET);
    close(peer);
    discard(endpoint);
  }
  {
    crvtest::Stack stack;
    int peer = -1;
    TrEndPoint* endpoint = openTo(listener, &peer);
    ASSERT_GE(peer, 0);
    // Zero seconds leave the silent peer no time to close. Unlike waiting data this does not stop
    // the release: the call returns 0 and leaves a record of severity 10, where the refusal above
    // had 50.
    ASSERT_EQ(TrEndPoint_OrdRel(endpoint, 1, 0, stack), 0);
    ASSERT_EQ(records(stack), (Records{{51, 60}}));
    EXPECT_EQ(stack.last()->Severity, 10);
    EXPECT_EQ(endpoint->state, TREP_STATE_RELEASED);
    // The peer sees the close.
    char byte;
    // A recv of 0 is the end of the stream, which proves to the peer's side that the socket was
    // really closed.
    EXPECT_EQ(recv(peer, &byte, 1, 0), 0);
    close(peer);
    EXPECT_EQ(TrEndPoint_Destroy(endpoint, stack), 0);
  }
}

TEST_F(EndpointTest, ChecksArgumentsStatesAndLimits) {
  TrEndPoint* endpoint = newEndpoint();
  uint32_t status = 0;
  size_t count = 0;
  uint32_t events = TREP_EVENT_READ;
  GNSKT_Socket id = 0;
  // The endpoint is new, so the seven calls from here to the wait are well formed and fail on the
  // state with 19.
  EXPECT_EQ(TrEndPoint_Send(endpoint, "x", 1, &status, &count, stack_), 1);
  EXPECT_EQ(TrEndPoint_Recv(endpoint, &id, 1, &status, &count, stack_), 1);
  EXPECT_EQ(TrEndPoint_Poll(endpoint, 0, &status, &events, 0, stack_), 1);
  EXPECT_EQ(TrEndPoint_GetId(endpoint, &id, stack_), 1);
  EXPECT_EQ(TrEndPoint_Shutdown(endpoint, 3, stack_), 1);
  EXPECT_EQ(TrEndPoint_OrdRel(endpoint, 0, 0, stack_), 1);
  EXPECT_EQ(TrEndPoint_WaitForActiveOpen(endpoint, 1, stack_), 1);
  EXPECT_EQ(TrEndPoint_Send(nullptr, "x", 1, &status, &count, stack_), 1);
  // Still the same new endpoint, but 4 gives 50 where 3 gave 19: the argument is checked before
  // the state.
  EXPECT_EQ(TrEndPoint_Shutdown(endpoint, 4, stack_), 1);
  EXPECT_EQ(records(stack_), (Records{{54, 19}, {54, 19}, {54, 19}, {54, 19}, {54, 19}, {54, 19}, {54, 19},
                                      {54, 1}, {54, 50}}));

  // A listen block cannot be opened actively; neither can a block without an address.
  crvtest::Stack stack;
  TrEndPoint_Param* listen = nullptr;
  ASSERT_EQ(TrEndPoint_Param_Create(manager_, TREP_KIND_LISTEN, &listen, stack), 0);
  // Address and port are filled in so that the block's kind is the one thing left to refuse.
  listen->address = crvtest::loopbackAddress();
  listen->port = htons(5000);
  EXPECT_EQ(TrEndPoint_ActiveOpen(endpoint, listen, &status, stack), 1);
  EXPECT_EQ(records(stack), (Records{{54, 22}}));
  TrEndPoint_Param_Destroy(listen, stack);
  TrEndPoint_Param* block = connectBlock(htons(5000));
  block->address = 0;
  EXPECT_EQ(TrEndPoint_ActiveOpen(endpoint, block, &status, stack), 1);
  // The listen block added one record and the block without an address adds two. In the parameter
  // tests the block check pushes a 22 of its own for a missing address.
  EXPECT_EQ(records(stack), (Records{{54, 22}, {54, 22}, {54, 22}}));
  // A refused block leaves the endpoint untouched, so discard can destroy it later without a
  // release.
  EXPECT_EQ(endpoint->state, TREP_STATE_NEW);

  // Polling arguments.
  LoopbackSocket listener(true);
  int peer = -1;
  TrEndPoint* open = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  crvtest::Stack polls;
  // The first row has a bad time and gives 28; the others have a bad mask and give 7: an empty
  // one, an unknown bit, an unknown bit beside a good one, and NONE without the flag that permits
  // it.
  const struct {
    int32_t seconds;
    uint32_t mask;
    uint8_t flag;
  } bad[] = {{-1, TREP_EVENT_READ, 0}, {0, 0, 0}, {0, 0x40, 0}, {0, TREP_EVENT_READ | 0x10, 0},
             {0, TREP_EVENT_NONE, 0}};
  for (const auto& c : bad) {
    // Loaded for each row, since the poll is given a pointer to events and may write to it.
    events = c.mask;
    EXPECT_EQ(TrEndPoint_Poll(open, c.seconds, &status, &events, c.flag, polls), 1);
  }
  EXPECT_EQ(records(polls), (Records{{54, 28}, {54, 7}, {54, 7}, {54, 7}, {54, 7}}));
  events = TREP_EVENT_NONE;
  // The mask refused in the last row is taken once the flag is 1. With no event to wait for, the
  // call can only time out.
  ASSERT_EQ(TrEndPoint_Poll(open, 0, &status, &events, 1, polls), 0);
  EXPECT_EQ(status, TREP_STATUS_TIMEOUT);
  EXPECT_EQ(open->state, TREP_STATE_OPEN);

  // One transfer may not exceed the manager's maximum.
  manager_->maxTransferSize = 4;
  // The limit was lowered after the open and still applies to this send. The refusal comes before
  // any byte goes out, so the endpoint stays open, and 4 bytes, exactly the limit, pass
  // afterwards.
  EXPECT_EQ(TrEndPoint_Send(open, "12345", 5, &status, &count, polls), 1);
  EXPECT_EQ(polls.last()->Id, 5);
  EXPECT_STREQ(polls.last()->Params, "5 > 4");
  EXPECT_EQ(open->state, TREP_STATE_OPEN);
  EXPECT_EQ(TrEndPoint_Send(open, "1234", 4, &status, &count, polls), 0);
  close(peer);
  discard(open);
  discard(endpoint);
}

TEST_F(EndpointTest, WithoutAnSslLayerSslIsNotAvailable) {
  LoopbackSocket listener(true);
  int peer = -1;
  TrEndPoint* endpoint = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  auto* context = reinterpret_cast<CVSSL_Context*>(&peer);  // never dereferenced here
  // The context is accepted without a layer behind it. The lack shows later, when the first
  // transfer needs the layer.
  ASSERT_EQ(TrEndPoint_SetTls(endpoint, context, stack_), 0);
  EXPECT_EQ(TrEndPoint_SetTls(endpoint, context, stack_), 1);
  EXPECT_EQ(stack_.last()->Id, 63);
  EXPECT_EQ(TrEndPoint_GetTlsInfo(endpoint, reinterpret_cast<CVSSL_ConnectionInfo*>(&peer), stack_), 1);
  EXPECT_EQ(stack_.last()->Id, 66);
  uint32_t status = 0;
  size_t count = 0;
  // A send that cannot get its SSL layer does not fall back to plain bytes: it fails with 63 and
  // takes the endpoint to the failed state.
  EXPECT_EQ(TrEndPoint_Send(endpoint, "x", 1, &status, &count, stack_), 1);
  EXPECT_EQ(stack_.last()->Id, 63);
  EXPECT_EQ(endpoint->state, TREP_STATE_FAILED);
  close(peer);
  discard(endpoint);
}

// A scripted SSL layer: records what the endpoint asked of it and passes bytes in the clear.
struct FakeSsl {
  // Static, because the layer is a table of plain function pointers and has no object in which to
  // keep the counts.
  static inline int sends = 0, recvs = 0, closes = 0, destroys = 0, infos = 0;
  static inline int connection = 0;  // its address stands for the SSL connection
  static int send(TrEndPoint* endpoint, const void*, size_t length, uint32_t* status, size_t* count, int32_t*,
                  uint32_t*, ERRLIB_ErrorStack*) {
    ++sends;
    // Sets the connection pointer as a real layer would at its first transfer, so that the release
    // later finds something to close. The length is reported as sent although nothing goes to the
    // peer.
    endpoint->tlsConnection = reinterpret_cast<CVSSL_Connection*>(&connection);
    *status = TREP_STATUS_SENT;
    *count = length;
    return 0;
  }
  static int recv(TrEndPoint*, void*, size_t, uint32_t* status, size_t*, int32_t*, uint32_t*, ERRLIB_ErrorStack*) {
    // Reports the peer's close and leaves the count alone. The endpoint has to turn this status
    // into its own state change.
    ++recvs;
    *status = TREP_STATUS_PEER_CLOSED;
    return 0;
  }
  static int close(TrEndPoint* endpoint, uint32_t*, ERRLIB_ErrorStack*) {
    ++closes;
    // Clearing the pointer tells the endpoint that no SSL connection is left, which is why destroy
    // is not called afterwards.
    endpoint->tlsConnection = nullptr;
    return 0;
  }
  // The comma counts the call and then returns 0 for success.
  static int destroy(TrEndPoint*, ERRLIB_ErrorStack*) { return ++destroys, 0; }
  static int info(TrEndPoint*, CVSSL_ConnectionInfo*, ERRLIB_ErrorStack*) { return ++infos, 0; }
};

TEST_F(EndpointTest, ARegisteredSslLayerCarriesTheSslPair) {
  static const TREP_SslLayer layer{FakeSsl::send, FakeSsl::recv, FakeSsl::close, FakeSsl::destroy, FakeSsl::info,
                                   nullptr, 0};
  // The registration is not tied to a manager or an endpoint, so it would carry over into other
  // tests. The last line takes it back.
  TrEp_SetSslLayer(&layer);
  LoopbackSocket listener(true);
  // Endpoints made while the manager has a TLS context use the SSL pair from the start.
  int tlsStandIn = 0;
  ASSERT_EQ(TRMGR_SetTls(manager_, reinterpret_cast<CVSSL_Context*>(&tlsStandIn), stack_), 0);
  int peer = -1;
  TrEndPoint* endpoint = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  uint32_t status = 0;
  size_t count = 0;
  ASSERT_EQ(TrEndPoint_Send(endpoint, "abc", 3, &status, &count, stack_), 0);
  // The 3 is the fake's own report; no byte has reached the peer. bytesSent must take that figure
  // just as it does for a plain send.
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(endpoint->bytesSent, 3u);
  CVSSL_ConnectionInfo* info = reinterpret_cast<CVSSL_ConnectionInfo*>(&tlsStandIn);
  ASSERT_EQ(TrEndPoint_GetTlsInfo(endpoint, info, stack_), 0);
  char buffer[4];
  ASSERT_EQ(TrEndPoint_Recv(endpoint, buffer, sizeof buffer, &status, &count, stack_), 0);
  EXPECT_EQ(endpoint->state, TREP_STATE_PEER_CLOSED);
  ASSERT_EQ(TrEndPoint_OrdRel_Default(endpoint, stack_), 0);
  EXPECT_EQ(TrEndPoint_Destroy(endpoint, stack_), 0);
  EXPECT_EQ(FakeSsl::sends, 1);
  EXPECT_EQ(FakeSsl::recvs, 1);
  EXPECT_EQ(FakeSsl::infos, 1);
  EXPECT_EQ(FakeSsl::closes, 1);
  EXPECT_EQ(FakeSsl::destroys, 0);  // closed in the release: nothing left to free
  EXPECT_EQ(stack_.count(), 0);
  close(peer);
  // The context is the address of a local variable. The manager lives on until TearDown, so it
  // must give the pointer up before this function returns.
  TRMGR_SetTls(manager_, nullptr, stack_);
  TrEp_SetSslLayer(nullptr);
}

TEST_F(EndpointTest, LocalAddressAsSixBytes) {
  LoopbackSocket listener(true);
  int peer = -1;
  TrEndPoint* endpoint = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  uint8_t buffer[8] = {};
  size_t length = 0;
  EXPECT_EQ(TrEndPoint_LocalAddrBin_Get(endpoint, buffer, 0, &length, stack_), 1);
  // Five bytes are one too few. The call fails with 23 but still sets the length to 6, so a caller
  // can learn the size it needs.
  EXPECT_EQ(TrEndPoint_LocalAddrBin_Get(endpoint, buffer, 5, &length, stack_), 1);
  EXPECT_EQ(length, 6u);
  EXPECT_EQ(records(stack_), (Records{{54, 77}, {54, 23}}));
  ASSERT_EQ(TrEndPoint_LocalAddrBin_Get(endpoint, buffer, 6, &length, stack_), 0);
  const uint8_t loopback[4] = {127, 0, 0, 1};
  EXPECT_EQ(std::memcmp(buffer, loopback, 4), 0);
  sockaddr_in local{};
  socklen_t size = sizeof local;
  getsockname(endpoint->socket, reinterpret_cast<sockaddr*>(&local), &size);
  // The system's own answer is the reference for the port. sin_port is in network order already,
  // so the two bytes are compared without conversion.
  EXPECT_EQ(std::memcmp(buffer + 4, &local.sin_port, 2), 0);
  TrEndPoint* fresh = newEndpoint();
  // The buffer is large enough, so the 12 comes from the endpoint, which has not been opened yet.
  EXPECT_EQ(TrEndPoint_LocalAddrBin_Get(fresh, buffer, 6, &length, stack_), 1);
  EXPECT_EQ(stack_.last()->Id, 12);
  close(peer);
  discard(fresh);
  discard(endpoint);
}

// A host process may hold a thousand descriptors before the driver opens its first socket: the
// endpoint's waits must work above descriptor 1023 (where select could not go), and neither an
// opened nor an accepted socket may be inherited by a program the host starts.
TEST_F(EndpointTest, SocketsAboveDescriptor1023AreWaitedOnAndNotInherited) {
  constexpr int kHigh = 1100;
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  // Raises the soft limit just as far as needed, to 1100 + 16 = 1116. The 16 leave room for the
  // sockets opened after the fillers.
  if (limit.rlim_cur < kHigh + 16) {
    if (limit.rlim_max < kHigh + 16) GTEST_SKIP() << "descriptor limit below " << kHigh + 16;
    limit.rlim_cur = kHigh + 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  }
  LoopbackSocket listener(true);
  std::vector<int> fillers;
  const int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  fillers.push_back(null);
  // dup returns the lowest free number, so the loop closes all gaps from below. Once it has
  // reached 1100, the next socket cannot get a number under 1024.
  for (int fd = dup(null); fd >= 0; fd = dup(null)) {
    fillers.push_back(fd);
    if (fd >= kHigh) break;
  }
  int peer = -1;
  TrEndPoint* endpoint = openTo(listener, &peer);
  ASSERT_GE(peer, 0);
  // Confirms that the fillers did their work; otherwise the waits below would prove nothing about
  // high descriptors.
  EXPECT_GT(endpoint->socket, 1023);
  EXPECT_NE(fcntl(endpoint->socket, F_GETFD) & FD_CLOEXEC, 0);

  ASSERT_EQ(send(peer, "up", 2, MSG_NOSIGNAL), 2);
  uint32_t status = 0;
  uint32_t events = TREP_EVENT_READ;
  ASSERT_EQ(TrEndPoint_Poll(endpoint, 10, &status, &events, 0, stack_), 0);
  EXPECT_EQ(status, TREP_STATUS_READY);
  EXPECT_EQ(events, TREP_EVENT_READ);
  char got[2] = {};
  size_t count = 0;
  ASSERT_EQ(TrEndPoint_Recv(endpoint, got, 1, &status, &count, stack_), 0);
  EXPECT_EQ(count, 1u);

  // The responder's side: an accepted connection, also above 1023.
  LoopbackSocket responderListener(true);
  TrEndPoint* client = newEndpoint();
  // The client connects before anyone accepts. The connection waits in the listener's queue, so
  // the accept below finds it at once.
  ASSERT_EQ(TrEndPoint_ActiveOpen(client, connectBlock(responderListener.portNetwork()), &status, stack_), 0);
  TrEndPoint* accepted = nullptr;
  ASSERT_EQ(SESSION_Responder_Accept(manager_, responderListener.fd(), 10, &accepted, stack_), 0);
  EXPECT_GT(accepted->socket, 1023);
  // An accepted socket does not take the close-on-exec flag from its listener on Linux, so it is
  // checked separately from the opened one.
  EXPECT_NE(fcntl(accepted->socket, F_GETFD) & FD_CLOEXEC, 0);

  discard(accepted);
  discard(client);
  close(peer);
  discard(endpoint);
  for (int fd : fillers) close(fd);
  // The endpoint was discarded with one byte unread, and accepted before its peer had closed. An
  // empty stack means that the default release neither refuses waiting data nor notes a silent
  // peer, as the release with a wait does above.
  EXPECT_EQ(stack_.count(), 0);
}

TEST(ErrorMapping, SystemErrorsMapOntoEndpointCodes) {
  const struct {
    int error;
    uint32_t code;
  } cases[] = {{EADDRNOTAVAIL, 41}, {EHOSTUNREACH, 42}, {ENETUNREACH, 43}, {ENETDOWN, 44},
               {ENOBUFS, 45},       {ECONNREFUSED, 46}, {EADDRINUSE, 47},  {ETIMEDOUT, 48},
               {ECONNABORTED, 49},  {ECONNRESET, 49},   {EPIPE, 49},       {EMFILE, 51},
               {ESHUTDOWN, 61},     {EINVAL, 18},       {EBADF, 18}};
  // The second argument is the code for errors without a mapping of their own, so EINVAL and EBADF
  // give back 18. Three errors share 49, which is why the reset and shutdown tests expect the same
  // code.
  for (const auto& c : cases) EXPECT_EQ(TrEndPoint_MapPlatformError(c.error, 18), c.code) << c.error;
  // A different fallback shows that the value passed in is returned and that 18 is not built in.
  EXPECT_EQ(TrEndPoint_MapPlatformError(EACCES, 14), 14u);
}

}  // namespace
