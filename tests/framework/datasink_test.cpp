// Data sinks and sources: memory, chunk lists and temp files written and read back byte-exact,
// and the pools that keep them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "framework/dataobjpool.h"
#include "framework/fwtmpio.h"
#include "framework/rtdatasink.h"
#include "framework/rtdatasource.h"
#include "hxutilw/basediag.h"
#include "support/error_stack.h"

namespace {

// The multiplier 31 alone would repeat every 256 bytes, so the index shifted by 9 is mixed in to
// make neighbouring 512-byte blocks differ. With seed 7, bytes 0 and 256 are both 7, but byte 512
// is 7 ^ 1 = 6. Data shifted by a block or read from the wrong offset therefore fails the
// comparison.
std::vector<unsigned char> pattern(size_t n, unsigned seed = 7) {
  std::vector<unsigned char> bytes(n);
  for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<unsigned char>((i * 31 + seed) ^ (i >> 9));
  return bytes;
}

// Each test runs with a diagnostic list current, as every API call does.
class DataSinkTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so the list must stay above scope_: the
  // scope gets a list that already exists, and it ends before the list is destroyed.
  DataSinkTest() : scope_(&list) {}
  BaseErrorList list{nullptr};

 private:
  RtErrorListScope scope_;
};

TEST_F(DataSinkTest, MemorySinkCutsAndRaisesMore) {
  unsigned char block[10];
  RtMemSink sink(block, sizeof block, 0);
  auto data = pattern(15);
  // A cut is not an error: the call returns 0 although only 10 of the 15 bytes fit, and only
  // moreFlag tells the caller that data was lost.
  EXPECT_EQ(sink.write(data.data(), 15, 0), 0);
  EXPECT_EQ(sink.written, 10u);
  EXPECT_EQ(sink.moreFlag, 1);
  EXPECT_EQ(std::memcmp(block, data.data(), 10), 0);
  EXPECT_EQ(sink.reset(), 0);
  EXPECT_EQ(sink.written, 0u);
  EXPECT_EQ(sink.moreFlag, 0);
  void* area = nullptr;
  size_t size = 0;
  // Starts at 1 so that the 0 expected below can only come from the call itself.
  int flag = 1;
  EXPECT_EQ(sink.getWriteArea(&area, &size, &flag), 0);
  EXPECT_EQ(area, block);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(sink.commit(500, 1), 0);  // a claim beyond the block keeps only the block
  EXPECT_EQ(sink.written, 10u);
}

TEST_F(DataSinkTest, MemorySourceReadsInPieces) {
  auto data = pattern(10);
  RtMemorySource source(data.data(), data.size(), 0);
  // Six bytes against a source of ten: the first read fills the buffer and reports more, the
  // second gets the remaining 4, and the third returns 0 with no bytes, so the end of the data is
  // not an error.
  unsigned char out[6];
  size_t got = 0;
  int more = 0;
  EXPECT_EQ(source.read(out, 6, &got, &more), 0);
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(more, 1);
  EXPECT_EQ(source.read(out, 6, &got, &more), 0);
  EXPECT_EQ(got, 4u);
  EXPECT_EQ(more, 0);
  EXPECT_EQ(std::memcmp(out, data.data() + 6, 4), 0);
  EXPECT_EQ(source.read(out, 6, &got, &more), 0);
  EXPECT_EQ(got, 0u);
}

TEST_F(DataSinkTest, ChunkListAcrossTheChunkBorder) {
  constexpr size_t n = RT_CHUNK_SIZE + 1;
  auto data = pattern(n);
  RtMultiMemorySink sink;
  // In two pieces that straddle the border.
  ASSERT_EQ(sink.write(data.data(), 1000, 1), 0);
  // The chunk that the first write left partly filled has to be topped up before a new one starts.
  // One byte more than a chunk then gives exactly two chunks; starting a fresh chunk for each
  // write would break the sizes checked below.
  ASSERT_EQ(sink.write(data.data() + 1000, n - 1000, 0), 0);
  EXPECT_EQ(sink.chunkCount(), 2u);
  EXPECT_EQ(sink.total, n);

  RtMultiMemorySource source;
  // The chunks move and are not copied: the sink is left with none, and the source carries the
  // total from here on.
  source.takeFrom(&sink);
  EXPECT_EQ(sink.chunkCount(), 0u);
  EXPECT_EQ(source.total, n);
  const void* chunk = nullptr;
  size_t size = 0;
  int more = 0;
  ASSERT_EQ(source.getChunk(&chunk, &size, &more), 0);
  EXPECT_EQ(size, RT_CHUNK_SIZE);
  EXPECT_EQ(more, 1);
  EXPECT_EQ(std::memcmp(chunk, data.data(), RT_CHUNK_SIZE), 0);
  ASSERT_EQ(source.getChunk(&chunk, &size, &more), 0);
  EXPECT_EQ(size, 1u);
  EXPECT_EQ(more, 0);
  EXPECT_EQ(*static_cast<const unsigned char*>(chunk), data[n - 1]);
  // Past the end the call still succeeds. The null pointer with size 0 is the end mark, so a
  // caller has to test the chunk and not the return code.
  ASSERT_EQ(source.getChunk(&chunk, &size, &more), 0);
  EXPECT_EQ(chunk, nullptr);
  EXPECT_EQ(size, 0u);

  // A reader that resets first reads the same data again: the total survives reset and rewind.
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    if (pass == 0) source.reset();
    else source.rewind();
    std::vector<unsigned char> back(n + 10);
    size_t got = 0;
    size_t done = 0;
    // The flag is still 0 from the chunk calls or the previous pass, so the loop has to read once
    // before it tests it.
    do {
      ASSERT_EQ(source.read(back.data() + done, 300000, &got, &more), 0);
      done += got;
    } while (more);
    EXPECT_EQ(done, n);
    EXPECT_EQ(std::memcmp(back.data(), data.data(), n), 0);
  }
}

TEST_F(DataSinkTest, ChunkListWriteAreas) {
  // Chunks of 16 bytes make the borders easy to follow: 10 bytes are committed, the next area
  // offers the remaining 6, and the two bytes written afterwards need a second chunk.
  RtMultiMemorySink sink(16);
  void* area = nullptr;
  size_t size = 0;
  int flag = 0;
  ASSERT_EQ(sink.getWriteArea(&area, &size, &flag), 0);
  EXPECT_EQ(size, 16u);
  // A chunk list can grow, so it reports 1 here, where the fixed memory block reported 0.
  EXPECT_EQ(flag, 1);
  std::memset(area, 'a', 10);
  sink.commit(10, 1);
  // An area not filled completely is continued, never left with a hole.
  ASSERT_EQ(sink.getWriteArea(&area, &size, &flag), 0);
  EXPECT_EQ(size, 6u);
  std::memset(area, 'b', 6);
  sink.commit(99, 0);  // clamped to the area
  EXPECT_EQ(sink.total, 16u);
  ASSERT_EQ(sink.write("cc", 2, 0), 0);
  RtMultiMemorySource source(16);
  source.takeFrom(&sink);
  char out[32] = {};
  size_t got = 0;
  int more = 0;
  // One read crosses the chunk border and collects 10 + 6 + 2 = 18 bytes, although the buffer has
  // room for 32.
  ASSERT_EQ(source.read(out, sizeof out, &got, &more), 0);
  EXPECT_EQ(std::string(out, got), "aaaaaaaaaabbbbbbcc");
}

struct TmpCase {
  size_t bytes;
  size_t piece;  // 0: one write
  // Whether the sink is expected to have opened a temp file once all bytes are written.
  bool file;
};

class TmpFileSinkTest : public DataSinkTest, public ::testing::WithParamInterface<TmpCase> {};

TEST_P(TmpFileSinkTest, SpillsAboveTheMemoryPartAndReadsBackExactly) {
  const TmpCase c = GetParam();
  auto data = pattern(c.bytes, static_cast<unsigned>(c.bytes));
  RtTmpFileSink sink;
  // A piece of 0 has to go this way, since the loop below would never advance. It is also how the
  // empty value gets its single write of no bytes.
  if (c.piece == 0) {
    ASSERT_EQ(sink.write(data.data(), data.size(), 0), 0);
  } else {
    for (size_t at = 0; at < data.size(); at += c.piece) {
      // The last piece may be shorter: 300001 bytes in pieces of 7777 end with one of 4475. The
      // last argument of the write turns 0 only for that piece.
      const size_t n = std::min(c.piece, data.size() - at);
      ASSERT_EQ(sink.write(data.data() + at, n, at + n < data.size()), 0);
    }
  }
  EXPECT_EQ(sink.total, c.bytes);
  EXPECT_EQ(sink.hasFile(), c.file);
  if (c.file) {
    struct stat st {};
    ASSERT_EQ(fstat(sink.fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file holds the whole value and not just the part above the limit: for 65537 bytes its
    // size is 65537, so the bytes first kept in memory were written out too.
    EXPECT_EQ(static_cast<size_t>(st.st_size), c.bytes);
    EXPECT_EQ(sink.path.rfind("/rt", std::string::npos) != std::string::npos, true);
  }
  RtTmpFileSource source;
  // The source only borrows the data, so the sink must stay alive and unreleased while the source
  // reads.
  sink.lendTo(&source);
  ASSERT_EQ(source.rewind(), 0);
  std::vector<unsigned char> back(c.bytes + 1);
  size_t done = 0, got = 0;
  int more = 1;
  while (more) {
    ASSERT_EQ(source.read(back.data() + done, 5000, &got, &more), 0);
    done += got;
    // Stops a source that keeps reporting more without delivering anything; otherwise the loop
    // would not end.
    if (got == 0) break;
  }
  ASSERT_EQ(done, c.bytes);
  // An empty vector may hand out a null pointer, which memcmp must not be given even for a length
  // of 0.
  if (c.bytes != 0) {
    EXPECT_EQ(std::memcmp(back.data(), data.data(), c.bytes), 0);
  }
  // Chunk by chunk as well.
  source.reset();
  done = 0;
  const void* chunk = nullptr;
  size_t size = 0;
  do {
    ASSERT_EQ(source.getChunk(&chunk, &size, &more), 0);
    if (chunk == nullptr) break;
    ASSERT_LE(done + size, c.bytes);
    EXPECT_EQ(std::memcmp(chunk, data.data() + done, size), 0);
    done += size;
  } while (more);
  EXPECT_EQ(done, c.bytes);
  source.release();  // borrowed: the sink's file stays
  EXPECT_EQ(sink.hasFile(), c.file);
  // Copied before the release, because the check below needs the name after the sink has given up
  // its file.
  const std::string path = sink.path;
  EXPECT_EQ(sink.release(), 0);
  if (c.file) {
    struct stat st {};
    EXPECT_NE(stat(path.c_str(), &st), 0) << "released sink left its temp file";
  }
}

// The sizes sit on both sides of the default memory part: 65536 bytes stay in memory and 65537
// spill, in one write or in pieces of 1000. With pieces of 65536 the first write exactly fills the
// memory part, so the spill falls to a later write.
INSTANTIATE_TEST_SUITE_P(Sizes, TmpFileSinkTest,
                         ::testing::Values(TmpCase{0, 0, false}, TmpCase{65536, 0, false}, TmpCase{65537, 0, true},
                                           TmpCase{65536, 1000, false}, TmpCase{65537, 1000, true},
                                           TmpCase{200000, 0, true}, TmpCase{200000, 65536, true},
                                           TmpCase{300001, 7777, true}));

TEST_F(DataSinkTest, TmpFileSinkWriteAreasSpill) {
  RtTmpFileSink sink(32);
  auto data = pattern(100);
  size_t at = 0;
  while (at < data.size()) {
    void* area = nullptr;
    size_t size = 0;
    int flag = 0;
    ASSERT_EQ(sink.getWriteArea(&area, &size, &flag), 0);
    // The sink chooses the size of each area. An empty one would leave the position unchanged and
    // the loop running forever.
    ASSERT_GT(size, 0u);
    const size_t n = std::min(size, data.size() - at);
    std::memcpy(area, data.data() + at, n);
    at += n;
    ASSERT_EQ(sink.commit(n, at < data.size()), 0);
  }
  EXPECT_TRUE(sink.hasFile());
  RtTmpFileSource source(32);
  sink.lendTo(&source);
  std::vector<unsigned char> back(100);
  size_t got = 0;
  int more = 0;
  ASSERT_EQ(source.read(back.data(), back.size(), &got, &more), 0);
  EXPECT_EQ(got, 100u);
  EXPECT_EQ(back, data);
}

TEST_F(DataSinkTest, RecycledTmpFileSinkKeepsItsFileEmpty) {
  RtTmpFileSink sink;
  auto data = pattern(70000);
  ASSERT_EQ(sink.write(data.data(), data.size(), 0), 0);
  const std::string path = sink.path;
  // Unlike a release, recycling keeps the file and its name and only cuts the content to nothing.
  ASSERT_EQ(sink.recycle(), 0);
  EXPECT_EQ(sink.path, path);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // Used again: the same file, only the new data in it.
  auto second = pattern(66000, 3);
  ASSERT_EQ(sink.write(second.data(), second.size(), 0), 0);
  EXPECT_EQ(sink.path, path);
  ASSERT_EQ(fstat(sink.fd, &st), 0);
  EXPECT_EQ(static_cast<size_t>(st.st_size), second.size());
}

// Takes the place of the truncate call and fails as the real one would, with -1 and errno set.
int failingTruncate(int, off_t) {
  errno = EIO;
  return -1;
}

TEST_F(DataSinkTest, PoolKeepsReturnedObjectsAndDeletesBeyond256) {
  DataObjectPool pool;
  RtDataSink* sink = pool.getSink(RT_DATA_KIND_CHUNKS, nullptr);
  ASSERT_NE(sink, nullptr);
  pool.returnSink(sink, RT_DATA_KIND_CHUNKS);
  EXPECT_EQ(pool.idleSinks(RT_DATA_KIND_CHUNKS), 1u);
  // Getting the same pointer back shows that the pool hands out the kept object instead of making
  // a new one.
  EXPECT_EQ(pool.getSink(RT_DATA_KIND_CHUNKS, nullptr), sink);
  pool.returnSink(sink, RT_DATA_KIND_CHUNKS);

  std::vector<RtDataSource*> sources;
  // One more than the pool keeps for a kind. The last pointer in the vector dangles after the
  // returns and must not be used.
  for (int i = 0; i < 257; ++i) sources.push_back(new RtMemorySource());
  for (RtDataSource* s : sources) pool.returnSource(s, RT_DATA_KIND_MEMORY);
  EXPECT_EQ(pool.idleSources(RT_DATA_KIND_MEMORY), 256u);
  // The last one kept comes back first; the 257th was deleted, not kept.
  EXPECT_EQ(pool.getSource(RT_DATA_KIND_MEMORY, nullptr), sources[255]);
  pool.returnSource(sources[255], RT_DATA_KIND_MEMORY);

  // Transfers of kind 5 are kept; sinks of kind 5 are not.
  auto* transfer = new RtDataTransfer(5);
  pool.returnTransfer(transfer, 5);
  EXPECT_EQ(pool.idleTransfers(5), 1u);
  EXPECT_EQ(pool.takeTransfer(5), transfer);
  pool.returnDataTransfer(transfer, 5);
  EXPECT_EQ(pool.idleTransfers(5), 1u);
  // The pool takes ownership even of what it does not keep, so the caller must not delete or use
  // the sink afterwards.
  pool.returnSink(new RtMemSink(), 5);
  EXPECT_EQ(pool.idleSinks(5), 0u);

  // An object returned under another kind than its own is not kept where a taker of that kind
  // would get the wrong class.
  pool.returnSink(new RtMultiMemorySink(), RT_DATA_KIND_MEMORY);
  EXPECT_EQ(pool.idleSinks(RT_DATA_KIND_MEMORY), 0u);
  RtMemSink* memory = pool.getMemorySink(nullptr, 0);
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(memory->kind, RT_DATA_KIND_MEMORY);
  pool.returnSink(memory, RT_DATA_KIND_MEMORY);

  // A kind of the driver's own without a factory is refused.
  EXPECT_EQ(pool.getSink(7, nullptr), nullptr);
  // The refusal also leaves a diagnostic in the list that the fixture made current.
  EXPECT_GE(list.diagCount(), 1);
}

TEST_F(DataSinkTest, TmpFileSinkWhoseTruncateFailsIsDeleted) {
  DataObjectPool pool;
  RtDataSink* sink = pool.getSink(RT_DATA_KIND_TMPFILE, nullptr);
  ASSERT_NE(sink, nullptr);
  auto data = pattern(70000);
  ASSERT_EQ(sink->write(data.data(), data.size(), 0), 0);
  // Read while the sink still exists, since returning it below deletes it.
  const std::string path = static_cast<RtTmpFileSink*>(sink)->path;
  // The replacement stays set until it is taken out, so it covers just the return. Cutting the
  // file to nothing is part of recycling a sink; when that fails, the sink cannot be handed out
  // again as empty.
  fwTmpSetTruncateFunction(&failingTruncate);
  pool.returnSink(sink, RT_DATA_KIND_TMPFILE);
  fwTmpSetTruncateFunction(nullptr);
  EXPECT_EQ(pool.idleSinks(RT_DATA_KIND_TMPFILE), 0u);
  struct stat st {};
  EXPECT_NE(stat(path.c_str(), &st), 0) << "the deleted sink's file is gone with it";
}

TEST_F(DataSinkTest, TransferGivesItsPartsBack) {
  DataObjectPool pool;
  auto* transfer = new RtDataTransfer(3);
  transfer->source = pool.getSource(RT_DATA_KIND_TMPFILE, nullptr);
  transfer->sink = pool.getSink(RT_DATA_KIND_TMPFILE, nullptr);
  ASSERT_NE(transfer->source, nullptr);
  ASSERT_NE(transfer->sink, nullptr);
  // Returning the transfer also returns its source and sink, each to the idle objects of its own
  // kind, and then keeps the transfer itself under kind 3.
  pool.returnDataTransfer(transfer, 3);
  EXPECT_EQ(pool.idleSources(RT_DATA_KIND_TMPFILE), 1u);
  EXPECT_EQ(pool.idleSinks(RT_DATA_KIND_TMPFILE), 1u);
  EXPECT_EQ(pool.idleTransfers(3), 1u);
  // A foreign sink and a transfer owned elsewhere stay with their owners.
  RtMemSink foreign;
  RtDataTransfer owned(3);
  owned.sink = &foreign;
  // Both this sink and the transfer live on the stack. The two flags keep the pool from storing or
  // deleting them, so the idle counts below stay at 0 and 1.
  owned.sinkForeign = 1;
  owned.ownedElsewhere = 1;
  pool.returnDataTransfer(&owned, 3);
  EXPECT_EQ(pool.idleSinks(RT_DATA_KIND_MEMORY), 0u);
  EXPECT_EQ(pool.idleTransfers(3), 1u);
}

// Every allocation of a spilling write fails in turn: the sink reports and stays usable.
TEST_F(DataSinkTest, AllocationFailureLeavesSinksConsistent) {
  auto data = pattern(RT_CHUNK_SIZE + 5);
  for (int n = 1; n < 10; ++n) {
    SCOPED_TRACE(n);
    RtMultiMemorySink chunks;
    RtTmpFileSink spill;
    int rcChunks, rcSpill;
    {
      // The sinks are built before this block and checked after it, so neither their construction
      // nor the test's own allocations use up the count to the n-th one.
      crvtest::FailAllocation fail(n);
      rcChunks = chunks.write(data.data(), data.size(), 0);
      rcSpill = spill.write(data.data(), 70000, 0);
    }
    EXPECT_LE(chunks.total, data.size());
    // A failed write may keep only full chunks: 0 bytes if the first chunk could not be had, or
    // RT_CHUNK_SIZE if the second could not, but never part of a chunk.
    EXPECT_EQ(chunks.total % RT_CHUNK_SIZE == 0 || rcChunks == 0, true);
    if (rcSpill != 0) {
      EXPECT_LE(spill.total, 70000u);
    }
    // Usable afterwards.
    chunks.reset();
    ASSERT_EQ(chunks.write(data.data(), 10, 0), 0);
    EXPECT_EQ(chunks.total, 10u);
    spill.reset();
    ASSERT_EQ(spill.write(data.data(), 10, 0), 0);
    EXPECT_EQ(spill.total, 10u);
    // Diagnostics of this round are dropped so that each round starts with an empty list.
    list.clear();
  }
}

// Every allocation of getting, filling and returning pooled objects fails in turn: a get gives
// an object or null after HY001, and the pool keeps only whole objects.
TEST_F(DataSinkTest, PoolUnderAllocationFailure) {
  auto data = pattern(70000);
  int failures = 0;
  for (int n = 1; n < 12; ++n) {
    SCOPED_TRACE(n);
    // A new pool for each round, so that no idle object from an earlier one spares the allocations
    // that are meant to fail.
    DataObjectPool pool;
    RtDataSink* sink = nullptr;
    RtDataSource* source = nullptr;
    {
      crvtest::FailAllocation fail(n);
      sink = pool.getSink(RT_DATA_KIND_TMPFILE, nullptr);
      if (sink != nullptr && sink->write(data.data(), data.size(), 0) != 0) ++failures;
      source = pool.getSource(RT_DATA_KIND_CHUNKS, nullptr);
      if (sink == nullptr || source == nullptr) ++failures;
      // Either pointer may be null when its get failed, and the return is called all the same, so
      // the pool has to accept null.
      pool.returnSink(sink, RT_DATA_KIND_TMPFILE);
      pool.returnSource(source, RT_DATA_KIND_CHUNKS);
    }
    // A stack that cannot be made keeps nothing: the object is deleted (the leak check sees it).
    EXPECT_LE(pool.idleSinks(RT_DATA_KIND_TMPFILE), sink != nullptr ? 1u : 0u);
    // The pointer is only compared with null here, as the pool may already have deleted the
    // object.
    EXPECT_LE(pool.idleSources(RT_DATA_KIND_CHUNKS), source != nullptr ? 1u : 0u);
    // What the pool kept works.
    RtDataSink* again = pool.getSink(RT_DATA_KIND_TMPFILE, nullptr);
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(again->write(data.data(), data.size(), 0), 0);
    // A total of exactly 70000 also shows that a kept sink came back empty, without bytes from the
    // write that may have failed halfway.
    EXPECT_EQ(static_cast<RtTmpFileSink*>(again)->total, data.size());
    pool.returnSink(again, RT_DATA_KIND_TMPFILE);
    list.clear();
  }
  // Guards the test itself: if no allocation had failed, the rounds above would have proved
  // nothing.
  EXPECT_GT(failures, 0);
}

}  // namespace
