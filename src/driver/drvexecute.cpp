// drvexecute: running a prepared or directly executed statement on the server cursor, taking up
// the result it produced, and the concurrency a result that cannot be updated is given.
#include "driver/drvconn.h"
#include "driver/drvglue.h"
#include "driver/drvmsg.h"
#include "driver/drvstmt.h"
#include "framework/baseenv.h"
#include "framework/basesql.h"
#include "ram/ramalloc.h"
#include "voccore/ccexec.h"
#include "voccore/ktapi.h"

namespace {

bool odbc2Behaviour(BaseConnection* c) {
  return c != nullptr && c->environment != nullptr && c->environment->odbc2();
}

}  // namespace

int CorvantisStatement::returnOutputsAt(uint32_t bit) {
  if (hasOutputParams == 0 || (driverConnection()->getOutputParams & bit) == 0) return 0;
  return returnOutputParams();
}

int CorvantisStatement::takeResult(int16_t kind) {
  if (kind != CL_RESULT_SET) {
    // No rows to fetch: the result is known to have no columns.
    clearResultColumns();
    stateFlags |= StResultDescribed;
    return 0;
  }
  if ((stateFlags & StResultDescribed) == 0) {
    // A new description lays out a new row image: definitions into the old one must go.
    if (columnsDefined != 0) {
      int32_t rc;
      {
        ConnectionLockGuard guard(driverConnection());
        rc = KTFreeVariables(serverCursor, 1);
      }
      columnsDefined = 0;
      if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
    }
    if (describeResultSet() != 0) return 1;
  }
  return defineVariables(DefineColumns);
}

int CorvantisStatement::executeSql() {
  CorvantisConnection* c = driverConnection();
  currentCachedRow = 0;
  if (keysetEmulation != 0 && rowIdParamDefined != 0) {
    // The last execution's re-select left its row-id parameter defined: the statement's own
    // parameters take its place for the keyset fill.
    int32_t rc;
    {
      ConnectionLockGuard guard(c);
      rc = KTFreeVariables(serverCursor, 2);
    }
    rowIdParamDefined = 0;
    paramsDefined = 0;
    clearParamServerBuffers(ClearDefinedMark);
    if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  }
  if (defineVariables(DefineParams) != 0) return 1;
  if (keysetEmulation != 0) {
    if ((stateFlags & StResultDescribed) == 0 && describeResultSet() != 0) return 1;
    if (resultColumnCount > 0) {
      if (fillKeyset() != 0) return 1;
    } else {
      keysetEmulation = 0;
    }
    if (keysetEmulation != 0) {
      if (prepareRowIdReselect() != 0) return 1;
      moreResultsOpen = 0;
      if (defineVariables(DefineColumns) != 0) return 1;
      if (returnOutputsAt(1) != 0) return 1;
      checkConcurrency();
      return 0;
    }
    // Fallen back: the saved text runs below as a static cursor.
    if (defineVariables(DefineParams) != 0) return 1;
  }

  RamHolder<char16_t> name;
  if (hasCursorName && cursorName.length > 0) {
    name.reset(ramDupW(cursorName.text, cursorName.length));
    if (!name) {
      raiseState(RT_STATE_HY001);
      return 1;
    }
  }
  int32_t count = -1;
  int16_t kind = CL_RESULT_ROW_COUNT;
  int32_t rc;
  if (executeDirectly != 0) {
    ConnectionLockGuard guard(c);
    rc = execDirectW(serverCursor, savedText != nullptr ? savedText : u"", name.get(), &count, &kind, nullptr, 0);
  } else if (batchParams != 0) {
    if (executeArray() != 0) return 1;
    kind = CL_RESULT_ROW_COUNT;
    rc = 0;
  } else {
    ConnectionLockGuard guard(c);
    rc = execW(serverCursor, name.get(), &count, &kind, nullptr, 0);
  }
  if (batchParams == 0) {
    if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
    rowCount = count;
  }
  moreResultsOpen = 0;
  if (takeResult(kind) != 0) return 1;
  if (returnOutputsAt(1) != 0) return 1;
  if (kind == CL_RESULT_SET && options.cursorType == SQL_CURSOR_KEYSET_DRIVEN) {
    // A result whose rows no row id can find again (a statement the keyset fill never saw, such
    // as a procedure's rows): served from a static cache rather than scrolled over nothing.
    if (savedCursorType == 0) savedCursorType = static_cast<uint32_t>(options.cursorType);
    options.cursorType = SQL_CURSOR_STATIC;
    raiseStateMsgWarning(RT_STATE_01S02, DRV_MSG_CURSOR_TYPE_STATIC);
  }
  if (kind == CL_RESULT_SET && options.cursorType == SQL_CURSOR_STATIC && fillStaticRowCache() != 0) return 1;
  checkConcurrency();
  return 0;
}

void CorvantisStatement::checkConcurrency() {
  if (odbc2Behaviour(connection) && options.cursorType == SQL_CURSOR_FORWARD_ONLY) return;
  if ((stateFlags & StResultDescribed) == 0 || ird == nullptr) return;
  {
    RtCritSecGuard guard(ird->recordLock);
    if (ird->recordCount() <= 1) return;
  }
  if (options.concurrency == SQL_CONCUR_READ_ONLY) return;
  bool updatable = false;
  const BaseSqlW* sql = parsedStatement;
  // A statement without parameters keeps no parsed copy: the text the driver kept is classified
  // here; with neither, the columns alone decide (as the framework's own check does), else a
  // plain one-table SELECT would be taken for one that cannot be updated.
  uint32_t savedUnits = 0;
  while (savedText != nullptr && savedText[savedUnits] != 0) ++savedUnits;
  BaseSqlW parsedHere(savedText != nullptr ? savedText : u"", static_cast<SQLINTEGER>(savedUnits));
  if (sql == nullptr && savedText != nullptr && parsedHere.parseSelect(0, nullptr) == 0) sql = &parsedHere;
  const bool simple = sql == nullptr || (sql->hasGroupBy == 0 && sql->hasUnion == 0 && sql->hasIntersect == 0 &&
                                         sql->severalTables == 0);
  if (simple && ird != nullptr) {
    RtCritSecGuard guard(ird->recordLock);
    for (uint32_t i = 1; i < ird->recordCount() && !updatable; ++i) {
      auto* record = dynamic_cast<BaseIRDRecord*>(ird->recordAt(static_cast<int32_t>(i)));
      updatable = record != nullptr &&
                  (record->updatable == SQL_ATTR_WRITE || record->updatable == SQL_ATTR_READWRITE_UNKNOWN);
    }
  }
  if (updatable) return;
  if (hasSavedConcurrency == 0) {
    savedConcurrency = options.concurrency;
    hasSavedConcurrency = 1;
  }
  options.concurrency = SQL_CONCUR_READ_ONLY;
  raiseStateMsgWarning(RT_STATE_01S02, DRV_MSG_CONCURRENCY_READ_ONLY);
}
