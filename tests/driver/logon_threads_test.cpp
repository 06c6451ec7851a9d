// Two connections on two threads connecting and disconnecting at once; the test runs in the
// ThreadSanitizer tree too.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "logon_fixture.h"

namespace {

using drvtest::Describe;
using drvtest::LogonTest;
using drvtest::RecordsOf;

TEST_F(LogonTest, TwoConnectionsOnTwoThreads) {
  ASSERT_TRUE(StartServer());
  CorvantisConnection* a = Make();
  CorvantisConnection* b = Make();
  const std::string text = Address() + ";UID=alice;PWD=secret;SDSN=sales";
  constexpr int kRounds = 5;
  // Both threads add to this count, so it is atomic; two checks a round over five rounds and two
  // threads give at most 20.
  std::atomic<int> failures{0};
  auto run = [&](CorvantisConnection* c) {
    for (int i = 0; i < kRounds; ++i) {
      if (!Succeeded(DriverConnect(c, text, SQL_DRIVER_NOPROMPT)) || c->logonHandle == 0) ++failures;
      // Runs even when the connect failed, so each round ends with a disconnect before the same
      // connection is used again.
      if (c->disconnect() != SQL_SUCCESS || c->sessionHandle != 0) ++failures;
    }
  };
  std::thread first(run, a), second(run, b);
  // Both joins must precede the check below, which reads each connection's diagnostics without a
  // lock.
  first.join();
  second.join();
  EXPECT_EQ(failures.load(), 0) << Describe(RecordsOf(a->diagnostics)) << Describe(RecordsOf(b->diagnostics));
}

}  // namespace
