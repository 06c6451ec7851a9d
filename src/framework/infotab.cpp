// infotab: the framework's default information table and the look-up along a chain.
#include <sql.h>
#include <sqlext.h>

#include "framework/baseinfo.h"
#include "framework/fwmsg.h"

namespace {

// Answers an information type with a value and a kind, taken from a chain of tables that ends in
// the built-in defaults. The small helpers build the default rows, each giving its row the kind
// that tells the reader how to take the value. lookupInfoTable walks the caller's tables from the
// nearest on and runs a binary search in each; the first hit wins, then the defaults are tried,
// then the type is reported as not found. The search relies on rows sorted by type, so a new row
// must go in its numeric place.
constexpr InfoEntry num(uint16_t type, uint32_t value) { return fwInfoNumber(type, FW_INFO_U16, value); }
// The value is a set of bits joined with OR: SQL_SCCO_READ_ONLY (1) with SQL_SCCO_OPT_VALUES (8)
// is stored as 9, and 0 means that no bit is set.
constexpr InfoEntry mask(uint16_t type, uint32_t value) { return fwInfoNumber(type, FW_INFO_MASK, value); }
// For numbers that ODBC returns in 32 bits, such as SQL_MAX_ROW_SIZE. Building such a row with num
// would give it the 16-bit kind instead.
constexpr InfoEntry u32(uint16_t type, uint32_t value) { return fwInfoNumber(type, FW_INFO_U32, value); }
// Stores a message id in place of the text. SQL_TABLE_TERM, for instance, yields 20106, which the
// reader must still look up to get the word "table".
constexpr InfoEntry msg(uint16_t type, uint32_t id) { return fwInfoNumber(type, FW_INFO_MESSAGE, id); }
// Not constexpr, unlike the other helpers, so kDefaults is not guaranteed to be filled before
// static initialisers in other source files run.
InfoEntry str(uint16_t type, const char16_t* text) { return fwInfoString(type, text); }

const char16_t kEmpty[] = u"";
const char16_t kNo[] = u"N";
const char16_t kYes[] = u"Y";
// Shared by the rows for types 1016 and 1019; a change here alters both answers.
const char16_t kIdentChars[] = u"_0123456789";

// Sorted by info type.  Rows not named by the driver's documentation answer 0, "N" or "".
const InfoEntry kDefaults[] = {
    num(SQL_MAX_DRIVER_CONNECTIONS, 0),
    num(SQL_MAX_CONCURRENT_ACTIVITIES, 0),
    str(SQL_DRIVER_VER, kEmpty),
    mask(SQL_FETCH_DIRECTION, 0),
    num(SQL_ODBC_API_CONFORMANCE, 0),
    str(SQL_ROW_UPDATES, kNo),
    num(SQL_ODBC_SAG_CLI_CONFORMANCE, 0),
    str(SQL_SERVER_NAME, kEmpty),
    str(SQL_SEARCH_PATTERN_ESCAPE, u"\\"),
    num(SQL_ODBC_SQL_CONFORMANCE, 0),
    msg(SQL_DBMS_NAME, FW_MSG_PRODUCT_NAME),
    str(SQL_ACCESSIBLE_TABLES, kNo),
    str(SQL_ACCESSIBLE_PROCEDURES, kNo),
    str(SQL_PROCEDURES, kNo),
    num(SQL_CONCAT_NULL_BEHAVIOR, 0),
    num(SQL_CURSOR_COMMIT_BEHAVIOR, SQL_CB_PRESERVE),
    num(SQL_CURSOR_ROLLBACK_BEHAVIOR, SQL_CB_PRESERVE),
    str(SQL_DATA_SOURCE_READ_ONLY, kNo),
    str(SQL_EXPRESSIONS_IN_ORDERBY, kNo),
    num(SQL_IDENTIFIER_CASE, 0),
    str(SQL_IDENTIFIER_QUOTE_CHAR, u" "),
    num(SQL_MAX_CURSOR_NAME_LEN, 18),
    num(SQL_MAX_SCHEMA_NAME_LEN, 0),
    num(SQL_MAX_PROCEDURE_NAME_LEN, 0),
    num(SQL_MAX_CATALOG_NAME_LEN, 0),
    str(SQL_MULT_RESULT_SETS, kNo),
    str(SQL_MULTIPLE_ACTIVE_TXN, kNo),
    str(SQL_OUTER_JOINS, kNo),
    msg(SQL_SCHEMA_TERM, FW_MSG_SCHEMA_TERM),
    msg(SQL_PROCEDURE_TERM, FW_MSG_PROCEDURE_TERM),
    str(SQL_CATALOG_NAME_SEPARATOR, u"."),
    msg(SQL_CATALOG_TERM, FW_MSG_CATALOG_TERM),
    mask(SQL_SCROLL_CONCURRENCY, SQL_SCCO_READ_ONLY | SQL_SCCO_OPT_VALUES),
    mask(SQL_SCROLL_OPTIONS, SQL_SO_FORWARD_ONLY),
    msg(SQL_TABLE_TERM, FW_MSG_TABLE_TERM),
    num(SQL_TXN_CAPABLE, SQL_TC_DML),
    mask(SQL_CONVERT_FUNCTIONS, 0),
    mask(SQL_CONVERT_BIGINT, 0),
    mask(SQL_CONVERT_BINARY, 0),
    mask(SQL_CONVERT_BIT, 0),
    mask(SQL_CONVERT_CHAR, 0),
    mask(SQL_CONVERT_DATE, 0),
    mask(SQL_CONVERT_DECIMAL, 0),
    mask(SQL_CONVERT_DOUBLE, 0),
    mask(SQL_CONVERT_FLOAT, 0),
    mask(SQL_CONVERT_INTEGER, 0),
    mask(SQL_CONVERT_LONGVARCHAR, 0),
    mask(SQL_CONVERT_NUMERIC, 0),
    mask(SQL_CONVERT_REAL, 0),
    mask(SQL_CONVERT_SMALLINT, 0),
    mask(SQL_CONVERT_TIME, 0),
    mask(SQL_CONVERT_TIMESTAMP, 0),
    mask(SQL_CONVERT_TINYINT, 0),
    mask(SQL_CONVERT_VARBINARY, 0),
    mask(SQL_CONVERT_VARCHAR, 0),
    mask(SQL_CONVERT_LONGVARBINARY, 0),
    str(SQL_INTEGRITY, kNo),
    num(SQL_CORRELATION_NAME, 0),
    num(SQL_NON_NULLABLE_COLUMNS, 0),
    str(SQL_DRIVER_ODBC_VER, u"03.52"),
    mask(SQL_LOCK_TYPES, 0),
    mask(SQL_POSITIONED_STATEMENTS, 0),
    mask(SQL_GETDATA_EXTENSIONS, 0),
    mask(SQL_BOOKMARK_PERSISTENCE, 0),
    mask(SQL_STATIC_SENSITIVITY, 0),
    num(SQL_FILE_USAGE, 0),
    num(SQL_NULL_COLLATION, 0),
    mask(SQL_ALTER_TABLE, 0),
    str(SQL_COLUMN_ALIAS, kNo),
    num(SQL_GROUP_BY, 0),
    str(SQL_KEYWORDS, kEmpty),
    str(SQL_ORDER_BY_COLUMNS_IN_SELECT, kNo),
    mask(SQL_SCHEMA_USAGE, 0),
    mask(SQL_CATALOG_USAGE, 0),
    num(SQL_QUOTED_IDENTIFIER_CASE, 0),
    str(SQL_SPECIAL_CHARACTERS, kEmpty),
    mask(SQL_SUBQUERIES, 0),
    mask(SQL_UNION, 0),
    num(SQL_MAX_COLUMNS_IN_GROUP_BY, 0),
    num(SQL_MAX_COLUMNS_IN_INDEX, 0),
    num(SQL_MAX_COLUMNS_IN_ORDER_BY, 0),
    num(SQL_MAX_COLUMNS_IN_SELECT, 0),
    num(SQL_MAX_COLUMNS_IN_TABLE, 0),
    u32(SQL_MAX_INDEX_SIZE, 0),
    str(SQL_MAX_ROW_SIZE_INCLUDES_LONG, kNo),
    u32(SQL_MAX_ROW_SIZE, 0),
    u32(SQL_MAX_STATEMENT_LEN, 0),
    num(SQL_MAX_TABLES_IN_SELECT, 0),
    u32(SQL_MAX_CHAR_LITERAL_LEN, 0),
    mask(SQL_TIMEDATE_ADD_INTERVALS, 0),
    mask(SQL_TIMEDATE_DIFF_INTERVALS, 0),
    str(SQL_NEED_LONG_DATA_LEN, kYes),
    u32(SQL_MAX_BINARY_LITERAL_LEN, 0),
    str(SQL_LIKE_ESCAPE_CLAUSE, kNo),
    num(SQL_CATALOG_LOCATION, 0),
    mask(SQL_OJ_CAPABILITIES, SQL_OJ_LEFT | SQL_OJ_NESTED | SQL_OJ_INNER),  // 41
    num(SQL_ACTIVE_ENVIRONMENTS, 0),
    mask(SQL_ALTER_DOMAIN, 0),
    u32(SQL_SQL_CONFORMANCE, 0),
    mask(SQL_DATETIME_LITERALS, 0),
    mask(SQL_BATCH_ROW_COUNT, 0),
    mask(SQL_BATCH_SUPPORT, 0),
    mask(SQL_CONVERT_WCHAR, 0),
    mask(SQL_CONVERT_INTERVAL_DAY_TIME, 0),
    mask(SQL_CONVERT_INTERVAL_YEAR_MONTH, 0),
    mask(SQL_CONVERT_WLONGVARCHAR, 0),
    mask(SQL_CONVERT_WVARCHAR, 0),
    mask(SQL_CREATE_ASSERTION, 0),
    mask(SQL_CREATE_CHARACTER_SET, 0),
    mask(SQL_CREATE_COLLATION, 0),
    mask(SQL_CREATE_DOMAIN, 0),
    mask(SQL_CREATE_SCHEMA, 0),
    mask(SQL_CREATE_TABLE, 0),
    mask(SQL_CREATE_TRANSLATION, 0),
    mask(SQL_CREATE_VIEW, 0),
    mask(SQL_DROP_ASSERTION, 0),
    mask(SQL_DROP_CHARACTER_SET, 0),
    mask(SQL_DROP_COLLATION, 0),
    mask(SQL_DROP_DOMAIN, 0),
    mask(SQL_DROP_SCHEMA, 0),
    mask(SQL_DROP_TABLE, 0),
    mask(SQL_DROP_TRANSLATION, 0),
    mask(SQL_DROP_VIEW, 0),
    mask(SQL_DYNAMIC_CURSOR_ATTRIBUTES1, 0),
    mask(SQL_DYNAMIC_CURSOR_ATTRIBUTES2, 0),
    mask(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1, 0),
    // Maximum rows for SELECT and for catalog functions.
    mask(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, SQL_CA2_MAX_ROWS_SELECT | SQL_CA2_MAX_ROWS_CATALOG),
    mask(SQL_INDEX_KEYWORDS, 0),
    mask(SQL_INFO_SCHEMA_VIEWS, 0),
    mask(SQL_KEYSET_CURSOR_ATTRIBUTES1, 0),
    mask(SQL_KEYSET_CURSOR_ATTRIBUTES2, 0),
    u32(SQL_ODBC_INTERFACE_CONFORMANCE, 0),
    u32(SQL_PARAM_ARRAY_ROW_COUNTS, 0),
    u32(SQL_PARAM_ARRAY_SELECTS, 0),
    mask(SQL_SQL92_DATETIME_FUNCTIONS, 0),
    mask(SQL_SQL92_FOREIGN_KEY_DELETE_RULE, 0),
    mask(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE, 0),
    mask(SQL_SQL92_GRANT, 0),
    mask(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS, 0),
    mask(SQL_SQL92_PREDICATES, 0),
    mask(SQL_SQL92_RELATIONAL_JOIN_OPERATORS, 0),
    mask(SQL_SQL92_REVOKE, 0),
    mask(SQL_SQL92_ROW_VALUE_CONSTRUCTOR, 0),
    mask(SQL_SQL92_STRING_FUNCTIONS, 0),
    mask(SQL_SQL92_VALUE_EXPRESSIONS, 0),
    mask(SQL_STANDARD_CLI_CONFORMANCE, 0),
    mask(SQL_STATIC_CURSOR_ATTRIBUTES1, 0),
    mask(SQL_STATIC_CURSOR_ATTRIBUTES2, 0),
    mask(SQL_AGGREGATE_FUNCTIONS, 0),
    mask(SQL_DDL_INDEX, 0),
    mask(SQL_INSERT_STATEMENT, 0),
    // The driver's own types.
    u32(1012, 0),
    u32(1013, 0),
    u32(1014, 0),
    u32(1015, 0),
    str(1016, kIdentChars),
    u32(1018, 0),
    str(1019, kIdentChars),
    u32(1020, 0),
    num(1021, 65535),
    u32(1022, 0),
    str(1023, u"FOR UPDATE OF"),
    u32(1024, 0),
    u32(1025, 0),
    u32(1026, 0),
    u32(1027, 0),
    str(SQL_XOPEN_CLI_YEAR, u"1995"),
    mask(SQL_CURSOR_SENSITIVITY, SQL_INSENSITIVE),
    str(SQL_DESCRIBE_PARAMETER, kNo),
    str(SQL_COLLATION_SEQ, kEmpty),
    num(SQL_MAX_IDENTIFIER_LEN, 0),
    u32(SQL_ASYNC_MODE, 0),
    u32(SQL_MAX_ASYNC_CONCURRENT_STATEMENTS, 0),
};

constexpr uint32_t kDefaultCount = sizeof kDefaults / sizeof kDefaults[0];
// Catches a lost or extra row, but not one in the wrong place: that still compiles, and the binary
// search may then miss it or its neighbours.
static_assert(kDefaultCount == 173, "the default information table has 173 rows");

// The null next ends the chain. lookupInfoTable recognises this table by its address, so a copy of
// it would be treated as an ordinary table.
const InfoTable kDefaultTable = {kDefaultCount, nullptr, kDefaults};

// Needs rows in ascending order of type, without repeats. On a miss it leaves value and kind
// untouched, so the caller can go on to the next table.
bool searchTable(const InfoTable* table, uint16_t infoType, uintptr_t* value, uint32_t* kind) {
  // With a count of 0, count - 1 below would wrap to 4294967295 and the search would read outside
  // the table.
  if (table->count == 0 || table->entries == nullptr) return false;
  uint32_t low = 0, high = table->count - 1;
  // Both ends are inclusive. For the 173 default rows the first probe is row 86, the next is 42 or
  // 129, and at most eight probes settle any type.
  while (low <= high) {
    // Written this way so that the sum of two large indexes cannot overflow 32 bits.
    const uint32_t middle = low + (high - low) / 2;
    const InfoEntry& entry = table->entries[middle];
    if (entry.infoType == infoType) {
      *value = entry.value;
      *kind = entry.kind;
      return true;
    }
    if (entry.infoType < infoType) {
      low = middle + 1;
    } else {
      // The indexes are unsigned, so 0 - 1 would become a huge high and the loop would go on. In a
      // one-row table, a type below that row ends here.
      if (middle == 0) break;
      high = middle - 1;
    }
  }
  return false;
}

}  // namespace

// The result may close a caller's own chain as its next; the look-up stops there and still
// searches the defaults just once.
const InfoTable* fwDefaultInfoTable() { return &kDefaultTable; }

// Always writes both outputs, so neither pointer may be null; a null table means defaults only.
// Callers must test kind, not value, since many rows hold 0: type 1017 has no default row and, if
// no table in the chain has one, gives 0 with FW_INFO_NOT_FOUND, while 1018 gives 0 with a real
// kind.
void lookupInfoTable(const InfoTable* table, uint16_t infoType, uintptr_t* value, uint32_t* kind) {
  // A chain is short; the bound only keeps a table that names itself as next from looping.
  for (int hops = 0; table != nullptr && table != &kDefaultTable && hops < 64; ++hops) {
    // A hit in a nearer table hides later rows of the same type, even when its value is 0.
    if (searchTable(table, infoType, value, kind)) return;
    // After 64 tables the walk gives up and the defaults answer, so a table placed deeper than
    // that is not consulted.
    table = table->next;
  }
  // Reached however the walk ended, so the defaults also back a chain that does not link to them.
  if (searchTable(&kDefaultTable, infoType, value, kind)) return;
  *value = 0;
  *kind = FW_INFO_NOT_FOUND;
}
