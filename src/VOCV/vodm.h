/*
** vodm: the data model, the in-memory form of a server configuration.  A store of entities,
** each an attribute list with an entity type (attribute 0).  It describes itself: attribute
** definitions (type 0, keyed by attribute 1) say what each attribute is called, its value type
** and cardinality; entity-type definitions (type 1, keyed by attribute 7) name each entity type
** and list its key attribute ids (attribute 12).  Instances (types 2 and above) live in one
** array; adding, deleting and editing them keeps their key values unique within their type.
**
** The whole store is written as an ini-style text file (VORNDM_INI_SaveFromHandle) and read
** back (VORNDM_INI_LoadFromFile / VORNDM_INI_LoadFromText).  A save replaces the file through
** a temporary file in the same directory that is synced and renamed over it, so a crash or a
** full disk leaves the old file whole.  The file is line-based and has no escapes: a text that
** holds CR or LF cannot be carried, and a save of a model holding one is refused (error 34)
** before anything is written.
**
** Every operation takes the caller's error stack last and returns 0, or 1 after pushing records
** of origin 21.  One data model belongs to one thread at a time.
*/
#ifndef VOCV_VODM_H
#define VOCV_VODM_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "VOCV/voattrl.h"
#include "vobb/errlib.h"
#include "vobb/maplib.h"

struct VORNDM_Entity;

/* Hooks let an entity type take over an operation.  `handled` comes preset to 1; a hook that
** does the work itself clears it, and its result (and outputs) are then the answer. */
struct VORNDM_Hooks {
  int (*create)(VORNDM_Entity* entity, uint8_t* handled, ERRLIB_ErrorStack* stack);
  int (*destroy)(VORNDM_Entity* entity, uint8_t* handled, ERRLIB_ErrorStack* stack);
  int (*findKeyValue)(VORNDM_Entity* entity, int32_t id, VORN_Attr** entry, uint8_t* handled,
                      ERRLIB_ErrorStack* stack);
  int (*setAttribute)(VORNDM_Entity* entity, const VORN_Attr* entry, uint8_t* handled, ERRLIB_ErrorStack* stack);
  int (*compare)(VORNDM_Entity* entity, const VORN_Attr* entry, uint8_t* handled, uint8_t* equal,
                 ERRLIB_ErrorStack* stack);
};

struct VORNDM_Entity {
  int32_t type;            /* attribute 0 of its list */
  VORN_AttrList* attrs;    /* owned */
  void* extension;         /* owned; freed with the entity when set */
  VORNDM_Hooks hooks;
};

struct VORNDM_Handle {
  MAP_Map* attributeDefs;  /* attribute id -> type-0 entity, insertion order */
  MAP_Map* entityTypes;    /* entity type -> type-1 entity, insertion order */
  uint32_t capacity;
  uint32_t count;
  VORNDM_Entity** instances;
  int32_t nrOfBackups;
  int32_t version;
  uint32_t lastModified;
  void* buffer1;
  void* buffer2;
};

/* An open data-model file: exclusively locked, with a buffered stream over it. */
struct VORNDM_File {
  int fd;
  FILE* stream;
  int forWriting;
  std::string path;
};

/* Attribute ids the module itself interprets. */
enum : int32_t {
  VORNDM_ATTR_ENTITY_TYPE = 0,
  VORNDM_ATTR_DEF_ID = 1,
  VORNDM_ATTR_DEF_NAME = 2,
  VORNDM_ATTR_DEF_TYPE = 3,
  VORNDM_ATTR_DEF_SIZE = 4,
  VORNDM_ATTR_DEF_VALIDATION = 5,
  VORNDM_ATTR_DEF_VALID_TEXT = 6,
  VORNDM_ATTR_TYPE_ID = 7,
  VORNDM_ATTR_TYPE_NAME = 8,
  VORNDM_ATTR_TYPE_KEY = 12,
  VORNDM_ATTR_DEF_VALID_INT = 57,
  VORNDM_ATTR_DEF_CARDINALITY = 63,
  VORNDM_ATTR_DEF_GROUP = 64,
  VORNDM_ATTR_DEF_SCOPE = 262
};

enum : int32_t { VORNDM_TYPE_ATTRIBUTE = 0, VORNDM_TYPE_ENTITY_TYPE = 1 };

/* Error ids of origin 21. */
enum : int32_t {
  VORNDM_ERR_NO_CARDINALITY = 2,
  VORNDM_ERR_MEMORY = 3,
  VORNDM_ERR_NO_CURSOR = 4,
  VORNDM_ERR_NO_TYPE = 20,
  VORNDM_ERR_MISSING = 21,
  VORNDM_ERR_NOT_IN_MODEL = 22,
  VORNDM_ERR_COMPARE = 23,
  VORNDM_ERR_KEY_ADD = 24,
  VORNDM_ERR_DEF_DELETE = 26,
  VORNDM_ERR_SEARCH = 28,
  VORNDM_ERR_DUPLICATE_KEY = 29,
  VORNDM_ERR_SEVERAL = 30,
  VORNDM_ERR_KEY_DELETE = 31,
  VORNDM_ERR_SINGLE_VALUE = 32,
  VORNDM_ERR_CHANGED = 33,
  VORNDM_ERR_NOT_WRITABLE = 34,  /* a text or name the file cannot carry (CR, LF, '=', ...) */
  VORNDM_ERR_MALFORMED = 35,     /* the file cannot be read: Params names the line */
  VORNDM_ERR_FILE = 36           /* the file cannot be opened, written, closed or replaced */
};

/* An empty data model: no definitions, no instances, the two header numbers. */
int VORNDM_Create(VORNDM_Handle** model, int32_t version, int32_t nrOfBackups, ERRLIB_ErrorStack* stack);
int VORNDM_Destroy(VORNDM_Handle* model, ERRLIB_ErrorStack* stack);

int VORNDM_AddEntity(VORNDM_Handle* model, const VORN_AttrList* list, const VORNDM_Hooks* hooks,
                     ERRLIB_ErrorStack* stack);
int VORNDM_DeleteEntity(VORNDM_Handle* model, VORNDM_Entity* entity, ERRLIB_ErrorStack* stack);

/* A search that finds nothing succeeds with a null entity.  A null match list matches every
** entity of the type; a list without entries matches none. */
int VORNDM_FindFirstEntity(VORNDM_Handle* model, int32_t type, const VORN_AttrList* match, int32_t* cursor,
                           VORNDM_Entity** entity, ERRLIB_ErrorStack* stack);
int VORNDM_FindNextEntity(VORNDM_Handle* model, int32_t type, const VORN_AttrList* match, int32_t* cursor,
                          VORNDM_Entity** entity, ERRLIB_ErrorStack* stack);
int VORNDM_FindUniqueEntity(VORNDM_Handle* model, int32_t type, const VORN_AttrList* match,
                            VORNDM_Entity** entity, ERRLIB_ErrorStack* stack);

int VORNDM_Entity_FindFirstKeyValue(VORNDM_Entity* entity, int32_t id, VORN_Attr** entry, ERRLIB_ErrorStack* stack);
int VORNDM_Entity_FindAttributes(VORNDM_Entity* entity, int32_t id, VORN_AttrList** list, ERRLIB_ErrorStack* stack);
int VORNDM_Entity_CmpAttributeVal(VORNDM_Entity* entity, const VORN_Attr* entry, uint8_t* equal,
                                  ERRLIB_ErrorStack* stack);
int VORNDM_Entity_CmpAttributes(VORNDM_Entity* entity, const VORN_AttrList* match, uint8_t* equal,
                                ERRLIB_ErrorStack* stack);
int VORNDM_Entity_GetPKAttributes(VORNDM_Handle* model, VORNDM_Entity* entity, VORN_AttrList** list,
                                  ERRLIB_ErrorStack* stack);
int VORNDM_Entity_AddKeyValue(VORNDM_Handle* model, VORNDM_Entity* entity, const VORN_Attr* entry,
                              ERRLIB_ErrorStack* stack);
int VORNDM_Entity_DeleteKeyValue(VORNDM_Handle* model, VORNDM_Entity* entity, int32_t id, int32_t n,
                                 ERRLIB_ErrorStack* stack);
/* *entry is set to the replacement inside the entity's list. */
int VORNDM_Entity_ReplaceKeyValue(VORNDM_Handle* model, VORNDM_Entity* entity, VORN_Attr** entry, int32_t n,
                                  ERRLIB_ErrorStack* stack);

int32_t VORNDM_GetVersion(const VORNDM_Handle* model);
int32_t VORNDM_GetNrOfBackups(const VORNDM_Handle* model);

/* Opens the file exclusively (a lock that other openers of the same file respect), retrying a
** held lock five times a second apart.  For writing the file is created when missing. */
int VORNDM_OpenHandle(const char* path, int forWriting, VORNDM_File** file, ERRLIB_ErrorStack* stack);
int VORNDM_CloseHandle(VORNDM_File* file, ERRLIB_ErrorStack* stack);
/* Error 33 when the file's LastModified differs from the model's stamp (0 or none: success). */
int VORNDM_VerifyTimeStamp(VORNDM_Handle* model, VORNDM_File* file, ERRLIB_ErrorStack* stack);
/* Writes the whole model as a new file that replaces the open one; the handle's stream then
** reads the new file.  Sets the model's stamp. */
int VORNDM_INI_SaveFromHandle(VORNDM_Handle* model, VORNDM_File* file, ERRLIB_ErrorStack* stack);

/* The file text of the model with its current stamp, as a save would write it (nothing is
** written anywhere); the same refusals as a save. */
int VORNDM_INI_SaveToText(VORNDM_Handle* model, std::string* text, ERRLIB_ErrorStack* stack);

/* Readers: a new data model from the file format.  Hostile input is refused with error 35 and
** the line number in Params; nothing is left allocated on failure. */
int VORNDM_INI_LoadFromText(const char* text, size_t length, VORNDM_Handle** model, ERRLIB_ErrorStack* stack);
int VORNDM_INI_LoadFromFile(VORNDM_File* file, VORNDM_Handle** model, ERRLIB_ErrorStack* stack);

/* The most the reader takes: a file of 64 MiB and a line of 64 KiB. */
constexpr size_t VORNDM_MAX_FILE_BYTES = 64u << 20;
constexpr size_t VORNDM_MAX_LINE_BYTES = 64u << 10;

/* Test seams: the pause between attempts of a locked open (1000 ms by default) and the call
** that moves the written file into place (rename(2) by default; null restores it). */
void VORNDM_SetOpenRetryDelayMs(uint32_t milliseconds);
void VORNDM_SetRenameForTest(int (*renameFn)(const char* from, const char* to));

#endif
