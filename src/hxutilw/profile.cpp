// profile: ini names over the registry stand-in, real ini files and unixODBC's installer library.
// Every read first produces the whole result as UTF-8 (a value, or a list with a NUL after each
// item); the narrow and UTF-16 entry points then apply the ini-file copying rules in their own
// units, so neither ever cuts a character.
#include "hxutilw/profile.h"

#include <dlfcn.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "hxutilw/rtcritsec.h"

namespace {

typedef int (*GetProfileFn)(const char*, const char*, const char*, char*, int, const char*);
typedef int (*WriteProfileFn)(const char*, const char*, const char*, const char*);

// One load of the installer library.  The profile layer and the direct readers each have one,
// as they are loaded and freed at different times.
struct InstallerLoad {
  RtCritSec lock;
  void* handle = nullptr;
  bool tried = false;
  std::atomic<GetProfileFn> get{nullptr};
  std::atomic<WriteProfileFn> write{nullptr};  // resolved for the setup code; never called here
};

// Never destroyed: the driver unloads the installer library from its exit-time shut-down, which
// can run after the destructors of statics made on first use (a data source read after start-up).
InstallerLoad& profileLoad() {
  static InstallerLoad& load = *new InstallerLoad;
  return load;
}

InstallerLoad& readerLoad() {
  static InstallerLoad& load = *new InstallerLoad;
  return load;
}

int loadInstaller(InstallerLoad& load) {
  if (load.get.load(std::memory_order_acquire) != nullptr) return 0;
  RtCritSecGuard guard(load.lock);
  if (load.get.load(std::memory_order_relaxed) != nullptr) return 0;
  if (load.tried) return 1;  // a missing library is looked for once
  load.tried = true;
  void* handle = dlopen(RT_ODBC_INSTALLER_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return 1;
  auto get = reinterpret_cast<GetProfileFn>(dlsym(handle, "SQLGetPrivateProfileString"));
  auto write = reinterpret_cast<WriteProfileFn>(dlsym(handle, "SQLWritePrivateProfileString"));
  if (get == nullptr) {
    dlclose(handle);
    return 1;
  }
  load.handle = handle;
  load.write.store(write, std::memory_order_release);
  load.get.store(get, std::memory_order_release);
  return 0;
}

void unloadInstaller(InstallerLoad& load) {
  RtCritSecGuard guard(load.lock);
  load.get.store(nullptr, std::memory_order_release);
  load.write.store(nullptr, std::memory_order_release);
  if (load.handle != nullptr) dlclose(load.handle);
  load.handle = nullptr;
  load.tried = false;
}

bool empty(const char* text) { return text == nullptr || *text == 0; }

// The length of at most max bytes of UTF-8 text that ends between characters.
size_t utf8Cut(const char* text, size_t length, size_t max) {
  if (length <= max) return length;
  size_t n = max;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return n;
}

struct ProfileText {
  std::string text;  // a value, or list items each followed by a NUL
  bool list = false;
};

ProfileText valueOf(const char* text) {
  ProfileText result;
  result.text = text ? text : "";
  return result;
}

// libodbcinst keeps the paths of the ini files it reads in static buffers that every profile
// call rewrites, so two of our threads inside it at once race on them; all our calls go through
// this one lock, whichever load resolved the function.
std::mutex& installerCallLock() {
  static std::mutex lock;
  return lock;
}

// The installer's answer in full.  A value is at most 1000 bytes there, so one read with room
// for more gets all of it (and never meets the library's value cache, which answers only a
// larger buffer than the one it saw); a list grows its buffer until the answer fits.
ProfileText installerRead(GetProfileFn get, const char* section, const char* key, const char* defaultValue,
                          const char* file) {
  ProfileText result;
  result.list = empty(section) || empty(key);
  std::vector<char> buffer(1024);
  for (;;) {
    std::memset(buffer.data(), 0, buffer.size());
    std::unique_lock<std::mutex> serialised(installerCallLock());
    int n = get(empty(section) ? nullptr : section, empty(key) ? nullptr : key, defaultValue ? defaultValue : "",
                buffer.data(), static_cast<int>(buffer.size()), file);
    serialised.unlock();
    size_t used = n < 0 ? 0 : static_cast<size_t>(n);
    bool last = buffer.size() >= (1u << 20);
    if (!result.list) {
      // A missing value comes back as the default with a count of 0: measure the buffer.
      result.text.assign(buffer.data(), strnlen(buffer.data(), buffer.size() - 1));
      return result;
    }
    if (used + 2 < buffer.size() || last) {
      if (used > buffer.size() - 2) used = buffer.size() - 2;
      result.text.assign(buffer.data(), used);
      if (!result.text.empty() && result.text.back() != 0) result.text.push_back(0);
      return result;
    }
    buffer.resize(buffer.size() * 4);
  }
}

bool equalNoCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string trim(const std::string& text) {
  size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t' || text[b] == '\r')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t' || text[e - 1] == '\r')) --e;
  return text.substr(b, e - b);
}

// A real ini file: "[section]" lines, "key=value" lines, ';' or '#' comment lines.  Sections
// and keys compare without regard to ASCII case; a value in matching quotes loses them.
ProfileText iniFileRead(const char* path, const char* section, const char* key, const char* defaultValue) {
  constexpr size_t kMaxFile = 1u << 20;
  std::string content;
  if (FILE* file = std::fopen(path, "rb")) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0 && content.size() < kMaxFile) content.append(chunk, n);
    std::fclose(file);
  }
  if (content.size() > kMaxFile) content.resize(kMaxFile);
  ProfileText result;
  result.list = empty(section) || empty(key);
  std::string current;
  bool inSection = false, found = false;
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    // A NUL ends the line's text: inside a value or a name it would hand out a count longer than
    // the text, or split one list item into two.
    const void* nul = std::memchr(content.data() + pos, 0, end - pos);
    size_t stop = nul ? static_cast<size_t>(static_cast<const char*>(nul) - content.data()) : end;
    std::string line = trim(content.substr(pos, stop - pos));
    pos = end + 1;
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line[0] == '[') {
      size_t close = line.find(']');
      current = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      inSection = !empty(section) && equalNoCase(current, section);
      if (empty(section)) {
        result.text += current;
        result.text.push_back(0);
        found = true;
      }
      continue;
    }
    if (!inSection) continue;
    size_t equals = line.find('=');
    std::string name = trim(line.substr(0, equals));
    if (empty(key)) {
      result.text += name;
      result.text.push_back(0);
      found = true;
      continue;
    }
    if (equals == std::string::npos || !equalNoCase(name, key)) continue;
    std::string value = trim(line.substr(equals + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
      value = value.substr(1, value.size() - 2);
    result.text = value;
    return result;
  }
  if (!found) return valueOf(defaultValue);
  return result;
}

// The registry: a value of key path + section, or the names below it.
ProfileText registryRead(PLAT_HKEY root, const std::string& keyPath, const char* section, const char* key,
                         const char* defaultValue) {
  constexpr uint32_t kWorkArea = 2048;
  ProfileText result;
  PLAT_HKEY handle = nullptr;
  if (empty(section)) {
    std::string path = keyPath;
    if (!path.empty() && path.back() == '\\') path.pop_back();
    if (PLAT_RegOpenKeyEx(root, path.c_str(), 0, PLAT_KEY_READ, &handle) != PLAT_ERROR_SUCCESS)
      return valueOf(defaultValue);
    result.list = true;
    char name[PLAT_REG_MAX_KEY_NAME + 1];
    for (uint32_t i = 0;; ++i) {
      uint32_t nameSize = sizeof name;
      if (PLAT_RegEnumKeyEx(handle, i, name, &nameSize) != PLAT_ERROR_SUCCESS) break;
      if (result.text.size() + nameSize + 2 > kWorkArea) break;
      result.text.append(name, nameSize);
      result.text.push_back(0);
    }
    PLAT_RegCloseKey(handle);
    if (result.text.empty()) return valueOf(defaultValue);
    return result;
  }
  std::string path = keyPath + section;
  if (PLAT_RegOpenKeyEx(root, path.c_str(), 0, PLAT_KEY_READ, &handle) != PLAT_ERROR_SUCCESS)
    return valueOf(defaultValue);
  if (empty(key)) {
    result.list = true;
    std::vector<char> name(PLAT_REG_MAX_VALUE_NAME + 1);
    for (uint32_t i = 0;; ++i) {
      uint32_t nameSize = static_cast<uint32_t>(name.size());
      if (PLAT_RegEnumValue(handle, i, name.data(), &nameSize, nullptr, nullptr, nullptr) != PLAT_ERROR_SUCCESS) break;
      if (result.text.size() + nameSize + 2 > kWorkArea) break;
      result.text.append(name.data(), nameSize);
      result.text.push_back(0);
    }
    PLAT_RegCloseKey(handle);
    if (result.text.empty()) return valueOf(defaultValue);
    return result;
  }
  uint32_t type = 0, size = 0;
  int32_t rc = PLAT_RegQueryValueEx(handle, key, &type, nullptr, &size);
  if (rc != PLAT_ERROR_SUCCESS || (type != PLAT_REG_SZ && type != PLAT_REG_EXPAND_SZ)) {
    PLAT_RegCloseKey(handle);
    return valueOf(defaultValue);
  }
  std::vector<uint8_t> data(size + 1, 0);
  rc = PLAT_RegQueryValueEx(handle, key, &type, data.data(), &size);
  PLAT_RegCloseKey(handle);
  if (rc != PLAT_ERROR_SUCCESS) return valueOf(defaultValue);
  const char* text = reinterpret_cast<const char*>(data.data());
  size_t length = strnlen(text, size);
  result.text.assign(text, utf8Cut(text, length, kWorkArea - 1));
  return result;
}

ProfileText profileRead(const char* section, const char* key, const char* defaultValue, const char* iniName,
                        int allowExplicitPath) {
  PLAT_HKEY root = nullptr;
  std::string keyPath;
  ProfileTarget target = profileMapIniFileA(iniName, allowExplicitPath, &root, &keyPath);
  if (target == ProfileInstaller) {
    if (loadInstaller(profileLoad()) == 0) {
      const char* file = root == PLAT_HKEY_LOCAL_MACHINE ? "ODBCINST.INI" : "ODBC.INI";
      return installerRead(profileLoad().get.load(std::memory_order_acquire), section, key, defaultValue, file);
    }
  } else if (target == ProfileIniFile) {
    if (empty(iniName)) return valueOf(defaultValue);
    return iniFileRead(iniName, section, key, defaultValue);
  }
  return registryRead(root, keyPath, section, key, defaultValue);
}

std::u16string toUtf16(const std::string& text) {
  std::u16string out(text.size() + 1, u'\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text.data(),
                       static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::u16string();
  out.resize(static_cast<size_t>(length));
  return out;
}

std::string toUtf8(const char16_t* text) {
  if (text == nullptr) return std::string();
  int32_t units = 0;
  while (text[units] != 0) ++units;
  std::string out(static_cast<size_t>(units) * 3 + 1, '\0');
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &length, text, units, 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string();
  out.resize(static_cast<size_t>(length));
  return out;
}

// At most max units of text that end between characters.
size_t utf16Cut(const std::u16string& text, size_t max) {
  if (text.size() <= max) return text.size();
  size_t n = max;
  if (n > 0 && text[n] >= 0xDC00 && text[n] <= 0xDFFF && text[n - 1] >= 0xD800 && text[n - 1] <= 0xDBFF) --n;
  return n;
}

size_t utf8Cut(const std::string& text, size_t max) { return utf8Cut(text.data(), text.size(), max); }

// The ini-file copying rules over text in the caller's units (a value, or a list whose items are
// each followed by a NUL), cutting only where cut allows.
template <typename Text, typename Unit>
uint32_t place(const Text& t, bool list, Unit* buffer, uint32_t size, size_t (*cut)(const Text&, size_t)) {
  if (buffer == nullptr || size == 0) return 0;
  if (!list) {
    size_t n = cut(t, size - 1);
    std::copy(t.data(), t.data() + n, buffer);
    buffer[n] = 0;
    return static_cast<uint32_t>(n);
  }
  if (t.size() < size) {
    std::copy(t.data(), t.data() + t.size(), buffer);
    buffer[t.size()] = 0;
    if (t.empty() && size > 1) buffer[1] = 0;
    return static_cast<uint32_t>(t.size());
  }
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  size_t n = cut(t, size - 2);
  std::copy(t.data(), t.data() + n, buffer);
  std::fill(buffer + n, buffer + size, Unit(0));
  return static_cast<uint32_t>(n);
}

uint32_t placeA(const ProfileText& result, char* buffer, uint32_t size) {
  return place<std::string, char>(result.text, result.list, buffer, size, utf8Cut);
}

uint32_t placeW(const ProfileText& result, char16_t* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) return 0;
  return place<std::u16string, char16_t>(toUtf16(result.text), result.list, buffer, size, utf16Cut);
}

struct KnownIni {
  const char* name;
  ProfileTarget target;
  bool machine;
  const char* keyPath;
};

const KnownIni kKnownInis[] = {
    {"ODBC.INI", ProfileInstaller, false, "SOFTWARE\\ODBC\\ODBC.INI\\"},
    {"ODBCINST.INI", ProfileInstaller, true, "SOFTWARE\\ODBC\\ODBCINST.INI\\"},
    {"CONTROL.INI", ProfileRegistry, false, "Control Panel\\"},
    {"KESTRAVE.INI", ProfileRegistry, false, "SOFTWARE\\QUELLMARK\\KESTRAVE.INI\\"},
    {"KESTINST.INI", ProfileRegistry, true, "SOFTWARE\\QUELLMARK\\KESTINST.INI\\"},
    {"HVEXP15.INI", ProfileRegistry, false, "SOFTWARE\\QUELLMARK\\HVEXP15.INI\\"},
    {"RTLIB.INI", ProfileRegistry, false, "SOFTWARE\\QUELLMARK\\RTLIB.INI\\"},
    {"QUELLMARK.INI", ProfileRegistry, true, "SOFTWARE\\QUELLMARK\\"},
    {"HALVORSUND.INI", ProfileRegistry, true, "SOFTWARE\\Halvorsund\\"},
};

}  // namespace

ProfileTarget profileMapIniFileA(const char* iniName, int allowExplicitPath, PLAT_HKEY* root, std::string* keyPath) {
  if (root) *root = nullptr;
  if (keyPath) keyPath->clear();
  if (empty(iniName)) return ProfileIniFile;
  const char* slash = std::strrchr(iniName, '/');
  const char* last = slash ? slash + 1 : iniName;
  for (const KnownIni& known : kKnownInis) {
    if (std::strcmp(last, known.name) == 0) {
      if (root) *root = known.machine ? PLAT_HKEY_LOCAL_MACHINE : PLAT_HKEY_CURRENT_USER;
      if (keyPath) *keyPath = known.keyPath;
      return known.target;
    }
  }
  if (!allowExplicitPath) return ProfileIniFile;
  const char* backslash = std::strchr(iniName, '\\');
  if (backslash == nullptr) return ProfileIniFile;
  std::string rootName(iniName, static_cast<size_t>(backslash - iniName));
  PLAT_HKEY explicitRoot = nullptr;
  if (rootName == "HKEY_LOCAL_MACHINE")
    explicitRoot = PLAT_HKEY_LOCAL_MACHINE;
  else if (rootName == "HKEY_CURRENT_USER")
    explicitRoot = PLAT_HKEY_CURRENT_USER;
  else
    return ProfileIniFile;
  if (root) *root = explicitRoot;
  if (keyPath) {
    *keyPath = backslash + 1;
    if (!keyPath->empty() && keyPath->back() != '\\') keyPath->push_back('\\');
  }
  return ProfileRegistry;
}

ProfileTarget profileMapIniFileW(const char16_t* iniName, int allowExplicitPath, PLAT_HKEY* root, std::string* keyPath) {
  std::string name = toUtf8(iniName);
  return profileMapIniFileA(iniName ? name.c_str() : nullptr, allowExplicitPath, root, keyPath);
}

uint32_t profileGetStringA(const char* section, const char* key, const char* defaultValue, char* buffer,
                           uint32_t size, const char* iniName, int allowExplicitPath) {
  return placeA(profileRead(section, key, defaultValue, iniName, allowExplicitPath), buffer, size);
}

uint32_t profileGetStringW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                           char16_t* buffer, uint32_t size, const char16_t* iniName, int allowExplicitPath) {
  std::string s = toUtf8(section), k = toUtf8(key), d = toUtf8(defaultValue), n = toUtf8(iniName);
  ProfileText result = profileRead(section ? s.c_str() : nullptr, key ? k.c_str() : nullptr, d.c_str(),
                                   iniName ? n.c_str() : nullptr, allowExplicitPath);
  return placeW(result, buffer, size);
}

int profileLoadInstallerApi() { return loadInstaller(profileLoad()); }
void profileUnloadInstallerApi() { unloadInstaller(profileLoad()); }
int loadInstallerProfileReader() { return loadInstaller(readerLoad()); }
void unloadInstallerProfileReader() { unloadInstaller(readerLoad()); }

namespace {

uint32_t readDirect(const char* file, const char* section, const char* key, const char* defaultValue, char* buffer,
                    uint32_t size) {
  if (loadInstaller(readerLoad()) != 0) return placeA(valueOf(defaultValue), buffer, size);
  return placeA(installerRead(readerLoad().get.load(std::memory_order_acquire), section, key, defaultValue, file),
                buffer, size);
}

}  // namespace

uint32_t readOdbcIniString(const char* section, const char* key, const char* defaultValue, char* buffer, uint32_t size) {
  return readDirect("ODBC.INI", section, key, defaultValue, buffer, size);
}

uint32_t readOdbcInstIniString(const char* section, const char* key, const char* defaultValue, char* buffer,
                               uint32_t size) {
  return readDirect("ODBCINST.INI", section, key, defaultValue, buffer, size);
}

int32_t profileParseInt(const char* text, int32_t defaultValue) {
  if (text == nullptr || text[0] == '&') return defaultValue;
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = *p == '-';
  if (negative) ++p;
  int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    if (value > 2147483648LL) return defaultValue;  // does not fit 32 bits: as if absent
  }
  if (negative) value = -value;
  if (value > 2147483647LL) return defaultValue;
  return static_cast<int32_t>(value);
}

int32_t readOdbcIniInt(const char* section, const char* key, int32_t defaultValue) {
  char buffer[100];
  readOdbcIniString(section, key, "&", buffer, sizeof buffer);
  return profileParseInt(buffer, defaultValue);
}

int32_t readOdbcInstIniInt(const char* section, const char* key, int32_t defaultValue) {
  char buffer[100];
  readOdbcInstIniString(section, key, "&", buffer, sizeof buffer);
  return profileParseInt(buffer, defaultValue);
}

// ---- data-source setup: installer writes ----
namespace {

typedef int (*ValidDsnFn)(const char*);
typedef int (*WriteDsnFn)(const char*, const char*);
typedef int (*RemoveDsnFn)(const char*);
typedef int (*GetConfigModeFn)(uint16_t*);
typedef int16_t (*PostErrorFn)(uint32_t, const char*);

// The setup's entry points of the library the direct readers loaded (resolved on each use: a
// dlsym is cheap beside an ini-file rewrite).
void* setupSymbol(const char* name) {
  if (loadInstaller(readerLoad()) != 0) return nullptr;
  void* handle = readerLoad().handle;
  return handle == nullptr ? nullptr : dlsym(handle, name);
}

bool utf8Of(const char16_t* text, std::string* out) {
  if (text == nullptr) return false;
  *out = toUtf8(text);
  return true;
}

}  // namespace

int profileValidDsnW(const char16_t* name) {
  std::string dsn;
  auto fn = reinterpret_cast<ValidDsnFn>(setupSymbol("SQLValidDSN"));
  if (fn == nullptr || !utf8Of(name, &dsn)) return 0;
  std::lock_guard<std::mutex> serialised(installerCallLock());
  return fn(dsn.c_str()) ? 1 : 0;
}

int profileWriteDsnToIniW(const char16_t* dsn, const char16_t* driverDescription) {
  std::string name, driver;
  auto fn = reinterpret_cast<WriteDsnFn>(setupSymbol("SQLWriteDSNToIni"));
  if (fn == nullptr || !utf8Of(dsn, &name) || !utf8Of(driverDescription, &driver)) return 0;
  std::lock_guard<std::mutex> serialised(installerCallLock());
  return fn(name.c_str(), driver.c_str()) ? 1 : 0;
}

int profileRemoveDsnFromIniW(const char16_t* dsn) {
  std::string name;
  auto fn = reinterpret_cast<RemoveDsnFn>(setupSymbol("SQLRemoveDSNFromIni"));
  if (fn == nullptr || !utf8Of(dsn, &name)) return 0;
  std::lock_guard<std::mutex> serialised(installerCallLock());
  return fn(name.c_str()) ? 1 : 0;
}

int profileWriteOdbcIniW(const char16_t* section, const char16_t* key, const char16_t* value) {
  std::string s, k, v;
  if (loadInstaller(readerLoad()) != 0) return 0;
  WriteProfileFn fn = readerLoad().write.load(std::memory_order_acquire);
  if (fn == nullptr || !utf8Of(section, &s) || !utf8Of(key, &k) || !utf8Of(value, &v)) return 0;
  std::lock_guard<std::mutex> serialised(installerCallLock());
  return fn(s.c_str(), k.c_str(), v.c_str(), "ODBC.INI") ? 1 : 0;
}

int profileReadOdbcIniW(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                        std::u16string* value) {
  std::string s, k, d;
  utf8Of(section, &s);
  utf8Of(key, &k);
  utf8Of(defaultValue, &d);
  if (loadInstaller(readerLoad()) != 0) {
    *value = toUtf16(d);
    return 0;
  }
  ProfileText text = installerRead(readerLoad().get.load(std::memory_order_acquire), s.c_str(), k.c_str(),
                                   d.c_str(), "ODBC.INI");
  *value = toUtf16(text.text);
  return 0;
}

int profileProtectUserOdbcIni() {
  auto mode = reinterpret_cast<GetConfigModeFn>(setupSymbol("SQLGetConfigMode"));
  uint16_t configMode = 0;  // ODBC_BOTH_DSN: the installer writes the user's file
  if (mode != nullptr) {
    std::lock_guard<std::mutex> serialised(installerCallLock());
    mode(&configMode);
  }
  if (configMode == 2) return 0;  // ODBC_SYSTEM_DSN: the system file is the administrator's
  std::string path;
  if (const char* env = std::getenv("ODBCINI"); env != nullptr && env[0] != 0) {
    path = env;
  } else {
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::vector<char> room(16384);
    if (getpwuid_r(geteuid(), &entry, room.data(), room.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
      return 0;
    path = std::string(found->pw_dir) + "/.odbc.ini";
  }
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) return 0;
  if ((info.st_mode & 07777) == 0600) return 0;
  return chmod(path.c_str(), 0600) == 0 ? 0 : 1;
}

void profilePostInstallerError(uint32_t errorCode, const char16_t* message) {
  std::string text;
  auto fn = reinterpret_cast<PostErrorFn>(setupSymbol("SQLPostInstallerError"));
  if (fn == nullptr || !utf8Of(message, &text)) return;
  std::lock_guard<std::mutex> serialised(installerCallLock());
  fn(errorCode, text.c_str());
}
// ---- end of data-source setup: installer writes ----
