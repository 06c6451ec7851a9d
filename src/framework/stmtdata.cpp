// stmtdata: the statement's side of the data-object pools and its descriptor factories.  Under
// THREADSAFE a statement keeps pools of its own (its calls are serialised by its own lock);
// otherwise its objects come from and go back to the connection's, which the connection lock
// held around every statement call guards.
#include "framework/basedsc.h"
#include "framework/basestmt.h"

bool BaseStatement::usesOwnPool() const {
  return connection == nullptr || connection->threadModel.load() == BaseConnection::ThreadSafe;
}

RtDataSink* BaseStatement::getDataSink(uint32_t kind) {
  if (usesOwnPool()) return pool.getSink(kind, connection);
  return connection->getDataSink(kind);
}

RtDataSource* BaseStatement::getDataSource(uint32_t kind) {
  if (usesOwnPool()) return pool.getSource(kind, connection);
  return connection->getDataSource(kind);
}

void BaseStatement::releaseDataSink(RtDataSink* sink) {
  if (sink == nullptr) return;
  releaseDataSinkOfKind(sink, sink->kind);
}

void BaseStatement::releaseDataSinkOfKind(RtDataSink* sink, uint32_t kind) {
  if (sink == nullptr) return;
  if (usesOwnPool()) pool.returnSink(sink, kind);
  else connection->pool.returnSink(sink, kind);
}

void BaseStatement::releaseDataSource(RtDataSource* source) {
  if (source == nullptr) return;
  if (usesOwnPool()) pool.returnSource(source, source->kind);
  else connection->pool.returnSource(source, source->kind);
}

void BaseStatement::returnDataTransfer(RtDataTransfer* transfer, uint32_t kind) {
  if (transfer == nullptr) return;
  if (usesOwnPool()) pool.returnDataTransfer(transfer, kind);
  else connection->returnDataTransfer(transfer, kind);
}

void BaseStatement::releaseDataTransfer() {
  if (dataTransfer == nullptr) return;
  RtDataTransfer* transfer = dataTransfer;
  dataTransfer = nullptr;
  returnDataTransfer(transfer, dataTransferKind);
}

/* ---- descriptor factories ---- */

int BaseStatement::createIrdDescriptor(BaseDescriptor** out) {
  *out = new DefaultIRDDescriptor(this);
  return *out == nullptr ? 1 : 0;
}

int BaseStatement::createIpdDescriptor(BaseDescriptor** out) {
  *out = new DefaultIPDDescriptor(this);
  return *out == nullptr ? 1 : 0;
}

int BaseStatement::createCofCDescriptor(BaseDescriptor** out) {
  *out = new BaseCofCDescriptor(connection);
  return *out == nullptr ? 1 : 0;
}
