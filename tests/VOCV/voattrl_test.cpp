// Attribute-list block: growth rule, entry sizes, searching, editing in place and by rebuild,
// copies, comparison, and exhausted memory leaving the list as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "VOCV/voattrl.h"
#include "support/attr_list.h"
#include "support/error_stack.h"

using List = crvtest::AttrList;
using crvtest::FailAllocation;

namespace {

// Exercises a list kept as one contiguous block, where adding may move the block and so takes the
// address of the list pointer, while deleting and resetting do not. Entry pointers can go stale
// with such a move, so the tests look entries up again by id. Expected sizes start from the 12
// bytes of an empty list and add entries in multiples of 8, an int taking 16. This helper collects
// ids in stored order, so comparing its result checks position as well as membership.
std::vector<int32_t> ids(const VORN_AttrList* list) {
  std::vector<int32_t> out;
  for (VORN_Attr* e = VORN_AttrList_GetFirst(list); e != nullptr; e = VORN_AttrList_GetNext(list, e))
    out.push_back(e->id);
  return out;
}

}  // namespace

TEST(AttrList, GrowsInStepsOf128PastTheCapacity) {
  List l;
  EXPECT_EQ(12, l.p->usedSize);
  EXPECT_EQ(140, l.p->capacity);
  EXPECT_EQ(0, l.p->count);
  // Seven ints bring the use to 12 + 7 * 16 = 124 and the eighth to exactly 140, which still fits;
  // only the ninth, needing 156, adds a step of 128.
  for (int i = 0; i < 7; ++i) ASSERT_NE(nullptr, VORN_AttrList_AddInt(&l.p, i, i * 10));
  EXPECT_EQ(124, l.p->usedSize);
  ASSERT_NE(nullptr, VORN_AttrList_AddInt(&l.p, 7, 70));
  EXPECT_EQ(140, l.p->usedSize);
  EXPECT_EQ(140, l.p->capacity);
  ASSERT_NE(nullptr, VORN_AttrList_AddInt(&l.p, 8, 80));
  EXPECT_EQ(268, l.p->capacity);
  EXPECT_EQ(9, l.p->count);
  // A single large entry grows by as many steps as it needs: needed 156 + 400 past 268.
  ASSERT_NE(nullptr, VORN_AttrList_AddBinary(&l.p, 9, nullptr, 393));
  // The 393 bytes take an entry of 416, so 572 are needed. That is 304 past 268, which takes three
  // steps of 128.
  EXPECT_EQ(156 + 416, l.p->usedSize);
  EXPECT_EQ(268 + 384, l.p->capacity);
  EXPECT_EQ(80, VORN_Attr_GetInt(VORN_AttrList_Find(l.p, 8)));
}

TEST(AttrList, EntrySizesAndValuesByType) {
  List l;
  const uint8_t nine[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  // The text sizes match 12 bytes, the text and its NUL, rounded up to 8: "abc" gives 16, "abcd"
  // gives 17 and so 24. A null string is stored as an empty one.
  struct Case {
    VORN_Attr* entry;
    int32_t size;
    int32_t type;
  } cases[] = {
      {VORN_AttrList_AddString(&l.p, 1, "abc"), 16, VORN_ATTR_STRING},
      {VORN_AttrList_AddString(&l.p, 2, "abcd"), 24, VORN_ATTR_STRING},
      {VORN_AttrList_AddString(&l.p, 3, nullptr), 16, VORN_ATTR_STRING},
      {VORN_AttrList_AddBinary(&l.p, 4, nine, 9), 32, VORN_ATTR_BINARY},
      {VORN_AttrList_AddDouble(&l.p, 5, -2.5), 24, VORN_ATTR_DOUBLE},
      {VORN_AttrList_AddBool(&l.p, 6, 7), 16, VORN_ATTR_BOOL},
      {VORN_AttrList_AddIntOfType(&l.p, 7, VORN_ATTR_INT2, -9), 16, VORN_ATTR_INT2},
  };
  // Entries were added before the block last moved; look them up afresh.
  for (size_t i = 0; i < std::size(cases); ++i) {
    // This pointer may be stale by now, so it is only compared with null and not read through.
    ASSERT_NE(nullptr, cases[i].entry) << i;
    VORN_Attr* e = VORN_AttrList_Find(l.p, static_cast<int32_t>(i + 1));
    EXPECT_EQ(cases[i].size, e->size) << i;
    EXPECT_EQ(cases[i].type, VORN_Attr_GetType(e)) << i;
  }
  EXPECT_STREQ("abc", VORN_Attr_GetString(VORN_AttrList_Find(l.p, 1)));
  EXPECT_STREQ("", VORN_Attr_GetString(VORN_AttrList_Find(l.p, 3)));
  int32_t length = 0;
  const uint8_t* data = VORN_Attr_GetBinary(VORN_AttrList_Find(l.p, 4), &length);
  ASSERT_EQ(9, length);
  EXPECT_EQ(0, std::memcmp(nine, data, 9));
  EXPECT_EQ(-2.5, VORN_Attr_GetDouble(VORN_AttrList_Find(l.p, 5)));
  // The bool was added as 7 and reads back as 1.
  EXPECT_EQ(1, VORN_Attr_GetBool(VORN_AttrList_Find(l.p, 6)));
  EXPECT_EQ(-9, VORN_Attr_GetInt(VORN_AttrList_Find(l.p, 7)));
  EXPECT_EQ(nullptr, VORN_Attr_GetString(VORN_AttrList_Find(l.p, 7)));
  EXPECT_EQ(nullptr, VORN_AttrList_AddIntOfType(&l.p, 8, VORN_ATTR_STRING, 1));
  EXPECT_EQ(-1, VORN_Attr_GetType(nullptr));
  // The seven entries and the start make 156; the refused add of a string type through the int
  // function left no trace.
  EXPECT_EQ(12 + 16 + 24 + 16 + 32 + 24 + 16 + 16, l.p->usedSize);
}

TEST(AttrList, FindNextAndNth) {
  List l;
  VORN_AttrList_AddInt(&l.p, 1, 10);
  VORN_AttrList_AddInt(&l.p, 2, 20);
  VORN_AttrList_AddInt(&l.p, 1, 11);
  VORN_AttrList_AddInt(&l.p, 3, 30);
  EXPECT_EQ(10, VORN_Attr_GetInt(VORN_AttrList_FindNth(l.p, 1, 0)));
  EXPECT_EQ(11, VORN_Attr_GetInt(VORN_AttrList_FindNth(l.p, 1, 1)));
  // Occurrences count from 0, so the two entries with id 1 are numbers 0 and 1. FindNext starts
  // behind the entry it is given and finds nothing after the last match.
  EXPECT_EQ(nullptr, VORN_AttrList_FindNth(l.p, 1, 2));
  EXPECT_EQ(nullptr, VORN_AttrList_FindNth(l.p, 2, 1));
  EXPECT_EQ(nullptr, VORN_AttrList_FindNext(l.p, 1, VORN_AttrList_FindNth(l.p, 1, 1)));
  EXPECT_EQ(nullptr, VORN_AttrList_Find(l.p, 4));
  EXPECT_EQ(nullptr, VORN_AttrList_GetFirst(nullptr));
  VORN_AttrList_Reset(l.p);
  EXPECT_EQ(nullptr, VORN_AttrList_GetFirst(l.p));
  EXPECT_EQ(12, l.p->usedSize);
}

TEST(AttrList, InsertReplaceDeleteKeepTheBlockConsistent) {
  List l;
  VORN_AttrList_AddInt(&l.p, 1, 10);
  VORN_AttrList_AddInt(&l.p, 3, 30);
  VORN_Attr* key = VORN_Attr_NewInt(2, 20);
  ASSERT_NE(nullptr, VORN_AttrList_InsertAfter(&l.p, VORN_AttrList_Find(l.p, 1), key));
  // Without a position the entry goes to the end. The same key serves twice because it is copied,
  // and it can be freed while both copies stay in the list.
  ASSERT_NE(nullptr, VORN_AttrList_InsertAfter(&l.p, nullptr, key));
  EXPECT_EQ((std::vector<int32_t>{1, 2, 3, 2}), ids(l.p));
  VORN_Attr_Free(key);

  // Same size: overwritten in place, the old position returned.
  VORN_Attr* old = VORN_AttrList_Find(l.p, 3);
  List other;
  VORN_AttrList_AddInt(&other.p, 9, 90);
  EXPECT_EQ(old, VORN_AttrList_Replace(&l.p, old, VORN_AttrList_GetFirst(other.p)));
  // Another size: rebuilt with the new entry in the old one's place.
  VORN_AttrList_AddString(&other.p, 8, "a longer text than sixteen bytes");
  VORN_Attr* placed = VORN_AttrList_Replace(&l.p, VORN_AttrList_Find(l.p, 1), VORN_AttrList_Find(other.p, 8));
  ASSERT_NE(nullptr, placed);
  EXPECT_STREQ("a longer text than sixteen bytes", VORN_Attr_GetString(placed));
  EXPECT_EQ((std::vector<int32_t>{8, 2, 9, 2}), ids(l.p));
  EXPECT_EQ(4, l.p->count);
  // The new text has 32 characters; with its NUL and 12 bytes ahead that makes 45, rounded up to
  // 48.
  EXPECT_EQ(12 + 48 + 3 * 16, l.p->usedSize);

  ASSERT_EQ(0, VORN_AttrList_Delete(l.p, VORN_AttrList_Find(l.p, 9)));
  EXPECT_EQ((std::vector<int32_t>{8, 2, 2}), ids(l.p));
  EXPECT_EQ(12 + 48 + 2 * 16, l.p->usedSize);
  EXPECT_EQ(-1, VORN_AttrList_Delete(l.p, VORN_AttrList_GetFirst(other.p)));  // not in this list
  VORN_AttrList_Reset(l.p);
  // This is where the first entry would begin. It lies inside the block but past the 12 bytes in
  // use, so an address within the block is not enough for Delete to accept it.
  EXPECT_EQ(-1, VORN_AttrList_Delete(l.p, reinterpret_cast<VORN_Attr*>(reinterpret_cast<uint8_t*>(l.p) + 12)));
}

TEST(AttrList, AppendingItsOwnEntryWhileGrowing) {
  List l;
  // Eight ints fill the block to 12 + 8 * 16 = 140, so the next append has to grow it and must not
  // read its source from a block already given up.
  for (int i = 0; i < 8; ++i) VORN_AttrList_AddInt(&l.p, i, i);
  ASSERT_EQ(l.p->capacity, l.p->usedSize);
  // The source entry lies in the block that the append moves.
  VORN_Attr* copy = VORN_AttrList_AppendEntry(&l.p, VORN_AttrList_Find(l.p, 5));
  ASSERT_NE(nullptr, copy);
  EXPECT_EQ(5, copy->id);
  EXPECT_EQ(5, VORN_Attr_GetInt(copy));
  EXPECT_EQ(268, l.p->capacity);
}

TEST(AttrList, CopyTakesEntriesAndKeepsOrGrowsCapacity) {
  List source, target;
  for (int i = 0; i < 20; ++i) VORN_AttrList_AddInt(&source.p, i, i);
  VORN_AttrList_AddString(&target.p, 99, "gone");
  ASSERT_EQ(0, VORN_AttrList_Copy(&target.p, source.p));
  EXPECT_EQ(source.p->usedSize, target.p->usedSize);
  EXPECT_EQ(20, target.p->count);
  EXPECT_EQ(140 + 256, target.p->capacity);  // needed 332: two steps past 140
  EXPECT_EQ(nullptr, VORN_AttrList_Find(target.p, 99));

  List small;
  VORN_AttrList_AddInt(&small.p, 1, 1);
  ASSERT_EQ(0, VORN_AttrList_Copy(&target.p, small.p));
  // Only 28 bytes are needed now, yet the capacity stays: a copy does not shrink the target.
  EXPECT_EQ(396, target.p->capacity);
  EXPECT_EQ((std::vector<int32_t>{1}), ids(target.p));
}

TEST(AttrList, Compare) {
  List l;
  const uint8_t b1[] = {1, 2, 3}, b2[] = {1, 2, 4}, b4[] = {1, 2, 3, 4};
  VORN_AttrList_AddString(&l.p, 1, "abc");   // 0
  VORN_AttrList_AddString(&l.p, 1, "abd");   // 1
  VORN_AttrList_AddString(&l.p, 2, "abc");   // 2: other id
  VORN_AttrList_AddString(&l.p, 1, "abcd");  // 3: other size
  VORN_AttrList_AddInt(&l.p, 1, 5);          // 4
  VORN_AttrList_AddInt(&l.p, 1, 6);          // 5
  VORN_AttrList_AddBinary(&l.p, 1, b1, 3);   // 6
  VORN_AttrList_AddBinary(&l.p, 1, b2, 3);   // 7
  VORN_AttrList_AddBinary(&l.p, 1, b4, 4);   // 8: same entry size, other length
  VORN_AttrList_AddDouble(&l.p, 1, NAN);     // 9
  VORN_AttrList_AddDouble(&l.p, 1, 1.0);     // 10
  VORN_AttrList_AddString(&l.p, 1, "ab\xE9");  // 11: unsigned bytes
  std::vector<VORN_Attr*> e;
  // Collected after the last add, since a later move of the block would leave these pointers
  // behind.
  for (VORN_Attr* a = VORN_AttrList_GetFirst(l.p); a != nullptr; a = VORN_AttrList_GetNext(l.p, a)) e.push_back(a);
  ASSERT_EQ(12u, e.size());
  struct Case {
    // The sign gives an order only for texts and binary data of equal length. Another id, size or
    // length, or an unequal number, gives 1 here even where the left side is smaller, as with 5
    // against 6 or "abc" against "abcd". NaN differs even from itself. Byte E9 counts as 233,
    // above the 100 of 'd', so "abd" comes first; signed chars would turn that round.
    int a, b, expected;
  } cases[] = {{0, 1, -1}, {1, 0, 1}, {0, 0, 0}, {0, 2, 1}, {0, 3, 1}, {4, 5, 1}, {4, 4, 0},
               {6, 7, -1}, {7, 6, 1}, {6, 8, 1}, {9, 9, 1}, {10, 10, 0}, {9, 10, 1}, {1, 11, -1}};
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, VORN_Attr_Compare(e[c.a], e[c.b])) << c.a << " vs " << c.b;
}

TEST(AttrList, ExhaustedMemoryLeavesTheListUnchanged) {
  EXPECT_EQ(-1, [] {
    FailAllocation fail(1);
    // Starts as a non-null value, so the check below shows that a failed Create sets the pointer
    // to null.
    VORN_AttrList* l = reinterpret_cast<VORN_AttrList*>(1);
    int rc = VORN_AttrList_Create(&l);
    EXPECT_EQ(nullptr, l);
    return rc;
  }());

  List l;
  // This fills the block to its 140 bytes, so both adds below need memory they cannot get.
  for (int i = 0; i < 8; ++i) VORN_AttrList_AddInt(&l.p, i, i);
  std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(l.p), reinterpret_cast<uint8_t*>(l.p) + 140);
  {
    FailAllocation fail(1, true);
    EXPECT_EQ(nullptr, VORN_AttrList_AddString(&l.p, 9, "x"));
    EXPECT_EQ(nullptr, VORN_AttrList_InsertAfter(&l.p, nullptr, VORN_AttrList_Find(l.p, 2)));
    VORN_AttrList* other = nullptr;
    EXPECT_EQ(-1, VORN_AttrList_Create(&other));
  }
  EXPECT_EQ(before, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(l.p), reinterpret_cast<uint8_t*>(l.p) + 140));
  // A size that would pass the int32 size fields is refused without trying to allocate it.
  EXPECT_EQ(nullptr, VORN_AttrList_AddBinary(&l.p, 9, nullptr, 0x7FFFFFF0));
  // A negative length is refused as well. The length above, 2147483632, would pass 2147483647 once
  // the 140 bytes in use are added.
  EXPECT_EQ(nullptr, VORN_AttrList_AddBinary(&l.p, 9, nullptr, -1));
  EXPECT_EQ(8, l.p->count);
}
