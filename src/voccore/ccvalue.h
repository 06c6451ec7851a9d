/*
** ccvalue: one value of a wire data type (CL_WireDataType 1-11) written to or read from a message
** stream, for the verbs that carry column, parameter and property values.
**
** Failures stay in the stream's error state, as for every codec call: once it is set, further
** puts and gets do nothing.  A type outside 1-11 writes and reads nothing (the size reads 0).
**
** Every read is bounded by the room the caller passes, which is the size of the destination:
** a fixed-size type whose size exceeds the room, or a packed decimal longer than the room, is
** refused (STRM_ERR_LENGTH) with nothing consumed and the size 0.  The room is never taken as
** "whatever the wire announces": a packed decimal announces up to 130 bytes.
*/
#ifndef VOCCORE_CCVALUE_H
#define VOCCORE_CCVALUE_H

#include <cstdint>

#include "vobb/strmlib.h"

struct TRANSLIT_Handle;

enum CL_WireDataType : int32_t {
  CL_WIRE_BYTE = 1,
  CL_WIRE_INT16 = 2,
  CL_WIRE_INT32 = 3,
  CL_WIRE_TEXT = 4,
  CL_WIRE_BINARY = 5,
  CL_WIRE_FLOAT = 6,
  CL_WIRE_DOUBLE = 7,
  CL_WIRE_TIME = 8,       /* STRM_Time */
  CL_WIRE_DATE = 9,       /* STRM_Date */
  CL_WIRE_TIMESTAMP = 10, /* STRM_Timestamp */
  CL_WIRE_DECIMAL = 11    /* packed decimal: (first byte >> 1) + 3 bytes */
};

/* Writes the value at `value`.  length counts the bytes of a text (type 4) or binary (type 5)
** value, and the bytes a packed decimal's buffer holds (type 11: a decimal whose first byte
** announces more is refused with STRM_ERR_LENGTH); the other types ignore it.  For type 4 the
** transliterator becomes the stream's converter first; a null one is refused (STRM_ERR_VALUE). */
void CL_PutValue(STRM_Stream* stream, int32_t type, const void* value, int32_t length, TRANSLIT_Handle* translit);

/* Reads one value into buffer, which has room bytes; *size reports what the table of sizes says
** (1, 2, 4, 4, 8, 6, 6, 16; the stored bytes for 4, 5 and 11).  Text (type 4) and binary (type
** 5) are clipped to the room, the whole field consumed; text gets no terminator.  0 on failure. */
void CL_GetValue(STRM_Stream* stream, int32_t type, void* buffer, int32_t room, int32_t* size,
                 TRANSLIT_Handle* translit);

#endif
