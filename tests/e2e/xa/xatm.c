/* xatm: the test transaction manager (see xatm.h). */
#include "xatm.h"

#include <dlfcn.h>
#include <sql.h>
#include <sqlext.h>
#include <stdio.h>
#include <string.h>

/* Loads a driver library into an xatm_tm and works it from two sides: the commit, rollback and
   recovery functions call through the XA switch that xatm_load stores, while the ODBC functions
   look up the same library's entry points by name at each call. These typedefs give the looked-up
   addresses their ODBC signatures. xatm_load must succeed first, since the other functions use
   tm->sw or tm->library without checking them. Failures in loading and on the ODBC side leave
   their text in tm->error; the XA functions just return the resource manager's code. */
typedef SQLRETURN (*AllocHandleFn)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
typedef SQLRETURN (*FreeHandleFn)(SQLSMALLINT, SQLHANDLE);
typedef SQLRETURN (*SetEnvAttrFn)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER);
typedef SQLRETURN (*DriverConnectFn)(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                     SQLUSMALLINT);
typedef SQLRETURN (*ExecDirectFn)(SQLHSTMT, SQLWCHAR*, SQLINTEGER);
typedef SQLRETURN (*DisconnectFn)(SQLHDBC);
typedef SQLRETURN (*GetDiagRecFn)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
                                  SQLSMALLINT*);

/* Builds "what: detail", or "what" alone when detail is NULL. An empty but non-null detail still
   gets the colon. snprintf cuts the text to the buffer, and each call replaces the previous
   message. */
static void fail(xatm_tm* tm, const char* what, const char* detail) {
  snprintf(tm->error, sizeof tm->error, "%s%s%s", what, detail ? ": " : "", detail ? detail : "");
}

static void* entry(xatm_tm* tm, const char* name) {
  void* p = dlsym(tm->library, name);
  if (p == NULL) fail(tm, "missing entry", name);
  return p;
}

int xatm_load(xatm_tm* tm, const char* libraryPath) {
  /* Clearing first leaves library and sw NULL when dlopen fails, so xatm_unload can be called
     after any failed load. */
  memset(tm, 0, sizeof *tm);
  /* RTLD_NOW makes an unresolved symbol fail here rather than in the middle of a transaction.
     RTLD_LOCAL keeps the driver's symbols out of the global scope, so they are reached by dlsym on
     this handle. */
  tm->library = dlopen(libraryPath, RTLD_NOW | RTLD_LOCAL);
  if (tm->library == NULL) {
    fail(tm, "dlopen", dlerror());
    return -1;
  }
  GetXaSwitchFunction get = (GetXaSwitchFunction)entry(tm, "GetXaSwitch");
  if (get == NULL) return -1;
  /* From here on a failure leaves the library open in tm; xatm_unload releases it. */
  if (get(0, &tm->sw) != 0 || tm->sw == NULL) {
    fail(tm, "GetXaSwitch failed", NULL);
    return -1;
  }
  return 0;
}

void xatm_unload(xatm_tm* tm) {
  if (tm->library != NULL) dlclose(tm->library);
  /* Clearing both pointers makes a second unload do nothing; sw pointed into the library and must
     not outlive it. */
  tm->library = NULL;
  tm->sw = NULL;
}

int xatm_open_string(char* out, size_t size, const char* const fields[XATM_FIELD_COUNT]) {
  size_t at = 0;
  for (int i = 0; i < XATM_FIELD_COUNT; ++i) {
    const char* f = fields[i] != NULL ? fields[i] : "";
    const size_t n = strlen(f);
    /* Room is asked for the field, a separator and the terminator. Fifteen empty fields need 14
       separators and the terminator: at the last one at is 13, so a size of 15 passes and 14
       fails. After -1 out may hold some fields without a terminator. */
    if (at + n + 2 > size) return -1;
    if (i > 0) out[at++] = '\x08';
    memcpy(out + at, f, n);
    at += n;
  }
  out[at] = '\0';
  return 0;
}

int xatm_xid(XID* xid, long formatId, const char* gtrid, const char* bqual) {
  const size_t g = strlen(gtrid), b = strlen(bqual);
  if (g == 0 || b == 0 || g > MAXGTRIDSIZE || b > MAXBQUALSIZE) return -1;
  memset(xid, 0, sizeof *xid);
  xid->formatID = formatId;
  /* The lengths alone mark where the parts meet, as data has no separator or terminator: "abc" and
     "de" give 3, 2 and "abcde". */
  xid->gtrid_length = (long)g;
  xid->bqual_length = (long)b;
  memcpy(xid->data, gtrid, g);
  memcpy(xid->data + g, bqual, b);
  return 0;
}

int xatm_same_xid(const XID* a, const XID* b) {
  /* Comparing the lengths first tells "ab"+"c" from "a"+"bc", whose bytes are equal, and gives
     memcmp one length that holds for both. */
  return a->formatID == b->formatID && a->gtrid_length == b->gtrid_length && a->bqual_length == b->bqual_length &&
         memcmp(a->data, b->data, (size_t)(a->gtrid_length + a->bqual_length)) == 0;
}

int xatm_commit_two_phase(xatm_tm* tm, XID* xid, int rmid) {
  int rc = tm->sw->xa_end_entry(xid, rmid, TMSUCCESS);
  if (rc != XA_OK) return rc;
  rc = tm->sw->xa_prepare_entry(xid, rmid, TMNOFLAGS);
  /* A read-only branch is finished by its prepare, so commit must not follow. Callers see
     XA_RDONLY, which is not XA_OK but is no failure either. */
  if (rc == XA_RDONLY) return rc;  /* nothing to commit */
  if (rc != XA_OK) return rc;
  return tm->sw->xa_commit_entry(xid, rmid, TMNOFLAGS);
}

int xatm_commit_one_phase(xatm_tm* tm, XID* xid, int rmid) {
  int rc = tm->sw->xa_end_entry(xid, rmid, TMSUCCESS);
  if (rc != XA_OK) return rc;
  return tm->sw->xa_commit_entry(xid, rmid, TMONEPHASE);
}

int xatm_rollback(xatm_tm* tm, XID* xid, int rmid) {
  int rc = tm->sw->xa_end_entry(xid, rmid, TMSUCCESS);
  /* A code from XA_RBBASE to XA_RBEND means that the branch is already marked for rollback only,
     and it still has to be rolled back. Other codes are returned at once. */
  if (rc != XA_OK && (rc < XA_RBBASE || rc > XA_RBEND)) return rc;
  return tm->sw->xa_rollback_entry(xid, rmid, TMNOFLAGS);
}

int xatm_recover(xatm_tm* tm, int rmid, XID* xids, long count) {
  /* Both flags together open and close the scan in one call, so a result equal to count can mean
     that more branches remain. */
  return tm->sw->xa_recover_entry(xids, count, rmid, TMSTARTRSCAN | TMENDRSCAN);
}

/* ASCII into UTF-16 (SQLWCHAR is two bytes); the units written, terminator excluded. */
static size_t widen(SQLWCHAR* out, size_t units, const char* text) {
  size_t n = 0;
  /* Stops one unit early for the terminator, so 1024 units take at most 1023 characters; units
     must be at least 1. The cast through unsigned char keeps bytes above 127 from being
     sign-extended. */
  for (; text[n] != '\0' && n + 1 < units; ++n) out[n] = (SQLWCHAR)(unsigned char)text[n];
  out[n] = 0;
  return n;
}

static void diagnostic(xatm_tm* tm, const char* what, SQLSMALLINT type, SQLHANDLE handle) {
  GetDiagRecFn diag = (GetDiagRecFn)dlsym(tm->library, "SQLGetDiagRecW");
  SQLWCHAR state[6] = {0}, text[200] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  char narrow[200] = {0};
  /* Only the first record is read. Without one, narrow stays empty and the message is what
     followed by a colon. */
  if (diag != NULL && SQL_SUCCEEDED(diag(type, handle, 1, state, &native, text, 200, &length))) {
    for (int i = 0; i < 199 && text[i] != 0; ++i) narrow[i] = text[i] < 128 ? (char)text[i] : '?';
  }
  fail(tm, what, narrow);
}

int xatm_odbc_connect(xatm_tm* tm, xatm_odbc* odbc, const char* connectString) {
  AllocHandleFn alloc = (AllocHandleFn)entry(tm, "SQLAllocHandle");
  SetEnvAttrFn setEnv = (SetEnvAttrFn)entry(tm, "SQLSetEnvAttr");
  DriverConnectFn connect = (DriverConnectFn)entry(tm, "SQLDriverConnectW");
  /* Cleared before the first return, so xatm_odbc_disconnect can follow any failure here and free
     whatever was allocated. */
  odbc->env = NULL;
  odbc->dbc = NULL;
  if (alloc == NULL || setEnv == NULL || connect == NULL) return -1;
  if (!SQL_SUCCEEDED(alloc(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &odbc->env)) ||
      !SQL_SUCCEEDED(setEnv(odbc->env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0)) ||
      !SQL_SUCCEEDED(alloc(SQL_HANDLE_DBC, odbc->env, &odbc->dbc))) {
    fail(tm, "allocating the handles", NULL);
    return -1;
  }
  SQLWCHAR in[1024], out[1024];
  SQLSMALLINT outLength = 0;
  widen(in, 1024, connectString);
  if (!SQL_SUCCEEDED(connect(odbc->dbc, NULL, in, SQL_NTS, out, 1024, &outLength, SQL_DRIVER_NOPROMPT))) {
    diagnostic(tm, "SQLDriverConnect", SQL_HANDLE_DBC, odbc->dbc);
    return -1;
  }
  return 0;
}

int xatm_odbc_exec(xatm_tm* tm, xatm_odbc* odbc, const char* sql) {
  AllocHandleFn alloc = (AllocHandleFn)entry(tm, "SQLAllocHandle");
  FreeHandleFn freeHandle = (FreeHandleFn)entry(tm, "SQLFreeHandle");
  ExecDirectFn exec = (ExecDirectFn)entry(tm, "SQLExecDirectW");
  if (alloc == NULL || freeHandle == NULL || exec == NULL) return -1;
  SQLHANDLE stmt = NULL;
  if (!SQL_SUCCEEDED(alloc(SQL_HANDLE_STMT, odbc->dbc, &stmt))) {
    diagnostic(tm, "SQLAllocHandle(statement)", SQL_HANDLE_DBC, odbc->dbc);
    return -1;
  }
  SQLWCHAR text[1024];
  widen(text, 1024, sql);
  int rc = 0;
  /* SQL_NO_DATA does not pass SQL_SUCCEEDED, so an update or delete that touches no row may come
     back as -1. */
  if (!SQL_SUCCEEDED(exec(stmt, text, SQL_NTS))) {
    /* The records belong to the statement handle, so they are read before it is freed. */
    diagnostic(tm, "SQLExecDirect", SQL_HANDLE_STMT, stmt);
    rc = -1;
  }
  freeHandle(SQL_HANDLE_STMT, stmt);
  return rc;
}

int xatm_odbc_disconnect(xatm_tm* tm, xatm_odbc* odbc) {
  FreeHandleFn freeHandle = (FreeHandleFn)entry(tm, "SQLFreeHandle");
  DisconnectFn disconnect = (DisconnectFn)entry(tm, "SQLDisconnect");
  /* This stays the answer when an entry is missing or there is no connection handle. */
  int rc = SQL_ERROR;
  if (freeHandle == NULL || disconnect == NULL) return rc;
  if (odbc->dbc != NULL) {
    rc = disconnect(odbc->dbc);
    freeHandle(SQL_HANDLE_DBC, odbc->dbc);
  }
  /* The environment goes last, because the connection was allocated from it. */
  if (odbc->env != NULL) freeHandle(SQL_HANDLE_ENV, odbc->env);
  odbc->dbc = NULL;
  odbc->env = NULL;
  return rc;
}
