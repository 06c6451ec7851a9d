/*
** ccnegot: writing the connect offer and reading the server's answer (see ccnegot.h).
*/
#include "voccore/ccnegot.h"

#include <cstring>

#include "vobb/strmlib.h"

void CL_Negotiation_Write(STRM_Stream* stream, const CL_NegotiationOffer* offer) {
  const struct {
    uint32_t id;
    int32_t value;
  } items[] = {
      {CL_NEG_LEVEL_LOW, int32_t(CL_NEG_LOWEST_LEVEL)}, {CL_NEG_LEVEL_HIGH, int32_t(CL_NEG_HIGHEST_LEVEL)},
      {CL_NEG_VALUE_A, offer->clientValueA},            {CL_NEG_VALUE_B, offer->clientValueB},
      {CL_NEG_MASK_OFFERED, int32_t(offer->mask)},      {CL_NEG_VALUE_D, -1},
  };
  STRM_PutMagic(stream);
  STRM_PutUInt32(stream, uint32_t(sizeof items / sizeof items[0]));
  for (const auto& item : items) {
    STRM_PutUInt32(stream, item.id);
    STRM_PutUInt32(stream, 4);
    STRM_PutInt32(stream, item.value);
  }
}

namespace {

/* The smallest item: its id and its length. */
constexpr uint32_t kItemHeader = 8;

bool fourByteItem(uint32_t id) {
  return id == CL_NEG_LEVEL || id == CL_NEG_VALUE_C || id == CL_NEG_VERSION || id == CL_NEG_MASK ||
         id == CL_NEG_ENCRYPTION || id == CL_NEG_VALUE_D;
}

/* n bare bytes (no length of their own) into out; false when fewer remain. */
bool rawBytes(STRM_Stream* s, int32_t n, uint8_t* out) {
  if (n == 0) return true;
  uint8_t* at = nullptr;
  STRM_GetReadPosition(s, &at);
  if (at == nullptr || n < 0 || uint32_t(n) > STRM_GetRemaining(s)) return false;
  std::memcpy(out, at, size_t(n));
  STRM_Skip(s, n);
  return STRM_GetError(s) == STRM_OK;
}

/* One item whose id and length were read; false when its form is wrong. */
bool readItem(STRM_Stream* s, uint32_t id, int32_t length, CL_NegotiationReply* r) {
  if (length < 0 || uint32_t(length) > STRM_GetRemaining(s)) return false;
  if (fourByteItem(id)) {
    if (length != 4) return false;
    int32_t v = 0;
    STRM_GetInt32(s, &v);
    if (STRM_GetError(s) != STRM_OK) return false;
    switch (id) {
      case CL_NEG_LEVEL: r->level = uint32_t(v); break;
      case CL_NEG_VALUE_C: r->valueC = v; break;
      case CL_NEG_VERSION: r->version = v; break;
      case CL_NEG_MASK: r->mask = uint32_t(v); break;
      case CL_NEG_ENCRYPTION: r->encryptionMode = uint32_t(v); break;
      default: r->valueD = v; break;
    }
    return true;
  }
  if (id == CL_NEG_CODE_PAGE || id == CL_NEG_SESSION_VALUE) {
    if (length < 4) return false;
    int32_t n = 0;
    STRM_GetInt32(s, &n);
    if (STRM_GetError(s) != STRM_OK || n != length - 4) return false;
    if (id == CL_NEG_SESSION_VALUE) {
      if (n != 2 && n != 8) return false;
      uint8_t bytes[8];
      if (!rawBytes(s, n, bytes)) return false;
      std::memcpy(r->sessionValue, bytes, size_t(n));
      return true;
    }
    if (uint32_t(n) > CL_NEG_CODE_PAGE_MAX) return false;
    uint8_t name[CL_NEG_CODE_PAGE_MAX];
    /* A NUL inside would silently cut the name the server meant. */
    if (!rawBytes(s, n, name) || std::memchr(name, '\0', size_t(n)) != nullptr) return false;
    std::memcpy(r->codePage, name, size_t(n));
    r->codePage[n] = '\0';
    return true;
  }
  STRM_Skip(s, length);
  return STRM_GetError(s) == STRM_OK;
}

}  // namespace

uint32_t CL_Negotiation_Read(STRM_Stream* stream, uint32_t offeredMask, CL_NegotiationReply* reply) {
  reply->level = 0;
  reply->valueC = 0;
  reply->version = 0;
  reply->mask = 0;
  reply->valueD = -1;
  std::strcpy(reply->codePage, "ASCII");
  STRM_CheckMagic(stream);
  if (STRM_GetError(stream) != STRM_OK) return CL_DIAG_CONNECT_NO_REPLY;
  uint32_t count = 0;
  int32_t raw = 0;
  STRM_GetInt32(stream, &raw);
  count = uint32_t(raw);
  /* Every item takes at least its header: a count the rest cannot hold is refused before the
  ** loop, which is then bounded by the bytes received. */
  if (STRM_GetError(stream) != STRM_OK || uint64_t(count) * kItemHeader > STRM_GetRemaining(stream))
    return CL_DIAG_CONNECT_MALFORMED;
  for (uint32_t i = 0; i < count; ++i) {
    int32_t id = 0;
    int32_t length = 0;
    STRM_GetInt32(stream, &id);
    STRM_GetInt32(stream, &length);
    if (STRM_GetError(stream) != STRM_OK || !readItem(stream, uint32_t(id), length, reply))
      return CL_DIAG_CONNECT_MALFORMED;
  }
  if (reply->level < CL_NEG_LOWEST_LEVEL || reply->level > CL_NEG_HIGHEST_LEVEL || reply->valueC == 0 ||
      reply->version <= 0 || reply->mask == 0 || reply->encryptionMode > 3 || (reply->mask & ~offeredMask) != 0)
    return CL_DIAG_CONNECT_RANGE;
  return 0;
}
