/*
** acctdir: see acctdir.h.  A result buffer is one block: the entry records first, then their
** texts, so the one free entry releases it whole.
*/
#include "platform/acctdir.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>

namespace {

// Answers the Windows account and LSA calls from the POSIX user and group database. Data flows
// from userRows and groupRows, which walk a process-wide cursor under this mutex, through
// groupsWithMembers and usually a cached snapshot, into page, which packs one page of results into
// a single Block that the caller frees. The caches share a second mutex, taken before this one.
// Neither mutex is recursive, so code holding this one must not call anything that reads the
// database. Callers reach the functions through the kApi table, and those that build lists turn
// std::bad_alloc into a status code.
std::mutex& databaseMutex() {
  static std::mutex mutex;
  return mutex;
}

// The entry buffer starts at 16384 bytes and doubles on ERANGE, so six doublings reach this limit
// of 1048576. An entry that does not fit even then ends the listing at that point.
constexpr size_t kMaxRecordBuffer = 1u << 20;
// As a preferred size this value means no limit, so perPage must pass it through undivided.
constexpr uint32_t kMaxPreferred = 0xFFFFFFFFu;

/* Builds a block of `count` records of type T followed by texts. */
template <typename T>
class Block {
 public:
  Block(size_t count, size_t textBytes) : count_(count) {
    // Records come first so that they start at the aligned address calloc returns; texts need no
    // alignment. With 8-byte records, two names of three letters take 2 * 8 + 4 + 4 = 24 bytes.
    // textBytes must already count a terminator for each text.
    size_t size = count * sizeof(T) + textBytes;
    // Zeroed memory means that record fields nobody sets, such as sid or versionMinor, read as
    // null or 0. An empty request still allocates one byte, so a null pointer can only mean that
    // memory ran out.
    memory_ = static_cast<char*>(std::calloc(1, size > 0 ? size : 1));
    texts_ = memory_ != nullptr ? memory_ + count * sizeof(T) : nullptr;
  }
  ~Block() { std::free(memory_); }
  bool ok() const { return memory_ != nullptr; }
  T* records() { return reinterpret_cast<T*>(memory_); }
  // Appends s with its terminator and returns its place inside the block. There is no bounds
  // check: the texts added must not exceed the textBytes given to the constructor, and ok() must
  // have been true.
  char* text(const std::string& s) {
    char* at = texts_;
    std::memcpy(at, s.c_str(), s.size() + 1);
    texts_ += s.size() + 1;
    return at;
  }
  // Hands the block to the caller, who frees it with netApiBufferFree or lsaFreeMemory. Clearing
  // memory_ keeps the destructor from freeing it a second time; on an early return or exception
  // before this call the destructor still does.
  void* release() {
    void* m = memory_;
    memory_ = nullptr;
    return m;
  }

 private:
  size_t count_;
  char* memory_ = nullptr;
  char* texts_ = nullptr;
};

struct UserRow {
  std::string name;
  gid_t gid;
};

// Copies each user's name and primary group id out of the database. The lock spans the whole walk
// from setpwent to endpwent, because a second walk in between would move the shared cursor and
// both would miss entries.
std::vector<UserRow> userRows() {
  std::vector<UserRow> rows;
  std::lock_guard<std::mutex> lock(databaseMutex());
  std::vector<char> buffer(16384);
  ::setpwent();
  while (rows.size() < PLAT_ACCTDIR_MAX_ENTRIES) {
    passwd entry{};
    passwd* result = nullptr;
    int rc = ::getpwent_r(&entry, buffer.data(), buffer.size(), &result);
    // A too-small buffer is not the end of the list: the loop asks again with twice the room and
    // adds no row for the failed attempt.
    if (rc == ERANGE && buffer.size() < kMaxRecordBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    // The end of the database and a read error both stop here, so an error yields the rows
    // gathered so far.
    if (rc != 0 || result == nullptr) break;
    // pw_name points into buffer, which the next call overwrites, so the name is copied now.
    rows.push_back({result->pw_name, result->pw_gid});
  }
  ::endpwent();
  return rows;
}

struct GroupRow {
  std::string name;
  gid_t gid;
  std::vector<std::string> members;
};

// The same walk as userRows, over the group cursor. The members kept here are just those the group
// entry names; users who belong through their primary group are added by groupsWithMembers.
std::vector<GroupRow> groupRows() {
  std::vector<GroupRow> rows;
  std::lock_guard<std::mutex> lock(databaseMutex());
  std::vector<char> buffer(16384);
  ::setgrent();
  while (rows.size() < PLAT_ACCTDIR_MAX_ENTRIES) {
    group entry{};
    group* result = nullptr;
    int rc = ::getgrent_r(&entry, buffer.data(), buffer.size(), &result);
    if (rc == ERANGE && buffer.size() < kMaxRecordBuffer) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || result == nullptr) break;
    GroupRow row{result->gr_name, result->gr_gid, {}};
    // gr_mem is an array ended by a null pointer, and its strings live in buffer, so they are
    // copied before the next read.
    for (char** m = result->gr_mem; m != nullptr && *m != nullptr && row.members.size() < PLAT_ACCTDIR_MAX_ENTRIES; ++m)
      row.members.emplace_back(*m);
    rows.push_back(std::move(row));
  }
  ::endgrent();
  return rows;
}

/* A group's members: the users it names and the users whose primary group it is, each once. */
std::vector<PLAT_AcctGroup> groupsWithMembers() {
  // The two reads take and release the database mutex one after the other, so a change made
  // between them can show in the users but not in the groups.
  std::vector<GroupRow> groups = groupRows();
  std::vector<UserRow> users = userRows();
  std::vector<PLAT_AcctGroup> out;
  out.reserve(groups.size());
  for (GroupRow& g : groups) {
    PLAT_AcctGroup group{g.name, {}};
    // Named members go in first, then primary-group users, and the set drops repeats while the
    // vector keeps that order. A group with id 50 naming ann, when ann and bob both have primary
    // group 50, gives ann, bob.
    std::set<std::string> seen;
    for (std::string& m : g.members)
      if (seen.insert(m).second) group.members.push_back(m);
    for (const UserRow& u : users)
      if (u.gid == g.gid && seen.insert(u.name).second) group.members.push_back(u.name);
    out.push_back(std::move(group));
  }
  return out;
}

/* A listing goes over its snapshot one call at a time: the snapshot is taken afresh when a
** listing starts (index or resume handle 0) and reused by the calls that continue it, so walking
** n entries reads the database once, not n times.  Lock order: this mutex, then the database's. */
std::mutex& cacheMutex() {
  static std::mutex mutex;
  return mutex;
}

// Returns shared ownership of the current snapshot, so a caller can go on reading it after another
// thread has put a new one in its place. The mutex is held during the database read, which makes
// concurrent callers wait for that result. If the read throws, the old snapshot stays.
std::shared_ptr<const std::vector<UserRow>> cachedUsers(bool fresh) {
  static std::shared_ptr<const std::vector<UserRow>> users;
  std::lock_guard<std::mutex> lock(cacheMutex());
  if (fresh || users == nullptr) users = std::make_shared<const std::vector<UserRow>>(userRows());
  return users;
}

// Works as cachedUsers does, but the two snapshots are refreshed independently and may come from
// different moments.
std::shared_ptr<const std::vector<PLAT_AcctGroup>> cachedGroups(bool fresh) {
  static std::shared_ptr<const std::vector<PLAT_AcctGroup>> groups;
  std::lock_guard<std::mutex> lock(cacheMutex());
  if (fresh || groups == nullptr) groups = std::make_shared<const std::vector<PLAT_AcctGroup>>(groupsWithMembers());
  return groups;
}

// Compares without regard to case, byte by byte. The length test comes first so that the loop
// cannot run past the end of b, and a null b matches nothing.
bool sameText(const std::string& a, const char* b) {
  if (b == nullptr || a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

/* Only the local machine answers: no server, or "\\" and its name. */
bool isLocal(const char* server) {
  if (server == nullptr || server[0] == '\0') return true;
  // The prefix is skipped only when both backslashes are there; a bare name is accepted too. The
  // second character is read only after the first proved to be a backslash, so a one-character
  // name is not overrun.
  const char* name = server[0] == '\\' && server[1] == '\\' ? server + 2 : server;
  // The comparison is with the shortened name: for a host called files.lan, "\\files" matches but
  // "\\files.lan" does not.
  return sameText(PLAT_AcctDir_DomainName(), name);
}

// Counts 64 bytes for an entry, whatever its real length: 4096 gives 64 entries. Sizes below 64,
// including 0, give one entry, so a listing always moves forward.
uint32_t perPage(uint32_t preferred) { return preferred == kMaxPreferred ? kMaxPreferred : std::max<uint32_t>(1, preferred / 64); }

/* One page of names from `names` at *resume. */
template <typename T, typename Fill>
uint32_t page(const std::vector<std::string>& names, void** buffer, uint32_t preferred, uint32_t* read, uint32_t* total,
              uint32_t* resume, Fill fill) {
  // resume may be null, unlike the other three pointers; the listing then starts at the first name
  // and the caller gets no position to continue from.
  if (buffer == nullptr || read == nullptr || total == nullptr) return PLAT_NET_INVALID_PARAMETER;
  *buffer = nullptr;
  *read = 0;
  *total = static_cast<uint32_t>(names.size());
  size_t start = resume != nullptr ? *resume : 0;
  // A position at or past the end is a success with no entries and a null buffer, which also
  // covers an empty list. total is already set by then.
  if (start >= names.size()) return PLAT_NERR_SUCCESS;
  // With 150 names and a preferred size of 4096, three calls return 64, 64 and 22 entries. The
  // handle moves to 64, 128 and 150, and the statuses are 234, 234 and 0.
  size_t count = std::min<size_t>(names.size() - start, perPage(preferred));
  size_t bytes = 0;
  // fill runs twice for each name. This pass gives it null pointers and only adds up the text
  // lengths, plus one for each terminator; the second writes the records. Both must agree on the
  // length, or the texts would overrun the block.
  for (size_t i = 0; i < count; ++i) bytes += fill(nullptr, names[start + i], nullptr) + 1;
  Block<T> block(count, bytes);
  if (!block.ok()) return 8;
  for (size_t i = 0; i < count; ++i) fill(&block.records()[i], names[start + i], &block);
  *buffer = block.release();
  *read = static_cast<uint32_t>(count);
  // The handle moves only once the page is complete, so a call that ran out of memory can be
  // repeated from the same position.
  if (resume != nullptr) *resume = static_cast<uint32_t>(start + count);
  return start + count < names.size() ? PLAT_NET_MORE_DATA : PLAT_NERR_SUCCESS;
}

// Group names are matched exactly, with case, unlike server names. The result points into groups,
// so the caller must keep that snapshot alive while using it.
const PLAT_AcctGroup* findGroup(const std::vector<PLAT_AcctGroup>& groups, const char* name) {
  for (const PLAT_AcctGroup& g : groups)
    if (name != nullptr && g.name == name) return &g;
  return nullptr;
}

uint32_t namesPage(const std::vector<std::string>& names, void** buffer, uint32_t preferred, uint32_t* read,
                   uint32_t* total, uint32_t* resume) {
  return page<PLAT_NameInfo0>(names, buffer, preferred, read, total, resume,
                              [](PLAT_NameInfo0* r, const std::string& n, Block<PLAT_NameInfo0>* b) -> size_t {
                                // On the measuring pass both r and b are null, so nothing is
                                // written.
                                if (r != nullptr) r->name = b->text(n);
                                return n.size();
                              });
}

// Clears the output even though the call fails, so a caller that frees it regardless passes null.
uint32_t netGetDCName(const char*, const char*, char** controller) {
  if (controller != nullptr) *controller = nullptr;
  return PLAT_NERR_DC_NOT_FOUND;
}

// Uses the same allocator as Block, so one free function serves both kinds of buffer. A size of 0
// still yields a pointer that can be freed.
uint32_t netApiBufferAllocate(uint32_t size, void** buffer) {
  if (buffer == nullptr) return PLAT_NET_INVALID_PARAMETER;
  *buffer = std::calloc(1, size > 0 ? size : 1);
  return *buffer != nullptr ? PLAT_NERR_SUCCESS : 8;
}

uint32_t netApiBufferFree(void* buffer) {
  std::free(buffer);
  return PLAT_NERR_SUCCESS;
}

// Every password change is refused without looking at the arguments.
uint32_t netUserChangePassword(const char*, const char*, const char*, const char*) { return PLAT_NET_ACCESS_DENIED; }

uint32_t netLocalGroupEnum(const char* server, uint32_t level, void** buffer, uint32_t preferred, uint32_t* read,
                           uint32_t* total, uint32_t* resume) {
  if (level != 0) return PLAT_NET_INVALID_LEVEL;
  if (!isLocal(server)) return PLAT_NERR_DC_NOT_FOUND;
  // Callers come through a table of plain function pointers and expect a status, so running out of
  // memory becomes 8 (not enough memory) instead of an exception.
  try {
    std::vector<std::string> names;
    // The snapshot is held for the loop: another listing may replace the cached one meanwhile.
    auto groups = cachedGroups(resume == nullptr || *resume == 0);
    for (const PLAT_AcctGroup& g : *groups) names.push_back(g.name);
    return namesPage(names, buffer, preferred, read, total, resume);
  } catch (const std::bad_alloc&) {
    return 8;
  }
}

// Pages by an index from the caller instead of a resume handle, and by a count of entries; the
// preferred byte size is ignored. Level 1 lists users and level 3 lists groups. Index 0 takes a
// new snapshot, and later indexes continue in the cached one.
uint32_t netQueryDisplayInformation(const char* server, uint32_t level, uint32_t index, uint32_t entries, uint32_t,
                                    uint32_t* returned, void** buffer) {
  if (returned == nullptr || buffer == nullptr) return PLAT_NET_INVALID_PARAMETER;
  *returned = 0;
  *buffer = nullptr;
  if (level != 1 && level != 3) return PLAT_NET_INVALID_LEVEL;
  if (!isLocal(server)) return PLAT_NERR_DC_NOT_FOUND;
  try {
    std::vector<std::string> names;
    // The snapshot is held for the loop: another listing may replace the cached one meanwhile.
    if (level == 1) {
      auto users = cachedUsers(index == 0);
      for (const UserRow& u : *users) names.push_back(u.name);
    } else {
      auto groups = cachedGroups(index == 0);
      for (const PLAT_AcctGroup& g : *groups) names.push_back(g.name);
    }
    if (index >= names.size()) return PLAT_NERR_SUCCESS;
    // A request for 0 entries is treated as 1, so that a caller looping on status 234 makes
    // progress.
    size_t count = std::min<size_t>(names.size() - index, std::max<uint32_t>(1, entries));
    size_t bytes = 0;
    for (size_t i = 0; i < count; ++i) bytes += names[index + i].size() + 1;
    Block<PLAT_DisplayEntry> block(count, bytes);
    if (!block.ok()) return 8;
    for (size_t i = 0; i < count; ++i) {
      PLAT_DisplayEntry& e = block.records()[i];
      e.name = block.text(names[index + i]);
      e.flags = level == 1 ? PLAT_UF_NORMAL_ACCOUNT : 0;
      // This is the index to pass in order to continue after this entry: the entry at position 4
      // carries 5.
      e.nextIndex = static_cast<uint32_t>(index + i + 1);
    }
    *buffer = block.release();
    *returned = static_cast<uint32_t>(count);
    return index + count < names.size() ? PLAT_NET_MORE_DATA : PLAT_NERR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return 8;
  }
}

uint32_t netGroupGetUsers(const char* server, const char* group, uint32_t level, void** buffer, uint32_t preferred,
                          uint32_t* read, uint32_t* total, uint32_t* resume) {
  if (level != 0) return PLAT_NET_INVALID_LEVEL;
  if (!isLocal(server)) return PLAT_NERR_DC_NOT_FOUND;
  try {
    // The shared pointer keeps g valid until the page is built, even if another call replaces the
    // cached groups.
    auto groups = cachedGroups(resume == nullptr || *resume == 0);
    const PLAT_AcctGroup* g = findGroup(*groups, group);
    if (g == nullptr) return PLAT_NERR_GROUP_NOT_FOUND;
    return namesPage(g->members, buffer, preferred, read, total, resume);
  } catch (const std::bad_alloc&) {
    return 8;
  }
}

uint32_t netUserGetInfo(const char* server, const char* user, uint32_t level, void** buffer) {
  if (buffer == nullptr || user == nullptr) return PLAT_NET_INVALID_PARAMETER;
  *buffer = nullptr;
  if (level != 1) return PLAT_NET_INVALID_LEVEL;
  if (!isLocal(server)) return PLAT_NERR_DC_NOT_FOUND;
  try {
    // The listing's snapshot first; a user it does not know yet is looked for once more afresh.
    for (bool fresh : {false, true}) {
      auto users = cachedUsers(fresh);
      for (const UserRow& u : *users) {
        if (u.name != user) continue;
        Block<PLAT_UserInfo1> block(1, u.name.size() + 1);
        if (!block.ok()) return 8;
        block.records()->name = block.text(u.name);
        block.records()->flags = PLAT_UF_NORMAL_ACCOUNT;
        *buffer = block.release();
        return PLAT_NERR_SUCCESS;
      }
    }
    return PLAT_NERR_USER_NOT_FOUND;
  } catch (const std::bad_alloc&) {
    return 8;
  }
}

uint32_t netLocalGroupGetMembers(const char* server, const char* group, uint32_t level, void** buffer,
                                 uint32_t preferred, uint32_t* read, uint32_t* total, uint32_t* resume) {
  if (level != 2) return PLAT_NET_INVALID_LEVEL;
  if (!isLocal(server)) return PLAT_NERR_DC_NOT_FOUND;
  try {
    auto groups = cachedGroups(resume == nullptr || *resume == 0);
    const PLAT_AcctGroup* g = findGroup(*groups, group);
    if (g == nullptr) return PLAT_NERR_GROUP_NOT_FOUND;
    std::vector<std::string> names;
    const std::string domain = PLAT_AcctDir_DomainName();
    // The domain is put in front before paging, so the measured length covers it: member ann on
    // machine FILES becomes "FILES\ann".
    for (const std::string& m : g->members) names.push_back(domain + "\\" + m);
    return page<PLAT_LocalGroupMembersInfo2>(
        names, buffer, preferred, read, total, resume,
        [](PLAT_LocalGroupMembersInfo2* r, const std::string& n, Block<PLAT_LocalGroupMembersInfo2>* b) -> size_t {
          if (r != nullptr) {
            r->sidUsage = PLAT_SID_TYPE_USER;
            r->domainAndName = b->text(n);
          }
          return n.size();
        });
  } catch (const std::bad_alloc&) {
    return 8;
  }
}

// Serves both the local and the global group query, since each group counts as both. It reads the
// database afresh instead of using the cache, which also lets it move names out of its own copy. A
// null user is in no group and gets an empty list.
uint32_t groupsOfUser(const char* server, const char* user, void** buffer, uint32_t preferred, uint32_t* read,
                      uint32_t* total) {
  if (!isLocal(server)) return PLAT_NERR_DC_NOT_FOUND;
  try {
    std::vector<std::string> names;
    for (PLAT_AcctGroup& g : groupsWithMembers())
      if (user != nullptr && std::find(g.members.begin(), g.members.end(), user) != g.members.end())
        names.push_back(std::move(g.name));
    // The callers' signatures have no resume handle, so each call starts at the first group. After
    // status 234 the way to get the rest is a larger preferred size.
    uint32_t resume = 0;
    uint32_t rc = namesPage(names, buffer, preferred, read, total, &resume);
    return rc;
  } catch (const std::bad_alloc&) {
    return 8;
  }
}

uint32_t netUserGetLocalGroups(const char* server, const char* user, uint32_t level, uint32_t, void** buffer,
                               uint32_t preferred, uint32_t* read, uint32_t* total) {
  if (level != 0) return PLAT_NET_INVALID_LEVEL;
  return groupsOfUser(server, user, buffer, preferred, read, total);
}

uint32_t netUserGetGroups(const char* server, const char* user, uint32_t level, void** buffer, uint32_t preferred,
                          uint32_t* read, uint32_t* total) {
  if (level != 0) return PLAT_NET_INVALID_LEVEL;
  return groupsOfUser(server, user, buffer, preferred, read, total);
}

uint32_t netServerGetInfo(const char* server, uint32_t level, void** buffer) {
  if (buffer == nullptr) return PLAT_NET_INVALID_PARAMETER;
  *buffer = nullptr;
  if (level != 101) return PLAT_NET_INVALID_LEVEL;
  if (!isLocal(server)) return 53;  // the network path was not found
  try {
    std::string name = PLAT_AcctDir_DomainName();
    Block<PLAT_ServerInfo101> block(1, name.size() + 2);
    if (!block.ok()) return 8;
    PLAT_ServerInfo101* info = block.records();
    info->platformId = PLAT_PLATFORM_ID_NT;
    info->name = block.text(name);
    info->versionMajor = 5;
    info->type = PLAT_SV_TYPE_WORKSTATION | PLAT_SV_TYPE_SERVER;
    info->comment = block.text("");
    *buffer = block.release();
    return PLAT_NERR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return 8;
  }
}

// The handle is a one-byte allocation that carries no state; it only has to be non-null for the
// other LSA calls to accept it, and lsaClose frees it. The access mask is ignored.
uint32_t lsaOpenPolicy(const char* system, uint32_t, PLAT_LSA_HANDLE* handle) {
  if (handle == nullptr) return 0xC000000D;
  *handle = nullptr;
  if (!isLocal(system)) return PLAT_STATUS_OBJECT_NAME_NOT_FOUND;
  *handle = std::malloc(1);
  return *handle != nullptr ? PLAT_STATUS_SUCCESS : 0xC0000017;
}

uint32_t lsaClose(PLAT_LSA_HANDLE handle) {
  std::free(handle);
  return PLAT_STATUS_SUCCESS;
}

// Only the name is filled in; sid stays null. The caller releases the result with lsaFreeMemory.
uint32_t lsaQueryInformationPolicy(PLAT_LSA_HANDLE handle, uint32_t informationClass, void** buffer) {
  if (handle == nullptr || buffer == nullptr) return 0xC000000D;
  *buffer = nullptr;
  // The machine belongs to no domain: only its own account domain is known.
  if (informationClass == PLAT_POLICY_PRIMARY_DOMAIN_INFORMATION) return PLAT_STATUS_OBJECT_NAME_NOT_FOUND;
  if (informationClass != PLAT_POLICY_ACCOUNT_DOMAIN_INFORMATION) return 0xC000000D;
  try {
    std::string name = PLAT_AcctDir_DomainName();
    Block<PLAT_LsaDomainInfo> block(1, name.size() + 1);
    if (!block.ok()) return 0xC0000017;
    block.records()->name = block.text(name);
    *buffer = block.release();
    return PLAT_STATUS_SUCCESS;
  } catch (const std::bad_alloc&) {
    return 0xC0000017;
  }
}

uint32_t lsaEnumerateTrustedDomains(PLAT_LSA_HANDLE handle, uint32_t*, void** buffer, uint32_t, uint32_t* count) {
  if (handle == nullptr || buffer == nullptr || count == nullptr) return 0xC000000D;
  *buffer = nullptr;
  *count = 0;
  return PLAT_STATUS_NO_MORE_ENTRIES;
}

uint32_t lsaFreeMemory(void* buffer) {
  std::free(buffer);
  return PLAT_STATUS_SUCCESS;
}

// Translates the statuses the LSA functions here fail with, plus access denied. One that is not
// listed, such as PLAT_STATUS_NO_MORE_ENTRIES, becomes 317.
uint32_t lsaNtStatusToWinError(uint32_t status) {
  switch (status) {
    case PLAT_STATUS_SUCCESS:
      return 0;
    case PLAT_STATUS_OBJECT_NAME_NOT_FOUND:
      return 2;
    case 0xC0000022:
      return 5;
    case 0xC0000017:
      return 8;
    case 0xC000000D:
      return 87;
    default:
      return 317;  // no text for the status
  }
}

// The initialisers are positional and must follow the field order of PLAT_AcctApi. Several
// functions share a signature, such as lsaClose and lsaFreeMemory, or netGroupGetUsers and
// netLocalGroupGetMembers, so swapping those would still compile.
const PLAT_AcctApi kApi = {
    netGetDCName,         netApiBufferAllocate,   netApiBufferFree,  netUserChangePassword,
    netLocalGroupEnum,    netQueryDisplayInformation, netGroupGetUsers, netUserGetInfo,
    netLocalGroupGetMembers, netUserGetLocalGroups, netUserGetGroups, netServerGetInfo,
    lsaClose,             lsaEnumerateTrustedDomains, lsaFreeMemory,  lsaNtStatusToWinError,
    lsaOpenPolicy,        lsaQueryInformationPolicy,
};

}  // namespace

const PLAT_AcctApi* PLAT_AcctDir_Api() { return &kApi; }

std::string PLAT_AcctDir_DomainName() {
  char host[256] = {};
  // One byte less than the array is offered, and the array starts zeroed, so the name is
  // terminated even if the system cuts it short.
  if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') std::strcpy(host, "localhost");
  // Keeps the part before the first dot. A host called build-server-frankfurt.lan becomes
  // BUILD-SERVER-FR after the cut to 15 characters and the upper-casing below.
  std::string name(host, std::strcspn(host, "."));
  // A host name that begins with a dot leaves nothing before it.
  if (name.empty()) name = "localhost";
  if (name.size() > 15) name.resize(15);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name;
}

// Reads the database on each call and neither uses nor refreshes the cached snapshot.
std::vector<std::string> PLAT_AcctDir_UserNames() {
  std::vector<std::string> names;
  for (UserRow& u : userRows()) names.push_back(std::move(u.name));
  return names;
}

std::vector<PLAT_AcctGroup> PLAT_AcctDir_Groups() { return groupsWithMembers(); }
