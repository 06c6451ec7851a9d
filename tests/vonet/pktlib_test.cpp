// Packet framing: messages written against hand-made golden bytes and read back; the size
// cases of object key and operation; every refusal of a received front, header and
// request/reply header, with the chain of records it leaves and the buffer left untouched.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/error_stack.h"
#include "support/golden_records.h"
#include "support/strm_buffers.h"
#include "support/wire_vectors.h"
#include "vonet/pktlib.h"

using crvtest::Bytes;
using crvtest::bufferWithRoom;
using crvtest::cat;
using crvtest::payloadOf;

namespace {

const Bytes& vec(const std::string& name) { return crvtest::wireVector("pktlib/golden.txt", name); }

// Only ids with the packet layer's origin are kept, so CreateOutOfMemory sees one id here while
// the stack counts two records. The order runs from the innermost refusal to the public function
// that gave up.
std::vector<int32_t> ids(const crvtest::Stack& s) { return crvtest::recordIds(s, ERRLIB_ORIGIN_PACKET); }

// The helpers work on ctx. A test that wants another context to read swaps it in, and swaps it
// back so that TearDown destroys the first one. Argument 0 in SetUp makes ctx the side that does
// not receive requests.
class PktlibTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, PKTLIB_Create(&ctx, 0, stack));
  }
  void TearDown() override {
    for (BUFMGR_Buf* b : buffers) BUFMGR_Buf_Free(b, nullptr);
    PKTLIB_Destroy(ctx, stack);
  }
  // room is the free space in front of the payload and becomes payloadOffset: buf(32, {0xAA})
  // starts at offset 32 with length 1. The writers put their bytes there and move the offset down.
  // TearDown frees the buffer, so tests must not.
  BUFMGR_Buf* buf(size_t room, const Bytes& payload) {
    buffers.push_back(bufferWithRoom(mgr.get(), room, payload));
    return buffers.back();
  }
  // Sends the payload as one message of the context's type, in the documented order.
  Bytes frame(size_t room, const Bytes& body) {
    // A message is built from the inside out, each layer in front of what is there: request/reply
    // header, 8-byte header, 4-byte magic. The checks are EXPECT because ASSERT needs a function
    // that returns void.
    BUFMGR_Buf* b = buf(room, body);
    EXPECT_EQ(0, PKTLIB_Message_Put(ctx, b, stack));
    // Must come after Message_Put, since the size covers the request/reply header as well as the
    // body: 45 + 2 = 47 for the default request.
    ctx->size = b->payloadLength;
    EXPECT_EQ(0, PKTLIB_Header_Put(ctx, b, stack));
    EXPECT_EQ(0, PKTLIB_Protocol_Put(ctx, b, stack));
    return payloadOf(b);
  }
  // Reads magic, header and request/reply header; returns the remaining payload.
  int unframe(const Bytes& message, Bytes* rest, uint8_t continuation = 0) {
    BUFMGR_Buf* b = buf(0, message);
    // The layers are read in the reverse order of writing. The return value names the first one
    // that failed, with the same numbers as RxCase::failsAt, and rest is then left as it was.
    if (PKTLIB_Protocol_Get(ctx, b, stack) != 0) return 1;
    if (PKTLIB_Header_Get(ctx, b, continuation, stack) != 0) return 2;
    if (PKTLIB_Message_Get(ctx, b, stack) != 0) return 3;
    *rest = payloadOf(b);
    return 0;
  }

  crvtest::BufferManager mgr;
  crvtest::Stack stack;
  PKTLIB_Cntxt* ctx = nullptr;
  std::vector<BUFMGR_Buf*> buffers;
};

TEST_F(PktlibTest, NewContextHasTheDefaults) {
  EXPECT_EQ(PKTLIB_PROTOCOL_GIOP, ctx->protocol);
  EXPECT_EQ(1u, ctx->major);
  EXPECT_EQ(1u, ctx->minor);
  EXPECT_EQ(0u, ctx->requestId);
  EXPECT_EQ(1, ctx->responseExpected);
  EXPECT_EQ(PKTLIB_FRAG_WHOLE, ctx->fragmentState);
  EXPECT_EQ(1, ctx->byteOrder);
  EXPECT_EQ(0, ctx->receivesRequests);
  EXPECT_STREQ("IIOP:cvx::", ctx->objectKey);
  EXPECT_STREQ("VSP", ctx->operation);
  EXPECT_EQ(nullptr, ctx->exception);
}

TEST_F(PktlibTest, DefaultRequestIsTheGoldenMessage) {
  ctx->messageType = PKTLIB_MSG_REQUEST;
  ctx->requestId = 7;
  EXPECT_EQ(vec("giop_request_default"), frame(64, {0xAA, 0xBB}));
  // 12 is magic plus header, 2 the body. The 45 are 12 bytes up to the key, 16 for the key
  // (length, 10 characters, 2 of padding), 8 for the operation (length, "VSP", NUL) and 9 behind
  // it.
  EXPECT_EQ(45u, vec("giop_request_default").size() - 12 - 2);

  PKTLIB_Cntxt* rx = nullptr;
  ASSERT_EQ(0, PKTLIB_Create(&rx, 1, stack));
  // unframe reads into ctx. The fresh context still has request id 0, so the 7 found below must
  // come from the message and not from the writing above.
  std::swap(rx, ctx);
  Bytes rest;
  ASSERT_EQ(0, unframe(vec("giop_request_default"), &rest)) << ids(stack).size();
  EXPECT_EQ(PKTLIB_MSG_REQUEST, ctx->messageType);
  EXPECT_EQ(47u, ctx->size);
  EXPECT_EQ(7u, ctx->requestId);
  EXPECT_EQ(1, ctx->responseExpected);
  EXPECT_EQ(2u, ctx->bodyLength);
  EXPECT_EQ((Bytes{0xAA, 0xBB}), rest);
  std::swap(rx, ctx);
  PKTLIB_Destroy(rx, stack);
}

struct SizeCase {
  const char* name;
  std::string key;
  std::string operation;
  uint8_t responseExpected;
  size_t headerLength;
};

TEST_F(PktlibTest, ObjectKeyAndOperationSizes) {
  // The lengths fit 12 + (4 + key + 1 to 4 bytes up to a multiple of four) + (4 + operation + 1
  // for the NUL) + 9. Keys of 8 and 10 both take 16 bytes, hence 45 twice; a key of 12 takes 20
  // and an empty operation 5, which gives 46.
  const SizeCase cases[] = {
      {"request_key8", "ABCDEFGH", "VSP", 1, 45},
      {"request_key10", "0123456789", "VSP", 1, 45},
      {"request_key12_op0", std::string(12, 'x'), "", 0, 46},
      {"request_key64_op32", std::string(64, 'k'), std::string(32, 'o'), 1, 130},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    size_t length = 0, overhead = 0;
    ASSERT_EQ(0, PKTLIB_Message_GetLen(PKTLIB_PROTOCOL_GIOP, PKTLIB_MSG_REQUEST, c.key.size(), c.operation.size(),
                                       &length, stack));
    ASSERT_EQ(0, PKTLIB_GetOverhead(PKTLIB_PROTOCOL_GIOP, PKTLIB_MSG_REQUEST, c.key.size(), c.operation.size(),
                                    &overhead, stack));
    EXPECT_EQ(c.headerLength, length);
    EXPECT_EQ(c.headerLength + 12, overhead);
    EXPECT_EQ(c.headerLength, vec(c.name).size());

    ctx->objectKey = c.key.c_str();
    ctx->operation = c.operation.c_str();
    ctx->messageType = PKTLIB_MSG_REQUEST;
    ctx->requestId = 1;
    ctx->responseExpected = c.responseExpected;
    // The room is exactly what GetLen announced, so the offset of 0 afterwards shows that Put used
    // all of it.
    BUFMGR_Buf* b = buf(c.headerLength, {});
    ASSERT_EQ(0, PKTLIB_Message_Put(ctx, b, stack));
    EXPECT_EQ(vec(c.name), payloadOf(b));
    EXPECT_EQ(0u, b->payloadOffset);

    // Read back with the same expectations: the whole header is consumed.
    ctx->requestId = 0;
    // 9 is a value no case holds, so a reader that skipped the field would be noticed. Key and
    // operation stay set because Message_Get compares the received ones with them.
    ctx->responseExpected = 9;
    BUFMGR_Buf* r = buf(0, vec(c.name));
    ASSERT_EQ(0, PKTLIB_Message_Get(ctx, r, stack));
    EXPECT_EQ(0u, r->payloadLength);
    EXPECT_EQ(1u, ctx->requestId);
    EXPECT_EQ(c.responseExpected, ctx->responseExpected);
  }
  EXPECT_EQ(0, stack.count());
}

TEST_F(PktlibTest, KeyThatDoesNotFitLeavesTheChainAndTheBuffer) {
  ctx->messageType = PKTLIB_MSG_REQUEST;
  // Room for the fields behind the key (17 bytes) and all but one byte of the key sequence.
  BUFMGR_Buf* b = buf(32, {0xAA});
  ASSERT_EQ(1, PKTLIB_Message_Put(ctx, b, stack));
  // Innermost first: 10 for a length that does not fit, 14 for the key, 21 for the request writer,
  // 29 for Message_Put. The reading side uses the same 10 and 14 for a key length past the end.
  EXPECT_EQ((std::vector<int32_t>{10, 14, 21, 29}), ids(stack));
  // The fields behind the key did fit, yet the offset has not moved: a refused Put leaves no
  // half-written header in the payload.
  EXPECT_EQ(32u, b->payloadOffset);
  EXPECT_EQ(1u, b->payloadLength);
  EXPECT_STREQ("PKTLIB_Message_Put", stack.last()->InFunction);
}

// Writing runs from the end of the header to its front, so the operation is met before the key.
// Neither fits into the room, but record 13 for the operation comes up and not 14 for the key.
TEST_F(PktlibTest, OperationThatDoesNotFit) {
  ctx->messageType = PKTLIB_MSG_REQUEST;
  BUFMGR_Buf* b = buf(9 + 7, {});  // trailing fields fit, "VSP" string (8 bytes) does not
  ASSERT_EQ(1, PKTLIB_Message_Put(ctx, b, stack));
  EXPECT_EQ((std::vector<int32_t>{10, 13, 21, 29}), ids(stack));
  EXPECT_EQ(16u, b->payloadOffset);
}

TEST_F(PktlibTest, ReplyWrittenAndRead) {
  ctx->messageType = PKTLIB_MSG_REPLY;
  ctx->requestId = 7;
  EXPECT_EQ(vec("giop_reply"), frame(40, {0xAA, 0xBB}));
  Bytes rest;
  ctx->requestId = 0;
  ASSERT_EQ(0, unframe(vec("giop_reply"), &rest));
  EXPECT_EQ(PKTLIB_MSG_REPLY, ctx->messageType);
  EXPECT_EQ(7u, ctx->requestId);
  EXPECT_EQ(PKTLIB_REPLY_NO_EXCEPTION, ctx->replyStatus);
  EXPECT_EQ((Bytes{0xAA, 0xBB}), rest);
}

TEST_F(PktlibTest, LittleEndianReplyKeepsItsBodyLengthBigEndian) {
  Bytes rest;
  ASSERT_EQ(0, unframe(vec("giop_reply_le"), &rest));
  EXPECT_EQ(0, ctx->byteOrder);
  EXPECT_EQ(19u, ctx->size);
  EXPECT_EQ(7u, ctx->requestId);
  // The size and request id follow the message's byte order, the body length does not. Read as
  // little-endian, its bytes 0, 0, 0, 2 would give 0x02000000.
  EXPECT_EQ(2u, ctx->bodyLength);
  EXPECT_EQ((Bytes{0xAA, 0xBB}), rest);
}

TEST_F(PktlibTest, SystemExceptionIsKeptInTheContext) {
  Bytes rest;
  ASSERT_EQ(0, unframe(vec("giop_reply_sysexc"), &rest));
  EXPECT_EQ(PKTLIB_REPLY_SYSTEM_EXCEPTION, ctx->replyStatus);
  ASSERT_NE(nullptr, ctx->exception);
  EXPECT_STREQ("IDL:X:1.0", ctx->exception->exceptionId);
  // Vendor part and minor code are separate fields whose bits do not overlap; ORed together they
  // give 0x4F4D0123.
  EXPECT_EQ(0x4F4D0000u, ctx->exception->vendorMinorCodesetId);
  EXPECT_EQ(0x123u, ctx->exception->minorCode);
  EXPECT_EQ(1u, ctx->exception->completionStatus);
  // A system exception is decoded into the context and consumed. The user exception in the next
  // test stays in the payload for the caller to read.
  EXPECT_TRUE(rest.empty());
  // A second one replaces the first (the sanitizer build sees a leak otherwise).
  ASSERT_EQ(0, unframe(vec("giop_reply_sysexc"), &rest));
  EXPECT_STREQ("IDL:X:1.0", ctx->exception->exceptionId);
}

TEST_F(PktlibTest, UserExceptionBodyIsTheRest) {
  Bytes rest;
  ASSERT_EQ(0, unframe(vec("giop_reply_userexc"), &rest));
  EXPECT_EQ(PKTLIB_REPLY_USER_EXCEPTION, ctx->replyStatus);
  EXPECT_EQ((Bytes{0xAA, 0xBB}), rest);
  EXPECT_EQ(2u, ctx->bodyLength);
}

TEST_F(PktlibTest, ControlMessagesAndFragmentHeaders) {
  ctx->messageType = PKTLIB_MSG_CLOSECONNECTION;
  // Message_Put is called here too but adds nothing: magic and header use up the 12 bytes of room,
  // and the size written is 0.
  EXPECT_EQ(vec("giop_close"), frame(12, {}));
  // CancelRequest: the 4-byte request id is its user data; no request/reply header.
  ctx->messageType = PKTLIB_MSG_CANCELREQUEST;
  EXPECT_EQ(cat({vec("giop_cancel_header"), {0, 0, 0, 9}}), frame(12, {0, 0, 0, 9}));

  // The context keeps Request or Reply as its type for every piece, and fragmentState selects how
  // the header goes out. Only the header is written, so the room is 8 and the size is set by hand.
  struct {
    uint32_t type, state;
    const char* name;
  } pieces[] = {{PKTLIB_MSG_REQUEST, PKTLIB_FRAG_FIRST, "giop_header_first"},
                {PKTLIB_MSG_REQUEST, PKTLIB_FRAG_MIDDLE, "giop_header_middle"},
                {PKTLIB_MSG_REQUEST, PKTLIB_FRAG_LAST, "giop_header_last"},
                {PKTLIB_MSG_REPLY, PKTLIB_FRAG_FIRST, "giop_header_reply_first"}};
  for (const auto& p : pieces) {
    SCOPED_TRACE(p.name);
    ctx->messageType = p.type;
    ctx->fragmentState = p.state;
    ctx->size = 0x100;
    BUFMGR_Buf* b = buf(8, {});
    ASSERT_EQ(0, PKTLIB_Header_Put(ctx, b, stack));
    EXPECT_EQ(vec(p.name), payloadOf(b));
  }
  // Read back: a first piece, then continuation pieces.
  BUFMGR_Buf* r = buf(0, vec("giop_header_first"));
  ASSERT_EQ(0, PKTLIB_Header_Get(ctx, r, 0, stack));
  EXPECT_EQ(PKTLIB_FRAG_FIRST, ctx->fragmentState);
  r = buf(0, vec("giop_header_middle"));
  // The 1 tells the reader that a message is already under way, so the piece is taken as a middle
  // or last one and not as a new beginning.
  ASSERT_EQ(0, PKTLIB_Header_Get(ctx, r, 1, stack));
  EXPECT_EQ(PKTLIB_FRAG_MIDDLE, ctx->fragmentState);
  r = buf(0, vec("giop_header_last"));
  ASSERT_EQ(0, PKTLIB_Header_Get(ctx, r, 1, stack));
  EXPECT_EQ(PKTLIB_FRAG_LAST, ctx->fragmentState);
  EXPECT_EQ(0x100u, ctx->size);
  EXPECT_EQ(0, stack.count());
}

TEST_F(PktlibTest, Giop10RefusesToWriteAFragment) {
  ctx->minor = 0;
  ctx->messageType = PKTLIB_MSG_REQUEST;
  ctx->size = 0x100;
  BUFMGR_Buf* b = buf(8, {});
  ASSERT_EQ(0, PKTLIB_Header_Put(ctx, b, stack));
  EXPECT_EQ(vec("giop10_header_request"), payloadOf(b));
  // The same context that just wrote a whole message is refused as a first piece. Record 34 is the
  // cause, 6 the header writer's own.
  ctx->fragmentState = PKTLIB_FRAG_FIRST;
  b = buf(8, {});
  ASSERT_EQ(1, PKTLIB_Header_Put(ctx, b, stack));
  EXPECT_EQ((std::vector<int32_t>{34, 6}), ids(stack));
  EXPECT_EQ(8u, b->payloadOffset);
}

TEST_F(PktlibTest, HeaderWriterRefusals) {
  // Record 15 stands for the major version, 16 for the minor, 39 for a size that does not suit the
  // type and 33 for the type; 6 comes from Header_Put. MessageError cannot be written, though the
  // table of received frames accepts one.
  struct {
    uint32_t major, minor, type, size;
    std::vector<int32_t> expected;
  } cases[] = {
      {2, 1, PKTLIB_MSG_REQUEST, 10, {15, 6}},
      {1, 2, PKTLIB_MSG_REQUEST, 10, {16, 6}},
      {1, 1, PKTLIB_MSG_REQUEST, 0, {39, 39, 6}},
      {1, 1, PKTLIB_MSG_CANCELREQUEST, 8, {39, 39, 6}},
      {1, 1, PKTLIB_MSG_MESSAGEERROR, 0, {33, 33, 6}},
  };
  for (const auto& c : cases) {
    crvtest::Stack s;
    ctx->major = c.major;
    ctx->minor = c.minor;
    ctx->messageType = c.type;
    ctx->size = c.size;
    BUFMGR_Buf* b = buf(8, {});
    EXPECT_EQ(1, PKTLIB_Header_Put(ctx, b, s));
    EXPECT_EQ(c.expected, ids(s));
  }
  // Valid values again, so that the missing byte of room, 7 instead of 8, is all that is left to
  // refuse.
  ctx->major = 1;
  ctx->minor = 1;
  ctx->messageType = PKTLIB_MSG_REQUEST;
  ctx->size = 1;
  BUFMGR_Buf* b = buf(7, {});
  EXPECT_EQ(1, PKTLIB_Header_Put(ctx, b, stack));
  EXPECT_EQ((std::vector<int32_t>{2, 6}), ids(stack));
}

struct RxCase {
  const char* what;
  Bytes bytes;
  uint8_t receivesRequests;
  uint8_t continuation;
  int failsAt;  // 0 passes, 1 magic, 2 header, 3 request/reply header
  std::vector<int32_t> expected;
};

TEST_F(PktlibTest, ReceivedFramesAreChecked) {
  const Bytes giop = {0x47, 0x49, 0x4F, 0x50};
  const Bytes key = {0, 0, 0, 10, 'I', 'I', 'O', 'P', ':', 'c', 'v', 'x', ':', ':', 0, 0};
  const Bytes vsp = {0, 0, 0, 4, 'V', 'S', 'P', 0};
  const Bytes tail = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The size field is always 0x40, though the well-formed parts add up to 45. The header reader
  // does not compare it with the bytes present, so the damaged rows get as far as the request
  // reader.
  auto req = [&](Bytes front, Bytes k, Bytes op, Bytes t) {
    return cat({giop, {1, 1, 0, 0, 0, 0, 0, 0x40}, front, k, op, t});
  };
  // Service context count 0, request id 1, response expected 1, then three bytes of 0. The rows
  // for service context and response expected change one of these fields each.
  const Bytes okFront = {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0};
  // The end of a list names the readers that gave up: 7 the header, 23 the request, 24 the reply,
  // 30 Message_Get; the cause stands before it. Lengths are held against the bytes left, so
  // 0xFFFFFFFF for the key with nothing behind it ends in 10 and 14. The VORN rows have 9 for the
  // header, and no outer record for a missing id.
  const RxCase cases[] = {
      {"lower-case p", {0x47, 0x49, 0x4F, 0x70, 1, 1, 0, 0, 0, 0, 0, 1}, 0, 0, 1, {5}},
      {"short magic", {0x47, 0x49, 0x4F}, 0, 0, 1, {2}},
      {"major 2", cat({giop, {2, 1, 0, 0, 0, 0, 0, 1}}), 0, 0, 2, {15, 7}},
      {"minor 2", cat({giop, {1, 2, 0, 0, 0, 0, 0, 1}}), 0, 0, 2, {16, 7}},
      {"1.0 with more fragments", cat({giop, {1, 0, 2, 0, 0, 0, 0, 1}}), 0, 0, 2, {16, 7}},
      {"LocateRequest", cat({giop, {1, 1, 0, 3, 0, 0, 0, 1}}), 0, 0, 2, {33, 33, 7}},
      {"type 8", cat({giop, {1, 1, 0, 8, 0, 0, 0, 1}}), 0, 0, 2, {33, 33, 7}},
      {"Request of size 0", cat({giop, {1, 1, 0, 0, 0, 0, 0, 0}}), 0, 0, 2, {39, 39, 7}},
      {"CancelRequest of size 8", cat({giop, {1, 1, 0, 2, 0, 0, 0, 8}}), 0, 0, 2, {39, 39, 7}},
      {"CloseConnection of size 0", vec("giop_close"), 0, 0, 0, {}},
      {"MessageError", vec("giop_messageerror"), 0, 0, 0, {}},
      {"short header", cat({giop, {1, 1, 0, 0, 0, 0, 0}}), 0, 0, 2, {2, 7}},
      {"little-endian continuation", cat({giop, {1, 1, 1, 7, 0, 1, 0, 0}}), 0, 1, 2, {35, 7}},
      {"1.0 continuation", cat({giop, {1, 0, 0, 7, 0, 0, 1, 0}}), 0, 1, 2, {16, 7}},
      {"service context", req({0, 0, 0, 1, 0, 0, 0, 1, 1, 0, 0, 0}, key, vsp, tail), 1, 0, 3, {17, 23, 30}},
      {"response expected 2", req({0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0}, key, vsp, tail), 1, 0, 3, {19, 23, 30}},
      {"other key", req(okFront, {0, 0, 0, 10, 'I', 'I', 'O', 'P', ':', 'c', 'v', 'x', ':', '!', 0, 0}, vsp, tail), 1, 0,
       3, {11, 23, 30}},
      {"shorter key", req(okFront, {0, 0, 0, 8, 'I', 'I', 'O', 'P', ':', 'c', 'v', 'x', 0, 0, 0, 0}, vsp, tail), 1, 0,
       3, {11, 23, 30}},
      {"huge key length", req(okFront, {0xFF, 0xFF, 0xFF, 0xFF}, {}, {}), 1, 0, 3, {10, 14, 23, 30}},
      {"other operation", req(okFront, key, {0, 0, 0, 4, 'V', 'S', 'Q', 0}, tail), 1, 0, 3, {12, 23, 30}},
      {"operation without NUL", req(okFront, key, {0, 0, 0, 4, 'V', 'S', 'P', 'X'}, tail), 1, 0, 3, {12, 23, 30}},
      {"operation past the end", req(okFront, key, {0, 0, 0, 40, 'V', 'S', 'P', 0}, {}), 1, 0, 3, {10, 13, 23, 30}},
      {"principal", req(okFront, key, vsp, {0, 0, 0, 1, 0, 0, 0, 0, 0}), 1, 0, 3, {18, 23, 30}},
      {"cut short after the operation", req(okFront, key, vsp, {0, 0, 0, 0, 0, 0}), 1, 0, 3, {2, 23, 30}},
      {"reply status 4", cat({giop, {1, 1, 0, 1, 0, 0, 0, 17}, {0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 4}}), 0, 0, 3,
       {20, 24, 30}},
      {"reply cut short", cat({giop, {1, 1, 0, 1, 0, 0, 0, 17}, {0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0}}), 0, 0, 3,
       {2, 24, 30}},
      {"exception id past the end",
       cat({giop, {1, 1, 0, 1, 0, 0, 0, 17}, {0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 9, 'I', 'D', 'L', 0}}), 0, 0,
       3, {10, 13, 24, 30}},
      {"exception without its codes",
       cat({giop, {1, 1, 0, 1, 0, 0, 0, 17}, {0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 2, 'X', 0, 0, 0, 0, 1}}), 0,
       0, 3, {2, 24, 30}},
      {"VORN type 4", {0x56, 0x4F, 0x52, 0x4E, 0, 0, 0, 4, 0, 0, 0, 0}, 0, 0, 2, {33, 9}},
      {"VORN request without its id", {0x56, 0x4F, 0x52, 0x4E, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0}, 0, 0, 3, {2}},
  };
  for (const RxCase& c : cases) {
    SCOPED_TRACE(c.what);
    crvtest::Stack s;
    PKTLIB_Cntxt* rx = nullptr;
    // A fresh context and stack for each row, so that nothing one frame left behind, such as a
    // version or fragment state, affects the next.
    ASSERT_EQ(0, PKTLIB_Create(&rx, c.receivesRequests, s));
    BUFMGR_Buf* b = buf(0, c.bytes);
    int at = 0;
    uint32_t offset = 0, length = 0;
    if (PKTLIB_Protocol_Get(rx, b, s) != 0) {
      at = 1;
    } else {
      // Position before the layer about to be tried. It is taken again once the header has been
      // read, so the comparison below is against the start of the layer that failed; for a refused
      // magic nothing has been saved.
      offset = b->payloadOffset;
      length = b->payloadLength;
      if (PKTLIB_Header_Get(rx, b, c.continuation, s) != 0) {
        at = 2;
      } else {
        offset = b->payloadOffset;
        length = b->payloadLength;
        if (PKTLIB_Message_Get(rx, b, s) != 0) at = 3;
      }
    }
    EXPECT_EQ(c.failsAt, at);
    EXPECT_EQ(c.expected, ids(s));
    if (at > 1) {
      EXPECT_EQ(offset, b->payloadOffset) << "a failing layer consumed bytes";
      EXPECT_EQ(length, b->payloadLength);
    }
    PKTLIB_Destroy(rx, s);
  }
}

TEST_F(PktlibTest, FragmentTypeOutsideAContinuationTakesTheSide) {
  const Bytes frag = {0x47, 0x49, 0x4F, 0x50, 1, 1, 2, 7, 0, 0, 0, 1};
  for (uint8_t responder : {0, 1}) {
    PKTLIB_Cntxt* rx = nullptr;
    ASSERT_EQ(0, PKTLIB_Create(&rx, responder, stack));
    BUFMGR_Buf* b = buf(0, frag);
    ASSERT_EQ(0, PKTLIB_Protocol_Get(rx, b, stack));
    ASSERT_EQ(0, PKTLIB_Header_Get(rx, b, 0, stack));
    // Type 7 says only that this is a piece, not of what. Outside a continuation the reader
    // decides by the context's side: one that receives requests sees a Request, the other a Reply.
    // Flag 2, more to come, makes it the first piece.
    EXPECT_EQ(responder ? PKTLIB_MSG_REQUEST : PKTLIB_MSG_REPLY, rx->messageType);
    EXPECT_EQ(PKTLIB_FRAG_FIRST, rx->fragmentState);
    PKTLIB_Destroy(rx, stack);
  }
}

TEST_F(PktlibTest, VornFraming) {
  ctx->protocol = PKTLIB_PROTOCOL_VORN;
  ctx->requestId = 7;
  ctx->messageType = PKTLIB_MSG_REQUEST;
  // The 16 bytes of room are 4 for the magic, 8 for the header and 4 for the request id. VORN
  // carries no key or operation.
  EXPECT_EQ(vec("vorn_request"), frame(16, {0xAA, 0xBB}));
  ctx->messageType = PKTLIB_MSG_REPLY;
  EXPECT_EQ(vec("vorn_reply"), frame(16, {0xAA, 0xBB}));
  ctx->messageType = PKTLIB_MSG_REQUEST;
  ctx->fragmentState = PKTLIB_FRAG_MIDDLE;
  EXPECT_EQ(vec("vorn_request_middle"), frame(16, {0xAA, 0xBB}));
  ctx->fragmentState = PKTLIB_FRAG_WHOLE;
  ctx->messageType = PKTLIB_MSG_CLOSECONNECTION;
  EXPECT_EQ(vec("vorn_close"), frame(12, {}));

  PKTLIB_Cntxt* rx = nullptr;
  ASSERT_EQ(0, PKTLIB_Create(&rx, 0, stack));
  std::swap(rx, ctx);
  Bytes rest;
  // unframe passes continuation 0 and the piece still comes back as a middle one, so the VORN
  // header itself carries the state. Protocol and minor version replace the fresh context's
  // defaults, GIOP and 1.
  ASSERT_EQ(0, unframe(vec("vorn_request_middle"), &rest));
  EXPECT_EQ(PKTLIB_PROTOCOL_VORN, ctx->protocol);
  EXPECT_EQ(0u, ctx->minor);
  EXPECT_EQ(PKTLIB_FRAG_MIDDLE, ctx->fragmentState);
  EXPECT_EQ(7u, ctx->requestId);
  EXPECT_EQ((Bytes{0xAA, 0xBB}), rest);
  std::swap(rx, ctx);
  PKTLIB_Destroy(rx, stack);
}

TEST_F(PktlibTest, SizesAndFlags) {
  size_t n = 0;
  ASSERT_EQ(0, PKTLIB_Protocol_GetLen(&n, stack));
  EXPECT_EQ(4u, n);
  ASSERT_EQ(0, PKTLIB_Header_GetLen(PKTLIB_PROTOCOL_VORN, &n, stack));
  EXPECT_EQ(8u, n);
  struct {
    uint32_t protocol, type;
    size_t length;
    uint32_t flags;
  } cases[] = {
      {PKTLIB_PROTOCOL_GIOP, PKTLIB_MSG_REPLY, 17, 0x0F},       {PKTLIB_PROTOCOL_GIOP, PKTLIB_MSG_CANCELREQUEST, 0, 0x03},
      {PKTLIB_PROTOCOL_GIOP, PKTLIB_MSG_CLOSECONNECTION, 0, 0x03}, {PKTLIB_PROTOCOL_GIOP, PKTLIB_MSG_MESSAGEERROR, 0, 0x03},
      {PKTLIB_PROTOCOL_VORN, PKTLIB_MSG_REQUEST, 4, 0x0F},      {PKTLIB_PROTOCOL_VORN, PKTLIB_MSG_REPLY, 4, 0x0F},
      {PKTLIB_PROTOCOL_VORN, PKTLIB_MSG_CANCELREQUEST, 0, 0x17}, {PKTLIB_PROTOCOL_VORN, PKTLIB_MSG_CLOSECONNECTION, 0, 0x17},
  };
  // Key length 10 and operation length 3 are passed for each row but change none of these lengths;
  // they matter for the GIOP Request. In these rows bit 0x08 of the flags is set exactly where the
  // length is not 0.
  for (const auto& c : cases) {
    uint32_t flags = 0;
    ASSERT_EQ(0, PKTLIB_Message_GetLen(c.protocol, c.type, 10, 3, &n, stack));
    EXPECT_EQ(c.length, n);
    ASSERT_EQ(0, PKTLIB_MsgFlags_Get(c.protocol, c.type, &flags, stack));
    EXPECT_EQ(c.flags, flags);
  }
  EXPECT_EQ(1, PKTLIB_Message_GetLen(2, PKTLIB_MSG_REQUEST, 10, 3, &n, stack));
  EXPECT_EQ(4, stack.last()->Id);
}

TEST_F(PktlibTest, CreateOutOfMemory) {
  // Starts as a non-null value, so the nullptr found afterwards must have been written by Create.
  // The failing allocation is confined to the inner block, or the checks behind it could be hit.
  PKTLIB_Cntxt* c = reinterpret_cast<PKTLIB_Cntxt*>(1);
  {
    crvtest::FailAllocation failing(1);
    EXPECT_EQ(1, PKTLIB_Create(&c, 0, stack));
  }
  EXPECT_EQ(nullptr, c);
  EXPECT_EQ((std::vector<int32_t>{1}), ids(stack));  // behind the memory record
  EXPECT_EQ(2, stack.count());
}

}  // namespace
