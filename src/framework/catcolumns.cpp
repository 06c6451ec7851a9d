// catcolumns: SQLColumns.  The server's rows are grouped by table as they arrive (a new group
// each time the table changes), each group's columns are sorted by ORDINAL_POSITION, and the
// schema, table and column patterns are applied again locally; the size and type columns are
// computed from DATA_TYPE when the application reads them.
#include "framework/catcolumns.h"

#include "framework/baseconn.h"
#include "framework/baseenv.h"
#include "framework/basestmt.h"
#include "framework/valuekind.h"
#include "framework/coltyperules.h"
#include "ram/ramalloc.h"

namespace {

// Gathers the column list of one SQLColumns call and hands it out field by field. The entry packs
// its arguments and the family operation pushes a result set, sends the query and feeds each
// server row to readRow, which files it under the newest table group. After the last row
// finishRows sorts, filters and moves the columns into the base class's row list, and only then
// can getData serve them. The resume stack lets an interrupted call re-enter at the query or at
// the fetch, with the half-filled set still on top of the catalog stack.
const CatalogColumnDef kColumnsColumns[] = {
    {u"TABLE_CAT", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"TABLE_SCHEM", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"TABLE_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},
    {u"COLUMN_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},
    {u"DATA_TYPE", SQL_SMALLINT, SQL_NO_NULLS, 0},
    {u"TYPE_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},
    {u"COLUMN_SIZE", SQL_INTEGER, SQL_NULLABLE, 0},
    {u"BUFFER_LENGTH", SQL_INTEGER, SQL_NULLABLE, 0},
    {u"DECIMAL_DIGITS", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"NUM_PREC_RADIX", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"NULLABLE", SQL_SMALLINT, SQL_NO_NULLS, 0},
    {u"REMARKS", SQL_VARCHAR, SQL_NULLABLE, 254},
    {u"COLUMN_DEF", SQL_VARCHAR, SQL_NULLABLE, 254},
    {u"SQL_DATA_TYPE", SQL_SMALLINT, SQL_NO_NULLS, 0},
    {u"SQL_DATETIME_SUB", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"CHAR_OCTET_LENGTH", SQL_INTEGER, SQL_NULLABLE, 0},
    {u"ORDINAL_POSITION", SQL_INTEGER, SQL_NO_NULLS, 0},
    {u"IS_NULLABLE", SQL_VARCHAR, SQL_NULLABLE, 254},
};
// Derived from the table, so the described columns and the set's column count stay equal, at 18
// here. The case numbers in getData follow the same order and must be changed together with the
// table.
constexpr uint32_t kColumnsColumnCount = sizeof(kColumnsColumns) / sizeof(kColumnsColumns[0]);

// Table-name columns of the grouping key: 128 characters and a terminator.
constexpr uint32_t kKeyBufferBytes = 258;
// A length that means NULL rather than a size. It cannot be mistaken for a real key length, since
// readRow cuts those to 128.
constexpr uint32_t kNullText = 65535;

// Where a resumed call continues: ResumeQuery runs the query step again, ResumeFetch skips it and
// goes straight to the fetch loop.
enum : uint32_t { ResumeQuery = 1, ResumeFetch = 2 };

// A group key value against the row's: a NULL equals only a NULL, texts by code unit.
bool sameKey(const char16_t* groupValue, const char16_t* rowValue, uint32_t rowLength) {
  // Tested before the loop because the marker is not a length: taken as one, it would run the
  // comparison over 65535 units.
  if (rowLength == kNullText) return groupValue == nullptr;
  if (groupValue == nullptr) return false;
  for (uint32_t i = 0; i < rowLength; ++i)
    if (groupValue[i] != rowValue[i]) return false;
  // The group's text must end where the row's does; otherwise a group "ORDERS" would also accept a
  // row "ORDER".
  return groupValue[rowLength] == 0;
}

// Copies one key part for a new group. NULL gives a null pointer and success, so 1 means only that
// the copy failed; sameKey relies on null standing for NULL and not for an empty text.
int copyKey(const char16_t* text, uint32_t length, char16_t** out) {
  *out = nullptr;
  if (length == kNullText) return 0;
  *out = ramDupW(text, length);
  return *out == nullptr ? 1 : 0;
}

// Changes only the pointer type, with no copy, so the text must stay alive as long as the callee
// uses it. It depends on SQLWCHAR being a 16-bit unit like char16_t.
SQLWCHAR* wire(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// Takes the newest saved step off the statement's stack. With an empty stack it returns 1 and
// leaves *state untouched, so the caller has to choose the step itself.
int popResume(BaseStatement* statement, uint32_t* state) {
  RtValueArray& stack = statement->resumeStack;
  if (stack.count == 0) return 1;
  *state = stack.valueAt(stack.count - 1);
  stack.removeAt(stack.count - 1);
  return 0;
}

// A statement without a connection or environment counts as not ODBC 2, which leaves the date
// types at their ODBC 3 codes.
bool odbc2Application(const BaseStatement* statement) {
  const BaseConnection* connection = statement->connection;
  return connection != nullptr && connection->environment != nullptr && connection->environment->odbc2();
}

// Unpacks the arguments by position: catalog, schema, table, column. The addText calls in
// BaseStatement::columns must keep this order.
int columnsFamily(BaseStatement* statement, const CatalogCallArgs& args) {
  return statement->columnsImpl(args.text[0], args.length[0], args.text[1], args.length[1], args.text[2],
                                args.length[2], args.text[3], args.length[3]);
}

}  // namespace

/* ---- ColumnRow ---- */
ColumnRow::~ColumnRow() {
  ramFree(columnName);
  ramFree(typeName);
  ramFree(remarks);
  ramFree(columnDef);
  ramFree(isNullable);
}

// Compares rather than subtracts, since a difference of two 32-bit positions may not fit the
// 16-bit result. With positions 2, 1, 1 arriving in that order, the sorted rows are the second,
// the third, then the first.
int16_t ColumnRow::compare(const RtObject* other) const {
  const auto* that = static_cast<const ColumnRow*>(other);
  if (ordinalPosition != that->ordinalPosition) return ordinalPosition < that->ordinalPosition ? -1 : 1;
  return arrival < that->arrival ? -1 : 1;
}

// Stops at the first failed read; texts already stored stay with the row and its destructor frees
// them. Columns 1 to 3 belong to the group, and 14 and 15 are skipped because getData works them
// out from dataType.
int ColumnRow::readFromServer(BaseStatement* statement) {
  if (statement->readCatalogColumn(4, &columnName) != 0) return 1;
  if (statement->readCatalogColumn(5, &dataType) != 0) return 1;
  if (statement->readCatalogColumn(6, &typeName) != 0) return 1;
  if (statement->readCatalogColumn(7, &columnSize) != 0) return 1;
  if (statement->readCatalogColumn(8, &bufferLength) != 0) return 1;
  if (statement->readCatalogColumn(9, &decimalDigits) != 0) return 1;
  if (statement->readCatalogColumn(10, &numPrecRadix) != 0) return 1;
  if (statement->readCatalogColumn(11, &nullable) != 0) return 1;
  if (statement->readCatalogColumn(12, &remarks) != 0) return 1;
  if (statement->readCatalogColumn(13, &columnDef) != 0) return 1;
  if (statement->readCatalogColumn(16, &charOctetLength) != 0) return 1;
  // A server that leaves the octet length out: a character or binary column's is its size.
  if (charOctetLength == kNullOctetLength && isCharOrBinarySqlType(dataType)) charOctetLength = columnSize;
  if (statement->readCatalogColumn(17, &ordinalPosition) != 0) return 1;
  if (statement->readCatalogColumn(18, &isNullable) != 0) return 1;
  // The server gave no IS_NULLABLE, so it is derived from the NULLABLE value read above: 0 gives
  // "NO", 1 gives "YES", and anything else, such as unknown, an empty text.
  if (isNullable == nullptr) {
    const char16_t* text = nullable == SQL_NO_NULLS ? u"NO" : nullable == SQL_NULLABLE ? u"YES" : u"";
    isNullable = ramStrDupW(text);
    if (isNullable == nullptr) return 1;
  }
  return 0;
}

/* ---- ColumnsTableGroup ---- */
ColumnsTableGroup::ColumnsTableGroup() {
  // The group deletes the column rows it still holds. Appending keeps them in arrival order until
  // sort is called, which readRow needs because it may set a row's position after inserting it.
  columns.flags |= RtArray::OwnsElements;
  columns.orderFlags = RtSortedArray::AlwaysAppend;
}

// Only the names are freed here; the columns array, as an owner, takes care of the rows left in
// it.
ColumnsTableGroup::~ColumnsTableGroup() {
  ramFree(tableCat);
  ramFree(tableSchem);
  ramFree(tableName);
}

/* ---- ColumnsResultSet ---- */
ColumnsResultSet::ColumnsResultSet(BaseStatement* owner)
    : CatalogResultSet(owner, CatalogColumns, kColumnsColumns, kColumnsColumnCount) {
  // The groups must live as long as the set, because rows in the base class's list read their
  // table names through them. On destruction the groups go before that list, so ColumnRow's
  // destructor must not touch its group pointer.
  groups.flags |= RtArray::OwnsElements;
  groups.orderFlags = RtSortedArray::AlwaysAppend;
}

ColumnsResultSet::~ColumnsResultSet() {
  ramFree(catalogName);
  ramFree(schemaName);
  ramFree(tableName);
  ramFree(columnName);
  ramFree(schemaPattern);
  ramFree(tablePattern);
  ramFree(columnPattern);
}

// Sends the pattern forms of schema, table and column but the plain catalog name. finishRows
// matches against the same three patterns.
int ColumnsResultSet::runQuery() {
  return statement->queryColumns(wire(catalogName), SQL_NTS, wire(schemaPattern), SQL_NTS, wire(tablePattern), SQL_NTS,
                                 wire(columnPattern), SQL_NTS);
}

// Files the row under the last group or starts a new one, and always leaves *out null. Only the
// last group is compared, so rows of tables A, A, B, A make three groups, not two.
int ColumnsResultSet::readRow(RtObject** out) {
  *out = nullptr;
  char16_t cat[kKeyBufferBytes / 2];
  char16_t schem[kKeyBufferBytes / 2];
  char16_t name[kKeyBufferBytes / 2];
  uint32_t catLength = 0;
  uint32_t schemLength = 0;
  uint32_t nameLength = 0;
  if (statement->readCatalogText(1, cat, kKeyBufferBytes, &catLength) != 0) return 1;
  if (statement->readCatalogText(2, schem, kKeyBufferBytes, &schemLength) != 0) return 1;
  if (statement->readCatalogText(3, name, kKeyBufferBytes, &nameLength) != 0) return 1;
  // Never trust a length past the buffer, whatever the read reported.
  constexpr uint32_t kKeyUnits = kKeyBufferBytes / 2 - 1;
  // Cuts a reported length to 128 units, so that sameKey and copyKey stay inside the 129-unit
  // buffers. The NULL marker is let through unchanged.
  for (uint32_t* length : {&catLength, &schemLength, &nameLength})
    if (*length != kNullText && *length > kKeyUnits) *length = kKeyUnits;

  ColumnsTableGroup* current = groups.count != 0 ? group(groups.count - 1) : nullptr;
  if (current == nullptr || !sameKey(current->tableCat, cat, catLength) ||
      !sameKey(current->tableSchem, schem, schemLength) || !sameKey(current->tableName, name, nameLength)) {
    // The table has changed, so the previous group gets no more rows and can be sorted now. The
    // last group never reaches this line and is sorted in finishRows.
    if (current != nullptr && current->columns.sort() != 0) return 1;
    auto* made = new ColumnsTableGroup();
    if (made == nullptr) return 1;
    // Until the insert succeeds the new group belongs to this method, so both failure paths delete
    // it, along with any names already copied.
    if (copyKey(cat, catLength, &made->tableCat) != 0 || copyKey(schem, schemLength, &made->tableSchem) != 0 ||
        copyKey(name, nameLength, &made->tableName) != 0) {
      delete made;
      return 1;
    }
    if (groups.insert(made) != 0) {
      delete made;
      return 1;
    }
    current = made;
  }

  auto* column = new ColumnRow();
  if (column == nullptr) return 1;
  // Taken before the insert, so arrival counts from 0 within the group and is unique there, which
  // is what compare needs to break ties.
  column->arrival = current->columns.count;
  column->group = current;
  // The row is read completely before the group takes it; after either failure it is still owned
  // here and is deleted.
  if (column->readFromServer(statement) != 0 || current->columns.insert(column) != 0) {
    delete column;
    return 1;
  }
  // A server without positions numbers the columns in arrival order.
  if (column->ordinalPosition == 0) column->ordinalPosition = static_cast<int32_t>(current->columns.count);
  return 0;
}

// Must run once, after the last server row: it sorts, filters and then empties the groups into the
// row list. The groups themselves remain, as holders of the table names.
int ColumnsResultSet::finishRows() {
  if (groups.count != 0 && group(groups.count - 1)->columns.sort() != 0) return 1;
  // Runs from the end so that a deletion shifts only entries already visited. With three groups
  // the order is 2, 1, 0, and the test before the decrement stops the unsigned index from
  // wrapping.
  for (uint32_t g = groups.count; g-- > 0;) {
    ColumnsTableGroup* each = group(g);
    if (!statement->matchCatalogPattern(each->tableSchem, schemaPattern, 0) ||
        !statement->matchCatalogPattern(each->tableName, tablePattern, 1)) {
      groups.deleteAt(g);
      continue;
    }
    for (uint32_t c = each->columns.count; c-- > 0;) {
      const auto* column = static_cast<const ColumnRow*>(each->columns.objectAt(c));
      if (!statement->matchCatalogPattern(column->columnName, columnPattern, 0)) each->columns.deleteAt(c);
    }
    // A table whose columns were all filtered out has no row left to point at its group.
    if (each->columns.count == 0) groups.deleteAt(g);
  }
  // Each column row leaves its group (its slot emptied) before the row list takes it, so a
  // failed append, which deletes the row, leaves every other row owned exactly once.
  for (uint32_t g = 0; g < groups.count; ++g) {
    RtSortedArray& columns = group(g)->columns;
    for (uint32_t c = 0; c < columns.count; ++c) {
      RtObject* column = columns.objectAt(c);
      columns.items[c] = nullptr;
      if (appendRow(column) != 0) return 1;
    }
    // The slots are all null by now; a zero count makes the group an empty array again instead of
    // one full of null entries.
    columns.count = 0;
  }
  return 0;
}

int ColumnsResultSet::getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  const auto* row = static_cast<const ColumnRow*>(currentRow());
  // There is no current row before the first fetch or past the last one, which is reported as
  // invalid cursor state 24000.
  if (row == nullptr || row->group == nullptr) {
    raiseState(RT_STATE_24000);
    return 1;
  }
  const ColumnsTableGroup* owner = row->group;
  const int16_t type = row->dataType;
  switch (column) {
    case 1:
      return returnText(owner->tableCat, cType, buffer);
    case 2:
      return returnText(owner->tableSchem, cType, buffer);
    case 3:
      return returnText(owner->tableName, cType, buffer);
    case 4:
      return returnText(row->columnName, cType, buffer);
    case 5: {
      int16_t reported = type;
      // ODBC 2 applications know the date types by their older codes, 82 lower: 91 becomes 9 and
      // 93 becomes 11. Only the reported value changes; the size rules below still work from the
      // stored type.
      if (odbc2Application(statement) && type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP)
        reported = static_cast<int16_t>(type - (SQL_TYPE_DATE - SQL_DATE));
      return returnInt16(reported, cType, buffer);
    }
    case 6:
      return returnText(row->typeName, cType, buffer);
    case 7:
      return returnUInt32(static_cast<uint32_t>(columnSizeOfType(type, row->columnSize, TypeSizeAsGiven)), cType,
                          buffer);
    case 8:
      return returnUInt32(
          static_cast<uint32_t>(octetLengthOfType(type, row->columnSize, row->decimalDigits, row->bufferLength)), cType,
          buffer);
    case 9: {
      const SQLSMALLINT digits = decimalDigitsOfType(type, row->decimalDigits);
      // The marker from the type rule means the attribute does not apply to this type, which the
      // application must see as NULL and not as a number.
      return digits == kTypeRuleNoValue ? returnNull(cType, buffer) : returnInt16(digits, cType, buffer);
    }
    case 10: {
      const SQLSMALLINT radix = numPrecRadixOfType(type, row->numPrecRadix);
      return radix == kTypeRuleNoValue ? returnNull(cType, buffer) : returnInt16(radix, cType, buffer);
    }
    case 11:
      return returnInt16(row->nullable, cType, buffer);
    case 12:
      return returnText(row->remarks, cType, buffer);
    case 13:
      return returnText(row->columnDef, cType, buffer);
    // The verbose type drops the subtype: 91 to 93 all become SQL_DATETIME, and the interval codes
    // 101 to 113 become SQL_INTERVAL. Other types are reported as they are.
    case 14: {
      int16_t verbose = type;
      if (type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP) verbose = SQL_DATETIME;
      if (type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND) verbose = SQL_INTERVAL;
      return returnInt16(verbose, cType, buffer);
    }
    case 15:
      // The subcode that completes column 14: date 91 gives 1, time 92 gives 2, timestamp 93 gives
      // 3. Intervals count from 101, so SQL_INTERVAL_YEAR gives 1; other types have no subcode and
      // return NULL.
      if (type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP)
        return returnInt16(static_cast<int16_t>(type - SQL_TYPE_DATE + 1), cType, buffer);
      if (type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND)
        return returnInt16(static_cast<int16_t>(type - 100), cType, buffer);
      return returnNull(cType, buffer);
    case 16:
      return row->charOctetLength == ColumnRow::kNullOctetLength ? returnNull(cType, buffer)
                                                                 : returnInt32(row->charOctetLength, cType, buffer);
    case 17:
      return returnUInt32(static_cast<uint32_t>(row->ordinalPosition), cType, buffer);
    case 18:
      return returnText(row->isNullable, cType, buffer);
    default:
      return returnNull(cType, buffer);
  }
}

/* ---- the API entry and the family operation ---- */
SQLRETURN BaseStatement::columns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                 SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* column,
                                 SQLSMALLINT columnLength) {
  CatalogCallArgs args;
  args.addText(catalog, catalogLength);
  args.addText(schema, schemaLength);
  args.addText(table, tableLength);
  args.addText(column, columnLength);
  return runCatalogEntry(SQL_API_SQLCOLUMNS, &args, 1, columnsFamily);
}

int BaseStatement::columnsImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                               SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength, SQLWCHAR* column,
                               SQLSMALLINT columnLength) {
  ColumnsResultSet* set = nullptr;
  uint32_t resume = 0;
  // A resumed call goes on with the set already on the stack, whose arguments were normalised the
  // first time, so the ones passed now are ignored. The id check keeps the cast from being applied
  // to another family's set.
  if ((operationFlags & OpResume) != 0 && catalogTop() != nullptr && catalogTop()->catalogId == CatalogColumns) {
    set = static_cast<ColumnsResultSet*>(catalogTop());
    // With no step saved the query is run again.
    if (popResume(this, &resume) != 0) resume = ResumeQuery;
  } else {
    set = new ColumnsResultSet(this);
    if (set == nullptr) return 1;
    if (pushCatalogResult(set) != 0) return 1;
    if (normalizeCatalogArg(catalog, catalogLength, CatalogArgCatalog, &set->catalogName, nullptr) != 0) return 1;
    if (normalizeCatalogArg(schema, schemaLength, CatalogArgSchema, &set->schemaName, &set->schemaPattern) != 0)
      return 1;
    if (normalizeCatalogArg(table, tableLength, CatalogArgTable, &set->tableName, &set->tablePattern) != 0) return 1;
    if (normalizeCatalogArg(column, columnLength, CatalogArgColumn, &set->columnName, &set->columnPattern) != 0)
      return 1;
    if (describeCatalogColumns(kColumnsColumnCount, kColumnsColumns, 0) != 0) return 1;
  }

  if (resume != ResumeFetch) {
    if (set->runQuery() != 0) return 1;
    // The flag still set after the query means the call has to be continued later; the saved step
    // makes the next entry call runQuery again.
    if ((operationFlags & OpResume) != 0) return pushResumeState(ResumeQuery);
  }
  // Every server row is read before the call returns; the client core has checked each row's
  // sizes, so a long result only costs the rows it really holds.
  for (;;) {
    int atEnd = 0;
    if (fetchNextRow(&atEnd) != 0) return 1;
    // Checked before atEnd, which says nothing about the rows while the fetch is unfinished. On
    // re-entry the query is skipped and the groups gathered so far are kept.
    if ((operationFlags & OpResume) != 0) return pushResumeState(ResumeFetch);
    if (atEnd != 0) break;
    RtObject* unused = nullptr;
    if (set->readRow(&unused) != 0) return 1;
  }
  if (closeCatalogQuery() != 0) return 1;
  // Works on local rows alone, so it can follow the closing of the server query. Before it has run
  // the row list is empty and a fetch would find nothing.
  if (set->finishRows() != 0) return 1;
  markCatalogTextColumns();
  return afterCatalogQuery();
}
