/*
** cclife: the verbs that create and end logons, cursors and transactions on the server (Logon,
** Logoff, Open, Close, CloseCursor, Commit, Rollback) and Cancel.  Logon and Open hand out their
** handles only once the server accepted them (Open in chain mode at once: it rides ahead of the
** cursor's next request); Logoff and Close end their handle whatever the server answers; a
** failed receive always releases what its handler created, so no half-made logon or cursor
** survives a failed exchange.
**
** Cancel is the one verb that runs while its connection is busy: it releases the core lock while
** the session sends the cancel over its second channel, and marks the connection so that a
** Disconnect meanwhile answers "busy" instead of freeing the session under it.
*/
#ifndef VOCCORE_CCLIFE_H
#define VOCCORE_CCLIFE_H

#include <cstdint>

#include "vobb/errlib.h"
#include "voccore/ccreq.h"

struct SESMGR_Session;

/* Diagnostic of a logon code-page name the core could not keep. */
constexpr int32_t CL_LOGON_CODE_PAGE_SIZE = 1025;

int CL_Logon(LAMBIC_VerbCall* call);
int CL_Logoff(LAMBIC_VerbCall* call);
int CL_Open(LAMBIC_VerbCall* call);
int CL_Close(LAMBIC_VerbCall* call);
int CL_CloseCursor(LAMBIC_VerbCall* call);
int CL_EndTransaction(LAMBIC_VerbCall* call);
int CL_Cancel(LAMBIC_VerbCall* call);

int CL_SendLogon(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveLogon(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_SendOpen(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveOpen(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_SendObjectId(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream);
int CL_RcveRelease(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);
int CL_RcveStatus(LAMBIC_VerbCall* call, void* data, STRM_Stream* stream, int status);

/* After a Logon whose reply named a server code page: the dispatcher's step that takes the name
** as the connection's server code page and installs the transliteration to it. */
void CL_AfterLogon(LAMBIC_VerbCall* call);

/* How Cancel reaches the session layer: the session manager's cancel unless a test installs its
** own (null restores it). */
typedef int (*CL_CancelFn)(SESMGR_Session* session, int32_t seconds, ERRLIB_ErrorStack* stack,
                           ERRLIB_ErrorStack* diagnostics);
void CL_SetCancelFunction(CL_CancelFn cancel);

/* Installs the handlers of this module and of Provide in the verb table, and their chain items. */
void CCLIFE_Install();

#endif
