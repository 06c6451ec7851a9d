/*
** ansi_codepage: the locale's codeset as a Windows code page.  See ansi_codepage.h.
*/
#include "platform/ansi_codepage.h"

#include <langinfo.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Finds the Windows code page that stands for the process's narrow-character encoding. PLAT_GetACP
// asks an explicit override first, then an environment setting, then the locale's codeset, and
// falls back to a fixed page. Codeset names are normalised and looked up in one table, which also
// supplies the IANA number and name for a page. The override is the only changing state kept here,
// and it is atomic; the environment and locale are read again on each call that gets that far.
struct CodePageRow {
  uint32_t codePage;
  int32_t ianaNumber;
  const char* name;
  /* Codeset spellings, normalised (upper case, no "-" or "_"), beyond the name itself. */
  const char* codesets[4];
};

/* The encodings a Linux locale can carry that have a Windows code page of the same bytes. */
const CodePageRow kRows[] = {
    {65001, 106, "UTF-8", {"UTF8"}},
    {20127, 3, "US-ASCII", {"ANSIX3.41968", "ANSIX3.41986", "ASCII", "646"}},
    {28591, 4, "ISO-8859-1", {"ISO88591", "LATIN1"}},
    {28592, 5, "ISO-8859-2", {"ISO88592", "LATIN2"}},
    {28593, 6, "ISO-8859-3", {"ISO88593", "LATIN3"}},
    {28594, 7, "ISO-8859-4", {"ISO88594", "LATIN4"}},
    {28595, 8, "ISO-8859-5", {"ISO88595"}},
    {28596, 9, "ISO-8859-6", {"ISO88596"}},
    {28597, 10, "ISO-8859-7", {"ISO88597"}},
    {28598, 11, "ISO-8859-8", {"ISO88598"}},
    {28599, 12, "ISO-8859-9", {"ISO88599", "LATIN5"}},
    {28603, 109, "ISO-8859-13", {"ISO885913"}},
    {28605, 111, "ISO-8859-15", {"ISO885915", "LATIN9"}},
    {1250, 2250, "windows-1250", {"CP1250"}},
    {1251, 2251, "windows-1251", {"CP1251"}},
    {1252, 2252, "windows-1252", {"CP1252"}},
    {1253, 2253, "windows-1253", {"CP1253"}},
    {1254, 2254, "windows-1254", {"CP1254"}},
    {1255, 2255, "windows-1255", {"CP1255"}},
    {1256, 2256, "windows-1256", {"CP1256"}},
    {1257, 2257, "windows-1257", {"CP1257"}},
    {1258, 2258, "windows-1258", {"CP1258"}},
    {20866, 2084, "KOI8-R", {}},
    {21866, 2088, "KOI8-U", {}},
    {932, 2024, "Windows-31J", {"SHIFTJIS", "SJIS", "CP932"}},
    {51932, 18, "EUC-JP", {"EUCJP"}},
    {936, 113, "GBK", {"CP936"}},
    {51936, 2025, "GB2312", {"EUCCN"}},
    {54936, 114, "GB18030", {}},
    {949, 36, "KS_C_5601-1987", {"CP949", "UHC"}},
    {51949, 38, "EUC-KR", {"EUCKR"}},
    {950, 2026, "Big5", {"BIG5", "CP950"}},
    {874, 2259, "TIS620", {"TIS620", "CP874"}},
    {437, 2011, "IBM437", {"CP437"}},
    {850, 2009, "IBM850", {"CP850"}},
    {852, 2010, "IBM852", {"CP852"}},
    {866, 2086, "IBM866", {"CP866"}},
};

// Used when the locale's codeset has no row in the table.
constexpr uint32_t kFallbackCodePage = 1252;

// Zero means that no override is set, so page 0 itself cannot be forced.
std::atomic<uint32_t> gOverride{0};

/* Upper case without "-" and "_", so "utf8", "UTF-8" and "Utf_8" compare equal. */
void normalise(const char* text, char* out, size_t size) {
  size_t used = 0;
  // One byte is kept back for the terminator, and longer text is cut to fit. "ANSI_X3.4-1968"
  // becomes "ANSIX3.41968"; dots stay, so the table's spellings must keep them too.
  for (; *text != '\0' && used + 1 < size; ++text) {
    if (*text == '-' || *text == '_') continue;
    out[used++] = static_cast<char>(toupper(static_cast<unsigned char>(*text)));
  }
  out[used] = '\0';
}

/* A decimal code page without sign, spaces or trailing characters; 0 when the text is not one. */
uint32_t parseCodePage(const char* text) {
  // strtoul would accept leading spaces and a sign, so the first character has to be a digit.
  if (*text < '0' || *text > '9') return 0;
  errno = 0;
  char* end = nullptr;
  unsigned long value = strtoul(text, &end, 10);
  // Rejects overflow, trailing characters and values above 65535: "1252" gives 1252, while "1252x"
  // and "70000" give 0.
  if (errno != 0 || *end != '\0' || value > 0xFFFFu) return 0;
  return static_cast<uint32_t>(value);
}

}  // namespace

uint32_t PLAT_CodesetToCodePage(const char* codeset) {
  if (codeset == nullptr) return 0;
  char wanted[64];
  normalise(codeset, wanted, sizeof wanted);
  // Text made only of dashes and underscores normalises to nothing and names no codeset.
  if (wanted[0] == '\0') return 0;
  for (const CodePageRow& row : kRows) {
    char name[64];
    normalise(row.name, name, sizeof name);
    if (strcmp(name, wanted) == 0) return row.codePage;
    for (const char* alias : row.codesets) {
      // Unused alias slots are null. Aliases are compared as stored, so a new one must be entered
      // already normalised or it will never match.
      if (alias != nullptr && strcmp(alias, wanted) == 0) return row.codePage;
    }
  }
  return 0;
}

// An unknown page keeps its number but gets -1 and a null name, so callers must check the name
// before using it.
PLAT_AnsiCodePage PLAT_DescribeCodePage(uint32_t codePage) {
  for (const CodePageRow& row : kRows) {
    if (row.codePage == codePage) return {row.codePage, row.ianaNumber, row.name};
  }
  return {codePage, -1, nullptr};
}

uint32_t PLAT_GetACP() {
  // Relaxed order is enough because the number stands alone and publishes no other data.
  uint32_t fixed = gOverride.load(std::memory_order_relaxed);
  if (fixed != 0) return fixed;
  const char* setting = getenv(PLAT_ANSI_CODEPAGE_ENV);
  if (setting != nullptr && *setting != '\0') {
    // A number is tried before a name, and it is accepted even if the table has no row for it. A
    // setting that is neither is ignored, and the locale decides.
    uint32_t codePage = parseCodePage(setting);
    if (codePage == 0) codePage = PLAT_CodesetToCodePage(setting);
    if (codePage != 0) return codePage;
  }
  /* The calling thread's locale: a host that never called setlocale is in "C" (US-ASCII). */
  uint32_t codePage = PLAT_CodesetToCodePage(nl_langinfo(CODESET));
  return codePage != 0 ? codePage : kFallbackCodePage;
}

PLAT_AnsiCodePage PLAT_GetAnsiCodePage() { return PLAT_DescribeCodePage(PLAT_GetACP()); }

// Takes effect on the next PLAT_GetACP call in any thread. Passing 0 removes the override; the
// number is not checked against the table.
void PLAT_SetAnsiCodePage(uint32_t codePage) { gOverride.store(codePage, std::memory_order_relaxed); }
