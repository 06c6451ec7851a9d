/*
** catalog: the local result sets of the eleven catalog functions.  Each function is a pair: the
** statement layer's family operation (argument checks and normalisation, the description,
** reading the server's rows into row objects, local filtering and fix-ups) and the driver's
** query hook, which sends the catalog request.  Every server row is read before the function
** returns; SQLFetch, SQLFetchScroll, SQLGetData and bound columns then work on the local rows.
**
** Files: catresult.cpp (the result set, the stack on the statement, handing values out),
** catentry.cpp (the entry sequence, the shared query-and-read loop), catdescribe.cpp (the
** description from a column table), catread.cpp (reading server columns), catpattern.cpp
** (argument normalisation and pattern matching), and one file per family: catprivileges.cpp,
** catprocedures.cpp, catkeys.cpp (primary keys, foreign keys, statistics), cattables.cpp,
** catcolumns.cpp, catspecial.cpp, cattypeinfo.cpp.
*/
#ifndef FRAMEWORK_CATALOG_H
#define FRAMEWORK_CATALOG_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "hxutilw/rtarray.h"
#include "hxutilw/rtobject.h"

class BaseDescriptor;
class BaseOutputBuffer;
class BaseStatement;

/* The catalog request ids: kept in the result set and sent with the driver's query. */
enum : uint32_t {
  CatalogTypeInfoLocal = 0,  // SQLGetTypeInfo locally; the server request is 11
  CatalogColumnPrivileges = 1,
  CatalogColumns = 2,
  CatalogForeignKeys = 3,
  CatalogPrimaryKeys = 4,
  CatalogProcedureColumns = 5,
  CatalogProcedures = 6,
  CatalogSpecialColumns = 7,
  CatalogStatistics = 8,
  CatalogTablePrivileges = 9,
  CatalogTables = 10,
  CatalogTypeInfo = 11,
};

/* Kinds of catalog argument, named by the SQLGetInfo type of their maximum length. */
enum : uint16_t {
  CatalogArgColumn = 30,     // SQL_MAX_COLUMN_NAME_LEN
  CatalogArgSchema = 32,     // SQL_MAX_SCHEMA_NAME_LEN
  CatalogArgProcedure = 33,  // SQL_MAX_PROCEDURE_NAME_LEN
  CatalogArgCatalog = 34,    // SQL_MAX_CATALOG_NAME_LEN
  CatalogArgTable = 35,      // SQL_MAX_TABLE_NAME_LEN
};

/* One result column of a family: a static, read-only table per family. */
struct CatalogColumnDef {
  const char16_t* name;
  SQLSMALLINT sqlType;   // SQL_VARCHAR / SQL_CHAR for text, SQL_SMALLINT, SQL_INTEGER
  SQLSMALLINT nullable;  // SQL_NO_NULLS or SQL_NULLABLE
  uint32_t columnSize;   // 0 for numeric types
};

/* The local result of one catalog call, on the statement's catalog stack. */
class CatalogResultSet : public RtObject {
 public:
  CatalogResultSet(BaseStatement* owner, uint32_t catalogId, const CatalogColumnDef* columns, uint32_t columnCount);
  /* Deletes the rows; reinstates a saved IRD (deleting the statement's current one); deletes
  ** the result sets below. */
  ~CatalogResultSet() override;

  /* Advances to the next local row: *atEnd 0, or 1 past the last.  0. */
  virtual int fetchNext(int* atEnd);
  /* Makes row (from 1) current: *status 0, or 3 (no such row) leaving the cursor.  0. */
  virtual int setPosition(SQLULEN row, uint16_t* status);
  /* One column (from 1, validated by the caller) of the current row to the application through
  ** the framework's conversion.  0, or 1 after a diagnostic. */
  virtual int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) = 0;

  /* The family's driver query with its normalised arguments (the shared loop calls it).
  ** 0, or 1 after the driver's diagnostic.  The default fails. */
  virtual int runQuery();
  /* Reads the statement's current server row into a new row object, applies the family's
  ** fix-ups and match: 0 with *row the kept row or null when it is dropped; 1 after a
  ** diagnostic (a failed read or allocation).  The default fails. */
  virtual int readRow(RtObject** row);

  /* Appends a row (the set takes it; deleted on failure).  0, or 1 after HY001. */
  int appendRow(RtObject* row);
  /* The current row (null before the first fetch or past the end). */
  RtObject* currentRow() const;
  uint32_t rowCount() const;

  /* Values of the current row to the application: text as UTF-16 (null = NULL), the numbers
  ** as the framework's value kinds 5, 7 and 8.  0, or 1 after a diagnostic. */
  int returnText(const char16_t* text, SQLSMALLINT cType, BaseOutputBuffer* buffer);
  int returnInt16(int16_t value, SQLSMALLINT cType, BaseOutputBuffer* buffer);
  int returnInt32(int32_t value, SQLSMALLINT cType, BaseOutputBuffer* buffer);
  int returnUInt32(uint32_t value, SQLSMALLINT cType, BaseOutputBuffer* buffer);
  int returnNull(SQLSMALLINT cType, BaseOutputBuffer* buffer);

  BaseStatement* statement;
  uint32_t catalogId;
  const CatalogColumnDef* columnTable;
  uint32_t columnCount;
  RtSortedArray rows;                   // owns the rows; always appended, never reordered unasked
  CatalogResultSet* next = nullptr;     // the set below on the stack (owned)
  BaseDescriptor* savedIrd = nullptr;   // the IRD current when this set was pushed on another
  uint32_t rowCursor = 0;               // from 1; 0 before the first fetch
  uint16_t savedColumnCount = 0;
};

/* The arguments of a catalog entry, kept on the resume stack while a call is asynchronous. */
struct CatalogCallArgs {
  SQLWCHAR* text[6] = {};
  SQLSMALLINT length[6] = {};
  SQLUSMALLINT scalar[3] = {};
  uint8_t textCount = 0;
  uint8_t scalarCount = 0;

  /* The entries add their arguments in the order the family takes them. */
  void addText(SQLWCHAR* value, SQLSMALLINT valueLength) {
    text[textCount] = value;
    length[textCount] = valueLength;
    ++textCount;
  }
  void addScalar(SQLUSMALLINT value) { scalar[scalarCount++] = value; }
};

/* A family operation as the entry sequence calls it. */
typedef int (*CatalogFamilyFn)(BaseStatement* statement, const CatalogCallArgs& args);

/* LIKE over the whole of both texts: % any string, _ one character, escape (0: none) makes the
** next pattern character literal; trailing white space of both is ignored; exact 0 compares
** ignoring case. */
bool likeMatchW(const char16_t* text, const char16_t* pattern, char16_t escape, int exact);

#endif
