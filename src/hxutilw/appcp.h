/*
** appcp: the application code page, the IANA number of the narrow text an application exchanges.
** Sources, first that gives a value: IANAAPPCODEPAGE or IACP in the connection string (the first
** one wins at once); APPCODEPAGE or ACP there (mapped, the last one wins); IANAAppCodePage, then
** AppCodePage (mapped) in the data source's section of ODBC.INI, in the "ODBC" section of
** ODBC.INI, in the "ODBC" section of ODBCINST.INI; the ANSI code page; windows-1252 (2252).
**
** The connection-string scan steps item by item (to the next ';'), and a braced value
** (PWD={x;IACP=106}) is one value: nothing inside it is taken for a keyword.  A number that does
** not fit 32 bits counts as absent.
*/
#ifndef HXUTILW_APPCP_H
#define HXUTILW_APPCP_H

#include <cstdint>

/* The ini marker of a missing integer value. */
constexpr int32_t RT_INI_INT_MISSING = -666666;

/* The application code page of a UTF-16 connection string of length units.  dsnName (may be
** null) receives the DSN value the scan captured, as UTF-8, or null; release it with
** releaseDsnName. */
int32_t resolveConnectAppCodePage(const char16_t* connectString, uint32_t length, char** dsnName);
/* From the ini files (for the DSN when given) and the system. */
int32_t resolveAppCodePage(const char* dsnName);
/* The code page named in the connection string, or RT_IANA_NONE.  dsnName as above (UTF-16). */
int32_t scanConnectStringCodePage(const char16_t* connectString, uint32_t length, char16_t** dsnName);
/* 1 when the whole keyword stands at text (each unit its upper- or lower-case form). */
int matchConnectKeyword(const char16_t* text, const char16_t* end, const char16_t* upper, const char16_t* lower);
/* After a keyword: blanks, '=', blanks, an optional '-', digits up to ';', the end or another
** character.  An empty value gives 0; a missing '=' or value, or a number beyond 32 bits,
** RT_IANA_NONE.  *position is left where the value stopped. */
int32_t parseConnectNumber(const char16_t** position, const char16_t* end);
void releaseDsnName(void* name);

#endif
