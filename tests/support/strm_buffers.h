// Test helpers for code that reads or writes streams: a started buffer manager under its own
// context root, and streams attached to buffers holding given bytes.
#ifndef TESTS_SUPPORT_STRM_BUFFERS_H
#define TESTS_SUPPORT_STRM_BUFFERS_H

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"
#include "vobb/strmlib.h"

namespace crvtest {

class BufferManager {
 public:
  BufferManager() {
    EXPECT_EQ(0, CNTXT_CreateRoot(&root_, 1, nullptr));
    EXPECT_EQ(0, BUFMGR_Create(root_, &manager_, nullptr));
    EXPECT_EQ(0, BUFMGR_Start(manager_, nullptr));
  }
  ~BufferManager() {
    EXPECT_EQ(0, manager_->bufferCount) << "buffers left over";
    BUFMGR_Stop(manager_, nullptr);
    BUFMGR_Destroy(manager_, nullptr);
    CNTXT_Exit(root_, 1, nullptr);
  }
  BufferManager(const BufferManager&) = delete;
  BufferManager& operator=(const BufferManager&) = delete;

  BUFMGR_Manager* get() const { return manager_; }

  // A buffer of exactly the given bytes (capacity = size, so reading one byte too far is an
  // AddressSanitizer error); an empty payload still gets a one-byte block.
  BUFMGR_Buf* bufferWith(const std::vector<uint8_t>& bytes) const {
    BUFMGR_Buf* buffer = nullptr;
    EXPECT_EQ(0, BUFMGR_Buf_Alloc(manager_, &buffer, bytes.empty() ? 1u : static_cast<uint32_t>(bytes.size()), nullptr));
    if (!bytes.empty()) std::memcpy(buffer->data, bytes.data(), bytes.size());
    buffer->payloadLength = static_cast<uint32_t>(bytes.size());
    return buffer;
  }

  // A stream reading the given bytes; the stream owns the buffer.
  STRM_Stream* reader(const std::vector<uint8_t>& bytes) const {
    STRM_Stream* stream = nullptr;
    EXPECT_EQ(0, STRM_Create(&stream));
    STRM_AttachReadBuffer(stream, bufferWith(bytes));
    return stream;
  }

  // A stream writing into a fresh buffer of `capacity` bytes growing by `growth`.
  STRM_Stream* writer(uint32_t capacity = 64, uint32_t growth = 64) const {
    STRM_Stream* stream = nullptr;
    EXPECT_EQ(0, STRM_Create(&stream));
    BUFMGR_Buf* buffer = nullptr;
    EXPECT_EQ(0, BUFMGR_Buf_Alloc(manager_, &buffer, capacity, nullptr));
    STRM_AttachWriteBuffer(stream, buffer);
    STRM_SetGrowth(stream, growth);
    return stream;
  }

  // The bytes written so far.
  static std::vector<uint8_t> written(const STRM_Stream* stream) {
    const uint8_t* start = stream->buffer->data + stream->buffer->payloadOffset;
    return std::vector<uint8_t>(start, static_cast<const uint8_t*>(stream->position));
  }

  static size_t consumed(const STRM_Stream* stream) {
    return static_cast<size_t>(stream->position - (stream->buffer->data + stream->buffer->payloadOffset));
  }

 private:
  CNTXT_Context* root_ = nullptr;
  BUFMGR_Manager* manager_ = nullptr;
};

}  // namespace crvtest

#endif
