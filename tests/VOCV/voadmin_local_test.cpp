// The local administration back end on a data model in a temporary directory: every sub-verb's
// operation, the error mapping, the service template, and the save with its rotating backups.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "VOCV/dm_fixture.h"
#include "VOCV/voadmin_local.h"
#include "support/error_stack.h"
#include "support/fail_nth.h"
#include "support/scratch_dir.h"

using crvtest::DmLastIs;
using crvtest::DmList;
using crvtest::Stack;

namespace {

// Each test builds its own model on this fixture. The stack is declared before m because the
// initialiser of m already uses it, and the destructor body destroys the model while the stack
// still exists.
struct Admin {
  Stack stack;
  VORNDM_Handle* m = crvtest::DmMakeModel(stack);
  ~Admin() { VORNDM_Destroy(m, nullptr); }
  // Adds an entity of type 2 through the administration call: attribute 0 carries the type, 20 the
  // name, 22 the agent number and 24 the address. A failed ASSERT leaves only this helper, so the
  // calling test runs on without the entity.
  void service(const char* name, int32_t agent, const char* address = "host.5001") {
    DmList l;
    l.i(0, 2).s(20, name).i(22, agent).s(24, address);
    ASSERT_EQ(0, VOADM_Admin_Entity_Add(m, l.p, stack));
  }
  // Looks a type 2 entity up by name. The return code is dropped, as callers judge by the pointer.
  // It points at the entity in the model, not at a copy, so a test can keep it and watch later
  // changes through it.
  VORNDM_Entity* find(const char* name) {
    DmList key;
    key.s(20, name);
    VORNDM_Entity* e = nullptr;
    VORNDM_FindUniqueEntity(m, 2, key.p, &e, stack);
    return e;
  }
};

// Collects the names in list order and counts the records on the side. A record whose name cannot
// be read is entered as "?", which the allocation-failure test at the end uses to spot half-built
// records.
std::vector<std::string> namesOf(VOADM_EntityList* list, int32_t* records) {
  std::vector<std::string> names;
  // The walk starts from -1, and the same cursor has to be passed to both calls because it carries
  // the position.
  int32_t cursor = -1;
  *records = 0;
  for (VOADM_Entity* e = VOADM_EntityList_GetFirst(list, &cursor); e != nullptr; e = VOADM_EntityList_GetNext(list, &cursor)) {
    ++*records;
    const char* n = VORN_Attr_GetString(VORN_AttrList_Find(e->attrs, 20));
    names.push_back(n != nullptr ? n : "?");
  }
  return names;
}

TEST(VoadmLocal, FindEntitiesWithKeysOrAllAttributes) {
  Admin a;
  a.service("A", 1);
  a.service("B", 0);
  for (int all : {0, 1}) {
    SCOPED_TRACE(all);
    VOADM_EntityList* list = nullptr;
    ASSERT_EQ(0, VOADM_EntityList_Create(&list));
    // For a search an empty key list means every entity of the type, the opposite of DeleteAll,
    // where it selects nothing.
    DmList empty;
    ASSERT_EQ(0, VOADM_Admin_FindEntities(a.m, 2, empty.p, list, all, a.stack));
    int32_t records = 0;
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), namesOf(list, &records));
    int32_t cursor = -1;
    VOADM_Entity* first = VOADM_EntityList_GetFirst(list, &cursor);
    EXPECT_EQ(2u, first->type);
    // The 4 are the attributes 0, 20, 22 and 24 that service() wrote. The 1 is attribute 20, since
    // namesOf has just read the names in this mode too.
    EXPECT_EQ(all ? 4 : 1, first->attrs->count);  // key only, or every attribute
    VOADM_EntityList_Destroy(list);
  }
  // A match list narrows; a type without entities leaves the list as it was.
  VOADM_EntityList* list = nullptr;
  ASSERT_EQ(0, VOADM_EntityList_Create(&list));
  DmList agent;
  agent.i(22, 0);
  ASSERT_EQ(0, VOADM_Admin_FindEntities(a.m, 2, agent.p, list, 0, a.stack));
  // Null keys are accepted, and finding no entity of type 6 is success. The second search goes
  // into the same list, so B from the first must still be there.
  ASSERT_EQ(0, VOADM_Admin_FindEntities(a.m, 6, nullptr, list, 0, a.stack));
  int32_t records = 0;
  EXPECT_EQ((std::vector<std::string>{"B"}), namesOf(list, &records));
  VOADM_EntityList_Destroy(list);
}

TEST(VoadmLocal, AddDeleteAndRefusedAdd) {
  Admin a;
  a.service("A", 1);
  DmList again;
  // Only the type and the name are given, so the name alone is enough for the model to refuse the
  // entity as a duplicate.
  again.i(0, 2).s(20, "A");
  EXPECT_EQ(1, VOADM_Admin_Entity_Add(a.m, again.p, a.stack));
  EXPECT_TRUE(DmLastIs(a.stack, 56, 34));  // from the model's 29
  DmList key;
  key.s(20, "A");
  ASSERT_EQ(0, VOADM_Admin_Entity_Delete(a.m, 2, key.p, a.stack));
  EXPECT_EQ(0u, a.m->count);
  // Deleting twice is not harmless: the second call finds no match and fails with 31 instead of
  // returning 0.
  EXPECT_EQ(1, VOADM_Admin_Entity_Delete(a.m, 2, key.p, a.stack));
  EXPECT_TRUE(DmLastIs(a.stack, 56, 31));
}

TEST(VoadmLocal, TwoMatchesGive31AboveTheModelsRecord) {
  Admin a;
  a.service("A", 3);
  a.service("B", 3);
  DmList keys;
  // Agent 3 fits both A and B, and a single delete needs exactly one match, so neither may be
  // picked.
  keys.i(22, 3);
  EXPECT_EQ(1, VOADM_Admin_Entity_Delete(a.m, 2, keys.p, a.stack));
  ASSERT_EQ(2, a.stack.count());
  EXPECT_TRUE(DmLastIs(a.stack, 56, 31));
  // Records come off oldest first, so this is the model's own 21/30 below the administration's
  // 56/31. The mapping table turns 30 into 43, so the 31 here is not a plain translation of that
  // record. The popped record belongs to the caller, who destroys it.
  ERRLIB_Error* first = nullptr;
  ASSERT_EQ(0, ERRLIB_ErrorStack_PopFirst(a.stack, &first));
  EXPECT_EQ(21, first->Origin);
  EXPECT_EQ(30, first->Id);
  ERRLIB_Error_Destroy(first, a.stack);
}

TEST(VoadmLocal, AddDeleteAndReplaceValues) {
  Admin a;
  a.service("A", 1);
  DmList key, add, del, pairs, odd;
  key.s(20, "A");
  // Attribute 21 can hold several values. FindNth counts from 0, so after adding 10 and 11 the
  // value at position 1 is 11.
  add.i(21, 10).i(21, 11).s(300, "note");
  ASSERT_EQ(0, VOADM_Admin_Entity_AddKeyValues(a.m, 2, key.p, add.p, a.stack));
  VORNDM_Entity* e = a.find("A");
  EXPECT_EQ(11, VORN_Attr_GetInt(VORN_AttrList_FindNth(e->attrs, 21, 1)));
  // The integer in a delete list is a position, not a value: 0 removes the 10, and the 11 moves up
  // to position 0.
  del.i(21, 0);  // the first port value
  ASSERT_EQ(0, VOADM_Admin_Entity_DeleteKeyValues(a.m, 2, key.p, del.p, a.stack));
  EXPECT_EQ(11, VORN_Attr_GetInt(VORN_AttrList_FindNth(e->attrs, 21, 0)));
  // Replacement reads the list in pairs, an entry with id 1 followed by the new value. Here the
  // value at position 0 of attribute 21, by now 11, becomes 99.
  pairs.i(1, 0).i(21, 99);
  ASSERT_EQ(0, VOADM_Admin_Entity_ReplaceKeyValues(a.m, 2, key.p, pairs.p, a.stack));
  EXPECT_EQ(99, VORN_Attr_GetInt(VORN_AttrList_FindNth(e->attrs, 21, 0)));
  // Three entries: the first pair is replaced, then error 2.
  odd.i(1, 0).s(300, "changed").i(1, 0);
  EXPECT_EQ(1, VOADM_Admin_Entity_ReplaceKeyValues(a.m, 2, key.p, odd.p, a.stack));
  EXPECT_TRUE(DmLastIs(a.stack, 56, 2));
  // The failure does not undo earlier pairs: the note is already "changed" when the leftover third
  // entry raises the error, so a caller must not take an error to mean that nothing happened.
  EXPECT_STREQ("changed", VORN_Attr_GetString(VORN_AttrList_Find(e->attrs, 300)));
  // A refused value is mapped: a key attribute cannot be added (24 -> 33).
  DmList keyValue;
  keyValue.s(20, "X");
  EXPECT_EQ(1, VOADM_Admin_Entity_AddKeyValues(a.m, 2, key.p, keyValue.p, a.stack));
  EXPECT_TRUE(DmLastIs(a.stack, 56, 33));
}

TEST(VoadmLocal, FindAndGetKeyValues) {
  Admin a;
  a.service("A", 1);
  DmList key, wanted, missing;
  key.s(20, "A");
  // Each entry with id 1 names a wanted attribute in its integer. Results follow the order of the
  // request, so 22 comes first although service() wrote 20 before it.
  wanted.i(1, 22).i(1, 20);
  missing.i(1, 555);
  VORN_AttrList* out = nullptr;
  ASSERT_EQ(0, VORN_AttrList_Create(&out));
  ASSERT_EQ(0, VOADM_Admin_Entity_FindKeyValues(a.m, 2, key.p, wanted.p, &out, a.stack));
  ASSERT_EQ(2, out->count);
  EXPECT_EQ(22, VORN_AttrList_GetFirst(out)->id);
  // An attribute the entity lacks is no error. The list keeps its two earlier entries, so a caller
  // that reuses a list cannot tell from the return code that nothing was found.
  ASSERT_EQ(0, VOADM_Admin_Entity_FindKeyValues(a.m, 2, key.p, missing.p, &out, a.stack));
  EXPECT_EQ(2, out->count);
  // No wanted ids: the whole entity, replacing what the list held.
  DmList empty;
  ASSERT_EQ(0, VOADM_Admin_Entity_FindKeyValues(a.m, 2, key.p, empty.p, &out, a.stack));
  EXPECT_TRUE(crvtest::DmSameList(a.find("A")->attrs, out));
  VORN_AttrList_Destroy(out);
}

TEST(VoadmLocal, DeleteAllMatchesAndNeverAnEmptyFilter) {
  Admin a;
  a.service("A", 3);
  a.service("B", 0);
  a.service("C", 3);
  DmList empty, three;
  three.i(22, 3);
  // An empty filter and a null one both return 0 and delete nothing, so a caller that forgot its
  // keys cannot wipe out a whole type.
  ASSERT_EQ(0, VOADM_Admin_Entity_DeleteAll(a.m, 2, empty.p, a.stack));
  ASSERT_EQ(0, VOADM_Admin_Entity_DeleteAll(a.m, 2, nullptr, a.stack));
  EXPECT_EQ(3u, a.m->count);
  // Unlike the single delete, several matches are fine here: A and C have agent 3, so one of the
  // three entities remains.
  ASSERT_EQ(0, VOADM_Admin_Entity_DeleteAll(a.m, 2, three.p, a.stack));
  EXPECT_EQ(1u, a.m->count);
  EXPECT_NE(nullptr, a.find("B"));
}

TEST(VoadmLocal, MapDataModelError) {
  // The model's errors carry origin 21 and are translated by id. Ids without a translation, such
  // as 3 and 35, give 7, and so does a record of another origin, as in the row with origin 1.
  struct Case {
    int32_t origin, id, admin;
  } cases[] = {{21, 20, 31}, {21, 22, 31}, {21, 21, 32}, {21, 23, 7}, {21, 26, 7}, {21, 24, 33}, {21, 28, 12},
               {21, 29, 34}, {21, 30, 43}, {21, 33, 49}, {21, 3, 7},  {21, 35, 7}, {1, 2, 7},   {0, 0, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Stack s;
    // The row with origin 0 pushes nothing, which tests the mapping on an empty stack; that must
    // give 7 as well.
    if (c.origin != 0) ERRLIB_PUSH(s, c.id, c.origin, nullptr, nullptr, "x", nullptr);
    // The mapper returns 0 although it reports an error, so its result must not be read as the
    // outcome of the failed operation.
    EXPECT_EQ(0, VOADM_MapDataModelError("VORNDM_X", "VOADM_Y", s));
    EXPECT_TRUE(DmLastIs(s, 56, c.admin));
    EXPECT_STREQ("VORNDM_X", s.last()->FromFunction);
    EXPECT_STREQ("VOADM_Y", s.last()->InFunction);
  }
}

TEST(VoadmLocal, MatchAttrs) {
  DmList attrs, same, other, empty;
  attrs.i(0, 2).s(20, "A").i(22, 1);
  same.s(20, "A").i(22, 1);
  other.s(20, "A").i(22, 2);
  // The entity only borrows the list, which the DmList still owns and frees, so e must not be
  // passed to a destroy call.
  VOADM_Entity e{2, attrs.p, {}};
  // Each attribute of the filter must be present with the same value. Extra ones on the entity,
  // here attribute 0, do not matter. An empty filter matches nothing.
  EXPECT_TRUE(VOADM_Entity_MatchAttrs(&e, same.p));
  EXPECT_FALSE(VOADM_Entity_MatchAttrs(&e, other.p));
  EXPECT_FALSE(VOADM_Entity_MatchAttrs(&e, empty.p));
}

// Puts an entity of type 5 straight into the model. The agent value steers the outcome: with 1 the
// service gets a data source, with 0 it does not. Attribute 999 is there to show that foreign
// attributes are not copied.
void addTemplate(Admin& a, int32_t agent) {
  DmList t;
  t.i(0, 5).s(20, "Tmpl").i(22, agent).s(24, "tmplhost.6000").s(40, "/opt/crv/server").s(41, "/var/log/crv").i(999, 1);
  ASSERT_EQ(0, VORNDM_AddEntity(a.m, t.p, nullptr, a.stack));
}

TEST(VoadmLocal, ServiceTemplateBuildsServiceAndDataSource) {
  Admin a;
  addTemplate(a, 1);
  DmList keys, further;
  keys.s(20, "Tmpl");
  // Name and address are also in the template, so both test which side wins; attribute 40 is left
  // out and has to come from the template.
  further.s(20, "Sales").s(24, "db.5001");
  ASSERT_EQ(0, VOADM_Admin_SrvcTemplate_CreateService(a.m, keys.p, further.p, a.stack));
  VORNDM_Entity* s = a.find("Sales");
  ASSERT_NE(nullptr, s);
  EXPECT_STREQ("db.5001", VORN_Attr_GetString(VORN_AttrList_Find(s->attrs, 24)));  // the caller's wins
  EXPECT_STREQ("/opt/crv/server", VORN_Attr_GetString(VORN_AttrList_Find(s->attrs, 40)));
  EXPECT_EQ(nullptr, VORN_AttrList_Find(s->attrs, 999));  // not an attribute of services
  DmList dsKey;
  dsKey.s(20, "Sales").s(59, "Default");
  VORNDM_Entity* ds = nullptr;
  ASSERT_EQ(0, VORNDM_FindUniqueEntity(a.m, 6, dsKey.p, &ds, a.stack));
  ASSERT_NE(nullptr, ds);
  // The first lookup and position 0 agree and position 1 is empty, so the name was written exactly
  // once, not once from the template and again from the caller.
  EXPECT_EQ(1, VORN_AttrList_Find(ds->attrs, 20) == VORN_AttrList_FindNth(ds->attrs, 20, 0) &&
                       VORN_AttrList_FindNth(ds->attrs, 20, 1) == nullptr);
  // A second service from the same template gets a data source of its own.
  DmList further2;
  further2.s(20, "Stock");
  ASSERT_EQ(0, VOADM_Admin_SrvcTemplate_CreateService(a.m, keys.p, further2.p, a.stack));
  EXPECT_EQ(2, crvtest::DmInstancesOf(a.m, 6));
  EXPECT_EQ(2, crvtest::DmInstancesOf(a.m, 2));
}

TEST(VoadmLocal, AgentTemplateBuildsOnlyTheService) {
  Admin a;
  addTemplate(a, 0);
  DmList keys, further;
  keys.s(20, "Tmpl");
  further.s(20, "Agent");
  ASSERT_EQ(0, VOADM_Admin_SrvcTemplate_CreateService(a.m, keys.p, further.p, a.stack));
  EXPECT_EQ(1, crvtest::DmInstancesOf(a.m, 2));
  EXPECT_EQ(0, crvtest::DmInstancesOf(a.m, 6));
  // A missing template is 31.
  DmList none;
  none.s(20, "Nope");
  EXPECT_EQ(1, VOADM_Admin_SrvcTemplate_CreateService(a.m, none.p, further.p, a.stack));
  EXPECT_TRUE(DmLastIs(a.stack, 56, 31));
}

// Sets access and modification time with zero nanoseconds, so files given the same second really
// tie when the save looks for the oldest.
void setMtime(const std::string& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(0, ::utimensat(AT_FDCWD, path.c_str(), times, 0));
}

TEST(VoadmLocal, SaveRotatesBackups) {
  Admin a;  // four backups
  crvtest::ScratchDir dir;
  std::string path = dir.write("dm.ini", "[VornDM]\r\nLastModified=0\r\n");
  // Numbers 1 to 3 are taken, so the first save must use the free number 4 and leave the others
  // alone.
  for (int i = 1; i <= 3; ++i) dir.write("dm.ini.bak." + std::to_string(i), "old" + std::to_string(i));
  ASSERT_EQ(0, VOADM_Admin_Save(a.m, path.c_str(), a.stack));
  EXPECT_EQ("[VornDM]\r\nLastModified=0\r\n", crvtest::ScratchDir::read(path + ".bak.4"));
  EXPECT_EQ("old2", crvtest::ScratchDir::read(path + ".bak.2"));
  // All four present: the oldest is overwritten, the lowest number among equal times.
  for (int i = 1; i <= 4; ++i) setMtime(path + ".bak." + std::to_string(i), 1000000 + (i == 3 ? 0 : 10));
  // Read before the save, because the backup must hold the content the file had until then, not
  // the newly written one.
  std::string saved = crvtest::ScratchDir::read(path);
  ASSERT_EQ(0, VOADM_Admin_Save(a.m, path.c_str(), a.stack));
  EXPECT_EQ(saved, crvtest::ScratchDir::read(path + ".bak.3"));
  for (int i = 1; i <= 4; ++i) setMtime(path + ".bak." + std::to_string(i), 2000000);
  saved = crvtest::ScratchDir::read(path);
  ASSERT_EQ(0, VOADM_Admin_Save(a.m, path.c_str(), a.stack));
  EXPECT_EQ(saved, crvtest::ScratchDir::read(path + ".bak.1"));
}

TEST(VoadmLocal, SavePathLengthAndMissingFiles) {
  Admin a;
  crvtest::ScratchDir dir;
  // 253 characters proceed, 254 do not.
  std::string base = dir.path() + "/";
  // The name is padded until the whole path has the wanted length. The subtraction is unsigned, so
  // the scratch directory's path must be shorter than 253 characters.
  std::string ok = base + std::string(253 - base.size(), 'd');
  std::string tooLong = base + std::string(254 - base.size(), 'd');
  dir.write(ok.substr(base.size()), "");
  EXPECT_EQ(0, VOADM_Admin_Save(a.m, ok.c_str(), a.stack));
  // This file was never created, yet the error is 2 and not the 15 of a missing file, so the
  // length is checked before the file is looked for.
  EXPECT_EQ(1, VOADM_Admin_Save(a.m, tooLong.c_str(), a.stack));
  EXPECT_TRUE(DmLastIs(a.stack, 56, 2));
  // Without the file there is nothing to back up.
  EXPECT_EQ(1, VOADM_Admin_Save(a.m, dir.file("none.ini").c_str(), a.stack));
  EXPECT_TRUE(DmLastIs(a.stack, 56, 15));
  EXPECT_STREQ(dir.file("none.ini").c_str(), a.stack.last()->Description);
}

TEST(VoadmLocal, SaveOfAFileChangedOnDiskKeepsItAndFailsWith49) {
  Admin a;
  crvtest::ScratchDir dir;
  std::string path = dir.write("dm.ini", "");
  ASSERT_EQ(0, VOADM_Admin_Save(a.m, path.c_str(), a.stack));
  // After the first save the model holds its own time stamp. A file stamped 5 later no longer
  // agrees with it, which stands for an edit made by someone else.
  std::string changed = "[VornDM]\r\nLastModified=" + std::to_string(a.m->lastModified + 5) + "\r\n;\r\n";
  dir.write("dm.ini", changed);
  EXPECT_EQ(1, VOADM_Admin_Save(a.m, path.c_str(), a.stack));
  EXPECT_TRUE(DmLastIs(a.stack, 56, 49));
  EXPECT_EQ(changed, crvtest::ScratchDir::read(path));
  // The first save used number 1 for the empty file, so the changed text lands in number 2. The
  // backup is made before the conflict is noticed.
  EXPECT_EQ(changed, crvtest::ScratchDir::read(path + ".bak.2"));  // the backup was made
}

}  // namespace

namespace {

// Every instance whole: a list that holds what its header says, an entity type that matches.
::testing::AssertionResult consistent(VORNDM_Handle* m) {
  for (uint32_t i = 0; i < m->count; ++i) {
    VORNDM_Entity* e = m->instances[i];
    if (e == nullptr || e->attrs == nullptr) return ::testing::AssertionFailure() << "slot " << i;
    int32_t n = 0;
    // The entries are counted by walking the list, because a failed insertion could leave the
    // stored count and the chain apart.
    for (VORN_Attr* a = VORN_AttrList_GetFirst(e->attrs); a != nullptr; a = VORN_AttrList_GetNext(e->attrs, a)) ++n;
    if (n != e->attrs->count || VORN_Attr_GetInt(VORN_AttrList_Find(e->attrs, 0)) != e->type)
      return ::testing::AssertionFailure() << "instance " << i;
  }
  // Slots beyond the count must be null, or a failed addition would have left a pointer that the
  // model no longer accounts for.
  for (uint32_t i = m->count; i < m->capacity; ++i)
    if (m->instances[i] != nullptr) return ::testing::AssertionFailure() << "slot past the count " << i;
  return ::testing::AssertionSuccess();
}

// Exhausted memory at each allocation of a service creation from a template: the operation
// fails, the model stays whole, and it holds the service and its data source both, the service
// alone (the data source failed after it), or neither.
TEST(VoadmLocal, AllocationFailureAtEveryStepOfCreateService) {
  int n = 1;
  for (; n < 500; ++n) {
    // A fresh model for each n, since a failed attempt may leave the service behind and the next
    // attempt would then be refused as a duplicate.
    Admin a;
    addTemplate(a, 1);
    DmList keys, further;
    keys.s(20, "Tmpl");
    further.s(20, "Sales");
    int rc;
    bool fired;
    {
      // The braces confine the injected failure to the one call, so the checks below can allocate
      // freely. Whether it fired is read while the object still exists.
      crvtest::FailNth fail(n);
      rc = VOADM_Admin_SrvcTemplate_CreateService(a.m, keys.p, further.p, a.stack);
      fired = crvtest::FailNth::Fired();
    }
    EXPECT_TRUE(consistent(a.m)) << n;
    int32_t services = crvtest::DmInstancesOf(a.m, 2), sources = crvtest::DmInstancesOf(a.m, 6);
    // Nothing fired, so the operation needs fewer than n allocations. This run must succeed fully,
    // and it ends the loop.
    if (!fired) {
      EXPECT_EQ(0, rc);
      EXPECT_EQ(1, services);
      EXPECT_EQ(1, sources);
      break;
    }
    EXPECT_EQ(1, rc) << n;
    EXPECT_EQ(0, sources) << n;
    EXPECT_LE(services, 1) << n;
  }
  // Reaching 500 would mean that no run ever finished without an injected failure, so the success
  // branch was never tested.
  EXPECT_LT(n, 500);
}

// The same for a search that builds result records: the list holds whole records only.
TEST(VoadmLocal, AllocationFailureAtEveryStepOfFindEntities) {
  // One model serves all rounds because the search only reads it; the result list is new each
  // time.
  Admin a;
  for (const char* name : {"A", "B", "C"}) a.service(name, 1);
  int n = 1;
  for (; n < 500; ++n) {
    VOADM_EntityList* list = nullptr;
    ASSERT_EQ(0, VOADM_EntityList_Create(&list));
    int rc;
    bool fired;
    {
      crvtest::FailNth fail(n);
      rc = VOADM_Admin_FindEntities(a.m, 2, nullptr, list, 1, a.stack);
      fired = crvtest::FailNth::Fired();
    }
    int32_t records = 0;
    std::vector<std::string> names = namesOf(list, &records);
    for (const std::string& name : names) EXPECT_NE("?", name) << n;
    VOADM_EntityList_Destroy(list);
    if (!fired) {
      EXPECT_EQ(0, rc);
      EXPECT_EQ(3, records);
      break;
    }
    EXPECT_EQ(1, rc) << n;
    // Three entities match, so a failing search must stop short of the third record and may not
    // report an error beside a complete result.
    EXPECT_LT(records, 3) << n;
  }
  EXPECT_LT(n, 500);
}

}  // namespace
