// Fuzz target: a session body (key, SPDU code, parameters, user data) through the SPDU readers,
// and a record read successfully written back again.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vobb/errlib.h"
#include "vonet/spdu.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ERRLIB_ErrorStack* stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) return 0;
  auto* bytes = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(bytes, data, size);
  BUFMGR_Buf buffer{nullptr, bytes, static_cast<uint32_t>(size), 0, static_cast<uint32_t>(size), 0};
  SPDU_SessionKey key{};
  if (SPDU_SessionKey_Get(&buffer, &key, stack) == 0) {
    SPDU_Params record{};
    if (SPDU_Param_Get(&buffer, &record, stack) == 0) {
      // What was read must write again into room of the largest header.
      uint8_t out[128];
      BUFMGR_Buf rebuilt{nullptr, out, sizeof out, sizeof out, 0, 0};
      if (SPDU_Param_Put(&rebuilt, &record, stack) == 0) SPDU_SessionKey_Put(&rebuilt, &key, stack);
    }
    SPDU_Param_FreeDataBlock(&record, stack);
    SPDU_SessionKey_Free(&key, stack);
  }
  std::free(bytes);
  ERRLIB_ErrorStack_Destroy(stack);
  return 0;
}
