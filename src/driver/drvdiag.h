/*
** drvdiag: server diagnostics.  Every client-core call that does not succeed leaves its
** diagnostics in the client core on the handle it was made on; these routines turn them into
** ODBC records on the calling thread's current diagnostic list, show them while the user is
** being prompted, and write them to the client-core log.
*/
#ifndef DRIVER_DRVDIAG_H
#define DRIVER_DRVDIAG_H

#include <cstdint>

class CorvantisConnection;
class RtError;
struct VOADMCLT_Admin;
struct DrvDiagRecordW;

/* Client-core handle levels. */
enum : uint16_t { DRV_LEVEL_CONNECTION = 1, DRV_LEVEL_LOGON = 2, DRV_LEVEL_CURSOR = 3 };

/* ---- server diagnostics (drvdiag*.cpp) ---- */
/* Posts every diagnostic of the handle; 2 when an error was posted or none could be read, else
** 0.  With errorsAreErrors 0 every error is posted as a warning.  Callers: nonzero = fail. */
int postServerDiagnostics(CorvantisConnection* connection, uint16_t handle, uint16_t level, int errorsAreErrors);
/* Result 30 posts the server diagnostics of the admin handle's connection; any other code
** HY000 with message 1202. */
void postAdminError(VOADMCLT_Admin* admin, int32_t result);
/* Shows each record of the current list in a message box, then empties the list; 1 when the
** user pressed Cancel, else 0.  2 when no message box can be shown (no user interface): the
** list is left as it is, and a prompt loop ends with the failure it holds. */
int showErrorsForPrompt(void* window, int allowCancel);
/* Writes all diagnostics of a client-core handle to the client-core log. */
void dumpServerDiagnostics(const char* origin, uint16_t handle, uint16_t level);
/* ---- end of server diagnostics ---- */

#endif
