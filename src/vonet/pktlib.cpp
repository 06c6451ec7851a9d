/*
** pktlib: GIOP and VORN framing of session messages (see pktlib.h).  The dispatching operations
** of the header pick the GIOP ("IIOP") or VORN ("CRVNT") routine by the context's protocol; each
** level pushes its own record on top of the one below, so a failure reads as a chain from the
** primitive that met it up to the operation the caller called.
*/
#include "vonet/pktlib.h"

#include <cstring>

#include "vobb/memmgr.h"
#include "vonet/wirebuf.h"

namespace {

using wirebuf::Mark;

// Pushes one record with the packet origin and returns 1, so a caller can report and leave in a
// single "return fail(...)". The system-call slot stays null because these records come from
// framing checks, not from the system.
int fail(ERRLIB_ErrorStack* stack, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_PACKET, nullptr, nullptr, function, nullptr);
  return 1;
}

// Both magics are plain 4-byte arrays without a closing NUL, so they are compared and copied by
// explicit length, never as C strings.
constexpr uint8_t kGiopMagic[4] = {'G', 'I', 'O', 'P'};
constexpr uint8_t kVornMagic[4] = {'V', 'O', 'R', 'N'};

/* GIOP type codes on the wire. */
enum : uint8_t {
  // Wire codes are kept apart from the PKTLIB_MSG_ values of the context, and the two MsgType
  // routines translate between them. Codes 3 and 4, the locate messages of GIOP, have no entry, so
  // a header carrying one is refused as an unknown type.
  GIOP_REQUEST = 0,
  GIOP_REPLY = 1,
  GIOP_CANCELREQUEST = 2,
  GIOP_CLOSECONNECTION = 5,
  GIOP_MESSAGEERROR = 6,
  GIOP_FRAGMENT = 7
};

// Treats a null text as empty, which lets a context without an object key or operation still be
// written as a zero-length field.
size_t textLength(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

using wirebuf::loadU32;

}  // namespace

/* ---- primitives ---- */

/* Size rule of a message type: Request and Reply carry something, CancelRequest exactly its
** request id, CloseConnection and MessageError nothing. */
static int PKTLIB_MsgSize_Check(uint32_t messageType, uint32_t size, ERRLIB_ErrorStack* stack) {
  // An unknown type keeps ok at false and so fails like a wrong size. A CancelRequest of size 4
  // passes, while a Request of size 0 or a CloseConnection of size 4 is refused.
  bool ok = false;
  switch (messageType) {
    case PKTLIB_MSG_REQUEST:
    case PKTLIB_MSG_REPLY: ok = size != 0; break;
    case PKTLIB_MSG_CANCELREQUEST: ok = size == 4; break;
    case PKTLIB_MSG_CLOSECONNECTION:
    case PKTLIB_MSG_MESSAGEERROR: ok = size == 0; break;
    default: break;
  }
  return ok ? 0 : fail(stack, PKTLIB_ERR_MSGSIZE, "PKTLIB_MsgSize_Check");
}

// Translates the context's message type to its wire code. Only Request and Reply can be split, so
// only they turn into the Fragment code for a middle or last piece: a Reply goes out as 1 when
// whole or first, and as 7 afterwards. MessageError is understood on receipt but cannot be
// written, since it falls into the default branch.
static int PKTLIB_IIOP_MsgType_Put(uint32_t messageType, uint32_t fragmentState, uint8_t* code,
                                   ERRLIB_ErrorStack* stack) {
  bool continuation = fragmentState == PKTLIB_FRAG_MIDDLE || fragmentState == PKTLIB_FRAG_LAST;
  switch (messageType) {
    case PKTLIB_MSG_REQUEST: *code = continuation ? GIOP_FRAGMENT : GIOP_REQUEST; return 0;
    case PKTLIB_MSG_REPLY: *code = continuation ? GIOP_FRAGMENT : GIOP_REPLY; return 0;
    case PKTLIB_MSG_CANCELREQUEST: *code = GIOP_CANCELREQUEST; return 0;
    case PKTLIB_MSG_CLOSECONNECTION: *code = GIOP_CLOSECONNECTION; return 0;
    default: return fail(stack, PKTLIB_ERR_MSGTYPE, "PKTLIB_IIOP_MsgType_Put");
  }
}

// Inverse of the Put routine, except that the Fragment code names no kind of its own. For that one
// code the answer depends on receivesRequests, which PKTLIB_Create fixed for the life of the
// context.
static int PKTLIB_IIOP_MsgType_Get(const PKTLIB_Cntxt* context, uint8_t code, uint32_t* messageType,
                                   ERRLIB_ErrorStack* stack) {
  switch (code) {
    case GIOP_REQUEST: *messageType = PKTLIB_MSG_REQUEST; return 0;
    case GIOP_REPLY: *messageType = PKTLIB_MSG_REPLY; return 0;
    case GIOP_CANCELREQUEST: *messageType = PKTLIB_MSG_CANCELREQUEST; return 0;
    case GIOP_CLOSECONNECTION: *messageType = PKTLIB_MSG_CLOSECONNECTION; return 0;
    case GIOP_MESSAGEERROR: *messageType = PKTLIB_MSG_MESSAGEERROR; return 0;
    case GIOP_FRAGMENT:
      /* A fragment outside a continuation: the side we are tells which kind it continues. */
      *messageType = context->receivesRequests == 1 ? PKTLIB_MSG_REQUEST : PKTLIB_MSG_REPLY;
      return 0;
    default: return fail(stack, PKTLIB_ERR_MSGTYPE, "PKTLIB_IIOP_MsgType_Get");
  }
}

/* CDR string: u32 length including the NUL, the bytes and the NUL, no padding. */
static int PKTLIB_IIOP_String_Put(BUFMGR_Buf* buffer, const char* text, ERRLIB_ErrorStack* stack) {
  // The space needed is 4 bytes of length, the text and one NUL, hence length + 5. The upper limit
  // keeps length + 1 within 32 bits. Room is checked once for all three pieces, so the results of
  // the prepends below need no test and a failure leaves the buffer as it was.
  size_t length = textLength(text);
  if (length > 0xFFFFFFF0u || wirebuf::room(buffer) < length + 5)
    return fail(stack, PKTLIB_ERR_FIT, "PKTLIB_IIOP_String_Put");
  // Prepending builds the field from its end: NUL, then text, then length. For "get" that gives
  // the length 4 followed by g, e, t and NUL, 8 bytes in all.
  wirebuf::prependU8(buffer, 0);
  wirebuf::prepend(buffer, text, length);
  wirebuf::prependU32(buffer, static_cast<uint32_t>(length + 1));
  return 0;
}

/* Reads a CDR string in place: *text points into the buffer at its *length bytes (the NUL
** included).  The length is bounded by the bytes that remain. */
static int PKTLIB_IIOP_String_Get(BUFMGR_Buf* buffer, bool bigEndian, const uint8_t** text, uint32_t* length,
                                  ERRLIB_ErrorStack* stack) {
  // This test must come first: it makes the 4 length bytes readable and keeps the subtraction two
  // lines below from wrapping. Nothing is consumed until both tests have passed, so a failed call
  // leaves the read position alone.
  if (wirebuf::remaining(buffer) < 4) return fail(stack, PKTLIB_ERR_FIT, "PKTLIB_IIOP_String_Get");
  uint32_t n = loadU32(wirebuf::front(buffer), bigEndian);
  if (size_t{n} > wirebuf::remaining(buffer) - 4) return fail(stack, PKTLIB_ERR_FIT, "PKTLIB_IIOP_String_Get");
  // The length has to be skipped before the text pointer is taken. The pointer refers to the
  // buffer's own bytes, so it is of use only while they stay in place. A length of 0 is accepted
  // here, and then the pointer must not be read through.
  wirebuf::take(buffer, nullptr, 4);
  *text = wirebuf::front(buffer);
  *length = n;
  wirebuf::take(buffer, nullptr, n);
  return 0;
}

/* CDR octet sequence as this protocol writes it: u32 length, the bytes, then 1 to 4 zero bytes. */
static int PKTLIB_IIOP_SequenceOctet_Put(BUFMGR_Buf* buffer, const uint8_t* bytes, size_t length,
                                         ERRLIB_ErrorStack* stack) {
  if (length > 0xFFFFFFF0u) return fail(stack, PKTLIB_ERR_FIT, "PKTLIB_IIOP_SequenceOctet_Put");
  // The padding is never 0: a length of 5 gets 3 zero bytes and a length of 8 gets 4. The whole
  // field therefore takes (length rounded down to 4) + 8 bytes, 12 and 16 in these cases, which is
  // the figure the Get routine and PKTLIB_Message_GetLen count on.
  size_t padding = 4 - (length % 4);
  if (wirebuf::room(buffer) < 4 + length + padding) return fail(stack, PKTLIB_ERR_FIT, "PKTLIB_IIOP_SequenceOctet_Put");
  // Written back to front like the string: padding, then bytes, then length. The room test above
  // covers all three.
  wirebuf::prependZeros(buffer, padding);
  wirebuf::prepend(buffer, bytes, length);
  wirebuf::prependU32(buffer, static_cast<uint32_t>(length));
  return 0;
}

/* Consumes (length rounded down to 4) + 8 bytes, all of which must be there. */
static int PKTLIB_IIOP_SequenceOctet_Get(BUFMGR_Buf* buffer, const uint8_t** bytes, uint32_t* length,
                                         ERRLIB_ErrorStack* stack) {
  // The length can be read only once 4 bytes are known to be there.
  if (wirebuf::remaining(buffer) < 4) return fail(stack, PKTLIB_ERR_FIT, "PKTLIB_IIOP_SequenceOctet_Get");
  uint32_t n = loadU32(wirebuf::front(buffer), true);
  // Length, bytes and padding in one figure: n = 5 gives 4 + 8 = 12, n = 8 gives 8 + 8 = 16.
  // Because the padding is at least 1 byte, passing the test below also proves that all n bytes
  // lie in the buffer. The padding's content is not looked at.
  size_t consumed = (size_t{n} & ~size_t{3}) + 8;
  if (consumed > wirebuf::remaining(buffer)) return fail(stack, PKTLIB_ERR_FIT, "PKTLIB_IIOP_SequenceOctet_Get");
  *bytes = wirebuf::front(buffer) + 4;
  *length = n;
  wirebuf::take(buffer, nullptr, consumed);
  return 0;
}

/* ---- life cycle and sizes ---- */

int PKTLIB_Create(PKTLIB_Cntxt** context, uint8_t receivesRequests, ERRLIB_ErrorStack* stack) {
  // A null out pointer is reported with the memory record too. Otherwise the result is cleared
  // before the allocation, so a caller sees null after a failed one.
  if (context == nullptr) return fail(stack, PKTLIB_ERR_MEMORY, "PKTLIB_Create");
  *context = nullptr;
  auto* c = static_cast<PKTLIB_Cntxt*>(MMFLAT_CALLOC(sizeof(PKTLIB_Cntxt), stack));
  if (c == nullptr) return fail(stack, PKTLIB_ERR_MEMORY, "PKTLIB_Create");
  // The defaults describe a whole, big-endian GIOP 1.1 message. Version 1.1 matters because
  // PKTLIB_IIOP_Header_Put refuses fragments under 1.0.
  c->protocol = PKTLIB_PROTOCOL_GIOP;
  c->major = 1;
  c->minor = 1;
  c->requestId = 0;
  c->responseExpected = 1;
  c->fragmentState = PKTLIB_FRAG_WHOLE;
  c->replyStatus = PKTLIB_REPLY_NO_EXCEPTION;
  c->receivesRequests = receivesRequests;
  c->byteOrder = 1;
  // Key and operation are only pointed to, and PKTLIB_Destroy does not free them. A caller that
  // sets its own texts keeps ownership and must keep them alive as long as the context uses them.
  c->objectKey = PKTLIB_DEFAULT_OBJECT_KEY;
  c->operation = PKTLIB_DEFAULT_OPERATION;
  c->exception = nullptr;
  *context = c;
  return 0;
}

// Releases the exception record the context owns. The id text goes first because its only pointer
// lives in the record, and the field is reset so that a second call finds nothing to free.
static void freeException(PKTLIB_Cntxt* context, ERRLIB_ErrorStack* stack) {
  if (context->exception == nullptr) return;
  MMFLAT_FREE(context->exception->exceptionId, stack);
  MMFLAT_FREE(context->exception, stack);
  context->exception = nullptr;
}

int PKTLIB_Destroy(PKTLIB_Cntxt* context, ERRLIB_ErrorStack* stack) {
  // Destroying a null context succeeds, so clean-up paths need not test for it.
  if (context == nullptr) return 0;
  /* The id text is the record's own whatever kind of context received it. */
  freeException(context, stack);
  MMFLAT_FREE(context, stack);
  return 0;
}

int PKTLIB_Protocol_GetLen(size_t* length, ERRLIB_ErrorStack* stack) {
  (void)stack;
  *length = PKTLIB_MAGIC_LEN;
  return 0;
}

int PKTLIB_Header_GetLen(uint32_t protocol, size_t* length, ERRLIB_ErrorStack* stack) {
  // Both protocols use a header of the same length; the protocol is checked only so that an
  // unknown one is reported.
  if (protocol != PKTLIB_PROTOCOL_GIOP && protocol != PKTLIB_PROTOCOL_VORN)
    return fail(stack, PKTLIB_ERR_MSGLEN, "PKTLIB_Header_GetLen");
  *length = PKTLIB_HEADER_LEN;
  return 0;
}

int PKTLIB_Message_GetLen(uint32_t protocol, uint32_t messageType, size_t keyLength, size_t operationLength,
                          size_t* length, ERRLIB_ErrorStack* stack) {
  // The range tests on message types here and below depend on the numbering: Request and Reply
  // lowest, MessageError highest. A new type inserted among them would change which messages get a
  // header.
  if (messageType > PKTLIB_MSG_MESSAGEERROR) return fail(stack, PKTLIB_ERR_MSGLEN, "PKTLIB_Message_GetLen");
  if (protocol == PKTLIB_PROTOCOL_GIOP) {
    if (messageType == PKTLIB_MSG_REQUEST) {
      // The same limits as in the string and sequence writers, so a length that could not be
      // written is refused already when sizes are computed. The 34 below is 12 for count, id and
      // flags, 8 for the key's length and padding, 5 for the operation's length and NUL, and 9 for
      // principal, body length and trailing byte. A key of 5 and an operation of 3 bytes give 4 +
      // 3 + 34 = 41.
      if (keyLength > 0xFFFFFFF0u || operationLength > 0xFFFFFFF0u)
        return fail(stack, PKTLIB_ERR_MSGLEN, "PKTLIB_Message_GetLen");
      *length = (keyLength & ~size_t{3}) + operationLength + 34;
    } else {
      *length = messageType == PKTLIB_MSG_REPLY ? PKTLIB_REPLY_HEADER_LEN : 0;
    }
    return 0;
  }
  // A VORN request or reply has one fixed-size message header, so key and operation lengths play
  // no part.
  if (protocol == PKTLIB_PROTOCOL_VORN) {
    *length = messageType <= PKTLIB_MSG_REPLY ? PKTLIB_VORN_MESSAGE_LEN : 0;
    return 0;
  }
  return fail(stack, PKTLIB_ERR_MSGLEN, "PKTLIB_Message_GetLen");
}

int PKTLIB_GetOverhead(uint32_t protocol, uint32_t messageType, size_t keyLength, size_t operationLength,
                       size_t* length, ERRLIB_ErrorStack* stack) {
  // The overhead is everything in front of the body: magic, 8-byte header and message header. For
  // a GIOP request with a 5-byte key and a 3-byte operation that is 4 + 8 + 41 = 53 bytes.
  size_t message = 0;
  if (PKTLIB_Message_GetLen(protocol, messageType, keyLength, operationLength, &message, stack) != 0)
    return fail(stack, PKTLIB_ERR_MSGLEN, "PKTLIB_GetOverhead");
  *length = PKTLIB_MAGIC_LEN + PKTLIB_HEADER_LEN + message;
  return 0;
}

int PKTLIB_MsgFlags_Get(uint32_t protocol, uint32_t messageType, uint32_t* flags, ERRLIB_ErrorStack* stack) {
  if (protocol != PKTLIB_PROTOCOL_GIOP && protocol != PKTLIB_PROTOCOL_VORN)
    return fail(stack, PKTLIB_ERR_MAGIC, "PKTLIB_MsgFlags_Get");
  if (messageType > PKTLIB_MSG_MESSAGEERROR) return fail(stack, PKTLIB_ERR_MSGTYPE, "PKTLIB_MsgFlags_Get");
  // Magic and header start every message of either protocol; what follows depends on type and
  // protocol. Request and Reply add a message header and a body, the other VORN types add a
  // message part and a control body, and the other GIOP types add nothing.
  const uint32_t front = PKTLIB_FLAG_MAGIC | PKTLIB_FLAG_HEADER;
  if (messageType <= PKTLIB_MSG_REPLY)
    *flags = front | PKTLIB_FLAG_MESSAGE | PKTLIB_FLAG_BODY;
  else if (protocol == PKTLIB_PROTOCOL_VORN)
    *flags = front | PKTLIB_FLAG_MESSAGE | PKTLIB_FLAG_CONTROL_BODY;
  else
    *flags = front;
  return 0;
}

/* ---- magic ---- */

int PKTLIB_Protocol_Put(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  // Writing runs from the back of the message to its front: the body is in the buffer first, then
  // PKTLIB_Message_Put, PKTLIB_Header_Put and last this call, each placing its bytes ahead of the
  // earlier ones. Another order would misplace the parts on the wire.
  const uint8_t* magic = nullptr;
  if (context->protocol == PKTLIB_PROTOCOL_GIOP)
    magic = kGiopMagic;
  else if (context->protocol == PKTLIB_PROTOCOL_VORN)
    magic = kVornMagic;
  else
    return fail(stack, PKTLIB_ERR_MAGIC, "PKTLIB_Protocol_Put");
  if (!wirebuf::prepend(buffer, magic, PKTLIB_MAGIC_LEN)) return fail(stack, PKTLIB_ERR_ROOM, "PKTLIB_Protocol_Put");
  return 0;
}

int PKTLIB_Protocol_Get(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  // First step of reading. The protocol stored here is what PKTLIB_Header_Get and
  // PKTLIB_Message_Get choose their routine by, so it must run before them. An unknown magic
  // changes neither the context nor the read position.
  if (wirebuf::remaining(buffer) < PKTLIB_MAGIC_LEN) return fail(stack, PKTLIB_ERR_ROOM, "PKTLIB_Protocol_Get");
  const uint8_t* p = wirebuf::front(buffer);
  if (std::memcmp(p, kGiopMagic, 4) == 0)
    context->protocol = PKTLIB_PROTOCOL_GIOP;
  else if (std::memcmp(p, kVornMagic, 4) == 0)
    context->protocol = PKTLIB_PROTOCOL_VORN;
  else
    return fail(stack, PKTLIB_ERR_MAGIC, "PKTLIB_Protocol_Get");
  wirebuf::take(buffer, nullptr, PKTLIB_MAGIC_LEN);
  return 0;
}

/* ---- 8-byte message header ---- */

static int PKTLIB_IIOP_Header_Put(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "PKTLIB_IIOP_Header_Put";
  // Everything is checked before the single prepend at the end, so a refused header leaves the
  // buffer untouched.
  if (context->major != 1) return fail(stack, PKTLIB_ERR_MAJOR, fn);
  if (context->minor > 1) return fail(stack, PKTLIB_ERR_MINOR, fn);
  // Fragments exist only from GIOP 1.1 on, so under minor version 0 nothing but a whole message
  // may be written.
  if (context->fragmentState > PKTLIB_FRAG_LAST || (context->minor == 0 && context->fragmentState != PKTLIB_FRAG_WHOLE))
    return fail(stack, PKTLIB_ERR_FRAG_VERSION, fn);
  // The size is taken from the context as the caller set it, not worked out from the buffer. The
  // rule applies to each fragment as well, so an empty middle or last piece is refused.
  if (PKTLIB_MsgSize_Check(context->messageType, context->size, stack) != 0) return fail(stack, PKTLIB_ERR_MSGSIZE, fn);
  uint8_t code = 0;
  if (PKTLIB_IIOP_MsgType_Put(context->messageType, context->fragmentState, &code, stack) != 0)
    return fail(stack, PKTLIB_ERR_MSGTYPE, fn);
  // Bit 0x02 says that more fragments follow, so it is set on the first and middle pieces and
  // clear on the last. Bit 0x01 stays clear, which marks the header as big-endian. A request in
  // three pieces under 1.1 starts its headers with 1 1 2 0, then 1 1 2 7, then 1 1 0 7.
  uint8_t flags = (context->fragmentState == PKTLIB_FRAG_FIRST || context->fragmentState == PKTLIB_FRAG_MIDDLE) ? 0x02 : 0x00;
  uint8_t header[8] = {1, static_cast<uint8_t>(context->minor), flags, code};
  wirebuf::storeU32(header + 4, context->size);
  if (!wirebuf::prepend(buffer, header, sizeof header)) return fail(stack, PKTLIB_ERR_ROOM, fn);
  return 0;
}

static int PKTLIB_CRVNT_Header_Put(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "PKTLIB_CRVNT_Header_Put";
  // VORN has no MessageError, so CloseConnection is the highest type it can carry.
  if (context->messageType > PKTLIB_MSG_CLOSECONNECTION || context->fragmentState > PKTLIB_FRAG_LAST)
    return fail(stack, PKTLIB_ERR_MSGTYPE, fn);
  // Unlike GIOP, VORN stores the fragment state itself in byte 2 and keeps the real message type
  // in byte 3 for every fragment. The reader therefore needs no hint about continuations.
  uint8_t header[8] = {0, 0, static_cast<uint8_t>(context->fragmentState), static_cast<uint8_t>(context->messageType)};
  wirebuf::storeU32(header + 4, context->size);
  if (!wirebuf::prepend(buffer, header, sizeof header)) return fail(stack, PKTLIB_ERR_ROOM, fn);
  return 0;
}

int PKTLIB_Header_Put(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  if (context->protocol == PKTLIB_PROTOCOL_GIOP) {
    if (PKTLIB_IIOP_Header_Put(context, buffer, stack) != 0)
      return fail(stack, PKTLIB_ERR_GIOP_HEADER_PUT, "PKTLIB_Header_Put");
    return 0;
  }
  if (context->protocol == PKTLIB_PROTOCOL_VORN) return PKTLIB_CRVNT_Header_Put(context, buffer, stack);
  return fail(stack, PKTLIB_ERR_MAGIC, "PKTLIB_Header_Put");
}

static int PKTLIB_IIOP_Header_Get(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "PKTLIB_IIOP_Header_Get";
  // All 8 bytes must be there before any of them is looked at.
  if (wirebuf::remaining(buffer) < PKTLIB_HEADER_LEN) return fail(stack, PKTLIB_ERR_ROOM, fn);
  const uint8_t* h = wirebuf::front(buffer);
  if (h[0] != 1) return fail(stack, PKTLIB_ERR_MAJOR, fn);
  if (h[1] > 1) return fail(stack, PKTLIB_ERR_MINOR, fn);
  // The two low flag bits are read separately: 0x02 means big-endian with more to come, 0x01 a
  // whole little-endian message. The byte order must be known before the size is loaded.
  bool bigEndian = (h[2] & 0x01) == 0;
  bool more = (h[2] & 0x02) != 0;
  // A 1.0 header cannot announce further fragments; this mirrors the check in the writer.
  if (more && h[1] == 0) return fail(stack, PKTLIB_ERR_MINOR, fn);
  uint32_t type = 0;
  if (PKTLIB_IIOP_MsgType_Get(context, h[3], &type, stack) != 0) return fail(stack, PKTLIB_ERR_MSGTYPE, fn);
  uint32_t size = loadU32(h + 4, bigEndian);
  if (PKTLIB_MsgSize_Check(type, size, stack) != 0) return fail(stack, PKTLIB_ERR_MSGSIZE, fn);
  // The context changes only after every check has passed, so a rejected header leaves the values
  // of the previous message in place. The byte order stored here governs how
  // PKTLIB_IIOP_Message_Reply_Get reads its fields.
  context->major = 1;
  context->minor = h[1];
  context->byteOrder = bigEndian ? 1 : 0;
  context->messageType = type;
  context->size = size;
  context->fragmentState = more ? PKTLIB_FRAG_FIRST : PKTLIB_FRAG_WHOLE;
  wirebuf::take(buffer, nullptr, PKTLIB_HEADER_LEN);
  return 0;
}

/* A middle or last fragment: only GIOP 1.1, big-endian; its type byte says nothing new. */
static int PKTLIB_IIOP_Header_GetFrag(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "PKTLIB_IIOP_Header_GetFrag";
  // The message type is deliberately not stored: the context keeps the one from the first
  // fragment. The size is not put through PKTLIB_MsgSize_Check either, so a fragment of size 0 is
  // accepted here.
  if (wirebuf::remaining(buffer) < PKTLIB_HEADER_LEN) return fail(stack, PKTLIB_ERR_ROOM, fn);
  const uint8_t* h = wirebuf::front(buffer);
  if (h[0] != 1) return fail(stack, PKTLIB_ERR_MAJOR, fn);
  if (h[1] != 1) return fail(stack, PKTLIB_ERR_MINOR, fn);
  if ((h[2] & 0x01) != 0) return fail(stack, PKTLIB_ERR_LITTLE_ENDIAN_FRAG, fn);
  context->major = 1;
  context->minor = 1;
  context->byteOrder = 1;
  // With the more bit set this is a middle piece, otherwise the last one. FIRST and WHOLE come
  // only from PKTLIB_IIOP_Header_Get.
  context->fragmentState = (h[2] & 0x02) != 0 ? PKTLIB_FRAG_MIDDLE : PKTLIB_FRAG_LAST;
  context->size = loadU32(h + 4, true);
  wirebuf::take(buffer, nullptr, PKTLIB_HEADER_LEN);
  return 0;
}

static int PKTLIB_CRVNT_Header_Get(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "PKTLIB_CRVNT_Header_Get";
  if (wirebuf::remaining(buffer) < PKTLIB_HEADER_LEN) return fail(stack, PKTLIB_ERR_ROOM, fn);
  const uint8_t* h = wirebuf::front(buffer);
  /* A fragment state outside 0..3 would mislead the reassembly as much as a bad type. */
  if (h[3] > PKTLIB_MSG_CLOSECONNECTION || h[2] > PKTLIB_FRAG_LAST) return fail(stack, PKTLIB_ERR_MSGTYPE, fn);
  // The VORN header carries no version or byte order that is read here, so fixed values are
  // stored. This replaces whatever an earlier GIOP message left behind.
  context->major = 1;
  context->minor = 0;
  context->byteOrder = 1;
  context->fragmentState = h[2];
  context->messageType = h[3];
  context->size = loadU32(h + 4, true);
  wirebuf::take(buffer, nullptr, PKTLIB_HEADER_LEN);
  return 0;
}

int PKTLIB_Header_Get(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, uint8_t continuation, ERRLIB_ErrorStack* stack) {
  if (context->protocol == PKTLIB_PROTOCOL_GIOP) {
    // The caller has to know that a GIOP fragment is pending and pass 1; any other value reads the
    // header as the start of a message. For VORN the argument has no effect, since the header
    // states its own fragment state.
    int rc = continuation == 1 ? PKTLIB_IIOP_Header_GetFrag(context, buffer, stack)
                               : PKTLIB_IIOP_Header_Get(context, buffer, stack);
    return rc == 0 ? 0 : fail(stack, PKTLIB_ERR_GIOP_HEADER_GET, "PKTLIB_Header_Get");
  }
  if (context->protocol == PKTLIB_PROTOCOL_VORN) {
    if (PKTLIB_CRVNT_Header_Get(context, buffer, stack) != 0)
      return fail(stack, PKTLIB_ERR_VORN_HEADER_GET, "PKTLIB_Header_Get");
    return 0;
  }
  return fail(stack, PKTLIB_ERR_MAGIC, "PKTLIB_Header_Get");
}

/* ---- request and reply headers ---- */

static int PKTLIB_IIOP_Message_Request_Put(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "PKTLIB_IIOP_Message_Request_Put";
  // The header is built in several steps, any of which can run out of room. Each failure goes back
  // to this mark, so the caller never keeps half a header in front of the body.
  const Mark before = wirebuf::save(buffer);
  // The body length must be taken before the first prepend, while the payload is still just the
  // body.
  const uint32_t body = buffer->payloadLength;
  /* Prepended back to front: trailing zero, body length, principal, operation, key, flags, id, count. */
  if (!wirebuf::prependU8(buffer, 0) || !wirebuf::prependU32(buffer, body) || !wirebuf::prependU32(buffer, 0)) {
    wirebuf::restore(buffer, before);
    return fail(stack, PKTLIB_ERR_ROOM, fn);
  }
  if (PKTLIB_IIOP_String_Put(buffer, context->operation, stack) != 0) {
    wirebuf::restore(buffer, before);
    return fail(stack, PKTLIB_ERR_STRING, fn);
  }
  // A null key is written as an empty sequence, a length of 0 followed by 4 zero bytes. The empty
  // literal only gives the writer a valid pointer.
  const char* key = context->objectKey;
  if (PKTLIB_IIOP_SequenceOctet_Put(buffer, reinterpret_cast<const uint8_t*>(key == nullptr ? "" : key),
                                    textLength(key), stack) != 0) {
    wirebuf::restore(buffer, before);
    return fail(stack, PKTLIB_ERR_KEY, fn);
  }
  // One byte tells whether a reply is expected, and three zero bytes fill it up to four. Any
  // context value other than 1 is written as 0.
  uint8_t flags[4] = {static_cast<uint8_t>(context->responseExpected == 1 ? 1 : 0), 0, 0, 0};
  // The last value prepended is the first on the wire: a service context count of 0, which
  // PKTLIB_IIOP_Message_Request_Get insists on.
  if (!wirebuf::prepend(buffer, flags, 4) || !wirebuf::prependU32(buffer, context->requestId) ||
      !wirebuf::prependU32(buffer, 0)) {
    wirebuf::restore(buffer, before);
    return fail(stack, PKTLIB_ERR_ROOM, fn);
  }
  return 0;
}

static int PKTLIB_IIOP_Message_Reply_Put(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  // One room test for the whole header stands in for a test on each prepend. What follows is four
  // 32-bit fields and one byte, 17 bytes; if the layout changes, the constant must change with it.
  if (wirebuf::room(buffer) < PKTLIB_REPLY_HEADER_LEN) return fail(stack, PKTLIB_ERR_ROOM, "PKTLIB_IIOP_Message_Reply_Put");
  // Read before the prepends, as in the request writer, so that it counts the body alone.
  const uint32_t body = buffer->payloadLength;
  wirebuf::prependU8(buffer, 0);
  wirebuf::prependU32(buffer, body);
  wirebuf::prependU32(buffer, PKTLIB_REPLY_NO_EXCEPTION);
  wirebuf::prependU32(buffer, context->requestId);
  wirebuf::prependU32(buffer, 0);
  return 0;
}

static int PKTLIB_IIOP_Message_Put(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  // Types other than Request and Reply have no message header; nothing is written for them and the
  // call succeeds.
  if (context->messageType == PKTLIB_MSG_REQUEST) {
    if (PKTLIB_IIOP_Message_Request_Put(context, buffer, stack) != 0)
      return fail(stack, PKTLIB_ERR_REQUEST_PUT, "PKTLIB_IIOP_Message_Put");
  } else if (context->messageType == PKTLIB_MSG_REPLY) {
    if (PKTLIB_IIOP_Message_Reply_Put(context, buffer, stack) != 0)
      return fail(stack, PKTLIB_ERR_REPLY_PUT, "PKTLIB_IIOP_Message_Put");
  }
  return 0;
}

static int PKTLIB_CRVNT_Message_Put(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  // Of the VORN messages only Request and Reply carry a header, and it consists of the request id
  // alone.
  if (context->messageType > PKTLIB_MSG_REPLY) return 0;
  if (!wirebuf::prependU32(buffer, context->requestId)) return fail(stack, PKTLIB_ERR_ROOM, "PKTLIB_CRVNT_Message_Put");
  return 0;
}

int PKTLIB_Message_Put(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  if (context->protocol == PKTLIB_PROTOCOL_GIOP) {
    if (PKTLIB_IIOP_Message_Put(context, buffer, stack) != 0)
      return fail(stack, PKTLIB_ERR_GIOP_MESSAGE_PUT, "PKTLIB_Message_Put");
    return 0;
  }
  if (context->protocol == PKTLIB_PROTOCOL_VORN) {
    if (PKTLIB_CRVNT_Message_Put(context, buffer, stack) != 0)
      return fail(stack, PKTLIB_ERR_VORN_MESSAGE_PUT, "PKTLIB_Message_Put");
    return 0;
  }
  return fail(stack, PKTLIB_ERR_MAGIC, "PKTLIB_Message_Put");
}

static int PKTLIB_IIOP_Message_Request_Get(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "PKTLIB_IIOP_Message_Request_Get";
  // Parsing works on local variables and advances the buffer as it goes. Through bail every
  // failure returns to this mark, and the context is filled in only at the end, so a refused
  // request leaves both as they were.
  const Mark before = wirebuf::save(buffer);
  auto bail = [&](int32_t id) {
    wirebuf::restore(buffer, before);
    return fail(stack, id, fn);
  };
  uint32_t count = 0, requestId = 0;
  uint8_t flags[4];
  if (!wirebuf::takeU32(buffer, &count)) return bail(PKTLIB_ERR_ROOM);
  // Service contexts are not parsed, so any count but 0 is refused; otherwise the bytes of the
  // first one would be taken for the request id.
  if (count != 0) return bail(PKTLIB_ERR_SERVICE_CONTEXT);
  if (!wirebuf::takeU32(buffer, &requestId) || !wirebuf::take(buffer, flags, 4)) return bail(PKTLIB_ERR_ROOM);
  if (flags[0] > 1) return bail(PKTLIB_ERR_RESPONSE_EXPECTED);

  const uint8_t* key = nullptr;
  uint32_t keyLength = 0;
  if (PKTLIB_IIOP_SequenceOctet_Get(buffer, &key, &keyLength, stack) != 0) return bail(PKTLIB_ERR_KEY);
  const char* expectedKey = context->objectKey == nullptr ? "" : context->objectKey;
  // The lengths are compared first, so the memcmp runs only when both sides hold keyLength bytes.
  // The context's key thus acts as the expected value when receiving and as the value sent when
  // writing.
  if (keyLength != std::strlen(expectedKey) || std::memcmp(key, expectedKey, keyLength) != 0)
    return bail(PKTLIB_ERR_KEY_DIFFERS);

  const uint8_t* operation = nullptr;
  uint32_t operationLength = 0;
  if (PKTLIB_IIOP_String_Get(buffer, true, &operation, &operationLength, stack) != 0) return bail(PKTLIB_ERR_STRING);
  const char* expectedOperation = context->operation == nullptr ? "" : context->operation;
  size_t expectedLength = std::strlen(expectedOperation);
  // The wire length includes the NUL: an expected "get" needs a length of 4. Testing the length
  // first ensures that the index expectedLength used below lies inside the received text.
  if (operationLength != expectedLength + 1 || std::memcmp(operation, expectedOperation, expectedLength) != 0 ||
      operation[expectedLength] != 0)
    return bail(PKTLIB_ERR_OPERATION_DIFFERS);

  /* Principal, body length and the trailing byte are bounded like everything before them. */
  uint32_t principal = 0, body = 0;
  if (!wirebuf::takeU32(buffer, &principal)) return bail(PKTLIB_ERR_ROOM);
  if (principal != 0) return bail(PKTLIB_ERR_PRINCIPAL);
  if (!wirebuf::takeU32(buffer, &body) || !wirebuf::take(buffer, nullptr, 1)) return bail(PKTLIB_ERR_ROOM);
  // From here on nothing can fail, and the buffer now stands at the first byte of the body.
  context->requestId = requestId;
  context->responseExpected = flags[0];
  context->bodyLength = body;
  return 0;
}

static int PKTLIB_IIOP_Message_ReplyBody_SystemException_Get(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer,
                                                             ERRLIB_ErrorStack* stack) {
  static const char* const fn = "PKTLIB_IIOP_Message_ReplyBody_SystemException_Get";
  const Mark before = wirebuf::save(buffer);
  // The exception body follows the byte order announced in the message header, so
  // PKTLIB_IIOP_Header_Get must have run for this message.
  const bool bigEndian = context->byteOrder == 1;
  const uint8_t* id = nullptr;
  uint32_t idLength = 0;
  // No restore is needed on this path, since the string reader consumes nothing when it fails.
  if (PKTLIB_IIOP_String_Get(buffer, bigEndian, &id, &idLength, stack) != 0) return fail(stack, PKTLIB_ERR_STRING, fn);
  uint32_t minor = 0, completion = 0;
  if (!wirebuf::takeU32(buffer, &minor, bigEndian) || !wirebuf::takeU32(buffer, &completion, bigEndian)) {
    wirebuf::restore(buffer, before);
    return fail(stack, PKTLIB_ERR_ROOM, fn);
  }
  // The record and its text are separate allocations. The text is requested only if the record was
  // obtained, so the one null test on text below covers both failures.
  auto* record = static_cast<PKTLIB_SysException*>(MMFLAT_CALLOC(sizeof(PKTLIB_SysException), stack));
  /* The id is copied up to its first NUL; the wire length already bounds it. */
  size_t textLen = 0;
  while (textLen < idLength && id[textLen] != 0) ++textLen;
  char* text = record == nullptr ? nullptr : static_cast<char*>(MMFLAT_MALLOC(textLen + 1, stack));
  if (text == nullptr) {
    MMFLAT_FREE(record, stack);
    wirebuf::restore(buffer, before);
    return fail(stack, PKTLIB_ERR_MEMORY, fn);
  }
  std::memcpy(text, id, textLen);
  text[textLen] = 0;
  record->exceptionId = text;
  // The minor value is split into its upper 20 and lower 12 bits: 0x12345678 becomes 0x12345000,
  // left unshifted, and 0x678.
  record->vendorMinorCodesetId = minor & 0xFFFFF000u;
  record->minorCode = minor & 0x00000FFFu;
  record->completionStatus = completion;
  // The earlier exception is released only once its successor is complete, so a failed read keeps
  // the old one. The context owns the new record from here until the next exception or
  // PKTLIB_Destroy.
  freeException(context, stack);
  context->exception = record;
  return 0;
}

static int PKTLIB_IIOP_Message_Reply_Get(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "PKTLIB_IIOP_Message_Reply_Get";
  const Mark before = wirebuf::save(buffer);
  // An id of 0 means that the routine below has already pushed its record: the position is
  // restored and 1 returned without adding another at this level.
  auto bail = [&](int32_t id) {
    wirebuf::restore(buffer, before);
    return id == 0 ? 1 : fail(stack, id, fn);
  };
  const bool bigEndian = context->byteOrder == 1;
  uint32_t count = 0, requestId = 0, status = 0;
  if (!wirebuf::takeU32(buffer, &count, bigEndian)) return bail(PKTLIB_ERR_ROOM);
  if (count != 0) return bail(PKTLIB_ERR_SERVICE_CONTEXT);
  if (!wirebuf::takeU32(buffer, &requestId, bigEndian) || !wirebuf::takeU32(buffer, &status, bigEndian))
    return bail(PKTLIB_ERR_ROOM);
  // This relies on LOCATION_FORWARD being the highest reply status.
  if (status > PKTLIB_REPLY_LOCATION_FORWARD) return bail(PKTLIB_ERR_REPLY_STATUS);
  uint32_t body = 0;
  // Only a normal reply carries the protocol's own body length and trailing byte.
  if (status == PKTLIB_REPLY_NO_EXCEPTION) {
    /* This protocol's own body length is always big-endian. */
    if (!wirebuf::takeU32(buffer, &body, true) || !wirebuf::take(buffer, nullptr, 1)) return bail(PKTLIB_ERR_ROOM);
  } else if (status == PKTLIB_REPLY_SYSTEM_EXCEPTION) {
    if (PKTLIB_IIOP_Message_ReplyBody_SystemException_Get(context, buffer, stack) != 0) return bail(0);
    // Measured after the exception has been consumed, so it counts just the bytes behind it.
    body = buffer->payloadLength;
  } else {
    // For the remaining statuses nothing more is parsed; all that is left in the buffer is handed
    // on as the body.
    body = buffer->payloadLength;
  }
  // Stored last, so a failure above leaves the previous id, status and body length in the context.
  context->requestId = requestId;
  context->replyStatus = status;
  context->bodyLength = body;
  return 0;
}

static int PKTLIB_IIOP_Message_Get(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  // The message type comes from the header read before. Types without a message header succeed and
  // leave context and buffer unchanged.
  if (context->messageType == PKTLIB_MSG_REQUEST) {
    if (PKTLIB_IIOP_Message_Request_Get(context, buffer, stack) != 0)
      return fail(stack, PKTLIB_ERR_REQUEST_GET, "PKTLIB_IIOP_Message_Get");
  } else if (context->messageType == PKTLIB_MSG_REPLY) {
    if (PKTLIB_IIOP_Message_Reply_Get(context, buffer, stack) != 0)
      return fail(stack, PKTLIB_ERR_REPLY_GET, "PKTLIB_IIOP_Message_Get");
  }
  return 0;
}

int PKTLIB_Message_Get(PKTLIB_Cntxt* context, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  if (context->protocol == PKTLIB_PROTOCOL_GIOP) {
    if (PKTLIB_IIOP_Message_Get(context, buffer, stack) != 0)
      return fail(stack, PKTLIB_ERR_GIOP_MESSAGE_GET, "PKTLIB_Message_Get");
    return 0;
  }
  if (context->protocol == PKTLIB_PROTOCOL_VORN) {
    // Mirrors PKTLIB_CRVNT_Message_Put: the other types have no request id to read, and the
    // context keeps its previous id and body length.
    if (context->messageType > PKTLIB_MSG_REPLY) return 0;
    uint32_t requestId = 0;
    if (!wirebuf::takeU32(buffer, &requestId)) return fail(stack, PKTLIB_ERR_ROOM, "PKTLIB_Message_Get");
    context->requestId = requestId;
    // VORN sends no body length of its own, so the body is what remains in the buffer once the id
    // has been taken. Reading the length before the id would count those 4 bytes too.
    context->bodyLength = buffer->payloadLength;
    return 0;
  }
  return fail(stack, PKTLIB_ERR_MAGIC, "PKTLIB_Message_Get");
}
