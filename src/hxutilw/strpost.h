/*
** strpost: how the string, number, container and sort modules post their failures on the
** thread's current diagnostic list (raised by message id, the failing text as argument %s1).
*/
#ifndef HXUTILW_STRPOST_H
#define HXUTILW_STRPOST_H

#include <cstdint>

#include "hxutilw/rtencoding.h"

void strPostMessage(uint16_t messageId);
void strPostMessageArgW(uint16_t messageId, const char16_t* arg, uint32_t length);
void strPostMessageArgA(uint16_t messageId, const char* arg, uint32_t length);
/* 2737 with SQLSTATE 01004 (state id and explicit state both set). */
void strPostConversionFailed();

#endif
