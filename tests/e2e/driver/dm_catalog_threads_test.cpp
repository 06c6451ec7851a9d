// Catalog calls on four threads at once, each on a connection of its own to the catalog tests'
// server: tables, columns, keys and the type table (loaded by each connection on its first
// call) while the other threads' requests are in flight.  Runs in the ThreadSanitizer tree.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "dm_catalog_support.h"

namespace e2e {
namespace {

// One round of one thread; a failure as text, empty when all went well.
std::string CatalogRound(const std::string& connect) {
  CatalogConnection connection(connect, true);
  if (!connection.connected()) return "connect: " + connection.why();
  struct Call {
    const char* name;
    std::function<SQLRETURN(SQLHSTMT)> run;
    size_t rows;
  };
  WArg all("%"), emp("emp");
  const std::vector<Call> calls = {
      {"SQLGetTypeInfo", [](SQLHSTMT s) { return SQLGetTypeInfoW(s, SQL_ALL_TYPES); }, 18},
      {"SQLTables", [&](SQLHSTMT s) { return SQLTablesW(s, nullptr, 0, nullptr, 0, all.p(), SQL_NTS, nullptr, 0); }, 6},
      {"SQLColumns", [&](SQLHSTMT s) { return SQLColumnsW(s, nullptr, 0, nullptr, 0, emp.p(), SQL_NTS, nullptr, 0); }, 5},
      {"SQLPrimaryKeys", [&](SQLHSTMT s) { return SQLPrimaryKeysW(s, nullptr, 0, nullptr, 0, emp.p(), SQL_NTS); }, 2},
      {"SQLGetTypeInfo again", [](SQLHSTMT s) { return SQLGetTypeInfoW(s, SQL_VARCHAR); }, 1},
  };
  for (const Call& call : calls) {
    DmStatement stmt(connection.dbc());
    if (!Succeeded(call.run(stmt))) return std::string(call.name) + ": " + stmt.why();
    std::string failure;
    std::vector<CatalogRow> rows = FetchRows(stmt, &failure);
    if (!failure.empty()) return std::string(call.name) + ": " + failure;
    if (rows.size() != call.rows)
      return std::string(call.name) + ": " + std::to_string(rows.size()) + " rows\n" + Show(rows);
  }
  return "";
}

TEST(DmCatalogThreadsTest, FourThreadsRunCatalogCallsOnConnectionsOfTheirOwnAtOnce) {
  CRV_REQUIRE_STATEMENTS();
  if (!CatalogServer::get().ready()) GTEST_SKIP() << "no catalog server: " << CatalogServer::get().why();
  constexpr int kThreads = 4;
  constexpr int kRounds = 3;
  const std::string connect = CatalogServer::get().connectString();
  std::mutex failuresLock;
  std::vector<std::string> failures;
  std::atomic<int> ready{0};
  std::atomic<int> done{0};
  auto work = [&](int t) {
    ready.fetch_add(1);
    for (int spin = 0; spin < 2000 && ready.load() < kThreads; ++spin) std::this_thread::yield();
    for (int round = 0; round < kRounds; ++round) {
      std::string failure = CatalogRound(connect);
      if (failure.empty()) {
        done.fetch_add(1);
      } else {
        std::lock_guard<std::mutex> hold(failuresLock);
        failures.push_back("thread " + std::to_string(t) + " round " + std::to_string(round) + ": " + failure);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(work, t);
  for (std::thread& thread : threads) thread.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_EQ(done.load(), kThreads * kRounds);
}

}  // namespace
}  // namespace e2e
