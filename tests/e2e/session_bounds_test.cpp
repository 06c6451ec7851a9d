// Bounds the client keeps against a server that will not stop: a flood of units nobody asked
// for ends the drain before the next send instead of holding it for ever.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e_session_fixture.h"

namespace {

using e2e::describe;
using e2e::diagnosticOf;
using e2e::E2eSessionTest;
using e2e::findRecord;
using e2e::Stack;
using e2e::text;

class E2eBoundsTest : public E2eSessionTest {
 protected:
  // Runs a call that must end on its own within 20 s.  When it does not, the server is stopped,
  // which ends any wait on it, so that the test fails instead of hanging.
  template <class Call>
  bool endsOnItsOwn(Call call) {
    auto done = std::async(std::launch::async, call);
    if (done.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
    server_.stop();
    started_ = false;
    done.wait();
    return false;
  }
};

// The server sends empty typed-data replies as fast as it can from the Accept on.  The drain
// before the first send reads them as they come; after SESMGR_DRAIN_UNITS_MAX of them it gives
// the session up as a protocol failure (204) instead of reading on for as long as they keep
// coming (without the bound the send came back only once the client happened to catch up).
TEST_F(E2eBoundsTest, AFloodOfUnaskedUnitsEndsTheDrainBeforeASend) {
  ASSERT_TRUE(startServer({"--fault", "flood", "--fault-at", "0"}));
  SESMGR_Session* s = newSession();
  release(connect(s));
  ASSERT_TRUE(readable(s));
  // Thousands of units are waiting by now, more than the drain takes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Stack diagnostics;
  int sent = -1;
  BUFMGR_Buf* request = message(text("after the flood"));
  ASSERT_TRUE(endsOnItsOwn([&] { sent = SESMGR_Session_Send(s, request, 1, stack_, diagnostics); }))
      << "the drain never ended" << describe(stack_);
  EXPECT_EQ(1, sent);
  EXPECT_EQ(static_cast<int32_t>(SESMGR_DIAG_PROTOCOL_STEP), diagnosticOf(diagnostics)) << describe(stack_);
  EXPECT_GE(findRecord(stack_, SESMGR_ERR_EXCEPTION), 0) << describe(stack_);
  EXPECT_EQ(SESSION_STATE_ABORTED, s->session->state);
  EXPECT_EQ(nullptr, s->endpoint);
}

}  // namespace
