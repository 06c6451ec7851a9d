// drvfetch: rows of a forward-only result come from the client core into the row image; the
// row count is what the last execution or result reported.  Rows by number: drvscroll.cpp.
#include "driver/drvconn.h"
#include "driver/drvstmt.h"
#include "voccore/ktapi.h"

int CorvantisStatement::fetchNextRow(int* atEnd) {
  const uint16_t kind = static_cast<uint16_t>(fetchMode != FetchNone ? fetchMode : FetchSingle);
  int32_t rows = 0;
  int32_t rc;
  {
    ConnectionLockGuard guard(driverConnection());
    rc = KTFetch(serverCursor, kind, &rows);
  }
  if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  if (rows <= 0) {
    *atEnd = 1;
    return returnOutputsAt(2);
  }
  *atEnd = 0;
  return 0;
}

int CorvantisStatement::getAffectedRowCount(SQLLEN* count) {
  *count = rowCount;
  return 0;
}
