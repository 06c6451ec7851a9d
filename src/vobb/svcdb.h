/*
** svcdb: the system's services database, looked up by port.  The network layer names a port's
** service with it, and the administration code asks it whether a TCP port is registered; both
** sit above this library, so the one look-up lives here.
*/
#ifndef VOBB_SVCDB_H
#define VOBB_SVCDB_H

#include <cstdint>

#include "vobb/errlib.h"

/* The services-database name of a port (network byte order) and protocol ("tcp").  Found: 0
** and a new copy of the name in *name (freed with MMFLAT_FREE).  Not found: 1, *name null and
** *systemError the resolver's code (ENOENT when the database simply has no entry); nothing is
** pushed, so a caller that only asks does not have to clear records.  Memory: -1 with the
** allocator's record. */
int SVCDB_NameByPort(uint32_t portNetworkOrder, const char* protocol, char** name, int* systemError,
                     ERRLIB_ErrorStack* stack);

#endif
