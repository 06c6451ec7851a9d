/*
** trnode: stand-in nodes for the transport's objects (see trnode.h).
*/
#include "vonet/trnode.h"

#include "vobb/memmgr.h"

namespace {

// What a node from TRNODE_New really points to. Such a node must go back to TRNODE_Free, which
// casts it to this type again.
struct TrNodeRecord {
  CNTXT_Context* parent;
  int32_t type;
  void* userData;
};

}  // namespace

// The parent is only remembered, not linked to the new node, so each node needs its own
// TRNODE_Free. The index is 0 for every node and cannot tell siblings apart.
int TRNODE_New(CNTXT_Context* parent, int32_t type, void* userData, CNTXT_Context** node, uint32_t* index,
               ERRLIB_ErrorStack* stack) {
  if (parent == nullptr || node == nullptr || index == nullptr) {
    ERRLIB_PUSH(stack, 6, ERRLIB_ORIGIN_CONTEXT, nullptr, nullptr, "TRNODE_New", nullptr);
    return 1;
  }
  auto* record = static_cast<TrNodeRecord*>(MMFLAT_MALLOC(sizeof(TrNodeRecord), stack));
  if (record == nullptr) return 1;
  record->parent = parent;
  record->type = type;
  record->userData = userData;
  *node = reinterpret_cast<CNTXT_Context*>(record);
  *index = 0;
  return 0;
}

// Frees the record alone; userData stays with its owner.
int TRNODE_Free(CNTXT_Context* node, ERRLIB_ErrorStack* stack) {
  MMFLAT_FREE(reinterpret_cast<TrNodeRecord*>(node), stack);
  return 0;
}
