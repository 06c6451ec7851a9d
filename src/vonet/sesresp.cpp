/*
** sesresp: accepting a connection for a responder session (see sesresp.h).
*/
#include "vonet/sesresp.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "vonet/session.h"
#include "vonet/treptcp.h"

// Turns one pending TCP connection on a listening socket into an endpoint for the caller. A poll
// waits against a fixed deadline, accept4 takes the connection, and the socket is given its
// options before an endpoint is created and adopts it. *endpoint is cleared once the arguments
// pass and filled only at the very end, so every later failure leaves it null.
int SESSION_Responder_Accept(TRMGR_Handle* manager, GNSKT_Socket listening, int32_t seconds, TrEndPoint** endpoint,
                             ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SESSION_Responder_Accept";
  if (manager == nullptr || endpoint == nullptr || listening < 0 || seconds < 0) {
    return SESSION_Push(stack, SESRESP_ERR_ARGUMENT, kFn, __LINE__);
  }
  *endpoint = nullptr;
  pollfd entry{listening, POLLIN, 0};
  /* A signal ends the poll early: the wait goes on for what is left, never for the whole time
  ** again, or a process with a periodic timer would never see the time-out. */
  const bool unlimited = seconds == SESSION_NO_TIMEOUT;
  // With 5 seconds, a signal after 2000 ms leaves 3000 ms for the next poll. Zero seconds gives a
  // poll that does not wait.
  const uint64_t deadline = unlimited ? 0 : TrEp_NowMs() + static_cast<uint64_t>(seconds) * 1000u;
  int ready = 0;
  for (;;) {
    int timeout = -1;
    if (!unlimited) {
      const uint64_t now = TrEp_NowMs();
      const uint64_t left = deadline > now ? deadline - now : 0;
      // poll takes an int, so a longer remainder is cut to INT_MAX; the unlimited case keeps -1.
      timeout = left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    }
    ready = poll(&entry, 1, timeout);
    if (ready >= 0 || errno != EINTR) break;
  }
  if (ready < 0) {
    ERRLIB_PUSH(stack, errno, ERRLIB_ORIGIN_WINSOCK, nullptr, "poll", kFn, nullptr);
    return SESSION_Push(stack, SESRESP_ERR_ENDPOINT, kFn, __LINE__);
  }
  if (ready == 0) return SESSION_Push(stack, SESRESP_ERR_TIMEOUT, kFn, __LINE__);
  sockaddr_in peer{};
  socklen_t peerLength = sizeof peer;
  GNSKT_Socket accepted = -1;
  do {
    accepted = accept4(listening, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC);
  } while (accepted < 0 && errno == EINTR);
  if (accepted < 0) {
    ERRLIB_PUSH(stack, errno, ERRLIB_ORIGIN_WINSOCK, nullptr, "accept", kFn, nullptr);
    return SESSION_Push(stack, SESRESP_ERR_ENDPOINT, kFn, __LINE__);
  }
  sockaddr_in local{};
  TrEndPoint* made = nullptr;
  // The endpoint is created last, so a failure in any of these has only the socket to close.
  if (GNSKT_TCPNoDelay_Enable(accepted, stack) != 0 || GNSKT_LocAddr_Get(accepted, &local, stack) != 0 ||
      TrEndPoint_Create(manager, &made, stack) != 0) {
    close(accepted);
    return SESSION_Push(stack, SESRESP_ERR_ENDPOINT, kFn, __LINE__);
  }
  TrEndPoint_Accepted_Adopt(made, accepted, peer, local);
  *endpoint = made;
  return 0;
}
