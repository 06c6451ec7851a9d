// Fuzz target: the stream reader on hostile received data.  The input is a small program and the
// data it reads: byte 0 picks the text converter (none, wide identity, Shift_JIS/UTF-8 pair),
// byte 1 is the number n of operations that follow as pairs of bytes (the get, and a size where
// one is needed: 0xFF means -1), and everything after them is the received payload, put into a
// buffer of exactly its size so that any read past it is an AddressSanitizer error.  Text gets
// write into heap blocks of exactly the size they are told.
//
// Invariants checked after every get: the position stays within the payload; a get on a stream
// whose error is set moves nothing; the remaining count agrees with the position.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"
#include "vobb/icusuppt.h"
#include "vobb/strmlib.h"
#include "vobb/translit.h"

namespace {

struct Environment {
  CNTXT_Context* root = nullptr;
  BUFMGR_Manager* manager = nullptr;
  TRANSLIT_Handle* converters[3] = {nullptr, nullptr, nullptr};
  Environment() {
    if (CNTXT_CreateRoot(&root, 1, nullptr) != 0 || BUFMGR_Create(root, &manager, nullptr) != 0 ||
        BUFMGR_Start(manager, nullptr) != 0)
      std::abort();
    const int32_t wide[2] = {2, 2};
    converters[1] = TRANSLIT_CreateIdentity(wide, nullptr);
    const char* names[2] = {"Shift_JIS", "UTF-8"};
    converters[2] = ICUSUPPT_Translit_Create(names, nullptr);
  }
};

Environment& environment() {
  static Environment env;
  return env;
}

// The decoder of a transformed field: a length byte, then the text.
int decodeWithLength(const uint8_t* source, int32_t length, uint8_t* destination, int32_t capacity,
                     int32_t* produced, ERRLIB_ErrorStack*) {
  *produced = 0;
  if (length < 1 || source[0] + 1 > length || source[0] > capacity) return 1;
  std::memcpy(destination, source + 1, source[0]);
  *produced = source[0];
  return 0;
}

// A heap block of exactly `size` bytes (at least one, so that the pointer is valid).
struct Block {
  std::vector<uint8_t> bytes;
  explicit Block(int32_t size) : bytes(size > 0 ? static_cast<size_t>(size) : 1u) {}
  char* text() { return reinterpret_cast<char*>(bytes.data()); }
};

int32_t sizeFrom(uint8_t code) { return code == 0xFF ? -1 : code; }

void runOperation(STRM_Stream* s, uint8_t op, uint8_t arg) {
  int32_t size = sizeFrom(arg);
  switch (op % 27) {
    case 0: { uint8_t v; STRM_GetByte(s, &v); break; }
    case 1: { uint16_t v; STRM_GetInt16(s, &v); break; }
    case 2: { int32_t v; STRM_GetInt32(s, &v); break; }
    case 3: { int32_t v; STRM_GetInt32Checked(s, &v); break; }
    case 4: STRM_PeekInt32(s); break;
    case 5: { uint64_t v; STRM_GetInt64(s, &v); break; }
    case 6: { uint16_t v; STRM_GetCompactUInt16(s, &v); break; }
    case 7: { uint32_t v; STRM_GetCompactUInt32(s, &v); break; }
    case 8: { int16_t v; STRM_GetCompactInt16(s, &v); break; }
    case 9: { int32_t v; STRM_GetCompactInt32(s, &v); break; }
    case 10: {
      Block b(size);
      int32_t n = size < 0 ? 0 : size;
      STRM_GetBytes(s, b.bytes.data(), &n);
      if (n < 0 || n > (size < 0 ? 0 : size)) std::abort();
      break;
    }
    case 11: { Block b(size); STRM_GetBytesAsString(s, b.text(), size < 0 ? 0 : size); break; }
    case 12: {
      int32_t room = size == -1 ? STRM_PeekStringSize(s) : size;
      Block b(room);
      int32_t n = size;
      STRM_GetStringData(s, b.text(), &n);
      if (n < 0 || n > (room < 0 ? 0 : room)) std::abort();
      break;
    }
    case 13: {
      int32_t room = size == -1 ? STRM_PeekStringSize(s) + STRM_GetTerminatorSize(s) : size;
      Block b(room);
      STRM_GetString(s, b.text(), size);
      break;
    }
    case 14: STRM_SkipString(s); break;
    case 15: if (STRM_PeekStringSize(s) < 0) std::abort(); break;
    case 16: { STRM_Time v; STRM_GetTime(s, &v); break; }
    case 17: { STRM_Date v; STRM_GetDate(s, &v); break; }
    case 18: { STRM_Timestamp v; STRM_GetTimestamp(s, &v); break; }
    case 19: {
      Block b(size == -1 ? 130 : size);
      int32_t n = size;
      STRM_GetDecimal(s, b.bytes.data(), &n);
      break;
    }
    case 20: { STRM_Xid v; STRM_GetXid(s, &v); break; }
    case 21: STRM_CheckMagic(s); break;
    case 22: {
      // -1 sizes the buffer by the field itself: the decoded text is below 255 bytes.
      int32_t room = size == -1 ? 255 * STRM_GetTerminatorSize(s) + STRM_GetTerminatorSize(s) : size;
      Block b(room);
      STRM_GetStringTransformed(s, b.text(), size, decodeWithLength, arg & 1 ? 100 : -1);
      break;
    }
    case 23: STRM_Skip(s, size); break;
    case 24: STRM_SetMark(s); break;
    case 25: STRM_ResetToMark(s); break;
    default: { double v; STRM_GetDouble(s, &v); break; }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  Environment& env = environment();
  TRANSLIT_Handle* converter = env.converters[data[0] % 3];
  size_t opCount = data[1];
  if (opCount > (size - 2) / 2) opCount = (size - 2) / 2;
  const uint8_t* ops = data + 2;
  const uint8_t* payload = ops + 2 * opCount;
  size_t payloadSize = size - 2 - 2 * opCount;

  BUFMGR_Buf* buffer = nullptr;
  if (BUFMGR_Buf_Alloc(env.manager, &buffer, payloadSize > 0 ? static_cast<uint32_t>(payloadSize) : 1u, nullptr) != 0)
    std::abort();
  if (payloadSize > 0) std::memcpy(buffer->data, payload, payloadSize);
  buffer->payloadLength = static_cast<uint32_t>(payloadSize);
  STRM_Stream* s = nullptr;
  if (STRM_Create(&s) != 0) std::abort();
  STRM_SetTranslit(s, converter);
  STRM_AttachReadBuffer(s, buffer);
  const uint8_t* start = buffer->data;

  for (size_t i = 0; i < opCount; ++i) {
    uint8_t op = ops[2 * i];
    uint8_t arg = ops[2 * i + 1];
    const uint8_t* before = s->position;
    uint16_t errorBefore = s->error;
    runOperation(s, op, arg);
    if (s->position < start || s->position > start + payloadSize) std::abort();
    if (errorBefore != STRM_OK && op % 27 != 25 && s->position != before) std::abort();
    if (errorBefore != STRM_OK && op % 27 != 25 && s->error != errorBefore) std::abort();
    if (STRM_GetRemaining(s) != static_cast<uint32_t>(start + payloadSize - s->position)) std::abort();
  }
  STRM_Destroy(s);
  return 0;
}
