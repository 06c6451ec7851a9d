/*
** ianacs: IANA character sets.  The system names code pages by IANA MIBenum numbers (106 is
** UTF-8) and opens converters by IANA names; three read-only tables connect them:
**   the charset table (module ianacs): a number's name and bytes per character;
**   the name table (module ianacsat): any registered name or alias, ignoring case, to its number;
**   the OS table (module ianacsos): a Windows code page, as decimal text, to its number.
** Numbers 10000-10047 are private ones for code pages that IANA does not number.  The tables
** are generated from ianacs_source.txt by scripts/gen-ianacs.py.
*/
#ifndef VOBB_IANACS_H
#define VOBB_IANACS_H

#include <cstdint>

enum : int32_t {
  IANACS_MIB_UTF8 = 106
};

struct IANACS_CharsetInfo {
  const char* name;    /* null when the number is unknown */
  int32_t mibEnum;
  int32_t minBytes;    /* bytes per character; -1 when not recorded */
  int32_t maxBytes;
  int32_t fixedWidth;  /* minBytes when it equals maxBytes, else 0 */
};

/* Result 0 with the row's data; 1 for a number not in the table (null name, the number, and -1
** in the three size fields).  A null info gives 1. */
int IANACS_GetCharsetInfo(int32_t mibEnum, IANACS_CharsetInfo* info);

/* Result 0 with the number of a name or alias (ASCII case ignored); 1 with -1 when unknown.
** Cp970 and Cp1006 name two rows each; either number may come back. */
int IANACS_NameToNumber(const char* name, int32_t* mibEnum);

/* codePage is decimal text ("1252").  Result 0 with the number, -1 for a code page that has a
** row but no number; 1 with -1 for a code page not in the table. */
int IANACS_OsCodePageToNumber(const char* codePage, int32_t* mibEnum);

#endif
