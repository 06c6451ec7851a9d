/*
** translit: the pass-through, identity and single-byte table transliterators.
*/
#include "vobb/translit.h"

#include <cstring>

#include "vobb/memmgr.h"

namespace {

// The base must stay the first member: the operations get a TRANSLIT_Handle pointer and cast it
// back to this type, which works only while both share one address.
struct IdentityHandle {
  TRANSLIT_Handle base;
  int32_t smallest;
  int32_t largest;
};

// Holds its own copies of both maps, so the caller's arrays are not needed after creation. With
// 256 entries, any byte value is a valid index and the lookups need no range check.
struct TableHandle {
  TRANSLIT_Handle base;
  uint8_t aToB[256];
  uint8_t bToA[256];
};

/* Bytes a whole conversion may produce: the source length, cut to the destination size. */
int32_t copyCount(const uint8_t* source, int32_t sourceLength, const uint8_t* destination, int32_t destinationSize) {
  // A count of 0 makes the callers touch neither pointer, so null pointers and empty or negative
  // lengths end here.
  if (source == nullptr || destination == nullptr || sourceLength <= 0) return 0;
  // Must come before the negative test, which would turn "no limit" into 0. With -1 the caller
  // vouches for room for sourceLength bytes.
  if (destinationSize == -1) return sourceLength;
  if (destinationSize < 0) return 0;
  // With 10 source bytes and a destination of 4 this gives 4; the returned count is the only sign
  // that 6 bytes were left out.
  return sourceLength < destinationSize ? sourceLength : destinationSize;
}

/* Streams min(source left, destination left) bytes through `table` (null: copied); 1 when
** source bytes remain. */
int streamThrough(const uint8_t* table, const uint8_t** source, const uint8_t* sourceEnd, uint8_t** destination,
                  uint8_t* destinationEnd) {
  // Null pointers count as nothing left to convert, so the caller is not told to call again.
  if (source == nullptr || destination == nullptr || *source == nullptr || *destination == nullptr) return 0;
  ptrdiff_t left = sourceEnd - *source;
  ptrdiff_t room = destinationEnd - *destination;
  if (left <= 0) return 0;
  // A destination already past its end gives a negative room, which is clamped to 0 so that
  // neither pointer moves backwards. With 10 bytes left and room for 4, both pointers advance by 4
  // and the result is 1; a second call with room for 6 finishes and returns 0.
  ptrdiff_t count = room < left ? (room < 0 ? 0 : room) : left;
  if (table == nullptr) {
    std::memcpy(*destination, *source, static_cast<size_t>(count));
  } else {
    for (ptrdiff_t i = 0; i < count; ++i) (*destination)[i] = table[(*source)[i]];
  }
  *source += count;
  *destination += count;
  // With no room at all this returns 1 without progress, so a caller that loops must supply fresh
  // space between calls.
  return *source < sourceEnd ? 1 : 0;
}

// One function serves all three kinds: the base sits at the start of each allocation, and the
// kinds' extra data lies inside that same block.
void closeHandle(TRANSLIT_Handle* handle) { MMFLAT_FREE(handle, nullptr); }

int32_t one(TRANSLIT_Handle*) { return 1; }

void sizesAllOne(TRANSLIT_Handle*, int32_t sizes[4]) {
  for (int i = 0; i < 4; ++i) sizes[i] = 1;
}

// Serves both directions, since the bytes do not change. memmove allows source and destination to
// overlap.
int32_t copyConvert(TRANSLIT_Handle*, const uint8_t* source, int32_t sourceLength, uint8_t* destination,
                    int32_t destinationSize) {
  int32_t count = copyCount(source, sourceLength, destination, destinationSize);
  if (count > 0) std::memmove(destination, source, static_cast<size_t>(count));
  return count;
}

int copyStream(TRANSLIT_Handle*, const uint8_t** source, const uint8_t* sourceEnd, uint8_t** destination,
               uint8_t* destinationEnd, ERRLIB_ErrorStack*) {
  return streamThrough(nullptr, source, sourceEnd, destination, destinationEnd);
}

// The streaming functions write each byte they consume at once and keep no state in the handle, so
// there is never output to flush or state to reset.
int noFlush(TRANSLIT_Handle*, uint8_t**, uint8_t*) { return 0; }
void noReset(TRANSLIT_Handle*) {}

int32_t identitySmallest(TRANSLIT_Handle* handle) { return reinterpret_cast<IdentityHandle*>(handle)->smallest; }
int32_t identityLargest(TRANSLIT_Handle* handle) { return reinterpret_cast<IdentityHandle*>(handle)->largest; }

// The sizes are only reported; the identity's conversions still count plain bytes.
void identitySizes(TRANSLIT_Handle* handle, int32_t sizes[4]) {
  auto* identity = reinterpret_cast<IdentityHandle*>(handle);
  sizes[TRANSLIT_A_SMALLEST] = sizes[TRANSLIT_B_SMALLEST] = identity->smallest;
  sizes[TRANSLIT_A_LARGEST] = sizes[TRANSLIT_B_LARGEST] = identity->largest;
}

// One byte in gives one byte out, so a single count bounds both sides. Converting in place works
// too, because each byte is read before its own slot is written.
int32_t tableConvert(const uint8_t* table, const uint8_t* source, int32_t sourceLength, uint8_t* destination,
                     int32_t destinationSize) {
  int32_t count = copyCount(source, sourceLength, destination, destinationSize);
  for (int32_t i = 0; i < count; ++i) destination[i] = table[source[i]];
  return count;
}

int32_t tableAToB(TRANSLIT_Handle* handle, const uint8_t* source, int32_t sourceLength, uint8_t* destination,
                  int32_t destinationSize) {
  return tableConvert(reinterpret_cast<TableHandle*>(handle)->aToB, source, sourceLength, destination,
                      destinationSize);
}

int32_t tableBToA(TRANSLIT_Handle* handle, const uint8_t* source, int32_t sourceLength, uint8_t* destination,
                  int32_t destinationSize) {
  return tableConvert(reinterpret_cast<TableHandle*>(handle)->bToA, source, sourceLength, destination,
                      destinationSize);
}

int tableStreamAToB(TRANSLIT_Handle* handle, const uint8_t** source, const uint8_t* sourceEnd,
                    uint8_t** destination, uint8_t* destinationEnd, ERRLIB_ErrorStack*) {
  return streamThrough(reinterpret_cast<TableHandle*>(handle)->aToB, source, sourceEnd, destination,
                       destinationEnd);
}

int tableStreamBToA(TRANSLIT_Handle* handle, const uint8_t** source, const uint8_t* sourceEnd,
                    uint8_t** destination, uint8_t* destinationEnd, ERRLIB_ErrorStack*) {
  return streamThrough(reinterpret_cast<TableHandle*>(handle)->bToA, source, sourceEnd, destination,
                       destinationEnd);
}

// The initialisers are positional and must follow the member order of TRANSLIT_Ops, with A to B
// before B to A in each pair. A member added there needs a matching entry in all three tables.
constexpr TRANSLIT_Ops kNoOpOps = {closeHandle, sizesAllOne, copyConvert, copyConvert, one, one, one, one, 1,
                                   copyStream, copyStream, noFlush, noFlush, noReset, noReset};

constexpr TRANSLIT_Ops kIdentityOps = {closeHandle,      identitySizes,   copyConvert,     copyConvert,
                                       identitySmallest, identityLargest, identitySmallest, identityLargest,
                                       1,                copyStream,      copyStream,      noFlush,
                                       noFlush,          noReset,         noReset};

// Only this kind needs separate functions per direction, as each direction reads a different map.
constexpr TRANSLIT_Ops kTableOps = {closeHandle,     sizesAllOne,     tableAToB, tableBToA, one,    one,    one,
                                    one,             1,               tableStreamAToB, tableStreamBToA, noFlush,
                                    noFlush,         noReset,         noReset};

}  // namespace

TRANSLIT_Handle* TRANSLIT_CreateNoOp(ERRLIB_ErrorStack* stack) {
  auto* handle = static_cast<TRANSLIT_Handle*>(MMFLAT_CALLOC(sizeof(TRANSLIT_Handle), stack));
  // The operations are copied into the handle by value, so calls go through the handle alone.
  if (handle != nullptr) handle->ops = kNoOpOps;
  return handle;
}

// Null sizes return null with nothing pushed on the stack, unlike a failed allocation.
TRANSLIT_Handle* TRANSLIT_CreateIdentity(const int32_t sizes[2], ERRLIB_ErrorStack* stack) {
  if (sizes == nullptr) return nullptr;
  auto* handle = static_cast<IdentityHandle*>(MMFLAT_CALLOC(sizeof(IdentityHandle), stack));
  if (handle == nullptr) return nullptr;
  handle->base.ops = kIdentityOps;
  handle->smallest = sizes[0];
  handle->largest = sizes[1];
  return &handle->base;
}

TRANSLIT_Handle* TRANSLIT_CreateTable(const TRANSLIT_Tables* tables, ERRLIB_ErrorStack* stack) {
  // Checked before allocating, so there is nothing to free on this path.
  if (tables == nullptr || tables->aToB == nullptr || tables->bToA == nullptr) return nullptr;
  auto* handle = static_cast<TableHandle*>(MMFLAT_CALLOC(sizeof(TableHandle), stack));
  if (handle == nullptr) return nullptr;
  handle->base.ops = kTableOps;
  // sizeof applies to the array member, so 256 bytes are read from each source map; the caller's
  // arrays must be at least that long.
  std::memcpy(handle->aToB, tables->aToB, sizeof handle->aToB);
  std::memcpy(handle->bToA, tables->bToA, sizeof handle->bToA);
  return &handle->base;
}

void TRANSLIT_Close(TRANSLIT_Handle* handle) {
  if (handle != nullptr) handle->ops.close(handle);
}

// Unlike TRANSLIT_Close, this and the two conversions below dereference the handle unchecked, so
// it must not be null.
void TRANSLIT_GetSizes(TRANSLIT_Handle* handle, int32_t sizes[4]) { handle->ops.getSizes(handle, sizes); }

int32_t TRANSLIT_ConvertAToB(TRANSLIT_Handle* handle, const uint8_t* source, int32_t sourceLength,
                             uint8_t* destination, int32_t destinationSize) {
  return handle->ops.convertAToB(handle, source, sourceLength, destination, destinationSize);
}

int32_t TRANSLIT_ConvertBToA(TRANSLIT_Handle* handle, const uint8_t* source, int32_t sourceLength,
                             uint8_t* destination, int32_t destinationSize) {
  return handle->ops.convertBToA(handle, source, sourceLength, destination, destinationSize);
}
