// Catalog type descriptions (catalog_types.h).
#include "catalog_types.h"

#include <sqlite3.h>

#include "sql_types.h"

namespace crvtestsrv {
namespace {

// Describes a declared column type with the figures of a catalog row and offers them to SQL one
// field at a time. catalogTypeOf maps the declaration through mapDeclaredType and fills in what
// applies to the resulting SQL type, leaving the other numbers null. typeInfo, which runs as
// crv_type_info, works out the whole description on each call and returns the field asked for.
// registerCatalogFunctions must have run on a connection before a query that uses the function is
// prepared there.
constexpr int32_t kSqlDatetime = 9;  // SQL_DATETIME, the verbose type of the date and time types

CatalogNumber some(int32_t value) { return CatalogNumber{false, value}; }

bool isCharacterOrBinary(int32_t t) {
  return t == kSqlChar || t == kSqlVarchar || t == kSqlLongVarchar || t == kSqlBinary || t == kSqlVarbinary ||
         t == kSqlLongVarbinary;
}

void typeInfo(sqlite3_context* context, int, sqlite3_value** argv) {
  // SQLite gives a null pointer for an SQL NULL, and it is passed on as it is.
  const unsigned char* declared = sqlite3_value_text(argv[0]);
  const CatalogType type = catalogTypeOf(reinterpret_cast<const char*>(declared));
  CatalogNumber number;
  switch (sqlite3_value_int(argv[1])) {
    case kFieldDataType: number = some(type.dataType); break;
    case kFieldTypeName:
      // SQLITE_TRANSIENT makes SQLite copy the text, which is needed because type is destroyed on
      // return.
      sqlite3_result_text(context, type.typeName.c_str(), int(type.typeName.size()), SQLITE_TRANSIENT);
      return;
    case kFieldColumnSize: number = type.columnSize; break;
    case kFieldBufferLength: number = type.bufferLength; break;
    case kFieldDecimalDigits: number = type.decimalDigits; break;
    case kFieldRadix: number = type.radix; break;
    case kFieldSqlDataType: number = some(type.sqlDataType); break;
    case kFieldDatetimeSub: number = type.datetimeSub; break;
    case kFieldCharOctetLength: number = type.charOctetLength; break;
    // A field number outside the enum leaves number null, so the SQL result is NULL.
    default: break;
  }
  if (number.null)
    sqlite3_result_null(context);
  else
    sqlite3_result_int(context, number.value);
}

}  // namespace

CatalogType catalogTypeOf(const char* declared) {
  const ColumnType column = mapDeclaredType(declared, 0);
  CatalogType out;
  out.dataType = column.sqlType;
  out.typeName = column.typeName;
  out.sqlDataType = column.sqlType;
  // digits does not mean the size: it sets a scale of 0, whereas without it DECIMAL_DIGITS stays
  // null.
  const auto fixed = [&](int32_t size, int32_t bytes, bool digits, bool radix) {
    out.columnSize = some(size);
    out.bufferLength = some(bytes);
    if (digits) out.decimalDigits = some(0);
    if (radix) out.radix = some(10);
  };
  switch (column.sqlType) {
    case kSqlBit: fixed(1, 1, true, true); break;
    case kSqlTinyint: fixed(3, 1, true, true); break;
    case kSqlSmallint: fixed(5, 2, true, true); break;
    case kSqlInteger: fixed(10, 4, true, true); break;
    case kSqlBigint: fixed(19, 8, true, true); break;
    // Approximate numbers in decimal digits, as the type table gives their precision.
    case kSqlReal: fixed(7, 4, false, true); break;
    case kSqlFloat:
    case kSqlDouble: fixed(15, 8, false, true); break;
    case kSqlNumeric:
    case kSqlDecimal: {
      // The describe's length is the display length: the digits, a sign, and a point when
      // there is a fraction.
      const int32_t precision = column.length - 1 - (column.scale > 0 ? 1 : 0);
      // decimal(10,2) has a display length of 12, so the precision is 12 - 1 - 1 = 10 and the
      // buffer length 12 again.
      out.columnSize = some(precision);
      out.bufferLength = some(precision + 2);
      out.decimalDigits = some(column.scale);
      out.radix = some(10);
      break;
    }
    case kSqlTypeDate:
      fixed(10, 6, false, false);
      // dataType keeps the specific type; the general code here needs datetimeSub beside it to
      // tell date, time and timestamp apart.
      out.sqlDataType = kSqlDatetime;
      out.datetimeSub = some(1);
      break;
    case kSqlTypeTime:
      fixed(8, 6, true, false);
      out.sqlDataType = kSqlDatetime;
      out.datetimeSub = some(2);
      break;
    case kSqlTypeTimestamp:
      fixed(19, 16, true, false);
      out.sqlDataType = kSqlDatetime;
      out.datetimeSub = some(3);
      break;
    default:
      if (isCharacterOrBinary(column.sqlType)) {
        out.columnSize = out.bufferLength = out.charOctetLength = some(column.length);
      } else {
        out.columnSize = out.bufferLength = some(column.length);
      }
      break;
  }
  return out;
}

int registerCatalogFunctions(sqlite3* db) {
  // The result depends on the two arguments alone, which SQLITE_DETERMINISTIC requires. With the
  // argument count fixed at 2, SQLite rejects other calls, so typeInfo can read argv[1] unchecked.
  return sqlite3_create_function_v2(db, "crv_type_info", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS,
                                    nullptr, typeInfo, nullptr, nullptr, nullptr);
}

}  // namespace crvtestsrv
