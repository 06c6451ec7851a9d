// drvsetuppages: the setup sheet of ConfigDSN: the General, Failover and About pages over the
// framework's setup engine, the Test Connect button and the LDAP switch.
#include <string>

#include "driver/drvdialogs.h"
#include "driver/drvmsg.h"
#include "driver/drvsetup.h"
#include "framework/setup.h"
#include "framework/testconn.h"
#include "hxutilw/basediag.h"
#include "hxutilw/profile.h"
#include "hxutilw/rterror.h"
#include "hxutilw/windlg.h"
#include "hxutilw/winhelp.h"
#include "hxutilw/wingetst.h"
#include "hxutilw/winpsheet.h"
#include "platform/uiwindow.h"

namespace {

// The three page ids are narrowed to 16 bits when drvShowSetupSheet builds its page table, so a
// new id must fit in that.
enum : uint32_t { kGeneralPage = 1, kFailoverPage = 2, kAboutPage = 10, kServerDataSources = 11 };
// Command messages carry the control id in their low 16 bits, so these values must stay below
// 65536.
enum : int32_t {
  kNameField = 401,
  kNameLabel = 403,
  kUseLdap = 344,
  kHostLabel = 342,
  kPortLabel = 343,
  kHost = 340,
  kPort = 341,
  kSdsnLabel = 347,
  kSdsn = 345,
  kListButton = 350,
  kDnLabel = 349,
  kDn = 348,
  kEncrypted = 351,
  kTranslate = 322,
  kTestConnect = 339,
  kLoadBalancing = 360,
};

constexpr uint32_t E = UI_CONTROL_EDIT, L = UI_CONTROL_LABEL, B = UI_CONTROL_BUTTON, C = UI_CONTROL_CHECKBOX;

// The two "xxx" labels are placeholders: useLdapClicked replaces them with the LDAP or the server
// wording once the page has been filled.
const UiControl kGeneralControls[] = {
    {kNameLabel, L, u"&Data Source Name:", 0},
    {kNameField, E, nullptr, 0},
    {UI_ITEM_NONE, L, u"D&escription:", 0},
    {402, E, nullptr, 0},
    {kUseLdap, C, u"Use &LDAP", 0},
    {kHostLabel, L, u"xxx &Host", 0},
    {kHost, E, nullptr, 0},
    {kPortLabel, L, u"xxx &Port", 0},
    {kPort, E, nullptr, 0},
    {kSdsnLabel, L, u"&Server Data Source:", 0},
    {kSdsn, E, nullptr, 0},
    {kListButton, B, u"...", 0},
    {kDnLabel, L, u"Distinguished &Name:", 0},
    {kDn, E, nullptr, 0},
    {kEncrypted, C, u"Encr&ypted (SSL)", 0},
    {UI_ID_HELP, B, u"&Help", 0},
    {kTranslate, B, u"&Translate...", 0},
};
// The bare ids belong to controls that no handler here addresses by itself; their values move
// through setupFillControls and setupReadControls.
const UiControl kFailoverControls[] = {
    {kLoadBalancing, C, u"&Load Balancing:", 0},
    {UI_ITEM_NONE, L, u"Alternate Servers:", 0},
    {363, E, nullptr, UI_STYLE_MULTILINE},
    {UI_ITEM_NONE, L, u"Connection Retry &Count:", 0},
    {361, E, nullptr, 0},
    {UI_ITEM_NONE, L, u"Connection Retry &Delay:", 0},
    {362, E, nullptr, 0},
    {364, C, u"&Force SQL_DRIVER_NOPROMPT", 0},
    {UI_ID_HELP, B, u"&Help", 0},
};
const UiControl kAboutControls[] = {
    {UI_ITEM_NONE, L, u"File Name:", 0}, {605, L, nullptr, 0}, {UI_ITEM_NONE, L, u"Version:", 0},
    {606, L, nullptr, 0},                {UI_ITEM_NONE, L, u"File Date:", 0}, {607, L, nullptr, 0},
    {UI_ITEM_NONE, L, u"File Size:", 0}, {608, L, nullptr, 0},                {609, L, nullptr, 0},
    {616, L, nullptr, 0},                {610, L, nullptr, 0},                {611, L, nullptr, 0},
    {601, L, nullptr, 0},                {602, L, nullptr, 0},                {603, L, nullptr, 0},
    {604, L, nullptr, 0},
};
// The list box reuses the id of the General page's edit field. Items are looked up per window, so
// the two do not clash.
const UiControl kServerDataSourceControls[] = {
    {kSdsn, UI_CONTROL_LISTBOX, nullptr, 0},
    {UI_IDOK, UI_CONTROL_DEFAULT_BUTTON, u"OK", 0},
    {UI_IDCANCEL, B, u"Cancel", 0},
};

// Taking the array by reference makes a plain pointer fail to compile, and the counts below follow
// the tables when rows are added.
template <typename T, size_t N>
constexpr size_t countOf(const T (&)[N]) {
  return N;
}

const UiDialogTemplate kSetupTemplates[] = {
    {kGeneralPage, u"General", kGeneralControls, countOf(kGeneralControls)},
    {kFailoverPage, u"Failover", kFailoverControls, countOf(kFailoverControls)},
    {kAboutPage, u"About", kAboutControls, countOf(kAboutControls)},
    {kServerDataSources, u"Server Data Sources", kServerDataSourceControls, countOf(kServerDataSourceControls)},
};

// What the pages share: the request and each page's window.
struct SetupSheet {
  // Borrowed from drvShowSetupSheet's caller; the pages never free it.
  BaseSetup* setup;
  // The page windows stay null until the page's own UI_WM_INITDIALOG. A null here therefore means
  // that the page was never created, and both generalOk and drvShowSetupSheet depend on that.
  void* general = nullptr;
  void* failover = nullptr;
  void* about = nullptr;
};

std::u16string driverText(uint16_t id) {
  char16_t buffer[512] = {};
  uint32_t n = winLoadDriverString(buffer, 512, id);
  return std::u16string(buffer, n);
}

// Gives null until attach has stored the pointer, so the dialog procedures test the result before
// they use it.
SetupSheet* sheetOf(void* page) { return static_cast<SetupSheet*>(winGetObjectProp(page)); }

// Brings the General page in line with its LDAP check box. It runs on each click and also once
// after the fields are first filled, so stored settings get the same treatment as a user's change.
void useLdapClicked(void* page) {
  PlatformUi* ui = platformUi();
  const bool ldap = ui->isItemChecked(page, kUseLdap) != 0;
  winSetDlgItemText(page, kHostLabel, driverText(ldap ? DRV_MSG_LDAP_HOST : DRV_MSG_SERVER_HOST).c_str());
  winSetDlgItemText(page, kPortLabel, driverText(ldap ? DRV_MSG_LDAP_PORT : DRV_MSG_SERVER_PORT).c_str());
  // The server data source and encryption do not apply with LDAP, so their values are cleared as
  // well as disabled. Switching LDAP off leaves the distinguished name in its disabled field, and
  // generalOk drops it on saving.
  if (ldap) {
    winSetDlgItemText(page, kSdsn, u"");
    ui->checkItem(page, kEncrypted, 0);
  }
  for (int32_t id : {kSdsn, kSdsnLabel, kListButton, kEncrypted}) ui->enableItem(page, id, !ldap);
  for (int32_t id : {kDn, kDnLabel}) ui->enableItem(page, id, ldap);
}

std::u16string fieldText(void* page, int32_t id) {
  // One unit more than the field limit leaves room for the terminating NUL.
  char16_t buffer[DRV_PROMPT_FIELD_UNITS + 1] = {};
  uint32_t n = winGetDlgItemText(page, id, buffer, DRV_PROMPT_FIELD_UNITS + 1);
  return std::u16string(buffer, n);
}

// The OK command the sheet's apply sends to the General page.
void generalOk(void* page, SetupSheet* sheet) {
  BaseSetup* setup = sheet->setup;
  std::u16string name = fieldText(page, kNameField);
  while (!name.empty() && name.back() == u' ') name.pop_back();
  // The trimmed name goes back into the control because setupReadControls reads the page, not this
  // local copy. Only trailing spaces go: "  sales  " becomes "  sales".
  winSetDlgItemText(page, kNameField, name.c_str());
  // On a real save the field of the mode not in use is emptied so that it is not stored. A
  // connection test leaves the form as the user typed it.
  if (!setup->connectionTest)
    winSetDlgItemText(page, platformUi()->isItemChecked(page, kUseLdap) != 0 ? kSdsn : kDn, u"");
  // The Failover page is read from here because its own procedure does not handle UI_IDOK. If it
  // was never opened there are no controls to read, and the setup object keeps the values it
  // already has.
  if (setupReadControls(page, setup) != 0 ||
      (sheet->failover != nullptr && setupReadControls(sheet->failover, setup) != 0)) {
    setup->pageValid = 0;
    return;
  }
  // A connection test stops after the controls are read; only a real OK goes on to setupOnOk.
  // Failure is reported through pageValid, which setupPageNotify turns into the answer to the
  // apply.
  if (!setup->connectionTest && setupOnOk(page, setup) != 0) setup->pageValid = 0;
}

void showSetupHelp(void* page, SetupSheet* sheet) {
  char16_t root[600] = {};
  // The help pages live under the configured root ("devref", topic "odbcgen"); without a help
  // viewer here, finding the root (or saying that none is set) is all there is to do.
  getHelpRootUrl(sheet->setup->driverDescription.z(), root, 600);
  (void)page;
}

// Tests the values now on the pages without saving them. With connectionTest set, the apply
// command makes generalOk copy the controls into the setup object and skip setupOnOk. The message
// is sent rather than posted, so the values are in place before the test runs.
void testConnectClicked(void* page, SetupSheet* sheet) {
  BaseSetup* setup = sheet->setup;
  PlatformUi* ui = platformUi();
  setup->connectionTest = 1;
  void* owner = ui->parentWindow(page);
  ui->sendMessage(owner, UI_WM_COMMAND, UI_ID_APPLY_NOW, 0);
  TestConnect test(setup, drvTestConnectApi());
  test.window = page;
  const int ok = test.run();
  ui->messageBox(page, driverText(ok ? DRV_MSG_TEST_SUCCEEDED : DRV_MSG_TEST_FAILED).c_str(),
                 driverText(DRV_MSG_SETUP_CAPTION).c_str(), UI_MB_OK);
  // Left set, this flag would make the next OK read the fields but never call setupOnOk.
  setup->connectionTest = 0;
}

// Sheet notifications common to the pages. The return value says only whether the notification was
// handled; the actual answer to the sheet goes through setDialogResult.
intptr_t setupPageNotify(void* page, SetupSheet* sheet, const UiNotify* notify) {
  PlatformUi* ui = platformUi();
  BaseSetup* setup = sheet->setup;
  switch (notify->code) {
    case UI_PSN_HELP:
      ui->sendMessage(page, UI_WM_COMMAND, UI_ID_HELP, 0);
      return 1;
    case UI_PSN_RESET:
      setup->pageValid = 1;
      return 1;
    case UI_PSN_APPLY:
      // The command is sent synchronously, so on the General page generalOk has already settled
      // pageValid when the next line reads it. The other pages ignore UI_IDOK and simply report
      // the shared flag.
      ui->sendMessage(page, UI_WM_COMMAND, UI_IDOK, 0);
      ui->setDialogResult(page, setup->pageValid ? UI_PSNRET_NOERROR : UI_PSNRET_INVALID);
      return 1;
    case UI_PSN_KILLACTIVE:
      // Here a result of 1 refuses to leave the page and 0 lets it go, the reverse of pageValid.
      ui->setDialogResult(page, setup->pageValid ? 0 : 1);
      return 1;
    case UI_PSN_SETACTIVE:
      setup->currentPage = page;
      // generalOk only ever clears this flag, so activating a page is one of the places where it
      // is raised again; UI_PSN_RESET is the other.
      setup->pageValid = 1;
      ui->sendMessage(ui->parentWindow(page), UI_PSM_CHANGED, reinterpret_cast<uintptr_t>(page), 0);
      return 1;
    default:
      return 0;
  }
}

// Links a page window to the shared SetupSheet. The sheet passes its page description in lParam,
// and the parameter in it is the address drvShowSetupSheet put in the page table. Later messages
// find it again through sheetOf.
SetupSheet* attach(void* page, intptr_t lParam) {
  const auto* description = reinterpret_cast<const UiSheetPage*>(lParam);
  auto* sheet = description != nullptr ? reinterpret_cast<SetupSheet*>(description->parameter) : nullptr;
  if (sheet != nullptr) winSetObjectProp(page, sheet);
  return sheet;
}

// The Test Connect button beside the sheet's OK button, as large and in the same font.
void addTestConnectButton(void* sheetWindow) {
  PlatformUi* ui = platformUi();
  void* okButton = ui->getItem(sheetWindow, UI_IDOK);
  UiRect ok{};
  // Without an OK button to measure, the sheet simply goes without a test button.
  if (okButton == nullptr || !ui->windowRect(okButton, &ok)) return;
  int32_t left = ok.left, top = ok.top;
  // windowRect reports screen coordinates while the new button is placed in the sheet's client
  // area, so the corner is converted. Width and height are differences and need no conversion.
  ui->screenToClient(sheetWindow, &left, &top);
  const int32_t width = ok.right - ok.left, height = ok.bottom - ok.top;
  const int32_t x = width - 5;
  ui->createButton(sheetWindow, kTestConnect, driverText(DRV_MSG_TEST_CONNECT).c_str(),
                   UiRect{x, top, x + width, top + height}, okButton);
}

intptr_t generalPageDlgProc(void* page, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  PlatformUi* ui = platformUi();
  if (message == UI_WM_INITDIALOG) {
    SetupSheet* sheet = attach(page, lParam);
    if (sheet == nullptr) return 1;
    // This assignment is also what tells drvShowSetupSheet that the sheet came up.
    sheet->general = page;
    void* sheetWindow = ui->parentWindow(page);
    addTestConnectButton(sheetWindow);
    winCenterWindow(sheetWindow);
    // The limits match fieldText's buffer, so a host or port of the longest permitted length is
    // read back whole.
    ui->limitItemText(page, kHost, DRV_PROMPT_FIELD_UNITS);
    ui->limitItemText(page, kPort, DRV_PROMPT_FIELD_UNITS);
    // The fields must be filled first, because useLdapClicked reads the check box to choose the
    // labels and the enabled controls.
    if (setupFillControls(page, sheet->setup) == 0) {
      useLdapClicked(page);
      ui->setItemFocus(page, kNameField);
    }
    // As with Win32 dialogs, 0 says that the focus has been placed here and the default should not
    // be applied.
    return 0;
  }
  SetupSheet* sheet = sheetOf(page);
  // Messages can arrive before UI_WM_INITDIALOG has attached the shared state.
  if (sheet == nullptr) return 0;
  switch (message) {
    case UI_WM_NOTIFY:
      return setupPageNotify(page, sheet, reinterpret_cast<const UiNotify*>(lParam));
    case UI_WM_HELP:
    case UI_WM_CONTEXTMENU:
      showSetupHelp(page, sheet);
      return 1;
    case UI_WM_COMMAND:
      // The high half of wParam can hold a notification code and is masked off: 0x00010158 gives
      // 0x158, which is 344, kUseLdap.
      switch (static_cast<int32_t>(wParam & 0xffff)) {
        case kUseLdap:
          useLdapClicked(page);
          return 1;
        case kListButton: {
          std::u16string port = fieldText(page, kPort), host = fieldText(page, kHost);
          listServerDataSources(page, kSdsn, host.c_str(), port.c_str());
          return 1;
        }
        case kTranslate:
          // The warning box appears only when the failure left a record to show; otherwise it
          // passes silently.
          if (setupOnTranslator(page, sheet->setup) != 0 && currentErrorList() != nullptr &&
              currentErrorList()->recordCount() > 0) {
            RtError* record = currentErrorList()->newest();
            // An empty message may have no text pointer, and a string must not be built from null,
            // so u"" stands in.
            std::u16string text(record->message.length > 0 ? record->message.text : u"", record->message.length);
            ui->messageBox(page, text.c_str(), u"Warning",
                           UI_MB_OK | UI_MB_ICONEXCLAMATION | UI_MB_TASKMODAL);
          }
          return 1;
        // This arrives from setupPageNotify during an apply; the page has no OK button of its own.
        case UI_IDOK:
          generalOk(page, sheet);
          return 1;
        // The button sits on the sheet window rather than on a page, which is why the Failover
        // procedure handles the same command.
        case kTestConnect:
          testConnectClicked(page, sheet);
          return 1;
        case UI_ID_HELP:
          showSetupHelp(page, sheet);
          return 1;
        default:
          return 0;
      }
    default:
      return 0;
  }
}

// Unlike the General page, this one does nothing on UI_IDOK, since generalOk collects its fields
// through the shared state.
intptr_t failoverPageDlgProc(void* page, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  PlatformUi* ui = platformUi();
  if (message == UI_WM_INITDIALOG) {
    SetupSheet* sheet = attach(page, lParam);
    if (sheet == nullptr) return 1;
    // From now on generalOk reads this page too, so the controls have to be filled before the user
    // can press OK.
    sheet->failover = page;
    winCenterWindow(ui->parentWindow(page));
    setupFillControls(page, sheet->setup);
    ui->setItemFocus(page, kLoadBalancing);
    return 0;
  }
  SetupSheet* sheet = sheetOf(page);
  if (sheet == nullptr) return 0;
  if (message == UI_WM_NOTIFY) return setupPageNotify(page, sheet, reinterpret_cast<const UiNotify*>(lParam));
  if (message == UI_WM_HELP || message == UI_WM_CONTEXTMENU) {
    showSetupHelp(page, sheet);
    return 1;
  }
  if (message == UI_WM_COMMAND) {
    const int32_t id = static_cast<int32_t>(wParam & 0xffff);
    if (id == kTestConnect) {
      testConnectClicked(page, sheet);
      return 1;
    }
    if (id == UI_ID_HELP) {
      showSetupHelp(page, sheet);
      return 1;
    }
  }
  return 0;
}

intptr_t aboutPageDlgProc(void* page, uint32_t message, uintptr_t, intptr_t lParam) {
  PlatformUi* ui = platformUi();
  if (message == UI_WM_INITDIALOG) {
    SetupSheet* sheet = attach(page, lParam);
    if (sheet == nullptr) return 1;
    sheet->about = page;
    setupShowDriverInfo(page, sheet->setup);
    // Set after setupShowDriverInfo so that the driver's own version text is the one left in the
    // label.
    winSetDlgItemText(page, 606, driverText(DRV_MSG_SETUP_VERSION).c_str());
    return 1;
  }
  SetupSheet* sheet = sheetOf(page);
  if (sheet == nullptr || message != UI_WM_NOTIFY) return 0;
  const auto* notify = reinterpret_cast<const UiNotify*>(lParam);
  // Activation is taken here, ahead of the shared handler, because this page has nothing to edit:
  // the sheet is told it is unchanged, and currentPage and pageValid keep their values.
  if (notify->code == UI_PSN_SETACTIVE) {
    ui->sendMessage(ui->parentWindow(page), UI_PSM_UNCHANGED, reinterpret_cast<uintptr_t>(page), 0);
    return 1;
  }
  return setupPageNotify(page, sheet, notify);
}

constexpr uint16_t kStateIm008 = 111;
constexpr uint32_t kInstallerGeneralError = 1;  // ODBC_ERROR_GENERAL_ERR

}  // namespace

void drvRegisterSetupDialogs() { platformAddDialogTemplates(kSetupTemplates, countOf(kSetupTemplates)); }

// Runs the sheet to its end and turns its result into TRUE or FALSE. The pages do the saving
// themselves during the apply.
int drvShowSetupSheet(BaseSetup* setup) {
  drvRegisterSetupDialogs();
  // All three pages hold the address of this local, so it must outlive the sheet's windows.
  SetupSheet sheet{setup};
  // The page table and the description keep only pointers into these strings, so they have to be
  // named locals rather than temporaries.
  std::u16string general = driverText(DRV_MSG_PAGE_GENERAL), failover = driverText(DRV_MSG_PAGE_FAILOVER),
                 about = driverText(DRV_MSG_PAGE_ABOUT), caption = driverText(DRV_MSG_SETUP_CAPTION);
  PropSheetPageEntry pages[3] = {
      {general.c_str(), static_cast<uint16_t>(kGeneralPage), &generalPageDlgProc, reinterpret_cast<intptr_t>(&sheet),
       0, nullptr},
      {failover.c_str(), static_cast<uint16_t>(kFailoverPage), &failoverPageDlgProc,
       reinterpret_cast<intptr_t>(&sheet), 0, nullptr},
      {about.c_str(), static_cast<uint16_t>(kAboutPage), &aboutPageDlgProc, reinterpret_cast<intptr_t>(&sheet), 0,
       nullptr},
  };
  // The count must match the pages array above.
  PropSheetDescription description{setup->window, nullptr, caption.c_str(), 0, 3, pages};
  const int rc = PropSheet::show(&description);
  // A nonzero result alone can also mean that the user cancelled. Only when the General page was
  // never initialised is it treated as a failure and reported.
  if (rc != 0 && sheet.general == nullptr) {
    // The sheet never came up: the request's list says why, and so does the installer's.
    raiseStateMsg(kStateIm008, RT_MSG_DIALOG_NOT_CREATED);
    char16_t text[512];
    winLoadDriverString(text, 512, RT_MSG_DIALOG_NOT_CREATED);
    profilePostInstallerError(kInstallerGeneralError, text);
  }
  return rc == 0 ? 1 : 0;
}
