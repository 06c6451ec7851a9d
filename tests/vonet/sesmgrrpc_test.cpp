// The session manager's client exchanges against a responder built from the same session
// machine, in this process, over 127.0.0.1: connect, request/reply pairs around the TDU,
// the dead-connection probe, cancel from a second thread, disconnect, and the failures the
// caller is told about by diagnostic code.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"
#include "support/sesmgr_fixture.h"
#include "support/sesmgr_responder.h"
#include "vobb/collib.h"
#include "vobb/stasync.h"
#include "vonet/trmgrtcp.h"

namespace {

using crvtest::lastSesmgrId;
using crvtest::SesmgrTest;
using crvtest::SessionResponder;
using crvtest::Stack;

std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return v;
}

std::vector<uint8_t> text(const char* t) { return std::vector<uint8_t>(t, t + std::strlen(t)); }

int32_t lastDiagnostic(const Stack& diagnostics) {
  const ERRLIB_Error* r = diagnostics.last();
  return r != nullptr && r->Origin == ERRLIB_ORIGIN_SESMGR ? r->Id : -1;
}

// Index of the first origin-52 record with the id (and fromFunction, when given), -1 when none.
int32_t findRecord(const Stack& stack, int32_t id, const char* fromFunction = nullptr) {
  int32_t index = -1;
  ERRLIB_Error* found = nullptr;
  ERRLIB_ErrorStack_Find(stack, ERRLIB_SEVERITY_ERROR, id, ERRLIB_ORIGIN_SESMGR, fromFunction, nullptr, &index, &found);
  return index;
}

// True when no thread holds the session's lock (a failed step must give it back).
bool lockIsFree(SESMGR_Session* s) {
  if (pthread_mutex_trylock(&s->session->lock->mutex) != 0) return false;
  pthread_mutex_unlock(&s->session->lock->mutex);
  return true;
}

// Runs an exchange that has to end on its own within a few seconds.  When it does not, the
// server is taken away, which ends any wait on it, so that the test fails instead of hanging.
template <class Exchange>
bool endsOnItsOwn(std::unique_ptr<SessionResponder>& peer, Exchange exchange) {
  auto done = std::async(std::launch::async, exchange);
  if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
  peer.reset();
  done.wait();
  return false;
}

class SesmgrRpcTest : public SesmgrTest {
 protected:
  // Connects s; the accept data (or null) is returned.
  BUFMGR_Buf* connect(SESMGR_Session* s, int32_t seconds = 5) {
    BUFMGR_Buf* b = nullptr;
    Stack diagnostics;
    EXPECT_EQ(0, SESMGR_Session_Connect(s, &b, seconds, stack_, diagnostics)) << lastDiagnostic(diagnostics);
    return b;
  }
  // A session connected to the peer, the Accept's data let go.
  SESMGR_Session* connectedTo(const SessionResponder& peer) {
    SESMGR_Session* s = sessionTo(peer.url());
    release(connect(s));
    return s;
  }
  // One request and its reply; the reply's user data.
  std::vector<uint8_t> roundTrip(SESMGR_Session* s, const std::vector<uint8_t>& data) {
    Stack diagnostics;
    EXPECT_EQ(0, SESMGR_Session_Send(s, message(data), 1, stack_, diagnostics)) << lastDiagnostic(diagnostics);
    BUFMGR_Buf* reply = nullptr;
    EXPECT_EQ(0, SESMGR_Session_Recv(s, &reply, stack_, diagnostics)) << lastDiagnostic(diagnostics);
    if (reply == nullptr) return {};
    std::vector<uint8_t> got = payload(reply);
    release(reply);
    return got;
  }
  void disconnect(SESMGR_Session* s) {
    Stack diagnostics;
    EXPECT_EQ(0, SESMGR_Session_Disconnect(s, stack_, diagnostics)) << lastDiagnostic(diagnostics);
  }
};

TEST_F(SesmgrRpcTest, ConnectReturnsTheAcceptDataAndDisconnectIsOrderly) {
  SessionResponder::Options options;
  options.acceptData = text("negotiation record");
  SessionResponder peer(options);
  SESMGR_Session* s = sessionTo(peer.url());
  BUFMGR_Buf* accept = connect(s);
  ASSERT_NE(nullptr, accept);
  EXPECT_EQ(options.acceptData, payload(accept));
  release(accept);
  EXPECT_EQ(SESSION_STATE_DATA, s->session->state);
  EXPECT_EQ(1u, manager_->loadList->count);

  // The session id is the second word of the key the server assigned.
  const std::vector<uint8_t> key = peer.key();
  ASSERT_EQ(8u, key.size());
  uint32_t id = 0;
  size_t length = 0;
  ASSERT_EQ(0, SESMGR_Session_Attribute_Get(s, SESMGR_ATTR_SESSION_ID, &id, sizeof id, &length, stack_));
  EXPECT_EQ((uint32_t{key[4]} << 24) | (uint32_t{key[5]} << 16) | (uint32_t{key[6]} << 8) | key[7], id);
  char peerAddress[64] = {};
  ASSERT_EQ(0, SESMGR_Session_Attribute_Get(s, SESMGR_ATTR_PEER_ADDR_PORT, peerAddress, sizeof peerAddress, &length,
                                            stack_));
  EXPECT_EQ(peer.url(), std::string(peerAddress));
  char localAddress[64] = {};
  ASSERT_EQ(0, SESMGR_Session_Attribute_Get(s, SESMGR_ATTR_LOCAL_ADDR_PORT, localAddress, sizeof localAddress,
                                            &length, stack_));
  EXPECT_EQ(0, std::strncmp(localAddress, "127.0.0.1:", 10)) << localAddress;
  EXPECT_EQ(std::strlen(localAddress) + 1, length);

  // A connected session is not destroyed.
  EXPECT_EQ(1, SESMGR_Session_Destroy(s, stack_));
  EXPECT_EQ(SESMGR_ERR_SESSION_DESTROY, lastSesmgrId(stack_));

  disconnect(s);
  EXPECT_EQ(SESSION_STATE_CLOSED, s->session->state);
  EXPECT_EQ(nullptr, s->endpoint);
  EXPECT_EQ(0u, manager_->loadList->count);  // the connection's transport user is given back
  EXPECT_EQ(nullptr, s->session->keyData);   // the Disconnect drops the key
  EXPECT_EQ(0, SESMGR_Session_Destroy(s, stack_));
  forget(s);
  for (int i = 0; i < 100 && peer.finishes() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(1, peer.finishes());
}

TEST_F(SesmgrRpcTest, AcceptWithoutUserDataReturnsNoBuffer) {
  SessionResponder peer({});
  SESMGR_Session* s = sessionTo(peer.url());
  EXPECT_EQ(nullptr, connect(s));
  EXPECT_EQ(SESSION_STATE_DATA, s->session->state);
  disconnect(s);
}

// Sizes around the negotiated TDU: whole messages, a first and a last piece, middle pieces.
TEST_F(SesmgrRpcTest, RequestsAroundTheTduRoundTripByteExact) {
  SessionResponder::Options options;
  options.maxTdu = 4096;
  SessionResponder peer(options);
  SESMGR_Session* s = connectedTo(peer);
  EXPECT_EQ(4096u, s->session->maxTduInitiator);  // lowered by the Accept
  EXPECT_EQ(4096u, s->session->maxTduResponder);
  std::vector<size_t> sizes = {0, 1, 2, 100, 1000, 8192, 8193, 12288, 20000, 65536};
  for (size_t n = 3990; n <= 4110; n += 4) sizes.push_back(n);
  int pairs = 0;
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> data = pattern(n, static_cast<uint8_t>(n));
    EXPECT_EQ(data, roundTrip(s, data));
    ++pairs;
  }
  EXPECT_GE(pairs, 40);
  // The probe went out after the Accept; its answer never took a reply's place.
  EXPECT_EQ(1, peer.probes());
  EXPECT_NE(0u, s->session->lastTypedRequest);
  disconnect(s);
}

// The framing the client chose is the one the exchanges run in.  GIOP 1.0 has no fragments: a
// message above the TDU cannot be framed there (207) and ends the session.
TEST_F(SesmgrRpcTest, RoundTripsInEveryConversation) {
  SessionResponder::Options options;
  options.maxTdu = 2048;
  SessionResponder peer(options);
  const struct {
    const char* conversation;
    bool fragments;
  } cases[] = {{"IIOP", true}, {"IIOP.1.0", false}, {"VORN", true}, {"CRVNT.1.0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conversation);
    SESMGR_Session* s = sessionTo(peer.url());
    ASSERT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_CONVERSATION_STRING, c.conversation,
                                              std::strlen(c.conversation), stack_));
    release(connect(s));
    for (size_t n : {size_t{5}, size_t{1900}, size_t{2048}, size_t{5000}}) {
      const std::vector<uint8_t> data = pattern(n, 3);
      if (n < 2000 || c.fragments) {
        EXPECT_EQ(data, roundTrip(s, data));
        continue;
      }
      Stack diagnostics;
      EXPECT_EQ(1, SESMGR_Session_Send(s, message(data), 1, stack_, diagnostics));
      EXPECT_EQ(207, lastDiagnostic(diagnostics));
      EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
      break;
    }
    if (s->session->state == SESSION_STATE_DATA) {
      disconnect(s);
      EXPECT_EQ(SESSION_STATE_CLOSED, s->session->state);
    }
  }
}

// A service address longer than the first 512-byte buffer is read again into a larger one, so
// the endpoint layer judges the whole text (too long for a host and port: (5, 36)).
TEST_F(SesmgrRpcTest, ServiceAddressBeyondTheFirstBufferIsReadWhole) {
  const std::string url = std::string(600, 'h') + ":1";
  SESMGR_Session* s = sessionTo(url);
  BUFMGR_Buf* b = nullptr;
  Stack diagnostics;
  EXPECT_EQ(1, SESMGR_Session_Connect(s, &b, 5, stack_, diagnostics));
  EXPECT_EQ(463, lastDiagnostic(diagnostics));
  int32_t index = -1;
  ERRLIB_Error* found = nullptr;
  ERRLIB_ErrorStack_Find(stack_, ERRLIB_SEVERITY_ERROR, SESSION_ERR_BUFFER_SMALL, ERRLIB_ORIGIN_SESSION, nullptr,
                         nullptr, &index, &found);
  EXPECT_EQ(-1, index);  // the too-small record of the first read was taken off again
  EXPECT_EQ(0u, manager_->loadList->count);
}

TEST_F(SesmgrRpcTest, WithoutTheProbeOptionNoProbeIsSent) {
  SessionResponder::Options options;
  options.protocolOptions = SESSION_OPT_SECOND_CHANNEL | SESSION_OPT_INTERRUPT;
  SessionResponder peer(options);
  SESMGR_Session* s = connectedTo(peer);
  EXPECT_EQ(text("x"), roundTrip(s, text("x")));
  EXPECT_EQ(0, peer.probes());
  EXPECT_EQ(0u, s->session->lastTypedRequest);
  disconnect(s);
}

// The probe's answer is dropped wherever it turns up: by the receive that finds it before its
// reply, or by the drain of the next send when it came while the client was idle.
TEST_F(SesmgrRpcTest, ProbeAnswerBeforeTheReplyIsDroppedByTheReceive) {
  SessionResponder::Options options;
  options.holdProbeAnswer = true;
  SessionResponder peer(options);
  SESMGR_Session* s = connectedTo(peer);
  const uint32_t probeId = s->session->lastTypedRequest;
  ASSERT_NE(0u, probeId);
  EXPECT_EQ(text("first"), roundTrip(s, text("first")));
  EXPECT_EQ(s->session->requestCounter, 3u);  // Connect 1, probe 2, data 3
  EXPECT_EQ(3u, s->session->repliesReceived);  // the Accept, the probe's answer and the data reply
  EXPECT_EQ(text("second"), roundTrip(s, text("second")));
  disconnect(s);
}

TEST_F(SesmgrRpcTest, ProbeAnswerWhileIdleIsDrainedByTheNextSend) {
  SessionResponder peer({});
  SESMGR_Session* s = connectedTo(peer);
  uint32_t status = 0;
  uint32_t events = TREP_EVENT_READ;
  ASSERT_EQ(0, TrEndPoint_Poll(s->endpoint, 5, &status, &events, 0, stack_));
  ASSERT_EQ(TREP_STATUS_READY, status);  // the answer is waiting
  EXPECT_EQ(1u, s->session->repliesReceived);  // only the Accept so far
  EXPECT_EQ(text("data"), roundTrip(s, text("data")));
  EXPECT_EQ(3u, s->session->repliesReceived);
  disconnect(s);
}

TEST_F(SesmgrRpcTest, ReplyUnderAnotherSessionKeyAbortsTheSession) {
  SessionResponder::Options options;
  options.changeKeyOnReply = true;
  SessionResponder peer(options);
  SESMGR_Session* s = connectedTo(peer);
  Stack diagnostics;
  ASSERT_EQ(0, SESMGR_Session_Send(s, message(text("q")), 1, stack_, diagnostics));
  BUFMGR_Buf* reply = nullptr;
  EXPECT_EQ(1, SESMGR_Session_Recv(s, &reply, stack_, diagnostics));
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_GENERAL), lastDiagnostic(diagnostics));
  EXPECT_GE(findRecord(stack_, SESMGR_ERR_KEY), 0);
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
}

TEST_F(SesmgrRpcTest, CancelFromASecondThreadDuringASlowRequest) {
  SessionResponder peer({});
  SESMGR_Session* s = connectedTo(peer);
  Stack diagnostics;
  const std::vector<uint8_t> slow = text("SLOW select");
  ASSERT_EQ(0, SESMGR_Session_Send(s, message(slow), 1, stack_, diagnostics));

  int cancelResult = -1;
  int32_t cancelDiagnostic = 0;
  std::thread canceller([&] {
    Stack errors;
    Stack cancelDiagnostics;
    if (!peer.waitSlowStarted()) return;
    cancelResult = SESMGR_Session_Cancel(s, 5, errors, cancelDiagnostics);
    cancelDiagnostic = lastDiagnostic(cancelDiagnostics);
  });
  BUFMGR_Buf* reply = nullptr;
  EXPECT_EQ(0, SESMGR_Session_Recv(s, &reply, stack_, diagnostics)) << lastDiagnostic(diagnostics);
  canceller.join();
  EXPECT_EQ(0, cancelResult) << cancelDiagnostic;
  EXPECT_EQ(1, peer.cancels());  // the running request was interrupted by the cancel
  ASSERT_NE(nullptr, reply);     // and its one reply still arrived
  EXPECT_EQ(slow, payload(reply));
  release(reply);
  EXPECT_EQ(nullptr, s->secondEndpoint);
  EXPECT_EQ(1u, manager_->loadList->count);  // the cancel's transport user is given back
  EXPECT_EQ(text("after"), roundTrip(s, text("after")));
  disconnect(s);
}

// The cancel's reply never comes: its read fails on the cancel connection, which only closes
// that connection.  The failed read held the session lock; it must have been given back before
// the failure was handled, or the waiting receive could never read its reply.
TEST_F(SesmgrRpcTest, UnansweredCancelReleasesTheLockAndKeepsTheSession) {
  SessionResponder::Options options;
  options.answerCancel = false;
  SessionResponder peer(options);
  SESMGR_Session* s = connectedTo(peer);
  Stack diagnostics;
  ASSERT_EQ(0, SESMGR_Session_Send(s, message(text("SLOW")), 1, stack_, diagnostics));
  ASSERT_TRUE(peer.waitSlowStarted());
  int cancelResult = -1;
  int32_t cancelDiagnostic = 0;
  bool freeAfterCancel = false;
  std::thread canceller([&] {
    Stack errors;
    Stack cancelDiagnostics;
    cancelResult = SESMGR_Session_Cancel(s, 5, errors, cancelDiagnostics);
    cancelDiagnostic = lastDiagnostic(cancelDiagnostics);
    freeAfterCancel = lockIsFree(s);
  });
  canceller.join();
  EXPECT_EQ(1, cancelResult);
  EXPECT_EQ(300, cancelDiagnostic);  // the server closed the cancel connection (3, 7)
  EXPECT_TRUE(freeAfterCancel);
  EXPECT_EQ(nullptr, s->secondEndpoint);
  EXPECT_NE(SESSION_STATE_ABORTED, s->session->state);
  BUFMGR_Buf* reply = nullptr;
  EXPECT_EQ(0, SESMGR_Session_Recv(s, &reply, stack_, diagnostics)) << lastDiagnostic(diagnostics);
  release(reply);
  EXPECT_EQ(text("next"), roundTrip(s, text("next")));
  disconnect(s);
}

// Two cancels that start together on an idle session: each opens a cancel connection before it
// learns that nothing is outstanding.  Only one of them may hold the session's second channel at
// a time; the other is refused (209) and gives its own connection and transport user back, so
// that nothing is left over once both have ended.
TEST_F(SesmgrRpcTest, TwoCancelsAtOnceNeverOpenTwoSecondChannels) {
  SessionResponder peer({});
  SESMGR_Session* s = connectedTo(peer);
  TRMGR_Handle* transport = s->transport;
  ASSERT_NE(nullptr, transport);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    std::atomic<int> ready{0};
    int results[2] = {-1, -1};
    int32_t diagnosticsSeen[2] = {0, 0};
    auto cancel = [&](int i) {
      Stack errors;
      Stack cancelDiagnostics;
      ready.fetch_add(1);
      for (int spin = 0; spin < 1000000 && ready.load() < 2; ++spin) std::this_thread::yield();
      results[i] = SESMGR_Session_Cancel(s, 5, errors, cancelDiagnostics);
      diagnosticsSeen[i] = lastDiagnostic(cancelDiagnostics);
    };
    std::thread first(cancel, 0);
    std::thread second(cancel, 1);
    first.join();
    second.join();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(1, results[i]);
      EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_CANCEL_NOT_NOW), diagnosticsSeen[i]);
    }
    EXPECT_EQ(nullptr, s->secondEndpoint);
    uint8_t open = 1;
    EXPECT_EQ(0, SESSION_SecondChannel_IsOpen(s->session, &open, stack_));
    EXPECT_EQ(0, open);
    // Only the first connection's endpoint is left, and only the session uses the transport.
    EXPECT_EQ(1u, transport->endpoints->count);
    auto* entry = static_cast<SESMGR_TrMgrEntry*>(nullptr);
    int found = 0;
    int32_t cursor = -1;
    void* payload = nullptr;
    ASSERT_EQ(0, COLL_GetFirst(manager_->loadList->slots, &found, &cursor, &payload, stack_));
    ASSERT_NE(0, found);
    entry = static_cast<SESMGR_TrMgrEntry*>(payload);
    EXPECT_EQ(1u, entry->users);
    EXPECT_EQ(SESSION_STATE_DATA, s->session->state);
    if (HasFailure()) break;
  }
  EXPECT_EQ(text("after"), roundTrip(s, text("after")));
  disconnect(s);
}

// While alive, allocation number `nth` made on this thread fails; the in-process server's
// threads allocate as usual.
class FailAllocationOnThisThread {
 public:
  explicit FailAllocationOnThisThread(int nth) {
    remaining() = nth;
    armed() = true;
    MMFLAT_SetFailureInjector(&FailAllocationOnThisThread::inject);
  }
  ~FailAllocationOnThisThread() {
    MMFLAT_SetFailureInjector(nullptr);
    armed() = false;
  }
  FailAllocationOnThisThread(const FailAllocationOnThisThread&) = delete;
  FailAllocationOnThisThread& operator=(const FailAllocationOnThisThread&) = delete;

 private:
  static bool& armed() {
    thread_local bool value = false;
    return value;
  }
  static int& remaining() {
    thread_local int value = 0;
    return value;
  }
  static bool inject(size_t) { return armed() && --remaining() == 0; }
};

// Every allocation of a cancel may fail (here on an idle session, where it ends refused): the
// cancel comes back with a failure, gives the second channel, its connection, its buffer and its
// transport user back, and the session goes on.
TEST_F(SesmgrRpcTest, AllocationFailuresOfACancelLeaveTheSessionAsItWas) {
  SessionResponder peer({});
  SESMGR_Session* s = connectedTo(peer);
  TRMGR_Handle* transport = s->transport;
  const int32_t buffersBefore = buffers_->bufferCount;
  int failures = 0;
  for (int nth = 1; nth < 60; ++nth) {
    SCOPED_TRACE(nth);
    Stack errors;
    Stack diagnostics;
    int rc = 0;
    {
      FailAllocationOnThisThread fail(nth);
      rc = SESMGR_Session_Cancel(s, 5, errors, diagnostics);
    }
    EXPECT_EQ(1, rc);  // refused at best: nothing is outstanding
    if (lastDiagnostic(diagnostics) != static_cast<int32_t>(SESMGR_DIAG_CANCEL_NOT_NOW)) ++failures;
    EXPECT_EQ(0u, s->cancelling);
    EXPECT_EQ(nullptr, s->secondEndpoint);
    uint8_t open = 1;
    EXPECT_EQ(0, SESSION_SecondChannel_IsOpen(s->session, &open, stack_));
    EXPECT_EQ(0, open);
    EXPECT_EQ(1u, transport->endpoints->count);
    EXPECT_EQ(buffersBefore, buffers_->bufferCount);
    ASSERT_EQ(SESSION_STATE_DATA, s->session->state);
  }
  EXPECT_GT(failures, 3);  // the injector did reach the cancel's own allocations
  EXPECT_EQ(text("after"), roundTrip(s, text("after")));
  disconnect(s);
}

TEST_F(SesmgrRpcTest, CancelRefusals) {
  SessionResponder peer({});
  {
    SESMGR_Session* s = sessionTo(peer.url(), false);
    release(connect(s));
    Stack diagnostics;
    EXPECT_EQ(1, SESMGR_Session_Cancel(s, 5, stack_, diagnostics));
    EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_NO_INTERRUPT_MODE), lastDiagnostic(diagnostics));
    EXPECT_GE(findRecord(stack_, SESMGR_ERR_INTERRUPT_OFF), 0);
    disconnect(s);
  }
  {
    SESMGR_Session* s = sessionTo(peer.url());
    release(connect(s));
    Stack diagnostics;
    const int before = peer.emptyConnections();
    EXPECT_EQ(1, SESMGR_Session_Cancel(s, 5, stack_, diagnostics));  // no request outstanding
    EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_CANCEL_NOT_NOW), lastDiagnostic(diagnostics));
    EXPECT_GE(findRecord(stack_, SESMGR_ERR_CANCEL_NOT_NOW), 0);
    EXPECT_EQ(SESSION_STATE_DATA, s->session->state);  // not aborted
    EXPECT_EQ(nullptr, s->secondEndpoint);
    // The server saw a second connection close without a unit.
    for (int i = 0; i < 200 && peer.emptyConnections() == before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(before + 1, peer.emptyConnections());
    EXPECT_EQ(text("still"), roundTrip(s, text("still")));
    disconnect(s);
  }
}

TEST_F(SesmgrRpcTest, SilentServerTimesOutWith200AndAbortsTheSession) {
  SessionResponder::Options options;
  options.silent = true;
  SessionResponder peer(options);
  SESMGR_Session* s = sessionTo(peer.url());
  BUFMGR_Buf* b = nullptr;
  Stack diagnostics;
  EXPECT_EQ(1, SESMGR_Session_Connect(s, &b, 1, stack_, diagnostics));
  EXPECT_EQ(nullptr, b);
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_TIMEOUT), lastDiagnostic(diagnostics));
  const int32_t timeout = findRecord(stack_, SESMGR_ERR_EXCHANGE_TIMEOUT);
  ASSERT_GE(timeout, 0);
  EXPECT_EQ(SESMGR_ERR_EXCHANGE, lastSesmgrId(stack_));  // the connect's record on top of the exchange's 24
  EXPECT_LT(timeout, stack_.count() - 1);
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
  EXPECT_EQ(nullptr, s->endpoint);
  EXPECT_EQ(0u, manager_->loadList->count);
}

TEST_F(SesmgrRpcTest, ConnectDataLongerThan512BytesIsRefused) {
  SessionResponder peer({});
  SESMGR_Session* s = sessionTo(peer.url());
  BUFMGR_Buf* b = message(pattern(513, 1));
  Stack diagnostics;
  EXPECT_EQ(1, SESMGR_Session_Connect(s, &b, 5, stack_, diagnostics));
  EXPECT_EQ(nullptr, b);  // freed and cleared
  EXPECT_EQ(SESMGR_ERR_CONNECT_DATA, lastSesmgrId(stack_));
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_GENERAL), lastDiagnostic(diagnostics));
  EXPECT_EQ(SESSION_STATE_I_IDLE, s->session->state);
  EXPECT_EQ(0, peer.connections());

  // 512 bytes go.
  BUFMGR_Buf* fits = message(pattern(512, 2));
  EXPECT_EQ(0, SESMGR_Session_Connect(s, &fits, 5, stack_, diagnostics));
  EXPECT_EQ(nullptr, fits);  // no accept data
  disconnect(s);
}

TEST_F(SesmgrRpcTest, RefusedConnectReportsTheRefusalsDiagnostic) {
  SessionResponder::Options options;
  options.refuse = true;
  SessionResponder peer(options);
  SESMGR_Session* s = sessionTo(peer.url());
  BUFMGR_Buf* b = nullptr;
  Stack diagnostics;
  EXPECT_EQ(1, SESMGR_Session_Connect(s, &b, 5, stack_, diagnostics));
  EXPECT_EQ(404, lastDiagnostic(diagnostics));  // refused, reason 42
  EXPECT_EQ(SESMGR_ERR_EXCHANGE, lastSesmgrId(stack_));
  EXPECT_GE(findRecord(stack_, SESMGR_ERR_EXCHANGE, "SESMGR_Rpc_ClientSession_Reply"), 0);
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
  EXPECT_EQ(0u, manager_->loadList->count);
}

TEST_F(SesmgrRpcTest, ConnectToAClosedPortGivesTheTransportDiagnostic) {
  crvtest::LoopbackSocket closed(false);
  SESMGR_Session* s = sessionTo("127.0.0.1:" + std::to_string(closed.port()));
  BUFMGR_Buf* b = nullptr;
  Stack diagnostics;
  EXPECT_EQ(1, SESMGR_Session_Connect(s, &b, 5, stack_, diagnostics));
  EXPECT_EQ(306, lastDiagnostic(diagnostics));  // connection refused: (3, 13)
  EXPECT_GE(findRecord(stack_, SESMGR_ERR_CONNECT), 0);
  EXPECT_EQ(0u, manager_->loadList->count);
}

TEST_F(SesmgrRpcTest, ExceptionReportLeavesTheSessionUsable) {
  SessionResponder peer({});
  SESMGR_Session* s = connectedTo(peer);
  Stack diagnostics;
  ASSERT_EQ(0, SESMGR_Session_Send(s, message(text("EXC")), 1, stack_, diagnostics));
  BUFMGR_Buf* reply = nullptr;
  EXPECT_EQ(1, SESMGR_Session_Recv(s, &reply, stack_, diagnostics));
  EXPECT_EQ(nullptr, reply);
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_EXCEPTION), lastDiagnostic(diagnostics));
  EXPECT_GE(findRecord(stack_, SESMGR_ERR_EXCEPTION_REPORT), 0);
  EXPECT_EQ(SESSION_STATE_DATA, s->session->state);
  EXPECT_EQ(text("again"), roundTrip(s, text("again")));
  disconnect(s);
}

TEST_F(SesmgrRpcTest, ProviderAbortInPlaceOfAReplyAbortsTheSession) {
  SessionResponder peer({});
  SESMGR_Session* s = connectedTo(peer);
  Stack diagnostics;
  ASSERT_EQ(0, SESMGR_Session_Send(s, message(text("ABORT")), 1, stack_, diagnostics));
  BUFMGR_Buf* reply = nullptr;
  EXPECT_EQ(1, SESMGR_Session_Recv(s, &reply, stack_, diagnostics));
  EXPECT_EQ(223, lastDiagnostic(diagnostics));  // provider abort received, reason 58
  EXPECT_GE(findRecord(stack_, SESMGR_ERR_REPLY), 0);
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
  EXPECT_EQ(0u, manager_->loadList->count);
}

// A peer that is not this protocol's: its first bytes are no magic.
TEST_F(SesmgrRpcTest, WrongMagicFailsTheConnect) {
  crvtest::LoopbackSocket listener(true);
  std::thread server([&] {
    int fd = listener.accept();
    if (fd < 0) return;
    char in[64];
    (void)!recv(fd, in, sizeof in, 0);
    const char junk[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
    (void)!send(fd, junk, sizeof junk - 1, MSG_NOSIGNAL);
    char rest[16];
    (void)!recv(fd, rest, sizeof rest, 0);  // until the client lets go
    close(fd);
  });
  SESMGR_Session* s = sessionTo("127.0.0.1:" + std::to_string(listener.port()));
  BUFMGR_Buf* b = nullptr;
  Stack diagnostics;
  EXPECT_EQ(1, SESMGR_Session_Connect(s, &b, 5, stack_, diagnostics));
  server.join();
  EXPECT_EQ(315, lastDiagnostic(diagnostics));  // bad framing: (3, 49)
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
  EXPECT_EQ(nullptr, s->endpoint);
  EXPECT_EQ(0u, manager_->loadList->count);
}

TEST_F(SesmgrRpcTest, ServerAbortWhileIdleFailsTheNextSendWith251) {
  SessionResponder::Options options;
  options.closeAfterReply = true;
  SessionResponder peer(options);
  SESMGR_Session* s = connectedTo(peer);
  EXPECT_EQ(text("one"), roundTrip(s, text("one")));
  // Wait until the CloseConnection has arrived (bounded), then send.
  uint32_t status = 0;
  uint32_t events = TREP_EVENT_READ;
  ASSERT_EQ(0, TrEndPoint_Poll(s->endpoint, 5, &status, &events, 0, stack_));
  Stack diagnostics;
  EXPECT_EQ(1, SESMGR_Session_Send(s, message(text("two")), 1, stack_, diagnostics));
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_PEER_ABORTED), lastDiagnostic(diagnostics));
  EXPECT_GE(findRecord(stack_, SESMGR_ERR_PEER_ABORTED), 0);
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
  EXPECT_EQ(nullptr, s->endpoint);
  EXPECT_EQ(0u, manager_->loadList->count);
}

// A disconnect while a request still waits for its reply is out of turn: the session is
// aborted, and its destruction frees the request's buffer.
TEST_F(SesmgrRpcTest, DisconnectWithARequestOutstandingAbortsTheSession) {
  SessionResponder peer({});
  SESMGR_Session* s = connectedTo(peer);
  Stack diagnostics;
  ASSERT_EQ(0, SESMGR_Session_Send(s, message(text("SLOW")), 1, stack_, diagnostics));
  ASSERT_TRUE(peer.waitSlowStarted());
  EXPECT_EQ(1, SESMGR_Session_Disconnect(s, stack_, diagnostics));
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_PROTOCOL_STEP), lastDiagnostic(diagnostics));
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
  ASSERT_NE(nullptr, s->pending);
  EXPECT_EQ(0, SESMGR_Session_Destroy(s, stack_));
  forget(s);
  EXPECT_EQ(0, buffers_->bufferCount);
  EXPECT_EQ(0u, manager_->loadList->count);
}

TEST_F(SesmgrRpcTest, ServerGoneDuringAReplyAbortsTheSession) {
  auto peer = std::make_unique<SessionResponder>(SessionResponder::Options{});
  SESMGR_Session* s = sessionTo(peer->url());
  release(connect(s));
  Stack diagnostics;
  ASSERT_EQ(0, SESMGR_Session_Send(s, message(text("SLOW")), 1, stack_, diagnostics));
  ASSERT_TRUE(peer->waitSlowStarted());
  peer.reset();  // the server goes away without a reply
  BUFMGR_Buf* reply = nullptr;
  EXPECT_EQ(1, SESMGR_Session_Recv(s, &reply, stack_, diagnostics));
  EXPECT_EQ(300, lastDiagnostic(diagnostics));  // peer closed: (3, 7)
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
  EXPECT_EQ(nullptr, s->pending);
  EXPECT_EQ(0u, manager_->loadList->count);
}

// A server that takes the Finish and never answers: the disconnect waits no longer than the
// connect's time-out (1 s here, well inside the guard; the default would be 30 s), then aborts
// the session with 200 and gives its connection back, so that everything can be freed.
TEST_F(SesmgrRpcTest, DisconnectFromAServerSilentOnFinishTimesOutWith200) {
  SessionResponder::Options options;
  options.silentOnFinish = true;
  auto peer = std::make_unique<SessionResponder>(options);
  SESMGR_Session* s = sessionTo(peer->url());
  release(connect(s, 1));
  EXPECT_EQ(text("ok"), roundTrip(s, text("ok")));
  Stack diagnostics;
  int result = -1;
  ASSERT_TRUE(endsOnItsOwn(peer, [&] { result = SESMGR_Session_Disconnect(s, stack_, diagnostics); }));
  EXPECT_EQ(1, result);
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_TIMEOUT), lastDiagnostic(diagnostics));
  EXPECT_GE(findRecord(stack_, SESMGR_ERR_EXCHANGE_TIMEOUT), 0);
  EXPECT_EQ(SESMGR_ERR_EXCHANGE, lastSesmgrId(stack_));
  EXPECT_EQ(1, peer->finishes());
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
  EXPECT_EQ(nullptr, s->endpoint);
  EXPECT_EQ(0u, manager_->loadList->count);
  EXPECT_EQ(0, SESMGR_Session_Destroy(s, stack_));
  forget(s);
  EXPECT_EQ(0, buffers_->bufferCount);
}

// A server that takes the cancel and stays silent on the cancel connection: with no time-out of
// its own (the client core passes none) the cancel waits no longer than the connect's time-out,
// then fails with 200.  The server cannot be trusted to end the request either, so the session
// is aborted: the receive waiting on another thread returns, and everything can be freed.
TEST_F(SesmgrRpcTest, CancelToAServerSilentOnCancelTimesOutWith200) {
  SessionResponder::Options options;
  options.silentOnCancel = true;
  auto peer = std::make_unique<SessionResponder>(options);
  SESMGR_Session* s = sessionTo(peer->url());
  release(connect(s, 1));
  Stack diagnostics;
  ASSERT_EQ(0, SESMGR_Session_Send(s, message(text("SLOW")), 1, stack_, diagnostics));
  ASSERT_TRUE(peer->waitSlowStarted());
  int recvResult = -1;
  BUFMGR_Buf* reply = nullptr;
  std::thread receiver([&] {
    Stack errors;
    Stack recvDiagnostics;
    recvResult = SESMGR_Session_Recv(s, &reply, errors, recvDiagnostics);
  });
  Stack cancelDiagnostics;
  int cancelResult = -1;
  const bool ended = endsOnItsOwn(
      peer, [&] { cancelResult = SESMGR_Session_Cancel(s, SESMGR_NO_TIMEOUT, stack_, cancelDiagnostics); });
  receiver.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(1, cancelResult);
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_TIMEOUT), lastDiagnostic(cancelDiagnostics));
  EXPECT_GE(findRecord(stack_, SESMGR_ERR_EXCHANGE_TIMEOUT), 0);
  EXPECT_EQ(0, peer->cancels());  // the server never acted on it
  EXPECT_EQ(1, recvResult);
  EXPECT_EQ(nullptr, reply);
  EXPECT_TRUE(lockIsFree(s));
  EXPECT_EQ(nullptr, s->secondEndpoint);
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
  EXPECT_EQ(0, SESMGR_Session_Destroy(s, stack_));
  forget(s);
  EXPECT_EQ(0u, manager_->loadList->count);
  EXPECT_EQ(0, buffers_->bufferCount);
}

// A unit the server began while the client was idle and never finished: the drain before the
// disconnect reads it within the manager's reply-read seconds, then aborts the session with 200.
TEST_F(SesmgrRpcTest, UnfinishedUnsolicitedUnitDoesNotHoldTheDisconnect) {
  SessionResponder::Options options;
  options.stallAfterReply = true;
  auto peer = std::make_unique<SessionResponder>(options);
  manager_->replyReadSeconds = 1;
  SESMGR_Session* s = sessionTo(peer->url());
  release(connect(s));
  EXPECT_EQ(text("ok"), roundTrip(s, text("ok")));
  uint32_t status = 0;
  uint32_t events = TREP_EVENT_READ;
  ASSERT_EQ(0, TrEndPoint_Poll(s->endpoint, 5, &status, &events, 0, stack_));
  ASSERT_EQ(TREP_STATUS_READY, status);  // the unit's first bytes are there
  Stack diagnostics;
  int result = -1;
  ASSERT_TRUE(endsOnItsOwn(peer, [&] { result = SESMGR_Session_Disconnect(s, stack_, diagnostics); }));
  EXPECT_EQ(1, result);
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_TIMEOUT), lastDiagnostic(diagnostics));
  EXPECT_GE(findRecord(stack_, SESMGR_ERR_EXCEPTION), 0);
  EXPECT_EQ(0, peer->finishes());  // the Finish never went out
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
  EXPECT_EQ(nullptr, s->endpoint);
  EXPECT_EQ(0u, manager_->loadList->count);
}

// A reply that begins and then stops: reading it has no deadline, but after the reply-read
// seconds of silence the server is given up (200) and the session aborted, so neither the
// receiving thread nor a cancel waiting for the session lock stays blocked.
TEST_F(SesmgrRpcTest, ReplyThatStopsHalfwayIsGivenUpAfterTheReplyReadSeconds) {
  auto peer = std::make_unique<SessionResponder>(SessionResponder::Options{});
  manager_->replyReadSeconds = 1;
  SESMGR_Session* s = sessionTo(peer->url());
  release(connect(s));
  Stack diagnostics;
  ASSERT_EQ(0, SESMGR_Session_Send(s, message(text("STALL")), 1, stack_, diagnostics));
  int result = -1;
  BUFMGR_Buf* reply = nullptr;
  ASSERT_TRUE(endsOnItsOwn(peer, [&] { result = SESMGR_Session_Recv(s, &reply, stack_, diagnostics); }));
  EXPECT_EQ(1, result);
  EXPECT_EQ(nullptr, reply);
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_TIMEOUT), lastDiagnostic(diagnostics));
  EXPECT_TRUE(lockIsFree(s));
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
  EXPECT_EQ(nullptr, s->pending);
  EXPECT_EQ(0u, manager_->loadList->count);
}

// The reply-read seconds bound silence, not the whole reply: one that keeps coming in pieces
// for longer than that (2.25 s against 1 s) is read whole.
TEST_F(SesmgrRpcTest, ReplyThatKeepsComingIsReadWhole) {
  SessionResponder peer({});
  manager_->replyReadSeconds = 1;
  SESMGR_Session* s = connectedTo(peer);
  std::vector<uint8_t> data = text("TRICKLE");
  const std::vector<uint8_t> tail = pattern(200, 9);
  data.insert(data.end(), tail.begin(), tail.end());
  EXPECT_EQ(data, roundTrip(s, data));
  ASSERT_NE(nullptr, s->endpoint);
  EXPECT_EQ(0u, s->endpoint->flags & TREP_FLAG_IDLE_DEADLINE);  // only for the read itself
  EXPECT_EQ(text("after"), roundTrip(s, text("after")));
  disconnect(s);
}

// While a reply keeps trickling in (2.25 s), the receiving thread holds the session lock for the
// whole read.  A cancel of 1 s waits for that lock no longer than its own time-out: it fails with
// 200 and closes only its own connection, and the reply is still read whole.
TEST_F(SesmgrRpcTest, CancelWaitsForTheLockOnlyItsOwnTimeOutWhileAReplyTrickles) {
  SessionResponder peer({});
  SESMGR_Session* s = connectedTo(peer);
  std::vector<uint8_t> data = text("TRICKLE");
  const std::vector<uint8_t> tail = pattern(300, 4);
  data.insert(data.end(), tail.begin(), tail.end());
  Stack diagnostics;
  ASSERT_EQ(0, SESMGR_Session_Send(s, message(data), 1, stack_, diagnostics));
  BUFMGR_Buf* reply = nullptr;
  int received = -1;
  std::thread reader([&] {
    Stack errors;
    Stack readDiagnostics;
    received = SESMGR_Session_Recv(s, &reply, errors, readDiagnostics);
  });
  // The reply has begun to arrive once the reader holds the lock.
  for (int i = 0; i < 500 && lockIsFree(s); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(lockIsFree(s));
  Stack errors;
  Stack cancelDiagnostics;
  const auto start = std::chrono::steady_clock::now();
  const int cancelled = SESMGR_Session_Cancel(s, 1, errors, cancelDiagnostics);
  const auto took = std::chrono::steady_clock::now() - start;
  const bool readerStillReading = !lockIsFree(s);
  reader.join();
  EXPECT_EQ(1, cancelled);
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_TIMEOUT), lastDiagnostic(cancelDiagnostics));
  EXPECT_GE(findRecord(errors, SESMGR_ERR_LOCK), 0);
  EXPECT_TRUE(readerStillReading);  // the cancel came back before the reply was complete
  EXPECT_LT(took, std::chrono::milliseconds(2000)) << ::testing::PrintToString(crvtest::records(errors));
  EXPECT_EQ(0, received);
  ASSERT_NE(nullptr, reply);
  EXPECT_EQ(data, payload(reply));
  release(reply);
  EXPECT_EQ(nullptr, s->secondEndpoint);
  EXPECT_EQ(SESSION_STATE_DATA, s->session->state);
  EXPECT_EQ(text("after"), roundTrip(s, text("after")));
  disconnect(s);
}

// A server that stops reading: the request's send stalls once the connection's buffers are full,
// and after the endpoint's send time-out (30 s by default, 1 s here) the send fails with the
// transport's time-out (3, 17) and the session is aborted.
TEST_F(SesmgrRpcTest, SendToAServerThatStopsReadingFailsAndAbortsTheSession) {
  SessionResponder::Options options;
  options.deafAfterAccept = true;
  options.protocolOptions = SESSION_OPT_SECOND_CHANNEL | SESSION_OPT_INTERRUPT;  // no probe
  auto peer = std::make_unique<SessionResponder>(options);
  SESMGR_Session* s = sessionTo(peer->url());
  release(connect(s));
  ASSERT_EQ(0, TrEndPoint_SetSendTimeout(s->endpoint, 1, stack_));
  BUFMGR_Buf* big = message(std::vector<uint8_t>(size_t{48} << 20, 0x5A));
  Stack diagnostics;
  int result = -1;
  ASSERT_TRUE(endsOnItsOwn(peer, [&] { result = SESMGR_Session_Send(s, big, 1, stack_, diagnostics); }));
  EXPECT_EQ(1, result);
  EXPECT_EQ(320, lastDiagnostic(diagnostics));
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
  EXPECT_EQ(nullptr, s->endpoint);
  EXPECT_EQ(0u, manager_->loadList->count);
}

}  // namespace
