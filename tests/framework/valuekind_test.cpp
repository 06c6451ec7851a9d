// Value kinds: the SQL and C type mappings, the default C types, and the two conversion checks
// with their 07006 records.
#include <gtest/gtest.h>

#include <string>

#include "framework/valuekind.h"
#include "hxutilw/statecapture.h"

using hxtest::StateCapture;

namespace {

// Checks the pure functions that classify SQL and C data types and decide which conversions
// between them are permitted. Tables of cases cover the mapping to a value kind and the default C
// type, and a loop names the failing row through SCOPED_TRACE. Two matrices then probe the
// permitted pairs, one for fetching a column into a C type and one for sending a C value as a
// parameter. The last checks use the functions that also post a diagnostic for a refused pair,
// with StateCapture collecting the records so that state, id and text can be compared.
struct SqlKindCase {
  SQLSMALLINT sqlType;
  int isUnsigned;
  ValueKind kind;
};

// The unsigned flag changes the result for the four integer types alone: an unsigned SQL_DECIMAL
// is still KIND_DECIMAL. Wide text and intervals share KIND_CHAR, and SQL_FLOAT is a double while
// SQL_REAL is not. The last rows must give KIND_NONE: the ODBC 2 date and timestamp codes, an
// unknown number, and -12, which lies just below SQL_GUID at -11.
const SqlKindCase kSqlKinds[] = {
    {SQL_CHAR, 0, KIND_CHAR},           {SQL_WLONGVARCHAR, 0, KIND_CHAR},     {SQL_INTERVAL_DAY_TO_SECOND, 0, KIND_CHAR},
    {SQL_INTERVAL_YEAR, 1, KIND_CHAR},  {SQL_BIT, 0, KIND_BIT},               {SQL_TINYINT, 0, KIND_STINYINT},
    {SQL_TINYINT, 1, KIND_UTINYINT},    {SQL_SMALLINT, 0, KIND_SSMALLINT},    {SQL_SMALLINT, 1, KIND_USMALLINT},
    {SQL_INTEGER, 0, KIND_SINTEGER},    {SQL_INTEGER, 1, KIND_UINTEGER},      {SQL_BIGINT, 0, KIND_SBIGINT},
    {SQL_BIGINT, 1, KIND_UBIGINT},      {SQL_NUMERIC, 0, KIND_DECIMAL},       {SQL_DECIMAL, 1, KIND_DECIMAL},
    {SQL_REAL, 0, KIND_REAL},           {SQL_FLOAT, 0, KIND_DOUBLE},          {SQL_DOUBLE, 0, KIND_DOUBLE},
    {SQL_TYPE_DATE, 0, KIND_DATE},      {SQL_TYPE_TIME, 0, KIND_TIME},        {SQL_TYPE_TIMESTAMP, 0, KIND_TIMESTAMP},
    {SQL_GUID, 0, KIND_GUID},           {SQL_BINARY, 0, KIND_BINARY},         {SQL_LONGVARBINARY, 0, KIND_BINARY},
    {SQL_DATE, 0, KIND_NONE},           {SQL_TIMESTAMP, 0, KIND_NONE},        {1234, 0, KIND_NONE},
    {-11 - 1, 0, KIND_NONE},
};

TEST(SqlTypeToKind, Table) {
  for (const auto& c : kSqlKinds) {
    // Without the trace a failure inside the loop would show the two kinds but not the row they
    // came from.
    SCOPED_TRACE("SQL type " + std::to_string(c.sqlType) + " unsigned " + std::to_string(c.isUnsigned));
    EXPECT_EQ(sqlTypeToKind(c.sqlType, c.isUnsigned), c.kind);
  }
}

// The SQL type and the unsigned flag are part of the input because some C types do not settle the
// kind by themselves.
struct CKindCase {
  SQLSMALLINT cType;
  SQLSMALLINT sqlType;
  int isUnsigned;
  ValueKind kind;
};

// C types with an explicit sign ignore the column's, while SQL_C_TINYINT, SQL_C_SHORT and
// SQL_C_LONG follow it. SQL_C_BINARY takes the kind of the SQL type, so an unsigned SQL_INTEGER
// gives KIND_UINTEGER and a date gives KIND_DATE. SQL_C_DEFAULT goes by the default C type:
// SQL_NUMERIC defaults to SQL_C_CHAR and so gives KIND_CHAR, not KIND_DECIMAL.
const CKindCase kCKinds[] = {
    {SQL_C_CHAR, SQL_INTEGER, 0, KIND_CHAR},
    {SQL_C_WCHAR, SQL_INTEGER, 0, KIND_CHAR},
    {SQL_C_BIT, SQL_INTEGER, 0, KIND_BIT},
    {SQL_C_TINYINT, SQL_TINYINT, 0, KIND_STINYINT},
    {SQL_C_TINYINT, SQL_TINYINT, 1, KIND_UTINYINT},
    {SQL_C_STINYINT, SQL_TINYINT, 1, KIND_STINYINT},
    {SQL_C_UTINYINT, SQL_TINYINT, 0, KIND_UTINYINT},
    {SQL_C_SHORT, SQL_SMALLINT, 1, KIND_USMALLINT},
    {SQL_C_SSHORT, SQL_SMALLINT, 1, KIND_SSMALLINT},
    {SQL_C_USHORT, SQL_SMALLINT, 0, KIND_USMALLINT},
    // SQL_C_LONG bound to an unsigned integer column is converted as an unsigned 32-bit value.
    {SQL_C_LONG, SQL_INTEGER, 1, KIND_UINTEGER},
    {SQL_C_LONG, SQL_INTEGER, 0, KIND_SINTEGER},
    {SQL_C_SLONG, SQL_INTEGER, 1, KIND_SINTEGER},
    {SQL_C_ULONG, SQL_INTEGER, 0, KIND_UINTEGER},
    {SQL_C_SBIGINT, SQL_BIGINT, 1, KIND_SBIGINT},
    {SQL_C_UBIGINT, SQL_BIGINT, 0, KIND_UBIGINT},
    {SQL_C_FLOAT, SQL_DOUBLE, 0, KIND_REAL},
    {SQL_C_DOUBLE, SQL_REAL, 0, KIND_DOUBLE},
    {SQL_C_NUMERIC, SQL_INTEGER, 0, KIND_DECIMAL},
    {SQL_C_TYPE_DATE, SQL_CHAR, 0, KIND_DATE},
    {SQL_C_TYPE_TIME, SQL_CHAR, 0, KIND_TIME},
    {SQL_C_TYPE_TIMESTAMP, SQL_CHAR, 0, KIND_TIMESTAMP},
    {SQL_C_GUID, SQL_GUID, 0, KIND_GUID},
    {SQL_C_BINARY, SQL_INTEGER, 1, KIND_UINTEGER},
    {SQL_C_BINARY, SQL_VARBINARY, 0, KIND_BINARY},
    {SQL_C_BINARY, SQL_TYPE_DATE, 0, KIND_DATE},
    {SQL_C_DEFAULT, SQL_BIGINT, 0, KIND_SBIGINT},
    {SQL_C_DEFAULT, SQL_NUMERIC, 0, KIND_CHAR},
    {SQL_C_DEFAULT, SQL_VARBINARY, 0, KIND_BINARY},
    {SQL_C_INTERVAL_DAY, SQL_INTEGER, 0, KIND_NONE},
    {999, SQL_INTEGER, 0, KIND_NONE},
};

TEST(CTypeToKind, Table) {
  for (const auto& c : kCKinds) {
    SCOPED_TRACE("C type " + std::to_string(c.cType) + " SQL type " + std::to_string(c.sqlType));
    EXPECT_EQ(cTypeToKind(c.cType, c.sqlType, c.isUnsigned), c.kind);
  }
}

TEST(DefaultCType, Table) {
  struct Case {
    SQLSMALLINT sqlType;
    // Nonzero asks for SQL_C_CHAR in place of SQL_C_WCHAR on wide character types; the interval
    // row with 1 shows that other types ignore it.
    int narrow;
    SQLSMALLINT cType;
  };
  // Exact decimals default to text. So does every code the function does not know, here 4321 and
  // the ODBC 2 date and time codes, so a caller gets a usable C type rather than an error value.
  const Case cases[] = {
      {SQL_WVARCHAR, 0, SQL_C_WCHAR},   {SQL_WVARCHAR, 1, SQL_C_CHAR},          {SQL_WCHAR, 1, SQL_C_CHAR},
      {SQL_WLONGVARCHAR, 0, SQL_C_WCHAR}, {SQL_VARCHAR, 0, SQL_C_CHAR},         {SQL_NUMERIC, 0, SQL_C_CHAR},
      {SQL_DECIMAL, 0, SQL_C_CHAR},     {SQL_BIGINT, 0, SQL_C_SBIGINT},         {SQL_GUID, 0, SQL_C_GUID},
      {SQL_BIT, 0, SQL_C_BIT},          {SQL_TINYINT, 0, SQL_C_TINYINT},        {SQL_BINARY, 0, SQL_C_BINARY},
      {SQL_INTEGER, 0, SQL_C_LONG},     {SQL_SMALLINT, 0, SQL_C_SHORT},         {SQL_FLOAT, 0, SQL_C_DOUBLE},
      {SQL_DOUBLE, 0, SQL_C_DOUBLE},    {SQL_REAL, 0, SQL_C_FLOAT},             {SQL_TYPE_DATE, 0, SQL_C_TYPE_DATE},
      {SQL_TYPE_TIME, 0, SQL_C_TYPE_TIME}, {SQL_TYPE_TIMESTAMP, 0, SQL_C_TYPE_TIMESTAMP},
      {SQL_INTERVAL_YEAR, 0, SQL_C_INTERVAL_YEAR}, {SQL_INTERVAL_MINUTE_TO_SECOND, 1, SQL_C_INTERVAL_MINUTE_TO_SECOND},
      {SQL_DATE, 0, SQL_C_CHAR},        {SQL_TIME, 0, SQL_C_CHAR},              {4321, 0, SQL_C_CHAR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("SQL type " + std::to_string(c.sqlType));
    EXPECT_EQ(defaultCTypeForSqlType(c.sqlType, c.narrow), c.cType);
  }
}

TEST(IntervalCodes, OfCTypesAndTypeSets) {
  // The code is the C type less 100: SQL_C_INTERVAL_YEAR is 101 and gives 1,
  // SQL_C_INTERVAL_MINUTE_TO_SECOND is 113 and gives 13. 100 and 114 are the neighbours just
  // outside that range, and 0 means not an interval.
  EXPECT_EQ(intervalCodeOfCType(SQL_C_INTERVAL_YEAR), 1);
  EXPECT_EQ(intervalCodeOfCType(SQL_C_INTERVAL_MINUTE_TO_SECOND), 13);
  EXPECT_EQ(intervalCodeOfCType(100), 0);
  EXPECT_EQ(intervalCodeOfCType(114), 0);
  EXPECT_EQ(intervalCodeOfCType(SQL_C_CHAR), 0);
  EXPECT_TRUE(isCharacterSqlType(SQL_WLONGVARCHAR));
  EXPECT_FALSE(isCharacterSqlType(SQL_BINARY));
  EXPECT_TRUE(isCharOrBinarySqlType(SQL_BINARY));
  EXPECT_FALSE(isCharOrBinarySqlType(SQL_INTEGER));
  EXPECT_FALSE(isCharOrBinarySqlType(13));  // outside -10..12 is in neither set
  // The two sizes differ so that the choice shows: a character type returns the second argument, a
  // decimal the third.
  EXPECT_EQ(converterSizeOf(SQL_VARCHAR, 300, 10), 300);
  EXPECT_EQ(converterSizeOf(SQL_DECIMAL, 300, 10), 10);
}

// The permitted pairs, each a row of the SQL type against the C types it may be fetched into.
TEST(SqlToCCheck, Matrix) {
  // SQL_C_BIT is listed with the integers because numeric columns convert to it as well; the loop
  // below singles it out where intervals differ.
  const SQLSMALLINT integers[] = {SQL_C_UTINYINT, SQL_C_UBIGINT, SQL_C_STINYINT, SQL_C_SBIGINT, SQL_C_ULONG, SQL_C_USHORT,
                                  SQL_C_SLONG, SQL_C_SSHORT, SQL_C_BIT, SQL_C_TINYINT, SQL_C_LONG, SQL_C_SHORT};
  const SQLSMALLINT alwaysC[] = {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY, SQL_C_DEFAULT, SQL_ARD_TYPE};
  // 777 is no known SQL type, so the loop shows that these targets are accepted whatever the
  // source is.
  const SQLSMALLINT anySql[] = {SQL_GUID, SQL_INTEGER, SQL_TYPE_DATE, SQL_INTERVAL_DAY_TO_HOUR, SQL_VARBINARY, 777};
  for (SQLSMALLINT always : alwaysC)
    for (SQLSMALLINT s : anySql)
      EXPECT_TRUE(isSqlToCConvertible(s, always)) << s << " " << always;
  for (SQLSMALLINT c : integers) {
    EXPECT_TRUE(isSqlToCConvertible(SQL_DOUBLE, c));
    EXPECT_TRUE(isSqlToCConvertible(SQL_DECIMAL, c));
    // An interval with a single field is one number and fits an integer, though not a bit. One
    // with two fields, such as year to month, has no single value to give and is refused for the
    // whole list.
    EXPECT_EQ(isSqlToCConvertible(SQL_INTERVAL_MONTH, c), c != SQL_C_BIT) << c;
    EXPECT_EQ(isSqlToCConvertible(SQL_INTERVAL_SECOND, c), c != SQL_C_BIT) << c;
    EXPECT_FALSE(isSqlToCConvertible(SQL_INTERVAL_YEAR_TO_MONTH, c));
    EXPECT_FALSE(isSqlToCConvertible(SQL_TYPE_DATE, c));
    EXPECT_FALSE(isSqlToCConvertible(SQL_GUID, c));
    EXPECT_FALSE(isSqlToCConvertible(SQL_VARBINARY, c));
  }
  EXPECT_TRUE(isSqlToCConvertible(SQL_GUID, SQL_C_GUID));
  EXPECT_FALSE(isSqlToCConvertible(SQL_INTEGER, SQL_C_GUID));
  // Text may be parsed into a GUID, so character columns are allowed beside SQL_GUID itself.
  EXPECT_TRUE(isSqlToCConvertible(SQL_VARCHAR, SQL_C_GUID));
  EXPECT_TRUE(isSqlToCConvertible(SQL_WCHAR, SQL_C_INTERVAL_DAY_TO_SECOND));
  // The single-field rule holds in this direction too: an integer can fill seconds but not year
  // and month together. Approximate numbers such as SQL_REAL are refused even for a single field.
  EXPECT_TRUE(isSqlToCConvertible(SQL_INTEGER, SQL_C_INTERVAL_SECOND));
  EXPECT_FALSE(isSqlToCConvertible(SQL_INTEGER, SQL_C_INTERVAL_YEAR_TO_MONTH));
  EXPECT_FALSE(isSqlToCConvertible(SQL_REAL, SQL_C_INTERVAL_YEAR));
  // A timestamp has both a date and a time part, so either converts to it and it converts to
  // either. Date and time share nothing, so that pair is refused both ways.
  EXPECT_TRUE(isSqlToCConvertible(SQL_TYPE_DATE, SQL_C_TYPE_TIMESTAMP));
  EXPECT_FALSE(isSqlToCConvertible(SQL_TYPE_DATE, SQL_C_TYPE_TIME));
  EXPECT_TRUE(isSqlToCConvertible(SQL_TYPE_TIME, SQL_C_TYPE_TIMESTAMP));
  EXPECT_FALSE(isSqlToCConvertible(SQL_TYPE_TIME, SQL_C_TYPE_DATE));
  EXPECT_TRUE(isSqlToCConvertible(SQL_TYPE_TIMESTAMP, SQL_C_TYPE_TIME));
  // Intervals form two families, year-month and day-time. Any pair tested within a family is
  // allowed, even hour into minute to second where no field is shared, and a pair across families
  // is refused.
  EXPECT_TRUE(isSqlToCConvertible(SQL_INTERVAL_YEAR, SQL_C_INTERVAL_YEAR_TO_MONTH));
  EXPECT_FALSE(isSqlToCConvertible(SQL_INTERVAL_YEAR, SQL_C_INTERVAL_DAY));
  EXPECT_TRUE(isSqlToCConvertible(SQL_INTERVAL_HOUR, SQL_C_INTERVAL_MINUTE_TO_SECOND));
  EXPECT_FALSE(isSqlToCConvertible(SQL_INTERVAL_HOUR, SQL_C_INTERVAL_YEAR_TO_MONTH));
  EXPECT_TRUE(isSqlToCConvertible(SQL_INTERVAL_YEAR_TO_MONTH, SQL_C_INTERVAL_MONTH));
  EXPECT_FALSE(isSqlToCConvertible(SQL_INTERVAL_YEAR_TO_MONTH, SQL_C_NUMERIC));
  EXPECT_TRUE(isSqlToCConvertible(SQL_INTERVAL_DAY_TO_HOUR, SQL_C_INTERVAL_SECOND));
  EXPECT_FALSE(isSqlToCConvertible(SQL_INTERVAL_DAY_TO_HOUR, SQL_C_LONG));
  EXPECT_FALSE(isSqlToCConvertible(SQL_INTERVAL_DAY_TO_HOUR, SQL_C_INTERVAL_YEAR));
  EXPECT_FALSE(isSqlToCConvertible(SQL_DATE, SQL_C_TYPE_DATE));  // ODBC 2 code: no kind, no pair
}

// The reverse direction, with the C type as the first argument. The rules are not a mirror image
// of the fetch matrix, so a change to one check should not be copied blindly to the other.
TEST(CToSqlCheck, Matrix) {
  const SQLSMALLINT someC[] = {SQL_C_TYPE_DATE, SQL_C_GUID, SQL_C_INTERVAL_DAY_TO_SECOND, SQL_C_BIT};
  const SQLSMALLINT charSql[] = {SQL_CHAR, SQL_WLONGVARCHAR};
  // Every C type tried here may be sent to a character parameter, whether narrow or wide.
  for (SQLSMALLINT c : someC)
    for (SQLSMALLINT s : charSql) EXPECT_TRUE(isCToSqlConvertible(c, s));
  const SQLSMALLINT alwaysC[] = {SQL_C_WCHAR, SQL_C_BINARY, SQL_C_CHAR, SQL_C_DEFAULT};
  // 999 is no known SQL type and is still accepted, so for these C types the target does not
  // matter.
  const SQLSMALLINT anySql[] = {SQL_GUID, SQL_TYPE_TIME, SQL_INTERVAL_YEAR_TO_MONTH, 999};
  for (SQLSMALLINT c : alwaysC)
    for (SQLSMALLINT s : anySql)
      EXPECT_TRUE(isCToSqlConvertible(c, s));
  EXPECT_TRUE(isCToSqlConvertible(SQL_C_GUID, SQL_GUID));
  // Refused here although a GUID column may be fetched as SQL_C_BINARY.
  EXPECT_FALSE(isCToSqlConvertible(SQL_C_GUID, SQL_BINARY));
  EXPECT_TRUE(isCToSqlConvertible(SQL_C_SLONG, SQL_INTERVAL_SECOND));
  EXPECT_FALSE(isCToSqlConvertible(SQL_C_SLONG, SQL_INTERVAL_DAY_TO_SECOND));
  EXPECT_TRUE(isCToSqlConvertible(SQL_C_NUMERIC, SQL_BIT));
  EXPECT_TRUE(isCToSqlConvertible(SQL_C_BIT, SQL_DOUBLE));
  // A bit counts as a number for SQL_DOUBLE but cannot fill an interval, not even one with a
  // single field. SQL_C_DOUBLE is refused likewise, being approximate.
  EXPECT_FALSE(isCToSqlConvertible(SQL_C_BIT, SQL_INTERVAL_DAY));
  EXPECT_FALSE(isCToSqlConvertible(SQL_C_DOUBLE, SQL_INTERVAL_DAY));
  EXPECT_FALSE(isCToSqlConvertible(SQL_C_TYPE_DATE, SQL_INTEGER));
  EXPECT_TRUE(isCToSqlConvertible(SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP));
  EXPECT_FALSE(isCToSqlConvertible(SQL_C_TYPE_TIME, SQL_TYPE_DATE));
  EXPECT_TRUE(isCToSqlConvertible(SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE));
  // A single-field interval may go to an exact numeric but not to an approximate one.
  EXPECT_TRUE(isCToSqlConvertible(SQL_C_INTERVAL_YEAR, SQL_DECIMAL));
  EXPECT_FALSE(isCToSqlConvertible(SQL_C_INTERVAL_YEAR, SQL_DOUBLE));
  EXPECT_TRUE(isCToSqlConvertible(SQL_C_INTERVAL_MONTH, SQL_INTERVAL_YEAR_TO_MONTH));
  // Only the family has to match, as when fetching: hour goes into minute to second, but not into
  // year.
  EXPECT_TRUE(isCToSqlConvertible(SQL_C_INTERVAL_HOUR, SQL_INTERVAL_MINUTE_TO_SECOND));
  EXPECT_FALSE(isCToSqlConvertible(SQL_C_INTERVAL_HOUR, SQL_INTERVAL_YEAR));
  EXPECT_TRUE(isCToSqlConvertible(SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_INTERVAL_YEAR));
  EXPECT_FALSE(isCToSqlConvertible(SQL_C_INTERVAL_YEAR_TO_MONTH, SQL_INTEGER));
  EXPECT_TRUE(isCToSqlConvertible(SQL_C_INTERVAL_DAY_TO_SECOND, SQL_INTERVAL_HOUR));
  EXPECT_FALSE(isCToSqlConvertible(SQL_C_INTERVAL_DAY_TO_SECOND, SQL_NUMERIC));
}

// A refused pair returns 1 and posts one error record. The text carries the raw type numbers:
// SQL_INTEGER is 4 and SQL_C_TYPE_DATE is 91.
TEST(ConversionChecks, IntegerColumnIntoDateIs07006With6010) {
  StateCapture diags;
  EXPECT_EQ(checkSqlToCConversion(3, SQL_INTEGER, SQL_C_TYPE_DATE), 1);
  ASSERT_EQ(diags.size(), 1u);
  auto r = diags.records()[0];
  EXPECT_EQ(r.state, u"07006");
  EXPECT_EQ(r.id, FW_MSG_CANNOT_CONVERT_COLUMN);
  EXPECT_FALSE(r.warning);
  EXPECT_EQ(r.text, u"Unable to convert column 3.  Cannot convert from SQL type 4 to C type 91.");
  // A permitted pair returns 0 and posts nothing, so the count stays at the one record from the
  // call above.
  EXPECT_EQ(checkSqlToCConversion(1, SQL_TYPE_DATE, SQL_C_TYPE_TIMESTAMP), 0);
  EXPECT_EQ(diags.size(), 1u);
}

TEST(ConversionChecks, DateParameterIntoIntegerIs07006With6011) {
  StateCapture diags;
  EXPECT_EQ(checkCToSqlConversion(2, SQL_C_TYPE_DATE, SQL_INTEGER), 1);
  // 4000000000 is above 2147483647, the largest signed 32-bit value; formatted as signed it would
  // read -294967296. The C type here is negative, so a single format for all three numbers could
  // not be right.
  EXPECT_EQ(checkCToSqlConversion(4000000000u, SQL_C_GUID, SQL_TYPE_TIME), 1);
  ASSERT_EQ(diags.size(), 2u);
  // Records are kept in call order, so index 0 belongs to parameter 2 and index 1 to the large
  // number.
  EXPECT_EQ(diags.records()[0].state, u"07006");
  EXPECT_EQ(diags.records()[0].id, FW_MSG_CANNOT_CONVERT_PARAMETER);
  EXPECT_EQ(diags.records()[0].text, u"Unable to convert parameter 2.  Cannot convert from C type 91 to SQL type 4.");
  // The number is unsigned, the types signed.
  EXPECT_EQ(diags.records()[1].text,
            u"Unable to convert parameter 4000000000.  Cannot convert from C type -11 to SQL type 92.");
}

// 1013 to 1015 are tested one by one because each needs at least two bytes for a character, while
// the codes below and above them need one.
TEST(KindSizes, MinCharBytes) {
  EXPECT_EQ(minCharBytes(1013), 2);
  EXPECT_EQ(minCharBytes(1014), 2);
  EXPECT_EQ(minCharBytes(1015), 2);
  EXPECT_EQ(minCharBytes(106), 1);
  EXPECT_EQ(minCharBytes(2252), 1);
}

}  // namespace
