/*
** sesmgrrpc: the five client exchanges of the session manager and their steps.
**
** One exchange (DoRpc) opens the kind's connection (the first for connect, a second one for a
** cancel), sends the request unit under the client-session lock, waits for readability outside
** the lock until its deadline, reads one reply under the lock (dropping the answer to the
** dead-connection probe, which is never awaited), and closes the connection the kind owns.  Send
** and Recv split a data exchange in two: Send first drains what the server sent unasked, then
** sends and returns; Recv waits for the reply.  The cancel runs on its own connection and may
** run on another thread while Recv waits.
**
** Only the wait for a data reply has no limit (a long query is legitimate; the client core's
** query time-out drives a cancel).  The finish and the cancel wait for their answers within the
** caller's time-out, else the connect's, else SESMGR_ANSWER_DEFAULT_SECONDS; a data reply or an
** unsolicited unit, once it has begun to arrive, is given up after the manager's reply-read
** seconds of silence.  A server that stays silent past these aborts the session with 200, so
** the caller's thread always comes back.
**
** Every received unit's session key is checked: the first one is registered, every later one
** must be the same.  Failed steps release the client-session lock before the failure is handled
** (sesmgrfail.cpp), since handling may abort the session, which takes the session lock.
*/
#include <chrono>
#include <cstdio>
#include <cstring>

#include "vobb/memmgr.h"
#include "vonet/pktlib.h"
#include "vonet/sesabort.h"
#include "vonet/sesmgrrpc.h"
#include "vonet/sestrans.h"
#include "vonet/spdu.h"
#include "vonet/treptcp.h"
#include "vonet/trmgrtcp.h"

namespace {

const char kDoRpc[] = "SESMGR_Rpc_ClientSession_DoRpc";
const char kOpen[] = "SESMGR_Rpc_ClientSession_TransportChannel_Open";
const char kRequest[] = "SESMGR_Rpc_ClientSession_Request";
const char kWait[] = "SESMGR_Rpc_ClientSession_WaitForEvent";
const char kReply[] = "SESMGR_Rpc_ClientSession_Reply";

bool validSeconds(int32_t seconds) { return seconds >= 0; /* 0x7FFFFFFF is positive too */ }

bool finiteSeconds(int32_t seconds) { return seconds > 0 && seconds != SESMGR_NO_TIMEOUT; }

/* How long a finish or a cancel waits for the server's answer: the caller's own time-out, else
** the connect's, else a fixed default.  Without a bound a server that stays silent would hold
** the application's thread (SQLDisconnect, SQLCancel) for ever; when the bound runs out the
** exchange times out like any other and aborts the session. */
int32_t answerSeconds(const SESMGR_Session* s, int32_t own) {
  if (finiteSeconds(own)) return own;
  if (finiteSeconds(s->seconds)) return s->seconds;
  return SESMGR_ANSWER_DEFAULT_SECONDS;
}

/* Pushes the diagnostic record of a failed exchange. */
int diagnose(ERRLIB_ErrorStack* diagnostics, uint32_t diagnostic, const char* inFunction, int line) {
  ERRLIB_ErrorStack_Push(diagnostics, ERRLIB_SEVERITY_ERROR, static_cast<int32_t>(diagnostic), ERRLIB_ORIGIN_SESMGR,
                         nullptr, nullptr, inFunction, line, nullptr);
  return 1;
}

void freeBuffer(BUFMGR_Buf** buffer, ERRLIB_ErrorStack* stack) {
  if (*buffer != nullptr) BUFMGR_Buf_Free(*buffer, stack);
  *buffer = nullptr;
}

/* The message buffer (session attribute 3), empty with its offset at the header room. */
int messageBuffer(SESMGR_Session* s, BUFMGR_Buf** buffer, ERRLIB_ErrorStack* stack) {
  size_t got = 0;
  if (SESSION_Attribute_Get(s->session, SESSION_ATTR_MESSAGE_BUFFER, buffer, sizeof *buffer, &got, stack) != 0) {
    return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, "SESMGR_Session_MessageBuffer_Get", __LINE__);
  }
  return 0;
}

int channelEndpoint(SESMGR_Session* s, uint32_t kind, TrEndPoint** endpoint) {
  // Only the channel asked for is read: a cancel opens the second channel from another thread
  // while a request waits on the first, and a select of both fields would read the one being
  // written.
  if (SESMGR_Kind_IsSecondChannel(kind))
    *endpoint = __atomic_load_n(&s->secondEndpoint, __ATOMIC_RELAXED);
  else
    *endpoint = __atomic_load_n(&s->endpoint, __ATOMIC_RELAXED);
  return *endpoint != nullptr ? 0 : 1;
}

int u32Attr(SESMGR_Session* s, uint32_t id, uint32_t* value, ERRLIB_ErrorStack* stack) {
  size_t got = 0;
  return SESSION_Attribute_Get(s->session, id, value, sizeof *value, &got, stack);
}

/* For one read on the first connection that has no deadline of its own: its seconds count from
** the last bytes received (TREP_FLAG_IDLE_DEADLINE), so that a long unit that keeps coming is
** read whole while a server that stops in the middle of one is given up.  The read may end
** with the endpoint gone (an abort), so the flag is only cleared on one still there. */
class IdleDeadline {
 public:
  explicit IdleDeadline(SESMGR_Session* s) : s_(s) {
    if (s_->endpoint != nullptr) s_->endpoint->flags |= TREP_FLAG_IDLE_DEADLINE;
  }
  ~IdleDeadline() {
    if (s_->endpoint != nullptr) s_->endpoint->flags &= ~TREP_FLAG_IDLE_DEADLINE;
  }
  IdleDeadline(const IdleDeadline&) = delete;
  IdleDeadline& operator=(const IdleDeadline&) = delete;

 private:
  SESMGR_Session* s_;
};

}  // namespace

/* ---- units ---- */

static int SESMGR_Session_KeyValidation(SESMGR_Session* s, const SPDU_SessionKey* key, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_KeyValidation";
  SESSION_Handle* ss = s->session;
  if (key->length == 0) return 0;
  if (ss->keyData == nullptr) {
    if (SESSION_Key_Register(ss, key->data, key->length, stack) != 0) {
      return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
    }
    return 0;
  }
  if (ss->keyLength != key->length || std::memcmp(ss->keyData, key->data, key->length) != 0) {
    return SESMGR_Push(stack, SESMGR_ERR_KEY, kFn, __LINE__);
  }
  return 0;
}

/* A new framing context for one request or reply; when none can be had, the records of an
** exchange that could not frame its message and the general diagnostic. */
static int newExchangeFraming(PKTLIB_Cntxt** framing, uint32_t* diagnostic, const char* fn, ERRLIB_ErrorStack* stack) {
  if (PKTLIB_Create(framing, 0, stack) == 0) return 0;
  SESMGR_Push(stack, SESMGR_ERR_FRAMING_CONTEXT, fn, __LINE__);
  *diagnostic = SESMGR_DIAG_GENERAL;
  return SESMGR_Push(stack, SESMGR_ERR_FRAMING_RELEASE, fn, __LINE__);
}

static int SESMGR_Session_SendMessage(uint32_t kind, SESMGR_Session* s, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing,
                                      const SPDU_Params* unit, uint32_t* diagnostic, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_SendMessage";
  TrEndPoint* endpoint = nullptr;
  uint32_t maxTdu = 0;
  SPDU_SessionKey key{};
  if (channelEndpoint(s, kind, &endpoint) != 0 || u32Attr(s, SESSION_ATTR_MAX_TDU_INITIATOR, &maxTdu, stack) != 0 ||
      SESSION_Key_Get(s->session, &key, stack) != 0) {
    *diagnostic = SESMGR_DIAG_GENERAL;
    return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
  }
  uint32_t source = 0;
  uint32_t reason = 0;
  if (SESSION_TrEndPoint_Send(endpoint, buffer, framing, &key, unit, maxTdu, s->manager->protect, &source, &reason,
                              stack) != 0) {
    *diagnostic = SESMGR_Diag_FromAbort(source, reason, kFn, stack);
    return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
  }
  return 0;
}

/* One unit into the buffer; *unit gets its record (the caller frees its data block). */
static int SESMGR_Session_ReadMessage(uint32_t kind, SESMGR_Session* s, BUFMGR_Buf* buffer, int32_t seconds,
                                      PKTLIB_Cntxt* framing, SPDU_Params* unit, uint32_t* diagnostic,
                                      ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_ReadMessage";
  SESSION_Handle* ss = s->session;
  TrEndPoint* endpoint = nullptr;
  uint32_t maxTduIn = 0;
  SESSION_Conversation conversation{};
  size_t got = 0;
  if (channelEndpoint(s, kind, &endpoint) != 0 || u32Attr(s, SESSION_ATTR_MAX_TDU_RESPONDER, &maxTduIn, stack) != 0 ||
      SESSION_Attribute_Get(ss, SESSION_ATTR_CONVERSATION, &conversation, sizeof conversation, &got, stack) != 0) {
    *diagnostic = SESMGR_DIAG_GENERAL;
    return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
  }
  framing->objectKey = ss->objectKey;
  framing->operation = ss->operation;
  const SESTRANS_Conversation expected{conversation.protocol, conversation.major, conversation.minor};
  SPDU_SessionKey key{};
  size_t ahead = 0;
  uint32_t source = 0;
  uint32_t reason = 0;
  buffer->payloadOffset = 0;
  buffer->payloadLength = 0;
  if (SESSION_TrEndPoint_Recv(endpoint, buffer, framing, &key, unit, &expected, maxTduIn, seconds, s->manager->protect,
                              &ahead, &source, &reason, stack) != 0) {
    *diagnostic = SESMGR_Diag_FromAbort(source, reason, kFn, stack);
    return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
  }
  const int bad = SESMGR_Session_KeyValidation(s, &key, stack);
  SPDU_SessionKey_Free(&key, stack);
  if (bad != 0) {
    SPDU_Param_FreeDataBlock(unit, stack);
    *diagnostic = SESMGR_DIAG_GENERAL;
    return 1;
  }
  return 0;
}

/* Builds and sends one unit of the kind on the kind's connection. */
static int SESMGR_Session_HandleUserRequest(uint32_t kind, SESMGR_Session* s, BUFMGR_Buf* buffer, uint32_t* requestId,
                                            uint32_t* diagnostic, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_HandleUserRequest";
  uint32_t type = 0;
  SESMGR_ReqKindToSessionReqType(&type, kind);
  PKTLIB_Cntxt* framing = nullptr;
  if (int failed = newExchangeFraming(&framing, diagnostic, kFn, stack); failed != 0) return failed;
  SPDU_Params unit{};
  int rc = 0;
  if (SESSION_HandleUserRequest(s->session, type, framing, &unit, stack) != 0) {
    *diagnostic = SESMGR_DIAG_PROTOCOL_STEP;
    rc = SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
  } else if (SESMGR_Session_SendMessage(kind, s, buffer, framing, &unit, diagnostic, stack) != 0) {
    rc = SESMGR_Push(stack, SESMGR_ERR_SEND, kFn, __LINE__);
  } else if (requestId != nullptr) {
    *requestId = framing->requestId;
  }
  SPDU_Param_FreeDataBlock(&unit, stack);
  if (PKTLIB_Destroy(framing, stack) != 0 && rc == 0) {
    *diagnostic = SESMGR_DIAG_PROTOCOL_STEP;
    rc = SESMGR_Push(stack, SESMGR_ERR_FRAMING_RELEASE, kFn, __LINE__);
  }
  return rc;
}

/* ---- steps of an exchange ---- */

/* Connecting the first connection. */
static int SESMGR_Session_ActiveOpen(SESMGR_Session* s, int32_t seconds, uint32_t* diagnostic,
                                     ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_ActiveOpen";
  SESSION_Handle* ss = s->session;
  if (!validSeconds(seconds)) {
    *diagnostic = SESMGR_DIAG_GENERAL;
    return SESMGR_Push(stack, SESMGR_ERR_TIMEOUT_VALUE, kFn, __LINE__);
  }
  uint32_t protocol = 0;
  TRMGR_Handle* transport = nullptr;
  if (u32Attr(s, SESSION_ATTR_TRANSPORT_PROTOCOL, &protocol, stack) != 0 ||
      SESMGR_TrMgrLoadList_Load(s->manager, protocol, &transport, stack) != 0) {
    *diagnostic = SESMGR_DIAG_NO_TRANSPORT;
    return SESMGR_Push(stack, SESMGR_ERR_LOAD_LIST, kFn, __LINE__);
  }
  /* From here on a failure gives the transport user back: the session keeps nothing. */
  auto unload = [&]() { SESMGR_TrMgrLoadList_Unload(s->manager, protocol, stack); };
  uint32_t size = transport->maxTransferSize;
  if (SESSION_Attribute_Set(ss, SESSION_ATTR_MAX_TDU_INITIATOR, &size, sizeof size, stack) != 0 ||
      SESSION_Attribute_Set(ss, SESSION_ATTR_MAX_TDU_RESPONDER, &size, sizeof size, stack) != 0) {
    unload();
    *diagnostic = SESMGR_DIAG_GENERAL;
    return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
  }
  /* SESMGR_Session_TrEndPoint_Connect */
  uint8_t isSet = 0;
  if (SESSION_Attribute_IsSet(ss, SESSION_ATTR_SERVICE_URL, &isSet, stack) != 0 || isSet == 0) {
    unload();
    *diagnostic = SESMGR_DIAG_NO_SERVICE_ADDRESS;
    return SESMGR_Push(stack, SESMGR_ERR_NO_SERVICE_ADDRESS, kFn, __LINE__);
  }
  char* url = nullptr;
  CVSSL_Context* ssl = nullptr;
  size_t got = 0;
  if (SESMGR_Session_StringAttr_Get(s, SESSION_ATTR_SERVICE_URL, &url, stack) != 0 ||
      SESSION_Attribute_Get(ss, SESSION_ATTR_SSL_CONTEXT, &ssl, sizeof ssl, &got, stack) != 0) {
    MMFLAT_FREE(url, stack);
    unload();
    *diagnostic = SESMGR_DIAG_NO_SERVICE_ADDRESS;
    return SESMGR_Push(stack, SESMGR_ERR_NO_SERVICE_ADDRESS, kFn, __LINE__);
  }
  TrEndPoint* endpoint = nullptr;
  uint32_t source = 0;
  uint32_t reason = 0;
  const int connected = SESSION_TrEndPoint_Connect(transport, url, seconds, ssl, &endpoint, &source, &reason, stack);
  MMFLAT_FREE(url, stack);
  if (connected != 0) {
    unload();
    *diagnostic = SESMGR_Diag_FromAbort(source, reason, kFn, stack);
    return SESMGR_Push(stack, SESMGR_ERR_CONNECT, kFn, __LINE__);
  }
  if (SESSION_ActiveOpen(ss, endpoint, stack) != 0) {
    uint32_t ignored = 0;
    if (SESMGR_EndPoint_Discard(endpoint, &ignored, stack) != 0) SESMGR_Push(stack, SESMGR_ERR_ENDPOINT, kFn, __LINE__);
    unload();
    *diagnostic = SESMGR_DIAG_PROTOCOL_STEP;
    return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
  }
  /* A unit's framing and body come in one receive (more when several arrived together); the
  ** endpoint keeps what belongs to the next unit. */
  endpoint->flags |= TREP_FLAG_READ_AHEAD;
  s->transport = transport;
  s->endpoint = endpoint;
  return 0;
}

/* The cancel connection: a second endpoint to the same service address. */
static int secondChannelOpen(SESMGR_Session* s, int32_t seconds, uint32_t* diagnostic, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_SecondChannel_Open";
  SESSION_Handle* ss = s->session;
  /* The cancel counts as a user of the transport manager, so that an abort on the other thread,
  ** which gives the session's own use back, cannot destroy the endpoint under the cancel. */
  TRMGR_Handle* transport = nullptr;
  if (SESMGR_TrMgrLoadList_Load(s->manager, SESSION_TRANSPORT_TCP, &transport, stack) != 0) {
    *diagnostic = SESMGR_DIAG_NO_TRANSPORT;
    return SESMGR_Push(stack, SESMGR_ERR_LOAD_LIST, kFn, __LINE__);
  }
  char* url = nullptr;
  CVSSL_Context* ssl = nullptr;
  size_t got = 0;
  if (SESMGR_Session_StringAttr_Get(s, SESSION_ATTR_SERVICE_URL, &url, stack) != 0 ||
      SESSION_Attribute_Get(ss, SESSION_ATTR_SSL_CONTEXT, &ssl, sizeof ssl, &got, stack) != 0) {
    MMFLAT_FREE(url, stack);
    SESMGR_TrMgrLoadList_Unload(s->manager, SESSION_TRANSPORT_TCP, stack);
    *diagnostic = SESMGR_DIAG_NO_SERVICE_ADDRESS;
    return SESMGR_Push(stack, SESMGR_ERR_NO_SERVICE_ADDRESS, kFn, __LINE__);
  }
  TrEndPoint* endpoint = nullptr;
  uint32_t source = 0;
  uint32_t reason = 0;
  const int connected = SESSION_TrEndPoint_Connect(transport, url, seconds, ssl, &endpoint, &source, &reason, stack);
  MMFLAT_FREE(url, stack);
  if (connected != 0) {
    SESMGR_TrMgrLoadList_Unload(s->manager, SESSION_TRANSPORT_TCP, stack);
    *diagnostic = SESMGR_Diag_FromAbort(source, reason, kFn, stack);
    return SESMGR_Push(stack, SESMGR_ERR_SECOND_OPEN, kFn, __LINE__);
  }
  if (SESSION_SecondChannel_Open(ss, endpoint, stack) != 0) {
    uint32_t ignored = 0;
    SESMGR_EndPoint_Discard(endpoint, &ignored, stack);
    SESMGR_TrMgrLoadList_Unload(s->manager, SESSION_TRANSPORT_TCP, stack);
    *diagnostic = SESMGR_DIAG_GENERAL;
    return SESMGR_Push(stack, SESMGR_ERR_SECOND_OPEN, kFn, __LINE__);
  }
  endpoint->flags |= TREP_FLAG_READ_AHEAD;
  s->secondEndpoint = endpoint;
  return 0;
}

static int SESMGR_Rpc_ClientSession_TransportChannel_Open(uint32_t kind, int32_t seconds, SESMGR_Session* s,
                                                          uint32_t* diagnostic, ERRLIB_ErrorStack* stack) {
  if (kind == SESMGR_KIND_CONNECT) {
    if (SESMGR_Session_ActiveOpen(s, seconds, diagnostic, stack) != 0) {
      SESMGR_Push(stack, SESMGR_ERR_FIRST_OPEN, kOpen, __LINE__);
      SESMGR_Rpc_ClientSession_Error(kind, s, *diagnostic, stack);
      return 1;
    }
    return 0;
  }
  if (kind == SESMGR_KIND_CANCEL) return secondChannelOpen(s, seconds, diagnostic, stack);
  if (s->endpoint == nullptr) {
    *diagnostic = SESMGR_DIAG_GENERAL;
    return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kOpen, __LINE__);
  }
  return 0;
}

/* Sends the request unit under the client-session lock; a failure is handled after the lock is
** given back. */
static int SESMGR_Rpc_ClientSession_Request(uint32_t kind, SESMGR_Session* s, BUFMGR_Buf* buffer, uint64_t lockDeadline,
                                            uint32_t* diagnostic, ERRLIB_ErrorStack* stack) {
  uint8_t locked = 0;
  int rc = 0;
  if (SESMGR_ClientSession_LockUntil(s, lockDeadline, &locked, diagnostic, stack) != 0) {
    rc = 1;
  } else {
    uint8_t allowed = 1;
    if (kind == SESMGR_KIND_CANCEL && (SESSION_IsCancelAllowed(s->session, &allowed, stack) != 0 || allowed == 0)) {
      *diagnostic = SESMGR_DIAG_CANCEL_NOT_NOW;
      rc = SESMGR_Push(stack, SESMGR_ERR_CANCEL_NOT_NOW, kRequest, __LINE__);
    } else if (SESMGR_Session_HandleUserRequest(kind, s, buffer, nullptr, diagnostic, stack) != 0) {
      rc = 1;
    }
    if (SESMGR_ClientSession_Unlock(s, &locked, diagnostic, stack) != 0) rc = 1;
  }
  if (rc != 0) {
    SESMGR_Push(stack, SESMGR_ERR_REQUEST, kRequest, __LINE__);
    SESMGR_Rpc_ClientSession_Error(kind, s, *diagnostic, stack);
  }
  return rc;
}

/* A wait for the cancel's answer that failed or ran out: the server no longer answers, so the
** session is given up as after a failure of the first connection, whose endpoint the receiving
** thread may be waiting on (it is shut down there, not destroyed). */
static void secondChannelGiveUp(SESMGR_Session* s, uint32_t diagnostic, const char* fn, ERRLIB_ErrorStack* stack) {
  SESMGR_Session_SecondChannel_Error(s, diagnostic, stack);
  if (SESMGR_Session_Error_FromSecondChannel(s, diagnostic, stack) != 0) {
    SESMGR_Push(stack, SESMGR_ERR_ERROR_HANDLING, fn, __LINE__);
  }
}

static int SESMGR_Rpc_ClientSession_WaitForEvent(uint32_t kind, SESMGR_Session* s, int32_t seconds, uint8_t* timedOut,
                                                 uint32_t* diagnostic, ERRLIB_ErrorStack* stack) {
  *timedOut = 0;
  TrEndPoint* endpoint = nullptr;
  int rc = 0;
  if (channelEndpoint(s, kind, &endpoint) != 0) {
    rc = SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kWait, __LINE__);
  } else {
    uint32_t status = 0;
    uint32_t events = TREP_EVENT_READ;
    if (TrEndPoint_Poll(endpoint, seconds, &status, &events, 0, stack) != 0) {
      rc = SESMGR_Push(stack, SESMGR_ERR_ENDPOINT, kWait, __LINE__);
    } else if (status == TREP_STATUS_TIMEOUT) {
      *timedOut = 1;
    }
  }
  if (rc != 0) {
    *diagnostic = SESMGR_DIAG_GENERAL;
    /* Even on the cancel connection a failing wait is handled like one of the first. */
    if (!SESMGR_Kind_IsSecondChannel(kind)) {
      SESMGR_Rpc_ClientSession_Error(kind, s, *diagnostic, stack);
    } else {
      secondChannelGiveUp(s, *diagnostic, kWait, stack);
    }
  }
  return rc;
}

/* Reads and classifies one reply while the client-session lock is held.  *probeAnswer is 1 when
** it answered the dead-connection probe. */
static int readReply(uint32_t kind, SESMGR_Session* s, BUFMGR_Buf* buffer, int32_t seconds, uint8_t* probeAnswer,
                     uint32_t* diagnostic, ERRLIB_ErrorStack* stack) {
  SESSION_Handle* ss = s->session;
  *probeAnswer = 0;
  uint32_t probeId = 0;
  if (u32Attr(s, SESSION_ATTR_LAST_TYPED_REQUEST, &probeId, stack) != 0) {
    *diagnostic = SESMGR_DIAG_GENERAL;
    return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kReply, __LINE__);
  }
  PKTLIB_Cntxt* framing = nullptr;
  if (int failed = newExchangeFraming(&framing, diagnostic, kReply, stack); failed != 0) return failed;
  SPDU_Params unit{};
  int rc = 0;
  uint32_t result = 0;
  if (SESMGR_Session_ReadMessage(kind, s, buffer, seconds, framing, &unit, diagnostic, stack) != 0) {
    rc = SESMGR_Push(stack, SESMGR_ERR_READ, kReply, __LINE__);
  } else if (SESSION_HandleIncomingReply(ss, framing, &unit, &result, stack) != 0) {
    *diagnostic = SESMGR_DIAG_PROTOCOL_STEP;
    rc = SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kReply, __LINE__);
  } else if (result != SESSION_RESULT_NORMAL) {
    uint32_t source = 0;
    uint32_t reason = 0;
    if (result == SESSION_RESULT_EXCEPTION) {
      SESMGR_Push(stack, SESMGR_ERR_EXCEPTION_REPORT, kReply, __LINE__);
      if (SESSION_ExcRptParam_Get(ss, &reason, stack) == 0) source = SESSION_SRC_PROVIDER_ABORT;
    } else if (SESSION_AbortParam_Get(ss, &source, &reason, stack) != 0) {
      source = 0;
    }
    *diagnostic = SESMGR_Diag_FromAbort(source, reason, kReply, stack);
    rc = SESMGR_Push(stack, SESMGR_ERR_REPLY, kReply, __LINE__);
  } else {
    *probeAnswer = probeId != 0 && framing->requestId == probeId ? 1 : 0;
  }
  SPDU_Param_FreeDataBlock(&unit, stack);
  if (PKTLIB_Destroy(framing, stack) != 0 && rc == 0) {
    *diagnostic = SESMGR_DIAG_GENERAL;
    rc = SESMGR_Push(stack, SESMGR_ERR_FRAMING_RELEASE, kReply, __LINE__);
  }
  return rc;
}

static int SESMGR_Rpc_ClientSession_Reply(uint32_t kind, SESMGR_Session* s, BUFMGR_Buf* buffer, int32_t seconds,
                                          uint64_t lockDeadline, uint8_t* more, uint32_t* diagnostic,
                                          ERRLIB_ErrorStack* stack) {
  uint8_t locked = 0;
  int rc = 0;
  if (SESMGR_ClientSession_LockUntil(s, lockDeadline, &locked, diagnostic, stack) != 0) {
    rc = 1;
  } else {
    if (readReply(kind, s, buffer, seconds, more, diagnostic, stack) != 0) rc = 1;
    if (SESMGR_ClientSession_Unlock(s, &locked, diagnostic, stack) != 0) rc = 1;
  }
  if (rc != 0) {
    SESMGR_Push(stack, SESMGR_ERR_REPLY, kReply, __LINE__);
    SESMGR_Rpc_ClientSession_Error(kind, s, *diagnostic, stack);
  }
  return rc;
}

/* openSeconds bounds opening the connection; seconds the rest of the exchange. */
static int SESMGR_Rpc_ClientSession_DoRpc(SESMGR_Session* s, BUFMGR_Buf* buffer, uint32_t kind, int32_t openSeconds,
                                          int32_t seconds, uint32_t* diagnostic, ERRLIB_ErrorStack* stack) {
  /* A cancel runs while the receiving thread may hold the session lock for as long as a reply
  ** keeps coming: its waits for the lock share one deadline, the whole of its time-out. */
  const bool cancel = SESMGR_Kind_IsSecondChannel(kind);
  const uint64_t lockDeadline =
      cancel && seconds != SESMGR_NO_TIMEOUT ? SESMGR_NowMs() + static_cast<uint64_t>(seconds) * 1000u : 0;
  /* 1. */
  if (SESMGR_Rpc_ClientSession_TransportChannel_Open(kind, openSeconds, s, diagnostic, stack) != 0) {
    return SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kDoRpc, __LINE__, kOpen);
  }
  /* 2. */
  if (SESMGR_Rpc_ClientSession_Request(kind, s, buffer, lockDeadline, diagnostic, stack) != 0) {
    return SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kDoRpc, __LINE__, kRequest);
  }
  /* 3. */
  const bool limited = seconds != SESMGR_NO_TIMEOUT;
  const uint64_t deadline = limited ? SESMGR_NowMs() + static_cast<uint64_t>(seconds) * 1000u : 0;
  /* 4. */
  for (;;) {
    int32_t left = SESMGR_NO_TIMEOUT;
    bool expired = false;
    if (limited) {
      const uint64_t now = SESMGR_NowMs();
      expired = now >= deadline;
      left = expired ? 0 : static_cast<int32_t>((deadline - now + 999u) / 1000u);
    }
    uint8_t timedOut = 0;
    if (!expired) {
      if (SESMGR_Rpc_ClientSession_WaitForEvent(kind, s, left, &timedOut, diagnostic, stack) != 0) {
        return SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kDoRpc, __LINE__, kWait);
      }
      /* The wait counts whole seconds; one that ended early is tried again. */
      if (timedOut != 0 && limited && SESMGR_NowMs() < deadline) continue;
    }
    if (expired || timedOut != 0) {
      /* 5.  A cancel's time-out runs while another thread may be reading on the session, so the
      ** session layer is told under the client-session lock. */
      uint8_t locked = 0;
      uint32_t ignored = 0;
      const uint64_t grace = cancel ? SESMGR_NowMs() + SESMGR_CANCEL_LOCK_GRACE_MS : 0;
      if (SESMGR_ClientSession_LockUntil(s, grace, &locked, &ignored, stack) == 0) {
        if (SESSION_TimeOut(s->session, stack) != 0) SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kDoRpc, __LINE__);
        SESMGR_ClientSession_Unlock(s, &locked, &ignored, stack);
      }
      *diagnostic = SESMGR_DIAG_TIMEOUT;
      if (SESMGR_Kind_IsSecondChannel(kind)) {
        secondChannelGiveUp(s, *diagnostic, kDoRpc, stack);
      } else {
        SESMGR_Rpc_ClientSession_Error(kind, s, *diagnostic, stack);
      }
      return SESMGR_Push(stack, SESMGR_ERR_EXCHANGE_TIMEOUT, kDoRpc, __LINE__);
    }
    int32_t readSeconds = static_cast<int32_t>(s->manager->replyReadSeconds);
    if (limited) {
      const uint64_t now = SESMGR_NowMs();
      readSeconds = now >= deadline ? 0 : static_cast<int32_t>((deadline - now + 999u) / 1000u);
    }
    uint8_t more = 0;
    if (SESMGR_Rpc_ClientSession_Reply(kind, s, buffer, readSeconds, lockDeadline, &more, diagnostic, stack) != 0) {
      return SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kDoRpc, __LINE__, kReply);
    }
    if (more == 0) break;
  }
  /* 6. */
  if (kind == SESMGR_KIND_FINISH && SESMGR_Session_Close(s, diagnostic, stack) != 0) {
    return SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kDoRpc, __LINE__);
  }
  if (kind == SESMGR_KIND_CANCEL && SESMGR_Session_SecondChannel_Close(s, diagnostic, stack) != 0) {
    SESMGR_Push(stack, SESMGR_ERR_SECOND_CLOSE, kDoRpc, __LINE__);
    return SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kDoRpc, __LINE__);
  }
  return 0;
}

/* ---- units the server sent unasked ---- */

/* Reads one unsolicited unit into the message buffer.  *aborted: the server aborted the session
** (*diagnostic then says how). */
static int SESMGR_Session_HandleException(SESMGR_Session* s, uint8_t* aborted, uint32_t* diagnostic,
                                          ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_HandleException";
  *aborted = 0;
  BUFMGR_Buf* buffer = nullptr;
  if (messageBuffer(s, &buffer, stack) != 0) {
    *diagnostic = SESMGR_DIAG_GENERAL;
    return 1;
  }
  PKTLIB_Cntxt* framing = nullptr;
  if (PKTLIB_Create(&framing, 0, stack) != 0) {
    *diagnostic = SESMGR_DIAG_GENERAL;
    return SESMGR_Push(stack, SESMGR_ERR_FRAMING_CONTEXT, kFn, __LINE__);
  }
  SPDU_Params unit{};
  int rc = 0;
  /* The unit has begun to arrive: a server that stops in the middle of it must not hold the
  ** next send or the disconnect for ever, so the read ends after the reply-read seconds of
  ** silence. */
  const int32_t seconds = static_cast<int32_t>(s->manager->replyReadSeconds);
  int failedRead = 0;
  {
    IdleDeadline idle(s);
    failedRead = SESMGR_Session_ReadMessage(SESMGR_KIND_DATA, s, buffer, seconds, framing, &unit, diagnostic, stack);
  }
  if (failedRead != 0) {
    rc = 1;
  } else if (framing->messageType == PKTLIB_MSG_REPLY) {
    /* Normally the probe's answer, which is dropped; a reply that ends the session is an abort. */
    uint32_t result = 0;
    if (SESSION_HandleIncomingReply(s->session, framing, &unit, &result, stack) != 0) {
      *diagnostic = SESMGR_DIAG_PROTOCOL_STEP;
      rc = SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
    } else if (result == SESSION_RESULT_REFUSED || result == SESSION_RESULT_ABORTED) {
      uint32_t source = 0;
      uint32_t reason = 0;
      if (SESSION_AbortParam_Get(s->session, &source, &reason, stack) != 0) source = 0;
      *diagnostic = SESMGR_Diag_FromAbort(source, reason, kFn, stack);
      *aborted = 1;
    }
  } else if (framing->messageType == PKTLIB_MSG_CLOSECONNECTION) {
    uint32_t type = 0;
    uint32_t source = 0;
    uint32_t reason = 0;
    if (SESSION_HandleIncomingRequest(s->session, framing, &unit, &type, stack) != 0 ||
        SESSION_AbortParam_Get(s->session, &source, &reason, stack) != 0) {
      *diagnostic = SESMGR_DIAG_PROTOCOL_STEP;
      rc = SESMGR_Push(stack, SESMGR_ERR_INCOMING_ABORT, kFn, __LINE__);
    } else if (type != SESSION_REQ_USER_ABORT && type != SESSION_REQ_PROVIDER_ABORT) {
      *diagnostic = SESMGR_DIAG_PROTOCOL_STEP;
      rc = SESMGR_Push(stack, SESMGR_ERR_PROTOCOL_ID, kFn, __LINE__);
    } else {
      *diagnostic = SESMGR_DIAG_PEER_ABORTED;
      *aborted = 1;
    }
  }
  SPDU_Param_FreeDataBlock(&unit, stack);
  PKTLIB_Destroy(framing, stack);
  return rc;
}

static int SESMGR_Rpc_ClientSession_Exception(SESMGR_Session* s, uint32_t* diagnostic, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Rpc_ClientSession_Exception";
  if (s->endpoint == nullptr) {
    *diagnostic = SESMGR_DIAG_GENERAL;
    return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
  }
  const uint64_t started = SESMGR_NowMs();
  for (uint32_t units = 0;; ++units) {
    uint32_t status = 0;
    uint32_t events = TREP_EVENT_READ;
    if (TrEndPoint_Poll(s->endpoint, 0, &status, &events, 0, stack) != 0) {
      *diagnostic = SESMGR_DIAG_GENERAL;
      SESMGR_Push(stack, SESMGR_ERR_ENDPOINT, kFn, __LINE__);
      SESMGR_Session_Error(s, *diagnostic, stack);
      return SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kFn, __LINE__, kWait);
    }
    if (status != TREP_STATUS_READY) return 0;
    if (units >= SESMGR_DRAIN_UNITS_MAX ||
        SESMGR_NowMs() - started > uint64_t{s->manager->replyReadSeconds} * 1000u) {
      char text[64];
      std::snprintf(text, sizeof text, "%u units unasked, still coming", static_cast<unsigned>(units));
      *diagnostic = SESMGR_DIAG_PROTOCOL_STEP;
      SESMGR_Push(stack, SESMGR_ERR_EXCEPTION, kFn, __LINE__, nullptr, text);
      SESMGR_Session_Error(s, *diagnostic, stack);
      return 1;
    }
    uint8_t aborted = 0;
    if (SESMGR_Session_HandleException(s, &aborted, diagnostic, stack) != 0) {
      SESMGR_Push(stack, SESMGR_ERR_EXCEPTION, kFn, __LINE__);
      SESMGR_Session_Error(s, *diagnostic, stack);
      return 1;
    }
    if (aborted != 0) {
      SESMGR_Push(stack, SESMGR_ERR_PEER_ABORTED, kFn, __LINE__);
      SESMGR_Session_Error(s, *diagnostic, stack);
      return 1;
    }
  }
}

/* ---- the dead-connection probe ---- */

static int SESMGR_Session_Dead_Request(SESMGR_Session* s, uint32_t* diagnostic, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_Dead_Request";
  uint32_t options = 0;
  if (u32Attr(s, SESSION_ATTR_PROTOCOL_OPTIONS, &options, stack) != 0) {
    *diagnostic = SESMGR_DIAG_GENERAL;
    return SESMGR_Push(stack, SESMGR_ERR_PROBE_SETTING, kFn, __LINE__);
  }
  if ((options & SESSION_OPT_DEAD_PROBE) == 0) return 0;
  BUFMGR_Buf* buffer = nullptr;
  uint8_t locked = 0;
  int rc = 0;
  if (messageBuffer(s, &buffer, stack) != 0) {
    *diagnostic = SESMGR_DIAG_GENERAL;
    rc = 1;
  } else if (SESMGR_ClientSession_Lock(s, &locked, diagnostic, stack) != 0) {
    rc = 1;
  } else {
    if (SESMGR_Session_HandleUserRequest(SESMGR_KIND_PROBE, s, buffer, nullptr, diagnostic, stack) != 0) rc = 1;
    if (SESMGR_ClientSession_Unlock(s, &locked, diagnostic, stack) != 0) rc = 1;
  }
  if (rc != 0) {
    SESMGR_Session_Error(s, *diagnostic, stack);
    SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kFn, __LINE__);
    return SESMGR_Push(stack, SESMGR_ERR_PROBE, "SESMGR_Session_Connect", __LINE__, kFn);
  }
  return 0;
}

/* ---- the exchanges ---- */

static bool isResponder(const SESMGR_Session* s) { return s->session->role != SESSION_ROLE_INITIATOR; }

/* Refuses a client call made without a session (or another argument it needs) or on a responder's
** session: the call's record and the general diagnostic.  0 when the call may go on. */
static int refuseClientCall(const SESMGR_Session* s, bool argumentMissing, const char* fn, ERRLIB_ErrorStack* stack,
                            ERRLIB_ErrorStack* diagnostics) {
  if (s == nullptr || argumentMissing) {
    SESMGR_Push(stack, SESMGR_ERR_ARGUMENT, fn, __LINE__);
    return diagnose(diagnostics, SESMGR_DIAG_GENERAL, fn, __LINE__);
  }
  if (isResponder(s)) {
    SESMGR_Push(stack, SESMGR_ERR_RESPONDER, fn, __LINE__);
    return diagnose(diagnostics, SESMGR_DIAG_GENERAL, fn, __LINE__);
  }
  return 0;
}

int SESMGR_Session_Connect(SESMGR_Session* session, BUFMGR_Buf** buffer, int32_t seconds, ERRLIB_ErrorStack* stack,
                           ERRLIB_ErrorStack* diagnostics) {
  static const char kFn[] = "SESMGR_Session_Connect";
  if (stack == nullptr || diagnostics == nullptr) return 1;
  uint32_t diagnostic = SESMGR_DIAG_GENERAL;
  if (session == nullptr || buffer == nullptr) {
    SESMGR_Push(stack, SESMGR_ERR_ARGUMENT, kFn, __LINE__);
    return diagnose(diagnostics, diagnostic, kFn, __LINE__);
  }
  if (*buffer == nullptr) {
    BUFMGR_Buf* made = nullptr;
    const uint32_t room = session->manager->sessionDefaults.headerRoom;
    if (BUFMGR_Buf_Alloc(session->manager->buffers, &made, room, stack) != 0) {
      SESMGR_Push(stack, SESMGR_ERR_BUFFER, kFn, __LINE__);
      return diagnose(diagnostics, SESMGR_DIAG_BUFFER, kFn, __LINE__);
    }
    made->payloadOffset = session->session->headerRoom;
    made->payloadLength = 0;
    *buffer = made;
  }
  /* Kept for the later exchanges that take no time-out of their own. */
  session->seconds = seconds;
  int failed = 0;
  if ((*buffer)->payloadLength > SESMGR_CONNECT_DATA_MAX) {
    failed = SESMGR_Push(stack, SESMGR_ERR_CONNECT_DATA, kFn, __LINE__);
  } else if (isResponder(session)) {
    failed = SESMGR_Push(stack, SESMGR_ERR_RESPONDER, kFn, __LINE__);
  } else if (!validSeconds(seconds)) {
    failed = SESMGR_Push(stack, SESMGR_ERR_TIMEOUT_VALUE, kFn, __LINE__);
  } else if (SESMGR_Rpc_ClientSession_DoRpc(session, *buffer, SESMGR_KIND_CONNECT, seconds, seconds, &diagnostic,
                                            stack) != 0) {
    failed = SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kFn, __LINE__);
  } else if (SESMGR_Session_Dead_Request(session, &diagnostic, stack) != 0) {
    failed = 1;
  }
  if (failed != 0) {
    freeBuffer(buffer, stack);
    return diagnose(diagnostics, diagnostic, kFn, __LINE__);
  }
  if ((*buffer)->payloadLength == 0) {
    if (BUFMGR_Buf_Free(*buffer, stack) != 0) {
      *buffer = nullptr;
      SESMGR_Push(stack, SESMGR_ERR_BUFFER, kFn, __LINE__);
      return diagnose(diagnostics, SESMGR_DIAG_BUFFER, kFn, __LINE__);
    }
    *buffer = nullptr;
  }
  return 0;
}

int SESMGR_Session_Send(SESMGR_Session* session, BUFMGR_Buf* buffer, uint32_t flag, ERRLIB_ErrorStack* stack,
                        ERRLIB_ErrorStack* diagnostics) {
  static const char kFn[] = "SESMGR_Session_Send";
  (void)flag;
  if (stack == nullptr || diagnostics == nullptr) return 1;
  uint32_t diagnostic = SESMGR_DIAG_GENERAL;
  if (session == nullptr || buffer == nullptr) {
    SESMGR_Push(stack, SESMGR_ERR_ARGUMENT, kFn, __LINE__);
    if (buffer != nullptr) BUFMGR_Buf_Free(buffer, stack);
    return diagnose(diagnostics, diagnostic, kFn, __LINE__);
  }
  int failed = 0;
  if (isResponder(session)) {
    failed = SESMGR_Push(stack, SESMGR_ERR_RESPONDER, kFn, __LINE__);
  } else if (SESMGR_Rpc_ClientSession_Exception(session, &diagnostic, stack) != 0) {
    failed = SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kFn, __LINE__);
  } else {
    uint8_t locked = 0;
    int rc = 0;
    if (SESMGR_ClientSession_Lock(session, &locked, &diagnostic, stack) != 0) {
      rc = 1;
    } else {
      if (SESMGR_Session_HandleUserRequest(SESMGR_KIND_DATA, session, buffer, nullptr, &diagnostic, stack) != 0) rc = 1;
      if (SESMGR_ClientSession_Unlock(session, &locked, &diagnostic, stack) != 0) rc = 1;
    }
    if (rc != 0) {
      SESMGR_Push(stack, SESMGR_ERR_REQUEST, kRequest, __LINE__);
      SESMGR_Session_Error(session, diagnostic, stack);
      failed = SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kFn, __LINE__);
    }
  }
  if (failed != 0) {
    BUFMGR_Buf_Free(buffer, stack);
    return diagnose(diagnostics, diagnostic, kFn, __LINE__);
  }
  /* A reply never fetched for an earlier send is given up. */
  if (session->pending != nullptr) BUFMGR_Buf_Free(session->pending, stack);
  session->pending = buffer;
  return 0;
}

int SESMGR_Session_Recv(SESMGR_Session* session, BUFMGR_Buf** buffer, ERRLIB_ErrorStack* stack,
                        ERRLIB_ErrorStack* diagnostics) {
  static const char kFn[] = "SESMGR_Session_Recv";
  if (stack == nullptr || diagnostics == nullptr) return 1;
  uint32_t diagnostic = SESMGR_DIAG_GENERAL;
  if (refuseClientCall(session, buffer == nullptr, kFn, stack, diagnostics) != 0) return 1;
  if (session->pending == nullptr) {
    /* Nothing was sent: there is no reply to wait for (and no buffer to read it into). */
    SESMGR_Push(stack, SESMGR_ERR_ARGUMENT, kFn, __LINE__);
    return diagnose(diagnostics, diagnostic, kFn, __LINE__);
  }
  for (;;) {
    uint8_t timedOut = 0;
    if (SESMGR_Rpc_ClientSession_WaitForEvent(SESMGR_KIND_DATA, session, SESMGR_NO_TIMEOUT, &timedOut, &diagnostic,
                                              stack) != 0) {
      SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kFn, __LINE__, kWait);
      break;
    }
    /* The reply has begun to arrive.  Reading it has no deadline (it may be large), but a server
    ** that stops in the middle of it must not hold this thread, nor a cancel that needs the
    ** session lock this read holds: it is given up after the reply-read seconds of silence. */
    uint8_t more = 0;
    int failedRead = 0;
    {
      IdleDeadline idle(session);
      failedRead = SESMGR_Rpc_ClientSession_Reply(SESMGR_KIND_DATA, session, session->pending,
                                                  static_cast<int32_t>(session->manager->replyReadSeconds), 0, &more,
                                                  &diagnostic, stack);
    }
    if (failedRead != 0) {
      SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kFn, __LINE__, kReply);
      break;
    }
    if (more != 0) continue;
    *buffer = session->pending;
    session->pending = nullptr;
    return 0;
  }
  freeBuffer(&session->pending, stack);
  return diagnose(diagnostics, diagnostic, kFn, __LINE__);
}

int SESMGR_Session_Cancel(SESMGR_Session* session, int32_t seconds, ERRLIB_ErrorStack* stack,
                          ERRLIB_ErrorStack* diagnostics) {
  static const char kFn[] = "SESMGR_Session_Cancel";
  if (stack == nullptr || diagnostics == nullptr) return 1;
  uint32_t diagnostic = SESMGR_DIAG_GENERAL;
  if (refuseClientCall(session, false, kFn, stack, diagnostics) != 0) return 1;
  if (!validSeconds(seconds)) {
    SESMGR_Push(stack, SESMGR_ERR_TIMEOUT_VALUE, kFn, __LINE__);
    return diagnose(diagnostics, diagnostic, kFn, __LINE__);
  }
  uint32_t mode = 0;
  size_t got = 0;
  if (SESMGR_Session_Attribute_Get(session, SESMGR_ATTR_INTERRUPT_MODE, &mode, sizeof mode, &got, stack) != 0) {
    SESMGR_Push(stack, SESMGR_ERR_INTERRUPT_UNREADABLE, kFn, __LINE__);
    return diagnose(diagnostics, diagnostic, kFn, __LINE__);
  }
  if (mode == 0) {
    SESMGR_Push(stack, SESMGR_ERR_INTERRUPT_OFF, kFn, __LINE__);
    return diagnose(diagnostics, SESMGR_DIAG_NO_INTERRUPT_MODE, kFn, __LINE__);
  }
  /* One cancel at a time owns the second channel: a second one is refused before it opens a
  ** connection (two would both find the channel closed and both open it). */
  uint32_t idle = 0;
  if (!__atomic_compare_exchange_n(&session->cancelling, &idle, 1u, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) {
    SESMGR_Push(stack, SESMGR_ERR_CANCEL_NOT_NOW, kFn, __LINE__);
    return diagnose(diagnostics, SESMGR_DIAG_CANCEL_NOT_NOW, kFn, __LINE__);
  }
  /* The cancel's unit is built in a buffer of its own: the session's message buffer belongs to the
  ** thread that runs the session's exchanges (its drain reads into it). */
  BUFMGR_Buf* buffer = nullptr;
  int failed = 0;
  if (BUFMGR_Buf_Alloc(session->manager->buffers, &buffer, session->manager->sessionDefaults.headerRoom, stack) != 0) {
    SESMGR_Push(stack, SESMGR_ERR_BUFFER, kFn, __LINE__);
    diagnostic = SESMGR_DIAG_BUFFER;
    failed = 1;
  } else {
    buffer->payloadOffset = session->session->headerRoom;
    buffer->payloadLength = 0;
    if (SESMGR_Rpc_ClientSession_DoRpc(session, buffer, SESMGR_KIND_CANCEL, seconds, answerSeconds(session, seconds),
                                       &diagnostic, stack) != 0) {
      SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kFn, __LINE__);
      failed = 1;
    }
    BUFMGR_Buf_Free(buffer, stack);
  }
  __atomic_store_n(&session->cancelling, 0u, __ATOMIC_RELEASE);
  return failed != 0 ? diagnose(diagnostics, diagnostic, kFn, __LINE__) : 0;
}

int SESMGR_Session_Disconnect(SESMGR_Session* session, ERRLIB_ErrorStack* stack, ERRLIB_ErrorStack* diagnostics) {
  static const char kFn[] = "SESMGR_Session_Disconnect";
  if (stack == nullptr || diagnostics == nullptr) return 1;
  uint32_t diagnostic = SESMGR_DIAG_GENERAL;
  if (refuseClientCall(session, false, kFn, stack, diagnostics) != 0) return 1;
  BUFMGR_Buf* buffer = nullptr;
  const int32_t seconds = answerSeconds(session, SESMGR_NO_TIMEOUT);
  if (SESMGR_Rpc_ClientSession_Exception(session, &diagnostic, stack) != 0 || messageBuffer(session, &buffer, stack) != 0 ||
      SESMGR_Rpc_ClientSession_DoRpc(session, buffer, SESMGR_KIND_FINISH, seconds, seconds, &diagnostic, stack) != 0) {
    SESMGR_Push(stack, SESMGR_ERR_EXCHANGE, kFn, __LINE__);
    return diagnose(diagnostics, diagnostic, kFn, __LINE__);
  }
  return 0;
}
