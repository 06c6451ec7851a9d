// stmtsetpos: SQLSetPos and SQLBulkOperations (SQL_ADD).  The request is checked against the
// cursor's capability mask, offered to the driver (setPosNative), and otherwise carried out
// here: positioning and refreshing through the fetch layer, updating, deleting and adding through
// statements built on an internal statement of the connection.  An UPDATE or DELETE is written
// WHERE CURRENT OF this cursor, so the prepare core resolves it against this statement, natively
// or through the search-condition emulation (stmtposcond.cpp), which refuses to change anything
// but exactly the cursor's row.
//
// Row statuses are kept in the statement's own status array and copied to the application's.
// Rows whose entry in the row-operation array is SQL_ROW_IGNORE are left alone by every
// operation on the whole rowset.
#include <cstring>
#include <memory>

#include "framework/apiguard.h"
#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basesql.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "framework/stmtfetch.h"
#include "framework/stmtposemu.h"
#include "hxutilw/basediag.h"
#include "hxutilw/drvstr.h"
#include "hxutilw/wingetst.h"
#include "ram/ramalloc.h"

namespace {

constexpr uint16_t kStateHY107 = 97;
constexpr uint16_t kStateHY109 = 99;

// Native and emulated bit of each operation, and the bits of each lock type.
constexpr uint32_t kOperationBits[5][2] = {
    {0x8, 0x80000}, {0x4, 0x40000}, {0x1, 0x10000}, {0x2, 0x20000}, {0x10, 0x100000}};
// Indexed by lock type. SQL_LOCK_NO_CHANGE passes with either of its two bits, the other two types
// need their single bit. The tables have no entry for larger values, so a caller must range-check
// operation and lock type before indexing.
constexpr uint32_t kLockBits[3] = {0x20 | 0x200000, 0x80, 0x100};

// Tells the negative lengths that carry a meaning from those that are errors. Everything from
// SQL_LEN_DATA_AT_EXEC_OFFSET (-100) downwards counts as data at execution: -104 announces 4 bytes
// to come and is accepted, while -4 matches nothing here and makes runRowStatement raise HY090.
bool lengthIsMarker(SQLLEN length) {
  return length == SQL_NULL_DATA || length == SQL_NTS || length == SQL_DATA_AT_EXEC ||
         length <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

// Decides whether a cursor name can stand in SQL text without quotes: ASCII letters, underscores
// and, after the first character, digits. SQL_CUR1 passes; 1A, an empty name and a name with an
// accented letter do not.
bool plainIdentifier(const RtStringW& name) {
  if (name.length == 0) return false;
  for (uint32_t i = 0; i < name.length; ++i) {
    const char16_t c = name.text[i];
    const bool letter = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_';
    if (!letter && !(i > 0 && c >= u'0' && c <= u'9')) return false;
  }
  return true;
}

// Drops an internal statement as SQLFreeStmt(SQL_DROP) would.
void dropInternal(BaseStatement* statement) {
  // Also serves as the deleter of the unique_ptr in runRowStatement, so every early return there
  // ends in this reset followed by the delete.
  if (statement == nullptr) return;
  statement->resetStatement(1, 1);
  delete statement;
}

}  // namespace

/* ---- the API functions ---- */

SQLRETURN BaseStatement::setPos(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType) {
  // A refused entry still goes out through leaveApi, which also turns the result of the body into
  // the return code.
  if (enterApi(ApiSetPos) != 0) return leaveApi(SQL_ERROR);
  const SQLRETURN rc = fwGuarded([&]() -> SQLRETURN { return setPosBody(row, operation, lockType); });
  return leaveApi(rc);
}

SQLRETURN BaseStatement::bulkOperations(SQLUSMALLINT operation) {
  if (enterApi(ApiBulkOperations) != 0) return leaveApi(SQL_ERROR);
  const SQLRETURN rc = fwGuarded([&]() -> SQLRETURN { return bulkOperationsBody(operation); });
  return leaveApi(rc);
}

SQLULEN BaseStatement::setPosArraySize() {
  // With internal row statuses the row count is the statement's rowsetSize option; otherwise it is
  // the array size of the application's row descriptor. Either way 0 counts as 1, so callers can
  // use the result as a row count.
  if ((operationFlags & OpInternalRowStatus) != 0) return options.rowsetSize == 0 ? 1 : options.rowsetSize;
  SQLULEN size = 1;
  if (BaseDescriptor* ard = fetchLockArd(this)) {
    if (auto* app = dynamic_cast<BaseAppDescriptor*>(ard)) size = app->arraySize;
    // fetchLockArd hands the descriptor over with its record lock held, so the lock has to be left
    // here whether or not the cast succeeded.
    ard->recordLock.leave();
  }
  return size == 0 ? 1 : size;
}

SQLRETURN BaseStatement::setPosBody(SQLSETPOSIROW row, SQLUSMALLINT operation, SQLUSMALLINT lockType) {
  fwRegisterMessages();
  posRegisterMessages();
  const bool forwardOnly = options.cursorType == SQL_CURSOR_FORWARD_ONLY;
  // Every operation but SQL_ADD works on a fetched row, so the cursor must be inside the result:
  // rowsetStart 0 is before the first row and kFetchAfterEnd is past the last. A forward-only
  // cursor with an open result reports HY109 here, the other cases 24000.
  if (operation != SQL_ADD &&
      (state != StateExecutedWithResult || rowsetStart == 0 || rowsetStart == kFetchAfterEnd)) {
    raiseState(forwardOnly && state == StateExecutedWithResult ? kStateHY109 : static_cast<uint16_t>(RT_STATE_24000));
    return SQL_ERROR;
  }
  // Adding needs an open result but no current rowset, so it is allowed before the first fetch.
  if (operation == SQL_ADD && state != StateExecutedWithResult) {
    raiseState(RT_STATE_24000);
    return SQL_ERROR;
  }
  // Without a connection the mask is 0 and the test below refuses every operation. Later code
  // relies on that when it uses the connection without a null check.
  const uint32_t mask = connection != nullptr ? connection->getCursorAttributes(options.cursorType) : 0;
  // The range tests must come first, because the same condition then indexes both bit tables.
  // Either the native or the emulated bit of the operation is enough here; emulateSetPos chooses
  // between the two.
  if (operation > SQL_ADD || lockType > SQL_LOCK_UNLOCK ||
      (mask & (kOperationBits[operation][0] | kOperationBits[operation][1])) == 0 || (mask & kLockBits[lockType]) == 0) {
    raiseState(RT_STATE_HYC00);
    return SQL_ERROR;
  }
  if (operation == SQL_UPDATE || operation == SQL_DELETE || operation == SQL_ADD) {
    if (options.concurrency == SQL_CONCUR_READ_ONLY) {
      raiseState(RT_STATE_HY092);
      return SQL_ERROR;
    }
    if (resultOrigin == OriginCatalog) {
      raiseState(RT_STATE_HYC00);
      return SQL_ERROR;
    }
  }
  // The new values come from the bound columns, so with nothing bound there is nothing to write.
  // Whether a bound column is usable is found out later, in runRowStatement.
  if ((operation == SQL_ADD || operation == SQL_UPDATE) && highestBoundColumn == 0) {
    raiseState(FW_POS_STATE_21S02);
    return SQL_ERROR;
  }
  // Row 0 stands for the whole rowset, which cannot be a position.
  if (row == 0 && operation == SQL_POSITION) {
    raiseState(kStateHY109);
    return SQL_ERROR;
  }
  // Rows are numbered from 1 within the last rowset: after a fetch of 10 rows, 10 is accepted and
  // 11 raises HY107. SQL_ADD is exempt because its rows come from the application's buffers and
  // not from the rowset.
  if (operation != SQL_ADD && row > previousRowsetSize) {
    raiseState(kStateHY107);
    return SQL_ERROR;
  }
  // 0 means the driver did the work and 1 that it failed; any other value means it left the
  // request to the emulation below.
  const int native = setPosNative(row, operation, lockType);
  if (native == 0) return SQL_SUCCESS;
  if (native == 1) return SQL_ERROR;
  // The emulation does not update or delete a whole rowset of several rows. Row 0 gets past this
  // point for these two operations only when the array size is 1.
  if ((operation == SQL_UPDATE || operation == SQL_DELETE) && row == 0 && setPosArraySize() > 1) {
    raiseState(RT_STATE_HYC00);
    return SQL_ERROR;
  }
  // The request is kept in members because emulateSetPos reads it from there, including when it is
  // entered again after a data-at-execution value has arrived.
  setPosRow = row;
  setPosOperation = operation;
  setPosLock = lockType;
  return runSetPosEmulation();
}

SQLRETURN BaseStatement::bulkOperationsBody(SQLUSMALLINT operation) {
  fwRegisterMessages();
  posRegisterMessages();
  const uint32_t mask = connection != nullptr ? connection->getCursorAttributes(options.cursorType) : 0;
  // SQL_ADD is the only bulk operation carried out; any other raises HYC00 before the state of the
  // cursor is looked at.
  if (operation != SQL_ADD || (mask & (kOperationBits[SQL_ADD][0] | kOperationBits[SQL_ADD][1])) == 0) {
    raiseState(RT_STATE_HYC00);
    return SQL_ERROR;
  }
  if (state != StateExecutedWithResult) {
    raiseState(RT_STATE_24000);
    return SQL_ERROR;
  }
  if (options.concurrency == SQL_CONCUR_READ_ONLY) {
    raiseState(RT_STATE_HY092);
    return SQL_ERROR;
  }
  if (resultOrigin == OriginCatalog) {
    raiseState(RT_STATE_HYC00);
    return SQL_ERROR;
  }
  if (highestBoundColumn == 0) {
    raiseState(FW_POS_STATE_21S02);
    return SQL_ERROR;
  }
  // A bulk add is run as a SQL_ADD of row 0, meaning every row of the application's array. It goes
  // straight to the emulation without asking setPosNative, but the row loop still uses the
  // driver's add-row calls when only the native bit is set.
  setPosRow = 0;
  setPosOperation = SQL_ADD;
  setPosLock = SQL_LOCK_NO_CHANGE;
  return runSetPosEmulation();
}

SQLRETURN BaseStatement::runSetPosEmulation() {
  SQLUSMALLINT needData = 0;
  // The order of the tests matters: a failure wins over everything, then a pending asynchronous
  // operation, and only then the request for more data.
  if (emulateSetPos(0, &needData) != 0) return SQL_ERROR;
  if ((operationFlags & OpResume) != 0) return SQL_STILL_EXECUTING;
  if (needData != 0) return SQL_NEED_DATA;
  return SQL_SUCCESS;
}

/* ---- the emulation ---- */

int BaseStatement::emulateSetPos(SQLUSMALLINT, SQLUSMALLINT* needData) {
  SQLUSMALLINT ignored = 0;
  if (needData == nullptr) needData = &ignored;
  *needData = 0;
  const SQLUSMALLINT operation = setPosOperation;
  const SQLULEN row = setPosRow;
  const uint32_t mask = connection != nullptr ? connection->getCursorAttributes(options.cursorType) : 0;
  // True when an earlier call stopped in the middle of a row to wait for data. The members that
  // hold the progress of the loop must then survive, so the whole setup below is skipped.
  const bool resumed = (operationFlags & OpSetPosDataAtExec) != 0 && auxiliaryStatement != nullptr;
  const SQLULEN arraySize = setPosArraySize();

  if (!resumed) {
    operationFlags &= ~static_cast<uint32_t>(OpSetPosDataAtExec);
    // The statuses cover the row array; rows the last fetch did not reach stay "no row".
    if (fetchRowStatus == nullptr || fetchRowStatusCapacity < arraySize) {
      // Guards the multiplication in the allocation below, which could otherwise wrap to a block
      // smaller than the array.
      if (arraySize > SIZE_MAX / sizeof(SQLUSMALLINT)) {
        ramReportOutOfMemory();
        return 1;
      }
      // The old array is freed only after the copy, so a failed allocation leaves the known
      // statuses in place.
      auto* grown = static_cast<SQLUSMALLINT*>(ramAlloc(static_cast<size_t>(arraySize) * sizeof(SQLUSMALLINT)));
      if (grown == nullptr) return 1;
      for (SQLULEN k = 0; k < arraySize; ++k)
        grown[k] = fetchRowStatus != nullptr && k < fetchRowStatusCapacity ? fetchRowStatus[k] : SQL_ROW_NOROW;
      ramFree(fetchRowStatus);
      fetchRowStatus = grown;
      fetchRowStatusCapacity = arraySize;
    }
    if (pendingRowAction != 0 && applyPendingRowAction() != 0) return 1;
    if (prepareFetch() != 0) return 1;
    // SQL_ADD walks the application's whole row array, while the other operations stop at the rows
    // the last fetch asked for.
    SQLULEN count = operation == SQL_ADD ? arraySize : previousRowsetSize;
    if (count > fetchRowStatusCapacity) count = fetchRowStatusCapacity;
    // The loop runs from setPosIndex up to, but not including, setPosRowCount. Row 3 gives 2 and
    // 3, one pass for index 2; row 0 with 10 rows gives 0 and 10.
    setPosIndex = row == 0 ? 0 : row - 1;
    setPosRowCount = row == 0 ? count : row;
    setPosFailedRows = 0;
    if (operation == SQL_ADD || operation == SQL_UPDATE || operation == SQL_DELETE) {
      // The transaction has to be open before the first change, and it is started under the
      // connection's lock. A resumed call skips this because the first call already did it.
      RtCritSecGuard guard(connection->connectionLock);
      if (connection->ensureTransactionStarted() != 0) return 1;
    }
  }

  // The rows the application asked to leave alone.
  SQLUSMALLINT* rowOperations = nullptr;
  // The row-operation array is looked at only for a whole-rowset request; a row named explicitly
  // is worked on whatever its entry says. The pointer is copied under the descriptor's lock.
  if (row == 0) {
    if (BaseDescriptor* ard = fetchLockArd(this)) {
      rowOperations = ard->arrayStatusPtr;
      ard->recordLock.leave();
    }
  }
  RtErrorList* list = currentErrorList();
  const bool extendedFetch = (operationFlags & OpInternalRowStatus) != 0;
  const bool lockRows = (stateFlags & StForUpdate) != 0 || options.concurrency == SQL_CONCUR_LOCK;
  const bool retrieve = (options.flags & StatementOptions::FlagRetrieveData) != 0;
  // Ties new diagnostic records to fetchDiagRow, which the loop sets to the row in hand. Every
  // return below must first set the pointer back to null, or later records would carry a stale
  // row.
  diagnostics.rowSource = &fetchDiagRow;
  SQLULEN considered = 0;
  int singleRc = 0;

  // Records the failure of row i. The parameter before is the number of diagnostic records that
  // existed when the row began, and keepStatus leaves a status such as SQL_ROW_DELETED in place of
  // SQL_ROW_ERROR. For a single row it sets singleRc, which makes the callers leave the loop; for
  // a whole rowset the loop goes on to the next row.
  auto rowFailed = [&](SQLULEN i, uint32_t before, bool keepStatus) {
    if (!keepStatus) fetchRowStatus[i] = SQL_ROW_ERROR;
    ++setPosFailedRows;
    if (row != 0) {
      singleRc = 1;
      return;
    }
    // One failing row of many: its records become warnings, behind 01S01 in SQLExtendedFetch mode.
    if (list == nullptr) return;
    if (extendedFetch) {
      // With 2 records present before the row and 1 raised by it, 01S01 arrives as the fourth and
      // is moved to index 2, ahead of the row's own record. The loop below then marks indexes 2
      // and 3 as warnings and leaves those of earlier rows alone.
      raiseStateWarning(RT_STATE_01S01);
      list->moveNewestTo(before);
    }
    for (uint32_t k = before; k < list->recordCount(); ++k) list->recordAtIndex(k)->flags |= RtError::Warning;
  };

  // The index is a member and not a local so that a return for more data keeps the place: the next
  // call enters the loop at the same row.
  for (; setPosIndex < setPosRowCount; ++setPosIndex) {
    const SQLULEN i = setPosIndex;
    fetchDiagRow = static_cast<uint32_t>(i);
    const uint32_t before = list != nullptr ? list->recordCount() : 0;
    int rc = 0;
    int affected = 0;
    SQLUSMALLINT more = 0;
    // Only the first pass of a resumed call comes here. auxiliaryStatement is cleared once the row
    // is finished, so the rows after it take the normal path.
    if (resumed && i == setPosIndex && auxiliaryStatement != nullptr) {
      // A data-at-execution value of this row's statement arrived: its execution goes on.
      BaseStatement* internal = auxiliaryStatement;
      rc = internal->executeCore(internal->dataAtExecNumber, &more, 0);
      if (rc == 0 && more != 0) {
        // Yet another value is wanted. The internal statement stays in auxiliaryStatement and the
        // flag stays set, so the next call comes back to this branch.
        dataAtExecNumber = internal->dataAtExecNumber;
        *needData = 1;
        diagnostics.rowSource = nullptr;
        return 0;
      }
      affected = rc == 0 && internal->affectedRowCount != 0 ? 1 : 0;
      if (operation != SQL_ADD) affectedRowCount = internal->affectedRowCount;
      // The pointer and the flag are cleared before the statement is dropped, so nothing refers to
      // it afterwards. The state goes back from StateNeedData, set by runRowStatement, whether the
      // row succeeded or not.
      auxiliaryStatement = nullptr;
      operationFlags &= ~static_cast<uint32_t>(OpSetPosDataAtExec);
      dropInternal(internal);
      state = StateExecutedWithResult;
      ++considered;
      if (rc != 0) {
        rowFailed(i, before, false);
        if (singleRc != 0) break;
        continue;
      }
      if (operation == SQL_ADD) fetchRowStatus[i] = SQL_ROW_ADDED;
      else if (affected != 0) fetchRowStatus[i] = operation == SQL_UPDATE ? SQL_ROW_UPDATED : SQL_ROW_DELETED;
      continue;
    }
    // An ignored row is not counted in considered, so it has no part in deciding whether the whole
    // call failed.
    if (rowOperations != nullptr && rowOperations[i] == SQL_ROW_IGNORE) continue;
    ++considered;

    if (operation != SQL_ADD) {
      if (pendingRowAction != 0 && !(operation == SQL_REFRESH && row == 0)) applyPendingRowAction();
      const SQLUSMALLINT known = fetchRowStatus[i];
      // These rows cannot be worked on. Positioning, refreshing and whole-rowset requests pass
      // over them and take back the count; an update or delete of exactly this row is an error
      // that keeps the known status. The break needs no test because row is not 0 there.
      if (known == SQL_ROW_DELETED || known == SQL_ROW_NOROW || known == SQL_ROW_ERROR) {
        if (operation == SQL_POSITION || operation == SQL_REFRESH || row == 0) {
          --considered;
          continue;
        }
        raiseState(kStateHY109);
        rowFailed(i, before, true);
        break;
      }
      // The row is read with a lock when the statement is for update or its concurrency is
      // SQL_CONCUR_LOCK, but never during a refresh of the whole rowset.
      const int forUpdate = !(operation == SQL_REFRESH && row == 0) && lockRows ? 1 : 0;
      rowIndex = i;
      positionedOnRow = true;
      SQLUSMALLINT status = SQL_ROW_SUCCESS;
      // rowsetStart is the 1-based number of the rowset's first row: with a rowset starting at row
      // 11, index 2 reads row 13. The cursor is set on the row first, since an emulated update or
      // delete names its row through this cursor.
      if (fetchAbsoluteRowChecked(static_cast<SQLLEN>(rowsetStart + i), &status, forUpdate) != 0) {
        rowFailed(i, before, false);
        if (singleRc != 0) break;
        continue;
      }
      if (status == SQL_ROW_DELETED || status == SQL_ROW_NOROW) {
        // A row someone else deleted reads as deleted; only a change of it is an error.
        fetchRowStatus[i] = status;
        if (operation == SQL_REFRESH || operation == SQL_POSITION) continue;
        // The status stored just above is kept, so the application sees a deleted or absent row
        // and not SQL_ROW_ERROR.
        raiseState(kStateHY109);
        rowFailed(i, before, true);
        if (singleRc != 0) break;
        continue;
      }
      if (operation == SQL_REFRESH) {
        // SQL_ROW_SUCCESS_WITH_INFO is stored as plain success, other statuses as they came. The
        // bound buffers are refilled only when data retrieval is on.
        fetchRowStatus[i] = status == SQL_ROW_SUCCESS_WITH_INFO ? SQL_ROW_SUCCESS : status;
        if (retrieve && transferBoundColumns(i) != 0) {
          rowFailed(i, before, false);
          if (singleRc != 0) break;
        }
        continue;
      }
    }

    // The native row operations take the bound values of row i column by column.
    auto putBoundColumnsNative = [this](SQLULEN setRow) {
      for (SQLUSMALLINT c = 1; c <= highestBoundColumn; ++c) {
        BoundColumn b;
        if (!boundColumnAt(c, setRow, &b) || !b.addressable) continue;
        // A null indicator is considered before the length, because the two pointers may be
        // different; with neither present the value is taken as zero-terminated. A column marked
        // SQL_COLUMN_IGNORE is not passed to the driver at all.
        SQLLEN length = b.indicatorPtr != nullptr && *b.indicatorPtr == SQL_NULL_DATA ? SQL_NULL_DATA
                        : b.octetLengthPtr != nullptr                                 ? *b.octetLengthPtr
                                                                                      : SQL_NTS;
        if (length == SQL_COLUMN_IGNORE) continue;
        if (putRowColumnNative(c, b.data, length) != 0) return 1;
      }
      return 0;
    };
    switch (operation) {
      case SQL_POSITION:
      case SQL_REFRESH: break;
      case SQL_UPDATE:
        // The emulated bit decides: when both bits are set the emulation is used, and the driver's
        // row calls run only if that bit is missing. SQL_DELETE and SQL_ADD below choose the same
        // way.
        if ((mask & kOperationBits[SQL_UPDATE][1]) != 0) {
          rc = emulateUpdateDelete(i, &more, &affected);
        } else {
          // The driver counts rows from 1, so index 0 is passed as 1. A failure at any of the
          // three steps ends in abortSetPosNative.
          rc = beginUpdateRowNative(static_cast<SQLSETPOSIROW>(i + 1));
          if (rc == 0) rc = putBoundColumnsNative(i);
          if (rc == 0) rc = endUpdateRowNative();
          if (rc != 0) abortSetPosNative();
          affected = rc == 0 ? 1 : 0;
        }
        // The status changes only when the row is finished and was really changed. If data is
        // still wanted, the resumed pass at the top of the loop sets it instead.
        if (rc == 0 && more == 0 && affected != 0) fetchRowStatus[i] = SQL_ROW_UPDATED;
        break;
      case SQL_DELETE:
        if ((mask & kOperationBits[SQL_DELETE][1]) != 0) {
          rc = emulateUpdateDelete(i, &more, &affected);
        } else {
          rc = deleteRowNative(static_cast<SQLSETPOSIROW>(i + 1));
          affected = rc == 0 ? 1 : 0;
        }
        if (rc == 0 && more == 0 && affected != 0) fetchRowStatus[i] = SQL_ROW_DELETED;
        break;
      case SQL_ADD:
        if ((mask & kOperationBits[SQL_ADD][1]) != 0) {
          rc = emulateAdd(i, &more);
        } else {
          rc = beginAddRowNative();
          if (rc == 0) rc = putBoundColumnsNative(i);
          if (rc == 0) rc = endAddRowNative();
          if (rc != 0) abortSetPosNative();
        }
        if (rc == 0 && more == 0) fetchRowStatus[i] = SQL_ROW_ADDED;
        break;
      default: break;
    }
    // Returning from inside the loop leaves setPosIndex on this row, whose statement is waiting in
    // auxiliaryStatement. Statuses are not yet copied to the application; that happens when a
    // later call gets to the end of the loop.
    if (rc == 0 && more != 0) {
      *needData = 1;
      diagnostics.rowSource = nullptr;
      return 0;
    }
    if (rc != 0) {
      rowFailed(i, before, false);
      if (singleRc != 0) break;
    }
  }
  diagnostics.rowSource = nullptr;

  // The application's status array gets what the rows became.
  const SQLULEN first = row == 0 ? 0 : row - 1;
  // For row 3 only index 2 is copied; for row 0 everything from index 0 is, including the
  // unchanged statuses of ignored rows.
  for (SQLULEN k = first; k < setPosRowCount && k < fetchRowStatusCapacity; ++k) setRowStatus(k, fetchRowStatus[k]);
  // The cursor stays on the row worked on last (the asked row, or the last row of the rowset).
  if (operation != SQL_ADD && setPosRowCount > 0) {
    rowIndex = setPosRowCount - 1;
    positionedOnRow = true;
  }
  if (row != 0) return singleRc;
  // A whole-rowset call fails only if no row came through: 5 rows considered with 2 failures
  // return 0 and leave warnings, 5 with 5 return 1. If every row was ignored or passed over the
  // result is 0.
  return considered > 0 && setPosFailedRows >= considered ? 1 : 0;
}

// The count is dropped, so emulated adds leave affectedRowCount as it was.
int BaseStatement::emulateAdd(SQLULEN row, SQLUSMALLINT* needData) {
  SQLLEN affected = 0;
  return runRowStatement(row, true, needData, &affected);
}

int BaseStatement::emulateUpdateDelete(SQLULEN row, SQLUSMALLINT* needData, int* affected) {
  SQLLEN count = 0;
  *affected = 0;
  const int rc = runRowStatement(row, false, needData, &count);
  // While data is still wanted the count is not known yet; the resumed pass in emulateSetPos
  // stores it then.
  if (rc == 0 && *needData == 0) {
    affectedRowCount = count;
    *affected = count != 0 ? 1 : 0;
  }
  return rc;
}

// Carries out one row's change as an SQL statement of its own. It takes the table from the text of
// this statement's query, lists the usable bound columns, binds them as parameters of an internal
// statement, and prepares and executes that. A return of 0 with *needData set means the execution
// is suspended, not finished.
int BaseStatement::runRowStatement(SQLULEN row, bool add, SQLUSMALLINT* needData, SQLLEN* affected) {
  *needData = 0;
  *affected = 0;
  const bool update = !add && setPosOperation == SQL_UPDATE;
  RtStringW table;
  if (posTableName(reinterpret_cast<const char16_t*>(savedText), savedText != nullptr ? static_cast<uint32_t>(savedTextLength) : 0,
                   u"FROM", table) != 0)
    return 1;
  // An empty name means that no table to change could be taken from the query. Both cases raise
  // HY000, but only a name that is too long gets the extra note.
  if (table.length == 0 || table.length > kPosMaxTableName) {
    RtError* e = raiseState(RT_STATE_HY000);
    if (e != nullptr && table.length > 0) {
      char16_t note[RT_RESOURCE_STRING_UNITS];
      winLoadDriverString(note, RT_RESOURCE_STRING_UNITS, add ? FW_MSG_SETPOS_TABLE_ADD : FW_MSG_SETPOS_TABLE_OP);
      e->appendText(note);
    }
    return 1;
  }
  uint16_t quote = 0;
  if (connection->getInfoU16(SQL_IDENTIFIER_QUOTE_CHAR, &quote) != 0) return 1;

  BaseStatement* made = connection->createStatement();
  if (made == nullptr) return 1;
  // Owns the internal statement from here on, so that each failing return below drops it.
  // Ownership is given up only when execution has to wait for data.
  std::unique_ptr<BaseStatement, void (*)(BaseStatement*)> internal(made, dropInternal);
  // A factory that initialises its statements (the driver's) has made the descriptors already.
  if (internal->ird == nullptr && internal->init() != 0) return 1;

  // The column list: bound, named, updatable columns of the row, not ignored.
  RtStringW names;
  // Numbers the parameters, which differ from the column numbers as soon as one is skipped: with
  // columns 1 and 3 usable, column 3 becomes parameter 2.
  uint16_t listed = 0;
  if (add || update) {
    for (SQLUSMALLINT c = 1; c <= highestBoundColumn; ++c) {
      BoundColumn b;
      if (!boundColumnAt(c, row, &b) || !b.addressable) continue;
      RtStringW name;
      SQLSMALLINT sqlType = 0;
      SQLULEN length = 0;
      SQLSMALLINT precision = 0;
      SQLSMALLINT scale = 0;
      {
        if (ird == nullptr) break;
        // The lock covers only the reading of this record. The name is copied because it belongs
        // to the record and is needed after the lock is left.
        RtCritSecGuard guard(ird->recordLock);
        auto* column = dynamic_cast<BaseIRDRecord*>(ird->recordAt(c));
        // Read-only columns and columns without a base name, such as expressions, are left out
        // silently; the row is still written with the rest.
        if (column == nullptr || column->updatable == SQL_ATTR_READONLY) continue;
        const RtStringW* columnName = column->getBaseColumnName();
        if (columnName == nullptr || columnName->length == 0) continue;
        if (name.assign(columnName->text, columnName->length) != 0) return 1;
        sqlType = column->type;
        length = column->length;
        precision = column->precision;
        scale = column->scale;
      }
      SQLLEN valueLength = SQL_NTS;
      if (b.indicatorPtr != nullptr && *b.indicatorPtr == SQL_NULL_DATA) {
        valueLength = SQL_NULL_DATA;
      } else if (b.octetLengthPtr != nullptr) {
        valueLength = *b.octetLengthPtr;
      }
      if (valueLength == SQL_COLUMN_IGNORE) continue;
      // SQL_COLUMN_IGNORE has to be sorted out before this test, since it is negative and not one
      // of the accepted markers.
      if (valueLength < 0 && !lengthIsMarker(valueLength)) {
        raiseState(RT_STATE_HY090);
        return 1;
      }
      if (listed > 0 && names.appendChar(u',') != 0) return 1;
      if (posAppendName(names, name.text, name.length, static_cast<char16_t>(quote)) != 0) return 1;
      // Columns A and B give A=?,B=? for an update and A,B for an add, quoting aside.
      if (update && names.append(u"=?", 2) != 0) return 1;
      ++listed;
      if (internal->ensureDescRecords(listed, RecParams) != 0) return 1;
      {
        RtCritSecGuard guard(internal->implicitApd->recordLock);
        auto* app = dynamic_cast<AppDescRecord*>(internal->implicitApd->recordAt(listed));
        if (app == nullptr) {
          raiseState(RT_STATE_HY000);
          return 1;
        }
        // The parameter points straight at the application's buffers for this row and no value is
        // copied. Null, length and data-at-execution markers therefore reach the internal
        // statement's execution as the application set them.
        app->conciseType = b.cType;
        app->type = b.cType;
        app->dataPtr = b.data;
        app->octetLength = b.capacity;
        app->octetLengthPtr = b.octetLengthPtr;
        app->indicatorPtr = b.indicatorPtr;
      }
      RtCritSecGuard guard(internal->ipd->recordLock);
      auto* param = dynamic_cast<BaseIPDRecord*>(internal->ipd->recordAt(listed));
      if (param == nullptr) {
        raiseState(RT_STATE_HY000);
        return 1;
      }
      // The parameter is described with the type and size of the result column it will be written
      // to.
      param->type = sqlType;
      param->length = length;
      param->precision = precision;
      param->scale = scale;
      param->paramType = SQL_PARAM_INPUT;
      param->effectiveParamType = SQL_PARAM_INPUT;
      param->paramPrecision = precision;
      param->paramScale = scale;
    }
    // Columns are bound, but each was read-only, unnamed, ignored or without an address, so there
    // is no list to write.
    if (listed == 0) {
      raiseState(FW_POS_STATE_21S02);
      return 1;
    }
  }

  RtStringW text;
  // Table T with columns A and B gives INSERT INTO T(A,B)values(?,?), with one marker for each
  // listed column.
  if (add) {
    if (text.appendZ(u"INSERT INTO ") != 0 || text.append(table.text, table.length) != 0 || text.appendChar(u'(') != 0 ||
        text.append(names.text, names.length) != 0 || text.appendZ(u")values(") != 0)
      return 1;
    for (uint16_t k = 0; k < listed; ++k)
      if (text.append(k == 0 ? u"?" : u",?", k == 0 ? 1 : 2) != 0) return 1;
    if (text.appendChar(u')') != 0) return 1;
  } else {
    // Gives UPDATE T SET A=?,B=? WHERE CURRENT OF the cursor, or DELETE FROM T WHERE CURRENT OF
    // it. The statement needs a cursor name, so one is generated if the application never set any.
    if ((update ? text.appendZ(u"UPDATE ") : text.appendZ(u"DELETE FROM ")) != 0 ||
        text.append(table.text, table.length) != 0)
      return 1;
    if (update && (text.appendZ(u" SET ") != 0 || text.append(names.text, names.length) != 0)) return 1;
    if (text.appendZ(u" WHERE CURRENT OF ") != 0) return 1;
    if (!hasCursorName && generateDefaultCursorName() != 0) return 1;
    RtStringW name;
    if (name.assign(cursorName.text, cursorName.length) != 0) return 1;
    // A connection that reports 0 or a space has no quote character; the backquote then encloses a
    // cursor name that is not a plain identifier.
    const char16_t nameQuote = quote != 0 && quote != u' ' ? static_cast<char16_t>(quote) : u'`';
    if ((plainIdentifier(name) ? text.append(name.text, name.length) : posAppendName(text, name.text, name.length, nameQuote)) !=
        0)
      return 1;
  }

  BaseSqlW sql(text.text, static_cast<SQLINTEGER>(text.length));
  internal->resultOrigin = OriginPrepared;
  int rc = 0;
  if (add) {
    rc = internal->doPrepare(&sql);
  } else {
    // For the length of the prepare this cursor counts as one for update, so that the internal
    // statement's WHERE CURRENT OF accepts it.
    const uint32_t traits = cursorTraits.load(std::memory_order_acquire);
    cursorTraits.store(traits | CursorForUpdate, std::memory_order_release);
    rc = internal->doPrepare(&sql);
    // Put back before rc is looked at, so a failed prepare does not leave the cursor marked for
    // update.
    cursorTraits.store(traits, std::memory_order_release);
  }
  if (rc != 0) return 1;
  SQLUSMALLINT more = 0;
  if (internal->executeCore(0, &more, 0) != 0) return 1;
  if (more != 0) {
    // The application gives a value piece by piece; SQLParamData goes on through this statement.
    auxiliaryStatement = internal.release();
    // The flag and the pointer together are what emulateSetPos tests to recognise a resumed call,
    // so they must be set together.
    operationFlags |= OpSetPosDataAtExec;
    dataAtExecNumber = auxiliaryStatement->dataAtExecNumber;
    state = StateNeedData;
    *needData = 1;
    return 0;
  }
  *affected = internal->affectedRowCount;
  return 0;
}
