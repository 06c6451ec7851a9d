// A small configuration for data-model tests: the definitions of the attributes a server
// configuration uses (entity type, type id and name, key ids, service name, ports, a flag, aliases,
// address, program and logging paths, data-source name) and the entity types service (2, keyed by
// the name), service template (5, keyed by the name), data source (6, keyed by service and name)
// and note (9, no key).  Definitions are built in the file's own attribute order, so what a
// save and load gives back compares byte for byte with what went in.
#ifndef TESTS_VOCV_DM_FIXTURE_H
#define TESTS_VOCV_DM_FIXTURE_H

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "VOCV/vodm.h"
#include "support/error_stack.h"

namespace crvtest {

struct DmDef {
  int32_t id;
  const char* name;
  int32_t type;
  bool many;
};

// Ids as the administration uses them.
inline constexpr DmDef kDmDefs[] = {
    {0, "EntityType", VORN_ATTR_INT, false},   {7, "TypeId", VORN_ATTR_INT, false},
    {8, "TypeName", VORN_ATTR_STRING, false},  {11, "TypeAttr", VORN_ATTR_INT, true},
    {12, "KeyIds", VORN_ATTR_INT, true},       {20, "ServiceName", VORN_ATTR_STRING, false},
    {21, "Ports", VORN_ATTR_INT, true},        {22, "AgentRef", VORN_ATTR_INT, false},
    {23, "Aliases", VORN_ATTR_STRING, true},   {24, "TcpAddress", VORN_ATTR_STRING, false},
    {40, "ProgramPath", VORN_ATTR_STRING, false}, {41, "LoggingPath", VORN_ATTR_STRING, false},
    {59, "DataSourceName", VORN_ATTR_STRING, false}, {194, "RegisterPort", VORN_ATTR_BOOL, false},
    {300, "Comment", VORN_ATTR_STRING, false},
};

class DmList {
 public:
  DmList() { VORN_AttrList_Create(&p); }
  ~DmList() { VORN_AttrList_Destroy(p); }
  DmList(const DmList&) = delete;
  DmList& operator=(const DmList&) = delete;
  DmList& i(int32_t id, int32_t v) {
    VORN_AttrList_AddInt(&p, id, v);
    return *this;
  }
  DmList& s(int32_t id, const char* v) {
    VORN_AttrList_AddString(&p, id, v);
    return *this;
  }
  DmList& b(int32_t id, bool v) {
    VORN_AttrList_AddBool(&p, id, v);
    return *this;
  }
  VORN_AttrList* p = nullptr;
};

inline void DmAddDefinition(VORNDM_Handle* m, const DmDef& d, ERRLIB_ErrorStack* stack, bool withParams = false) {
  DmList l;
  l.i(0, 0).i(1, d.id).s(2, d.name).i(3, d.type).s(63, d.many ? "*" : "1").i(4, d.type == VORN_ATTR_STRING ? 256 : 4);
  l.i(5, withParams ? 2 : 0);
  if (withParams) l.s(6, "alpha").s(6, "beta").i(57, 1).i(57, -7).s(64, "General").i(262, 2).i(262, 5);
  ASSERT_EQ(0, VORNDM_AddEntity(m, l.p, nullptr, stack));
}

inline void DmAddType(VORNDM_Handle* m, int32_t type, const char* name, std::initializer_list<int32_t> keys,
                      std::initializer_list<int32_t> attrs, ERRLIB_ErrorStack* stack) {
  DmList l;
  l.i(0, 1).i(7, type).s(8, name);
  for (int32_t a : attrs) l.i(11, a);
  for (int32_t k : keys) l.i(12, k);
  ASSERT_EQ(0, VORNDM_AddEntity(m, l.p, nullptr, stack));
}

// A model with every definition and the four entity types, no instances.
inline VORNDM_Handle* DmMakeModel(ERRLIB_ErrorStack* stack, int32_t backups = 4) {
  VORNDM_Handle* m = nullptr;
  EXPECT_EQ(0, VORNDM_Create(&m, 7, backups, stack));
  if (m == nullptr) return nullptr;
  bool first = true;
  for (const DmDef& d : kDmDefs) {
    DmAddDefinition(m, d, stack, first);
    first = false;
  }
  DmAddType(m, 2, "Service", {20}, {0, 20, 22, 24, 40, 41, 194, 21}, stack);
  DmAddType(m, 5, "ServiceTemplate", {20}, {0, 20, 22, 24, 40, 41, 194}, stack);
  DmAddType(m, 6, "DataSource", {20, 59}, {0, 20, 59, 300}, stack);
  DmAddType(m, 9, "Note", {}, {0, 300}, stack);
  return m;
}

inline int32_t DmInstancesOf(VORNDM_Handle* m, int32_t type) {
  int32_t n = 0;
  for (uint32_t i = 0; i < m->count; ++i)
    if (m->instances[i] != nullptr && m->instances[i]->type == type) ++n;
  return n;
}

inline bool DmSameList(const VORN_AttrList* a, const VORN_AttrList* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->usedSize == b->usedSize && a->count == b->count &&
         std::memcmp(reinterpret_cast<const char*>(a) + VORN_ATTRLIST_HEADER,
                     reinterpret_cast<const char*>(b) + VORN_ATTRLIST_HEADER,
                     static_cast<size_t>(a->usedSize - VORN_ATTRLIST_HEADER)) == 0;
}

// Every store of both models, entity by entity, byte for byte.
inline ::testing::AssertionResult DmSameModel(VORNDM_Handle* a, VORNDM_Handle* b) {
  if (a->version != b->version || a->nrOfBackups != b->nrOfBackups) return ::testing::AssertionFailure() << "header";
  MAP_Map* maps[2][2] = {{a->attributeDefs, b->attributeDefs}, {a->entityTypes, b->entityTypes}};
  for (auto& pair : maps) {
    LST_Node* x = pair[0]->entries->head;
    LST_Node* y = pair[1]->entries->head;
    for (; x != nullptr && y != nullptr; x = x->next, y = y->next)
      if (!DmSameList(static_cast<VORNDM_Entity*>(x->data)->attrs, static_cast<VORNDM_Entity*>(y->data)->attrs))
        return ::testing::AssertionFailure() << "definition differs";
    if (x != nullptr || y != nullptr) return ::testing::AssertionFailure() << "definition count";
  }
  if (a->count != b->count) return ::testing::AssertionFailure() << "instance count " << a->count << " " << b->count;
  for (uint32_t i = 0; i < a->count; ++i)
    if (!DmSameList(a->instances[i]->attrs, b->instances[i]->attrs))
      return ::testing::AssertionFailure() << "instance " << i << " differs";
  return ::testing::AssertionSuccess();
}

// True when the newest record has that origin and id.
inline bool DmLastIs(const Stack& s, int32_t origin, int32_t id) {
  const ERRLIB_Error* r = s.last();
  return r != nullptr && r->Origin == origin && r->Id == id;
}

}  // namespace crvtest

#endif
