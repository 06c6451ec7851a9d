/*
** uiwindow: the stand-in for the system's windows, dialogs and message boxes.  The driver runs
** inside applications that may have no display at all, so the default is headless: no window can
** be created, and every caller takes its "cannot create" path (a dialog answers -1, a message box
** 0, a property-sheet page null, a window query false or null).  A program with a user interface,
** or a test that scripts one, installs its own PlatformUi.
**
** The model is the one the driver's dialogs were written for: a window is an opaque handle; a
** dialog is built from a compiled-in template (its controls, ids, texts and limits) and driven by
** its procedure through messages (UI_WM_*), with the controls reached by dialog and item id.  Only
** dialogBox and messageBox must be provided; every other operation answers as the headless default
** does unless overridden.
*/
#ifndef PLATFORM_UIWINDOW_H
#define PLATFORM_UIWINDOW_H

#include <cstddef>
#include <cstdint>

/* A dialog's procedure: the dialog window, the message, its two parameters; nonzero = handled. */
typedef intptr_t (*PlatformDialogProc)(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam);

/* Message box styles and answers, by the values their callers test. */
enum : uint32_t {
  UI_MB_OK = 0x0,
  UI_MB_OKCANCEL = 0x1,
  UI_MB_ICONERROR = 0x10,
  UI_MB_ICONEXCLAMATION = 0x30,
  UI_MB_TASKMODAL = 0x2000,
};
enum : int32_t { UI_IDOK = 1, UI_IDCANCEL = 2 };

/* Messages a dialog procedure receives or sends, with the window system's values. */
enum : uint32_t {
  UI_WM_NOTIFY = 0x004E,       // lParam: const UiNotify*
  UI_WM_HELP = 0x0053,
  UI_WM_CONTEXTMENU = 0x007B,
  UI_WM_INITDIALOG = 0x0110,   // lParam: the dialog's parameter (a page: const UiSheetPage*)
  UI_WM_COMMAND = 0x0111,      // wParam: item id | (notification << 16)
  UI_PSM_CHANGED = 0x0468,     // to a sheet: wParam the page
  UI_PSM_UNCHANGED = 0x046D,   // to a sheet: wParam the page
};
/* WM_COMMAND notifications (a combo box's selection change has the list box's value). */
enum : uint32_t { UI_BN_CLICKED = 0, UI_LBN_SELCHANGE = 1, UI_LBN_DBLCLK = 2, UI_CBN_SELCHANGE = 1 };
/* Sheet ids: the sheet's Apply button (its command applies every page) and the Help button. */
enum : int32_t { UI_ID_APPLY_NOW = 12321, UI_ID_HELP = 9 };
/* WM_NOTIFY codes of a property-sheet page, and what a page answers (setDialogResult). */
enum : int32_t {
  UI_PSN_SETACTIVE = -200,
  UI_PSN_KILLACTIVE = -201,    // answer nonzero: the page may not be left
  UI_PSN_APPLY = -202,         // answer UI_PSNRET_*
  UI_PSN_RESET = -203,
  UI_PSN_HELP = -205,
};
enum : int32_t { UI_PSNRET_NOERROR = 0, UI_PSNRET_INVALID = 1, UI_PSNRET_INVALID_NOCHANGEPAGE = 2 };

struct UiNotify {
  void* from;     // the sheet
  uintptr_t id;
  int32_t code;   // UI_PSN_*
};

/* Cursors (the window system's ids). */
enum : uint32_t { UI_CURSOR_ARROW = 32512, UI_CURSOR_WAIT = 32514 };

struct UiRect {
  int32_t left, top, right, bottom;
};

/* ---- compiled-in dialog templates ---- */
enum : uint16_t {
  UI_CONTROL_LABEL = 1,
  UI_CONTROL_EDIT = 2,
  UI_CONTROL_BUTTON = 3,
  UI_CONTROL_DEFAULT_BUTTON = 4,
  UI_CONTROL_CHECKBOX = 5,
  UI_CONTROL_LISTBOX = 6,
  UI_CONTROL_RADIO = 7,
  UI_CONTROL_COMBOBOX = 8,   // a drop-down list: its text is the selected entry's
};
enum : uint32_t {
  UI_STYLE_PASSWORD = 0x1,     // an edit field whose characters are hidden
  UI_STYLE_MULTILINE = 0x2,
  UI_STYLE_DISABLED = 0x4,
};
/* An unnumbered control (a label without id) uses UI_ITEM_NONE. */
enum : int32_t { UI_ITEM_NONE = -1 };

struct UiControl {
  int32_t id;
  uint16_t kind;          // UI_CONTROL_*
  const char16_t* text;   // "&" marks the access key; null: none
  uint32_t style;         // UI_STYLE_*
};
struct UiDialogTemplate {
  uint32_t id;
  const char16_t* caption;
  const UiControl* controls;
  size_t controlCount;
};
/* The module's dialog resources: each module adds its table once (tables live for the process;
** adding the same table twice is harmless).  Lookup by template id, null when none has it. */
void platformAddDialogTemplates(const UiDialogTemplate* templates, size_t count);
const UiDialogTemplate* platformFindDialogTemplate(uint32_t id);
/* ---- end of compiled-in dialog templates ---- */

/* Property sheets: a page is created from its description, then the sheet over the created pages. */
struct UiSheetPage {
  const char16_t* title;
  uint32_t templateId;
  PlatformDialogProc procedure;
  intptr_t parameter;
  uint32_t flags;
};
struct UiSheet {
  void* owner;
  const char16_t* caption;
  uint32_t flags;
  uint32_t startPage;
};

class PlatformUi {
 public:
  virtual ~PlatformUi() = default;
  /* Runs dialog templateId modally over owner; the dialog's result, or -1 when it cannot be
  ** created. */
  virtual intptr_t dialogBox(void* owner, uint32_t templateId, PlatformDialogProc procedure, intptr_t parameter) = 0;
  /* Shows a message box (UTF-16 texts); the button pressed (UI_IDOK, UI_IDCANCEL), or 0 when no
  ** box can be shown. */
  virtual int32_t messageBox(void* owner, const char16_t* text, const char16_t* caption, uint32_t style) = 0;

  /* Ends a modal dialog with result (from its procedure). */
  virtual bool endDialog(void* /*dialog*/, intptr_t /*result*/) { return false; }
  /* The answer of a WM_NOTIFY (a page's PSN_* answer). */
  virtual void setDialogResult(void* /*dialog*/, intptr_t /*result*/) {}
  /* Sends a message to a window (a dialog or page: its procedure; a sheet: UI_WM_COMMAND with
  ** UI_ID_APPLY_NOW applies the pages, UI_PSM_* mark a page changed). */
  virtual intptr_t sendMessage(void* /*window*/, uint32_t /*message*/, uintptr_t /*wParam*/, intptr_t /*lParam*/) { return 0; }

  /* Dialog items, by dialog and item id.  getItemText: the text into buffer of units units (at
  ** most units - 1 and a terminator), its length; 0 and an empty buffer when there is none. */
  virtual void* getItem(void* /*dialog*/, int32_t /*id*/) { return nullptr; }
  virtual uint32_t getItemText(void* /*dialog*/, int32_t /*id*/, char16_t* buffer, uint32_t units) {
    if (buffer != nullptr && units > 0) buffer[0] = 0;
    return 0;
  }
  virtual uint32_t getItemTextLength(void* /*dialog*/, int32_t /*id*/) { return 0; }
  virtual bool setItemText(void* /*dialog*/, int32_t /*id*/, const char16_t* /*text*/) { return false; }
  /* The most units the user may type into an edit field. */
  virtual void limitItemText(void* /*dialog*/, int32_t /*id*/, uint32_t /*units*/) {}
  virtual void selectItemText(void* /*dialog*/, int32_t /*id*/) {}
  virtual void setItemFocus(void* /*dialog*/, int32_t /*id*/) {}
  virtual void enableItem(void* /*dialog*/, int32_t /*id*/, bool /*enabled*/) {}
  virtual bool isItemEnabled(void* /*dialog*/, int32_t /*id*/) { return false; }
  virtual void showItem(void* /*dialog*/, int32_t /*id*/, bool /*visible*/) {}
  virtual bool isItemVisible(void* /*dialog*/, int32_t /*id*/) { return false; }
  /* Check boxes and radio buttons: 0 unchecked, 1 checked. */
  virtual void checkItem(void* /*dialog*/, int32_t /*id*/, uint32_t /*state*/) {}
  virtual uint32_t isItemChecked(void* /*dialog*/, int32_t /*id*/) { return 0; }
  /* List boxes: add answers the entry's index (-1: failed); selection -1 when none. */
  virtual int32_t listAddText(void* /*dialog*/, int32_t /*id*/, const char16_t* /*text*/) { return -1; }
  virtual int32_t listCount(void* /*dialog*/, int32_t /*id*/) { return 0; }
  virtual int32_t listSelection(void* /*dialog*/, int32_t /*id*/) { return -1; }
  virtual uint32_t listText(void* /*dialog*/, int32_t /*id*/, int32_t /*index*/, char16_t* buffer, uint32_t units) {
    if (buffer != nullptr && units > 0) buffer[0] = 0;
    return 0;
  }
  /* Combo boxes: reset empties the list; add answers the index (-1: failed); selectPrefix
  ** selects the first entry that begins with text (ignoring case) and answers its index or -1;
  ** the selected entry's text is the item's text (getItemText). */
  virtual void comboReset(void* /*dialog*/, int32_t /*id*/) {}
  virtual int32_t comboAddText(void* /*dialog*/, int32_t /*id*/, const char16_t* /*text*/) { return -1; }
  virtual int32_t comboSelectPrefix(void* /*dialog*/, int32_t /*id*/, const char16_t* /*text*/) { return -1; }
  virtual bool comboSetSelection(void* /*dialog*/, int32_t /*id*/, int32_t /*index*/) { return false; }
  virtual int32_t comboSelection(void* /*dialog*/, int32_t /*id*/) { return -1; }
  virtual int32_t comboCount(void* /*dialog*/, int32_t /*id*/) { return 0; }
  /* A push button created at run time on parent (rect in parent coordinates) with the font of
  ** fontFrom (another window, or null); the button's window or null. */
  virtual void* createButton(void* /*parent*/, int32_t /*id*/, const char16_t* /*text*/, const UiRect& /*rect*/,
                             void* /*fontFrom*/) {
    return nullptr;
  }

  /* Window properties: a pointer stored under a name. */
  virtual bool setProp(void* /*window*/, const char* /*name*/, void* /*value*/) { return false; }
  virtual void* getProp(void* /*window*/, const char* /*name*/) { return nullptr; }
  virtual void* removeProp(void* /*window*/, const char* /*name*/) { return nullptr; }

  /* Windows and their family. */
  virtual void* activeWindow() { return nullptr; }
  virtual void setActiveWindow(void* /*window*/) {}
  virtual bool isWindow(void* /*window*/) { return false; }
  virtual void* parentWindow(void* /*window*/) { return nullptr; }
  /* Whether window is a child (at any depth) of parent. */
  virtual bool isChild(void* /*parent*/, void* /*window*/) { return false; }
  virtual bool isMinimized(void* /*window*/) { return false; }

  /* Rectangles in screen coordinates; moveWindow keeps the size. */
  virtual bool windowRect(void* /*window*/, UiRect* /*rect*/) { return false; }
  virtual bool screenRect(UiRect* /*rect*/) { return false; }
  virtual bool moveWindow(void* /*window*/, int32_t /*x*/, int32_t /*y*/) { return false; }
  /* A screen point into window's client coordinates. */
  virtual bool screenToClient(void* /*window*/, int32_t* /*x*/, int32_t* /*y*/) { return false; }

  /* The cursor; answers the one it replaces. */
  virtual uint32_t setCursor(uint32_t cursor) { return cursor; }

  /* Icons of the module's resources and drawing on a window (the About page's animation). */
  virtual void* loadIcon(uint32_t /*resourceId*/) { return nullptr; }
  virtual void destroyIcon(void* /*icon*/) {}
  virtual void* getDrawContext(void* /*window*/) { return nullptr; }
  virtual void releaseDrawContext(void* /*window*/, void* /*context*/) {}
  /* Clips drawing on context to rect (window coordinates); the region, to be deleted. */
  virtual void* clipToRect(void* /*context*/, const UiRect& /*rect*/) { return nullptr; }
  virtual void deleteRegion(void* /*region*/) {}
  virtual bool drawIcon(void* /*context*/, int32_t /*x*/, int32_t /*y*/, void* /*icon*/) { return false; }

  /* Property sheets: a page from its description (null: cannot be created), freed by destroy
  ** when the sheet was never shown; the sheet answers 1 when it was closed with OK, 0 when
  ** cancelled, -1 when it cannot be shown (the pages are then freed by it). */
  virtual void* createSheetPage(const UiSheetPage& /*page*/) { return nullptr; }
  virtual void destroySheetPage(void* /*page*/) {}
  virtual intptr_t propertySheet(const UiSheet& /*sheet*/, void* const* /*pages*/, uint32_t /*count*/) { return -1; }
};

/* The installed interface (the headless one unless another was installed); never null. */
PlatformUi* platformUi();
/* Installs ui (null: the headless default again) and returns the one it replaces.  Not for use
** while another thread is inside a dialog. */
PlatformUi* platformSetUi(PlatformUi* ui);

#endif
