/*
** ansicp: the process's ANSI code page as the framework's narrow text sees it.  The code page
** number comes from the platform's ANSI-code-page setting; conversions, lead bytes, single-byte
** upper-casing and classification are done over ICU's converter of that code page.
*/
#ifndef HXUTILW_ANSICP_H
#define HXUTILW_ANSICP_H

#include <cstdint>

/* The Windows code-page number of the ANSI code page (65001 for UTF-8). */
uint32_t ansiCodePage();
/* Sets the platform's ANSI code page for the whole process (0 returns to the environment and
** locale) and makes the framework read it anew. */
void ansiSetCodePageOverride(uint32_t codePage);

/* True when byte starts a two-byte character of the ANSI code page (never for UTF-8). */
bool ansiIsLeadByte(unsigned char byte);
/* Upper case of a single byte, unchanged when it has none that is a single byte. */
unsigned char ansiUpperByte(unsigned char byte);
/* Letter test of a single-byte character. */
bool ansiIsAlphaByte(unsigned char byte);

/* Converts count bytes of ANSI text into at most capacity units; the number of units, or -1 when
** the text does not fit or cannot be converted. */
int32_t ansiToUtf16(const char* source, uint32_t count, char16_t* target, uint32_t capacity);
/* Converts count units into at most capacity bytes of ANSI text; characters the code page lacks
** become its substitution character.  The number of bytes, or -1 when they do not fit or the
** text is not valid UTF-16. */
int32_t utf16ToAnsi(const char16_t* source, uint32_t count, char* target, uint32_t capacity);

#endif
