// The session layer's connection handler: first unit, dispatch, fault checks (see
// session_handler.h).
#include "session_handler.h"

#include <exception>
#include <stdexcept>

#include "unit_channel.h"
#include "vonet/session.h"

namespace crvtestsrv {
namespace {

std::string describe(const ConnectionContext& ctx) {
  return "connection " + std::to_string(ctx.id()) + " from " + ctx.peer();
}

}  // namespace

std::string checkSessionFault(const FaultSelection& fault) {
  const bool needsRequest = fault.fault == Fault::ExceptionReport || fault.fault == Fault::WrongKeyFragment ||
                            fault.fault == Fault::SlowRequest;
  if (needsRequest && fault.at == 0) {
    // An exception report and a fragmented reply exist only in data transfer, and only a
    // request can be slow: the Connect's answer cannot carry them.
    return "fault " + std::string(faultName(fault.fault)) + " answers a data request (fault_at 1 or more)";
  }
  return {};
}

SessionHandler::SessionHandler() {
  if (CNTXT_CreateRoot(&root_, 1, nullptr) != 0 || BUFMGR_Create(root_, &buffers_, nullptr) != 0 ||
      BUFMGR_Start(buffers_, nullptr) != 0) {
    if (buffers_ != nullptr) BUFMGR_Destroy(buffers_, nullptr);
    if (root_ != nullptr) CNTXT_Exit(root_, 1, nullptr);
    throw std::runtime_error("the session layer's buffer manager cannot start");
  }
}

SessionHandler::~SessionHandler() {
  BUFMGR_Stop(buffers_, nullptr);
  BUFMGR_Destroy(buffers_, nullptr);
  CNTXT_Exit(root_, 1, nullptr);
}

void SessionHandler::serveUnit(ConnectionContext& ctx) {
  try {
    UnitChannel channel(ctx, buffers_, &gauge_, ssl_);
    if (!channel.open()) {
      ctx.log().error(describe(ctx) + ": no endpoint for the connection: " + channel.takeErrors());
      return;
    }
    const UnitFront& front = ctx.front();
    if (ssl_ != nullptr) ctx.log().info(describe(ctx) + ": SSL");
    else ctx.log().info(describe(ctx) + ": " + (front.framing == Framing::Giop ? "GIOP " : "VORN ") +
                   std::to_string(front.major) + "." + std::to_string(front.minor) + " Request of " +
                   std::to_string(front.size) + " bytes");
    // The skeleton let only a whole unit of at most first_unit_max_bytes through.  Its session
    // body may still claim to be a first piece; the cap on the whole unit ends the read before
    // a stranger's pieces cost more than that.
    const ServerConfig& config = ctx.config();
    const uint32_t limit = static_cast<uint32_t>(kUnitFrontBytes) + config.firstUnitMaxBytes;
    Unit first;
    if (!channel.receive(first, nullptr, limit, SESSION_DEFAULT_OBJECT_KEY, SESSION_DEFAULT_OPERATION, limit)) {
      ctx.log().info(describe(ctx) + ": first unit unreadable (abort pair " + std::to_string(first.source) + "/" +
                     std::to_string(first.reason) + "): " + channel.takeErrors());
      return;
    }
    switch (first.params.type) {
      case SPDU_TYPE_CONNECT:
        serveMain(channel, first);
        return;
      case SPDU_TYPE_EXPEDITED:
        serveCancel(channel, first);
        return;
      default:
        ctx.log().info(describe(ctx) + ": first unit is neither a Connect nor a cancel (SPDU type " +
                       std::to_string(first.params.type) + "), closing");
        return;
    }
  } catch (const std::exception& failure) {
    ctx.log().error(describe(ctx) + ": " + failure.what());
  }
}

void SessionHandler::closedWithoutUnit(const ConnectionContext& ctx) {
  ctx.log().info(describe(ctx) + " closed without a unit (an unused cancel connection)");
}

}  // namespace crvtestsrv
