/*
** svcmgr: the stand-in for the Windows service control manager, with exactly the operations the
** service administration calls: open the manager, create, open, query, delete a service, close
** handles.  Results are the manager's own codes (0 success, 5 access denied, 6 invalid handle,
** 123 invalid name, 1060 no such service, 1073 the service exists), which callers test by
** number.
**
** It installs nothing into the init system and starts no process.  A service is a key below
** HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Services of the registry stand-in holding the
** values the manager keeps for it ("Type", "Start", "ErrorControl", "ImagePath", "DisplayName")
** and its current state ("CurrentState", 1 stopped when created).  The key is the one Windows
** uses, so the service's "Parameters" subkey lives below it and goes with it when the service is
** deleted.  PLAT_Svc_SetState lets tests (and installer actions) say that a service runs.
**
** Handles belong to one thread at a time.
*/
#ifndef PLATFORM_SVCMGR_H
#define PLATFORM_SVCMGR_H

#include <cstdint>

struct PLAT_ScHandleRec;
typedef PLAT_ScHandleRec* PLAT_SC_HANDLE;

enum : int32_t {
  PLAT_SVC_OK = 0,
  PLAT_SVC_ACCESS_DENIED = 5,
  PLAT_SVC_INVALID_HANDLE = 6,
  PLAT_SVC_INVALID_NAME = 123,
  PLAT_SVC_DOES_NOT_EXIST = 1060,
  PLAT_SVC_EXISTS = 1073
};

/* Access rights the callers ask for. */
enum : uint32_t {
  PLAT_SC_MANAGER_CREATE_SERVICE = 0x0002,
  PLAT_SERVICE_QUERY_STATUS = 0x0004,
  PLAT_SERVICE_DELETE = 0x10000,
  PLAT_STANDARD_RIGHTS_REQUIRED = 0xF0000,
  PLAT_SERVICE_ALL_ACCESS = 0xF01FF
};

/* Service states (dwCurrentState). */
enum : uint32_t {
  PLAT_SERVICE_STOPPED = 1,
  PLAT_SERVICE_START_PENDING = 2,
  PLAT_SERVICE_RUNNING = 4
};

/* The manager of the local machine.  Access denied (5) when the registry's services key cannot
** be created or written. */
int32_t PLAT_OpenSCManager(uint32_t access, PLAT_SC_HANDLE* manager);
/* Creates a stopped service; 1073 when one of that name exists. */
int32_t PLAT_CreateService(PLAT_SC_HANDLE manager, const char* name, const char* displayName, uint32_t access,
                           uint32_t serviceType, uint32_t startType, uint32_t errorControl, const char* binaryPath,
                           PLAT_SC_HANDLE* service);
int32_t PLAT_OpenService(PLAT_SC_HANDLE manager, const char* name, uint32_t access, PLAT_SC_HANDLE* service);
/* The current state; needs PLAT_SERVICE_QUERY_STATUS on the handle. */
int32_t PLAT_QueryServiceStatus(PLAT_SC_HANDLE service, uint32_t* currentState);
/* Removes the service with its whole key; needs PLAT_SERVICE_DELETE on the handle. */
int32_t PLAT_DeleteService(PLAT_SC_HANDLE service);
int32_t PLAT_CloseServiceHandle(PLAT_SC_HANDLE handle);

/* Test and installer hook: sets a service's current state (1060 when there is no such service). */
int32_t PLAT_Svc_SetState(const char* name, uint32_t currentState);

/* The registry path of the services, below HKEY_LOCAL_MACHINE. */
#define PLAT_SVC_SERVICES_KEY "SYSTEM\\CurrentControlSet\\Services"

#endif
