// basepara: SQLBindParameter and the binding check, SQLNumParams, SQLDescribeParam, and the
// data-at-execution exchange of SQLParamData and SQLPutData (see basepara.h).
#include "framework/basepara.h"

#include <algorithm>
#include <cstring>

#include "framework/baseconn.h"
#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/baseenv.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "framework/valuekind.h"
#include "hxutilw/basediag.h"
#include "hxutilw/rterror.h"
#include "hxutilw/unalignedval.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"

namespace {

// Tells which values SQLPutData may deliver in pieces. putDataBody gathers or streams these types,
// while a value of another C type goes to the driver whole on its first call, unless it belongs to
// a SQLSetPos column. bindParameterBody uses the same test to refuse a null output buffer that
// claims a length.
bool isCollectedCType(SQLSMALLINT cType) {
  return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

bool isCharacterCType(SQLSMALLINT cType) { return cType == SQL_C_CHAR || cType == SQL_C_WCHAR; }

bool isLongSqlType(SQLSMALLINT sqlType) {
  return sqlType == SQL_LONGVARCHAR || sqlType == SQL_WLONGVARCHAR || sqlType == SQL_LONGVARBINARY;
}

bool isCharOrBinaryShort(SQLSMALLINT sqlType) {
  switch (sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
      return true;
    default:
      return false;
  }
}

// SQL_DESC_DATETIME_INTERVAL_CODE of a concise date/time or interval type, 0 for other types.
int16_t intervalCodeOf(SQLSMALLINT type) {
  // The concise date and time codes run from 91 to 93 and give 1 to 3, so SQL_TYPE_TIME (92)
  // becomes 2. Interval codes start at 101, so SQL_INTERVAL_DAY_TO_SECOND (110) becomes 10.
  if (type >= SQL_TYPE_DATE && type <= SQL_TYPE_TIMESTAMP) return static_cast<int16_t>(type - SQL_TYPE_DATE + 1);
  if (isIntervalType(type)) return static_cast<int16_t>(type - 100);
  return 0;
}

// a * b, saturated at the largest value the driver sends.
SQLLEN boundedProduct(SQLULEN a, SQLULEN b) {
  // The test divides instead of multiplying, so that the product cannot wrap before it is
  // compared: when a is at most cap / b, a * b is at most cap. The zero test must come first, as
  // it also keeps b from being a zero divisor.
  const SQLULEN cap = static_cast<SQLULEN>(FW_PUTDATA_MAX_VALUE);
  if (a == 0 || b == 0) return 0;
  if (a > cap / b) return FW_PUTDATA_MAX_VALUE;
  return static_cast<SQLLEN>(a * b);
}

// The fixed size of a C type's value as the octet length records it; 0 for other types.
SQLLEN fixedCTypeSize(SQLSMALLINT cType) {
  // checkParamBinding replaces the bound buffer length with this size, and a 0 tells it to leave
  // the length alone. SQL_C_NUMERIC and SQL_C_GUID give 0 here for that reason; setPosValueSize
  // adds their sizes where a SQLSetPos column needs them.
  switch (cType) {
    case SQL_C_UTINYINT:
    case SQL_C_STINYINT:
    case SQL_C_BIT:
    case SQL_C_TINYINT:
      return 1;
    case SQL_C_USHORT:
    case SQL_C_SSHORT:
    case SQL_C_SHORT:
      return 2;
    case SQL_C_ULONG:
    case SQL_C_SLONG:
    case SQL_C_LONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_UBIGINT:
    case SQL_C_SBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
      return 6;
    case SQL_C_TYPE_TIMESTAMP:
      return 16;
    default:
      return (cType >= SQL_C_INTERVAL_YEAR && cType <= SQL_C_INTERVAL_MINUTE_TO_SECOND) ? 28 : 0;
  }
}

// The bytes of a SQLSetPos column value of a C type with a structure of its own; 0 for others.
SQLLEN setPosValueSize(SQLSMALLINT cType) {
  if (cType == SQL_C_NUMERIC) return static_cast<SQLLEN>(sizeof(SQL_NUMERIC_STRUCT));
  if (cType == SQL_C_GUID) return static_cast<SQLLEN>(sizeof(SQLGUID));
  return fixedCTypeSize(cType);
}

// Raises state with message and the parameter number as %d1; the record for more arguments.
RtError* raiseForParam(uint16_t stateId, uint16_t messageId, uint32_t number, int warning = 0) {
  // The record may be null, so callers that add more arguments test the result first. The
  // parameter number is added here, ahead of theirs, which makes it the first argument of the
  // message.
  RtError* record = warning ? raiseStateMsgWarning(stateId, messageId) : raiseStateMsg(stateId, messageId);
  if (record != nullptr) record->addArgUInt(number);
  return record;
}

// The statement's current APD or ARD with its record lock held (the caller leaves it).  An
// explicit one may be freed on another thread: it is found under the connection lock and locked
// before that is left, and the freeing thread, which hands the statement its implicit descriptor
// under the connection lock, then waits for the record lock.
BaseDescriptor* lockCurrentDescriptor(BaseConnection* connection, BaseDescriptor* const& slot) {
  RtCritSecGuard guard(connection->connectionLock);
  // The slot comes in as a reference so that it is read here, under the connection lock. A pointer
  // passed by value would have been read before the lock was taken and could name a descriptor
  // that has since been replaced.
  BaseDescriptor* descriptor = slot;
  if (descriptor != nullptr) descriptor->recordLock.enter();
  return descriptor;
}

// Leaves a record lock taken by lockCurrentDescriptor.
struct RecordLockLeaver {
  // Declare one directly after lockCurrentDescriptor, so that each early return also leaves the
  // record lock. A null descriptor is accepted because lockCurrentDescriptor takes no lock when
  // the slot is empty. The object must not be copied: every copy would leave the lock once more.
  BaseDescriptor* descriptor;
  ~RecordLockLeaver() {
    if (descriptor != nullptr) descriptor->recordLock.leave();
  }
};

// The driver's diagnostics of a value it did not take get the parameter's number.
void appendParamNumber(uint32_t number) {
  appendMsgToNewest(FW_MSG_PARAM_ERROR);
  if (RtError* record = currentNewestError()) record->addArgUInt(number);
}

}  // namespace

// Works out the leading field's precision by taking the characters of the other fields from the
// column size. For DAY TO SECOND with size 15 and 3 digits, the fixed part " hh:mm:ss.fff" is 3 +
// 10 = 13 characters, which leaves 2 for the days. Without fractional digits the decimal point
// goes too, hence 9 and not 10. Single-field types other than SECOND have no fixed part and return
// the size itself.
SQLINTEGER paramIntervalPrecision(SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits) {
  SQLULEN fixed = 0;
  const SQLULEN d = digits > 0 ? static_cast<SQLULEN>(digits) : 0;
  switch (sqlType) {
    case SQL_INTERVAL_SECOND:
      fixed = d > 0 ? d + 1 : 0;
      break;
    case SQL_INTERVAL_YEAR_TO_MONTH:
    case SQL_INTERVAL_DAY_TO_HOUR:
    case SQL_INTERVAL_HOUR_TO_MINUTE:
      fixed = 3;
      break;
    case SQL_INTERVAL_DAY_TO_MINUTE:
      fixed = 6;
      break;
    case SQL_INTERVAL_DAY_TO_SECOND:
      fixed = d > 0 ? d + 10 : 9;
      break;
    case SQL_INTERVAL_HOUR_TO_SECOND:
      fixed = d > 0 ? d + 7 : 6;
      break;
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      fixed = d > 0 ? d + 4 : 3;
      break;
    default:
      break;
  }
  // A column size below the fixed characters would give a negative leading precision.
  if (columnSize <= fixed) return 0;
  // The subtraction is unsigned and relies on the test above to stay above zero. The clamp keeps
  // very large sizes, such as a column size of -1 seen as unsigned, inside the signed 32-bit
  // result.
  const SQLULEN rest = columnSize - fixed;
  return rest > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<SQLINTEGER>(rest);
}

// Returns how many of the first n bytes can be kept without splitting the last character; the data
// is not changed. Only UTF-16 and UTF-8 are examined, and for other code pages n comes back as it
// is. The result may be 0 when the bytes hold just the start of one character.
SQLLEN cutAtCharacterBoundary(const unsigned char* data, SQLLEN n, int32_t codePage) {
  if (n <= 0 || data == nullptr) return 0;
  if (codePage == RT_IANA_UTF16LE || codePage == RT_IANA_UTF16BE || codePage == RT_IANA_UTF16) {
    // An odd last byte is half a code unit and is dropped, so 5 bytes become 4. RT_IANA_UTF16 is
    // read as little-endian, like RT_IANA_UTF16LE, so the high byte of the last unit is the second
    // one. If the unit is D83D, for instance, m falls by another 2.
    SQLLEN m = n & ~static_cast<SQLLEN>(1);
    if (m >= 2) {
      // A high surrogate at the end waits for its low half.
      const unsigned hi = codePage == RT_IANA_UTF16BE ? data[m - 2] : data[m - 1];
      if (hi >= 0xD8 && hi <= 0xDB) m -= 2;
    }
    return m;
  }
  if (codePage == RT_IANA_UTF8) {
    // Back to the lead byte of the last character; keep it only when it is complete.
    SQLLEN lead = n - 1;
    int continuation = 0;
    // At most three continuation bytes can follow a lead byte, so the walk stops there even in
    // data that is not UTF-8. With the bytes 41 E2 82 it goes from index 2 to index 1 and finds
    // E2, which needs 3 bytes.
    while (lead > 0 && (data[lead] & 0xC0) == 0x80 && continuation < 3) {
      --lead;
      ++continuation;
    }
    const unsigned char b = data[lead];
    SQLLEN need = 1;
    if ((b & 0xE0) == 0xC0) need = 2;
    else if ((b & 0xF0) == 0xE0) need = 3;
    else if ((b & 0xF8) == 0xF0) need = 4;
    else if ((b & 0xC0) == 0x80) return n;  // not UTF-8 at all: nothing to keep whole
    // Compares the bytes present from the lead byte on with those it needs. For 41 E2 82 there are
    // 2 of 3, so the result is 1 and only the 41 is kept; with the missing byte AC present, all 4
    // bytes would stay.
    return n - lead >= need ? n : lead;
  }
  return n;
}

/* ---------------------------------------------------------------- parameter records */

BaseIPDRecord* BaseStatement::getParamRecord(uint16_t number) {
  // Turns the driver's number into a zero-based index. Normally number 1 is index 0 and so IPD
  // record 1; with shifted numbers the return value takes record 1, and number 1 means record 2.
  // Unshifted number 0 wraps to the largest index, so the next line turns it away before the index
  // is used.
  const uint32_t index = (operationFlags & OpShiftedParamNumbers) ? number : static_cast<uint32_t>(number) - 1;
  if (number == 0 && !(operationFlags & OpShiftedParamNumbers)) return nullptr;
  if (index < paramMarkerCount) {
    if (ipd == nullptr) return nullptr;
    RtCritSecGuard guard(ipd->recordLock);
    return dynamic_cast<BaseIPDRecord*>(ipd->recordAt(static_cast<int32_t>(index + 1)));
  }
  if (cofcDescriptor == nullptr) return nullptr;
  RtCritSecGuard guard(cofcDescriptor->recordLock);
  // Numbers past the markers continue in the current-of-cursor descriptor, whose records are
  // counted from 0: with 3 markers, index 3 is its record 0. The lock covers only the lookup and
  // is already left when the caller uses the record.
  return dynamic_cast<BaseIPDRecord*>(cofcDescriptor->recordAt(static_cast<int32_t>(index - paramMarkerCount)));
}

// Like getParamRecord, but the number is the record number itself and is never shifted.
// findPutTarget needs this form because dataAtExecNumber counts as the application does, with the
// return value as parameter 1.
BaseIPDRecord* BaseStatement::getParamRecordDirect(uint16_t number) {
  if (number <= paramMarkerCount) {
    if (ipd == nullptr) return nullptr;
    RtCritSecGuard guard(ipd->recordLock);
    return dynamic_cast<BaseIPDRecord*>(ipd->recordAt(number));
  }
  if (cofcDescriptor == nullptr) return nullptr;
  RtCritSecGuard guard(cofcDescriptor->recordLock);
  return dynamic_cast<BaseIPDRecord*>(cofcDescriptor->recordAt(static_cast<int32_t>(number - 1 - paramMarkerCount)));
}

// Counts the markers plus the records of the current-of-cursor emulation, which numParams does not
// report to the application.
uint32_t BaseStatement::getTotalParamCount() {
  uint32_t total = paramMarkerCount;
  if (cofcDescriptor != nullptr) {
    RtCritSecGuard guard(cofcDescriptor->recordLock);
    total += cofcDescriptor->recordCount();
  }
  return total;
}

/* ---------------------------------------------------------------- SQLBindParameter */

int BaseStatement::findTimestampTypeInfo(SQLSMALLINT*, SQLSMALLINT*) { return 1; }

SQLRETURN BaseStatement::bindParameter(SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType,
                                       SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT digits,
                                       SQLPOINTER value, SQLLEN bufferLength, SQLLEN* strLenOrInd) {
  // All the work is in the body, so that its many early returns share one leaveApi. The body
  // answers 0 or 1 and records its own diagnostics; here that becomes SQL_SUCCESS or SQL_ERROR.
  if (enterApi(FW_API_BINDPARAMETER) != 0) return leaveApi(SQL_ERROR);
  return leaveApi(bindParameterBody(number, ioType, cType, sqlType, columnSize, digits, value, bufferLength,
                                    strLenOrInd) == 0
                      ? SQL_SUCCESS
                      : SQL_ERROR);
}

// Checks the arguments first and writes afterwards: the IPD record under the IPD's lock, then the
// APD record under the APD's lock, with the first lock left before the second is taken. The
// argument checks up to validateParamBinding therefore leave an earlier binding as it was when
// they fail.
int BaseStatement::bindParameterBody(SQLUSMALLINT number, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                                     SQLULEN columnSize, SQLSMALLINT digits, SQLPOINTER value, SQLLEN bufferLength,
                                     SQLLEN* strLenOrInd) {
  // Record 0 is the bookmark: a parameter 0 would bind over it.
  if (number == 0) {
    raiseState(RT_STATE_07009);
    return 1;
  }
  const uint32_t flagsA = connection->flagsA;
  // Holds what the application asked for. It is not updated when ioType is changed below, so an
  // input/output parameter that is only sent as input still gets its binding check at the end of
  // this method.
  const bool output = ioType == SQL_PARAM_OUTPUT || ioType == SQL_PARAM_INPUT_OUTPUT;
  if (output && bufferLength > 0 && value == nullptr) {
    // SQL_C_DEFAULT is resolved only for this test; cType itself stays SQL_C_DEFAULT, and
    // checkParamBinding resolves it later with regard to the application's character type.
    const SQLSMALLINT resolved = cType == SQL_C_DEFAULT ? defaultCTypeForSqlType(sqlType, 0) : cType;
    if (isCollectedCType(resolved)) {
      raiseState(RT_STATE_HY009);
      return 1;
    }
  }
  uint8_t takenAsInput = 0;
  // This buffer length is how a SQLSetParam call shows itself, and such a parameter is bound as
  // input whatever type came with it.
  if (bufferLength == SQL_SETPARAM_VALUE_MAX) {
    ioType = SQL_PARAM_INPUT;
  } else if (!(flagsA & FW_CONN_OUTPUT_PARAMS)) {
    // Without output support a pure output parameter is refused, except parameter 1 when the
    // connection allows it as the return value. An input/output parameter is accepted, but is
    // marked so that just its input half is used.
    if (ioType == SQL_PARAM_OUTPUT && !(number == 1 && (flagsA & FW_CONN_RETURN_VALUE_PARAM))) {
      raiseState(FW_PARA_STATE_HY105);
      return 1;
    }
    if (ioType == SQL_PARAM_INPUT_OUTPUT) takenAsInput = 1;
  }
  if (connection->environment != nullptr && connection->environment->odbc2()) {
    // The ODBC 2 codes 9, 10 and 11 for date, time and timestamp become 91, 92 and 93. This must
    // come before the validation and the record filling, whose date and time cases know only the
    // ODBC 3 codes.
    if (sqlType >= SQL_DATE && sqlType <= SQL_TIMESTAMP) sqlType = static_cast<SQLSMALLINT>(sqlType + 82);
    if (cType >= SQL_C_DATE && cType <= SQL_C_TIMESTAMP) cType = static_cast<SQLSMALLINT>(cType + 82);
  }
  if (validateParamBinding(number, ioType, cType, sqlType, columnSize, digits, bufferLength) != 0) return 1;

  if (applicationParamDescriptor() == nullptr || ipd == nullptr) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  // The driver's type table is asked before the record lock is taken.
  SQLSMALLINT tsPrecision = 19, tsScale = 0;
  // Both values are set again after a failure because the lookup may have written one of them
  // before it gave up. The base findTimestampTypeInfo always fails, so without an override a
  // timestamp is described as 19 characters with scale 0.
  if (sqlType == SQL_TYPE_TIMESTAMP && (connection->workarounds2 & FW_WA2_TIMESTAMP_FROM_TYPES) &&
      findTimestampTypeInfo(&tsPrecision, &tsScale) != 0) {
    tsPrecision = 19;
    tsScale = 0;
  }
  BaseIPDRecord* ipdRecord = nullptr;
  {
    RtCritSecGuard guard(ipd->recordLock);
    // Record 0 counts as well, so parameter 3 needs a count of at least 4. The descriptor is only
    // ever asked to grow here: binding parameter 1 again after parameter 5 does not touch the
    // highest record.
    if (ipd->recordCount() <= number && ipd->setHighestRecord(number) != 0) return 1;
    ipdRecord = dynamic_cast<BaseIPDRecord*>(ipd->recordAt(number));
    if (ipdRecord == nullptr) {
      raiseState(RT_STATE_HY000);
      return 1;
    }
    fillIpdRecord(ipdRecord, ioType, cType, sqlType, columnSize, digits, takenAsInput, tsPrecision, tsScale);
  }
  if (takenAsInput) operationFlags |= OpInOutSentAsInput;

  AppDescRecord* apdRecord = nullptr;
  {
    // Found again now: the application may have freed an explicit APD while the type table
    // was asked.
    BaseDescriptor* apd = lockCurrentDescriptor(connection, currentApd);
    RecordLockLeaver leaver{apd};
    if (apd == nullptr) {
      raiseState(RT_STATE_HY000);
      return 1;
    }
    if (apd->recordCount() <= number && apd->setHighestRecord(number) != 0) return 1;
    apdRecord = dynamic_cast<AppDescRecord*>(apd->recordAt(number));
    if (apdRecord == nullptr) {
      raiseState(RT_STATE_HY000);
      return 1;
    }
    apdRecord->conciseType = cType;
    apdRecord->type = descVerboseType(cType);
    apdRecord->intervalCode = intervalCodeOf(cType);
    apdRecord->dataPtr = value;
    apdRecord->octetLength = bufferLength;
    // Only the low 16 bits of the buffer length fit in this field, so 65540 is stored as 4. The
    // full length is in octetLength.
    apdRecord->precision = static_cast<int16_t>(bufferLength & 0xFFFF);
    apdRecord->scale = digits;
    // One application pointer serves as both length and indicator, since SQLBindParameter has a
    // single argument for the two.
    apdRecord->octetLengthPtr = strLenOrInd;
    apdRecord->indicatorPtr = strLenOrInd;
    apdRecord->bindingChanged = 1;
  }
  // Parameters asked for as output are checked at once. For a pure input parameter bindingChecked
  // stays 0, which shows that its check is still to be done.
  if (output && checkParamBinding(number, apdRecord, ipdRecord, 0) != 0) return 1;
  if (!(stateFlags & StParamHandling) && (connection->workarounds & FW_WA_RESET_PARAMS_ON_BIND)) {
    if (resetParams(0) != 0) return 1;
  }
  return 0;
}

// Rewrites the record from the arguments of one binding; the caller holds the IPD's record lock.
// It applies the connection's workarounds but refuses nothing: sizes that make no sense are stored
// and left for checkParamBinding to report, which is why bindingChecked goes back to 0 at the end.
void BaseStatement::fillIpdRecord(BaseIPDRecord* record, SQLSMALLINT ioType, SQLSMALLINT cType, SQLSMALLINT sqlType,
                                  SQLULEN columnSize, SQLSMALLINT digits, uint8_t takenAsInput,
                                  SQLSMALLINT tsPrecision, SQLSMALLINT tsScale) {
  const uint32_t wa = connection->workarounds;
  record->type = sqlType;
  record->intervalCode = intervalCodeOf(sqlType);
  record->intervalPrecision = isIntervalType(sqlType) ? paramIntervalPrecision(sqlType, columnSize, digits) : 0;
  // A rebinding as a signed type must not keep the unsigned flag of an earlier binding.
  if (sqlType == SQL_BIGINT && cType == SQL_C_UBIGINT) record->attrFlags |= BaseDescRecord::FlagUnsigned;
  else if (sqlType == SQL_BIGINT) record->attrFlags &= static_cast<uint8_t>(~BaseDescRecord::FlagUnsigned);

  // Cleared first because not every branch below sets every field. The numeric and timestamp
  // branches never write length, so the length of an earlier character binding would otherwise
  // survive.
  record->length = 0;
  record->precision = 0;
  record->scale = 0;
  record->paramPrecision = 0;
  record->paramScale = 0;
  int16_t precision = 0;
  int16_t scale = 0;
  switch (sqlType) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      if (wa & FW_WA_NUMERIC_40_20) {
        precision = 40;
        scale = 20;
      } else if (columnSize == 0 && (wa & FW_WA_SIZE0_DEFAULTS)) {
        precision = 15;
      } else {
        precision = static_cast<int16_t>(columnSize);
        scale = digits;
      }
      break;
    case SQL_TYPE_TIME:
      precision = static_cast<int16_t>(columnSize);
      scale = digits;
      break;
    case SQL_TYPE_TIMESTAMP:
      if (connection->workarounds2 & FW_WA2_TIMESTAMP_FROM_TYPES) {
        precision = tsPrecision;
        scale = tsScale;
      } else {
        precision = static_cast<int16_t>(columnSize);
        scale = digits;
      }
      break;
    default: {
      SQLULEN size = columnSize;
      // Without the workarounds a size of 0 stays 0 and checkParamBinding answers with HY104. With
      // them, 0 becomes 256 and -1 becomes 2000 before the size reaches length, declaredSize and
      // precision.
      if (isCharOrBinaryShort(sqlType)) {
        if (size == 0 && (wa & FW_WA_SIZE0_DEFAULTS)) size = 256;
        else if (size == static_cast<SQLULEN>(-1) && (wa & FW_WA_SIZE_MINUS1_2000)) size = 2000;
      }
      record->length = size;
      record->declaredSize = size;
      // Precision is 16 bits wide, so a size of 70000 ends up as 4464 here. Code that needs the
      // real size, such as putDataLimit, reads length.
      precision = static_cast<int16_t>(size);
      scale = digits;
      break;
    }
  }
  record->precision = precision;
  record->scale = scale;
  record->paramPrecision = precision;
  record->paramScale = scale;
  record->paramType = ioType;
  record->takenAsInput = takenAsInput;
  // paramType keeps the type that was asked for, while this field holds the one that applies: an
  // input/output parameter taken as input has SQL_PARAM_INPUT here.
  record->effectiveParamType = takenAsInput ? static_cast<int16_t>(SQL_PARAM_INPUT) : ioType;
  record->bindingChecked = 0;
  record->bindingChanged = 1;
}

/* ---------------------------------------------------------------- the binding check */

int BaseStatement::checkParamBinding(uint16_t number, AppDescRecord* apd, BaseIPDRecord* ipdRecord, int arrayFlag) {
  // The APD may be an explicit descriptor that statements on other threads read: its fields are
  // read and written under its record lock, and nothing else is called while that is held.
  RtCritSec& apdLock = apd->owner->recordLock;
  int16_t cType;
  const SQLLEN* indicator;
  {
    RtCritSecGuard guard(apdLock);
    cType = apd->conciseType;
    // The length pointer wins over the indicator pointer. After bindParameterBody both are the
    // same, but an application can set the two descriptor fields separately.
    indicator = apd->octetLengthPtr != nullptr ? apd->octetLengthPtr : apd->indicatorPtr;
  }
  // Set before the checks, so a record counts as checked even when one of them fails; only
  // fillIpdRecord clears the mark in the code that binds.
  ipdRecord->bindingChecked = 1;
  const int16_t sqlType = ipdRecord->type;
  // A default C type is derived from the SQL type, so it needs no conversion check; one that the
  // application named does.
  if (cType == SQL_C_DEFAULT) {
    const bool narrow = (connection->flagsA & BaseConnection::AnsiApplication) != 0;
    cType = defaultCTypeForSqlType(sqlType, narrow ? 1 : 0);
  } else if (checkCToSqlConversion(number, cType, sqlType) != 0) {
    return 1;
  }
  int rc = 0;
  switch (sqlType) {
    case SQL_GUID:
      // The column size of the binding arrives here as the precision, through the default branch
      // of fillIpdRecord. A GUID has 16 bytes, so any other size is refused.
      if (ipdRecord->precision != 16) {
        raiseState(FW_PARA_STATE_HY021);
        rc = 1;
      }
      break;
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_LONGVARBINARY: {
      if (connection->flagsA & FW_CONN_LONG_LITERALS_ANY_LENGTH) break;
      uint32_t maximum = 0;
      const uint16_t info = sqlType == SQL_LONGVARBINARY ? SQL_MAX_BINARY_LITERAL_LEN : SQL_MAX_CHAR_LITERAL_LEN;
      if (connection->getInfoU32(info, &maximum) != 0) return 1;
      // A maximum of 0 means that the server reports no limit. A length above a real limit is
      // reduced with a warning and the binding still succeeds, unlike the zero length of the short
      // types below, which is an error.
      if (maximum != 0 && ipdRecord->length > maximum) {
        ipdRecord->length = maximum;
        raiseForParam(RT_STATE_01000, FW_MSG_LITERAL_CUT, number, 1);
      }
      break;
    }
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_BINARY:
    case SQL_VARBINARY:
      // A zero length passes only for an array element whose indicator says that the value is
      // null. With arrayFlag 0, as at binding time, the indicator is not read at all; the
      // application may not have filled it yet. It is loaded as unaligned because row-wise binding
      // can place it at any address.
      if (ipdRecord->length == 0 && !(arrayFlag && indicator != nullptr && loadUnaligned(indicator) == SQL_NULL_DATA)) {
        raiseForParam(FW_PARA_STATE_HY104, FW_MSG_PRECISION_ZERO, number);
        rc = 1;
      }
      break;
    case SQL_BIT:
      setFixedParam(ipdRecord, 1, 1);
      break;
    case SQL_TINYINT:
      setFixedParam(ipdRecord, 3, 1);
      break;
    case SQL_SMALLINT:
      setFixedParam(ipdRecord, 5, 2);
      break;
    case SQL_INTEGER:
      setFixedParam(ipdRecord, 10, 4);
      break;
    case SQL_BIGINT:
      setFixedParam(ipdRecord, 20, 8);
      break;
    case SQL_REAL:
      setFixedParam(ipdRecord, 7, 4);
      break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      setFixedParam(ipdRecord, 15, 8);
      break;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      if (ipdRecord->scale < 0 && !(connection->flagsA & FW_CONN_NEGATIVE_SCALE)) {
        raiseForParam(FW_PARA_STATE_HY021, FW_MSG_NEGATIVE_SCALE, number);
        rc = 1;
      } else if (ipdRecord->precision == 0) {
        raiseForParam(FW_PARA_STATE_HY104, FW_MSG_PRECISION_ZERO, number);
        rc = 1;
      }
      break;
    case SQL_TYPE_TIMESTAMP:
      rc = checkTimestampParam(number, ipdRecord);
      break;
    default:
      break;
  }
  // The resolved C type stays even when a size check failed, as the conversion check passed.
  RtCritSecGuard guard(apdLock);
  // The type is tested again because the lock was left in between: the resolved type is written
  // only if the field still says SQL_C_DEFAULT, so a type set meanwhile by another thread is kept.
  if (apd->conciseType == SQL_C_DEFAULT) {
    apd->conciseType = cType;
    apd->type = descVerboseType(cType);
  }
  if (rc == 0) {
    const SQLLEN fixed = fixedCTypeSize(cType);
    // For a fixed-size C type the buffer length that the application gave does not count:
    // SQL_C_LONG bound with length 0 gets 4 here. Character and binary types keep their own
    // length.
    if (fixed != 0) apd->octetLength = fixed;
  }
  return rc;
}

// Replaces the column size and digits of the application with the type's own digits and byte
// length. SQL_INTEGER, for example, has precision 10 and length 4 whatever was bound.
void BaseStatement::setFixedParam(BaseIPDRecord* record, int16_t precision, SQLULEN length) {
  record->precision = precision;
  record->length = length;
  record->scale = 0;
}

// Checks the scale as fillIpdRecord stored it, and may replace it. Since it can store -4 or -2,
// which the first test refuses, it expects a freshly filled record and not one it has already
// changed.
int BaseStatement::checkTimestampParam(uint16_t number, BaseIPDRecord* record) {
  const int16_t precision = record->precision;
  const int16_t scale = record->scale;
  if (scale < 0) {
    raiseState(FW_PARA_STATE_HY021);
    return 1;
  }
  // A scale of 0 may mean that the application gave only a column size, so the scale is derived
  // from that: 23 characters give 3 fractional digits, 19 give none, and 16 and 13, which end at
  // the minutes and the hour, give -2 and -4. A size of 20 would end in a bare decimal point and
  // is refused, as are other sizes outside these.
  if (scale == 0) {
    if (precision == 13) record->scale = -4;
    else if (precision == 16) record->scale = -2;
    else if (precision == 19) record->scale = 0;
    else if (precision >= 21 && precision <= 29) record->scale = static_cast<int16_t>(precision - 20);
    else {
      RtError* e = raiseForParam(FW_PARA_STATE_HY104, FW_MSG_TIMESTAMP_PRECISION, number);
      if (e != nullptr) e->addArgInt(precision);
      return 1;
    }
    return 0;
  }
  // A stated scale must agree with the size: 19 characters, the point and the digits. Precision 23
  // with scale 3 passes; precision 26 with scale 3 does not.
  if (scale > 9 || precision != 20 + scale) {
    RtError* e = raiseForParam(FW_PARA_STATE_HY021, FW_MSG_TIMESTAMP_SCALE, number);
    if (e != nullptr) e->addArgInt(precision)->addArgInt(scale);
    return 1;
  }
  return 0;
}

/* ---------------------------------------------------------------- SQLNumParams, SQLDescribeParam */

SQLRETURN BaseStatement::numParams(SQLSMALLINT* count) {
  if (enterApi(FW_API_NUMPARAMS) != 0) return leaveApi(SQL_ERROR);
  if (count != nullptr) *count = static_cast<SQLSMALLINT>(paramMarkerCount);
  return leaveApi(SQL_SUCCESS);
}

int BaseStatement::describeParamCore(SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* scale,
                                     SQLSMALLINT* nullable) {
  if (describedParamIpd == nullptr) return 1;
  // With shifted numbers the return value holds record 1, so number 1 reads record 2. The outputs
  // are written only once a record with a type has been found; every failure here returns 1 before
  // touching them.
  const int32_t n = (operationFlags & OpShiftedParamNumbers) ? number + 1 : number;
  RtCritSecGuard guard(describedParamIpd->recordLock);
  const BaseDescRecord* record = describedParamIpd->recordAt(n);
  if (record == nullptr || !record->hasType()) return 1;
  *type = record->type;
  *size = static_cast<SQLULEN>(static_cast<SQLLEN>(record->precision));
  *scale = record->scale;
  *nullable = record->nullable;
  return 0;
}

SQLRETURN BaseStatement::describeParam(SQLUSMALLINT number, SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits,
                                       SQLSMALLINT* nullable) {
  if (enterApi(FW_API_DESCRIBEPARAM) != 0) return leaveApi(SQL_ERROR);
  if (state == StateAllocated) {
    raiseState(RT_STATE_HY010);
    return leaveApi(SQL_ERROR);
  }
  const uint32_t limit = getTotalParamCount() + ((operationFlags & OpShiftedParamNumbers) ? 1 : 0);
  if (number == 0 || number > limit) {
    raiseState(RT_STATE_07009);
    return leaveApi(SQL_ERROR);
  }
  // The answers go into locals first, so the application's variables change only on success and
  // each of its pointers may be null.
  SQLSMALLINT t = 0, s = 0, n = 0;
  SQLULEN z = 0;
  if (describeParamCore(number, &t, &z, &s, &n) != 0) return leaveApi(SQL_ERROR);
  operationFlags |= OpParamsDescribed;
  if (type != nullptr) *type = t;
  if (size != nullptr) *size = z;
  if (digits != nullptr) *digits = s;
  if (nullable != nullptr) *nullable = n;
  return leaveApi(SQL_SUCCESS);
}

/* ---------------------------------------------------------------- data at execution */

int BaseStatement::findPutTarget(PutTarget* t) {
  *t = PutTarget();
  // Picks one of two kinds of target. With a SQLSetPos operation and no auxiliary statement the
  // value belongs to a column of this statement. Otherwise it is a parameter, either of this
  // statement or, when SQLSetPos is emulated, of the auxiliary statement that carries the
  // generated SQL. putDataBody and paramDataBody both call this, so they agree on the record and
  // the types.
  if ((operationFlags & OpSetPosDataAtExec) && auxiliaryStatement == nullptr) {
    // A column of SQLSetPos / SQLBulkOperations: the IRD record takes the value, the ARD names it.
    t->owner = this;
    t->setPosColumn = true;
    t->number = dataAtExecNumber;
    if (ird == nullptr) return 1;
    {
      RtCritSecGuard guard(ird->recordLock);
      t->record = dynamic_cast<BaseImplRecord*>(ird->recordAt(t->number));
      if (t->record == nullptr) return 1;
      t->sqlType = t->record->type;
    }
    BaseDescriptor* ard = lockCurrentDescriptor(connection, currentArd);
    RecordLockLeaver leaver{ard};
    if (ard == nullptr) return 1;
    auto* app = dynamic_cast<AppDescRecord*>(ard->recordAt(t->number));
    if (app == nullptr) return 1;
    t->cType = app->conciseType;
    t->token = app->dataPtr;
    // With this workaround the token includes the bind offset, so it matches the address that the
    // column really has for this operation. The offset is read while the ARD's record lock is
    // still held.
    if ((connection->workarounds2 & FW_WA2_SETPOS_TOKEN_OFFSET) && ard->isApplication()) {
      const auto* appDesc = static_cast<BaseAppDescriptor*>(ard);
      if (appDesc->bindOffsetPtr != nullptr)
        t->token = static_cast<char*>(t->token) + *appDesc->bindOffsetPtr;
    }
  } else {
    BaseStatement* owner = (operationFlags & OpSetPosDataAtExec) ? auxiliaryStatement : this;
    t->owner = owner;
    t->number = owner->dataAtExecNumber;
    // Two numbers are kept: number finds the records, and sendNumber is what the driver is told.
    // With a return value, the application's parameter 2 is the driver's parameter 1.
    t->sendNumber = static_cast<uint16_t>(t->number - ((owner->operationFlags & OpShiftedParamNumbers) ? 1 : 0));
    BaseIPDRecord* record = owner->getParamRecordDirect(t->number);
    if (record == nullptr) return 1;
    t->record = record;
    t->ipdRecord = record;
    t->sqlType = record->type;
    // A negative record number marks a key of the current-of-cursor emulation. The application
    // never bound it, so there is no APD record to look up.
    if (record->recordNumber < 0) {
      // A key of the current-of-cursor emulation carries its own value.
      t->cType = record->getCType();
      t->token = record->getDataPtr();
    } else {
      BaseDescriptor* apd = lockCurrentDescriptor(connection, owner->currentApd);
      RecordLockLeaver leaver{apd};
      if (apd == nullptr) return 1;
      // The application binds by its own numbers (the return value is its parameter 1); only
      // the driver counts from the parameter after it.
      auto* app = dynamic_cast<AppDescRecord*>(apd->recordAt(t->number));
      if (app == nullptr) return 1;
      t->cType = app->conciseType;
      t->token = app->dataPtr;
    }
  }
  if (t->cType == SQL_C_DEFAULT) {
    const bool narrow = (connection->flagsA & BaseConnection::AnsiApplication) != 0;
    t->cType = defaultCTypeForSqlType(t->sqlType, narrow ? 1 : 0);
  }
  return 0;
}

SQLLEN BaseStatement::putDataLimit(const PutTarget& t) {
  // Gives the most bytes that SQLPutData may collect for the target, counted in the C type's form,
  // or -1 when the server's limit could not be asked. With a length of 10, a SQL_VARCHAR sent as
  // SQL_C_WCHAR may have 20 bytes, and a SQL_VARBINARY sent as SQL_C_CHAR 20 hex digits, or 40
  // bytes as SQL_C_WCHAR.
  const BaseImplRecord* r = t.record;
  const SQLSMALLINT c = t.cType;
  const SQLULEN perChar =
      c == SQL_C_WCHAR ? 2 : c == SQL_C_CHAR ? static_cast<SQLULEN>(std::max<int32_t>(1, maxCharBytes(connection->applicationCodePage))) : 1;
  // Binary data written as text takes two hex digits a byte, each one code unit.
  const SQLULEN perByte = c == SQL_C_WCHAR ? 4 : c == SQL_C_CHAR ? 2 : 1;
  SQLLEN limit;
  switch (t.sqlType) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
      return boundedProduct(r->length, perChar);
    case SQL_BINARY:
    case SQL_VARBINARY:
      return boundedProduct(r->length, perByte);
    case SQL_LONGVARCHAR:
    case SQL_WLONGVARCHAR:
      // A positive valueLength goes before the column size and is already in bytes for text, hence
      // the factor 1. For long binary data it counts binary bytes and is still multiplied by
      // perByte below.
      limit = r->valueLength > 0 ? boundedProduct(static_cast<SQLULEN>(r->valueLength), 1)
                                 : boundedProduct(r->length, perChar);
      break;
    case SQL_LONGVARBINARY:
      limit = boundedProduct(r->valueLength > 0 ? static_cast<SQLULEN>(r->valueLength) : r->length, perByte);
      break;
    default:
      return FW_PUTDATA_OTHER_LIMIT;
  }
  if (limit > 0) return limit;
  // A value announced with SQL_DATA_AT_EXEC and bound with no column size: the server's limit
  // of a long literal, else what one value can carry.
  if (!(connection->flagsA & FW_CONN_LONG_LITERALS_ANY_LENGTH)) {
    uint32_t maximum = 0;
    const uint16_t info = t.sqlType == SQL_LONGVARBINARY ? SQL_MAX_BINARY_LITERAL_LEN : SQL_MAX_CHAR_LITERAL_LEN;
    if (connection->getInfoU32(info, &maximum) != 0) return -1;
    if (maximum != 0) return boundedProduct(maximum, t.sqlType == SQL_LONGVARBINARY ? perByte : perChar);
  }
  return FW_PUTDATA_MAX_VALUE;
}

// Copies n bytes behind what the record already holds. It does not move putDataLength: the caller
// does so afterwards, since a cut may shorten the total. On an allocation failure it returns 1
// with the old buffer and capacity unchanged.
int BaseStatement::appendPutData(BaseImplRecord* record, const void* data, SQLLEN n, SQLLEN limit) {
  const SQLLEN have = record->putDataLength > 0 ? record->putDataLength : 0;
  const SQLLEN need = have + n;
  // The first call allocates even when n is 0, so an empty value has a buffer. paramDataBody
  // passes a null pointer for a null value, and the two stay distinct.
  if (record->putDataBuffer == nullptr || need > record->putDataCapacity) {
    // Grow geometrically up to the limit, so that many small pieces do not copy the value
    // again each time and a large limit costs nothing until the data comes.
    SQLLEN capacity = record->putDataCapacity > 0 ? record->putDataCapacity : 0;
    // Comparing with half the limit keeps the doubling from overflowing. With a limit of 1000 the
    // buffer grows from 256 to 512 and then straight to 1000, as 512 is above 500. With a limit of
    // 20 the first buffer is cut to 20 by the next line.
    capacity = capacity > limit / 2 ? limit : std::max<SQLLEN>(capacity * 2, 256);
    if (capacity > limit) capacity = limit;
    if (capacity < need) capacity = need;
    if (capacity < 1) capacity = 1;
    void* grown = ramAlloc(static_cast<size_t>(capacity));
    if (grown == nullptr) return 1;
    if (have > 0) std::memcpy(grown, record->putDataBuffer, static_cast<size_t>(have));
    ramFree(record->putDataBuffer);
    record->putDataBuffer = grown;
    record->putDataCapacity = capacity;
  }
  if (n > 0) std::memcpy(static_cast<char*>(record->putDataBuffer) + have, data, static_cast<size_t>(n));
  return 0;
}

SQLRETURN BaseStatement::putData(SQLPOINTER data, SQLLEN length) {
  if (enterApi(FW_API_PUTDATA) != 0) return leaveApi(SQL_ERROR);
  return leaveApi(putDataBody(data, length));
}

SQLRETURN BaseStatement::putDataBody(SQLPOINTER data, SQLLEN length) {
  // Data is accepted only after SQLParamData has named a value, or as a further piece of one.
  // StateNeedData is not enough, because no value has been named yet.
  if (state != StateParamNamed && state != StateDataPut) {
    raiseState(RT_STATE_HY010);
    return SQL_ERROR;
  }
  pointDiagnosticsAtRow();
  PutTarget t;
  if (findPutTarget(&t) != 0) {
    raiseState(RT_STATE_HY010);
    return SQL_ERROR;
  }
  BaseImplRecord* record = t.record;
  const uint32_t reportedNumber = t.setPosColumn ? t.number : t.sendNumber;
  // A null value must be the only piece: neither a null after data nor data after a null can be
  // joined into one value.
  if (state == StateDataPut && (record->putDataLength == SQL_NULL_DATA || length == SQL_NULL_DATA)) {
    raiseState(FW_PARA_STATE_HY020);
    return SQL_ERROR;
  }
  const bool collected = isCollectedCType(t.cType) || t.setPosColumn;
  // Nothing is read through a null pointer: only an empty or null value may come without data.
  if (data == nullptr && length != SQL_NULL_DATA && (length != 0 || !collected)) {
    raiseState(RT_STATE_HY009);
    return SQL_ERROR;
  }
  // For character and binary types SQL_NTS is the only negative length with a meaning besides
  // SQL_NULL_DATA. It is turned into a byte count here, since everything below works in bytes.
  if (isCollectedCType(t.cType) && length < 0 && length != SQL_NULL_DATA) {
    if (length != SQL_NTS) {
      raiseForParam(RT_STATE_HY090, FW_MSG_PUTDATA_LENGTH, reportedNumber);
      return SQL_ERROR;
    }
    if (t.cType == SQL_C_WCHAR) {
      const auto* w = static_cast<const SQLWCHAR*>(data);
      SQLLEN units = 0;
      while (w[units] != 0) ++units;
      // Five UTF-16 units before the terminator give a length of 10. With another client encoding
      // the data is measured as bytes up to the first zero byte.
      length = connection->clientEncoding == RT_IANA_UTF16LE ? units * 2
                                                             : static_cast<SQLLEN>(std::strlen(static_cast<const char*>(data)));
    } else {
      length = static_cast<SQLLEN>(std::strlen(static_cast<const char*>(data)));
    }
  }
  // A fixed-size value of a SQLSetPos column is collected whole, whatever length came with it.
  if (t.setPosColumn && !isCollectedCType(t.cType) && length != SQL_NULL_DATA && setPosValueSize(t.cType) > 0)
    length = setPosValueSize(t.cType);
  // What is collected has a length: no other negative one may move the collected length back.
  if (collected && length < 0 && length != SQL_NULL_DATA) {
    raiseForParam(RT_STATE_HY090, FW_MSG_PUTDATA_LENGTH, reportedNumber);
    return SQL_ERROR;
  }
  if (!collected) {
    if (state == StateDataPut) {
      raiseState(FW_PARA_STATE_22003);
      return SQL_ERROR;
    }
    // A value that is not collected goes to the driver at once and complete, which is why a second
    // call for it was refused above. The state moves on only after the driver took the value, so a
    // failed send leaves the parameter named and the application may put it again.
    if (t.owner->sendParamValue(t.sendNumber, data, length, 0) != 0) {
      appendParamNumber(reportedNumber);
      return SQL_ERROR;
    }
    state = StateDataPut;
    return SQL_SUCCESS;
  }
  const bool streamed =
      (connection->flagsA & FW_CONN_STREAMED_LONG_DATA) && !t.setPosColumn && isLongSqlType(t.sqlType);
  if (streamed) {
    // The last argument gives the phase: 1 opens the value with its first piece, 2 continues it,
    // and paramDataBody closes it with 3. A 0, used elsewhere, sends a whole value in one call.
    if (t.owner->sendParamValue(t.sendNumber, data, length, state == StateParamNamed ? 1 : 2) != 0) {
      appendParamNumber(reportedNumber);
      return SQL_ERROR;
    }
    // Nothing is buffered for a streamed value; the record just keeps the null mark or a running
    // length. The length stops growing when another piece would take it past the maximum, which
    // avoids an overflow.
    if (length == SQL_NULL_DATA) record->putDataLength = SQL_NULL_DATA;
    else if (record->putDataLength <= FW_PUTDATA_MAX_VALUE - length) record->putDataLength += length;
    state = StateDataPut;
    return SQL_SUCCESS;
  }
  if (length == SQL_NULL_DATA) {
    record->putDataLength = SQL_NULL_DATA;
    state = StateDataPut;
    return SQL_SUCCESS;
  }
  const SQLLEN limit = putDataLimit(t);
  if (limit < 0) return SQL_ERROR;
  const SQLLEN have = record->putDataLength > 0 ? record->putDataLength : 0;
  SQLLEN keep = length;
  bool cut = false;
  if (record->putDataCut) {
    // What a cut dropped is gone: a later piece would follow it with a gap in the value.
    keep = 0;
    cut = true;
  } else if (length > limit - have) {
    // An ODBC 3 application gets an error, and none of this piece is stored. For ODBC 2 the part
    // that fits is kept with a warning: with a limit of 10 and 8 bytes present, a piece of 5 adds
    // 2.
    if (!connection->environment->odbc2()) {
      raiseState(FW_PARA_STATE_22001);
      return SQL_ERROR;
    }
    keep = limit > have ? limit - have : 0;
    cut = true;
  }
  if (appendPutData(record, data, keep, limit) != 0) return SQL_ERROR;
  SQLLEN total = have + keep;
  // Looks at the whole buffer, because the character that was split may have begun in an earlier
  // piece. A UTF-8 value of "abc" and a two-byte letter cut at 4 bytes ends up with 3. Pieces that
  // were not cut are left alone: they may end inside a character whose rest comes with the next
  // call.
  if (cut && isCharacterCType(t.cType)) {
    // A cut never leaves half a character at the end of the value.
    total = cutAtCharacterBoundary(static_cast<const unsigned char*>(record->putDataBuffer), total,
                                   codePageOfCType(t.cType));
  }
  record->putDataLength = total;
  if (cut) record->putDataCut = 1;
  state = StateDataPut;
  if (cut) raiseStateWarning(RT_STATE_01004);
  return SQL_SUCCESS;
}

SQLRETURN BaseStatement::paramData(SQLPOINTER* token) {
  if (enterApi(FW_API_PARAMDATA) != 0) return leaveApi(SQL_ERROR);
  return leaveApi(paramDataBody(token));
}

// Runs as a small state machine. Check finishes the value just put, Execute or SetPos carries the
// operation on, and NameNext names the following value and asks for its data. A call that resumes
// an unfinished execution skips the first step, since the last value has already been delivered.
SQLRETURN BaseStatement::paramDataBody(SQLPOINTER* token) {
  enum { Check, Execute, SetPos, NameNext } step = Check;
  if (operationFlags & OpResume) {
    // The stored number says which of the two operations was interrupted: 0 for executeCore, 1 for
    // emulateSetPos. It is pushed further down, just before SQL_STILL_EXECUTING is returned. With
    // nothing stored the normal checks apply.
    uint32_t resume = 0;
    if (popResumeState(&resume) == 0) {
      if (resume == 0) step = Execute;
      else if (resume == 1) step = SetPos;
    }
  }
  if (step == Check) {
    if (state != StateNeedData && state != StateDataPut) {
      raiseState(RT_STATE_HY010);
      return SQL_ERROR;
    }
    pointDiagnosticsAtRow();
    // StateNeedData means that no value has been named, so there is nothing to finish. After
    // StateParamNamed this call is refused: SQLPutData must come at least once for each named
    // value.
    if (state == StateNeedData) {
      step = NameNext;
    } else {
      PutTarget t;
      if (findPutTarget(&t) != 0) {
        raiseState(RT_STATE_HY010);
        return SQL_ERROR;
      }
      if (t.setPosColumn) {
        if (putSetPosColumn(t) != 0) return SQL_ERROR;
        step = SetPos;
      } else {
        // Other C types were sent by putDataBody already. For the collected ones this is where the
        // value reaches the driver, in one call for a buffered value or as the closing phase for a
        // streamed one.
        if (isCollectedCType(t.cType)) {
          const bool streamed = (connection->flagsA & FW_CONN_STREAMED_LONG_DATA) && isLongSqlType(t.sqlType);
          // A null value comes with no data: the buffer may still hold an earlier value.
          const SQLLEN length = t.record->putDataLength;
          const void* value = length == SQL_NULL_DATA ? nullptr : t.record->putDataBuffer;
          const int rc = streamed ? t.owner->sendParamValue(t.sendNumber, nullptr, 0, 3)
                                  : t.owner->sendParamValue(t.sendNumber, value, length, 0);
          if (rc != 0) {
            appendParamNumber(t.sendNumber);
            return SQL_ERROR;
          }
        }
        if (!(connection->workarounds & FW_WA_RESET_PARAMS_ON_BIND) && (stateFlags & StParamHandling))
          t.ipdRecord->saveDescription();
        // A target owned by the auxiliary statement means that SQLSetPos is being emulated, so the
        // emulation has to go on and not this statement's own execution.
        step = t.owner != this ? SetPos : Execute;
      }
    }
  }
  if (step == Execute || step == SetPos) {
    SQLUSMALLINT more = 0;
    const int rc = step == Execute ? executeCore(dataAtExecNumber, &more, 0) : emulateSetPos(dataAtExecNumber, &more);
    if (rc != 0) return SQL_ERROR;
    // Must be tested before more, as an unfinished operation has not yet settled whether another
    // value is needed.
    if (operationFlags & OpResume) {
      pushResumeState(step == Execute ? 0 : 1);
      return SQL_STILL_EXECUTING;
    }
    if (!more) {
      downgradeConcurrency();
      return SQL_SUCCESS;
    }
  }
  // Name the next value: the application gets its own pointer back as the token.
  PutTarget next;
  if (findPutTarget(&next) != 0) {
    raiseState(RT_STATE_HY010);
    return SQL_ERROR;
  }
  // Clears what an earlier value or execution left, including a null mark or a cut. The buffer and
  // its capacity stay, and appendPutData fills them again from the start.
  next.record->putDataLength = 0;
  next.record->putDataCut = 0;
  if (token != nullptr) *token = next.token;
  state = StateParamNamed;
  return SQL_NEED_DATA;
}

// Reads the pointer under the connection lock but returns it without the descriptor's record lock.
// That is enough to test for null; to read or write its records, use lockCurrentDescriptor.
BaseDescriptor* BaseStatement::applicationParamDescriptor() {
  RtCritSecGuard guard(connection->connectionLock);
  return currentApd;
}

BaseDescriptor* BaseStatement::applicationRowDescriptor() {
  RtCritSecGuard guard(connection->connectionLock);
  return currentArd;
}

// Converts the collected value into the column's SQL type and hands it to the native row
// operation; a null value goes over without a conversion. If any step fails, the row operation is
// aborted, the row is marked as an error where the status array reaches, and 1 is returned.
int BaseStatement::putSetPosColumn(const PutTarget& t) {
  BaseImplRecord* record = t.record;
  const SQLLEN length = record->putDataLength;
  int rc = 0;
  if (length == SQL_NULL_DATA) {
    rc = putRowColumnNative(t.number, nullptr, SQL_NULL_DATA);
  } else {
    const int isUnsigned = (record->attrFlags & BaseDescRecord::FlagUnsigned) != 0 ? 1 : 0;
    const ValueKind kind = sqlTypeToKind(t.sqlType, isUnsigned);
    // Room for the value in the column's type: text may grow when it changes code page, and
    // binary data written as text takes two characters a byte.
    const SQLLEN value = length > 0 ? length : 0;
    // Four times the input, but at least 256 bytes: 10 bytes get 256 and 100 bytes get 400. The
    // product is bounded, so a huge length cannot wrap to a small allocation.
    const SQLLEN capacity = std::max<SQLLEN>(256, boundedProduct(static_cast<SQLULEN>(value), 4));
    void* out = ramAlloc(static_cast<size_t>(capacity));
    if (out == nullptr) {
      rc = 1;
    } else {
      uint32_t outLength = 0;
      const SQLULEN size =
          static_cast<SQLULEN>(converterSizeOf(t.sqlType, static_cast<SQLLEN>(record->length), record->precision));
      rc = convertCToSql(t.cType, size, record->scale, isUnsigned, record->putDataBuffer, value, t.sqlType, kind,
                         transferCodePageOf(t.sqlType), out, &outLength, static_cast<uint32_t>(capacity), 0);
      if (rc == 0) rc = putRowColumnNative(t.number, out, static_cast<SQLLEN>(outLength));
      ramFree(out);
    }
  }
  if (rc == 0) return 0;
  abortSetPosNative();
  // The row is marked only inside the status array the application gave: the rowset of
  // SQLExtendedFetch for an ODBC 2 application, else the ARD's array.
  SQLULEN rows = 0;
  if (connection->environment != nullptr && connection->environment->odbc2()) {
    rows = options.rowsetSize;
  } else if (BaseDescriptor* ard = lockCurrentDescriptor(connection, currentArd)) {
    RecordLockLeaver leaver{ard};
    if (auto* app = dynamic_cast<BaseAppDescriptor*>(ard)) rows = app->arraySize;
  }
  // A negative row means that no row is being processed. Rows is 0 when no array size was found,
  // and then nothing is marked.
  if (paramArrayRow >= 0 && static_cast<SQLULEN>(paramArrayRow) < rows)
    setRowStatus(static_cast<SQLULEN>(paramArrayRow), SQL_ROW_ERROR);
  return 1;
}

// Takes the newest entry first. On an empty stack it returns 1 and leaves the caller's variable as
// it was.
int BaseStatement::popResumeState(uint32_t* value) {
  if (resumeStack.count == 0) return 1;
  *value = resumeStack.valueAt(resumeStack.count - 1);
  resumeStack.removeAt(resumeStack.count - 1);
  return 0;
}

void BaseStatement::pointDiagnosticsAtRow() {
  // The row is copied into a member because the diagnostics keep a pointer to it after this method
  // returns, and because paramArrayRow can be negative, which is reported as row 0.
  putDataRow = paramArrayRow < 0 ? 0 : static_cast<uint32_t>(paramArrayRow);
  diagnostics.rowSource = &putDataRow;
}
