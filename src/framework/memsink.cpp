// memsink: the memory-block sink and the chunk-list sink.
#include <cstring>

#include "framework/rtdatasink.h"
#include "ram/ramalloc.h"

/* ---- RtMemSink ---- */

RtMemSink::RtMemSink(void* block, size_t size, int ownsBuffer)
    : RtDataSink(RT_DATA_KIND_MEMORY), buffer(static_cast<unsigned char*>(block)), capacity(size), owns(ownsBuffer) {}

RtMemSink::~RtMemSink() { release(); }

void RtMemSink::setBuffer(void* block, size_t size) {
  release();
  buffer = static_cast<unsigned char*>(block);
  capacity = block != nullptr ? size : 0;
  owns = 0;
  written = 0;
  moreFlag = 0;
}

int RtMemSink::release() {
  if (owns) ramFree(buffer);
  if (owns) {
    buffer = nullptr;
    capacity = 0;
  }
  owns = 0;
  written = 0;
  moreFlag = 0;
  return 0;
}

int RtMemSink::reset() {
  written = 0;
  moreFlag = 0;
  return 0;
}

int RtMemSink::write(const void* data, size_t count, int) {
  const size_t room = capacity - written;
  size_t n = count < room ? count : room;
  if (n > 0 && data != nullptr) std::memcpy(buffer + written, data, n);
  else if (data == nullptr) n = 0;
  written += n;
  if (n < count) moreFlag = 1;
  return 0;
}

int RtMemSink::getWriteArea(void** area, size_t* size, int* flag) {
  *area = buffer;
  *size = capacity;
  *flag = 0;
  return 0;
}

int RtMemSink::commit(size_t count, int more) {
  // Never beyond the block: a commit of more than was offered keeps only what the block holds.
  written = count <= capacity - written ? written + count : capacity;
  moreFlag = more;
  return 0;
}

/* ---- RtMultiMemorySink ---- */

RtMultiMemorySink::~RtMultiMemorySink() { release(); }

int RtMultiMemorySink::release() {
  // Last chunk first, as they were appended.
  while (chunks.count > 0) {
    ramFree(chunks.items[chunks.count - 1]);
    chunks.items[chunks.count - 1] = nullptr;
    --chunks.count;
  }
  total = 0;
  areaRoom = 0;
  return 0;
}

int RtMultiMemorySink::reset() {
  total = 0;
  areaRoom = 0;
  return 0;
}

unsigned char* RtMultiMemorySink::chunkFor(uint64_t pos) {
  const uint64_t index = pos / chunkSize;
  if (index > UINT32_MAX - 1) {
    ramReportOutOfMemory();
    return nullptr;
  }
  while (chunks.count <= index) {
    void* chunk = ramAlloc(chunkSize);
    if (chunk == nullptr) return nullptr;
    if (chunks.append(chunk) != 0) {
      ramFree(chunk);
      ramReportOutOfMemory();
      return nullptr;
    }
  }
  return static_cast<unsigned char*>(chunks.items[index]);
}

int RtMultiMemorySink::write(const void* data, size_t count, int) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (p == nullptr) count = 0;
  if (count == 0 && chunks.count == 0) return chunkFor(0) != nullptr ? 0 : 1;
  while (count > 0) {
    unsigned char* chunk = chunkFor(total);
    if (chunk == nullptr) return 1;
    const size_t offset = static_cast<size_t>(total % chunkSize);
    const size_t room = chunkSize - offset;
    const size_t n = count < room ? count : room;
    std::memcpy(chunk + offset, p, n);
    p += n;
    count -= n;
    total += n;
  }
  return 0;
}

int RtMultiMemorySink::getWriteArea(void** area, size_t* size, int* flag) {
  // The free room of the chunk the next byte falls into: a fresh chunk whenever the last one is
  // full, so the data stays in order even when an area is not filled completely.
  unsigned char* chunk = chunkFor(total);
  if (chunk == nullptr) return 1;
  const size_t offset = static_cast<size_t>(total % chunkSize);
  *area = chunk + offset;
  *size = areaRoom = chunkSize - offset;
  *flag = 1;
  return 0;
}

int RtMultiMemorySink::commit(size_t count, int) {
  total += count < areaRoom ? count : areaRoom;
  areaRoom = 0;
  return 0;
}

void RtMultiMemorySink::moveChunksTo(RtAllocArray& target, uint64_t* totalOut) {
  // Chunks beyond the data (kept by an earlier reset) go first; the target gets exactly the data.
  const uint64_t used = (total + chunkSize - 1) / chunkSize;
  while (chunks.count > used) {
    ramFree(chunks.items[chunks.count - 1]);
    chunks.items[chunks.count - 1] = nullptr;
    --chunks.count;
  }
  target.deleteAll();
  if (target.flags & RtArray::OwnsStorage) ramFree(target.items);
  target.items = chunks.items;
  target.capacity = chunks.capacity;
  target.count = chunks.count;
  target.flags = chunks.flags | RtArray::OwnsStorage;
  chunks.items = nullptr;
  chunks.capacity = chunks.count = 0;
  chunks.flags &= ~static_cast<uint32_t>(RtArray::OwnsStorage);
  *totalOut = total;
  total = 0;
  areaRoom = 0;
}
