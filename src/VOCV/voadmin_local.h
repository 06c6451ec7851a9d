/*
** voadmin (local): the administration back end that edits a data model (vodm) without a server
** in between.  Each operation is the local form of one administration sub-verb; the
** administration client's local mode calls them on the data model its local handle was opened
** on.  Operations on the machine's services and ports are in voadmin_service.h, questions about
** the operating system in voadmin_osinfo.h.
**
** Every operation takes the data model first and the caller's error stack last, and returns 0,
** or 1 after pushing records of origin 56 (above the data model's own records, which a failed
** data-model call leaves beneath).  Output attribute lists are the caller's, passed by address
** and appended to (GetKeyValues replaces their contents).
*/
#ifndef VOCV_VOADMIN_LOCAL_H
#define VOCV_VOADMIN_LOCAL_H

#include <cstdint>

#include "VOCV/voattrl.h"
#include "VOCV/vodm.h"
#include "vobb/maplib.h"

/* Entity types and attribute ids the local administration relies on. */
enum : int32_t {
  VOADM_TYPE_SERVICE = 2,
  VOADM_TYPE_SERVICE_TEMPLATE = 5,
  VOADM_TYPE_DATASOURCE = 6
};
enum : int32_t {
  VOADM_ATTR_TYPE_ATTR = 11,      /* in a type description: an attribute id of the described type */
  VOADM_ATTR_TYPE_KEY = 12,       /* the same, for key attributes */
  VOADM_ATTR_SERVICE_NAME = 20,
  VOADM_ATTR_AGENT_REF = 22,      /* 0 marks the agent service */
  VOADM_ATTR_TCP_ADDRESS = 24,
  VOADM_ATTR_PROGRAM_PATH = 40,
  VOADM_ATTR_LOGGING_PATH = 41,
  VOADM_ATTR_DATASOURCE_NAME = 59,
  VOADM_ATTR_REGISTER_PORT = 194
};

/* Administration error ids of origin 56 raised here (voattrl.h names 22, 31 and 32). */
enum : int32_t {
  VOADM_ERR_FAILURE = 1,
  VOADM_ERR_ARGUMENT = 2,
  VOADM_ERR_UNSUPPORTED = 4,
  VOADM_ERR_MEMORY = 5,
  VOADM_ERR_RESULT = 6,
  VOADM_ERR_DATAMODEL = 7,
  VOADM_ERR_REGISTRY = 8,
  VOADM_ERR_OPEN_SAVE = 11,
  VOADM_ERR_SAVE_PATH = 13,
  VOADM_ERR_BACKUP = 15,
  VOADM_ERR_MISSING_ATTR = 32,
  VOADM_ERR_CHANGED = 49
};

/* Sub-verbs 0 and 1: one record per matching entity, with its key attributes (all 0) or a copy
** of all its attributes (all 1).  A null or empty match list selects every entity of the type. */
int VOADM_Admin_FindEntities(VORNDM_Handle* model, int32_t type, const VORN_AttrList* match, VOADM_EntityList* out,
                             int all, ERRLIB_ErrorStack* stack);
/* Sub-verb 3. */
int VOADM_Admin_Entity_Add(VORNDM_Handle* model, const VORN_AttrList* list, ERRLIB_ErrorStack* stack);
/* Sub-verb 4. */
int VOADM_Admin_Entity_Delete(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys, ERRLIB_ErrorStack* stack);
/* Sub-verbs 5, 6, 7: add each value; delete the n-th value of each (id, n) entry; replace by
** pairs (an integer n, then the replacement).  The first failure stops; what was done stays. */
int VOADM_Admin_Entity_AddKeyValues(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys,
                                    const VORN_AttrList* values, ERRLIB_ErrorStack* stack);
int VOADM_Admin_Entity_DeleteKeyValues(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys,
                                       const VORN_AttrList* values, ERRLIB_ErrorStack* stack);
int VOADM_Admin_Entity_ReplaceKeyValues(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys,
                                        const VORN_AttrList* pairs, ERRLIB_ErrorStack* stack);
/* Sub-verb 8: deletes every entity that matches.  A null or empty match list matches none, so
** an empty filter never deletes everything. */
int VOADM_Admin_Entity_DeleteAll(VORNDM_Handle* model, int32_t type, const VORN_AttrList* match,
                                 ERRLIB_ErrorStack* stack);
/* Sub-verb 11: a service from a template, and unless it is the agent service its data source
** "Default". */
int VOADM_Admin_SrvcTemplate_CreateService(VORNDM_Handle* model, const VORN_AttrList* templateKeys,
                                           const VORN_AttrList* further, ERRLIB_ErrorStack* stack);
/* Sub-verb 12: a backup copy in the next of the model's rotating slots "<path>.bak.<i>", then the
** save (open, stamp check, write, close). */
int VOADM_Admin_Save(VORNDM_Handle* model, const char* path, ERRLIB_ErrorStack* stack);
/* Sub-verb 15: the values of each wanted attribute id (all attributes when none is wanted). */
int VOADM_Admin_Entity_FindKeyValues(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys,
                                     const VORN_AttrList* wanted, VORN_AttrList** out, ERRLIB_ErrorStack* stack);
int VOADM_Admin_Entity_GetKeyValues(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys, VORN_AttrList** out,
                                    ERRLIB_ErrorStack* stack);
/* The unique entity of a type with the key attributes; error 31 (entity null) when none. */
int VOADM_Admin_Entity_Get(VORNDM_Handle* model, int32_t type, const VORN_AttrList* keys, VORNDM_Entity** entity,
                           ERRLIB_ErrorStack* stack);

int VOADM_Template2Service(const VORN_AttrList* templateAttrs, const VORN_AttrList* description,
                           const VORN_AttrList* further, VORN_AttrList** out, ERRLIB_ErrorStack* stack);
int VOADM_Template2Datasource(const VORN_AttrList* templateAttrs, const VORN_AttrList* description,
                              const VORN_AttrList* service, VORN_AttrList** out, ERRLIB_ErrorStack* stack);
/* The ids named by attributes 11 and 12 of a type description, as the keys of a new map (the
** caller destroys it); null when it cannot be made. */
MAP_Map* VOADM_TypeDef_CollectAttrIds(const VORN_AttrList* description);
/* Pushes the administration error that stands for the newest data-model record. */
int VOADM_MapDataModelError(const char* dataModelFunction, const char* function, ERRLIB_ErrorStack* stack);
/* True when the list has entries and each equals the record's first attribute of its id. */
bool VOADM_Entity_MatchAttrs(const VOADM_Entity* entity, const VORN_AttrList* list);

#endif
