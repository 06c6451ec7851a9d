// Fuzz target: a received message through the framing readers and then the session-body
// readers, the way the framed transport takes one apart.  The first input byte chooses the
// receiving side and whether a continuation fragment is awaited; the rest is the message.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vobb/errlib.h"
#include "vonet/pktlib.h"
#include "vonet/spdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  ERRLIB_ErrorStack* stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) return 0;
  PKTLIB_Cntxt* context = nullptr;
  if (PKTLIB_Create(&context, mode & 1, stack) == 0) {
    // An exactly sized block, so any read past the message is a sanitizer error.
    auto* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(bytes, data, size);
    BUFMGR_Buf buffer{nullptr, bytes, static_cast<uint32_t>(size), 0, static_cast<uint32_t>(size), 0};
    if (PKTLIB_Protocol_Get(context, &buffer, stack) == 0 &&
        PKTLIB_Header_Get(context, &buffer, (mode >> 1) & 1, stack) == 0 &&
        PKTLIB_Message_Get(context, &buffer, stack) == 0) {
      SPDU_SessionKey key{};
      if (SPDU_SessionKey_Get(&buffer, &key, stack) == 0) {
        SPDU_Params record{};
        SPDU_Param_Get(&buffer, &record, stack);
        SPDU_Param_FreeDataBlock(&record, stack);
        SPDU_SessionKey_Free(&key, stack);
      }
    }
    std::free(bytes);
    PKTLIB_Destroy(context, stack);
  }
  ERRLIB_ErrorStack_Destroy(stack);
  return 0;
}
