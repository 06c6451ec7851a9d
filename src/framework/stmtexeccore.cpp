// stmtexeccore: the execution engine behind SQLExecute, SQLExecDirect and SQLParamData.  It
// checks every binding, walks the parameter array row by row (one execution a row, or one after
// the last row when the driver collects the rows) or hands it to the driver whole
// (stmtexecparam.cpp), fills the parameter status array, sums the affected rows and leaves the
// statement as the fetch layer expects it.
//
// A row-by-row parameter array on a connection whose commits drop cursors runs inside one
// transaction of its own (the autocommit wrap): autocommit is switched off for the rows and back
// on at the end, on an error, and before the engine waits for a data-at-execution value.
#include <cstring>

#include "framework/basedsc.h"
#include "framework/baseinfo.h"
#include "framework/basedscr.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "framework/stmtexec.h"
#include "hxutilw/basediag.h"
#include "hxutilw/unalignedval.h"
#include "ram/ramalloc.h"

namespace {

template <typename T>
T* movedBy(T* pointer, SQLLEN bytes) {
  if (pointer == nullptr) return nullptr;
  return reinterpret_cast<T*>(reinterpret_cast<uintptr_t>(pointer) + static_cast<uintptr_t>(bytes));
}

// The server's own commit behaviour: the answer SQLGetInfo gives an application is CB_CLOSE
// where the connection keeps its statements over a commit that deletes them.
int serverCommitBehaviour(BaseConnection* connection, uint16_t* behaviour) {
  RtCritSecGuard guard(connection->connectionLock);
  uintptr_t value = 0;
  uint32_t kind = FW_INFO_NOT_FOUND;
  if (connection->getDriverInfo(SQL_CURSOR_COMMIT_BEHAVIOR, &value, &kind) != 0) return 1;
  if (kind == FW_INFO_NOT_FOUND) return connection->getInfoU16(SQL_CURSOR_COMMIT_BEHAVIOR, behaviour);
  if (kind == FW_INFO_STRING) {
    ramFree(reinterpret_cast<void*>(value));
    return connection->getInfoU16(SQL_CURSOR_COMMIT_BEHAVIOR, behaviour);
  }
  *behaviour = static_cast<uint16_t>(value & 0xFFFF);
  return 0;
}

}  // namespace

/* ---- what the application bound ---- */

int BaseStatement::readParamArrayShape(ParamArrayShape* shape) {
  *shape = ParamArrayShape();
  {
    // An explicit APD may be freed on another thread: found under the connection lock, read
    // under its record lock, then let go.
    RtCritSecGuard connectionGuard(connection->connectionLock);
    if (auto* apd = dynamic_cast<BaseAppDescriptor*>(currentApd)) {
      RtCritSecGuard guard(apd->recordLock);
      shape->size = apd->arraySize;
      shape->bindType = apd->bindType;
      if (apd->bindOffsetPtr != nullptr) {
        shape->hasBindOffset = true;
        shape->bindOffset = *apd->bindOffsetPtr;
      }
    }
  }
  if (shape->size == 0) shape->size = 1;
  if (auto* implementation = dynamic_cast<BaseImplDescriptor*>(ipd)) {
    RtCritSecGuard guard(implementation->recordLock);
    shape->statuses = implementation->arrayStatusPtr;
    shape->rowsProcessed = implementation->rowsProcessedPtr;
  }
  return 0;
}

bool BaseStatement::readParamRow(uint16_t number, SQLULEN row, bool applyOffsets, const ParamArrayShape& shape,
                                 ParamRowValue* out, bool withLength) {
  *out = ParamRowValue();
  {
    RtCritSecGuard connectionGuard(connection->connectionLock);
    BaseDescriptor* apd = currentApd;
    if (apd == nullptr) return false;
    RtCritSecGuard guard(apd->recordLock);
    const auto* record = dynamic_cast<const AppDescRecord*>(apd->recordAt(number));
    if (record == nullptr) return false;
    out->cType = record->conciseType;
    out->data = record->dataPtr;
    out->bufferLength = record->octetLength;
    out->indicator = record->indicatorPtr;
    out->octetLength = record->octetLengthPtr;
  }
  if (applyOffsets) {
    // Row-wise: every pointer steps by the row size; column-wise: data by the buffer length,
    // indicators and lengths by one SQLLEN.  Unsigned arithmetic: a broken size wraps, it does
    // not overflow.
    const SQLULEN offset = shape.hasBindOffset ? static_cast<SQLULEN>(shape.bindOffset) : 0;
    SQLULEN dataStep;
    SQLULEN elementStep;
    if (shape.bindType != SQL_BIND_BY_COLUMN) {
      dataStep = static_cast<SQLULEN>(shape.bindType) * row + offset;
      elementStep = dataStep;
    } else {
      dataStep = static_cast<SQLULEN>(out->bufferLength) * row + offset;
      elementStep = sizeof(SQLLEN) * row + offset;
    }
    out->data = movedBy(static_cast<char*>(out->data), static_cast<SQLLEN>(dataStep));
    out->indicator = movedBy(out->indicator, static_cast<SQLLEN>(elementStep));
    out->octetLength = movedBy(out->octetLength, static_cast<SQLLEN>(elementStep));
  }
  // Without the row's offsets the pointers may not point at anything: they are not read then.
  if (!withLength) return true;
  // A row-wise row of an odd size leaves these off their boundary: read as bytes.
  if (out->indicator != nullptr && loadUnaligned(out->indicator) == SQL_NULL_DATA) {
    out->length = SQL_NULL_DATA;
  } else {
    out->length = out->octetLength != nullptr ? loadUnaligned(out->octetLength) : SQL_NTS;
  }
  return true;
}

/* ---- the binding check of a new execution ---- */

int BaseStatement::checkParamBindings() {
  uint32_t apdCount = 0;
  {
    RtCritSecGuard connectionGuard(connection->connectionLock);
    if (BaseDescriptor* apd = currentApd) {
      RtCritSecGuard guard(apd->recordLock);
      apdCount = apd->recordCount();
    }
  }
  uint32_t ipdCount = 0;
  if (ipd != nullptr) {
    RtCritSecGuard guard(ipd->recordLock);
    ipdCount = ipd->recordCount();
  }
  // Record 0 is the bookmark in both.
  const uint32_t bound = (apdCount < ipdCount ? apdCount : ipdCount);
  const uint32_t n = bound > 0 ? bound - 1 : 0;
  int rc = 0;
  // Every parameter is looked at before the check fails, so each missing one is reported.
  for (uint32_t number = 1; number <= paramMarkerCount; ++number) {
    int16_t declared = SQL_PARAM_INPUT;
    bool typed = false;
    if (number <= n && ipd != nullptr) {
      RtCritSecGuard guard(ipd->recordLock);
      if (auto* record = dynamic_cast<BaseIPDRecord*>(ipd->recordAt(static_cast<int32_t>(number)))) {
        declared = record->paramType;
        typed = record->type != 0;
      }
    }
    bool missing = number > n;
    if (!missing) {
      ParamArrayShape none;
      ParamRowValue value;
      missing = !readParamRow(static_cast<uint16_t>(number), 0, false, none, &value, false) ||
                (value.data == nullptr && value.octetLength == nullptr && declared != SQL_PARAM_OUTPUT);
    }
    if (missing) {
      if (RtError* e = raiseStateMsg(FW_EXEC_STATE_07001, FW_MSG_PARAM_NOT_SPECIFIED)) e->addArgUInt(number);
      rc = 1;
    } else if (!typed) {
      raiseState(FW_EXEC_STATE_HY021);
      rc = 1;
    }
  }
  return rc;
}

/* ---- the engine ---- */

int BaseStatement::executeCore(SQLUSMALLINT first, SQLUSMALLINT* needData, int) {
  fwRegisterMessages();
  SQLUSMALLINT ignored = 0;
  if (needData == nullptr) needData = &ignored;
  *needData = 0;
  int resumePoint = -1;
  if (operationFlags & OpResume) {
    uint32_t value = 0;
    if (popResumeState(&value) == 0) resumePoint = static_cast<int>(value);
  }
  ParamArrayShape shape;
  if (readParamArrayShape(&shape) != 0) return 1;
  const bool fresh = resumePoint < 0 && first == 0 && paramArrayRow == 0;
  if (fresh) {
    if (checkParamBindings() != 0) return 1;
    // ---- positioned emulation: the named cursor must be open and on a valid row ----
    if ((operationFlags & OpPositionedEmulation) != 0 && checkCurrentOfPosition() != 0) return 1;
    // ---- end of positioned emulation ----
    {
      // The transaction state is the connection's, shared with its statements on other threads.
      RtCritSecGuard guard(connection->connectionLock);
      if (connection->ensureTransactionStarted() != 0) return 1;
    }
    affectedRowCount = 0;
    rowsWereAffected = 0;
    operationFlags &= ~static_cast<uint32_t>(OpRowByRowForced);
  }
  int mode = FW_ARRAY_ROW_BY_ROW;
  if (resumePoint < 0) {
    mode = canBatchParamArray();
    if (mode < FW_ARRAY_ROW_BY_ROW || mode > FW_ARRAY_EXECUTE_ONCE_ALT) mode = FW_ARRAY_ROW_BY_ROW;
    // Rows forced one by one by a data-at-execution value are each executed: a driver that
    // collects rows would otherwise see the earlier rows' values replaced before it runs them.
    if (operationFlags & OpRowByRowForced) mode = FW_ARRAY_ROW_BY_ROW;
    operationFlags = (operationFlags & ~static_cast<uint32_t>(OpArrayModeLow | OpArrayModeHigh)) |
                     (static_cast<uint32_t>(mode) << 9);
  } else {
    mode = static_cast<int>((operationFlags >> 9) & 0x3);
  }
  // Statuses are set once, by the execution that starts the array: a continuation after a
  // data-at-execution value must not wipe the rows already done.
  if (fresh && shape.size > 1 && shape.statuses != nullptr) {
    for (SQLULEN row = 0; row < shape.size; ++row) shape.statuses[row] = SQL_PARAM_UNUSED;
  }
  const bool whole = (operationFlags & OpRowByRowForced) == 0 && shape.size >= 2 && mode == FW_ARRAY_WHOLE &&
                     (operationFlags & OpPositionedEmulation) == 0 && isProcedureCall == 0;
  if (whole || resumePoint == 2) {
    const int rc = executeWholeArray(needData, shape, resumePoint);
    if (rc != 2) return rc;
    // A data-at-execution value: the rows go one by one from the first, each executed.
    operationFlags &= ~static_cast<uint32_t>(OpArrayModeLow | OpArrayModeHigh);
    first = 0;
    resumePoint = -1;
  }
  return executeRows(first, needData, shape, resumePoint);
}

int BaseStatement::executeRows(SQLUSMALLINT first, SQLUSMALLINT* needData, const ParamArrayShape& shape,
                               int resumePoint) {
  const bool positioned = (operationFlags & OpPositionedEmulation) != 0;
  const int mode = static_cast<int>((operationFlags >> 9) & 0x3);
  // Autocommit is the connection's: another statement's wrap may switch it meanwhile.
  auto autocommitOn = [this] {
    RtCritSecGuard guard(connection->connectionLock);
    return connection->autoCommit == SQL_AUTOCOMMIT_ON;
  };
  if (resumePoint < 0 && first == 0 && paramArrayRow == 0 && !resultHasColumns() && shape.size > 1 &&
      mode == FW_ARRAY_ROW_BY_ROW && autocommitOn()) {
    uint16_t behaviour = SQL_CB_PRESERVE;
    {
      RtCritSecGuard guard(connection->connectionLock);
      if (connection->getInfoU16(SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour) != 0) return 1;
    }
    if (behaviour == SQL_CB_DELETE && wrapAutocommit() != 0) return 1;
  }
  diagnostics.rowSource = &putDataRow;
  // ---- positioned emulation: message 6081 on the first record, unless the count refused ----
  bool countRefused = false;
  // ---- end of positioned emulation ----
  auto failed = [&]() {
    if (positioned && !countRefused) noteCurrentOfFailure();
    diagnostics.rowSource = nullptr;
    if (autocommitWrapped_ != 0) unwrapAutocommit();
    diagnosticRowCount = affectedRowCount;
    // A row that SQLParamData was finishing ends the data-at-execution sequence with the error:
    // the Driver Manager takes the statement back to prepared (or allocated), and so must we,
    // or the next SQLExecute would be refused for ever.
    if (state == StateNeedData || state == StateParamNamed || state == StateDataPut) cancelDataAtExecution();
    return 1;
  };
  for (;;) {
    const SQLULEN row = paramArrayRow > 0 ? static_cast<SQLULEN>(paramArrayRow) : 0;
    putDataRow = static_cast<uint32_t>(row);
    if (shape.rowsProcessed != nullptr) *shape.rowsProcessed = row + 1;
    if (resumePoint != 1) {
      // ---- positioned emulation: the statement rewritten for the cursor's row, and the rows its
      // condition selects counted: it runs only on exactly one ----
      if (positioned && first == 0) {
        if (rewriteCurrentOfForRow() != 0) return failed();
        if (operationFlags & OpResume) {
          if (pushResumeState(0) != 0) return failed();
          return 0;
        }
        if (checkCurrentOfMatches() != 0) {
          countRefused = true;
          return failed();
        }
      }
      // ---- end of positioned emulation ----
      const bool applyOffsets = !positioned && (shape.hasBindOffset || row > 0);
      for (uint32_t number = static_cast<uint32_t>(first) + 1; number <= paramMarkerCount; ++number) {
        const int rc = passParam(static_cast<uint16_t>(number), shape, applyOffsets);
        if (rc == 1) return failed();
        if (rc == 2) {
          *needData = 1;
          // Autocommit is back on while the application gathers the value.
          if (autocommitWrapped_ != 0 && unwrapAutocommit() != 0) {
            *needData = 0;
            return failed();
          }
          diagnostics.rowSource = nullptr;
          return 0;
        }
      }
      first = 0;
      // ---- positioned emulation: the key values after the application's parameters ----
      if (positioned && sendCofCKeyValues() != 0) return failed();
      // ---- end of positioned emulation ----
    }
    resumePoint = -1;
    bool executed = false;
    int executeRc = 0;
    if (mode == FW_ARRAY_ROW_BY_ROW || row + 1 >= shape.size) {
      const uint32_t before = diagnostics.recordCount();
      executeRc = executeSql();
      executed = true;
      if (operationFlags & OpResume) {
        if (pushResumeState(1) != 0) return failed();
        return 0;
      }
      freePutDataBuffers(ipd);
      if (mode == FW_ARRAY_ROW_BY_ROW && shape.size > 1 && shape.statuses != nullptr)
        shape.statuses[row] = executeRc != 0                        ? SQL_PARAM_ERROR
                              : diagnostics.recordCount() > before ? SQL_PARAM_SUCCESS_WITH_INFO
                                                                   : SQL_PARAM_SUCCESS;
    }
    if (executeRc != 0) return failed();
    if (operationFlags & OpDriverReprepare) {
      diagnostics.rowSource = nullptr;
      return 0;
    }
    if (executed) {
      if (fixupResultDescription() != 0) return failed();
      afterExecute();
      if (resultHasColumns()) {
        if (!hasCursorName && generateDefaultCursorName() != 0) return failed();
        break;
      }
      if (addAffectedRows() != 0) return failed();
      // ---- positioned emulation: 0 or several rows affected is a warning ----
      if (positioned) warnCurrentOfRowCount(affectedRowCount);
      // ---- end of positioned emulation ----
    }
    if (row + 1 >= shape.size) break;
    paramArrayRow = static_cast<SQLLEN>(row + 1);
  }
  diagnostics.rowSource = nullptr;
  if (autocommitWrapped_ != 0 && unwrapAutocommit() != 0) {
    diagnosticRowCount = affectedRowCount;
    return 1;
  }
  if ((connection->workarounds & 0x1) != 0 && !resultHasColumns() && autocommitOn()) {
    uint16_t behaviour = SQL_CB_PRESERVE;
    if (serverCommitBehaviour(connection, &behaviour) != 0) return 1;
    if (behaviour == SQL_CB_DELETE) markPreparedStatementsLost();
  }
  *needData = 0;
  diagnosticRowCount = affectedRowCount;
  if ((stateFlags & StResultDescribed) != 0 && resultHasColumns() && options.cursorType == SQL_CURSOR_STATIC &&
      (connection->getCursorAttributes(SQL_CURSOR_STATIC) & 0x800000) != 0)
    return fillStaticCache();
  return 0;
}

int BaseStatement::addAffectedRows() {
  SQLLEN rows = 0;
  if (getAffectedRowCount(&rows) != 0) return 1;
  // Any other negative answer is as unknown as -1.
  if (rows < 0 || affectedRowCount < 0 || rows > FW_AFFECTED_ROWS_MAX - affectedRowCount) {
    affectedRowCount = -1;
  } else {
    affectedRowCount += rows;
  }
  if (rows != 0) rowsWereAffected = 1;
  return 0;
}

// The IPD's records, and the IRD's for SQLSetPos columns, may hold what SQLPutData collected.
void BaseStatement::freePutDataBuffers(BaseDescriptor* descriptor) {
  if (descriptor == nullptr) return;
  RtCritSecGuard guard(descriptor->recordLock);
  for (uint32_t i = 0; i < descriptor->recordCount(); ++i) {
    if (auto* record = dynamic_cast<BaseImplRecord*>(descriptor->recordAt(static_cast<int32_t>(i))))
      record->freePutData();
  }
}

/* ---- the autocommit wrap ---- */

int BaseStatement::wrapAutocommit() {
  // The connection's transaction state is shared by its statements on other threads.
  RtCritSecGuard guard(connection->connectionLock);
  const bool open = (connection->flagsA & BaseConnection::LocalTransactionOpen) != 0 || connection->enlistmentState != 0;
  if (connection->setConnectAttrChecked(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0) != 0)
    return 1;
  autocommitWrapped_ = 1;
  wrapCommits_ = open ? 0 : 1;
  if (connection->ensureTransactionStarted() != 0) {
    unwrapAutocommit();
    return 1;
  }
  return 0;
}

int BaseStatement::unwrapAutocommit() {
  RtCritSecGuard guard(connection->connectionLock);
  autocommitWrapped_ = 0;
  int rc = 0;
  if (wrapCommits_ != 0 && (connection->flagsA & BaseConnection::LocalTransactionOpen) != 0) {
    // The rows done so far are committed as autocommit would have committed them; a row that
    // failed left nothing to commit.
    if (connection->commitOrRollback(0) != 0) {
      rc = 1;
    } else {
      connection->flagsA &= ~static_cast<uint32_t>(BaseConnection::LocalTransactionOpen);
    }
  }
  wrapCommits_ = 0;
  // Autocommit goes back on in any case; after a failed commit the setter tries it once more.
  if (connection->setConnectAttrChecked(SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0) != 0)
    rc = 1;
  return rc;
}

void BaseStatement::markPreparedStatementsLost() {
  // A local walk under the connection lock: the list changes only under it.
  RtCritSecGuard guard(connection->connectionLock);
  RtList& list = connection->statements;
  RtListNode* node = list.tail != nullptr ? list.tail->next : nullptr;
  for (uint32_t i = 0; node != nullptr && i < list.count; ++i, node = node->next)
    static_cast<BaseStatement*>(node)->markPreparedStatementLost();
}
