// Session attributes 1-26: which ids may be set and read, by role and state; the value lengths
// and their records; the text attributes and their buffers; protocol options, conversations and
// conversation strings; the message buffer's header room; the defaults of both roles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support/error_stack.h"
#include "support/session_fixture.h"
#include "vobb/bufmgr.h"
#include "vonet/session.h"

namespace {

using crvtest::recordIds;

// Exercises the set, get and is-set calls on session attributes by return code and by the exact
// error ids left on a stack. Each test builds its sessions from the fixture, which needs no
// transport; where a rule depends on the state, the test writes the state field of the handle
// directly. A stack keeps collecting records over several calls, so an expected list such as {15,
// 54, 24, 54} describes two failures in the order of the calls. In such pairs the cause comes
// first and an id tied to the attribute follows.
int setU32(SESSION_Handle* s, uint32_t id, uint32_t value, ERRLIB_ErrorStack* stack) {
  return SESSION_Attribute_Set(s, id, &value, sizeof value, stack);
}

// The odd starting value shows up in a comparison if the call fails to write one. The expectations
// are not fatal, so the caller still gets a value to compare after a failed read.
uint32_t getU32(SESSION_Handle* s, uint32_t id) {
  uint32_t value = 0xDEADBEEF;
  size_t length = 0;
  EXPECT_EQ(0, SESSION_Attribute_Get(s, id, &value, sizeof value, &length, nullptr)) << "attribute " << id;
  EXPECT_EQ(4u, length);
  return value;
}

// The terminating NUL is counted in the length, so a text of 64 characters is passed as 65 bytes.
int setText(SESSION_Handle* s, uint32_t id, const std::string& text, ERRLIB_ErrorStack* stack) {
  return SESSION_Attribute_Set(s, id, text.c_str(), text.size() + 1, stack);
}

TEST(SessionAttributes, DefaultsOfBothRoles) {
  crvtest::Session i(SESSION_ROLE_INITIATOR);
  crvtest::Session r(SESSION_ROLE_RESPONDER);
  EXPECT_EQ(211u, getU32(i, SESSION_ATTR_HEADER_ROOM));
  EXPECT_EQ(2u, getU32(i, SESSION_ATTR_TRANSPORT_PROTOCOL));
  // 0x0E is 0x02 + 0x04 + 0x08; the options test below relies on this starting value.
  EXPECT_EQ(0x0Eu, getU32(i, SESSION_ATTR_PROTOCOL_OPTIONS));
  EXPECT_EQ(0u, getU32(i, SESSION_ATTR_MAX_TDU_INITIATOR));  // the initiator ignores the block's sizes
  EXPECT_EQ(0xFFFFFFFFu, getU32(r, SESSION_ATTR_MAX_TDU_RESPONDER));
  EXPECT_EQ(uint32_t{SESSION_FU_OFFERED}, i->functionalUnits);
  EXPECT_EQ(0, i->calling.length);
  // The length is 0, yet byte 15 is a blank: an unset selector is padded with blanks and not with
  // zeros.
  EXPECT_EQ(' ', i->calling.bytes[15]);

  SESSION_Conversation c{};
  size_t length = 0;
  ASSERT_EQ(0, SESSION_Attribute_Get(i, SESSION_ATTR_CONVERSATION, &c, sizeof c, &length, nullptr));
  // Three numbers of four bytes each: protocol, major and minor.
  EXPECT_EQ(12u, length);
  EXPECT_EQ(SESSION_CONV_GIOP, c.protocol);
  EXPECT_EQ(1u, c.major);
  EXPECT_EQ(1u, c.minor);

  // Holds the longest object key, 64 characters, and its NUL.
  char text[65];
  ASSERT_EQ(0, SESSION_Attribute_Get(i, SESSION_ATTR_OBJECT_KEY, text, sizeof text, &length, nullptr));
  EXPECT_STREQ("IIOP:cvx::", text);
  // Text lengths are reported with the NUL: ten characters and one more.
  EXPECT_EQ(11u, length);
  ASSERT_EQ(0, SESSION_Attribute_Get(r, SESSION_ATTR_OPERATION, text, sizeof text, &length, nullptr));
  EXPECT_STREQ("VSP", text);
}

// Ids that cannot be set, cannot be read, or do not exist; lengths that do not fit.
TEST(SessionAttributes, IdsAndLengthsRefused) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  uint32_t value = 0;
  struct Case {
    bool set;
    uint32_t id;
    size_t length;
    // The expected records in order. A zero length leaves two of them, 4 and then 57; another
    // wrong length leaves 57 alone.
    std::vector<int32_t> ids;
  };
  // Id 56 stands for an id outside 1 to 26 or one that is closed in this direction: 11 can be read
  // but not set, 4 can be set but not read. Too long is refused like too short: attribute 14 fails
  // with 3 bytes on set and with 8 on get.
  const Case cases[] = {
      {true, 0, 4, {56}},   {true, 27, 4, {56}},  {false, 0, 4, {56}},  {false, 27, 4, {56}},
      {true, 11, 4, {56}},  {true, 15, 4, {56}},  {true, 6, 4, {56}},   {true, 22, 4, {56}},
      {false, 4, 17, {56}}, {false, 5, 17, {56}}, {false, 26, 4, {56}}, {true, 13, 2, {57}},
      {true, 13, 0, {4, 57}}, {false, 11, 8, {57}}, {false, 11, 0, {4, 57}}, {false, 16, 4, {57}},
      {true, 16, 16, {57}}, {true, 4, 16, {57}},  {true, 14, 3, {57}},  {false, 14, 8, {57}},
  };
  // Larger than the greatest length in the table, 17, so even a call that accepted a bad length
  // would stay inside it.
  uint8_t buffer[32] = {};
  for (const Case& c : cases) {
    // A new stack for each case, because records of earlier cases would otherwise appear in the
    // comparison.
    crvtest::Stack stack;
    int rc = c.set ? SESSION_Attribute_Set(s, c.id, buffer, c.length, stack)
                   : SESSION_Attribute_Get(s, c.id, buffer, c.length, nullptr, stack);
    EXPECT_EQ(1, rc) << (c.set ? "set " : "get ") << c.id;
    EXPECT_EQ(c.ids, recordIds(stack)) << (c.set ? "set " : "get ") << c.id;
  }
  (void)value;
}

TEST(SessionAttributes, ServiceUrlIsCopiedAndReadIntoABufferThatHoldsIt) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  crvtest::Stack stack;
  std::string url = "dbhost:7001";
  ASSERT_EQ(0, SESSION_Attribute_Set(s, SESSION_ATTR_SERVICE_URL, url.data(), url.size(), stack));  // no NUL given
  // Changing the caller's string after the call proves that the session holds its own copy; the
  // read below must still give the old text.
  url[0] = 'X';
  uint8_t set = 0;
  EXPECT_EQ(0, SESSION_Attribute_IsSet(s, SESSION_ATTR_SERVICE_URL, &set, stack));
  EXPECT_EQ(1, set);
  char text[12];
  size_t length = 0;
  // The text has 11 characters and needs 12 bytes with its NUL, so a buffer of 11 is one short
  // although the URL was set without a NUL.
  EXPECT_EQ(1, SESSION_Attribute_Get(s, SESSION_ATTR_SERVICE_URL, text, 11, &length, stack));
  EXPECT_EQ((std::vector<int32_t>{34, 54}), recordIds(stack));
  EXPECT_EQ(12u, length);  // the caller learns how much room it needs
  ASSERT_EQ(0, SESSION_Attribute_Get(s, SESSION_ATTR_SERVICE_URL, text, 12, &length, nullptr));
  EXPECT_STREQ("dbhost:7001", text);

  // Only an idle initiator takes a URL.
  crvtest::Stack refused;
  // Set by hand, which spares the test a real connection. The refusal for the state gives 15, the
  // one for the responder's role gives 24.
  s->state = SESSION_STATE_I_CONNECTED;
  EXPECT_EQ(1, setText(s, SESSION_ATTR_SERVICE_URL, "other:1", refused));
  crvtest::Session r(SESSION_ROLE_RESPONDER);
  EXPECT_EQ(1, setText(r, SESSION_ATTR_SERVICE_URL, "other:1", refused));
  EXPECT_EQ((std::vector<int32_t>{15, 54, 24, 54}), recordIds(refused));
}

TEST(SessionAttributes, ProtocolOptionsStayWithinTheirBits) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  crvtest::Stack stack;
  // Bit 0x01 lies outside the accepted options. The refused call must leave the old 0x0E in place,
  // which the next read checks.
  EXPECT_EQ(1, setU32(s, SESSION_ATTR_PROTOCOL_OPTIONS, 0x01, stack));
  EXPECT_EQ((std::vector<int32_t>{73, 63}), recordIds(stack));
  EXPECT_EQ(0x0Eu, getU32(s, SESSION_ATTR_PROTOCOL_OPTIONS));
  EXPECT_EQ(0, setU32(s, SESSION_ATTR_PROTOCOL_OPTIONS, 0x04, stack));
  EXPECT_EQ(0x04u, getU32(s, SESSION_ATTR_PROTOCOL_OPTIONS));

  // The responder decides between Connect and Accept.
  crvtest::Session r(SESSION_ROLE_RESPONDER);
  crvtest::Stack early;
  // Same value as in the accepted call below; just the state differs, so the refusal can come from
  // nothing else.
  EXPECT_EQ(1, setU32(r, SESSION_ATTR_PROTOCOL_OPTIONS, 0x02, early));
  r->state = SESSION_STATE_R_CONNECT_RCVD;
  EXPECT_EQ(0, setU32(r, SESSION_ATTR_PROTOCOL_OPTIONS, 0x02, stack));
}

TEST(SessionAttributes, TransportProtocolAndMaxTduSizes) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  crvtest::Stack stack;
  // The default is 2; 3 is refused as a value, with 51 as the cause.
  EXPECT_EQ(1, setU32(s, SESSION_ATTR_TRANSPORT_PROTOCOL, 3, stack));
  EXPECT_EQ((std::vector<int32_t>{51, 55}), recordIds(stack));
  EXPECT_EQ(0, setU32(s, SESSION_ATTR_MAX_TDU_INITIATOR, 0x7FFFFFFF, stack));
  EXPECT_EQ(0, setU32(s, SESSION_ATTR_MAX_TDU_RESPONDER, 4096, stack));
  EXPECT_EQ(4096u, getU32(s, SESSION_ATTR_MAX_TDU_RESPONDER));

  // The initiator above set both sizes in its starting state, while a responder is refused there
  // and has to be connected first.
  crvtest::Session r(SESSION_ROLE_RESPONDER);
  crvtest::Stack refused;
  EXPECT_EQ(1, setU32(r, SESSION_ATTR_MAX_TDU_INITIATOR, 100, refused));  // responder: only in state 4
  r->state = SESSION_STATE_R_CONNECTED;
  EXPECT_EQ(0, setU32(r, SESSION_ATTR_MAX_TDU_INITIATOR, 100, stack));
}

TEST(SessionAttributes, ConversationNeedsTwelveBytesAndAKnownVersion) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  struct Case {
    SESSION_Conversation c;
    bool ok;
  };
  // Protocol, major, minor. Protocol 0 takes 1.0 and 1.1 but not 1.2. Protocol 1 is looser on the
  // minor number of version 1, so 1.5 passes, but of version 2 it takes 2.0 and refuses 2.1.
  // Protocol 2 is unknown.
  const Case cases[] = {{{0, 1, 0}, true},  {{0, 1, 1}, true},  {{0, 1, 2}, false}, {{0, 2, 0}, false},
                        {{1, 1, 0}, true},  {{1, 2, 0}, true},  {{1, 1, 5}, true},  {{1, 2, 1}, false},
                        {{2, 1, 0}, false}};
  for (const Case& c : cases) {
    crvtest::Stack stack;
    EXPECT_EQ(c.ok ? 0 : 1, SESSION_Attribute_Set(s, SESSION_ATTR_CONVERSATION, &c.c, sizeof c.c, stack))
        << c.c.protocol << " " << c.c.major << "." << c.c.minor;
    if (!c.ok) {
      EXPECT_EQ((std::vector<int32_t>{86, 64}), recordIds(stack));
    }
  }
  // This value was accepted in the loop. Now the state is the cause, hence 15 in place of 86.
  SESSION_Conversation c{0, 1, 0};
  crvtest::Stack stack;
  s->state = SESSION_STATE_I_CONNECTED;
  EXPECT_EQ(1, SESSION_Attribute_Set(s, SESSION_ATTR_CONVERSATION, &c, sizeof c, stack));
  EXPECT_EQ((std::vector<int32_t>{15, 64}), recordIds(stack));
}

TEST(SessionAttributes, ConversationStrings) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t protocol, major, minor;
  };
  // A bare name brings its own default version: IIOP gives 1.1, VORN and CRVNT give 1.0. A
  // trailing dot with nothing behind it counts as a bare name. Names are matched with their case,
  // and GIOP is no valid name although the protocol constant is called that.
  const Case cases[] = {
      {"IIOP", true, 0, 1, 1},        {"IIOP.1.0", true, 0, 1, 0},   {"IIOP.1.2", false, 0, 0, 0},
      {"VORN.1.0", true, 1, 1, 0},    {"CRVNT", true, 1, 1, 0},      {"VORN", true, 1, 1, 0},
      {"GIOP", false, 0, 0, 0},       {"IIOP.", true, 0, 1, 1},      {"iiop", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // A new session for each text, so the default conversation is what a refused text must leave
    // behind.
    crvtest::Session s(SESSION_ROLE_INITIATOR);
    crvtest::Stack stack;
    EXPECT_EQ(c.ok ? 0 : 1, setText(s, SESSION_ATTR_CONVERSATION_STRING, c.text, stack)) << c.text;
    if (!c.ok) {
      EXPECT_EQ((std::vector<int32_t>{86, 88}), recordIds(stack)) << c.text;
      EXPECT_EQ(SESSION_CONV_GIOP, s->conversation.protocol);  // unchanged
      continue;
    }
    EXPECT_EQ(c.protocol, s->conversation.protocol) << c.text;
    EXPECT_EQ(c.major, s->conversation.major) << c.text;
    EXPECT_EQ(c.minor, s->conversation.minor) << c.text;
  }
}

TEST(SessionAttributes, ObjectKeyAndOperationAreBounded) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  crvtest::Stack stack;
  // The limits count characters without the NUL: 64 for the key and 32 for the operation. Each is
  // tried at the limit and one above, and the stack collects both refusals.
  EXPECT_EQ(0, setText(s, SESSION_ATTR_OBJECT_KEY, std::string(64, 'k'), stack));
  EXPECT_EQ(1, setText(s, SESSION_ATTR_OBJECT_KEY, std::string(65, 'k'), stack));
  EXPECT_EQ(0, setText(s, SESSION_ATTR_OPERATION, std::string(32, 'o'), stack));
  EXPECT_EQ(1, setText(s, SESSION_ATTR_OPERATION, std::string(33, 'o'), stack));
  EXPECT_EQ((std::vector<int32_t>{104, 66, 105, 74}), recordIds(stack));
  // The key of 65 characters was refused as a whole; it was not cut and stored.
  EXPECT_EQ(std::string(64, 'k'), s->objectKey);

  char text[65];
  size_t length = 0;
  crvtest::Stack small;
  // One byte less than the 65 that the key needs with its NUL. The length still reports the full
  // need.
  EXPECT_EQ(1, SESSION_Attribute_Get(s, SESSION_ATTR_OBJECT_KEY, text, 64, &length, small));
  EXPECT_EQ((std::vector<int32_t>{34, 66}), recordIds(small));
  EXPECT_EQ(65u, length);

  // A responder names its key before the transport is up, an initiator before connecting.
  crvtest::Session r(SESSION_ROLE_RESPONDER);
  EXPECT_EQ(0, setText(r, SESSION_ATTR_OBJECT_KEY, "srv", stack));
  r->state = SESSION_STATE_R_CONNECTED;
  crvtest::Stack late;
  EXPECT_EQ(1, setText(r, SESSION_ATTR_OPERATION, "x", late));
  EXPECT_EQ((std::vector<int32_t>{15, 74}), recordIds(late));
}

TEST(SessionAttributes, MessageBufferKeepsTheHeaderRoomFree) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  uint8_t bytes[300];
  // 210 is one below the default header room of 211, so this buffer is refused, while the next one
  // just reaches it. Both start with an offset of 7 to make a later reset visible.
  BUFMGR_Buf small{nullptr, bytes, 210, 7, 7, 0};
  BUFMGR_Buf fits{nullptr, bytes, 211, 7, 7, 0};
  // The attribute's value is the pointer itself, so the call gets the address of this variable and
  // the size of a pointer.
  BUFMGR_Buf* value = &small;
  crvtest::Stack stack;
  EXPECT_EQ(1, SESSION_Attribute_Set(s, SESSION_ATTR_MESSAGE_BUFFER, &value, sizeof value, stack));
  EXPECT_EQ((std::vector<int32_t>{70, 58}), recordIds(stack));
  BUFMGR_Buf* out = nullptr;
  crvtest::Stack none;
  // The refused buffer was not kept, so there is none to read, which gives 40.
  EXPECT_EQ(1, SESSION_Attribute_Get(s, SESSION_ATTR_MESSAGE_BUFFER, &out, sizeof out, nullptr, none));
  EXPECT_EQ((std::vector<int32_t>{40, 58}), recordIds(none));

  value = &fits;
  ASSERT_EQ(0, SESSION_Attribute_Set(s, SESSION_ATTR_MESSAGE_BUFFER, &value, sizeof value, stack));
  // Setting moves the offset from 7 to 0. Reading the attribute changes the buffer too: it puts
  // the offset behind the header room, at 211, and empties the payload, here from 50 bytes to 0.
  // Data must therefore be filled in after the read.
  EXPECT_EQ(0u, fits.payloadOffset);
  fits.payloadLength = 50;
  ASSERT_EQ(0, SESSION_Attribute_Get(s, SESSION_ATTR_MESSAGE_BUFFER, &out, sizeof out, nullptr, stack));
  EXPECT_EQ(&fits, out);
  EXPECT_EQ(211u, fits.payloadOffset);
  EXPECT_EQ(0u, fits.payloadLength);
}

TEST(SessionAttributes, CancelCounterNeedsAPendingCancelWithACounter) {
  crvtest::Session s(SESSION_ROLE_RESPONDER);
  uint32_t value = 0;
  crvtest::Stack stack;
  // Two conditions are tested one after the other: with no cancel pending the cause is 49, with a
  // cancel pending but no counter it is 71.
  EXPECT_EQ(1, SESSION_Attribute_Get(s, SESSION_ATTR_CANCEL_COUNTER, &value, 4, nullptr, stack));
  s->cancelPending = 1;
  EXPECT_EQ(1, SESSION_Attribute_Get(s, SESSION_ATTR_CANCEL_COUNTER, &value, 4, nullptr, stack));
  EXPECT_EQ((std::vector<int32_t>{49, 62, 71, 62}), recordIds(stack));
  s->cancelCounter = 9;
  EXPECT_EQ(9u, getU32(s, SESSION_ATTR_CANCEL_COUNTER));
  uint8_t set = 0;
  EXPECT_EQ(0, SESSION_Attribute_IsSet(s, SESSION_ATTR_CANCEL_COUNTER, &set, stack));
  EXPECT_EQ(1, set);
}

TEST(SessionAttributes, SelectorsBelongToTheConnectedSides) {
  crvtest::Session i(SESSION_ROLE_INITIATOR);
  // Six bytes, the IPv4 address and then the port with its high byte first: 0x1B59 is 27 * 256 +
  // 89 = 7001.
  SESSION_Selector sel{6, {127, 0, 0, 1, 0x1B, 0x59}};
  crvtest::Stack stack;
  EXPECT_EQ(1, SESSION_Attribute_Set(i, SESSION_ATTR_CALLING_SELECTOR, &sel, sizeof sel, stack));  // state 2
  i->state = SESSION_STATE_I_CONNECTED;
  EXPECT_EQ(0, SESSION_Attribute_Set(i, SESSION_ATTR_CALLING_SELECTOR, &sel, sizeof sel, stack));
  // One byte over the limit. The state is right by now, so the cause is 9 and not 15.
  SESSION_Selector tooLong{17, {}};
  EXPECT_EQ(1, SESSION_Attribute_Set(i, SESSION_ATTR_CALLING_SELECTOR, &tooLong, sizeof tooLong, stack));
  // Connected or not, the initiator may set its own calling selector here but not the called one.
  EXPECT_EQ(1, SESSION_Attribute_Set(i, SESSION_ATTR_CALLED_SELECTOR, &sel, sizeof sel, stack));
  EXPECT_EQ((std::vector<int32_t>{15, 59, 9, 59, 15, 59}), recordIds(stack));

  char text[64];
  size_t length = 0;
  ASSERT_EQ(0, SESSION_Attribute_Get(i, SESSION_ATTR_CALLING_ADDR_PORT, text, sizeof text, &length, nullptr));
  EXPECT_STREQ("127.0.0.1:7001", text);
  // Fourteen characters and the NUL.
  EXPECT_EQ(15u, length);
  crvtest::Stack unset;
  // The called selector was never stored, so there is no address to format and the call fails
  // instead of giving an empty text.
  EXPECT_EQ(1, SESSION_Attribute_Get(i, SESSION_ATTR_CALLED_ADDR_PORT, text, sizeof text, &length, unset));
  EXPECT_EQ((std::vector<int32_t>{9, 60}), recordIds(unset));
}

TEST(SessionAttributes, IsSetAndFreeValues) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  crvtest::Stack stack;
  // Starts as neither 0 nor 1, so the first check shows that the call really wrote its answer.
  uint8_t set = 9;
  EXPECT_EQ(0, SESSION_Attribute_IsSet(s, SESSION_ATTR_SERVICE_URL, &set, stack));
  EXPECT_EQ(0, set);
  EXPECT_EQ(0, SESSION_Attribute_IsSet(s, SESSION_ATTR_CALLING_SELECTOR, &set, stack));
  EXPECT_EQ(0, set);
  EXPECT_EQ(0, SESSION_Attribute_IsSet(s, SESSION_ATTR_TYPED_DATA_REPLIES, &set, stack));
  EXPECT_EQ(1, set);
  // Being readable is not enough for this call: 14 can be set and read, as shown below, yet asking
  // whether it is set is refused like the unknown ids 0 and 27.
  for (uint32_t id : {14u, 23u, 24u, 26u, 0u, 27u}) {
    crvtest::Stack refused;
    EXPECT_EQ(1, SESSION_Attribute_IsSet(s, id, &set, refused)) << id;
    EXPECT_EQ(std::vector<int32_t>{56}, recordIds(refused));
  }
  // Values 14 and 25 are kept as given, in any state.
  s->state = SESSION_STATE_DATA;
  EXPECT_EQ(0, setU32(s, SESSION_ATTR_VALUE14, 77, stack));
  EXPECT_EQ(0, setU32(s, SESSION_ATTR_VALUE25, 78, stack));
  EXPECT_EQ(77u, getU32(s, SESSION_ATTR_VALUE14));
  EXPECT_EQ(78u, getU32(s, SESSION_ATTR_VALUE25));
}

TEST(SessionAttributes, SslContextIsSetOnceBeforeTheConnection) {
  crvtest::Session s(SESSION_ROLE_INITIATOR);
  // A made-up address that must not be followed; the test needs just a pointer it can recognise
  // when it comes back.
  auto* context = reinterpret_cast<CVSSL_Context*>(0x1000);
  crvtest::Stack stack;
  ASSERT_EQ(0, SESSION_Attribute_Set(s, SESSION_ATTR_SSL_CONTEXT, &context, sizeof context, stack));
  // Even the same context is refused a second time, with the cause 15 that the state checks use as
  // well. The first pointer stays, as the read below shows.
  EXPECT_EQ(1, SESSION_Attribute_Set(s, SESSION_ATTR_SSL_CONTEXT, &context, sizeof context, stack));
  EXPECT_EQ((std::vector<int32_t>{15, 97}), recordIds(stack));
  CVSSL_Context* out = nullptr;
  ASSERT_EQ(0, SESSION_Attribute_Get(s, SESSION_ATTR_SSL_CONTEXT, &out, sizeof out, nullptr, stack));
  EXPECT_EQ(context, out);
}

}  // namespace
