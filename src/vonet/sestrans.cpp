/*
** sestrans: moving session messages over a transport endpoint (see sestrans.h).  Sending
** prepends the session body and the framing in front of the user data and writes the message
** in one endpoint send, or cuts the user data into pieces; receiving reads the framing, checks
** the announced size against what this side accepts, reads the rest, decodes it and joins
** pieces.  Every failure leaves an abort pair; whenever the byte stream is out of step (bad
** magic, header, conversation or request/reply header, peer closed, oversized message) the
** endpoint is released in order first, so that nothing more is read from it.
*/
#include "vonet/sestrans.h"
#include "vonet/treptls.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "vobb/memmgr.h"

namespace {

int fail(ERRLIB_ErrorStack* stack, int32_t id, const char* function, const char* params = nullptr) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_SESSION, nullptr, nullptr, function, params);
  return 1;
}

void setAbort(uint32_t* source, uint32_t* reason, uint32_t s, uint32_t r) {
  if (source != nullptr) *source = s;
  if (reason != nullptr) *reason = r;
}

/* The newest listed record, when it is the endpoint layer's own.  Not the stack's peek: that
** gives the out-of-memory record first whenever one is held, however old, and the endpoint's
** own record of a failed allocation is pushed after it. */
uint32_t newestEndpointCode(const ERRLIB_ErrorStack* stack) {
  if (stack == nullptr || stack->count <= 0) return 0;
  const ERRLIB_Error* record = stack->list[stack->count - 1];
  return record->Origin == ERRLIB_ORIGIN_TRANSPORT ? static_cast<uint32_t>(record->Id) : 0;
}

bool hasRecord(ERRLIB_ErrorStack* stack, int32_t id, int32_t origin) {
  int32_t index = -1;
  ERRLIB_ErrorStack_Find(stack, ERRLIB_SEVERITY_ERROR, id, origin, nullptr, nullptr, &index, nullptr);
  return index >= 0;
}

/* Orderly release of an endpoint that is still connected; a failed one has nothing to release. */
void releaseEndpoint(TrEndPoint* endpoint, ERRLIB_ErrorStack* stack) {
  if (endpoint == nullptr) return;
  switch (endpoint->state) {
    case TREP_STATE_CONNECTING:
    case TREP_STATE_OPEN:
    case TREP_STATE_PEER_CLOSED:
      TrEndPoint_OrdRel_Default(endpoint, stack);
      break;
    default:
      break;
  }
}

size_t textLength(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

/* The TLS handshake record a server speaking SSL answers with. */
bool looksLikeTls(const uint8_t* b) {
  return b[0] == 0x16 && ((b[1] == 0x02 && b[2] == 0x00) || (b[1] == 0x03 && (b[2] == 0x00 || b[2] == 0x01)));
}

using Clock = std::chrono::steady_clock;

/* The time-out of one receive, counted from its start: every read of the message (and of all its
** pieces) shares the one deadline, so a peer that trickles bytes or pieces cannot stretch it.
** On an endpoint flagged TREP_FLAG_IDLE_DEADLINE the time-out bounds silence instead: each read
** counts it from its own start and from every arrival, so a long message that keeps coming is
** read whole (the piece and assembly caps still bound it). */
struct ReadClock {
  bool limited;
  Clock::duration allowed;
  Clock::time_point deadline;
};

ReadClock startClock(int32_t seconds) {
  if (seconds == SESTRANS_NO_TIMEOUT) return ReadClock{false, Clock::duration{}, Clock::time_point{}};
  const Clock::duration allowed = std::chrono::seconds(seconds < 0 ? 0 : seconds);
  return ReadClock{true, allowed, Clock::now() + allowed};
}

}  // namespace

/* ---- sizes ---- */

int SESSION_Spdu_Proto_GetLen(size_t keyLength, size_t operationLength, size_t* length, ERRLIB_ErrorStack* stack) {
  size_t largest = 0;
  for (uint32_t protocol : {PKTLIB_PROTOCOL_GIOP, PKTLIB_PROTOCOL_VORN}) {
    for (uint32_t type : {uint32_t{PKTLIB_MSG_REQUEST}, uint32_t{PKTLIB_MSG_REPLY}}) {
      size_t overhead = 0;
      if (PKTLIB_GetOverhead(protocol, type, keyLength, operationLength, &overhead, stack) != 0)
        return fail(stack, SESTRANS_ERR_LENGTHS, "SESSION_Spdu_Proto_GetLen");
      if (overhead > largest) largest = overhead;
    }
  }
  *length = largest;
  return 0;
}

int SESSION_Spdu_GetLen(size_t* length, ERRLIB_ErrorStack* stack) {
  size_t framing = 0, spdu = 0;
  if (SESSION_Spdu_Proto_GetLen(SESTRANS_OBJECT_KEY_MAX, SESTRANS_OPERATION_MAX, &framing, stack) != 0 ||
      SPDU_GetLen(SPDU_TYPE_CONNECT, &spdu, stack) != 0)
    return fail(stack, SESTRANS_ERR_LENGTHS, "SESSION_Spdu_GetLen");
  *length = framing + spdu;
  return 0;
}

int SESSION_Spdu_GetDeadLen(uint32_t protocol, size_t keyLength, size_t operationLength, size_t* length,
                            ERRLIB_ErrorStack* stack) {
  size_t framing = 0, spdu = 0;
  if (PKTLIB_GetOverhead(protocol, PKTLIB_MSG_REPLY, keyLength, operationLength, &framing, stack) != 0 ||
      SPDU_GetLen(SPDU_TYPE_TYPED_DATA, &spdu, stack) != 0)
    return fail(stack, SESTRANS_ERR_LENGTHS, "SESSION_Spdu_GetDeadLen");
  *length = framing + spdu;
  return 0;
}

/* ---- abort mappings ---- */

uint32_t SESSION_TrEndPointError_Reason(uint32_t code) {
  if (code == TREP_ERR_SOCKET_CALL) return 21;
  if (code >= TREP_ERR_ADDR_NOT_AVAIL && code <= TREP_ERR_TIMED_OUT) return code - TREP_ERR_ADDR_NOT_AVAIL + 8;
  if (code == TREP_ERR_RESET) return 20;
  if (code == TREP_ERR_TIMEOUT) return 17;
  if (code == TREP_ERR_SHUT_DOWN || code == 62) return 20;
  if (code == TREP_ERR_SSL) return 60;
  if (code == TREP_ERR_SSL_KIND) return 59;
  return 22;
}

/* Source 3 and the reason of the endpoint's newest error (its last error code when the newest
** record is not the endpoint's). */
static void SESSION_TrEndPointError_ToAbort(TrEndPoint* endpoint, uint32_t* source, uint32_t* reason,
                                            ERRLIB_ErrorStack* stack) {
  uint32_t code = newestEndpointCode(stack);
  if (code == 0 && endpoint != nullptr) code = endpoint->lastErrorCode;
  setAbort(source, reason, SESTRANS_SRC_TRANSPORT, SESSION_TrEndPointError_Reason(code));
}

/* A request/reply header that failed to decode: a foreign object key or operation is the
** peer's mistake about us; anything else means the stream cannot be trusted any more. */
static void SESSION_PktCntxt_ErrorToAbort(TrEndPoint* endpoint, uint32_t* source, uint32_t* reason,
                                          ERRLIB_ErrorStack* stack) {
  if (hasRecord(stack, PKTLIB_ERR_KEY_DIFFERS, ERRLIB_ORIGIN_PACKET)) {
    setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 56);
  } else if (hasRecord(stack, PKTLIB_ERR_OPERATION_DIFFERS, ERRLIB_ORIGIN_PACKET)) {
    setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 57);
  } else {
    setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 49);
    releaseEndpoint(endpoint, stack);
  }
}

/* What the peer reported in a reply status or a MessageError. */
static int SESSION_PktCntxt_Get(const PKTLIB_Cntxt* framing, uint32_t* source, uint32_t* reason,
                                ERRLIB_ErrorStack* stack) {
  if (framing->messageType == PKTLIB_MSG_MESSAGEERROR) {
    setAbort(source, reason, SESTRANS_SRC_PEER, 52);
    return 1;
  }
  if (framing->messageType != PKTLIB_MSG_REPLY) return 0;
  if (framing->replyStatus == PKTLIB_REPLY_USER_EXCEPTION) {
    setAbort(source, reason, SESTRANS_SRC_PEER, 50);
    return 1;
  }
  if (framing->replyStatus == PKTLIB_REPLY_SYSTEM_EXCEPTION) {
    if (framing->protocol == PKTLIB_PROTOCOL_GIOP && framing->exception != nullptr) {
      const PKTLIB_SysException* e = framing->exception;
      char codeset[48], vendor[40], completion[40];
      std::snprintf(codeset, sizeof codeset, "Vendor Minor Codeset ID = %d", static_cast<int32_t>(e->vendorMinorCodesetId));
      std::snprintf(vendor, sizeof vendor, "Vendor exception = %d", static_cast<int32_t>(e->minorCode));
      std::snprintf(completion, sizeof completion, "Completion status = %d", static_cast<int32_t>(e->completionStatus));
      const char* id = e->exceptionId == nullptr ? "" : e->exceptionId;
      size_t size = std::strlen(id) + std::strlen(codeset) + std::strlen(vendor) + std::strlen(completion) + 4;
      char* text = static_cast<char*>(MMFLAT_MALLOC(size, stack));
      if (text != nullptr) std::snprintf(text, size, "%s %s %s %s", id, codeset, vendor, completion);
      fail(stack, SESTRANS_ERR_SYSTEM_EXCEPTION, "SESSION_PktCntxt_Get", text);
      MMFLAT_FREE(text, stack);
    }
    setAbort(source, reason, SESTRANS_SRC_PEER, 51);
    return 1;
  }
  return 0;
}

/* A GIOP CloseConnection reaches the session manager as the peer's user abort with reason 4. */
static int SESSION_PktCntxt_IIOP_Close(SPDU_SessionKey* key, SPDU_Params* params, ERRLIB_ErrorStack* stack) {
  key->data = nullptr;
  key->length = 0;
  if (SPDU_Param_UAbort_Put(params, 4, stack) != 0) return fail(stack, SESTRANS_ERR_SPDU, "SESSION_PktCntxt_IIOP_Close");
  return 0;
}

/* ---- exact reads ---- */

/* Without a time-out: receive until count bytes are there. */
static int SESSION_TrEndPoint_BlockingRead(TrEndPoint* endpoint, uint8_t* into, size_t count, uint32_t* source,
                                           uint32_t* reason, ERRLIB_ErrorStack* stack) {
  size_t got = 0;
  while (got < count) {
    uint32_t status = 0;
    size_t n = 0;
    if (TrEndPoint_Recv(endpoint, into + got, count - got, &status, &n, stack) != 0) {
      SESSION_TrEndPointError_ToAbort(endpoint, source, reason, stack);
      return fail(stack, SESTRANS_ERR_ENDPOINT, "SESSION_TrEndPoint_BlockingRead");
    }
    if (status == TREP_STATUS_PEER_CLOSED) {
      setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 7);
      fail(stack, SESTRANS_ERR_PEER_CLOSED, "SESSION_TrEndPoint_BlockingRead");
      releaseEndpoint(endpoint, stack);
      return 1;
    }
    got += n;
  }
  return 0;
}

/* With a time-out: whatever is there, then poll for the rest until the receive's deadline (or,
** on an endpoint flagged TREP_FLAG_IDLE_DEADLINE, until its time-out passes without arrivals). */
static int SESSION_TrEndPoint_NonBlockingRead(TrEndPoint* endpoint, uint8_t* into, size_t count, const ReadClock& clock,
                                              uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_NonBlockingRead";
  if (TrEndPoint_SetNonBlocking(endpoint, stack) != 0) {
    SESSION_TrEndPointError_ToAbort(endpoint, source, reason, stack);
    return fail(stack, SESTRANS_ERR_ENDPOINT, fn);
  }
  const bool idle = (endpoint->flags & TREP_FLAG_IDLE_DEADLINE) != 0;
  Clock::time_point deadline = idle ? Clock::now() + clock.allowed : clock.deadline;
  int rc = 0;
  size_t got = 0;
  while (rc == 0 && got < count) {
    uint32_t status = 0;
    size_t n = 0;
    if (TrEndPoint_Recv(endpoint, into + got, count - got, &status, &n, stack) != 0) {
      SESSION_TrEndPointError_ToAbort(endpoint, source, reason, stack);
      rc = fail(stack, SESTRANS_ERR_ENDPOINT, fn);
      break;
    }
    if (status == TREP_STATUS_PEER_CLOSED) {
      setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 7);
      rc = fail(stack, SESTRANS_ERR_PEER_CLOSED, fn);
      releaseEndpoint(endpoint, stack);
      break;
    }
    got += n;
    if (n != 0 && idle) deadline = Clock::now() + clock.allowed;
    if (got >= count || status != TREP_STATUS_WOULD_BLOCK) continue;
    auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (leftMs <= 0) {
      /* Past the deadline: bytes that keep trickling in do not extend it (only silence counts on
      ** an idle-deadline endpoint, and there bytes just came). */
      setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 17);
      rc = fail(stack, SESTRANS_ERR_READ_TIMEOUT, fn);
      break;
    }
    int32_t left = static_cast<int32_t>((leftMs + 999) / 1000);
    uint32_t events = TREP_EVENT_READ;
    if (TrEndPoint_Poll(endpoint, left, &status, &events, 0, stack) != 0) {
      SESSION_TrEndPointError_ToAbort(endpoint, source, reason, stack);
      rc = fail(stack, SESTRANS_ERR_ENDPOINT, fn);
      break;
    }
    if (status == TREP_STATUS_TIMEOUT) {
      setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 17);
      rc = fail(stack, SESTRANS_ERR_READ_TIMEOUT, fn);
    }
  }
  /* Back to blocking mode while the endpoint is still open. */
  if (endpoint->state == TREP_STATE_OPEN || endpoint->state == TREP_STATE_PEER_CLOSED) {
    if (TrEndPoint_SetBlocking(endpoint, stack) != 0 && rc == 0) {
      SESSION_TrEndPointError_ToAbort(endpoint, source, reason, stack);
      rc = fail(stack, SESTRANS_ERR_ENDPOINT, fn);
    }
  }
  return rc;
}

static int SESSION_TrEndPoint_Read(TrEndPoint* endpoint, uint8_t* into, size_t count, const ReadClock& clock,
                                   uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack) {
  if (count == 0) return 0;
  if (!clock.limited) return SESSION_TrEndPoint_BlockingRead(endpoint, into, count, source, reason, stack);
  return SESSION_TrEndPoint_NonBlockingRead(endpoint, into, count, clock, source, reason, stack);
}

/* Reads and drops count bytes through the buffer's block. */
static int SESSION_TrEndPoint_RecvDump(TrEndPoint* endpoint, BUFMGR_Buf* buffer, size_t count, const ReadClock& clock,
                                       uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack) {
  while (count > 0) {
    size_t n = count < buffer->capacity ? count : buffer->capacity;
    if (SESSION_TrEndPoint_Read(endpoint, buffer->data, n, clock, source, reason, stack) != 0)
      return fail(stack, SESTRANS_ERR_READ, "SESSION_TrEndPoint_RecvDump");
    count -= n;
  }
  return 0;
}

/* Makes sure bytes [0, want) of the buffer have arrived; `have` counts those already there. */
static int readUpTo(TrEndPoint* endpoint, BUFMGR_Buf* buffer, size_t* have, size_t want, const ReadClock& clock,
                    uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack) {
  if (*have >= want) return 0;
  if (SESSION_TrEndPoint_Read(endpoint, buffer->data + *have, want - *have, clock, source, reason, stack) != 0)
    return 1;
  *have = want;
  return 0;
}

/* ---- receiving the framing ---- */

/* Offset and length of the bytes [from, from + n) of the buffer, for one decoder. */
static void window(BUFMGR_Buf* buffer, size_t from, size_t n) {
  buffer->payloadOffset = static_cast<uint32_t>(from);
  buffer->payloadLength = static_cast<uint32_t>(n);
}

static int SESSION_TrEndPoint_PktCntxt_RecvProto(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing,
                                                 size_t* have, const ReadClock& clock, uint32_t* source,
                                                 uint32_t* reason, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_PktCntxt_RecvProto";
  if (readUpTo(endpoint, buffer, have, PKTLIB_MAGIC_LEN, clock, source, reason, stack) != 0)
    return fail(stack, SESTRANS_ERR_READ, fn);
  window(buffer, 0, PKTLIB_MAGIC_LEN);
  if (PKTLIB_Protocol_Get(framing, buffer, stack) != 0) {
    setAbort(source, reason, SESTRANS_SRC_TRANSPORT, looksLikeTls(buffer->data) ? 61 : 49);
    fail(stack, SESTRANS_ERR_FRAMING, fn);
    releaseEndpoint(endpoint, stack);
    return 1;
  }
  return 0;
}

static int SESSION_TrEndPoint_PktCntxt_RecvProtoHdr(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing,
                                                    uint8_t continuation, size_t* have, const ReadClock& clock,
                                                    uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_PktCntxt_RecvProtoHdr";
  const size_t front = PKTLIB_MAGIC_LEN + PKTLIB_HEADER_LEN;
  if (readUpTo(endpoint, buffer, have, front, clock, source, reason, stack) != 0)
    return fail(stack, SESTRANS_ERR_READ, fn);
  window(buffer, PKTLIB_MAGIC_LEN, PKTLIB_HEADER_LEN);
  if (PKTLIB_Header_Get(framing, buffer, continuation, stack) != 0) {
    setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 49);
    fail(stack, SESTRANS_ERR_FRAMING, fn);
    releaseEndpoint(endpoint, stack);
    return 1;
  }
  return 0;
}

/* Magic and header together, checked against the conversation the session expects. */
static int SESSION_TrEndPoint_PktCntxt_RecvProtoIdHdr(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing,
                                                      const SESTRANS_Conversation* expected, uint8_t continuation,
                                                      size_t* have, const ReadClock& clock, uint32_t* source,
                                                      uint32_t* reason, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_PktCntxt_RecvProtoIdHdr";
  if (readUpTo(endpoint, buffer, have, PKTLIB_MAGIC_LEN + PKTLIB_HEADER_LEN, clock, source, reason, stack) != 0)
    return fail(stack, SESTRANS_ERR_READ, fn);
  if (SESSION_TrEndPoint_PktCntxt_RecvProto(endpoint, buffer, framing, have, clock, source, reason, stack) != 0 ||
      SESSION_TrEndPoint_PktCntxt_RecvProtoHdr(endpoint, buffer, framing, continuation, have, clock, source, reason,
                                               stack) != 0)
    return fail(stack, SESTRANS_ERR_FRAMING, fn);
  if (framing->protocol == PKTLIB_PROTOCOL_GIOP &&
      (expected->protocol != PKTLIB_PROTOCOL_GIOP || framing->major != expected->major ||
       framing->minor != expected->minor)) {
    setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 49);
    fail(stack, SESTRANS_ERR_CONVERSATION, fn);
    releaseEndpoint(endpoint, stack);
    return 1;
  }
  return 0;
}

/* Decodes the request/reply header at [12, 12 + size) and what the peer reports in it. */
static int decodeMessageHeader(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing, uint32_t* source,
                               uint32_t* reason, ERRLIB_ErrorStack* stack, const char* fn) {
  if (PKTLIB_Message_Get(framing, buffer, stack) != 0) {
    fail(stack, SESTRANS_ERR_FRAMING, fn);
    SESSION_PktCntxt_ErrorToAbort(endpoint, source, reason, stack);
    return 1;
  }
  if (SESSION_PktCntxt_Get(framing, source, reason, stack) != 0) return fail(stack, SESTRANS_ERR_PEER_STATUS, fn);
  return 0;
}

int SESSION_TrEndPoint_PktCntxt_Recv(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing,
                                     uint8_t continuation, int32_t seconds, uint32_t* source, uint32_t* reason,
                                     ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_PktCntxt_Recv";
  setAbort(source, reason, 0, 0);
  const ReadClock clock = startClock(seconds);
  /* The magic and the message header are read into the block before anything else is known. */
  if (buffer->capacity < PKTLIB_MAGIC_LEN + PKTLIB_HEADER_LEN) {
    setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 22);
    return fail(stack, SESTRANS_ERR_BUFFER_SMALL, fn);
  }
  size_t have = 0;
  if (SESSION_TrEndPoint_PktCntxt_RecvProto(endpoint, buffer, framing, &have, clock, source, reason, stack) != 0)
    return fail(stack, SESTRANS_ERR_RECV_MAGIC, fn);
  if (SESSION_TrEndPoint_PktCntxt_RecvProtoHdr(endpoint, buffer, framing, continuation, &have, clock, source, reason,
                                               stack) != 0)
    return fail(stack, SESTRANS_ERR_RECV_HEADER, fn);
  size_t headerLength = 0;
  if (PKTLIB_Message_GetLen(framing->protocol, framing->messageType, textLength(framing->objectKey),
                            textLength(framing->operation), &headerLength, stack) != 0) {
    setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 43);
    return fail(stack, SESTRANS_ERR_RECV_MESSAGE, fn);
  }
  const size_t front = PKTLIB_MAGIC_LEN + PKTLIB_HEADER_LEN;
  if (headerLength > framing->size || front + headerLength > buffer->capacity) {
    setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 49);
    fail(stack, SESTRANS_ERR_FRAMING, fn);
    releaseEndpoint(endpoint, stack);
    return fail(stack, SESTRANS_ERR_RECV_MESSAGE, fn);
  }
  if (readUpTo(endpoint, buffer, &have, front + headerLength, clock, source, reason, stack) != 0)
    return fail(stack, SESTRANS_ERR_RECV_MESSAGE, fn);
  window(buffer, front, headerLength);
  if (decodeMessageHeader(endpoint, buffer, framing, source, reason, stack, fn) != 0)
    return fail(stack, SESTRANS_ERR_RECV_MESSAGE, fn);
  /* A reply with an exception has a shorter header than reckoned: the payload starts where the
  ** decoder stopped. */
  const size_t consumed = buffer->payloadOffset - front;
  window(buffer, buffer->payloadOffset, framing->size - consumed);
  return 0;
}

/* ---- receiving one message ---- */

/* The largest message this side takes: the incoming TDU, capped when it is unlimited, with room
** for a session key longer than the 8 bytes the sender's reckoning allows for. */
static size_t messageLimit(uint32_t maxTduIn) {
  size_t limit = (maxTduIn == 0 || maxTduIn >= 0x7FFFFFFFu) ? SESTRANS_MESSAGE_CAP : size_t{maxTduIn};
  if (limit > SESTRANS_MESSAGE_CAP) limit = SESTRANS_MESSAGE_CAP;
  return limit + (SPDU_SESSION_KEY_MAX - 8);
}

/* Drops the rest of a message that cannot be kept.  The request/reply header is read and checked
** first when it fits, so that the context still knows the request the message belonged to. */
static int drainMessage(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing, size_t have, size_t total,
                        const ReadClock& clock, uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_SingleRecv";
  const size_t front = PKTLIB_MAGIC_LEN + PKTLIB_HEADER_LEN;
  uint32_t s = 0, r = 0;
  size_t headerLength = 0;
  if ((framing->messageType == PKTLIB_MSG_REQUEST || framing->messageType == PKTLIB_MSG_REPLY) &&
      PKTLIB_Message_GetLen(framing->protocol, framing->messageType, textLength(framing->objectKey),
                            textLength(framing->operation), &headerLength, stack) == 0 &&
      front + headerLength <= total && front + headerLength <= buffer->capacity) {
    if (readUpTo(endpoint, buffer, &have, front + headerLength, clock, &s, &r, stack) != 0) {
      fail(stack, SESTRANS_ERR_DRAIN, fn);
      setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 3);
      return 1;
    }
    window(buffer, front, headerLength);
    PKTLIB_Message_Get(framing, buffer, stack);
  }
  if (have < total && SESSION_TrEndPoint_RecvDump(endpoint, buffer, total - have, clock, &s, &r, stack) != 0)
    fail(stack, SESTRANS_ERR_DRAIN, fn);
  setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 3);
  return 1;
}

/* Reads one message into the buffer from its start; the buffer's payload on entry counts bytes
** of it already there (those a previous piece read beyond its own message). */
static int SESSION_TrEndPoint_SingleRecv(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing,
                                         SPDU_SessionKey* key, SPDU_Params* params,
                                         const SESTRANS_Conversation* expected, uint32_t maxTduIn, uint8_t continuation,
                                         const ReadClock& clock, SESTRANS_ProtectHook hook, size_t* readAhead,
                                         uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_SingleRecv";
  *readAhead = 0;
  size_t have = buffer->payloadOffset == 0 && buffer->payloadLength <= buffer->capacity ? buffer->payloadLength : 0;
  const size_t front = PKTLIB_MAGIC_LEN + PKTLIB_HEADER_LEN;

  /* Framing. */
  if (expected != nullptr) {
    if (SESSION_TrEndPoint_PktCntxt_RecvProtoIdHdr(endpoint, buffer, framing, expected, continuation, &have, clock,
                                                   source, reason, stack) != 0)
      return fail(stack, SESTRANS_ERR_RECV_HEADER, fn);
  } else {
    if (SESSION_TrEndPoint_PktCntxt_RecvProto(endpoint, buffer, framing, &have, clock, source, reason, stack) != 0)
      return fail(stack, SESTRANS_ERR_RECV_MAGIC, fn);
    if (SESSION_TrEndPoint_PktCntxt_RecvProtoHdr(endpoint, buffer, framing, continuation, &have, clock, source,
                                                 reason, stack) != 0)
      return fail(stack, SESTRANS_ERR_RECV_HEADER, fn);
  }

  /* Empty messages. */
  if (framing->size == 0) {
    if (SESSION_PktCntxt_Get(framing, source, reason, stack) != 0) return fail(stack, SESTRANS_ERR_PEER_STATUS, fn);
    if (framing->protocol == PKTLIB_PROTOCOL_GIOP && framing->messageType == PKTLIB_MSG_CLOSECONNECTION) {
      if (SESSION_PktCntxt_IIOP_Close(key, params, stack) != 0) {
        setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 43);
        return fail(stack, SESTRANS_ERR_SPDU, fn);
      }
      if (have > front) *readAhead = have - front;
      window(buffer, front, 0);
      return 0;
    }
    setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 22);
    fail(stack, SESTRANS_ERR_FRAMING, fn);
    releaseEndpoint(endpoint, stack);
    return 1;
  }

  /* The size is the peer's: it is held against what this side accepts before it sizes anything. */
  const size_t total = front + size_t{framing->size};
  if (total > messageLimit(maxTduIn)) {
    char text[64];
    std::snprintf(text, sizeof text, "%zu > %zu", total, messageLimit(maxTduIn));
    setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 49);
    fail(stack, SESTRANS_ERR_FRAMING, fn, text);
    releaseEndpoint(endpoint, stack);
    return 1;
  }

  /* Room for the whole message. */
  if (buffer->capacity < total) {
    if (BUFMGR_Buf_Resize(buffer, static_cast<uint32_t>(total), stack) != 0) {
      fail(stack, SESTRANS_ERR_BUFFER, fn);
      return drainMessage(endpoint, buffer, framing, have, total, clock, source, reason, stack);
    }
  }

  /* The rest of the message; bytes beyond it were read ahead. */
  if (readUpTo(endpoint, buffer, &have, total, clock, source, reason, stack) != 0)
    return fail(stack, SESTRANS_ERR_READ, fn);
  if (have > total) *readAhead = have - total;

  /* Request/reply header. */
  window(buffer, front, framing->size);
  if (decodeMessageHeader(endpoint, buffer, framing, source, reason, stack, fn) != 0) return 1;

  /* Protection. */
  if (hook != nullptr && hook(endpoint, buffer, SESTRANS_PROTECT_RECEIVE, stack) != 0) {
    setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 55);
    return fail(stack, SESTRANS_ERR_PROTECT_RECV, fn);
  }

  /* Session body. */
  params->data = nullptr;
  if (SPDU_SessionKey_Get(buffer, key, stack) != 0) {
    setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 43);
    return fail(stack, SESTRANS_ERR_SPDU, fn);
  }
  if (SPDU_Param_Get(buffer, params, stack) != 0) {
    SPDU_SessionKey_Free(key, stack);
    SPDU_Param_FreeDataBlock(params, stack);
    setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 43);
    return fail(stack, SESTRANS_ERR_SPDU, fn);
  }
  return 0;
}

uint32_t SESSION_FragmentState_Next(uint32_t first, uint32_t last) {
  if (first == PKTLIB_FRAG_FIRST && last == PKTLIB_FRAG_LAST) return PKTLIB_FRAG_WHOLE;
  if (first == PKTLIB_FRAG_FIRST && last == PKTLIB_FRAG_MIDDLE) return PKTLIB_FRAG_FIRST;
  if (first == PKTLIB_FRAG_MIDDLE && last == PKTLIB_FRAG_LAST) return PKTLIB_FRAG_LAST;
  return PKTLIB_FRAG_MIDDLE;
}

/* Grows the assembled buffer to hold `needed` bytes, doubling so that many pieces stay cheap. */
static int growTo(BUFMGR_Buf* buffer, size_t needed, ERRLIB_ErrorStack* stack) {
  if (buffer->capacity >= needed) return 0;
  size_t capacity = buffer->capacity == 0 ? 256 : buffer->capacity;
  while (capacity < needed) capacity *= 2;
  if (capacity > 0xFFFFFFF0u) capacity = needed;
  return BUFMGR_Buf_Resize(buffer, static_cast<uint32_t>(capacity), stack);
}

static int SESSION_TrEndPoint_RecvFragments(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing,
                                            const SPDU_SessionKey* firstKey, SPDU_Params* params,
                                            const SESTRANS_Conversation* expected, uint32_t maxTduIn,
                                            const ReadClock& clock, SESTRANS_ProtectHook hook, size_t* readAhead,
                                            uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_RecvFragments";
  /* A small fragment buffer that grows with the pieces, never one sized by the peer's TDU. */
  size_t initial = *readAhead > 512 ? *readAhead : 512;
  BUFMGR_Buf* piece = nullptr;
  if (BUFMGR_Buf_Alloc(buffer->manager, &piece, static_cast<uint32_t>(initial), stack) != 0) {
    setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 3);
    return fail(stack, SESTRANS_ERR_BUFFER, fn);
  }
  const uint32_t firstState = framing->fragmentState;
  int rc = 0;
  size_t pieces = 1;
  for (;;) {
    /* Pieces are counted whatever they carry: empty ones add nothing to the assembled size, and a
    ** peer must not keep one receive going with them. */
    if (pieces >= SESTRANS_PIECE_CAP) {
      char text[48];
      std::snprintf(text, sizeof text, "%zu pieces", pieces);
      setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 49);
      rc = fail(stack, SESTRANS_ERR_FRAMING, fn, text);
      releaseEndpoint(endpoint, stack);
      break;
    }
    /* Carry what the previous read took beyond its message, then read one piece. */
    size_t carried = *readAhead;
    if (carried != 0) {
      const size_t from = size_t{buffer->payloadOffset} + buffer->payloadLength;
      if (growTo(piece, carried, stack) != 0) {
        setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 3);
        rc = fail(stack, SESTRANS_ERR_BUFFER, fn);
        break;
      }
      std::memmove(piece->data, buffer->data + from, carried);
    }
    window(piece, 0, carried);
    SPDU_SessionKey key{};
    SPDU_Params record{};
    uint32_t s = 0, r = 0;
    if (SESSION_TrEndPoint_SingleRecv(endpoint, piece, framing, &key, &record, expected, maxTduIn, 1, clock, hook,
                                      readAhead, &s, &r, stack) != 0) {
      setAbort(source, reason, s, r);
      rc = fail(stack, SESTRANS_ERR_RECV, fn);
      /* The pieces read so far are lost: the rest of the message must not be taken for a new one. */
      if (s == SESTRANS_SRC_PROTOCOL && r == 17) releaseEndpoint(endpoint, stack);
      break;
    }
    ++pieces;
    const bool sameKey = key.length == firstKey->length &&
                         (key.length == 0 || std::memcmp(key.data, firstKey->data, key.length) == 0);
    const uint32_t type = record.type;
    SPDU_SessionKey_Free(&key, stack);
    SPDU_Param_FreeDataBlock(&record, stack);
    if (!sameKey) {
      setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 44);
      rc = fail(stack, SESTRANS_ERR_FRAGMENT_KEY, fn);
      break;
    }
    if (type != SPDU_TYPE_DATA_MIDDLE && type != SPDU_TYPE_DATA_LAST) {
      /* A new message in the middle of this one: the pieces cannot be joined. */
      setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 43);
      rc = fail(stack, SESTRANS_ERR_SPDU, fn);
      break;
    }
    /* The pieces add up under a fixed cap whatever the peer's TDU. */
    const size_t assembled = size_t{buffer->payloadLength} + piece->payloadLength;
    if (assembled > SESTRANS_ASSEMBLY_CAP) {
      setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 49);
      rc = fail(stack, SESTRANS_ERR_FRAMING, fn);
      releaseEndpoint(endpoint, stack);
      break;
    }
    const size_t end = size_t{buffer->payloadOffset} + buffer->payloadLength;
    if (growTo(buffer, end + piece->payloadLength + *readAhead, stack) != 0) {
      setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 3);
      rc = fail(stack, SESTRANS_ERR_BUFFER, fn);
      break;
    }
    /* Keep the piece's read-ahead behind the assembled data, where the next round looks for it. */
    const uint8_t* pieceData = piece->data + piece->payloadOffset;
    if (*readAhead != 0)
      std::memmove(buffer->data + end + piece->payloadLength, pieceData + piece->payloadLength, *readAhead);
    std::memcpy(buffer->data + end, pieceData, piece->payloadLength);
    buffer->payloadLength = static_cast<uint32_t>(assembled);
    if (type == SPDU_TYPE_DATA_LAST) break;
  }
  /* The joined pieces are one whole data message. */
  if (rc == 0) {
    params->type = SPDU_TYPE_DATA_WHOLE;
    framing->fragmentState = SESSION_FragmentState_Next(firstState, framing->fragmentState);
  }
  if (BUFMGR_Buf_Free(piece, stack) != 0 && rc == 0) {
    setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 3);
    rc = fail(stack, SESTRANS_ERR_BUFFER, fn);
  }
  return rc;
}

int SESSION_TrEndPoint_Recv(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing, SPDU_SessionKey* key,
                            SPDU_Params* params, const SESTRANS_Conversation* expected, uint32_t maxTduIn,
                            int32_t seconds, SESTRANS_ProtectHook hook, size_t* readAhead, uint32_t* source,
                            uint32_t* reason, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_Recv";
  setAbort(source, reason, 0, 0);
  size_t ahead = 0;
  if (readAhead != nullptr) *readAhead = 0;
  key->data = nullptr;
  key->length = 0;
  params->data = nullptr;
  /* A block smaller than the largest framing could not hold a request/reply header. */
  size_t smallest = 0;
  if (SESSION_Spdu_Proto_GetLen(SESTRANS_OBJECT_KEY_MAX, SESTRANS_OPERATION_MAX, &smallest, stack) != 0) {
    setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 22);
    return fail(stack, SESTRANS_ERR_LENGTHS, fn);
  }
  if (buffer->capacity < smallest) {
    setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 22);
    return fail(stack, SESTRANS_ERR_BUFFER_SMALL, fn);
  }
  /* Whatever the buffer held before is not part of this message. */
  window(buffer, 0, 0);
  const ReadClock clock = startClock(seconds);
  if (SESSION_TrEndPoint_SingleRecv(endpoint, buffer, framing, key, params, expected, maxTduIn, 0, clock, hook,
                                    &ahead, source, reason, stack) != 0)
    return fail(stack, SESTRANS_ERR_RECV, fn);
  /* A first piece: the rest of the message follows in continuation pieces. */
  if (params->type == SPDU_TYPE_DATA_FIRST &&
      SESSION_TrEndPoint_RecvFragments(endpoint, buffer, framing, key, params, expected, maxTduIn, clock, hook,
                                       &ahead, source, reason, stack) != 0) {
    SPDU_SessionKey_Free(key, stack);
    SPDU_Param_FreeDataBlock(params, stack);
    return fail(stack, SESTRANS_ERR_FRAGMENTS, fn);
  }
  if (readAhead != nullptr) *readAhead = ahead;
  return 0;
}

/* ---- sending ---- */

void SESSION_FragmentTable(uint32_t messageState, uint32_t piece, uint32_t* headerState, uint32_t* spduType) {
  static const uint32_t types[4] = {SPDU_TYPE_DATA_WHOLE, SPDU_TYPE_DATA_FIRST, SPDU_TYPE_DATA_MIDDLE,
                                    SPDU_TYPE_DATA_LAST};
  piece &= 3;
  *spduType = types[piece];
  switch (messageState) {
    case PKTLIB_FRAG_WHOLE: *headerState = piece; break;
    case PKTLIB_FRAG_FIRST: *headerState = piece <= PKTLIB_FRAG_FIRST ? PKTLIB_FRAG_FIRST : PKTLIB_FRAG_MIDDLE; break;
    case PKTLIB_FRAG_LAST:
      *headerState = (piece == PKTLIB_FRAG_WHOLE || piece == PKTLIB_FRAG_LAST) ? PKTLIB_FRAG_LAST : PKTLIB_FRAG_MIDDLE;
      break;
    default: *headerState = PKTLIB_FRAG_MIDDLE; break;
  }
}

/* The largest SPDU header a message of this record carries under this key. */
static int spduHeaderLength(const SPDU_Params* params, const SPDU_SessionKey* key, size_t* length,
                            ERRLIB_ErrorStack* stack) {
  if (SPDU_GetLen(params->type, length, stack) != 0) return 1;
  /* The reckoning allows 8 key bytes; a longer key must not push the message past the TDU. */
  size_t keyLength = key == nullptr ? 0 : key->length;
  if (keyLength > 8) *length += keyLength - 8;
  return 0;
}

static int SESSION_TrEndPoint_IsSingleSend(const BUFMGR_Buf* buffer, const PKTLIB_Cntxt* framing,
                                           const SPDU_SessionKey* key, const SPDU_Params* params, uint32_t maxTdu,
                                           bool* single, uint32_t* source, uint32_t* reason,
                                           ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_IsSingleSend";
  size_t overhead = 0;
  uint32_t flags = 0;
  if (PKTLIB_GetOverhead(framing->protocol, framing->messageType, textLength(framing->objectKey),
                         textLength(framing->operation), &overhead, stack) != 0 ||
      PKTLIB_MsgFlags_Get(framing->protocol, framing->messageType, &flags, stack) != 0) {
    setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 43);
    return fail(stack, SESTRANS_ERR_FRAMING, fn);
  }
  size_t needed = overhead;
  if ((flags & PKTLIB_FLAG_MESSAGE) != 0 && (flags & (PKTLIB_FLAG_BODY | PKTLIB_FLAG_CONTROL_BODY)) != 0) {
    size_t header = 0;
    if (spduHeaderLength(params, key, &header, stack) != 0) {
      setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 43);
      return fail(stack, SESTRANS_ERR_SPDU, fn);
    }
    needed += buffer->payloadLength + header;
  }
  *single = needed <= maxTdu;
  return 0;
}

static int SESSION_TrEndPoint_SendData(TrEndPoint* endpoint, const BUFMGR_Buf* buffer, uint32_t* source,
                                       uint32_t* reason, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_SendData";
  uint32_t status = 0;
  size_t count = 0;
  if (TrEndPoint_Send(endpoint, buffer->data + buffer->payloadOffset, buffer->payloadLength, &status, &count, stack) !=
      0) {
    /* A peer that stopped taking bytes fails the endpoint with its time-out (60), which is the
    ** transport's (3, 17) like every other endpoint failure. */
    SESSION_TrEndPointError_ToAbort(endpoint, source, reason, stack);
    return fail(stack, SESTRANS_ERR_ENDPOINT, fn);
  }
  if (status != TREP_STATUS_SENT || count < buffer->payloadLength) {
    setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 22);
    return fail(stack, SESTRANS_ERR_SHORT_SEND, fn);
  }
  return 0;
}

static int SESSION_TrEndPoint_SingleSend(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing,
                                         const SPDU_SessionKey* key, const SPDU_Params* params,
                                         SESTRANS_ProtectHook hook, uint32_t* source, uint32_t* reason,
                                         ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_SingleSend";
  uint32_t flags = 0;
  if (PKTLIB_MsgFlags_Get(framing->protocol, framing->messageType, &flags, stack) != 0) {
    setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 43);
    return fail(stack, SESTRANS_ERR_FRAMING, fn);
  }
  if ((flags & PKTLIB_FLAG_MESSAGE) != 0 && (flags & (PKTLIB_FLAG_BODY | PKTLIB_FLAG_CONTROL_BODY)) != 0) {
    if (SPDU_Param_Put(buffer, params, stack) != 0 || SPDU_SessionKey_Put(buffer, key, stack) != 0) {
      setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 43);
      return fail(stack, SESTRANS_ERR_SPDU, fn);
    }
    if (hook != nullptr && hook(endpoint, buffer, SESTRANS_PROTECT_SEND, stack) != 0) {
      setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 54);
      return fail(stack, SESTRANS_ERR_PROTECT_SEND, fn);
    }
    if (PKTLIB_Message_Put(framing, buffer, stack) != 0) {
      setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 43);
      return fail(stack, SESTRANS_ERR_FRAMING, fn);
    }
    framing->size = buffer->payloadLength;
  } else {
    /* A bare front: nothing follows the 8-byte header. */
    buffer->payloadOffset += buffer->payloadLength;
    buffer->payloadLength = 0;
    framing->size = 0;
  }
  if (PKTLIB_Header_Put(framing, buffer, stack) != 0 || PKTLIB_Protocol_Put(framing, buffer, stack) != 0) {
    setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 43);
    return fail(stack, SESTRANS_ERR_FRAMING, fn);
  }
  return SESSION_TrEndPoint_SendData(endpoint, buffer, source, reason, stack);
}

static int SESSION_TrEndPoint_FragmentedSend(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing,
                                             const SPDU_SessionKey* key, const SPDU_Params* params, uint32_t maxTdu,
                                             SESTRANS_ProtectHook hook, uint32_t* source, uint32_t* reason,
                                             ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_FragmentedSend";
  size_t overhead = 0, header = 0;
  if (PKTLIB_GetOverhead(framing->protocol, framing->messageType, textLength(framing->objectKey),
                         textLength(framing->operation), &overhead, stack) != 0 ||
      spduHeaderLength(params, key, &header, stack) != 0) {
    setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 43);
    return fail(stack, SESTRANS_ERR_FRAMING, fn);
  }
  if (size_t{maxTdu} <= overhead + header) {
    /* Not even one byte of user data fits a piece. */
    setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 43);
    return fail(stack, SESTRANS_ERR_FRAMING, fn);
  }
  const size_t pieceSize = size_t{maxTdu} - overhead - header;
  const uint32_t messageState = framing->fragmentState;
  const uint32_t start = buffer->payloadOffset;
  const size_t total = buffer->payloadLength;
  int rc = 0;
  for (size_t sent = 0; sent < total && rc == 0;) {
    const size_t n = total - sent < pieceSize ? total - sent : pieceSize;
    const uint32_t position = sent == 0 ? PKTLIB_FRAG_FIRST : (sent + n < total ? PKTLIB_FRAG_MIDDLE : PKTLIB_FRAG_LAST);
    uint32_t headerState = 0, spduType = 0;
    SESSION_FragmentTable(messageState, position, &headerState, &spduType);
    framing->fragmentState = headerState;
    const SPDU_Params pieceParams{spduType, nullptr};
    /* The piece's layers go over the already sent end of the previous piece. */
    window(buffer, start + sent, n);
    if (SESSION_TrEndPoint_SingleSend(endpoint, buffer, framing, key, &pieceParams, hook, source, reason, stack) != 0)
      rc = fail(stack, SESTRANS_ERR_PIECE_SEND, fn);
    sent += n;
  }
  framing->fragmentState = messageState;
  return rc;
}

int SESSION_TrEndPoint_Send(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing,
                            const SPDU_SessionKey* key, const SPDU_Params* params, uint32_t maxTdu,
                            SESTRANS_ProtectHook hook, uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_Send";
  setAbort(source, reason, 0, 0);
  const uint32_t offset = buffer->payloadOffset, length = buffer->payloadLength;
  bool single = true;
  if (SESSION_TrEndPoint_IsSingleSend(buffer, framing, key, params, maxTdu, &single, source, reason, stack) != 0)
    return fail(stack, SESTRANS_ERR_SEND_DECISION, fn);
  /* Only a data message may go in pieces: every piece is a data SPDU, so any other unit would
  ** arrive without its type and parameters.  One that does not fit is refused before a byte
  ** of it leaves. */
  if (!single && params->type != SPDU_TYPE_DATA_WHOLE) {
    char text[96];
    std::snprintf(text, sizeof text, "SPDU type %u with %u bytes of user data does not fit the TDU of %u",
                  static_cast<unsigned>(params->type), static_cast<unsigned>(length), static_cast<unsigned>(maxTdu));
    setAbort(source, reason, SESTRANS_SRC_PROTOCOL, 43);
    fail(stack, SESTRANS_ERR_FRAMING, fn, text);
    return fail(stack, SESTRANS_ERR_SEND_DECISION, fn);
  }
  int rc = 0;
  if (single) {
    if (SESSION_TrEndPoint_SingleSend(endpoint, buffer, framing, key, params, hook, source, reason, stack) != 0)
      rc = fail(stack, SESTRANS_ERR_SINGLE_SEND, fn);
  } else if (SESSION_TrEndPoint_FragmentedSend(endpoint, buffer, framing, key, params, maxTdu, hook, source, reason,
                                               stack) != 0) {
    rc = fail(stack, SESTRANS_ERR_FRAGMENTED_SEND, fn);
  }
  if (rc != 0) {
    buffer->payloadOffset = offset;
    buffer->payloadLength = length;
  }
  return rc;
}

/* ---- connecting and releasing ---- */

/* Reason of a service URL the parameter layer refused. */
static uint32_t serviceUrlReason(uint32_t code) {
  if (code == TREP_ERR_NO_MEMORY) return 18;
  if (code >= TREP_ERR_LEADING_BLANK && code <= TREP_ERR_PORT_RANGE) return code - TREP_ERR_LEADING_BLANK + 23;
  if (code >= TREP_ERR_NOT_A_NUMBER && code <= TREP_ERR_VALUE_LONG) return code - TREP_ERR_NOT_A_NUMBER + 33;
  if (code == TREP_ERR_VALUE_SHORT) return 38;
  if (code == TREP_ERR_VALUE_EMPTY) return 37;
  if (code >= TREP_ERR_PART_LONG && code <= TREP_ERR_BACKLOG_MAX) return code - TREP_ERR_PART_LONG + 27;
  if (code == TREP_ERR_HOST_LOOKUP) return 46;
  if (code == TREP_ERR_SERVICE_LOOKUP) return 47;
  return 22;
}

int SESSION_TrEndPoint_Connect(TRMGR_Handle* manager, const char* serviceUrl, int32_t seconds, CVSSL_Context* ssl,
                               TrEndPoint** endpoint, uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_Connect";
  setAbort(source, reason, 0, 0);
  *endpoint = nullptr;
  if (seconds <= 0) {
    setAbort(source, reason, SESTRANS_SRC_TRANSPORT, 22);
    return fail(stack, SESTRANS_ERR_TIMEOUT_VALUE, fn);
  }
  TrEndPoint* ep = nullptr;
  TrEndPoint_Param* block = nullptr;
  if (TrEndPoint_Create(manager, &ep, stack) != 0 || TrEndPoint_Param_Create(manager, TREP_KIND_ACTIVE, &block, stack) != 0) {
    setAbort(source, reason, SESTRANS_SRC_TRANSPORT, newestEndpointCode(stack) == TREP_ERR_NO_MEMORY ? 18 : 22);
    if (ep != nullptr) TrEndPoint_Destroy(ep, stack);
    return fail(stack, SESTRANS_ERR_ENDPOINT, fn);
  }
  if (TrEndPoint_Param_Set(block, TREP_PARAM_HOST_PORT, serviceUrl, textLength(serviceUrl), stack) != 0) {
    setAbort(source, reason, SESTRANS_SRC_SERVICE_URL, serviceUrlReason(newestEndpointCode(stack)));
    TrEndPoint_Param_Destroy(block, stack);
    TrEndPoint_Destroy(ep, stack);
    return fail(stack, SESTRANS_ERR_ENDPOINT, fn);
  }
  /* With a time-out the connect runs without blocking and is waited for; the endpoint blocks again
  ** once it is open, as every later transfer expects. */
  const bool limited = seconds != SESTRANS_NO_TIMEOUT;
  bool failed = false;
  if (limited && TrEndPoint_SetNonBlocking(ep, stack) != 0) failed = true;
  uint32_t status = 0;
  if (!failed && TrEndPoint_ActiveOpen(ep, block, &status, stack) != 0) failed = true;
  if (!failed && (status == 4 || status == TREP_STATUS_WOULD_BLOCK) && TrEndPoint_WaitForActiveOpen(ep, seconds, stack) != 0)
    failed = true;
  uint32_t s = 0, r = 0;
  if (failed) SESSION_TrEndPointError_ToAbort(ep, &s, &r, stack);
  TrEndPoint_Param_Destroy(block, stack);
  if (!failed && limited && TrEndPoint_SetBlocking(ep, stack) != 0) {
    failed = true;
    SESSION_TrEndPointError_ToAbort(ep, &s, &r, stack);
  }
  if (!failed && ssl != nullptr && TrEndPoint_SetTls(ep, ssl, stack) != 0) {
    failed = true;
    SESSION_TrEndPointError_ToAbort(ep, &s, &r, stack);
  }
  /* SSL checks the server's certificate against the name it was reached by, and its handshake
  ** shares the connect's bound. */
  if (!failed) {
    const char* colon = std::strrchr(serviceUrl, ':');
    size_t hostLength = colon != nullptr ? static_cast<size_t>(colon - serviceUrl) : 0;
    if (TrEndPoint_SetTlsPeer(ep, serviceUrl, hostLength, seconds, stack) != 0) {
      failed = true;
      SESSION_TrEndPointError_ToAbort(ep, &s, &r, stack);
    }
  }
  /* A failed connect leaves no endpoint behind. */
  if (failed) {
    setAbort(source, reason, s, r);
    releaseEndpoint(ep, stack);
    TrEndPoint_Destroy(ep, stack);
    return fail(stack, SESTRANS_ERR_ENDPOINT, fn);
  }
  *endpoint = ep;
  return 0;
}

int SESSION_TrEndPoint_Disconnect(TrEndPoint* endpoint, uint8_t wait, int32_t seconds, uint32_t* source,
                                  uint32_t* reason, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SESSION_TrEndPoint_Disconnect";
  setAbort(source, reason, 0, 0);
  if (endpoint == nullptr) return 0;
  int rc = 0;
  const uint32_t state = endpoint->state;
  if (state == TREP_STATE_CONNECTING || state == TREP_STATE_OPEN || state == TREP_STATE_PEER_CLOSED) {
    if (TrEndPoint_OrdRel(endpoint, wait, seconds, stack) != 0) {
      SESSION_TrEndPointError_ToAbort(endpoint, source, reason, stack);
      rc = fail(stack, SESTRANS_ERR_ENDPOINT, fn);
      /* A release refused over unexpected data, or one whose wait could not even start, leaves
      ** the socket open: close it now, or the endpoint could not be destroyed below. */
      if (endpoint->state != TREP_STATE_RELEASED && endpoint->state != TREP_STATE_FAILED)
        TrEndPoint_OrdRel(endpoint, 0, 0, stack);
    }
  }
  /* Whatever happened above, the endpoint goes: the caller must never see it again. */
  if (endpoint->state != TREP_STATE_NEW && endpoint->state != TREP_STATE_RELEASED &&
      endpoint->state != TREP_STATE_FAILED)
    TrEp_Fail(endpoint, 0, TREP_ERR_STATE);
  if (TrEndPoint_Destroy(endpoint, stack) != 0) {
    if (rc == 0) SESSION_TrEndPointError_ToAbort(nullptr, source, reason, stack);
    rc = fail(stack, SESTRANS_ERR_ENDPOINT, fn);
  }
  return rc;
}
