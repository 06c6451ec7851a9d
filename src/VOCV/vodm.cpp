/*
** vodm: the store of entities and its key and cardinality rules (see vodm.h).  The file
** operations are in vodm_file.cpp, the reader in vodm_load.cpp.
**
** Searches treat an entity that lacks an attribute of the match list as not matching, so one
** incomplete entity cannot make a whole search fail; the match test itself
** (VORNDM_Entity_CmpAttributeVal) still reports the missing attribute as error 21.
*/
#include "VOCV/vodm.h"

#include <cstring>

#include "vobb/memmgr.h"

namespace {

// inFunction is the function reporting the failure, fromFunction the callee that failed, where one
// is worth naming.
void push(ERRLIB_ErrorStack* stack, int32_t id, const char* inFunction, const char* fromFunction = nullptr) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_DATAMODEL, nullptr, fromFunction, inFunction, nullptr);
}

// Gets the integer key back from the map entry that owns the node. The key is held as untyped
// bytes, hence the length test and the memcpy. A missing or short key gives 0, which looks the
// same as a real key 0.
int32_t keyOf(const LST_Node* node) {
  auto* entry = static_cast<const MAP_Entry*>(node->owner);
  int32_t key = 0;
  if (entry != nullptr && entry->key != nullptr && entry->keyLength >= sizeof key) std::memcpy(&key, entry->key, sizeof key);
  return key;
}

LST_Node* findNode(MAP_Map* map, int32_t key) { return MAP_Find(map, nullptr, nullptr, &key, sizeof key); }

VORNDM_Entity* mapValue(MAP_Map* map, int32_t key) {
  LST_Node* node = findNode(map, key);
  return node != nullptr ? static_cast<VORNDM_Entity*>(node->data) : nullptr;
}

// Only meaningful for the two definition types, as any other type would land in entityTypes; the
// searches test isDefinitionType first.
MAP_Map* mapOf(VORNDM_Handle* model, int32_t type) {
  return type == VORNDM_TYPE_ATTRIBUTE ? model->attributeDefs : model->entityTypes;
}

// Frees without asking the destroy hook. The extension goes through MMFLAT_FREE, so a hook that
// sets it must allocate it from the same memory manager.
void freeRecord(VORNDM_Entity* entity) {
  VORN_AttrList_Destroy(entity->attrs);
  MMFLAT_FREE(entity->extension, nullptr);
  MMFLAT_FREE(entity, nullptr);
}

/* The destroy hook protocol: the hook may keep the entity by clearing the flag. */
void releaseEntity(VORNDM_Entity* entity, ERRLIB_ErrorStack* stack) {
  if (entity == nullptr) return;
  // The flag works the same way for the destroy, find, set and compare hooks: it starts at 1, and
  // 1 on return means the built-in action still has to run. A hook that did the work itself sets
  // it to 0.
  uint8_t handled = 1;
  if (entity->hooks.destroy != nullptr) entity->hooks.destroy(entity, &handled, stack);
  if (handled) freeRecord(entity);
}

// Fills empty slots only, so the order of the calls sets the precedence: whatever is in hooks
// already wins over from.
void fillNullHooks(VORNDM_Hooks* hooks, const VORNDM_Hooks& from) {
  if (hooks->create == nullptr) hooks->create = from.create;
  if (hooks->destroy == nullptr) hooks->destroy = from.destroy;
  if (hooks->findKeyValue == nullptr) hooks->findKeyValue = from.findKeyValue;
  if (hooks->setAttribute == nullptr) hooks->setAttribute = from.setAttribute;
  if (hooks->compare == nullptr) hooks->compare = from.compare;
}

// Makes a free-standing entity with its own copy of the list; the caller keeps list and gets
// ownership of *out. The entity is not entered in any model here. A create hook's non-zero result
// is returned unchanged, so callers must pass on rc and not assume 1.
int buildEntity(const VORN_AttrList* list, const VORNDM_Hooks* hooks, VORNDM_Entity** out, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "Internal_Entity_Create";
  *out = nullptr;
  const VORN_Attr* type = VORN_AttrList_Find(list, VORNDM_ATTR_ENTITY_TYPE);
  if (type == nullptr) {
    push(stack, VORNDM_ERR_NO_TYPE, kFn);
    return 1;
  }
  auto* entity = static_cast<VORNDM_Entity*>(MMFLAT_CALLOC(sizeof(VORNDM_Entity), stack));
  if (entity == nullptr) {
    push(stack, VORNDM_ERR_MEMORY, kFn);
    return 1;
  }
  // The type is kept twice, here for quick comparison in searches and as an attribute in the list.
  // VORNDM_Entity_DeleteKeyValue and VORNDM_Entity_ReplaceKeyValue refuse changes that would let
  // the two drift apart.
  entity->type = VORN_Attr_GetInt(type);
  if (VORN_AttrList_CreateFitted(&entity->attrs, list) != 0) {
    MMFLAT_FREE(entity, nullptr);
    push(stack, VORNDM_ERR_MEMORY, kFn);
    return 1;
  }
  if (hooks != nullptr) entity->hooks = *hooks;
  // Runs last so that the hook sees type, attributes and hooks filled in. Only its return code
  // counts here; the flag is not looked at.
  if (entity->hooks.create != nullptr) {
    uint8_t handled = 1;
    int rc = entity->hooks.create(entity, &handled, stack);
    if (rc != 0) {
      // The destroy hook is left out on purpose of the protocol: it is not called for an entity
      // whose creation was refused.
      freeRecord(entity);
      return rc;
    }
  }
  *out = entity;
  return 0;
}

// When the hook clears the flag, its result and *entry stand as they are. Otherwise *entry is
// overwritten from the list, and a missing attribute shows as 0 with a null *entry, which the
// callers must test.
int findKeyValue(VORNDM_Entity* entity, int32_t id, VORN_Attr** entry, ERRLIB_ErrorStack* stack, bool* handledByHook) {
  *handledByHook = false;
  if (entity->hooks.findKeyValue != nullptr) {
    uint8_t handled = 1;
    int rc = entity->hooks.findKeyValue(entity, id, entry, &handled, stack);
    if (!handled) {
      *handledByHook = true;
      return rc;
    }
  }
  *entry = VORN_AttrList_Find(entity->attrs, id);
  return 0;
}

/* The key ids of a type: the attribute-12 values of its definition (null list when none). */
const VORN_AttrList* keyIdsOf(VORNDM_Handle* model, int32_t type) {
  VORNDM_Entity* def = mapValue(model->entityTypes, type);
  return def != nullptr ? def->attrs : nullptr;
}

// A type without a definition has no key ids, so the answer is false for every id.
bool isKeyId(VORNDM_Handle* model, int32_t type, int32_t id) {
  const VORN_AttrList* list = keyIdsOf(model, type);
  for (const VORN_Attr* e = VORN_AttrList_Find(list, VORNDM_ATTR_TYPE_KEY); e != nullptr;
       e = VORN_AttrList_FindNext(list, VORNDM_ATTR_TYPE_KEY, e))
    if (VORN_Attr_GetInt(e) == id) return true;
  return false;
}

/* Match test of searches: 1 match, 0 none, -1 a compare hook failed (records pushed). */
int matches(VORNDM_Entity* entity, const VORN_AttrList* match, ERRLIB_ErrorStack* stack) {
  // A null list matches every entity, an empty one matches none. addInstance depends on the
  // second: a type without key ids yields an empty key list, and its instances must not count as
  // duplicates of each other.
  if (match == nullptr) return 1;
  if (match->count == 0) return 0;
  for (const VORN_Attr* e = VORN_AttrList_GetFirst(match); e != nullptr; e = VORN_AttrList_GetNext(match, e)) {
    if (entity->hooks.compare != nullptr) {
      uint8_t handled = 1, equal = 0;
      int rc = entity->hooks.compare(entity, e, &handled, &equal, stack);
      // With the flag still at 1 the hook's rc is ignored and the entry is compared by the list
      // below.
      if (!handled) {
        if (rc != 0) {
          push(stack, VORNDM_ERR_COMPARE, "VORNDM_Entity_CmpAttributes");
          return -1;
        }
        if (!equal) return 0;
        continue;
      }
    }
    // Only the first entry with the id is compared; later values of a repeated attribute play no
    // part in a search.
    const VORN_Attr* own = VORN_AttrList_Find(entity->attrs, e->id);
    if (own == nullptr || VORN_Attr_Compare(own, e) != 0) return 0;
  }
  return 1;
}

// Tests from itself first, then the nodes after it. Without a match it returns 0 and leaves *out
// alone, so the callers null it beforehand. The cursor becomes the key of the node found, not a
// position.
int walkMap(MAP_Map* map, LST_Node* from, const VORN_AttrList* match, int32_t* cursor, VORNDM_Entity** out,
            ERRLIB_ErrorStack* stack) {
  for (LST_Node* n = from; n != nullptr; n = n->next) {
    auto* entity = static_cast<VORNDM_Entity*>(n->data);
    int m = matches(entity, match, stack);
    if (m < 0) return 1;
    if (m == 1) {
      *out = entity;
      if (cursor != nullptr) *cursor = keyOf(n);
      return 0;
    }
  }
  (void)map;
  return 0;
}

// The array counterpart of walkMap: here the cursor is the index of the entity found, and a miss
// likewise returns 0 with *out untouched.
int walkArray(VORNDM_Handle* model, int32_t type, uint32_t from, const VORN_AttrList* match, int32_t* cursor,
              VORNDM_Entity** out, ERRLIB_ErrorStack* stack) {
  for (uint32_t i = from; i < model->count; ++i) {
    VORNDM_Entity* entity = model->instances[i];
    // Slots below count are kept filled, since VORNDM_DeleteEntity closes its gaps; a null one is
    // reported as an error, not skipped.
    if (entity == nullptr) {
      push(stack, VORNDM_ERR_SEARCH, "Internal_Entity_ArrayIterator");
      return 1;
    }
    if (entity->type != type) continue;
    int m = matches(entity, match, stack);
    if (m < 0) return 1;
    if (m == 1) {
      *out = entity;
      if (cursor != nullptr) *cursor = static_cast<int32_t>(i);
      return 0;
    }
  }
  return 0;
}

// Entities of these two types live in the maps under their ids; all others live in the instances
// array.
bool isDefinitionType(int32_t type) { return type == VORNDM_TYPE_ATTRIBUTE || type == VORNDM_TYPE_ENTITY_TYPE; }

/* Sets one attribute on an existing entity: the hook, else the first of its id is replaced or
** the entry appended. */
int setAttributeVal(VORNDM_Entity* entity, const VORN_Attr* entry, ERRLIB_ErrorStack* stack) {
  if (entity->hooks.setAttribute != nullptr) {
    uint8_t handled = 1;
    int rc = entity->hooks.setAttribute(entity, entry, &handled, stack);
    if (!handled) return rc;
  }
  VORN_Attr* own = VORN_AttrList_Find(entity->attrs, entry->id);
  VORN_Attr* placed = own != nullptr ? VORN_AttrList_Replace(&entity->attrs, own, entry)
                                     : VORN_AttrList_AppendEntry(&entity->attrs, entry);
  if (placed == nullptr) {
    push(stack, VORNDM_ERR_MEMORY, "Internal_Entity_SetAttributeVal");
    return 1;
  }
  return 0;
}

// Adds a definition, or merges into the one already filed under the same id. A merge that fails at
// one entry leaves the earlier entries applied.
int addAttributeDef(VORNDM_Handle* model, VORNDM_Entity* temp, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "Internal_AddAttribute";
  const VORN_Attr* key = VORN_AttrList_Find(temp->attrs, VORNDM_ATTR_DEF_ID);
  if (key == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  int32_t id = VORN_Attr_GetInt(key);
  VORNDM_Hooks hooks = temp->hooks;
  // For a new definition the caller's hooks come first and the hooks of the attribute type's own
  // definition fill the gaps. For an existing one its present hooks come before both.
  if (VORNDM_Entity* typeDef = mapValue(model->entityTypes, VORNDM_TYPE_ATTRIBUTE)) fillNullHooks(&hooks, typeDef->hooks);
  if (VORNDM_Entity* existing = mapValue(model->attributeDefs, id)) {
    for (const VORN_Attr* e = VORN_AttrList_GetFirst(temp->attrs); e != nullptr;
         e = VORN_AttrList_GetNext(temp->attrs, e))
      if (setAttributeVal(existing, e, stack) != 0) return 1;
    fillNullHooks(&existing->hooks, hooks);
    return 0;
  }
  VORNDM_Entity* entity = nullptr;
  if (int rc = buildEntity(temp->attrs, &hooks, &entity, stack); rc != 0) return rc;
  if (MapInt32_Insert(model->attributeDefs, id, entity) == nullptr) {
    // The create hook has already run for this entity, so it leaves by way of the destroy hook and
    // not through freeRecord alone.
    releaseEntity(entity, stack);
    push(stack, VORNDM_ERR_MEMORY, kFn, "MapInt32_Insert");
    return 1;
  }
  return 0;
}

int addEntityType(VORNDM_Handle* model, VORNDM_Entity* temp, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "Internal_AddEntityType";
  const VORN_Attr* key = VORN_AttrList_Find(temp->attrs, VORNDM_ATTR_TYPE_ID);
  if (key == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  int32_t id = VORN_Attr_GetInt(key);
  if (VORNDM_Entity* existing = mapValue(model->entityTypes, id)) {
    // The whole list is exchanged, not merged as in addAttributeDef: a type may repeat
    // VORNDM_ATTR_TYPE_KEY, and setAttributeVal would write each of the repeated key ids over the
    // first. The existing entity and its hooks stay, so pointers to the entity remain valid.
    if (VORN_AttrList_Copy(&existing->attrs, temp->attrs) != 0) {
      push(stack, VORNDM_ERR_MEMORY, kFn);
      return 1;
    }
    return 0;
  }
  VORNDM_Entity* entity = nullptr;
  if (int rc = buildEntity(temp->attrs, &temp->hooks, &entity, stack); rc != 0) return rc;
  if (MapInt32_Insert(model->entityTypes, id, entity) == nullptr) {
    releaseEntity(entity, stack);
    push(stack, VORNDM_ERR_MEMORY, kFn, "MapInt32_Insert");
    return 1;
  }
  return 0;
}

// Checks the key, makes room, then builds the stored entity. The type must be defined and temp
// must have a value for each of its key ids, else the key list can't be built and the add fails.
int addInstance(VORNDM_Handle* model, VORNDM_Entity* temp, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "Internal_AddEntityInstance";
  VORN_AttrList* keys = nullptr;
  if (VORNDM_Entity_GetPKAttributes(model, temp, &keys, stack) != 0) return 1;
  VORNDM_Entity* same = nullptr;
  // temp is not in the instances array, so any hit is an entity stored earlier.
  int rc = VORNDM_FindFirstEntity(model, temp->type, keys, nullptr, &same, stack);
  VORN_AttrList_Destroy(keys);
  if (rc != 0) return 1;
  if (same != nullptr) {
    push(stack, VORNDM_ERR_DUPLICATE_KEY, kFn);
    return 1;
  }
  // Room is made before the entity is built, so nothing can fail once its create hook has
  // succeeded. Capacity runs 0, 1, 2, 4, 8 and so on.
  if (model->count == model->capacity) {
    uint64_t grown = model->capacity == 0 ? 1 : static_cast<uint64_t>(model->capacity) * 2;
    // The doubling is done in 64 bits so it can't wrap, and the array's byte size must fit 32
    // bits. With 8-byte pointers the limit is 536870911 slots, so a capacity of 268435456 can't
    // double to 536870912.
    if (grown > UINT32_MAX / sizeof(VORNDM_Entity*)) {
      push(stack, VORNDM_ERR_MEMORY, kFn);
      return 1;
    }
    // Kept in a separate variable: if growing fails, the model still holds its old array and
    // capacity.
    auto* array = static_cast<VORNDM_Entity**>(
        MMFLAT_REALLOC(model->instances, static_cast<size_t>(grown) * sizeof(VORNDM_Entity*), stack));
    if (array == nullptr) {
      push(stack, VORNDM_ERR_MEMORY, kFn);
      return 1;
    }
    for (uint64_t i = model->capacity; i < grown; ++i) array[i] = nullptr;
    model->instances = array;
    model->capacity = static_cast<uint32_t>(grown);
  }
  VORNDM_Hooks hooks = temp->hooks;
  // The type's hooks join only here. temp was built with the caller's hooks alone, so a create
  // hook coming from the type definition runs for the stored entity and not for temp.
  if (VORNDM_Entity* typeDef = mapValue(model->entityTypes, temp->type)) fillNullHooks(&hooks, typeDef->hooks);
  VORNDM_Entity* entity = nullptr;
  if (int rc = buildEntity(temp->attrs, &hooks, &entity, stack); rc != 0) return rc;
  model->instances[model->count++] = entity;
  return 0;
}

}  // namespace

int VORNDM_Create(VORNDM_Handle** model, int32_t version, int32_t nrOfBackups, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VORNDM_Create";
  if (model == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  *model = nullptr;
  auto* m = static_cast<VORNDM_Handle*>(MMFLAT_CALLOC(sizeof(VORNDM_Handle), stack));
  if (m == nullptr) {
    push(stack, VORNDM_ERR_MEMORY, kFn);
    return 1;
  }
  m->attributeDefs = MAP_Create(0, MAP_HashInt, MAP_CompareInt);
  m->entityTypes = MAP_Create(0, MAP_HashInt, MAP_CompareInt);
  if (m->attributeDefs == nullptr || m->entityTypes == nullptr) {
    // Either map may have been created before the other failed, so both are handed back.
    MAP_Destroy(m->attributeDefs, nullptr);
    MAP_Destroy(m->entityTypes, nullptr);
    MMFLAT_FREE(m, nullptr);
    push(stack, VORNDM_ERR_MEMORY, kFn);
    return 1;
  }
  m->version = version;
  m->nrOfBackups = nrOfBackups;
  *model = m;
  return 0;
}

// Releases each entity through its destroy hook before the container that points to it. An entity
// whose hook clears the flag outlives the model.
int VORNDM_Destroy(VORNDM_Handle* model, ERRLIB_ErrorStack* stack) {
  if (model == nullptr) return 0;
  for (MAP_Map* map : {model->attributeDefs, model->entityTypes}) {
    if (map == nullptr) continue;
    for (LST_Node* n = map->entries->head; n != nullptr; n = n->next) releaseEntity(static_cast<VORNDM_Entity*>(n->data), stack);
    MAP_Destroy(map, nullptr);
  }
  // Instances can go after the type definitions because each carries its own copy of the hooks.
  for (uint32_t i = 0; i < model->count; ++i) releaseEntity(model->instances[i], stack);
  MMFLAT_FREE(model->instances, nullptr);
  MMFLAT_FREE(model->buffer1, nullptr);
  MMFLAT_FREE(model->buffer2, nullptr);
  MMFLAT_FREE(model, nullptr);
  return 0;
}

// Builds a temporary entity from the list, files it by type and releases it again. What ends up in
// the model is a second entity or a change to an existing definition, never the temporary one. A
// create hook given by the caller therefore runs for the temporary entity and once more for a
// newly stored one, and must cope with that.
int VORNDM_AddEntity(VORNDM_Handle* model, const VORN_AttrList* list, const VORNDM_Hooks* hooks,
                     ERRLIB_ErrorStack* stack) {
  if (model == nullptr || list == nullptr) {
    push(stack, VORNDM_ERR_MISSING, "VORNDM_AddEntity");
    return 1;
  }
  VORNDM_Entity* temp = nullptr;
  int rc = buildEntity(list, hooks, &temp, stack);
  if (rc != 0) return rc;  // a create hook's refusal is the add's result
  if (temp->type == VORNDM_TYPE_ATTRIBUTE)
    rc = addAttributeDef(model, temp, stack);
  else if (temp->type == VORNDM_TYPE_ENTITY_TYPE)
    rc = addEntityType(model, temp, stack);
  else
    rc = addInstance(model, temp, stack);
  // Released on success too, as the model has its own copy of the attributes. The destroy hook
  // runs here as the counterpart of the first create.
  releaseEntity(temp, stack);
  return rc;
}

// Finds the instance by its address, not by its key. Definitions can't be deleted, which also
// keeps the key cursors of definition searches valid.
int VORNDM_DeleteEntity(VORNDM_Handle* model, VORNDM_Entity* entity, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VORNDM_DeleteEntity";
  if (model == nullptr || entity == nullptr) {
    push(stack, VORNDM_ERR_NOT_IN_MODEL, kFn);
    return 1;
  }
  if (isDefinitionType(entity->type)) {
    push(stack, VORNDM_ERR_DEF_DELETE, kFn);
    return 1;
  }
  for (uint32_t i = 0; i < model->count; ++i) {
    if (model->instances[i] != entity) continue;
    releaseEntity(entity, stack);
    // The last instance moves into the gap, so array order is not kept. With 4 instances, deleting
    // index 1 moves index 3 to 1, clears slot 3 and sets count to 3. A walk standing at cursor 1
    // goes on at 2 and passes over the moved instance.
    uint32_t last = model->count - 1;
    model->instances[i] = model->instances[last];
    model->instances[last] = nullptr;
    model->count = last;
    return 0;
  }
  push(stack, VORNDM_ERR_NOT_IN_MODEL, kFn);
  return 1;
}

// For instances, finding nothing is a success with a null *entity. For definitions an empty map is
// an error. The cursor handed back is an array index for instances and the id for definitions, so
// it can only be used with the same type.
int VORNDM_FindFirstEntity(VORNDM_Handle* model, int32_t type, const VORN_AttrList* match, int32_t* cursor,
                           VORNDM_Entity** entity, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VORNDM_FindFirstEntity";
  if (entity == nullptr || model == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  *entity = nullptr;
  if (!isDefinitionType(type)) {
    if (cursor != nullptr) *cursor = 0;
    return walkArray(model, type, 0, match, cursor, entity, stack);
  }
  MAP_Map* map = mapOf(model, type);
  if (map->entries->head == nullptr) {
    push(stack, VORNDM_ERR_SEARCH, "Internal_Entity_MapIterator");
    return 1;
  }
  LST_Node* from = map->entries->head;
  // A caller with a cursor gets a direct lookup by id, so its match list must hold the id
  // attribute, and an id not in the map is an error. Without a cursor the map is walked from its
  // head, and an unknown id is just a null result.
  if (cursor != nullptr) {
    if (match != nullptr) {
      const VORN_Attr* key =
          VORN_AttrList_Find(match, type == VORNDM_TYPE_ATTRIBUTE ? VORNDM_ATTR_DEF_ID : VORNDM_ATTR_TYPE_ID);
      if (key == nullptr) {
        push(stack, VORNDM_ERR_MISSING, kFn);
        return 1;
      }
      *cursor = VORN_Attr_GetInt(key);
    } else {
      *cursor = keyOf(from);
    }
    from = findNode(map, *cursor);
    if (from == nullptr) {
      push(stack, VORNDM_ERR_SEARCH, "Internal_Entity_MapIterator");
      return 1;
    }
  }
  // The remaining attributes of the match list are still tested, on the node looked up and then on
  // those after it.
  return walkMap(map, from, match, cursor, entity, stack);
}

// Goes on after the entity the cursor stands for; type and match should be those of the
// VORNDM_FindFirstEntity call. The end is 0 with a null *entity.
int VORNDM_FindNextEntity(VORNDM_Handle* model, int32_t type, const VORN_AttrList* match, int32_t* cursor,
                          VORNDM_Entity** entity, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VORNDM_FindNextEntity";
  if (entity == nullptr || model == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  *entity = nullptr;
  if (cursor == nullptr) {
    push(stack, VORNDM_ERR_NO_CURSOR, kFn);
    return 1;
  }
  if (!isDefinitionType(type)) {
    if (*cursor < 0) return 0;
    // Cursor 2 starts at index 3. The cast comes before the addition so that it is done unsigned.
    return walkArray(model, type, static_cast<uint32_t>(*cursor) + 1, match, cursor, entity, stack);
  }
  MAP_Map* map = mapOf(model, type);
  // The cursor is an id here, so the node is looked up again and the walk continues with the next
  // one in the list.
  LST_Node* at = map->entries->head != nullptr ? findNode(map, *cursor) : nullptr;
  if (at == nullptr) {
    push(stack, VORNDM_ERR_SEARCH, "Internal_Entity_MapIterator");
    return 1;
  }
  if (at->next == nullptr) return 0;
  return walkMap(map, at->next, match, cursor, entity, stack);
}

// Exactly one match gives the entity, none gives 0 with null, two or more give VORNDM_ERR_SEVERAL.
// As it passes a cursor, a search for a definition needs the id in match, and an unknown id fails
// instead of giving null.
int VORNDM_FindUniqueEntity(VORNDM_Handle* model, int32_t type, const VORN_AttrList* match,
                            VORNDM_Entity** entity, ERRLIB_ErrorStack* stack) {
  if (entity == nullptr) {
    push(stack, VORNDM_ERR_MISSING, "VORNDM_FindUniqueEntity");
    return 1;
  }
  int32_t cursor = 0;
  VORNDM_Entity* first = nullptr;
  if (VORNDM_FindFirstEntity(model, type, match, &cursor, &first, stack) != 0) {
    *entity = nullptr;
    return 1;
  }
  *entity = nullptr;
  if (first == nullptr) return 0;
  VORNDM_Entity* second = nullptr;
  if (VORNDM_FindNextEntity(model, type, match, &cursor, &second, stack) != 0) return 1;
  if (second != nullptr) {
    push(stack, VORNDM_ERR_SEVERAL, "VORNDM_FindUniqueEntity");
    return 1;
  }
  *entity = first;
  return 0;
}

// Without a hook's answer the entry points into the entity's own list, so it must not be freed and
// goes stale when the list changes.
int VORNDM_Entity_FindFirstKeyValue(VORNDM_Entity* entity, int32_t id, VORN_Attr** entry, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VORNDM_Entity_FindFirstKeyValue";
  if (entity == nullptr || entry == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  *entry = nullptr;
  bool byHook = false;
  int rc = findKeyValue(entity, id, entry, stack, &byHook);
  // A hook that took over answers alone: a 0 with a null *entry is passed on without a record.
  if (byHook) return rc;
  if (*entry == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  return 0;
}

// Gives copies in a new list that the caller destroys. No entry with the id gives an empty list,
// not an error. The find hook is not asked.
int VORNDM_Entity_FindAttributes(VORNDM_Entity* entity, int32_t id, VORN_AttrList** list, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VORNDM_Entity_FindAttributes";
  if (entity == nullptr || list == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  *list = nullptr;
  VORN_AttrList* out = nullptr;
  if (VORN_AttrList_Create(&out) != 0) {
    push(stack, VORNDM_ERR_MEMORY, kFn);
    return 1;
  }
  for (const VORN_Attr* e = VORN_AttrList_Find(entity->attrs, id); e != nullptr;
       e = VORN_AttrList_FindNext(entity->attrs, id, e)) {
    if (VORN_AttrList_AppendEntry(&out, e) == nullptr) {
      VORN_AttrList_Destroy(out);
      push(stack, VORNDM_ERR_MEMORY, kFn);
      return 1;
    }
  }
  *list = out;
  return 0;
}

int VORNDM_Entity_CmpAttributeVal(VORNDM_Entity* entity, const VORN_Attr* entry, uint8_t* equal,
                                  ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VORNDM_Entity_CmpAttributeVal";
  if (entity == nullptr || entry == nullptr || equal == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  *equal = 0;
  if (entity->hooks.compare != nullptr) {
    uint8_t handled = 1;
    int rc = entity->hooks.compare(entity, entry, &handled, equal, stack);
    // Unlike in a search, the hook's own return code goes straight to the caller, and *equal is
    // what the hook wrote.
    if (!handled) return rc;
  }
  const VORN_Attr* own = VORN_AttrList_Find(entity->attrs, entry->id);
  if (own == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  *equal = VORN_Attr_Compare(own, entry) == 0 ? 1 : 0;
  return 0;
}

// Stops at the first difference, so attributes after it are not checked for being present. An
// empty match list counts as equal here, whereas a search with an empty list finds nothing.
int VORNDM_Entity_CmpAttributes(VORNDM_Entity* entity, const VORN_AttrList* match, uint8_t* equal,
                                ERRLIB_ErrorStack* stack) {
  if (equal == nullptr) {
    push(stack, VORNDM_ERR_MISSING, "VORNDM_Entity_CmpAttributes");
    return 1;
  }
  *equal = 0;
  for (const VORN_Attr* e = VORN_AttrList_GetFirst(match); e != nullptr; e = VORN_AttrList_GetNext(match, e)) {
    uint8_t same = 0;
    if (VORNDM_Entity_CmpAttributeVal(entity, e, &same, stack) != 0) {
      push(stack, VORNDM_ERR_COMPARE, "VORNDM_Entity_CmpAttributes");
      return 1;
    }
    if (!same) return 0;
  }
  *equal = 1;
  return 0;
}

// Collects the entity's values for the key ids of its type, in the order of the definition, into a
// list the caller destroys. With key ids 100 and 101 and an entity holding 100 = "A", 101 = 7 and
// 102 = 9, the list is 100 = "A", 101 = 7. A type without key ids gives an empty list.
int VORNDM_Entity_GetPKAttributes(VORNDM_Handle* model, VORNDM_Entity* entity, VORN_AttrList** list,
                                  ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VORNDM_Entity_GetPKAttributes";
  if (model == nullptr || entity == nullptr || list == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  *list = nullptr;
  VORNDM_Entity* def = mapValue(model->entityTypes, entity->type);
  if (def == nullptr) {
    push(stack, VORNDM_ERR_NOT_IN_MODEL, kFn);
    return 1;
  }
  VORN_AttrList* out = nullptr;
  if (VORN_AttrList_Create(&out) != 0) {
    push(stack, VORNDM_ERR_MEMORY, kFn);
    return 1;
  }
  for (const VORN_Attr* k = VORN_AttrList_Find(def->attrs, VORNDM_ATTR_TYPE_KEY); k != nullptr;
       k = VORN_AttrList_FindNext(def->attrs, VORNDM_ATTR_TYPE_KEY, k)) {
    VORN_Attr* value = nullptr;
    bool byHook = false;
    int rc = findKeyValue(entity, VORN_Attr_GetInt(k), &value, stack, &byHook);
    // An incomplete key is refused: searching with fewer attributes would match entities that
    // differ in the missing one.
    if (rc != 0 || value == nullptr) {
      VORN_AttrList_Destroy(out);
      push(stack, VORNDM_ERR_SEVERAL, kFn);
      return 1;
    }
    // The value may belong to the entity's list, so it is copied and the result does not depend on
    // the entity afterwards.
    if (VORN_AttrList_AppendEntry(&out, value) == nullptr) {
      VORN_AttrList_Destroy(out);
      push(stack, VORNDM_ERR_MEMORY, kFn);
      return 1;
    }
  }
  *list = out;
  return 0;
}

// Adds a further value beside those already there. A key attribute can't be added to, as the key
// would become ambiguous.
int VORNDM_Entity_AddKeyValue(VORNDM_Handle* model, VORNDM_Entity* entity, const VORN_Attr* entry,
                              ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VORNDM_Entity_AddKeyValue";
  if (model == nullptr || entity == nullptr || entry == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  // The hook comes before the key and cardinality rules; if it clears the flag, none of the checks
  // below are made.
  if (entity->hooks.setAttribute != nullptr) {
    uint8_t handled = 1;
    int rc = entity->hooks.setAttribute(entity, entry, &handled, stack);
    if (!handled) return rc;
  }
  if (isKeyId(model, entity->type, entry->id)) {
    push(stack, VORNDM_ERR_KEY_ADD, kFn);
    return 1;
  }
  VORN_Attr* first = VORN_AttrList_Find(entity->attrs, entry->id);
  // Cardinality matters from the second value on. The first value of an id goes in even when the
  // attribute has no definition; a second needs a definition whose cardinality is exactly "*".
  if (first != nullptr) {
    VORN_AttrList* criteria = nullptr;
    if (VORN_AttrList_Create(&criteria) != 0 ||
        VORN_AttrList_AddInt(&criteria, VORNDM_ATTR_DEF_ID, entry->id) == nullptr) {
      VORN_AttrList_Destroy(criteria);
      push(stack, VORNDM_ERR_MEMORY, kFn);
      return 1;
    }
    VORNDM_Entity* def = nullptr;
    int rc = VORNDM_FindUniqueEntity(model, VORNDM_TYPE_ATTRIBUTE, criteria, &def, stack);
    VORN_AttrList_Destroy(criteria);
    if (rc != 0 || def == nullptr) {
      push(stack, VORNDM_ERR_MISSING, kFn);
      return 1;
    }
    const char* cardinality = VORN_Attr_GetString(VORN_AttrList_Find(def->attrs, VORNDM_ATTR_DEF_CARDINALITY));
    if (cardinality == nullptr) {
      push(stack, VORNDM_ERR_NO_CARDINALITY, kFn);
      return 1;
    }
    if (std::strcmp(cardinality, "*") != 0) {
      push(stack, VORNDM_ERR_SINGLE_VALUE, kFn);
      return 1;
    }
  }
  // The new entry goes behind the run of equal ids that starts at first, so values keep the order
  // they were added in. With ids 200, 200, 300 a new 200 becomes the third entry. If the id is
  // new, last is null and the entry is appended.
  VORN_Attr* last = first;
  for (VORN_Attr* e = first; e != nullptr; e = VORN_AttrList_GetNext(entity->attrs, e)) {
    if (e->id != entry->id) break;
    last = e;
  }
  if (VORN_AttrList_InsertAfter(&entity->attrs, last, entry) == nullptr) {
    push(stack, VORNDM_ERR_MEMORY, kFn);
    return 1;
  }
  return 0;
}

// The set hook is not asked here. n counts from 0 among the entries with the id, and deleting one
// moves the later ones down: after n = 0 is gone, the former 1 is found as 0.
int VORNDM_Entity_DeleteKeyValue(VORNDM_Handle* model, VORNDM_Entity* entity, int32_t id, int32_t n,
                                 ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VORNDM_Entity_DeleteKeyValue";
  if (model == nullptr || entity == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  // The entity type is what the entity is filed and searched by: it stays like a key value.
  if (isKeyId(model, entity->type, id) || id == VORNDM_ATTR_ENTITY_TYPE) {
    push(stack, VORNDM_ERR_KEY_DELETE, kFn);
    return 1;
  }
  VORN_Attr* victim = VORN_AttrList_FindNth(entity->attrs, id, n);
  if (victim == nullptr || VORN_AttrList_Delete(entity->attrs, victim) != 0) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  return 0;
}

// entry is both input and output: it brings the replacement, whose id selects the attribute, and
// on success points to the copy in the entity's list. On failure, or when the hook took over, this
// function leaves it as it was.
int VORNDM_Entity_ReplaceKeyValue(VORNDM_Handle* model, VORNDM_Entity* entity, VORN_Attr** entry, int32_t n,
                                  ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VORNDM_Entity_ReplaceKeyValue";
  if (model == nullptr || entity == nullptr || entry == nullptr || *entry == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  const VORN_Attr* replacement = *entry;
  if (entity->hooks.setAttribute != nullptr) {
    uint8_t handled = 1;
    int rc = entity->hooks.setAttribute(entity, replacement, &handled, stack);
    if (!handled) return rc;
  }
  // The type attribute may only be replaced by an integer entry of the same value, as entity->type
  // is not updated here.
  if (replacement->id == VORNDM_ATTR_ENTITY_TYPE &&
      (replacement->type != VORN_ATTR_INT || VORN_Attr_GetInt(replacement) != entity->type)) {
    push(stack, VORNDM_ERR_KEY_DELETE, kFn);
    return 1;
  }
  if (isKeyId(model, entity->type, replacement->id)) {
    // The key is tested as it would be after the change, before the entity is touched. If the key
    // is 100 = "A", 101 = 7 and the new entry is 101 = 8, the search is for "A" and 8.
    VORN_AttrList* keys = nullptr;
    if (VORNDM_Entity_GetPKAttributes(model, entity, &keys, stack) != 0) return 1;
    VORN_Attr* old = VORN_AttrList_Find(keys, replacement->id);
    if (old == nullptr || VORN_AttrList_Replace(&keys, old, replacement) == nullptr) {
      VORN_AttrList_Destroy(keys);
      push(stack, VORNDM_ERR_MEMORY, kFn);
      return 1;
    }
    VORNDM_Entity* same = nullptr;
    int rc = VORNDM_FindFirstEntity(model, entity->type, keys, nullptr, &same, stack);
    VORN_AttrList_Destroy(keys);
    if (rc != 0) return 1;
    if (same != nullptr) {
      push(stack, VORNDM_ERR_DUPLICATE_KEY, kFn);
      return 1;
    }
  }
  VORN_Attr* old = VORN_AttrList_FindNth(entity->attrs, replacement->id, n);
  if (old == nullptr) {
    push(stack, VORNDM_ERR_MISSING, kFn);
    return 1;
  }
  // The block may move, so pointers into this entity's list taken earlier are stale from here on;
  // that is why *entry is set to the placed copy.
  VORN_Attr* placed = VORN_AttrList_Replace(&entity->attrs, old, replacement);
  if (placed == nullptr) {
    push(stack, VORNDM_ERR_MEMORY, kFn);
    return 1;
  }
  *entry = placed;
  return 0;
}

// A null model gives 0, which can't be told from a stored 0.
int32_t VORNDM_GetVersion(const VORNDM_Handle* model) { return model != nullptr ? model->version : 0; }
int32_t VORNDM_GetNrOfBackups(const VORNDM_Handle* model) { return model != nullptr ? model->nrOfBackups : 0; }
