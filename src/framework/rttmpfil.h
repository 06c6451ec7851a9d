/*
** rttmpfil: a byte-addressed scratch store in a fixed amount of memory that spills to a temp
** file only when its working set does not fit.  Pages of 2048 bytes live in a two-way
** set-associative cache (cache size >> 12 sets of two slots); a page reaches the file only when
** it is dirty and must leave memory, and the file is written and read in whole pages only.
**
** Offsets are 64-bit: a 32-bit file offset would wrap past 4 GB and overwrite earlier rows.  A
** dirty page stays dirty until its flush succeeded, so a failed write to the file (a full disk)
** loses nothing: the page stays in memory and the call that needed its slot returns 1.
**
** write/read return 0, or 1 after a file error (posted on the thread's current diagnostic list)
** or an allocation failure (reported as out of memory); bytes already copied stay copied.
*/
#ifndef FRAMEWORK_RTTMPFIL_H
#define FRAMEWORK_RTTMPFIL_H

#include <cstddef>
#include <cstdint>

#include "hxutilw/rtarray.h"
#include "hxutilw/rtcritsec.h"
#include "hxutilw/rtobject.h"

constexpr uint32_t RT_TMPFILE_PAGE = 2048;
constexpr uint32_t RT_TMPFILE_SET = 2 * RT_TMPFILE_PAGE;
/* The size of the statement's row caches. */
constexpr uint32_t RT_TMPFILE_CACHE = 32768;

/* One set of two page slots. */
struct RtTmpFileSet {
  enum : uint32_t {
    ADirty = 1,
    BDirty = 2,
    VictimA = 4,  // the next miss replaces slot A (clear: slot B)
  };
  static constexpr uint64_t NoPage = ~uint64_t{0};
  uint64_t pageA;
  uint64_t pageB;
  uint32_t flags;
};

class RtTmpFile : public RtObject {
 public:
  /* cacheSize: a power of two of at least 4096 (another size makes every write fail);
  ** noLock: the owner serialises the calls itself, the lock is never entered. */
  RtTmpFile(uint32_t cacheSize, int noLock);
  ~RtTmpFile() override;
  RtTmpFile(const RtTmpFile&) = delete;
  RtTmpFile& operator=(const RtTmpFile&) = delete;

  int write(uint64_t offset, const void* data, size_t count);
  /* Meant for bytes below the high-water mark; a never-written cache answers 1. */
  int read(uint64_t offset, void* buffer, size_t count);
  /* Drops every byte, the attached objects and the temp file; keepMemory keeps the page memory
  ** for the next fill. */
  void reset(int keepMemory);
  /* Hands an object to the cache; reset deletes it.  1 on allocation failure (the object is
  ** then still the caller's). */
  int attach(RtObject* object);

  uint32_t cacheSize() const { return cacheSize_; }
  uint64_t highWater() const { return highWater_; }
  uint64_t highestPageFlushed() const { return highestFlushed_; }
  uint64_t pageCount() const { return pageCount_; }
  /* The temp file's path, null while none was made. */
  const char* path() const { return path_; }
  uint32_t setCount() const { return cacheSize_ >> 12; }
  /* The set table (null before the first write), for inspection. */
  const RtTmpFileSet* sets() const { return sets_; }
  const RtSortedArray& objects() const { return objects_; }
  const RtCritSec& lock() const { return lock_; }

 private:
  int prepare();
  int ensureFile();
  int flush(unsigned char* slot, uint64_t page);
  int load(unsigned char* slot, uint64_t page);
  /* The slot of page in its set, bringing it in on a miss; null after a failure. */
  unsigned char* slotFor(uint64_t page, bool whole, bool dirty);

  uint32_t cacheSize_;
  uint64_t highestFlushed_ = 0;
  uint64_t highWater_ = 1;
  int fd_ = -1;
  char* path_ = nullptr;
  uint64_t pageCount_ = 0;
  RtTmpFileSet* sets_ = nullptr;
  unsigned char* memory_ = nullptr;
  RtSortedArray objects_;
  RtCritSec lock_;
};

#endif
