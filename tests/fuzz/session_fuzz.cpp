// Fuzz target: a received session body handed to the protocol machine.  Two leading bytes place
// a session (role, state, turn, functional units); the rest is read as key and SPDU, and a record
// that reads is handled as an incoming request and as an incoming reply, each on its own session.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vobb/errlib.h"
#include "vonet/pktlib.h"
#include "vonet/session.h"
#include "vonet/spdu.h"

namespace {

SESSION_Handle* placed(uint8_t role, uint8_t a, uint8_t b, ERRLIB_ErrorStack* stack) {
  SESSION_Defaults d{211, 0, 0, SESSION_TRANSPORT_TCP, SESSION_OPT_ALL, 0x7FFFFFFF, 0x7FFFFFFF};
  SESSION_Handle* s = nullptr;
  if (SESSION_Create(nullptr, nullptr, &d, &s, role, stack) != 0) return nullptr;
  s->state = 1 + (a & 0x0F) % 14;
  s->turn = (a >> 4) & 1;
  s->functionalUnits = b & SESSION_FU_OFFERED;
  if ((a & 0x20) != 0) {
    const uint8_t key[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    SESSION_Key_Register(s, key, 1 + (b >> 6) * 2, stack);
  }
  return s;
}

void finish(SESSION_Handle* s, ERRLIB_ErrorStack* stack) {
  uint32_t id = 0;
  SESSION_Key_SessionId_Get(s, &id, stack);
  s->firstChannel->open = 0;
  s->secondChannel->open = 0;
  s->state = SESSION_STATE_CLOSED;
  SESSION_Destroy(s, stack);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  ERRLIB_ErrorStack* stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) return 0;
  const uint8_t a = data[0];
  const uint8_t b = data[1];
  const size_t bodySize = size - 2;
  auto* bytes = static_cast<uint8_t*>(std::malloc(bodySize == 0 ? 1 : bodySize));
  if (bodySize != 0) std::memcpy(bytes, data + 2, bodySize);
  BUFMGR_Buf buffer{nullptr, bytes, static_cast<uint32_t>(bodySize), 0, static_cast<uint32_t>(bodySize), 0};
  SPDU_SessionKey key{};
  PKTLIB_Cntxt* framing = nullptr;
  if (PKTLIB_Create(&framing, 1, stack) == 0 && SPDU_SessionKey_Get(&buffer, &key, stack) == 0) {
    SPDU_Params record{};
    if (SPDU_Param_Get(&buffer, &record, stack) == 0) {
      framing->messageType = (a & 0x40) != 0 ? PKTLIB_MSG_REPLY : PKTLIB_MSG_REQUEST;
      uint32_t out = 0;
      for (uint8_t role = 0; role <= 1; ++role) {
        SESSION_Handle* s = placed(role, a, b, stack);
        if (s == nullptr) continue;
        SESSION_HandleIncomingRequest(s, framing, &record, &out, stack);
        finish(s, stack);
        s = placed(role, a, b, stack);
        if (s == nullptr) continue;
        SESSION_HandleIncomingReply(s, framing, &record, &out, stack);
        // Whatever came in, a reply or request may be tried next.
        SPDU_Params next{};
        PKTLIB_Cntxt* reply = nullptr;
        if (PKTLIB_Create(&reply, role, stack) == 0) {
          SESSION_HandleUserReply(s, 1 + b % 9, 1, b & 1, reply, &next, stack);
          SPDU_Param_FreeDataBlock(&next, stack);
          next = SPDU_Params{};
          SESSION_HandleUserRequest(s, 1 + a % 8, reply, &next, stack);
          SPDU_Param_FreeDataBlock(&next, stack);
          PKTLIB_Destroy(reply, stack);
        }
        finish(s, stack);
      }
    }
    SPDU_Param_FreeDataBlock(&record, stack);
    SPDU_SessionKey_Free(&key, stack);
  }
  if (framing != nullptr) PKTLIB_Destroy(framing, stack);
  std::free(bytes);
  ERRLIB_ErrorStack_Destroy(stack);
  return 0;
}
