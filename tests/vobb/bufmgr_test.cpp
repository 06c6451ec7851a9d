// The buffer manager: its life cycle, the count that guards destruction, resizing that keeps the
// payload, and the ids of refused operations.
#include <gtest/gtest.h>

#include <cstring>

#include "support/error_stack.h"
#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"

using crvtest::Stack;

namespace {

// Checks the newest record of the manager's own; a memory record before it is dropped first.
void expectError(const Stack& stack, int32_t id, const char* function) {
  if (stack.get()->emergencySet) {
    ERRLIB_Error* memory = nullptr;
    ERRLIB_ErrorStack_PopFirst(stack, &memory);
    EXPECT_EQ(ERRLIB_ORIGIN_MEMORY, memory->Origin);
    ERRLIB_Error_Destroy(memory, stack);
  }
  ASSERT_NE(nullptr, stack.last());
  EXPECT_EQ(id, stack.last()->Id);
  EXPECT_EQ(ERRLIB_ORIGIN_BUFFER, stack.last()->Origin);
  EXPECT_EQ(nullptr, stack.last()->Description);
  EXPECT_STREQ(function, stack.last()->InFunction);
}

struct Root {
  Stack stack;
  CNTXT_Context* root = nullptr;
  Root() { EXPECT_EQ(0, CNTXT_CreateRoot(&root, 1, stack)); }
  ~Root() { EXPECT_EQ(0, CNTXT_Exit(root, 0, stack)); }  // every manager has left the tree
};

}  // namespace

TEST(BufferManager, LifeCycleAndStates) {
  Root r;
  BUFMGR_Manager* m = nullptr;
  ASSERT_EQ(0, BUFMGR_Create(r.root, &m, r.stack));
  EXPECT_EQ(BUFMGR_STATE_CREATED, m->state);
  void* data = nullptr;
  ASSERT_EQ(0, CNTXT_LookForChildCntxtType(r.root, CNTXT_TYPE_BUFFER_MANAGER, nullptr, &data, r.stack));
  EXPECT_EQ(m, data);

  BUFMGR_Buf* b = nullptr;
  EXPECT_EQ(1, BUFMGR_Buf_Alloc(m, &b, 16, r.stack));  // not started
  expectError(r.stack, BUFMGR_ERR_STATE, "BUFMGR_Buf_Alloc");
  EXPECT_EQ(1, BUFMGR_Stop(m, r.stack));
  ASSERT_EQ(0, BUFMGR_Start(m, r.stack));
  EXPECT_EQ(1, BUFMGR_Start(m, r.stack));
  EXPECT_EQ(1, BUFMGR_Destroy(m, r.stack));  // started
  expectError(r.stack, BUFMGR_ERR_STATE, "BUFMGR_Destroy");

  EXPECT_EQ(1, BUFMGR_Buf_Alloc(m, &b, 0, r.stack));
  expectError(r.stack, BUFMGR_ERR_SIZE, "BUFMGR_Buf_Alloc");
  EXPECT_EQ(0, m->bufferCount);
  ASSERT_EQ(0, BUFMGR_Buf_Alloc(m, &b, 16, r.stack));
  EXPECT_EQ(16u, b->capacity);
  EXPECT_EQ(16u, b->payloadLength);
  EXPECT_EQ(0u, b->payloadOffset);
  EXPECT_EQ(m, b->manager);
  EXPECT_EQ(1, m->bufferCount);

  ASSERT_EQ(0, BUFMGR_Stop(m, r.stack));
  EXPECT_EQ(1, BUFMGR_Stop(m, r.stack));
  expectError(r.stack, BUFMGR_ERR_STATE, "BUFMGR_Stop");
  EXPECT_EQ(1, BUFMGR_Destroy(m, r.stack));
  expectError(r.stack, BUFMGR_ERR_BUFFERS_LEFT, "BUFMGR_Destroy");
  EXPECT_EQ(1, BUFMGR_Buf_Free(b, r.stack));  // a stopped manager frees nothing
  expectError(r.stack, BUFMGR_ERR_STATE, "BUFMGR_Buf_Free");
  EXPECT_EQ(1, m->bufferCount);

  // Only a started manager frees buffers and a stopped one cannot restart: reach in to release
  // this one so the test leaks nothing.
  m->state = BUFMGR_STATE_STARTED;
  ASSERT_EQ(0, BUFMGR_Buf_Free(b, r.stack));
  m->state = BUFMGR_STATE_STOPPED;
  ASSERT_EQ(0, BUFMGR_Destroy(m, r.stack));
}

TEST(BufferManager, NeverStartedManagerMayBeDestroyed) {
  Root r;
  BUFMGR_Manager* m = nullptr;
  ASSERT_EQ(0, BUFMGR_Create(r.root, &m, r.stack));
  ASSERT_EQ(0, BUFMGR_Destroy(m, r.stack));
  EXPECT_EQ(1, BUFMGR_Create(nullptr, &m, r.stack));
  expectError(r.stack, BUFMGR_ERR_NULL, "BUFMGR_Create");
  EXPECT_EQ(1, BUFMGR_Create(r.root, nullptr, r.stack));
  EXPECT_EQ(1, BUFMGR_Buf_Free(nullptr, r.stack));
  expectError(r.stack, BUFMGR_ERR_NULL, "BUFMGR_Buf_Free");
}

TEST(BufferManager, ResizeKeepsBytesAndPayload) {
  Root r;
  BUFMGR_Manager* m = nullptr;
  ASSERT_EQ(0, BUFMGR_Create(r.root, &m, r.stack));
  ASSERT_EQ(0, BUFMGR_Start(m, r.stack));
  BUFMGR_Buf* b = nullptr;
  ASSERT_EQ(0, BUFMGR_Buf_Alloc(m, &b, 100, r.stack));
  for (int i = 0; i < 100; ++i) b->data[i] = static_cast<uint8_t>(i);
  b->payloadOffset = 10;
  b->payloadLength = 60;
  ASSERT_EQ(0, BUFMGR_Buf_Resize(b, 300, r.stack));
  EXPECT_EQ(300u, b->capacity);
  EXPECT_EQ(10u, b->payloadOffset);
  EXPECT_EQ(60u, b->payloadLength);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(i, b->data[i]);
  b->data[299] = 1;  // the whole new block is usable

  ASSERT_EQ(0, BUFMGR_Buf_Resize(b, 70, r.stack));  // offset + length exactly
  EXPECT_EQ(1, BUFMGR_Buf_Resize(b, 69, r.stack));  // the payload would run past the block
  expectError(r.stack, BUFMGR_ERR_SIZE, "BUFMGR_Buf_Resize");
  EXPECT_EQ(70u, b->capacity);
  EXPECT_EQ(1, BUFMGR_Buf_Resize(b, 0, r.stack));
  expectError(r.stack, BUFMGR_ERR_SIZE, "BUFMGR_Buf_Resize");
  {
    crvtest::FailAllocation fail(1);
    EXPECT_EQ(1, BUFMGR_Buf_Resize(b, 1000, r.stack));
  }
  expectError(r.stack, BUFMGR_ERR_MEMORY, "BUFMGR_Buf_Resize");
  EXPECT_EQ(70u, b->capacity);
  EXPECT_EQ(69, b->data[69]);  // the old block stays valid
  ASSERT_EQ(0, BUFMGR_Buf_Free(b, r.stack));
  ASSERT_EQ(0, BUFMGR_Stop(m, r.stack));
  ASSERT_EQ(0, BUFMGR_Destroy(m, r.stack));
}

TEST(BufferManager, ExhaustedMemoryAtEveryStepOfCreation) {
  Root r;
  // Allocations of BUFMGR_Create: the manager, the collection (header and slots), the context
  // node's slot array.  Each failure frees what was made (AddressSanitizer checks for leaks).
  const int32_t expected[] = {BUFMGR_ERR_MEMORY, BUFMGR_ERR_COLLECTION, BUFMGR_ERR_COLLECTION, BUFMGR_ERR_CONTEXT};
  for (int nth = 1; nth <= 4; ++nth) {
    SCOPED_TRACE(nth);
    BUFMGR_Manager* m = nullptr;
    ERRLIB_ErrorStack_Clear(r.stack);
    {
      crvtest::FailAllocation fail(nth);
      EXPECT_EQ(1, BUFMGR_Create(r.root, &m, r.stack));
    }
    EXPECT_EQ(nullptr, m);
    expectError(r.stack, expected[nth - 1], "BUFMGR_Create");
  }
  int32_t live = -1;
  ASSERT_EQ(0, CNTXT_CountAllInstances(r.root, &live, r.stack));
  EXPECT_EQ(0, live);
}
