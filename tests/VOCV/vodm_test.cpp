// The data model: key and cardinality rules, searches and their cursors, the file's text,
// the stamp check, the save that replaces the file whole (and leaves it whole when the rename
// fails), the reader against hostile text, and exhausted memory at every allocation of an add
// and a load.
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>
#include <vector>

#include "VOCV/dm_fixture.h"
#include "VOCV/vodm.h"
#include "support/error_stack.h"
#include "support/fail_nth.h"
#include "support/scratch_dir.h"

using crvtest::DmList;
using crvtest::DmMakeModel;
using crvtest::Stack;

namespace {

struct Model {
  Stack stack;
  VORNDM_Handle* m = DmMakeModel(stack);
  ~Model() { VORNDM_Destroy(m, nullptr); }
  int addService(const char* name, int32_t agent = 1) {
    DmList l;
    l.i(0, 2).s(20, name).i(22, agent);
    return VORNDM_AddEntity(m, l.p, nullptr, stack);
  }
  VORNDM_Entity* service(const char* name) {
    DmList key;
    key.s(20, name);
    VORNDM_Entity* e = nullptr;
    EXPECT_EQ(0, VORNDM_FindUniqueEntity(m, 2, key.p, &e, stack));
    return e;
  }
};

std::string saveText(VORNDM_Handle* m, const std::string& path, Stack& stack) {
  VORNDM_File* f = nullptr;
  EXPECT_EQ(0, VORNDM_OpenHandle(path.c_str(), 1, &f, stack));
  if (f == nullptr) return {};
  EXPECT_EQ(0, VORNDM_INI_SaveFromHandle(m, f, stack));
  EXPECT_EQ(0, VORNDM_CloseHandle(f, stack));
  return crvtest::ScratchDir::read(path);
}

// The text without its LastModified line, which every save sets to the clock.
std::string withoutStamp(const std::string& text) {
  size_t at = text.find("LastModified=");
  if (at == std::string::npos) return text;
  return text.substr(0, at) + text.substr(text.find('\n', at) + 1);
}

TEST(Vodm, InstanceWithTakenKeyIs29AndLeavesOne) {
  Model t;
  ASSERT_EQ(0, t.addService("Sales"));
  EXPECT_EQ(1, t.addService("Sales", 7));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 29));
  EXPECT_EQ(1, crvtest::DmInstancesOf(t.m, 2));
  EXPECT_EQ(0, t.addService("Sales2"));
  EXPECT_EQ(2u, t.m->count);
}

TEST(Vodm, TypeWithoutKeyIdsNeverConflicts) {
  Model t;
  for (int i = 0; i < 3; ++i) {
    DmList l;
    l.i(0, 9).s(300, "same");
    ASSERT_EQ(0, VORNDM_AddEntity(t.m, l.p, nullptr, t.stack));
  }
  EXPECT_EQ(3, crvtest::DmInstancesOf(t.m, 9));
}

TEST(Vodm, AddRequiresTypeAndKnownType) {
  Model t;
  DmList noType;
  noType.s(20, "x");
  EXPECT_EQ(1, VORNDM_AddEntity(t.m, noType.p, nullptr, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 20));
  DmList unknown;
  unknown.i(0, 77).s(20, "x");
  EXPECT_EQ(1, VORNDM_AddEntity(t.m, unknown.p, nullptr, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 22));
  DmList noKey;  // a service lacks its key attribute
  noKey.i(0, 2).i(22, 1);
  EXPECT_EQ(1, VORNDM_AddEntity(t.m, noKey.p, nullptr, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 30));
  EXPECT_EQ(0u, t.m->count);
}

TEST(Vodm, CardinalityOfAddedValues) {
  Model t;
  ASSERT_EQ(0, t.addService("Sales"));
  VORNDM_Entity* e = t.service("Sales");
  ASSERT_NE(nullptr, e);
  // A second value of a single-valued attribute.
  VORN_Attr* agent = VORN_Attr_NewInt(22, 5);
  EXPECT_EQ(1, VORNDM_Entity_AddKeyValue(t.m, e, agent, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 32));
  VORN_Attr_Free(agent);
  // A key attribute cannot be added.
  DmList name;
  name.s(20, "Other");
  EXPECT_EQ(1, VORNDM_Entity_AddKeyValue(t.m, e, VORN_AttrList_GetFirst(name.p), t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 24));
  // Values of a "*" attribute stay together, in the order added.
  DmList ports;
  ports.i(21, 1).i(21, 2).i(21, 3).s(300, "tail");
  EXPECT_EQ(0, VORNDM_Entity_AddKeyValue(t.m, e, VORN_AttrList_GetFirst(ports.p), t.stack));
  EXPECT_EQ(0, VORNDM_Entity_AddKeyValue(t.m, e, VORN_AttrList_FindNth(ports.p, 300, 0), t.stack));
  EXPECT_EQ(0, VORNDM_Entity_AddKeyValue(t.m, e, VORN_AttrList_FindNth(ports.p, 21, 1), t.stack));
  EXPECT_EQ(0, VORNDM_Entity_AddKeyValue(t.m, e, VORN_AttrList_FindNth(ports.p, 21, 2), t.stack));
  std::vector<int32_t> ids;
  for (VORN_Attr* a = VORN_AttrList_GetFirst(e->attrs); a != nullptr; a = VORN_AttrList_GetNext(e->attrs, a)) ids.push_back(a->id);
  EXPECT_EQ((std::vector<int32_t>{0, 20, 22, 21, 21, 21, 300}), ids);
  EXPECT_EQ(3, VORN_Attr_GetInt(VORN_AttrList_FindNth(e->attrs, 21, 2)));
}

TEST(Vodm, DeleteAndReplaceValues) {
  Model t;
  ASSERT_EQ(0, t.addService("Sales"));
  ASSERT_EQ(0, t.addService("Stock"));
  VORNDM_Entity* e = t.service("Sales");
  EXPECT_EQ(1, VORNDM_Entity_DeleteKeyValue(t.m, e, 20, 0, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 31));
  EXPECT_EQ(1, VORNDM_Entity_DeleteKeyValue(t.m, e, 300, 0, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 21));
  // A key value taken by another instance, or by this one itself.
  DmList taken;
  taken.s(20, "Stock").s(20, "Sales").s(20, "Sales3");
  VORN_Attr* entry = VORN_AttrList_FindNth(taken.p, 20, 0);
  EXPECT_EQ(1, VORNDM_Entity_ReplaceKeyValue(t.m, e, &entry, 0, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 29));
  entry = VORN_AttrList_FindNth(taken.p, 20, 1);
  EXPECT_EQ(1, VORNDM_Entity_ReplaceKeyValue(t.m, e, &entry, 0, t.stack));
  entry = VORN_AttrList_FindNth(taken.p, 20, 2);
  ASSERT_EQ(0, VORNDM_Entity_ReplaceKeyValue(t.m, e, &entry, 0, t.stack));
  EXPECT_STREQ("Sales3", VORN_Attr_GetString(entry));
  EXPECT_EQ(reinterpret_cast<char*>(entry), reinterpret_cast<char*>(VORN_AttrList_Find(e->attrs, 20)));
  EXPECT_EQ(e, t.service("Sales3"));
  EXPECT_EQ(nullptr, t.service("Sales"));
}

TEST(Vodm, DeletingFirstOfThreeMovesThirdIntoItsSlot) {
  Model t;
  for (const char* n : {"A", "B", "C"}) ASSERT_EQ(0, t.addService(n));
  VORNDM_Entity* c = t.m->instances[2];
  ASSERT_EQ(0, VORNDM_DeleteEntity(t.m, t.m->instances[0], t.stack));
  EXPECT_EQ(2u, t.m->count);
  EXPECT_EQ(c, t.m->instances[0]);
  EXPECT_EQ(nullptr, t.m->instances[2]);
  // Definitions cannot be deleted; an entity not in the model is 22.
  VORNDM_Entity* def = static_cast<VORNDM_Entity*>(t.m->attributeDefs->entries->head->data);
  EXPECT_EQ(1, VORNDM_DeleteEntity(t.m, def, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 26));
  VORNDM_Entity stranger{2, nullptr, nullptr, {}};
  EXPECT_EQ(1, VORNDM_DeleteEntity(t.m, &stranger, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 22));
}

TEST(Vodm, SearchesAndUniqueness) {
  Model t;
  ASSERT_EQ(0, t.addService("A", 3));
  ASSERT_EQ(0, t.addService("B", 3));
  ASSERT_EQ(0, t.addService("C", 0));
  DmList empty, three, none;
  three.i(22, 3);
  none.i(22, 99);
  VORNDM_Entity* e = reinterpret_cast<VORNDM_Entity*>(1);
  EXPECT_EQ(0, VORNDM_FindFirstEntity(t.m, 2, empty.p, nullptr, &e, t.stack));
  EXPECT_EQ(nullptr, e);  // an empty match list matches none
  EXPECT_EQ(0, VORNDM_FindFirstEntity(t.m, 2, nullptr, nullptr, &e, t.stack));
  EXPECT_EQ(t.m->instances[0], e);
  e = reinterpret_cast<VORNDM_Entity*>(1);
  EXPECT_EQ(1, VORNDM_FindUniqueEntity(t.m, 2, three.p, &e, t.stack));
  EXPECT_EQ(nullptr, e);
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 30));
  EXPECT_EQ(0, VORNDM_FindUniqueEntity(t.m, 2, none.p, &e, t.stack));
  EXPECT_EQ(nullptr, e);
  // A walk with a cursor visits each match once, in array order.
  int32_t cursor = 0;
  std::vector<std::string> seen;
  ASSERT_EQ(0, VORNDM_FindFirstEntity(t.m, 2, three.p, &cursor, &e, t.stack));
  for (int guard = 0; e != nullptr && guard < 10; ++guard) {
    seen.push_back(VORN_Attr_GetString(VORN_AttrList_Find(e->attrs, 20)));
    ASSERT_EQ(0, VORNDM_FindNextEntity(t.m, 2, three.p, &cursor, &e, t.stack));
  }
  EXPECT_EQ((std::vector<std::string>{"A", "B"}), seen);
  EXPECT_EQ(1, VORNDM_FindNextEntity(t.m, 2, three.p, nullptr, &e, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 4));
  // Definitions: by key, and a key that is not defined.
  DmList def20, def999;
  def20.i(1, 20);
  def999.i(1, 999);
  ASSERT_EQ(0, VORNDM_FindUniqueEntity(t.m, 0, def20.p, &e, t.stack));
  ASSERT_NE(nullptr, e);
  EXPECT_STREQ("ServiceName", VORN_Attr_GetString(VORN_AttrList_Find(e->attrs, 2)));
  EXPECT_EQ(1, VORNDM_FindUniqueEntity(t.m, 0, def999.p, &e, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 28));
}

// An entity without an attribute of the match list does not match it; the search goes on to the
// entities that have it instead of failing on the first one that lacks it.
TEST(Vodm, SearchesPassOverEntitiesWithoutTheAttribute) {
  Model t;
  DmList bare, noted;
  bare.i(0, 9);
  noted.i(0, 9).s(300, "x");
  ASSERT_EQ(0, VORNDM_AddEntity(t.m, bare.p, nullptr, t.stack));
  ASSERT_EQ(0, VORNDM_AddEntity(t.m, noted.p, nullptr, t.stack));
  DmList match;
  match.s(300, "x");
  VORNDM_Entity* e = nullptr;
  ASSERT_EQ(0, VORNDM_FindUniqueEntity(t.m, 9, match.p, &e, t.stack));
  EXPECT_EQ(t.m->instances[1], e);
  EXPECT_EQ(0, t.stack.count());
  // The match test itself still names the missing attribute.
  uint8_t equal = 1;
  EXPECT_EQ(1, VORNDM_Entity_CmpAttributes(t.m->instances[0], match.p, &equal, t.stack));
  EXPECT_EQ(0, equal);
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 23));
}

int gDestroyed = 0;
int refuseCreate(VORNDM_Entity*, uint8_t*, ERRLIB_ErrorStack* stack) {
  ERRLIB_PUSH(stack, 99, ERRLIB_ORIGIN_DATAMODEL, nullptr, nullptr, "hook", nullptr);
  return 7;
}
int countDestroy(VORNDM_Entity*, uint8_t*, ERRLIB_ErrorStack*) {
  ++gDestroyed;
  return 0;
}
// Matches every entry whatever the entity holds.
int alwaysEqual(VORNDM_Entity*, const VORN_Attr*, uint8_t* handled, uint8_t* equal, ERRLIB_ErrorStack*) {
  *handled = 0;
  *equal = 1;
  return 0;
}

TEST(Vodm, HooksTakeOverOperations) {
  Model t;
  DmList l;
  l.i(0, 9).s(300, "a");
  VORNDM_Hooks refuse{};
  refuse.create = refuseCreate;
  EXPECT_EQ(7, VORNDM_AddEntity(t.m, l.p, &refuse, t.stack));
  EXPECT_EQ(0u, t.m->count);
  // Hooks of the type's definition reach its instances; destroy runs for each released entity.
  DmList type;
  type.i(0, 1).i(7, 10).s(8, "Hooked");
  VORNDM_Hooks hooks{};
  hooks.destroy = countDestroy;
  hooks.compare = alwaysEqual;
  ASSERT_EQ(0, VORNDM_AddEntity(t.m, type.p, &hooks, t.stack));
  DmList inst;
  inst.i(0, 10);
  gDestroyed = 0;
  ASSERT_EQ(0, VORNDM_AddEntity(t.m, inst.p, nullptr, t.stack));
  EXPECT_EQ(0, gDestroyed);  // the add's temporary entity has only the caller's hooks
  DmList match;
  match.s(300, "not there");
  VORNDM_Entity* e = nullptr;
  ASSERT_EQ(0, VORNDM_FindFirstEntity(t.m, 10, match.p, nullptr, &e, t.stack));
  EXPECT_EQ(t.m->instances[0], e);
  ASSERT_EQ(0, VORNDM_DeleteEntity(t.m, e, t.stack));
  EXPECT_EQ(1, gDestroyed);
}

TEST(Vodm, PrimaryKeyAttributesInKeyOrder) {
  Model t;
  DmList ds;
  ds.i(0, 6).s(300, "c").s(59, "Default").s(20, "Sales");
  ASSERT_EQ(0, VORNDM_AddEntity(t.m, ds.p, nullptr, t.stack));
  VORN_AttrList* keys = nullptr;
  ASSERT_EQ(0, VORNDM_Entity_GetPKAttributes(t.m, t.m->instances[0], &keys, t.stack));
  ASSERT_EQ(2, keys->count);
  EXPECT_EQ(20, VORN_AttrList_GetFirst(keys)->id);
  EXPECT_EQ(59, VORN_AttrList_GetNext(keys, VORN_AttrList_GetFirst(keys))->id);
  VORN_AttrList_Destroy(keys);
}

TEST(Vodm, EmptyModelSavesHeaderAndSeparator) {
  Stack stack;
  crvtest::ScratchDir dir;
  VORNDM_Handle* m = nullptr;
  ASSERT_EQ(0, VORNDM_Create(&m, 3, 2, stack));
  std::string text = saveText(m, dir.file("dm.ini"), stack);
  EXPECT_EQ("[VornDM]\r\nDmVersion=3\r\nNrOfBackups=2\r\nLastModified=" + std::to_string(m->lastModified) + "\r\n;\r\n", text);
  EXPECT_NE(0u, m->lastModified);
  VORNDM_Destroy(m, stack);
}

TEST(Vodm, FileTextOfDefinitionsAndInstances) {
  Model t;
  crvtest::ScratchDir dir;
  DmList a, b;
  a.i(0, 2).s(20, "Sales").i(21, 1).i(21, 2).b(194, true);
  b.i(0, 2).s(20, "Stock");
  ASSERT_EQ(0, VORNDM_AddEntity(t.m, a.p, nullptr, t.stack));
  ASSERT_EQ(0, VORNDM_AddEntity(t.m, b.p, nullptr, t.stack));
  std::string text = saveText(t.m, dir.file("dm.ini"), t.stack);
  // The first definition carries parameters, the second none.
  EXPECT_NE(std::string::npos,
            text.find(";\r\n[Attribute_0]\r\nType=0\r\nAttributeId=0\r\nAttributeName=EntityType\r\nAttributeType=integer\r\n"
                      "AttributeSize=4\r\nAttributeValidationType=listofvalues\r\nAttributeValidationStringParam_=2\r\n"
                      "AttributeValidationStringParam_0=alpha\r\nAttributeValidationStringParam_1=beta\r\n"
                      "AttributeValidationIntegerParam_=2\r\nAttributeValidationIntegerParam_0=1\r\n"
                      "AttributeValidationIntegerParam_1=-7\r\nAttributeDisplayGroup=General\r\n"
                      "AttributeServiceTypeScope=2\r\nAttributeServiceTypeScope0=2\r\nAttributeServiceTypeScope1=5\r\n"));
  EXPECT_NE(std::string::npos,
            text.find("[Attribute_1]\r\nType=0\r\nAttributeId=7\r\nAttributeName=TypeId\r\nAttributeType=integer\r\n"
                      "AttributeSize=4\r\nAttributeValidationType=none\r\nAttributeValidationStringParam_=0\r\n"
                      "AttributeValidationIntegerParam_=0\r\n;\r\n"));
  EXPECT_NE(std::string::npos, text.find("AttributeName=KeyIds\r\nAttributeType=integerarray\r\n"));
  EXPECT_NE(std::string::npos, text.find("AttributeName=Aliases\r\nAttributeType=stringarray\r\n"));
  EXPECT_NE(std::string::npos, text.find("AttributeName=RegisterPort\r\nAttributeType=boolean\r\n"));
  EXPECT_NE(std::string::npos, text.find(";\r\n[Entity_0]\r\nEntityType=1\r\nTypeId=2\r\nTypeName=Service\r\nTypeAttr=8\r\n"));
  EXPECT_NE(std::string::npos,
            text.find(";\r\n[Service_0]\r\nEntityType=2\r\nServiceName=Sales\r\nPorts=2\r\nPorts0=1\r\nPorts1=2\r\n"
                      "RegisterPort=1\r\n;\r\n[Service_1]\r\nEntityType=2\r\nServiceName=Stock\r\n;\r\n"));
  EXPECT_EQ(";\r\n", text.substr(text.size() - 3));
}

// A model with every value type the file carries, single and many, in definitions and
// instances; saved, read back and saved again.
TEST(Vodm, SaveAndLoadRoundTripByteExact) {
  Model t;
  crvtest::ScratchDir dir;
  DmList a, b, ds, note;
  a.i(0, 2).s(20, "Sales").i(22, 0).s(24, "host.5001").i(21, 1).i(21, -2147483647 - 1).i(21, 2147483647)
      .s(23, "").s(23, "x = y ; [z]").b(194, true).s(40, "/opt/crv/bin/server");
  b.i(0, 2).s(20, "Stock").b(194, false).s(41, "");
  ds.i(0, 6).s(20, "Sales").s(59, "Default").s(300, "\t tabs and blanks stay \t");
  note.i(0, 9).s(300, "=leading equals");
  for (DmList* l : {&a, &b, &ds, &note}) ASSERT_EQ(0, VORNDM_AddEntity(t.m, l->p, nullptr, t.stack));
  std::string path = dir.file("dm.ini");
  std::string first = saveText(t.m, path, t.stack);

  VORNDM_File* f = nullptr;
  ASSERT_EQ(0, VORNDM_OpenHandle(path.c_str(), 0, &f, t.stack));
  VORNDM_Handle* back = nullptr;
  ASSERT_EQ(0, VORNDM_INI_LoadFromFile(f, &back, t.stack)) << t.stack.count();
  ASSERT_EQ(0, VORNDM_CloseHandle(f, t.stack));
  EXPECT_TRUE(crvtest::DmSameModel(t.m, back));
  EXPECT_EQ(t.m->lastModified, back->lastModified);
  std::string second = saveText(back, dir.file("again.ini"), t.stack);
  EXPECT_EQ(withoutStamp(first), withoutStamp(second));
  VORNDM_Destroy(back, t.stack);
}

TEST(Vodm, TextsTheFileCannotCarryAreRefusedBeforeWriting) {
  struct Case {
    const char* what;
    int32_t id;
    const char* text;
  } cases[] = {
      {"LF in a value", 300, "two\nlines"},
      {"CR in a value", 300, "cr\rhere"},
      {"CR LF in a value", 300, "end\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Model t;
    crvtest::ScratchDir dir;
    std::string path = dir.write("dm.ini", "old contents\n");
    DmList n;
    n.i(0, 9).s(c.id, c.text);
    ASSERT_EQ(0, VORNDM_AddEntity(t.m, n.p, nullptr, t.stack));
    VORNDM_File* f = nullptr;
    ASSERT_EQ(0, VORNDM_OpenHandle(path.c_str(), 1, &f, t.stack));
    EXPECT_EQ(1, VORNDM_INI_SaveFromHandle(t.m, f, t.stack));
    EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 34));
    VORNDM_CloseHandle(f, t.stack);
    EXPECT_EQ("old contents\n", crvtest::ScratchDir::read(path));
  }
  // A definition name with '=' could not be read back as a key.
  Model t;
  crvtest::ScratchDir dir;
  DmList def;
  def.i(0, 0).i(1, 400).s(2, "a=b").i(3, 3).s(63, "1").i(4, 4).i(5, 0);
  ASSERT_EQ(0, VORNDM_AddEntity(t.m, def.p, nullptr, t.stack));
  VORNDM_File* f = nullptr;
  ASSERT_EQ(0, VORNDM_OpenHandle(dir.file("dm.ini").c_str(), 1, &f, t.stack));
  EXPECT_EQ(1, VORNDM_INI_SaveFromHandle(t.m, f, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 34));
  VORNDM_CloseHandle(f, t.stack);
}

TEST(Vodm, IncompleteModelIsNotWritten) {
  Model t;
  crvtest::ScratchDir dir;
  DmList n;
  n.i(0, 9).i(555, 1);  // no definition of attribute 555
  ASSERT_EQ(0, VORNDM_AddEntity(t.m, n.p, nullptr, t.stack));
  std::string path = dir.write("dm.ini", "keep\n");
  VORNDM_File* f = nullptr;
  ASSERT_EQ(0, VORNDM_OpenHandle(path.c_str(), 1, &f, t.stack));
  EXPECT_EQ(1, VORNDM_INI_SaveFromHandle(t.m, f, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 21));
  VORNDM_CloseHandle(f, t.stack);
  EXPECT_EQ("keep\n", crvtest::ScratchDir::read(path));
}

int failingRename(const char*, const char*) {
  errno = ENOSPC;
  return -1;
}

TEST(Vodm, FailedRenameLeavesOldFileAndNoTemporary) {
  Model t;
  crvtest::ScratchDir dir;
  std::string path = dir.write("dm.ini", "[VornDM]\nLastModified=0\n;\n");
  ::chmod(path.c_str(), 0644);
  uint32_t stampBefore = t.m->lastModified;
  VORNDM_SetRenameForTest(&failingRename);
  VORNDM_File* f = nullptr;
  ASSERT_EQ(0, VORNDM_OpenHandle(path.c_str(), 1, &f, t.stack));
  EXPECT_EQ(1, VORNDM_INI_SaveFromHandle(t.m, f, t.stack));
  VORNDM_SetRenameForTest(nullptr);
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 36));
  VORNDM_CloseHandle(f, t.stack);
  EXPECT_EQ("[VornDM]\nLastModified=0\n;\n", crvtest::ScratchDir::read(path));
  EXPECT_EQ(stampBefore, t.m->lastModified);
  int files = 0;
  for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(1, files);
  // The next save goes through and keeps the file's mode.
  saveText(t.m, path, t.stack);
  struct stat st {};
  ASSERT_EQ(0, ::stat(path.c_str(), &st));
  EXPECT_EQ(0644u, st.st_mode & 07777);
}

TEST(Vodm, TimeStampCheck) {
  struct Case {
    const char* what;
    std::string text;
    uint32_t modelStamp;
    int rc;
  } cases[] = {
      {"same stamp", "[VornDM]\r\nDmVersion=1\r\nLastModified=1700000000\r\n", 1700000000, 0},
      {"other stamp", "[VornDM]\r\nLastModified=1700000001\r\n", 1700000000, 1},
      {"stamp 0", "[VornDM]\r\nLastModified=0\r\n", 5, 0},
      {"no line", "[VornDM]\r\nDmVersion=1\r\n", 5, 0},
      {"key not at line start", "[VornDM]\r\n xLastModified=99\r\n", 5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stack stack;
    crvtest::ScratchDir dir;
    std::string path = dir.write("dm.ini", c.text);
    VORNDM_Handle* m = nullptr;
    ASSERT_EQ(0, VORNDM_Create(&m, 0, 0, stack));
    m->lastModified = c.modelStamp;
    VORNDM_File* f = nullptr;
    ASSERT_EQ(0, VORNDM_OpenHandle(path.c_str(), 0, &f, stack));
    EXPECT_EQ(c.rc, VORNDM_VerifyTimeStamp(m, f, stack));
    if (c.rc != 0) {
      EXPECT_TRUE(crvtest::DmLastIs(stack, 21, 33));
    }
    VORNDM_CloseHandle(f, stack);
    VORNDM_Destroy(m, stack);
  }
}

TEST(Vodm, ConcurrentChangeIsDetected) {
  Model t;
  crvtest::ScratchDir dir;
  std::string path = dir.file("dm.ini");
  saveText(t.m, path, t.stack);
  // Our model was read ten seconds before a second administrator loaded the file, changed and
  // saved it (stamps count seconds, so the gap is made explicit).
  t.m->lastModified -= 10;
  VORNDM_File* f = nullptr;
  ASSERT_EQ(0, VORNDM_OpenHandle(path.c_str(), 1, &f, t.stack));
  VORNDM_Handle* other = nullptr;
  ASSERT_EQ(0, VORNDM_INI_LoadFromFile(f, &other, t.stack));
  EXPECT_EQ(0, VORNDM_VerifyTimeStamp(other, f, t.stack));
  DmList n;
  n.i(0, 9).s(300, "theirs");
  ASSERT_EQ(0, VORNDM_AddEntity(other, n.p, nullptr, t.stack));
  ASSERT_EQ(0, VORNDM_INI_SaveFromHandle(other, f, t.stack));
  // The handle reads the new file after the save.
  EXPECT_EQ(0, VORNDM_VerifyTimeStamp(other, f, t.stack));
  VORNDM_CloseHandle(f, t.stack);
  ASSERT_EQ(0, VORNDM_OpenHandle(path.c_str(), 1, &f, t.stack));
  EXPECT_EQ(1, VORNDM_VerifyTimeStamp(t.m, f, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, 33));
  VORNDM_CloseHandle(f, t.stack);
  EXPECT_NE(std::string::npos, crvtest::ScratchDir::read(path).find("Comment=theirs"));
  VORNDM_Destroy(other, t.stack);
}

TEST(Vodm, OpenOfAHeldFileFailsAfterFiveAttempts) {
  Stack stack;
  crvtest::ScratchDir dir;
  std::string path = dir.write("dm.ini", "x");
  VORNDM_File* holder = nullptr;
  ASSERT_EQ(0, VORNDM_OpenHandle(path.c_str(), 0, &holder, stack));
  VORNDM_SetOpenRetryDelayMs(1);
  VORNDM_File* f = nullptr;
  EXPECT_EQ(1, VORNDM_OpenHandle(path.c_str(), 1, &f, stack));
  VORNDM_SetOpenRetryDelayMs(1000);
  EXPECT_EQ(nullptr, f);
  EXPECT_TRUE(crvtest::DmLastIs(stack, 1, EWOULDBLOCK));
  EXPECT_STREQ("flock", stack.last()->FromFunction);
  VORNDM_CloseHandle(holder, stack);
  ASSERT_EQ(0, VORNDM_OpenHandle(path.c_str(), 1, &f, stack));
  VORNDM_CloseHandle(f, stack);
  // Reading needs the file; its absence is the system's own record.
  EXPECT_EQ(1, VORNDM_OpenHandle(dir.file("missing.ini").c_str(), 0, &f, stack));
  EXPECT_TRUE(crvtest::DmLastIs(stack, 1, ENOENT));
}

TEST(Vodm, ReaderRefusesHostileText) {
  const std::string head = "[VornDM]\nDmVersion=1\nNrOfBackups=1\nLastModified=5\n";
  const std::string def =
      ";\n[Attribute_0]\nType=0\nAttributeId=0\nAttributeName=EntityType\nAttributeType=integer\nAttributeSize=4\n"
      "AttributeValidationType=none\nAttributeValidationStringParam_=0\nAttributeValidationIntegerParam_=0\n"
      ";\n[Attribute_1]\nType=0\nAttributeId=21\nAttributeName=Ports\nAttributeType=integerarray\nAttributeSize=4\n"
      "AttributeValidationType=none\nAttributeValidationStringParam_=0\nAttributeValidationIntegerParam_=0\n";
  struct Case {
    const char* what;
    std::string text;
    int32_t id;
  } cases[] = {
      {"empty", "", 35},
      {"no header", "DmVersion=1\n", 35},
      {"number overflow", "[VornDM]\nDmVersion=2147483648\n", 35},
      {"number with sign and blank", "[VornDM]\nDmVersion= 1\n", 35},
      {"unknown header key", "[VornDM]\nColour=1\n", 35},
      {"NUL byte", std::string("[VornDM]\nDmVersion=1\0\n", 22), 35},
      {"line too long", "[VornDM]\nDmVersion=" + std::string(70000, '1') + "\n", 35},
      {"count beyond the data", head + ";\n[Attribute_0]\nAttributeValidationStringParam_=1000000\n", 35},
      {"negative count", head + ";\n[Attribute_0]\nAttributeValidationStringParam_=-1\n", 35},
      {"run index out of order", head + ";\n[Attribute_0]\nType=0\nAttributeValidationStringParam_=2\n"
                                        "AttributeValidationStringParam_1=a\nAttributeValidationStringParam_0=b\n", 35},
      {"unknown type word", head + ";\n[Attribute_0]\nType=0\nAttributeType=float\n", 35},
      {"definition without key", head + ";\n[Attribute_0]\nType=0\nAttributeName=X\n", 35},
      {"unknown value key", head + def + ";\n[Note_0]\nEntityType=9\nColour=3\n", 35},
      {"instance of a definition type", head + def + ";\n[Note_0]\nEntityType=0\n", 35},
      {"instance of an undefined type", head + def + ";\n[Note_0]\nEntityType=9\n", 35},
      {"array run too short", head + def + ";\n[Note_0]\nEntityType=9\nPorts=2\nPorts0=1\n", 35},
      {"attribute after instances", head + def + ";\n[Note_0]\nEntityType=1\n;\n[Attribute_2]\nType=0\n", 35},
      {"bad section name", head + ";\n[Attribute]\n", 35},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stack stack;
    VORNDM_Handle* m = reinterpret_cast<VORNDM_Handle*>(1);
    EXPECT_EQ(1, VORNDM_INI_LoadFromText(c.text.data(), c.text.size(), &m, stack));
    EXPECT_EQ(nullptr, m);
    EXPECT_TRUE(crvtest::DmLastIs(stack, 21, c.id));
  }
  Stack stack;
  VORNDM_Handle* m = nullptr;
  std::string good = head + def + ";\n";
  ASSERT_EQ(0, VORNDM_INI_LoadFromText(good.data(), good.size(), &m, stack));
  EXPECT_EQ(1, m->version);
  EXPECT_EQ(5u, m->lastModified);
  VORNDM_Destroy(m, stack);
}

// Exhausted memory at each allocation of an add leaves the model as it was: no half-built
// entry, no instance counted that is not there.
TEST(Vodm, AllocationFailureAtEveryStepOfAnAdd) {
  int n = 1;
  for (; n < 200; ++n) {
    Model t;
    ASSERT_EQ(0, t.addService("Sales"));
    uint32_t before = t.m->count;
    DmList l;
    l.i(0, 2).s(20, "Stock").i(22, 1);
    int rc;
    bool fired;
    {
      crvtest::FailNth fail(n);
      rc = VORNDM_AddEntity(t.m, l.p, nullptr, t.stack);
      fired = crvtest::FailNth::Fired();
    }
    if (!fired) {
      EXPECT_EQ(0, rc);
      break;
    }
    EXPECT_EQ(1, rc) << n;
    EXPECT_EQ(before, t.m->count) << n;
    for (uint32_t i = 0; i < t.m->count; ++i) ASSERT_NE(nullptr, t.m->instances[i]);
    EXPECT_EQ(0, t.addService("Stock")) << n;  // the model still works
  }
  EXPECT_GT(n, 3);
  EXPECT_LT(n, 200);
}

TEST(Vodm, AllocationFailureAtEveryStepOfALoad) {
  Model t;
  crvtest::ScratchDir dir;
  ASSERT_EQ(0, t.addService("Sales"));
  std::string text = saveText(t.m, dir.file("dm.ini"), t.stack);
  int n = 1;
  for (; n < 2000; ++n) {
    Stack stack;
    VORNDM_Handle* m = nullptr;
    int rc;
    bool fired;
    {
      crvtest::FailNth fail(n);
      rc = VORNDM_INI_LoadFromText(text.data(), text.size(), &m, stack);
      fired = crvtest::FailNth::Fired();
    }
    if (!fired) {
      ASSERT_EQ(0, rc);
      EXPECT_TRUE(crvtest::DmSameModel(t.m, m));
      VORNDM_Destroy(m, stack);
      break;
    }
    EXPECT_EQ(1, rc) << n;
    EXPECT_EQ(nullptr, m) << n;
  }
  EXPECT_LT(n, 2000);
}

}  // namespace

namespace {

// The fuzz target's seed files are real models: they load, and what they load writes back.
TEST(Vodm, FuzzSeedsLoad) {
  for (const char* name : {"full_lf", "full_crlf", "definitions_only", "empty_model"}) {
    SCOPED_TRACE(name);
    std::string text = crvtest::ScratchDir::read(std::string(CRV_FIXTURES_DIR) + "/../fuzz/corpus/datamodel/" + name);
    ASSERT_FALSE(text.empty());
    Stack stack;
    VORNDM_Handle* m = nullptr;
    ASSERT_EQ(0, VORNDM_INI_LoadFromText(text.data(), text.size(), &m, stack));
    std::string again;
    EXPECT_EQ(0, VORNDM_INI_SaveToText(m, &again, stack));
    VORNDM_Destroy(m, stack);
  }
}

}  // namespace

namespace {

// A type's definition comes before its instances, as the writer puts it.  One read after them
// would change the keys its instances were checked against: two services that differ only in
// name would load under a key of the agent reference they share, and the model then holds what
// its key rule forbids (the file it writes no longer loads).
TEST(Vodm, ReaderRefusesTypeDefinitionAfterInstances) {
  Model t;
  ASSERT_EQ(0, t.addService("Sales", 1));
  ASSERT_EQ(0, t.addService("Stock", 1));
  std::string text;
  ASSERT_EQ(0, VORNDM_INI_SaveToText(t.m, &text, t.stack));
  const std::string rekey = "[Entity_9]\r\nEntityType=1\r\nTypeId=2\r\nTypeName=Service\r\nKeyIds=1\r\nKeyIds0=22\r\n;\r\n";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"redefinition of the instances' type", text + rekey},
      {"a new type after instances",
       text + "[Entity_9]\r\nEntityType=1\r\nTypeId=40\r\nTypeName=Late\r\nKeyIds=1\r\nKeyIds0=22\r\n;\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stack stack;
    VORNDM_Handle* m = nullptr;
    EXPECT_EQ(1, VORNDM_INI_LoadFromText(c.text.data(), c.text.size(), &m, stack));
    EXPECT_EQ(nullptr, m);
    EXPECT_TRUE(crvtest::DmLastIs(stack, 21, VORNDM_ERR_MALFORMED));
    VORNDM_Destroy(m, nullptr);
  }
  // The same definition before the instances is the writer's order and loads.
  std::string before = text;
  size_t firstInstance = before.find("[Service_0]");
  ASSERT_NE(std::string::npos, firstInstance);
  before.insert(firstInstance, "[Entity_9]\r\nEntityType=1\r\nTypeId=40\r\nTypeName=Late\r\nKeyIds=1\r\nKeyIds0=22\r\n;\r\n");
  Stack stack;
  VORNDM_Handle* m = nullptr;
  ASSERT_EQ(0, VORNDM_INI_LoadFromText(before.data(), before.size(), &m, stack));
  EXPECT_EQ(2, crvtest::DmInstancesOf(m, 2));
  VORNDM_Destroy(m, stack);
}

}  // namespace

namespace {

// A definition is read once, each of its lines once.  A second AttributeId line, in the first
// section of an id or in a later one that would be merged into it, used to replace the id the
// definition is stored under: the file it then wrote defined one id twice and lost another,
// and no longer loaded.
TEST(Vodm, ReaderRefusesRepeatedDefinitionLines) {
  const std::string head = "[VornDM]\nDmVersion=1\nNrOfBackups=1\nLastModified=5\n";
  auto def = [](int id, const char* name, const std::string& extra = "") {
    return ";\n[Attribute_" + std::to_string(id) + "]\nType=0\nAttributeId=" + std::to_string(id) +
           "\nAttributeName=" + name + "\nAttributeType=integer\nAttributeSize=4\nAttributeValidationType=none\n" +
           "AttributeValidationStringParam_=0\nAttributeValidationIntegerParam_=0\n" + extra;
  };
  const std::string base = head + def(0, "EntityType");
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"a second id line", base + def(22, "AgentRef", "AttributeId=0\n")},
      {"a second definition of an id", base + def(22, "AgentRef") + def(22, "AgentRef", "AttributeId=0\n")},
      {"the same definition twice", base + def(22, "AgentRef") + def(22, "AgentRef")},
      {"a second name line", base + def(22, "AgentRef", "AttributeName=Other\n")},
      {"a second run", base + def(22, "AgentRef", "AttributeValidationIntegerParam_=1\nAttributeValidationIntegerParam_0=3\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Stack stack;
    VORNDM_Handle* m = nullptr;
    EXPECT_EQ(1, VORNDM_INI_LoadFromText(c.text.data(), c.text.size(), &m, stack));
    EXPECT_EQ(nullptr, m);
    EXPECT_TRUE(crvtest::DmLastIs(stack, 21, VORNDM_ERR_MALFORMED));
    VORNDM_Destroy(m, nullptr);
  }
  Stack stack;
  VORNDM_Handle* m = nullptr;
  std::string good = base + def(22, "AgentRef") + ";\n";
  ASSERT_EQ(0, VORNDM_INI_LoadFromText(good.data(), good.size(), &m, stack));
  std::string text;
  EXPECT_EQ(0, VORNDM_INI_SaveToText(m, &text, stack));
  EXPECT_NE(std::string::npos, text.find("AttributeId=22\r\nAttributeName=AgentRef\r\n"));
  VORNDM_Destroy(m, stack);
}

}  // namespace

namespace {

// Stamps count seconds: a save in the very second the file was last written must still give
// it a stamp that the other readers of that file do not hold, or their save would pass the
// check and overwrite this one unseen.
TEST(Vodm, SaveInTheSecondOfTheLastOneStillChangesTheStamp) {
  bool sameSecond = false;
  for (int attempt = 0; attempt < 5 && !sameSecond; ++attempt) {
    Model mine;
    crvtest::ScratchDir dir;
    std::string path = dir.file("dm.ini");
    uint32_t before = static_cast<uint32_t>(std::time(nullptr));
    saveText(mine.m, path, mine.stack);
    VORNDM_File* f = nullptr;
    ASSERT_EQ(0, VORNDM_OpenHandle(path.c_str(), 1, &f, mine.stack));
    VORNDM_Handle* theirs = nullptr;
    ASSERT_EQ(0, VORNDM_INI_LoadFromFile(f, &theirs, mine.stack));
    ASSERT_EQ(0, VORNDM_VerifyTimeStamp(mine.m, f, mine.stack));
    ASSERT_EQ(0, mine.addService("Sales"));
    ASSERT_EQ(0, VORNDM_INI_SaveFromHandle(mine.m, f, mine.stack));
    VORNDM_CloseHandle(f, mine.stack);
    sameSecond = static_cast<uint32_t>(std::time(nullptr)) == before;
    EXPECT_NE(theirs->lastModified, mine.m->lastModified);
    ASSERT_EQ(0, VORNDM_OpenHandle(path.c_str(), 1, &f, mine.stack));
    EXPECT_EQ(1, VORNDM_VerifyTimeStamp(theirs, f, mine.stack));
    EXPECT_TRUE(crvtest::DmLastIs(mine.stack, 21, 33));
    VORNDM_CloseHandle(f, mine.stack);
    VORNDM_Destroy(theirs, mine.stack);
  }
  EXPECT_TRUE(sameSecond);
}

}  // namespace

namespace {

void DmAddType_(Model& t, const char* name) { crvtest::DmAddType(t.m, 40, name, {}, {0, 300}, t.stack); }

// An instance's section is named after its type; the names of the definition sections would
// make the reader take an instance for a definition, so a model with such a type name is not
// written (it would not load again).
TEST(Vodm, TypeNamesOfDefinitionSectionsAreNotWritten) {
  for (const char* name : {"Entity", "Attribute"}) {
    SCOPED_TRACE(name);
    Model t;
    DmAddType_(t, name);
    DmList n;
    n.i(0, 40).s(300, "x");
    ASSERT_EQ(0, VORNDM_AddEntity(t.m, n.p, nullptr, t.stack));
    std::string text;
    EXPECT_EQ(1, VORNDM_INI_SaveToText(t.m, &text, t.stack));
    EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, VORNDM_ERR_NOT_WRITABLE));
  }
  // Names that merely begin or end like them are carried.
  for (const char* name : {"Entity_", "Attributes", "MyEntity"}) {
    SCOPED_TRACE(name);
    Model t;
    DmAddType_(t, name);
    DmList n;
    n.i(0, 40).s(300, "x");
    ASSERT_EQ(0, VORNDM_AddEntity(t.m, n.p, nullptr, t.stack));
    std::string text;
    ASSERT_EQ(0, VORNDM_INI_SaveToText(t.m, &text, t.stack));
    VORNDM_Handle* back = nullptr;
    ASSERT_EQ(0, VORNDM_INI_LoadFromText(text.data(), text.size(), &back, t.stack));
    EXPECT_EQ(1, crvtest::DmInstancesOf(back, 40));
    VORNDM_Destroy(back, t.stack);
  }
}

}  // namespace

namespace {

// An instance's entity type (attribute 0) is what it is stored and searched by; deleting or
// replacing it left the entity filed under its old type with a list that says otherwise, and
// its save wrote a section the reader refuses.  It is refused like a key value.
TEST(Vodm, EntityTypeOfAnInstanceIsNotEditedAway) {
  Model t;
  ASSERT_EQ(0, t.addService("Sales"));
  VORNDM_Entity* e = t.service("Sales");
  ASSERT_NE(nullptr, e);
  EXPECT_EQ(1, VORNDM_Entity_DeleteKeyValue(t.m, e, VORNDM_ATTR_ENTITY_TYPE, 0, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, VORNDM_ERR_KEY_DELETE));
  VORN_Attr* note = VORN_Attr_NewInt(VORNDM_ATTR_ENTITY_TYPE, 9);
  ASSERT_NE(nullptr, note);
  VORN_Attr* entry = note;
  EXPECT_EQ(1, VORNDM_Entity_ReplaceKeyValue(t.m, e, &entry, 0, t.stack));
  EXPECT_TRUE(crvtest::DmLastIs(t.stack, 21, VORNDM_ERR_KEY_DELETE));
  VORN_Attr_Free(note);
  // Replacing it by the same type changes nothing and is allowed.
  VORN_Attr* same = VORN_Attr_NewInt(VORNDM_ATTR_ENTITY_TYPE, 2);
  entry = same;
  EXPECT_EQ(0, VORNDM_Entity_ReplaceKeyValue(t.m, e, &entry, 0, t.stack));
  VORN_Attr_Free(same);
  EXPECT_EQ(2, VORN_Attr_GetInt(VORN_AttrList_Find(e->attrs, VORNDM_ATTR_ENTITY_TYPE)));
  std::string text;
  ASSERT_EQ(0, VORNDM_INI_SaveToText(t.m, &text, t.stack));
  VORNDM_Handle* back = nullptr;
  ASSERT_EQ(0, VORNDM_INI_LoadFromText(text.data(), text.size(), &back, t.stack));
  EXPECT_EQ(1, crvtest::DmInstancesOf(back, 2));
  VORNDM_Destroy(back, t.stack);
}

}  // namespace
