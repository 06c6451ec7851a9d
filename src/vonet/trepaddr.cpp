/*
** trepaddr: an endpoint's addresses as the 6-byte binary form (address, port; network order)
** and any such pair as text, numeric or with host and service names.
*/
#include <arpa/inet.h>

#include <cstring>

#include "vobb/glib.h"
#include "vobb/memmgr.h"
#include "vonet/treptcp.h"

namespace {

constexpr size_t kHostArea = 255;

const char* separatorOf(uint32_t form) {
  switch (form) {
    case TREP_ADDR_FORM_COLON: return ":";
    case TREP_ADDR_FORM_TWO_DOTS: return "..";
    case TREP_ADDR_FORM_DOT: return ".";
    default: return "";
  }
}

/* Drops the records pushed since the stack held `before` of them, and only those. */
void dropRecordsAbove(ERRLIB_ErrorStack* stack, int32_t before) {
  int32_t count = 0;
  while (ERRLIB_ErrorStack_GetCount(stack, &count) == 0 && count > before) {
    ERRLIB_Error* record = nullptr;
    if (ERRLIB_ErrorStack_PopLast(stack, &record) != 0) break;
    ERRLIB_Error_Destroy(record, stack);
  }
}

}  // namespace

int TrEndPoint_LocalAddrBin_Get(const TrEndPoint* endpoint, uint8_t* buffer, size_t size, size_t* length,
                                ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_LocalAddrBin_Get";
  if (endpoint == nullptr || buffer == nullptr || length == nullptr)
    return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (endpoint->kind != TREP_KIND_ACCEPTED && endpoint->kind != TREP_KIND_ACTIVE)
    return TrEp_Push(stack, TREP_ERR_KIND, kOp, __LINE__);
  if (size == 0) return TrEp_Push(stack, TREP_ERR_VALUE_EMPTY, kOp, __LINE__);
  if (size < TREP_ADDR_BIN_SIZE) {
    *length = TREP_ADDR_BIN_SIZE;
    return TrEp_Push(stack, TREP_ERR_BUFFER_SMALL, kOp, __LINE__);
  }
  std::memcpy(buffer, &endpoint->localAddress, 4);
  std::memcpy(buffer + 4, &endpoint->localPort, 2);
  *length = TREP_ADDR_BIN_SIZE;
  return 0;
}

int TrEndPoint_AddrStr_Get(const uint8_t* addressAndPort, uint32_t form, uint32_t mode, char* buffer, size_t size,
                           size_t* length, ERRLIB_ErrorStack* stack) {
  static const char* const kOp = "TrEndPoint_AddrStr_Get";
  if (buffer == nullptr || addressAndPort == nullptr) return TrEp_Push(stack, TREP_ERR_ARGUMENT, kOp, __LINE__);
  if (size == 0) return TrEp_Push(stack, TREP_ERR_VALUE_EMPTY, kOp, __LINE__);
  if (form < TREP_ADDR_FORM_HOST || form > TREP_ADDR_FORM_DOT)
    return TrEp_Push(stack, TREP_ERR_ADDRESS_FORM, kOp, __LINE__);
  if (mode != TREP_ADDR_MODE_NUMERIC && mode != TREP_ADDR_MODE_NAMES)
    return TrEp_Push(stack, TREP_ERR_ADDRESS_MODE, kOp, __LINE__);
  uint32_t address = 0;
  uint16_t port = 0;
  std::memcpy(&address, addressAndPort, 4);
  std::memcpy(&port, addressAndPort + 4, 2);

  char host[kHostArea];
  if (mode == TREP_ADDR_MODE_NAMES) {
    if (GNSKT_Addr_In2Str(address, host, sizeof host, stack) != 0)
      return TrEp_Push(stack, TREP_ERR_SOCKET_CALL, kOp, __LINE__);
  } else {
    in_addr in{};
    in.s_addr = address;
    if (inet_ntop(AF_INET, &in, host, sizeof host) == nullptr)
      return TrEp_Push(stack, TREP_ERR_SOCKET_CALL, kOp, __LINE__);
  }

  char number[8];
  char* service = nullptr;   /* owned name from the services database */
  const char* portText = "";
  if (form != TREP_ADDR_FORM_HOST) {
    GLIB_SNPrintf(number, sizeof number, "%u", static_cast<unsigned>(ntohs(port)));
    portText = number;
    if (mode == TREP_ADDR_MODE_NAMES) {
      int32_t before = 0;
      ERRLIB_ErrorStack_GetCount(stack, &before);
      if (GNSKT_ServiceName_Get(port, "tcp", &service, stack) == 0) {
        portText = service;
      } else {
        ERRLIB_Error* newest = nullptr;
        int32_t id = ERRLIB_ErrorStack_PeekLast(stack, &newest) == 0 ? newest->Id : 0;
        if (id != GNSKT_ERR_LOOKUP && id != 6) return 1;
        /* An unregistered port is printed as its number; the look-up's records are dropped,
        ** the caller's stay. */
        dropRecordsAbove(stack, before);
      }
    }
  }

  const char* separator = separatorOf(form);
  size_t hostLength = std::strlen(host);
  size_t separatorLength = std::strlen(separator);
  size_t portLength = std::strlen(portText);
  size_t total = hostLength + separatorLength + portLength;
  if (length != nullptr) *length = total;
  int result = 0;
  if (total + 1 > size) {
    result = TrEp_Push(stack, TREP_ERR_BUFFER_SMALL, kOp, __LINE__);
  } else {
    std::memcpy(buffer, host, hostLength);
    std::memcpy(buffer + hostLength, separator, separatorLength);
    std::memcpy(buffer + hostLength + separatorLength, portText, portLength);
    buffer[total] = '\0';
  }
  MMFLAT_FREE(service, stack);
  return result;
}
