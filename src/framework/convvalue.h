/*
** convvalue: the one engine that converts a value between the value kinds (0 binary, 1 character,
** 2 bit, 3-10 the integers signed/unsigned by size, 11 packed decimal, 12 decimal digit record,
** 13 real, 14 double, 15 date, 16 time, 17 timestamp, 20 GUID, 25 time with fraction), with the
** range checks, truncation rules and SQLSTATEs of the ODBC conversion tables.  The column and
** parameter converters wrap it; date and time pairs go through convertDateTime first, which hands
** every pair it does not handle itself to convertValue (numbers meet dates through Julian day
** numbers).
**
** Every routine returns 0, or records exactly one diagnostic on the calling thread's current list
** and returns 1, leaving the target partly written and the out length untouched.  A warning
** (01S07) leaves the result valid and returns 0.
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

/* mode: how a truncated value is reported. */
enum : int {
  CONV_MODE_PLAIN = 0,   // nothing is reported; the caller judges lengths itself
  CONV_MODE_COLUMN = 1,  // a column value going to the application: truncation is 01S07
  CONV_MODE_PARAM = 2,   // a parameter going to the server: truncation fails under ODBC 3
};

/* flags: the environment's behaviour and the direction.  Column values pass 6 or 5, parameters
** 10 or 9 (SQL_OV_ODBC2 selects the ODBC 2 bit). */
enum : uint32_t {
  CONV_FLAG_ODBC2 = 1,
  CONV_FLAG_ODBC3 = 2,
  CONV_FLAG_TO_APP = 4,
  CONV_FLAG_TO_SERVER = 8,
};

/* The 88-byte decimal digit record of kind 12: the value is 0.d1d2...dn x 10^point. */
struct ConvDecimalRecord {
  int16_t point;        // digits before the decimal point; <= 0 below 1, > count with implied zeros
  uint16_t count;       // digits stored
  int16_t negative;
  int16_t approximate;  // from a floating-point value or exponent text
  char digits[80];      // ASCII, most significant first
};
static_assert(sizeof(ConvDecimalRecord) == 88, "the decimal record is 88 bytes");

/* Kind 25, time with fraction: the ODBC time fields and the fraction in nanoseconds. */
struct ConvTimeWithFraction {
  SQLUSMALLINT hour;
  SQLUSMALLINT minute;
  SQLUSMALLINT second;
  SQLUINTEGER fraction;
};
static_assert(sizeof(ConvTimeWithFraction) == 12, "the time with fraction is 12 bytes");
static_assert(sizeof(DATE_STRUCT) == 6 && sizeof(TIME_STRUCT) == 6 && sizeof(TIMESTAMP_STRUCT) == 16,
              "the ODBC date and time structures as the value kinds lay them out");
static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28, "the ODBC interval structure is 28 bytes");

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

/* Converts an interval value between two interval codes (1-13) of one class.  Codes of different
** classes return 1 without a record (the conversion checks keep that pair from arising).  The
** total is taken in 64 bits; a leading target field above 4,294,967,295 records 22015; a
** remainder the target cannot hold (a lower field or the fraction) raises 01S07.  The target
** receives its own code and the source's sign. */
int convertInterval(int fromCode, const SQL_INTERVAL_STRUCT* from, int toCode, SQL_INTERVAL_STRUCT* to);

/* Test seam: while set, "today" of a time converted to a timestamp comes from this function
** instead of the local clock.  Null restores the clock.  Not for product use. */
typedef void (*ConvTodayFunction)(int16_t* year, uint16_t* month, uint16_t* day);
void convSetTodayFunction(ConvTodayFunction function);

#endif
