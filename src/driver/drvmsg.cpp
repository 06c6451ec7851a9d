// The driver's string table.
#include "driver/drvmsg.h"

#include <iterator>
#include <mutex>

#include "hxutilw/drvstr.h"

namespace {

const RtStringTableEntry kMessages[] = {
    /* ---- DSN setup pages ---- */
    {DRV_MSG_TEST_SUCCEEDED, "Connection test was successful."},
    {DRV_MSG_TEST_FAILED, "Connection test failed."},
    {DRV_MSG_TEST_CONNECT, "Test Connect"},
    {DRV_MSG_SERVER_HOST, "Corvantis Server H&ost:"},
    {DRV_MSG_SERVER_PORT, "Corvantis Server &Port:"},
    {DRV_MSG_LDAP_HOST, "LDAP Server H&ost:"},
    {DRV_MSG_LDAP_PORT, "LDAP Server &Port:"},
    {DRV_MSG_SETUP_CAPTION, "Halvorsund Corvantis for ODBC Setup"},
    {DRV_MSG_SETUP_VERSION, "0012"},
    {DRV_MSG_PAGE_ABOUT, "About"},
    {DRV_MSG_PAGE_GENERAL, "General"},
    {DRV_MSG_PAGE_FAILOVER, "Failover"},
    /* ---- end of DSN setup pages ---- */
    /* ---- server diagnostics ---- */
    {1202, "Internal Corvantis admin error: %n1."},
    {1221, "An error occurred, but no diagnostics are available."},
    {20118, "Corvantis Error: %ld"},
    {20119, "Database Error: %ld"},
    {20120, "Corvantis ODBC Driver Error"},
    {20121, "[Halvorsund][ODBC Corvantis driver]"},
    /* ---- end of server diagnostics ---- */
    /* ---- server session and logon ---- */
    {1201, "A Corvantis admin verb failed, probably due to a memory allocation failure."},
    {1204, "This driver requires Corvantis Server 5.0 or higher."},
    {1205, "The Corvantis Server connecting to is not a data access service."},
    {1240, "A server attribute had a unexpected type: %n1"},
    {1241, "Invalid server attribute has been ignored: %n1"},
    /* ---- end of server session and logon ---- */
    /* ---- server information ---- */
    /* ---- end of server information ---- */
    /* ---- client-API glue ---- */
    {DRV_MSG_PASSWORD_TOO_LONG, "Password too long"},
    {DRV_MSG_STORED_PASSWORD_MALFORMED, "The stored password of the data source is damaged and cannot be decoded."},
    /* ---- end of client-API glue ---- */
    /* ---- execute, fetch and long data ---- */
    {DRV_MSG_CONCURRENCY_READ_ONLY, "Cursor Concurrency is changed from SQL_CONCUR_VALUES to SQL_CONCUR_READ_ONLY."},
    {DRV_MSG_BAD_LONG_PIECE, "The server sent a piece of a long value that does not fit the request, column %d1."},
    /* ---- end of execute, fetch and long data ---- */
    /* ---- entry points ---- */
    /* ---- end of entry points ---- */
    /* ---- parameters and prepare ---- */
    {DRV_MSG_UNKNOWN_SQL_TYPE, "The driver encountered an unknown SQL type."},
    {DRV_MSG_PARAM_TYPE_GREW, "Data type for parameter %d1 has changed since first SQLExecute call."},
    /* ---- end of parameters and prepare ---- */
    /* ---- result-set description ---- */
    {DRV_MSG_COLUMN_TOO_LARGE, "The server described a result column larger than the driver can hold."},
    {DRV_MSG_TOO_MANY_COLUMNS, "The server described more result columns than the driver can hold."},
    /* ---- end of result-set description ---- */
    /* ---- scrolling cursors ---- */
    {DRV_MSG_CURSOR_TYPE_STATIC, "Cursor Type is changed from SQL_CURSOR_KEYSET_DRIVEN to SQL_CURSOR_STATIC."},
    {DRV_MSG_LONG_DATA_CUT, "Limit on long data for static cursor exceeded, long data truncated."},
    {DRV_MSG_KEYSET_NOT_SELECT, "A keyset-driven cursor needs a statement that begins with SELECT."},
    {DRV_MSG_CACHE_FULL, "The result has more rows than the cursor's cache can hold."},
    {DRV_MSG_BAD_ROW_ID, "The server sent a row id that does not fit the size it announced."},
    /* ---- end of scrolling cursors ---- */
    {0, ""},  // keeps the table non-empty while the blocks above fill
};

}  // namespace

void drvRegisterMessages() {
  static std::once_flag once;
  std::call_once(once, [] { rtRegisterStringTable(kMessages, std::size(kMessages)); });
}
