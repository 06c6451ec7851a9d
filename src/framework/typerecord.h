/*
** typerecord: one row of a data source's type table as the driver loads it from its server;
** SQLGetTypeInfo answers from these rows.
*/
#ifndef FRAMEWORK_TYPERECORD_H
#define FRAMEWORK_TYPERECORD_H

#include <cstdint>

/* One row of the server's type table, or (servers from 5.5 on) one entry of the type cache,
** which links its successor.  Texts are owned UTF-16 copies (null = none). */
struct TypeRecord {
  enum : uint16_t {
    FlagUnsigned = 0x1,
    FlagCaseSensitive = 0x4,
    FlagFixedPrecScale = 0x8,
    FlagAutoIncrement = 0x10,
  };
  char16_t* typeName = nullptr;
  uint16_t localTypeNameId = 0;  // a driver message id (20314 + n), 0 = none
  int16_t dataType = 0;
  uint32_t columnSize = 0;
  char16_t* literalPrefix = nullptr;
  char16_t* literalSuffix = nullptr;
  uint16_t createParamsId = 0;  // a driver message id, 0 = none
  uint16_t nullable = 0;
  uint16_t searchable = 0;
  uint16_t flags = 0;
  uint16_t minimumScale = 0;
  uint16_t maximumScale = 0;
  TypeRecord* next = nullptr;  // the type cache's successor
};

#endif
