// basestmt: the statement handle's life (construction, init, destruction), the API bracket of
// every statement function, close and reset, and the small operations other layers call.
#include "framework/basestmt.h"

#include <new>

#include "framework/apiguard.h"
#include "framework/basedsc.h"
#include "framework/baseenv.h"
#include "framework/basesql.h"
#include "framework/fwmsg.h"
#include "hxutilw/convert.h"
#include "hxutilw/drvstr.h"
#include "hxutilw/perthread.h"
#include "ram/ramalloc.h"

namespace {

// The two statement locks lock only for applications that said they use threads.
int noLockFor(const BaseConnection* connection) {
  return connection == nullptr || (connection->flagsA & BaseConnection::ApplicationUsingThreads) == 0 ? 1 : 0;
}

template <typename T>
void deleteAndForget(T*& object) {
  T* doomed = object;
  object = nullptr;
  delete doomed;
}

bool isOdbc2(const BaseConnection* connection) {
  return connection != nullptr && connection->environment != nullptr && connection->environment->odbc2();
}

}  // namespace

/* ---- life ---- */

BaseStatement::BaseStatement(BaseConnection* owner)
    : connection(owner), diagnostics(owner), statementLock(noLockFor(owner)), cancelLock(noLockFor(owner)) {
  operationFlags &= ~OpClearedAtConstruction;
  if (connection == nullptr) return;
  options = connection->statementDefaults;
  options.savedConcurrency = 0;  // a lowered concurrency is the statement's own business
  unicodeMode = connection->unicodeMode;
  if (connection->threadModel.load() == BaseConnection::ThreadSafe)
    converterCache.setMode(static_cast<int32_t>(connection->codePageErrorMode));
  // The statement list is walked under the connection lock by a descriptor that detaches, and
  // statements of one connection come and go on several threads: link and unlink under it too.
  RtCritSecGuard guard(connection->connectionLock);
  connection->statements.append(this);
}

BaseStatement::~BaseStatement() {
  if (connection != nullptr) {
    RtCritSecGuard guard(connection->connectionLock);
    connection->statements.remove(this);
    leaveCheckedLists();
  }
  ramFree(savedText);
  savedText = nullptr;
  ramFree(statementText);
  statementText = nullptr;
  deleteAndForget(auxiliaryStatement);
  if (cofcDescriptor != cofcKeyDescriptor) deleteAndForget(cofcDescriptor);
  cofcDescriptor = nullptr;
  deleteAndForget(cofcKeyDescriptor);
  deleteAndForget(alternateParamDescriptor);
  deleteAndForget(localResultSets[0]);
  deleteAndForget(localResultSets[1]);
  deleteAndForget(parsedStatement);
  deleteAndForget(resultObject);
  if (ownsDescriptors_) {
    // The IRD's records give their long-data sinks back to the pools, which still live here.
    deleteAndForget(ird);
    deleteAndForget(ipd);
    deleteAndForget(describedParamIpd);
    // Explicit descriptors stay the application's; only the implicit ones go.
    currentApd = nullptr;
    currentArd = nullptr;
    deleteAndForget(implicitArd);
    deleteAndForget(implicitApd);
  }
  releaseDataTransfer();
  pool.clear();
  if (ownsCharacterConverter_) delete characterConverter;
  characterConverter = nullptr;
  ramFree(scratchPointer);
  scratchPointer = nullptr;
  ramFree(fetchRowStatus);  // the rowset's statuses (stmtfetch.cpp)
  fetchRowStatus = nullptr;
  fetchRowStatusCapacity = 0;
}

void BaseStatement::leaveCheckedLists() {
  // Called with the connection lock held: the descriptor list does not change under it.
  RtList& list = connection->descriptors;
  RtListNode* node = list.tail != nullptr ? list.tail->next : nullptr;
  for (uint32_t i = 0; node != nullptr && i < list.count; ++i, node = node->next) {
    // Only explicit descriptors are on the list, and they are application descriptors.  No
    // dynamic_cast: one of them may be in its destructor on another thread, waiting for the
    // connection lock to leave the list.
    auto* descriptor = static_cast<BaseDescriptor*>(node);
    if (descriptor->isApplication() && descriptor->appMembersReady.load(std::memory_order_acquire) != 0)
      static_cast<BaseAppDescriptor*>(descriptor)->removeBoundStatement(this);
  }
}

int BaseStatement::init() {
  if (connection == nullptr) {
    raiseState(RT_STATE_HY000);
    return 1;
  }
  if (connection->threadModel.load() == BaseConnection::ThreadPerConnection && connection->characterConverter != nullptr) {
    characterConverter = connection->characterConverter;
    ownsCharacterConverter_ = false;
  } else {
    auto* made = new (std::nothrow) CharConverter();
    if (made == nullptr) {
      ramReportOutOfMemory();
      return 1;
    }
    if (made->init(31) != 0) {
      delete made;
      return 1;
    }
    made->setMode(static_cast<int32_t>(connection->codePageErrorMode));
    made->setFallback((connection->flagsB & BaseConnection::FallbackMapping) != 0 ? 1 : 0);
    characterConverter = made;
    ownsCharacterConverter_ = true;
  }
  ownsDescriptors_ = true;
  auto* ard = new AppDescriptor(connection, true);
  if (ard == nullptr) return 1;
  implicitArd = ard;
  auto* apd = new AppDescriptor(connection, true);
  if (apd == nullptr) return 1;
  apd->implicitApd = 1;
  implicitApd = apd;
  BaseDescriptor* made = nullptr;
  if (createIpdDescriptor(&made) != 0 || made == nullptr) return 1;
  ipd = made;
  made = nullptr;
  if (createIrdDescriptor(&made) != 0 || made == nullptr) return 1;
  ird = made;
  {
    RtCritSecGuard guard(connection->connectionLock);
    currentApd = implicitApd;
    currentArd = implicitArd;
  }
  made = nullptr;
  if (createIpdDescriptor(&made) != 0 || made == nullptr) return 1;
  describedParamIpd = made;
  return 0;
}

/* ---- the API bracket ---- */

void BaseStatement::lockApi() {
  RtCritSec* first = nullptr;
  RtCritSec* second = nullptr;
  if (connection != nullptr) {
    switch (connection->threadModel.load()) {
      case BaseConnection::ThreadPerConnection:
        first = &connection->connectionLock;
        break;
      case BaseConnection::ThreadPerDriver:
        // The per-driver lock first, then the connection's own, the order the connection
        // functions take them in.
        if (connection->environment != nullptr && !connection->driverLockOff.load())
          first = fwDriverLock(connection->environment->driverId);
        second = &connection->connectionLock;
        break;
      default:
        first = &statementLock;
        break;
    }
  } else {
    first = &statementLock;
  }
  if (first != nullptr) first->enter();
  if (second != nullptr) second->enter();
  if (apiDepth_ < kMaxApiDepth) {
    heldLocks_[apiDepth_][0] = first;
    heldLocks_[apiDepth_][1] = second;
  } else {
    // Nested this deep, the outer entries hold what serialises the call.
    if (second != nullptr) second->leave();
    if (first != nullptr) first->leave();
  }
  ++apiDepth_;
}

void BaseStatement::unlockApi() {
  if (apiDepth_ == 0) return;
  --apiDepth_;
  if (apiDepth_ >= kMaxApiDepth) return;
  RtCritSec* first = heldLocks_[apiDepth_][0];
  RtCritSec* second = heldLocks_[apiDepth_][1];
  heldLocks_[apiDepth_][0] = nullptr;
  heldLocks_[apiDepth_][1] = nullptr;
  if (second != nullptr) second->leave();
  if (first != nullptr) first->leave();
}

int BaseStatement::enterApi(uint16_t id) {
  lockApi();
  const uint32_t depth = apiDepth_ - 1;
  // Cleared only now: a caller that waited for the lock must not wipe a cancel that was meant
  // for the call that held it (that call's exit consumed it).
  if (depth == 0) cancelRequested.store(0, std::memory_order_release);
  if (depth < kMaxApiDepth) savedApiIds_[depth] = currentApiId.load();
  currentApiId.store(id);
  apiInProgress = 1;
  // Refused only when the list is current on another thread, which the API lock rules out
  // unless the application switched locking off.
  const int refused = diagnostics.enterCall(id);
  if (depth < kMaxApiDepth) listEntered_[depth] = refused == 0;
  if (refused != 0) return 1;
  apiId = id;
  if (cancelRequested.load(std::memory_order_acquire) != 0) {
    cancelRequested.store(0, std::memory_order_release);  // answered here, not again at the exit
    raiseState(FW_STATE_HY008);
    return 1;
  }
  if (fwGuardedInt([&] { return onEnterApi(); }) != 0) return 1;
  // The driver's entry hook may wait on the server; a cancel that came meanwhile is this call's.
  if (cancelRequested.load(std::memory_order_acquire) != 0) {
    cancelRequested.store(0, std::memory_order_release);  // answered here, not again at the exit
    raiseState(FW_STATE_HY008);
    return 1;
  }
  // ---- distributed transactions: the gate ----
  if (depth == 0 && connection != nullptr && connection->enlistmentState == 1 && connection->passDtcGate() != 0)
    return 1;
  // ---- end of distributed transactions: the gate ----
  if (connection != nullptr && connection->enlistmentState == 1 &&
      fwGuardedInt([&] { return onEnterApiInTransaction(); }) != 0)
    return 1;
  if (connection != nullptr) {
    unicodeMode = connection->unicodeMode;
    unicodeModeAttr = connection->unicodeModeAttr;
  }
  return 0;
}

SQLRETURN BaseStatement::leaveApi(SQLRETURN rc) {
  const uint32_t depth = apiDepth_ > 0 ? apiDepth_ - 1 : 0;
  const bool listEntered = apiDepth_ > 0 && depth < kMaxApiDepth && listEntered_[depth];
  // This level's id: a nested call on the statement gave it back when it left.
  const uint16_t id = currentApiId.load();
  if (listEntered) {
    if (rc == SQL_SUCCESS && diagnostics.count > 0 && diagnostics.hasOnlyWarnings()) rc = SQL_SUCCESS_WITH_INFO;
    cancelLock.enter();
    if (depth == 0 && cancelRequested.load(std::memory_order_acquire) != 0) {
      if (isOdbc2(connection)) {
        // The interrupted function reports that it was cancelled, and fails in any case.
        if (fwGuardedInt([&] { return cancelDataAtExecution(); }) == 0) raiseState(FW_STATE_HY008);
        rc = SQL_ERROR;
      } else {
        releaseDataTransfer();
      }
      cancelRequested.store(0, std::memory_order_release);
    }
    switch (id) {
      case ApiExecDirect:
      case ApiExecute:
        diagnostics.rowCount = diagnosticRowCount;
        diagnostics.setDynamicFunction(static_cast<int>(statementKind), static_cast<int>(objectKind),
                                       static_cast<int>(nextClassification), static_cast<int>(procedureCallForm));
        break;
      case ApiBulkOperations:
      case ApiParamData:
      case ApiMoreResults:
      case ApiSetPos:
        diagnostics.rowCount = diagnosticRowCount;
        diagnostics.clearDynamicFunction();
        break;
      default:
        diagnostics.rowCount = 0;
        diagnostics.clearDynamicFunction();
        break;
    }
    const bool resultApi = id == ApiExecDirect || id == ApiExecute || id == ApiParamData || id == ApiMoreResults;
    if (!resultApi || connection == nullptr || (connection->getCursorAttributes(options.cursorType) & 0x200) == 0)
      diagnostics.cursorRowCount = 0;
    // An ODBC 3 searched DELETE, INSERT or UPDATE that touched no row has no data.
    if (!isOdbc2(connection) && (id == ApiExecDirect || id == ApiExecute || id == ApiParamData) &&
        (statementKind == SqlKindDelete || statementKind == SqlKindInsert || statementKind == SqlKindUpdate) &&
        diagnostics.rowCount == 0 && (rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO))
      rc = SQL_NO_DATA;
    currentApiId.store(depth < kMaxApiDepth ? savedApiIds_[depth] : kNoApi);
    if (depth > 0 && depth < kMaxApiDepth) apiId = savedApiIds_[depth];
    cancelLock.leave();
    if (id == ApiExecDirect || id == ApiExecute) {
      statementKind = 0;
      objectKind = 0;
    }
    // The hooks run while the list is still current, so what they post reaches the application.
    if (fwGuardedInt([&] { return onLeaveApi(); }) != 0) {
      rc = SQL_ERROR;
    } else if (connection != nullptr && connection->enlistmentState == 1 &&
               fwGuardedInt([&] { return onLeaveApiInTransaction(); }) != 0) {
      rc = SQL_ERROR;
    }
    diagnostics.rowSource = nullptr;
    diagnostics.columnSource = nullptr;
    if (depth == 0) apiInProgress = 0;
  } else if (apiDepth_ > 0 && depth < kMaxApiDepth) {
    currentApiId.store(savedApiIds_[depth]);
  }
  rc = diagnostics.leaveCall(rc);
  unlockApi();
  return rc;
}

/* ---- close and reset ---- */

void BaseStatement::clearResultColumns() {
  if (ird != nullptr) {
    RtCritSecGuard guard(ird->recordLock);
    ird->setHighestRecord(0);
  }
  resultColumnCount = 0;
  stateFlags &= ~StResultDescribed;
  // A describe call left pending belonged to the result that goes: its arguments go too.
  describeResume_ = DescribeResume();
}

int BaseStatement::resetStatement(int dropFlag, int paramFlag) {
  if (pendingRowAction != 0 && applyPendingRowAction() != 0) return 1;
  if (resetParams(paramFlag) != 0) return 1;
  operationFlags &= ~OpClearedByReset;
  paramMarkerCount = 0;
  stateFlags &= ~StClearedByReset;
  statementKind = 0;
  objectKind = 0;
  nextClassification = 0;
  procedureCallForm = 0;
  // No longer a cursor another statement's WHERE CURRENT OF may name as prepared.
  clauseFlags = 0;
  cursorTraits.store(0, std::memory_order_release);
  if (cofcDescriptor != cofcKeyDescriptor) deleteAndForget(cofcDescriptor);
  cofcDescriptor = nullptr;
  deleteAndForget(cofcKeyDescriptor);
  deleteAndForget(alternateParamDescriptor);
  if (closeStatement(dropFlag) != 0) return 1;
  for (auto& cache : staticCaches) cache.reset(0);
  xmlFormat = 1;
  // The catalog stack first: a set pushed over another gives the lower set's IRD back, whose
  // description goes too.
  deleteAndForget(localResultSets[0]);
  deleteAndForget(localResultSets[1]);
  clearResultColumns();
  deleteAndForget(parsedStatement);
  deleteAndForget(resultObject);
  scratchString.clear();
  ramFree(statementText);
  statementText = nullptr;
  statementTextLength = 0;
  paramArrayRow = 0;
  paramArrayState = -1;
  resultOrigin = OriginNone;
  state = StateAllocated;
  resultRowCount = -1;
  diagnostics.cursorRowCount = 0;
  if ((operationFlags & OpSetPosDataAtExec) != 0) {
    abortSetPosNative();
    operationFlags &= ~OpSetPosDataAtExec;
  }
  if (auxiliaryStatement != nullptr) {
    auxiliaryStatement->resetStatement(0, 0);
    deleteAndForget(auxiliaryStatement);
  }
  if (hasSavedConcurrency != 0) {
    options.concurrency = savedConcurrency;
    savedConcurrency = 0;
    hasSavedConcurrency = 0;
  }
  if (dropFlag != 0 && connection != nullptr &&
      connection->threadModel.load() != BaseConnection::ThreadPerConnection && ownsCharacterConverter_) {
    deleteAndForget(characterConverter);
    ownsCharacterConverter_ = false;
  }
  releaseDataTransfer();
  return 0;
}

int BaseStatement::closeCursorInternal() {
  if (pendingRowAction != 0 && applyPendingRowAction() != 0) return 1;
  if (closeCursorCore() != 0) return 1;
  operationFlags &= ~static_cast<uint32_t>(OpEndOfResult);
  for (auto& cache : staticCaches) cache.reset(0);
  xmlFormat = 1;
  deleteAndForget(resultObject);
  scratchString.clear();
  state = StatePrepared;
  resultRowCount = -1;
  if ((operationFlags & OpSetPosDataAtExec) != 0) {
    abortSetPosNative();
    operationFlags &= ~OpSetPosDataAtExec;
  }
  if (auxiliaryStatement != nullptr) {
    auxiliaryStatement->resetStatement(0, 0);
    deleteAndForget(auxiliaryStatement);
  }
  releaseDataTransfer();
  return 0;
}

int BaseStatement::discardResult() {
  if (resetParams(0) != 0) return 1;
  if (closeStatement(0) != 0) return 1;
  clearResultColumns();
  deleteAndForget(resultObject);
  scratchString.clear();
  state = StateAllocated;
  resultRowCount = -1;
  return 0;
}

int BaseStatement::closeCursor() {
  // Only an executed statement has a cursor; a prepared one stays as it is.
  if (state < StateExecuted) return 0;
  return closeCursorInternal();
}

void BaseStatement::markForReprepare() {
  needsReprepare = 1;
  state = StatePrepared;
}

/* ---- small operations ---- */

int BaseStatement::ensureDescRecords(int32_t number, uint32_t mask) {
  if (number <= 0) return 0;
  // Record numbers are SQLSMALLINTs; a larger one (a broken count) must not size the arrays.
  if (number > 32767) {
    raiseState(RT_STATE_07009);
    return 1;
  }
  auto grow = [number](BaseDescriptor* descriptor) {
    const int rc = descriptor->recordCount() <= static_cast<uint32_t>(number) ? descriptor->setHighestRecord(number) : 0;
    descriptor->recordLock.leave();
    return rc;
  };
  // An explicit ARD or APD may be freed by another thread: it is found under the connection
  // lock and its record lock taken before that is left, which the freeing thread waits for.
  auto current = [this](BaseDescriptor* BaseStatement::*slot) -> BaseDescriptor* {
    if (connection == nullptr) {
      BaseDescriptor* d = this->*slot;
      if (d != nullptr) d->recordLock.enter();
      return d;
    }
    RtCritSecGuard guard(connection->connectionLock);
    BaseDescriptor* d = this->*slot;
    if (d != nullptr) d->recordLock.enter();
    return d;
  };
  if ((mask & RecIrd) != 0 && ird != nullptr) {
    ird->recordLock.enter();
    if (grow(ird) != 0) return 1;
  }
  if ((mask & RecArd) != 0) {
    if (BaseDescriptor* ard = current(&BaseStatement::currentArd); ard != nullptr && grow(ard) != 0) return 1;
  }
  if ((mask & RecParams) != 0) {
    if (BaseDescriptor* apd = current(&BaseStatement::currentApd); apd != nullptr && grow(apd) != 0) return 1;
    if (ipd != nullptr) {
      ipd->recordLock.enter();
      if (grow(ipd) != 0) return 1;
    }
  }
  return 0;
}

int BaseStatement::getResultRowCount(SQLLEN* count) {
  if ((operationFlags & OpRowCountNotCached) == 0 && resultRowCount != -1) {
    *count = resultRowCount;
    return 0;
  }
  SQLLEN found = 0;
  if (findRowCount(&found) != 0) return 1;
  resultRowCount = found;
  *count = found;
  return 0;
}

int BaseStatement::saveStatementText(const SQLWCHAR* text, SQLINTEGER* length) {
  if (length == nullptr || text == nullptr) {
    raiseState(RT_STATE_HY009);
    return 1;
  }
  SQLINTEGER units = *length;
  if (units == SQL_NTS) {
    units = 0;
    while (text[units] != 0 && units < 0x7FFFFFFF) ++units;
    *length = units;
  } else if (units <= 0) {
    raiseState(RT_STATE_HY090);
    return 1;
  }
  if (text == savedText && units == savedTextLength) return 0;
  // The new copy is made before the old one goes, so a failure leaves the old one whole.
  char16_t* copy = ramDupW(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(units));
  if (copy == nullptr) return 1;
  ramFree(savedText);
  savedText = reinterpret_cast<SQLWCHAR*>(copy);
  savedTextLength = units;
  return 0;
}

int BaseStatement::pushResumeState(uint32_t value) { return resumeStack.appendValue(value) != 0 ? 1 : 0; }

int32_t BaseStatement::codePageOfCType(SQLSMALLINT cType) {
  if (connection == nullptr) return 0;
  if (cType == SQL_C_CHAR) return connection->applicationCodePage;
  if (cType == SQL_C_WCHAR) return connection->clientEncoding;
  return 0;
}

void BaseStatement::setRowStatus(SQLULEN row, SQLUSMALLINT status) {
  SQLUSMALLINT* array = nullptr;
  if ((operationFlags & OpInternalRowStatus) != 0) {
    array = internalRowStatus;
  } else if (ird != nullptr) {
    RtCritSecGuard guard(ird->recordLock);
    array = ird->arrayStatusPtr;
  }
  if (array != nullptr) array[row] = status;
}

int BaseStatement::applyPendingRowAction() {
  if (pendingRowAction == 0) return 0;
  const int rc = finishPendingRowAction();
  pendingRowAction = 0;
  if (rc == 0) return 0;
  setRowStatus(pendingRowNumber, SQL_ROW_ERROR);
  return 1;
}

int32_t BaseStatement::addParameterNumberToDiagnostics(int32_t first, BaseErrorList* list, SQLUSMALLINT number) {
  if (list == nullptr) return first;
  // The message with its number put in: the part before the placeholder tells whether a record
  // carries it already.
  char16_t pattern[RT_RESOURCE_STRING_UNITS];
  const uint32_t patternLength = winLoadDriverString(pattern, RT_RESOURCE_STRING_UNITS, FW_MSG_ERROR_IN_PARAMETER);
  char16_t head[RT_RESOURCE_STRING_UNITS];
  char16_t suffix[RT_RESOURCE_STRING_UNITS + 8];
  uint32_t headLength = 0;
  uint32_t suffixLength = 0;
  bool placed = false;
  for (uint32_t i = 0; i < patternLength && i < RT_RESOURCE_STRING_UNITS - 1; ++i) {
    if (!placed && i + 2 < patternLength && pattern[i] == u'%' && pattern[i + 1] == u'd' && pattern[i + 2] == u'1') {
      suffixLength += u32ToTextZW(suffix + suffixLength, number);
      placed = true;
      i += 2;
      continue;
    }
    if (!placed) head[headLength++] = pattern[i];
    suffix[suffixLength++] = pattern[i];
  }
  head[headLength] = 0;
  suffix[suffixLength] = 0;
  const int32_t total = static_cast<int32_t>(list->recordCount());
  if (headLength == 0) return total;
  for (int32_t i = first < 0 ? 0 : first; i < total; ++i) {
    RtError* record = list->recordAtIndex(static_cast<uint32_t>(i));
    if (record == nullptr || record->isStatic()) continue;
    RtStringViewW text(record->text());
    if (text.find(head, 0) < text.length) continue;
    record->appendText(suffix);
  }
  return total;
}
