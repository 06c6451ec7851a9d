// Entity records and entity lists (ownership of their attribute lists, slot-order walks) and the
// protocol-version check of administration replies.
#include <gtest/gtest.h>

#include <vector>

#include "VOCV/voattrl.h"
#include "support/error_stack.h"

using crvtest::FailAllocation;
using crvtest::Stack;

namespace {

// Checks who must free an attribute list once an entity or entity list has used it, how emptied
// slots and repeated ids are counted, and which administration replies are refused. The tests
// build their lists with this helper, which returns a raw block: a test either hands it to an
// entity list by a successful add or destroys it itself. Adding an entry takes the pointer's
// address because a growing list can move.
VORN_AttrList* listOf(std::initializer_list<std::pair<int32_t, int32_t>> entries) {
  VORN_AttrList* l = nullptr;
  EXPECT_EQ(0, VORN_AttrList_Create(&l));
  for (auto [id, value] : entries) VORN_AttrList_AddInt(&l, id, value);
  return l;
}

}  // namespace

TEST(EntityList, OwnsRecordsAndWalksInSlotOrder) {
  VOADM_EntityList* list = nullptr;
  ASSERT_EQ(0, VOADM_EntityList_Create(&list));
  EXPECT_EQ(64, list->slotCount);
  EXPECT_EQ(64, list->growthStep);
  for (uint32_t t = 1; t <= 3; ++t) ASSERT_EQ(0, VOADM_EntityList_Add(list, t, listOf({{59, int32_t(t)}})));
  // The second argument is a slot index from 0, not a type: slot 1 holds type 2, so types 1 and 3
  // remain. Deleting the emptied slot again is refused, and the walk below passes over it.
  ASSERT_EQ(0, VOADM_EntityList_Delete(list, 1));
  EXPECT_EQ(-1, VOADM_EntityList_Delete(list, 1));

  std::vector<uint32_t> types;
  int32_t cursor = -1;
  for (VOADM_Entity* e = VOADM_EntityList_GetFirst(list, &cursor); e != nullptr;
       e = VOADM_EntityList_GetNext(list, &cursor)) {
    types.push_back(e->type);
    // Attribute 59 was given the same number as the type, so a record paired with another one's
    // list would show here.
    EXPECT_EQ(int32_t(e->type), VORN_Attr_GetInt(VOADM_Entity_FindAttr(e, 59, 0)));
    for (uint32_t r : e->reserved) EXPECT_EQ(0u, r);
  }
  EXPECT_EQ((std::vector<uint32_t>{1, 3}), types);
  EXPECT_EQ(0, VOADM_EntityList_Destroy(list));  // frees the records' lists too (ASan checks)
}

TEST(EntityList, AddFailureLeavesTheListWithTheCaller) {
  VOADM_EntityList* list = nullptr;
  ASSERT_EQ(0, VOADM_EntityList_Create(&list));
  VORN_AttrList* attrs = listOf({{1, 1}});
  {
    FailAllocation fail(1);
    EXPECT_EQ(-1, VOADM_EntityList_Add(list, 5, attrs));
  }
  // No half-made record may remain, or destroying the list would free attrs a second time.
  int32_t cursor = -1;
  EXPECT_EQ(nullptr, VOADM_EntityList_GetFirst(list, &cursor));
  VORN_AttrList_Destroy(attrs);
  VOADM_EntityList_Destroy(list);
}

TEST(Entity, AttributeEditing) {
  VOADM_Entity entity{};
  VORN_AttrList* extra = listOf({{7, 70}, {8, 80}, {7, 71}});
  ASSERT_EQ(0, VOADM_Entity_AddAttrList(&entity, extra));  // creates the entity's list
  // Entries are copied, so the same list can be added twice and still be freed below. The values
  // now run 70, 80, 71, 70, 80, 71, which makes occurrence 1 of id 7, counted from 0, the 71.
  ASSERT_EQ(0, VOADM_Entity_AddAttrList(&entity, extra));
  EXPECT_EQ(6, VOADM_Entity_GetAttrList(&entity)->count);
  EXPECT_EQ(71, VORN_Attr_GetInt(VOADM_Entity_FindAttr(&entity, 7, 1)));
  EXPECT_EQ(0, VOADM_Entity_DeleteAttr(&entity, 7, 1));
  EXPECT_EQ(70, VORN_Attr_GetInt(VOADM_Entity_FindAttr(&entity, 7, 1)));  // the second copy's 70
  EXPECT_EQ(-1, VOADM_Entity_DeleteAttr(&entity, 9, 0));
  VORN_Attr* key = VORN_Attr_NewInt(9, 90);
  // The key is copied in, hence its own free below. One of the two entries with id 8 is left, so
  // occurrence 1 is gone.
  VORN_Attr* placed = VOADM_Entity_ReplaceAttr(&entity, VOADM_Entity_FindAttr(&entity, 8, 0), key);
  EXPECT_EQ(90, VORN_Attr_GetInt(placed));
  EXPECT_EQ(nullptr, VOADM_Entity_FindAttr(&entity, 8, 1));
  VORN_Attr_Free(key);
  VORN_AttrList_Destroy(extra);
  VORN_AttrList_Destroy(entity.attrs);
}

TEST(AdminVersion, NeedsTheAttributeAndForKind8Version1536) {
  struct Case {
    int32_t kind;
    VORN_AttrList* reply;
    int32_t id;  // 0: accepted
  } cases[] = {
      {8, listOf({{10000, 1536}}), 0},
      {8, listOf({{10000, 1535}}), VOADM_ERR_WRONG_VERSION},
      {3, listOf({{10000, 1535}}), 0},
      {3, listOf({{1, 1536}}), VOADM_ERR_NO_VERSION},
      {8, nullptr, VOADM_ERR_NO_VERSION},
  };
  for (const Case& c : cases) {
    // A new stack for each case, so the count of 1 or 0 covers this check alone.
    Stack s;
    EXPECT_EQ(c.id == 0 ? 0 : 1, VOADM_Admin_CheckVersion(c.kind, c.reply, s)) << c.kind;
    if (c.id != 0) {
      ASSERT_EQ(1, s.count());
      EXPECT_EQ(c.id, s.last()->Id);
      EXPECT_EQ(ERRLIB_ORIGIN_ADMIN, s.last()->Origin);
      EXPECT_STREQ("VOADM_Admin_CheckVersion", s.last()->InFunction);
    } else {
      EXPECT_EQ(0, s.count());
    }
    VORN_AttrList_Destroy(c.reply);
  }
}
