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

int pushErrorListOn(RtErrorList* list, PerThreadRecord* record) {
  // Whoever makes a list current is the first who can need the allocator's report; installing
  // the hook here keeps the allocator below free of any knowledge of lists.
  ramSetOutOfMemoryHook(&recordOutOfMemory);
  if (list == nullptr || record == nullptr) return 1;
  void** mine = &record->slots[0];
  void** holder = nullptr;
  if (!list->slotAddress.compare_exchange_strong(holder, mine, std::memory_order_acquire,
                                                 std::memory_order_relaxed)) {
    // Current on another thread: linking it here too would tie two threads' stacks together
    // through its one previous link, and the first removal would leave the other thread's slot
    // pointing at a list its owner may free.
    if (holder != mine) return 1;
    // Already on this thread's stack (a call entering its own handle again): it must not become
    // its own predecessor, which would lose the lists below it.
    ++list->nestedPushes;
    return 0;
  }
  list->previous = listOf(record);
  record->slots[0] = list;
  return 0;
}

int pushErrorList(RtErrorList* list) { return pushErrorListOn(list, perThreadCurrent()); }

RtErrorList* popErrorList() {
  RtErrorList* list = listOf(perThreadExisting());
  if (list == nullptr) return nullptr;
  removeErrorList(list);
  return list;
}

namespace {

// Takes the list off the stack of the slot that holds it and releases its claim.  Only the
// holding thread, or a caller that knows that thread is not in the framework, may do this.
void unlinkFrom(RtErrorList* list, void** slot) {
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
  list->nestedPushes = 0;
  list->slotAddress.store(nullptr, std::memory_order_release);
}

}  // namespace

bool errorListIsOnThisThread(const RtErrorList* list) {
  if (list == nullptr) return false;
  PerThreadRecord* record = perThreadExisting();
  // Only this thread ever stores its own slot's address there, so seeing it is proof enough.
  return record != nullptr && list->slotAddress.load(std::memory_order_relaxed) == &record->slots[0];
}

void removeErrorList(RtErrorList* list) {
  if (!errorListIsOnThisThread(list)) return;
  if (list->nestedPushes != 0) {
    --list->nestedPushes;
    return;
  }
  unlinkFrom(list, list->slotAddress.load(std::memory_order_relaxed));
}

void unlinkErrorList(RtErrorList* list) {
  if (list == nullptr) return;
  void** slot = list->slotAddress.load(std::memory_order_acquire);
  if (slot != nullptr) unlinkFrom(list, slot);
}

void detachErrorLists(void** slot) {
  auto* list = static_cast<RtErrorList*>(*slot);
  while (list != nullptr) {
    RtErrorList* below = list->previous;
    list->previous = nullptr;
    list->nestedPushes = 0;
    list->slotAddress.store(nullptr, std::memory_order_release);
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
