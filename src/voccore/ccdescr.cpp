/*
** ccdescr: DefineDescribe, GetDescribe and the stored description sets (see ccdescr.h).
*/
#include "voccore/ccdescr.h"

#include <cstring>

#include "vobb/memmgr.h"
#include "vobb/strmlib.h"
#include "voccore/ccbag.h"
#include "voccore/ccprop.h"
#include "voccore/ccqueue.h"
#include "voccore/ccutil.h"
#include "voccore/ccvalue.h"
#include "voccore/lambic.h"

namespace {

// Keeps one describe layout per logon and kind, and uses it to turn a cursor's describe reply into
// fixed-size records. The define handler checks and copies the caller's entries into the logon
// before its request is queued, because the send half reads them from there. The get handler
// answers from the cursor's stored set once that is marked received; until then it queues a
// request, and the receive half fills the set. Stored records hold pointers into the set's string
// bag and are addressed by the layout's offsets, so a set has to be copied out with the layout it
// was read by.
CCCNTXT_DescribeLayout* layoutOf(CCCNTXT_Logon* logon, uint16_t kind) {
  if (logon == nullptr) return nullptr;
  if (kind == CL_DESCRIBE_COLUMNS) return &logon->columnLayout;
  if (kind == CL_DESCRIBE_PARAMETERS) return &logon->parameterLayout;
  return nullptr;
}

// Any kind other than parameters selects the column set, so an unchecked kind would go unnoticed
// here; CL_GetDescribe refuses unknown kinds before it calls this.
CCCNTXT_DescriptionSet* setOf(CCCNTXT_Cursor* cursor, uint16_t kind) {
  return kind == CL_DESCRIBE_PARAMETERS ? &cursor->parameterDescriptions : &cursor->columnDescriptions;
}

// Climbs from the cursor's entry to its parent's context. A cursor without entry or parent gives
// null, which CCDESCR_Layout accepts, so the caller sees it as a missing layout.
CCCNTXT_Logon* logonOfCursor(CCCNTXT_Cursor* cursor) {
  CTXT_Entry* parent = cursor->header.entry != nullptr ? cursor->header.entry->parent : nullptr;
  return parent != nullptr ? static_cast<CCCNTXT_Logon*>(parent->context) : nullptr;
}

// Verbs 41 and 42 mean parameters and any other verb means columns. The handlers compare this
// result with the kind in the request and refuse a mismatch.
uint16_t kindOfVerb(uint32_t verb) { return verb == 41 || verb == 42 ? CL_DESCRIBE_PARAMETERS : CL_DESCRIBE_COLUMNS; }

/* The fewest wire bytes one value of a type takes: a record count is checked against them. */
uint32_t minimumWireSize(uint16_t type) {
  // Indexed by wire type, with an unused 0 in front because types start at 1. CCDESCR_ReadSet adds
  // these up over a layout: entries of type 3 and type 8 need 4 + 3 = 7 bytes a record, so 10
  // records cannot come from fewer than 70 bytes.
  static const uint8_t sizes[] = {0, 1, 2, 4, 1, 4, 4, 8, 3, 4, 11, 3};
  return type <= 11 ? sizes[type] : 0;
}

const CL_DescribeAttr* entriesOf(const CCCNTXT_DescribeLayout* layout) {
  return static_cast<const CL_DescribeAttr*>(layout->attributes);
}

/* A slot lies inside the record: an integer's 4 bytes, or a text pointer at an aligned offset. */
bool slotFits(const CL_DescribeAttr& entry, uint32_t recordSize) {
  // The sum is formed in 64 bits because a 32-bit one could wrap: offset 0xFFFFFFFC plus 8 would
  // become 4 and pass. With 8-byte pointers, offset 12 in a 16-byte record gives 20 and is
  // refused.
  uint64_t width = entry.wireType == CL_WIRE_INT32 ? sizeof(int32_t) : sizeof(char*);
  if (uint64_t(entry.offset) + width > recordSize) return false;
  // An integer slot passes at any offset. A pointer slot needs a multiple of the pointer
  // alignment: with alignment 8, offset 16 passes and 20 does not.
  return entry.wireType == CL_WIRE_INT32 || entry.offset % alignof(char*) == 0;
}

// The null attributes pointer is what CL_DefineDescribe tests for "already defined", so clearing
// it opens the kind for a new definition.
void freeLayout(CCCNTXT_DescribeLayout* layout) {
  MMFLAT_FREE(layout->attributes, nullptr);
  layout->attributes = nullptr;
  layout->count = 0;
  layout->recordSize = 0;
}

/* Reads one attribute value of a record into the record and the bag; 0 or a diagnostic. */
uint32_t readAttribute(STRM_Stream* stream, const CL_DescribeAttr& entry, TRANSLIT_Handle* translit,
                       STRBAG_Bag* bag, uint8_t* record) {
  if (entry.wireType == CL_WIRE_INT32) {
    int32_t value = 0, size = 0;
    CL_GetValue(stream, CL_WIRE_INT32, &value, sizeof value, &size, nullptr);
    if (STRM_GetError(stream) != 0) return CCU_MapError(4, STRM_GetError(stream));
    // Copied by bytes because slotFits lets an integer stand at an unaligned offset.
    std::memcpy(record + entry.offset, &value, sizeof value);
    return 0;
  }
  TRANSLIT_Handle* converter = entry.attributeId == CL_DESCRIBE_RAW_ATTRIBUTE ? nullptr : translit;
  char* text = nullptr;
  if (entry.wireType == CL_WIRE_TEXT) {
    // The converter stays set on the stream after this function returns. CL_RcveGetDescribe puts
    // the earlier one back when the whole set has been read.
    STRM_SetTranslit(stream, converter);
    int32_t size = STRM_PeekStringSize(stream);
    int32_t terminator = STRM_GetTerminatorSize(stream);
    if (STRM_GetError(stream) != 0) return CCU_MapError(4, STRM_GetError(stream));
    if (size < 0 || terminator < 1) return CCU_MapError(4, STRM_ERR_LENGTH);
    // Text and terminator are added in 64 bits, since the room must still fit the int32 that
    // STRM_GetString takes: 0x7FFFFFFF + 1 is refused below instead of turning negative.
    uint64_t room = uint64_t(size) + uint64_t(terminator);
    if (room > 0x7FFFFFFFu) return CCU_MapError(4, STRM_ERR_LENGTH);
    if (STRBAG_Reserve(bag, uint32_t(room), &text) != 0) return CCU_DIAG_NO_MEMORY;
    STRM_GetString(stream, text, int32_t(room));
  } else {
    /* A fixed type takes its size, binary and decimal values at most the entry's. */
    int32_t room = int32_t(entry.size);
    // CL_DefineDescribe has already refused sizes of zero or above 0x7FFFFFFF for these types, so
    // the cast keeps the value. The full room is reserved because CCDESCR_CopyRecord later copies
    // entry.size bytes, however short the value was.
    if (STRBAG_Reserve(bag, uint32_t(room), &text) != 0) return CCU_DIAG_NO_MEMORY;
    /* A value shorter than its room (binary) is copied out whole, so the rest must not be what
    ** the chunk held before. */
    std::memset(text, 0, size_t(room));
    int32_t size = 0;
    CL_GetValue(stream, entry.wireType, text, room, &size, converter);
  }
  if (STRM_GetError(stream) != 0) return CCU_MapError(4, STRM_GetError(stream));
  // The slot receives the address of the value, not its bytes. The bag owns the memory, so the
  // record is usable only as long as the set's bag lives.
  std::memcpy(record + entry.offset, &text, sizeof text);
  return 0;
}

/* A layout the server did not take is not kept: the driver may define it again. */
int rcveDefineDescribe(LAMBIC_VerbCall* call, void* data, STRM_Stream*, int status) {
  if (status == 0) return CL_DONE;
  // The data word was queued as the address of the logon's header, so this cast needs the header
  // to be the first member of the logon. The same holds for the cursor in the get halves.
  CCCNTXT_DescribeLayout* layout = layoutOf(static_cast<CCCNTXT_Logon*>(data), kindOfVerb(call->request->verb));
  if (layout != nullptr) freeLayout(layout);
  return CL_FAILED;
}

}  // namespace

// A layout counts as defined only with both an entry array and a positive count; a null logon or
// unknown kind gives null. The const_cast merely lets layoutOf be shared, and the result is const
// again.
const CCCNTXT_DescribeLayout* CCDESCR_Layout(const CCCNTXT_Logon* logon, uint16_t kind) {
  const CCCNTXT_DescribeLayout* layout = layoutOf(const_cast<CCCNTXT_Logon*>(logon), kind);
  return layout != nullptr && layout->attributes != nullptr && layout->count > 0 ? layout : nullptr;
}

/* ---- DefineDescribe ---- */

int CL_DefineDescribe(LAMBIC_VerbCall* call) {
  if (CCCNTXT_CheckLogon(call) != CL_QUEUED) return CL_FAILED;
  LAMBIC_Request* r = call->request;
  uint32_t verb = r->verb;
  auto* logon = reinterpret_cast<CCCNTXT_Logon*>(call->handleContext);
  uint16_t kind = r->small;
  auto count = int32_t(intptr_t(r->args[0]));
  const auto* entries = reinterpret_cast<const CL_DescribeAttr*>(r->args[1]);
  auto recordSize = uint32_t(r->args[2]);
  // Verb 6 goes only with the column kind and verb 41 only with the parameter kind. A mismatch
  // becomes a null layout and is reported by the test below.
  CCCNTXT_DescribeLayout* layout = kind == kindOfVerb(verb) ? layoutOf(logon, kind) : nullptr;
  if (layout == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_MapError(2, CTXT_ERR_PARENT), verb);
    return CL_FAILED;
  }
  if (count < 1) {
    CCCNTXT_PostDiagCode(call, CCDESCR_DIAG_NO_ENTRIES, verb);
    return CL_FAILED;
  }
  if (entries == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_ARGUMENT, verb);
    return CL_FAILED;
  }
  // This test stands before any change, so a second definition is refused and the first one stays
  // in force.
  if (layout->attributes != nullptr) {
    CCCNTXT_PostDiagCode(call, CCDESCR_DIAG_DEFINED, verb);
    return CL_FAILED;
  }
  if (uint64_t(count) * sizeof(CL_DescribeAttr) > MMFLAT_MAX_BLOCK) {
    CCCNTXT_PostDiagCode(call, CCU_MapError(2, CTXT_ERR_LIMIT), verb);
    return CL_FAILED;
  }
  // The logon needs its own array because GetDescribe calls read the layout long after this call
  // has returned.
  auto* copy = static_cast<CL_DescribeAttr*>(MMFLAT_MALLOC(sizeof(CL_DescribeAttr) * size_t(count), CCU_State().stack));
  if (copy == nullptr) {
    CCU_ErrorStack_Dump(CCU_State().stack);
    CCCNTXT_PostDiagCode(call, CCU_DIAG_NO_MEMORY, verb);
    return CL_FAILED;
  }
  for (int32_t i = 0; i < count; ++i) {
    // Worked on by value: the adjusted size below goes into the logon's copy, and the caller's
    // array is left as it was.
    CL_DescribeAttr entry = entries[i];
    uint32_t diagnostic = 0;
    auto size = int32_t(entry.size);
    // The order of the tests matters: the size check and slotFits both depend on the wire type, so
    // the type is settled first. The first failing test decides the diagnostic.
    if (!CCU_DataType_IsValid(entry.wireType)) {
      diagnostic = CCU_MapError(2, CTXT_ERR_FULL);
    } else if (entry.size > 0x7FFFFFFFu || !CCU_DataType_CheckSize(entry.wireType, &size) ||
               (entry.wireType != CL_WIRE_INT32 && size == 0)) {
      /* A text slot of no room could only take an unbounded copy. */
      diagnostic = CCU_MapError(2, CTXT_ERR_COLLECTION);
    } else if (!slotFits(entry, recordSize)) {
      diagnostic = CCDESCR_DIAG_SLOT;
    }
    if (diagnostic != 0) {
      /* A bad entry leaves no layout behind: the driver may define it again. */
      MMFLAT_FREE(copy, nullptr);
      CCCNTXT_PostDiagCode(call, diagnostic, verb);
      return CL_FAILED;
    }
    // CCU_DataType_CheckSize received a pointer to this size, so what it left there is kept. The
    // same number is sent to the server and later bounds the copies.
    entry.size = uint32_t(size);
    copy[i] = entry;
  }
  // Stored only after all entries have passed, yet before queueing, since CL_SendDefineDescribe
  // takes the entries from the logon. If queueing fails, the layout is released again.
  layout->attributes = copy;
  layout->count = count;
  layout->recordSize = recordSize;
  if (CCQUEUE_Append(call, &logon->header, CL_SendDefineDescribe, rcveDefineDescribe) != 0) {
    freeLayout(layout);
    return CL_FAILED;
  }
  return CL_QUEUED;
}

// Sends the attribute number, wire type and size of each entry. Offsets and the record size stay
// on this side, as they only describe the caller's record.
int CL_SendDefineDescribe(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  STRM_SetTranslit(stream, call->connection != nullptr ? call->connection->translit : nullptr);
  auto* logon = static_cast<CCCNTXT_Logon*>(data);
  const CCCNTXT_DescribeLayout* layout = CCDESCR_Layout(logon, kindOfVerb(call->request->verb));
  if (layout == nullptr) {
    CCCNTXT_PostDiagCode(call, CCU_DIAG_INTERNAL, call->request->verb);
    return CL_FAILED;
  }
  STRM_PutCompactUInt16(stream, logon->serverLogonId);
  STRM_PutCompactInt32(stream, layout->count);
  for (int32_t i = 0; i < layout->count; ++i) {
    const CL_DescribeAttr& entry = entriesOf(layout)[i];
    STRM_PutCompactInt32(stream, int32_t(entry.attributeId));
    STRM_PutCompactInt16(stream, int16_t(entry.wireType));
    STRM_PutCompactInt32(stream, int32_t(entry.size));
  }
  return CL_QUEUED;
}

/* ---- GetDescribe ---- */

int CL_GetDescribe(LAMBIC_VerbCall* call) {
  LAMBIC_Request* r = call->request;
  uint32_t verb = r->verb;
  auto* count = reinterpret_cast<int32_t*>(r->args[2]);
  // Cleared before the first check, so a call that fails reports 0 records instead of leaving the
  // cell untouched.
  if (count != nullptr) *count = 0;
  if (CCCNTXT_CheckCursor(call) != CL_QUEUED) return CL_FAILED;
  auto* cursor = reinterpret_cast<CCCNTXT_Cursor*>(call->handleContext);
  uint16_t kind = r->small;
  /* The verb names the kind on the wire: the two must agree. */
  if ((kind != CL_DESCRIBE_COLUMNS && kind != CL_DESCRIBE_PARAMETERS) || kind != kindOfVerb(verb)) {
    CCCNTXT_PostDiagCode(call, CCU_MapError(2, CTXT_ERR_PARENT), verb);
    return CL_FAILED;
  }
  auto number = int32_t(intptr_t(r->args[0]));
  void* record = reinterpret_cast<void*>(r->args[1]);
  // A negative number matters only when a record is wanted; with a null record the call just asks
  // for the count.
  if (number < 0 && record != nullptr) {
    CCCNTXT_PostDiagCode(call, CCDESCR_DIAG_RECORD, verb);
    return CL_FAILED;
  }
  const CCCNTXT_DescribeLayout* layout = CCDESCR_Layout(logonOfCursor(cursor), kind);
  if (layout == nullptr) {
    CCCNTXT_PostDiagCode(call, CCDESCR_DIAG_NO_LAYOUT, verb);
    return CL_FAILED;
  }
  CCCNTXT_DescriptionSet* set = setOf(cursor, kind);
  // The first call for a kind costs a request. Later ones are answered below from the stored set,
  // also when the reply held no records, because an empty set is marked received too.
  if (!set->received) {
    if (CCQUEUE_Append(call, &cursor->header, CL_SendGetDescribe, CL_RcveGetDescribe) != 0) return CL_FAILED;
    return CL_QUEUED;
  }
  if (count != nullptr) *count = set->count;
  if (record == nullptr || number == 0) return CL_DONE;
  if (number > set->count) {
    CCCNTXT_PostDiagCode(call, CCDESCR_DIAG_RECORD, verb);
    return CL_FAILED;
  }
  CCDESCR_CopyRecord(layout, set, number, record);
  return CL_DONE;
}

int CL_SendGetDescribe(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream) {
  STRM_SetTranslit(stream, call->connection != nullptr ? call->connection->translit : nullptr);
  auto* cursor = static_cast<CCCNTXT_Cursor*>(data);
  STRM_PutCompactUInt16(stream, cursor->serverCursorId);
  // For verb 42 the body ends with the cursor number; otherwise one more word follows.
  if (call->request->verb != 42) STRM_PutCompactInt16(stream, 1);
  return CL_QUEUED;
}

int CL_RcveGetDescribe(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status) {
  LAMBIC_Request* r = call->request;
  uint32_t verb = r->verb;
  uint16_t kind = kindOfVerb(verb);
  /* An item the chain writer added by itself: the request's slots are another verb's. */
  bool automatic = (verb == 10 && call->describePosition != 0) || (verb == 42 && call->paramDescribePosition != 0);
  auto* count = automatic ? nullptr : reinterpret_cast<int32_t*>(r->args[2]);
  auto number = automatic ? 0 : int32_t(intptr_t(r->args[0]));
  void* record = automatic ? nullptr : reinterpret_cast<void*>(r->args[1]);
  auto* cursor = static_cast<CCCNTXT_Cursor*>(data);
  CCCNTXT_DescriptionSet* set = setOf(cursor, kind);
  // The old set is dropped before the status is looked at, so after a failed reply the next
  // GetDescribe asks the server again instead of serving old records.
  CCCNTXT_FreeDescriptions(set);
  if (status != 0) return CL_FAILED;
  const CCCNTXT_DescribeLayout* layout = CCDESCR_Layout(logonOfCursor(cursor), kind);
  if (layout == nullptr) {
    /* No layout to read the records by: an automatic describe leaves the set to a later call
    ** (the chain reader skips the item's body). */
    if (automatic) return CL_DONE;
    CCCNTXT_PostDiagCode(call, CCDESCR_DIAG_NO_LAYOUT, verb);
    return CL_FAILED;
  }
  TRANSLIT_Handle* translit = stream->translit;
  uint32_t diagnostic = CCDESCR_ReadSet(stream, layout, translit, set);
  // Restored before the diagnostic is tested, so a failed read also leaves the stream with its own
  // converter; a raw attribute would otherwise leave it with none.
  STRM_SetTranslit(stream, translit);
  if (diagnostic != 0) {
    CCCNTXT_PostDiagCode(call, diagnostic, verb);
    return CL_FAILED;
  }
  if (count != nullptr) *count = set->count;
  if (record == nullptr || number == 0) return CL_DONE;
  if (number > set->count) {
    CCCNTXT_PostDiagCode(call, CCDESCR_DIAG_RECORD, verb);
    return CL_FAILED;
  }
  CCDESCR_CopyRecord(layout, set, number, record);
  return CL_DONE;
}

uint32_t CCDESCR_ReadSet(STRM_Stream* stream, const CCCNTXT_DescribeLayout* layout, TRANSLIT_Handle* translit,
                         CCCNTXT_DescriptionSet* set) {
  CCCNTXT_FreeDescriptions(set);
  int32_t count = 0;
  STRM_GetCompactInt32(stream, &count);
  if (STRM_GetError(stream) != 0) return CCU_MapError(4, STRM_GetError(stream));
  if (count < 0) return CCU_MapError(4, STRM_ERR_LENGTH);
  // No records is a valid answer: the set is marked received without a bag or record block.
  if (count == 0) {
    set->received = 1;
    return 0;
  }
  uint64_t minimum = 0;
  for (int32_t i = 0; i < layout->count; ++i) minimum += minimumWireSize(entriesOf(layout)[i].wireType);
  /* Every record must be able to stand in what remains before room is taken for it. */
  if (minimum == 0 || uint64_t(count) * minimum > STRM_GetRemaining(stream)) return CCU_MapError(4, STRM_ERR_LENGTH);
  // Formed in 64 bits, where an int32 count times a uint32 record size cannot overflow, and only
  // then compared with the allocator's limit.
  uint64_t bytes = uint64_t(count) * layout->recordSize;
  if (bytes > MMFLAT_MAX_BLOCK) return CCU_MapError(2, CTXT_ERR_LIMIT);
  STRBAG_Bag* bag = nullptr;
  if (STRBAG_Create(&bag) != 0) return CCU_MapError(5, 1);
  auto* records = static_cast<uint8_t*>(MMFLAT_CALLOC(bytes > 0 ? size_t(bytes) : 1, nullptr));
  if (records == nullptr) {
    STRBAG_Destroy(bag);
    return CCU_DIAG_NO_MEMORY;
  }
  // The set takes over both blocks before the first value is read, so the failure path in the loop
  // needs just one CCCNTXT_FreeDescriptions call.
  set->bag = bag;
  set->records = records;
  for (int32_t n = 0; n < count; ++n) {
    uint8_t* record = records + uint64_t(n) * layout->recordSize;
    for (int32_t i = 0; i < layout->count; ++i) {
      uint32_t diagnostic = readAttribute(stream, entriesOf(layout)[i], translit, bag, record);
      if (diagnostic != 0) {
        CCCNTXT_FreeDescriptions(set);
        return diagnostic;
      }
    }
  }
  // The count and the received mark come last, so a set whose reading broke off is never taken for
  // a complete one.
  set->count = count;
  set->received = 1;
  return 0;
}

void CCDESCR_CopyRecord(const CCCNTXT_DescribeLayout* layout, const CCCNTXT_DescriptionSet* set, int32_t number,
                        void* record) {
  if (layout == nullptr || set == nullptr || record == nullptr || number < 1 || number > set->count) return;
  // Numbers start at 1: with a record size of 40, record 3 begins at byte 80.
  const uint8_t* stored = static_cast<const uint8_t*>(set->records) + uint64_t(number - 1) * layout->recordSize;
  for (int32_t i = 0; i < layout->count; ++i) {
    const CL_DescribeAttr& entry = entriesOf(layout)[i];
    if (entry.wireType != CL_WIRE_INT32 && entry.wireType != CL_WIRE_TEXT) {
      /* Fixed, binary and decimal values are bytes, not terminated text: the entry's size is
      ** both what was stored and the room of the caller's buffer. */
      const char* value = nullptr;
      char* buffer = nullptr;
      // Both slots hold pointers: the stored one leads into the bag, the caller's to its own
      // buffer. Only the bytes behind them are copied, so the caller's pointer stays as it was,
      // and a null on either side skips the field.
      std::memcpy(&value, stored + entry.offset, sizeof value);
      std::memcpy(&buffer, static_cast<uint8_t*>(record) + entry.offset, sizeof buffer);
      if (value != nullptr && buffer != nullptr && entry.size > 0) std::memcpy(buffer, value, entry.size);
      continue;
    }
    /* The entry's size bounds the caller's text buffer, terminator included. */
    CL_Property field{entry.attributeId, entry.size, entry.wireType, reinterpret_cast<void*>(uintptr_t(entry.offset))};
    // Handles one field per call. The last member of the field carries the slot's byte offset, not
    // an address.
    CL_CopyDescribedValues(&field, 1, stored, record);
  }
}

// The column and parameter verbs share their handlers, which tell them apart through kindOfVerb.
// Only 10 and 42 get chain functions here; a definition passes its own pair to CCQUEUE_Append.
void CCDESCR_Install() {
  LAMBIC_SetHandler(6, CL_DefineDescribe);
  LAMBIC_SetHandler(41, CL_DefineDescribe);
  LAMBIC_SetHandler(10, CL_GetDescribe);
  LAMBIC_SetHandler(42, CL_GetDescribe);
  CCCHAIN_SetItemFunctions(10, CL_SendGetDescribe, CL_RcveGetDescribe);
  CCCHAIN_SetItemFunctions(42, CL_SendGetDescribe, CL_RcveGetDescribe);
}
