/*
** uam / winuam: the user accounts and groups of the local machine and of domains, for the
** administration back end's operating-system questions (voadmin_osinfo.h).  `uam` is the thin
** facade (UAM_*); `winuam` (WINUAM_*) is its implementation over the network-management and LSA
** entry points, which on Linux the account-directory stand-in (platform/acctdir.h) provides over
** the POSIX user and group database.
**
** A listing is driven by a resume handle: create it, ask for the first entry, then for the next
** ones until none is found, and free it.  Names come back as new texts that the caller frees with
** MMFLAT_FREE; the found flag says whether a name came.  A manager and its resume handles belong
** to one thread at a time.  Every operation takes the caller's error stack last and returns 0, or
** 1 after pushing records (account manager: origin 74).
*/
#ifndef VOCV_UAM_H
#define VOCV_UAM_H

#include <cstdint>

#include "platform/acctdir.h"
#include "vobb/errlib.h"

struct WINUAM_ResumeHandle {
  uint32_t kind;             /* 1 local groups, 2 global groups, 3/4 users of a local/global group, 5 users */
  uint32_t resumeIndex;
  void* page;
  uint32_t entriesInPage;
  uint32_t totalEntries;
  uint32_t position;         /* entries of the page returned, 1-based */
  uint8_t more;
  char* group;
  char* server;              /* "\\name", or null for the local machine */
  char* domain;              /* names are qualified with it */
  WINUAM_ResumeHandle* nested;
};

struct WINUAM_Handle {
  uint32_t groupScope;       /* 1 local groups of the server, 2 global groups of the domain */
  PLAT_ServerInfo101* serverInfo;
  char* primaryDomain;
  char* accountDomain;
  char* domainController;
  char* currentDomain;
  uint8_t qualifyNames;
  const PLAT_AcctApi* netapi;   /* the network-management library */
  const PLAT_AcctApi* advapi;   /* the LSA library */
};

struct UAM_Handle {
  WINUAM_Handle* impl;
};

/* Account-manager error ids (origin 74). */
enum : int32_t {
  UAM_ERR_NOT_PDC = 1,
  UAM_ERR_SELECT_DOMAIN = 3,
  UAM_ERR_DOMAIN_TOO_LONG = 5,
  UAM_ERR_NAME = 6,
  UAM_ERR_NO_ENTRY = 8,
  UAM_ERR_FAILED = 9,
  UAM_ERR_NO_DOMAIN_CONTROLLER = 19,
  UAM_ERR_NETWORK = 22,
  UAM_ERR_LIBRARIES = 23
};

enum : int32_t { UAM_OPTION_GROUP_SCOPE = 1, UAM_OPTION_DOMAIN = 7, UAM_OPTION_QUALIFY = 8 };

int UAM_Create(UAM_Handle** handle, ERRLIB_ErrorStack* stack);
int UAM_Destroy(UAM_Handle* handle, ERRLIB_ErrorStack* stack);
/* Option 1: a uint32_t scope; 7: a domain name (char*) or null; 8: a uint8_t flag. */
int UAM_SetOption(UAM_Handle* handle, int32_t option, const void* value, uint32_t length, ERRLIB_ErrorStack* stack);
int UAM_ResumeHandle_Create(UAM_Handle* handle, WINUAM_ResumeHandle** resume, ERRLIB_ErrorStack* stack);
int UAM_ResumeHandle_Destroy(UAM_Handle* handle, WINUAM_ResumeHandle* resume, ERRLIB_ErrorStack* stack);
int UAM_Groups_GetFirst(UAM_Handle* handle, WINUAM_ResumeHandle* resume, uint32_t ignored, char** name,
                        uint8_t* found, ERRLIB_ErrorStack* stack);
int UAM_Groups_GetNext(UAM_Handle* handle, WINUAM_ResumeHandle* resume, uint32_t ignored, char** name,
                       uint8_t* found, ERRLIB_ErrorStack* stack);
/* With a group ("domain\group" or "group") its users; without one the users of the server. */
int UAM_Users_GetFirst(UAM_Handle* handle, WINUAM_ResumeHandle* resume, const char* group, char** name,
                       uint8_t* found, ERRLIB_ErrorStack* stack);
int UAM_Users_GetNext(UAM_Handle* handle, WINUAM_ResumeHandle* resume, const char* group, char** name,
                      uint8_t* found, ERRLIB_ErrorStack* stack);

int WINUAM_Create(WINUAM_Handle** handle, ERRLIB_ErrorStack* stack);
int WINUAM_Destroy(WINUAM_Handle* handle, ERRLIB_ErrorStack* stack);
int WINUAM_SetOption(WINUAM_Handle* handle, int32_t option, const void* value, ERRLIB_ErrorStack* stack);
int WINUAM_ResumeHandle_Create(WINUAM_Handle* handle, WINUAM_ResumeHandle** resume, ERRLIB_ErrorStack* stack);
int UAMIMPL_ResumeHandle_Destroy(WINUAM_Handle* handle, WINUAM_ResumeHandle* resume, ERRLIB_ErrorStack* stack);
int WINUAM_Groups_GetFirst(WINUAM_Handle* handle, WINUAM_ResumeHandle* resume, char** name, uint8_t* found,
                           ERRLIB_ErrorStack* stack);
int WINUAM_Groups_GetNext(WINUAM_Handle* handle, WINUAM_ResumeHandle* resume, char** name, uint8_t* found,
                          ERRLIB_ErrorStack* stack);
int WINUAM_Users_GetFirst(WINUAM_Handle* handle, WINUAM_ResumeHandle* resume, const char* group, char** name,
                          uint8_t* found, ERRLIB_ErrorStack* stack);
int WINUAM_Users_GetNext(WINUAM_Handle* handle, WINUAM_ResumeHandle* resume, char** name, uint8_t* found,
                         ERRLIB_ErrorStack* stack);
int WINUAM_Server_GetFirstUser(WINUAM_Handle* handle, WINUAM_ResumeHandle* resume, char** name, uint8_t* found,
                               ERRLIB_ErrorStack* stack);
int WINUAM_Server_GetNextUser(WINUAM_Handle* handle, WINUAM_ResumeHandle* resume, char** name, uint8_t* found,
                              ERRLIB_ErrorStack* stack);
/* Splits "domain\name"; a domain of more than 15 characters is error 5, a name of 513 or more 6. */
int WINUAM_ParseDomainUserName(const char* text, char* domain, uint32_t* domainLength, char* name,
                               uint32_t* nameLength, ERRLIB_ErrorStack* stack);
/* Two records: the status (origin 75 for 2100-2999, else 1) and its account-manager id. */
int WINUAM_ReportError(uint32_t status, const char* call, const char* function, ERRLIB_ErrorStack* stack);
int32_t WINUAM_MapWin32Error(uint32_t error);
int32_t WINUAM_MapNetApiStatus(uint32_t status);

#endif
