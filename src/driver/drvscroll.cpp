// drvscroll: a row by its number, for the framework's scrolling fetch and SQLSetPos.  A static
// cursor reads the row from its cache; a keyset cursor looks up the row's id in its keyset and
// reads the row afresh from the server, so a row deleted there since the execution answers
// SQL_ROW_DELETED.
#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvstmt.h"
#include "hxutilw/basediag.h"
#include "ram/ramalloc.h"
#include "voccore/ktapi.h"

namespace {

bool fetchFunction(uint16_t api) {
  return api == SQL_API_SQLFETCH || api == SQL_API_SQLEXTENDEDFETCH || api == SQL_API_SQLFETCHSCROLL;
}

}  // namespace

int CorvantisStatement::fetchAbsoluteRow(SQLLEN row, SQLUSMALLINT* rowStatus, int) {
  if (row < 1 || static_cast<uint64_t>(row) > cachedRows) {
    *rowStatus = SQL_ROW_NOROW;
    return 0;
  }
  *rowStatus = SQL_ROW_SUCCESS;
  const uint64_t number = static_cast<uint64_t>(row);
  if (keysetEmulation == 0) {
    const uint64_t recordSize = staticRecordSize();
    if (rowImage == nullptr || (number - 1) > UINT64_MAX / (recordSize == 0 ? 1 : recordSize)) {
      *rowStatus = SQL_ROW_ERROR;
      raiseState(RT_STATE_HY000);
      return 1;
    }
    if (rowImageSize > 0 && rowCache.readAt((number - 1) * recordSize, rowImage, rowImageSize) != 0) {
      *rowStatus = SQL_ROW_ERROR;
      currentCachedRow = 0;
      return 1;
    }
    currentCachedRow = number;
    return 0;
  }

  const uint16_t api = apiId;
  if (!fetchFunction(api) && api != SQL_API_SQLSETPOS && api != SQL_API_SQLPARAMDATA && api != ApiBulkOperations) {
    raiseState(RT_STATE_HY010);
    *rowStatus = SQL_ROW_ERROR;
    return 1;
  }
  const uint64_t first = rowsetStart;
  const bool inRowset = number >= first && first != 0 && number - first < rowsetRowCount;
  if (api == SQL_API_SQLPARAMDATA && hasLongColumns == 0) {
    // Data at execution for a positioned row: the row as it was fetched.
    if (inRowset && rowImageSize > 0 && rowCache.readAt(keysetImageOffset(number - first), rowImage, rowImageSize) != 0) {
      *rowStatus = SQL_ROW_ERROR;
      return 1;
    }
    return 0;
  }
  // SQLSetPos reads the row afresh as well: a refresh must see the row as the server has it.
  RamHolder<uint8_t> record(static_cast<uint8_t*>(ramAllocZeroed(static_cast<size_t>(keysetRecordSize()))));
  if (!record) {
    *rowStatus = SQL_ROW_ERROR;
    return 1;
  }
  if (rowCache.readAt((number - 1) * keysetRecordSize(), record.get(), static_cast<uint32_t>(keysetRecordSize())) != 0) {
    *rowStatus = SQL_ROW_ERROR;
    return 1;
  }
  int32_t word = 0;
  std::memcpy(&word, record.get(), 4);
  if (word < 0 || static_cast<uint32_t>(word) > rowIdSize) {
    // A row without a row id can never be found again.
    *rowStatus = SQL_ROW_DELETED;
    return 0;
  }
  std::memcpy(rowIdValue, record.get() + 4, rowIdSize);
  rowIdLength = word;
  CorvantisConnection* c = driverConnection();
  int32_t rc;
  int32_t rows = 0;
  {
    // Deferred: the execution by row id rides ahead of the fetch in one message.
    ConnectionLockGuard guard(c);
    rc = KTExec(serverCursor, nullptr, nullptr, nullptr, nullptr, 1);
  }
  if (checkServerResult(rc, serverCursor, 3) != 0) {
    *rowStatus = SQL_ROW_ERROR;
    return 1;
  }
  {
    ConnectionLockGuard guard(c);
    // Without long columns the row is fetched as a block, which also reads the end of the
    // one-row result, so the server can let go of it (and of its locks) at once; long columns
    // are read piecewise from the row, which must stay current for that.
    rc = KTFetch(serverCursor, hasLongColumns != 0 ? FetchSingle : FetchBlock, &rows);
  }
  if (checkServerResult(rc, serverCursor, 3) != 0) {
    *rowStatus = SQL_ROW_ERROR;
    return 1;
  }
  if (rows <= 0) {
    *rowStatus = SQL_ROW_DELETED;
    return 0;
  }
  if (fetchFunction(api) && inRowset && storeCachedRow(number - first) != 0) {
    *rowStatus = SQL_ROW_ERROR;
    return 1;
  }
  return 0;
}
