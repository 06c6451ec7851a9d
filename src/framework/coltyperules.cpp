// coltyperules: the size, octet length, decimal digits and radix rules of the SQL types, the
// fix-up of described columns and the bookmark column's description.
#include "framework/coltyperules.h"

#include "framework/basedscr.h"
#include "framework/valuekind.h"

namespace {

// Answers questions about size, digits and radix by switching on the SQL type code. A type without
// a rule of its own gets back the value the caller passed as given, and kTypeRuleNoValue says that
// a property does not apply. The column fix-up and the bookmark description use the size rule to
// write consistent values into descriptor records.
bool isTypedDateTime(SQLSMALLINT type) { return type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP; }

}  // namespace

// signMode matters for SQL_BIGINT alone, whose largest values need 19 digits signed and 20
// unsigned.
SQLLEN columnSizeOfType(SQLSMALLINT type, SQLLEN given, int signMode) {
  switch (type) {
    case SQL_GUID: return 16;
    case SQL_BIT: return 1;
    case SQL_TINYINT: return 3;
    case SQL_BIGINT:
      if (signMode == TypeSizeAsGiven) return given;
      return signMode == TypeSizeUnsigned ? 20 : 19;
    case SQL_INTEGER:
    case SQL_TYPE_DATE: return 10;
    case SQL_SMALLINT: return 5;
    case SQL_FLOAT:
    case SQL_DOUBLE: return 15;
    case SQL_REAL: return 7;
    default: return given;
  }
}

SQLLEN octetLengthOfType(SQLSMALLINT type, SQLLEN precision, SQLSMALLINT scale, SQLLEN given) {
  if (isCharOrBinarySqlType(type)) return precision;
  if (isIntervalType(type)) return 28;
  switch (type) {
    case SQL_GUID: return 38;
    case SQL_BIT:
    case SQL_TINYINT: return 1;
    case SQL_BIGINT: return 20;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      // A length already known wins. Otherwise precision 10 gives 12 at scale 2, 11 at scale 0 and
      // 14 at scale -3 (10 + 1 + 3).
      if (given != 0) return given;
      // Digits, the sign and the decimal point; a negative scale adds the zeros before it.
      return scale < 1 ? precision + 1 - scale : precision + 2;
    case SQL_INTEGER:
    case SQL_REAL: return 4;
    case SQL_SMALLINT: return 2;
    case SQL_FLOAT:
    case SQL_DOUBLE: return 8;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME: return 6;
    case SQL_TYPE_TIMESTAMP: return 16;
    default: return given;
  }
}

// Exact types without a fraction answer 0, while approximate, character, binary and date types
// have no value. Decimals, times, timestamps and intervals keep the given digits.
SQLSMALLINT decimalDigitsOfType(SQLSMALLINT type, SQLSMALLINT given) {
  if (isCharOrBinarySqlType(type)) return kTypeRuleNoValue;
  switch (type) {
    case SQL_GUID:
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_INTEGER:
    case SQL_SMALLINT: return 0;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
    case SQL_TYPE_DATE: return kTypeRuleNoValue;
    default: return given;
  }
}

SQLSMALLINT numPrecRadixOfType(SQLSMALLINT type, SQLSMALLINT given) {
  // Checked before the switch, so these types ignore given even if the caller passes a radix.
  if (type == SQL_GUID || isCharOrBinarySqlType(type) || isTypedDateTime(type)) return kTypeRuleNoValue;
  switch (type) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: return 10;
    default: return given;
  }
}

// Lists the same types that columnSizeOfType gives a size of its own. Keep the two in step: a type
// added only here would keep its precision but lose its scale in the fix-up.
bool hasFixedPrecision(SQLSMALLINT type) {
  switch (type) {
    case SQL_GUID:
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_INTEGER:
    case SQL_TYPE_DATE:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_REAL: return true;
    default: return false;
  }
}

void fixupColumnDescription(BaseDescRecord* record) {
  // Decimals, character types and timestamps leave here untouched, because their described
  // precision and scale carry real information.
  if (record == nullptr || !hasFixedPrecision(record->type)) return;
  const int sign = (record->attrFlags & BaseDescRecord::FlagUnsigned) != 0 ? TypeSizeUnsigned : TypeSizeSigned;
  // The sign mode is never TypeSizeAsGiven here, so the result is a fixed size of at most 20 and
  // fits in 16 bits.
  record->precision = static_cast<int16_t>(columnSizeOfType(record->type, record->precision, sign));
  record->scale = 0;
}

void describeBookmarkColumn(BaseDescRecord* record, SQLULEN useBookmarks) {
  if (record == nullptr) return;
  // Variable bookmarks are described as binary data of the bookmark's length, and any other
  // setting as an unsigned SQL_BIGINT with precision 20.
  if (useBookmarks == SQL_UB_VARIABLE) {
    record->type = SQL_BINARY;
    record->length = kBookmarkOctetLength;
    record->precision = static_cast<int16_t>(kBookmarkOctetLength);
    record->attrFlags = 0;
  } else {
    record->type = SQL_BIGINT;
    record->length = 0;
    record->precision = static_cast<int16_t>(columnSizeOfType(SQL_BIGINT, 0, TypeSizeUnsigned));
    record->attrFlags = BaseDescRecord::FlagUnsigned | BaseDescRecord::FlagFixedPrecScale;
  }
  record->intervalCode = 0;
  record->scale = 0;
  record->octetLength = kBookmarkOctetLength;
  record->nullable = SQL_NO_NULLS;
  // Only a BaseIRDRecord has these two fields; for another record type the cast gives null and
  // they are skipped.
  if (auto* column = dynamic_cast<BaseIRDRecord*>(record)) {
    column->searchable = SQL_PRED_NONE;
    column->updatable = SQL_ATTR_READONLY;
  }
}
