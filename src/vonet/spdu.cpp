/*
** spdu: session keys, SPDU codes and parameter blocks (see spdu.h).  The table below is the one
** place that knows each type's wire code and parameter sizes; the per-kind writers and readers
** follow the parameter forms byte for byte.
*/
#include "vonet/spdu.h"

#include <cstring>

#include "vobb/memmgr.h"
#include "vonet/wirebuf.h"

namespace {

using wirebuf::Mark;

// Pushes one record and hands back 1, so a caller can report and leave in a single return
// statement. Callers that return it on top of a failed inner call stack a second record naming
// themselves above the inner one.
int fail(ERRLIB_ErrorStack* stack, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_SPDU, nullptr, nullptr, function, nullptr);
  return 1;
}

// The two sizes count parameter bytes only; the code byte that precedes them is not included.
struct TypeRow {
  uint32_t type;
  // Held as an int so that -1 can never equal a received byte: 0xFF compares as 255, and rowOfCode
  // finds no row for it.
  int code;          /* -1: no wire code */
  size_t minimum;
  size_t maximum;
};

// The codes are distinct, so a lookup by code has at most one answer and the order of rows does
// not matter. Changing a size here also changes the room check of the matching writer. A zero byte
// is a real code, that of the exception report.
constexpr TypeRow kTypes[] = {
    {SPDU_TYPE_CONNECT, 0x0D, SPDU_CONNECT_PARAMS_MIN, SPDU_CONNECT_PARAMS_MAX},
    {SPDU_TYPE_ACCEPT, 0x0E, SPDU_CONNECT_PARAMS_MIN, SPDU_CONNECT_PARAMS_MAX},
    {SPDU_TYPE_REFUSE, 0x0C, 4, 4},
    {SPDU_TYPE_DATA_FIRST, 0xF4, 0, 0},
    {SPDU_TYPE_DATA_MIDDLE, 0xF0, 0, 0},
    {SPDU_TYPE_DATA_LAST, 0xF2, 0, 0},
    {SPDU_TYPE_TURN_GIVE, -1, 0, 0},
    {SPDU_TYPE_DATA_TRANSFER, 0x01, 0, 0},
    {SPDU_TYPE_DATA_WHOLE, 0xF7, 0, 0},
    {SPDU_TYPE_USER_ABORT, 0x20, 7, 7},
    {SPDU_TYPE_PROVIDER_ABORT, 0x19, 7, 7},
    {SPDU_TYPE_FINISH, 0x09, 0, 0},
    {SPDU_TYPE_DISCONNECT, 0x0A, 0, 0},
    {SPDU_TYPE_NOT_FINISHED, 0x08, 0, 0},
    {SPDU_TYPE_TURN_REQUEST, 0x02, 0, 0},
    {SPDU_TYPE_EXPEDITED, 0x05, 2, 1 + SPDU_EXPDATA_MAX},
    {SPDU_TYPE_TYPED_DATA, 0x21, 0, 0},
    {SPDU_TYPE_EXCEPTION_DATA, 0x30, 6, 6},
    {SPDU_TYPE_EXCEPTION_REPORT, 0x00, 4, 4},
};

// Returns null for a type without a row; a row that exists may still have no wire code, which
// SPDU_Type_Put and SPDU_Param_Put check separately.
const TypeRow* rowOfType(uint32_t type) {
  for (const TypeRow& row : kTypes)
    if (row.type == type) return &row;
  return nullptr;
}

const TypeRow* rowOfCode(uint8_t code) {
  for (const TypeRow& row : kTypes)
    if (row.code == code) return &row;
  return nullptr;
}

// These types have a data block that is a single uint32_t. SPDU_Param_AllocDataBlock sizes the
// block by this answer and SPDU_Param_Reason_Get casts by it, so a type added to the reason forms
// has to be listed here too.
bool hasReasonBlock(uint32_t type) {
  return type == SPDU_TYPE_REFUSE || type == SPDU_TYPE_USER_ABORT || type == SPDU_TYPE_PROVIDER_ABORT ||
         type == SPDU_TYPE_EXCEPTION_DATA || type == SPDU_TYPE_EXCEPTION_REPORT;
}

/* Parameter identifiers of Connect and Accept and the reason forms. */
enum : uint8_t {
  PAR_ABORT_KIND = 1,
  PAR_PROTOCOL_OPTIONS = 2,
  PAR_FUNCTIONAL_UNITS = 3,
  PAR_MAX_TDU = 4,
  PAR_VERSION = 5,
  PAR_REASON = 6,
  PAR_CALLING_SELECTOR = 7,
  PAR_CALLED_SELECTOR = 8,
  // Also serves as the identifier of the reason in a user abort, where it is followed by a length
  // byte; in Connect and Accept it has none.
  PAR_USER_DATA_LENGTH = 9
};

// The value byte of the abort-kind parameter. reasonGet insists that it agrees with the SPDU code
// already read.
enum : uint8_t { ABORT_KIND_USER = 3, ABORT_KIND_PROVIDER = 5 };

/* A bounded reader over the first bytes of the payload (the Connect window). */
struct Window {
  // The pointer and the count move together. Reading through the window leaves the buffer's
  // payload where it is until connectGet takes the parsed bytes in one step.
  const uint8_t* p;
  size_t left;
};

}  // namespace

/* ---- sizes ---- */

int SPDU_Par_GetLength(uint32_t type, size_t* minimum, size_t* maximum, ERRLIB_ErrorStack* stack) {
  // Either output may be null when the caller wants just the other size; neither is written for an
  // unknown type.
  const TypeRow* row = rowOfType(type);
  if (row == nullptr) return fail(stack, SPDU_ERR_TYPE, "SPDU_Par_GetLength");
  if (minimum != nullptr) *minimum = row->minimum;
  if (maximum != nullptr) *maximum = row->maximum;
  return 0;
}

int SPDU_GetLen(uint32_t type, size_t* length, ERRLIB_ErrorStack* stack) {
  // An upper bound for one SPDU of the type, built on the largest parameter size rather than on
  // what a given record would need. An unknown type leaves two records, one from the size lookup
  // and one from here, and *length untouched.
  size_t maximum = 0;
  if (SPDU_Par_GetLength(type, nullptr, &maximum, stack) != 0) return fail(stack, SPDU_ERR_TYPE, "SPDU_GetLen");
  *length = maximum + SPDU_HEADER_EXTRA;
  return 0;
}

int SPDU_Par_HdrLen_Validate(const BUFMGR_Buf* buffer, uint32_t type, ERRLIB_ErrorStack* stack) {
  size_t maximum = 0;
  if (SPDU_Par_GetLength(type, nullptr, &maximum, stack) != 0) return 1;
  // Asks for the largest parameter size, not the actual one. The writers can then prepend piece by
  // piece without testing each result, at the price of refusing a buffer whose room would just
  // have held a shorter form. The code byte is not covered; SPDU_Type_Put checks for that itself.
  if (wirebuf::room(buffer) < maximum) return fail(stack, SPDU_ERR_ROOM, "SPDU_Par_HdrLen_Validate");
  return 0;
}

int SPDU_Par_DataLen_Validate(const BUFMGR_Buf* buffer, uint32_t type, ERRLIB_ErrorStack* stack) {
  size_t minimum = 0;
  if (SPDU_Par_GetLength(type, &minimum, nullptr, stack) != 0) return 1;
  // Compares with the smallest form only, so passing does not prove that the parameters are
  // complete; a reader must still check each length as it goes.
  if (wirebuf::remaining(buffer) < minimum) return fail(stack, SPDU_ERR_ROOM, "SPDU_Par_DataLen_Validate");
  return 0;
}

/* ---- code and key ---- */

int SPDU_Type_Put(BUFMGR_Buf* buffer, uint32_t type, ERRLIB_ErrorStack* stack) {
  const TypeRow* row = rowOfType(type);
  // The turn-give type has a row but no wire code, so it is refused here just like an unknown
  // type.
  if (row == nullptr || row->code < 0) return fail(stack, SPDU_ERR_TYPE, "SPDU_Type_Put");
  if (!wirebuf::prependU8(buffer, static_cast<uint8_t>(row->code))) return fail(stack, SPDU_ERR_ROOM, "SPDU_Type_Put");
  return 0;
}

int SPDU_Type_Get(BUFMGR_Buf* buffer, uint32_t* type, ERRLIB_ErrorStack* stack) {
  if (wirebuf::remaining(buffer) < 1) return fail(stack, SPDU_ERR_ROOM, "SPDU_Type_Get");
  // The byte is looked at before it is taken, so an unknown code leaves the payload as it was.
  const TypeRow* row = rowOfCode(*wirebuf::front(buffer));
  if (row == nullptr) return fail(stack, SPDU_ERR_CODE, "SPDU_Type_Get");
  wirebuf::take(buffer, nullptr, 1);
  *type = row->type;
  return 0;
}

int SPDU_SessionKey_Put(BUFMGR_Buf* buffer, const SPDU_SessionKey* key, ERRLIB_ErrorStack* stack) {
  // A null key is written like an empty one: a single zero length byte.
  size_t n = key == nullptr ? 0 : key->length;
  if (n > SPDU_SESSION_KEY_MAX) return fail(stack, SPDU_ERR_KEY_TOO_LONG, "SPDU_SessionKey_Put");
  // At least 9 bytes of room are demanded even when the key needs fewer; an empty key uses just 1.
  // A key of 12 bytes needs 13. Because of this check the results of the two prepends below are
  // not looked at.
  if (wirebuf::room(buffer) < 9 || wirebuf::room(buffer) < n + 1) return fail(stack, SPDU_ERR_ROOM, "SPDU_SessionKey_Put");
  if (n != 0 && key->data == nullptr) return fail(stack, SPDU_ERR_LENGTH, "SPDU_SessionKey_Put");
  // Prepending builds backwards: the key bytes go in first so that the length byte ends up in
  // front of them. A 4-byte key leaves as 04 and its four bytes, 5 in all.
  wirebuf::prepend(buffer, n == 0 ? nullptr : key->data, n);
  wirebuf::prependU8(buffer, static_cast<uint8_t>(n));
  return 0;
}

int SPDU_SessionKey_Get(BUFMGR_Buf* buffer, SPDU_SessionKey* key, ERRLIB_ErrorStack* stack) {
  // The key is emptied before anything can fail, so after an error it holds no pointer. An earlier
  // key in the same structure is overwritten, not released; the caller has to free it first.
  key->data = nullptr;
  key->length = 0;
  if (wirebuf::remaining(buffer) < 1) return fail(stack, SPDU_ERR_ROOM, "SPDU_SessionKey_Get");
  size_t n = *wirebuf::front(buffer);
  // The length comes from one byte, so n + 1 is at most 256 and cannot wrap. With a length byte of
  // 8 the payload must hold 9 bytes; 8 are refused.
  if (wirebuf::remaining(buffer) < n + 1) return fail(stack, SPDU_ERR_ROOM, "SPDU_SessionKey_Get");
  uint8_t* copy = nullptr;
  // An empty key gets no allocation and keeps a null data pointer with length 0.
  if (n != 0) {
    copy = static_cast<uint8_t*>(MMFLAT_MALLOC(n, stack));
    if (copy == nullptr) return fail(stack, SPDU_ERR_MEMORY, "SPDU_SessionKey_Get");
    std::memcpy(copy, wirebuf::front(buffer) + 1, n);
  }
  // Taken only once the copy exists, so a failed allocation leaves the payload unread.
  wirebuf::take(buffer, nullptr, n + 1);
  key->data = copy;
  key->length = static_cast<uint32_t>(n);
  return 0;
}

void SPDU_SessionKey_Free(SPDU_SessionKey* key, ERRLIB_ErrorStack* stack) {
  if (key == nullptr) return;
  MMFLAT_FREE(key->data, stack);
  // Clearing the fields means a second call passes a null pointer on instead of a stale one, the
  // same as for an empty key.
  key->data = nullptr;
  key->length = 0;
}

/* ---- data blocks ---- */

int SPDU_Param_AllocDataBlock(SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  // A block still attached to the record is dropped here without being released, so a record that
  // is used again must go through SPDU_Param_FreeDataBlock first. After a failure the pointer is
  // null.
  record->data = nullptr;
  size_t size = 0;
  // The type alone decides the block's layout, and every reader and writer casts record->data by
  // it. Changing record->type after this call would make those casts wrong.
  switch (record->type) {
    case SPDU_TYPE_CONNECT:
    case SPDU_TYPE_ACCEPT: size = sizeof(SPDU_ConnectParams); break;
    case SPDU_TYPE_EXPEDITED: size = sizeof(SPDU_ExpData); break;
    default:
      if (hasReasonBlock(record->type)) size = sizeof(uint32_t);
      break;
  }
  if (size == 0) {
    // Size 0 has two meanings, told apart here: a known type without parameters succeeds with a
    // null block, while a type missing from the table is an error.
    if (rowOfType(record->type) == nullptr) return fail(stack, SPDU_ERR_TYPE, "SPDU_Param_AllocDataBlock");
    return 0;
  }
  // The block has to start zeroed: connectRecordPut leaves a selector it was not given untouched,
  // and connectGet does the same for parameters the peer did not send.
  record->data = MMFLAT_CALLOC(size, stack);
  if (record->data == nullptr) return fail(stack, SPDU_ERR_MEMORY, "SPDU_Param_AllocDataBlock");
  return 0;
}

void SPDU_Param_FreeDataBlock(SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  if (record == nullptr) return;
  MMFLAT_FREE(record->data, stack);
  // The type stays in the record; only the block goes.
  record->data = nullptr;
}

static int connectRecordPut(SPDU_Params* record, uint32_t type, uint32_t functionalUnits, const SPDU_Selector* calling,
                            const SPDU_Selector* called, uint32_t protocolOptions, uint32_t maxTduInitiator,
                            uint32_t maxTduResponder, ERRLIB_ErrorStack* stack, const char* fn) {
  // Checked before the record is touched, so an overlong selector leaves the record's type and
  // block as they were.
  if ((calling != nullptr && calling->length > SPDU_SELECTOR_MAX) ||
      (called != nullptr && called->length > SPDU_SELECTOR_MAX))
    return fail(stack, SPDU_ERR_LENGTH, fn);
  // The type must be set first, since the allocation picks the block size from it.
  record->type = type;
  if (SPDU_Param_AllocDataBlock(record, stack) != 0) return fail(stack, SPDU_ERR_BLOCK, fn);
  auto* c = static_cast<SPDU_ConnectParams*>(record->data);
  c->functionalUnits = functionalUnits;
  c->protocolOptions = protocolOptions;
  // A null selector keeps length 0 from the zeroed block and later goes out as an empty parameter
  // of 2 bytes.
  if (calling != nullptr) c->callingSelector = *calling;
  if (called != nullptr) c->calledSelector = *called;
  c->maxTduInitiator = maxTduInitiator;
  c->maxTduResponder = maxTduResponder;
  return 0;
}

int SPDU_Param_Connect_Put(SPDU_Params* record, uint32_t functionalUnits, const SPDU_Selector* callingSelector,
                           const SPDU_Selector* calledSelector, uint32_t protocolOptions, uint32_t maxTduInitiator,
                           uint32_t maxTduResponder, ERRLIB_ErrorStack* stack) {
  return connectRecordPut(record, SPDU_TYPE_CONNECT, functionalUnits, callingSelector, calledSelector, protocolOptions,
                          maxTduInitiator, maxTduResponder, stack, "SPDU_Param_Connect_Put");
}

int SPDU_Param_Accept_Put(SPDU_Params* record, uint32_t functionalUnits, const SPDU_Selector* callingSelector,
                          const SPDU_Selector* calledSelector, uint32_t protocolOptions, uint32_t maxTduInitiator,
                          uint32_t maxTduResponder, ERRLIB_ErrorStack* stack) {
  return connectRecordPut(record, SPDU_TYPE_ACCEPT, functionalUnits, callingSelector, calledSelector, protocolOptions,
                          maxTduInitiator, maxTduResponder, stack, "SPDU_Param_Accept_Put");
}

int SPDU_Param_Connect_Get(const SPDU_Params* record, uint32_t* functionalUnits, SPDU_Selector* callingSelector,
                           SPDU_Selector* calledSelector, uint32_t* protocolOptions, uint32_t* maxTduInitiator,
                           uint32_t* maxTduResponder, ERRLIB_ErrorStack* stack) {
  // Connect and Accept share one block layout, so one getter serves both. The null test catches a
  // record whose allocation failed. Each output may be null, and selectors are copied whole, so
  // the results do not depend on the record's lifetime.
  if ((record->type != SPDU_TYPE_CONNECT && record->type != SPDU_TYPE_ACCEPT) || record->data == nullptr)
    return fail(stack, SPDU_ERR_TYPE, "SPDU_Param_Connect_Get");
  const auto* c = static_cast<const SPDU_ConnectParams*>(record->data);
  if (functionalUnits != nullptr) *functionalUnits = c->functionalUnits;
  if (callingSelector != nullptr) *callingSelector = c->callingSelector;
  if (calledSelector != nullptr) *calledSelector = c->calledSelector;
  if (protocolOptions != nullptr) *protocolOptions = c->protocolOptions;
  if (maxTduInitiator != nullptr) *maxTduInitiator = c->maxTduInitiator;
  if (maxTduResponder != nullptr) *maxTduResponder = c->maxTduResponder;
  return 0;
}

static int reasonRecordPut(SPDU_Params* record, uint32_t type, uint32_t reason, ERRLIB_ErrorStack* stack,
                           const char* fn) {
  // Any 32-bit reason is stored here. The 16-bit limit of most reason forms shows only when the
  // record is encoded: 0x10000 is accepted now and refused by reasonPut.
  record->type = type;
  if (SPDU_Param_AllocDataBlock(record, stack) != 0) return fail(stack, SPDU_ERR_BLOCK, fn);
  *static_cast<uint32_t*>(record->data) = reason;
  return 0;
}

int SPDU_Param_Refuse_Put(SPDU_Params* record, uint32_t reason, ERRLIB_ErrorStack* stack) {
  return reasonRecordPut(record, SPDU_TYPE_REFUSE, reason, stack, "SPDU_Param_Refuse_Put");
}
int SPDU_Param_PAbort_Put(SPDU_Params* record, uint32_t reason, ERRLIB_ErrorStack* stack) {
  return reasonRecordPut(record, SPDU_TYPE_PROVIDER_ABORT, reason, stack, "SPDU_Param_PAbort_Put");
}
int SPDU_Param_UAbort_Put(SPDU_Params* record, uint32_t reason, ERRLIB_ErrorStack* stack) {
  return reasonRecordPut(record, SPDU_TYPE_USER_ABORT, reason, stack, "SPDU_Param_UAbort_Put");
}
int SPDU_Param_ExcRpt_Put(SPDU_Params* record, uint32_t reason, ERRLIB_ErrorStack* stack) {
  return reasonRecordPut(record, SPDU_TYPE_EXCEPTION_REPORT, reason, stack, "SPDU_Param_ExcRpt_Put");
}
int SPDU_Param_ExcData_Put(SPDU_Params* record, uint32_t value, ERRLIB_ErrorStack* stack) {
  // The one reason form with a 4-byte field, so the full 32-bit value survives encoding.
  return reasonRecordPut(record, SPDU_TYPE_EXCEPTION_DATA, value, stack, "SPDU_Param_ExcData_Put");
}

int SPDU_Param_Reason_Get(const SPDU_Params* record, uint32_t* reason, ERRLIB_ErrorStack* stack) {
  // The type test must come before the cast: for a Connect or expedited record the block has a
  // different layout.
  if (!hasReasonBlock(record->type) || record->data == nullptr) return fail(stack, SPDU_ERR_TYPE, "SPDU_Param_Reason_Get");
  *reason = *static_cast<const uint32_t*>(record->data);
  return 0;
}

int SPDU_Param_ExpData_Put(SPDU_Params* record, const uint8_t* bytes, size_t length, ERRLIB_ErrorStack* stack) {
  // A null pointer is accepted together with length 0. The test runs before the record changes, so
  // a refused call leaves it alone.
  if (length > SPDU_EXPDATA_MAX || (length != 0 && bytes == nullptr))
    return fail(stack, SPDU_ERR_LENGTH, "SPDU_Param_ExpData_Put");
  record->type = SPDU_TYPE_EXPEDITED;
  if (SPDU_Param_AllocDataBlock(record, stack) != 0) return fail(stack, SPDU_ERR_BLOCK, "SPDU_Param_ExpData_Put");
  auto* e = static_cast<SPDU_ExpData*>(record->data);
  e->length = static_cast<uint32_t>(length);
  // Skipped for no bytes, because memcpy must not be given a null pointer even for a count of 0.
  if (length != 0) std::memcpy(e->bytes, bytes, length);
  return 0;
}

int SPDU_Param_ExpData_Get(const SPDU_Params* record, uint8_t* bytes, size_t capacity, size_t* length,
                           ERRLIB_ErrorStack* stack) {
  if (record->type != SPDU_TYPE_EXPEDITED || record->data == nullptr)
    return fail(stack, SPDU_ERR_TYPE, "SPDU_Param_ExpData_Get");
  const auto* e = static_cast<const SPDU_ExpData*>(record->data);
  // The stored length is capped at the size limit, so a record filled in by other means cannot
  // drive the copy past it.
  size_t n = e->length > SPDU_EXPDATA_MAX ? SPDU_EXPDATA_MAX : e->length;
  // The length is reported before the capacity test, so a caller whose array was too small learns
  // what it needs: with capacity 4 and 10 bytes stored the call fails and *length is 10.
  if (length != nullptr) *length = n;
  if (capacity < n) return fail(stack, SPDU_ERR_LENGTH, "SPDU_Param_ExpData_Get");
  if (n != 0) std::memcpy(bytes, e->bytes, n);
  return 0;
}

/* ---- per-kind writers ---- */

static int selectorPut(BUFMGR_Buf* buffer, const SPDU_Selector* s, uint8_t id, ERRLIB_ErrorStack* stack,
                       const char* fn) {
  // Both checks come before the first prepend, so a refused selector adds nothing to the payload.
  if (s->length > SPDU_SELECTOR_MAX) return fail(stack, SPDU_ERR_LENGTH, fn);
  if (wirebuf::room(buffer) < size_t{s->length} + 2) return fail(stack, SPDU_ERR_ROOM, fn);
  // Value, length and identifier are prepended in that order and so read the other way round on
  // the wire: a 3-byte calling selector becomes 07 03 and its three bytes.
  wirebuf::prepend(buffer, s->bytes, s->length);
  wirebuf::prependU8(buffer, s->length);
  wirebuf::prependU8(buffer, id);
  return 0;
}

static int SPDU_Par_CallingSelector_Put(BUFMGR_Buf* buffer, const SPDU_Selector* s, ERRLIB_ErrorStack* stack) {
  return selectorPut(buffer, s, PAR_CALLING_SELECTOR, stack, "SPDU_Par_CallingSelector_Put");
}
static int SPDU_Par_CalledSelector_Put(BUFMGR_Buf* buffer, const SPDU_Selector* s, ERRLIB_ErrorStack* stack) {
  return selectorPut(buffer, s, PAR_CALLED_SELECTOR, stack, "SPDU_Par_CalledSelector_Put");
}

static int connectPut(BUFMGR_Buf* buffer, const SPDU_Params* record, ERRLIB_ErrorStack* stack, const char* fn) {
  // Room for the largest Connect form is secured once here, which is why the prepends below are
  // not checked one by one.
  if (SPDU_Par_HdrLen_Validate(buffer, record->type, stack) != 0) return fail(stack, SPDU_ERR_ROOM, fn);
  const auto* c = static_cast<const SPDU_ConnectParams*>(record->data);
  if (c == nullptr) return fail(stack, SPDU_ERR_CONNECT_PARAM, fn);
  /* The user-data length field has 16 bits; a longer payload cannot be described. */
  if (buffer->payloadLength > 0xFFFF) return fail(stack, SPDU_ERR_CONNECT_PARAM, fn);
  const Mark before = wirebuf::save(buffer);
  // Must be read before the first prepend, because prepending makes the payload longer and the
  // field describes the user data alone.
  const uint16_t userData = static_cast<uint16_t>(buffer->payloadLength);
  // This parameter has no length byte, and the high byte comes first: 300 bytes of user data give
  // 09 01 2C.
  uint8_t tail[3] = {PAR_USER_DATA_LENGTH, static_cast<uint8_t>(userData >> 8), static_cast<uint8_t>(userData)};
  wirebuf::prepend(buffer, tail, 3);
  // The called selector is put first and therefore stands after the calling one in the message.
  if (SPDU_Par_CalledSelector_Put(buffer, &c->calledSelector, stack) != 0 ||
      SPDU_Par_CallingSelector_Put(buffer, &c->callingSelector, stack) != 0) {
    // The user-data length, and perhaps one selector, is already in place at this point; restoring
    // the mark gives the caller the bare user data back.
    wirebuf::restore(buffer, before);
    return fail(stack, SPDU_ERR_CONNECT_PARAM, fn);
  }
  const uint16_t fu = static_cast<uint16_t>(c->functionalUnits);
  // Twenty fixed bytes: version 3, protocol options 3, TDU sizes 2 + 8, functional units 4. The
  // offsets 8 and 12 used below depend on this order. With two empty selectors the whole block is
  // 20 + 2 + 2 + 3 = 27 bytes. Only the low 8 bits of the options and the low 16 of the functional
  // units are sent.
  uint8_t head[20] = {PAR_VERSION, 1, 1,
                      PAR_PROTOCOL_OPTIONS, 1, static_cast<uint8_t>(c->protocolOptions),
                      PAR_MAX_TDU, 8,
                      0, 0, 0, 0,  /* initiator's TDU */
                      0, 0, 0, 0,  /* responder's TDU */
                      PAR_FUNCTIONAL_UNITS, 2, static_cast<uint8_t>(fu >> 8), static_cast<uint8_t>(fu)};
  wirebuf::storeU32(head + 8, c->maxTduInitiator);
  wirebuf::storeU32(head + 12, c->maxTduResponder);
  wirebuf::prepend(buffer, head, sizeof head);
  return 0;
}

static int SPDU_Connect_Put(BUFMGR_Buf* buffer, const SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  return connectPut(buffer, record, stack, "SPDU_Connect_Put");
}
static int SPDU_Accept_Put(BUFMGR_Buf* buffer, const SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  return connectPut(buffer, record, stack, "SPDU_Accept_Put");
}

/* The reason forms: an optional abort-kind parameter, then a reason parameter of 2 or 4 bytes. */
static int reasonPut(BUFMGR_Buf* buffer, const SPDU_Params* record, int kind, uint8_t reasonId, size_t reasonBytes,
                     ERRLIB_ErrorStack* stack, const char* fn) {
  // Everything that can be refused is tested before the first prepend, so a failure leaves the
  // payload unchanged and no mark is needed.
  if (SPDU_Par_HdrLen_Validate(buffer, record->type, stack) != 0) return fail(stack, SPDU_ERR_ROOM, fn);
  if (record->data == nullptr) return fail(stack, SPDU_ERR_TYPE, fn);
  const uint32_t reason = *static_cast<const uint32_t*>(record->data);
  /* A reason that does not fit its 16-bit field is refused rather than cut. */
  if (reasonBytes == 2 && reason > 0xFFFF) return fail(stack, SPDU_ERR_LENGTH, fn);
  if (reasonBytes == 2)
    wirebuf::prependU16(buffer, static_cast<uint16_t>(reason));
  else
    wirebuf::prependU32(buffer, reason);
  // The length byte follows the width chosen by the caller, 2 or 4, and reasonGet compares it with
  // the same number. The writer and reader of one type must therefore pass equal values.
  wirebuf::prependU8(buffer, static_cast<uint8_t>(reasonBytes));
  wirebuf::prependU8(buffer, reasonId);
  // A negative kind leaves the parameter out. With it the form has 3 + 2 + 2 = 7 bytes, without it
  // 4, or 6 for a 4-byte reason; these are the sizes in the type table.
  if (kind >= 0) {
    uint8_t k[3] = {PAR_ABORT_KIND, 1, static_cast<uint8_t>(kind)};
    wirebuf::prepend(buffer, k, 3);
  }
  return 0;
}

static int SPDU_Refuse_Put(BUFMGR_Buf* buffer, const SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  return reasonPut(buffer, record, -1, PAR_REASON, 2, stack, "SPDU_Refuse_Put");
}
static int SPDU_ExcRpt_Put(BUFMGR_Buf* buffer, const SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  return reasonPut(buffer, record, -1, PAR_REASON, 2, stack, "SPDU_ExcRpt_Put");
}
static int SPDU_PAbort_Put(BUFMGR_Buf* buffer, const SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  return reasonPut(buffer, record, ABORT_KIND_PROVIDER, PAR_REASON, 2, stack, "SPDU_PAbort_Put");
}
static int SPDU_UAbort_Put(BUFMGR_Buf* buffer, const SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  // The user abort carries its reason under identifier 9 instead of 6. SPDU_UAbort_Get expects the
  // same, so the two have to change together.
  return reasonPut(buffer, record, ABORT_KIND_USER, PAR_USER_DATA_LENGTH, 2, stack, "SPDU_UAbort_Put");
}
static int SPDU_ExcData_Put(BUFMGR_Buf* buffer, const SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  return reasonPut(buffer, record, -1, PAR_REASON, 4, stack, "SPDU_ExcData_Put");
}

static int SPDU_ExpData_Put(BUFMGR_Buf* buffer, const SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  if (SPDU_Par_HdrLen_Validate(buffer, record->type, stack) != 0) return fail(stack, SPDU_ERR_ROOM, "SPDU_ExpData_Put");
  const auto* e = static_cast<const SPDU_ExpData*>(record->data);
  if (e == nullptr || e->length > SPDU_EXPDATA_MAX) return fail(stack, SPDU_ERR_LENGTH, "SPDU_ExpData_Put");
  // Expedited data has no identifier, just a length byte followed by the bytes; hence the table's
  // maximum of one more than the data limit.
  wirebuf::prepend(buffer, e->bytes, e->length);
  wirebuf::prependU8(buffer, static_cast<uint8_t>(e->length));
  return 0;
}

int SPDU_Param_Put(BUFMGR_Buf* buffer, const SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SPDU_Param_Put";
  const TypeRow* row = rowOfType(record->type);
  // Tested before any parameter is written, so a type without a wire code fails with the buffer
  // untouched.
  if (row == nullptr || row->code < 0) return fail(stack, SPDU_ERR_TYPE, fn);
  const Mark before = wirebuf::save(buffer);
  int rc = 0;
  int32_t failure = 0;
  // The message is built from back to front: the parameters here, the code byte afterwards. Each
  // case also notes the error id to report, which is used only when rc is nonzero. Types without
  // parameters fall through to the code byte alone.
  switch (record->type) {
    case SPDU_TYPE_CONNECT: rc = SPDU_Connect_Put(buffer, record, stack); failure = SPDU_ERR_CONNECT_PUT; break;
    case SPDU_TYPE_ACCEPT: rc = SPDU_Accept_Put(buffer, record, stack); failure = SPDU_ERR_ACCEPT_PUT; break;
    case SPDU_TYPE_REFUSE: rc = SPDU_Refuse_Put(buffer, record, stack); failure = SPDU_ERR_REFUSE_PUT; break;
    case SPDU_TYPE_PROVIDER_ABORT: rc = SPDU_PAbort_Put(buffer, record, stack); failure = SPDU_ERR_PABORT_PUT; break;
    case SPDU_TYPE_USER_ABORT: rc = SPDU_UAbort_Put(buffer, record, stack); failure = SPDU_ERR_UABORT_PUT; break;
    case SPDU_TYPE_EXCEPTION_DATA: rc = SPDU_ExcData_Put(buffer, record, stack); failure = SPDU_ERR_EXCDATA_PUT; break;
    case SPDU_TYPE_EXCEPTION_REPORT: rc = SPDU_ExcRpt_Put(buffer, record, stack); failure = SPDU_ERR_EXCRPT_PUT; break;
    case SPDU_TYPE_EXPEDITED: rc = SPDU_ExpData_Put(buffer, record, stack); failure = SPDU_ERR_EXPDATA_PUT; break;
    default: break;
  }
  // No restore is needed here, since each per-kind writer leaves the payload as it found it when
  // it fails.
  if (rc != 0) return fail(stack, failure, fn);
  // The writers secured room for their parameters but not for the code byte. If exactly that byte
  // is missing, the parameters just written are taken off again.
  if (SPDU_Type_Put(buffer, record->type, stack) != 0) {
    wirebuf::restore(buffer, before);
    return fail(stack, SPDU_ERR_CODE_PUT, fn);
  }
  return 0;
}

/* ---- per-kind readers ---- */

/* One identifier-length-value parameter inside the Connect window: the identifier is known, the
** length byte must be `expected` (or at most `expected` when upTo), and all of it must be there. */
static int windowParam(Window* w, uint8_t expected, bool upTo, const uint8_t** value, uint8_t* length,
                       ERRLIB_ErrorStack* stack, const char* fn) {
  // Identifier and length byte must both be present. This also keeps the subtraction of 2 below
  // from wrapping.
  if (w->left < 2) return fail(stack, SPDU_ERR_ROOM, fn);
  uint8_t n = w->p[1];
  // Fixed parameters must have their exact length, so callers can index the value without further
  // tests; selectors may be shorter than the limit, down to empty.
  if (upTo ? n > expected : n != expected) return fail(stack, SPDU_ERR_LENGTH, fn);
  if (w->left - 2 < n) return fail(stack, SPDU_ERR_ROOM, fn);
  *value = w->p + 2;
  *length = n;
  // Advances over the whole parameter, only after every check has passed; a refused one leaves the
  // window where it was. The value handed back points into the buffer and is not a copy.
  w->p += 2 + size_t{n};
  w->left -= 2 + size_t{n};
  return 0;
}

static int SPDU_Par_Version_Get(Window* w, ERRLIB_ErrorStack* stack) {
  const uint8_t* v;
  uint8_t n;
  // Only the form is checked; the version number itself is neither stored nor compared.
  return windowParam(w, 1, false, &v, &n, stack, "SPDU_Par_Version_Get");
}

static int SPDU_Par_ProtocolOptions_Get(Window* w, SPDU_ConnectParams* c, ERRLIB_ErrorStack* stack) {
  const uint8_t* v;
  uint8_t n;
  if (windowParam(w, 1, false, &v, &n, stack, "SPDU_Par_ProtocolOptions_Get") != 0) return 1;
  c->protocolOptions = v[0];
  return 0;
}

static int SPDU_Par_FuReq_Get(Window* w, SPDU_ConnectParams* c, ERRLIB_ErrorStack* stack) {
  const uint8_t* v;
  uint8_t n;
  if (windowParam(w, 2, false, &v, &n, stack, "SPDU_Par_FuReq_Get") != 0) return 1;
  // High byte first, matching connectPut: the bytes 02 49 give 0x0249.
  c->functionalUnits = (uint32_t{v[0]} << 8) | v[1];
  return 0;
}

static int SPDU_Par_MaxTduSize_Get(Window* w, SPDU_ConnectParams* c, ERRLIB_ErrorStack* stack) {
  const uint8_t* v;
  uint8_t n;
  if (windowParam(w, 8, false, &v, &n, stack, "SPDU_Par_MaxTduSize_Get") != 0) return 1;
  // The initiator's size comes first in the 8 bytes, then the responder's, as connectPut lays them
  // out.
  c->maxTduInitiator = wirebuf::loadU32(v);
  c->maxTduResponder = wirebuf::loadU32(v + 4);
  return 0;
}

static int selectorGet(Window* w, SPDU_Selector* s, ERRLIB_ErrorStack* stack, const char* fn) {
  const uint8_t* v;
  uint8_t n;
  if (windowParam(w, SPDU_SELECTOR_MAX, true, &v, &n, stack, fn) != 0) return 1;
  s->length = n;
  // The unused end is cleared, so when a selector occurs twice the later, shorter one keeps no
  // bytes of the earlier.
  std::memset(s->bytes, 0, sizeof s->bytes);
  if (n != 0) std::memcpy(s->bytes, v, n);
  return 0;
}

static int SPDU_Par_CallingSelector_Get(Window* w, SPDU_ConnectParams* c, ERRLIB_ErrorStack* stack) {
  return selectorGet(w, &c->callingSelector, stack, "SPDU_Par_CallingSelector_Get");
}
static int SPDU_Par_CalledSelector_Get(Window* w, SPDU_ConnectParams* c, ERRLIB_ErrorStack* stack) {
  return selectorGet(w, &c->calledSelector, stack, "SPDU_Par_CalledSelector_Get");
}
static int SPDU_Par_UserDataLen_Get(Window* w, ERRLIB_ErrorStack* stack) {
  /* Identifier and two bytes, without a length byte.  Its value is not used: the user data is
  ** the rest of the message. */
  if (w->left < 3) return fail(stack, SPDU_ERR_ROOM, "SPDU_Par_UserDataLen_Get");
  w->p += 3;
  w->left -= 3;
  return 0;
}

/* Parameters in any order until the user-data length; never more than the first 59 bytes.
** An identifier this protocol does not define is refused: its length cannot be trusted. */
static int connectGet(BUFMGR_Buf* buffer, SPDU_Params* record, ERRLIB_ErrorStack* stack, const char* fn) {
  if (wirebuf::remaining(buffer) < SPDU_CONNECT_PARAMS_MIN) return fail(stack, SPDU_ERR_ROOM, fn);
  auto* c = static_cast<SPDU_ConnectParams*>(record->data);
  // The window is cut to the largest parameter block or to what the payload holds, whichever is
  // less, so parsing cannot wander further into user data.
  Window w{wirebuf::front(buffer), wirebuf::remaining(buffer) < SPDU_CONNECT_PARAMS_MAX ? wirebuf::remaining(buffer)
                                                                                        : SPDU_CONNECT_PARAMS_MAX};
  // Kept to work out at the end how many bytes the parameters took.
  const size_t start = w.left;
  for (;;) {
    // The window ran out before a user-data length appeared. That parameter is the only one
    // required, as it marks where the user data begins; any other that is absent keeps its zero,
    // and one that is repeated takes its last value.
    if (w.left < 1) {
      fail(stack, SPDU_ERR_ROOM, fn);
      return fail(stack, SPDU_ERR_CONNECT_PARAM, fn);
    }
    int rc = 0;
    // Only looked at here; the parameter's own reader steps over it together with the rest.
    uint8_t id = w.p[0];
    switch (id) {
      case PAR_VERSION: rc = SPDU_Par_Version_Get(&w, stack); break;
      case PAR_PROTOCOL_OPTIONS: rc = SPDU_Par_ProtocolOptions_Get(&w, c, stack); break;
      case PAR_FUNCTIONAL_UNITS: rc = SPDU_Par_FuReq_Get(&w, c, stack); break;
      case PAR_MAX_TDU: rc = SPDU_Par_MaxTduSize_Get(&w, c, stack); break;
      case PAR_CALLING_SELECTOR: rc = SPDU_Par_CallingSelector_Get(&w, c, stack); break;
      case PAR_CALLED_SELECTOR: rc = SPDU_Par_CalledSelector_Get(&w, c, stack); break;
      case PAR_USER_DATA_LENGTH: rc = SPDU_Par_UserDataLen_Get(&w, stack); break;
      default: rc = fail(stack, SPDU_ERR_IDENTIFIER, fn); break;
    }
    if (rc != 0) return fail(stack, SPDU_ERR_CONNECT_PARAM, fn);
    if (id == PAR_USER_DATA_LENGTH) break;
  }
  // The payload moves once, after the whole block was accepted, so a failure leaves it at the
  // first parameter. With 100 bytes present and a 27-byte block the window goes from 59 to 32, and
  // 27 bytes are taken.
  wirebuf::take(buffer, nullptr, start - w.left);
  return 0;
}

static int SPDU_Connect_Get(BUFMGR_Buf* buffer, SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  return connectGet(buffer, record, stack, "SPDU_Connect_Get");
}
static int SPDU_Accept_Get(BUFMGR_Buf* buffer, SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  return connectGet(buffer, record, stack, "SPDU_Accept_Get");
}

// Writes through record->data without a null test: SPDU_Param_Get has allocated the block for the
// type before it calls in here.
static int reasonGet(BUFMGR_Buf* buffer, SPDU_Params* record, int kind, uint8_t reasonId, size_t reasonBytes,
                     ERRLIB_ErrorStack* stack, const char* fn) {
  const Mark before = wirebuf::save(buffer);
  // This reader takes bytes as it goes, so each refusal must put the payload back to the first
  // parameter before reporting.
  auto bail = [&](int32_t id) {
    wirebuf::restore(buffer, before);
    return fail(stack, id, fn);
  };
  uint8_t b[3];
  if (kind >= 0) {
    if (!wirebuf::take(buffer, b, 3)) return bail(SPDU_ERR_ROOM);
    if (b[0] != PAR_ABORT_KIND) return bail(SPDU_ERR_IDENTIFIER);
    if (b[1] != 1) return bail(SPDU_ERR_LENGTH);
    // The abort kind repeats what the SPDU code already said. A provider abort that carries kind 3
    // contradicts itself and is refused.
    if (b[2] != kind) return bail(SPDU_ERR_ABORT_KIND);
  }
  if (!wirebuf::take(buffer, b, 2)) return bail(SPDU_ERR_ROOM);
  if (b[0] != reasonId) return bail(SPDU_ERR_IDENTIFIER);
  if (b[1] != reasonBytes) return bail(SPDU_ERR_LENGTH);
  // The reason is collected in a local first, so the record's block is written only when the whole
  // form was read.
  uint32_t reason = 0;
  if (reasonBytes == 2) {
    uint16_t r = 0;
    if (!wirebuf::takeU16(buffer, &r)) return bail(SPDU_ERR_ROOM);
    reason = r;
  } else if (!wirebuf::takeU32(buffer, &reason)) {
    return bail(SPDU_ERR_ROOM);
  }
  *static_cast<uint32_t*>(record->data) = reason;
  return 0;
}

static int SPDU_Refuse_Get(BUFMGR_Buf* buffer, SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  return reasonGet(buffer, record, -1, PAR_REASON, 2, stack, "SPDU_Refuse_Get");
}
static int SPDU_ExcRpt_Get(BUFMGR_Buf* buffer, SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  return reasonGet(buffer, record, -1, PAR_REASON, 2, stack, "SPDU_ExcRpt_Get");
}
static int SPDU_PAbort_Get(BUFMGR_Buf* buffer, SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  return reasonGet(buffer, record, ABORT_KIND_PROVIDER, PAR_REASON, 2, stack, "SPDU_PAbort_Get");
}
static int SPDU_UAbort_Get(BUFMGR_Buf* buffer, SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  return reasonGet(buffer, record, ABORT_KIND_USER, PAR_USER_DATA_LENGTH, 2, stack, "SPDU_UAbort_Get");
}
static int SPDU_ExcData_Get(BUFMGR_Buf* buffer, SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  return reasonGet(buffer, record, -1, PAR_REASON, 4, stack, "SPDU_ExcData_Get");
}

static int SPDU_ExpData_Get(BUFMGR_Buf* buffer, SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  // With at least 2 bytes present, the subtraction in the next check cannot wrap.
  if (wirebuf::remaining(buffer) < 2) return fail(stack, SPDU_ERR_ROOM, "SPDU_ExpData_Get");
  size_t m = *wirebuf::front(buffer);
  // The length byte must respect both the block's capacity and the payload. With 5 bytes left a
  // length of 4 passes and 5 is refused.
  if (m > SPDU_EXPDATA_MAX || m > wirebuf::remaining(buffer) - 1) return fail(stack, SPDU_ERR_LENGTH, "SPDU_ExpData_Get");
  auto* e = static_cast<SPDU_ExpData*>(record->data);
  e->length = static_cast<uint32_t>(m);
  if (m != 0) std::memcpy(e->bytes, wirebuf::front(buffer) + 1, m);
  // Length byte and data are taken together; what remains in the payload is the user data.
  wirebuf::take(buffer, nullptr, m + 1);
  return 0;
}

int SPDU_Param_Get(BUFMGR_Buf* buffer, SPDU_Params* record, ERRLIB_ErrorStack* stack) {
  static const char* const fn = "SPDU_Param_Get";
  // Cleared first, so that a message failing at its code byte leaves no old pointer for the caller
  // to free. A block the record already held is not released here.
  record->data = nullptr;
  uint32_t type = 0;
  if (SPDU_Type_Get(buffer, &type, stack) != 0) return fail(stack, SPDU_ERR_CODE_GET, fn);
  record->type = type;
  // The block must exist before the readers run, because they fill it in directly. For types
  // without parameters it stays null.
  if (SPDU_Param_AllocDataBlock(record, stack) != 0) return fail(stack, SPDU_ERR_BLOCK, fn);
  int rc = 0;
  int32_t failure = 0;
  switch (type) {
    case SPDU_TYPE_CONNECT: rc = SPDU_Connect_Get(buffer, record, stack); failure = SPDU_ERR_CONNECT_GET; break;
    case SPDU_TYPE_ACCEPT: rc = SPDU_Accept_Get(buffer, record, stack); failure = SPDU_ERR_ACCEPT_GET; break;
    case SPDU_TYPE_REFUSE: rc = SPDU_Refuse_Get(buffer, record, stack); failure = SPDU_ERR_REFUSE_GET; break;
    case SPDU_TYPE_PROVIDER_ABORT: rc = SPDU_PAbort_Get(buffer, record, stack); failure = SPDU_ERR_PABORT_GET; break;
    case SPDU_TYPE_USER_ABORT: rc = SPDU_UAbort_Get(buffer, record, stack); failure = SPDU_ERR_UABORT_GET; break;
    case SPDU_TYPE_EXCEPTION_DATA: rc = SPDU_ExcData_Get(buffer, record, stack); failure = SPDU_ERR_EXCDATA_GET; break;
    case SPDU_TYPE_EXCEPTION_REPORT: rc = SPDU_ExcRpt_Get(buffer, record, stack); failure = SPDU_ERR_EXCRPT_GET; break;
    case SPDU_TYPE_EXPEDITED: rc = SPDU_ExpData_Get(buffer, record, stack); failure = SPDU_ERR_EXPDATA_GET; break;
    default: break;
  }
  // After a failed reader the code byte stays consumed and the new block stays with the record, so
  // the caller has to release it with SPDU_Param_FreeDataBlock on this path as well as after
  // success.
  if (rc != 0) return fail(stack, failure, fn);
  return 0;
}
