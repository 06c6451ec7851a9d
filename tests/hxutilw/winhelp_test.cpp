// The window helpers of the driver's dialogs over a scripted user interface: the owner of a modal
// dialog, the object property, item texts, centring, property sheets, the help root and the About
// page's animation, and what each does without a user interface.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hxutilw/diagcapture.h"
#include "hxutilw/odbcenv.h"
#include "hxutilw/windlg.h"
#include "hxutilw/winhelp.h"
#include "hxutilw/winpsheet.h"
#include "support/scripted_ui.h"

namespace {

using uitest::ScriptedDialog;
using uitest::ScriptedUi;

// Drives the window helpers against a scripted interface whose windows, dialogs and drawing exist
// only in memory. Dialog templates are registered once for the whole program; a test then installs
// a ScriptedUi, queues a script with play or playSheet, and calls the helper. The helper is modal,
// so the script runs inside that call, and the dialog procedures here react to it through
// platformUi(). Afterwards the test reads what the interface recorded. Scripts must therefore be
// queued before the call they are meant for.
enum : uint32_t { kPlainDialog = 9101, kPageOne = 9102, kPageTwo = 9103 };
const UiControl kPlainControls[] = {
    {UI_ITEM_NONE, UI_CONTROL_LABEL, u"&Name:", 0},
    {10, UI_CONTROL_EDIT, nullptr, 0},
    {UI_IDOK, UI_CONTROL_DEFAULT_BUTTON, u"OK", 0},
    {UI_IDCANCEL, UI_CONTROL_BUTTON, u"Cancel", 0},
};
const UiControl kPageControls[] = {{20, UI_CONTROL_EDIT, nullptr, 0}};
const UiDialogTemplate kTemplates[] = {
    {kPlainDialog, u"Plain", kPlainControls, 4},
    {kPageOne, u"One", kPageControls, 1},
    {kPageTwo, u"Two", kPageControls, 1},
};

struct Registered {
  Registered() { platformAddDialogTemplates(kTemplates, 3); }
};
// Constructed during static initialisation, before main starts the tests, so the templates are
// known to each test without a set-up step. The count passed in the constructor has to match the
// length of kTemplates.
const Registered registered;

// Ends with the button pressed; remembers the dialog it ran in.
void* lastDialog = nullptr;
// The button's id sits in the low 16 bits of wParam. OK and Cancel end the dialog with that id,
// which is then what winDialogBox returns; other commands are marked as handled and leave the
// dialog open. The window is kept in lastDialog so that a test can use it after it has closed.
intptr_t closingProc(void* dialog, uint32_t message, uintptr_t wParam, intptr_t) {
  if (message == UI_WM_INITDIALOG) {
    lastDialog = dialog;
    return 1;
  }
  if (message == UI_WM_COMMAND) {
    const int32_t id = static_cast<int32_t>(wParam & 0xffff);
    if (id == UI_IDOK || id == UI_IDCANCEL) platformUi()->endDialog(dialog, id);
    return 1;
  }
  return 0;
}

TEST(WinOwner, TheActiveWindowOwnsWhenItIsTheGivenWindowsChildOrNoneIsGiven) {
  ScriptedUi ui;
  ScriptedUi::Scope scope(&ui);
  void* application = ui.createWindow(nullptr, UiRect{0, 0, 800, 600});
  void* child = ui.createWindow(application, UiRect{10, 10, 200, 200});
  void* other = ui.createWindow(nullptr, UiRect{0, 0, 100, 100});
  // The active window becomes the owner if it is a child of the given window, or if no window is
  // given; otherwise the given window stays the owner. With other active and application given,
  // other is unrelated, so application owns the dialog.
  struct Case {
    void* active;
    void* given;
    void* owner;
  } cases[] = {
      {nullptr, application, application},
      {child, application, child},    // the application's own dialog is in front
      {other, application, application},
      {child, nullptr, child},
      {nullptr, nullptr, nullptr},
      {application, application, application},  // not a child of itself
  };
  for (const Case& c : cases) {
    // One interface serves all the cases, so a case without an active window has to clear the one
    // left by the case before.
    if (c.active != nullptr)
      ui.setActiveWindow(c.active);
    else
      ui.deactivate();
    ui.play(kPlainDialog, [](ScriptedDialog& d) { d.click(UI_IDOK); });
    EXPECT_EQ(winDialogBox(c.given, kPlainDialog, closingProc, 0), UI_IDOK);
    ASSERT_FALSE(ui.dialogs.empty());
    EXPECT_EQ(ui.dialogs.back().owner, c.owner);
  }
}

TEST(WinOwner, TheRememberedWindowGetsTheActivationBack) {
  ScriptedUi ui;
  ScriptedUi::Scope scope(&ui);
  void* application = ui.createWindow(nullptr, UiRect{0, 0, 800, 600});
  ui.setActiveWindow(application);
  // Forgets the activation made by the set-up line above, so that the list holds just what happens
  // during the dialog call.
  ui.activations.clear();
  ui.reactivateOwner = false;  // the window system leaves nothing active
  EXPECT_EQ(winDialogBox(application, kPlainDialog, closingProc, 0), UI_IDCANCEL);  // unscripted: Cancel
  EXPECT_EQ(ui.activations, std::vector<void*>{application});
  EXPECT_EQ(ui.activeWindow(), application);
  // A window that went away while the dialog ran is left alone.
  ui.activations.clear();
  void* doomed = ui.createWindow(nullptr, UiRect{});
  // The doomed window is active when the dialog starts, so it is the one remembered. The script
  // destroys it while the dialog is open, and the empty list afterwards shows that neither it nor
  // the application window was activated in its place.
  ui.setActiveWindow(doomed);
  ui.activations.clear();
  ui.play(kPlainDialog, [&](ScriptedDialog& d) {
    ui.destroyWindow(doomed);
    d.click(UI_IDOK);
  });
  EXPECT_EQ(winDialogBox(application, kPlainDialog, closingProc, 0), UI_IDOK);
  EXPECT_TRUE(ui.activations.empty());
}

TEST(WinDialog, CannotCreatePostsTheMessageOnce) {
  // Covers two ways to fail: no interface installed at all, and an interface that refuses to
  // create dialogs. Both must give the same result and the same single message.
  for (bool headless : {true, false}) {
    ScriptedUi ui;
    ui.canCreate = false;
    ScriptedUi::Scope scope(headless ? nullptr : &ui);
    hxtest::DiagCapture capture;
    EXPECT_EQ(winDialogBoxChecked(nullptr, kPlainDialog, closingProc, 0), 1);
    EXPECT_EQ(capture.ids(), std::vector<uint16_t>{RT_MSG_DIALOG_NOT_CREATED});
    EXPECT_EQ(capture.newestStateId(), 111);  // IM008
    // An unknown template cannot be created either.
    ui.canCreate = true;
    // In the headless round this fails for want of an interface. In the other round creation is
    // allowed again, so the unregistered template number is the reason for -1.
    EXPECT_EQ(winDialogBox(nullptr, 4242, closingProc, 0), -1);
  }
}

TEST(WinObjectProp, TheObjectRidesOnTheWindowUnderHandle) {
  int object = 0;
  // The address of object merely serves as a non-null window pointer here.
  EXPECT_FALSE(winSetObjectProp(&object, &object));  // headless: there is no window
  EXPECT_EQ(winGetObjectProp(&object), nullptr);
  ScriptedUi ui;
  ScriptedUi::Scope scope(&ui);
  void* window = ui.createWindow(nullptr, UiRect{});
  EXPECT_EQ(winGetObjectProp(window), nullptr);
  EXPECT_TRUE(winSetObjectProp(window, &object));
  EXPECT_EQ(winGetObjectProp(window), &object);
  // The property name is part of the contract: code that reads the window directly, as pageProc
  // does below, depends on the same string.
  EXPECT_EQ(ui.getProp(window, "Handle"), &object);
  // The property goes with its window, so a lookup through the old pointer gives null and not the
  // stale object.
  ui.destroyWindow(window);
  EXPECT_EQ(winGetObjectProp(window), nullptr);
}

TEST(WinItemText, ReadsCutToTheBufferAndEmptyWhenNothingWasRead) {
  ScriptedUi ui;
  ScriptedUi::Scope scope(&ui);
  char16_t buffer[6];
  ui.play(kPlainDialog, [&](ScriptedDialog& d) {
    void* w = d.window();
    EXPECT_TRUE(winSetDlgItemText(w, 10, u"abcdefgh"));
    // The size counts the terminator: 6 characters of room hold 5 of the 8 letters, and the
    // returned length is that of the cut text.
    EXPECT_EQ(winGetDlgItemText(w, 10, buffer, 6), 5u);
    EXPECT_EQ(std::u16string(buffer), u"abcde");
    // A null text clears the item and still counts as success.
    EXPECT_TRUE(winSetDlgItemText(w, 10, nullptr));
    EXPECT_EQ(winGetDlgItemText(w, 10, buffer, 6), 0u);
    EXPECT_EQ(buffer[0], 0);
    // Dirties the buffer first, so that the zero found afterwards must have been written by the
    // failed read. Callers can use the buffer without looking at the returned length.
    buffer[0] = u'x';
    EXPECT_EQ(winGetDlgItemText(w, 99, buffer, 6), 0u);  // no such item
    EXPECT_EQ(buffer[0], 0);
    EXPECT_FALSE(winSetDlgItemText(w, 99, u"x"));
    d.click(UI_IDOK);
  });
  winDialogBox(nullptr, kPlainDialog, closingProc, 0);
  buffer[0] = u'x';
  // The dialog has ended by now, so lastDialog names a closed window; the read still has to leave
  // an empty string.
  EXPECT_EQ(winGetDlgItemText(lastDialog, 10, buffer, 6), 0u);  // closed
  EXPECT_EQ(buffer[0], 0);
}

TEST(WinCenter, CentresOverTheParentOrTheScreenAndStaysOnIt) {
  // The expected values follow from a screen of 1024 by 768. Over the first parent, left is 100 +
  // (400 - 200) / 2 = 200; on the screen it is (1024 - 200) / 2 = 412. For the parent at 900,
  // centring gives 850 to 1150, which is moved back to 724 to 1024. A window larger than the
  // screen starts at 0, so the lower limit wins over the upper one, and the size never changes.
  struct Case {
    UiRect parent;
    bool hasParent;
    bool minimised;
    int32_t width, height;
    UiRect expected;
  } cases[] = {
      {{100, 100, 500, 400}, true, false, 200, 100, {200, 200, 400, 300}},
      {{100, 100, 500, 400}, true, true, 200, 100, {412, 334, 612, 434}},  // minimised: the screen
      {{}, false, false, 200, 100, {412, 334, 612, 434}},
      {{-300, -300, -100, -100}, true, false, 40, 40, {0, 0, 40, 40}},     // never left of 0
      {{900, 700, 1100, 800}, true, false, 300, 100, {724, 668, 1024, 768}},  // back onto the screen
      {{0, 0, 100, 100}, true, false, 2000, 1000, {0, 0, 2000, 1000}},       // larger than the screen
  };
  for (const Case& c : cases) {
    ScriptedUi ui;
    ScriptedUi::Scope scope(&ui);
    void* top = ui.createWindow(nullptr, c.parent, c.minimised);
    // Starts at 5,5, a position no case expects, so a window that was not moved fails the test.
    void* window = ui.createWindow(c.hasParent ? top : nullptr, UiRect{5, 5, 5 + c.width, 5 + c.height});
    winCenterWindow(window);
    UiRect r{};
    ASSERT_TRUE(ui.windowRect(window, &r));
    EXPECT_EQ(r.left, c.expected.left) << c.parent.left << " " << c.width;
    EXPECT_EQ(r.top, c.expected.top);
    EXPECT_EQ(r.right, c.expected.right);
    EXPECT_EQ(r.bottom, c.expected.bottom);
  }
  // The scopes of the loop have ended, so this call has neither an interface nor a window.
  winCenterWindow(nullptr);  // headless, and no window: nothing to do
}

TEST(WinCenter, AMinimisedTopLevelAncestorCentresAGrandchildOnTheScreen) {
  ScriptedUi ui;
  ScriptedUi::Scope scope(&ui);
  void* top = ui.createWindow(nullptr, UiRect{0, 0, 10, 10}, true);
  void* middle = ui.createWindow(top, UiRect{0, 0, 100, 100});
  void* window = ui.createWindow(middle, UiRect{0, 0, 24, 68});
  // Centring on the screen gives (1024 - 24) / 2 = 500 and (768 - 68) / 2 = 350. Centring over the
  // direct parent would give 38 and 16, so the result shows that the minimised state is looked for
  // further up than one level.
  winCenterWindow(window);
  UiRect r{};
  ASSERT_TRUE(ui.windowRect(window, &r));
  EXPECT_EQ(r.left, 500);
  EXPECT_EQ(r.top, 350);
}

// A page that marks which notifications it saw and refuses apply while its field is empty.
struct PageLog {
  std::vector<int32_t> codes;
  intptr_t parameter = 0;
};
// At initialisation lParam points to the page description, whose parameter is the address of the
// page's PageLog. Later notifications carry a UiNotify in lParam instead, so the log is stored as
// a window property at the start and fetched from there. The order matters: a notification that
// came before initialisation would find no log.
intptr_t pageProc(void* page, uint32_t message, uintptr_t, intptr_t lParam) {
  PlatformUi* ui = platformUi();
  if (message == UI_WM_INITDIALOG) {
    const UiSheetPage* description = reinterpret_cast<const UiSheetPage*>(lParam);
    ui->setProp(page, "Handle", reinterpret_cast<void*>(description->parameter));
    // Stores the received value in the log itself, so the test can compare it with the log's own
    // address and see that it came through unchanged.
    reinterpret_cast<PageLog*>(description->parameter)->parameter = description->parameter;
    return 1;
  }
  if (message == UI_WM_NOTIFY) {
    PageLog* log = static_cast<PageLog*>(ui->getProp(page, "Handle"));
    const UiNotify* n = reinterpret_cast<const UiNotify*>(lParam);
    log->codes.push_back(n->code);
    // The return value just says that the message was handled. The verdict on apply travels
    // separately through setDialogResult: an empty field 20 refuses, any text accepts.
    if (n->code == UI_PSN_APPLY)
      ui->setDialogResult(page, ui->getItemTextLength(page, 20) == 0 ? UI_PSNRET_INVALID : UI_PSNRET_NOERROR);
    return 1;
  }
  return 0;
}

TEST(WinPropSheet, ShowsThePagesAndAnswersOkAsZero) {
  ScriptedUi ui;
  ScriptedUi::Scope scope(&ui);
  PageLog one, two;
  PropSheetPageEntry pages[] = {
      {u"First", kPageOne, pageProc, reinterpret_cast<intptr_t>(&one), 0, nullptr},
      {u"Second", kPageTwo, pageProc, reinterpret_cast<intptr_t>(&two), 0, nullptr},
  };
  PropSheetDescription sheet{nullptr, nullptr, u"Setup", 0, 2, pages};
  ui.playSheet([&](ScriptedDialog& s) {
    // The first page gets its text now, so that the refusal further down can come only from the
    // second page.
    s.pageDialog(0).type(20, u"x");
    EXPECT_TRUE(s.page(1));
    EXPECT_FALSE(s.ok());  // the second page refuses while empty and stays open
    s.pageDialog(1).type(20, u"y");
    EXPECT_TRUE(s.ok());
  });
  // The sheet's OK is answered as 0 and Cancel as 1, unlike winDialogBox, which hands back the
  // button id.
  EXPECT_EQ(PropSheet::show(&sheet), 0);
  EXPECT_NE(pages[0].handle, nullptr);
  EXPECT_NE(pages[1].handle, nullptr);
  EXPECT_EQ(ui.sheetCaptions, std::vector<std::u16string>{u"Setup"});
  EXPECT_EQ(ui.sheetTitles.back(), (std::vector<std::u16string>{u"First", u"Second"}));
  EXPECT_EQ(one.parameter, reinterpret_cast<intptr_t>(&one));
  EXPECT_EQ(one.codes.front(), UI_PSN_SETACTIVE);
  EXPECT_EQ(one.codes.back(), UI_PSN_APPLY);
  EXPECT_EQ(two.codes.back(), UI_PSN_APPLY);

  // The same description is shown a second time. The logs keep growing across both runs, so the
  // checks look at the newest code rather than at the whole list.
  ui.playSheet([](ScriptedDialog& s) { s.cancel(); });
  EXPECT_EQ(PropSheet::show(&sheet), 1);
  EXPECT_EQ(one.codes.back(), UI_PSN_RESET);
}

TEST(WinPropSheet, ASheetThatCannotBeShownAnswersOne) {
  PageLog one;
  PropSheetPageEntry pages[] = {
      {u"First", kPageOne, pageProc, reinterpret_cast<intptr_t>(&one), 0, nullptr},
      {u"Missing", 4242, pageProc, 0, 0, nullptr},
  };
  PropSheetDescription sheet{nullptr, nullptr, u"Setup", 0, 2, pages};
  EXPECT_EQ(PropSheet::show(&sheet), 1);  // headless
  ScriptedUi ui;
  ScriptedUi::Scope scope(&ui);
  // The first page is valid, yet one page without a template stops the whole sheet: no handle is
  // left in the entries, no sheet appears and the first page's procedure is never notified.
  EXPECT_EQ(PropSheet::show(&sheet), 1);  // a page without a template
  EXPECT_EQ(pages[0].handle, nullptr);
  EXPECT_TRUE(ui.sheetCaptions.empty());
  EXPECT_TRUE(one.codes.empty());
  // A sheet without pages fails in the same way as one that cannot be built.
  sheet.pageCount = 0;
  EXPECT_EQ(PropSheet::show(&sheet), 1);
}

TEST(WinHelpRoot, TheDirectoryOfTheDriversSectionUnderFile) {
  hxtest::OdbcEnv env("", 1252);
  env.write("odbcinst.ini", "[Corvantis]\nDriver=/x/crvdrv22.so\nHelpRootDirectory=/opt/crv/help\n\n[Bare]\nDriver=/x\n");
  ScriptedUi ui;
  ScriptedUi::Scope scope(&ui);
  char16_t out[64];
  EXPECT_EQ(getHelpRootUrl(u"Corvantis", out, 64), 0);
  // The fourth slash is the first character of the directory; the prefix itself ends after three.
  EXPECT_EQ(std::u16string(out), u"File:////opt/crv/help");
  // Room for 10 leaves 9 characters and the terminator, so the text ends right after the fourth
  // slash. A cut address still answers 0 and shows no message.
  EXPECT_EQ(getHelpRootUrl(u"Corvantis", out, 10), 0);
  EXPECT_EQ(std::u16string(out), u"File:////");
  EXPECT_TRUE(ui.messages.empty());

  // This section exists but has no HelpRootDirectory entry. That gives 1, one message box without
  // an owner, and an empty buffer in place of the earlier text.
  EXPECT_EQ(getHelpRootUrl(u"Bare", out, 64), 1);
  ASSERT_EQ(ui.messages.size(), 1u);
  EXPECT_EQ(ui.messages[0].owner, nullptr);
  EXPECT_EQ(ui.messages[0].caption, u"Help System");
  EXPECT_EQ(ui.messages[0].text,
            u"Unable to find Help System.  Please set HelpRootDirectory in the ODBCINST.INI for this ODBC Driver.");
  EXPECT_EQ(out[0], 0);
}

TEST(WinAboutAnimation, ScrollsFourIconsAndFreesAllOnStop) {
  ScriptedUi ui;
  ScriptedUi::Scope scope(&ui);
  void* page = ui.createWindow(nullptr, UiRect{0, 0, 300, 300});
  AboutAnimation animation;
  animation.instance = nullptr;
  animation.window = page;
  animation.iconIds[0] = 601;
  animation.iconIds[1] = 602;
  animation.iconIds[2] = 603;
  animation.iconIds[3] = 604;
  animation.frameMillis = 1;
  // The function runs until stop is set, so it needs a thread of its own while the test watches
  // the draw count.
  std::thread thread(animateAboutIcons, &animation);
  // 33 frames of 5 icons: one whole cycle and the first frame again.
  const size_t wanted = 33 * 5;
  // The wait is bounded at 5000 rounds of 2 ms, about ten seconds, so an animation that draws
  // nothing fails the size check below instead of hanging the test.
  for (int i = 0; i < 5000 && ui.drawCount() < wanted; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  animation.stop.store(1);
  // Joining first means the thread has finished drawing and freeing before the records and
  // counters are read.
  thread.join();
  const std::vector<uitest::DrawRecord> draws = ui.draws();
  ASSERT_GE(draws.size(), wanted);
  // Draws are recorded in one flat list, five to a frame: frame 8, icon 2 is entry 42.
  auto at = [&](size_t frame, size_t k) { return draws[frame * 5 + k]; };
  for (size_t k = 0; k < 5; ++k) {
    EXPECT_EQ(at(0, k).x, 10);
    EXPECT_EQ(at(0, k).y, static_cast<int32_t>(15 + 32 * k));
    // Four icons fill five places, so the fifth place repeats the first icon. It starts at y =
    // 143, just below the visible strip, and slides in as the column rises.
    EXPECT_EQ(ScriptedUi::iconId(at(0, k).icon), 601 + k % 4);
    EXPECT_EQ(at(1, k).y, static_cast<int32_t>(11 + 32 * k));  // 4 pixels up a frame
    // After 8 frames the column moved by one icon; after 32 the cycle starts again.
    EXPECT_EQ(at(8, k).y, at(0, k).y);
    EXPECT_EQ(ScriptedUi::iconId(at(8, k).icon), 601 + (k + 1) % 4);
    EXPECT_EQ(at(32, k).y, at(0, k).y);
    EXPECT_EQ(at(32, k).icon, at(0, k).icon);
  }
  // One clip region serves the whole run. Its height, 143 - 15 = 128, is exactly four icons of 32
  // pixels, which hides the parts of the column that stick out above and below.
  ASSERT_EQ(ui.clips().size(), 1u);
  EXPECT_EQ(ui.clips()[0].left, 10);
  EXPECT_EQ(ui.clips()[0].top, 15);
  EXPECT_EQ(ui.clips()[0].right, 50);
  EXPECT_EQ(ui.clips()[0].bottom, 143);
  EXPECT_EQ(ui.iconsLoaded(), 4);
  EXPECT_EQ(ui.iconsDestroyed(), 4);
  // Device contexts and regions still held are counted, so zero means that each one taken was
  // given back.
  EXPECT_EQ(ui.contextsOut(), 0);
  EXPECT_EQ(ui.regionsOut(), 0);
}

TEST(WinAboutAnimation, HeadlessEndsAtOnceWhenStopped) {
  AboutAnimation animation;
  animation.instance = nullptr;
  animation.window = nullptr;
  for (uint32_t& id : animation.iconIds) id = 601;
  animation.frameMillis = 1;
  // Set before the call because the function runs on the test's own thread here; nobody else could
  // stop it.
  animation.stop.store(1);
  animateAboutIcons(&animation);  // returns: nothing to draw on, stop already set
  // A null description has to return as well, without touching the stop flag.
  animateAboutIcons(nullptr);
  SUCCEED();
}

}  // namespace
