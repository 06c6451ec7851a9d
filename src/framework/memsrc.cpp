// memsrc: the memory-block source and the chunk-list source.
#include <cstring>

#include "framework/rtdatasource.h"
#include "ram/ramalloc.h"

/* ---- RtMemorySource ---- */

RtMemorySource::RtMemorySource(const void* data, size_t bytes, int ownsBuffer)
    : RtDataSource(RT_DATA_KIND_MEMORY), buffer(static_cast<const unsigned char*>(data)), size(data ? bytes : 0), owns(ownsBuffer) {}

RtMemorySource::~RtMemorySource() { release(); }

// Frees an owned block before taking the new one, so data must not point into the block held until
// now.
void RtMemorySource::setBuffer(const void* data, size_t bytes, int ownsBuffer) {
  release();
  buffer = static_cast<const unsigned char*>(data);
  size = data != nullptr ? bytes : 0;
  owns = ownsBuffer;
  position = 0;
  handedOut = 0;
}

// A block that is not owned stays attached and is only rewound, so it can be read again; an owned
// one is freed and forgotten.
int RtMemorySource::release() {
  if (owns) ramFree(const_cast<unsigned char*>(buffer));
  if (owns) {
    buffer = nullptr;
    size = 0;
  }
  owns = 0;
  position = 0;
  return 0;
}

// A short read is no error: *got tells how much came, and at the end it is 0 with *more 0.
int RtMemorySource::read(void* target, size_t count, size_t* got, int* more) {
  const size_t left = size - position;
  const size_t n = count < left ? count : left;
  if (n > 0) std::memcpy(target, buffer + position, n);
  position += n;
  *got = n;
  *more = position < size ? 1 : 0;
  return 0;
}

// Offers the whole block in one piece, whatever read has consumed, and does not move position.
int RtMemorySource::getChunk(const void** chunk, size_t* bytes, int* more) {
  *chunk = buffer;
  *bytes = size;
  *more = 0;
  return 0;
}

/* ---- RtMultiMemorySource ---- */

RtMultiMemorySource::~RtMultiMemorySource() { release(); }

void RtMultiMemorySource::takeFrom(RtMultiMemorySink* sink) {
  release();
  // The chunk size must come along with the chunks, because read and getChunk find their place by
  // dividing and multiplying with it.
  chunkSize = sink->chunkSize;
  sink->moveChunksTo(chunks, &total);
  nextChunk = 0;
  position = 0;
}

int RtMultiMemorySource::release() {
  while (chunks.count > 0) {
    ramFree(chunks.items[chunks.count - 1]);
    chunks.items[chunks.count - 1] = nullptr;
    --chunks.count;
  }
  nextChunk = 0;
  position = 0;
  total = 0;
  return 0;
}

int RtMultiMemorySource::read(void* target, size_t count, size_t* got, int* more) {
  auto* out = static_cast<unsigned char*>(target);
  size_t done = 0;
  while (done < count && position < total) {
    const uint64_t index = position / chunkSize;
    const size_t offset = static_cast<size_t>(position % chunkSize);
    if (index >= chunks.count) break;  // a total beyond the chunks held is never read past them
    const uint64_t leftInData = total - position;
    // A copy ends at the nearest of three limits: the chunk's end, the caller's count and the
    // data's end. With chunks of 4096, position 5000 is offset 904 in chunk 1.
    size_t n = chunkSize - offset;
    if (n > count - done) n = count - done;
    if (n > leftInData) n = static_cast<size_t>(leftInData);
    std::memcpy(out + done, static_cast<unsigned char*>(chunks.items[index]) + offset, n);
    done += n;
    position += n;
  }
  *got = done;
  *more = position < total && position / chunkSize < chunks.count ? 1 : 0;
  return 0;
}

// Walks by nextChunk, independently of the position read uses. The chunk stays owned by the
// source. For 10000 bytes in chunks of 4096 the sizes are 4096, 4096 and 1808.
int RtMultiMemorySource::getChunk(const void** chunk, size_t* size, int* more) {
  const uint64_t start = static_cast<uint64_t>(nextChunk) * chunkSize;
  if (start >= total || nextChunk >= chunks.count) {
    *chunk = nullptr;
    *size = 0;
    *more = 0;
    return 0;
  }
  const uint64_t left = total - start;
  *chunk = chunks.items[nextChunk];
  *size = left > chunkSize ? chunkSize : static_cast<size_t>(left);
  ++nextChunk;
  *more = left > chunkSize && nextChunk < chunks.count ? 1 : 0;
  return 0;
}
