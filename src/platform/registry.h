/*
** registry: the stand-in for the Windows registry.  Callers (the configuration manager's
** registry back end, the service administration code) use the registry's own vocabulary: keys
** below predefined roots, subkey paths separated by "\", named typed values, access masks, and
** the registry's result codes (0 success, 2 not found, 5 access denied, 32 key locked by another
** writer, 234 more data, 259 no more items, ...), which they test by number.
**
** Storage: one directory tree per root key.  A key is a directory, a subkey a subdirectory, and
** a key's values live in the file ".values" inside its directory.  The trees are
**   $CRV_REGISTRY_DIR/HKEY_LOCAL_MACHINE and $CRV_REGISTRY_DIR/HKEY_CURRENT_USER   when set,
**   /etc/crvdrv22/registry and ${XDG_CONFIG_HOME:-$HOME/.config}/crvdrv22/registry otherwise
** (the variable is read at every call, so tests point it at a temporary directory).
**
** Names: key and value names are matched without regard to ASCII case and keep the case they were
** created with.  A key name becomes a single directory entry through an escaping that leaves
** letters, digits and harmless punctuation alone and writes every other byte, "/" and a leading
** "." included, as %XX; so no name, "..", "/x" or "a/../../etc" among them, can leave its tree.
** Directory entries that are not in that canonical form, and symbolic links, are not keys.
**
** Writes: a value change rewrites ".values" as a temporary file that is synced and renamed over
** the old one, under an exclusive lock of the key's directory; a crash leaves either the old or the
** new file, never half of one.  A writer that cannot get the lock within about a second gets 32.
**
** Handles belong to one thread at a time; different handles may be used on different threads.
*/
#ifndef PLATFORM_REGISTRY_H
#define PLATFORM_REGISTRY_H

#include <cstdint>
#include <string>

struct PLAT_RegKey;
typedef PLAT_RegKey* PLAT_HKEY;

/* The predefined roots; closing them does nothing. */
extern PLAT_HKEY const PLAT_HKEY_LOCAL_MACHINE;
extern PLAT_HKEY const PLAT_HKEY_CURRENT_USER;

#define PLAT_REGISTRY_DIR_ENV "CRV_REGISTRY_DIR"

/* Result codes, numbered as the registry numbers them. */
enum : int32_t {
  PLAT_ERROR_SUCCESS = 0,
  PLAT_ERROR_FILE_NOT_FOUND = 2,
  PLAT_ERROR_ACCESS_DENIED = 5,
  PLAT_ERROR_INVALID_HANDLE = 6,
  PLAT_ERROR_NOT_ENOUGH_MEMORY = 8,
  PLAT_ERROR_SHARING_VIOLATION = 32,
  PLAT_ERROR_INVALID_PARAMETER = 87,
  PLAT_ERROR_DISK_FULL = 112,
  PLAT_ERROR_MORE_DATA = 234,
  PLAT_ERROR_NO_MORE_ITEMS = 259,
  PLAT_ERROR_BADDB = 1009,        /* a values file that is not in our format */
  PLAT_ERROR_CANTREAD = 1012,
  PLAT_ERROR_CANTWRITE = 1013,
  PLAT_ERROR_KEY_DELETED = 1018   /* the key of an open handle was deleted */
};

/* Access rights. */
enum : uint32_t {
  PLAT_KEY_QUERY_VALUE = 0x0001,
  PLAT_KEY_SET_VALUE = 0x0002,
  PLAT_KEY_CREATE_SUB_KEY = 0x0004,
  PLAT_KEY_ENUMERATE_SUB_KEYS = 0x0008,
  PLAT_KEY_NOTIFY = 0x0010,
  PLAT_KEY_WOW64_64KEY = 0x0100,  /* accepted; there is one view here */
  PLAT_KEY_WOW64_32KEY = 0x0200,
  PLAT_DELETE = 0x10000,
  PLAT_READ_CONTROL = 0x20000,
  PLAT_KEY_READ = 0x20019,
  PLAT_KEY_WRITE = 0x20006,
  PLAT_KEY_ALL_ACCESS = 0xF003F
};

/* Value types. */
enum : uint32_t {
  PLAT_REG_NONE = 0,
  PLAT_REG_SZ = 1,
  PLAT_REG_EXPAND_SZ = 2,
  PLAT_REG_BINARY = 3,
  PLAT_REG_DWORD = 4,
  PLAT_REG_MULTI_SZ = 7,
  PLAT_REG_QWORD = 11
};

enum : uint32_t {
  PLAT_REG_OPTION_NON_VOLATILE = 0,
  PLAT_REG_CREATED_NEW_KEY = 1,
  PLAT_REG_OPENED_EXISTING_KEY = 2
};

/* Limits: a key name of 255 bytes, a value name of 16383, a key's values of 16 MiB in all. */
enum : uint32_t {
  PLAT_REG_MAX_KEY_NAME = 255,
  PLAT_REG_MAX_VALUE_NAME = 16383,
  PLAT_REG_MAX_VALUES_BYTES = 16u << 20
};

/* Opens key\subKey (null or empty: the key itself again).  Missing: 2. */
int32_t PLAT_RegOpenKeyEx(PLAT_HKEY key, const char* subKey, uint32_t options, uint32_t access, PLAT_HKEY* result);
/* Opens key\subKey, creating every missing key of the path (needs KEY_CREATE_SUB_KEY on key).
** The class is not kept; volatile keys are not offered (87).  `disposition` may be null. */
int32_t PLAT_RegCreateKeyEx(PLAT_HKEY key, const char* subKey, const char* keyClass, uint32_t options,
                            uint32_t access, PLAT_HKEY* result, uint32_t* disposition);
int32_t PLAT_RegCloseKey(PLAT_HKEY key);
/* Deletes key\subKey with its values; a key that has subkeys is not deleted (5).  There are no
** access lists here, so the handle itself must carry DELETE: a read-only handle deletes nothing.
** An empty path is refused (87): a key is never deleted through a name that does not name it. */
int32_t PLAT_RegDeleteKey(PLAT_HKEY key, const char* subKey);
/* The name of the subkey at index (subkeys sorted by name without regard to case).  *nameSize:
** room in bytes with the NUL on input, the name's length on output.  Past the end: 259; a name
** that does not fit: 234. */
int32_t PLAT_RegEnumKeyEx(PLAT_HKEY key, uint32_t index, char* name, uint32_t* nameSize);
/* The value at index (in the order values were first set); name as for RegEnumKeyEx, data as for
** RegQueryValueEx.  type, data and dataSize may be null. */
int32_t PLAT_RegEnumValue(PLAT_HKEY key, uint32_t index, char* name, uint32_t* nameSize, uint32_t* type,
                          uint8_t* data, uint32_t* dataSize);
/* Counts and longest lengths (names in bytes without NUL, data in bytes); each out may be null. */
int32_t PLAT_RegQueryInfoKey(PLAT_HKEY key, uint32_t* subKeys, uint32_t* maxSubKeyLength, uint32_t* values,
                             uint32_t* maxValueNameLength, uint32_t* maxValueLength);
/* Reads a value (null or empty name: the key's unnamed value).  With data null *dataSize gets
** the size; data too small: 234 with *dataSize the size needed.  Missing: 2. */
int32_t PLAT_RegQueryValueEx(PLAT_HKEY key, const char* valueName, uint32_t* type, uint8_t* data,
                             uint32_t* dataSize);
/* Creates or replaces a value with exactly the bytes given (a REG_SZ text carries its NUL). */
int32_t PLAT_RegSetValueEx(PLAT_HKEY key, const char* valueName, uint32_t type, const uint8_t* data,
                           uint32_t dataSize);
int32_t PLAT_RegDeleteValue(PLAT_HKEY key, const char* valueName);

/* The errno that says the same as a result code, for records of failed system calls. */
int PLAT_RegErrorToErrno(int32_t code);

/* The directory of a root's tree as the next call would use it (empty for other keys). */
std::string PLAT_RegRootDirectory(PLAT_HKEY root);

#endif
