/*
** rsciro: the read-only ini-file back end of the configuration manager.  The client core reads
** the driver's own ini file through it.  Everything is read and parsed at open; the file is not
** kept open, and the back end offers no writing operations.
**
** Syntax, line by line (a line ends at LF; a line longer than 4096 characters is cut there and
** the rest read as the next line; CR LF arrives as LF because the file is read in text mode):
**   - an empty line, or one whose first character is ";", is skipped;
**   - "[name]..." opens a section named by the text between "[" and the first "]", unchanged;
**     text after "]" is ignored; no "]" is a syntax error (19); a name may repeat;
**   - any other line holding "=" is a key line "key = value", both trimmed of blanks and tabs;
**     one before the first section is a syntax error (19); a line without "=" is skipped.
** Section and key names are looked up without regard to ASCII case, the first match in file
** order winning; the section hash folds ASCII case too, so the bucket and the compare agree.
*/
#ifndef VOBB_RSCIRO_H
#define VOBB_RSCIRO_H

#include <cstddef>
#include <cstdint>

#include "vobb/errlib.h"
#include "vobb/fmgr.h"
#include "vobb/listlib.h"
#include "vobb/rscmgr.h"

enum : int { RSC_IRO_BUCKETS = 64, RSC_IRO_LINE_MAX = 4096 };

struct RSC_IRO_Key {
  char* name;
  char* value;
};

struct RSC_IRO_Section {
  char* name;
  uint32_t keyCount;
  size_t longestKey;
  LIST_List* keys;  /* RSC_IRO_Key*, in file order */
};

struct RSC_IRO_Handle {
  RSC_IRO_Handle* self;
  char* path;
  uint32_t sectionCount;
  size_t longestSection;
  LIST_List* buckets[RSC_IRO_BUCKETS];  /* RSC_IRO_Section*, created with their first section */
  char* text;        /* the file's text while it is parsed */
  FMGR_File* file;   /* the open file while it is read */
};

/* A configuration handle on the ini file at path; nothing is read until RSC_Handle_Open. */
int RSC_IRO_AllocHandle(RSC_Handle** handle, const char* path, ERRLIB_ErrorStack* stack);

/* The bucket of a section name: h = h * 33 + c over its bytes (signed, 32-bit, wrapping) with
** ASCII letters folded to lower case, modulo 64. */
uint32_t RSC_IRO_SectionBucket(const char* name);

#endif
