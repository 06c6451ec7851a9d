// The crvtestsrv program as tests will use it: started on a free loopback port, reachable,
// refusing bad configurations with exit code 2, and stopping at once and cleanly on SIGTERM
// (or when its standard input closes) with connections still open.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_socket.h"
#include "support/testserver_process.h"

namespace {

using crvtest::LoopbackSocket;
using crvtest::TestServerProcess;
using Ms = std::chrono::milliseconds;

// Generous bounds: they only keep a broken server from hanging the test.
constexpr Ms kStopBound{5000};

void expectCleanExit(const TestServerProcess::Exit& exit, const TestServerProcess& server) {
  EXPECT_FALSE(exit.killed) << "the server had to be killed\n" << server.stderrText();
  EXPECT_TRUE(exit.exited) << "signal " << exit.signal;
  EXPECT_EQ(exit.code, 0) << server.stderrText();
}

// True once the server's log holds `text` (connection threads log on their own schedule).
bool waitForLog(const TestServerProcess& server, const std::string& text) {
  for (int i = 0; i < 500; ++i) {
    if (server.stderrText().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(Ms(10));
  }
  return false;
}

TEST(TestServerProcess, StartsOnAFreePortAndStopsOnSigterm) {
  TestServerProcess server;
  ASSERT_TRUE(server.start({})) << server.error();
  EXPECT_NE(server.port(), 0);
  LoopbackSocket client;
  ASSERT_TRUE(client.connect(server.port()));
  expectCleanExit(server.stop(kStopBound), server);
}

TEST(TestServerProcess, ServersStartInParallelOnDifferentPorts) {
  TestServerProcess first;
  TestServerProcess second;
  ASSERT_TRUE(first.start({})) << first.error();
  ASSERT_TRUE(second.start({})) << second.error();
  EXPECT_NE(first.port(), second.port());
  expectCleanExit(first.stop(kStopBound), first);
  expectCleanExit(second.stop(kStopBound), second);
}

TEST(TestServerProcess, KeepsServingAfterClientsThatSendNothingOrGarbage) {
  TestServerProcess server;
  ASSERT_TRUE(server.start({"--verbose", "--first-unit-timeout-ms", "60000"})) << server.error();
  {
    // The cancel connection a client opens and releases unused.
    LoopbackSocket unused;
    ASSERT_TRUE(unused.connect(server.port()));
    unused.reset();
  }
  {
    LoopbackSocket garbage;
    ASSERT_TRUE(garbage.connect(server.port()));
    ASSERT_TRUE(garbage.sendAll("GET / HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(garbage.waitPeerClosed()) << "a connection that is not ours is dropped";
  }
  LoopbackSocket later;
  ASSERT_TRUE(later.connect(server.port()));
  ASSERT_TRUE(later.sendAll(std::string("GIOP\x01\x01\x00\x00\x00\x00\x00\x01", 12) + "x"));
  EXPECT_TRUE(later.waitPeerClosed()) << "without a session layer every unit is closed after its front";
  EXPECT_TRUE(waitForLog(server, "closed without a unit")) << server.stderrText();
  EXPECT_TRUE(waitForLog(server, "wrong magic")) << server.stderrText();
  EXPECT_TRUE(waitForLog(server, "GIOP 1.1 Request of 1 bytes")) << server.stderrText();
  expectCleanExit(server.stop(kStopBound), server);
}

TEST(TestServerProcess, ConnectionsBeyondTheLimitAreClosedAtOnce) {
  TestServerProcess server;
  ASSERT_TRUE(server.start({"--max-connections", "1", "--first-unit-timeout-ms", "60000"})) << server.error();
  // The limit, and the reserve as large as the limit that keeps room for cancels.
  LoopbackSocket held;
  ASSERT_TRUE(held.connect(server.port()));
  LoopbackSocket reserve;
  ASSERT_TRUE(reserve.connect(server.port()));
  // Make sure the server has accepted those before the next arrives: they stay open (their
  // time-out is a minute) while the next is closed.
  LoopbackSocket probe;
  bool refused = false;
  for (int attempt = 0; attempt < 50 && !refused; ++attempt) {
    ASSERT_TRUE(probe.connect(server.port()));
    refused = probe.waitPeerClosed(Ms(100));
  }
  EXPECT_TRUE(refused);
  // Had the server dropped the first connections, their close would be waiting by now.
  EXPECT_FALSE(held.waitPeerClosed(Ms(50)));
  EXPECT_FALSE(reserve.waitPeerClosed(Ms(50)));
  held.close();
  reserve.close();
  expectCleanExit(server.stop(kStopBound), server);
}

// The lowest descriptor number the process has free now.
int lowestFreeDescriptor(pid_t pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/fd";
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return -1;
  std::vector<bool> used;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const size_t fd = static_cast<size_t>(std::atoi(entry->d_name));
    if (fd >= used.size()) used.resize(fd + 1);
    used[fd] = true;
  }
  ::closedir(dir);
  int lowest = 0;
  while (static_cast<size_t>(lowest) < used.size() && used[lowest]) ++lowest;
  return lowest;
}

size_t countOf(const std::string& text, const std::string& what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

TEST(TestServerProcess, RunningOutOfDescriptorsIsLoggedAtABoundedRate) {
  TestServerProcess server;
  ASSERT_TRUE(server.start({"--first-unit-timeout-ms", "60000"})) << server.error();
  // No descriptor number free below the limit, so every accept fails at once.  Not one that
  // succeeds first: a connection thread started with no descriptor left trips the sanitizers'
  // own checks (they test memory through a pipe), which is not what this test is about.  A
  // process may hold descriptors above the limit (inherited ones), so the limit is the lowest
  // free number.  Clients stay in the backlog the server cannot take, and the listener stays
  // readable.
  const int limitValue = lowestFreeDescriptor(server.pid());
  ASSERT_GT(limitValue, 0);
  rlimit before{};
  ASSERT_EQ(0, ::prlimit(server.pid(), RLIMIT_NOFILE, nullptr, &before));
  rlimit limit{static_cast<rlim_t>(limitValue), before.rlim_max};
  ASSERT_EQ(0, ::prlimit(server.pid(), RLIMIT_NOFILE, &limit, nullptr));
  std::vector<std::unique_ptr<LoopbackSocket>> clients;
  for (int i = 0; i < 2; ++i) {
    clients.push_back(std::make_unique<LoopbackSocket>());
    ASSERT_TRUE(clients.back()->connect(server.port()));
  }
  ASSERT_TRUE(waitForLog(server, "accept: ")) << server.stderrText();
  // Unchecked, the loop would write a line every 50 ms pause, some 30 in this time.
  std::this_thread::sleep_for(Ms(1500));
  EXPECT_LE(countOf(server.stderrText(), "accept: "), 2u) << server.stderrText();
  // Descriptors free again: the waiting connections are taken and the failures summed up.
  ASSERT_EQ(0, ::prlimit(server.pid(), RLIMIT_NOFILE, &before, nullptr));
  EXPECT_TRUE(waitForLog(server, "until accepting again")) << server.stderrText();
  clients.clear();
  expectCleanExit(server.stop(kStopBound), server);
}

TEST(TestServerProcess, SigtermWithOpenConnectionsIsPromptAndClean) {
  TestServerProcess server;
  ASSERT_TRUE(server.start({"--first-unit-timeout-ms", "600000"})) << server.error();
  LoopbackSocket waiting;
  ASSERT_TRUE(waiting.connect(server.port()));
  LoopbackSocket partial;
  ASSERT_TRUE(partial.connect(server.port()));
  ASSERT_TRUE(partial.sendAll("GIOP\x01"));
  // The connection threads wait ten minutes for their first unit; only the stop ends them.
  expectCleanExit(server.stop(kStopBound), server);
  EXPECT_TRUE(waiting.waitPeerClosed());
  EXPECT_TRUE(partial.waitPeerClosed());
}

TEST(TestServerProcess, SilentFaultHoldsTheConnectionUntilTheStop) {
  TestServerProcess server;
  ASSERT_TRUE(server.start({"--fault", "silent"})) << server.error();
  LoopbackSocket client;
  ASSERT_TRUE(client.connect(server.port()));
  ASSERT_TRUE(client.sendAll(std::string("GIOP\x01\x01\x00\x00\x00\x00\x00\x01", 12) + "x"));
  EXPECT_FALSE(client.waitPeerClosed(Ms(100)));
  expectCleanExit(server.stop(kStopBound), server);
  EXPECT_TRUE(client.waitPeerClosed());
}

TEST(TestServerProcess, SigintAndClosedStdinStopToo) {
  {
    TestServerProcess server;
    ASSERT_TRUE(server.start({})) << server.error();
    ASSERT_EQ(::kill(server.pid(), SIGINT), 0);
    TestServerProcess::Exit exit = server.closeStdinAndWait(kStopBound);
    EXPECT_TRUE(exit.exited);
    EXPECT_EQ(exit.code, 0);
  }
  {
    TestServerProcess server;
    ASSERT_TRUE(server.start({})) << server.error();
    TestServerProcess::Exit exit = server.closeStdinAndWait(kStopBound);
    EXPECT_TRUE(exit.exited) << "the server did not notice its standard input closing";
    EXPECT_EQ(exit.code, 0);
  }
}

TEST(TestServerProcess, ConfigurationErrorsExitWithCode2) {
  const std::vector<std::vector<std::string>> cases = {
      {"--no-such-option", "1"},
      {"--port", "70000"},
      {"--fault", "unheard-of"},
      {"--fault", "refuse", "--fault-at", "3"},
      {"--config", "/nonexistent/crvtestsrv.conf"},
      {"--user", "u=p", "--grant", "u=nodb"},
      {"--listen", "example.org"},
  };
  for (const std::vector<std::string>& args : cases) {
    TestServerProcess server;
    TestServerProcess::Exit exit = server.runToExit(args);
    EXPECT_TRUE(exit.exited) << args[0];
    EXPECT_EQ(exit.code, 2) << args[0];
    EXPECT_EQ(server.stdoutText(), "") << "no PORT line for a bad configuration";
    EXPECT_NE(server.stderrText().find("crvtestsrv: "), std::string::npos) << args[0];
  }
}

TEST(TestServerProcess, HelpListsEveryFault) {
  TestServerProcess server;
  TestServerProcess::Exit exit = server.runToExit({"--help"});
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 0);
  for (const char* name : {"silent", "wrong-magic", "wrong-key-reply", "wrong-key-fragment", "close-mid-message",
                           "exception-report", "provider-abort", "system-exception", "message-error", "idle-close",
                           "refuse", "stall", "slow-request", "flood"})
    EXPECT_NE(server.stdoutText().find(name), std::string::npos) << name;
}

TEST(TestServerProcess, ABusyPortIsARuntimeFailure) {
  TestServerProcess first;
  ASSERT_TRUE(first.start({})) << first.error();
  TestServerProcess second;
  TestServerProcess::Exit exit = second.runToExit({"--port", std::to_string(first.port())});
  EXPECT_TRUE(exit.exited);
  EXPECT_EQ(exit.code, 1);
  EXPECT_NE(second.stderrText().find("bind"), std::string::npos) << second.stderrText();
  expectCleanExit(first.stop(kStopBound), first);
}

}  // namespace
