/*
** sesresp: the transport side of a responder session.  The client never listens; a server built
** on the session layer (our test server) accepts TCP connections itself and hands each one to
** the session layer as an endpoint of the accepted kind, which SESSION_PassiveOpen then takes
** as a responder session's data channel.
**
** Returns 0, or 1 after pushing one record of severity 50, origin 51, InFunction the routine
** (a failed system call is recorded first with origin 53).
*/
#ifndef VONET_SESRESP_H
#define VONET_SESRESP_H

#include <cstdint>

#include "vobb/errlib.h"
#include "vonet/gnsktlib.h"

struct TRMGR_Handle;
struct TrEndPoint;

/* Error ids (origin ERRLIB_ORIGIN_SESSION). */
enum : int32_t {
  SESRESP_ERR_ARGUMENT = 12,
  SESRESP_ERR_TIMEOUT = 37,
  SESRESP_ERR_ENDPOINT = 9
};

/* Waits up to seconds (SESSION_NO_TIMEOUT: no limit) for a connection on a listening socket and
** gives it as an open endpoint of kind 1 of the manager, blocking, with TCP_NODELAY. */
int SESSION_Responder_Accept(TRMGR_Handle* manager, GNSKT_Socket listening, int32_t seconds, TrEndPoint** endpoint,
                             ERRLIB_ErrorStack* stack);

#endif
