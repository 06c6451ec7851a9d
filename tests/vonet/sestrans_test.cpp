// Framed message transport over a real endpoint on 127.0.0.1, with the peer scripted by the
// test on the accepted socket: whole and fragmented sends at the TDU boundary, reassembly of
// hand-written pieces, the peer's sizes held against the incoming TDU, TLS bytes where plain
// framing is expected, a silent peer, CloseConnection, a system exception, connect failures.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/error_stack.h"
#include "support/loopback_listener.h"
#include "support/strm_buffers.h"
#include "support/golden_records.h"
#include "support/wire_vectors.h"
#include "vonet/pktlib.h"
#include "vonet/sestrans.h"
#include "vonet/spdu.h"
#include "vonet/treptcp.h"
#include "vonet/trmgrtcp.h"

using crvtest::Bytes;
using crvtest::cat;
using crvtest::payloadOf;

namespace {

const Bytes& framing(const std::string& name) { return crvtest::wireVector("pktlib/golden.txt", name); }

bool hasRecord(const crvtest::Stack& s, int32_t origin, int32_t id) {
  for (int32_t i = 0; i < s.get()->count; ++i)
    if (s.get()->list[i]->Origin == origin && s.get()->list[i]->Id == id) return true;
  return false;
}

Bytes be32(uint32_t v) {
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
          static_cast<uint8_t>(v)};
}

// A VORN Reply piece: front, request id 7, key, SPDU code, user data.
Bytes vornPiece(uint8_t state, const std::string& key, uint8_t code, const Bytes& data) {
  Bytes body = cat({be32(7), {static_cast<uint8_t>(key.size())}, Bytes(key.begin(), key.end()), {code}, data});
  return cat({{'V', 'O', 'R', 'N', 0, 0, state, 1}, be32(static_cast<uint32_t>(body.size())), body});
}

class SestransTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &manager, stack));
    ASSERT_EQ(0, PKTLIB_Create(&ctx, 0, stack));
    const std::string url = "127.0.0.1:" + std::to_string(listener.port());
    ASSERT_EQ(0, SESSION_TrEndPoint_Connect(manager, url.c_str(), 5, nullptr, &endpoint, &source, &reason, stack));
    peer = listener.accept();
    ASSERT_GE(peer, 0);
  }
  void TearDown() override {
    for (BUFMGR_Buf* b : buffers) BUFMGR_Buf_Free(b, nullptr);
    if (endpoint != nullptr) SESSION_TrEndPoint_Disconnect(endpoint, 0, 0, &source, &reason, stack);
    if (peer >= 0) close(peer);
    PKTLIB_Destroy(ctx, stack);
    TRMGR_Destroy(manager, stack);
  }

  BUFMGR_Buf* buffer(size_t room, const Bytes& payload) {
    buffers.push_back(crvtest::bufferWithRoom(mgr.get(), room, payload));
    return buffers.back();
  }
  // An empty receive buffer of the given capacity.
  BUFMGR_Buf* rxBuffer(size_t capacity = 256) {
    BUFMGR_Buf* b = buffer(capacity, {});
    b->payloadOffset = 0;
    b->payloadLength = 0;
    return b;
  }

  void peerWrite(const Bytes& bytes) {
    ASSERT_EQ(static_cast<ssize_t>(bytes.size()), ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL));
  }
  Bytes peerRead(size_t n) {
    Bytes out(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = ::recv(peer, out.data() + got, n - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }
  // One whole message as the peer reads it: front, then as many bytes as its size says.
  Bytes peerReadMessage() {
    Bytes front = peerRead(12);
    if (front.size() != 12) return front;
    uint32_t size = (uint32_t{front[8]} << 24) | (uint32_t{front[9]} << 16) | (uint32_t{front[10]} << 8) | front[11];
    return cat({front, peerRead(size)});
  }

  int send(const Bytes& userData, uint32_t maxTdu, const std::string& key = "") {
    SPDU_SessionKey k{reinterpret_cast<uint8_t*>(const_cast<char*>(key.data())), static_cast<uint32_t>(key.size())};
    SPDU_Params whole{SPDU_TYPE_DATA_WHOLE, nullptr};
    size_t room = 0;
    EXPECT_EQ(0, SESSION_Spdu_GetLen(&room, stack));
    return SESSION_TrEndPoint_Send(endpoint, buffer(room, userData), ctx, &k, &whole, maxTdu, nullptr, &source, &reason,
                                   stack);
  }

  int recv(BUFMGR_Buf* b, uint32_t maxTduIn = 0x7FFFFFFF, int32_t seconds = 5) {
    SPDU_Param_FreeDataBlock(&params, stack);
    SPDU_SessionKey_Free(&key, stack);
    return SESSION_TrEndPoint_Recv(endpoint, b, ctx, &key, &params, nullptr, maxTduIn, seconds, nullptr, &readAhead,
                                   &source, &reason, stack);
  }

  crvtest::BufferManager mgr;
  crvtest::Stack stack;
  crvtest::LoopbackSocket listener{true};
  TRMGR_Handle* manager = nullptr;
  TrEndPoint* endpoint = nullptr;
  PKTLIB_Cntxt* ctx = nullptr;
  int peer = -1;
  uint32_t source = 0, reason = 0;
  SPDU_SessionKey key{};
  SPDU_Params params{};
  size_t readAhead = 0;
  std::vector<BUFMGR_Buf*> buffers;

 public:
  ~SestransTest() override {
    SPDU_Param_FreeDataBlock(&params, nullptr);
    SPDU_SessionKey_Free(&key, nullptr);
  }
};

TEST(SestransSizes, HeaderRoomAndProbe) {
  crvtest::Stack stack;
  size_t n = 0;
  ASSERT_EQ(0, SESSION_Spdu_Proto_GetLen(64, 32, &n, stack));
  EXPECT_EQ(142u, n);
  ASSERT_EQ(0, SESSION_Spdu_GetLen(&n, stack));
  EXPECT_EQ(211u, n);
  ASSERT_EQ(0, SESSION_Spdu_GetDeadLen(PKTLIB_PROTOCOL_GIOP, 10, 3, &n, stack));
  EXPECT_EQ(39u, n);
}

TEST(SestransTables, FragmentStates) {
  // {message state, piece} -> {header state, SPDU type}, the whole table.
  const uint32_t expected[4][4][2] = {
      {{0, 9}, {1, 4}, {2, 5}, {3, 6}},
      {{1, 9}, {1, 4}, {2, 5}, {2, 6}},
      {{2, 9}, {2, 4}, {2, 5}, {2, 6}},
      {{3, 9}, {2, 4}, {2, 5}, {3, 6}},
  };
  for (uint32_t m = 0; m < 4; ++m)
    for (uint32_t p = 0; p < 4; ++p) {
      uint32_t h = 99, t = 99;
      SESSION_FragmentTable(m, p, &h, &t);
      EXPECT_EQ(expected[m][p][0], h) << m << "," << p;
      EXPECT_EQ(expected[m][p][1], t) << m << "," << p;
    }
  EXPECT_EQ(0u, SESSION_FragmentState_Next(1, 3));
  EXPECT_EQ(1u, SESSION_FragmentState_Next(1, 2));
  EXPECT_EQ(3u, SESSION_FragmentState_Next(2, 3));
  EXPECT_EQ(2u, SESSION_FragmentState_Next(2, 2));
}

// Only data can go in pieces (a piece is a data SPDU, so any other SPDU would lose its type and
// parameters).  An Accept, a Connect or any other unit with parameters goes whole when it fits the
// TDU; one that does not is a framing error (17, pair (2, 43)) and nothing at all is sent.  The
// Accept's size here is the boundary of a 512-byte TDU: 414 bytes of user data fit, 415 do not.
TEST_F(SestransTest, AnUnitOtherThanDataIsNeverCutIntoPieces) {
  size_t overhead = 0;
  size_t header = 0;
  ASSERT_EQ(0, PKTLIB_GetOverhead(PKTLIB_PROTOCOL_GIOP, PKTLIB_MSG_REPLY, 10, 3, &overhead, stack));
  ASSERT_EQ(0, SPDU_GetLen(SPDU_TYPE_ACCEPT, &header, stack));
  ASSERT_EQ(512u, overhead + header + 414);
  ctx->messageType = PKTLIB_MSG_REPLY;
  size_t room = 0;
  ASSERT_EQ(0, SESSION_Spdu_GetLen(&room, stack));
  const SPDU_Selector none{};
  for (size_t n : {size_t{415}, size_t{512}, size_t{414}}) {
    SCOPED_TRACE(n);
    SPDU_Params accept{};
    ASSERT_EQ(0, SPDU_Param_Accept_Put(&accept, 0x35, &none, &none, 0x0E, 512, 512, stack));
    const Bytes data(n, 0x41);
    SPDU_SessionKey key{nullptr, 0};
    ERRLIB_ErrorStack_Clear(stack);
    const int rc = SESSION_TrEndPoint_Send(endpoint, buffer(room, data), ctx, &key, &accept, 512, nullptr, &source,
                                           &reason, stack);
    SPDU_Param_FreeDataBlock(&accept, stack);
    if (n > 414) {
      EXPECT_EQ(1, rc);
      EXPECT_TRUE(hasRecord(stack, ERRLIB_ORIGIN_SESSION, SESTRANS_ERR_FRAMING));
      EXPECT_EQ(2u, source);
      EXPECT_EQ(43u, reason);
      continue;
    }
    // The first message the peer sees is the Accept that fits, whole: nothing of the refused ones.
    ASSERT_EQ(0, rc);
    const Bytes got = peerReadMessage();
    ASSERT_GE(got.size(), 12u);
    EXPECT_EQ(0, got[6] & 0x02);  // no more fragments
    EXPECT_EQ(1, got[7]);         // a GIOP Reply, not a Fragment
    EXPECT_LE(got.size(), 512u);
    EXPECT_EQ(data, Bytes(got.end() - static_cast<long>(n), got.end()));
  }
}

TEST_F(SestransTest, ExactlyAtTheTduGoesWhole) {
  ctx->messageType = PKTLIB_MSG_REQUEST;
  ctx->requestId = 7;
  // 57 bytes of framing + 10 of SPDU header + 33 of user data = 100.
  ASSERT_EQ(0, send(Bytes(33, 0xAB), 100));
  Bytes got = peerReadMessage();
  // Front and request header are the golden default request's, with its sizes for 33 + 2 bytes.
  const Bytes& golden = framing("giop_request_default");
  Bytes front = cat({Bytes(golden.begin(), golden.begin() + 8), be32(45 + 2 + 33)});
  Bytes header = cat({Bytes(golden.begin() + 12, golden.begin() + 12 + 40), be32(2 + 33), {0}});
  EXPECT_EQ(cat({front, header, {0x00, 0xF7}, Bytes(33, 0xAB)}), got);
  EXPECT_EQ(0u, source);
}

TEST_F(SestransTest, OneByteOverGoesInTwoPieces) {
  ctx->messageType = PKTLIB_MSG_REQUEST;
  ASSERT_EQ(0, send(Bytes(34, 0xAB), 100, "K1"));
  Bytes first = peerReadMessage();
  Bytes last = peerReadMessage();
  ASSERT_EQ(12u + 45 + 4 + 33, first.size());
  ASSERT_EQ(12u + 45 + 4 + 1, last.size());
  EXPECT_EQ(0x02, first[6]) << "more fragments";
  EXPECT_EQ(0x00, first[7]) << "Request";
  EXPECT_EQ(0x00, last[6]);
  EXPECT_EQ(0x07, last[7]) << "Fragment";
  EXPECT_EQ((Bytes{0x02, 'K', '1', 0xF4}), Bytes(first.begin() + 57, first.begin() + 61));
  EXPECT_EQ((Bytes{0x02, 'K', '1', 0xF2, 0xAB}), Bytes(last.begin() + 57, last.end()));
}

TEST_F(SestransTest, UnlimitedTduSendsWhole) {
  ctx->messageType = PKTLIB_MSG_REQUEST;
  ASSERT_EQ(0, send(Bytes(3000, 0x11), 0x7FFFFFFF));
  EXPECT_EQ(12u + 45 + 2 + 3000, peerReadMessage().size());
}

TEST_F(SestransTest, ThreePiecesAreJoinedByTheReceiver) {
  // The client sends a Request in three pieces; the peer echoes them, and a responder's framing
  // reads them back as one whole data message.
  ctx->messageType = PKTLIB_MSG_REQUEST;
  Bytes data;
  for (int i = 0; i < 70; ++i) data.push_back(static_cast<uint8_t>(i));
  ASSERT_EQ(0, send(data, 100, "K1"));
  Bytes pieces[3] = {peerReadMessage(), peerReadMessage(), peerReadMessage()};
  EXPECT_EQ(0x02, pieces[0][6]);
  EXPECT_EQ(0x02, pieces[1][6]);
  EXPECT_EQ(0x07, pieces[1][7]);
  EXPECT_EQ(0xF0, pieces[1][60]) << "middle piece";
  EXPECT_EQ(0x00, pieces[2][6]);
  EXPECT_EQ(12u + 45 + 4 + 4, pieces[2].size());
  peerWrite(cat({pieces[0], pieces[1], pieces[2]}));

  PKTLIB_Cntxt* responder = nullptr;
  ASSERT_EQ(0, PKTLIB_Create(&responder, 1, stack));
  std::swap(responder, ctx);
  ASSERT_EQ(0, recv(rxBuffer()));
  EXPECT_EQ(SPDU_TYPE_DATA_WHOLE, params.type);
  EXPECT_EQ(data, payloadOf(buffers.back()));
  EXPECT_EQ("K1", std::string(reinterpret_cast<char*>(key.data), key.length));
  EXPECT_EQ(PKTLIB_FRAG_WHOLE, ctx->fragmentState);
  std::swap(responder, ctx);
  PKTLIB_Destroy(responder, stack);
}

TEST_F(SestransTest, HandWrittenPiecesAreReassembled) {
  peerWrite(cat({vornPiece(1, "K1", 0xF4, {'A'}), vornPiece(2, "K1", 0xF0, {'B'}), vornPiece(3, "K1", 0xF2, {'C'})}));
  // The incoming TDU is unlimited: the fragment buffer still only grows with what arrives.
  ASSERT_EQ(0, recv(rxBuffer(), 0x7FFFFFFF));
  EXPECT_EQ(SPDU_TYPE_DATA_WHOLE, params.type);
  EXPECT_EQ((Bytes{'A', 'B', 'C'}), payloadOf(buffers.back()));
  EXPECT_EQ(PKTLIB_PROTOCOL_VORN, ctx->protocol);
  EXPECT_EQ(0u, readAhead);
}

TEST_F(SestransTest, APieceWithAnotherKeyIsRefused) {
  peerWrite(cat({vornPiece(1, "K1", 0xF4, {'A'}), vornPiece(2, "K2", 0xF0, {'B'})}));
  ASSERT_EQ(1, recv(rxBuffer()));
  EXPECT_TRUE(hasRecord(stack, ERRLIB_ORIGIN_SESSION, 96));
  EXPECT_EQ(95, stack.last()->Id);
  EXPECT_EQ(2u, source);
  EXPECT_EQ(44u, reason);
}

TEST_F(SestransTest, MessageAboveTheIncomingTduIsRefusedWithoutGrowingTheBuffer) {
  // A reply announcing 0x7FFFFFF0 bytes against a TDU of 1000.
  peerWrite(cat({{'G', 'I', 'O', 'P', 1, 1, 0, 1}, be32(0x7FFFFFF0), Bytes(20, 0)}));
  BUFMGR_Buf* b = rxBuffer(256);
  ASSERT_EQ(1, recv(b, 1000));
  EXPECT_EQ(256u, b->capacity);
  EXPECT_TRUE(hasRecord(stack, ERRLIB_ORIGIN_SESSION, SESTRANS_ERR_FRAMING));
  EXPECT_EQ(3u, source);
  EXPECT_EQ(49u, reason);
  EXPECT_EQ(TREP_STATE_RELEASED, endpoint->state) << "the stream is out of step";
}

TEST_F(SestransTest, UnlimitedTduStillHasACap) {
  peerWrite(cat({{'G', 'I', 'O', 'P', 1, 1, 0, 1}, be32(0xFFFFFFFF)}));
  BUFMGR_Buf* b = rxBuffer(256);
  ASSERT_EQ(1, recv(b, 0x7FFFFFFF));
  EXPECT_EQ(256u, b->capacity);
  EXPECT_EQ(49u, reason);
}

TEST_F(SestransTest, MessageAtTheIncomingTduIsTaken) {
  // A whole VORN reply of exactly 300 bytes with a TDU of 300; the buffer grows to hold it.
  Bytes message = vornPiece(0, "", 0xF7, Bytes(300 - 12 - 4 - 2, 0x5A));
  ASSERT_EQ(300u, message.size());
  peerWrite(message);
  BUFMGR_Buf* b = rxBuffer(200);
  ASSERT_EQ(0, recv(b, 300));
  EXPECT_EQ(Bytes(282, 0x5A), payloadOf(b));
}

TEST_F(SestransTest, MessageThatCannotBeHeldIsDrainedAndTheStreamStaysInStep) {
  peerWrite(cat({vornPiece(0, "", 0xF7, Bytes(300, 1)), vornPiece(0, "", 0xF7, {2})}));
  BUFMGR_Buf* b = rxBuffer(200);
  {
    crvtest::FailAllocation failing(1);
    ASSERT_EQ(1, recv(b));
  }
  EXPECT_TRUE(hasRecord(stack, ERRLIB_ORIGIN_SESSION, SESTRANS_ERR_BUFFER));
  EXPECT_EQ(2u, source);
  EXPECT_EQ(3u, reason);
  EXPECT_EQ(7u, ctx->requestId) << "the header of the dropped message was still read";
  b->payloadOffset = 0;
  b->payloadLength = 0;
  ASSERT_EQ(0, recv(b));
  EXPECT_EQ((Bytes{2}), payloadOf(b));
}

TEST_F(SestransTest, TlsRecordWherePlainFramingIsExpected) {
  peerWrite({0x16, 0x03, 0x01, 0x00, 0x31, 0x02, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(1, recv(rxBuffer()));
  EXPECT_EQ(3u, source);
  EXPECT_EQ(61u, reason);
  EXPECT_TRUE(hasRecord(stack, ERRLIB_ORIGIN_SESSION, SESTRANS_ERR_RECV_MAGIC));
  EXPECT_EQ(TREP_STATE_RELEASED, endpoint->state);
}

TEST_F(SestransTest, OtherBytesThanTlsAreABadMagic) {
  peerWrite({0x16, 0x03, 0x02, 0x00, 0x31, 0x02, 0, 0, 0, 0, 0, 0});
  ASSERT_EQ(1, recv(rxBuffer()));
  EXPECT_EQ(3u, source);
  EXPECT_EQ(49u, reason);
}

TEST_F(SestransTest, SilentPeerTimesOut) {
  ASSERT_EQ(1, recv(rxBuffer(), 0x7FFFFFFF, 1));
  EXPECT_EQ(2u, source);
  EXPECT_EQ(17u, reason);
  EXPECT_TRUE(hasRecord(stack, ERRLIB_ORIGIN_SESSION, SESTRANS_ERR_READ_TIMEOUT));
  EXPECT_EQ(TREP_STATE_OPEN, endpoint->state);
  EXPECT_NE(0u, endpoint->flags & TREP_FLAG_BLOCKING) << "blocking mode restored";
}

TEST_F(SestransTest, PeerClosingMidMessage) {
  peerWrite({'G', 'I', 'O', 'P', 1, 1});
  ::shutdown(peer, SHUT_WR);
  ASSERT_EQ(1, recv(rxBuffer()));
  EXPECT_TRUE(hasRecord(stack, ERRLIB_ORIGIN_SESSION, SESTRANS_ERR_PEER_CLOSED));
  EXPECT_EQ(3u, source);
  EXPECT_EQ(7u, reason);
}

TEST_F(SestransTest, CloseConnectionIsAUserAbort) {
  peerWrite(framing("giop_close"));
  ASSERT_EQ(0, recv(rxBuffer()));
  EXPECT_EQ(SPDU_TYPE_USER_ABORT, params.type);
  uint32_t r = 0;
  ASSERT_EQ(0, SPDU_Param_Reason_Get(&params, &r, stack));
  EXPECT_EQ(4u, r);
  EXPECT_EQ(0u, key.length);
  EXPECT_EQ(nullptr, key.data);
}

TEST_F(SestransTest, SystemExceptionIsReported) {
  peerWrite(framing("giop_reply_sysexc"));
  ASSERT_EQ(1, recv(rxBuffer()));
  EXPECT_EQ(4u, source);
  EXPECT_EQ(51u, reason);
  const ERRLIB_Error* found = nullptr;
  for (int32_t i = 0; i < stack.get()->count; ++i)
    if (stack.get()->list[i]->Id == SESTRANS_ERR_SYSTEM_EXCEPTION) found = stack.get()->list[i];
  ASSERT_NE(nullptr, found);
  EXPECT_STREQ("IDL:X:1.0 Vendor Minor Codeset ID = 1330446336 Vendor exception = 291 Completion status = 1",
               found->Params);
  EXPECT_TRUE(hasRecord(stack, ERRLIB_ORIGIN_SESSION, SESTRANS_ERR_PEER_STATUS));
}

TEST_F(SestransTest, UserExceptionAndMessageError) {
  peerWrite(framing("giop_reply_userexc"));
  ASSERT_EQ(1, recv(rxBuffer()));
  EXPECT_EQ(4u, source);
  EXPECT_EQ(50u, reason);
  peerWrite(framing("giop_messageerror"));
  ASSERT_EQ(1, recv(rxBuffer()));
  EXPECT_EQ(4u, source);
  EXPECT_EQ(52u, reason);
}

TEST_F(SestransTest, ARequestForAnotherObjectKey) {
  PKTLIB_Cntxt* responder = nullptr;
  ASSERT_EQ(0, PKTLIB_Create(&responder, 1, stack));
  responder->objectKey = "IIOP:other";
  std::swap(responder, ctx);
  peerWrite(framing("giop_request_default"));
  ASSERT_EQ(1, recv(rxBuffer()));
  EXPECT_EQ(2u, source);
  EXPECT_EQ(56u, reason);
  EXPECT_EQ(TREP_STATE_OPEN, endpoint->state);
  std::swap(responder, ctx);
  PKTLIB_Destroy(responder, stack);
}

TEST_F(SestransTest, ConversationMustMatch) {
  const SESTRANS_Conversation giop10{PKTLIB_PROTOCOL_GIOP, 1, 0};
  peerWrite(cat({framing("giop_reply"), framing("vorn_reply")}));
  BUFMGR_Buf* b = rxBuffer();
  ASSERT_EQ(1, SESSION_TrEndPoint_Recv(endpoint, b, ctx, &key, &params, &giop10, 0x7FFFFFFF, 5, nullptr, &readAhead,
                                       &source, &reason, stack));
  EXPECT_TRUE(hasRecord(stack, ERRLIB_ORIGIN_SESSION, SESTRANS_ERR_CONVERSATION));
  EXPECT_EQ(49u, reason);
}

TEST_F(SestransTest, SmallBufferIsRefused) {
  ASSERT_EQ(1, recv(rxBuffer(100)));
  EXPECT_EQ(SESTRANS_ERR_BUFFER_SMALL, stack.last()->Id);
  EXPECT_EQ(3u, source);
  EXPECT_EQ(22u, reason);
}

TEST_F(SestransTest, BrokenSessionBody) {
  // A reply whose session key claims more bytes than there are.
  peerWrite(cat({{'G', 'I', 'O', 'P', 1, 1, 0, 1}, be32(19), {0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 0}, be32(2), {0},
                 {0x09, 'K'}}));
  ASSERT_EQ(1, recv(rxBuffer()));
  EXPECT_TRUE(hasRecord(stack, ERRLIB_ORIGIN_SPDU, SPDU_ERR_ROOM));
  EXPECT_EQ(2u, source);
  EXPECT_EQ(43u, reason);
}

TEST_F(SestransTest, HeaderOnlyReceive) {
  peerWrite(framing("giop_reply"));
  BUFMGR_Buf* b = rxBuffer();
  ASSERT_EQ(0, SESSION_TrEndPoint_PktCntxt_Recv(endpoint, b, ctx, 0, 5, &source, &reason, stack));
  EXPECT_EQ(7u, ctx->requestId);
  EXPECT_EQ(2u, b->payloadLength) << "the body is announced, not yet read";
  EXPECT_EQ(29u, b->payloadOffset);
}

TEST_F(SestransTest, HeaderOnlyReceiveIntoABlockTooSmallForTheFront) {
  // The 12 bytes of magic and header would not fit: nothing is read past the 8-byte block.
  peerWrite(framing("giop_reply"));
  ASSERT_EQ(1, SESSION_TrEndPoint_PktCntxt_Recv(endpoint, rxBuffer(8), ctx, 0, 5, &source, &reason, stack));
  EXPECT_EQ(SESTRANS_ERR_BUFFER_SMALL, stack.last()->Id);
  EXPECT_EQ(3u, source);
  EXPECT_EQ(22u, reason);
  EXPECT_EQ(TREP_STATE_OPEN, endpoint->state);
}

TEST_F(SestransTest, HeaderOnlyReceiveOfALocationForward) {
  // Status 3: 12 bytes of header, the rest is body, though 17 bytes were read for the header.
  peerWrite(cat({{'G', 'I', 'O', 'P', 1, 1, 0, 1}, be32(19), {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 3}, Bytes(7, 0xCC)}));
  BUFMGR_Buf* b = rxBuffer();
  ASSERT_EQ(0, SESSION_TrEndPoint_PktCntxt_Recv(endpoint, b, ctx, 0, 5, &source, &reason, stack));
  EXPECT_EQ(PKTLIB_REPLY_LOCATION_FORWARD, ctx->replyStatus);
  EXPECT_EQ(24u, b->payloadOffset);
  EXPECT_EQ(7u, b->payloadLength);
}

// A protection that flips every byte of the session body, and one that always refuses.
int flipBody(TrEndPoint*, BUFMGR_Buf* buffer, uint8_t, ERRLIB_ErrorStack*) {
  for (uint32_t i = 0; i < buffer->payloadLength; ++i) buffer->data[buffer->payloadOffset + i] ^= 0xFF;
  return 0;
}
int refuse(TrEndPoint*, BUFMGR_Buf*, uint8_t, ERRLIB_ErrorStack*) { return 1; }

TEST_F(SestransTest, ProtectionHookOnBothSides) {
  ctx->messageType = PKTLIB_MSG_REQUEST;
  SPDU_Params whole{SPDU_TYPE_DATA_WHOLE, nullptr};
  SPDU_SessionKey k{nullptr, 0};
  ASSERT_EQ(0, SESSION_TrEndPoint_Send(endpoint, buffer(211, {1, 2, 3}), ctx, &k, &whole, 0x7FFFFFFF, flipBody,
                                       &source, &reason, stack));
  Bytes sent = peerReadMessage();
  EXPECT_EQ((Bytes{0xFF, 0xF7 ^ 0xFF, 0xFE, 0xFD, 0xFC}), Bytes(sent.end() - 5, sent.end()));
  peerWrite(sent);
  PKTLIB_Cntxt* responder = nullptr;
  ASSERT_EQ(0, PKTLIB_Create(&responder, 1, stack));
  BUFMGR_Buf* b = rxBuffer();
  ASSERT_EQ(0, SESSION_TrEndPoint_Recv(endpoint, b, responder, &key, &params, nullptr, 0x7FFFFFFF, 5, flipBody,
                                       &readAhead, &source, &reason, stack));
  EXPECT_EQ((Bytes{1, 2, 3}), payloadOf(b));

  BUFMGR_Buf* out = buffer(211, {1});
  ASSERT_EQ(1, SESSION_TrEndPoint_Send(endpoint, out, ctx, &k, &whole, 0x7FFFFFFF, refuse, &source, &reason, stack));
  EXPECT_EQ(3u, source);
  EXPECT_EQ(54u, reason);
  EXPECT_EQ((Bytes{1}), payloadOf(out)) << "the user data is given back";
  peerWrite(sent);
  ASSERT_EQ(1, SESSION_TrEndPoint_Recv(endpoint, rxBuffer(), responder, &key, &params, nullptr, 0x7FFFFFFF, 5, refuse,
                                       &readAhead, &source, &reason, stack));
  EXPECT_EQ(3u, source);
  EXPECT_EQ(55u, reason);
  PKTLIB_Destroy(responder, stack);
}

TEST_F(SestransTest, DisconnectWaitsForThePeer) {
  close(peer);
  peer = -1;
  ASSERT_EQ(0, SESSION_TrEndPoint_Disconnect(endpoint, 1, 2, &source, &reason, stack));
  endpoint = nullptr;
}

TEST_F(SestransTest, DisconnectWhoseWaitCannotStartStillClosesAndFrees) {
  // A connect still in progress cannot be waited on for the peer's close: the release fails, but
  // the connection is closed and the endpoint freed all the same.
  endpoint->state = TREP_STATE_CONNECTING;
  EXPECT_EQ(1, SESSION_TrEndPoint_Disconnect(endpoint, 1, 2, &source, &reason, stack));
  endpoint = nullptr;
  EXPECT_EQ(3u, source);
  char byte = 0;
  EXPECT_EQ(0, ::recv(peer, &byte, 1, 0)) << "the peer sees the close";
}

// The endpoint's send time-out is a transport failure like any other: (3, 17), which the session
// manager reports as 320.
TEST_F(SestransTest, ASendThatThePeerDoesNotReadFailsWithTheTransportsTimeOut) {
  int size = 4096;
  setsockopt(endpoint->socket, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
  setsockopt(peer, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  timeval limit{20, 0};  // should the send block in the system again: a failure, not a hang
  setsockopt(endpoint->socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ASSERT_EQ(0, TrEndPoint_SetSendTimeout(endpoint, 1, stack));
  ctx->messageType = PKTLIB_MSG_REQUEST;
  ASSERT_EQ(1, send(Bytes(32u << 20, 0x5A), 0x7FFFFFFF));
  EXPECT_EQ(3u, source);
  EXPECT_EQ(17u, reason);
  EXPECT_TRUE(hasRecord(stack, ERRLIB_ORIGIN_TRANSPORT, TREP_ERR_TIMEOUT));
  EXPECT_TRUE(hasRecord(stack, ERRLIB_ORIGIN_SESSION, SESTRANS_ERR_ENDPOINT));
  EXPECT_EQ(TREP_STATE_FAILED, endpoint->state);
  // The failed endpoint is given up like any other.
  EXPECT_EQ(0, SESSION_TrEndPoint_Disconnect(endpoint, 0, 0, &source, &reason, stack));
  endpoint = nullptr;
}

// Writes bytes from a thread, as a peer that does not wait for the client to read them.  Its
// socket gives up a write after 10 seconds, so a client that stops reading ends it too.
class PeerWriter {
 public:
  PeerWriter(int fd, std::vector<Bytes> parts, int pauseMs) : fd_(fd) {
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    thread_ = std::thread([this, parts = std::move(parts), pauseMs] {
      for (const Bytes& part : parts) {
        if (stop_.load()) return;
        if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        size_t sent = 0;
        while (sent < part.size()) {
          ssize_t n = ::send(fd_, part.data() + sent, part.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) return;
          sent += static_cast<size_t>(n);
        }
      }
    });
  }
  ~PeerWriter() {
    stop_.store(true);
    thread_.join();
  }

 private:
  int fd_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A first piece, `middle` empty middle pieces and the last.
std::vector<Bytes> paddedMessage(int middle) {
  std::vector<Bytes> parts{vornPiece(1, "K1", 0xF4, {'A'})};
  for (int i = 0; i < middle; ++i) parts.push_back(vornPiece(2, "K1", 0xF0, {}));
  parts.push_back(vornPiece(3, "K1", 0xF2, {'C'}));
  return parts;
}

TEST_F(SestransTest, TricklingEmptyPiecesRunOutTheReceivesOneDeadline) {
  // An empty middle piece every 50 ms for 10 seconds, then the last: each piece comes well within
  // the 1-second time-out, but the message as a whole does not.
  PeerWriter writer(peer, paddedMessage(200), 50);
  ASSERT_EQ(1, recv(rxBuffer(), 0x7FFFFFFF, 1));
  EXPECT_EQ(2u, source);
  EXPECT_EQ(17u, reason);
  EXPECT_TRUE(hasRecord(stack, ERRLIB_ORIGIN_SESSION, SESTRANS_ERR_READ_TIMEOUT));
  EXPECT_EQ(SESTRANS_ERR_FRAGMENTS, stack.last()->Id);
  EXPECT_EQ(TREP_STATE_RELEASED, endpoint->state) << "the rest of the message is never read as a new one";
}

TEST_F(SestransTest, OnAnIdleDeadlineEndpointOnlySilenceRunsOutTheTimeOut) {
  // Pieces every 50 ms for 2 seconds: past the 1-second time-out as a whole, never silent for it.
  endpoint->flags |= TREP_FLAG_IDLE_DEADLINE;
  PeerWriter writer(peer, paddedMessage(40), 50);
  ASSERT_EQ(0, recv(rxBuffer(), 0x7FFFFFFF, 1));
  EXPECT_EQ((Bytes{'A', 'C'}), payloadOf(buffers.back()));
  endpoint->flags &= ~TREP_FLAG_IDLE_DEADLINE;
}

TEST_F(SestransTest, PiecesBeyondTheCapAreRefusedEvenWithoutATimeOut) {
  // A message padded with empty middle pieces up to one more than the cap allows.
  Bytes pieces = vornPiece(1, "K1", 0xF4, {'A'});
  const Bytes empty = vornPiece(2, "K1", 0xF0, {});
  pieces.reserve(pieces.size() + empty.size() * SESTRANS_PIECE_CAP + 32);
  for (size_t i = 0; i + 1 < SESTRANS_PIECE_CAP; ++i) pieces.insert(pieces.end(), empty.begin(), empty.end());
  const Bytes last = vornPiece(3, "K1", 0xF2, {'C'});
  pieces.insert(pieces.end(), last.begin(), last.end());
  PeerWriter writer(peer, {pieces}, 0);
  ASSERT_EQ(1, recv(rxBuffer(), 0x7FFFFFFF, SESTRANS_NO_TIMEOUT));
  EXPECT_EQ(3u, source);
  EXPECT_EQ(49u, reason);
  EXPECT_TRUE(hasRecord(stack, ERRLIB_ORIGIN_SESSION, SESTRANS_ERR_FRAMING));
  EXPECT_EQ(TREP_STATE_RELEASED, endpoint->state);
}

TEST_F(SestransTest, AMessageOfExactlyTheCapInPiecesIsJoined) {
  Bytes pieces = vornPiece(1, "K1", 0xF4, {'A'});
  const Bytes empty = vornPiece(2, "K1", 0xF0, {});
  pieces.reserve(pieces.size() + empty.size() * SESTRANS_PIECE_CAP + 32);
  for (size_t i = 0; i + 2 < SESTRANS_PIECE_CAP; ++i) pieces.insert(pieces.end(), empty.begin(), empty.end());
  const Bytes last = vornPiece(3, "K1", 0xF2, {'C'});
  pieces.insert(pieces.end(), last.begin(), last.end());
  PeerWriter writer(peer, {pieces}, 0);
  ASSERT_EQ(0, recv(rxBuffer(), 0x7FFFFFFF, 30));
  EXPECT_EQ((Bytes{'A', 'C'}), payloadOf(buffers.back()));
}

class SestransConnectTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &manager, stack)); }
  void TearDown() override { TRMGR_Destroy(manager, stack); }
  crvtest::Stack stack;
  TRMGR_Handle* manager = nullptr;
  TrEndPoint* endpoint = nullptr;
  uint32_t source = 0, reason = 0;
};

TEST_F(SestransConnectTest, RefusedPortWithAndWithoutTimeOut) {
  crvtest::LoopbackSocket closed(false);
  const std::string url = "127.0.0.1:" + std::to_string(closed.port());
  for (int32_t seconds : {2, SESTRANS_NO_TIMEOUT}) {
    ASSERT_EQ(1, SESSION_TrEndPoint_Connect(manager, url.c_str(), seconds, nullptr, &endpoint, &source, &reason, stack));
    EXPECT_EQ(nullptr, endpoint);
    EXPECT_EQ(3u, source);
    EXPECT_EQ(13u, reason) << "connection refused";
    EXPECT_EQ(SESTRANS_ERR_ENDPOINT, stack.last()->Id);
  }
}

TEST_F(SestransConnectTest, AbortReasonsComeFromTheEndpointsNewestRecordEvenAfterAnOutOfMemory) {
  // No memory for the endpoint: reason 18, although the allocator's record is the one a peek
  // of the stack gives first.
  {
    crvtest::FailAllocation failing(1);
    ASSERT_EQ(1, SESSION_TrEndPoint_Connect(manager, "127.0.0.1:1", 5, nullptr, &endpoint, &source, &reason, stack));
  }
  EXPECT_EQ(1, stack.get()->emergencySet);
  EXPECT_EQ(3u, source);
  EXPECT_EQ(18u, reason);
  // With that record still held, a URL without a port is still told apart.
  ASSERT_EQ(1, SESSION_TrEndPoint_Connect(manager, "127.0.0.1", 5, nullptr, &endpoint, &source, &reason, stack));
  EXPECT_EQ(5u, source);
  EXPECT_EQ(28u, reason);
}

TEST_F(SestransConnectTest, UnusableUrlsAndTimeOuts) {
  struct {
    const char* url;
    int32_t seconds;
    uint32_t source, reason;
  } cases[] = {
      {"127.0.0.1:1", 0, 3, 22},          {"127.0.0.1:1", -5, 3, 22},
      {"127.0.0.1", 5, 5, 28},            {":80", 5, 5, 30},
      {"127.0.0.1:", 5, 5, 31},           {"127.0.0.1:65535", 5, 5, 26},
      {"a:b:c", 5, 5, 29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_EQ(1, SESSION_TrEndPoint_Connect(manager, c.url, c.seconds, nullptr, &endpoint, &source, &reason, stack));
    EXPECT_EQ(c.source, source);
    EXPECT_EQ(c.reason, reason);
  }
}

}  // namespace
