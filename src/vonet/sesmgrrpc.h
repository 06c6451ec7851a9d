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

/* How long a cancel that has run out of time still waits for the session lock to tell the session
** so (milliseconds). */
constexpr uint32_t SESMGR_CANCEL_LOCK_GRACE_MS = 1000;

/* The connection a request kind uses: the cancel goes over the second one, all else the first. */
inline bool SESMGR_Kind_IsSecondChannel(uint32_t kind) { return kind == SESMGR_KIND_CANCEL; }

/* The client-session lock: the session lock, taken only in interrupt mode.  *locked says
** whether it was taken (and must be released). */
int SESMGR_ClientSession_Lock(SESMGR_Session* session, uint8_t* locked, uint32_t* diagnostic, ERRLIB_ErrorStack* stack);
/* The same within a deadline on the monotonic milliseconds clock (0: no deadline).  Running out
** is record 72 with diagnostic 200: the thread that holds the lock is reading a unit that keeps
** coming, and a cancel must not wait behind it for ever. */
int SESMGR_ClientSession_LockUntil(SESMGR_Session* session, uint64_t deadlineMs, uint8_t* locked, uint32_t* diagnostic,
                                   ERRLIB_ErrorStack* stack);
/* Monotonic milliseconds, the clock of the deadlines above. */
uint64_t SESMGR_NowMs();
int SESMGR_ClientSession_Unlock(SESMGR_Session* session, uint8_t* locked, uint32_t* diagnostic,
                                ERRLIB_ErrorStack* stack);

/* Reacting to a failed step of the kind's connection; the lock is already released.  Always
** succeeds; failures of the reaction itself are recorded (63, 106). */
void SESMGR_Rpc_ClientSession_Error(uint32_t kind, SESMGR_Session* session, uint32_t diagnostic,
                                    ERRLIB_ErrorStack* stack);
int SESMGR_Session_Error(SESMGR_Session* session, uint32_t diagnostic, ERRLIB_ErrorStack* stack);
/* The same for a failure found on the cancel connection's thread: the first connection, which
** the receiving thread may be waiting on, is shut down rather than destroyed.
** The cancel's thread waits for the session lock of that abort at most SESMGR_CANCEL_LOCK_GRACE_MS:
** a session whose lock another thread holds all that time is left to that thread, which is still
** receiving (and ends its read on its own), and the failure is only recorded (72). */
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
