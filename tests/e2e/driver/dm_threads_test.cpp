// Several connections on four threads at once through the Driver Manager: each thread connects,
// reads SQLGetInfo answers and disconnects, a few rounds, while the others do the same (the
// client core releases its lock around network waits, so the connects really overlap).  Runs in
// the ThreadSanitizer tree too.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "driver_dm_fixture.h"

namespace e2e {
namespace {

TEST(DmThreadsTest, FourThreadsConnectReadInfoAndDisconnectAtOnce) {
  CRV_REQUIRE_LOGON();
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  // One environment shared by every thread, as an application has; a connection per round.
  SQLHENV env = SQL_NULL_HENV;
  ASSERT_TRUE(Succeeded(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)));
  ASSERT_TRUE(Succeeded(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0)));

  std::mutex failuresLock;
  std::vector<std::string> failures;
  auto fail = [&](int t, int round, const std::string& what) {
    std::lock_guard<std::mutex> hold(failuresLock);
    failures.push_back("thread " + std::to_string(t) + " round " + std::to_string(round) + ": " + what);
  };
  std::atomic<int> ready{0};
  std::atomic<int> rounds{0};
  auto work = [&](int t) {
    // Start together (bounded: a thread that never arrives cannot hold the others).
    ready.fetch_add(1);
    for (int spin = 0; spin < 2000 && ready.load() < kThreads; ++spin) std::this_thread::yield();
    const std::string user = t % 2 == 0 ? "alice" : "bob";
    const std::string password = t % 2 == 0 ? "secret" : "hunter2";
    for (int round = 0; round < kRounds; ++round) {
      SQLHDBC dbc = SQL_NULL_HDBC;
      if (!Succeeded(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
        fail(t, round, "SQLAllocHandle(DBC)");
        return;
      }
      std::u16string in = U16(std::string("DSN=") + kDsn + ";UID=" + user + ";PWD=" + password);
      SQLRETURN rc = SQLDriverConnectW(dbc, nullptr, W(in), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
      if (!Succeeded(rc)) {
        fail(t, round, "connect: " + Describe(Diagnostics(SQL_HANDLE_DBC, dbc)));
      } else {
        SQLWCHAR name[64] = {};
        SQLSMALLINT length = 0;
        rc = SQLGetInfoW(dbc, SQL_IDENTIFIER_QUOTE_CHAR, name, sizeof name, &length);
        if (!Succeeded(rc) || U8(name, length > 0 ? size_t(length) / 2 : 0) != "\"")
          fail(t, round, "quote character: " + Describe(Diagnostics(SQL_HANDLE_DBC, dbc)));
        SQLUSMALLINT maxColumn = 0;
        rc = SQLGetInfoW(dbc, SQL_MAX_COLUMN_NAME_LEN, &maxColumn, sizeof maxColumn, nullptr);
        if (!Succeeded(rc)) fail(t, round, "max column name: " + Describe(Diagnostics(SQL_HANDLE_DBC, dbc)));
        rc = SQLGetInfoW(dbc, SQL_DATABASE_NAME, name, sizeof name, &length);
        if (!Succeeded(rc)) fail(t, round, "database name: " + Describe(Diagnostics(SQL_HANDLE_DBC, dbc)));
        if (!Succeeded(SQLDisconnect(dbc))) fail(t, round, "disconnect: " + Describe(Diagnostics(SQL_HANDLE_DBC, dbc)));
        else rounds.fetch_add(1);
      }
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(SQL_SUCCESS, SQLFreeHandle(SQL_HANDLE_ENV, env));
  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_EQ(kThreads * kRounds, rounds.load());
}

}  // namespace
}  // namespace e2e
