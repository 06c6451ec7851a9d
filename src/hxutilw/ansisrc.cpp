// ansisrc: the ANSI code page setting as the platform gives it.
#include "hxutilw/ansisrc.h"

#include <cstdlib>
#include <cstring>

// Until the platform setting is available: the codeset named by the locale environment (never
// the process's own locale, which the host application owns).
uint32_t ansiSourceCodePage() {
  static const uint32_t codePage = [] {
    const char* names[] = {"LC_ALL", "LC_CTYPE", "LANG"};
    for (const char* name : names) {
      const char* value = std::getenv(name);
      if (value == nullptr || *value == 0) continue;
      const char* dot = std::strchr(value, '.');
      if (dot && (strncasecmp(dot + 1, "utf-8", 5) == 0 || strncasecmp(dot + 1, "utf8", 4) == 0)) return 65001u;
      return 1252u;
    }
    return 1252u;
  }();
  return codePage;
}
