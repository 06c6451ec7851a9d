// drvtmpfile: the scratch file behind a statement's row and long-data caches.  bosfile makes it
// with mkstemp (mode 0600, exclusive) in the temp directory and writes in pieces of at most
// BOS_WRITE_PIECE bytes; this class only makes the file on first use, keeps its name for the
// delete, and turns a short read into a failure (a cache that reads less than it wrote is
// broken, never a quiet success).
#include "driver/drvtmpfile.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "hxutilw/utilmsg.h"
#include "ram/ramalloc.h"

namespace {

// The name buffer's size: a path of the system temp directory and the generated name.
constexpr size_t kNameBytes = 261;

uint32_t low(uint64_t offset) { return static_cast<uint32_t>(offset & 0xFFFFFFFFu); }
uint32_t high(uint64_t offset) { return static_cast<uint32_t>(offset >> 32); }

// Offsets whose both words are all ones mean "at the current position" to bosfile; a cache never
// reaches them, and refusing them keeps a computed offset from landing somewhere unexpected.
bool usable(uint64_t offset, uint32_t length) {
  constexpr uint64_t kLast = ~static_cast<uint64_t>(0);
  return offset != kLast && length <= kLast - offset;
}

void postIo(int error) {
  if (RtError* e = utilRaiseError(RT_MSG_FILE_IO)) e->addArgInt(error);
}

}  // namespace

CrvTmpFile::CrvTmpFile() = default;

CrvTmpFile::~CrvTmpFile() { discard(); }

void CrvTmpFile::discard() {
  if (handle != 0) {
    bosCloseFile(handle);
    handle = 0;
  }
  if (fileName != nullptr) {
    bosDeleteFileA(fileName);
    ramFree(fileName);
    fileName = nullptr;
  }
}

int CrvTmpFile::readAt(uint64_t offset, void* buffer, uint32_t length) {
  if (length == 0) return 0;
  if (handle == 0 || buffer == nullptr || !usable(offset, length)) {
    // Nothing was ever written: every read is past the end.
    postIo(EIO);
    return 1;
  }
  uint32_t read = 0;
  if (bosReadAt(handle, low(offset), high(offset), buffer, length, &read) != 0) return 1;
  if (read != length) {
    postIo(EIO);
    return 1;
  }
  return 0;
}

int CrvTmpFile::writeAt(uint64_t offset, const void* buffer, uint32_t length) {
  if (length == 0) return 0;
  if (buffer == nullptr || !usable(offset, length)) {
    postIo(EINVAL);
    return 1;
  }
  if (handle == 0) {
    // The name buffer first: a file made without one could never be deleted.
    auto* name = static_cast<char*>(ramAllocZeroed(kNameBytes));
    if (name == nullptr) return 1;
    std::string path;
    BosFileHandle made = 0;
    if (bosOpenFileA(&path, BOS_OPEN_TEMP | BOS_OPEN_READWRITE, &made) != 0) {
      ramFree(name);
      return 1;
    }
    if (path.size() >= kNameBytes) {
      // Too long to keep for the delete: removed at once, while its name is still at hand.
      bosCloseFile(made);
      bosDeleteFileA(path.c_str());
      ramFree(name);
      if (RtError* e = utilRaiseError(RT_MSG_FILE_NAME_TOO_LONG)) e->addArgA(path.c_str());
      return 1;
    }
    std::memcpy(name, path.c_str(), path.size() + 1);
    fileName = name;
    handle = made;
  }
  return bosWriteAt(handle, low(offset), high(offset), buffer, length) != 0 ? 1 : 0;
}
