// The stand-in connection handler used until the session layer implements ConnectionHandler:
// it logs what the skeleton found and answers nothing.
#include "connection_handler.h"

namespace crvtestsrv {

void FrontOnlyHandler::serveUnit(ConnectionContext& ctx) {
  const UnitFront& front = ctx.front();
  ctx.log().info("connection " + std::to_string(ctx.id()) + " from " + ctx.peer() + ": " +
                 (front.framing == Framing::Giop ? "GIOP " : "VORN ") + std::to_string(front.major) + "." +
                 std::to_string(front.minor) + " Request of " + std::to_string(front.size) +
                 " bytes; no session layer yet, closing");
}

void FrontOnlyHandler::closedWithoutUnit(const ConnectionContext& ctx) {
  ctx.log().info("connection " + std::to_string(ctx.id()) + " from " + ctx.peer() + " closed without a unit");
}

}  // namespace crvtestsrv
