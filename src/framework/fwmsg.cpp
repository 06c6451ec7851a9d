// fwmsg: the connection layer's string table.
#include "framework/fwmsg.h"

#include <mutex>

#include "framework/basepara.h"
#include "framework/stmtexec.h"
#include "framework/stmtfetch.h"
#include "framework/stmtprep.h"
#include "framework/valuekind.h"
#include "framework/valueprim.h"
#include "framework/xpst.h"
#include "hxutilw/drvstr.h"

namespace {

// Supplies the texts behind the numeric message ids of the connection layer, the fetch diagnostics
// and the XML persistence, and registers them with the runtime in one step. Each row joins an id
// from one of several headers to a template. fwRegisterMessages passes the whole table on, so it
// has to run before these ids can be turned into text. Placeholders carry their argument number,
// so a text may use them out of order: the timestamp precision message prints %d2 before %d1. The
// rows are grouped by subject, not sorted by id: 6124 is followed by 6005.
const RtStringTableEntry kMessages[] = {
    {FW_MSG_INVALID_CONNECT_ATTRIBUTE, "Invalid attribute in connection string: %s1."},
    {FW_MSG_TRANSLATION_ERROR, "Error using translation DLL.  %s1."},
    {FW_MSG_TRANSLATION_SIZE, "Error using translation DLL.  Output buffer size not equal to input buffer size."},
    {FW_MSG_CANNOT_CONVERT_COLUMN, "Unable to convert column %d1.  Cannot convert from SQL type %d2 to C type %d3."},
    {FW_MSG_CANNOT_CONVERT_PARAMETER, "Unable to convert parameter %d1.  Cannot convert from C type %d2 to SQL type %d3."},
    {FW_MSG_NUMERIC_OVERFLOW, "Numeric overflow."},
    {FW_MSG_PUTDATA_LENGTH, "Negative length given for parameter %d1."},
    {FW_MSG_PARAM_ERROR, "  Error in parameter %d1."},
    {FW_MSG_PRECISION_ZERO,
     "Character, decimal, and binary parameters cannot have a precision of zero.  Error in parameter %d1."},
    {FW_MSG_TIMESTAMP_PRECISION, "Invalid precision %d2 for timestamp parameter %d1."},
    {FW_MSG_TIMESTAMP_SCALE, "Invalid precision %d2 and scale %d3 for timestamp parameter %d1."},
    {FW_MSG_NEGATIVE_SCALE, "Negative scale is not supported.  Error in parameter %d1."},
    {FW_MSG_LITERAL_CUT, "The length of parameter %d1 was reduced to the longest literal the server takes."},
    {FW_MSG_AUTOCOMMIT_COMMITTED,
     "The currently active transaction was committed before changing the AutoCommit connection option."},
    {FW_MSG_BINARY_PARAMETER_SIZE,
     "A SQL_C_BINARY parameter was passed an incorrect number of bytes.  Expecting %d1 bytes, application passed %d2 "
     "bytes."},
    {FW_MSG_CURSOR_NAME_MISSING, "Cursor name missing after WHERE CURRENT OF"},
    {FW_MSG_LIMIT_LOWERED, "SQL_MAX_LENGTH has been set to the maximum size of data that can be returned by the database."},
    {FW_MSG_ERROR_IN_COLUMN, " Error in column %d1."},
    {FW_MSG_ERROR_IN_PARAMETER, " Error in parameter %d1."},
    {FW_MSG_XML_NEEDS_STATIC, "Driver only supports XML persistence when using driver's static cursors."},
    {FW_MSG_SUBSTITUTE_SERVER, "First connection attempt failed. However, a substitute connection succeeded."},
    {FW_MSG_FAILOVER_UNSUPPORTED, "Connection failover and load balancing is not supported for this driver."},
    {FW_MSG_ALTSRV_SYNTAX, "Error in AlternateServers near %s1."},
    {FW_MSG_ALTSRV_INVALID, "Invalid attribute (%s1) in AlternateServers."},
    {FW_MSG_ALTSRV_REPEATED, "Attribute (%s1) appears more than once for the same server in AlternateServers."},
    {FW_MSG_ALTSRV_MISSING, "Required attribute (%s1) was omitted for a server in AlternateServers."},
    {FW_MSG_FAILOVER_NEEDS_NOPROMPT, "SQL_DRIVER_NOPROMPT must be specified for connection failover and load balancing."},
    {FW_MSG_PARAM_TYPE_CHANGED, "Data type for parameter %d1 has changed since first SQLExecute call."},
    {FW_MSG_PARAM_NOT_SPECIFIED, "Value has not been specified for parameter %d1."},
    {FW_MSG_DEFAULT_PARAM, "Default parameters values are not suppported by this database."},
    {FW_MSG_ARRAY_BUFFER_LENGTH,
     "To use SQLParamOptions with this driver, you must also use SQLBindParameter and specify a valid cbValueMax "
     "for parameter %d1."},
    {FW_MSG_COFC_NOT_FOUND,
     "Unable to locate SELECT statement with cursor named in this statement's CURRENT-OF-CURSOR clause."},
    {FW_MSG_COFC_NOT_FOR_UPDATE,
     "Statement with cursor named in this statement's CURRENT-OF-CURSOR clause is not a SELECT FOR UPDATE."},
    {fetchdiag::kMsgDataTruncated, "Data truncated, column %d1."},
    {fetchdiag::kMsgTooManyBoundColumns, "Number of bound columns exceeds the number of result columns."},
    {fetchdiag::kMsgForwardOnlyFetch,
     "In SQLExtendedFetch, only SQL_FETCH_NEXT is supported for SQL_SCROLL_FORWARD_ONLY cursors."},
    /* ---- catalog arguments ---- */
    {FW_MSG_CATALOG_NAME_TOO_LONG, "The qualifier '%s1' was larger than SQL_MAX_QUALIFIER_LEN from SQLGetInfo (%d2)."},
    {FW_MSG_SCHEMA_NAME_TOO_LONG, "The owner '%s1' was larger than SQL_MAX_OWNER_NAME_LEN from SQLGetInfo (%d2)."},
    {FW_MSG_TABLE_NAME_TOO_LONG,
     "The table name '%s1' was larger than SQL_MAX_TABLE_NAME_LEN from SQLGetInfo (%d2)."},
    {FW_MSG_COLUMN_NAME_TOO_LONG,
     "The column name '%s1' was larger than SQL_MAX_COLUMN_NAME_LEN from SQLGetInfo (%d2)."},
    {FW_MSG_PROCEDURE_NAME_TOO_LONG,
     "The procedure name '%s1' was larger than SQL_MAX_PROCEDURE_NAME_LEN from SQLGetInfo (%d2)."},
    /* ---- end of catalog arguments ---- */
    /* ---- escape clauses ---- */
    {FW_MSG_ESC_UNRECOGNISED, "Unrecognizable ODBC SQL escape sequence."},
    {FW_MSG_ESC_NOT_ENDED, "Escape clause beginning with --*( or { was not properly ended with *)-- or }."},
    {FW_MSG_ESC_BAD_VENDOR_CLAUSE,
     "Invalid vendor escape clause.  Correct syntax is --(*vendor(Microsoft),product(ODBC) ... *)--."},
    {FW_MSG_ESC_BAD_DATE, "Invalid date escape.  Correct syntax is {d 'yyyy-mm-dd'}."},
    {FW_MSG_ESC_BAD_TIME, "Invalid time escape.  Correct syntax is {t 'hh:mm:ss'}."},
    {FW_MSG_ESC_BAD_TIMESTAMP, "Invalid timestamp escape.  Correct syntax is {ts 'yyyy-mm-dd hh:mm:ss[.f...]'}."},
    {FW_MSG_ESC_NO_FUNCTION_NAME, "Invalid escape sequence.  Missing function name after 'FN'."},
    /* ---- end of escape clauses ---- */
    /* ---- the row cache ---- */
    {FW_MSG_STATIC_LONG_CUT, "Data truncated, column %d1, due to the setting for StaticCursorLongColBuffLen"},
    {FW_MSG_STATIC_CACHE_FULL, "The result set is larger than the static cursor can hold."},
    /* ---- end of the row cache ---- */
    /* ---- distributed transaction enlistment ---- */
    {FW_MSG_DTC_ENLIST_FAILED, "Distributed transaction enlistment failed."},
    {FW_MSG_DTC_XA_LIBRARY, "Load of XA library failed."},
    {FW_MSG_DTC_NO_COORDINATOR, "Unable to communicate with DTC."},
    {FW_MSG_DTC_RM_CREATE, "RequestNewResourceManager failed."},
    {FW_MSG_DTC_XA_OPEN, "xa_open() failed."},
    {FW_MSG_DTC_TRANSLATE_XID, "TranslateTridToXid failed."},
    {FW_MSG_DTC_ENLIST_RM, "EnlistResourceManager failed."},
    {FW_MSG_DTC_XA_START, "xa_start() failed."},
    {FW_MSG_DTC_UNENLIST_FAILED, "Distributed transaction de-enlistment failed."},
    {FW_MSG_DTC_RM_RELEASE, "ReleaseResourceManager failed."},
    /* ---- end of distributed transaction enlistment ---- */
    /* ---- XML persistence ---- */
    {XPST_ERR_OPEN_WHILE_OPEN, "The XML writer is already open."},
    {XPST_ERR_SCHEMA_BEFORE_OPEN, "The XML schema cannot be written before the XML writer is open."},
    {XPST_ERR_NO_MEMORY, "Out of memory while saving the result set as XML."},
    {XPST_ERR_DECLARATION, "The XML declaration could not be written."},
    {XPST_ERR_SCHEMA_HEADER, "The XML schema header could not be written."},
    {XPST_ERR_COLUMN_ELEMENT, "The XML schema element of column %s1 could not be written."},
    {XPST_ERR_SCHEMA_TRAILER, "The XML schema trailer could not be written."},
    {XPST_ERR_DATA_HEADER, "The XML data header could not be written."},
    {XPST_ERR_DATA_TRAILER, "The XML data trailer could not be written."},
    {XPST_ERR_NOT_READY, "The XML data cannot be written or committed before the XML schema."},
    {XPST_ERR_RECORD_START, "The start of an XML record could not be written."},
    {XPST_ERR_VALUE_READ, "A buffered value of the result set could not be read."},
    {XPST_ERR_VALUE, "The value of column %s1 could not be written to the XML file."},
    {XPST_ERR_RECORD_END, "The end of an XML record could not be written."},
    {XPST_ERR_MOVE_DATA, "The XML data file could not be moved to its final name."},
    {XPST_ERR_MOVE_SCHEMA, "The XML schema file could not be moved to its final name."},
    {XPST_ERR_CREATE_DATA, "The temporary XML data file could not be created."},
    {XPST_ERR_CREATE_SCHEMA, "The temporary XML schema file could not be created."},
    {XPST_ERR_START_TAG, "An XML start tag could not be written."},
    {XPST_ERR_END_TAG, "An XML end tag could not be written."},
    {XPST_ERR_TEXT, "XML text could not be written."},
    {XPST_ERR_UNKNOWN_FORMAT, "Unknown XML persistence format."},
    {XPST_ERR_MISSING_ARGUMENT, "A required argument of the XML persistence is missing."},
    {XPST_ERR_NO_XML_TYPE, "SQL type %d1 has no XML form."},
    {XPST_ERR_COLUMN_FAILED, "The XML schema element of column %s1 failed."},
    {XPST_ERR_NO_FACET_FORM, "The character or binary type has no XML facet form."},
    {XPST_ERR_NO_INTEGER_NAME, "The integer type has no XML type name."},
    {XPST_ERR_NO_FLOAT_NAME, "The floating-point type has no XML type name."},
    {XPST_ERR_NO_DATE_NAME, "The date or time type has no XML type name."},
    {XPST_ERR_VALUE_START_TAG, "The start tag of the value of column %s1 could not be written."},
    {XPST_ERR_VALUE_TEXT, "The value of column %s1 cannot be written as XML text."},
    {XPST_ERR_VALUE_END_TAG, "The end tag of the value of column %s1 could not be written."},
    {XPST_ERR_NULL_NOT_NULLABLE, "Column %s1 holds a NULL value but is not nullable."},
    {XPST_ERR_FORMAT_REQUESTED, "The XML persistence format must be 1 or 2."},
    {XPST_ERR_NO_TEMP_NAME, "No temporary file can be created in the directory '%s1' (system error %d2)."},
    /* ---- end of XML persistence ---- */
    {FW_MSG_PRODUCT_NAME, "Corvantis"},
    {FW_MSG_SCHEMA_TERM, "schema"},
    {FW_MSG_CATALOG_TERM, "catalog"},
    {FW_MSG_PROCEDURE_TERM, "procedure"},
    {FW_MSG_TABLE_TERM, "table"},
};

}  // namespace

// May be called again at no cost beyond a flag check. A thread that arrives while another is
// registering waits for it, so on a normal return the table has been handed over, whichever thread
// did the work. If the registration throws, the exception reaches the caller and the flag stays
// unset, so the next call tries again. The function returns nothing, so a result reported in
// another way would not be seen by the caller.
void fwRegisterMessages() {
  // The flag must be static: an automatic one would be new on each call, and the table would be
  // registered every time. Its constructor is constexpr, so it is ready before any dynamic
  // initialiser runs and a call made during program start-up finds a valid flag.
  static std::once_flag once;
  // The second argument counts rows, not bytes; three rows of 16 bytes would give 48 / 16 = 3. It
  // follows the array by itself, so a new message needs only its id and its row, with no number to
  // adjust here. The lambda captures nothing because kMessages has static storage, and for the
  // same reason the pointer stays valid after this call returns.
  std::call_once(once, [] { rtRegisterStringTable(kMessages, sizeof kMessages / sizeof kMessages[0]); });
}
