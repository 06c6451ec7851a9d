/*
** drvtran: local transactions.  A transaction of the server data source ends with a commit or a
** rollback on the connection's logon handle.  Whether the server commits each statement itself
** lives in its autocommit item; ODBC starts every connection in autocommit mode, so a server that
** answers off is asked to switch it on, and whatever the server then holds is what the
** framework's own autocommit field (which decides when SQLEndTran has work to do) says.
*/
#include <sql.h>
#include <sqlext.h>

#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "hxutilw/basediag.h"
#include "driver/drvglue.h"
#include "ram/ramalloc.h"
#include "voccore/ccprop.h"
#include "voccore/ccreq.h"
#include "voccore/ktapi.h"

namespace {

constexpr uint16_t kState08003 = 23;  // connection not open
constexpr uint32_t kItemAutoCommit = 11103;

}  // namespace

int CorvantisConnection::commitOrRollback(int completion) {
  if (logonHandle == 0) {
    raiseState(kState08003);
    return 1;
  }
  const int32_t rc = completion == 0 ? KTCommit(logonHandle) : KTRollback(logonHandle);
  if (rc == LAMBIC_SUCCESS) return 0;
  // A failed call always yields an error record (never silent success); one that succeeded with
  // information turns the server's records into warnings and goes on.
  const int failedCall = rc >= int32_t(LAMBIC_ERROR) ? 1 : 0;
  return postServerDiagnostics(this, logonHandle, DRV_LEVEL_LOGON, failedCall) != 0 ? 1 : 0;
}

int CorvantisConnection::applyInitialAutoCommit() {
  CL_Property* record = findServerInfo(kItemAutoCommit);
  int32_t value = 0;
  if (record != nullptr && record->type == CL_PROPERTY_INT && record->value != nullptr)
    std::memcpy(&value, record->value, sizeof value);
  autoCommit = value != 0 ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
  // Without the item there is nothing to switch: the server's transactions end by SQLEndTran.
  if (value != 0 || record == nullptr || record->type != CL_PROPERTY_INT) return 0;
  // The new value in a buffer of its own: the record keeps the old one until the server agrees.
  const int32_t on = 1;
  CL_Property sent{kItemAutoCommit, 4, CL_PROPERTY_INT, ramAlloc(sizeof on)};
  if (sent.value == nullptr) return 1;
  std::memcpy(sent.value, &on, sizeof on);
  const int32_t rc = provideRecordsW(logonHandle, DRV_LEVEL_LOGON, CL_PROPERTY_SET, 1, &sent, 0);
  if (rc != LAMBIC_SUCCESS) {
    // Refused or not sent, the connect fails: an application that was told nothing would take
    // autocommit for granted, never commit, and lose its work at disconnect.
    const int failedCall = rc >= int32_t(LAMBIC_ERROR) ? 1 : 0;
    if (postServerDiagnostics(this, logonHandle, DRV_LEVEL_LOGON, failedCall) != 0) {
      ramFree(sent.value);
      return 1;
    }
  }
  ramFree(record->value);
  record->value = sent.value;
  record->length = 4;
  autoCommit = SQL_AUTOCOMMIT_ON;
  return 0;
}
