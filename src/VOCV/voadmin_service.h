/*
** voadmin (services): for a service entity of the data model, the machine's service that runs
** the server program (through the service control manager stand-in, platform/svcmgr.h), its
** registry parameters and event-log source (platform/registry.h), and the service's TCP port in
** the services file.  Sub-verbs 13 and 14 of the administration client's local mode.
**
** Service names go into registry paths, a command line and a services-file line, so they are
** checked first: letters, digits, blank, '_', '-' and '.', and short enough for the 520-byte
** texts built from them; anything else is administration error 2 before anything is written.
** The program path goes into the command line in double quotes and may hold no '"' or control
** character.
**
** The services file is VOADM_SERVICES_FILE_ENV when set, else "/etc/services".  It is changed
** only under an exclusive lock of the side file "<services file>.lock" (a writer waits up to
** about five seconds for it, then fails with a record of system code 32), and only by writing a
** new file in the same directory with the old one's mode and owner, synced and renamed over it.
** Whether a port is taken is asked under the same lock, of the system's services database and of
** the configured file.
*/
#ifndef VOCV_VOADMIN_SERVICE_H
#define VOCV_VOADMIN_SERVICE_H

#include "VOCV/voadmin_local.h"

#define VOADM_SERVICES_FILE_ENV "CRV_SERVICES_FILE"

/* The file name of the server's event-log message library, written after the program's
** directory as "EventMessageFile". */
#define VOADM_EVENT_MESSAGE_LIBRARY "crvsrv22evt.so"

/* Sub-verb 13: creates the service of a service entity, its parameters and event-log source, and
** (when the agent service says so) its services-file line.  path: the data-model file or null. */
int VOADM_Admin_OSService_Create(VORNDM_Handle* model, const char* path, const VORN_AttrList* keys,
                                 ERRLIB_ErrorStack* stack);
/* Sub-verb 14: removes the service and its event-log source, and the services-file line. */
int VOADM_Admin_OSService_Remove(VORNDM_Handle* model, const VORN_AttrList* keys, ERRLIB_ErrorStack* stack);
/* Removes the service named by the entity's attribute 20, which must be stopped and carry the
** "DataModel" parameter (error 48 otherwise); a service the manager does not know is success. */
int VOADM_Admin_OSService_Delete(VORNDM_Entity* service, ERRLIB_ErrorStack* stack);
/* The port is the number after the last '.' of the address (the whole text without one),
** 1-65535 in plain digits. */
int VOADM_Admin_OSService_RegisterTCPPort(const char* address, const char* serviceName, ERRLIB_ErrorStack* stack);
int VOADM_Admin_OSService_UnregisterTCPPort(const char* address, const char* serviceName, ERRLIB_ErrorStack* stack);

/* Test seam: how many times (20 ms apart) a writer tries for the lock; 0 restores 250. */
void VOADM_SetServicesLockAttemptsForTest(int attempts);

/* The services file in use. */
std::string VOADM_ServicesFilePath();

#endif
