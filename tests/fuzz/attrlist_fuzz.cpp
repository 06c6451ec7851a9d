// Fuzz target for the attribute-list and entity-list readers.  The first input byte picks the
// reader (plain or scrambled attribute list, into a list or dropped, or an entity list); the rest
// is the wire data, in a buffer of exactly its size so that any read past it is caught by the
// sanitizers.  A list that was read is written again and read back, and must come back the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "VOCV/voadmin.h"
#include "fuzz_stream.h"
#include "vobb/strmlib.h"

namespace {

using crvfuzz::ReaderOf;

// Writes the list plain, reads it back and demands the same block.  An entity without
// attributes has no list: it goes as the count 0 and must come back empty.
void checkRoundTrip(const VORN_AttrList* list) {
  static const VORN_AttrList kEmpty{VORN_ATTRLIST_HEADER, VORN_ATTRLIST_HEADER, 0};
  if (list == nullptr) list = &kEmpty;
  STRM_Stream* out = crvfuzz::Writer(64, 256);
  BUFMGR_Buf* buffer = nullptr;
  VOADM_AttrList_WritePlain(out, list);
  if (STRM_GetError(out) != STRM_OK) std::abort();
  STRM_DetachBuffer(out, &buffer);
  STRM_AttachReadBuffer(out, buffer);
  VORN_AttrList* again = nullptr;
  if (VORN_AttrList_Create(&again) != 0) std::abort();
  VOADM_AttrList_ReadPlain(out, &again);
  if (STRM_GetError(out) != STRM_OK || again->usedSize != list->usedSize || again->count != list->count ||
      std::memcmp(reinterpret_cast<const uint8_t*>(again) + VORN_ATTRLIST_HEADER,
                  reinterpret_cast<const uint8_t*>(list) + VORN_ATTRLIST_HEADER,
                  static_cast<size_t>(list->usedSize - VORN_ATTRLIST_HEADER)) != 0)
    std::abort();
  VORN_AttrList_Destroy(again);
  STRM_Destroy(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int mode = data[0] % 4;
  STRM_Stream* stream = ReaderOf(data + 1, size - 1);
  if (mode == 3) {
    VOADM_EntityList* entities = nullptr;
    if (VOADM_EntityList_Create(&entities) != 0) std::abort();
    VOADM_EntityList_Read(stream, entities);
    int32_t cursor = -1;
    for (VOADM_Entity* e = VOADM_EntityList_GetFirst(entities, &cursor); e != nullptr;
         e = VOADM_EntityList_GetNext(entities, &cursor))
      checkRoundTrip(e->attrs);
    VOADM_EntityList_Destroy(entities);
  } else if (mode == 2) {
    VOADM_AttrList_Read(stream, nullptr, data[0] & 4 ? 1 : 0);
  } else {
    VORN_AttrList* list = nullptr;
    if (VORN_AttrList_Create(&list) != 0) std::abort();
    VOADM_AttrList_Read(stream, &list, mode);
    checkRoundTrip(list);
    VORN_AttrList_Destroy(list);
  }
  STRM_Destroy(stream);
  return 0;
}
