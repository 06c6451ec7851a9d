// drvexecarray: a whole parameter array in one KTExecArray.  The server answers one count per
// parameter set; the processed sets and the statement's row count are derived from them.
#include "driver/drvconn.h"
#include "driver/drvstmt.h"
#include "ram/ramalloc.h"
#include "voccore/ktapi.h"

void CorvantisStatement::summariseArrayCounts(const int32_t* counts, int32_t entries, int32_t serverRowCount,
                                              int succeeded, SQLULEN* processed, SQLLEN* rows) {
  SQLULEN done = 0;
  SQLLEN sum = 0;
  for (int32_t i = 0; i < entries; ++i) {
    // -2: the set ran but its count is unknown; other negative counts did not run.
    if (counts[i] >= 0 || counts[i] == -2) ++done;
    if (counts[i] >= 0) sum += counts[i];
  }
  *processed = done;
  *rows = succeeded != 0 && serverRowCount == -2 ? sum : static_cast<SQLLEN>(serverRowCount);
}

int CorvantisStatement::executeArray() {
  SQLULEN sets = 1;
  {
    RtCritSecGuard connectionGuard(connection->connectionLock);
    if (auto* apd = dynamic_cast<BaseAppDescriptor*>(currentApd)) {
      RtCritSecGuard guard(apd->recordLock);
      sets = apd->arraySize;
    }
  }
  if (sets == 0) sets = 1;
  if (sets > 0x7fffffffu / sizeof(int32_t)) {
    raiseState(RT_STATE_HY001);
    return 1;
  }
  RamHolder<int32_t> counts(static_cast<int32_t*>(ramAlloc(sizeof(int32_t) * sets)));
  if (!counts) {
    raiseState(RT_STATE_HY001);
    return 1;
  }
  int32_t serverRows = -1;
  int32_t entries = 0;
  int32_t rc;
  {
    ConnectionLockGuard guard(driverConnection());
    rc = KTExecArray(serverCursor, static_cast<int32_t>(sets), &serverRows, counts.get(), &entries);
  }
  // The core keeps at most one count per set; anything else is not to be trusted.
  if (entries < 0 || static_cast<SQLULEN>(entries) > sets) entries = 0;
  SQLULEN processed = 0;
  SQLLEN rows = -1;
  summariseArrayCounts(counts.get(), entries, serverRows, rc == 0 || rc == 1, &processed, &rows);
  if (auto* implementation = dynamic_cast<BaseImplDescriptor*>(ipd)) {
    RtCritSecGuard guard(implementation->recordLock);
    if (implementation->rowsProcessedPtr != nullptr) *implementation->rowsProcessedPtr = processed;
  }
  if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  rowCount = rows;
  return 0;
}
