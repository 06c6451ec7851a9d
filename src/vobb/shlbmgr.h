/*
** shlbmgr: loads a shared library by path, resolves entry points by name and unloads it (the
** client core's security mechanisms and LDAP client, the session layer's entropy library).
** Every failure pushes an origin-1 record carrying the loader's own message (dlerror) as its
** Description, then a record of origin 12.
*/
#ifndef VOBB_SHLBMGR_H
#define VOBB_SHLBMGR_H

#include <cstdint>

#include "vobb/errlib.h"

typedef void* SHLB_Handle;

/* Error ids (origin ERRLIB_ORIGIN_SHLIB). */
enum : int32_t {
  SHLB_ERR_FAILED = 1,          /* load failed / entry point missing / unload failed */
  SHLB_ERR_NOT_FOUND = 2,       /* library not found */
  SHLB_ERR_NOT_LOADABLE = 3,    /* not a loadable library */
  SHLB_ERR_NO_ACCESS = 4        /* no access */
};

/* Loads with every symbol resolved at once.  *handle is null on failure. */
int SHLBLoad(const char* path, SHLB_Handle* handle, ERRLIB_ErrorStack* stack);
/* *address receives the entry point, null on failure (a null handle is refused rather than
** searching the whole process). */
int SHLBGetEntryPoint(SHLB_Handle* handle, const char* name, void** address, ERRLIB_ErrorStack* stack);
/* Unloads and clears *handle. */
int SHLBUnload(SHLB_Handle* handle, ERRLIB_ErrorStack* stack);

#endif
