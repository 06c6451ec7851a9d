// State objects: checks and changes under the mutex, the lock flags, pulses (one waiter each,
// lost without one), time-outs and abandoned mutexes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/error_stack.h"
#include "vobb/stasync.h"

using crvtest::Stack;

namespace {

void expectRecord(const Stack& s, int32_t id, const char* in) {
  ASSERT_NE(nullptr, s.last());
  EXPECT_EQ(id, s.last()->Id);
  EXPECT_EQ(ERRLIB_ORIGIN_STATE, s.last()->Origin);
  EXPECT_EQ(50, s.last()->Severity);
  EXPECT_STREQ(in, s.last()->InFunction);
}

// Whether some thread holds the object's mutex (asked from a thread that holds nothing).
bool heldElsewhere(STASYNC_Object* object) {
  bool held = false;
  std::thread probe([&] {
    int rc = pthread_mutex_trylock(&object->mutex);
    held = rc == EBUSY;
    if (rc == 0) pthread_mutex_unlock(&object->mutex);
  });
  probe.join();
  return held;
}

int32_t waitersOf(STASYNC_Object* object) {
  pthread_mutex_lock(&object->mutex);
  int32_t n = object->waiters;
  pthread_mutex_unlock(&object->mutex);
  return n;
}

// Polls until `n` threads are inside a wait; false after ~20 s (the test then fails, not hangs).
bool untilWaiting(STASYNC_Object* object, int32_t n) {
  for (int i = 0; i < 20000; ++i) {
    if (waitersOf(object) == n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

class StateObject : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, STASYNC_Create(&object, s)); }
  void TearDown() override { EXPECT_EQ(0, STASYNC_Destroy(object, s)); }
  Stack s;
  STASYNC_Object* object = nullptr;
  int32_t state = 0;
};

// A waiter on its own thread with its own stack.  A test that fails before joining it ends the
// program (a joinable thread is destroyed), which is a loud failure rather than a hang.
struct Waiter {
  STASYNC_Object* object;
  int32_t* state;
  int32_t wanted;
  int32_t timeout;
  std::atomic<int> result{-1};
  std::atomic<int32_t> id{-1};
  std::thread thread;
  void start() {
    thread = std::thread([this] {
      ERRLIB_ErrorStack* own = nullptr;
      ERRLIB_ErrorStack_Create(&own);
      int rc = STASYNC_WaitForStateChange(object, state, wanted, timeout, 0, 0, own);
      ERRLIB_Error* record = nullptr;
      if (ERRLIB_ErrorStack_PeekLast(own, &record) == 0) id = record->Id;
      ERRLIB_ErrorStack_Destroy(own);
      result = rc;
    });
  }
};

std::unique_ptr<Waiter> startWaiter(STASYNC_Object* object, int32_t* state, int32_t wanted, int32_t timeout) {
  auto waiter = std::make_unique<Waiter>();
  waiter->object = object;
  waiter->state = state;
  waiter->wanted = wanted;
  waiter->timeout = timeout;
  waiter->start();
  return waiter;
}

}  // namespace

TEST_F(StateObject, CheckAndChangeCompareUnderTheMutex) {
  state = 2;
  EXPECT_EQ(0, STASYNC_StateCheck(object, &state, 2, 0, 0, s));
  EXPECT_EQ(1, STASYNC_StateCheck(object, &state, 5, 0, 0, s));
  expectRecord(s, STASYNC_ERR_WRONG_STATE, "STASYNC_StateCheck");
  EXPECT_FALSE(heldElsewhere(object));  // released after the error too
  EXPECT_EQ(1, STASYNC_StateChange(object, &state, 1, 9, 0, 0, 0, s));
  expectRecord(s, STASYNC_ERR_WRONG_STATE, "STASYNC_StateChange");
  EXPECT_EQ(2, state);
  EXPECT_EQ(0, STASYNC_StateChange(object, &state, 2, 3, 1, 0, 0, s));  // pulse with no waiter
  EXPECT_EQ(3, state);
  EXPECT_FALSE(heldElsewhere(object));
  EXPECT_EQ(2, s.count());
}

TEST_F(StateObject, LockFlagsNeitherTakeNorReleaseWhenBothSet) {
  EXPECT_EQ(0, STASYNC_StateCheck(object, &state, 0, 1, 1, s));
  EXPECT_FALSE(heldElsewhere(object));
  ASSERT_EQ(0, STASYNC_StateLock(object, s));
  EXPECT_EQ(0, STASYNC_StateCheck(object, &state, 0, 1, 1, s));
  EXPECT_EQ(1, STASYNC_StateCheck(object, &state, 7, 1, 1, s));
  EXPECT_TRUE(heldElsewhere(object));
  ASSERT_EQ(0, STASYNC_StateUnLock(object, s));  // one unlock frees it: nothing was taken twice
  EXPECT_FALSE(heldElsewhere(object));
  // Keep-locked returns with the mutex held, on failure as on success; locked releases it.
  EXPECT_EQ(1, STASYNC_StateChange(object, &state, 4, 5, 0, 0, 1, s));
  EXPECT_TRUE(heldElsewhere(object));
  EXPECT_EQ(0, STASYNC_StateChange(object, &state, 0, 5, 0, 1, 0, s));
  EXPECT_FALSE(heldElsewhere(object));
  EXPECT_EQ(5, state);
  // Releasing a mutex the thread does not hold is refused, not silently accepted.
  Stack t;
  EXPECT_EQ(1, STASYNC_StateUnLock(object, t));
  ASSERT_EQ(2, t.count());
  EXPECT_EQ(ERRLIB_ORIGIN_OS, t.get()->list[0]->Origin);
  EXPECT_STREQ("pthread_mutex_unlock", t.get()->list[0]->FromFunction);
  expectRecord(t, STASYNC_ERR_MUTEX_RELEASE, "STASYNC_StateUnLock");
}

TEST_F(StateObject, WaitReturnsAtOnceWhenTheValueIsThere) {
  state = 4;
  EXPECT_EQ(0, STASYNC_WaitForStateChange(object, &state, 4, 0, 0, 0, s));  // time-out 0 never waits here
  EXPECT_EQ(0, s.count());
  EXPECT_FALSE(heldElsewhere(object));
  EXPECT_EQ(1, STASYNC_WaitForStateChange(object, &state, 4, -1, 0, 0, s));
  expectRecord(s, STASYNC_ERR_NEGATIVE_TIMEOUT, "STASYNC_WaitForStateChange");
  EXPECT_FALSE(heldElsewhere(object));
}

// The time-out is waited out in full (never less; the upper bound only catches a wait that
// does not end, and is generous for a loaded machine).
TEST_F(StateObject, TimedWaitExpiresWithId13AndKeepsTheMutexWhenAsked) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kTimeout = std::chrono::milliseconds(100);
  for (uint8_t keepLocked : {0, 1}) {
    SCOPED_TRACE(static_cast<int>(keepLocked));
    Clock::time_point start = Clock::now();
    EXPECT_EQ(1, STASYNC_WaitForStateChange(object, &state, 1, static_cast<int32_t>(kTimeout.count()), 0,
                                            keepLocked, s));
    Clock::duration waited = Clock::now() - start;
    EXPECT_GE(waited, kTimeout);
    EXPECT_LT(waited, std::chrono::seconds(10));
    expectRecord(s, STASYNC_ERR_TIMEOUT, "STASYNC_WaitForStateChange");
    EXPECT_EQ(keepLocked == 1, heldElsewhere(object));
  }
  EXPECT_EQ(0, STASYNC_StateUnLock(object, s));
  EXPECT_EQ(0, waitersOf(object));
}

TEST_F(StateObject, APulseWithNoWaiterIsLost) {
  ASSERT_EQ(0, STASYNC_StateChange(object, &state, 0, 1, 1, 0, 0, s));
  // A remembered pulse would end this wait at once with id 11.
  EXPECT_EQ(1, STASYNC_WaitForStateChange(object, &state, 2, 20, 0, 0, s));
  expectRecord(s, STASYNC_ERR_TIMEOUT, "STASYNC_WaitForStateChange");
}

TEST_F(StateObject, APulseWakesAWaiterForTheNewValue) {
  state = 2;
  auto waiter = startWaiter(object, &state, 3, STASYNC_INFINITE);
  ASSERT_TRUE(untilWaiting(object, 1));
  ASSERT_EQ(0, STASYNC_StateChange(object, &state, 2, 3, 1, 0, 0, s));
  waiter->thread.join();
  EXPECT_EQ(0, waiter->result);
  EXPECT_EQ(0, waitersOf(object));
}

TEST_F(StateObject, AWaiterWokenByAnotherValueGivesId11WithoutWaitingAgain) {
  state = 2;
  auto waiter = startWaiter(object, &state, 3, 60000);
  ASSERT_TRUE(untilWaiting(object, 1));
  ASSERT_EQ(0, STASYNC_StateChange(object, &state, 2, 4, 1, 0, 0, s));
  waiter->thread.join();
  EXPECT_EQ(1, waiter->result);
  EXPECT_EQ(STASYNC_ERR_WRONG_STATE, waiter->id);
}

TEST_F(StateObject, EachPulseWakesOneWaiter) {
  state = 2;
  auto first = startWaiter(object, &state, 3, 60000);
  auto second = startWaiter(object, &state, 3, 60000);
  ASSERT_TRUE(untilWaiting(object, 2));
  ASSERT_EQ(0, STASYNC_StateChange(object, &state, 2, 3, 1, 0, 0, s));
  for (int i = 0; i < 20000 && first->result == -1 && second->result == -1; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // room for a wrongly woken second
  EXPECT_EQ(1, (first->result == 0) + (second->result == 0));
  EXPECT_EQ(1, (first->result == -1) + (second->result == -1));
  EXPECT_EQ(1, waitersOf(object));
  ASSERT_EQ(0, STASYNC_StateChange(object, &state, 3, 3, 1, 0, 0, s));
  first->thread.join();
  second->thread.join();
  EXPECT_EQ(0, first->result);
  EXPECT_EQ(0, second->result);
}

TEST_F(StateObject, AnAbandonedMutexCountsAsTaken) {
  std::thread owner([this] {
    ERRLIB_ErrorStack* own = nullptr;
    ERRLIB_ErrorStack_Create(&own);
    EXPECT_EQ(0, STASYNC_StateLock(object, own));  // and ends without unlocking
    ERRLIB_ErrorStack_Destroy(own);
  });
  owner.join();
  EXPECT_EQ(0, STASYNC_StateLock(object, s));
  EXPECT_EQ(0, STASYNC_StateUnLock(object, s));
  EXPECT_EQ(0, STASYNC_StateCheck(object, &state, 0, 0, 0, s));
  EXPECT_EQ(0, s.count());
}

TEST(StateObjectNull, NullObjectGivesId10) {
  Stack s;
  int32_t state = 0;
  EXPECT_EQ(1, STASYNC_StateLock(nullptr, s));
  expectRecord(s, STASYNC_ERR_NULL_OBJECT, "STASYNC_StateLock");
  EXPECT_EQ(1, STASYNC_StateCheck(nullptr, &state, 0, 0, 0, s));
  EXPECT_EQ(1, STASYNC_StateChange(nullptr, &state, 0, 1, 1, 0, 0, s));
  EXPECT_EQ(1, STASYNC_WaitForStateChange(nullptr, &state, 0, 0, 0, 0, s));
  expectRecord(s, STASYNC_ERR_NULL_OBJECT, "STASYNC_WaitForStateChange");
  EXPECT_EQ(1, STASYNC_Destroy(nullptr, s));
  EXPECT_EQ(1, STASYNC_Create(nullptr, s));
  EXPECT_EQ(6, s.count());
}

TEST(StateObjectCreate, ExhaustedMemoryGivesNoObject) {
  Stack s;
  STASYNC_Object* object = reinterpret_cast<STASYNC_Object*>(&s);
  crvtest::FailAllocation fail(1);
  EXPECT_EQ(1, STASYNC_Create(&object, s));
  EXPECT_EQ(nullptr, object);
  EXPECT_EQ(ERRLIB_ORIGIN_MEMORY, s.last()->Origin);
}
