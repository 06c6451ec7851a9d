/*
** drvxa: the switch, the list of open resource managers and their XA verbs (see drvxa.h).
**
** Every entry point but xa_complete runs under the XA lock, and so do the verbs it forwards: one
** XA request is outstanding at a time in the process.  The lock also guards the parked
** connections, one slot per thread, so that two threads enlisting at once each adopt their own.
** No entry point posts an ODBC diagnostic: failures are written to the client-core log with the
** origin "ODBC XA", the open string shown with its password fields empty.
*/
#include <pthread.h>

#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>

#include "VOCV/voattrl.h"
#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvglue.h"
#include "driver/drvxa.h"
#include "hxutilw/rtcritsec.h"
#include "ram/ramalloc.h"
#include "vobb/strmlib.h"
#include "voccore/ccreq.h"
#include "voccore/ktapi.h"
#include "voccore/voadmclt.h"

// The client core's transaction id is the X/Open XID under another name.
static_assert(sizeof(XID) == sizeof(STRM_Xid), "XID layout");
static_assert(offsetof(XID, formatID) == offsetof(STRM_Xid, formatID), "XID layout");
static_assert(offsetof(XID, gtrid_length) == offsetof(STRM_Xid, gtrid_length), "XID layout");
static_assert(offsetof(XID, bqual_length) == offsetof(STRM_Xid, bqual_length), "XID layout");
static_assert(offsetof(XID, data) == offsetof(STRM_Xid, data), "XID layout");
static_assert(XIDDATASIZE == STRM_XID_DATA_SIZE, "XID layout");

namespace {

constexpr char kOrigin[] = "ODBC XA";
constexpr int32_t kAttrUid = 3000, kAttrPwd = 3001, kAttrHuid = 3002, kAttrHpwd = 3003, kAttrDbUid = 3005,
                  kAttrDbPwd = 3006, kAttrCatalog = 36;
constexpr size_t kPasswordBuffer = 256;  // a decoded password is at most 254 bytes

// Never destroyed (an entry point may run from an exit handler of the application) and never
// allocated (the first entry may meet an allocation failure and must still lock).
RtCritSec& xaLock() {
  alignas(RtCritSec) static unsigned char storage[sizeof(RtCritSec)];
  static RtCritSec* lock = ::new (static_cast<void*>(storage)) RtCritSec();
  return *lock;
}

struct ParkedSlot {
  CorvantisConnection* connection;  // null once the connection went
  ParkedSlot* next;
};

class XaObject;
XaObject* listHead = nullptr;     // under the XA lock
ParkedSlot* parkedHead = nullptr;  // under the XA lock

bool requestFailed(int32_t rc) { return rc >= int32_t(LAMBIC_ERROR); }

// A flag word of the standard's 32 bits as the client core carries it; false when wider.
bool flagsOf(long flags, int32_t* out) {
  const unsigned long bits = static_cast<unsigned long>(flags);
  if ((bits >> 31 >> 1) != 0) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(bits));
  return true;
}

const STRM_Xid* coreXid(const XID* xid) { return reinterpret_cast<const STRM_Xid*>(xid); }

// The trace of one failure: the operation, the open string without its passwords, the failing
// step, for a verb its XA code; then the diagnostics of the handle that failed (0: none).
void trace(const char* operation, const char* keptOpenString, const char* step, const int32_t* xaCode,
           uint16_t handle, uint16_t level) {
  KTLogMessage(kOrigin, operation);
  KTLogMessage(kOrigin, keptOpenString != nullptr ? keptOpenString : "");
  KTLogMessage(kOrigin, step);
  if (xaCode != nullptr) {
    char line[64];
    std::snprintf(line, sizeof line, "XA Return Code: %ld", static_cast<long>(*xaCode));
    KTLogMessage(kOrigin, line);
  }
  if (handle != 0) dumpServerDiagnostics(kOrigin, handle, level);
}

struct AttrList {
  VORN_AttrList* p = nullptr;
  AttrList() = default;
  AttrList(const AttrList&) = delete;
  AttrList& operator=(const AttrList&) = delete;
  ~AttrList() { VORN_AttrList_Destroy(p); }
};

// A UTF-16 copy of a field for the session's settings; null when out of memory.
char16_t* wideField(const char* text) {
  const size_t n = std::strlen(text);
  auto* out = static_cast<char16_t*>(ramAlloc((n + 1) * sizeof(char16_t)));
  if (out == nullptr) return nullptr;
  const uint32_t units = n == 0 ? 0 : utf8ToUtf16(out, uint32_t(n), text, uint32_t(n));
  out[units] = 0;
  return out;
}

void wipeFreeWide(char16_t* text) {
  if (text == nullptr) return;
  volatile char16_t* p = text;
  while (*p != 0) *p++ = 0;
  ramFree(text);
}

class XaObject {
 public:
  uint16_t sessionHandle = 0;
  uint16_t logonHandle = 0;
  char* openString = nullptr;  // the xa_info given to xa_open, its password fields emptied
  int32_t rmid = 0;
  CorvantisConnection* adopted = nullptr;
  XaObject* next = nullptr;

  static void* operator new(size_t size) noexcept { return ramAllocZeroed(size); }
  static void operator delete(void* block) noexcept { ramFree(block); }
  XaObject() = default;
  XaObject(const XaObject&) = delete;
  XaObject& operator=(const XaObject&) = delete;
  ~XaObject() {
    drvXaWipeFree(openString);
    if (adopted == nullptr) releaseSession();
  }

  int open(const char* info, int id, int32_t flags);
  int close(int32_t flags);
  int branchVerb(int32_t (*verb)(uint16_t, const STRM_Xid*, int32_t, int32_t, int32_t*), const char* operation,
                 const char* step, const XID* xid, int32_t flags);
  int recover(XID* xids, int32_t count, int32_t flags);

 private:
  void releaseSession() {
    if (logonHandle != 0) KTLogoff(logonHandle);
    if (sessionHandle != 0) KTDisconnect(sessionHandle);
    logonHandle = 0;
    sessionHandle = 0;
  }
  int openSession(char* fields[DRV_XA_FIELD_COUNT]);
  // The verb's result: the server's XA code, or XAER_RMERR for a request that failed (traced).
  int verbResult(int32_t rc, int32_t code, const char* operation, const char* step) {
    if (!requestFailed(rc) && code >= 0) return code;
    const int32_t result = requestFailed(rc) ? XAER_RMERR : code;
    trace(operation, openString, step, &result, logonHandle, DRV_LEVEL_LOGON);
    return result;
  }
};

// Adds a non-empty field as a string attribute; false when that failed (traced by the caller).
bool addField(VORN_AttrList** list, int32_t id, const char* value) {
  if (value[0] == '\0') return true;
  return VORN_AttrList_AddString(list, id, value) != nullptr;
}

int XaObject::openSession(char* fields[DRV_XA_FIELD_COUNT]) {
  constexpr const char* kOp = "XaObject::open";
  // Passwords in the stored form are decoded as the connect decodes them.
  char passwords[3][kPasswordBuffer] = {};
  const uint32_t passwordFields[3] = {DRV_XA_FIELD_PASSWORD, DRV_XA_FIELD_HOST_PASSWORD, DRV_XA_FIELD_DB_PASSWORD};
  int result = XAER_RMERR;
  const char* failedStep = nullptr;
  char16_t* wide[6] = {};
  do {
    for (int i = 0; i < 3; ++i) {
      const char* p = fields[passwordFields[i]];
      if (decodeStoredPassword(p, uint32_t(std::strlen(p)), passwords[i]) < 0) failedStep = "Password not readable";
    }
    if (failedStep != nullptr) break;
    AttrList security;
    if (VORN_AttrList_Create(&security.p) != 0) {
      failedStep = "VORN_AttrList_Create failed";
      break;
    }
    if (!addField(&security.p, kAttrUid, fields[DRV_XA_FIELD_LOGON_ID])) failedStep = "VORN_AttrList_AddString failed(kVOSEC_ATTRIB_UID)";
    else if (!addField(&security.p, kAttrPwd, passwords[0])) failedStep = "VORN_AttrList_AddString failed(kVOSEC_ATTRIB_PWD)";
    else if (!addField(&security.p, kAttrHuid, fields[DRV_XA_FIELD_HOST_LOGON_ID])) failedStep = "VORN_AttrList_AddString failed(kVOSEC_ATTRIB_HUID)";
    else if (!addField(&security.p, kAttrHpwd, passwords[1])) failedStep = "VORN_AttrList_AddString failed(kVOSEC_ATTRIB_HPWD)";
    if (failedStep != nullptr) break;
    const uint32_t wideFields[6] = {DRV_XA_FIELD_HOST, DRV_XA_FIELD_PORT, DRV_XA_FIELD_SERVER_DATA_SOURCE,
                                    DRV_XA_FIELD_DISTINGUISHED_NAME, DRV_XA_FIELD_OBJECT_KEY,
                                    DRV_XA_FIELD_OPERATION_TARGET};
    for (int i = 0; i < 6 && failedStep == nullptr; ++i)
      if ((wide[i] = wideField(fields[wideFields[i]])) == nullptr) failedStep = "Allocate work buffer failed";
    if (failedStep != nullptr) break;
    // Empty object key and operation target count as absent.
    const char16_t* objectKey = wide[4][0] != 0 ? wide[4] : nullptr;
    const char16_t* target = wide[5][0] != 0 ? wide[5] : nullptr;
    const int opened = MakeCorvantisConnection(&sessionHandle, 0, &security.p, wide[0], wide[1], wide[2],
                                               std::strcmp(fields[DRV_XA_FIELD_USE_LDAP], "1") == 0, wide[3],
                                               objectKey, target, 0, nullptr,
                                               std::strcmp(fields[DRV_XA_FIELD_ENCRYPTED], "1") == 0, 3, 0);
    if (opened != 0) {
      failedStep = "MakeCorvantisConnection";
      break;
    }
    // The server must speak administration for XA to be there.
    VOADMCLT_Admin* admin = nullptr;
    if (VOADMCLT_Admin_Create(&admin) != 0 || admin == nullptr) {
      failedStep = "point 1";
      break;
    }
    const int32_t adminOpened = VOADMCLT_Admin_Open(admin, sessionHandle, 1);
    VOADMCLT_Admin_Destroy(admin);
    if (adminOpened != 0) {
      failedStep = "point 2";
      break;
    }
    AttrList logon;
    if (VORN_AttrList_Create(&logon.p) != 0) {
      failedStep = "VORN_AttrList_Create failed";
      break;
    }
    if (!addField(&logon.p, kAttrUid, fields[DRV_XA_FIELD_LOGON_ID])) failedStep = "VORN_AttrList_AddString failed(kVOSEC_ATTRIB_UID)";
    else if (!addField(&logon.p, kAttrPwd, passwords[0])) failedStep = "VORN_AttrList_AddString failed(kVOSEC_ATTRIB_PWD)";
    else if (!addField(&logon.p, kAttrDbUid, fields[DRV_XA_FIELD_DB_LOGON_ID])) failedStep = "VORN_AttrList_AddString failed(kVOSEC_ATTRIB_DBUID)";
    else if (!addField(&logon.p, kAttrDbPwd, passwords[2])) failedStep = "VORN_AttrList_AddString failed(kVOSEC_ATTRIB_DBPWD)";
    else if (!addField(&logon.p, kAttrCatalog, fields[DRV_XA_FIELD_DATABASE])) failedStep = "VORN_AttrList_AddString failed(kVORN_ATTRIB_VORNDATASOURCE_CURRCATALOG)";
    if (failedStep != nullptr) break;
    uint16_t handle = 0;
    const int32_t rc = KTLogon(sessionHandle, logon.p, &handle);
    if ((rc != LAMBIC_SUCCESS && rc != LAMBIC_SUCCESS_WITH_INFO) || handle == 0) {
      failedStep = "KTLogon";
      break;
    }
    logonHandle = handle;
    result = XA_OK;
  } while (false);
  for (auto& p : passwords) {
    volatile char* v = p;
    for (size_t i = 0; i < kPasswordBuffer; ++i) v[i] = 0;
  }
  for (char16_t* w : wide) wipeFreeWide(w);
  // Every failure after the cleanup, with the session's diagnostics when there is a session.
  if (failedStep != nullptr) trace(kOp, openString, failedStep, nullptr, sessionHandle, DRV_LEVEL_CONNECTION);
  return result;
}

int XaObject::open(const char* info, int id, int32_t flags) {
  constexpr const char* kOp = "XaObject::open";
  rmid = id;
  // The kept copy never holds the passwords; the full text lives only in the work copy below.
  openString = drvXaRedactOpenString(info);
  if (openString == nullptr) {
    trace(kOp, "", "Allocate work buffer failed", nullptr, 0, 0);
    return XAER_RMERR;
  }
  int result = XA_OK;
  if (adopted == nullptr) {
    const size_t n = info == nullptr ? 0 : std::strlen(info);
    char* work = static_cast<char*>(ramAlloc(n + 1));
    if (work == nullptr) {
      trace(kOp, openString, "Allocate work buffer failed", nullptr, 0, 0);
      return XAER_RMERR;
    }
    if (n > 0) std::memcpy(work, info, n);
    work[n] = '\0';
    char* fields[DRV_XA_FIELD_COUNT] = {};
    if (!drvXaSplitOpenString(work, fields)) {
      trace(kOp, openString, "Allocate work buffer failed", nullptr, 0, 0);
      result = XAER_RMERR;
    } else {
      result = openSession(fields);
    }
    // The split cut the work copy into fields: every byte is cleared, separators and all.
    volatile char* v = work;
    for (size_t i = 0; i < n; ++i) v[i] = 0;
    ramFree(work);
  }
  if (result == XA_OK) {
    int32_t code = XAER_RMERR;
    // The server learns the open string without the passwords: it has the logon already.
    const int32_t rc = KTXAOpen(logonHandle, openString, rmid, flags, &code);
    result = verbResult(rc, code, kOp, "KTXAOpen");
  }
  if (result != XA_OK && adopted == nullptr) releaseSession();
  return result;
}

int XaObject::close(int32_t flags) {
  int32_t code = XAER_RMERR;
  const int32_t rc = KTXAClose(logonHandle, openString, rmid, flags, &code);
  return verbResult(rc, code, "XaObject::close", "KTXAClose");
}

int XaObject::branchVerb(int32_t (*verb)(uint16_t, const STRM_Xid*, int32_t, int32_t, int32_t*), const char* operation,
                         const char* step, const XID* xid, int32_t flags) {
  int32_t code = XAER_RMERR;
  const int32_t rc = verb(logonHandle, coreXid(xid), rmid, flags, &code);
  return verbResult(rc, code, operation, step);
}

int XaObject::recover(XID* xids, int32_t count, int32_t flags) {
  int32_t code = XAER_RMERR;
  const int32_t rc = KTXARecover(logonHandle, reinterpret_cast<STRM_Xid*>(xids), count, rmid, flags, &code);
  return verbResult(rc, code, "XaObject::recover", "KTXARecover");
}

XaObject* findObject(int rmid) {
  for (XaObject* o = listHead; o != nullptr; o = o->next)
    if (o->rmid == rmid) return o;
  return nullptr;
}

void unlinkObject(XaObject* object) {
  for (XaObject** p = &listHead; *p != nullptr; p = &(*p)->next) {
    if (*p == object) {
      *p = object->next;
      object->next = nullptr;
      return;
    }
  }
}

void unlinkSlot(ParkedSlot* slot) {
  for (ParkedSlot** p = &parkedHead; *p != nullptr; p = &(*p)->next) {
    if (*p == slot) {
      *p = slot->next;
      return;
    }
  }
}

// A thread's slot is its value of this key, whose destructor empties the slot at thread exit: a
// thread that parks and ends without an xa_open must not hand its connection to a later thread
// that happens to get the same thread id.  (A key rather than a thread_local object: the library
// is loaded with dlopen, and its dynamic thread-local blocks are not something to lean on.)
void dropSlotAtThreadExit(void* value) {
  RtCritSecGuard guard(xaLock());
  unlinkSlot(static_cast<ParkedSlot*>(value));
  ramFree(value);
}

bool slotKey(pthread_key_t* key) {
  static pthread_key_t made;
  static bool ok = false;
  static std::once_flag once;
  std::call_once(once, [] { ok = pthread_key_create(&made, &dropSlotAtThreadExit) == 0; });
  *key = made;
  return ok;
}

// Takes the connection parked by this thread out of its slot (null when none); under the XA lock.
CorvantisConnection* takeParked() {
  pthread_key_t key;
  if (!slotKey(&key)) return nullptr;
  auto* slot = static_cast<ParkedSlot*>(pthread_getspecific(key));
  if (slot == nullptr) return nullptr;
  pthread_setspecific(key, nullptr);
  unlinkSlot(slot);
  CorvantisConnection* c = slot->connection;
  ramFree(slot);
  return c;
}

int xaOpenEntry(char* info, int rmid, long flags) {
  RtCritSecGuard guard(xaLock());
  // The parked connection is this open's, whether or not it succeeds.
  CorvantisConnection* parked = takeParked();
  int32_t wire = 0;
  if (!flagsOf(flags, &wire)) return XAER_INVAL;
  if (findObject(rmid) != nullptr) {
    trace("XaObject::open", "", "rmid already open", nullptr, 0, 0);
    return XAER_RMERR;
  }
  auto* object = new XaObject();
  if (object == nullptr) return XAER_RMERR;
  if (parked != nullptr) {
    object->adopted = parked;
    object->sessionHandle = parked->sessionHandle;
    object->logonHandle = parked->logonHandle;
  }
  object->next = listHead;
  listHead = object;
  const int result = object->open(info, rmid, wire);
  if (result != XA_OK) {
    unlinkObject(object);
    delete object;
  }
  return result;
}

int xaCloseEntry(char*, int rmid, long flags) {
  RtCritSecGuard guard(xaLock());
  int32_t wire = 0;
  if (!flagsOf(flags, &wire)) return XAER_INVAL;
  XaObject* object = findObject(rmid);
  if (object == nullptr) return XAER_RMERR;
  const int result = object->close(wire);
  if (result == XA_OK) {
    unlinkObject(object);
    delete object;
  }
  return result;
}

int forward(int32_t (*verb)(uint16_t, const STRM_Xid*, int32_t, int32_t, int32_t*), const char* operation,
            const char* step, XID* xid, int rmid, long flags) {
  RtCritSecGuard guard(xaLock());
  XaObject* object = findObject(rmid);
  if (object == nullptr) return XAER_RMERR;
  int32_t wire = 0;
  if (xid == nullptr || !flagsOf(flags, &wire)) return XAER_INVAL;
  return object->branchVerb(verb, operation, step, xid, wire);
}

int xaStartEntry(XID* xid, int rmid, long flags) {
  return forward(&KTXAStart, "XaObject::start", "KTXAStart", xid, rmid, flags);
}
int xaEndEntry(XID* xid, int rmid, long flags) {
  return forward(&KTXAEnd, "XaObject::end", "KTXAEnd", xid, rmid, flags);
}
int xaRollbackEntry(XID* xid, int rmid, long flags) {
  return forward(&KTXARollback, "XaObject::rollback", "KTXARollback", xid, rmid, flags);
}
int xaPrepareEntry(XID* xid, int rmid, long flags) {
  return forward(&KTXAPrepare, "XaObject::prepare", "KTXAPrepare", xid, rmid, flags);
}
int xaCommitEntry(XID* xid, int rmid, long flags) {
  return forward(&KTXACommit, "XaObject::commit", "KTXACommit", xid, rmid, flags);
}
int xaForgetEntry(XID* xid, int rmid, long flags) {
  return forward(&KTXAForget, "XaObject::forget", "KTXAForget", xid, rmid, flags);
}

int xaRecoverEntry(XID* xids, long count, int rmid, long flags) {
  RtCritSecGuard guard(xaLock());
  XaObject* object = findObject(rmid);
  if (object == nullptr) return XAER_RMERR;
  int32_t wire = 0;
  if (count < 0 || count > INT32_MAX || (xids == nullptr && count > 0) || !flagsOf(flags, &wire)) return XAER_INVAL;
  return object->recover(xids, static_cast<int32_t>(count), wire);
}

// Asynchronous XA is not offered.
int xaCompleteEntry(int*, int*, int, long) { return XAER_RMERR; }

xa_switch_t theSwitch = {};

}  // namespace

xa_switch_t* drvXaSwitch() {
  // The ten entry points, in the standard's order; name, flags and version stay empty.
  static std::once_flag filled;
  std::call_once(filled, [] {
    theSwitch.xa_open_entry = &xaOpenEntry;
    theSwitch.xa_close_entry = &xaCloseEntry;
    theSwitch.xa_start_entry = &xaStartEntry;
    theSwitch.xa_end_entry = &xaEndEntry;
    theSwitch.xa_rollback_entry = &xaRollbackEntry;
    theSwitch.xa_prepare_entry = &xaPrepareEntry;
    theSwitch.xa_commit_entry = &xaCommitEntry;
    theSwitch.xa_recover_entry = &xaRecoverEntry;
    theSwitch.xa_forget_entry = &xaForgetEntry;
    theSwitch.xa_complete_entry = &xaCompleteEntry;
  });
  return &theSwitch;
}

int drvXaParkConnection(CorvantisConnection* connection) {
  RtCritSecGuard guard(xaLock());
  // A slot left over by an earlier park of this thread is replaced.
  (void)takeParked();
  if (connection == nullptr) return 0;
  pthread_key_t key;
  if (!slotKey(&key)) return 1;
  auto* slot = static_cast<ParkedSlot*>(ramAlloc(sizeof(ParkedSlot)));
  if (slot == nullptr) return 1;
  slot->connection = connection;
  if (pthread_setspecific(key, slot) != 0) {
    ramFree(slot);
    return 1;
  }
  slot->next = parkedHead;
  parkedHead = slot;
  return 0;
}

void drvXaForgetConnection(CorvantisConnection* connection) {
  if (connection == nullptr) return;
  RtCritSecGuard guard(xaLock());
  for (XaObject** p = &listHead; *p != nullptr;) {
    XaObject* o = *p;
    if (o->adopted != connection) {
      p = &o->next;
      continue;
    }
    *p = o->next;
    delete o;
  }
  // A slot belongs to its thread until that thread's next open or its end: only emptied here.
  for (ParkedSlot* slot = parkedHead; slot != nullptr; slot = slot->next)
    if (slot->connection == connection) slot->connection = nullptr;
}

size_t drvXaOpenCount() {
  RtCritSecGuard guard(xaLock());
  size_t n = 0;
  for (XaObject* o = listHead; o != nullptr; o = o->next) ++n;
  return n;
}

char* drvXaKeptOpenString(int rmid) {
  RtCritSecGuard guard(xaLock());
  XaObject* o = findObject(rmid);
  if (o == nullptr || o->openString == nullptr) return nullptr;
  const size_t n = std::strlen(o->openString);
  char* out = static_cast<char*>(ramAlloc(n + 1));
  if (out != nullptr) std::memcpy(out, o->openString, n + 1);
  return out;
}

CorvantisConnection* drvXaAdoptedConnection(int rmid) {
  RtCritSecGuard guard(xaLock());
  XaObject* o = findObject(rmid);
  return o == nullptr ? nullptr : o->adopted;
}
