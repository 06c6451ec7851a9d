/*
** hxwchar: conversion of text between code pages through a UTF-16 pivot, in pieces of a fixed
** local buffer, so text of any length converts without allocation.
**
** Each routine takes (target, targetSize, source, sourceLength, out written, out consumed,
** converters) and returns a conversion status of ucnvconv (0 success, 1 truncated, 2 lossy,
** 4 failed, 5 tables, 6 no converter).  A null target, a targetSize of 0 or a null source gives 4.
** Output is cut only between whole characters; written counts the bytes put into the target,
** consumed the source bytes of exactly the characters written (four for a character outside the
** BMP in UTF-8).  A terminator follows the output when room is left.  The converters are reset
** in both directions first.
*/
#ifndef HXUTILW_HXWCHAR_H
#define HXUTILW_HXWCHAR_H

#include <unicode/ucnv.h>

#include <cstdint>

constexpr uint32_t RT_PIVOT_UNITS = 2000;

/* With asciiCopy, a leading run of bytes below 0x80 is copied without ICU (both code pages must
** pass ASCII through unchanged). */
int convertViaPivot(char* target, uint32_t targetSize, const char* source, uint32_t sourceLength,
                    uint32_t* written, uint32_t* consumed, UConverter* from, UConverter* to, bool asciiCopy);
int convertToUtf8ViaPivot(char* target, uint32_t targetSize, const char* source, uint32_t sourceLength,
                          uint32_t* written, uint32_t* consumed, UConverter* from, UConverter* utf8);
int convertFromUtf8ViaPivot(char* target, uint32_t targetSize, const char* source, uint32_t sourceLength,
                            uint32_t* written, uint32_t* consumed, UConverter* utf8, UConverter* to);
int convertCodePageViaPivot(char* target, uint32_t targetSize, const char* source, uint32_t sourceLength,
                            uint32_t* written, uint32_t* consumed, UConverter* from, UConverter* to);
/* consumed counts UTF-16 units. */
int convertFromUtf16ViaIcu(char* target, uint32_t targetSize, char16_t* source, uint32_t units, uint32_t* written,
                           uint32_t* consumed, UConverter* to, int swap);
/* units -3 (SQL_NTS): NUL-terminated.  length receives the bytes produced, consumedUnits (may
** be null) the units they came from.  An unpaired surrogate fails (4). */
int utf16ToUtf8(char* target, uint32_t targetSize, char16_t* source, int32_t units, uint32_t* length, int swap,
                uint32_t* consumedUnits);

/* The UTF-8 bytes of one code point (below 0x110000) into out; their count (1 to 4). */
uint32_t utf8EncodeCodePoint(uint32_t cp, char out[4]);

/* Swaps the bytes of every unit; target may equal source. */
void wcharSwapBytes(char16_t* target, const char16_t* source, uint32_t units);
uint32_t wcharStrLen(const char16_t* text);
/* length when the UTF-8 text ends on a whole character, else 0 (see the rules in the source). */
uint32_t utf8CompleteLength(const char* text, uint32_t length);

#endif
