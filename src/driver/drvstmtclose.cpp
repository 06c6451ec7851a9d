// drvstmtclose: the end of a result (closeCursorCore), the end of an execution or of the whole
// statement (closeStatement), and the release of what the statement owns, which the destructor
// shares.
#include <sql.h>
#include <sqlext.h>

#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvstmt.h"
#include "framework/basedsc.h"
#include "ram/ramalloc.h"
#include "vobb/translit.h"
#include "voccore/ktapi.h"

namespace {

// KTFreeVariables' selection.
constexpr uint16_t kFreeAllDefinitions = 0;
constexpr uint16_t kFreeColumnDefinitions = 1;

// Takes the statement's catalog arguments for a scope and frees them at its end, or gives them
// back when keep() says the client core may still read them.
class CatalogArgsHold {
 public:
  explicit CatalogArgsHold(CorvantisStatement* statement)
      : statement_(statement), args_(statement->catalogArgs), count_(statement->catalogArgCount) {
    statement->catalogArgs = nullptr;
    statement->catalogArgCount = 0;
  }
  ~CatalogArgsHold() {
    if (keep_ && statement_->catalogArgs == nullptr) {
      statement_->catalogArgs = args_;
      statement_->catalogArgCount = count_;
      return;
    }
    drvFreeCatalogArgs(args_, count_);
  }
  CatalogArgsHold(const CatalogArgsHold&) = delete;
  CatalogArgsHold& operator=(const CatalogArgsHold&) = delete;
  void keep() { keep_ = true; }

 private:
  CorvantisStatement* statement_;
  CL_VarDef* args_;
  uint32_t count_;
  bool keep_ = false;
};

}  // namespace

void CorvantisStatement::releaseWorkBuffers() {
  ramFree(rowImage);
  rowImage = nullptr;
  rowImageSize = 0;
  ramFree(transferBuffer);
  transferBuffer = nullptr;
  transferBufferSize = 0;
  if (longDataConverter != nullptr) {
    TRANSLIT_Close(longDataConverter);
    longDataConverter = nullptr;
  }
  converterPosition = 0;
  releaseCatalogArgs();
  ramFree(savedText);
  savedText = nullptr;
  executeDirectly = 0;
}

void CorvantisStatement::discardCaches() {
  rowCache.discard();
  cachedRows = 0;
  longDataCache.discard();
  longDataSize = 0;
  longDataTruncated = 0;
}

int CorvantisStatement::failedRequest(int32_t rc) {
  checkServerResult(rc, serverCursor, DRV_LEVEL_CURSOR);
  return 1;
}

int CorvantisStatement::closeCursorCore() {
  CorvantisConnection* c = driverConnection();
  if (c == nullptr || cursorOpen == 0) return 0;
  ConnectionLockGuard guard(c);
  if (moreResultsOpen != 0) {
    // A further result described its own columns: they go with it.
    clearResultColumns();
    if (columnsDefined != 0) {
      const int32_t rc = KTFreeVariables(serverCursor, kFreeColumnDefinitions);
      if (rc != 0 && rc != 1) return failedRequest(rc);
      columnsDefined = 0;
      if (checkServerResult(rc, serverCursor, DRV_LEVEL_CURSOR) != 0) return 1;
    }
    moreResultsOpen = 0;
  }
  const int32_t rc = KTCloseCursor(serverCursor);
  outputsReturned = 0;
  // A closed result keeps no rows on disk.
  discardCaches();
  currentCachedRow = 0;
  return checkServerResult(rc, serverCursor, DRV_LEVEL_CURSOR);
}

int CorvantisStatement::closeStatement(int dropServerStatement) {
  CorvantisConnection* c = driverConnection();
  if (savedCursorType != 0) {
    options.cursorType = savedCursorType;
    savedCursorType = 0;
  }
  // A catalog request not fetched yet still waits in the client core and rides ahead of the
  // close below, reading its arguments as it goes: they are freed only after the requests.
  CatalogArgsHold heldArgs(this);
  releaseWorkBuffers();
  // A close always leaves no cache file.
  if (cursorOpen != 0) discardCaches();
  currentCachedRow = 0;
  rowIdParamDefined = 0;
  if (dropServerStatement != 0) {
    if (cursorOpen != 0 && c != nullptr) {
      ConnectionLockGuard guard(c);
      const int32_t rc = KTClose(serverCursor);
      // A cursor the client core cannot close cannot be closed by asking again either (a lost
      // session, a logon gone): the free goes on, and the reasons arrive as warnings.
      if (rc != 0) postServerDiagnostics(c, c->logonHandle, DRV_LEVEL_LOGON, 0);
    }
    cursorOpen = 0;
    serverCursor = 0;
    columnsDefined = 0;
    paramsDefined = 0;
    hasLongColumns = 0;
    hasOutputParams = 0;
    fetchMode = FetchNone;
    paramsDescribable = 0;
    outputsReturned = 0;
    return 0;
  }
  if (cursorOpen != 0 && c != nullptr) {
    ConnectionLockGuard guard(c);
    // Prepare and direct execution close the old result in their own request.
    const uint16_t api = currentApiId.load();
    if (api != SQL_API_SQLEXECDIRECT && api != SQL_API_SQLPREPARE) {
      const int32_t rc = KTCloseCursor(serverCursor);
      if (checkServerResult(rc, serverCursor, DRV_LEVEL_CURSOR) != 0) return 1;
    }
    fetchMode = FetchNone;
    if (columnsDefined != 0 || paramsDefined != 0) {
      const int32_t rc = KTFreeVariables(serverCursor, kFreeAllDefinitions);
      // Refused, the definitions may still point at the parameter buffers: they stay, and are
      // freed only once the client core has let go of them (or the cursor is gone).
      if (rc != 0 && rc != 1) {
        heldArgs.keep();
        return failedRequest(rc);
      }
      hasLongColumns = 0;
      columnsDefined = 0;
      paramsDefined = 0;
      hasOutputParams = 0;
      releaseParamServerBuffers();
      if (checkServerResult(rc, serverCursor, DRV_LEVEL_CURSOR) != 0) return 1;
    }
  }
  fetchMode = FetchNone;
  paramsDescribable = 0;
  outputsReturned = 0;
  return 0;
}

void CorvantisStatement::releaseParamServerBuffers() {
  clearParamServerBuffers(ClearDefinedMark | ClearArrays | ClearAtExecutionMark);
}
