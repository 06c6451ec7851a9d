// rterrlst: the diagnostic list of a handle and its two static records.
#include "hxutilw/rterror.h"

#include "ram/ramalloc.h"

// Manages the records of one diagnostic list: creating, reading through a cursor, reordering,
// classifying and releasing them. The newest record sits at the last index, except that a set
// AllocationFailed flag puts the static out-of-memory record ahead of the stored ones. Static
// records can be returned to callers but are neither stored nor deleted.
RtError* rtFrozenRecord() { return rtStaticRecord<RtError, RtError::Frozen>(); }

RtErrorList::RtErrorList(RtDiagOwner* listOwner, int keepAll)
    : owner(listOwner), listFlags(keepAll ? uint32_t{KeepAll} : 0u) {
  orderFlags |= NoOrder;
  // Without the first 16 slots the list still works: the first append grows it.
  init(16);
}

RtErrorList::~RtErrorList() {
  // A list destroyed while it is still on its thread's stack must not stay reachable there.
  unlinkErrorList(this);
  // Must run here: after this body, virtual calls no longer reach this class's releaseElement,
  // which spares static records.
  clear();
}

void RtErrorList::releaseElement(void* element) {
  auto* record = static_cast<RtError*>(element);
  if (record != nullptr && !record->isStatic()) delete record;
}

RtError* RtErrorList::outOfMemoryRecord() { return rtStaticRecord<RtError, RtError::OutOfMemory>(); }

RtError* RtErrorList::discardRecord() { return rtFrozenRecord(); }

// Virtual, like the static record getters, so a derived list can supply its own record class.
RtError* RtErrorList::createRecord(uint16_t messageId, const char16_t* text, int warning, uint16_t stateId,
                                   int32_t nativeError) {
  return rtNewRecord<RtError>(messageId, text, warning, stateId, nativeError);
}

RtError* RtErrorList::createRecordA(uint16_t messageId, const char* text, RtEncodingKind kind, int warning,
                                    uint16_t stateId, int32_t nativeError) {
  return rtNewRecordA<RtError>(messageId, text, kind, warning, stateId, nativeError);
}

RtError* RtErrorList::first() {
  cursor = 1;
  return recordAtIndex(0);
}

RtError* RtErrorList::next() {
  RtError* record = recordAtIndex(cursor);
  // The cursor holds the index to read next and stays put at the end, so a record appended later
  // can still be returned.
  if (record != nullptr) ++cursor;
  return record;
}

RtError* RtErrorList::at(uint32_t index) {
  RtError* record = recordAtIndex(index);
  if (record != nullptr) cursor = static_cast<uint16_t>(index + 1);
  return record;
}

RtError* RtErrorList::newest() {
  if (listFlags & AllocationFailed) return outOfMemoryRecord();
  return count != 0 ? recordAtIndex(count - 1) : nullptr;
}

RtError* RtErrorList::takeNewest() {
  if (listFlags & AllocationFailed) {
    // Clearing the flag lets the next call reach the stored records. With two records and the flag
    // set, calls return the static record, index 1, index 0, then null.
    listFlags &= ~AllocationFailed;
    return outOfMemoryRecord();
  }
  if (count == 0) return nullptr;
  RtError* record = recordAtIndex(count - 1);
  removeAt(count - 1);
  cursor = 0;
  return record;
}

void RtErrorList::moveNewestTo(uint32_t index) {
  // The index is checked before removal, so nothing is lost on a bad one. Moving to 0 turns A, B,
  // C into C, A, B.
  if (count == 0 || index >= count) return;
  RtError* record = recordAtIndex(count - 1);
  removeAt(count - 1);
  insertAt(record, index);  // cannot fail: a slot was just freed
}

int RtErrorList::classify() const {
  bool errors = false, warnings = false;
  for (uint32_t i = 0; i < count; ++i) {
    if (recordAtIndex(i)->isWarning())
      warnings = true;
    else
      errors = true;
  }
  // The flag counts as an error without a stored record: one warning plus the flag gives 1, an
  // empty list plus the flag gives 2.
  if (listFlags & AllocationFailed) errors = true;
  if (errors && warnings) return 1;
  if (errors) return 2;
  return warnings ? 3 : 0;
}

void RtErrorList::demoteAfter(uint32_t index) {
  for (uint32_t i = index + 1; i < count; ++i) recordAtIndex(i)->flags |= RtError::Warning;
}

void RtErrorList::clear() {
  listFlags &= ~AllocationFailed;
  // Qualified because this class's deleteAll calls clear, which would recurse forever.
  RtArray::deleteAll();
  cursor = 0;
}

int RtErrorList::appendRecord(RtError* record) {
  // A refused record stays with the caller, who must not delete a static one.
  if (record == nullptr || record->isStatic()) return 1;
  return RtArray::append(record);
}
