// The transport manager: creation rules, its constant limits, and ownership of its endpoints.
#include "vonet/trmgrtcp.h"

#include "vobb/cntxtlib.h"

#include "transport_fixture.h"

namespace {

using crvtest::records;
using Records = std::vector<std::pair<int32_t, int32_t>>;

TEST(TransportManager, CreatesOnlyForTcpWithItsLimits) {
  crvtest::Stack stack;
  TRMGR_Handle* manager = nullptr;
  // Records are pairs of origin and id, oldest first: protocol 1 gives {54, 3}, and the missing
  // result pointer gives {54, 1} although protocol 2 is valid.
  EXPECT_EQ(TRMGR_Create(nullptr, 1, &manager, stack), 1);
  EXPECT_EQ(manager, nullptr);
  EXPECT_EQ(TRMGR_Create(nullptr, 2, nullptr, stack), 1);
  EXPECT_EQ(records(stack), (Records{{54, 3}, {54, 1}}));
  ERRLIB_ErrorStack_Clear(stack);

  ASSERT_EQ(TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &manager, stack), 0);
  EXPECT_EQ(manager->protocolId, 2u);
  EXPECT_EQ(manager->backlogMax, 5u);
  EXPECT_EQ(manager->maxTransferSize, 0x7FFFFFFFu);
  EXPECT_EQ(manager->pollSetSize, 32768u);
  EXPECT_EQ(manager->attributeMask, 31u);
  EXPECT_EQ(manager->tls, nullptr);
  EXPECT_EQ(manager->node, nullptr);
  uint32_t value = 0;
  EXPECT_EQ(TRMGR_WIN32_GetBacklogMax(&value, stack), 0);
  EXPECT_EQ(value, 5u);
  // Starts from 9 so that the 0 below proves the call wrote its result.
  value = 9;
  EXPECT_EQ(TRMGR_WIN32_WhichNTProduct(&value, stack), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(stack.count(), 0);

  // The endpoint limit cannot be changed.
  EXPECT_EQ(TRMGR_SetMaxTrEp(manager, 0, stack), 1);
  EXPECT_EQ(TRMGR_SetMaxTrEp(manager, 100, stack), 1);
  // With the limits as created, 0 was refused with 74 and 100 with 32. Setting them by hand to 200
  // and 50 reaches the later checks: 10 is below the current 50 and gives 33, while 100 lies
  // between the two and gets as far as TRMGR_WIN32_SetRLimits, which refuses with 34.
  manager->hardEndpointLimit = 200;
  manager->currentEndpointLimit = 50;
  EXPECT_EQ(TRMGR_SetMaxTrEp(manager, 10, stack), 1);
  EXPECT_EQ(TRMGR_SetMaxTrEp(manager, 100, stack), 1);
  // Must be read before the null call below, which adds a newer record.
  EXPECT_STREQ(stack.last()->InFunction, "TRMGR_WIN32_SetRLimits");
  EXPECT_EQ(TRMGR_SetMaxTrEp(nullptr, 1, stack), 1);
  EXPECT_EQ(records(stack), (Records{{54, 74}, {54, 32}, {54, 33}, {54, 34}, {54, 1}}));
  EXPECT_EQ(TRMGR_Destroy(manager, stack), 0);
  EXPECT_EQ(TRMGR_Destroy(nullptr, stack), 1);
}

// Without a parent context the manager has no node, and its endpoints are not entered in its list:
// the count stays 0 and listIndex stays -1. The test therefore destroys the endpoint itself,
// before the manager.
TEST(TransportManager, WithoutParentNodeItsListStaysEmpty) {
  crvtest::Stack stack;
  TRMGR_Handle* manager = nullptr;
  ASSERT_EQ(TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &manager, stack), 0);
  TrEndPoint* endpoint = nullptr;
  ASSERT_EQ(TrEndPoint_Create(manager, &endpoint, stack), 0);
  TRMGR_EndPointList* list = nullptr;
  ASSERT_EQ(TRMGR_EpLst_Get(manager, &list, stack), 0);
  EXPECT_EQ(list->count, 0u);
  EXPECT_EQ(endpoint->listIndex, -1);
  EXPECT_EQ(TrEndPoint_Destroy(endpoint, stack), 0);
  EXPECT_EQ(TRMGR_Destroy(manager, stack), 0);
  EXPECT_EQ(stack.count(), 0);
}

// With a parent context, manager and endpoints become nodes of a tree: root, then manager, then
// endpoints. Destroying the manager must release whatever still hangs below it, open connections
// included.
TEST(TransportManager, WithParentNodeOwnsAndReleasesItsEndpoints) {
  crvtest::Stack stack;
  CNTXT_Context* root = nullptr;
  ASSERT_EQ(CNTXT_CreateRoot(&root, 0, stack), 0);
  TRMGR_Handle* manager = nullptr;
  ASSERT_EQ(TRMGR_Create(root, TRMGR_PROTOCOL_TCP, &manager, stack), 0);
  ASSERT_NE(manager->node, nullptr);
  EXPECT_EQ(manager->node->type, 24);
  void* data = nullptr;
  // The node's user data leads back from the context tree to the manager it stands for.
  EXPECT_EQ(CNTXT_GetUserData(manager->node, &data, stack), 0);
  EXPECT_EQ(data, manager);

  // Enough endpoints to grow the list past its first ten slots.
  crvtest::LoopbackSocket listener(true);
  TrEndPoint_Param* block = nullptr;
  ASSERT_EQ(TrEndPoint_Param_Create(manager, TREP_KIND_ACTIVE, &block, stack), 0);
  block->address = crvtest::loopbackAddress();
  block->port = listener.portNetwork();
  TrEndPoint* endpoints[12] = {};
  // Iterating by reference lets TrEndPoint_Create store each pointer in the array itself.
  for (TrEndPoint*& endpoint : endpoints) {
    ASSERT_EQ(TrEndPoint_Create(manager, &endpoint, stack), 0);
    ASSERT_NE(endpoint->node, nullptr);
    EXPECT_EQ(endpoint->node->type, 25);
    EXPECT_EQ(endpoint->node->parent, manager->node);
  }
  EXPECT_EQ(manager->endpoints->count, 12u);
  int32_t live = 0;
  // Counts what lies below the given node and not the node itself, hence 12 and not 13.
  EXPECT_EQ(CNTXT_CountAllInstances(manager->node, &live, stack), 0);
  EXPECT_EQ(live, 12);
  // Takes one out of the middle, so the list must cope with a removal that is not at its end.
  EXPECT_EQ(TrEndPoint_Destroy(endpoints[3], stack), 0);
  EXPECT_EQ(manager->endpoints->count, 11u);
  // One of them open: destroying the manager releases it first.
  uint32_t status = 0;
  ASSERT_EQ(TrEndPoint_ActiveOpen(endpoints[0], block, &status, stack), 0);
  int peer = listener.accept();
  ASSERT_GE(peer, 0);
  TrEndPoint_Param_Destroy(block, stack);
  // Eleven endpoints are still alive here, and the pointers left in the array must not be used
  // afterwards. The count of 0 under root shows that the manager's own node went too.
  EXPECT_EQ(TRMGR_Destroy(manager, stack), 0);
  EXPECT_EQ(CNTXT_CountAllInstances(root, &live, stack), 0);
  EXPECT_EQ(live, 0);
  EXPECT_EQ(CNTXT_Exit(root, 0, stack), 0);
  EXPECT_EQ(stack.count(), 0);
  char byte;
  // On a stream socket recv returns 0 at end of stream, so the endpoint's socket was really closed
  // and not merely forgotten.
  EXPECT_EQ(recv(peer, &byte, 1, 0), 0);  // the peer sees the close
  close(peer);
}

// Lets a different allocation fail in each round and expects the same end state: no instance left
// under root, which can then exit. Rounds in which creation succeeds are allowed, and the manager
// is then destroyed normally.
TEST(TransportManager, CreationFailuresUndoEarlierSteps) {
  for (int nth = 1; nth <= 6; ++nth) {
    crvtest::Stack stack;
    CNTXT_Context* root = nullptr;
    ASSERT_EQ(CNTXT_CreateRoot(&root, 0, stack), 0);
    TRMGR_Handle* manager = nullptr;
    int result;
    {
      // The guard lives only in this block, so the cleanup and the counting below run with
      // allocation back to normal; result is declared outside to survive it.
      crvtest::FailAllocation fail(nth);
      result = TRMGR_Create(root, TRMGR_PROTOCOL_TCP, &manager, stack);
    }
    if (result == 0) {
      EXPECT_EQ(TRMGR_Destroy(manager, stack), 0);
    } else {
      EXPECT_EQ(manager, nullptr) << nth;
      EXPECT_GE(stack.count(), 1) << nth;
    }
    // Starts at -1 so that a count that was never written cannot pass for 0.
    int32_t live = -1;
    EXPECT_EQ(CNTXT_CountAllInstances(root, &live, stack), 0);
    EXPECT_EQ(live, 0) << nth;
    EXPECT_EQ(CNTXT_Exit(root, 0, stack), 0) << nth;
  }
}

}  // namespace

namespace {

// Creating an endpoint under a manager with a node can fail at either of two allocations, and each
// reports its own id and function: the first 11 from TCPTrEndPoint_New, the second 40 from
// TrEndPoint_Create. After both, the result pointer is null and the manager's list is empty.
TEST(TransportManager, EndpointCreationFailuresLeaveTheListAsItWas) {
  crvtest::Stack stack;
  CNTXT_Context* root = nullptr;
  ASSERT_EQ(CNTXT_CreateRoot(&root, 0, stack), 0);
  TRMGR_Handle* manager = nullptr;
  ASSERT_EQ(TRMGR_Create(root, TRMGR_PROTOCOL_TCP, &manager, stack), 0);
  const struct {
    int nth;
    int32_t id;
    const char* inFunction;
  } cases[] = {{1, 11, "TCPTrEndPoint_New"}, {2, 40, "TrEndPoint_Create"}};
  for (const auto& c : cases) {
    // A fresh stack for each case keeps the first failure's records out of the second's checks.
    crvtest::Stack failures;
    TrEndPoint* endpoint = nullptr;
    {
      crvtest::FailAllocation fail(c.nth);
      EXPECT_EQ(TrEndPoint_Create(manager, &endpoint, failures), 1);
    }
    EXPECT_EQ(endpoint, nullptr);
    // The allocator's record is in the emergency slot; the endpoint's own is the newest listed.
    EXPECT_EQ(failures.get()->emergencySet, 1);
    ASSERT_GE(failures.get()->count, 1);
    const ERRLIB_Error* own = failures.get()->list[failures.get()->count - 1];
    EXPECT_EQ(own->Id, c.id);
    EXPECT_EQ(own->Origin, 54);
    EXPECT_STREQ(own->InFunction, c.inFunction);
    EXPECT_EQ(manager->endpoints->count, 0u);
  }
  EXPECT_EQ(TRMGR_Destroy(manager, stack), 0);
  EXPECT_EQ(CNTXT_Exit(root, 0, stack), 0);
}

}  // namespace
