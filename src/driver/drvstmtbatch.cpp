// drvstmtbatch: whether a parameter array goes to the server in one request.  Only plain input
// arrays do: a row's output values come back one execution at a time, a long value (or one too
// large for the request) travels in pieces of its own, and a query's rows are read by one cursor
// per execution.
#include <sql.h>
#include <sqlext.h>

#include "driver/drvstmt.h"
#include "framework/basedsc.h"
#include "framework/basesql.h"
#include "framework/stmtexec.h"

SQLULEN CorvantisStatement::paramArraySize() {
  // An explicit APD may be freed on another thread: found under the connection lock, read under
  // its record lock.
  RtCritSecGuard connectionGuard(connection->connectionLock);
  auto* apd = dynamic_cast<BaseAppDescriptor*>(currentApd);
  if (apd == nullptr) return 1;
  RtCritSecGuard guard(apd->recordLock);
  return apd->arraySize;
}

int CorvantisStatement::canBatchParamArray() {
  batchParams = 0;
  // The driver's own classification of the prepared text; the framework's when prepare left it.
  const uint32_t kind = statementKind != 0 ? statementKind : BaseStatement::statementKind;
  if (kind == static_cast<uint32_t>(SqlKindSelect)) return FW_ARRAY_ROW_BY_ROW;
  if (paramArraySize() <= 1) return FW_ARRAY_ROW_BY_ROW;
  const uint32_t total = getTotalParamCount();
  for (uint32_t n = 1; n <= total; ++n) {
    if (n > 0xFFFFu) return FW_ARRAY_ROW_BY_ROW;
    const BaseIPDRecord* record = getParamRecord(static_cast<uint16_t>(n));
    if (record == nullptr || record->paramType != SQL_PARAM_INPUT) return FW_ARRAY_ROW_BY_ROW;
    switch (record->type) {
      case SQL_LONGVARCHAR:
      case SQL_WLONGVARCHAR:
      case SQL_LONGVARBINARY: return FW_ARRAY_ROW_BY_ROW;
      default: break;
    }
    // A value too large for the request goes piecewise, one value per execution.
    if (paramTravelsInPieces(static_cast<SQLUSMALLINT>(n))) return FW_ARRAY_ROW_BY_ROW;
  }
  batchParams = 1;
  return FW_ARRAY_EXECUTE_ONCE;
}
