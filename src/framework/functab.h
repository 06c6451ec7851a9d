/*
** functab: the ODBC functions the driver library exports, by function id and name.  SQLGetFunctions
** answers from this table (a function the library does not export is never reported as
** supported), and the driver's export test checks the library's dynamic symbols against it.
*/
#ifndef FRAMEWORK_FUNCTAB_H
#define FRAMEWORK_FUNCTAB_H

#include <cstddef>
#include <cstdint>

struct FwExportedFunction {
  uint16_t functionId;  // SQL_API_...
  const char* name;     // the exported symbol
};

/* The 59 exported ODBC functions. */
const FwExportedFunction* fwExportedFunctions(size_t* count);
/* True when the library exports the function of that id. */
bool fwIsExportedFunction(uint16_t functionId);

#endif
