/*
** sesmgr: the session layer's face to the client core.  One session manager exists per process;
** through it the client core creates client sessions (the initiator side of the session protocol,
** session.h), sets and reads their attributes by the manager's own numbering, and runs the five
** client exchanges on them: connect, send, receive, cancel and disconnect (sesmgrrpc.cpp).
**
** The manager holds the per-session defaults, the buffer manager it found in the context tree,
** and the load list of transport managers: a connect loads the TCP transport manager (or counts
** one more user of it) and the end of that connection unloads it, the last user destroying it.
**
** Two numberings of attributes meet here and must not be confused: the session manager's ids
** 1-18 (SESMGR_SessionAttrId, what the client core uses) and the session's ids 1-26
** (SESSION_AttrId).  sesmgrattr.cpp holds the table between them.
**
** Calling conventions.  Every operation returns 0 or 1.  Operations on the manager, sessions and
** attributes take one error stack last and return 1 without a record when it is missing.  The
** five exchanges take two stacks, the error stack and the diagnostic stack; with either missing
** they return 1 at once.  A failing exchange pushes one record (origin 52) onto the error stack,
** on top of those of the steps that failed, and one record of origin 52 whose id is the
** diagnostic code onto the diagnostic stack.
**
** A buffer given to Connect or Send belongs to the session manager from then on (freed on
** failure; Connect also clears the caller's pointer); a buffer returned by Connect or Recv
** belongs to the caller.
*/
#ifndef VONET_SESMGR_H
#define VONET_SESMGR_H

#include <cstddef>
#include <cstdint>

#include "vobb/bufmgr.h"
#include "vobb/collib.h"
#include "vobb/crsecmgr.h"
#include "vobb/errlib.h"
#include "vonet/session.h"

struct CNTXT_Context;
struct CVSSL_Context;
struct STASYNC_Object;
struct TRMGR_Handle;
struct TrEndPoint;

/* The session manager's attribute ids (not the session's ids; see sesmgrattr.cpp). */
enum SESMGR_SessionAttrId : uint32_t {
  SESMGR_ATTR_TRANSPORT_PROTOCOL = 1,
  SESMGR_ATTR_INTERRUPT_MODE = 2,
  SESMGR_ATTR_SERVICE_ADDRESS = 3,
  SESMGR_ATTR_LOCAL_HOST = 4,
  SESMGR_ATTR_LOCAL_ADDR_PORT = 5,
  SESMGR_ATTR_PEER_HOST_SERVICE = 6,
  SESMGR_ATTR_PEER_ADDR_PORT = 7,
  SESMGR_ATTR_CANCEL_COUNTER = 8,
  SESMGR_ATTR_HEADER_ROOM = 9,
  SESMGR_ATTR_VALUE12 = 10,
  SESMGR_ATTR_VALUE14 = 11,
  SESMGR_ATTR_CONVERSATION = 12,
  SESMGR_ATTR_OBJECT_KEY = 13,
  SESMGR_ATTR_OPERATION = 14,
  SESMGR_ATTR_SESSION_ID = 15,
  SESMGR_ATTR_TLS_CONNECTION_INFO = 16,
  SESMGR_ATTR_SSL_CONTEXT = 17,
  SESMGR_ATTR_CONVERSATION_STRING = 18,
  SESMGR_ATTR_MAX = 18
};

/* Who may set a manager attribute. */
enum SESMGR_AttrSettable : uint8_t {
  SESMGR_SET_NEVER = 0,
  SESMGR_SET_CLIENT = 1,      /* client sessions */
  SESMGR_SET_RESPONDER = 2,   /* responder sessions only: never here */
  SESMGR_SET_ALWAYS = 3
};

/* One row of the translation: the manager's id, the session's id (0: handled by the manager). */
struct SESMGR_AttrMapRow {
  uint32_t managerId;         /* SESMGR_SessionAttrId */
  uint32_t sessionId;         /* SESSION_AttrId, or 0 */
  uint8_t settable;           /* SESMGR_AttrSettable */
};
/* Index = manager id; row 0 unused. */
extern const SESMGR_AttrMapRow SESMGR_AttrMap[SESMGR_ATTR_MAX + 1];

/* Diagnostic codes the session manager sets itself (the others come from the abort table). */
enum : uint32_t {
  SESMGR_DIAG_TIMEOUT = 200,
  SESMGR_DIAG_BUFFER = 202,
  SESMGR_DIAG_EXCEPTION = 203,           /* exception report, reason 3: the session stays usable */
  SESMGR_DIAG_PROTOCOL_STEP = 204,
  SESMGR_DIAG_NO_INTERRUPT_MODE = 206,
  SESMGR_DIAG_GENERAL = 208,
  SESMGR_DIAG_CANCEL_NOT_NOW = 209,
  SESMGR_DIAG_PEER_ABORTED = 251,
  SESMGR_DIAG_NO_TRANSPORT = 309,
  SESMGR_DIAG_NO_SERVICE_ADDRESS = 468
};

/* Error ids of origin 52. */
enum : int32_t {
  SESMGR_ERR_ARGUMENT = 1,
  SESMGR_ERR_PROTOCOL_ID = 2,            /* also: an incoming unit that is not an abort */
  SESMGR_ERR_TIMEOUT_VALUE = 3,
  SESMGR_ERR_BUFFER_LENGTH = 4,
  SESMGR_ERR_INTERRUPT_VALUE = 6,
  SESMGR_ERR_ATTR_ID = 7,
  SESMGR_ERR_MEMORY = 11,
  SESMGR_ERR_SESSION_CALL = 12,
  SESMGR_ERR_KEY = 13,                   /* key differs, or no session id yet */
  SESMGR_ERR_TRANSPORT = 14,
  SESMGR_ERR_ENDPOINT = 16,
  SESMGR_ERR_STATE_LOCK = 18,
  SESMGR_ERR_FRAMING_CONTEXT = 19,
  SESMGR_ERR_LOAD_LIST_LOCK = 20,
  SESMGR_ERR_LOAD_LIST_SLOTS = 21,
  SESMGR_ERR_CONTEXT = 22,
  SESMGR_ERR_BUFFER = 23,
  SESMGR_ERR_EXCHANGE_TIMEOUT = 24,
  SESMGR_ERR_RESPONDER = 25,
  SESMGR_ERR_SESSION_LIST = 30,
  SESMGR_ERR_REQUEST = 33,
  SESMGR_ERR_REPLY = 36,
  SESMGR_ERR_INCOMING_ABORT = 37,
  SESMGR_ERR_READ = 39,
  SESMGR_ERR_SEND = 40,
  SESMGR_ERR_LOAD_LIST = 44,
  SESMGR_ERR_NOT_LOADED = 45,
  SESMGR_ERR_MANAGER_STATE = 46,
  SESMGR_ERR_DEFAULTS = 47,
  SESMGR_ERR_ABORT = 50,
  SESMGR_ERR_CONNECT = 54,
  SESMGR_ERR_NO_DIAG_FOR_ABORT = 58,     /* abort parameters without a diagnostic */
  SESMGR_ERR_NO_ABORT_FOR_DIAG = 59,     /* diagnostic without abort parameters */
  SESMGR_ERR_ERROR_HANDLING = 63,
  SESMGR_ERR_PEER_ABORTED = 64,
  SESMGR_ERR_EXCEPTION_REPORT = 65,
  SESMGR_ERR_NOT_RUNNING = 66,
  SESMGR_ERR_LOCK = 72,
  SESMGR_ERR_UNLOCK = 73,
  SESMGR_ERR_SECOND_OPEN = 75,
  SESMGR_ERR_SECOND_CLOSE = 76,
  SESMGR_ERR_VALUE_LENGTH = 80,
  SESMGR_ERR_INTERRUPT_OFF = 82,
  SESMGR_ERR_NO_SERVICE_ADDRESS = 83,
  SESMGR_ERR_INTERRUPT_UNREADABLE = 84,
  SESMGR_ERR_INTERRUPT_UNCHANGED = 85,
  SESMGR_ERR_INTERRUPT_REFUSED = 86,
  SESMGR_ERR_CONNECT_DATA = 87,
  SESMGR_ERR_SESSION_CREATE = 89,
  SESMGR_ERR_SESSION_DESTROY = 90,
  SESMGR_ERR_FIRST_OPEN = 91,
  SESMGR_ERR_SESSION_CLOSE = 92,
  SESMGR_ERR_CANCEL_NOT_NOW = 93,
  SESMGR_ERR_FRAMING_RELEASE = 94,
  SESMGR_ERR_EXCHANGE = 95,
  SESMGR_ERR_NOT_SETTABLE = 96,
  SESMGR_ERR_EXCEPTION = 97,
  SESMGR_ERR_PROBE = 98,
  SESMGR_ERR_ABORT_CLOSE = 101,
  SESMGR_ERR_PROBE_SETTING = 102,
  SESMGR_ERR_TRANSFER_SIZE = 104,
  SESMGR_ERR_SECOND_ERROR = 106
};

/* Request kinds of the exchanges (the session request types they stand for are in sesabort.h). */
enum : uint32_t {
  SESMGR_KIND_CONNECT = 1,
  SESMGR_KIND_DATA = 2,
  SESMGR_KIND_CANCEL = 3,
  SESMGR_KIND_FINISH = 4,
  SESMGR_KIND_USER_ABORT = 5,
  SESMGR_KIND_PROVIDER_ABORT = 7,
  SESMGR_KIND_EXCEPTION_REPORT = 9,
  SESMGR_KIND_PROBE = 10,
  SESMGR_KIND_PROBE_ALT = 11
};

/* Manager states and modes. */
enum : uint32_t {
  SESMGR_STATE_CREATED = 1,
  SESMGR_STATE_STOPPED = 5,
  SESMGR_STATE_DESTROYING = 6,
  SESMGR_MODE_NO_INTERRUPT = 2,          /* would refuse interrupt mode */
  SESMGR_MODE_DEFAULT = 3
};

constexpr int32_t SESMGR_NO_TIMEOUT = SESSION_NO_TIMEOUT;        /* seconds */
constexpr uint32_t SESMGR_CONNECT_DATA_MAX = 512;
constexpr uint32_t SESMGR_HEADER_ROOM_EXTRA = 512;         /* manager header room beyond the session's */
constexpr uint32_t SESMGR_LINGER_SECONDS = 30;
constexpr uint32_t SESMGR_REPLY_READ_SECONDS = 30;
/* The most units the drain before a send or a disconnect reads in one go.  A server sends at most
** the probe's answer and an abort unasked; one that keeps sending would hold the drain for as
** long as it likes, so more than this (or a drain longer than the reply-read seconds) gives the
** session up as a protocol failure (record 97, diagnostic 204). */
constexpr uint32_t SESMGR_DRAIN_UNITS_MAX = 64;
/* The longest a disconnect or a cancel waits for the server's answer when neither the caller nor
** the connect gave a time-out: a server that stays silent must not hold the caller for ever. */
constexpr int32_t SESMGR_ANSWER_DEFAULT_SECONDS = 30;
constexpr uint32_t SESMGR_SESSION_UNITS = 0x35;
constexpr uint32_t SESMGR_PROTOCOL_OPTIONS = 0x0E;
constexpr size_t SESMGR_STRING_FIRST_BUFFER = 512;
constexpr size_t SESMGR_OBJECT_KEY_MAX = SESSION_OBJECT_KEY_MAX;
constexpr size_t SESMGR_OPERATION_MAX = SESSION_OPERATION_MAX;
static constexpr const auto& SESMGR_DEFAULT_OBJECT_KEY = SESSION_DEFAULT_OBJECT_KEY;
static constexpr const auto& SESMGR_DEFAULT_OPERATION = SESSION_DEFAULT_OPERATION;
constexpr int32_t SESMGR_NODE_TYPE = 6;                    /* context-tree node of the manager */

/* The list of responder sessions; it stays empty on the client. */
struct SESMGR_SLST {
  uint32_t word;
  CRSEC_CriticalSection section;
  uint32_t counters[4];
  uint32_t state;                        /* 3 running */
};

struct SESMGR_TrMgrEntry {
  TRMGR_Handle* manager;
  uint32_t users;
};

/* Transport managers loaded by connects, one per protocol id (only TCP exists). */
struct SESMGR_TrMgrLoadList {
  COLL_Collection* slots;                /* SESMGR_TrMgrEntry pointers; one slot, no growth */
  CRSEC_CriticalSection section;
  uint32_t count;
};

/* Optional message protection handed to every send and receive; none is ever set. */
typedef int (*SESMGR_ProtectHook)(TrEndPoint* endpoint, BUFMGR_Buf* buffer, uint8_t direction,
                                  ERRLIB_ErrorStack* stack);

struct SESMGR_Handle {
  CNTXT_Context* node;                   /* type 6, own lock, under the creator's node */
  int32_t nodeIndex;
  uint32_t mode;
  int32_t state;                         /* guarded by stateLock */
  void (*notify)(void*);                 /* responder sessions only: stays null */
  uint32_t reserved[2];
  SESMGR_ProtectHook protect;            /* null */
  SESMGR_SLST* sessions;
  SESMGR_TrMgrLoadList* loadList;
  TRMGR_Handle* currentTransport;        /* the manager loaded by the last connect */
  uint32_t protocolId;                   /* 2 (TCP) */
  void* pollSet;                         /* null on the client */
  uint32_t reservedAfterPollSet;
  STASYNC_Object* stateLock;
  BUFMGR_Manager* buffers;               /* the first node of type 27 under the root */
  uint32_t headerRoom;                   /* the session's header room + 512 */
  uint32_t responders;
  uint32_t lingerSeconds;
  uint32_t replyReadSeconds;
  CVSSL_Context* tls;                    /* null: client sessions get SSL through attribute 17 */
  SESSION_Defaults sessionDefaults;
  char objectKey[SESMGR_OBJECT_KEY_MAX + 1];
  char operation[SESMGR_OPERATION_MAX + 1];
};

/* A client session: the session protocol machine in the initiator role and what the manager
** keeps beside it. */
struct SESMGR_Session {
  SESSION_Handle* session;               /* owner: this record */
  SESMGR_Handle* manager;
  BUFMGR_Buf* messageBuffer;             /* session attribute 3; capacity the header room */
  BUFMGR_Buf* pending;                   /* request buffer of the last send, waiting for its reply */
  TRMGR_Handle* transport;               /* loaded by the connect; null when no connection */
  TrEndPoint* endpoint;                  /* the first connection */
  TrEndPoint* secondEndpoint;            /* the cancel connection, during a cancel only */
  int32_t seconds;                       /* the connect's time-out; also bounds the waits for the
                                         ** answers to a finish and a cancel */
  uint32_t cancelling;                   /* 1 while a cancel owns the second channel; taken and
                                         ** given back atomically, so that two cancels on two
                                         ** threads never both open one */
};

/* ---- manager and sessions ---- */

int SESMGR_Create(CNTXT_Context* parent, SESMGR_Handle** manager, ERRLIB_ErrorStack* stack);
int SESMGR_Destroy(SESMGR_Handle* manager, ERRLIB_ErrorStack* stack);
int SESMGR_Session_Create(SESMGR_Handle* manager, SESMGR_Session** session, ERRLIB_ErrorStack* stack);
int SESMGR_Session_Destroy(SESMGR_Session* session, ERRLIB_ErrorStack* stack);
int SESMGR_Session_Attribute_Set(SESMGR_Session* session, uint32_t id, const void* value, size_t length,
                                 ERRLIB_ErrorStack* stack);
int SESMGR_Session_Attribute_Get(SESMGR_Session* session, uint32_t id, void* value, size_t length,
                                 size_t* valueLength, ERRLIB_ErrorStack* stack);

/* ---- the five exchanges ---- */

/* *buffer carries the connect data in (may be null: none) and the accept data out (null when the
** accept carried none). */
int SESMGR_Session_Connect(SESMGR_Session* session, BUFMGR_Buf** buffer, int32_t seconds, ERRLIB_ErrorStack* stack,
                           ERRLIB_ErrorStack* diagnostics);
/* The flag is ignored. */
int SESMGR_Session_Send(SESMGR_Session* session, BUFMGR_Buf* buffer, uint32_t flag, ERRLIB_ErrorStack* stack,
                        ERRLIB_ErrorStack* diagnostics);
int SESMGR_Session_Recv(SESMGR_Session* session, BUFMGR_Buf** buffer, ERRLIB_ErrorStack* stack,
                        ERRLIB_ErrorStack* diagnostics);
/* May run on another thread than the one waiting in Recv (interrupt mode).  One cancel at a time:
** a second one while the first runs is refused (93, diagnostic 209).  Every wait of the cancel,
** for the session lock too, is bounded by its time-out (or the connect's, or
** SESMGR_ANSWER_DEFAULT_SECONDS); a lock held past it by a long read fails the cancel with 200
** and leaves the session to that read. */
int SESMGR_Session_Cancel(SESMGR_Session* session, int32_t seconds, ERRLIB_ErrorStack* stack,
                          ERRLIB_ErrorStack* diagnostics);
int SESMGR_Session_Disconnect(SESMGR_Session* session, ERRLIB_ErrorStack* stack, ERRLIB_ErrorStack* diagnostics);

/* ---- internal to the session manager's files ---- */

/* Pushes a record of origin 52 and returns 1. */
int SESMGR_Push(ERRLIB_ErrorStack* stack, int32_t id, const char* inFunction, int line,
                const char* fromFunction = nullptr, const char* params = nullptr);
int SESMGR_TrMgrLoadList_Load(SESMGR_Handle* manager, uint32_t protocolId, TRMGR_Handle** transport,
                              ERRLIB_ErrorStack* stack);
int SESMGR_TrMgrLoadList_Unload(SESMGR_Handle* manager, uint32_t protocolId, ERRLIB_ErrorStack* stack);
/* A string session attribute into a new block (freed with MMFLAT_FREE): a first buffer of 512
** bytes, enlarged once to the length the session reports when that is too small. */
int SESMGR_Session_StringAttr_Get(SESMGR_Session* session, uint32_t sessionId, char** text, ERRLIB_ErrorStack* stack);
int SESMGR_Session_Abort(SESMGR_Session* session, uint32_t diagnostic, uint8_t finished, ERRLIB_ErrorStack* stack);

#endif
