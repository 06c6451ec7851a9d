/*
** rscmgr: the configuration manager.  Modules of the protocol stack read named settings grouped
** in sections through one handle, whatever stores them: an `RSC_Handle` pairs a back-end object
** with a table of fourteen operations; the manager checks arguments and the handle, then calls
** the back end.  Values are typed: the stored text is converted on reading into a string or an
** 8-, 16- or 32-bit integer with range checks (RSC_Util_Str2Value), and typed values are turned
** into text for writing (RSC_Util_Value2Str).
**
** Back ends: the read-only ini file (rsciro.h) and the registry (rscreg.h).
**
** Lengths exclude the terminating NUL.  A list operation writes names into consecutive entries of
** `entrySize` bytes, each holding at most entrySize - 1 characters with the rest of the entry
** filled with NUL bytes; on input *count is the number of entries the buffer holds, on output the
** number written.  Size a buffer from the info operations: count * (longest length + 1).
**
** No locking: a handle is used by one thread at a time.
*/
#ifndef VOBB_RSCMGR_H
#define VOBB_RSCMGR_H

#include <cstddef>
#include <cstdint>

#include "vobb/errlib.h"

/* Value types. */
enum : uint32_t {
  RSC_TYPE_TEXT = 1,
  RSC_TYPE_STRING = 2,  /* text; the type key information always reports */
  RSC_TYPE_INT8 = 3,
  RSC_TYPE_UINT8 = 4,
  RSC_TYPE_INT16 = 5,
  RSC_TYPE_UINT16 = 6,
  RSC_TYPE_INT32 = 7,
  RSC_TYPE_UINT32 = 8
};

/* Open modes of the registry back end (the ini back end takes any mode; callers pass 1). */
enum : uint32_t {
  RSC_MODE_READ = 1,
  RSC_MODE_READWRITE = 2,
  RSC_MODE_READ_64 = 3,
  RSC_MODE_READWRITE_64 = 4,
  RSC_MODE_READ_32 = 5,
  RSC_MODE_READWRITE_32 = 6
};

/* Error ids of origin ERRLIB_ORIGIN_CONFIG (manager and back ends). */
enum : int32_t {
  RSC_ERR_BAD_HANDLE = 1,        /* handle or back end whose self pointer does not match */
  RSC_ERR_BAD_TYPE = 2,          /* value type outside 1 to 8 */
  RSC_ERR_NO_SECTION = 3,        /* section not found (ini back end) */
  RSC_ERR_NO_KEY = 4,            /* key not found without a default; operation not offered */
  RSC_ERR_BAD_MODE = 5,          /* registry: open mode outside 1 to 6; a value that is not text */
  RSC_ERR_NOT_OPEN = 6,          /* handle not open */
  RSC_ERR_BUFFER = 7,            /* buffer size 0 or too small; a text cut to the buffer */
  RSC_ERR_STORE = 8,             /* the store cannot be read or written */
  RSC_ERR_KEY_EXISTS = 9,        /* registry: add key of a value that exists */
  RSC_ERR_RANGE = 11,            /* number out of range for its type */
  RSC_ERR_NO_FREE = 13,          /* back end given without a free operation */
  RSC_ERR_NULL_ARGUMENT = 14,    /* a required argument is null */
  RSC_ERR_EMPTY_NAME = 15,       /* an empty key name or key path */
  RSC_ERR_SECTION_EXISTS = 18,   /* registry: add section of a subkey that exists */
  RSC_ERR_SYNTAX = 19,           /* ini: "[" without "]", or a key line before any section */
  RSC_ERR_NO_STORE_KEY = 20      /* registry: the key given at creation does not exist */
};

/* The back end's operations, in slot order.  Each takes the back-end object first and the
** stack last and returns 0 or nonzero after pushing a record.  A null slot means the back end
** lacks the operation. */
struct RSC_Operations {
  int (*free)(void* backEnd, ERRLIB_ErrorStack* stack);
  int (*open)(void* backEnd, uint8_t* openFlag, uint32_t mode, ERRLIB_ErrorStack* stack);
  int (*close)(void* backEnd, uint8_t* openFlag, uint32_t mode, ERRLIB_ErrorStack* stack);
  int (*getInfo)(void* backEnd, uint32_t* sectionCount, size_t* longestSection, ERRLIB_ErrorStack* stack);
  int (*listSections)(void* backEnd, char* buffer, uint32_t* count, size_t entrySize, ERRLIB_ErrorStack* stack);
  int (*addSection)(void* backEnd, const char* section, ERRLIB_ErrorStack* stack);
  int (*deleteSection)(void* backEnd, const char* section, ERRLIB_ErrorStack* stack);
  int (*sectionInfo)(void* backEnd, const char* section, uint32_t* keyCount, size_t* longestKey,
                     ERRLIB_ErrorStack* stack);
  int (*listKeys)(void* backEnd, const char* section, char* buffer, uint32_t* count, size_t entrySize,
                  ERRLIB_ErrorStack* stack);
  int (*addKey)(void* backEnd, const char* section, const char* key, ERRLIB_ErrorStack* stack);
  int (*deleteKey)(void* backEnd, const char* section, const char* key, ERRLIB_ErrorStack* stack);
  int (*keyInfo)(void* backEnd, const char* section, const char* key, uint32_t* type, size_t* length,
                 ERRLIB_ErrorStack* stack);
  /* A missing key is no error: 0 with *found 0. */
  int (*getValue)(void* backEnd, const char* section, const char* key, uint32_t type, void* buffer, size_t size,
                  uint8_t* found, ERRLIB_ErrorStack* stack);
  int (*setValue)(void* backEnd, const char* section, const char* key, uint32_t type, const void* value,
                  ERRLIB_ErrorStack* stack);
};
static_assert(sizeof(RSC_Operations) == 14 * sizeof(void*), "fourteen slots");

struct RSC_Handle {
  RSC_Handle* self;      /* own address while the handle lives; checked by every operation */
  void* backEnd;         /* owned, opaque to the manager */
  uint32_t openMode;     /* mode of the last open */
  RSC_Operations operations;
  uint8_t openFlag;      /* written by the back end's open and close */
};

/* A handle over a back end: the table is copied.  Null out-pointer or table: error 14; a back
** end given with a null free slot: error 13. */
int RSC_Handle_AllocCustom(RSC_Handle** handle, const RSC_Operations* operations, void* backEnd,
                           ERRLIB_ErrorStack* stack);
/* Opens once; further opens while open do nothing. */
int RSC_Handle_Open(RSC_Handle* handle, uint32_t mode, ERRLIB_ErrorStack* stack);
int RSC_Handle_Close(RSC_Handle* handle, ERRLIB_ErrorStack* stack);
/* Closes when open, then frees the back end and the handle; a failure keeps the handle. */
int RSC_Handle_Free(RSC_Handle* handle, ERRLIB_ErrorStack* stack);

/* Number of sections and longest section-name length (0 and 0 when the back end cannot say). */
int RSC_Handle_GetInfo(RSC_Handle* handle, uint32_t* sectionCount, size_t* longestSection, ERRLIB_ErrorStack* stack);
int RSC_Handle_ListSections(RSC_Handle* handle, char* buffer, uint32_t* count, size_t entrySize,
                            ERRLIB_ErrorStack* stack);
int RSC_Section_Add(RSC_Handle* handle, const char* section, ERRLIB_ErrorStack* stack);
int RSC_Section_Delete(RSC_Handle* handle, const char* section, ERRLIB_ErrorStack* stack);
int RSC_Section_GetInfo(RSC_Handle* handle, const char* section, uint32_t* keyCount, size_t* longestKey,
                        ERRLIB_ErrorStack* stack);
int RSC_Section_ListKeys(RSC_Handle* handle, const char* section, char* buffer, uint32_t* count, size_t entrySize,
                         ERRLIB_ErrorStack* stack);
int RSC_Key_Add(RSC_Handle* handle, const char* section, const char* key, ERRLIB_ErrorStack* stack);
int RSC_Key_Delete(RSC_Handle* handle, const char* section, const char* key, ERRLIB_ErrorStack* stack);
int RSC_Key_GetInfo(RSC_Handle* handle, const char* section, const char* key, uint32_t* type, size_t* length,
                    ERRLIB_ErrorStack* stack);
/* Reads a typed value into buffer (size bytes).  `defaultValue` points to a value of the same
** type (a text for types 1 and 2) or is null; it is copied into the buffer first and stays there
** when the key is missing.  A missing key without a default is error 4. */
int RSC_Key_GetValue(RSC_Handle* handle, const char* section, const char* key, uint32_t type, void* buffer,
                     size_t size, const void* defaultValue, ERRLIB_ErrorStack* stack);
/* Writes a typed value (a text for types 1 and 2). */
int RSC_Key_SetValue(RSC_Handle* handle, const char* section, const char* key, uint32_t type, const void* value,
                     ERRLIB_ErrorStack* stack);

/* Stored text to a typed value in buffer (size bytes; an integer type needs its 1, 2 or 4). */
int RSC_Util_Str2Value(const char* text, uint32_t type, void* buffer, size_t size, ERRLIB_ErrorStack* stack);
/* Typed value to its text in buffer (size bytes). */
int RSC_Util_Value2Str(const void* value, uint32_t type, char* buffer, size_t size, ERRLIB_ErrorStack* stack);

/* Byte width of an integer type (1, 2 or 4), 0 for the text types and unknown types. */
size_t RSC_Util_TypeWidth(uint32_t type);

#endif
