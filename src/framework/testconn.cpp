// testconn: the setup's connection test over the values being edited.
#include "framework/testconn.h"

#include "framework/setup.h"
#include "platform/uiwindow.h"

namespace {

// The failover settings describe other servers and retries: a test of the settings being edited
// reaches the one server they name, once.
const char16_t* const kSkipped[] = {u"ALTERNATESERVERS", u"LOADBALANCING", u"CONNECTIONRETRYCOUNT",
                                    u"CONNECTIONRETRYDELAY"};

bool skipped(const char16_t* keyword) {
  char16_t upper[128];
  uint32_t n = 0;
  for (; keyword[n] != 0 && n < 127; ++n) {
    char16_t c = keyword[n];
    upper[n] = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c;
  }
  upper[n] = 0;
  for (const char16_t* name : kSkipped) {
    if (strEqualNoCaseW(upper, name)) return true;
  }
  return false;
}

}  // namespace

TestConnect::TestConnect(BaseSetup* setup, const TestConnectApi* api)
    : setup(setup), api(api), window(setup != nullptr ? setup->window : nullptr) {}

TestConnect::~TestConnect() = default;

int TestConnect::buildConnectionString() {
  RtStringW text;
  if (text.appendZ(u"DRIVER={") != 0 || text.appendZ(setup->driverDescription.z()) != 0 || text.appendZ(u"};") != 0)
    return 1;
  for (uint32_t i = 0; i < setup->entryCount; ++i) {
    const RtStringW* value = setup->value(i);
    if (value == nullptr || value->length == 0) continue;
    const char16_t* keyword = setup->table[i].longKey;
    if (skipped(keyword)) continue;
    if (text.appendZ(keyword) != 0 || text.appendChar(u'=') != 0 || text.append(value->z(), value->length) != 0 ||
        text.appendChar(u';') != 0)
      return 1;
  }
  return connectionString.assign(text.z(), text.length);
}

SQLRETURN TestConnect::showErrors() {
  SQLSMALLINT type = dbc != SQL_NULL_HDBC ? SQL_HANDLE_DBC : SQL_HANDLE_ENV;
  SQLHANDLE handle = dbc != SQL_NULL_HDBC ? static_cast<SQLHANDLE>(dbc) : static_cast<SQLHANDLE>(env);
  SQLRETURN rc = SQL_NO_DATA;
  if (handle == SQL_NULL_HANDLE) return rc;
  // Bounded: a list that never ends is the driver's fault, not a reason to hang the dialog.
  for (SQLSMALLINT record = 1; record > 0 && record < 1000; ++record) {
    SQLWCHAR state[6] = {};
    SQLWCHAR message[256] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    rc = api->getDiagRec(type, handle, record, state, &native, message, 256, &length);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) break;
    platformUi()->messageBox(window, reinterpret_cast<const char16_t*>(message), u"Test Connect Error",
                             UI_MB_OKCANCEL | UI_MB_ICONEXCLAMATION);
  }
  return rc;
}

int TestConnect::allocHandles() {
  SQLHANDLE handle = SQL_NULL_HANDLE;
  if (api->allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle) == SQL_ERROR) {
    showErrors();
    return 0;
  }
  env = static_cast<SQLHENV>(handle);
  if (api->setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), SQL_IS_INTEGER) ==
      SQL_ERROR) {
    showErrors();
    freeHandles();
    return 0;
  }
  handle = SQL_NULL_HANDLE;
  if (api->allocHandle(SQL_HANDLE_DBC, env, &handle) == SQL_ERROR) {
    showErrors();
    freeHandles();
    return 0;
  }
  dbc = static_cast<SQLHDBC>(handle);
  return 1;
}

int TestConnect::freeHandles() {
  int ok = 1;
  if (dbc != SQL_NULL_HDBC) {
    if (api->freeHandle(SQL_HANDLE_DBC, dbc) == SQL_ERROR) {
      showErrors();
      ok = 0;
    }
    dbc = SQL_NULL_HDBC;
  }
  if (env != SQL_NULL_HENV) {
    if (api->freeHandle(SQL_HANDLE_ENV, env) == SQL_ERROR) {
      showErrors();
      ok = 0;
    }
    env = SQL_NULL_HENV;
  }
  return ok;
}

int TestConnect::run() {
  if (setup == nullptr || api == nullptr) return 0;
  if (buildConnectionString() != 0) return 0;
  if (allocHandles() == 0) return 0;
  SQLWCHAR out[1024] = {};
  // A string longer than the 16-bit length can say is cut there; the driver then reports what
  // it could not use.
  uint32_t length = connectionString.length > 32767 ? 32767 : connectionString.length;
  SQLRETURN rc = api->driverConnect(dbc, static_cast<SQLHWND>(window),
                                    reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(connectionString.z())),
                                    static_cast<SQLSMALLINT>(length), out, 1024, nullptr, SQL_DRIVER_COMPLETE);
  if (rc == SQL_ERROR) {
    showErrors();
    freeHandles();
    return 0;
  }
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) {
    flags |= FlagFailedWithoutError;
    freeHandles();
    return 0;
  }
  if (api->disconnect(dbc) == SQL_ERROR) {
    showErrors();
    freeHandles();
    return 0;
  }
  freeHandles();  // the connection worked; a failed release is shown but does not undo that
  return 1;
}
