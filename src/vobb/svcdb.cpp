/*
** svcdb: getservbyport_r with a buffer that grows (bounded) while the entry does not fit.
*/
#include "vobb/svcdb.h"

#include <netdb.h>

#include <cerrno>
#include <vector>

#include "vobb/memmgr.h"

int SVCDB_NameByPort(uint32_t portNetworkOrder, const char* protocol, char** name, int* systemError,
                     ERRLIB_ErrorStack* stack) {
  int ignored = 0;
  if (systemError == nullptr) systemError = &ignored;
  *systemError = 0;
  if (name == nullptr || protocol == nullptr) {
    *systemError = EINVAL;
    return 1;
  }
  *name = nullptr;
  // An entry with many aliases needs more room; 1 MiB is far beyond any real one.
  for (size_t size = 4096; size <= (1u << 20); size *= 4) {
    std::vector<char> buffer;
    try {
      buffer.resize(size);
    } catch (...) {
      *systemError = ENOMEM;
      return 1;
    }
    servent entry{};
    servent* result = nullptr;
    int code = getservbyport_r(static_cast<int>(portNetworkOrder & 0xFFFFu), protocol, &entry, buffer.data(),
                               buffer.size(), &result);
    if (code == ERANGE) continue;
    if (code != 0 || result == nullptr || result->s_name == nullptr) {
      *systemError = code != 0 ? code : ENOENT;
      return 1;
    }
    char* copy = MMFLAT_STRDUP(result->s_name, stack);
    if (copy == nullptr) return -1;
    *name = copy;
    return 0;
  }
  *systemError = ERANGE;
  return 1;
}
