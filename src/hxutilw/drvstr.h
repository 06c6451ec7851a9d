/*
** drvstr: the driver's string table.  Message texts are addressed by a 16-bit id: ids 1-119
** hold the SQLSTATE codes, 150-268 their default texts (id + 149), and the framework and driver
** messages their own ids.  The tables are compiled in (UTF-8 source texts); this layer's own
** table (the SQLSTATEs, its modules' messages, the out-of-memory text) is always searched first,
** and each higher layer registers its own table once at start-up.  A missing id reads as an
** empty text.
*/
#ifndef HXUTILW_DRVSTR_H
#define HXUTILW_DRVSTR_H

#include <cstddef>
#include <cstdint>

#include "hxutilw/wingetst.h"

struct RtStringTableEntry {
  uint16_t id;
  const char* text;  // UTF-8
};

/* Adds a table (kept by pointer, so static storage).  Ids already known keep their first text.
** 0 on success, 1 when too many tables were registered. */
int rtRegisterStringTable(const RtStringTableEntry* entries, size_t count);

/* The UTF-8 text of an id, or null when there is none. */
const char* rtStringTableText(uint16_t id);

constexpr uint32_t RT_RESOURCE_STRING_UNITS = 512;

/* A stack buffer filled from the string table by id. */
class RtResourceString {
 public:
  explicit RtResourceString(uint16_t id) { length = winLoadDriverString(text, RT_RESOURCE_STRING_UNITS, id); }
  char16_t text[RT_RESOURCE_STRING_UNITS];
  uint32_t length;
};

#endif
