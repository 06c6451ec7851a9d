// One accepted connection, on its own thread: wait for the front of the first unit, then hand
// the connection to the handler (or hold it silent when that fault is selected).  The caller
// owns and closes the socket.
#ifndef TESTSERVER_CONNECTION_H
#define TESTSERVER_CONNECTION_H

#include "connection_handler.h"

namespace crvtestsrv {

void runConnection(ConnectionContext& ctx, ConnectionHandler& handler);

}  // namespace crvtestsrv

#endif
