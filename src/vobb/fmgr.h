/*
** fmgr: buffered files for the modules of the protocol stack, with the error-stack convention.
** The ini reader of the configuration manager reads through it; the client core writes its log
** and error dumps and reads transliteration tables with it.
**
** Open modes are the runtime's mode texts with a strict grammar: exactly one of "r", "w", "a",
** optionally "b" and "+", blanks ignored; the mode ends at its NUL or at a "," and the rest after
** a "," goes to the runtime unchanged.  Without "b" the file is in text mode: files written on
** Windows must read the same here, so text-mode reads drop the CR of every CR LF.  Writes are
** never translated: files we write carry the host's own LF line ends.
*/
#ifndef VOBB_FMGR_H
#define VOBB_FMGR_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "vobb/errlib.h"

/* Error ids of origin ERRLIB_ORIGIN_FILE.  Runtime failures are records of origin 22 whose id
** is the errno of the failed call. */
enum : int32_t {
  FMGR_ERR_NOT_OPEN = 5,      /* the file handle is null or not open */
  FMGR_ERR_MODE_TWICE = 6,    /* a mode letter given twice */
  FMGR_ERR_MODE_LETTER = 9,   /* a character that is not a mode letter */
  FMGR_ERR_EXISTS = 11        /* the file to create exists */
};

struct FMGR_File {
  uint8_t textMode;  /* 1 when the open mode holds no "b" */
  FILE* stream;      /* null once closed */
};

/* Opens path with mode; on failure *file is null and the records say why. */
int FMOpen(FMGR_File** file, const char* path, const char* mode, ERRLIB_ErrorStack* stack);
/* Closes the stream and frees the handle, also when closing fails (result 1 then). */
int FMClose(FMGR_File* file, ERRLIB_ErrorStack* stack);
/* Reads up to *count bytes; *count returns the bytes read and *endOfFile whether the end of the
** file was met.  An empty read at the end of the file is a success. */
int FMRead(FMGR_File* file, void* buffer, size_t* count, int* endOfFile, ERRLIB_ErrorStack* stack);
/* Writes *count bytes; *count returns the bytes written (fewer is a failure). */
int FMWrite(FMGR_File* file, const void* buffer, size_t* count, ERRLIB_ErrorStack* stack);
/* Writes text without its NUL; an empty or null text writes nothing. */
int FMPutString(FMGR_File* file, const char* text, ERRLIB_ErrorStack* stack);
/* *exists is 1 when path can be opened for reading, else 0; not existing is no error. */
int FMExists(const char* path, int* exists, ERRLIB_ErrorStack* stack);
/* Creates a new empty file; an existing one is error 11 and is left as it was.  `reserved` is
** not used (callers pass 0). */
int FMCreate(const char* path, int reserved, ERRLIB_ErrorStack* stack);

#endif
