// Several connections on four threads executing and fetching at once through the Driver
// Manager (the client core releases its lock around network waits, so the requests overlap).
// Every thread reads one shared table, bound in rowsets, and writes a temporary table of its own
// connection (so no thread waits on another's database lock).  Runs in the ThreadSanitizer tree.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "dm_sql_support.h"

namespace e2e {
namespace {

// The test fills one shared table through a setup session, then starts threads that call Round
// repeatedly, each call opening and closing its own connection on one common environment. Round
// hands its outcome back as text rather than asserting, and the worker stores that text under a
// mutex. The main thread reports the texts after the joins, when no lock is needed. The table must
// be complete before the first thread starts, because Round checks both its contents and its row
// count.
constexpr int kSharedRows = 40;

// One round of one thread; a failure as text, empty when all went well.
std::string Round(SQLHENV env, int t, int round) {
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) return "SQLAllocHandle(DBC)";
  std::string failure;
  // Even threads (0 and 2) log on as alice and odd ones (1 and 3) as bob, so both users are active
  // at once.
  const bool alice = t % 2 == 0;
  std::u16string in = U16(ConnectString(alice ? "alice" : "bob", alice ? "secret" : "hunter2"));
  if (!Succeeded(SQLDriverConnectW(dbc, nullptr, W(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT))) {
    // The diagnostics belong to the handle, so they are read before it is freed; no disconnect is
    // due, since the connection was never made.
    failure = "connect: " + Describe(Diagnostics(SQL_HANDLE_DBC, dbc));
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    return failure;
  }
  {
    DmStatement stmt(dbc);
    // Thread and round make the name distinct: thread 2 in round 1 uses mine_2_1.
    const std::string own = "mine_" + std::to_string(t) + "_" + std::to_string(round);
    // The length 8 must agree with the row array size set below and with the bound in the fetch
    // loop, or the driver would write past the arrays.
    SQLINTEGER ids[8];
    SQLLEN idIndicators[8];
    SQLULEN fetched = 0;
    int seen = 0;
    long sum = 0;
    if (!Succeeded(stmt.execDirect("CREATE TEMP TABLE " + own + " (n INTEGER)"))) {
      failure = "create: " + stmt.why();
    } else if (!Succeeded(stmt.execDirect("INSERT INTO " + own + " (n) VALUES (" + std::to_string(t) + "), (" +
                                          std::to_string(round) + ")"))) {
      failure = "insert: " + stmt.why();
    } else if (!Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(8), 0)) ||
               !Succeeded(SQLSetStmtAttr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0)) ||
               !Succeeded(SQLBindCol(stmt, 1, SQL_C_SLONG, ids, 0, idIndicators))) {
      failure = "binding: " + stmt.why();
    } else if (!Succeeded(stmt.execDirect("SELECT id FROM shared_rows ORDER BY id"))) {
      failure = "select: " + stmt.why();
    } else {
      // Forty rows in rowsets of 8 take five fetches and the sixth gives SQL_NO_DATA; the limit of
      // 20 ends the loop if that never comes.
      for (int rowset = 0; rowset < 20 && failure.empty(); ++rowset) {
        SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA) break;
        if (!Succeeded(rc)) failure = "fetch: " + stmt.why();
        for (SQLULEN r = 0; r < fetched && r < 8; ++r, ++seen) {
          // Ids run from 1 in order, so the ninth row (seen is 8) must be 9.
          if (ids[r] != seen + 1) failure = "row " + std::to_string(seen + 1) + " came as " + std::to_string(ids[r]);
          sum += ids[r];
        }
      }
      // For 40 rows the expected sum is 40 * 41 / 2 = 820.
      if (failure.empty() && (seen != kSharedRows || sum != kSharedRows * (kSharedRows + 1) / 2))
        failure = "saw " + std::to_string(seen) + " rows";
    }
    stmt.reset();
    if (failure.empty()) {
      DmStatement count(dbc);
      char total[32] = {};
      SQLLEN indicator = 0;
      // The table holds the two values t and round, so thread 2 in round 1 expects the text "3".
      if (!Succeeded(count.execDirect("SELECT CAST(sum(n) AS TEXT) FROM " + own)) || !Succeeded(SQLFetch(count)) ||
          !Succeeded(SQLGetData(count, 1, SQL_C_CHAR, total, sizeof total, &indicator)))
        failure = "own table: " + count.why();
      else if (std::string(total) != std::to_string(t + round))
        failure = std::string("own table sums to ") + total;
    }
  }
  // The disconnect runs even after a failure, but its own error is kept only when there is no
  // earlier one.
  if (!Succeeded(SQLDisconnect(dbc)) && failure.empty()) failure = "disconnect: " + Describe(Diagnostics(SQL_HANDLE_DBC, dbc));
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return failure;
}

TEST(DmSqlThreadsTest, FourThreadsExecuteAndFetchOnConnectionsOfTheirOwnAtOnce) {
  CRV_REQUIRE_STATEMENTS();
  {
    DmSession setup;
    ASSERT_TRUE(setup.connected()) << setup.why();
    std::string why;
    ASSERT_TRUE(Succeeded(setup.run("CREATE TABLE shared_rows (id INTEGER PRIMARY KEY)", &why))) << why;
    // The recursion starts at 1 and adds rows while i is below 40, giving ids 1 to 40.
    ASSERT_TRUE(Succeeded(setup.run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                                        std::to_string(kSharedRows) + ") INSERT INTO shared_rows SELECT i FROM n",
                                    &why)))
        << why;
  }
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  SQLHENV env = SQL_NULL_HENV;
  ASSERT_TRUE(Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
  ASSERT_TRUE(Succeeded(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));
  std::mutex failuresLock;
  std::vector<std::string> failures;
  std::atomic<int> ready{0};
  std::atomic<int> done{0};
  auto work = [&](int t) {
    ready.fetch_add(1);
    // Waiting for the others makes overlap likelier; the bound lets a thread go on alone if one is
    // late.
    for (int spin = 0; spin < 2000 && ready.load() < kThreads; ++spin) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) {
      std::string failure = Round(env, t, round);
      if (!failure.empty()) {
        std::lock_guard<std::mutex> hold(failuresLock);
        failures.push_back("thread " + std::to_string(t) + " round " + std::to_string(round) + ": " + failure);
      } else {
        // Only clean rounds count, so the final check expects 4 * 3 = 12.
        done.fetch_add(1);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread& thread : threads) thread.join();
  // An environment can be freed only once its connections are, so this also checks that Round
  // released each handle.
  EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env));
  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_EQ(done.load(), kThreads * kRounds);
}

}  // namespace
}  // namespace e2e
