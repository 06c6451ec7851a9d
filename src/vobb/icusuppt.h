/*
** icusuppt: transliterators over ICU converters, and the factory that turns two code-page names
** into the cheapest transliterator that is correct for them: an identity when the names are the
** same, a single-byte table when both code pages have one-byte characters, else an ICU pair that
** converts through UTF-16.
**
** Fix-up tables repair the differences between the Microsoft and the JIS mappings of a few
** Japanese symbols: after decoding into UTF-16 every unit equal to a pair's `from` becomes its
** `to` (the first matching pair wins).  A transliterator with fix-ups is always an ICU pair.
*/
#ifndef VOBB_ICUSUPPT_H
#define VOBB_ICUSUPPT_H

#include <cstdint>

#include "vobb/errlib.h"
#include "vobb/translit.h"

struct UConverter;

struct ICUSUPPT_Fixup {
  char16_t from;
  char16_t to;
};

struct ICUSUPPT_FixupTable {
  const ICUSUPPT_Fixup* pairs;
  int32_t count;
};

/* The built-in tables: Microsoft to JIS (4 pairs) and JIS to Microsoft (7 pairs). */
extern const ICUSUPPT_FixupTable ICUSUPPT_FixupsMsToJis;
extern const ICUSUPPT_FixupTable ICUSUPPT_FixupsJisToMs;

/* Side codes of ICUSUPPT_Translit_CreateWithFixups. */
enum : int32_t {
  ICUSUPPT_SIDE_MICROSOFT = 1,
  ICUSUPPT_SIDE_JIS = 2
};

/* Opens an ICU converter by name; a name that ICU does not know but that reads as a nonzero
** decimal number is retried as "Cp" + the name ("1252" opens "Cp1252").  Null when neither opens. */
UConverter* ICUSUPPT_OpenConverter(const char* name);

/* names = {A, B}.  Null when a converter cannot be opened (no record) or memory is exhausted (the
** memory record). */
TRANSLIT_Handle* ICUSUPPT_Translit_Create(const char* const names[2], ERRLIB_ErrorStack* stack);
/* Codes (1, 2): A to B with the Microsoft-to-JIS table, B to A with JIS-to-Microsoft; (2, 1) the
** other way round; any other pair: no fix-ups. */
TRANSLIT_Handle* ICUSUPPT_Translit_CreateWithFixups(const char* const names[2], int32_t sideA, int32_t sideB,
                                                    ERRLIB_ErrorStack* stack);
/* The factory itself; either table may be null.  The tables are copied. */
TRANSLIT_Handle* ICUSUPPT_Translit_CreateFromNames(const char* const names[2], const ICUSUPPT_FixupTable* aToB,
                                                   const ICUSUPPT_FixupTable* bToA, ERRLIB_ErrorStack* stack);

#endif
