// drvstaticcursor: the static cursor's caches.  Execution reads every row of the result into
// the row cache, one record per row: the row image, then for each long column the 64-bit
// offset of its value in the long-data cache, where long values (up to the connection's
// static-cursor long-column length) are appended one after another.  A keyset cursor keeps its
// current rowset's row images in the row cache too, behind its keyset.  All offsets are 64-bit
// and every product is checked, so a large result fails with a diagnostic rather than wrapping
// onto rows stored before it.
#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvmsg.h"
#include "driver/drvstmt.h"
#include "hxutilw/basediag.h"
#include "ram/ramalloc.h"
#include "voccore/ccfetch.h"
#include "voccore/ccvalue.h"
#include "voccore/ktapi.h"

namespace {

// The longest piece of a long value asked for in one request.
constexpr uint32_t kMaxTransferBytes = 1u << 20;

// a * b + c in 64 bits; false when it does not fit.
bool offsetOf(uint64_t a, uint64_t b, uint64_t c, uint64_t* out) {
  uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return false;
  return !__builtin_add_overflow(product, c, out);
}

}  // namespace

uint32_t CorvantisStatement::longColumnIndex(SQLUSMALLINT column) {
  uint32_t index = 0;
  for (uint16_t n = 1; n < column; ++n) {
    const CorvantisIRDRecord* record = resultColumn(n);
    if (record != nullptr && record->longColumn != 0) ++index;
  }
  return index;
}

uint64_t CorvantisStatement::staticRecordSize() {
  uint64_t longColumns = 0;
  for (uint16_t n = 1; n <= resultColumnCount; ++n) {
    const CorvantisIRDRecord* record = resultColumn(n);
    if (record != nullptr && record->longColumn != 0) ++longColumns;
  }
  return static_cast<uint64_t>(rowImageSize) + 8 * longColumns;
}

int CorvantisStatement::storeCachedRow(uint64_t index) {
  CorvantisConnection* c = driverConnection();
  const bool keyset = keysetEmulation != 0;
  const uint64_t recordSize = keyset ? rowImageSize : staticRecordSize();
  uint64_t at = 0;
  const bool fits = keyset ? offsetOf(keysetRecordSize(), cachedRows, 0, &at) && offsetOf(index, recordSize, at, &at)
                           : offsetOf(index, recordSize, 0, &at);
  if (!fits || recordSize > UINT32_MAX) {
    raiseStateMsg(RT_STATE_HY000, DRV_MSG_CACHE_FULL);
    return 1;
  }
  RamHolder<uint8_t> record(static_cast<uint8_t*>(ramAllocZeroed(recordSize == 0 ? 1 : static_cast<size_t>(recordSize))));
  if (!record) return 1;
  if (rowImageSize > 0 && rowImage != nullptr) std::memcpy(record.get(), rowImage, rowImageSize);
  if (!keyset) {
    const uint32_t limit = c->staticCursorLongColBufferBytes;
    // The ANSI mode keeps character values as the application reads them; every other mode as
    // UTF-16LE, from which any other encoding can be made without loss.
    const char* stored = c->unicodeMode == 1 ? c->clientCodePageName() : "UTF-16LE";
    if (stored == nullptr) {
      raiseState(RT_STATE_HY001);
      return 1;
    }
    uint32_t longIndex = 0;
    for (uint16_t n = 1; n <= resultColumnCount; ++n) {
      CorvantisIRDRecord* column = resultColumn(n);
      if (column == nullptr || column->longColumn == 0) continue;
      const bool binary = column->wireType == CL_WIRE_BINARY;
      const uint64_t start = longDataSize;
      uint32_t kept = 0;
      bool isNull = false;
      for (;;) {
        const uint32_t ask = limit - kept < transferBufferSize ? limit - kept : transferBufferSize;
        int32_t got = 0;
        int32_t left = 0;
        int32_t rc;
        {
          ConnectionLockGuard guard(c);
          rc = KTPartialFetch(serverCursor, n, column->wireType, ask, nullptr,
                              transferBuffer != nullptr ? transferBuffer : record.get(), &got, &left,
                              kept > 0 ? 1u : 0u, binary ? nullptr : stored, column->codePageName);
        }
        if (checkServerResult(rc, serverCursor, 3) != 0) return 1;
        if (got < 0 || static_cast<uint32_t>(got) > ask || left < CL_PARTIAL_UNKNOWN ||
            (left == CL_PARTIAL_NULL && (got != 0 || kept != 0))) {
          if (RtError* e = raiseStateMsg(RT_STATE_HY000, DRV_MSG_BAD_LONG_PIECE)) e->addArgUInt(n);
          return 1;
        }
        if (left == CL_PARTIAL_NULL) {
          isNull = true;
          break;
        }
        if (got > 0) {
          if (longDataCache.writeAt(start + kept, transferBuffer, static_cast<uint32_t>(got)) != 0) return 1;
          kept += static_cast<uint32_t>(got);
        }
        if (left == 0) break;
        if (kept >= limit) {
          longDataTruncated = 1;
          break;
        }
        if (got == 0) break;
      }
      const int32_t word = isNull ? -1 : static_cast<int32_t>(kept);
      const uint64_t offset = isNull ? 0 : start;
      std::memcpy(record.get() + (reinterpret_cast<uint8_t*>(column->lengthSlot) - rowImage), &word, 4);
      std::memcpy(record.get() + rowImageSize + 8 * static_cast<uint64_t>(longIndex), &offset, 8);
      longDataSize += kept;
      ++longIndex;
    }
  }
  return rowCache.writeAt(at, record.get(), static_cast<uint32_t>(recordSize));
}

int CorvantisStatement::fillStaticRowCache() {
  CorvantisConnection* c = driverConnection();
  discardCaches();
  currentCachedRow = 0;
  if (staticRecordSize() > UINT32_MAX) {
    raiseStateMsg(RT_STATE_HY000, DRV_MSG_CACHE_FULL);
    return 1;
  }
  ramFree(transferBuffer);
  transferBuffer = nullptr;
  transferBufferSize = 0;
  if (hasLongColumns != 0) {
    uint32_t size = c->staticCursorLongColBufferBytes;
    if (c->sessionAttr2010 > 0 && c->sessionAttr2010 < size) size = c->sessionAttr2010;
    if (size > kMaxTransferBytes) size = kMaxTransferBytes;
    if (size > 0) {
      transferBuffer = static_cast<uint8_t*>(ramAlloc(size));
      if (transferBuffer == nullptr) return 1;
      transferBufferSize = size;
    }
  }
  const uint16_t kind = static_cast<uint16_t>(fetchMode != FetchNone ? fetchMode : FetchSingle);
  uint64_t rows = 0;
  int failed = 0;
  for (;;) {
    int32_t got = 0;
    int32_t rc;
    {
      ConnectionLockGuard guard(c);
      rc = KTFetch(serverCursor, kind, &got);
    }
    if (checkServerResult(rc, serverCursor, 3) != 0) {
      failed = 1;
      break;
    }
    if (got <= 0) break;
    if (rows >= UINT32_MAX) {
      raiseStateMsg(RT_STATE_HY000, DRV_MSG_CACHE_FULL);
      failed = 1;
      break;
    }
    if (storeCachedRow(rows) != 0) {
      failed = 1;
      break;
    }
    ++rows;
    cachedRows = static_cast<uint32_t>(rows);
  }
  rowCount = static_cast<SQLLEN>(rows);
  resultRowCount = static_cast<SQLLEN>(rows);
  diagnostics.cursorRowCount = static_cast<SQLLEN>(rows);
  {
    int32_t rc;
    {
      ConnectionLockGuard guard(c);
      rc = KTCloseCursor(serverCursor);
    }
    if (checkServerResult(rc, serverCursor, 3) != 0) failed = 1;
  }
  if (failed == 0 && longDataTruncated != 0) raiseStateMsgWarning(RT_STATE_01000, DRV_MSG_LONG_DATA_CUT);
  ramFree(transferBuffer);
  transferBuffer = nullptr;
  transferBufferSize = 0;
  if (failed != 0) discardCaches();
  return failed;
}

int CorvantisStatement::readCachedLongValue(SQLUSMALLINT column, uint8_t** value, int32_t* length) {
  *value = nullptr;
  *length = -1;
  CorvantisIRDRecord* record = resultColumn(column);
  if (record == nullptr || record->lengthSlot == nullptr || currentCachedRow == 0) {
    raiseState(RT_STATE_24000);
    return 1;
  }
  int32_t word = *record->lengthSlot;
  if (word < 0) return 0;
  uint64_t at = 0;
  if (!offsetOf(currentCachedRow - 1, staticRecordSize(), rowImageSize + 8 * static_cast<uint64_t>(longColumnIndex(column)),
                &at)) {
    raiseStateMsg(RT_STATE_HY000, DRV_MSG_CACHE_FULL);
    return 1;
  }
  uint64_t offset = 0;
  if (rowCache.readAt(at, &offset, 8) != 0) return 1;
  // The cache is the driver's own file, but a value never reaches past what was appended.
  if (offset > longDataSize || static_cast<uint64_t>(word) > longDataSize - offset) {
    raiseStateMsg(RT_STATE_HY000, DRV_MSG_CACHE_FULL);
    return 1;
  }
  RamHolder<uint8_t> bytes(static_cast<uint8_t*>(ramAlloc(word == 0 ? 1 : static_cast<size_t>(word))));
  if (!bytes) return 1;
  if (word > 0 && longDataCache.readAt(offset, bytes.get(), static_cast<uint32_t>(word)) != 0) return 1;
  *value = bytes.release();
  *length = word;
  return 0;
}
