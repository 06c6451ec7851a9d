/*
** ccconnect: the connect verb (505, DoConnect).  It turns a connection's properties into a live
** session: an optional look-up of the server's address in an LDAP directory (the library named
** by [LDAP] SharedObject, loaded for the look-up only), the session attributes, SSL when asked
** (never a silent fall-back to plain TCP), the negotiation record as the Connect's user data,
** the checks of the server's answer (ccnegot.h), the whole-message encryption contexts and the
** code-page transliteration of everything that follows.
**
** The core lock is released around the two network waits (the LDAP search and the session
** connect).  The connection is marked busy for the whole verb first, so a Disconnect or any
** other call on it from another thread answers 5 instead of freeing what connect still uses.
*/
#ifndef VOCCORE_CCCONNECT_H
#define VOCCORE_CCCONNECT_H

#include <cstdint>

#include "vobb/bufmgr.h"
#include "vobb/errlib.h"

struct LAMBIC_VerbCall;
struct SESMGR_Session;

enum : uint32_t {
  CL_DIAG_LDAP = 153,
  CL_DIAG_NO_HOST = 154,
  CL_DIAG_NO_PORT = 155,
  CL_DIAG_NO_LDAP_ENTRY = 156,
  CL_DIAG_LDAP_NO_ADDRESS = 157,
  CL_DIAG_LDAP_ERROR = 158,
  CL_DIAG_LDAP_OPEN = 159,
  CL_DIAG_LDAP_LOAD = 161,
  CL_DIAG_LDAP_UNLOAD = 162,
  CL_DIAG_URL_LENGTH = 67,
  CL_DIAG_ENCRYPTION_CONTEXT = 111,
  CL_DIAG_CONNECTED = 340
};

/* Port of a directory server when the port text is empty. */
constexpr int CL_LDAP_DEFAULT_PORT = 389;

/* The handler of verb 505: 1 connected, 3 failed with diagnostics on the handle (a connection
** that is already connected gets 340). */
int CL_DoConnect(LAMBIC_VerbCall* call);
/* 0 connected, 2 failed after posting diagnostics; a failure leaves the connection not
** connected. */
int CL_Connect(LAMBIC_VerbCall* call);

/* How connect reaches the session layer: the session manager unless a test installs its own
** (null restores it).  Same contract as SESMGR_Session_Connect. */
typedef int (*CL_SessionConnectFn)(SESMGR_Session* session, BUFMGR_Buf** buffer, int32_t seconds,
                                   ERRLIB_ErrorStack* stack, ERRLIB_ErrorStack* diagnostics);
void CL_SetSessionConnect(CL_SessionConnectFn connect);

#endif
