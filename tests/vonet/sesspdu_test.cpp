// The protocol machine around each SPDU, without a transport: the records it builds for the
// initiator's requests and the responder's replies, the request and reply counters and request
// ids, negotiation of units, options and sizes, what received SPDUs change and how they are
// classified, the session key and the session id read from it.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "support/error_stack.h"
#include "support/session_fixture.h"
#include "vobb/cntxtlib.h"
#include "vonet/pktlib.h"
#include "vonet/session.h"
#include "vonet/spdu.h"
#include "vonet/treptcp.h"

namespace {

using crvtest::recordIds;

// A framing context and a parameter record that free themselves.
struct Unit {
  // The checks here are EXPECT because a fatal ASSERT cannot be used in a constructor, so a failed
  // creation is recorded and the test goes on. Passing 1 makes a framing for the side that
  // receives requests, as the responder tests do.
  Unit(uint8_t receivesRequests = 0) { EXPECT_EQ(0, PKTLIB_Create(&framing, receivesRequests, nullptr)); }
  ~Unit() {
    SPDU_Param_FreeDataBlock(&params, nullptr);
    PKTLIB_Destroy(framing, nullptr);
  }
  // Frees the old block before the record is cleared. Clearing first would lose the pointer and
  // leak the block. A Unit can then be used for a whole series of requests or replies.
  void reset() {
    SPDU_Param_FreeDataBlock(&params, nullptr);
    params = SPDU_Params{};
  }
  PKTLIB_Cntxt* framing = nullptr;
  // Starts out zeroed, because the destructor and reset() free it even when no SPDU was built into
  // it.
  SPDU_Params params{};
};

// Returns the id that the session wrote into the framing. The parameters of the built SPDU stay in
// u until the next call resets it, so a test must read them before it asks for another request. A
// request that fails is reported but does not stop the caller.
uint32_t request(SESSION_Handle* s, uint32_t type, Unit& u) {
  u.reset();
  crvtest::Stack stack;
  EXPECT_EQ(0, SESSION_HandleUserRequest(s, type, u.framing, &u.params, stack)) << "request type " << type;
  return u.framing->requestId;
}

// Feeds the initiator an SPDU of the given type (reply framing) and returns the reply result.
uint32_t receive(SESSION_Handle* s, SPDU_Params& p, ERRLIB_ErrorStack* stack = nullptr) {
  // The framing is a new one for each reply and only its message type is set, so a test chooses
  // what arrives through p alone. The block in p remains the caller's to free.
  Unit u;
  u.framing->messageType = PKTLIB_MSG_REPLY;
  uint32_t result = 0;
  EXPECT_EQ(0, SESSION_HandleIncomingReply(s, u.framing, &p, &result, stack));
  return result;
}

// Builds a record whose only content is a reason. A type outside the four cases comes back empty.
// The returned copy carries the data block, which the caller has to free.
SPDU_Params reasonRecord(uint32_t type, uint32_t reason) {
  SPDU_Params p{};
  switch (type) {
    case SPDU_TYPE_REFUSE: SPDU_Param_Refuse_Put(&p, reason, nullptr); break;
    case SPDU_TYPE_USER_ABORT: SPDU_Param_UAbort_Put(&p, reason, nullptr); break;
    case SPDU_TYPE_PROVIDER_ABORT: SPDU_Param_PAbort_Put(&p, reason, nullptr); break;
    case SPDU_TYPE_EXCEPTION_REPORT: SPDU_Param_ExcRpt_Put(&p, reason, nullptr); break;
  }
  return p;
}

// The caller frees the result. Units, options and sizes are what the responder claims to accept.
// The initiator still combines them with its own values when the record is received.
SPDU_Params acceptRecord(uint32_t units, uint32_t options, uint32_t tduInitiator, uint32_t tduResponder) {
  SPDU_Params p{};
  SPDU_Selector calling{};
  // Six significant bytes, the last of them 0x90. AnAcceptLowersOnlyWhatIsLarger looks for that
  // byte at index 5 of the session's called selector.
  SPDU_Selector called{6, {10, 1, 2, 3, 0x1F, 0x90}};
  EXPECT_EQ(0, SPDU_Param_Accept_Put(&p, units, &calling, &called, options, tduInitiator, tduResponder, nullptr));
  return p;
}

// An initiator in data transfer with the turn, after Connect (request 1) and Accept.
void connectInitiator(SESSION_Handle* s, Unit& u, uint32_t peerUnits = SESSION_FU_OFFERED) {
  // The Accept below names the same size for both directions, so the negotiation has nothing to
  // lower and a test starts with known limits.
  s->maxTduInitiator = s->maxTduResponder = 0x7FFFFFFF;
  // The session has to be told of the transport before it can send a Connect. An ASSERT that fails
  // in this helper leaves only the helper, not the test that called it.
  ASSERT_EQ(0, SESSION_Protocol(s, SESSION_EV_TRANSPORT_CONNECTED, SESSION_DIR_IN, nullptr));
  EXPECT_EQ(1u, request(s, SESSION_REQ_CONNECT, u));
  // peerUnits is how a test takes units away: whatever it leaves out of the offer is missing from
  // the session's functional units afterwards.
  SPDU_Params accept = acceptRecord(peerUnits, SESSION_OPT_ALL, 0x7FFFFFFF, 0x7FFFFFFF);
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, receive(s, accept));
  SPDU_Param_FreeDataBlock(&accept, nullptr);
  ASSERT_EQ(SESSION_STATE_DATA, s->state);
}

TEST(SessionRequests, ConnectCarriesTheOfferAndTheFramingIsFilled) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  Unit u;
  // Two different sizes, so that a Connect with the directions swapped would show in tduI and
  // tduR.
  s->maxTduInitiator = 1000;
  s->maxTduResponder = 2000;
  s->protocolOptions = 0x06;
  s->functionalUnits = 0x01;  // what the Connect offers does not depend on it
  s->conversation = SESSION_Conversation{SESSION_CONV_VORN, 1, 0};
  ASSERT_EQ(0, SESSION_Protocol(s, SESSION_EV_TRANSPORT_CONNECTED, SESSION_DIR_IN, nullptr));
  // Must be set before the request, because the Connect copies the selector when it is built. The
  // called selector is left empty and is expected to arrive with length 0.
  s->calling = SESSION_Selector{6, {127, 0, 0, 1, 0x80, 0x01}};
  EXPECT_EQ(1u, request(s, SESSION_REQ_CONNECT, u));
  EXPECT_EQ(SESSION_STATE_I_CONNECT_SENT, s->state);
  ASSERT_EQ(uint32_t{SPDU_TYPE_CONNECT}, u.params.type);
  uint32_t units = 0, options = 0, tduI = 0, tduR = 0;
  SPDU_Selector calling{}, called{};
  ASSERT_EQ(0, SPDU_Param_Connect_Get(&u.params, &units, &calling, &called, &options, &tduI, &tduR, nullptr));
  // The full offer goes out although the session's own functionalUnits holds 0x01. The options do
  // follow the session: 0x06 was set and 0x06 is sent.
  EXPECT_EQ(0x35u, units);
  EXPECT_EQ(0x06u, options);
  EXPECT_EQ(1000u, tduI);
  EXPECT_EQ(2000u, tduR);
  EXPECT_EQ(6, calling.length);
  EXPECT_EQ(0x80, calling.bytes[4]);
  EXPECT_EQ(0, called.length);

  // Protocol and minor version come from the conversation set above, while object key and
  // operation are the session's own.
  EXPECT_EQ(uint32_t{SESSION_CONV_VORN}, u.framing->protocol);
  EXPECT_EQ(0u, u.framing->minor);
  EXPECT_EQ(uint32_t{PKTLIB_MSG_REQUEST}, u.framing->messageType);
  EXPECT_EQ(s->objectKey, u.framing->objectKey);
  EXPECT_EQ(s->operation, u.framing->operation);
}

// The Connect is request 1; two data requests are 2 and 3; the cancel names 3 and is request 4.
TEST(SessionRequests, RequestIdsAndTheCancelCounter) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  Unit u;
  connectInitiator(s, u);
  // Whole data has no parameters in this record, so there is no block to free after it is
  // received.
  SPDU_Params data{SPDU_TYPE_DATA_WHOLE, nullptr};
  EXPECT_EQ(2u, request(s, SESSION_REQ_DATA, u));
  // A data request hands the turn to the peer, and the data reply below brings it back. Without
  // that reply the second data request would not be this side's to send.
  EXPECT_EQ(0, s->turn);
  EXPECT_EQ(uint32_t{SPDU_TYPE_DATA_WHOLE}, u.params.type);
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, receive(s, data));
  EXPECT_EQ(1, s->turn);
  EXPECT_EQ(3u, request(s, SESSION_REQ_DATA, u));
  // Request 3 is still unanswered at this point, so there is something to cancel.
  uint8_t allowed = 0;
  EXPECT_EQ(0, SESSION_IsCancelAllowed(s, &allowed, nullptr));
  EXPECT_EQ(1, allowed);
  EXPECT_EQ(4u, request(s, SESSION_REQ_EXPEDITED, u));
  ASSERT_EQ(uint32_t{SPDU_TYPE_EXPEDITED}, u.params.type);
  uint8_t bytes[16];
  size_t length = 0;
  ASSERT_EQ(0, SPDU_Param_ExpData_Get(&u.params, bytes, sizeof bytes, &length, nullptr));
  // The cancel is five bytes: the kind 0x01, then the counter of the request to be cancelled with
  // its high byte first. It names 3, the data request, and not 4, the id the cancel itself travels
  // under.
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0, 0, 0, 3}), std::vector<uint8_t>(bytes, bytes + length));
  EXPECT_EQ(4u, s->requestCounter);
  EXPECT_EQ(2u, s->repliesReceived);  // the Accept and one data reply
}

TEST(SessionRequests, UnitsDecideWhatMayBeSent) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  Unit u;
  // The offer is ANDed with the peer's units, so only the two named here survive.
  connectInitiator(s, u, SESSION_FU_KERNEL | SESSION_FU_EXCEPTIONS);  // no typed data, no expedited
  EXPECT_EQ(uint32_t{SESSION_FU_KERNEL | SESSION_FU_EXCEPTIONS}, s->functionalUnits);
  crvtest::Stack stack;
  u.reset();
  EXPECT_EQ(1, SESSION_HandleUserRequest(s, SESSION_REQ_TYPED_DATA, u.framing, &u.params, stack));
  // A data request still works with these units and takes id 2. It also gives the turn away, so
  // the expedited request that follows is tried while a request is outstanding, as a cancel would
  // be.
  EXPECT_EQ(2u, request(s, SESSION_REQ_DATA, u));
  u.reset();
  EXPECT_EQ(1, SESSION_HandleUserRequest(s, SESSION_REQ_EXPEDITED, u.framing, &u.params, stack));
  u.reset();
  EXPECT_EQ(1, SESSION_HandleUserRequest(s, 9, u.framing, &u.params, stack));
  // The 15s belong to the typed data and the expedited request, which are known types that are not
  // permitted here. 14 and 20 belong to 9, which is no request type at all.
  EXPECT_EQ((std::vector<int32_t>{15, 15, 15, 15, 14, 20}), recordIds(stack));
  EXPECT_EQ(2u, s->requestCounter);  // refused requests take no id
}

TEST(SessionRequests, TypedDataRequestsAreRemembered) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  Unit u;
  connectInitiator(s, u);
  EXPECT_EQ(2u, request(s, SESSION_REQ_TYPED_DATA, u));
  EXPECT_EQ(1, s->turn);  // typed data does not pass the turn
  uint32_t last = 0;
  // The attribute is read into a four-byte buffer. The null after the size means that the caller
  // does not want the length back.
  ASSERT_EQ(0, SESSION_Attribute_Get(s, SESSION_ATTR_LAST_TYPED_REQUEST, &last, 4, nullptr, nullptr));
  EXPECT_EQ(2u, last);
}

TEST(SessionRequests, AbortsCarryTheirReasons) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  Unit u;
  connectInitiator(s, u);
  crvtest::Stack stack;
  u.reset();
  // An abort needs a source and a reason, and none was set on this session, so the request is
  // refused with 35 instead of being sent with zeros.
  EXPECT_EQ(1, SESSION_HandleUserRequest(s, SESSION_REQ_PROVIDER_ABORT, u.framing, &u.params, stack));
  EXPECT_EQ(std::vector<int32_t>{35}, recordIds(stack));

  // The responder is put straight into data transfer with the turn, which spares the test a
  // handshake that has no bearing on the abort.
  crvtest::Session r(SESSION_ROLE_RESPONDER);
  r->state = SESSION_STATE_DATA;
  r->turn = 1;
  u.reset();
  ASSERT_EQ(0, SESSION_HandleUserRequest(r, SESSION_REQ_USER_ABORT, u.framing, &u.params, nullptr));
  uint32_t reason = 0;
  ASSERT_EQ(0, SPDU_Param_Reason_Get(&u.params, &reason, nullptr));
  // No abort parameters were set here either, but a user abort supplies its own: source 4 and
  // reason 4.
  EXPECT_EQ(4u, reason);
  EXPECT_EQ(4u, r->abortSource);
  // A responder that gives up closes the connection and expects nothing back.
  EXPECT_EQ(uint32_t{PKTLIB_MSG_CLOSECONNECTION}, u.framing->messageType);
  // Closing the connection leaves no reply to wait for, so the session is released as soon as the
  // abort is built.
  EXPECT_EQ(0, u.framing->responseExpected);
  EXPECT_EQ(SESSION_STATE_RELEASED, r->state);
}

TEST(SessionNegotiation, UnitsAndOptionsAreAndedSizesLowered) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  s->maxTduInitiator = 8192;
  s->maxTduResponder = 1024;
  crvtest::Stack stack;
  // The peer's responder size comes first and its initiator size second. Each direction keeps the
  // smaller value: 8192 against 4096 becomes 4096, while 1024 against 4096 stays 1024.
  ASSERT_EQ(0, SESSION_Negotiate(s, /*responder*/ 4096, /*initiator*/ 4096, 0x11, 0x06, stack));
  EXPECT_EQ(4096u, s->maxTduInitiator);
  EXPECT_EQ(1024u, s->maxTduResponder);
  EXPECT_EQ(0x11u, s->functionalUnits);
  EXPECT_EQ(0x06u, s->protocolOptions);
  EXPECT_EQ(1, SESSION_Negotiate(s, 1, 1, 0x20, 0x0E, stack));  // nothing left of the kernel
  EXPECT_EQ(std::vector<int32_t>{76}, recordIds(stack));
}

// A peer TDU that leaves no room for the framing and the largest unit a session sends whole
// after the Accept (the 5-byte cancel in expedited data) would make every later send fail: the
// negotiation refuses it (76).  The floor is the side's own direction: the initiator's sends for
// an initiator, the responder's for a responder.
TEST(SessionNegotiation, APeerTduBelowTheFramingIsRefused) {
  // The floor is computed with the library's own functions and the default object key and
  // operation, so the test keeps fitting if the framing or a default changes length.
  size_t overhead = 0;
  size_t expedited = 0;
  crvtest::Stack stack;
  ASSERT_EQ(0, PKTLIB_GetOverhead(PKTLIB_PROTOCOL_GIOP, PKTLIB_MSG_REQUEST, std::strlen(SESSION_DEFAULT_OBJECT_KEY),
                                  std::strlen(SESSION_DEFAULT_OPERATION), &overhead, stack));
  ASSERT_EQ(0, SPDU_GetLen(SPDU_TYPE_EXPEDITED, &expedited, stack));
  // Framing overhead, plus the expedited SPDU's own length, plus the five-byte record it carries.
  // The table uses this one number for both roles, so floor - 1 has to fail and floor has to pass
  // for a responder as well.
  const uint32_t floor = static_cast<uint32_t>(overhead + expedited + SESSION_EXPDATA_RECORD_LEN);
  // The first size is the responder's and the second the initiator's, in the order of
  // SESSION_Negotiate. Each role has a row exactly at the floor and one a single byte below it,
  // which pins the comparison.
  const struct {
    uint32_t role;
    uint32_t peerResponder;
    uint32_t peerInitiator;
    int result;
  } cases[] = {
      {SESSION_ROLE_INITIATOR, 4096, 0, 1},         {SESSION_ROLE_INITIATOR, 4096, 1, 1},
      {SESSION_ROLE_INITIATOR, 4096, floor - 1, 1}, {SESSION_ROLE_INITIATOR, 4096, floor, 0},
      {SESSION_ROLE_INITIATOR, 0, 4096, 0},  // what the responder sends does not limit this side's sends
      {SESSION_ROLE_RESPONDER, 0, 4096, 1},         {SESSION_ROLE_RESPONDER, floor - 1, 4096, 1},
      {SESSION_ROLE_RESPONDER, floor, 4096, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.role << " " << c.peerResponder << " " << c.peerInitiator);
    // A new session for each row, because a negotiation that succeeds changes the sizes the next
    // row would start from.
    crvtest::Session s(static_cast<uint8_t>(c.role));
    s->maxTduInitiator = 0x7FFFFFFF;
    s->maxTduResponder = 0x7FFFFFFF;
    crvtest::Stack errors;
    EXPECT_EQ(c.result, SESSION_Negotiate(s, c.peerResponder, c.peerInitiator, 0x35, 0x0E, errors));
    if (c.result != 0) {
      EXPECT_EQ(std::vector<int32_t>{76}, recordIds(errors));
      // A refused negotiation must fail before it stores anything; a half-applied one would leave
      // the session with a limit it never agreed to.
      EXPECT_EQ(0x7FFFFFFFu, s->maxTduInitiator);  // nothing was taken over
    }
  }
}

TEST(SessionNegotiation, AnAcceptLowersOnlyWhatIsLarger) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  // One size lies above the 4096 in the Accept and one below it, so a single reply shows both
  // outcomes: 0x7FFFFFFF drops to 4096 and 2048 stays.
  s->maxTduInitiator = 0x7FFFFFFF;
  s->maxTduResponder = 2048;
  Unit u;
  ASSERT_EQ(0, SESSION_Protocol(s, SESSION_EV_TRANSPORT_CONNECTED, SESSION_DIR_IN, nullptr));
  request(s, SESSION_REQ_CONNECT, u);
  // The offer of 0x35 ANDed with 0x15 gives 0x15, and the options fall to the 0x02 that the
  // responder names.
  SPDU_Params accept = acceptRecord(0x15, 0x02, 4096, 4096);
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, receive(s, accept));
  SPDU_Param_FreeDataBlock(&accept, nullptr);
  EXPECT_EQ(4096u, s->maxTduInitiator);
  EXPECT_EQ(2048u, s->maxTduResponder);
  EXPECT_EQ(0x15u, s->functionalUnits);
  EXPECT_EQ(0x02u, s->protocolOptions);
  EXPECT_EQ(6, s->called.length);  // the responder's address as it gave it
  EXPECT_EQ(0x90, s->called.bytes[5]);
}

TEST(SessionIncoming, ReplyResultsAndAbortParameters) {
  struct Case {
    // type and reason describe the SPDU that is fed in. result is what the caller of the session
    // is told, and source is what the session stores as the origin of the end.
    uint32_t type, reason, result, source;
  };
  // The two Refuse rows differ only in their reason, and that decides the result: 42 counts as a
  // refusal of the connection, 6 as an abort. The source is 6 for both.
  const Case cases[] = {{SPDU_TYPE_REFUSE, 42, SESSION_RESULT_REFUSED, 6},
                        {SPDU_TYPE_REFUSE, 6, SESSION_RESULT_ABORTED, 6},
                        {SPDU_TYPE_USER_ABORT, 4, SESSION_RESULT_ABORTED, 4},
                        {SPDU_TYPE_PROVIDER_ABORT, 22, SESSION_RESULT_ABORTED, 1}};
  for (const Case& c : cases) {
    crvtest::Session s(SESSION_ROLE_INITIATOR);
    Unit u;
    ASSERT_EQ(0, SESSION_Protocol(s, SESSION_EV_TRANSPORT_CONNECTED, SESSION_DIR_IN, nullptr));
    request(s, SESSION_REQ_CONNECT, u);
    // A Refuse answers the Connect that was just sent, so it is received in that state. The aborts
    // are received in data transfer, and the state is set by hand to get there.
    if (c.type != SPDU_TYPE_REFUSE) s->state = SESSION_STATE_DATA;
    SPDU_Params p = reasonRecord(c.type, c.reason);
    EXPECT_EQ(c.result, receive(s, p)) << c.type << "/" << c.reason;
    SPDU_Param_FreeDataBlock(&p, nullptr);
    uint32_t source = 0, reason = 0;
    // The parameters can be read only once the session is released or aborted, so this call also
    // shows that the SPDU ended the connection.
    ASSERT_EQ(0, SESSION_AbortParam_Get(s, &source, &reason, nullptr));
    EXPECT_EQ(c.source, source);
    EXPECT_EQ(c.reason, reason);
    // Starts at 1 so that a call that forgot to write its result would fail the check for 0.
    uint8_t finished = 1;
    SESSION_IsFinished(s, &finished, nullptr);
    EXPECT_EQ(0, finished);  // released, but not in order
  }
}

TEST(SessionIncoming, ExceptionsAndExpeditedData) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  Unit u;
  connectInitiator(s, u);
  request(s, SESSION_REQ_DATA, u);  // turn 0: waiting

  SPDU_Params report = reasonRecord(SPDU_TYPE_EXCEPTION_REPORT, 3);
  // An exception report does not end the connection. It returns the turn, which is what allows the
  // next data request below.
  EXPECT_EQ(uint32_t{SESSION_RESULT_EXCEPTION}, receive(s, report));
  SPDU_Param_FreeDataBlock(&report, nullptr);
  uint32_t reason = 0;
  ASSERT_EQ(0, SESSION_ExcRptParam_Get(s, &reason, nullptr));
  EXPECT_EQ(3u, reason);
  EXPECT_EQ(1, s->turn);

  request(s, SESSION_REQ_DATA, u);
  // The first byte tells the two records apart. 0x01 with counter 3 is the answer to a cancel and
  // counts as a normal reply; 0x02 is an abort with a reason, here 9, and is reported as an
  // exception.
  const uint8_t echo[] = {0x01, 0, 0, 0, 3};
  const uint8_t endpointAbort[] = {0x02, 0, 0, 0, 9};
  SPDU_Params p{};
  ASSERT_EQ(0, SPDU_Param_ExpData_Put(&p, echo, sizeof echo, nullptr));
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, receive(s, p));
  SPDU_Param_FreeDataBlock(&p, nullptr);
  ASSERT_EQ(0, SPDU_Param_ExpData_Put(&p, endpointAbort, sizeof endpointAbort, nullptr));
  EXPECT_EQ(uint32_t{SESSION_RESULT_EXCEPTION}, receive(s, p));
  SPDU_Param_FreeDataBlock(&p, nullptr);
  ASSERT_EQ(0, SESSION_ExcRptParam_Get(s, &reason, nullptr));
  // The reason from the expedited data goes to the same place as that of an exception report, so 9
  // replaces the earlier 3.
  EXPECT_EQ(9u, reason);
  uint8_t record[5];
  // The builder has to produce the very bytes that the receiving side was just shown to
  // understand.
  ASSERT_EQ(0, SESSION_ExpDataAbort_Build(record, sizeof record, 9, nullptr));
  EXPECT_EQ(0, std::memcmp(record, endpointAbort, 5));
}

TEST(SessionIncoming, WrongRoleAndWrongOrder) {
  crvtest::Session r(SESSION_ROLE_RESPONDER);
  crvtest::Session i(SESSION_ROLE_INITIATOR);
  Unit u;
  SPDU_Params data{SPDU_TYPE_DATA_WHOLE, nullptr};
  SPDU_Params notFinished{SPDU_TYPE_NOT_FINISHED, nullptr};
  SPDU_Params piece{SPDU_TYPE_DATA_FIRST, nullptr};
  uint32_t out = 0;
  crvtest::Stack stack;
  // Roles are checked before the SPDU is looked at: a responder takes no replies (24) and an
  // initiator builds none (23).
  EXPECT_EQ(1, SESSION_HandleIncomingReply(r, u.framing, &data, &out, stack));
  EXPECT_EQ(1, SESSION_HandleUserReply(i, SESSION_REPLY_DATA, 1, 1, u.framing, &data, stack));
  // Data transfer without the turn is where an initiator waits for a reply, so what fails next is
  // the SPDU and not the moment.
  i->state = SESSION_STATE_DATA;
  i->turn = 0;
  EXPECT_EQ(1, SESSION_HandleIncomingReply(i, u.framing, &notFinished, &out, stack));
  EXPECT_EQ(1, SESSION_HandleIncomingReply(i, u.framing, &piece, &out, stack));
  // Not Finished is a known SPDU that has no place in this state (15, 15). The first piece of
  // segmented data is turned away for its type (12, 18).
  EXPECT_EQ((std::vector<int32_t>{24, 23, 15, 15, 12, 18}), recordIds(stack));

  // An initiator in data transfer without the turn receiving a Connect: no row, turn to this side.
  SPDU_Params connect{};
  SPDU_Selector none{};
  ASSERT_EQ(0, SPDU_Param_Connect_Put(&connect, 0x35, &none, &none, 0x0E, 1, 1, nullptr));
  i->turn = 0;
  crvtest::Stack again;
  EXPECT_EQ(1, SESSION_HandleIncomingRequest(i, u.framing, &connect, &out, again));
  EXPECT_EQ((std::vector<int32_t>{15, 15}), recordIds(again));
  // The turn changes although the call failed, so a caller cannot take a failure to mean that the
  // session is as it was before.
  EXPECT_EQ(1, i->turn);
  SPDU_Param_FreeDataBlock(&connect, nullptr);
}

// The responder's side: a Connect is taken over and answered, requests are counted and their
// ids echoed, a cancel's counter is kept until it is answered.
TEST(SessionResponder, ConnectAcceptRequestsAndCancel) {
  crvtest::Session r(SESSION_ROLE_RESPONDER);
  r->maxTduInitiator = r->maxTduResponder = 0x7FFFFFFF;
  ASSERT_EQ(0, SESSION_Protocol(r, SESSION_EV_TRANSPORT_CONNECTED, SESSION_DIR_IN, nullptr));
  // in stands for what arrives and out for what is sent back. They are separate so that the id in
  // a reply has to come from the argument and not from a framing that already held it.
  Unit in(1);
  in.framing->protocol = SESSION_CONV_GIOP;
  in.framing->major = 1;
  in.framing->minor = 0;
  in.framing->messageType = PKTLIB_MSG_REQUEST;
  SPDU_Params connect{};
  SPDU_Selector calling{6, {127, 0, 0, 1, 0x30, 0x39}};
  SPDU_Selector none{};
  ASSERT_EQ(0, SPDU_Param_Connect_Put(&connect, 0x35, &calling, &none, 0x02, 4096, 8192, nullptr));
  uint32_t type = 0;
  // Any value but 0 would do; it makes the reset by the Connect visible.
  r->value25 = 5;
  ASSERT_EQ(0, SESSION_HandleIncomingRequest(r, in.framing, &connect, &type, nullptr));
  // The checks that follow read the session after the record is gone, so what the Connect brought
  // has to have been copied.
  SPDU_Param_FreeDataBlock(&connect, nullptr);
  EXPECT_EQ(uint32_t{SESSION_REQ_CONNECT}, type);
  EXPECT_EQ(SESSION_STATE_R_CONNECT_RCVD, r->state);
  EXPECT_EQ(6, r->calling.length);
  EXPECT_EQ(0x02u, r->protocolOptions);
  EXPECT_EQ(4096u, r->maxTduInitiator);
  EXPECT_EQ(0u, r->value25);
  EXPECT_EQ(0u, r->conversation.minor);  // answers in the initiator's framing

  Unit out(1);
  // The arguments after the kind are the id of the request being answered and the status. Status 1
  // is a positive answer; RefusalsAndNegativeReplies shows what 0 does.
  ASSERT_EQ(0, SESSION_HandleUserReply(r, SESSION_REPLY_CONNECT, 1, 1, out.framing, &out.params, nullptr));
  ASSERT_EQ(uint32_t{SPDU_TYPE_ACCEPT}, out.params.type);
  EXPECT_EQ(uint32_t{PKTLIB_MSG_REPLY}, out.framing->messageType);
  EXPECT_EQ(1u, out.framing->requestId);
  EXPECT_EQ(26u, r->probesPerKilobyte);  // 1024 / 39, the size of a probe in GIOP with the defaults
  uint32_t tduI = 0;
  // The Connect reader also reads an Accept, and a null skips a value. The 4096 is the negotiated
  // size, taken from the Connect, and not the limit this responder began with.
  ASSERT_EQ(0, SPDU_Param_Connect_Get(&out.params, nullptr, nullptr, nullptr, nullptr, &tduI, nullptr, nullptr));
  EXPECT_EQ(4096u, tduI);

  SPDU_Params data{SPDU_TYPE_DATA_WHOLE, nullptr};
  in.framing->requestId = 2;
  ASSERT_EQ(0, SESSION_HandleIncomingRequest(r, in.framing, &data, &type, nullptr));
  EXPECT_EQ(uint32_t{SESSION_REQ_DATA}, type);
  // A received data request gives the responder the turn. It keeps the turn until its data reply
  // goes out, and in between the initiator may send a cancel.
  EXPECT_EQ(1, r->turn);
  uint8_t allowed = 0;
  SESSION_IsCancelAllowed(r, &allowed, nullptr);
  EXPECT_EQ(1, allowed);

  // Names request 2, the data request that is still open.
  const uint8_t cancel[] = {0x01, 0, 0, 0, 2};
  SPDU_Params expedited{};
  ASSERT_EQ(0, SPDU_Param_ExpData_Put(&expedited, cancel, sizeof cancel, nullptr));
  ASSERT_EQ(0, SESSION_HandleIncomingRequest(r, in.framing, &expedited, &type, nullptr));
  SPDU_Param_FreeDataBlock(&expedited, nullptr);
  EXPECT_EQ(uint32_t{SESSION_REQ_EXPEDITED}, type);
  uint32_t counter = 0;
  ASSERT_EQ(0, SESSION_Attribute_Get(r, SESSION_ATTR_CANCEL_COUNTER, &counter, 4, nullptr, nullptr));
  EXPECT_EQ(2u, counter);
  out.reset();
  // The echo returns the counter of the cancel, so the initiator can match it. Building it also
  // clears cancelPending, which is why the wait below returns at once.
  ASSERT_EQ(0, SESSION_HandleUserReply(r, SESSION_REPLY_EXPEDITED, 2, 1, out.framing, &out.params, nullptr));
  uint8_t echoed[16];
  size_t length = 0;
  ASSERT_EQ(0, SPDU_Param_ExpData_Get(&out.params, echoed, sizeof echoed, &length, nullptr));
  EXPECT_EQ((std::vector<uint8_t>{0x01, 0, 0, 0, 2}), std::vector<uint8_t>(echoed, echoed + length));
  EXPECT_EQ(0, r->cancelPending);
  EXPECT_EQ(0, SESSION_WaitForCancelOff(r, 1, nullptr));

  out.reset();
  // The data request is answered after the cancel's echo and under its own id, 2. Only this reply
  // gives the turn back.
  ASSERT_EQ(0, SESSION_HandleUserReply(r, SESSION_REPLY_DATA, 2, 1, out.framing, &out.params, nullptr));
  EXPECT_EQ(uint32_t{SPDU_TYPE_DATA_WHOLE}, out.params.type);
  EXPECT_EQ(2u, out.framing->requestId);
  EXPECT_EQ(0, r->turn);
  EXPECT_EQ(3u, r->replyCounter);  // Accept, cancel echo, data
  EXPECT_EQ(3u, r->requestsReceived);  // Connect, data and cancel came as Request messages
}

TEST(SessionResponder, RefusalsAndNegativeReplies) {
  struct Case {
    uint32_t kind, status, spdu, source, reason;
  };
  // A Connect answered with status 0 becomes a Refuse with reason 42. An explicit refusal uses
  // reason 6 whatever its status, and both release the session.
  const Case cases[] = {{SESSION_REPLY_CONNECT, 0, SPDU_TYPE_REFUSE, 6, 42},
                        {SESSION_REPLY_REFUSE, 1, SPDU_TYPE_REFUSE, 6, 6}};
  for (const Case& c : cases) {
    crvtest::Session r(SESSION_ROLE_RESPONDER);
    r->state = SESSION_STATE_R_CONNECT_RCVD;
    r->turn = 1;
    Unit out(1);
    ASSERT_EQ(0, SESSION_HandleUserReply(r, c.kind, 1, c.status, out.framing, &out.params, nullptr));
    EXPECT_EQ(c.spdu, out.params.type);
    uint32_t reason = 0;
    ASSERT_EQ(0, SPDU_Param_Reason_Get(&out.params, &reason, nullptr));
    EXPECT_EQ(c.reason, reason);
    EXPECT_EQ(c.source, r->abortSource);
    EXPECT_EQ(SESSION_STATE_RELEASED, r->state);
  }
  crvtest::Session r(SESSION_ROLE_RESPONDER);
  r->state = SESSION_STATE_DATA;
  r->turn = 1;
  Unit out(1);
  // A negative status on data sends no data: the reply turns into a provider abort with reason 58.
  ASSERT_EQ(0, SESSION_HandleUserReply(r, SESSION_REPLY_DATA, 5, 0, out.framing, &out.params, nullptr));
  EXPECT_EQ(uint32_t{SPDU_TYPE_PROVIDER_ABORT}, out.params.type);
  uint32_t reason = 0;
  ASSERT_EQ(0, SPDU_Param_Reason_Get(&out.params, &reason, nullptr));
  EXPECT_EQ(58u, reason);

  crvtest::Session e(SESSION_ROLE_RESPONDER);
  e->state = SESSION_STATE_DATA;
  e->turn = 0;
  crvtest::Stack stack;
  out.reset();
  // No reason has been set for the report, so it is refused with 36. The kind 4 on the next line
  // is unknown and gives 14 and 22.
  EXPECT_EQ(1, SESSION_HandleUserReply(e, SESSION_REPLY_EXCEPTION_REPORT, 5, 1, out.framing, &out.params, stack));
  EXPECT_EQ(1, SESSION_HandleUserReply(e, 4, 5, 1, out.framing, &out.params, stack));
  EXPECT_EQ((std::vector<int32_t>{36, 14, 22}), recordIds(stack));
  ASSERT_EQ(0, SESSION_ExcRptParam_Set(e, 3, nullptr));
  // State and turn are set again so that the good case does not depend on what the two refused
  // calls left behind.
  e->state = SESSION_STATE_DATA;
  e->turn = 0;
  out.reset();
  ASSERT_EQ(0, SESSION_HandleUserReply(e, SESSION_REPLY_EXCEPTION_REPORT, 5, 1, out.framing, &out.params, nullptr));
  EXPECT_EQ(uint32_t{SPDU_TYPE_EXCEPTION_REPORT}, out.params.type);
}

TEST(SessionKey, RegisteredOnceAndTheSessionIdNeedsEightBytes) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  crvtest::Stack stack;
  const uint8_t seven[] = {1, 2, 3, 4, 5, 6, 7};
  const uint8_t eight[] = {1, 2, 3, 4, 0, 0, 0x12, 0x34};
  uint32_t id = 0;
  EXPECT_EQ(1, SESSION_Key_SessionId_Get(s, &id, stack));  // no key yet
  // A key of length 0 is refused (3) and does not count as registered, so the seven-byte key can
  // still follow.
  EXPECT_EQ(1, SESSION_Key_Register(s, seven, 0, stack));
  ASSERT_EQ(0, SESSION_Key_Register(s, seven, sizeof seven, stack));
  // A second key does not replace the first (31); it has to be deregistered before another is
  // accepted.
  EXPECT_EQ(1, SESSION_Key_Register(s, eight, sizeof eight, stack));
  EXPECT_EQ(1, SESSION_Key_SessionId_Get(s, &id, stack));  // shorter than 8: no id, nothing read past it
  EXPECT_EQ((std::vector<int32_t>{32, 3, 31, 32}), recordIds(stack));
  ASSERT_EQ(0, SESSION_Key_Deregister(s, nullptr));
  EXPECT_EQ(1, SESSION_Key_Deregister(s, stack));
  ASSERT_EQ(0, SESSION_Key_Register(s, eight, sizeof eight, nullptr));
  ASSERT_EQ(0, SESSION_Key_SessionId_Get(s, &id, nullptr));
  // The id is the last four of the eight bytes, high byte first: 0, 0, 0x12, 0x34 gives 0x1234.
  // The leading 1, 2, 3, 4 play no part.
  EXPECT_EQ(0x1234u, id);
  SPDU_SessionKey view{};
  ASSERT_EQ(0, SESSION_Key_Get(s, &view, nullptr));
  EXPECT_EQ(8u, view.length);
  EXPECT_EQ(0, std::memcmp(view.data, eight, 8));

  // Dropped with the Disconnect.
  s->state = SESSION_STATE_I_FINISH_SENT;
  s->turn = 0;
  SPDU_Params disconnect{SPDU_TYPE_DISCONNECT, nullptr};
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, receive(s, disconnect));
  EXPECT_EQ(nullptr, s->keyData);
  uint8_t finished = 0;
  SESSION_IsFinished(s, &finished, nullptr);
  EXPECT_EQ(1, finished);
}

TEST(SessionAbort, ParametersRangesAndTheAbortedState) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  crvtest::Stack stack;
  EXPECT_EQ(1, SESSION_Abort(s, stack));
  // 0 and 7 lie just outside the sources, since 6 is in use. In the third call the source is good
  // and 62 is the reason that goes too far, which has its own error, 5.
  EXPECT_EQ(1, SESSION_AbortParam_Set(s, 0, 1, stack));
  EXPECT_EQ(1, SESSION_AbortParam_Set(s, 7, 1, stack));
  EXPECT_EQ(1, SESSION_AbortParam_Set(s, 1, 62, stack));
  uint32_t source = 0, reason = 0;
  EXPECT_EQ(1, SESSION_AbortParam_Get(s, &source, &reason, stack));  // not released or aborted
  EXPECT_EQ((std::vector<int32_t>{35, 6, 6, 5, 15}), recordIds(stack));

  s->state = SESSION_STATE_DATA;
  const uint8_t key[] = {9, 9};
  ASSERT_EQ(0, SESSION_Key_Register(s, key, 2, nullptr));
  // The parameters have to be set before the abort; the first call of this test failed for want of
  // them.
  ASSERT_EQ(0, SESSION_AbortParam_Set(s, 2, 17, nullptr));
  ASSERT_EQ(0, SESSION_Abort(s, nullptr));
  EXPECT_EQ(SESSION_STATE_ABORTED, s->state);
  // The abort keeps the state it interrupted and drops the key, so nothing of the key outlives the
  // connection.
  EXPECT_EQ(SESSION_STATE_DATA, s->stateBeforeAbort);
  EXPECT_EQ(nullptr, s->keyData);
  uint8_t aborted = 0;
  SESSION_IsAborted(s, &aborted, nullptr);
  EXPECT_EQ(1, aborted);
  ASSERT_EQ(0, SESSION_AbortParam_Get(s, &source, &reason, nullptr));
  EXPECT_EQ(2u, source);
  EXPECT_EQ(17u, reason);
}

TEST(SessionLifecycle, DestroyOnlyWhenNotConnected) {
  SESSION_Defaults d = crvtest::sessionDefaults();
  SESSION_Handle* s = nullptr;
  ASSERT_EQ(0, SESSION_Create(nullptr, nullptr, &d, &s, SESSION_ROLE_INITIATOR, nullptr));
  crvtest::Stack stack;
  s->state = SESSION_STATE_DATA;
  // A refused destroy leaves the session whole, which is why the same handle can be closed and
  // destroyed below.
  EXPECT_EQ(1, SESSION_Destroy(s, stack));
  EXPECT_EQ(std::vector<int32_t>{15}, recordIds(stack));
  s->state = SESSION_STATE_CLOSED;
  EXPECT_EQ(0, SESSION_Destroy(s, nullptr));

  // A channel left open is reported, and the session is gone all the same.
  ASSERT_EQ(0, SESSION_Create(nullptr, nullptr, &d, &s, SESSION_ROLE_INITIATOR, nullptr));
  TrEndPoint endpoint{};
  endpoint.kind = TREP_KIND_ACTIVE;
  ASSERT_EQ(0, SESSION_TransportChannel_Open(s->firstChannel, &endpoint, nullptr));
  s->state = SESSION_STATE_CLOSED;
  crvtest::Stack open;
  // The return value is 1, yet the handle is no longer valid. A caller that tried again after this
  // failure would use freed memory.
  EXPECT_EQ(1, SESSION_Destroy(s, open));
  EXPECT_EQ((std::vector<int32_t>{80, 82}), recordIds(open));

  crvtest::Stack bad;
  // Only the two roles are accepted, and 2 is neither of them.
  EXPECT_EQ(1, SESSION_Create(nullptr, nullptr, &d, &s, 2, bad));
  // Every allocation of a creation may fail; each failure leaves nothing behind (the sanitizer
  // build checks the leaks).
  int failures = 0;
  // Each round makes a later allocation fail, until n is greater than the number a creation needs
  // and it succeeds. That session is destroyed and the loop ends.
  for (int n = 1; n < 20; ++n) {
    crvtest::Stack oom;
    int rc = 0;
    {
      // Lives in its own block so that allocations work again before the session is destroyed or
      // the errors are checked.
      crvtest::FailAllocation fail(n);
      rc = SESSION_Create(nullptr, nullptr, &d, &s, SESSION_ROLE_RESPONDER, oom);
    }
    if (rc == 0) {
      EXPECT_EQ(0, SESSION_Destroy(s, nullptr));
      break;
    }
    ++failures;
    EXPECT_EQ(nullptr, s);
    EXPECT_GE(oom.count(), 1);
  }
  EXPECT_GE(failures, 3);  // the session and its two channel records
}

TEST(SessionLifecycle, SecondChannelNeedsItsOption) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  crvtest::Stack stack;
  // Without the bit 0x02 there is no second channel. Asking whether it is open is still a valid
  // question with the answer 0, while getting or closing it is an error (72).
  s->protocolOptions = 0x04;
  uint8_t open = 1;
  EXPECT_EQ(0, SESSION_SecondChannel_IsOpen(s, &open, stack));
  EXPECT_EQ(0, open);
  TrEndPoint* endpoint = nullptr;
  EXPECT_EQ(1, SESSION_SecondChannel_Get(s, &endpoint, stack));
  EXPECT_EQ(1, SESSION_SecondChannel_Close(s, stack));
  s->protocolOptions = 0x02;
  EXPECT_EQ(1, SESSION_SecondChannel_Close(s, stack));  // not open
  EXPECT_EQ((std::vector<int32_t>{72, 72, 81, 82}), recordIds(stack));
  // A time-out of 0 is refused even though no cancel is pending.
  EXPECT_EQ(1, SESSION_WaitForCancelOff(s, 0, stack));
  // With the channel already closed there is nothing to wait for, so the call succeeds without
  // using its second.
  s->secondChannel->open = 0;
  EXPECT_EQ(0, SESSION_SecondChannel_WaitForClose(s, 1, nullptr));
}

}  // namespace

namespace {

// The waits release the session's lock and wake when another thread ends what they wait for.
TEST(SessionWaits, WakeUpsFromAnotherThread) {
  crvtest::Session s(SESSION_ROLE_RESPONDER);
  s->state = SESSION_STATE_DATA;
  s->turn = 1;
  // Both conditions hold before the thread starts, so neither wait can succeed until the thread
  // has ended them.
  s->cancelPending = 1;
  s->cancelCounter = 7;
  s->protocolOptions = SESSION_OPT_SECOND_CHANNEL;
  s->secondChannel->open = 1;
  // The order of the threads does not matter: if this one is done first, the waits find their
  // conditions already met. It passes no error stack, so the stack below is used by one thread
  // only.
  std::thread other([&] {
    // Answering the cancel and closing the second channel, each under the lock the waiters gave up.
    Unit out(1);
    EXPECT_EQ(0, SESSION_HandleUserReply(s, SESSION_REPLY_EXPEDITED, 7, 1, out.framing, &out.params, nullptr));
    EXPECT_EQ(0, SESSION_SecondChannel_NotifyClose(s, nullptr));
    EXPECT_EQ(0, SESSION_NotifyStop(s, nullptr));
  });
  crvtest::Stack stack;
  EXPECT_EQ(0, SESSION_WaitForCancelOff(s, 10, stack));
  EXPECT_EQ(0, SESSION_SecondChannel_WaitForClose(s, 10, stack));
  // The join has to come before runState is read, because the waits return without waiting for
  // SESSION_NotifyStop.
  other.join();
  EXPECT_EQ(SESSION_RUN_STOPPED, s->runState);
  EXPECT_EQ(0, stack.count());

  // Nobody answers: the wait gives up after its second.
  s->cancelPending = 1;
  crvtest::Stack timedOut;
  EXPECT_EQ(1, SESSION_WaitForCancelOff(s, 1, timedOut));
  EXPECT_EQ(std::vector<int32_t>{SESSION_ERR_LOCK}, recordIds(timedOut));
  EXPECT_EQ(1, SESSION_WaitForCancelOff(s, 1, nullptr));  // without a stack too
}

// An out-of-memory record the caller's stack held before the wait is no failure of the wait: it
// still runs to its time-out, drops the records of its slices and leaves the caller's record.
TEST(SessionWaits, AnOldOutOfMemoryRecordDoesNotCutTheWaitShort) {
  crvtest::Session s(SESSION_ROLE_RESPONDER);
  s->cancelPending = 1;
  crvtest::Stack stack;
  ERRLIB_PUSH(stack, 1, ERRLIB_ORIGIN_MEMORY, nullptr, "malloc", "caller.cpp", nullptr);
  // Makes sure the record really set the mark; without it the test would pass without trying
  // anything.
  ASSERT_EQ(1, stack.get()->emergencySet);
  EXPECT_EQ(1, SESSION_WaitForCancelOff(s, 1, stack));
  // Read without an origin, recordIds leaves out the caller's memory record, so the time-out is
  // the only entry here.
  EXPECT_EQ(std::vector<int32_t>{SESSION_ERR_LOCK}, recordIds(stack));
  EXPECT_EQ(std::vector<int32_t>{}, recordIds(stack, ERRLIB_ORIGIN_STATE)) << "the slices' records are dropped";
  EXPECT_EQ(1, stack.get()->emergencySet);
}

TEST(SessionLifecycle, TheSessionsNodeLivesUnderItsOwner) {
  CNTXT_Context* root = nullptr;
  ASSERT_EQ(0, CNTXT_CreateRoot(&root, 1, nullptr));
  SESSION_Defaults d = crvtest::sessionDefaults();
  SESSION_Handle* s = nullptr;
  // The context given here becomes the parent of the session's node.
  ASSERT_EQ(0, SESSION_Create(nullptr, root, &d, &s, SESSION_ROLE_INITIATOR, nullptr));
  ASSERT_NE(nullptr, s->node);
  EXPECT_EQ(CNTXT_TYPE_SESSION, s->node->type);
  void* data = nullptr;
  ASSERT_EQ(0, CNTXT_GetUserData(s->node, &data, nullptr));
  // The node leads back to its session, so code that walks the tree can find the handle.
  EXPECT_EQ(s, data);
  int32_t live = 0;
  ASSERT_EQ(0, CNTXT_CountAllInstances(root, &live, nullptr));
  // The root does not count itself: one session gives 1, and destroying it gives 0.
  EXPECT_EQ(1, live);
  // The session goes before the root, since its node hangs below it.
  EXPECT_EQ(0, SESSION_Destroy(s, nullptr));
  ASSERT_EQ(0, CNTXT_CountAllInstances(root, &live, nullptr));
  EXPECT_EQ(0, live);
  CNTXT_Exit(root, 1, nullptr);
}

TEST(SessionAttributes, TlsInformationOnlyOnAnOpenConnection) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  uint8_t info[256];
  crvtest::Stack stack;
  EXPECT_EQ(1, SESSION_Attribute_Get(s, SESSION_ATTR_TLS_CONNECTION_INFO, info, sizeof info, nullptr, stack));
  s->state = SESSION_STATE_DATA;  // but no channel open
  EXPECT_EQ(1, SESSION_Attribute_Get(s, SESSION_ATTR_TLS_CONNECTION_INFO, info, sizeof info, nullptr, stack));
  // Each failed call leaves a cause and then 106. The cause is 15 when the state is wrong and 9
  // when the state fits but no channel is open.
  EXPECT_EQ((std::vector<int32_t>{15, 106, 9, 106}), recordIds(stack));
}

}  // namespace
