/*
** baseenv: the ODBC environment handle.  It holds the environment's diagnostics, the ODBC
** behaviour the application asked for, and the list of its connections.  The first environment
** of the process makes the 29 per-driver locks of the THREADPERDRIVER thread model; the last one
** to go destroys them.
**
** Calls on one environment are serialised: the environment has one diagnostic list, which
** becomes current on the calling thread, and two threads in it at once would corrupt each other's
** list stacks.  The connection list has a lock of its own, since connections come and go on
** other threads (outside any environment call) while SQLEndTran walks it.
*/
#ifndef FRAMEWORK_BASEENV_H
#define FRAMEWORK_BASEENV_H

#include <sql.h>
#include <sqlext.h>

#include <atomic>
#include <cstdint>

#include "hxutilw/basediag.h"
#include "hxutilw/rtcritsec.h"
#include "hxutilw/rtlist.h"
#include "hxutilw/rtobject.h"

class BaseConnection;

constexpr uint32_t FW_DRIVER_ID = 22;
constexpr uint32_t FW_DRIVER_LOCK_COUNT = 29;

class BaseEnv : public RtObject {
 public:
  enum : uint32_t { Odbc2Behaviour = 1 };

  explicit BaseEnv(uint32_t driverId);
  ~BaseEnv() override;
  BaseEnv(const BaseEnv&) = delete;
  BaseEnv& operator=(const BaseEnv&) = delete;

  /* Makes and initialises an environment with this driver's id: SQL_SUCCESS and the handle, or
  ** SQL_ERROR and null (out of memory, also when the per-driver locks could not be made). */
  static SQLRETURN allocate(BaseEnv** out);

  virtual SQLRETURN getEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER bufferLength, SQLINTEGER* stringLength);
  virtual SQLRETURN setEnvAttr(SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER stringLength);
  virtual SQLRETURN endTran(SQLSMALLINT completionType);
  /* 0, or 1 (HY001 recorded) when the per-driver locks could not be made. */
  virtual int init();

  /* 0, or 1 when the diagnostic list is current on another thread (the call must not go on). */
  int enterApi(uint16_t apiId);
  SQLRETURN leaveApi(SQLRETURN rc);

  void addConnection(BaseConnection* connection);
  void removeConnection(BaseConnection* connection);
  uint32_t connectionCount();
  bool odbc2() const { return (flags.load(std::memory_order_relaxed) & Odbc2Behaviour) != 0; }

  BaseErrorList diagnostics{nullptr};
  uint16_t apiId = 0;
  uint32_t driverId;
  // Read by the environment's connections on their own threads.
  std::atomic<uint32_t> flags{0};

 private:
  RtList connections_;
  uint32_t connectionCount_ = 0;
  RtCritSec apiLock_;
  RtCritSec listLock_;
  bool counted_ = false;
};

/* The per-driver lock of a driver id while an environment lives; null otherwise. */
RtCritSec* fwDriverLock(uint32_t driverId);
/* Number of live environments (for tests). */
uint32_t fwEnvironmentCount();
/* Test seam: whether the per-driver lock table exists. */
bool fwDriverLocksExist();

#endif
