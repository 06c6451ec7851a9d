/*
** dtc: the distributed transaction coordinator's interfaces, as the driver framework uses them.
** Linux has no MS DTC; these abstract classes carry exactly the operations the framework's
** enlistment and its transaction-resource object call: the transaction object an application
** enlists with, the coordinator's XA helper (the single-pipe kind, which maps a transaction to an
** X/Open XID and enlists a resource of ours), the enlistment through which outcomes are reported,
** and the resource callbacks the coordinator drives the two-phase commit with.  A coordinator is
** registered process-wide with dtcSetCoordinator; by default none is, and every enlistment fails
** as it does on a machine where the coordinator cannot be reached.
**
** Result codes keep the coordinator's HRESULT values: 0 success, negative failures.
*/
#ifndef PLATFORM_DTC_H
#define PLATFORM_DTC_H

#include <cstdint>

#include "platform/xa.h"

typedef int32_t DtcResult;

enum : DtcResult {
  DTC_S_OK = 0,
  DTC_E_UNEXPECTED = static_cast<DtcResult>(0x8000FFFFu),
  DTC_E_NOINTERFACE = static_cast<DtcResult>(0x80004002u),
  DTC_E_INVALIDARG = static_cast<DtcResult>(0x80070057u),
  DTC_E_FAIL = static_cast<DtcResult>(0x80004005u),
  DTC_XACT_S_READONLY = static_cast<DtcResult>(0x0004D002u),
  DTC_XACT_E_HEURISTICABORT = static_cast<DtcResult>(0x8004D004u),
  DTC_XACT_E_HEURISTICCOMMIT = static_cast<DtcResult>(0x8004D005u),
  DTC_XACT_E_HEURISTICDAMAGE = static_cast<DtcResult>(0x8004D006u),
  DTC_XACT_E_HEURISTICDANGER = static_cast<DtcResult>(0x8004D007u),
  DTC_XACT_E_NOTRANSACTION = static_cast<DtcResult>(0x8004D00Eu),
  DTC_XACT_E_PROTOCOL = static_cast<DtcResult>(0x8004D105u),
  DTC_XACT_E_RM_FAILURE = static_cast<DtcResult>(0x8004D106u),
  DTC_XACT_E_DUPLICATE_TRANSID = static_cast<DtcResult>(0x8004D10Bu),
};

/* The interfaces a QueryInterface or the coordinator's look-up may ask for. */
enum class DtcInterface : uint32_t {
  Unknown = 0,            // IUnknown
  TransactionResource,    // ITransactionResourceAsync
  XaHelperSinglePipe,     // IDtcToXaHelperSinglePipe
};

/* IUnknown: reference counting and interface look-up. */
class DtcUnknown {
 public:
  virtual DtcResult QueryInterface(DtcInterface iid, void** out) = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  virtual ~DtcUnknown() = default;
};

/* ITransaction: the application's transaction.  The framework only hands it on. */
class DtcTransaction : public DtcUnknown {};

/* ITransactionEnlistmentAsync: where a resource reports the outcome of each request. */
class DtcEnlistment : public DtcUnknown {
 public:
  virtual DtcResult PrepareRequestDone(DtcResult result, void* moniker, void* reason) = 0;
  virtual DtcResult CommitRequestDone(DtcResult result) = 0;
  virtual DtcResult AbortRequestDone(DtcResult result) = 0;
};

/* ITransactionResourceAsync: the requests the coordinator sends an enlisted resource.  Each
** answers at once; the outcome goes to the enlistment later. */
class DtcResourceAsync : public DtcUnknown {
 public:
  virtual DtcResult PrepareRequest(int retaining, uint32_t grfRM, int wantMoniker, int singlePhase) = 0;
  virtual DtcResult CommitRequest(uint32_t grfRM, void* newUnitOfWork) = 0;
  virtual DtcResult AbortRequest(void* reason, int retaining, void* newUnitOfWork) = 0;
  virtual DtcResult TMDown() = 0;
};

/* IDtcToXaHelperSinglePipe: registers an XA resource manager with the coordinator, maps a
** transaction to the XID of its branch, and enlists a resource with the transaction. */
class DtcXaHelperSinglePipe : public DtcUnknown {
 public:
  virtual DtcResult XARMCreate(const char* openString, const char* libraryPath, uint32_t* cookie) = 0;
  virtual DtcResult ConvertTridToXID(DtcTransaction* transaction, uint32_t cookie, XID* xid) = 0;
  virtual DtcResult EnlistWithRM(uint32_t cookie, DtcTransaction* transaction, DtcResourceAsync* resource,
                                 DtcEnlistment** enlistment) = 0;
  virtual void ReleaseRMCookie(uint32_t cookie, int normal) = 0;
};

/* The coordinator's entry (DtcGetTransactionManager): the interface iid of the transaction
** manager on host (null: this machine) under tmName (null: the default), with one reference for
** the caller, into *out. */
class DtcCoordinator {
 public:
  virtual DtcResult getTransactionManager(const char* host, const char* tmName, DtcInterface iid, void** out) = 0;

 protected:
  virtual ~DtcCoordinator() = default;
};

/* The process's coordinator: null (the default) when none is registered.  The registration is
** the caller's; it must outlive every enlistment made while it is set. */
DtcCoordinator* dtcCoordinator();
void dtcSetCoordinator(DtcCoordinator* coordinator);

#endif
