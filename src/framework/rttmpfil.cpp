// rttmpfil: the temp-file page cache behind the static cursor's row caches.
//
// A slot's page and dirty flag change only after the file operation that moved the page
// succeeded: a failed flush leaves the dirty page where it was (nothing is lost and a later call
// can try again), a failed load leaves the slot empty (its old page was clean and is in the
// file).  The set table starts with every slot empty; a slot that claims a page it never held
// could answer a read of that page with another page's bytes.
#include "framework/rttmpfil.h"

#include <cstring>
#include <string>

#include "framework/fwtmpio.h"
#include "ram/ramalloc.h"

namespace {

constexpr uint32_t kPageShift = 11;
constexpr uint64_t kPageMask = RT_TMPFILE_PAGE - 1;

bool validCacheSize(uint32_t size) { return size >= RT_TMPFILE_SET && (size & (size - 1)) == 0; }

}  // namespace

RtTmpFile::RtTmpFile(uint32_t cacheSize, int noLock) : cacheSize_(cacheSize), lock_(noLock != 0 ? 1 : 0) {
  objects_.flags |= RtArray::OwnsElements;
}

RtTmpFile::~RtTmpFile() { reset(0); }

int RtTmpFile::prepare() {
  if (!validCacheSize(cacheSize_)) return 1;
  if (memory_ == nullptr) {
    memory_ = static_cast<unsigned char*>(ramAlloc(cacheSize_));
    if (memory_ == nullptr) return 1;
  }
  if (sets_ == nullptr) {
    auto* table = static_cast<RtTmpFileSet*>(ramAlloc(sizeof(RtTmpFileSet) * setCount()));
    if (table == nullptr) return 1;
    const RtTmpFileSet empty{RtTmpFileSet::NoPage, RtTmpFileSet::NoPage, 0};
    for (uint32_t i = 0; i < setCount(); ++i) table[i] = empty;
    sets_ = table;
  }
  return 0;
}

int RtTmpFile::ensureFile() {
  if (fd_ >= 0) return 0;
  int fd = -1;
  std::string name;
  if (fwTmpCreate(&fd, &name) != 0) return 1;
  char* copy = ramStrDupA(name.c_str());
  if (copy == nullptr) {
    // Nobody could find this file again: it goes now, not with the cache.
    fwTmpClose(fd);
    fwTmpRemove(name);
    return 1;
  }
  fd_ = fd;
  path_ = copy;
  return 0;
}

int RtTmpFile::flush(unsigned char* slot, uint64_t page) {
  if (ensureFile() != 0) return 1;
  if (fwTmpWriteAt(fd_, page << kPageShift, slot, RT_TMPFILE_PAGE) != 0) return 1;
  if (page > highestFlushed_) highestFlushed_ = page;
  if (page + 1 > pageCount_) pageCount_ = page + 1;
  return 0;
}

int RtTmpFile::load(unsigned char* slot, uint64_t page) {
  if (fd_ < 0 || page > highestFlushed_) {
    // Never reached the file: its bytes are those written since it came in; the rest reads 0
    // rather than what another page left in the slot.
    std::memset(slot, 0, RT_TMPFILE_PAGE);
    return 0;
  }
  size_t got = 0;
  if (fwTmpReadAt(fd_, page << kPageShift, slot, RT_TMPFILE_PAGE, &got) != 0) return 1;
  // A page below the highest flushed that was never written itself is a hole or past the end.
  if (got < RT_TMPFILE_PAGE) std::memset(slot + got, 0, RT_TMPFILE_PAGE - got);
  return 0;
}

unsigned char* RtTmpFile::slotFor(uint64_t page, bool whole, bool dirty) {
  const uint32_t index = static_cast<uint32_t>(page & (setCount() - 1));
  RtTmpFileSet& set = sets_[index];
  unsigned char* slotA = memory_ + static_cast<size_t>(index) * RT_TMPFILE_SET;
  unsigned char* slotB = slotA + RT_TMPFILE_PAGE;
  if (set.pageA == page) {
    if (dirty) set.flags |= RtTmpFileSet::ADirty;
    set.flags &= ~RtTmpFileSet::VictimA;
    return slotA;
  }
  if (set.pageB == page) {
    if (dirty) set.flags |= RtTmpFileSet::BDirty;
    set.flags |= RtTmpFileSet::VictimA;
    return slotB;
  }
  const bool victimA = (set.flags & RtTmpFileSet::VictimA) != 0;
  uint64_t& held = victimA ? set.pageA : set.pageB;
  const uint32_t dirtyBit = victimA ? RtTmpFileSet::ADirty : RtTmpFileSet::BDirty;
  unsigned char* slot = victimA ? slotA : slotB;
  if ((set.flags & dirtyBit) != 0) {
    if (flush(slot, held) != 0) return nullptr;
    set.flags &= ~dirtyBit;
  }
  // A page overwritten whole on the write path is not read first.
  if (!(whole && dirty) && load(slot, page) != 0) {
    held = RtTmpFileSet::NoPage;
    return nullptr;
  }
  held = page;
  if (dirty) set.flags |= dirtyBit;
  if (victimA) set.flags &= ~RtTmpFileSet::VictimA;
  else set.flags |= RtTmpFileSet::VictimA;
  return slot;
}

int RtTmpFile::write(uint64_t offset, const void* data, size_t count) {
  RtCritSecGuard guard(lock_);
  if (count == 0) return 0;
  if (data == nullptr || offset + count < offset) return 1;
  if (prepare() != 0) return 1;
  const auto* from = static_cast<const unsigned char*>(data);
  uint64_t at = offset;
  size_t left = count;
  int rc = 0;
  while (left > 0) {
    const uint32_t within = static_cast<uint32_t>(at & kPageMask);
    const size_t n = left < RT_TMPFILE_PAGE - within ? left : RT_TMPFILE_PAGE - within;
    unsigned char* slot = slotFor(at >> kPageShift, n == RT_TMPFILE_PAGE, true);
    if (slot == nullptr) {
      rc = 1;
      break;
    }
    std::memcpy(slot + within, from, n);
    from += n;
    at += n;
    left -= n;
  }
  // The bytes that did arrive count: a reader may go up to them.
  if (at > highWater_) highWater_ = at;
  return rc;
}

int RtTmpFile::read(uint64_t offset, void* buffer, size_t count) {
  RtCritSecGuard guard(lock_);
  if (count == 0) return 0;
  if (sets_ == nullptr || memory_ == nullptr || buffer == nullptr || offset + count < offset) return 1;
  auto* to = static_cast<unsigned char*>(buffer);
  uint64_t at = offset;
  size_t left = count;
  while (left > 0) {
    const uint32_t within = static_cast<uint32_t>(at & kPageMask);
    const size_t n = left < RT_TMPFILE_PAGE - within ? left : RT_TMPFILE_PAGE - within;
    const unsigned char* slot = slotFor(at >> kPageShift, false, false);
    if (slot == nullptr) return 1;
    std::memcpy(to, slot + within, n);
    to += n;
    at += n;
    left -= n;
  }
  return 0;
}

void RtTmpFile::reset(int keepMemory) {
  RtCritSecGuard guard(lock_);
  ramFree(sets_);
  sets_ = nullptr;
  if (keepMemory == 0) {
    ramFree(memory_);
    memory_ = nullptr;
  }
  objects_.deleteAll();
  if (fd_ >= 0) fwTmpClose(fd_);
  fd_ = -1;
  if (path_ != nullptr) fwTmpRemove(path_);
  ramFree(path_);
  path_ = nullptr;
  highestFlushed_ = 0;
  pageCount_ = 0;
  highWater_ = 1;
}

int RtTmpFile::attach(RtObject* object) {
  RtCritSecGuard guard(lock_);
  return object == nullptr || objects_.insert(object) != 0 ? 1 : 0;
}
