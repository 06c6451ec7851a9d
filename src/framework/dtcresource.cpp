// dtcresource: the connection's resource in a distributed transaction: the coordinator's
// requests, their XA calls on threads of their own, and the report of each outcome.
#include "framework/dtcresource.h"

#include "framework/baseconn.h"

DtcTransactionResource::DtcTransactionResource(BaseConnection* connection) : connection_(connection) {}

DtcTransactionResource::~DtcTransactionResource() {
  std::list<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    workers.splice(workers.end(), workers_);
  }
  for (Worker& worker : workers) {
    if (!worker.thread.joinable()) continue;
    // A request thread that ends the connection from inside a report cannot wait for itself;
    // it touches nothing of the object after that report.
    if (worker.thread.get_id() == std::this_thread::get_id())
      worker.thread.detach();
    else
      worker.thread.join();
  }
}

/* ---- DtcUnknown ---- */

DtcResult DtcTransactionResource::QueryInterface(DtcInterface iid, void** out) {
  if (out == nullptr) return DTC_E_INVALIDARG;
  *out = nullptr;
  if (iid != DtcInterface::Unknown) return DTC_E_NOINTERFACE;
  *out = static_cast<DtcUnknown*>(this);
  AddRef();
  return DTC_S_OK;
}

uint32_t DtcTransactionResource::AddRef() { return references_.fetch_add(1) + 1; }

uint32_t DtcTransactionResource::Release() {
  uint32_t count = references_.load();
  while (count != 0 && !references_.compare_exchange_weak(count, count - 1)) {
  }
  return count == 0 ? 0 : count - 1;
}

/* ---- the requests ---- */

DtcResult DtcTransactionResource::PrepareRequest(int, uint32_t, int, int singlePhase) {
  takeGate();
  singlePhase_.store(singlePhase != 0 ? 1 : 0);
  phase_.store(PhasePrepare);
  startRequest(PhasePrepare);
  return DTC_S_OK;
}

DtcResult DtcTransactionResource::CommitRequest(uint32_t, void*) {
  // The gate the prepare closed stays closed until the commit's outcome is out.
  phase_.store(PhaseCommit);
  startRequest(PhaseCommit);
  return DTC_S_OK;
}

DtcResult DtcTransactionResource::AbortRequest(void*, int, void*) {
  // After a prepare the gate is this transaction's already; it is not taken twice.
  takeGate();
  phase_.store(PhaseAbort);
  startRequest(PhaseAbort);
  return DTC_S_OK;
}

DtcResult DtcTransactionResource::TMDown() { return DTC_S_OK; }

void DtcTransactionResource::startRequest(uint32_t phase) {
  joinFinished();
  Worker* worker = nullptr;
  try {
    std::lock_guard<std::mutex> lock(workersMutex_);
    workers_.emplace_back();
    worker = &workers_.back();
    worker->thread = std::thread([this, worker, phase] {
      runRequest(phase);
      worker->done.store(true);
    });
    return;
  } catch (...) {
    // No thread (or no room to keep one): the request runs here, as it must run somewhere.
  }
  if (worker != nullptr) {
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end(); ++it)
      if (&*it == worker) {
        workers_.erase(it);
        break;
      }
  }
  runRequest(phase);
}

void DtcTransactionResource::joinFinished() {
  std::list<Worker> finished;
  {
    std::lock_guard<std::mutex> lock(workersMutex_);
    for (auto it = workers_.begin(); it != workers_.end();) {
      auto next = std::next(it);
      if (it->done.load() && it->thread.get_id() != std::this_thread::get_id())
        finished.splice(finished.end(), workers_, it);
      it = next;
    }
  }
  for (Worker& worker : finished)
    if (worker.thread.joinable()) worker.thread.join();
}

/* ---- the gate ---- */

void DtcTransactionResource::takeGate() {
  if (connection_->transactionLock.lockingOff()) return;
  std::lock_guard<std::mutex> lock(gateMutex_);
  if (holdsGate_) return;
  connection_->dtcGate.close();
  holdsGate_ = true;
}

void DtcTransactionResource::releaseGate() {
  std::lock_guard<std::mutex> lock(gateMutex_);
  if (!holdsGate_) return;
  holdsGate_ = false;
  connection_->dtcGate.open();
}

bool DtcTransactionResource::holdsGate() {
  std::lock_guard<std::mutex> lock(gateMutex_);
  return holdsGate_;
}

/* ---- the XA work ---- */

DtcResult DtcTransactionResource::xaCodeToHresult(int code) {
  if (code >= XA_RBBASE && code <= XA_RBEND) return DTC_E_UNEXPECTED;
  switch (code) {
    case XA_OK:
    case XA_NOMIGRATE: return DTC_S_OK;
    case XA_RDONLY: return DTC_XACT_S_READONLY;
    case XA_HEURRB: return DTC_XACT_E_HEURISTICABORT;
    case XA_HEURCOM: return DTC_XACT_E_HEURISTICCOMMIT;
    case XA_HEURMIX: return DTC_XACT_E_HEURISTICDAMAGE;
    case XA_HEURHAZ: return DTC_XACT_E_HEURISTICDANGER;
    case XAER_NOTA: return DTC_XACT_E_NOTRANSACTION;
    case XAER_PROTO: return DTC_XACT_E_PROTOCOL;
    case XAER_DUPID: return DTC_XACT_E_DUPLICATE_TRANSID;
    // XA_RETRY, XAER_INVAL, XAER_OUTSIDE, XAER_RMERR, XAER_RMFAIL, XAER_ASYNC and anything
    // unknown: the branch's state is not what the coordinator asked for.
    default: return DTC_XACT_E_RM_FAILURE;
  }
}

void DtcTransactionResource::runRequest(uint32_t phase) {
  xa_switch_t* xa = BaseConnection::getDtcXaSwitch();
  // Held for the report: once the transaction has ended the connection may let its enlistment
  // go at any time.
  auto* enlistment = static_cast<DtcEnlistment*>(connection_->enlistedResource);
  if (enlistment != nullptr) enlistment->AddRef();
  XID* xid = &connection_->dtcXid;
  const int rmid = connection_->dtcRmid;
  auto call = [&](int (*entry)(XID*, int, long), long flags) {
    const int code = xa != nullptr && entry != nullptr ? entry(xid, rmid, flags) : XAER_RMFAIL;
    lastCode_.store(static_cast<int16_t>(code));
    return code;
  };
  switch (phase) {
    case PhasePrepare: {
      int code = call(xa != nullptr ? xa->xa_end_entry : nullptr, TMSUCCESS);
      // A branch that could not be ended is reported as it stands, not as the prepare that
      // would follow it.
      const bool ended = code == XA_OK || code == XA_NOMIGRATE;
      if (ended && singlePhase_.load() == 0) code = call(xa != nullptr ? xa->xa_prepare_entry : nullptr, TMNOFLAGS);
      // Read-only: nothing is left to commit or abort.
      if (code == XA_RDONLY) endTransaction();
      if (enlistment != nullptr) enlistment->PrepareRequestDone(xaCodeToHresult(code), nullptr, nullptr);
      break;
    }
    case PhaseCommit: {
      DtcResult result = DTC_S_OK;
      if (lastCode_.load() != XA_RDONLY) {
        const long flags = singlePhase_.load() != 0 ? TMONEPHASE : TMNOFLAGS;
        result = xaCodeToHresult(call(xa != nullptr ? xa->xa_commit_entry : nullptr, flags));
      }
      endTransaction();
      if (enlistment != nullptr) enlistment->CommitRequestDone(result);
      break;
    }
    default: {
      connection_->onDtcAbort();
      call(xa != nullptr ? xa->xa_end_entry : nullptr, TMSUCCESS);
      const int code = call(xa != nullptr ? xa->xa_rollback_entry : nullptr, TMNOFLAGS);
      endTransaction();
      if (enlistment != nullptr) enlistment->AbortRequestDone(xaCodeToHresult(code));
      break;
    }
  }
  if (enlistment != nullptr) enlistment->Release();
}

void DtcTransactionResource::endTransaction() {
  connection_->noDtcTransactionActive.store(1);
  connection_->onDtcTransactionEnd();
  releaseGate();
}
