// A client session driven by the protocol machine against a responder session built from the
// same machine, in one process over 127.0.0.1: connect with negotiation and the session key,
// requests and replies (one of them cut into pieces by a small TDU), orderly release; and a
// refused connect.  The responder runs on a thread of its own; every read has a time-out, so a
// broken exchange fails instead of hanging.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/error_stack.h"
#include "support/loopback_listener.h"
#include "support/session_fixture.h"
#include "support/strm_buffers.h"
#include "vobb/bufmgr.h"
#include "vonet/pktlib.h"
#include "vonet/sesresp.h"
#include "vonet/session.h"
#include "vonet/sestrans.h"
#include "vonet/spdu.h"
#include "vonet/treptcp.h"
#include "vonet/trmgrtcp.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Plays both ends of a session through the same class, Side. For sending, the protocol machine
// fills framing and parameters and moves the state, then the transport sends them with the user
// data. Receiving runs the other way: the caller must hand what arrived to the machine, or the
// state does not move. The responder follows a script on its own thread, while each test plays the
// initiator, and the two share the buffer manager and the listening socket. The last test stands
// apart and checks just the accept time-out.
constexpr uint32_t kHeaderRoom = 211;
// Used for accepting, connecting, receiving and the orderly disconnects, so a step that gets no
// answer ends the test after a few seconds.
constexpr int32_t kSeconds = 5;
// The last two bytes matter to the tests: 0x30 0x39 comes back as session id 0x3039 once the key
// is registered.
const uint8_t kServerKey[] = {'C', 'R', 'V', 'K', 0, 0, 0x30, 0x39};

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One received SPDU with everything the transport handed over.
struct Received {
  // The framing pointer is still null if nothing was received, so it is checked before it is
  // destroyed.
  ~Received() {
    SPDU_Param_FreeDataBlock(&params, nullptr);
    SPDU_SessionKey_Free(&key, nullptr);
    if (framing != nullptr) PKTLIB_Destroy(framing, nullptr);
  }
  PKTLIB_Cntxt* framing = nullptr;
  // Zeroed, because the destructor releases parameters and key even when no receive has filled
  // them. Use one object for one receive: a second one would overwrite the framing pointer and
  // lose the first.
  SPDU_Params params{};
  SPDU_SessionKey key{};
  Bytes data;
};

// One side of the conversation: its session, endpoint and message buffer.
class Side {
 public:
  // The checks are not fatal ones because those return from the function, which GoogleTest does
  // not allow in a constructor.
  Side(BUFMGR_Manager* buffers, uint8_t role) : role_(role) {
    SESSION_Defaults d = crvtest::sessionDefaults();
    EXPECT_EQ(0, SESSION_Create(nullptr, nullptr, &d, &session, role, stack));
    EXPECT_EQ(0, TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &manager, stack));
    // 211 bytes for headers and 2048 for user data; send() copies without a check of its own, so
    // payloads must stay within 2048 bytes.
    EXPECT_EQ(0, BUFMGR_Buf_Alloc(buffers, &buffer, kHeaderRoom + 2048, stack));
  }
  ~Side() {
    // The endpoint is still set if close() was not reached. It goes first and without waiting for
    // the peer; the manager it came from goes last.
    if (endpoint != nullptr) {
      uint32_t source = 0, reason = 0;
      SESSION_TrEndPoint_Disconnect(endpoint, 0, 1, &source, &reason, nullptr);
    }
    if (session != nullptr) {
      // The abort test also comes through here, since it ends in the aborted state and not in the
      // closed one.
      if (session->state != SESSION_STATE_CLOSED) {  // a failed test: make it destroyable
        session->firstChannel->open = 0;
        session->state = SESSION_STATE_ABORTED;
      }
      EXPECT_EQ(0, SESSION_Destroy(session, nullptr));
    }
    if (buffer != nullptr) BUFMGR_Buf_Free(buffer, nullptr);
    if (manager != nullptr) TRMGR_Destroy(manager, nullptr);
  }

  // Sends the SPDU the machine prepared, with the given user data.
  bool send(PKTLIB_Cntxt* framing, const SPDU_Params& params, const Bytes& userData, TrEndPoint* over) {
    // User data starts behind the header room, which leaves the space in front of it for the
    // headers.
    buffer->payloadOffset = kHeaderRoom;
    buffer->payloadLength = static_cast<uint32_t>(userData.size());
    // The data pointer of an empty vector may be null, and memcpy must not get a null pointer even
    // for zero bytes.
    if (!userData.empty()) std::memcpy(buffer->data + kHeaderRoom, userData.data(), userData.size());
    SPDU_SessionKey key{};
    // Taken from the session for each SPDU, so whatever key is registered by now travels along.
    // The Connect goes out before there is one, and its receiver sees a key of length 0.
    EXPECT_EQ(0, SESSION_Key_Get(session, &key, stack));
    // Each side sends under the limit for its own direction; receive() uses the other one.
    const uint32_t maxTdu = role_ == SESSION_ROLE_INITIATOR ? session->maxTduInitiator : session->maxTduResponder;
    uint32_t source = 0, reason = 0;
    int rc = SESSION_TrEndPoint_Send(over, buffer, framing, &key, &params, maxTdu, nullptr, &source, &reason, stack);
    EXPECT_EQ(0, rc) << "send: abort pair " << source << "/" << reason;
    return rc == 0;
  }

  // Builds and sends a request of the given type.
  bool request(uint32_t type, const Bytes& userData, uint32_t* requestId = nullptr, TrEndPoint* over = nullptr) {
    PKTLIB_Cntxt* framing = nullptr;
    EXPECT_EQ(0, PKTLIB_Create(&framing, role_, stack));
    SPDU_Params params{};
    // The machine decides first whether the request fits the state. If it refuses, nothing is
    // sent.
    bool ok = SESSION_HandleUserRequest(session, type, framing, &params, stack) == 0;
    EXPECT_TRUE(ok) << "request type " << type;
    if (ok) ok = send(framing, params, userData, over != nullptr ? over : endpoint);
    // The machine has numbered the request in the framing, so the id must be read before the
    // framing is destroyed.
    if (requestId != nullptr) *requestId = framing->requestId;
    SPDU_Param_FreeDataBlock(&params, nullptr);
    PKTLIB_Destroy(framing, nullptr);
    return ok;
  }

  // Builds and sends a responder's reply.
  bool reply(uint32_t kind, uint32_t requestId, uint32_t status, const Bytes& userData, TrEndPoint* over = nullptr) {
    PKTLIB_Cntxt* framing = nullptr;
    EXPECT_EQ(0, PKTLIB_Create(&framing, role_, stack));
    SPDU_Params params{};
    // The caller names the request being answered, since a cancel can be answered while an earlier
    // request is still open.
    bool ok = SESSION_HandleUserReply(session, kind, requestId, status, framing, &params, stack) == 0;
    EXPECT_TRUE(ok) << "reply kind " << kind;
    if (ok) ok = send(framing, params, userData, over != nullptr ? over : endpoint);
    SPDU_Param_FreeDataBlock(&params, nullptr);
    PKTLIB_Destroy(framing, nullptr);
    return ok;
  }

  // Receives one SPDU within the time-out.
  bool receive(Received& out, TrEndPoint* over = nullptr) {
    EXPECT_EQ(0, PKTLIB_Create(&out.framing, role_, stack));
    // The framing is given the session's own object key and operation before the transport starts
    // to read.
    out.framing->objectKey = session->objectKey;
    out.framing->operation = session->operation;
    // The buffer that serves for sending is reused here and starts empty, without header room.
    buffer->payloadOffset = 0;
    buffer->payloadLength = 0;
    // The peer's direction, the mirror image of the choice in send().
    const uint32_t maxTduIn = role_ == SESSION_ROLE_INITIATOR ? session->maxTduResponder : session->maxTduInitiator;
    size_t readAhead = 0;
    uint32_t source = 0, reason = 0;
    int rc = SESSION_TrEndPoint_Recv(over != nullptr ? over : endpoint, buffer, out.framing, &out.key, &out.params, nullptr, maxTduIn, kSeconds,
                                     nullptr, &readAhead, &source, &reason, stack);
    EXPECT_EQ(0, rc) << "receive: abort pair " << source << "/" << reason;
    if (rc != 0) return false;
    // Nothing may have been read beyond this SPDU; the tests have no place to keep such bytes.
    EXPECT_EQ(0u, readAhead);
    // Copied out, because the next send or receive of this side overwrites the buffer. The request
    // held back during a cancel depends on this.
    out.data.assign(buffer->data + buffer->payloadOffset, buffer->data + buffer->payloadOffset + buffer->payloadLength);
    return true;
  }

  // Ends the transport of a released session.
  void close(uint8_t waitForPeer) {
    // The session is closed first and then its transport. Clearing the pointer afterwards keeps
    // the destructor from disconnecting again.
    EXPECT_EQ(0, SESSION_Close(session, stack));
    EXPECT_EQ(SESSION_STATE_CLOSED, session->state);
    uint32_t source = 0, reason = 0;
    EXPECT_EQ(0, SESSION_TrEndPoint_Disconnect(endpoint, waitForPeer, kSeconds, &source, &reason, stack));
    endpoint = nullptr;
  }

  // Two tests require this stack to be empty at their end, so a call that is meant to fail gets a
  // stack of its own.
  crvtest::Stack stack;
  SESSION_Handle* session = nullptr;
  TRMGR_Handle* manager = nullptr;
  TrEndPoint* endpoint = nullptr;
  BUFMGR_Buf* buffer = nullptr;

 private:
  uint8_t role_;
};

// What happens after the connection is up: Refuse ends at the Connect, Abort at the first data
// request, and Cancel deals with one cancel and then goes on like Serve.
enum class Script { Serve, Refuse, Cancel, Abort };

// The responder: accepts one connection, answers its Connect, echoes each data request reversed
// and answers the Finish with a Disconnect.
void respond(BUFMGR_Manager* buffers, int listening, Script script) {
  // A fatal check below just returns from this function. The destructor then closes the
  // connection, so the initiator does not have to sit out its time-out.
  Side r(buffers, SESSION_ROLE_RESPONDER);
  ASSERT_EQ(0, SESSION_Responder_Accept(r.manager, listening, kSeconds, &r.endpoint, r.stack));
  ASSERT_EQ(0, SESSION_PassiveOpen(r.session, r.endpoint, r.stack));
  ASSERT_EQ(SESSION_STATE_R_CONNECTED, r.session->state);
  uint32_t unlimited = 0x7FFFFFFF;
  // Has to wait until the passive open has connected the session, because a responder cannot set
  // these sizes earlier.
  ASSERT_EQ(0, SESSION_Attribute_Set(r.session, SESSION_ATTR_MAX_TDU_INITIATOR, &unlimited, 4, r.stack));
  ASSERT_EQ(0, SESSION_Attribute_Set(r.session, SESSION_ATTR_MAX_TDU_RESPONDER, &unlimited, 4, r.stack));

  Received connect;
  ASSERT_TRUE(r.receive(connect));
  uint32_t type = 0;
  ASSERT_EQ(0, SESSION_HandleIncomingRequest(r.session, connect.framing, &connect.params, &type, r.stack));
  ASSERT_EQ(uint32_t{SESSION_REQ_CONNECT}, type);
  EXPECT_EQ(bytesOf("hello-connect"), connect.data);
  EXPECT_EQ(0u, connect.key.length);
  EXPECT_EQ(6, r.session->calling.length);  // the initiator's address
  // The smaller offer wins: the initiator asked for 150 and this side allowed 0x7FFFFFFF.
  EXPECT_EQ(150u, r.session->maxTduInitiator);

  if (script == Script::Refuse) {
    // A status of 0 refuses the Connect. No key has been registered, and the session is released
    // at once.
    ASSERT_TRUE(r.reply(SESSION_REPLY_CONNECT, connect.framing->requestId, 0, {}));
    EXPECT_EQ(SESSION_STATE_RELEASED, r.session->state);
    r.close(1);
    return;
  }
  // Must come before the reply: send() takes the key from the session, and the Accept is what
  // carries it to the initiator.
  ASSERT_EQ(0, SESSION_Key_Register(r.session, kServerKey, sizeof kServerKey, r.stack));
  ASSERT_TRUE(r.reply(SESSION_REPLY_CONNECT, connect.framing->requestId, SESSION_STATUS_POSITIVE,
                      bytesOf("hello-accept")));
  ASSERT_EQ(SESSION_STATE_DATA, r.session->state);

  // A bound, not an expected count. The longest script needs three rounds: two data requests and
  // the Finish.
  for (int round = 0; round < 10; ++round) {
    Received in;
    ASSERT_TRUE(r.receive(in));
    // From here on the initiator must send back the key it got with the Accept.
    EXPECT_EQ(Bytes(kServerKey, kServerKey + sizeof kServerKey), Bytes(in.key.data, in.key.data + in.key.length));
    ASSERT_EQ(0, SESSION_HandleIncomingRequest(r.session, in.framing, &in.params, &type, r.stack));
    if (type == SESSION_REQ_DATA && script == Script::Abort) {
      // The responder gives up on the request: the connection is closed under the initiator.
      ASSERT_TRUE(r.request(SESSION_REQ_USER_ABORT, {}));
      EXPECT_EQ(SESSION_STATE_RELEASED, r.session->state);
      r.close(1);
      return;
    }
    if (type == SESSION_REQ_DATA && script == Script::Cancel) {
      // The cancel comes over a second connection and names this request; it is answered there
      // before the request itself is answered on the first.
      TrEndPoint* second = nullptr;
      ASSERT_EQ(0, SESSION_Responder_Accept(r.manager, listening, kSeconds, &second, r.stack));
      ASSERT_EQ(0, SESSION_SecondChannel_Open(r.session, second, r.stack));
      Received cancel;
      // Uses the same session and message buffer as the first connection. The pending request
      // survives because its data was copied out.
      ASSERT_TRUE(r.receive(cancel, second));
      // Kept apart from the outer type, which must still say data when the held request is
      // answered further down.
      uint32_t cancelType = 0;
      ASSERT_EQ(0, SESSION_HandleIncomingRequest(r.session, cancel.framing, &cancel.params, &cancelType, r.stack));
      EXPECT_EQ(uint32_t{SESSION_REQ_EXPEDITED}, cancelType);
      uint32_t counter = 0;
      EXPECT_EQ(0, SESSION_Attribute_Get(r.session, SESSION_ATTR_CANCEL_COUNTER, &counter, 4, nullptr, r.stack));
      // The counter names the request to be cancelled, 2, and not the id of the cancel itself,
      // which is 3.
      EXPECT_EQ(in.framing->requestId, counter);
      ASSERT_TRUE(r.reply(SESSION_REPLY_EXPEDITED, cancel.framing->requestId, SESSION_STATUS_POSITIVE, {}, second));
      EXPECT_EQ(0, SESSION_WaitForCancelOff(r.session, 1, r.stack));
      ASSERT_EQ(0, SESSION_SecondChannel_NotifyClose(r.session, r.stack));
      uint32_t source = 0, reason = 0;
      EXPECT_EQ(0, SESSION_TrEndPoint_Disconnect(second, 1, kSeconds, &source, &reason, r.stack));
      // Falls through to the answer for the held request in this same round, and keeps later data
      // requests from waiting for another cancel.
      script = Script::Serve;
    }
    if (type == SESSION_REQ_DATA) {
      // Reversed, so the initiator can tell an answer from its own bytes coming back: ping-1
      // returns as 1-gnip.
      Bytes answer(in.data.rbegin(), in.data.rend());
      ASSERT_TRUE(r.reply(SESSION_REPLY_DATA, in.framing->requestId, SESSION_STATUS_POSITIVE, answer));
      continue;
    }
    ASSERT_EQ(uint32_t{SESSION_REQ_FINISH}, type);
    ASSERT_EQ(SESSION_STATE_R_FINISH_RCVD, r.session->state);
    ASSERT_TRUE(r.reply(SESSION_REPLY_DISCONNECT, in.framing->requestId, SESSION_STATUS_POSITIVE, {}));
    EXPECT_EQ(SESSION_STATE_RELEASED, r.session->state);
    // Both scripts that get here come to four: Connect, two data requests and Finish, or Connect,
    // one data request, the cancel and Finish.
    EXPECT_EQ(4u, r.session->requestsReceived);  // Connect, the data requests or a cancel, Finish
    r.close(1);  // waits for the initiator to close its side
    return;
  }
  // Reached when ten rounds have passed and all of them were data requests.
  ADD_FAILURE() << "no Finish came";
}

class SessionLoopback : public ::testing::Test {
 protected:
  void start(Script script) {
    // The listening socket already exists, so it does not matter which side is ready first: an
    // early connection waits in the socket's queue until the thread accepts it.
    server_ = std::thread(respond, buffers_.get(), listener_.fd(), script);
  }
  void TearDown() override {
    // The thread uses the fixture's buffers and socket, so it must end before they are destroyed;
    // destroying a joinable std::thread would also terminate the program. The initiator is local
    // to the test body and is gone by now, so a responder waiting for its close can finish.
    if (server_.joinable()) server_.join();
  }

  // A connected initiator whose Connect has gone out; its TDU for requests is small enough that
  // a 1000-byte request travels in pieces.
  void connect(Side& c) {
    const std::string url = "127.0.0.1:" + std::to_string(listener_.port());
    ASSERT_EQ(0, SESSION_Attribute_Set(c.session, SESSION_ATTR_SERVICE_URL, url.c_str(), url.size() + 1, c.stack));
    uint32_t small = 150, unlimited = 0x7FFFFFFF;
    ASSERT_EQ(0, SESSION_Attribute_Set(c.session, SESSION_ATTR_MAX_TDU_INITIATOR, &small, 4, c.stack));
    ASSERT_EQ(0, SESSION_Attribute_Set(c.session, SESSION_ATTR_MAX_TDU_RESPONDER, &unlimited, 4, c.stack));
    uint32_t source = 0, reason = 0;
    ASSERT_EQ(0, SESSION_TrEndPoint_Connect(c.manager, c.session->serviceUrl, kSeconds, nullptr, &c.endpoint, &source,
                                            &reason, c.stack));
    // The transport comes up first and is then handed to the session, which takes the calling
    // address from it.
    ASSERT_EQ(0, SESSION_ActiveOpen(c.session, c.endpoint, c.stack));
    EXPECT_EQ(SESSION_STATE_I_CONNECTED, c.session->state);
    crvtest::Stack again;
    EXPECT_EQ(1, SESSION_ActiveOpen(c.session, c.endpoint, again));  // the transport is up already
    EXPECT_EQ((std::vector<int32_t>{15, 15}), crvtest::recordIds(again));
    char text[64];
    ASSERT_EQ(0, SESSION_Attribute_Get(c.session, SESSION_ATTR_CALLING_ADDR_PORT, text, sizeof text, nullptr, c.stack));
    // The system picks the local port, so just the ten characters up to the colon can be compared.
    EXPECT_EQ(0, std::strncmp(text, "127.0.0.1:", 10)) << text;
    uint32_t id = 0;
    ASSERT_TRUE(c.request(SESSION_REQ_CONNECT, bytesOf("hello-connect"), &id));
    // Ids count from 1, and the Connect uses the first, so the first data request has 2.
    EXPECT_EQ(1u, id);
    EXPECT_EQ(SESSION_STATE_I_CONNECT_SENT, c.session->state);
  }

  // Receives the Accept and takes the session key from it.
  void accepted(Side& c) {
    Received accept;
    ASSERT_TRUE(c.receive(accept));
    // Without this the session would have no key to send, and the responder compares the key on
    // each later request.
    ASSERT_EQ(0, SESSION_Key_Register(c.session, accept.key.data, accept.key.length, c.stack));
    uint32_t result = 0;
    ASSERT_EQ(0, SESSION_HandleIncomingReply(c.session, accept.framing, &accept.params, &result, c.stack));
    ASSERT_EQ(uint32_t{SESSION_RESULT_NORMAL}, result);
  }

  // Finish, Disconnect and the close of the transport.
  void release(Side& c) {
    ASSERT_TRUE(c.request(SESSION_REQ_FINISH, {}));
    Received disconnect;
    ASSERT_TRUE(c.receive(disconnect));
    uint32_t result = 0;
    ASSERT_EQ(0, SESSION_HandleIncomingReply(c.session, disconnect.framing, &disconnect.params, &result, c.stack));
    EXPECT_EQ(SESSION_STATE_RELEASED, c.session->state);
    // The initiator closes without waiting, while the responder waits for that close; this way one
    // side makes the first move.
    c.close(0);
  }

  // Both sides allocate their message buffers here, each from its own thread. Declared first, it
  // is destroyed last.
  crvtest::BufferManager buffers_;
  crvtest::LoopbackSocket listener_{true};
  std::thread server_;
};

TEST_F(SessionLoopback, ConnectRequestsAndOrderlyRelease) {
  start(Script::Serve);
  Side c(buffers_.get(), SESSION_ROLE_INITIATOR);
  ASSERT_NO_FATAL_FAILURE(connect(c));

  Received accept;
  ASSERT_TRUE(c.receive(accept));
  // The first key a session receives is its own (the session manager's rule).
  ASSERT_EQ(sizeof kServerKey, accept.key.length);
  ASSERT_EQ(0, SESSION_Key_Register(c.session, accept.key.data, accept.key.length, c.stack));
  uint32_t result = 0;
  ASSERT_EQ(0, SESSION_HandleIncomingReply(c.session, accept.framing, &accept.params, &result, c.stack));
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, result);
  EXPECT_EQ(SESSION_STATE_DATA, c.session->state);
  EXPECT_EQ(1, c.session->turn);
  EXPECT_EQ(bytesOf("hello-accept"), accept.data);
  EXPECT_EQ(1u, accept.framing->requestId);
  uint32_t sessionId = 0;
  ASSERT_EQ(0, SESSION_Key_SessionId_Get(c.session, &sessionId, c.stack));
  // The tail of the server's key, 0x30 0x39, read with the high byte first.
  EXPECT_EQ(0x3039u, sessionId);
  char called[64];
  ASSERT_EQ(0, SESSION_Attribute_Get(c.session, SESSION_ATTR_CALLED_ADDR_PORT, called, sizeof called, nullptr, c.stack));
  EXPECT_EQ("127.0.0.1:" + std::to_string(listener_.port()), std::string(called));
  EXPECT_EQ(150u, c.session->maxTduInitiator);

  Bytes large(1000);
  // The value wraps at 256, and as 7 is odd the pattern repeats just every 256 bytes. Pieces of at
  // most 150 bytes that were swapped or lost would therefore change the answer.
  for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 7);
  const Bytes payloads[] = {bytesOf("ping-1"), large};
  uint32_t expectedId = 2;
  for (const Bytes& payload : payloads) {
    uint32_t id = 0;
    // The counter runs over the whole connection, so the difference gives the bytes of this one
    // request.
    const uint64_t sentBefore = c.endpoint->bytesSent;
    ASSERT_TRUE(c.request(SESSION_REQ_DATA, payload, &id));
    EXPECT_EQ(expectedId, id);
    // Within the TDU of 150 the large request went as pieces, each with its own framing.
    const uint64_t sent = c.endpoint->bytesSent - sentBefore;
    if (payload.size() > 150) {
      // 1000 + 570 = 1570 bytes, which at 150 per piece means at least 11 pieces.
      EXPECT_GT(sent, payload.size() + 10 * 57);
    } else {
      EXPECT_LE(sent, 150u);
    }
    // The turn passes to the responder with the request and comes back with the reply.
    EXPECT_EQ(0, c.session->turn);
    Received answer;
    ASSERT_TRUE(c.receive(answer));
    ASSERT_EQ(0, SESSION_HandleIncomingReply(c.session, answer.framing, &answer.params, &result, c.stack));
    EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, result);
    EXPECT_EQ(expectedId, answer.framing->requestId);
    EXPECT_EQ(Bytes(payload.rbegin(), payload.rend()), answer.data);
    EXPECT_EQ(1, c.session->turn);
    ++expectedId;
  }
  // The Accept and two data replies; the Disconnect has not arrived yet.
  EXPECT_EQ(3u, c.session->repliesReceived);

  ASSERT_TRUE(c.request(SESSION_REQ_FINISH, {}));
  EXPECT_EQ(SESSION_STATE_I_FINISH_SENT, c.session->state);
  Received disconnect;
  ASSERT_TRUE(c.receive(disconnect));
  ASSERT_EQ(0, SESSION_HandleIncomingReply(c.session, disconnect.framing, &disconnect.params, &result, c.stack));
  EXPECT_EQ(uint32_t{SPDU_TYPE_DISCONNECT}, disconnect.params.type);
  EXPECT_EQ(SESSION_STATE_RELEASED, c.session->state);
  // The release drops the key, so a released session can no longer send one.
  EXPECT_EQ(nullptr, c.session->keyData);
  uint8_t finished = 0;
  ASSERT_EQ(0, SESSION_IsFinished(c.session, &finished, c.stack));
  EXPECT_EQ(1, finished);
  c.close(0);
  // Covers the whole test, since both the helpers and the calls above report to this stack.
  EXPECT_EQ(0, c.stack.count());
}

TEST_F(SessionLoopback, RefusedConnect) {
  start(Script::Refuse);
  Side c(buffers_.get(), SESSION_ROLE_INITIATOR);
  ASSERT_NO_FATAL_FAILURE(connect(c));
  Received refuse;
  ASSERT_TRUE(c.receive(refuse));
  uint32_t result = 0;
  // The call itself succeeds on a refusal. The outcome is in the result, and the abort pair is
  // fetched separately.
  ASSERT_EQ(0, SESSION_HandleIncomingReply(c.session, refuse.framing, &refuse.params, &result, c.stack));
  EXPECT_EQ(uint32_t{SESSION_RESULT_REFUSED}, result);
  EXPECT_EQ(SESSION_STATE_RELEASED, c.session->state);
  uint32_t source = 0, reason = 0;
  ASSERT_EQ(0, SESSION_AbortParam_Get(c.session, &source, &reason, c.stack));
  EXPECT_EQ(6u, source);
  EXPECT_EQ(42u, reason);
  c.close(0);
}

TEST_F(SessionLoopback, CancelOverTheSecondChannel) {
  start(Script::Cancel);
  Side c(buffers_.get(), SESSION_ROLE_INITIATOR);
  ASSERT_NO_FATAL_FAILURE(connect(c));
  ASSERT_NO_FATAL_FAILURE(accepted(c));
  uint32_t options = 0;
  ASSERT_EQ(0, SESSION_Attribute_Get(c.session, SESSION_ATTR_PROTOCOL_OPTIONS, &options, 4, nullptr, c.stack));
  // The options come out of the negotiation, and without this one the second connection below
  // would make no sense.
  ASSERT_NE(0u, options & SESSION_OPT_SECOND_CHANNEL);

  uint32_t id = 0;
  ASSERT_TRUE(c.request(SESSION_REQ_DATA, bytesOf("long-running"), &id));
  EXPECT_EQ(2u, id);
  uint8_t allowed = 0;
  // Asked while the data request is still open, which is when there is something to cancel.
  ASSERT_EQ(0, SESSION_IsCancelAllowed(c.session, &allowed, c.stack));
  ASSERT_EQ(1, allowed);
  TrEndPoint* second = nullptr;
  uint32_t source = 0, reason = 0;
  ASSERT_EQ(0, SESSION_TrEndPoint_Connect(c.manager, c.session->serviceUrl, kSeconds, nullptr, &second, &source,
                                          &reason, c.stack));
  ASSERT_EQ(0, SESSION_SecondChannel_Open(c.session, second, c.stack));
  uint32_t cancelId = 0;
  // Goes over the second endpoint but through the same session, so it takes the next id, 3, after
  // the request's 2.
  ASSERT_TRUE(c.request(SESSION_REQ_EXPEDITED, {}, &cancelId, second));
  EXPECT_EQ(3u, cancelId);
  Received echo;
  ASSERT_TRUE(c.receive(echo, second));
  uint32_t result = 0;
  ASSERT_EQ(0, SESSION_HandleIncomingReply(c.session, echo.framing, &echo.params, &result, c.stack));
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, result);  // the echo of the cancel
  EXPECT_EQ(0, c.session->turn);                       // still waiting for the reply
  // The session is told about the close before the endpoint goes. The responder waits for this
  // disconnect before it answers the request on the first connection.
  ASSERT_EQ(0, SESSION_SecondChannel_NotifyClose(c.session, c.stack));
  ASSERT_EQ(0, SESSION_SecondChannel_WaitForClose(c.session, 1, c.stack));
  EXPECT_EQ(0, SESSION_TrEndPoint_Disconnect(second, 0, 1, &source, &reason, c.stack));

  Received answer;
  // Back on the first connection. The cancel did not suppress the reply: the responder still
  // answers request 2 with its data reversed.
  ASSERT_TRUE(c.receive(answer));
  ASSERT_EQ(0, SESSION_HandleIncomingReply(c.session, answer.framing, &answer.params, &result, c.stack));
  EXPECT_EQ(2u, answer.framing->requestId);
  EXPECT_EQ(bytesOf("gninnur-gnol"), answer.data);
  EXPECT_EQ(1, c.session->turn);
  ASSERT_NO_FATAL_FAILURE(release(c));
  EXPECT_EQ(0, c.stack.count());
}

TEST_F(SessionLoopback, TheResponderAbortsARequest) {
  start(Script::Abort);
  Side c(buffers_.get(), SESSION_ROLE_INITIATOR);
  ASSERT_NO_FATAL_FAILURE(connect(c));
  ASSERT_NO_FATAL_FAILURE(accepted(c));
  ASSERT_TRUE(c.request(SESSION_REQ_DATA, bytesOf("doomed")));
  Received abort;
  // The abort arrives like any other SPDU, so receiving it succeeds; it becomes a failure of the
  // session just through the result below.
  ASSERT_TRUE(c.receive(abort));
  EXPECT_EQ(uint32_t{SPDU_TYPE_USER_ABORT}, abort.params.type);
  uint32_t result = 0;
  ASSERT_EQ(0, SESSION_HandleIncomingReply(c.session, abort.framing, &abort.params, &result, c.stack));
  EXPECT_EQ(uint32_t{SESSION_RESULT_ABORTED}, result);
  uint32_t source = 0, reason = 0;
  ASSERT_EQ(0, SESSION_AbortParam_Get(c.session, &source, &reason, c.stack));
  EXPECT_EQ(4u, source);
  EXPECT_EQ(4u, reason);
  EXPECT_EQ(SESSION_STATE_RELEASED, c.session->state);
  // The session manager's way out of a failed session: abort it, then destroy it.
  ASSERT_EQ(0, SESSION_Abort(c.session, c.stack));
  EXPECT_EQ(SESSION_STATE_ABORTED, c.session->state);
  EXPECT_EQ(nullptr, c.session->keyData);
}

// A periodic signal interrupts the responder's wait for a connection again and again: the wait
// still ends at its own time-out.  After 30 signals the timer stops, so a wait that started over
// at every signal would end too, but only with the count at 30.
std::atomic<int> alarms{0};
extern "C" void countAlarm(int) {
  // 30 signals at 0.3 seconds take about 9 seconds, far beyond the time-out of 1 second, so the
  // count separates a wait that kept its time from one that started over.
  if (++alarms == 30) {
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
  }
}

TEST(ResponderAccept, TimeOutHoldsWhileSignalsInterruptTheWait) {
  crvtest::Stack stack;
  TRMGR_Handle* manager = nullptr;
  ASSERT_EQ(0, TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &manager, stack));
  crvtest::LoopbackSocket listener(true);
  struct sigaction action {};
  struct sigaction previous {};
  action.sa_handler = countAlarm;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: every signal ends the poll with EINTR
  ASSERT_EQ(0, sigaction(SIGALRM, &action, &previous));
  alarms = 0;
  // First signal and interval are both 300000 microseconds. Being shorter than the time-out of 1
  // second, they interrupt the wait about three times.
  itimerval every{{0, 300000}, {0, 300000}};
  ASSERT_EQ(0, setitimer(ITIMER_REAL, &every, nullptr));
  TrEndPoint* endpoint = nullptr;
  EXPECT_EQ(1, SESSION_Responder_Accept(manager, listener.fd(), 1, &endpoint, stack));
  itimerval off{};
  // The timer is stopped before the old handler returns, because the default action for SIGALRM
  // would end the process.
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &previous, nullptr);
  EXPECT_EQ(SESRESP_ERR_TIMEOUT, stack.last()->Id);
  EXPECT_LT(alarms.load(), 30);
  // A failed accept leaves no endpoint behind, so the manager can be destroyed right away.
  EXPECT_EQ(nullptr, endpoint);
  EXPECT_EQ(0, TRMGR_Destroy(manager, stack));
}

}  // namespace
