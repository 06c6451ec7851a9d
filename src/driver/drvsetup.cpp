// drvsetup: ConfigDSN over the framework's setup engine and the driver's keyword table.
#include "driver/drvsetup.h"

#include "driver/drventry.h"
#include "driver/drvkeywords.h"
#include "driver/drvmsg.h"
#include "framework/baseconn.h"
#include "framework/baseenv.h"
#include "hxutilw/rtencoding.h"

namespace {

// The framework's connection test works through plain function pointers on opaque handles, so this
// adapter and the two after it cast the handle back to its framework object and forward the call.
SQLRETURN setEnvAttrEntry(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length) {
  return static_cast<BaseEnv*>(env)->setEnvAttr(attribute, value, length);
}

SQLRETURN driverConnectEntry(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                             SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion) {
  return static_cast<BaseConnection*>(dbc)->driverConnect(window, in, inLength, out, outMax, outLength, completion);
}

SQLRETURN disconnectEntry(SQLHDBC dbc) { return static_cast<BaseConnection*>(dbc)->disconnect(); }

// The initialisers are positional and must stay in the order of TestConnectApi's members.
const TestConnectApi kApi = {&drvAllocHandle, &setEnvAttrEntry, &driverConnectEntry,
                             &drvGetDiagRec,  &disconnectEntry, &drvFreeHandle};

// The number of units up to and with the terminating pair of NULs of a list (the whole list).
template <typename Unit>
uint32_t listUnits(const Unit* list) {
  if (list == nullptr) return 0;
  uint32_t n = 0;
  // A leading NUL means an empty list. The scan below would step over it and look for a
  // terminating pair further on.
  if (list[0] == 0) return list[1] == 0 ? 2 : 1;
  while (list[n] != 0 || list[n + 1] != 0) ++n;
  // For "A=b" followed by two NULs the scan stops at n = 3 and the result is 5.
  return n + 2;
}

}  // namespace

const TestConnectApi* drvTestConnectApi() { return &kApi; }

int configDsnW(void* window, uint16_t request, const char16_t* driverDescription, const char16_t* attributes) {
  drvRegisterMessages();
  // The engine object lives on this stack frame, and the setup sheet only borrows it, so the sheet
  // must be finished before this function returns.
  BaseSetup setup(window, request, driverDescription, attributes, DsnKeywordTable, kDsnKeywordCount);
  int needDialog = 0;
  if (setup.configDsn(&needDialog) == 0) return 0;
  // The engine has completed the request without needing the user, so no sheet is shown.
  if (!needDialog) return 1;
  return drvShowSetupSheet(&setup);
}

int drvConfigDsn(void* window, uint16_t request, const char* driverDescription, const char* attributes) {
  RtStringW driver;
  RtStringW list;
  if (driverDescription != nullptr) {
    uint32_t n = 0;
    while (driverDescription[n] != 0) ++n;
    if (driver.assignMultiByte(driverDescription, n, RtEncodingAnsi) != 0) return 0;
  }
  if (attributes != nullptr) {
    // Converted whole, both terminators included, so the list ends as the engine expects.
    if (list.assignMultiByte(attributes, listUnits(attributes), RtEncodingAnsi) != 0) return 0;
    if (list.appendChar(0) != 0 || list.appendChar(0) != 0) return 0;
  }
  // A null argument is passed on as null rather than as an empty string, so the engine can still
  // tell the two apart.
  return configDsnW(window, request, driverDescription != nullptr ? driver.z() : nullptr,
                    attributes != nullptr ? list.text : nullptr);
}
