/*
** drvparam: what the statement's parameter files share: the transfer fields of a parameter by
** its SQL type, the type groups they switch on, and the size checks that keep a parameter's
** arrays within what the client core can address.
*/
#ifndef DRIVER_DRVPARAM_H
#define DRIVER_DRVPARAM_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "driver/drvstmtdesc.h"

class CorvantisConnection;

/* The largest array or scratch buffer of one parameter, in bytes: the client core's lengths
** and the wire's are signed 32-bit. */
constexpr uint64_t DRV_PARAM_MAX_BYTES = 0x7FFFFFFFu;

/* Scratch of a chunk converted by the framework when its own size asks for less. */
constexpr uint32_t DRV_PARAM_SCRATCH_BYTES = 256;

inline bool drvIsLongType(SQLSMALLINT t) {
  return t == SQL_LONGVARCHAR || t == SQL_WLONGVARCHAR || t == SQL_LONGVARBINARY;
}
inline bool drvIsWideType(SQLSMALLINT t) { return t == SQL_WCHAR || t == SQL_WVARCHAR || t == SQL_WLONGVARCHAR; }
inline bool drvIsCharType(SQLSMALLINT t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || drvIsWideType(t);
}
inline bool drvIsBinaryType(SQLSMALLINT t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }
/* The narrow twin of a wide SQL type, as the server is told it. */
inline SQLSMALLINT drvNarrowTwin(SQLSMALLINT t) {
  return t == SQL_WLONGVARCHAR ? SQL_LONGVARCHAR : t == SQL_WVARCHAR ? SQL_VARCHAR : t == SQL_WCHAR ? SQL_CHAR : t;
}

/* The fields a parameter's value travels in, by its IPD description. */
struct ParamTransferFields {
  uint16_t wireType;
  uint32_t valueSize;
  uint32_t elementSize;
  uint32_t conversionKind;
  bool isUnsigned;
};

enum : int { DRV_PARAM_FIELDS_OK = 0, DRV_PARAM_FIELDS_UNKNOWN_TYPE = 1, DRV_PARAM_FIELDS_TOO_LARGE = 2 };
/* The transfer fields of a parameter of sqlType (ODBC 2 date codes accepted) with the IPD's
** length, precision and scale.  DRV_PARAM_FIELDS_UNKNOWN_TYPE for a type outside the table,
** DRV_PARAM_FIELDS_TOO_LARGE when an element would pass DRV_PARAM_MAX_BYTES; nothing posted. */
int drvParamTransferFields(CorvantisConnection* c, SQLSMALLINT sqlType, SQLULEN length, int16_t precision,
                           int16_t scale, ParamTransferFields* out);

/* Frees the three arrays of a buffer and clears its allocated size and capacity (the code page
** and the transfer fields stay). */
void drvFreeParamArrays(ParamServerBuffer* b);

#endif
