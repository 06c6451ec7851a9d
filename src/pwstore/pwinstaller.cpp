/*
** pwinstaller: libodbcinst's entry points by name.  The signatures are unixODBC's (BOOL is int,
** WORD unsigned short, DWORD unsigned int, RETCODE short on 64-bit Linux).  The file-name
** helpers are unixODBC's own and may be missing from another installer library; the path then
** follows the same environment rules unixODBC documents (ODBCINI, ODBCSYSINI).
*/
#include "pwstore/pwinstaller.h"

#include <dlfcn.h>

#include <cstdlib>
#include <vector>

#include "hxutilw/profile.h"

namespace {

constexpr const char* kOdbcIni = "ODBC.INI";
constexpr const char* kOdbcInstIni = "ODBCINST.INI";
constexpr short kNoMoreErrors = 100;

template <typename Fn>
bool bind(void* library, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(dlsym(library, name));
  return fn != nullptr;
}

}  // namespace

// The library stays loaded until the process ends: libodbcinst keeps a value cache it never
// frees, which would show as lost memory once its module is unmapped.
PwInstaller::~PwInstaller() = default;

bool PwInstaller::load() {
  library_ = dlopen(RT_ODBC_INSTALLER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (library_ == nullptr) {
    const char* error = dlerror();
    why_ = std::string("the ODBC installer library ") + RT_ODBC_INSTALLER_LIBRARY +
           " could not be loaded: " + (error != nullptr ? error : "unknown reason");
    return false;
  }
  if (!bind(library_, "SQLSetConfigMode", setConfigMode_) ||
      !bind(library_, "SQLGetPrivateProfileString", getString_) ||
      !bind(library_, "SQLWritePrivateProfileString", writeString_) ||
      !bind(library_, "SQLInstallerError", installerError_)) {
    why_ = std::string("the ODBC installer library ") + RT_ODBC_INSTALLER_LIBRARY +
           " lacks the profile functions this program needs";
    return false;
  }
  bind(library_, "_odbcinst_UserINI", userIni_);
  bind(library_, "_odbcinst_SystemINI", systemIni_);
  return true;
}

bool PwInstaller::setMode(Mode mode) { return setConfigMode_(static_cast<unsigned short>(mode)) != 0; }

std::string PwInstaller::get(const std::string& section, const std::string& key, const std::string& defaultValue) {
  return read(section, key, defaultValue, kOdbcIni);
}

std::string PwInstaller::getDriverSetting(const std::string& section, const std::string& key,
                                          const std::string& defaultValue) {
  return read(section, key, defaultValue, kOdbcInstIni);
}

std::string PwInstaller::read(const std::string& section, const std::string& key, const std::string& defaultValue,
                              const char* file) {
  std::vector<char> buffer(4096, '\0');
  int n = getString_(section.c_str(), key.c_str(), defaultValue.c_str(), buffer.data(), int(buffer.size()), file);
  if (n < 0) return defaultValue;
  return std::string(buffer.data());
}

bool PwInstaller::write(const std::string& section, const std::string& key, const std::string& value) {
  return writeString_(section.c_str(), key.c_str(), value.c_str(), kOdbcIni) != 0;
}

std::string PwInstaller::lastError() {
  unsigned int code = 0;
  char text[512] = {};
  unsigned short length = 0;
  short rc = installerError_(1, &code, text, sizeof text, &length);
  if (rc == kNoMoreErrors || (rc != 0 && rc != 1)) return "the installer reported no error";
  return "installer error " + std::to_string(code) + ": " + text;
}

std::string PwInstaller::iniPath(Mode mode) {
  std::vector<char> buffer(8192, '\0');
  int (*helper)(char*, int) = mode == UserSources ? userIni_ : systemIni_;
  if (helper != nullptr && helper(buffer.data(), 0) != 0 && buffer[0] != '\0') return std::string(buffer.data());
  if (mode == UserSources) {
    const char* file = std::getenv("ODBCINI");
    if (file != nullptr && *file != '\0') return file;
    const char* home = std::getenv("HOME");
    return home != nullptr && *home != '\0' ? std::string(home) + "/.odbc.ini" : std::string();
  }
  const char* dir = std::getenv("ODBCSYSINI");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/etc") + "/odbc.ini";
}
