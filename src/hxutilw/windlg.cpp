// Modal dialogs over the installed user interface (see windlg.h).
#include "hxutilw/windlg.h"

#include "hxutilw/utilmsg.h"

intptr_t winDialogBox(void* owner, uint32_t templateId, PlatformDialogProc procedure, intptr_t parameter) {
  // The interface decides the owner (the given window or the active child of it) and gives the
  // focus back afterwards; that is the window system's business, not the caller's.
  return platformUi()->dialogBox(owner, templateId, procedure, parameter);
}

int winDialogBoxChecked(void* owner, uint32_t templateId, PlatformDialogProc procedure, intptr_t parameter) {
  if (winDialogBox(owner, templateId, procedure, parameter) != -1) return 0;
  utilRaiseError(RT_MSG_DIALOG_NOT_CREATED);
  return 1;
}
