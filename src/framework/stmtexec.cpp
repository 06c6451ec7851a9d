// stmtexec: SQLExecute, SQLExecDirect, SQLRowCount and SQLMoreResults, the state a result leaves
// (afterExecute) and the concurrency a result that cannot be updated gets (downgradeConcurrency).
// The engine that passes the parameters and runs the statement is stmtexeccore.cpp.
#include "framework/stmtexec.h"

#include "framework/apiguard.h"
#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/baseenv.h"
#include "framework/basesql.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "hxutilw/basediag.h"
#include "hxutilw/drvstr.h"
#include "hxutilw/unalignedval.h"

namespace {

bool isOdbc2(const BaseConnection* connection) {
  return connection != nullptr && connection->environment != nullptr && connection->environment->odbc2();
}

}  // namespace

/* ---- SQLExecute and SQLExecDirect ---- */

SQLRETURN BaseStatement::execute() {
  fwRegisterMessages();
  if (enterApi(ApiExecute) != 0) return leaveApi(SQL_ERROR);
  // The bracket stays outside the guard: an exception must not leave the API lock held.
  return leaveApi(fwGuarded([&] { return executeBody(); }));
}

SQLRETURN BaseStatement::execDirect(SQLWCHAR* text, SQLINTEGER length) {
  fwRegisterMessages();
  if (enterApi(ApiExecDirect) != 0) return leaveApi(SQL_ERROR);
  return leaveApi(fwGuarded([&] { return execDirectBody(text, length); }));
}

SQLRETURN BaseStatement::executeBody() {
  enum { Start, Reprepare, Checks } step = Start;
  if (operationFlags & OpResume) {
    uint32_t resume = 0;
    if (popResumeState(&resume) == 0) step = resume == 1 ? Reprepare : resume == 2 ? Checks : Start;
  }
  if (step == Start) {
    if (resultOrigin != OriginPrepared) {
      raiseState(RT_STATE_HY010);
      return SQL_ERROR;
    }
    // A data-at-execution sequence in progress has a half-passed parameter row: a new execution
    // over it would mix the values of two executions.
    if (state == StateNeedData || state == StateParamNamed || state == StateDataPut) {
      raiseState(RT_STATE_HY010);
      return SQL_ERROR;
    }
    if (state == StateExecutedWithResult) {
      if (!connection->executeOverOpenCursor) {
        raiseState(RT_STATE_24000);
        return SQL_ERROR;
      }
      if (closeCursorInternal() != 0) return SQL_ERROR;
    }
    // A commit dropped the server's prepared statements: prepare the kept text again.
    // Taken in one step: a mark another statement sets from now on is for the next execution.
    const bool marked = preparedStatementLost.exchange(0, std::memory_order_acq_rel) != 0;
    const bool lost = (operationFlags & OpReprepareBeforeExecute) != 0 || needsReprepare != 0 || marked;
    if (lost && (connection->workarounds & 0x1) != 0) {
      if (resetStatement(0, 0) != 0) return SQL_ERROR;
      step = Reprepare;
    }
  }
  const SQLRETURN rc = runExecution(nullptr, 0, false, step == Checks);
  // A prepare again that failed left the statement reset with its text kept: it is still the
  // application's prepared statement, and the next SQLExecute tries the prepare once more.
  if (rc == SQL_ERROR && step == Reprepare && resultOrigin == OriginNone && savedText != nullptr) {
    resultOrigin = OriginPrepared;
    operationFlags |= OpReprepareBeforeExecute;
  }
  return rc;
}

SQLRETURN BaseStatement::execDirectBody(SQLWCHAR* text, SQLINTEGER length) {
  bool atChecks = false;
  if (operationFlags & OpResume) {
    uint32_t resume = 0;
    if (popResumeState(&resume) == 0) atChecks = resume == 2;
  }
  if (!atChecks) {
    if (state == StateExecutedWithResult && !connection->executeOverOpenCursor) {
      raiseState(RT_STATE_24000);
      return SQL_ERROR;
    }
    if (state != StateAllocated && resetStatement(0, 0) != 0) return SQL_ERROR;
    resultOrigin = OriginExecDirect;
  }
  return runExecution(text, length, true, atChecks);
}

int BaseStatement::prepareText(const SQLWCHAR* text, SQLINTEGER length) {
  if (text == nullptr) {
    raiseState(RT_STATE_HY009);
    return 1;
  }
  if (length == 0 || (length < 0 && length != SQL_NTS)) {
    raiseState(RT_STATE_HY090);
    return 1;
  }
  BaseSqlW parsed(reinterpret_cast<const char16_t*>(text), length);
  return doPrepare(&parsed);
}

SQLRETURN BaseStatement::runExecution(SQLWCHAR* text, SQLINTEGER length, bool direct, bool resumeAtChecks) {
  // A failed SQLExecDirect leaves nothing prepared; a failed SQLExecute keeps its statement.
  auto failed = [&]() -> SQLRETURN {
    if (direct) resetStatement(0, 0);
    return SQL_ERROR;
  };
  // SQLExecute prepares only when a commit lost the statement (its state is then 0).
  bool prepare = !resumeAtChecks && (direct || resultOrigin != OriginPrepared);
  driverReprepares_ = 0;
  SQLUSMALLINT needData = 0;
  for (;;) {
    if (prepare) {
      const SQLWCHAR* source = direct ? text : savedText;
      const SQLINTEGER sourceLength = direct ? length : savedTextLength;
      if (!direct && source == nullptr) {
        raiseState(RT_STATE_HY010);
        return SQL_ERROR;
      }
      if (prepareText(source, sourceLength) != 0) return failed();
      if (operationFlags & OpResume) {
        if (pushResumeState(1) != 0) return failed();
        return SQL_STILL_EXECUTING;
      }
      resultOrigin = direct ? OriginExecDirect : OriginPrepared;
      if (state == StateAllocated) state = StatePrepared;
      needsReprepare = 0;
      operationFlags &= ~static_cast<uint32_t>(OpReprepareBeforeExecute);
    }
    prepare = false;
    resumeAtChecks = false;
    // The exit of the last execution wiped the classification the leave rules read; the prepared
    // text still has it.
    if (statementKind == 0 && parsedStatement != nullptr) {
      statementKind = static_cast<uint32_t>(parsedStatement->statementKind);
      objectKind = static_cast<uint32_t>(parsedStatement->objectKind);
    }
    paramArrayRow = 0;
    if (paramMarkerCount > 0 && (operationFlags & OpShiftedParamNumbers) == 0 && !connection->waiveParamChecks) {
      bool none = true;
      bool firstIsOutput = false;
      if (ipd != nullptr) {
        RtCritSecGuard guard(ipd->recordLock);
        none = ipd->recordCount() <= 1;
        if (auto* first = dynamic_cast<BaseIPDRecord*>(ipd->recordAt(1)))
          firstIsOutput = first->paramType == SQL_PARAM_OUTPUT;
      }
      if (none) {
        if (RtError* e = raiseStateMsg(FW_EXEC_STATE_07001, FW_MSG_PARAM_NOT_SPECIFIED)) e->addArgUInt(1);
        return failed();
      }
      if (firstIsOutput) {
        raiseState(FW_EXEC_STATE_HY105);
        return failed();
      }
    }
    needData = 0;
    if (executeCore(0, &needData, 0) != 0) return failed();
    if ((operationFlags & OpDriverReprepare) == 0) break;
    operationFlags &= ~static_cast<uint32_t>(OpDriverReprepare);
    // A driver that keeps asking would hold the application here for ever.
    if (++driverReprepares_ > FW_MAX_DRIVER_REPREPARES) {
      raiseState(RT_STATE_HY000);
      return failed();
    }
    prepare = true;
  }
  if (operationFlags & OpResume) {
    if (pushResumeState(2) != 0) return failed();
    return SQL_STILL_EXECUTING;
  }
  if (needData != 0) return SQL_NEED_DATA;

  ParamArrayShape shape;
  if (readParamArrayShape(&shape) != 0) return failed();
  const bool returnValue = (operationFlags & OpShiftedParamNumbers) != 0;
  if (returnValue && paramMarkerCount > 0) {
    ParamRowValue value;
    if (readParamRow(1, 0, shape.hasBindOffset, shape, &value, false)) {
      if (value.indicator == nullptr && value.octetLength == nullptr) {
        raiseState(RT_STATE_22002);
        return failed();
      }
      // As SQLBindParameter binds them, both may be one variable: it must read -1 at the end.
      if (value.indicator != nullptr) storeUnaligned<SQLLEN>(value.indicator, 1);
      if (value.octetLength != nullptr) storeUnaligned<SQLLEN>(value.octetLength, SQL_NULL_DATA);
    }
  }
  const bool outputsAsNull = (operationFlags & OpInOutSentAsInput) != 0;
  for (uint16_t number = returnValue ? 2 : 1; number <= paramMarkerCount && number != 0; ++number) {
    int16_t declared = SQL_PARAM_INPUT;
    if (ipd != nullptr) {
      RtCritSecGuard guard(ipd->recordLock);
      if (auto* record = dynamic_cast<BaseIPDRecord*>(ipd->recordAt(number))) declared = record->paramType;
    }
    const bool output = declared == SQL_PARAM_OUTPUT || declared == SQL_PARAM_INPUT_OUTPUT;
    if (!output) continue;
    ParamRowValue value;
    if (!readParamRow(number, 0, shape.hasBindOffset, shape, &value, false)) continue;
    if (outputsAsNull) {
      // The server took the parameter as input and returns nothing for it: its output is NULL.
      if (value.indicator != nullptr) storeUnaligned<SQLLEN>(value.indicator, 1);
      if (value.octetLength != nullptr) storeUnaligned<SQLLEN>(value.octetLength, SQL_NULL_DATA);
    } else if (value.indicator == nullptr && value.octetLength == nullptr && value.data == nullptr) {
      raiseState(RT_STATE_22002);
      return failed();
    }
  }
  downgradeConcurrency();
  return SQL_SUCCESS;
}

/* ---- the state after a result ---- */

bool BaseStatement::resultHasColumns() {
  if (resultColumnCount > 0) return true;
  if ((stateFlags & StResultDescribed) == 0 || ird == nullptr) return false;
  RtCritSecGuard guard(ird->recordLock);
  return ird->recordCount() > 1;
}

void BaseStatement::afterExecute() {
  stateFlags &= ~static_cast<uint32_t>(StParamHandling);
  // A new result has not reached its end, whatever the last one did.
  operationFlags &= ~static_cast<uint32_t>(OpInternalRowStatus | OpEndOfResult);
  state = StateExecuted;
  if (!resultHasColumns()) return;
  state = StateExecutedWithResult;
  rowsetStart = 0;
  rowIndex = 0;
  positionedOnRow = false;
  const bool staticCache = options.cursorType == SQL_CURSOR_STATIC &&
                           (connection->getCursorAttributes(SQL_CURSOR_STATIC) & 0x800000) != 0;
  if (options.getOption(SQL_ATTR_MAX_LENGTH) != 0 || resultOrigin == OriginCatalog || staticCache ||
      connection->frameworkColumnTransfer)
    perColumnTransfer = 1;
}

void BaseStatement::downgradeConcurrency() {
  if (isOdbc2(connection) || options.concurrency == SQL_CONCUR_READ_ONLY) return;
  if ((stateFlags & StResultDescribed) == 0 || !resultHasColumns()) return;
  bool readOnly = false;
  if (const BaseSqlW* sql = parsedStatement) {
    readOnly = sql->hasGroupBy != 0 || sql->hasUnion != 0 || sql->hasIntersect != 0 ||
               (sql->severalTables != 0 && !connection->severalTablesUpdatable);
  }
  if (!readOnly && ird != nullptr) {
    readOnly = true;
    RtCritSecGuard guard(ird->recordLock);
    for (uint32_t i = 1; i < ird->recordCount(); ++i) {
      auto* record = dynamic_cast<BaseIRDRecord*>(ird->recordAt(static_cast<int32_t>(i)));
      if (record != nullptr && (record->updatable == SQL_ATTR_WRITE || record->updatable == SQL_ATTR_READWRITE_UNKNOWN)) {
        readOnly = false;
        break;
      }
    }
  }
  if (!readOnly) return;
  if (hasSavedConcurrency == 0) {
    savedConcurrency = options.concurrency;
    hasSavedConcurrency = 1;
  }
  options.concurrency = SQL_CONCUR_READ_ONLY;
  raiseStateWarning(RT_STATE_01S02);
}

/* ---- SQLRowCount ---- */

SQLRETURN BaseStatement::rowCount(SQLLEN* count) {
  if (enterApi(SQL_API_SQLROWCOUNT) != 0) return leaveApi(SQL_ERROR);
  return leaveApi(fwGuarded([&]() -> SQLRETURN {
    if (count == nullptr) return SQL_SUCCESS;
    if (resultHasColumns()) {
      SQLLEN rows = -1;
      // The driver's answer is taken as it is; one it could not give reads as unknown.
      if (connection->reportsResultSetRowCount && resultOrigin != OriginCatalog && getAffectedRowCount(&rows) != 0)
        rows = -1;
      *count = rows;
      return SQL_SUCCESS;
    }
    *count = affectedRowCount == -1 && connection->unknownRowCountAsOne ? 1 : affectedRowCount;
    return SQL_SUCCESS;
  }));
}

/* ---- SQLMoreResults ---- */

SQLRETURN BaseStatement::moreResults() {
  if (enterApi(ApiMoreResults) != 0) return leaveApi(SQL_ERROR);
  return leaveApi(fwGuarded([&] { return moreResultsBody(); }));
}

SQLRETURN BaseStatement::moreResultsBody() {
  const bool resumed = (operationFlags & OpResume) != 0;
  if (!resumed && state != StateExecuted && state != StateExecutedWithResult) return SQL_NO_DATA;
  int noMore = 1;
  if (resultOrigin != OriginCatalog) {
    paramArrayRow = 0;
    if (moreResultsCore(&noMore) != 0) return SQL_ERROR;
    if (operationFlags & OpResume) return SQL_STILL_EXECUTING;
  }
  if (noMore == 0) {
    SQLLEN rows = 0;
    if (getAffectedRowCount(&rows) != 0) return SQL_ERROR;
    affectedRowCount = rows < -1 ? -1 : rows;
    diagnosticRowCount = affectedRowCount;
    const bool described = (stateFlags & StResultDescribed) != 0;
    if (described && fixupResultDescription() != 0) return SQL_ERROR;
    afterExecute();
    if (described && resultHasColumns() && options.cursorType == SQL_CURSOR_STATIC &&
        (connection->getCursorAttributes(SQL_CURSOR_STATIC) & 0x800000) != 0 && fillStaticCache() != 0)
      return SQL_ERROR;
    return SQL_SUCCESS;
  }
  affectedRowCount = 0;
  diagnosticRowCount = 0;
  const int rc = resultOrigin == OriginPrepared ? closeCursorInternal() : resetStatement(0, 0);
  return rc != 0 ? SQL_ERROR : SQL_NO_DATA;
}
