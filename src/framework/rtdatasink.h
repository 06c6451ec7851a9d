/*
** rtdatasink: where long data is collected (SQLPutData pieces, long columns, cached values).
** A sink is written into in pieces, either by copy (write) or directly into memory it offers
** (getWriteArea, then commit).  Three kinds live here: one memory block (1), a list of 1 MB
** chunks (2), and 64 KB of memory that spills into a temp file (3); the driver may add kinds of
** its own above 3 through the connection's createDataSink.
**
** Operations return 0, or 1 after posting a diagnostic.  No sink locks: it is used under the API
** lock of the connection or statement that holds it.
*/
#ifndef FRAMEWORK_RTDATASINK_H
#define FRAMEWORK_RTDATASINK_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "hxutilw/rtarray.h"
#include "hxutilw/rtobject.h"

enum : uint32_t {
  RT_DATA_KIND_MEMORY = 1,
  RT_DATA_KIND_CHUNKS = 2,
  RT_DATA_KIND_TMPFILE = 3,
};

constexpr size_t RT_CHUNK_SIZE = 0x100000;        // chunk-list kinds
constexpr size_t RT_TMPFILE_MEMORY_SIZE = 0x10000;  // what a temp-file sink keeps in memory

class RtDataSink : public RtObject {
 public:
  explicit RtDataSink(uint32_t sinkKind) : kind(sinkKind) {}
  /* Gives up the data (memory, file). */
  virtual int release() = 0;
  /* Empties the sink for new data. */
  virtual int reset() = 0;
  virtual int rewind() = 0;
  /* Appends count bytes; more tells that further pieces follow. */
  virtual int write(const void* data, size_t count, int more) = 0;
  /* Offers memory to write into directly: its address, size and whether commit must follow. */
  virtual int getWriteArea(void** area, size_t* size, int* flag) = 0;
  /* Accounts for count bytes written into the area last offered. */
  virtual int commit(size_t count, int more) = 0;
  /* Prepares the object for the pool: 0 means it may be kept. */
  virtual int recycle() = 0;

  uint32_t inUse = 1;
  uint32_t spare = 0;
  uint32_t kind;
};

/* One memory block: the caller's (never freed here) or none.  What does not fit is cut and the
** more flag raised; its user checks the flag. */
class RtMemSink : public RtDataSink {
 public:
  RtMemSink() : RtDataSink(RT_DATA_KIND_MEMORY) {}
  RtMemSink(void* buffer, size_t size, int ownsBuffer);
  ~RtMemSink() override;
  /* Points the sink at a caller's block with its counters and flag cleared. */
  void setBuffer(void* buffer, size_t size);

  int release() override;
  int reset() override;
  int rewind() override { return reset(); }
  int write(const void* data, size_t count, int more) override;
  int getWriteArea(void** area, size_t* size, int* flag) override;
  int commit(size_t count, int more) override;
  int recycle() override { return 0; }

  unsigned char* buffer = nullptr;
  size_t capacity = 0;
  size_t written = 0;
  int owns = 0;
  int moreFlag = 0;
};

/* A list of chunks; byte n lies in chunk n / chunkSize.  Growing never copies earlier data. */
class RtMultiMemorySink : public RtDataSink {
 public:
  explicit RtMultiMemorySink(size_t chunkBytes = RT_CHUNK_SIZE) : RtDataSink(RT_DATA_KIND_CHUNKS), chunkSize(chunkBytes) {}
  ~RtMultiMemorySink() override;

  int release() override;
  /* Restarts at the first chunk; the chunks stay for the next data. */
  int reset() override;
  /* Releases the chunks. */
  int rewind() override { return release(); }
  int write(const void* data, size_t count, int more) override;
  int getWriteArea(void** area, size_t* size, int* flag) override;
  int commit(size_t count, int more) override;
  int recycle() override { return release(); }

  uint32_t chunkCount() const { return chunks.count; }
  /* Hands the chunks and the total to the caller (the sink is empty afterwards): the list's
  ** storage and its blocks then belong to target. */
  void moveChunksTo(RtAllocArray& target, uint64_t* totalOut);

  size_t chunkSize;
  uint64_t total = 0;
  size_t areaRoom = 0;  // room of the area last offered
  RtAllocArray chunks;

 private:
  /* The chunk that byte position pos lies in, allocated when missing; null on failure. */
  unsigned char* chunkFor(uint64_t pos);
};

class RtTmpFileSource;

/* The first memorySize bytes in memory, the rest in a temp file (mode 0600) made on the first
** byte that does not fit.  Data that never exceeds memorySize never touches the disk.  The file
** is kept (cut to 0 bytes) across recycling and deleted when the sink is released. */
class RtTmpFileSink : public RtDataSink {
 public:
  explicit RtTmpFileSink(size_t memoryBytes = RT_TMPFILE_MEMORY_SIZE)
      : RtDataSink(RT_DATA_KIND_TMPFILE), memorySize(memoryBytes) {}
  ~RtTmpFileSink() override;

  int release() override;
  int reset() override;
  int rewind() override { return reset(); }
  int write(const void* data, size_t count, int more) override;
  int getWriteArea(void** area, size_t* size, int* flag) override;
  int commit(size_t count, int more) override;
  int recycle() override;

  /* Gives a source what it needs to read the data back, the buffer and file staying the sink's
  ** (the source's borrowed flag set).  Call after the last piece (more 0). */
  void lendTo(RtTmpFileSource* source);
  bool hasFile() const { return fd >= 0; }

  unsigned char* memory = nullptr;
  size_t memorySize;
  size_t inMemory = 0;
  uint64_t total = 0;
  uint64_t fileBytes = 0;  // bytes already in the file
  int fd = -1;
  std::string path;

 private:
  int ensureMemory();
  int ensureFile();
  int flushMemory();
};

#endif
