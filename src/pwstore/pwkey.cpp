/*
** pwkey: reads the driver's stored-password key setting through the same read-only ini back end
** the driver's client core reads that file with, so both see the same value.
*/
#include "pwstore/pwkey.h"

#include <sys/stat.h>

#include "driver/drvglue.h"
#include "vobb/errlib.h"
#include "vobb/rsciro.h"
#include "vobb/rscmgr.h"

std::string pwDriverIniFor(const std::string& driverLibrary) {
  if (driverLibrary.empty()) return std::string();
  std::string base = driverLibrary;
  static const std::string kSuffix = ".so";
  const size_t slash = base.rfind('/');
  const size_t nameLength = slash == std::string::npos ? base.size() : base.size() - slash - 1;
  if (nameLength > kSuffix.size() && base.compare(base.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0)
    base.resize(base.size() - kSuffix.size());
  return base + ".ini";
}

bool pwStoredPasswordKey(const std::string& driverIni, std::string& key, std::string& why) {
  key = DRV_STORED_PASSWORD_DEFAULT_KEY;
  struct stat info;
  if (driverIni.empty() || stat(driverIni.c_str(), &info) != 0) return true;  // no file: the driver's default
  ERRLIB_ErrorStack* stack = nullptr;
  if (ERRLIB_ErrorStack_Create(&stack) != 0) {
    why = "out of memory";
    return false;
  }
  RSC_Handle* handle = nullptr;
  bool ok = false;
  char value[64] = {};
  if (RSC_IRO_AllocHandle(&handle, driverIni.c_str(), stack) != 0 || RSC_Handle_Open(handle, 1, stack) != 0) {
    why = "the driver's settings file " + driverIni + " could not be read";
  } else if (RSC_Key_GetValue(handle, "StoredPassword", "Key", RSC_TYPE_STRING, value, sizeof value, "", stack) != 0) {
    ERRLIB_Error* last = nullptr;
    ok = ERRLIB_ErrorStack_PeekLast(stack, &last) == 0 && last != nullptr && last->Origin == ERRLIB_ORIGIN_CONFIG &&
         (last->Id == RSC_ERR_NO_SECTION || last->Id == RSC_ERR_NO_KEY);
    if (!ok) why = "the [StoredPassword] Key of " + driverIni + " could not be read";
  } else if (value[0] == '\0') {
    ok = true;
  } else {
    std::string text = value;
    ok = text.size() == 7;
    for (char c : text) ok = ok && c >= 'A' && c <= 'Z';
    if (ok) key = text;
    else why = "the [StoredPassword] Key of " + driverIni + " is not seven upper-case letters";
  }
  if (handle != nullptr) RSC_Handle_Free(handle, stack);
  ERRLIB_ErrorStack_Destroy(stack);
  return ok;
}
