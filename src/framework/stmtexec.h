/*
** stmtexec: the numbers SQLExecute, SQLExecDirect, SQLRowCount, SQLMoreResults and the
** execution engine share with each other and with the tests (the operations themselves are
** members of BaseStatement, basestmt.h, the execution block).
**
** stmtexec.cpp      the four ODBC functions, afterExecute and downgradeConcurrency;
** stmtexeccore.cpp  the execution engine: the binding check, the row-by-row path with the
**                   autocommit wrap, the statuses and the affected-row sum;
** stmtexecparam.cpp one parameter of one row (checks, value length, send, type check) and the
**                   whole-array path that hands the array to the driver.
*/
#ifndef FRAMEWORK_STMTEXEC_H
#define FRAMEWORK_STMTEXEC_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

/* Messages of execution. */
enum : uint16_t {
  FW_MSG_PARAM_TYPE_CHANGED = 6000,  // "Data type for parameter %d1 has changed since first SQLExecute call."
  FW_MSG_NEGATIVE_LENGTH = 6001,     // "Negative length given for parameter %d1."
  FW_MSG_PARAM_NOT_SPECIFIED = 6012,  // "Value has not been specified for parameter %d1."
  FW_MSG_DEFAULT_PARAM = 6074,       // default parameters are not supported by the server
  FW_MSG_ARRAY_BUFFER_LENGTH = 6075,  // an array parameter bound without a buffer length
};

/* SQLSTATE ids of the string table that execution raises. */
enum : uint16_t {
  FW_EXEC_STATE_07001 = 15,
  FW_EXEC_STATE_07S01 = 20,
  FW_EXEC_STATE_HY021 = 78,
  FW_EXEC_STATE_HY105 = 95,
};

/* Array modes of canBatchParamArray, kept in the operation flags 0x200/0x400. */
enum : int {
  FW_ARRAY_ROW_BY_ROW = 0,
  FW_ARRAY_EXECUTE_ONCE = 1,
  FW_ARRAY_WHOLE = 2,
  FW_ARRAY_EXECUTE_ONCE_ALT = 3,
};

/* The affected-row sum stops being known past this. */
constexpr SQLLEN FW_AFFECTED_ROWS_MAX = 2147483647;

/* Driver re-prepare requests one SQLExecute follows before it gives up. */
constexpr uint32_t FW_MAX_DRIVER_REPREPARES = 8;

#endif
