/*
** sessattr: the numbered session attributes (ids 1-26) through which the session manager sets
** up a session and reads what it negotiated.  Each id has a value length, a rule for when it may
** be set (usually only before the connection, by role and state) and whether it may be read.
** The session manager's own attribute ids (1-18) are another list; it translates them.
**
** A failing per-attribute routine pushes its own record and the dispatcher adds the attribute's
** record above it (54 service URL, 55 transport protocol, 58 message buffer, 59 selector,
** 60 selector text, 62 cancel counter, 63 protocol options, 64 conversation, 65 max TDU,
** 66 object key, 74 operation, 88 conversation string, 97 SSL context, 106 SSL information,
** 112 any other read, 113 any other write).
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "vobb/bufmgr.h"
#include "vobb/memmgr.h"
#include "vonet/session.h"
#include "vonet/treptcp.h"
#include "vonet/treptls.h"

namespace {

// Sets and reads a session's fields by numeric id, checking in two layers. SESSION_Attribute_Set
// and SESSION_Attribute_Get first hold the id and the value length against kRules, then either
// copy the field directly or call a routine that applies the attribute's own conditions on role,
// state or content. When such a routine fails, its record is followed by one that names the
// attribute. SESSION_Attribute_Defaults gives the fields their starting values and must know the
// role by then, while SESSION_Attribute_IsSet answers from the fields without going through
// kRules.
enum class Len { Any, Exact, AtLeast };

// The part of an attribute's rule that depends on neither role nor state. The validator uses only
// kind and length; the two flags are tested by the set and get dispatchers. Any still means at
// least one byte, because a zero length is refused before the kind is looked at.
struct AttrRule {
  Len kind;
  size_t length;      /* for Exact and AtLeast */
  bool settable;
  bool readable;
};

/* Index = attribute id; row 0 unused.  Pointer-valued attributes (3, 24) take exactly a
** pointer's size: 8 bytes on a 64-bit host. */
const AttrRule kRules[SESSION_ATTR_MAX + 1] = {
    {Len::Any, 0, false, false},
    /* 1 service URL */ {Len::Any, 0, true, true},
    /* 2 transport protocol */ {Len::Exact, 4, true, true},
    /* 3 message buffer */ {Len::Exact, sizeof(BUFMGR_Buf*), true, true},
    /* 4 calling selector */ {Len::Exact, sizeof(SESSION_Selector), true, false},
    /* 5 called selector */ {Len::Exact, sizeof(SESSION_Selector), true, false},
    /* 6 calling host */ {Len::Any, 0, false, true},
    /* 7 called host:service */ {Len::Any, 0, false, true},
    /* 8 calling addr:port */ {Len::Any, 0, false, true},
    /* 9 called addr:port */ {Len::Any, 0, false, true},
    /* 10 cancel counter */ {Len::Exact, 4, false, true},
    /* 11 header room */ {Len::Exact, 4, false, true},
    /* 12 value 12 */ {Len::Exact, 4, false, true},
    /* 13 protocol options */ {Len::Exact, 4, true, true},
    /* 14 value 14 */ {Len::AtLeast, 4, true, true},
    /* 15 typed-data replies */ {Len::Exact, 4, false, true},
    /* 16 conversation */ {Len::Exact, sizeof(SESSION_Conversation), true, true},
    /* 17 last typed-data request */ {Len::Exact, 4, false, true},
    /* 18 max TDU initiator */ {Len::Exact, 4, true, true},
    /* 19 max TDU responder */ {Len::Exact, 4, true, true},
    /* 20 object key */ {Len::Any, 0, true, true},
    /* 21 operation */ {Len::Any, 0, true, true},
    /* 22 probes per kilobyte */ {Len::Exact, 4, false, true},
    /* 23 SSL connection information */ {Len::Any, 0, false, true},
    /* 24 SSL context */ {Len::AtLeast, sizeof(CVSSL_Context*), true, true},
    /* 25 value 25 */ {Len::Exact, 4, true, true},
    /* 26 conversation string */ {Len::Any, 0, true, false},
};

// Copies instead of casting, so the value may lie at any alignment. It reads four bytes
// unconditionally: the length must have been validated first, which the Exact 4 and AtLeast 4 rows
// ensure.
uint32_t readU32(const void* value) {
  uint32_t v = 0;
  std::memcpy(&v, value, sizeof v);
  return v;
}

/* Text of a value given with a length: up to its first NUL, if any, within the length. */
std::string textOf(const void* value, size_t length) {
  const char* text = static_cast<const char*>(value);
  // The search is bounded by length, so the value needs no terminator: six bytes holding "abc", a
  // NUL and two more give "abc", and six bytes without a NUL are all taken. A leading NUL gives an
  // empty text.
  const void* nul = std::memchr(text, '\0', length);
  return std::string(text, nul != nullptr ? static_cast<const char*>(nul) - text : length);
}

/* Copies a text with its NUL into a buffer that must hold both (34 otherwise). */
int putText(const char* text, void* value, size_t length, size_t* valueLength, const char* routine,
            ERRLIB_ErrorStack* stack) {
  const size_t needed = std::strlen(text) + 1;
  // The needed size is reported before the room is tested, so a refused caller learns what to
  // allocate. "ab" needs 3: with a length of 2 the call fails, *valueLength is 3 and the buffer is
  // untouched.
  if (valueLength != nullptr) *valueLength = needed;
  if (length < needed) return SESSION_Push(stack, SESSION_ERR_BUFFER_SMALL, routine, __LINE__);
  std::memcpy(value, text, needed);
  return 0;
}

// Has no length parameter because the dispatcher has already insisted on exactly four bytes for
// the ids that end here. It cannot fail, so callers return its result without adding an outer
// record.
int putU32(uint32_t v, void* value, size_t* valueLength) {
  std::memcpy(value, &v, sizeof v);
  if (valueLength != nullptr) *valueLength = sizeof v;
  return 0;
}

// Role and state must both match. Setters open to both sides join this and the responder test as
// "neither fits", so each role is held to its own state.
bool isInitiatorIn(const SESSION_Handle* s, uint32_t state) {
  return s->role == SESSION_ROLE_INITIATOR && s->state == state;
}
bool isResponderIn(const SESSION_Handle* s, uint32_t state) {
  return s->role == SESSION_ROLE_RESPONDER && s->state == state;
}

/* ---- per-attribute routines ---- */

int serviceUrlSet(SESSION_Handle* s, const void* value, size_t length, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_ServiceUrl_Set";
  if (s->role != SESSION_ROLE_INITIATOR) return SESSION_Push(stack, SESSION_ERR_INITIATOR_ONLY, kFn, __LINE__);
  if (s->state != SESSION_STATE_I_IDLE) return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  std::string text = textOf(value, length);
  // The copy is made before the old URL is freed, so running out of memory leaves the previous URL
  // in force. The session holds its own copy and the caller's bytes are not needed afterwards.
  char* copy = MMFLAT_STRDUP(text.c_str(), stack);
  if (copy == nullptr) return SESSION_Push(stack, SESSION_ERR_MEMORY, kFn, __LINE__);
  MMFLAT_FREE(s->serviceUrl, stack);
  s->serviceUrl = copy;
  return 0;
}

int serviceUrlGet(SESSION_Handle* s, void* value, size_t length, size_t* valueLength, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_ServiceUrl_Get";
  if (s->role != SESSION_ROLE_INITIATOR) return SESSION_Push(stack, SESSION_ERR_INITIATOR_ONLY, kFn, __LINE__);
  // Reading has no state condition, unlike setting. A URL that was never given is an error here,
  // not an empty text.
  if (s->serviceUrl == nullptr) return SESSION_Push(stack, SESSION_ERR_UNUSABLE, kFn, __LINE__);
  return putText(s->serviceUrl, value, length, valueLength, kFn, stack);
}

int trMgrProtoIdSet(SESSION_Handle* s, uint32_t id, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_TrMgrProtoId_Set";
  // The id is judged before role and state, so an unsupported protocol is reported as such even by
  // a responder or a session that is past its idle state.
  if (id != SESSION_TRANSPORT_TCP) return SESSION_Push(stack, SESSION_ERR_TRANSPORT_PROTOCOL, kFn, __LINE__);
  if (s->role != SESSION_ROLE_INITIATOR) return SESSION_Push(stack, SESSION_ERR_INITIATOR_ONLY, kFn, __LINE__);
  if (s->state != SESSION_STATE_I_IDLE) return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  s->transportProtocolId = id;
  return 0;
}

int crvntBufSet(SESSION_Handle* s, BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_CrvntBuf_Set";
  if (buffer == nullptr) return SESSION_Push(stack, SESSION_ERR_NO_BUFFER, kFn, __LINE__);
  // The limit is the session's current header room, so that has to be in place before a buffer is
  // given. A capacity equal to the room is accepted. No role or state is required.
  if (buffer->capacity < s->headerRoom) return SESSION_Push(stack, SESSION_ERR_BUFFER_BELOW_ROOM, kFn, __LINE__);
  buffer->payloadOffset = 0;
  buffer->payloadLength = 0;
  // The session keeps the caller's pointer, not a copy of the buffer, so the buffer must stay
  // valid while the session can use it. Its payload was just marked empty, whatever it held.
  s->messageBuffer = buffer;
  return 0;
}

int crvntBufGet(SESSION_Handle* s, void* value, size_t* valueLength, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_CrvntBuf_Get";
  BUFMGR_Buf* buffer = s->messageBuffer;
  if (buffer == nullptr) return SESSION_Push(stack, SESSION_ERR_NO_BUFFER, kFn, __LINE__);
  // Tested again although the setter did so, because SESSION_Attribute_Defaults can change the
  // header room after the buffer was given.
  if (buffer->capacity < s->headerRoom) return SESSION_Push(stack, SESSION_ERR_BUFFER_BELOW_ROOM, kFn, __LINE__);
  // Reading this attribute changes the buffer: the payload becomes empty and starts behind the
  // header room. With a room of 64 and a capacity of 4096, 4032 bytes remain from offset 64. Fetch
  // the buffer before filling it, since another read sets the payload length back to 0.
  buffer->payloadOffset = s->headerRoom;
  buffer->payloadLength = 0;
  std::memcpy(value, &buffer, sizeof buffer);
  if (valueLength != nullptr) *valueLength = sizeof buffer;
  return 0;
}

int selectorSet(SESSION_Handle* s, SESSION_Selector* target, bool calling, const void* value,
                ERRLIB_ErrorStack* stack) {
  const char* kFn = calling ? "SESSION_CallingSelector_Set" : "SESSION_CalledSelector_Set";
  // Each side supplies only its own selector: the initiator the calling one, the responder the
  // called one, each in its own connected state.
  if (calling ? !isInitiatorIn(s, SESSION_STATE_I_CONNECTED) : !isResponderIn(s, SESSION_STATE_R_CONNECTED)) {
    return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  }
  // Working on a local copy lets the length be checked before the session changes; a selector that
  // claims too many bytes leaves the old one as it was.
  SESSION_Selector selector;
  std::memcpy(&selector, value, sizeof selector);
  if (selector.length > SESSION_SELECTOR_MAX) return SESSION_Push(stack, SESSION_ERR_UNUSABLE, kFn, __LINE__);
  *target = selector;
  return 0;
}

/* Text forms of a 6-byte selector (IPv4 address and port), through the endpoint's formatter. */
int selectorUrlGet(const SESSION_Selector& selector, bool calling, uint32_t form, uint32_t mode, void* value,
                   size_t length, size_t* valueLength, ERRLIB_ErrorStack* stack) {
  const char* kFn = calling ? "SESSION_CallingSelectorUrl_Get" : "SESSION_CalledSelectorUrl_Get";
  // Only the six-byte form has a text. A selector still at its default length of 0 therefore fails
  // here, which is what a read of ids 6 to 9 meets before the selector is known.
  if (selector.length != TREP_ADDR_BIN_SIZE) return SESSION_Push(stack, SESSION_ERR_UNUSABLE, kFn, __LINE__);
  char text[TREP_HOST_PORT_MAX + 8];
  size_t textLength = 0;
  if (TrEndPoint_AddrStr_Get(selector.bytes, form, mode, text, sizeof text, &textLength, stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_UNUSABLE, kFn, __LINE__);
  }
  // The text is built locally first, so a caller's buffer that is too small gets the needed size
  // reported and no partial text.
  return putText(text, value, length, valueLength, kFn, stack);
}

int cancelRequestGet(SESSION_Handle* s, void* value, size_t* valueLength, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_CancelRequest_Get";
  // Two separate failures: no cancel is pending, or one is pending without a counter. A successful
  // read thus never gives 0. Reading does not clear the pending flag, so it can be repeated.
  if (s->cancelPending != 1) return SESSION_Push(stack, SESSION_ERR_NO_CANCEL, kFn, __LINE__);
  if (s->cancelCounter == 0) return SESSION_Push(stack, SESSION_ERR_CANCEL_NO_COUNTER, kFn, __LINE__);
  return putU32(s->cancelCounter, value, valueLength);
}

int protocolOptionsSet(SESSION_Handle* s, uint32_t options, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_ProtocolOptions_Set";
  // A bit outside the known set makes the whole value fail; it is not silently dropped. If the
  // known bits were 0x7, a value of 0x9 would leave 0x8 and be refused. Zero passes.
  if ((options & ~uint32_t{SESSION_OPT_ALL}) != 0) return SESSION_Push(stack, SESSION_ERR_OPTIONS_RANGE, kFn, __LINE__);
  if (!isInitiatorIn(s, SESSION_STATE_I_IDLE) && !isResponderIn(s, SESSION_STATE_R_CONNECT_RCVD)) {
    return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  }
  s->protocolOptions = options;
  return 0;
}

int conversationCheck(const SESSION_Conversation& c, const char* routine, ERRLIB_ErrorStack* stack) {
  bool known = false;
  // For this protocol 1.0 and 1.1 are accepted and 1.2 is refused. A protocol that matches neither
  // constant leaves known false. The record carries the caller's routine name, since both ways of
  // setting a conversation end in this check.
  if (c.protocol == SESSION_CONV_GIOP) known = c.major == 1 && (c.minor == 0 || c.minor == 1);
  if (c.protocol == SESSION_CONV_VORN) known = c.major == 1 || c.minor == 0;
  return known ? 0 : SESSION_Push(stack, SESSION_ERR_CONVERSATION, routine, __LINE__);
}

int conversationSet(SESSION_Handle* s, const SESSION_Conversation& c, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Conversation_Set";
  if (!isInitiatorIn(s, SESSION_STATE_I_IDLE)) return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  // The check comes before the assignment, so a refused conversation leaves the earlier one in
  // place. Its record is already pushed, hence the plain return.
  if (conversationCheck(c, kFn, stack) != 0) return 1;
  s->conversation = c;
  return 0;
}

int maxTduSizeSet(SESSION_Handle* s, uint32_t* target, uint32_t size, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_MaxTduSize_Set";
  // Serves both size attributes; the dispatcher chooses the field through target. Either role may
  // set either size, but the initiator only while idle and the responder only once connected. The
  // size is stored as given, and 0, the initiator's default, is accepted.
  if (!isInitiatorIn(s, SESSION_STATE_I_IDLE) && !isResponderIn(s, SESSION_STATE_R_CONNECTED)) {
    return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  }
  *target = size;
  return 0;
}

/* Object key (64) and operation (32): inline texts of the request header. */
int headerTextSet(SESSION_Handle* s, char* target, size_t maximum, int32_t tooLong, const char* routine,
                  const void* value, size_t length, ERRLIB_ErrorStack* stack) {
  if (!isInitiatorIn(s, SESSION_STATE_I_IDLE) && !isResponderIn(s, SESSION_STATE_R_IDLE)) {
    return SESSION_Push(stack, SESSION_ERR_STATE, routine, __LINE__);
  }
  std::string text = textOf(value, length);
  // The limit applies to the text after the cut at its first NUL, so a long value with an early
  // NUL can still fit.
  if (text.size() > maximum) return SESSION_Push(stack, tooLong, routine, __LINE__);
  // Copies the NUL as well, so target must have room for maximum + 1 bytes: an operation of 32
  // characters writes 33.
  std::memcpy(target, text.c_str(), text.size() + 1);
  return 0;
}

int sslContextSet(SESSION_Handle* s, CVSSL_Context* context, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_SSLContext_Set";
  if (!isInitiatorIn(s, SESSION_STATE_I_IDLE) && !isResponderIn(s, SESSION_STATE_R_IDLE)) {
    return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  }
  // A context can be given once; a second one is refused even in the right state, so it never
  // replaces one that may be in use. The session keeps the pointer itself, so the context must
  // outlive that use.
  if (s->sslContext != nullptr) return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  s->sslContext = context;
  return 0;
}

int tlsConnInfoGet(SESSION_Handle* s, void* value, size_t length, size_t* valueLength, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_TlsConnInfo_Get";
  // The data state is open to both roles. Before it, the initiator must have sent its connect or
  // the responder must have received one.
  const bool allowed = s->state == SESSION_STATE_DATA || isInitiatorIn(s, SESSION_STATE_I_CONNECT_SENT) ||
                       isResponderIn(s, SESSION_STATE_R_CONNECT_RCVD);
  if (!allowed) return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  /* The information is written whole: only into a buffer of exactly its size. */
  const size_t size = TrEpSslInfoSize();
  // Tested before the comparison because no caller length could match a size of 0: the validator
  // has already refused zero lengths, and the caller would be told that its length is wrong when
  // the information is simply not to be had.
  if (size == 0) return SESSION_Push(stack, SESSION_ERR_UNUSABLE, kFn, __LINE__);
  if (length != size) return SESSION_Push(stack, SESSION_ERR_ATTR_LENGTH, kFn, __LINE__);
  // The order matters: the endpoint is asked only when the channel is open and has one.
  // *valueLength is written only after that call succeeds.
  if (s->firstChannel->open != 1 || s->firstChannel->endpoint == nullptr ||
      TrEndPoint_GetTlsInfo(s->firstChannel->endpoint, static_cast<CVSSL_ConnectionInfo*>(value), stack) != 0) {
    return SESSION_Push(stack, SESSION_ERR_UNUSABLE, kFn, __LINE__);
  }
  if (valueLength != nullptr) *valueLength = size;
  return 0;
}

}  // namespace

int SESSION_Attribute_ValueLen_Validate(size_t length, uint32_t id, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Attribute_ValueLen_Validate";
  // The range test must precede the table lookup below. The table has SESSION_ATTR_MAX + 1 rows,
  // so the highest id still has its own.
  if (id < 1 || id > SESSION_ATTR_MAX) return SESSION_Push(stack, SESSION_ERR_ATTR_ID, kFn, __LINE__);
  if (length == 0) {
    // A zero length leaves two records, the specific one first and the general length error above
    // it. This holds for the Any rows too.
    SESSION_Push(stack, SESSION_ERR_LENGTH_ZERO, kFn, __LINE__);
    return SESSION_Push(stack, SESSION_ERR_ATTR_LENGTH, kFn, __LINE__);
  }
  const AttrRule& rule = kRules[id];
  if ((rule.kind == Len::Exact && length != rule.length) || (rule.kind == Len::AtLeast && length < rule.length)) {
    return SESSION_Push(stack, SESSION_ERR_ATTR_LENGTH, kFn, __LINE__);
  }
  return 0;
}

int SESSION_Attribute_Set(SESSION_Handle* session, uint32_t id, const void* value, size_t length,
                          ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Attribute_Set";
  if (session == nullptr || value == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  // An id that exists but is read-only gets the same error as an unknown one, and gets it before
  // the length is considered.
  if (id < 1 || id > SESSION_ATTR_MAX || !kRules[id].settable) {
    return SESSION_Push(stack, SESSION_ERR_ATTR_ID, kFn, __LINE__);
  }
  if (SESSION_Attribute_ValueLen_Validate(length, id, stack) != 0) return 1;
  int rc = 0;
  int32_t outer = SESSION_ERR_ATTR_SET;
  switch (id) {
    case SESSION_ATTR_SERVICE_URL:
      rc = serviceUrlSet(session, value, length, stack);
      outer = SESSION_ERR_ATTR_URL;
      break;
    case SESSION_ATTR_TRANSPORT_PROTOCOL:
      rc = trMgrProtoIdSet(session, readU32(value), stack);
      outer = SESSION_ERR_ATTR_PROTOCOL;
      break;
    case SESSION_ATTR_MESSAGE_BUFFER: {
      BUFMGR_Buf* buffer = nullptr;
      // The value is the storage that holds the pointer, not the buffer itself, so the pointer is
      // copied out of it. A null pointer found there is refused by the setter.
      std::memcpy(&buffer, value, sizeof buffer);
      rc = crvntBufSet(session, buffer, stack);
      outer = SESSION_ERR_ATTR_BUFFER;
      break;
    }
    case SESSION_ATTR_CALLING_SELECTOR:
      rc = selectorSet(session, &session->calling, true, value, stack);
      outer = SESSION_ERR_ATTR_SELECTOR;
      break;
    case SESSION_ATTR_CALLED_SELECTOR:
      rc = selectorSet(session, &session->called, false, value, stack);
      outer = SESSION_ERR_ATTR_SELECTOR;
      break;
    case SESSION_ATTR_PROTOCOL_OPTIONS:
      rc = protocolOptionsSet(session, readU32(value), stack);
      outer = SESSION_ERR_ATTR_OPTIONS;
      break;
    case SESSION_ATTR_VALUE14:
      // Stored without any role or state condition. The value may be longer than four bytes, but
      // only the first four are read.
      session->value14 = readU32(value);
      break;
    case SESSION_ATTR_CONVERSATION: {
      SESSION_Conversation c;
      std::memcpy(&c, value, sizeof c);
      rc = conversationSet(session, c, stack);
      outer = SESSION_ERR_ATTR_CONVERSATION;
      break;
    }
    case SESSION_ATTR_MAX_TDU_INITIATOR:
      rc = maxTduSizeSet(session, &session->maxTduInitiator, readU32(value), stack);
      outer = SESSION_ERR_ATTR_MAX_TDU;
      break;
    case SESSION_ATTR_MAX_TDU_RESPONDER:
      rc = maxTduSizeSet(session, &session->maxTduResponder, readU32(value), stack);
      outer = SESSION_ERR_ATTR_MAX_TDU;
      break;
    case SESSION_ATTR_OBJECT_KEY:
      rc = headerTextSet(session, session->objectKey, SESSION_OBJECT_KEY_MAX, SESSION_ERR_OBJECT_KEY_LONG,
                         "SESSION_ObjectKey_Set", value, length, stack);
      outer = SESSION_ERR_ATTR_OBJECT_KEY;
      break;
    case SESSION_ATTR_OPERATION:
      rc = headerTextSet(session, session->operation, SESSION_OPERATION_MAX, SESSION_ERR_OPERATION_LONG,
                         "SESSION_Operation_Set", value, length, stack);
      outer = SESSION_ERR_ATTR_OPERATION;
      break;
    case SESSION_ATTR_SSL_CONTEXT: {
      CVSSL_Context* context = nullptr;
      // Takes just the first pointer-sized bytes, as the table allows a longer value for this id.
      std::memcpy(&context, value, sizeof context);
      rc = sslContextSet(session, context, stack);
      outer = SESSION_ERR_ATTR_SSL_CONTEXT;
      break;
    }
    case SESSION_ATTR_VALUE25:
      session->value25 = readU32(value);
      break;
    case SESSION_ATTR_CONVERSATION_STRING:
      // This routine can also be called directly, so it repeats the argument check and makes its
      // own state check.
      rc = SESSION_ConvStr_Set(session, static_cast<const char*>(value), length, stack);
      outer = SESSION_ERR_ATTR_CONV_STRING;
      break;
    default:
      return SESSION_Push(stack, SESSION_ERR_ATTR_ID, kFn, __LINE__);
  }
  // The inner routine's record is already on the stack, so the stack reads from the precise cause
  // up to the attribute concerned.
  return rc != 0 ? SESSION_Push(stack, outer, kFn, __LINE__) : 0;
}

int SESSION_Attribute_Get(SESSION_Handle* session, uint32_t id, void* value, size_t length, size_t* valueLength,
                          ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Attribute_Get";
  if (session == nullptr || value == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  // Ids 4, 5 and 26 can be set but not read and stop here. The selectors are read back as text
  // through ids 6 to 9.
  if (id < 1 || id > SESSION_ATTR_MAX || !kRules[id].readable) {
    return SESSION_Push(stack, SESSION_ERR_ATTR_ID, kFn, __LINE__);
  }
  /* A read of a pointer-valued attribute gives exactly the pointer. */
  if (id == SESSION_ATTR_SSL_CONTEXT && length != sizeof(CVSSL_Context*)) {
    // Pushes the same pair of records as the validator, so a zero length looks alike for every
    // readable id.
    if (length == 0) SESSION_Push(stack, SESSION_ERR_LENGTH_ZERO, kFn, __LINE__);
    return SESSION_Push(stack, SESSION_ERR_ATTR_LENGTH, kFn, __LINE__);
  }
  // The validator's rule for this id is a minimum, meant for setting. Eight bytes pass a set but
  // are refused here, because a read fills exactly four.
  if (id == SESSION_ATTR_VALUE14 && length != 4) {
    if (length == 0) SESSION_Push(stack, SESSION_ERR_LENGTH_ZERO, kFn, __LINE__);
    return SESSION_Push(stack, SESSION_ERR_ATTR_LENGTH, kFn, __LINE__);
  }
  if (SESSION_Attribute_ValueLen_Validate(length, id, stack) != 0) return 1;
  int rc = 0;
  int32_t outer = SESSION_ERR_ATTR_GET;
  SESSION_Handle* s = session;
  switch (id) {
    case SESSION_ATTR_SERVICE_URL:
      rc = serviceUrlGet(s, value, length, valueLength, stack);
      outer = SESSION_ERR_ATTR_URL;
      break;
    case SESSION_ATTR_TRANSPORT_PROTOCOL:
      return putU32(s->transportProtocolId, value, valueLength);
    case SESSION_ATTR_MESSAGE_BUFFER:
      rc = crvntBufGet(s, value, valueLength, stack);
      outer = SESSION_ERR_ATTR_BUFFER;
      break;
    case SESSION_ATTR_CALLING_HOST:
      // Ids 6 to 9 differ only in selector, form and mode: 6 asks for the host alone, the others
      // for the colon form, while 6 and 7 ask for names and 8 and 9 for numeric text.
      rc = selectorUrlGet(s->calling, true, TREP_ADDR_FORM_HOST, TREP_ADDR_MODE_NAMES, value, length, valueLength,
                          stack);
      outer = SESSION_ERR_ATTR_SELECTOR_URL;
      break;
    case SESSION_ATTR_CALLED_HOST_SERVICE:
      rc = selectorUrlGet(s->called, false, TREP_ADDR_FORM_COLON, TREP_ADDR_MODE_NAMES, value, length, valueLength,
                          stack);
      outer = SESSION_ERR_ATTR_SELECTOR_URL;
      break;
    case SESSION_ATTR_CALLING_ADDR_PORT:
      rc = selectorUrlGet(s->calling, true, TREP_ADDR_FORM_COLON, TREP_ADDR_MODE_NUMERIC, value, length,
                          valueLength, stack);
      outer = SESSION_ERR_ATTR_SELECTOR_URL;
      break;
    case SESSION_ATTR_CALLED_ADDR_PORT:
      rc = selectorUrlGet(s->called, false, TREP_ADDR_FORM_COLON, TREP_ADDR_MODE_NUMERIC, value, length,
                          valueLength, stack);
      outer = SESSION_ERR_ATTR_SELECTOR_URL;
      break;
    case SESSION_ATTR_CANCEL_COUNTER:
      rc = cancelRequestGet(s, value, valueLength, stack);
      outer = SESSION_ERR_ATTR_CANCEL;
      break;
    case SESSION_ATTR_HEADER_ROOM:
      return putU32(s->headerRoom, value, valueLength);
    case SESSION_ATTR_VALUE12:
      return putU32(s->value12, value, valueLength);
    case SESSION_ATTR_PROTOCOL_OPTIONS:
      return putU32(s->protocolOptions, value, valueLength);
    case SESSION_ATTR_VALUE14:
      return putU32(s->value14, value, valueLength);
    case SESSION_ATTR_TYPED_DATA_REPLIES:
      return putU32(s->typedDataReplies, value, valueLength);
    case SESSION_ATTR_CONVERSATION:
      std::memcpy(value, &s->conversation, sizeof s->conversation);
      if (valueLength != nullptr) *valueLength = sizeof s->conversation;
      return 0;
    case SESSION_ATTR_LAST_TYPED_REQUEST:
      return putU32(s->lastTypedRequest, value, valueLength);
    case SESSION_ATTR_MAX_TDU_INITIATOR:
      return putU32(s->maxTduInitiator, value, valueLength);
    case SESSION_ATTR_MAX_TDU_RESPONDER:
      return putU32(s->maxTduResponder, value, valueLength);
    case SESSION_ATTR_OBJECT_KEY:
      rc = putText(s->objectKey, value, length, valueLength, "SESSION_ObjectKey_Get", stack);
      outer = SESSION_ERR_ATTR_OBJECT_KEY;
      break;
    case SESSION_ATTR_OPERATION:
      rc = putText(s->operation, value, length, valueLength, "SESSION_Operation_Get", stack);
      outer = SESSION_ERR_ATTR_OPERATION;
      break;
    case SESSION_ATTR_PROBES_PER_KB:
      return putU32(s->probesPerKilobyte, value, valueLength);
    case SESSION_ATTR_TLS_CONNECTION_INFO:
      rc = tlsConnInfoGet(s, value, length, valueLength, stack);
      outer = SESSION_ERR_ATTR_TLS_INFO;
      break;
    case SESSION_ATTR_SSL_CONTEXT:
      // A session without a context gives a null pointer and success, whereas reading a missing
      // message buffer fails. Callers have to test the pointer.
      std::memcpy(value, &s->sslContext, sizeof s->sslContext);
      if (valueLength != nullptr) *valueLength = sizeof s->sslContext;
      return 0;
    case SESSION_ATTR_VALUE25:
      return putU32(s->value25, value, valueLength);
    default:
      return SESSION_Push(stack, SESSION_ERR_ATTR_ID, kFn, __LINE__);
  }
  return rc != 0 ? SESSION_Push(stack, outer, kFn, __LINE__) : 0;
}

int SESSION_Attribute_IsSet(SESSION_Handle* session, uint32_t id, uint8_t* result, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Attribute_IsSet";
  if (session == nullptr || result == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  switch (id) {
    case SESSION_ATTR_SERVICE_URL:
      *result = session->serviceUrl != nullptr;
      return 0;
    case SESSION_ATTR_MESSAGE_BUFFER:
      *result = session->messageBuffer != nullptr;
      return 0;
    // The three ids of a selector answer alike, from its length. Any length other than 0 counts as
    // set, so a selector of 4 bytes gives 1 here although its text forms cannot be read.
    case SESSION_ATTR_CALLING_SELECTOR:
    case SESSION_ATTR_CALLING_HOST:
    case SESSION_ATTR_CALLING_ADDR_PORT:
      *result = session->calling.length != 0;
      return 0;
    case SESSION_ATTR_CALLED_SELECTOR:
    case SESSION_ATTR_CALLED_HOST_SERVICE:
    case SESSION_ATTR_CALLED_ADDR_PORT:
      *result = session->called.length != 0;
      return 0;
    // The same condition as in cancelRequestGet: a pending cancel whose counter is 0 counts as not
    // set.
    case SESSION_ATTR_CANCEL_COUNTER:
      *result = session->cancelPending == 1 && session->cancelCounter != 0;
      return 0;
    // These are plain values with no mark for "absent", so the answer is 1 whatever they hold, 0
    // included. An unlisted id fails instead and leaves *result untouched.
    case SESSION_ATTR_TRANSPORT_PROTOCOL:
    case SESSION_ATTR_HEADER_ROOM:
    case SESSION_ATTR_VALUE12:
    case SESSION_ATTR_PROTOCOL_OPTIONS:
    case SESSION_ATTR_TYPED_DATA_REPLIES:
    case SESSION_ATTR_CONVERSATION:
    case SESSION_ATTR_LAST_TYPED_REQUEST:
    case SESSION_ATTR_MAX_TDU_INITIATOR:
    case SESSION_ATTR_MAX_TDU_RESPONDER:
    case SESSION_ATTR_OBJECT_KEY:
    case SESSION_ATTR_OPERATION:
    case SESSION_ATTR_PROBES_PER_KB:
    case SESSION_ATTR_VALUE25:
      *result = 1;
      return 0;
    default:
      /* 14, 23, 24, 26 and unknown ids have no "set" notion. */
      return SESSION_Push(stack, SESSION_ERR_ATTR_ID, kFn, __LINE__);
  }
}

int SESSION_Attribute_Defaults(SESSION_Handle* session, const SESSION_Defaults* defaults, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Attribute_Defaults";
  if (session == nullptr || defaults == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  // Used by crvntBufSet and crvntBufGet as the least capacity of a message buffer, so changing it
  // can make a buffer accepted earlier unusable.
  session->headerRoom = defaults->headerRoom;
  session->value12 = defaults->value12;
  session->functionalUnits = SESSION_FU_OFFERED;
  // The role must be settled before this call. An initiator starts from fixed values and ignores
  // the matching fields of defaults; a responder takes all four from there.
  if (session->role == SESSION_ROLE_INITIATOR) {
    session->transportProtocolId = SESSION_TRANSPORT_TCP;
    session->protocolOptions = SESSION_OPT_ALL;
    session->maxTduInitiator = 0;
    session->maxTduResponder = 0;
  } else {
    session->transportProtocolId = defaults->transportProtocolId;
    session->protocolOptions = defaults->protocolOptions;
    session->maxTduInitiator = defaults->maxTduInitiator;
    session->maxTduResponder = defaults->maxTduResponder;
  }
  // The length of 0 is what marks a selector as not set; the blanks only overwrite earlier bytes.
  session->calling.length = 0;
  std::memset(session->calling.bytes, ' ', sizeof session->calling.bytes);
  session->called.length = 0;
  std::memset(session->called.bytes, ' ', sizeof session->called.bytes);
  // The service URL, message buffer, SSL context and value14 are not assigned in this routine, so
  // they keep what they had.
  session->cancelPending = 0;
  session->cancelCounter = 0;
  session->conversation = SESSION_Conversation{SESSION_CONV_GIOP, 1, 1};
  // sizeof brings the terminating NUL along, which the text reads rely on. That works only while
  // the two constants are character arrays, not pointers, and no larger than their fields.
  std::memcpy(session->objectKey, SESSION_DEFAULT_OBJECT_KEY, sizeof SESSION_DEFAULT_OBJECT_KEY);
  std::memcpy(session->operation, SESSION_DEFAULT_OPERATION, sizeof SESSION_DEFAULT_OPERATION);
  session->lastTypedRequest = 0;
  session->typedDataReplies = 0;
  session->value25 = 0;
  session->probesPerKilobyte = 0;
  return 0;
}

int SESSION_ConvStr_Set(SESSION_Handle* session, const char* value, size_t length, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_ConvStr_Set";
  if (session == nullptr || value == nullptr) return SESSION_Push(stack, SESSION_ERR_PARAM, kFn, __LINE__);
  if (!isInitiatorIn(session, SESSION_STATE_I_IDLE)) return SESSION_Push(stack, SESSION_ERR_STATE, kFn, __LINE__);
  const std::string text = textOf(value, length);
  SESSION_Conversation c{};
  // Only the beginning is compared, and case counts: "IIOP" and "IIOP.1.0" match, "iiop" does not.
  // The prefix also fixes the version used when the text gives none.
  if (text.rfind("IIOP", 0) == 0) {
    c = SESSION_Conversation{SESSION_CONV_GIOP, 1, 1};
  } else if (text.rfind("CRVNT", 0) == 0 || text.rfind("VORN", 0) == 0) {
    c = SESSION_Conversation{SESSION_CONV_VORN, 1, 0};
  } else {
    return SESSION_Push(stack, SESSION_ERR_CONVERSATION, kFn, __LINE__);
  }
  const size_t dot = text.find('.');
  // The version is what follows the first dot. "IIOP" and "IIOP." have nothing there and keep 1.1;
  // "IIOP.1.0" yields "1.0" and so becomes 1.0.
  if (dot != std::string::npos && dot + 1 < text.size()) {
    unsigned major = c.major;
    unsigned minor = c.minor;
    const std::string version = text.substr(dot + 1);
    // The result need not be tested, because a number that is not found keeps its default:
    // "IIOP.1" sets only the major and stays 1.1, and "IIOP.x" changes neither.
    std::sscanf(version.c_str(), "%u.%u", &major, &minor);
    c.major = major;
    c.minor = minor;
  }
  // Needed because the text can name any version: "IIOP.1.2" parses but is refused here, and the
  // session keeps its former conversation.
  if (conversationCheck(c, kFn, stack) != 0) return 1;
  session->conversation = c;
  return 0;
}
