// Diagnostic records and lists: argument substitution, the keeping rule, the out-of-memory
// state, narrow arguments and the thread's stack of current lists.
#include "hxutilw/rterror.h"

#include <gtest/gtest.h>

#include <string>

#include "hxutilw/basediag.h"
#include "hxutilw/convert.h"
#include "hxutilw/diagowner.h"
#include "hxutilw/hexify.h"
#include "hxutilw/sortengn.h"
#include "support/error_stack.h"

namespace {

using hxtest::kMsgNumberKinds;
using hxtest::kMsgPlain;
using hxtest::kMsgSecond;
using hxtest::kMsgTen;
using hxtest::kMsgTextThenNumber;
using hxtest::kMsgTwice;

// Keeps one list current for the length of each test, so whatever a test raises lands in `list`
// unless the test pushes another on top.
class RtErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hxtest::registerTestMessages();
    pushErrorList(&list);
  }
  // Popping returns the list taken off, so a test that leaves the stack unbalanced fails here.
  void TearDown() override { EXPECT_EQ(popErrorList(), &list); }
  std::u16string newest() { return list.newest() ? std::u16string(list.newest()->text()) : u"<none>"; }

  // The 1 makes the list keep every error. With 0 it keeps only the first, as a test below shows.
  RtErrorList list{nullptr, 1};
};

TEST_F(RtErrorTest, NumberedArgumentsFillTheirPlaceholders) {
  // Each call returns a record to go on with, and the order of the calls gives the number: the
  // text fills "%s1" and the integer "%d2".
  raiseError(kMsgTextThenNumber)->addArg(u"X")->addArgInt(-5);
  EXPECT_EQ(newest(), u"Table X has -5 rows");
  // One argument fills every place that carries its number.
  raiseError(kMsgTwice)->addArg(u"A");
  EXPECT_EQ(newest(), u"A and A");
  // The largest 32-bit value would come out as -1 if it were treated as signed.
  raiseError(kMsgNumberKinds)->addArgUInt(4294967295u);
  EXPECT_EQ(newest(), u"4294967295/4294967295");
  // A text without the placeholder is left alone; the counter still moves on.
  RtError* plain = raiseError(kMsgPlain)->addArg(u"unused");
  EXPECT_EQ(newest(), u"Plain message.");
  EXPECT_EQ(plain->message.argCount, 1);
  EXPECT_EQ(list.recordCount(), 4u);
}

// Any code may raise the string, number and sort modules' ids before those modules ever posted
// (each test runs in a process of its own, so nothing has run before).
TEST_F(RtErrorTest, FrameworkMessagesHaveTheirTextsFromTheStart) {
  const uint16_t ids[] = {RT_MSG_NUMBER_TOO_LARGE,   RT_MSG_NUMBER_INVALID_CHAR, RT_MSG_INVALID_HEX,
                          RT_MSG_SORT_STACK_OVERFLOW, RT_MSG_TOO_MANY_SORT_KEYS, RT_MSG_STRING_TOO_LARGE,
                          RT_MSG_CONVERSION_FAILED};
  for (uint16_t id : ids) {
    raiseError(id);
    EXPECT_NE(newest(), u"") << id;
  }
  raiseError(RT_MSG_NUMBER_TOO_LARGE)->addArg(u"4294967296");
  EXPECT_EQ(newest(), u"Number too large: 4294967296");
}

TEST_F(RtErrorTest, TenthArgumentUsesTheXForm) {
  RtError* record = raiseError(kMsgTen);
  for (const char16_t* arg : {u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9", u"T"}) record->addArg(arg);
  // The first nine arguments run together as digits and the tenth fills the x form. "%sx11" stays
  // as it is because no eleventh argument came. A plain "%s10" would begin with "%s1" and so could
  // be taken for the first argument's place.
  EXPECT_EQ(newest(), u"123456789 [T] [%sx11]");
}

TEST_F(RtErrorTest, SubstitutedTextIsNotScannedAgain) {
  // An argument that itself looks like the placeholder must not be replaced by itself forever,
  // nor eat the rest of the text.
  raiseError(kMsgTwice)->addArg(u"%s1");
  EXPECT_EQ(newest(), u"%s1 and %s1");
}

TEST_F(RtErrorTest, AppendedMessageRestartsTheArgumentCount) {
  raiseError(kMsgTextThenNumber)->addArg(u"T");
  appendMsgToNewest(kMsgSecond);
  // Numbering starts again with the appended message, so this fills its first placeholder. The
  // "%d2" of the original message can no longer be reached and stays in the text.
  currentNewestError()->addArg(u"more");
  EXPECT_EQ(newest(), u"Table T has %d2 rows then more");
  // This form picks the record by index instead of taking the newest. Here index 0 is the only
  // record.
  appendMsgAt(kMsgPlain, 0);
  EXPECT_EQ(newest(), u"Table T has %d2 rows then more" u"Plain message.");
  // Appending adds text only: the record keeps the id it was raised with.
  EXPECT_EQ(currentNewestMsgId(), kMsgTextThenNumber);
}

TEST_F(RtErrorTest, ListWithoutKeepAllKeepsOnlyTheFirstError) {
  RtErrorList single(nullptr, 0);
  pushErrorList(&single);
  // A warning does not use up the place of the first error, so the error raised next is still
  // kept.
  raiseWarning(kMsgPlain);
  RtError* first = raiseError(kMsgTextThenNumber);
  RtError* second = raiseError(kMsgTextThenNumber);
  EXPECT_NE(first, second);
  // The caller gets a frozen record rather than null, so chained calls need no check and simply
  // change nothing.
  EXPECT_TRUE(second->isFrozen());
  second->addArg(u"ignored")->addArgInt(3)->appendText(u"nothing");
  EXPECT_EQ(std::u16string(second->text()), u"");
  EXPECT_EQ(single.recordCount(), 2u);  // the warning and the first error
  EXPECT_EQ(single.classify(), 1);
  EXPECT_EQ(popErrorList(), &single);
}

TEST_F(RtErrorTest, FailedAllocationMakesTheOutOfMemoryRecordNewest) {
  raiseWarning(kMsgPlain);
  {
    // Makes the next allocation fail, which is the one for the record raised in this block.
    crvtest::FailAllocation fail(1);
    RtError* lost = raiseError(kMsgTextThenNumber);
    EXPECT_TRUE(lost->isFrozen());
    lost->addArg(u"x");  // harmless
  }
  EXPECT_TRUE(list.allocationFailed());
  // The out-of-memory state is not a stored record, so the count still covers just the warning,
  // although `newest()` reports the out-of-memory record.
  EXPECT_EQ(list.recordCount(), 1u);
  RtError* oom = list.newest();
  ASSERT_NE(oom, nullptr);
  EXPECT_EQ(std::u16string(oom->text()), u"Out Of Memory");
  EXPECT_STREQ(oom->textA(), "Out Of Memory");
  EXPECT_EQ(oom->messageId, RT_MSG_OUT_OF_MEMORY);
  EXPECT_EQ(list.classify(), 1);
  // Taking the newest takes the out-of-memory state first, then the stored records.
  EXPECT_EQ(list.takeNewest(), oom);
  EXPECT_FALSE(list.allocationFailed());
  RtError* warning = list.takeNewest();
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(warning->messageId, kMsgPlain);
  // Taking a stored record hands it to the caller, who must delete it. The out-of-memory record
  // taken before it is static and must not be deleted.
  delete warning;
  EXPECT_EQ(list.newest(), nullptr);
}

TEST_F(RtErrorTest, FailedSubstitutionFreezesTheChain) {
  RtError* record = raiseError(kMsgTextThenNumber);
  RtError* after;
  {
    crvtest::FailAllocation fail(1);
    after = record->addArg(u"X");
  }
  // The rest of the chain works on a frozen record, so a later argument can't fill "%d2" while
  // "%s1" is still open.
  EXPECT_TRUE(after->isFrozen());
  EXPECT_TRUE(record->message.paramFlags & RtParamStringW::Failed);
  after->addArgInt(7);
  // The text stays exactly as it was, with no half-made replacement.
  EXPECT_EQ(std::u16string(record->text()), u"Table %s1 has %d2 rows");
}

TEST_F(RtErrorTest, InvalidUtf8ArgumentIsRetriedAsAnsiAndLeavesNoRecords) {
  RtError* record = raiseError(kMsgTwice);
  // The retry depends on this: the argument is first tried as UTF-8 only because the record's kind
  // says so.
  ASSERT_EQ(record->argKind, RtEncodingUtf8);
  // 0xE9 opens a three-byte sequence in UTF-8, and nothing follows it here.
  record->addArgA("caf\xE9");  // Latin-1 é: not UTF-8
  EXPECT_EQ(list.recordCount(), 1u);  // the failed conversion's own record is gone
  std::u16string text = record->text();
  // The character after "caf" is left unchecked, and only the text around it is compared.
  EXPECT_EQ(text.substr(0, 3), u"caf");
  EXPECT_NE(text.find(u" and caf"), std::u16string::npos);

  raiseError(kMsgTwice)->addArgA("ok");
  EXPECT_EQ(newest(), u"ok and ok");
  // The view covers two of the three letters, so its length, not the NUL, must end the argument.
  RtStringView view("abc", 2, RtEncodingUtf8);
  raiseError(kMsgTwice)->addArgViewA(view);
  EXPECT_EQ(newest(), u"ab and ab");
  EXPECT_EQ(list.recordCount(), 3u);
}

TEST_F(RtErrorTest, NarrowRecordsConvertByTheirKind) {
  // The new record belongs to the caller and is not added to the list, hence the delete at the
  // end.
  RtError* record = list.createRecordA(kMsgPlain, "na\xC3\xAFve", RtEncodingUtf8, 0, 0, 0);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(std::u16string(record->text()), u"na\u00EFve");
  EXPECT_STREQ(record->textA(), "na\xC3\xAFve");
  record->appendTextA("!");
  EXPECT_EQ(std::u16string(record->text()), u"na\u00EFve!");
  delete record;
}

TEST_F(RtErrorTest, ListWalkingMovingAndDemoting) {
  raiseError(kMsgPlain)->addArg(u"");
  raiseWarning(kMsgPlain);
  raiseError(kMsgTextThenNumber);
  EXPECT_EQ(list.classify(), 1);
  // `first()` starts a walk that `next()` carries on. Past the last record both `next()` and
  // `at()` give null.
  EXPECT_EQ(list.first(), list.recordAtIndex(0));
  EXPECT_EQ(list.next(), list.recordAtIndex(1));
  EXPECT_EQ(list.next(), list.recordAtIndex(2));
  EXPECT_EQ(list.next(), nullptr);
  EXPECT_EQ(list.at(3), nullptr);
  // The last record goes to the front and the others move up by one: error, warning, error becomes
  // the third record, then the first error, then the warning.
  list.moveNewestTo(0);
  EXPECT_EQ(list.recordAtIndex(0)->messageId, kMsgTextThenNumber);
  list.moveNewestTo(7);  // out of range: nothing
  EXPECT_EQ(list.recordAtIndex(2)->messageId, kMsgPlain);
  // Only records behind index 0 change: the plain error at index 1 turns into a warning and the
  // one in front stays an error.
  list.demoteAfter(0);
  EXPECT_FALSE(list.recordAtIndex(0)->isWarning());
  EXPECT_TRUE(list.recordAtIndex(1)->isWarning());
  EXPECT_TRUE(list.recordAtIndex(2)->isWarning());
  dropNewestError();
  EXPECT_EQ(list.recordCount(), 2u);
  list.clear();
  EXPECT_EQ(list.classify(), 0);
}

TEST_F(RtErrorTest, NestedListsFormAStack) {
  RtErrorList inner(nullptr, 1);
  pushErrorList(&inner);
  raiseError(kMsgPlain);
  EXPECT_EQ(popErrorList(), &inner);
  EXPECT_EQ(currentErrorList(), &list);
  // With `inner` popped, this goes to `list`, so each list ends up with one record.
  raiseError(kMsgPlain);
  EXPECT_EQ(inner.recordCount(), 1u);
  EXPECT_EQ(list.recordCount(), 1u);
}

TEST_F(RtErrorTest, PushingAListThatIsAlreadyOnTheStackNests) {
  RtErrorList inner(nullptr, 1);
  pushErrorList(&inner);
  pushErrorList(&list);   // below inner: must not lose what lies under it
  pushErrorList(&inner);  // on top again
  EXPECT_EQ(currentErrorList(), &inner);
  // Each removal takes away one entry, not every entry of that list. The stack held list, inner,
  // list, inner, and after both removals list and inner remain.
  removeErrorList(&inner);
  removeErrorList(&list);
  EXPECT_EQ(currentErrorList(), &inner);
  EXPECT_EQ(popErrorList(), &inner);
  EXPECT_EQ(currentErrorList(), &list);
}

TEST_F(RtErrorTest, ListDestroyedWhileCurrentLeavesTheStack) {
  {
    RtErrorList inner(nullptr, 1);
    pushErrorList(&inner);
    RtErrorList top(nullptr, 1);
    // Neither list is popped. They are destroyed in reverse order, `top` first, and each must take
    // itself off the stack, or the thread would be left with a pointer to a dead list.
    pushErrorList(&top);
  }
  EXPECT_EQ(currentErrorList(), &list);
  {
    RtErrorList inner(nullptr, 1);
    pushErrorList(&inner);
    RtErrorList top(nullptr, 1);
    pushErrorList(&top);
    removeErrorList(&inner);  // from the middle
    EXPECT_EQ(currentErrorList(), &top);
    // Taking `inner` out of the middle must link its neighbours, or popping `top` would lead back
    // to a list that was removed.
    EXPECT_EQ(top.previous, &list);
    popErrorList();
  }
  EXPECT_EQ(currentErrorList(), &list);
}

TEST(StaticRecords, EachListClassHasItsOwnPair) {
  RtErrorList plain(nullptr, 1);
  BaseErrorList base(nullptr);
  // The order of the array below matters: even places hold the out-of-memory records and odd
  // places the discard records, and the later loops pick them by index.
  RtError* records[] = {plain.outOfMemoryRecord(), plain.discardRecord(), base.outOfMemoryRecord(),
                        base.discardRecord()};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(records[i]->isStatic()) << i;
    // Comparing with the earlier entries only covers every pair once.
    for (int j = 0; j < i; ++j) EXPECT_NE(records[i], records[j]) << i << " " << j;
  }
  EXPECT_EQ(plain.discardRecord(), rtFrozenRecord());
  // The base list's pair must be of its own record class, so that code which casts a record from
  // such a list to BaseError also works on these two.
  EXPECT_NE(dynamic_cast<BaseError*>(base.outOfMemoryRecord()), nullptr);
  EXPECT_NE(dynamic_cast<BaseError*>(base.discardRecord()), nullptr);
  for (RtError* oom : {records[0], records[2]}) {
    EXPECT_EQ(oom->messageId, RT_MSG_OUT_OF_MEMORY);
    EXPECT_FALSE(oom->isFrozen());
    EXPECT_EQ(std::u16string(oom->text()), u"Out Of Memory");
  }
  for (RtError* frozen : {records[1], records[3]}) {
    EXPECT_TRUE(frozen->isFrozen());
    EXPECT_EQ(frozen->messageId, 0);
  }
}

TEST(RtErrorNoList, RaisingWithoutACurrentListIsHarmless) {
  // This test uses no fixture, so nothing was pushed. The assertion stops the test if that does
  // not hold.
  ASSERT_EQ(currentErrorList(), nullptr);
  RtError* record = raiseError(hxtest::kMsgPlain)->addArg(u"x");
  EXPECT_TRUE(record->isFrozen());
  // With no list to mark, this must do nothing, and the two queries after it answer null.
  recordOutOfMemory();
  EXPECT_EQ(currentNewestError(), nullptr);
  EXPECT_EQ(popErrorList(), nullptr);
}

}  // namespace
