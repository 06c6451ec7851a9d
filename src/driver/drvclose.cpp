/*
** drvclose: undoing the connect steps.  A logoff keeps the session for a new logon (the prompt
** loops); closing the session also forgets everything the connect read, secrets first cleared.
*/
#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvxa.h"
#include "ram/ramalloc.h"
#include "voccore/ccreq.h"
#include "voccore/ktapi.h"

namespace {

void wipe(RtStringW& s) {
  if (s.text != nullptr && s.length > 0) std::memset(s.text, 0, s.length * sizeof(char16_t));
  s.clear();
}

void wipeZ(char16_t** text) {
  if (*text != nullptr) std::memset(*text, 0, std::char_traits<char16_t>::length(*text) * sizeof(char16_t));
  ramFree(*text);
  *text = nullptr;
}

}  // namespace

int CorvantisConnection::disconnectFromServer(int closeSession) {
  // 1. A logoff that fails is reported but does not stop the disconnect.
  if (logonHandle != 0) {
    if (KTLogoff(logonHandle) != LAMBIC_SUCCESS) postServerDiagnostics(this, sessionHandle, DRV_LEVEL_CONNECTION, 0);
    logonHandle = 0;
  }
  // 2.
  if (closeSession) {
    if (sessionHandle != 0) KTDisconnect(sessionHandle);
    sessionHandle = 0;
    optionsRead = 0;
  }
  // 3.
  flagsA &= ~static_cast<uint32_t>(Connected);
  releaseServerInfo();
  clearDriverMessages();
  ramFree(rowIdExpression);
  rowIdExpression = nullptr;
  ramFree(serverText11277);
  serverText11277 = nullptr;
  // 4.
  if (closeSession) {
    wipeZ(&pendingLogonId);
    wipeZ(&pendingPassword);
    databaseName.clear();
    applicationName.clear();
    wipe(newPassword);
    host.clear();
    port.clear();
    serverDataSource.clear();
    distinguishedName.clear();
    hostLogonId.clear();
    wipe(hostPassword);
    dbLogonId.clear();
    wipe(dbPassword);
    delete driverAttributes;
    driverAttributes = nullptr;
    driverAttributesText.clear();
    iiopObjectKey.clear();
    iiopOperationTarget.clear();
  }
  return 0;
}

int CorvantisConnection::closeConnection() {
  // ---- the XA resource managers on this session ----
  // Whatever XA left open on the session goes with it (a failed xa_close included): no resource
  // manager may point at a connection that is closing.
  drvXaForgetConnection(this);
  // ---- end of the XA resource managers on this session ----
  return disconnectFromServer(1);
}
