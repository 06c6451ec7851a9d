/*
** valuekind: the internal value kinds every conversion between an application buffer (an ODBC C
** type) and a server value (an ODBC SQL type) passes through, their in-memory forms, the
** mappings from SQL and C types to kinds, the two checks that decide which pairs may be
** converted at all (07006), the natural C type of an SQL type, and the small size rules the
** buffer code uses.
**
** There is no conversion matrix: the mappings are switches on the type codes.  The kind numbers
** are stable; every converter of the layer switches on them.
**
** The in-memory forms are the ODBC structures of 64-bit unixODBC; their layouts are asserted
** below because the converters read and write them byte for byte.
*/
#ifndef FRAMEWORK_VALUEKIND_H
#define FRAMEWORK_VALUEKIND_H

#include <sql.h>
#include <sqlext.h>
#include <sqltypes.h>

#include <cstddef>
#include <cstdint>

/* ---- value kinds ---- */
typedef int32_t ValueKind;

enum : ValueKind {
  KIND_NONE = -1,           // an SQL or C type with no kind (ODBC 2 date codes, unknown codes)
  KIND_BINARY = 0,          // bytes, length in bytes
  KIND_CHAR = 1,            // text in the code page (IANA number) given beside it; length in bytes
  KIND_BIT = 2,             // 1 byte, 0 or 1
  KIND_STINYINT = 3,        // 1 byte signed
  KIND_UTINYINT = 4,        // 1 byte unsigned
  KIND_SSMALLINT = 5,       // 2 bytes signed
  KIND_USMALLINT = 6,       // 2 bytes unsigned
  KIND_SINTEGER = 7,        // 4 bytes signed
  KIND_UINTEGER = 8,        // 4 bytes unsigned
  KIND_SBIGINT = 9,         // 8 bytes signed
  KIND_UBIGINT = 10,        // 8 bytes unsigned
  KIND_PACKED = 11,         // packed decimal: two digits a byte, high nibble first, sign in the last low nibble
  KIND_DECIMAL = 12,        // DecimalRecord (88 bytes)
  KIND_REAL = 13,           // IEEE single
  KIND_DOUBLE = 14,         // IEEE double
  KIND_DATE = 15,           // SQL_DATE_STRUCT
  KIND_TIME = 16,           // SQL_TIME_STRUCT
  KIND_TIMESTAMP = 17,      // SQL_TIMESTAMP_STRUCT
  KIND_GUID = 20,           // SQLGUID
  KIND_TIME_FRACTION = 25,  // TimeWithFraction
};

/* The sign nibble of a negative packed decimal; any other value is positive. */
constexpr uint8_t PACKED_NEGATIVE_NIBBLE = 13;
constexpr uint8_t PACKED_POSITIVE_NIBBLE = 12;

/* Kind 12, the exact intermediate of numeric conversion.  pointPosition is the number of digits
** before the decimal point: zero or negative below 1, larger than digitCount when trailing zeros
** are implied.  digits holds digitCount ASCII digits (no terminator).  approximate is set when
** the value came from a floating-point value or from text in exponent notation. */
constexpr uint32_t DECIMAL_RECORD_DIGITS = 80;
struct DecimalRecord {
  int16_t pointPosition;
  uint16_t digitCount;
  int16_t negative;
  int16_t approximate;
  char digits[DECIMAL_RECORD_DIGITS];
};
/* The length a converter reports for a decimal record. */
constexpr uint32_t DECIMAL_RECORD_SIZE = 88;

/* Kind 25: a time with its fraction in nanoseconds. */
struct TimeWithFraction {
  SQLUSMALLINT hour;
  SQLUSMALLINT minute;
  SQLUSMALLINT second;
  SQLUINTEGER fraction;
};

static_assert(sizeof(DecimalRecord) == DECIMAL_RECORD_SIZE, "the decimal record is 88 bytes");
static_assert(offsetof(DecimalRecord, digits) == 8, "digits follow four 16-bit fields");
static_assert(sizeof(TimeWithFraction) == 12, "a time with fraction is 12 bytes");
static_assert(offsetof(TimeWithFraction, fraction) == 8, "the fraction is 32-bit aligned");
static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19, "SQL_NUMERIC_STRUCT: precision, scale, sign, 16 bytes");
static_assert(offsetof(SQL_NUMERIC_STRUCT, val) == 3, "the numeric magnitude follows three bytes");
static_assert(SQL_MAX_NUMERIC_LEN == 16, "the numeric magnitude is 128 bits");
static_assert(sizeof(SQL_DATE_STRUCT) == 6, "date: year, month, day of 16 bits");
static_assert(sizeof(SQL_TIME_STRUCT) == 6, "time: hour, minute, second of 16 bits");
static_assert(sizeof(SQL_TIMESTAMP_STRUCT) == 16, "timestamp: six 16-bit fields and a 32-bit fraction");
static_assert(offsetof(SQL_TIMESTAMP_STRUCT, fraction) == 12, "the timestamp fraction is at 12");
static_assert(sizeof(SQL_INTERVAL_STRUCT) == 28, "interval: type, sign, five 32-bit fields");
static_assert(offsetof(SQL_INTERVAL_STRUCT, interval_sign) == 4, "the interval sign is at 4");
static_assert(offsetof(SQL_INTERVAL_STRUCT, intval) == 8, "the interval fields are at 8");
static_assert(sizeof(SQLGUID) == 16, "GUID: 32, 16, 16 bits and eight bytes");
static_assert(offsetof(SQLGUID, Data4) == 8, "the GUID's eight bytes are at 8");
static_assert(sizeof(SQLLEN) == 8 && sizeof(SQLWCHAR) == 2, "64-bit unixODBC");

/* ---- conversion modes and flags (shared by every converter of the layer) ---- */
enum : int32_t {
  CONV_MODE_NO_TRUNCATION = 0,  // the caller judges lengths itself
  CONV_MODE_COLUMN = 1,         // a column value going to the application
  CONV_MODE_PARAMETER = 2,      // a parameter going to the server
};
enum : uint32_t {
  CONV_FLAG_ODBC2 = 1,
  CONV_FLAG_ODBC3 = 2,
  CONV_FLAG_TO_APPLICATION = 4,
  CONV_FLAG_TO_SERVER = 8,
};

/* ---- intervals ---- */
/* Field masks of the interval codes (SQL_CODE_YEAR 1 ... SQL_CODE_MINUTE_TO_SECOND 13). */
enum : uint32_t {
  INTERVAL_FIELD_YEAR = 32,
  INTERVAL_FIELD_MONTH = 16,
  INTERVAL_FIELD_DAY = 8,
  INTERVAL_FIELD_HOUR = 4,
  INTERVAL_FIELD_MINUTE = 2,
  INTERVAL_FIELD_SECOND = 1,
};
enum : uint32_t { INTERVAL_CLASS_YEAR_MONTH = 1, INTERVAL_CLASS_DAY_TIME = 2 };

/* The interval code 1-13 of an interval C type (101-113); 0 for any other C type. */
int32_t intervalCodeOfCType(SQLSMALLINT cType);
/* 1 for SQL_INTERVAL_YEAR (101) ... SQL_INTERVAL_MINUTE_TO_SECOND (113), the C types alike. */
bool isIntervalType(SQLSMALLINT type);

/* Bytes a value of a fixed kind occupies (the decimal record included); 0 for the kinds of
** variable length. */
uint32_t fixedKindSize(int kind);

/* ---- SQL type sets ---- */
/* SQL_WLONGVARCHAR, SQL_WVARCHAR, SQL_WCHAR, SQL_LONGVARCHAR, SQL_CHAR, SQL_VARCHAR. */
bool isCharacterSqlType(SQLSMALLINT sqlType);
/* SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR. */
bool isWideSqlType(SQLSMALLINT sqlType);
/* The character types and SQL_LONGVARBINARY, SQL_VARBINARY, SQL_BINARY. */
bool isCharOrBinarySqlType(SQLSMALLINT sqlType);
/* The size a converter is handed for a column or parameter: the record's length for the
** character and binary types, its precision for every other. */
SQLLEN converterSizeOf(SQLSMALLINT sqlType, SQLLEN length, SQLSMALLINT precision);

/* ---- mappings ---- */
/* The kind of an SQL type; isUnsigned is the record's SQL_DESC_UNSIGNED.  KIND_NONE when the
** type has none.  Interval SQL types travel as text (kind 1). */
ValueKind sqlTypeToKind(SQLSMALLINT sqlType, int isUnsigned);
/* The kind of a C type converted from or to a value of sqlType; isUnsigned is that record's
** SQL_DESC_UNSIGNED (a plain SQL_C_LONG, SQL_C_SHORT or SQL_C_TINYINT follows it).
** SQL_C_BINARY takes the kind of the SQL type, SQL_C_DEFAULT that of the SQL type's default C
** type; interval C types and unknown codes give KIND_NONE (the interval routines handle them). */
ValueKind cTypeToKind(SQLSMALLINT cType, SQLSMALLINT sqlType, int isUnsigned);
/* The C type SQL_C_DEFAULT stands for; narrowDefaults is the connection capability that makes
** wide columns default to narrow characters. */
SQLSMALLINT defaultCTypeForSqlType(SQLSMALLINT sqlType, int narrowDefaults);

/* ---- the two checks ---- */
/* Messages of the checks (the connection layer's string table). */
enum : uint16_t {
  FW_MSG_CANNOT_CONVERT_COLUMN = 6010,     // "Unable to convert column %d1.  Cannot convert from SQL type %d2 to C type %d3."
  FW_MSG_CANNOT_CONVERT_PARAMETER = 6011,  // "Unable to convert parameter %d1.  Cannot convert from C type %d2 to SQL type %d3."
};
/* Whether the pair may be converted at all, without posting anything. */
bool isSqlToCConvertible(SQLSMALLINT sqlType, SQLSMALLINT cType);
bool isCToSqlConvertible(SQLSMALLINT cType, SQLSMALLINT sqlType);
/* 0 when a column of sqlType may be fetched into cType; else 07006 with 6010 (column number
** unsigned, the types signed) on the current list and 1. */
int checkSqlToCConversion(uint32_t columnNumber, SQLSMALLINT sqlType, SQLSMALLINT cType);
/* 0 when a parameter of cType may be sent as sqlType; else 07006 with 6011 and 1. */
int checkCToSqlConversion(uint32_t parameterNumber, SQLSMALLINT cType, SQLSMALLINT sqlType);

/* ---- sizes ---- */
/* Bytes of the smallest character of a code page: 2 for UTF-16 (1013, 1014, 1015), else 1. */
int32_t minCharBytes(int32_t iana);

#endif
