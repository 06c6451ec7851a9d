// The server's type table: what catalog request 11 (ExecRSN) answers, one row per type this
// server describes columns with, in the 15 columns of an ODBC 2 SQLGetTypeInfo result
// (TYPE_NAME, DATA_TYPE, PRECISION, LITERAL_PREFIX, LITERAL_SUFFIX, CREATE_PARAMS, NULLABLE,
// CASE_SENSITIVE, SEARCHABLE, UNSIGNED_ATTRIBUTE, MONEY, AUTO_INCREMENT, LOCAL_TYPE_NAME,
// MINIMUM_SCALE, MAXIMUM_SCALE).  The rows are a fixed query SQLite runs on the request's
// cursor, so they are fetched like any result.
#ifndef TESTSERVER_TYPE_TABLE_H
#define TESTSERVER_TYPE_TABLE_H

#include <cstdint>
#include <string>

#include "config.h"

namespace crvtestsrv {

constexpr int16_t kTypeTableRequest = 11;

// The SELECT that yields the table (with the configuration's nameless rows after it).
std::string typeTableQuery(const ServerConfig& config);

}  // namespace crvtestsrv

#endif
