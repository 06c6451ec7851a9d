/*
** cntxtnode: freeing a node of the context tree whose parent other threads create children
** under.  The tree takes a locked parent's section only for the last step of a free, while it
** marks the freed node (and its subtree) as being freed before that step without it; a creation
** under the same parent on another thread reads those marks while it looks for a free slot.
** Freeing the whole node inside the parent's section (it is re-entrant) keeps every look at the
** parent's slots under the one lock.  Sessions and transport managers live under the session
** manager's locked node and come and go on the application's threads.
*/
#ifndef VONET_CNTXTNODE_H
#define VONET_CNTXTNODE_H

#include "vobb/cntxtlib.h"
#include "vobb/crsecmgr.h"

inline int VONET_ContextNode_Free(CNTXT_Context* node, int32_t mode, ERRLIB_ErrorStack* stack) {
  CNTXT_Context* parent = node != nullptr ? node->parent : nullptr;
  const bool guarded = parent != nullptr && parent->locked != 0 && CRSEC_Enter(&parent->section, stack) == 0;
  const int rc = CNTXT_Free(node, mode, stack);
  if (guarded) CRSEC_Leave(&parent->section, stack);
  return rc;
}

#endif
