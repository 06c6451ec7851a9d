/*
** convert: decimal text to integers and integers to decimal text, the only number parsing and
** formatting of the framework (it never uses the C runtime's).  A parser returns 0 with the value
** stored, or 1 after posting 2701 "Number too large: %s1" or 2702 "Number contains an invalid
** character: %s1" on the thread's current diagnostic list, with the failing text as argument.
** A formatter writes no terminator unless its name ends in Z and returns the characters written,
** or 0 (writing nothing) when the buffer is too small.
*/
#ifndef HXUTILW_CONVERT_H
#define HXUTILW_CONVERT_H

#include <cstdint>

constexpr uint16_t RT_MSG_NUMBER_TOO_LARGE = 2701;
constexpr uint16_t RT_MSG_NUMBER_INVALID_CHAR = 2702;

int textToU32W(const char16_t* text, uint32_t* out);
int textToI32W(const char16_t* text, int32_t* out);
int textToU16W(const char16_t* text, uint16_t* out);
int textToU64A(const char* text, uint64_t* out);
int textToU32A(const char* text, uint32_t* out);  // out may be null: a pure check
int textToU32NA(const char* text, uint16_t count, uint32_t* out);
int textToU64NA(const char* text, uint16_t count, uint64_t* out);
int textToU16NA(const char* text, uint16_t count, uint16_t* out);

uint32_t u32ToTextA(char* buffer, uint32_t size, uint32_t value);
uint32_t u32ToTextW(char16_t* buffer, uint32_t size, uint32_t value);
uint32_t i32ToTextA(char* buffer, uint32_t size, int32_t value);
uint32_t i32ToTextW(char16_t* buffer, uint32_t size, int32_t value);
uint32_t u64ToTextA(char* buffer, uint32_t size, uint64_t value);
uint32_t u64ToTextW(char16_t* buffer, uint32_t size, uint64_t value);
uint32_t i64ToTextA(char* buffer, uint32_t size, int64_t value);
uint32_t i64ToTextW(char16_t* buffer, uint32_t size, int64_t value);
/* Into a buffer of 32 bytes or units, terminated. */
uint32_t u32ToTextZA(char* buffer, uint32_t value);
uint32_t u64ToTextZA(char* buffer, uint64_t value);
uint32_t i64ToTextZA(char* buffer, int64_t value);
uint32_t u32ToTextZW(char16_t* buffer, uint32_t value);
/* Into a buffer of at least 6 bytes, terminated. */
uint32_t u16ToTextZA(char* buffer, uint16_t value);
uint32_t i32ToTextZW(char16_t* buffer, int32_t value);

#endif
