// Test helpers around the error stack: an owning stack and a failure injector that makes the
// n-th allocation from now fail.
#ifndef TESTS_SUPPORT_ERROR_STACK_H
#define TESTS_SUPPORT_ERROR_STACK_H

#include <atomic>
#include <cstddef>

#include "vobb/errlib.h"
#include "vobb/memmgr.h"

namespace crvtest {

class Stack {
 public:
  Stack() { ERRLIB_ErrorStack_Create(&stack_); }
  ~Stack() { ERRLIB_ErrorStack_Destroy(stack_); }
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;
  ERRLIB_ErrorStack* get() const { return stack_; }
  operator ERRLIB_ErrorStack*() const { return stack_; }
  int32_t count() const {
    int32_t n = -1;
    ERRLIB_ErrorStack_GetCount(stack_, &n);
    return n;
  }
  // The newest record, or null when the stack is empty.
  const ERRLIB_Error* last() const {
    ERRLIB_Error* record = nullptr;
    return ERRLIB_ErrorStack_PeekLast(stack_, &record) == 0 ? record : nullptr;
  }

 private:
  ERRLIB_ErrorStack* stack_ = nullptr;
};

// While alive, allocation number `nth` (1 = the next one) and, when `sticky`, every later one fails.
class FailAllocation {
 public:
  explicit FailAllocation(int nth, bool sticky = false) {
    remaining().store(nth);
    stickyFlag().store(sticky);
    MMFLAT_SetFailureInjector(&FailAllocation::inject);
  }
  ~FailAllocation() { MMFLAT_SetFailureInjector(nullptr); }
  FailAllocation(const FailAllocation&) = delete;
  FailAllocation& operator=(const FailAllocation&) = delete;

 private:
  static std::atomic<int>& remaining() {
    static std::atomic<int> value{0};
    return value;
  }
  static std::atomic<bool>& stickyFlag() {
    static std::atomic<bool> value{false};
    return value;
  }
  static bool inject(size_t) {
    int left = remaining().fetch_sub(1) - 1;
    return left == 0 || (left < 0 && stickyFlag().load());
  }
};

}  // namespace crvtest

#endif
