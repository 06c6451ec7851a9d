/*
** treptls: the endpoint's calls into the SSL layer; until that layer is built they report that
** SSL is not available (see treptls.h).
*/
#include "vonet/treptls.h"

namespace {

constexpr const char* kNotAvailable = "SSL is not available";

int notAvailable(int32_t* platformError, uint32_t* errorCode, const char* operation, ERRLIB_ErrorStack* stack) {
  ERRLIB_PUSH(stack, TREP_ERR_SSL, ERRLIB_ORIGIN_TRANSPORT, kNotAvailable, nullptr, operation, nullptr);
  if (platformError != nullptr) *platformError = 0;
  if (errorCode != nullptr) *errorCode = TREP_ERR_SSL;
  return 1;
}

}  // namespace

int TrEpSslSend(TrEndPoint*, const void*, size_t, uint32_t*, size_t*, int32_t* platformError, uint32_t* errorCode,
                ERRLIB_ErrorStack* stack) {
  return notAvailable(platformError, errorCode, "TrEpSslSend", stack);
}

int TrEpSslRecv(TrEndPoint*, void*, size_t, uint32_t*, size_t*, int32_t* platformError, uint32_t* errorCode,
                ERRLIB_ErrorStack* stack) {
  return notAvailable(platformError, errorCode, "TrEpSslRecv", stack);
}

int TrEpSslClose(TrEndPoint* endpoint, uint32_t*, ERRLIB_ErrorStack*) {
  endpoint->tlsConnection = nullptr;
  return 0;
}

int TrEpSslDestroy(TrEndPoint* endpoint, ERRLIB_ErrorStack*) {
  endpoint->tlsConnection = nullptr;
  return 0;
}

int TrEpSslGetInfo(TrEndPoint*, CVSSL_ConnectionInfo*, ERRLIB_ErrorStack* stack) {
  return notAvailable(nullptr, nullptr, "TrEpSslGetInfo", stack);
}
