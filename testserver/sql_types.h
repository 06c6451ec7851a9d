// How a SQLite result column or statement parameter is described to the client: the declared
// type mapped to an ODBC SQL type with its length and scale, and the describe items the client
// asks for by number in its layout (names, type, nullability, lengths, literal forms).
#ifndef TESTSERVER_SQL_TYPES_H
#define TESTSERVER_SQL_TYPES_H

#include <cstdint>
#include <string>

struct sqlite3_stmt;

namespace crvtestsrv {

// ODBC SQL types this server describes.
enum SqlType : int32_t {
  kSqlChar = 1,
  kSqlNumeric = 2,
  kSqlDecimal = 3,
  kSqlInteger = 4,
  kSqlSmallint = 5,
  kSqlFloat = 6,
  kSqlReal = 7,
  kSqlDouble = 8,
  kSqlVarchar = 12,
  kSqlTypeDate = 91,
  kSqlTypeTime = 92,
  kSqlTypeTimestamp = 93,
  kSqlLongVarchar = -1,
  kSqlBinary = -2,
  kSqlVarbinary = -3,
  kSqlLongVarbinary = -4,
  kSqlBigint = -5,
  kSqlTinyint = -6,
  kSqlBit = -7
};

// The SQL type of a column under the describe_unknown_type setting: no ODBC type has it.
constexpr int32_t kUnknownSqlType = 9999;

// Length of a character or binary column declared without one.
constexpr int32_t kUnboundedLength = 1073741823;
// Length of an expression column, or of a parameter, whose type nothing declares.
constexpr int32_t kUndeclaredLength = 255;

struct ColumnType {
  int32_t sqlType = kSqlVarchar;
  int32_t length = kUndeclaredLength;  // characters, bytes, or the display length of a number
  int32_t scale = 0;
  std::string typeName;  // the declared name, upper case, without its arguments
};

// Maps a declared type ("VARCHAR(20)", "decimal(10, 2)", "BLOB", null) to its description.
// `storage` is SQLite's storage class of the current value when there is one (0 when not): an
// expression column without a declared type is described by it.
ColumnType mapDeclaredType(const char* declared, int storage);

// Describe items by number.
enum DescribeItem : int32_t {
  kItemAutoUnique = 1,
  kItemCaseSensitive = 2,
  kItemCatalog = 3,
  kItemFixedPrecScale = 4,
  kItemLabel = 5,
  kItemLength = 6,
  kItemColumnName = 7,
  kItemNullable = 8,
  kItemScale = 9,
  kItemSchema = 10,
  kItemSearchable = 11,
  kItemTable = 12,
  kItemSqlType = 13,
  kItemTypeName = 14,
  kItemUnsigned = 15,
  kItemUpdatable = 16,
  kItemFlags = 18,
  kItemCodePage = 19,
  kItemLiteralPrefix = 21,
  kItemLiteralSuffix = 22,
  kItemMinScale = 23,
  kItemMaxScale = 24
};

// One describe item's value: an integer or a text.
struct ItemValue {
  bool isText = false;
  int32_t number = 0;
  std::string text;
};

// The value of `item` for result column `column` of a prepared statement.  Unknown items are
// answered as 0 (or an empty text for a text layout entry, the caller's choice).
ItemValue columnItem(sqlite3_stmt* stmt, int column, int32_t item);
// The value of `item` for parameter `index` (1-based): SQLite declares no parameter types, so
// every parameter is a nullable character value of the undeclared length.
ItemValue parameterItem(sqlite3_stmt* stmt, int index, int32_t item);

}  // namespace crvtestsrv

#endif
