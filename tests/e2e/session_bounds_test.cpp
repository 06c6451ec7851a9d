// Bounds the client keeps against a server that will not stop (a flood of units nobody asked for
// ends the drain before the next send instead of holding it for ever), and the Accept at the
// boundary of the server's TDU, which must arrive whole or not at all.
#include <gtest/gtest.h>

#include <algorithm>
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
using e2e::pattern;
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

// With --max-tdu 512 the server's Accept echoes the connect data: 414 bytes make an Accept of
// exactly 512 bytes, 415 and 512 bytes one that does not fit.  The client never fragments a unit
// other than data and takes an Accept only whole; a connect must therefore either succeed with
// the accept data intact or be refused, never fail on an Accept cut into data pieces (204).
//
// DEPENDS ON THE TEST SERVER: that the server never builds an Accept its own TDU cannot carry is
// the server's side of this fix.  A server without it can only close the connection instead of
// sending such an Accept (300); those cases are skipped with a message until it has the fix.
TEST_F(E2eBoundsTest, ConnectDataAtTheBoundaryOfA512ByteTdu) {
  ASSERT_TRUE(startServer({"--max-tdu", "512"}));
  std::string waiting;
  for (size_t n : {size_t{414}, size_t{415}, size_t{512}}) {
    SCOPED_TRACE(n);
    SESMGR_Session* s = newSession();
    const std::vector<uint8_t> data = pattern(n, static_cast<uint8_t>(n));
    BUFMGR_Buf* b = message(data);
    Stack errors;
    Stack diagnostics;
    const int rc = SESMGR_Session_Connect(s, &b, 5, errors, diagnostics);
    const int32_t diagnostic = diagnosticOf(diagnostics);
    if (n == 414) {
      ASSERT_EQ(0, rc) << diagnostic << describe(errors) << "\n" << server_.stderrText();
      ASSERT_NE(nullptr, b);
      EXPECT_EQ(data, payload(b));
      release(b);
      disconnect(s);
      continue;
    }
    EXPECT_NE(static_cast<int32_t>(SESMGR_DIAG_PROTOCOL_STEP), diagnostic) << describe(errors);
    if (rc != 0 && diagnostic == 300) {
      waiting += " " + std::to_string(n);
      continue;
    }
    if (rc == 0) {
      // Accepted: the accept data, if any, arrived in one piece; how much of the connect data the
      // server echoes within its TDU is its own choice, so it is a leading part of it.
      if (b != nullptr) {
        const std::vector<uint8_t> got = payload(b);
        ASSERT_LE(got.size(), data.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));
      }
      release(b);
      disconnect(s);
    } else {
      EXPECT_EQ(nullptr, b);
      EXPECT_GE(diagnostic, 400) << describe(errors);  // refused by the server
      EXPECT_LE(diagnostic, 449) << describe(errors);
    }
  }
  if (!waiting.empty())
    GTEST_SKIP() << "connect data of" << waiting
                 << " bytes: the test server closed instead of answering; it must not build an Accept its TDU "
                    "cannot carry (the test server's side of this fix)";
}

}  // namespace
