/*
** uiwindow: the stand-in for the system's windows, dialogs and message boxes.  The driver runs
** inside applications that may have no display at all, so the default is headless: no window can
** be created, and every caller takes its "cannot create" path (a dialog answers -1, a message box
** 0).  A program with a user interface, or a test that scripts one, installs its own PlatformUi.
*/
#ifndef PLATFORM_UIWINDOW_H
#define PLATFORM_UIWINDOW_H

#include <cstdint>

/* A dialog's procedure: the dialog window, the message, its two parameters; nonzero = handled. */
typedef intptr_t (*PlatformDialogProc)(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);

/* Message box styles and answers, by the values their callers test. */
enum : uint32_t {
  UI_MB_OK = 0x0,
  UI_MB_OKCANCEL = 0x1,
  UI_MB_ICONEXCLAMATION = 0x30,
  UI_MB_TASKMODAL = 0x2000,
};
enum : int32_t { UI_IDOK = 1, UI_IDCANCEL = 2 };

class PlatformUi {
 public:
  virtual ~PlatformUi() = default;
  /* Runs dialog templateId modally over owner; the dialog's result, or -1 when it cannot be
  ** created. */
  virtual intptr_t dialogBox(void* owner, uint32_t templateId, PlatformDialogProc procedure, intptr_t parameter) = 0;
  /* Shows a message box (UTF-16 texts); the button pressed (UI_IDOK, UI_IDCANCEL), or 0 when no
  ** box can be shown. */
  virtual int32_t messageBox(void* owner, const char16_t* text, const char16_t* caption, uint32_t style) = 0;
};

/* The installed interface (the headless one unless another was installed); never null. */
PlatformUi* platformUi();
/* Installs ui (null: the headless default again) and returns the one it replaces.  Not for use
** while another thread is inside a dialog. */
PlatformUi* platformSetUi(PlatformUi* ui);

#endif
