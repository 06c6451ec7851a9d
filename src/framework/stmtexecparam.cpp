// stmtexecparam: one parameter of one row as the execution engine passes it (the checks of its
// length and pointers, the value length a long type announces, the send, the comparison with
// the first execution's type), and the whole-array path that checks every row of every
// parameter and lets the driver read the array itself.
#include <cstring>

#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basepara.h"
#include "framework/basestmt.h"
#include "framework/stmtexec.h"
#include "framework/valuekind.h"
#include "hxutilw/basediag.h"
#include "hxutilw/rterror.h"
#include "hxutilw/ucnvconv.h"

namespace {

// For these C types the length decides how many bytes the value has, so a negative length is an
// error and SQL_NTS must be measured. Other C types, such as SQL_C_LONG, have a size of their own,
// and the checks below let their length pass.
bool isCollectedCType(SQLSMALLINT cType) {
  return cType == SQL_C_CHAR || cType == SQL_C_WCHAR || cType == SQL_C_BINARY;
}

bool isLongSqlType(SQLSMALLINT sqlType) {
  return sqlType == SQL_LONGVARCHAR || sqlType == SQL_WLONGVARCHAR || sqlType == SQL_LONGVARBINARY;
}

// A value still to come is marked either by SQL_DATA_AT_EXEC (-2) or by a length announced through
// SQL_LEN_DATA_AT_EXEC, which is -100 or lower. SQL_NULL_DATA (-1), SQL_NTS (-3) and
// SQL_DEFAULT_PARAM (-5) fall outside both tests.
bool isDataAtExec(SQLLEN length) { return length == SQL_DATA_AT_EXEC || length <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

// Types whose scale and precision must stay as the first execution had them, and types whose
// precision must.
bool scaleIsFixed(SQLSMALLINT type) {
  switch (type) {
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
    case SQL_INTERVAL_SECOND:
    case SQL_INTERVAL_DAY_TO_SECOND:
    case SQL_INTERVAL_HOUR_TO_SECOND:
    case SQL_INTERVAL_MINUTE_TO_SECOND:
      return true;
    default:
      return false;
  }
}

bool precisionIsFixed(SQLSMALLINT type) {
  // A type with a fixed scale has a fixed precision too, so the switch lists just the additional
  // types.
  if (scaleIsFixed(type)) return true;
  switch (type) {
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return true;
    default:
      // The interval codes are contiguous, so the range also takes in those scaleIsFixed leaves
      // out, such as SQL_INTERVAL_DAY.
      return type >= SQL_INTERVAL_YEAR && type <= SQL_INTERVAL_MINUTE_TO_SECOND;
  }
}

RtError* raiseForParam(uint16_t stateId, uint16_t messageId, uint32_t number) {
  RtError* record = raiseStateMsg(stateId, messageId);
  if (record != nullptr) record->addArgUInt(number);
  return record;
}

}  // namespace

// While StParamHandling is set the description is saved as the one to compare with, and nothing
// can fail. Otherwise a difference from the saved one raises HY000 and returns 1. With
// paramTypeCheckOff neither the saving nor the comparison takes place.
int BaseStatement::checkParamType(uint16_t number, BaseIPDRecord* record) {
  if (connection->paramTypeCheckOff) return 0;
  bool changed = false;
  {
    RtCritSecGuard guard(ipd->recordLock);
    if (stateFlags & StParamHandling) {
      record->saveDescription();
      return 0;
    }
    // Direction and type are compared for every parameter; scale and precision count just for the
    // types whose scale or precision is fixed. A longer SQL_WVARCHAR therefore passes, while a
    // DECIMAL going from scale 2 to 4 is refused.
    changed = record->effectiveParamType != record->savedEffectiveType || record->type != record->savedType;
    if (!changed && scaleIsFixed(record->type)) changed = record->scale != record->savedScale;
    if (!changed && precisionIsFixed(record->type)) changed = record->precision != record->savedPrecision;
  }
  if (!changed) return 0;
  raiseForParam(RT_STATE_HY000, FW_MSG_PARAM_TYPE_CHANGED, number);
  return 1;
}

// Returns 0 when the value went to the driver, 1 on an error and 2 when the value is still to
// come; executeRows turns 2 into needData and leaves its loop. The row is paramArrayRow, and the
// IPD record lock is held just for short reads and writes, not across the send.
int BaseStatement::passParam(uint16_t number, const ParamArrayShape& shape, bool applyOffsets) {
  BaseIPDRecord* record = getParamRecordDirect(number);
  ParamRowValue value;
  if (record == nullptr || !readParamRow(number, static_cast<SQLULEN>(paramArrayRow), applyOffsets, shape, &value)) {
    raiseForParam(FW_EXEC_STATE_07001, FW_MSG_PARAM_NOT_SPECIFIED, number);
    return 1;
  }
  SQLSMALLINT sqlType;
  int16_t ioType;
  bool checked;
  {
    RtCritSecGuard guard(ipd->recordLock);
    sqlType = record->type;
    ioType = record->effectiveParamType;
    checked = record->bindingChecked != 0;
  }
  if (value.length == SQL_DEFAULT_PARAM && !connection->supportsDefaultParams) {
    raiseStateMsg(FW_EXEC_STATE_07S01, FW_MSG_DEFAULT_PARAM);
    return 1;
  }
  // The bindingChecked flag spares later rows and executions a check already made. Output
  // parameters bring no input value and skip it.
  if (ioType != SQL_PARAM_OUTPUT && !checked) {
    AppDescRecord* app = nullptr;
    {
      RtCritSecGuard connectionGuard(connection->connectionLock);
      if (BaseDescriptor* apd = currentApd) {
        RtCritSecGuard guard(apd->recordLock);
        app = dynamic_cast<AppDescRecord*>(apd->recordAt(number));
      }
    }
    if (app == nullptr) {
      raiseForParam(FW_EXEC_STATE_07001, FW_MSG_PARAM_NOT_SPECIFIED, number);
      return 1;
    }
    if (checkParamBinding(number, app, record, shape.size > 1 ? 1 : 0) != 0) return 1;
    // The check may have resolved the C type and fixed the octet length.
    if (!readParamRow(number, static_cast<SQLULEN>(paramArrayRow), applyOffsets, shape, &value)) {
      raiseForParam(FW_EXEC_STATE_07001, FW_MSG_PARAM_NOT_SPECIFIED, number);
      return 1;
    }
  }
  // Bound without a buffer length (SQLSetParam), a column-wise array has no stride: its later
  // rows would be read from before the application's buffer.
  if (shape.size > 1 && shape.bindType == SQL_BIND_BY_COLUMN && value.bufferLength < 0) {
    raiseForParam(FW_EXEC_STATE_07001, FW_MSG_ARRAY_BUFFER_LENGTH, number);
    return 1;
  }
  // Resolved in the local copy alone, since the tests below must know whether the value is
  // character or binary data.
  if (value.cType == SQL_C_DEFAULT) {
    const bool narrow = (connection->flagsA & BaseConnection::AnsiApplication) != 0;
    value.cType = defaultCTypeForSqlType(sqlType, narrow ? 1 : 0);
  }
  SQLLEN length = value.length;
  if (isDataAtExec(length)) {
    // Where the connection takes no announced lengths, each of them is reduced to plain
    // SQL_DATA_AT_EXEC, so the next test fails and no length is recorded.
    if (length <= SQL_LEN_DATA_AT_EXEC_OFFSET && !connection->acceptsDeclaredLengths) length = SQL_DATA_AT_EXEC;
    if (length <= SQL_LEN_DATA_AT_EXEC_OFFSET && isLongSqlType(sqlType)) {
      // SQL_LEN_DATA_AT_EXEC(5000) arrives as -5100, and -100 - (-5100) gives back 5000. With
      // NeedLongDataLength clear and a longParamLimit of 4000, 4000 is recorded instead; a limit
      // of 0 caps nothing.
      const SQLLEN declared = SQL_LEN_DATA_AT_EXEC_OFFSET - length;
      SQLLEN announced = declared;
      if ((connection->flagsB & BaseConnection::NeedLongDataLength) == 0 && connection->longParamLimit > 0 &&
          connection->longParamLimit < declared)
        announced = connection->longParamLimit;
      RtCritSecGuard guard(ipd->recordLock);
      record->valueLength = announced;
    }
    // The state and the number record where the sequence stopped. Nothing has been sent for this
    // parameter yet, and its type has not been compared.
    state = StateNeedData;
    dataAtExecNumber = number;
    return 2;
  }
  // A NULL or default value needs no buffer, so a null data pointer is accepted for it.
  const bool nullOrDefault = length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM;
  if (ioType != SQL_PARAM_OUTPUT && !nullOrDefault) {
    if (value.data == nullptr) {
      raiseForParam(FW_EXEC_STATE_07001, FW_MSG_PARAM_NOT_SPECIFIED, number);
      return 1;
    }
    // Lengths with a meaning of their own have been dealt with or are exempted here, so what
    // remains, -4 or -50 for example, is a plain mistake.
    if (isCollectedCType(value.cType) && length < 0 && length != SQL_NTS) {
      raiseForParam(RT_STATE_HY090, FW_MSG_NEGATIVE_LENGTH, number);
      return 1;
    }
    if (length == SQL_NTS && isCollectedCType(value.cType)) {
      if (value.cType == SQL_C_WCHAR && connection->clientEncoding == RT_IANA_UTF16LE) {
        // Packed row-wise arrays may put the text at an odd address: read it unit by unit.
        const auto* bytes = static_cast<const unsigned char*>(value.data);
        // The count stops before the terminating zero unit: the text AB gives 2 units and a length
        // of 4 bytes.
        SQLLEN count = 0;
        for (SQLWCHAR unit = 1;; ++count) {
          std::memcpy(&unit, bytes + count * 2, sizeof unit);
          if (unit == 0) break;
        }
        length = count * 2;
      } else {
        length = static_cast<SQLLEN>(std::strlen(static_cast<const char*>(value.data)));
      }
    }
  }
  // Written anew for each row passed, with 0 for types that are not long, so an earlier row's
  // length does not linger. For an input/output parameter the smaller of buffer and value counts:
  // a buffer of 200 and a value of 50 give 50.
  SQLLEN valueLength = 0;
  if (isLongSqlType(sqlType)) {
    if (ioType == SQL_PARAM_OUTPUT) valueLength = value.bufferLength;
    else if (ioType == SQL_PARAM_INPUT_OUTPUT) valueLength = value.bufferLength < length ? value.bufferLength : length;
    else if (isCollectedCType(value.cType)) valueLength = length;
    else valueLength = 100;
  }
  {
    RtCritSecGuard guard(ipd->recordLock);
    record->valueLength = valueLength;
  }
  const bool returnValue = (operationFlags & OpShiftedParamNumbers) != 0;
  // Parameter 1 is the return value here and is not sent, though its type is still compared.
  // Parameter 3 goes to the driver as 2, while diagnostics are given the application's number 3.
  if (!(returnValue && number == 1)) {
    // The driver counts the parameters after the return value from 1.
    const SQLUSMALLINT driverNumber = static_cast<SQLUSMALLINT>(returnValue ? number - 1 : number);
    const int32_t before = static_cast<int32_t>(diagnostics.recordCount());
    const int rc = sendParamValue(driverNumber, value.data, length, 0);
    addParameterNumberToDiagnostics(before, &diagnostics, number);
    if (rc != 0) {
      releaseDataTransfer();
      return 1;
    }
  }
  // The comparison follows the send, but still precedes executeSql, so a changed type stops the
  // row before it runs.
  return checkParamType(number, record);
}

// Returns 0 or 1 as the final result, or 2 to make executeCore start over with executeRows. Each
// parameter has all its rows checked before it is sent, and one executeSql then runs the whole
// array. Resume point 2 means the parameters were already sent, so the loop is skipped.
int BaseStatement::executeWholeArray(SQLUSMALLINT* needData, const ParamArrayShape& shape, int resumePoint) {
  const bool returnValue = (operationFlags & OpShiftedParamNumbers) != 0;
  if (resumePoint != 2) {
    for (uint32_t n = 1; n <= paramMarkerCount; ++n) {
      const auto number = static_cast<uint16_t>(n);
      BaseIPDRecord* record = getParamRecordDirect(number);
      ParamRowValue value;
      if (record == nullptr || !readParamRow(number, 0, false, shape, &value, false)) {
        raiseForParam(FW_EXEC_STATE_07001, FW_MSG_PARAM_NOT_SPECIFIED, number);
        return 1;
      }
      // Bound without a buffer length, a column-wise array has no stride.
      if (value.bufferLength == SQL_SETPARAM_VALUE_MAX) {
        raiseForParam(FW_EXEC_STATE_07001, FW_MSG_ARRAY_BUFFER_LENGTH, number);
        return 1;
      }
      int16_t ioType;
      bool checked;
      {
        RtCritSecGuard guard(ipd->recordLock);
        ioType = record->effectiveParamType;
        checked = record->bindingChecked != 0;
      }
      if (ioType != SQL_PARAM_OUTPUT && !checked) {
        AppDescRecord* app = nullptr;
        {
          RtCritSecGuard connectionGuard(connection->connectionLock);
          if (BaseDescriptor* apd = currentApd) {
            RtCritSecGuard guard(apd->recordLock);
            app = dynamic_cast<AppDescRecord*>(apd->recordAt(number));
          }
        }
        // The array argument is a constant 1, because executeCore takes this path with at least
        // two rows. No second read is needed after the check, as the row loop reads every value
        // afresh.
        if (app == nullptr || checkParamBinding(number, app, record, 1) != 0) {
          if (app == nullptr) raiseForParam(FW_EXEC_STATE_07001, FW_MSG_PARAM_NOT_SPECIFIED, number);
          return 1;
        }
      }
      for (SQLULEN row = 0; row < shape.size; ++row) {
        // The offsets make this the row's real address: bound by column with a buffer length of 20
        // and no bind offset, row 3 has its data 60 bytes on and its indicator three SQLLENs on.
        if (!readParamRow(number, row, true, shape, &value)) {
          raiseForParam(FW_EXEC_STATE_07001, FW_MSG_PARAM_NOT_SPECIFIED, number);
          return 1;
        }
        const SQLLEN length = value.length;
        if (length == SQL_DEFAULT_PARAM && !connection->supportsDefaultParams) {
          putDataRow = static_cast<uint32_t>(row);
          raiseStateMsg(FW_EXEC_STATE_07S01, FW_MSG_DEFAULT_PARAM);
          return 1;
        }
        if (isDataAtExec(length)) {
          // The driver cannot take a value that is still to come: the rows go one by one.
          operationFlags |= OpRowByRowForced;
          // The forced flag outlasts this call, so a continuation after the value arrives stays
          // row by row; the next fresh execution clears it.
          paramArrayRow = 0;
          // Parameters before this one may already have been sent as arrays, so they are reset
          // before the rows are passed singly.
          if (resetParams(0) != 0) return 1;
          return 2;
        }
        if (ioType == SQL_PARAM_OUTPUT || length == SQL_NULL_DATA || length == SQL_DEFAULT_PARAM) continue;
        if (value.data == nullptr) {
          raiseForParam(FW_EXEC_STATE_07001, FW_MSG_PARAM_NOT_SPECIFIED, number);
          return 1;
        }
        SQLSMALLINT cType = value.cType;
        if (cType == SQL_C_DEFAULT) {
          const bool narrow = (connection->flagsA & BaseConnection::AnsiApplication) != 0;
          cType = defaultCTypeForSqlType(record->type, narrow ? 1 : 0);
        }
        // Only the length is validated; SQL_NTS text is not measured, because the driver reads the
        // array itself.
        if (isCollectedCType(cType) && length < 0 && length != SQL_NTS) {
          raiseForParam(RT_STATE_HY090, FW_MSG_NEGATIVE_LENGTH, number);
          return 1;
        }
      }
      // Once per parameter is enough, as all rows share one description. Unlike in passParam, the
      // comparison comes before the send.
      if (checkParamType(number, record) != 0) return 1;
      if (!(returnValue && number == 1)) {
        const SQLUSMALLINT driverNumber = static_cast<SQLUSMALLINT>(returnValue ? number - 1 : number);
        const int32_t before = static_cast<int32_t>(diagnostics.recordCount());
        // No data pointer or length of a single row is passed, in contrast to the call in
        // passParam.
        const int rc = sendParamValue(driverNumber, nullptr, 0, 5);
        addParameterNumberToDiagnostics(before, &diagnostics, number);
        if (rc != 0) return 1;
      }
    }
  }
  const int rc = executeSql();
  // The saved 2 comes back as resumePoint when executeCore is entered again, and leads straight to
  // executeSql.
  if (operationFlags & OpResume) return pushResumeState(2) != 0 ? 1 : 0;
  // Freed before the result is tested, so a failed execution does not keep the collected values.
  freePutDataBuffers(ipd);
  if (rc != 0) return 1;
  // The statement is to be prepared again, so there is no result to describe or count yet.
  if (operationFlags & OpDriverReprepare) return 0;
  *needData = 0;
  if (fixupResultDescription() != 0) return 1;
  afterExecute();
  // A result with columns needs a cursor name; otherwise the affected rows are added, where one
  // answer from the driver stands for the whole array.
  if (resultHasColumns()) {
    if (!hasCursorName && generateDefaultCursorName() != 0) return 1;
  } else if (addAffectedRows() != 0) {
    return 1;
  }
  diagnosticRowCount = affectedRowCount;
  return 0;
}
