/*
** cntxtlib: the context tree.  The client core creates one root at start-up; the session manager,
** sessions, the TCP transport manager and poll sets, the buffer manager and the security
** mechanisms each register a typed node under it with their object as user data.  The tree finds
** the object of a type above or below a node, counts live instances and frees whole subtrees in
** order, running a release callback per type.
**
** Child nodes live in preallocated slots of their parent (the slot count grows by a per-type
** increment), so creating a node usually allocates only the node's own slot array.  A node may
** carry its own re-entrant critical section.  A child's state changes only under its parent's
** section (when the parent has one), and a thread that holds both took the parent's first, so
** children of one locked parent may be created and freed on several threads at once.
**
** Every operation returns 0, or 1 after pushing one record (severity 50, origin 4, the
** operation's name as InFunction; CNTXT_LookForChildCntxtType as FromFunction).
*/
#ifndef VOBB_CNTXTLIB_H
#define VOBB_CNTXTLIB_H

#include <cstdint>

#include "vobb/crsecmgr.h"
#include "vobb/errlib.h"

/* Context types in use. */
enum : int32_t {
  CNTXT_TYPE_ROOT = 1,
  CNTXT_TYPE_SESSION_MANAGER = 6,
  CNTXT_TYPE_SESSION = 7,
  CNTXT_TYPE_TCP_TRANSPORT_MANAGER = 24,
  CNTXT_TYPE_TCP_POLL_SET = 25,
  CNTXT_TYPE_BUFFER_MANAGER = 27,
  CNTXT_TYPE_SECURITY_MECHANISM = 38,
  CNTXT_TYPE_SECURITY_SWITCH = 39,
  CNTXT_TYPE_MAX = 40,
  CNTXT_TYPE_ANY = 41          /* as a search type: every node */
};

enum : int32_t {
  CNTXT_STATE_FREE = 0,
  CNTXT_STATE_LIVE = 1,
  CNTXT_STATE_FREEING = 2
};

/* CNTXT_Free modes. */
enum : int32_t {
  CNTXT_FREE_REFUSE_CHILDREN = 0,
  CNTXT_FREE_RECURSIVE = 1,
  CNTXT_FREE_DETACH_CHILDREN = 2
};

/* Traversal modes. */
enum : int32_t {
  CNTXT_VISIT_SELF = 0,
  CNTXT_VISIT_CHILDREN = 1,
  CNTXT_VISIT_SUBTREE_POSTORDER = 2,  /* each child's subtree before the child */
  CNTXT_VISIT_SUBTREE_PREORDER = 3,   /* each child before its subtree */
  CNTXT_VISIT_PARENT = 4,
  CNTXT_VISIT_ROOT_DOWN = 5,          /* ancestors from the root down to the parent */
  CNTXT_VISIT_PARENT_UP = 6           /* ancestors from the parent up to the root */
};

/* Callback kinds of the registry. */
enum : int32_t {
  CNTXT_CALLBACK_RELEASE = 0,
  CNTXT_CALLBACK_VISIT = 1
};

/* Error ids (origin ERRLIB_ORIGIN_CONTEXT). */
enum : int32_t {
  CNTXT_ERR_MEMORY = 1,         /* after the memory record */
  CNTXT_ERR_NOT_ALLOWED = 2,    /* not a root; a type that may have no children */
  CNTXT_ERR_LIVE_CHILDREN = 3,
  CNTXT_ERR_FREE_SLOT = 4,      /* the node is a free slot */
  CNTXT_ERR_LOCK = 5,           /* a critical section could not be used */
  CNTXT_ERR_BAD_ARGUMENT = 6,   /* null node or out-pointer, unknown mode or type */
  CNTXT_ERR_NOT_FOUND = 7,
  CNTXT_ERR_BAD_MODE = 8        /* traversal mode above 6 */
};

struct CNTXT_Context {
  int32_t type;
  int32_t index;                /* slot index in the parent */
  CNTXT_Context* parent;        /* null for the root and for detached nodes */
  CNTXT_Context** slots;
  int32_t nextFree;             /* lowest slot that may be free; capacity when none */
  int32_t state;                /* CNTXT_STATE_* */
  int32_t capacity;
  int32_t locked;               /* 1 when `section` is in use */
  CRSEC_CriticalSection section;
  void* userData;               /* the object; for the root the callback registry */
  int32_t ownsMemory;           /* 0 a parent's slot, 1 the root, 2 detached (freed on its own) */
};

/* A callback of the registry, or a traversal's visitor.  Sets *found to 1 to end a traversal
** with this node as its result; a nonzero result ends it with failure. */
typedef int (*CNTXT_Callback)(CNTXT_Context* node, int32_t kind, void* context, uint8_t* found,
                              ERRLIB_ErrorStack* stack);

int CNTXT_CreateRoot(CNTXT_Context** root, int32_t lockFlag, ERRLIB_ErrorStack* stack);
/* Registers a release or visit callback for a context type with the root; the first record of a
** type and kind is the one used. */
int CNTXT_RegisterCallback(CNTXT_Context* root, int32_t type, int32_t kind, CNTXT_Callback callback,
                           void* context, ERRLIB_ErrorStack* stack);
int CNTXT_New(CNTXT_Context* parent, int32_t type, void* userData, int32_t lockFlag, CNTXT_Context** node,
              int32_t* index, ERRLIB_ErrorStack* stack);
int CNTXT_Free(CNTXT_Context* node, int32_t mode, ERRLIB_ErrorStack* stack);
int CNTXT_Exit(CNTXT_Context* root, int32_t recursiveFlag, ERRLIB_ErrorStack* stack);
int CNTXT_GetRoot(CNTXT_Context** root, CNTXT_Context* node, ERRLIB_ErrorStack* stack);
int CNTXT_GetUserData(CNTXT_Context* node, void** data, ERRLIB_ErrorStack* stack);
int CNTXT_CountAllInstances(CNTXT_Context* node, int32_t* count, ERRLIB_ErrorStack* stack);
/* child and userData may each be null. */
int CNTXT_LookForChildCntxtType(CNTXT_Context* node, int32_t type, CNTXT_Context** child, void** userData,
                                ERRLIB_ErrorStack* stack);
int CNTXT_Traverse(CNTXT_Context* node, int32_t type, int32_t mode, CNTXT_Callback visitor, void* argument,
                   CNTXT_Context** result, ERRLIB_ErrorStack* stack);

#endif
