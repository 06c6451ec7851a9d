/*
** voattrl (stream form): an attribute list to and from the wire.
**
**   int32 count; per entry: compact-signed id, compact-signed type, then the value:
**   3, 13 int32 | 4 string, or a 100-byte scrambled field | 5 byte string | 7 eight-byte double
**   | 12 one byte 0 or 1
**
** Both directions stop at the first entry of another type, right after its id and type, so a
** writer and a reader stay in step.  Failures live in the stream's error code only.
**
** Reading never trusts the count or a length: each value is checked by the codec against what
** remains before anything is allocated for it, and the first failed get ends the list, so a
** count larger than the data costs no more than the data itself.
*/
#include <climits>

#include "VOCV/voattrl.h"
#include "vobb/memmgr.h"
#include "vobb/scrypt.h"
#include "vobb/strmlib.h"

namespace {

bool knownType(int32_t type) {
  switch (type) {
    case VORN_ATTR_INT:
    case VORN_ATTR_STRING:
    case VORN_ATTR_BINARY:
    case VORN_ATTR_DOUBLE:
    case VORN_ATTR_BOOL:
    case VORN_ATTR_INT2:
      return true;
    default:
      return false;
  }
}

/* Reads a text value and adds it (or drops it when target is null). */
void readText(STRM_Stream* stream, VORN_AttrList** target, int32_t id, int unscramble) {
  int32_t room = STRM_PeekStringSize(stream);  // 13 and 0 unless the whole string is there
  if (STRM_GetError(stream) != STRM_OK) return;
  if (target == nullptr) {
    STRM_SkipString(stream);  // a scrambled field too ends where its compact length says
    return;
  }
  int64_t size = static_cast<int64_t>(room) + STRM_GetTerminatorSize(stream);
  char* text = size <= INT32_MAX ? static_cast<char*>(MMFLAT_MALLOC(static_cast<size_t>(size), nullptr)) : nullptr;
  if (text == nullptr) {
    STRM_SkipString(stream);  // the value is dropped whole; reading goes on
    return;
  }
  if (unscramble)
    STRM_GetStringTransformed(stream, text, static_cast<int32_t>(size), SCRYPT_sCode_Decrypt,
                              VOADM_SCRAMBLED_FIELD_SIZE);
  else
    STRM_GetString(stream, text, static_cast<int32_t>(size));
  if (STRM_GetError(stream) == STRM_OK) VORN_AttrList_AddString(target, id, text);
  MMFLAT_FREE(text, nullptr);
}

/* Reads a byte-string value and adds it (or drops it when target is null). */
void readBytes(STRM_Stream* stream, VORN_AttrList** target, int32_t id) {
  int32_t length = STRM_PeekInt32(stream);
  if (STRM_GetError(stream) != STRM_OK) return;
  /* Room is only allocated for a length that the received data can hold. */
  bool whole = length >= 0 && static_cast<uint32_t>(length) <= STRM_GetRemaining(stream) - 4;
  uint8_t* data = whole && target != nullptr
                      ? static_cast<uint8_t*>(MMFLAT_MALLOC(static_cast<size_t>(length) + 1, nullptr))
                      : nullptr;
  if (data == nullptr) {
    /* The codec consumes the value whole into no room, or refuses a length past the data with 13
    ** and consumes nothing. */
    int32_t none = 0;
    STRM_GetBytesChecked(stream, nullptr, &none);
    return;
  }
  int32_t size = length;
  STRM_GetBytesChecked(stream, data, &size);
  if (STRM_GetError(stream) == STRM_OK) VORN_AttrList_AddBinary(target, id, data, size);
  MMFLAT_FREE(data, nullptr);
}

}  // namespace

void VOADM_AttrList_Write(STRM_Stream* stream, const VORN_AttrList* list, int scramble) {
  if (stream == nullptr) return;
  STRM_PutInt32(stream, list != nullptr ? list->count : 0);
  for (const VORN_Attr* e = VORN_AttrList_GetFirst(list); e != nullptr; e = VORN_AttrList_GetNext(list, e)) {
    if (STRM_GetError(stream) != STRM_OK) return;
    STRM_PutCompactInt32(stream, e->id);
    STRM_PutCompactInt32(stream, e->type);
    switch (e->type) {
      case VORN_ATTR_INT:
      case VORN_ATTR_INT2:
        STRM_PutInt32(stream, VORN_Attr_GetInt(e));
        break;
      case VORN_ATTR_BOOL:
        STRM_PutByte(stream, VORN_Attr_GetInt(e) != 0 ? 1 : 0);
        break;
      case VORN_ATTR_STRING:
        if (scramble)
          STRM_PutStringTransformed(stream, VORN_Attr_GetString(e), SCRYPT_sCode_Encrypt, VOADM_SCRAMBLED_FIELD_SIZE);
        else
          STRM_PutString(stream, VORN_Attr_GetString(e));
        break;
      case VORN_ATTR_BINARY: {
        int32_t length = 0;
        const uint8_t* data = VORN_Attr_GetBinary(e, &length);
        STRM_PutBytes(stream, data, length);
        break;
      }
      case VORN_ATTR_DOUBLE:
        STRM_PutDouble(stream, VORN_Attr_GetDouble(e));
        break;
      default:
        return;
    }
  }
}

void VOADM_AttrList_Read(STRM_Stream* stream, VORN_AttrList** list, int unscramble) {
  if (stream == nullptr) return;
  VORN_AttrList** target = list != nullptr && *list != nullptr ? list : nullptr;
  int32_t count = 0;
  STRM_GetInt32(stream, &count);
  for (int32_t i = 0; i < count; ++i) {
    if (STRM_GetError(stream) != STRM_OK) return;
    int32_t id = 0, type = 0;
    STRM_GetCompactInt32(stream, &id);
    STRM_GetCompactInt32(stream, &type);
    if (STRM_GetError(stream) != STRM_OK || !knownType(type)) return;
    switch (type) {
      case VORN_ATTR_INT:
      case VORN_ATTR_INT2: {
        int32_t value = 0;
        STRM_GetInt32(stream, &value);
        if (target != nullptr && STRM_GetError(stream) == STRM_OK) VORN_AttrList_AddIntOfType(target, id, type, value);
        break;
      }
      case VORN_ATTR_BOOL: {
        uint8_t value = 0;
        STRM_GetByte(stream, &value);
        if (target != nullptr && STRM_GetError(stream) == STRM_OK) VORN_AttrList_AddBool(target, id, value);
        break;
      }
      case VORN_ATTR_DOUBLE: {
        double value = 0;
        STRM_GetDouble(stream, &value);
        if (target != nullptr && STRM_GetError(stream) == STRM_OK) VORN_AttrList_AddDouble(target, id, value);
        break;
      }
      case VORN_ATTR_STRING:
        readText(stream, target, id, unscramble);
        break;
      case VORN_ATTR_BINARY:
        readBytes(stream, target, id);
        break;
    }
  }
}
