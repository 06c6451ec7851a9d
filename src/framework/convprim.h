/*
** convprim: the small routines the value and date/time converters share: SQLSTATE ids they
** raise, Julian day numbers, the calendar check, decimal digits of a double rounded half up on
** its exact decimal expansion, a locale-independent decimal-to-double reader, and the fixed-width
** digit writers.  Internal to the conversion layer (namespace convprim).
*/
#ifndef FRAMEWORK_CONVPRIM_H
#define FRAMEWORK_CONVPRIM_H

#include <cstdint>

namespace convprim {

/* SQLSTATE ids of the string table. */
enum : uint16_t {
  kState01S07 = 14,
  kState22001 = 32,
  kState22003 = 34,
  kState22007 = 36,
  kState22008 = 37,
  kState22015 = 40,
  kState22018 = 41,
  kStateHY000 = 60,
};

/* Records the error (or warning) by SQLSTATE id and returns 1 (0 for a warning). */
int fail(uint16_t stateId);
int warn(uint16_t stateId);

/* Day 1 of year 1 is 1,721,426 (proleptic Gregorian). */
constexpr int64_t kJulianOfYear1 = 1721426;
constexpr int64_t kJulianOf9999_12_31 = 5373484;
int64_t dateToJulian(int32_t year, int32_t month, int32_t day);
/* Exact inverse for day numbers from kJulianOfYear1 on. */
void julianToDate(int64_t julian, int32_t* year, int32_t* month, int32_t* day);
/* 0 when the date exists (year 1..9999, or -9999..9999 without 0 when negative years are
** allowed); no record. */
int dateIsValid(int32_t year, int32_t month, int32_t day, int negativeYears);

/* The decimal digits of a finite value, rounded half up to `significant` digits on its exact
** decimal expansion, trailing zeros removed: value = 0.digits x 10^point.  Returns the digit
** count (at least 1; zero gives "0" with point 1). */
uint32_t doubleDigits(double value, uint32_t significant, char* digits, int32_t* point);
/* Reads sign, digits (count <= 40) and a point position as a double, correctly rounded and
** independent of the process locale. */
double digitsToDouble(int negative, const char* digits, uint32_t count, int32_t point);

/* Fixed-width writers: zero-padded, asterisks when the value needs more places. */
void formatDigits(char* out, uint32_t width, uint64_t value);

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace convprim

#endif
