/*
** ansisrc: where the framework reads the ANSI code page setting from (the platform layer's
** stand-in for the Windows ANSI code page).
*/
#ifndef HXUTILW_ANSISRC_H
#define HXUTILW_ANSISRC_H

#include <cstdint>

uint32_t ansiSourceCodePage();

#endif
