// The context tree: slot growth by type, slot reuse, the three free modes with release callbacks,
// traversal orders, the ids of refused operations, and children of one locked parent coming and
// going on several threads.
#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "support/error_stack.h"
#include "vobb/cntxtlib.h"

using crvtest::Stack;

namespace {

struct Tree {
  Stack stack;
  CNTXT_Context* root = nullptr;
  Tree() { EXPECT_EQ(0, CNTXT_CreateRoot(&root, 1, stack)); }
  ~Tree() {
    if (root != nullptr) {
      EXPECT_EQ(0, CNTXT_Exit(root, 1, stack));
    }
  }
  CNTXT_Context* add(CNTXT_Context* parent, int32_t type, void* data = nullptr, int32_t* index = nullptr) {
    CNTXT_Context* node = nullptr;
    EXPECT_EQ(0, CNTXT_New(parent, type, data, 0, &node, index, stack));
    return node;
  }
};

void expectError(const Stack& stack, int32_t id, const char* function) {
  ASSERT_NE(nullptr, stack.last());
  EXPECT_EQ(id, stack.last()->Id);
  EXPECT_EQ(ERRLIB_ORIGIN_CONTEXT, stack.last()->Origin);
  EXPECT_EQ(ERRLIB_SEVERITY_ERROR, stack.last()->Severity);
  EXPECT_STREQ(function, stack.last()->InFunction);
}

// Records the user data (a name) of each visited node; `stopAt` reports that one as found.
struct Visits {
  std::vector<std::string> names;
  std::string stopAt;
};

int recordVisit(CNTXT_Context* node, int32_t kind, void* context, uint8_t* found, ERRLIB_ErrorStack*) {
  auto* visits = static_cast<Visits*>(context);
  EXPECT_EQ(CNTXT_CALLBACK_VISIT, kind);
  std::string name = node->userData != nullptr ? static_cast<const char*>(node->userData) : "?";
  visits->names.push_back(name);
  *found = name == visits->stopAt ? 1 : 0;
  return 0;
}

int recordRelease(CNTXT_Context* node, int32_t kind, void* context, uint8_t*, ERRLIB_ErrorStack*) {
  EXPECT_EQ(CNTXT_CALLBACK_RELEASE, kind);
  EXPECT_EQ(CNTXT_STATE_FREEING, node->state);
  static_cast<std::vector<std::string>*>(context)->push_back(static_cast<const char*>(node->userData));
  return 0;
}

}  // namespace

TEST(ContextTree, SlotsGrowByTheTypesIncrement) {
  Tree t;
  EXPECT_EQ(5, t.root->capacity);
  for (int i = 0; i < 5; ++i) t.add(t.root, CNTXT_TYPE_SESSION);
  EXPECT_EQ(5, t.root->capacity);
  int32_t index = -1;
  t.add(t.root, CNTXT_TYPE_SESSION, nullptr, &index);
  EXPECT_EQ(10, t.root->capacity);
  EXPECT_EQ(5, index);

  CNTXT_Context* transport = t.add(t.root, CNTXT_TYPE_TCP_TRANSPORT_MANAGER);
  EXPECT_EQ(0, transport->capacity);  // increment 0: no slots until the first child
  EXPECT_EQ(nullptr, transport->slots);
  t.add(transport, CNTXT_TYPE_TCP_POLL_SET);
  EXPECT_EQ(1, transport->capacity);
  t.add(transport, CNTXT_TYPE_TCP_POLL_SET);
  EXPECT_EQ(2, transport->capacity);
  int32_t count = 0;
  ASSERT_EQ(0, CNTXT_CountAllInstances(t.root, &count, t.stack));
  EXPECT_EQ(7, count);
  EXPECT_EQ(0, t.stack.count());
}

TEST(ContextTree, FreedSlotIsReusedFirst) {
  Tree t;
  std::vector<CNTXT_Context*> nodes;
  for (int i = 0; i < 5; ++i) nodes.push_back(t.add(t.root, CNTXT_TYPE_SESSION));
  ASSERT_EQ(0, CNTXT_Free(nodes[2], CNTXT_FREE_REFUSE_CHILDREN, t.stack));
  EXPECT_EQ(CNTXT_STATE_FREE, nodes[2]->state);
  int32_t index = -1;
  CNTXT_Context* again = t.add(t.root, CNTXT_TYPE_SESSION_MANAGER, nullptr, &index);
  EXPECT_EQ(2, index);
  EXPECT_EQ(nodes[2], again);
  EXPECT_EQ(5, t.root->nextFree);  // no free slot left below the capacity
  void* data = nullptr;
  ASSERT_EQ(0, CNTXT_Free(again, CNTXT_FREE_REFUSE_CHILDREN, t.stack));
  EXPECT_EQ(1, CNTXT_GetUserData(again, &data, t.stack));
  expectError(t.stack, CNTXT_ERR_FREE_SLOT, "CNTXT_GetUserData");
}

TEST(ContextTree, FreeModes) {
  Tree t;
  std::vector<std::string> released;
  ASSERT_EQ(0, CNTXT_RegisterCallback(t.root, CNTXT_TYPE_SESSION, CNTXT_CALLBACK_RELEASE, recordRelease, &released,
                                      t.stack));
  char manager[] = "manager", a[] = "a", b[] = "b", c[] = "c";
  CNTXT_Context* parent = t.add(t.root, CNTXT_TYPE_SESSION_MANAGER, manager);
  CNTXT_Context* first = t.add(parent, CNTXT_TYPE_SESSION, a);
  t.add(first, CNTXT_TYPE_SESSION, b);

  EXPECT_EQ(1, CNTXT_Free(parent, CNTXT_FREE_REFUSE_CHILDREN, t.stack));
  expectError(t.stack, CNTXT_ERR_LIVE_CHILDREN, "CNTXT_Free");
  EXPECT_EQ(CNTXT_STATE_LIVE, parent->state);
  EXPECT_TRUE(released.empty());
  EXPECT_EQ(1, CNTXT_Free(parent, 3, t.stack));
  expectError(t.stack, CNTXT_ERR_BAD_ARGUMENT, "CNTXT_Free");

  ASSERT_EQ(0, CNTXT_Free(first, CNTXT_FREE_RECURSIVE, t.stack));
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), released);  // a node's callback runs before its children go

  // Detached children outlive their parent and can be freed on their own later.
  CNTXT_Context* kept = t.add(parent, CNTXT_TYPE_SESSION, c);
  ASSERT_EQ(0, CNTXT_Free(parent, CNTXT_FREE_DETACH_CHILDREN, t.stack));
  EXPECT_EQ(nullptr, kept->parent);
  EXPECT_EQ(CNTXT_STATE_LIVE, kept->state);
  void* data = nullptr;
  ASSERT_EQ(0, CNTXT_GetUserData(kept, &data, t.stack));
  EXPECT_EQ(c, data);
  ASSERT_EQ(0, CNTXT_Free(kept, CNTXT_FREE_RECURSIVE, t.stack));  // AddressSanitizer checks the release
}

TEST(ContextTree, TraversalOrders) {
  Tree t;
  char a[] = "a", a1[] = "a1", a2[] = "a2", b[] = "b", b1[] = "b1";
  CNTXT_Context* na = t.add(t.root, CNTXT_TYPE_SESSION_MANAGER, a);
  t.add(na, CNTXT_TYPE_SESSION, a1);
  CNTXT_Context* na2 = t.add(na, CNTXT_TYPE_SESSION, a2);
  CNTXT_Context* nb = t.add(t.root, CNTXT_TYPE_SESSION_MANAGER, b);
  t.add(nb, CNTXT_TYPE_SESSION, b1);

  struct Order {
    CNTXT_Context* from;
    int32_t type;
    int32_t mode;
    std::vector<std::string> expected;
  };
  const std::vector<Order> orders = {
      {na, CNTXT_TYPE_ANY, CNTXT_VISIT_SELF, {"a"}},
      {na, CNTXT_TYPE_ANY, CNTXT_VISIT_CHILDREN, {"a1", "a2"}},
      {t.root, CNTXT_TYPE_ANY, CNTXT_VISIT_SUBTREE_PREORDER, {"a", "a1", "a2", "b", "b1"}},
      {t.root, CNTXT_TYPE_ANY, CNTXT_VISIT_SUBTREE_POSTORDER, {"a1", "a2", "a", "b1", "b"}},
      {t.root, CNTXT_TYPE_SESSION, CNTXT_VISIT_SUBTREE_PREORDER, {"a1", "a2", "b1"}},
      {na2, CNTXT_TYPE_ANY, CNTXT_VISIT_PARENT, {"a"}},
      {na2, CNTXT_TYPE_ANY, CNTXT_VISIT_ROOT_DOWN, {"?", "a"}},
      {na2, CNTXT_TYPE_ANY, CNTXT_VISIT_PARENT_UP, {"a", "?"}},
  };
  for (const Order& o : orders) {
    SCOPED_TRACE("mode " + std::to_string(o.mode) + " type " + std::to_string(o.type));
    Visits visits;
    CNTXT_Context* result = na;
    ASSERT_EQ(0, CNTXT_Traverse(o.from, o.type, o.mode, recordVisit, &visits, &result, t.stack));
    EXPECT_EQ(o.expected, visits.names);
    EXPECT_EQ(nullptr, result);
  }

  Visits stop;
  stop.stopAt = "a2";
  CNTXT_Context* result = nullptr;
  ASSERT_EQ(0, CNTXT_Traverse(t.root, CNTXT_TYPE_ANY, CNTXT_VISIT_SUBTREE_PREORDER, recordVisit, &stop, &result,
                              t.stack));
  EXPECT_EQ(na2, result);
  EXPECT_EQ((std::vector<std::string>{"a", "a1", "a2"}), stop.names);

  // Without a visitor the registry's visit callback of the node's type is used.
  Visits registered;
  registered.stopAt = "b1";
  ASSERT_EQ(0, CNTXT_RegisterCallback(t.root, CNTXT_TYPE_SESSION, CNTXT_CALLBACK_VISIT, recordVisit, &registered,
                                      t.stack));
  ASSERT_EQ(0, CNTXT_Traverse(t.root, CNTXT_TYPE_ANY, CNTXT_VISIT_SUBTREE_PREORDER, nullptr, nullptr, &result,
                              t.stack));
  EXPECT_EQ((std::vector<std::string>{"a1", "a2", "b1"}), registered.names);
  EXPECT_EQ(nb->slots[0], result);

  EXPECT_EQ(1, CNTXT_Traverse(t.root, CNTXT_TYPE_ANY, 7, recordVisit, &stop, &result, t.stack));
  expectError(t.stack, CNTXT_ERR_BAD_MODE, "CNTXT_Traverse");
}

TEST(ContextTree, LookupsAndRefusals) {
  Tree t;
  int marker = 0;
  CNTXT_Context* leaf = t.add(t.root, CNTXT_TYPE_SESSION);
  EXPECT_EQ(1, CNTXT_LookForChildCntxtType(leaf, CNTXT_TYPE_BUFFER_MANAGER, nullptr, nullptr, t.stack));
  ASSERT_NE(nullptr, t.stack.last());
  EXPECT_EQ(CNTXT_ERR_NOT_FOUND, t.stack.last()->Id);
  EXPECT_STREQ("CNTXT_LookForChildCntxtType", t.stack.last()->FromFunction);

  CNTXT_Context* buffers = t.add(t.root, CNTXT_TYPE_BUFFER_MANAGER, &marker);
  CNTXT_Context* found = nullptr;
  void* data = nullptr;
  ASSERT_EQ(0, CNTXT_LookForChildCntxtType(t.root, CNTXT_TYPE_BUFFER_MANAGER, &found, &data, t.stack));
  EXPECT_EQ(buffers, found);
  EXPECT_EQ(&marker, data);
  CNTXT_Context* top = nullptr;
  ASSERT_EQ(0, CNTXT_GetRoot(&top, buffers, t.stack));
  EXPECT_EQ(t.root, top);

  EXPECT_EQ(1, CNTXT_Exit(leaf, 1, t.stack));
  expectError(t.stack, CNTXT_ERR_NOT_ALLOWED, "CNTXT_Exit");
  CNTXT_Context* node = nullptr;
  EXPECT_EQ(1, CNTXT_New(nullptr, CNTXT_TYPE_SESSION, nullptr, 0, &node, nullptr, t.stack));
  expectError(t.stack, CNTXT_ERR_BAD_ARGUMENT, "CNTXT_New");
  EXPECT_EQ(1, CNTXT_New(t.root, 42, nullptr, 0, &node, nullptr, t.stack));
  EXPECT_EQ(1, CNTXT_GetUserData(nullptr, &data, t.stack));
  EXPECT_EQ(1, CNTXT_Exit(t.root, 0, t.stack));  // live children: the tree stays
  expectError(t.stack, CNTXT_ERR_LIVE_CHILDREN, "CNTXT_Free");
}

TEST(ContextTree, ExhaustedMemoryLeavesTheSlotFree) {
  Tree t;
  CNTXT_Context* node = nullptr;
  {
    crvtest::FailAllocation fail(1);  // the new session's own slot array
    EXPECT_EQ(1, CNTXT_New(t.root, CNTXT_TYPE_SESSION, nullptr, 0, &node, nullptr, t.stack));
  }
  EXPECT_EQ(nullptr, node);
  EXPECT_EQ(CNTXT_STATE_FREE, t.root->slots[0]->state);
  EXPECT_EQ(0, t.root->nextFree);
  ERRLIB_Error* first = nullptr;
  ASSERT_EQ(0, ERRLIB_ErrorStack_PopFirst(t.stack, &first));
  EXPECT_EQ(ERRLIB_ORIGIN_MEMORY, first->Origin);
  ERRLIB_Error_Destroy(first, t.stack);
  expectError(t.stack, CNTXT_ERR_MEMORY, "CNTXT_New");
  for (int i = 0; i < 5; ++i) t.add(t.root, CNTXT_TYPE_SESSION_MANAGER);
  {
    crvtest::FailAllocation fail(3);  // growing: the array, one node, then the second node fails
    EXPECT_EQ(1, CNTXT_New(t.root, CNTXT_TYPE_SESSION_MANAGER, nullptr, 0, &node, nullptr, t.stack));
  }
  EXPECT_EQ(6, t.root->capacity);  // stops at the slots made so far
  t.add(t.root, CNTXT_TYPE_SESSION_MANAGER);
}

namespace {

int countRelease(CNTXT_Context* node, int32_t, void* context, uint8_t*, ERRLIB_ErrorStack*) {
  if (node->state != CNTXT_STATE_FREEING) return 1;
  static_cast<std::atomic<int>*>(context)->fetch_add(1);
  std::this_thread::yield();  // a release does some work: other threads go on meanwhile
  return 0;
}

// Sessions and transport managers under the session manager's locked node come and go on the
// application's threads.  Every look at the parent's slots (a creation's scan for the next free
// one, a count) and every state change of a child happen under the parent's lock, so the threads
// never race (ThreadSanitizer checks it), no two threads ever get the same slot, and freed slots
// are reused so the parent never holds more slots than children were alive at once.
TEST(ContextTreeThreads, ChildrenOfOneLockedParentComeAndGo) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 2000;
  Tree t;
  std::atomic<int> released{0};
  for (int32_t type : {CNTXT_TYPE_SESSION, CNTXT_TYPE_TCP_TRANSPORT_MANAGER, CNTXT_TYPE_TCP_POLL_SET})
    ASSERT_EQ(0, CNTXT_RegisterCallback(t.root, type, CNTXT_CALLBACK_RELEASE, countRelease, &released, t.stack));
  CNTXT_Context* manager = nullptr;
  ASSERT_EQ(0, CNTXT_New(t.root, CNTXT_TYPE_SESSION_MANAGER, nullptr, 1, &manager, nullptr, t.stack));

  std::atomic<int> failures{0};
  std::latch start(kThreads);  // every thread arrives, so the wait ends
  std::vector<std::thread> threads;
  for (int w = 0; w < kThreads; ++w) {
    threads.emplace_back([&, w] {
      Stack stack;
      std::vector<int> token(kRounds);
      start.arrive_and_wait();
      for (int round = 0; round < kRounds; ++round) {
        // Locked and unlocked children, of a type with slots and one without; every third child
        // gets a child of its own so a recursive free runs too.
        const int32_t type = round % 2 == 0 ? CNTXT_TYPE_SESSION : CNTXT_TYPE_TCP_TRANSPORT_MANAGER;
        const bool withChild = round % 3 == 0;
        CNTXT_Context* child = nullptr;
        if (CNTXT_New(manager, type, &token[round], (round + w) % 2, &child, nullptr, stack) != 0) {
          ++failures;
          continue;
        }
        CNTXT_Context* grandchild = nullptr;
        if (withChild && CNTXT_New(child, CNTXT_TYPE_TCP_POLL_SET, nullptr, 1, &grandchild, nullptr, stack) != 0)
          ++failures;
        int32_t live = -1;
        if (CNTXT_CountAllInstances(manager, &live, stack) != 0 || live < 1 || live > kThreads) ++failures;
        void* data = nullptr;
        if (CNTXT_GetUserData(child, &data, stack) != 0 || data != &token[round]) ++failures;  // nobody else's slot
        const int32_t mode = withChild ? CNTXT_FREE_RECURSIVE : CNTXT_FREE_REFUSE_CHILDREN;
        if (CNTXT_Free(child, mode, stack) != 0) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(kThreads * (kRounds + (kRounds + 2) / 3), released.load());
  int32_t live = -1;
  ASSERT_EQ(0, CNTXT_CountAllInstances(manager, &live, t.stack));
  EXPECT_EQ(0, live);
  EXPECT_LE(manager->capacity, kThreads);
  for (int32_t i = 0; i < manager->capacity; ++i) EXPECT_EQ(CNTXT_STATE_FREE, manager->slots[i]->state) << i;
  EXPECT_EQ(0, manager->nextFree);
}

}  // namespace
