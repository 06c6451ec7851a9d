/*
** drvlogon: what the session and logon files share: the prompt dialogs of a connect (each a modal
** dialog of the driver, run through winDialogBoxChecked, which fails at once without a user
** interface), the keyword readers, and the client-core property helpers with their UTF-8 texts.
*/
#ifndef DRIVER_DRVLOGON_H
#define DRIVER_DRVLOGON_H

#include <cstdint>

#include "hxutilw/rtstrw.h"

class CorvantisConnection;
class RtValuePairsW;
struct VORN_AttrList;

/* ---- server session and logon (drvlogon*.cpp, drvprompt.cpp) ---- */
/* Dialog templates of the three prompts. */
enum : uint32_t { DRV_DIALOG_DATABASE_LOGON = 3, DRV_DIALOG_SERVER_CONNECT = 6, DRV_DIALOG_LDAP_CONNECT = 7 };

/* Each shows its dialog over window on the connection's fields: 0 when the user pressed OK; 1
** when the dialog could not be created (message posted) or the user cancelled (the connection's
** promptCancelled set). */
int drvPromptServerConnect(void* window, CorvantisConnection* connection);
int drvPromptLdapConnect(void* window, CorvantisConnection* connection);
int drvPromptDatabaseLogon(void* window, CorvantisConnection* connection);

/* One connect keyword into out (cleared when absent and without default); 0, or 1 posted. */
int drvReadKeyword(CorvantisConnection* connection, RtValuePairsW* list, const char16_t* shortKeyword,
                   const char16_t* longKeyword, const char16_t* defaultText, RtStringW* out, int unscramble = 0);

/* Session attribute helpers over KTProvide (level connection).  Each answers the client core's
** result; a text that cannot be converted answers 2 with HY001 posted. */
int32_t drvSetSessionInt(uint16_t session, uint32_t id, int32_t value);
int32_t drvSetSessionText(uint16_t session, uint32_t id, const char16_t* text);
int32_t drvGetSessionInt(uint16_t session, uint32_t id, int32_t* value);

/* Adds value as a UTF-8 text attribute (its copy cleared afterwards: values may be secrets). */
bool drvAddTextAttr(VORN_AttrList** list, int32_t id, const RtStringW& value);
/* The driver's own messages of connecting. */
void drvPostAdminMemoryError(int withHY001);
/* ---- end of server session and logon ---- */

#endif
