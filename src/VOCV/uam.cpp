/*
** uam / winuam: see uam.h.  The stand-in's texts are UTF-8 already, so the conversions between
** UTF-16 and the ANSI code page that the Windows form needs are plain copies here.
*/
#include "VOCV/uam.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "vobb/memmgr.h"

namespace {

// Records one of this module's own error ids under the user-account origin. It only adds the
// record; the caller still has to return its failure code.
void push(ERRLIB_ErrorStack* stack, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_USERACCT, nullptr, nullptr, function, nullptr);
}

// A null result means either that the text was null or that the copy failed, so callers for whom
// null is a legal input test the source pointer as well.
char* copyText(const char* text, ERRLIB_ErrorStack* stack) {
  return text != nullptr ? MMFLAT_STRDUP(text, stack) : nullptr;
}

// Takes the pointer by reference and clears it, so a later release of the same handle does not
// free the text a second time.
void freeText(char*& text) {
  MMFLAT_FREE(text, nullptr);
  text = nullptr;
}

// The code below calls through the table without testing single entries, so one missing function
// has to make the whole table unusable.
bool allPresent(const PLAT_AcctApi* a) {
  return a != nullptr && a->NetGetDCName && a->NetApiBufferAllocate && a->NetApiBufferFree &&
         a->NetUserChangePassword && a->NetLocalGroupEnum && a->NetQueryDisplayInformation && a->NetGroupGetUsers &&
         a->NetUserGetInfo && a->NetLocalGroupGetMembers && a->NetUserGetLocalGroups && a->NetUserGetGroups &&
         a->NetServerGetInfo && a->LsaClose && a->LsaEnumerateTrustedDomains && a->LsaFreeMemory &&
         a->LsaNtStatusToWinError && a->LsaOpenPolicy && a->LsaQueryInformationPolicy;
}

// A null on either side compares as unequal, even null with null.
bool equalsIgnoringCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return false;
  for (; *a != '\0' && *b != '\0'; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  // At least one string has ended here, so the characters match only if both have. "HOST" against
  // "host1" stops at '\0' and '1' and gives false.
  return *a == *b;
}

/* "\\" in front of a name that has none. */
char* asServer(const char* name, ERRLIB_ErrorStack* stack) {
  // No name means no server: the null is passed on as the server argument of the account calls.
  // Callers therefore tell it from a failed copy by checking the name they passed in.
  if (name == nullptr) return nullptr;
  // "DC1" becomes "\\DC1", while "\\DC1" is copied as it is. The second character is read only
  // when the first is a backslash, so an empty name is not read past its end.
  std::string server = name[0] == '\\' && name[1] == '\\' ? std::string(name) : "\\\\" + std::string(name);
  return MMFLAT_STRDUP(server.c_str(), stack);
}

// Gives back the current page and clears the counters that belong to it. The fields more and
// resumeIndex are left alone, because the next fetch needs them to carry on after this page.
int reset(WINUAM_Handle* h, WINUAM_ResumeHandle* r, const char* function, ERRLIB_ErrorStack* stack) {
  uint32_t status = r->page != nullptr ? h->netapi->NetApiBufferFree(r->page) : 0;
  r->page = nullptr;
  r->entriesInPage = r->totalEntries = r->position = 0;
  if (status != 0) return WINUAM_ReportError(status, "NetApiBufferFree", function, stack);
  return 0;
}

/* One entry of a paged listing; `request` fetches a page, `entry` reads the text (and usage) at
** an index of it. */
template <typename Request, typename Entry>
int nextPaged(WINUAM_Handle* h, WINUAM_ResumeHandle* r, const char* call, const char* function, Request request,
              Entry entry, char** name, uint32_t* usage, uint8_t* found, ERRLIB_ErrorStack* stack) {
  *found = 0;
  *name = nullptr;
  // No page in hand and no more announced is the end of the listing. It is reported as success
  // with *found at 0, and further calls give the same answer.
  if (r->page == nullptr && !r->more) return 0;
  if (r->page == nullptr) {
    uint32_t read = 0, total = 0;
    // The request receives resumeIndex by address, so the position the system hands back is kept
    // in the handle for the next page.
    uint32_t status = request(&r->page, &read, &total, &r->resumeIndex);
    if (status != 0 && status != PLAT_NET_MORE_DATA) {
      r->page = nullptr;
      return WINUAM_ReportError(status, call, function, stack);
    }
    // An empty page ends the listing whatever the status said. Clearing more is what stops loops
    // that run while a page or more is set.
    if (read == 0) {
      if (r->page != nullptr) h->netapi->NetApiBufferFree(r->page);
      r->page = nullptr;
      r->more = 0;
      return 0;
    }
    r->entriesInPage = read;
    r->totalEntries = total;
    // The position counts from 1 and names the entry being returned now, hence the index position
    // - 1 below. A page of three entries is read at positions 1, 2 and 3, which are indexes 0, 1
    // and 2.
    r->position = 1;
    r->more = status == PLAT_NET_MORE_DATA ? 1 : 0;
  } else {
    ++r->position;
  }
  const char* text = entry(r->page, r->position - 1, usage);
  // The text lies inside the page, so it must be copied before the page can be released. A null
  // text is copied as "", which leaves a null copy to mean only that the allocation failed.
  char* copy = copyText(text != nullptr ? text : "", stack);
  if (copy == nullptr) return 1;
  // The page goes as soon as its last entry is copied, not on the next call. A page that is still
  // set between calls therefore has unread entries, which the callers' loop conditions rely on.
  if (r->position >= r->entriesInPage && reset(h, r, function, stack) != 0) {
    MMFLAT_FREE(copy, nullptr);
    return 1;
  }
  *name = copy;
  *found = 1;
  return 0;
}

// Level 0 entries carry a name and nothing else, so the usage that nextPaged passes through is a
// dummy here.
int nextLocalGroup(WINUAM_Handle* h, WINUAM_ResumeHandle* r, char** name, uint8_t* found, ERRLIB_ErrorStack* stack) {
  uint32_t usage = 0;
  return nextPaged(
      h, r, "NetLocalGroupEnum", "WINUAM_Groups_NextLocalGroup",
      [&](void** page, uint32_t* read, uint32_t* total, uint32_t* resume) {
        return h->netapi->NetLocalGroupEnum(r->server, 0, page, 260, read, total, resume);
      },
      [](void* page, uint32_t i, uint32_t*) { return static_cast<const char*>(static_cast<PLAT_NameInfo0*>(page)[i].name); },
      name, &usage, found, stack);
}

// Level 2 supplies the kind of account beside the name, and localGroupNextUser uses it to choose
// between returning, expanding and skipping a member. The text is the entry's domainAndName field;
// qualify leaves it alone if it already holds a backslash.
int nextMemberLocalGroup(WINUAM_Handle* h, WINUAM_ResumeHandle* r, char** name, uint32_t* usage, uint8_t* found,
                         ERRLIB_ErrorStack* stack) {
  return nextPaged(
      h, r, "NetLocalGroupGetMembers", "WINUAM_Groups_NextMemberLocalGroup",
      [&](void** page, uint32_t* read, uint32_t* total, uint32_t* resume) {
        return h->netapi->NetLocalGroupGetMembers(r->server, r->group, 2, page, 524, read, total, resume);
      },
      [](void* page, uint32_t i, uint32_t* u) {
        auto* e = &static_cast<PLAT_LocalGroupMembersInfo2*>(page)[i];
        *u = e->sidUsage;
        return static_cast<const char*>(e->domainAndName);
      },
      name, usage, found, stack);
}

// The group listing gives names only, so each member costs a second call, NetUserGetInfo at level
// 1, to learn its account flags. *flags is written only when a member is found.
int nextMemberGlobalGroup(WINUAM_Handle* h, WINUAM_ResumeHandle* r, char** name, uint32_t* flags, uint8_t* found,
                          ERRLIB_ErrorStack* stack) {
  uint32_t unused = 0;
  if (nextPaged(
          h, r, "NetGroupGetUsers", "WINUAM_Groups_NextMemberGlobalGroup",
          [&](void** page, uint32_t* read, uint32_t* total, uint32_t* resume) {
            return h->netapi->NetGroupGetUsers(r->server, r->group, 0, page, 516, read, total, resume);
          },
          [](void* page, uint32_t i, uint32_t*) { return static_cast<const char*>(static_cast<PLAT_NameInfo0*>(page)[i].name); },
          name, &unused, found, stack) != 0)
    return 1;
  if (!*found) return 0;
  void* info = nullptr;
  uint32_t status = h->netapi->NetUserGetInfo(r->server, *name, 1, &info);
  if (status != 0) {
    // The name was already handed out by nextPaged, so it is taken back here; on failure the
    // caller gets neither a name nor *found.
    freeText(*name);
    *found = 0;
    return WINUAM_ReportError(status, "NetUserGetInfo", "WINUAM_Groups_NextMemberGlobalGroup", stack);
  }
  *flags = static_cast<PLAT_UserInfo1*>(info)->flags;
  h->netapi->NetApiBufferFree(info);
  return 0;
}

/* One entry of a display listing (level 1 users, 3 groups). */
int nextDisplay(WINUAM_Handle* h, WINUAM_ResumeHandle* r, uint32_t level, const char* function, char** name,
                uint8_t* found, ERRLIB_ErrorStack* stack) {
  *found = 0;
  *name = nullptr;
  // Users stop as soon as the previous reply announced no more. Groups have no such test: they are
  // asked for again until a reply comes back empty.
  if (level == 1 && !r->more) return 0;
  void* buffer = nullptr;
  uint32_t returned = 0;
  // Asks for a single entry per call, so no page is kept in the handle and resumeIndex alone
  // carries the position.
  uint32_t status = h->netapi->NetQueryDisplayInformation(r->server, level, r->resumeIndex, 1, 1024, &returned, &buffer);
  if (status != 0 && status != PLAT_NET_MORE_DATA) return WINUAM_ReportError(status, "NetQueryDisplayInformation", function, stack);
  if (returned == 0) {
    if (buffer != nullptr) h->netapi->NetApiBufferFree(buffer);
    if (level == 3) return 0;
    // The last call announced more, and there was none.
    push(stack, UAM_ERR_NO_ENTRY, function);
    return 1;
  }
  auto* e = static_cast<PLAT_DisplayEntry*>(buffer);
  char* copy = copyText(e->name, stack);
  if (copy == nullptr) {
    h->netapi->NetApiBufferFree(buffer);
    return 1;
  }
  r->more = status == PLAT_NET_MORE_DATA ? 1 : 0;
  r->entriesInPage = r->position = 1;
  // For groups the index must move on even after the final entry, since the end is found only by
  // asking beyond it; otherwise the same group would be returned again. For users it moves only
  // when another call will follow.
  if (level == 3 || r->more) r->resumeIndex = e->nextIndex;
  status = h->netapi->NetApiBufferFree(buffer);
  if (status != 0) {
    MMFLAT_FREE(copy, nullptr);
    return WINUAM_ReportError(status, "NetApiBufferFree", function, stack);
  }
  *name = copy;
  *found = 1;
  return 0;
}

int qualify(WINUAM_Handle* h, WINUAM_ResumeHandle* r, char** name, uint8_t found, ERRLIB_ErrorStack* stack) {
  if (!found || !h->qualifyNames || r->domain == nullptr || *name == nullptr || std::strchr(*name, '\\') != nullptr)
    return 0;
  std::string text = std::string(r->domain) + "\\" + *name;
  char* q = MMFLAT_STRDUP(text.c_str(), stack);
  if (q == nullptr) return 1;
  MMFLAT_FREE(*name, nullptr);
  *name = q;
  return 0;
}

// Skips members whose flags have neither bit of 0x300 and frees their names on the way. Flags
// 0x200 are returned, while 0x1000 gives 0 under the mask and the loop goes on.
int globalGroupNextUser(WINUAM_Handle* h, WINUAM_ResumeHandle* r, char** name, uint8_t* found, ERRLIB_ErrorStack* stack) {
  *found = 0;
  // Every member is taken once, so the group's size bounds the loop.
  while (r->page != nullptr || r->more) {
    uint32_t flags = 0;
    if (nextMemberGlobalGroup(h, r, name, &flags, found, stack) != 0) return 1;
    if (!*found) return 0;
    if ((flags & 0x300) != 0) return 0;  // a temporary-duplicate or normal user account
    freeText(*name);
    *found = 0;
  }
  return 0;
}

// Kind 4 makes WINUAM_Users_GetNext continue with this listing. The group name is copied because
// callers pass a buffer on their own stack, and later pages need it after that buffer is gone.
int globalGroupFirstUser(WINUAM_Handle* h, WINUAM_ResumeHandle* r, const char* group, char** name, uint8_t* found,
                         ERRLIB_ErrorStack* stack) {
  r->kind = 4;
  freeText(r->group);
  r->group = copyText(group, stack);
  if (r->group == nullptr) return 1;
  return globalGroupNextUser(h, r, name, found, stack);
}

int destroyResume(WINUAM_Handle* h, WINUAM_ResumeHandle* r, ERRLIB_ErrorStack* stack);

// Opens a second listing over a global group that is a member of a local one and returns its first
// user. The nested handle is attached to r only if a user was found; an empty group is destroyed
// at once and reported as success with *found at 0, so the caller moves on to the next member.
int expandGlobalGroup(WINUAM_Handle* h, WINUAM_ResumeHandle* r, const char* member, char** name, uint8_t* found,
                      ERRLIB_ErrorStack* stack) {
  // The sizes match the limits in WINUAM_ParseDomainUserName: 15 characters of domain and 512 of
  // name, each with its terminator. The domain buffer stays unset when the member has no domain,
  // which is why domainLength is tested before each use.
  char domain[16], group[513];
  uint32_t domainLength = 0, groupLength = 0;
  if (WINUAM_ParseDomainUserName(member, domain, &domainLength, group, &groupLength, stack) != 0) return 1;
  char* controller = nullptr;
  if (domainLength > 0) {
    uint32_t status = h->netapi->NetGetDCName(nullptr, domain, &controller);
    if (status != 0) return WINUAM_ReportError(status, "NetGetDCName", "WINUAM_LocalGroup_ExpandGlobalGroup", stack);
  }
  auto* nested = static_cast<WINUAM_ResumeHandle*>(MMFLAT_CALLOC(sizeof(WINUAM_ResumeHandle), stack));
  if (nested == nullptr) {
    h->netapi->NetApiBufferFree(controller);
    return 1;
  }
  // The zeroed handle would look like a finished listing, and the first fetch would never happen
  // without this.
  nested->more = 1;
  nested->server = asServer(controller, stack);
  nested->domain = domainLength > 0 ? copyText(domain, stack) : nullptr;
  h->netapi->NetApiBufferFree(controller);
  if ((controller != nullptr && nested->server == nullptr) || (domainLength > 0 && nested->domain == nullptr) ||
      globalGroupFirstUser(h, nested, group, name, found, stack) != 0) {
    // Cleans up without an error stack, so the errors already recorded for the real cause are not
    // followed by one from the cleanup.
    destroyResume(h, nested, nullptr);
    return 1;
  }
  if (!*found) {
    destroyResume(h, nested, nullptr);
    return 0;
  }
  // From here r owns the nested handle: localGroupNextUser drains and destroys it, or
  // destroyResume does if the caller stops early.
  r->nested = nested;
  return qualify(h, nested, name, *found, stack);
}

// Works in two layers. Users of a global group being expanded come first; once that group is
// exhausted, the walk over the local group's own members resumes where it stopped. Users are
// returned, global groups are expanded, and other kinds of member are skipped.
int localGroupNextUser(WINUAM_Handle* h, WINUAM_ResumeHandle* r, char** name, uint8_t* found, ERRLIB_ErrorStack* stack) {
  *found = 0;
  if (r->nested != nullptr) {
    if (globalGroupNextUser(h, r->nested, name, found, stack) != 0) return 1;
    if (*found) return qualify(h, r->nested, name, *found, stack);
    destroyResume(h, r->nested, stack);
    r->nested = nullptr;
  }
  while (r->page != nullptr || r->more) {
    uint32_t usage = 0;
    if (nextMemberLocalGroup(h, r, name, &usage, found, stack) != 0) return 1;
    if (!*found) return 0;
    if (usage == PLAT_SID_TYPE_USER) return 0;
    // Ownership of the member's name moves to a local, because expandGlobalGroup writes a user's
    // name into *name. The local is then freed whether the expansion succeeds, fails or finds
    // nothing.
    char* member = *name;
    *name = nullptr;
    *found = 0;
    int rc = usage == PLAT_SID_TYPE_GROUP ? expandGlobalGroup(h, r, member, name, found, stack) : 0;
    MMFLAT_FREE(member, nullptr);
    if (rc != 0) return 1;
    if (*found) return 0;
  }
  return 0;
}

// Frees a resume handle together with any nested one by calling itself; a null handle ends the
// recursion. A failure in the nested handle is remembered in rc while the outer texts are still
// freed.
int destroyResume(WINUAM_Handle* h, WINUAM_ResumeHandle* r, ERRLIB_ErrorStack* stack) {
  if (r == nullptr) return 0;
  if (r->page != nullptr) {
    uint32_t status = h->netapi->NetApiBufferFree(r->page);
    if (status != 0) return WINUAM_ReportError(status, "NetApiBufferFree", "UAMIMPL_ResumeHandle_Destroy", stack);
  }
  int rc = destroyResume(h, r->nested, stack);
  MMFLAT_FREE(r->group, nullptr);
  MMFLAT_FREE(r->server, nullptr);
  MMFLAT_FREE(r->domain, nullptr);
  MMFLAT_FREE(r, nullptr);
  return rc;
}

// Also used by WINUAM_Create on a half-built handle. Server information and the controller name
// are buffers of the account API and go back through NetApiBufferFree; the domain names are this
// module's own copies and go through MMFLAT_FREE.
void release(WINUAM_Handle* h) {
  if (h->serverInfo != nullptr) h->netapi->NetApiBufferFree(h->serverInfo);
  if (h->domainController != nullptr) h->netapi->NetApiBufferFree(h->domainController);
  MMFLAT_FREE(h->primaryDomain, nullptr);
  MMFLAT_FREE(h->accountDomain, nullptr);
  MMFLAT_FREE(h->currentDomain, nullptr);
  MMFLAT_FREE(h, nullptr);
}

// The old selection is dropped before the lookup, so a failed lookup leaves no domain selected
// rather than the previous one. A null domain just clears the selection. Resume handles hold their
// own copies of both texts and are not affected by a change here.
int setDomain(WINUAM_Handle* h, const char* domain, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "WINUAM_GetDomainController";
  if (h->domainController != nullptr) h->netapi->NetApiBufferFree(h->domainController);
  h->domainController = nullptr;
  freeText(h->currentDomain);
  if (domain == nullptr) return 0;
  char* controller = nullptr;
  uint32_t status = h->netapi->NetGetDCName(nullptr, domain, &controller);
  if (status != 0) return WINUAM_ReportError(status, "NetGetDCName", kFn, stack);
  h->domainController = controller;
  h->currentDomain = copyText(domain, stack);
  return h->currentDomain != nullptr ? 0 : 1;
}

}  // namespace

// Several system codes can share one id: 1330 and 1907 both give 16, and 1331 and 1909 both give
// 10. An unlisted code becomes UAM_ERR_FAILED.
int32_t WINUAM_MapWin32Error(uint32_t error) {
  switch (error) {
    case 87: case 1315: return 6;
    case 1314: return 17;
    case 1317: return 13;
    case 1326: return 14;
    case 1330: case 1907: return 16;
    case 1331: case 1909: return 10;
    case 1355: return 15;
    case 1793: return 12;
    default: return UAM_ERR_FAILED;
  }
}

// Counterpart of WINUAM_MapWin32Error for statuses in the network range. Status 2221 gives 13, the
// same id as Win32 code 1317, so a caller sees one id for either source.
int32_t WINUAM_MapNetApiStatus(uint32_t status) {
  switch (status) {
    case 2220: return 18;
    case 2221: return 13;
    case 2226: return UAM_ERR_NOT_PDC;
    case 2245: return 21;
    case 2453: return UAM_ERR_NO_DOMAIN_CONTROLLER;
    default: return UAM_ERR_NETWORK;
  }
}

// Pushes two records, first the system's error with the name of the failed call, then the module's
// own id for it. Status 87 is recorded as EINVAL and then 6; status 2221 stays 2221 and is
// followed by 13. The result is always 1, so callers can return it directly as their failure.
int WINUAM_ReportError(uint32_t status, const char* call, const char* function, ERRLIB_ErrorStack* stack) {
  bool netapi = status >= 2100 && status <= 2999;
  // A Windows error code is recorded as the errno that says the same where there is one.
  int32_t id = static_cast<int32_t>(status);
  if (!netapi) id = status == 5 ? EACCES : status == 8 ? ENOMEM : status == 87 ? EINVAL : status == 2 ? ENOENT : id;
  ERRLIB_PUSH(stack, id, netapi ? ERRLIB_ORIGIN_NETAPI : ERRLIB_ORIGIN_OS, nullptr, call, function, nullptr);
  push(stack, netapi ? WINUAM_MapNetApiStatus(status) : WINUAM_MapWin32Error(status), function);
  return 1;
}

int WINUAM_ParseDomainUserName(const char* text, char* domain, uint32_t* domainLength, char* name,
                               uint32_t* nameLength, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "WINUAM_ParseDomainUserName";
  if (text == nullptr) {
    push(stack, UAM_ERR_NAME, kFn);
    return 1;
  }
  const char* slash = std::strchr(text, '\\');
  const char* user = slash != nullptr ? slash + 1 : text;
  size_t d = slash != nullptr ? static_cast<size_t>(slash - text) : 0;
  if (d > 15) {
    push(stack, UAM_ERR_DOMAIN_TOO_LONG, kFn);
    return 1;
  }
  size_t n = std::strlen(user);
  if (n >= 513) {
    push(stack, UAM_ERR_NAME, kFn);
    return 1;
  }
  if (d > 0) {
    std::memcpy(domain, text, d);
    domain[d] = '\0';
  }
  std::memcpy(name, user, n + 1);
  *domainLength = static_cast<uint32_t>(d);
  *nameLength = static_cast<uint32_t>(n);
  return 0;
}

int WINUAM_Create(WINUAM_Handle** handle, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "WINUAM_Create";
  if (handle == nullptr) {
    push(stack, UAM_ERR_NAME, kFn);
    return 1;
  }
  *handle = nullptr;
  // The zeroed memory lets release run at any later step, since it tests the API buffers for null
  // before giving them back.
  auto* h = static_cast<WINUAM_Handle*>(MMFLAT_CALLOC(sizeof(WINUAM_Handle), stack));
  if (h == nullptr) return 1;
  // All eighteen entry points or none.
  const PLAT_AcctApi* api = PLAT_AcctDir_Api();
  if (!allPresent(api)) {
    ERRLIB_PUSH(stack, ENOSYS, ERRLIB_ORIGIN_OS, nullptr, "GetProcAddress", "WINUAM_GetProcAddr", nullptr);
    push(stack, UAM_ERR_LIBRARIES, kFn);
    MMFLAT_FREE(h, nullptr);
    return 1;
  }
  h->netapi = h->advapi = api;
  void* info = nullptr;
  uint32_t status = api->NetServerGetInfo(nullptr, 101, &info);
  if (status != 0) {
    WINUAM_ReportError(status, "NetServerGetInfo", kFn, stack);
    release(h);
    return 1;
  }
  h->serverInfo = static_cast<PLAT_ServerInfo101*>(info);
  PLAT_LSA_HANDLE policy = nullptr;
  // The primary domain is optional: if the policy cannot be opened or queried, creation goes on
  // with primaryDomain null. Only a failed copy of the name ends it.
  if (api->LsaOpenPolicy(nullptr, 1, &policy) == 0) {
    void* primary = nullptr;
    if (api->LsaQueryInformationPolicy(policy, PLAT_POLICY_PRIMARY_DOMAIN_INFORMATION, &primary) == 0) {
      h->primaryDomain = copyText(static_cast<PLAT_LsaDomainInfo*>(primary)->name, stack);
      api->LsaFreeMemory(primary);
      if (h->primaryDomain == nullptr) {
        api->LsaClose(policy);
        release(h);
        return 1;
      }
    }
    api->LsaClose(policy);
  }
  bool controller = (h->serverInfo->type & (PLAT_SV_TYPE_DOMAIN_CTRL | PLAT_SV_TYPE_DOMAIN_BAKCTRL)) != 0;
  // A controller whose primary domain is unknown falls back on its computer name.
  const char* account = controller && h->primaryDomain != nullptr ? h->primaryDomain : h->serverInfo->name;
  h->accountDomain = copyText(account, stack);
  if (h->accountDomain == nullptr) {
    release(h);
    return 1;
  }
  h->groupScope = 1;
  h->qualifyNames = 0;
  // The account domain is the initial selection, with no controller set. Resume handles made now
  // get a null server until UAM_OPTION_DOMAIN chooses one.
  h->currentDomain = copyText(h->accountDomain, stack);
  if (h->currentDomain == nullptr) {
    push(stack, UAM_ERR_SELECT_DOMAIN, kFn);
    release(h);
    return 1;
  }
  *handle = h;
  return 0;
}

int WINUAM_Destroy(WINUAM_Handle* handle, ERRLIB_ErrorStack*) {
  if (handle != nullptr) release(handle);
  return 0;
}

// Unknown options are accepted and ignored, as is a null value for the scope and the qualify flag.
// For the domain, null has a meaning: it clears the selection.
int WINUAM_SetOption(WINUAM_Handle* handle, int32_t option, const void* value, ERRLIB_ErrorStack* stack) {
  if (handle == nullptr) return 1;
  switch (option) {
    case UAM_OPTION_GROUP_SCOPE:
      // Reads sizeof groupScope bytes from the caller, who must supply that many; copying bytes
      // puts no alignment demand on the pointer.
      if (value != nullptr) std::memcpy(&handle->groupScope, value, sizeof handle->groupScope);
      return 0;
    case UAM_OPTION_DOMAIN:
      return setDomain(handle, static_cast<const char*>(value), stack);
    case UAM_OPTION_QUALIFY:
      if (value != nullptr) handle->qualifyNames = *static_cast<const uint8_t*>(value);
      return 0;
    default:
      return 0;
  }
}

// Takes a snapshot of the selected controller and domain, so options that change them must be set
// before this call to have an effect on the listing.
int WINUAM_ResumeHandle_Create(WINUAM_Handle* handle, WINUAM_ResumeHandle** resume, ERRLIB_ErrorStack* stack) {
  if (handle == nullptr || resume == nullptr) return 1;
  *resume = nullptr;
  auto* r = static_cast<WINUAM_ResumeHandle*>(MMFLAT_CALLOC(sizeof(WINUAM_ResumeHandle), stack));
  if (r == nullptr) return 1;
  r->more = 1;
  r->server = asServer(handle->domainController, stack);
  r->domain = copyText(handle->currentDomain, stack);
  // A null text is an error only where the handle had something to copy.
  if ((handle->domainController != nullptr && r->server == nullptr) ||
      (handle->currentDomain != nullptr && r->domain == nullptr)) {
    destroyResume(handle, r, nullptr);
    return 1;
  }
  *resume = r;
  return 0;
}

// The main handle is needed because its API table releases the page, so resume handles must be
// destroyed before it. A null resume handle is accepted.
int UAMIMPL_ResumeHandle_Destroy(WINUAM_Handle* handle, WINUAM_ResumeHandle* resume, ERRLIB_ErrorStack* stack) {
  if (handle == nullptr) return 1;
  return destroyResume(handle, resume, stack);
}

// Chooses the kind of listing from the group scope, 1 for local groups and anything else for
// global ones. It does not rewind: a handle that has already been read continues from its current
// position.
int WINUAM_Groups_GetFirst(WINUAM_Handle* h, WINUAM_ResumeHandle* r, char** name, uint8_t* found, ERRLIB_ErrorStack* stack) {
  if (h == nullptr || r == nullptr || name == nullptr || found == nullptr) return 1;
  r->kind = h->groupScope == 1 ? 1 : 2;
  return WINUAM_Groups_GetNext(h, r, name, found, stack);
}

int WINUAM_Groups_GetNext(WINUAM_Handle* h, WINUAM_ResumeHandle* r, char** name, uint8_t* found, ERRLIB_ErrorStack* stack) {
  if (h == nullptr || r == nullptr || name == nullptr || found == nullptr) return 1;
  *found = 0;
  *name = nullptr;
  // A handle whose kind belongs to a user listing yields success with nothing found.
  int rc = r->kind == 1   ? nextLocalGroup(h, r, name, found, stack)
           : r->kind == 2 ? nextDisplay(h, r, 3, "WINUAM_Groups_NextGlobalGroup", name, found, stack)
                          : 0;
  return rc != 0 ? 1 : qualify(h, r, name, *found, stack);
}

int WINUAM_Server_GetFirstUser(WINUAM_Handle* h, WINUAM_ResumeHandle* r, char** name, uint8_t* found, ERRLIB_ErrorStack* stack) {
  if (h == nullptr || r == nullptr || name == nullptr || found == nullptr) return 1;
  r->kind = 5;
  return WINUAM_Server_GetNextUser(h, r, name, found, stack);
}

int WINUAM_Server_GetNextUser(WINUAM_Handle* h, WINUAM_ResumeHandle* r, char** name, uint8_t* found, ERRLIB_ErrorStack* stack) {
  if (h == nullptr || r == nullptr || name == nullptr || found == nullptr) return 1;
  if (nextDisplay(h, r, 1, "WINUAM_Server_GetNextUser", name, found, stack) != 0) return 1;
  return qualify(h, r, name, *found, stack);
}

// Lists the users of one group. A domain in the group name redirects the resume handle to that
// domain's server; without one, the server and domain captured at creation stay in force. The
// group scope then decides whether the name is looked up as a local group, with nested global
// groups expanded, or as a global group.
int WINUAM_Users_GetFirst(WINUAM_Handle* h, WINUAM_ResumeHandle* r, const char* group, char** name, uint8_t* found,
                          ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "WINUAM_Users_GetFirst";
  if (h == nullptr || r == nullptr || name == nullptr || found == nullptr) return 1;
  *found = 0;
  *name = nullptr;
  char domain[16], groupName[513];
  uint32_t domainLength = 0, groupLength = 0;
  if (WINUAM_ParseDomainUserName(group, domain, &domainLength, groupName, &groupLength, stack) != 0) return 1;
  if (domainLength > 0) {
    // The local machine answers for its own name; another domain through its controller.
    char* server = nullptr;
    if (equalsIgnoringCase(domain, h->serverInfo->name)) {
      server = asServer(h->serverInfo->name, stack);
    } else {
      char* controller = nullptr;
      uint32_t status = h->netapi->NetGetDCName(nullptr, domain, &controller);
      if (status != 0) return WINUAM_ReportError(status, "NetGetDCName", "WINUAM_GetDomainControllerW", stack);
      server = asServer(controller, stack);
      h->netapi->NetApiBufferFree(controller);
    }
    char* domainCopy = copyText(domain, stack);
    // Both new texts must exist before the old ones are freed, so a failure here leaves the resume
    // handle with its previous server and domain.
    if (server == nullptr || domainCopy == nullptr) {
      MMFLAT_FREE(server, nullptr);
      MMFLAT_FREE(domainCopy, nullptr);
      push(stack, UAM_ERR_FAILED, kFn);
      return 1;
    }
    freeText(r->server);
    freeText(r->domain);
    r->server = server;
    r->domain = domainCopy;
  }
  int rc;
  if (h->groupScope == 1) {
    r->kind = 3;
    freeText(r->group);
    r->group = copyText(groupName, stack);
    rc = r->group == nullptr ? 1 : localGroupNextUser(h, r, name, found, stack);
  } else {
    rc = globalGroupFirstUser(h, r, groupName, name, found, stack);
  }
  return rc != 0 ? 1 : qualify(h, r, name, *found, stack);
}

// Continues whichever listing the first call recorded in kind; an unknown kind finds nothing.
int WINUAM_Users_GetNext(WINUAM_Handle* h, WINUAM_ResumeHandle* r, char** name, uint8_t* found, ERRLIB_ErrorStack* stack) {
  if (h == nullptr || r == nullptr || name == nullptr || found == nullptr) return 1;
  *found = 0;
  *name = nullptr;
  int rc = 0;
  if (r->kind == 3)
    rc = localGroupNextUser(h, r, name, found, stack);
  else if (r->kind == 4)
    rc = globalGroupNextUser(h, r, name, found, stack);
  else if (r->kind == 5)
    return WINUAM_Server_GetNextUser(h, r, name, found, stack);
  return rc != 0 ? 1 : qualify(h, r, name, *found, stack);
}

// The public handle only wraps the Windows one. The functions below forward to it and, given a
// null handle, return 1 without recording an error, except UAM_Destroy, which treats null as
// success.
int UAM_Create(UAM_Handle** handle, ERRLIB_ErrorStack* stack) {
  if (handle == nullptr) return 1;
  *handle = nullptr;
  auto* h = static_cast<UAM_Handle*>(MMFLAT_CALLOC(sizeof(UAM_Handle), stack));
  if (h == nullptr) return 1;
  if (WINUAM_Create(&h->impl, stack) != 0) {
    MMFLAT_FREE(h, nullptr);
    return 1;
  }
  *handle = h;
  return 0;
}

int UAM_Destroy(UAM_Handle* handle, ERRLIB_ErrorStack* stack) {
  if (handle == nullptr) return 0;
  int rc = WINUAM_Destroy(handle->impl, stack);
  MMFLAT_FREE(handle, nullptr);
  return rc != 0 ? 1 : 0;
}

int UAM_SetOption(UAM_Handle* handle, int32_t option, const void* value, uint32_t, ERRLIB_ErrorStack* stack) {
  return handle != nullptr ? WINUAM_SetOption(handle->impl, option, value, stack) : 1;
}

int UAM_ResumeHandle_Create(UAM_Handle* handle, WINUAM_ResumeHandle** resume, ERRLIB_ErrorStack* stack) {
  return handle != nullptr ? WINUAM_ResumeHandle_Create(handle->impl, resume, stack) : 1;
}

int UAM_ResumeHandle_Destroy(UAM_Handle* handle, WINUAM_ResumeHandle* resume, ERRLIB_ErrorStack* stack) {
  return handle != nullptr ? UAMIMPL_ResumeHandle_Destroy(handle->impl, resume, stack) : 1;
}

// The unnamed number is ignored; the scope comes from UAM_OPTION_GROUP_SCOPE on the handle.
int UAM_Groups_GetFirst(UAM_Handle* handle, WINUAM_ResumeHandle* resume, uint32_t, char** name, uint8_t* found,
                        ERRLIB_ErrorStack* stack) {
  return handle != nullptr ? WINUAM_Groups_GetFirst(handle->impl, resume, name, found, stack) : 1;
}

int UAM_Groups_GetNext(UAM_Handle* handle, WINUAM_ResumeHandle* resume, uint32_t, char** name, uint8_t* found,
                       ERRLIB_ErrorStack* stack) {
  return handle != nullptr ? WINUAM_Groups_GetNext(handle->impl, resume, name, found, stack) : 1;
}

// A null group asks for all users of the server instead of the members of a group.
int UAM_Users_GetFirst(UAM_Handle* handle, WINUAM_ResumeHandle* resume, const char* group, char** name, uint8_t* found,
                       ERRLIB_ErrorStack* stack) {
  if (handle == nullptr) return 1;
  return group != nullptr ? WINUAM_Users_GetFirst(handle->impl, resume, group, name, found, stack)
                          : WINUAM_Server_GetFirstUser(handle->impl, resume, name, found, stack);
}

// Only whether group is null matters here. Its text is not read, since the name was stored in the
// resume handle by the first call, so callers should pass null or non-null as they did then.
int UAM_Users_GetNext(UAM_Handle* handle, WINUAM_ResumeHandle* resume, const char* group, char** name, uint8_t* found,
                      ERRLIB_ErrorStack* stack) {
  if (handle == nullptr) return 1;
  return group != nullptr ? WINUAM_Users_GetNext(handle->impl, resume, name, found, stack)
                          : WINUAM_Server_GetNextUser(handle->impl, resume, name, found, stack);
}
