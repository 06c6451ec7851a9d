/*
** catkeys: SQLPrimaryKeys, SQLForeignKeys and SQLStatistics over the catalog machinery.
**
** Their names are plain names, never patterns, so the server alone decides which rows match and
** its rows are kept in its order.  Local work: the delete rule of a foreign key in the form the
** application's ODBC version knows, the non-unique indexes dropped when only unique ones were
** asked for, and the index columns of the table-statistics row reported as NULL.
**
** SQLStatistics also runs beneath SQLSpecialColumns, which calls statisticsImpl itself: the
** statistics result set then goes on top of the special-columns set (pushCatalogResult), and
** the driver's query learns from the statement's current function that it runs for it.
*/
#include "framework/basestmt.h"
#include "framework/catalog.h"
#include "framework/baseconn.h"
#include "framework/baseenv.h"
#include "hxutilw/basediag.h"
#include "hxutilw/basestr.h"
#include "ram/ramalloc.h"

namespace {

// Each column table is used twice: its result set hands it to the CatalogResultSet base, and
// describeCatalogColumns builds the statement's description from it. Position is the contract.
// Entry 0 is ODBC column 1, so a reordered or inserted entry also needs the column numbers in the
// matching readRow and getData changed.
const CatalogColumnDef kPrimaryKeyColumns[] = {
    {u"TABLE_CAT", SQL_VARCHAR, SQL_NULLABLE, 128},   {u"TABLE_SCHEM", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"TABLE_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},  {u"COLUMN_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},
    {u"KEY_SEQ", SQL_SMALLINT, SQL_NO_NULLS, 0},      {u"PK_NAME", SQL_VARCHAR, SQL_NULLABLE, 128},
};
constexpr uint32_t kPrimaryKeyColumnCount = 6;

// Columns 1 to 8 are the texts that ForeignKeyRow keeps in one array; the numeric columns carry
// size 0 because describeCatalogColumns leaves their octet length at 0 and fixupColumnDescription
// follows for the type's own sizes.
const CatalogColumnDef kForeignKeyColumns[] = {
    {u"PKTABLE_CAT", SQL_VARCHAR, SQL_NULLABLE, 128},  {u"PKTABLE_SCHEM", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"PKTABLE_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128}, {u"PKCOLUMN_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},
    {u"FKTABLE_CAT", SQL_VARCHAR, SQL_NULLABLE, 128},  {u"FKTABLE_SCHEM", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"FKTABLE_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128}, {u"FKCOLUMN_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},
    {u"KEY_SEQ", SQL_SMALLINT, SQL_NO_NULLS, 0},       {u"UPDATE_RULE", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"DELETE_RULE", SQL_SMALLINT, SQL_NULLABLE, 0},   {u"FK_NAME", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"PK_NAME", SQL_VARCHAR, SQL_NULLABLE, 128},      {u"DEFERRABILITY", SQL_SMALLINT, SQL_NULLABLE, 0},
};
constexpr uint32_t kForeignKeyColumnCount = 14;

// ASC_OR_DESC has size 1, so a Unicode application sees it as SQL_WCHAR with an octet length of 1
// * 2 = 2 bytes. That leaves no room for a terminator in a buffer of just that size, the case
// ascOrDescData deals with.
const CatalogColumnDef kStatisticsColumns[] = {
    {u"TABLE_CAT", SQL_VARCHAR, SQL_NULLABLE, 128},        {u"TABLE_SCHEM", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"TABLE_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},       {u"NON_UNIQUE", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"INDEX_QUALIFIER", SQL_VARCHAR, SQL_NULLABLE, 128},  {u"INDEX_NAME", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"TYPE", SQL_SMALLINT, SQL_NO_NULLS, 0},              {u"ORDINAL_POSITION", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"COLUMN_NAME", SQL_VARCHAR, SQL_NULLABLE, 128},      {u"ASC_OR_DESC", SQL_CHAR, SQL_NULLABLE, 1},
    {u"CARDINALITY", SQL_INTEGER, SQL_NULLABLE, 0},        {u"PAGES", SQL_INTEGER, SQL_NULLABLE, 0},
    {u"FILTER_CONDITION", SQL_VARCHAR, SQL_NULLABLE, 128},
};
constexpr uint32_t kStatisticsColumnCount = 13;

// The array bounds come from the initializers while the counts are written by hand.
// describeCatalogColumns loops up to the count it is given, so a count larger than its table would
// read past the end and a smaller one would hide columns; a mismatch stops the build instead.
static_assert(sizeof(kPrimaryKeyColumns) / sizeof(kPrimaryKeyColumns[0]) == kPrimaryKeyColumnCount);
static_assert(sizeof(kForeignKeyColumns) / sizeof(kForeignKeyColumns[0]) == kForeignKeyColumnCount);
static_assert(sizeof(kStatisticsColumns) / sizeof(kStatisticsColumns[0]) == kStatisticsColumnCount);

// A numeric column the server left NULL keeps this value.
constexpr int16_t kNull16 = -1;
// The sentinel shares the value range with real data: a server that really sends -1 for such a
// column is reported as NULL too.
constexpr int32_t kNull32 = -1;

// WORKAROUNDS2: ASC_OR_DESC into a two-byte wide buffer as one narrow character.
constexpr uint32_t kNarrowAscOrDescInWideBuffer = 0x2000;
// Compared with the code page the statement gives for SQL_C_WCHAR, so the workaround applies only
// while wide data goes out in this encoding.
constexpr int32_t kUtf16CodePage = 1014;

// One kept row of the primary-key result. It owns its texts and frees them in the destructor,
// which also runs when the row is deleted through an RtObject pointer. A row must not be copied
// member by member, since both copies would free the same texts.
class PrimaryKeyRow : public RtObject {
 public:
  ~PrimaryKeyRow() override {
    ramFree(tableCat);
    ramFree(tableSchem);
    ramFree(tableName);
    ramFree(columnName);
    ramFree(pkName);
  }
  char16_t* tableCat = nullptr;
  char16_t* tableSchem = nullptr;
  char16_t* tableName = nullptr;
  char16_t* columnName = nullptr;
  // Column 5 is declared SQL_NO_NULLS, so there is no NULL sentinel here and getData returns the
  // number as it stands.
  int16_t keySeq = 0;
  char16_t* pkName = nullptr;
};

// One kept row of the foreign-key result, owner of its ten texts. The rules and the deferrability
// start at kNull16 because their columns are nullable, while KEY_SEQ is not and starts at 0.
class ForeignKeyRow : public RtObject {
 public:
  ~ForeignKeyRow() override {
    for (char16_t* t : names) ramFree(t);
    ramFree(fkName);
    ramFree(pkName);
  }
  // PKTABLE_CAT .. FKCOLUMN_NAME, columns 1 to 8.
  char16_t* names[8] = {};
  int16_t keySeq = 0;
  int16_t updateRule = kNull16;
  int16_t deleteRule = kNull16;
  char16_t* fkName = nullptr;
  char16_t* pkName = nullptr;
  int16_t deferrability = kNull16;
};

// One kept row of the statistics result, owner of its eight texts. It stores what the server sent,
// also for a table-statistics row; blanking the index columns is left to getData.
class StatisticsRow : public RtObject {
 public:
  ~StatisticsRow() override {
    ramFree(tableCat);
    ramFree(tableSchem);
    ramFree(tableName);
    ramFree(indexQualifier);
    ramFree(indexName);
    ramFree(columnName);
    ramFree(ascOrDesc);
    ramFree(filterCondition);
  }
  char16_t* tableCat = nullptr;
  char16_t* tableSchem = nullptr;
  char16_t* tableName = nullptr;
  // NON_UNIQUE has no sentinel although its column is nullable: 0 is SQL_FALSE, and getData
  // reports NULL for it by looking at the row type, not at this value.
  int16_t nonUnique = 0;
  char16_t* indexQualifier = nullptr;
  char16_t* indexName = nullptr;
  // The starting value 0 equals SQL_TABLE_STAT, so a row whose type was never filled in would be
  // handled as the table-statistics row.
  int16_t type = 0;
  int16_t ordinalPosition = 0;
  char16_t* columnName = nullptr;
  char16_t* ascOrDesc = nullptr;
  int32_t cardinality = kNull32;
  int32_t pages = kNull32;
  char16_t* filterCondition = nullptr;
};

// Holds the call's names and the rows read for it. primaryKeysImpl fills the names after pushing
// the set; they stay with the set because runQuery may run again when an asynchronous call is
// re-entered.
class PrimaryKeysResultSet : public CatalogResultSet {
 public:
  explicit PrimaryKeysResultSet(BaseStatement* owner)
      : CatalogResultSet(owner, CatalogPrimaryKeys, kPrimaryKeyColumns, kPrimaryKeyColumnCount) {}
  ~PrimaryKeysResultSet() override {
    ramFree(catalog);
    ramFree(schema);
    ramFree(table);
  }

  int runQuery() override {
    // The set keeps no lengths, so SQL_NTS goes with each name and the stored copies must end in a
    // zero.
    return statement->queryPrimaryKeys(rtSqlW(catalog), SQL_NTS, rtSqlW(schema), SQL_NTS, rtSqlW(table), SQL_NTS);
  }
  // Called by runCatalogQuery once per fetched server row. On failure the half-filled row is
  // deleted here and *kept stays null, so the caller's own delete has nothing to free a second
  // time.
  int readRow(RtObject** kept) override {
    *kept = nullptr;
    auto* row = new PrimaryKeyRow;
    if (row == nullptr) return 1;
    BaseStatement* s = statement;
    // The || chain reads the columns in ascending order and stops at the first failure. Each
    // number must fit both the server's query and the column table.
    if (s->readCatalogColumn(1, &row->tableCat) != 0 || s->readCatalogColumn(2, &row->tableSchem) != 0 ||
        s->readCatalogColumn(3, &row->tableName) != 0 || s->readCatalogColumn(4, &row->columnName) != 0 ||
        s->readCatalogColumn(5, &row->keySeq) != 0 || s->readCatalogColumn(6, &row->pkName) != 0) {
      delete row;
      return 1;
    }
    *kept = row;
    return 0;
  }
  int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override {
    const auto* row = static_cast<const PrimaryKeyRow*>(currentRow());
    // Without a current row there is nothing to read, so the answer is NULL rather than an error;
    // an unknown column number ends the same way in the default case.
    if (row == nullptr) return returnNull(cType, buffer);
    switch (column) {
      case 1: return returnText(row->tableCat, cType, buffer);
      case 2: return returnText(row->tableSchem, cType, buffer);
      case 3: return returnText(row->tableName, cType, buffer);
      case 4: return returnText(row->columnName, cType, buffer);
      case 5: return returnInt16(row->keySeq, cType, buffer);
      case 6: return returnText(row->pkName, cType, buffer);
      default: return returnNull(cType, buffer);
    }
  }

  char16_t* catalog = nullptr;
  char16_t* schema = nullptr;
  char16_t* table = nullptr;
};

// Holds the six names of the call, primary-key side first, and the rows read for it. The rows keep
// the rules as the server gave them; the translation for the ODBC version happens in getData.
class ForeignKeysResultSet : public CatalogResultSet {
 public:
  explicit ForeignKeysResultSet(BaseStatement* owner)
      : CatalogResultSet(owner, CatalogForeignKeys, kForeignKeyColumns, kForeignKeyColumnCount) {}
  ~ForeignKeysResultSet() override {
    for (char16_t* t : names) ramFree(t);
  }

  int runQuery() override {
    return statement->queryForeignKeys(rtSqlW(names[0]), SQL_NTS, rtSqlW(names[1]), SQL_NTS, rtSqlW(names[2]),
                                       SQL_NTS, rtSqlW(names[3]), SQL_NTS, rtSqlW(names[4]), SQL_NTS,
                                       rtSqlW(names[5]), SQL_NTS);
  }
  int readRow(RtObject** kept) override {
    *kept = nullptr;
    auto* row = new ForeignKeyRow;
    if (row == nullptr) return 1;
    BaseStatement* s = statement;
    int failed = 0;
    // Column i + 1 goes into names[i], so column 8 (FKCOLUMN_NAME) lands in names[7]. The loop
    // ends at the first failure, and the test below checks that flag first, so no later column is
    // read after it.
    for (SQLUSMALLINT i = 0; i < 8 && failed == 0; ++i) failed = s->readCatalogColumn(i + 1, &row->names[i]);
    if (failed != 0 || s->readCatalogColumn(9, &row->keySeq) != 0 || s->readCatalogColumn(10, &row->updateRule) != 0 ||
        s->readCatalogColumn(11, &row->deleteRule) != 0 || s->readCatalogColumn(12, &row->fkName) != 0 ||
        s->readCatalogColumn(13, &row->pkName) != 0 || s->readCatalogColumn(14, &row->deferrability) != 0) {
      delete row;
      return 1;
    }
    *kept = row;
    return 0;
  }
  int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override {
    const auto* row = static_cast<const ForeignKeyRow*>(currentRow());
    if (row == nullptr) return returnNull(cType, buffer);
    // The reverse of the mapping in readRow: column 5 (FKTABLE_CAT) is names[4]. The range test
    // keeps column 0 and columns above 8 away from the array.
    if (column >= 1 && column <= 8) return returnText(row->names[column - 1], cType, buffer);
    switch (column) {
      case 9: return returnInt16(row->keySeq, cType, buffer);
      case 10: return numberOrNull(row->updateRule, cType, buffer);
      case 11: {
        // The translation works on a local copy. SQL_RESTRICT is 1 and SQL_NO_ACTION is 3, so a
        // stored 1 or 3 becomes 1 for an ODBC 2 application and 3 otherwise. Cascade, set null and
        // the kNull16 sentinel pass through unchanged, the last to become NULL below.
        int16_t rule = row->deleteRule;
        // ODBC 3 calls a restricting rule SQL_NO_ACTION; ODBC 2 knew it as SQL_RESTRICT.
        if (rule == SQL_RESTRICT || rule == SQL_NO_ACTION) rule = odbc2() ? SQL_RESTRICT : SQL_NO_ACTION;
        return numberOrNull(rule, cType, buffer);
      }
      case 12: return returnText(row->fkName, cType, buffer);
      case 13: return returnText(row->pkName, cType, buffer);
      case 14: return numberOrNull(row->deferrability, cType, buffer);
      default: return returnNull(cType, buffer);
    }
  }

  // The primary-key catalog, schema and table, then the foreign-key ones (plain copies).
  char16_t* names[6] = {};

 private:
  int numberOrNull(int16_t value, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
    return value == kNull16 ? returnNull(cType, buffer) : returnInt16(value, cType, buffer);
  }
  // A statement without a connection or environment counts as ODBC 3.
  bool odbc2() const {
    const BaseConnection* c = statement->connection;
    return c != nullptr && c->environment != nullptr && c->environment->odbc2();
  }
};

// Besides the names, the set keeps whether only unique indexes were asked for and whether the call
// runs beneath SQLSpecialColumns. Both are fixed at construction, so a re-entered call repeats the
// query with the same values.
class StatisticsResultSet : public CatalogResultSet {
 public:
  StatisticsResultSet(BaseStatement* owner, SQLUSMALLINT uniqueOnly, int forSpecialColumnsCall)
      : CatalogResultSet(owner, CatalogStatistics, kStatisticsColumns, kStatisticsColumnCount),
        unique(uniqueOnly),
        forSpecialColumns(forSpecialColumnsCall) {}
  ~StatisticsResultSet() override {
    ramFree(catalog);
    ramFree(schema);
    ramFree(table);
  }

  int runQuery() override {
    // The 0 is fixed: the application's reserved argument never reaches the set, because
    // statisticsImpl drops it.
    return statement->queryStatistics(rtSqlW(catalog), SQL_NTS, rtSqlW(schema), SQL_NTS, rtSqlW(table), SQL_NTS,
                                      unique, 0, forSpecialColumns);
  }
  int readRow(RtObject** kept) override {
    *kept = nullptr;
    auto* row = new StatisticsRow;
    if (row == nullptr) return 1;
    BaseStatement* s = statement;
    if (s->readCatalogColumn(1, &row->tableCat) != 0 || s->readCatalogColumn(2, &row->tableSchem) != 0 ||
        s->readCatalogColumn(3, &row->tableName) != 0 || s->readCatalogColumn(4, &row->nonUnique) != 0 ||
        s->readCatalogColumn(5, &row->indexQualifier) != 0 || s->readCatalogColumn(6, &row->indexName) != 0 ||
        s->readCatalogColumn(7, &row->type) != 0 || s->readCatalogColumn(8, &row->ordinalPosition) != 0 ||
        s->readCatalogColumn(9, &row->columnName) != 0 || s->readCatalogColumn(10, &row->ascOrDesc) != 0 ||
        s->readCatalogColumn(11, &row->cardinality) != 0 || s->readCatalogColumn(12, &row->pages) != 0 ||
        s->readCatalogColumn(13, &row->filterCondition) != 0) {
      delete row;
      return 1;
    }
    // With SQL_INDEX_UNIQUE asked for, a row with NON_UNIQUE 1 is dropped unless it is the
    // table-statistics row, which describes no index and must survive. Returning 0 with *kept
    // still null tells runCatalogQuery to append nothing and fetch on; returning 1 here would fail
    // the whole call.
    if (unique == SQL_INDEX_UNIQUE && row->nonUnique == SQL_TRUE && row->type != SQL_TABLE_STAT) {
      delete row;
      return 0;
    }
    *kept = row;
    return 0;
  }
  int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override;

  char16_t* catalog = nullptr;
  char16_t* schema = nullptr;
  char16_t* table = nullptr;
  SQLUSMALLINT unique;
  int forSpecialColumns;

 private:
  int ascOrDescData(const char16_t* value, SQLSMALLINT cType, BaseOutputBuffer* buffer);
};

// Turns the stored row into column values. For a table-statistics row, columns 4 to 6, 8 to 10 and
// 13 come back as NULL whatever the server sent.
int StatisticsResultSet::getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  const auto* row = static_cast<const StatisticsRow*>(currentRow());
  if (row == nullptr) return returnNull(cType, buffer);
  // The table-statistics row describes the table, not an index column.
  const bool tableStat = row->type == SQL_TABLE_STAT;
  switch (column) {
    case 1: return returnText(row->tableCat, cType, buffer);
    case 2: return returnText(row->tableSchem, cType, buffer);
    case 3: return returnText(row->tableName, cType, buffer);
    case 4: return tableStat ? returnNull(cType, buffer) : returnInt16(row->nonUnique, cType, buffer);
    case 5: return returnText(tableStat ? nullptr : row->indexQualifier, cType, buffer);
    case 6: return returnText(tableStat ? nullptr : row->indexName, cType, buffer);
    case 7: return returnInt16(row->type, cType, buffer);
    case 8: return tableStat ? returnNull(cType, buffer) : returnInt16(row->ordinalPosition, cType, buffer);
    case 9: return returnText(tableStat ? nullptr : row->columnName, cType, buffer);
    case 10: return ascOrDescData(tableStat ? nullptr : row->ascOrDesc, cType, buffer);
    case 11:
      // CARDINALITY and PAGES do not depend on the row type, because the table-statistics row
      // exists to carry these two figures. They turn NULL only through the sentinel.
      return row->cardinality == kNull32 ? returnNull(cType, buffer) : returnInt32(row->cardinality, cType, buffer);
    case 12: return row->pages == kNull32 ? returnNull(cType, buffer) : returnInt32(row->pages, cType, buffer);
    case 13: return returnText(tableStat ? nullptr : row->filterCondition, cType, buffer);
    default: return returnNull(cType, buffer);
  }
}

int StatisticsResultSet::ascOrDescData(const char16_t* value, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  const BaseConnection* c = statement->connection;
  // Some applications bind ASC_OR_DESC as SQL_C_WCHAR of two bytes and read it as one narrow
  // character; the ordinary conversion would leave them only the terminator.
  if (value != nullptr && c != nullptr && (c->workarounds2 & kNarrowAscOrDescInWideBuffer) != 0 &&
      cType == SQL_C_WCHAR && statement->codePageOfCType(cType) == kUtf16CodePage && buffer->data != nullptr &&
      buffer->capacity == 2 && value[0] != 0 && value[1] == 0) {
    // For u"A" the two bytes become 0x41 and 0x00, and the reported length is 1, not 2. The
    // conditions above require exactly one character and exactly two bytes of room, so a larger
    // buffer or a longer value takes the ordinary conversion.
    buffer->data[0] = static_cast<unsigned char>(value[0] & 0xFF);
    buffer->data[1] = 0;
    buffer->setLength(1);
    return 0;
  }
  return returnText(value, cType, buffer);
}

// Bridges the generic argument block to the typed call. The indexes follow the order of the
// addText calls in primaryKeys, so both must change together; the same holds for the two functions
// below.
int runPrimaryKeys(BaseStatement* s, const CatalogCallArgs& a) {
  return s->primaryKeysImpl(a.text[0], a.length[0], a.text[1], a.length[1], a.text[2], a.length[2]);
}

int runForeignKeys(BaseStatement* s, const CatalogCallArgs& a) {
  return s->foreignKeysImpl(a.text[0], a.length[0], a.text[1], a.length[1], a.text[2], a.length[2], a.text[3],
                            a.length[3], a.text[4], a.length[4], a.text[5], a.length[5]);
}

int runStatistics(BaseStatement* s, const CatalogCallArgs& a) {
  // Checked before the family runs; the failure resets the statement like any other.
  if (a.text[2] == nullptr) {
    raiseState(RT_STATE_HY009);
    return 1;
  }
  // The first scalar is the unique option and the second the reserved argument, in the order
  // statistics adds them.
  return s->statisticsImpl(a.text[0], a.length[0], a.text[1], a.length[1], a.text[2], a.length[2], a.scalar[0],
                           a.scalar[1]);
}

}  // namespace

SQLRETURN BaseStatement::primaryKeys(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                     SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength) {
  CatalogCallArgs args;
  args.addText(catalog, catalogLength);
  args.addText(schema, schemaLength);
  args.addText(table, tableLength);
  // With saveArgs 0, a pending call leaves just the loop's resume point on the stack. The
  // arguments need no saving, since primaryKeysImpl looks at OpResume first and then works from
  // the names stored in the set.
  return runCatalogEntry(SQL_API_SQLPRIMARYKEYS, &args, 0, runPrimaryKeys);
}

SQLRETURN BaseStatement::foreignKeys(SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLWCHAR* pkSchema,
                                     SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                                     SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLWCHAR* fkSchema,
                                     SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable, SQLSMALLINT fkTableLength) {
  CatalogCallArgs args;
  args.addText(pkCatalog, pkCatalogLength);
  args.addText(pkSchema, pkSchemaLength);
  args.addText(pkTable, pkTableLength);
  args.addText(fkCatalog, fkCatalogLength);
  args.addText(fkSchema, fkSchemaLength);
  args.addText(fkTable, fkTableLength);
  // A pending call pushes three values per text, 6 * 3 = 18, above the loop's resume point.
  // Re-entry must take all 18 off again before runCatalogQuery can find that point on top. Six
  // texts is also the limit the entry accepts, so a seventh would not fit.
  return runCatalogEntry(SQL_API_SQLFOREIGNKEYS, &args, 1, runForeignKeys);
}

SQLRETURN BaseStatement::statistics(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                    SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                    SQLUSMALLINT unique, SQLUSMALLINT reserved) {
  CatalogCallArgs args;
  args.addText(catalog, catalogLength);
  args.addText(schema, schemaLength);
  args.addText(table, tableLength);
  args.addScalar(unique);
  args.addScalar(reserved);
  // A pending call leaves 3 * 3 + 2 = 11 argument values above the resume point. runStatistics
  // tests the table name on re-entry too, before statisticsImpl sees OpResume, so it has to get
  // the first call's pointer back.
  return runCatalogEntry(SQL_API_SQLSTATISTICS, &args, 1, runStatistics);
}

int BaseStatement::primaryKeysImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                   SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength) {
  // Must stay first: on re-entry the set, its names and the column description already exist.
  // Going on would push a second set and ask the query anew instead of resuming it.
  if ((operationFlags & OpResume) != 0) return runCatalogQuery(catalogTop());
  if (table == nullptr) {
    raiseState(RT_STATE_HY009);
    return 1;
  }
  auto* set = new PrimaryKeysResultSet(this);
  // The set is pushed before it is filled. From here on a failure just returns 1, and the reset in
  // runCatalogEntry removes the set together with whatever names it has by then.
  if (set == nullptr || pushCatalogResult(set) != 0) return 1;
  if (normalizeCatalogArg(catalog, catalogLength, CatalogArgCatalog, &set->catalog, nullptr) != 0 ||
      normalizeCatalogArg(schema, schemaLength, CatalogArgSchema, &set->schema, nullptr) != 0 ||
      normalizeCatalogArg(table, tableLength, CatalogArgTable, &set->table, nullptr) != 0)
    return 1;
  // Index 0 marks TABLE_CAT as the catalog-name column: with long qualifiers it reports 260
  // characters, or 520 bytes to a Unicode application. The description comes before the query, so
  // a failure here returns without asking the server.
  if (describeCatalogColumns(kPrimaryKeyColumnCount, kPrimaryKeyColumns, 0) != 0) return 1;
  return runCatalogQuery(set);
}

int BaseStatement::foreignKeysImpl(SQLWCHAR* pkCatalog, SQLSMALLINT pkCatalogLength, SQLWCHAR* pkSchema,
                                   SQLSMALLINT pkSchemaLength, SQLWCHAR* pkTable, SQLSMALLINT pkTableLength,
                                   SQLWCHAR* fkCatalog, SQLSMALLINT fkCatalogLength, SQLWCHAR* fkSchema,
                                   SQLSMALLINT fkSchemaLength, SQLWCHAR* fkTable, SQLSMALLINT fkTableLength) {
  if ((operationFlags & OpResume) != 0) return runCatalogQuery(catalogTop());
  auto* set = new ForeignKeysResultSet(this);
  if (set == nullptr || pushCatalogResult(set) != 0) return 1;
  // Three parallel arrays and set->names share one index. For i = 3, fkCatalog is normalized as a
  // catalog name into names[3], which runQuery passes as its fourth name. An entry moved in one
  // array must move in all of them.
  const SQLWCHAR* texts[6] = {pkCatalog, pkSchema, pkTable, fkCatalog, fkSchema, fkTable};
  const SQLSMALLINT lengths[6] = {pkCatalogLength, pkSchemaLength, pkTableLength,
                                  fkCatalogLength, fkSchemaLength, fkTableLength};
  const uint16_t kinds[6] = {CatalogArgCatalog, CatalogArgSchema, CatalogArgTable,
                             CatalogArgCatalog, CatalogArgSchema, CatalogArgTable};
  for (int i = 0; i < 6; ++i)
    if (normalizeCatalogArg(texts[i], lengths[i], kinds[i], &set->names[i], nullptr) != 0) return 1;
  if (describeCatalogColumns(kForeignKeyColumnCount, kForeignKeyColumns, 0) != 0) return 1;
  return runCatalogQuery(set);
}

int BaseStatement::statisticsImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                  SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                  SQLUSMALLINT unique, SQLUSMALLINT /*reserved: not kept*/) {
  if ((operationFlags & OpResume) != 0) return runCatalogQuery(catalogTop());
  // The statement's current function tells a direct SQLStatistics call (0) from one made beneath
  // SQLSpecialColumns (1). In the second case this set becomes the top one, and catalogTop gives
  // it back when the pending call is re-entered.
  auto* set = new StatisticsResultSet(this, unique, apiId == SQL_API_SQLSPECIALCOLUMNS ? 1 : 0);
  if (set == nullptr || pushCatalogResult(set) != 0) return 1;
  if (normalizeCatalogArg(catalog, catalogLength, CatalogArgCatalog, &set->catalog, nullptr) != 0 ||
      normalizeCatalogArg(schema, schemaLength, CatalogArgSchema, &set->schema, nullptr) != 0 ||
      normalizeCatalogArg(table, tableLength, CatalogArgTable, &set->table, nullptr) != 0)
    return 1;
  if (describeCatalogColumns(kStatisticsColumnCount, kStatisticsColumns, 0) != 0) return 1;
  return runCatalogQuery(set);
}
