/*
** dataobjpool: idle data sinks, sources and transfer objects kept for reuse.  Statements use and
** drop these objects on every long-data call, so the connection and every statement keep up to
** 256 of each kind ready.  Sinks and sources of kinds 0-4 are kept, transfers of kinds 0-5; a
** full stack, a larger kind or a failed recycle deletes the object instead.
**
** A pool does not lock: it is used under the API lock of its connection or statement.
*/
#ifndef FRAMEWORK_DATAOBJPOOL_H
#define FRAMEWORK_DATAOBJPOOL_H

#include <cstddef>
#include <cstdint>

#include "framework/rtdatasink.h"
#include "framework/rtdatasource.h"
#include "hxutilw/rtobject.h"

/* The statement layer's pairing of a source and a sink that moves collected data on. */
class RtDataTransfer : public RtObject {
 public:
  explicit RtDataTransfer(uint32_t transferKind) : kind(transferKind) {}
  /* Prepares the object for the pool: 0 means it may be kept. */
  virtual int recycle() { return 0; }

  RtDataSource* source = nullptr;
  RtDataSink* sink = nullptr;
  uint32_t kind;
  int ownsSource = 1;      // 0: the source is someone else's and is only let go
  int sinkForeign = 0;     // 1: the sink belongs to someone else
  int ownedElsewhere = 0;  // 1: the transfer itself is never pooled or deleted here
};

/* Makes objects of the kinds that have no class in the framework (the driver's own). */
class DataObjectFactory {
 public:
  virtual RtDataSink* createDataSink(uint32_t kind) = 0;
  virtual RtDataSource* createDataSource(uint32_t kind) = 0;

 protected:
  ~DataObjectFactory() = default;
};

class DataObjectPool {
 public:
  enum : uint32_t {
    SinkPlaces = 5,      // kinds 0-4
    TransferPlaces = 6,  // kinds 0-5
    MaxIdle = 256,
  };

  DataObjectPool() = default;
  ~DataObjectPool();
  DataObjectPool(const DataObjectPool&) = delete;
  DataObjectPool& operator=(const DataObjectPool&) = delete;

  /* A kept object of the kind (the last returned) or a new one: 1 memory, 2 chunk list with
  ** 1 MB chunks, 3 temp file with 64 KB in memory, others from the factory.  A new object is
  ** reset first; null (diagnostic posted) on failure. */
  RtDataSink* getSink(uint32_t kind, DataObjectFactory* factory);
  RtDataSource* getSource(uint32_t kind, DataObjectFactory* factory);
  /* A kept memory sink pointed at the caller's block (or a new one not owning it). */
  RtMemSink* getMemorySink(void* buffer, size_t size);
  /* A kept transfer of the kind, or null when none is idle (the statement layer makes its own). */
  RtDataTransfer* takeTransfer(uint32_t kind);

  void returnSink(RtDataSink* sink, uint32_t kind);
  void returnSource(RtDataSource* source, uint32_t kind);
  void returnTransfer(RtDataTransfer* transfer, uint32_t kind);
  /* Gives a transfer's source and sink back to their pools (unless they are someone else's),
  ** then the transfer itself (unless it is owned elsewhere). */
  void returnDataTransfer(RtDataTransfer* transfer, uint32_t kind);

  uint32_t idleSinks(uint32_t kind) const { return kind < SinkPlaces ? sinks_[kind].count : 0; }
  uint32_t idleSources(uint32_t kind) const { return kind < SinkPlaces ? sources_[kind].count : 0; }
  uint32_t idleTransfers(uint32_t kind) const { return kind < TransferPlaces ? transfers_[kind].count : 0; }
  /* Deletes every idle object, the last kept first. */
  void clear();

 private:
  struct Stack {
    RtObject** items = nullptr;  // MaxIdle slots, made on the first return
    uint32_t count = 0;
  };
  /* Keeps object on stack when there is room; false when it must be deleted. */
  static bool keep(Stack& stack, RtObject* object);
  static RtObject* take(Stack& stack);
  static void drain(Stack& stack);

  Stack sinks_[SinkPlaces];
  Stack sources_[SinkPlaces];
  Stack transfers_[TransferPlaces];
};

#endif
