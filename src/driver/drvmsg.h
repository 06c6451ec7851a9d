/*
** drvmsg: the driver's message ids and its string table (UTF-8 source texts), registered with
** the framework's string tables at library start-up and by every connection's constructor.
*/
#ifndef DRIVER_DRVMSG_H
#define DRIVER_DRVMSG_H

#include <cstdint>

enum : uint16_t {
  /* ---- DSN setup pages ---- */
  DRV_MSG_TEST_SUCCEEDED = 20124,   // "Connection test was successful."
  DRV_MSG_TEST_FAILED = 20125,      // "Connection test failed."
  DRV_MSG_TEST_CONNECT = 20126,     // "Test Connect"
  DRV_MSG_SERVER_HOST = 20127,      // "Corvantis Server H&ost:"
  DRV_MSG_SERVER_PORT = 20128,      // "Corvantis Server &Port:"
  DRV_MSG_LDAP_HOST = 20129,        // "LDAP Server H&ost:"
  DRV_MSG_LDAP_PORT = 20130,        // "LDAP Server &Port:"
  DRV_MSG_SETUP_CAPTION = 20131,    // "Halvorsund Corvantis for ODBC Setup"
  DRV_MSG_SETUP_VERSION = 20132,    // "0012"
  DRV_MSG_PAGE_ABOUT = 20144,       // "About"
  DRV_MSG_PAGE_GENERAL = 20145,     // "General"
  DRV_MSG_PAGE_FAILOVER = 20146,    // "Failover"
  /* ---- end of DSN setup pages ---- */
  /* ---- server diagnostics ---- */
  DRV_MSG_ADMIN_ERROR = 1202,        // "Internal Corvantis admin error: %n1."
  DRV_MSG_NO_DIAGNOSTICS = 1221,     // "An error occurred, but no diagnostics are available."
  DRV_MSG_CAPTION_CORVANTIS = 20118, // "Corvantis Error: %ld"
  DRV_MSG_CAPTION_DATABASE = 20119,  // "Database Error: %ld"
  DRV_MSG_CAPTION_DRIVER = 20120,    // "Corvantis ODBC Driver Error"
  DRV_MSG_BOX_PREFIX = 20121,        // "[Halvorsund][ODBC Corvantis driver]"
  /* ---- end of server diagnostics ---- */
  /* ---- server session and logon ---- */
  DRV_MSG_ADMIN_FAILED = 1201,          // "A Corvantis admin verb failed, probably due to ..."
  DRV_MSG_SERVER_TOO_OLD = 1204,        // "This driver requires Corvantis Server 5.0 or higher."
  DRV_MSG_NOT_DATA_ACCESS = 1205,       // "The Corvantis Server connecting to is not a data access service."
  DRV_MSG_ATTR_UNEXPECTED_TYPE = 1240,  // 01000 "A server attribute had a unexpected type: %n1"
  DRV_MSG_ATTR_IGNORED = 1241,          // 01000 "Invalid server attribute has been ignored: %n1"
  /* ---- end of server session and logon ---- */
  /* ---- server information ---- */
  /* ---- end of server information ---- */
  /* ---- client-API glue ---- */
  DRV_MSG_PASSWORD_TOO_LONG = 1290,
  DRV_MSG_STORED_PASSWORD_MALFORMED = 1291,
  /* ---- end of client-API glue ---- */
  /* ---- execute, fetch and long data ---- */
  DRV_MSG_CONCURRENCY_READ_ONLY = 1208,  // 01S02 "Cursor Concurrency is changed from ... READ_ONLY."
  DRV_MSG_BAD_LONG_PIECE = 1292,         // HY000 a long-data piece the peer sent does not fit what was asked
  /* ---- end of execute, fetch and long data ---- */
  /* ---- entry points ---- */
  /* ---- end of entry points ---- */
  /* ---- parameters and prepare ---- */
  DRV_MSG_UNKNOWN_SQL_TYPE = 1203,      // HY000 "The driver encountered an unknown SQL type."
  DRV_MSG_PARAM_TYPE_GREW = 6000,       // HY000 "Data type for parameter %d1 has changed ..."
  DRV_MSG_NOT_SUPPORTED = 253,          // IM001 "Driver does not support this function." (framework's)
  /* ---- end of parameters and prepare ---- */
  /* ---- result-set description ---- */
  DRV_MSG_COLUMN_TOO_LARGE = 1282,   // a described column (or the row) larger than the driver holds
  DRV_MSG_TOO_MANY_COLUMNS = 1283,   // a result with more columns than the driver holds
  /* ---- end of result-set description ---- */
  /* ---- scrolling cursors ---- */
  DRV_MSG_CURSOR_TYPE_STATIC = 1207,     // 01S02 "Cursor Type is changed from SQL_CURSOR_KEYSET_DRIVEN to ..."
  DRV_MSG_LONG_DATA_CUT = 1210,          // 01000 "Limit on long data for static cursor exceeded, ..."
  DRV_MSG_KEYSET_NOT_SELECT = 1293,      // HY000 a keyset-driven statement that does not begin with SELECT
  DRV_MSG_CACHE_FULL = 1294,             // HY000 a result larger than the cursor's cache can hold
  DRV_MSG_BAD_ROW_ID = 1295,             // HY000 a row id the server sent does not fit its announced size
  /* ---- end of scrolling cursors ---- */
  DRV_MSG_FIRST_SERVER_STRING = 20314,  // ids from here on are the connection's message table
};

/* Registers the table once; cheap to call again. */
void drvRegisterMessages();

#endif
