/*
** strmlib: the big-endian wire codec over buffer-manager buffers.  Writers make room (growing the
** buffer in steps, or refusing when the stream is fixed) and then store; readers work on a local
** cursor that is committed only when the whole field was there and well formed, so a failed get
** consumes nothing.
*/
#include "vobb/strmlib.h"

#include <cstring>
#include <limits>

#include "vobb/bufmgr.h"
#include "vobb/memmgr.h"
#include "vobb/translit.h"

namespace {

// Floor for the scratch area used by STRM_PutStringN, in characters. With a widest wire character
// of 3 bytes the first conversion gets at least 256 * 3 = 768 bytes, so a run of short strings
// does not reallocate for each slightly longer one.
constexpr int32_t kMinScratchChars = 256;

// Keeps the first error and drops later ones. Since reserve and Reader refuse to work once an
// error is set, a caller may issue a run of puts or gets and ask STRM_GetError once at the end,
// and the code still names the original cause.
void setError(STRM_Stream* s, uint16_t code) {
  if (s != nullptr && s->error == STRM_OK) s->error = code;
}

uint8_t* payloadStart(const STRM_Stream* s) { return s->buffer->data + s->buffer->payloadOffset; }

/* ---- big-endian helpers ---- */

void storeBE(uint8_t* p, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) {
    p[i] = static_cast<uint8_t>(value);
    value >>= 8;
  }
}

uint64_t loadBE(const uint8_t* p, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | p[i];
  return value;
}

/* ---- date and time fields: a 16-bit year, then one byte per part (a timestamp adds a 32-bit
** fraction).  The one-byte parts are signed on the wire and sign-extend into their 16-bit fields. */

constexpr int32_t kDateSize = 4;
constexpr int32_t kTimeSize = 3;
// 4 + 3 + 4 = 11 bytes: the date at offset 0, the time at offset 4 and the fraction at offset 7.
constexpr int32_t kTimestampSize = kDateSize + kTimeSize + 4;

// The detour through int8_t makes the widening copy the sign bit: 0x0C stays 12, while 0xFF
// becomes 0xFFFF. A part stored as 0xFFFF goes out as FF and so comes back unchanged.
uint16_t signedPart(uint8_t byte) { return static_cast<uint16_t>(static_cast<int8_t>(byte)); }

void storeDate(uint8_t* p, const STRM_Date& d) {
  storeBE(p, static_cast<uint16_t>(d.year), 2);
  p[2] = static_cast<uint8_t>(d.month);
  p[3] = static_cast<uint8_t>(d.day);
}

void storeTime(uint8_t* p, const STRM_Time& t) {
  p[0] = static_cast<uint8_t>(t.hour);
  p[1] = static_cast<uint8_t>(t.minute);
  p[2] = static_cast<uint8_t>(t.second);
}

STRM_Date loadDate(const uint8_t* p) {
  return STRM_Date{static_cast<int16_t>(static_cast<uint16_t>(loadBE(p, 2))), signedPart(p[2]), signedPart(p[3])};
}

STRM_Time loadTime(const uint8_t* p) { return STRM_Time{signedPart(p[0]), signedPart(p[1]), signedPart(p[2])}; }

/* ---- writing ---- */

/* Makes room for n more bytes at the position and returns where they go, or null with the error
** recorded (set already, not writing, fixed buffer full, growth failed). */
uint8_t* reserve(STRM_Stream* s, uint64_t n) {
  // The position is not moved here. A writer advances it after storing, so a field that fails
  // halfway leaves the stream where it was.
  if (s == nullptr || s->error != STRM_OK) return nullptr;
  if (s->mode != STRM_MODE_WRITE || s->buffer == nullptr) {
    setError(s, STRM_ERR_FULL);
    return nullptr;
  }
  BUFMGR_Buf* b = s->buffer;
  // Work in offsets, because the resize below may move the block and leave old pointers dangling.
  // The sum is 64 bits wide, so a length close to 4 GB cannot wrap and pass the capacity test.
  uint64_t at = static_cast<uint64_t>(s->position - b->data);
  uint64_t need = at + n;
  if (need <= b->capacity) return s->position;
  if (s->growth == 0) {
    setError(s, STRM_ERR_FULL);
    return nullptr;
  }
  // Rounds the shortfall up to whole growth steps. With capacity 100, growth 50 and need 160, (60
  // + 49) / 50 gives 2 steps and a new capacity of 200.
  uint64_t steps = (need - b->capacity + s->growth - 1) / s->growth;
  uint64_t capacity = b->capacity + steps * s->growth;
  uint64_t markAt = static_cast<uint64_t>(s->mark - b->data);
  // Buffer capacities are 32-bit, so a larger result has to be refused before the cast would cut
  // it to a small number.
  if (capacity > std::numeric_limits<uint32_t>::max() ||
      BUFMGR_Buf_Resize(b, static_cast<uint32_t>(capacity), nullptr) != 0) {
    setError(s, STRM_ERR_MEMORY);
    return nullptr;
  }
  // The mark points into the block just like the position, so both are rebuilt from their offsets;
  // otherwise a later STRM_ResetToMark could land in the old block.
  s->position = b->data + at;
  s->mark = b->data + markAt;
  return s->position;
}

void putBE(STRM_Stream* s, uint64_t value, int bytes) {
  if (uint8_t* p = reserve(s, static_cast<uint64_t>(bytes))) {
    storeBE(p, value, bytes);
    s->position += bytes;
  }
}

// 255 itself needs the long form, since the byte 0xFF is the marker for it: 254 is written as FE,
// 255 as FF 00 00 00 FF. This must agree with storeCompactUnsigned, as callers reserve room by
// this size.
int compactUnsignedSize(uint32_t value) { return value < 255 ? 1 : 5; }

/* Stores a compact unsigned value at p (room checked by the caller); returns its size. */
int storeCompactUnsigned(uint8_t* p, uint32_t value) {
  if (value < 255) {
    p[0] = static_cast<uint8_t>(value);
    return 1;
  }
  p[0] = 0xFF;
  storeBE(p + 1, value, 4);
  return 5;
}

void putCompactUnsigned(STRM_Stream* s, uint32_t value) {
  if (uint8_t* p = reserve(s, static_cast<uint64_t>(compactUnsignedSize(value)))) s->position += storeCompactUnsigned(p, value);
}

void putCompactSigned(STRM_Stream* s, int32_t value) {
  // -128 is left out of the short form because its byte, 0x80, is the long-form marker. So -10 is
  // written as F6, 200 as 80 00 00 00 C8 and -128 as 80 FF FF FF 80.
  if (value >= -127 && value <= 127) {
    putBE(s, static_cast<uint8_t>(static_cast<int8_t>(value)), 1);
    return;
  }
  if (uint8_t* p = reserve(s, 5)) {
    p[0] = 0x80;
    storeBE(p + 1, static_cast<uint32_t>(value), 4);
    s->position += 5;
  }
}

/* A compact unsigned count and that many bytes, written whole or not at all. */
void putCounted(STRM_Stream* s, const uint8_t* bytes, uint32_t count) {
  int header = compactUnsignedSize(count);
  // Length and data are reserved together, so a full buffer cannot end up with a length that has
  // no data behind it. The sum is widened to 64 bits to keep a large count from wrapping.
  if (uint8_t* p = reserve(s, header + static_cast<uint64_t>(count))) {
    storeCompactUnsigned(p, count);
    if (count > 0) std::memcpy(p + header, bytes, count);
    s->position += header + static_cast<uint64_t>(count);
  }
}

void putRaw(STRM_Stream* s, const void* bytes, uint64_t length) {
  if (uint8_t* p = reserve(s, length)) {
    if (length > 0) std::memcpy(p, bytes, static_cast<size_t>(length));
    s->position += length;
  }
}

/* Makes the scratch area at least `size` bytes; false with error 1 when it cannot be had. */
bool ensureScratch(STRM_Stream* s, uint64_t size) {
  if (size <= static_cast<uint64_t>(s->scratchSize)) return true;
  // scratchSize is a signed 32-bit field and is also passed to the converter as its room, so a
  // larger size could not be represented.
  if (size > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    setError(s, STRM_ERR_MEMORY);
    return false;
  }
  // The result goes to a local first: if the reallocation fails, the stream still holds its old
  // area and can free it later.
  auto* grown = static_cast<uint8_t*>(MMFLAT_REALLOC(s->scratch, static_cast<size_t>(size), nullptr));
  if (grown == nullptr) {
    setError(s, STRM_ERR_MEMORY);
    return false;
  }
  s->scratch = grown;
  s->scratchSize = static_cast<int32_t>(size);
  return true;
}

int32_t positive(int32_t size) { return size > 0 ? size : 1; }

// Fetches the smallest and largest character sizes of both code pages, indexed by the TRANSLIT_
// constants. Raising each to at least 1 matters because callers divide by the smallest sizes.
void converterSizes(const STRM_Stream* s, int32_t sizes[4]) {
  s->translit->ops.getSizes(s->translit, sizes);
  for (int i = 0; i < 4; ++i) sizes[i] = positive(sizes[i]);
}

/* ---- reading ---- */

/* A cursor over the unread part of a reading stream; nothing moves until commit(). */
struct Reader {
  STRM_Stream* s;
  const uint8_t* p;
  const uint8_t* end;
  bool ok;

  // Starts at the stream's position and ends at the payload's end. An unusable stream leaves ok
  // false, after which take returns null and left returns 0, so readers need no separate check.
  // Reading from a stream that is not in read mode is reported as running past the end.
  explicit Reader(STRM_Stream* stream) : s(stream), p(nullptr), end(nullptr), ok(false) {
    if (s == nullptr || s->error != STRM_OK) return;
    if (s->mode != STRM_MODE_READ || s->buffer == nullptr) {
      setError(s, STRM_ERR_PAST_END);
      return;
    }
    p = s->position;
    end = payloadStart(s) + s->length;
    ok = p <= end;
    if (!ok) setError(s, STRM_ERR_PAST_END);
  }
  uint64_t left() const { return ok ? static_cast<uint64_t>(end - p) : 0; }
  /* The next n bytes, or null with error 13. */
  const uint8_t* take(uint64_t n) {
    if (!ok) return nullptr;
    // The count often comes from the wire. Comparing it with the bytes left, instead of computing
    // p + n first, avoids forming a pointer beyond the block.
    if (n > left()) return fail(STRM_ERR_PAST_END);
    const uint8_t* at = p;
    p += n;
    return at;
  }
  // Makes the cursor unusable, so a later commit does nothing, and records the error. The null
  // return type lets take end with this call directly.
  std::nullptr_t fail(uint16_t code) {
    ok = false;
    setError(s, code);
    return nullptr;
  }
  bool u8(uint8_t* v) {
    const uint8_t* at = take(1);
    if (at != nullptr) *v = at[0];
    return at != nullptr;
  }
  bool be(uint64_t* v, int bytes) {
    const uint8_t* at = take(static_cast<uint64_t>(bytes));
    if (at != nullptr) *v = loadBE(at, bytes);
    return at != nullptr;
  }
  /* A compact field: one byte, or the marker byte and four big-endian bytes (*wide). */
  bool compact(uint8_t marker, uint32_t* v, bool* wide) {
    uint8_t first = 0;
    if (!u8(&first)) return false;
    *wide = first == marker;
    if (!*wide) {
      *v = first;
      return true;
    }
    uint64_t four = 0;
    if (!be(&four, 4)) return false;
    *v = static_cast<uint32_t>(four);
    return true;
  }
  bool compactUnsigned(uint32_t* v) {
    bool wide = false;
    return compact(0xFF, v, &wide);
  }
  // A short field is one signed byte, so it must pass through int8_t: F6 gives -10, not 246. A
  // long field already holds all 32 bits, and 80 00 00 00 C8 gives 200.
  bool compactSigned(int32_t* v) {
    uint32_t raw = 0;
    bool wide = false;
    if (!compact(0x80, &raw, &wide)) return false;
    *v = wide ? static_cast<int32_t>(raw) : static_cast<int8_t>(raw);
    return true;
  }
  // Does nothing after a failure, so a reader may call it without testing again. A reader that
  // leaves it out is a peek.
  void commit() {
    if (ok) s->position = const_cast<uint8_t*>(p);
  }
};

template <typename T>
void getBE(STRM_Stream* s, T* value, int bytes) {
  // On failure the target is set to 0 and the stream stays put. A null target still consumes the
  // field, which makes it a way to skip one.
  Reader r(s);
  uint64_t v = 0;
  if (r.be(&v, bytes)) {
    r.commit();
    if (value != nullptr) *value = static_cast<T>(v);
  } else if (value != nullptr) {
    *value = 0;
  }
}

/* The local bytes that n wire bytes may need. */
uint64_t localRoom(const STRM_Stream* s, uint32_t n) {
  if (s->translit == nullptr) return n;
  int32_t sizes[4];
  converterSizes(s, sizes);
  return static_cast<uint64_t>(n) / static_cast<uint64_t>(sizes[TRANSLIT_B_SMALLEST]) *
         static_cast<uint64_t>(sizes[TRANSLIT_A_LARGEST]);
}

/* Converts (or copies) n wire bytes into at most room local bytes; returns the bytes stored. */
int32_t storeLocal(STRM_Stream* s, const uint8_t* wire, uint32_t n, char* buffer, int32_t room) {
  // Adds no terminator; callers do that from the returned count. Text that does not fit is cut to
  // the room without an error, and a converter's negative result counts as no text.
  if (buffer == nullptr || room <= 0 || n == 0) return 0;
  if (s->translit == nullptr) {
    int32_t count = n < static_cast<uint32_t>(room) ? static_cast<int32_t>(n) : room;
    std::memcpy(buffer, wire, static_cast<size_t>(count));
    return count;
  }
  int32_t length = n > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())
                       ? std::numeric_limits<int32_t>::max()
                       : static_cast<int32_t>(n);
  int32_t produced =
      s->translit->ops.convertBToA(s->translit, wire, length, reinterpret_cast<uint8_t*>(buffer), room);
  if (produced < 0) return 0;
  return produced > room ? room : produced;
}

int32_t clampRoom(uint64_t room) {
  return room > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                              : static_cast<int32_t>(room);
}

// Leaves an empty string behind on failure paths. Size -1 means the caller vouches for the room,
// so a whole terminator is written; otherwise the write is capped, and a 1-byte buffer with a
// 2-byte terminator gets 1 zero byte.
void emptyText(char* buffer, int32_t size, int32_t terminator) {
  if (buffer == nullptr) return;
  if (size == -1) size = terminator;
  if (size > 0) std::memset(buffer, 0, static_cast<size_t>(size < terminator ? size : terminator));
}

/* Reads a string into buffer with terminator; `r` stands at the string's compact length. */
bool readString(STRM_Stream* s, Reader& r, char* buffer, int32_t size) {
  // Returns true when the string was present, even if it was cut or did not fit, and the caller
  // then commits. The cursor has passed the full wire length by then, so a small buffer loses text
  // but keeps the stream aligned on the next field.
  int32_t terminator = STRM_GetTerminatorSize(s);
  uint32_t n = 0;
  const uint8_t* wire = nullptr;
  if (!r.compactUnsigned(&n) || (wire = r.take(n)) == nullptr) {
    emptyText(buffer, size, terminator);
    return false;
  }
  int32_t room;
  // With -1 the buffer must hold STRM_PeekStringSize bytes plus STRM_GetTerminatorSize bytes,
  // because the terminator is written after the text.
  if (size == -1) {
    room = clampRoom(localRoom(s, n));
  } else if (size < terminator) {
    emptyText(buffer, size, terminator);
    return true;
  } else {
    room = size - terminator;
  }
  int32_t produced = storeLocal(s, wire, n, buffer, room);
  if (buffer != nullptr) std::memset(buffer + produced, 0, static_cast<size_t>(terminator));
  return true;
}

}  // namespace

/* ---- life cycle ---- */

int STRM_Create(STRM_Stream** stream) {
  if (stream == nullptr) return 1;
  // Just the mode is set by hand; the null pointers, the zero growth and the clear error rest on
  // the allocation being zeroed.
  auto* s = static_cast<STRM_Stream*>(MMFLAT_CALLOC(sizeof(STRM_Stream), nullptr));
  *stream = s;
  if (s == nullptr) return 1;
  s->mode = STRM_MODE_DETACHED;
  return 0;
}

int STRM_Clone(const STRM_Stream* stream, STRM_Stream** copy) {
  if (copy == nullptr) return 1;
  *copy = nullptr;
  // The copy gets a block of its own, with position and mark moved over as offsets into it, and
  // carries the error and growth along. The converter handle is shared, and the scratch area is
  // not copied: the clone makes its own when it needs one.
  if (stream == nullptr || stream->buffer == nullptr) return 1;
  const BUFMGR_Buf* source = stream->buffer;
  STRM_Stream* s = nullptr;
  if (STRM_Create(&s) != 0) return 1;
  BUFMGR_Buf* buffer = nullptr;
  if (BUFMGR_Buf_Alloc(source->manager, &buffer, source->capacity, nullptr) != 0) {
    STRM_Destroy(s);
    return 1;
  }
  std::memcpy(buffer->data, source->data, source->capacity);
  buffer->payloadOffset = source->payloadOffset;
  buffer->payloadLength = source->payloadLength;
  s->mode = stream->mode;
  s->translit = stream->translit;
  s->buffer = buffer;
  s->length = stream->length;
  s->position = buffer->data + (stream->position - source->data);
  s->mark = buffer->data + (stream->mark - source->data);
  s->error = stream->error;
  s->growth = stream->growth;
  *copy = s;
  return 0;
}

// Frees the attached buffer along with the stream, so a caller who wants to keep the buffer has to
// detach it first. The converter handle is left alone, as the stream merely borrows it.
void STRM_Destroy(STRM_Stream* stream) {
  if (stream == nullptr) return;
  if (stream->buffer != nullptr) BUFMGR_Buf_Free(stream->buffer, nullptr);
  MMFLAT_FREE(stream->scratch, nullptr);
  MMFLAT_FREE(stream, nullptr);
}

static void attach(STRM_Stream* s, BUFMGR_Buf* buffer, uint16_t mode) {
  if (s == nullptr) return;
  // The stream owns what is attached, so a different earlier buffer is freed here. Attaching the
  // same buffer again, for instance to change mode, must not free it.
  if (s->buffer != nullptr && s->buffer != buffer) BUFMGR_Buf_Free(s->buffer, nullptr);
  s->buffer = buffer;
  s->error = STRM_OK;
  if (buffer == nullptr) {
    s->mode = STRM_MODE_DETACHED;
    s->length = 0;
    s->position = s->mark = nullptr;
    return;
  }
  s->mode = mode;
  /* A payload that claims to run past the block is cut at the block's end. */
  uint32_t offset = buffer->payloadOffset <= buffer->capacity ? buffer->payloadOffset : buffer->capacity;
  // With capacity 100, offset 20 and a claimed length of 200, the stream sees 80 bytes. Cutting
  // the offset first keeps this subtraction from wrapping.
  uint32_t room = buffer->capacity - offset;
  s->length = buffer->payloadLength <= room ? buffer->payloadLength : room;
  s->position = s->mark = buffer->data + offset;
  if (offset != buffer->payloadOffset) s->error = mode == STRM_MODE_READ ? STRM_ERR_PAST_END : STRM_ERR_FULL;
}

void STRM_AttachWriteBuffer(STRM_Stream* stream, BUFMGR_Buf* buffer) { attach(stream, buffer, STRM_MODE_WRITE); }

void STRM_AttachReadBuffer(STRM_Stream* stream, BUFMGR_Buf* buffer) { attach(stream, buffer, STRM_MODE_READ); }

// Hands the buffer, and the duty to free it, to the caller. The payload length is set from the
// current position, which is how the number of bytes written reaches the next user of the buffer.
// The stream's error survives, so it can still be asked for afterwards.
void STRM_DetachBuffer(STRM_Stream* stream, BUFMGR_Buf** buffer) {
  if (buffer != nullptr) *buffer = nullptr;
  if (stream == nullptr) return;
  if (stream->buffer != nullptr) {
    BUFMGR_Buf* b = stream->buffer;
    // attach cuts the position to the block's end when the payload offset lies beyond it. The
    // position is then below the payload start, and the difference would wrap to a huge length.
    if (stream->position >= payloadStart(stream))
      b->payloadLength = static_cast<uint32_t>(stream->position - payloadStart(stream));
    if (buffer != nullptr) *buffer = b;
  }
  stream->buffer = nullptr;
  stream->mode = STRM_MODE_DETACHED;
  stream->length = 0;
  stream->position = stream->mark = nullptr;
}

void STRM_SetTranslit(STRM_Stream* stream, TRANSLIT_Handle* translit) {
  // The handle is borrowed and must outlive its use by this stream and by its clones. It affects
  // string fields; numbers, dates and raw bytes bypass it.
  if (stream != nullptr) stream->translit = translit;
}

void STRM_SetGrowth(STRM_Stream* stream, uint32_t step) {
  // A step of 0 makes the buffer fixed: a write that does not fit then fails with STRM_ERR_FULL.
  // Otherwise reserve grows the buffer in multiples of the step.
  if (stream != nullptr) stream->growth = step;
}

void STRM_SetMark(STRM_Stream* stream) {
  // Ignored once an error is set, so the mark stays at the last point known to be good.
  if (stream != nullptr && stream->error == STRM_OK) stream->mark = stream->position;
}

void STRM_ResetToMark(STRM_Stream* stream) {
  if (stream == nullptr) return;
  // Takes back what was written or read since the mark and clears the error, so that a group of
  // fields can be tried again. Attaching a buffer puts the mark at the payload start.
  stream->position = stream->mark;
  stream->error = STRM_OK;
}

// The pointer is borrowed from the stream's buffer and moves nothing. A stream that is not reading
// yields null.
void STRM_GetReadPosition(const STRM_Stream* stream, uint8_t** position) {
  if (position == nullptr) return;
  *position = stream != nullptr && stream->mode == STRM_MODE_READ ? stream->position : nullptr;
}

void STRM_Skip(STRM_Stream* stream, int32_t count) {
  if (stream == nullptr || stream->error != STRM_OK) return;
  // Writing stores zero bytes, so that old buffer contents do not reach the wire; reading passes
  // over the bytes, and fails without moving if fewer remain.
  if (stream->mode == STRM_MODE_WRITE) {
    if (count < 0) {
      setError(stream, STRM_ERR_FULL);
      return;
    }
    if (uint8_t* p = reserve(stream, static_cast<uint64_t>(count))) {
      std::memset(p, 0, static_cast<size_t>(count));
      stream->position += count;
    }
    return;
  }
  Reader r(stream);
  if (count < 0) {
    r.fail(STRM_ERR_PAST_END);
    return;
  }
  if (r.take(static_cast<uint64_t>(count)) != nullptr) r.commit();
}

// A null stream reports the memory error, which fits the null that a failed STRM_Create leaves
// behind.
uint16_t STRM_GetError(const STRM_Stream* stream) { return stream != nullptr ? stream->error : static_cast<uint16_t>(STRM_ERR_MEMORY); }

uint32_t STRM_GetRemaining(const STRM_Stream* stream) {
  if (stream == nullptr || stream->mode != STRM_MODE_READ || stream->buffer == nullptr) return 0;
  const uint8_t* end = payloadStart(stream) + stream->length;
  return stream->position <= end ? static_cast<uint32_t>(end - stream->position) : 0;
}

/* ---- writers ---- */

void STRM_PutByte(STRM_Stream* stream, uint8_t value) { putBE(stream, value, 1); }
void STRM_PutZeroByte(STRM_Stream* stream) { putBE(stream, 0, 1); }
void STRM_PutInt16(STRM_Stream* stream, uint16_t value) { putBE(stream, value, 2); }
void STRM_PutInt32(STRM_Stream* stream, int32_t value) { putBE(stream, static_cast<uint32_t>(value), 4); }
void STRM_PutUInt32(STRM_Stream* stream, uint32_t value) { putBE(stream, value, 4); }
void STRM_PutInt64(STRM_Stream* stream, uint64_t value) { putBE(stream, value, 8); }

void STRM_PutDouble(STRM_Stream* stream, double value) {
  uint64_t bits = 0;
  static_assert(sizeof bits == sizeof value);
  std::memcpy(&bits, &value, sizeof bits);
  putBE(stream, bits, 8);
}

void STRM_PutCompactUInt16(STRM_Stream* stream, uint16_t value) { putCompactUnsigned(stream, value); }
void STRM_PutCompactUInt32(STRM_Stream* stream, uint32_t value) { putCompactUnsigned(stream, value); }
void STRM_PutCompactInt16(STRM_Stream* stream, int16_t value) { putCompactSigned(stream, value); }
void STRM_PutCompactInt32(STRM_Stream* stream, int32_t value) { putCompactSigned(stream, value); }

void STRM_PutBytes(STRM_Stream* stream, const void* bytes, int32_t length) {
  if (stream == nullptr || stream->error != STRM_OK) return;
  // A null pointer is accepted with length 0 and writes a bare length. Unlike strings, byte fields
  // carry a plain 4-byte length: 3 bytes take 7 on the wire.
  if (length < 0 || (bytes == nullptr && length != 0)) {
    setError(stream, STRM_ERR_LENGTH);
    return;
  }
  if (uint8_t* p = reserve(stream, 4 + static_cast<uint64_t>(length))) {
    storeBE(p, static_cast<uint32_t>(length), 4);
    if (length > 0) std::memcpy(p + 4, bytes, static_cast<size_t>(length));
    stream->position += 4 + static_cast<uint64_t>(length);
  }
}

void STRM_PutStringN(STRM_Stream* stream, const char* text, int32_t length) {
  if (stream == nullptr || stream->error != STRM_OK) return;
  if (length < 0 || (text == nullptr && length != 0)) {
    setError(stream, STRM_ERR_LENGTH);
    return;
  }
  const auto* source = reinterpret_cast<const uint8_t*>(text);
  if (stream->translit == nullptr) {
    putCounted(stream, source, static_cast<uint32_t>(length));
    return;
  }
  TRANSLIT_Handle* t = stream->translit;
  int32_t sizes[4];
  converterSizes(stream, sizes);
  // Fixed widths allow converting in place without the scratch area. With 1-byte local and 2-byte
  // wire characters, 200 bytes of text need 400 on the wire and a 5-byte length.
  if (sizes[TRANSLIT_A_SMALLEST] == sizes[TRANSLIT_A_LARGEST] && sizes[TRANSLIT_B_SMALLEST] == sizes[TRANSLIT_B_LARGEST]) {
    /* Fixed widths on both sides: the wire length is known before converting, so the converter
    ** writes straight into the buffer. */
    uint64_t wire = static_cast<uint64_t>(length) / static_cast<uint64_t>(sizes[TRANSLIT_A_SMALLEST]) *
                    static_cast<uint64_t>(sizes[TRANSLIT_B_SMALLEST]);
    if (wire > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
      setError(stream, STRM_ERR_LENGTH);
      return;
    }
    int header = compactUnsignedSize(static_cast<uint32_t>(wire));
    uint8_t* p = reserve(stream, header + wire);
    if (p == nullptr) return;
    int32_t produced = length == 0 ? 0 : t->ops.convertAToB(t, source, length, p + header, static_cast<int32_t>(wire));
    if (produced < 0) produced = 0;
    if (static_cast<uint64_t>(produced) > wire) produced = static_cast<int32_t>(wire);
    /* A converter that produced less than announced keeps the length honest. */
    int actual = compactUnsignedSize(static_cast<uint32_t>(produced));
    // The length itself may shrink. If 400 bytes were expected but 100 came out, the length takes
    // 1 byte instead of 5 and the text moves down by 4. The areas can overlap, hence memmove.
    if (actual != header) std::memmove(p + actual, p + header, static_cast<size_t>(produced));
    storeCompactUnsigned(p, static_cast<uint32_t>(produced));
    stream->position += actual + produced;
    return;
  }
  // With variable widths the wire length is unknown until the conversion is done, so the text goes
  // through the scratch area, sized for the worst case: 1000 bytes of 1-byte characters at up to 3
  // wire bytes each need 3000.
  uint64_t chars = static_cast<uint64_t>(length) / static_cast<uint64_t>(sizes[TRANSLIT_A_SMALLEST]);
  if (chars < kMinScratchChars) chars = kMinScratchChars;
  if (!ensureScratch(stream, chars * static_cast<uint64_t>(sizes[TRANSLIT_B_LARGEST]))) return;
  int32_t produced = length == 0 ? 0 : t->ops.convertAToB(t, source, length, stream->scratch, stream->scratchSize);
  if (produced < 0) produced = 0;
  if (produced > stream->scratchSize) produced = stream->scratchSize;
  putCounted(stream, stream->scratch, static_cast<uint32_t>(produced));
}

void STRM_PutString(STRM_Stream* stream, const char* text) {
  size_t length = text != nullptr ? std::strlen(text) : 0;
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
    if (stream != nullptr) setError(stream, STRM_ERR_LENGTH);
    return;
  }
  STRM_PutStringN(stream, text, static_cast<int32_t>(length));
}

void STRM_PutTime(STRM_Stream* stream, const STRM_Time* value) {
  if (value == nullptr) return setError(stream, STRM_ERR_LENGTH);
  if (uint8_t* p = reserve(stream, kTimeSize)) {
    storeTime(p, *value);
    stream->position += kTimeSize;
  }
}

void STRM_PutDate(STRM_Stream* stream, const STRM_Date* value) {
  if (value == nullptr) return setError(stream, STRM_ERR_LENGTH);
  if (uint8_t* p = reserve(stream, kDateSize)) {
    storeDate(p, *value);
    stream->position += kDateSize;
  }
}

void STRM_PutTimestamp(STRM_Stream* stream, const STRM_Timestamp* value) {
  if (value == nullptr) return setError(stream, STRM_ERR_LENGTH);
  if (uint8_t* p = reserve(stream, kTimestampSize)) {
    storeDate(p, STRM_Date{value->year, value->month, value->day});
    storeTime(p + kDateSize, STRM_Time{value->hour, value->minute, value->second});
    storeBE(p + kDateSize + kTimeSize, value->fraction, 4);
    stream->position += kTimestampSize;
  }
}

void STRM_PutDecimal(STRM_Stream* stream, const uint8_t* bytes) {
  if (bytes == nullptr) return setError(stream, STRM_ERR_LENGTH);
  // The first byte fixes the field's size: 38 gives 19 + 3 = 22 bytes. The caller must own that
  // many, as nothing else states the length. STRM_GetDecimal applies the same formula.
  putRaw(stream, bytes, static_cast<uint64_t>(bytes[0] >> 1) + 3);
}

void STRM_PutXid(STRM_Stream* stream, const STRM_Xid* xid) {
  if (stream == nullptr || stream->error != STRM_OK) return;
  // Both lengths are checked before they are added or used for the copy, which limits the data to
  // 128 bytes and the whole field to 6 + 128 = 134.
  if (xid == nullptr || xid->gtrid_length < 1 || xid->gtrid_length > STRM_XID_MAX_PART || xid->bqual_length < 1 ||
      xid->bqual_length > STRM_XID_MAX_PART) {
    setError(stream, STRM_ERR_VALUE);
    return;
  }
  /* Lengths of 1 to 64 are single compact bytes. */
  size_t data = static_cast<size_t>(xid->gtrid_length + xid->bqual_length);
  if (uint8_t* p = reserve(stream, 6 + data)) {
    storeBE(p, static_cast<uint32_t>(static_cast<int32_t>(xid->formatID)), 4);
    p[4] = static_cast<uint8_t>(xid->gtrid_length);
    p[5] = static_cast<uint8_t>(xid->bqual_length);
    std::memcpy(p + 6, xid->data, data);
    stream->position += 6 + data;
  }
}

void STRM_PutMagic(STRM_Stream* stream) { putRaw(stream, STRM_MAGIC, STRM_MAGIC_SIZE); }

void STRM_PutStringTransformed(STRM_Stream* stream, const char* text, STRM_EncodeTransform encode, int32_t size) {
  if (stream == nullptr || stream->error != STRM_OK) return;
  if (encode == nullptr || size < 0 || size == std::numeric_limits<int32_t>::max()) {
    setError(stream, STRM_ERR_LENGTH);
    return;
  }
  // Checked early because the temporary buffer is taken from this buffer's manager.
  if (stream->mode != STRM_MODE_WRITE || stream->buffer == nullptr) {
    setError(stream, STRM_ERR_FULL);
    return;
  }
  /* The text goes through a stream of its own first, so that it is converted to the wire code
  ** page exactly as a plain string would be. */
  size_t length = text != nullptr ? std::strlen(text) : 0;
  // Keeps 2 * length + 4, used below as both capacity and growth step, well inside 32 bits.
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max() / 4)) {
    setError(stream, STRM_ERR_LENGTH);
    return;
  }
  STRM_Stream* temporary = nullptr;
  BUFMGR_Buf* buffer = nullptr;
  if (STRM_Create(&temporary) != 0 ||
      BUFMGR_Buf_Alloc(stream->buffer->manager, &buffer, static_cast<uint32_t>(2 * length + 4), nullptr) != 0) {
    STRM_Destroy(temporary);
    setError(stream, STRM_ERR_MEMORY);
    return;
  }
  STRM_SetTranslit(temporary, stream->translit);
  // From here on the temporary stream owns the buffer, so destroying the stream is enough on the
  // remaining paths.
  STRM_AttachWriteBuffer(temporary, buffer);
  /* Converted text can be longer than twice the input; let it grow rather than fail. */
  STRM_SetGrowth(temporary, static_cast<uint32_t>(2 * length + 4));
  STRM_PutStringN(temporary, text, static_cast<int32_t>(length));
  if (temporary->error != STRM_OK) {
    setError(stream, temporary->error == STRM_ERR_MEMORY ? STRM_ERR_MEMORY : STRM_ERR_LENGTH);
    STRM_Destroy(temporary);
    return;
  }
  // Reads back the compact length just written, to find the converted text and its size for the
  // encoder.
  const uint8_t* written = payloadStart(temporary);
  uint32_t n = written[0] != 0xFF ? written[0] : static_cast<uint32_t>(loadBE(written + 1, 4));
  const uint8_t* converted = written + compactUnsignedSize(n);
  // The length on the wire counts the zero byte in front of the encoded text, hence size + 1. A
  // size of 253 still gets a 1-byte length; 254 needs 5 bytes.
  uint32_t header = static_cast<uint32_t>(compactUnsignedSize(static_cast<uint32_t>(size) + 1));
  /* The whole field is reserved at once, growing a growing stream like any writer.  Refusing to
  ** grow here would make a logon fail only because its scrambled texts happen to fall past the
  ** buffer's first capacity; the bytes on the wire are the same either way. */
  uint8_t* p = reserve(stream, header + 1 + static_cast<uint64_t>(size));
  if (p != nullptr) {
    // The encoder writes straight into the reserved room. If it fails, the position has not moved,
    // so its partial output does not become part of the stream.
    if (encode(converted, static_cast<int32_t>(n), p + header + 1, size, nullptr) != 0) {
      setError(stream, STRM_ERR_LENGTH);
    } else {
      storeCompactUnsigned(p, static_cast<uint32_t>(size) + 1);
      // This zero byte is what STRM_GetStringTransformed looks for to tell an encoded field from a
      // plain string.
      p[header] = 0x00;
      stream->position += header + 1 + static_cast<uint64_t>(size);
    }
  }
  STRM_Destroy(temporary);
}

// Fills in a value whose place was written earlier, such as a total length known at the end. The
// offset counts from the payload start; the position does not move and the buffer does not grow.
void STRM_PutInt32At(STRM_Stream* stream, int32_t offset, int32_t value) {
  if (stream == nullptr || stream->error != STRM_OK) return;
  BUFMGR_Buf* b = stream->buffer;
  if (b == nullptr || offset < 0 ||
      static_cast<uint64_t>(b->payloadOffset) + static_cast<uint64_t>(offset) + 4 > b->capacity) {
    setError(stream, STRM_ERR_FULL);
    return;
  }
  storeBE(b->data + b->payloadOffset + offset, static_cast<uint32_t>(value), 4);
}

/* ---- readers ---- */

void STRM_GetByte(STRM_Stream* stream, uint8_t* value) { getBE(stream, value, 1); }
void STRM_GetInt16(STRM_Stream* stream, uint16_t* value) { getBE(stream, value, 2); }

void STRM_GetInt32(STRM_Stream* stream, int32_t* value) {
  uint32_t raw = 0;
  getBE(stream, &raw, 4);
  if (value != nullptr) *value = static_cast<int32_t>(raw);
}

void STRM_GetInt32Checked(STRM_Stream* stream, int32_t* value) { STRM_GetInt32(stream, value); }

// Leaves the position alone, but a short stream still records its error. A result of 0 can
// therefore mean a real zero or a failure, and STRM_GetError tells them apart.
int32_t STRM_PeekInt32(STRM_Stream* stream) {
  Reader r(stream);
  uint64_t v = 0;
  return r.be(&v, 4) ? static_cast<int32_t>(static_cast<uint32_t>(v)) : 0;
}

void STRM_GetInt64(STRM_Stream* stream, uint64_t* value) { getBE(stream, value, 8); }

void STRM_GetDouble(STRM_Stream* stream, double* value) {
  uint64_t bits = 0;
  getBE(stream, &bits, 8);
  if (value != nullptr) std::memcpy(value, &bits, sizeof bits);
}

void STRM_GetCompactUInt32(STRM_Stream* stream, uint32_t* value) {
  Reader r(stream);
  uint32_t v = 0;
  if (r.compactUnsigned(&v)) r.commit();
  if (value != nullptr) *value = r.ok ? v : 0;
}

void STRM_GetCompactUInt16(STRM_Stream* stream, uint16_t* value) {
  uint32_t v = 0;
  STRM_GetCompactUInt32(stream, &v);
  if (value != nullptr) *value = static_cast<uint16_t>(v);
}

void STRM_GetCompactInt32(STRM_Stream* stream, int32_t* value) {
  Reader r(stream);
  int32_t v = 0;
  if (r.compactSigned(&v)) r.commit();
  if (value != nullptr) *value = r.ok ? v : 0;
}

void STRM_GetCompactInt16(STRM_Stream* stream, int16_t* value) {
  int32_t v = 0;
  STRM_GetCompactInt32(stream, &v);
  if (value != nullptr) *value = static_cast<int16_t>(v);
}

void STRM_GetBytes(STRM_Stream* stream, void* buffer, int32_t* size) {
  // *size is room on entry and the copied count on return, so it has to be read before it is
  // cleared. With room 10 and a field of 25 bytes, 10 are copied, *size becomes 10 and all 25 are
  // consumed.
  int32_t room = size != nullptr && buffer != nullptr && *size > 0 ? *size : 0;
  if (size != nullptr) *size = 0;
  Reader r(stream);
  uint64_t n = 0;
  if (!r.be(&n, 4)) return;
  if (n > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    r.fail(STRM_ERR_PAST_END);  /* a negative length */
    return;
  }
  const uint8_t* bytes = r.take(n);
  if (bytes == nullptr) return;
  int32_t count = n < static_cast<uint64_t>(room) ? static_cast<int32_t>(n) : room;
  if (count > 0) std::memcpy(buffer, bytes, static_cast<size_t>(count));
  if (size != nullptr) *size = count;
  r.commit();
}

void STRM_GetBytesChecked(STRM_Stream* stream, void* buffer, int32_t* size) { STRM_GetBytes(stream, buffer, size); }

void STRM_GetBytesAsString(STRM_Stream* stream, char* buffer, int32_t size) {
  if (buffer == nullptr) size = 0;
  if (size > 0) buffer[0] = '\0';
  // One byte is held back for the terminator: with size 8 and a 20-byte field, 7 bytes are copied
  // and buffer[7] is the NUL. After a failed read room is 0, giving an empty string.
  int32_t room = size > 0 ? size - 1 : 0;
  STRM_GetBytes(stream, buffer, &room);
  if (size > 0) buffer[room] = '\0';
}

void STRM_GetStringData(STRM_Stream* stream, char* buffer, int32_t* size) {
  // *size serves as room on entry, with -1 for a buffer sized by STRM_PeekStringSize, and returns
  // the bytes stored. No terminator is written.
  int32_t requested = size != nullptr ? *size : 0;
  if (size != nullptr) *size = 0;
  Reader r(stream);
  uint32_t n = 0;
  const uint8_t* wire = nullptr;
  if (!r.compactUnsigned(&n) || (wire = r.take(n)) == nullptr) return;
  int32_t room = requested == -1 ? clampRoom(localRoom(stream, n)) : (requested > 0 ? requested : 0);
  int32_t produced = storeLocal(stream, wire, n, buffer, room);
  if (size != nullptr) *size = produced;
  r.commit();
}

void STRM_GetString(STRM_Stream* stream, char* buffer, int32_t size) {
  Reader r(stream);
  if (!r.ok) {
    emptyText(buffer, size, STRM_GetTerminatorSize(stream));
    return;
  }
  if (readString(stream, r, buffer, size)) r.commit();
}

void STRM_SkipString(STRM_Stream* stream) {
  Reader r(stream);
  uint32_t n = 0;
  if (r.compactUnsigned(&n) && r.take(n) != nullptr) r.commit();
}

// Returns an upper bound for the converted text without its terminator. The whole string has to be
// present, not just its length, and a failure is recorded although nothing is consumed.
int32_t STRM_PeekStringSize(STRM_Stream* stream) {
  Reader r(stream);
  uint32_t n = 0;
  if (!r.compactUnsigned(&n) || r.take(n) == nullptr) return 0;
  uint64_t room = localRoom(stream, n);
  if (room > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    r.fail(STRM_ERR_LENGTH);
    return 0;
  }
  return static_cast<int32_t>(room);
}

int32_t STRM_GetTerminatorSize(const STRM_Stream* stream) {
  if (stream == nullptr || stream->translit == nullptr) return 1;
  return positive(stream->translit->ops.aLargest(stream->translit));
}

namespace {

/* Reads a fixed-size field and decodes it with `load`; a short read leaves *value zeroed. */
template <typename T, typename Load>
void getFixed(STRM_Stream* stream, T* value, int32_t size, Load load) {
  Reader r(stream);
  const uint8_t* p = r.take(static_cast<uint64_t>(size));
  // A null target skips the field; commit does nothing if the bytes were missing.
  if (value == nullptr) return r.commit();
  if (p == nullptr) {
    *value = T{};
    return;
  }
  *value = load(p);
  r.commit();
}

}  // namespace

void STRM_GetTime(STRM_Stream* stream, STRM_Time* value) { getFixed(stream, value, kTimeSize, loadTime); }

void STRM_GetDate(STRM_Stream* stream, STRM_Date* value) { getFixed(stream, value, kDateSize, loadDate); }

void STRM_GetTimestamp(STRM_Stream* stream, STRM_Timestamp* value) {
  getFixed(stream, value, kTimestampSize, [](const uint8_t* p) {
    STRM_Date date = loadDate(p);
    STRM_Time time = loadTime(p + kDateSize);
    return STRM_Timestamp{date.year, date.month,  date.day,    time.hour,
                          time.minute, time.second, static_cast<uint32_t>(loadBE(p + kDateSize + kTimeSize, 4))};
  });
}

void STRM_GetDecimal(STRM_Stream* stream, uint8_t* buffer, int32_t* size) {
  int32_t requested = size != nullptr ? *size : 0;
  if (size != nullptr) *size = 0;
  Reader r(stream);
  if (!r.ok || r.left() < 1) {
    // Taking a byte that is not there records the past-end error; on a stream that had failed
    // before, it changes nothing.
    r.take(1);
    return;
  }
  // The first byte is looked at without being consumed, so the copy below includes it. The size is
  // at most 127 + 3 = 130, which is the room a caller passing -1 must provide.
  int32_t n = (r.p[0] >> 1) + 3;
  // A decimal is not cut to fit as strings and byte fields are: too little room, or no buffer,
  // fails and leaves the field unread.
  if (buffer == nullptr || (requested != -1 && requested < n)) {
    r.fail(STRM_ERR_LENGTH);
    return;
  }
  const uint8_t* bytes = r.take(static_cast<uint64_t>(n));
  if (bytes == nullptr) return;
  std::memcpy(buffer, bytes, static_cast<size_t>(n));
  if (size != nullptr) *size = n;
  r.commit();
}

void STRM_GetXid(STRM_Stream* stream, STRM_Xid* xid) {
  if (xid != nullptr) std::memset(xid, 0, sizeof *xid);
  Reader r(stream);
  uint64_t format = 0;
  int32_t gtrid = 0;
  int32_t bqual = 0;
  if (!r.be(&format, 4) || !r.compactSigned(&gtrid)) return;
  // Each length is checked as soon as it is read, so a bad one is reported as a value error and
  // the sum used for the copy stays between 2 and 128. The result was zeroed up front and remains
  // so on failure.
  if (gtrid < 1 || gtrid > STRM_XID_MAX_PART) {
    r.fail(STRM_ERR_VALUE);
    return;
  }
  if (!r.compactSigned(&bqual)) return;
  if (bqual < 1 || bqual > STRM_XID_MAX_PART) {
    r.fail(STRM_ERR_VALUE);
    return;
  }
  const uint8_t* data = r.take(static_cast<uint64_t>(gtrid + bqual));
  if (data == nullptr) return;
  if (xid != nullptr) {
    xid->formatID = static_cast<int32_t>(static_cast<uint32_t>(format));
    xid->gtrid_length = gtrid;
    xid->bqual_length = bqual;
    std::memcpy(xid->data, data, static_cast<size_t>(gtrid + bqual));
  }
  r.commit();
}

void STRM_CheckMagic(STRM_Stream* stream) {
  Reader r(stream);
  const uint8_t* p = r.take(STRM_MAGIC_SIZE);
  if (p == nullptr) return;
  // A mismatch leaves the position where it was, so the caller can clear the error with
  // STRM_ResetToMark and read the same bytes differently.
  if (std::memcmp(p, STRM_MAGIC, STRM_MAGIC_SIZE) != 0) {
    r.fail(STRM_ERR_VALUE);
    return;
  }
  r.commit();
}

void STRM_GetStringTransformed(STRM_Stream* stream, char* buffer, int32_t size, STRM_DecodeTransform decode,
                               int32_t fieldSize) {
  int32_t terminator = STRM_GetTerminatorSize(stream);
  Reader r(stream);
  uint32_t total = 0;
  if (!r.compactUnsigned(&total)) {
    emptyText(buffer, size, terminator);
    return;
  }
  if (total == 0 || r.left() == 0 || r.p[0] != 0x00) {
    /* A plain string in the field's place. */
    Reader plain(stream);
    // The second reader starts again from the stream's position, before the compact length,
    // because the first one was not committed.
    if (readString(stream, plain, buffer, size)) plain.commit();
    return;
  }
  // total is at least 1 here, so the subtraction cannot wrap. A given field size must match
  // exactly: for 16, the wire length has to be 17, counting the zero byte.
  uint32_t field = fieldSize == -1 ? total - 1 : static_cast<uint32_t>(fieldSize);
  if (decode == nullptr || fieldSize < -1 || (fieldSize != -1 && total != static_cast<uint32_t>(fieldSize) + 1) ||
      field > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    emptyText(buffer, size, terminator);
    r.fail(STRM_ERR_LENGTH);
    return;
  }
  r.take(1);
  const uint8_t* scrambled = r.take(field);
  if (scrambled == nullptr) {
    emptyText(buffer, size, terminator);
    return;
  }
  /* The decoded text is a string in wire form with a one-byte length: at most 254 bytes. */
  uint8_t decoded[1 + 254 + 1];
  int32_t produced = 0;
  uint8_t* text = decoded + 1;
  int rc = 0;
  {
    /* The decoder may ask for room up to the field size; give it a scratch area that large. */
    uint8_t* room = field <= 254 ? text : static_cast<uint8_t*>(MMFLAT_MALLOC(field, nullptr));
    if (room == nullptr) {
      emptyText(buffer, size, terminator);
      r.fail(STRM_ERR_MEMORY);
      return;
    }
    rc = decode(scrambled, static_cast<int32_t>(field), room, static_cast<int32_t>(field <= 254 ? 254 : field),
                &produced, nullptr);
    // The copy is limited to what the local array holds; a longer result is rejected below, after
    // the scratch area has been freed.
    if (rc == 0 && produced >= 0 && produced <= 254 && room != text)
      std::memcpy(text, room, static_cast<size_t>(produced));
    if (room != text) MMFLAT_FREE(room, nullptr);
  }
  if (rc != 0 || produced < 0 || produced > 254) {
    emptyText(buffer, size, terminator);
    r.fail(STRM_ERR_LENGTH);
    return;
  }
  int32_t roomLocal;
  if (size == -1) {
    /* The caller sized the buffer from the peek, which saw the field's length, not what the
    ** decoder made of it: a decoder that makes more than the field holds is cut there. */
    uint32_t decoded = static_cast<uint32_t>(produced);
    // With a wire length of 17 and 10 decoded bytes, room is reckoned for 10. With 30 decoded
    // bytes it is reckoned for 17, the count the caller's peek was based on.
    roomLocal = clampRoom(localRoom(stream, decoded < total ? decoded : total));
  } else if (size < terminator) {
    emptyText(buffer, size, terminator);
    r.commit();
    return;
  } else {
    roomLocal = size - terminator;
  }
  int32_t stored = storeLocal(stream, text, static_cast<uint32_t>(produced), buffer, roomLocal);
  if (buffer != nullptr) std::memset(buffer + stored, 0, static_cast<size_t>(terminator));
  r.commit();
}
