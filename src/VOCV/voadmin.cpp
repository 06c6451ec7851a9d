/*
** voadmin: plain attribute lists and entity lists on the wire (see voadmin.h).
*/
#include "VOCV/voadmin.h"

#include "vobb/strmlib.h"

void VOADM_AttrList_WritePlain(STRM_Stream* stream, const VORN_AttrList* list) {
  VOADM_AttrList_Write(stream, list, 0);
}

void VOADM_AttrList_ReadPlain(STRM_Stream* stream, VORN_AttrList** list) { VOADM_AttrList_Read(stream, list, 0); }

void VOADM_EntityList_Read(STRM_Stream* stream, VOADM_EntityList* list) {
  if (stream == nullptr) return;
  int32_t count = 0;
  STRM_GetInt32(stream, &count);
  // Each entity's attributes are read into one scratch list that the whole read reuses; a record
  // keeps a fitted copy, or no list at all when the entity has no attributes.  So what a reply
  // costs stays in proportion to its size: a 5-byte entity costs its record and slot, never a
  // fresh 140-byte list.
  VORN_AttrList* scratch = nullptr;
  // Each entity takes at least 5 bytes, and the first failed get ends the loop, so a count
  // larger than the data is cut short by the data itself.
  for (int32_t i = 0; i < count && STRM_GetError(stream) == STRM_OK; ++i) {
    int32_t type = 0;
    STRM_GetCompactInt32(stream, &type);
    if (STRM_GetError(stream) != STRM_OK) break;
    if (list != nullptr && scratch == nullptr && VORN_AttrList_Create(&scratch) != 0) scratch = nullptr;
    VORN_AttrList_Reset(scratch);
    VOADM_AttrList_ReadPlain(stream, scratch != nullptr ? &scratch : nullptr);
    // A record is kept only for an entity read whole.
    if (scratch == nullptr || STRM_GetError(stream) != STRM_OK) continue;
    VORN_AttrList* attrs = nullptr;
    if (scratch->count > 0 && VORN_AttrList_CreateFitted(&attrs, scratch) != 0) continue;
    if (VOADM_EntityList_Add(list, static_cast<uint32_t>(type), attrs) != 0) VORN_AttrList_Destroy(attrs);
  }
  VORN_AttrList_Destroy(scratch);
}
