// Fuzz target for the typed-value reader.  The input is a sequence of reads: each takes one
// control byte (low nibble: the data type, 0-15 so that types outside 1-11 show too) and one
// byte of room, then reads one value from what follows into a heap buffer of exactly that room,
// so that any write past the destination is an AddressSanitizer error.  A read must report a
// size within the room, consume nothing when it fails, and for the fixed forms write back to the
// very bytes it consumed.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_stream.h"
#include "vobb/strmlib.h"
#include "vobb/translit.h"
#include "voccore/ccvalue.h"

namespace {

TRANSLIT_Handle* identity() {
  static TRANSLIT_Handle* t = [] {
    const int32_t sizes[2] = {1, 1};
    TRANSLIT_Handle* made = TRANSLIT_CreateIdentity(sizes, nullptr);
    if (made == nullptr) std::abort();
    return made;
  }();
  return t;
}

int32_t fixedSize(int32_t type) {
  static const int32_t sizes[] = {0, 1, 2, 4, 0, 0, 4, 8, 6, 6, 16, 0};
  return type >= 1 && type <= 11 ? sizes[type] : 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t at = 0;
  while (at + 2 <= size) {
    const int32_t type = data[at] & 0x0F;
    const int32_t room = data[at + 1];
    at += 2;
    // The value's wire bytes: everything up to the next read's control bytes is not knowable in
    // advance, so each read sees the rest of the input and the next read starts where it stopped.
    STRM_Stream* in = crvfuzz::ReaderOf(data + at, size - at);
    const uint32_t before = STRM_GetRemaining(in);
    uint8_t* buffer = room > 0 ? static_cast<uint8_t*>(std::malloc(size_t(room))) : nullptr;
    int32_t got = -5;
    CL_GetValue(in, type, buffer, room, &got, identity());
    const uint32_t consumed = before - STRM_GetRemaining(in);
    if (got < 0 || got > room) std::abort();
    if (STRM_GetError(in) != STRM_OK) {
      if (consumed != 0 || got != 0) std::abort();
      std::free(buffer);
      STRM_Destroy(in);
      break;
    }
    if (type < 1 || type > 11) {
      if (consumed != 0 || got != 0) std::abort();
    } else if (consumed == 0) {
      std::abort();  // every form of types 1-11 takes at least one byte
    }
    if (fixedSize(type) != 0 && got != fixedSize(type)) std::abort();
    const bool clipped = type == CL_WIRE_BINARY && consumed != uint32_t(got) + 4;
    if (type >= 1 && type <= 11 && type != CL_WIRE_TEXT && !clipped) {
      STRM_Stream* out = crvfuzz::Writer(16, 64);
      CL_PutValue(out, type, buffer, got, identity());
      if (STRM_GetError(out) != STRM_OK) std::abort();
      const uint8_t* start = out->buffer->data + out->buffer->payloadOffset;
      const size_t written = size_t(out->position - start);
      if (written != consumed || std::memcmp(start, data + at, written) != 0) std::abort();
      STRM_Destroy(out);
    }
    at += consumed;
    std::free(buffer);
    STRM_Destroy(in);
  }
  return 0;
}
