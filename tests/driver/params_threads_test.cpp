// Statements of one connection on several threads at once, each preparing, binding and sending
// long values in pieces: the server requests share the connection and the client core, and
// every value still arrives whole.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "params_support.h"

namespace {

using drvtest::Describe;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

// The inserted row count is the check: an altered value makes the INSERT succeed with no row, so
// the total falls below 4 threads times 10 rounds, 40.
TEST_F(ParamsTest, StatementsOnThreadsSendTheirPiecesWhole) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  {
    const char* statements[1] = {"CREATE TABLE t (k INTEGER)"};
    int32_t counts[1] = {0};
    int32_t failing = 0;
    int16_t status = 0;
    ASSERT_EQ(KTImmediate(c->logonHandle, 1, statements, counts, &failing, &status), 0);
  }
  constexpr int kThreads = 4;
  constexpr int kRounds = 10;
  std::vector<CorvantisStatement*> statements;
  for (int i = 0; i < kThreads; ++i) {
    // Made before any thread starts, because Statement() appends to the fixture's vectors without
    // a lock.
    statements.push_back(Statement(c));
    ASSERT_NE(statements.back(), nullptr);
  }
  std::atomic<int> inserted{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CorvantisStatement* s = statements[t];
      // Each value has its own length, so a piece of another thread's value would show.
      const std::string value(5000 + 1000 * t, static_cast<char>('a' + t));
      // Thread 1, for example, inserts its row only if ?1 is 6000 long and holds nothing but 'b';
      // a lost, doubled or foreign piece makes the condition false.
      const std::u16string sql = drvtest::U16("INSERT INTO t SELECT " + std::to_string(t) + " WHERE length(?1) = " +
                                              std::to_string(value.size()) + " AND ?1 NOT GLOB '*[^" +
                                              std::string(1, static_cast<char>('a' + t)) + "]*'");
      for (int round = 0; round < kRounds; ++round) {
        if (Prepare(s, sql) != SQL_SUCCESS) {
          ++failures;
          return;
        }
        SQLLEN indicator = SQL_DATA_AT_EXEC;
        if (s->bindParameter(1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 0, 0, s, 0, &indicator) != SQL_SUCCESS) {
          ++failures;
          return;
        }
        // The statement's own list takes the errors of its sends. It is removed before rc is
        // looked at, so the failing path leaves no list behind either.
        pushErrorList(&s->diagnostics);
        const size_t half = value.size() / 2;
        // The last argument marks the place of a piece: 1 opens the value, 2 continues it, 3 ends
        // it without data. Thread 0 sends 2500 and 2500 bytes.
        int rc = s->sendParamValue(1, value.data(), static_cast<SQLLEN>(half), 1);
        if (rc == 0) rc = s->sendParamValue(1, value.data() + half, static_cast<SQLLEN>(value.size() - half), 2);
        if (rc == 0) rc = s->sendParamValue(1, nullptr, 0, 3);
        removeErrorList(&s->diagnostics);
        if (rc != 0) {
          ++failures;
          return;
        }
        int32_t rows = -1;
        int16_t status1 = 0, status2 = 0;
        int32_t exec;
        {
          // KTExec is called here directly, not through a statement method, so the test takes the
          // connection's lock itself, and only for the call.
          ConnectionLockGuard guard(c);
          exec = KTExec(s->serverCursor, nullptr, &rows, &status1, &status2, 0);
        }
        if (exec != 0) {
          ++failures;
          return;
        }
        inserted += rows;
      }
    });
  }
  // The threads use this function's locals by reference, so all must have ended before the
  // counters are read and the locals go away.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(inserted.load(), kThreads * kRounds);
}

}  // namespace
