// Handle allocation of the entry points with allocation failures injected at every step: a
// failed allocation reports SQL_ERROR with HY001 on the list the Part's caller reads (the
// environment's for a connection, the connection's for a statement or descriptor), hands out
// no handle and leaves no half-made object linked in.
#include <gtest/gtest.h>

#include <string>

#include "driver/drventry.h"
#include "framework/baseconn.h"
#include "framework/baseenv.h"
#include "support/fail_nth.h"

namespace {

// A bound for the walk. If faults still fire at this step, finished stays false and the test fails
// instead of looping on.
constexpr int kMaxSteps = 400;

std::string stateOf(BaseErrorList& list) {
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR text[256];
  SQLSMALLINT length = 0;
  // Any answer but SQL_SUCCESS gives an empty string, which cannot equal HY001; an empty list
  // therefore fails the comparison.
  if (list.getDiagRec(1, state, &native, text, 256, &length) != SQL_SUCCESS) return "";
  std::string out;
  for (int i = 0; i < 5; ++i) out += static_cast<char>(state[i]);
  return out;
}

TEST(EntryAlloc, EveryFailedStepOfAConnectionAllocationLeavesTheEnvironmentClean) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  bool finished = false;
  for (int n = 1; n <= kMaxSteps && !finished; ++n) {
    // Starts as something other than null, so a null after a failure shows that the entry point
    // cleared it.
    SQLHANDLE out = reinterpret_cast<SQLHANDLE>(0x1);
    SQLRETURN rc;
    bool fired;
    {
      // The fault is armed for this block alone: freeing the handle and reading the diagnostics
      // below must not be hit by it. Fired is asked before the block ends.
      crvtest::FailNth fail(n);
      rc = drvAllocHandle(SQL_HANDLE_DBC, env, &out);
      fired = crvtest::FailNth::Fired();
    }
    // No fault means that the allocation took fewer than n steps. If it takes five, n = 6 does not
    // fire and is the last round, the one without a failure.
    if (!fired) finished = true;
    // Success is accepted even when a fault fired, but the handle must then be whole: counted once
    // and freed without error.
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      ASSERT_NE(out, nullptr) << n;
      EXPECT_EQ(env->connectionCount(), 1u) << n;
      EXPECT_EQ(drvFreeHandle(SQL_HANDLE_DBC, out), SQL_SUCCESS) << n;
    } else {
      // A failure without an injected fault has another cause and must not pass for an expected
      // one.
      EXPECT_TRUE(fired) << n;
      EXPECT_EQ(out, nullptr) << n;
      EXPECT_EQ(stateOf(env->diagnostics), "HY001") << n;
    }
    // Holds on both paths: a good connection was freed above, and a failed one must not stay
    // linked in.
    EXPECT_EQ(env->connectionCount(), 0u) << n;
  }
  EXPECT_TRUE(finished);
  delete env;
}

enum class Kind { Statement, Descriptor };

// The same walk for the children of a connection. One connection serves all the rounds, so
// whatever a failed round left behind would show in the counts of its child list.
void walkChildAllocation(Kind kind) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  ASSERT_EQ(drvAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  auto* connection = static_cast<BaseConnection*>(dbc);
  const SQLSMALLINT type = kind == Kind::Statement ? SQL_HANDLE_STMT : SQL_HANDLE_DESC;
  RtList& children = kind == Kind::Statement ? connection->statements : connection->descriptors;
  bool finished = false;
  for (int n = 1; n <= kMaxSteps && !finished; ++n) {
    SQLHANDLE out = SQL_NULL_HANDLE;
    SQLRETURN rc;
    bool fired;
    {
      crvtest::FailNth fail(n);
      rc = drvAllocHandle(type, dbc, &out);
      fired = crvtest::FailNth::Fired();
    }
    if (!fired) finished = true;
    if (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      ASSERT_NE(out, nullptr) << n;
      EXPECT_EQ(children.count, 1u) << n;
      EXPECT_EQ(drvFreeHandle(type, out), SQL_SUCCESS) << n;
    } else {
      EXPECT_TRUE(fired) << n;
      EXPECT_EQ(out, nullptr) << n;
      // Read from the connection, the parent of the failed handle, and not from the environment.
      EXPECT_EQ(stateOf(connection->diagnostics), "HY001") << n;
    }
    EXPECT_EQ(children.count, 0u) << n;
  }
  EXPECT_TRUE(finished);
  // The connection is freed before its environment; that this succeeds also shows that no child
  // was left in it.
  EXPECT_EQ(drvFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  delete env;
}

TEST(EntryAlloc, EveryFailedStepOfAStatementAllocationLeavesTheConnectionClean) {
  walkChildAllocation(Kind::Statement);
}

TEST(EntryAlloc, EveryFailedStepOfADescriptorAllocationLeavesTheConnectionClean) {
  walkChildAllocation(Kind::Descriptor);
}

TEST(EntryAlloc, AnEnvironmentNeedsTheLibrarysStartUp) {
  // Linked into a program, the driver layer has not started: no environment is handed out.
  ASSERT_EQ(drvLibraryStartResult(), -1);
  SQLHANDLE out = reinterpret_cast<SQLHANDLE>(0x1);
  EXPECT_EQ(drvAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &out), SQL_ERROR);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
