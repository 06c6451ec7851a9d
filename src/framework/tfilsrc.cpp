// tfilsrc: the source that reads a temp-file sink's data back, from memory or chunk by chunk.
#include <cstring>
#include <new>

#include "framework/fwtmpio.h"
#include "framework/rtdatasource.h"
#include "hxutilw/basediag.h"
#include "ram/ramalloc.h"

// Reads back the bytes a temp-file sink gathered, either straight from its memory block or by
// loading one file chunk at a time into that same block. attach comes first and sets what is read
// and who owns it; read then copies from a byte position while getChunk hands out whole chunks by
// a counter of its own, and both go through loadChunk for file data. The block holds a single
// chunk, so a pointer from getChunk keeps its bytes only until another chunk is loaded.
RtTmpFileSource::~RtTmpFileSource() { release(); }

void RtTmpFileSource::attach(unsigned char* block, size_t chunkBytes, uint64_t totalBytes, int fileFd,
                             const std::string& filePath, int isBorrowed) {
  // Whatever was attached before must go first, while borrowed still tells who owns it.
  release();
  buffer = block;
  chunkSize = chunkBytes;
  total = totalBytes;
  fd = fileFd;
  borrowed = isBorrowed;
  try {
    path = filePath;
  } catch (const std::bad_alloc&) {
    // Only the name of a borrowed file is lost: the sink still removes it.
    path.clear();
    if (!borrowed) recordOutOfMemory();
  }
  position = 0;
  chunksHandedOut = 0;
  loadedChunk_ = -1;
}

int RtTmpFileSource::release() {
  int rc = 0;
  if (!borrowed) {
    ramFree(buffer);
    rc = fwTmpClose(fd);
    if (fwTmpRemove(path) != 0) rc = 1;
  }
  // A borrowed buffer and file stay with the sink that lent them.
  buffer = nullptr;
  fd = -1;
  path.clear();
  borrowed = 0;
  total = 0;
  position = 0;
  chunksHandedOut = 0;
  loadedChunk_ = -1;
  return rc;
}

int RtTmpFileSource::loadChunk(uint64_t index, size_t* length) {
  const uint64_t start = index * chunkSize;
  const uint64_t left = total - start;
  // The last chunk is short: with 65536-byte chunks and 150000 bytes in total, index 2 starts at
  // 131072 and wants 18928. Callers keep start below total, else the unsigned subtraction would
  // wrap.
  const size_t want = left > chunkSize ? chunkSize : static_cast<size_t>(left);
  if (loadedChunk_ == static_cast<int64_t>(index)) {
    *length = want;
    return 0;
  }
  size_t got = 0;
  if (fd < 0 || buffer == nullptr || fwTmpReadAt(fd, start, buffer, want, &got) != 0) {
    // A failed read may have overwritten part of the buffer, so no chunk counts as loaded.
    loadedChunk_ = -1;
    return 1;
  }
  if (got != want) {
    // The file is shorter than the data it should hold: never hand out stale bytes.
    loadedChunk_ = -1;
    raiseStateText(RT_STATE_HY000, 0, u"Temp file ended before its data.");
    return 1;
  }
  loadedChunk_ = static_cast<int64_t>(index);
  *length = want;
  return 0;
}

int RtTmpFileSource::reset() {
  position = 0;
  chunksHandedOut = 0;
  return 0;
}

int RtTmpFileSource::rewind() {
  reset();
  if (inMemory() || total == 0) return 0;
  size_t length = 0;
  // Loading the first chunk here reports a file error at once, and the next read finds it in the
  // buffer.
  return loadChunk(0, &length);
}

int RtTmpFileSource::read(void* target, size_t count, size_t* got, int* more) {
  auto* out = static_cast<unsigned char*>(target);
  size_t done = 0;
  while (done < count && position < total) {
    size_t n;
    if (inMemory()) {
      const uint64_t left = total - position;
      n = count - done < left ? count - done : static_cast<size_t>(left);
      std::memcpy(out + done, buffer + position, n);
    } else {
      const uint64_t index = position / chunkSize;
      const size_t offset = static_cast<size_t>(position % chunkSize);
      size_t length = 0;
      if (loadChunk(index, &length) != 0) {
        *got = done;
        *more = 0;
        return 1;
      }
      n = length - offset;
      if (n > count - done) n = count - done;
      std::memcpy(out + done, buffer + offset, n);
    }
    done += n;
    position += n;
  }
  *got = done;
  *more = position < total ? 1 : 0;
  return 0;
}

int RtTmpFileSource::getChunk(const void** chunk, size_t* size, int* more) {
  *chunk = nullptr;
  *size = 0;
  *more = 0;
  if (chunksHandedOut * chunkSize >= total) return 0;
  if (inMemory()) {
    *chunk = buffer;
    *size = static_cast<size_t>(total);
    // In-memory data fits one chunk, so the test above ends the walk on the next call.
    chunksHandedOut = 1;
    return 0;
  }
  size_t length = 0;
  if (loadChunk(chunksHandedOut, &length) != 0) return 1;
  *chunk = buffer;
  *size = length;
  ++chunksHandedOut;
  *more = chunksHandedOut * chunkSize < total ? 1 : 0;
  return 0;
}
