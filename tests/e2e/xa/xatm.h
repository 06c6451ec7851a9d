/*
** xatm: a small X/Open transaction manager for the tests, in C as transaction managers are.  It
** loads a resource manager's library with dlopen, takes its switch from GetXaSwitch and runs the
** two-phase (or one-phase) protocol over it.  The application side of a test reaches the same
** library's ODBC entry points directly (no Driver Manager), so that its connection lives in the
** very copy of the driver whose switch the manager calls.
*/
#ifndef TESTS_E2E_XA_XATM_H
#define TESTS_E2E_XA_XATM_H

#include <stddef.h>

#include "platform/xa.h"

#ifdef __cplusplus
extern "C" {
#endif

#define XATM_FIELD_COUNT 15

typedef struct xatm_tm {
  void* library;
  struct xa_switch_t* sw;
  char error[256];
} xatm_tm;

/* Loads the library and takes its switch; 0, or -1 with tm->error saying why. */
int xatm_load(xatm_tm* tm, const char* libraryPath);
/* Lets the library go (a library marked nodelete stays mapped). */
void xatm_unload(xatm_tm* tm);

/* The resource manager's open string: the fields joined by the byte 0x08.  0, or -1 when it
** does not fit into size bytes. */
int xatm_open_string(char* out, size_t size, const char* const fields[XATM_FIELD_COUNT]);
/* A transaction id of the two parts; 0, or -1 when a part is empty or longer than 64 bytes. */
int xatm_xid(XID* xid, long formatId, const char* gtrid, const char* bqual);
int xatm_same_xid(const XID* a, const XID* b);

/* The protocol's end of a branch, each answering the first code that is not XA_OK (or the
** final one): end (TMSUCCESS), prepare and commit; end and one-phase commit; end and rollback. */
int xatm_commit_two_phase(xatm_tm* tm, XID* xid, int rmid);
int xatm_commit_one_phase(xatm_tm* tm, XID* xid, int rmid);
int xatm_rollback(xatm_tm* tm, XID* xid, int rmid);
/* Recovery: every prepared branch the resource manager knows, into xids (at most count); the
** number found, or the XA error code. */
int xatm_recover(xatm_tm* tm, int rmid, XID* xids, long count);

/* The application: an ODBC connection through the loaded library's own entry points. */
typedef struct xatm_odbc {
  void* env;
  void* dbc;
} xatm_odbc;
/* SQLDriverConnect with an ASCII connection string; 0, or -1 with tm->error set. */
int xatm_odbc_connect(xatm_tm* tm, xatm_odbc* odbc, const char* connectString);
/* SQLExecDirect of an ASCII statement (a new statement handle each time); 0 or -1. */
int xatm_odbc_exec(xatm_tm* tm, xatm_odbc* odbc, const char* sql);
/* SQLDisconnect and the handles freed; the disconnect's return code. */
int xatm_odbc_disconnect(xatm_tm* tm, xatm_odbc* odbc);

#ifdef __cplusplus
}
#endif

#endif
