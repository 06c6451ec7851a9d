/*
** treptls: the endpoint's calls into the SSL layer, through the operations it registered (see
** treptls.h); without one they report that SSL is not available.
*/
#include "vonet/treptls.h"

#include <atomic>
#include <cstring>

namespace {

// Forwards an endpoint's SSL calls to a table of functions registered at run time, so the endpoint
// code needs no direct link to an SSL library. Each call loads the table pointer once and checks
// the entry it needs; without it, calls that return a result code fail with TREP_ERR_SSL, while
// the pending and size queries answer false and 0. TrEndPoint_SetTlsPeer stands apart and only
// stores the host and handshake limit in the endpoint.
constexpr const char* kNotAvailable = "SSL is not available";

// Atomic, so threads using different endpoints can read it while it is being set. Callers test and
// use one loaded copy, never two separate loads.
std::atomic<const TREP_SslLayer*> registered{nullptr};

// Either output may be null, for callers without such a result. The platform error is 0 because no
// system call failed.
int notAvailable(int32_t* platformError, uint32_t* errorCode, const char* operation, ERRLIB_ErrorStack* stack) {
  ERRLIB_PUSH(stack, TREP_ERR_SSL, ERRLIB_ORIGIN_TRANSPORT, kNotAvailable, nullptr, operation, nullptr);
  if (platformError != nullptr) *platformError = 0;
  if (errorCode != nullptr) *errorCode = TREP_ERR_SSL;
  return 1;
}

}  // namespace

// Only the pointer is kept, so the table must outlive its use. Null takes the layer away again.
void TrEp_SetSslLayer(const TREP_SslLayer* layer) { registered.store(layer); }

int TrEpSslSend(TrEndPoint* endpoint, const void* bytes, size_t length, uint32_t* status, size_t* count,
                int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack) {
  const TREP_SslLayer* layer = registered.load();
  if (layer == nullptr || layer->send == nullptr) return notAvailable(platformError, errorCode, "TrEpSslSend", stack);
  return layer->send(endpoint, bytes, length, status, count, platformError, errorCode, stack);
}

int TrEpSslRecv(TrEndPoint* endpoint, void* buffer, size_t length, uint32_t* status, size_t* count,
                int32_t* platformError, uint32_t* errorCode, ERRLIB_ErrorStack* stack) {
  const TREP_SslLayer* layer = registered.load();
  if (layer == nullptr || layer->recv == nullptr) return notAvailable(platformError, errorCode, "TrEpSslRecv", stack);
  return layer->recv(endpoint, buffer, length, status, count, platformError, errorCode, stack);
}

int TrEpSslClose(TrEndPoint* endpoint, uint32_t* code, ERRLIB_ErrorStack* stack) {
  // A plain endpoint has nothing to close, so it succeeds even when no layer is registered.
  if (endpoint->tlsConnection == nullptr) return 0;
  const TREP_SslLayer* layer = registered.load();
  if (layer == nullptr || layer->close == nullptr) return notAvailable(nullptr, code, "TrEpSslClose", stack);
  return layer->close(endpoint, code, stack);
}

int TrEpSslDestroy(TrEndPoint* endpoint, ERRLIB_ErrorStack* stack) {
  if (endpoint->tlsConnection == nullptr) return 0;
  const TREP_SslLayer* layer = registered.load();
  if (layer == nullptr || layer->destroy == nullptr) return notAvailable(nullptr, nullptr, "TrEpSslDestroy", stack);
  return layer->destroy(endpoint, stack);
}

int TrEpSslGetInfo(TrEndPoint* endpoint, CVSSL_ConnectionInfo* info, ERRLIB_ErrorStack* stack) {
  const TREP_SslLayer* layer = registered.load();
  if (layer == nullptr || layer->getInfo == nullptr) return notAvailable(nullptr, nullptr, "TrEpSslGetInfo", stack);
  return layer->getInfo(endpoint, info, stack);
}

// Pushes no error record: a null endpoint, a plain one or a missing function simply gives false.
bool TrEpSslPending(const TrEndPoint* endpoint) {
  if (endpoint == nullptr || endpoint->tlsConnection == nullptr) return false;
  const TREP_SslLayer* layer = registered.load();
  return layer != nullptr && layer->pending != nullptr && layer->pending(endpoint);
}

size_t TrEpSslInfoSize() {
  const TREP_SslLayer* layer = registered.load();
  return layer != nullptr ? layer->infoSize : 0;
}

int TrEndPoint_SetTlsPeer(TrEndPoint* endpoint, const char* host, size_t length, int32_t handshakeSeconds,
                          ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_SetTlsPeer";
  if (endpoint == nullptr || (host == nullptr && length != 0)) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  // A length of 255 still fits, as tlsHost has 256 bytes and the terminator then goes to index
  // 255. All checks come before the first write, so a refused call keeps the earlier values.
  if (length > TREP_HOST_MAX) return TrEp_Push(stack, TREP_ERR_VALUE_LONG, kOp, __LINE__);
  if (handshakeSeconds < 0) return TrEp_Push(stack, TREP_ERR_TIMEOUT_VALUE, kOp, __LINE__);
  // The host may be null when the length is 0, and memcpy must not be given a null pointer even
  // then. The result is an empty host.
  if (length != 0) std::memcpy(endpoint->tlsHost, host, length);
  endpoint->tlsHost[length] = '\0';
  endpoint->tlsHandshakeSeconds = handshakeSeconds;
  return 0;
}
