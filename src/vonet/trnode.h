/*
** trnode: the context-tree nodes of transport managers (type 24) and endpoints (type 25).
**
** The transport only needs a node to exist while its object lives: it never walks the tree.
** Until the context tree is part of the base library a node here is a small record of its own
** (parent, type, user data) behind the tree's node type; these two functions are the only
** place that will call the tree's CNTXT_New and CNTXT_Free.
*/
#ifndef VONET_TRNODE_H
#define VONET_TRNODE_H

#include <cstdint>

#include "vobb/errlib.h"

struct CNTXT_Context;

int TRNODE_New(CNTXT_Context* parent, int32_t type, void* userData, CNTXT_Context** node, uint32_t* index,
               ERRLIB_ErrorStack* stack);
int TRNODE_Free(CNTXT_Context* node, ERRLIB_ErrorStack* stack);

#endif
