/*
** windlg: running the driver's modal dialogs.  Every prompt of the driver (the connect and logon
** dialogs, the data-source setup pages) goes through these two calls, which hand the dialog to the
** installed user interface (platform/uiwindow.h).  With no user interface (the headless default)
** no dialog can be created and the caller takes its failure path.
*/
#ifndef HXUTILW_WINDLG_H
#define HXUTILW_WINDLG_H

#include <cstdint>

#include "platform/uiwindow.h"

enum : uint16_t {
  RT_MSG_DIALOG_NOT_CREATED = 9999,  // "The dialog box could not be created."
};

/* Runs dialog templateId modally over owner (null: no owner) with procedure and parameter; the
** dialog's result, -1 when it could not be created. */
intptr_t winDialogBox(void* owner, uint32_t templateId, PlatformDialogProc procedure, intptr_t parameter);
/* The same; 0 after the dialog ran (whatever it ended with), 1 with message 9999 posted on the
** current diagnostic list when it could not be created. */
int winDialogBoxChecked(void* owner, uint32_t templateId, PlatformDialogProc procedure, intptr_t parameter);

#endif
