// Fuzz target for the event-record reader.  The first input byte picks the record (bit 0: none,
// so events are read and dropped; bit 1: a record with its own attribute list); the rest holds
// events one after another, read as a QueryEventLog reply's records are, until the data ends or
// the stream fails, in a buffer of exactly its size.  Every event read whole is written again and
// must read back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VOCV/voadmin.h"
#include "fuzz_stream.h"
#include "vobb/strmlib.h"

namespace {

using crvfuzz::ReaderOf;

bool sameList(const VORN_AttrList* a, const VORN_AttrList* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->usedSize == b->usedSize && a->count == b->count &&
         std::memcmp(reinterpret_cast<const uint8_t*>(a) + VORN_ATTRLIST_HEADER,
                     reinterpret_cast<const uint8_t*>(b) + VORN_ATTRLIST_HEADER,
                     static_cast<size_t>(a->usedSize - VORN_ATTRLIST_HEADER)) == 0;
}

void checkRoundTrip(const VOADM_Event& event, bool withList) {
  STRM_Stream* out = crvfuzz::Writer(64, 256);
  BUFMGR_Buf* buffer = nullptr;
  VOADM_Event_Write(out, &event, 1);
  if (STRM_GetError(out) != STRM_OK) std::abort();
  STRM_DetachBuffer(out, &buffer);
  STRM_AttachReadBuffer(out, buffer);
  VOADM_Event again{};
  if (withList && VORN_AttrList_Create(&again.attrs) != 0) std::abort();
  VOADM_Event_Read(out, &again);
  if (STRM_GetError(out) != STRM_OK || STRM_GetRemaining(out) != 0 || again.id != event.id ||
      again.time != event.time || again.source == nullptr ||
      std::strcmp(again.source, event.source != nullptr ? event.source : "") != 0 || !sameList(again.attrs, event.attrs))
    std::abort();
  VOADM_Event_Clear(&again);
  STRM_Destroy(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool dropped = (data[0] & 1) != 0;
  const bool withList = (data[0] & 2) != 0;
  STRM_Stream* stream = ReaderOf(data + 1, size - 1);
  // Each event takes at least 7 bytes, so the loop ends within the data.
  while (STRM_GetError(stream) == STRM_OK && STRM_GetRemaining(stream) > 0) {
    if (dropped) {
      uint32_t before = STRM_GetRemaining(stream);
      VOADM_Event_Read(stream, nullptr);
      if (STRM_GetError(stream) == STRM_OK && before - STRM_GetRemaining(stream) < VOADM_EVENT_MIN_WIRE) std::abort();
      continue;
    }
    VOADM_Event event{};
    if (withList && VORN_AttrList_Create(&event.attrs) != 0) std::abort();
    VOADM_Event_Read(stream, &event);
    if (STRM_GetError(stream) == STRM_OK) checkRoundTrip(event, withList);
    VOADM_Event_Clear(&event);
  }
  STRM_Destroy(stream);
  return 0;
}
