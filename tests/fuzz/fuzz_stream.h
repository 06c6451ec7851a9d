// Streams for the fuzz targets that read wire data: one buffer manager for the whole run, a
// reader over the input in a buffer of exactly its size (so that any read past it is caught by
// the sanitizers), and a growing writer for the round trips.  Any failure to set up aborts.
#ifndef TESTS_FUZZ_FUZZ_STREAM_H
#define TESTS_FUZZ_FUZZ_STREAM_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"
#include "vobb/strmlib.h"

namespace crvfuzz {

// The buffer manager, made and started on first use.
inline BUFMGR_Manager* Manager() {
  static BUFMGR_Manager* m = [] {
    CNTXT_Context* root = nullptr;
    BUFMGR_Manager* made = nullptr;
    if (CNTXT_CreateRoot(&root, 1, nullptr) != 0 || BUFMGR_Create(root, &made, nullptr) != 0 ||
        BUFMGR_Start(made, nullptr) != 0)
      std::abort();
    return made;
  }();
  return m;
}

// A stream that reads the size bytes at data, held in a buffer of exactly that size (one byte
// when there are none).
inline STRM_Stream* ReaderOf(const uint8_t* data, size_t size) {
  STRM_Stream* stream = nullptr;
  BUFMGR_Buf* buffer = nullptr;
  if (STRM_Create(&stream) != 0 ||
      BUFMGR_Buf_Alloc(Manager(), &buffer, size == 0 ? 1u : static_cast<uint32_t>(size), nullptr) != 0)
    std::abort();
  if (size > 0) std::memcpy(buffer->data, data, size);
  buffer->payloadLength = static_cast<uint32_t>(size);
  STRM_AttachReadBuffer(stream, buffer);
  return stream;
}

// A stream that writes into a buffer of capacity bytes, grown by growth as it fills.
inline STRM_Stream* Writer(uint32_t capacity, uint32_t growth) {
  STRM_Stream* out = nullptr;
  BUFMGR_Buf* buffer = nullptr;
  if (STRM_Create(&out) != 0 || BUFMGR_Buf_Alloc(Manager(), &buffer, capacity, nullptr) != 0) std::abort();
  STRM_AttachWriteBuffer(out, buffer);
  STRM_SetGrowth(out, growth);
  return out;
}

}  // namespace crvfuzz

#endif  // TESTS_FUZZ_FUZZ_STREAM_H
