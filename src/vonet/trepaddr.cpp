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

/* Moves every record of one stack onto another, oldest first (an out-of-memory record goes to
** the target's emergency record, as it would have directly). */
void moveRecords(ERRLIB_ErrorStack* from, ERRLIB_ErrorStack* to) {
  ERRLIB_Error* record = nullptr;
  while (ERRLIB_ErrorStack_PopFirst(from, &record) == 0) {
    ERRLIB_ErrorStack_Push(to, record->Severity, record->Id, record->Origin, record->Description,
                           record->FromFunction, record->InFunction, record->Line, record->Params);
    ERRLIB_Error_Destroy(record, from);
  }
}

/* The service name of a port, or else its number; 1 only when the look-up failed for another
** reason than an unregistered port.  The look-up runs on a stack of its own, so that the records
** of an unregistered port can be dropped without touching any record of the caller's. */
int portText(uint16_t port, char** service, bool* useNumber, ERRLIB_ErrorStack* stack) {
  ERRLIB_ErrorStack* scratch = nullptr;
  if (ERRLIB_ErrorStack_Create(&scratch) != 0)
    return TrEp_Push(stack, TREP_ERR_NO_MEMORY, "TrEndPoint_AddrStr_Get", __LINE__);
  int result = 0;
  *useNumber = false;
  if (GNSKT_ServiceName_Get(port, "tcp", service, scratch) != 0) {
    int32_t id = scratch->count > 0 && !scratch->emergencySet ? scratch->list[scratch->count - 1]->Id : 0;
    if (id == GNSKT_ERR_LOOKUP || id == 6) {
      *useNumber = true;
    } else {
      moveRecords(scratch, stack);
      result = 1;
    }
  }
  ERRLIB_ErrorStack_Destroy(scratch);
  return result;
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
  const char* portPart = "";
  if (form != TREP_ADDR_FORM_HOST) {
    GLIB_SNPrintf(number, sizeof number, "%u", static_cast<unsigned>(ntohs(port)));
    portPart = number;
    bool useNumber = true;
    if (mode == TREP_ADDR_MODE_NAMES && portText(port, &service, &useNumber, stack) != 0) return 1;
    if (!useNumber) portPart = service;
  }

  const char* separator = separatorOf(form);
  size_t hostLength = std::strlen(host);
  size_t separatorLength = std::strlen(separator);
  size_t portLength = std::strlen(portPart);
  size_t total = hostLength + separatorLength + portLength;
  if (length != nullptr) *length = total;
  int result = 0;
  if (total + 1 > size) {
    result = TrEp_Push(stack, TREP_ERR_BUFFER_SMALL, kOp, __LINE__);
  } else {
    std::memcpy(buffer, host, hostLength);
    std::memcpy(buffer + hostLength, separator, separatorLength);
    std::memcpy(buffer + hostLength + separatorLength, portPart, portLength);
    buffer[total] = '\0';
  }
  MMFLAT_FREE(service, stack);
  return result;
}
