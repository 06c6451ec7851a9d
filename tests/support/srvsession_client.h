// A client of crvtestsrv's session layer for tests: the session protocol machine in the
// initiator role and the framed transport, driven step by step (no session manager), so a test
// can see every unit the server sends and send units the session manager never would.  Every
// read has a time-out in seconds; nothing waits without one.
#ifndef TESTS_SUPPORT_SRVSESSION_CLIENT_H
#define TESTS_SUPPORT_SRVSESSION_CLIENT_H

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/error_stack.h"
#include "support/session_fixture.h"
#include "support/strm_buffers.h"
#include "vobb/bufmgr.h"
#include "vonet/pktlib.h"
#include "vonet/session.h"
#include "vonet/sestrans.h"
#include "vonet/spdu.h"
#include "vonet/treptcp.h"
#include "vonet/trmgrtcp.h"

namespace crvtest {

using Bytes = std::vector<uint8_t>;

// One unit received by the client.
struct ClientUnit {
  ClientUnit() = default;
  ~ClientUnit() {
    SPDU_Param_FreeDataBlock(&params, nullptr);
    SPDU_SessionKey_Free(&key, nullptr);
    if (framing != nullptr) PKTLIB_Destroy(framing, nullptr);
  }
  ClientUnit(const ClientUnit&) = delete;
  ClientUnit& operator=(const ClientUnit&) = delete;
  Bytes keyBytes() const { return key.data == nullptr ? Bytes{} : Bytes(key.data, key.data + key.length); }

  PKTLIB_Cntxt* framing = nullptr;
  SPDU_Params params{};
  SPDU_SessionKey key{};
  Bytes data;
  uint32_t source = 0;  // abort pair of a failed receive
  uint32_t reason = 0;
};

class SrvSessionClient {
 public:
  static constexpr uint32_t kHeaderRoom = 211;

  explicit SrvSessionClient(BUFMGR_Manager* buffers) {
    SESSION_Defaults d = sessionDefaults();
    EXPECT_EQ(0, SESSION_Create(nullptr, nullptr, &d, &session, SESSION_ROLE_INITIATOR, stack));
    EXPECT_EQ(0, TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &manager, stack));
    EXPECT_EQ(0, BUFMGR_Buf_Alloc(buffers, &buffer, kHeaderRoom + 4096, stack));
  }
  ~SrvSessionClient() {
    drop(endpoint);
    if (session != nullptr) {
      if (session->state != SESSION_STATE_CLOSED && session->state != SESSION_STATE_ABORTED) {
        if (session->abortSource == 0) SESSION_AbortParam_Set(session, 3, 7, nullptr);
        SESSION_Abort(session, nullptr);
      }
      SESSION_Destroy(session, nullptr);
    }
    if (buffer != nullptr) BUFMGR_Buf_Free(buffer, nullptr);
    if (manager != nullptr) TRMGR_Destroy(manager, nullptr);
  }
  SrvSessionClient(const SrvSessionClient&) = delete;
  SrvSessionClient& operator=(const SrvSessionClient&) = delete;

  // A new endpoint connected to the server (null on failure).
  TrEndPoint* dial(uint16_t port) {
    const std::string url = "127.0.0.1:" + std::to_string(port);
    TrEndPoint* made = nullptr;
    uint32_t source = 0, reason = 0;
    EXPECT_EQ(0, SESSION_TrEndPoint_Connect(manager, url.c_str(), 5, nullptr, &made, &source, &reason, stack))
        << source << "/" << reason;
    return made;
  }
  static void drop(TrEndPoint*& over) {
    if (over == nullptr) return;
    uint32_t source = 0, reason = 0;
    SESSION_TrEndPoint_Disconnect(over, 0, 1, &source, &reason, nullptr);
    over = nullptr;
  }

  // Connects the first channel and sends the Connect, offering unlimited TDUs as the session
  // manager does.
  bool connect(uint16_t port, const Bytes& connectData, uint32_t options = SESSION_OPT_ALL) {
    const std::string url = "127.0.0.1:" + std::to_string(port);
    uint32_t unlimited = 0x7FFFFFFF;
    EXPECT_EQ(0, SESSION_Attribute_Set(session, SESSION_ATTR_SERVICE_URL, url.c_str(), url.size() + 1, stack));
    EXPECT_EQ(0, SESSION_Attribute_Set(session, SESSION_ATTR_MAX_TDU_INITIATOR, &unlimited, 4, stack));
    EXPECT_EQ(0, SESSION_Attribute_Set(session, SESSION_ATTR_MAX_TDU_RESPONDER, &unlimited, 4, stack));
    EXPECT_EQ(0, SESSION_Attribute_Set(session, SESSION_ATTR_PROTOCOL_OPTIONS, &options, 4, stack));
    endpoint = dial(port);
    if (endpoint == nullptr) return false;
    EXPECT_EQ(0, SESSION_ActiveOpen(session, endpoint, stack));
    return request(SESSION_REQ_CONNECT, connectData);
  }

  // Receives the Accept, registers its key and steps the machine; false unless it is an Accept.
  bool accepted(ClientUnit& accept, int32_t seconds = 5) {
    if (!receive(accept, seconds)) return false;
    if (accept.params.type != SPDU_TYPE_ACCEPT) return false;
    EXPECT_EQ(0, SESSION_Key_Register(session, accept.key.data, accept.key.length, stack));
    uint32_t result = 0;
    EXPECT_EQ(0, SESSION_HandleIncomingReply(session, accept.framing, &accept.params, &result, stack));
    return result == SESSION_RESULT_NORMAL;
  }

  // A request the machine has built but that has not gone out yet.
  struct Built {
    ~Built() {
      SPDU_Param_FreeDataBlock(&params, nullptr);
      if (framing != nullptr) PKTLIB_Destroy(framing, nullptr);
    }
    PKTLIB_Cntxt* framing = nullptr;
    SPDU_Params params{};
  };
  bool build(uint32_t type, Built& out) {
    EXPECT_EQ(0, PKTLIB_Create(&out.framing, 0, stack));
    bool ok = SESSION_HandleUserRequest(session, type, out.framing, &out.params, stack) == 0;
    EXPECT_TRUE(ok) << "request type " << type;
    return ok;
  }
  bool sendBuilt(Built& built, const Bytes& userData, TrEndPoint* over = nullptr, uint32_t maxTdu = 0,
                 const SPDU_SessionKey* keyOverride = nullptr) {
    if (buffer->capacity < kHeaderRoom + userData.size()) {
      EXPECT_EQ(0, BUFMGR_Buf_Resize(buffer, static_cast<uint32_t>(kHeaderRoom + userData.size()), stack));
    }
    buffer->payloadOffset = kHeaderRoom;
    buffer->payloadLength = static_cast<uint32_t>(userData.size());
    if (!userData.empty()) std::memcpy(buffer->data + kHeaderRoom, userData.data(), userData.size());
    SPDU_SessionKey key{};
    SESSION_Key_Get(session, &key, stack);
    if (keyOverride != nullptr) key = *keyOverride;
    uint32_t source = 0, reason = 0;
    bool ok = SESSION_TrEndPoint_Send(over != nullptr ? over : endpoint, buffer, built.framing, &key, &built.params,
                                      maxTdu != 0 ? maxTdu : session->maxTduInitiator, nullptr, &source, &reason,
                                      stack) == 0;
    EXPECT_TRUE(ok) << "send: abort pair " << source << "/" << reason;
    return ok;
  }

  // Builds a request of the type and sends it with the user data; maxTdu 0 means the
  // negotiated one.
  bool request(uint32_t type, const Bytes& userData, uint32_t* requestId = nullptr, TrEndPoint* over = nullptr,
               uint32_t maxTdu = 0, const SPDU_SessionKey* keyOverride = nullptr) {
    Built built;
    bool ok = build(type, built) && sendBuilt(built, userData, over, maxTdu, keyOverride);
    if (requestId != nullptr && built.framing != nullptr) *requestId = built.framing->requestId;
    return ok;
  }

  // Receives one unit within the seconds; false with the abort pair in the unit on failure.
  bool receive(ClientUnit& out, int32_t seconds = 5, TrEndPoint* over = nullptr) {
    EXPECT_EQ(0, PKTLIB_Create(&out.framing, 0, stack));
    out.framing->objectKey = session->objectKey;
    out.framing->operation = session->operation;
    size_t readAhead = 0;
    int rc = SESSION_TrEndPoint_Recv(over != nullptr ? over : endpoint, buffer, out.framing, &out.key, &out.params,
                                     nullptr, session->maxTduResponder, seconds, nullptr, &readAhead, &out.source,
                                     &out.reason, stack);
    if (rc != 0) return false;
    out.data.assign(buffer->data + buffer->payloadOffset, buffer->data + buffer->payloadOffset + buffer->payloadLength);
    return true;
  }

  // Steps the machine for a received unit and returns the reply result (0 when it failed).
  uint32_t classify(const ClientUnit& unit) {
    uint32_t result = 0;
    if (SESSION_HandleIncomingReply(session, unit.framing, &unit.params, &result, stack) != 0) return 0;
    return result;
  }

  Stack stack;
  SESSION_Handle* session = nullptr;
  TRMGR_Handle* manager = nullptr;
  TrEndPoint* endpoint = nullptr;
  BUFMGR_Buf* buffer = nullptr;
};

}  // namespace crvtest

#endif
