/*
** errlib: the error stack.  See errlib.h for the contract; the notes here are about the parts
** that must never allocate (the emergency record) and about ownership of popped records.
*/
#include "vobb/errlib.h"

#include <strings.h>

#include <cstring>
#include <ctime>

#include "vobb/memmgr.h"

namespace {

// Keeps failure records in a growing list of pointers, plus one emergency record embedded in the
// stack. Push writes memory failures into the emergency record, whose buffers are allocated with
// the stack, and adds other failures to the list as allocated copies. The pop calls hand out a
// pending emergency record before the list, and the caller gives what it popped to
// ERRLIB_Error_Destroy. Nothing here locks, so threads sharing a stack must serialise their calls.
constexpr int32_t kInitialCapacity = 20;
constexpr int32_t kGrowth = 10;

uint32_t now() { return static_cast<uint32_t>(std::time(nullptr)); }

/* Copies at most the first `max` bytes of text into a buffer of max + 1 bytes. */
void copyHead(char* buffer, const char* text, size_t max) {
  size_t length = std::strlen(text);
  if (length > max) length = max;
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

/* Keeps the tail: of a source path the end is the useful part. */
void copyTail(char* buffer, const char* text, size_t max) {
  size_t length = std::strlen(text);
  // With max 50, a path of 60 characters is copied from offset 10.
  const char* start = length > max ? text + (length - max) : text;
  copyHead(buffer, start, max);
}

// Wipes the texts but keeps the buffers for the next use. Origin stays as it is, because
// ERRLIB_Error_Destroy recognises the record by it.
void blankEmergency(ERRLIB_Error* record) {
  record->Severity = 0;
  record->Id = 0;
  record->Line = 0;
  std::memset(record->Description, 0, ERRLIB_EMERGENCY_TEXT_SIZE);
  std::memset(record->FromFunction, 0, ERRLIB_EMERGENCY_TEXT_SIZE);
  std::memset(record->InFunction, 0, ERRLIB_EMERGENCY_TEXT_SIZE);
  std::memset(record->Params, 0, ERRLIB_EMERGENCY_PARAMS_SIZE);
}

// Writes only into buffers that exist since creation, so it works when no memory is left. There is
// one slot: a second memory failure before the pop reuses it.
void pushEmergency(ERRLIB_ErrorStack* stack, int32_t severity, int32_t id, const char* description,
                   const char* fromFunction, const char* inFunction, int32_t line, const char* params) {
  ERRLIB_Error* record = &stack->emergency;
  constexpr size_t textMax = ERRLIB_EMERGENCY_TEXT_SIZE - 1;
  record->Severity = severity;
  record->Id = id;
  record->Origin = ERRLIB_ORIGIN_MEMORY;
  record->Line = line;
  record->Time = now();
  if (description != nullptr) copyHead(record->Description, description, textMax);
  if (fromFunction != nullptr) copyHead(record->FromFunction, fromFunction, textMax);
  if (inFunction != nullptr) copyTail(record->InFunction, inFunction, textMax);
  if (params != nullptr) copyHead(record->Params, params, ERRLIB_EMERGENCY_PARAMS_SIZE - 1);
  stack->emergencySet = 1;
}

// Only for records that Push allocated; the emergency record is part of the stack and must not
// come here.
void freeListRecord(ERRLIB_Error* record, ERRLIB_ErrorStack* stack) {
  MMFLAT_FREE(record->Description, stack);
  MMFLAT_FREE(record->FromFunction, stack);
  MMFLAT_FREE(record->InFunction, stack);
  MMFLAT_FREE(record->Params, stack);
  MMFLAT_FREE(record, stack);
}

/* Owned copy of an optional text; false only when a copy was needed and failed. */
bool copyText(char** slot, const char* text, ERRLIB_ErrorStack* stack) {
  if (text == nullptr) return true;
  *slot = MMFLAT_STRDUP(text, stack);
  return *slot != nullptr;
}

bool isEmpty(const ERRLIB_ErrorStack* stack) { return stack->count == 0 && !stack->emergencySet; }

// A null given name matches anything, while a given name does not match a record without one.
bool equalNoCase(const char* given, const char* held) {
  return given == nullptr || (held != nullptr && strcasecmp(given, held) == 0);
}

}  // namespace

int ERRLIB_ErrorStack_Create(ERRLIB_ErrorStack** out) {
  if (out == nullptr) return 1;
  auto* stack = static_cast<ERRLIB_ErrorStack*>(MMFLAT_CALLOC(sizeof(ERRLIB_ErrorStack), nullptr));
  if (stack == nullptr) return 1;
  stack->capacity = kInitialCapacity;
  stack->emergency.Origin = ERRLIB_ORIGIN_MEMORY;
  stack->list = static_cast<ERRLIB_Error**>(MMFLAT_CALLOC(sizeof(ERRLIB_Error*) * kInitialCapacity, nullptr));
  stack->emergency.Description = static_cast<char*>(MMFLAT_CALLOC(ERRLIB_EMERGENCY_TEXT_SIZE, nullptr));
  stack->emergency.FromFunction = static_cast<char*>(MMFLAT_CALLOC(ERRLIB_EMERGENCY_TEXT_SIZE, nullptr));
  stack->emergency.InFunction = static_cast<char*>(MMFLAT_CALLOC(ERRLIB_EMERGENCY_TEXT_SIZE, nullptr));
  stack->emergency.Params = static_cast<char*>(MMFLAT_CALLOC(ERRLIB_EMERGENCY_PARAMS_SIZE, nullptr));
  // All five allocations are checked together; on failure the stack is given up and *out stays
  // untouched.
  if (stack->list == nullptr || stack->emergency.Description == nullptr || stack->emergency.FromFunction == nullptr ||
      stack->emergency.InFunction == nullptr || stack->emergency.Params == nullptr) {
    MMFLAT_FREE(stack->list, nullptr);
    MMFLAT_FREE(stack->emergency.Description, nullptr);
    MMFLAT_FREE(stack->emergency.FromFunction, nullptr);
    MMFLAT_FREE(stack->emergency.InFunction, nullptr);
    MMFLAT_FREE(stack->emergency.Params, nullptr);
    MMFLAT_FREE(stack, nullptr);
    return 1;
  }
  *out = stack;
  return 0;
}

int ERRLIB_ErrorStack_Push(ERRLIB_ErrorStack* stack, int32_t severity, int32_t id, int32_t origin,
                           const char* description, const char* fromFunction, const char* inFunction,
                           int32_t line, const char* params) {
  if (stack == nullptr) return 1;
  // A memory failure must be recorded without asking for memory, so it leaves before the first
  // allocation.
  if (origin == ERRLIB_ORIGIN_MEMORY) {
    pushEmergency(stack, severity, id, description, fromFunction, inFunction, line, params);
    return 0;
  }

  auto* record = static_cast<ERRLIB_Error*>(MMFLAT_CALLOC(sizeof(ERRLIB_Error), stack));
  if (record == nullptr) return 1;
  record->Time = now();
  record->Severity = severity;
  record->Id = id;
  record->Origin = origin;
  record->Line = line;
  if (!copyText(&record->Description, description, stack) || !copyText(&record->FromFunction, fromFunction, stack) ||
      !copyText(&record->InFunction, inFunction, stack) || !copyText(&record->Params, params, stack)) {
    freeListRecord(record, stack);
    return 1;
  }

  // First true at the 21st list record, when 20 slots become 30.
  if (stack->count == stack->capacity) {
    int32_t capacity = stack->capacity + kGrowth;
    auto* list = static_cast<ERRLIB_Error**>(MMFLAT_REALLOC(stack->list, sizeof(ERRLIB_Error*) * capacity, stack));
    // The result is held in a local until checked, so a failure leaves the stack's list pointer
    // and capacity unchanged.
    if (list == nullptr) {
      freeListRecord(record, stack);
      return 1;
    }
    // Slots past count are kept null; after the first growth this clears indexes 20 to 29.
    for (int32_t i = stack->capacity; i < capacity; ++i) list[i] = nullptr;
    stack->list = list;
    stack->capacity = capacity;
  }
  stack->list[stack->count++] = record;
  return 0;
}

int ERRLIB_ErrorStack_GetCount(const ERRLIB_ErrorStack* stack, int32_t* count) {
  if (stack == nullptr || count == nullptr) return 1;
  *count = stack->count + (stack->emergencySet ? 1 : 0);
  return 0;
}

// Takes the oldest list record unless the emergency record is pending. A list record then belongs
// to the caller, but the emergency record still lies inside the stack: its pointer must not
// outlive the stack, and a later memory failure writes over it.
int ERRLIB_ErrorStack_PopFirst(ERRLIB_ErrorStack* stack, ERRLIB_Error** record) {
  if (stack == nullptr || record == nullptr || isEmpty(stack)) return 1;
  if (stack->emergencySet) {
    stack->emergencySet = 0;
    *record = &stack->emergency;
    return 0;
  }
  *record = stack->list[0];
  // With 3 records, 2 pointers move down and slot 2 becomes null; with one record nothing moves.
  std::memmove(stack->list, stack->list + 1, sizeof(ERRLIB_Error*) * (stack->count - 1));
  stack->list[--stack->count] = nullptr;
  return 0;
}

// Takes the newest list record, but a pending emergency record goes first even if it was pushed
// earlier.
int ERRLIB_ErrorStack_PopLast(ERRLIB_ErrorStack* stack, ERRLIB_Error** record) {
  if (stack == nullptr || record == nullptr || isEmpty(stack)) return 1;
  if (stack->emergencySet) {
    stack->emergencySet = 0;
    *record = &stack->emergency;
    return 0;
  }
  *record = stack->list[stack->count - 1];
  stack->list[--stack->count] = nullptr;
  return 0;
}

// Shows what PopLast would take next; the stack keeps the record, so the caller must not destroy
// it.
int ERRLIB_ErrorStack_PeekLast(ERRLIB_ErrorStack* stack, ERRLIB_Error** record) {
  if (stack == nullptr || record == nullptr || isEmpty(stack)) return 1;
  *record = stack->emergencySet ? &stack->emergency : stack->list[stack->count - 1];
  return 0;
}

// Origin decides how a record ends: origin 2 is blanked in place, anything else is freed with its
// texts. Callers must therefore leave Origin alone in a popped record.
int ERRLIB_Error_Destroy(ERRLIB_Error* record, ERRLIB_ErrorStack* stack) {
  if (record == nullptr) return 1;
  if (record->Origin == ERRLIB_ORIGIN_MEMORY) {
    blankEmergency(record);
    return 0;
  }
  record->Line = 0;
  record->Origin = 0;
  freeListRecord(record, stack);
  return 0;
}

int ERRLIB_ErrorStack_Find(ERRLIB_ErrorStack* stack, int32_t severity, int32_t id, int32_t origin,
                           const char* fromFunction, const char* inFunction, int32_t* index,
                           ERRLIB_Error** record) {
  // The outputs are reset before the argument check, so a refused call leaves no stale result
  // either.
  if (index != nullptr) *index = -1;
  if (record != nullptr) *record = nullptr;
  if (stack == nullptr || index == nullptr) return 1;
  auto matches = [&](const ERRLIB_Error* r) {
    return r->Severity == severity && r->Id == id && r->Origin == origin && equalNoCase(fromFunction, r->FromFunction) &&
           equalNoCase(inFunction, r->InFunction);
  };
  // A pending emergency record does not shift the list positions below, so index 0 with a non-null
  // record means the oldest list record.
  if (stack->emergencySet && matches(&stack->emergency)) {
    *index = 0;
    return 0;
  }
  for (int32_t i = 0; i < stack->count; ++i) {
    if (stack->list[i] != nullptr && matches(stack->list[i])) {
      *index = i;
      if (record != nullptr) *record = stack->list[i];
      return 0;
    }
  }
  return 0;
}

int ERRLIB_ErrorStack_Clear(ERRLIB_ErrorStack* stack) {
  if (stack == nullptr) return 1;
  for (int32_t i = 0; i < stack->count; ++i) {
    if (stack->list[i] == nullptr) return 1;
    ERRLIB_Error_Destroy(stack->list[i], stack);
    stack->list[i] = nullptr;
  }
  // Capacity is kept, so a cleared stack refills without growing again.
  stack->count = 0;
  if (stack->emergencySet) {
    blankEmergency(&stack->emergency);
    stack->emergencySet = 0;
  }
  return 0;
}

int ERRLIB_ErrorStack_Destroy(ERRLIB_ErrorStack* stack) {
  if (stack == nullptr) return 1;
  if (ERRLIB_ErrorStack_Clear(stack) != 0) return 1;
  // These frees get no stack to report to, since it is the object being taken apart. It holds the
  // pointers, so it goes last.
  MMFLAT_FREE(stack->emergency.Description, nullptr);
  MMFLAT_FREE(stack->emergency.FromFunction, nullptr);
  MMFLAT_FREE(stack->emergency.InFunction, nullptr);
  MMFLAT_FREE(stack->emergency.Params, nullptr);
  MMFLAT_FREE(stack->list, nullptr);
  MMFLAT_FREE(stack, nullptr);
  return 0;
}
