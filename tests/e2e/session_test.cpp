// The client session manager against a real crvtestsrv process on loopback: connect and its
// accept data, request/reply pairs around the negotiated TDU, the dead-connection probe, cancel
// from a second thread, orderly disconnect, the refusal of oversized connect data, and for each
// fault the server can inject, the diagnostic code the caller is given and whether the session
// survives it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "e2e_session_fixture.h"
#include "vonet/sestrans.h"

namespace {

using e2e::describe;
using e2e::diagnosticOf;
using e2e::E2eSessionTest;
using e2e::findRecord;
using e2e::pattern;
using e2e::Stack;
using e2e::text;

TEST_F(E2eSessionTest, ConnectReturnsTheAcceptDataAndDisconnectIsOrderly) {
  ASSERT_TRUE(startServer({}));
  SESMGR_Session* s = newSession();
  const std::vector<uint8_t> connectData = text("negotiation record");
  BUFMGR_Buf* accept = connect(s, connectData);
  ASSERT_NE(nullptr, accept);
  EXPECT_EQ(connectData, payload(accept));  // the server's user data is an echo for now
  release(accept);
  EXPECT_EQ(SESSION_STATE_DATA, s->session->state);
  EXPECT_EQ(1u, manager_->loadList->count);

  // The server assigned an 8-byte key; its second word is the session id.
  ASSERT_EQ(8u, s->session->keyLength);
  uint32_t id = 0;
  size_t length = 0;
  ASSERT_EQ(0, SESMGR_Session_Attribute_Get(s, SESMGR_ATTR_SESSION_ID, &id, sizeof id, &length, stack_));
  const uint8_t* key = s->session->keyData;
  EXPECT_EQ((uint32_t{key[4]} << 24) | (uint32_t{key[5]} << 16) | (uint32_t{key[6]} << 8) | key[7], id);
  char peer[64] = {};
  ASSERT_EQ(0, SESMGR_Session_Attribute_Get(s, SESMGR_ATTR_PEER_ADDR_PORT, peer, sizeof peer, &length, stack_));
  EXPECT_EQ(url(), std::string(peer));

  disconnect(s);
  EXPECT_EQ(0u, manager_->loadList->count);
  EXPECT_EQ(nullptr, s->session->keyData);  // the server's Disconnect ends the key
  EXPECT_EQ(0, SESMGR_Session_Destroy(s, stack_)) << describe(stack_);
  forget(s);
}

// 100 pairs: sizes on both sides of the 4096-byte TDU (whole messages, a first and a last
// piece), and some well above it (middle pieces).  The server checks that every piece it
// receives fits the TDU it offered; an echo that comes back whole proves both directions.
TEST_F(E2eSessionTest, HundredPairsAroundTheTduRoundTripByteExact) {
  ASSERT_TRUE(startServer({"--max-tdu", "4096"}));
  SESMGR_Session* s = newSession();
  release(connect(s));
  EXPECT_EQ(4096u, s->session->maxTduInitiator);
  EXPECT_EQ(4096u, s->session->maxTduResponder);
  std::vector<size_t> sizes = {0, 1, 2, 211, 1000, 8191, 8192, 8193, 12289, 65536};
  for (size_t n = 4096 - 135; sizes.size() < 100; n += 3) sizes.push_back(n);
  int exact = 0;
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    const std::vector<uint8_t> data = pattern(n, static_cast<uint8_t>(n));
    const std::vector<uint8_t> got = roundTrip(s, data);
    EXPECT_EQ(data, got);
    exact += got == data ? 1 : 0;
    if (s->session->state != SESSION_STATE_DATA) break;
  }
  EXPECT_EQ(100, exact);
  disconnect(s);
}

// The server answers in the conversation the client's Connect chose.  GIOP 1.0 cannot mark
// fragments, so the server offers such a session no TDU limit and every message goes whole.
TEST_F(E2eSessionTest, PairsInEveryConversation) {
  ASSERT_TRUE(startServer({"--max-tdu", "2048"}));
  const struct {
    const char* conversation;
    uint32_t protocol;
    uint32_t minor;
    uint32_t maxTdu;
  } cases[] = {{"IIOP", SESSION_CONV_GIOP, 1, 2048},
               {"IIOP.1.0", SESSION_CONV_GIOP, 0, 0x7FFFFFFF},
               {"VORN", SESSION_CONV_VORN, 0, 2048},
               {"CRVNT.1.0", SESSION_CONV_VORN, 0, 2048}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conversation);
    SESMGR_Session* s = newSession();
    ASSERT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_CONVERSATION_STRING, c.conversation,
                                              std::strlen(c.conversation), stack_));
    release(connect(s));
    ASSERT_EQ(SESSION_STATE_DATA, s->session->state);
    EXPECT_EQ(c.protocol, s->session->conversation.protocol);
    EXPECT_EQ(1u, s->session->conversation.major);
    EXPECT_EQ(c.minor, s->session->conversation.minor);
    EXPECT_EQ(c.maxTdu, s->session->maxTduInitiator);
    EXPECT_EQ(c.maxTdu, s->session->maxTduResponder);
    for (size_t n : {size_t{5}, size_t{1900}, size_t{2047}, size_t{5000}}) {
      const std::vector<uint8_t> data = pattern(n, 3);
      EXPECT_EQ(data, roundTrip(s, data)) << n;
    }
    disconnect(s);
  }
}

// Two sessions of one manager share the transport manager; the first one's end gives back only
// its own use of it, and the other session carries on.
TEST_F(E2eSessionTest, TwoSessionsShareTheTransportUntilTheLastEnds) {
  ASSERT_TRUE(startServer({}));
  SESMGR_Session* a = newSession();
  SESMGR_Session* b = newSession();
  release(connect(a));
  release(connect(b));
  ASSERT_EQ(SESSION_STATE_DATA, a->session->state);
  ASSERT_EQ(SESSION_STATE_DATA, b->session->state);
  EXPECT_EQ(1u, manager_->loadList->count);
  EXPECT_NE(0, std::memcmp(a->session->keyData, b->session->keyData, 8));  // a key per session
  EXPECT_EQ(text("to a"), roundTrip(a, text("to a")));
  EXPECT_EQ(text("to b"), roundTrip(b, text("to b")));
  disconnect(a);
  EXPECT_EQ(1u, manager_->loadList->count);
  EXPECT_EQ(text("b goes on"), roundTrip(b, text("b goes on")));
  disconnect(b);
  EXPECT_EQ(0u, manager_->loadList->count);
}

// The connect sends the probe without waiting for its answer; whichever of the next send's
// drain or the next receive finds that answer drops it, so the first reply the caller gets is
// its own request's.
TEST_F(E2eSessionTest, ProbeAnswerIsDropped) {
  ASSERT_TRUE(startServer({}));
  SESMGR_Session* s = newSession();
  release(connect(s));
  ASSERT_NE(0u, s->session->lastTypedRequest);  // the probe went out
  EXPECT_EQ(text("first"), roundTrip(s, text("first")));
  EXPECT_EQ(3u, s->session->repliesReceived);  // the Accept, the probe's answer and the reply
  EXPECT_EQ(text("second"), roundTrip(s, text("second")));
  disconnect(s);
}

// A request the server works on for 20 s is cancelled from another thread over a second
// connection.  The cancel is answered, the request's one reply still arrives, and the session
// goes on.  The canceller tries again (once a second, five times at most) while no reply has
// come; a reply that comes only after it gave up means no cancel interrupted the request.
TEST_F(E2eSessionTest, CancelFromASecondThreadDuringASlowRequest) {
  ASSERT_TRUE(startServer({"--fault", "slow-request", "--fault-at", "1", "--slow-request-ms", "20000"}));
  SESMGR_Session* s = newSession();
  release(connect(s));
  Stack diagnostics;
  const std::vector<uint8_t> slow = text("select slowly");
  ASSERT_EQ(0, SESMGR_Session_Send(s, message(slow), 1, stack_, diagnostics)) << describe(stack_);

  std::atomic<bool> replied{false};
  bool gaveUp = false;
  int answered = 0;
  std::vector<int32_t> failures;
  std::thread canceller([&] {
    for (int attempt = 0; attempt < 5 && !replied; ++attempt) {
      Stack errors;
      Stack cancelDiagnostics;
      if (SESMGR_Session_Cancel(s, 5, errors, cancelDiagnostics) == 0) {
        ++answered;
      } else {
        failures.push_back(diagnosticOf(cancelDiagnostics));
      }
      for (int i = 0; i < 100 && !replied; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    gaveUp = !replied;
  });
  BUFMGR_Buf* reply = nullptr;
  const int received = SESMGR_Session_Recv(s, &reply, stack_, diagnostics);
  replied = true;
  canceller.join();
  EXPECT_EQ(0, received) << diagnosticOf(diagnostics) << describe(stack_);
  EXPECT_GE(answered, 1);
  EXPECT_FALSE(gaveUp) << "no cancel interrupted the request: its reply came when it ended by itself";
  for (int32_t d : failures) EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_CANCEL_NOT_NOW), d);  // only after the reply
  ASSERT_NE(nullptr, reply);
  EXPECT_EQ(slow, payload(reply));
  release(reply);
  EXPECT_EQ(nullptr, s->secondEndpoint);
  EXPECT_EQ(1u, manager_->loadList->count);  // the cancel's transport user was given back
  EXPECT_EQ(text("after"), roundTrip(s, text("after")));
  disconnect(s);
}

// The client opens the cancel connection before it learns that nothing is outstanding, and
// closes it unused; the server takes that in its stride and the session goes on.
TEST_F(E2eSessionTest, CancelWithNothingOutstandingIsRefusedAndTheSessionGoesOn) {
  ASSERT_TRUE(startServer({}));
  SESMGR_Session* s = newSession();
  release(connect(s));
  Stack diagnostics;
  EXPECT_EQ(1, SESMGR_Session_Cancel(s, 5, stack_, diagnostics));
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_CANCEL_NOT_NOW), diagnosticOf(diagnostics)) << describe(stack_);
  EXPECT_GE(findRecord(stack_, SESMGR_ERR_CANCEL_NOT_NOW), 0) << describe(stack_);
  EXPECT_EQ(SESSION_STATE_DATA, s->session->state);
  EXPECT_EQ(nullptr, s->secondEndpoint);
  EXPECT_EQ(text("still here"), roundTrip(s, text("still here")));
  disconnect(s);
}

TEST_F(E2eSessionTest, ConnectDataOf513BytesIsRefusedBeforeAnythingIsSent) {
  ASSERT_TRUE(startServer({}));
  SESMGR_Session* s = newSession();
  BUFMGR_Buf* b = message(pattern(513, 1));
  Stack diagnostics;
  EXPECT_EQ(1, SESMGR_Session_Connect(s, &b, 5, stack_, diagnostics));
  EXPECT_EQ(nullptr, b);  // freed, and the caller's pointer cleared
  const ERRLIB_Error* top = stack_.last();
  ASSERT_NE(nullptr, top);
  EXPECT_EQ(ERRLIB_ORIGIN_SESMGR, top->Origin);
  EXPECT_EQ(SESMGR_ERR_CONNECT_DATA, top->Id);
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_GENERAL), diagnosticOf(diagnostics));
  EXPECT_EQ(SESSION_STATE_I_IDLE, s->session->state);
  EXPECT_EQ(0u, manager_->loadList->count);

  // 512 bytes are the most a connect carries, and they go.
  const std::vector<uint8_t> fits = pattern(512, 2);
  BUFMGR_Buf* accept = connect(s, fits);
  ASSERT_NE(nullptr, accept);
  EXPECT_EQ(fits, payload(accept));
  release(accept);
  disconnect(s);
}

// ---- faults ----

enum class Stage {
  Connect,  // the connect fails
  Reply,    // the connect succeeds, a request goes out, its receive fails
  Idle      // a pair succeeds; the server acts while the client is idle; the next send fails
};

struct Record {
  int32_t origin;
  int32_t id;
  const char* fromFunction = nullptr;  // compared when given
};

struct FaultCase {
  const char* name;
  std::vector<std::string> options;  // server options selecting the fault
  Stage stage;
  int32_t seconds;                   // the connect's time-out
  size_t requestSize;                // user data of the request that meets the fault
  uint32_t diagnostic;               // the code on the diagnostic stack
  std::vector<Record> records;       // records of the failed steps, below the exchange's own
  bool usable;                       // the session survives and carries the next pair
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

std::vector<std::string> fault(const char* name, int at, std::vector<std::string> more = {}) {
  std::vector<std::string> options = {"--fault", name, "--fault-at", std::to_string(at)};
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

constexpr int32_t kMgr = ERRLIB_ORIGIN_SESMGR;
constexpr int32_t kSes = ERRLIB_ORIGIN_SESSION;

const FaultCase kFaults[] = {
    // A server that takes the connection and never answers: the 1 s time-out (2, 17).
    {"silent", fault("silent", 0), Stage::Connect, 1, 0, 200, {{kMgr, SESMGR_ERR_EXCHANGE_TIMEOUT}}, false},
    // Part of the Accept, then nothing: the read runs out of the connect's time (2, 17).
    {"stall_accept", fault("stall", 0), Stage::Connect, 1, 0, 200,
     {{kSes, SESTRANS_ERR_READ_TIMEOUT}, {kMgr, SESMGR_ERR_READ}}, false},
    // A Refuse of the Connect: (6, 42).
    {"refuse", fault("refuse", 0), Stage::Connect, 5, 0, 404,
     {{kMgr, SESMGR_ERR_REPLY}, {kMgr, SESMGR_ERR_EXCHANGE, "SESMGR_Rpc_ClientSession_Reply"}}, false},
    // No magic in front of the answer: (3, 49).
    {"wrong_magic_accept", fault("wrong-magic", 0), Stage::Connect, 5, 0, 315, {{kMgr, SESMGR_ERR_READ}}, false},
    {"wrong_magic_reply", fault("wrong-magic", 1), Stage::Reply, 5, 10, 315, {{kMgr, SESMGR_ERR_REPLY}}, false},
    // The connection ends inside an answer: the peer closed (3, 7).
    {"close_mid_accept", fault("close-mid-message", 0), Stage::Connect, 5, 0, 300,
     {{kSes, SESTRANS_ERR_PEER_CLOSED}, {kMgr, SESMGR_ERR_READ}}, false},
    {"close_mid_reply", fault("close-mid-message", 1), Stage::Reply, 5, 10, 300,
     {{kSes, SESTRANS_ERR_PEER_CLOSED}, {kMgr, SESMGR_ERR_REPLY}}, false},
    // A reply under another key than the one the Accept registered.
    {"wrong_key_reply", fault("wrong-key-reply", 1), Stage::Reply, 5, 10, 208,
     {{kMgr, SESMGR_ERR_KEY}, {kMgr, SESMGR_ERR_REPLY}}, false},
    // A later piece of a fragmented reply under another key: (2, 44).
    {"wrong_key_fragment", fault("wrong-key-fragment", 1, {"--max-tdu", "1024"}), Stage::Reply, 5, 1500, 212,
     {{kSes, SESTRANS_ERR_FRAGMENT_KEY}, {kMgr, SESMGR_ERR_REPLY}}, false},
    // ... also of a reply far above the TDU, whose pieces must still fit it.
    {"wrong_key_fragment_long", fault("wrong-key-fragment", 1, {"--max-tdu", "1024"}), Stage::Reply, 5, 5000, 212,
     {{kSes, SESTRANS_ERR_FRAGMENT_KEY}, {kMgr, SESMGR_ERR_REPLY}}, false},
    // An exception report of reason 3 is the one failure that leaves the session as it was.
    {"exception_report_3", fault("exception-report", 1, {"--fault-reason", "3"}), Stage::Reply, 5, 10, 203,
     {{kMgr, SESMGR_ERR_EXCEPTION_REPORT}, {kMgr, SESMGR_ERR_REPLY}}, true},
    // Any other reason, taken with source 1, aborts it: (1, 2).
    {"exception_report_2", fault("exception-report", 1, {"--fault-reason", "2"}), Stage::Reply, 5, 10, 205,
     {{kMgr, SESMGR_ERR_EXCEPTION_REPORT}, {kMgr, SESMGR_ERR_REPLY}}, false},
    // A provider abort in place of the answer: (1, the server's reason).
    {"provider_abort_reply", fault("provider-abort", 1, {"--fault-reason", "58"}), Stage::Reply, 5, 10, 223,
     {{kMgr, SESMGR_ERR_REPLY}}, false},
    {"provider_abort_accept", fault("provider-abort", 0, {"--fault-reason", "17"}), Stage::Connect, 5, 0, 201,
     {{kMgr, SESMGR_ERR_REPLY}}, false},
    // A GIOP reply of status system exception: (4, 51), with the session layer's text record.
    {"system_exception", fault("system-exception", 1), Stage::Reply, 5, 10, 254,
     {{kSes, SESTRANS_ERR_SYSTEM_EXCEPTION}, {kMgr, SESMGR_ERR_REPLY}}, false},
    // A GIOP MessageError: (4, 52).
    {"message_error", fault("message-error", 1), Stage::Reply, 5, 10, 255,
     {{kSes, SESTRANS_ERR_PEER_STATUS}, {kMgr, SESMGR_ERR_REPLY}}, false},
    // CloseConnection while the client is idle: found by the next send's drain (4, 4).
    {"idle_close", fault("idle-close", 1, {"--idle-close-ms", "50"}), Stage::Idle, 5, 10, 251,
     {{kMgr, SESMGR_ERR_PEER_ABORTED}}, false},
};

class E2eFaultTest : public E2eSessionTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(E2eFaultTest, GivesTheDiagnosticAndAbortsUnlessItIsHarmless) {
  const FaultCase& c = GetParam();
  ASSERT_TRUE(startServer(c.options));
  SESMGR_Session* s = newSession();
  Stack diagnostics;
  int failed = 0;
  if (c.stage == Stage::Connect) {
    BUFMGR_Buf* b = nullptr;
    failed = SESMGR_Session_Connect(s, &b, c.seconds, stack_, diagnostics);
    EXPECT_EQ(nullptr, b);
  } else {
    release(connect(s, {}, c.seconds));
    ASSERT_EQ(SESSION_STATE_DATA, s->session->state);
    const std::vector<uint8_t> data = pattern(c.requestSize, 7);
    if (c.stage == Stage::Reply) {
      ASSERT_EQ(0, SESMGR_Session_Send(s, message(data), 1, stack_, diagnostics)) << describe(stack_);
      BUFMGR_Buf* reply = nullptr;
      failed = SESMGR_Session_Recv(s, &reply, stack_, diagnostics);
      EXPECT_EQ(nullptr, reply);
    } else {
      ASSERT_EQ(data, roundTrip(s, data));
      ASSERT_TRUE(readable(s)) << "nothing came from the server while the client was idle";
      failed = SESMGR_Session_Send(s, message(data), 1, stack_, diagnostics);
    }
  }
  EXPECT_EQ(1, failed);
  EXPECT_EQ(static_cast<int32_t>(c.diagnostic), diagnosticOf(diagnostics)) << describe(stack_);
  // The exchange's own record is on top; the steps' records lie below it.
  const ERRLIB_Error* top = stack_.last();
  ASSERT_NE(nullptr, top);
  EXPECT_EQ(ERRLIB_ORIGIN_SESMGR, top->Origin);
  EXPECT_EQ(SESMGR_ERR_EXCHANGE, top->Id);
  for (const Record& r : c.records) {
    const int32_t at = findRecord(stack_, r.id, r.origin, r.fromFunction);
    EXPECT_GE(at, 0) << "no record " << r.origin << "/" << r.id << " from " << (r.fromFunction ? r.fromFunction : "-")
                     << describe(stack_);
    EXPECT_LT(at, stack_.count() - 1);
  }
  EXPECT_EQ(nullptr, s->pending);

  if (c.usable) {
    EXPECT_EQ(SESSION_STATE_DATA, s->session->state);
    const std::vector<uint8_t> next = pattern(300, 9);
    EXPECT_EQ(next, roundTrip(s, next));
    disconnect(s);
  } else {
    EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
    EXPECT_EQ(nullptr, s->endpoint);
  }
  EXPECT_EQ(0u, manager_->loadList->count);  // the connection's transport user is given back
}

std::string caseName(const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Faults, E2eFaultTest, ::testing::ValuesIn(kFaults), caseName);

// A reply that stalls half-way is read without a time limit; the server going away ends it with
// the peer's close (3, 7) instead of a hang.
TEST_F(E2eSessionTest, StalledReplyEndsWhenTheServerStops) {
  ASSERT_TRUE(startServer(fault("stall", 1)));
  SESMGR_Session* s = newSession();
  release(connect(s));
  Stack diagnostics;
  ASSERT_EQ(0, SESMGR_Session_Send(s, message(text("stall me")), 1, stack_, diagnostics)) << describe(stack_);
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    crvtest::TestServerProcess::Exit end = server_.stop();
    EXPECT_TRUE(end.exited && end.code == 0) << server_.stderrText();
  });
  BUFMGR_Buf* reply = nullptr;
  EXPECT_EQ(1, SESMGR_Session_Recv(s, &reply, stack_, diagnostics));
  stopper.join();
  started_ = false;
  EXPECT_EQ(nullptr, reply);
  EXPECT_EQ(300, diagnosticOf(diagnostics)) << describe(stack_);
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
}

}  // namespace
