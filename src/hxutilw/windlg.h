/*
** windlg: running the driver's modal dialogs and the small window services they share.  Every
** prompt of the driver (the connect and logon dialogs, the data-source setup pages) goes through
** winDialogBox, which picks the owner and hands the dialog to the installed user interface
** (platform/uiwindow.h); a dialog procedure keeps its object as the window's "Handle" property and
** reads and writes its fields here.  With no user interface (the headless default) no dialog can
** be created and the caller takes its failure path.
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
/* The same; 0 after the dialog ran (whatever it ended with), 1 with message 9999 posted as
** IM008 on the current diagnostic list when it could not be created. */
int winDialogBoxChecked(void* owner, uint32_t templateId, PlatformDialogProc procedure, intptr_t parameter);

/* The name of the window property that carries a dialog's object. */
#define RT_WINDOW_OBJECT_PROP "Handle"
/* Attaches object to window (false when the window does not exist); the object, or null. */
bool winSetObjectProp(void* window, void* object);
void* winGetObjectProp(void* window);

/* The item's text into buffer of units units (at most units - 1 and a terminator), its length;
** an empty text when nothing was read.  There is one (UTF-16) form on every system here. */
uint32_t winGetDlgItemText(void* dialog, int32_t id, char16_t* buffer, uint32_t units);
/* Sets the item's text (null: empty); false when the item does not exist. */
bool winSetDlgItemText(void* dialog, int32_t id, const char16_t* text);

/* Centres window over its parent (on the screen when it has none, or when its top-level ancestor
** is minimised), keeping its size and keeping it on the screen. */
void winCenterWindow(void* window);

#endif
