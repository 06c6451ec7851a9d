/*
** pktlib: the three outer layers of every session message: the 4-byte magic, the 8-byte message
** header and the request or reply header.  Two framings live side by side, chosen per session:
** GIOP 1.0/1.1 (request and reply headers in the CDR manner, plus a body length and a zero byte
** of our own) and the product's compact VORN framing (same 12-byte front, a 4-byte request id).
**
** The library keeps no state: everything is in a PKTLIB_Cntxt owned by the caller.  Writers
** prepend to a BUFMGR_Buf that is built back to front (they need room in front of the payload);
** readers consume from the front of the payload.  Every received field is checked against the
** bytes that remain before it is used.  A failing operation leaves the buffer's payload offset
** and length as they were, pushes its record (severity 50, origin 66, InFunction the routine)
** after those of the routines below it, and returns 1.
**
** Sending: user data, session body (spdu), PKTLIB_Message_Put, context size = payload length,
** PKTLIB_Header_Put, PKTLIB_Protocol_Put.  Receiving: 4 bytes and PKTLIB_Protocol_Get, 8 bytes
** and PKTLIB_Header_Get, the size bytes and PKTLIB_Message_Get, then the session body.
*/
#ifndef VONET_PKTLIB_H
#define VONET_PKTLIB_H

#include <cstddef>
#include <cstdint>

#include "vobb/bufmgr.h"
#include "vobb/errlib.h"

enum : uint32_t {
  PKTLIB_PROTOCOL_GIOP = 0,
  PKTLIB_PROTOCOL_VORN = 1
};

/* Internal message types; the GIOP wire codes differ (see pktlib.cpp). */
enum PKTLIB_MsgType : uint32_t {
  PKTLIB_MSG_REQUEST = 0,
  PKTLIB_MSG_REPLY = 1,
  PKTLIB_MSG_CANCELREQUEST = 2,
  PKTLIB_MSG_CLOSECONNECTION = 3,
  PKTLIB_MSG_MESSAGEERROR = 4
};

/* Fragment states of a message header. */
enum : uint32_t {
  PKTLIB_FRAG_WHOLE = 0,
  PKTLIB_FRAG_FIRST = 1,
  PKTLIB_FRAG_MIDDLE = 2,
  PKTLIB_FRAG_LAST = 3
};

/* GIOP reply status. */
enum : uint32_t {
  PKTLIB_REPLY_NO_EXCEPTION = 0,
  PKTLIB_REPLY_USER_EXCEPTION = 1,
  PKTLIB_REPLY_SYSTEM_EXCEPTION = 2,
  PKTLIB_REPLY_LOCATION_FORWARD = 3
};

/* Layers a message carries (PKTLIB_MsgFlags_Get). */
enum : uint32_t {
  PKTLIB_FLAG_MAGIC = 0x01,
  PKTLIB_FLAG_HEADER = 0x02,
  PKTLIB_FLAG_MESSAGE = 0x04,
  PKTLIB_FLAG_BODY = 0x08,        /* session body of a request or reply */
  PKTLIB_FLAG_CONTROL_BODY = 0x10 /* session body of a VORN control message */
};

constexpr size_t PKTLIB_MAGIC_LEN = 4;
constexpr size_t PKTLIB_HEADER_LEN = 8;
constexpr size_t PKTLIB_REPLY_HEADER_LEN = 17;
constexpr size_t PKTLIB_VORN_MESSAGE_LEN = 4;

/* Error ids (origin ERRLIB_ORIGIN_PACKET). */
enum : int32_t {
  PKTLIB_ERR_MEMORY = 1,
  PKTLIB_ERR_ROOM = 2,              /* no room in front, or too few payload bytes */
  PKTLIB_ERR_MSGLEN = 4,
  PKTLIB_ERR_MAGIC = 5,
  PKTLIB_ERR_GIOP_HEADER_PUT = 6,
  PKTLIB_ERR_GIOP_HEADER_GET = 7,
  PKTLIB_ERR_VORN_HEADER_GET = 9,
  PKTLIB_ERR_FIT = 10,              /* string or octet sequence does not fit */
  PKTLIB_ERR_KEY_DIFFERS = 11,
  PKTLIB_ERR_OPERATION_DIFFERS = 12,
  PKTLIB_ERR_STRING = 13,
  PKTLIB_ERR_KEY = 14,
  PKTLIB_ERR_MAJOR = 15,
  PKTLIB_ERR_MINOR = 16,
  PKTLIB_ERR_SERVICE_CONTEXT = 17,
  PKTLIB_ERR_PRINCIPAL = 18,
  PKTLIB_ERR_RESPONSE_EXPECTED = 19,
  PKTLIB_ERR_REPLY_STATUS = 20,
  PKTLIB_ERR_REQUEST_PUT = 21,
  PKTLIB_ERR_REPLY_PUT = 22,
  PKTLIB_ERR_REQUEST_GET = 23,
  PKTLIB_ERR_REPLY_GET = 24,
  PKTLIB_ERR_GIOP_MESSAGE_PUT = 29,
  PKTLIB_ERR_GIOP_MESSAGE_GET = 30,
  PKTLIB_ERR_VORN_MESSAGE_PUT = 31,
  PKTLIB_ERR_MSGTYPE = 33,
  PKTLIB_ERR_FRAG_VERSION = 34,
  PKTLIB_ERR_LITTLE_ENDIAN_FRAG = 35,
  PKTLIB_ERR_MSGSIZE = 39
};

/* A system exception carried by a GIOP reply with status 2; owned by the context. */
struct PKTLIB_SysException {
  char* exceptionId;              /* owned, NUL-terminated */
  uint32_t vendorMinorCodesetId;  /* the minor code with its lower 12 bits cleared */
  uint32_t minorCode;             /* the lower 12 bits of the minor code */
  uint32_t completionStatus;
};

struct PKTLIB_Cntxt {
  uint32_t protocol;              /* PKTLIB_PROTOCOL_* */
  uint32_t size;                  /* bytes behind the 8-byte header */
  uint32_t major;
  uint32_t minor;
  uint32_t messageType;           /* PKTLIB_MsgType */
  uint32_t requestId;
  uint8_t responseExpected;
  uint32_t fragmentState;         /* PKTLIB_FRAG_* */
  uint32_t replyStatus;
  uint8_t receivesRequests;       /* 1 on the responder's side */
  uint8_t byteOrder;              /* 1: the received message is big-endian */
  const char* objectKey;          /* not owned */
  const char* operation;          /* not owned */
  PKTLIB_SysException* exception; /* owned */
  uint32_t bodyLength;            /* body length of the last request/reply header read */
};

/* Default object key and operation of a new context. */
constexpr char PKTLIB_DEFAULT_OBJECT_KEY[] = "IIOP:cvx::";
constexpr char PKTLIB_DEFAULT_OPERATION[] = "VSP";

int PKTLIB_Create(PKTLIB_Cntxt** context, uint8_t receivesRequests, ERRLIB_ErrorStack* stack);
int PKTLIB_Destroy(PKTLIB_Cntxt* context, ERRLIB_ErrorStack* stack);

int PKTLIB_Protocol_GetLen(size_t* length, ERRLIB_ErrorStack* stack);
int PKTLIB_Header_GetLen(uint32_t protocol, size_t* length, ERRLIB_ErrorStack* stack);
/* Length of the request/reply header (GIOP Request: (key rounded down to 4) + operation + 34). */
int PKTLIB_Message_GetLen(uint32_t protocol, uint32_t messageType, size_t keyLength, size_t operationLength,
                          size_t* length, ERRLIB_ErrorStack* stack);
/* 4 + 8 + the request/reply header length. */
int PKTLIB_GetOverhead(uint32_t protocol, uint32_t messageType, size_t keyLength, size_t operationLength,
                       size_t* length, ERRLIB_ErrorStack* stack);
int PKTLIB_MsgFlags_Get(uint32_t protocol, uint32_t messageType, uint32_t* flags, ERRLIB_ErrorStack* stack);

int PKTLIB_Protocol_Put(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack);
int PKTLIB_Protocol_Get(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack);
int PKTLIB_Header_Put(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack);
/* continuation: 1 while the receiver waits for a middle or last fragment. */
int PKTLIB_Header_Get(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, uint8_t continuation, ERRLIB_ErrorStack* stack);
/* The body length written is the payload length before the header is added. */
int PKTLIB_Message_Put(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack);
int PKTLIB_Message_Get(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack);

#endif
