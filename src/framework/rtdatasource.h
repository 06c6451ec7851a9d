/*
** rtdatasource: where collected long data is read back from, by copy (read) or piece by piece
** without copying (getChunk).  The kinds match the sinks': one memory block, a chunk list, and a
** temp file read in chunks.  A reader uses either rewind then read, or reset then getChunk.
*/
#ifndef FRAMEWORK_RTDATASOURCE_H
#define FRAMEWORK_RTDATASOURCE_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/rtdatasink.h"
#include "hxutilw/rtarray.h"
#include "hxutilw/rtobject.h"

class RtDataSource : public RtObject {
 public:
  explicit RtDataSource(uint32_t sourceKind) : kind(sourceKind) {}
  virtual int release() = 0;
  /* Back to the start. */
  virtual int reset() = 0;
  virtual int rewind() = 0;
  /* Copies up to count bytes from the position: got receives the count, more whether bytes remain. */
  virtual int read(void* target, size_t count, size_t* got, int* more) = 0;
  /* Hands out the next stored piece: null, 0 and 0 after the last. */
  virtual int getChunk(const void** chunk, size_t* size, int* more) = 0;
  virtual int recycle() = 0;

  uint32_t kind;
};

class RtMemorySource : public RtDataSource {
 public:
  RtMemorySource() : RtDataSource(RT_DATA_KIND_MEMORY) {}
  RtMemorySource(const void* data, size_t bytes, int ownsBuffer);
  ~RtMemorySource() override;
  /* Points the source at a block (released first when owned). */
  void setBuffer(const void* data, size_t bytes, int ownsBuffer);

  int release() override;
  int reset() override {
    position = 0;
    return 0;
  }
  int rewind() override { return reset(); }
  int read(void* target, size_t count, size_t* got, int* more) override;
  int getChunk(const void** chunk, size_t* size, int* more) override;
  int recycle() override { return 0; }

  const unsigned char* buffer = nullptr;
  size_t size = 0;
  int owns = 0;
  size_t position = 0;
  int handedOut = 0;
};

class RtMultiMemorySource : public RtDataSource {
 public:
  explicit RtMultiMemorySource(size_t chunkBytes = RT_CHUNK_SIZE) : RtDataSource(RT_DATA_KIND_CHUNKS), chunkSize(chunkBytes) {}
  ~RtMultiMemorySource() override;
  /* Takes over the chunks of a sink (which is empty afterwards); any chunks held are released. */
  void takeFrom(RtMultiMemorySink* sink);

  int release() override;
  /* Back to the start; the data and its total stay, so the source can be read again. */
  int reset() override {
    nextChunk = 0;
    position = 0;
    return 0;
  }
  int rewind() override { return reset(); }
  int read(void* target, size_t count, size_t* got, int* more) override;
  int getChunk(const void** chunk, size_t* size, int* more) override;
  int recycle() override { return release(); }

  size_t chunkSize;
  uint32_t nextChunk = 0;
  uint64_t position = 0;
  uint64_t total = 0;
  RtAllocArray chunks;
};

class RtTmpFileSource : public RtDataSource {
 public:
  explicit RtTmpFileSource(size_t chunkBytes = RT_TMPFILE_MEMORY_SIZE) : RtDataSource(RT_DATA_KIND_TMPFILE), chunkSize(chunkBytes) {}
  ~RtTmpFileSource() override;
  /* What a sink hands over: the buffer (all the data when total fits in it, else room for one
  ** chunk of chunkBytes), the total, the file (descriptor and path; -1 and empty for none) and
  ** whether buffer and file stay someone else's. */
  void attach(unsigned char* buffer, size_t chunkBytes, uint64_t totalBytes, int fileFd, const std::string& filePath,
              int isBorrowed);

  int release() override;
  int reset() override;
  int rewind() override;
  int read(void* target, size_t count, size_t* got, int* more) override;
  int getChunk(const void** chunk, size_t* size, int* more) override;
  int recycle() override { return release(); }

  unsigned char* buffer = nullptr;
  size_t chunkSize;
  uint64_t chunksHandedOut = 0;
  uint64_t position = 0;
  uint64_t total = 0;
  int fd = -1;
  std::string path;
  int borrowed = 0;

 private:
  bool inMemory() const { return total <= chunkSize; }
  /* Loads chunk index into the buffer; its length in *length. */
  int loadChunk(uint64_t index, size_t* length);
  int64_t loadedChunk_ = -1;
};

#endif
