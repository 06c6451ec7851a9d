// Modal dialogs and the small window services of the driver's dialogs (see windlg.h).
#include "hxutilw/windlg.h"

#include "hxutilw/basediag.h"
#include "hxutilw/utilmsg.h"

namespace {

// SQLSTATE id of IM008 ("Dialog failed"), what ODBC answers for a prompt that cannot be shown.
constexpr uint16_t kStateIM008 = 111;

}  // namespace

intptr_t winDialogBox(void* owner, uint32_t templateId, PlatformDialogProc procedure, intptr_t parameter) {
  PlatformUi* ui = platformUi();
  // The dialog belongs over whatever the user is looking at: the active window when it is the
  // given window's child (a dialog of the application's own dialog), or when no window was given.
  void* remembered = ui->activeWindow();
  void* useOwner = owner;
  if (remembered != nullptr && (owner == nullptr || ui->isChild(owner, remembered))) useOwner = remembered;
  const intptr_t result = ui->dialogBox(useOwner, templateId, procedure, parameter);
  // The window system may hand the activation elsewhere when the dialog closes; the user goes on
  // where they were.
  if (remembered != nullptr && ui->isWindow(remembered) && ui->activeWindow() != remembered)
    ui->setActiveWindow(remembered);
  return result;
}

int winDialogBoxChecked(void* owner, uint32_t templateId, PlatformDialogProc procedure, intptr_t parameter) {
  if (winDialogBox(owner, templateId, procedure, parameter) != -1) return 0;
  rtEnsureUtilityMessages();
  raiseStateMsg(kStateIM008, RT_MSG_DIALOG_NOT_CREATED);
  return 1;
}

bool winSetObjectProp(void* window, void* object) {
  return platformUi()->setProp(window, RT_WINDOW_OBJECT_PROP, object);
}

void* winGetObjectProp(void* window) { return platformUi()->getProp(window, RT_WINDOW_OBJECT_PROP); }

uint32_t winGetDlgItemText(void* dialog, int32_t id, char16_t* buffer, uint32_t units) {
  if (buffer == nullptr || units == 0) return 0;
  buffer[0] = 0;
  uint32_t length = platformUi()->getItemText(dialog, id, buffer, units);
  if (length >= units) length = units - 1;  // never trust an interface past the buffer
  buffer[length] = 0;
  return length;
}

bool winSetDlgItemText(void* dialog, int32_t id, const char16_t* text) {
  return platformUi()->setItemText(dialog, id, text != nullptr ? text : u"");
}

namespace {

// One axis of the placement: centred over the reference, on the screen where it fits.
int32_t centredOrigin(int32_t referenceStart, int32_t referenceSize, int32_t size, int32_t screenEnd) {
  if (size > screenEnd) return 0;
  int64_t origin = static_cast<int64_t>(referenceStart) + (static_cast<int64_t>(referenceSize) - size) / 2;
  if (origin < 0) origin = 0;
  if (origin + size > screenEnd) origin = static_cast<int64_t>(screenEnd) - size;
  return static_cast<int32_t>(origin);
}

}  // namespace

void winCenterWindow(void* window) {
  PlatformUi* ui = platformUi();
  UiRect own{};
  UiRect screen{};
  if (!ui->windowRect(window, &own) || !ui->screenRect(&screen)) return;
  void* top = window;
  // The chain is the window system's; a bound keeps a broken one from holding the dialog up.
  for (int depth = 0; depth < 256; ++depth) {
    void* up = ui->parentWindow(top);
    if (up == nullptr) break;
    top = up;
  }
  UiRect reference = screen;
  void* parent = ui->parentWindow(window);
  if (parent != nullptr && !ui->isMinimized(top)) {
    UiRect parentRect{};
    if (ui->windowRect(parent, &parentRect)) reference = parentRect;
  }
  const int32_t width = own.right - own.left;
  const int32_t height = own.bottom - own.top;
  const int32_t x = centredOrigin(reference.left, reference.right - reference.left, width, screen.right - screen.left);
  const int32_t y = centredOrigin(reference.top, reference.bottom - reference.top, height, screen.bottom - screen.top);
  ui->moveWindow(window, x, y);
}
