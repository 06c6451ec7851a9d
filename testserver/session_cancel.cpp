// A cancel channel: a connection whose first unit is expedited data under the key of a live
// session.  The cancel steps that session's protocol machine (under its mutex, as the main
// channel does), interrupts the running request when the counter names it, and is always
// answered here with the echo of the cancel record; the main channel still sends the request's
// one reply.  One cancel per connection: the client opens a connection for each.
#include <cstring>
#include <mutex>
#include <string>

#include "session_handler.h"
#include "session_key.h"
#include "unit_channel.h"
#include "vonet/pktlib.h"
#include "vonet/session.h"
#include "vonet/spdu.h"

namespace crvtestsrv {

void SessionHandler::serveCancel(UnitChannel& channel, Unit& cancel) {
  ConnectionContext& ctx = channel.ctx();
  const std::string who = "cancel on connection " + std::to_string(ctx.id()) + " for session " +
                          keyText(cancel.key.data, cancel.key.length);
  std::shared_ptr<SharedSession> shared = registry_.find(cancel.key.data, cancel.key.length);
  if (shared == nullptr) {
    // Nothing to answer in: a real server does not tell a stranger which keys exist.
    ctx.log().info(who + ": no such session, closing");
    return;
  }
  PKTLIB_Cntxt* framing = nullptr;
  if (PKTLIB_Create(&framing, 1, channel.stack()) != 0) return;
  SPDU_Params params{};
  std::string objectKey;
  std::string operation;
  uint32_t maxTdu = 0;
  uint32_t counter = 0;
  bool interrupted = false;
  std::string refusal;
  {
    std::lock_guard<std::mutex> guard(shared->mutex);
    SESSION_Handle* session = shared->handle;
    uint32_t type = 0;
    if (session == nullptr) {
      refusal = "the session has ended";
    } else if ((session->protocolOptions & SESSION_OPT_SECOND_CHANNEL) == 0) {
      refusal = "the session did not negotiate a cancel channel";
    } else if (SESSION_HandleIncomingRequest(session, cancel.framing, &cancel.params, &type, channel.stack()) != 0 ||
               type != SESSION_REQ_EXPEDITED) {
      refusal = "not a cancel the session can take now: " + channel.takeErrors();
    } else {
      counter = session->cancelCounter;
      interrupted = shared->cancelLocked(counter);
      if (SESSION_HandleUserReply(session, SESSION_REPLY_EXPEDITED, cancel.framing->requestId,
                                  SESSION_STATUS_POSITIVE, framing, &params, channel.stack()) != 0) {
        refusal = "answer not built: " + channel.takeErrors();
      } else {
        // The main channel may end the session as soon as the lock is released: what the send
        // needs is copied out now.
        objectKey = session->objectKey;
        operation = session->operation;
        maxTdu = session->maxTduResponder;
      }
    }
  }
  if (!refusal.empty()) {
    ctx.log().info(who + ": " + refusal + ", closing");
  } else {
    framing->objectKey = objectKey.c_str();
    framing->operation = operation.c_str();
    SPDU_SessionKey key{shared->key.data(), static_cast<uint32_t>(shared->key.size())};
    if (channel.send(framing, params, key, {}, maxTdu)) {
      ctx.log().info(who + ": request " + std::to_string(counter) +
                     (interrupted ? " interrupted" : " not running") + ", answered");
      channel.closeOrderly(kCloseWaitMs);
    } else {
      ctx.log().info(who + ": answer not sent: " + channel.takeErrors());
    }
  }
  SPDU_Param_FreeDataBlock(&params, nullptr);
  PKTLIB_Destroy(framing, nullptr);
}

}  // namespace crvtestsrv
