/*
** wirebuf: the bounds-checked primitives through which the framing and SPDU modules touch a
** message buffer.  Writers prepend into the room in front of the payload (messages are built
** back to front); readers consume from the front of the payload.  Each call checks the room or
** the remaining bytes first and changes nothing when they do not suffice, so a caller that
** saves offset and length before a layer can restore them after any failure.  loadU32 and
** storeU32 are the one definition of the protocol's 32-bit byte order, also for fixed records
** outside a buffer; they check nothing, so the caller bounds the four bytes first.
*/
#ifndef VONET_WIREBUF_H
#define VONET_WIREBUF_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "vobb/bufmgr.h"

namespace wirebuf {

/* Offset and length of a buffer, saved before a layer and put back when it fails. */
struct Mark {
  uint32_t offset;
  uint32_t length;
};

inline Mark save(const BUFMGR_Buf* b) { return Mark{b->payloadOffset, b->payloadLength}; }
inline void restore(BUFMGR_Buf* b, Mark m) {
  b->payloadOffset = m.offset;
  b->payloadLength = m.length;
}

/* The four bytes at p as a number; bigEndian false reads them little-endian. */
inline uint32_t loadU32(const uint8_t* p, bool bigEndian = true) {
  if (bigEndian) return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
  return (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}
/* Writes v big-endian into the four bytes at p. */
inline void storeU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline size_t room(const BUFMGR_Buf* b) { return b->payloadOffset; }
inline size_t remaining(const BUFMGR_Buf* b) { return b->payloadLength; }
inline const uint8_t* front(const BUFMGR_Buf* b) { return b->data + b->payloadOffset; }

/* Prepends n bytes; false (nothing changed) without room. */
inline bool prepend(BUFMGR_Buf* b, const void* bytes, size_t n) {
  if (b->payloadOffset < n) return false;
  b->payloadOffset -= static_cast<uint32_t>(n);
  b->payloadLength += static_cast<uint32_t>(n);
  if (n != 0) std::memcpy(b->data + b->payloadOffset, bytes, n);
  return true;
}
inline bool prependZeros(BUFMGR_Buf* b, size_t n) {
  if (b->payloadOffset < n) return false;
  b->payloadOffset -= static_cast<uint32_t>(n);
  b->payloadLength += static_cast<uint32_t>(n);
  if (n != 0) std::memset(b->data + b->payloadOffset, 0, n);
  return true;
}
inline bool prependU8(BUFMGR_Buf* b, uint8_t v) { return prepend(b, &v, 1); }
inline bool prependU16(BUFMGR_Buf* b, uint16_t v) {
  uint8_t x[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return prepend(b, x, 2);
}
inline bool prependU32(BUFMGR_Buf* b, uint32_t v) {
  uint8_t x[4];
  storeU32(x, v);
  return prepend(b, x, 4);
}

/* Consumes n bytes (copied out when out is not null); false (nothing changed) when fewer remain. */
inline bool take(BUFMGR_Buf* b, void* out, size_t n) {
  if (b->payloadLength < n) return false;
  if (out != nullptr && n != 0) std::memcpy(out, b->data + b->payloadOffset, n);
  b->payloadOffset += static_cast<uint32_t>(n);
  b->payloadLength -= static_cast<uint32_t>(n);
  return true;
}
inline bool takeU8(BUFMGR_Buf* b, uint8_t* v) { return take(b, v, 1); }
inline bool takeU16(BUFMGR_Buf* b, uint16_t* v) {
  uint8_t x[2];
  if (!take(b, x, 2)) return false;
  *v = static_cast<uint16_t>((x[0] << 8) | x[1]);
  return true;
}
/* bigEndian false reads the four bytes little-endian. */
inline bool takeU32(BUFMGR_Buf* b, uint32_t* v, bool bigEndian = true) {
  uint8_t x[4];
  if (!take(b, x, 4)) return false;
  *v = loadU32(x, bigEndian);
  return true;
}

}  // namespace wirebuf

#endif
