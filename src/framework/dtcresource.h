/*
** dtcresource: the resource a connection enlisted in a distributed transaction hands the
** coordinator.  The coordinator drives the two-phase commit through it (prepare, commit, abort);
** each request is answered at once and runs its XA calls on a thread of its own through the XA
** switch the enlistment loaded, and the outcome goes back through the connection's enlistment.
**
** While a transaction waits for its outcome the connection's gate is closed: a prepare or an
** abort closes it (once per transaction: an abort after a prepare finds it closed by that
** prepare), and it opens exactly once, after the outcome has been reported.  The object's
** threads never outlive it: its destruction waits for every one of them, and the connection
** destroys it before it goes itself.
*/
#ifndef FRAMEWORK_DTCRESOURCE_H
#define FRAMEWORK_DTCRESOURCE_H

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <thread>

#include "hxutilw/rtobject.h"
#include "platform/dtc.h"

class BaseConnection;

class DtcTransactionResource : public DtcResourceAsync, public RtObject {
 public:
  enum : uint32_t { PhasePrepare = 0, PhaseCommit = 1, PhaseAbort = 2 };

  explicit DtcTransactionResource(BaseConnection* connection);
  ~DtcTransactionResource() override;
  DtcTransactionResource(const DtcTransactionResource&) = delete;
  DtcTransactionResource& operator=(const DtcTransactionResource&) = delete;

  /* DtcUnknown.  Release never frees: the connection owns the object. */
  DtcResult QueryInterface(DtcInterface iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;
  /* DtcResourceAsync. */
  DtcResult PrepareRequest(int retaining, uint32_t grfRM, int wantMoniker, int singlePhase) override;
  DtcResult CommitRequest(uint32_t grfRM, void* newUnitOfWork) override;
  DtcResult AbortRequest(void* reason, int retaining, void* newUnitOfWork) override;
  DtcResult TMDown() override;

  /* The XA calls of one request and the report of their outcome (on the request's thread). */
  void runRequest(uint32_t phase);
  /* The coordinator's result for an XA return code. */
  static DtcResult xaCodeToHresult(int code);

  uint32_t referenceCount() const { return references_.load(); }
  int lastCode() const { return lastCode_.load(); }
  /* Whether this transaction holds the connection's gate closed. */
  bool holdsGate();

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  /* Starts runRequest(phase) on a new thread (on this one when no thread can be started). */
  void startRequest(uint32_t phase);
  void takeGate();
  void releaseGate();
  void endTransaction();
  void joinFinished();

  BaseConnection* connection_;
  std::atomic<uint32_t> references_{0};
  std::atomic<int16_t> lastCode_{0};
  std::atomic<uint32_t> phase_{PhasePrepare};
  std::atomic<uint32_t> singlePhase_{0};
  std::mutex gateMutex_;
  bool holdsGate_ = false;  // under gateMutex_
  std::mutex workersMutex_;
  std::list<Worker> workers_;  // under workersMutex_
};

#endif
