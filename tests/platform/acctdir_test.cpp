// The account-directory stand-in: its listings are the system's user and group database as
// `getent` shows it, its paged calls hand every entry out once, and listings taken on several
// threads at once (one getpwent cursor per process) each see the whole database.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/acctdir.h"

namespace {

// The first field of each line `getent <database>` prints.
std::vector<std::string> getentNames(const char* database) {
  std::vector<std::string> names;
  std::string command = std::string("getent ") + database;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[4096];
  for (int guard = 0; guard < 1000000 && std::fgets(line, sizeof line, pipe) != nullptr; ++guard) {
    std::string text(line);
    names.push_back(text.substr(0, text.find(':')));
  }
  ::pclose(pipe);
  return names;
}

std::set<std::string> asSet(const std::vector<std::string>& v) { return std::set<std::string>(v.begin(), v.end()); }

TEST(AcctDir, UsersAndGroupsAreThoseOfGetent) {
  std::vector<std::string> users = PLAT_AcctDir_UserNames();
  std::vector<std::string> expected = getentNames("passwd");
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(asSet(expected), asSet(users));
  std::vector<std::string> groupNames;
  for (const PLAT_AcctGroup& g : PLAT_AcctDir_Groups()) groupNames.push_back(g.name);
  EXPECT_EQ(asSet(getentNames("group")), asSet(groupNames));
}

TEST(AcctDir, GroupMembersIncludeUsersOfThePrimaryGroup) {
  // root's primary group is gid 0 on every Linux system; getent names it.
  std::vector<std::string> root = getentNames("group 0");
  ASSERT_EQ(1u, root.size());
  for (const PLAT_AcctGroup& g : PLAT_AcctDir_Groups()) {
    if (g.name != root[0]) continue;
    EXPECT_NE(g.members.end(), std::find(g.members.begin(), g.members.end(), "root"));
    EXPECT_EQ(asSet(g.members).size(), g.members.size());  // each member once
    return;
  }
  FAIL() << "no group " << root[0];
}

TEST(AcctDir, PagedListingsHandOutEveryEntryOnce) {
  const PLAT_AcctApi* api = PLAT_AcctDir_Api();
  std::vector<std::string> seen;
  uint32_t resume = 0, status = PLAT_NET_MORE_DATA;
  for (int guard = 0; guard < 100000 && status == PLAT_NET_MORE_DATA; ++guard) {
    void* buffer = nullptr;
    uint32_t read = 0, total = 0;
    status = api->NetLocalGroupEnum(nullptr, 0, &buffer, 260, &read, &total, &resume);
    ASSERT_TRUE(status == 0 || status == PLAT_NET_MORE_DATA) << status;
    EXPECT_LE(read, 4u);
    for (uint32_t i = 0; i < read; ++i) seen.push_back(static_cast<PLAT_NameInfo0*>(buffer)[i].name);
    api->NetApiBufferFree(buffer);
  }
  EXPECT_EQ(asSet(getentNames("group")), asSet(seen));
  EXPECT_EQ(asSet(seen).size(), seen.size());
  // Display listings: one entry a call, each pointing at the next.
  std::vector<std::string> users;
  uint32_t index = 0;
  status = PLAT_NET_MORE_DATA;
  for (int guard = 0; guard < 1000000 && status == PLAT_NET_MORE_DATA; ++guard) {
    void* buffer = nullptr;
    uint32_t returned = 0;
    status = api->NetQueryDisplayInformation(nullptr, 1, index, 1, 1024, &returned, &buffer);
    ASSERT_EQ(1u, returned);
    auto* e = static_cast<PLAT_DisplayEntry*>(buffer);
    users.push_back(e->name);
    index = e->nextIndex;
    api->NetApiBufferFree(buffer);
  }
  EXPECT_EQ(asSet(getentNames("passwd")), asSet(users));
}

TEST(AcctDir, UnknownNamesAndOtherMachines) {
  const PLAT_AcctApi* api = PLAT_AcctDir_Api();
  void* buffer = nullptr;
  uint32_t read = 0, total = 0, resume = 0;
  EXPECT_EQ(PLAT_NERR_GROUP_NOT_FOUND, api->NetGroupGetUsers(nullptr, "no such group here", 0, &buffer, 516, &read, &total, &resume));
  EXPECT_EQ(PLAT_NERR_USER_NOT_FOUND, api->NetUserGetInfo(nullptr, "no such user here", 1, &buffer));
  char* dc = nullptr;
  EXPECT_EQ(PLAT_NERR_DC_NOT_FOUND, api->NetGetDCName(nullptr, PLAT_AcctDir_DomainName().c_str(), &dc));
  EXPECT_NE(0u, api->NetLocalGroupEnum("\\\\SOMEOTHERHOST", 0, &buffer, 260, &read, &total, &resume));
  // The one domain is the computer name: the host's first label in capitals, at most 15.
  char host[256] = {};
  ASSERT_EQ(0, ::gethostname(host, sizeof host - 1));
  std::string expected(host, std::string(host).find('.') == std::string::npos ? std::string(host).size() : std::string(host).find('.'));
  expected = expected.substr(0, 15);
  for (char& c : expected) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(expected, PLAT_AcctDir_DomainName());
  PLAT_LSA_HANDLE policy = nullptr;
  ASSERT_EQ(0u, api->LsaOpenPolicy(nullptr, 1, &policy));
  EXPECT_EQ(PLAT_STATUS_OBJECT_NAME_NOT_FOUND, api->LsaQueryInformationPolicy(policy, 3, &buffer));
  ASSERT_EQ(0u, api->LsaQueryInformationPolicy(policy, 5, &buffer));
  EXPECT_EQ(expected, static_cast<PLAT_LsaDomainInfo*>(buffer)->name);
  api->LsaFreeMemory(buffer);
  uint32_t context = 0, count = 9;
  EXPECT_EQ(PLAT_STATUS_NO_MORE_ENTRIES, api->LsaEnumerateTrustedDomains(policy, &context, &buffer, 32000, &count));
  EXPECT_EQ(0u, count);
  api->LsaClose(policy);
}

// Listings on several threads at once: each takes the database whole.
TEST(AcctDir, ConcurrentListingsEachSeeTheWholeDatabase) {
  const std::vector<std::string> users = PLAT_AcctDir_UserNames();
  const size_t groups = PLAT_AcctDir_Groups().size();
  constexpr int kThreads = 4, kRounds = 40;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        if (PLAT_AcctDir_UserNames() != users) ++wrong[t];
        if (PLAT_AcctDir_Groups().size() != groups) ++wrong[t];
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, wrong[t]) << t;
}

// Display listings walked on several threads at once, one entry a call, share the snapshot the
// stand-in keeps between the calls of a listing; each thread still gets every user once.
TEST(AcctDir, ConcurrentDisplayListingsEachGetEveryUser) {
  const std::vector<std::string> users = PLAT_AcctDir_UserNames();
  const PLAT_AcctApi* api = PLAT_AcctDir_Api();
  constexpr int kThreads = 4, kRounds = 5;
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        std::vector<std::string> seen;
        uint32_t index = 0, status = PLAT_NET_MORE_DATA;
        for (size_t guard = 0; guard <= users.size() && status == PLAT_NET_MORE_DATA; ++guard) {
          void* buffer = nullptr;
          uint32_t returned = 0;
          status = api->NetQueryDisplayInformation(nullptr, 1, index, 1, 1024, &returned, &buffer);
          if (returned != 1) break;
          auto* e = static_cast<PLAT_DisplayEntry*>(buffer);
          seen.push_back(e->name);
          index = e->nextIndex;
          api->NetApiBufferFree(buffer);
        }
        if (seen != users) ++wrong[t];
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, wrong[t]) << t;
}

}  // namespace
