/*
** treptcp: endpoint life cycle, error mapping and the active open.  Transfers, polling and
** release are in trepxfer.cpp, parameter blocks in trepparm.cpp, address texts in trepaddr.cpp.
*/
#include "vonet/treptcp.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "vobb/cntxtlib.h"
#include "vobb/collib.h"
#include "vobb/crsecmgr.h"
#include "vobb/memmgr.h"
#include "vonet/treptls.h"
#include "vonet/trmgrtcp.h"

// Maps errno values to endpoint codes, builds and destroys endpoints, and opens TCP connections
// from the client side. An endpoint starts in state NEW; ActiveOpen takes it to OPEN, or to
// CONNECTING in non-blocking mode, and WaitForActiveOpen then finishes the connect. A failed
// connect goes through TrEp_Fail, which keeps the last errors and closes the socket, after which
// Destroy accepts the endpoint. Create and Destroy change the manager's endpoint list and node
// tree under one lock. System failures are pushed on the error stack before the endpoint's own
// record, so the cause precedes its mapped code.
uint32_t TrEndPoint_MapPlatformError(int error, uint32_t unmapped) {
  switch (error) {
    case EADDRNOTAVAIL: return TREP_ERR_ADDR_NOT_AVAIL;
    case EHOSTUNREACH: return TREP_ERR_HOST_UNREACH;
    case ENETUNREACH: return TREP_ERR_NET_UNREACH;
    case ENETDOWN: return TREP_ERR_NET_DOWN;
    case ENOBUFS: return TREP_ERR_NO_BUFFERS;
    case ECONNREFUSED: return TREP_ERR_REFUSED;
    case EADDRINUSE: return TREP_ERR_ADDR_IN_USE;
    case ETIMEDOUT: return TREP_ERR_TIMED_OUT;
    case ECONNABORTED:
    case ECONNRESET:
    case EPIPE: return TREP_ERR_RESET;
    case EMFILE: return TREP_ERR_TOO_MANY_FILES;
    case ESHUTDOWN: return TREP_ERR_SHUT_DOWN;
    default: return unmapped;
  }
}

// Returning 1 lets callers record a failure and leave in one statement, as in "return
// TrEp_Push(...)".
int TrEp_Push(ERRLIB_ErrorStack* stack, uint32_t id, const char* operation, int line, const char* params) {
  ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, static_cast<int32_t>(id), ERRLIB_ORIGIN_TRANSPORT, nullptr,
                         nullptr, operation, line, params);
  return 1;
}

void TrEp_PushSystem(ERRLIB_ErrorStack* stack, int32_t error, const char* call, const char* operation, int line) {
  ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, error, ERRLIB_ORIGIN_WINSOCK, nullptr, call, operation, line,
                         nullptr);
}

// The monotonic clock is not moved by changes to the wall time, so differences between two
// readings can measure time-outs. Fractions are cut off: 12 s and 345678901 ns give 12345.
uint64_t TrEp_NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
}

// Resetting the field makes a second call harmless. Without it, a later close could hit an
// unrelated descriptor that the system had since given the same number.
void TrEp_CloseSocket(TrEndPoint* endpoint) {
  if (endpoint->socket != GNSKT_NO_SOCKET) {
    close(endpoint->socket);
    endpoint->socket = GNSKT_NO_SOCKET;
  }
}

// The endpoint itself stays allocated and listed, and its owner must still call Destroy, which
// accepts the failed state.
void TrEp_Fail(TrEndPoint* endpoint, int32_t platformError, uint32_t code) {
  endpoint->lastPlatformError = platformError;
  endpoint->lastErrorCode = code;
  endpoint->state = TREP_STATE_FAILED;
  TrEp_CloseSocket(endpoint);
}

namespace {

// Used in both directions: Destroy accepts only these states, while setMode refuses them once it
// has dealt with an endpoint not yet opened.
bool isReleasable(uint32_t state) {
  return state == TREP_STATE_NEW || state == TREP_STATE_RELEASED || state == TREP_STATE_FAILED;
}

// Stops at the first failure. Runs once the connection stands: ActiveOpen calls it for an
// immediate connect, WaitForActiveOpen for one that was in progress.
int switchDefaultOptions(GNSKT_Socket socket, ERRLIB_ErrorStack* stack) {
  if (GNSKT_TCPNoDelay_Enable(socket, stack) != 0) return 1;
  return GNSKT_KeepAlive_Enable(socket, stack);
}

/* A blocking connect that a signal interrupted goes on in the background: wait for it and
** collect its outcome, which is then the connect's result. */
int finishInterruptedConnect(GNSKT_Socket socket) {
  pollfd entry{socket, POLLOUT, 0};
  // There is no time limit here, as in the blocking connect it replaces. A further signal only
  // restarts the poll; calling connect again would report the attempt already under way instead of
  // its result.
  while (poll(&entry, 1, -1) < 0) {
    if (errno != EINTR) return errno;
  }
  int pending = 0;
  socklen_t length = sizeof pending;
  // Reading SO_ERROR also clears it, so the value must be kept. Zero means the connect succeeded;
  // otherwise it is the errno that connect would have given.
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &pending, &length) != 0) return errno;
  return pending;
}

}  // namespace

// Takes over the socket without checking the endpoint's earlier state, so it belongs right after
// Create. The flags are overwritten as a whole, which also drops TREP_FLAG_IDLE_DEADLINE, and the
// socket's real mode is not touched: it must already be blocking. Addresses and ports stay in
// network order.
void TrEndPoint_Accepted_Adopt(TrEndPoint* endpoint, GNSKT_Socket socket, const sockaddr_in& peer,
                               const sockaddr_in& local) {
  endpoint->socket = socket;
  endpoint->kind = TREP_KIND_ACCEPTED;
  endpoint->state = TREP_STATE_OPEN;
  endpoint->flags = TREP_FLAG_BLOCKING;
  endpoint->peerAddress = peer.sin_addr.s_addr;
  endpoint->peerPort = peer.sin_port;
  endpoint->localAddress = local.sin_addr.s_addr;
  endpoint->localPort = local.sin_port;
}

// On success the caller gets an endpoint without a socket; on failure *endpoint is left unwritten.
int TrEndPoint_Create(TRMGR_Handle* manager, TrEndPoint** endpoint, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_Create";
  if (manager == nullptr || endpoint == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (manager->protocolId != TRMGR_PROTOCOL_TCP) return TrEp_Push(stack, TREP_ERR_MANAGER, kOp, __LINE__);
  // Fields not assigned below, such as node, ownTls and tlsConnection, count on starting as zero:
  // Destroy and SetTls test them for null.
  auto* created = static_cast<TrEndPoint*>(MMFLAT_CALLOC(sizeof(TrEndPoint), stack));
  if (created == nullptr) return TrEp_Push(stack, TREP_ERR_NO_MEMORY, "TCPTrEndPoint_New", __LINE__);
  created->manager = manager;
  created->kind = TREP_KIND_NONE;
  created->state = TREP_STATE_NEW;
  created->flags = TREP_FLAG_BLOCKING;
  created->socket = GNSKT_NO_SOCKET;
  created->listIndex = -1;
  created->sendStallSeconds = TREP_SEND_STALL_SECONDS;
  // This only picks the function pair. A manager without SSL gives plain endpoints, which SetTls
  // can still switch one by one after the open.
  if (manager->tls != nullptr) {
    created->send = TrEpSslSend;
    created->recv = TrEpSslRecv;
  } else {
    created->send = TrEp_PlainSend;
    created->recv = TrEp_PlainRecv;
  }
  if (manager->node != nullptr) {
    /* The manager's node holds nothing but its endpoints' nodes, and the endpoint list's lock
    ** guards them with the list: sessions on other threads create and free endpoints at the same
    ** time, and the context tree does not guard a node's children by itself. */
    TRMGR_EndPointList* list = manager->endpoints;
    // Starts as failed, so a missing list, a refused lock and a node that could not be made all
    // end in the same clean-up below.
    int failed = 1;
    if (list != nullptr && CRSEC_Enter(&list->lock, stack) == 0) {
      if (CNTXT_New(manager->node, TRMGR_NODE_TYPE_ENDPOINT, created, 0, &created->node, &created->nodeIndex,
                    stack) == 0) {
        int32_t index = -1;
        failed = COLL_AddEntry(list->slots, &index, created, stack);
        if (failed == 0) {
          created->listIndex = index;
          ++list->count;
        } else {
          // Takes the node back while the lock is still held; otherwise the manager's tree would
          // keep a pointer to the endpoint freed below.
          CNTXT_Free(created->node, CNTXT_FREE_REFUSE_CHILDREN, stack);
          created->node = nullptr;
        }
      }
      CRSEC_Leave(&list->lock, stack);
    }
    if (failed != 0) {
      MMFLAT_FREE(created, stack);
      return TrEp_Push(stack, TREP_ERR_ENDPOINT_LIST, kOp, __LINE__);
    }
  }
  *endpoint = created;
  return 0;
}

int TrEndPoint_Destroy(TrEndPoint* endpoint, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_Destroy";
  if (endpoint == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  // An open or connecting endpoint is refused and stays untouched; it must be released or have
  // failed first.
  if (!isReleasable(endpoint->state)) return TrEp_Push(stack, TREP_ERR_STATE, kOp, __LINE__);
  int result = 0;
  // The SSL layer is handed the endpoint itself, so it has to finish before the socket is closed
  // and the memory freed. For an endpoint without an SSL connection this does nothing and returns
  // 0.
  if (TrEpSslDestroy(endpoint, stack) != 0) result = TrEp_Push(stack, TREP_ERR_SSL, kOp, __LINE__);
  // An endpoint whose manager has no node was never entered anywhere, so it needs no lock.
  if (endpoint->listIndex >= 0 || endpoint->node != nullptr) {
    /* Out of the list and out of the manager's node under the list's lock (see Create). */
    TRMGR_EndPointList* list = endpoint->manager != nullptr ? endpoint->manager->endpoints : nullptr;
    int failed = 1;
    if (list != nullptr && CRSEC_Enter(&list->lock, stack) == 0) {
      failed = 0;
      if (endpoint->listIndex >= 0) {
        failed = COLL_DeleteEntry(list->slots, endpoint->listIndex, nullptr, stack);
        // The count drops only when the slot was really removed, to stay in step with the list.
        if (failed == 0) --list->count;
      }
      if (endpoint->node != nullptr) CNTXT_Free(endpoint->node, CNTXT_FREE_REFUSE_CHILDREN, stack);
      endpoint->node = nullptr;
      CRSEC_Leave(&list->lock, stack);
    }
    if (failed != 0) result = TrEp_Push(stack, TREP_ERR_ENDPOINT_LIST, kOp, __LINE__);
  }
  TrEp_CloseSocket(endpoint);
  MMFLAT_FREE(endpoint, stack);
  /* Failures while destroying are recorded; the endpoint is gone all the same. */
  return result;
}

// Connects a NEW endpoint to the address in the block. *status is written only on success and
// tells whether the connection stands or WaitForActiveOpen must follow.
int TrEndPoint_ActiveOpen(TrEndPoint* endpoint, const TrEndPoint_Param* block, uint32_t* status,
                          ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_ActiveOpen";
  if (endpoint == nullptr || block == nullptr || status == nullptr)
    return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  uint32_t offending = 0;
  if (TrEndPoint_Param_Check(block, &offending, stack) != 0 || block->kind != TREP_KIND_ACTIVE)
    return TrEp_Push(stack, TREP_ERR_PARAM_BLOCK, kOp, __LINE__);
  if (endpoint->state != TREP_STATE_NEW || endpoint->kind != TREP_KIND_NONE)
    return TrEp_Push(stack, TREP_ERR_STATE, kOp, __LINE__);

  // SOCK_CLOEXEC keeps the connection from leaking into programs that the process starts with
  // exec.
  GNSKT_Socket created = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (created < 0) {
    // Saved at once, because later calls, even the one that records the error, may change errno.
    int error = errno;
    TrEp_PushSystem(stack, error, "socket", kOp, __LINE__);
    return TrEp_Push(stack, TrEndPoint_MapPlatformError(error, TREP_ERR_SOCKET_CREATE), kOp, __LINE__);
  }
  bool blocking = (endpoint->flags & TREP_FLAG_BLOCKING) != 0;
  // The mode has to be set before connect, since it decides whether connect waits. On failure the
  // endpoint has not been touched and is still NEW.
  if (!blocking && GNSKT_NonBlocking(created, stack) != 0) {
    close(created);
    return TrEp_Push(stack, TREP_ERR_SOCKET_CALL, kOp, __LINE__);
  }

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  // Port and address are in network order in the block already, so no conversion is made; a second
  // swap would turn port 80 into 20480.
  peer.sin_port = block->port;
  peer.sin_addr.s_addr = block->address;
  int error = 0;
  if (connect(created, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    error = errno;
    // An interrupted connect still goes on. In blocking mode its outcome is awaited here; in
    // non-blocking mode it counts as in progress.
    if (error == EINTR) error = blocking ? finishInterruptedConnect(created) : EINPROGRESS;
  }
  // For a blocking socket these errors are real failures, hence the test of the mode.
  bool inProgress = !blocking && (error == EINPROGRESS || error == EAGAIN || error == EWOULDBLOCK);
  if (error != 0 && !inProgress) {
    TrEp_PushSystem(stack, error, "connect", kOp, __LINE__);
    uint32_t code = TrEndPoint_MapPlatformError(error, TREP_ERR_PENDING_ERROR);
    // The socket is handed over first so that TrEp_Fail closes it. A refused connect, for example,
    // leaves ECONNREFUSED as the platform error, code 46 and state 17.
    endpoint->socket = created;
    TrEp_Fail(endpoint, error, code);
    return TrEp_Push(stack, code, kOp, __LINE__);
  }

  // Options wait for the established connection. If they fail, the socket is closed here and the
  // endpoint stays NEW, unlike after a failed connect.
  if (!inProgress && switchDefaultOptions(created, stack) != 0) {
    close(created);
    return TrEp_Push(stack, TREP_ERR_DEFAULT_OPTIONS, kOp, __LINE__);
  }
  sockaddr_in local{};
  if (GNSKT_LocAddr_Get(created, &local, stack) != 0) {
    endpoint->socket = created;
    TrEp_Fail(endpoint, errno, TREP_ERR_SOCKET_CALL);
    return TrEp_Push(stack, TREP_ERR_SOCKET_CALL, kOp, __LINE__);
  }
  endpoint->socket = created;
  endpoint->kind = TREP_KIND_ACTIVE;
  endpoint->state = inProgress ? TREP_STATE_CONNECTING : TREP_STATE_OPEN;
  endpoint->localAddress = local.sin_addr.s_addr;
  endpoint->localPort = local.sin_port;
  // Taken from the block, because the socket cannot name its peer while the connect is still in
  // progress.
  endpoint->peerAddress = block->address;
  endpoint->peerPort = block->port;
  *status = inProgress ? TREP_STATUS_WOULD_BLOCK : TREP_STATUS_CONNECTED;
  return 0;
}

// Completes a connect that ActiveOpen reported as TREP_STATUS_WOULD_BLOCK. A time-out does not
// fail the endpoint here: it stays CONNECTING, so the caller may wait again.
int TrEndPoint_WaitForActiveOpen(TrEndPoint* endpoint, int32_t seconds, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_WaitForActiveOpen";
  if (endpoint == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (endpoint->state != TREP_STATE_CONNECTING) return TrEp_Push(stack, TREP_ERR_STATE, kOp, __LINE__);
  uint32_t status = 0;
  uint32_t events = TREP_EVENT_WRITE | TREP_EVENT_EXCEPTION;
  if (TrEp_Wait(endpoint, seconds, &status, &events, 0, kOp, stack) != 0) return 1;
  if (status == TREP_STATUS_TIMEOUT) return TrEp_Push(stack, TREP_ERR_TIMEOUT, kOp, __LINE__);

  /* Linux reports a failed connect as writable (and as an error): its outcome is the socket's
  ** pending error, readable as soon as poll reports the event. */
  int pending = 0;
  if (GNSKT_IntError_Get(endpoint->socket, &pending, stack) != 0) {
    TrEp_Fail(endpoint, errno, TREP_ERR_PENDING_ERROR);
    return TrEp_Push(stack, TREP_ERR_PENDING_ERROR, kOp, __LINE__);
  }
  if (pending != 0) {
    TrEp_PushSystem(stack, pending, "connect", kOp, __LINE__);
    uint32_t code = TrEndPoint_MapPlatformError(pending, TREP_ERR_PENDING_ERROR);
    TrEp_Fail(endpoint, pending, code);
    return TrEp_Push(stack, code, kOp, __LINE__);
  }
  // No error is pending but the socket is not writable either, so the connect is undecided and is
  // reported like a time-out.
  if ((events & TREP_EVENT_WRITE) == 0) return TrEp_Push(stack, TREP_ERR_TIMEOUT, kOp, __LINE__);

  sockaddr_in local{};
  sockaddr_in peer{};
  // Now that the connection stands, both ends are read from the socket and replace the values
  // ActiveOpen stored.
  if (GNSKT_LocAddr_Get(endpoint->socket, &local, stack) != 0 ||
      GNSKT_PeerAddr_Get(endpoint->socket, &peer, stack) != 0) {
    TrEp_Fail(endpoint, errno, TREP_ERR_SOCKET_CALL);
    return TrEp_Push(stack, TREP_ERR_SOCKET_CALL, kOp, __LINE__);
  }
  if (switchDefaultOptions(endpoint->socket, stack) != 0) {
    TrEp_Fail(endpoint, errno, TREP_ERR_DEFAULT_OPTIONS);
    return TrEp_Push(stack, TREP_ERR_DEFAULT_OPTIONS, kOp, __LINE__);
  }
  // The state changes only after every call that can fail, so an OPEN endpoint has its options set
  // and its addresses known.
  endpoint->state = TREP_STATE_OPEN;
  endpoint->kind = TREP_KIND_ACTIVE;
  endpoint->localAddress = local.sin_addr.s_addr;
  endpoint->localPort = local.sin_port;
  endpoint->peerAddress = peer.sin_addr.s_addr;
  endpoint->peerPort = peer.sin_port;
  return 0;
}

namespace {

// Common body of the two mode setters; the operation's name is passed in so that error records
// show the public call.
int setMode(TrEndPoint* endpoint, bool blocking, const char* operation, ERRLIB_ErrorStack* stack) {
  if (endpoint == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, operation, __LINE__);
  /* Before the open only the flag matters: ActiveOpen sets the new socket's mode from it. */
  if (endpoint->kind == TREP_KIND_NONE && endpoint->state == TREP_STATE_NEW) {
    if (blocking) endpoint->flags |= TREP_FLAG_BLOCKING;
    else endpoint->flags &= ~TREP_FLAG_BLOCKING;
    return 0;
  }
  if (isReleasable(endpoint->state)) return TrEp_Push(stack, TREP_ERR_STATE, operation, __LINE__);
  int failed = blocking ? GNSKT_Blocking(endpoint->socket, stack) : GNSKT_NonBlocking(endpoint->socket, stack);
  // The flag changes only after the socket did, so a failed call leaves the two in agreement.
  if (failed != 0) return TrEp_Push(stack, TREP_ERR_SOCKET_CALL, operation, __LINE__);
  if (blocking) endpoint->flags |= TREP_FLAG_BLOCKING;
  else endpoint->flags &= ~TREP_FLAG_BLOCKING;
  return 0;
}

}  // namespace

int TrEndPoint_SetBlocking(TrEndPoint* endpoint, ERRLIB_ErrorStack* stack) {
  return setMode(endpoint, true, "TrEndPoint_SetBlocking", stack);
}

int TrEndPoint_SetNonBlocking(TrEndPoint* endpoint, ERRLIB_ErrorStack* stack) {
  return setMode(endpoint, false, "TrEndPoint_SetNonBlocking", stack);
}

// Lends the descriptor; the endpoint still owns and closes it. After a failure the call succeeds
// but yields GNSKT_NO_SOCKET.
int TrEndPoint_GetId(const TrEndPoint* endpoint, GNSKT_Socket* socket, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_GetId";
  if (endpoint == nullptr || socket == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (endpoint->state == TREP_STATE_NEW) return TrEp_Push(stack, TREP_ERR_STATE, kOp, __LINE__);
  *socket = endpoint->socket;
  return 0;
}

// Gives one open connection its own SSL context, for example after a plain exchange. No bytes are
// sent here. A second context is refused.
int TrEndPoint_SetTls(TrEndPoint* endpoint, CVSSL_Context* context, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_SetTls";
  if (endpoint == nullptr || context == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (endpoint->kind != TREP_KIND_ACCEPTED && endpoint->kind != TREP_KIND_ACTIVE)
    return TrEp_Push(stack, TREP_ERR_KIND, kOp, __LINE__);
  if (endpoint->state != TREP_STATE_OPEN) return TrEp_Push(stack, TREP_ERR_STATE, kOp, __LINE__);
  if (endpoint->ownTls != nullptr) return TrEp_Push(stack, TREP_ERR_SSL, kOp, __LINE__);
  endpoint->ownTls = context;
  // With SSL on the manager, Create has already chosen the SSL pair.
  if (endpoint->manager == nullptr || endpoint->manager->tls == nullptr) {
    endpoint->send = TrEpSslSend;
    endpoint->recv = TrEpSslRecv;
  }
  return 0;
}

int TrEndPoint_GetTlsInfo(TrEndPoint* endpoint, CVSSL_ConnectionInfo* info, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_GetTlsInfo";
  if (endpoint == nullptr || info == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (endpoint->state != TREP_STATE_OPEN) return TrEp_Push(stack, TREP_ERR_STATE, kOp, __LINE__);
  // A context alone is not enough: the SSL connection itself must exist before it can be
  // described.
  if (endpoint->tlsConnection == nullptr) return TrEp_Push(stack, TREP_ERR_NO_SSL_CONNECTION, kOp, __LINE__);
  if (TrEpSslGetInfo(endpoint, info, stack) != 0) return TrEp_Push(stack, TREP_ERR_SSL, kOp, __LINE__);
  return 0;
}
