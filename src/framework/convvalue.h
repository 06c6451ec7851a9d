/*
** convvalue: the one engine that converts a value between the value kinds (0 binary, 1 character,
** 2 bit, 3-10 the integers signed/unsigned by size, 11 packed decimal, 12 decimal digit record,
** 13 real, 14 double, 15 date, 16 time, 17 timestamp, 20 GUID, 25 time with fraction), with the
** range checks, truncation rules and SQLSTATEs of the ODBC conversion tables.  The column and
** parameter converters wrap it; date and time pairs go through convertDateTime first, which hands
** every pair it does not handle itself to convertValue (numbers meet dates through Julian day
** numbers).
**
** Every routine returns 0, or records one error on the calling thread's current list and returns
** 1, leaving the target partly written and the out length untouched.  A warning (01S07) leaves
** the result valid and returns 0.  The only allocation is that of the diagnostic record.
**
** Text is written without a terminator: the caller keeps room for one.  A character target of
** code page 1014 receives UTF-16LE units (the size still counts bytes; lengths are in bytes);
** any other code page receives ASCII digits.  Nothing here depends on the process's locale.
*/
#ifndef FRAMEWORK_CONVVALUE_H
#define FRAMEWORK_CONVVALUE_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "framework/valuekind.h"
#include "framework/valueprim.h"

/* Converts one value.  sourceLength counts bytes (it matters for character and packed-decimal
** sources; the fixed kinds read their own size).  size is the target area in bytes for a
** character target, the precision for a packed-decimal or decimal-record target (38 asks the
** double-to-decimal path for one more significant digit).  scale gives the fraction digits of a
** packed-decimal source or target and of a decimal-record target, and for a character target the
** fraction digits an exact value is padded to.  outLength (may be null) receives the target
** value's length in bytes. */
int convertValue(int sourceKind, uint32_t sourceCodePage, const void* source, uint32_t sourceLength, int targetKind,
                 uint32_t targetCodePage, void* target, uint32_t* outLength, uint32_t size, int32_t scale, int mode,
                 uint32_t flags);

/* The same arguments, for pairs where either side is a date (15), time (16), timestamp (17) or
** time with fraction (25), plus the largest second (59, or 61 with leap seconds) and whether
** negative years are accepted.  A timestamp written as text takes scale fraction digits (at most
** nine); scale -2 writes the seconds as 00 and -4 the minutes and seconds, a nonzero field so
** dropped marking the value truncated. */
int convertDateTime(int sourceKind, uint32_t sourceCodePage, const void* source, uint32_t sourceLength,
                    int targetKind, uint32_t targetCodePage, void* target, uint32_t* outLength, uint32_t size,
                    int32_t scale, int mode, uint16_t maxSecond, int negativeYears, uint32_t flags);

/* Test seam: while set, "today" of a time converted to a timestamp comes from this function
** instead of the local clock.  Null restores the clock.  Not for product use. */
typedef void (*ConvTodayFunction)(int16_t* year, uint16_t* month, uint16_t* day);
void convSetTodayFunction(ConvTodayFunction function);

#endif
