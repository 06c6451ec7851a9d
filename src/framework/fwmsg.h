/*
** fwmsg: the connection layer's message ids and its string table, registered with the first
** environment.
*/
#ifndef FRAMEWORK_FWMSG_H
#define FRAMEWORK_FWMSG_H

#include <cstdint>

enum : uint16_t {
  FW_MSG_INVALID_CONNECT_ATTRIBUTE = 6015,
  FW_MSG_TRANSLATION_ERROR = 6024,       // "Error using translation DLL.  %s1."
  FW_MSG_TRANSLATION_SIZE = 6025,        // output length differs from the input length
  FW_MSG_AUTOCOMMIT_COMMITTED = 6048,    // the open transaction was committed first
  FW_MSG_BINARY_PARAMETER_SIZE = 6050,   // a SQL_C_BINARY image of the wrong size (%d1 expected, %d2 given)
  FW_MSG_CURSOR_NAME_MISSING = 6051,     // WHERE CURRENT OF without a name (42000)
  FW_MSG_LIMIT_LOWERED = 6067,           // a statement attribute lowered to its maximum
  FW_MSG_ERROR_IN_COLUMN = 6072,         // " Error in column %d1."
  FW_MSG_ERROR_IN_PARAMETER = 6073,      // " Error in parameter %d1."
  FW_MSG_XML_NEEDS_STATIC = 6085,        // XML persistence needs the driver's static cursor
  FW_MSG_SUBSTITUTE_SERVER = 6097,       // a later connect attempt succeeded
  FW_MSG_FAILOVER_UNSUPPORTED = 6098,
  FW_MSG_ALTSRV_SYNTAX = 6099,           // "Error in AlternateServers near %s1."
  FW_MSG_ALTSRV_INVALID = 6100,          // "Invalid attribute (%s1) in AlternateServers."
  FW_MSG_ALTSRV_REPEATED = 6101,
  FW_MSG_ALTSRV_MISSING = 6102,
  FW_MSG_FAILOVER_NEEDS_NOPROMPT = 6103,
  /* ---- catalog arguments longer than the data source's names (HY090; %s1 the name, %d2 the
  ** maximum) ---- */
  FW_MSG_CATALOG_NAME_TOO_LONG = 6120,
  FW_MSG_SCHEMA_NAME_TOO_LONG = 6121,
  FW_MSG_TABLE_NAME_TOO_LONG = 6122,
  FW_MSG_COLUMN_NAME_TOO_LONG = 6123,
  FW_MSG_PROCEDURE_NAME_TOO_LONG = 6124,
  /* ---- end of the catalog arguments' messages ---- */
  /* ---- escape clauses (42000) ---- */
  FW_MSG_ESC_UNRECOGNISED = 6005,        // "Unrecognizable ODBC SQL escape sequence."
  FW_MSG_ESC_NOT_ENDED = 6021,           // an opener without its closer
  FW_MSG_ESC_BAD_VENDOR_CLAUSE = 6028,   // a long form without vendor(...),product(...)
  FW_MSG_ESC_BAD_DATE = 6029,
  FW_MSG_ESC_BAD_TIME = 6030,
  FW_MSG_ESC_BAD_TIMESTAMP = 6031,
  FW_MSG_ESC_NO_FUNCTION_NAME = 6049,
  /* ---- end of escape clauses ---- */
  FW_MSG_PRODUCT_NAME = 20101,
  FW_MSG_SCHEMA_TERM = 20102,
  FW_MSG_CATALOG_TERM = 20104,
  FW_MSG_PROCEDURE_TERM = 20105,
  FW_MSG_TABLE_TERM = 20106,
};

/* SQLSTATE ids of the string table that only this layer raises. */
enum : uint16_t {
  FW_STATE_25000 = 45,
  FW_STATE_HY024 = 80,
  FW_STATE_IM009 = 112,
  FW_STATE_HY012 = 69,
  FW_STATE_HY007 = 64,
  FW_STATE_HY016 = 73,
  FW_STATE_HY021 = 78,
  FW_STATE_HY091 = 83,
  FW_STATE_HY011 = 68,
  FW_STATE_IM006 = 109,
  FW_STATE_42000 = 51,
};

/* Registers the table once; safe to call from any thread. */
void fwRegisterMessages();

#endif
