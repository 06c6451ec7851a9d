/*
** rscreg: see rscreg.h.  The operations follow one pattern: open the section's subkey with the
** handle's access mask, do the work, close the subkey on every path, and turn a failed registry
** call into the failure pair.
*/
#include "vobb/rscreg.h"

#include <cstring>

#include "vobb/memmgr.h"

namespace {

/* Windows limits a key's depth to 512; deleting a deeper tree is refused rather than recursed. */
constexpr int kMaxDepth = 512;

// Pushes one record of the manager's own error origin, with no call name or parameters. Used alone
// when the store worked but the request was refused, and as the second half of the pair that
// pushRegistry makes.
void pushConfig(ERRLIB_ErrorStack* stack, int32_t id, const char* operation) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_CONFIG, nullptr, nullptr, operation, nullptr);
}

/* The failure pair of a registry call that returned `code`. */
void pushRegistry(ERRLIB_ErrorStack* stack, int32_t code, const char* call, const char* operation,
                  const char* params) {
  // The operating system record goes on first, carrying the converted code and the failed call,
  // then error 8 from the manager's range. A caller can thus test for one store error while the
  // cause stays on the stack.
  ERRLIB_PUSH(stack, PLAT_RegErrorToErrno(code), ERRLIB_ORIGIN_OS, nullptr, call, operation, params);
  pushConfig(stack, RSC_ERR_STORE, operation);
}

RSC_REG_Handle* backEndOf(void* backEnd) { return static_cast<RSC_REG_Handle*>(backEnd); }

// Opens a section relative to openedKey, so REGISTRY_Open must have succeeded before. It reuses
// the mask stored there, which keeps the section in the same registry view and with the same
// rights as the parent key. On failure the out-parameter is null and the caller has nothing to
// close.
int REGISTRY_OpenSection(RSC_REG_Handle* be, const char* section, PLAT_HKEY* key, ERRLIB_ErrorStack* stack) {
  int32_t rc = PLAT_RegOpenKeyEx(be->openedKey, section, 0, be->accessMask, key);
  if (rc != PLAT_ERROR_SUCCESS) {
    *key = nullptr;
    pushRegistry(stack, rc, "RegOpenKeyEx", "REGISTRY_OpenSection", section);
    return 1;
  }
  return 0;
}

int REGISTRY_CloseSection(PLAT_HKEY key, ERRLIB_ErrorStack* stack) {
  int32_t rc = PLAT_RegCloseKey(key);
  if (rc != PLAT_ERROR_SUCCESS) {
    pushRegistry(stack, rc, "RegCloseKey", "REGISTRY_CloseSection", nullptr);
    return 1;
  }
  return 0;
}

/* Opens the section, runs work(section) and closes the section on every path: the work's result,
** or 1 when the close fails. */
template <typename Work>
int withSection(RSC_REG_Handle* be, const char* sectionName, ERRLIB_ErrorStack* stack, Work work) {
  PLAT_HKEY section = nullptr;
  // When the open fails the work does not run, so a work function may rely on a valid key.
  if (REGISTRY_OpenSection(be, sectionName, &section, stack) != 0) return 1;
  int result = work(section);
  // The close comes after the work whatever the work returned. A failed close turns success into 1
  // and adds its records above those the work may have pushed.
  if (REGISTRY_CloseSection(section, stack) != 0) result = 1;
  return result;
}

/* Whether the open section holds a value of that name; records only a failure of the query. */
int REGISTRY_CheckKey(PLAT_HKEY section, const char* key, bool* exists, ERRLIB_ErrorStack* stack) {
  uint32_t size = 0;
  // With no data buffer the call reports only whether the value exists and how large it is. A
  // value of any registry type therefore counts as existing, and a missing one is an answer, not
  // an error.
  int32_t rc = PLAT_RegQueryValueEx(section, key, nullptr, nullptr, &size);
  *exists = rc == PLAT_ERROR_SUCCESS;
  if (rc == PLAT_ERROR_SUCCESS || rc == PLAT_ERROR_FILE_NOT_FOUND) return 0;
  pushRegistry(stack, rc, "RegQueryValueEx", "REGISTRY_CheckKey", key);
  return 1;
}

/* The subkey name at index into name (room bytes).  *more is false at the end of the subkeys. */
int REGISTRY_EnumKey(PLAT_HKEY key, uint32_t index, char* name, uint32_t room, bool* more, ERRLIB_ErrorStack* stack) {
  // The size is both input and output of the call, so each call starts from a fresh copy of room.
  // An entry too small for the name makes the call fail and ends in the failure pair, not in a cut
  // name.
  uint32_t size = room;
  int32_t rc = PLAT_RegEnumKeyEx(key, index, name, &size);
  *more = rc == PLAT_ERROR_SUCCESS;
  if (rc == PLAT_ERROR_SUCCESS || rc == PLAT_ERROR_NO_MORE_ITEMS) return 0;
  pushRegistry(stack, rc, "RegEnumKeyEx", "REGISTRY_EnumKey", nullptr);
  return 1;
}

// Works like REGISTRY_EnumKey, but over the value names of a key. The null arguments leave out the
// type and data, so a value's content cannot make the enumeration fail for lack of room.
int REGISTRY_EnumValue(PLAT_HKEY key, uint32_t index, char* name, uint32_t room, bool* more,
                       ERRLIB_ErrorStack* stack) {
  uint32_t size = room;
  int32_t rc = PLAT_RegEnumValue(key, index, name, &size, nullptr, nullptr, nullptr);
  *more = rc == PLAT_ERROR_SUCCESS;
  if (rc == PLAT_ERROR_SUCCESS || rc == PLAT_ERROR_NO_MORE_ITEMS) return 0;
  pushRegistry(stack, rc, "RegEnumValue", "REGISTRY_EnumValue", nullptr);
  return 1;
}

// Limits an entry size to what the registry's 32-bit size can express. A plain cast could turn a
// large entry into a tiny one: 0x100000010 would become 16.
uint32_t roomOf(size_t entrySize) { return entrySize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(entrySize); }

/* Counts (buffer null) or lists the subkeys of the opened key. */
int REGISTRY_MyListSections(RSC_REG_Handle* be, char* buffer, uint32_t* count, size_t entrySize, size_t* longest,
                            ERRLIB_ErrorStack* stack) {
  char area[RSC_REG_AREA];
  uint32_t index = 0;
  if (longest != nullptr) *longest = 0;
  for (;; ++index) {
    bool more = false;
    // The buffer is full, so one more name is fetched into the local area to learn whether the
    // list is complete. With *count 3 and three subkeys, the probe at index 3 finds nothing and
    // the list succeeds; with a fourth subkey the call fails with error 8 and leaves *count as it
    // was. When counting, the null buffer test comes first, so *count is not read and may be
    // uninitialized.
    if (buffer != nullptr && index == *count) {
      if (REGISTRY_EnumKey(be->openedKey, index, area, sizeof area, &more, stack) != 0) return 1;
      if (more) {
        pushConfig(stack, RSC_ERR_STORE, "REGISTRY_MyListSections");
        return 1;
      }
      break;
    }
    char* name = buffer != nullptr ? buffer + static_cast<size_t>(index) * entrySize : area;
    uint32_t room = buffer != nullptr ? roomOf(entrySize) : sizeof area;
    if (REGISTRY_EnumKey(be->openedKey, index, name, room, &more, stack) != 0) return 1;
    if (!more) break;
    size_t length = std::strlen(name);
    // The enumeration only terminates the name; this clears the rest of the entry, as the list
    // format requires. The name with its NUL fitted into the entry, so the length is below
    // entrySize and the subtraction cannot wrap.
    if (buffer != nullptr) std::memset(name + length, 0, entrySize - length);
    if (longest != nullptr && length > *longest) *longest = length;
  }
  *count = index;
  return 0;
}

// Accepts null and a back end that was never opened, so RSC_REG_AllocHandle can also use it to
// undo a half-finished creation. The path string is released before the object that contains it.
// The result of closing the key is ignored, and the function returns 0 on every path.
int REGISTRY_Handle_Free(void* backEnd, ERRLIB_ErrorStack* stack) {
  RSC_REG_Handle* be = backEndOf(backEnd);
  if (be == nullptr) return 0;
  if (be->openedKey != nullptr) PLAT_RegCloseKey(be->openedKey);
  STR_Free(&be->keyPath, stack);
  MMFLAT_FREE(be, stack);
  return 0;
}

int REGISTRY_Open(void* backEnd, uint8_t* openFlag, uint32_t mode, ERRLIB_ErrorStack* stack) {
  RSC_REG_Handle* be = backEndOf(backEnd);
  *openFlag = 0;
  // An unknown mode yields mask 0 and is refused before anything in the back end changes.
  uint32_t mask = RSC_REG_AccessMask(mode);
  if (mask == 0) {
    pushConfig(stack, RSC_ERR_BAD_MODE, "REGISTRY_Open");
    return 1;
  }
  // The mask is kept because the later section opens, creations and deletions use it again.
  be->accessMask = mask;
  const char* path = STR_Get(&be->keyPath);
  int32_t rc = PLAT_RegOpenKeyEx(be->rootKey, path, 0, mask, &be->openedKey);
  if (rc != PLAT_ERROR_SUCCESS) {
    // Resetting the key keeps REGISTRY_Handle_Free from closing a handle that was not opened.
    be->openedKey = nullptr;
    pushRegistry(stack, rc, "RegOpenKeyEx", "REGISTRY_Open", path);
    return 1;
  }
  *openFlag = 1;
  return 0;
}

int REGISTRY_Close(void* backEnd, uint8_t* openFlag, uint32_t /*mode*/, ERRLIB_ErrorStack* stack) {
  RSC_REG_Handle* be = backEndOf(backEnd);
  // If the close fails, openedKey and the open flag keep their values, so the back end still
  // counts as open. Only a successful close clears both.
  int32_t rc = PLAT_RegCloseKey(be->openedKey);
  if (rc != PLAT_ERROR_SUCCESS) {
    pushRegistry(stack, rc, "RegCloseKey", "REGISTRY_Close", STR_Get(&be->keyPath));
    return 1;
  }
  be->openedKey = nullptr;
  *openFlag = 0;
  return 0;
}

int REGISTRY_GetInfo(void* backEnd, uint32_t* sectionCount, size_t* longestSection, ERRLIB_ErrorStack* stack) {
  // A null buffer selects counting, where the entry size of 0 is not used.
  return REGISTRY_MyListSections(backEndOf(backEnd), nullptr, sectionCount, 0, longestSection, stack);
}

int REGISTRY_ListSections(void* backEnd, char* buffer, uint32_t* count, size_t entrySize, ERRLIB_ErrorStack* stack) {
  return REGISTRY_MyListSections(backEndOf(backEnd), buffer, count, entrySize, nullptr, stack);
}

int REGISTRY_AddSection(void* backEnd, const char* section, ERRLIB_ErrorStack* stack) {
  RSC_REG_Handle* be = backEndOf(backEnd);
  PLAT_HKEY key = nullptr;
  uint32_t disposition = 0;
  // The create call also opens a subkey that is already there, and reports success in both cases.
  // Only the disposition tells them apart, so it is tested after the returned key has been closed,
  // which both cases need.
  int32_t rc = PLAT_RegCreateKeyEx(be->openedKey, section, "", PLAT_REG_OPTION_NON_VOLATILE, be->accessMask, &key,
                                   &disposition);
  if (rc != PLAT_ERROR_SUCCESS) {
    pushRegistry(stack, rc, "RegCreateKeyEx", "REGISTRY_AddSection", section);
    return 1;
  }
  PLAT_RegCloseKey(key);
  if (disposition == PLAT_REG_OPENED_EXISTING_KEY) {
    pushConfig(stack, RSC_ERR_SECTION_EXISTS, "REGISTRY_AddSection");
    return 1;
  }
  return 0;
}

/* Deletes parent\name with every key below it. */
int deleteTree(PLAT_HKEY parent, const char* name, uint32_t mask, int depth, ERRLIB_ErrorStack* stack) {
  static const char* const kIn = "REGISTRY_DeleteSection";
  PLAT_HKEY key = nullptr;
  // A key that cannot be opened is not reported here. Control falls through to the delete call
  // below, whose result decides, so a missing section yields the error of RegDeleteKey.
  if (PLAT_RegOpenKeyEx(parent, name, 0, mask, &key) == PLAT_ERROR_SUCCESS) {
    // The section itself has depth 0, so keys at depths 0 to 511 are processed and one at depth
    // 512 is refused. The refusal travels up through the callers, each of which frees its name
    // buffer and closes its key.
    if (depth >= kMaxDepth) {
      PLAT_RegCloseKey(key);
      pushRegistry(stack, PLAT_ERROR_INVALID_PARAMETER, "RegDeleteKey", kIn, name);
      return 1;
    }
    uint32_t longest = 0;
    int32_t rc = PLAT_RegQueryInfoKey(key, nullptr, &longest, nullptr, nullptr, nullptr);
    if (rc != PLAT_ERROR_SUCCESS) {
      PLAT_RegCloseKey(key);
      pushRegistry(stack, rc, "RegQueryInfoKey", kIn, name);
      return 1;
    }
    // The longest subkey length excludes the terminating NUL, hence the extra byte. The buffer is
    // sized once per level and serves for all children of this key; it is on the heap, which keeps
    // the recursion's stack frames small.
    char* child = static_cast<char*>(MMFLAT_MALLOC(static_cast<size_t>(longest) + 1, stack));
    if (child == nullptr) {
      PLAT_RegCloseKey(key);
      return 1;
    }
    for (;;) {
      bool more = false;
      // Index 0 is right on each pass: the child found there has been deleted by the time the loop
      // returns, and the next one moves into its place. Counting the index up would skip subkeys.
      // The loop ends when no subkey is left.
      if (REGISTRY_EnumKey(key, 0, child, longest + 1, &more, stack) != 0 ||
          (more && child[0] != '\0' && deleteTree(key, child, mask, depth + 1, stack) != 0)) {
        MMFLAT_FREE(child, stack);
        PLAT_RegCloseKey(key);
        return 1;
      }
      if (!more || child[0] == '\0') break;
    }
    MMFLAT_FREE(child, stack);
    // The key is closed before it is deleted, since Windows removes a deleted key only once its
    // last handle is closed.
    PLAT_RegCloseKey(key);
  }
  // In a recursive call, name points into the caller's child buffer, which the caller frees only
  // after its loop, so it is still valid here.
  int32_t rc = PLAT_RegDeleteKey(parent, name);
  if (rc != PLAT_ERROR_SUCCESS) {
    pushRegistry(stack, rc, "RegDeleteKey", kIn, name);
    return 1;
  }
  return 0;
}

int REGISTRY_DeleteSection(void* backEnd, const char* section, ERRLIB_ErrorStack* stack) {
  RSC_REG_Handle* be = backEndOf(backEnd);
  return deleteTree(be->openedKey, section, be->accessMask, 0, stack);
}

/* Counts (buffer null) or lists the value names of a section. */
int listValues(RSC_REG_Handle* be, const char* sectionName, char* buffer, uint32_t* count, size_t entrySize,
               size_t* longest, ERRLIB_ErrorStack* stack) {
  uint32_t index = 0;
  if (longest != nullptr) *longest = 0;
  int result = withSection(be, sectionName, stack, [&](PLAT_HKEY section) {
    char area[RSC_REG_AREA];
    // The index is declared outside the work function and captured by reference, so the number
    // reached is available after the section is closed. As with the sections, counting does not
    // read *count.
    for (; buffer == nullptr || index < *count; ++index) {
      char* name = buffer != nullptr ? buffer + static_cast<size_t>(index) * entrySize : area;
      uint32_t room = buffer != nullptr ? roomOf(entrySize) : sizeof area;
      bool more = false;
      if (REGISTRY_EnumValue(section, index, name, room, &more, stack) != 0) return 1;
      if (!more) break;
      size_t length = std::strlen(name);
      if (buffer != nullptr) std::memset(name + length, 0, entrySize - length);
      if (longest != nullptr && length > *longest) *longest = length;
    }
    return 0;
  });
  // The count is stored only when both the enumeration and the close succeeded; otherwise the
  // caller's number is left alone.
  if (result == 0) *count = index;
  return result;
}

int REGISTRY_Section_GetInfo(void* backEnd, const char* section, uint32_t* keyCount, size_t* longestKey,
                             ERRLIB_ErrorStack* stack) {
  return listValues(backEndOf(backEnd), section, nullptr, keyCount, 0, longestKey, stack);
}

int REGISTRY_Section_ListKeys(void* backEnd, const char* section, char* buffer, uint32_t* count, size_t entrySize,
                              ERRLIB_ErrorStack* stack) {
  return listValues(backEndOf(backEnd), section, buffer, count, entrySize, nullptr, stack);
}

int REGISTRY_Section_AddKey(void* backEnd, const char* sectionName, const char* key, ERRLIB_ErrorStack* stack) {
  return withSection(backEndOf(backEnd), sectionName, stack, [&](PLAT_HKEY section) {
    bool exists = false;
    // The set call would silently overwrite an existing value, so existence is checked first.
    if (REGISTRY_CheckKey(section, key, &exists, stack) != 0) return 1;
    if (exists) {
      pushConfig(stack, RSC_ERR_KEY_EXISTS, "REGISTRY_Section_AddKey");
      return 1;
    }
    static const uint8_t empty[1] = {0};
    // The new value is an empty text stored as its single NUL byte. REGISTRY_Key_GetInfo then sees
    // size 1 and reports length 0.
    int32_t rc = PLAT_RegSetValueEx(section, key, PLAT_REG_SZ, empty, 1);
    if (rc != PLAT_ERROR_SUCCESS) {
      pushRegistry(stack, rc, "RegSetValueEx", "REGISTRY_Section_AddKey", key);
      return 1;
    }
    return 0;
  });
}

int REGISTRY_Section_DeleteKey(void* backEnd, const char* sectionName, const char* key, ERRLIB_ErrorStack* stack) {
  return withSection(backEndOf(backEnd), sectionName, stack, [&](PLAT_HKEY section) {
    // Deleting a value that does not exist is a failure here and yields the failure pair, unlike
    // reading one.
    int32_t rc = PLAT_RegDeleteValue(section, key);
    if (rc != PLAT_ERROR_SUCCESS) {
      pushRegistry(stack, rc, "RegDeleteValue", "REGISTRY_Section_DeleteKey", key);
      return 1;
    }
    return 0;
  });
}

/* Reads a value into a 256-byte area; the area always ends terminated. */
int32_t queryArea(PLAT_HKEY section, const char* key, uint32_t* type, char (&area)[RSC_REG_AREA + 1],
                  uint32_t* size) {
  *size = RSC_REG_AREA;
  int32_t rc = PLAT_RegQueryValueEx(section, key, type, reinterpret_cast<uint8_t*>(area), size);
  // The call receives one byte less than the array holds, so even a value that fills the whole
  // limit leaves room for this NUL. It is needed because the registry may hold text stored without
  // a terminator. On failure the area becomes an empty text. A value larger than the limit makes
  // the query fail.
  area[rc == PLAT_ERROR_SUCCESS ? *size : 0] = '\0';
  return rc;
}

int REGISTRY_Key_GetInfo(void* backEnd, const char* sectionName, const char* key, uint32_t* type, size_t* length,
                         ERRLIB_ErrorStack* stack) {
  return withSection(backEndOf(backEnd), sectionName, stack, [&](PLAT_HKEY section) {
    char area[RSC_REG_AREA + 1];
    uint32_t size = 0;
    uint32_t valueType = 0;
    // The size reported by the query includes the stored NUL: the text "12" has size 3 and is
    // reported as length 2. The registry type is fetched but not examined, and the reported type
    // is the fixed string type.
    int32_t rc = queryArea(section, key, &valueType, area, &size);
    if (rc != PLAT_ERROR_SUCCESS) {
      pushRegistry(stack, rc, "RegQueryValueEx", "REGISTRY_Key_GetInfo", key);
      return 1;
    }
    *type = RSC_TYPE_STRING;
    *length = size > 0 ? size - 1 : 0;  // the text without its NUL; an empty value has neither
    return 0;
  });
}

int REGISTRY_Key_GetValue(void* backEnd, const char* sectionName, const char* key, uint32_t type, void* buffer,
                          size_t bufferSize, uint8_t* found, ERRLIB_ErrorStack* stack) {
  *found = 0;
  int result = withSection(backEndOf(backEnd), sectionName, stack, [&](PLAT_HKEY section) {
    char area[RSC_REG_AREA + 1];
    uint32_t size = 0;
    uint32_t valueType = 0;
    int32_t rc = queryArea(section, key, &valueType, area, &size);
    // *found is still 0 from the start of the operation, which together with result 0 is how the
    // operations table expresses a missing key. A missing section, in contrast, fails in
    // withSection.
    if (rc == PLAT_ERROR_FILE_NOT_FOUND) return 0;  // no error: the manager applies the default
    if (rc != PLAT_ERROR_SUCCESS) {
      pushRegistry(stack, rc, "RegQueryValueEx", "REGISTRY_Key_GetValue", key);
      return 1;
    }
    // Only plain text values can be converted, so any other registry type is refused before the
    // area is interpreted.
    if (valueType != PLAT_REG_SZ) {
      pushConfig(stack, RSC_ERR_BAD_MODE, "REGISTRY_Key_GetValue");
      return 1;
    }
    // The conversion writes straight into the caller's buffer and does its own range and size
    // checks; found is set only after it succeeds.
    if (RSC_Util_Str2Value(area, type, buffer, bufferSize, stack) != 0) return 1;
    *found = 1;
    return 0;
  });
  if (result != 0) *found = 0;  // a value read before a failed close is not delivered
  return result;
}

int REGISTRY_Key_SetValue(void* backEnd, const char* sectionName, const char* key, uint32_t type, const void* value,
                          ERRLIB_ErrorStack* stack) {
  return withSection(backEndOf(backEnd), sectionName, stack, [&](PLAT_HKEY section) {
    uint32_t size = 0;
    int32_t rc = PLAT_RegQueryValueEx(section, key, nullptr, nullptr, &size);
    if (rc != PLAT_ERROR_SUCCESS) {
      pushRegistry(stack, rc, "RegQueryValueEx", "REGISTRY_Key_SetValue", key);  // only existing keys are set
      return 1;
    }
    char text[RSC_REG_AREA];
    // Conversion comes before the write, so a value that cannot be turned into text leaves the
    // stored one unchanged. The text buffer is no larger than the limit queryArea reads, so what
    // is written here can be read back.
    if (RSC_Util_Value2Str(value, type, text, sizeof text, stack) != 0) return 1;
    // Integers are stored as text too, and the size counts the NUL: the text "42" is written as 3
    // bytes.
    rc = PLAT_RegSetValueEx(section, key, PLAT_REG_SZ, reinterpret_cast<const uint8_t*>(text),
                            static_cast<uint32_t>(std::strlen(text) + 1));
    if (rc != PLAT_ERROR_SUCCESS) {
      pushRegistry(stack, rc, "RegSetValueEx", "REGISTRY_Key_SetValue", key);
      return 1;
    }
    return 0;
  });
}

// The entries are matched to the slots by position, so their order must follow RSC_Operations. All
// fourteen are filled, so the registry back end offers the full set of operations.
const RSC_Operations kRegistryOperations = {
    REGISTRY_Handle_Free,      REGISTRY_Open,
    REGISTRY_Close,            REGISTRY_GetInfo,
    REGISTRY_ListSections,     REGISTRY_AddSection,
    REGISTRY_DeleteSection,    REGISTRY_Section_GetInfo,
    REGISTRY_Section_ListKeys, REGISTRY_Section_AddKey,
    REGISTRY_Section_DeleteKey, REGISTRY_Key_GetInfo,
    REGISTRY_Key_GetValue,     REGISTRY_Key_SetValue,
};

}  // namespace

// The 64 variants add 0x100 to the mask of the plain mode and the 32 variants add 0x200, for
// example 0x20019, 0x20119 and 0x20219 for reading. The result 0 stands for an invalid mode, which
// REGISTRY_Open turns into error 5.
uint32_t RSC_REG_AccessMask(uint32_t mode) {
  switch (mode) {
    case RSC_MODE_READ: return 0x20019;
    case RSC_MODE_READWRITE: return 0x3001F;
    case RSC_MODE_READ_64: return 0x20119;
    case RSC_MODE_READWRITE_64: return 0x3011F;
    case RSC_MODE_READ_32: return 0x20219;
    case RSC_MODE_READWRITE_32: return 0x3021F;
    default: return 0;
  }
}

int RSC_REG_AllocHandle(RSC_Handle** handle, PLAT_HKEY rootKey, const char* keyPath, ERRLIB_ErrorStack* stack) {
  static const char* const kIn = "RSC_REG_AllocHandle";
  // When only the path is null, the caller's handle is still set to null before the error is
  // returned.
  if (handle == nullptr || keyPath == nullptr) {
    if (handle != nullptr) *handle = nullptr;
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, kIn);
    return 1;
  }
  *handle = nullptr;
  if (*keyPath == '\0') {
    pushConfig(stack, RSC_ERR_EMPTY_NAME, kIn);
    return 1;
  }
  PLAT_HKEY probe = nullptr;
  // This open only tests that the key exists and can be read, and the probe is closed again below.
  // The key used for work is opened later by REGISTRY_Open with the mask of the chosen mode.
  int32_t rc = PLAT_RegOpenKeyEx(rootKey, keyPath, 0, PLAT_KEY_READ, &probe);
  // A missing key gets its own error 20 without an operating system record, so callers can tell it
  // from a store that fails for another reason.
  if (rc == PLAT_ERROR_FILE_NOT_FOUND) {
    pushConfig(stack, RSC_ERR_NO_STORE_KEY, kIn);
    return 1;
  }
  if (rc != PLAT_ERROR_SUCCESS) {
    pushRegistry(stack, rc, "RegOpenKeyEx", kIn, keyPath);
    return 1;
  }
  PLAT_RegCloseKey(probe);
  RSC_REG_Handle* be = static_cast<RSC_REG_Handle*>(MMFLAT_CALLOC(sizeof(RSC_REG_Handle), stack));
  if (be == nullptr) return 1;
  be->rootKey = rootKey;
  // The string is initialized before the first step that can fail, because the cleanup below
  // releases it in either case. The cleanup also relies on the zeroed allocation, which leaves
  // openedKey null.
  STR_Init(&be->keyPath);
  // The handle owns the back end only once RSC_Handle_AllocCustom has succeeded; until then a
  // failure of either call must free it here.
  if (STR_Set(&be->keyPath, keyPath, stack) != 0 ||
      RSC_Handle_AllocCustom(handle, &kRegistryOperations, be, stack) != 0) {
    REGISTRY_Handle_Free(be, stack);
    return 1;
  }
  return 0;
}
