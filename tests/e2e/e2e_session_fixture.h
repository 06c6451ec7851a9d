// Set-up of the end-to-end session tests: a crvtestsrv process started on a free loopback port
// with the options a test names, and on this side the client's own stack (a context tree with a
// started buffer manager under its root, one session manager, client sessions in interrupt
// mode).  Everything a test leaves behind is cleaned up in order: sessions disconnected or
// aborted and destroyed, the manager and buffers released, the server stopped with a bounded
// wait (and killed if it does not stop, so no test hangs on it).
#ifndef TESTS_E2E_E2E_SESSION_FIXTURE_H
#define TESTS_E2E_E2E_SESSION_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/error_stack.h"
#include "support/sesmgr_fixture.h"
#include "support/testserver_process.h"
#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"
#include "vonet/sesmgr.h"
#include "vonet/treptcp.h"

namespace e2e {

using crvtest::Stack;

// The diagnostic code an exchange left on its diagnostic stack, -1 when none.
inline int32_t diagnosticOf(const Stack& diagnostics) {
  const ERRLIB_Error* r = diagnostics.last();
  return r != nullptr && r->Origin == ERRLIB_ORIGIN_SESMGR ? r->Id : -1;
}

// Index of the first record with that origin and id (and fromFunction, when given), -1 if none.
inline int32_t findRecord(const Stack& stack, int32_t id, int32_t origin = ERRLIB_ORIGIN_SESMGR,
                          const char* fromFunction = nullptr) {
  int32_t index = -1;
  ERRLIB_Error* found = nullptr;
  ERRLIB_ErrorStack_Find(stack, ERRLIB_SEVERITY_ERROR, id, origin, fromFunction, nullptr, &index, &found);
  return index;
}

// "origin/id in fromFunction" for every record, oldest first: the message of a failed check.
inline std::string describe(const Stack& stack) {
  std::ostringstream out;
  for (int32_t i = 0; i < stack.get()->count; ++i) {
    const ERRLIB_Error* r = stack.get()->list[i];
    out << "\n  " << r->Origin << "/" << r->Id << " in " << (r->InFunction ? r->InFunction : "-");
    if (r->FromFunction != nullptr) out << " from " << r->FromFunction;
    if (r->Params != nullptr) out << " [" << r->Params << "]";
  }
  return out.str();
}

inline std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 13 + (i >> 8));
  return v;
}

inline std::vector<uint8_t> text(const char* t) { return std::vector<uint8_t>(t, t + std::strlen(t)); }

class E2eSessionTest : public crvtest::SesmgrTest {
 protected:
  void SetUp() override {
    expectAllBuffersBack_ = true;
    SesmgrTest::SetUp();
  }

  void TearDown() override {
    SesmgrTest::TearDown();
    if (started_) {
      // The server stops cleanly on SIGTERM, whatever its sessions went through.
      crvtest::TestServerProcess::Exit end = server_.stop();
      EXPECT_TRUE(end.exited && end.code == 0 && !end.killed)
          << "server exit " << end.code << " signal " << end.signal << "\n" << server_.stderrText();
    }
  }

  // Starts crvtestsrv with `args` (a free port is added); false (and a failure) if it does not listen.
  // The session tests move payloads of any content: the server echoes every request.
  bool startServer(std::vector<std::string> args) {
    args.push_back("--echo-requests");
    started_ = server_.start(args);
    EXPECT_TRUE(started_) << server_.error();
    return started_;
  }
  std::string url() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  // A client session to the server in interrupt mode (or not), destroyed at the end.
  SESMGR_Session* newSession(bool interrupt = true) { return sessionTo(url(), interrupt); }

  // Connects with `data` as connect data; the accept data (null when none).
  BUFMGR_Buf* connect(SESMGR_Session* s, const std::vector<uint8_t>& data = {}, int32_t seconds = 5) {
    BUFMGR_Buf* b = data.empty() ? nullptr : message(data);
    Stack diagnostics;
    EXPECT_EQ(0, SESMGR_Session_Connect(s, &b, seconds, stack_, diagnostics))
        << diagnosticOf(diagnostics) << describe(stack_) << "\n" << server_.stderrText();
    return b;
  }
  // One request and its reply; the reply's user data.
  std::vector<uint8_t> roundTrip(SESMGR_Session* s, const std::vector<uint8_t>& data) {
    Stack diagnostics;
    EXPECT_EQ(0, SESMGR_Session_Send(s, message(data), 1, stack_, diagnostics))
        << diagnosticOf(diagnostics) << describe(stack_);
    BUFMGR_Buf* reply = nullptr;
    EXPECT_EQ(0, SESMGR_Session_Recv(s, &reply, stack_, diagnostics)) << diagnosticOf(diagnostics) << describe(stack_);
    if (reply == nullptr) return {};
    std::vector<uint8_t> got = payload(reply);
    release(reply);
    return got;
  }
  void disconnect(SESMGR_Session* s) {
    Stack diagnostics;
    EXPECT_EQ(0, SESMGR_Session_Disconnect(s, stack_, diagnostics)) << diagnosticOf(diagnostics) << describe(stack_);
    EXPECT_EQ(SESSION_STATE_CLOSED, s->session->state);
    EXPECT_EQ(nullptr, s->endpoint);
  }
  // Waits at most 5 s until the session's connection has something to read.
  bool readable(SESMGR_Session* s) {
    if (s->endpoint == nullptr) return false;
    uint32_t status = 0;
    uint32_t events = TREP_EVENT_READ;
    return TrEndPoint_Poll(s->endpoint, 5, &status, &events, 0, scratch_) == 0 && status == TREP_STATUS_READY;
  }

  crvtest::TestServerProcess server_;
  bool started_ = false;
};

}  // namespace e2e

#endif
