// drvmoreresults: moving to the next result of a statement text that has several.
#include "driver/drvconn.h"
#include "driver/drvstmt.h"
#include "voccore/ccexec.h"
#include "voccore/ktapi.h"

int CorvantisStatement::moreResultsCore(int* noMore) {
  int32_t count = -1;
  int16_t kind = CL_RESULT_NO_MORE;
  int32_t rc;
  {
    ConnectionLockGuard guard(driverConnection());
    rc = KTNextResult(serverCursor, &count, &kind);
  }
  if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
  if (kind == CL_RESULT_NO_MORE) {
    *noMore = 1;
    return returnOutputsAt(4);
  }
  *noMore = 0;
  moreResultsOpen = 1;
  if (kind == CL_RESULT_ROW_COUNT) {
    rowCount = count;
    return takeResult(kind);
  }
  if (kind == CL_RESULT_SET) {
    // The core forgets the columns of the last result: this one is described and defined anew.
    stateFlags &= ~static_cast<uint32_t>(StResultDescribed);
    rowCount = count;
    if (takeResult(kind) != 0) return 1;
    return options.cursorType == SQL_CURSOR_STATIC ? fillStaticRowCache() : 0;
  }
  return 0;
}
