// Declared SQLite types as ODBC descriptions (sql_types.h).
#include "sql_types.h"

#include <sqlite3.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace crvtestsrv {
namespace {

// Turns what SQLite reports about a prepared statement into the single text or number values a
// client asks for when it describes a result column or a parameter. For a column, columnItem
// gathers the declared type, the origin names and, when a row is current, the storage class. It
// passes the type facts through mapDeclaredType and picks one answer from the result. Parameters
// skip that mapping and get a fixed description apart from their name. Nothing is cached between
// calls, so every item asked for derives the type again.
constexpr int32_t kNoNulls = 0, kNullable = 1, kNullableUnknown = 2;
constexpr int32_t kSearchable = 3, kLikeOnly = 1;
constexpr int32_t kUpdatableUnknown = 2;

bool isCharacter(int32_t t) { return t == kSqlChar || t == kSqlVarchar || t == kSqlLongVarchar; }
bool isBinary(int32_t t) { return t == kSqlBinary || t == kSqlVarbinary || t == kSqlLongVarbinary; }
bool isLong(int32_t t) { return t == kSqlLongVarchar || t == kSqlLongVarbinary; }

// Supplies names only for columns without a declared type; a declared column keeps its own
// spelling in upper case, such as NVARCHAR.
const char* sqlTypeName(int32_t t) {
  switch (t) {
    case kSqlChar: return "CHAR";
    case kSqlNumeric: return "NUMERIC";
    case kSqlDecimal: return "DECIMAL";
    case kSqlInteger: return "INTEGER";
    case kSqlSmallint: return "SMALLINT";
    case kSqlFloat: return "FLOAT";
    case kSqlReal: return "REAL";
    case kSqlDouble: return "DOUBLE";
    case kSqlVarchar: return "VARCHAR";
    case kSqlTypeDate: return "DATE";
    case kSqlTypeTime: return "TIME";
    case kSqlTypeTimestamp: return "TIMESTAMP";
    case kSqlLongVarchar: return "TEXT";
    case kSqlBinary: return "BINARY";
    case kSqlVarbinary: return "VARBINARY";
    case kSqlLongVarbinary: return "BLOB";
    case kSqlBigint: return "BIGINT";
    case kSqlTinyint: return "TINYINT";
    case kSqlBit: return "BIT";
    default: return "VARCHAR";
  }
}

// Display length of the fixed numeric types.
int32_t numericLength(int32_t t) {
  // Each integer length leaves room for the sign: -2147483648 takes 11 characters and -32768 takes
  // 6.
  switch (t) {
    case kSqlBit: return 1;
    case kSqlTinyint: return 4;
    case kSqlSmallint: return 6;
    case kSqlInteger: return 11;
    case kSqlBigint: return 20;
    case kSqlReal: return 14;
    case kSqlFloat:
    case kSqlDouble: return 24;
    case kSqlTypeDate: return 10;
    case kSqlTypeTime: return 8;
    case kSqlTypeTimestamp: return 26;
    // Zero marks a type with no fixed length; mapDeclaredType tests for it and falls back to
    // kUndeclaredLength.
    default: return 0;
  }
}

// The search is case-sensitive, so the declared type must be upper-cased before it gets here.
bool has(const std::string& upper, const char* word) { return upper.find(word) != std::string::npos; }

// The first one or two numbers in the declared type's parentheses.
void arguments(const std::string& declared, int32_t& first, int32_t& second, int& count) {
  // The count tells the caller which outputs were written; the others keep the values they came in
  // with. "DECIMAL(10, 2)" gives 10, 2 and a count of 2, while "VARCHAR(20)" sets only the first.
  count = 0;
  size_t open = declared.find('(');
  if (open == std::string::npos) return;
  const char* p = declared.c_str() + open + 1;
  for (int i = 0; i < 2; ++i) {
    while (*p == ' ') ++p;
    // Anything but a digit ends the parse, including a minus sign or the end of the string, so the
    // numbers are never negative and an empty "()" leaves the count at 0.
    if (!std::isdigit(static_cast<unsigned char>(*p))) return;
    char* end = nullptr;
    long v = std::strtol(p, &end, 10);
    // The cap comes before the narrowing to int32_t, so a huge declared length becomes
    // kUnboundedLength instead of wrapping.
    if (v > kUnboundedLength) v = kUnboundedLength;
    (i == 0 ? first : second) = int32_t(v);
    ++count;
    p = end;
    while (*p == ' ') ++p;
    if (*p != ',') return;
    ++p;
  }
}

}  // namespace

// Sorts by substring in a fixed order, where the first family that matches wins. The storage class
// counts only when there is no declared type, as with an expression like count(*).
ColumnType mapDeclaredType(const char* declared, int storage) {
  ColumnType out;
  if (declared == nullptr || *declared == '\0') {
    switch (storage) {
      case SQLITE_INTEGER: out.sqlType = kSqlBigint; break;
      case SQLITE_FLOAT: out.sqlType = kSqlDouble; break;
      case SQLITE_BLOB: out.sqlType = kSqlVarbinary; break;
      // Text, NULL and the 0 that columnItem passes when no row is current all end up as VARCHAR.
      default: out.sqlType = kSqlVarchar; break;
    }
    out.length = numericLength(out.sqlType) != 0 ? numericLength(out.sqlType) : kUndeclaredLength;
    out.typeName = sqlTypeName(out.sqlType);
    return out;
  }
  std::string upper(declared);
  for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  const size_t open = upper.find('(');
  // The name stops at the parenthesis, so "TIMESTAMP(6)" still equals "TIMESTAMP" in the exact
  // comparisons below. Without a parenthesis, open is npos and the whole string is kept.
  out.typeName = upper.substr(0, open);
  while (!out.typeName.empty() && out.typeName.back() == ' ') out.typeName.pop_back();
  int32_t first = 0, second = 0;
  int count = 0;
  arguments(upper, first, second, count);
  const std::string name = out.typeName;

  // The affinity rules of SQLite decide the family; the common names pick the type within it.
  if (has(name, "INT")) {
    // The narrower names all contain INT themselves, so they are told apart only here; other
    // spellings, such as MEDIUMINT, become plain INTEGER.
    out.sqlType = has(name, "BIGINT") ? kSqlBigint : has(name, "SMALLINT") ? kSqlSmallint
                  : has(name, "TINYINT") ? kSqlTinyint : kSqlInteger;
  } else if (has(name, "CHAR") || has(name, "CLOB") || has(name, "TEXT")) {
    // Only a CHAR type with a length is bounded: VARCHAR(20) becomes kSqlVarchar of length 20,
    // while a bare VARCHAR or TEXT(100) becomes the long type, because SQLite does not enforce
    // declared lengths.
    if (count >= 1 && !has(name, "CLOB") && !has(name, "TEXT")) {
      out.sqlType = has(name, "VAR") ? kSqlVarchar : kSqlChar;
      out.length = first;
    } else {
      out.sqlType = kSqlLongVarchar;
      out.length = kUnboundedLength;
    }
  } else if (has(name, "BLOB") || has(name, "BINARY")) {
    // Follows the same pattern as the character types: VARBINARY(16) keeps its 16, while BLOB(16)
    // and a bare BINARY are long and unbounded.
    if (count >= 1 && has(name, "BINARY")) {
      out.sqlType = has(name, "VAR") ? kSqlVarbinary : kSqlBinary;
      out.length = first;
    } else {
      out.sqlType = kSqlLongVarbinary;
      out.length = kUnboundedLength;
    }
  } else if (has(name, "REAL") || has(name, "FLOA") || has(name, "DOUB")) {
    out.sqlType = has(name, "REAL") ? kSqlReal : has(name, "FLOA") ? kSqlFloat : kSqlDouble;
  } else if (name == "DATE") {
    out.sqlType = kSqlTypeDate;
  } else if (name == "TIME") {
    out.sqlType = kSqlTypeTime;
  } else if (name == "TIMESTAMP" || name == "DATETIME") {
    out.sqlType = kSqlTypeTimestamp;
  } else if (name == "BOOLEAN" || name == "BIT" || name == "BOOL") {
    out.sqlType = kSqlBit;
  } else if (has(name, "DEC") || has(name, "NUMERIC")) {
    out.sqlType = has(name, "DEC") ? kSqlDecimal : kSqlNumeric;
    // A missing or zero precision counts as 18, so a bare NUMERIC gets display length 19 and
    // DECIMAL(10,2) gets 10 + 1 + 1 = 12.
    const int32_t precision = count >= 1 && first > 0 ? first : 18;
    out.scale = count >= 2 ? second : 0;
    // The display length: digits, a sign, and a point when there is a fraction.
    out.length = precision + 1 + (out.scale > 0 ? 1 : 0);
    // Returns early because numericLength knows no decimal types and the step at the end would
    // overwrite the length with 0.
    return out;
  } else {
    out.sqlType = kSqlVarchar;
    out.length = count >= 1 ? first : kUndeclaredLength;
  }
  // Character and binary types already have their length from the branches above; the remaining
  // types take their fixed display length here.
  if (!isCharacter(out.sqlType) && !isBinary(out.sqlType) && out.sqlType != kSqlVarchar)
    out.length = numericLength(out.sqlType);
  return out;
}

// Columns count from 0, as in SQLite's column functions.
ItemValue columnItem(sqlite3_stmt* stmt, int column, int32_t item) {
  ItemValue v;
  // sqlite3_column_type is defined only while a row is current, hence both checks first. An
  // undeclared column can therefore be described as VARCHAR before the first step and as BIGINT
  // once an integer row is there.
  const int storage = sqlite3_stmt_busy(stmt) && sqlite3_data_count(stmt) > column ? sqlite3_column_type(stmt, column) : 0;
  const ColumnType type = mapDeclaredType(sqlite3_column_decltype(stmt, column), storage);
  // Both names are null for a column that is an expression and not a plain reference to a table
  // column.
  const char* table = sqlite3_column_table_name(stmt, column);
  const char* origin = sqlite3_column_origin_name(stmt, column);
  // Copies the string into the result, so it does not depend on memory SQLite owns, and turns null
  // into empty text.
  const auto text = [&](const char* t) {
    v.isText = true;
    v.text = std::string(t != nullptr ? t : "");
  };
  switch (item) {
    case kItemAutoUnique: v.number = 0; break;
    case kItemCaseSensitive: v.number = isCharacter(type.sqlType) ? 1 : 0; break;
    case kItemCatalog:
    case kItemSchema: text(""); break;
    case kItemFixedPrecScale: v.number = 0; break;
    // The label is the name in the result set, while the column name below prefers the one in the
    // table: for "SELECT a AS b" they are b and a.
    case kItemLabel: text(sqlite3_column_name(stmt, column)); break;
    case kItemLength: v.number = type.length; break;
    case kItemColumnName: text(origin != nullptr ? origin : sqlite3_column_name(stmt, column)); break;
    case kItemNullable: {
      // Stays unknown for expressions and when the metadata lookup fails.
      v.number = kNullableUnknown;
      // Naming the database makes the lookup find the right table when attached databases hold
      // tables of the same name.
      const char* database = sqlite3_column_database_name(stmt, column);
      int notNull = 0, primary = 0, autoinc = 0;
      if (table != nullptr && origin != nullptr &&
          sqlite3_table_column_metadata(sqlite3_db_handle(stmt), database, table, origin, nullptr, nullptr, &notNull,
                                        &primary, &autoinc) == SQLITE_OK)
        v.number = notNull != 0 ? kNoNulls : kNullable;
      break;
    }
    case kItemScale: v.number = type.scale; break;
    // SQLite compares TEXT with = as well as any short character type, so a positioned
    // operation's search condition can match a text value exactly instead of through LIKE.
    case kItemSearchable: v.number = isCharacter(type.sqlType) || !isLong(type.sqlType) ? kSearchable : kLikeOnly; break;
    case kItemTable: text(table); break;
    case kItemSqlType: v.number = type.sqlType; break;
    case kItemTypeName: text(type.typeName.c_str()); break;
    case kItemUnsigned: v.number = 0; break;
    case kItemUpdatable: v.number = kUpdatableUnknown; break;
    case kItemFlags: v.number = 0; break;
    case kItemCodePage: text(isCharacter(type.sqlType) ? "UTF-8" : ""); break;
    // Prefix and suffix together form an SQLite literal, such as 'abc' for text or X'0AFF' for a
    // blob.
    case kItemLiteralPrefix: text(isCharacter(type.sqlType) ? "'" : isBinary(type.sqlType) ? "X'" : ""); break;
    case kItemLiteralSuffix: text(isCharacter(type.sqlType) || isBinary(type.sqlType) ? "'" : ""); break;
    case kItemMinScale: v.number = 0; break;
    case kItemMaxScale: v.number = type.sqlType == kSqlNumeric || type.sqlType == kSqlDecimal ? type.length : 0; break;
    default: break;
  }
  return v;
}

// SQLite parameters carry no declared type, so each one is described as nullable VARCHAR text of
// undeclared length, whatever is bound to it.
ItemValue parameterItem(sqlite3_stmt* stmt, int index, int32_t item) {
  (void)stmt;
  (void)index;
  ItemValue v;
  switch (item) {
    case kItemSqlType: v.number = kSqlVarchar; break;
    case kItemLength: v.number = kUndeclaredLength; break;
    case kItemNullable: v.number = kNullable; break;
    case kItemCodePage:
      v.isText = true;
      v.text = "UTF-8";
      break;
    default:
      if (item == kItemColumnName || item == kItemLabel) {
        // Parameters count from 1, unlike columns. The name includes its prefix, as in ":id", and
        // a plain "?" has none, which gives empty text.
        const char* name = sqlite3_bind_parameter_name(stmt, index);
        v.isText = true;
        v.text = name != nullptr ? name : "";
      }
      break;
  }
  return v;
}

}  // namespace crvtestsrv
