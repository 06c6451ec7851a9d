// dtcenlist: a connection's enlistment in a distributed transaction of the coordinator, mapped
// onto the driver's X/Open XA resource manager: the driver library's switch is loaded once per
// process, each connection opens XA once with an rmid of its own, starts the branch of every
// transaction it enlists in, and hands the coordinator a transaction-resource object that ends
// the branch when the coordinator decides.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "framework/baseconn.h"
#include "framework/basestmt.h"
#include "framework/dtcresource.h"
#include "framework/fwmsg.h"
#include "hxutilw/basediag.h"
#include "platform/dtc.h"
#include "ram/ramalloc.h"

namespace {

// The resource-manager counter and the loading of the switch, for the whole process.
RtCritSec& resourceManagerLock() {
  static RtCritSec* lock = new RtCritSec();
  return *lock;
}
int resourceManagerCounter = 0;            // under resourceManagerLock
void* xaLibrary = nullptr;                 // under resourceManagerLock; never unloaded
std::atomic<xa_switch_t*> xaSwitch{nullptr};  // written under resourceManagerLock

constexpr uint32_t kRetryStepMs = 100;

int postGeneral(uint16_t messageId) {
  raiseStateMsg(RT_STATE_HY000, messageId);
  return 1;
}

// Whether path names the running program (a program that carries the driver linked in).
bool namesThisProgram(const char* path) {
  char self[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = 0;
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr) return false;
  const bool same = std::strcmp(resolved, self) == 0;
  std::free(resolved);
  return same;
}

// The driver library's switch, loaded once; under resourceManagerLock.  0, or 1 after posting.
int loadXaSwitch(const char* libraryPath) {
  if (xaSwitch.load() != nullptr) return 0;
  if (xaLibrary == nullptr) {
    void* library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
    // A program is not loaded a second time; its own exports serve.
    if (library == nullptr && namesThisProgram(libraryPath)) library = dlopen(nullptr, RTLD_NOW);
    if (library == nullptr) return postGeneral(FW_MSG_DTC_XA_LIBRARY);
    xaLibrary = library;
  }
  auto entry = reinterpret_cast<GetXaSwitchFunction>(dlsym(xaLibrary, "GetXaSwitch"));
  xa_switch_t* loaded = nullptr;
  if (entry == nullptr || entry(0, &loaded) != 0 || loaded == nullptr) return postGeneral(FW_MSG_DTC_XA_LIBRARY);
  xaSwitch.store(loaded);
  return 0;
}

// The texts getXaOpenInfo gave; the open string holds passwords and is wiped before it goes.
struct OpenInfo {
  char* openString = nullptr;
  char* libraryPath = nullptr;
  ~OpenInfo() { release(); }
  void release() {
    if (openString != nullptr) {
      volatile char* p = openString;
      while (*p != 0) *p++ = 0;
    }
    ramFree(openString);
    ramFree(libraryPath);
    openString = nullptr;
    libraryPath = nullptr;
  }
};

}  // namespace

xa_switch_t* BaseConnection::getDtcXaSwitch() { return xaSwitch.load(); }

DtcTransactionResource* BaseConnection::createDtcResource() {
  // The allocator reports out of memory itself.
  return new DtcTransactionResource(this);
}

void BaseConnection::destroyDtcResource() {
  auto* resource = static_cast<DtcTransactionResource*>(dtcResource);
  dtcResource = nullptr;
  if (resource == nullptr) return;
  resource->Release();
  delete static_cast<RtObject*>(resource);
}

void BaseConnection::releaseDtcEnlistment() {
  destroyDtcResource();
  if (enlistedResource != nullptr) static_cast<DtcEnlistment*>(enlistedResource)->Release();
  enlistedResource = nullptr;
  if (dtcHelper != nullptr) static_cast<DtcXaHelperSinglePipe*>(dtcHelper)->Release();
  dtcHelper = nullptr;
}

int BaseConnection::passDtcGate() {
  if (dtcGate.pass(enlistRetryTimeout)) return 0;
  raiseState(FW_STATE_25000);
  return 1;
}

int BaseConnection::enlistInDtc(void* transactionArgument) {
  auto* transaction = static_cast<DtcTransaction*>(transactionArgument);
  const bool enlisting = transaction != nullptr;
  // A transaction still waiting for its outcome ends first.
  if (enlistmentState == 1) {
    uint32_t waited = 0;
    while (noDtcTransactionActive.load() == 0) {
      if (waited >= enlistRetryTimeout) {
        raiseState(FW_STATE_25000);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(kRetryStepMs));
      waited += kRetryStepMs;
    }
  }

  xa_switch_t* xa = xaSwitch.load();
  if (!enlisting && enlistmentState == 0) {
    if (dtcOperation != SQL_API_SQLDISCONNECT) return 0;
    // The disconnect closes what an earlier enlistment left open.
    int rc = 0;
    if (dtcRmid != 0 && xa != nullptr && xa->xa_close_entry(const_cast<char*>(""), dtcRmid, TMNOFLAGS) != XA_OK) {
      postGeneral(FW_MSG_DTC_UNENLIST_FAILED);
      postGeneral(FW_MSG_DTC_ENLIST_FAILED);
      rc = 1;
    }
    auto* helper = static_cast<DtcXaHelperSinglePipe*>(dtcHelper);
    if (helper != nullptr && dtcHasCookie) helper->ReleaseRMCookie(dtcCookie, 1);
    destroyDtcResource();
    if (helper != nullptr) helper->Release();
    dtcHelper = nullptr;
    if (rc == 0) dtcOperation = 0;
    dtcRmid = 0;
    dtcCookie = 0;
    dtcHasCookie = 0;
    return rc;
  }

  // The driver of this system asks for the single-pipe helper on the caller's thread; the
  // mapper helper and a dedicated worker thread are not offered here.
  if (!(flagsA & TransactionLockWhileEnlisted) || (flagsB & 0x1)) {
    raiseState(RT_STATE_HYC00);
    return 1;
  }

  DtcCoordinator* coordinator = dtcCoordinator();
  if (coordinator == nullptr) {
    postGeneral(FW_MSG_DTC_NO_COORDINATOR);
    enlistmentState = 0;
    return 1;
  }

  OpenInfo info;
  bool holdsRmLock = false;
  int counter = 0;
  if (enlisting) {
    enlistedTransaction = transaction;
    resourceManagerLock().enter();
    holdsRmLock = true;
    counter = ++resourceManagerCounter;
  }
  auto leaveRmLock = [&] {
    if (holdsRmLock) resourceManagerLock().leave();
    holdsRmLock = false;
  };

  if (getXaOpenInfo(&info.openString, &info.libraryPath) != 0 || info.openString == nullptr ||
      info.libraryPath == nullptr) {
    leaveRmLock();
    raiseState(RT_STATE_HYC00);
    enlistmentState = 0;
    return 1;
  }

  auto* helper = static_cast<DtcXaHelperSinglePipe*>(dtcHelper);
  auto* enlistment = static_cast<DtcEnlistment*>(enlistedResource);
  // The failure steps, each going on to the next: end the branch, close XA, give the
  // resource manager back, report.
  enum { FailEnd, FailClose, FailRelease, FailReport };
  auto fail = [&](int from) -> int {
    xa = xaSwitch.load();
    if (from <= FailEnd && xa != nullptr) xa->xa_end_entry(&dtcXid, dtcRmid, TMSUCCESS);
    if (from <= FailClose && xa != nullptr && dtcRmid != 0) xa->xa_close_entry(info.openString, dtcRmid, TMNOFLAGS);
    if (from <= FailRelease) {
      if (helper != nullptr && dtcHasCookie) helper->ReleaseRMCookie(dtcCookie, 1);
      dtcCookie = 0;
      dtcHasCookie = 0;
      destroyDtcResource();
      dtcRmid = 0;
    }
    leaveRmLock();
    postGeneral(FW_MSG_DTC_ENLIST_FAILED);
    if (helper != nullptr) helper->Release();
    dtcHelper = nullptr;
    std::memset(&dtcXid, 0, sizeof dtcXid);
    enlistmentState = 0;
    return 1;
  };

  if (enlistmentState == 0 && dtcRmid == 0) {
    if (helper == nullptr) {
      void* found = nullptr;
      if (coordinator->getTransactionManager(nullptr, nullptr, DtcInterface::XaHelperSinglePipe, &found) != DTC_S_OK ||
          found == nullptr) {
        postGeneral(FW_MSG_DTC_NO_COORDINATOR);
        return fail(FailReport);
      }
      helper = static_cast<DtcXaHelperSinglePipe*>(found);
      dtcHelper = helper;
    }
    if (xaSwitch.load() == nullptr) {
      // Loaded under the resource-manager lock; an un-enlisting call never gets here.
      if (loadXaSwitch(info.libraryPath) != 0) return fail(FailReport);
    }
    xa = xaSwitch.load();
    if (beforeXaOpen() != 0) return fail(FailReport);
    if (xa->xa_open_entry(info.openString, counter, TMNOFLAGS) != XA_OK) {
      postGeneral(FW_MSG_DTC_XA_OPEN);
      return fail(FailReport);
    }
    dtcRmid = counter;
    leaveRmLock();
    // XA is open from here: a failure closes it again, so that no resource manager is left
    // behind on the connection's session.
    if (afterXaOpen() != 0) return fail(FailClose);
    uint32_t cookie = 0;
    if (helper->XARMCreate(info.openString, info.libraryPath, &cookie) != DTC_S_OK) {
      postGeneral(FW_MSG_DTC_RM_CREATE);
      return fail(FailClose);
    }
    dtcCookie = cookie;
    dtcHasCookie = 1;
  } else {
    leaveRmLock();
  }
  xa = xaSwitch.load();

  if (enlisting) {
    if (helper == nullptr || xa == nullptr) {
      postGeneral(FW_MSG_DTC_NO_COORDINATOR);
      return fail(FailClose);
    }
    for (RtListNode* node = statements.tail != nullptr ? statements.tail->next : nullptr; node != nullptr;) {
      RtListNode* next = node == statements.tail ? nullptr : node->next;
      if (static_cast<BaseStatement*>(node)->resetStatement(0, 0) != 0) return fail(FailClose);
      node = next;
    }
    XID xid = {};
    if (helper->ConvertTridToXID(transaction, dtcCookie, &xid) != DTC_S_OK) {
      postGeneral(FW_MSG_DTC_TRANSLATE_XID);
      return fail(FailClose);
    }
    dtcXid = xid;
    if (xa->xa_start_entry(&dtcXid, dtcRmid, TMNOFLAGS) != XA_OK) {
      postGeneral(FW_MSG_DTC_XA_START);
      return fail(FailClose);
    }
    if (dtcResource == nullptr) {
      auto* made = createDtcResource();
      if (made == nullptr) return fail(FailEnd);
      dtcResource = made;
      // The connection's own reference, given back when it destroys the object.
      if (made->AddRef() == 0) {
        postGeneral(FW_MSG_DTC_ENLIST_RM);
        return fail(FailEnd);
      }
    }
    auto* resource = static_cast<DtcTransactionResource*>(dtcResource);
    DtcEnlistment* made = nullptr;
    if (helper->EnlistWithRM(dtcCookie, transaction, resource, &made) != DTC_S_OK || made == nullptr) {
      postGeneral(FW_MSG_DTC_ENLIST_RM);
      return fail(FailEnd);
    }
    enlistedResource = made;
    if (afterDtcEnlist() != 0) {
      made->Release();
      enlistedResource = nullptr;
      return fail(FailEnd);
    }
    noDtcTransactionActive.store(0);
    enlistmentState = 1;
    return 0;
  }

  // Un-enlisting.
  if (enlistment != nullptr) enlistment->Release();
  enlistedResource = nullptr;
  if (onDtcUnenlist() != 0) return fail(FailReport);
  if (dtcOperation == SQL_API_SQLDISCONNECT) {
    if (xa != nullptr && xa->xa_close_entry(info.openString, dtcRmid, TMNOFLAGS) != XA_OK) {
      postGeneral(FW_MSG_DTC_UNENLIST_FAILED);
      return fail(FailRelease);
    }
    if (helper != nullptr && dtcHasCookie) helper->ReleaseRMCookie(dtcCookie, 1);
    destroyDtcResource();
  }
  enlistmentState = 0;
  std::memset(&dtcXid, 0, sizeof dtcXid);
  if (dtcOperation == SQL_API_SQLDISCONNECT) {
    dtcOperation = 0;
    dtcRmid = 0;
    dtcCookie = 0;
    dtcHasCookie = 0;
    if (helper != nullptr) helper->Release();
    dtcHelper = nullptr;
  }
  return 0;
}
