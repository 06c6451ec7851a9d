// basestmt: the statement's link to its connection and the defaults of the operations the
// statement core fills.
#include "framework/basestmt.h"

#include "framework/baseconn.h"
#include "framework/fwmsg.h"

// The statement list is walked under the connection lock by a descriptor that detaches, and
// statements of one connection come and go on several threads: link and unlink under it too.
BaseStatement::BaseStatement(BaseConnection* owner) : connection(owner), diagnostics(owner) {
  if (connection == nullptr) return;
  RtCritSecGuard guard(connection->connectionLock);
  connection->statements.append(this);
}

BaseStatement::~BaseStatement() {
  releaseDataTransfer();
  if (connection == nullptr) return;
  RtCritSecGuard guard(connection->connectionLock);
  connection->statements.remove(this);
}

int BaseStatement::closeStatement(int) {
  // The statement core closes the cursor and the server statement; here only the state moves.
  state = StateAllocated;
  return 0;
}

int BaseStatement::closeCursor() {
  if (state >= StateExecuted) state = StatePrepared;
  return 0;
}

void BaseStatement::markForReprepare() {
  needsReprepare = 1;
  state = StatePrepared;
}

int BaseStatement::setStmtAttrCore(SQLINTEGER, SQLPOINTER, SQLINTEGER) { return 0; }

void BaseStatement::releaseDataTransfer() {
  if (dataTransfer == nullptr) return;
  RtDataTransfer* transfer = dataTransfer;
  dataTransfer = nullptr;
  // THREADSAFE connections give statements pools of their own.
  if (connection == nullptr || connection->threadModel == BaseConnection::ThreadSafe) pool.returnDataTransfer(transfer, dataTransferKind);
  else connection->returnDataTransfer(transfer, dataTransferKind);
}

void BaseStatement::releaseDataSinkOfKind(RtDataSink* sink, uint32_t kind) {
  if (sink == nullptr) return;
  if (connection == nullptr || connection->threadModel == BaseConnection::ThreadSafe) pool.returnSink(sink, kind);
  else connection->pool.returnSink(sink, kind);
}

int BaseStatement::countResultColumns() { return 0; }

int BaseStatement::getDriverColAttribute(SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
  raiseState(FW_STATE_HY091);
  return 1;
}
