/*
** catprocedures: SQLProcedures and SQLProcedureColumns over the catalog machinery.
**
** SQLProcedures reports its three parameter and result-set counts as NULL whatever the server
** sends: few servers know them, and a wrong count is worse than none.  SQLProcedureColumns
** numbers the parameters itself when the server sends no ordinal positions (the return value is
** 0, the parameters of each procedure count from 1), derives IS_NULLABLE from NULLABLE when the
** server leaves it out, and works out its size and type columns from DATA_TYPE by the same rules
** as a described result column, so both read alike.
*/
#include "framework/basestmt.h"
#include "framework/valuekind.h"
#include "framework/catalog.h"
#include "framework/coltyperules.h"
#include "framework/baseconn.h"
#include "framework/baseenv.h"
#include "ram/ramalloc.h"

namespace {

// getData addresses these by number: 1, 2, 3, 7 and 8 have a field in ProcedureRow, while 4 to 6
// fall to its default branch and must therefore stay SQL_NULLABLE.
const CatalogColumnDef kProcedureColumns[] = {
    {u"PROCEDURE_CAT", SQL_VARCHAR, SQL_NULLABLE, 128},    {u"PROCEDURE_SCHEM", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"PROCEDURE_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},   {u"NUM_INPUT_PARAMS", SQL_INTEGER, SQL_NULLABLE, 0},
    {u"NUM_OUTPUT_PARAMS", SQL_INTEGER, SQL_NULLABLE, 0},  {u"NUM_RESULT_SETS", SQL_INTEGER, SQL_NULLABLE, 0},
    {u"REMARKS", SQL_VARCHAR, SQL_NULLABLE, 254},          {u"PROCEDURE_TYPE", SQL_SMALLINT, SQL_NULLABLE, 0},
};
constexpr uint32_t kProcedureColumnCount = 8;

// The position in this table is the case number in getData and, for the columns that are read, the
// number readRow asks the server for. Columns 15, 16 and 17 are not read: getData works them out
// from the type and the sizes.
const CatalogColumnDef kProcedureColumnColumns[] = {
    {u"PROCEDURE_CAT", SQL_VARCHAR, SQL_NULLABLE, 128},  {u"PROCEDURE_SCHEM", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"PROCEDURE_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128}, {u"COLUMN_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},
    {u"COLUMN_TYPE", SQL_SMALLINT, SQL_NO_NULLS, 0},     {u"DATA_TYPE", SQL_SMALLINT, SQL_NO_NULLS, 0},
    {u"TYPE_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},      {u"COLUMN_SIZE", SQL_INTEGER, SQL_NULLABLE, 0},
    {u"BUFFER_LENGTH", SQL_INTEGER, SQL_NULLABLE, 0},    {u"DECIMAL_DIGITS", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"NUM_PREC_RADIX", SQL_SMALLINT, SQL_NULLABLE, 0},  {u"NULLABLE", SQL_SMALLINT, SQL_NO_NULLS, 0},
    {u"REMARKS", SQL_VARCHAR, SQL_NULLABLE, 254},        {u"COLUMN_DEF", SQL_VARCHAR, SQL_NULLABLE, 254},
    {u"SQL_DATA_TYPE", SQL_SMALLINT, SQL_NO_NULLS, 0},   {u"SQL_DATETIME_SUB", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"CHAR_OCTET_LENGTH", SQL_INTEGER, SQL_NULLABLE, 0}, {u"ORDINAL_POSITION", SQL_INTEGER, SQL_NO_NULLS, 0},
    {u"IS_NULLABLE", SQL_VARCHAR, SQL_NULLABLE, 254},
};
constexpr uint32_t kProcedureColumnColumnCount = 19;

static_assert(sizeof(kProcedureColumns) / sizeof(kProcedureColumns[0]) == kProcedureColumnCount);
static_assert(sizeof(kProcedureColumnColumns) / sizeof(kProcedureColumnColumns[0]) == kProcedureColumnColumnCount);

/* Two names are the same procedure's part when both are NULL or equal unit by unit. */
bool sameName(const char16_t* a, const char16_t* b) {
  // Unlike in sameText of the privileges, two NULLs agree: a server that sends no catalog must
  // still have the parameters of one procedure counted together. NULL against a name differs, so
  // the count restarts.
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// Without a connection or an environment the answer is no, and the ODBC 3 type codes are shown.
bool isOdbc2Application(const BaseStatement* statement) {
  const BaseConnection* c = statement->connection;
  return c != nullptr && c->environment != nullptr && c->environment->odbc2();
}

class ProcedureRow : public RtObject {
 public:
  ~ProcedureRow() override {
    ramFree(procedureCat);
    ramFree(procedureSchem);
    ramFree(procedureName);
    ramFree(remarks);
  }
  char16_t* procedureCat = nullptr;
  char16_t* procedureSchem = nullptr;
  char16_t* procedureName = nullptr;
  char16_t* remarks = nullptr;
  int16_t procedureType = 0;  // SQL_PT_UNKNOWN when the server sends NULL
};

// Holds what the server sent, apart from ordinalPosition and isNullable, which readRow settles.
// Sizes, digits and type codes stay raw, and getData applies the type rules each time it is asked,
// without changing the row.
class ProcedureColumnRow : public RtObject {
 public:
  ~ProcedureColumnRow() override {
    ramFree(procedureCat);
    ramFree(procedureSchem);
    ramFree(procedureName);
    ramFree(columnName);
    ramFree(typeName);
    ramFree(remarks);
    ramFree(columnDef);
    ramFree(isNullable);
  }
  char16_t* procedureCat = nullptr;
  char16_t* procedureSchem = nullptr;
  char16_t* procedureName = nullptr;
  char16_t* columnName = nullptr;
  int16_t columnType = 0;
  int16_t dataType = 0;
  char16_t* typeName = nullptr;
  int32_t columnSize = 0;
  int32_t bufferLength = 0;
  int16_t decimalDigits = 0;
  int16_t numPrecRadix = 0;
  int16_t nullable = 0;
  char16_t* remarks = nullptr;
  char16_t* columnDef = nullptr;
  // 0 has two meanings: as read from the server, that no position was given; in a finished row,
  // the place of the return value.
  int32_t ordinalPosition = 0;
  char16_t* isNullable = nullptr;
};

class ProceduresResultSet : public CatalogResultSet {
 public:
  explicit ProceduresResultSet(BaseStatement* owner)
      : CatalogResultSet(owner, CatalogProcedures, kProcedureColumns, kProcedureColumnCount) {}
  ~ProceduresResultSet() override {
    ramFree(catalog);
    ramFree(schema);
    ramFree(procedure);
    ramFree(schemaPattern);
    ramFree(procedurePattern);
  }

  int runQuery() override {
    return statement->queryProcedures(rtSqlW(catalog), SQL_NTS, rtSqlW(schemaPattern), SQL_NTS,
                                      rtSqlW(procedurePattern), SQL_NTS);
  }
  int readRow(RtObject** kept) override {
    *kept = nullptr;
    auto* row = new ProcedureRow;
    if (row == nullptr) return 1;
    BaseStatement* s = statement;
    // Columns 4 to 6 are not even read, so whatever a server puts there cannot fail the row.
    if (s->readCatalogColumn(1, &row->procedureCat) != 0 || s->readCatalogColumn(2, &row->procedureSchem) != 0 ||
        s->readCatalogColumn(3, &row->procedureName) != 0 || s->readCatalogColumn(7, &row->remarks) != 0 ||
        s->readCatalogColumn(8, &row->procedureType) != 0) {
      delete row;
      return 1;
    }
    // The last argument 1 makes procedure names compare without regard to case; the schema, with
    // 0, may compare exactly, depending on the connection's quoting and case answers. A row that
    // does not match is skipped: kept stays null and the result is still 0.
    if (!s->matchCatalogPattern(row->procedureSchem, schemaPattern, 0) ||
        !s->matchCatalogPattern(row->procedureName, procedurePattern, 1)) {
      delete row;
      return 0;
    }
    *kept = row;
    return 0;
  }
  int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override {
    const auto* row = static_cast<const ProcedureRow*>(currentRow());
    if (row == nullptr) return returnNull(cType, buffer);
    switch (column) {
      case 1: return returnText(row->procedureCat, cType, buffer);
      case 2: return returnText(row->procedureSchem, cType, buffer);
      case 3: return returnText(row->procedureName, cType, buffer);
      case 7: return returnText(row->remarks, cType, buffer);
      case 8: return returnInt16(row->procedureType, cType, buffer);
      default: return returnNull(cType, buffer);  // the parameter and result-set counts
    }
  }

  char16_t* catalog = nullptr;
  char16_t* schema = nullptr;
  char16_t* procedure = nullptr;
  char16_t* schemaPattern = nullptr;
  char16_t* procedurePattern = nullptr;
};

class ProcedureColumnsResultSet : public CatalogResultSet {
 public:
  explicit ProcedureColumnsResultSet(BaseStatement* owner)
      : CatalogResultSet(owner, CatalogProcedureColumns, kProcedureColumnColumns, kProcedureColumnColumnCount) {}
  ~ProcedureColumnsResultSet() override {
    ramFree(catalog);
    ramFree(schema);
    ramFree(procedure);
    ramFree(column);
    ramFree(schemaPattern);
    ramFree(procedurePattern);
    ramFree(columnPattern);
  }

  int runQuery() override {
    // Each query starts its count afresh: the first row finds no earlier one in the set, so the
    // increment in readRow makes it 1.
    counter = 0;
    return statement->queryProcedureColumns(rtSqlW(catalog), SQL_NTS, rtSqlW(schemaPattern), SQL_NTS,
                                            rtSqlW(procedurePattern), SQL_NTS, rtSqlW(columnPattern), SQL_NTS);
  }
  int readRow(RtObject** kept) override;
  int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override;

  char16_t* catalog = nullptr;
  char16_t* schema = nullptr;
  char16_t* procedure = nullptr;
  char16_t* column = nullptr;
  char16_t* schemaPattern = nullptr;
  char16_t* procedurePattern = nullptr;
  char16_t* columnPattern = nullptr;

 private:
  /* The running count of one pass over the server's rows.  It lives here, not on the stack of
  ** the loop, so that a pass resumed after an asynchronous return continues where it stopped.
  ** The last kept row is the last row of the set. */
  uint16_t counter = 0;
};

// Reads one server row, counts it, filters it, then settles its ordinal position and IS_NULLABLE.
// Until kept is set the row belongs to this method, so each return between the first read and that
// point deletes it.
int ProcedureColumnsResultSet::readRow(RtObject** kept) {
  *kept = nullptr;
  auto* row = new ProcedureColumnRow;
  if (row == nullptr) return 1;
  BaseStatement* s = statement;
  if (s->readCatalogColumn(1, &row->procedureCat) != 0 || s->readCatalogColumn(2, &row->procedureSchem) != 0 ||
      s->readCatalogColumn(3, &row->procedureName) != 0 || s->readCatalogColumn(4, &row->columnName) != 0 ||
      s->readCatalogColumn(5, &row->columnType) != 0 || s->readCatalogColumn(6, &row->dataType) != 0 ||
      s->readCatalogColumn(7, &row->typeName) != 0 || s->readCatalogColumn(8, &row->columnSize) != 0 ||
      s->readCatalogColumn(9, &row->bufferLength) != 0 || s->readCatalogColumn(10, &row->decimalDigits) != 0 ||
      s->readCatalogColumn(11, &row->numPrecRadix) != 0 || s->readCatalogColumn(12, &row->nullable) != 0 ||
      s->readCatalogColumn(13, &row->remarks) != 0 || s->readCatalogColumn(14, &row->columnDef) != 0 ||
      s->readCatalogColumn(18, &row->ordinalPosition) != 0) {
    delete row;
    return 1;
  }
  // Counted before the match: a parameter the column pattern drops still has its place.
  const auto* last =
      rows.count == 0 ? nullptr : static_cast<const ProcedureColumnRow*>(rows.objectAt(rows.count - 1));
  // The count goes on while catalog, schema and name equal those of the last kept row, and
  // restarts at 1 when one of them changes. This needs the server to send the rows of a procedure
  // together; the names are compared exactly, case included.
  if (last == nullptr || (sameName(row->procedureCat, last->procedureCat) &&
                          sameName(row->procedureSchem, last->procedureSchem) &&
                          sameName(row->procedureName, last->procedureName)))
    ++counter;
  else
    counter = 1;
  if (!s->matchCatalogPattern(row->procedureSchem, schemaPattern, 0) ||
      !s->matchCatalogPattern(row->procedureName, procedurePattern, 1) ||
      !s->matchCatalogPattern(row->columnName, columnPattern, 0)) {
    delete row;
    return 0;
  }
  // A position the server sent is left as it is and only 0 is filled in; the counter runs on
  // either way.
  if (row->ordinalPosition == 0) row->ordinalPosition = counter;
  // The return value gives its place back. Take a procedure with a return value and parameters A
  // and B, all kept and sent without positions: the return value counts as 1, is set to 0 and puts
  // the counter back to 0; A then gets 1 and B gets 2. The test follows the filling-in above, so 0
  // stands even if the server sent another number.
  if (row->columnType == SQL_RETURN_VALUE) {
    row->ordinalPosition = 0;
    --counter;
  }
  char16_t text[16];
  uint32_t length = 0;
  // The size is given in bytes, 32 for the 16 units. The column is read only after the match, so a
  // dropped row does not cost this read.
  if (s->readCatalogText(19, text, sizeof(text), &length) != 0) {
    delete row;
    return 1;
  }
  // 65535 is taken as the sign that there is no value, not as a length. NULLABLE then decides:
  // SQL_NO_NULLS gives NO and SQL_NULLABLE gives YES. The literals are duplicated because the
  // row's destructor frees isNullable.
  if (length == 65535) {
    row->isNullable = ramStrDupW(row->nullable == SQL_NO_NULLS ? u"NO" : row->nullable == SQL_NULLABLE ? u"YES" : u"");
  } else {
    // The limit keeps the copy inside the buffer whatever length is reported: 3 stays 3, but 20
    // becomes 15.
    row->isNullable = ramDupW(text, length < 15 ? length : 15);
  }
  if (row->isNullable == nullptr) {
    delete row;
    return 1;
  }
  *kept = row;
  return 0;
}

int ProcedureColumnsResultSet::getData(SQLUSMALLINT col, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  const auto* row = static_cast<const ProcedureColumnRow*>(currentRow());
  if (row == nullptr) return returnNull(cType, buffer);
  const SQLSMALLINT type = row->dataType;
  const auto octets = [row, type] {
    return static_cast<uint32_t>(octetLengthOfType(type, row->columnSize, row->decimalDigits, row->bufferLength));
  };
  switch (col) {
    case 1: return returnText(row->procedureCat, cType, buffer);
    case 2: return returnText(row->procedureSchem, cType, buffer);
    case 3: return returnText(row->procedureName, cType, buffer);
    case 4: return returnText(row->columnName, cType, buffer);
    case 5: return returnInt16(row->columnType, cType, buffer);
    case 6: {
      // An ODBC 2 application expects the older codes: SQL_TYPE_DATE 91 becomes SQL_DATE 9, 92
      // becomes 10 and 93 becomes 11, each less 82. type itself is left alone, since the size and
      // digit rules of the other columns work on the code as read.
      SQLSMALLINT shown = type;
      if (isOdbc2Application(statement) && type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP)
        shown = static_cast<SQLSMALLINT>(type - (SQL_TYPE_DATE - SQL_DATE));
      return returnInt16(shown, cType, buffer);
    }
    case 7: return returnText(row->typeName, cType, buffer);
    case 8:
      return returnUInt32(static_cast<uint32_t>(columnSizeOfType(type, row->columnSize, TypeSizeAsGiven)), cType,
                          buffer);
    case 9: return returnUInt32(octets(), cType, buffer);
    case 10: {
      // kTypeRuleNoValue is a marker, not a number to show: it must become NULL before it reaches
      // the application. The radix below follows the same rule.
      const SQLSMALLINT digits = decimalDigitsOfType(type, row->decimalDigits);
      return digits == kTypeRuleNoValue ? returnNull(cType, buffer) : returnInt16(digits, cType, buffer);
    }
    case 11: {
      const SQLSMALLINT radix = numPrecRadixOfType(type, row->numPrecRadix);
      return radix == kTypeRuleNoValue ? returnNull(cType, buffer) : returnInt16(radix, cType, buffer);
    }
    case 12: return returnInt16(row->nullable, cType, buffer);
    case 13: return returnText(row->remarks, cType, buffer);
    case 14: return returnText(row->columnDef, cType, buffer);
    case 15: {
      // The verbose type names only the family: 91 to 93 become SQL_DATETIME (9) and 101 to 113
      // become SQL_INTERVAL (10); other types stay as they are. Column 16 tells the members apart,
      // so both cases must test the same ranges.
      SQLSMALLINT verbose = type;
      if (type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP) verbose = SQL_DATETIME;
      else if (type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND) verbose = SQL_INTERVAL;
      return returnInt16(verbose, cType, buffer);
    }
    // The subcode within the family: SQL_TYPE_TIMESTAMP gives 93 - 91 + 1 = 3 and SQL_INTERVAL_DAY
    // gives 103 - 100 = 3, so the number can only be read together with column 15.
    case 16:
      if (type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP)
        return returnInt16(static_cast<int16_t>(type - SQL_TYPE_DATE + SQL_CODE_DATE), cType, buffer);
      if (type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND)
        return returnInt16(static_cast<int16_t>(type - 100), cType, buffer);
      return returnNull(cType, buffer);
    // Uses the same octets as BUFFER_LENGTH, so the two agree for character and binary types; for
    // an integer, BUFFER_LENGTH has a value while this column is NULL.
    case 17: return isCharOrBinarySqlType(type) ? returnUInt32(octets(), cType, buffer) : returnNull(cType, buffer);
    case 18: return returnInt32(row->ordinalPosition, cType, buffer);
    case 19: return returnText(row->isNullable, cType, buffer);
    default: return returnNull(cType, buffer);
  }
}

int runProcedures(BaseStatement* s, const CatalogCallArgs& a) {
  return s->proceduresImpl(a.text[0], a.length[0], a.text[1], a.length[1], a.text[2], a.length[2]);
}

// The indexes follow the addText calls in procedureColumns: catalog, schema, procedure, column. A
// swapped pair would still compile, since the types are the same.
int runProcedureColumns(BaseStatement* s, const CatalogCallArgs& a) {
  return s->procedureColumnsImpl(a.text[0], a.length[0], a.text[1], a.length[1], a.text[2], a.length[2],
                                 a.text[3], a.length[3]);
}

}  // namespace

// Control passes through runCatalogEntry to runProcedures and on to proceduresImpl, which is
// entered again with OpResume set when the call is resumed.
SQLRETURN BaseStatement::procedures(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                    SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength) {
  CatalogCallArgs args;
  args.addText(catalog, catalogLength);
  args.addText(schema, schemaLength);
  args.addText(procedure, procedureLength);
  return runCatalogEntry(SQL_API_SQLPROCEDURES, &args, 0, runProcedures);
}

SQLRETURN BaseStatement::procedureColumns(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                          SQLSMALLINT schemaLength, SQLWCHAR* procedure,
                                          SQLSMALLINT procedureLength, SQLWCHAR* column, SQLSMALLINT columnLength) {
  CatalogCallArgs args;
  args.addText(catalog, catalogLength);
  args.addText(schema, schemaLength);
  args.addText(procedure, procedureLength);
  args.addText(column, columnLength);
  return runCatalogEntry(SQL_API_SQLPROCEDURECOLUMNS, &args, 0, runProcedureColumns);
}

int BaseStatement::proceduresImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                  SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength) {
  // With OpResume set the arguments are ignored: the set on top already holds its normalized
  // copies from the first pass, and a second push would start over with an empty one.
  if ((operationFlags & OpResume) != 0) return runCatalogQuery(catalogTop());
  auto* set = new ProceduresResultSet(this);
  if (set == nullptr || pushCatalogResult(set) != 0) return 1;
  // With SQL_ATTR_METADATA_ID on, a backslash as escape and a data source that folds case, my_proc
  // gives procedure MY_PROC and procedurePattern MY\_PROC, so MYXPROC does not match. With it off,
  // the same text is a pattern and does match MYXPROC.
  if (normalizeCatalogArg(catalog, catalogLength, CatalogArgCatalog, &set->catalog, nullptr) != 0 ||
      normalizeCatalogArg(schema, schemaLength, CatalogArgSchema, &set->schema, &set->schemaPattern) != 0 ||
      normalizeCatalogArg(procedure, procedureLength, CatalogArgProcedure, &set->procedure,
                          &set->procedurePattern) != 0)
    return 1;
  if (describeCatalogColumns(kProcedureColumnCount, kProcedureColumns, 0) != 0) return 1;
  return runCatalogQuery(set);
}

int BaseStatement::procedureColumnsImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                        SQLSMALLINT schemaLength, SQLWCHAR* procedure, SQLSMALLINT procedureLength,
                                        SQLWCHAR* column, SQLSMALLINT columnLength) {
  if ((operationFlags & OpResume) != 0) return runCatalogQuery(catalogTop());
  auto* set = new ProcedureColumnsResultSet(this);
  if (set == nullptr || pushCatalogResult(set) != 0) return 1;
  // A null argument leaves its copies null and so filters nothing. With SQL_ATTR_METADATA_ID on it
  // is refused with HY009 instead, provided the data source reports a maximum length above 0 for
  // that kind of name.
  if (normalizeCatalogArg(catalog, catalogLength, CatalogArgCatalog, &set->catalog, nullptr) != 0 ||
      normalizeCatalogArg(schema, schemaLength, CatalogArgSchema, &set->schema, &set->schemaPattern) != 0 ||
      normalizeCatalogArg(procedure, procedureLength, CatalogArgProcedure, &set->procedure,
                          &set->procedurePattern) != 0 ||
      normalizeCatalogArg(column, columnLength, CatalogArgColumn, &set->column, &set->columnPattern) != 0)
    return 1;
  // The columns are described from the driver's own table, not from the server's answer, and
  // before the query is run.
  if (describeCatalogColumns(kProcedureColumnColumnCount, kProcedureColumnColumns, 0) != 0) return 1;
  return runCatalogQuery(set);
}
