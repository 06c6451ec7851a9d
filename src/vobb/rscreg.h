/*
** rscreg: the registry back end of the configuration manager.  Settings live under one key of
** the registry (the stand-in of platform/registry.h): sections are the subkeys of that key, keys
** are the values of a section's subkey, and every value is registry text (REG_SZ) converted with
** the manager's conversions.  All fourteen operations are offered, so sections and keys can be
** created, written and deleted.
**
** Each section or key operation opens the section's subkey, does its work and closes it again.
** A failed registry call leaves two records: origin 1 with the errno that says what the
** registry's result code says (ENOENT for a missing key or value, EOVERFLOW for data longer than
** the room, EACCES for a right the handle lacks, ...), the registry function in FromFunction and
** the name involved in Params; above it id 8 of origin 16.
**
** Open modes 1 to 6 choose the access rights (1, 3, 5 read; 2, 4, 6 read and write; the 64- and
** 32-bit views of 3 to 6 are one view here).
*/
#ifndef VOBB_RSCREG_H
#define VOBB_RSCREG_H

#include <cstdint>

#include "platform/registry.h"
#include "vobb/errlib.h"
#include "vobb/rscmgr.h"
#include "vobb/strlib.h"

/* Room for a value's text and for a name read without a caller's buffer. */
enum : uint32_t { RSC_REG_AREA = 256 };

struct RSC_REG_Handle {
  PLAT_HKEY rootKey;    /* given at creation, not owned */
  PLAT_HKEY openedKey;  /* root plus path while the configuration handle is open, else null */
  STR_String keyPath;   /* owned copy of the path below the root */
  uint32_t accessMask;  /* chosen by the open mode; used for every key opened or created */
};

/* A configuration handle on root\keyPath.  The key must exist (error 20 otherwise); it is opened
** only to prove that and closed again.  Null out-pointer or path: 14; empty path: 15. */
int RSC_REG_AllocHandle(RSC_Handle** handle, PLAT_HKEY rootKey, const char* keyPath, ERRLIB_ErrorStack* stack);

/* The access mask of an open mode, or 0 for a mode outside 1 to 6. */
uint32_t RSC_REG_AccessMask(uint32_t mode);

#endif
