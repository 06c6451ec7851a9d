/*
** vonls: national-language support: the IANA name of the machine's ANSI code page, which the
** client core uses as the local side of its transliterators.
*/
#ifndef VOBB_VONLS_H
#define VOBB_VONLS_H

#include <cstddef>

#include "vobb/errlib.h"

/* Writes the IANA name of the ANSI code page (platform/ansi_codepage.h) into buffer, or the bare
** code page number ("1361") when it has no name; the converter factory accepts both.  Result 0;
** 1 when the buffer is null or too small for the text and its terminator (the buffer is then
** left empty when size is not 0).  Pushes no record. */
int VORNNLS_GetOsCodePageIanaName(char* buffer, size_t size, ERRLIB_ErrorStack* stack);

#endif
