/*
** msgmgr: message texts and global message numbers of error records.
**
** Error records carry only an origin and an id; their texts come from the message library (the
** file named after the driver with "m" before ".so"), except those of the system (origins 1 and
** 53, errno values of system and socket calls) and of the C runtime (origin 22), which come from
** strerror_r.  The library is read as data only: its message table is taken from a data section
** of the file and checked (vobb/msgcat.h); no code of it ever runs, so a replaced file can at
** worst give wrong texts.  A text request never fails for want of a text: the buffer receives the
** text, a cut text, or a built-in text, and the result says which.
**
** Texts are printf format texts.  Arguments are passed as a typed list, so that every conversion
** of a text can be checked against the kind of its argument before anything is formatted; a text
** whose conversions do not match its arguments is treated as missing.  The formatted length is
** measured before anything is written, and the buffer is never overrun.
**
** No lock of its own: callers serialise their calls (the client core holds its global lock),
** which also covers the loading of the library on first use.
*/
#ifndef VOBB_MSGMGR_H
#define VOBB_MSGMGR_H

#include <cstddef>
#include <cstdint>

#include "vobb/errlib.h"
#include "vobb/msgcat.h"

/* Error ids of origin 19. */
enum : int32_t {
  MSGMGR_ERR_ID_BELOW_ONE = 1,     /* a message id below 1 has no global number */
  MSGMGR_ERR_OUT_OF_RANGE = 2,     /* the global number lies beyond the origin's range */
  MSGMGR_ERR_NULL_ARGUMENT = 3     /* a required argument is null */
};

/* Language indexes of a text request; any other index is English. */
enum : int32_t {
  MSGMGR_LANGUAGE_ENGLISH = 1,
  MSGMGR_LANGUAGE_DUTCH = 2
};

/* The library once it is read: its message table in bytes of its own. */
struct MSGMGR_Library {
  uint8_t* bytes;
  size_t size;
  MSGCAT_Table table;
};

struct MSGMGR_Handle {
  char* path;                /* path of the message library (owned copy) */
  MSGMGR_Library* library;   /* null until the library has been read */
  uint8_t loaded;            /* 1 once the library has been read */
};

/* One argument of a format text. */
enum MSGMGR_ArgKind : uint8_t {
  MSGMGR_ARG_INTEGER = 1,  /* for d i u x X o c; u x X o print values of -2^31..2^32-1 as 32 bits */
  MSGMGR_ARG_DOUBLE = 2,   /* for e E f g G */
  MSGMGR_ARG_TEXT = 3      /* for s; null prints as an empty text */
};

struct MSGMGR_Arg {
  MSGMGR_ArgKind kind;
  int64_t integer;
  double real;
  const char* text;
};

struct MSGMGR_Args {
  const MSGMGR_Arg* items;
  size_t count;
};

constexpr MSGMGR_Arg MSGMGR_IntArg(int64_t value) { return {MSGMGR_ARG_INTEGER, value, 0.0, nullptr}; }
constexpr MSGMGR_Arg MSGMGR_DoubleArg(double value) { return {MSGMGR_ARG_DOUBLE, 0, value, nullptr}; }
constexpr MSGMGR_Arg MSGMGR_TextArg(const char* value) { return {MSGMGR_ARG_TEXT, 0, 0.0, value}; }

/* Makes a manager for the library at that path; the library is read at the first text request.
** Null out-pointer or path: 1 (origin 19, id 3).  Allocation failure: 1 (origin 2). */
int MSGMGR_Create(MSGMGR_Handle** handle, const char* libraryPath, ERRLIB_ErrorStack* stack);

/* Writes the text of (origin, id) in the language of the index into buffer[0, *size).
** `arguments` null: the text is not formatted.  Otherwise each conversion takes the next argument
** (one that is missing prints as an empty text or 0; one of another kind makes the text unusable,
** as if it were missing).
** Returns 0 when a text was found, also when it had to be cut: then its first *size - 1 bytes and a
** NUL are written and *size is set to the text's full length (without the NUL); a text that fits
** leaves *size as it was.  Returns 1 when the buffer holds a built-in text (no such message, or a
** library that cannot be read); a null handle, buffer or size gives 1 with nothing written.
** Pushes no record of its own. */
int MSGMGR_GetText(MSGMGR_Handle* handle, int32_t origin, int32_t id, int32_t language, char* buffer,
                   size_t* size, ERRLIB_ErrorStack* stack, const MSGMGR_Args* arguments);

/* Forgets the library, frees the path and the handle; returns 0. */
int MSGMGR_Destroy(MSGMGR_Handle* handle, ERRLIB_ErrorStack* stack);

/* The global message number of (origin, id): base of the origin + id.  Id below 1: error 1 and
** *number 0.  Beyond the origin's range: error 2 with the too-large number in *number.  An origin
** outside 0..94 has no range: error 2 and *number 0. */
int MSGMGR_CVMsgNr_Generate(int32_t origin, int32_t id, uint32_t* number, ERRLIB_ErrorStack* stack);

/* The Windows language id (2057 English, 1043 Dutch) that a language index selects. */
uint16_t MSGMGR_LanguageId(int32_t language);

#endif
