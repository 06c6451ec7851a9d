/*
** voattrl: attribute lists, the system's bag of typed values.  A list is one contiguous,
** growable block (a 12-byte header, then the entries one after another), so it can be copied,
** compared and written without walking pointers.  Logon data, session attributes and
** administration requests are built as lists; replies, data-model entities and events come
** back as lists.
**
** Every operation that adds may move the block, so it takes the address of the caller's list
** pointer and updates it.  List operations push no error records: exhausted memory gives a
** null entry or -1 and leaves the list as it was.
**
** The module also holds the administration entity records and entity lists, the attribute
** list's stream form (with optional scrambling of its texts) and the version check of
** administration replies.
*/
#ifndef VOCV_VOATTRL_H
#define VOCV_VOATTRL_H

#include <cstdint>

#include "vobb/collib.h"
#include "vobb/errlib.h"

struct STRM_Stream;

/* Value types of an entry; also the type codes of the wire form. */
enum : int32_t {
  VORN_ATTR_INT = 3,       /* 32-bit integer */
  VORN_ATTR_STRING = 4,    /* NUL-terminated text */
  VORN_ATTR_BINARY = 5,    /* int32 length, then the bytes */
  VORN_ATTR_DOUBLE = 7,    /* 8 bytes of a double */
  VORN_ATTR_BOOL = 12,     /* int32 0 or 1 */
  VORN_ATTR_INT2 = 13      /* a second 32-bit integer kind, kept apart from VORN_ATTR_INT */
};

/* The block header.  Entries start right after it (byte 12). */
struct VORN_AttrList {
  int32_t usedSize;        /* bytes in use, this header included; 12 when empty */
  int32_t capacity;        /* size of the block */
  int32_t count;           /* number of entries */
};

/* One entry's fixed part; the value follows at byte 12.  Entry sizes are multiples of 8 and
** give the distance to the next entry. */
struct VORN_Attr {
  int32_t size;
  int32_t id;
  int32_t type;
};

static_assert(sizeof(VORN_AttrList) == 12 && sizeof(VORN_Attr) == 12, "the block layout is fixed");

constexpr int32_t VORN_ATTRLIST_HEADER = 12;
constexpr int32_t VORN_ATTRLIST_INITIAL = 140;  /* capacity at creation */
constexpr int32_t VORN_ATTRLIST_STEP = 128;     /* growth granule */

/* Life cycle (0 or -1). */
int VORN_AttrList_Create(VORN_AttrList** list);
void VORN_AttrList_Destroy(VORN_AttrList* list);
void VORN_AttrList_Reset(VORN_AttrList* list);

/* Appending one entry: the new entry, or null when the block cannot grow (list unchanged). */
VORN_Attr* VORN_AttrList_AddInt(VORN_AttrList** list, int32_t id, int32_t value);
/* An integer entry of type VORN_ATTR_INT or VORN_ATTR_INT2 (null for any other type); the
** reader uses it to keep the type that came off the wire. */
VORN_Attr* VORN_AttrList_AddIntOfType(VORN_AttrList** list, int32_t id, int32_t type, int32_t value);
VORN_Attr* VORN_AttrList_AddBool(VORN_AttrList** list, int32_t id, int flag);
/* A null text is stored as an empty one. */
VORN_Attr* VORN_AttrList_AddString(VORN_AttrList** list, int32_t id, const char* text);
/* Null bytes leave the value space unwritten (zeroed here). */
VORN_Attr* VORN_AttrList_AddBinary(VORN_AttrList** list, int32_t id, const void* bytes, int32_t length);
VORN_Attr* VORN_AttrList_AddDouble(VORN_AttrList** list, int32_t id, double value);
/* A copy of an entry of any type (it may belong to this very list). */
VORN_Attr* VORN_AttrList_AppendEntry(VORN_AttrList** list, const VORN_Attr* entry);
/* A copy of entry placed after position (appended when position is null); returns the copy. */
VORN_Attr* VORN_AttrList_InsertAfter(VORN_AttrList** list, const VORN_Attr* position, const VORN_Attr* entry);
/* Puts a copy of newEntry in oldEntry's place; returns the copy. */
VORN_Attr* VORN_AttrList_Replace(VORN_AttrList** list, const VORN_Attr* oldEntry, const VORN_Attr* newEntry);
/* Removes an entry of the list; -1 on an empty list or an entry not in it. */
int VORN_AttrList_Delete(VORN_AttrList* list, VORN_Attr* entry);
/* The target takes the source's entries and keeps its own capacity (growing when needed). */
int VORN_AttrList_Copy(VORN_AttrList** list, const VORN_AttrList* source);
/* A new list holding the source's entries in a block no larger than they need (its capacity is
** the source's used size; adding grows it by the usual rule).  Readers keep what came off the
** wire this way, so a peer's many small lists cost what they hold, not 140 bytes each.  -1 and
** a null list when memory is exhausted. */
int VORN_AttrList_CreateFitted(VORN_AttrList** list, const VORN_AttrList* source);

/* Walking and searching; null at the end or when there is none. */
VORN_Attr* VORN_AttrList_GetFirst(const VORN_AttrList* list);
VORN_Attr* VORN_AttrList_GetNext(const VORN_AttrList* list, const VORN_Attr* entry);
VORN_Attr* VORN_AttrList_Find(const VORN_AttrList* list, int32_t id);
VORN_Attr* VORN_AttrList_FindNext(const VORN_AttrList* list, int32_t id, const VORN_Attr* entry);
/* The n-th entry with the id, counted from 0. */
VORN_Attr* VORN_AttrList_FindNth(const VORN_AttrList* list, int32_t id, int32_t n);

/* Entry accessors.  GetString and GetBinary give null for an entry of another type. */
int32_t VORN_Attr_GetType(const VORN_Attr* entry);  /* -1 for null */
int32_t VORN_Attr_GetInt(const VORN_Attr* entry);
uint8_t VORN_Attr_GetBool(const VORN_Attr* entry);  /* the value's low byte */
const char* VORN_Attr_GetString(const VORN_Attr* entry);
const uint8_t* VORN_Attr_GetBinary(const VORN_Attr* entry, int32_t* length);
double VORN_Attr_GetDouble(const VORN_Attr* entry);

/* A free-standing integer entry for use as a search key. */
VORN_Attr* VORN_Attr_NewInt(int32_t id, int32_t value);
void VORN_Attr_Free(VORN_Attr* entry);
/* 0 when equal; 1 for different sizes or ids; by type otherwise (texts and bytes -1/0/1). */
int VORN_Attr_Compare(const VORN_Attr* a, const VORN_Attr* b);

/* Administration entities: a type and an owned attribute list. */
struct VOADM_Entity {
  uint32_t type;
  VORN_AttrList* attrs;
  uint32_t reserved[6];
};

/* An entity list is a slot collection of VOADM_Entity records; it owns them and their lists. */
typedef COLL_Collection VOADM_EntityList;

int VOADM_EntityList_Create(VOADM_EntityList** list);
int VOADM_EntityList_Destroy(VOADM_EntityList* list);
/* A new record that takes ownership of attrs; on failure (-1) the caller keeps it. */
int VOADM_EntityList_Add(VOADM_EntityList* list, uint32_t type, VORN_AttrList* attrs);
int VOADM_EntityList_Delete(VOADM_EntityList* list, int32_t index);
/* Records in slot order; *cursor is set to the record's index. */
VOADM_Entity* VOADM_EntityList_GetFirst(VOADM_EntityList* list, int32_t* cursor);
VOADM_Entity* VOADM_EntityList_GetNext(VOADM_EntityList* list, int32_t* cursor);

VORN_AttrList* VOADM_Entity_GetAttrList(VOADM_Entity* entity);
VORN_Attr* VOADM_Entity_FindAttr(VOADM_Entity* entity, int32_t id, int32_t n);
int VOADM_Entity_AddAttrList(VOADM_Entity* entity, const VORN_AttrList* list);
int VOADM_Entity_DeleteAttr(VOADM_Entity* entity, int32_t id, int32_t n);
VORN_Attr* VOADM_Entity_ReplaceAttr(VOADM_Entity* entity, const VORN_Attr* oldEntry, const VORN_Attr* newEntry);

/* Error ids of origin 56 (administration). */
enum : int32_t {
  VOADM_ERR_WRONG_VERSION = 22,
  VOADM_ERR_NO_ENTITY = 31,
  VOADM_ERR_NO_VERSION = 32
};
constexpr int32_t VOADM_ATTR_PROTOCOL_VERSION = 10000;

/* The reply must carry the administration protocol version; request kind 8 needs 1536. */
int VOADM_Admin_CheckVersion(int32_t kind, const VORN_AttrList* reply, ERRLIB_ErrorStack* stack);

/* Stream form: int32 count, then per entry compact-signed id and type and the value.  With the
** scramble flag every text goes as a 100-byte scrambled field.  Failures stay in the stream's
** error code. */
constexpr int32_t VOADM_SCRAMBLED_FIELD_SIZE = 100;
void VOADM_AttrList_Write(STRM_Stream* stream, const VORN_AttrList* list, int scramble);
/* Appends the entries read to *list (skips them when list or *list is null).  With the flag a
** text may come scrambled or plain. */
void VOADM_AttrList_Read(STRM_Stream* stream, VORN_AttrList** list, int unscramble);

#endif
