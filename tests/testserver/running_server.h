// The server loop in-process for the test server's tests: a RunningServer runs it on a thread
// and stops and joins it when the test leaves, failed or not; eventually() waits up to about
// five seconds for a condition the server's threads bring about.
#ifndef TESTS_TESTSERVER_RUNNING_SERVER_H
#define TESTS_TESTSERVER_RUNNING_SERVER_H

#include <chrono>
#include <thread>

#include "server.h"

namespace crvtestsrv {

class RunningServer {
 public:
  explicit RunningServer(Server& server) : server_(server), loop_([&server] { server.run(-1); }) {}
  ~RunningServer() { stopAndJoin(); }
  RunningServer(const RunningServer&) = delete;
  RunningServer& operator=(const RunningServer&) = delete;
  void stopAndJoin() {
    server_.stop();
    if (loop_.joinable()) loop_.join();
  }

 private:
  Server& server_;
  std::thread loop_;
};

template <typename Predicate>
bool eventually(Predicate predicate) {
  for (int i = 0; i < 500; ++i) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return predicate();
}

}  // namespace crvtestsrv

#endif  // TESTS_TESTSERVER_RUNNING_SERVER_H
