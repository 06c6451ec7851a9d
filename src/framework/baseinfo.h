/*
** baseinfo: the information tables behind SQLGetInfo.  A table is a sorted array of entries
** (info type, kind, value); tables form a chain, the driver's first, and every chain ends in the
** framework's default table.  A value that holds a pointer (a string) is pointer-sized.
*/
#ifndef FRAMEWORK_BASEINFO_H
#define FRAMEWORK_BASEINFO_H

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  FW_INFO_U16 = 0,         // 16-bit number
  FW_INFO_MASK = 1,        // 32-bit bit mask
  FW_INFO_U32 = 2,         // 32-bit number
  FW_INFO_STRING = 3,      // pointer to a NUL-terminated UTF-16 string
  FW_INFO_MESSAGE = 4,     // message id of a driver string
  FW_INFO_DRIVER = 5,      // the driver answers through getDriverInfo
  FW_INFO_NOT_FOUND = 6,   // (result only)
};

struct InfoEntry {
  uint16_t infoType;
  uint32_t kind;
  uintptr_t value;
};

struct InfoTable {
  uint32_t count;
  const InfoTable* next;  // null: the chain continues with the default table
  const InfoEntry* entries;
};

/* Entry builders for the tables. */
constexpr InfoEntry fwInfoNumber(uint16_t type, uint32_t kind, uint32_t value) { return InfoEntry{type, kind, value}; }
inline InfoEntry fwInfoString(uint16_t type, const char16_t* text) {
  return InfoEntry{type, FW_INFO_STRING, reinterpret_cast<uintptr_t>(text)};
}

/* The framework's default table (173 entries). */
const InfoTable* fwDefaultInfoTable();
/* Binary search along the chain from table (null: the default table alone). */
void lookupInfoTable(const InfoTable* table, uint16_t infoType, uintptr_t* value, uint32_t* kind);

#endif
