// rtraise: the calling thread's current diagnostic list (slot 0 of its per-thread record),
// the keeping rule, raising by message id and the allocator's out-of-memory hook.
#include <cstring>

#include "hxutilw/drvstr.h"
#include "hxutilw/perthread.h"
#include "hxutilw/rterror.h"
#include "ram/ramalloc.h"

namespace {

RtErrorList* listOf(PerThreadRecord* record) {
  return record != nullptr ? static_cast<RtErrorList*>(record->slots[0]) : nullptr;
}

RtError* raiseByMessage(uint16_t messageId, int warning) {
  RtErrorList* list = currentErrorList();
  if (list == nullptr) return rtFrozenRecord();
  RtResourceString text(messageId);
  return addError(list->createRecord(messageId, text.text, warning, 0, 0));
}

}  // namespace

void pushErrorListOn(RtErrorList* list, PerThreadRecord* record) {
  // Whoever makes a list current is the first who can need the allocator's report; installing
  // the hook here keeps the allocator below free of any knowledge of lists.
  ramSetOutOfMemoryHook(&recordOutOfMemory);
  if (list == nullptr || record == nullptr) return;
  // A list that is already on the stack (a call entering its own handle again) must not become
  // its own predecessor: that would lose the lists below it.
  for (RtErrorList* l = listOf(record); l != nullptr; l = l->previous) {
    if (l == list) {
      ++list->nestedPushes;
      return;
    }
  }
  list->previous = listOf(record);
  list->slotAddress = &record->slots[0];
  record->slots[0] = list;
}

void pushErrorList(RtErrorList* list) { pushErrorListOn(list, perThreadCurrent()); }

RtErrorList* popErrorList() {
  RtErrorList* list = listOf(perThreadExisting());
  if (list == nullptr) return nullptr;
  removeErrorList(list);
  return list;
}

void removeErrorList(RtErrorList* list) {
  if (list == nullptr || list->slotAddress == nullptr) return;
  if (list->nestedPushes != 0) {
    --list->nestedPushes;
    return;
  }
  void** slot = list->slotAddress;
  auto* top = static_cast<RtErrorList*>(*slot);
  if (top == list) {
    *slot = list->previous;
  } else {
    for (RtErrorList* l = top; l != nullptr; l = l->previous) {
      if (l->previous == list) {
        l->previous = list->previous;
        break;
      }
    }
  }
  list->previous = nullptr;
  list->slotAddress = nullptr;
}

void detachErrorLists(void** slot) {
  auto* list = static_cast<RtErrorList*>(*slot);
  while (list != nullptr) {
    RtErrorList* below = list->previous;
    list->previous = nullptr;
    list->slotAddress = nullptr;
    list->nestedPushes = 0;
    list = below;
  }
  *slot = nullptr;
}

RtErrorList* currentErrorList() { return listOf(perThreadExisting()); }

RtDiagOwner* currentErrorListOwner() {
  RtErrorList* list = currentErrorList();
  return list != nullptr ? list->owner : nullptr;
}

RtError* rtDiscardRecordOfCurrentList() {
  RtErrorList* list = currentErrorList();
  return list != nullptr ? list->discardRecord() : rtFrozenRecord();
}

RtError* addError(RtError* record) {
  RtErrorList* list = currentErrorList();
  if (list == nullptr) {
    if (record != nullptr && !record->isStatic()) delete record;
    return rtFrozenRecord();
  }
  int kind = list->classify();
  if ((kind == 1 || kind == 2) && !(list->listFlags & RtErrorList::KeepAll)) {
    if (record != nullptr && !record->isStatic()) delete record;
    return list->discardRecord();
  }
  if (record == nullptr) return list->discardRecord();
  if (list->appendRecord(record) != 0) {
    // The array could not grow: the allocator has already put the list in its out-of-memory
    // state, which is what the application will read.
    if (!record->isStatic()) delete record;
    return list->discardRecord();
  }
  return record;
}

RtError* raiseError(uint16_t messageId) { return raiseByMessage(messageId, 0); }

RtError* raiseWarning(uint16_t messageId) { return raiseByMessage(messageId, 1); }

void appendMsgToNewest(uint16_t messageId) {
  RtError* record = currentNewestError();
  if (record == nullptr || (record->flags & (RtError::Frozen | RtError::OutOfMemory))) return;
  RtResourceString text(messageId);
  record->appendText(text.text);
  record->message.argCount = 0;
}

void appendMsgAt(uint16_t messageId, uint32_t index) {
  RtErrorList* list = currentErrorList();
  if (list == nullptr) return;
  RtError* record = list->recordAtIndex(index);
  if (record == nullptr) return;
  RtResourceString text(messageId);
  record->appendText(text.text);
}

void appendToNewestError(const char16_t* z) {
  RtError* record = currentNewestError();
  if (record == nullptr || (record->flags & (RtError::Frozen | RtError::OutOfMemory))) return;
  record->appendText(z);
  record->message.argCount = 0;
}

void appendToNewestErrorA(const char* z) {
  RtError* record = currentNewestError();
  if (record == nullptr || (record->flags & (RtError::Frozen | RtError::OutOfMemory))) return;
  record->appendTextA(z);
  record->message.argCount = 0;
}

RtError* currentNewestError() {
  RtErrorList* list = currentErrorList();
  return list != nullptr ? list->newest() : nullptr;
}

uint16_t currentNewestMsgId() {
  RtError* record = currentNewestError();
  return record != nullptr ? record->messageId : 0;
}

void dropNewestError() {
  RtErrorList* list = currentErrorList();
  if (list == nullptr) return;
  RtError* record = list->takeNewest();
  if (record != nullptr && !record->isStatic()) delete record;
}

void recordOutOfMemory() {
  // Never allocates and never makes a per-thread record: it runs inside a failed allocation.
  RtErrorList* list = currentErrorList();
  if (list == nullptr) return;
  if (!(list->listFlags & RtErrorList::KeepAll)) {
    int kind = list->classify();
    if (kind == 1 || kind == 2) dropNewestError();
  }
  list->listFlags |= RtErrorList::AllocationFailed;
}
