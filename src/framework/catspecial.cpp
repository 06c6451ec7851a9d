// catspecial: SQLSpecialColumns.  The server answers it like any catalog function, unless
// WORKAROUNDS asks the framework (or the driver's query says the server cannot): then the
// statement runs its own SQLStatistics for the unique indexes and its own SQLColumns for the
// column types, nested above this result on the catalog stack, and keeps the columns of one
// unique index.
#include "framework/baseconn.h"
#include "framework/baseenv.h"
#include "framework/basestmt.h"
#include "framework/catalog.h"
#include "hxutilw/basestr.h"
#include "ram/ramalloc.h"

#include <climits>

namespace {

// The order here fixes the column numbers: readRow reads server columns 1 to 8 into the matching
// fields, and the switch in getData returns them under the same numbers. A column added or moved
// here has to be changed in both.
const CatalogColumnDef kSpecialColumns[] = {
    {u"SCOPE", SQL_SMALLINT, SQL_NULLABLE, 0},         {u"COLUMN_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},
    {u"DATA_TYPE", SQL_SMALLINT, SQL_NO_NULLS, 0},     {u"TYPE_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},
    {u"COLUMN_SIZE", SQL_INTEGER, SQL_NULLABLE, 0},    {u"BUFFER_LENGTH", SQL_INTEGER, SQL_NULLABLE, 0},
    {u"DECIMAL_DIGITS", SQL_SMALLINT, SQL_NULLABLE, 0}, {u"PSEUDO_COLUMN", SQL_SMALLINT, SQL_NULLABLE, 0},
};
constexpr uint32_t kSpecialColumnCount = sizeof(kSpecialColumns) / sizeof(kSpecialColumns[0]);

// A plain integer field cannot say NULL, so the lowest value of its type stands for it.
// applyColumnTypes stores these two and getData turns them back into NULL; a real value equal to
// one of them would be returned as NULL too.
constexpr int32_t kNullSize = INT32_MIN;
constexpr int16_t kNullDigits = INT16_MIN;
// WORKAROUNDS: work SQLSpecialColumns out from SQLStatistics and SQLColumns.
constexpr uint32_t kLocalSpecialColumns = 512;

// Where a call that is still pending picks up again. Zero is left out because specialColumnsImpl
// uses it for a call that starts fresh.
enum : uint32_t { ResumeQuery = 1, ResumeFetch = 2, ResumeStatistics = 3, ResumeColumns = 4 };

// One result row, also used as a candidate while the result is worked out locally. In that use a
// null typeName means the column's type has not been found, and a null columnName means the
// candidate is ruled out; keepOneIndex deletes both kinds.
class SpecialColumnRow : public RtObject {
 public:
  ~SpecialColumnRow() override {
    ramFree(indexName);
    ramFree(columnName);
    ramFree(typeName);
  }
  // Set only by collectIndexColumns, to group the columns of one index. getData never returns it,
  // and rows read from the server leave it null.
  char16_t* indexName = nullptr;
  int16_t scope = 0;
  char16_t* columnName = nullptr;
  int16_t dataType = 0;
  char16_t* typeName = nullptr;
  int32_t columnSize = 0;
  int32_t bufferLength = 0;
  int16_t decimalDigits = 0;
  int16_t pseudoColumn = 0;
};

// Holds the call's arguments beside its rows, so that runQuery and a resumed call find them again.
// The statement's catalog stack owns the set once it has been pushed, and the destructor frees the
// three names.
class SpecialColumnsResultSet : public CatalogResultSet {
 public:
  explicit SpecialColumnsResultSet(BaseStatement* owner)
      : CatalogResultSet(owner, CatalogSpecialColumns, kSpecialColumns, kSpecialColumnCount) {}
  ~SpecialColumnsResultSet() override {
    ramFree(catalogName);
    ramFree(schemaName);
    ramFree(tableName);
  }

  int runQuery() override;
  int readRow(RtObject** row) override;
  int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override;
  // The index counts from 0, unlike the base class's rowCursor, which counts from 1. The cast
  // holds because the only rows added to this set are SpecialColumnRow objects.
  SpecialColumnRow* candidate(uint32_t index) const { return static_cast<SpecialColumnRow*>(rows.objectAt(index)); }

  char16_t* catalogName = nullptr;
  char16_t* schemaName = nullptr;
  char16_t* tableName = nullptr;
  SQLUSMALLINT identifierType = 0;
  SQLUSMALLINT scope = 0;
  SQLUSMALLINT nullable = 0;
  // Cleared before every query, so an answer from an earlier run cannot decide the path of this
  // one.
  int computeLocally = 0;  // the driver's query asked the framework to work it out
};

// The query takes non-const SQLWCHAR pointers, while the names are held as char16_t; only the
// pointer type changes, no text is copied.
SQLWCHAR* wire(const char16_t* text) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text)); }

// A statement without a connection or environment counts as not ODBC 2, so its date types keep
// their ODBC 3 codes.
bool odbc2Application(const BaseStatement* statement) {
  const BaseConnection* connection = statement->connection;
  return connection != nullptr && connection->environment != nullptr && connection->environment->odbc2();
}

// Sends the normalized names kept in the set rather than the caller's pointers. They are passed as
// null-terminated text, hence SQL_NTS for each length.
int SpecialColumnsResultSet::runQuery() {
  computeLocally = 0;
  return statement->querySpecialColumns(identifierType, wire(catalogName), SQL_NTS, wire(schemaName), SQL_NTS,
                                        wire(tableName), SQL_NTS, scope, nullable, &computeLocally);
}

// Builds one row from the current server row. *out stays null until every column has been read,
// and a failed read deletes the partly filled row, so the caller never has to clean up after an
// error.
int SpecialColumnsResultSet::readRow(RtObject** out) {
  *out = nullptr;
  auto* row = new SpecialColumnRow();
  if (row == nullptr) return 1;
  if (statement->readCatalogColumn(1, &row->scope) != 0 || statement->readCatalogColumn(2, &row->columnName) != 0 ||
      statement->readCatalogColumn(3, &row->dataType) != 0 || statement->readCatalogColumn(4, &row->typeName) != 0 ||
      statement->readCatalogColumn(5, &row->columnSize) != 0 ||
      statement->readCatalogColumn(6, &row->bufferLength) != 0 ||
      statement->readCatalogColumn(7, &row->decimalDigits) != 0 ||
      statement->readCatalogColumn(8, &row->pseudoColumn) != 0) {
    delete row;
    return 1;
  }
  // ODBC 2 applications know the older date and time codes. The three ODBC 3 codes are
  // consecutive, so one subtraction maps them all: 91 - (91 - 9) = 9, 92 becomes 10 and 93 becomes
  // 11.
  if (odbc2Application(statement) && row->dataType >= SQL_TYPE_DATE && row->dataType <= SQL_TYPE_TIMESTAMP)
    row->dataType = static_cast<int16_t>(row->dataType - (SQL_TYPE_DATE - SQL_DATE));
  *out = row;
  return 0;
}

// Returns one column of the row under the cursor through the base class's return helpers. Before
// the first fetch and past the last row there is no current row, which is reported as state 24000.
int SpecialColumnsResultSet::getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  const auto* row = static_cast<const SpecialColumnRow*>(currentRow());
  if (row == nullptr) {
    raiseState(RT_STATE_24000);
    return 1;
  }
  switch (column) {
    case 1:
      return returnInt16(row->scope, cType, buffer);
    case 2:
      return returnText(row->columnName, cType, buffer);
    case 3:
      return returnInt16(row->dataType, cType, buffer);
    case 4:
      return returnText(row->typeName, cType, buffer);
    case 5:
      return row->columnSize == kNullSize ? returnNull(cType, buffer) : returnInt32(row->columnSize, cType, buffer);
    case 6:
      return row->bufferLength == kNullSize ? returnNull(cType, buffer)
                                            : returnInt32(row->bufferLength, cType, buffer);
    case 7:
      return row->decimalDigits == kNullDigits ? returnNull(cType, buffer)
                                               : returnInt16(row->decimalDigits, cType, buffer);
    case 8:
      return returnInt16(row->pseudoColumn, cType, buffer);
    default:
      return returnNull(cType, buffer);
  }
}

// Takes the newest state off the statement's resume stack. On an empty stack it returns 1 and
// leaves *state alone; specialColumnsImpl then starts again at the query.
int popResume(BaseStatement* statement, uint32_t* state) {
  RtValueArray& stack = statement->resumeStack;
  if (stack.count == 0) return 1;
  *state = stack.valueAt(stack.count - 1);
  stack.removeAt(stack.count - 1);
  return 0;
}

/* Reading the nested results through their own getData, as an application would.  Text is
** read as SQL_C_BINARY, which hands over the value's UTF-16 units as they are: the connection's
** wide code page, which other statements of the connection read meanwhile, is never switched.
** The buffer holds the longest text a catalog row keeps, so no read is cut and no truncation
** warning reaches the application. */
constexpr uint32_t kNestedTextUnits = 255;

class NestedReader {
 public:
  /* A text column: an owned copy in *out (null for NULL).  0, or 1 after a diagnostic. */
  int text(CatalogResultSet* set, SQLUSMALLINT column, char16_t** out) {
    *out = nullptr;
    // 255 units are 510 bytes, room for the 254 characters and terminator that readCatalogText
    // keeps at most.
    char16_t buffer[kNestedTextUnits] = {};
    SQLLEN length = 0;
    BaseOutputBuffer target(buffer, static_cast<SQLLEN>(sizeof buffer), &length);
    if (set->getData(column, SQL_C_BINARY, &target) != 0) return 1;
    if (length == SQL_NULL_DATA) return 0;
    // The length comes back in bytes: a name of 12 characters gives 24, hence 12 units. The two
    // checks below keep the count inside the buffer before it is used to copy.
    SQLLEN units = length / 2;
    if (units < 0) units = 0;
    if (units > static_cast<SQLLEN>(kNestedTextUnits)) units = kNestedTextUnits;
    *out = ramDupW(buffer, static_cast<size_t>(units));
    return *out == nullptr ? 1 : 0;
  }
  /* A number column; *isNull set for NULL (value then untouched). */
  int number16(CatalogResultSet* set, SQLUSMALLINT column, int16_t* value, bool* isNull) {
    // Read into a local first, so that a NULL leaves the caller's value, and with it the caller's
    // default, as it was.
    SQLSMALLINT read = 0;
    SQLLEN length = 0;
    BaseOutputBuffer target(&read, static_cast<SQLLEN>(sizeof read), &length);
    if (set->getData(column, SQL_C_SSHORT, &target) != 0) return 1;
    *isNull = length == SQL_NULL_DATA;
    if (!*isNull) *value = read;
    return 0;
  }
  int number32(CatalogResultSet* set, SQLUSMALLINT column, int32_t* value, bool* isNull) {
    SQLINTEGER read = 0;
    SQLLEN length = 0;
    BaseOutputBuffer target(&read, static_cast<SQLLEN>(sizeof read), &length);
    if (set->getData(column, SQL_C_SLONG, &target) != 0) return 1;
    *isNull = length == SQL_NULL_DATA;
    if (!*isNull) *value = read;
    return 0;
  }
};

// Exact comparison unit by unit, so "ID" and "id" differ, and "AB" against "ABC" stops at the
// terminator and is unequal. A null pointer equals only another null pointer, not an empty string.
bool sameText(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

/* The unique indexes' columns as candidates (SCOPE session, index name, column name), read from
** the nested SQLStatistics result on top of the stack, which then goes.  0, or 1. */
int collectIndexColumns(BaseStatement* statement, SpecialColumnsResultSet* set) {
  CatalogResultSet* statistics = statement->catalogTop();
  // If no nested result was pushed, the top is this call's own set. Going on would read that set
  // as statistics, and the pop at the end would delete it.
  if (statistics == nullptr || statistics == set) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  NestedReader reader;
  for (;;) {
    int atEnd = 0;
    if (statistics->fetchNext(&atEnd) != 0) return 1;
    if (atEnd != 0) break;
    char16_t* indexName = nullptr;
    if (reader.text(statistics, 6, &indexName) != 0) return 1;
    if (indexName == nullptr) continue;  // the table's own statistics row
    auto* row = new SpecialColumnRow();
    if (row == nullptr) {
      ramFree(indexName);
      return 1;
    }
    // From here the row owns the name, so deleting the row frees it; before this point it has to
    // be freed by hand.
    row->indexName = indexName;
    // Session is the widest of the ODBC scopes, so it satisfies whichever scope the application
    // asked for.
    row->scope = SQL_SCOPE_SESSION;
    if (reader.text(statistics, 9, &row->columnName) != 0) {
      delete row;
      return 1;
    }
    // appendRow deletes the row itself when it fails; deleting it here as well would free it
    // twice.
    if (set->appendRow(row) != 0) return 1;
  }
  // Deletes the statistics set and gives this result its own descriptor and column count back. The
  // SQLColumns result can then be pushed directly above it.
  statement->popCatalogResult();
  return 0;
}

/* Types and sizes of the candidates from the nested SQLColumns result on top of the stack; an
** index with a nullable column is dropped unless nullable columns are allowed.  0, or 1. */
int applyColumnTypes(BaseStatement* statement, SpecialColumnsResultSet* set) {
  CatalogResultSet* described = statement->catalogTop();
  if (described == nullptr || described == set) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  NestedReader reader;
  for (;;) {
    int atEnd = 0;
    if (described->fetchNext(&atEnd) != 0) return 1;
    if (atEnd != 0) break;
    char16_t* columnName = nullptr;
    if (reader.text(described, 4, &columnName) != 0) return 1;
    // The holders own the two copies, so the early returns and the continue below need no ramFree.
    RamHolder<char16_t> nameHolder(columnName);
    char16_t* typeName = nullptr;
    if (reader.text(described, 6, &typeName) != 0) return 1;
    RamHolder<char16_t> typeHolder(typeName);
    int16_t dataType = 0;
    int16_t digits = 0;
    int16_t columnNullable = 0;
    int32_t size = 0;
    int32_t octets = 0;
    bool isNull = false;
    // The NULL flag is not looked at for the data type, nor for the nullable column further down:
    // a NULL there leaves the 0 set above.
    if (reader.number16(described, 5, &dataType, &isNull) != 0) return 1;
    if (reader.number16(described, 9, &digits, &isNull) != 0) return 1;
    if (isNull) digits = kNullDigits;
    if (reader.number16(described, 11, &columnNullable, &isNull) != 0) return 1;
    if (reader.number32(described, 7, &size, &isNull) != 0) return 1;
    if (isNull) size = kNullSize;
    if (reader.number32(described, 8, &octets, &isNull) != 0) return 1;
    if (isNull) octets = kNullSize;
    if (columnName == nullptr) continue;

    // Runs through all candidates without stopping at a match, since one column may belong to
    // several unique indexes and each needs its own copy of the type.
    for (uint32_t i = 0; i < set->rows.count; ++i) {
      SpecialColumnRow* row = set->candidate(i);
      if (row->columnName == nullptr || !sameText(row->columnName, columnName)) continue;
      char16_t* copy = nullptr;
      if (typeName != nullptr) {
        copy = ramStrDupW(typeName);
        if (copy == nullptr) return 1;
      }
      // Releases the name from an earlier match, in case the nested result describes the same
      // column name twice.
      ramFree(row->typeName);
      row->typeName = copy;
      row->dataType = dataType;
      row->columnSize = size;
      row->bufferLength = octets;
      row->decimalDigits = digits;
      row->pseudoColumn = SQL_PC_NOT_PSEUDO;
      // Unknown nullability counts as nullable, because anything but SQL_NO_NULLS rules the index
      // out. For an index on A and B where only B is nullable, both rows lose their columnName,
      // and keepOneIndex later removes them.
      if (set->nullable != SQL_NULLABLE && columnNullable != SQL_NO_NULLS) {
        // A nullable column rules its whole index out.
        const char16_t* index = row->indexName;
        // The rows are only marked here. Deleting them would shift the array under the outer loop,
        // and index points into one of them.
        for (uint32_t j = 0; j < set->rows.count; ++j) {
          SpecialColumnRow* other = set->candidate(j);
          if (other != row && sameText(other->indexName, index)) {
            ramFree(other->columnName);
            other->columnName = nullptr;
          }
        }
        ramFree(row->columnName);
        row->columnName = nullptr;
      }
    }
  }
  statement->popCatalogResult();
  return 0;
}

/* Keeps the columns of the first index whose candidates were all found, in their order. */
void keepOneIndex(SpecialColumnsResultSet* set) {
  // Borrowed from a row, not copied. If no candidate qualifies it stays null, and the loop below
  // then empties the set, giving an empty result instead of an error.
  const char16_t* chosen = nullptr;
  for (uint32_t i = 0; i < set->rows.count && chosen == nullptr; ++i) {
    const SpecialColumnRow* row = set->candidate(i);
    if (row->typeName != nullptr && row->columnName != nullptr) chosen = row->indexName;
  }
  // The chosen name lives in a row that stays; compare before deleting anything else.
  for (uint32_t i = set->rows.count; i-- > 0;) {
    // Going from the last row to the first keeps the indexes still to be visited valid after a
    // deletion, and leaves the surviving rows in their order.
    const SpecialColumnRow* row = set->candidate(i);
    if (row->typeName == nullptr || row->columnName == nullptr || chosen == nullptr ||
        !sameText(row->indexName, chosen))
      set->rows.deleteAt(i);
  }
}

// Unpacks the arguments by position, so the indexes must follow the order in which specialColumns
// adds them: scalar 0 is the identifier type, 1 the scope, 2 the nullable option.
int specialFamily(BaseStatement* statement, const CatalogCallArgs& args) {
  return statement->specialColumnsImpl(args.scalar[0], args.text[0], args.length[0], args.text[1], args.length[1],
                                       args.text[2], args.length[2], args.scalar[1], args.scalar[2]);
}

/* The family's own set: the bottom of the catalog stack. */
SpecialColumnsResultSet* bottomSet(BaseStatement* statement) {
  // While a nested result is open, the top of the stack is not this family's set. The catalogId
  // check makes the downcast valid; a stack with another family at the bottom gives null.
  CatalogResultSet* set = statement->catalogTop();
  while (set != nullptr && set->next != nullptr) set = set->next;
  return set != nullptr && set->catalogId == CatalogSpecialColumns ? static_cast<SpecialColumnsResultSet*>(set)
                                                                   : nullptr;
}

}  // namespace

SQLRETURN BaseStatement::specialColumns(SQLUSMALLINT identifierType, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                        SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                        SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  CatalogCallArgs args;
  args.addText(catalog, catalogLength);
  args.addText(schema, schemaLength);
  args.addText(table, tableLength);
  args.addScalar(identifierType);
  args.addScalar(scope);
  args.addScalar(nullable);
  return runCatalogEntry(SQL_API_SQLSPECIALCOLUMNS, &args, 1, specialFamily);
}

// Runs or resumes the call. A fresh call pushes a set and then either copies the server's rows
// into it or works them out from nested SQLStatistics and SQLColumns results. Whenever a step
// leaves OpResume set, the function records where it stood and returns; the next entry finds the
// same set again and continues from that step.
int BaseStatement::specialColumnsImpl(SQLUSMALLINT identifierType, SQLWCHAR* catalog, SQLSMALLINT catalogLength,
                                      SQLWCHAR* schema, SQLSMALLINT schemaLength, SQLWCHAR* table,
                                      SQLSMALLINT tableLength, SQLUSMALLINT scope, SQLUSMALLINT nullable) {
  SpecialColumnsResultSet* set = nullptr;
  uint32_t resume = 0;
  if ((operationFlags & OpResume) != 0 && (set = bottomSet(this)) != nullptr) {
    if (popResume(this, &resume) != 0) resume = ResumeQuery;
  } else {
    if (table == nullptr) {
      raiseState(RT_STATE_HY009);
      return 1;
    }
    set = new SpecialColumnsResultSet(this);
    if (set == nullptr) return 1;
    // pushCatalogResult deletes the set if it fails. Once it succeeds the statement owns the set,
    // which is why the error returns below do not delete it.
    if (pushCatalogResult(set) != 0) return 1;
    if (normalizeCatalogArg(catalog, catalogLength, CatalogArgCatalog, &set->catalogName, nullptr) != 0) return 1;
    if (normalizeCatalogArg(schema, schemaLength, CatalogArgSchema, &set->schemaName, nullptr) != 0) return 1;
    if (normalizeCatalogArg(table, tableLength, CatalogArgTable, &set->tableName, nullptr) != 0) return 1;
    // Kept in the set because a resumed call skips this branch and reads them from there.
    set->identifierType = identifierType;
    set->scope = scope;
    set->nullable = nullable;
    if (describeCatalogColumns(kSpecialColumnCount, kSpecialColumns, 0) != 0) return 1;
  }

  // Either state shows that the local path had already been chosen, perhaps by the driver's query.
  // Asking again would run that query a second time.
  bool local = resume == ResumeStatistics || resume == ResumeColumns;
  if (!local) {
    local = (connection->workarounds & kLocalSpecialColumns) != 0;
    if (!local) {
      if (resume != ResumeFetch) {
        if (set->runQuery() != 0) return 1;
        // Must come before computeLocally is looked at: a query still pending has not given its
        // answer yet.
        if ((operationFlags & OpResume) != 0) return pushResumeState(ResumeQuery);
        local = set->computeLocally != 0;
        if (!local && afterCatalogQuery() != 0) return 1;
      }
    }
    if (!local) {
      for (;;) {
        int atEnd = 0;
        if (fetchNextRow(&atEnd) != 0) return 1;
        // Tested before atEnd, since a pending fetch has delivered neither a row nor the end. Rows
        // already appended stay in the set, and ResumeFetch continues without running the query
        // again.
        if ((operationFlags & OpResume) != 0) return pushResumeState(ResumeFetch);
        if (atEnd != 0) break;
        RtObject* row = nullptr;
        if (set->readRow(&row) != 0) return 1;
        if (set->appendRow(row) != 0) return 1;
      }
      if (closeCatalogQuery() != 0) return 1;
      markCatalogTextColumns();
      return afterCatalogQuery();
    }
  }

  // Worked out here.  A row version has no unique index to come from: the result stays empty.
  if (set->identifierType == SQL_BEST_ROWID) {
    // When resuming at the columns step, the candidates are already in the set and the statistics
    // result is gone; collecting again would add every candidate twice.
    if (resume != ResumeColumns) {
      if (statisticsImpl(catalog, catalogLength, schema, schemaLength, table, tableLength, SQL_INDEX_UNIQUE, 0) != 0)
        return 1;
      if ((operationFlags & OpResume) != 0) return pushResumeState(ResumeStatistics);
      if (collectIndexColumns(this, set) != 0) return 1;
    }
    // Without a unique index there is nothing to look up, so SQLColumns is not run and the result
    // stays empty.
    if (set->rows.count != 0) {
      if (columnsImpl(catalog, catalogLength, schema, schemaLength, table, tableLength, nullptr, 0) != 0) return 1;
      if ((operationFlags & OpResume) != 0) return pushResumeState(ResumeColumns);
      if (applyColumnTypes(this, set) != 0) return 1;
      keepOneIndex(set);
    }
  }
  markCatalogTextColumns();
  return afterCatalogQuery();
}
