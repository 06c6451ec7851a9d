/*
** bosfile: the framework's file layer over POSIX.  Files are opened by a small set of flag bits,
** read and written at 64-bit offsets, deleted, renamed, truncated; paths are made absolute, split
** and built; temporary files are made by mkstemp in $TMPDIR (mode 0600, exclusive, prefix "rt").
**
** Paths use '/', have no drive letters and are never case-folded; PATH splits at ':'.  Paths are
** held in std::string (narrow text is UTF-8); a path beyond PATH_MAX, or a base name beyond 128
** characters, is an error, never silently cut.  The Windows sharing bits are accepted and have
** no effect: POSIX has no mandatory share modes.
**
** Every failure is posted on the thread's current diagnostic list by message id and the
** operation returns 1 (or null / -1 where stated).
*/
#ifndef HXUTILW_BOSFILE_H
#define HXUTILW_BOSFILE_H

#include <sys/types.h>

#include <cstdint>
#include <string>

/* The descriptor plus 1; 0 means no file. */
typedef uint32_t BosFileHandle;

enum : uint16_t {
  BOS_OPEN_CREATE = 1,        // create or truncate, read-write; never through a link at the name
  BOS_OPEN_READWRITE = 2,     // else read only
  BOS_OPEN_SEARCH_PATH = 16,  // on failure, a bare name is looked for along PATH
  BOS_OPEN_EXCLUSIVE = 32,    // with create: fail when the file exists
  BOS_OPEN_TEMP = 64,         // make a new temporary file (its name is returned in the path)
  BOS_OPEN_TEMP_OTHER = 128,  // the same (there are no other drives to try)
  BOS_OPEN_DENY_WRITE = 2048, // no effect
  BOS_OPEN_DENY_ALL = 4096,   // no effect
};

constexpr uint32_t BOS_WRITE_PIECE = 65534;
constexpr uint32_t BOS_MAX_BASE_NAME = 128;

int bosOpenFileA(std::string* path, uint16_t flags, BosFileHandle* handle);
int bosOpenFileW(std::u16string* path, uint16_t flags, BosFileHandle* handle);
int bosCloseFile(BosFileHandle handle);
/* Both offset words all ones: at the current position. */
int bosReadAt(BosFileHandle handle, uint32_t offsetLow, uint32_t offsetHigh, void* buffer, uint32_t count,
              uint32_t* countRead);
int bosWriteAt(BosFileHandle handle, uint32_t offsetLow, uint32_t offsetHigh, const void* data, uint32_t count);
/* UTF-16 text written as UTF-8 (utf8 set) or in the ANSI code page. */
int bosWriteTextAt(BosFileHandle handle, uint32_t offsetLow, uint32_t offsetHigh, const char16_t* text,
                   uint32_t length, int utf8);
/* origin SEEK_SET, SEEK_CUR or SEEK_END; the new position, or -1. */
int64_t bosSeek(BosFileHandle handle, uint32_t offsetLow, uint32_t offsetHigh, int origin);
/* 0 also when the file did not exist. */
int bosDeleteFileA(const char* path);
int bosDeleteFileW(const char16_t* path);
int bosRenameFile(const char* oldPath, const char* newPath);
int bosTruncateFileA(const char* path, uint32_t length);
/* Copies the path; names are kept as they are (case matters on every POSIX file system). */
int bosPrepareFileNameA(const char* path, std::string* target, int upperCase);

/* Makes the path absolute (from the current directory) and removes each "/../" with the
** component before it. */
int bosAbsolutePathA(std::string* path);
/* Cuts path to its directory (with its '/'); base receives the name up to the first '.',
** extension up to three characters after it.  1 (posting 1524 with report) for a base name
** longer than 128 characters, which base then holds cut to 128. */
int bosSplitPathA(std::string* path, std::string* base, std::string* extension, int report);
/* directory + name (an absolute name stands alone); trailing blanks and a single trailing '.'
** removed; ".defaultExtension" added when the last component has no '.'; made absolute. */
int bosBuildPath(std::string* output, const char* directory, const char* name, const char* defaultExtension);

/* 0 missing, 2 directory, else 1 (file) plus 4 when read-only for this process. */
uint32_t bosFileAttributesA(const char* path);
int bosFileExistsA(const char* path);
int bosFileExistsW(const char16_t* path);
/* Date of last write (UTC) as "MM/DD/YYYY" and the low 32 bits of the size. */
int bosFileDateSizeA(const char* path, std::string* date, uint32_t* size);
int bosGetCwdA(std::string* directory);
/* The caller's own copy of a variable; false (and an empty value) when it is empty or absent.
** secure_getenv: nothing is read from the environment of a set-id program. */
bool bosGetEnvA(const char* name, std::string* value);
bool bosGetEnvW(const char16_t* name, std::u16string* value);
/* dlopen by name; with versioned, name + "10.so" from the directory of this driver instead.
** Null when it cannot be loaded (nothing posted: callers decide). */
void* bosLoadLibraryA(const char* name, int versioned);
/* Day, month, year, hour, minute, second, millisecond. */
void bosLocalTime(uint16_t out[7]);
/* Posts the message of an errno (file name may be null). */
void bosMapErrno(int error, const char* fileName);
unsigned char bosToUpperAscii(unsigned char byte);

/* One character of each counted text equal (a pair is one character): unit for unit when exact,
** else after ICU's simple upper-case mapping. */
int charEqualsW(const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength, int exact);
/* LIKE: anyString matches any run, oneChar one character, escape makes the next pattern
** character literal (0 turns a role off).  Unless counted, trailing white space of both is
** ignored. */
int strLikeW(const char16_t* text, uint32_t textLength, const char16_t* pattern, uint32_t patternLength,
             char16_t anyString, char16_t oneChar, char16_t escape, int exact, int counted);
void strAppendCharW(char16_t* text, char16_t unit);

/* Test seam: the write(2) every piece of bosWriteAt goes through (null restores write). */
typedef ssize_t (*BosWriteFn)(int fd, const void* data, size_t count);
void bosSetWriteFunction(BosWriteFn write);

#endif
