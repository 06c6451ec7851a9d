/*
** voattrl (entities): administration entity records, entity lists over a slot collection, and
** the protocol-version check of administration replies.  Entity lists own their records and
** the records' attribute lists.  Like the list operations these push no records: 0 or -1.
*/
#include "VOCV/voattrl.h"

#include "vobb/memmgr.h"

namespace {

constexpr COLL_ArrayParams kEntityListParams{64, 64};

// Takes null because VOADM_EntityList_Delete passes on whatever payload the collection hands back.
// The attribute list goes first: the record holds the pointer to it.
void destroyEntity(VOADM_Entity* entity) {
  if (entity == nullptr) return;
  VORN_AttrList_Destroy(entity->attrs);
  MMFLAT_FREE(entity, nullptr);
}

// Bad arguments, a failing collection call and the end of the list all come out as null, so
// callers of the two walking functions can't tell an error from the end.
VOADM_Entity* nextFrom(VOADM_EntityList* list, int32_t* cursor, bool first) {
  if (list == nullptr || cursor == nullptr) return nullptr;
  int found = 0;
  void* payload = nullptr;
  int rc = first ? COLL_GetFirst(list, &found, cursor, &payload, nullptr)
                 : COLL_GetNext(list, &found, cursor, &payload, nullptr);
  return rc == 0 && found ? static_cast<VOADM_Entity*>(payload) : nullptr;
}

}  // namespace

int VOADM_EntityList_Create(VOADM_EntityList** list) {
  if (list == nullptr) return -1;
  *list = nullptr;
  return COLL_Alloc(list, COLL_KIND_ARRAY, &kEntityListParams, nullptr) == 0 ? 0 : -1;
}

int VOADM_EntityList_Destroy(VOADM_EntityList* list) {
  if (list == nullptr) return -1;
  int32_t cursor = -1;
  // Records are freed while their slots still point at them. The walk goes on by the index in
  // cursor and does not touch a freed record again; the collection itself must go last.
  for (VOADM_Entity* e = VOADM_EntityList_GetFirst(list, &cursor); e != nullptr;
       e = VOADM_EntityList_GetNext(list, &cursor))
    destroyEntity(e);
  COLL_Free(list, nullptr);
  return 0;
}

// A null attrs is accepted; VOADM_Entity_AddAttrList creates the list when it is first needed.
int VOADM_EntityList_Add(VOADM_EntityList* list, uint32_t type, VORN_AttrList* attrs) {
  if (list == nullptr) return -1;
  auto* entity = static_cast<VOADM_Entity*>(MMFLAT_CALLOC(sizeof(VOADM_Entity), nullptr));
  if (entity == nullptr) return -1;
  entity->type = type;
  entity->attrs = attrs;
  int32_t index = 0;
  // The slot index is not passed on. A caller that wants to delete the record later gets it from
  // the cursor of a walk.
  if (COLL_AddEntry(list, &index, entity, nullptr) != 0) {
    MMFLAT_FREE(entity, nullptr);  // the caller keeps attrs
    return -1;
  }
  return 0;
}

int VOADM_EntityList_Delete(VOADM_EntityList* list, int32_t index) {
  void* payload = nullptr;
  if (list == nullptr || COLL_DeleteEntry(list, index, &payload, nullptr) != 0) return -1;
  destroyEntity(static_cast<VOADM_Entity*>(payload));
  return 0;
}

VOADM_Entity* VOADM_EntityList_GetFirst(VOADM_EntityList* list, int32_t* cursor) {
  return nextFrom(list, cursor, true);
}

VOADM_Entity* VOADM_EntityList_GetNext(VOADM_EntityList* list, int32_t* cursor) {
  return nextFrom(list, cursor, false);
}

VORN_AttrList* VOADM_Entity_GetAttrList(VOADM_Entity* entity) { return entity != nullptr ? entity->attrs : nullptr; }

// n counts from 0, so n = 1 asks for the second entry with the id. The result points into the
// entity's block and goes stale when a later add moves it.
VORN_Attr* VOADM_Entity_FindAttr(VOADM_Entity* entity, int32_t id, int32_t n) {
  return entity != nullptr ? VORN_AttrList_FindNth(entity->attrs, id, n) : nullptr;
}

// Entries are appended one by one and ids already present are not merged. A failure halfway leaves
// the entries appended so far in place. The source has to be a list other than the entity's own,
// since appending can move the block being walked.
int VOADM_Entity_AddAttrList(VOADM_Entity* entity, const VORN_AttrList* list) {
  if (entity == nullptr) return -1;
  if (entity->attrs == nullptr && VORN_AttrList_Create(&entity->attrs) != 0) return -1;
  for (VORN_Attr* e = VORN_AttrList_GetFirst(list); e != nullptr; e = VORN_AttrList_GetNext(list, e))
    if (VORN_AttrList_AppendEntry(&entity->attrs, e) == nullptr) return -1;
  return 0;
}

int VOADM_Entity_DeleteAttr(VOADM_Entity* entity, int32_t id, int32_t n) {
  VORN_Attr* e = VOADM_Entity_FindAttr(entity, id, n);
  if (e == nullptr) return -1;
  return VORN_AttrList_Delete(entity->attrs, e);
}

// Hands over the address of the field, because the block may move. Go on with the returned copy,
// not with oldEntry.
VORN_Attr* VOADM_Entity_ReplaceAttr(VOADM_Entity* entity, const VORN_Attr* oldEntry, const VORN_Attr* newEntry) {
  if (entity == nullptr) return nullptr;
  return VORN_AttrList_Replace(&entity->attrs, oldEntry, newEntry);
}

// Returns 0 or 1 and pushes a record on failure. For kinds other than 8 the attribute only has to
// be present: a value of 1537 passes with kind 5 but gives VOADM_ERR_WRONG_VERSION with kind 8, as
// the test is for equality and not for a minimum.
int VOADM_Admin_CheckVersion(int32_t kind, const VORN_AttrList* reply, ERRLIB_ErrorStack* stack) {
  static const char* const kFunction = "VOADM_Admin_CheckVersion";
  const VORN_Attr* version = VORN_AttrList_Find(reply, VOADM_ATTR_PROTOCOL_VERSION);
  if (version == nullptr) {
    ERRLIB_PUSH(stack, VOADM_ERR_NO_VERSION, ERRLIB_ORIGIN_ADMIN, nullptr, nullptr, kFunction, nullptr);
    return 1;
  }
  if (kind == 8 && VORN_Attr_GetInt(version) != 1536) {
    ERRLIB_PUSH(stack, VOADM_ERR_WRONG_VERSION, ERRLIB_ORIGIN_ADMIN, nullptr, nullptr, kFunction, nullptr);
    return 1;
  }
  return 0;
}
