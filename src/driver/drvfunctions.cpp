/*
** drvfunctions: SQLGetFunctions as the server data source allows it.  The catalog functions
** follow the server's catalog-function mask (item 11025); SQLDescribeParam needs a server that
** describes parameters or the EnableDescribeParam option; a few functions are never offered.
*/
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "driver/drvconn.h"

namespace {

struct CatalogBit {
  uint16_t functionId;
  uint32_t bit;
};

const CatalogBit kCatalogBits[] = {
    {SQL_API_SQLCOLUMNPRIVILEGES, 0x1}, {SQL_API_SQLCOLUMNS, 0x2},         {SQL_API_SQLFOREIGNKEYS, 0x4},
    {SQL_API_SQLPRIMARYKEYS, 0x8},      {SQL_API_SQLPROCEDURECOLUMNS, 0x10}, {SQL_API_SQLPROCEDURES, 0x20},
    {SQL_API_SQLSPECIALCOLUMNS, 0x40},  {SQL_API_SQLSTATISTICS, 0x80},     {SQL_API_SQLTABLEPRIVILEGES, 0x100},
    {SQL_API_SQLTABLES, 0x200},
};

// The ODBC 2 option functions (the Driver Manager maps them onto the attribute functions) and
// SQLBrowseConnect are never offered.
const uint16_t kNever[] = {SQL_API_SQLGETCONNECTOPTION, SQL_API_SQLGETSTMTOPTION, SQL_API_SQLSETCONNECTOPTION,
                           SQL_API_SQLSETSTMTOPTION, SQL_API_SQLBROWSECONNECT};

}  // namespace

int CorvantisConnection::isFunctionSupported(uint16_t functionId, SQLUSMALLINT* answer) {
  *answer = SQL_FALSE;
  for (uint16_t id : kNever)
    if (id == functionId) return 0;
  for (const CatalogBit& c : kCatalogBits) {
    if (c.functionId != functionId) continue;
    const CL_Property* mask = findServerInfo(11025);
    int32_t bits = 0;
    if (mask != nullptr && mask->value != nullptr) std::memcpy(&bits, mask->value, sizeof bits);
    *answer = (static_cast<uint32_t>(bits) & c.bit) != 0 ? SQL_TRUE : SQL_FALSE;
    return 0;
  }
  if (functionId == SQL_API_SQLDESCRIBEPARAM) {
    *answer = (serverDescribesParams != 0 || enableDescribeParam != 0) ? SQL_TRUE : SQL_FALSE;
    return 0;
  }
  *answer = SQL_TRUE;
  return 0;
}
