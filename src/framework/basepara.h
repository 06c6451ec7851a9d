/*
** basepara: statement parameters.  A parameter has no object of its own: parameter n is APD
** record n and IPD record n of its statement (basedsc.h).  SQLBindParameter fills that pair,
** checkParamBinding checks it before the value is used, SQLNumParams and SQLDescribeParam answer
** from the marker count and the described-parameter IPD, and SQLParamData / SQLPutData run the
** data-at-execution exchange for parameters and for the columns SQLSetPos and SQLBulkOperations
** take at execution time.  The operations are members of BaseStatement (basestmt.h, the
** parameters block); this header holds the numbers they share with the statement layer and the
** tests.
**
** Put data.  A character or binary value is collected in the put-data buffer of its IPD (or IRD)
** record and sent whole by the next SQLParamData; fixed-size values go to the driver at once; long
** values of a connection that streams long data go to the driver piece by piece and are never
** collected.  A collected value is bounded in bytes: the column size times the largest character
** of the C type's code page for character data, twice the column size for binary data written as
** hex text.  The buffer and its recorded length always agree: a buffer is replaced only by a
** complete copy, and a failed allocation leaves the value collected so far.
*/
#ifndef FRAMEWORK_BASEPARA_H
#define FRAMEWORK_BASEPARA_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

/* API ids of the parameter functions. */
enum : uint16_t {
  FW_API_PARAMDATA = 48,
  FW_API_PUTDATA = 49,
  FW_API_DESCRIBEPARAM = 58,
  FW_API_NUMPARAMS = 63,
  FW_API_BINDPARAMETER = 72,
};

/* Connection flags A that parameter handling reads. */
enum : uint32_t {
  FW_CONN_LONG_LITERALS_ANY_LENGTH = 0x2000,  // no literal limit for long parameters
  FW_CONN_OUTPUT_PARAMS = 0x8000,             // the server takes output parameters
  FW_CONN_STREAMED_LONG_DATA = 0x10000,       // long values go to the driver in pieces
  FW_CONN_NEGATIVE_SCALE = 0x200000,          // numeric parameters may have a negative scale
  FW_CONN_RETURN_VALUE_PARAM = 0x1000000,     // parameter 1 may be a procedure's return value
};

/* WORKAROUNDS and WORKAROUNDS2 bits of parameter binding. */
enum : uint32_t {
  FW_WA_NUMERIC_40_20 = 0x80000,
  FW_WA_SIZE0_DEFAULTS = 0x100000,
  FW_WA_SIZE_MINUS1_2000 = 0x200000,
  FW_WA_RESET_PARAMS_ON_BIND = 0x20000000,
  FW_WA2_TIMESTAMP_FROM_TYPES = 0x4,
  FW_WA2_SETPOS_TOKEN_OFFSET = 0x8,
};

/* Messages of parameter handling (the connection layer's string table). */
enum : uint16_t {
  FW_MSG_PUTDATA_LENGTH = 6001,      // "Negative length given for parameter %d1."
  FW_MSG_PARAM_ERROR = 6044,         // "  Error in parameter %d1."
  FW_MSG_PRECISION_ZERO = 6053,
  FW_MSG_TIMESTAMP_PRECISION = 6054,  // %d1 parameter, %d2 precision
  FW_MSG_TIMESTAMP_SCALE = 6055,      // %d1 parameter, %d2 precision, %d3 scale
  FW_MSG_NEGATIVE_SCALE = 6056,
  FW_MSG_LITERAL_CUT = 6076,          // a long parameter cut to the server's literal limit
};

/* SQLSTATE ids of the string table that only parameter handling raises. */
enum : uint16_t {
  FW_PARA_STATE_07006 = 17,
  FW_PARA_STATE_22001 = 32,
  FW_PARA_STATE_22003 = 34,
  FW_PARA_STATE_HY020 = 77,
  FW_PARA_STATE_HY021 = 78,
  FW_PARA_STATE_HY104 = 94,
  FW_PARA_STATE_HY105 = 95,
};

/* The collected value of a parameter of a type with no size of its own (a number sent as text). */
constexpr SQLLEN FW_PUTDATA_OTHER_LIMIT = 4096;
/* The largest value the driver can send in one piece: its wire lengths are 32-bit. */
constexpr SQLLEN FW_PUTDATA_MAX_VALUE = 0x7FFFFFFF;

/* SQL_DESC_DATETIME_INTERVAL_PRECISION of an interval parameter bound with this column size and
** these decimal digits: the size less the fixed characters of the type, never below 0. */
SQLINTEGER paramIntervalPrecision(SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits);

/* The longest prefix of the first n bytes of data that ends on a character boundary of the code
** page (UTF-8, UTF-16 in either order, or a single-byte code page). */
SQLLEN cutAtCharacterBoundary(const unsigned char* data, SQLLEN n, int32_t codePage);

#endif
