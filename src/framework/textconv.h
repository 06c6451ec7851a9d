/*
** textconv: text between code pages in the conversions of values, SQL text and option values.
** Code pages are IANA numbers (106 UTF-8, 1013 UTF-16BE, 1014 UTF-16LE, 1015 UTF-16 with byte
** order mark); the work runs over ICU converters taken from, and always given back to, a
** converter cache (hxutilw/ucnvconv).
**
** Which cache: a statement of a THREADSAFE connection converts through its own; under
** THREADPERCONNECTION and THREADPERDRIVER every statement uses the connection's, and the
** connection's own operations (fromUtf16, toUtf16) always do.  The cache pools converters under
** a lock of its own, and a converter it hands out belongs to one conversion until it is given
** back, so statements of one connection may convert on several threads at once.
**
** Unmappable characters follow the cache's mode (REPORTCODEPAGECONVERSIONERRORS): 0 substitute
** silently, 1 fail (HY000, 2737), 2 substitute and warn once per conversion (01000, 2736).
** A cut output is not an error here: the truncated flag tells, and the callers decide.
*/
#ifndef FRAMEWORK_TEXTCONV_H
#define FRAMEWORK_TEXTCONV_H

#include <cstdint>

#include "hxutilw/ucnvconv.h"

/* Converts without terminator.  The same code page is copied as bytes (a shorter target is cut
** anywhere); UTF-16 to the other UTF-16 order is byte-swapped at whole units; otherwise through
** ICU, an incomplete trailing character of the source left unconverted.  *length: bytes
** written.  0 (a cut sets *truncated), or 1 after posting. */
int convertCodePage(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                    void* target, uint32_t targetSize, uint32_t* length, int* truncated, IcuConverterCache* cache);

/* Converts, never cutting inside a character, and always terminates (2 bytes for UTF-16, else
** the target's smallest character size) when the target holds a terminator.  *fullLength: with
** wantFullLength the bytes the whole source needs in the target code page (no terminator), else
** the bytes converted.  written (may be null): the bytes converted before the terminator.
** 0 (a cut sets *truncated), or 1 after posting. */
int convertTextBounded(int32_t sourceCodePage, const void* source, uint32_t sourceLength, int32_t targetCodePage,
                       void* target, uint32_t targetSize, int wantFullLength, uint32_t* fullLength, int* truncated,
                       IcuConverterCache* cache, uint32_t* written = nullptr);

/* The number of characters (code points; a surrogate pair counts once) of length bytes in the
** code page.  0, or 1 after posting the ICU status with " Unable to count the number of
** characters." appended. */
int countTextCharacters(const void* data, uint32_t length, int32_t codePage, uint32_t* count,
                        IcuConverterCache* cache);

/* Bytes of the largest character of a code page, from the cache. */
int32_t cacheMaxCharBytes(IcuConverterCache* cache, int32_t iana);

#endif
