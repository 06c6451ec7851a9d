// Per-thread records, critical sections, the worker thread and sleep.
#include "hxutilw/perthread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "hxutilw/basediag.h"
#include "hxutilw/diagowner.h"
#include "hxutilw/rtcritsec.h"
#include "hxutilw/rtthread.h"

namespace {

// Waits until done() holds or the bound passes; false on the bound.
template <typename Done>
bool waitBounded(Done done, std::chrono::seconds bound = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(PerThread, RecordIsMadeOnFirstUseAndSlotsWork) {
  PerThreadRecord* mine = perThreadCurrent();
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(perThreadCurrent(), mine);
  EXPECT_EQ(perThreadFind(rtCurrentThreadId()), mine);
  EXPECT_EQ(mine->threadId, rtCurrentThreadId());
  int value = 0;
  EXPECT_EQ(perThreadSetSlot(3, &value), 0);
  EXPECT_EQ(perThreadSlot(3), &value);
  EXPECT_EQ(perThreadSlotAddress(3), &mine->slots[3]);
  EXPECT_EQ(perThreadSetSlot(6, &value), 1);
  EXPECT_EQ(perThreadSlot(6), nullptr);
  perThreadSetSlot(3, nullptr);
  EXPECT_EQ(perTaskInit(), 1);
  EXPECT_EQ(perTaskTerm(), 0);
}

TEST(PerThread, EndedThreadsRecordIsReusedClean) {
  perThreadCurrent();
  PerThreadRecord* first = nullptr;
  uint32_t firstId = 0;
  BaseErrorList left(nullptr);
  std::thread([&] {
    first = perThreadCurrent();
    firstId = first->threadId;
    // The thread ends in the middle of a call: its list is still current, a slot is set.
    pushErrorList(&left);
    perThreadSetSlot(5, &left);
  }).join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->free, 1u);
  EXPECT_EQ(left.slotAddress, nullptr);  // the list forgot the ended thread
  EXPECT_EQ(first->slots[0], nullptr);
  EXPECT_EQ(perThreadFind(firstId), nullptr);  // an ended thread's id names nothing

  const uint32_t records = perThreadRecordCount();
  PerThreadRecord* second = nullptr;
  void* slots[PerThreadRecord::SlotCount] = {};
  std::thread([&] {
    second = perThreadCurrent();
    for (uint32_t i = 0; i < PerThreadRecord::SlotCount; ++i) slots[i] = perThreadSlot(i);
    EXPECT_EQ(currentErrorList(), nullptr);
    EXPECT_EQ(second->free, 0u);
  }).join();
  EXPECT_EQ(perThreadRecordCount(), records);  // taken over, not appended
  for (void* slot : slots) EXPECT_EQ(slot, nullptr);
}

TEST(PerThread, TwoThreadsNeverShareADiagnosticList) {
  hxtest::registerTestMessages();
  constexpr int kThreads = 4, kRounds = 200;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      BaseErrorList list(nullptr);
      for (int round = 0; round < kRounds; ++round) {
        list.enterCall(SQL_API_SQLEXECUTE);
        raiseStateMsg(RT_STATE_HY000, hxtest::kMsgTextThenNumber)->addArg(u"t")->addArgInt(t);
        if (currentErrorList() != &list || list.recordCount() != 1) ++wrong;
        list.leaveCall(SQL_ERROR);
        if (currentErrorList() != nullptr) ++wrong;
        SQLWCHAR text[128];
        list.getDiagRec(1, nullptr, nullptr, text, 128, nullptr);
        std::u16string expected = u"[Halvorsund][ODBC Corvantis driver]Table t has " + std::u16string(1, u'0' + t) + u" rows";
        if (std::u16string(reinterpret_cast<char16_t*>(text)) != expected) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Steps of several threads in a fixed order: a thread waits (bounded) for its turn, acts, and
// hands the next turn on.
class Turns {
 public:
  bool await(int turn) { return waitBounded([&] { return turn_.load() == turn; }); }
  void next() { ++turn_; }

 private:
  std::atomic<int> turn_{0};
};

// One handle's list entered on two threads at once, left in either order, then freed by its
// owner: the second entry must not link the list into its thread's stack (it is refused), so
// that neither thread can reach the freed list afterwards.
TEST(PerThread, ListCurrentOnAnotherThreadIsNeverLinkedTwice) {
  hxtest::registerTestMessages();
  for (bool firstLeavesFirst : {true, false}) {
    SCOPED_TRACE(firstLeavesFirst ? "first thread leaves first" : "second thread leaves first");
    auto* list = new BaseErrorList(nullptr);
    Turns turns;
    std::atomic<int> wrong{0}, lost{0};
    auto raiseOne = [] { raiseStateMsg(RT_STATE_HY000, hxtest::kMsgTextThenNumber)->addArg(u"t")->addArgInt(1); };
    // Turns: 0 first enters, 1 second enters, 2 first looks at its list, 3 and 4 the two leave,
    // 5 the owner frees the list, 6 and 7 both threads raise again.
    const int firstLeaves = firstLeavesFirst ? 3 : 4, secondLeaves = firstLeavesFirst ? 4 : 3;
    std::thread first([&] {
      if (!turns.await(0)) ++lost;
      if (list->enterCall(SQL_API_SQLEXECUTE) != 0) ++wrong;
      raiseOne();
      turns.next();
      if (!turns.await(2)) ++lost;
      if (currentErrorList() != list || list->recordCount() != 1) ++wrong;  // untouched by it
      turns.next();
      if (!turns.await(firstLeaves)) ++lost;
      list->leaveCall(SQL_ERROR);
      if (currentErrorList() != nullptr) ++wrong;
      turns.next();
      if (!turns.await(6)) ++lost;
      if (currentErrorList() != nullptr) ++wrong;
      raiseOne();
      turns.next();
    });
    std::thread second([&] {
      if (!turns.await(1)) ++lost;
      if (list->enterCall(SQL_API_SQLEXECUTE) != 1) ++wrong;  // refused
      if (currentErrorList() == list) ++wrong;
      raiseOne();
      turns.next();
      if (!turns.await(secondLeaves)) ++lost;
      list->leaveCall(SQL_ERROR);
      if (currentErrorList() != nullptr) ++wrong;
      turns.next();
      if (!turns.await(7)) ++lost;
      raiseOne();
      turns.next();
    });
    if (!turns.await(5)) ++lost;
    delete list;  // by its owner, once both calls have left
    turns.next();
    if (!turns.await(8)) ++lost;
    first.join();
    second.join();
    EXPECT_EQ(lost.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
  }
}

// Threads keep entering one shared list: at any moment it is current on at most one of them,
// and only that thread reads or changes it; the others are refused and raise on nothing of it
// (run under ThreadSanitizer too).
TEST(PerThread, SharedListIsCurrentOnOneThreadAtATime) {
  hxtest::registerTestMessages();
  constexpr int kThreads = 4, kRounds = 400;
  BaseErrorList shared(nullptr);
  std::atomic<int> holders{0}, wrong{0}, taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < kRounds; ++round) {
        const int refused = shared.enterCall(SQL_API_SQLEXECUTE);
        if (refused != (currentErrorList() == &shared ? 0 : 1)) ++wrong;
        if (currentErrorList() == &shared) {
          if (++holders != 1) ++wrong;
          ++taken;
          if (shared.recordCount() != 0) ++wrong;  // cleared by this entry
          raiseStateMsg(RT_STATE_HY000, hxtest::kMsgTextThenNumber)->addArg(u"t")->addArgInt(round);
          if (shared.recordCount() != 1) ++wrong;
          --holders;
        } else {
          if (currentErrorList() != nullptr) ++wrong;
          raiseState(RT_STATE_HY000);  // lands nowhere
        }
        shared.leaveCall(SQL_ERROR);
        if (currentErrorList() != nullptr) ++wrong;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_GT(taken.load(), 0);
  EXPECT_EQ(shared.slotAddress, nullptr);
}

TEST(PerThread, UnloadDeletesEveryRecordAndLaterUseStartsAfresh) {
  BaseErrorList list(nullptr);
  pushErrorList(&list);
  std::thread([] { perThreadCurrent(); }).join();
  ASSERT_GE(perThreadRecordCount(), 2u);
  perThreadDetachAll();
  EXPECT_EQ(perThreadRecordCount(), 0u);
  EXPECT_EQ(list.slotAddress, nullptr);
  EXPECT_EQ(currentErrorList(), nullptr);
  PerThreadRecord* fresh = perThreadCurrent();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->slots[0], nullptr);
  EXPECT_EQ(perThreadRecordCount(), 1u);
}

TEST(CritSec, ReentrantAndExclusive) {
  RtCritSec lock;
  EXPECT_EQ(lock.flags, uint32_t{RtCritSec::Initialised});
  lock.enter();
  lock.enter();  // re-entrant for its holder
  std::atomic<bool> entered{false};
  std::thread other([&] {
    lock.enter();
    entered = true;
    lock.leave();
  });
  lock.leave();
  EXPECT_FALSE(entered.load());  // still held once
  lock.leave();
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST(CritSec, NoLockAndDisableGlobalLocksTouchOnlyTheCallersLock) {
  RtCritSec off(1);
  EXPECT_EQ(off.flags, uint32_t{RtCritSec::LockingOff});
  off.enter();
  std::thread([&] { off.enter(); off.leave(); }).join();  // would block if it locked
  off.leave();

  RtCritSec mine;
  disableGlobalLocks(&mine);
  EXPECT_TRUE(mine.lockingOff());
  disableGlobalLocks();
  EXPECT_FALSE(perThreadListLock().lockingOff());
}

// A thread that already waits in enter() when the lock is switched off gets the lock when the
// holder leaves: the switch changes the entries after it, and a leave still releases an entry
// that took the lock, also a holder's nested entry made after the switch.
TEST(CritSec, WaiterGetsTheLockWhenTheHolderLeavesAfterASwitchOff) {
  auto* lock = new RtCritSec;
  lock->enter();
  std::atomic<bool> trying{false}, entered{false};
  std::thread waiter([&] {
    trying = true;
    lock->enter();
    entered = true;
    lock->leave();
  });
  ASSERT_TRUE(waitBounded([&] { return trying.load(); }));
  // Only makes it likely that the waiter already blocks in enter(); the outcome must be the same
  // when it does not.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load());
  lock->switchOff();
  EXPECT_TRUE(lock->lockingOff());
  lock->enter();  // the holder nests after the switch
  lock->leave();
  EXPECT_FALSE(entered.load());  // still held by the outer entry
  lock->leave();
  bool got = waitBounded([&] { return entered.load(); });
  EXPECT_TRUE(got) << "the waiter never got the lock";
  if (!got) {
    lock->section.unlock();  // free the stranded waiter so that the test can end
    waiter.join();
    return;  // the section is left as it is: it may still be held
  }
  waiter.join();
  delete lock;
}

// Threads enter and leave one lock while it is switched off under them: every thread finishes,
// and the flag is read and written without a data race (run under ThreadSanitizer too).
TEST(CritSec, ThreadsEnteringAcrossASwitchOffAllFinish) {
  constexpr int kThreads = 4;
  auto* lock = new RtCritSec;
  std::atomic<int> rounds{0}, finished{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!stop.load()) {
        lock->enter();
        lock->enter();
        ++rounds;
        lock->leave();
        lock->leave();
      }
      ++finished;
    });
  }
  // The switch falls in the middle of the contention, with threads waiting in enter().
  ASSERT_TRUE(waitBounded([&] { return rounds.load() >= 2000; }));
  lock->switchOff();
  const int atSwitch = rounds.load();
  EXPECT_TRUE(waitBounded([&] { return rounds.load() >= atSwitch + 2000; }));
  stop = true;
  bool all = waitBounded([&] { return finished.load() == kThreads; });
  EXPECT_TRUE(all) << "a thread waits in enter() for ever";
  if (!all) {
    for (std::thread& th : threads) th.detach();  // stranded: the lock is never released
    return;
  }
  for (std::thread& th : threads) th.join();
  delete lock;
}

class Doubler : public WorkerThread {
 public:
  int32_t handleRequest() override {
    workerId = rtCurrentThreadId();
    int32_t sum = 0;
    for (uint32_t i = 0; i < 32; ++i) sum += static_cast<int32_t>(args[i]);
    return requestId * 2 + sum;
  }
  std::atomic<uint32_t> workerId{0};
};

TEST(Worker, RunsRequestsOnItsOwnThread) {
  Doubler worker;
  uint32_t words[33] = {1, 2, 3};
  EXPECT_EQ(worker.call(5, 0, words), -1);  // not started
  ASSERT_EQ(worker.start(), 0);
  EXPECT_EQ(worker.state, 1u);
  EXPECT_EQ(worker.start(), 0);
  EXPECT_EQ(worker.call(5, 3, words), 16);
  EXPECT_NE(worker.workerId.load(), rtCurrentThreadId());
  EXPECT_EQ(worker.workerId.load(), worker.threadId);
  EXPECT_EQ(worker.call(5, 33, words), -1);  // too many words: nothing reaches the worker
  worker.requestStop();
  EXPECT_EQ(worker.state, 2u);
  EXPECT_EQ(worker.start(), 0);
  EXPECT_EQ(worker.state, 1u);

  std::vector<std::thread> callers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        uint32_t w[1] = {static_cast<uint32_t>(i)};
        if (worker.call(t, 1, w) != 2 * t + i) ++wrong;
      }
    });
  for (std::thread& c : callers) c.join();
  EXPECT_EQ(wrong.load(), 0);
  worker.shutDown();
  EXPECT_EQ(worker.call(1, 0, words), -1);
}

// Only a lower bound, which the system guarantees: a sleep past a whole second must split its
// time into seconds and nanoseconds correctly (a nanosecond field of a second or more would make
// the call fail at once).
TEST(Sleep, SleepsAtLeastTheTimeAskedFor) {
  bosSleep(0);
  auto before = std::chrono::steady_clock::now();
  bosSleep(1005);
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1005));
}

}  // namespace
