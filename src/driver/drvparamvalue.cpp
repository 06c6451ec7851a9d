// drvparamvalue: one parameter value from the framework to the server side: the parameter's
// transfer fields on its first use, then either the value converted into its row of the
// parameter's arrays (which the client core reads at execution) or, for long input values, the
// value or chunk handed on at once (drvparamchunk.cpp).
#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvglue.h"
#include "driver/drvmsg.h"
#include "driver/drvparam.h"
#include "driver/drvstmt.h"
#include "framework/basedsc.h"
#include "framework/baseenv.h"
#include "framework/valuekind.h"
#include "hxutilw/basediag.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"
#include "voccore/ktapi.h"

namespace {

constexpr uint16_t kState22001 = 32;
constexpr uint16_t kState22003 = 34;
constexpr uint16_t kFreeParameterDefinitions = 2;

// The client core's piece room (message size less its own 100 bytes) when the session did not
// say, as it is with the default message size.
constexpr uint64_t kDefaultPieceRoom = 31900;
// What an execution request takes besides its values: header, cursor, cursor name (a name of
// 128 characters in UTF-8 and its length).
constexpr uint64_t kRequestOwnBytes = 1024;
// A value's own fields in the request: its indicator and its length.
constexpr uint64_t kValueOwnBytes = 10;

// Room for the framework's packed field of up to 80 digits: (80 | 1) / 2 + 1 bytes.
constexpr uint32_t kPackedFieldBytes = 48;

bool isFloatCType(SQLSMALLINT cType) { return cType == SQL_C_FLOAT || cType == SQL_C_DOUBLE; }

// A floating-point value written as text for a NUMERIC or DECIMAL parameter carries exactly
// `scale` fraction digits: the point and zeros the text lacks are appended, within capacity.
// Exponent notation is left as it is (the server reads it whole).
uint32_t padFraction(uint8_t* text, uint32_t length, uint32_t capacity, int16_t scale) {
  if (scale <= 0) return length;
  uint32_t point = length;
  for (uint32_t i = 0; i < length; ++i) {
    if (text[i] == 'e' || text[i] == 'E') return length;
    if (text[i] == '.') point = i;
  }
  uint32_t fraction = point == length ? 0 : length - point - 1;
  if (point == length) {
    if (length >= capacity) return length;
    text[length++] = '.';
  }
  while (fraction < static_cast<uint32_t>(scale) && length < capacity) {
    text[length++] = '0';
    ++fraction;
  }
  return length;
}

}  // namespace

int CorvantisStatement::sendParamValue(SQLUSMALLINT number, const void* data, SQLLEN length, int piece) {
  CorvantisConnection* c = driverConnection();
  BaseIPDRecord* record = getParamRecord(number);
  ParamServerBuffer* b = record != nullptr ? paramServerBufferOf(record) : nullptr;
  if (b == nullptr) {
    raiseState(RT_STATE_07009);
    return 1;
  }
  // The C type comes from the APD under its own lock: read before the IPD's is taken.
  const SQLSMALLINT cType = record->getCType();
  if (length == SQL_NTS) {
    if (data == nullptr) {
      length = 0;
    } else if (cType == SQL_C_WCHAR) {
      const auto* units = static_cast<const unsigned char*>(data);
      SQLLEN n = 0;
      for (SQLWCHAR unit = 1;; ++n) {
        std::memcpy(&unit, units + n * 2, sizeof unit);
        if (unit == 0) break;
      }
      length = n * 2;
    } else {
      length = static_cast<SQLLEN>(std::strlen(static_cast<const char*>(data)));
    }
  }

  SQLSMALLINT sqlType;
  int16_t ioType;
  {
    RtCritSecGuard guard(record->owner->recordLock);
    sqlType = record->type;
    ioType = record->effectiveParamType;
    const bool limited = sqlType == SQL_WVARCHAR || sqlType == SQL_WCHAR || sqlType == SQL_VARBINARY ||
                         sqlType == SQL_BINARY || sqlType == SQL_CHAR || sqlType == SQL_VARCHAR;
    if (c->limitParameterBindSize > 0 && limited && record->length > static_cast<SQLULEN>(c->limitParameterBindSize))
      record->length = static_cast<SQLULEN>(c->limitParameterBindSize);
  }

  if (b->defined != 0 && paramArrayRow == 0) {
    // ODBC lets the application rebind between executions (pyodbc does, with each row's value):
    // a binding the server's definition can no longer carry is defined anew rather than refused.
    // Within an array execution the binding cannot change, so only its first row looks.
    ParamTransferFields now{};
    int rc;
    int16_t scale;
    {
      RtCritSecGuard guard(record->owner->recordLock);
      scale = record->scale;
      rc = drvParamTransferFields(c, sqlType, record->length, record->precision, record->scale, &now);
    }
    const bool changed = rc != DRV_PARAM_FIELDS_OK || sqlType != b->definedType || now.wireType != b->wireType ||
                         now.conversionKind != b->conversionKind || now.elementSize > b->elementSize ||
                         now.valueSize > b->valueSize || (b->conversionKind == KIND_PACKED && scale != b->definedScale);
    if (changed && dropParamDefinitions() != 0) return 1;
  }

  if (b->defined == 0) {
    ParamTransferFields fields{};
    int rc;
    int16_t scale;
    {
      RtCritSecGuard guard(record->owner->recordLock);
      scale = record->scale;
      rc = drvParamTransferFields(c, sqlType, record->length, record->precision, record->scale, &fields);
      if (rc == DRV_PARAM_FIELDS_OK) {
        if (fields.isUnsigned) record->attrFlags |= BaseDescRecord::FlagUnsigned;
        else record->attrFlags &= static_cast<uint8_t>(~BaseDescRecord::FlagUnsigned);
      }
    }
    if (rc == DRV_PARAM_FIELDS_UNKNOWN_TYPE) {
      raiseStateMsg(RT_STATE_HY000, DRV_MSG_UNKNOWN_SQL_TYPE);
      return 1;
    }
    if (rc != DRV_PARAM_FIELDS_OK) {
      raiseState(RT_STATE_HY001);
      return 1;
    }
    b->dataAtExecution = 0;
    b->wireType = fields.wireType;
    b->valueSize = fields.valueSize;
    b->elementSize = fields.elementSize;
    b->conversionKind = fields.conversionKind;
    b->definedType = sqlType;
    b->definedScale = scale;
    if (paramArrayRow == 0) drvFreeParamArrays(b);
  }

  if (ioType == SQL_PARAM_OUTPUT || ioType == SQL_PARAM_INPUT_OUTPUT) hasOutputParams = 1;

  // A batched array carries every row in the arrays (canBatchParamArray batches none whose
  // values would go piecewise): there only long values go piecewise, as ever.
  const bool inPieces = ioType == SQL_PARAM_INPUT && (piece != 0 || drvIsLongType(sqlType) ||
                                                      (batchParams == 0 && paramTravelsInPieces(number)));
  // The client core's definitions and the values sent piecewise must agree: a parameter the
  // server knows as defined is never sent piecewise, and one that was piecewise last time (so was
  // left out of the definitions) must be defined with the others before its value is placed.
  if (inPieces ? b->defined != 0 : b->defined == 0 && paramsDefined != 0) {
    if (dropParamDefinitions() != 0) return 1;
  }
  if (inPieces) return sendParamChunk(number, record, b, cType, data, length, piece);
  return placeParamValue(number, record, b, cType, data, length);
}

bool CorvantisStatement::paramTravelsInPieces(SQLUSMALLINT number) {
  CorvantisConnection* c = driverConnection();
  // The execution request carries its cursor, cursor name and every value that does not go
  // piecewise in one message; the largest piece the client core sends is its measure of that.
  const uint64_t room = c != nullptr && c->sessionAttr2010 > 0 && c->sessionAttr2010 <= DRV_PARAM_MAX_BYTES
                            ? c->sessionAttr2010
                            : kDefaultPieceRoom;
  const uint64_t budget = room > kRequestOwnBytes ? room - kRequestOwnBytes : 0;
  uint64_t carried = 0;
  // Earlier parameters first, in their order: a value's way depends only on the declarations,
  // never on the order the values arrive in (data-at-execution values come last).
  for (uint32_t n = 1; n <= number; ++n) {
    BaseIPDRecord* record = getParamRecord(static_cast<uint16_t>(n));
    if (record == nullptr) continue;
    SQLSMALLINT sqlType;
    int16_t ioType;
    ParamTransferFields fields{};
    int rc;
    {
      RtCritSecGuard guard(record->owner->recordLock);
      sqlType = record->type;
      ioType = record->effectiveParamType;
      rc = drvParamTransferFields(c, sqlType, record->length, record->precision, record->scale, &fields);
    }
    if (ioType == SQL_PARAM_OUTPUT) continue;  // no value in the request
    const bool movable = ioType == SQL_PARAM_INPUT && (drvIsCharType(sqlType) || drvIsBinaryType(sqlType));
    if (movable && drvIsLongType(sqlType)) {
      if (n == number) return true;
      continue;
    }
    const uint64_t size = rc == DRV_PARAM_FIELDS_OK ? uint64_t(fields.elementSize) + kValueOwnBytes : UINT64_MAX;
    if (movable && (size > budget || carried + size > budget)) {
      if (n == number) return true;
      continue;
    }
    if (size != UINT64_MAX) carried += size;
  }
  return false;
}

int CorvantisStatement::dropParamDefinitions() {
  if (paramsDefined == 0) {
    // Nothing reached the server yet; only the marks of this execution's values go.
    clearParamServerBuffers(ClearDefinedMark);
    return 0;
  }
  int32_t rc;
  {
    ConnectionLockGuard guard(connection);
    rc = KTFreeVariables(serverCursor, kFreeParameterDefinitions);
  }
  // The client core has let go of the arrays whatever it answered.  The values already placed
  // for this execution stay in them and are defined again with them.
  clearParamServerBuffers(ClearDefinedMark);
  paramsDefined = 0;
  return checkServerResult(rc, serverCursor, 3);
}

int CorvantisStatement::ensureParamRows(SQLUSMALLINT number, BaseIPDRecord* record, ParamServerBuffer* b,
                                        uint64_t rows) {
  if (b->data != nullptr && b->capacity >= rows) return 0;
  // 64-bit products, checked before anything is allocated: a large array of wide columns must
  // fail here rather than wrap into a small allocation.
  const uint64_t dataBytes = static_cast<uint64_t>(b->elementSize) * rows;
  const uint64_t wordBytes = sizeof(int32_t) * rows;
  if (rows > UINT32_MAX || dataBytes > DRV_PARAM_MAX_BYTES || wordBytes > DRV_PARAM_MAX_BYTES) {
    raiseState(RT_STATE_HY001);
    return 1;
  }
  // Every array is made before any is replaced, so a failure leaves the old ones whole and in
  // agreement with the capacity.
  RamHolder<uint8_t> data(static_cast<uint8_t*>(ramAllocZeroed(dataBytes > 0 ? dataBytes : 1)));
  if (!data) return 1;
  RamHolder<int32_t> lengths(static_cast<int32_t*>(ramAllocZeroed(wordBytes)));
  if (!lengths) return 1;
  RamHolder<int32_t> indicators(static_cast<int32_t*>(ramAllocZeroed(wordBytes)));
  if (!indicators) return 1;
  if (b->defined != 0) {
    // The client core keeps the old pointers: it must take the new ones before those go.
    SQLSMALLINT sqlType;
    SQLULEN columnSize;
    int16_t scale;
    {
      RtCritSecGuard guard(record->owner->recordLock);
      sqlType = record->type;
      columnSize = drvIsCharType(sqlType) || drvIsBinaryType(sqlType) ? record->length
                                                                         : static_cast<SQLULEN>(record->precision);
      scale = record->scale;
    }
    CL_VarDef def{};
    def.callerNumber = number;
    def.kind = 7;
    def.dataType = b->wireType;
    def.length = b->elementSize;
    def.data = data.get();
    def.lengths = lengths.get();
    def.indicators = indicators.get();
    def.attribute = static_cast<uint16_t>(drvNarrowTwin(sqlType));
    def.value1 = columnSize > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(columnSize);
    def.value2 = static_cast<uint32_t>(scale < 0 ? 0 : scale);
    def.codePageName = b->codePage;
    int32_t rc;
    {
      ConnectionLockGuard guard(connection);
      rc = KTExtendedDefine(serverCursor, 1, &def);
    }
    if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  }
  ramFree(b->data);
  ramFree(b->lengths);
  ramFree(b->indicators);
  b->data = data.release();
  b->lengths = lengths.release();
  b->indicators = indicators.release();
  b->allocatedSize = static_cast<uint32_t>(dataBytes);
  b->capacity = static_cast<uint32_t>(rows);
  return 0;
}

int CorvantisStatement::placeParamValue(SQLUSMALLINT number, BaseIPDRecord* record, ParamServerBuffer* b,
                                        SQLSMALLINT cType, const void* data, SQLLEN length) {
  CorvantisConnection* c = driverConnection();
  SQLSMALLINT sqlType;
  int16_t ioType;
  SQLULEN ipdLength;
  int16_t precision, scale;
  bool isUnsigned;
  {
    RtCritSecGuard guard(record->owner->recordLock);
    sqlType = record->type;
    ioType = record->effectiveParamType;
    ipdLength = record->length;
    precision = record->precision;
    scale = record->scale;
    isUnsigned = (record->attrFlags & BaseDescRecord::FlagUnsigned) != 0;
  }
  const bool sized = drvIsCharType(sqlType) || drvIsBinaryType(sqlType);

  if (b->defined != 0 && paramArrayRow > 0) {
    // A later row of an array execution under a definition made for a smaller binding: the
    // rows before it are already in arrays of the old size, so nothing can be redefined here.
    bool grew = false;
    if (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL) grew = static_cast<uint32_t>(precision > 0 ? precision : 0) > b->valueSize;
    else if (sized) grew = ipdLength > b->valueSize;
    if (grew) {
      RtError* e = raiseStateMsg(RT_STATE_HY000, DRV_MSG_PARAM_TYPE_GREW);
      if (e != nullptr) e->addArgUInt(number);
      return 1;
    }
  }

  uint64_t rows = 1;
  uint64_t row = 0;
  if (batchParams != 0) {
    const auto* apd = dynamic_cast<const BaseAppDescriptor*>(applicationParamDescriptor());
    rows = apd != nullptr && apd->arraySize > 0 ? apd->arraySize : 1;
    row = paramArrayRow > 0 ? static_cast<uint64_t>(paramArrayRow) : 0;
    if (row >= rows) {
      raiseState(RT_STATE_HY000);
      return 1;
    }
  }
  if (ensureParamRows(number, record, b, rows) != 0) return 1;

  if (ioType != SQL_PARAM_INPUT && ioType != SQL_PARAM_INPUT_OUTPUT) return 0;
  if (length == SQL_NULL_DATA) {
    b->indicators[row] = -1;
    b->lengths[row] = 0;
    return 0;
  }
  if (length < 0 || (data == nullptr && length > 0)) {
    raiseState(RT_STATE_HY090);
    return 1;
  }
  b->indicators[row] = 0;
  b->lengths[row] = 0;
  uint8_t* element = b->data + row * b->elementSize;

  // The application's text as its translation library gives it: a private copy is translated,
  // the application's buffer is never written.
  RamHolder<char> translated;
  if (c->translationLibrary != nullptr && cType == SQL_C_CHAR && length > 0) {
    if (static_cast<uint64_t>(length) > DRV_PARAM_MAX_BYTES) {
      raiseState(RT_STATE_HY001);
      return 1;
    }
    translated.reset(ramDupA(static_cast<const char*>(data), static_cast<size_t>(length)));
    if (!translated) return 1;
    if (c->translateDriverToDataSource(SQL_C_CHAR, translated.get(), static_cast<SQLINTEGER>(length)) != 0) return 1;
    data = translated.get();
  }

  const SQLULEN columnSize = sized || drvIsLongType(sqlType) ? ipdLength : static_cast<SQLULEN>(precision);
  SQLSMALLINT fromType = cType;
  if (cType == SQL_C_BINARY && (sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_WCHAR ||
                                sqlType == SQL_WVARCHAR)) {
    const bool wide = sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR;
    fromType = wide ? SQL_C_WCHAR : SQL_C_CHAR;
    // The column size counts characters: a wide character is two bytes of the value.
    const uint64_t characters = wide ? static_cast<uint64_t>(length) / 2 : static_cast<uint64_t>(length);
    if (characters > columnSize) {
      raiseState(connection->environment->odbc2() ? kState22003 : kState22001);
      return 1;
    }
  } else if (cType == SQL_C_CHAR && b->conversionKind == KIND_CHAR && static_cast<uint64_t>(length) > columnSize) {
    // The column size counts bytes, or, with ColumnSizeAsCharacter, characters of the
    // application's code page, of which a multi-byte text has fewer than bytes.
    uint32_t characters = 0;
    if ((c->columnSizeAsCharacter & 1u) == 0 || static_cast<uint64_t>(length) > DRV_PARAM_MAX_BYTES ||
        countCharacters(data, static_cast<uint32_t>(length), c->applicationCodePage, &characters) != 0 ||
        characters > columnSize) {
      raiseState(kState22001);
      return 1;
    }
  }

  // Wide text into a wide column: the column size counts UTF-16 units, the application's length
  // is in bytes, and the converted UTF-8 may take more bytes than the column has characters.  The
  // units are compared here; the conversion is only held to the element it fills.
  SQLULEN convertSize = columnSize;
  if (cType == SQL_C_WCHAR && b->conversionKind == KIND_CHAR && (sqlType == SQL_WCHAR || sqlType == SQL_WVARCHAR)) {
    if (static_cast<uint64_t>(length) / 2 > columnSize) {
      raiseState(kState22001);
      return 1;
    }
    convertSize = b->elementSize;
  }

  uint32_t written = 0;
  if (b->conversionKind != KIND_PACKED) {
    if (convertCToSql(fromType, convertSize, scale, isUnsigned ? 1 : 0, data, length, sqlType,
                      static_cast<ValueKind>(b->conversionKind), RT_IANA_UTF8, element, &written, b->elementSize,
                      number) != 0)
      return 1;
    if (b->conversionKind == KIND_CHAR && (sqlType == SQL_NUMERIC || sqlType == SQL_DECIMAL) && isFloatCType(cType))
      written = padFraction(element, written, b->elementSize, scale);
    b->lengths[row] = static_cast<int32_t>(written);
    return 0;
  }

  // Packed decimal: the framework's packed field, then the normalized form the client core sends.
  uint8_t field[kPackedFieldBytes] = {};
  uint32_t digits = b->valueSize;
  int32_t packedScale = scale;
  if (sqlType == SQL_BIGINT) {
    // Through the integer first, so that BIGINT's own range applies.
    alignas(8) uint8_t integer[8] = {};
    if (convertCToSql(fromType, 0, 0, isUnsigned ? 1 : 0, data, length, sqlType,
                      isUnsigned ? KIND_UBIGINT : KIND_SBIGINT, RT_IANA_UTF8, integer, &written, sizeof integer,
                      number) != 0)
      return 1;
    if (convertCToSql(isUnsigned ? SQL_C_UBIGINT : SQL_C_SBIGINT, digits, 0, isUnsigned ? 1 : 0, integer,
                      sizeof integer, SQL_DECIMAL, KIND_PACKED, RT_IANA_UTF8, field, &written, sizeof field,
                      number) != 0)
      return 1;
    packedScale = 0;
  } else {
    digits = precision > 0 ? static_cast<uint32_t>(precision) : 0;
    if (digits == 0 || digits / 2 + 3 > b->elementSize) {
      raiseState(kState22003);
      return 1;
    }
    if (convertCToSql(fromType, digits, scale, isUnsigned ? 1 : 0, data, length, sqlType, KIND_PACKED, RT_IANA_UTF8,
                      field, &written, sizeof field, number) != 0)
      return 1;
  }
  if (normalizePackedDecimal(element, field, digits, packedScale) != 0) {
    raiseState(kState22003);
    return 1;
  }
  b->lengths[row] = (element[0] >> 1) + 3;
  return 0;
}
