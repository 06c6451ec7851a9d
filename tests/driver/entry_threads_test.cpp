// Several threads at once through the driver library's entry points: environments, connections
// and statements allocated and freed, one environment shared by every thread, and diagnostics
// read back, as applications that run a connection per thread do.  Bounded in rounds; it runs in
// the ThreadSanitizer tree too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "driver/entry_library.h"

namespace {

using crvtest::DriverLibrary;

constexpr int kThreads = 6;
constexpr int kRounds = 40;

/* One round on a connection of env: a statement, a HYC00 call, its record read back. */
bool statementRound(DriverLibrary& d, SQLHANDLE env, std::string* failure) {
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  if (d.allocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) {
    *failure = "connection";
    return false;
  }
  bool ok = d.allocHandle(SQL_HANDLE_STMT, dbc, &stmt) == SQL_SUCCESS;
  if (!ok) *failure = "statement";
  SQLULEN timeout = 0;
  if (ok && d.getStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr) != SQL_ERROR) {
    ok = false;
    *failure = "refused attribute";
  }
  if (ok && crvtest::firstState(d, SQL_HANDLE_STMT, stmt) != "HYC00") {
    ok = false;
    *failure = "diagnostic";
  }
  if (stmt != SQL_NULL_HANDLE && d.freeHandle(SQL_HANDLE_STMT, stmt) != SQL_SUCCESS) {
    ok = false;
    *failure = "statement free";
  }
  if (d.freeHandle(SQL_HANDLE_DBC, dbc) != SQL_SUCCESS) {
    ok = false;
    *failure = "connection free";
  }
  return ok;
}

TEST(EntryThreads, ThreadsAllocateAndFreeHandlesAndReadDiagnosticsAtOnce) {
  DriverLibrary& d = DriverLibrary::get();
  ASSERT_TRUE(d.ready()) << d.error;
  SQLHANDLE shared = SQL_NULL_HANDLE;
  ASSERT_EQ(d.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &shared), SQL_SUCCESS);
  ASSERT_EQ(d.setEnvAttr(shared, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), SQL_SUCCESS);

  std::atomic<int> failures{0};
  std::vector<std::string> reasons(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        std::string failure;
        // Odd threads keep to the shared environment; even ones also make one of their own.
        SQLHANDLE own = SQL_NULL_HANDLE;
        SQLHANDLE env = shared;
        if (t % 2 == 0) {
          if (d.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &own) != SQL_SUCCESS ||
              d.setEnvAttr(own, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0) != SQL_SUCCESS) {
            failure = "environment";
          }
          env = own;
        }
        if (failure.empty()) statementRound(d, env, &failure);
        if (own != SQL_NULL_HANDLE && d.freeHandle(SQL_HANDLE_ENV, own) != SQL_SUCCESS) failure = "environment free";
        if (!failure.empty()) {
          failures.fetch_add(1);
          reasons[t] = failure;
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_TRUE(reasons[t].empty()) << "thread " << t << ": " << reasons[t];
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(d.freeHandle(SQL_HANDLE_ENV, shared), SQL_SUCCESS);
}

}  // namespace

namespace {

TEST(EntryThreads, TheFirstAllocationsOfSeveralThreadsAtOnceStartTheLibraryOnce) {
  // Run as a process of its own (as ctest runs each test), these are the library's first calls:
  // every thread waits at the start line, then all allocate at once, and each gets an environment.
  DriverLibrary& d = DriverLibrary::get();
  ASSERT_TRUE(d.ready()) << d.error;
  std::atomic<int> waiting{kThreads};
  std::vector<SQLRETURN> results(kThreads, SQL_ERROR);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      waiting.fetch_sub(1);
      // Bounded: the other threads reach the line at once or the wait gives up.
      for (int spin = 0; spin < 1000000 && waiting.load() > 0; ++spin) std::this_thread::yield();
      SQLHANDLE env = SQL_NULL_HANDLE;
      results[t] = d.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
      if (env != SQL_NULL_HANDLE) d.freeHandle(SQL_HANDLE_ENV, env);
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(results[t], SQL_SUCCESS) << t;
}

}  // namespace
