// bosfile: files, paths and temporary files over POSIX calls.
#include "hxutilw/bosfile.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "hxutilw/ansicp.h"
#include "hxutilw/hxwchar.h"
#include "hxutilw/rtstrw.h"
#include "hxutilw/rtwchar.h"
#include "hxutilw/utilmsg.h"

namespace {

// Null selects the system's write. The release store in bosSetWriteFunction pairs with the acquire
// load in writePiece, so a thread that sees a new function also sees what was set up before it was
// installed.
std::atomic<BosWriteFn> g_write{nullptr};

ssize_t writePiece(int fd, const void* data, size_t count) {
  BosWriteFn write = g_write.load(std::memory_order_acquire);
  return write ? write(fd, data, count) : ::write(fd, data, count);
}

// Undoes the plus 1 that the open functions add, so descriptor 0 is handle 1. The empty handle 0
// becomes -1, which the system calls reject with EBADF.
int fdOf(BosFileHandle handle) { return static_cast<int>(handle) - 1; }

// The two words are joined as unsigned before the cast: high 1 and low 2 give 4294967298. Both
// words all ones come out as -1, which only bosSeek passes on, since bosReadAt and bosWriteAt take
// that pair as the current position.
off_t offsetOf(uint32_t low, uint32_t high) {
  return static_cast<off_t>((static_cast<uint64_t>(high) << 32) | low);
}

bool atCurrent(uint32_t low, uint32_t high) { return low == 0xFFFFFFFFu && high == 0xFFFFFFFFu; }

void postWithPath(uint16_t id, const std::string& path) { utilRaiseError(id)->addArgA(path.c_str()); }

bool tooLong(const std::string& path) {
  if (path.size() < PATH_MAX) return false;
  postWithPath(RT_MSG_PATH_TOO_LONG, path);
  return true;
}

// UTF-16 to UTF-8; an unpaired surrogate fails rather than naming another file.
bool narrowPath(const char16_t* text, std::string* out) {
  uint32_t units = text ? wcharStrLen(text) : 0;
  std::vector<char16_t> copy(text, text + units);
  copy.push_back(0);
  // Three bytes per unit is the worst case: a single unit needs at most 3 bytes, and a surrogate
  // pair needs 4 for its two units. The string is cut to the converted length afterwards.
  std::string result(static_cast<size_t>(units) * 3 + 1, '\0');
  uint32_t length = 0;
  if (utf16ToUtf8(result.data(), static_cast<uint32_t>(result.size()), copy.data(), static_cast<int32_t>(units),
                  &length, 0, nullptr) != 0) {
    bosMapErrno(EILSEQ, nullptr);
    return false;
  }
  result.resize(length);
  *out = result;
  return true;
}

std::u16string widen(const std::string& text) {
  std::u16string out;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    uint32_t cp = *p++;
    int extra = cp < 0x80 ? 0 : (cp & 0xE0) == 0xC0 ? 1 : (cp & 0xF0) == 0xE0 ? 2 : (cp & 0xF8) == 0xF0 ? 3 : -1;
    if (extra < 0) {
      out.push_back(0xFFFD);
      continue;
    }
    // Keeps the payload bits of the lead byte: 0x3F shifted by 1, 2 or 3 gives the masks 0x1F,
    // 0x0F and 0x07. For F0 9F 98 80 the lead leaves 0, and three steps of six bits build 0x1F600.
    cp &= extra == 0 ? 0x7F : (0x3F >> extra);
    int i = 0;
    for (; i < extra && p < end && (*p & 0xC0) == 0x80; ++i) cp = (cp << 6) | (*p++ & 0x3F);
    // i falls short of extra when the text ends or a byte is no continuation. That byte is not
    // consumed, so the next round decodes it afresh: E2 82 41 gives U+FFFD and then 'A'.
    if (i < extra || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(0xFFFD);
      continue;
    }
    if (cp >= 0x10000) {
      out.push_back(rtLeadOf(cp));
      out.push_back(rtTrailOf(cp));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

// The first count characters of text from start: three bytes of "x\xF0\x9F\x98\x80" would
// end inside the second character.  A byte that starts no sequence counts as a character.
std::string utf8Head(const std::string& text, size_t start, size_t count) {
  size_t end = start;
  for (size_t n = 0; n < count && end < text.size(); ++n) {
    ++end;
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
  }
  return text.substr(start, end - start);
}

// $TMPDIR when it names an absolute directory, else /tmp.
std::string tempDirectory() {
  std::string dir;
  // The 16 spare bytes leave room for the nine that openTemp appends, '/' and "rtXXXXXX", and for
  // the terminating NUL. A value that is relative, too long or not a directory falls through to
  // /tmp without a message.
  if (bosGetEnvA("TMPDIR", &dir) && dir[0] == '/' && dir.size() < PATH_MAX - 16) {
    struct stat st;
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
      return dir;
    }
  }
  return "/tmp";
}

int openTemp(std::string* path, BosFileHandle* handle) {
  std::string pattern = tempDirectory();
  if (pattern.back() != '/') pattern += '/';
  pattern += "rtXXXXXX";
  // mkostemp replaces the six X in the string's own buffer, so pattern holds the real name
  // afterwards. O_CLOEXEC is set in the same call, leaving no moment in which a forked child could
  // carry the descriptor across exec.
  int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // 0600, O_EXCL
  if (fd < 0) {
    int error = errno;
    postWithPath(RT_MSG_FILE_CREATE, pattern);
    (void)error;
    return 1;
  }
  *path = pattern;
  *handle = static_cast<BosFileHandle>(fd + 1);
  return 0;
}

// Leaves posting to the caller, because bosOpenFileA may try many candidates along PATH and
// reports one failure at most. The open is repeated when a signal interrupts it.
int openPlain(const std::string& path, uint16_t flags) {
  int mode = (flags & BOS_OPEN_READWRITE) ? O_RDWR : O_RDONLY;
  int fd;
  do fd = ::open(path.c_str(), mode | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

void bosSetWriteFunction(BosWriteFn write) { g_write.store(write, std::memory_order_release); }

int bosOpenFileA(std::string* path, uint16_t flags, BosFileHandle* handle) {
  *handle = 0;
  // The temporary bits win over the other flags. The incoming path is not looked at, and openTemp
  // overwrites it only on success.
  if (flags & (BOS_OPEN_TEMP | BOS_OPEN_TEMP_OTHER)) return openTemp(path, handle);
  if (tooLong(*path)) return 1;
  // The system would see the name cut at a NUL, so a path holding one names no file at all.
  if (path->find('\0') != std::string::npos) {
    postWithPath((flags & BOS_OPEN_CREATE) ? RT_MSG_FILE_CREATE : RT_MSG_FILE_OPEN, *path);
    return 1;
  }
  if (flags & BOS_OPEN_CREATE) {
    // Never through a symbolic link at the name: one planted where the file is to be made would
    // have us truncate, or make, a file elsewhere.
    int mode = O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | ((flags & BOS_OPEN_EXCLUSIVE) ? O_EXCL : 0);
    int fd;
    do fd = ::open(path->c_str(), mode, 0666);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      postWithPath(RT_MSG_FILE_CREATE, *path);
      return 1;
    }
    *handle = static_cast<BosFileHandle>(fd + 1);
    return 0;
  }
  int fd = openPlain(*path, flags);
  // Only a bare name is looked for along PATH, and only in absolute directories: an empty or
  // relative entry would make the current directory (anyone's) a search place.
  if (fd < 0 && (flags & BOS_OPEN_SEARCH_PATH) && !path->empty() && path->find('/') == std::string::npos) {
    std::string list;
    if (bosGetEnvA("PATH", &list)) {
      size_t start = 0;
      // The test start <= size lets an empty part after a last ':' come up too; after the final
      // entry start is size + 1, which ends the loop. With "bin:/opt" the relative "bin" is
      // skipped, start becomes 4 and "/opt" is tried.
      while (fd < 0 && start <= list.size()) {
        size_t stop = list.find(':', start);
        if (stop == std::string::npos) stop = list.size();
        std::string dir = list.substr(start, stop - start);
        start = stop + 1;
        if (dir.empty() || dir[0] != '/') continue;
        std::string candidate = dir + (dir.back() == '/' ? "" : "/") + *path;
        if (candidate.size() >= PATH_MAX) continue;
        fd = openPlain(candidate, flags);
        // Tells the caller which file was found. Until a candidate opens, path keeps the bare
        // name, so the message below names what was asked for.
        if (fd >= 0) *path = candidate;
      }
    }
  }
  if (fd < 0) {
    postWithPath(RT_MSG_FILE_OPEN, *path);
    return 1;
  }
  *handle = static_cast<BosFileHandle>(fd + 1);
  return 0;
}

int bosOpenFileW(std::u16string* path, uint16_t flags, BosFileHandle* handle) {
  *handle = 0;
  std::string narrow;
  if (!narrowPath(path->c_str(), &narrow)) return 1;
  int result = bosOpenFileA(&narrow, flags, handle);
  // The name can change in the call, through a temporary file or the PATH search, so it is widened
  // back. On failure the caller's path stays as it was.
  if (result == 0) *path = widen(narrow);
  return result;
}

int bosCloseFile(BosFileHandle handle) {
  if (handle == 0) return 0;
  // Linux has released the descriptor even when close reports EINTR, so a repeat could close a
  // file another thread has just opened. The interruption therefore counts as success.
  if (::close(fdOf(handle)) != 0 && errno != EINTR) {
    bosMapErrno(errno, nullptr);
    return 1;
  }
  return 0;
}

int bosReadAt(BosFileHandle handle, uint32_t offsetLow, uint32_t offsetHigh, void* buffer, uint32_t count,
              uint32_t* countRead) {
  if (countRead) *countRead = 0;
  int fd = fdOf(handle);
  // The seek and the transfer are two steps on one file position, so threads sharing a handle must
  // take turns.
  if (!atCurrent(offsetLow, offsetHigh) && ::lseek(fd, offsetOf(offsetLow, offsetHigh), SEEK_SET) < 0) {
    bosMapErrno(errno, nullptr);
    return 1;
  }
  uint32_t done = 0;
  // read may return less than asked, so the loop goes on until count bytes are in or read gives 0
  // at the end of the file. Reaching the end is no error: asking for 100 bytes with 40 left
  // returns 0 and sets countRead to 40. A caller that passes null for countRead cannot see the
  // difference.
  while (done < count) {
    ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      bosMapErrno(errno, nullptr);
      if (countRead) *countRead = done;
      return 1;
    }
    if (n == 0) break;
    done += static_cast<uint32_t>(n);
  }
  if (countRead) *countRead = done;
  return 0;
}

int bosWriteAt(BosFileHandle handle, uint32_t offsetLow, uint32_t offsetHigh, const void* data, uint32_t count) {
  int fd = fdOf(handle);
  if (!atCurrent(offsetLow, offsetHigh) && ::lseek(fd, offsetOf(offsetLow, offsetHigh), SEEK_SET) < 0) {
    bosMapErrno(errno, nullptr);
    return 1;
  }
  const char* p = static_cast<const char*>(data);
  uint32_t left = count;
  while (left > 0) {
    // At most 65534 bytes go out per call: 65535 bytes are written as 65534 and then 1. Pieces
    // already written stay in the file when a later one fails.
    uint32_t piece = left < BOS_WRITE_PIECE + 1 ? left : BOS_WRITE_PIECE;
    ssize_t n;
    do {
      // Clearing errno keeps an old EINTR from repeating the call when a replacement function
      // returns a negative result without setting errno.
      errno = 0;
      n = writePiece(fd, p, piece);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      bosMapErrno(errno, nullptr);
      return 1;
    }
    if (static_cast<uint32_t>(n) < piece) {
      if (n == 0)
        utilRaiseError(RT_MSG_FILE_DISK_FULL);
      else
        utilRaiseError(RT_MSG_FILE_IO)->addArgInt(ENOSPC);  // a short write: the disk filled up
      return 1;
    }
    p += piece;
    left -= piece;
  }
  return 0;
}

int bosWriteTextAt(BosFileHandle handle, uint32_t offsetLow, uint32_t offsetHigh, const char16_t* text,
                   uint32_t length, int utf8) {
  char stack[1536];
  std::vector<char> heap;
  char* out = stack;
  uint32_t written = 0;
  if (utf8) {
    std::vector<char16_t> copy(text, text + length);
    copy.push_back(0);
    uint32_t room = static_cast<uint32_t>(sizeof stack);
    // The stack buffer serves up to 511 units, which need 1534 bytes at worst; 512 units need 1537
    // and go to the heap.
    if (length * 3u + 1 > room) {
      heap.resize(static_cast<size_t>(length) * 3 + 1);
      out = heap.data();
      room = static_cast<uint32_t>(heap.size());
    }
    if (length > 0 && utf16ToUtf8(out, room, copy.data(), static_cast<int32_t>(length), &written, 0, nullptr) != 0) {
      bosMapErrno(EILSEQ, nullptr);
      return 1;
    }
  } else if (length > 0) {
    int32_t n = utf16ToAnsi(text, length, stack, sizeof stack);
    // A negative result may only mean that the stack buffer was too small, so nothing is posted
    // yet. Only a second failure, with four bytes per unit, is reported as EILSEQ.
    if (n < 0) {
      // Too small (or not convertible): measure with room for every character of the code page.
      heap.resize(static_cast<size_t>(length) * 4 + 1);
      out = heap.data();
      n = utf16ToAnsi(text, length, out, static_cast<uint32_t>(heap.size()));
      if (n < 0) {
        bosMapErrno(EILSEQ, nullptr);
        return 1;
      }
    }
    written = static_cast<uint32_t>(n);
  }
  return bosWriteAt(handle, offsetLow, offsetHigh, out, written);
}

int64_t bosSeek(BosFileHandle handle, uint32_t offsetLow, uint32_t offsetHigh, int origin) {
  off_t position = ::lseek(fdOf(handle), offsetOf(offsetLow, offsetHigh), origin);
  if (position < 0) {
    bosMapErrno(errno, nullptr);
    return -1;
  }
  return static_cast<int64_t>(position);
}

int bosDeleteFileA(const char* path) {
  std::string name = path ? path : "";
  if (tooLong(name)) return 1;
  if (::unlink(name.c_str()) != 0 && errno != ENOENT) {
    postWithPath(RT_MSG_FILE_DELETE, name);
    return 1;
  }
  struct stat st;
  // Success means that the name is gone, not only that unlink returned 0. lstat looks at the name
  // itself, so a link whose target is missing still counts as present.
  if (::lstat(name.c_str(), &st) == 0) {
    postWithPath(RT_MSG_FILE_DELETE, name);
    return 1;
  }
  return 0;
}

int bosDeleteFileW(const char16_t* path) {
  std::string narrow;
  if (!narrowPath(path, &narrow)) return 1;
  return bosDeleteFileA(narrow.c_str());
}

int bosRenameFile(const char* oldPath, const char* newPath) {
  if (::rename(oldPath, newPath) != 0) {
    utilRaiseError(RT_MSG_FILE_RENAME)->addArgA(oldPath)->addArgA(newPath);
    return 1;
  }
  return 0;
}

// The file must exist already, as O_CREAT is not given. A length beyond the end extends the file
// with zero bytes.
int bosTruncateFileA(const char* path, uint32_t length) {
  int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    bosMapErrno(errno, path);
    return 1;
  }
  int result = 0;
  if (::ftruncate(fd, static_cast<off_t>(length)) != 0) {
    // Posted before the close below, which could overwrite errno.
    bosMapErrno(errno, path);
    result = 1;
  }
  ::close(fd);
  return result;
}

int bosPrepareFileNameA(const char* path, std::string* target, int upperCase) {
  (void)upperCase;  // POSIX names are case-sensitive: folding would name another file
  *target = path ? path : "";
  return tooLong(*target) ? 1 : 0;
}

int bosGetCwdA(std::string* directory) {
  std::vector<char> buffer(256);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      *directory = buffer.data();
      return 0;
    }
    // Only ERANGE, a buffer too small, is worth another try. With PATH_MAX at 4096, doubling from
    // 256 first passes the limit at 32768, so a failure at that size ends the loop.
    if (errno != ERANGE || buffer.size() > PATH_MAX * 4) {
      bosMapErrno(errno, nullptr);
      return 1;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Works on the text alone: links are not followed and the path need not exist. "/a/b/../c" keeps a
// and b, drops b at the "..", then adds c and gives "/a/c". The caller's path changes only on
// success.
int bosAbsolutePathA(std::string* path) {
  std::string result;
  if (!path->empty() && (*path)[0] == '/') {
    result = *path;
  } else {
    if (bosGetCwdA(&result) != 0) return 1;
    if (result.empty() || result.back() != '/') result += '/';
    result += *path;
  }
  // Each ".." component goes with the component before it; the root has none.
  std::vector<std::string> kept;
  size_t i = 1;
  // i can equal the size after a final '/'. That yields an empty last component, which puts the
  // slash back when the parts are joined, so "/a/" stays "/a/".
  while (i <= result.size()) {
    size_t j = result.find('/', i);
    if (j == std::string::npos) j = result.size();
    std::string part = result.substr(i, j - i);
    bool last = j == result.size();
    i = j + 1;
    if (part == "..") {
      if (!kept.empty()) kept.pop_back();
      if (last) kept.emplace_back();  // "/a/.." names the directory: "/"
    } else {
      kept.push_back(part);
    }
  }
  std::string joined(1, '/');
  for (size_t k = 0; k < kept.size(); ++k) {
    if (k > 0) joined.push_back('/');
    joined.append(kept[k]);
  }
  result.swap(joined);
  if (tooLong(result)) return 1;
  *path = result;
  return 0;
}

// The first dot of the name divides it, not the last: "/d/a.tar.gz" leaves "/d/" in path, "a" in
// base and "tar" in extension. A base that is too long still fills all three outputs before 1 is
// returned.
int bosSplitPathA(std::string* path, std::string* base, std::string* extension, int report) {
  size_t start = path->rfind('/');
  start = start == std::string::npos ? 0 : start + 1;
  std::string name = path->substr(start);
  size_t dot = name.find('.');
  std::string stem = name.substr(0, dot);
  *extension = dot == std::string::npos ? std::string() : utf8Head(name, dot + 1, 3);
  path->resize(start);
  int result = 0;
  if (stem.size() > BOS_MAX_BASE_NAME) {
    if (report) utilRaiseError(RT_MSG_FILE_NAME_TOO_LONG)->addArgA(stem.c_str());
    // The limit counts bytes, so the cut may fall inside a UTF-8 character. Stepping back over
    // continuation bytes drops that character whole: a two-byte one at indexes 127 and 128 leaves
    // 127 bytes.
    size_t cut = BOS_MAX_BASE_NAME;
    while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
    result = 1;  // never a silently shortened name
  }
  *base = stem;
  return result;
}

int bosBuildPath(std::string* output, const char* directory, const char* name, const char* defaultExtension) {
  std::string n = name ? name : "";
  std::string result;
  if (!n.empty() && n[0] == '/') {
    result = n;
  } else {
    result = directory ? directory : "";
    if (!result.empty() && result.back() != '/') result += '/';
    result += n;
  }
  while (!result.empty() && result.back() == ' ') result.pop_back();
  // A single trailing dot goes, so "report." becomes "report", but ".." is left for
  // bosAbsolutePathA to resolve.
  if (!result.empty() && result.back() == '.' && !(result.size() >= 2 && result[result.size() - 2] == '.'))
    result.pop_back();
  if (defaultExtension != nullptr && *defaultExtension != 0) {
    // Only the last component is examined, so a dot in a directory name does not count:
    // "/v1.2/log" with "txt" gives "/v1.2/log.txt".
    size_t slash = result.rfind('/');
    std::string last = result.substr(slash == std::string::npos ? 0 : slash + 1);
    if (last.find('.') == std::string::npos) result += std::string(".") + defaultExtension;
  }
  if (bosAbsolutePathA(&result) != 0) return 1;
  *output = result;
  return 0;
}

uint32_t bosFileAttributesA(const char* path) {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return 2;
  return ::access(path, W_OK) == 0 ? 1 : 5;
}

// stat follows links, so a link without a target does not exist here. Neither does a directory,
// for which bosFileAttributesA returns 2.
int bosFileExistsA(const char* path) {
  struct stat st;
  return path != nullptr && ::stat(path, &st) == 0 && !S_ISDIR(st.st_mode) ? 1 : 0;
}

int bosFileExistsW(const char16_t* path) {
  std::string narrow;
  return narrowPath(path, &narrow) ? bosFileExistsA(narrow.c_str()) : 0;
}

int bosFileDateSizeA(const char* path, std::string* date, uint32_t* size) {
  struct stat st;
  if (path == nullptr || ::stat(path, &st) != 0) {
    bosMapErrno(ENOENT, path);
    return 1;
  }
  struct tm parts;
  time_t when = st.st_mtime;
  gmtime_r(&when, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%02i/%02i/%04i", parts.tm_mon + 1, parts.tm_mday, parts.tm_year + 1900);
  *date = text;
  *size = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) & 0xFFFFFFFFu);
  return 0;
}

bool bosGetEnvA(const char* name, std::string* value) {
  value->clear();
  if (name == nullptr) return false;
  const char* found = ::secure_getenv(name);
  if (found == nullptr || *found == 0) return false;
  *value = found;
  return true;
}

bool bosGetEnvW(const char16_t* name, std::u16string* value) {
  value->clear();
  std::string narrowName, narrowValue;
  if (name == nullptr || !narrowPath(name, &narrowName)) return false;
  if (!bosGetEnvA(narrowName.c_str(), &narrowValue)) return false;
  *value = widen(narrowValue);
  return true;
}

void* bosLoadLibraryA(const char* name, int versioned) {
  if (name == nullptr || *name == 0) return nullptr;
  if (!versioned) return ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  Dl_info info;
  // The address of this very function lets dladdr name the module that holds it, and the library
  // is sought in that module's directory: "abc" beside "/opt/x/drv.so" gives "/opt/x/abc10.so".
  if (::dladdr(reinterpret_cast<void*>(&bosLoadLibraryA), &info) == 0 || info.dli_fname == nullptr) return nullptr;
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  // The "./" matters: dlopen would look for a name without a slash along its library search path.
  path = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
  path += std::string(name) + "10.so";
  if (path.size() >= PATH_MAX) return nullptr;
  return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void bosLocalTime(uint16_t out[7]) {
  struct timeval now;
  ::gettimeofday(&now, nullptr);
  struct tm parts;
  // Seconds and milliseconds come from one reading of the clock. Two readings could fall on either
  // side of a second and give a time off by almost one.
  time_t seconds = now.tv_sec;
  localtime_r(&seconds, &parts);
  out[0] = static_cast<uint16_t>(parts.tm_mday);
  out[1] = static_cast<uint16_t>(parts.tm_mon + 1);
  out[2] = static_cast<uint16_t>(parts.tm_year + 1900);
  out[3] = static_cast<uint16_t>(parts.tm_hour);
  out[4] = static_cast<uint16_t>(parts.tm_min);
  out[5] = static_cast<uint16_t>(parts.tm_sec);
  out[6] = static_cast<uint16_t>(now.tv_usec / 1000);
}

// Callers must pass errno before another call can change it. Codes without a message of their own
// keep their number as the argument of the general I/O message.
void bosMapErrno(int error, const char* fileName) {
  const char* file = fileName ? fileName : "";
  switch (error) {
    case ENOENT: utilRaiseError(RT_MSG_FILE_NOT_FOUND)->addArgA(file); break;
    case EBADF: utilRaiseError(RT_MSG_FILE_BAD_HANDLE); break;
    case ENOMEM: utilRaiseError(RT_MSG_FILE_NO_MEMORY); break;
    case EACCES: utilRaiseError(RT_MSG_FILE_ACCESS)->addArgA(file); break;
    case EMFILE: utilRaiseError(RT_MSG_FILE_TOO_MANY); break;
    case EDEADLK: utilRaiseError(RT_MSG_FILE_LOCKED); break;
    default: utilRaiseError(RT_MSG_FILE_IO)->addArgInt(error); break;
  }
}

unsigned char bosToUpperAscii(unsigned char byte) {
  return byte >= 'a' && byte <= 'z' ? static_cast<unsigned char>(byte - 'a' + 'A') : byte;
}

int charEqualsW(const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength, int exact) {
  if (aLength == 0 || bLength == 0) return 0;
  uint32_t aSize, bSize;
  uint32_t x = rtCodePointAt(a, aLength, 0, &aSize);
  uint32_t y = rtCodePointAt(b, bLength, 0, &bSize);
  if (exact) return aSize == bSize && x == y ? 1 : 0;
  return charUpperCodePoint(x) == charUpperCodePoint(y) ? 1 : 0;
}

int strLikeW(const char16_t* text, uint32_t textLength, const char16_t* pattern, uint32_t patternLength,
             char16_t anyString, char16_t oneChar, char16_t escape, int exact, int counted) {
  auto blank = [](char16_t u) { return u == u' ' || u == u'\t' || u == u'\r' || u == u'\n'; };
  if (!counted) {
    while (textLength > 0 && blank(text[textLength - 1])) --textLength;
    while (patternLength > 0 && blank(pattern[patternLength - 1])) --patternLength;
  }
  // Matches without recursion. After an anyString, starP is the pattern place behind it and starT
  // the end of the text it has swallowed; a mismatch returns there with one more character
  // swallowed. Only the latest anyString is remembered, as giving more text to an earlier one
  // could not help. For "aXbXc" and "a%c", with '%' as anyString, the c fails at X, b and X and
  // then meets the final c.
  uint32_t t = 0, p = 0;
  bool haveStar = false;
  uint32_t starP = 0, starT = 0;
  while (t < textLength) {
    if (p < patternLength) {
      char16_t unit = pattern[p];
      if (anyString != 0 && unit == anyString) {
        while (p < patternLength && pattern[p] == anyString) ++p;
        haveStar = true;
        starP = p;
        starT = t;
        continue;
      }
      if (oneChar != 0 && unit == oneChar) {
        ++p;
        t += rtCharSizeAt(text, textLength, t);
        continue;
      }
      uint32_t literal = p;
      // An escape that ends the pattern has nothing to protect and is matched as itself.
      if (escape != 0 && unit == escape && p + 1 < patternLength) literal = p + 1;
      if (charEqualsW(text + t, textLength - t, pattern + literal, patternLength - literal, exact)) {
        t += rtCharSizeAt(text, textLength, t);
        p = literal + rtCharSizeAt(pattern, patternLength, literal);
        continue;
      }
    }
    if (!haveStar) return 0;
    starT += rtCharSizeAt(text, textLength, starT);
    t = starT;
    p = starP;
  }
  while (p < patternLength && anyString != 0 && pattern[p] == anyString) ++p;
  // Text and pattern must both be used up. The loop above has passed any trailing anyString units,
  // as they match an empty run.
  return p == patternLength ? 1 : 0;
}

// The caller's buffer must have room for the new unit and a terminator after the current text.
void strAppendCharW(char16_t* text, char16_t unit) {
  uint32_t n = wcharStrLen(text);
  text[n] = unit;
  text[n + 1] = 0;
}
