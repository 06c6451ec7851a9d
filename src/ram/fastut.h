/*
** fastut: the framework's byte primitives.  None allocates and none reports anything; callers
** have checked their lengths.  Copies and compares go by the widest word both addresses allow.
** Comparisons treat bytes as unsigned and return -1, 0 or 1.
*/
#ifndef RAM_FASTUT_H
#define RAM_FASTUT_H

#include <cstddef>
#include <cstdint>

/* n bytes; the ranges must not overlap. */
void fastMemCopy(void* target, const void* source, size_t n);
/* n bytes copied forward (first byte first). */
void copyMemory(void* target, const void* source, size_t n);
/* n bytes copied last byte first: serves overlapping moves towards higher addresses. */
void fastMemCopyBackward(void* target, const void* source, size_t n);
/* Exchanges the contents of two non-overlapping ranges. */
void fastMemSwap(void* a, void* b, size_t n);
void fastMemSet(void* target, int byte, size_t n);
void fastMemZero(void* target, size_t n);
/* count 32-bit words. */
void fastDwordZero(void* target, size_t count);
int16_t fastMemCompare(const void* a, const void* b, size_t n);
/* 1 when equal (also for n = 0), else 0. */
int fastMemEqual(const void* a, const void* b, size_t n);
size_t fastStrLen(const char* text);
/* Copies with the terminator; returns the address of the copied terminator. */
char* fastStrCopy(char* target, const char* source);
/* Appends source to the NUL-terminated target; returns target. */
char* fastStrCat(char* target, const char* source);
int16_t fastStrCompare(const char* a, const char* b);

#endif
