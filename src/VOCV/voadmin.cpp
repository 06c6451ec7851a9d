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
  // Each entity takes at least 5 bytes, and the first failed get ends the loop, so a count
  // larger than the data is cut short by the data itself.
  for (int32_t i = 0; i < count && STRM_GetError(stream) == STRM_OK; ++i) {
    int32_t type = 0;
    STRM_GetCompactInt32(stream, &type);
    if (STRM_GetError(stream) != STRM_OK) return;
    VORN_AttrList* attrs = nullptr;
    if (list == nullptr || VORN_AttrList_Create(&attrs) != 0) attrs = nullptr;
    VOADM_AttrList_ReadPlain(stream, attrs != nullptr ? &attrs : nullptr);
    if (attrs == nullptr) continue;
    // A record is kept only for an entity read whole.
    if (STRM_GetError(stream) != STRM_OK || VOADM_EntityList_Add(list, static_cast<uint32_t>(type), attrs) != 0)
      VORN_AttrList_Destroy(attrs);
  }
}
