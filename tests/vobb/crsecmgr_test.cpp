// Critical sections: re-entry on the owning thread, exclusion of other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/error_stack.h"
#include "vobb/crsecmgr.h"

using crvtest::Stack;

TEST(CriticalSection, IsReentrantAndExcludesOtherThreads) {
  Stack s;
  CRSEC_CriticalSection section;
  ASSERT_EQ(0, CRSEC_Init(&section, s));
  ASSERT_EQ(0, CRSEC_Enter(&section, s));
  ASSERT_EQ(0, CRSEC_Enter(&section, s));  // would deadlock on a plain mutex
  std::atomic<bool> otherGotIn{false};
  std::thread other([&] {
    // The try is made from a second thread because the owner would simply get in again, and it
    // returns at once where a plain lock would hang the test.
    EXPECT_NE(0, pthread_mutex_trylock(&section.mutex));
    // The expected error goes to a stack of this thread's own, which keeps s empty for the count
    // at the end.
    ERRLIB_ErrorStack* own = nullptr;
    ERRLIB_ErrorStack_Create(&own);
    EXPECT_EQ(1, CRSEC_Leave(&section, own));  // not the owner
    EXPECT_EQ(ERRLIB_ORIGIN_OS, own->list[0]->Origin);
    EXPECT_STREQ("CRSEC_Leave", own->list[0]->InFunction);
    ERRLIB_ErrorStack_Destroy(own);
    otherGotIn = true;
  });
  other.join();
  ASSERT_TRUE(otherGotIn);
  ASSERT_EQ(0, CRSEC_Leave(&section, s));
  // Two enters need two leaves; after the first one the section must still be closed to others.
  std::thread stillHeld([&] { EXPECT_NE(0, pthread_mutex_trylock(&section.mutex)); });
  stillHeld.join();
  ASSERT_EQ(0, CRSEC_Leave(&section, s));
  std::thread free([&] {
    ASSERT_EQ(0, pthread_mutex_trylock(&section.mutex));
    pthread_mutex_unlock(&section.mutex);
  });
  free.join();
  EXPECT_EQ(0, CRSEC_Delete(&section, s));
  EXPECT_EQ(0, s.count());
  EXPECT_EQ(1, CRSEC_Enter(nullptr, s));
}
