// The catalog requests (ExecRSN 1-10) as queries on SQLite's own schema: each request is one
// fixed SELECT over sqlite_schema and the schema pragmas' table-valued functions
// (pragma_table_info, pragma_index_list, pragma_index_xinfo, pragma_foreign_key_list,
// pragma_table_list), with the client's arguments bound to it, never written into its text.
// The result has the columns of the ODBC catalog function in their order and kinds (names as
// text, SMALLINT and INTEGER columns as integers), so the client fetches it like any result.
//
// SQLite has no catalogs, schemas, privileges or procedures: those columns are NULL, a catalog
// or schema argument that names one selects nothing, and the privilege and procedure requests
// answer empty results.  Names compare as SQLite compares identifiers (ASCII letters without
// regard to case); a pattern argument is a LIKE pattern with `\` as its escape.
#ifndef TESTSERVER_CATALOG_QUERIES_H
#define TESTSERVER_CATALOG_QUERIES_H

#include <cstdint>
#include <string>
#include <vector>

#include "catalog_args.h"
#include "sql_values.h"

namespace crvtestsrv {

struct CatalogQuery {
  std::string sql;
  std::vector<SqlValue> binds;  // parameter i + 1
};

// The query of catalog request `request` (1-10) for its arguments (as catalogArgKinds says).
// False with an SQLSTATE text when the request is not one of them.
bool catalogQuery(int16_t request, const std::vector<CatalogArg>& args, CatalogQuery& query, std::string& error);

// A table-type list argument ("'TABLE','VIEW'", "TABLE, VIEW") as the bound form the query
// tests with: ",TABLE,VIEW," (upper case, quotes and blanks gone); empty when it lists no type
// or lists "%", so that every type passes.
std::string tableTypeFilter(const std::string& list);

}  // namespace crvtestsrv

#endif
