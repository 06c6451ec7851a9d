/*
** drvxaopen: the XA open string and the connection's two XA hooks.  The framework's enlistment
** asks getXaOpenInfo for the open string and for the library to load; it loads the library by
** that path, takes its switch, parks the connection with beforeXaOpen and calls xa_open, which
** adopts the parked session.  The path is the driver's full path, not a file name that the loader
** would search for and could resolve to a second copy of the driver, with parked slots of its own.
*/
#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvglue.h"
#include "driver/drvxa.h"
#include "hxutilw/basediag.h"
#include "ram/ramalloc.h"

bool drvXaIsPasswordField(uint32_t field) {
  return field == DRV_XA_FIELD_PASSWORD || field == DRV_XA_FIELD_HOST_PASSWORD || field == DRV_XA_FIELD_DB_PASSWORD;
}

void drvXaWipeFree(char* text) {
  if (text == nullptr) return;
  // volatile: the clearing must not be dropped as a dead store before the free.
  volatile char* p = text;
  while (*p != '\0') *p++ = '\0';
  ramFree(text);
}

char* drvXaJoinOpenString(const char* const values[DRV_XA_FIELD_COUNT], size_t* length) {
  size_t total = DRV_XA_FIELD_COUNT - 1;
  for (uint32_t i = 0; i < DRV_XA_FIELD_COUNT; ++i) {
    if (values[i] == nullptr) continue;
    if (std::strchr(values[i], DRV_XA_SEPARATOR) != nullptr) return nullptr;
    total += std::strlen(values[i]);
  }
  char* out = static_cast<char*>(ramAlloc(total + 1));
  if (out == nullptr) return nullptr;
  size_t at = 0;
  for (uint32_t i = 0; i < DRV_XA_FIELD_COUNT; ++i) {
    if (i > 0) out[at++] = DRV_XA_SEPARATOR;
    if (values[i] == nullptr) continue;
    const size_t n = std::strlen(values[i]);
    std::memcpy(out + at, values[i], n);
    at += n;
  }
  out[at] = '\0';
  if (length != nullptr) *length = at;
  return out;
}

bool drvXaSplitOpenString(char* work, char* fields[DRV_XA_FIELD_COUNT]) {
  if (work == nullptr) return false;
  uint32_t count = 0;
  char* start = work;
  for (char* p = work;; ++p) {
    if (*p != DRV_XA_SEPARATOR && *p != '\0') continue;
    if (count == DRV_XA_FIELD_COUNT) return false;  // a sixteenth field
    fields[count++] = start;
    if (*p == '\0') break;
    *p = '\0';
    start = p + 1;
  }
  return count == DRV_XA_FIELD_COUNT;
}

char* drvXaRedactOpenString(const char* text) {
  const size_t n = text == nullptr ? 0 : std::strlen(text);
  char* work = static_cast<char*>(ramAlloc(n + 1));
  if (work == nullptr) return nullptr;
  if (n > 0) std::memcpy(work, text, n);
  work[n] = '\0';
  char* fields[DRV_XA_FIELD_COUNT] = {};
  if (!drvXaSplitOpenString(work, fields)) {
    // Nothing of a string that is not ours is kept or shown: it may be anything, a password too.
    std::memset(work, 0, n);
    return work;
  }
  for (uint32_t i = 0; i < DRV_XA_FIELD_COUNT; ++i)
    if (drvXaIsPasswordField(i)) std::memset(fields[i], 0, std::strlen(fields[i]));
  // Joined again in place: every field moves left over the emptied ones.
  size_t at = 0;
  for (uint32_t i = 0; i < DRV_XA_FIELD_COUNT; ++i) {
    if (i > 0) work[at++] = DRV_XA_SEPARATOR;
    const size_t length = drvXaIsPasswordField(i) ? 0 : std::strlen(fields[i]);
    std::memmove(work + at, fields[i], length);
    at += length;
  }
  std::memset(work + at, 0, n + 1 - at);
  return work;
}

namespace {

// A new UTF-8 copy of a connection value (empty for an unset one); null when out of memory.
char* narrowValue(const RtStringW& value) {
  const uint32_t units = value.text == nullptr ? 0 : value.length;
  const size_t size = size_t(units) * 3 + 1;
  char* out = static_cast<char*>(ramAlloc(size));
  if (out == nullptr) return nullptr;
  const uint32_t written = units == 0 ? 0 : utf16ToUtf8(out, uint32_t(size - 1), value.text, units);
  out[written] = '\0';
  return out;
}

// The full path of the library holding this code; null when the loader cannot tell.
char* libraryPath() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&drvXaSwitch), &info) == 0 || info.dli_fname == nullptr ||
      info.dli_fname[0] == '\0')
    return nullptr;
  char* resolved = ::realpath(info.dli_fname, nullptr);
  if (resolved == nullptr) return nullptr;
  const size_t n = std::strlen(resolved);
  char* out = static_cast<char*>(ramAlloc(n + 1));
  if (out != nullptr) std::memcpy(out, resolved, n + 1);
  std::free(resolved);
  return out;
}

}  // namespace

int CorvantisConnection::getXaOpenInfo(char** openString, char** libraryPathOut) {
  if (openString != nullptr) *openString = nullptr;
  if (libraryPathOut != nullptr) *libraryPathOut = nullptr;
  if (openString == nullptr || libraryPathOut == nullptr) return 1;
  const RtStringW* texts[DRV_XA_FIELD_COUNT] = {
      &host,     &port,        &serverDataSource, &distinguishedName, nullptr,    nullptr,        &userId,
      &password, &hostLogonId, &hostPassword,     &dbLogonId,         &dbPassword, &databaseName, &iiopObjectKey,
      &iiopOperationTarget};
  char* values[DRV_XA_FIELD_COUNT] = {};
  char ldap[2] = {useLdap ? '1' : '0', '\0'};
  char encryption[2] = {encrypted ? '1' : '0', '\0'};
  bool made = true;
  for (uint32_t i = 0; i < DRV_XA_FIELD_COUNT && made; ++i) {
    if (texts[i] == nullptr) continue;
    values[i] = narrowValue(*texts[i]);
    made = values[i] != nullptr;
  }
  char* text = nullptr;
  if (made) {
    const char* joined[DRV_XA_FIELD_COUNT];
    for (uint32_t i = 0; i < DRV_XA_FIELD_COUNT; ++i) joined[i] = values[i];
    joined[DRV_XA_FIELD_USE_LDAP] = ldap;
    joined[DRV_XA_FIELD_ENCRYPTED] = encryption;
    text = drvXaJoinOpenString(joined, nullptr);
  }
  for (char* v : values) drvXaWipeFree(v);
  if (text == nullptr) return 1;
  char* path = libraryPath();
  if (path == nullptr) {
    drvXaWipeFree(text);
    return 1;
  }
  *openString = text;
  *libraryPathOut = path;
  return 0;
}

int CorvantisConnection::beforeXaOpen() { return drvXaParkConnection(this); }
