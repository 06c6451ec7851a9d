/*
 * Moves one typed value between caller memory and a message stream, with a writer and a reader
 * that both switch on the same wire type number. Neither returns a status: a refusal is recorded
 * in the stream's error state, so a caller can run several calls in a row and test the stream once
 * at the end. The writer checks the value before it hands anything to the codec. The reader
 * settles the destination's room before it consumes anything, then passes through a local variable
 * for the fixed-size types or lets the codec fill the buffer directly for text, binary and
 * decimals.
 */
#include "voccore/ccvalue.h"

#include <cstring>

namespace {

// A null stream counts as failed, so both entry points return before they touch it, and there is
// then nowhere to record an error.
bool failed(const STRM_Stream* stream) { return stream == nullptr || STRM_GetError(stream) != STRM_OK; }

/* The size a read of a fixed-size type reports, or 0 for the others. */
int32_t fixedSize(int32_t type) {
  // CL_GetValue compares this size with the room before reading and reports it afterwards. The 0
  // for text, binary and decimals makes that comparison pass, which leaves their bound to their
  // own cases.
  switch (type) {
    case CL_WIRE_BYTE: return 1;
    case CL_WIRE_INT16: return 2;
    case CL_WIRE_INT32: return 4;
    case CL_WIRE_FLOAT: return 4;
    case CL_WIRE_DOUBLE: return 8;
    case CL_WIRE_TIME: return int32_t(sizeof(STRM_Time));
    case CL_WIRE_DATE: return int32_t(sizeof(STRM_Date));
    case CL_WIRE_TIMESTAMP: return int32_t(sizeof(STRM_Timestamp));
    default: return 0;
  }
}

}  // namespace

void CL_PutValue(STRM_Stream* stream, int32_t type, const void* value, int32_t length, TRANSLIT_Handle* translit) {
  if (failed(stream) || type < CL_WIRE_BYTE || type > CL_WIRE_DECIMAL) return;
  // Only text and binary may come with a null value, which goes on to the codec together with its
  // length. The other types are dereferenced or copied from below.
  if (value == nullptr && !(type == CL_WIRE_TEXT || type == CL_WIRE_BINARY)) {
    STRM_SetError(stream, STRM_ERR_VALUE);
    return;
  }
  switch (type) {
    case CL_WIRE_BYTE: STRM_PutByte(stream, *static_cast<const uint8_t*>(value)); break;
    case CL_WIRE_INT16: {
      uint16_t v;
      // The value is copied out with memcpy here and in the cases below because the caller's
      // pointer need not be aligned for the type.
      std::memcpy(&v, value, sizeof v);
      STRM_PutInt16(stream, v);
      break;
    }
    case CL_WIRE_INT32: {
      int32_t v;
      std::memcpy(&v, value, sizeof v);
      STRM_PutInt32(stream, v);
      break;
    }
    case CL_WIRE_TEXT:
      if (translit == nullptr) {
        STRM_SetError(stream, STRM_ERR_VALUE);
        return;
      }
      STRM_SetTranslit(stream, translit);
      STRM_PutStringN(stream, static_cast<const char*>(value), length);
      break;
    case CL_WIRE_BINARY: STRM_PutBytes(stream, value, length); break;
    case CL_WIRE_FLOAT: {
      /* The float's bits travel as a 32-bit unsigned integer. */
      uint32_t bits;
      static_assert(sizeof(float) == sizeof bits);
      std::memcpy(&bits, value, sizeof bits);
      STRM_PutUInt32(stream, bits);
      break;
    }
    case CL_WIRE_DOUBLE: {
      double v;
      std::memcpy(&v, value, sizeof v);
      STRM_PutDouble(stream, v);
      break;
    }
    case CL_WIRE_TIME: {
      STRM_Time v;
      std::memcpy(&v, value, sizeof v);
      STRM_PutTime(stream, &v);
      break;
    }
    case CL_WIRE_DATE: {
      STRM_Date v;
      std::memcpy(&v, value, sizeof v);
      STRM_PutDate(stream, &v);
      break;
    }
    case CL_WIRE_TIMESTAMP: {
      STRM_Timestamp v;
      std::memcpy(&v, value, sizeof v);
      STRM_PutTimestamp(stream, &v);
      break;
    }
    case CL_WIRE_DECIMAL: {
      /* The first byte says how many follow; the buffer must hold them all. */
      const auto* bytes = static_cast<const uint8_t*>(value);
      // The length test comes first so that bytes[0] is read only when it exists. A first byte of
      // 9 gives (9 >> 1) + 3 = 7, so a length of 6 is refused and 7 is accepted. The largest first
      // byte, 255, gives 127 + 3 = 130.
      if (length < 1 || (bytes[0] >> 1) + 3 > length) {
        STRM_SetError(stream, STRM_ERR_LENGTH);
        return;
      }
      STRM_PutDecimal(stream, bytes);
      break;
    }
    default: break;
  }
}

void CL_GetValue(STRM_Stream* stream, int32_t type, void* buffer, int32_t room, int32_t* size,
                 TRANSLIT_Handle* translit) {
  // Cleared ahead of every check, so each early return below leaves the size at 0.
  if (size != nullptr) *size = 0;
  if (failed(stream) || type < CL_WIRE_BYTE || type > CL_WIRE_DECIMAL) return;
  if (room < 0) room = 0;
  // A null buffer gets past this only with a room of 0. The fixed sizes are all at least 1, so the
  // next check stops those types before a memcpy could reach the null pointer.
  if (buffer == nullptr && room > 0) {
    STRM_SetError(stream, STRM_ERR_VALUE);
    return;
  }
  int32_t fixed = fixedSize(type);
  if (fixed > room) {
    STRM_SetError(stream, STRM_ERR_LENGTH);
    return;
  }
  int32_t got = fixed;
  switch (type) {
    case CL_WIRE_BYTE: {
      uint8_t v = 0;
      STRM_GetByte(stream, &v);
      std::memcpy(buffer, &v, sizeof v);
      break;
    }
    case CL_WIRE_INT16: {
      uint16_t v = 0;
      STRM_GetInt16(stream, &v);
      std::memcpy(buffer, &v, sizeof v);
      break;
    }
    case CL_WIRE_INT32: {
      int32_t v = 0;
      STRM_GetInt32(stream, &v);
      std::memcpy(buffer, &v, sizeof v);
      break;
    }
    case CL_WIRE_TEXT:
      if (translit == nullptr) {
        STRM_SetError(stream, STRM_ERR_VALUE);
        return;
      }
      STRM_SetTranslit(stream, translit);
      /* room is never -1 here: the text is clipped to the destination, not sized from the wire. */
      got = room;
      STRM_GetStringData(stream, static_cast<char*>(buffer), &got);
      break;
    case CL_WIRE_BINARY:
      // got goes in as the space available and comes back as the count that is reported.
      got = room;
      STRM_GetBytes(stream, buffer, &got);
      break;
    case CL_WIRE_FLOAT: {
      int32_t bits = 0;
      STRM_GetInt32(stream, &bits);
      // The bit pattern is moved as it is; a numeric conversion from the integer would change the
      // value.
      std::memcpy(buffer, &bits, sizeof bits);
      break;
    }
    case CL_WIRE_DOUBLE: {
      double v = 0;
      STRM_GetDouble(stream, &v);
      std::memcpy(buffer, &v, sizeof v);
      break;
    }
    case CL_WIRE_TIME: {
      STRM_Time v{};
      STRM_GetTime(stream, &v);
      std::memcpy(buffer, &v, sizeof v);
      break;
    }
    case CL_WIRE_DATE: {
      STRM_Date v{};
      STRM_GetDate(stream, &v);
      std::memcpy(buffer, &v, sizeof v);
      break;
    }
    case CL_WIRE_TIMESTAMP: {
      STRM_Timestamp v{};
      STRM_GetTimestamp(stream, &v);
      std::memcpy(buffer, &v, sizeof v);
      break;
    }
    case CL_WIRE_DECIMAL:
      /* The value's own size bounds the copy; -1 would let the wire choose up to 130 bytes.
      ** A room of 0 with no buffer is refused by the codec as any too-small room is. */
      got = room;
      if (got == 0) {
        STRM_SetError(stream, STRM_ERR_LENGTH);
        return;
      }
      STRM_GetDecimal(stream, static_cast<uint8_t*>(buffer), &got);
      break;
    default: break;
  }
  // got may already hold the fixed size or the room when a get fails, so it is published only
  // after this test. The fixed-size cases have copied their local into the buffer by then, which
  // leaves the size as the sign that the buffer holds no value.
  if (STRM_GetError(stream) != STRM_OK) return;
  if (size != nullptr) *size = got;
}
