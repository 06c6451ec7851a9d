// ScriptedDtc: a distributed transaction coordinator for tests.  Registered for a scope with
// ScopedDtc, it answers the framework's enlistment as the coordinator's single-pipe XA helper
// would (each result can be scripted to fail), hands out transactions whose XIDs it makes, and
// drives the two-phase protocol on the resource each enlistment gave it: commit() sends
// PrepareRequest, waits for PrepareRequestDone, then sends CommitRequest (or AbortRequest when
// the prepare failed) and waits for its outcome; abort() and tmDown() likewise.  Every call it
// receives is recorded by name.  Waits are bounded (kWait); a report that never comes reads as
// kNoReport.
//
// Typical use:
//   crvtest::ScriptedDtc dtc;
//   crvtest::ScopedDtc registered(&dtc);
//   auto* tx = dtc.newTransaction();
//   conn->setConnectAttr(SQL_ATTR_ENLIST_IN_DTC, tx, 0);
//   ... work on the connection ...
//   EXPECT_EQ(dtc.commit(tx).commit, DTC_S_OK);
#ifndef TESTS_SUPPORT_SCRIPTED_DTC_H
#define TESTS_SUPPORT_SCRIPTED_DTC_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dtc.h"

namespace crvtest {

constexpr DtcResult kNoReport = static_cast<DtcResult>(0x7FFFFFFF);
constexpr std::chrono::seconds kWait{20};

class ScriptedDtc;

// A transaction of the scripted coordinator; its XID's global part is its number.
class ScriptedTransaction : public DtcTransaction {
 public:
  explicit ScriptedTransaction(uint32_t number) : number(number) {}
  DtcResult QueryInterface(DtcInterface, void** out) override {
    if (out != nullptr) *out = nullptr;
    return DTC_E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  const uint32_t number;
  std::atomic<uint32_t> references{1};
};

// What the resource reported for one transaction.
struct Outcome {
  DtcResult prepare = kNoReport;
  DtcResult commit = kNoReport;
  DtcResult abort = kNoReport;
};

// The enlistment of one transaction: where the resource reports.
class ScriptedEnlistment : public DtcEnlistment {
 public:
  DtcResult QueryInterface(DtcInterface, void** out) override {
    if (out != nullptr) *out = nullptr;
    return DTC_E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  DtcResult PrepareRequestDone(DtcResult result, void*, void*) override { return report(&Outcome::prepare, result); }
  DtcResult CommitRequestDone(DtcResult result) override { return report(&Outcome::commit, result); }
  DtcResult AbortRequestDone(DtcResult result) override { return report(&Outcome::abort, result); }

  // The reported result of one request, waiting for it at most kWait.
  DtcResult await(DtcResult Outcome::*which) {
    std::unique_lock<std::mutex> lock(mutex);
    reported.wait_for(lock, kWait, [&] { return outcome.*which != kNoReport; });
    return outcome.*which;
  }
  Outcome snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return outcome;
  }
  void forget(DtcResult Outcome::*which) {
    std::lock_guard<std::mutex> lock(mutex);
    outcome.*which = kNoReport;
  }

  std::atomic<uint32_t> references{1};
  DtcResourceAsync* resource = nullptr;
  uint32_t cookie = 0;

 private:
  DtcResult report(DtcResult Outcome::*which, DtcResult result) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      outcome.*which = result;
    }
    reported.notify_all();
    return DTC_S_OK;
  }
  std::mutex mutex;
  std::condition_variable reported;
  Outcome outcome;
};

class ScriptedDtc : public DtcCoordinator, public DtcXaHelperSinglePipe {
 public:
  // ---- the script: what each operation answers (S_OK unless set) ----
  DtcResult managerResult = DTC_S_OK;
  DtcResult rmCreateResult = DTC_S_OK;
  DtcResult convertResult = DTC_S_OK;
  DtcResult enlistResult = DTC_S_OK;

  // ---- DtcCoordinator ----
  DtcResult getTransactionManager(const char*, const char*, DtcInterface iid, void** out) override {
    record("getTransactionManager");
    *out = nullptr;
    if (managerResult != DTC_S_OK) return managerResult;
    if (iid != DtcInterface::XaHelperSinglePipe) return DTC_E_NOINTERFACE;
    AddRef();
    *out = static_cast<DtcXaHelperSinglePipe*>(this);
    return DTC_S_OK;
  }

  // ---- DtcUnknown of the helper ----
  DtcResult QueryInterface(DtcInterface, void** out) override {
    if (out != nullptr) *out = nullptr;
    return DTC_E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++helperReferences; }
  uint32_t Release() override { return --helperReferences; }

  // ---- DtcXaHelperSinglePipe ----
  DtcResult XARMCreate(const char* openString, const char* libraryPath, uint32_t* cookie) override {
    record("XARMCreate");
    std::lock_guard<std::mutex> lock(mutex_);
    lastOpenString = openString != nullptr ? openString : "";
    lastLibraryPath = libraryPath != nullptr ? libraryPath : "";
    if (rmCreateResult != DTC_S_OK) return rmCreateResult;
    *cookie = ++nextCookie_;
    ++liveCookies;
    return DTC_S_OK;
  }
  DtcResult ConvertTridToXID(DtcTransaction* transaction, uint32_t cookie, XID* xid) override {
    record("ConvertTridToXID");
    if (convertResult != DTC_S_OK) return convertResult;
    *xid = xidOf(static_cast<ScriptedTransaction*>(transaction), cookie);
    return DTC_S_OK;
  }
  DtcResult EnlistWithRM(uint32_t cookie, DtcTransaction* transaction, DtcResourceAsync* resource,
                         DtcEnlistment** enlistment) override {
    record("EnlistWithRM");
    *enlistment = nullptr;
    if (enlistResult != DTC_S_OK) return enlistResult;
    std::lock_guard<std::mutex> lock(mutex_);
    auto& slot = enlistments_[transaction];
    slot = std::make_unique<ScriptedEnlistment>();
    slot->resource = resource;
    slot->cookie = cookie;
    resource->AddRef();
    *enlistment = slot.get();
    return DTC_S_OK;
  }
  void ReleaseRMCookie(uint32_t, int) override {
    record("ReleaseRMCookie");
    --liveCookies;
  }

  // ---- the tests' side ----
  ScriptedTransaction* newTransaction() {
    std::lock_guard<std::mutex> lock(mutex_);
    transactions_.push_back(std::make_unique<ScriptedTransaction>(++nextTransaction_));
    return transactions_.back().get();
  }
  // The XID the coordinator gives a transaction's branch of a resource manager.
  static XID xidOf(const ScriptedTransaction* transaction, uint32_t cookie) {
    XID xid{};
    xid.formatID = 0x43525654;
    xid.gtrid_length = 8;
    xid.bqual_length = 4;
    std::memcpy(xid.data, "SCDT", 4);
    std::memcpy(xid.data + 4, &transaction->number, 4);
    std::memcpy(xid.data + 8, &cookie, 4);
    return xid;
  }
  ScriptedEnlistment* enlistmentOf(DtcTransaction* transaction) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = enlistments_.find(transaction);
    return it == enlistments_.end() ? nullptr : it->second.get();
  }
  // Phase one, then phase two as phase one decided.  Read-only and failed prepares get no
  // second request but the abort a failed one needs.
  Outcome commit(DtcTransaction* transaction, bool singlePhase = false) {
    ScriptedEnlistment* e = enlistmentOf(transaction);
    if (e == nullptr) return Outcome{};
    e->resource->PrepareRequest(0, 0, 0, singlePhase ? 1 : 0);
    const DtcResult prepared = e->await(&Outcome::prepare);
    if (prepared == DTC_S_OK) {
      e->resource->CommitRequest(0, nullptr);
      e->await(&Outcome::commit);
    } else if (prepared != DTC_XACT_S_READONLY && prepared != kNoReport) {
      e->resource->AbortRequest(nullptr, 0, nullptr);
      e->await(&Outcome::abort);
    }
    return e->snapshot();
  }
  // Phase one alone: the transaction is left prepared (or whatever the prepare made of it).
  DtcResult prepare(DtcTransaction* transaction, bool singlePhase = false) {
    ScriptedEnlistment* e = enlistmentOf(transaction);
    if (e == nullptr) return kNoReport;
    e->resource->PrepareRequest(0, 0, 0, singlePhase ? 1 : 0);
    return e->await(&Outcome::prepare);
  }
  DtcResult commitPrepared(DtcTransaction* transaction) {
    ScriptedEnlistment* e = enlistmentOf(transaction);
    if (e == nullptr) return kNoReport;
    e->resource->CommitRequest(0, nullptr);
    return e->await(&Outcome::commit);
  }
  DtcResult abort(DtcTransaction* transaction) {
    ScriptedEnlistment* e = enlistmentOf(transaction);
    if (e == nullptr) return kNoReport;
    e->resource->AbortRequest(nullptr, 0, nullptr);
    return e->await(&Outcome::abort);
  }
  DtcResult tmDown(DtcTransaction* transaction) {
    ScriptedEnlistment* e = enlistmentOf(transaction);
    return e == nullptr ? kNoReport : e->resource->TMDown();
  }

  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  void record(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(name);
  }

  std::atomic<int> helperReferences{0};
  std::atomic<int> liveCookies{0};
  std::string lastOpenString;
  std::string lastLibraryPath;

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<std::unique_ptr<ScriptedTransaction>> transactions_;
  std::map<DtcTransaction*, std::unique_ptr<ScriptedEnlistment>> enlistments_;
  uint32_t nextCookie_ = 0;
  uint32_t nextTransaction_ = 0;
};

// Registers a coordinator for a scope.
class ScopedDtc {
 public:
  explicit ScopedDtc(DtcCoordinator* coordinator) { dtcSetCoordinator(coordinator); }
  ~ScopedDtc() { dtcSetCoordinator(nullptr); }
  ScopedDtc(const ScopedDtc&) = delete;
  ScopedDtc& operator=(const ScopedDtc&) = delete;
};

}  // namespace crvtest

#endif  // TESTS_SUPPORT_SCRIPTED_DTC_H
