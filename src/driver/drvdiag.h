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
/* Posts every diagnostic of the handle on the calling thread's current list.  errorsAreErrors
** set is the path of a failed client-core call: the result is then always 2, and when none of
** the records read is an error (none at all, only warnings, or of an unknown type), HY000 1221
** is posted as well, so the failure is never reported as success.  errorsAreErrors 0 (a call
** that succeeded with information, or a failure that must not stop the caller, such as a
** logoff): every error is posted as a warning and the result is 0, or 2 when no diagnostic
** could be read (1221 posted) or the text buffer could not be had.  Callers: nonzero = fail. */
int postServerDiagnostics(CorvantisConnection* connection, uint16_t handle, uint16_t level, int errorsAreErrors);
/* What postServerDiagnostics reads the records through: number 0 with record null asks for the
** count; the client core's result (0 or 1 = read). */
typedef int32_t (*DrvDiagReader)(void* context, int32_t number, DrvDiagRecordW* record, int32_t* count);
/* postServerDiagnostics over any reader. */
int postDiagnosticsFrom(DrvDiagReader reader, void* context, int errorsAreErrors);
/* Posts one record (text, error code as native error, component, type) and returns the new
** record; null when its type is neither 1 (warning) nor 2 (error) and nothing was posted. */
RtError* postServerDiagnosticRecord(const DrvDiagRecordW* record);
/* Inserts prefix after the first ']' of text, or in front of it when it has none, in place:
** text has room for capacity units with its terminator; what no longer fits is cut from the end
** (never inside a surrogate pair). */
void insertDiagnosticPrefix(char16_t* text, uint32_t capacity, const char16_t* prefix);
/* The caption of the message box of a record: text 20120 for native error 0, else 20118 (text
** starting with "[Corvantis") or 20119 with the native error; terminated into units units. */
void buildErrorCaption(char16_t* caption, uint32_t units, const char16_t* text, int32_t nativeError);
/* Whether a client-core error code means the link to the server is lost (posted as 08S01). */
bool isCommunicationError(int32_t errorCode);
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
