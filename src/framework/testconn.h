/*
** testconn: the setup dialog's Test Connect.  A DSN-less connection string is built from the
** values being edited; the connection is made through the driver's own entry points with
** SQL_DRIVER_COMPLETE (so the driver may prompt) and closed again, and every diagnostic of a
** failure is shown in a message box.  The framework cannot name the driver's exports, so the
** product hands them over as a table.
*/
#ifndef FRAMEWORK_TESTCONN_H
#define FRAMEWORK_TESTCONN_H

#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "hxutilw/rtstrw.h"

class BaseSetup;

struct TestConnectApi {
  SQLRETURN (*allocHandle)(SQLSMALLINT handleType, SQLHANDLE input, SQLHANDLE* output);
  SQLRETURN (*setEnvAttr)(SQLHENV env, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length);
  SQLRETURN (*driverConnect)(SQLHDBC dbc, SQLHWND window, SQLWCHAR* in, SQLSMALLINT inLength, SQLWCHAR* out,
                             SQLSMALLINT outMax, SQLSMALLINT* outLength, SQLUSMALLINT completion);
  SQLRETURN (*getDiagRec)(SQLSMALLINT handleType, SQLHANDLE handle, SQLSMALLINT record, SQLWCHAR* state,
                          SQLINTEGER* native, SQLWCHAR* message, SQLSMALLINT messageMax, SQLSMALLINT* messageLength);
  SQLRETURN (*disconnect)(SQLHDBC dbc);
  SQLRETURN (*freeHandle)(SQLSMALLINT handleType, SQLHANDLE handle);
};

class TestConnect {
 public:
  enum : uint32_t { FlagFailedWithoutError = 1 };

  TestConnect(BaseSetup* setup, const TestConnectApi* api);
  ~TestConnect();
  TestConnect(const TestConnect&) = delete;
  TestConnect& operator=(const TestConnect&) = delete;

  /* 1 when the connection succeeded and was closed again, 0 otherwise. */
  int run();
  /* 0, or 1 on allocation failure (the earlier string kept). */
  int buildConnectionString();
  /* 1 when both handles exist, 0 after showing the errors. */
  int allocHandles();
  int freeHandles();
  /* Every diagnostic record of the connection (else the environment) in a message box of its
  ** own; the last return code of SQLGetDiagRecW. */
  SQLRETURN showErrors();

  BaseSetup* setup;
  const TestConnectApi* api;
  void* window;
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  RtStringW connectionString;
  uint32_t flags = 0;
};

#endif
