/*
** voadmin (local): entity operations on a data model and its save with rotating backups (see
** voadmin_local.h).
*/
#include "VOCV/voadmin_local.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "vobb/memmgr.h"

namespace {

// Pushes one admin-origin record and hands back 1, so a caller can report and leave in a single
// return statement. The description is optional extra text for the record; VOADM_Admin_Save passes
// the file's path there.
int fail(ERRLIB_ErrorStack* stack, int32_t id, const char* function, const char* description = nullptr) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_ADMIN, description, nullptr, function, nullptr);
  return 1;
}

// For failures that the data model has already recorded: the translated admin record goes on top
// of the model's own, and the result is 1 whatever the push returned. Call it straight after the
// failing call, because the translation looks at the newest record on the stack.
int mapped(const char* dataModelFunction, const char* function, ERRLIB_ErrorStack* stack) {
  VOADM_MapDataModelError(dataModelFunction, function, stack);
  return 1;
}

/* The single entity addressed by type and keys, or error 31 above the model's own records. */
VORNDM_Entity* addressed(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys, const char* function,
                         ERRLIB_ErrorStack* stack) {
  VORNDM_Entity* entity = nullptr;
  // A search that succeeds but yields no entity counts as a failure too, so callers need to test
  // only the returned pointer. The entity found stays the model's; the operations here change or
  // delete it through VORNDM calls and do not free it.
  if (VORNDM_FindUniqueEntity(model, type, keys, &entity, stack) != 0 || entity == nullptr) {
    fail(stack, VOADM_ERR_NO_ENTITY, function);
    return nullptr;
  }
  return entity;
}

/* The first attribute of the entry's id is replaced by it, or it is appended. */
bool setFirst(VORN_AttrList** list, const VORN_Attr* entry) {
  // Only the first entry with the id is touched; further entries with the same id stay as they
  // are.
  VORN_Attr* own = VORN_AttrList_Find(*list, entry->id);
  return (own != nullptr ? VORN_AttrList_Replace(list, own, entry) : VORN_AttrList_AppendEntry(list, entry)) != nullptr;
}

// The temporary entry belongs to this function and is freed whether or not the list took its
// content.
bool setFirstInt(VORN_AttrList** list, int32_t id, int32_t value) {
  VORN_Attr* entry = VORN_Attr_NewInt(id, value);
  if (entry == nullptr) return false;
  bool ok = setFirst(list, entry);
  VORN_Attr_Free(entry);
  return ok;
}

/* Steps 1-3 of both template operations: the template's attributes of the described type. */
MAP_Map* copyDescribed(const VORN_AttrList* templateAttrs, const VORN_AttrList* description, VORN_AttrList** out,
                       const char* function, ERRLIB_ErrorStack* stack) {
  // The list behind out must exist already; a missing one is reported with the same memory error
  // as a failed map. On success the caller owns the returned id map and must destroy it, while
  // null means that the error has been pushed.
  MAP_Map* ids = VOADM_TypeDef_CollectAttrIds(description);
  if (ids == nullptr || out == nullptr || *out == nullptr) {
    MAP_Destroy(ids, nullptr);
    fail(stack, VOADM_ERR_MEMORY, function);
    return nullptr;
  }
  // The template's order and its repeated ids are kept. With described ids 5 and 9, a template
  // holding 5, 7, 9, 5 yields 5, 9, 5.
  for (const VORN_Attr* e = VORN_AttrList_GetFirst(templateAttrs); e != nullptr;
       e = VORN_AttrList_GetNext(templateAttrs, e)) {
    int32_t id = e->id;
    if (MAP_Find(ids, nullptr, nullptr, &id, sizeof id) == nullptr) continue;
    if (VORN_AttrList_AppendEntry(out, e) == nullptr) {
      MAP_Destroy(ids, nullptr);
      fail(stack, VOADM_ERR_MEMORY, function);
      return nullptr;
    }
  }
  return ids;
}

// One translation: a data-model error id and the admin error id reported for it.
struct MappingRow {
  int32_t dataModel;
  int32_t admin;
};
// Several data-model ids may share one admin id, but each data-model id has a single row. Keep it
// so: the lookup does not stop at the first hit, so a later duplicate row would win.
constexpr MappingRow kMapping[] = {{20, 31}, {22, 31}, {25, 31}, {21, 32}, {23, 7},  {26, 7},  {31, 7},
                                   {24, 33}, {27, 10}, {28, 12}, {29, 34}, {30, 43}, {33, 49}};

}  // namespace

// Chooses the admin id from the newest record and pushes it above that record, which stays as the
// detailed cause. Newest id 25 from the data model gives 31; id 32 has no row and gives the
// general VOADM_ERR_DATAMODEL.
int VOADM_MapDataModelError(const char* dataModelFunction, const char* function, ERRLIB_ErrorStack* stack) {
  int32_t admin = VOADM_ERR_DATAMODEL;
  ERRLIB_Error* newest = nullptr;
  // The origin is checked because ids are numbered per origin: the same number from the operating
  // system must not be translated by this table.
  if (stack != nullptr && ERRLIB_ErrorStack_PeekLast(stack, &newest) == 0 && newest != nullptr &&
      newest->Origin == ERRLIB_ORIGIN_DATAMODEL)
    for (const MappingRow& row : kMapping)
      if (row.dataModel == newest->Id) admin = row.admin;
  return ERRLIB_PUSH(stack, admin, ERRLIB_ORIGIN_ADMIN, nullptr, dataModelFunction, function, nullptr);
}

// True when, for each entry of the list, the entity's attribute found under that id compares
// equal. A null or empty list matches nothing here, unlike in VOADM_Admin_FindEntities, where an
// empty match places no restriction.
bool VOADM_Entity_MatchAttrs(const VOADM_Entity* entity, const VORN_AttrList* list) {
  if (entity == nullptr || list == nullptr || list->count == 0) return false;
  for (const VORN_Attr* e = VORN_AttrList_GetFirst(list); e != nullptr; e = VORN_AttrList_GetNext(list, e)) {
    const VORN_Attr* own = VORN_AttrList_Find(entity->attrs, e->id);
    if (own == nullptr || VORN_Attr_Compare(own, e) != 0) return false;
  }
  return true;
}

// Builds the set of attribute ids that a type description names, from its plain and its key
// attribute entries alike. The caller destroys the map. Null means only that memory ran out; a
// description with no such entries gives an empty map.
MAP_Map* VOADM_TypeDef_CollectAttrIds(const VORN_AttrList* description) {
  MAP_Map* ids = MAP_Create(200, MAP_HashInt, MAP_CompareInt);
  if (ids == nullptr) return nullptr;
  for (const VORN_Attr* e = VORN_AttrList_GetFirst(description); e != nullptr;
       e = VORN_AttrList_GetNext(description, e)) {
    if (e->id != VOADM_ATTR_TYPE_ATTR && e->id != VOADM_ATTR_TYPE_KEY) continue;
    // The described id is the entry's integer value, not the entry's own id, which merely tells
    // what kind of entry it is.
    int32_t id = VORN_Attr_GetInt(e);
    // An id may be named both as a plain attribute and as a key; it goes into the set once.
    if (MAP_Find(ids, nullptr, nullptr, &id, sizeof id) != nullptr) continue;
    if (MapInt32_Insert(ids, id, nullptr) == nullptr) {
      MAP_Destroy(ids, nullptr);
      return nullptr;
    }
  }
  return ids;
}

// On failure *entity is set to null, so no stale pointer is left with the caller. The entity
// returned is the model's own record, not a copy.
int VOADM_Admin_Entity_Get(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys, VORNDM_Entity** entity,
                           ERRLIB_ErrorStack* stack) {
  if (entity == nullptr) return fail(stack, VOADM_ERR_ARGUMENT, "VOADM_Admin_Entity_Get");
  *entity = addressed(model, type, keys, "VOADM_Admin_Entity_Get", stack);
  return *entity != nullptr ? 0 : 1;
}

// Appends one record per matching entity to out: the primary-key attributes alone, or with all set
// a fitted copy of every attribute. An error ends the walk at once, and the records added before
// it remain in out.
int VOADM_Admin_FindEntities(VORNDM_Handle* model, int32_t type, const VORN_AttrList* match, VOADM_EntityList* out,
                             int all, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_FindEntities";
  if (out == nullptr) return fail(stack, VOADM_ERR_ARGUMENT, kFn);
  // An empty match list is turned into null so that both forms ask the data model the same
  // question.
  if (match != nullptr && match->count == 0) match = nullptr;
  int32_t cursor = 0;
  VORNDM_Entity* entity = nullptr;
  if (VORNDM_FindFirstEntity(model, type, match, &cursor, &entity, stack) != 0)
    return mapped("VORNDM_FindFirstEntity", kFn, stack);
  // Bounded by the model: each step moves the cursor forward.
  while (entity != nullptr) {
    VORN_AttrList* list = nullptr;
    if (!all) {
      if (VORNDM_Entity_GetPKAttributes(model, entity, &list, stack) != 0)
        return mapped("VORNDM_Entity_GetPKAttributes", kFn, stack);
    } else if (VORN_AttrList_CreateFitted(&list, entity->attrs) != 0) {
      return fail(stack, VOADM_ERR_MEMORY, kFn);
    }
    // Once added, the list belongs to the record in out; it is destroyed here only when the add
    // was refused.
    if (VOADM_EntityList_Add(out, static_cast<uint32_t>(type), list) != 0) {
      VORN_AttrList_Destroy(list);
      return fail(stack, VOADM_ERR_RESULT, kFn);
    }
    if (VORNDM_FindNextEntity(model, type, match, &cursor, &entity, stack) != 0)
      return mapped("VORNDM_FindNextEntity", kFn, stack);
  }
  return 0;
}

// The entity's type is not a parameter: it travels in the list as an attribute, which is why the
// template operations set VORNDM_ATTR_ENTITY_TYPE before their result comes here.
int VOADM_Admin_Entity_Add(VORNDM_Handle* model, const VORN_AttrList* list, ERRLIB_ErrorStack* stack) {
  if (VORNDM_AddEntity(model, list, nullptr, stack) != 0) return mapped("VORNDM_AddEntity", "VOADM_Admin_Entity_Add", stack);
  return 0;
}

int VOADM_Admin_Entity_Delete(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_Entity_Delete";
  VORNDM_Entity* entity = addressed(model, type, keys, kFn, stack);
  if (entity == nullptr) return 1;
  if (VORNDM_DeleteEntity(model, entity, stack) != 0) return mapped("VORNDM_DeleteEntity", kFn, stack);
  return 0;
}

// Values are added one at a time in list order. The first refusal ends the loop, and the values
// added before it stay in the entity.
int VOADM_Admin_Entity_AddKeyValues(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys,
                                    const VORN_AttrList* values, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_Entity_AddKeyValues";
  VORNDM_Entity* entity = addressed(model, type, keys, kFn, stack);
  if (entity == nullptr) return 1;
  for (const VORN_Attr* e = VORN_AttrList_GetFirst(values); e != nullptr; e = VORN_AttrList_GetNext(values, e))
    if (VORNDM_Entity_AddKeyValue(model, entity, e, stack) != 0) return mapped("VORNDM_Entity_AddKeyValue", kFn, stack);
  return 0;
}

// From each entry only the attribute id and the integer value are passed on, and together they
// tell the data model what to delete. Deletions made before a failure are kept.
int VOADM_Admin_Entity_DeleteKeyValues(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys,
                                       const VORN_AttrList* values, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_Entity_DeleteKeyValues";
  VORNDM_Entity* entity = addressed(model, type, keys, kFn, stack);
  if (entity == nullptr) return 1;
  for (const VORN_Attr* e = VORN_AttrList_GetFirst(values); e != nullptr; e = VORN_AttrList_GetNext(values, e))
    if (VORNDM_Entity_DeleteKeyValue(model, entity, e->id, VORN_Attr_GetInt(e), stack) != 0)
      return mapped("VORNDM_Entity_DeleteKeyValue", kFn, stack);
  return 0;
}

// The list is read as a flat run of pairs: an integer entry giving the index, then the replacement
// entry. For example 2, A, 0, B replaces index 2 with A and then index 0 with B.
int VOADM_Admin_Entity_ReplaceKeyValues(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys,
                                        const VORN_AttrList* pairs, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_Entity_ReplaceKeyValues";
  VORNDM_Entity* entity = addressed(model, type, keys, kFn, stack);
  if (entity == nullptr) return 1;
  for (const VORN_Attr* index = VORN_AttrList_GetFirst(pairs); index != nullptr;) {
    const VORN_Attr* replacement = VORN_AttrList_GetNext(pairs, index);
    // An index without a partner is an argument error, found only when it is reached, so the
    // complete pairs before it have been applied by then.
    if (replacement == nullptr) return fail(stack, VOADM_ERR_ARGUMENT, kFn);
    // The data model takes the address of a non-const pointer, hence the cast and the local
    // variable: the caller's list keeps its own links even if the pointer is changed.
    VORN_Attr* entry = const_cast<VORN_Attr*>(replacement);
    if (VORNDM_Entity_ReplaceKeyValue(model, entity, &entry, VORN_Attr_GetInt(index), stack) != 0)
      return mapped("VORNDM_Entity_ReplaceKeyValue", kFn, stack);
    index = VORN_AttrList_GetNext(pairs, replacement);
  }
  return 0;
}

int VOADM_Admin_Entity_DeleteAll(VORNDM_Handle* model, int32_t type, const VORN_AttrList* match,
                                 ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_Entity_DeleteAll";
  // Without criteria nothing is deleted and the call succeeds, so an empty list can never clear a
  // whole type.
  if (match == nullptr || match->count == 0) return 0;
  // Each round deletes one instance, so the model's count bounds the rounds.
  for (uint32_t round = 0, rounds = model != nullptr ? model->count + 1 : 1; round < rounds; ++round) {
    VORNDM_Entity* entity = nullptr;
    // Each round searches from the start, without a cursor, since the deletion before it has
    // changed the model. With three instances in the model, all matching, rounds 0 to 2 delete and
    // round 3 finds none and returns; that last search is why the bound is the count plus one.
    if (VORNDM_FindFirstEntity(model, type, match, nullptr, &entity, stack) != 0)
      return mapped("VORNDM_FindFirstEntity", kFn, stack);
    if (entity == nullptr) return 0;
    if (VORNDM_DeleteEntity(model, entity, stack) != 0) return mapped("VORNDM_DeleteEntity", kFn, stack);
  }
  return 0;
}

// Here out must already hold a list; a missing one and a failed copy are both reported as the
// memory error.
int VOADM_Admin_Entity_GetKeyValues(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys, VORN_AttrList** out,
                                    ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_Entity_GetKeyValues";
  VORNDM_Entity* entity = addressed(model, type, keys, kFn, stack);
  if (entity == nullptr) return 1;
  if (out == nullptr || *out == nullptr || VORN_AttrList_Copy(out, entity->attrs) != 0)
    return fail(stack, VOADM_ERR_MEMORY, kFn);
  return 0;
}

// Picks attributes by id: the integer value of each wanted entry is the id sought. Results follow
// the order of wanted, with all the entity's values of one id together. Wanted 12, 7 on an entity
// holding 7, 12, 12 gives 12, 12, 7.
int VOADM_Admin_Entity_FindKeyValues(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys,
                                     const VORN_AttrList* wanted, VORN_AttrList** out, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_Entity_FindKeyValues";
  // Asking for nothing in particular means asking for everything.
  if (wanted == nullptr || wanted->count == 0) return VOADM_Admin_Entity_GetKeyValues(model, type, keys, out, stack);
  VORNDM_Entity* entity = addressed(model, type, keys, kFn, stack);
  if (entity == nullptr) return 1;
  if (out == nullptr || *out == nullptr) return fail(stack, VOADM_ERR_MEMORY, kFn);
  for (const VORN_Attr* w = VORN_AttrList_GetFirst(wanted); w != nullptr; w = VORN_AttrList_GetNext(wanted, w)) {
    int32_t id = VORN_Attr_GetInt(w);
    for (const VORN_Attr* e = VORN_AttrList_Find(entity->attrs, id); e != nullptr;
         e = VORN_AttrList_FindNext(entity->attrs, id, e))
      if (VORN_AttrList_AppendEntry(out, e) == nullptr) return fail(stack, VOADM_ERR_MEMORY, kFn);
  }
  return 0;
}

int VOADM_Template2Service(const VORN_AttrList* templateAttrs, const VORN_AttrList* description,
                           const VORN_AttrList* further, VORN_AttrList** out, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Template2Service";
  MAP_Map* ids = copyDescribed(templateAttrs, description, out, kFn, stack);
  if (ids == nullptr) return 1;
  // The ids were needed only to filter the template; here the map merely shows that the copy
  // succeeded.
  MAP_Destroy(ids, nullptr);
  // The type is set before the further attributes are laid over the result, so an entity type
  // among those would take its place. If further repeats an id, its last value ends up in the
  // first position of that id.
  if (!setFirstInt(out, VORNDM_ATTR_ENTITY_TYPE, VOADM_TYPE_SERVICE)) return fail(stack, VOADM_ERR_MEMORY, kFn);
  for (const VORN_Attr* e = VORN_AttrList_GetFirst(further); e != nullptr; e = VORN_AttrList_GetNext(further, e))
    if (!setFirst(out, e)) return fail(stack, VOADM_ERR_MEMORY, kFn);
  return 0;
}

int VOADM_Template2Datasource(const VORN_AttrList* templateAttrs, const VORN_AttrList* description,
                              const VORN_AttrList* service, VORN_AttrList** out, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Template2Datasource";
  MAP_Map* ids = copyDescribed(templateAttrs, description, out, kFn, stack);
  if (ids == nullptr) return 1;
  MAP_Destroy(ids, nullptr);
  if (!setFirstInt(out, VORNDM_ATTR_ENTITY_TYPE, VOADM_TYPE_DATASOURCE)) return fail(stack, VOADM_ERR_MEMORY, kFn);
  // The service's name and the name "Default" take the place of any the template carries: a
  // data source keyed by service and name must not keep the template's service name (a second
  // service from one template would then clash with the first one's data source).
  if (const VORN_Attr* name = VORN_AttrList_Find(service, VOADM_ATTR_SERVICE_NAME))
    if (!setFirst(out, name)) return fail(stack, VOADM_ERR_MEMORY, kFn);
  // A one-entry list serves to build the text attribute; it is destroyed whether or not the steps
  // succeeded.
  VORN_AttrList* dsName = nullptr;
  bool ok = VORN_AttrList_Create(&dsName) == 0 &&
            VORN_AttrList_AddString(&dsName, VOADM_ATTR_DATASOURCE_NAME, "Default") != nullptr &&
            setFirst(out, VORN_AttrList_GetFirst(dsName));
  VORN_AttrList_Destroy(dsName);
  return ok ? 0 : fail(stack, VOADM_ERR_MEMORY, kFn);
}

namespace {

/* The three lists of a service creation, freed on every path. */
struct CreateLists {
  // All three start as null so that the destructor can run even after the first creation failed.
  VORN_AttrList* service = nullptr;
  VORN_AttrList* datasource = nullptr;
  VORN_AttrList* criteria = nullptr;
  ~CreateLists() {
    VORN_AttrList_Destroy(service);
    VORN_AttrList_Destroy(datasource);
    VORN_AttrList_Destroy(criteria);
  }
};

}  // namespace

// Creates a service from a template and, unless its agent reference is 0, a data source from the
// same template. Each is built by filtering the template through the model's own description of
// the target type and is then added to the model.
int VOADM_Admin_SrvcTemplate_CreateService(VORNDM_Handle* model, const VORN_AttrList* templateKeys,
                                           const VORN_AttrList* further, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_SrvcTemplate_CreateService";
  CreateLists l;
  if (VORN_AttrList_Create(&l.service) != 0 || VORN_AttrList_Create(&l.datasource) != 0 ||
      VORN_AttrList_Create(&l.criteria) != 0 ||
      VORN_AttrList_AddInt(&l.criteria, VORNDM_ATTR_TYPE_ID, VOADM_TYPE_SERVICE) == nullptr)
    return fail(stack, VOADM_ERR_MEMORY, kFn);
  VORNDM_Entity* description = nullptr;
  // Type descriptions are entities of the model themselves, so the service type's description is
  // found by its type id like any other entity.
  if (VORNDM_FindUniqueEntity(model, VORNDM_TYPE_ENTITY_TYPE, l.criteria, &description, stack) != 0 ||
      description == nullptr)
    return fail(stack, VOADM_ERR_NO_ENTITY, kFn);
  VORNDM_Entity* tmpl = nullptr;
  if (VORNDM_FindUniqueEntity(model, VOADM_TYPE_SERVICE_TEMPLATE, templateKeys, &tmpl, stack) != 0 || tmpl == nullptr)
    return fail(stack, VOADM_ERR_NO_ENTITY, kFn);
  if (VOADM_Template2Service(tmpl->attrs, description->attrs, further, &l.service, stack) != 0) return 1;
  if (VOADM_Admin_Entity_Add(model, l.service, stack) != 0) return 1;
  // Looked up in the finished service rather than in the template, so a reference given in further
  // decides.
  const VORN_Attr* agent = VORN_AttrList_Find(l.service, VOADM_ATTR_AGENT_REF);
  if (agent == nullptr) return fail(stack, VOADM_ERR_MISSING_ATTR, kFn);
  if (VORN_Attr_GetInt(agent) == 0) return 0;  // the agent service has no data source
  // The criteria list is reused; without the reset it would ask for the service type id and the
  // data source type id at once.
  VORN_AttrList_Reset(l.criteria);
  if (VORN_AttrList_AddInt(&l.criteria, VORNDM_ATTR_TYPE_ID, VOADM_TYPE_DATASOURCE) == nullptr)
    return fail(stack, VOADM_ERR_MEMORY, kFn);
  if (VORNDM_FindUniqueEntity(model, VORNDM_TYPE_ENTITY_TYPE, l.criteria, &description, stack) != 0 ||
      description == nullptr)
    return mapped("VORNDM_FindUniqueEntity", kFn, stack);
  // The data source carries the service name only when the caller's further attributes give one.
  if (VOADM_Template2Datasource(tmpl->attrs, description->attrs, further, &l.datasource, stack) != 0) return 1;
  return VOADM_Admin_Entity_Add(model, l.datasource, stack);
}

// Copies the current file to a backup slot first, then opens it, checks its time stamp against the
// model and writes the model. The file must therefore exist already: if it cannot be copied,
// nothing is saved.
int VOADM_Admin_Save(VORNDM_Handle* model, const char* path, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_Save";
  if (model == nullptr || path == nullptr || std::strlen(path) >= 254) return fail(stack, VOADM_ERR_ARGUMENT, kFn);
  // At least one backup is kept, even when the model asks for none.
  int32_t slots = VORNDM_GetNrOfBackups(model) < 1 ? 1 : VORNDM_GetNrOfBackups(model);
  std::string chosen;
  try {
    std::string oldest;
    struct timespec oldestTime {};
    for (int32_t i = 1; i <= slots; ++i) {
      std::string name = std::string(path) + ".bak." + std::to_string(i);
      if (name.size() >= PATH_MAX) return fail(stack, VOADM_ERR_ARGUMENT, kFn);
      struct stat st {};
      // The first slot that cannot be examined is taken as free and ends the search. With three
      // slots and only .bak.1 and .bak.2 present, .bak.3 is chosen.
      if (::stat(name.c_str(), &st) != 0) {
        chosen = name;
        break;
      }
      // Nanoseconds decide between files of the same second, and on a full tie the lower slot
      // number stays chosen. Slots changed at 10:00, 09:00 and 11:00 give .bak.2.
      if (oldest.empty() || st.st_mtim.tv_sec < oldestTime.tv_sec ||
          (st.st_mtim.tv_sec == oldestTime.tv_sec && st.st_mtim.tv_nsec < oldestTime.tv_nsec)) {
        oldest = name;
        oldestTime = st.st_mtim;
      }
    }
    // Reached with no free slot only when every slot exists, and as there is at least one, oldest
    // is then set.
    if (chosen.empty()) chosen = oldest;
  } catch (const std::bad_alloc&) {
    return fail(stack, VOADM_ERR_MEMORY, kFn);
  }
  std::error_code error;
  // Overwriting must be allowed because the chosen slot may be the oldest backup. Its new content
  // gives it a fresh modification time, which moves it to the end of the rotation.
  std::filesystem::copy_file(path, chosen, std::filesystem::copy_options::overwrite_existing, error);
  if (error) {
    // The system's error code goes below the admin record, so the cause can still be read from the
    // stack.
    ERRLIB_PUSH(stack, error.value(), ERRLIB_ORIGIN_OS, nullptr, "copy_file", kFn, nullptr);
    return fail(stack, VOADM_ERR_BACKUP, kFn, path);
  }
  VORNDM_File* file = nullptr;
  if (VORNDM_OpenHandle(path, 1, &file, stack) != 0) {
    ERRLIB_Error* newest = nullptr;
    // The newest record must be examined before fail pushes another. A missing file or directory
    // on the path gets its own error id, other failures to open the general one.
    bool noPath = ERRLIB_ErrorStack_PeekLast(stack, &newest) == 0 && newest != nullptr &&
                  newest->Origin == ERRLIB_ORIGIN_OS && (newest->Id == ENOENT || newest->Id == ENOTDIR);
    return fail(stack, noPath ? VOADM_ERR_SAVE_PATH : VOADM_ERR_OPEN_SAVE, kFn);
  }
  // This check has to come before the write; when it fails the file is closed without being saved.
  if (VORNDM_VerifyTimeStamp(model, file, stack) != 0) {
    mapped("VORNDM_VerifyTimeStamp", kFn, stack);
    VORNDM_CloseHandle(file, nullptr);
    return 1;
  }
  int rc = VORNDM_INI_SaveFromHandle(model, file, stack);
  if (rc != 0) mapped("VORNDM_INI_SaveFromHandle", kFn, stack);
  // Closing gets no error stack, so it adds nothing to the caller's records, and the result
  // depends on the save alone.
  VORNDM_CloseHandle(file, nullptr);
  return rc != 0 ? 1 : 0;
}
