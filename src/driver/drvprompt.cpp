/*
** drvprompt: the three connect prompts as the logon steps call them.  Each runs its dialog of the
** driver (drvdialogs.cpp) modally over the application's window with the connection as the
** dialog's parameter.  Without a user interface no dialog can be created and the prompt fails with
** the window system's message.
*/
#include "driver/drvconn.h"
#include "driver/drvdialogs.h"
#include "driver/drvlogon.h"
#include "hxutilw/windlg.h"

namespace {

// The dialog's Cancel sets the connection's promptCancelled; OK leaves it clear.
int runPrompt(void* window, CorvantisConnection* connection, uint32_t templateId, PlatformDialogProc procedure) {
  drvRegisterPromptDialogs();
  if (winDialogBoxChecked(window, templateId, procedure, reinterpret_cast<intptr_t>(connection)) != 0) return 1;
  return connection->promptCancelled ? 1 : 0;
}

}  // namespace

int drvPromptServerConnect(void* window, CorvantisConnection* connection) {
  return runPrompt(window, connection, DRV_DIALOG_SERVER_CONNECT, serverConnectDlgProc);
}

int drvPromptLdapConnect(void* window, CorvantisConnection* connection) {
  return runPrompt(window, connection, DRV_DIALOG_LDAP_CONNECT, ldapConnectDlgProc);
}

int drvPromptDatabaseLogon(void* window, CorvantisConnection* connection) {
  return runPrompt(window, connection, DRV_DIALOG_DATABASE_LOGON, databaseLogonDlgProc);
}
