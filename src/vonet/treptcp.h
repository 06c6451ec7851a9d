/*
** treptcp: the transport endpoint, one TCP connection of the session layer with an optional
** SSL connection on top.  It checks the address parameters of a connection, opens it actively
** (blocking, or non-blocking with a time-out), moves bytes through a pair of transfer functions
** chosen per endpoint (plain socket or SSL), waits for readiness with poll(2), shuts down and
** releases in order, and reports addresses as 6-byte values or as text.
**
** Endpoints are opened here actively (the client's side); a server built on this layer accepts
** connections itself and wraps each in an endpoint of the accepted kind (sesresp).  The session
** layer creates, connects, uses and releases endpoints; the transport manager (trmgrtcp) owns
** them in its endpoint list.
**
** Conventions: 0 success, 1 failure; the caller's stack last; own failures are records of
** severity 50 and origin 54 (InFunction the operation's name) with the ids below; a failed
** system call is recorded before them with origin 53 (errno, the call's name).  An endpoint is
** used by one thread at a time.
*/
#ifndef VONET_TREPTCP_H
#define VONET_TREPTCP_H

#include <cstddef>
#include <cstdint>

#include "vobb/errlib.h"
#include "vonet/gnsktlib.h"

struct CNTXT_Context;
struct CVSSL_Context;
struct CVSSL_Connection;
struct CVSSL_ConnectionInfo;
struct TRMGR_Handle;
struct TrEndPoint;

/* Endpoint kinds. */
enum : uint32_t {
  TREP_KIND_NONE = 0,
  TREP_KIND_ACCEPTED = 1,  /* server side; made by SESSION_Responder_Accept */
  TREP_KIND_ACTIVE = 3,    /* opened by connect; also the connect kind of a parameter block */
  TREP_KIND_LISTEN = 4     /* server side; also the listen kind of a parameter block */
};

/* Endpoint states. */
enum : uint32_t {
  TREP_STATE_NEW = 0,
  TREP_STATE_CONNECTING = 3,
  TREP_STATE_LISTENING = 4,   /* server side */
  TREP_STATE_OPEN = 5,
  TREP_STATE_PEER_CLOSED = 6,
  TREP_STATE_RELEASED = 16,
  TREP_STATE_FAILED = 17      /* socket closed */
};

/* Endpoint flags.  IDLE_DEADLINE: the framed transport's timed reads count their time-out from
** the last bytes received instead of from their start (set by a reader that has no deadline of
** its own and only has to notice a peer that stopped in the middle of a message). */
enum : uint32_t { TREP_FLAG_BLOCKING = 0x1, TREP_FLAG_IDLE_DEADLINE = 0x2 };

/* Transfer status values. */
enum : uint32_t {
  TREP_STATUS_TIMEOUT = 2,
  TREP_STATUS_PEER_CLOSED = 3,
  TREP_STATUS_WOULD_BLOCK = 5,  /* for a connect: in progress */
  TREP_STATUS_READY = 7,
  TREP_STATUS_SENT = 9,
  TREP_STATUS_RECEIVED = 10,
  TREP_STATUS_CONNECTED = 12
};

/* Event mask bits of polling and poll-set registration. */
enum : uint32_t {
  TREP_EVENT_READ = 0x01,
  TREP_EVENT_WRITE = 0x02,
  TREP_EVENT_EXCEPTION = 0x04,
  TREP_EVENT_NONE = 0x08,      /* selects nothing; polling allows it only with a non-zero flag */
  TREP_EVENT_ACCEPT = 0x20
};

/* Time-out meaning no limit (seconds). */
constexpr int32_t TREP_NO_TIMEOUT = 0x7FFFFFFF;

/* Endpoint error codes: the ids of origin-54 records, kept as the endpoint's last error code. */
enum : uint32_t {
  TREP_ERR_ARGUMENT = 1,
  TREP_ERR_CONTEXT = 2,
  TREP_ERR_MANAGER = 3,
  TREP_ERR_POLLSET_CLOSING = 4,
  TREP_ERR_TOO_LONG = 5,
  TREP_ERR_LIST = 6,
  TREP_ERR_EVENT_MASK = 7,
  TREP_ERR_POLL_INTERRUPT = 9,
  TREP_ERR_NO_MEMORY = 11,
  TREP_ERR_KIND = 12,
  TREP_ERR_SOCKET_CALL = 13,   /* socket mode change failed; any unmapped system error */
  TREP_ERR_SOCKET_CREATE = 14, /* unmapped error of socket creation */
  TREP_ERR_PENDING_ERROR = 18, /* pending socket error unreadable; unmapped error of a connect */
  TREP_ERR_STATE = 19,
  TREP_ERR_POLLSET_LOCK = 21,
  TREP_ERR_PARAM_BLOCK = 22,
  TREP_ERR_BUFFER_SMALL = 23,
  TREP_ERR_ALREADY_POLLED = 24,
  TREP_ERR_DEFAULT_OPTIONS = 26,
  TREP_ERR_TIMEOUT_VALUE = 28,
  TREP_ERR_ADDRESS_FORM = 29,
  TREP_ERR_ADDRESS_MODE = 30,
  TREP_ERR_LISTEN_ACCEPT = 31,
  TREP_ERR_LIMIT_ABOVE_HARD = 32,
  TREP_ERR_LIMIT_BELOW_CURRENT = 33,
  TREP_ERR_LIMIT_UNSUPPORTED = 34,
  TREP_ERR_LOCK = 39,
  TREP_ERR_ENDPOINT_LIST = 40,
  TREP_ERR_ADDR_NOT_AVAIL = 41,   /* EADDRNOTAVAIL */
  TREP_ERR_HOST_UNREACH = 42,     /* EHOSTUNREACH */
  TREP_ERR_NET_UNREACH = 43,      /* ENETUNREACH */
  TREP_ERR_NET_DOWN = 44,         /* ENETDOWN */
  TREP_ERR_NO_BUFFERS = 45,       /* ENOBUFS */
  TREP_ERR_REFUSED = 46,          /* ECONNREFUSED */
  TREP_ERR_ADDR_IN_USE = 47,      /* EADDRINUSE */
  TREP_ERR_TIMED_OUT = 48,        /* ETIMEDOUT */
  TREP_ERR_RESET = 49,            /* ECONNABORTED, ECONNRESET, EPIPE */
  TREP_ERR_BAD_DIRECTION = 50,
  TREP_ERR_TOO_MANY_FILES = 51,   /* EMFILE */
  TREP_ERR_TIMEOUT = 60,
  TREP_ERR_SHUT_DOWN = 61,        /* ESHUTDOWN */
  TREP_ERR_SSL = 63,
  TREP_ERR_RELEASE_DATA = 64,     /* origin 51: data arrived during an orderly release */
  TREP_ERR_SSL_KIND = 65,
  TREP_ERR_NO_SSL_CONNECTION = 66,
  TREP_ERR_PARAM_KIND = 67,
  TREP_ERR_LEADING_BLANK = 68,
  TREP_ERR_TRAILING_BLANK = 69,
  TREP_ERR_BLANK = 70,
  TREP_ERR_PORT_RANGE = 71,
  TREP_ERR_NOT_A_NUMBER = 72,
  TREP_ERR_NEGATIVE = 73,
  TREP_ERR_ZERO = 74,
  TREP_ERR_VALUE_LONG = 75,
  TREP_ERR_VALUE_SHORT = 76,
  TREP_ERR_VALUE_EMPTY = 77,
  TREP_ERR_PART_LONG = 78,
  TREP_ERR_NO_COLON = 79,
  TREP_ERR_COLONS = 80,
  TREP_ERR_COLON_FIRST = 81,
  TREP_ERR_COLON_LAST = 82,
  TREP_ERR_BACKLOG_MAX = 83,
  TREP_ERR_HOST_LOOKUP = 84,
  TREP_ERR_SERVICE_LOOKUP = 85
};

/* Parameter kinds of TrEndPoint_Param_Set. */
enum : uint32_t {
  TREP_PARAM_HOST = 2,          /* host name or dotted address, text */
  TREP_PARAM_HOST_PORT = 3,     /* "host:port", text */
  TREP_PARAM_PORT = 6,          /* port number, 4-byte integer */
  TREP_PARAM_SERVICE = 7,       /* port number or service name, text */
  TREP_PARAM_BACKLOG = 8,       /* 4-byte integer */
  TREP_PARAM_BACKLOG_TEXT = 9
};

/* Limits of the text parameters (bytes, without terminator). */
constexpr size_t TREP_HOST_MAX = 255;
constexpr size_t TREP_SERVICE_MAX = 32;
constexpr size_t TREP_HOST_PORT_MIN = 3;
constexpr size_t TREP_HOST_PORT_MAX = TREP_HOST_MAX + 1 + TREP_SERVICE_MAX;

/* Forms and modes of TrEndPoint_AddrStr_Get. */
enum : uint32_t {
  TREP_ADDR_FORM_HOST = 2,          /* host */
  TREP_ADDR_FORM_COLON = 3,         /* host:port */
  TREP_ADDR_FORM_TWO_DOTS = 4,      /* host..port */
  TREP_ADDR_FORM_DOT = 5,           /* host.port */
  TREP_ADDR_MODE_NUMERIC = 0,       /* dotted address, decimal port */
  TREP_ADDR_MODE_NAMES = 1          /* host and service names where known */
};

/* Size of the binary address: 4 bytes address, 2 bytes port, network order. */
constexpr size_t TREP_ADDR_BIN_SIZE = 6;

/* The two pairs of transfer functions have one signature.  On failure they return 1 after
** recording the system's error, with the endpoint code in *errorCode. */
typedef int (*TrEndPoint_SendFn)(TrEndPoint* endpoint, const void* bytes, size_t length, uint32_t* status,
                                 size_t* count, int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack);
typedef int (*TrEndPoint_RecvFn)(TrEndPoint* endpoint, void* buffer, size_t length, uint32_t* status,
                                 size_t* count, int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack);

struct TrEndPoint {
  CNTXT_Context* node;           /* null when the manager has no node */
  int32_t nodeIndex;
  TRMGR_Handle* manager;
  uint32_t kind;
  uint32_t flags;
  uint32_t state;
  uint64_t bytesSent;
  uint64_t bytesReceived;
  GNSKT_Socket socket;
  int32_t lastPlatformError;     /* errno of the failure that closed the endpoint */
  uint32_t lastErrorCode;
  uint32_t peerAddress;          /* network order */
  uint16_t peerPort;
  uint32_t localAddress;
  uint16_t localPort;
  int32_t listIndex;             /* slot in the manager's endpoint list; -1 when not listed */
  CVSSL_Context* ownTls;
  CVSSL_Connection* tlsConnection;
  TrEndPoint_SendFn send;
  TrEndPoint_RecvFn recv;
  int32_t sendStallSeconds;      /* bound of a send that makes no progress; 0: TREP_SEND_STALL_SECONDS */
  char tlsHost[TREP_HOST_MAX + 1];  /* host the endpoint was connected to (TrEndPoint_SetTlsPeer); may be empty */
  int32_t tlsHandshakeSeconds;   /* bound of the whole SSL handshake; 0: the send time-out */
};

struct TrEndPoint_Param {
  TRMGR_Handle* manager;
  uint32_t kind;                 /* TREP_KIND_ACTIVE or TREP_KIND_LISTEN */
  uint32_t address;              /* network order */
  uint16_t port;                 /* network order */
  uint32_t backlog;
};

/* The system error number mapped onto an endpoint code; `unmapped` for every other error. */
uint32_t TrEndPoint_MapPlatformError(int error, uint32_t unmapped);

int TrEndPoint_Create(TRMGR_Handle* manager, TrEndPoint** endpoint, ERRLIB_ErrorStack* stack);
int TrEndPoint_Destroy(TrEndPoint* endpoint, ERRLIB_ErrorStack* stack);
/* Makes a new endpoint the open, blocking owner of a socket a listener accepted; peer and local
** are the connection's two ends as the socket reports them. */
void TrEndPoint_Accepted_Adopt(TrEndPoint* endpoint, GNSKT_Socket socket, const sockaddr_in& peer,
                               const sockaddr_in& local);

int TrEndPoint_Param_Create(TRMGR_Handle* manager, uint32_t kind, TrEndPoint_Param** block, ERRLIB_ErrorStack* stack);
int TrEndPoint_Param_Destroy(TrEndPoint_Param* block, ERRLIB_ErrorStack* stack);
/* Text values need no terminator: `length` bytes are taken. */
int TrEndPoint_Param_Set(TrEndPoint_Param* block, uint32_t kind, const void* value, size_t length,
                         ERRLIB_ErrorStack* stack);
/* *offending: 1 the address, 6 the port. */
int TrEndPoint_Param_Check(const TrEndPoint_Param* block, uint32_t* offending, ERRLIB_ErrorStack* stack);

int TrEndPoint_ActiveOpen(TrEndPoint* endpoint, const TrEndPoint_Param* block, uint32_t* status,
                          ERRLIB_ErrorStack* stack);
int TrEndPoint_WaitForActiveOpen(TrEndPoint* endpoint, int32_t seconds, ERRLIB_ErrorStack* stack);
int TrEndPoint_SetBlocking(TrEndPoint* endpoint, ERRLIB_ErrorStack* stack);
int TrEndPoint_SetNonBlocking(TrEndPoint* endpoint, ERRLIB_ErrorStack* stack);

/* In blocking mode the whole buffer goes out, waiting for room as long as the peer keeps taking
** bytes; when it takes none for the endpoint's send time-out (TrEndPoint_SetSendTimeout), counted
** over the whole stall (bytes the local system buffers, or a few kilobytes the peer's system
** takes without its reader, do not restart it), the send fails with code 60 and the endpoint with it (state 17: part of a message may have gone,
** so the stream is out of step).  The socket's own blocking mode is left as it was. */
int TrEndPoint_Send(TrEndPoint* endpoint, const void* bytes, size_t length, uint32_t* status, size_t* count,
                    ERRLIB_ErrorStack* stack);
int TrEndPoint_Recv(TrEndPoint* endpoint, void* buffer, size_t length, uint32_t* status, size_t* count,
                    ERRLIB_ErrorStack* stack);
int TrEndPoint_Poll(TrEndPoint* endpoint, int32_t seconds, uint32_t* status, uint32_t* events, uint8_t flag,
                    ERRLIB_ErrorStack* stack);

/* direction: 1 receive, 2 send, 3 both. */
int TrEndPoint_Shutdown(TrEndPoint* endpoint, uint32_t direction, ERRLIB_ErrorStack* stack);
int TrEndPoint_OrdRel(TrEndPoint* endpoint, uint8_t wait, int32_t seconds, ERRLIB_ErrorStack* stack);
int TrEndPoint_OrdRel_Default(TrEndPoint* endpoint, ERRLIB_ErrorStack* stack);

int TrEndPoint_GetId(const TrEndPoint* endpoint, GNSKT_Socket* socket, ERRLIB_ErrorStack* stack);

/* A blocking send that can hand no byte to the connection for this long fails with code 60
** (TREP_ERR_TIMEOUT): a peer that stops reading must not hold the sender for ever.  Every
** endpoint starts with it; TrEndPoint_SetSendTimeout changes it.  The seconds are positive;
** TREP_NO_TIMEOUT gives TREP_SEND_STALL_SECONDS, since a stalled send is never waited out
** without limit (else 28).  A send layer of its own (TLS) must honour the endpoint's bound. */
constexpr int32_t TREP_SEND_STALL_SECONDS = 30;
int TrEndPoint_SetSendTimeout(TrEndPoint* endpoint, int32_t seconds, ERRLIB_ErrorStack* stack);

int TrEndPoint_SetTls(TrEndPoint* endpoint, CVSSL_Context* context, ERRLIB_ErrorStack* stack);
int TrEndPoint_GetTlsInfo(TrEndPoint* endpoint, CVSSL_ConnectionInfo* info, ERRLIB_ErrorStack* stack);

int TrEndPoint_LocalAddrBin_Get(const TrEndPoint* endpoint, uint8_t* buffer, size_t size, size_t* length,
                                ERRLIB_ErrorStack* stack);
/* addressAndPort: 4 bytes address then 2 bytes port, network order.  *length (may be null)
** receives the text's length in every case, also when it does not fit (record 23). */
int TrEndPoint_AddrStr_Get(const uint8_t* addressAndPort, uint32_t form, uint32_t mode, char* buffer, size_t size,
                           size_t* length, ERRLIB_ErrorStack* stack);

/* Internal to the endpoint's files. */
/* Marks the endpoint failed (state 17) with its last errors and closes its socket. */
void TrEp_Fail(TrEndPoint* endpoint, int32_t platformError, uint32_t code);
void TrEp_CloseSocket(TrEndPoint* endpoint);
/* Push an origin-54 record (returns 1) and an origin-53 record of a failed system call. */
int TrEp_Push(ERRLIB_ErrorStack* stack, uint32_t id, const char* operation, int line, const char* params = nullptr);
void TrEp_PushSystem(ERRLIB_ErrorStack* stack, int32_t error, const char* call, const char* operation, int line);
/* Milliseconds of a monotonic clock. */
uint64_t TrEp_NowMs();
/* The poll of TrEndPoint_Poll without its state check; also waits for connect and release. */
int TrEp_Wait(TrEndPoint* endpoint, int32_t seconds, uint32_t* status, uint32_t* events, uint8_t flag,
              const char* operation, ERRLIB_ErrorStack* stack);
/* The plain pair. */
int TrEp_PlainSend(TrEndPoint* endpoint, const void* bytes, size_t length, uint32_t* status, size_t* count,
                   int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack);
int TrEp_PlainRecv(TrEndPoint* endpoint, void* buffer, size_t length, uint32_t* status, size_t* count,
                   int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack);

#endif
