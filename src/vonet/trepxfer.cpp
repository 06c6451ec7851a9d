/*
** trepxfer: the endpoint's transfers (the plain pair and the checks around either pair),
** polling, shutdown and orderly release.
**
** Sends use MSG_NOSIGNAL: a peer that has gone away must give EPIPE (code 49), never SIGPIPE,
** which would end the application that loaded the driver.  Interrupted calls are repeated.  A
** blocking send waits for room with a bound (the endpoint's send time-out, treptcp.h), never
** without one, and then fails with 60.
*/
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "vobb/glib.h"
#include "vonet/treptcp.h"
#include "vonet/treptls.h"
#include "vonet/trmgrtcp.h"

namespace {

constexpr uint32_t kPollableEvents =
    TREP_EVENT_READ | TREP_EVENT_WRITE | TREP_EVENT_EXCEPTION | TREP_EVENT_NONE | TREP_EVENT_ACCEPT;

bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

uint32_t maxTransfer(const TrEndPoint* endpoint) {
  return endpoint->manager != nullptr ? endpoint->manager->maxTransferSize : TRMGR_MAX_TRANSFER;
}

int checkTransfer(const TrEndPoint* endpoint, const void* bytes, size_t length, const uint32_t* status,
                  const size_t* count, const char* operation, ERRLIB_ErrorStack* stack) {
  if (endpoint == nullptr || bytes == nullptr || status == nullptr || count == nullptr)
    return TrEp_Push(stack, TREP_ERR_ARGUMENT, operation, __LINE__);
  uint32_t limit = maxTransfer(endpoint);
  if (length > limit) {
    char params[48];
    GLIB_SNPrintf(params, sizeof params, "%lu > %u", static_cast<unsigned long>(length), limit);
    return TrEp_Push(stack, TREP_ERR_TOO_LONG, operation, __LINE__, params);
  }
  return 0;
}

/* How many bytes the peer must take during a stall for it to count as reading again.  Its own
** system may take a few kilobytes now and then while it reads nothing (it packs what it holds);
** a peer that reads frees its whole receive buffer at a time. */
constexpr int64_t kStallProgressBytes = 64 * 1024;

/* Pause after a wake-up that found no room after all (milliseconds). */
constexpr int kSpuriousPauseMs = 10;

int32_t sendStallSeconds(const TrEndPoint* endpoint) {
  return endpoint->sendStallSeconds > 0 ? endpoint->sendStallSeconds : TREP_SEND_STALL_SECONDS;
}

/* A measure of the bytes the peer has taken, up to a constant: the bytes this send handed over
** less those still queued in the socket (not yet acknowledged by the peer, SIOCOUTQ).  Growing
** only when the peer takes bytes, it tells a reading peer from a local buffer that grew.  A socket
** that cannot tell gives the bytes handed over. */
int64_t deliveredBytes(int socket, size_t sent) {
  int queued = 0;
  if (ioctl(socket, SIOCOUTQ, &queued) != 0 || queued < 0) return static_cast<int64_t>(sent);
  return static_cast<int64_t>(sent) - queued;
}

void pushSessionRecord(ERRLIB_ErrorStack* stack, int32_t severity, uint32_t id, const char* operation, int line) {
  ERRLIB_ErrorStack_Push(stack, severity, static_cast<int32_t>(id), ERRLIB_ORIGIN_SESSION, nullptr, nullptr,
                         operation, line, nullptr);
}

}  // namespace

int TrEp_PlainSend(TrEndPoint* endpoint, const void* bytes, size_t length, uint32_t* status, size_t* count,
                   int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack) {
  const bool blocking = (endpoint->flags & TREP_FLAG_BLOCKING) != 0;
  const char* data = static_cast<const char*>(bytes);
  /* Every call is made without blocking (MSG_DONTWAIT leaves the socket's mode as the caller set
  ** it); a blocking endpoint waits for room in poll instead, so that a peer which has stopped
  ** reading cannot hold the calling thread for ever.  The bound covers the whole stall: it
  ** starts when the first call finds no room and starts again only when the peer has taken
  ** kStallProgressBytes (deliveredBytes), not when the local system merely takes more into its
  ** own buffer, which it may do now and then while the peer reads nothing.  A slow peer that
  ** keeps reading is waited for. */
  const uint64_t stallMs = static_cast<uint64_t>(sendStallSeconds(endpoint)) * 1000u;
  bool stalled = false;
  bool woken = false;
  uint64_t stalledUntil = 0;
  int64_t deliveredAtStall = 0;
  size_t sent = 0;
  for (;;) {
    ssize_t part = send(endpoint->socket, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (part >= 0) {
      sent += static_cast<size_t>(part);
      woken = false;
      if (!blocking || sent == length) break;
      continue;
    }
    int error = errno;
    if (error == EINTR) continue;
    *count = sent;
    if (wouldBlock(error)) {
      *status = TREP_STATUS_WOULD_BLOCK;
      if (!blocking) return 0;
      uint64_t now = TrEp_NowMs();
      const int64_t delivered = deliveredBytes(endpoint->socket, sent);
      if (!stalled || delivered - deliveredAtStall >= kStallProgressBytes) {
        stalled = true;
        stalledUntil = now + stallMs;
        deliveredAtStall = delivered;
      }
      if (now >= stalledUntil) {
        /* No system error to record: the peer is there, it only takes nothing. */
        *platformError = 0;
        *errorCode = TREP_ERR_TIMEOUT;
        return 1;
      }
      /* Room was reported and yet none was there: pause briefly rather than spin. */
      if (woken) poll(nullptr, 0, kSpuriousPauseMs);
      uint64_t left = stalledUntil - now;
      pollfd entry{endpoint->socket, POLLOUT, 0};
      int ready = poll(&entry, 1, left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left));
      if (ready < 0) {
        error = errno;
        if (error == EINTR) continue;
        TrEp_PushSystem(stack, error, "poll", "TrEp_PlainSend", __LINE__);
        *platformError = error;
        *errorCode = TrEndPoint_MapPlatformError(error, TREP_ERR_SOCKET_CALL);
        return 1;
      }
      /* Ready, or an error or hang-up that the next send reports; none: the bound ends it. */
      woken = ready > 0;
      continue;
    }
    TrEp_PushSystem(stack, error, "send", "TrEp_PlainSend", __LINE__);
    *platformError = error;
    *errorCode = TrEndPoint_MapPlatformError(error, TREP_ERR_SOCKET_CALL);
    return 1;
  }
  *count = sent;
  *status = TREP_STATUS_SENT;
  return 0;
}

int TrEp_PlainRecv(TrEndPoint* endpoint, void* buffer, size_t length, uint32_t* status, size_t* count,
                   int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack) {
  /* recv of no bytes answers 0, which would read as the peer's close. */
  if (length == 0) {
    *status = TREP_STATUS_RECEIVED;
    return 0;
  }
  for (;;) {
    ssize_t part = recv(endpoint->socket, buffer, length, 0);
    if (part > 0) {
      *count = static_cast<size_t>(part);
      *status = TREP_STATUS_RECEIVED;
      return 0;
    }
    if (part == 0) {
      *status = TREP_STATUS_PEER_CLOSED;
      return 0;
    }
    int error = errno;
    if (error == EINTR) continue;
    if (wouldBlock(error)) {
      *status = TREP_STATUS_WOULD_BLOCK;
      return 0;
    }
    TrEp_PushSystem(stack, error, "recv", "TrEp_PlainRecv", __LINE__);
    *platformError = error;
    *errorCode = TrEndPoint_MapPlatformError(error, TREP_ERR_SOCKET_CALL);
    return 1;
  }
}

int TrEndPoint_Send(TrEndPoint* endpoint, const void* bytes, size_t length, uint32_t* status, size_t* count,
                    ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_Send";
  if (checkTransfer(endpoint, bytes, length, status, count, kOp, stack) != 0) return 1;
  *count = 0;
  if (endpoint->state != TREP_STATE_OPEN && endpoint->state != TREP_STATE_PEER_CLOSED)
    return TrEp_Push(stack, TREP_ERR_STATE, kOp, __LINE__);
  int32_t platformError = 0;
  uint32_t code = 0;
  int failed = endpoint->send(endpoint, bytes, length, status, count, &platformError, &code, stack);
  endpoint->bytesSent += *count;
  if (failed != 0) {
    TrEp_Fail(endpoint, platformError, code);
    return TrEp_Push(stack, code, kOp, __LINE__);
  }
  return 0;
}

int TrEndPoint_SetSendTimeout(TrEndPoint* endpoint, int32_t seconds, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_SetSendTimeout";
  if (endpoint == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (seconds <= 0) return TrEp_Push(stack, TREP_ERR_TIMEOUT_VALUE, kOp, __LINE__);
  endpoint->sendStallSeconds = seconds == TREP_NO_TIMEOUT ? TREP_SEND_STALL_SECONDS : seconds;
  return 0;
}

int TrEndPoint_Recv(TrEndPoint* endpoint, void* buffer, size_t length, uint32_t* status, size_t* count,
                    ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_Recv";
  if (checkTransfer(endpoint, buffer, length, status, count, kOp, stack) != 0) return 1;
  *count = 0;
  if (endpoint->state != TREP_STATE_OPEN) return TrEp_Push(stack, TREP_ERR_STATE, kOp, __LINE__);
  int32_t platformError = 0;
  uint32_t code = 0;
  int failed = endpoint->recv(endpoint, buffer, length, status, count, &platformError, &code, stack);
  endpoint->bytesReceived += *count;
  if (failed != 0) {
    TrEp_Fail(endpoint, platformError, code);
    return TrEp_Push(stack, code, kOp, __LINE__);
  }
  if (*status == TREP_STATUS_PEER_CLOSED) endpoint->state = TREP_STATE_PEER_CLOSED;
  return 0;
}

int TrEp_Wait(TrEndPoint* endpoint, int32_t seconds, uint32_t* status, uint32_t* events, uint8_t flag,
              const char* operation, ERRLIB_ErrorStack* stack) {
  if (seconds < 0) return TrEp_Push(stack, TREP_ERR_TIMEOUT_VALUE, operation, __LINE__);
  const uint32_t mask = *events;
  if ((mask & kPollableEvents) == 0 || (mask & ~kPollableEvents) != 0 || ((mask & TREP_EVENT_NONE) != 0 && flag == 0))
    return TrEp_Push(stack, TREP_ERR_EVENT_MASK, operation, __LINE__);

  /* Bytes the SSL layer already decrypted are ready now, whatever the socket says. */
  if ((mask & TREP_EVENT_READ) != 0 && TrEpSslPending(endpoint)) {
    *events = TREP_EVENT_READ;
    *status = TREP_STATUS_READY;
    return 0;
  }

  short wanted = 0;
  if ((mask & (TREP_EVENT_READ | TREP_EVENT_ACCEPT)) != 0) wanted |= POLLIN;
  if ((mask & TREP_EVENT_WRITE) != 0) wanted |= POLLOUT;
  if ((mask & TREP_EVENT_EXCEPTION) != 0) wanted |= POLLPRI;
  /* With nothing selected the wait is a plain sleep: poll ignores a negative descriptor. */
  pollfd entry{wanted != 0 ? endpoint->socket : -1, wanted, 0};

  const bool unlimited = seconds == TREP_NO_TIMEOUT;
  const uint64_t deadline = unlimited ? 0 : TrEp_NowMs() + static_cast<uint64_t>(seconds) * 1000u;
  int ready = 0;
  for (;;) {
    int timeout = -1;
    if (!unlimited) {
      uint64_t now = TrEp_NowMs();
      uint64_t left = deadline > now ? deadline - now : 0;
      timeout = left > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    }
    ready = poll(&entry, 1, timeout);
    if (ready >= 0) break;
    int error = errno;
    if (error == EINTR) {
      if (unlimited || TrEp_NowMs() < deadline) continue;
      ready = 0;  /* interrupted to the end: a time-out */
      break;
    }
    *events = 0;
    TrEp_PushSystem(stack, error, "poll", operation, __LINE__);
    uint32_t code = TrEndPoint_MapPlatformError(error, TREP_ERR_SOCKET_CALL);
    TrEp_Fail(endpoint, error, code);
    return TrEp_Push(stack, code, operation, __LINE__);
  }
  *events = 0;
  if (ready == 0) {
    *status = TREP_STATUS_TIMEOUT;
    return 0;
  }
  const short got = entry.revents;
  if ((got & POLLNVAL) != 0) {
    TrEp_PushSystem(stack, EBADF, "poll", operation, __LINE__);
    TrEp_Fail(endpoint, EBADF, TREP_ERR_SOCKET_CALL);
    return TrEp_Push(stack, TREP_ERR_SOCKET_CALL, operation, __LINE__);
  }
  /* An error or hang-up makes every asked event ready: the next call on the socket reports it. */
  const bool broken = (got & (POLLERR | POLLHUP)) != 0;
  if ((mask & (TREP_EVENT_READ | TREP_EVENT_ACCEPT)) != 0 && (broken || (got & POLLIN) != 0))
    *events |= (mask & TREP_EVENT_ACCEPT) != 0 ? TREP_EVENT_ACCEPT : TREP_EVENT_READ;
  if ((mask & TREP_EVENT_WRITE) != 0 && (broken || (got & POLLOUT) != 0)) *events |= TREP_EVENT_WRITE;
  if ((mask & TREP_EVENT_EXCEPTION) != 0 && (broken || (got & POLLPRI) != 0)) *events |= TREP_EVENT_EXCEPTION;
  *status = TREP_STATUS_READY;
  return 0;
}

int TrEndPoint_Poll(TrEndPoint* endpoint, int32_t seconds, uint32_t* status, uint32_t* events, uint8_t flag,
                    ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_Poll";
  if (endpoint == nullptr || status == nullptr || events == nullptr)
    return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (endpoint->state != TREP_STATE_LISTENING && endpoint->state != TREP_STATE_OPEN)
    return TrEp_Push(stack, TREP_ERR_STATE, kOp, __LINE__);
  return TrEp_Wait(endpoint, seconds, status, events, flag, kOp, stack);
}

namespace {

bool isConnected(uint32_t state) {
  return state == TREP_STATE_CONNECTING || state == TREP_STATE_LISTENING || state == TREP_STATE_OPEN ||
         state == TREP_STATE_PEER_CLOSED;
}

}  // namespace

int TrEndPoint_Shutdown(TrEndPoint* endpoint, uint32_t direction, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_Shutdown";
  if (endpoint == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  int how = 0;
  switch (direction) {
    case 1: how = SHUT_RD; break;
    case 2: how = SHUT_WR; break;
    case 3: how = SHUT_RDWR; break;
    default: return TrEp_Push(stack, TREP_ERR_BAD_DIRECTION, kOp, __LINE__);
  }
  if (!isConnected(endpoint->state)) return TrEp_Push(stack, TREP_ERR_STATE, kOp, __LINE__);
  if (shutdown(endpoint->socket, how) != 0) {
    int error = errno;
    TrEp_PushSystem(stack, error, "shutdown", kOp, __LINE__);
    uint32_t code = TrEndPoint_MapPlatformError(error, TREP_ERR_SOCKET_CALL);
    TrEp_Fail(endpoint, error, code);
    return TrEp_Push(stack, code, kOp, __LINE__);
  }
  return 0;
}

int TrEndPoint_OrdRel(TrEndPoint* endpoint, uint8_t wait, int32_t seconds, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_OrdRel";
  if (endpoint == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (!isConnected(endpoint->state)) return TrEp_Push(stack, TREP_ERR_STATE, kOp, __LINE__);
  if (wait != 0) {
    uint32_t status = 0;
    uint32_t events = TREP_EVENT_READ;
    if (TrEndPoint_Poll(endpoint, seconds, &status, &events, 0, stack) != 0) return 1;
    if (status == TREP_STATUS_READY) {
      /* The peer is expected to close; anything else it sends now is a protocol fault. */
      char byte = 0;
      size_t count = 0;
      uint32_t received = 0;
      if (TrEndPoint_Recv(endpoint, &byte, 1, &received, &count, stack) != 0) return 1;
      if (received != TREP_STATUS_PEER_CLOSED) {
        pushSessionRecord(stack, ERRLIB_SEVERITY_ERROR, TREP_ERR_RELEASE_DATA, kOp, __LINE__);
        return 1;
      }
    } else {
      pushSessionRecord(stack, ERRLIB_SEVERITY_NOTICE, TREP_ERR_TIMEOUT, kOp, __LINE__);
    }
  }
  if (endpoint->tlsConnection != nullptr) {
    uint32_t code = TREP_ERR_SSL;
    if (TrEpSslClose(endpoint, &code, stack) != 0) {
      TrEp_Fail(endpoint, 0, code);
      pushSessionRecord(stack, ERRLIB_SEVERITY_NOTICE, code, kOp, __LINE__);
      return 1;
    }
  }
  GNSKT_Socket socket = endpoint->socket;
  endpoint->socket = GNSKT_NO_SOCKET;
  if (socket != GNSKT_NO_SOCKET && close(socket) != 0) {
    /* close frees the descriptor even when it reports an error: never close it twice. */
    int error = errno;
    uint32_t code = TrEndPoint_MapPlatformError(error, TREP_ERR_SOCKET_CALL);
    TrEp_Fail(endpoint, error, code);
    pushSessionRecord(stack, ERRLIB_SEVERITY_NOTICE, code, kOp, __LINE__);
    return 1;
  }
  endpoint->state = TREP_STATE_RELEASED;
  return 0;
}

int TrEndPoint_OrdRel_Default(TrEndPoint* endpoint, ERRLIB_ErrorStack* stack) {
  return TrEndPoint_OrdRel(endpoint, 0, 0, stack);
}
