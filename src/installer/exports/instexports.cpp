/*
** The custom actions as the installer calls them: each takes the session handle and answers a
** 32-bit result.  Nothing may escape as an exception into the installer.
*/
#include <cstdint>

#include "installer/instactions.h"

#define INST_EXPORT extern "C" __attribute__((visibility("default")))

INST_EXPORT uint32_t PauseInstall(PLAT_MSIHANDLE install) { return instPauseInstall(install); }

INST_EXPORT uint32_t CheckServiceStatus(PLAT_MSIHANDLE install) {
  try {
    return instCheckServiceStatus(install);
  } catch (...) {
    return 0;
  }
}

/* The agent's package calls the same check under its own name. */
INST_EXPORT uint32_t CheckAgentStatus(PLAT_MSIHANDLE install) __attribute__((alias("CheckServiceStatus")));

INST_EXPORT uint32_t WriteToSystem32(PLAT_MSIHANDLE install) {
  try {
    return instWriteToSystem32(install);
  } catch (...) {
    return 0;
  }
}
