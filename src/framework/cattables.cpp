// cattables: SQLTables.  The arguments pick one of four forms: the ordinary table list, or the
// enumeration of the data source's schemas, catalogs or table types.  The form decides what the
// driver is asked and which server column a row keeps; every server row is kept, in the server's
// order (the server did the matching).
#include "framework/baseconn.h"
#include "framework/basestmt.h"
#include "framework/catalog.h"
#include "ram/ramalloc.h"

namespace {

// Answers SQLTables by turning its four arguments into one query and keeping the rows as owned
// text. The public entry packs the arguments and hands them to the shared catalog entry, which
// gets a family function that unpacks them for the implementation. That picks the form, pushes a
// result set on the statement, fills in its query texts, describes the columns and starts the
// query. The form stored in the set then steers both the query texts and the columns read for a
// row. Column reads by the application are served from the current row, not from the server.
const CatalogColumnDef kTablesColumns[] = {
    {u"TABLE_CAT", SQL_VARCHAR, SQL_NULLABLE, 128},  {u"TABLE_SCHEM", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"TABLE_NAME", SQL_VARCHAR, SQL_NULLABLE, 128}, {u"TABLE_TYPE", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"REMARKS", SQL_VARCHAR, SQL_NULLABLE, 254},
};
// Derived from the array, here 5, so the described columns and the set's column count stay in step
// when a column is added.
constexpr uint32_t kTablesColumnCount = sizeof(kTablesColumns) / sizeof(kTablesColumns[0]);

// The forms of SQLTables.
enum : uint32_t {
  TablesList = 0,
  TablesAllSchemas = 1,
  TablesAllCatalogs = 2,
  TablesAllTypes = 3,
};

// One server row. It owns its five texts, and a field the form does not read stays null, which
// getData passes on as it is.
class TableRow : public RtObject {
 public:
  ~TableRow() override {
    ramFree(tableType);
    ramFree(tableCat);
    ramFree(tableSchem);
    ramFree(tableName);
    ramFree(remarks);
  }
  char16_t* tableType = nullptr;
  char16_t* tableCat = nullptr;
  char16_t* tableSchem = nullptr;
  char16_t* tableName = nullptr;
  char16_t* remarks = nullptr;
};

// Holds the query texts as well as the rows' form. It owns the seven texts below and frees them
// itself; the enumeration forms leave them null.
class TablesResultSet : public CatalogResultSet {
 public:
  explicit TablesResultSet(BaseStatement* owner)
      : CatalogResultSet(owner, CatalogTables, kTablesColumns, kTablesColumnCount) {}
  ~TablesResultSet() override {
    ramFree(catalogName);
    ramFree(schemaName);
    ramFree(tableName);
    ramFree(catalogPattern);
    ramFree(schemaPattern);
    ramFree(tablePattern);
    ramFree(tableType);
  }

  int runQuery() override;
  int readRow(RtObject** row) override;
  int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override;

  char16_t* catalogName = nullptr;
  char16_t* schemaName = nullptr;
  char16_t* tableName = nullptr;
  // normalizeCatalogArg fills a plain copy and a pattern for each argument; runQuery sends the
  // pattern.
  char16_t* catalogPattern = nullptr;
  char16_t* schemaPattern = nullptr;
  char16_t* tablePattern = nullptr;
  // Must be set before the query runs, because runQuery and readRow both switch on it and have to
  // agree on the form.
  uint32_t mode = TablesList;
  // The TableType argument as given (the framework does not interpret it), sent in the list form.
  char16_t* tableType = nullptr;
};

// Changes only the pointer's type. The text is not copied, a null stays null, and the fixed texts
// of runQuery are constant, so the receiver must not write through the result.
SQLWCHAR* wire(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

int TablesResultSet::runQuery() {
  // The enumeration forms send fixed texts; the list form its normalised copies.
  static const char16_t kEmpty[] = u"";
  static const char16_t kAll[] = u"%";
  // These defaults serve the list form, where an argument the application left out may still be
  // null. An enumeration form replaces all four.
  const char16_t* cat = catalogPattern;
  const char16_t* sch = schemaPattern;
  const char16_t* tab = tablePattern;
  const char16_t* typ = tableType;
  switch (mode) {
    case TablesAllSchemas:
      // One percent sign marks the name being enumerated and the other three are empty texts, not
      // nulls. This mirrors the argument pattern that selectTablesMode recognises.
      cat = kEmpty, sch = kAll, tab = kEmpty, typ = kEmpty;
      break;
    case TablesAllCatalogs:
      cat = kAll, sch = kEmpty, tab = kEmpty, typ = kEmpty;
      break;
    case TablesAllTypes:
      cat = kEmpty, sch = kEmpty, tab = kEmpty, typ = kAll;
      break;
    default:
      break;
  }
  // All four lengths are SQL_NTS, so each text that is not null has to end in a zero, including
  // the table type copied by length.
  return statement->queryTablesW(wire(cat), SQL_NTS, wire(sch), SQL_NTS, wire(tab), SQL_NTS, wire(typ), SQL_NTS);
}

// Builds a row from the server's current row and hands it to the caller through out. On failure
// out stays null and 1 is returned.
int TablesResultSet::readRow(RtObject** out) {
  *out = nullptr;
  auto* row = new TableRow();
  if (row == nullptr) return 1;
  int rc = 0;
  switch (mode) {
    case TablesAllSchemas:
      // The enumeration forms read one server column each: 2 for schemas, 1 for catalogs and 4 for
      // types.
      rc = statement->readCatalogColumn(2, &row->tableSchem);
      break;
    case TablesAllCatalogs:
      rc = statement->readCatalogColumn(1, &row->tableCat);
      break;
    case TablesAllTypes:
      rc = statement->readCatalogColumn(4, &row->tableType);
      break;
    default:
      // The columns are read in ascending order and the first failure skips the rest.
      rc = statement->readCatalogColumn(1, &row->tableCat);
      if (rc == 0) rc = statement->readCatalogColumn(2, &row->tableSchem);
      if (rc == 0) rc = statement->readCatalogColumn(3, &row->tableName);
      if (rc == 0) rc = statement->readCatalogColumn(4, &row->tableType);
      if (rc == 0) rc = statement->readCatalogColumn(5, &row->remarks);
      break;
  }
  if (rc != 0) {
    // The row's destructor also frees the columns read before the failure.
    delete row;
    return 1;
  }
  *out = row;
  return 0;
}

int TablesResultSet::getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  // The cast holds because readRow puts nothing but TableRow objects into this set.
  const auto* row = static_cast<const TableRow*>(currentRow());
  if (row == nullptr) {
    // There is no current row, so the cursor state is invalid.
    raiseState(RT_STATE_24000);
    return 1;
  }
  switch (column) {
    case 1:
      return returnText(row->tableCat, cType, buffer);
    case 2:
      return returnText(row->tableSchem, cType, buffer);
    case 3:
      return returnText(row->tableName, cType, buffer);
    case 4:
      return returnText(row->tableType, cType, buffer);
    case 5:
      return returnText(row->remarks, cType, buffer);
    default:
      return returnNull(cType, buffer);
  }
}

// The text alone is one percent sign (a length of 1 takes its first character alone).
bool isPercentSign(const SQLWCHAR* text, SQLSMALLINT length) {
  // A null argument is neither a percent sign nor an empty text. A catalog of "%" with a null
  // schema therefore gives the ordinary list, not the catalog enumeration.
  if (text == nullptr) return false;
  // With an explicit length of 1 the text need not be terminated, so the second character is not
  // touched.
  if (length == 1) return text[0] == u'%';
  return length == SQL_NTS && text[0] == u'%' && text[1] == 0;
}

bool isEmptyText(const SQLWCHAR* text, SQLSMALLINT length) {
  if (text == nullptr) return false;
  return length == 0 || (length == SQL_NTS && text[0] == 0);
}

// The form the arguments ask for; an enumeration the data source has no names for fails with
// HYC00.  0, or 1 after posting.
int selectTablesMode(BaseStatement* statement, const SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                     const SQLWCHAR* schema, SQLSMALLINT schemaLength, const SQLWCHAR* table,
                     SQLSMALLINT tableLength, const SQLWCHAR* tableType, SQLSMALLINT tableTypeLength,
                     uint32_t* mode) {
  *mode = TablesList;
  // Each enumeration form needs a catalog that is given, even if empty, so a null one settles on
  // the list.
  if (catalog == nullptr) return 0;
  uint16_t maximum = 0;
  if (isPercentSign(catalog, catalogLength) && isEmptyText(schema, schemaLength) && isEmptyText(table, tableLength)) {
    // A maximum name length of 0 is taken to mean that the data source has no catalogs. A failed
    // lookup also ends the call with 1.
    if (statement->connection->getInfoU16(SQL_MAX_CATALOG_NAME_LEN, &maximum) != 0) return 1;
    if (maximum == 0) {
      raiseState(RT_STATE_HYC00);
      return 1;
    }
    *mode = TablesAllCatalogs;
  } else if (isEmptyText(catalog, catalogLength) && isPercentSign(schema, schemaLength) &&
             isEmptyText(table, tableLength)) {
    if (statement->connection->getInfoU16(SQL_MAX_SCHEMA_NAME_LEN, &maximum) != 0) return 1;
    if (maximum == 0) {
      raiseState(RT_STATE_HYC00);
      return 1;
    }
    *mode = TablesAllSchemas;
  } else if (isEmptyText(catalog, catalogLength) && isEmptyText(schema, schemaLength) &&
             isEmptyText(table, tableLength) && isPercentSign(tableType, tableTypeLength)) {
    *mode = TablesAllTypes;
  }
  return 0;
}

// An owned copy of the TableType argument as given (null stays null).
int copyTableType(const SQLWCHAR* text, SQLSMALLINT length, char16_t** out) {
  *out = nullptr;
  // Null is a success, so the query can tell an argument left out from an empty one.
  if (text == nullptr) return 0;
  const auto* wide = reinterpret_cast<const char16_t*>(text);
  size_t units = 0;
  if (length == SQL_NTS) {
    while (wide[units] != 0) ++units;
  } else if (length > 0) {
    // A length of 5 copies five units without looking for a terminator. Length 0 leaves units at
    // 0.
    units = static_cast<size_t>(length);
  }
  *out = ramDupW(wide, units);
  return *out == nullptr ? 1 : 0;
}

int tablesFamily(BaseStatement* statement, const CatalogCallArgs& args) {
  // The indexes follow the order of the addText calls in tables: catalog, schema, table, type.
  // Changing one side means changing the other.
  return statement->tablesImpl(args.text[0], args.length[0], args.text[1], args.length[1], args.text[2],
                               args.length[2], args.text[3], args.length[3]);
}

}  // namespace

SQLRETURN BaseStatement::tables(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                SQLWCHAR* tableType, SQLSMALLINT tableTypeLength) {
  CatalogCallArgs args;
  args.addText(catalog, catalogLength);
  args.addText(schema, schemaLength);
  args.addText(table, tableLength);
  args.addText(tableType, tableTypeLength);
  return runCatalogEntry(SQL_API_SQLTABLES, &args, 1, tablesFamily);
}

int BaseStatement::tablesImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                              SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                              SQLWCHAR* tableType, SQLSMALLINT tableTypeLength) {
  // Re-entered while the query or the fetch loop is outstanding: the shared loop resumes itself.
  if ((operationFlags & OpResume) != 0 && catalogTop() != nullptr) return runCatalogQuery(catalogTop());

  uint32_t mode = TablesList;
  // The form is chosen before a set exists, so a refused enumeration leaves nothing on the
  // statement.
  if (selectTablesMode(this, catalog, catalogLength, schema, schemaLength, table, tableLength, tableType,
                       tableTypeLength, &mode) != 0)
    return 1;

  auto* set = new TablesResultSet(this);
  if (set == nullptr) return 1;
  // From here the set belongs to the statement. The later failures return without deleting it,
  // since a delete here would free it twice.
  if (pushCatalogResult(set) != 0) return 1;
  set->mode = mode;
  // The enumeration forms skip the copies because runQuery sends fixed texts for them.
  if (mode == TablesList) {
    if (normalizeCatalogArg(catalog, catalogLength, CatalogArgCatalog, &set->catalogName, &set->catalogPattern) != 0)
      return 1;
    if (normalizeCatalogArg(schema, schemaLength, CatalogArgSchema, &set->schemaName, &set->schemaPattern) != 0)
      return 1;
    if (normalizeCatalogArg(table, tableLength, CatalogArgTable, &set->tableName, &set->tablePattern) != 0) return 1;
    if (copyTableType(tableType, tableTypeLength, &set->tableType) != 0) return 1;
  }
  // The columns are described before the query is started, whatever the form.
  if (describeCatalogColumns(kTablesColumnCount, kTablesColumns, 0) != 0) return 1;
  return runCatalogQuery(set);
}
