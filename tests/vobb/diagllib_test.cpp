// Diagnostic lists: numbering, finding by number, appending after a walk, clearing.
#include <gtest/gtest.h>

#include <cstring>

#include "support/error_stack.h"
#include "vobb/diagllib.h"

using crvtest::Stack;

namespace {

// Owns one diagnostic list together with the error stack its calls report to, and checks every
// result itself so that tests read as plain steps. Copying is deleted because two owners would
// destroy the same list twice.
class List {
 public:
  List() { EXPECT_EQ(0, DIAGL_Create(&list_, stack_)); }
  ~List() { EXPECT_EQ(0, DIAGL_Destroy(list_, stack_)); }
  List(const List&) = delete;
  List& operator=(const List&) = delete;
  DIAGL_Record* Add(size_t capacity) {
    DIAGL_Record* record = nullptr;
    EXPECT_EQ(0, DIAGL_AddRecord(list_, capacity, &record, stack_));
    return record;
  }
  DIAGL_Record* Find(uint32_t number, uint8_t* found) {
    // Starts at an unrelated non-null address, so a null result proves that the search cleared it.
    DIAGL_Record* record = reinterpret_cast<DIAGL_Record*>(this);
    *found = 9;
    // A number that is not in the list is no error: the call still answers 0 and only found and
    // the record tell.
    EXPECT_EQ(0, DIAGL_FindByNumber(list_, number, found, &record, stack_));
    return record;
  }
  DIAGL_List* get() { return list_; }
  Stack& stack() { return stack_; }

 private:
  Stack stack_;
  DIAGL_List* list_ = nullptr;
};

}  // namespace

TEST(DiagnosticList, RecordsAreNumberedInOrderAndFoundByNumber) {
  List list;
  DIAGL_Record* records[3];
  for (int n = 0; n < 3; ++n) records[n] = list.Add(2049);
  for (int n = 0; n < 3; ++n) {
    ASSERT_NE(nullptr, records[n]);
    EXPECT_EQ(static_cast<uint32_t>(n + 1), records[n]->recordNumber);
    EXPECT_EQ(2049u, records[n]->textCapacity);
    // The text begins directly behind the record structure, so a record is located and released
    // together with its text.
    EXPECT_EQ(reinterpret_cast<char*>(records[n] + 1), records[n]->text);
    EXPECT_STREQ("", records[n]->text);
    EXPECT_EQ(0u, records[n]->mark);
    EXPECT_EQ(0, records[n]->flags[0] | records[n]->flags[1]);
  }
  // The whole room is the record's own.
  std::memset(records[1]->text, 'x', 2048);
  uint8_t found = 0;
  EXPECT_EQ(records[1], list.Find(2, &found));
  EXPECT_EQ(1, found);
  EXPECT_EQ(nullptr, list.Find(4, &found));
  EXPECT_EQ(0, found);
  // Numbers start at 1, so 0 never matches.
  EXPECT_EQ(nullptr, list.Find(0, &found));
  // A find leaves the cursor in the middle; the next record still goes to the end.
  list.Find(1, &found);
  DIAGL_Record* fourth = list.Add(10);
  EXPECT_EQ(4u, fourth->recordNumber);
  // The list node holds the record's own address, and the newest record sits in the last node
  // wherever the search left off.
  EXPECT_EQ(fourth, static_cast<DIAGL_Record*>(list.get()->last->payload));
  EXPECT_EQ(0, list.stack().count());
}

TEST(DiagnosticList, CapacityZeroHasNoText) {
  List list;
  DIAGL_Record* record = list.Add(0);
  ASSERT_NE(nullptr, record);
  // Without room there is not even a terminator to point at, so the text is null and must not be
  // read as an empty string.
  EXPECT_EQ(nullptr, record->text);
  EXPECT_EQ(0u, record->textCapacity);
}

TEST(DiagnosticList, ClearEmptiesAndNumberingStartsAgain) {
  List list;
  uint8_t found = 0;
  EXPECT_EQ(nullptr, list.Find(1, &found));
  // Clearing a list that never held a record has to succeed as well.
  EXPECT_EQ(0, DIAGL_Clear(list.get(), list.stack()));
  for (int n = 0; n < 5; ++n) list.Add(16);
  EXPECT_EQ(0, DIAGL_Clear(list.get(), list.stack()));
  EXPECT_EQ(nullptr, list.get()->first);
  // After five cleared records the next one is number 1, not 6.
  EXPECT_EQ(1u, list.Add(16)->recordNumber);
  EXPECT_EQ(0, list.stack().count());
}

TEST(DiagnosticList, FailuresLeaveTheListAsItWas) {
  List list;
  list.Add(8);
  DIAGL_Record* record = reinterpret_cast<DIAGL_Record*>(&list);
  {
    // The first allocation is the record itself; the second round below fails the one after it.
    crvtest::FailAllocation fail(1);
    EXPECT_EQ(1, DIAGL_AddRecord(list.get(), 8, &record, list.stack()));
  }
  EXPECT_EQ(nullptr, record);
  ASSERT_NE(nullptr, list.stack().last());
  EXPECT_EQ(ERRLIB_ORIGIN_MEMORY, list.stack().last()->Origin);
  {
    crvtest::FailAllocation fail(2);  // the list node, after the record
    EXPECT_EQ(1, DIAGL_AddRecord(list.get(), 8, &record, list.stack()));
  }
  // A size the allocator may not be asked for is refused as memory exhaustion.
  EXPECT_EQ(1, DIAGL_AddRecord(list.get(), SIZE_MAX - 8, &record, list.stack()));
  int32_t count = 0;
  ASSERT_EQ(0, LIST_Count(list.get(), &count, list.stack()));
  // None of the three failures left a node behind or used up a number, so the next record is
  // number 2.
  EXPECT_EQ(1, count);
  EXPECT_EQ(2u, list.Add(8)->recordNumber);

  Stack stack;
  EXPECT_EQ(1, DIAGL_AddRecord(nullptr, 8, &record, stack));
  EXPECT_EQ(1, DIAGL_AddRecord(list.get(), 8, nullptr, stack));
}
