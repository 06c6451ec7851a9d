// xpsttemp: the value buffer of one XML save, and the save's calls that work on it.
//
// Offsets into the data stream are 64-bit: a save of more than 4 GB of values would otherwise
// point later values at earlier bytes.  A value's length stays 32-bit (one value is read back
// into one block).
#include <cstring>

#include "framework/rttmpfil.h"
#include "framework/xpst.h"
#include "hxutilw/rterror.h"
#include "ram/ramalloc.h"

namespace {

constexpr uint32_t kStreamMemory = 32768;
constexpr uint64_t kLengthBytes = sizeof(int32_t);
constexpr uint64_t kOffsetBytes = sizeof(uint64_t);

int postError(uint16_t number) {
  raiseError(number);
  return 1;
}

void clearCurrentDiagnostics() {
  if (RtErrorList* list = currentErrorList()) list->clear();
}

}  // namespace

XPstTempData::~XPstTempData() { release(); }

void XPstTempData::release() {
  if (ownsStreams_) {
    delete data_;
    delete lengths_;
    delete offsets_;
  }
  data_ = lengths_ = offsets_ = nullptr;
  reader_ = false;
  ownsStreams_ = false;
  dataSize_ = valueCount_ = readIndex_ = 0;
}

int XPstTempData::init(RtTmpFile* data, RtTmpFile* lengths, RtTmpFile* offsets, uint64_t valueCount) {
  release();
  if (data != nullptr && lengths != nullptr && offsets != nullptr) {
    data_ = data;
    lengths_ = lengths;
    offsets_ = offsets;
    reader_ = true;
    valueCount_ = valueCount;
    return 0;
  }
  if (data != nullptr || lengths != nullptr || offsets != nullptr) return postError(XPST_ERR_MISSING_ARGUMENT);
  data_ = new RtTmpFile(kStreamMemory, 1);
  lengths_ = new RtTmpFile(kStreamMemory, 1);
  offsets_ = new RtTmpFile(kStreamMemory, 1);
  ownsStreams_ = true;
  if (data_ == nullptr || lengths_ == nullptr || offsets_ == nullptr) {
    release();
    return postError(XPST_ERR_NO_MEMORY);
  }
  return 0;
}

int XPstTempData::append(const void* bytes, int32_t length) {
  if (reader_ || data_ == nullptr) return postError(XPST_ERR_MISSING_ARGUMENT);
  if (length > 0 && bytes == nullptr) return postError(XPST_ERR_MISSING_ARGUMENT);
  if (length < -1) return postError(XPST_ERR_MISSING_ARGUMENT);
  // The bytes go first: a failed write leaves the value uncounted, and the offset and length
  // records are written only for a value whose bytes are all there.
  if (length > 0 && data_->write(dataSize_, bytes, static_cast<size_t>(length)) != 0) return 1;
  const uint64_t offset = dataSize_;
  if (offsets_->write(valueCount_ * kOffsetBytes, &offset, sizeof offset) != 0) return 1;
  if (lengths_->write(valueCount_ * kLengthBytes, &length, sizeof length) != 0) return 1;
  if (length > 0) dataSize_ += static_cast<uint64_t>(length);
  ++valueCount_;
  return 0;
}

int XPstTempData::readNext(unsigned char** bytes, int32_t* length) {
  if (bytes == nullptr || length == nullptr) return postError(XPST_ERR_MISSING_ARGUMENT);
  *bytes = nullptr;
  *length = -1;
  if (!reader_ || data_ == nullptr || readIndex_ >= valueCount_) return postError(XPST_ERR_VALUE_READ);
  uint64_t offset = 0;
  int32_t n = 0;
  if (offsets_->read(readIndex_ * kOffsetBytes, &offset, sizeof offset) != 0 ||
      lengths_->read(readIndex_ * kLengthBytes, &n, sizeof n) != 0)
    return postError(XPST_ERR_VALUE_READ);
  if (n < -1) return postError(XPST_ERR_VALUE_READ);
  if (n == -1) {
    ++readIndex_;
    return 0;
  }
  auto* block = static_cast<unsigned char*>(ramAlloc(static_cast<size_t>(n) + 1));
  if (block == nullptr) return postError(XPST_ERR_NO_MEMORY);
  if (n > 0 && data_->read(offset, block, static_cast<size_t>(n)) != 0) {
    ramFree(block);
    return postError(XPST_ERR_VALUE_READ);
  }
  block[n] = 0;
  *bytes = block;
  *length = n;
  ++readIndex_;
  return 0;
}

int xpstCreateTempData(XPstTempData** buffer) {
  clearCurrentDiagnostics();
  if (buffer == nullptr) return postError(XPST_ERR_MISSING_ARGUMENT);
  *buffer = nullptr;
  void* place = ramAlloc(sizeof(XPstTempData));
  if (place == nullptr) return postError(XPST_ERR_NO_MEMORY);
  auto* made = new (place) XPstTempData();
  if (made->init(nullptr, nullptr, nullptr) != 0) {
    made->~XPstTempData();
    ramFree(place);
    return 1;
  }
  *buffer = made;
  return 0;
}

int xpstAppendValue(XPstTempData* buffer, const void* bytes, int32_t length) {
  clearCurrentDiagnostics();
  if (buffer == nullptr) return postError(XPST_ERR_MISSING_ARGUMENT);
  return buffer->append(bytes, length);
}

void xpstDestroyTempData(XPstTempData* buffer) {
  if (buffer == nullptr) return;
  buffer->~XPstTempData();
  ramFree(buffer);
}
