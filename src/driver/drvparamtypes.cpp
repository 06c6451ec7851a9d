// drvparamtypes: the fields a parameter's value travels to the server in, by its SQL type: the
// wire type, the value and element sizes and the framework value kind the conversion writes.
#include "driver/drvconn.h"
#include "driver/drvparam.h"
#include "framework/valuekind.h"
#include "ram/ramalloc.h"

namespace {

// Packed decimals carry at most this many digits and this scale; wider values go as text.
constexpr int16_t kPackedMaxDigits = 80;
constexpr uint32_t kBigintDigits = 20;

}  // namespace

int drvParamTransferFields(CorvantisConnection* c, SQLSMALLINT sqlType, SQLULEN length, int16_t precision,
                           int16_t scale, ParamTransferFields* out) {
  const bool isUnsigned = c->isUnsignedType(sqlType);
  const uint64_t perChar = c->maxBytesPerChar > 0 ? static_cast<uint64_t>(c->maxBytesPerChar) : 1;
  // 64 bits, so that a very large declared length cannot wrap into a small element.
  uint64_t valueSize = 0;
  uint64_t elementSize = 0;
  uint16_t wire = 0;
  uint32_t kind = 0;
  switch (sqlType) {
    case SQL_WLONGVARCHAR:
    case SQL_WVARCHAR:
    case SQL_WCHAR:
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_VARCHAR:
      wire = 4, valueSize = length, elementSize = perChar * length, kind = KIND_CHAR;
      break;
    case SQL_BIT:
      wire = 1, valueSize = 1, elementSize = 1, kind = KIND_STINYINT;
      break;
    case SQL_TINYINT:
      if (isUnsigned) wire = 2, valueSize = 2, elementSize = 2, kind = KIND_SSMALLINT;
      else wire = 1, valueSize = 1, elementSize = 1, kind = KIND_STINYINT;
      break;
    case SQL_BIGINT:
      wire = 11, valueSize = kBigintDigits, elementSize = kBigintDigits / 2 + 3, kind = KIND_PACKED;
      break;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
      wire = 5, valueSize = length, elementSize = length, kind = KIND_BINARY;
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      if (precision >= 0 && precision <= kPackedMaxDigits && scale >= 0 && scale <= kPackedMaxDigits) {
        wire = 11, valueSize = static_cast<uint64_t>(precision);
        elementSize = valueSize / 2 + 3, kind = KIND_PACKED;
      } else {
        // Sign, point and the zeros a negative scale stands for take room in the text.
        int64_t size = precision < 0 ? 0 : precision;
        if (!isUnsigned) ++size;
        if (scale > 0) ++size;
        if (scale < 0) size += -static_cast<int64_t>(scale);
        wire = 4, valueSize = static_cast<uint64_t>(size), elementSize = perChar * valueSize, kind = KIND_CHAR;
      }
      break;
    case SQL_INTEGER:
      wire = 3, valueSize = 4, elementSize = 4, kind = KIND_SINTEGER;
      break;
    case SQL_SMALLINT:
      if (isUnsigned) wire = 3, valueSize = 4, elementSize = 4, kind = KIND_SINTEGER;
      else wire = 2, valueSize = 2, elementSize = 2, kind = KIND_SSMALLINT;
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      wire = 7, valueSize = 8, elementSize = 8, kind = KIND_DOUBLE;
      break;
    case SQL_REAL:
      wire = 6, valueSize = 4, elementSize = 4, kind = KIND_REAL;
      break;
    case SQL_TYPE_DATE:
    case SQL_DATE:
      wire = 9, valueSize = 6, elementSize = 6, kind = KIND_DATE;
      break;
    case SQL_TYPE_TIME:
    case SQL_TIME:
      wire = 8, valueSize = 6, elementSize = 6, kind = KIND_TIME;
      break;
    case SQL_TYPE_TIMESTAMP:
    case SQL_TIMESTAMP:
      wire = 10, valueSize = 16, elementSize = 16, kind = KIND_TIMESTAMP;
      break;
    default:
      return DRV_PARAM_FIELDS_UNKNOWN_TYPE;
  }
  if (valueSize > DRV_PARAM_MAX_BYTES || elementSize > DRV_PARAM_MAX_BYTES) return DRV_PARAM_FIELDS_TOO_LARGE;
  out->wireType = wire;
  out->valueSize = static_cast<uint32_t>(valueSize);
  out->elementSize = static_cast<uint32_t>(elementSize);
  out->conversionKind = kind;
  out->isUnsigned = isUnsigned && (sqlType == SQL_TINYINT || sqlType == SQL_BIGINT || sqlType == SQL_NUMERIC ||
                                   sqlType == SQL_DECIMAL || sqlType == SQL_SMALLINT);
  return DRV_PARAM_FIELDS_OK;
}

void drvFreeParamArrays(ParamServerBuffer* b) {
  ramFree(b->data);
  b->data = nullptr;
  ramFree(b->lengths);
  b->lengths = nullptr;
  ramFree(b->indicators);
  b->indicators = nullptr;
  b->allocatedSize = 0;
  b->capacity = 0;
}
