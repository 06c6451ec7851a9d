/*
** lambic: the dispatcher.  Every stub hands its request block to LAMBIC_Dispatch, which takes the
** core lock, refuses calls before start-up, traces the call, runs the verb's handler and, when
** the handler queued wire traffic, drives the request queue until the exchange is over.  The
** core lock is a plain mutex: the queue releases it around network waits and it is never
** re-entered.  LAMBIC_Init and LAMBIC_Exit bring the whole core up and down.
*/
#ifndef VOCCORE_LAMBIC_H
#define VOCCORE_LAMBIC_H

#include <cstdint>

#include "voccore/ccreq.h"
#include "voccore/ccutil.h"

constexpr uint32_t LAMBIC_STATE_UP = 9999;

/* How a verb finds its handle: connection, logon, cursor, any type, or none. */
enum LAMBIC_HandleKind : uint8_t { LAMBIC_HANDLE_NONE = 0, LAMBIC_HANDLE_C, LAMBIC_HANDLE_L, LAMBIC_HANDLE_K, LAMBIC_HANDLE_ANY };

/* A verb handler: CL_DONE, CL_QUEUED (a send/receive pair is in the queue) or CL_FAILED. */
typedef int (*LAMBIC_Handler)(LAMBIC_VerbCall* call);

void LAMBIC_Dispatch(LAMBIC_Request* request);
/* Start-up and shut-down run one at a time.  Shut-down refuses new calls, waits for the calls
** still inside the core (one may be waiting on the network with the lock released), then frees
** everything; afterwards every stub answers 2 as before start-up. */
int LAMBIC_Init(const LAMBIC_InitBlock* block);
void LAMBIC_Exit();
uint32_t LAMBIC_GetState();

/* The handle kind of a verb of the table, LAMBIC_HANDLE_NONE for one without a handler. */
LAMBIC_HandleKind LAMBIC_VerbHandleKind(uint32_t verb);
/* Installs the handler of a verb of the table (the verbs' own modules do, replacing the "not
** built" answer); 0, or 1 for a verb that has no handler in the table. */
int LAMBIC_SetHandler(uint32_t verb, LAMBIC_Handler handler);

/* The handler of a verb whose body is not built yet: validates its handle as the verb would and
** answers diagnostic 103.  Never success. */
int CL_NotBuilt(LAMBIC_VerbCall* call);

/* The local lifecycle verbs. */
int CL_AllocConnect(LAMBIC_VerbCall* call);
int CL_Disconnect(LAMBIC_VerbCall* call);
int CL_LogMessage(LAMBIC_VerbCall* call);

#endif
