/*
** catprivileges: SQLTablePrivileges and SQLColumnPrivileges over the catalog machinery.
**
** Both keep the server's rows in the server's order and add two fix-ups of their own: a privilege
** the server reports as "ALL" becomes the individual privileges (each expansion directly after
** the row it came from), and for columns a grant to the table's owner is shown as granted by the
** system.  The expansions copy the texts of the row they came from instead of reading the server
** columns a second time: the values are the same, and a driver need not be able to read a column
** of a fetched row twice.
*/
#include "framework/basestmt.h"
#include "framework/catalog.h"
#include "hxutilw/basediag.h"
#include "ram/ramalloc.h"

namespace {

// The order matters beyond display: text[i] of a row is column i + 1, and readRow reaches schema,
// table and privilege by the fixed indexes 1, 2 and 5. Moving an entry means changing those
// indexes too.
const CatalogColumnDef kTablePrivilegeColumns[] = {
    {u"TABLE_CAT", SQL_VARCHAR, SQL_NULLABLE, 128},  {u"TABLE_SCHEM", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"TABLE_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128}, {u"GRANTOR", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"GRANTEE", SQL_VARCHAR, SQL_NO_NULLS, 128},    {u"PRIVILEGE", SQL_VARCHAR, SQL_NO_NULLS, 128},
    {u"IS_GRANTABLE", SQL_VARCHAR, SQL_NULLABLE, 3},
};
constexpr uint32_t kTablePrivilegeColumnCount = 7;

// COLUMN_NAME takes index 3 here, so grantor, grantee and privilege lie one further on than in the
// table layout: 4, 5 and 6 instead of 3, 4 and 5.
const CatalogColumnDef kColumnPrivilegeColumns[] = {
    {u"TABLE_CAT", SQL_VARCHAR, SQL_NULLABLE, 128},   {u"TABLE_SCHEM", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"TABLE_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},  {u"COLUMN_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},
    {u"GRANTOR", SQL_VARCHAR, SQL_NULLABLE, 128},     {u"GRANTEE", SQL_VARCHAR, SQL_NO_NULLS, 128},
    {u"PRIVILEGE", SQL_VARCHAR, SQL_NO_NULLS, 128},   {u"IS_GRANTABLE", SQL_VARCHAR, SQL_NULLABLE, 3},
};
constexpr uint32_t kColumnPrivilegeColumnCount = 8;

static_assert(sizeof(kTablePrivilegeColumns) / sizeof(kTablePrivilegeColumns[0]) == kTablePrivilegeColumnCount);
static_assert(sizeof(kColumnPrivilegeColumns) / sizeof(kColumnPrivilegeColumns[0]) == kColumnPrivilegeColumnCount);

// NULL equals nothing here, not even another NULL, so a row with a NULL schema is never taken for
// a grant to the owner. The loop ends at the first difference or at the end of a; the last
// comparison is then true only when both texts end together.
bool sameText(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

/* One privilege row: its texts in column order (null = NULL), all owned. */
template <uint32_t N>
class PrivilegeRow : public RtObject {
 public:
  ~PrivilegeRow() override {
    for (char16_t* t : text) ramFree(t);
  }
  /* A row with the same texts as this one but privilege; null after HY001. */
  PrivilegeRow* copyWith(uint32_t privilegeIndex, const char16_t* privilege) const {
    PrivilegeRow* copy = new PrivilegeRow;
    if (copy == nullptr) return nullptr;
    for (uint32_t i = 0; i < N; ++i) {
      // The new privilege is duplicated like the other texts, so a literal may be passed and each
      // row frees only its own memory. A NULL column stays null in the copy and is not mistaken
      // for a failed allocation.
      const char16_t* from = i == privilegeIndex ? privilege : text[i];
      if (from == nullptr) continue;
      copy->text[i] = ramStrDupW(from);
      if (copy->text[i] == nullptr) {
        delete copy;
        return nullptr;
      }
    }
    return copy;
  }
  /* Reads server columns 1..N into the texts.  0, or 1 after a diagnostic. */
  int read(BaseStatement* statement) {
    for (uint32_t i = 0; i < N; ++i)
      if (statement->readCatalogColumn(static_cast<SQLUSMALLINT>(i + 1), &text[i]) != 0) return 1;
    return 0;
  }
  // Starts all null so that a row given up halfway, by read or by copyWith, can be deleted without
  // meeting a stray pointer.
  char16_t* text[N] = {};
};

using TablePrivilegeRow = PrivilegeRow<kTablePrivilegeColumnCount>;
using ColumnPrivilegeRow = PrivilegeRow<kColumnPrivilegeColumnCount>;

/* The privileges "ALL" stands for, after the first ("SELECT") that replaces it in place. */
const char16_t* const kAllTableExtra[] = {u"INSERT", u"UPDATE", u"REFERENCES", u"DELETE"};
const char16_t* const kAllColumnExtra[] = {u"INSERT", u"UPDATE", u"REFERENCES"};

/* Appends row (or its expansion when its privilege is "ALL") to set.  0, or 1 after HY001. */
template <uint32_t N, size_t E>
int appendExpanded(CatalogResultSet* set, PrivilegeRow<N>* row, uint32_t privilegeIndex,
                   const char16_t* const (&extra)[E]) {
  // Only the exact text ALL is expanded; anything else, a NULL privilege included, goes in as one
  // row. For a table, ALL gives five rows in this order: SELECT, INSERT, UPDATE, REFERENCES,
  // DELETE. For a column it gives four, without DELETE.
  if (!sameText(row->text[privilegeIndex], u"ALL")) return set->appendRow(row);
  // The new text is made before the old one is freed, so the row is still whole if it has to be
  // deleted.
  char16_t* select = ramStrDupW(u"SELECT");
  if (select == nullptr) {
    delete row;
    return 1;
  }
  ramFree(row->text[privilegeIndex]);
  row->text[privilegeIndex] = select;
  if (set->appendRow(row) != 0) return 1;
  // row is still read after appendRow has taken it, so it must stay alive and unchanged until the
  // last copy is made. When a copy fails, the rows appended before it are not taken back here.
  for (const char16_t* privilege : extra) {
    PrivilegeRow<N>* copy = row->copyWith(privilegeIndex, privilege);
    if (copy == nullptr || set->appendRow(copy) != 0) return 1;
  }
  return 0;
}

template <uint32_t N>
int privilegeData(CatalogResultSet* set, SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  // The cast is unchecked, so N must be the row width of the very set passed in. The range test
  // has to come before the index: column 0 would otherwise reach text[-1].
  const auto* row = static_cast<const PrivilegeRow<N>*>(set->currentRow());
  if (row == nullptr || column < 1 || column > N) return set->returnNull(cType, buffer);
  return set->returnText(row->text[column - 1], cType, buffer);
}

// runQuery sends the plain catalog and the patterns for schema and table; readRow then tests the
// server's rows against the same two patterns, so a server that returns too much is still narrowed
// down. The catalog is not tested again.
class TablePrivilegesResultSet : public CatalogResultSet {
 public:
  explicit TablePrivilegesResultSet(BaseStatement* owner)
      : CatalogResultSet(owner, CatalogTablePrivileges, kTablePrivilegeColumns, kTablePrivilegeColumnCount) {}
  ~TablePrivilegesResultSet() override {
    ramFree(catalog);
    ramFree(schema);
    ramFree(table);
    ramFree(schemaPattern);
    ramFree(tablePattern);
  }

  int runQuery() override {
    return statement->queryTablePrivileges(rtSqlW(catalog), SQL_NTS, rtSqlW(schemaPattern), SQL_NTS,
                                           rtSqlW(tablePattern), SQL_NTS);
  }
  int readRow(RtObject** kept) override {
    *kept = nullptr;
    auto* row = new TablePrivilegeRow;
    if (row == nullptr) return 1;
    if (row->read(statement) != 0) {
      delete row;
      return 1;
    }
    // A null pattern, as an omitted argument leaves it, lets the row through. With a schema
    // pattern set, a row whose schema is NULL is dropped, since a null value matches no pattern.
    // Dropping is not an error, hence the 0.
    if (!statement->matchCatalogPattern(row->text[1], schemaPattern, 0) ||
        !statement->matchCatalogPattern(row->text[2], tablePattern, 1)) {
      delete row;
      return 0;
    }
    // kept stays null even for an accepted row: appendExpanded puts the rows into the set itself,
    // as one server row may give several.
    return appendExpanded(this, row, 5, kAllTableExtra);
  }
  int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override {
    return privilegeData<kTablePrivilegeColumnCount>(this, column, cType, buffer);
  }

  char16_t* catalog = nullptr;
  char16_t* schema = nullptr;
  char16_t* table = nullptr;
  char16_t* schemaPattern = nullptr;
  char16_t* tablePattern = nullptr;
};

// Schema and table go to the server as plain names and the rows are not compared with them
// afterwards; only the column is a pattern, sent first and then tested again.
class ColumnPrivilegesResultSet : public CatalogResultSet {
 public:
  explicit ColumnPrivilegesResultSet(BaseStatement* owner)
      : CatalogResultSet(owner, CatalogColumnPrivileges, kColumnPrivilegeColumns, kColumnPrivilegeColumnCount) {}
  ~ColumnPrivilegesResultSet() override {
    ramFree(catalog);
    ramFree(schema);
    ramFree(table);
    ramFree(column);
    ramFree(columnPattern);
  }

  int runQuery() override {
    return statement->queryColumnPrivileges(rtSqlW(catalog), SQL_NTS, rtSqlW(schema), SQL_NTS, rtSqlW(table),
                                            SQL_NTS, rtSqlW(columnPattern), SQL_NTS);
  }
  int readRow(RtObject** kept) override {
    *kept = nullptr;
    auto* row = new ColumnPrivilegeRow;
    if (row == nullptr) return 1;
    if (row->read(statement) != 0) {
      delete row;
      return 1;
    }
    if (!statement->matchCatalogPattern(row->text[3], columnPattern, 0)) {
      delete row;
      return 0;
    }
    // A grant whose grantee owns the table is the system's own.
    if (sameText(row->text[1], row->text[5])) {
      // With schema APP and grantee APP the grantor becomes _SYSTEM, whatever the server sent; App
      // and APP count as different. This has to come before appendExpanded, because the expansions
      // copy their grantor from this row.
      char16_t* system = ramStrDupW(u"_SYSTEM");
      if (system == nullptr) {
        delete row;
        return 1;
      }
      ramFree(row->text[4]);
      row->text[4] = system;
    }
    return appendExpanded(this, row, 6, kAllColumnExtra);
  }
  // The parameter is col because one called column would hide the member of that name.
  int getData(SQLUSMALLINT col, SQLSMALLINT cType, BaseOutputBuffer* buffer) override {
    return privilegeData<kColumnPrivilegeColumnCount>(this, col, cType, buffer);
  }

  char16_t* catalog = nullptr;
  char16_t* schema = nullptr;
  char16_t* table = nullptr;
  char16_t* column = nullptr;
  char16_t* columnPattern = nullptr;
};

int runTablePrivileges(BaseStatement* s, const CatalogCallArgs& a) {
  return s->tablePrivilegesImpl(a.text[0], a.length[0], a.text[1], a.length[1], a.text[2], a.length[2]);
}

int runColumnPrivileges(BaseStatement* s, const CatalogCallArgs& a) {
  return s->columnPrivilegesImpl(a.text[0], a.length[0], a.text[1], a.length[1], a.text[2], a.length[2],
                                 a.text[3], a.length[3]);
}

}  // namespace

// Only packs the arguments: runCatalogEntry is given runTablePrivileges, which unpacks them by the
// order of the addText calls and passes them to tablePrivilegesImpl.
SQLRETURN BaseStatement::tablePrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                         SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength) {
  CatalogCallArgs args;
  args.addText(catalog, catalogLength);
  args.addText(schema, schemaLength);
  args.addText(table, tableLength);
  return runCatalogEntry(SQL_API_SQLTABLEPRIVILEGES, &args, 0, runTablePrivileges);
}

SQLRETURN BaseStatement::columnPrivileges(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                          SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                          SQLWCHAR* column, SQLSMALLINT columnLength) {
  CatalogCallArgs args;
  args.addText(catalog, catalogLength);
  args.addText(schema, schemaLength);
  args.addText(table, tableLength);
  args.addText(column, columnLength);
  return runCatalogEntry(SQL_API_SQLCOLUMNPRIVILEGES, &args, 1, runColumnPrivileges);
}

int BaseStatement::tablePrivilegesImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                       SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength) {
  // A resumed call goes on with the set its first pass pushed; a new set would start again without
  // the rows already read.
  if ((operationFlags & OpResume) != 0) return runCatalogQuery(catalogTop());
  auto* set = new TablePrivilegesResultSet(this);
  if (set == nullptr || pushCatalogResult(set) != 0) return 1;
  // The set is pushed before its arguments are worked out, so the error returns from here on do
  // not delete it. The null pattern slot makes the catalog a plain name.
  if (normalizeCatalogArg(catalog, catalogLength, CatalogArgCatalog, &set->catalog, nullptr) != 0 ||
      normalizeCatalogArg(schema, schemaLength, CatalogArgSchema, &set->schema, &set->schemaPattern) != 0 ||
      normalizeCatalogArg(table, tableLength, CatalogArgTable, &set->table, &set->tablePattern) != 0)
    return 1;
  if (describeCatalogColumns(kTablePrivilegeColumnCount, kTablePrivilegeColumns, 0) != 0) return 1;
  return runCatalogQuery(set);
}

int BaseStatement::columnPrivilegesImpl(SQLWCHAR* catalog, SQLSMALLINT catalogLength, SQLWCHAR* schema,
                                        SQLSMALLINT schemaLength, SQLWCHAR* table, SQLSMALLINT tableLength,
                                        SQLWCHAR* column, SQLSMALLINT columnLength) {
  if ((operationFlags & OpResume) != 0) return runCatalogQuery(catalogTop());
  // The table is required here, a test tablePrivilegesImpl does not make. It stands before the set
  // is created, so a refused call pushes nothing.
  if (table == nullptr) {
    raiseState(RT_STATE_HY009);
    return 1;
  }
  auto* set = new ColumnPrivilegesResultSet(this);
  if (set == nullptr || pushCatalogResult(set) != 0) return 1;
  if (normalizeCatalogArg(catalog, catalogLength, CatalogArgCatalog, &set->catalog, nullptr) != 0 ||
      normalizeCatalogArg(schema, schemaLength, CatalogArgSchema, &set->schema, nullptr) != 0 ||
      normalizeCatalogArg(table, tableLength, CatalogArgTable, &set->table, nullptr) != 0 ||
      normalizeCatalogArg(column, columnLength, CatalogArgColumn, &set->column, &set->columnPattern) != 0)
    return 1;
  if (describeCatalogColumns(kColumnPrivilegeColumnCount, kColumnPrivilegeColumns, 0) != 0) return 1;
  return runCatalogQuery(set);
}
