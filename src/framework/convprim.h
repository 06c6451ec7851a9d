/*
** convprim: the small routines the value and date/time converters share: SQLSTATE ids they
** raise, the calendar's bounds as day numbers and a locale-independent decimal-to-double
** reader.  Internal to the conversion layer (namespace convprim); the primitives of valueprim.h
** do the rest.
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
int convFail(uint16_t stateId);
int convWarn(uint16_t stateId);

/* The calendar's first and last days as Julian day numbers. */
constexpr int64_t kJulianOfYear1 = 1721426;
constexpr int64_t kJulianOf9999_12_31 = 5373484;

/* Reads sign, digits (count <= 40) and a point position as a double, correctly rounded and
** independent of the process locale. */
double digitsToDouble(int negative, const char* digits, uint32_t count, int32_t point);

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace convprim

#endif
