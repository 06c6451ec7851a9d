// The temp-file page cache: bytes come back as written whether they stayed in memory or went
// through the temp file, the file appears only when a dirty page must leave memory, eviction
// picks the slot used less recently, and a failed file write, file read or allocation leaves
// every byte already accepted readable.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "framework/fwtmpio.h"
#include "framework/rttmpfil.h"
#include "hxutilw/basediag.h"
#include "hxutilw/bosfile.h"
#include "support/fail_nth.h"

namespace {

std::vector<unsigned char> pattern(size_t n, unsigned seed = 7) {
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>((i * 31 + seed) ^ (i >> 11));
  return bytes;
}

// Counting file reads and failing the file's writes or reads on demand.
struct IoSeams {
  static int reads;
  static bool failReads;
  static int countingRead(int fd, uint64_t offset, void* buffer, size_t count, size_t* got) {
    ++reads;
    if (failReads) {
      // A read that breaks off part way has already changed the buffer.
      std::memset(buffer, 0xA5, count / 2);
      *got = count / 2;
      errno = EIO;
      bosMapErrno(EIO, nullptr);
      return 1;
    }
    fwTmpSetReadFunction(nullptr);
    int rc = fwTmpReadAt(fd, offset, buffer, count, got);
    fwTmpSetReadFunction(&countingRead);
    return rc;
  }
  static ssize_t fullDisk(int, const void*, size_t) {
    errno = ENOSPC;
    return -1;
  }
};
int IoSeams::reads = 0;
bool IoSeams::failReads = false;

// Each test runs with a diagnostic list current and its own TMPDIR, so the temp files the cache
// makes can be counted.
class RtTmpFileTest : public ::testing::Test {
 protected:
  RtTmpFileTest() : scope_(&list) {
    char tmpl[] = "/tmp/rttmpfil_test_XXXXXX";
    const char* made = mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    dir_ = made != nullptr ? made : "/tmp";
    const char* old = std::getenv("TMPDIR");
    hadTmpdir_ = old != nullptr;
    if (hadTmpdir_) oldTmpdir_ = old;
    setenv("TMPDIR", dir_.c_str(), 1);
    IoSeams::reads = 0;
    IoSeams::failReads = false;
    fwTmpSetReadFunction(&IoSeams::countingRead);
  }
  ~RtTmpFileTest() override {
    fwTmpSetReadFunction(nullptr);
    bosSetWriteFunction(nullptr);
    if (hadTmpdir_) setenv("TMPDIR", oldTmpdir_.c_str(), 1);
    else unsetenv("TMPDIR");
    rmdir(dir_.c_str());
  }
  int filesInDir() const {
    int n = 0;
    DIR* d = opendir(dir_.c_str());
    if (d == nullptr) return -1;
    for (int guard = 0; guard < 1000; ++guard) {
      dirent* e = readdir(d);
      if (e == nullptr) break;
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    }
    closedir(d);
    return n;
  }
  static bool exists(const char* path) {
    struct stat st {};
    return path != nullptr && stat(path, &st) == 0;
  }
  static std::vector<unsigned char> readBack(RtTmpFile& cache, uint64_t offset, size_t n) {
    std::vector<unsigned char> out(n, 0xEE);
    EXPECT_EQ(cache.read(offset, out.data(), n), 0);
    return out;
  }

  BaseErrorList list{nullptr};
  std::string dir_;

 private:
  RtErrorListScope scope_;
  bool hadTmpdir_ = false;
  std::string oldTmpdir_;
};

TEST_F(RtTmpFileTest, SpillsOnlyWhatDoesNotFit) {
  struct Case {
    size_t bytes;
    int files;
  };
  const Case cases[] = {{30000, 0}, {32768, 0}, {32769, 1}, {40000, 1}, {200000, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto data = pattern(c.bytes, static_cast<unsigned>(c.bytes));
    {
      RtTmpFile cache(RT_TMPFILE_CACHE, 1);
      ASSERT_EQ(cache.write(0, data.data(), data.size()), 0);
      EXPECT_EQ(cache.highWater(), c.bytes);
      EXPECT_EQ(filesInDir(), c.files);
      EXPECT_EQ(cache.path() != nullptr, c.files == 1);
      EXPECT_EQ(readBack(cache, 0, data.size()), data);
      // Read back in odd pieces too, across page borders.
      std::vector<unsigned char> pieces(data.size());
      for (size_t at = 0; at < data.size(); at += 777) {
        const size_t n = data.size() - at < 777 ? data.size() - at : 777;
        ASSERT_EQ(cache.read(at, pieces.data() + at, n), 0);
      }
      EXPECT_EQ(pieces, data);
      if (cache.path() != nullptr) {
        struct stat st {};
        ASSERT_EQ(stat(cache.path(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
      }
    }
    EXPECT_EQ(filesInDir(), 0) << "the destructor deletes the temp file";
  }
}

TEST_F(RtTmpFileTest, WholePageOnAMissIsNotReadFromTheFile) {
  RtTmpFile cache(RT_TMPFILE_CACHE, 1);
  // Pages 2, 10 and 18 share set 2: the third write evicts page 2 to the file.
  auto a = pattern(2048, 1), b = pattern(2048, 2), c = pattern(2048, 3), d = pattern(2048, 4);
  ASSERT_EQ(cache.write(2 * 2048, a.data(), 2048), 0);
  ASSERT_EQ(cache.write(10 * 2048, b.data(), 2048), 0);
  ASSERT_EQ(cache.write(18 * 2048, c.data(), 2048), 0);
  ASSERT_NE(cache.path(), nullptr);
  EXPECT_EQ(IoSeams::reads, 0);
  // Page 2 comes back whole: overwritten, so its old content is not read.
  ASSERT_EQ(cache.write(2 * 2048, d.data(), 2048), 0);
  EXPECT_EQ(IoSeams::reads, 0);
  // A part of page 10 (evicted just now) must be read first to keep the rest of it.
  ASSERT_EQ(cache.write(10 * 2048 + 100, d.data(), 10), 0);
  EXPECT_EQ(IoSeams::reads, 1);
  auto expect = b;
  std::memcpy(expect.data() + 100, d.data(), 10);
  EXPECT_EQ(readBack(cache, 10 * 2048, 2048), expect);
  EXPECT_EQ(readBack(cache, 2 * 2048, 2048), d);
  EXPECT_EQ(readBack(cache, 18 * 2048, 2048), c);
}

TEST_F(RtTmpFileTest, EvictsTheSlotUsedLessRecently) {
  RtTmpFile cache(RT_TMPFILE_CACHE, 1);
  ASSERT_EQ(cache.setCount(), 8u);
  auto p0 = pattern(2048, 10), p8 = pattern(2048, 18), p16 = pattern(2048, 26);
  ASSERT_EQ(cache.write(0, p0.data(), 2048), 0);
  ASSERT_EQ(cache.write(8 * 2048, p8.data(), 2048), 0);
  const RtTmpFileSet& set0 = cache.sets()[0];
  // Pages 0 and 8 fit together; nothing has gone to a file.
  EXPECT_EQ(cache.path(), nullptr);
  EXPECT_TRUE((set0.pageA == 0 && set0.pageB == 8) || (set0.pageA == 8 && set0.pageB == 0));
  // Using page 0 again makes page 8 the one used less recently.
  unsigned char byte = 0;
  ASSERT_EQ(cache.read(5, &byte, 1), 0);
  ASSERT_EQ(cache.write(16 * 2048, p16.data(), 2048), 0);
  ASSERT_NE(cache.path(), nullptr);
  EXPECT_EQ(cache.highestPageFlushed(), 8u);
  EXPECT_EQ(cache.pageCount(), 9u);
  EXPECT_TRUE(set0.pageA == 16 || set0.pageB == 16);
  EXPECT_TRUE(set0.pageA == 0 || set0.pageB == 0) << "page 0 was used last and stays";
  // The file holds page 8 at its own offset.
  struct stat st {};
  ASSERT_EQ(stat(cache.path(), &st), 0);
  EXPECT_EQ(st.st_size, 9 * 2048);
  EXPECT_EQ(readBack(cache, 8 * 2048, 2048), p8);
  EXPECT_EQ(readBack(cache, 0, 2048), p0);
  EXPECT_EQ(readBack(cache, 16 * 2048, 2048), p16);
}

TEST_F(RtTmpFileTest, CleanPagesAreNotWrittenBack) {
  RtTmpFile cache(RT_TMPFILE_CACHE, 1);
  auto p0 = pattern(2048, 1), p8 = pattern(2048, 2), p16 = pattern(2048, 3);
  ASSERT_EQ(cache.write(0, p0.data(), 2048), 0);
  ASSERT_EQ(cache.write(8 * 2048, p8.data(), 2048), 0);
  ASSERT_EQ(cache.write(16 * 2048, p16.data(), 2048), 0);  // page 0 to the file
  EXPECT_EQ(cache.pageCount(), 1u);
  EXPECT_EQ(readBack(cache, 0, 2048), p0);  // page 8 to the file, page 0 back in clean
  EXPECT_EQ(cache.pageCount(), 9u);
  // Page 16 was used last on the write; page 0 was read last: page 16 leaves (dirty), then
  // page 0 leaves clean and must not be written: a failing write would show it.
  EXPECT_EQ(readBack(cache, 8 * 2048, 2048), p8);
  bosSetWriteFunction(&IoSeams::fullDisk);
  EXPECT_EQ(readBack(cache, 16 * 2048, 2048), p16);
  bosSetWriteFunction(nullptr);
}

// A page that never reached the file starts as zeros in its slot, not as what the slot's last
// page left there: bytes of a row never written must not show another row's bytes.
TEST_F(RtTmpFileTest, UnwrittenBytesOfANewPageReadZero) {
  RtTmpFile cache(RT_TMPFILE_CACHE, 1);
  auto p1 = pattern(2048, 1), p9 = pattern(2048, 2);
  ASSERT_EQ(cache.write(1 * 2048, p1.data(), 2048), 0);
  ASSERT_EQ(cache.write(9 * 2048, p9.data(), 2048), 0);
  const unsigned char head[10] = {9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  ASSERT_EQ(cache.write(17 * 2048, head, sizeof head), 0);         // takes page 1's slot
  ASSERT_EQ(cache.write(17 * 2048 + 2000, head, sizeof head), 0);
  auto got = readBack(cache, 17 * 2048 + 10, 1990);
  EXPECT_EQ(got, std::vector<unsigned char>(1990, 0));
  EXPECT_EQ(readBack(cache, 1 * 2048, 2048), p1);
}

TEST_F(RtTmpFileTest, OffsetsBeyondFourGigabytesKeepTheirOwnPlace) {
  RtTmpFile cache(RT_TMPFILE_CACHE, 1);
  const uint64_t far = (uint64_t{1} << 32) + 3 * 2048;  // page 2^21 + 3: the same set as page 3
  auto nearData = pattern(2048, 5), farData = pattern(2048, 6), other = pattern(2048, 7);
  ASSERT_EQ(cache.write(3 * 2048, nearData.data(), 2048), 0);
  ASSERT_EQ(cache.write(far, farData.data(), 2048), 0);
  ASSERT_EQ(cache.write(11 * 2048, other.data(), 2048), 0);
  ASSERT_EQ(cache.write(19 * 2048, other.data(), 2048), 0);  // both of them to the file
  EXPECT_EQ(cache.highWater(), far + 2048);
  EXPECT_EQ(cache.pageCount(), (far >> 11) + 1);
  EXPECT_EQ(readBack(cache, 3 * 2048, 2048), nearData);
  EXPECT_EQ(readBack(cache, far, 2048), farData);
}

TEST_F(RtTmpFileTest, ResetDropsEverything) {
  RtTmpFile cache(RT_TMPFILE_CACHE, 1);
  auto data = pattern(40000);
  ASSERT_EQ(cache.write(0, data.data(), data.size()), 0);
  ASSERT_EQ(cache.attach(new RtObject), 0);
  ASSERT_EQ(cache.attach(new RtObject), 0);
  const std::string path = cache.path();
  ASSERT_TRUE(exists(path.c_str()));
  cache.reset(0);
  EXPECT_EQ(cache.highWater(), 1u);
  EXPECT_EQ(cache.pageCount(), 0u);
  EXPECT_EQ(cache.highestPageFlushed(), 0u);
  EXPECT_EQ(cache.path(), nullptr);
  EXPECT_EQ(cache.sets(), nullptr);
  EXPECT_EQ(cache.objects().count, 0u);
  EXPECT_FALSE(exists(path.c_str()));
  unsigned char byte = 0;
  EXPECT_EQ(cache.read(0, &byte, 1), 1) << "nothing to read before the next write";
  // The next fill starts from a fresh table: a small write reads nothing stale and makes no file.
  auto small = pattern(100, 9);
  ASSERT_EQ(cache.write(0, small.data(), small.size()), 0);
  for (uint32_t i = 1; i < cache.setCount(); ++i) {
    EXPECT_EQ(cache.sets()[i].pageA, RtTmpFileSet::NoPage);
    EXPECT_EQ(cache.sets()[i].pageB, RtTmpFileSet::NoPage);
  }
  EXPECT_EQ(readBack(cache, 0, 100), small);
  EXPECT_EQ(filesInDir(), 0);
  // Keeping the memory keeps nothing else.
  ASSERT_EQ(cache.write(0, data.data(), data.size()), 0);
  cache.reset(1);
  EXPECT_EQ(filesInDir(), 0);
  ASSERT_EQ(cache.write(0, data.data(), data.size()), 0);
  EXPECT_EQ(readBack(cache, 0, data.size()), data);
}

TEST_F(RtTmpFileTest, LockingFollowsTheFlag) {
  RtTmpFile unlocked(RT_TMPFILE_CACHE, 1);
  RtTmpFile locked(RT_TMPFILE_CACHE, 0);
  EXPECT_TRUE(unlocked.lock().lockingOff());
  EXPECT_FALSE(locked.lock().lockingOff());
}

TEST_F(RtTmpFileTest, BadCacheSizesFailEveryWrite) {
  const uint32_t sizes[] = {0, 2048, 4095, 12288, 40000};
  for (uint32_t size : sizes) {
    SCOPED_TRACE(size);
    RtTmpFile cache(size, 1);
    unsigned char byte = 1;
    EXPECT_EQ(cache.write(0, &byte, 1), 1);
    EXPECT_EQ(cache.read(0, &byte, 1), 1);
  }
  RtTmpFile smallest(4096, 1);
  auto data = pattern(10000);
  ASSERT_EQ(smallest.write(0, data.data(), data.size()), 0);
  EXPECT_EQ(readBack(smallest, 0, data.size()), data);
}

// A full disk while a dirty page must leave: the call fails, and every byte accepted before (and
// the bytes of the failed call that did go in) reads back once the disk has room again.
TEST_F(RtTmpFileTest, FullDiskLosesNoRow) {
  struct Case {
    const char* name;
    bool onRead;
  };
  const Case cases[] = {{"write needs the slot", false}, {"read needs the slot", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtTmpFile cache(RT_TMPFILE_CACHE, 1);
    auto data = pattern(32768, 3);
    ASSERT_EQ(cache.write(0, data.data(), data.size()), 0);
    bosSetWriteFunction(&IoSeams::fullDisk);
    auto more = pattern(4096, 4);
    if (c.onRead) {
      // Page 16 has never been written: reading it still needs a slot of set 0.
      unsigned char out[16];
      EXPECT_EQ(cache.read(16 * 2048, out, sizeof out), 1);
    } else {
      EXPECT_EQ(cache.write(32768, more.data(), more.size()), 1);
      EXPECT_EQ(cache.highWater(), 32768u) << "nothing of the failed write went in";
    }
    EXPECT_GE(list.diagCount(), 1);
    // Try again while the disk is still full: the same, nothing lost.
    EXPECT_EQ(cache.write(32768, more.data(), more.size()), 1);
    EXPECT_EQ(readBack(cache, 0, data.size()), data) << "the dirty pages stayed in memory";
    bosSetWriteFunction(nullptr);
    ASSERT_EQ(cache.write(32768, more.data(), more.size()), 0);
    EXPECT_EQ(readBack(cache, 0, data.size()), data);
    EXPECT_EQ(readBack(cache, 32768, more.size()), more);
  }
}

// A failed file read while a page comes back: the call fails, the slot is left holding no page,
// and the page comes back whole once reads work again.
TEST_F(RtTmpFileTest, FailedReadLeavesTheCacheConsistent) {
  struct Case {
    const char* name;
    bool partialWrite;
  };
  const Case cases[] = {{"read", false}, {"partial write", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RtTmpFile cache(RT_TMPFILE_CACHE, 1);
    auto data = pattern(40000, 8);
    ASSERT_EQ(cache.write(0, data.data(), data.size()), 0);  // pages 0-3 are in the file now
    IoSeams::failReads = true;
    unsigned char patch[4] = {1, 2, 3, 4};
    if (c.partialWrite) EXPECT_EQ(cache.write(10, patch, sizeof patch), 1);
    else {
      unsigned char out[8];
      EXPECT_EQ(cache.read(10, out, sizeof out), 1);
    }
    const RtTmpFileSet& set0 = cache.sets()[0];
    EXPECT_NE(set0.pageA, 0u);
    EXPECT_NE(set0.pageB, 0u);
    IoSeams::failReads = false;
    // The slot the failed read scribbled on must not answer for the page it held before.
    const RtTmpFileSet before = set0;
    for (uint64_t page : {before.pageA, before.pageB}) {
      if (page == RtTmpFileSet::NoPage) continue;
      const size_t from = static_cast<size_t>(page) * 2048;
      const size_t to = from + 2048 < data.size() ? from + 2048 : data.size();
      std::vector<unsigned char> slice(data.begin() + static_cast<long>(from),
                                       data.begin() + static_cast<long>(to));
      EXPECT_EQ(readBack(cache, page * 2048, slice.size()), slice) << page;
    }
    EXPECT_EQ(readBack(cache, 0, data.size()), data);
    if (c.partialWrite) {
      ASSERT_EQ(cache.write(10, patch, sizeof patch), 0);
      std::memcpy(data.data() + 10, patch, sizeof patch);
      EXPECT_EQ(readBack(cache, 0, data.size()), data);
    }
  }
}

// Every allocation of a fill that spills (page memory, set table, the file's path) and of the
// read back: a failing one ends the call with 1 and out of memory reported, and whatever is
// then in the cache is whole: every byte accepted before reads back.
TEST_F(RtTmpFileTest, EveryAllocationFailureLeavesTheCacheWhole) {
  auto data = pattern(40000, 11);
  int failures = 0;
  for (int n = 1; n <= 50; ++n) {
    SCOPED_TRACE(n);
    list.clear();
    RtTmpFile cache(RT_TMPFILE_CACHE, 1);
    int writeRc = 0;
    size_t accepted = 0;
    {
      crvtest::FailNth failing(n);
      // In pieces: a failure in the middle must not cost the pieces before it.
      for (size_t at = 0; at < data.size() && writeRc == 0; at += 5000) {
        writeRc = cache.write(at, data.data() + at, 5000);
        if (writeRc == 0) accepted = at + 5000;
      }
      if (writeRc == 0) {
        std::vector<unsigned char> out(data.size());
        EXPECT_EQ(cache.read(0, out.data(), out.size()), 0);
        EXPECT_EQ(out, data);
      }
      if (!crvtest::FailNth::Fired()) {
        EXPECT_EQ(writeRc, 0);
        EXPECT_GT(n, 1) << "a spilling fill allocates";
        break;
      }
    }
    ++failures;
    EXPECT_EQ(writeRc, 1);
    EXPECT_TRUE(list.allocationFailed());
    EXPECT_EQ(cache.path() == nullptr, filesInDir() == 0) << "no temp file that nobody knows";
    if (accepted > 0) {
      std::vector<unsigned char> out(accepted);
      ASSERT_EQ(cache.read(0, out.data(), accepted), 0);
      EXPECT_TRUE(std::equal(out.begin(), out.end(), data.begin()));
    }
    // The same fill goes through once memory is there again.
    ASSERT_EQ(cache.write(0, data.data(), data.size()), 0);
    EXPECT_EQ(readBack(cache, 0, data.size()), data);
  }
  EXPECT_GE(failures, 3) << "page memory, set table and path were each failed";
  EXPECT_EQ(filesInDir(), 0);
}

// A locking cache shared by threads that each fill and check their own region.
TEST_F(RtTmpFileTest, SharedLockingCacheUnderThreads) {
  RtTmpFile cache(RT_TMPFILE_CACHE, 0);
  constexpr int kThreads = 4;
  constexpr size_t kRegion = 20000;
  std::vector<int> bad(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&cache, &bad, t] {
      BaseErrorList own(nullptr);
      RtErrorListScope scope(&own);
      auto data = pattern(kRegion, static_cast<unsigned>(t + 40));
      const uint64_t base = static_cast<uint64_t>(t) * kRegion;
      for (int round = 0; round < 20; ++round) {
        if (cache.write(base, data.data(), data.size()) != 0) ++bad[t];
        std::vector<unsigned char> out(kRegion);
        if (cache.read(base, out.data(), out.size()) != 0 || out != data) ++bad[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << t;
  EXPECT_EQ(cache.highWater(), kThreads * kRegion);
}

}  // namespace
