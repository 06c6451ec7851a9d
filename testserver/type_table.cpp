// The type table (type_table.h).  Data types are those sql_types.cpp describes columns with;
// texts compare by SQLite's BINARY collation (case sensitive); LIKE works on character types
// only (searchable 3 there, 2 for the others, 0 for BLOB); no type is unsigned.
#include "type_table.h"

namespace crvtestsrv {

// Builds the text of a query that carries its rows in a VALUES list, so it reads no table of the
// database it runs on. The rows stand in ascending DATA_TYPE order, but no ORDER BY enforces it.
// Configuration can append rows whose type name is NULL.
std::string typeTableQuery(const ServerConfig& config) {
  // SQLite names the columns of a VALUES list column1, column2 and so on, so a value's position
  // alone decides its heading, and each row must hold 15 values. Inside SQL quotes a quote is
  // doubled: '''' is a single quote and 'X''' is X followed by a quote.
  std::string query =
      "SELECT column1 AS TYPE_NAME, column2 AS DATA_TYPE, column3 AS PRECISION, column4 AS LITERAL_PREFIX,"
         " column5 AS LITERAL_SUFFIX, column6 AS CREATE_PARAMS, column7 AS NULLABLE, column8 AS CASE_SENSITIVE,"
         " column9 AS SEARCHABLE, column10 AS UNSIGNED_ATTRIBUTE, column11 AS MONEY, column12 AS AUTO_INCREMENT,"
         " column13 AS LOCAL_TYPE_NAME, column14 AS MINIMUM_SCALE, column15 AS MAXIMUM_SCALE FROM (VALUES"
         " ('BIT', -7, 1, NULL, NULL, NULL, 1, 0, 2, NULL, 0, NULL, 'BIT', NULL, NULL),"
         " ('TINYINT', -6, 3, NULL, NULL, NULL, 1, 0, 2, 0, 0, 0, 'TINYINT', 0, 0),"
         " ('BIGINT', -5, 19, NULL, NULL, NULL, 1, 0, 2, 0, 0, 0, 'BIGINT', 0, 0),"
         " ('BLOB', -4, 1073741823, 'X''', '''', NULL, 1, 0, 0, NULL, 0, NULL, 'BLOB', NULL, NULL),"
         " ('VARBINARY', -3, 1073741823, 'X''', '''', 'max length', 1, 0, 2, NULL, 0, NULL, 'VARBINARY', NULL, NULL),"
         " ('TEXT', -1, 1073741823, '''', '''', NULL, 1, 1, 3, NULL, 0, NULL, 'TEXT', NULL, NULL),"
         " ('CHAR', 1, 1073741823, '''', '''', 'length', 1, 1, 3, NULL, 0, NULL, 'CHAR', NULL, NULL),"
         " ('NUMERIC', 2, 80, NULL, NULL, 'precision,scale', 1, 0, 2, 0, 0, 0, 'NUMERIC', 0, 80),"
         " ('DECIMAL', 3, 80, NULL, NULL, 'precision,scale', 1, 0, 2, 0, 0, 0, 'DECIMAL', 0, 80),"
         " ('INTEGER', 4, 10, NULL, NULL, NULL, 1, 0, 2, 0, 0, 0, 'INTEGER', 0, 0),"
         " ('SMALLINT', 5, 5, NULL, NULL, NULL, 1, 0, 2, 0, 0, 0, 'SMALLINT', 0, 0),"
         " ('FLOAT', 6, 15, NULL, NULL, NULL, 1, 0, 2, 0, 0, 0, 'FLOAT', NULL, NULL),"
         " ('REAL', 7, 7, NULL, NULL, NULL, 1, 0, 2, 0, 0, 0, 'REAL', NULL, NULL),"
         " ('DOUBLE', 8, 15, NULL, NULL, NULL, 1, 0, 2, 0, 0, 0, 'DOUBLE', NULL, NULL),"
         " ('VARCHAR', 12, 1073741823, '''', '''', 'max length', 1, 1, 3, NULL, 0, NULL, 'VARCHAR', NULL, NULL),"
         " ('DATE', 91, 10, '''', '''', NULL, 1, 0, 2, NULL, 0, NULL, 'DATE', NULL, NULL),"
         " ('TIME', 92, 8, '''', '''', NULL, 1, 0, 2, NULL, 0, NULL, 'TIME', NULL, NULL),"
         " ('TIMESTAMP', 93, 19, '''', '''', NULL, 1, 0, 2, NULL, 0, NULL, 'TIMESTAMP', 0, 0))";
  // The test for zero is needed because the recursive part yields its first row unconditionally.
  // With 3, n starts at 1, adds 2 and 3, then stops as 3 < 3 fails, which gives three rows. They
  // are identical, so UNION ALL is required: UNION would merge them into one.
  if (config.typeTableNamelessRows > 0)
    query += " UNION ALL SELECT NULL, 12, 10, NULL, NULL, NULL, 1, 1, 3, NULL, 0, NULL, NULL, NULL, NULL FROM"
             " (WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
             std::to_string(config.typeTableNamelessRows) + ") SELECT i FROM n)";
  return query;
}

}  // namespace crvtestsrv
