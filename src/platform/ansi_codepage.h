/*
** ansi_codepage: the stand-in for the Windows ANSI code page (GetACP).
**
** Linux has no process code page; the nearest thing is the character set of the locale the host
** program runs in.  So the ANSI code page is a setting whose default is the current locale's
** codeset (nl_langinfo(CODESET)) mapped to the Windows code page of the same encoding.  The host's
** locale is only read, never changed.
**
** Where the value comes from, first match wins:
**   1. PLAT_SetAnsiCodePage with a nonzero code page (tests, or a product setting);
**   2. the environment variable CRV_ANSI_CODEPAGE: a decimal Windows code page ("1252") or a
**      codeset name ("UTF-8", "ISO-8859-1", "CP1251");
**   3. the locale's codeset;
**   4. 1252, the code page Windows itself falls back to, when the codeset is not one we know.
** A code page given explicitly (1 or 2) is taken as it is, even when this table does not know it.
*/
#ifndef PLATFORM_ANSI_CODEPAGE_H
#define PLATFORM_ANSI_CODEPAGE_H

#include <cstdint>

struct PLAT_AnsiCodePage {
  uint32_t codePage;   /* Windows code page number: 1252, 65001, 20127, ... */
  int32_t ianaNumber;  /* its IANA MIBenum (2252, 106, 3, ...), -1 when this table lacks it */
  const char* name;    /* its IANA name ("windows-1252", "UTF-8", ...), null when unknown */
};

/* The name of the environment variable that overrides the locale. */
#define PLAT_ANSI_CODEPAGE_ENV "CRV_ANSI_CODEPAGE"

/* The ANSI code page as GetACP would give it. */
uint32_t PLAT_GetACP();

/* The ANSI code page with its IANA number and name. */
PLAT_AnsiCodePage PLAT_GetAnsiCodePage();

/* Fixes the ANSI code page for the whole process; 0 returns to the environment and locale. */
void PLAT_SetAnsiCodePage(uint32_t codePage);

/* Describes a Windows code page from this table; codePage kept, -1 and null when unknown. */
PLAT_AnsiCodePage PLAT_DescribeCodePage(uint32_t codePage);

/* The Windows code page of a codeset name (compared ignoring case, "-" and "_"); 0 when unknown. */
uint32_t PLAT_CodesetToCodePage(const char* codeset);

#endif
