/*
** session: the session protocol machine of one connection between the driver and the server.
**
** A session plays one of two roles: the initiator (the driver's side, which sends requests and
** receives replies) or the responder (the server's side; our test server uses it).  It keeps the
** protocol state of a table-driven machine over role, state, turn and event (sesstab.cpp), the
** parameters negotiated with the peer (functional units, protocol options, maximum TDU sizes),
** the session key the responder assigns, the conversation (GIOP or VORN framing), the object key
** and operation of the request header, the data channel and the cancel channel, the abort source
** and reason of a failed session, and a numbered set of attributes (sessattr.cpp) that the
** session manager reads and writes.
**
** The machine builds and reads parameter records (SPDU_Params, spdu.h) and fills framing contexts
** (PKTLIB_Cntxt, pktlib.h); moving messages over an endpoint is the framed message transport's
** job (sestrans), which the session manager calls with what the machine prepared.
**
** Every operation returns 0, or 1 after pushing one record of severity 50, origin 51, with the
** routine's name as InFunction (records of the routines it called stay below it).
*/
#ifndef VONET_SESSION_H
#define VONET_SESSION_H

#include <cstddef>
#include <cstdint>

#include "vobb/errlib.h"
#include "vonet/pktlib.h"
#include "vonet/spdu.h"
#include "vonet/treptcp.h"
#include "vonet/trmgrtcp.h"

struct BUFMGR_Buf;
struct CNTXT_Context;
struct CVSSL_Context;
struct CVSSL_ConnectionInfo;
struct PKTLIB_Cntxt;
struct SPDU_Params;
struct SPDU_SessionKey;
struct STASYNC_Object;
struct TrEndPoint;

/* Roles. */
enum : uint8_t {
  SESSION_ROLE_INITIATOR = 0,
  SESSION_ROLE_RESPONDER = 1
};

/* Protocol states. */
enum : uint32_t {
  SESSION_STATE_R_IDLE = 1,           /* responder, before a transport connection */
  SESSION_STATE_I_IDLE = 2,           /* initiator, before a transport connection */
  SESSION_STATE_I_CONNECTED = 3,      /* transport up, Connect not yet sent */
  SESSION_STATE_R_CONNECTED = 4,      /* transport up, waiting for Connect */
  SESSION_STATE_I_CONNECT_SENT = 5,   /* waiting for Accept or Refuse */
  SESSION_STATE_I_FINISH_SENT = 6,    /* waiting for Disconnect */
  SESSION_STATE_R_CONNECT_RCVD = 7,   /* Accept or Refuse to send */
  SESSION_STATE_R_FINISH_RCVD = 8,    /* Disconnect to send */
  SESSION_STATE_I_EXCDATA_SENT = 9,   /* waiting for the peer's data */
  SESSION_STATE_R_EXCDATA_RCVD = 10,  /* answer to send */
  SESSION_STATE_DATA = 11,            /* data transfer */
  SESSION_STATE_RELEASED = 12,        /* released or refused, transport to close */
  SESSION_STATE_CLOSED = 13,
  SESSION_STATE_ABORTED = 14
};

/* Events (protocol indications). */
enum : uint32_t {
  SESSION_EV_TRANSPORT_CONNECTED = 1,
  SESSION_EV_TRANSPORT_CLOSED = 2,
  SESSION_EV_USER_ABORT = 3,
  SESSION_EV_PROVIDER_ABORT = 4,
  SESSION_EV_LOCAL_ABORT = 5,
  SESSION_EV_CONNECT = 6,
  SESSION_EV_ACCEPT = 7,
  SESSION_EV_REFUSE = 8,
  SESSION_EV_DATA_TRANSFER = 9,
  SESSION_EV_TYPED_DATA = 10,
  SESSION_EV_EXPEDITED = 11,
  SESSION_EV_TURN_GIVE = 12,
  SESSION_EV_TURN_REQUEST = 13,
  SESSION_EV_FINISH = 14,
  SESSION_EV_DISCONNECT = 15,
  SESSION_EV_NOT_FINISHED = 16,
  SESSION_EV_DATA = 17,               /* whole data message */
  SESSION_EV_EXCEPTION_DATA = 18,
  SESSION_EV_EXCEPTION_REPORT = 19,
  SESSION_EV_TIMEOUT = 20
};

/* Directions of a protocol step. */
enum : uint8_t {
  SESSION_DIR_IN = 0,                 /* a received SPDU or a local event */
  SESSION_DIR_OUT = 1                 /* an SPDU this side sends */
};

/* Session request types (the session manager's names for a side's own actions). */
enum : uint32_t {
  SESSION_REQ_CONNECT = 1,
  SESSION_REQ_FINISH = 2,
  SESSION_REQ_DATA = 3,
  SESSION_REQ_USER_ABORT = 4,
  SESSION_REQ_PROVIDER_ABORT = 5,
  SESSION_REQ_EXCEPTION_REPORT = 6,
  SESSION_REQ_EXPEDITED = 7,          /* cancel */
  SESSION_REQ_TYPED_DATA = 8
};

/* Reply kinds of a responder's answers. */
enum : uint32_t {
  SESSION_REPLY_CONNECT = 1,          /* Accept when positive, else Refuse */
  SESSION_REPLY_DISCONNECT = 2,
  SESSION_REPLY_DATA = 3,             /* data when positive, else a provider abort (2, 58) */
  SESSION_REPLY_EXCEPTION_REPORT = 6,
  SESSION_REPLY_EXPEDITED = 7,
  SESSION_REPLY_TYPED_DATA = 8,
  SESSION_REPLY_REFUSE = 9
};

/* Reply status given with a reply kind. */
enum : uint32_t {
  SESSION_STATUS_POSITIVE = 1,
  SESSION_STATUS_ABORT = 4            /* any kind: provider abort */
};

/* Reply results of SESSION_HandleIncomingReply. */
enum : uint32_t {
  SESSION_RESULT_NORMAL = 1,
  SESSION_RESULT_REFUSED = 2,         /* Refuse or not-finished with reason 42 */
  SESSION_RESULT_ABORTED = 3,         /* aborts; Refuse or not-finished with another reason */
  SESSION_RESULT_EXCEPTION = 5
};

/* Functional units. */
enum : uint32_t {
  SESSION_FU_KERNEL = 0x01,
  SESSION_FU_EXPEDITED = 0x04,
  SESSION_FU_EXCEPTIONS = 0x10,
  SESSION_FU_TYPED_DATA = 0x20,
  SESSION_FU_OFFERED = 0x35
};

/* Protocol options (SESSION_ProtocolOptions). */
enum SESSION_ProtocolOptions : uint32_t {
  SESSION_OPT_SECOND_CHANNEL = 0x02,  /* a second connection may carry cancels */
  SESSION_OPT_INTERRUPT = 0x04,       /* the session manager locks and uses interrupt mode */
  SESSION_OPT_DEAD_PROBE = 0x08,      /* a dead-connection probe follows the connect */
  SESSION_OPT_ALL = 0x0E
};

/* Conversations (the framing protocol of a session). */
enum : uint32_t {
  SESSION_CONV_GIOP = PKTLIB_PROTOCOL_GIOP,
  SESSION_CONV_VORN = PKTLIB_PROTOCOL_VORN
};

/* Abort sources. */
enum : uint32_t {
  SESSION_SRC_PROVIDER_ABORT = 1,
  SESSION_SRC_PROTOCOL = 2,
  SESSION_SRC_TRANSPORT = 3,
  SESSION_SRC_USER_ABORT = 4,
  SESSION_SRC_SERVICE_URL = 5,
  SESSION_SRC_REFUSED = 6
};

/* Run states. */
enum : int32_t {
  SESSION_RUN_NONE = 0,
  SESSION_RUN_RESPONDER = 2,
  SESSION_RUN_STOPPED = 4
};

/* Session attribute ids 1-26 (SESSION_AttrId).  The session manager has its own, different
** numbering (SESMGR ids 1-18) that it translates into these. */
enum SESSION_AttrId : uint32_t {
  SESSION_ATTR_SERVICE_URL = 1,
  SESSION_ATTR_TRANSPORT_PROTOCOL = 2,
  SESSION_ATTR_MESSAGE_BUFFER = 3,
  SESSION_ATTR_CALLING_SELECTOR = 4,
  SESSION_ATTR_CALLED_SELECTOR = 5,
  SESSION_ATTR_CALLING_HOST = 6,
  SESSION_ATTR_CALLED_HOST_SERVICE = 7,
  SESSION_ATTR_CALLING_ADDR_PORT = 8,
  SESSION_ATTR_CALLED_ADDR_PORT = 9,
  SESSION_ATTR_CANCEL_COUNTER = 10,
  SESSION_ATTR_HEADER_ROOM = 11,
  SESSION_ATTR_VALUE12 = 12,
  SESSION_ATTR_PROTOCOL_OPTIONS = 13,
  SESSION_ATTR_VALUE14 = 14,
  SESSION_ATTR_TYPED_DATA_REPLIES = 15,
  SESSION_ATTR_CONVERSATION = 16,
  SESSION_ATTR_LAST_TYPED_REQUEST = 17,
  SESSION_ATTR_MAX_TDU_INITIATOR = 18,
  SESSION_ATTR_MAX_TDU_RESPONDER = 19,
  SESSION_ATTR_OBJECT_KEY = 20,
  SESSION_ATTR_OPERATION = 21,
  SESSION_ATTR_PROBES_PER_KB = 22,
  SESSION_ATTR_TLS_CONNECTION_INFO = 23,
  SESSION_ATTR_SSL_CONTEXT = 24,
  SESSION_ATTR_VALUE25 = 25,
  SESSION_ATTR_CONVERSATION_STRING = 26,
  SESSION_ATTR_MAX = 26
};

/* Error ids (origin ERRLIB_ORIGIN_SESSION) of the protocol machine. */
enum : int32_t {
  SESSION_ERR_WAIT_TOO_SHORT = 2,
  SESSION_ERR_KEY_EMPTY = 3,
  SESSION_ERR_LENGTH_ZERO = 4,
  SESSION_ERR_REASON_RANGE = 5,
  SESSION_ERR_SOURCE_RANGE = 6,
  SESSION_ERR_MEMORY = 7,
  SESSION_ERR_LOCK = 8,
  SESSION_ERR_UNUSABLE = 9,            /* endpoint, selector text, SSL information */
  SESSION_ERR_PARAM = 12,              /* type not mapped; parameter record not built or read */
  SESSION_ERR_MAP_EVENT = 13,
  SESSION_ERR_MAP_TYPE = 14,
  SESSION_ERR_STATE = 15,
  SESSION_ERR_IN_SPDU_TYPE = 18,
  SESSION_ERR_IN_EVENT = 19,
  SESSION_ERR_REQUEST_TYPE = 20,
  SESSION_ERR_OUT_EVENT = 21,
  SESSION_ERR_REPLY_KIND = 22,
  SESSION_ERR_RESPONDER_ONLY = 23,
  SESSION_ERR_INITIATOR_ONLY = 24,
  SESSION_ERR_CONTEXT = 30,
  SESSION_ERR_KEY_HELD = 31,
  SESSION_ERR_NO_KEY = 32,
  SESSION_ERR_BUFFER_SMALL = 34,
  SESSION_ERR_NO_ABORT = 35,
  SESSION_ERR_NO_EXCEPTION_REASON = 36,
  SESSION_ERR_NO_BUFFER = 40,
  SESSION_ERR_NO_CANCEL = 49,
  SESSION_ERR_TRANSPORT_PROTOCOL = 51,
  SESSION_ERR_ATTR_URL = 54,
  SESSION_ERR_ATTR_PROTOCOL = 55,
  SESSION_ERR_ATTR_ID = 56,
  SESSION_ERR_ATTR_LENGTH = 57,
  SESSION_ERR_ATTR_BUFFER = 58,
  SESSION_ERR_ATTR_SELECTOR = 59,
  SESSION_ERR_ATTR_SELECTOR_URL = 60,
  SESSION_ERR_ATTR_CANCEL = 62,
  SESSION_ERR_ATTR_OPTIONS = 63,
  SESSION_ERR_ATTR_CONVERSATION = 64,
  SESSION_ERR_ATTR_MAX_TDU = 65,
  SESSION_ERR_ATTR_OBJECT_KEY = 66,
  SESSION_ERR_DEFAULTS = 67,
  SESSION_ERR_BUFFER_BELOW_ROOM = 70,
  SESSION_ERR_CANCEL_NO_COUNTER = 71,
  SESSION_ERR_NO_SECOND_CHANNEL = 72,
  SESSION_ERR_OPTIONS_RANGE = 73,
  SESSION_ERR_ATTR_OPERATION = 74,
  SESSION_ERR_NEGOTIATION = 76,
  SESSION_ERR_CHANNEL_OPEN = 80,
  SESSION_ERR_CHANNEL_NOT_OPEN = 81,
  SESSION_ERR_CHANNEL = 82,
  SESSION_ERR_CONVERSATION = 86,
  SESSION_ERR_ATTR_CONV_STRING = 88,
  SESSION_ERR_ATTR_SSL_CONTEXT = 97,
  SESSION_ERR_HEADER_ROOM = 99,
  SESSION_ERR_OBJECT_KEY_LONG = 104,
  SESSION_ERR_OPERATION_LONG = 105,
  SESSION_ERR_ATTR_TLS_INFO = 106,
  SESSION_ERR_ATTR_TRANSPORT = 107,
  SESSION_ERR_ATTR_HEADER_ROOM = 108,
  SESSION_ERR_ATTR_VALUE = 109,
  SESSION_ERR_ATTR_GET = 112,
  SESSION_ERR_ATTR_SET = 113,
  SESSION_ERR_LIVE_CHILDREN = 115
};

/* Sizes and limits. */
constexpr size_t SESSION_SELECTOR_MAX = SPDU_SELECTOR_MAX;
constexpr size_t SESSION_OBJECT_KEY_MAX = 64;
constexpr size_t SESSION_OPERATION_MAX = 32;
constexpr size_t SESSION_EXPDATA_RECORD_LEN = 5;   /* {kind, u32} of a cancel or endpoint abort */
constexpr uint8_t SESSION_EXPDATA_CANCEL = 0x01;
constexpr uint8_t SESSION_EXPDATA_ENDPOINT_ABORT = 0x02;
constexpr int32_t SESSION_NO_TIMEOUT = TREP_NO_TIMEOUT;  /* seconds */
constexpr uint32_t SESSION_TRANSPORT_TCP = TRMGR_PROTOCOL_TCP;
static constexpr const auto& SESSION_DEFAULT_OBJECT_KEY = PKTLIB_DEFAULT_OBJECT_KEY;
static constexpr const auto& SESSION_DEFAULT_OPERATION = PKTLIB_DEFAULT_OPERATION;

/* A selector: the address by which a side names itself, 6 bytes (IPv4 and port, network order)
** in practice.  Its 17-byte form {length, 16 bytes} is the value of attributes 4 and 5. */
using SESSION_Selector = SPDU_Selector;
static_assert(sizeof(SESSION_Selector) == 17);

/* Value of attribute 16. */
struct SESSION_Conversation {
  uint32_t protocol;                  /* SESSION_CONV_* */
  uint32_t major;
  uint32_t minor;
};
static_assert(sizeof(SESSION_Conversation) == 12);

/* The session manager's default block, handed to every new session. */
struct SESSION_Defaults {
  uint32_t headerRoom;
  uint32_t value12;
  uint32_t reserved;                  /* not read by the session */
  uint32_t transportProtocolId;       /* responder sessions only, like the three below */
  uint32_t protocolOptions;
  uint32_t maxTduInitiator;
  uint32_t maxTduResponder;
};

struct SESSION_TransportChannel {
  int32_t open;                       /* 1 open; waited on, hence signed like the state object's */
  TrEndPoint* endpoint;
};

struct SESSION_Handle {
  CNTXT_Context* node;                /* type 7 under the owner's node, user data this session */
  int32_t nodeIndex;
  void* owner;                        /* the session manager's entry that created it */
  uint8_t role;
  uint32_t state;
  uint8_t turn;                       /* 1 when this side may send the next data unit */
  SESSION_TransportChannel* firstChannel;   /* the data connection */
  SESSION_TransportChannel* secondChannel;  /* the cancel connection (option 0x02) */
  STASYNC_Object* lock;
  int32_t runState;                   /* SESSION_RUN_* */
  uint8_t* keyData;                   /* session key assigned by the responder; owned */
  uint32_t keyLength;
  uint32_t requestCounter;            /* the id of the last request built */
  uint32_t requestsReceived;
  uint32_t replyCounter;
  uint32_t repliesReceived;
  uint32_t abortSource;
  uint32_t abortReason;
  uint32_t stateBeforeAbort;
  uint32_t exceptionReason;
  BUFMGR_Buf* messageBuffer;          /* attribute 3; not owned */
  SESSION_Selector calling;
  SESSION_Selector called;
  int32_t cancelPending;              /* waited on */
  uint32_t cancelCounter;             /* request counter named by the last cancel received */
  char* serviceUrl;                   /* owned */
  uint32_t value14;
  uint32_t headerRoom;
  uint32_t value12;
  uint32_t functionalUnits;
  uint32_t transportProtocolId;
  uint32_t protocolOptions;
  uint32_t maxTduInitiator;
  uint32_t maxTduResponder;
  uint32_t lastTypedRequest;
  uint32_t typedDataReplies;
  uint32_t probesPerKilobyte;
  SESSION_Conversation conversation;
  uint32_t value25;
  CVSSL_Context* sslContext;
  char objectKey[SESSION_OBJECT_KEY_MAX + 1];
  char operation[SESSION_OPERATION_MAX + 1];
};

/* One row of the state table: matches when role, state, turn, event and direction equal and the
** unit mask has a bit in common with the session's functional units. */
struct SESSION_StateRow {
  uint8_t role;
  uint32_t state;
  uint8_t turn;
  uint32_t event;
  uint8_t direction;
  uint32_t newState;
  uint8_t newTurn;
  uint32_t units;
};
constexpr size_t SESSION_STATE_ROWS = 62;
extern const SESSION_StateRow SESSION_StateTable[SESSION_STATE_ROWS];

/* ---- life cycle and state ---- */

/* owner may be null; ownerNode (may be null) is the context node under which the session's node
** of type 7 is made. */
int SESSION_Create(void* owner, CNTXT_Context* ownerNode, const SESSION_Defaults* defaults, SESSION_Handle** session,
                   uint8_t role, ERRLIB_ErrorStack* stack);
int SESSION_Destroy(SESSION_Handle* session, ERRLIB_ErrorStack* stack);
/* Initiator: the endpoint is connected by this side (kind 3, state 5); its local address becomes
** the calling selector. */
int SESSION_ActiveOpen(SESSION_Handle* session, TrEndPoint* endpoint, ERRLIB_ErrorStack* stack);
/* Responder: the endpoint was accepted (kind 1, state 5); its local address becomes the called
** selector (attribute 5 may replace it until the Connect arrives). */
int SESSION_PassiveOpen(SESSION_Handle* session, TrEndPoint* endpoint, ERRLIB_ErrorStack* stack);
int SESSION_Close(SESSION_Handle* session, ERRLIB_ErrorStack* stack);
int SESSION_Abort(SESSION_Handle* session, ERRLIB_ErrorStack* stack);
int SESSION_TimeOut(SESSION_Handle* session, ERRLIB_ErrorStack* stack);
int SESSION_Protocol(SESSION_Handle* session, uint32_t event, uint8_t direction, ERRLIB_ErrorStack* stack);
int SESSION_IsAborted(SESSION_Handle* session, uint8_t* result, ERRLIB_ErrorStack* stack);
int SESSION_IsClosed(SESSION_Handle* session, uint8_t* result, ERRLIB_ErrorStack* stack);
int SESSION_IsFinished(SESSION_Handle* session, uint8_t* result, ERRLIB_ErrorStack* stack);
int SESSION_IsCancelAllowed(SESSION_Handle* session, uint8_t* result, ERRLIB_ErrorStack* stack);
int SESSION_Lock(SESSION_Handle* session, ERRLIB_ErrorStack* stack);
/* The lock within milliseconds: 0 and *timedOut 0 when taken; 1 with *timedOut 1 (and error 8)
** when another thread held it all that time.  For a thread that must not wait behind a long
** read for ever (a cancel). */
int SESSION_LockWithin(SESSION_Handle* session, uint32_t milliseconds, uint8_t* timedOut, ERRLIB_ErrorStack* stack);
int SESSION_Unlock(SESSION_Handle* session, ERRLIB_ErrorStack* stack);
int SESSION_NotifyStop(SESSION_Handle* session, ERRLIB_ErrorStack* stack);
int SESSION_WaitForCancelOff(SESSION_Handle* session, int32_t seconds, ERRLIB_ErrorStack* stack);

/* ---- requests and replies ---- */

/* The parameter record's data block is allocated here and belongs to the caller afterwards
** (SPDU_Param_FreeDataBlock). */
int SESSION_HandleUserRequest(SESSION_Handle* session, uint32_t requestType, PKTLIB_Cntxt* framing,
                              SPDU_Params* params, ERRLIB_ErrorStack* stack);
int SESSION_HandleUserReply(SESSION_Handle* session, uint32_t replyKind, uint32_t requestId, uint32_t status,
                            PKTLIB_Cntxt* framing, SPDU_Params* params, ERRLIB_ErrorStack* stack);
int SESSION_HandleIncomingRequest(SESSION_Handle* session, const PKTLIB_Cntxt* framing, const SPDU_Params* params,
                                  uint32_t* requestType, ERRLIB_ErrorStack* stack);
int SESSION_HandleIncomingReply(SESSION_Handle* session, const PKTLIB_Cntxt* framing, const SPDU_Params* params,
                                uint32_t* replyResult, ERRLIB_ErrorStack* stack);
int SESSION_SpduTypeToIndication(uint32_t spduType, uint32_t* event, ERRLIB_ErrorStack* stack);
int SESSION_IndicationToSpduType(uint32_t event, uint32_t* spduType, ERRLIB_ErrorStack* stack);
int SESSION_ReqTypeToIndication(uint32_t requestType, uint32_t* event, ERRLIB_ErrorStack* stack);
int SESSION_IndicationToReqType(uint32_t event, uint32_t* requestType, ERRLIB_ErrorStack* stack);
int SESSION_ReplyStatusToIndication(uint32_t status, SESSION_Handle* session, uint32_t replyKind, uint32_t* event,
                                    ERRLIB_ErrorStack* stack);
int SESSION_PktCntxt_Fill(PKTLIB_Cntxt* framing, const SESSION_Handle* session, uint32_t spduType,
                          uint32_t requestId, ERRLIB_ErrorStack* stack);
int SESSION_Negotiate(SESSION_Handle* session, uint32_t peerMaxTduResponder, uint32_t peerMaxTduInitiator,
                      uint32_t peerUnits, uint32_t peerOptions, ERRLIB_ErrorStack* stack);
/* Writes {0x02, reason big-endian}; length must be 5. */
int SESSION_ExpDataAbort_Build(uint8_t* buffer, size_t length, uint32_t reason, ERRLIB_ErrorStack* stack);

/* ---- channels, key, abort parameters ---- */

int SESSION_TransportChannel_Create(SESSION_TransportChannel** channel, ERRLIB_ErrorStack* stack);
int SESSION_TransportChannel_Destroy(SESSION_TransportChannel* channel, ERRLIB_ErrorStack* stack);
int SESSION_TransportChannel_Open(SESSION_TransportChannel* channel, TrEndPoint* endpoint, ERRLIB_ErrorStack* stack);
int SESSION_TransportChannel_Close(SESSION_TransportChannel* channel, ERRLIB_ErrorStack* stack);
int SESSION_TransportChannel_WaitForClose(int32_t seconds, SESSION_TransportChannel* channel, STASYNC_Object* lock,
                                          ERRLIB_ErrorStack* stack);
int SESSION_FirstChannel_Get(SESSION_Handle* session, TrEndPoint** endpoint, ERRLIB_ErrorStack* stack);
int SESSION_SecondChannel_Open(SESSION_Handle* session, TrEndPoint* endpoint, ERRLIB_ErrorStack* stack);
int SESSION_SecondChannel_Get(SESSION_Handle* session, TrEndPoint** endpoint, ERRLIB_ErrorStack* stack);
int SESSION_SecondChannel_Close(SESSION_Handle* session, ERRLIB_ErrorStack* stack);
int SESSION_SecondChannel_IsOpen(SESSION_Handle* session, uint8_t* result, ERRLIB_ErrorStack* stack);
int SESSION_SecondChannel_NotifyClose(SESSION_Handle* session, ERRLIB_ErrorStack* stack);
int SESSION_SecondChannel_WaitForClose(SESSION_Handle* session, int32_t seconds, ERRLIB_ErrorStack* stack);
int SESSION_Key_Register(SESSION_Handle* session, const uint8_t* bytes, uint32_t length, ERRLIB_ErrorStack* stack);
int SESSION_Key_Deregister(SESSION_Handle* session, ERRLIB_ErrorStack* stack);
/* A view of the session's key (data null and length 0 when none is held); not a copy. */
int SESSION_Key_Get(SESSION_Handle* session, SPDU_SessionKey* key, ERRLIB_ErrorStack* stack);
/* The session id: the key's second 32-bit word in network order.  A key shorter than 8 bytes
** (or none) has no id: error 32 (the session manager then reports its own 13). */
int SESSION_Key_SessionId_Get(SESSION_Handle* session, uint32_t* id, ERRLIB_ErrorStack* stack);
int SESSION_AbortParam_Set(SESSION_Handle* session, uint32_t source, uint32_t reason, ERRLIB_ErrorStack* stack);
int SESSION_AbortParam_Get(SESSION_Handle* session, uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack);
int SESSION_ExcRptParam_Set(SESSION_Handle* session, uint32_t reason, ERRLIB_ErrorStack* stack);
int SESSION_ExcRptParam_Get(SESSION_Handle* session, uint32_t* reason, ERRLIB_ErrorStack* stack);

/* ---- attributes ---- */

int SESSION_Attribute_Set(SESSION_Handle* session, uint32_t id, const void* value, size_t length,
                          ERRLIB_ErrorStack* stack);
/* *valueLength (may be null) gets the value's length, for a text with its NUL; also when the
** buffer is too small (error 34). */
int SESSION_Attribute_Get(SESSION_Handle* session, uint32_t id, void* value, size_t length, size_t* valueLength,
                          ERRLIB_ErrorStack* stack);
int SESSION_Attribute_IsSet(SESSION_Handle* session, uint32_t id, uint8_t* result, ERRLIB_ErrorStack* stack);
/* 0 when the length fits the id (4 beneath 57 for a length of 0). */
int SESSION_Attribute_ValueLen_Validate(size_t length, uint32_t id, ERRLIB_ErrorStack* stack);
int SESSION_Attribute_Defaults(SESSION_Handle* session, const SESSION_Defaults* defaults, ERRLIB_ErrorStack* stack);
int SESSION_ConvStr_Set(SESSION_Handle* session, const char* text, size_t length, ERRLIB_ErrorStack* stack);

/* Internal to the session's files. */
int SESSION_Push(ERRLIB_ErrorStack* stack, int32_t id, const char* routine, int line);
/* Wakes every thread waiting on the session's lock; the lock must be held. */
void SESSION_WakeAll(STASYNC_Object* lock, int32_t* variable, ERRLIB_ErrorStack* stack);
/* Waits, the lock released meanwhile, until *variable holds wanted or the seconds pass
** (SESSION_NO_TIMEOUT: no limit).  0 when it holds wanted. */
int SESSION_WaitFor(STASYNC_Object* lock, int32_t* variable, int32_t wanted, int32_t seconds, const char* routine,
                    ERRLIB_ErrorStack* stack);

#endif
