/*
** registry: see registry.h.  Every path below a tree's directory is walked one entry at a time
** with openat(O_NOFOLLOW) from the directory above it, so neither names nor links planted in
** the tree can lead a call outside it.  Handles hold their key's directory open, which also lets
** a handle notice that its key was deleted under it.
*/
#include "platform/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <vector>

// Keeps a Windows-style registry on disk: a key is a directory named by the encoded key name, and
// its values sit together in one text file inside it. Calls that read or change the tree run
// inside guarded, check the handle and, where the operation needs one, its access right, and then
// resolve a directory through baseDirectory and walk. Writers lock the directory they change;
// readers take no lock and rely on the values file being replaced whole by a rename. A handle
// carries its root, which picks the file modes, and an open directory that PLAT_RegCloseKey
// closes.
struct PLAT_RegKey {
  uint32_t magic;
  int root;         /* 0 machine, 1 user */
  bool predefined;
  int dirFd;        /* the key's directory; -1 for a predefined root */
  uint32_t access;
};

namespace {

// Marks a structure as one of these handles; validKey compares it before the other fields are
// used.
constexpr uint32_t kMagic = 0x52454B59;  // "REKY"
// The leading dot keeps these files apart from subkeys: listSubkeys passes over dot entries, and
// encodeName never produces one. A key called ".values" gets the directory "%2Evalues".
constexpr const char* kValuesFile = ".values";
constexpr const char* kValuesTemp = ".values.new";
// readValues refuses a file that does not begin with exactly these bytes, so writeValues puts them
// even into a file without values.
constexpr const char* kHeader = "CRVREG 1\n";

// The roots hold no descriptor; baseDirectory opens their directory afresh for each operation.
// They carry every right, which leaves refusals to the file system's own permissions.
PLAT_RegKey machineRoot{kMagic, 0, true, -1, PLAT_KEY_ALL_ACCESS};
PLAT_RegKey userRoot{kMagic, 1, true, -1, PLAT_KEY_ALL_ACCESS};

bool validKey(PLAT_HKEY key) { return key != nullptr && key->magic == kMagic; }

// ENOTEMPTY becomes "access denied", the same answer PLAT_RegDeleteKey gives for a key that still
// has subkeys. Codes not listed count as a write failure, so the readers return
// PLAT_ERROR_CANTREAD themselves when a read fails.
int32_t fromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return PLAT_ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOTEMPTY:
    case EEXIST:
    case ELOOP:
      return PLAT_ERROR_ACCESS_DENIED;
    case ENOMEM:
      return PLAT_ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
      return PLAT_ERROR_DISK_FULL;
    case ENAMETOOLONG:
    case EINVAL:
      return PLAT_ERROR_INVALID_PARAMETER;
    case EMFILE:
    case ENFILE:
      return PLAT_ERROR_NOT_ENOUGH_MEMORY;
    default:
      return PLAT_ERROR_CANTWRITE;
  }
}

/* An owned descriptor. */
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  // Closes the descriptor held so far before taking the new one; walk relies on this to let go of
  // each parent directory as it steps down.
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = other.release();
    }
    return *this;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it; from then on the caller has to.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  // -1 stands for "owns nothing", because 0 is a usable descriptor.
  int fd_ = -1;
};

// The environment is read at each call, so a change moves the predefined roots at once, while
// handles already open stay on their directory. An empty result means that no home directory could
// be found; baseDirectory reports that as "file not found".
std::string treeDirectory(int root) {
  const char* base = std::getenv(PLAT_REGISTRY_DIR_ENV);
  if (base != nullptr && *base != '\0')
    return std::string(base) + (root == 0 ? "/HKEY_LOCAL_MACHINE" : "/HKEY_CURRENT_USER");
  if (root == 0) return "/etc/crvdrv22/registry";
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative path here or in HOME is passed over, since it would make the registry depend on the
  // current directory.
  if (config != nullptr && config[0] == '/') return std::string(config) + "/crvdrv22/registry";
  const char* home = std::getenv("HOME");
  std::string homeDir = home != nullptr && home[0] == '/' ? home : "";
  if (homeDir.empty()) {
    struct passwd entry;
    struct passwd* found = nullptr;
    // The strings of the passwd entry live in this buffer, so the home directory is copied out
    // before the block ends.
    std::vector<char> buffer(16384);
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr)
      homeDir = found->pw_dir;
  }
  if (homeDir.empty()) return "";
  return homeDir + "/.config/crvdrv22/registry";
}

// The machine tree can be read by everyone and changed by its owner; the user tree is closed to
// other users.
mode_t dirMode(int root) { return root == 0 ? 0755 : 0700; }
mode_t fileMode(int root) { return root == 0 ? 0644 : 0600; }

/* mkdir -p of a tree's directory. */
int32_t makeTree(const std::string& path, int root) {
  if (path.empty()) return PLAT_ERROR_FILE_NOT_FOUND;
  // Starts at 1 so that the leading slash does not yield an empty prefix. For "/a/b" it makes "/a"
  // at position 2 and "/a/b" at position 4, the end of the string.
  for (size_t at = 1; at <= path.size(); ++at) {
    if (at != path.size() && path[at] != '/') continue;
    std::string prefix = path.substr(0, at);
    // An existing directory is accepted, so two processes may make the tree at the same time. Only
    // the last directory gets the tree's own mode; its parents get 0755.
    if (::mkdir(prefix.c_str(), at == path.size() ? dirMode(root) : 0755) != 0 && errno != EEXIST)
      return fromErrno(errno);
  }
  return PLAT_ERROR_SUCCESS;
}

/* The directory a handle stands for: its own, or a freshly opened tree directory for a root. */
int32_t baseDirectory(PLAT_HKEY key, bool create, Fd* owned, int* fd) {
  // An ordinary key lends its own descriptor and leaves `owned` empty. For a root, `owned` holds
  // the newly opened directory, so it has to live as long as *fd is used.
  if (!key->predefined) {
    struct stat st;
    if (::fstat(key->dirFd, &st) != 0) return fromErrno(errno);
    // A removed directory stays usable through an open descriptor but has no links left. Without
    // this test a stale handle would go on working in a directory that no path reaches.
    if (st.st_nlink == 0) return PLAT_ERROR_KEY_DELETED;
    *fd = key->dirFd;
    return PLAT_ERROR_SUCCESS;
  }
  std::string path = treeDirectory(key->root);
  if (path.empty()) return PLAT_ERROR_FILE_NOT_FOUND;
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // Only a create makes a missing tree; for the other calls it stays "file not found", so reading
  // leaves no directories behind.
  if (!dir.valid() && errno == ENOENT && create) {
    int32_t rc = makeTree(path, key->root);
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    dir = Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!dir.valid()) return fromErrno(errno);
  *fd = dir.get();
  *owned = std::move(dir);
  return PLAT_ERROR_SUCCESS;
}

/* ---- names ---- */

bool plainByte(unsigned char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // A leading dot is encoded, which also keeps a key from being called "." or "..".
  if (c == '.') return !first;
  // strchr also finds the terminator, hence the separate test for 0. "%" and "/" are missing from
  // the list on purpose of the encoding: one starts an escape, the other separates directories.
  return std::strchr(" !#$&'()+,-;=@[]^_`{}~", c) != nullptr && c != '\0';
}

// Each name has exactly one encoding, with upper-case digits: "a/b%" becomes "a%2Fb%25".
// decodeName depends on that.
std::string encodeName(const std::string& name) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (plainByte(c, i == 0)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Lower-case digits are refused, as encodeName never writes them.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* Decodes an entry name; false when it is not the canonical form of any key name. */
bool decodeName(const char* entry, std::string* name) {
  name->clear();
  for (const char* p = entry; *p != '\0'; ++p) {
    if (*p != '%') {
      name->push_back(*p);
      continue;
    }
    int high = hexValue(p[1]);
    // The second digit is looked at only when the first is valid, so an entry that ends right
    // after "%" is not read past its terminator.
    int low = high < 0 ? -1 : hexValue(p[2]);
    if (low < 0) return false;
    name->push_back(static_cast<char>(high * 16 + low));
    p += 2;
  }
  // Encoding the result again catches other spellings: "%41" decodes to "A", whose entry is plain
  // "A", so it is refused. Otherwise two directories could pass for the same key.
  return !name->empty() && encodeName(*name) == entry;
}

// Folds ASCII letters only; other bytes compare as they are, so the result does not depend on the
// locale.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

// Names that differ only in case are ordered by their bytes at the end, "ABC" before "abc", so a
// sorted list has one fixed order whatever order readdir gives.
bool nameLess(const std::string& a, const std::string& b) {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(fold(a[i]));
    unsigned char y = static_cast<unsigned char>(fold(b[i]));
    if (x != y) return x < y;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

/* Splits a subkey path at "\"; empty parts are passed over.  87 for a part that is too long. */
int32_t splitPath(const char* path, std::vector<std::string>* parts) {
  parts->clear();
  if (path == nullptr) return PLAT_ERROR_SUCCESS;
  std::string part;
  // The terminator is handled like a separator, which is how the last part gets stored. `A\\B\`
  // gives the two parts A and B.
  for (const char* p = path;; ++p) {
    if (*p == '\\' || *p == '\0') {
      if (!part.empty()) {
        // Both lengths count, because an encoded byte takes three characters: 100 bytes outside
        // ASCII need a 300-character entry, more than the 255 of NAME_MAX.
        if (part.size() > PLAT_REG_MAX_KEY_NAME || encodeName(part).size() > NAME_MAX)
          return PLAT_ERROR_INVALID_PARAMETER;
        parts->push_back(part);
      }
      part.clear();
      if (*p == '\0') break;
    } else {
      part.push_back(*p);
    }
  }
  return PLAT_ERROR_SUCCESS;
}

struct Entry {
  std::string name;   /* the key name */
  std::string entry;  /* its directory entry */
};

/* The subkeys of a directory, sorted. */
int32_t listSubkeys(int dirFd, std::vector<Entry>* out) {
  out->clear();
  // Opening "." gives the listing a read position of its own; a duplicated descriptor would share
  // it with the caller's dirFd, and a second listing would start where the first one ended.
  Fd again(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!again.valid()) return fromErrno(errno);
  /* Owned, so that a name list that runs out of memory below still closes the directory. */
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(again.get()), ::closedir);
  if (dir == nullptr) return fromErrno(errno);
  // The DIR closes the descriptor from here on, so `again` must let go or it would be closed
  // twice. It is kept until now so that a failed fdopendir still closes it.
  again.release();
  for (;;) {
    errno = 0;  // readdir tells the end from a failure only through errno
    struct dirent* d = ::readdir(dir.get());
    if (d == nullptr) break;
    if (d->d_name[0] == '.') continue;
    Entry e;
    // Entries that no key name could have produced are left out, not reported as errors.
    if (!decodeName(d->d_name, &e.name)) continue;
    struct stat st;
    // Looks at the entry itself and not at a link's target, so a link to a directory is not listed
    // as a key. An entry removed since readdir is passed over too.
    if (::fstatat(dirFd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
    e.entry = d->d_name;
    out->push_back(std::move(e));
  }
  if (errno != 0) return PLAT_ERROR_CANTREAD;  // a partial list would pass for the whole key
  std::sort(out->begin(), out->end(), [](const Entry& a, const Entry& b) { return nameLess(a.name, b.name); });
  return PLAT_ERROR_SUCCESS;
}

/* The directory entry of a subkey: the exact spelling first, else the first match in any case. */
int32_t findSubkey(int dirFd, const std::string& name, std::string* entry) {
  std::string exact = encodeName(name);
  struct stat st;
  // The common case needs one system call; the whole directory is listed only when the spelling
  // differs or the key is missing.
  if (::fstatat(dirFd, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    *entry = exact;
    return PLAT_ERROR_SUCCESS;
  }
  std::vector<Entry> all;
  int32_t rc = listSubkeys(dirFd, &all);
  if (rc != PLAT_ERROR_SUCCESS) return rc;
  // The list is sorted, so the choice is repeatable: with both "Foo" and "foo" present, a search
  // for "FOO" finds "Foo".
  for (const Entry& e : all) {
    if (sameName(e.name, name)) {
      *entry = e.entry;
      return PLAT_ERROR_SUCCESS;
    }
  }
  return PLAT_ERROR_FILE_NOT_FOUND;
}

Fd openEntry(int dirFd, const std::string& entry) {
  // O_NOFOLLOW matters even after findSubkey has checked the entry, since it may be replaced by a
  // link before this open.
  return Fd(::openat(dirFd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

/* Exclusive lock of a key's directory, waiting about a second for another writer. */
int32_t lockDirectory(int dirFd) {
  // 100 tries with pauses of 10 ms make up the second. The lock is asked for without blocking, so
  // a writer that never lets go leads to a sharing violation instead of a hang.
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (::flock(dirFd, LOCK_EX | LOCK_NB) == 0) return PLAT_ERROR_SUCCESS;
    if (errno != EWOULDBLOCK && errno != EINTR) return fromErrno(errno);
    struct timespec pause = {0, 10 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  return PLAT_ERROR_SHARING_VIOLATION;
}

// Unlocks on destruction, and only if acquire succeeded. The descriptor is borrowed, so a DirLock
// has to be declared after the Fd it uses: it is then destroyed first, while the descriptor is
// still open.
class DirLock {
 public:
  explicit DirLock(int fd) : fd_(fd) {}
  ~DirLock() {
    if (held_) ::flock(fd_, LOCK_UN);
  }
  DirLock(const DirLock&) = delete;
  DirLock& operator=(const DirLock&) = delete;
  int32_t acquire() {
    int32_t rc = lockDirectory(fd_);
    held_ = rc == PLAT_ERROR_SUCCESS;
    return rc;
  }

 private:
  int fd_;
  bool held_ = false;
};

/* Walks the parts below dirFd.  With `create` missing keys are made (under a lock of the
** directory they are made in); *created tells whether the last one was new. */
int32_t walk(int dirFd, const std::vector<std::string>& parts, bool create, int root, Fd* out, bool* created) {
  // The result gets a descriptor of its own even when there are no parts, so a handle opened on an
  // empty path can be closed without touching the original.
  Fd current(::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return fromErrno(errno);
  if (created != nullptr) *created = false;
  for (const std::string& part : parts) {
    std::string entry;
    int32_t rc = findSubkey(current.get(), part, &entry);
    if (rc == PLAT_ERROR_FILE_NOT_FOUND && create) {
      // mkdirat refuses only an identical spelling. The lock, with the second look-up under it,
      // keeps two writers from making "Foo" and "foo" side by side.
      DirLock lock(current.get());
      rc = lock.acquire();
      if (rc != PLAT_ERROR_SUCCESS) return rc;
      rc = findSubkey(current.get(), part, &entry);  // made by another writer meanwhile?
      if (rc == PLAT_ERROR_FILE_NOT_FOUND) {
        entry = encodeName(part);
        if (::mkdirat(current.get(), entry.c_str(), dirMode(root)) != 0) return fromErrno(errno);
        if (created != nullptr) *created = true;
        rc = PLAT_ERROR_SUCCESS;
      }
    } else if (created != nullptr) {
      *created = false;
    }
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    Fd next = openEntry(current.get(), entry);
    // A link is treated as no key at all, so it gives "file not found" and not the "access denied"
    // that fromErrno has for ELOOP.
    if (!next.valid()) return errno == ELOOP ? PLAT_ERROR_FILE_NOT_FOUND : fromErrno(errno);
    current = std::move(next);
  }
  *out = std::move(current);
  return PLAT_ERROR_SUCCESS;
}

/* ---- values ---- */

struct Value {
  // Empty for the key's unnamed value.
  std::string name;
  uint32_t type;
  // The bytes as the caller gave them, zero bytes included; they are not converted according to
  // the type.
  std::string data;
};

// Spaces and line ends never appear raw in a field, which lets readValues split at them: "a b"
// becomes "a%20b". An empty field is written as a lone "%", which cannot be mistaken for data
// because a real percent sign is "%25".
void escapeField(const std::string& bytes, std::string* out) {
  static const char hex[] = "0123456789ABCDEF";
  if (bytes.empty()) {
    *out += '%';
    return;
  }
  for (unsigned char c : bytes) {
    if (c > 0x20 && c < 0x7F && c != '%') {
      *out += static_cast<char>(c);
    } else {
      *out += '%';
      *out += hex[c >> 4];
      *out += hex[c & 15];
    }
  }
}

// Reverses escapeField. Unlike decodeName it does not insist on the one canonical spelling, so
// "%41" is accepted as "A".
bool unescapeField(const std::string& field, std::string* out) {
  out->clear();
  if (field == "%") return true;
  for (size_t i = 0; i < field.size(); ++i) {
    char c = field[i];
    if (c != '%') {
      out->push_back(c);
      continue;
    }
    // Both digits must be inside the field: "%4" is refused, "%41" just fits.
    if (i + 2 >= field.size()) return false;
    int high = hexValue(field[i + 1]);
    int low = high < 0 ? -1 : hexValue(field[i + 2]);
    if (low < 0) return false;
    out->push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  return true;
}

/* Reads a key's values; a missing file is a key without values. */
int32_t readValues(int dirFd, std::vector<Value>* values) {
  values->clear();
  Fd file(::openat(dirFd, kValuesFile, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return errno == ENOENT ? PLAT_ERROR_SUCCESS : fromErrno(errno);
  struct stat st;
  if (::fstat(file.get(), &st) != 0) return PLAT_ERROR_CANTREAD;
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > PLAT_REG_MAX_VALUES_BYTES) return PLAT_ERROR_BADDB;
  std::string text;
  char block[8192];
  for (;;) {
    ssize_t n = ::read(file.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return PLAT_ERROR_CANTREAD;
    if (n == 0) break;
    text.append(block, static_cast<size_t>(n));
    // The size is tested again while reading, as the file may have grown since fstat.
    if (text.size() > PLAT_REG_MAX_VALUES_BYTES) return PLAT_ERROR_BADDB;
  }
  if (text.compare(0, std::strlen(kHeader), kHeader) != 0) return PLAT_ERROR_BADDB;
  size_t at = std::strlen(kHeader);
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // Each line must end in a line feed, so a file cut off in the middle is refused as a whole and
    // not read in part.
    if (end == std::string::npos) return PLAT_ERROR_BADDB;
    std::string line = text.substr(at, end - at);
    at = end + 1;
    size_t first = line.find(' ');
    size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    // A line has exactly three fields. In "1 Path a%20b" the spaces are at 1 and 6, giving type 1,
    // the name "Path" (4 characters from position 2) and the data "a b".
    if (second == std::string::npos || line.find(' ', second + 1) != std::string::npos) return PLAT_ERROR_BADDB;
    std::string typeText = line.substr(0, first);
    // Ten digits are enough for the largest 32-bit number, 4294967295, and too few to overflow
    // strtoull; 9999999999 gets through here and fails the range test below.
    if (typeText.empty() || typeText.size() > 10 ||
        typeText.find_first_not_of("0123456789") != std::string::npos)
      return PLAT_ERROR_BADDB;
    uint64_t type = std::strtoull(typeText.c_str(), nullptr, 10);
    if (type > UINT32_MAX) return PLAT_ERROR_BADDB;
    Value v;
    v.type = static_cast<uint32_t>(type);
    // A name with a zero byte is refused because callers pass names as C strings and could never
    // ask for it.
    if (!unescapeField(line.substr(first + 1, second - first - 1), &v.name) ||
        !unescapeField(line.substr(second + 1), &v.data) || v.name.size() > PLAT_REG_MAX_VALUE_NAME ||
        v.name.find('\0') != std::string::npos)
      return PLAT_ERROR_BADDB;
    // valueIndex stops at the first match, so a second value with the same name in another case
    // could never be reached.
    for (const Value& other : *values)
      if (sameName(other.name, v.name)) return PLAT_ERROR_BADDB;
    values->push_back(std::move(v));
  }
  return PLAT_ERROR_SUCCESS;
}

int32_t writeAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    // A write may take only part of the text; the loop goes on from the first byte not yet
    // written.
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fromErrno(errno);
    done += static_cast<size_t>(n);
  }
  return PLAT_ERROR_SUCCESS;
}

/* Replaces the values file: temporary file, sync, rename, sync of the directory. */
int32_t writeValues(int dirFd, int root, const std::vector<Value>& values) {
  std::string text = kHeader;
  for (const Value& v : values) {
    text += std::to_string(v.type);
    text += ' ';
    escapeField(v.name, &text);
    text += ' ';
    escapeField(v.data, &text);
    text += '\n';
  }
  // The limit applies to the escaped text, where 1000 zero bytes take 3000 characters. It is the
  // limit readValues enforces, so a file that could not be read back is never put in place.
  if (text.size() > PLAT_REG_MAX_VALUES_BYTES) return PLAT_ERROR_CANTWRITE;
  ::unlinkat(dirFd, kValuesTemp, 0);  // a leftover of a crash, never a link we would follow
  // O_EXCL insists on a new file. The fixed name works because editValues holds the key's lock, so
  // two writers do not share it.
  Fd temp(::openat(dirFd, kValuesTemp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, fileMode(root)));
  if (!temp.valid()) return fromErrno(errno);
  int32_t rc = writeAll(temp.get(), text);
  // The mode given to openat is narrowed by the process's umask; this sets it in full, so that a
  // machine key stays readable for other users.
  if (rc == PLAT_ERROR_SUCCESS && ::fchmod(temp.get(), fileMode(root)) != 0) rc = fromErrno(errno);
  // The contents must reach the disk before the rename does; otherwise a crash could leave the
  // final name on an incomplete file.
  if (rc == PLAT_ERROR_SUCCESS && ::fsync(temp.get()) != 0) rc = fromErrno(errno);
  temp.reset();
  // The rename swaps old for new in one step. A reader without a lock gets one or the other, and
  // one that already has the old file open reads it to its end.
  if (rc == PLAT_ERROR_SUCCESS && ::renameat(dirFd, kValuesTemp, dirFd, kValuesFile) != 0) rc = fromErrno(errno);
  if (rc != PLAT_ERROR_SUCCESS) {
    ::unlinkat(dirFd, kValuesTemp, 0);
    return rc;
  }
  ::fsync(dirFd);
  return PLAT_ERROR_SUCCESS;
}

/* The index of the named value (null: the unnamed one), or values.size() when there is none. */
size_t valueIndex(const std::vector<Value>& values, const char* name) {
  // Null and "" both mean the unnamed value, which is stored with an empty name.
  std::string wanted = name != nullptr ? name : "";
  size_t at = 0;
  while (at < values.size() && !sameName(values[at].name, wanted)) ++at;
  return at;
}

/* Copies data as the registry does: size first, then the bytes when they fit. */
int32_t copyData(const std::string& bytes, uint8_t* data, uint32_t* dataSize) {
  if (data != nullptr && dataSize == nullptr) return PLAT_ERROR_INVALID_PARAMETER;
  if (dataSize == nullptr) return PLAT_ERROR_SUCCESS;
  // With 10 bytes stored and room for 4, *dataSize becomes 10, the buffer is left alone and the
  // answer is PLAT_ERROR_MORE_DATA. A null buffer gives the size with success.
  uint32_t room = *dataSize;
  *dataSize = static_cast<uint32_t>(bytes.size());
  if (data == nullptr) return PLAT_ERROR_SUCCESS;
  if (room < bytes.size()) return PLAT_ERROR_MORE_DATA;
  std::memcpy(data, bytes.data(), bytes.size());
  return PLAT_ERROR_SUCCESS;
}

int32_t copyName(const std::string& name, char* buffer, uint32_t* size) {
  if (buffer == nullptr || size == nullptr) return PLAT_ERROR_INVALID_PARAMETER;
  // On input *size counts the terminator, on output it does not: "abc" needs 4 and returns 3. When
  // the name does not fit, *size is left as it was, unlike the size in copyData.
  if (name.size() + 1 > *size) return PLAT_ERROR_MORE_DATA;
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<uint32_t>(name.size());
  return PLAT_ERROR_SUCCESS;
}

// All bits of a combined right must be present, not just one of them.
bool allowed(PLAT_HKEY key, uint32_t right) { return (key->access & right) == right; }

/* The key's directory for an operation that needs the given right. */
int32_t keyDirectory(PLAT_HKEY key, uint32_t right, Fd* owned, int* fd) {
  if (!validKey(key)) return PLAT_ERROR_INVALID_HANDLE;
  if (!allowed(key, right)) return PLAT_ERROR_ACCESS_DENIED;
  // Does not create the tree, so setting a value directly on a root whose directory does not exist
  // yet gives "file not found".
  return baseDirectory(key, false, owned, fd);
}

int32_t newHandle(PLAT_HKEY parent, Fd dir, uint32_t access, PLAT_HKEY* result) {
  // The descriptor passes to the handle. The root is inherited from the parent, so keys made
  // through the new handle get the same file modes.
  PLAT_RegKey* key = new (std::nothrow) PLAT_RegKey{kMagic, parent->root, false, dir.release(), access};
  if (key == nullptr) return PLAT_ERROR_NOT_ENOUGH_MEMORY;
  *result = key;
  return PLAT_ERROR_SUCCESS;
}

/* A key's values, for an operation that only reads them. */
int32_t queryValues(PLAT_HKEY key, std::vector<Value>* values) {
  Fd owned;
  int dir = -1;
  int32_t rc = keyDirectory(key, PLAT_KEY_QUERY_VALUE, &owned, &dir);
  if (rc != PLAT_ERROR_SUCCESS) return rc;
  // No lock is taken here: writeValues replaces the file by a rename, so one call sees one
  // complete set of values.
  return readValues(dir, values);
}

/* Reads a key's values under the key's lock, lets `edit` change them and writes them back when
** it succeeds; the lock spans read and write, so no other writer's change is lost. */
template <typename Edit>
int32_t editValues(PLAT_HKEY key, Edit edit) {
  Fd owned;
  int dir = -1;
  int32_t rc = keyDirectory(key, PLAT_KEY_SET_VALUE, &owned, &dir);
  if (rc != PLAT_ERROR_SUCCESS) return rc;
  DirLock lock(dir);
  rc = lock.acquire();
  if (rc != PLAT_ERROR_SUCCESS) return rc;
  std::vector<Value> values;
  // The values must be read after the lock is taken; a copy read earlier could lack another
  // writer's change and would then overwrite it.
  rc = readValues(dir, &values);
  if (rc != PLAT_ERROR_SUCCESS) return rc;
  rc = edit(values);
  // When `edit` refuses, the file is not rewritten, so deleting a value that does not exist
  // changes nothing on disk.
  if (rc != PLAT_ERROR_SUCCESS) return rc;
  return writeValues(dir, key->root, values);
}

// These bits select the 32-bit or 64-bit view on Windows. There is one tree here, so openPath
// accepts them and drops them.
constexpr uint32_t kViewBits = PLAT_KEY_WOW64_64KEY | PLAT_KEY_WOW64_32KEY;

/* A new handle on key\subKey.  With `created` the missing keys of the path are made and
** *created tells whether the last one was new; without it a missing key is 2. */
int32_t openPath(PLAT_HKEY key, const char* subKey, uint32_t access, bool* created, PLAT_HKEY* result) {
  std::vector<std::string> parts;
  int32_t rc = splitPath(subKey, &parts);
  if (rc != PLAT_ERROR_SUCCESS) return rc;
  bool create = created != nullptr;
  Fd owned;
  int base = -1;
  // The tree's directory is made on demand too, so the first key created below a root needs no
  // preparation.
  rc = baseDirectory(key, create, &owned, &base);
  if (rc != PLAT_ERROR_SUCCESS) return rc;
  Fd dir;
  rc = walk(base, parts, create, key->root, &dir, created);
  if (rc != PLAT_ERROR_SUCCESS) return rc;
  // The rights are stored as asked for; later calls on the handle test them with allowed.
  return newHandle(key, std::move(dir), access & ~kViewBits, result);
}

/* Runs an operation, turning an exhausted heap into the registry's code. */
template <typename F>
int32_t guarded(F&& f) {
  // Strings and vectors may throw anywhere below, while callers expect a code. By the time the
  // exception is caught here, the Fd and DirLock objects have closed and unlocked what they held.
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return PLAT_ERROR_NOT_ENOUGH_MEMORY;
  }
}

}  // namespace

PLAT_HKEY const PLAT_HKEY_LOCAL_MACHINE = &machineRoot;
PLAT_HKEY const PLAT_HKEY_CURRENT_USER = &userRoot;

// Only works out the path; the directory need not exist. Any handle other than the two roots gives
// an empty string.
std::string PLAT_RegRootDirectory(PLAT_HKEY root) {
  if (root == PLAT_HKEY_LOCAL_MACHINE) return treeDirectory(0);
  if (root == PLAT_HKEY_CURRENT_USER) return treeDirectory(1);
  return "";
}

int32_t PLAT_RegOpenKeyEx(PLAT_HKEY key, const char* subKey, uint32_t /*options*/, uint32_t access,
                          PLAT_HKEY* result) {
  return guarded([&]() -> int32_t {
    if (result == nullptr) return PLAT_ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!validKey(key)) return PLAT_ERROR_INVALID_HANDLE;
    // The null `created` is what makes a missing key an error here. A null or empty subKey gives a
    // second, independent handle on the same key.
    return openPath(key, subKey, access, nullptr, result);
  });
}

int32_t PLAT_RegCreateKeyEx(PLAT_HKEY key, const char* subKey, const char* /*keyClass*/, uint32_t options,
                            uint32_t access, PLAT_HKEY* result, uint32_t* disposition) {
  return guarded([&]() -> int32_t {
    if (result == nullptr) return PLAT_ERROR_INVALID_PARAMETER;
    *result = nullptr;
    if (!validKey(key)) return PLAT_ERROR_INVALID_HANDLE;
    // Keys are directories on disk and outlive the process, so no other option can be honoured.
    if (options != PLAT_REG_OPTION_NON_VOLATILE) return PLAT_ERROR_INVALID_PARAMETER;
    // The right is required even when the key turns out to exist already.
    if (!allowed(key, PLAT_KEY_CREATE_SUB_KEY)) return PLAT_ERROR_ACCESS_DENIED;
    bool created = false;
    int32_t rc = openPath(key, subKey, access, &created, result);
    if (rc == PLAT_ERROR_SUCCESS && disposition != nullptr)
      *disposition = created ? PLAT_REG_CREATED_NEW_KEY : PLAT_REG_OPENED_EXISTING_KEY;
    return rc;
  });
}

int32_t PLAT_RegCloseKey(PLAT_HKEY key) {
  if (!validKey(key)) return PLAT_ERROR_INVALID_HANDLE;
  // The roots are static objects and must not be deleted, so closing one succeeds without doing
  // anything.
  if (key->predefined) return PLAT_ERROR_SUCCESS;
  ::close(key->dirFd);
  key->magic = 0;
  key->dirFd = -1;
  delete key;
  return PLAT_ERROR_SUCCESS;
}

int32_t PLAT_RegDeleteKey(PLAT_HKEY key, const char* subKey) {
  return guarded([&]() -> int32_t {
    if (!validKey(key)) return PLAT_ERROR_INVALID_HANDLE;
    if (!allowed(key, PLAT_DELETE)) return PLAT_ERROR_ACCESS_DENIED;
    if (subKey == nullptr) return PLAT_ERROR_INVALID_PARAMETER;
    std::vector<std::string> parts;
    int32_t rc = splitPath(subKey, &parts);
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    // A path without parts would mean the handle's own key, which has no parent to remove it from
    // here.
    if (parts.empty()) return PLAT_ERROR_INVALID_PARAMETER;
    Fd owned;
    int base = -1;
    rc = baseDirectory(key, false, &owned, &base);
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    std::string last = parts.back();
    // With the last part taken off, the walk ends at the parent, whose entry has to be removed.
    parts.pop_back();
    Fd parent;
    rc = walk(base, parts, false, key->root, &parent, nullptr);
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    // The parent is locked before the target. The parent's lock holds off writers that would
    // create keys next to the target; the target's lock keeps walk from adding a subkey, and
    // editValues from writing values, between the checks and the removal.
    DirLock parentLock(parent.get());
    rc = parentLock.acquire();
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    std::string entry;
    rc = findSubkey(parent.get(), last, &entry);
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    Fd target = openEntry(parent.get(), entry);
    if (!target.valid()) return fromErrno(errno);
    DirLock targetLock(target.get());
    rc = targetLock.acquire();
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    std::vector<Entry> children;
    rc = listSubkeys(target.get(), &children);
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    // Only a key without subkeys can be deleted; a caller has to remove a tree from the bottom up.
    if (!children.empty()) return PLAT_ERROR_ACCESS_DENIED;
    // The values go first, because a directory must be empty to be removed. ENOENT is fine: the
    // key never had any values.
    if (::unlinkat(target.get(), kValuesFile, 0) != 0 && errno != ENOENT) return fromErrno(errno);
    ::unlinkat(target.get(), kValuesTemp, 0);
    // Handles still open on this key see a link count of 0 from now on and get
    // PLAT_ERROR_KEY_DELETED from baseDirectory.
    if (::unlinkat(parent.get(), entry.c_str(), AT_REMOVEDIR) != 0) return fromErrno(errno);
    return PLAT_ERROR_SUCCESS;
  });
}

int32_t PLAT_RegEnumKeyEx(PLAT_HKEY key, uint32_t index, char* name, uint32_t* nameSize) {
  return guarded([&]() -> int32_t {
    Fd owned;
    int dir = -1;
    int32_t rc = keyDirectory(key, PLAT_KEY_ENUMERATE_SUB_KEYS, &owned, &dir);
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    std::vector<Entry> children;
    // The list is read again for each call, so an index holds only while the key is unchanged.
    // With A, B and C, deleting A moves B to index 0; a loop that deletes as it goes should keep
    // asking for index 0.
    rc = listSubkeys(dir, &children);
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    if (index >= children.size()) return PLAT_ERROR_NO_MORE_ITEMS;
    return copyName(children[index].name, name, nameSize);
  });
}

int32_t PLAT_RegEnumValue(PLAT_HKEY key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type,
                          uint8_t* data, uint32_t* dataSize) {
  return guarded([&]() -> int32_t {
    std::vector<Value> values;
    int32_t rc = queryValues(key, &values);
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    // Values are numbered in the order of the file, which is the order they were created in, not
    // sorted as subkeys are.
    if (index >= values.size()) return PLAT_ERROR_NO_MORE_ITEMS;
    const Value& v = values[index];
    // The name comes first: if it does not fit, neither the type nor the data is touched. If only
    // the data does not fit, name and type have already been delivered.
    rc = copyName(v.name, name, nameSize);
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    if (type != nullptr) *type = v.type;
    return copyData(v.data, data, dataSize);
  });
}

int32_t PLAT_RegQueryInfoKey(PLAT_HKEY key, uint32_t* subKeys, uint32_t* maxSubKeyLength, uint32_t* values,
                             uint32_t* maxValueNameLength, uint32_t* maxValueLength) {
  return guarded([&]() -> int32_t {
    Fd owned;
    int dir = -1;
    int32_t rc = keyDirectory(key, PLAT_KEY_QUERY_VALUE, &owned, &dir);
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    std::vector<Entry> children;
    rc = listSubkeys(dir, &children);
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    std::vector<Value> all;
    rc = readValues(dir, &all);
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    size_t longestKey = 0, longestName = 0, longestData = 0;
    // Lengths are in bytes of the decoded name, without a terminator, so a buffer for
    // PLAT_RegEnumKeyEx needs one more than the maximum.
    for (const Entry& e : children) longestKey = std::max(longestKey, e.name.size());
    for (const Value& v : all) {
      longestName = std::max(longestName, v.name.size());
      longestData = std::max(longestData, v.data.size());
    }
    if (subKeys != nullptr) *subKeys = static_cast<uint32_t>(children.size());
    if (maxSubKeyLength != nullptr) *maxSubKeyLength = static_cast<uint32_t>(longestKey);
    if (values != nullptr) *values = static_cast<uint32_t>(all.size());
    if (maxValueNameLength != nullptr) *maxValueNameLength = static_cast<uint32_t>(longestName);
    if (maxValueLength != nullptr) *maxValueLength = static_cast<uint32_t>(longestData);
    return PLAT_ERROR_SUCCESS;
  });
}

int32_t PLAT_RegQueryValueEx(PLAT_HKEY key, const char* valueName, uint32_t* type, uint8_t* data,
                             uint32_t* dataSize) {
  return guarded([&]() -> int32_t {
    std::vector<Value> values;
    int32_t rc = queryValues(key, &values);
    if (rc != PLAT_ERROR_SUCCESS) return rc;
    size_t at = valueIndex(values, valueName);
    if (at == values.size()) return PLAT_ERROR_FILE_NOT_FOUND;
    // The type is delivered even when the data does not fit, so a first call with a null buffer
    // can fetch both type and size.
    if (type != nullptr) *type = values[at].type;
    return copyData(values[at].data, data, dataSize);
  });
}

int32_t PLAT_RegSetValueEx(PLAT_HKEY key, const char* valueName, uint32_t type, const uint8_t* data,
                           uint32_t dataSize) {
  return guarded([&]() -> int32_t {
    if (data == nullptr && dataSize != 0) return PLAT_ERROR_INVALID_PARAMETER;
    std::string name = valueName != nullptr ? valueName : "";
    if (name.size() > PLAT_REG_MAX_VALUE_NAME) return PLAT_ERROR_INVALID_PARAMETER;
    // Refuses data that could not fit even unescaped, before the lock is taken; the exact test on
    // the escaped text is in writeValues.
    if (dataSize > PLAT_REG_MAX_VALUES_BYTES) return PLAT_ERROR_CANTWRITE;
    return editValues(key, [&](std::vector<Value>& values) -> int32_t {
      std::string bytes(reinterpret_cast<const char*>(data), dataSize);
      size_t at = valueIndex(values, valueName);
      if (at == values.size()) {
        // New values go to the end, so the indexes PLAT_RegEnumValue uses for the others stay the
        // same.
        values.push_back(Value{name, type, bytes});
      } else {
        values[at].type = type;  // the name keeps the case it was created with
        values[at].data = bytes;
      }
      return PLAT_ERROR_SUCCESS;
    });
  });
}

int32_t PLAT_RegDeleteValue(PLAT_HKEY key, const char* valueName) {
  return guarded([&]() -> int32_t {
    return editValues(key, [&](std::vector<Value>& values) -> int32_t {
      size_t at = valueIndex(values, valueName);
      if (at == values.size()) return PLAT_ERROR_FILE_NOT_FOUND;
      // Later values move down by one, and so do their enumeration indexes.
      values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
      return PLAT_ERROR_SUCCESS;
    });
  });
}

// Not the reverse of fromErrno: a deleted key and a missing one both become ENOENT, and codes
// without a case of their own, such as PLAT_ERROR_CANTREAD and PLAT_ERROR_CANTWRITE, become EIO.
int PLAT_RegErrorToErrno(int32_t code) {
  switch (code) {
    case PLAT_ERROR_SUCCESS: return 0;
    case PLAT_ERROR_FILE_NOT_FOUND: return ENOENT;
    case PLAT_ERROR_ACCESS_DENIED: return EACCES;
    case PLAT_ERROR_INVALID_HANDLE: return EBADF;
    case PLAT_ERROR_NOT_ENOUGH_MEMORY: return ENOMEM;
    case PLAT_ERROR_SHARING_VIOLATION: return EBUSY;
    case PLAT_ERROR_INVALID_PARAMETER: return EINVAL;
    case PLAT_ERROR_DISK_FULL: return ENOSPC;
    case PLAT_ERROR_MORE_DATA: return EOVERFLOW;
    case PLAT_ERROR_NO_MORE_ITEMS: return ENODATA;
    case PLAT_ERROR_BADDB: return EUCLEAN;
    case PLAT_ERROR_KEY_DELETED: return ENOENT;
    default: return EIO;
  }
}
