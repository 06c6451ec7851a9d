/*
** voadmclt: the administration client and its verbs (see voadmclt.h).
*/
#include "voccore/voadmclt.h"

#include <cstring>

#include "vobb/listlib.h"
#include "vobb/memmgr.h"
#include "vobb/strmlib.h"
#include "voccore/cccntxt.h"
#include "voccore/ccprop.h"
#include "voccore/ccqueue.h"
#include "voccore/ccutil.h"
#include "voccore/ktapi.h"

namespace {

// Starts from -1 and answers -1 on failure too, so callers test for a negative value and can still
// tell a broken list from an empty one.
int32_t countOf(LIST_List* list) {
  int32_t n = -1;
  if (LIST_Count(list, &n, nullptr) != 0) return -1;
  return n;
}

// Releases the entry with the two list copies it owns. The `entities` and `attributes` members are
// addresses of the caller's output variables and are left alone.
void freeEntry(VOADMCLT_SubVerb* e) {
  if (e == nullptr) return;
  VORN_AttrList_Destroy(e->first);
  VORN_AttrList_Destroy(e->second);
  MMFLAT_FREE(e, nullptr);
}

/* A copy of a list worth sending: null for none or an empty one; false when memory runs out. */
bool copyList(const VORN_AttrList* source, VORN_AttrList** copy) {
  *copy = nullptr;
  // Null and empty sources end alike: the copy stays null, and CL_SendAdmin passes that null to
  // the writer.
  if (source == nullptr || source->count == 0) return true;
  // A zero return code without a list counts as out of memory as well.
  return VORN_AttrList_CreateFitted(copy, source) == 0 && *copy != nullptr;
}

/* The readers append to an existing list only: the output gets one first when it has none. */
bool ensureList(VORN_AttrList** list) {
  // A null address means the caller does not want the list, which is fine: the reader is then
  // handed null. Only an address holding null leads to a new list, and a list already there is
  // kept and added to.
  return list == nullptr || *list != nullptr || (VORN_AttrList_Create(list) == 0 && *list != nullptr);
}

void trace(const char* text) { CCU_Trace(CCU_TRACE_VERBS, "ADCLIENT", text); }

/* Fails the reply with the stream's code as a diagnostic. */
int failReply(LAMBIC_VerbCall* call, STRM_Stream* stream, uint16_t code) {
  // Code 0 means the stream already carries its own error, which must be kept. A caller that found
  // the fault itself passes the code to put there.
  if (code != 0) STRM_SetError(stream, code);
  // The code is read back from the stream, so a read error and an error found by a check reach the
  // handle through the same mapping.
  CCCNTXT_PostDiagCode(call, CCU_MapError(4, STRM_GetError(stream)), call->request->verb);
  return CL_FAILED;
}

/* A count of entries from the wire that the rest of the reply can hold, each taking at least
** `least` bytes. */
bool plausible(STRM_Stream* stream, uint32_t count, uint32_t least) {
  // The product is taken in 64 bits: a count of 0x80000000 with 2 bytes each would wrap to 0 in 32
  // bits and pass for any reply.
  return uint64_t(count) * least <= STRM_GetRemaining(stream);
}

// The verbs of this module share one argument layout: args[0] is the entry count, args[1] the list
// or array of entries, args[2] the address for the overall result, which may be null.
// QueryEventLog also uses args[3] and args[4].
int32_t* overallOf(LAMBIC_VerbCall* call) { return reinterpret_cast<int32_t*>(call->request->args[2]); }
int32_t announced(LAMBIC_VerbCall* call) { return int32_t(call->request->args[0]); }

/* The head of an Admin, Management or Monitor reply: the overall result, handed to the caller,
** and the entry count, checked against what the reply can hold at `least` bytes an entry.
** False after failing the reply. */
bool readReplyHead(LAMBIC_VerbCall* call, STRM_Stream* stream, uint32_t least, uint32_t* count) {
  uint32_t overall = 0;
  STRM_GetCompactUInt32(stream, &overall);
  STRM_GetCompactUInt32(stream, count);
  // One check covers both reads, since an error stays set on the stream. Neither value may be used
  // before it.
  if (STRM_GetError(stream) != 0) {
    failReply(call, stream, 0);
    return false;
  }
  // Stored before the count is weighed, so the caller has the overall result even if the rest of
  // the reply is refused.
  if (int32_t* out = overallOf(call)) *out = int32_t(overall);
  if (!plausible(stream, *count, least)) {
    failReply(call, stream, STRM_ERR_PAST_END);
    return false;
  }
  return true;
}

// The common body of the four verb handlers. It only validates and queues: the send and receive
// functions run later, when the dispatcher drives the connection's queue. CL_QUEUED from
// CCCNTXT_CheckConnection means that the check passed, not that something was queued.
int queueOn(LAMBIC_VerbCall* call, CL_SendFn send, CL_RcveFn rcve) {
  if (CCCNTXT_CheckConnection(call) != CL_QUEUED) return CL_FAILED;
  // A count of 0 may come with a null pointer, a positive one may not. Refusing negative counts
  // here is what lets the receive functions compare uint32_t(n) with the count from the wire.
  if (announced(call) < 0 || (announced(call) > 0 && call->request->args[1] == 0)) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, call->request->verb);
    return CL_FAILED;
  }
  if (CCQUEUE_Append(call, &call->connection->header, send, rcve) != 0) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, call->request->verb);
    return CL_FAILED;
  }
  return CL_QUEUED;
}

/* Reads a counted byte string (int32 length and bytes) of at most VOADMCLT_MAX_EVLOG_TEXT bytes
** into a new text, or skips it when out is null. */
void readText(STRM_Stream* stream, char** out) {
  // The length is only peeked at, because the read further down takes it again together with the
  // bytes. That is also why 4 is subtracted from what remains: with 10 bytes left, a length of up
  // to 6 fits.
  int32_t n = STRM_PeekInt32(stream);
  if (STRM_GetError(stream) != 0) return;
  // The sign is tested before the cast to unsigned, and the limit applies before the length is
  // used to allocate.
  if (n < 0 || n > VOADMCLT_MAX_EVLOG_TEXT || uint32_t(n) > STRM_GetRemaining(stream) - 4) {
    STRM_SetError(stream, STRM_ERR_PAST_END);
    return;
  }
  char* text = nullptr;
  // A text of length 0 allocates nothing and leaves the output as it was, so the caller sees null
  // rather than an empty string.
  if (out != nullptr && n > 0) {
    text = static_cast<char*>(MMFLAT_MALLOC(size_t(n) + 1, nullptr));
    if (text == nullptr) {
      STRM_SetError(stream, STRM_ERR_MEMORY);
      return;
    }
  }
  // The buffer has n + 1 bytes, the extra one for the terminator, and the same size is passed as
  // the limit.
  if (text != nullptr) {
    STRM_GetBytesAsString(stream, text, n + 1);
    *out = text;
  } else {
    int32_t zero = 0;
    STRM_GetBytes(stream, nullptr, &zero);
  }
}

}  // namespace

/* ---- admin handle ---- */

int32_t VOADMCLT_Admin_Create(VOADMCLT_Admin** handle) {
  // The zeroed allocation leaves `open` at 0, so calls that need a connection answer
  // VOADMCLT_NOT_OPEN until VOADMCLT_Admin_Open has run.
  if (handle == nullptr) return VOADMCLT_BAD_ARGUMENT;
  *handle = static_cast<VOADMCLT_Admin*>(MMFLAT_CALLOC(sizeof(VOADMCLT_Admin), nullptr));
  if (*handle == nullptr) return VOADMCLT_NO_MEMORY;
  (*handle)->mode = VOADMCLT_MODE_REMOTE;
  return VOADMCLT_OK;
}

int32_t VOADMCLT_Admin_Open(VOADMCLT_Admin* handle, uint16_t connection, int32_t kind) {
  if (handle == nullptr) return VOADMCLT_NOT_OPEN;
  handle->connection = connection;
  // Must be set before the version check, which goes through functions that refuse a handle not
  // yet open. It is not taken back when the check fails.
  handle->open = 1;
  return VOADMCLT_Admin_CheckVersion(handle, kind);
}

// Frees the handle only. The connection is held as a number and is not disconnected here; it stays
// with whoever allocated it.
int32_t VOADMCLT_Admin_Destroy(VOADMCLT_Admin* handle) {
  if (handle == nullptr) return VOADMCLT_NOT_OPEN;
  MMFLAT_FREE(handle, nullptr);
  return VOADMCLT_OK;
}

int32_t VOADMCLT_Admin_GetConnection(VOADMCLT_Admin* handle, uint16_t* connection) {
  if (handle == nullptr || !handle->open) return VOADMCLT_NOT_OPEN;
  if (handle->mode != VOADMCLT_MODE_REMOTE || connection == nullptr) return VOADMCLT_BAD_ARGUMENT;
  *connection = handle->connection;
  return VOADMCLT_OK;
}

/* ---- sub-verb lists ---- */

int32_t VOADMCLT_SubVerbList_Create(VOADMCLT_Admin*, VOADMCLT_SubVerbList** list) {
  if (list == nullptr) return VOADMCLT_BAD_ARGUMENT;
  *list = nullptr;
  if (LIST_Create(list, nullptr) != 0 || *list == nullptr) {
    *list = nullptr;
    return VOADMCLT_NO_MEMORY;
  }
  return VOADMCLT_OK;
}

void VOADMCLT_SubVerbList_Clear(VOADMCLT_SubVerbList* list) {
  if (list == nullptr) return;
  void* payload = nullptr;
  // Begins again at the head each round, since the head has just been deleted. The return code
  // alone does not end the loop; list->first turning null does.
  while (LIST_First(list, &payload, nullptr) == 0 && list->first != nullptr) {
    freeEntry(static_cast<VOADMCLT_SubVerb*>(payload));
    // The payload is already freed at this point. Going round again with the entry still in the
    // list would free it a second time.
    if (LIST_Delete(list, nullptr) != 0) break;
  }
}

int32_t VOADMCLT_SubVerbList_Destroy(VOADMCLT_Admin*, VOADMCLT_SubVerbList* list) {
  if (list == nullptr) return VOADMCLT_BAD_ARGUMENT;
  // The payloads go first: once the list is destroyed there is no way left to reach them.
  VOADMCLT_SubVerbList_Clear(list);
  LIST_Destroy(list, nullptr);
  return VOADMCLT_OK;
}

// Appends one sub-verb. The two input lists are copied, so the caller may free its own at once.
// `entities` and `attributes` are kept as addresses and filled when the reply arrives, so those
// variables must outlive VOADMCLT_SubVerbList_Execute.
int32_t VOADMCLT_SubVerbList_Add(VOADMCLT_SubVerbList* list, int32_t id, uint32_t argument, const VORN_AttrList* first,
                                 const VORN_AttrList* second, VOADM_EntityList** entities, VORN_AttrList** attributes) {
  int32_t n = countOf(list);
  if (n < 0) return VOADMCLT_LIST_FAILED;
  if (n >= VOADMCLT_MAX_SUBVERBS) return VOADMCLT_BAD_ARGUMENT;
  auto* e = static_cast<VOADMCLT_SubVerb*>(MMFLAT_CALLOC(sizeof(VOADMCLT_SubVerb), nullptr));
  if (e == nullptr) return VOADMCLT_NO_MEMORY;
  if (!copyList(first, &e->first) || !copyList(second, &e->second)) {
    freeEntry(e);
    return VOADMCLT_NO_MEMORY;
  }
  // Numbered from 1: the third entry added to a list finds n = 2 and gets 3.
  e->sequence = n + 1;
  e->id = id;
  e->argument = argument;
  e->entities = entities;
  e->attributes = attributes;
  // Moves the list's cursor to the end so that the insert appends. Order matters, because
  // CL_RcveAdmin matches replies to entries by position alone.
  LIST_Last(list, nullptr, nullptr);
  if (LIST_InsertAfter(list, e, nullptr) != 0) {
    // The list did not take the entry, so nothing else would free it.
    freeEntry(e);
    return VOADMCLT_INSERT_FAILED;
  }
  return VOADMCLT_OK;
}

int32_t VOADMCLT_SubVerbList_Execute(VOADMCLT_Admin* handle, VOADMCLT_SubVerbList* list) {
  if (handle == nullptr || !handle->open) return VOADMCLT_NOT_OPEN;
  if (list == nullptr) return VOADMCLT_BAD_ARGUMENT;
  int32_t n = countOf(list);
  if (n < 0) return VOADMCLT_LIST_FAILED;
  // An empty list succeeds without a round trip to the server.
  if (n == 0) return VOADMCLT_OK;
  if (handle->mode != VOADMCLT_MODE_REMOTE) return VOADMCLT_NOT_SUPPORTED;
  int32_t overall = 0;
  // Results 0 and 1 (success with information) pass, 2 and above fail. The overall value is not
  // looked at; what the server said about each sub-verb is in that entry's `result`.
  if (KTAdmin(handle->connection, n, list, &overall) >= int32_t(LAMBIC_ERROR)) return VOADMCLT_VERB_FAILED;
  return VOADMCLT_OK;
}

namespace {

/* Runs one sub-verb at once through a temporary list; the entry's own result in *entryResult. */
int32_t runOne(VOADMCLT_Admin* handle, int32_t id, uint32_t argument, const VORN_AttrList* first,
               const VORN_AttrList* second, VOADM_EntityList** entities, VORN_AttrList** attributes,
               int32_t* entryResult) {
  *entryResult = -1;
  if (handle->mode != VOADMCLT_MODE_REMOTE) return VOADMCLT_NOT_SUPPORTED;
  VOADMCLT_SubVerbList* once = nullptr;
  int32_t rc = VOADMCLT_SubVerbList_Create(handle, &once);
  if (rc != 0) return rc;
  rc = VOADMCLT_SubVerbList_Add(once, id, argument, first, second, entities, attributes);
  if (rc == 0) rc = VOADMCLT_SubVerbList_Execute(handle, once);
  void* payload = nullptr;
  // The result has to be copied out before the list is destroyed with its entry. If any step
  // failed, the caller keeps the -1 set at the start.
  if (rc == 0 && LIST_First(once, &payload, nullptr) == 0 && payload != nullptr)
    *entryResult = static_cast<VOADMCLT_SubVerb*>(payload)->result;
  VOADMCLT_SubVerbList_Destroy(handle, once);
  return rc;
}

}  // namespace

// With a list the sub-verb is only recorded, and its outputs stay untouched until the list is
// executed. Without one it runs at once and the outputs are filled on return.
int32_t VOADMCLT_AdminSubVerb_Do(VOADMCLT_Admin* handle, VOADMCLT_SubVerbList* list, int32_t id, uint32_t argument,
                                 const VORN_AttrList* first, const VORN_AttrList* second, VOADM_EntityList** entities,
                                 VORN_AttrList** attributes) {
  if (handle == nullptr || !handle->open) return VOADMCLT_NOT_OPEN;
  if (list != nullptr) return VOADMCLT_SubVerbList_Add(list, id, argument, first, second, entities, attributes);
  // Received but not passed on: VOADMCLT_OK from an immediate call says that the verb ran, not
  // what the server answered for the sub-verb.
  int32_t entryResult = 0;
  return runOne(handle, id, argument, first, second, entities, attributes, &entryResult);
}

int32_t VOADMCLT_Admin_GetServerAttrs(VOADMCLT_Admin* handle, VOADMCLT_SubVerbList* list, const VORN_AttrList* request,
                                      VORN_AttrList** reply) {
  // The request travels as the second attribute list; the first stays empty for this sub-verb.
  return VOADMCLT_AdminSubVerb_Do(handle, list, 106, 0, nullptr, request, nullptr, reply);
}

int32_t VOADMCLT_Admin_FindEntities(VOADMCLT_Admin* handle, VOADMCLT_SubVerbList* list, int32_t reserved,
                                    uint32_t type, VOADM_EntityList** entities, int alternative) {
  if (handle == nullptr || !handle->open) return VOADMCLT_NOT_OPEN;
  if (reserved != 0 || handle->mode != VOADMCLT_MODE_REMOTE) return VOADMCLT_NOT_SUPPORTED;
  // Both ids take the entity type as their argument and fill the same entity list; `alternative`
  // only selects 101 instead of 100.
  return VOADMCLT_AdminSubVerb_Do(handle, list, alternative ? 101 : 100, type, nullptr, nullptr, entities, nullptr);
}

// Asks in two ways. The connection property is tried first; if that call fails or yields a value
// below 1, sub-verb 2 is sent with the client's own protocol version as argument, and the first
// attribute of its reply is the version. *version stays 0 on failure.
int32_t VOADMCLT_Admin_GetServerVersion(VOADMCLT_Admin* handle, int32_t* version) {
  if (handle == nullptr || !handle->open) return VOADMCLT_NOT_OPEN;
  if (version == nullptr) return VOADMCLT_BAD_ARGUMENT;
  *version = 0;
  int32_t value = 0;
  CL_Property property{2041, 4, CL_PROPERTY_INT, &value};
  if (KTProvide(handle->connection, CTXT_TYPE_CONNECTION, CL_PROPERTY_GET, 1, &property, 0) < int32_t(LAMBIC_ERROR) &&
      value >= 1) {
    *version = value;
    return VOADMCLT_OK;
  }
  // Starts as null: CL_RcveAdmin creates the list through this address, and it is released here
  // after the value has been read.
  VORN_AttrList* reply = nullptr;
  int32_t rc = VOADMCLT_AdminSubVerb_Do(handle, nullptr, 2, VOADMCLT_PROTOCOL_VERSION, nullptr, nullptr, nullptr, &reply);
  if (rc == VOADMCLT_OK) {
    const VORN_Attr* a = VORN_AttrList_GetFirst(reply);
    if (a == nullptr) rc = VOADMCLT_FAILED;
    else *version = VORN_Attr_GetInt(a);
  }
  VORN_AttrList_Destroy(reply);
  return rc;
}

// Three outcomes: equal versions pass at once; a newer server on a remote handle is asked to
// accept the client's version; otherwise the version is judged locally by VOADM_Admin_CheckVersion
// for the given `kind`.
int32_t VOADMCLT_Admin_CheckVersion(VOADMCLT_Admin* handle, int32_t kind) {
  int32_t version = 0;
  int32_t rc = VOADMCLT_Admin_GetServerVersion(handle, &version);
  if (rc != VOADMCLT_OK) return rc;
  if (version == int32_t(VOADMCLT_PROTOCOL_VERSION)) return VOADMCLT_OK;
  if (version > int32_t(VOADMCLT_PROTOCOL_VERSION) && handle->mode == VOADMCLT_MODE_REMOTE) {
    VORN_AttrList* second = nullptr;
    if (VORN_AttrList_Create(&second) != 0 || VORN_AttrList_AddInt(&second, VOADM_ATTR_PROTOCOL_VERSION, int32_t(VOADMCLT_PROTOCOL_VERSION)) == nullptr) {
      // The list may exist already when adding the attribute is what failed, so it is released on
      // this path too.
      VORN_AttrList_Destroy(second);
      return VOADMCLT_NO_MEMORY;
    }
    /* The hand-shake's answer is the entry's result: a server that refuses it fails the check. */
    int32_t entryResult = -1;
    rc = runOne(handle, 9, 0, nullptr, second, nullptr, nullptr, &entryResult);
    // Can go right after the call, since the sub-verb worked from its own copy.
    VORN_AttrList_Destroy(second);
    return rc == VOADMCLT_OK && entryResult == 0 ? VOADMCLT_OK : VOADMCLT_VERSION_FAILED;
  }
  VORN_AttrList* reply = nullptr;
  // Wraps the version already known in an attribute list, the form VOADM_Admin_CheckVersion takes.
  // Nothing is sent on this path.
  if (VORN_AttrList_Create(&reply) != 0 || VORN_AttrList_AddInt(&reply, VOADM_ATTR_PROTOCOL_VERSION, version) == nullptr) {
    VORN_AttrList_Destroy(reply);
    return VOADMCLT_NO_MEMORY;
  }
  ERRLIB_ErrorStack* stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) {
    VORN_AttrList_Destroy(reply);
    return VOADMCLT_NO_MEMORY;
  }
  // The error has to be mapped while the stack still exists, hence before the two destroy calls.
  rc = VOADM_Admin_CheckVersion(kind, reply, stack) == 0 ? VOADMCLT_OK : VOADMCLT_Admin_MapError(stack);
  ERRLIB_ErrorStack_Destroy(stack);
  VORN_AttrList_Destroy(reply);
  return rc;
}

// Turns the most recent error of the stack into one result code; earlier errors are not
// considered.
int32_t VOADMCLT_Admin_MapError(ERRLIB_ErrorStack* stack) {
  ERRLIB_Error* last = nullptr;
  if (stack == nullptr) return VOADMCLT_FAILED;
  if (ERRLIB_ErrorStack_PeekLast(stack, &last) != 0 || last == nullptr) {
    // With no error to look at, the emergency flag is the only hint: set, it is reported as out of
    // memory.
    return stack->emergencySet ? VOADMCLT_NO_MEMORY : VOADMCLT_FAILED;
  }
  if (last->Origin == ERRLIB_ORIGIN_MEMORY && last->Id == 1) return VOADMCLT_NO_MEMORY;
  // Ids of the admin origin already are result codes and pass unchanged.
  if (last->Origin == ERRLIB_ORIGIN_ADMIN) return last->Id;
  if (last->Origin != ERRLIB_ORIGIN_DATAMODEL) return VOADMCLT_FAILED;
  // Ids of the data model are translated, several of them to one code: 22 and 25 both give 31, 45
  // gives 18, and an id not listed, such as 60, gives VOADMCLT_FAILED.
  switch (last->Id) {
    case 2: return 3;
    case 3: return 5;
    case 4: return 2;
    case 20: case 22: case 25: return 31;
    case 21: return 32;
    case 23: case 26: case 31: return 7;
    case 24: return 33;
    case 27: return 10;
    case 28: return 12;
    case 29: return 34;
    case 30: return 43;
    case 33: return 49;
    case 40: case 42: case 43: case 44: case 45: case 46: case 47: case 48: case 49: case 50: return 18;
    case 41: return 19;
    case 85: return 73;
    default: return VOADMCLT_FAILED;
  }
}

/* ---- Admin verb ---- */

int CL_Admin(LAMBIC_VerbCall* call) { return queueOn(call, CL_SendAdmin, CL_RcveAdmin); }

// Writes the announced count and then exactly that many entries, whatever the list really holds,
// because the receiver relies on the count to find the end.
int CL_SendAdmin(LAMBIC_VerbCall* call, void*, STRM_Stream* stream) {
  auto* list = reinterpret_cast<VOADMCLT_SubVerbList*>(call->request->args[1]);
  int32_t n = announced(call);
  // Set before the first write so that it applies to the whole request.
  STRM_SetTranslit(stream, call->connection->translit);
  STRM_PutCompactUInt32(stream, uint32_t(n));
  void* payload = nullptr;
  bool more = list != nullptr && LIST_First(list, &payload, nullptr) == 0 && list->first != nullptr;
  bool short_ = false;
  for (int32_t i = 0; i < n; ++i) {
    auto* e = more ? static_cast<VOADMCLT_SubVerb*>(payload) : nullptr;
    if (e != nullptr) {
      STRM_PutCompactInt32(stream, e->id);
      STRM_PutCompactUInt32(stream, e->argument);
      VOADM_AttrList_WritePlain(stream, e->first);
      VOADM_AttrList_WritePlain(stream, e->second);
      more = LIST_Next(list, &payload, nullptr) == 0 && list->cursor != nullptr;
    } else {
      // The list ran out early. Filler entries with id -1 and empty lists keep the stream in step
      // with the count already written: with 3 announced and 2 in the list, the third is a filler.
      short_ = true;
      STRM_PutCompactInt32(stream, -1);
      STRM_PutCompactUInt32(stream, 0xFFFFFFFFu);
      VOADM_AttrList_WritePlain(stream, nullptr);
      VOADM_AttrList_WritePlain(stream, nullptr);
    }
  }
  if (short_) trace("CL_SendAdmin: nr of subverbs mismatch");
  if (STRM_GetError(stream) != 0) return failReply(call, stream, 0);
  return CL_QUEUED;
}

int CL_RcveAdmin(LAMBIC_VerbCall* call, void*, STRM_Stream* stream, int status) {
  // A nonzero status means there is no reply to decode, so the stream is not touched and the
  // entries stay as they were.
  if (status != 0) return CL_FAILED;
  auto* list = reinterpret_cast<VOADMCLT_SubVerbList*>(call->request->args[1]);
  uint32_t count = 0;
  if (!readReplyHead(call, stream, VOADMCLT_ADMIN_ENTRY_MIN_WIRE, &count)) return CL_FAILED;
  void* payload = nullptr;
  // Walks the list from the head again, in the order CL_SendAdmin used, so that the i-th reply
  // entry belongs to the i-th sub-verb.
  bool more = list != nullptr && LIST_First(list, &payload, nullptr) == 0 && list->first != nullptr;
  bool surplus = false;
  for (uint32_t i = 0; i < count && STRM_GetError(stream) == 0; ++i) {
    auto* e = more ? static_cast<VOADMCLT_SubVerb*>(payload) : nullptr;
    int32_t result = 0;
    STRM_GetCompactInt32(stream, &result);
    // More entries than sub-verbs: the extra ones are still read, with nowhere to put them, so
    // that the stream moves on past them.
    if (e == nullptr) {
      surplus = true;
      VOADM_EntityList_Read(stream, nullptr);
      VOADM_AttrList_ReadPlain(stream, nullptr);
      continue;
    }
    // Stored before the lists are read, so results already received remain even if a later part of
    // the reply fails.
    e->result = result;
    VOADM_EntityList* entities = nullptr;
    if (e->entities != nullptr) {
      // A list is created only if the caller's variable is empty; an existing one is handed to the
      // reader as it is.
      if (*e->entities == nullptr && VOADM_EntityList_Create(e->entities) != 0) {
        STRM_SetError(stream, STRM_ERR_MEMORY);
        // Leaves only the loop. The error just set on the stream makes the check at the end fail
        // the reply.
        break;
      }
      entities = *e->entities;
    }
    if (!ensureList(e->attributes)) {
      STRM_SetError(stream, STRM_ERR_MEMORY);
      break;
    }
    VOADM_EntityList_Read(stream, entities);
    VOADM_AttrList_ReadPlain(stream, e->attributes);
    more = LIST_Next(list, &payload, nullptr) == 0 && list->cursor != nullptr;
  }
  if (surplus) trace("CL_RcveAdmin: nr of subverbs mismatch");
  if (STRM_GetError(stream) != 0) return failReply(call, stream, 0);
  return CL_DONE;
}

/* ---- Management ---- */

int CL_Management(LAMBIC_VerbCall* call) { return queueOn(call, CL_SendManagement, CL_RcveManagement); }

int CL_SendManagement(LAMBIC_VerbCall* call, void*, STRM_Stream* stream) {
  auto* entries = reinterpret_cast<CL_ManagementEntry*>(call->request->args[1]);
  int32_t n = announced(call);
  STRM_SetTranslit(stream, call->connection->translit);
  STRM_PutCompactUInt32(stream, uint32_t(n));
  for (int32_t i = 0; i < n; ++i) {
    const CL_ManagementEntry& e = entries[i];
    // Null strings go out as empty ones, so each entry has the same fields on the wire.
    STRM_PutString(stream, e.first != nullptr ? e.first : "");
    STRM_PutString(stream, e.second != nullptr ? e.second : "");
    VOADM_Event_Write(stream, e.event, 1);
    STRM_PutCompactInt32(stream, e.id);
  }
  if (STRM_GetError(stream) != 0) return failReply(call, stream, 0);
  return CL_QUEUED;
}

int CL_RcveManagement(LAMBIC_VerbCall* call, void*, STRM_Stream* stream, int status) {
  if (status != 0) return CL_FAILED;
  auto* entries = reinterpret_cast<CL_ManagementEntry*>(call->request->args[1]);
  int32_t n = announced(call);
  uint32_t count = 0;
  if (!readReplyHead(call, stream, VOADMCLT_RESULT_MIN_WIRE, &count)) return CL_FAILED;
  if (count != uint32_t(n)) trace("CL_RcveManagement: nr of subverbs mismatch");
  for (uint32_t i = 0; i < count && STRM_GetError(stream) == 0; ++i) {
    int32_t result = 0;
    STRM_GetCompactInt32(stream, &result);
    // Surplus results are read and dropped. After a failed read the value is not a real answer and
    // must not be stored; the loop condition then ends the loop.
    if (i >= uint32_t(n) || STRM_GetError(stream) != 0) continue;
    entries[i].result = result;
    // Set for accepted entries only. A refused entry leaves the caller's flag as it was, so the
    // caller has to clear it beforehand.
    if (entries[i].done != nullptr && result == 0) *entries[i].done = 1;
  }
  if (STRM_GetError(stream) != 0) return failReply(call, stream, 0);
  return CL_DONE;
}

/* ---- Monitor ---- */

int CL_Monitor(LAMBIC_VerbCall* call) { return queueOn(call, CL_SendMonitoring, CL_RcveMonitoring); }

int CL_SendMonitoring(LAMBIC_VerbCall* call, void*, STRM_Stream* stream) {
  auto* entries = reinterpret_cast<CL_MonitorEntry*>(call->request->args[1]);
  int32_t n = announced(call);
  STRM_SetTranslit(stream, call->connection->translit);
  STRM_PutCompactUInt32(stream, uint32_t(n));
  for (int32_t i = 0; i < n; ++i) {
    // The id also decides how CL_RcveMonitoring reads the answer, so the array must stay unchanged
    // until the reply is in.
    STRM_PutCompactInt32(stream, entries[i].id);
    STRM_PutString(stream, entries[i].text != nullptr ? entries[i].text : "");
  }
  if (STRM_GetError(stream) != 0) return failReply(call, stream, 0);
  return CL_QUEUED;
}

int CL_RcveMonitoring(LAMBIC_VerbCall* call, void*, STRM_Stream* stream, int status) {
  if (status != 0) return CL_FAILED;
  auto* entries = reinterpret_cast<CL_MonitorEntry*>(call->request->args[1]);
  int32_t n = announced(call);
  uint32_t count = 0;
  if (!readReplyHead(call, stream, VOADMCLT_MONITOR_ENTRY_MIN_WIRE, &count)) return CL_FAILED;
  if (count != uint32_t(n)) trace("CL_RcveMonitoring: nr of subverbs mismatch");
  for (uint32_t i = 0; i < count && STRM_GetError(stream) == 0; ++i) {
    CL_MonitorEntry* e = i < uint32_t(n) ? &entries[i] : nullptr;
    int32_t result = 0;
    STRM_GetCompactInt32(stream, &result);
    if (e != nullptr) e->result = result;
    /* A surplus entry is read by the form of the last requested sub-verb; with none, as a tree. */
    int32_t id = e != nullptr ? e->id : (n > 0 ? entries[n - 1].id : 0);
    // The reply does not say which form an entry has; the requested id does. Ids 102 and 103 bring
    // an attribute list, others an event tree. With two requests, the last of id 102, a third
    // reply entry is read as an attribute list too.
    if (id == 102 || id == 103) {
      if (e != nullptr && !ensureList(e->attributes)) {
        STRM_SetError(stream, STRM_ERR_MEMORY);
        break;
      }
      VOADM_AttrList_Read(stream, e != nullptr ? e->attributes : nullptr, 0);
      continue;
    }
    EventTree* tree = nullptr;
    // A null tree is still passed to the reader below, so an entry whose tree nobody wants is
    // consumed all the same.
    if (e != nullptr && e->tree != nullptr) {
      if (*e->tree == nullptr && EventTree_Create(e->tree) != EVENTTREE_OK) {
        STRM_SetError(stream, STRM_ERR_MEMORY);
        break;
      }
      tree = *e->tree;
    }
    VOADM_EventTree_Read(stream, tree, nullptr, 0);
  }
  if (STRM_GetError(stream) != 0) return failReply(call, stream, 0);
  return CL_DONE;
}

/* ---- QueryEventLog ---- */

void CL_FreeEvents(VOADM_Event* events, uint32_t count) {
  if (events == nullptr) return;
  // The count must be the length the array was allocated with, because each event is cleared
  // before the memory that holds it goes.
  for (uint32_t i = 0; i < count; ++i) VOADM_Event_Clear(&events[i]);
  MMFLAT_FREE(events, nullptr);
}

int CL_QueryEventLog(LAMBIC_VerbCall* call) { return queueOn(call, CL_SendQueryEvlog, CL_RcveQueryEvlog); }

int CL_SendQueryEvlog(LAMBIC_VerbCall* call, void*, STRM_Stream* stream) {
  auto* entries = reinterpret_cast<CL_EvlogEntry*>(call->request->args[1]);
  int32_t n = announced(call);
  // Only the low byte of the argument is sent.
  auto flag = uint8_t(call->request->args[3]);
  const auto* source = reinterpret_cast<const char*>(call->request->args[4]);
  STRM_SetTranslit(stream, call->connection->translit);
  STRM_PutBytes(stream, &flag, 1);
  STRM_PutString(stream, source != nullptr ? source : "");
  STRM_PutCompactUInt32(stream, uint32_t(n));
  for (int32_t i = 0; i < n; ++i) {
    STRM_PutCompactInt32(stream, entries[i].id);
    // `value` is an address, read when the request is written rather than when the verb is queued;
    // null is sent as 0.
    STRM_PutCompactUInt32(stream, entries[i].value != nullptr ? *entries[i].value : 0);
    STRM_PutString(stream, entries[i].text != nullptr ? entries[i].text : "");
  }
  if (STRM_GetError(stream) != 0) return failReply(call, stream, 0);
  return CL_QUEUED;
}

// Reads the head itself instead of using readReplyHead, because two texts stand between the
// overall result and the entry count.
int CL_RcveQueryEvlog(LAMBIC_VerbCall* call, void*, STRM_Stream* stream, int status) {
  if (status != 0) return CL_FAILED;
  auto* entries = reinterpret_cast<CL_EvlogEntry*>(call->request->args[1]);
  int32_t n = announced(call);
  uint32_t overall = 0, count = 0;
  STRM_GetCompactUInt32(stream, &overall);
  if (int32_t* out = overallOf(call)) *out = int32_t(overall);
  // The texts come once per reply, ahead of the entries. They belong to this function; entries
  // that want them get copies.
  char* texts[2] = {nullptr, nullptr};
  readText(stream, &texts[0]);
  readText(stream, &texts[1]);
  STRM_GetCompactUInt32(stream, &count);
  if (STRM_GetError(stream) == 0 && !plausible(stream, count, VOADMCLT_EVLOG_ENTRY_MIN_WIRE))
    STRM_SetError(stream, STRM_ERR_PAST_END);
  if (STRM_GetError(stream) == 0 && count != uint32_t(n)) trace("CL_RcveQueryEvlog: nr of subverbs mismatch");
  for (uint32_t i = 0; i < count && STRM_GetError(stream) == 0; ++i) {
    CL_EvlogEntry* e = i < uint32_t(n) ? &entries[i] : nullptr;
    int32_t result = 0;
    uint32_t events = 0;
    STRM_GetCompactInt32(stream, &result);
    STRM_GetCompactUInt32(stream, &events);
    if (STRM_GetError(stream) != 0) break;
    if (e != nullptr) e->result = result;
    int32_t id = e != nullptr ? e->id : 0;
    if (e != nullptr && id == 12) {
      // Each place gets its own duplicate, which the caller then owns. A missing place or an
      // absent text is skipped and leaves the variable unchanged.
      for (int t = 0; t < 2; ++t) {
        char** place = t == 0 ? e->firstText : e->secondText;
        if (place == nullptr || texts[t] == nullptr) continue;
        *place = MMFLAT_STRDUP(texts[t], nullptr);
        if (*place == nullptr) STRM_SetError(stream, STRM_ERR_MEMORY);
      }
    }
    // Only ids 1 to 4 have event records to read. A surplus entry was given id 0 above and stops
    // here as well.
    if (id < 1 || id > 4) continue;
    /* The records' number comes from the peer: weighed against what remains and a fixed cap
    ** before the array is allocated. */
    if (events > VOADMCLT_MAX_EVENTS) {
      STRM_SetError(stream, STRM_ERR_LIMIT);
      break;
    }
    if (!plausible(stream, events, VOADM_EVENT_MIN_WIRE)) {
      STRM_SetError(stream, STRM_ERR_PAST_END);
      break;
    }
    VOADM_Event* array = nullptr;
    // Without a place for them the records are still read one by one into nothing, to reach the
    // next entry.
    bool keep = e != nullptr && e->events != nullptr && events > 0;
    if (keep) {
      // The size is bounded, since the number of events has passed the fixed cap and the check
      // against the remaining bytes.
      array = static_cast<VOADM_Event*>(MMFLAT_CALLOC(sizeof(VOADM_Event) * events, nullptr));
      if (array == nullptr) {
        STRM_SetError(stream, STRM_ERR_MEMORY);
        break;
      }
    }
    for (uint32_t k = 0; k < events && STRM_GetError(stream) == 0; ++k) {
      // The list has to exist before the event is read, as the readers only append to one.
      if (keep && VORN_AttrList_Create(&array[k].attrs) != 0) {
        STRM_SetError(stream, STRM_ERR_MEMORY);
        break;
      }
      VOADM_Event_Read(stream, keep ? &array[k] : nullptr);
    }
    if (keep) {
      /* Handed over only whole: a reply cut inside the records leaves the entry without events. */
      if (STRM_GetError(stream) != 0) {
        // The whole length is passed although reading stopped part-way; the events not reached are
        // still zeroed from the allocation.
        CL_FreeEvents(array, events);
        break;
      }
      // Replaces what an earlier call left. The old array is released with the old count, so this
      // must come before the count is overwritten. The caller's variable must therefore hold null
      // or an array allocated here.
      CL_FreeEvents(*e->events, e->eventCount != nullptr ? *e->eventCount : 0);
      *e->events = array;
      if (e->eventCount != nullptr) *e->eventCount = events;
    }
  }
  // Failures inside the loop use break, not return, so that each way out passes here and the texts
  // are released.
  MMFLAT_FREE(texts[0], nullptr);
  MMFLAT_FREE(texts[1], nullptr);
  if (STRM_GetError(stream) != 0) return failReply(call, stream, 0);
  return CL_DONE;
}
