// dataobjpool: the pools of idle sinks, sources and transfers.
#include "framework/dataobjpool.h"

#include "hxutilw/basediag.h"
#include "vobb/memmgr.h"

// Keeps idle sinks, sources and transfers for reuse, in one bounded stack per kind for each of the
// three families. A get call pops a kept object or, for sinks and sources, builds a new one; a
// return call recycles the object and pushes it, or deletes it when it cannot be kept. The pool
// owns an object only while it sits on a stack, so whatever is still there is deleted by clear().
DataObjectPool::~DataObjectPool() { clear(); }

// On false the caller still owns the object and must dispose of it. The slot array is made on the
// first keep, so a kind that is never returned costs no array.
bool DataObjectPool::keep(Stack& stack, RtObject* object) {
  if (stack.count >= MaxIdle) return false;
  if (stack.items == nullptr) {
    // No report when the stack cannot be made: the object is simply not kept.
    stack.items = static_cast<RtObject**>(MMFLAT_Calloc(MaxIdle * sizeof(RtObject*), nullptr, __FILE__, __LINE__));
    if (stack.items == nullptr) return false;
  }
  stack.items[stack.count++] = object;
  return true;
}

// Last in, first out: with count 2 it hands out items[1] and leaves count 1. Ownership passes to
// the caller.
RtObject* DataObjectPool::take(Stack& stack) {
  if (stack.count == 0) return nullptr;
  RtObject* object = stack.items[--stack.count];
  stack.items[stack.count] = nullptr;
  return object;
}

void DataObjectPool::drain(Stack& stack) {
  while (stack.count > 0) delete take(stack);
  MMFLAT_Free(stack.items, nullptr, __FILE__, __LINE__);
  // With items null and count 0 the next keep allocates a fresh array, so the pool stays usable
  // after clear().
  stack.items = nullptr;
}

void DataObjectPool::clear() {
  for (Stack& s : sinks_) drain(s);
  for (Stack& s : sources_) drain(s);
  for (Stack& s : transfers_) drain(s);
}

RtDataSink* DataObjectPool::getSink(uint32_t kind, DataObjectFactory* factory) {
  if (kind < SinkPlaces) {
    // A kept sink skips the reset below, because it was recycled successfully before it was
    // stacked.
    if (RtObject* kept = take(sinks_[kind])) return static_cast<RtDataSink*>(kept);
  }
  RtDataSink* sink = nullptr;
  switch (kind) {
    case RT_DATA_KIND_MEMORY: sink = new RtMemSink(); break;
    case RT_DATA_KIND_CHUNKS: sink = new RtMultiMemorySink(RT_CHUNK_SIZE); break;
    case RT_DATA_KIND_TMPFILE: sink = new RtTmpFileSink(RT_TMPFILE_MEMORY_SIZE); break;
    default:
      // Kinds without a built-in class come from the factory; with no factory, HY000 is raised and
      // the caller gets null.
      if (factory != nullptr) sink = factory->createDataSink(kind);
      else raiseState(RT_STATE_HY000);
      break;
  }
  if (sink == nullptr) return nullptr;
  if (sink->reset() != 0) {
    delete sink;
    return nullptr;
  }
  return sink;
}

RtDataSource* DataObjectPool::getSource(uint32_t kind, DataObjectFactory* factory) {
  if (kind < SinkPlaces) {
    if (RtObject* kept = take(sources_[kind])) return static_cast<RtDataSource*>(kept);
  }
  RtDataSource* source = nullptr;
  switch (kind) {
    case RT_DATA_KIND_MEMORY: source = new RtMemorySource(); break;
    case RT_DATA_KIND_CHUNKS: source = new RtMultiMemorySource(RT_CHUNK_SIZE); break;
    case RT_DATA_KIND_TMPFILE: source = new RtTmpFileSource(RT_TMPFILE_MEMORY_SIZE); break;
    default:
      if (factory != nullptr) source = factory->createDataSource(kind);
      else raiseState(RT_STATE_HY000);
      break;
  }
  if (source == nullptr) return nullptr;
  if (source->reset() != 0) {
    delete source;
    return nullptr;
  }
  return source;
}

RtMemSink* DataObjectPool::getMemorySink(void* buffer, size_t size) {
  RtMemSink* sink = static_cast<RtMemSink*>(take(sinks_[RT_DATA_KIND_MEMORY]));
  if (sink == nullptr) {
    sink = new RtMemSink();
    if (sink == nullptr) return nullptr;
  }
  sink->setBuffer(buffer, size);
  return sink;
}

RtDataTransfer* DataObjectPool::takeTransfer(uint32_t kind) {
  return kind < TransferPlaces ? static_cast<RtDataTransfer*>(take(transfers_[kind])) : nullptr;
}

void DataObjectPool::returnSink(RtDataSink* sink, uint32_t kind) {
  // The count is tested before recycle() so that no recycling is spent on a sink a full stack
  // would refuse. If recycle() or keep() fails, control falls through to the delete.
  if (sink == nullptr) return;
  // An object is kept only on the stack of its own kind, so a taker always gets that class.
  if (kind == sink->kind && kind < SinkPlaces && sinks_[kind].count < MaxIdle && sink->recycle() == 0 && keep(sinks_[kind], sink)) return;
  delete sink;
}

void DataObjectPool::returnSource(RtDataSource* source, uint32_t kind) {
  if (source == nullptr) return;
  if (kind == source->kind && kind < SinkPlaces && sources_[kind].count < MaxIdle && source->recycle() == 0 && keep(sources_[kind], source))
    return;
  delete source;
}

void DataObjectPool::returnTransfer(RtDataTransfer* transfer, uint32_t kind) {
  if (transfer == nullptr) return;
  if (kind == transfer->kind && kind < TransferPlaces && transfers_[kind].count < MaxIdle && transfer->recycle() == 0 &&
      keep(transfers_[kind], transfer))
    return;
  delete transfer;
}

void DataObjectPool::returnDataTransfer(RtDataTransfer* transfer, uint32_t kind) {
  if (transfer == nullptr) return;
  RtDataSource* source = transfer->source;
  // Detached before the transfer is recycled or deleted, so it no longer points at a source that
  // may by then be pooled or gone.
  transfer->source = nullptr;
  if (source != nullptr && transfer->ownsSource) returnSource(source, source->kind);
  RtDataSink* sink = transfer->sink;
  transfer->sink = nullptr;
  if (sink != nullptr && !transfer->sinkForeign) returnSink(sink, sink->kind);
  // A transfer owned elsewhere is left alive, but with both its source and sink pointers cleared.
  if (!transfer->ownedElsewhere) returnTransfer(transfer, kind);
}
