/*
** acctdir: the stand-in for the Windows network-management and LSA entry points that the account
** manager and the operating-system questions call, over the POSIX user and group database
** (getpwent_r, getgrent_r, getgrouplist).
**
** The local machine is the one domain.  Its name is the host name's first label, upper-cased and
** cut to 15 characters (as a computer name is).  The machine is a server that is not a domain
** controller; it has no primary domain (the LSA's primary-domain query fails with
** STATUS_OBJECT_NAME_NOT_FOUND), no domain controller (NetGetDCName gives 2453) and trusts no
** domain.  Every group is both a local group and a global group of that domain; its members are
** the users it names (gr_mem) and the users whose primary group it is, each once.
**
** Names are UTF-8 texts here, not UTF-16; everything else keeps the shape of the Windows calls:
** paged listings with a preferred page size and a resume handle, status 234 while more entries
** remain, the statuses 2220 (no such group), 2221 (no such user) and 2453 (no domain
** controller), buffers released with the table's free entries.
**
** getpwent_r and getgrent_r share one cursor per process, so every listing reads the database
** whole, under one process-wide mutex, into a snapshot of its own.  Any thread may call.
*/
#ifndef PLATFORM_ACCTDIR_H
#define PLATFORM_ACCTDIR_H

#include <cstdint>
#include <string>
#include <vector>

constexpr uint32_t PLAT_NERR_SUCCESS = 0;
constexpr uint32_t PLAT_NET_ACCESS_DENIED = 5;
constexpr uint32_t PLAT_NET_INVALID_PARAMETER = 87;
constexpr uint32_t PLAT_NET_MORE_DATA = 234;
constexpr uint32_t PLAT_NET_INVALID_LEVEL = 124;
constexpr uint32_t PLAT_NERR_GROUP_NOT_FOUND = 2220;
constexpr uint32_t PLAT_NERR_USER_NOT_FOUND = 2221;
constexpr uint32_t PLAT_NERR_DC_NOT_FOUND = 2453;

/* LSA statuses. */
constexpr uint32_t PLAT_STATUS_SUCCESS = 0;
constexpr uint32_t PLAT_STATUS_MORE_ENTRIES = 0x105;
constexpr uint32_t PLAT_STATUS_NO_MORE_ENTRIES = 0x8000001A;
constexpr uint32_t PLAT_STATUS_OBJECT_NAME_NOT_FOUND = 0xC0000034;

constexpr uint32_t PLAT_SV_TYPE_WORKSTATION = 0x1;
constexpr uint32_t PLAT_SV_TYPE_SERVER = 0x2;
constexpr uint32_t PLAT_SV_TYPE_DOMAIN_CTRL = 0x8;
constexpr uint32_t PLAT_SV_TYPE_DOMAIN_BAKCTRL = 0x10;
constexpr uint32_t PLAT_UF_NORMAL_ACCOUNT = 0x200;
constexpr uint32_t PLAT_SID_TYPE_USER = 1;
constexpr uint32_t PLAT_SID_TYPE_GROUP = 2;
constexpr uint32_t PLAT_POLICY_PRIMARY_DOMAIN_INFORMATION = 3;
constexpr uint32_t PLAT_POLICY_ACCOUNT_DOMAIN_INFORMATION = 5;
constexpr uint32_t PLAT_PLATFORM_ID_NT = 500;

struct PLAT_ServerInfo101 {
  uint32_t platformId;
  char* name;
  uint32_t versionMajor;
  uint32_t versionMinor;
  uint32_t type;
  char* comment;
};
struct PLAT_NameInfo0 {              /* LOCALGROUP_INFO_0, GROUP_USERS_INFO_0 */
  char* name;
};
struct PLAT_LocalGroupMembersInfo2 {
  void* sid;
  uint32_t sidUsage;
  char* domainAndName;
};
struct PLAT_UserInfo1 {
  char* name;
  uint32_t flags;
};
struct PLAT_DisplayEntry {           /* NET_DISPLAY_USER (level 1) and NET_DISPLAY_GROUP (level 3) */
  char* name;
  uint32_t flags;
  uint32_t nextIndex;
};
struct PLAT_LsaDomainInfo {
  char* name;
  void* sid;
};

typedef void* PLAT_LSA_HANDLE;

/* The eighteen entry points, in the account manager's order.  Every slot is filled. */
struct PLAT_AcctApi {
  uint32_t (*NetGetDCName)(const char* server, const char* domain, char** controller);
  uint32_t (*NetApiBufferAllocate)(uint32_t size, void** buffer);
  uint32_t (*NetApiBufferFree)(void* buffer);
  uint32_t (*NetUserChangePassword)(const char* domain, const char* user, const char* oldPassword,
                                    const char* newPassword);
  uint32_t (*NetLocalGroupEnum)(const char* server, uint32_t level, void** buffer, uint32_t preferred, uint32_t* read,
                                uint32_t* total, uint32_t* resume);
  uint32_t (*NetQueryDisplayInformation)(const char* server, uint32_t level, uint32_t index, uint32_t entries,
                                         uint32_t preferred, uint32_t* returned, void** buffer);
  uint32_t (*NetGroupGetUsers)(const char* server, const char* group, uint32_t level, void** buffer,
                               uint32_t preferred, uint32_t* read, uint32_t* total, uint32_t* resume);
  uint32_t (*NetUserGetInfo)(const char* server, const char* user, uint32_t level, void** buffer);
  uint32_t (*NetLocalGroupGetMembers)(const char* server, const char* group, uint32_t level, void** buffer,
                                      uint32_t preferred, uint32_t* read, uint32_t* total, uint32_t* resume);
  uint32_t (*NetUserGetLocalGroups)(const char* server, const char* user, uint32_t level, uint32_t flags,
                                    void** buffer, uint32_t preferred, uint32_t* read, uint32_t* total);
  uint32_t (*NetUserGetGroups)(const char* server, const char* user, uint32_t level, void** buffer,
                               uint32_t preferred, uint32_t* read, uint32_t* total);
  uint32_t (*NetServerGetInfo)(const char* server, uint32_t level, void** buffer);
  uint32_t (*LsaClose)(PLAT_LSA_HANDLE handle);
  uint32_t (*LsaEnumerateTrustedDomains)(PLAT_LSA_HANDLE handle, uint32_t* context, void** buffer,
                                         uint32_t preferred, uint32_t* count);
  uint32_t (*LsaFreeMemory)(void* buffer);
  uint32_t (*LsaNtStatusToWinError)(uint32_t status);
  uint32_t (*LsaOpenPolicy)(const char* system, uint32_t access, PLAT_LSA_HANDLE* handle);
  uint32_t (*LsaQueryInformationPolicy)(PLAT_LSA_HANDLE handle, uint32_t informationClass, void** buffer);
};

/* The table ("loading the libraries"); it lives as long as the process. */
const PLAT_AcctApi* PLAT_AcctDir_Api();

/* The machine's domain name (the computer name). */
std::string PLAT_AcctDir_DomainName();

/* Snapshots of the database, each taken whole under the process-wide mutex. */
std::vector<std::string> PLAT_AcctDir_UserNames();
struct PLAT_AcctGroup {
  std::string name;
  std::vector<std::string> members;
};
std::vector<PLAT_AcctGroup> PLAT_AcctDir_Groups();

/* The most entries a snapshot takes; a database beyond it is listed up to there. */
constexpr size_t PLAT_ACCTDIR_MAX_ENTRIES = 1u << 20;

#endif
