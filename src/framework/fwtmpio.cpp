// fwtmpio: temp files of the spilling sinks over the framework's file layer.  The file layer
// makes the file (mkstemp in $TMPDIR, 0600, prefix "rt") and does every read, write, close and
// delete; only the truncate goes through the descriptor here, because the file layer truncates
// by name and a kept temp file is never opened again by name.
#include "framework/fwtmpio.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <new>

#include "hxutilw/bosfile.h"
#include "hxutilw/rterror.h"

namespace {

std::atomic<FwTruncateFn> g_truncate{nullptr};
std::atomic<FwReadAtFn> g_readAt{nullptr};

BosFileHandle handleOf(int fd) { return static_cast<BosFileHandle>(fd + 1); }
uint32_t low(uint64_t offset) { return static_cast<uint32_t>(offset & 0xFFFFFFFFu); }
uint32_t high(uint64_t offset) { return static_cast<uint32_t>(offset >> 32); }

}  // namespace

int fwTmpCreate(int* fd, std::string* path) {
  *fd = -1;
  try {
    std::string name;
    BosFileHandle handle = 0;
    if (bosOpenFileA(&name, BOS_OPEN_TEMP | BOS_OPEN_CREATE | BOS_OPEN_READWRITE, &handle) != 0) return 1;
    *fd = static_cast<int>(handle) - 1;
    *path = std::move(name);
    return 0;
  } catch (const std::bad_alloc&) {
    recordOutOfMemory();
    if (*fd >= 0) bosCloseFile(handleOf(*fd));
    *fd = -1;
    return 1;
  }
}

int fwTmpWriteAt(int fd, uint64_t offset, const void* data, size_t count) {
  const auto* p = static_cast<const unsigned char*>(data);
  // The file layer counts in 32 bits; the sinks write far less at a time, but never wrap.
  while (count > 0) {
    const uint32_t piece = count > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(count);
    if (bosWriteAt(handleOf(fd), low(offset), high(offset), p, piece) != 0) return 1;
    p += piece;
    offset += piece;
    count -= piece;
  }
  return 0;
}

int fwTmpReadAt(int fd, uint64_t offset, void* buffer, size_t count, size_t* got) {
  FwReadAtFn replaced = g_readAt.load(std::memory_order_acquire);
  if (replaced != nullptr) return replaced(fd, offset, buffer, count, got);
  auto* p = static_cast<unsigned char*>(buffer);
  *got = 0;
  while (count > 0) {
    const uint32_t piece = count > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(count);
    uint32_t read = 0;
    if (bosReadAt(handleOf(fd), low(offset), high(offset), p, piece, &read) != 0) {
      *got += read;
      return 1;
    }
    *got += read;
    if (read < piece) break;
    p += piece;
    offset += piece;
    count -= piece;
  }
  return 0;
}

int fwTmpTruncate(int fd) {
  FwTruncateFn fn = g_truncate.load(std::memory_order_acquire);
  if ((fn != nullptr ? fn(fd, 0) : ftruncate(fd, 0)) != 0) {
    bosMapErrno(errno, nullptr);
    return 1;
  }
  return 0;
}

int fwTmpClose(int fd) { return fd < 0 ? 0 : bosCloseFile(handleOf(fd)); }

int fwTmpRemove(const std::string& path) { return path.empty() ? 0 : bosDeleteFileA(path.c_str()); }

void fwTmpSetTruncateFunction(FwTruncateFn fn) { g_truncate.store(fn, std::memory_order_release); }

void fwTmpSetReadFunction(FwReadAtFn fn) { g_readAt.store(fn, std::memory_order_release); }
