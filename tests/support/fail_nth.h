// Allocation-failure injection for tests: while a FailNth lives, allocation number n of the
// base library's allocator (1 = the next) fails, and Fired() tells whether that one came.  A
// walk over every allocation of a path ends at the first n the path never reaches.
#ifndef TESTS_SUPPORT_FAIL_NTH_H
#define TESTS_SUPPORT_FAIL_NTH_H

#include <atomic>
#include <cstddef>

#include "vobb/memmgr.h"

namespace crvtest {

class FailNth {
 public:
  explicit FailNth(int n) {
    left().store(n);
    fired().store(false);
    MMFLAT_SetFailureInjector(&FailNth::inject);
  }
  ~FailNth() { MMFLAT_SetFailureInjector(nullptr); }
  FailNth(const FailNth&) = delete;
  FailNth& operator=(const FailNth&) = delete;
  static bool Fired() { return fired().load(); }

 private:
  static std::atomic<int>& left() {
    static std::atomic<int> value{0};
    return value;
  }
  static std::atomic<bool>& fired() {
    static std::atomic<bool> value{false};
    return value;
  }
  static bool inject(size_t) {
    if (left().fetch_sub(1) != 1) return false;
    fired().store(true);
    return true;
  }
};

}  // namespace crvtest

#endif  // TESTS_SUPPORT_FAIL_NTH_H
