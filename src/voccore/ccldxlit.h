/*
** ccldxlit: the transliterator of a pair of code-page names (client side A, wire side B), built
** once per connection and cached there.  A pair is converted by the single-byte table file that
** the [translit] section of the ini file names for it ("client%server" key, the key itself as
** the base name when missing; the file is <install directory><base>.t, exactly 512 bytes:
** forward map, then backward map), or, without such a file, by an ICU converter pair.
**
** A server-side name arrives from the server and would otherwise become part of a file name: a
** name that is empty, holds "..", or holds anything but letters, digits and "._:-" never looks
** for a table file (both names are checked); ICU alone decides whether it can convert it.
**
** Everything here runs with the core lock held; the cache belongs to one connection.
*/
#ifndef VOCCORE_CCLDXLIT_H
#define VOCCORE_CCLDXLIT_H

#include <cstdint>

struct TRANSLIT_Handle;
struct LAMBIC_VerbCall;

/* Diagnostic numbers of this module. */
enum : uint32_t {
  CCLDXLIT_DIAG_READ = 300,       /* reading the table file failed */
  CCLDXLIT_DIAG_SIZE = 301,       /* the table file is not 512 bytes long */
  CCLDXLIT_DIAG_TABLE = 305,      /* building the table transliterator failed */
  CCLDXLIT_DIAG_CONVERTER = 306   /* building the ICU pair failed */
};

constexpr int32_t CCLDXLIT_TABLE_FILE_SIZE = 512;

/* True when the name may become part of a table file's name. */
bool CCLDXLIT_IsSafeName(const char* name);

/* The cached transliterator for (client, server, option), building and caching it when absent.
** cache points at the connection's cache head (null when empty).  0 with *out set, or a
** diagnostic number (105, 300, 301, 305, 306) with *out null and the cache unchanged.  The
** Japanese kind chooses the symbol fix-ups together with the option but is not part of the key.
** The cache owns the transliterator. */
uint32_t CCLDXLIT_GetTranslit(const char* clientName, const char* serverName, int32_t japaneseKind,
                              int32_t japaneseOption, void** cache, TRANSLIT_Handle** out);

/* True when handle is one of the cache's transliterators. */
bool CCLDXLIT_CacheOwns(const void* cache, const TRANSLIT_Handle* handle);
/* Number of entries (for checks). */
int32_t CCLDXLIT_CacheCount(const void* cache);
/* Closes every transliterator of the cache and frees it; *cache becomes null. */
void CCLDXLIT_FreeCache(void** cache);

/* Posts a failure of CCLDXLIT_GetTranslit on the call's handle; the table and conversion codes
** name the two code pages in their text. */
void CCLDXLIT_PostCodePages(LAMBIC_VerbCall* call, uint32_t code, const char* clientName, const char* serverName);

#endif
