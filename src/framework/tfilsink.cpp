// tfilsink: the sink that keeps its first 64 KB in memory and continues in a temp file.
#include <cstring>

#include "framework/fwtmpio.h"
#include "framework/rtdatasink.h"
#include "framework/rtdatasource.h"
#include "ram/ramalloc.h"

RtTmpFileSink::~RtTmpFileSink() { release(); }

int RtTmpFileSink::ensureMemory() {
  if (memory != nullptr) return 0;
  memory = static_cast<unsigned char*>(ramAlloc(memorySize));
  return memory != nullptr ? 0 : 1;
}

int RtTmpFileSink::ensureFile() {
  if (fd >= 0) return 0;
  return fwTmpCreate(&fd, &path);
}

int RtTmpFileSink::flushMemory() {
  if (inMemory == 0) return 0;
  if (fwTmpWriteAt(fd, fileBytes, memory, inMemory) != 0) return 1;
  fileBytes += inMemory;
  inMemory = 0;
  return 0;
}

int RtTmpFileSink::write(const void* data, size_t count, int more) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (p == nullptr) count = 0;
  if (ensureMemory() != 0) return 1;
  while (count > memorySize - inMemory) {
    if (ensureFile() != 0) return 1;
    if (inMemory == 0) {
      // A whole block straight from the caller's data.
      if (fwTmpWriteAt(fd, fileBytes, p, memorySize) != 0) return 1;
      fileBytes += memorySize;
      total += memorySize;
      p += memorySize;
      count -= memorySize;
    } else {
      const size_t n = memorySize - inMemory;
      std::memcpy(memory + inMemory, p, n);
      inMemory = memorySize;
      total += n;
      p += n;
      count -= n;
      if (flushMemory() != 0) return 1;
    }
  }
  if (count > 0) {
    std::memcpy(memory + inMemory, p, count);
    inMemory += count;
    total += count;
  }
  if (!more && fd >= 0) return flushMemory();
  return 0;
}

int RtTmpFileSink::getWriteArea(void** area, size_t* size, int* flag) {
  if (ensureMemory() != 0) return 1;
  if (inMemory == memorySize) {
    if (ensureFile() != 0 || flushMemory() != 0) return 1;
  }
  *area = memory + inMemory;
  *size = memorySize - inMemory;
  *flag = 1;
  return 0;
}

int RtTmpFileSink::commit(size_t count, int more) {
  if (memory == nullptr) count = 0;
  const size_t room = memorySize - inMemory;
  if (count > room) count = room;
  inMemory += count;
  total += count;
  if (!more && fd >= 0) return flushMemory();
  return 0;
}

int RtTmpFileSink::reset() {
  inMemory = 0;
  total = 0;
  fileBytes = 0;
  return 0;
}

int RtTmpFileSink::recycle() {
  // The file stays for the next use, cut to nothing; a file that cannot be cut costs the sink.
  int rc = 0;
  if (fd >= 0) rc = fwTmpTruncate(fd);
  inMemory = 0;
  total = 0;
  fileBytes = 0;
  return rc;
}

int RtTmpFileSink::release() {
  ramFree(memory);
  memory = nullptr;
  int rc = fwTmpClose(fd);
  fd = -1;
  if (fwTmpRemove(path) != 0) rc = 1;
  path.clear();
  inMemory = 0;
  total = 0;
  fileBytes = 0;
  return rc;
}

void RtTmpFileSink::lendTo(RtTmpFileSource* source) {
  // After the last piece everything is either in memory (no file) or in the file.
  source->attach(memory, memorySize, total, fd, path, 1);
}
