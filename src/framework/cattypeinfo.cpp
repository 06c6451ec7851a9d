// cattypeinfo: SQLGetTypeInfo.  The answer is built from the connection's type table, which the
// driver loads from the server once per connection; every later call is answered locally.
#include "framework/baseconn.h"
#include "framework/baseenv.h"
#include "framework/basestmt.h"
#include "framework/catalog.h"
#include "framework/coltyperules.h"
#include "framework/typerecord.h"
#include "ram/ramalloc.h"

namespace {

// Answers SQLGetTypeInfo with rows built in memory from the connection's type records. The entry
// point does the API and catalog checks, then the body pushes a result set, loads the type table,
// copies each matching record into a row and appends it. Column reads later take the current row
// and decide from its type whether a stored value is shown, replaced or reported as NULL. ODBC 2
// applications use the older date and time codes, so the requested type is mapped on the way in
// and the reported type on the way out. A failure in the body resets the statement before the call
// leaves.
const CatalogColumnDef kTypeInfoColumns[] = {
    {u"TYPE_NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},
    {u"DATA_TYPE", SQL_SMALLINT, SQL_NO_NULLS, 0},
    {u"COLUMN_SIZE", SQL_INTEGER, SQL_NULLABLE, 0},
    {u"LITERAL_PREFIX", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"LITERAL_SUFFIX", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"CREATE_PARAMS", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"NULLABLE", SQL_SMALLINT, SQL_NO_NULLS, 0},
    {u"CASE_SENSITIVE", SQL_SMALLINT, SQL_NO_NULLS, 0},
    {u"SEARCHABLE", SQL_SMALLINT, SQL_NO_NULLS, 0},
    {u"UNSIGNED_ATTRIBUTE", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"FIXED_PREC_SCALE", SQL_SMALLINT, SQL_NO_NULLS, 0},
    {u"AUTO_UNIQUE", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"LOCAL_TYPE_NAME", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"MINIMUM_SCALE", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"MAXIMUM_SCALE", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"SQL_DATA_TYPE", SQL_SMALLINT, SQL_NO_NULLS, 0},
    {u"SQL_DATETIME_SUB", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"NUM_PREC_RADIX", SQL_INTEGER, SQL_NULLABLE, 0},
    {u"INTERVAL_PRECISION", SQL_SMALLINT, SQL_NULLABLE, 0},
};
constexpr uint32_t kTypeInfoColumnCount = sizeof(kTypeInfoColumns) / sizeof(kTypeInfoColumns[0]);

// WORKAROUNDS2: the date and time literals as the bare escape braces.
constexpr uint32_t kBareEscapeLiterals = 512;
constexpr uint16_t kStateHY004 = 63;

// Owns copies of its five texts, so the row does not depend on the type record it was built from.
// The numbers are stored as they come, and getData decides which of them apply to the type.
class TypeInfoRow : public RtObject {
 public:
  ~TypeInfoRow() override {
    ramFree(typeName);
    ramFree(literalPrefix);
    ramFree(literalSuffix);
    ramFree(createParams);
    ramFree(localTypeName);
  }
  char16_t* typeName = nullptr;
  int16_t sqlType = 0;   // the record's type: every type test uses it
  int16_t dataType = 0;  // as the application sees it
  int32_t columnSize = 0;
  char16_t* literalPrefix = nullptr;
  char16_t* literalSuffix = nullptr;
  char16_t* createParams = nullptr;
  int16_t nullable = 0;
  int16_t caseSensitive = 0;
  int16_t searchable = 0;
  int16_t unsignedAttribute = 0;
  int16_t fixedPrecScale = 0;
  int16_t autoUnique = 0;
  char16_t* localTypeName = nullptr;
  int16_t minimumScale = 0;
  int16_t maximumScale = 0;
  // Starts at the marker for no value, which getData turns into NULL.
  int32_t numPrecRadix = kTypeRuleNoValue;
  int16_t intervalPrecision = 0;
};

// Has no query or row reader of its own, because typeInfoBody appends the rows before the
// application fetches.
class TypeInfoResultSet : public CatalogResultSet {
 public:
  explicit TypeInfoResultSet(BaseStatement* owner)
      : CatalogResultSet(owner, CatalogTypeInfoLocal, kTypeInfoColumns, kTypeInfoColumnCount) {}
  int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override;

  SQLSMALLINT dataType = 0;
};

// The interval codes run without a gap from 101 to 113, so a range test is enough.
bool isInterval(int16_t type) { return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND; }
bool isTypedDateTime(int16_t type) { return type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP; }

// The numeric types, whose sign and auto-increment flags mean something.
bool isNumeric(int16_t type) {
  switch (type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return true;
    default:
      return false;
  }
}

// How MINIMUM_SCALE and MAXIMUM_SCALE read for a type.
enum class ScaleRule { Zero, Value, TimeValue, Null };

// Integer types, bit and GUID report 0 whatever the record holds, decimals and timestamps report
// the record's value, and a type such as SQL_VARCHAR has no scale. Intervals are caught in the
// default branch.
ScaleRule scaleRule(int16_t type) {
  switch (type) {
    case SQL_GUID:
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_INTEGER:
    case SQL_SMALLINT:
      return ScaleRule::Zero;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_TYPE_TIMESTAMP:
      return ScaleRule::Value;
    case SQL_TYPE_TIME:
      return ScaleRule::TimeValue;
    default:
      return isInterval(type) ? ScaleRule::Value : ScaleRule::Null;
  }
}

int TypeInfoResultSet::getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) {
  const auto* row = static_cast<const TypeInfoRow*>(currentRow());
  if (row == nullptr) {
    raiseState(RT_STATE_24000);
    return 1;
  }
  // Tests use the record's type, not dataType. For an ODBC 2 application a date has dataType 9 but
  // sqlType 91, and only 91 passes isTypedDateTime.
  const int16_t type = row->sqlType;
  switch (column) {
    case 1:
      return returnText(row->typeName, cType, buffer);
    case 2:
      return returnInt16(row->dataType, cType, buffer);
    case 3:
      // A stored size of 0 stands for no size and reads as NULL.
      return row->columnSize == 0 ? returnNull(cType, buffer) : returnInt32(row->columnSize, cType, buffer);
    case 4:
      return returnText(row->literalPrefix, cType, buffer);
    case 5:
      return returnText(row->literalSuffix, cType, buffer);
    case 6:
      return returnText(row->createParams, cType, buffer);
    case 7:
      return returnInt16(row->nullable, cType, buffer);
    case 8:
      return returnInt16(row->caseSensitive, cType, buffer);
    case 9:
      return returnInt16(row->searchable, cType, buffer);
    case 10:
      // buildRow stores 0 or 1 for every type, so a character type would look signed here without
      // the numeric test.
      return isNumeric(type) ? returnInt16(row->unsignedAttribute, cType, buffer) : returnNull(cType, buffer);
    case 11:
      return returnInt16(row->fixedPrecScale, cType, buffer);
    case 12:
      return isNumeric(type) ? returnInt16(row->autoUnique, cType, buffer) : returnNull(cType, buffer);
    case 13:
      return returnText(row->localTypeName, cType, buffer);
    case 14:
    case 15: {
      // Both scale columns share the rule. For SQL_TYPE_TIME the maximum decides for both: with a
      // maximum of 0 the minimum is NULL too, while a maximum of 3 lets each column return its own
      // value.
      const int16_t value = column == 14 ? row->minimumScale : row->maximumScale;
      switch (scaleRule(type)) {
        case ScaleRule::Zero:
          return returnInt16(0, cType, buffer);
        case ScaleRule::Value:
          return returnInt16(value, cType, buffer);
        case ScaleRule::TimeValue:
          // A time type without fractional seconds has no scale at all.
          return row->maximumScale == 0 ? returnNull(cType, buffer) : returnInt16(value, cType, buffer);
        default:
          return returnNull(cType, buffer);
      }
    }
    case 16:
      // Reports the general code for a specific date, time or interval type; column 17 carries the
      // part that tells them apart. A plain type such as SQL_INTEGER reports itself.
      if (isTypedDateTime(type)) return returnInt16(SQL_DATETIME, cType, buffer);
      if (isInterval(type)) return returnInt16(SQL_INTERVAL, cType, buffer);
      return returnInt16(type, cType, buffer);
    case 17:
      // Gives 1 for a date (91 - 91 + 1), 2 for a time and 3 for a timestamp.
      if (isTypedDateTime(type)) return returnInt16(static_cast<int16_t>(type - SQL_TYPE_DATE + 1), cType, buffer);
      // Interval codes less 100 give the subcode: 101 becomes 1 and 113 becomes 13.
      if (isInterval(type)) return returnInt16(static_cast<int16_t>(type - 100), cType, buffer);
      return returnNull(cType, buffer);
    case 18:
      return row->numPrecRadix == kTypeRuleNoValue ? returnNull(cType, buffer)
                                                   : returnInt32(row->numPrecRadix, cType, buffer);
    case 19:
      return isInterval(type) ? returnInt16(row->intervalPrecision, cType, buffer) : returnNull(cType, buffer);
    default:
      return returnNull(cType, buffer);
  }
}

// The types SQLGetTypeInfo knows even when the data source has none of them.
bool isKnownType(SQLSMALLINT type) {
  // Asked only when no row matched, and after the ODBC 2 codes have been mapped. Type 12 with no
  // record therefore gives an empty result, while type 50 is an error.
  return (type >= -10 && type <= -1) || (type >= 1 && type <= 10) || type == 12 || (type >= 91 && type <= 93) ||
         (type >= 101 && type <= 113);
}

int copyText(const char16_t* text, char16_t** out) {
  *out = nullptr;
  // A null source is a success and leaves null, so 1 means that the copy itself failed.
  if (text == nullptr) return 0;
  *out = ramStrDupW(text);
  return *out == nullptr ? 1 : 0;
}

// A driver message as an owned text; no message id (or an empty message) is NULL.
int copyDriverString(BaseConnection* connection, uint16_t id, char16_t** out) {
  *out = nullptr;
  if (id == 0) return 0;
  // Zero-filled, with at most 511 units copied from it even if the reported length is larger, so
  // the copy stays inside the buffer.
  char16_t buffer[512] = {};
  const uint32_t length = connection->loadDriverString(id, buffer);
  if (length == 0) return 0;
  *out = ramDupW(buffer, length < 511 ? length : 511);
  return *out == nullptr ? 1 : 0;
}

bool sameText(const char16_t* a, const char16_t* b) {
  // A missing text equals nothing, not even another missing text, so a type without a literal
  // prefix does not match an escape prefix.
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *a == *b) ++a, ++b;
  // The loop stops at the first difference or at the end of both texts. For "ab" and "abc" it
  // stops with 0 against 'c', which is unequal.
  return *a == *b;
}

// Copies one type record into a new row that the caller owns. On failure out stays null and
// nothing is left to free.
int buildRow(BaseStatement* statement, const TypeRecord& record, TypeInfoRow** out) {
  *out = nullptr;
  BaseConnection* connection = statement->connection;
  auto* row = new TypeInfoRow();
  if (row == nullptr) return 1;
  row->sqlType = record.dataType;
  row->dataType = record.dataType;
  // A connection without an environment is treated as not being ODBC 2.
  const bool odbc2 = connection->environment != nullptr && connection->environment->odbc2();
  // Maps the specific codes back to the old ones by subtracting 82: 91 becomes 9 and 93 becomes
  // 11. sqlType keeps the record's code.
  if (odbc2 && isTypedDateTime(record.dataType))
    row->dataType = static_cast<int16_t>(record.dataType - (SQL_TYPE_DATE - SQL_DATE));
  row->columnSize = static_cast<int32_t>(record.columnSize);
  int rc = copyText(record.typeName, &row->typeName);
  // Only the three escape prefixes for timestamp, time and date qualify. The prefix and suffix are
  // replaced together so that the braces still pair up.
  const bool bare = (connection->workarounds2 & kBareEscapeLiterals) != 0 &&
                    (sameText(record.literalPrefix, u"{ts '") || sameText(record.literalPrefix, u"{t '") ||
                     sameText(record.literalPrefix, u"{d '"));
  if (rc == 0) rc = copyText(bare ? u"{" : record.literalPrefix, &row->literalPrefix);
  if (rc == 0) rc = copyText(bare ? u"}" : record.literalSuffix, &row->literalSuffix);
  if (rc == 0) rc = copyDriverString(connection, record.createParamsId, &row->createParams);
  if (rc == 0) rc = copyDriverString(connection, record.localTypeNameId, &row->localTypeName);
  if (rc != 0) {
    // The destructor frees the texts copied so far; those not reached are still null.
    delete row;
    return 1;
  }
  row->nullable = static_cast<int16_t>(record.nullable);
  row->searchable = static_cast<int16_t>(record.searchable);
  row->caseSensitive = (record.flags & TypeRecord::FlagCaseSensitive) != 0 ? 1 : 0;
  row->unsignedAttribute = (record.flags & TypeRecord::FlagUnsigned) != 0 ? 1 : 0;
  row->fixedPrecScale = (record.flags & TypeRecord::FlagFixedPrecScale) != 0 ? 1 : 0;
  row->autoUnique = (record.flags & TypeRecord::FlagAutoIncrement) != 0 ? 1 : 0;
  row->minimumScale = static_cast<int16_t>(record.minimumScale);
  row->maximumScale = static_cast<int16_t>(record.maximumScale);
  // The marker is also passed as the fallback, so a type the radix rules do not cover reads as
  // NULL.
  row->numPrecRadix = numPrecRadixOfType(record.dataType, kTypeRuleNoValue);
  row->intervalPrecision = 0;
  *out = row;
  return 0;
}

// Everything after the catalog precheck.  0, or 1 after posting (the caller resets).
int typeInfoBody(BaseStatement* statement, SQLSMALLINT dataType) {
  BaseConnection* connection = statement->connection;
  auto* set = new TypeInfoResultSet(statement);
  if (set == nullptr) return 1;
  // The push takes the set over, so no later failure deletes it here.
  if (statement->pushCatalogResult(set) != 0) return 1;
  // The type records are compared by the newer codes, so an ODBC 2 request for 9 must become 91
  // before the filter below, or no date record would match.
  if (connection->environment != nullptr && connection->environment->odbc2() && dataType >= SQL_DATE &&
      dataType <= SQL_TIMESTAMP)
    dataType = static_cast<SQLSMALLINT>(dataType + (SQL_TYPE_DATE - SQL_DATE));
  // The table has to be loaded before catalogTypeTable is asked for it.
  if (statement->loadTypeInfo() != 0) return 1;
  set->dataType = dataType;

  uint32_t recordCount = 0;
  const TypeRecord* table = connection->catalogTypeTable(&recordCount);
  if (table == nullptr) {
    if (statement->describeCatalogColumns(kTypeInfoColumnCount, kTypeInfoColumns, -1) != 0) return 1;
    // Remembers how many diagnostics there are, so that HYC00 is posted only if the failed query
    // added none and a more specific message is not joined by a general one.
    const uint32_t before = statement->diagnostics.recordCount();
    if (statement->queryTypeInfo(dataType) != 0) {
      // A failure the application can read: the data source has no type table to answer from.
      if (statement->diagnostics.recordCount() == before) raiseState(RT_STATE_HYC00);
      return 1;
    }
    recordCount = 0;
  }
  for (uint32_t i = 0; i < recordCount; ++i) {
    const TypeRecord& record = table[i];
    // SQL_ALL_TYPES keeps each record; otherwise the types must be equal. Several records may
    // share a type, so the loop goes on after a match.
    if (dataType != SQL_ALL_TYPES && record.dataType != dataType) continue;
    TypeInfoRow* row = nullptr;
    if (buildRow(statement, record, &row) != 0) return 1;
    // appendRow owns the row from here, also when it fails, so it is not deleted.
    if (set->appendRow(row) != 0) return 1;
  }
  // An empty result is an error only for a type that is not known: codes below -99 get HYC00,
  // others HY004. A known type that the data source lacks succeeds with no rows.
  if (set->rowCount() == 0) {
    if (dataType < -99) {
      raiseState(RT_STATE_HYC00);
      return 1;
    }
    if (!isKnownType(dataType)) {
      raiseState(kStateHY004);
      return 1;
    }
  }
  if (statement->describeCatalogColumns(kTypeInfoColumnCount, kTypeInfoColumns, -1) != 0) return 1;
  if (statement->afterCatalogQuery() != 0) return 1;
  return statement->afterTypeInfoBuilt();
}

}  // namespace

SQLRETURN BaseStatement::getTypeInfo(SQLSMALLINT dataType) {
  // Each exit goes through leaveApi, including the one after a failed enterApi.
  if (enterApi(SQL_API_SQLGETTYPEINFO) != 0) return leaveApi(SQL_ERROR);
  if (beginCatalogCall() != 0) return leaveApi(SQL_ERROR);
  if (typeInfoBody(this, dataType) != 0) {
    // The body may fail with a set already pushed and columns described, so the statement is reset
    // before the error is returned. The two earlier exits come before any of that and skip it.
    resetStatement(0, 0);
    return leaveApi(SQL_ERROR);
  }
  return leaveApi(SQL_SUCCESS);
}
