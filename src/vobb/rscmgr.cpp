/*
** rscmgr: see rscmgr.h.  The manager owns argument checks, handle validation and the typed
** conversions; everything about storage is the back end's.
*/
#include "vobb/rscmgr.h"

#include <cstdio>
#include <cstring>

#include "vobb/memmgr.h"

namespace {

// Stands between callers and a configuration back end: calls on a handle are checked first and
// then passed to the matching slot of its operation table. A handle is allocated, opened, used,
// closed and freed; its open flag, which a back end sets through a pointer, gates the queries and
// writes. A null slot has a meaning of its own: counts and lists come back empty, while writes are
// refused. The string conversions need no handle, so a back end can apply them to the text it
// stores. Failed checks return 1 and push a record.
void pushConfig(ERRLIB_ErrorStack* stack, int32_t id, const char* operation) {
  ERRLIB_PUSH(stack, id, ERRLIB_ORIGIN_CONFIG, nullptr, nullptr, operation, nullptr);
}

// Only validates, despite the name. Null is tested first because the second test reads the handle;
// that one compares the address the handle was given at allocation, which RSC_Handle_Free clears.
int RSC_Handle_Translate(RSC_Handle* handle, ERRLIB_ErrorStack* stack) {
  if (handle == nullptr) {
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, "RSC_Handle_Translate");
    return 1;
  }
  if (handle->self != handle) {
    pushConfig(stack, RSC_ERR_BAD_HANDLE, "RSC_Handle_Translate");
    return 1;
  }
  return 0;
}

/* Validates the handle and tests that it is open. */
int checkOpen(RSC_Handle* handle, const char* operation, ERRLIB_ErrorStack* stack) {
  // The open flag is read only after the handle has passed validation. A null or bad handle
  // therefore gives its own error and not the one for a closed handle.
  if (RSC_Handle_Translate(handle, stack) != 0) return 1;
  if (!handle->openFlag) {
    pushConfig(stack, RSC_ERR_NOT_OPEN, operation);
    return 1;
  }
  return 0;
}

/* Copies text into buffer as at most size - 1 characters and a NUL; 1 when it was cut. */
int placeText(const char* text, char* buffer, size_t size) {
  size_t length = std::strlen(text);
  if (length < size) {
    std::memcpy(buffer, text, length + 1);
    return 0;
  }
  std::memcpy(buffer, text, size - 1);
  buffer[size - 1] = '\0';
  return 1;
}

/* A decimal number as the C runtime's strtol reads it: leading white space, an optional sign,
** the digits up to the first other character.  The magnitude saturates instead of wrapping. */
struct Decimal {
  bool negative = false;
  uint64_t magnitude = 0;  /* saturated at 2^40, far beyond every range checked */
};

// "  -42abc" gives negative with magnitude 42. Text without digits gives 0 and is not told apart
// from a real "0". The sign is kept separately so that the caller can refuse negative numbers for
// unsigned types.
Decimal readDecimal(const char* text) {
  Decimal d;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  if (*p == '+' || *p == '-') d.negative = *p++ == '-';
  constexpr uint64_t cap = uint64_t{1} << 40;
  for (; *p >= '0' && *p <= '9'; ++p) {
    d.magnitude = d.magnitude * 10 + (*p - '0');
    // Capping after each digit keeps the product small: at most 2^40 * 10 + 9, far below the limit
    // of 64 bits. However many digits follow, the value stays too large for every integer type.
    if (d.magnitude > cap) d.magnitude = cap;
  }
  return d;
}

// Expects a value already checked against the range of its type, as the casts simply keep the low
// bits: -1 as an 8-bit type is stored as the byte 255. The type must be an integer one, since the
// default branch writes 4 bytes.
void storeInteger(uint32_t type, int64_t value, void* buffer) {
  switch (RSC_Util_TypeWidth(type)) {
    case 1: {
      uint8_t v = static_cast<uint8_t>(value);
      // Copied bytewise, here and in the other widths, because the caller's buffer is untyped and
      // need not be aligned for an integer.
      std::memcpy(buffer, &v, 1);
      break;
    }
    case 2: {
      uint16_t v = static_cast<uint16_t>(value);
      std::memcpy(buffer, &v, 2);
      break;
    }
    default: {
      uint32_t v = static_cast<uint32_t>(value);
      std::memcpy(buffer, &v, 4);
      break;
    }
  }
}

bool signedType(uint32_t type) {
  return type == RSC_TYPE_INT8 || type == RSC_TYPE_INT16 || type == RSC_TYPE_INT32;
}

/* The integer of a typed value, the reverse of storeInteger: signed types sign-extend. */
int64_t loadInteger(uint32_t type, const void* value) {
  // True for a signed type, whatever the sign of the value. The byte 255 loads as -1 for
  // RSC_TYPE_INT8 and as 255 for RSC_TYPE_UINT8.
  bool negative = signedType(type);
  switch (RSC_Util_TypeWidth(type)) {
    case 1: {
      uint8_t v;
      std::memcpy(&v, value, 1);
      return negative ? static_cast<int8_t>(v) : v;
    }
    case 2: {
      uint16_t v;
      std::memcpy(&v, value, 2);
      return negative ? static_cast<int16_t>(v) : v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, value, 4);
      // The widening has to go through int32_t: straight from uint32_t the bits of -1 would become
      // 4294967295.
      return negative ? static_cast<int64_t>(static_cast<int32_t>(v)) : static_cast<int64_t>(v);
    }
  }
}

// A range test on the ids, so it depends on their numeric order: a type numbered outside these two
// ends is refused everywhere until this line is changed.
bool validType(uint32_t type) { return type >= RSC_TYPE_TEXT && type <= RSC_TYPE_UINT32; }

}  // namespace

size_t RSC_Util_TypeWidth(uint32_t type) {
  switch (type) {
    case RSC_TYPE_INT8:
    case RSC_TYPE_UINT8:
      return 1;
    case RSC_TYPE_INT16:
    case RSC_TYPE_UINT16:
      return 2;
    case RSC_TYPE_INT32:
    case RSC_TYPE_UINT32:
      return 4;
    default:
      // Zero means "not an integer": RSC_Util_Value2Str and RSC_Key_GetValue use it to tell texts
      // from integers. An unknown type gives 0 as well, so both look at validType before relying
      // on it.
      return 0;
  }
}

// An integer is written only after all checks, so a failed conversion leaves the buffer as it was.
// A text that does not fit is different: the cut text is in the buffer although the call returns
// 1.
int RSC_Util_Str2Value(const char* text, uint32_t type, void* buffer, size_t size, ERRLIB_ErrorStack* stack) {
  static const char* const kIn = "RSC_Util_Str2Value";
  if (text == nullptr || buffer == nullptr) {
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, kIn);
    return 1;
  }
  if (!validType(type)) {
    pushConfig(stack, RSC_ERR_BAD_TYPE, kIn);
    return 1;
  }
  if (type == RSC_TYPE_TEXT || type == RSC_TYPE_STRING) {
    // The size is tested first because placeText cannot work with 0. One byte of the size is for
    // the NUL, so a text of 8 characters needs 9.
    if (size == 0 || placeText(text, static_cast<char*>(buffer), size) != 0) {
      pushConfig(stack, RSC_ERR_BUFFER, kIn);
      return 1;
    }
    return 0;
  }
  // An integer never lands in a buffer too small for it.
  if (size < RSC_Util_TypeWidth(type)) {
    pushConfig(stack, RSC_ERR_BUFFER, kIn);
    return 1;
  }
  Decimal d = readDecimal(text);
  int64_t value = 0;
  bool inRange = true;
  if (signedType(type)) {
    value = d.negative ? -static_cast<int64_t>(d.magnitude) : static_cast<int64_t>(d.magnitude);
    // "200" is refused for RSC_TYPE_INT8, whose high bound is 127, but passes for RSC_TYPE_INT16.
    // The compare is made in 64 bits, where even the saturated magnitude keeps its sign and size.
    int64_t low = type == RSC_TYPE_INT8 ? -128 : type == RSC_TYPE_INT16 ? -32768 : INT32_MIN;
    int64_t high = type == RSC_TYPE_INT8 ? 127 : type == RSC_TYPE_INT16 ? 32767 : INT32_MAX;
    inRange = value >= low && value <= high;
  } else {
    // A negative number is refused, however large; "-0" is 0.
    if (d.negative && d.magnitude != 0) {
      inRange = false;
    } else {
      value = static_cast<int64_t>(d.magnitude);
      // "300" fails for RSC_TYPE_UINT8 as 300 > 255. The bound for 32 bits, 4294967295, fits in
      // the int64_t, so the compare stays signed and exact.
      int64_t high = type == RSC_TYPE_UINT8 ? 255 : type == RSC_TYPE_UINT16 ? 65535 : UINT32_MAX;
      inRange = value <= high;
    }
  }
  if (!inRange) {
    pushConfig(stack, RSC_ERR_RANGE, kIn);
    return 1;
  }
  storeInteger(type, value, buffer);
  return 0;
}

// The reverse of RSC_Util_Str2Value. For a text type the value must be a NUL-terminated string,
// since no length is passed for it; for an integer type exactly its width in bytes is read. A
// result that does not fit is left cut in the buffer and reported as an error.
int RSC_Util_Value2Str(const void* value, uint32_t type, char* buffer, size_t size, ERRLIB_ErrorStack* stack) {
  static const char* const kIn = "RSC_Util_Value2Str";
  if (value == nullptr || buffer == nullptr) {
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, kIn);
    return 1;
  }
  if (size == 0) {
    pushConfig(stack, RSC_ERR_BUFFER, kIn);
    return 1;
  }
  if (!validType(type)) {
    pushConfig(stack, RSC_ERR_BAD_TYPE, kIn);
    return 1;
  }
  // Ample: the longest number is "-2147483648", 11 characters and a NUL.
  char number[24];
  const char* text = static_cast<const char*>(value);
  if (RSC_Util_TypeWidth(type) != 0) {
    // The value is widened to 64 bits first, so one signed format serves signed and unsigned types
    // alike: the largest RSC_TYPE_UINT32 prints as 4294967295, not as -1.
    std::snprintf(number, sizeof number, "%lld", static_cast<long long>(loadInteger(type, value)));
    text = number;
  }
  if (placeText(text, buffer, size) != 0) {
    pushConfig(stack, RSC_ERR_BUFFER, kIn);
    return 1;
  }
  return 0;
}

// On failure the back end still belongs to the caller; on success the new handle takes it over and
// releases it through the free slot.
int RSC_Handle_AllocCustom(RSC_Handle** handle, const RSC_Operations* operations, void* backEnd,
                           ERRLIB_ErrorStack* stack) {
  static const char* const kIn = "RSC_Handle_AllocCustom";
  if (handle == nullptr || operations == nullptr) {
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, kIn);
    return 1;
  }
  *handle = nullptr;
  // A back end without a free function could never be released by RSC_Handle_Free, so the pair is
  // refused. With no back end the slot may be null.
  if (backEnd != nullptr && operations->free == nullptr) {
    pushConfig(stack, RSC_ERR_NO_FREE, kIn);
    return 1;
  }
  RSC_Handle* h = static_cast<RSC_Handle*>(MMFLAT_CALLOC(sizeof(RSC_Handle), stack));
  if (h == nullptr) return 1;
  h->self = h;
  h->backEnd = backEnd;
  // The table is copied into the handle, so later changes to the caller's table have no effect on
  // it.
  h->operations = *operations;
  h->openFlag = 0;
  *handle = h;
  return 0;
}

int RSC_Handle_Open(RSC_Handle* handle, uint32_t mode, ERRLIB_ErrorStack* stack) {
  if (RSC_Handle_Translate(handle, stack) != 0) return 1;
  // Opening an open handle succeeds without calling the back end, and the mode of the first open
  // stays in force. A new mode takes effect only after a close.
  if (handle->openFlag) return 0;
  handle->openMode = mode;
  // With nothing to open, the manager sets the flag itself. Otherwise the back end gets a pointer
  // to the flag and has to set it, or later calls will find the handle closed.
  if (handle->operations.open == nullptr) {
    handle->openFlag = 1;
    return 0;
  }
  return handle->operations.open(handle->backEnd, &handle->openFlag, mode, stack);
}

// Closing a closed handle succeeds, so a caller need not track the state. The back end is given
// the mode of the open and clears the flag itself; without a close slot it is cleared here.
int RSC_Handle_Close(RSC_Handle* handle, ERRLIB_ErrorStack* stack) {
  if (RSC_Handle_Translate(handle, stack) != 0) return 1;
  if (!handle->openFlag) return 0;
  if (handle->operations.close == nullptr) {
    handle->openFlag = 0;
    return 0;
  }
  return handle->operations.close(handle->backEnd, &handle->openFlag, handle->openMode, stack);
}

int RSC_Handle_Free(RSC_Handle* handle, ERRLIB_ErrorStack* stack) {
  if (RSC_Handle_Translate(handle, stack) != 0) return 1;
  // Close comes before free because it still needs the back end. If either of them fails, the
  // function stops and the handle stays allocated and valid, so the call can be repeated.
  if (handle->openFlag && RSC_Handle_Close(handle, stack) != 0) return 1;
  if (handle->operations.free != nullptr && handle->operations.free(handle->backEnd, stack) != 0) return 1;
  handle->self = nullptr;
  MMFLAT_FREE(handle, stack);
  return 0;
}

int RSC_Handle_GetInfo(RSC_Handle* handle, uint32_t* sectionCount, size_t* longestSection, ERRLIB_ErrorStack* stack) {
  static const char* const kIn = "RSC_Handle_GetInfo";
  if (RSC_Handle_Translate(handle, stack) != 0) return 1;
  // Arguments are tested before the open state, so a null pointer on a closed handle is reported
  // as a null argument.
  if (sectionCount == nullptr || longestSection == nullptr) {
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, kIn);
    return 1;
  }
  if (checkOpen(handle, kIn, stack) != 0) return 1;
  // A back end that cannot count is reported as empty, with success, instead of leaving the
  // outputs unset.
  if (handle->operations.getInfo == nullptr) {
    *sectionCount = 0;
    *longestSection = 0;
    return 0;
  }
  return handle->operations.getInfo(handle->backEnd, sectionCount, longestSection, stack);
}

namespace {

/* The checks shared by both list operations; 0 when the back end is to be called. */
int checkList(RSC_Handle* handle, const char* operation, bool hasSection, const char* section, char* buffer,
              uint32_t* count, size_t entrySize, ERRLIB_ErrorStack* stack) {
  if (RSC_Handle_Translate(handle, stack) != 0) return 1;
  if ((hasSection && section == nullptr) || buffer == nullptr || count == nullptr) {
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, operation);
    return 1;
  }
  if (checkOpen(handle, operation, stack) != 0) return 1;
  // An entry needs room for at least its NUL.
  if (entrySize == 0 && *count != 0) {
    pushConfig(stack, RSC_ERR_BUFFER, operation);
    return 1;
  }
  return 0;
}

}  // namespace

int RSC_Handle_ListSections(RSC_Handle* handle, char* buffer, uint32_t* count, size_t entrySize,
                            ERRLIB_ErrorStack* stack) {
  if (checkList(handle, "RSC_Handle_ListSections", false, nullptr, buffer, count, entrySize, stack) != 0) return 1;
  if (handle->operations.listSections == nullptr) {
    // With a count of 0 the buffer has no entry at all, so not even a NUL may be written.
    if (*count != 0) buffer[0] = '\0';
    *count = 0;
    return 0;
  }
  return handle->operations.listSections(handle->backEnd, buffer, count, entrySize, stack);
}

int RSC_Section_GetInfo(RSC_Handle* handle, const char* section, uint32_t* keyCount, size_t* longestKey,
                        ERRLIB_ErrorStack* stack) {
  static const char* const kIn = "RSC_Section_GetInfo";
  if (RSC_Handle_Translate(handle, stack) != 0) return 1;
  if (section == nullptr || keyCount == nullptr || longestKey == nullptr) {
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, kIn);
    return 1;
  }
  if (checkOpen(handle, kIn, stack) != 0) return 1;
  if (handle->operations.sectionInfo == nullptr) {
    *keyCount = 0;
    *longestKey = 0;
    return 0;
  }
  return handle->operations.sectionInfo(handle->backEnd, section, keyCount, longestKey, stack);
}

int RSC_Section_ListKeys(RSC_Handle* handle, const char* section, char* buffer, uint32_t* count, size_t entrySize,
                         ERRLIB_ErrorStack* stack) {
  if (checkList(handle, "RSC_Section_ListKeys", true, section, buffer, count, entrySize, stack) != 0) return 1;
  // Same outcome as a missing section list: success, no entries, and an empty first entry if there
  // is room for one.
  if (handle->operations.listKeys == nullptr) {
    if (*count != 0) buffer[0] = '\0';
    *count = 0;
    return 0;
  }
  return handle->operations.listKeys(handle->backEnd, section, buffer, count, entrySize, stack);
}

namespace {

/* Checks of the writing operations.  An empty section name is refused: for the registry it
** would name the configuration key itself. */
int checkWrite(RSC_Handle* handle, const char* operation, const char* section, bool hasKey, const char* key,
               bool slotSet, ERRLIB_ErrorStack* stack) {
  if (RSC_Handle_Translate(handle, stack) != 0) return 1;
  if (section == nullptr || (hasKey && key == nullptr)) {
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, operation);
    return 1;
  }
  if (*section == '\0' || (hasKey && *key == '\0')) {
    pushConfig(stack, RSC_ERR_EMPTY_NAME, operation);
    return 1;
  }
  if (checkOpen(handle, operation, stack) != 0) return 1;
  if (!slotSet) {
    pushConfig(stack, RSC_ERR_NO_KEY, operation);
    return 1;
  }
  return 0;
}

}  // namespace

int RSC_Section_Add(RSC_Handle* handle, const char* section, ERRLIB_ErrorStack* stack) {
  // The slot argument is evaluated before checkWrite can test the handle, so it needs a null test
  // of its own. The same holds for the other writing calls.
  if (checkWrite(handle, "RSC_Section_Add", section, false, nullptr,
                 handle != nullptr && handle->operations.addSection != nullptr, stack) != 0)
    return 1;
  return handle->operations.addSection(handle->backEnd, section, stack);
}

int RSC_Section_Delete(RSC_Handle* handle, const char* section, ERRLIB_ErrorStack* stack) {
  if (checkWrite(handle, "RSC_Section_Delete", section, false, nullptr,
                 handle != nullptr && handle->operations.deleteSection != nullptr, stack) != 0)
    return 1;
  return handle->operations.deleteSection(handle->backEnd, section, stack);
}

int RSC_Key_Add(RSC_Handle* handle, const char* section, const char* key, ERRLIB_ErrorStack* stack) {
  if (checkWrite(handle, "RSC_Key_Add", section, true, key, handle != nullptr && handle->operations.addKey != nullptr,
                 stack) != 0)
    return 1;
  return handle->operations.addKey(handle->backEnd, section, key, stack);
}

int RSC_Key_Delete(RSC_Handle* handle, const char* section, const char* key, ERRLIB_ErrorStack* stack) {
  if (checkWrite(handle, "RSC_Key_Delete", section, true, key,
                 handle != nullptr && handle->operations.deleteKey != nullptr, stack) != 0)
    return 1;
  return handle->operations.deleteKey(handle->backEnd, section, key, stack);
}

int RSC_Key_SetValue(RSC_Handle* handle, const char* section, const char* key, uint32_t type, const void* value,
                     ERRLIB_ErrorStack* stack) {
  static const char* const kIn = "RSC_Key_SetValue";
  if (checkWrite(handle, kIn, section, true, key, handle != nullptr && handle->operations.setValue != nullptr,
                 stack) != 0)
    return 1;
  // The value and its type are looked at after the common checks, so a back end without a set slot
  // answers RSC_ERR_NO_KEY even when the value is null.
  if (value == nullptr) {
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, kIn);
    return 1;
  }
  if (!validType(type)) {
    pushConfig(stack, RSC_ERR_BAD_TYPE, kIn);
    return 1;
  }
  return handle->operations.setValue(handle->backEnd, section, key, type, value, stack);
}

int RSC_Key_GetInfo(RSC_Handle* handle, const char* section, const char* key, uint32_t* type, size_t* length,
                    ERRLIB_ErrorStack* stack) {
  static const char* const kIn = "RSC_Key_GetInfo";
  if (RSC_Handle_Translate(handle, stack) != 0) return 1;
  if (section == nullptr || key == nullptr) {
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, kIn);
    return 1;
  }
  // Only the key must be non-empty here; unlike the writing calls, this one hands an empty section
  // name on to the back end.
  if (*key == '\0') {
    pushConfig(stack, RSC_ERR_EMPTY_NAME, kIn);
    return 1;
  }
  if (type == nullptr || length == nullptr) {
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, kIn);
    return 1;
  }
  if (checkOpen(handle, kIn, stack) != 0) return 1;
  // There is no neutral answer for a single key as there is for a count, so a missing slot is an
  // error here.
  if (handle->operations.keyInfo == nullptr) {
    pushConfig(stack, RSC_ERR_NO_KEY, kIn);
    return 1;
  }
  return handle->operations.keyInfo(handle->backEnd, section, key, type, length, stack);
}

// The default goes into the buffer before the names and the handle are checked, so the buffer
// already holds it when a later check fails. A stored value then overwrites it.
int RSC_Key_GetValue(RSC_Handle* handle, const char* section, const char* key, uint32_t type, void* buffer,
                     size_t size, const void* defaultValue, ERRLIB_ErrorStack* stack) {
  static const char* const kIn = "RSC_Key_GetValue";
  if (size == 0) {
    pushConfig(stack, RSC_ERR_BUFFER, kIn);
    return 1;
  }
  if (buffer == nullptr) {
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, kIn);
    return 1;
  }
  if (defaultValue != nullptr && validType(type)) {
    // An integer default must be given in the type asked for, because its bytes are copied as they
    // are: for RSC_TYPE_INT16, 2 bytes are read from it. A default that is text must end in a NUL.
    size_t width = RSC_Util_TypeWidth(type);
    if (width == 0) {
      placeText(static_cast<const char*>(defaultValue), static_cast<char*>(buffer), size);  // cut silently
    } else if (size >= width) {
      std::memcpy(buffer, defaultValue, width);
    } else {
      pushConfig(stack, RSC_ERR_BUFFER, kIn);
      return 1;
    }
  }
  if (section == nullptr || key == nullptr) {
    pushConfig(stack, RSC_ERR_NULL_ARGUMENT, kIn);
    return 1;
  }
  if (*key == '\0') {
    pushConfig(stack, RSC_ERR_EMPTY_NAME, kIn);
    return 1;
  }
  if (checkOpen(handle, kIn, stack) != 0) return 1;
  if (handle->operations.getValue == nullptr) return 0;
  uint8_t found = 0;
  int rc = handle->operations.getValue(handle->backEnd, section, key, type, buffer, size, &found, stack);
  // A default does not hide a back-end error: a value that is present but cannot be converted,
  // such as "300" for RSC_TYPE_UINT8, still makes the call fail.
  if (rc != 0) return rc;
  // Back ends report a missing key as success with found at 0. It becomes an error only here, and
  // only when there is no default to stand in for the value.
  if (found || defaultValue != nullptr) return 0;
  pushConfig(stack, RSC_ERR_NO_KEY, kIn);
  return 1;
}
