/*
** catcolumns: the local result of SQLColumns.  The server's rows are gathered in table groups,
** each holding the column rows of one table sorted by ORDINAL_POSITION.  Once every row is read
** and filtered, the column rows move, group by group, into the result's own row list, each
** pointing back at its group for the table's names: the shared fetch, positioning and
** current-row rules then count column rows as the application sees them.
*/
#ifndef FRAMEWORK_CATCOLUMNS_H
#define FRAMEWORK_CATCOLUMNS_H

#include <climits>
#include <cstdint>

#include "framework/catalog.h"
#include "hxutilw/rtarray.h"

/* One column of a table as the server described it, with the NULL rules applied. */
class ColumnsTableGroup;

class ColumnRow : public RtObject {
 public:
  static constexpr int32_t kNullOctetLength = INT32_MIN;

  ~ColumnRow() override;
  /* By ORDINAL_POSITION ascending, then by arrival: never equal, and a server that repeats a
  ** position cannot make the sort quadratic. */
  int16_t compare(const RtObject* other) const override;
  /* Server columns 4 to 13 and 16 to 18 of the current row.  0, or 1 after the read's
  ** diagnostic. */
  int readFromServer(BaseStatement* statement);

  char16_t* columnName = nullptr;
  int16_t dataType = 0;
  char16_t* typeName = nullptr;
  int32_t columnSize = 0;
  int32_t bufferLength = 0;
  int16_t decimalDigits = 0;
  int16_t numPrecRadix = 0;
  int16_t nullable = 0;
  char16_t* remarks = nullptr;
  char16_t* columnDef = nullptr;
  int32_t charOctetLength = kNullOctetLength;
  int32_t ordinalPosition = 0;
  char16_t* isNullable = nullptr;
  uint32_t arrival = 0;  // the row's place among its group's server rows
  const ColumnsTableGroup* group = nullptr;  // the table it belongs to (not owned)
};

/* The columns of one table in one run of the server's rows. */
class ColumnsTableGroup : public RtObject {
 public:
  ColumnsTableGroup();
  ~ColumnsTableGroup() override;

  char16_t* tableCat = nullptr;
  char16_t* tableSchem = nullptr;
  char16_t* tableName = nullptr;
  RtSortedArray columns;  // owns its ColumnRow objects
};

class ColumnsResultSet : public CatalogResultSet {
 public:
  explicit ColumnsResultSet(BaseStatement* owner);
  ~ColumnsResultSet() override;

  int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override;
  int runQuery() override;
  /* Reads the statement's current server row into the groups (always hands back no row: the
  ** set keeps it in a group itself).  0, or 1 after a diagnostic. */
  int readRow(RtObject** row) override;
  /* After the last server row: sorts the last group, drops the groups and columns the patterns
  ** exclude, and moves the column rows into the row list in fetch order.  0, or 1 after a
  ** diagnostic. */
  int finishRows();

  ColumnsTableGroup* group(uint32_t index) const { return static_cast<ColumnsTableGroup*>(groups.objectAt(index)); }

  char16_t* catalogName = nullptr;
  char16_t* schemaName = nullptr;
  char16_t* tableName = nullptr;
  char16_t* columnName = nullptr;
  char16_t* schemaPattern = nullptr;
  char16_t* tablePattern = nullptr;
  char16_t* columnPattern = nullptr;
  RtSortedArray groups;  // owns the ColumnsTableGroup objects, in the server's order
};

#endif
