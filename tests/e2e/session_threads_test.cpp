// Several client sessions of one session manager on several threads against one crvtestsrv:
// the transport manager, its endpoint list and the context tree under it are shared by every
// connection, so sessions that connect and disconnect at the same time must leave all of it
// consistent.  These tests run in the ThreadSanitizer tree as well.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "e2e_session_fixture.h"

namespace {

using e2e::describe;
using e2e::diagnosticOf;
using e2e::E2eSessionTest;
using e2e::pattern;
using e2e::Stack;

class E2eThreadsTest : public E2eSessionTest {
 protected:
  // One connect, one request and its reply, one disconnect and the session's destruction, all
  // with this thread's own stacks.  The text of the first thing that went wrong, empty when none.
  std::string oneRound(int thread, int round) {
    Stack errors;
    Stack diagnostics;
    SESMGR_Session* s = nullptr;
    if (SESMGR_Session_Create(manager_, &s, errors) != 0) return "create" + describe(errors);
    std::string failure;
    const std::string address = url();
    uint32_t mode = 1;
    BUFMGR_Buf* b = nullptr;
    if (SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_SERVICE_ADDRESS, address.c_str(), address.size(), errors) != 0 ||
        SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_INTERRUPT_MODE, &mode, sizeof mode, errors) != 0) {
      failure = "attributes" + describe(errors);
    } else if (SESMGR_Session_Connect(s, &b, 10, errors, diagnostics) != 0) {
      failure = "connect " + std::to_string(diagnosticOf(diagnostics)) + describe(errors);
    } else {
      if (b != nullptr) BUFMGR_Buf_Free(b, errors);
      const std::vector<uint8_t> data = pattern(100 + static_cast<size_t>(thread * 7 + round), static_cast<uint8_t>(round));
      BUFMGR_Buf* request = nullptr;
      BUFMGR_Buf* reply = nullptr;
      const uint32_t room = manager_->sessionDefaults.headerRoom;
      if (BUFMGR_Buf_Alloc(buffers_, &request, room + static_cast<uint32_t>(data.size()), errors) != 0) {
        failure = "buffer" + describe(errors);
      } else {
        request->payloadOffset = room;
        request->payloadLength = static_cast<uint32_t>(data.size());
        std::memcpy(request->data + room, data.data(), data.size());
        if (SESMGR_Session_Send(s, request, 1, errors, diagnostics) != 0 ||
            SESMGR_Session_Recv(s, &reply, errors, diagnostics) != 0) {
          failure = "pair " + std::to_string(diagnosticOf(diagnostics)) + describe(errors);
        } else if (payload(reply) != data) {
          failure = "echo differs";
        }
        if (reply != nullptr) BUFMGR_Buf_Free(reply, errors);
      }
      if (SESMGR_Session_Disconnect(s, errors, diagnostics) != 0 && failure.empty())
        failure = "disconnect " + std::to_string(diagnosticOf(diagnostics)) + describe(errors);
    }
    if (s->session->state != SESSION_STATE_I_IDLE && s->session->state != SESSION_STATE_CLOSED &&
        s->session->state != SESSION_STATE_ABORTED)
      SESMGR_Session_Abort(s, SESMGR_DIAG_GENERAL, 0, errors);
    if (SESMGR_Session_Destroy(s, errors) != 0 && failure.empty()) failure = "destroy" + describe(errors);
    return failure;
  }
};

// Four threads, each connecting, exchanging one pair and disconnecting many times over: every
// endpoint's node enters and leaves the transport manager's node while the others do the same.
TEST_F(E2eThreadsTest, SessionsConnectAndDisconnectOnFourThreads) {
  ASSERT_TRUE(startServer({}));
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  std::vector<std::string> failures(kThreads);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds && failures[t].empty(); ++round) {
        std::string failure = oneRound(t, round);
        if (!failure.empty()) failures[t] = "round " + std::to_string(round) + ": " + failure;
        else done.fetch_add(1);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ("", failures[t]) << "thread " << t;
  EXPECT_EQ(kThreads * kRounds, done.load());
  // The last user gave the transport manager back: no session and no transport node is left.
  EXPECT_EQ(0u, manager_->loadList->count);
  int32_t live = -1;
  EXPECT_EQ(0, CNTXT_CountAllInstances(manager_->node, &live, stack_));
  EXPECT_EQ(0, live) << describe(stack_);
}

}  // namespace
