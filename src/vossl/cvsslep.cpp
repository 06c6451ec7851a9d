/*
** cvsslep: the endpoint's SSL pair over this layer, registered with the endpoint's seam
** (vonet/treptls.h) by CVSSL_Init.
**
** The handshake runs inside the first transfer and is always finished there, within the
** endpoint's handshake bound (the connect's time-out, else its send time-out): a server that
** accepts TCP and never answers ends with the handshake error in that time.  After it a
** blocking endpoint waits for the socket itself, a send no longer than the send time-out allows
** without progress; a non-blocking one gets the would-block status back.
**
** A failure reaches the endpoint as a code derived from the newest record: handshake failures
** (24, 25, 27) are 65, a socket error (35) the socket's error as the endpoint maps it, every
** other one 63.
*/
#include <poll.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "vonet/treptcp.h"
#include "vonet/treptls.h"
#include "vonet/trmgrtcp.h"
#include "vossl/cvssl.h"

namespace {

int push(ERRLIB_ErrorStack* stack, int32_t id, const char* fn, int line, const char* params = nullptr) {
  ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, id, ERRLIB_ORIGIN_SSL, nullptr, nullptr, fn, line, params);
  return 1;
}

int failure(int savedErrno, int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack) {
  ERRLIB_Error* newest = nullptr;
  int32_t id = 0;
  if (stack != nullptr && ERRLIB_ErrorStack_PeekLast(stack, &newest) == 0 && newest != nullptr &&
      newest->Origin == ERRLIB_ORIGIN_SSL)
    id = newest->Id;
  *platformError = 0;
  if (id == CVSSL_ERR_HANDSHAKE || id == CVSSL_ERR_HANDSHAKE_SEND || id == CVSSL_ERR_HANDSHAKE_RECV) {
    *errorCode = TREP_ERR_SSL_KIND;
  } else if (id == CVSSL_ERR_SOCKET) {
    *platformError = savedErrno;
    *errorCode = savedErrno == EAGAIN || savedErrno == EWOULDBLOCK
                     ? 0
                     : TrEndPoint_MapPlatformError(savedErrno, TREP_ERR_SOCKET_CALL);
  } else {
    *errorCode = TREP_ERR_SSL;
  }
  return 1;
}

int32_t handshakeSeconds(const TrEndPoint* endpoint) {
  int32_t seconds = endpoint->tlsHandshakeSeconds;
  if (seconds <= 0 || seconds == TREP_NO_TIMEOUT)
    seconds = endpoint->sendStallSeconds > 0 ? endpoint->sendStallSeconds : TREP_SEND_STALL_SECONDS;
  return seconds;
}

int pollMs(int fd, bool write, uint64_t leftMs) {
  pollfd entry{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  int timeout = leftMs > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(leftMs);
  for (;;) {
    int ready = poll(&entry, 1, timeout);
    if (ready >= 0 || errno != EINTR) return ready;
  }
}

void dropConnection(TrEndPoint* endpoint) {
  CVSSL_Connection_Destroy(endpoint->tlsConnection, nullptr);
  endpoint->tlsConnection = nullptr;
}

/* The SSL connection of the endpoint, made and brought through its handshake when new. */
int established(TrEndPoint* endpoint, bool sending, int32_t* platformError, uint32_t* errorCode,
                ERRLIB_ErrorStack* stack) {
  const char* fn = sending ? "TrEpSslSend" : "TrEpSslRecv";
  const int32_t handshakeId = sending ? CVSSL_ERR_HANDSHAKE_SEND : CVSSL_ERR_HANDSHAKE_RECV;
  if (endpoint->tlsConnection == nullptr) {
    CVSSL_Context* context = endpoint->ownTls;
    if (context == nullptr && endpoint->manager != nullptr) context = endpoint->manager->tls;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = endpoint->localAddress;
    local.sin_port = endpoint->localPort;
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = endpoint->peerAddress;
    peer.sin_port = endpoint->peerPort;
    CVSSL_Connection* made = nullptr;
    if (CVSSL_Connection_Create(context, endpoint->socket, &local, &peer, endpoint->tlsHost, &made, stack) != 0)
      return failure(0, platformError, errorCode, stack);
    endpoint->tlsConnection = made;
  }
  CVSSL_Connection* c = endpoint->tlsConnection;
  if (c->state != CVSSL_STATE_CREATED && c->state != CVSSL_STATE_HANDSHAKING) return 0;
  const uint64_t deadline = TrEp_NowMs() + static_cast<uint64_t>(handshakeSeconds(endpoint)) * 1000u;
  for (;;) {
    if (CVSSL_Connection_Handshake(c, stack) != 0) {
      int saved = c->lastErrno;
      push(stack, handshakeId, fn, __LINE__);
      dropConnection(endpoint);
      return failure(saved, platformError, errorCode, stack);
    }
    if (c->state != CVSSL_STATE_HANDSHAKING) return 0;
    uint64_t now = TrEp_NowMs();
    int ready = now < deadline ? pollMs(c->socket, CVSSL_Connection_WantsWrite(c), deadline - now) : 0;
    if (ready < 0) {
      int saved = errno;
      push(stack, CVSSL_ERR_SOCKET, fn, __LINE__);
      dropConnection(endpoint);
      return failure(saved, platformError, errorCode, stack);
    }
    if (ready == 0) {
      char params[64];
      std::snprintf(params, sizeof params, "no handshake within %d s", static_cast<int>(handshakeSeconds(endpoint)));
      push(stack, CVSSL_ERR_HANDSHAKE, fn, __LINE__, params);
      push(stack, handshakeId, fn, __LINE__);
      dropConnection(endpoint);
      return failure(0, platformError, errorCode, stack);
    }
  }
}

int sslSend(TrEndPoint* endpoint, const void* bytes, size_t length, uint32_t* status, size_t* count,
            int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack) {
  *count = 0;
  if (established(endpoint, true, platformError, errorCode, stack) != 0) return 1;
  CVSSL_Connection* c = endpoint->tlsConnection;
  const bool blocking = (endpoint->flags & TREP_FLAG_BLOCKING) != 0;
  const uint64_t stallMs =
      static_cast<uint64_t>(endpoint->sendStallSeconds > 0 ? endpoint->sendStallSeconds : TREP_SEND_STALL_SECONDS) *
      1000u;
  const char* data = static_cast<const char*>(bytes);
  size_t sent = 0;
  uint64_t stalledUntil = 0;
  while (sent < length) {
    size_t n = 0;
    if (CVSSL_Connection_Send(c, data + sent, length - sent, &n, stack) != 0) {
      int saved = c->lastErrno;
      CVSSL_Connection_Close(c);
      *count = sent;
      return failure(saved, platformError, errorCode, stack);
    }
    sent += n;
    if (n != 0) {
      stalledUntil = 0;
      continue;
    }
    uint8_t closed = 0;
    CVSSL_Connection_IsClosed(c, &closed);
    if (closed != 0) {
      push(stack, CVSSL_ERR_CLOSED, "TrEpSslSend", __LINE__);
      *count = sent;
      return failure(0, platformError, errorCode, stack);
    }
    if (!blocking) {
      *count = sent;
      *status = TREP_STATUS_WOULD_BLOCK;
      return 0;
    }
    uint64_t now = TrEp_NowMs();
    if (stalledUntil == 0) stalledUntil = now + stallMs;
    if (now >= stalledUntil || pollMs(c->socket, !SSL_want_read(c->library), stalledUntil - now) == 0) {
      /* The peer is there and takes nothing: the endpoint's send bound, as for plain sends. */
      *count = sent;
      *platformError = 0;
      *errorCode = TREP_ERR_TIMEOUT;
      return 1;
    }
  }
  *count = sent;
  *status = TREP_STATUS_SENT;
  return 0;
}

int sslRecv(TrEndPoint* endpoint, void* buffer, size_t length, uint32_t* status, size_t* count,
            int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack) {
  *count = 0;
  if (established(endpoint, false, platformError, errorCode, stack) != 0) return 1;
  CVSSL_Connection* c = endpoint->tlsConnection;
  const bool blocking = (endpoint->flags & TREP_FLAG_BLOCKING) != 0;
  if (length == 0) {
    *status = TREP_STATUS_RECEIVED;
    return 0;
  }
  for (;;) {
    size_t n = 0;
    if (CVSSL_Connection_Recv(c, buffer, length, &n, stack) != 0) {
      int saved = c->lastErrno;
      CVSSL_Connection_Close(c);
      return failure(saved, platformError, errorCode, stack);
    }
    if (n > 0) {
      *count = n;
      *status = TREP_STATUS_RECEIVED;
      return 0;
    }
    uint8_t closed = 0;
    CVSSL_Connection_IsClosed(c, &closed);
    if (closed != 0) {
      *status = TREP_STATUS_PEER_CLOSED;
      return 0;
    }
    if (!blocking) {
      *status = TREP_STATUS_WOULD_BLOCK;
      return 0;
    }
    /* A blocking receive waits as the plain one does: the session layer bounds it when it must. */
    if (pollMs(c->socket, SSL_want_write(c->library) != 0, UINT64_MAX) < 0) {
      int saved = errno;
      push(stack, CVSSL_ERR_SOCKET, "TrEpSslRecv", __LINE__);
      return failure(saved, platformError, errorCode, stack);
    }
  }
}

int sslClose(TrEndPoint* endpoint, uint32_t*, ERRLIB_ErrorStack*) {
  return CVSSL_Connection_Close(endpoint->tlsConnection);
}

int sslDestroy(TrEndPoint* endpoint, ERRLIB_ErrorStack* stack) {
  int rc = CVSSL_Connection_Destroy(endpoint->tlsConnection, stack);
  endpoint->tlsConnection = nullptr;
  return rc;
}

int sslInfo(TrEndPoint* endpoint, CVSSL_ConnectionInfo* info, ERRLIB_ErrorStack* stack) {
  return CVSSL_Connection_GetInfo(endpoint->tlsConnection, info, stack);
}

bool sslPending(const TrEndPoint* endpoint) { return CVSSL_Connection_HasPending(endpoint->tlsConnection); }

const TREP_SslLayer kLayer{sslSend, sslRecv, sslClose, sslDestroy, sslInfo, sslPending, sizeof(CVSSL_ConnectionInfo)};

}  // namespace

void CVSSL_RegisterEndpointLayer() { TrEp_SetSslLayer(&kLayer); }
