/*
** voadmin (services): see voadmin_service.h.
*/
#include "VOCV/voadmin_service.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/registry.h"
#include "platform/svcmgr.h"
#include "vobb/memmgr.h"
#include "vobb/svcdb.h"

namespace {

// The terminator counts against this limit too, see fits().
constexpr size_t kTextBuffer = 520;                  // the texts built from a service's names
// 16 MiB. readWhole() compares both the reported size and the bytes actually read with it.
constexpr size_t kMaxServicesFile = 16u << 20;       // what the services file may grow to
// 250 tries at 20 ms make about five seconds. Atomic because the test seam may store it while
// another thread is taking the lock.
std::atomic<int> gLockAttempts{250};                 // 20 ms apart
// Ends in a backslash, so a service name is appended directly to form the key.
constexpr const char* kEventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\";

// Ids pushed with the administration origin. Where a system call or the manager caused the
// failure, its own record is pushed first and one of these follows.
enum : int32_t {
  kErrCloseFile = 1,
  kErrScmOpen = 37,
  kErrServiceOpen = 38,
  kErrServiceCreate = 39,
  kErrServiceStatus = 40,
  kErrNotStopped = 41,
  kErrServiceExists = 42,
  kErrPortTaken = 45,
  kErrServicesOpen = 46,
  kErrServicesRewrite = 47,
  kErrNotAdministered = 48,
  kErrScmDenied = 86
};

// The result is 1 in every case, so a caller can report and leave in one statement: return
// fail(...).
int fail(ERRLIB_ErrorStack* stack, int32_t id, const char* function) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_ADMIN, nullptr, nullptr, function, nullptr);
  return 1;
}

/* Records of origin 1 carry errno values; the manager's and the registry's codes are turned into
** the errno that says the same. */
int errnoOf(int32_t code) {
  // Service-manager codes are matched here and everything else goes to the registry's own
  // translation, so one function serves both kinds of call.
  switch (code) {
    case PLAT_SVC_ACCESS_DENIED:
      return EACCES;
    case PLAT_SVC_INVALID_HANDLE:
      return EBADF;
    case PLAT_SVC_INVALID_NAME:
      return EINVAL;
    case PLAT_SVC_DOES_NOT_EXIST:
      return ENOENT;
    case PLAT_SVC_EXISTS:
      return EEXIST;
    default:
      return PLAT_RegErrorToErrno(code);
  }
}

// Goes before the matching fail() call, so the stack holds the cause first and the administration
// error after it. The code is passed in as a value, which lets callers close handles before
// reporting.
void pushSystem(ERRLIB_ErrorStack* stack, int code, const char* call, const char* function) {
  ERRLIB_PUSH(stack, code, ERRLIB_ORIGIN_OS, nullptr, call, function, nullptr);
}

// The allowed set keeps out the characters that would change the texts built from a name: a
// backslash would add a registry level, a quote would end the command-line argument, and '#' or a
// line end would break the services-file line. "My Svc-1.2" passes, "a\b" does not.
bool validServiceName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p) {
    // Unsigned, and compared by explicit ranges, so the result does not depend on the locale and
    // bytes from 0x80 up are refused.
    unsigned char c = static_cast<unsigned char>(*p);
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_' ||
              c == '-' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The path must not be null; Create tests that before calling. The cast matters where char is
// signed: a UTF-8 byte such as 0xC3 would be negative there and count as a control character.
bool validProgramPath(const char* path) {
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '"' || static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F) return false;
  return true;
}

// Adds one for the terminator: a text of 519 characters fits, one of 520 does not.
bool fits(const std::string& text) { return text.size() + 1 <= kTextBuffer; }

// Null when the attribute is missing or is not a string. The pointer leads into the entity's own
// list, so it holds no longer than that list stays unchanged.
const char* stringAttr(VORNDM_Entity* e, int32_t id) { return VORN_Attr_GetString(VORN_AttrList_Find(e->attrs, id)); }

/* The port of a service address: plain digits after the last '.', 1-65535. */
bool portOf(const char* address, int* port) {
  if (address == nullptr) return false;
  const char* dot = std::strrchr(address, '.');
  // "10.0.0.1.5000" gives "5000", and "5000" without a dot is taken whole.
  const char* p = dot != nullptr ? dot + 1 : address;
  // At most five digits are let through, so value stays at or below 99999 in the loop and cannot
  // overflow. An address ending in '.' leaves nothing to read and is refused.
  if (*p == '\0' || std::strlen(p) > 5) return false;
  int value = 0;
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return false;
    value = value * 10 + (*p - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = value;
  return true;
}

// Register writes this text and Unregister looks for exactly the same text, so a change of wording
// or tabs here would leave lines already written in the file unfindable.
std::string lineOf(int port, const char* name) {
  return "CV6_" + std::to_string(port) + "\t\t\t" + std::to_string(port) + "/tcp\t\t# Corvantis 6 service " + name;
}

/* The registration flag of a service: the agent service's attribute 194 (the service's own when
** it is the agent or no agent is found). */
bool registrationFlag(VORNDM_Handle* model, VORNDM_Entity* service, ERRLIB_ErrorStack* stack) {
  // Starting with the service's own flag gives the fallback: it stays in use when the agent lookup
  // below fails.
  const VORN_Attr* flag = VORN_AttrList_Find(service->attrs, VOADM_ATTR_REGISTER_PORT);
  // An agent reference of 0 marks the agent itself. A missing attribute also reads as 0, so such a
  // service is treated as its own agent.
  if (VORN_Attr_GetInt(VORN_AttrList_Find(service->attrs, VOADM_ATTR_AGENT_REF)) != 0) {
    VORN_AttrList* criteria = nullptr;
    // The criteria ask for the service whose agent reference is 0, which is the agent service.
    if (VORN_AttrList_Create(&criteria) == 0 && VORN_AttrList_AddInt(&criteria, VOADM_ATTR_AGENT_REF, 0) != nullptr) {
      VORNDM_Entity* agent = nullptr;
      if (VOADM_Admin_Entity_Get(model, VOADM_TYPE_SERVICE, criteria, &agent, stack) == 0)
        flag = VORN_AttrList_Find(agent->attrs, VOADM_ATTR_REGISTER_PORT);
    }
    // flag may now point into the agent entity's list. It does not point into criteria, so the
    // criteria can go before flag is read.
    VORN_AttrList_Destroy(criteria);
  }
  return flag != nullptr && VORN_Attr_GetInt(flag) != 0;
}

// The size handed over includes the terminator: "abc" is stored as 4 bytes.
int32_t setText(PLAT_HKEY key, const char* name, const char* text) {
  return PLAT_RegSetValueEx(key, name, PLAT_REG_SZ, reinterpret_cast<const uint8_t*>(text),
                            static_cast<uint32_t>(std::strlen(text) + 1));
}

/* ---- the services file ------------------------------------------------------------------ */

/* The exclusive lock of the services file's side file, held while the descriptor is open. */
class ServicesLock {
 public:
  // The lock is on a side file because replaceWhole() renames a new file over the services file. A
  // lock on the services file itself would stay with the replaced one, and the next writer would
  // lock a different file.
  ServicesLock(const std::string& path, const char* function, ERRLIB_ErrorStack* stack) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) {
      pushSystem(stack, errno, "open", function);
      return;
    }
    // Zero start and length cover the whole file, and open-file-description locks require l_pid to
    // be 0, which the empty initialiser provides.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    for (int attempt = 0, attempts = gLockAttempts.load(); attempt < attempts; ++attempt) {
      // This kind of lock belongs to the open file description rather than the process, so two
      // threads that each build a ServicesLock exclude each other as well.
      if (::fcntl(fd_, F_OFD_SETLK, &lock) == 0) {
        held_ = true;
        return;
      }
      // These two codes mean another holder has the lock, which is worth waiting for. Any other
      // error would not go away and ends the loop at once.
      if (errno != EAGAIN && errno != EACCES) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Another writer holds the file: the sharing violation of the Windows form.
    pushSystem(stack, errno == EAGAIN || errno == EACCES ? 32 : errno, "fcntl", function);
  }
  ~ServicesLock() {
    // Closing releases the lock. The side file stays on disk; if it were deleted, a waiting writer
    // and a new one could hold locks on two different files.
    if (fd_ >= 0) ::close(fd_);
  }
  // To be asked after construction: the constructor does not throw on a failed lock but has
  // already pushed the system record, so the caller adds just its own error.
  bool held() const { return held_; }

 private:
  int fd_ = -1;
  bool held_ = false;
};

/* The whole file, or false with errno set. */
bool readWhole(const std::string& path, std::string* text, struct stat* st) {
  // Bytes are appended to *text, so callers pass an empty string. *st receives the mode and owner
  // that replaceWhole() later gives the new file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fstat(fd, st) == 0;
  // Refuses a large file before reading any of it.
  if (ok && static_cast<uint64_t>(st->st_size) > kMaxServicesFile) {
    errno = EFBIG;
    ok = false;
  }
  char chunk[8192];
  while (ok) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    // Checked again while reading, because the file can grow after fstat() or report a size
    // smaller than its content.
    if (text->size() + static_cast<size_t>(n) > kMaxServicesFile) {
      errno = EFBIG;
      ok = false;
      break;
    }
    text->append(chunk, static_cast<size_t>(n));
  }
  // close() may overwrite errno, and the callers report errno after the return.
  int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

/* Replaces the file by one holding text, with the old file's mode and owner.  The name of the
** failed call, or null. */
const char* replaceWhole(const std::string& path, const std::string& text, const struct stat& old) {
  // "/etc/services" gives "/etc", "/services" gives "/", and a bare "services" gives ".". The new
  // file has to lie in the same directory because rename() cannot cross file systems.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  std::string temp = dir + "/.crvservices.XXXXXX";
  // mkstemp() writes the chosen name into temp, which rename() and unlink() use below.
  int fd = ::mkstemp(temp.data());
  if (fd < 0) return "mkstemp";
  const char* failed = nullptr;
  if (::fchmod(fd, old.st_mode & 07777) != 0) failed = "fchmod";
  // Ownership is changed just when it differs, so a user who owns the file needs no extra
  // privilege. If it differs and cannot be restored, the replacement is abandoned.
  if (failed == nullptr && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0)
    failed = "fchown";  // a file others own is not given away to the administrator
  // A write may take fewer bytes than offered; done moves on by what was accepted and the loop
  // offers the rest.
  for (size_t done = 0; failed == nullptr && done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A result of 0 sets no errno, so one is supplied for the caller's record.
      if (n == 0) errno = EIO;
      failed = "write";
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The content must reach the disk before the rename; otherwise a crash could leave the name
  // pointing at an incomplete file.
  if (failed == nullptr && ::fsync(fd) != 0) failed = "fsync";
  int saved = errno;
  // The descriptor is closed whatever happened before, but an error from close() counts only when
  // no earlier step failed, so the first cause is the one reported.
  if (::close(fd) != 0 && failed == nullptr) {
    saved = errno;
    failed = "close";
  }
  // The rename is atomic: a reader opening the path sees either the whole old file or the whole
  // new one.
  if (failed == nullptr && ::rename(temp.c_str(), path.c_str()) != 0) {
    saved = errno;
    failed = "rename";
  }
  if (failed != nullptr) {
    ::unlink(temp.c_str());
    // Restored because unlink() may have changed it; callers read errno right after the return.
    errno = saved;
    return failed;
  }
  // Syncing the directory makes the rename itself durable. The results are ignored since the file
  // has already been replaced by now.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return nullptr;
}

/* True when a line of the file names the port for tcp ("name port/tcp ..."). */
bool fileListsPort(const std::string& text, int port) {
  // Compared as a whole field, so port 80 looks for "80/tcp" and does not match "8080/tcp".
  const std::string wanted = std::to_string(port) + "/tcp";
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t hash = line.find('#');
    // Cutting the comment first keeps a line such as "# old 80/tcp" from counting as a use of the
    // port.
    if (hash != std::string::npos) line.resize(hash);
    const char* blanks = " \t\r";
    size_t nameStart = line.find_first_not_of(blanks);
    if (nameStart == std::string::npos) continue;
    size_t nameEnd = line.find_first_of(blanks, nameStart);
    // A name with nothing behind it has no port field and is passed over.
    if (nameEnd == std::string::npos) continue;
    size_t portStart = line.find_first_not_of(blanks, nameEnd);
    if (portStart == std::string::npos) continue;
    size_t portEnd = line.find_first_of(blanks, portStart);
    if (line.compare(portStart, portEnd == std::string::npos ? std::string::npos : portEnd - portStart, wanted) == 0)
      return true;
  }
  return false;
}

/* The offset and length (with the line end behind it) of the first line that is exactly `line`. */
bool findLine(const std::string& text, const std::string& line, size_t* at, size_t* length) {
  size_t start = 0;
  // The bound includes text.size() so that an empty last line is still a valid position; compare()
  // accepts that offset.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    size_t contentEnd = end == std::string::npos ? text.size() : end;
    size_t contentLength = contentEnd - start;
    // A file with CRLF ends matches too, as the '\r' is not counted as content.
    if (contentLength > 0 && text[contentEnd - 1] == '\r') --contentLength;
    if (text.compare(start, contentLength, line) == 0 && contentLength == line.size()) {
      // The skip runs over all line-end characters that follow, blank lines included. In
      // "a\nLINE\n\nb" the result is offset 2 and length 6.
      size_t skip = start + line.size();
      while (skip < text.size() && (text[skip] == '\r' || text[skip] == '\n')) ++skip;
      *at = start;
      *length = skip - start;
      return true;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

}  // namespace

// Zero and negative values both restore the default.
void VOADM_SetServicesLockAttemptsForTest(int attempts) { gLockAttempts.store(attempts > 0 ? attempts : 250); }

// The environment is read on each call. The lock's name is derived from this path, so writers
// exclude each other only when they resolve to the same path.
std::string VOADM_ServicesFilePath() {
  const char* configured = std::getenv(VOADM_SERVICES_FILE_ENV);
  return configured != nullptr && configured[0] != '\0' ? configured : "/etc/services";
}

int VOADM_Admin_OSService_RegisterTCPPort(const char* address, const char* serviceName, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_OSService_RegisterTCPPort";
  int port = 0;
  if (!portOf(address, &port) || !validServiceName(serviceName)) return fail(stack, VOADM_ERR_ARGUMENT, kFn);
  try {
    std::string path = VOADM_ServicesFilePath();
    // Taken before the port is looked up and held until the return, so the check, the read and the
    // replacement form one step. Otherwise two writers could both find the port free, or one could
    // overwrite the other's line.
    ServicesLock lock(path, kFn, stack);
    if (!lock.held()) return fail(stack, kErrServicesOpen, kFn);
    char* name = nullptr;
    int code = 0;
    // The lookup takes the port in network byte order. Here 0 means a name was found, so the port
    // is in use, and a negative result is treated as lack of memory.
    int rc = SVCDB_NameByPort(htons(static_cast<uint16_t>(port)), "tcp", &name, &code, stack);
    if (rc < 0) return fail(stack, VOADM_ERR_MEMORY, kFn);
    if (rc == 0) {
      MMFLAT_FREE(name, nullptr);
      return fail(stack, kErrPortTaken, kFn);
    }
    std::string text;
    struct stat st {};
    if (!readWhole(path, &text, &st)) {
      pushSystem(stack, errno, "open", kFn);
      return fail(stack, kErrServicesOpen, kFn);
    }
    if (fileListsPort(text, port)) return fail(stack, kErrPortTaken, kFn);
    // Without this, a last line that lacks its line end would run together with the new entry.
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += lineOf(port, serviceName) + "\n";
    if (const char* failed = replaceWhole(path, text, st)) {
      pushSystem(stack, errno, failed, kFn);
      // errno still belongs to the call named in failed. A failed close has its own administration
      // error, the other steps share one.
      return fail(stack, std::strcmp(failed, "close") == 0 ? kErrCloseFile : kErrServicesRewrite, kFn);
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return fail(stack, VOADM_ERR_MEMORY, kFn);
  }
}

// Mirrors Register: the same argument checks and the same lock around read and replace.
int VOADM_Admin_OSService_UnregisterTCPPort(const char* address, const char* serviceName, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_OSService_UnregisterTCPPort";
  int port = 0;
  if (!portOf(address, &port) || !validServiceName(serviceName)) return fail(stack, VOADM_ERR_ARGUMENT, kFn);
  try {
    std::string path = VOADM_ServicesFilePath();
    ServicesLock lock(path, kFn, stack);
    if (!lock.held()) return fail(stack, kErrServicesOpen, kFn);
    std::string text;
    struct stat st {};
    if (!readWhole(path, &text, &st)) {
      pushSystem(stack, errno, "open", kFn);
      return fail(stack, kErrServicesOpen, kFn);
    }
    size_t at = 0, length = 0;
    // The line must match in both port and name, so an entry someone else wrote for the port
    // stays. No match counts as success, which lets the call be repeated.
    if (!findLine(text, lineOf(port, serviceName), &at, &length)) return 0;
    text.erase(at, length);
    if (const char* failed = replaceWhole(path, text, st)) {
      pushSystem(stack, errno, failed, kFn);
      return fail(stack, kErrServicesRewrite, kFn);
    }
    return 0;
  } catch (const std::bad_alloc&) {
    return fail(stack, VOADM_ERR_MEMORY, kFn);
  }
}

int VOADM_Admin_OSService_Delete(VORNDM_Entity* service, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_OSService_Delete";
  const char* name = service != nullptr ? stringAttr(service, VOADM_ATTR_SERVICE_NAME) : nullptr;
  if (name == nullptr) return fail(stack, VOADM_ERR_MISSING_ATTR, kFn);
  // The same texts are measured as in Create, before the manager is opened.
  if (!validServiceName(name) || !fits(kEventLogKey + std::string(name)) ||
      !fits(PLAT_SVC_SERVICES_KEY "\\" + std::string(name) + "\\Parameters"))
    return fail(stack, VOADM_ERR_ARGUMENT, kFn);
  PLAT_SC_HANDLE manager = nullptr;
  int32_t rc = PLAT_OpenSCManager(PLAT_SC_MANAGER_CREATE_SERVICE, &manager);
  if (rc != 0) {
    pushSystem(stack, errnoOf(rc), "OpenSCManager", kFn);
    return fail(stack, rc == PLAT_SVC_ACCESS_DENIED ? kErrScmDenied : kErrScmOpen, kFn);
  }
  PLAT_SC_HANDLE handle = nullptr;
  rc = PLAT_OpenService(manager, name, PLAT_SERVICE_QUERY_STATUS | PLAT_STANDARD_RIGHTS_REQUIRED, &handle);
  if (rc == PLAT_SVC_DOES_NOT_EXIST) {
    PLAT_CloseServiceHandle(manager);
    return 0;  // nothing to remove
  }
  if (rc != 0) {
    PLAT_CloseServiceHandle(manager);
    pushSystem(stack, errnoOf(rc), "OpenService", kFn);
    return fail(stack, kErrServiceOpen, kFn);
  }
  // Both handles are open from here on, so every exit below calls this once. The codes to report
  // are in rc, which closing does not touch.
  auto closeBoth = [&] {
    PLAT_CloseServiceHandle(handle);
    PLAT_CloseServiceHandle(manager);
  };
  uint32_t state = 0;
  rc = PLAT_QueryServiceStatus(handle, &state);
  if (rc != 0) {
    closeBoth();
    pushSystem(stack, errnoOf(rc), "QueryServiceStatus", kFn);
    return fail(stack, kErrServiceStatus, kFn);
  }
  if (state != PLAT_SERVICE_STOPPED) {
    closeBoth();
    return fail(stack, kErrNotStopped, kFn);
  }
  // Only a service this administration made carries the data-model parameter.
  PLAT_HKEY params = nullptr;
  std::string paramsKey = PLAT_SVC_SERVICES_KEY "\\" + std::string(name) + "\\Parameters";
  // Has to come before the deletion, as it decides whether the service may be removed at all.
  rc = PLAT_RegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, paramsKey.c_str(), 0, PLAT_KEY_READ, &params);
  if (rc == 0) {
    uint32_t type = 0, size = 0;
    // With a null data pointer nothing is fetched; the value just has to exist.
    rc = PLAT_RegQueryValueEx(params, "DataModel", &type, nullptr, &size);
    PLAT_RegCloseKey(params);
  }
  // rc comes either from opening the key or from querying the value, so a missing Parameters key
  // and a missing DataModel value both lead to the not-administered error.
  if (rc != 0) {
    closeBoth();
    if (rc == PLAT_ERROR_FILE_NOT_FOUND) return fail(stack, kErrNotAdministered, kFn);
    pushSystem(stack, errnoOf(rc), nullptr, kFn);
    return fail(stack, VOADM_ERR_REGISTRY, kFn);
  }
  rc = PLAT_DeleteService(handle);
  closeBoth();
  if (rc != 0) {
    pushSystem(stack, errnoOf(rc), "DeleteService", kFn);
    return fail(stack, kErrServiceStatus, kFn);
  }
  std::string eventKey = kEventLogKey + std::string(name);
  rc = PLAT_RegDeleteKey(PLAT_HKEY_LOCAL_MACHINE, eventKey.c_str());
  // A service without an event-log source is fine, so a missing key is no error.
  if (rc != 0 && rc != PLAT_ERROR_FILE_NOT_FOUND) {
    pushSystem(stack, errnoOf(rc), "RegDeleteKey", kFn);
    return fail(stack, VOADM_ERR_REGISTRY, kFn);
  }
  return 0;
}

int VOADM_Admin_OSService_Create(VORNDM_Handle* model, const char* path, const VORN_AttrList* keys,
                                 ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_OSService_Create";
  VORNDM_Entity* service = nullptr;
  if (VOADM_Admin_Entity_Get(model, VOADM_TYPE_SERVICE, keys, &service, stack) != 0) return 1;
  const VORN_Attr* agent = VORN_AttrList_Find(service->attrs, VOADM_ATTR_AGENT_REF);
  const char* name = stringAttr(service, VOADM_ATTR_SERVICE_NAME);
  const char* logging = stringAttr(service, VOADM_ATTR_LOGGING_PATH);
  const char* program = stringAttr(service, VOADM_ATTR_PROGRAM_PATH);
  const char* address = stringAttr(service, VOADM_ATTR_TCP_ADDRESS);
  // An attribute of the wrong type counts as missing for the four texts, because stringAttr()
  // returns null for it.
  if (agent == nullptr || name == nullptr || logging == nullptr || program == nullptr || address == nullptr)
    return fail(stack, VOADM_ERR_MISSING_ATTR, kFn);
  // Determined here, before anything is created; it is used in the last step.
  bool registerPort = registrationFlag(model, service, stack);
  std::string commandLine, serviceKey, paramsKey, eventKey, messageFile;
  try {
    // Gives "/opt/cv/server" "My Service", both parts in quotes, so blanks do not split them. This
    // is why neither may contain a quote.
    commandLine.append("\"").append(program).append("\" \"").append(name).append("\"");
    serviceKey = PLAT_SVC_SERVICES_KEY "\\" + std::string(name);
    paramsKey = serviceKey + "\\Parameters";
    eventKey = kEventLogKey + std::string(name);
    const char* slash = std::strrchr(program, '/');
    // "/opt/cv/server" gives "/opt/cv/" plus the library name. A program without a directory, or
    // one directly under "/", leaves the text empty.
    if (slash != nullptr && slash != program) messageFile = std::string(program, slash + 1) + VOADM_EVENT_MESSAGE_LIBRARY;
  } catch (const std::bad_alloc&) {
    return fail(stack, VOADM_ERR_MEMORY, kFn);
  }
  // Nothing is written for a name or path the texts cannot carry.
  if (!validServiceName(name) || !validProgramPath(program) || !fits(commandLine) || !fits(paramsKey) ||
      !fits(eventKey) || !fits(messageFile) || (path != nullptr && !fits(path)))
    return fail(stack, VOADM_ERR_ARGUMENT, kFn);

  PLAT_SC_HANDLE manager = nullptr;
  int32_t rc = PLAT_OpenSCManager(PLAT_SC_MANAGER_CREATE_SERVICE, &manager);
  if (rc != 0) {
    pushSystem(stack, errnoOf(rc), "OpenSCManager", kFn);
    return fail(stack, rc == PLAT_SVC_ACCESS_DENIED ? kErrScmDenied : kErrScmOpen, kFn);
  }
  PLAT_SC_HANDLE handle = nullptr;
  rc = PLAT_CreateService(manager, name, name, PLAT_SERVICE_ALL_ACCESS, 16, 2, 1, commandLine.c_str(), &handle);
  if (rc != 0) {
    PLAT_CloseServiceHandle(manager);
    pushSystem(stack, errnoOf(rc), "CreateService", kFn);
    return fail(stack, rc == PLAT_SVC_EXISTS ? kErrServiceExists : kErrServiceCreate, kFn);
  }
  // The remaining settings are written through the registry, so neither manager handle is needed
  // any longer.
  PLAT_CloseServiceHandle(handle);
  PLAT_CloseServiceHandle(manager);

  PLAT_HKEY serviceHandle = nullptr;
  if (PLAT_RegOpenKeyEx(PLAT_HKEY_LOCAL_MACHINE, serviceKey.c_str(), 0, PLAT_KEY_ALL_ACCESS, &serviceHandle) == 0) {
    PLAT_HKEY params = nullptr;
    rc = PLAT_RegCreateKeyEx(serviceHandle, "Parameters", nullptr, 0, PLAT_KEY_READ | PLAT_KEY_WRITE, &params, nullptr);
    if (rc != 0) {
      PLAT_RegCloseKey(serviceHandle);
      pushSystem(stack, errnoOf(rc), "RegCreateKeyEx", kFn);
      return fail(stack, VOADM_ERR_REGISTRY, kFn);
    }
    // Each later value is written only while rc is 0, so the code of the first failure is the one
    // reported.
    rc = setText(params, "ServiceName", name);
    if (rc == 0) rc = setText(params, "LoggingPath", logging);
    // Delete looks for this value and answers with the not-administered error when it is absent.
    if (rc == 0 && path != nullptr) rc = setText(params, "DataModel", path);
    // Written just for the agent itself, whose agent reference is 0.
    if (rc == 0 && VORN_Attr_GetInt(agent) == 0) rc = setText(params, "Agent", "");
    PLAT_RegCloseKey(params);
    PLAT_RegCloseKey(serviceHandle);
    if (rc != 0) {
      pushSystem(stack, errnoOf(rc), "RegSetValueEx", kFn);
      return fail(stack, VOADM_ERR_REGISTRY, kFn);
    }
    PLAT_HKEY events = nullptr;
    if (PLAT_RegCreateKeyEx(PLAT_HKEY_LOCAL_MACHINE, eventKey.c_str(), nullptr, 0, PLAT_KEY_READ | PLAT_KEY_WRITE,
                            &events, nullptr) == 0) {
      uint32_t types = 7;
      rc = setText(events, "EventMessageFile", messageFile.c_str());
      if (rc == 0)
        rc = PLAT_RegSetValueEx(events, "TypesSupported", PLAT_REG_DWORD, reinterpret_cast<const uint8_t*>(&types),
                                sizeof types);
      PLAT_RegCloseKey(events);
      if (rc != 0) {
        pushSystem(stack, errnoOf(rc), "RegSetValueEx", kFn);
        return fail(stack, VOADM_ERR_REGISTRY, kFn);
      }
    }
  }
  // The port comes last, after the service and its registry entries, so a failure here is followed
  // by an attempt to delete the service.
  if (registerPort && VOADM_Admin_OSService_RegisterTCPPort(address, name, stack) != 0) {
    // The null stack and the ignored result leave the caller with the registration's error rather
    // than one from this deletion.
    VOADM_Admin_OSService_Delete(service, nullptr);
    return 1;
  }
  return 0;
}

int VOADM_Admin_OSService_Remove(VORNDM_Handle* model, const VORN_AttrList* keys, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "VOADM_Admin_OSService_Remove";
  VORNDM_Entity* service = nullptr;
  if (VOADM_Admin_Entity_Get(model, VOADM_TYPE_SERVICE, keys, &service, stack) != 0) return 1;
  // Deleting comes first: if the service is still running or was not made here, the call ends with
  // its services-file line untouched.
  if (VOADM_Admin_OSService_Delete(service, stack) != 0) return 1;
  // These come from the data-model entity, not from the service manager, so they are still there
  // after the deletion.
  const char* name = stringAttr(service, VOADM_ATTR_SERVICE_NAME);
  const char* address = stringAttr(service, VOADM_ATTR_TCP_ADDRESS);
  if (VORN_AttrList_Find(service->attrs, VOADM_ATTR_AGENT_REF) == nullptr || name == nullptr || address == nullptr)
    return fail(stack, VOADM_ERR_MISSING_ATTR, kFn);
  // The same flag that made Create add the line; when it is off, the services file is not opened.
  if (!registrationFlag(model, service, stack)) return 0;
  return VOADM_Admin_OSService_UnregisterTCPPort(address, name, stack);
}
