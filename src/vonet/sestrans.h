/*
** sestrans: the framed message transport of the session layer.  It connects a TCP transport
** endpoint to a service URL, sends one SPDU with its user data as a single framed message or as
** fragments within the peer's maximum TDU size, receives one SPDU (magic, message header,
** request/reply header, session body) and joins fragments, reads exact byte counts with or
** without a time-out, releases endpoints, and turns every transport, framing and parsing failure
** into an abort source and reason for the session manager.  It keeps no state of its own.
**
** Messages are built in place: the caller hands a buffer whose payload is the user data with at
** least SESSION_Spdu_GetLen bytes of room in front of it; every layer is prepended there and a
** whole message leaves in one endpoint send.  Fragments reuse the buffer, each piece's headers
** written over the already sent end of the previous piece.
**
** Receiving reads the message into the buffer from its start (offset 0), whatever its payload
** was before, growing it to the message's size; afterwards the payload is the user data.  Sizes chosen by
** the peer are checked before they drive any allocation: a message larger than the incoming
** maximum TDU (or SESTRANS_MESSAGE_CAP when that is unlimited), or fragments adding up to more
** than SESTRANS_ASSEMBLY_CAP or coming in more than SESTRANS_PIECE_CAP pieces, are refused as
** framing errors (17, abort pair (3, 49)) and the endpoint is released; the fragment buffer grows
** with the pieces that actually arrive.
**
** A receive's time-out counts from its start and bounds the whole message with all its pieces,
** not each read; on an endpoint flagged TREP_FLAG_IDLE_DEADLINE it bounds silence instead (it
** restarts whenever bytes arrive).  When it runs out after pieces were taken, the endpoint is
** released as well, so that the rest of the message is never read as a new one.  Sends wait for
** a peer that takes no bytes only as long as the endpoint's send time-out
** (TrEndPoint_SetSendTimeout); running out fails the endpoint with 60, the pair (3, 17).
**
** Every operation returns 0, or 1 after pushing its record (severity 50, origin 51, InFunction
** the routine) on top of those of the layers below; operations that can fail on the transport
** also set the abort source and reason the caller gives (left 0 on success).
*/
#ifndef VONET_SESTRANS_H
#define VONET_SESTRANS_H

#include <cstddef>
#include <cstdint>

#include "vobb/bufmgr.h"
#include "vobb/errlib.h"
#include "vonet/pktlib.h"
#include "vonet/session.h"
#include "vonet/spdu.h"
#include "vonet/treptcp.h"

struct CVSSL_Context;
struct TRMGR_Handle;

/* Error ids (origin ERRLIB_ORIGIN_SESSION) of the framed transport. */
enum : int32_t {
  SESTRANS_ERR_TIMEOUT_VALUE = 2,
  SESTRANS_ERR_ENDPOINT = 9,
  SESTRANS_ERR_SPDU = 12,
  SESTRANS_ERR_FRAMING = 17,
  SESTRANS_ERR_BUFFER = 25,
  SESTRANS_ERR_SHORT_SEND = 26,
  SESTRANS_ERR_BUFFER_SMALL = 34,
  SESTRANS_ERR_READ_TIMEOUT = 37,
  SESTRANS_ERR_DRAIN = 38,
  SESTRANS_ERR_READ = 39,
  SESTRANS_ERR_PEER_CLOSED = 41,
  SESTRANS_ERR_RECV_MAGIC = 77,
  SESTRANS_ERR_RECV_HEADER = 78,
  SESTRANS_ERR_RECV_MESSAGE = 79,
  SESTRANS_ERR_CONVERSATION = 86,
  SESTRANS_ERR_PEER_STATUS = 89,
  SESTRANS_ERR_SINGLE_SEND = 91,
  SESTRANS_ERR_PIECE_SEND = 92,
  SESTRANS_ERR_FRAGMENTED_SEND = 93,
  SESTRANS_ERR_RECV = 94,
  SESTRANS_ERR_FRAGMENTS = 95,
  SESTRANS_ERR_FRAGMENT_KEY = 96,
  SESTRANS_ERR_LENGTHS = 99,
  SESTRANS_ERR_SEND_DECISION = 101,
  SESTRANS_ERR_PROTECT_SEND = 102,
  SESTRANS_ERR_PROTECT_RECV = 103,
  SESTRANS_ERR_SYSTEM_EXCEPTION = 111
};

/* Abort sources set here. */
enum : uint32_t {
  SESTRANS_SRC_PROTOCOL = SESSION_SRC_PROTOCOL,
  SESTRANS_SRC_TRANSPORT = SESSION_SRC_TRANSPORT,
  SESTRANS_SRC_PEER = SESSION_SRC_USER_ABORT,
  SESTRANS_SRC_SERVICE_URL = SESSION_SRC_SERVICE_URL
};

/* Time-out meaning no limit (seconds). */
constexpr int32_t SESTRANS_NO_TIMEOUT = TREP_NO_TIMEOUT;
/* Largest single message accepted when the incoming TDU is unlimited. */
constexpr size_t SESTRANS_MESSAGE_CAP = size_t{64} << 20;
/* Largest user data that fragments may add up to. */
constexpr size_t SESTRANS_ASSEMBLY_CAP = size_t{256} << 20;
/* Most pieces one message may come in, empty ones included.  Pieces of a TDU of 1.5 KB or more
** reach SESTRANS_ASSEMBLY_CAP first, so only a peer that pads a message with (near) empty
** pieces meets this cap. */
constexpr size_t SESTRANS_PIECE_CAP = size_t{1} << 18;
/* Largest object key and operation the framing overhead is reckoned for. */
constexpr size_t SESTRANS_OBJECT_KEY_MAX = SESSION_OBJECT_KEY_MAX;
constexpr size_t SESTRANS_OPERATION_MAX = SESSION_OPERATION_MAX;

/* A conversation a received message must match: framing protocol and GIOP version. */
struct SESTRANS_Conversation {
  uint32_t protocol;  /* PKTLIB_PROTOCOL_* */
  uint32_t major;
  uint32_t minor;
};

/* Directions of the protection hook. */
enum : uint8_t {
  SESTRANS_PROTECT_RECEIVE = 0,  /* after the request/reply header was read, before the session body */
  SESTRANS_PROTECT_SEND = 1      /* after the session body was prepended, before the request/reply header */
};

/* Optional message protection: may transform the session body in place; nonzero fails. */
typedef int (*SESTRANS_ProtectHook)(TrEndPoint* endpoint, BUFMGR_Buf* buffer, uint8_t direction,
                                    ERRLIB_ErrorStack* stack);

/* A connected endpoint for "host:port" within seconds (> 0, or SESTRANS_NO_TIMEOUT); with an
** SSL context the endpoint speaks SSL. */
int SESSION_TrEndPoint_Connect(TRMGR_Handle* manager, const char* serviceUrl, int32_t seconds, CVSSL_Context* ssl,
                               TrEndPoint** endpoint, uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack);

/* Sends the record's SPDU under the key with the buffer's payload as user data, whole or (a
** whole data message only) in pieces of at most maxTdu bytes; any other SPDU that does not fit
** is a framing error (17, pair (2, 43)) and nothing is sent.  The framing context gives protocol, message type, request id,
** object key and operation.  On failure the buffer's payload is the user data again. */
int SESSION_TrEndPoint_Send(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing,
                            const SPDU_SessionKey* key, const SPDU_Params* params, uint32_t maxTdu,
                            SESTRANS_ProtectHook hook, uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack);

/* Receives one SPDU: *key gets a new copy of its session key (SPDU_SessionKey_Free), *params the
** record with a new data block (SPDU_Param_FreeDataBlock), the buffer's payload its user data
** (fragments joined; the record's type is then whole data).  expected may be null.  maxTduIn is
** the largest message the peer may send (0x7FFFFFFF or 0: unlimited, capped as above).
** *readAhead gets the count of bytes received beyond the message, kept behind it in the buffer
** (reads take exact counts, so it is 0). */
int SESSION_TrEndPoint_Recv(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing, SPDU_SessionKey* key,
                            SPDU_Params* params, const SESTRANS_Conversation* expected, uint32_t maxTduIn,
                            int32_t seconds, SESTRANS_ProtectHook hook, size_t* readAhead, uint32_t* source,
                            uint32_t* reason, ERRLIB_ErrorStack* stack);

/* Reads only the magic, the message header and the request/reply header of one message into the
** buffer's start; the payload is then what the header announced beyond them (not yet read). */
int SESSION_TrEndPoint_PktCntxt_Recv(TrEndPoint* endpoint, BUFMGR_Buf* buffer, PKTLIB_Cntxt* framing,
                                     uint8_t continuation, int32_t seconds, uint32_t* source, uint32_t* reason,
                                     ERRLIB_ErrorStack* stack);

/* Orderly release (waiting up to seconds for the peer's close when wait is 1) and destruction.
** The endpoint is freed in every case, also when the release fails (1: the abort pair says why);
** the caller never touches it again. */
int SESSION_TrEndPoint_Disconnect(TrEndPoint* endpoint, uint8_t wait, int32_t seconds, uint32_t* source,
                                  uint32_t* reason, ERRLIB_ErrorStack* stack);

/* Largest framing overhead of GIOP and VORN Requests and Replies (142 for 64 and 32). */
int SESSION_Spdu_Proto_GetLen(size_t keyLength, size_t operationLength, size_t* length, ERRLIB_ErrorStack* stack);
/* Header room every message buffer keeps in front of its user data: 211. */
int SESSION_Spdu_GetLen(size_t* length, ERRLIB_ErrorStack* stack);
/* A dead-connection probe: typed-data SPDU header + the framing overhead of a Reply (39 for GIOP
** and the defaults). */
int SESSION_Spdu_GetDeadLen(uint32_t protocol, size_t keyLength, size_t operationLength, size_t* length,
                            ERRLIB_ErrorStack* stack);

/* The abort reason of an endpoint error code (source 3). */
uint32_t SESSION_TrEndPointError_Reason(uint32_t endpointCode);
/* Header state and SPDU type of a piece (1 first, 2 middle, 3 last; 0 a whole message) of a
** message in fragment state messageState. */
void SESSION_FragmentTable(uint32_t messageState, uint32_t piece, uint32_t* headerState, uint32_t* spduType);
/* Header fragment state of joined pieces from the first's and the last's. */
uint32_t SESSION_FragmentState_Next(uint32_t first, uint32_t last);

#endif
