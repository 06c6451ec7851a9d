/*
** strmlib: the wire codec.  Every verb request and reply, the connect exchange, attribute lists,
** entity lists and events are written into and read out of buffer-manager buffers through a
** STRM_Stream.  All multi-byte integers are big-endian.  Text is converted between the local code
** page (side A) and the wire code page (side B) by an optional transliterator; without one the
** bytes travel unchanged.
**
** A stream either writes into a buffer (growing it in fixed steps, or refusing to when the step is
** 0) or reads a received buffer.  Failures are not error-stack records but a sticky code in the
** stream: the first failure is kept, and from then on every put and every get does nothing, so a
** sender writes a whole message and tests the code once at the end, and a receiver reads a whole
** reply and tests once.
**
** Reading never trusts the received bytes: every get checks what remains before it consumes
** anything; a get that fails records its code, consumes nothing and leaves its outputs zeroed
** (numbers 0, in/out sizes 0, text buffers empty when they have room for a terminator).
**
** Size conventions of the text gets (one rule throughout):
**   - STRM_GetString, STRM_GetBytesAsString and STRM_GetStringTransformed take the capacity of
**     the destination in bytes, terminator included: at most size - terminator bytes of text are
**     stored, then the terminator.  Text that does not fit is cut (at a character boundary when a
**     converter is set); the whole field is consumed either way.
**   - STRM_GetStringData stores no terminator and takes the capacity in bytes.
**   - A size of -1 on the string gets means "the room STRM_PeekStringSize announced" (plus the
**     terminator for STRM_GetString): the caller has sized the buffer from the peek.
**   - STRM_PutInt32At takes (stream, offset, value), the offset counted from the payload start.
*/
#ifndef VOBB_STRMLIB_H
#define VOBB_STRMLIB_H

#include <cstdint>

#include "vobb/errlib.h"

struct BUFMGR_Buf;
struct TRANSLIT_Handle;

enum : uint16_t {
  STRM_MODE_DETACHED = 1,
  STRM_MODE_WRITE = 2,
  STRM_MODE_READ = 3
};

/* The stream's error codes. */
enum : uint16_t {
  STRM_OK = 0,
  STRM_ERR_MEMORY = 1,        /* scratch area, buffer growth, temporary objects */
  STRM_ERR_FULL = 3,          /* fixed-size buffer full; a patch outside the buffer */
  STRM_ERR_LENGTH = 5,        /* field length wrong; a transform failed */
  STRM_ERR_VALUE = 6,         /* product literal or transaction id malformed */
  STRM_ERR_PAST_END = 13      /* read past the received data */
};

struct STRM_Stream {
  uint16_t mode;              /* STRM_MODE_* */
  TRANSLIT_Handle* translit;  /* text converter, or null; not owned */
  BUFMGR_Buf* buffer;         /* attached buffer, owned while attached */
  uint8_t* scratch;           /* conversion area for written text */
  int32_t scratchSize;
  uint32_t length;            /* payload length at attach (reading: the received bytes) */
  uint8_t* position;          /* next byte to write or read */
  uint8_t* mark;
  uint16_t error;             /* 0 or the first error met */
  uint32_t growth;            /* bytes added each time a writing buffer is full; 0: fixed */
};

/* ODBC's date and time structures, as laid out by sql.h. */
struct STRM_Time {
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
};
struct STRM_Date {
  int16_t year;
  uint16_t month;
  uint16_t day;
};
struct STRM_Timestamp {
  int16_t year;
  uint16_t month;
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint32_t fraction;
};

/* The X/Open XID as xa.h lays it out on this platform (long fields).  On the wire formatID is 32
** bits and each length is 1 to 64. */
enum : int32_t { STRM_XID_DATA_SIZE = 128, STRM_XID_MAX_PART = 64 };
struct STRM_Xid {
  long formatID;
  long gtrid_length;
  long bqual_length;
  char data[STRM_XID_DATA_SIZE];
};

/* Product literal written by STRM_PutMagic. */
constexpr char STRM_MAGIC[] = "Corvantis";
constexpr int32_t STRM_MAGIC_SIZE = 9;

/* Transforms of a transformed field (the string scrambler has exactly these forms).  Encode must
** fill exactly destinationSize bytes; decode reports how many bytes it produced.  Both return 0 on
** success.  The codec passes no error stack. */
typedef int (*STRM_EncodeTransform)(const uint8_t* source, int32_t sourceLength, uint8_t* destination,
                                    int32_t destinationSize, ERRLIB_ErrorStack* stack);
typedef int (*STRM_DecodeTransform)(const uint8_t* source, int32_t sourceLength, uint8_t* destination,
                                    int32_t destinationCapacity, int32_t* produced, ERRLIB_ErrorStack* stack);

/* ---- life cycle and settings ---- */

/* A detached stream.  0, or 1 when memory is exhausted. */
int STRM_Create(STRM_Stream** stream);
/* A new stream with its own copy of the buffer (same manager and capacity, same payload offset
** and length), the same mode, converter, length, error and growth, position and mark at the same
** offsets; no scratch area.  The source must have a buffer.  0, or 1. */
int STRM_Clone(const STRM_Stream* stream, STRM_Stream** copy);
/* Frees the attached buffer, the scratch area and the stream; null is ignored. */
void STRM_Destroy(STRM_Stream* stream);
/* Free the previously attached buffer, attach this one, set the mode, the length to the buffer's
** payload length, position and mark to the payload start, and clear the error. */
void STRM_AttachWriteBuffer(STRM_Stream* stream, BUFMGR_Buf* buffer);
void STRM_AttachReadBuffer(STRM_Stream* stream, BUFMGR_Buf* buffer);
/* Sets the buffer's payload length to position minus payload start and hands the buffer over;
** the stream becomes detached.  Without a buffer *buffer is null. */
void STRM_DetachBuffer(STRM_Stream* stream, BUFMGR_Buf** buffer);
void STRM_SetTranslit(STRM_Stream* stream, TRANSLIT_Handle* translit);
void STRM_SetGrowth(STRM_Stream* stream, uint32_t step);
/* mark = position, unless the error is set. */
void STRM_SetMark(STRM_Stream* stream);
/* position = mark, error cleared. */
void STRM_ResetToMark(STRM_Stream* stream);
/* The position while reading, else null. */
void STRM_GetReadPosition(const STRM_Stream* stream, uint8_t** position);
/* Reading: consumes count bytes (13 when fewer remain).  Writing: reserves count zero bytes. */
void STRM_Skip(STRM_Stream* stream, int32_t count);
/* The stream's error code. */
uint16_t STRM_GetError(const STRM_Stream* stream);
/* Bytes left to read before the end of the received data (0 when not reading a buffer). */
uint32_t STRM_GetRemaining(const STRM_Stream* stream);

/* ---- writers: each sets the error code on failure and does nothing while it is set ---- */

void STRM_PutByte(STRM_Stream* stream, uint8_t value);
void STRM_PutInt16(STRM_Stream* stream, uint16_t value);
void STRM_PutInt32(STRM_Stream* stream, int32_t value);
void STRM_PutUInt32(STRM_Stream* stream, uint32_t value);
void STRM_PutInt64(STRM_Stream* stream, uint64_t value);
/* The IEEE 754 bits of a double as an eight-byte value. */
void STRM_PutDouble(STRM_Stream* stream, double value);
void STRM_PutCompactUInt16(STRM_Stream* stream, uint16_t value);
void STRM_PutCompactUInt32(STRM_Stream* stream, uint32_t value);
void STRM_PutCompactInt16(STRM_Stream* stream, int16_t value);
void STRM_PutCompactInt32(STRM_Stream* stream, int32_t value);
void STRM_PutZeroByte(STRM_Stream* stream);
/* int32 length, then the bytes.  A negative length, or null bytes with a nonzero length, is 5. */
void STRM_PutBytes(STRM_Stream* stream, const void* bytes, int32_t length);
/* Compact length of the converted bytes, then those bytes.  A negative length is 5; null text
** writes an empty string. */
void STRM_PutStringN(STRM_Stream* stream, const char* text, int32_t length);
void STRM_PutString(STRM_Stream* stream, const char* text);
void STRM_PutTime(STRM_Stream* stream, const STRM_Time* value);
void STRM_PutDate(STRM_Stream* stream, const STRM_Date* value);
void STRM_PutTimestamp(STRM_Stream* stream, const STRM_Timestamp* value);
/* (bytes[0] >> 1) + 3 bytes as they stand. */
void STRM_PutDecimal(STRM_Stream* stream, const uint8_t* bytes);
/* Lengths outside 1 to 64: 6, nothing written. */
void STRM_PutXid(STRM_Stream* stream, const STRM_Xid* xid);
void STRM_PutMagic(STRM_Stream* stream);
/* compact (size + 1), 0x00, then exactly size bytes from the encode transform applied to the text
** as converted to the wire code page.  A transform failure is 5.  Room is made as by every other
** writer: a growing stream grows, a fixed one records 3 and nothing of the field is written. */
void STRM_PutStringTransformed(STRM_Stream* stream, const char* text, STRM_EncodeTransform encode, int32_t size);
/* Overwrites 4 bytes big-endian at offset bytes from the payload start without moving the
** position.  Outside the buffer (or a negative offset): 3. */
void STRM_PutInt32At(STRM_Stream* stream, int32_t offset, int32_t value);

/* ---- readers: each checks the remaining data and consumes nothing when it fails ---- */

void STRM_GetByte(STRM_Stream* stream, uint8_t* value);
void STRM_GetInt16(STRM_Stream* stream, uint16_t* value);
void STRM_GetInt32(STRM_Stream* stream, int32_t* value);
void STRM_GetInt32Checked(STRM_Stream* stream, int32_t* value);
/* The next int32 without consuming it; 0 (and 13) when fewer than 4 bytes remain. */
int32_t STRM_PeekInt32(STRM_Stream* stream);
void STRM_GetInt64(STRM_Stream* stream, uint64_t* value);
void STRM_GetDouble(STRM_Stream* stream, double* value);
/* The 16-bit reader keeps the low 16 bits of a 4-byte form. */
void STRM_GetCompactUInt16(STRM_Stream* stream, uint16_t* value);
void STRM_GetCompactUInt32(STRM_Stream* stream, uint32_t* value);
void STRM_GetCompactInt16(STRM_Stream* stream, int16_t* value);
void STRM_GetCompactInt32(STRM_Stream* stream, int32_t* value);
/* Byte string: copies min(*size, n) bytes (a negative *size counts as 0), sets *size to that
** count and consumes all n.  A negative n, or n past the received data, is 13. */
void STRM_GetBytes(STRM_Stream* stream, void* buffer, int32_t* size);
void STRM_GetBytesChecked(STRM_Stream* stream, void* buffer, int32_t* size);
/* Byte string as text into a buffer of size bytes: at most size - 1 bytes and a 0 byte; consumes
** all n.  13 as GetBytes. */
void STRM_GetBytesAsString(STRM_Stream* stream, char* buffer, int32_t size);
/* String without terminator into a buffer of *size bytes (-1: the peeked size); *size becomes the
** bytes stored. */
void STRM_GetStringData(STRM_Stream* stream, char* buffer, int32_t* size);
/* String with terminator (STRM_GetTerminatorSize zero bytes) into a buffer of size bytes. */
void STRM_GetString(STRM_Stream* stream, char* buffer, int32_t size);
void STRM_SkipString(STRM_Stream* stream);
/* The room the next string needs after conversion, terminator not included, without consuming
** it; 0 (and 13) when the string is not all there. */
int32_t STRM_PeekStringSize(STRM_Stream* stream);
/* The size of one local character: the converter's largest side-A size, or 1. */
int32_t STRM_GetTerminatorSize(const STRM_Stream* stream);
/* Each one-byte field is sign-extended into its 16-bit field. */
void STRM_GetTime(STRM_Stream* stream, STRM_Time* value);
void STRM_GetDate(STRM_Stream* stream, STRM_Date* value);
void STRM_GetTimestamp(STRM_Stream* stream, STRM_Timestamp* value);
/* n = (b0 >> 1) + 3: a *size of -1 or at least n copies n bytes and sets *size to n; any other
** size is 5 with *size 0 and nothing consumed. */
void STRM_GetDecimal(STRM_Stream* stream, uint8_t* buffer, int32_t* size);
/* Lengths outside 1 to 64: 6. */
void STRM_GetXid(STRM_Stream* stream, STRM_Xid* xid);
/* Fewer than 9 bytes: 13; other bytes than the literal: 6; nothing consumed either way. */
void STRM_CheckMagic(STRM_Stream* stream);
/* A transformed field of fieldSize bytes (-1: whatever the field says), decoded and converted to
** the local code page into a buffer of size bytes with terminator; a plain string in its place is
** read as one.  A compact length other than fieldSize + 1, a failed decode, or decoded text of
** 255 bytes or more is 5. */
void STRM_GetStringTransformed(STRM_Stream* stream, char* buffer, int32_t size, STRM_DecodeTransform decode,
                               int32_t fieldSize);

#endif
