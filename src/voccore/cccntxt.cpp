/*
** cccntxt: the handle table, the three context records, the validators, per-handle diagnostics,
** descriptor arrays and deferred properties (see cccntxt.h).
*/
#include "voccore/cccntxt.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "vobb/collib.h"
#include "vobb/memmgr.h"
#include "vobb/strmlib.h"
#include "vobb/translit.h"
#include "voccore/ccldxlit.h"
#include "voccore/ccpbind.h"
#include "vonet/sesmgr.h"
#include "voccore/ccbag.h"
#include "voccore/ccdes.h"
#include "voccore/ccfetch.h"
#include "voccore/ccssl.h"
#include "voccore/ccutil.h"

// Holds a tree of connections, logons and cursors behind small integer handles, and frees it from
// the leaves up. A handle is its slot in the table plus one, and its entry points to the context
// record, whose header points back. A verb first passes a validator, which turns its handle into
// call->connection and call->handleContext; the posting functions then write to that context.
// Create functions enter the record in the table as their last fallible step, and failures before
// it go through the same destructors as normal teardown. This flag is true only while
// CCU_DestroyAllHandles runs.
bool CCCNTXT_Exiting = false;

namespace {

COLL_Collection* table = nullptr;
CTXT_Destructor destructors[7] = {};
uint32_t handleLimit = CTXT_HANDLE_LIMIT;

ERRLIB_ErrorStack* coreStack() { return CCU_State().stack; }

/* Every entry whose parent is `parent`. */
std::vector<CTXT_Entry*> childrenOf(CTXT_Entry* parent) {
  // The result is a snapshot, so callers may destroy the entries while they loop; deleting slots
  // under a live table cursor could derail the walk. A null parent selects the entries at the top.
  std::vector<CTXT_Entry*> children;
  if (table == nullptr) return children;
  int found = 0;
  int32_t cursor = 0;
  void* payload = nullptr;
  COLL_GetFirst(table, &found, &cursor, &payload, coreStack());
  while (found) {
    auto* e = static_cast<CTXT_Entry*>(payload);
    if (e != nullptr && (parent == nullptr ? e->parent == nullptr : e->parent == parent)) children.push_back(e);
    COLL_GetNext(table, &found, &cursor, &payload, coreStack());
  }
  return children;
}

int initHeader(CCCNTXT_Header* header) {
  return DIAGL_Create(&header->diagnostics, coreStack()) == 0 ? CTXT_OK : CTXT_ERR_MEMORY;
}

// Takes a half-built header too: a missing list is skipped, and the fields are reset so a second
// call finds nothing to free.
void freeHeader(CCCNTXT_Header* header) {
  if (header->diagnostics != nullptr) DIAGL_Destroy(header->diagnostics, coreStack());
  header->diagnostics = nullptr;
  header->diagnosticCount = 0;
  CCCNTXT_ClearPendingProperties(header);
}

// Memory of the caller is only forgotten, not freed. The owned flag survives, so a column buffer
// freed here can grow again at the next CCCNTXT_Var_Grow.
void freeVarBuffer(CCCNTXT_VarBuffer* b) {
  if (b->owned) MMFLAT_FREE(b->pointer, nullptr);
  b->pointer = nullptr;
  b->capacity = 0;
  b->used = 0;
}

// The transliterator is left open: it belongs to the connection or its cache, and other columns
// may share it.
void freeDescriptor(CCCNTXT_VarDesc* d) {
  if (d == nullptr) return;
  freeVarBuffer(&d->data);
  freeVarBuffer(&d->lengths);
  freeVarBuffer(&d->indicators);
  STR_Free(&d->name, nullptr);
  MMFLAT_FREE(d, nullptr);
}

void freeDescriptorArray(CCCNTXT_VarDesc**& array, int32_t& count) {
  for (int32_t i = 0; i < count; ++i) freeDescriptor(array[i]);
  MMFLAT_FREE(array, nullptr);
  array = nullptr;
  count = 0;
}

void freeDescriptionSet(CCCNTXT_DescriptionSet* set) {
  MMFLAT_FREE(set->records, nullptr);
  STRBAG_Destroy(static_cast<STRBAG_Bag*>(set->bag));
  set->records = nullptr;
  set->bag = nullptr;
  set->received = 0;
  set->count = 0;
}

// Only a column without caller storage gets a buffer of our own. A parameter with a null pointer
// stays null and unowned, so growBuffer allocates nothing for it.
void setOwned(CCCNTXT_VarBuffer* b, void* pointer, bool column) {
  b->pointer = pointer;
  b->capacity = 0;
  b->used = 0;
  b->owned = column && pointer == nullptr ? 1 : 0;
}

/* Grows an owned buffer so that `need` more units fit; units of `unit` bytes. */
int growBuffer(CCCNTXT_VarBuffer* b, uint64_t needMore, uint64_t growBy, uint64_t unit) {
  // Storage of the caller is never resized, and its capacity of 0 is no limit. For an owned buffer
  // with values of 60 bytes, the first call finds 0 + 60 above 0 and asks for 600; with used
  // advancing by 60 a row, the next growth, to 1200, comes when used has reached 600.
  if (!b->owned || uint64_t(b->used) + needMore <= b->capacity) return CTXT_OK;
  uint64_t capacity = uint64_t(b->used) + growBy;
  // The count must fit the 32-bit field and the bytes one memory block. Testing the count first
  // keeps the product within 64 bits.
  if (capacity > 0xFFFFFFFFu || capacity * unit > MMFLAT_MAX_BLOCK || capacity * unit == 0) return CTXT_ERR_LIMIT;
  void* p = MMFLAT_REALLOC(b->pointer, size_t(capacity * unit), coreStack());
  if (p == nullptr) {
    CCU_ErrorStack_Dump(coreStack());
    return CTXT_ERR_MEMORY;
  }
  // Changed only after the reallocation succeeded, so a failure leaves pointer and capacity as
  // they were.
  b->pointer = p;
  b->capacity = uint32_t(capacity);
  return CTXT_OK;
}

}  // namespace

/* ---- handle table ---- */

int CTXT_Init() {
  if (table != nullptr) return CTXT_OK;
  COLL_ArrayParams params{5, 5};
  if (COLL_Alloc(&table, COLL_KIND_ARRAY, &params, coreStack()) != 0) {
    CCU_ErrorStack_Dump(coreStack());
    return CTXT_ERR_COLLECTION;
  }
  return CTXT_OK;
}

int CTXT_IsReady() { return table != nullptr ? 1 : 0; }

// The limit can only be lowered: 0 or anything above CTXT_HANDLE_LIMIT selects the default.
void CTXT_SetHandleLimit(uint32_t limit) { handleLimit = limit == 0 || limit > CTXT_HANDLE_LIMIT ? CTXT_HANDLE_LIMIT : limit; }

int CTXT_SetDestructor(int32_t slot, CTXT_Destructor destructor) {
  if (slot < 1 || slot > 6) return CTXT_ERR_SLOT;
  destructors[slot] = destructor;
  return CTXT_OK;
}

int CTXT_CountEntries() {
  int n = 0;
  if (table == nullptr) return 0;
  int found = 0;
  int32_t cursor = 0;
  void* payload = nullptr;
  COLL_GetFirst(table, &found, &cursor, &payload, coreStack());
  while (found) {
    ++n;
    COLL_GetNext(table, &found, &cursor, &payload, coreStack());
  }
  return n;
}

// On failure the context stays the caller's to free; only the entry made here is undone. On
// success the entry holds it and its destructor will free it.
int CTXT_Handle_Add(uint32_t type, CTXT_Entry* parent, const char* name, void* context, CTXT_Entry** entry) {
  if (entry != nullptr) *entry = nullptr;
  if (table == nullptr || entry == nullptr) return CTXT_ERR_COLLECTION;
  if (type < CTXT_TYPE_CONNECTION || type > CTXT_TYPE_CURSOR) return CTXT_ERR_TYPE;
  // Enforces the three levels: a connection has no parent, and any other type needs a parent of
  // the type just above it.
  if (type == CTXT_TYPE_CONNECTION ? parent != nullptr : (parent == nullptr || parent->type != type - 1))
    return CTXT_ERR_PARENT;
  auto* e = static_cast<CTXT_Entry*>(MMFLAT_CALLOC(sizeof(CTXT_Entry), coreStack()));
  if (e == nullptr) {
    CCU_ErrorStack_Dump(coreStack());
    return CTXT_ERR_MEMORY;
  }
  STR_Init(&e->name);
  if (name != nullptr && *name != '\0' && STR_Set(&e->name, name, coreStack()) != 0) {
    CCU_ErrorStack_Dump(coreStack());
    MMFLAT_FREE(e, nullptr);
    return CTXT_ERR_MEMORY;
  }
  int32_t index = -1;
  if (COLL_AddEntry(table, &index, e, coreStack()) != 0) {
    ERRLIB_Error* last = nullptr;
    bool memory = ERRLIB_ErrorStack_PeekLast(coreStack(), &last) == 0 && last != nullptr &&
                  last->Origin == ERRLIB_ORIGIN_MEMORY;
    CCU_ErrorStack_Dump(coreStack());
    STR_Free(&e->name, nullptr);
    MMFLAT_FREE(e, nullptr);
    return memory ? CTXT_ERR_MEMORY : CTXT_ERR_COLLECTION;
  }
  // The index is known only after the entry went in, so a refused one is taken out again. With a
  // limit of 100 the last handle given is 99: index 98 passes, index 99 does not.
  if (uint32_t(index) + 1 >= handleLimit) {
    COLL_DeleteEntry(table, index, nullptr, coreStack());
    STR_Free(&e->name, nullptr);
    MMFLAT_FREE(e, nullptr);
    return CTXT_ERR_FULL;
  }
  e->type = type;
  e->handle = uint16_t(index + 1);
  e->parent = parent;
  e->context = context;
  *entry = e;
  return CTXT_OK;
}

int CTXT_Handle_Find(uint16_t handle, CTXT_Entry** entry) {
  *entry = nullptr;
  // Range and slot marker are checked by hand first, so a stale or made-up handle is turned away
  // before COLL_FindEntry is asked.
  if (table == nullptr || handle == 0 || int32_t(handle) > table->slotCount) return CTXT_ERR_COLLECTION;
  void* payload = nullptr;
  if (table->slots[handle - 1].marker != COLL_SLOT_USED) return CTXT_ERR_COLLECTION;
  if (COLL_FindEntry(table, int32_t(handle) - 1, &payload, coreStack()) != 0 || payload == nullptr) {
    // An unknown handle is an ordinary answer and must leave no record on the shared stack.
    ERRLIB_ErrorStack_Clear(coreStack());
    return CTXT_ERR_COLLECTION;
  }
  *entry = static_cast<CTXT_Entry*>(payload);
  return CTXT_OK;
}

// Frees the subtree, the context and the entry itself, but not the entry's own slot, which is left
// to CTXT_Handle_Destroy.
int CTXT_Entry_Destroy(CTXT_Entry* entry) {
  if (entry == nullptr) return CTXT_ERR_COLLECTION;
  if (entry->type != CTXT_TYPE_CURSOR) {
    // Children hold a pointer to this entry and may borrow the connection's transliterators, so
    // they go while both still exist.
    for (CTXT_Entry* child : childrenOf(entry)) CTXT_Handle_Destroy(child);
  }
  // Must agree with CCCNTXT_RegisterDestructors, which fills slots 4, 5 and 6 for connection,
  // logon and cursor.
  CTXT_Destructor destroy = destructors[3 + entry->type];
  if (destroy != nullptr && entry->context != nullptr) destroy(entry->context);
  entry->context = nullptr;
  STR_Free(&entry->name, nullptr);
  MMFLAT_FREE(entry, nullptr);
  return CTXT_OK;
}

int CTXT_Handle_Destroy(CTXT_Entry* entry) {
  if (entry == nullptr || table == nullptr) return CTXT_ERR_COLLECTION;
  // Read now, because CTXT_Entry_Destroy frees the entry.
  int32_t index = int32_t(entry->handle) - 1;
  int rc = CTXT_Entry_Destroy(entry);
  /* The slot is freed last: while a connection's destructor waits for its session to close,
  ** the handle still names it (closing), so it cannot be handed out again meanwhile. */
  if (COLL_DeleteEntry(table, index, nullptr, coreStack()) != 0) {
    CCU_ErrorStack_Dump(coreStack());
    return CTXT_ERR_COLLECTION;
  }
  return rc;
}

int CTXT_DestroyAll() {
  if (table == nullptr) return CTXT_OK;
  // Only connections need destroying here; each takes its logons and cursors with it. The table is
  // then freed and nulled, so CTXT_Init can build a new one.
  for (CTXT_Entry* connection : childrenOf(nullptr))
    if (connection->type == CTXT_TYPE_CONNECTION) CTXT_Handle_Destroy(connection);
  COLL_Free(table, coreStack());
  table = nullptr;
  return CTXT_OK;
}

int32_t CCU_DestroyAllHandles() {
  // Tells CCCNTXT_Disconnect to leave the security state alone; CCCNTXT_Connection_Destroy still
  // frees it near its end.
  CCCNTXT_Exiting = true;
  int rc = CTXT_DestroyAll();
  CCCNTXT_Exiting = false;
  return CCU_MapHandleResult(rc);
}

/* ---- contexts ---- */

int CCCNTXT_RegisterDestructors() {
  int rc = CTXT_Init();
  if (rc == CTXT_OK) rc = CTXT_SetDestructor(4, CCCNTXT_Connection_Destroy);
  if (rc == CTXT_OK) rc = CTXT_SetDestructor(5, CCCNTXT_Logon_Destroy);
  if (rc == CTXT_OK) rc = CTXT_SetDestructor(6, CCCNTXT_Cursor_Destroy);
  return CCU_MapHandleResult(rc);
}

CCCNTXT_Connection* CCCNTXT_ConnectionOf(CCCNTXT_Header* context) {
  if (context == nullptr || context->entry == nullptr) return nullptr;
  CTXT_Entry* e = context->entry;
  while (e->parent != nullptr) e = e->parent;
  return e->type == CTXT_TYPE_CONNECTION ? static_cast<CCCNTXT_Connection*>(e->context) : nullptr;
}

int CCCNTXT_Connection_Create(const char* name, CCCNTXT_Connection** out) {
  *out = nullptr;
  CCU_Globals& g = CCU_State();
  // Zeroed memory matters: after a failure below, CCCNTXT_Connection_Destroy runs on whatever part
  // has been built and tells by null fields what to skip.
  auto* c = static_cast<CCCNTXT_Connection*>(MMFLAT_CALLOC(sizeof(CCCNTXT_Connection), g.stack));
  if (c == nullptr) {
    CCU_ErrorStack_Dump(g.stack);
    return CTXT_ERR_MEMORY;
  }
  c->messageSize = 32000;
  /* Finite by default: a server that accepts TCP and then stays silent must not hold a connect
  ** forever.  0x7fffffff set through the property still means no limit. */
  c->connectTimeout = CCCNTXT_DEFAULT_CONNECT_TIMEOUT;
  c->chainMode = 1;
  c->capabilities = 2047;
  c->encryptionMode = 11;
  c->serverValue = -1;
  // Done before the first step that can fail, since the destructor frees these strings. A string
  // added here belongs in the matching list there too.
  for (STR_String* s : {&c->host, &c->port, &c->serverDataSource, &c->ldapEntry, &c->conversation,
                        &c->clientCodePage, &c->serverCodePage, &c->logonCodePage, &c->otherCodePage,
                        &c->objectKey, &c->operation, &c->cipherSuites, &c->sslVersions, &c->sslSetting30,
                        &c->sslSetting33, &c->applicationName})
    STR_Init(s);
  int rc = initHeader(&c->header);
  if (rc == CTXT_OK && (ERRLIB_ErrorStack_Create(&c->userStack) != 0 ||
                        ERRLIB_ErrorStack_Create(&c->internalStack) != 0 || STRM_Create(&c->stream) != 0))
    rc = CTXT_ERR_MEMORY;
  if (rc == CTXT_OK && (g.sessions == nullptr || SESMGR_Session_Create(g.sessions, &c->session, g.stack) != 0)) {
    CCU_ErrorStack_Dump(g.stack);
    rc = CTXT_ERR_MEMORY;
  }
  CTXT_Entry* entry = nullptr;
  // Has to be the last step that can fail: once the table holds the record, destroying it directly
  // would leave a handle pointing at freed memory.
  if (rc == CTXT_OK) rc = CCU_MapHandleResult(CTXT_Handle_Add(CTXT_TYPE_CONNECTION, nullptr, name, c, &entry));
  if (rc != CTXT_OK) {
    CCCNTXT_Connection_Destroy(c);
    return rc;
  }
  c->header.entry = entry;
  *out = c;
  return CTXT_OK;
}

namespace {

/* A logon or cursor: its record, its header and its handle under the parent, or nothing. */
template <typename T>
int createChild(uint32_t type, CTXT_Entry* parent, const char* name, void (*prepare)(T*), void (*destroy)(void*),
                T** out) {
  *out = nullptr;
  auto* child = static_cast<T*>(MMFLAT_CALLOC(sizeof(T), coreStack()));
  if (child == nullptr) {
    CCU_ErrorStack_Dump(coreStack());
    return CTXT_ERR_MEMORY;
  }
  // Runs before initHeader, so that the destroy callback finds its strings initialised if that
  // fails.
  if (prepare != nullptr) prepare(child);
  int rc = initHeader(&child->header);
  CTXT_Entry* entry = nullptr;
  if (rc == CTXT_OK) rc = CCU_MapHandleResult(CTXT_Handle_Add(type, parent, name, child, &entry));
  if (rc != CTXT_OK) {
    destroy(child);
    return rc;
  }
  child->header.entry = entry;
  *out = child;
  return CTXT_OK;
}

void prepareCursor(CCCNTXT_Cursor* k) {
  STR_Init(&k->deferredText);
  STR_Init(&k->deferredCursorName);
  k->moreRows = 1;
}

}  // namespace

int CCCNTXT_Logon_Create(CTXT_Entry* connection, const char* name, CCCNTXT_Logon** out) {
  return createChild<CCCNTXT_Logon>(CTXT_TYPE_LOGON, connection, name, nullptr, CCCNTXT_Logon_Destroy, out);
}

int CCCNTXT_Cursor_Create(CTXT_Entry* logon, const char* name, CCCNTXT_Cursor** out) {
  return createChild<CCCNTXT_Cursor>(CTXT_TYPE_CURSOR, logon, name, prepareCursor, CCCNTXT_Cursor_Destroy, out);
}

// Frees the context along with its handle and children, so the caller's pointer is dead when this
// returns.
int CCCNTXT_ReleaseHandle(CCCNTXT_Header* context) {
  if (context == nullptr || context->entry == nullptr) return CTXT_ERR_COLLECTION;
  return CCU_MapHandleResult(CTXT_Handle_Destroy(context->entry));
}

void CCCNTXT_Disconnect(CCCNTXT_Connection* c) {
  // Set before the lock is given up: from here the validators answer busy, so other threads cannot
  // start a verb on this connection while the session closes.
  c->closing = 1;
  // The session may take a while to close, and holding the core lock meanwhile would block the
  // other connections. What Release returned goes to Retake, which pairs the two.
  bool released = CCU_CoreLock_Release();
  int rc = SESMGR_Session_Disconnect(c->session, c->internalStack, c->userStack);
  CCU_CoreLock_Retake(released);
  // A failed disconnect is only dumped: teardown carries on regardless, and the caller gets no
  // status.
  if (rc != 0) {
    CCU_ErrorStack_Dump(c->internalStack);
    CCU_ErrorStack_Dump(c->userStack);
  }
  if (!CCCNTXT_Exiting) CCCNTXT_FreeSecurity(c);
  c->connected = 0;
}

// The order matters: buffers and stream first, then the disconnect, then the session, then the SSL
// context, then the stacks the disconnect wrote to, and last the transliterators, strings and
// security state.
void CCCNTXT_Connection_Destroy(void* context) {
  auto* c = static_cast<CCCNTXT_Connection*>(context);
  if (c == nullptr) return;
  c->closing = 1;
  ERRLIB_ErrorStack* stack = coreStack();
  freeHeader(&c->header);
  DES_DestroyContext(c->outgoingDes);
  DES_DestroyContext(c->incomingDes);
  ByteSwap_DestroyContext(c->substitution);
  ByteSwap_DestroyContext(c->substitution2);
  c->outgoingDes = c->incomingDes = nullptr;
  c->substitution = c->substitution2 = nullptr;
  if (c->messageBuffer != nullptr && BUFMGR_Buf_Free(c->messageBuffer, stack) != 0) CCU_ErrorStack_Dump(stack);
  c->messageBuffer = nullptr;
  STRM_Destroy(c->stream);
  c->stream = nullptr;
  // A record that never connected, such as one from a failed create, skips the network part.
  if (c->connected) CCCNTXT_Disconnect(c);
  if (c->session != nullptr && SESMGR_Session_Destroy(c->session, stack) != 0) CCU_ErrorStack_Dump(stack);
  c->session = nullptr;
  /* Only now: the session referred to the SSL context until it was destroyed. */
  CL_SSL_Release(c);
  if (c->userStack != nullptr) ERRLIB_ErrorStack_Destroy(c->userStack);
  if (c->internalStack != nullptr) ERRLIB_ErrorStack_Destroy(c->internalStack);
  /* The connection's own transliterator normally comes from its cache, which closes it. */
  if (c->translit != nullptr && !CCLDXLIT_CacheOwns(c->translitCache, c->translit)) TRANSLIT_Close(c->translit);
  c->translit = nullptr;
  // After the ownership test above, which needs the cache intact; freeing the cache closes the
  // transliterators it holds.
  CCLDXLIT_FreeCache(&c->translitCache);
  if (c->passThrough != nullptr) TRANSLIT_Close(c->passThrough);
  for (STR_String* s : {&c->host, &c->port, &c->serverDataSource, &c->ldapEntry, &c->conversation,
                        &c->clientCodePage, &c->serverCodePage, &c->logonCodePage, &c->otherCodePage,
                        &c->objectKey, &c->operation, &c->cipherSuites, &c->sslVersions, &c->sslSetting30,
                        &c->sslSetting33, &c->applicationName})
    STR_Free(s, nullptr);
  CCCNTXT_FreeSecurity(c);
  MMFLAT_FREE(c, nullptr);
}

void CCCNTXT_Logon_Destroy(void* context) {
  auto* l = static_cast<CCCNTXT_Logon*>(context);
  if (l == nullptr) return;
  freeHeader(&l->header);
  MMFLAT_FREE(l->columnLayout.attributes, nullptr);
  MMFLAT_FREE(l->parameterLayout.attributes, nullptr);
  MMFLAT_FREE(l, nullptr);
}

void CCCNTXT_Cursor_Destroy(void* context) {
  auto* k = static_cast<CCCNTXT_Cursor*>(context);
  if (k == nullptr) return;
  freeHeader(&k->header);
  STRM_Destroy(k->fetchStream);
  k->fetchStream = nullptr;
  CCFETCH_FreePartial(k);
  freeDescriptionSet(&k->columnDescriptions);
  freeDescriptionSet(&k->parameterDescriptions);
  CCCNTXT_FreeVars(k, 0);
  CCPBIND_FreePieces(k);
  CCLDXLIT_FreeCache(&k->pieceTranslitCache);
  STR_Free(&k->deferredText, nullptr);
  STR_Free(&k->deferredCursorName, nullptr);
  MMFLAT_FREE(k, nullptr);
}

/* ---- validators ---- */

int CCCNTXT_CheckHandleType(LAMBIC_VerbCall* call, uint32_t type, bool clear, bool busyCheck) {
  CTXT_Entry* entry = nullptr;
  // Type 0 accepts a handle of any kind. No diagnostic can be posted for a bad handle, as there is
  // no context to hold it; only the result tells.
  if (CTXT_Handle_Find(call->request->handle, &entry) != CTXT_OK || entry->context == nullptr ||
      (type != 0 && entry->type != type)) {
    CCU_Result_Set(call->request->result, LAMBIC_INVALID_HANDLE);
    return CL_FAILED;
  }
  CTXT_Entry* top = entry;
  while (top->parent != nullptr) top = top->parent;
  // Checks the shape of the path, not just its end: a logon sits directly below the connection and
  // a cursor exactly two levels below.
  if (top->type != CTXT_TYPE_CONNECTION || top->context == nullptr ||
      (entry->type == CTXT_TYPE_LOGON && entry->parent != top) ||
      (entry->type == CTXT_TYPE_CURSOR && (entry->parent == nullptr || entry->parent->parent != top))) {
    CCU_Result_Set(call->request->result, LAMBIC_INVALID_HANDLE);
    return CL_FAILED;
  }
  auto* connection = static_cast<CCCNTXT_Connection*>(top->context);
  /* A connection being torn down is busy for good: its memory goes once the session is closed. */
  if (connection->closing || (busyCheck && connection->busy)) {
    CCU_Result_Set(call->request->result, LAMBIC_BUSY);
    return CL_FAILED;
  }
  call->connection = connection;
  call->handleContext = static_cast<CCCNTXT_Header*>(entry->context);
  // Only after the busy test, so a refused verb does not wipe the diagnostics of the one still
  // running.
  if (clear) CCU_ClearDiagnostics(call->handleContext);
  // Here CL_QUEUED means that the verb may go on; nothing has been queued.
  return CL_QUEUED;
}

int CCCNTXT_CheckAnyHandle(LAMBIC_VerbCall* call, bool clear, bool busyCheck) {
  return CCCNTXT_CheckHandleType(call, 0, clear, busyCheck);
}

int CCCNTXT_CheckConnection(LAMBIC_VerbCall* call) {
  return CCCNTXT_CheckHandleType(call, CTXT_TYPE_CONNECTION, true, true);
}

int CCCNTXT_CheckLogon(LAMBIC_VerbCall* call) { return CCCNTXT_CheckHandleType(call, CTXT_TYPE_LOGON, true, true); }

int CCCNTXT_CheckCursor(LAMBIC_VerbCall* call) { return CCCNTXT_CheckHandleType(call, CTXT_TYPE_CURSOR, true, true); }

/* ---- diagnostics ---- */

void CCU_ClearDiagnostics(CCCNTXT_Header* context) {
  if (context == nullptr) return;
  if (context->diagnostics != nullptr && DIAGL_Clear(context->diagnostics, coreStack()) != 0)
    CCU_ErrorStack_Dump(coreStack());
  context->diagnosticCount = 0;
}

namespace {

void appendRecord(CCCNTXT_Header* context, const char* text, uint32_t number, uint16_t source, uint32_t verb) {
  // A null context is legitimate: CL_GetDiagnostic nulls call->handleContext so that it cannot add
  // records to the list it is reading.
  if (context == nullptr || context->diagnostics == nullptr) return;
  DIAGL_Record* record = nullptr;
  // The extra byte is for the terminator; longer texts are cut to CCCNTXT_DIAG_TEXT_MAX bytes
  // below.
  if (DIAGL_AddRecord(context->diagnostics, CCCNTXT_DIAG_TEXT_MAX + 1, &record, coreStack()) != 0 ||
      record == nullptr) {
    CCU_ErrorStack_Dump(coreStack());
    return;
  }
  size_t n = text != nullptr ? strnlen(text, CCCNTXT_DIAG_TEXT_MAX) : 0;
  if (n > 0) std::memcpy(record->text, text, n);
  record->text[n] = '\0';
  record->messageNumber = number;
  record->firstCode = source;
  record->secondCode = 2;
  record->verb = verb;
  record->valueA = 0;
  record->valueB = 0;
  // Raised only for a record really added, as CL_GetDiagnostic uses it as the upper bound for
  // record numbers.
  context->diagnosticCount += 1;
}

uint32_t globalNumber(int32_t origin, int32_t id) {
  uint32_t number = 0;
  // When no number can be formed the record is still posted, with number 0, and the error is
  // dropped.
  if (MSGMGR_CVMsgNr_Generate(origin, id, &number, coreStack()) != 0) {
    ERRLIB_ErrorStack_Clear(coreStack());
    return 0;
  }
  return number;
}

}  // namespace

// The record goes to whichever context the validator found, marked source 1;
// CCCNTXT_PostErrorStack and CCCNTXT_PostTgssStatus mark theirs 2.
void CCCNTXT_PostDiag(LAMBIC_VerbCall* call, uint32_t number, uint32_t verb, const char* text) {
  CCU_Result_Set(call->request->result, LAMBIC_ERROR);
  appendRecord(call->handleContext, text, globalNumber(ERRLIB_ORIGIN_KTCLIENT, int32_t(number)), 1, verb);
}

void CCCNTXT_PostDiagCode(LAMBIC_VerbCall* call, uint32_t number, uint32_t verb, const MSGMGR_Args* arguments) {
  char text[CCU_MESSAGE_SIZE];
  text[0] = '\0';
  CCU_GetMessage(number, ERRLIB_ORIGIN_KTCLIENT, text, arguments);
  CCCNTXT_PostDiag(call, number, verb, text);
}

void CCCNTXT_PostErrorStack(LAMBIC_VerbCall* call, ERRLIB_ErrorStack* stack) {
  if (call->connection != nullptr) call->connection->connectionFailure = 1;
  CCU_Result_Set(call->request->result, LAMBIC_ERROR);
  if (stack == nullptr) return;
  ERRLIB_Error* record = nullptr;
  // Drains from the oldest error on, so diagnostic numbers follow the order of events. Each popped
  // record is ours and is destroyed once its text has been copied.
  while (ERRLIB_ErrorStack_PopFirst(stack, &record) == 0 && record != nullptr) {
    char text[CCU_MESSAGE_SIZE];
    text[0] = '\0';
    MSGMGR_Arg argument = MSGMGR_TextArg(record->Params);
    MSGMGR_Args arguments{&argument, record->Params != nullptr ? 1u : 0u};
    CCU_GetMessage(uint32_t(record->Id), record->Origin, text, &arguments);
    appendRecord(call->handleContext, text, globalNumber(record->Origin, record->Id), 2, call->request->verb);
    ERRLIB_Error_Destroy(record, stack);
    record = nullptr;
  }
  ERRLIB_ErrorStack_Clear(stack);
}

void CCCNTXT_PostTgssStatus(LAMBIC_VerbCall* call, void* securityContext, uint32_t major, uint32_t minor) {
  CCU_Result_Set(call->request->result, LAMBIC_ERROR);
  char text[CCU_MESSAGE_SIZE];
  text[0] = '\0';
  TGSS_DisplayStatus(static_cast<TGSS_SecContext*>(securityContext), CCU_State().messages, 0, major, minor, text,
                     sizeof text);
  uint32_t number = 0;
  TGSS_MajorToGlobalMsgNo(major, &number);
  appendRecord(call->handleContext, text, number, 2, call->request->verb);
}

// The context goes before the switch it was acquired from. Fields are nulled throughout, so a
// second call, as from CCCNTXT_Connection_Destroy after a disconnect, finds nothing to delete.
void CCCNTXT_FreeSecurity(CCCNTXT_Connection* c) {
  uint32_t minor = 0;
  auto* sec = static_cast<TGSS_SecContext*>(c->securityContext);
  if (sec != nullptr) {
    TGSS_ReleaseOutput(sec, &minor);
    TGSS_DeleteSecContext(sec, &minor);
  }
  c->securityContext = nullptr;
  TGSS_Context_Destroy(static_cast<TGSS_Context*>(c->securitySwitch), nullptr);
  c->securitySwitch = nullptr;
  MMFLAT_FREE(c->securityMechanism, nullptr);
  c->securityMechanism = nullptr;
  if (c->token != nullptr) explicit_bzero(c->token, c->tokenLength);
  MMFLAT_FREE(c->token, nullptr);
  c->token = nullptr;
  c->tokenLength = 0;
}

int CL_GetDiagnostic(LAMBIC_VerbCall* call) {
  LAMBIC_Request* r = call->request;
  // Does not clear, since the old diagnostics are what the caller came for. The expected handle
  // type comes from the request, and 0 accepts any.
  if (CCCNTXT_CheckHandleType(call, r->small, false, true) != CL_QUEUED) return CL_FAILED;
  CCCNTXT_Header* context = call->handleContext;
  call->handleContext = nullptr;  /* this verb never adds diagnostics of its own */
  auto number = int32_t(r->args[0]);
  auto* record = reinterpret_cast<CCCNTXT_DiagRecord*>(r->args[1]);
  auto* count = reinterpret_cast<int32_t*>(r->args[2]);
  if (record == nullptr && count == nullptr) return CL_DONE;
  int32_t n = context->diagnosticCount;
  // With nothing stored, asking for the count succeeds with 0 but asking for a record fails.
  if (n == 0) {
    if (count != nullptr) *count = 0;
    if (record != nullptr) {
      CCU_Result_Set(r->result, LAMBIC_ERROR);
      return CL_FAILED;
    }
    return CL_DONE;
  }
  // Written before the number is checked: with 3 records, a request for number 4 fails but still
  // learns the count.
  if (count != nullptr) *count = n;
  if (record == nullptr) return CL_DONE;
  if (number < 1 || number > n) {
    CCU_Result_Set(r->result, LAMBIC_ERROR);
    return CL_FAILED;
  }
  // The context is passed on its own because call->handleContext is null by now.
  if (CL_FindDiagnostic(call, context) != 0) {
    CCU_Result_Set(r->result, LAMBIC_ERROR);
    return CL_FAILED;
  }
  return CL_DONE;
}

int CL_FindDiagnostic(LAMBIC_VerbCall* call, CCCNTXT_Header* context) {
  LAMBIC_Request* r = call->request;
  auto number = int32_t(r->args[0]);
  auto* record = reinterpret_cast<CCCNTXT_DiagRecord*>(r->args[1]);
  if (context == nullptr || record == nullptr || number < 1) return 2;
  uint8_t found = 0;
  DIAGL_Record* stored = nullptr;
  if (DIAGL_FindByNumber(context->diagnostics, uint32_t(number), &found, &stored, coreStack()) != 0 || !found ||
      stored == nullptr) {
    CCU_ErrorStack_Dump(coreStack());
    return 2;
  }
  size_t length = stored->text != nullptr ? strnlen(stored->text, CCCNTXT_DIAG_TEXT_MAX) : 0;
  if (length > 0) std::memcpy(record->text, stored->text, length);
  record->text[length] = '\0';
  record->messageNumber = int32_t(stored->messageNumber);
  record->sourceKind = stored->firstCode;
  record->severity = stored->secondCode;
  record->verb = stored->verb;
  record->valueA = int32_t(stored->valueA);
  record->valueB = int32_t(stored->valueB);
  return 0;
}

/* ---- descriptors ---- */

int CCCNTXT_DefineVar(CCCNTXT_Cursor* cursor, const CL_VarDef* definition, CCCNTXT_VarDesc** descriptor) {
  // The cursor owns the new descriptor; the pointer handed out is borrowed and dies with
  // CCCNTXT_FreeVars. A failure leaves the cursor's descriptors and counts as they were.
  if (descriptor != nullptr) *descriptor = nullptr;
  if (!CCU_DataType_IsValid(definition->dataType)) return CTXT_ERR_FULL;
  auto size = int32_t(definition->length);
  if (!CCU_DataType_CheckSize(definition->dataType, &size)) return CTXT_ERR_COLLECTION;
  uint16_t kind = definition->kind;
  bool column = kind == 1;
  if (!column && kind != 2 && kind != 5 && kind != 6) return CTXT_ERR_PARENT;
  CCCNTXT_Connection* connection = CCCNTXT_ConnectionOf(&cursor->header);
  TRANSLIT_Handle* translit =
      definition->dataType == 4 ? CCU_GetColumnTranslit(connection, definition->codePageName) : nullptr;
  // Bytes to allow per character; it stays 1 without a transliterator or when that gives no
  // positive size.
  uint32_t characterSize = 1;
  if (translit != nullptr && translit->ops.aLargest != nullptr) {
    int32_t largest = translit->ops.aLargest(translit);
    if (largest > 0) characterSize = uint32_t(largest);
  }
  // Computed in 64 bits so the limit test sees the true product: a size of 20 with 3 bytes per
  // character gives 60.
  uint64_t valueSize = uint64_t(CCU_DataType_GetSize(definition->dataType, definition->length, 1)) *
                       (definition->dataType == 4 ? characterSize : 1);
  if (valueSize > MMFLAT_MAX_BLOCK) return CTXT_ERR_LIMIT;

  auto* d = static_cast<CCCNTXT_VarDesc*>(MMFLAT_CALLOC(sizeof(CCCNTXT_VarDesc), coreStack()));
  if (d == nullptr) {
    CCU_ErrorStack_Dump(coreStack());
    return CTXT_ERR_MEMORY;
  }
  STR_Init(&d->name);
  if (definition->name != nullptr && STR_Set(&d->name, definition->name, coreStack()) != 0) {
    CCU_ErrorStack_Dump(coreStack());
    freeDescriptor(d);
    return CTXT_ERR_MEMORY;
  }
  CCCNTXT_VarDesc**& array = column ? cursor->columns : cursor->parameters;
  int32_t& count = column ? cursor->columnCount : cursor->parameterCount;
  auto** grown = static_cast<CCCNTXT_VarDesc**>(
      MMFLAT_REALLOC(array, sizeof(CCCNTXT_VarDesc*) * size_t(count + 1), coreStack()));
  if (grown == nullptr) {
    CCU_ErrorStack_Dump(coreStack());
    freeDescriptor(d);
    return CTXT_ERR_MEMORY;
  }
  array = grown;
  d->unsent = 1;
  // Numbers start at 1, and CCCNTXT_GetVar finds the descriptor again at number - 1.
  d->number = uint16_t(count + 1);
  d->kind = kind;
  d->dataType = definition->dataType;
  d->length = definition->length;
  d->valueSize = uint32_t(valueSize);
  setOwned(&d->data, definition->data, column);
  setOwned(&d->lengths, definition->lengths, column);
  setOwned(&d->indicators, definition->indicators, column);
  d->attribute = definition->attribute;
  d->callerNumber = definition->callerNumber;
  d->value1 = definition->value1;
  d->value2 = definition->value2;
  d->translit = translit;
  array[count] = d;
  count += 1;
  if (kind == 5 || kind == 6) cursor->outputParameters = 1;
  if (descriptor != nullptr) *descriptor = d;
  return CTXT_OK;
}

int CCCNTXT_GetVar(CCCNTXT_Cursor* cursor, uint16_t number, uint16_t kind, CCCNTXT_VarDesc** descriptor) {
  *descriptor = nullptr;
  if (kind != 1 && kind != 2 && kind != 5 && kind != 6) return CTXT_ERR_PARENT;
  // Kinds 2, 5 and 6 lead to the same array, and the stored kind is not compared: asking with kind
  // 2 for a number defined as 5 still finds it.
  int32_t count = kind == 1 ? cursor->columnCount : cursor->parameterCount;
  if (number < 1 || number > count) return CTXT_ERR_RANGE;
  *descriptor = (kind == 1 ? cursor->columns : cursor->parameters)[number - 1];
  return CTXT_OK;
}

int CCCNTXT_FindVarByName(CCCNTXT_Cursor* cursor, const char* name, uint16_t kind, CCCNTXT_VarDesc** descriptor) {
  *descriptor = nullptr;
  if (kind != 1 && kind != 2 && kind != 5 && kind != 6) return CTXT_ERR_PARENT;
  int32_t count = kind == 1 ? cursor->columnCount : cursor->parameterCount;
  CCCNTXT_VarDesc** array = kind == 1 ? cursor->columns : cursor->parameters;
  for (int32_t i = 0; i < count; ++i) {
    const char* own = STR_Get(&array[i]->name);
    // Unlike CCCNTXT_GetVar this compares the kind too. A null name matches nothing, and of two
    // equal names the one defined first wins.
    if (array[i]->kind == kind && own != nullptr && name != nullptr && std::strcmp(own, name) == 0) {
      *descriptor = array[i];
      return CTXT_OK;
    }
  }
  return CTXT_ERR_NOT_FOUND;
}

int CCCNTXT_Var_SetBuffers(CCCNTXT_VarDesc* d, void* data, int32_t* lengths, int32_t* indicators) {
  bool column = d->kind == 1;
  // Old memory of our own goes before the new pointers come in, while the owned flags still
  // describe it. Null for a column goes back to a buffer of our own.
  freeVarBuffer(&d->data);
  freeVarBuffer(&d->lengths);
  freeVarBuffer(&d->indicators);
  setOwned(&d->data, data, column);
  setOwned(&d->lengths, lengths, column);
  setOwned(&d->indicators, indicators, column);
  return CTXT_OK;
}

// Makes room for one more row and points at the next free place in each buffer; it does not
// advance used, which is left to the caller. A later call may move an owned buffer, so earlier
// pointers do not last.
int CCCNTXT_Var_Grow(CCCNTXT_VarDesc* d, void** data, int32_t** length, int32_t** indicator) {
  // Data is counted in bytes, lengths and indicators in elements, so ten rows of 60-byte values
  // mean 600 bytes and twice ten integers.
  int rc = growBuffer(&d->data, d->valueSize, uint64_t(10) * d->valueSize, 1);
  if (rc == CTXT_OK) rc = growBuffer(&d->lengths, 1, 10, sizeof(int32_t));
  if (rc == CTXT_OK) rc = growBuffer(&d->indicators, 1, 10, sizeof(int32_t));
  if (rc != CTXT_OK) return rc;
  if (data != nullptr)
    *data = d->data.pointer != nullptr ? static_cast<uint8_t*>(d->data.pointer) + d->data.used : nullptr;
  if (length != nullptr)
    *length = d->lengths.pointer != nullptr ? static_cast<int32_t*>(d->lengths.pointer) + d->lengths.used : nullptr;
  if (indicator != nullptr)
    *indicator = d->indicators.pointer != nullptr ? static_cast<int32_t*>(d->indicators.pointer) + d->indicators.used
                                                  : nullptr;
  return CTXT_OK;
}

int CCCNTXT_FreeVars(CCCNTXT_Cursor* cursor, int32_t which) {
  if (which < 0 || which > 2) return CTXT_ERR_PARENT;
  if (which == 0 || which == 1) freeDescriptorArray(cursor->columns, cursor->columnCount);
  if (which == 0 || which == 2) {
    freeDescriptorArray(cursor->parameters, cursor->parameterCount);
    cursor->outputParameters = 0;
  }
  return CTXT_OK;
}

void CCCNTXT_ResetRowBuffers(CCCNTXT_Cursor* cursor) {
  // Only the use counters are reset; the memory stays for the next rows, and buffers of the caller
  // are handed out from their start again.
  for (int32_t i = 0; i < cursor->columnCount; ++i) {
    cursor->columns[i]->data.used = 0;
    cursor->columns[i]->lengths.used = 0;
    cursor->columns[i]->indicators.used = 0;
  }
}

void CCCNTXT_FreeDescriptions(CCCNTXT_DescriptionSet* set) { freeDescriptionSet(set); }

void CCCNTXT_FreeRowBuffers(CCCNTXT_Cursor* cursor) {
  for (int32_t i = 0; i < cursor->columnCount; ++i) {
    CCCNTXT_VarDesc* d = cursor->columns[i];
    for (CCCNTXT_VarBuffer* b : {&d->data, &d->lengths, &d->indicators})
      if (b->owned) freeVarBuffer(b);
  }
}

TRANSLIT_Handle* CCU_GetColumnTranslit(CCCNTXT_Connection* connection, const char* codePageName) {
  if (connection == nullptr) return nullptr;
  const char* client = connection->clientCodePage.text;
  // Both code page names are needed to pick a conversion; with either missing the column shares
  // the connection's.
  if (codePageName == nullptr || *codePageName == '\0' || client == nullptr || *client == '\0')
    return connection->translit;
  TRANSLIT_Handle* translit = nullptr;
  if (CCLDXLIT_GetTranslit(client, codePageName, CCLDXLIT_GetJapaneseKind(client), connection->japaneseOption,
                           &connection->translitCache, &translit) != 0) {
    /* The column is still read, through the connection's own conversion; the reason is traced. */
    CCU_ErrorStack_Dump(CCU_State().stack);
    return connection->translit;
  }
  // Borrowed: the connection's cache keeps the handle and closes it.
  return translit;
}

/* ---- deferred properties ---- */

int CCCNTXT_AddPendingProperty(CCCNTXT_Header* context, uint32_t id, uint16_t type, const void* value) {
  size_t size = 0;
  // Type 3 takes 4 bytes, type 4 a string with its terminator; other types, and a null value, are
  // refused.
  if (type == 3) size = 4;
  else if (type == 4 && value != nullptr) size = std::strlen(static_cast<const char*>(value)) + 1;
  else return CTXT_ERR_FULL;
  if (value == nullptr) return CTXT_ERR_FULL;
  void* copy = MMFLAT_MALLOC(size, coreStack());
  if (copy == nullptr) {
    CCU_ErrorStack_Dump(coreStack());
    return CTXT_ERR_MEMORY;
  }
  std::memcpy(copy, value, size);
  auto* grown = static_cast<CCCNTXT_PendingProperty*>(MMFLAT_REALLOC(
      context->pendingProperties, sizeof(CCCNTXT_PendingProperty) * size_t(context->pendingPropertyCount + 1),
      coreStack()));
  if (grown == nullptr) {
    CCU_ErrorStack_Dump(coreStack());
    MMFLAT_FREE(copy, nullptr);
    return CTXT_ERR_MEMORY;
  }
  context->pendingProperties = grown;
  grown[context->pendingPropertyCount] = {id, type, copy};
  context->pendingPropertyCount += 1;
  context->pending |= CCCNTXT_PENDING_PROVIDE;
  return CTXT_OK;
}

void CCCNTXT_ClearPendingProperties(CCCNTXT_Header* context) {
  for (int32_t i = 0; i < context->pendingPropertyCount; ++i) MMFLAT_FREE(context->pendingProperties[i].value, nullptr);
  MMFLAT_FREE(context->pendingProperties, nullptr);
  context->pendingProperties = nullptr;
  context->pendingPropertyCount = 0;
  // Clears just this bit, leaving other pending work marked.
  context->pending &= ~uint32_t(CCCNTXT_PENDING_PROVIDE);
}
