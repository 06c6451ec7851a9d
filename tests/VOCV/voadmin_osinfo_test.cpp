// Accounts and operating-system information: the users and groups the account manager and the
// operating-system requests list are those `getent passwd` and `getent group` show, qualified with
// the machine's domain; the system's name is uname's; the stop request, the name splitting and
// the UTF-16 texts.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "VOCV/uam.h"
#include "VOCV/voadmin_local.h"
#include "VOCV/voadmin_osinfo.h"
#include "support/error_stack.h"
#include "support/fail_nth.h"
#include "support/scratch_dir.h"

using crvtest::Stack;

namespace {

// Runs getent and keeps the text before the first colon of each line, with the prefix in front:
// "root:x:0:0" with prefix "DOM\" gives "DOM\root". If the pipe cannot be opened the set is empty.
// Being a set, it also merges names listed twice.
std::set<std::string> getent(const std::string& what, const std::string& prefix) {
  std::set<std::string> names;
  FILE* pipe = ::popen(("getent " + what).c_str(), "r");
  if (pipe == nullptr) return names;
  char line[4096];
  for (int guard = 0; guard < 1000000 && std::fgets(line, sizeof line, pipe) != nullptr; ++guard) {
    std::string text(line);
    names.insert(prefix + text.substr(0, text.find(':')));
  }
  ::pclose(pipe);
  return names;
}

// Owns one attribute list. Calls receive the address of p, so the destructor frees whatever list p
// holds in the end.
struct List {
  VORN_AttrList* p = nullptr;
  List() { VORN_AttrList_Create(&p); }
  ~List() { VORN_AttrList_Destroy(p); }
  // Returns the distinct texts stored under one id. Duplicates vanish here, which is why tests
  // pair it with count().
  std::set<std::string> texts(int32_t id) const {
    std::set<std::string> out;
    for (VORN_Attr* e = VORN_AttrList_Find(p, id); e != nullptr; e = VORN_AttrList_FindNext(p, id, e))
      out.insert(VORN_Attr_GetString(e));
    return out;
  }
  // Counts entries, repeated ones included. If it equals the size of the set from texts(), no
  // value was listed twice.
  size_t count(int32_t id) const {
    size_t n = 0;
    for (VORN_Attr* e = VORN_AttrList_Find(p, id); e != nullptr; e = VORN_AttrList_FindNext(p, id, e)) ++n;
    return n;
  }
};

const std::string kDomain = PLAT_AcctDir_DomainName();

TEST(OsInfo, AvailabilityAndUnknownRequests) {
  Stack stack;
  List out;
  ASSERT_EQ(0, VOADM_Admin_GetOSInfo(32768, nullptr, &out.p, stack));
  ASSERT_NE(nullptr, VORN_AttrList_Find(out.p, 4000));
  EXPECT_EQ(1, VORN_Attr_GetInt(VORN_AttrList_Find(out.p, 4000)));
  // 32770 is a gap between supported requests and 32774 lies just above the highest one, so a mere
  // range check would not be enough. Each is refused with 56/4.
  for (int32_t id : {32770, 32774, 0, -1}) {
    EXPECT_EQ(1, VOADM_Admin_GetOSInfo(id, nullptr, &out.p, stack));
    ASSERT_NE(nullptr, stack.last());
    EXPECT_EQ(56, stack.last()->Origin);
    EXPECT_EQ(4, stack.last()->Id);
  }
}

TEST(OsInfo, NameIsUnameWithTheDistribution) {
  Stack stack;
  crvtest::ScratchDir dir;
  struct utsname u {};
  ASSERT_EQ(0, ::uname(&u));
  List out;
  ASSERT_EQ(0, VOADM_Admin_GetOSInfo(32769, nullptr, &out.p, stack));
  const char* name = VORN_Attr_GetString(VORN_AttrList_Find(out.p, 4001));
  ASSERT_NE(nullptr, name);
  // Finding the text at position 0 makes this a prefix test. The rest is the distribution's name,
  // which depends on the machine.
  EXPECT_EQ(0u, std::string(name).find(std::string(u.sysname) + " " + u.release + " "));
  // The distribution's name from a given os-release file, quotes and control characters gone.
  std::string path = dir.write("os-release", "NAME=x\nPRETTY_NAME=\"Test OS 1 \\\"q\\\"\x01\"\nID=t\n");
  VOADM_SetOsReleasePathForTest(path.c_str());
  List again;
  // EXPECT and not ASSERT, because an early return would skip the reset below and leave later
  // tests reading the scratch file.
  EXPECT_EQ(0, VOADM_Admin_GetOSName(&again.p, stack));
  VOADM_SetOsReleasePathForTest(nullptr);
  EXPECT_EQ(std::string(u.sysname) + " " + u.release + " Test OS 1 \"q\"", VORN_Attr_GetString(VORN_AttrList_Find(again.p, 4001)));
}

TEST(OsInfo, DomainsAreTheMachinesOwn) {
  Stack stack;
  List out;
  ASSERT_EQ(0, VOADM_Admin_GetOSInfo(32772, nullptr, &out.p, stack));
  EXPECT_EQ(std::set<std::string>{kDomain}, out.texts(4005));
  EXPECT_EQ(1u, out.count(4005));
}

TEST(OsInfo, UsersAndGroupsAreThoseOfGetent) {
  struct Case {
    int32_t request;
    int32_t attribute;
    const char* database;
    // Each database is asked with the machine's domain in the list and with no list at all; both
    // ways must give the same names.
    bool withDomainList;
  } cases[] = {{32771, 4003, "passwd", true}, {32771, 4003, "passwd", false}, {32773, 4006, "group", true},
               {32773, 4006, "group", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.database) + (c.withDomainList ? " with list" : " without list"));
    Stack stack;
    List domains, out;
    VORN_AttrList_AddString(&domains.p, 4005, kDomain.c_str());
    ASSERT_EQ(0, VOADM_Admin_GetOSInfo(c.request, c.withDomainList ? domains.p : nullptr, &out.p, stack));
    std::set<std::string> expected = getent(c.database, kDomain + "\\");
    // With an empty set from getent, a listing that returns nothing would pass unnoticed.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected, out.texts(c.attribute));
    // The set comparison above is blind to duplicates, so the number of entries is compared too.
    EXPECT_EQ(expected.size(), out.count(c.attribute));
  }
}

TEST(OsInfo, AForeignDomainIsAskedThroughItsControllerAndFails) {
  Stack stack;
  List domains, out;
  std::string lower = kDomain;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The domain in the list is compared with regard to case, so the lower-case form already counts
  // as foreign. If the machine's domain has no capitals, both forms are equal and another name is
  // used instead.
  VORN_AttrList_AddString(&domains.p, 4005, (lower == kDomain ? "OTHERDOMAIN" : lower.c_str()));
  EXPECT_EQ(1, VOADM_Admin_GetOSInfo(32771, domains.p, &out.p, stack));
  EXPECT_EQ(0, out.p->count);
  // The records come off oldest first: the plain status 2453 under origin 75, then its translation
  // 19 under origin 74. That is the 2453 row of the mapping test below.
  ERRLIB_Error* first = nullptr;
  ASSERT_EQ(0, ERRLIB_ErrorStack_PopFirst(stack, &first));
  EXPECT_EQ(75, first->Origin);
  EXPECT_EQ(2453, first->Id);
  ERRLIB_Error_Destroy(first, stack);
  ASSERT_EQ(0, ERRLIB_ErrorStack_PopFirst(stack, &first));
  EXPECT_EQ(74, first->Origin);
  EXPECT_EQ(19, first->Id);
  ERRLIB_Error_Destroy(first, stack);
}

TEST(OsInfo, AStopRequestListsNothingAndIsAcknowledged) {
  Stack stack;
  STASYNC_Object* state = nullptr;
  ASSERT_EQ(0, STASYNC_Create(&state, stack));
  // A value of 1 asks the listing to stop. The call returns 0 with nothing listed and sets the
  // variable back to 0, which is how the requester learns that the stop was seen.
  int32_t variable = 1;
  List out;
  EXPECT_EQ(0, VOADM_Admin_EnumNetInfo(&VOADM_NETINFO_USERS, state, &variable, &out.p, nullptr, stack));
  EXPECT_EQ(0, out.p->count);
  EXPECT_EQ(0, variable);
  variable = 0;  // no stop: everything is listed
  // The same output list can be used again because the stopped call left it empty.
  EXPECT_EQ(0, VOADM_Admin_EnumNetInfo(&VOADM_NETINFO_USERS, state, &variable, &out.p, nullptr, stack));
  EXPECT_EQ(getent("passwd", kDomain + "\\"), out.texts(4003));
  STASYNC_Destroy(state, stack);
}

TEST(Uam, MembersOfAGroupAndQualifiedServerUsers) {
  Stack stack;
  UAM_Handle* h = nullptr;
  ASSERT_EQ(0, UAM_Create(&h, stack));
  // Asks for group number 0 and takes whatever name it has, so the test does not depend on what
  // the machine calls that group.
  std::set<std::string> rootGroup = getent("group 0", "");
  ASSERT_EQ(1u, rootGroup.size());
  // A local group's members come in the domain-and-name form; with the domain in front of the
  // group name, in any letter case, the local machine is asked.
  std::string lowerDomain = kDomain;
  for (char& c : lowerDomain) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const std::string& group : {*rootGroup.begin(), lowerDomain + "\\" + *rootGroup.begin()}) {
    SCOPED_TRACE(group);
    // The resume handle keeps the position between GetFirst and GetNext, so each listing gets its
    // own and gives it back afterwards.
    WINUAM_ResumeHandle* r = nullptr;
    ASSERT_EQ(0, UAM_ResumeHandle_Create(h, &r, stack));
    std::set<std::string> members;
    char* name = nullptr;
    uint8_t found = 0;
    ASSERT_EQ(0, UAM_Users_GetFirst(h, r, group.c_str(), &name, &found, stack));
    for (int guard = 0; found && guard < 100000; ++guard) {
      members.insert(name);
      // Each returned name belongs to the caller and has to be freed before GetNext overwrites the
      // pointer, or it would leak.
      MMFLAT_FREE(name, nullptr);
      ASSERT_EQ(0, UAM_Users_GetNext(h, r, group.c_str(), &name, &found, stack));
    }
    EXPECT_EQ(1u, members.count(kDomain + "\\root"));
    ASSERT_EQ(0, UAM_ResumeHandle_Destroy(h, r, stack));
  }
  // Server users: bare names, or qualified with the current domain when asked to.
  uint8_t qualify = 1;
  // The option is passed as a pointer and a size of one byte. It is set only now, which shows that
  // the group members above came with their domain without it.
  ASSERT_EQ(0, UAM_SetOption(h, UAM_OPTION_QUALIFY, &qualify, 1, stack));
  WINUAM_ResumeHandle* r = nullptr;
  ASSERT_EQ(0, UAM_ResumeHandle_Create(h, &r, stack));
  std::set<std::string> users;
  char* name = nullptr;
  uint8_t found = 0;
  // A null group asks for the users of the server itself instead of the members of a group.
  ASSERT_EQ(0, UAM_Users_GetFirst(h, r, nullptr, &name, &found, stack));
  for (int guard = 0; found && guard < 1000000; ++guard) {
    users.insert(name);
    MMFLAT_FREE(name, nullptr);
    ASSERT_EQ(0, UAM_Users_GetNext(h, r, nullptr, &name, &found, stack));
  }
  EXPECT_EQ(getent("passwd", kDomain + "\\"), users);
  // Once over, it stays over.
  ASSERT_EQ(0, UAM_Users_GetNext(h, r, nullptr, &name, &found, stack));
  EXPECT_EQ(0, found);
  ASSERT_EQ(0, UAM_ResumeHandle_Destroy(h, r, stack));
  // An unknown group is the pair of records for 2220.
  ASSERT_EQ(0, UAM_ResumeHandle_Create(h, &r, stack));
  // The failing call still leaves a resume handle to destroy. The id 18 is the translation of
  // status 2220.
  EXPECT_EQ(1, UAM_Users_GetFirst(h, r, "no such group here", &name, &found, stack));
  EXPECT_EQ(74, stack.last()->Origin);
  EXPECT_EQ(18, stack.last()->Id);
  UAM_ResumeHandle_Destroy(h, r, stack);
  EXPECT_EQ(0, UAM_Destroy(h, stack));
}

TEST(Uam, DomainAndNameSplitting) {
  // The limits are 15 characters for the domain and 512 for the name, each tested at the limit and
  // one above it. A domain that is too long gives 5, a name that is too long gives 6.
  struct Case {
    std::string text;
    int rc;
    int32_t id;
    std::string domain, name;
  } cases[] = {
      {"group", 0, 0, "", "group"},
      {"DOM\\group", 0, 0, "DOM", "group"},
      {std::string(15, 'd') + "\\g", 0, 0, std::string(15, 'd'), "g"},
      {std::string(16, 'd') + "\\g", 1, 5, "", ""},
      {"d\\" + std::string(512, 'n'), 0, 0, "d", std::string(512, 'n')},
      {"d\\" + std::string(513, 'n'), 1, 6, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 24));
    Stack stack;
    // The buffers are one larger than the limits, for the terminator. The preset text shows that
    // input without a backslash leaves the domain buffer alone and reports the missing domain by
    // length 0.
    char domain[16] = "untouched", name[513] = {};
    uint32_t dl = 99, nl = 99;
    EXPECT_EQ(c.rc, WINUAM_ParseDomainUserName(c.text.c_str(), domain, &dl, name, &nl, stack));
    if (c.rc != 0) {
      EXPECT_EQ(c.id, stack.last()->Id);
      continue;
    }
    EXPECT_EQ(c.domain.size(), dl);
    EXPECT_EQ(dl > 0 ? c.domain : std::string("untouched"), std::string(domain));
    EXPECT_EQ(c.name, name);
  }
}

TEST(OsInfo, WideStringsBecomeUtf8OrNothing) {
  List l;
  // Covers one, two and four byte forms: U+00E9 becomes C3 A9, and U+1F600, a surrogate pair in
  // UTF-16, becomes F0 9F 98 80.
  const char16_t text[] = u"h\u00e9llo \U0001F600";
  VORN_Attr* e = VOADM_AttrList_AddWideString(&l.p, 4005, text);
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ("h\xc3\xa9llo \xf0\x9f\x98\x80", VORN_Attr_GetString(e));
  const char16_t counted[] = u"abcdef";
  // The length is in bytes, not in characters: 6 bytes are three UTF-16 units, so only "abc" is
  // taken.
  e = VOADM_AttrList_AddCountedWideString(&l.p, 4005, counted, 6);
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ("abc", VORN_Attr_GetString(e));
  // A high surrogate must be followed by a low one. Here a plain letter follows, so the whole text
  // is refused and not shortened or patched.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_EQ(nullptr, VOADM_AttrList_AddWideString(&l.p, 4005, lone));
  const char16_t trailing[] = {0xDC00, 0};
  EXPECT_EQ(nullptr, VOADM_AttrList_AddWideString(&l.p, 4005, trailing));
  // Only the two valid texts were stored; a refused one leaves no entry behind.
  EXPECT_EQ(2, l.p->count);
}

TEST(Uam, ErrorMapping) {
  // The origin is that of the first record, 1 or 75 depending on the status, while the id is that
  // of the second, whose origin is 74 for each row. 2100 and 2999 have no translation of their own
  // and share 22.
  struct Case {
    uint32_t status;
    int32_t origin, id;
  } cases[] = {{87, 1, 6}, {1315, 1, 6}, {1314, 1, 17}, {1317, 1, 13}, {1326, 1, 14}, {1330, 1, 16}, {1907, 1, 16},
               {1331, 1, 10}, {1909, 1, 10}, {1355, 1, 15}, {1793, 1, 12}, {31, 1, 9}, {2220, 75, 18}, {2221, 75, 13},
               {2226, 75, 1}, {2245, 75, 21}, {2453, 75, 19}, {2100, 75, 22}, {2999, 75, 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Stack stack;
    // The function returns 1 after reporting, and it leaves two records: the failed call with its
    // status below, the translated error on top.
    EXPECT_EQ(1, WINUAM_ReportError(c.status, "NetCall", "WINUAM_Op", stack));
    ASSERT_EQ(2, stack.count());
    EXPECT_EQ(74, stack.last()->Origin);
    EXPECT_EQ(c.id, stack.last()->Id);
    ERRLIB_Error* first = nullptr;
    ASSERT_EQ(0, ERRLIB_ErrorStack_PopFirst(stack, &first));
    EXPECT_EQ(c.origin, first->Origin);
    EXPECT_STREQ("NetCall", first->FromFunction);
    ERRLIB_Error_Destroy(first, stack);
  }
}

}  // namespace

namespace {

// Exhausted memory at each allocation of a user listing: the request fails with records, leaks
// nothing (the sanitizer tree checks) and leaves only whole entries in the output.
TEST(OsInfo, AllocationFailureAtEveryStepOfAUserListing) {
  // Taken once before the loop, so that running getent is never hit by an injected failure.
  const std::set<std::string> all = getent("passwd", kDomain + "\\");
  int n = 1;
  for (; n < 20000; ++n) {
    Stack stack;
    List domains, out;
    VORN_AttrList_AddString(&domains.p, 4005, kDomain.c_str());
    int rc;
    bool fired;
    {
      crvtest::FailNth fail(n);
      rc = VOADM_Admin_GetOSInfo(32771, domains.p, &out.p, stack);
      fired = crvtest::FailNth::Fired();
    }
    // A shortened or unqualified name would not be in the set from getent, so this shows that each
    // entry left in the output is complete.
    for (const std::string& user : out.texts(4003)) EXPECT_EQ(1u, all.count(user)) << n << " " << user;
    if (!fired) {
      EXPECT_EQ(0, rc);
      EXPECT_EQ(all, out.texts(4003));
      break;
    }
    // A failed next step ends the listing but not the request; any other failure fails it.
    if (rc == 0) {
      // The failure fired and the request still returned 0, so the shorter list is the only trace
      // of it.
      EXPECT_LT(out.count(4003), all.size()) << n;
    } else {
      EXPECT_GT(stack.count(), 0) << n;
    }
  }
  EXPECT_LT(n, 20000);
}

}  // namespace
