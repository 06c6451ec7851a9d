// Stand-ins of the driver layer's operations that are not built yet: each fails cleanly (a
// diagnostic where the caller expects one), never a fake success.  Every part deletes its own
// block when its real bodies land.
#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvglue.h"
#include "driver/drvstmt.h"
#include "hxutilw/basediag.h"

namespace {
int notBuilt() {
  raiseState(FW_STATE_IM001);
  return 1;
}
}  // namespace

/* ---- server session and logon ---- */
int CorvantisConnection::promptForConnectInfoW(void*, uint16_t, int* cancelled, RtValuePairsW*) {
  if (cancelled != nullptr) *cancelled = 0;
  return notBuilt();
}
int CorvantisConnection::openConnection() { return notBuilt(); }
int CorvantisConnection::openConnectionWithOutputW(void*, uint16_t, RtValuePairsW*) { return notBuilt(); }
int CorvantisConnection::closeConnection() { return 0; }
int CorvantisConnection::logonToServer(void*, uint16_t, RtValuePairsW*) { return notBuilt(); }
int CorvantisConnection::initAfterLogon(void*, uint16_t) { return notBuilt(); }
int CorvantisConnection::disconnectFromServer(int) { return 0; }
int MakeCorvantisConnection(uint16_t* session, uint16_t, VORN_AttrList**, const char16_t*, const char16_t*,
                            const char16_t*, uint32_t, const char16_t*, const char16_t*, const char16_t*, uint32_t,
                            const char16_t*, uint32_t, uint32_t, int) {
  *session = 0;
  return notBuilt();
}
/* ---- end of server session and logon ---- */
