// fwtmpio: temp files of the spilling sinks over POSIX descriptors.
#include "framework/fwtmpio.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "hxutilw/basediag.h"
#include "hxutilw/rtstrw.h"

namespace {

std::atomic<FwTruncateFn> g_truncate{nullptr};

// "Error (n) on input or output to a file." with the errno, as the file layer reports it.
int postIoError(int error) {
  char16_t text[96];
  static const char16_t kHead[] = u"Error (";
  static const char16_t kTail[] = u") on input or output to a file.";
  char16_t* p = strCopyW(text, kHead);
  char digits[16];
  int n = 0;
  unsigned value = error < 0 ? 0u : static_cast<unsigned>(error);
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && n < 15);
  while (n > 0) *p++ = static_cast<char16_t>(digits[--n]);
  strCopyW(p, kTail);
  raiseStateText(RT_STATE_HY000, 0, text);
  return 1;
}

}  // namespace

int fwTmpCreate(int* fd, std::string* path) {
  *fd = -1;
  try {
    std::string dir;
    const char* env = secure_getenv("TMPDIR");
    dir = (env != nullptr && env[0] == '/') ? env : "/tmp";
    if (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    std::string name = dir + "/rtXXXXXX";
    // mkstemp creates with O_EXCL and mode 0600.
    int made = mkostemp(name.data(), O_CLOEXEC);
    if (made < 0) return postIoError(errno);
    *fd = made;
    *path = std::move(name);
    return 0;
  } catch (const std::bad_alloc&) {
    recordOutOfMemory();
    return 1;
  }
}

int fwTmpWriteAt(int fd, uint64_t offset, const void* data, size_t count) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (count > 0) {
    ssize_t n = pwrite(fd, p, count, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return postIoError(errno);
    }
    if (n == 0) return postIoError(ENOSPC);
    p += n;
    offset += static_cast<uint64_t>(n);
    count -= static_cast<size_t>(n);
  }
  return 0;
}

int fwTmpReadAt(int fd, uint64_t offset, void* buffer, size_t count, size_t* got) {
  auto* p = static_cast<unsigned char*>(buffer);
  size_t total = 0;
  while (total < count) {
    ssize_t n = pread(fd, p + total, count - total, static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      *got = total;
      return postIoError(errno);
    }
    if (n == 0) break;
    total += static_cast<size_t>(n);
  }
  *got = total;
  return 0;
}

int fwTmpTruncate(int fd) {
  FwTruncateFn fn = g_truncate.load(std::memory_order_acquire);
  int rc = fn != nullptr ? fn(fd, 0) : ftruncate(fd, 0);
  return rc != 0 ? postIoError(errno) : 0;
}

int fwTmpClose(int fd) {
  if (fd < 0) return 0;
  // A close interrupted by a signal has still released the descriptor on Linux: never retry.
  if (close(fd) != 0 && errno != EINTR) return postIoError(errno);
  return 0;
}

int fwTmpRemove(const std::string& path) {
  if (path.empty()) return 0;
  if (unlink(path.c_str()) != 0 && errno != ENOENT) return postIoError(errno);
  return 0;
}

void fwTmpSetTruncateFunction(FwTruncateFn fn) { g_truncate.store(fn, std::memory_order_release); }
