/*
** voadmin (operating system): the administration back end's questions about the machine that
** hosts a server installation, sub-verbs 32768 to 32773 of the administration client's local
** mode: whether the information is there, the system's name and version, the domains the machine
** knows, and the users and groups of those domains (through the account manager, uam.h).
**
** On Linux the name and version come from uname(2) and /etc/os-release, in the Windows text's
** form: the system and its release, a blank, and the distribution's PRETTY_NAME where Windows puts
** its service pack ("Linux 6.1.0-18-amd64 Debian GNU/Linux 12 (bookworm)").  The machine is the
** one domain and trusts none (platform/acctdir.h), so the domain list is its account domain.
**
** Every operation takes the caller's error stack last and returns 0, or 1 after pushing records
** of origin 56.  Output lists are the caller's, appended to.
*/
#ifndef VOCV_VOADMIN_OSINFO_H
#define VOCV_VOADMIN_OSINFO_H

#include <cstdint>

#include "VOCV/uam.h"
#include "VOCV/voattrl.h"
#include "vobb/stasync.h"

enum : int32_t {
  VOADM_OSINFO_AVAILABLE = 32768,
  VOADM_OSINFO_NAME = 32769,
  VOADM_OSINFO_USERS = 32771,
  VOADM_OSINFO_DOMAINS = 32772,
  VOADM_OSINFO_GROUPS = 32773
};

enum : int32_t {
  VOADM_ATTR_OS_AVAILABLE = 4000,
  VOADM_ATTR_OS_NAME = 4001,
  VOADM_ATTR_OS_USER = 4003,
  VOADM_ATTR_OS_DOMAIN = 4005,
  VOADM_ATTR_OS_GROUP = 4006
};

/* What VOADM_Admin_EnumNetInfo lists: users (4003) or groups (4006). */
struct VOADM_NetInfoOps {
  int (*first)(UAM_Handle*, WINUAM_ResumeHandle*, const char*, char**, uint8_t*, ERRLIB_ErrorStack*);
  int (*next)(UAM_Handle*, WINUAM_ResumeHandle*, const char*, char**, uint8_t*, ERRLIB_ErrorStack*);
  int32_t attributeId;
};
extern const VOADM_NetInfoOps VOADM_NETINFO_USERS;
extern const VOADM_NetInfoOps VOADM_NETINFO_GROUPS;

/* The entry-point tables, filled by name ("loaded") for one call. */
struct VOADM_NetApiTable {
  const PLAT_AcctApi* library;
  uint32_t (*NetGetDCName)(const char*, const char*, char**);
  uint32_t (*NetApiBufferFree)(void*);
  uint32_t (*NetQueryDisplayInformation)(const char*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t*, void**);
};
struct VOADM_LsaTable {
  const PLAT_AcctApi* library;
  uint32_t (*LsaClose)(PLAT_LSA_HANDLE);
  uint32_t (*LsaEnumerateTrustedDomains)(PLAT_LSA_HANDLE, uint32_t*, void**, uint32_t, uint32_t*);
  uint32_t (*LsaFreeMemory)(void*);
  uint32_t (*LsaNtStatusToWinError)(uint32_t);
  uint32_t (*LsaOpenPolicy)(const char*, uint32_t, PLAT_LSA_HANDLE*);
  uint32_t (*LsaQueryInformationPolicy)(PLAT_LSA_HANDLE, uint32_t, void**);
};

int VOADM_Admin_GetOSInfo(int32_t requestId, const VORN_AttrList* input, VORN_AttrList** output,
                          ERRLIB_ErrorStack* stack);
int VOADM_Admin_GetOSName(VORN_AttrList** output, ERRLIB_ErrorStack* stack);
int VOADM_Admin_EnumTrustedDomains(VORN_AttrList** output, ERRLIB_ErrorStack* stack);
/* state/variable: an optional stop request (the listing stops while *variable is 1, and then
** sets it to 0 and signals the object). */
int VOADM_Admin_EnumNetInfo(const VOADM_NetInfoOps* ops, STASYNC_Object* state, int32_t* variable,
                            VORN_AttrList** output, const VORN_AttrList* domains, ERRLIB_ErrorStack* stack);
int VOADM_LoadNetApiFuncs(VOADM_NetApiTable* table, ERRLIB_ErrorStack* stack);
int VOADM_LoadAdvApiFuncs(VOADM_LsaTable* table, ERRLIB_ErrorStack* stack);
/* The machine's account domain as a new text (MMFLAT_FREE). */
int VOADM_GetSystemDomain(const VOADM_LsaTable* table, char** domain, ERRLIB_ErrorStack* stack);
/* 1 when the domain's groups are local groups of its server, 2 for global groups. */
int VOADM_GetGroupScope(const char* domain, uint32_t* scope, ERRLIB_ErrorStack* stack);
/* Appends a text attribute from UTF-16 (0-terminated / counted in bytes), converted to the
** ANSI code page (UTF-8 here); null, with nothing pushed, for text that is not UTF-16 or a
** list that cannot grow. */
VORN_Attr* VOADM_AttrList_AddWideString(VORN_AttrList** list, int32_t id, const char16_t* text);
VORN_Attr* VOADM_AttrList_AddCountedWideString(VORN_AttrList** list, int32_t id, const char16_t* text,
                                               uint32_t lengthInBytes);

/* The os-release file read for the name (a test seam; null restores /etc/os-release). */
void VOADM_SetOsReleasePathForTest(const char* path);

#endif
