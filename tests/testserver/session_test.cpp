// crvtestsrv's session layer over loopback, driven by the session machine's initiator role:
// the Accept with its key and negotiated sizes, request/reply echoes around the TDU in both
// directions, the probe, Finish and Disconnect, a cancel on a second connection during a slow
// request, the server's own checks, and the wire behaviour of every fault injection.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/srvsession_client.h"
#include "support/testserver_process.h"

namespace {

using crvtest::Bytes;
using crvtest::ClientUnit;
using crvtest::SrvSessionClient;
using crvtest::TestServerProcess;

constexpr uint32_t kTdu = 512;
// Magic and message header in front of every message.
constexpr uint32_t kFrontBytes = 12;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes pattern(size_t size, uint8_t seed) {
  Bytes out(size);
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 31 + seed);
  return out;
}

class ServerSession : public ::testing::Test {
 protected:
  void start(std::vector<std::string> args) {
    args.push_back("--verbose");
    // These tests move payloads of any content through the session layer: the server echoes them.
    args.push_back("--echo-requests");
    ASSERT_TRUE(server_.start(args)) << server_.error();
  }
  void TearDown() override {
    if (stoppedByTest_) return;  // the test checked the exit itself
    TestServerProcess::Exit exit = server_.stop();
    EXPECT_FALSE(exit.killed) << server_.stderrText();
    EXPECT_TRUE(exit.exited && exit.code == 0) << "exit " << exit.code << " signal " << exit.signal;
    // Whatever the client did, the server had no failure of its own to report.
    EXPECT_EQ(std::string::npos, server_.stderrText().find("crvtestsrv: error:"));
    if (std::getenv("CRV_SHOW_SERVER_LOG") != nullptr) std::fprintf(stderr, "%s", server_.stderrText().c_str());
    if (HasFailure()) std::fprintf(stderr, "server log:\n%s\n", server_.stderrText().c_str());
  }
  // A client whose Connect has been answered with an Accept.
  void open(SrvSessionClient& client, const Bytes& connectData = bytesOf("connect-data")) {
    ASSERT_TRUE(client.connect(server_.port(), connectData));
    ClientUnit accept;
    ASSERT_TRUE(client.accepted(accept)) << "pair " << accept.source << "/" << accept.reason;
    accept_ = accept.keyBytes();
    ASSERT_EQ(connectData, accept.data);
  }
  // One request and its echo.
  void echo(SrvSessionClient& client, const Bytes& payload) {
    uint32_t id = 0;
    ASSERT_TRUE(client.request(SESSION_REQ_DATA, payload, &id));
    ClientUnit reply;
    ASSERT_TRUE(client.receive(reply)) << "pair " << reply.source << "/" << reply.reason;
    EXPECT_EQ(accept_, reply.keyBytes());
    EXPECT_EQ(id, reply.framing->requestId);
    EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, client.classify(reply));
    EXPECT_EQ(payload, reply.data) << "size " << payload.size();
  }
  void release(SrvSessionClient& client) {
    ASSERT_TRUE(client.request(SESSION_REQ_FINISH, {}));
    ClientUnit disconnect;
    ASSERT_TRUE(client.receive(disconnect));
    EXPECT_EQ(uint32_t{SPDU_TYPE_DISCONNECT}, disconnect.params.type);
    EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, client.classify(disconnect));
    EXPECT_EQ(SESSION_STATE_RELEASED, client.session->state);
    // The server closes its side after the Disconnect.
    ClientUnit after;
    EXPECT_FALSE(client.receive(after, 5));
    EXPECT_EQ(3u, after.source);
    EXPECT_EQ(7u, after.reason);
    EXPECT_EQ(0, SESSION_Close(client.session, client.stack));
  }

  crvtest::BufferManager buffers_;
  TestServerProcess server_;
  bool stoppedByTest_ = false;
  Bytes accept_;
};

TEST_F(ServerSession, AcceptEchoesAroundTheTduProbeAndRelease) {
  start({"--max-tdu", std::to_string(kTdu)});
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));
  EXPECT_EQ(8u, accept_.size());
  // The server's TDU bounds both directions; everything offered is kept.
  EXPECT_EQ(kTdu, client.session->maxTduInitiator);
  EXPECT_EQ(kTdu, client.session->maxTduResponder);
  EXPECT_EQ(uint32_t{SESSION_FU_OFFERED}, client.session->functionalUnits);
  EXPECT_EQ(uint32_t{SESSION_OPT_ALL}, client.session->protocolOptions);

  // The probe's answer is a typed-data reply with the probe's request id.
  uint32_t probe = 0;
  ASSERT_TRUE(client.request(SESSION_REQ_TYPED_DATA, {}, &probe));
  ClientUnit answer;
  ASSERT_TRUE(client.receive(answer));
  EXPECT_EQ(uint32_t{SPDU_TYPE_TYPED_DATA}, answer.params.type);
  EXPECT_EQ(probe, answer.framing->requestId);
  EXPECT_EQ(accept_, answer.keyBytes());
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, client.classify(answer));

  // 100 sizes around the TDU: whole below it, two or three pieces above, both ways.
  for (size_t size = kTdu - 60; size < kTdu - 60 + 200; size += 2) {
    ASSERT_NO_FATAL_FAILURE(echo(client, pattern(size, static_cast<uint8_t>(size))));
  }
  ASSERT_NO_FATAL_FAILURE(echo(client, {}));
  ASSERT_NO_FATAL_FAILURE(echo(client, pattern(5000, 7)));
  ASSERT_NO_FATAL_FAILURE(release(client));
}

// The Accept echoes the Connect's user data, so its size is the client's choice; the server's
// TDU must still carry it whole (a non-data SPDU in pieces would lose its parameters).  With
// GIOP and the default object key and operation, 98 bytes of framing and SPDU header leave 414
// bytes of user data in a TDU of 512.
enum class ConnectOutcome {
  Accepted,
  Refused,
  // A client TDU that cannot carry any unit, not even a Refuse: negotiation refuses it and the
  // server closes without an answer.
  Closed,
};

struct AcceptSize {
  size_t connectData;
  uint32_t conversation;
  uint32_t clientOffer;  // the largest unit the client lets the server send
  ConnectOutcome outcome;
};

class AcceptAndTdu : public ServerSession, public ::testing::WithParamInterface<AcceptSize> {};

TEST_P(AcceptAndTdu, TheAcceptIsCarriedWholeOrTheConnectRefused) {
  const AcceptSize& c = GetParam();
  start({"--max-tdu", std::to_string(kTdu)});
  SrvSessionClient client(buffers_.get());
  SESSION_Conversation conversation{c.conversation, 1, c.conversation == SESSION_CONV_VORN ? 0u : 1u};
  ASSERT_EQ(0, SESSION_Attribute_Set(client.session, SESSION_ATTR_CONVERSATION, &conversation, sizeof conversation,
                                     client.stack));
  const Bytes data = pattern(c.connectData, 4);
  // The Connect offers no limit for what the client sends, and clientOffer for what it reads.
  const std::string url = "127.0.0.1:" + std::to_string(server_.port());
  const uint32_t unlimited = 0x7FFFFFFF;
  const uint32_t options = SESSION_OPT_ALL;
  ASSERT_EQ(0, SESSION_Attribute_Set(client.session, SESSION_ATTR_SERVICE_URL, url.c_str(), url.size() + 1,
                                     client.stack));
  ASSERT_EQ(0, SESSION_Attribute_Set(client.session, SESSION_ATTR_MAX_TDU_INITIATOR, &unlimited, 4, client.stack));
  ASSERT_EQ(0, SESSION_Attribute_Set(client.session, SESSION_ATTR_MAX_TDU_RESPONDER, &c.clientOffer, 4, client.stack));
  ASSERT_EQ(0, SESSION_Attribute_Set(client.session, SESSION_ATTR_PROTOCOL_OPTIONS, &options, 4, client.stack));
  client.endpoint = client.dial(server_.port());
  ASSERT_NE(nullptr, client.endpoint);
  ASSERT_EQ(0, SESSION_ActiveOpen(client.session, client.endpoint, client.stack));
  ASSERT_TRUE(client.request(SESSION_REQ_CONNECT, data));
  ClientUnit answer;
  if (c.outcome == ConnectOutcome::Closed) {
    EXPECT_FALSE(client.receive(answer));
    EXPECT_NE(std::string::npos, server_.stderrText().find("Connect not taken")) << server_.stderrText();
    return;
  }
  ASSERT_TRUE(client.receive(answer)) << "pair " << answer.source << "/" << answer.reason;
  if (c.outcome == ConnectOutcome::Refused) {
    EXPECT_EQ(uint32_t{SPDU_TYPE_REFUSE}, answer.params.type);
    EXPECT_EQ(uint32_t{SESSION_RESULT_REFUSED}, client.classify(answer));
    EXPECT_EQ(6u, client.session->abortSource);
    EXPECT_EQ(42u, client.session->abortReason);
    return;
  }
  ASSERT_EQ(uint32_t{SPDU_TYPE_ACCEPT}, answer.params.type) << "the Accept came in pieces";
  EXPECT_EQ(data, answer.data);
  ASSERT_EQ(0, SESSION_Key_Register(client.session, answer.key.data, answer.key.length, client.stack));
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, client.classify(answer));
  // What the server receives stays within its own TDU; what it sends is offered large enough
  // to carry the Accept it sent, and no larger than it needs to be.
  EXPECT_EQ(kTdu, client.session->maxTduInitiator);
  EXPECT_GE(client.session->maxTduResponder, kTdu);
  EXPECT_LE(kFrontBytes + answer.framing->size, client.session->maxTduResponder);
  if (c.conversation == SESSION_CONV_GIOP) {
    EXPECT_EQ(std::max<uint32_t>(kTdu, static_cast<uint32_t>(98 + c.connectData)), client.session->maxTduResponder);
  }
  accept_ = answer.keyBytes();
  ASSERT_NO_FATAL_FAILURE(echo(client, pattern(3 * kTdu, 5)));
  ASSERT_NO_FATAL_FAILURE(release(client));
}

INSTANTIATE_TEST_SUITE_P(Boundary, AcceptAndTdu,
                         ::testing::Values(AcceptSize{414, SESSION_CONV_GIOP, 0x7FFFFFFF, ConnectOutcome::Accepted},
                                           AcceptSize{415, SESSION_CONV_GIOP, 0x7FFFFFFF, ConnectOutcome::Accepted},
                                           AcceptSize{512, SESSION_CONV_GIOP, 0x7FFFFFFF, ConnectOutcome::Accepted},
                                           AcceptSize{3000, SESSION_CONV_GIOP, 0x7FFFFFFF, ConnectOutcome::Accepted},
                                           AcceptSize{415, SESSION_CONV_VORN, 0x7FFFFFFF, ConnectOutcome::Accepted},
                                           AcceptSize{512, SESSION_CONV_VORN, 0x7FFFFFFF, ConnectOutcome::Accepted},
                                           AcceptSize{414, SESSION_CONV_GIOP, 512, ConnectOutcome::Accepted},
                                           AcceptSize{415, SESSION_CONV_GIOP, 512, ConnectOutcome::Refused},
                                           AcceptSize{12, SESSION_CONV_GIOP, 0, ConnectOutcome::Closed}),
                         [](const auto& info) {
                           return std::to_string(info.param.connectData) +
                                  (info.param.conversation == SESSION_CONV_VORN ? "_vorn" : "_giop") +
                                  (info.param.clientOffer == 0x7FFFFFFF
                                       ? std::string()
                                       : "_client_offers_" + std::to_string(info.param.clientOffer));
                         });

TEST_F(ServerSession, EverySessionGetsItsOwnKey) {
  start({});
  SrvSessionClient first(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(first));
  const Bytes firstKey = accept_;
  SrvSessionClient second(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(second));
  EXPECT_NE(firstKey, accept_);
  ASSERT_NO_FATAL_FAILURE(release(second));
}

TEST_F(ServerSession, UnusedCancelConnectionAndClientCloseLeaveTheServerServing) {
  start({});
  {
    SrvSessionClient client(buffers_.get());
    TrEndPoint* unused = client.dial(server_.port());
    SrvSessionClient::drop(unused);
    ASSERT_NO_FATAL_FAILURE(open(client));
    ASSERT_NO_FATAL_FAILURE(echo(client, bytesOf("abc")));
  }  // closed without Finish
  SrvSessionClient next(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(next));
  ASSERT_NO_FATAL_FAILURE(release(next));
}

TEST_F(ServerSession, CancelOnASecondConnectionInterruptsTheSlowRequest) {
  // Without the interrupt the reply would come after a minute, far beyond the read time-out.
  start({"--fault", "slow-request", "--fault-at", "2", "--slow-request-ms", "60000"});
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));
  ASSERT_NO_FATAL_FAILURE(echo(client, bytesOf("quick")));
  uint32_t id = 0;
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, bytesOf("slow"), &id));
  TrEndPoint* second = client.dial(server_.port());
  ASSERT_NE(nullptr, second);
  ASSERT_EQ(0, SESSION_SecondChannel_Open(client.session, second, client.stack));
  uint32_t cancelId = 0;
  ASSERT_TRUE(client.request(SESSION_REQ_EXPEDITED, {}, &cancelId, second));
  ClientUnit echoed;
  ASSERT_TRUE(client.receive(echoed, 5, second)) << echoed.source << "/" << echoed.reason;
  EXPECT_EQ(uint32_t{SPDU_TYPE_EXPEDITED}, echoed.params.type);
  EXPECT_EQ(cancelId, echoed.framing->requestId);
  EXPECT_EQ(accept_, echoed.keyBytes());
  uint8_t record[16];
  size_t length = 0;
  ASSERT_EQ(0, SPDU_Param_ExpData_Get(&echoed.params, record, sizeof record, &length, client.stack));
  ASSERT_EQ(5u, length);
  EXPECT_EQ(1, record[0]);
  EXPECT_EQ(id, (uint32_t{record[3]} << 8) | record[4]);  // the cancelled request's counter
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, client.classify(echoed));
  ASSERT_EQ(0, SESSION_SecondChannel_NotifyClose(client.session, client.stack));
  SrvSessionClient::drop(second);

  ClientUnit reply;
  ASSERT_TRUE(client.receive(reply, 10)) << reply.source << "/" << reply.reason;
  EXPECT_EQ(id, reply.framing->requestId);
  EXPECT_EQ(bytesOf("slow"), reply.data);
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, client.classify(reply));
  ASSERT_NO_FATAL_FAILURE(echo(client, bytesOf("after")));
  ASSERT_NO_FATAL_FAILURE(release(client));
}

TEST_F(ServerSession, ACancelGetsThroughWhenSessionsFillTheLimit) {
  // One session fills max_connections while its request runs: a cancel is what its client
  // needs now, so the server keeps a reserve in which only cancels are served.
  start({"--max-connections", "1", "--fault", "slow-request", "--fault-at", "1", "--slow-request-ms", "60000",
         "--first-unit-timeout-ms", "60000"});
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));
  uint32_t id = 0;
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, bytesOf("slow"), &id));

  {
    // A second session does not get in through the reserve: its Connect is refused there.
    SrvSessionClient other(buffers_.get());
    ASSERT_TRUE(other.connect(server_.port(), bytesOf("c")));
    ClientUnit refuse;
    ASSERT_TRUE(other.receive(refuse)) << "pair " << refuse.source << "/" << refuse.reason;
    EXPECT_EQ(uint32_t{SPDU_TYPE_REFUSE}, refuse.params.type);
    EXPECT_EQ(uint32_t{SESSION_RESULT_REFUSED}, other.classify(refuse));
  }
  // Its place in the reserve is free again once the server has seen the client's close.
  bool freed = false;
  for (int i = 0; i < 500 && !freed; ++i) {
    freed = server_.stderrText().find("connection 2 ended") != std::string::npos;
    if (!freed) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(freed) << server_.stderrText();

  TrEndPoint* second = client.dial(server_.port());
  ASSERT_NE(nullptr, second);
  ASSERT_EQ(0, SESSION_SecondChannel_Open(client.session, second, client.stack));
  ASSERT_TRUE(client.request(SESSION_REQ_EXPEDITED, {}, nullptr, second));
  ClientUnit echoed;
  ASSERT_TRUE(client.receive(echoed, 5, second)) << echoed.source << "/" << echoed.reason;
  EXPECT_EQ(uint32_t{SPDU_TYPE_EXPEDITED}, echoed.params.type);
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, client.classify(echoed));
  ASSERT_EQ(0, SESSION_SecondChannel_NotifyClose(client.session, client.stack));
  SrvSessionClient::drop(second);
  ClientUnit reply;
  ASSERT_TRUE(client.receive(reply, 10)) << reply.source << "/" << reply.reason;
  EXPECT_EQ(id, reply.framing->requestId);
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, client.classify(reply));
  ASSERT_NO_FATAL_FAILURE(release(client));
}

TEST_F(ServerSession, ACancelThatOvertakesItsRequestStillInterruptsIt) {
  start({"--fault", "slow-request", "--fault-at", "1", "--slow-request-ms", "60000"});
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));
  // The request is built (the cancel names it) but reaches the server only after the cancel.
  SrvSessionClient::Built slow;
  ASSERT_TRUE(client.build(SESSION_REQ_DATA, slow));
  TrEndPoint* second = client.dial(server_.port());
  ASSERT_EQ(0, SESSION_SecondChannel_Open(client.session, second, client.stack));
  ASSERT_TRUE(client.request(SESSION_REQ_EXPEDITED, {}, nullptr, second));
  ClientUnit echoed;
  ASSERT_TRUE(client.receive(echoed, 5, second)) << echoed.source << "/" << echoed.reason;
  EXPECT_EQ(uint32_t{SPDU_TYPE_EXPEDITED}, echoed.params.type);
  SESSION_SecondChannel_NotifyClose(client.session, client.stack);
  SrvSessionClient::drop(second);
  ASSERT_TRUE(client.sendBuilt(slow, bytesOf("late")));
  ClientUnit reply;
  ASSERT_TRUE(client.receive(reply, 10)) << reply.source << "/" << reply.reason;
  EXPECT_EQ(slow.framing->requestId, reply.framing->requestId);
  EXPECT_EQ(bytesOf("late"), reply.data);
}

TEST_F(ServerSession, AGiop10SessionHasNoTduToFragmentTo) {
  // GIOP 1.0 cannot mark fragments, so the server's TDU does not apply to such a session.
  start({"--max-tdu", std::to_string(kTdu)});
  SrvSessionClient client(buffers_.get());
  SESSION_Conversation giop{SESSION_CONV_GIOP, 1, 0};
  ASSERT_EQ(0, SESSION_Attribute_Set(client.session, SESSION_ATTR_CONVERSATION, &giop, sizeof giop, client.stack));
  ASSERT_NO_FATAL_FAILURE(open(client));
  EXPECT_EQ(0x7FFFFFFFu, client.session->maxTduInitiator);
  EXPECT_EQ(0x7FFFFFFFu, client.session->maxTduResponder);
  ASSERT_NO_FATAL_FAILURE(echo(client, pattern(3 * kTdu, 1)));
  ASSERT_NO_FATAL_FAILURE(release(client));
}

TEST_F(ServerSession, AVornSessionIsAnsweredInVorn) {
  start({"--max-tdu", std::to_string(kTdu)});
  SrvSessionClient client(buffers_.get());
  SESSION_Conversation vorn{SESSION_CONV_VORN, 1, 0};
  ASSERT_EQ(0, SESSION_Attribute_Set(client.session, SESSION_ATTR_CONVERSATION, &vorn, sizeof vorn, client.stack));
  ASSERT_NO_FATAL_FAILURE(open(client));
  for (size_t size : {size_t{10}, size_t{kTdu}, size_t{3 * kTdu}}) {
    uint32_t id = 0;
    ASSERT_TRUE(client.request(SESSION_REQ_DATA, pattern(size, 9), &id));
    ClientUnit reply;
    ASSERT_TRUE(client.receive(reply)) << reply.source << "/" << reply.reason;
    EXPECT_EQ(uint32_t{PKTLIB_PROTOCOL_VORN}, reply.framing->protocol);
    EXPECT_EQ(id, reply.framing->requestId);
    EXPECT_EQ(pattern(size, 9), reply.data);
    EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, client.classify(reply));
  }
  ASSERT_NO_FATAL_FAILURE(release(client));
}

TEST_F(ServerSession, AStopEndsASlowRequestAndTheSession) {
  start({"--fault", "slow-request", "--fault-at", "1", "--slow-request-ms", "60000"});
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, bytesOf("slow")));
  // The stop must end cleanly (exit 0, no kill) although the request is still running; the
  // client then sees the connection end instead of a reply.
  TestServerProcess::Exit exit = server_.stop();
  stoppedByTest_ = true;
  EXPECT_FALSE(exit.killed);
  EXPECT_TRUE(exit.exited && exit.code == 0) << server_.stderrText();
  ClientUnit none;
  EXPECT_FALSE(client.receive(none, 5));
  EXPECT_EQ(3u, none.source);
}

TEST_F(ServerSession, CancelWithAnUnknownKeyIsClosedUnanswered) {
  start({});
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, bytesOf("x")));
  TrEndPoint* second = client.dial(server_.port());
  ASSERT_EQ(0, SESSION_SecondChannel_Open(client.session, second, client.stack));
  uint8_t stranger[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  SPDU_SessionKey key{stranger, 8};
  ASSERT_TRUE(client.request(SESSION_REQ_EXPEDITED, {}, nullptr, second, 0, &key));
  ClientUnit none;
  EXPECT_FALSE(client.receive(none, 5, second));
  EXPECT_EQ(3u, none.source);
  EXPECT_EQ(7u, none.reason);
  SESSION_SecondChannel_NotifyClose(client.session, client.stack);
  SrvSessionClient::drop(second);
}

TEST_F(ServerSession, ARequestUnderAnotherKeyIsAborted) {
  start({});
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));
  Bytes other = accept_;
  other[0] ^= 1;
  SPDU_SessionKey key{other.data(), 8};
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, bytesOf("x"), nullptr, nullptr, 0, &key));
  ClientUnit abort;
  ASSERT_TRUE(client.receive(abort));
  EXPECT_EQ(uint32_t{SPDU_TYPE_PROVIDER_ABORT}, abort.params.type);
  EXPECT_EQ(uint32_t{SESSION_RESULT_ABORTED}, client.classify(abort));
  EXPECT_EQ(1u, client.session->abortSource);
  EXPECT_EQ(44u, client.session->abortReason);
}

TEST_F(ServerSession, APieceBeyondTheServersTduIsRefused) {
  start({"--max-tdu", std::to_string(kTdu)});
  {
    // Pieces 100 bytes over the TDU: readable, but a breach of what the server offered.
    SrvSessionClient client(buffers_.get());
    ASSERT_NO_FATAL_FAILURE(open(client));
    ASSERT_TRUE(client.request(SESSION_REQ_DATA, pattern(2000, 1), nullptr, nullptr, kTdu + 100));
    ClientUnit abort;
    ASSERT_TRUE(client.receive(abort));
    EXPECT_EQ(uint32_t{SPDU_TYPE_PROVIDER_ABORT}, abort.params.type);
    EXPECT_EQ(uint32_t{SESSION_RESULT_ABORTED}, client.classify(abort));
    EXPECT_EQ(49u, client.session->abortReason);
  }
  {
    // One piece of 2000 bytes: the transport refuses to read it and the connection is closed.
    SrvSessionClient client(buffers_.get());
    ASSERT_NO_FATAL_FAILURE(open(client));
    ASSERT_TRUE(client.request(SESSION_REQ_DATA, pattern(2000, 1), nullptr, nullptr, 0x7FFFFFFF));
    ClientUnit none;
    EXPECT_FALSE(client.receive(none, 5));
    EXPECT_EQ(3u, none.source);
  }
  // Exactly the TDU is fine (the echo test sends sizes on both sides of it).
}

// Sends one message as it stands, whatever a protocol machine would allow: its framing, the
// fragment state of its header and the SPDU type of its session body are the caller's.
bool sendCrafted(SrvSessionClient& client, TrEndPoint* over, uint32_t protocol, uint32_t headerState,
                 uint32_t spduType, const Bytes& userData) {
  PKTLIB_Cntxt* framing = nullptr;
  if (PKTLIB_Create(&framing, 0, client.stack) != 0) return false;
  framing->protocol = protocol;
  framing->minor = protocol == PKTLIB_PROTOCOL_VORN ? 0 : 1;
  framing->messageType = PKTLIB_MSG_REQUEST;
  framing->requestId = 1;
  framing->fragmentState = headerState;
  BUFMGR_Buf* buffer = client.buffer;
  bool ok = buffer->capacity >= SrvSessionClient::kHeaderRoom + userData.size() ||
            BUFMGR_Buf_Resize(buffer, static_cast<uint32_t>(SrvSessionClient::kHeaderRoom + userData.size()),
                              client.stack) == 0;
  if (ok) {
    buffer->payloadOffset = SrvSessionClient::kHeaderRoom;
    buffer->payloadLength = static_cast<uint32_t>(userData.size());
    if (!userData.empty()) std::memcpy(buffer->data + buffer->payloadOffset, userData.data(), userData.size());
    uint8_t keyBytes[8] = {8, 7, 6, 5, 4, 3, 2, 1};
    SPDU_SessionKey key{keyBytes, 8};
    SPDU_Params params{spduType, nullptr};
    uint32_t source = 0, reason = 0;
    ok = SESSION_TrEndPoint_Send(over, buffer, framing, &key, &params, 0x7FFFFFFF, nullptr, &source, &reason,
                                 client.stack) == 0;
  }
  PKTLIB_Destroy(framing, nullptr);
  return ok;
}

// A stranger's first unit that is the first piece of a fragmented message, marked as such in
// its header or only by its SPDU, followed by pieces that never end: the server must not hold
// more of it than first_unit_max_bytes before it closes the connection.
struct FirstPiece {
  const char* name;
  uint32_t protocol;
  uint32_t headerState;  // of the first message
};

class StrangersFirstPiece : public ServerSession, public ::testing::WithParamInterface<FirstPiece> {};

TEST_P(StrangersFirstPiece, IsClosedWithinTheFirstUnitCap) {
  const FirstPiece& c = GetParam();
  // A read time-out far beyond the test's wait: only the cap can end the connection in time.
  start({"--first-unit-max-bytes", "1024", "--unit-read-timeout-ms", "120000"});
  SrvSessionClient stranger(buffers_.get());
  TrEndPoint* over = stranger.dial(server_.port());
  ASSERT_NE(nullptr, over);
  ASSERT_TRUE(sendCrafted(stranger, over, c.protocol, c.headerState, SPDU_TYPE_DATA_FIRST, pattern(600, 1)));
  // Six middle pieces, 3600 bytes in all, and never a last one; once the server has closed,
  // later sends may fail, which is fine.
  for (int i = 0; i < 6; ++i) {
    if (!sendCrafted(stranger, over, c.protocol, PKTLIB_FRAG_MIDDLE, SPDU_TYPE_DATA_MIDDLE, pattern(600, 2))) break;
  }
  ClientUnit none;
  EXPECT_FALSE(stranger.receive(none, 5, over));
  EXPECT_EQ(3u, none.source) << "abort pair " << none.source << "/" << none.reason
                             << " (2/17: the server was still waiting for pieces)";
  SrvSessionClient::drop(over);
}

INSTANTIATE_TEST_SUITE_P(Framings, StrangersFirstPiece,
                         ::testing::Values(FirstPiece{"giop_flagged", PKTLIB_PROTOCOL_GIOP, PKTLIB_FRAG_FIRST},
                                           FirstPiece{"vorn_flagged", PKTLIB_PROTOCOL_VORN, PKTLIB_FRAG_FIRST},
                                           FirstPiece{"giop_whole_header", PKTLIB_PROTOCOL_GIOP, PKTLIB_FRAG_WHOLE},
                                           FirstPiece{"vorn_whole_header", PKTLIB_PROTOCOL_VORN, PKTLIB_FRAG_WHOLE}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServerSession, AClientThatStopsReadingDoesNotHoldTheServer) {
  start({"--unit-read-timeout-ms", "300"});
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));
  // Far more than the sockets hold between them; the client never reads the echo.
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, pattern(size_t{32} << 20, 5)));
  bool gaveUp = false;
  for (int i = 0; i < 1000 && !gaveUp; ++i) {
    gaveUp = server_.stderrText().find("answer not sent") != std::string::npos;
    if (!gaveUp) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(gaveUp) << server_.stderrText();
}

TEST_F(ServerSession, RefuseFault) {
  start({"--fault", "refuse"});
  SrvSessionClient client(buffers_.get());
  ASSERT_TRUE(client.connect(server_.port(), bytesOf("c")));
  ClientUnit refuse;
  ASSERT_TRUE(client.receive(refuse));
  EXPECT_EQ(uint32_t{SPDU_TYPE_REFUSE}, refuse.params.type);
  EXPECT_EQ(uint32_t{SESSION_RESULT_REFUSED}, client.classify(refuse));
  EXPECT_EQ(6u, client.session->abortSource);
  EXPECT_EQ(42u, client.session->abortReason);
}

TEST_F(ServerSession, SilentFault) {
  start({"--fault", "silent"});
  SrvSessionClient client(buffers_.get());
  ASSERT_TRUE(client.connect(server_.port(), bytesOf("c")));
  ClientUnit none;
  EXPECT_FALSE(client.receive(none, 1));
  EXPECT_EQ(2u, none.source);
  EXPECT_EQ(17u, none.reason);
}

// Faults at the answer to the first data request whose reply the client cannot read: the
// abort pair the transport reports.
struct BrokenReply {
  const char* fault;
  uint32_t source;
  uint32_t reason;
  int32_t seconds;
};

class BrokenReplyFault : public ServerSession, public ::testing::WithParamInterface<BrokenReply> {};

TEST_P(BrokenReplyFault, GivesItsAbortPair) {
  const BrokenReply& c = GetParam();
  start({"--fault", c.fault, "--fault-at", "1", "--max-tdu", std::to_string(kTdu)});
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, pattern(300, 3)));
  ClientUnit reply;
  EXPECT_FALSE(client.receive(reply, c.seconds));
  EXPECT_EQ(c.source, reply.source);
  EXPECT_EQ(c.reason, reply.reason);
  if (std::string(c.fault) == "wrong-key-fragment") {
    // A reply far above the TDU keeps its pieces within it, the wrong key still in a later one.
    SrvSessionClient again(buffers_.get());
    ASSERT_NO_FATAL_FAILURE(open(again));
    ASSERT_TRUE(again.request(SESSION_REQ_DATA, pattern(5000, 3)));
    ClientUnit long_reply;
    EXPECT_FALSE(again.receive(long_reply, c.seconds));
    EXPECT_EQ(2u, long_reply.source);
    EXPECT_EQ(44u, long_reply.reason);
  }
  if (std::string(c.fault) == "system-exception") {
    ASSERT_NE(nullptr, reply.framing->exception);
    EXPECT_STREQ("IDL:omg.org/CORBA/INTERNAL:1.0", reply.framing->exception->exceptionId);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, BrokenReplyFault,
                         ::testing::Values(BrokenReply{"wrong-magic", 3, 49, 5},
                                           BrokenReply{"wrong-key-fragment", 2, 44, 5},
                                           BrokenReply{"close-mid-message", 3, 7, 5},
                                           BrokenReply{"stall", 2, 17, 1},
                                           BrokenReply{"system-exception", 4, 51, 5},
                                           BrokenReply{"message-error", 4, 52, 5}),
                         [](const auto& info) {
                           std::string name = info.param.fault;
                           for (char& ch : name) if (ch == '-') ch = '_';
                           return name;
                         });

TEST_F(ServerSession, WrongKeyReplyFault) {
  start({"--fault", "wrong-key-reply", "--fault-at", "1"});
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, bytesOf("x")));
  ClientUnit reply;
  ASSERT_TRUE(client.receive(reply));
  EXPECT_EQ(8u, reply.key.length);
  EXPECT_NE(accept_, reply.keyBytes());
  EXPECT_EQ(bytesOf("x"), reply.data);
}

TEST_F(ServerSession, WrongKeyReplyFaultAtTheConnectMakesTheNextRequestAStranger) {
  start({"--fault", "wrong-key-reply", "--fault-at", "0"});
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));  // the client takes the Accept's key as its own
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, bytesOf("x")));
  ClientUnit abort;
  ASSERT_TRUE(client.receive(abort));
  EXPECT_EQ(uint32_t{SPDU_TYPE_PROVIDER_ABORT}, abort.params.type);
  EXPECT_NE(accept_, abort.keyBytes());  // the provider abort comes under the session's real key
  EXPECT_EQ(uint32_t{SESSION_RESULT_ABORTED}, client.classify(abort));
  EXPECT_EQ(44u, client.session->abortReason);
}

TEST_F(ServerSession, ExceptionReportFaultLeavesTheSessionUsable) {
  start({"--fault", "exception-report", "--fault-at", "1", "--fault-reason", "3"});
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));
  uint32_t id = 0;
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, bytesOf("x"), &id));
  ClientUnit report;
  ASSERT_TRUE(client.receive(report));
  EXPECT_EQ(uint32_t{SPDU_TYPE_EXCEPTION_REPORT}, report.params.type);
  EXPECT_EQ(id, report.framing->requestId);
  EXPECT_EQ(uint32_t{SESSION_RESULT_EXCEPTION}, client.classify(report));
  EXPECT_EQ(3u, client.session->exceptionReason);
  ASSERT_NO_FATAL_FAILURE(echo(client, bytesOf("next")));
  ASSERT_NO_FATAL_FAILURE(release(client));
}

TEST_F(ServerSession, ProviderAbortFault) {
  start({"--fault", "provider-abort", "--fault-at", "2", "--fault-reason", "9"});
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));
  ASSERT_NO_FATAL_FAILURE(echo(client, bytesOf("first")));
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, bytesOf("second")));
  ClientUnit abort;
  ASSERT_TRUE(client.receive(abort));
  EXPECT_EQ(uint32_t{SPDU_TYPE_PROVIDER_ABORT}, abort.params.type);
  EXPECT_EQ(uint32_t{SESSION_RESULT_ABORTED}, client.classify(abort));
  EXPECT_EQ(1u, client.session->abortSource);
  EXPECT_EQ(9u, client.session->abortReason);
}

TEST_F(ServerSession, ProviderAbortFaultAtTheConnect) {
  start({"--fault", "provider-abort", "--fault-at", "0", "--fault-reason", "9"});
  SrvSessionClient client(buffers_.get());
  ASSERT_TRUE(client.connect(server_.port(), bytesOf("c")));
  ClientUnit abort;
  ASSERT_TRUE(client.receive(abort));
  EXPECT_EQ(uint32_t{SPDU_TYPE_PROVIDER_ABORT}, abort.params.type);
}

TEST_F(ServerSession, IdleCloseFaultSendsCloseConnectionUnasked) {
  start({"--fault", "idle-close", "--fault-at", "1", "--idle-close-ms", "50"});
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));
  ASSERT_NO_FATAL_FAILURE(echo(client, bytesOf("x")));
  ClientUnit close;
  ASSERT_TRUE(client.receive(close));
  EXPECT_EQ(uint32_t{PKTLIB_MSG_CLOSECONNECTION}, close.framing->messageType);
  EXPECT_EQ(uint32_t{SPDU_TYPE_USER_ABORT}, close.params.type);
  ClientUnit after;
  EXPECT_FALSE(client.receive(after));
  EXPECT_EQ(3u, after.source);
  EXPECT_EQ(7u, after.reason);
}

// A session that never logs on is closed once logon_deadline_ms has passed, so it cannot hold a
// slot for the whole idle limit.  (These requests go to the verbs: no echo here.)
TEST_F(ServerSession, SessionWithoutLogonIsClosedAfterTheLogonTimeout) {
  ASSERT_TRUE(server_.start({"--verbose", "--logon-deadline-ms", "200"})) << server_.error();
  SrvSessionClient client(buffers_.get());
  ASSERT_NO_FATAL_FAILURE(open(client));
  // A request that is no Logon does not count.
  uint32_t id = 0;
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, Bytes{0, 0, 0, 9, 0, 0, 0, 5, 1}, &id));
  ClientUnit reply;
  ASSERT_TRUE(client.receive(reply));
  ClientUnit after;
  EXPECT_FALSE(client.receive(after, 10));
  EXPECT_EQ(3u, after.source);
  EXPECT_EQ(7u, after.reason);
  EXPECT_NE(std::string::npos, server_.stderrText().find("not logged on within 200 ms"));
}

TEST(ServerSessionConfig, FaultsThatNeedARequestAreRefusedAtTheConnect) {
  for (const char* fault : {"exception-report", "wrong-key-fragment", "slow-request"}) {
    TestServerProcess server;
    TestServerProcess::Exit exit =
        server.runToExit({"--port", "0", "--fault", fault, "--fault-at", "0"});
    EXPECT_TRUE(exit.exited) << fault;
    EXPECT_EQ(2, exit.code) << fault;
  }
}

}  // namespace
