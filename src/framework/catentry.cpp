/*
** catentry: how every catalog function runs.  The entry brackets the family operation with the
** statement API, refuses a call over an open cursor, and resets the statement when the family
** fails, so a failed call never leaves a half-read local result behind.  The shared loop asks
** the driver's query, reads every server row through the family's readRow into the top result
** set, closes the server's result and leaves the statement before the first local row.
**
** Asynchronous calls.  When the driver leaves its query or a fetch pending (OpResume), the loop
** pushes where it stopped (1: the query, 2: the fetch loop) and the entry pushes the call's
** arguments above it, so that the re-entered call runs on the arguments of the first one.  The
** resume stack holds 32-bit values: a text pointer goes as its low half then its high half,
** followed by its length; the scalar arguments follow the texts.
*/
#include "framework/apiguard.h"
#include "framework/basedsc.h"
#include "framework/basestmt.h"
#include "framework/catalog.h"
#include "hxutilw/basediag.h"

namespace {

// The workaround that lets a catalog call close an open cursor instead of failing with 24000.
constexpr uint32_t kCatalogClosesOpenCursor = 0x10000;

// Where the shared loop resumes.
constexpr uint32_t kResumeAtQuery = 1;
constexpr uint32_t kResumeAtFetch = 2;

}  // namespace

/* The reset after a failed catalog call.  When the reset itself fails (the driver cannot close
** its side either) the local result still goes: a failed call never leaves rows to fetch. */
static void resetAfterFailedCatalogCall(BaseStatement* statement) {
  statement->resumeStack.count = 0;
  if (statement->resetStatement(0, 0) == 0) return;
  delete statement->localResultSets[0];
  statement->localResultSets[0] = nullptr;
  statement->clearResultColumns();
  statement->state = BaseStatement::StateAllocated;
  statement->resultOrigin = BaseStatement::OriginNone;
}

int BaseStatement::beginCatalogCall() {
  // A re-entered asynchronous call goes on with the result it started.
  if ((operationFlags & OpResume) != 0) return 0;
  if (state == StateExecutedWithResult) {
    if (connection == nullptr || (connection->workarounds2 & kCatalogClosesOpenCursor) == 0) {
      raiseState(RT_STATE_24000);
      return 1;
    }
    if (resetStatement(0, 0) != 0) return 1;
  }
  if (state != StateAllocated && resetStatement(0, 0) != 0) return 1;
  // The reset has deleted any earlier catalog result: the stack is empty.
  resultOrigin = OriginCatalog;
  return 0;
}

SQLRETURN BaseStatement::runCatalogEntry(uint16_t id, CatalogCallArgs* args, int saveArgs, CatalogFamilyFn family) {
  if (enterApi(id) != 0) return leaveApi(SQL_ERROR);
  return leaveApi(fwGuarded([&]() -> SQLRETURN {
    if (beginCatalogCall() != 0) return SQL_ERROR;
    const bool reentered = (operationFlags & OpResume) != 0;
    CatalogCallArgs saved;
    const CatalogCallArgs* given = args;
    if (saveArgs != 0 && reentered && args != nullptr) {
      // The values the first call pushed, taken off in reverse order.
      saved.textCount = args->textCount;
      saved.scalarCount = args->scalarCount;
      bool complete = saved.textCount <= 6 && saved.scalarCount <= 3;
      uint32_t value = 0;
      for (int i = saved.scalarCount - 1; complete && i >= 0; --i) {
        if (popResumeState(&value) != 0) complete = false;
        else saved.scalar[i] = static_cast<SQLUSMALLINT>(value);
      }
      for (int i = saved.textCount - 1; complete && i >= 0; --i) {
        uint32_t low = 0, high = 0, length = 0;
        if (popResumeState(&length) != 0 || popResumeState(&high) != 0 || popResumeState(&low) != 0) {
          complete = false;
          break;
        }
        saved.length[i] = static_cast<SQLSMALLINT>(static_cast<uint16_t>(length));
        saved.text[i] = reinterpret_cast<SQLWCHAR*>(static_cast<uintptr_t>((static_cast<uint64_t>(high) << 32) | low));
      }
      if (!complete) {
        // The pending call's state is lost: nothing of it can be continued safely.
        raiseState(RT_STATE_HY010);
        resetAfterFailedCatalogCall(this);
        return SQL_ERROR;
      }
      given = &saved;
    }
    static const CatalogCallArgs kNone;
    if (family(this, given != nullptr ? *given : kNone) != 0) {
      // Whatever the family left (a partial result, resume states) goes with the reset.
      resetAfterFailedCatalogCall(this);
      return SQL_ERROR;
    }
    if ((operationFlags & OpResume) == 0) return SQL_SUCCESS;
    if (saveArgs != 0 && given != nullptr) {
      bool pushed = true;
      for (uint32_t i = 0; pushed && i < given->textCount && i < 6; ++i) {
        const uint64_t pointer = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(given->text[i]));
        pushed = pushResumeState(static_cast<uint32_t>(pointer)) == 0 &&
                 pushResumeState(static_cast<uint32_t>(pointer >> 32)) == 0 &&
                 pushResumeState(static_cast<uint16_t>(given->length[i])) == 0;
      }
      for (uint32_t i = 0; pushed && i < given->scalarCount && i < 3; ++i)
        pushed = pushResumeState(given->scalar[i]) == 0;
      if (!pushed) {
        resetAfterFailedCatalogCall(this);
        return SQL_ERROR;
      }
    }
    return SQL_STILL_EXECUTING;
  }));
}

int BaseStatement::runCatalogQuery(CatalogResultSet* set) {
  if (set == nullptr) {
    raiseState(RT_STATE_HY010);
    return 1;
  }
  uint32_t resumeAt = kResumeAtQuery;
  if ((operationFlags & OpResume) != 0 && resumeStack.count > 0) {
    const uint32_t top = resumeStack.valueAt(resumeStack.count - 1);
    if (top == kResumeAtQuery || top == kResumeAtFetch) {
      popResumeState(&resumeAt);
    }
  }
  if (resumeAt == kResumeAtQuery) {
    if (set->runQuery() != 0) return 1;
    if ((operationFlags & OpResume) != 0) return pushResumeState(kResumeAtQuery);
    if (afterCatalogQuery() != 0) return 1;
  }
  for (;;) {
    int atEnd = 0;
    if (fetchNextRow(&atEnd) != 0) return 1;
    if ((operationFlags & OpResume) != 0) return pushResumeState(kResumeAtFetch);
    if (atEnd != 0) break;
    RtObject* row = nullptr;
    if (set->readRow(&row) != 0) {
      delete row;
      return 1;
    }
    if (row != nullptr && set->appendRow(row) != 0) return 1;
  }
  if (closeCatalogQuery() != 0) return 1;
  markCatalogTextColumns();
  afterExecute();
  return 0;
}

int BaseStatement::afterCatalogQuery() {
  afterExecute();
  if (resultHasColumns() && !hasCursorName && generateDefaultCursorName() != 0) return 1;
  return 0;
}

int BaseStatement::closeCatalogQuery() { return closeStatement(0) != 0 ? 1 : 0; }

void BaseStatement::markCatalogTextColumns() {
  // The statement layer's records carry no code page of their own: the local rows hand their
  // text out as UTF-16 (CatalogResultSet::returnText), whatever the server's columns were.  A
  // driver whose IRD records keep the server's character set answers the catalog's character
  // columns from the local rows, never from those records.
}
