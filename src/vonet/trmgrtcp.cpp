/*
** trmgrtcp: the TCP transport manager (see trmgrtcp.h).
*/
#include "vonet/trmgrtcp.h"

#include "vobb/cntxtlib.h"
#include "vobb/memmgr.h"
#include "vonet/gnsktlib.h"
#include "vonet/treptcp.h"
#include "vonet/trpoltcp.h"

namespace {

constexpr uint16_t kSocketLibraryVersion = 0x0101;

}  // namespace

int TRMGR_WIN32_WhichNTProduct(uint32_t* product, ERRLIB_ErrorStack* stack) {
  if (product == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, "TRMGR_WIN32_WhichNTProduct", __LINE__);
  *product = 0;
  return 0;
}

int TRMGR_WIN32_GetBacklogMax(uint32_t* value, ERRLIB_ErrorStack* stack) {
  if (value == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, "TRMGR_WIN32_GetBacklogMax", __LINE__);
  *value = TRMGR_BACKLOG_MAX;
  return 0;
}

// Builds the list in three steps: zeroed memory, collection, lock. A failing step frees what the
// earlier ones made, and *list is written only after the last, so on failure the caller's pointer
// keeps its old value.
int TRMGR_EpLst_Create(TRMGR_EndPointList** list, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TRMGR_EpLst_Create";
  if (list == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  auto* created = static_cast<TRMGR_EndPointList*>(MMFLAT_CALLOC(sizeof(TRMGR_EndPointList), stack));
  if (created == nullptr) return TrEp_Push(stack, TREP_ERR_NO_MEMORY, kOp, __LINE__);
  const COLL_ArrayParams params{TRMGR_LIST_INITIAL_SLOTS, TRMGR_LIST_GROWTH};
  if (COLL_Alloc(&created->slots, COLL_KIND_ARRAY, &params, stack) != 0) {
    MMFLAT_FREE(created, stack);
    return TrEp_Push(stack, TREP_ERR_LIST, kOp, __LINE__);
  }
  if (CRSEC_Init(&created->lock, stack) != 0) {
    COLL_Free(created->slots, stack);
    MMFLAT_FREE(created, stack);
    return TrEp_Push(stack, TREP_ERR_LOCK, kOp, __LINE__);
  }
  created->count = 0;
  *list = created;
  return 0;
}

// Releases and destroys the endpoints still in the list, then the list itself. A failing endpoint
// does not stop the walk; it only makes the result 1. list->lock is not taken here and is deleted
// at the end, so no other thread may still be using the list.
int TRMGR_EpLst_Destroy(TRMGR_EndPointList* list, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TRMGR_EpLst_Destroy";
  if (list == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  int failed = 0;
  int found = 0;
  int32_t cursor = -1;
  void* payload = nullptr;
  /* Destroying an endpoint takes it out of the collection; the walk goes on after its slot. */
  for (int walk = COLL_GetFirst(list->slots, &found, &cursor, &payload, stack); walk == 0 && found != 0;
       walk = COLL_GetNext(list->slots, &found, &cursor, &payload, stack)) {
    auto* endpoint = static_cast<TrEndPoint*>(payload);
    // Only a connected or listening endpoint needs a release. TrEndPoint_OrdRel refuses a new,
    // released or failed one with TREP_ERR_STATE, which would count here as a failure. The default
    // release does not wait for the peer, so a silent peer cannot hold up the walk.
    if (endpoint->state != TREP_STATE_NEW && endpoint->state != TREP_STATE_RELEASED &&
        endpoint->state != TREP_STATE_FAILED && TrEndPoint_OrdRel_Default(endpoint, stack) != 0) {
      failed = 1;
      /* A release that could not close in order still has to let go of the socket. */
      if (endpoint->state != TREP_STATE_RELEASED && endpoint->state != TREP_STATE_FAILED)
        TrEp_Fail(endpoint, 0, TREP_ERR_STATE);
    }
    // Runs even when the release failed, since the list is about to go and nothing else here would
    // free the endpoint.
    if (TrEndPoint_Destroy(endpoint, stack) != 0) failed = 1;
  }
  // One record stands for all endpoint failures; the details are already on the stack from the
  // calls that failed.
  if (failed != 0) TrEp_Push(stack, TREP_ERR_LIST, kOp, __LINE__);
  if (COLL_Free(list->slots, stack) != 0) failed = TrEp_Push(stack, TREP_ERR_LIST, kOp, __LINE__);
  CRSEC_Delete(&list->lock, stack);
  MMFLAT_FREE(list, stack);
  return failed;
}

// Starts the socket library, fills a zeroed handle, creates the endpoint list and, when a parent
// is given, adds a context node. Each failure after the start-up undoes it and frees what was
// built; *manager is set only on success.
int TRMGR_Create(CNTXT_Context* parent, uint32_t protocolId, TRMGR_Handle** manager, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TRMGR_Create";
  if (manager == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (protocolId != TRMGR_PROTOCOL_TCP) return TrEp_Push(stack, TREP_ERR_MANAGER, kOp, __LINE__);
  if (GnSktLibStartup(kSocketLibraryVersion) != 0) return TrEp_Push(stack, TREP_ERR_SOCKET_CALL, kOp, __LINE__);
  // Zeroed memory leaves node null when there is no parent, which is how TRMGR_Destroy knows that
  // there is no node to free.
  auto* created = static_cast<TRMGR_Handle*>(MMFLAT_CALLOC(sizeof(TRMGR_Handle), stack));
  if (created == nullptr) {
    GNSKT_DeInit(stack);
    return TrEp_Push(stack, TREP_ERR_NO_MEMORY, kOp, __LINE__);
  }
  created->protocolId = TRMGR_PROTOCOL_TCP;
  created->pollSetSize = TRPOLL_GetMaxEntries();
  created->maxTransferSize = TRMGR_MAX_TRANSFER;
  created->tls = nullptr;
  created->attributeMask = TRMGR_ATTRIBUTE_MASK;
  /* No start-up reports a socket limit here: 0 means no known limit. */
  created->currentEndpointLimit = 0;
  created->hardEndpointLimit = 0;
  TRMGR_WIN32_GetBacklogMax(&created->backlogMax, stack);
  // TRMGR_EpLst_Create has already recorded the reason, so nothing more is pushed.
  if (TRMGR_EpLst_Create(&created->endpoints, stack) != 0) {
    GNSKT_DeInit(stack);
    MMFLAT_FREE(created, stack);
    return 1;
  }
  // The node comes last, so the context tree never refers to a manager that is only half built.
  if (parent != nullptr &&
      CNTXT_New(parent, TRMGR_NODE_TYPE_MANAGER, created, 0, &created->node, &created->nodeIndex, stack) != 0) {
    TRMGR_EpLst_Destroy(created->endpoints, stack);
    GNSKT_DeInit(stack);
    MMFLAT_FREE(created, stack);
    return TrEp_Push(stack, TREP_ERR_CONTEXT, kOp, __LINE__);
  }
  *manager = created;
  return 0;
}

int TRMGR_Destroy(TRMGR_Handle* manager, ERRLIB_ErrorStack* stack) {
  if (manager == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, "TRMGR_Destroy", __LINE__);
  // Endpoints go first: their nodes lie under the manager's node, which is freed recursively
  // below, and they may still read the manager's limits. The result is dropped; failures remain on
  // the stack only.
  TRMGR_EpLst_Destroy(manager->endpoints, stack);
  GnSktLibCleanup();
  if (manager->node != nullptr) CNTXT_Free(manager->node, CNTXT_FREE_RECURSIVE, stack);
  MMFLAT_FREE(manager, stack);
  return 0;
}

int TRMGR_SetTls(TRMGR_Handle* manager, CVSSL_Context* context, ERRLIB_ErrorStack* stack) {
  if (manager == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, "TRMGR_SetTls", __LINE__);
  // Only the pointer is kept, and TRMGR_Destroy does not free it: the context stays the caller's
  // and must outlive its use here. Null returns the manager to its initial state without TLS.
  manager->tls = context;
  return 0;
}

int TRMGR_SetMaxTrEp(TRMGR_Handle* manager, uint32_t number, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TRMGR_SetMaxTrEp";
  if (manager == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (number == 0) return TrEp_Push(stack, TREP_ERR_ZERO, kOp, __LINE__);
  // With the hard limit of 0 set by TRMGR_Create, any nonzero number stops here: 100 > 0 gives
  // TREP_ERR_LIMIT_ABOVE_HARD.
  if (number > manager->hardEndpointLimit) return TrEp_Push(stack, TREP_ERR_LIMIT_ABOVE_HARD, kOp, __LINE__);
  if (number < manager->currentEndpointLimit) return TrEp_Push(stack, TREP_ERR_LIMIT_BELOW_CURRENT, kOp, __LINE__);
  return TrEp_Push(stack, TREP_ERR_LIMIT_UNSUPPORTED, "TRMGR_WIN32_SetRLimits", __LINE__);
}

// Lends the manager's own list: the caller must not destroy it, and the pointer is dead after
// TRMGR_Destroy.
int TRMGR_EpLst_Get(TRMGR_Handle* manager, TRMGR_EndPointList** list, ERRLIB_ErrorStack* stack) {
  if (manager == nullptr || list == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, "TRMGR_EpLst_Get", __LINE__);
  *list = manager->endpoints;
  return 0;
}
