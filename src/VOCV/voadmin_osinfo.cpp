/*
** voadmin (operating system): see voadmin_osinfo.h.
*/
#include "VOCV/voadmin_osinfo.h"

#include <sys/utsname.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "VOCV/voadmin_local.h"
#include "vobb/memmgr.h"

// Answers questions about the host machine by appending text and integer attributes to the
// caller's list. VOADM_Admin_GetOSInfo picks the operation from a request id. The user and group
// listings share VOADM_Admin_EnumNetInfo, which runs either of two callback tables and, when given
// no domains, takes them from VOADM_Admin_EnumTrustedDomains. Account calls go through function
// tables that have to be loaded before use, and every policy handle, buffer and resume handle is
// released on the way out. The os-release path override is the one piece of changeable shared
// state, guarded by a mutex.
const VOADM_NetInfoOps VOADM_NETINFO_USERS = {UAM_Users_GetFirst, UAM_Users_GetNext, VOADM_ATTR_OS_USER};

namespace {

// Fits UAM_Groups_GetFirst to the callback signature in VOADM_NetInfoOps: the text argument is
// ignored and 0 goes in its place.
int groupsFirst(UAM_Handle* h, WINUAM_ResumeHandle* r, const char*, char** name, uint8_t* found, ERRLIB_ErrorStack* s) {
  return UAM_Groups_GetFirst(h, r, 0, name, found, s);
}
// Has to pass the same 0 as groupsFirst, so that both steps of one listing ask for the same thing.
int groupsNext(UAM_Handle* h, WINUAM_ResumeHandle* r, const char*, char** name, uint8_t* found, ERRLIB_ErrorStack* s) {
  return UAM_Groups_GetNext(h, r, 0, name, found, s);
}

// Guards gOsReleasePath, where an empty path means that the system's own files are read.
std::mutex gOsReleaseMutex;
std::string gOsReleasePath;

// Returns 1 so that a caller can push its record and leave in one statement.
int fail(ERRLIB_ErrorStack* stack, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_ADMIN, nullptr, nullptr, function, nullptr);
  return 1;
}

/* The LSA pair of records: the status as a system error, then administration error 1. */
int lsaFailure(const VOADM_LsaTable& lsa, uint32_t status, const char* call, const char* function,
               ERRLIB_ErrorStack* stack) {
  // The table's own converter is needed here, so lsaFailure may only be called with a loaded
  // table.
  uint32_t error = lsa.LsaNtStatusToWinError(status);
  // Four Windows codes become their errno equivalents because the record has the operating system
  // as its origin: 5, for example, is stored as EACCES. Other codes are stored unchanged.
  int32_t id = error == 2 ? ENOENT : error == 5 ? EACCES : error == 8 ? ENOMEM : error == 87 ? EINVAL : static_cast<int32_t>(error);
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_OS, nullptr, call, function, nullptr);
  return fail(stack, VOADM_ERR_FAILURE, function);
}

/* PRETTY_NAME of an os-release file, its quotes and escapes undone; empty when there is none. */
std::string prettyName(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "re");
  if (f == nullptr) return std::string();
  std::string result;
  char line[1024];
  // Lines are read in pieces of at most 1023 characters, and the guard ends the search after 10000
  // pieces even if the file goes on.
  for (int guard = 0; guard < 10000 && std::fgets(line, sizeof line, f) != nullptr; ++guard) {
    if (std::strncmp(line, "PRETTY_NAME=", 12) != 0) continue;
    // Skips the 12 characters of the key and its equals sign. The line end must come off before
    // the quote test below, which looks at the last character.
    std::string value(line + 12);
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    // Quotes are removed only as a matching pair, and the size test keeps a lone quote from
    // counting as both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    for (size_t i = 0; i < value.size(); ++i) {
      // A backslash is dropped and the character after it kept, so \" gives a plain quote. A
      // backslash at the very end has nothing to escape and stays.
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      unsigned char c = static_cast<unsigned char>(value[i]);
      if (c >= 0x20 && c != 0x7F) result += value[i];  // no control characters in a name
    }
    // The first PRETTY_NAME line decides, even if its value turns out empty.
    break;
  }
  std::fclose(f);
  return result;
}

bool appendText(VORN_AttrList** list, int32_t id, const std::string& text) {
  return VORN_AttrList_AddString(list, id, text.c_str()) != nullptr;
}

}  // namespace

// Defined below the unnamed namespace because it needs the two adapters declared there.
const VOADM_NetInfoOps VOADM_NETINFO_GROUPS = {groupsFirst, groupsNext, VOADM_ATTR_OS_GROUP};

void VOADM_SetOsReleasePathForTest(const char* path) {
  // Taken because VOADM_Admin_GetOSName may be copying the path on another thread.
  std::lock_guard<std::mutex> lock(gOsReleaseMutex);
  gOsReleasePath = path != nullptr ? path : "";
}

VORN_Attr* VOADM_AttrList_AddCountedWideString(VORN_AttrList** list, int32_t id, const char16_t* text,
                                               uint32_t lengthInBytes) {
  // Null text is accepted with a length of 0 and then appends an empty string.
  if (list == nullptr || *list == nullptr || (text == nullptr && lengthInBytes > 0)) return nullptr;
  std::string out;
  try {
    // Halving drops an odd last byte: 5 bytes are read as 2 units.
    uint32_t units = lengthInBytes / 2;
    for (uint32_t i = 0; i < units; ++i) {
      uint32_t c = text[i];
      if (c >= 0xD800 && c <= 0xDBFF) {
        // A high surrogate must be followed by a low one inside the counted length, otherwise the
        // whole text is refused and nothing is appended.
        if (i + 1 >= units || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return nullptr;
        // Joins the pair and steps over its second unit: D83D DE00 gives 0x10000 + 0xF400 + 0x200
        // = 0x1F600, written below as the bytes F0 9F 98 80.
        c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
      } else if (c >= 0xDC00 && c <= 0xDFFF) {
        // A low surrogate is reached here only without a high one before it, since the branch
        // above consumes proper pairs.
        return nullptr;
      }
      // Ends at an embedded zero even when the count goes on, because the result is handed over as
      // a 0-terminated string.
      if (c == 0) break;
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else if (c < 0x800) {
        // Two bytes, five bits and then six: 0xE9 becomes C3 A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else if (c < 0x10000) {
        // Three bytes, four bits and then twice six: 0x20AC becomes E2 82 AC.
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
      }
    }
  } catch (const std::bad_alloc&) {
    // Running out of memory while building the text is reported as null like the other failures,
    // so no exception leaves the function.
    return nullptr;
  }
  return VORN_AttrList_AddString(list, id, out.c_str());
}

VORN_Attr* VOADM_AttrList_AddWideString(VORN_AttrList** list, int32_t id, const char16_t* text) {
  if (text == nullptr) return nullptr;
  uint32_t units = 0;
  while (text[units] != 0 && units < 0x7FFFFFFF / 2) ++units;
  // The scan stops at 0x3FFFFFFF units at the latest, so doubling to bytes gives at most
  // 0x7FFFFFFE and cannot overflow 32 bits.
  return VOADM_AttrList_AddCountedWideString(list, id, text, units * 2);
}

int VOADM_LoadNetApiFuncs(VOADM_NetApiTable* table, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_LoadNetApiFuncs";
  if (table == nullptr) return fail(stack, VOADM_ERR_FAILURE, kFn);
  *table = VOADM_NetApiTable{};
  // The caller's table has just been cleared and is filled only after the checks below, so a
  // failed load leaves all its pointers null.
  const PLAT_AcctApi* api = PLAT_AcctDir_Api();
  if (api == nullptr) {
    ERRLIB_PUSH(stack, ENOENT, ERRLIB_ORIGIN_OS, nullptr, "LoadLibrary(NETAPI32.DLL)", kFn, nullptr);
    return fail(stack, VOADM_ERR_FAILURE, kFn);
  }
  VOADM_NetApiTable t{api, api->NetGetDCName, api->NetApiBufferFree, api->NetQueryDisplayInformation};
  // One absent entry point fails the whole load, which lets callers use the members without
  // testing them.
  if (t.NetGetDCName == nullptr || t.NetApiBufferFree == nullptr || t.NetQueryDisplayInformation == nullptr)
    return fail(stack, VOADM_ERR_FAILURE, kFn);
  *table = t;
  return 0;
}

int VOADM_LoadAdvApiFuncs(VOADM_LsaTable* table, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_LoadAdvApiFuncs";
  if (table == nullptr) return fail(stack, VOADM_ERR_FAILURE, kFn);
  *table = VOADM_LsaTable{};
  const PLAT_AcctApi* api = PLAT_AcctDir_Api();
  if (api == nullptr) {
    ERRLIB_PUSH(stack, ENOENT, ERRLIB_ORIGIN_OS, nullptr, "LoadLibrary(ADVAPI32.DLL)", kFn, nullptr);
    return fail(stack, VOADM_ERR_FAILURE, kFn);
  }
  // Built in a local first, for the same all-or-nothing result as in VOADM_LoadNetApiFuncs.
  VOADM_LsaTable t{api,
                   api->LsaClose,
                   api->LsaEnumerateTrustedDomains,
                   api->LsaFreeMemory,
                   api->LsaNtStatusToWinError,
                   api->LsaOpenPolicy,
                   api->LsaQueryInformationPolicy};
  // LsaNtStatusToWinError is required as well, because lsaFailure calls it to report any later
  // error.
  if (t.LsaClose == nullptr || t.LsaEnumerateTrustedDomains == nullptr || t.LsaFreeMemory == nullptr ||
      t.LsaNtStatusToWinError == nullptr || t.LsaOpenPolicy == nullptr || t.LsaQueryInformationPolicy == nullptr)
    return fail(stack, VOADM_ERR_FAILURE, kFn);
  *table = t;
  return 0;
}

int VOADM_GetSystemDomain(const VOADM_LsaTable* table, char** domain, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_GetSystemDomain";
  if (table == nullptr || domain == nullptr) return fail(stack, VOADM_ERR_FAILURE, kFn);
  *domain = nullptr;
  PLAT_LSA_HANDLE policy = nullptr;
  uint32_t status = table->LsaOpenPolicy(nullptr, 1, &policy);
  // No policy was opened, so there is nothing to close on this path.
  if (status != 0) return lsaFailure(*table, status, "LsaOpenPolicy(POLICY_VIEW_LOCAL_INFORMATION)", kFn, stack);
  void* info = nullptr;
  status = table->LsaQueryInformationPolicy(policy, PLAT_POLICY_ACCOUNT_DOMAIN_INFORMATION, &info);
  if (status != 0) {
    table->LsaClose(policy);
    return lsaFailure(*table, status, "LsaQueryInformationPolicy", kFn, stack);
  }
  *domain = MMFLAT_STRDUP(static_cast<PLAT_LsaDomainInfo*>(info)->name, stack);
  // The name lies in the queried block, so the block may be freed only after the copy above.
  table->LsaFreeMemory(info);
  table->LsaClose(policy);
  // The copy is tested only now, so that the block and the policy are released whether or not it
  // succeeded.
  return *domain != nullptr ? 0 : fail(stack, VOADM_ERR_MEMORY, kFn);
}

int VOADM_GetGroupScope(const char* domain, uint32_t* scope, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_GetGroupScope";
  if (domain == nullptr || scope == nullptr) return fail(stack, VOADM_ERR_FAILURE, kFn);
  const PLAT_AcctApi* api = PLAT_AcctDir_Api();
  if (api == nullptr || api->NetServerGetInfo == nullptr || api->NetApiBufferFree == nullptr)
    return fail(stack, VOADM_ERR_FAILURE, kFn);
  // Puts two backslashes before the name, so OFFICE is asked as \\OFFICE.
  std::string server = "\\\\" + std::string(domain);
  void* info = nullptr;
  // A failed query is not reported to the caller: the scope then stays 2. It becomes 1 only when
  // the server answers and its type has neither controller flag.
  uint32_t status = api->NetServerGetInfo(server.c_str(), 101, &info);
  *scope = 2;
  if (status == 0 && info != nullptr &&
      (static_cast<PLAT_ServerInfo101*>(info)->type & (PLAT_SV_TYPE_DOMAIN_CTRL | PLAT_SV_TYPE_DOMAIN_BAKCTRL)) == 0)
    *scope = 1;
  // Freed whatever the status was, as the test above does not separate the two cases.
  if (info != nullptr) api->NetApiBufferFree(info);
  return 0;
}

int VOADM_Admin_GetOSName(VORN_AttrList** output, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_GetOSName";
  struct utsname u {};
  if (::uname(&u) != 0) {
    // Only the system's record is pushed here, without an administration error on top.
    ERRLIB_PUSH(stack, errno, ERRLIB_ORIGIN_OS, nullptr, "uname", kFn, nullptr);
    return 1;
  }
  std::string path;
  {
    // The path is copied under the lock and the file read after it is released, so file access
    // never holds up the setter.
    std::lock_guard<std::mutex> lock(gOsReleaseMutex);
    path = gOsReleasePath;
  }
  std::string pretty = !path.empty() ? prettyName(path) : prettyName("/etc/os-release");
  // The second file is tried only when no override is set; an override file without a name leaves
  // the name empty.
  if (path.empty() && pretty.empty()) pretty = prettyName("/usr/lib/os-release");
  // The blank after the release is always written, so the text ends in a blank when no
  // distribution name was found.
  std::string text = std::string(u.sysname) + " " + u.release + " " + pretty;
  // The list is tested only after the system was asked, and a null list is reported as a memory
  // error.
  if (output == nullptr || *output == nullptr || !appendText(output, VOADM_ATTR_OS_NAME, text))
    return fail(stack, VOADM_ERR_MEMORY, kFn);
  return 0;
}

int VOADM_Admin_EnumTrustedDomains(VORN_AttrList** output, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_EnumTrustedDomains";
  VOADM_NetApiTable net{};
  VOADM_LsaTable lsa{};
  // The loaders push their own records, so nothing is added here.
  if (VOADM_LoadNetApiFuncs(&net, stack) != 0 || VOADM_LoadAdvApiFuncs(&lsa, stack) != 0) return 1;
  if (output == nullptr || *output == nullptr) return fail(stack, VOADM_ERR_MEMORY, kFn);
  PLAT_LSA_HANDLE policy = nullptr;
  uint32_t status = lsa.LsaOpenPolicy(nullptr, 1, &policy);
  if (status != 0) return lsaFailure(lsa, status, "LsaOpenPolicy(POLICY_VIEW_LOCAL_INFORMATION)", kFn, stack);
  void* info = nullptr;
  status = lsa.LsaQueryInformationPolicy(policy, PLAT_POLICY_ACCOUNT_DOMAIN_INFORMATION, &info);
  if (status != 0) {
    lsa.LsaClose(policy);
    return lsaFailure(lsa, status, "LsaQueryInformationPolicy", kFn, stack);
  }
  // The account domain goes in first, and names are appended without looking for duplicates. What
  // was appended stays in the list if a later step fails.
  bool added = VORN_AttrList_AddString(output, VOADM_ATTR_OS_DOMAIN, static_cast<PLAT_LsaDomainInfo*>(info)->name) != nullptr;
  lsa.LsaFreeMemory(info);
  info = nullptr;
  if (!added) {
    lsa.LsaClose(policy);
    return fail(stack, VOADM_ERR_MEMORY, kFn);
  }
  status = lsa.LsaQueryInformationPolicy(policy, PLAT_POLICY_PRIMARY_DOMAIN_INFORMATION, &info);
  // The local policy is finished with here; the handle variable is used again below for the
  // controller's policy.
  lsa.LsaClose(policy);
  // A machine without a primary domain has nothing more to ask: its account domain is the list.
  if (status != 0) return 0;
  // Copied so that the block can be freed at once while the name is still needed for the
  // controller lookup.
  std::string primary = static_cast<PLAT_LsaDomainInfo*>(info)->name != nullptr ? static_cast<PLAT_LsaDomainInfo*>(info)->name : "";
  lsa.LsaFreeMemory(info);
  if (!appendText(output, VOADM_ATTR_OS_DOMAIN, primary)) return fail(stack, VOADM_ERR_MEMORY, kFn);
  char* controller = nullptr;
  // Not finding a controller is an error, whereas a controller whose policy cannot be opened ends
  // the listing successfully with the names collected so far.
  if (net.NetGetDCName(nullptr, primary.c_str(), &controller) != 0) return fail(stack, VOADM_ERR_FAILURE, kFn);
  status = lsa.LsaOpenPolicy(controller, 1, &policy);
  // The controller's name is needed only for the open, so it is freed before the status is looked
  // at.
  net.NetApiBufferFree(controller);
  if (status != 0) return 0;
  // Carries the position from one batch to the next, so it must be set to 0 only once, before the
  // loop.
  uint32_t context = 0;
  int rc = 0;
  // Bounds the loop at 100000 batches in case the end status never comes.
  for (int guard = 0; guard < 100000; ++guard) {
    void* batch = nullptr;
    uint32_t count = 0;
    status = lsa.LsaEnumerateTrustedDomains(policy, &context, &batch, 32000, &count);
    // These three statuses go on to the batch, so entries delivered together with the end status
    // are still appended. Any other status ends the listing with an error.
    if (status != 0 && status != PLAT_STATUS_MORE_ENTRIES && status != PLAT_STATUS_NO_MORE_ENTRIES) {
      rc = lsaFailure(lsa, status, "LsaEnumerateTrustedDomains", kFn, stack);
      break;
    }
    for (uint32_t i = 0; i < count && rc == 0; ++i)
      if (VORN_AttrList_AddString(output, VOADM_ATTR_OS_DOMAIN, static_cast<PLAT_LsaDomainInfo*>(batch)[i].name) == nullptr)
        rc = fail(stack, VOADM_ERR_MEMORY, kFn);
    // Reached also after a failed append, so the batch is released before the loop is left.
    if (batch != nullptr) lsa.LsaFreeMemory(batch);
    if (rc != 0 || status == PLAT_STATUS_NO_MORE_ENTRIES) break;
  }
  lsa.LsaClose(policy);
  return rc;
}

namespace {

bool stopRequested(STASYNC_Object* state, int32_t* variable) {
  // Without both an object and a variable there is no stop request, and the listing runs to its
  // end.
  if (state == nullptr || variable == nullptr) return false;
  // The null stack keeps the result of this frequent poll out of the caller's error records.
  return STASYNC_StateCheck(state, variable, 1, 0, 0, nullptr) == 0;
}

}  // namespace

int VOADM_Admin_EnumNetInfo(const VOADM_NetInfoOps* ops, STASYNC_Object* state, int32_t* variable,
                            VORN_AttrList** output, const VORN_AttrList* domains, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_EnumNetInfo";
  if (ops == nullptr || output == nullptr || *output == nullptr) return fail(stack, VOADM_ERR_FAILURE, kFn);
  UAM_Handle* manager = nullptr;
  if (UAM_Create(&manager, stack) != 0) return fail(stack, VOADM_ERR_FAILURE, kFn);
  VORN_AttrList* ownDomains = nullptr;
  char* accountDomain = nullptr;
  int rc = 0;
  VOADM_LsaTable lsa{};
  // A request that is already pending skips all the work and goes straight to the acknowledgement
  // and cleanup.
  if (!stopRequested(state, variable)) {
    // Only a null list means all known domains. A list without any domain attribute lists nothing
    // and succeeds.
    if (domains == nullptr) {
      if (VORN_AttrList_Create(&ownDomains) != 0) rc = fail(stack, VOADM_ERR_MEMORY, kFn);
      else if (VOADM_Admin_EnumTrustedDomains(&ownDomains, stack) != 0) rc = 1;
      domains = ownDomains;
    }
    // The account domain must be known before the loop, which compares every name with it.
    if (rc == 0 && (VOADM_LoadAdvApiFuncs(&lsa, stack) != 0 || VOADM_GetSystemDomain(&lsa, &accountDomain, stack) != 0))
      rc = 1;
    for (const VORN_Attr* d = VORN_AttrList_Find(domains, VOADM_ATTR_OS_DOMAIN); rc == 0 && d != nullptr;
         d = VORN_AttrList_FindNext(domains, VOADM_ATTR_OS_DOMAIN, d)) {
      if (stopRequested(state, variable)) break;
      const char* domain = VORN_Attr_GetString(d);
      if (domain == nullptr) continue;
      // The account domain is asked on this machine; any other name through its controller.
      if (UAM_SetOption(manager, UAM_OPTION_DOMAIN, std::strcmp(domain, accountDomain) == 0 ? nullptr : domain, 0,
                        stack) != 0) {
        rc = 1;
        break;
      }
      // The manager is reused for all domains, so the scope is determined and set again for each
      // one. Users need no scope.
      if (ops->attributeId == VOADM_ATTR_OS_GROUP) {
        uint32_t scope = 2;
        if (VOADM_GetGroupScope(domain, &scope, stack) != 0 ||
            UAM_SetOption(manager, UAM_OPTION_GROUP_SCOPE, &scope, sizeof scope, stack) != 0) {
          rc = 1;
          break;
        }
      }
      // A fresh resume handle per domain, created after the options are set, so each listing
      // starts at its own beginning.
      WINUAM_ResumeHandle* resume = nullptr;
      if (UAM_ResumeHandle_Create(manager, &resume, stack) != 0) {
        rc = fail(stack, VOADM_ERR_FAILURE, kFn);
        break;
      }
      char* name = nullptr;
      uint8_t found = 0;
      // A failing first step ends the whole operation, unlike a failing next step below.
      if (ops->first(manager, resume, nullptr, &name, &found, stack) != 0) {
        UAM_ResumeHandle_Destroy(manager, resume, nullptr);
        rc = 1;
        break;
      }
      // Every entry is handed out once, so the database's size bounds the listing.
      while (found && rc == 0) {
        // Leaves only the inner loop, after freeing the name in hand; the resume handle is then
        // destroyed and the check at the top of the outer loop ends the listing.
        if (stopRequested(state, variable)) {
          MMFLAT_FREE(name, nullptr);
          break;
        }
        // Each entry is qualified by its domain, so alice in OFFICE is appended as OFFICE\alice.
        std::string text = std::string(domain) + "\\" + name;
        MMFLAT_FREE(name, nullptr);
        // Cleared after freeing, so the old pointer is not left in place when the next step fills
        // in the name.
        name = nullptr;
        if (!appendText(output, ops->attributeId, text)) {
          rc = fail(stack, VOADM_ERR_MEMORY, kFn);
          break;
        }
        // A failing next step ends this domain's listing; its records stay and the others go on.
        if (ops->next(manager, resume, nullptr, &name, &found, stack) != 0) break;
      }
      UAM_ResumeHandle_Destroy(manager, resume, nullptr);
    }
  }
  // Must wait until the loop is done, since the current attribute and its domain text come from
  // this list. It is still null when the caller supplied the domains.
  VORN_AttrList_Destroy(ownDomains);
  // Done on every path past the manager's creation, including after an error or a full listing, so
  // a request that arrives late is acknowledged too. A failure here turns the result into an
  // error.
  if (state != nullptr && variable != nullptr && stopRequested(state, variable) &&
      STASYNC_StateChange(state, variable, 1, 0, 1, 0, 0, stack) != 0)
    rc = fail(stack, VOADM_ERR_FAILURE, kFn);
  MMFLAT_FREE(accountDomain, nullptr);
  UAM_Destroy(manager, nullptr);
  return rc;
}

int VOADM_Admin_GetOSInfo(int32_t requestId, const VORN_AttrList* input, VORN_AttrList** output,
                          ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_GetOSInfo";
  switch (requestId) {
    case VOADM_OSINFO_AVAILABLE:
      // Being able to answer is the information itself, so the value is the constant 1.
      if (output == nullptr || *output == nullptr || VORN_AttrList_AddInt(output, VOADM_ATTR_OS_AVAILABLE, 1) == nullptr)
        return fail(stack, VOADM_ERR_MEMORY, kFn);
      return 0;
    case VOADM_OSINFO_NAME:
      return VOADM_Admin_GetOSName(output, stack);
    case VOADM_OSINFO_USERS:
      // The input list serves as the domain list, and null asks for all known domains. With no
      // state object or variable passed, a listing started here cannot be stopped early.
      return VOADM_Admin_EnumNetInfo(&VOADM_NETINFO_USERS, nullptr, nullptr, output, input, stack);
    case VOADM_OSINFO_DOMAINS:
      return VOADM_Admin_EnumTrustedDomains(output, stack);
    case VOADM_OSINFO_GROUPS:
      return VOADM_Admin_EnumNetInfo(&VOADM_NETINFO_GROUPS, nullptr, nullptr, output, input, stack);
    default:
      // Ids without a case, such as 32770, which lies inside the range, are refused as
      // unsupported.
      return fail(stack, VOADM_ERR_UNSUPPORTED, kFn);
  }
}
