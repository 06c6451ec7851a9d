// valuekind: the mappings between ODBC types and value kinds and the two conversion checks.
#include "framework/valuekind.h"

#include "framework/fwmsg.h"
#include "hxutilw/basediag.h"
#include "hxutilw/ucnvconv.h"

namespace {

// Sorts ODBC type codes into small families and answers from them which value kind a type travels
// as, how large it is and whether a pair of types may be converted. The predicates at the top feed
// both convertibility tests, whose branches run from the most permissive rule to the narrowest, so
// their order matters. The two check functions wrap those tests and post a diagnostic on refusal.
// cTypeToKind leans on defaultCTypeForSqlType and sqlTypeToKind whenever the C type alone does not
// settle the kind.
constexpr uint16_t kState07006 = 17;

// SQL_C_BIT counts as an integer here; the interval rules below, which refuse bits, have to
// exclude it themselves.
bool isIntegerCType(SQLSMALLINT c) {
  switch (c) {
    case SQL_C_UTINYINT:
    case SQL_C_UBIGINT:
    case SQL_C_STINYINT:
    case SQL_C_SBIGINT:
    case SQL_C_ULONG:
    case SQL_C_USHORT:
    case SQL_C_SLONG:
    case SQL_C_SSHORT:
    case SQL_C_BIT:
    case SQL_C_TINYINT:
    case SQL_C_LONG:
    case SQL_C_SHORT:
      return true;
    default:
      return false;
  }
}

// SQL_BIT is left out on purpose of the rules below: exact numerics may pair with intervals, while
// bit and floating-point types may not.
bool isExactNumericSqlType(SQLSMALLINT s) {
  switch (s) {
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
      return true;
    default:
      return false;
  }
}

bool isApproxOrBitSqlType(SQLSMALLINT s) {
  return s == SQL_BIT || s == SQL_FLOAT || s == SQL_REAL || s == SQL_DOUBLE;
}

// The numeric C types every numeric SQL type may go to.
bool isNumericCType(SQLSMALLINT c) {
  return isIntegerCType(c) || c == SQL_C_NUMERIC || c == SQL_C_FLOAT || c == SQL_C_DOUBLE;
}

// Both bounds are inclusive.
bool inRange(SQLSMALLINT v, int low, int high) { return v >= low && v <= high; }

// Single-field intervals of the day-time class and the two-field ones: 103-106, 108-113.
bool isDayTimeInterval(SQLSMALLINT v) { return inRange(v, 103, 106) || inRange(v, 108, 113); }
// 107 is year-to-month; it sits between the single-field codes and the two-field day-time codes,
// which is why neither class is one unbroken range.
bool isYearMonthInterval(SQLSMALLINT v) { return v == 101 || v == 102 || v == 107; }

}  // namespace

// The codes differ by a fixed 100: 101 (year) gives 1, 113 (minute to second) gives 13.
int32_t intervalCodeOfCType(SQLSMALLINT cType) { return inRange(cType, 101, 113) ? cType - 100 : 0; }

bool isIntervalType(SQLSMALLINT type) { return inRange(type, 101, 113); }

bool isWideSqlType(SQLSMALLINT t) { return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR; }

bool isCharacterSqlType(SQLSMALLINT t) {
  switch (t) {
    case SQL_WLONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WCHAR:
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_VARCHAR:
      return true;
    default:
      return false;
  }
}

uint32_t fixedKindSize(int kind) {
  switch (kind) {
    case KIND_BIT:
    case KIND_STINYINT:
    case KIND_UTINYINT:
      return 1;
    case KIND_SSMALLINT:
    case KIND_USMALLINT:
      return 2;
    case KIND_SINTEGER:
    case KIND_UINTEGER:
    case KIND_REAL:
      return 4;
    case KIND_SBIGINT:
    case KIND_UBIGINT:
    case KIND_DOUBLE:
      return 8;
    case KIND_DECIMAL:
      return DECIMAL_RECORD_SIZE;
    case KIND_DATE:
    case KIND_TIME:
      return 6;
    case KIND_TIMESTAMP:
    case KIND_GUID:
      return 16;
    case KIND_TIME_FRACTION:
      return sizeof(TimeWithFraction);
    // Binary, text and packed decimal end here: their size comes from the value's own length, so 0
    // must not be taken as an empty value.
    default:
      return 0;
  }
}

bool isCharOrBinarySqlType(SQLSMALLINT t) {
  return isCharacterSqlType(t) || t == SQL_LONGVARBINARY || t == SQL_VARBINARY || t == SQL_BINARY;
}

// A VARCHAR of length 20 yields 20, whatever its precision; a DECIMAL with precision 10 yields 10,
// whatever its length.
SQLLEN converterSizeOf(SQLSMALLINT sqlType, SQLLEN length, SQLSMALLINT precision) {
  return isCharOrBinarySqlType(sqlType) ? length : precision;
}

ValueKind sqlTypeToKind(SQLSMALLINT sqlType, int isUnsigned) {
  if (isCharacterSqlType(sqlType) || isIntervalType(sqlType)) return KIND_CHAR;
  switch (sqlType) {
    case SQL_BIT:
      return KIND_BIT;
    case SQL_TINYINT:
      return isUnsigned ? KIND_UTINYINT : KIND_STINYINT;
    case SQL_SMALLINT:
      return isUnsigned ? KIND_USMALLINT : KIND_SSMALLINT;
    case SQL_INTEGER:
      return isUnsigned ? KIND_UINTEGER : KIND_SINTEGER;
    case SQL_BIGINT:
      return isUnsigned ? KIND_UBIGINT : KIND_SBIGINT;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return KIND_DECIMAL;
    case SQL_REAL:
      return KIND_REAL;
    // ODBC's SQL_FLOAT is double precision, so it shares the 8-byte kind; only SQL_REAL is single.
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return KIND_DOUBLE;
    case SQL_TYPE_DATE:
      return KIND_DATE;
    case SQL_TYPE_TIME:
      return KIND_TIME;
    case SQL_TYPE_TIMESTAMP:
      return KIND_TIMESTAMP;
    case SQL_GUID:
      return KIND_GUID;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return KIND_BINARY;
    default:
      return KIND_NONE;
  }
}

// Only the plain SQL_C_TINYINT, SQL_C_SHORT and SQL_C_LONG look at isUnsigned; the explicitly
// signed or unsigned codes ignore it.
ValueKind cTypeToKind(SQLSMALLINT cType, SQLSMALLINT sqlType, int isUnsigned) {
  switch (cType) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
      return KIND_CHAR;
    case SQL_C_BIT:
      return KIND_BIT;
    case SQL_C_TINYINT:
      return isUnsigned ? KIND_UTINYINT : KIND_STINYINT;
    case SQL_C_STINYINT:
      return KIND_STINYINT;
    case SQL_C_UTINYINT:
      return KIND_UTINYINT;
    case SQL_C_SHORT:
      return isUnsigned ? KIND_USMALLINT : KIND_SSMALLINT;
    case SQL_C_SSHORT:
      return KIND_SSMALLINT;
    case SQL_C_USHORT:
      return KIND_USMALLINT;
    case SQL_C_LONG:
      return isUnsigned ? KIND_UINTEGER : KIND_SINTEGER;
    case SQL_C_SLONG:
      return KIND_SINTEGER;
    case SQL_C_ULONG:
      return KIND_UINTEGER;
    case SQL_C_SBIGINT:
      return KIND_SBIGINT;
    case SQL_C_UBIGINT:
      return KIND_UBIGINT;
    case SQL_C_FLOAT:
      return KIND_REAL;
    case SQL_C_DOUBLE:
      return KIND_DOUBLE;
    case SQL_C_NUMERIC:
      return KIND_DECIMAL;
    case SQL_C_TYPE_DATE:
      return KIND_DATE;
    case SQL_C_TYPE_TIME:
      return KIND_TIME;
    case SQL_C_TYPE_TIMESTAMP:
      return KIND_TIMESTAMP;
    case SQL_C_GUID:
      return KIND_GUID;
    case SQL_C_BINARY:
      return sqlTypeToKind(sqlType, isUnsigned);
    case SQL_C_DEFAULT: {
      // The narrow flag is irrelevant here, because SQL_C_CHAR and SQL_C_WCHAR both give
      // KIND_CHAR.
      SQLSMALLINT resolved = defaultCTypeForSqlType(sqlType, 0);
      // A default interval C type would find no case above and give KIND_NONE; going by the SQL
      // type makes it text instead.
      if (resolved == SQL_C_BINARY || isIntervalType(resolved)) return sqlTypeToKind(sqlType, isUnsigned);
      // The recursion is one level deep, since a resolved type is never SQL_C_DEFAULT itself. An
      // unsigned SQL_INTEGER resolves to SQL_C_LONG and so gives KIND_UINTEGER.
      return cTypeToKind(resolved, sqlType, isUnsigned);
    }
    default:
      return KIND_NONE;
  }
}

SQLSMALLINT defaultCTypeForSqlType(SQLSMALLINT sqlType, int narrowDefaults) {
  if (isIntervalType(sqlType)) return sqlType;  // SQL_C_INTERVAL_* share the codes
  switch (sqlType) {
    case SQL_GUID:
      return SQL_C_GUID;
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
      return narrowDefaults ? SQL_C_CHAR : SQL_C_WCHAR;
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TINYINT:
      return SQL_C_TINYINT;
    case SQL_BIGINT:
      return SQL_C_SBIGINT;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return SQL_C_BINARY;
    case SQL_INTEGER:
      return SQL_C_LONG;
    case SQL_SMALLINT:
      return SQL_C_SHORT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
      // The date, time and timestamp C types have the same codes as their SQL types.
      return sqlType;
    // SQL_NUMERIC and SQL_DECIMAL land here along with the narrow character types and unknown
    // codes, so decimals default to text.
    default:
      return SQL_C_CHAR;
  }
}

// The first two tests settle most pairs: these C targets accept any source, and a character source
// may go to any C type, because whether its text fits can only be known per value.
bool isSqlToCConvertible(SQLSMALLINT s, SQLSMALLINT c) {
  if (c == SQL_C_CHAR || c == SQL_C_WCHAR || c == SQL_C_BINARY || c == SQL_C_DEFAULT || c == SQL_ARD_TYPE) return true;
  if (isCharacterSqlType(s)) return true;
  if (s == SQL_GUID) return c == SQL_C_GUID;
  if (isApproxOrBitSqlType(s)) return isNumericCType(c);
  // 101-106 are the single-field intervals: an SQL_INTEGER may become an interval of days (103),
  // but not day-to-hour (108), as one number cannot fill two fields.
  if (isExactNumericSqlType(s)) return isNumericCType(c) || inRange(c, 101, 106);
  switch (s) {
    case SQL_TYPE_DATE:
      return c == SQL_C_TYPE_DATE || c == SQL_C_TYPE_TIMESTAMP;
    case SQL_TYPE_TIME:
      return c == SQL_C_TYPE_TIME || c == SQL_C_TYPE_TIMESTAMP;
    case SQL_TYPE_TIMESTAMP:
      return c == SQL_C_TYPE_DATE || c == SQL_C_TYPE_TIME || c == SQL_C_TYPE_TIMESTAMP;
    default:
      break;
  }
  // Only a single-field interval can be read as one number, so this serves the next two tests and
  // not the two-field ones after them.
  bool integerNotBit = isIntegerCType(c) && c != SQL_C_BIT;
  if (s == SQL_INTERVAL_YEAR || s == SQL_INTERVAL_MONTH)
    return c == SQL_C_NUMERIC || integerNotBit || isYearMonthInterval(c);
  if (inRange(s, SQL_INTERVAL_DAY, SQL_INTERVAL_SECOND)) return c == SQL_C_NUMERIC || integerNotBit || isDayTimeInterval(c);
  if (s == SQL_INTERVAL_YEAR_TO_MONTH) return isYearMonthInterval(c);
  if (inRange(s, SQL_INTERVAL_DAY_TO_HOUR, SQL_INTERVAL_MINUTE_TO_SECOND)) return isDayTimeInterval(c);
  // Binary sources reach this point for every C type not accepted at the top, SQL_C_LONG for
  // example.
  return false;
}

// Mirrors the column test with the roles swapped, except that SQL_ARD_TYPE gets no free pass here.
bool isCToSqlConvertible(SQLSMALLINT c, SQLSMALLINT s) {
  if (isCharacterSqlType(s)) return true;
  if (c == SQL_C_WCHAR || c == SQL_C_BINARY || c == SQL_C_CHAR || c == SQL_C_DEFAULT) return true;
  if (c == SQL_C_GUID) return s == SQL_GUID;
  bool numericSql = isExactNumericSqlType(s) || isApproxOrBitSqlType(s);
  if (c == SQL_C_NUMERIC || (isIntegerCType(c) && c != SQL_C_BIT)) return numericSql || inRange(s, 101, 106);
  // Bits and floating-point values may go to any numeric SQL type but to no interval: SQL_C_DOUBLE
  // to SQL_DECIMAL passes, to 103 it fails.
  if (c == SQL_C_BIT || c == SQL_C_FLOAT || c == SQL_C_DOUBLE) return numericSql;
  switch (c) {
    case SQL_C_TYPE_DATE:
      return s == SQL_TYPE_DATE || s == SQL_TYPE_TIMESTAMP;
    case SQL_C_TYPE_TIME:
      return s == SQL_TYPE_TIME || s == SQL_TYPE_TIMESTAMP;
    case SQL_C_TYPE_TIMESTAMP:
      return s == SQL_TYPE_DATE || s == SQL_TYPE_TIME || s == SQL_TYPE_TIMESTAMP;
    default:
      break;
  }
  // Intervals go to exact numerics only: a month interval may be sent as SQL_INTEGER, not as
  // SQL_DOUBLE or SQL_BIT.
  if (c == SQL_C_INTERVAL_YEAR || c == SQL_C_INTERVAL_MONTH) return isExactNumericSqlType(s) || isYearMonthInterval(s);
  if (inRange(c, SQL_C_INTERVAL_DAY, SQL_C_INTERVAL_SECOND)) return isExactNumericSqlType(s) || isDayTimeInterval(s);
  if (c == SQL_C_INTERVAL_YEAR_TO_MONTH) return isYearMonthInterval(s);
  if (inRange(c, SQL_C_INTERVAL_DAY_TO_HOUR, SQL_C_INTERVAL_MINUTE_TO_SECOND)) return isDayTimeInterval(s);
  return false;
}

int checkSqlToCConversion(uint32_t columnNumber, SQLSMALLINT sqlType, SQLSMALLINT cType) {
  if (isSqlToCConvertible(sqlType, cType)) return 0;
  // The message texts are registered before the message is raised, and only on this failing path.
  fwRegisterMessages();
  raiseStateMsg(kState07006, FW_MSG_CANNOT_CONVERT_COLUMN)
      ->addArgUInt(columnNumber)
      ->addArgInt(sqlType)
      ->addArgInt(cType);
  return 1;
}

int checkCToSqlConversion(uint32_t parameterNumber, SQLSMALLINT cType, SQLSMALLINT sqlType) {
  if (isCToSqlConvertible(cType, sqlType)) return 0;
  fwRegisterMessages();
  // The arguments follow the placeholders of the message, so the C type comes before the SQL type
  // here, the reverse of the column check.
  raiseStateMsg(kState07006, FW_MSG_CANNOT_CONVERT_PARAMETER)
      ->addArgUInt(parameterNumber)
      ->addArgInt(cType)
      ->addArgInt(sqlType);
  return 1;
}

// This is a lower bound, not a fixed width: a UTF-8 character may take up to 4 bytes and a UTF-16
// surrogate pair takes 4.
int32_t minCharBytes(int32_t iana) {
  return (iana == RT_IANA_UTF16BE || iana == RT_IANA_UTF16LE || iana == RT_IANA_UTF16) ? 2 : 1;
}
