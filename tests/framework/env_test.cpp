// The environment handle: attributes, the per-driver locks, SQLEndTran over its connections and
// calls on one environment from several threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "framework/baseenv.h"
#include "fwtest.h"
#include "support/error_stack.h"

namespace {

using fwtest::Handles;
using fwtest::TestConnection;
using fwtest::stateOf;

SQLINTEGER odbcVersion(BaseEnv* env) {
  SQLINTEGER value = -1;
  EXPECT_EQ(env->getEnvAttr(SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
  return value;
}

TEST(BaseEnvTest, OdbcVersionRoundTrips) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  EXPECT_EQ(odbcVersion(env), SQL_OV_ODBC3);
  struct Case {
    SQLLEN set;
    SQLRETURN rc;
    SQLINTEGER readBack;
  };
  const Case cases[] = {
      {SQL_OV_ODBC2, SQL_SUCCESS, SQL_OV_ODBC2},
      {SQL_OV_ODBC3, SQL_SUCCESS, SQL_OV_ODBC3},
      {SQL_OV_ODBC2, SQL_SUCCESS, SQL_OV_ODBC2},
      {SQL_OV_ODBC3_80, SQL_SUCCESS, SQL_OV_ODBC3},
      {SQL_OV_ODBC2, SQL_SUCCESS, SQL_OV_ODBC2},
      {5, SQL_ERROR, SQL_OV_ODBC2},  // unknown: refused, behaviour unchanged
      {0, SQL_ERROR, SQL_OV_ODBC2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.set);
    EXPECT_EQ(env->setEnvAttr(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(c.set), 0), c.rc);
    if (c.rc == SQL_ERROR) {
      EXPECT_EQ(stateOf(env->diagnostics, 1), "HY024");
    }
    EXPECT_EQ(odbcVersion(env), c.readBack);
    EXPECT_EQ(env->odbc2(), c.readBack == SQL_OV_ODBC2);
  }
  delete env;
}

TEST(BaseEnvTest, OtherAttributes) {
  Handles h;
  SQLINTEGER value = 0;
  EXPECT_EQ(h.env->getEnvAttr(SQL_ATTR_OUTPUT_NTS, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 1);
  value = 0;
  EXPECT_EQ(h.env->getEnvAttr(1065, &value, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(h.env->getEnvAttr(SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_SUCCESS);  // nothing written
  value = 77;
  EXPECT_EQ(h.env->getEnvAttr(SQL_ATTR_CONNECTION_POOLING, &value, 0, nullptr), SQL_ERROR);
  EXPECT_EQ(stateOf(h.env->diagnostics, 1), "HYC00");
  EXPECT_EQ(value, 77);
  EXPECT_EQ(h.env->setEnvAttr(SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER), 0),
            SQL_SUCCESS);
  EXPECT_EQ(h.env->diagnostics.diagCount(), 0);
}

TEST(BaseEnvTest, DriverLocksLiveWithTheEnvironments) {
  ASSERT_EQ(fwEnvironmentCount(), 0u);
  EXPECT_FALSE(fwDriverLocksExist());
  BaseEnv* first = nullptr;
  BaseEnv* second = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&first), SQL_SUCCESS);
  ASSERT_EQ(BaseEnv::allocate(&second), SQL_SUCCESS);
  EXPECT_EQ(first->driverId, FW_DRIVER_ID);
  EXPECT_EQ(fwEnvironmentCount(), 2u);
  RtCritSec* lock = fwDriverLock(FW_DRIVER_ID);
  ASSERT_NE(lock, nullptr);
  EXPECT_EQ(fwDriverLock(FW_DRIVER_LOCK_COUNT), nullptr);
  delete first;
  EXPECT_TRUE(fwDriverLocksExist());
  EXPECT_EQ(fwDriverLock(FW_DRIVER_ID), lock);
  delete second;
  EXPECT_FALSE(fwDriverLocksExist());
  EXPECT_EQ(fwDriverLock(FW_DRIVER_ID), nullptr);
  BaseEnv* third = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&third), SQL_SUCCESS);
  EXPECT_TRUE(fwDriverLocksExist());
  delete third;
  EXPECT_EQ(fwEnvironmentCount(), 0u);
}

// Every allocation of making an environment fails in turn: the result is either a whole
// environment with its locks or nothing at all.
TEST(BaseEnvTest, AllocationFailureAtEveryStep) {
  int failures = 0;
  for (int n = 1; n < 12; ++n) {
    SCOPED_TRACE(n);
    BaseEnv* env = nullptr;
    SQLRETURN rc;
    {
      crvtest::FailAllocation fail(n);
      rc = BaseEnv::allocate(&env);
    }
    if (rc == SQL_SUCCESS) {
      ASSERT_NE(env, nullptr);
      EXPECT_TRUE(fwDriverLocksExist());
      EXPECT_EQ(fwEnvironmentCount(), 1u);
      EXPECT_EQ(odbcVersion(env), SQL_OV_ODBC3);
      delete env;
      EXPECT_FALSE(fwDriverLocksExist());
      continue;
    }
    ++failures;
    EXPECT_EQ(env, nullptr);
    EXPECT_EQ(fwEnvironmentCount(), 0u);
    EXPECT_FALSE(fwDriverLocksExist());
  }
  // The object itself and the lock table: the slots of the diagnostic list are optional.
  EXPECT_EQ(failures, 2);
}

TEST(BaseEnvTest, EndTranWithoutConnections) {
  Handles h;
  delete h.conn;
  h.conn = nullptr;
  EXPECT_EQ(h.env->endTran(SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(h.env->endTran(99), SQL_ERROR);
  EXPECT_EQ(stateOf(h.env->diagnostics, 1), "HY012");
}

TEST(BaseEnvTest, EndTranWalksEveryConnectionAndReportsAFailure) {
  Handles h;
  TestConnection second(h.env);
  TestConnection third(h.env);
  EXPECT_EQ(h.env->connectionCount(), 3u);
  for (TestConnection* c : {h.conn, &second, &third}) {
    c->autoCommit = SQL_AUTOCOMMIT_OFF;
    c->flagsA |= BaseConnection::LocalTransactionOpen;
  }
  second.failCommit = 1;
  EXPECT_EQ(h.env->endTran(SQL_COMMIT), SQL_ERROR);
  for (TestConnection* c : {h.conn, &second, &third}) EXPECT_EQ(c->calls, std::vector<std::string>{"commit"});
  // The failing connection's diagnostic went to the environment's list.
  EXPECT_EQ(stateOf(h.env->diagnostics, 1), "HY000");
  EXPECT_EQ(h.conn->diagnostics.diagCount(), 0);
  EXPECT_TRUE(second.flagsA & BaseConnection::LocalTransactionOpen);
  EXPECT_FALSE(third.flagsA & BaseConnection::LocalTransactionOpen);
}

// Connections come and go on other threads while SQLEndTran walks the list, and several threads
// read attributes of one environment at once.
TEST(BaseEnvTest, ConcurrentUseOfOneEnvironment) {
  Handles h;
  h.conn->autoCommit = SQL_AUTOCOMMIT_OFF;
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        auto* c = new TestConnection(h.env);
        {
          // As SQLSetConnectAttr would: under the connection's lock, which the walk also takes.
          ConnectionLockGuard guard(c);
          c->autoCommit = SQL_AUTOCOMMIT_OFF;
          c->flagsA |= BaseConnection::LocalTransactionOpen;
        }
        BaseConnection::freeHandle(c);
      }
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      EXPECT_NE(h.env->endTran(SQL_ROLLBACK), SQL_INVALID_HANDLE);
      SQLINTEGER value = 0;
      EXPECT_EQ(h.env->getEnvAttr(SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 300; ++i) {
      SQLINTEGER value = 0;
      EXPECT_EQ(h.env->getEnvAttr(SQL_ATTR_CONNECTION_POOLING, &value, 0, nullptr), SQL_ERROR);
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(h.env->connectionCount(), 1u);
}

// SQLEndTran of the environment and the connection's own calls on other threads meet on the
// connection's lock: the transaction that a statement call begins and the commit that ends it
// never interleave.
TEST(BaseEnvTest, EndTranMeetsConnectionCallsOnTheirLock) {
  for (uint32_t model : {BaseConnection::ThreadSafe, BaseConnection::ThreadPerDriver}) {
    SCOPED_TRACE(model);
    Handles h;
    h.conn->threadModel = model;
    h.conn->autoCommit = SQL_AUTOCOMMIT_OFF;
    std::thread worker([&] {
      for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(h.conn->enterApi(1001), 0);
        EXPECT_EQ(h.conn->ensureTransactionStarted(), 0);
        h.conn->leaveApi(SQL_SUCCESS);
      }
    });
    std::thread committer([&] {
      for (int i = 0; i < 300; ++i) EXPECT_EQ(h.env->endTran(SQL_COMMIT), SQL_SUCCESS);
    });
    worker.join();
    committer.join();
    // Every commit ended a transaction that a begin opened, in turn.
    int open = 0;
    for (const std::string& call : h.conn->calls) {
      if (call == "beginTransaction") {
        EXPECT_EQ(open, 0);
        ++open;
      } else if (call == "commit") {
        EXPECT_EQ(open, 1);
        --open;
      }
    }
  }
}

}  // namespace
