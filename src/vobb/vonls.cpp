/*
** vonls: the ANSI code page's IANA name.  See vonls.h.
*/
#include "vobb/vonls.h"

#include <cstring>

#include "platform/ansi_codepage.h"
#include "vobb/glib.h"
#include "vobb/ianacs.h"

int VORNNLS_GetOsCodePageIanaName(char* buffer, size_t size, ERRLIB_ErrorStack* /*stack*/) {
  if (buffer == nullptr || size == 0) return 1;
  buffer[0] = '\0';
  /* The number is formatted whole before it is looked up: a number cut to a small buffer could
  ** name another code page. */
  char number[16];
  if (GLIB_SNPrintf(number, sizeof number, "%u", PLAT_GetACP()) < 0) return 1;
  const char* text = number;
  int32_t mibEnum = -1;
  IANACS_CharsetInfo info;
  if (IANACS_OsCodePageToNumber(number, &mibEnum) == 0 && mibEnum != -1 &&
      IANACS_GetCharsetInfo(mibEnum, &info) == 0) {
    text = info.name;
  }
  size_t length = strlen(text);
  if (length + 1 > size) return 1;
  memcpy(buffer, text, length + 1);
  return 0;
}
