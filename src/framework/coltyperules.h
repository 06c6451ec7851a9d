/*
** coltyperules: what a column's SQL type alone says about its description.  The result
** description answers SQLDescribeCol and SQLColAttribute from the IRD the driver filled, after
** bringing precision and scale of the fixed-size types to one rule (a server may describe an
** INTEGER with precision 0 or 11, an application expects 10).  The catalog result builders use
** the same four rules to fill COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS and NUM_PREC_RADIX of
** their rows, so a column reads alike from a catalog function and from a described result.
**
** "String types" here are the character and binary types (isCharOrBinarySqlType): their size is
** the record's length, never its precision.
**
** Everything but the two record operations is a pure function of its arguments.
*/
#ifndef FRAMEWORK_COLTYPERULES_H
#define FRAMEWORK_COLTYPERULES_H

#include <sql.h>
#include <sqlext.h>

class BaseDescRecord;

/* The answer of decimalDigitsOfType and numPrecRadixOfType for a type that has no such value;
** the catalog result builders store NULL for it. */
constexpr SQLSMALLINT kTypeRuleNoValue = 32767;

/* How columnSizeOfType treats SQL_BIGINT. */
enum : int {
  TypeSizeSigned = 0,    // 19 digits
  TypeSizeUnsigned = 1,  // 20 digits
  TypeSizeAsGiven = 2,   // the given size
};

/* Column size: SQL_GUID 16, SQL_BIT 1, SQL_TINYINT 3, SQL_BIGINT by the sign mode, SQL_INTEGER
** and SQL_TYPE_DATE 10, SQL_SMALLINT 5, SQL_FLOAT and SQL_DOUBLE 15, SQL_REAL 7; any other
** type the given size. */
SQLLEN columnSizeOfType(SQLSMALLINT type, SQLLEN given, int signMode);
/* Octet length: SQL_GUID 38, the string types their precision, SQL_BIT and SQL_TINYINT 1,
** SQL_BIGINT 20, NUMERIC and DECIMAL the given length when nonzero, else precision + 1 - scale
** for a scale below 1 and precision + 2 otherwise; SQL_INTEGER and SQL_REAL 4, SQL_SMALLINT 2,
** SQL_FLOAT and SQL_DOUBLE 8, SQL_TYPE_DATE and SQL_TYPE_TIME 6, SQL_TYPE_TIMESTAMP 16, the
** intervals 28; any other type the given length. */
SQLLEN octetLengthOfType(SQLSMALLINT type, SQLLEN precision, SQLSMALLINT scale, SQLLEN given);
/* Decimal digits: 0 for the exact integer types and SQL_GUID and SQL_BIT, kTypeRuleNoValue for
** the string types, the approximate types and SQL_TYPE_DATE; the given value otherwise. */
SQLSMALLINT decimalDigitsOfType(SQLSMALLINT type, SQLSMALLINT given);
/* Radix: kTypeRuleNoValue for SQL_GUID, the string types and the typed date/time types; 10
** for every numeric type and SQL_BIT; the given value otherwise. */
SQLSMALLINT numPrecRadixOfType(SQLSMALLINT type, SQLSMALLINT given);

/* The types whose described precision the fix-up replaces (and whose scale becomes 0). */
bool hasFixedPrecision(SQLSMALLINT type);
/* One described column brought to its type's rule: the fixed-size types get their precision
** (SQL_BIGINT by the record's unsigned flag) and scale 0; every other record is left alone. */
void fixupColumnDescription(BaseDescRecord* record);

/* Bookmarks are 8-byte values here (SQL_C_BOOKMARK is SQL_C_UBIGINT on 64-bit ODBC), so
** column 0 is described as one: an unsigned SQL_BIGINT of precision 20 for fixed bookmarks,
** SQL_BINARY of length 8 for SQL_UB_VARIABLE; octet length 8, not nullable, not searchable,
** read-only.  Names are left as they are. */
constexpr SQLLEN kBookmarkOctetLength = 8;
void describeBookmarkColumn(BaseDescRecord* record, SQLULEN useBookmarks);

#endif
