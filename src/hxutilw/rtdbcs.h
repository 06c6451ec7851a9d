/*
** rtdbcs: character classes and stepping of narrow text.  For the ANSI code page a lead byte of a
** double-byte code page starts a two-byte character; for UTF-8 the first byte gives the size.
** Classification of bytes above 0x7F follows the ANSI code page's character for that byte, so
** it never depends on (or changes) the host process's C locale.
*/
#ifndef HXUTILW_RTDBCS_H
#define HXUTILW_RTDBCS_H

#include <cstdint>

#include "hxutilw/rtencoding.h"

int dbcsIsLeadByte(const char* p);
uint32_t charSizeA(const char* p, RtEncodingKind kind);
const char* charNextA(const char* p, RtEncodingKind kind);
uint32_t charNextIndexA(const char* text, uint32_t offset, RtEncodingKind kind);
const char* charPrevA(const char* start, const char* p, RtEncodingKind kind);
uint32_t charPrevIndexA(const char* text, uint32_t offset, RtEncodingKind kind);
const char* strLastCharA(const char* text, RtEncodingKind kind);
uint32_t strCharCountA(const char* text, RtEncodingKind kind);
int dbcsIsSpace(const char* p);
int charIsSpaceAtA(const char* text, uint32_t offset);
const char* strSkipSpaceA(const char* text, RtEncodingKind kind);
int charIsAlphaA(const char* p, RtEncodingKind kind);
int charIsAlnumA(const char* p, RtEncodingKind kind);
/* Upper case of one byte in the ANSI code page (bytes without a single-byte upper case stay). */
char charUpperByteA(char byte);

#endif
