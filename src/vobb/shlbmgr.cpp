/*
** shlbmgr: shared libraries over dlopen/dlsym/dlclose.
**
** dlopen reports its failures only as text, so the cause is taken from the file itself where
** the path names one (stat and access) and otherwise from the loader's message, and expressed
** as the errno value of the origin-1 record; the loader's message goes into its Description.
*/
#include "vobb/shlbmgr.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

void pushSystem(ERRLIB_ErrorStack* stack, int code, const char* call, const char* function, const std::string& text) {
  ERRLIB_PUSH(stack, code, ERRLIB_ORIGIN_OS, text.empty() ? nullptr : text.c_str(), call, function, nullptr);
}

int own(ERRLIB_ErrorStack* stack, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_SHLIB, nullptr, function, nullptr, nullptr);
  return 1;
}

std::string loaderMessage(const char* fallback) {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string(fallback);
}

bool mentions(const std::string& text, const char* what) {
  return text.find(what) != std::string::npos;
}

int causeFromMessage(const std::string& text) {
  if (mentions(text, "No such file or directory")) return ENOENT;
  if (mentions(text, "Not a directory")) return ENOTDIR;
  if (mentions(text, "Permission denied")) return EACCES;
  if (mentions(text, "invalid ELF header") || mentions(text, "file too short") || mentions(text, "wrong ELF class") ||
      mentions(text, "ELF file") || mentions(text, "Is a directory") || mentions(text, "cannot dynamically load") ||
      mentions(text, "not a dynamic"))
    return ENOEXEC;
  return EINVAL;
}

int causeOf(const char* path, const std::string& text) {
  if (std::strchr(path, '/') != nullptr) {
    struct stat info;
    if (stat(path, &info) != 0) return errno;
    if (!S_ISREG(info.st_mode)) return ENOEXEC;
    if (access(path, R_OK) != 0) return errno;
  }
  return causeFromMessage(text);
}

int32_t idFor(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return SHLB_ERR_NOT_FOUND;
    case ENOEXEC:
      return SHLB_ERR_NOT_LOADABLE;
    case EACCES:
    case EPERM:
      return SHLB_ERR_NO_ACCESS;
    default:
      return SHLB_ERR_FAILED;
  }
}

}  // namespace

int SHLBLoad(const char* path, SHLB_Handle* handle, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SHLBLoad";
  if (handle == nullptr) return own(stack, SHLB_ERR_FAILED, kFn);
  *handle = nullptr;
  /* dlopen of a null or empty name gives the main program, which no caller means. */
  if (path == nullptr || *path == '\0') {
    pushSystem(stack, ENOENT, "dlopen", kFn, "no library path given");
    return own(stack, SHLB_ERR_NOT_FOUND, kFn);
  }
  dlerror();
  void* loaded = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (loaded != nullptr) {
    *handle = loaded;
    return 0;
  }
  std::string text = loaderMessage("dlopen failed");
  int code = causeOf(path, text);
  pushSystem(stack, code, "dlopen", kFn, text);
  return own(stack, idFor(code), kFn);
}

int SHLBGetEntryPoint(SHLB_Handle* handle, const char* name, void** address, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SHLBGetEntryPoint";
  if (address != nullptr) *address = nullptr;
  /* A null handle would make dlsym search every loaded object. */
  if (handle == nullptr || *handle == nullptr || name == nullptr || address == nullptr) {
    pushSystem(stack, EINVAL, "dlsym", kFn, "no library handle, entry-point name or result");
    return own(stack, SHLB_ERR_FAILED, kFn);
  }
  dlerror();
  void* found = dlsym(*handle, name);
  const char* failure = dlerror();
  if (failure != nullptr || found == nullptr) {
    pushSystem(stack, ENOENT, "dlsym", kFn, failure != nullptr ? failure : "entry point has a null address");
    return own(stack, SHLB_ERR_FAILED, kFn);
  }
  *address = found;
  return 0;
}

int SHLBUnload(SHLB_Handle* handle, ERRLIB_ErrorStack* stack) {
  static const char kFn[] = "SHLBUnload";
  if (handle == nullptr || *handle == nullptr) {
    pushSystem(stack, EINVAL, "dlclose", kFn, "no library handle");
    return own(stack, SHLB_ERR_FAILED, kFn);
  }
  dlerror();
  if (dlclose(*handle) != 0) {
    pushSystem(stack, EINVAL, "dlclose", kFn, loaderMessage("dlclose failed"));
    return own(stack, SHLB_ERR_FAILED, kFn);
  }
  *handle = nullptr;
  return 0;
}
