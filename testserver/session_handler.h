// The test server's session layer: the ConnectionHandler that serves each accepted connection
// over the responder role of the session protocol machine.
//
// The first unit tells the connection's kind: a Connect opens a main channel (session_main.cpp:
// Accept or Refuse, then requests and replies until Finish and Disconnect, an abort or the
// client's close); expedited data whose session key names a live session is a cancel channel
// (session_cancel.cpp); anything else is closed without an answer.  The user data of every
// request go to the request dispatcher (core_dispatch.h), whose reply is the reply's user data;
// with echo_requests they come back as they are.
#ifndef TESTSERVER_SESSION_HANDLER_H
#define TESTSERVER_SESSION_HANDLER_H

#include <string>

#include "cancel_registry.h"
#include "config.h"
#include "connection_handler.h"
#include "unit_channel.h"
#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"

struct CVSSL_Context;

namespace crvtestsrv {

// Longest a main channel waits for the client's next unit before it closes the session.
constexpr uint32_t kSessionIdleLimitMs = 10 * 60 * 1000;
// Longest the server waits for the client's close after its last answer.
constexpr uint32_t kCloseWaitMs = 5000;
// Largest user data the server takes in one (reassembled) request.
constexpr size_t kMaxRequestBytes = size_t{64} << 20;

// Checks that the selected fault can fire where fault_at puts it; empty when it can.
std::string checkSessionFault(const FaultSelection& fault);

class SessionHandler : public ConnectionHandler {
 public:
  SessionHandler();  // throws std::runtime_error when the buffer manager cannot start
  ~SessionHandler() override;

  void serveUnit(ConnectionContext& ctx) override;
  void closedWithoutUnit(const ConnectionContext& ctx) override;

  // The server context every connection speaks SSL over (null: plain TCP); set before serving.
  void setSslContext(CVSSL_Context* context) { ssl_ = context; }

  // Sessions a cancel channel can find now (for tests).
  size_t liveSessions() { return registry_.size(); }
  // What the channels' buffers hold (for tests).
  const BufferGauge& bufferGauge() const { return gauge_; }

 private:
  void serveMain(UnitChannel& channel, Unit& connect);
  void serveCancel(UnitChannel& channel, Unit& cancel);

  CNTXT_Context* root_ = nullptr;
  BUFMGR_Manager* buffers_ = nullptr;
  CancelRegistry registry_;
  BufferGauge gauge_;
  CVSSL_Context* ssl_ = nullptr;
};

}  // namespace crvtestsrv

#endif
