// Fuzz target: a byte stream from a hostile peer through the framed transport's receive, which
// reads the framing, holds the announced sizes against the incoming TDU, decodes the session
// body and joins fragments.  The stream is written into one end of a socket pair and closed; the
// other end is handed to an endpoint, which receives messages until the stream fails or ends.
// The first input byte chooses the receiving side, the incoming TDU and an expected conversation.
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"
#include "vobb/errlib.h"
#include "vonet/pktlib.h"
#include "vonet/sestrans.h"
#include "vonet/spdu.h"
#include "vonet/treptcp.h"
#include "vonet/trmgrtcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 65536) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  int buffer = 1 << 18;
  setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  if (size != 0 && send(pair[1], data, size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) {
    close(pair[0]);
    close(pair[1]);
    return 0;
  }
  close(pair[1]);

  ERRLIB_ErrorStack* stack = nullptr;
  ERRLIB_ErrorStack_Create(&stack);
  CNTXT_Context* root = nullptr;
  BUFMGR_Manager* buffers = nullptr;
  TRMGR_Handle* manager = nullptr;
  TrEndPoint* endpoint = nullptr;
  PKTLIB_Cntxt* framing = nullptr;
  CNTXT_CreateRoot(&root, 1, stack);
  BUFMGR_Create(root, &buffers, stack);
  BUFMGR_Start(buffers, stack);
  TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &manager, stack);
  TrEndPoint_Create(manager, &endpoint, stack);
  PKTLIB_Create(&framing, mode & 1, stack);
  if (endpoint != nullptr && framing != nullptr) {
    /* The socket pair stands in for a connected TCP socket. */
    endpoint->socket = pair[0];
    endpoint->kind = TREP_KIND_ACTIVE;
    endpoint->state = TREP_STATE_OPEN;
    pair[0] = -1;
    const uint32_t tdu = (mode & 2) != 0 ? 0x7FFFFFFF : 512;
    const SESTRANS_Conversation giop11{PKTLIB_PROTOCOL_GIOP, 1, 1};
    const SESTRANS_Conversation* expected = (mode & 4) != 0 ? &giop11 : nullptr;
    for (int round = 0; round < 16 && endpoint->state == TREP_STATE_OPEN; ++round) {
      BUFMGR_Buf* message = nullptr;
      if (BUFMGR_Buf_Alloc(buffers, &message, 256, stack) != 0) break;
      SPDU_SessionKey key{};
      SPDU_Params params{};
      size_t ahead = 0;
      uint32_t source = 0, reason = 0;
      int rc = SESSION_TrEndPoint_Recv(endpoint, message, framing, &key, &params, expected, tdu, 2, nullptr, &ahead,
                                       &source, &reason, stack);
      SPDU_Param_FreeDataBlock(&params, stack);
      SPDU_SessionKey_Free(&key, stack);
      BUFMGR_Buf_Free(message, stack);
      ERRLIB_ErrorStack_Clear(stack);
      if (rc != 0 && source != 4 && !(source == 2 && (reason == 56 || reason == 57))) break;
    }
    uint32_t source = 0, reason = 0;
    SESSION_TrEndPoint_Disconnect(endpoint, 0, 0, &source, &reason, stack);
    endpoint = nullptr;
  }
  if (endpoint != nullptr) TrEndPoint_Destroy(endpoint, stack);
  if (pair[0] >= 0) close(pair[0]);
  PKTLIB_Destroy(framing, stack);
  TRMGR_Destroy(manager, stack);
  BUFMGR_Stop(buffers, stack);
  BUFMGR_Destroy(buffers, stack);
  CNTXT_Exit(root, 1, stack);
  ERRLIB_ErrorStack_Destroy(stack);
  return 0;
}
