/*
** cntxtlib: the context tree of the protocol stack (typed nodes in preallocated parent slots,
** per-type release and visit callbacks kept by the root).
*/
#include "vobb/cntxtlib.h"

#include <cstring>

#include "vobb/memmgr.h"

namespace {

/* Child slots made at a node's first use and added at each growth, by the node's type; 0 means
** one slot at a time, a negative value a type that may have no children. */
constexpr int8_t kIncrement[CNTXT_TYPE_MAX + 1] = {
    1, 5, 10, 15, 0, 10, 1, 5, 1, 1,   /* 0-9 */
    5, 1, 1, 5, 5, 1, 1, 1, 1, 0,      /* 10-19 */
    0, 0, 0, 0, 0, 8, 8, 1, 8, 0,      /* 20-29 */
    0, 0, 0, 0, 0, 1, 1, 1, 1, 1,      /* 30-39 */
    1                                  /* 40 */
};

// One registration made by CNTXT_RegisterCallback. The records form a singly linked list whose
// head is the root's userData; the tree owns them and CNTXT_Exit frees them.
struct CallbackRecord {
  int32_t type;
  int32_t kind;
  int32_t reserved;
  CNTXT_Callback callback;
  void* context;
  CallbackRecord* next;
};

int fail(ERRLIB_ErrorStack* stack, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_CONTEXT, nullptr, nullptr, function, nullptr);
  return 1;
}

bool validType(int32_t type) { return type >= 0 && type <= CNTXT_TYPE_MAX; }

/* Who owns a node's memory: its parent's slot array, itself as a root, or itself once detached. */
enum : int32_t { kInSlot = 0, kRootNode = 1, kDetached = 2 };

// A null parent alone does not make a root, since a detached node has one too, and CNTXT_New
// accepts CNTXT_TYPE_ROOT as a child type. Only ownsMemory, set to kRootNode in CNTXT_CreateRoot,
// tells them apart.
bool isRoot(const CNTXT_Context* node) {
  return node->parent == nullptr && node->type == CNTXT_TYPE_ROOT && node->ownsMemory == kRootNode;
}

// A node without a section counts as locked at once and yields 0. CNTXT_Free relies on this when
// it clears the root's flag for the length of a free.
int lock(CNTXT_Context* node, ERRLIB_ErrorStack* stack) {
  return node->locked ? CRSEC_Enter(&node->section, stack) : 0;
}

void unlock(CNTXT_Context* node, ERRLIB_ErrorStack* stack) {
  if (node->locked) CRSEC_Leave(&node->section, stack);
}

// A node in FREEING still counts, so searches and traversals made from a release callback can
// reach the node being released. Creation, counting and the refusal test look at single states
// instead.
bool considered(const CNTXT_Context* node) {
  return node->state == CNTXT_STATE_LIVE || node->state == CNTXT_STATE_FREEING;
}

bool matches(const CNTXT_Context* node, int32_t type) {
  return type == CNTXT_TYPE_ANY || node->type == type;
}

// Climbs to the topmost node, which is the detached node itself when the start lies in a detached
// subtree. CNTXT_GetRoot hands out that same node.
CNTXT_Context* rootOf(CNTXT_Context* node) {
  while (node->parent != nullptr) node = node->parent;
  return node;
}

// Looks the node's type up in the registry of the root above it. Below a detached node there is no
// registry, so the result is null: nodes of a detached subtree are later freed without release
// callbacks, and traversals there need an explicit visitor.
CallbackRecord* findCallback(CNTXT_Context* node, int32_t kind) {
  CNTXT_Context* root = rootOf(node);
  if (!isRoot(root)) return nullptr;
  for (auto* record = static_cast<CallbackRecord*>(root->userData); record != nullptr; record = record->next)
    if (record->type == node->type && record->kind == kind) return record;
  return nullptr;
}

/* Appends fresh free nodes to the slot array until it holds `target` slots.  Stops at the first
** node that cannot be allocated (capacity then counts the slots made) and reports failure. */
int addSlots(CNTXT_Context* node, int32_t target, const char* function, ERRLIB_ErrorStack* stack) {
  auto* slots = static_cast<CNTXT_Context**>(
      MMFLAT_REALLOC(node->slots, sizeof(CNTXT_Context*) * static_cast<size_t>(target), stack));
  if (slots == nullptr) return fail(stack, CNTXT_ERR_MEMORY, function);
  // Stored before the nodes are made, because the reallocation may have moved the array. A later
  // allocation failure then leaves the node with a valid array and a capacity that matches its
  // filled entries.
  node->slots = slots;
  while (node->capacity < target) {
    // Each node is its own allocation and the array holds only pointers, so growing the array does
    // not move existing children and callers may keep their CNTXT_Context pointers.
    auto* child = static_cast<CNTXT_Context*>(MMFLAT_CALLOC(sizeof(CNTXT_Context), stack));
    if (child == nullptr) return fail(stack, CNTXT_ERR_MEMORY, function);
    child->state = CNTXT_STATE_FREE;
    child->index = node->capacity;
    slots[node->capacity++] = child;
  }
  return 0;
}

// Releases the child nodes themselves along with the array, so live children must have been freed
// or taken out of their slots beforehand. The zeroed fields let a reused node start over in
// prepareSlots.
void freeSlots(CNTXT_Context* node, ERRLIB_ErrorStack* stack) {
  for (int32_t i = 0; i < node->capacity; ++i) MMFLAT_FREE(node->slots[i], stack);
  MMFLAT_FREE(node->slots, stack);
  node->slots = nullptr;
  node->capacity = 0;
  node->nextFree = 0;
}

/* Slots of a node at its creation. */
int prepareSlots(CNTXT_Context* node, const char* function, ERRLIB_ErrorStack* stack) {
  node->slots = nullptr;
  node->capacity = 0;
  node->nextFree = 0;
  int32_t increment = kIncrement[node->type];
  if (increment < 0) return fail(stack, CNTXT_ERR_NOT_ALLOWED, function);
  if (increment == 0) return 0;
  if (addSlots(node, increment, function, stack) != 0) {
    freeSlots(node, stack);
    return 1;
  }
  return 0;
}

// Called only when no free slot is left. A session (type 7, increment 5) goes from 5 to 10 slots
// with nextFree 5; a TCP transport manager (type 24, increment 0) goes from 0 to 1, then to 2.
int grow(CNTXT_Context* node, const char* function, ERRLIB_ErrorStack* stack) {
  int32_t increment = kIncrement[node->type];
  if (increment < 0) return fail(stack, CNTXT_ERR_NOT_ALLOWED, function);
  int32_t oldCapacity = node->capacity;
  int rc = addSlots(node, oldCapacity + (increment == 0 ? 1 : increment), function, stack);
  // Set on failure as well. If growth from 5 to 10 stops after two new nodes, capacity is 7 and
  // nextFree 5, so the next creation uses slot 5 without growing. If no node was added, nextFree
  // equals capacity and the node still counts as full.
  node->nextFree = oldCapacity;
  return rc;
}

// Marks the slot at nextFree live and moves nextFree up to the next free one, or to capacity. With
// slots 0, 1 and 3 live and nextFree 2 of 5, it takes 2, passes 3 and stops at 4. Starting above
// the taken slot is enough because no free slot lies below nextFree. The parent's section must be
// held.
void takeSlot(CNTXT_Context* node) {
  node->slots[node->nextFree]->state = CNTXT_STATE_LIVE;
  int32_t next = node->nextFree + 1;
  while (next < node->capacity && node->slots[next]->state != CNTXT_STATE_FREE) ++next;
  node->nextFree = next;
}

int freeNode(CNTXT_Context* node, int32_t mode, bool parentLocked, ERRLIB_ErrorStack* stack);

/* Visits one node; returns 1 on a visitor failure, sets *found when it matched. */
int visit(CNTXT_Context* node, int32_t type, CNTXT_Callback visitor, void* argument, bool* found,
          ERRLIB_ErrorStack* stack) {
  if (!matches(node, type)) return 0;
  CNTXT_Callback callback = visitor;
  void* context = argument;
  if (callback == nullptr) {
    CallbackRecord* record = findCallback(node, CNTXT_CALLBACK_VISIT);
    if (record == nullptr) return 0;
    callback = record->callback;
    context = record->context;
  }
  // Only the exact value 1 counts as a match; another nonzero value lets the traversal go on.
  uint8_t hit = 0;
  if (callback(node, CNTXT_CALLBACK_VISIT, context, &hit, stack) != 0) return 1;
  *found = hit == 1;
  return 0;
}

// Covers everything below the node but not the node itself. childFirst means that a child is
// visited before its own subtree. The caller must set *result to null first, since a non-null
// value is how a match deep down stops the loops on each level above it.
int visitSubtree(CNTXT_Context* node, int32_t type, bool childFirst, CNTXT_Callback visitor, void* argument,
                 CNTXT_Context** result, ERRLIB_ErrorStack* stack) {
  for (int32_t i = 0; i < node->capacity; ++i) {
    CNTXT_Context* child = node->slots[i];
    if (!considered(child)) continue;
    bool found = false;
    if (childFirst) {
      if (visit(child, type, visitor, argument, &found, stack) != 0) return 1;
      if (found) { *result = child; return 0; }
    }
    if (visitSubtree(child, type, childFirst, visitor, argument, result, stack) != 0) return 1;
    if (*result != nullptr) return 0;
    if (!childFirst) {
      if (visit(child, type, visitor, argument, &found, stack) != 0) return 1;
      if (found) { *result = child; return 0; }
    }
  }
  return 0;
}

/* A node's state is a field of its parent's slots: a creation under the parent scans those
** states for a free slot and a count reads them, both under the parent's lock, so every change
** of a child's state happens under that lock too.  A recursive free already holds it (the
** caller is freeing the parent); otherwise the parent's lock is taken before the node's own,
** the order a recursive free takes them in, and is not held while the release callback and the
** children run. */
int freeNode(CNTXT_Context* node, int32_t mode, bool parentLocked, ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "CNTXT_Free";
  CNTXT_Context* guard = parentLocked ? nullptr : node->parent;  /* the parent lock to take here, if any */
  if (guard != nullptr && lock(guard, stack) != 0) return fail(stack, CNTXT_ERR_LOCK, kFunction);
  if (lock(node, stack) != 0) {
    if (guard != nullptr) unlock(guard, stack);
    return fail(stack, CNTXT_ERR_LOCK, kFunction);
  }
  // Tested under the node's own section, which child creation also takes, and before the state
  // changes. A refused free therefore leaves the node live and untouched.
  if (mode == CNTXT_FREE_REFUSE_CHILDREN) {
    for (int32_t i = node->capacity - 1; i >= 0; --i) {
      if (node->slots[i]->state == CNTXT_STATE_LIVE) {
        unlock(node, stack);
        if (guard != nullptr) unlock(guard, stack);
        return fail(stack, CNTXT_ERR_LIVE_CHILDREN, kFunction);
      }
    }
  }
  // From here on the free runs to its end. CNTXT_Exit uses this state to tell a refused free from
  // one that went through with a failing callback.
  node->state = CNTXT_STATE_FREEING;
  if (guard != nullptr) unlock(guard, stack);
  int result = 0;
  // Runs before the children go and before userData is cleared, so the callback can still reach
  // both its object and the nodes below. A failure is remembered for the return value but does not
  // stop the free.
  if (CallbackRecord* record = findCallback(node, CNTXT_CALLBACK_RELEASE)) {
    uint8_t found = 0;
    result = record->callback(node, CNTXT_CALLBACK_RELEASE, record->context, &found, stack) != 0 ? 1 : 0;
  }
  // Goes from the highest slot to the lowest. The node's own section stays held throughout, which
  // is why the recursive call passes true for parentLocked: the child's state may then be changed
  // without taking that section again.
  for (int32_t i = node->capacity - 1; i >= 0; --i) {
    CNTXT_Context* child = node->slots[i];
    if (child->state != CNTXT_STATE_LIVE) continue;
    if (mode == CNTXT_FREE_DETACH_CHILDREN) {
      /* The child leaves the slot array that is freed below and from now on owns its memory. */
      child->parent = nullptr;
      child->ownsMemory = kDetached;
      node->slots[i] = nullptr;
    } else if (freeNode(child, CNTXT_FREE_RECURSIVE, true, stack) != 0) {
      result = 1;
    }
  }
  // Must follow the loop, as it frees the memory of the children that stayed in their slots.
  // Detached children are spared because their entries were set to null.
  freeSlots(node, stack);
  // Left only now because the children's state changes above depend on it. For the root,
  // CNTXT_Free has cleared the flag, so its section is neither left nor deleted here.
  if (node->locked) {
    CRSEC_Leave(&node->section, stack);
    CRSEC_Delete(&node->section, stack);
    node->locked = 0;
  }
  CNTXT_Context* parent = node->parent;
  if (parent != nullptr) {
    if (!parentLocked) lock(parent, stack);
    // The slot becomes reusable only after the node's slots and section are gone; an earlier
    // change would let CNTXT_New fill the slot while it is still being taken down.
    node->state = CNTXT_STATE_FREE;
    node->userData = nullptr;
    // Keeps nextFree at or below the lowest free slot. With nextFree 7, freeing slot 2 sets it to
    // 2, and the next creation takes slot 2 and scans on from 3. Freeing slot 8 leaves it at 7.
    if (node->index < parent->nextFree) parent->nextFree = node->index;
    if (!parentLocked) unlock(parent, stack);
  } else if (node->ownsMemory == kDetached) {
    /* A detached node has no slot to return to. */
    MMFLAT_FREE(node, stack);
  }
  return result;
}

}  // namespace

// Builds the root with the slots of its type (5) and, only for lockFlag 1, a section of its own.
// Each failure undoes the earlier steps, so *root is either a complete root or null.
int CNTXT_CreateRoot(CNTXT_Context** root, int32_t lockFlag, ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "CNTXT_CreateRoot";
  if (root == nullptr) return fail(stack, CNTXT_ERR_BAD_ARGUMENT, kFunction);
  *root = nullptr;
  auto* node = static_cast<CNTXT_Context*>(MMFLAT_CALLOC(sizeof(CNTXT_Context), stack));
  if (node == nullptr) return fail(stack, CNTXT_ERR_MEMORY, kFunction);
  node->type = CNTXT_TYPE_ROOT;
  node->state = CNTXT_STATE_LIVE;
  node->ownsMemory = kRootNode;
  if (prepareSlots(node, kFunction, stack) != 0) {
    MMFLAT_FREE(node, stack);
    return 1;
  }
  if (lockFlag == 1) {
    if (CRSEC_Init(&node->section, stack) != 0) {
      freeSlots(node, stack);
      MMFLAT_FREE(node, stack);
      return fail(stack, CNTXT_ERR_LOCK, kFunction);
    }
    node->locked = 1;
  }
  *root = node;
  return 0;
}

int CNTXT_RegisterCallback(CNTXT_Context* root, int32_t type, int32_t kind, CNTXT_Callback callback,
                           void* context, ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "CNTXT_RegisterCallback";
  if (root == nullptr || callback == nullptr || (kind != CNTXT_CALLBACK_RELEASE && kind != CNTXT_CALLBACK_VISIT))
    return fail(stack, CNTXT_ERR_BAD_ARGUMENT, kFunction);
  // The registry lives in the root's userData, which in other nodes is the caller's object, so a
  // record must not be linked in there.
  if (!isRoot(root)) return fail(stack, CNTXT_ERR_NOT_ALLOWED, kFunction);
  auto* record = static_cast<CallbackRecord*>(MMFLAT_CALLOC(sizeof(CallbackRecord), stack));
  if (record == nullptr) return fail(stack, CNTXT_ERR_MEMORY, kFunction);
  record->type = type;
  record->kind = kind;
  record->callback = callback;
  record->context = context;
  /* Appended, so the first registration of a type and kind stays the one used. */
  auto** tail = reinterpret_cast<CallbackRecord**>(&root->userData);
  while (*tail != nullptr) tail = &(*tail)->next;
  *tail = record;
  return 0;
}

// Places a child in the lowest free slot of the parent, growing the array when none is left. The
// whole set-up runs under the parent's section and the slot stays FREE until takeSlot, so each
// failure before that only has to undo the child's own parts.
int CNTXT_New(CNTXT_Context* parent, int32_t type, void* userData, int32_t lockFlag, CNTXT_Context** node,
              int32_t* index, ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "CNTXT_New";
  if (parent == nullptr || node == nullptr || !validType(type)) return fail(stack, CNTXT_ERR_BAD_ARGUMENT, kFunction);
  *node = nullptr;
  if (parent->state == CNTXT_STATE_FREE) return fail(stack, CNTXT_ERR_FREE_SLOT, kFunction);
  if (lock(parent, stack) != 0) return fail(stack, CNTXT_ERR_LOCK, kFunction);
  // Also true for the first child of a type with increment 0, where both values are 0.
  if (parent->nextFree >= parent->capacity && grow(parent, kFunction, stack) != 0) {
    unlock(parent, stack);
    return 1;
  }
  CNTXT_Context* child = parent->slots[parent->nextFree];
  // The slot may have held an earlier node, so these fields are written anew. The type has to be
  // in place before prepareSlots reads it.
  child->parent = parent;
  child->type = type;
  child->index = parent->nextFree;
  child->locked = 0;
  child->ownsMemory = kInSlot;
  if (prepareSlots(child, kFunction, stack) != 0) {
    child->parent = nullptr;
    unlock(parent, stack);
    return 1;
  }
  if (lockFlag == 1) {
    if (CRSEC_Init(&child->section, stack) != 0) {
      freeSlots(child, stack);
      child->parent = nullptr;
      unlock(parent, stack);
      return fail(stack, CNTXT_ERR_LOCK, kFunction);
    }
    child->locked = 1;
  }
  // Done last among the steps that belong to the slot: a failure above leaves nextFree where it
  // was, and the next creation tries the same slot again.
  takeSlot(parent);
  child->userData = userData;
  unlock(parent, stack);
  *node = child;
  if (index != nullptr) *index = child->index;
  return 0;
}

int CNTXT_Free(CNTXT_Context* node, int32_t mode, ERRLIB_ErrorStack* stack) {
  if (node == nullptr || mode < CNTXT_FREE_REFUSE_CHILDREN || mode > CNTXT_FREE_DETACH_CHILDREN)
    return fail(stack, CNTXT_ERR_BAD_ARGUMENT, "CNTXT_Free");
  if (node->state == CNTXT_STATE_FREE) return fail(stack, CNTXT_ERR_FREE_SLOT, "CNTXT_Free");
  /* The root is only released by CNTXT_Exit. */
  if (isRoot(node)) {
    // freeNode would leave and delete the section of a locked node. The root's section is
    // therefore taken here and hidden by a zero flag, which turns the lock calls on the root
    // inside freeNode into no-ops, then left once the flag is back.
    if (lock(node, stack) != 0) return fail(stack, CNTXT_ERR_LOCK, "CNTXT_Free");
    int32_t locked = node->locked;
    node->locked = 0;  /* keep the root's section for CNTXT_Exit */
    int rc = freeNode(node, mode, false, stack);
    node->locked = locked;
    unlock(node, stack);
    return rc;
  }
  return freeNode(node, mode, false, stack);
}

// Frees the tree, then the registry, the section and the root's memory. The registry has to
// outlast CNTXT_Free because release callbacks are looked up in it. If a release callback fails,
// the teardown still completes and 1 is returned, so the root pointer is then invalid in spite of
// the error.
int CNTXT_Exit(CNTXT_Context* root, int32_t recursiveFlag, ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "CNTXT_Exit";
  if (root == nullptr) return fail(stack, CNTXT_ERR_BAD_ARGUMENT, kFunction);
  if (!isRoot(root)) return fail(stack, CNTXT_ERR_NOT_ALLOWED, kFunction);
  int rc = CNTXT_Free(root, recursiveFlag != 0 ? CNTXT_FREE_RECURSIVE : CNTXT_FREE_REFUSE_CHILDREN, stack);
  if (rc != 0 && root->state != CNTXT_STATE_FREEING) return 1;  /* refused: the tree stays */
  auto* record = static_cast<CallbackRecord*>(root->userData);
  while (record != nullptr) {
    CallbackRecord* next = record->next;
    MMFLAT_FREE(record, stack);
    record = next;
  }
  if (root->locked) CRSEC_Delete(&root->section, stack);
  MMFLAT_FREE(root, stack);
  return rc;
}

int CNTXT_GetRoot(CNTXT_Context** root, CNTXT_Context* node, ERRLIB_ErrorStack* stack) {
  if (root == nullptr || node == nullptr) return fail(stack, CNTXT_ERR_BAD_ARGUMENT, "CNTXT_GetRoot");
  *root = rootOf(node);
  return 0;
}

// Works on a node in FREEING too, so a release callback can fetch its object. For the root the
// value is the head of the callback registry, not a caller's object.
int CNTXT_GetUserData(CNTXT_Context* node, void** data, ERRLIB_ErrorStack* stack) {
  if (node == nullptr || data == nullptr) return fail(stack, CNTXT_ERR_BAD_ARGUMENT, "CNTXT_GetUserData");
  if (!considered(node)) return fail(stack, CNTXT_ERR_FREE_SLOT, "CNTXT_GetUserData");
  *data = node->userData;
  return 0;
}

// Counts the live direct children of all types; deeper levels are not included. A child whose free
// has begun is already left out, although lookups still find it.
int CNTXT_CountAllInstances(CNTXT_Context* node, int32_t* count, ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "CNTXT_CountAllInstances";
  if (node == nullptr || count == nullptr) return fail(stack, CNTXT_ERR_BAD_ARGUMENT, kFunction);
  if (lock(node, stack) != 0) return fail(stack, CNTXT_ERR_LOCK, kFunction);
  int32_t live = 0;
  for (int32_t i = 0; i < node->capacity; ++i)
    if (node->slots[i]->state == CNTXT_STATE_LIVE) ++live;
  unlock(node, stack);
  *count = live;
  return 0;
}

// Searches direct children only and returns the one in the lowest slot, which need not be the
// oldest since freed slots are reused. The type is compared exactly, so CNTXT_TYPE_ANY is no
// wildcard here. No match is an error with a record, unlike in CNTXT_Traverse.
int CNTXT_LookForChildCntxtType(CNTXT_Context* node, int32_t type, CNTXT_Context** child, void** userData,
                                ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "CNTXT_LookForChildCntxtType";
  if (child != nullptr) *child = nullptr;
  if (userData != nullptr) *userData = nullptr;
  if (node == nullptr) {
    ERRLIB_PUSH(stack, CNTXT_ERR_BAD_ARGUMENT, ERRLIB_ORIGIN_CONTEXT, nullptr, kFunction, nullptr, nullptr);
    return 1;
  }
  for (int32_t i = 0; i < node->capacity; ++i) {
    CNTXT_Context* slot = node->slots[i];
    if (considered(slot) && slot->type == type) {
      if (child != nullptr) *child = slot;
      if (userData != nullptr) *userData = slot->userData;
      return 0;
    }
  }
  ERRLIB_PUSH(stack, CNTXT_ERR_NOT_FOUND, ERRLIB_ORIGIN_CONTEXT, nullptr, kFunction, nullptr, nullptr);
  return 1;
}

// Ending without a match is a success with *result null, so callers must test both the return
// value and *result. A visitor failure returns 1 at once. The type only filters which nodes are
// visited; it does not stop the walk from passing through the others.
int CNTXT_Traverse(CNTXT_Context* node, int32_t type, int32_t mode, CNTXT_Callback visitor, void* argument,
                   CNTXT_Context** result, ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "CNTXT_Traverse";
  if (node == nullptr || result == nullptr || mode < 0) return fail(stack, CNTXT_ERR_BAD_ARGUMENT, kFunction);
  if (mode > CNTXT_VISIT_PARENT_UP) return fail(stack, CNTXT_ERR_BAD_MODE, kFunction);
  *result = nullptr;
  bool found = false;
  switch (mode) {
    case CNTXT_VISIT_SELF:
      if (visit(node, type, visitor, argument, &found, stack) != 0) return 1;
      if (found) *result = node;
      return 0;
    case CNTXT_VISIT_CHILDREN:
      for (int32_t i = 0; i < node->capacity; ++i) {
        CNTXT_Context* child = node->slots[i];
        if (!considered(child)) continue;
        if (visit(child, type, visitor, argument, &found, stack) != 0) return 1;
        if (found) { *result = child; return 0; }
      }
      return 0;
    case CNTXT_VISIT_SUBTREE_POSTORDER:
    case CNTXT_VISIT_SUBTREE_PREORDER:
      return visitSubtree(node, type, mode == CNTXT_VISIT_SUBTREE_PREORDER, visitor, argument, result, stack);
    case CNTXT_VISIT_PARENT:
      if (node->parent == nullptr) return 0;
      if (visit(node->parent, type, visitor, argument, &found, stack) != 0) return 1;
      if (found) *result = node->parent;
      return 0;
    case CNTXT_VISIT_ROOT_DOWN: {
      // Parent links lead only upwards, so each ancestor is found by climbing again from the node.
      // With root, A and B above the node, depth is 3: level 3 reaches the root, level 2 reaches A
      // and level 1 reaches B.
      int32_t depth = 0;
      for (CNTXT_Context* up = node->parent; up != nullptr; up = up->parent) ++depth;
      for (int32_t level = depth; level >= 1; --level) {
        CNTXT_Context* ancestor = node;
        for (int32_t step = 0; step < level; ++step) ancestor = ancestor->parent;
        if (visit(ancestor, type, visitor, argument, &found, stack) != 0) return 1;
        if (found) { *result = ancestor; return 0; }
      }
      return 0;
    }
    default:  /* CNTXT_VISIT_PARENT_UP */
      for (CNTXT_Context* up = node->parent; up != nullptr; up = up->parent) {
        if (visit(up, type, visitor, argument, &found, stack) != 0) return 1;
        if (found) { *result = up; return 0; }
      }
      return 0;
  }
}
