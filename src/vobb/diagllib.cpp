/*
** diagllib: diagnostic records kept in a cursor list.  The walks count the nodes first and never
** step past the last one, so a successful call leaves no end-of-list record on the stack.
*/
#include "vobb/diagllib.h"

#include <cstdio>

#include "vobb/memmgr.h"
#include "vobb/msgmgr.h"

namespace {

int nullArgument(ERRLIB_ErrorStack* stack, const char* function) {
  ERRLIB_PUSH(stack, MSGMGR_ERR_NULL_ARGUMENT, ERRLIB_ORIGIN_MESSAGE, nullptr, nullptr, function, nullptr);
  return 1;
}

}  // namespace

int DIAGL_Create(DIAGL_List** list, ERRLIB_ErrorStack* stack) {
  if (list == nullptr) return nullArgument(stack, "DIAGL_Create");
  *list = nullptr;
  return LIST_Create(list, stack);
}

int DIAGL_AddRecord(DIAGL_List* list, size_t textCapacity, DIAGL_Record** record, ERRLIB_ErrorStack* stack) {
  if (record == nullptr) return nullArgument(stack, "DIAGL_AddRecord");
  *record = nullptr;
  int32_t count = 0;
  if (LIST_Count(list, &count, stack) != 0) return 1;
  if (textCapacity > MMFLAT_MAX_BLOCK - sizeof(DIAGL_Record)) {
    /* Recorded as the allocator records a refused size: the emergency record. */
    char params[32];
    std::snprintf(params, sizeof params, "%zu", textCapacity);
    ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, 1, ERRLIB_ORIGIN_MEMORY, nullptr, "calloc", __FILE__,
                           __LINE__, params);
    return 1;
  }
  DIAGL_Record* made =
      static_cast<DIAGL_Record*>(MMFLAT_CALLOC(sizeof(DIAGL_Record) + textCapacity, stack));
  if (made == nullptr) return 1;
  made->text = textCapacity > 0 ? reinterpret_cast<char*>(made + 1) : nullptr;
  made->textCapacity = textCapacity;
  made->recordNumber = static_cast<uint32_t>(count) + 1;
  /* Append at the end whatever the cursor: a walk may have left it anywhere. */
  if (count > 0 && LIST_Last(list, nullptr, stack) != 0) {
    MMFLAT_FREE(made, stack);
    return 1;
  }
  if (LIST_InsertAfter(list, made, stack) != 0) {
    MMFLAT_FREE(made, stack);
    return 1;
  }
  *record = made;
  return 0;
}

int DIAGL_FindByNumber(DIAGL_List* list, uint32_t recordNumber, uint8_t* found, DIAGL_Record** record,
                       ERRLIB_ErrorStack* stack) {
  if (found == nullptr || record == nullptr) return nullArgument(stack, "DIAGL_FindByNumber");
  *found = 0;
  *record = nullptr;
  int32_t count = 0;
  if (LIST_Count(list, &count, stack) != 0) return 1;
  for (int32_t n = 0; n < count; ++n) {
    void* payload = nullptr;
    if ((n == 0 ? LIST_First(list, &payload, stack) : LIST_Next(list, &payload, stack)) != 0) return 1;
    DIAGL_Record* candidate = static_cast<DIAGL_Record*>(payload);
    if (candidate != nullptr && candidate->recordNumber == recordNumber) {
      *found = 1;
      *record = candidate;
      return 0;
    }
  }
  return 0;
}

int DIAGL_Clear(DIAGL_List* list, ERRLIB_ErrorStack* stack) {
  int32_t count = 0;
  int result = LIST_Count(list, &count, stack);
  if (result != 0) return result;
  if (count > 0 && (result = LIST_First(list, nullptr, stack)) != 0) return result;
  /* Each delete moves the cursor to the following node, so the walk takes the list from the front. */
  for (int32_t n = 0; n < count; ++n) {
    void* payload = nullptr;
    int code = LIST_Current(list, &payload, stack);
    if (code != 0) {
      if (result == 0) result = code;
      break;
    }
    MMFLAT_FREE(payload, stack);
    code = LIST_Delete(list, stack);
    if (code != 0) {
      if (result == 0) result = code;
      break;
    }
  }
  return result;
}

int DIAGL_Destroy(DIAGL_List* list, ERRLIB_ErrorStack* stack) {
  if (list == nullptr) return nullArgument(stack, "DIAGL_Destroy");
  int cleared = DIAGL_Clear(list, stack);
  int destroyed = LIST_Destroy(list, stack);
  return cleared != 0 || destroyed != 0 ? 1 : 0;
}
