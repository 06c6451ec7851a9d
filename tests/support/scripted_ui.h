/*
** scripted_ui: a user interface for tests that plays the user.  Install it with ScriptedUi::Scope
** (platformSetUi); queue what the user does in each dialog with play(templateId, player) or, for
** property sheets, playSheet(player); each player gets the live dialog and types into fields,
** checks boxes, picks list entries and presses buttons, exactly as the dialog's procedure would
** see them (WM_COMMAND, WM_NOTIFY).  A dialog with no player left is closed with Cancel.  Every
** dialog and page is recorded as it stood after its creation (shown) and when it closed (closed),
** and every message box with its texts.
**
** Windows are plain objects that live as long as the ScriptedUi (handles stay comparable after a
** window closed; isWindow answers false then).  Everything runs on the calling thread, except the
** drawing calls, which may come from an animation thread and are locked apart.
*/
#ifndef TESTS_SUPPORT_SCRIPTED_UI_H
#define TESTS_SUPPORT_SCRIPTED_UI_H

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/uiwindow.h"

namespace uitest {

/* How one control stood at a moment. */
struct ItemState {
  int32_t id = UI_ITEM_NONE;
  uint16_t kind = 0;
  std::u16string text;
  uint32_t style = 0;
  bool enabled = true;
  bool visible = true;
  // click() flips this between 0 and 1 for a check box, while checkItem() stores whatever state
  // the code under test passes.
  uint32_t checked = 0;
  uint32_t limit = 0;  // 0: no limit set
  std::vector<std::u16string> list;
  int32_t selection = -1;
  // Worked out by snap() from the dialog's focus id. A control without an id is never marked,
  // because UI_ITEM_NONE also means that no control has the focus.
  bool focused = false;
  bool textSelected = false;
};

// A copy by value, with the controls in creation order, so later changes to the dialog do not
// alter it. The pointers that item() and labelled() return point into items and last only as long
// as this snapshot does.
struct Snapshot {
  std::vector<ItemState> items;
  int32_t focus = UI_ITEM_NONE;
  /* The control with id (the first one for UI_ITEM_NONE), or null. */
  const ItemState* item(int32_t id) const {
    for (const ItemState& i : items)
      if (i.id == id) return &i;
    return nullptr;
  }
  /* The control showing text (labels without id), or null. */
  const ItemState* labelled(const std::u16string& text) const {
    for (const ItemState& i : items)
      if (i.text == text) return &i;
    return nullptr;
  }
  // A missing control and an empty one both read as an empty string; use item() to tell them
  // apart.
  std::u16string text(int32_t id) const {
    const ItemState* i = item(id);
    return i != nullptr ? i->text : std::u16string();
  }
};

/* One dialog or property-sheet page as the user saw it. */
struct DialogRecord {
  uint32_t templateId = 0;
  void* owner = nullptr;
  void* window = nullptr;
  std::u16string caption;
  // Taken right after UI_WM_INITDIALOG returned and before a player acts, so it shows what the
  // procedure itself set up.
  Snapshot shown;
  // Filled by finish(); it stays empty while the window is still open.
  Snapshot closed;
  // The value given to endDialog(). A page keeps 0 here, since endDialog() accepts dialogs only
  // and the result of a sheet is returned by propertySheet().
  intptr_t result = 0;
  bool isPage = false;
};

struct MessageBoxRecord {
  void* owner;
  std::u16string text;
  std::u16string caption;
  uint32_t style;
};

// The context is the window handle itself, as getDrawContext() returns it, and
// ScriptedUi::iconId() turns the icon back into its resource id.
struct DrawRecord {
  void* context;
  int32_t x;
  int32_t y;
  void* icon;
};

class ScriptedUi;

/* The live dialog (or sheet) a player acts on. */
class ScriptedDialog {
 public:
  // Holds two plain pointers and owns neither. The actions look the window up again on each call,
  // so a null or closed window makes them return false.
  ScriptedDialog(ScriptedUi* ui, void* window) : ui_(ui), window_(window) {}
  void* window() const { return window_; }
  /* Types text into an edit field as a user would (cut at the field's limit); false when the field
  ** does not exist or is disabled. */
  bool type(int32_t id, const std::u16string& text);
  /* Clicks a button or toggles a check box (the dialog's procedure gets BN_CLICKED); false when
  ** the control does not exist or is disabled. */
  bool click(int32_t id);
  /* Selects entry index of a list or combo box (LBN_SELCHANGE), or double-clicks it (also
  ** LBN_DBLCLK). */
  bool choose(int32_t id, int32_t index);
  bool doubleClick(int32_t id, int32_t index);
  std::u16string text(int32_t id) const;
  bool exists(int32_t id) const;
  bool enabled(int32_t id) const;
  uint32_t checked(int32_t id) const;
  int32_t focus() const;
  Snapshot snapshot() const;
  bool ended() const;
  // Property sheets: the sheet's own buttons and pages.
  /* Moves to page index (refused when the current page will not be left); false when refused. */
  bool page(uint32_t index);
  /* The window of page index (null until it was first shown). */
  void* pageWindow(uint32_t index) const;
  /* The dialog of page index, to act on its controls. */
  ScriptedDialog pageDialog(uint32_t index) const { return ScriptedDialog(ui_, pageWindow(index)); }
  bool ok();      // OK: apply every page, close unless a page refused
  bool cancel();  // Cancel: reset every page and close
  bool apply();   // Apply: apply every page, stay open

 private:
  ScriptedUi* ui_;
  void* window_;
};

// Runs inside dialogBox() or propertySheet(), while the code under test waits for that call to
// return. What a player does may open further dialogs, and these take their own players from the
// same queue.
typedef std::function<void(ScriptedDialog&)> Player;

// Keeps the whole user interface as a tree of Window objects. The code under test comes in through
// the PlatformUi overrides and the test through ScriptedDialog; both work on the same windows, and
// messages are delivered as direct calls of the dialog procedure.
class ScriptedUi : public PlatformUi {
 public:
  struct Window {
    enum Kind { Plain, Dialog, Page, Sheet, Control } kind = Plain;
    int32_t id = UI_ITEM_NONE;
    uint16_t controlKind = 0;
    std::u16string text;
    uint32_t style = 0;
    bool enabled = true;
    bool visible = true;
    uint32_t checked = 0;
    uint32_t limit = 0;
    std::vector<std::u16string> list;
    int32_t selection = -1;
    bool textSelected = false;
    // For a dialog or sheet this is the owner, so the dialog also stands among the owner's
    // children and dies with it. Searches for controls therefore have to check the kind of each
    // child.
    Window* parent = nullptr;
    std::vector<Window*> children;
    std::map<std::string, void*> props;
    UiRect rect{0, 0, 0, 0};
    bool minimized = false;
    // Cleared by kill(). The object itself stays in windows_, which is why old handles can still
    // be compared.
    bool alive = true;
    // dialogs and pages
    uint32_t templateId = 0;
    PlatformDialogProc procedure = nullptr;
    int32_t focus = UI_ITEM_NONE;
    // Marks that the window is to close; it remains alive and answers calls until the player has
    // returned and finish() or kill() runs.
    bool ended = false;
    intptr_t result = 0;
    // The answer a page procedure leaves through setDialogResult(); notify() clears it before
    // sending and reads it afterwards.
    intptr_t messageResult = 0;
    // An index and not a pointer, because a nested dialog appends to dialogs and may move the
    // records in memory.
    size_t record = 0;  // index into dialogs + 1; 0: none
    // sheets
    std::vector<UiSheetPage*> pageDescriptions;
    // Runs parallel to pageDescriptions; an entry is null until showPage() first creates that
    // page.
    std::vector<Window*> pages;
    uint32_t current = 0;
    bool changed = false;
  };

  struct Scope {
    // Scopes must end in the reverse order of their creation, as each one puts back the interface
    // it found. Declare the ScriptedUi before its Scope, so that it is still there when the Scope
    // ends.
    explicit Scope(PlatformUi* ui) : previous(platformSetUi(ui)) {}
    ~Scope() { platformSetUi(previous); }
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    PlatformUi* previous;
  };

  ScriptedUi() {
    screen = UiRect{0, 0, 1024, 768};
  }
  ~ScriptedUi() override {
    // Frees the page descriptions that were not given back through destroySheetPage().
    for (UiSheetPage* p : pageStore_) delete p;
  }

  // ---- what the test sets up ----
  void play(uint32_t templateId, Player player) { players_.push_back({templateId, false, std::move(player)}); }
  // Sheets have no template id to match, so their players are used in the order they were queued.
  void playSheet(Player player) { players_.push_back({0, true, std::move(player)}); }
  // Zero at the end of a test shows that each queued player got its dialog or sheet.
  size_t playersLeft() const { return players_.size(); }
  /* A top-level (parent null) or child window of the application. */
  void* createWindow(void* parent, const UiRect& rect, bool minimized = false) {
    Window* w = make(Window::Plain, static_cast<Window*>(parent));
    // Taken as screen coordinates even when there is a parent, unlike the rectangle given to
    // createButton().
    w->rect = rect;
    w->minimized = minimized;
    return w;
  }
  void destroyWindow(void* window) { kill(static_cast<Window*>(window)); }
  /* The size a dialog gets when it is created (placed at 0, 0). */
  int32_t dialogWidth = 300, dialogHeight = 200;
  UiRect screen;
  /* What every message box answers. */
  int32_t messageAnswer = UI_IDOK;
  /* false: dialogs cannot be created (the headless answer, with records of the attempts). */
  bool canCreate = true;
  /* Where the activation goes when a dialog closes: to its owner (true, as the window system does)
  ** or nowhere (false: the application lost it). */
  bool reactivateOwner = true;

  // ---- what the test reads ----
  std::vector<DialogRecord> dialogs;
  std::vector<MessageBoxRecord> messages;
  // A property sheet adds 0, as it has no template of its own.
  std::vector<uint32_t> attempts;  // every template id asked for, shown or not
  std::vector<uint32_t> cursors;   // every cursor set
  uint32_t cursor = UI_CURSOR_ARROW;
  // Returns a copy made under the lock, so the test can go through it while an animation thread
  // goes on drawing.
  std::vector<DrawRecord> draws() const {
    std::lock_guard<std::mutex> g(drawLock_);
    return draws_;
  }
  size_t drawCount() const {
    std::lock_guard<std::mutex> g(drawLock_);
    return draws_.size();
  }
  std::vector<UiRect> clips() const {
    std::lock_guard<std::mutex> g(drawLock_);
    return clips_;
  }
  int iconsLoaded() const {
    std::lock_guard<std::mutex> g(drawLock_);
    return iconsLoaded_;
  }
  int iconsDestroyed() const {
    std::lock_guard<std::mutex> g(drawLock_);
    return iconsDestroyed_;
  }
  // Contexts handed out minus contexts released; 0 means the code under test gave back as many as
  // it took. regionsOut() works the same way for clip regions.
  int contextsOut() const {
    std::lock_guard<std::mutex> g(drawLock_);
    return contextsOut_;
  }
  int regionsOut() const {
    std::lock_guard<std::mutex> g(drawLock_);
    return regionsOut_;
  }
  /* The records of one template, in order. */
  std::vector<const DialogRecord*> recordsOf(uint32_t templateId) const {
    // The pointers lead into dialogs, so they may dangle once another dialog or page is recorded.
    // Collect them again after that.
    std::vector<const DialogRecord*> out;
    for (const DialogRecord& d : dialogs)
      if (d.templateId == templateId) out.push_back(&d);
    return out;
  }
  // A plain cast without a check, so a test can look into a window that has closed. Use live()
  // where the window must still be open.
  Window* window(void* handle) const { return static_cast<Window*>(handle); }

  // ---- PlatformUi ----
  intptr_t dialogBox(void* owner, uint32_t templateId, PlatformDialogProc procedure, intptr_t parameter) override {
    // Noted before the checks below, so a refused dialog still leaves a trace here, though it gets
    // no DialogRecord and uses up no player.
    attempts.push_back(templateId);
    const UiDialogTemplate* t = platformFindDialogTemplate(templateId);
    if (!canCreate || t == nullptr || procedure == nullptr) return -1;
    Window* d = makeDialog(Window::Dialog, static_cast<Window*>(owner), *t, procedure);
    // One more than the index of the record pushed next: the first dialog gets 1, which leaves 0
    // free to mean that there is no record.
    d->record = dialogs.size() + 1;
    dialogs.push_back(DialogRecord{templateId, owner, d, t->caption != nullptr ? t->caption : u"", {}, {}, 0, false});
    void* previousActive = active_;
    active_ = d;
    procedure(d, UI_WM_INITDIALOG, 0, parameter);
    // The record is looked up by index again, because the procedure may have opened another dialog
    // during UI_WM_INITDIALOG and so made the vector grow.
    dialogs[d->record - 1].shown = snap(d);
    // On return the dialog is marked as ended, whether by its player, by its own procedure or by
    // the Cancel that run() sends.
    run(d, templateId, false);
    finish(d);
    // Has to follow finish(), which clears active_ if this dialog still held it. An owner that was
    // closed in the meantime is passed over in favour of the window that was active before.
    active_ = reactivateOwner ? (owner != nullptr && isWindow(owner) ? owner : previousActive) : nullptr;
    // Reading d after finish() is valid because kill() only marks the window and windows_ keeps
    // the object.
    return d->result;
  }
  int32_t messageBox(void* owner, const char16_t* text, const char16_t* caption, uint32_t style) override {
    messages.push_back({owner, text != nullptr ? text : u"", caption != nullptr ? caption : u"", style});
    return messageAnswer;
  }
  bool endDialog(void* dialog, intptr_t result) override {
    Window* d = live(dialog);
    if (d == nullptr || (d->kind != Window::Dialog)) return false;
    // Nothing is destroyed here: the procedure that made this call, and the player behind it, may
    // still use the dialog's controls.
    d->ended = true;
    d->result = result;
    return true;
  }
  void setDialogResult(void* dialog, intptr_t result) override {
    if (Window* d = live(dialog)) d->messageResult = result;
  }
  intptr_t sendMessage(void* window, uint32_t message, uintptr_t wParam, intptr_t lParam) override {
    Window* w = live(window);
    if (w == nullptr) return 0;
    if (w->kind == Window::Sheet) {
      if (message == UI_PSM_CHANGED) {
        w->changed = true;
        return 1;
      }
      if (message == UI_PSM_UNCHANGED) return 1;
      if (message == UI_WM_COMMAND) {
        // The low 16 bits of wParam hold the control id and the bits above them the notification
        // code, the layout that command() builds.
        const int32_t id = static_cast<int32_t>(wParam & 0xffff);
        if (id == UI_ID_APPLY_NOW) return sheetApply(w) ? 1 : 0;
        if (id == UI_IDOK) return sheetOk(w) ? 1 : 0;
        if (id == UI_IDCANCEL) return sheetCancel(w) ? 1 : 0;
        if (id == UI_ID_HELP) return notify(currentPage(w), UI_PSN_HELP);
        // A command of a control the sheet does not know goes to the current page.
        Window* page = currentPage(w);
        return page != nullptr ? page->procedure(page, message, wParam, lParam) : 0;
      }
      return 0;
    }
    // Dialogs and pages get the message at once on the calling thread, and their procedure's
    // return value is the answer. Plain windows and controls have no procedure and answer 0.
    if ((w->kind == Window::Dialog || w->kind == Window::Page) && w->procedure != nullptr)
      return w->procedure(w, message, wParam, lParam);
    return 0;
  }
  void* getItem(void* dialog, int32_t id) override { return item(dialog, id); }
  // units counts the terminating zero: with units 5 and the text "abcdef" the buffer receives
  // "abcd" and a zero, and 4 is returned. A missing control leaves an empty string in the buffer.
  uint32_t getItemText(void* dialog, int32_t id, char16_t* buffer, uint32_t units) override {
    if (buffer == nullptr || units == 0) return 0;
    buffer[0] = 0;
    Window* i = item(dialog, id);
    if (i == nullptr) return 0;
    const size_t n = std::min<size_t>(i->text.size(), units - 1);
    std::copy(i->text.begin(), i->text.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
    return static_cast<uint32_t>(n);
  }
  // The terminating zero is not counted, so a buffer for getItemText() needs one unit more than
  // this.
  uint32_t getItemTextLength(void* dialog, int32_t id) override {
    Window* i = item(dialog, id);
    return i != nullptr ? static_cast<uint32_t>(i->text.size()) : 0;
  }
  // Sets the text whatever the control's limit or enabled state, and sends no notification. The
  // limit is applied only in ScriptedDialog::type().
  bool setItemText(void* dialog, int32_t id, const char16_t* text) override {
    Window* i = item(dialog, id);
    if (i == nullptr) return false;
    i->text = text != nullptr ? text : u"";
    i->textSelected = false;
    return true;
  }
  void limitItemText(void* dialog, int32_t id, uint32_t units) override {
    if (Window* i = item(dialog, id)) i->limit = units;
  }
  void selectItemText(void* dialog, int32_t id) override {
    if (Window* i = item(dialog, id)) i->textSelected = true;
  }
  void setItemFocus(void* dialog, int32_t id) override {
    Window* d = live(dialog);
    // A request for a control the dialog does not have leaves the focus where it was.
    if (d != nullptr && item(dialog, id) != nullptr) d->focus = id;
  }
  void enableItem(void* dialog, int32_t id, bool enabled) override {
    if (Window* i = item(dialog, id)) i->enabled = enabled;
  }
  bool isItemEnabled(void* dialog, int32_t id) override {
    Window* i = item(dialog, id);
    return i != nullptr && i->enabled;
  }
  void showItem(void* dialog, int32_t id, bool visible) override {
    if (Window* i = item(dialog, id)) i->visible = visible;
  }
  bool isItemVisible(void* dialog, int32_t id) override {
    Window* i = item(dialog, id);
    return i != nullptr && i->visible;
  }
  void comboReset(void* dialog, int32_t id) override {
    Window* i = combo(dialog, id);
    if (i == nullptr) return;
    i->list.clear();
    i->selection = -1;
    i->text.clear();
  }
  int32_t comboAddText(void* dialog, int32_t id, const char16_t* text) override {
    Window* i = combo(dialog, id);
    if (i == nullptr || text == nullptr) return -1;
    i->list.push_back(text);
    return static_cast<int32_t>(i->list.size() - 1);
  }
  // Picks the first entry that begins with text, ignoring the case of A to Z: "pr" finds "Prod" in
  // the list "Test", "Prod", "Print" and returns 1. An empty text matches the first entry, and
  // without a match the old selection stays.
  int32_t comboSelectPrefix(void* dialog, int32_t id, const char16_t* text) override {
    Window* i = combo(dialog, id);
    if (i == nullptr || text == nullptr) return -1;
    const std::u16string prefix = lower(text);
    for (size_t k = 0; k < i->list.size(); ++k) {
      if (lower(i->list[k]).compare(0, prefix.size(), prefix) == 0) {
        comboSetSelection(dialog, id, static_cast<int32_t>(k));
        return static_cast<int32_t>(k);
      }
    }
    return -1;
  }
  bool comboSetSelection(void* dialog, int32_t id, int32_t index) override {
    Window* i = combo(dialog, id);
    if (i == nullptr) return false;
    // Any index outside the list clears the selection, but only -1 counts as a proper request to
    // do so: with three entries, -1 returns true and 5 returns false.
    if (index < 0 || static_cast<size_t>(index) >= i->list.size()) {
      i->selection = -1;
      i->text.clear();
      return index == -1;
    }
    i->selection = index;
    // The text field follows the selection, so getItemText() gives the chosen entry. No
    // UI_LBN_SELCHANGE is sent here; that comes from ScriptedDialog::choose().
    i->text = i->list[static_cast<size_t>(index)];
    return true;
  }
  int32_t comboSelection(void* dialog, int32_t id) override {
    Window* i = combo(dialog, id);
    return i != nullptr ? i->selection : -1;
  }
  int32_t comboCount(void* dialog, int32_t id) override {
    Window* i = combo(dialog, id);
    return i != nullptr ? static_cast<int32_t>(i->list.size()) : 0;
  }
  void checkItem(void* dialog, int32_t id, uint32_t state) override {
    if (Window* i = item(dialog, id)) i->checked = state;
  }
  uint32_t isItemChecked(void* dialog, int32_t id) override {
    Window* i = item(dialog, id);
    return i != nullptr ? i->checked : 0;
  }
  int32_t listAddText(void* dialog, int32_t id, const char16_t* text) override {
    Window* i = item(dialog, id);
    if (i == nullptr || i->controlKind != UI_CONTROL_LISTBOX || text == nullptr) return -1;
    i->list.push_back(text);
    return static_cast<int32_t>(i->list.size() - 1);
  }
  int32_t listCount(void* dialog, int32_t id) override {
    Window* i = item(dialog, id);
    return i != nullptr ? static_cast<int32_t>(i->list.size()) : 0;
  }
  int32_t listSelection(void* dialog, int32_t id) override {
    Window* i = item(dialog, id);
    return i != nullptr ? i->selection : -1;
  }
  uint32_t listText(void* dialog, int32_t id, int32_t index, char16_t* buffer, uint32_t units) override {
    if (buffer == nullptr || units == 0) return 0;
    buffer[0] = 0;
    Window* i = item(dialog, id);
    if (i == nullptr || index < 0 || static_cast<size_t>(index) >= i->list.size()) return 0;
    const std::u16string& t = i->list[static_cast<size_t>(index)];
    const size_t n = std::min<size_t>(t.size(), units - 1);
    std::copy(t.begin(), t.begin() + static_cast<std::ptrdiff_t>(n), buffer);
    buffer[n] = 0;
    return static_cast<uint32_t>(n);
  }
  void* createButton(void* parent, int32_t id, const char16_t* text, const UiRect& rect, void*) override {
    Window* p = live(parent);
    if (p == nullptr) return nullptr;
    Window* b = make(Window::Control, p);
    b->id = id;
    b->controlKind = UI_CONTROL_BUTTON;
    b->text = text != nullptr ? text : u"";
    // rect is relative to the parent while windows keep screen coordinates: a button at left 10 in
    // a parent at left 100 is stored with left 110.
    b->rect = UiRect{p->rect.left + rect.left, p->rect.top + rect.top, p->rect.left + rect.right, p->rect.top + rect.bottom};
    return b;
  }
  bool setProp(void* window, const char* name, void* value) override {
    Window* w = live(window);
    if (w == nullptr || name == nullptr) return false;
    // Just the pointer is kept. Whatever it points to belongs to the caller, who gets it back from
    // removeProp(), and closing the window does not free it.
    w->props[name] = value;
    return true;
  }
  void* getProp(void* window, const char* name) override {
    Window* w = live(window);
    if (w == nullptr || name == nullptr) return nullptr;
    auto it = w->props.find(name);
    return it != w->props.end() ? it->second : nullptr;
  }
  void* removeProp(void* window, const char* name) override {
    Window* w = live(window);
    if (w == nullptr || name == nullptr) return nullptr;
    auto it = w->props.find(name);
    if (it == w->props.end()) return nullptr;
    void* v = it->second;
    w->props.erase(it);
    return v;
  }
  void* activeWindow() override { return live(active_) != nullptr ? active_ : nullptr; }
  void setActiveWindow(void* window) override {
    if (live(window) != nullptr) {
      active_ = window;
      // Dialogs and sheets change active_ directly as they open and close, so this list holds just
      // the explicit calls.
      activations.push_back(window);
    }
  }
  std::vector<void*> activations;  // every setActiveWindow of the code under test
  /* Nothing active (the application is in the background). */
  void deactivate() { active_ = nullptr; }
  bool isWindow(void* window) override { return live(window) != nullptr; }
  void* parentWindow(void* window) override {
    Window* w = live(window);
    return w != nullptr ? w->parent : nullptr;
  }
  bool isChild(void* parent, void* window) override {
    Window* w = live(window);
    if (w == nullptr || parent == nullptr) return false;
    // The walk starts at the parent, so a window is not its own child. Owners count as parents
    // here, which makes a dialog a child of its owner.
    for (Window* p = w->parent; p != nullptr; p = p->parent)
      if (p == parent) return true;
    return false;
  }
  bool isMinimized(void* window) override {
    Window* w = live(window);
    return w != nullptr && w->minimized;
  }
  bool windowRect(void* window, UiRect* rect) override {
    Window* w = live(window);
    if (w == nullptr || rect == nullptr) return false;
    *rect = w->rect;
    return true;
  }
  bool screenRect(UiRect* rect) override {
    if (rect == nullptr) return false;
    *rect = screen;
    return true;
  }
  bool moveWindow(void* window, int32_t x, int32_t y) override {
    Window* w = live(window);
    if (w == nullptr) return false;
    // The size is kept: a window from 0 to 300 moved to x 50 then runs from 50 to 350.
    const int32_t width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    w->rect = UiRect{x, y, x + width, y + height};
    return true;
  }
  // The window's top left corner serves as the client origin, with no allowance for a frame or
  // caption: screen x 120 in a window at left 100 becomes 20.
  bool screenToClient(void* window, int32_t* x, int32_t* y) override {
    Window* w = live(window);
    if (w == nullptr || x == nullptr || y == nullptr) return false;
    *x -= w->rect.left;
    *y -= w->rect.top;
    return true;
  }
  uint32_t setCursor(uint32_t c) override {
    const uint32_t old = cursor;
    cursor = c;
    cursors.push_back(c);
    return old;
  }
  void* loadIcon(uint32_t resourceId) override {
    std::lock_guard<std::mutex> g(drawLock_);
    ++iconsLoaded_;
    // An icon is a small heap object holding its resource id. It stays in icons_ for the life of
    // the ScriptedUi, so iconId() still works on recorded draws after destroyIcon(), which merely
    // counts.
    icons_.push_back(std::unique_ptr<uint32_t>(new uint32_t(resourceId)));
    return icons_.back().get();
  }
  void destroyIcon(void* icon) override {
    std::lock_guard<std::mutex> g(drawLock_);
    if (icon != nullptr) ++iconsDestroyed_;
  }
  /* The icon resource id behind a loaded icon. */
  static uint32_t iconId(void* icon) { return icon != nullptr ? *static_cast<uint32_t*>(icon) : 0; }
  void* getDrawContext(void* window) override {
    std::lock_guard<std::mutex> g(drawLock_);
    if (window == nullptr) return nullptr;
    ++contextsOut_;
    // The window serves as its own context. It is not looked up with live(), since windows_ is not
    // guarded by drawLock_ and this call may come from another thread.
    return window;
  }
  void releaseDrawContext(void*, void* context) override {
    std::lock_guard<std::mutex> g(drawLock_);
    if (context != nullptr) --contextsOut_;
  }
  void* clipToRect(void* context, const UiRect& rect) override {
    std::lock_guard<std::mutex> g(drawLock_);
    if (context == nullptr) return nullptr;
    clips_.push_back(rect);
    ++regionsOut_;
    // The address is only a non-null token for deleteRegion() to count; it must not be used as a
    // region.
    return &clips_;
  }
  void deleteRegion(void* region) override {
    std::lock_guard<std::mutex> g(drawLock_);
    if (region != nullptr) --regionsOut_;
  }
  bool drawIcon(void* context, int32_t x, int32_t y, void* icon) override {
    std::lock_guard<std::mutex> g(drawLock_);
    if (context == nullptr || icon == nullptr) return false;
    draws_.push_back({context, x, y, icon});
    return true;
  }
  void* createSheetPage(const UiSheetPage& page) override {
    if (!canCreate || platformFindDialogTemplate(page.templateId) == nullptr) return nullptr;
    UiSheetPage* copy = new UiSheetPage(page);
    // The title is copied because the caller's string may not outlive this call. titles_ is a
    // deque, so adding more titles leaves the earlier strings, and the pointers taken from them,
    // in place.
    titles_.push_back(page.title != nullptr ? page.title : u"");
    copy->title = titles_.back().c_str();
    pageStore_.push_back(copy);
    return copy;
  }
  void destroySheetPage(void* page) override {
    // Searching by address makes an unknown, null or already destroyed page a harmless no-op
    // instead of a second delete.
    auto it = std::find(pageStore_.begin(), pageStore_.end(), static_cast<UiSheetPage*>(page));
    if (it != pageStore_.end()) {
      delete *it;
      pageStore_.erase(it);
    }
  }
  std::vector<std::u16string> sheetCaptions;
  std::vector<std::vector<std::u16string>> sheetTitles;  // the page titles of each sheet
  // Creates the sheet with its three buttons, shows the start page, lets the player act and
  // returns 1 after OK or 0 after Cancel. The page descriptions are used in place and not freed
  // here; they stay in pageStore_ until destroySheetPage() or the destructor.
  intptr_t propertySheet(const UiSheet& sheet, void* const* pages, uint32_t count) override {
    attempts.push_back(0);
    if (!canCreate || count == 0 || pages == nullptr) return -1;
    Window* s = make(Window::Sheet, static_cast<Window*>(sheet.owner));
    s->rect = UiRect{0, 0, 400, 460};
    s->text = sheet.caption != nullptr ? sheet.caption : u"";
    sheetCaptions.push_back(s->text);
    sheetTitles.emplace_back();
    addControl(s, UI_IDOK, UI_CONTROL_DEFAULT_BUTTON, u"OK", UiRect{160, 420, 235, 443});
    addControl(s, UI_IDCANCEL, UI_CONTROL_BUTTON, u"Cancel", UiRect{240, 420, 315, 443});
    addControl(s, UI_ID_APPLY_NOW, UI_CONTROL_BUTTON, u"&Apply", UiRect{320, 420, 395, 443});
    for (uint32_t i = 0; i < count; ++i) {
      UiSheetPage* p = static_cast<UiSheetPage*>(pages[i]);
      s->pageDescriptions.push_back(p);
      s->pages.push_back(nullptr);
      sheetTitles.back().push_back(p != nullptr && p->title != nullptr ? p->title : u"");
    }
    void* previousActive = active_;
    active_ = s;
    // A start page beyond the last one falls back to the first.
    s->current = sheet.startPage < count ? sheet.startPage : 0;
    showPage(s, s->current);
    run(s, 0, true);
    // Reached when no player was queued or the player left the sheet open; the pages then get
    // UI_PSN_RESET as with a real Cancel.
    if (!s->ended) sheetCancel(s);
    // Entries are still null for pages that were not visited, and those have no record to
    // complete.
    for (Window* p : s->pages)
      if (p != nullptr) finish(p);
    kill(s);
    active_ = reactivateOwner ? (sheet.owner != nullptr && isWindow(sheet.owner) ? sheet.owner : previousActive) : nullptr;
    return s->result;
  }

  // ---- used by ScriptedDialog ----
  Window* live(void* handle) const {
    Window* w = static_cast<Window*>(handle);
    if (w == nullptr) return nullptr;
    // The handle is compared with the known windows before anything is read through it, so a
    // foreign or stale pointer yields null without being dereferenced.
    for (const std::unique_ptr<Window>& k : windows_)
      if (k.get() == w) return w->alive ? w : nullptr;
    return nullptr;
  }
  Window* item(void* dialog, int32_t id) const {
    Window* d = live(dialog);
    // UI_ITEM_NONE is refused because many labels may share it, so it does not name one control.
    if (d == nullptr || id == UI_ITEM_NONE) return nullptr;
    // Looks at direct children only: the controls of a sheet's page are found through the page's
    // window, not through the sheet's.
    for (Window* c : d->children)
      if (c->kind == Window::Control && c->id == id && c->alive) return c;
    return nullptr;
  }
  Window* combo(void* dialog, int32_t id) const {
    Window* i = item(dialog, id);
    return i != nullptr && i->controlKind == UI_CONTROL_COMBOBOX ? i : nullptr;
  }
  // Converts A to Z and leaves all other letters as they are, so the result does not depend on the
  // locale.
  static std::u16string lower(const std::u16string& t) {
    std::u16string out(t);
    for (char16_t& c : out)
      if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return out;
  }
  Snapshot snap(Window* d) const {
    Snapshot s;
    s.focus = d->focus;
    for (Window* c : d->children) {
      if (c->kind != Window::Control) continue;
      ItemState i;
      i.id = c->id;
      i.kind = c->controlKind;
      i.text = c->text;
      i.style = c->style;
      i.enabled = c->enabled;
      i.visible = c->visible;
      i.checked = c->checked;
      i.limit = c->limit;
      i.list = c->list;
      i.selection = c->selection;
      i.focused = c->id != UI_ITEM_NONE && c->id == d->focus;
      i.textSelected = c->textSelected;
      s.items.push_back(i);
    }
    return s;
  }
  intptr_t command(Window* d, int32_t id, uint32_t code) {
    // Example: id 5 with code 2 gives 0x20005. Masking the id keeps a negative one from spilling
    // into the code's bits.
    const uintptr_t wParam = static_cast<uintptr_t>(static_cast<uint32_t>(id) & 0xffff) | (static_cast<uintptr_t>(code) << 16);
    return sendMessage(d, UI_WM_COMMAND, wParam, reinterpret_cast<intptr_t>(item(d, id)));
  }
  intptr_t notify(Window* page, int32_t code) {
    if (page == nullptr || page->procedure == nullptr) return 0;
    UiNotify n{page->parent, 0, code};
    // Without this, a page that does not answer would seem to repeat its reply to the previous
    // notification; cleared, silence reads as 0, which callers take as consent. The procedure's
    // own return value is not used.
    page->messageResult = 0;
    page->procedure(page, UI_WM_NOTIFY, 0, reinterpret_cast<intptr_t>(&n));
    return page->messageResult;
  }
  Window* currentPage(Window* s) const { return s->current < s->pages.size() ? s->pages[s->current] : nullptr; }
  // Creates the page's window on its first visit, with its record and UI_WM_INITDIALOG, and on
  // later visits just activates it again, so its controls keep their contents. When it fails, the
  // current page is unchanged.
  bool showPage(Window* s, uint32_t index) {
    if (index >= s->pages.size() || s->pageDescriptions[index] == nullptr) return false;
    if (s->pages[index] == nullptr) {
      const UiSheetPage* p = s->pageDescriptions[index];
      const UiDialogTemplate* t = platformFindDialogTemplate(p->templateId);
      if (t == nullptr) return false;
      Window* w = makeDialog(Window::Page, s, *t, p->procedure);
      w->rect = UiRect{s->rect.left + 5, s->rect.top + 25, s->rect.right - 5, s->rect.top + 410};
      s->pages[index] = w;
      w->record = dialogs.size() + 1;
      dialogs.push_back(DialogRecord{p->templateId, s, w, p->title != nullptr ? p->title : u"", {}, {}, 0, true});
      // The procedure receives the address of the page description as lParam, which is how it can
      // reach the data stored with the page.
      p->procedure(w, UI_WM_INITDIALOG, 0, reinterpret_cast<intptr_t>(p));
      dialogs[w->record - 1].shown = snap(w);
    }
    // Set before UI_PSN_SETACTIVE goes out, so a command the page sends to the sheet from there is
    // already routed to the new page.
    s->current = index;
    notify(s->pages[index], UI_PSN_SETACTIVE);
    return true;
  }
  bool sheetPage(Window* s, uint32_t index) {
    if (s->ended || index >= s->pages.size()) return false;
    // A non-zero answer means the page will not be left, for instance because a field is invalid;
    // the sheet then stays where it is.
    if (notify(currentPage(s), UI_PSN_KILLACTIVE) != 0) return false;
    return showPage(s, index);
  }
  // Asks the current page for leave first, then sends UI_PSN_APPLY to the created pages in index
  // order. The first refusal stops the round and brings that page to the front; pages before it
  // have already applied their values and are not rolled back.
  bool sheetApply(Window* s) {
    if (s->ended) return false;
    if (notify(currentPage(s), UI_PSN_KILLACTIVE) != 0) return false;
    for (uint32_t i = 0; i < s->pages.size(); ++i) {
      if (s->pages[i] == nullptr) continue;
      if (notify(s->pages[i], UI_PSN_APPLY) != UI_PSNRET_NOERROR) {
        if (i != s->current) showPage(s, i);
        return false;
      }
    }
    return true;
  }
  bool sheetOk(Window* s) {
    // A refused apply leaves the sheet open, so the player can correct the fields and try again.
    if (!sheetApply(s)) return false;
    s->ended = true;
    s->result = 1;
    return true;
  }
  bool sheetCancel(Window* s) {
    if (s->ended) return false;
    for (Window* p : s->pages)
      if (p != nullptr) notify(p, UI_PSN_RESET);
    s->ended = true;
    s->result = 0;
    return true;
  }

 private:
  struct Queued {
    uint32_t templateId;
    // When true, templateId is not looked at.
    bool sheet;
    Player player;
  };

  Window* make(Window::Kind kind, Window* parent) {
    // Each window is allocated on its own, so its address, which serves as the handle, stays the
    // same however many windows follow.
    windows_.push_back(std::unique_ptr<Window>(new Window));
    Window* w = windows_.back().get();
    w->kind = kind;
    w->parent = parent;
    if (parent != nullptr) parent->children.push_back(w);
    return w;
  }
  Window* addControl(Window* d, int32_t id, uint16_t kind, const char16_t* text, const UiRect& rect) {
    Window* c = make(Window::Control, d);
    c->id = id;
    c->controlKind = kind;
    c->text = text != nullptr ? text : u"";
    c->rect = UiRect{d->rect.left + rect.left, d->rect.top + rect.top, d->rect.left + rect.right, d->rect.top + rect.bottom};
    return c;
  }
  Window* makeDialog(Window::Kind kind, Window* owner, const UiDialogTemplate& t, PlatformDialogProc procedure) {
    Window* d = make(kind, owner);
    d->templateId = t.id;
    d->procedure = procedure;
    d->text = t.caption != nullptr ? t.caption : u"";
    d->rect = UiRect{0, 0, dialogWidth, dialogHeight};
    int32_t y = 5;
    for (size_t i = 0; i < t.controlCount; ++i) {
      const UiControl& c = t.controls[i];
      // The layout is made up: controls are stacked 16 units apart and 14 high, the first from 5
      // to 19 and the second from 21 to 35, whatever positions a real dialog would have.
      Window* w = addControl(d, c.id, c.kind, c.text, UiRect{5, y, 150, y + 14});
      w->style = c.style;
      w->enabled = (c.style & UI_STYLE_DISABLED) == 0;
      // Text from the template is dropped for these kinds, so they start empty until the procedure
      // or the player fills them.
      if (c.kind == UI_CONTROL_EDIT || c.kind == UI_CONTROL_LISTBOX || c.kind == UI_CONTROL_COMBOBOX) w->text.clear();
      y += 16;
    }
    return d;
  }
  // Takes the oldest player queued for this template, or for any sheet. Players for other dialogs
  // stay queued, so the order matters only among those for the same template.
  void run(Window* d, uint32_t templateId, bool sheet) {
    auto it = std::find_if(players_.begin(), players_.end(),
                           [&](const Queued& q) { return q.sheet == sheet && (sheet || q.templateId == templateId); });
    if (it != players_.end()) {
      // Moved out and erased before it is called, because the player may open a nested dialog that
      // searches and changes players_ too; the iterator would not survive that.
      Player player = std::move(it->player);
      players_.erase(it);
      ScriptedDialog dialog(this, d);
      player(dialog);
    }
    if (!sheet && !d->ended) {
      // The procedure gets the chance to handle Cancel with its own result; only if it does not
      // end the dialog is it ended here with UI_IDCANCEL, so dialogBox() cannot hang.
      command(d, UI_IDCANCEL, UI_BN_CLICKED);
      if (!d->ended) endDialog(d, UI_IDCANCEL);
    }
  }
  void finish(Window* d) {
    if (d->record != 0) {
      // The last state is copied while the window is still open, then kill() makes its handle
      // invalid.
      dialogs[d->record - 1].closed = snap(d);
      dialogs[d->record - 1].result = d->result;
    }
    kill(d);
  }
  void kill(Window* w) {
    if (w == nullptr || !w->alive) return;
    // Marks the window before its children; a second call returns early, so closing a window whose
    // owner was already destroyed does nothing.
    w->alive = false;
    for (Window* c : w->children) kill(c);
    if (active_ == w) active_ = nullptr;
  }

  // Owns all windows and does not shrink before the ScriptedUi goes away, so raw Window pointers
  // elsewhere stay valid.
  std::deque<std::unique_ptr<Window>> windows_;
  std::deque<Queued> players_;
  std::vector<UiSheetPage*> pageStore_;
  std::deque<std::u16string> titles_;
  void* active_ = nullptr;
  // Guards the drawing records, icons and counters below, but not the windows, which belong to the
  // thread running the dialogs. Mutable so that the const readers can lock it.
  mutable std::mutex drawLock_;
  std::vector<DrawRecord> draws_;
  std::vector<UiRect> clips_;
  std::vector<std::unique_ptr<uint32_t>> icons_;
  int iconsLoaded_ = 0, iconsDestroyed_ = 0, contextsOut_ = 0, regionsOut_ = 0;
};

inline bool ScriptedDialog::type(int32_t id, const std::u16string& text) {
  ScriptedUi::Window* i = ui_->item(window_, id);
  if (i == nullptr || !i->enabled || !i->visible || i->controlKind != UI_CONTROL_EDIT) return false;
  // Replaces the whole content rather than adding to it. With a limit of 4, "secret" is stored as
  // "secr"; a limit of 0 does not cut.
  i->text = i->limit != 0 && text.size() > i->limit ? text.substr(0, i->limit) : text;
  i->textSelected = false;
  return true;
}
inline bool ScriptedDialog::click(int32_t id) {
  ScriptedUi::Window* d = ui_->live(window_);
  if (d == nullptr) return false;
  ScriptedUi::Window* i = ui_->item(window_, id);
  if (i == nullptr || !i->enabled || !i->visible) return false;
  // The state changes before the command is sent, so the procedure already reads the new value in
  // its BN_CLICKED handler.
  if (i->controlKind == UI_CONTROL_CHECKBOX) i->checked = i->checked != 0 ? 0 : 1;
  // Just this button is set; clearing the others of its group is not done here.
  if (i->controlKind == UI_CONTROL_RADIO) i->checked = 1;
  ui_->command(d, id, UI_BN_CLICKED);
  return true;
}
inline bool ScriptedDialog::choose(int32_t id, int32_t index) {
  ScriptedUi::Window* i = ui_->item(window_, id);
  if (i == nullptr || !i->enabled || !i->visible || index < 0 || static_cast<size_t>(index) >= i->list.size())
    return false;
  i->selection = index;
  // A combo box shows the chosen entry in its text field, and this must be in place before the
  // procedure hears of the change.
  if (i->controlKind == UI_CONTROL_COMBOBOX) i->text = i->list[static_cast<size_t>(index)];
  ui_->command(ui_->live(window_), id, UI_LBN_SELCHANGE);
  return true;
}
inline bool ScriptedDialog::doubleClick(int32_t id, int32_t index) {
  // As with a real double-click, the selection change arrives first and the double-click second,
  // so the procedure sees two commands.
  if (!choose(id, index)) return false;
  ui_->command(ui_->live(window_), id, UI_LBN_DBLCLK);
  return true;
}
inline std::u16string ScriptedDialog::text(int32_t id) const {
  ScriptedUi::Window* i = ui_->item(window_, id);
  return i != nullptr ? i->text : std::u16string();
}
inline bool ScriptedDialog::exists(int32_t id) const { return ui_->item(window_, id) != nullptr; }
inline bool ScriptedDialog::enabled(int32_t id) const {
  ScriptedUi::Window* i = ui_->item(window_, id);
  return i != nullptr && i->enabled;
}
// 0 stands for an unchecked and for a missing control alike; exists() tells which.
inline uint32_t ScriptedDialog::checked(int32_t id) const {
  ScriptedUi::Window* i = ui_->item(window_, id);
  return i != nullptr ? i->checked : 0;
}
inline int32_t ScriptedDialog::focus() const {
  ScriptedUi::Window* d = ui_->live(window_);
  return d != nullptr ? d->focus : UI_ITEM_NONE;
}
inline Snapshot ScriptedDialog::snapshot() const {
  ScriptedUi::Window* d = ui_->live(window_);
  return d != nullptr ? ui_->snap(d) : Snapshot();
}
inline bool ScriptedDialog::ended() const {
  // Uses window() and not live(), so that a closed window can still be read and reported as ended.
  ScriptedUi::Window* d = ui_->window(window_);
  return d == nullptr || d->ended || !d->alive;
}
inline bool ScriptedDialog::page(uint32_t index) {
  ScriptedUi::Window* s = ui_->live(window_);
  // False for anything but an open sheet, so calling this on an ordinary dialog has no effect;
  // ok(), cancel() and apply() keep the same rule.
  return s != nullptr && s->kind == ScriptedUi::Window::Sheet && ui_->sheetPage(s, index);
}
inline void* ScriptedDialog::pageWindow(uint32_t index) const {
  ScriptedUi::Window* s = ui_->live(window_);
  if (s == nullptr || s->kind != ScriptedUi::Window::Sheet || index >= s->pages.size()) return nullptr;
  return s->pages[index];
}
inline bool ScriptedDialog::ok() {
  ScriptedUi::Window* s = ui_->live(window_);
  return s != nullptr && s->kind == ScriptedUi::Window::Sheet && ui_->sheetOk(s);
}
inline bool ScriptedDialog::cancel() {
  ScriptedUi::Window* s = ui_->live(window_);
  return s != nullptr && s->kind == ScriptedUi::Window::Sheet && ui_->sheetCancel(s);
}
inline bool ScriptedDialog::apply() {
  ScriptedUi::Window* s = ui_->live(window_);
  return s != nullptr && s->kind == ScriptedUi::Window::Sheet && ui_->sheetApply(s);
}

}  // namespace uitest

#endif
