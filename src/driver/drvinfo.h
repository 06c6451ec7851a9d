/*
** drvinfo: what the connection learns of its server data source after logon: the numbered server
** information items (read in one Provide), the server's type table (servers before 5.5) or the
** cache of types met in column descriptions (from 5.5 on), and the describe layouts.
*/
#ifndef DRIVER_DRVINFO_H
#define DRIVER_DRVINFO_H

#include <cstdint>

#include "framework/typerecord.h"

struct InfoTable;

/* The server version word: major in the top byte, minor in the next. */
constexpr uint32_t drvServerVersion(uint32_t major, uint32_t minor) { return (major << 24) | (minor << 16); }

/* ---- server information (drvinfo*.cpp) ---- */
/* The driver's SQLGetInfo table, which the connection's constructor installs. */
const InfoTable* drvInfoTable();
/* How many server information items a server of that version is asked for. */
uint32_t drvServerInfoItemCount(uint32_t serverVersion);
/* The describe layouts' item counts for a server version.  A description record holds one
** pointer-wide slot per item in layout order: an integer item's 4 bytes at the slot's start, a
** text item's slot the address of a buffer of 513 bytes (512 and a terminator).  Column items:
** 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 18, then 19 (5.4), then 21, 22, 23, 24
** (5.5); parameter items: 13, 15, 8, 6, 9, then 19 (5.4). */
uint32_t drvColumnLayoutCount(uint32_t serverVersion);
uint32_t drvParamLayoutCount(uint32_t serverVersion);
/* Rows of a server type table beyond this are refused (no server has nearly so many types). */
constexpr uint32_t DRV_TYPE_TABLE_MAX_ROWS = 1024;
/* Entries of the type cache (servers from 5.5 on) beyond this are not made: findTypeInfo then
** answers null for a new name, as for a type the table does not know. */
constexpr uint32_t DRV_TYPE_CACHE_MAX_ENTRIES = 256;
/* ---- end of server information ---- */

#endif
