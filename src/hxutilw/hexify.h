/*
** hexify: bytes to upper-case hexadecimal text and back (binary data shown as characters).
** Parsing posts 2708 "Invalid hexadecimal character found during conversion." and returns 1 on a
** character that is no hex digit.
*/
#ifndef HXUTILW_HEXIFY_H
#define HXUTILW_HEXIFY_H

#include <cstdint>

constexpr uint16_t RT_MSG_INVALID_HEX = 2708;

/* Two digits per byte, high nibble first; target may equal source (it then needs 2*count bytes).
** Returns 2*count, the bytes written. */
uint32_t bytesToHexA(char* target, const void* source, uint32_t count);
/* The same into UTF-16 units; returns 4*count, the bytes written. */
uint32_t bytesToHexW(char16_t* target, const void* source, uint32_t count);
/* Reads count characters; an odd last digit becomes the high nibble of a last byte. */
int hexToBytesA(void* target, const char* source, uint32_t count);
/* The same over UTF-16 units; NUL units are skipped. */
int hexToBytesW(void* target, const char16_t* source, uint32_t count);

#endif
