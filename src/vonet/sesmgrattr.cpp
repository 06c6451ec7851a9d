/*
** sesmgrattr: the session manager's attributes (ids 1-18) and how each stands for a session
** attribute (ids 1-26).  Two are the manager's own: the interrupt mode (2), kept as the bits
** 0x06 of the session's protocol options, and the session id (15), read from the session key.
** Which ids a client may set is part of the table; the client core sets 1, 3, 13, 14, 17 and 18
** and reads 9.
*/
#include <cstring>

#include "vobb/memmgr.h"
#include "vonet/sesmgr.h"

// The table turns a manager attribute id into a session attribute id and a rule for who may set
// it. It is indexed by the id itself, so each row must stay at the position of its id, and row 0
// only fills the unused id 0. Set and Get check the range before they index, then pass most ids
// straight to the session layer. Ids 2 and 15 carry session id 0 because no single session
// attribute stands for them: both calls must deal with them before the general path.
// SESMGR_Session_StringAttr_Get bypasses the table and takes a session attribute id.
const SESMGR_AttrMapRow SESMGR_AttrMap[SESMGR_ATTR_MAX + 1] = {
    {0, 0, SESMGR_SET_NEVER},
    {SESMGR_ATTR_TRANSPORT_PROTOCOL, SESSION_ATTR_TRANSPORT_PROTOCOL, SESMGR_SET_CLIENT},
    {SESMGR_ATTR_INTERRUPT_MODE, 0, SESMGR_SET_ALWAYS},
    {SESMGR_ATTR_SERVICE_ADDRESS, SESSION_ATTR_SERVICE_URL, SESMGR_SET_CLIENT},
    {SESMGR_ATTR_LOCAL_HOST, SESSION_ATTR_CALLING_HOST, SESMGR_SET_NEVER},
    {SESMGR_ATTR_LOCAL_ADDR_PORT, SESSION_ATTR_CALLING_ADDR_PORT, SESMGR_SET_NEVER},
    {SESMGR_ATTR_PEER_HOST_SERVICE, SESSION_ATTR_CALLED_HOST_SERVICE, SESMGR_SET_NEVER},
    {SESMGR_ATTR_PEER_ADDR_PORT, SESSION_ATTR_CALLED_ADDR_PORT, SESMGR_SET_NEVER},
    {SESMGR_ATTR_CANCEL_COUNTER, SESSION_ATTR_CANCEL_COUNTER, SESMGR_SET_NEVER},
    {SESMGR_ATTR_HEADER_ROOM, SESSION_ATTR_HEADER_ROOM, SESMGR_SET_NEVER},
    {SESMGR_ATTR_VALUE12, SESSION_ATTR_VALUE12, SESMGR_SET_NEVER},
    {SESMGR_ATTR_VALUE14, SESSION_ATTR_VALUE14, SESMGR_SET_RESPONDER},
    {SESMGR_ATTR_CONVERSATION, SESSION_ATTR_CONVERSATION, SESMGR_SET_CLIENT},
    {SESMGR_ATTR_OBJECT_KEY, SESSION_ATTR_OBJECT_KEY, SESMGR_SET_CLIENT},
    {SESMGR_ATTR_OPERATION, SESSION_ATTR_OPERATION, SESMGR_SET_CLIENT},
    {SESMGR_ATTR_SESSION_ID, 0, SESMGR_SET_NEVER},
    {SESMGR_ATTR_TLS_CONNECTION_INFO, SESSION_ATTR_TLS_CONNECTION_INFO, SESMGR_SET_NEVER},
    {SESMGR_ATTR_SSL_CONTEXT, SESSION_ATTR_SSL_CONTEXT, SESMGR_SET_ALWAYS},
    {SESMGR_ATTR_CONVERSATION_STRING, SESSION_ATTR_CONVERSATION_STRING, SESMGR_SET_CLIENT},
};

// Indexes the table unchecked, so the caller must have checked the id's range. The role is that of
// the underlying session; a rule that matches none of the three tests, SESMGR_SET_NEVER among
// them, refuses.
static bool settable(const SESSION_Handle* session, uint32_t id) {
  const uint8_t rule = SESMGR_AttrMap[id].settable;
  if (rule == SESMGR_SET_ALWAYS) return true;
  if (rule == SESMGR_SET_CLIENT) return session->role == SESSION_ROLE_INITIATOR;
  if (rule == SESMGR_SET_RESPONDER) return session->role == SESSION_ROLE_RESPONDER;
  return false;
}

static int interruptModeSet(SESMGR_Session* s, const void* value, size_t length, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_Attribute_Set";
  // The value is an untyped pointer, so the length is the only check that four bytes can be read;
  // memcpy then avoids relying on its alignment.
  if (length != 4) return SESMGR_Push(stack, SESMGR_ERR_VALUE_LENGTH, kFn, __LINE__);
  uint32_t mode = 0;
  std::memcpy(&mode, value, sizeof mode);
  if (mode > 1) return SESMGR_Push(stack, SESMGR_ERR_INTERRUPT_VALUE, kFn, __LINE__);
  // Only switching on is refused here; mode 0 is accepted under any manager mode. Two records are
  // pushed, the cause first and then the outcome.
  if (mode == 1 && s->manager->mode == SESMGR_MODE_NO_INTERRUPT) {
    SESMGR_Push(stack, SESMGR_ERR_INTERRUPT_REFUSED, kFn, __LINE__);
    return SESMGR_Push(stack, SESMGR_ERR_INTERRUPT_UNCHANGED, kFn, __LINE__);
  }
  uint32_t options = 0;
  size_t got = 0;
  const uint32_t bits = SESSION_OPT_SECOND_CHANNEL | SESSION_OPT_INTERRUPT;
  // The options are read first because the set replaces the whole word: writing only the two bits
  // would clear the other options.
  if (SESSION_Attribute_Get(s->session, SESSION_ATTR_PROTOCOL_OPTIONS, &options, sizeof options, &got, stack) != 0) {
    return SESMGR_Push(stack, SESMGR_ERR_INTERRUPT_UNCHANGED, kFn, __LINE__);
  }
  // With the bits 0x06, options 0x09 become 0x0F for mode 1, and 0x0F becomes 0x09 again for mode
  // 0.
  options = mode == 1 ? (options | bits) : (options & ~bits);
  if (SESSION_Attribute_Set(s->session, SESSION_ATTR_PROTOCOL_OPTIONS, &options, sizeof options, stack) != 0) {
    return SESMGR_Push(stack, SESMGR_ERR_INTERRUPT_UNCHANGED, kFn, __LINE__);
  }
  return 0;
}

int SESMGR_Session_Attribute_Set(SESMGR_Session* session, uint32_t id, const void* value, size_t length,
                                 ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_Attribute_Set";
  // Without a stack no record can be pushed, so the bare 1 is the only sign of failure.
  if (stack == nullptr) return 1;
  if (session == nullptr || value == nullptr) return SESMGR_Push(stack, SESMGR_ERR_ARGUMENT, kFn, __LINE__);
  if (id < 1 || id > SESMGR_ATTR_MAX) return SESMGR_Push(stack, SESMGR_ERR_ATTR_ID, kFn, __LINE__);
  // This also stops id 15, whose row has no session attribute to write to; id 2 passes and must
  // branch off on the next line.
  if (!settable(session->session, id)) return SESMGR_Push(stack, SESMGR_ERR_NOT_SETTABLE, kFn, __LINE__);
  if (id == SESMGR_ATTR_INTERRUPT_MODE) return interruptModeSet(session, value, length, stack);
  if (SESSION_Attribute_Set(session->session, SESMGR_AttrMap[id].sessionId, value, length, stack) != 0) {
    return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
  }
  return 0;
}

int SESMGR_Session_Attribute_Get(SESMGR_Session* session, uint32_t id, void* value, size_t length,
                                 size_t* valueLength, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_Attribute_Get";
  if (stack == nullptr) return 1;
  if (session == nullptr || value == nullptr || valueLength == nullptr) {
    return SESMGR_Push(stack, SESMGR_ERR_ARGUMENT, kFn, __LINE__);
  }
  // A refusal here or above leaves *valueLength unwritten, so callers can't rely on it after every
  // failure.
  if (length == 0) return SESMGR_Push(stack, SESMGR_ERR_BUFFER_LENGTH, kFn, __LINE__);
  if (id < 1 || id > SESMGR_ATTR_MAX) return SESMGR_Push(stack, SESMGR_ERR_ATTR_ID, kFn, __LINE__);
  // Reading has no role check: ids 1 to 18 are open to initiator and responder alike.
  if (id == SESMGR_ATTR_INTERRUPT_MODE) {
    *valueLength = 4;
    // *valueLength is set before this check, so a caller with a buffer of the wrong size still
    // learns that 4 is needed. A larger buffer is refused too.
    if (length != 4) return SESMGR_Push(stack, SESMGR_ERR_VALUE_LENGTH, kFn, __LINE__);
    uint32_t options = 0;
    size_t got = 0;
    if (SESSION_Attribute_Get(session->session, SESSION_ATTR_PROTOCOL_OPTIONS, &options, sizeof options, &got,
                              stack) != 0) {
      return SESMGR_Push(stack, SESMGR_ERR_INTERRUPT_UNREADABLE, kFn, __LINE__);
    }
    // Only the interrupt bit decides, the same bit SESMGR_ClientSession_Lock tests before it takes
    // the session lock; the second-channel bit is not consulted.
    const uint32_t mode = (options & SESSION_OPT_INTERRUPT) != 0 ? 1 : 0;
    std::memcpy(value, &mode, sizeof mode);
    return 0;
  }
  if (id == SESMGR_ATTR_SESSION_ID) {
    *valueLength = 4;
    if (length != 4) return SESMGR_Push(stack, SESMGR_ERR_VALUE_LENGTH, kFn, __LINE__);
    uint32_t sessionId = 0;
    if (SESSION_Key_SessionId_Get(session->session, &sessionId, stack) != 0) {
      return SESMGR_Push(stack, SESMGR_ERR_KEY, kFn, __LINE__);
    }
    std::memcpy(value, &sessionId, sizeof sessionId);
    return 0;
  }
  if (SESSION_Attribute_Get(session->session, SESMGR_AttrMap[id].sessionId, value, length, valueLength, stack) != 0) {
    return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
  }
  return 0;
}

// On success the caller owns *text and releases it with MMFLAT_FREE. On failure *text is left
// untouched, so callers start it at nullptr and may free it either way. The arguments are not
// checked for null.
int SESMGR_Session_StringAttr_Get(SESMGR_Session* session, uint32_t sessionId, char** text, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_StringAttr_Get";
  size_t size = SESMGR_STRING_FIRST_BUFFER;
  for (int round = 0; round < 2; ++round) {
    auto* buffer = static_cast<char*>(MMFLAT_MALLOC(size, stack));
    if (buffer == nullptr) return SESMGR_Push(stack, SESMGR_ERR_MEMORY, kFn, __LINE__);
    // Marks where this read's records begin, so that the retry removes those and keeps what the
    // caller had already collected.
    int32_t before = stack->count;
    size_t needed = 0;
    if (SESSION_Attribute_Get(session->session, sessionId, buffer, size, &needed, stack) == 0) {
      *text = buffer;
      return 0;
    }
    MMFLAT_FREE(buffer, stack);
    /* Too small: drop the records of this read (the session's 34 and its attribute record)
    ** and read again into a buffer of the length it reported. */
    int32_t index = -1;
    ERRLIB_Error* found = nullptr;
    ERRLIB_ErrorStack_Find(stack, ERRLIB_SEVERITY_ERROR, SESSION_ERR_BUFFER_SMALL, ERRLIB_ORIGIN_SESSION, nullptr,
                           nullptr, &index, &found);
    // An index below the mark means no match (-1) or a record older than this read. A reported
    // length that is no larger than the buffer gives no reason to retry, and a second failure is
    // final even if the text has grown meanwhile.
    if (round != 0 || index < before || needed <= size) break;
    // If the stack held 3 records and the read added 2, two pops bring it from 5 back to 3. A
    // failed pop ends the loop, which would otherwise never reach the mark.
    while (stack->count > before) {
      ERRLIB_Error* dropped = nullptr;
      if (ERRLIB_ErrorStack_PopLast(stack, &dropped) != 0) break;
      ERRLIB_Error_Destroy(dropped, stack);
    }
    size = needed;
  }
  // Reached through the breaks above, with the failed read's own records still on the stack
  // beneath this one.
  return SESMGR_Push(stack, SESMGR_ERR_SESSION_CALL, kFn, __LINE__);
}
