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

/* ---- the connection object ---- */
CorvantisConnection::CorvantisConnection(BaseEnv* env) : BaseConnection(env) {}
CorvantisConnection::~CorvantisConnection() = default;
BaseStatement* CorvantisConnection::createStatement() { return nullptr; }
int CorvantisConnection::getDriverFileName(char16_t* buffer, uint32_t units) {
  if (buffer != nullptr && units > 0) buffer[0] = 0;
  return 1;
}
int CorvantisConnection::readDriverOptionsW(RtValuePairsW*) { return notBuilt(); }
int CorvantisConnection::getDriverAttributesW(void** list) {
  *list = nullptr;
  return 0;
}
int CorvantisConnection::getDriverResourceStrW(uint16_t id, char16_t* buffer, uint32_t units) {
  return BaseConnection::getDriverResourceStrW(id, buffer, units);
}
const char16_t* const* CorvantisConnection::getFailoverKeywords() { return BaseConnection::getFailoverKeywords(); }
const char16_t* const* CorvantisConnection::getFailoverShortKeywords() {
  return BaseConnection::getFailoverShortKeywords();
}
const char16_t* const* CorvantisConnection::getFailoverDefaults() { return BaseConnection::getFailoverDefaults(); }
int CorvantisConnection::addDriverMessage(const char*, uint32_t, uint16_t* id) {
  *id = 0;
  return notBuilt();
}
void CorvantisConnection::clearDriverMessages() {}
/* ---- end of the connection object ---- */

/* ---- server diagnostics ---- */
int CorvantisConnection::processEscapes(const char16_t* text, uint32_t length, int mode, int* unchanged,
                                        RtStringW** result) {
  return BaseConnection::processEscapes(text, length, mode, unchanged, result);
}
int postServerDiagnostics(CorvantisConnection*, uint16_t, uint16_t, int) { return notBuilt() + 1; }
void postAdminError(VOADMCLT_Admin*, int32_t) { notBuilt(); }
int showErrorsForPrompt(void*, int) { return 2; }
void dumpServerDiagnostics(const char*, uint16_t, uint16_t) {}
/* ---- end of server diagnostics ---- */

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

/* ---- client-API glue ---- */
uint32_t utf16ToUtf8(char*, uint32_t, const char16_t*, uint32_t) { return 0; }
uint32_t utf8ToUtf16(char16_t*, uint32_t, const char*, uint32_t) { return 0; }
char* utf16ToUtf8Dup(const char16_t*) { return nullptr; }
char16_t* utf8ToUtf16Dup(const char*) { return nullptr; }
VORN_Attr* attrListAddStringW(VORN_AttrList**, int32_t, const char16_t*) { return nullptr; }
char16_t* attrGetStringW(const VORN_Attr*) { return nullptr; }
int32_t provideRecordsW(uint16_t, uint16_t, uint16_t, int32_t, CL_Property*, uint8_t) { return 2; }
int32_t getDiagnosticW(uint16_t, uint16_t, int32_t, DrvDiagRecordW*, int32_t*) { return 2; }
int normalizePackedDecimal(uint8_t*, const uint8_t*, uint32_t, int32_t) { return 0; }
int packedDecimalToField(uint8_t*, uint32_t, int32_t, const uint8_t*) { return 1; }
int32_t decodeStoredPassword(const char*, uint32_t, char* out) {
  out[0] = 0;
  return -1;
}
int preparePassword(const char16_t*, uint32_t, RtStringW*) { return notBuilt(); }
/* ---- end of client-API glue ---- */

/* ---- entry points: the statement ---- */
CorvantisStatement::CorvantisStatement(CorvantisConnection* owner) : BaseStatement(owner) {}
CorvantisStatement::~CorvantisStatement() = default;
/* ---- end of entry points ---- */
