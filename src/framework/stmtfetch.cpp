/*
** stmtfetch: SQLFetch, SQLFetchScroll and SQLExtendedFetch over one fetch core.  The core turns
** an orientation and offset into the absolute number of the rowset's first row, fetches each row
** of the rowset through the driver's forward or absolute row hook, moves the bound columns
** (stmtbindcol.cpp) and keeps the statement's row statuses, which reach the application's status
** array once the rowset is complete.  The last-row search that scrollable orientations need
** (LAST, PRIOR from after the end, negative ABSOLUTE) counts the rows with absolute fetches.
**
** Rows of one rowset that fail do not fail the call unless every row failed: their records are
** made warnings (the first error record of the first failing row kept while no row succeeded),
** and SQLExtendedFetch puts 01S01 in front of a row whose records are all conversion errors.
**
** Asynchronous execution is never enabled, so the core needs no resume state of its own.
*/
#include "framework/stmtfetch.h"

#include <limits>

#include "framework/apiguard.h"
#include "framework/basedsc.h"
#include "framework/baseenv.h"
#include "framework/basestmt.h"
#include "framework/fwmsg.h"
#include "hxutilw/basediag.h"
#include "hxutilw/drvstr.h"
#include "hxutilw/rterror.h"
#include "ram/ramalloc.h"

namespace {

using namespace fetchdiag;

bool isOdbc2(const BaseConnection* connection) {
  return connection != nullptr && connection->environment != nullptr && connection->environment->odbc2();
}

// The SQLSTATEs of a value that could not be converted: a row that fails only with these still
// counts as fetched for SQLExtendedFetch.
bool isConversionState(const char16_t state[6]) {
  static const char16_t* const kStates[] = {u"22002", u"22003", u"22006", u"22007", u"22008",
                                            u"22011", u"22012", u"22015", u"22018"};
  for (const char16_t* s : kStates) {
    bool same = true;
    for (int i = 0; i < 5 && same; ++i) same = s[i] == state[i];
    if (same) return true;
  }
  return false;
}

bool onlyConversionErrors(RtErrorList* list, uint32_t first) {
  bool any = false;
  for (uint32_t i = first; i < list->recordCount(); ++i) {
    auto* record = dynamic_cast<BaseError*>(list->recordAtIndex(i));
    if (record == nullptr) return false;
    char16_t state[6];
    record->sqlState(state);
    if (!isConversionState(state)) return false;
    any = true;
  }
  return any;
}

void demoteFrom(RtErrorList* list, uint32_t first) {
  for (uint32_t i = first; i < list->recordCount(); ++i) list->recordAtIndex(i)->flags |= RtError::Warning;
}

constexpr uint32_t kCursorEmulatesBookmarks = 0x400000;

// a + b held to the ends of SQLLEN: an offset beyond them lies beyond the result either way.
SQLLEN saturatingAdd(SQLLEN a, SQLLEN b) {
  SQLLEN sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<SQLLEN>::max() : std::numeric_limits<SQLLEN>::min();
}

}  // namespace

/* ---- the API functions ---- */

namespace {

// The ARD's array size and the IRD's rows-fetched pointer, read under their locks (an explicit
// ARD may be changed or freed by another thread meanwhile).
void readArrayHeader(BaseStatement* statement, SQLULEN* arraySize, SQLULEN** rowsFetched) {
  *arraySize = 1;
  *rowsFetched = nullptr;
  if (BaseDescriptor* ard = fetchLockArd(statement)) {
    if (auto* app = dynamic_cast<BaseAppDescriptor*>(ard)) *arraySize = app->arraySize;
    ard->recordLock.leave();
  }
  if (auto* ird = dynamic_cast<BaseImplDescriptor*>(statement->ird)) {
    RtCritSecGuard guard(ird->recordLock);
    *rowsFetched = ird->rowsProcessedPtr;
  }
  if (*arraySize == 0) *arraySize = 1;
}

}  // namespace

SQLRETURN BaseStatement::fetchApi(uint16_t id, SQLSMALLINT orientation, SQLLEN offset, SQLULEN rowCount, int mode,
                                  SQLULEN* rowsFetched, SQLUSMALLINT* rowStatus) {
  if (enterApi(id) != 0) return leaveApi(SQL_ERROR);
  fwRegisterMessages();
  if (mode == 3) {
    // The application's array of this call takes the place of the IRD's.
    internalRowStatus = rowStatus;
    operationFlags |= OpInternalRowStatus;
    rowCount = options.rowsetSize == 0 ? 1 : options.rowsetSize;
  } else {
    // SQLFetch and SQLFetchScroll report through the IRD and the application's status array.
    operationFlags &= ~OpInternalRowStatus;
    internalRowStatus = nullptr;
    readArrayHeader(this, &rowCount, &rowsFetched);
  }
  int noData = 0;
  const int rc = fetchRowset(orientation, offset, rowCount, mode, rowsFetched, &noData);
  diagnostics.rowSource = nullptr;
  diagnostics.columnSource = nullptr;
  if (rc != 0) return leaveApi(SQL_ERROR);
  return leaveApi(noData != 0 ? SQL_NO_DATA : SQL_SUCCESS);
}

SQLRETURN BaseStatement::fetch() {
  return fwGuarded([&]() -> SQLRETURN { return fetchApi(SQL_API_SQLFETCH, SQL_FETCH_NEXT, 0, 1, 1, nullptr, nullptr); });
}

SQLRETURN BaseStatement::fetchScroll(SQLSMALLINT orientation, SQLLEN offset) {
  return fwGuarded(
      [&]() -> SQLRETURN { return fetchApi(SQL_API_SQLFETCHSCROLL, orientation, offset, 1, 2, nullptr, nullptr); });
}

SQLRETURN BaseStatement::extendedFetch(SQLUSMALLINT orientation, SQLLEN offset, SQLULEN* rowCount,
                                       SQLUSMALLINT* rowStatus) {
  return fwGuarded([&]() -> SQLRETURN {
    return fetchApi(SQL_API_SQLEXTENDEDFETCH, static_cast<SQLSMALLINT>(orientation), offset, 1, 3, rowCount,
                    rowStatus);
  });
}

/* ---- the fetch core ---- */

void BaseStatement::setRowStatusAt(SQLULEN index, SQLUSMALLINT status) {
  if (fetchRowStatus != nullptr && index < fetchRowStatusCapacity) fetchRowStatus[index] = status;
}

int BaseStatement::computeRowsetStart(SQLSMALLINT orientation, SQLLEN offset, SQLULEN r, int mode, SQLULEN* start,
                                      int* noData) {
  const SQLULEN s = rowsetStart;
  const SQLLEN rows = static_cast<SQLLEN>(r);
  SQLLEN n = 0;
  auto total = [&]() -> int {
    SQLLEN count = 0;
    if (getResultRowCount(&count) != 0) return 1;
    n = count < 0 ? 0 : count;
    return 0;
  };
  // The general rule of a step d from the current start.  Unset: clamp below 1.
  SQLLEN computed = 0;
  bool computedSet = false;
  auto step = [&](SQLLEN d) -> int {
    if (s == 0) {
      if (d < 1) {
        *noData = 1;
        return 0;
      }
      computed = d;
    } else if (s == kFetchAfterEnd) {
      if (d >= 0) {
        *noData = 1;
        return 0;
      }
      if (total() != 0) return 1;
      computed = saturatingAdd(n, 1 + d);
    } else {
      computed = saturatingAdd(static_cast<SQLLEN>(s), d);
    }
    computedSet = true;
    return 0;
  };
  *noData = 0;
  *start = s;
  switch (orientation) {
    case SQL_FETCH_NEXT:
      if (s == 0) {
        computed = 1;
        computedSet = true;
      } else if (step(static_cast<SQLLEN>(previousRowsetSize)) != 0) {
        return 1;
      }
      break;
    case SQL_FETCH_FIRST:
      computed = 1;
      computedSet = true;
      break;
    case SQL_FETCH_LAST:
      if (total() != 0) return 1;
      computed = saturatingAdd(n, 1 - rows);
      if (computed < 1) computed = 1;  // a result shorter than the rowset: no warning
      computedSet = true;
      break;
    case SQL_FETCH_PRIOR:
      if (s == kFetchAfterEnd) {
        if (total() != 0) return 1;
        computed = saturatingAdd(n, 1 - rows);
        computedSet = true;
      } else {
        if (s == 1) {
          *start = 0;
          *noData = 1;
          return 0;
        }
        if (step(-rows) != 0) return 1;
      }
      break;
    case SQL_FETCH_ABSOLUTE:
      if (offset == 0) {
        *start = 0;
        *noData = 1;
        return 0;
      }
      if (offset > 0) {
        computed = offset;
      } else {
        if (total() != 0) return 1;
        if (offset < -n) {
          *start = 0;
          *noData = 1;
          return 0;
        }
        computed = saturatingAdd(n, 1 + offset);
      }
      computedSet = true;
      break;
    case SQL_FETCH_RELATIVE:
      if (s != 0 && s != kFetchAfterEnd && saturatingAdd(static_cast<SQLLEN>(s), offset) < 1 && offset < -rows) {
        *start = 0;
        *noData = 1;
        return 0;
      }
      if (step(offset) != 0) return 1;
      break;
    case SQL_FETCH_BOOKMARK: {
      if (options.getOption(SQL_ATTR_USE_BOOKMARKS) == SQL_UB_OFF) {
        raiseState(kStateHY106);
        return 1;
      }
      if (connection == nullptr || (connection->getCursorAttributes(options.cursorType) & kCursorEmulatesBookmarks) == 0)
        break;  // the driver's own bookmarks: its beforeFetchScroll positions
      SQLLEN bookmark = 0;
      if (mode == 2) {
        const auto* pointer = reinterpret_cast<const SQLLEN*>(options.getOption(SQL_ATTR_FETCH_BOOKMARK_PTR));
        if (pointer == nullptr) {
          raiseState(kStateHY111);
          return 1;
        }
        bookmark = *pointer;  // bookmarks are 8 bytes here
      }
      computed = saturatingAdd(bookmark, offset);
      if (computed < 1) {
        *start = 0;
        *noData = 1;
        return 0;
      }
      computedSet = true;
      break;
    }
    default:
      break;
  }
  if (*noData != 0) return 0;
  if (!computedSet) return 0;
  if (computed < 1) {
    computed = 1;
    raiseStateWarning(kState01S06);
  }
  *start = static_cast<SQLULEN>(computed);
  return 0;
}

int BaseStatement::fetchRowset(SQLSMALLINT orientation, SQLLEN offset, SQLULEN r, int mode, SQLULEN* rowsFetched,
                               int* noData) {
  fwRegisterMessages();
  *noData = 0;
  if (r == 0) r = 1;
  if (prepareFetch() != 0) return 1;
  if (mode == 1 && rowsetStart == kFetchAfterEnd) {
    if (rowsFetched != nullptr) *rowsFetched = 0;
    *noData = 1;
    return 0;
  }
  const bool forwardOnly = options.cursorType == SQL_CURSOR_FORWARD_ONLY;
  if (options.cursorType == SQL_CURSOR_KEYSET_DRIVEN) {
    const SQLULEN keyset = options.getOption(SQL_ATTR_KEYSET_SIZE);
    if (keyset != 0 && keyset < r) {
      raiseState(kStateHY107);
      return 1;
    }
  }
  if (forwardOnly && orientation != SQL_FETCH_NEXT) {
    raiseStateMsg(kStateHY106, kMsgForwardOnlyFetch);
    return 1;
  }
  // A rowset size put straight into the ARD is held to the limit SQL_ATTR_ROW_ARRAY_SIZE has,
  // before the statuses of that many rows cost memory.
  SQLULEN rowLimit = 0;
  if (connection != nullptr && connection->getStatementAttrLimit(SQL_ATTR_ROW_ARRAY_SIZE, &rowLimit) && rowLimit != 0 &&
      r > rowLimit) {
    raiseState(RT_STATE_HY001);
    return 1;
  }
  if ((options.flags & StatementOptions::FlagRetrieveData) != 0 && checkBoundExtents(r) != 0) return 1;
  // The statement's own statuses of the rowset: a new array only when the old one is too small,
  // made before the old one goes.
  if (fetchRowStatus != nullptr && pendingRowAction != 0 && applyPendingRowAction() != 0) return 1;
  if (fetchRowStatus == nullptr || fetchRowStatusCapacity < r) {
    if (r > SIZE_MAX / sizeof(SQLUSMALLINT)) {
      ramReportOutOfMemory();
      return 1;
    }
    auto* grown = static_cast<SQLUSMALLINT*>(ramAlloc(static_cast<size_t>(r) * sizeof(SQLUSMALLINT)));
    if (grown == nullptr) return 1;
    ramFree(fetchRowStatus);
    fetchRowStatus = grown;
    fetchRowStatusCapacity = r;
  }
  rowsetRowCount = r;
  for (SQLULEN k = 0; k < r; ++k) fetchRowStatus[k] = SQL_ROW_NOROW;
  if (beforeFetchScroll(orientation, offset) != 0) return 1;

  SQLULEN start = 0;
  int leaves = 0;
  if (computeRowsetStart(orientation, offset, r, mode, &start, &leaves) != 0) return 1;
  previousRowsetSize = r;
  if (leaves != 0) {
    rowsetStart = start;
    rowIndex = 0;
    positionedOnRow = false;
    if (rowsFetched != nullptr) *rowsFetched = 0;
    *noData = 1;
    return 0;
  }

  const bool lockRows = (stateFlags & StForUpdate) != 0 || options.concurrency == SQL_CONCUR_LOCK;
  const bool retrieve = (options.flags & StatementOptions::FlagRetrieveData) != 0;
  const bool odbc2 = isOdbc2(connection);
  RtErrorList* list = currentErrorList();
  const uint32_t loopFirst = list != nullptr ? list->recordCount() : 0;
  rowsetStart = start;
  positionedOnRow = false;
  diagnostics.rowSource = &fetchDiagRow;
  SQLULEN i = 0;
  SQLULEN failedRows = 0;
  bool errorKept = false;  // the first error record of the first failing row stays an error
  bool hookFailed = false;
  for (; i < r; ++i) {
    rowIndex = i;
    fetchDiagRow = static_cast<uint32_t>(i);
    const uint32_t before = list != nullptr ? list->recordCount() : 0;
    SQLUSMALLINT status = SQL_ROW_SUCCESS;
    bool rowFailed = false;
    if (forwardOnly) {
      int atEnd = 0;
      if (fetchNextRowChecked(&atEnd) != 0) {
        hookFailed = true;
      } else if (atEnd != 0) {
        break;
      }
    } else {
      const int forUpdate = r < 2 && lockRows ? 1 : 0;
      if (fetchAbsoluteRowChecked(static_cast<SQLLEN>(start + i), &status, forUpdate) != 0) {
        hookFailed = true;
      } else if (status == SQL_ROW_NOROW) {
        break;
      }
    }
    if (hookFailed) {
      rowFailed = true;
    } else if (retrieve && status != SQL_ROW_DELETED && transferBoundColumns(i) != 0) {
      rowFailed = true;
    }
    const uint32_t after = list != nullptr ? list->recordCount() : 0;
    if (!odbc2 && after > before) status = SQL_ROW_SUCCESS_WITH_INFO;
    if (rowFailed) {
      bool counts = true;
      if (mode == 3 && !hookFailed && list != nullptr && onlyConversionErrors(list, before)) {
        raiseStateWarning(RT_STATE_01S01);
        list->moveNewestTo(before);
        list->demoteAfter(before);
        counts = false;
      } else if (mode != 3 && list != nullptr) {
        for (uint32_t k = before; k < list->recordCount(); ++k) {
          RtError* record = list->recordAtIndex(k);
          if (!record->isWarning() && !errorKept) {
            errorKept = true;
            continue;
          }
          record->flags |= RtError::Warning;
        }
      }
      status = SQL_ROW_ERROR;
      if (counts) ++failedRows;
    }
    fetchRowStatus[i] = status;
    if (hookFailed) {
      ++i;
      break;
    }
  }
  diagnostics.rowSource = nullptr;
  // Some row came through: the call succeeds, so no record of the rowset stays an error.
  if (i > failedRows && list != nullptr) demoteFrom(list, loopFirst);
  for (SQLULEN k = i; k < r; ++k) fetchRowStatus[k] = SQL_ROW_NOROW;
  if (rowsFetched != nullptr) *rowsFetched = i;
  if (i == 0) {
    rowsetStart = kFetchAfterEnd;
    rowIndex = 0;
    *noData = 1;
    return 0;
  }
  for (SQLULEN k = 0; k < r; ++k) setRowStatus(k, fetchRowStatus[k]);
  rowIndex = 0;
  positionedOnRow = true;
  if (!forwardOnly && r > 1) {
    SQLUSMALLINT status = SQL_ROW_SUCCESS;
    if (fetchAbsoluteRowChecked(static_cast<SQLLEN>(start), &status, lockRows ? 1 : 0) != 0) return 1;
  }
  return failedRows == i ? 1 : 0;
}

int BaseStatement::fetchNextRowChecked(int* atEnd) {
  *atEnd = 0;
  const SQLULEN maxRows = options.getOption(SQL_ATTR_MAX_ROWS);
  if (maxRows != 0 && rowsetStart != kFetchAfterEnd && rowsetStart + rowIndex > maxRows) {
    *atEnd = 1;
    return 0;
  }
  // A catalog call's rows are local: its result set moves over them.
  if (resultOrigin == OriginCatalog && localResultSets[0] != nullptr) return catalogTop()->fetchNext(atEnd);
  if ((operationFlags & OpEndOfResult) != 0) {
    *atEnd = 1;
    return 0;
  }
  if (fetchNextRow(atEnd) != 0) return 1;
  if (*atEnd != 0) operationFlags |= OpEndOfResult;
  return 0;
}

int BaseStatement::fetchAbsoluteRowChecked(SQLLEN row, SQLUSMALLINT* status, int forUpdate) {
  const SQLULEN maxRows = options.getOption(SQL_ATTR_MAX_ROWS);
  if (row < 1 || (maxRows != 0 && static_cast<SQLULEN>(row) > maxRows)) {
    *status = SQL_ROW_NOROW;
    return 0;
  }
  if (resultOrigin == OriginCatalog && localResultSets[0] != nullptr) {
    *status = SQL_ROW_NOROW;
    return catalogTop()->setPosition(static_cast<SQLULEN>(row), status);
  }
  *status = SQL_ROW_NOROW;
  const bool cached = options.cursorType == SQL_CURSOR_STATIC && connection != nullptr &&
                      (connection->getCursorAttributes(SQL_CURSOR_STATIC) & 0x800000) != 0;
  const int rc = cached ? fetchAbsoluteCachedRow(row, status) : fetchAbsoluteRow(row, status, forUpdate);
  if (rc != 0) return 1;
  if (forUpdate != 0 && (*status == SQL_ROW_SUCCESS || *status == SQL_ROW_UPDATED)) {
    pendingRowAction = 1;
    pendingRowNumber = rowIndex;
  }
  return 0;
}

/* ---- the last-row search ---- */

int BaseStatement::findRowCount(SQLLEN* count) {
  // T[k] = 2^k up to 2^30, then the largest row number twice.
  SQLLEN table[33];
  for (int k = 0; k <= 30; ++k) table[k] = static_cast<SQLLEN>(1) << k;
  table[31] = table[32] = 2147483647;
  auto exists = [&](SQLLEN row, bool* yes) -> int {
    SQLUSMALLINT status = SQL_ROW_NOROW;
    if (fetchAbsoluteRowChecked(row, &status, 0) != 0) return 1;
    *yes = status != SQL_ROW_NOROW;
    return 0;
  };
  bool yes = false;
  int lo = 0;
  if (exists(table[1], &yes) != 0) return 1;
  if (yes) {
    int lastExisting = 1;
    int firstMissing = 32;
    bool missingSeen = false;
    for (int index = 2; index <= 32; index *= 2) {
      if (exists(table[index], &yes) != 0) return 1;
      if (!yes) {
        firstMissing = index;
        missingSeen = true;
        break;
      }
      lastExisting = index;
    }
    lo = lastExisting;
    if (missingSeen) {
      int hi = firstMissing - 1;
      while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (exists(table[mid], &yes) != 0) return 1;
        if (yes) {
          lo = mid;
        } else {
          hi = mid - 1;
        }
      }
    }
  }
  if (lo >= 32) {
    *count = table[32];
    return 0;
  }
  SQLLEN rowLo = lo == 0 ? 0 : table[lo];
  SQLLEN rowHi = table[lo + 1] - 1;
  while (rowLo < rowHi) {
    const SQLLEN mid = rowLo + (rowHi - rowLo + 1) / 2;
    if (exists(mid, &yes) != 0) return 1;
    if (yes) {
      rowLo = mid;
    } else {
      rowHi = mid - 1;
    }
  }
  *count = rowLo;
  return 0;
}
