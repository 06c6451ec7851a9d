/*
** wingetst: the driver's own message strings as the framework loads them.  Windows chose here
** between the wide and the ANSI forms of a few system calls; on Linux there is one form, and the
** texts come from the compiled-in string tables (drvstr).
*/
#ifndef HXUTILW_WINGETST_H
#define HXUTILW_WINGETST_H

#include <cstdint>

/* The text of id as UTF-16 into buffer of units units (the framework's callers pass 512):
** at most units - 1 units and a terminator, never a split surrogate pair; empty when the id
** has no text or units is 0 (then nothing is written).  Returns the length. */
uint32_t winLoadDriverString(char16_t* buffer, uint32_t units, uint16_t id);
/* The same as UTF-8 into size bytes, never cut inside a character. */
uint32_t winLoadDriverStringA(char* buffer, uint32_t size, uint16_t id);

#endif
