// A driver connection is made and destroyed over a framework environment like any other.
#include <gtest/gtest.h>

#include "driver/drvconn.h"
#include "framework/baseenv.h"

TEST(CorvantisConnectionLife, MadeAndFreedOverAnEnvironment) {
  BaseEnv env(22);
  ASSERT_EQ(env.init(), 0);
  auto* c = new CorvantisConnection(&env);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->sessionHandle, 0);
  EXPECT_EQ(c->logonHandle, 0);
  EXPECT_EQ(c->blockFetchForUpdate, 1u);
  BaseConnection::freeHandle(c);
}
