/*
** catdescribe: the result description of a catalog call, from its family's static column table.
**
** A Unicode application (the Driver Manager has not set SQL_ATTR_ANSI_APP) sees the character
** columns as their wide types, since the local rows hold UTF-16 text.  Octet lengths are the
** bytes a column's characters take in the application's buffer: two per character for the wide
** types.  The fixed-size numeric types take the sizes of the ordinary type rules.
**
** Long qualifiers: with USELONGQUALIFIERS a data source may have catalog names of up to 260
** characters.  The column index names the table's catalog-name column (0: the first result
** column, which is the catalog name in every family that has one; -1: none), which then reports
** 260 instead of the table's 128.
*/
#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basestmt.h"
#include "framework/valuekind.h"
#include "framework/catalog.h"
#include "framework/coltyperules.h"

namespace {

constexpr SQLULEN kLongQualifierSize = 260;

SQLSMALLINT unicodeTypeOf(SQLSMALLINT type) {
  switch (type) {
    case SQL_CHAR: return SQL_WCHAR;
    case SQL_VARCHAR: return SQL_WVARCHAR;
    case SQL_LONGVARCHAR: return SQL_WLONGVARCHAR;
    default: return type;
  }
}

uint32_t nameUnits(const char16_t* name) {
  uint32_t n = 0;
  while (name != nullptr && name[n] != 0) ++n;
  return n;
}

}  // namespace

int BaseStatement::describeCatalogColumns(uint32_t count, const CatalogColumnDef* table, int longQualifierColumn) {
  if (ird == nullptr || table == nullptr || count > 0x7FFF) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  const bool unicode = connection == nullptr || (connection->flagsA & BaseConnection::AnsiApplication) == 0;
  const bool longQualifiers = connection != nullptr && (connection->flagsA & BaseConnection::UseLongQualifiers) != 0;
  {
    RtCritSecGuard guard(ird->recordLock);
    // Records of an earlier description must not lend this one their names or type blocks.
    if (ird->setHighestRecord(0) != 0 || ird->setHighestRecord(static_cast<int32_t>(count)) != 0) return 1;
    for (uint32_t i = 1; i <= count; ++i) {
      BaseDescRecord* record = ird->recordAt(static_cast<int32_t>(i));
      if (record == nullptr) return 1;
      const CatalogColumnDef& column = table[i - 1];
      record->setNameNotOwned(const_cast<char16_t*>(column.name), nameUnits(column.name));
      const SQLSMALLINT type = unicode ? unicodeTypeOf(column.sqlType) : column.sqlType;
      SQLULEN size = column.columnSize;
      if (longQualifiers && longQualifierColumn >= 0 && i == static_cast<uint32_t>(longQualifierColumn) + 1 &&
          isCharacterSqlType(column.sqlType))
        size = kLongQualifierSize;
      record->type = type;
      record->length = size;
      record->precision = static_cast<int16_t>(size > 0x7FFF ? 0x7FFF : size);
      record->scale = 0;
      record->octetLength = isCharOrBinarySqlType(type) ? static_cast<SQLLEN>(isWideSqlType(type) ? size * 2 : size) : 0;
      record->nullable = column.nullable;
      record->attrFlags = 0;
      if (auto* columnRecord = dynamic_cast<BaseIRDRecord*>(record)) {
        columnRecord->searchable = SQL_PRED_NONE;
        columnRecord->updatable = SQL_ATTR_READONLY;
      }
      fixupColumnDescription(record);
    }
  }
  resultColumnCount = static_cast<uint16_t>(count);
  stateFlags |= StResultDescribed;
  return 0;
}
