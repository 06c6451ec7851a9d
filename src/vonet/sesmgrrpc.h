/*
** sesmgrrpc: the steps of the session manager's client exchanges, shared by sesmgrrpc.cpp (the
** exchanges and their steps) and sesmgrfail.cpp (reacting to a failed step: aborting the session
** or closing the cancel connection, and closing connections in order).  Not for other modules.
**
** Every step returns 0 or 1 and, on failure, pushes its origin-52 record and sets *diagnostic
** to the diagnostic code the exchange reports.
*/
#ifndef VONET_SESMGRRPC_H
#define VONET_SESMGRRPC_H

#include <cstdint>

#include "vobb/bufmgr.h"
#include "vobb/errlib.h"
#include "vonet/sesmgr.h"

struct TrEndPoint;

/* The connection a request kind uses: the cancel goes over the second one, all else the first. */
inline bool SESMGR_Kind_IsSecondChannel(uint32_t kind) { return kind == SESMGR_KIND_CANCEL; }

/* The client-session lock: the session lock, taken only in interrupt mode.  *locked says
** whether it was taken (and must be released). */
int SESMGR_ClientSession_Lock(SESMGR_Session* session, uint8_t* locked, uint32_t* diagnostic, ERRLIB_ErrorStack* stack);
int SESMGR_ClientSession_Unlock(SESMGR_Session* session, uint8_t* locked, uint32_t* diagnostic,
                                ERRLIB_ErrorStack* stack);

/* Reacting to a failed step of the kind's connection; the lock is already released.  Always
** succeeds; failures of the reaction itself are recorded (63, 106). */
void SESMGR_Rpc_ClientSession_Error(uint32_t kind, SESMGR_Session* session, uint32_t diagnostic,
                                    ERRLIB_ErrorStack* stack);
int SESMGR_Session_Error(SESMGR_Session* session, uint32_t diagnostic, ERRLIB_ErrorStack* stack);
/* The same for a failure found on the cancel connection's thread: the first connection, which
** the receiving thread may be waiting on, is shut down rather than destroyed. */
int SESMGR_Session_Error_FromSecondChannel(SESMGR_Session* session, uint32_t diagnostic, ERRLIB_ErrorStack* stack);
int SESMGR_Session_SecondChannel_Error(SESMGR_Session* session, uint32_t diagnostic, ERRLIB_ErrorStack* stack);

/* Releases (without linger) and destroys an endpoint in whatever state it is. */
int SESMGR_EndPoint_Discard(TrEndPoint* endpoint, uint32_t* diagnostic, ERRLIB_ErrorStack* stack);
/* Orderly close of the first connection after the server's Disconnect. */
int SESMGR_Session_Close(SESMGR_Session* session, uint32_t* diagnostic, ERRLIB_ErrorStack* stack);
/* Closes the cancel connection after its exchange. */
int SESMGR_Session_SecondChannel_Close(SESMGR_Session* session, uint32_t* diagnostic, ERRLIB_ErrorStack* stack);
/* The first connection of an aborted session: endpoint released and destroyed, transport unloaded. */
int SESMGR_Session_AbortClose(SESMGR_Session* session, ERRLIB_ErrorStack* stack);

/* The diagnostic of an abort pair a failed session-layer call reported (58 and 208 when none). */
uint32_t SESMGR_Diag_FromAbort(uint32_t source, uint32_t reason, const char* inFunction, ERRLIB_ErrorStack* stack);

#endif
