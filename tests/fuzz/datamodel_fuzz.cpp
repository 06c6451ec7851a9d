// Fuzz target for the data-model file reader.  The input is a data-model file as an
// administrator's disk could hold it.  Whatever it holds, the reader either refuses it with a
// record or gives a model; a model it gives is written again, and when the writer takes it the
// text must read back to a model that writes the very same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "VOCV/vodm.h"

#define REQUIRE(condition)                                                                  \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      std::fprintf(stderr, "datamodel_fuzz:%d: %s does not hold\n", __LINE__, #condition);  \
      std::abort();                                                                         \
    }                                                                                       \
  } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ERRLIB_ErrorStack* stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) return 0;
  VORNDM_Handle* model = nullptr;
  int rc = VORNDM_INI_LoadFromText(reinterpret_cast<const char*>(data), size, &model, stack);
  int32_t records = 0;
  ERRLIB_ErrorStack_GetCount(stack, &records);
  REQUIRE(rc == 0 ? model != nullptr : model == nullptr && records > 0);
  if (model != nullptr) {
    std::string text;
    if (VORNDM_INI_SaveToText(model, &text, stack) == 0) {
      VORNDM_Handle* again = nullptr;
      REQUIRE(VORNDM_INI_LoadFromText(text.data(), text.size(), &again, stack) == 0);
      std::string second;
      REQUIRE(VORNDM_INI_SaveToText(again, &second, stack) == 0);
      REQUIRE(text == second);
      VORNDM_Destroy(again, stack);
    }
    VORNDM_Destroy(model, stack);
  }
  ERRLIB_ErrorStack_Destroy(stack);
  return 0;
}
