// Cursor list and plain list: cursor rules at the ends, inserts relative to the cursor, deletes.
#include <gtest/gtest.h>

#include <vector>

#include "support/error_stack.h"
#include "vobb/listlib.h"
#include "vobb/lstlib.h"

using crvtest::FailAllocation;
using crvtest::Stack;

namespace {

// Supplies eight distinct addresses that serve as payloads for both list kinds. The ints are never
// read; only their positions count, so an expected order can be written as indexes such as {0, 2,
// 1}. The cursor list tests share a fixture that creates and destroys the list around them, and
// compare its state through contents and its errors through expectRecord. The plain list test
// stands alone, since its functions take no error stack.
int tag[8];

// The payloads from first to last, as indexes into tag, read through the links both ways.
std::vector<int> contents(const LIST_List* list) {
  // The backward walk inserts at the front, so both vectors match only when the previous links
  // mirror the next links. A link set on one side only is reported here, whichever test caused it.
  std::vector<int> forward, backward;
  for (LIST_Node* n = list->first; n != nullptr; n = n->next) forward.push_back(static_cast<int*>(n->payload) - tag);
  for (LIST_Node* n = list->last; n != nullptr; n = n->previous)
    backward.insert(backward.begin(), static_cast<int*>(n->payload) - tag);
  EXPECT_EQ(forward, backward);
  return forward;
}

// Looks at the newest record only, so call it straight after the failing call. On an empty stack
// the ASSERT leaves this helper before the pointer is used, but the calling test goes on.
void expectRecord(const Stack& s, int32_t id, const char* from) {
  ASSERT_NE(nullptr, s.last());
  EXPECT_EQ(id, s.last()->Id);
  EXPECT_EQ(ERRLIB_ORIGIN_CURSORLIST, s.last()->Origin);
  EXPECT_EQ(50, s.last()->Severity);
  EXPECT_STREQ(from, s.last()->FromFunction);
  EXPECT_EQ(nullptr, s.last()->InFunction);
}

// Each test gets a fresh stack and an empty list, so s.count() covers that test alone. TearDown
// destroys the list with whatever nodes remain, and a failure there fails the test.
class CursorList : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, LIST_Create(&list, s)); }
  void TearDown() override { EXPECT_EQ(0, LIST_Destroy(list, s)); }
  Stack s;
  LIST_List* list = nullptr;
};

}  // namespace

// First and Last need no cursor and report the end of the list, while Next, Current and Delete
// need one and report that it is missing.
TEST_F(CursorList, EmptyListReportsEndAndNoCursor) {
  void* p = &tag[7];
  EXPECT_EQ(1, LIST_First(list, &p, s));
  expectRecord(s, LIST_ERR_END, "LIST_First");
  EXPECT_EQ(1, LIST_Last(list, &p, s));
  expectRecord(s, LIST_ERR_END, "LIST_Last");
  EXPECT_EQ(1, LIST_Next(list, &p, s));
  expectRecord(s, LIST_ERR_NO_CURSOR, "LIST_Next");
  EXPECT_EQ(1, LIST_Current(list, &p, s));
  expectRecord(s, LIST_ERR_NO_CURSOR, "LIST_Current");
  EXPECT_EQ(1, LIST_Delete(list, s));
  expectRecord(s, LIST_ERR_NO_CURSOR, "LIST_Delete");
  // Five failing calls, one record each.
  EXPECT_EQ(5, s.count());
  int32_t n = -1;
  EXPECT_EQ(0, LIST_Count(list, &n, s));
  EXPECT_EQ(0, n);
}

TEST_F(CursorList, InsertsFollowTheCursor) {
  ASSERT_EQ(0, LIST_InsertBefore(list, &tag[1], s));  // only node
  ASSERT_EQ(0, LIST_InsertBefore(list, &tag[0], s));  // before 1, new cursor
  ASSERT_EQ(0, LIST_InsertAfter(list, &tag[2], s));   // between 0 and 1
  EXPECT_EQ((std::vector<int>{0, 2, 1}), contents(list));
  // An insert leaves the cursor on the new node, so the tests clear it by hand to reach the case
  // without a cursor.
  list->cursor = nullptr;
  ASSERT_EQ(0, LIST_InsertAfter(list, &tag[3], s));   // no cursor: after the last
  list->cursor = nullptr;
  ASSERT_EQ(0, LIST_InsertBefore(list, &tag[4], s));  // no cursor: before the first
  EXPECT_EQ((std::vector<int>{4, 0, 2, 1, 3}), contents(list));
  void* p = nullptr;
  // The latest insert, tag[4], is the current node even though it was made without a cursor.
  ASSERT_EQ(0, LIST_Current(list, &p, s));
  EXPECT_EQ(&tag[4], p);
  int32_t n = 0;
  ASSERT_EQ(0, LIST_Count(list, &n, s));
  EXPECT_EQ(5, n);
  EXPECT_EQ(0, s.count());
}

TEST_F(CursorList, NextPastTheEndDropsTheCursorAndInsertAfterAppends) {
  ASSERT_EQ(0, LIST_InsertAfter(list, &tag[0], s));
  ASSERT_EQ(0, LIST_InsertAfter(list, &tag[1], s));
  void* p = nullptr;
  ASSERT_EQ(0, LIST_First(list, &p, s));
  EXPECT_EQ(&tag[0], p);
  ASSERT_EQ(0, LIST_Next(list, &p, s));
  EXPECT_EQ(&tag[1], p);
  // Stepping off the last node fails and also clears the cursor, so the insert below takes the
  // path without a cursor and lands after tag[1].
  EXPECT_EQ(1, LIST_Next(list, &p, s));
  expectRecord(s, LIST_ERR_END, "LIST_Next");
  EXPECT_EQ(nullptr, list->cursor);
  ASSERT_EQ(0, LIST_InsertAfter(list, &tag[2], s));
  EXPECT_EQ((std::vector<int>{0, 1, 2}), contents(list));
  ASSERT_EQ(0, LIST_Last(list, nullptr, s));  // a null out-pointer only moves the cursor
  EXPECT_EQ(list->last, list->cursor);
}

TEST_F(CursorList, DeleteMovesTheCursorToTheFollowingNode) {
  // Each insert moves the cursor to its new node, so inserting after it builds 0, 1, 2 in order.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(0, LIST_InsertAfter(list, &tag[i], s));
  ASSERT_EQ(0, LIST_First(list, nullptr, s));
  ASSERT_EQ(0, LIST_Next(list, nullptr, s));
  ASSERT_EQ(0, LIST_Delete(list, s));  // the middle one
  void* p = nullptr;
  ASSERT_EQ(0, LIST_Current(list, &p, s));
  EXPECT_EQ(&tag[2], p);
  // No node follows tag[2], and the cursor does not fall back to tag[0]. First must set it again
  // before the next Delete, which needs a cursor.
  ASSERT_EQ(0, LIST_Delete(list, s));  // the last: cursor becomes null
  EXPECT_EQ(nullptr, list->cursor);
  EXPECT_EQ((std::vector<int>{0}), contents(list));
  ASSERT_EQ(0, LIST_First(list, nullptr, s));
  ASSERT_EQ(0, LIST_Delete(list, s));  // the only node
  EXPECT_EQ(nullptr, list->first);
  EXPECT_EQ(nullptr, list->last);
  EXPECT_EQ(nullptr, list->cursor);
  EXPECT_EQ(0, s.count());
}

TEST_F(CursorList, FailedInsertLeavesTheListAsItWas) {
  ASSERT_EQ(0, LIST_InsertAfter(list, &tag[0], s));
  {
    // Makes the first allocation in this scope fail; the braces end that before the checks below.
    FailAllocation fail(1);
    EXPECT_EQ(1, LIST_InsertBefore(list, &tag[1], s));
  }
  EXPECT_EQ((std::vector<int>{0}), contents(list));
  ASSERT_EQ(1, s.count());
  // The record carries the memory origin, not the cursor list's, so expectRecord does not fit
  // here.
  EXPECT_EQ(ERRLIB_ORIGIN_MEMORY, s.last()->Origin);
}

TEST(CursorListNull, NullListIsRefused) {
  Stack s;
  EXPECT_EQ(1, LIST_First(nullptr, nullptr, s));
  expectRecord(s, LIST_ERR_NULL_LIST, "LIST_First");
  EXPECT_EQ(1, LIST_InsertAfter(nullptr, nullptr, s));
  EXPECT_EQ(1, LIST_Destroy(nullptr, s));
  EXPECT_EQ(3, s.count());
}

TEST(PlainList, AppendPrependRemoveKeepLinksAndCount) {
  LST_List* list = LST_Create();
  ASSERT_NE(nullptr, list);
  LST_Node* b = LST_Append(list, &tag[1]);
  LST_Node* a = LST_Prepend(list, &tag[0]);
  LST_Node* c = LST_Append(list, &tag[2]);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(3, list->count);
  EXPECT_EQ(a, list->head);
  EXPECT_EQ(c, list->tail);
  // A new node has no owner; in the map, this field leads from a node to its entry.
  EXPECT_EQ(nullptr, a->owner);
  // Remove returns the node after the removed one, so a caller can go on walking. Removing the
  // last node gives null, as the second call shows.
  EXPECT_EQ(c, LST_Remove(list, b));
  EXPECT_EQ(c, a->next);
  EXPECT_EQ(a, c->previous);
  EXPECT_EQ(nullptr, LST_Remove(list, c));
  EXPECT_EQ(a, list->tail);
  EXPECT_EQ(1, list->count);
  {
    FailAllocation fail(1);
    // Without an error stack, the null result is the only sign of failure.
    EXPECT_EQ(nullptr, LST_Append(list, &tag[3]));
  }
  EXPECT_EQ(1, list->count);
  LST_Clear(list);
  EXPECT_EQ(0, list->count);
  EXPECT_EQ(nullptr, list->head);
  EXPECT_EQ(nullptr, list->tail);
  // Clear drops the nodes but keeps the list itself usable, unlike Destroy.
  ASSERT_NE(nullptr, LST_Append(list, &tag[4]));
  LST_Destroy(list);
}
