// The event tree: paths, placement of children, duplicates in any case, deletion with and
// without recursion, the name hash and its depth-ordered groups, the node and depth limits, and
// exhausted memory at every allocation of a create and an add.  Every test ends with the full
// consistency check of the tree's child lists, depths and name hash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VOCV/voevtree.h"
#include "support/error_stack.h"
#include "support/event_tree_check.h"

using crvtest::FailAllocation;
using crvtest::Inconsistency;
using crvtest::Outline;

namespace {

struct Tree {
  EventTree* p = nullptr;
  Tree() { EXPECT_EQ(EVENTTREE_OK, EventTree_Create(&p)); }
  ~Tree() {
    EXPECT_EQ("", Inconsistency(p));
    EventTree_Destroy(p);
  }
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;

  EventTree_Node* add(EventTree_Node* parent, const char* name, EventTree_Node* after = nullptr) {
    EventTree_Node* node = nullptr;
    EXPECT_EQ(EVENTTREE_OK, EventTree_AddNode(p, parent, after, name, &node)) << name;
    return node;
  }
  EventTree_Node* find(const char* path) {
    EventTree_Node* node = nullptr;
    EXPECT_EQ(EVENTTREE_OK, EventTree_FindNode(p, path, &node)) << path;
    return node;
  }
  int findCode(const char* path) {
    EventTree_Node* node = reinterpret_cast<EventTree_Node*>(this);  // must be cleared
    int rc = EventTree_FindNode(p, path, &node);
    if (rc != EVENTTREE_OK) {
      EXPECT_EQ(nullptr, node) << path;
    }
    return rc;
  }
};

// The names of a hash group, in chain order, as "name@depth".
std::vector<std::string> group(const EventTree* tree, const char* name) {
  std::vector<std::string> out;
  for (const EventTree_HashEntry* g = tree->buckets[EventTree_HashName(name)]; g != nullptr; g = g->nextGroup) {
    if (crvtest::lowered(g->name) != crvtest::lowered(name)) continue;
    for (const EventTree_HashEntry* e = g; e != nullptr; e = e->nextSame)
      out.push_back(std::string(e->name) + "@" + std::to_string(e->node->depth));
  }
  return out;
}

}  // namespace

TEST(EventTree, NewTreeFindsItsRootInAnyCase) {
  Tree t;
  ASSERT_NE(nullptr, t.p);
  EXPECT_EQ(1, t.p->nodeCount);
  EXPECT_STREQ("root", t.p->root->data->name);
  EXPECT_EQ(nullptr, t.p->root->data->attrs);
  EXPECT_EQ(0, t.p->root->depth);
  EXPECT_EQ(EVENTTREE_NODE_TAG, t.p->root->tag);
  for (const char* path : {"root", "ROOT", "rOoT"}) EXPECT_EQ(t.p->root, t.find(path)) << path;
  struct Case {
    const char* path;
    int code;
  } cases[] = {
      {"root.a", EVENTTREE_NOT_FOUND}, {"root.", EVENTTREE_NOT_FOUND}, {"a", EVENTTREE_BAD_ARGUMENT},
      {"roo", EVENTTREE_BAD_ARGUMENT}, {"rooted", EVENTTREE_BAD_ARGUMENT}, {"a.root", EVENTTREE_BAD_ARGUMENT},
      {"", EVENTTREE_BAD_ARGUMENT},    {".root", EVENTTREE_BAD_ARGUMENT},
  };
  for (const Case& c : cases) EXPECT_EQ(c.code, t.findCode(c.path)) << c.path;
  EventTree_Node* node = t.p->root;
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_FindNode(t.p, nullptr, &node));
  EXPECT_EQ(nullptr, node);
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_FindNode(nullptr, "root", &node));
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_FindNode(t.p, "root", nullptr));
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_Create(nullptr));
  EventTree_Destroy(nullptr);
}

TEST(EventTree, PathsWalkChildrenInOrderWithoutRegardToCase) {
  Tree t;
  EventTree_Node* a = t.add(nullptr, "Alpha");
  EventTree_Node* b = t.add(a, "beta");
  EventTree_Node* c = t.add(b, "Gamma.x");  // a dot in a name: no path reaches it
  EventTree_Node* empty = t.add(a, "");
  EXPECT_EQ(a, t.find("root.alpha"));
  EXPECT_EQ(b, t.find("ROOT.ALPHA.BETA"));
  EXPECT_EQ(empty, t.find("root.alpha."));
  EXPECT_EQ(EVENTTREE_NOT_FOUND, t.findCode("root.alpha.beta.gamma.x"));
  EXPECT_EQ(EVENTTREE_NOT_FOUND, t.findCode("root.beta"));
  EXPECT_EQ(EVENTTREE_NOT_FOUND, t.findCode("root.alphabeta"));
  EXPECT_EQ(EVENTTREE_NOT_FOUND, t.findCode("root.alph"));
  EXPECT_EQ(3, c->depth);
  EXPECT_EQ("root(Alpha(beta(Gamma.x),))", Outline(t.p->root));
}

TEST(EventTree, DuplicateNamesUnderOneParentAreRefusedInAnyCase) {
  Tree t;
  EventTree_Node* a = t.add(nullptr, "a");
  EventTree_Node* b = t.add(nullptr, "b");
  EventTree_Node* out = a;
  EXPECT_EQ(EVENTTREE_DUPLICATE, EventTree_AddNode(t.p, nullptr, nullptr, "a", &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(EVENTTREE_DUPLICATE, EventTree_AddNode(t.p, t.p->root, a, "A", &out));
  EXPECT_EQ(EVENTTREE_DUPLICATE, EventTree_AddNode(t.p, nullptr, t.p->root, "B", &out));
  // The same name under another parent is a different node, at any depth.
  EventTree_Node* ba = t.add(b, "a");
  EventTree_Node* baa = t.add(ba, "A");
  EXPECT_EQ(ba, t.find("root.b.a"));
  EXPECT_EQ(baa, t.find("root.B.A.a"));
  EXPECT_EQ(5, t.p->nodeCount);
  EXPECT_EQ((std::vector<std::string>{"a@1", "a@2", "A@3"}), group(t.p, "a"));
  EXPECT_EQ("root(a,b(a(A)))", Outline(t.p->root));
}

TEST(EventTree, SiblingChoosesThePlace) {
  Tree t;
  EventTree_Node* p = t.add(nullptr, "p");
  EventTree_Node* m = t.add(p, "m");           // no sibling: last
  t.add(p, "z");                                // last again
  t.add(p, "a", p);                             // the parent as sibling: first
  t.add(p, "n", m);                             // right after m
  EventTree_Node* last = t.add(p, "y", p->lastChild);
  EXPECT_EQ("p(a,m,n,z,y)", Outline(p));
  EXPECT_EQ(last, p->lastChild);
  // A sibling that is no child of the parent, or no node at all, is refused.
  EventTree_Node* q = t.add(nullptr, "q");
  EventTree_Node* out = q;
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_AddNode(t.p, q, m, "x", &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_AddNode(t.p, p, t.p->root, "x", &out));
  int32_t notANode[16] = {};
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT,
            EventTree_AddNode(t.p, p, reinterpret_cast<EventTree_Node*>(notANode), "x", &out));
  EXPECT_EQ("p(a,m,n,z,y)", Outline(p));
}

TEST(EventTree, AddRefusesMissingArgumentsAndForeignNodes) {
  Tree t, other;
  EventTree_Node* foreign = other.add(nullptr, "f");
  EventTree_Node* out = foreign;
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_AddNode(t.p, foreign, nullptr, "x", &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_AddNode(t.p, other.p->root, nullptr, "x", &out));
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_AddNode(t.p, nullptr, nullptr, nullptr, &out));
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_AddNode(nullptr, nullptr, nullptr, "x", &out));
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_AddNode(t.p, nullptr, nullptr, "x", nullptr));
  EXPECT_EQ(1, t.p->nodeCount);
  EXPECT_EQ(2, other.p->nodeCount);
}

TEST(EventTree, DeleteWithoutRecursionKeepsANodeWithChildren) {
  Tree t;
  EventTree_Node* a = t.add(nullptr, "a");
  EventTree_Node* b = t.add(a, "b");
  t.add(b, "c");
  t.add(a, "d");
  EventTree_Node* e = t.add(nullptr, "e");
  ASSERT_EQ(EVENTTREE_OK, VORN_AttrList_Create(&b->data->attrs));
  VORN_AttrList_AddInt(&b->data->attrs, 1, 2);  // freed with its node
  EXPECT_EQ(EVENTTREE_HAS_CHILDREN, EventTree_DeleteNode(t.p, a, 0));
  EXPECT_EQ("root(a(b(c),d),e)", Outline(t.p->root));
  EXPECT_EQ(6, t.p->nodeCount);
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_DeleteNode(t.p, t.p->root, 1));
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_DeleteNode(t.p, nullptr, 1));
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_DeleteNode(nullptr, a, 1));
  Tree other;
  EventTree_Node* foreign = other.add(nullptr, "a");
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_DeleteNode(t.p, foreign, 1));
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_DeleteNode(t.p, other.p->root, 1));
  EXPECT_EQ("", Inconsistency(t.p));

  EXPECT_EQ(EVENTTREE_OK, EventTree_DeleteNode(t.p, a, 1));
  EXPECT_EQ("root(e)", Outline(t.p->root));
  EXPECT_EQ(2, t.p->nodeCount);
  for (const char* path : {"root.a", "root.a.b", "root.a.b.c", "root.a.d"})
    EXPECT_EQ(EVENTTREE_NOT_FOUND, t.findCode(path)) << path;
  EXPECT_TRUE(group(t.p, "b").empty());
  EXPECT_EQ(EVENTTREE_OK, EventTree_DeleteNode(t.p, e, 0));  // a leaf needs no recursion
  EXPECT_EQ(nullptr, t.p->root->firstChild);
  EXPECT_EQ(nullptr, t.p->root->lastChild);
  // The names are free again.
  t.add(nullptr, "a");
  t.add(nullptr, "E");
}

TEST(EventTree, DeleteRelinksNeighboursAndHashGroups) {
  Tree t;
  EventTree_Node* x1 = t.add(nullptr, "x");
  EventTree_Node* p = t.add(nullptr, "p");
  EventTree_Node* x2 = t.add(p, "X");
  EventTree_Node* q = t.add(p, "q");
  EventTree_Node* x3 = t.add(q, "x");
  t.add(p, "r");
  EXPECT_EQ((std::vector<std::string>{"x@1", "X@2", "x@3"}), group(t.p, "x"));
  // The head of a group goes: the next of its name heads it.
  EXPECT_EQ(EVENTTREE_OK, EventTree_DeleteNode(t.p, x1, 0));
  EXPECT_EQ((std::vector<std::string>{"X@2", "x@3"}), group(t.p, "x"));
  EXPECT_EQ("", Inconsistency(t.p));
  // A middle child goes: its neighbours meet.
  EXPECT_EQ(EVENTTREE_OK, EventTree_DeleteNode(t.p, q, 1));
  EXPECT_EQ("root(p(X,r))", Outline(t.p->root));
  EXPECT_EQ((std::vector<std::string>{"X@2"}), group(t.p, "x"));
  EXPECT_EQ("", Inconsistency(t.p));
  // The first child goes.
  EXPECT_EQ(EVENTTREE_OK, EventTree_DeleteNode(t.p, x2, 0));
  EXPECT_EQ("root(p(r))", Outline(t.p->root));
  EXPECT_TRUE(group(t.p, "x").empty());
  (void)x3;
}

TEST(EventTree, DeleteOfANodeWithoutItsHashEntryIsInconsistent) {
  Tree t;
  EventTree_Node* a = t.add(nullptr, "a");
  // Corrupt the hash: take a's entry out by hand (and keep it for the tree's destruction).
  uint32_t bucket = EventTree_HashName("a");
  EventTree_HashEntry* entry = t.p->buckets[bucket];
  ASSERT_NE(nullptr, entry);
  ASSERT_EQ(a, entry->node);
  t.p->buckets[bucket] = entry->nextGroup;
  EXPECT_EQ(EVENTTREE_INCONSISTENT, EventTree_DeleteNode(t.p, a, 1));
  EXPECT_EQ(a, t.find("root.a"));  // nothing was unlinked
  entry->nextGroup = t.p->buckets[bucket];
  t.p->buckets[bucket] = entry;
}

TEST(EventTree, HashOfANameFoldsCaseOverSignedBytes) {
  struct Case {
    const char* name;
    uint32_t bucket;
  } cases[] = {
      {"", 0},
      {"a", 97},
      {"A", 97},
      {"ab", (97 * 33 + 98) % 150},
      {"aB", (97 * 33 + 98) % 150},
      {"root", 26},
      {"\xFF", 45},           // -1 as a 32-bit value, 0xFFFFFFFF % 150: the byte is signed
      {"zzzzzzzz", 32},       // 32-bit wrap-around
      {"ZZZZZZZZ", 32},
      {"\xC4", static_cast<uint32_t>(0xFFFFFFC4u % 150)},  // no case folding above ASCII
  };
  for (const Case& c : cases) EXPECT_EQ(c.bucket, EventTree_HashName(c.name)) << c.name;
  // Distinct bytes above ASCII are distinct names, even where a code page would fold them.
  Tree t;
  t.add(nullptr, "\xC4");
  t.add(nullptr, "\xE4");
}

TEST(EventTree, HashGroupsKeepAscendingDepthWhateverTheOrderOfAdding) {
  Tree t;
  EventTree_Node* a = t.add(nullptr, "a");
  EventTree_Node* b = t.add(a, "b");
  t.add(b, "n");                // depth 3
  t.add(nullptr, "N");          // depth 1, goes first
  t.add(a, "n");                // depth 2, between
  EventTree_Node* c = t.add(b, "c");
  t.add(c, "n");                // depth 4, last
  EventTree_Node* d = t.add(nullptr, "d");
  t.add(d, "N");                // depth 2, before the first entry of equal depth
  EXPECT_EQ((std::vector<std::string>{"N@1", "N@2", "n@2", "n@3", "n@4"}), group(t.p, "n"));
  // The same at the head of a group: an entry of equal depth goes before it, a deeper one after.
  t.add(b, "m");                // depth 3
  t.add(d, "M");                // depth 2, a new head
  t.add(a, "m");                // depth 2 again, the newest head
  t.add(c, "m");                // depth 4
  EXPECT_EQ((std::vector<std::string>{"m@2", "M@2", "m@3", "m@4"}), group(t.p, "m"));
}

TEST(EventTree, NodeCountIsCapped) {
  Tree t;
  EventTree_Node* p = t.add(nullptr, "p");
  std::string name;
  for (int32_t i = 2; i < EVENTTREE_MAX_NODES; ++i) {
    name = std::to_string(i).insert(0, 1, 'n');  // (not "n" + ...: GCC 12 misreads it at -O3)
    EventTree_Node* node = nullptr;
    ASSERT_EQ(EVENTTREE_OK, EventTree_AddNode(t.p, p, nullptr, name.c_str(), &node)) << i;
  }
  EXPECT_EQ(EVENTTREE_MAX_NODES, t.p->nodeCount);
  EventTree_Node* out = p;
  EXPECT_EQ(EVENTTREE_LIMIT, EventTree_AddNode(t.p, nullptr, nullptr, "one more", &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ("", Inconsistency(t.p));
  // Room again after a deletion.
  EXPECT_EQ(EVENTTREE_OK, EventTree_DeleteNode(t.p, p->lastChild, 0));
  t.add(nullptr, "one more");
}

TEST(EventTree, DepthIsCapped) {
  Tree t;
  EventTree_Node* node = t.p->root;
  for (int32_t depth = 1; depth <= EVENTTREE_MAX_DEPTH; ++depth) {
    node = t.add(node, "d");
    ASSERT_EQ(depth, node->depth);
  }
  EventTree_Node* out = node;
  EXPECT_EQ(EVENTTREE_LIMIT, EventTree_AddNode(t.p, node, nullptr, "deeper", &out));
  EXPECT_EQ(nullptr, out);
  // The deepest node is still found and deleted with the whole chain.
  std::string path = "root";
  for (int32_t depth = 1; depth <= EVENTTREE_MAX_DEPTH; ++depth) path += ".d";
  EXPECT_EQ(node, t.find(path.c_str()));
  EXPECT_EQ(EVENTTREE_OK, EventTree_DeleteNode(t.p, t.p->root->firstChild, 1));
  EXPECT_EQ(1, t.p->nodeCount);
}

TEST(EventTree, EveryFailedAllocationOfAnAddLeavesTheTreeAsItWas) {
  Tree t;
  EventTree_Node* p = t.add(nullptr, "p");
  t.add(p, "first");
  t.add(p, "last");
  int failures = 0;
  for (int nth = 1;; ++nth) {
    EventTree_Node* out = p;
    int rc;
    {
      FailAllocation fail(nth);
      rc = EventTree_AddNode(t.p, p, p->firstChild, "new", &out);
    }
    if (rc == EVENTTREE_OK) {
      EXPECT_EQ("p(first,new,last)", Outline(p));
      break;
    }
    ++failures;
    ASSERT_EQ(EVENTTREE_NO_MEMORY, rc) << nth;
    EXPECT_EQ(nullptr, out);
    EXPECT_EQ("p(first,last)", Outline(p)) << nth;
    EXPECT_EQ(4, t.p->nodeCount);
    ASSERT_EQ("", Inconsistency(t.p)) << nth;
    ASSERT_LT(nth, 20);
  }
  EXPECT_EQ(5, failures);  // node, data, name, hash entry, its name
}

TEST(EventTree, EveryFailedAllocationOfACreateFreesWhatWasMade) {
  // Leaks would show under the leak checker; the out-pointer must stay null.
  int failures = 0;
  for (int nth = 1;; ++nth) {
    EventTree* tree = reinterpret_cast<EventTree*>(&failures);
    int rc;
    {
      FailAllocation fail(nth);
      rc = EventTree_Create(&tree);
    }
    if (rc == EVENTTREE_OK) {
      EXPECT_EQ("", Inconsistency(tree));
      EventTree_Destroy(tree);
      break;
    }
    ++failures;
    EXPECT_EQ(EVENTTREE_NO_MEMORY, rc);
    EXPECT_EQ(nullptr, tree);
    ASSERT_LT(nth, 20);
  }
  EXPECT_EQ(7, failures);  // tree, buckets, and the root's five
}

TEST(EventTree, AccessorsRefuseNullsAndClearTheirOutputs) {
  Tree t;
  EventTree_Node* a = t.add(nullptr, "a");
  EventTree_Node* b = t.add(nullptr, "b");
  EventTree_NodeData* data = nullptr;
  EXPECT_EQ(EVENTTREE_OK, EventTree_Node_GetData(t.p, a, &data));
  EXPECT_EQ(a->data, data);
  EventTree_Node* node = nullptr;
  EXPECT_EQ(EVENTTREE_OK, EventTree_Node_GetFirstChild(t.p, t.p->root, &node));
  EXPECT_EQ(a, node);
  EXPECT_EQ(EVENTTREE_OK, EventTree_Node_GetNextSibling(t.p, a, &node));
  EXPECT_EQ(b, node);
  EXPECT_EQ(EVENTTREE_OK, EventTree_Node_GetNextSibling(t.p, b, &node));
  EXPECT_EQ(nullptr, node);
  EXPECT_EQ(EVENTTREE_OK, EventTree_Node_GetFirstChild(t.p, a, &node));
  EXPECT_EQ(nullptr, node);

  data = a->data;
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_Node_GetData(t.p, nullptr, &data));
  EXPECT_EQ(nullptr, data);
  node = a;
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_Node_GetFirstChild(t.p, nullptr, &node));
  EXPECT_EQ(nullptr, node);
  node = a;
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_Node_GetNextSibling(t.p, nullptr, &node));
  EXPECT_EQ(nullptr, node);
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_Node_GetData(t.p, a, nullptr));
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_Node_GetFirstChild(t.p, a, nullptr));
  EXPECT_EQ(EVENTTREE_BAD_ARGUMENT, EventTree_Node_GetNextSibling(t.p, a, nullptr));
}
