/*
** valueprim: the small routines the value converters are built from: the 128-bit numeric
** magnitude to and from decimal digits, doubles as text, fixed-width digit writers, the parsers
** of date, time, timestamp and interval text, Julian day numbers, the conversion between
** interval types and the text form of a GUID.
**
** Nothing here reads the C library's locale: digits, points and signs are ASCII whatever the
** application set LC_NUMERIC to, and doubles are formatted from their exact binary value
** (rounded half up on the exact decimal expansion, where printf would round half to even).
**
** Failures are posted by SQLSTATE on the calling thread's current diagnostic list and the
** routine returns 1; success returns 0.  A failed routine may leave its output partly written.
** Text parsers are given their length and never read past it.
*/
#ifndef FRAMEWORK_VALUEPRIM_H
#define FRAMEWORK_VALUEPRIM_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "framework/valuekind.h"

/* Message of the 128-bit overflow. */
enum : uint16_t { FW_MSG_NUMERIC_OVERFLOW = 6071 };  // "Numeric overflow."

/* ---- 128-bit numerics ---- */
/* Room numericToDigits needs: 39 digits and the terminator. */
constexpr uint32_t NUMERIC_DIGITS_MAX = 39;
/* The 16-byte little-endian magnitude as decimal digits, most significant first, no leading
** zeros (zero gives "0"), NUL-terminated into out (NUMERIC_DIGITS_MAX + 1 bytes); the count. */
uint32_t numericToDigits(const uint8_t magnitude[16], char* out);
/* count ASCII digits into the 16-byte little-endian magnitude.  2^128 or more: 22003 with 6071
** "Numeric overflow." and 1.  The caller passes digits; anything else is not a number and
** gives an unspecified magnitude (never undefined behaviour). */
int digitsToNumeric(const char* digits, uint32_t count, uint8_t out[16]);
/* Up to 9 (resp. 19) digits without check. */
uint32_t digitsToU32(const char* digits, uint32_t count);
uint64_t digitsToU64(const char* digits, uint32_t count);

/* ---- doubles as text ---- */
/* value as text into out (size bytes; narrow, or UTF-16LE when codePage is 1014, the size then
** counted in units of two bytes), no terminator except for zero.  fromReal: the value came from
** a real (7 significant digits, else 15), rounded half up.  The shortest form that fits is
** written (integer, fixed, ".05" below 1, scientific "1.5E-7"); *done = 1 and *length the bytes
** written.  When no form fits, *record receives the digits (approximate), *length is 88 and
** *done 0, so that the caller formats it with truncation.  Infinities and NaNs are written
** "1.#INF", "-1.#INF", "1.#QNAN", "1.#SNAN" (and negative) when they fit, else handed back as a
** record with the digit text "1#INF0" and its kin.  A size below one character: *length 0,
** *done 0.  Always 0. */
int doubleToText(double value, int fromReal, void* out, uint32_t size, int32_t codePage, uint32_t* length,
                 DecimalRecord* record, int* done);
/* The significant digits of value as a decimal record: digits (15, or 7 fromReal; 16 and 8 with
** extraDigit) rounded half up, trailing zeros removed, approximate set.  Infinities and NaNs give
** the record texts of doubleToText. */
void doubleToDecimalRecord(double value, int fromReal, int extraDigit, DecimalRecord* record);
/* The fractional part of value (returned) and its integer part, both with value's sign. */
double splitDouble(double value, double* integerPart);

/* ---- fixed-width writers (narrow, no terminator) ---- */
void format2Digits(uint32_t value, char* out);  // 100 or more: "**"
void format3Digits(uint32_t value, char* out);  // 1,000 or more: "***"
void format4Digits(uint32_t value, char* out);  // 10,000 or more: "****"
void format9Digits(int64_t value, char* out);   // below 1: nine zeros; 10^9 or more: nine '*'
/* Signed decimal, NUL-terminated (room for 7 bytes); the length. */
uint32_t formatSmallInt(int16_t value, char* out);
/* At most units UTF-16 units into bytes, each unit above 127 becoming '*'; no terminator. */
void narrowAsciiW(const char16_t* text, uint32_t units, char* out);

/* ---- number parsers (narrow) ---- */
/* An optional sign and at least one digit within -32768..32767: the characters consumed, else
** 0 (no digit, or out of range). */
uint32_t parseSmallIntA(const char* text, uint32_t length, int16_t* value);
/* Skips white space, requires a digit, reads an unsigned 32-bit decimal from NUL-terminated
** text; the position after the digits, or null when there is no digit or the value passes
** 4,294,967,295.  digitCount may be null. */
const char* parseUnsignedA(const char* text, uint32_t* value, uint32_t* digitCount);
/* The same, reading no further than end. */
const char* parseUnsignedBoundedA(const char* text, const char* end, uint32_t* value, uint32_t* digitCount);

/* ---- dates and times (narrow text at fixed positions) ---- */
/* The longest text the parsers examine; callers narrow UTF-16 text with narrowAsciiW first. */
constexpr uint32_t DATETIME_TEXT_MAX = 32;
/* Whether the date exists: year 1..9999 (or -9999..9999 without 0 with negativeYears), month
** 1..12, day within the month (29 February only in a leap year).  Failure: 22007 and 1. */
int checkDate(int32_t year, uint32_t month, uint32_t day, int negativeYears);
/* The same rule without posting anything. */
bool isExistingDate(int32_t year, uint32_t month, uint32_t day, int negativeYears);
/* "yyyy-mm-dd" (with negativeYears a leading '-' before the year).  Digits are required at
** every digit position; a failure posts 22018 with CONV_FLAG_ODBC3 in flags, else 22008. */
int parseDateText(const char* text, uint32_t length, SQL_DATE_STRUCT* out, int negativeYears, uint32_t flags);
/* "hh:mm:ss" with an optional fraction after a punctuation or blank at 8.  For targetKind
** KIND_TIME_FRACTION the first 9 fraction digits are kept in nanoseconds; for KIND_TIME a
** nonzero fraction raises 01S07 and is dropped (out->fraction 0).  maxSecond is 59, or 61 with
** leap seconds.  Failures: 22018 with CONV_FLAG_ODBC3, else 22008. */
int parseTimeText(const char* text, uint32_t length, TimeWithFraction* out, ValueKind targetKind, uint32_t maxSecond,
                  uint32_t flags);
/* "yyyy-mm-dd hh:mm:ss.fffffffff": at least 10 characters; missing time characters of a text of
** 11 to 18 characters are read from "00:00:00"; from 20 characters on a fraction.  More than 9
** fraction digits: dropped with 01S07 (ODBC 3, and ODBC 2 parameters), silently (ODBC 2 column
** values), or 22008 for an ODBC 3 parameter (flags: CONV_FLAG_*). */
int parseTimestampText(const char* text, uint32_t length, SQL_TIMESTAMP_STRUCT* out, uint32_t maxSecond,
                       int negativeYears, uint32_t flags);
/* Length at least 8, ':' at 2 and 5, and beyond 8 characters '.' at 8. */
bool looksLikeTimeText(const char* text, uint32_t length);
/* Length at least 11, ':' at 13 and 16, and beyond 19 characters '.' at 19. */
bool looksLikeTimestampText(const char* text, uint32_t length);
/* Which parser a date/time text goes to.  A time text is recognised first, so that a time with
** a one-digit fraction ("13:14:15.5", exactly 10 characters) is never taken for a date. */
enum : int { DATETIME_TEXT_TIME = 1, DATETIME_TEXT_DATE = 2, DATETIME_TEXT_TIMESTAMP = 3, DATETIME_TEXT_OTHER = 4 };
int classifyDateTimeText(const char* text, uint32_t length);

/* ---- Julian day numbers (proleptic Gregorian; 0001-01-01 is 1,721,426) ---- */
int32_t dateToJulian(int32_t year, uint32_t month, uint32_t day);
/* The inverse, for every 32-bit number (years outside 1..9999 come out as such). */
void julianToDate(int32_t number, int32_t* year, uint32_t* month, uint32_t* day);

/* ---- intervals ---- */
/* Class and field mask of an interval code; 1 (nothing posted) outside 1-13. */
int intervalFields(int32_t code, uint32_t* intervalClass, uint32_t* mask);
/* The literal between single quotes of text (length bytes), e.g. INTERVAL '-3 04:05:06.25' DAY
** TO SECOND, into out for the code.  Syntax errors 22018, field overflows 22015. */
int parseIntervalText(int32_t code, const char* text, uint32_t length, SQL_INTERVAL_STRUCT* out);
/* Room formatIntervalLiteral needs (terminator included). */
constexpr uint32_t INTERVAL_LITERAL_MAX = 96;
/* "INTERVAL '...' QUALIFIER" for the code, NUL-terminated into out (INTERVAL_LITERAL_MAX bytes),
** *length without the terminator.  Out-of-range fields, nonzero cut fraction digits, a leading
** field wider than its precision or a negative scale: 22015; a code outside 1-13: HY000. */
int formatIntervalLiteral(int32_t code, const SQL_INTERVAL_STRUCT* value, char* out, uint32_t* length,
                          int32_t columnSize, int32_t scale);
/* An interval of one code as another of the same class (else 1, nothing posted).  The total is
** taken in 64 bits; a leading field beyond 4,294,967,295 is 22015; a remainder the target
** cannot hold is 01S07. */
int convertInterval(int32_t fromCode, const SQL_INTERVAL_STRUCT* from, int32_t toCode, SQL_INTERVAL_STRUCT* to);

/* ---- GUIDs ---- */
/* "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (length at least 37; the separators and the closing
** brace are not examined); 1 without a record on a bad digit, a short text or a missing brace. */
int parseGuidText(const char* text, uint32_t length, SQLGUID* out);
/* Upper case, 38 characters and a NUL into out (39 bytes).  Null out: HY000 and 1. */
int formatGuidText(const SQLGUID* guid, char* out);

#endif
