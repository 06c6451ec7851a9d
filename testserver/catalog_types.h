// Declared column types as a catalog result reports them: the same mapping the describe of a
// result column uses (sql_types.h), spelled out in the size and type columns of an ODBC catalog
// row (COLUMN_SIZE, BUFFER_LENGTH, DECIMAL_DIGITS, NUM_PREC_RADIX, SQL_DATA_TYPE,
// SQL_DATETIME_SUB, CHAR_OCTET_LENGTH).  The catalog queries read them through the SQL function
// crv_type_info(declared type, field), which every database connection of the server carries.
#ifndef TESTSERVER_CATALOG_TYPES_H
#define TESTSERVER_CATALOG_TYPES_H

#include <cstdint>
#include <string>

struct sqlite3;

namespace crvtestsrv {

// A value of the catalog row that may be NULL.
struct CatalogNumber {
  bool null = true;
  int32_t value = 0;
};

struct CatalogType {
  int32_t dataType = 0;
  std::string typeName;
  CatalogNumber columnSize, bufferLength, decimalDigits, radix;
  int32_t sqlDataType = 0;
  CatalogNumber datetimeSub, charOctetLength;
};

// The catalog description of a declared type ("VARCHAR(20)", "decimal(10,2)", null).
CatalogType catalogTypeOf(const char* declared);

// The fields of crv_type_info, in the order of the catalog columns they fill.
enum CatalogTypeField : int {
  kFieldDataType = 0,
  kFieldTypeName = 1,
  kFieldColumnSize = 2,
  kFieldBufferLength = 3,
  kFieldDecimalDigits = 4,
  kFieldRadix = 5,
  kFieldSqlDataType = 6,
  kFieldDatetimeSub = 7,
  kFieldCharOctetLength = 8
};

// Adds crv_type_info to a connection.  Returns SQLite's code.
int registerCatalogFunctions(sqlite3* db);

}  // namespace crvtestsrv

#endif
