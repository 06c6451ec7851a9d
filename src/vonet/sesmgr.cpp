/*
** sesmgr: the session manager object, its transport-manager load list and the creation and
** destruction of client sessions.  The attributes are in sesmgrattr.cpp, the exchanges in
** sesmgrrpc.cpp, failure handling and the abort in sesmgrfail.cpp.
*/
#include "vonet/sesmgr.h"

#include <cstring>

#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"
#include "vobb/memmgr.h"
#include "vobb/stasync.h"
#include "vonet/sesmgrrpc.h"
#include "vonet/sestrans.h"
#include "vonet/trmgrtcp.h"

// Builds and tears down the session manager, counts the users of its transport manager and makes
// client sessions from its defaults. A session takes its context node, default values and buffer
// manager from the manager and keeps a pointer to it, so sessions have to be destroyed before the
// manager. Loading and unloading a transport run under the load list's own critical section, while
// the manager's state is changed under a separate state lock once creation is complete. Failures
// are reported through the push helper, whose constant result of 1 lets a caller record an error
// and return in one statement.
int SESMGR_Push(ERRLIB_ErrorStack* stack, int32_t id, const char* inFunction, int line, const char* fromFunction,
                const char* params) {
  ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, id, ERRLIB_ORIGIN_SESMGR, nullptr, fromFunction, inFunction,
                         line, params);
  return 1;
}

/* ---- the parts of the manager ---- */

static int sessionListCreate(SESMGR_SLST** list, ERRLIB_ErrorStack* stack) {
  // The zeroed block leaves the counters at 0, so only the section and the state need setting.
  auto* made = static_cast<SESMGR_SLST*>(MMFLAT_CALLOC(sizeof(SESMGR_SLST), stack));
  if (made == nullptr) return 1;
  CRSEC_Init(&made->section, stack);
  made->state = 3;
  *list = made;
  return 0;
}

static int sessionListDestroy(SESMGR_SLST* list, ERRLIB_ErrorStack* stack) {
  // A null list counts as already destroyed.
  if (list == nullptr) return 0;
  CRSEC_Delete(&list->section, stack);
  MMFLAT_FREE(list, stack);
  return 0;
}

static int loadListCreate(SESMGR_TrMgrLoadList** list, ERRLIB_ErrorStack* stack) {
  auto* made = static_cast<SESMGR_TrMgrLoadList*>(MMFLAT_CALLOC(sizeof(SESMGR_TrMgrLoadList), stack));
  if (made == nullptr) return 1;
  // One slot without growth is enough because the load function refuses every protocol except TCP
  // and reuses an entry that is already there.
  const COLL_ArrayParams params{1, 0};
  if (COLL_Alloc(&made->slots, COLL_KIND_ARRAY, &params, stack) != 0) {
    // The collection does not exist yet, so the bare block is all there is to undo, and the
    // caller's pointer stays untouched.
    MMFLAT_FREE(made, stack);
    return 1;
  }
  CRSEC_Init(&made->section, stack);
  *list = made;
  return 0;
}

/* Destroys every loaded transport manager whatever its user count. */
static int loadListDestroy(SESMGR_TrMgrLoadList* list, ERRLIB_ErrorStack* stack) {
  if (list == nullptr) return 0;
  // A failure is only remembered, so that the remaining entries, the collection and the list
  // itself are still released.
  int failed = 0;
  int found = 0;
  int32_t cursor = 0;
  void* payload = nullptr;
  // The walk does not enter the section, so no load or unload may be running at this point.
  for (COLL_GetFirst(list->slots, &found, &cursor, &payload, stack); found != 0;
       COLL_GetNext(list->slots, &found, &cursor, &payload, stack)) {
    auto* entry = static_cast<SESMGR_TrMgrEntry*>(payload);
    if (entry->manager != nullptr && TRMGR_Destroy(entry->manager, stack) != 0) failed = 1;
    MMFLAT_FREE(entry, stack);
  }
  if (COLL_Free(list->slots, stack) != 0) failed = 1;
  CRSEC_Delete(&list->section, stack);
  MMFLAT_FREE(list, stack);
  return failed;
}

/* Defaults of the manager and of every new session; only in state 1 or 5, under the state lock. */
static int setDefaults(SESMGR_Handle* m, ERRLIB_ErrorStack* stack) {
  // Records carry this name and not that of the C++ function, which matters when a record is
  // traced back to the code.
  static const char kFn[] = "SESMGR_Defaults_Set";
  size_t room = 0;
  // The length is asked for before the lock is taken, so this failure has nothing to unlock.
  if (SESSION_Spdu_GetLen(&room, stack) != 0) return SESMGR_Push(stack, SESMGR_ERR_DEFAULTS, kFn, __LINE__);
  if (STASYNC_StateLock(m->stateLock, stack) != 0) return SESMGR_Push(stack, SESMGR_ERR_STATE_LOCK, kFn, __LINE__);
  int rc = 0;
  if (m->state != static_cast<int32_t>(SESMGR_STATE_CREATED) && m->state != static_cast<int32_t>(SESMGR_STATE_STOPPED)) {
    rc = SESMGR_Push(stack, SESMGR_ERR_MANAGER_STATE, kFn, __LINE__);
  } else {
    // With a session header room of 100 the manager's own value becomes 612, while the session
    // defaults below keep the plain 100.
    m->headerRoom = static_cast<uint32_t>(room) + SESMGR_HEADER_ROOM_EXTRA;
    m->sessionDefaults = SESSION_Defaults{static_cast<uint32_t>(room), 0,      0, SESSION_TRANSPORT_TCP,
                                          SESMGR_PROTOCOL_OPTIONS,     0xFFFFFFFFu, 0xFFFFFFFFu};
    // The size counts the terminating NUL, which the strcmp and strlen calls in
    // SESMGR_Session_Create depend on.
    std::memcpy(m->objectKey, SESMGR_DEFAULT_OBJECT_KEY, sizeof SESMGR_DEFAULT_OBJECT_KEY);
    std::memcpy(m->operation, SESMGR_DEFAULT_OPERATION, sizeof SESMGR_DEFAULT_OPERATION);
  }
  // The lock is given back after a state refusal too; an unlock failure gets its own record here
  // only if nothing failed before it.
  if (STASYNC_StateUnLock(m->stateLock, stack) != 0 && rc == 0) rc = SESMGR_Push(stack, SESMGR_ERR_STATE_LOCK, kFn, __LINE__);
  return rc;
}

// Builds the parts in order of dependence and undoes them in reverse on failure. The caller's
// pointer is written only when everything succeeded.
int SESMGR_Create(CNTXT_Context* parent, SESMGR_Handle** manager, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Create";
  if (stack == nullptr) return 1;
  if (parent == nullptr || manager == nullptr) return SESMGR_Push(stack, SESMGR_ERR_ARGUMENT, kFn, __LINE__);
  auto* m = static_cast<SESMGR_Handle*>(MMFLAT_CALLOC(sizeof(SESMGR_Handle), stack));
  if (m == nullptr) return SESMGR_Push(stack, SESMGR_ERR_MEMORY, kFn, __LINE__);
  // The block is zeroed, so only fields whose starting value is not 0 are set here; the hooks, the
  // TLS context and the current transport start as null.
  m->mode = SESMGR_MODE_DEFAULT;
  m->protocolId = SESSION_TRANSPORT_TCP;
  m->lingerSeconds = SESMGR_LINGER_SECONDS;
  m->replyReadSeconds = SESMGR_REPLY_READ_SECONDS;
  m->nodeIndex = -1;

  int failure = 0;
  int step = 0;  /* how far creation got, for the undo */
  CNTXT_Context* root = nullptr;
  void* buffers = nullptr;
  // Each later condition first raises step through the comma operator, and it is evaluated only if
  // the one before it succeeded. Step therefore counts the parts that exist when a condition
  // fails. A new part needs its own step value and a matching line in the undo below.
  if (CNTXT_New(parent, SESMGR_NODE_TYPE, m, 1, &m->node, &m->nodeIndex, stack) != 0) {
    failure = SESMGR_ERR_CONTEXT;
  } else if (step = 1, CNTXT_GetRoot(&root, m->node, stack) != 0 ||
                           CNTXT_LookForChildCntxtType(root, CNTXT_TYPE_BUFFER_MANAGER, nullptr, &buffers, stack) != 0 ||
                           buffers == nullptr) {
    failure = SESMGR_ERR_CONTEXT;
  } else if (m->buffers = static_cast<BUFMGR_Manager*>(buffers), sessionListCreate(&m->sessions, stack) != 0) {
    failure = SESMGR_ERR_SESSION_LIST;
  } else if (step = 2, STASYNC_Create(&m->stateLock, stack) != 0) {
    failure = SESMGR_ERR_STATE_LOCK;
  } else if (step = 3, loadListCreate(&m->loadList, stack) != 0) {
    failure = SESMGR_ERR_LOAD_LIST;
  } else {
    step = 4;
    // The state has to be set before the defaults, because setDefaults refuses the 0 left by the
    // zeroed block.
    m->state = SESMGR_STATE_CREATED;
    if (setDefaults(m, stack) != 0) failure = SESMGR_ERR_DEFAULTS;
  }
  // If creating the state lock fails, step is 2: the session list and the node are undone, the
  // lock and the load list are not touched. The record of the failure itself is pushed last and so
  // lies above those of the undo.
  if (failure != 0) {
    if (step >= 4 && loadListDestroy(m->loadList, stack) != 0) SESMGR_Push(stack, SESMGR_ERR_LOAD_LIST, kFn, __LINE__);
    if (step >= 3 && STASYNC_Destroy(m->stateLock, stack) != 0) SESMGR_Push(stack, SESMGR_ERR_STATE_LOCK, kFn, __LINE__);
    if (step >= 2 && sessionListDestroy(m->sessions, stack) != 0) SESMGR_Push(stack, SESMGR_ERR_SESSION_LIST, kFn, __LINE__);
    if (step >= 1 && CNTXT_Free(m->node, CNTXT_FREE_RECURSIVE, stack) != 0) SESMGR_Push(stack, SESMGR_ERR_CONTEXT, kFn, __LINE__);
    MMFLAT_FREE(m, stack);
    return SESMGR_Push(stack, failure, kFn, __LINE__);
  }
  *manager = m;
  return 0;
}

// Apart from a missing stack or manager, a return of 1 does not mean the manager survived: each
// step runs whatever the earlier ones returned, and the handle is freed at the end.
int SESMGR_Destroy(SESMGR_Handle* manager, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Destroy";
  if (stack == nullptr) return 1;
  if (manager == nullptr) return SESMGR_Push(stack, SESMGR_ERR_ARGUMENT, kFn, __LINE__);
  int failed = 0;
  if (STASYNC_StateLock(manager->stateLock, stack) != 0) {
    failed = SESMGR_Push(stack, SESMGR_ERR_STATE_LOCK, kFn, __LINE__);
  } else {
    if (manager->state != static_cast<int32_t>(SESMGR_STATE_CREATED) &&
        manager->state != static_cast<int32_t>(SESMGR_STATE_STOPPED)) {
      // A wrong state is reported but does not stop the destruction.
      failed = SESMGR_Push(stack, SESMGR_ERR_MANAGER_STATE, kFn, __LINE__);
    }
    manager->state = SESMGR_STATE_DESTROYING;
    // The lock has to be released here because it is itself destroyed a few lines below.
    STASYNC_StateUnLock(manager->stateLock, stack);
  }
  if (sessionListDestroy(manager->sessions, stack) != 0) failed = SESMGR_Push(stack, SESMGR_ERR_SESSION_LIST, kFn, __LINE__);
  if (STASYNC_Destroy(manager->stateLock, stack) != 0) failed = SESMGR_Push(stack, SESMGR_ERR_STATE_LOCK, kFn, __LINE__);
  // Transport managers were created under the manager's node, so they go before that node is freed
  // with its children.
  if (loadListDestroy(manager->loadList, stack) != 0) failed = SESMGR_Push(stack, SESMGR_ERR_LOAD_LIST, kFn, __LINE__);
  if (CNTXT_Free(manager->node, CNTXT_FREE_RECURSIVE, stack) != 0) failed = SESMGR_Push(stack, SESMGR_ERR_CONTEXT, kFn, __LINE__);
  MMFLAT_FREE(manager, stack);
  return failed;
}

/* ---- the load list ---- */

int SESMGR_TrMgrLoadList_Load(SESMGR_Handle* manager, uint32_t protocolId, TRMGR_Handle** transport,
                              ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_TrMgrLoadList_Load";
  SESMGR_TrMgrLoadList* list = manager->loadList;
  // The section is held across the search and the creation, so two connects at the same time
  // cannot both find the list empty and each create a transport manager.
  if (CRSEC_Enter(&list->section, stack) != 0) return SESMGR_Push(stack, SESMGR_ERR_LOAD_LIST_LOCK, kFn, __LINE__);
  int rc = 0;
  SESMGR_TrMgrEntry* entry = nullptr;
  if (protocolId != SESSION_TRANSPORT_TCP) {
    rc = SESMGR_Push(stack, SESMGR_ERR_PROTOCOL_ID, kFn, __LINE__);
  } else {
    int found = 0;
    int32_t cursor = 0;
    void* payload = nullptr;
    for (COLL_GetFirst(list->slots, &found, &cursor, &payload, stack); found != 0;
         COLL_GetNext(list->slots, &found, &cursor, &payload, stack)) {
      auto* e = static_cast<SESMGR_TrMgrEntry*>(payload);
      if (e->manager != nullptr && e->manager->protocolId == protocolId) {
        entry = e;
        break;
      }
    }
    if (entry != nullptr) {
      // A second connect only raises the user count from 1 to 2; the list's own count of entries
      // stays at 1.
      ++entry->users;
    } else {
      TRMGR_Handle* made = nullptr;
      // Each check runs only if the previous one passed. An endpoint limit that is not 0 and lies
      // below the hard limit is raised to it, for example from 256 to 1024; a limit of 0 is left
      // as it is.
      if (TRMGR_Create(manager->node, protocolId, &made, stack) != 0) {
        rc = SESMGR_Push(stack, SESMGR_ERR_TRANSPORT, kFn, __LINE__);
      } else if (made->currentEndpointLimit != 0 && made->currentEndpointLimit < made->hardEndpointLimit &&
                 TRMGR_SetMaxTrEp(made, made->hardEndpointLimit, stack) != 0) {
        rc = SESMGR_Push(stack, SESMGR_ERR_TRANSPORT, kFn, __LINE__);
      } else if (made->maxTransferSize <= manager->headerRoom) {
        // A transfer has to hold more than the header room: with a room of 612, a maximum of 612
        // is refused and 613 is accepted.
        rc = SESMGR_Push(stack, SESMGR_ERR_TRANSFER_SIZE, kFn, __LINE__);
      } else if (manager->tls != nullptr && TRMGR_SetTls(made, manager->tls, stack) != 0) {
        rc = SESMGR_Push(stack, SESMGR_ERR_TRANSPORT, kFn, __LINE__);
      } else {
        entry = static_cast<SESMGR_TrMgrEntry*>(MMFLAT_CALLOC(sizeof(SESMGR_TrMgrEntry), stack));
        int32_t index = 0;
        // The entry goes into the collection still empty and is filled only after that succeeded;
        // the section keeps other loads and unloads from seeing it in between.
        if (entry == nullptr || COLL_AddEntry(list->slots, &index, entry, stack) != 0) {
          MMFLAT_FREE(entry, stack);
          entry = nullptr;
          rc = SESMGR_Push(stack, SESMGR_ERR_LOAD_LIST_SLOTS, kFn, __LINE__);
        } else {
          entry->manager = made;
          entry->users = 1;
          ++list->count;
        }
      }
      // This one place cleans up for all the failures above that follow a successful creation,
      // since the list has not taken the transport manager over.
      if (rc != 0 && made != nullptr) TRMGR_Destroy(made, stack);
    }
  }
  // A result of 0 implies an entry, found or new. On failure both the current transport and the
  // caller's pointer keep their old values.
  if (rc == 0) {
    manager->currentTransport = entry->manager;
    *transport = entry->manager;
  }
  CRSEC_Leave(&list->section, stack);
  return rc;
}

// Gives back one user of the transport manager, the counterpart of one successful load. With 2
// users it only counts down to 1; the last user removes the entry and destroys the manager.
int SESMGR_TrMgrLoadList_Unload(SESMGR_Handle* manager, uint32_t protocolId, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_TrMgrLoadList_Unload";
  if (protocolId != SESSION_TRANSPORT_TCP) return SESMGR_Push(stack, SESMGR_ERR_PROTOCOL_ID, kFn, __LINE__);
  SESMGR_TrMgrLoadList* list = manager->loadList;
  if (CRSEC_Enter(&list->section, stack) != 0) return SESMGR_Push(stack, SESMGR_ERR_LOAD_LIST_LOCK, kFn, __LINE__);
  int rc = 0;
  int found = 0;
  int32_t cursor = 0;
  int32_t at = -1;
  void* payload = nullptr;
  SESMGR_TrMgrEntry* entry = nullptr;
  for (COLL_GetFirst(list->slots, &found, &cursor, &payload, stack); found != 0;
       COLL_GetNext(list->slots, &found, &cursor, &payload, stack)) {
    auto* e = static_cast<SESMGR_TrMgrEntry*>(payload);
    if (e->manager != nullptr && e->manager->protocolId == protocolId) {
      entry = e;
      // The cursor of the match is kept because the deletion below addresses the entry by
      // position, not by pointer.
      at = cursor;
      break;
    }
  }
  if (entry == nullptr) {
    rc = SESMGR_Push(stack, SESMGR_ERR_NOT_LOADED, kFn, __LINE__);
  } else if (--entry->users == 0) {
    void* removed = nullptr;
    if (COLL_DeleteEntry(list->slots, at, &removed, stack) != 0) {
      rc = SESMGR_Push(stack, SESMGR_ERR_LOAD_LIST_SLOTS, kFn, __LINE__);
    } else {
      --list->count;
      // The current transport is cleared before the destruction, so that it does not point to a
      // freed manager.
      if (manager->currentTransport == entry->manager) manager->currentTransport = nullptr;
      // The entry has already left the list, so it is freed even if destroying its manager fails.
      if (TRMGR_Destroy(entry->manager, stack) != 0) rc = SESMGR_Push(stack, SESMGR_ERR_TRANSPORT, kFn, __LINE__);
      MMFLAT_FREE(entry, stack);
    }
  }
  CRSEC_Leave(&list->section, stack);
  return rc;
}

/* ---- client sessions ---- */

int SESMGR_Session_Create(SESMGR_Handle* manager, SESMGR_Session** session, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_Create";
  if (stack == nullptr) return 1;
  if (manager == nullptr || session == nullptr) return SESMGR_Push(stack, SESMGR_ERR_ARGUMENT, kFn, __LINE__);
  auto* s = static_cast<SESMGR_Session*>(MMFLAT_CALLOC(sizeof(SESMGR_Session), stack));
  if (s == nullptr) return SESMGR_Push(stack, SESMGR_ERR_SESSION_CREATE, kFn, __LINE__);
  s->manager = manager;
  // From here ok carries the result along: a step runs only if all earlier ones succeeded, and a
  // single block at the end undoes whatever exists.
  int ok = SESSION_Create(s, manager->node, &manager->sessionDefaults, &s->session, SESSION_ROLE_INITIATOR, stack) == 0;
  if (ok) {
    // The capacity is the session's header room, not the manager's larger one with the extra 512
    // bytes.
    ok = BUFMGR_Buf_Alloc(manager->buffers, &s->messageBuffer, manager->sessionDefaults.headerRoom, stack) == 0;
    if (!ok) SESMGR_Push(stack, SESMGR_ERR_BUFFER, kFn, __LINE__);
  }
  // The attribute's value is the buffer pointer itself, hence its address and the size of a
  // pointer, not the bytes of the buffer.
  if (ok) ok = SESSION_Attribute_Set(s->session, SESSION_ATTR_MESSAGE_BUFFER, &s->messageBuffer,
                                     sizeof s->messageBuffer, stack) == 0;
  // Key and operation are handed over only if they differ from the defaults. The length passed
  // leaves out the terminating NUL.
  if (ok && std::strcmp(manager->objectKey, SESMGR_DEFAULT_OBJECT_KEY) != 0) {
    ok = SESSION_Attribute_Set(s->session, SESSION_ATTR_OBJECT_KEY, manager->objectKey, std::strlen(manager->objectKey),
                               stack) == 0;
  }
  if (ok && std::strcmp(manager->operation, SESMGR_DEFAULT_OPERATION) != 0) {
    ok = SESSION_Attribute_Set(s->session, SESSION_ATTR_OPERATION, manager->operation, std::strlen(manager->operation),
                               stack) == 0;
  }
  // The zeroed record makes the null checks reliable: a part that was not reached is still null.
  if (!ok) {
    if (s->messageBuffer != nullptr) BUFMGR_Buf_Free(s->messageBuffer, stack);
    if (s->session != nullptr) SESSION_Destroy(s->session, stack);
    MMFLAT_FREE(s, stack);
    return SESMGR_Push(stack, SESMGR_ERR_SESSION_CREATE, kFn, __LINE__);
  }
  *session = s;
  return 0;
}

int SESMGR_Session_Destroy(SESMGR_Session* session, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESMGR_Session_Destroy";
  if (stack == nullptr) return 1;
  if (session == nullptr) return SESMGR_Push(stack, SESMGR_ERR_ARGUMENT, kFn, __LINE__);
  SESSION_Handle* ss = session->session;
  // Refused before any change, so the session stays valid for the caller.
  if (ss->role != SESSION_ROLE_INITIATOR) return SESMGR_Push(stack, SESMGR_ERR_RESPONDER, kFn, __LINE__);
  /* A connected session is refused before anything is freed, so that it can still be
  ** disconnected or aborted and then destroyed. */
  if (ss->state != SESSION_STATE_I_IDLE && ss->state != SESSION_STATE_CLOSED && ss->state != SESSION_STATE_ABORTED) {
    SESSION_Destroy(ss, stack);
    return SESMGR_Push(stack, SESMGR_ERR_SESSION_DESTROY, kFn, __LINE__);
  }
  // From here on the record is freed even if 1 is returned, whereas the returns above leave it in
  // place. The later steps therefore run on after a failure and only note it.
  int failed = 0;
  /* A connection an abort only shut down (another thread was waiting on it) ends here. */
  if (session->endpoint != nullptr || session->transport != nullptr) {
    if (SESMGR_Session_AbortClose(session, stack) != 0) failed = SESMGR_Push(stack, SESMGR_ERR_ENDPOINT, kFn, __LINE__);
  }
  // A request buffer is still held here if the last send never got its reply.
  if (session->pending != nullptr && BUFMGR_Buf_Free(session->pending, stack) != 0) {
    failed = SESMGR_Push(stack, SESMGR_ERR_BUFFER, kFn, __LINE__);
  }
  session->pending = nullptr;
  if (session->messageBuffer != nullptr && BUFMGR_Buf_Free(session->messageBuffer, stack) != 0) {
    failed = SESMGR_Push(stack, SESMGR_ERR_BUFFER, kFn, __LINE__);
  }
  session->messageBuffer = nullptr;
  // The protocol session goes after the connection and the buffers, and the record that holds its
  // pointer goes last.
  if (SESSION_Destroy(ss, stack) != 0) failed = SESMGR_Push(stack, SESMGR_ERR_SESSION_DESTROY, kFn, __LINE__);
  MMFLAT_FREE(session, stack);
  return failed;
}
