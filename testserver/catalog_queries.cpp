// Catalog requests as SQLite queries (catalog_queries.h).
#include "catalog_queries.h"

#include <cctype>

#include "catalog_types.h"

namespace crvtestsrv {
namespace {

// ODBC's numbers for what the rows say.
constexpr int64_t kBestRowId = 1;  // SQL_BEST_ROWID (SQL_ROWVER, 2, has no columns here)
constexpr int64_t kIndexAll = 1;   // SQL_INDEX_ALL; SQL_INDEX_UNIQUE is 0

// Query texts are put together by appending (never `literal + string`, whose insert GCC's
// optimiser misreads as an overlapping copy).
template <typename... Parts>
std::string cat(const Parts&... parts) {
  // The result is built in a single string by a fold over the comma operator, which appends the
  // parts from left to right.
  std::string out;
  (out.append(parts), ...);
  return out;
}

// Numbered parameters let one argument appear several times in a query while it is bound once:
// likeName writes ?3 twice for the same table pattern.
std::string p(int n) { return cat("?", std::to_string(n)); }

// Parameter n as a pattern on a name column, or as a plain name.
std::string likeName(const char* column, int n) {
  // A null argument lets all names pass. An empty one is not null, so it matches only an empty
  // name. likeName("m.name", 3) gives (?3 IS NULL OR m.name LIKE ?3 ESCAPE '\'), and the outer
  // parentheses keep the OR together when more conditions are joined with AND.
  return cat("(", p(n), " IS NULL OR ", column, " LIKE ", p(n), " ESCAPE '\\')");
}
std::string isName(const char* column, int n) {
  // Equality instead of LIKE makes % and _ ordinary characters here: T_1 finds t_1 but not TX1.
  return cat("(", p(n), " IS NULL OR ", column, " = ", p(n), " COLLATE NOCASE)");
}

// This is also true for an empty text, but namesOne has dealt with that case before it asks.
bool allPercent(const std::string& text) { return text.find_first_not_of('%') == std::string::npos; }

// Whether a catalog or schema argument names one: every object here has neither, so such an
// argument selects nothing.  Absent, empty ("without one") and a pattern of `%` alone select all.
bool namesOne(const CatalogArg& arg, bool pattern) {
  if (arg.null || arg.text.empty()) return false;
  // A lone % selects all only where the argument is a pattern. Where it is a plain name it counts
  // as naming a catalog called %, and the query then lists nothing.
  return !(pattern && allPercent(arg.text));
}

// " AND 0" when a catalog or schema argument leaves nothing to list.
std::string unlessNamed(std::initializer_list<std::pair<const CatalogArg*, bool>> scopes) {
  // The decision falls while the query is built, so the argument's text stays out of the SQL. The
  // returned piece is appended to a WHERE condition, and any OR in that condition needs its own
  // parentheses, or AND 0 would cover just its last part.
  for (const auto& scope : scopes)
    if (namesOne(*scope.first, scope.second)) return " AND 0";
  return "";
}

// Needs a sqlite_schema row under the alias m. The underscore is escaped because LIKE would
// otherwise take it for any character and count a table named sqlitex as a system table.
// tablesQuery uses this text for both the output column and the filter, so the two agree.
const char kTableTypes[] =
    "CASE WHEN m.type = 'view' THEN 'VIEW' WHEN m.name LIKE 'sqlite\\_%' ESCAPE '\\' THEN 'SYSTEM TABLE'"
    " ELSE 'TABLE' END";

// Whether column c of table m is its rowid under another name (an INTEGER PRIMARY KEY).
const char kRowIdAlias[] =
    "(c.pk = 1 AND upper(c.type) = 'INTEGER' AND (SELECT count(*) FROM pragma_table_info(m.name, 'main') k"
    " WHERE k.pk > 0) = 1 AND (SELECT l.wr FROM pragma_table_list(m.name) l WHERE l.schema = 'main') = 0)";

// The first argument is an SQL expression, not a type name: typeField("type", kFieldColumnSize)
// gives crv_type_info(type, 2), which is worked out for each row. The connection that runs the
// query must have that function registered.
std::string typeField(const char* declared, CatalogTypeField field) {
  return cat("crv_type_info(", declared, ", ", std::to_string(int(field)), ")");
}

// Expects binds to hold the four arguments already, since the type filter is added behind them as
// a fifth parameter.
std::string tablesQuery(const std::vector<CatalogArg>& a, std::vector<SqlValue>& binds) {
  // Empty catalog, schema and table names with the type % ask for the list of table types, not for
  // tables. Empty and null differ here: a null table name with % goes on to the normal query and
  // lists all tables.
  const bool enumeration = !a[0].null && a[0].text.empty() && !a[1].null && a[1].text.empty() && !a[2].null &&
                           a[2].text.empty() && !a[3].null && a[3].text == "%";
  if (enumeration)
    return "SELECT NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, NULL AS TABLE_NAME, column1 AS TABLE_TYPE, NULL AS REMARKS"
           " FROM (VALUES ('SYSTEM TABLE'), ('TABLE'), ('VIEW'))";
  SqlValue types;
  // The client's list stays bound as ?4, but its raw form has quotes and blanks that the instr
  // test cannot match, so the query reads the normalised form from ?5.
  const std::string filter = a[3].null ? std::string() : tableTypeFilter(a[3].text);
  if (!filter.empty()) {
    types.kind = SqlValue::Kind::Text;
    types.bytes = filter;
  }
  // The position in binds sets the parameter number, so nothing may be pushed between the four
  // arguments and this value.
  binds.push_back(types);  // ?5
  // The commas around each type make instr match whole entries. With the filter ",SYSTEM TABLE," a
  // plain table looks for ",TABLE," and is not found, because a blank and not a comma stands
  // before TABLE there.
  return cat("SELECT NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, m.name AS TABLE_NAME, ", kTableTypes,
             " AS TABLE_TYPE, NULL AS REMARKS FROM main.sqlite_schema m WHERE m.type IN ('table', 'view') AND ",
             likeName("m.name", 3), " AND (?5 IS NULL OR instr(?5, ',' || ", kTableTypes, " || ',') > 0)",
             unlessNamed({{&a[0], true}, {&a[1], true}}), " ORDER BY TABLE_TYPE, TABLE_NAME");
}

std::string columnsQuery(const std::vector<CatalogArg>& a) {
  // The inner SELECT works out nullable once per column and the outer one uses it for both
  // NULLABLE and IS_NULLABLE. A rowid alias counts as not nullable even without NOT NULL, since
  // SQLite gives it a value on insert. cid counts from 0, hence the + 1. The catalog is taken as a
  // plain name and the schema as a pattern, so a % has a different effect in the two.
  return cat("SELECT NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, tname AS TABLE_NAME, name AS COLUMN_NAME, ",
             typeField("type", kFieldDataType), " AS DATA_TYPE, ", typeField("type", kFieldTypeName), " AS TYPE_NAME, ",
             typeField("type", kFieldColumnSize), " AS COLUMN_SIZE, ", typeField("type", kFieldBufferLength),
             " AS BUFFER_LENGTH, ", typeField("type", kFieldDecimalDigits), " AS DECIMAL_DIGITS, ",
             typeField("type", kFieldRadix),
             " AS NUM_PREC_RADIX, nullable AS NULLABLE, NULL AS REMARKS, dflt_value AS COLUMN_DEF, ",
             typeField("type", kFieldSqlDataType), " AS SQL_DATA_TYPE, ", typeField("type", kFieldDatetimeSub),
             " AS SQL_DATETIME_SUB, ", typeField("type", kFieldCharOctetLength),
             " AS CHAR_OCTET_LENGTH, cid + 1 AS ORDINAL_POSITION, CASE nullable WHEN 0 THEN 'NO' ELSE 'YES' END AS"
             " IS_NULLABLE FROM (SELECT m.name AS tname, c.cid, c.name, c.type, c.dflt_value, CASE WHEN"
             " c.\"notnull\" <> 0 OR ",
             kRowIdAlias,
             " THEN 0 ELSE 1 END AS nullable FROM main.sqlite_schema m JOIN pragma_table_info(m.name, 'main') c"
             " WHERE m.type IN ('table', 'view') AND ",
             likeName("m.name", 3), " AND ", likeName("c.name", 4), unlessNamed({{&a[0], false}, {&a[1], true}}),
             ") ORDER BY TABLE_NAME, ORDINAL_POSITION");
}

std::string primaryKeyName(const char* table) {
  // SQLite marks the index behind a primary key with origin 'pk'. A table whose INTEGER PRIMARY
  // KEY is its rowid has no such index, so the subquery yields NULL for the key's name.
  return cat("(SELECT i.name FROM pragma_index_list(", table, ", 'main') i WHERE i.origin = 'pk')");
}

std::string primaryKeysQuery(const std::vector<CatalogArg>& a) {
  // pk is 0 for a column outside the key and otherwise its place in the key, so it serves as both
  // filter and KEY_SEQ. PRIMARY KEY (b, a) lists b as 1 and a as 2, whatever their order in the
  // table.
  return cat("SELECT NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, m.name AS TABLE_NAME, c.name AS COLUMN_NAME,"
             " c.pk AS KEY_SEQ, ",
             primaryKeyName("m.name"),
             " AS PK_NAME FROM main.sqlite_schema m JOIN pragma_table_info(m.name, 'main') c"
             " WHERE m.type = 'table' AND c.pk > 0 AND ",
             isName("m.name", 3), unlessNamed({{&a[0], false}, {&a[1], false}}), " ORDER BY TABLE_NAME, KEY_SEQ");
}

std::string ruleOf(const char* column) {
  // The numbers are ODBC's codes for referential actions. SQLite reports a key without a declared
  // action as NO ACTION, which the ELSE turns into 3.
  return cat("CASE upper(", column,
             ") WHEN 'CASCADE' THEN 0 WHEN 'RESTRICT' THEN 1 WHEN 'SET NULL' THEN 2 WHEN 'SET DEFAULT' THEN 4"
             " ELSE 3 END");
}

std::string foreignKeysQuery(const std::vector<CatalogArg>& a) {
  // Listed by the primary-key table's side when only the foreign-key table is named, else by
  // the foreign-key table's, as ODBC orders the two directions.
  const bool byPrimary = a[2].null && !a[5].null;
  // The LEFT JOIN keeps keys whose parent table does not exist; coalesce then shows the name as
  // the foreign key wrote it. When the key names no parent columns, f."to" is NULL and the
  // parent's primary key column at the same place is used: seq 0 takes the column with pk 1. f.id
  // keeps the columns of one key together in the order when a table has several.
  return cat("SELECT NULL AS PKTABLE_CAT, NULL AS PKTABLE_SCHEM, coalesce(t.name, f.\"table\") AS PKTABLE_NAME,"
             " coalesce(f.\"to\", (SELECT k.name FROM pragma_table_info(t.name, 'main') k WHERE k.pk = f.seq + 1))"
             " AS PKCOLUMN_NAME, NULL AS FKTABLE_CAT, NULL AS FKTABLE_SCHEM, m.name AS FKTABLE_NAME, f.\"from\" AS"
             " FKCOLUMN_NAME, f.seq + 1 AS KEY_SEQ, ",
             ruleOf("f.on_update"), " AS UPDATE_RULE, ", ruleOf("f.on_delete"), " AS DELETE_RULE, NULL AS FK_NAME, ",
             primaryKeyName("t.name"),
             " AS PK_NAME, NULL AS DEFERRABILITY FROM main.sqlite_schema m JOIN"
             " pragma_foreign_key_list(m.name, 'main') f LEFT JOIN main.sqlite_schema t ON t.type = 'table' AND"
             " t.name = f.\"table\" COLLATE NOCASE WHERE m.type = 'table' AND ",
             isName("f.\"table\"", 3), " AND ", isName("m.name", 6),
             unlessNamed({{&a[0], false}, {&a[1], false}, {&a[3], false}, {&a[4], false}}),
             byPrimary ? " ORDER BY PKTABLE_NAME, FKTABLE_NAME, f.id, KEY_SEQ" : " ORDER BY FKTABLE_NAME, f.id, KEY_SEQ");
}

std::string statisticsQuery(const std::vector<CatalogArg>& a) {
  // Both halves of the UNION ALL take this same condition, so a table's own row and its index rows
  // are selected alike.
  const std::string table = cat(isName("m.name", 3), unlessNamed({{&a[0], false}, {&a[1], false}}));
  // The first half gives one row of type 0 per table, the second one row of type 3 per index
  // column. part sorts the table row before its indexes and is left out of the outer column list.
  // x.key = 1 drops the extra columns, such as the rowid, that SQLite stores behind the key. If ?4
  // is 0 or null, the comparison with kIndexAll does not hold and only unique indexes remain.
  return cat("SELECT TABLE_CAT, TABLE_SCHEM, TABLE_NAME, NON_UNIQUE, INDEX_QUALIFIER, INDEX_NAME, TYPE,"
             " ORDINAL_POSITION, COLUMN_NAME, ASC_OR_DESC, CARDINALITY, PAGES, FILTER_CONDITION FROM ("
             "SELECT NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, m.name AS TABLE_NAME, NULL AS NON_UNIQUE, NULL AS"
             " INDEX_QUALIFIER, NULL AS INDEX_NAME, 0 AS TYPE, NULL AS ORDINAL_POSITION, NULL AS COLUMN_NAME, NULL AS"
             " ASC_OR_DESC, NULL AS CARDINALITY, NULL AS PAGES, NULL AS FILTER_CONDITION, 0 AS part"
             " FROM main.sqlite_schema m WHERE m.type = 'table' AND ",
             table,
             " UNION ALL SELECT NULL, NULL, m.name, 1 - i.\"unique\", NULL, i.name, 3, x.seqno + 1, x.name,"
             " CASE x.\"desc\" WHEN 0 THEN 'A' ELSE 'D' END, NULL, NULL, NULL, 1 FROM main.sqlite_schema m JOIN"
             " pragma_index_list(m.name, 'main') i JOIN pragma_index_xinfo(i.name, 'main') x WHERE m.type = 'table'"
             " AND x.key = 1 AND (?4 = ",
             std::to_string(kIndexAll), " OR i.\"unique\" = 1) AND ", table,
             ") ORDER BY TABLE_NAME, part, NON_UNIQUE, INDEX_NAME, ORDINAL_POSITION");
}

std::string specialColumnsQuery(const std::vector<CatalogArg>& a) {
  // The best row id: an INTEGER PRIMARY KEY, or the primary key of a table WITHOUT ROWID, for
  // as long as the session lasts; otherwise the rowid itself under the first of its names no
  // column hides, which VACUUM may renumber, so for a transaction.  No column is a row version.
  const std::string table = cat(isName("m.name", 4), unlessNamed({{&a[1], false}, {&a[2], false}}));
  // A table with columns called rowid and _rowid_ falls back to oid. If all three names are taken
  // the CASE gives NULL, and the outer s.name IS NOT NULL drops the row.
  const char* rowIdName =
      "CASE WHEN NOT EXISTS (SELECT 1 FROM pragma_table_info(m.name, 'main') k WHERE k.name = 'rowid' COLLATE NOCASE)"
      " THEN 'rowid' WHEN NOT EXISTS (SELECT 1 FROM pragma_table_info(m.name, 'main') k WHERE k.name = '_rowid_'"
      " COLLATE NOCASE) THEN '_rowid_' WHEN NOT EXISTS (SELECT 1 FROM pragma_table_info(m.name, 'main') k WHERE"
      " k.name = 'oid' COLLATE NOCASE) THEN 'oid' END";
  // wr is 1 for a table WITHOUT ROWID. The schema test keeps a table of the same name in another
  // attached database out of the answer.
  const char* withoutRowId = "(SELECT l.wr FROM pragma_table_list(m.name) l WHERE l.schema = 'main')";
  // The two halves exclude each other: a table goes to the second only when it has a rowid and no
  // alias for it. Scope 2 is the session and 1 the transaction, so a requested minimum of 2 in ?5
  // removes the plain rowid, while null or 0 keeps both. An identifier type other than 1 returns
  // the columns without rows.
  return cat("SELECT s.scope AS SCOPE, s.name AS COLUMN_NAME, ", typeField("s.type", kFieldDataType), " AS DATA_TYPE, ",
             typeField("s.type", kFieldTypeName), " AS TYPE_NAME, ", typeField("s.type", kFieldColumnSize),
             " AS COLUMN_SIZE, ", typeField("s.type", kFieldBufferLength), " AS BUFFER_LENGTH, ",
             typeField("s.type", kFieldDecimalDigits),
             " AS DECIMAL_DIGITS, s.pseudo AS PSEUDO_COLUMN FROM (SELECT 2 AS scope, c.name, c.type, 1 AS pseudo,"
             " m.name AS tname, c.pk AS ord FROM main.sqlite_schema m JOIN pragma_table_info(m.name, 'main') c"
             " WHERE m.type = 'table' AND c.pk > 0 AND (",
             withoutRowId, " = 1 OR ", kRowIdAlias, ") AND ", table, " UNION ALL SELECT 1, ", rowIdName,
             ", 'BIGINT', 2, m.name, 0 FROM main.sqlite_schema m WHERE m.type = 'table' AND ", withoutRowId,
             " = 0 AND NOT EXISTS (SELECT 1 FROM pragma_table_info(m.name, 'main') c WHERE ", kRowIdAlias, ") AND ",
             table, ") s WHERE s.name IS NOT NULL AND ?1 = ", std::to_string(kBestRowId),
             " AND s.scope >= coalesce(?5, 0) ORDER BY s.tname, s.ord");
}

// The requests SQLite has nothing for: their columns and no row.
const char* emptyQuery(int16_t request) {
  // WHERE 0 lets SQLite describe the columns while giving no rows, so the client sees a normal
  // empty result.
  switch (request) {
    case 1:
      return "SELECT NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, NULL AS TABLE_NAME, NULL AS COLUMN_NAME, NULL AS GRANTOR,"
             " NULL AS GRANTEE, NULL AS PRIVILEGE, NULL AS IS_GRANTABLE WHERE 0";
    case 5:
      return "SELECT NULL AS PROCEDURE_CAT, NULL AS PROCEDURE_SCHEM, NULL AS PROCEDURE_NAME, NULL AS COLUMN_NAME,"
             " NULL AS COLUMN_TYPE, NULL AS DATA_TYPE, NULL AS TYPE_NAME, NULL AS COLUMN_SIZE, NULL AS BUFFER_LENGTH,"
             " NULL AS DECIMAL_DIGITS, NULL AS NUM_PREC_RADIX, NULL AS NULLABLE, NULL AS REMARKS, NULL AS COLUMN_DEF,"
             " NULL AS SQL_DATA_TYPE, NULL AS SQL_DATETIME_SUB, NULL AS CHAR_OCTET_LENGTH, NULL AS ORDINAL_POSITION,"
             " NULL AS IS_NULLABLE WHERE 0";
    case 6:
      return "SELECT NULL AS PROCEDURE_CAT, NULL AS PROCEDURE_SCHEM, NULL AS PROCEDURE_NAME, NULL AS NUM_INPUT_PARAMS,"
             " NULL AS NUM_OUTPUT_PARAMS, NULL AS NUM_RESULT_SETS, NULL AS REMARKS, NULL AS PROCEDURE_TYPE WHERE 0";
    case 9:
      return "SELECT NULL AS TABLE_CAT, NULL AS TABLE_SCHEM, NULL AS TABLE_NAME, NULL AS GRANTOR, NULL AS GRANTEE,"
             " NULL AS PRIVILEGE, NULL AS IS_GRANTABLE WHERE 0";
    default: return nullptr;
  }
}

}  // namespace

std::string tableTypeFilter(const std::string& list) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::string filter(1, ',');
  size_t at = 0;
  // The test is <= so that the empty item of an empty list, or after a last comma, is visited and
  // skipped like other empty items. The loop ends when at becomes size + 1.
  while (at <= list.size()) {
    size_t end = list.find(',', at);
    if (end == std::string::npos) end = list.size();
    size_t from = at, to = end;
    // Moving on before the item is examined lets the continue below go straight to the next one.
    at = end + 1;
    while (from < to && blank(list[from])) ++from;
    while (to > from && blank(list[to - 1])) --to;
    // The length test keeps a lone quote from being taken as both the opening and the closing one.
    if (to - from >= 2 && list[from] == '\'' && list[to - 1] == '\'') {
      ++from;
      --to;
    }
    if (from == to) continue;
    // One % among the items lifts the whole restriction, so types gathered before it are dropped
    // too.
    if (to - from == 1 && list[from] == '%') return std::string();
    // The cast is needed because toupper is undefined for the negative values a plain char can
    // have.
    for (size_t i = from; i < to; ++i) filter.push_back(char(std::toupper(static_cast<unsigned char>(list[i]))));
    filter.push_back(',');
  }
  // A filter of just "," means no type was listed. Returned as it is, it would match no table at
  // all.
  return filter.size() > 1 ? filter : std::string();
}

bool catalogQuery(int16_t request, const std::vector<CatalogArg>& args, CatalogQuery& query, std::string& error) {
  const std::vector<CatalogArgKind> kinds = catalogArgKinds(request);
  // The builders index the arguments without a check of their own, up to a[5] for foreign keys, so
  // a list of the wrong length has to stop here.
  if (kinds.empty() || kinds.size() != args.size()) {
    error = "[HYC00] server request " + std::to_string(request) + " is not served";
    return false;
  }
  // Clears what the caller's query held, since leftover binds would shift the parameter numbers.
  query = CatalogQuery{};
  for (size_t i = 0; i < args.size(); ++i) {
    SqlValue value;
    if (!args[i].null) {
      if (kinds[i] == CatalogArgKind::Name) {
        value.kind = SqlValue::Kind::Text;
        value.bytes = args[i].text;
      } else {
        value.kind = SqlValue::Kind::Integer;
        value.integer = args[i].number;
      }
    }
    // Null arguments are pushed as well: without them a later argument would slip to a lower
    // parameter number.
    query.binds.push_back(value);
  }
  switch (request) {
    case 2: query.sql = columnsQuery(args); break;
    case 3: query.sql = foreignKeysQuery(args); break;
    case 4: query.sql = primaryKeysQuery(args); break;
    case 7: query.sql = specialColumnsQuery(args); break;
    case 8: query.sql = statisticsQuery(args); break;
    // Has to run after the loop above, because tablesQuery appends its own parameter to the binds.
    case 10: query.sql = tablesQuery(args, query.binds); break;
    // Only requests 1, 5, 6 and 9 get here, as the kinds check has turned away other numbers.
    // emptyQuery has a text for each of the four; its nullptr must not reach this assignment.
    default: query.sql = emptyQuery(request); break;
  }
  return true;
}

}  // namespace crvtestsrv
