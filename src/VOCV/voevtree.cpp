/*
** voevtree: the event tree's nodes, child lists and name hash (see voevtree.h).
**
** Three structures describe one tree and must never disagree: the child lists (parent, first and
** last child, siblings), the node data, and the name hash.  So an add makes every block it needs
** first and links only when all exist, and a deletion finds a node's hash entry before it unlinks
** anything.  Walks over a subtree (deletion, destruction) are loops, not recursion; the depth
** limit bounds the parent walks that check membership.
*/
#include "VOCV/voevtree.h"

#include <cstring>

#include "vobb/memmgr.h"

namespace {

/* ASCII lower case of a byte taken as a signed 8-bit value, as the hash defines it; bytes outside
** A-Z (and every byte of 0x80 and above) stand for themselves. */
int32_t folded(char c) {
  int32_t value = static_cast<signed char>(c);
  return value >= 'A' && value <= 'Z' ? value + ('a' - 'A') : value;
}

/* Case-blind equality of a terminated name and a counted text. */
bool sameName(const char* name, const char* text, size_t length) {
  if (name == nullptr) name = "";
  for (size_t i = 0; i < length; ++i) {
    if (name[i] == '\0' || folded(name[i]) != folded(text[i])) return false;
  }
  return name[length] == '\0';
}

bool sameName(const char* a, const char* b) { return sameName(a, b != nullptr ? b : "", b != nullptr ? std::strlen(b) : 0); }

const char* nameOf(const EventTree_Node* node) {
  return node->data != nullptr && node->data->name != nullptr ? node->data->name : "";
}

bool isNode(const EventTree_Node* node) { return node != nullptr && node->tag == EVENTTREE_NODE_TAG; }

/* True when node hangs below this tree's root.  No node lies deeper than the limit, so the walk
** is short; a longer one means the links are broken. */
bool inTree(const EventTree* tree, const EventTree_Node* node) {
  for (int32_t steps = 0; isNode(node) && steps <= EVENTTREE_MAX_DEPTH; ++steps) {
    if (node->parent == nullptr) return node == tree->root;
    node = node->parent;
  }
  return false;
}

/* The link in the bucket chain that leads to the group of this name (null at the chain's end). */
EventTree_HashEntry** groupLink(EventTree* tree, const char* name) {
  EventTree_HashEntry** link = &tree->buckets[EventTree_HashName(name)];
  while (*link != nullptr && !sameName((*link)->name, name)) link = &(*link)->nextGroup;
  return link;
}

/* Enters an entry in depth order: before the first entry of its group of equal or greater
** depth, or as the head of a new group at the end of the bucket's chain. */
void hashInsert(EventTree* tree, EventTree_HashEntry* entry) {
  EventTree_HashEntry** link = groupLink(tree, entry->name);
  EventTree_HashEntry* head = *link;
  entry->nextSame = nullptr;
  entry->nextGroup = nullptr;
  if (head == nullptr) {
    *link = entry;
    return;
  }
  const int32_t depth = entry->node->depth;
  if (head->node->depth >= depth) {
    entry->nextSame = head;
    entry->nextGroup = head->nextGroup;
    head->nextGroup = nullptr;
    *link = entry;
    return;
  }
  EventTree_HashEntry* at = head;
  while (at->nextSame != nullptr && at->nextSame->node->depth < depth) at = at->nextSame;
  entry->nextSame = at->nextSame;
  at->nextSame = entry;
}

/* The link that leads to node's hash entry (within its group or to the group's head), or null
** when the node has no entry. */
EventTree_HashEntry** entryLink(EventTree* tree, const EventTree_Node* node, EventTree_HashEntry*** group) {
  EventTree_HashEntry** head = groupLink(tree, nameOf(node));
  *group = head;
  if (*head == nullptr) return nullptr;
  if ((*head)->node == node) return head;
  for (EventTree_HashEntry** link = &(*head)->nextSame; *link != nullptr; link = &(*link)->nextSame)
    if ((*link)->node == node) return link;
  return nullptr;
}

void freeEntry(EventTree_HashEntry* entry) {
  MMFLAT_FREE(entry->name, nullptr);
  MMFLAT_FREE(entry, nullptr);
}

void freeNode(EventTree_Node* node) {
  if (node->data != nullptr) {
    MMFLAT_FREE(node->data->name, nullptr);
    VORN_AttrList_Destroy(node->data->attrs);
    MMFLAT_FREE(node->data, nullptr);
  }
  node->tag = 0;  // a stale pointer to it is no longer taken for a node
  MMFLAT_FREE(node, nullptr);
}

/* A node with its data and its hash entry, all allocated, nothing linked.  False when memory runs
** out, everything made freed. */
bool makeNode(const char* name, EventTree_Node** made, EventTree_HashEntry** madeEntry) {
  auto* node = static_cast<EventTree_Node*>(MMFLAT_CALLOC(sizeof(EventTree_Node), nullptr));
  auto* data = static_cast<EventTree_NodeData*>(MMFLAT_CALLOC(sizeof(EventTree_NodeData), nullptr));
  char* dataName = MMFLAT_STRDUP(name, nullptr);
  auto* entry = static_cast<EventTree_HashEntry*>(MMFLAT_CALLOC(sizeof(EventTree_HashEntry), nullptr));
  char* entryName = MMFLAT_STRDUP(name, nullptr);
  if (node == nullptr || data == nullptr || dataName == nullptr || entry == nullptr || entryName == nullptr) {
    MMFLAT_FREE(node, nullptr);
    MMFLAT_FREE(data, nullptr);
    MMFLAT_FREE(dataName, nullptr);
    MMFLAT_FREE(entry, nullptr);
    MMFLAT_FREE(entryName, nullptr);
    return false;
  }
  data->name = dataName;
  node->tag = EVENTTREE_NODE_TAG;
  node->data = data;
  node->depth = -1;  // until it is linked
  entry->name = entryName;
  entry->node = node;
  *made = node;
  *madeEntry = entry;
  return true;
}

/* The duplicate test: a child of that name under parent.  Only the group's entries at the child's
** depth can be children of parent, and the group is sorted by depth. */
bool hasChildNamed(EventTree* tree, const EventTree_Node* parent, const char* name) {
  const int32_t depth = parent->depth + 1;
  for (const EventTree_HashEntry* e = *groupLink(tree, name); e != nullptr; e = e->nextSame) {
    if (e->node->depth < depth) continue;
    if (e->node->depth > depth) break;
    if (e->node->parent == parent) return true;
  }
  return false;
}

/* Unlinks a childless node from its parent and the hash and frees it. */
int removeLeaf(EventTree* tree, EventTree_Node* node) {
  EventTree_HashEntry** group = nullptr;
  EventTree_HashEntry** link = entryLink(tree, node, &group);
  if (link == nullptr) return EVENTTREE_INCONSISTENT;
  EventTree_HashEntry* entry = *link;
  if (link != group) {
    *link = entry->nextSame;  // inside its group
  } else if (entry->nextSame != nullptr) {
    entry->nextSame->nextGroup = entry->nextGroup;  // the next of the name heads the group now
    *link = entry->nextSame;
  } else {
    *link = entry->nextGroup;  // the last of its name: the group goes
  }
  freeEntry(entry);

  EventTree_Node* parent = node->parent;
  if (node->previousSibling != nullptr)
    node->previousSibling->nextSibling = node->nextSibling;
  else
    parent->firstChild = node->nextSibling;
  if (node->nextSibling != nullptr)
    node->nextSibling->previousSibling = node->previousSibling;
  else
    parent->lastChild = node->previousSibling;
  freeNode(node);
  --tree->nodeCount;
  return EVENTTREE_OK;
}

}  // namespace

uint32_t EventTree_HashName(const char* name) {
  uint32_t h = 0;
  for (const char* p = name != nullptr ? name : ""; *p != '\0'; ++p) h = h * 33u + static_cast<uint32_t>(folded(*p));
  return h % EVENTTREE_BUCKETS;
}

int EventTree_Create(EventTree** tree) {
  if (tree == nullptr) return EVENTTREE_BAD_ARGUMENT;
  *tree = nullptr;
  auto* made = static_cast<EventTree*>(MMFLAT_CALLOC(sizeof(EventTree), nullptr));
  auto** buckets = static_cast<EventTree_HashEntry**>(MMFLAT_CALLOC(sizeof(EventTree_HashEntry*) * EVENTTREE_BUCKETS, nullptr));
  EventTree_Node* root = nullptr;
  EventTree_HashEntry* entry = nullptr;
  if (made == nullptr || buckets == nullptr || !makeNode("root", &root, &entry)) {
    MMFLAT_FREE(made, nullptr);
    MMFLAT_FREE(buckets, nullptr);
    return EVENTTREE_NO_MEMORY;
  }
  made->buckets = buckets;
  root->depth = 0;
  made->root = root;
  made->nodeCount = 1;
  hashInsert(made, entry);
  *tree = made;
  return EVENTTREE_OK;
}

void EventTree_Destroy(EventTree* tree) {
  if (tree == nullptr) return;
  // Post-order without recursion: go down first children; a leaf goes, and its parent's first
  // child moves on to the leaf's next sibling.
  EventTree_Node* node = tree->root;
  while (node != nullptr) {
    if (node->firstChild != nullptr) {
      node = node->firstChild;
      continue;
    }
    EventTree_Node* next = node->nextSibling != nullptr ? node->nextSibling : node->parent;
    if (node->parent != nullptr) node->parent->firstChild = node->nextSibling;
    freeNode(node);
    node = next;
  }
  if (tree->buckets != nullptr) {
    for (uint32_t b = 0; b < EVENTTREE_BUCKETS; ++b) {
      EventTree_HashEntry* group = tree->buckets[b];
      while (group != nullptr) {
        EventTree_HashEntry* nextGroup = group->nextGroup;
        for (EventTree_HashEntry* e = group; e != nullptr;) {
          EventTree_HashEntry* nextSame = e->nextSame;
          freeEntry(e);
          e = nextSame;
        }
        group = nextGroup;
      }
    }
    MMFLAT_FREE(tree->buckets, nullptr);
  }
  MMFLAT_FREE(tree, nullptr);
}

int EventTree_AddNode(EventTree* tree, EventTree_Node* parent, EventTree_Node* afterSibling, const char* name,
                      EventTree_Node** node) {
  if (node == nullptr) return EVENTTREE_BAD_ARGUMENT;
  *node = nullptr;
  if (tree == nullptr || tree->root == nullptr || name == nullptr) return EVENTTREE_BAD_ARGUMENT;
  if (parent == nullptr) parent = tree->root;
  if (!inTree(tree, parent)) return EVENTTREE_BAD_ARGUMENT;
  if (afterSibling != nullptr && afterSibling != parent && (!isNode(afterSibling) || afterSibling->parent != parent))
    return EVENTTREE_BAD_ARGUMENT;
  if (tree->nodeCount >= EVENTTREE_MAX_NODES || parent->depth >= EVENTTREE_MAX_DEPTH) return EVENTTREE_LIMIT;
  if (hasChildNamed(tree, parent, name)) return EVENTTREE_DUPLICATE;

  EventTree_Node* child = nullptr;
  EventTree_HashEntry* entry = nullptr;
  if (!makeNode(name, &child, &entry)) return EVENTTREE_NO_MEMORY;

  EventTree_Node* previous = afterSibling == nullptr ? parent->lastChild : (afterSibling == parent ? nullptr : afterSibling);
  EventTree_Node* next = previous != nullptr ? previous->nextSibling : parent->firstChild;
  child->parent = parent;
  child->previousSibling = previous;
  child->nextSibling = next;
  if (previous != nullptr)
    previous->nextSibling = child;
  else
    parent->firstChild = child;
  if (next != nullptr)
    next->previousSibling = child;
  else
    parent->lastChild = child;
  child->depth = parent->depth + 1;
  hashInsert(tree, entry);
  ++tree->nodeCount;
  *node = child;
  return EVENTTREE_OK;
}

int EventTree_Node_GetData(EventTree*, EventTree_Node* node, EventTree_NodeData** data) {
  if (data == nullptr) return EVENTTREE_BAD_ARGUMENT;
  *data = nullptr;
  if (!isNode(node)) return EVENTTREE_BAD_ARGUMENT;
  *data = node->data;
  return EVENTTREE_OK;
}

int EventTree_Node_GetFirstChild(EventTree*, EventTree_Node* node, EventTree_Node** child) {
  if (child == nullptr) return EVENTTREE_BAD_ARGUMENT;
  *child = nullptr;
  if (!isNode(node)) return EVENTTREE_BAD_ARGUMENT;
  *child = node->firstChild;
  return EVENTTREE_OK;
}

int EventTree_Node_GetNextSibling(EventTree*, EventTree_Node* node, EventTree_Node** sibling) {
  if (sibling == nullptr) return EVENTTREE_BAD_ARGUMENT;
  *sibling = nullptr;
  if (!isNode(node)) return EVENTTREE_BAD_ARGUMENT;
  *sibling = node->nextSibling;
  return EVENTTREE_OK;
}

int EventTree_FindNode(EventTree* tree, const char* path, EventTree_Node** node) {
  if (node == nullptr) return EVENTTREE_BAD_ARGUMENT;
  *node = nullptr;
  if (tree == nullptr || tree->root == nullptr || path == nullptr) return EVENTTREE_BAD_ARGUMENT;
  // Components are compared where they stand in the path: no work area is needed.
  const char* start = path;
  const char* end = std::strchr(start, '.');
  if (end == nullptr) end = start + std::strlen(start);
  if (!sameName("root", start, static_cast<size_t>(end - start))) return EVENTTREE_BAD_ARGUMENT;
  EventTree_Node* current = tree->root;
  while (*end == '.') {
    start = end + 1;
    end = std::strchr(start, '.');
    if (end == nullptr) end = start + std::strlen(start);
    EventTree_Node* child = current->firstChild;
    while (child != nullptr && !sameName(nameOf(child), start, static_cast<size_t>(end - start)))
      child = child->nextSibling;
    if (child == nullptr) return EVENTTREE_NOT_FOUND;
    current = child;
  }
  *node = current;
  return EVENTTREE_OK;
}

int EventTree_DeleteNode(EventTree* tree, EventTree_Node* node, int recursive) {
  if (tree == nullptr || tree->root == nullptr || node == nullptr || node == tree->root || !inTree(tree, node))
    return EVENTTREE_BAD_ARGUMENT;
  if (node->firstChild != nullptr && !recursive) return EVENTTREE_HAS_CHILDREN;
  // Leaves first: down to the deepest first child, remove it, go on from its parent, until the
  // node itself is a leaf and goes last.
  EventTree_Node* current = node;
  for (;;) {
    while (current->firstChild != nullptr) current = current->firstChild;
    EventTree_Node* parent = current->parent;
    const bool done = current == node;
    int rc = removeLeaf(tree, current);
    if (rc != EVENTTREE_OK || done) return rc;
    current = parent;
  }
}
