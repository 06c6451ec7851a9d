/*
** bufmgr: message buffers handed out by a started manager, counted so that a manager with
** buffers outstanding cannot be destroyed.
*/
#include "vobb/bufmgr.h"

#include "vobb/memmgr.h"

namespace {

int fail(ERRLIB_ErrorStack* stack, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_BUFFER, nullptr, nullptr, function, nullptr);
  return 1;
}

/* Runs `work` under the manager's section when the manager is started.  Leaving the section
** after the work has been done can still fail: then 7 and result 1, the work stands. */
template <typename Work>
int underLock(BUFMGR_Manager* manager, const char* function, ERRLIB_ErrorStack* stack, Work work) {
  if (CRSEC_Enter(&manager->section, stack) != 0) return fail(stack, BUFMGR_ERR_LOCK, function);
  int rc = manager->state == BUFMGR_STATE_STARTED ? work() : fail(stack, BUFMGR_ERR_STATE, function);
  if (CRSEC_Leave(&manager->section, stack) != 0) return fail(stack, BUFMGR_ERR_LOCK, function);
  return rc;
}

}  // namespace

int BUFMGR_Create(CNTXT_Context* parent, BUFMGR_Manager** manager, ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "BUFMGR_Create";
  if (parent == nullptr || manager == nullptr) return fail(stack, BUFMGR_ERR_NULL, kFunction);
  *manager = nullptr;
  auto* made = static_cast<BUFMGR_Manager*>(MMFLAT_CALLOC(sizeof(BUFMGR_Manager), stack));
  if (made == nullptr) return fail(stack, BUFMGR_ERR_MEMORY, kFunction);
  made->state = BUFMGR_STATE_CREATED;
  const COLL_ArrayParams params{5, 5};
  if (COLL_Alloc(&made->buffers, COLL_KIND_ARRAY, &params, stack) != 0) {
    MMFLAT_FREE(made, stack);
    return fail(stack, BUFMGR_ERR_COLLECTION, kFunction);
  }
  if (CNTXT_New(parent, CNTXT_TYPE_BUFFER_MANAGER, made, 0, &made->node, &made->index, stack) != 0) {
    COLL_Free(made->buffers, stack);
    MMFLAT_FREE(made, stack);
    return fail(stack, BUFMGR_ERR_CONTEXT, kFunction);
  }
  if (CRSEC_Init(&made->section, stack) != 0) {
    CNTXT_Free(made->node, CNTXT_FREE_RECURSIVE, stack);
    COLL_Free(made->buffers, stack);
    MMFLAT_FREE(made, stack);
    return fail(stack, BUFMGR_ERR_LOCK, kFunction);
  }
  *manager = made;
  return 0;
}

int BUFMGR_Start(BUFMGR_Manager* manager, ERRLIB_ErrorStack* stack) {
  if (manager == nullptr) return fail(stack, BUFMGR_ERR_NULL, "BUFMGR_Start");
  if (manager->state != BUFMGR_STATE_CREATED) return fail(stack, BUFMGR_ERR_STATE, "BUFMGR_Start");
  manager->state = BUFMGR_STATE_STARTED;
  return 0;
}

int BUFMGR_Stop(BUFMGR_Manager* manager, ERRLIB_ErrorStack* stack) {
  if (manager == nullptr) return fail(stack, BUFMGR_ERR_NULL, "BUFMGR_Stop");
  if (manager->state != BUFMGR_STATE_STARTED) return fail(stack, BUFMGR_ERR_STATE, "BUFMGR_Stop");
  manager->state = BUFMGR_STATE_STOPPED;
  return 0;
}

int BUFMGR_Destroy(BUFMGR_Manager* manager, ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "BUFMGR_Destroy";
  if (manager == nullptr) return fail(stack, BUFMGR_ERR_NULL, kFunction);
  if (manager->state != BUFMGR_STATE_CREATED && manager->state != BUFMGR_STATE_STOPPED)
    return fail(stack, BUFMGR_ERR_STATE, kFunction);
  if (manager->bufferCount != 0) return fail(stack, BUFMGR_ERR_BUFFERS_LEFT, kFunction);
  COLL_Free(manager->buffers, stack);
  CNTXT_Free(manager->node, CNTXT_FREE_RECURSIVE, stack);
  CRSEC_Delete(&manager->section, stack);
  MMFLAT_FREE(manager, stack);
  return 0;
}

int BUFMGR_Buf_Alloc(BUFMGR_Manager* manager, BUFMGR_Buf** buffer, uint32_t size, ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "BUFMGR_Buf_Alloc";
  if (manager == nullptr || buffer == nullptr) return fail(stack, BUFMGR_ERR_NULL, kFunction);
  *buffer = nullptr;
  if (size == 0) return fail(stack, BUFMGR_ERR_SIZE, kFunction);
  return underLock(manager, kFunction, stack, [&]() {
    auto* made = static_cast<BUFMGR_Buf*>(MMFLAT_CALLOC(sizeof(BUFMGR_Buf), stack));
    if (made == nullptr) return fail(stack, BUFMGR_ERR_MEMORY, kFunction);
    made->data = static_cast<uint8_t*>(MMFLAT_MALLOC(size, stack));
    if (made->data == nullptr) {
      MMFLAT_FREE(made, stack);
      return fail(stack, BUFMGR_ERR_MEMORY, kFunction);
    }
    made->manager = manager;
    made->capacity = size;
    made->payloadLength = size;
    ++manager->bufferCount;
    *buffer = made;
    return 0;
  });
}

int BUFMGR_Buf_Resize(BUFMGR_Buf* buffer, uint32_t size, ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "BUFMGR_Buf_Resize";
  if (buffer == nullptr || buffer->manager == nullptr) return fail(stack, BUFMGR_ERR_NULL, kFunction);
  if (size == 0) return fail(stack, BUFMGR_ERR_SIZE, kFunction);
  if (static_cast<uint64_t>(buffer->payloadOffset) + buffer->payloadLength > size)
    return fail(stack, BUFMGR_ERR_SIZE, kFunction);
  return underLock(buffer->manager, kFunction, stack, [&]() {
    auto* moved = static_cast<uint8_t*>(MMFLAT_REALLOC(buffer->data, size, stack));
    if (moved == nullptr) return fail(stack, BUFMGR_ERR_MEMORY, kFunction);
    buffer->data = moved;
    buffer->capacity = size;
    return 0;
  });
}

int BUFMGR_Buf_Free(BUFMGR_Buf* buffer, ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "BUFMGR_Buf_Free";
  if (buffer == nullptr || buffer->manager == nullptr) return fail(stack, BUFMGR_ERR_NULL, kFunction);
  BUFMGR_Manager* manager = buffer->manager;
  return underLock(manager, kFunction, stack, [&]() {
    MMFLAT_FREE(buffer->data, stack);
    MMFLAT_FREE(buffer, stack);
    --manager->bufferCount;
    return 0;
  });
}
