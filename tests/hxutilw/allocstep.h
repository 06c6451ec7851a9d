// Test helper: steps an allocation failure through every allocation of a path.  Each run first
// calls setup() without failures, then run() with its n-th allocation failing; then the injector
// is removed and check(failed) looks at what was left (failed: the injection was reached).  The stepping ends with the
// first run in which no allocation failed, so every allocation of the path has failed once.
#ifndef TESTS_HXUTILW_ALLOCSTEP_H
#define TESTS_HXUTILW_ALLOCSTEP_H

#include <gtest/gtest.h>

#include <string>

#include "support/fail_nth.h"

namespace hxtest {

class AllocationStep {
 public:
  template <typename Setup, typename Run, typename Check>
  static int throughEvery(Setup setup, Run run, Check check, int limit = 1000) {
    for (int nth = 1; nth <= limit; ++nth) {
      SCOPED_TRACE("allocation " + std::to_string(nth));
      setup();
      {
        crvtest::FailNth failing(nth);
        run();
      }
      bool failed = crvtest::FailNth::Fired();
      check(failed);
      if (!failed) return nth - 1;  // the number of allocations of the path
    }
    ADD_FAILURE() << "the path makes more than " << limit << " allocations";
    return limit;
  }
};

}  // namespace hxtest

#endif
