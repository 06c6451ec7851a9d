/*
** drvsdslist: the "..." button of the server connect prompt and of the General setup page.  A
** session is opened to the address the dialog shows, the server is asked for its data sources
** (administration sub-verb 100, entities of type 6) and the names are offered in a list; the one
** chosen goes into the caller's field.  Whatever fails is shown in message boxes and leaves the
** field as it was.
*/
#include <cstring>

#include "VOCV/voattrl.h"
#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvdialogs.h"
#include "driver/drvglue.h"
#include "driver/drvlogon.h"
#include "driver/drvmsg.h"
#include "driver/drvsetup.h"
#include "hxutilw/basediag.h"
#include "hxutilw/rterror.h"
#include "hxutilw/windlg.h"
#include "platform/uiwindow.h"
#include "ram/ramalloc.h"
#include "voccore/ktapi.h"
#include "voccore/voadmclt.h"

namespace {

constexpr uint32_t kServerDataSourcesDialog = 11;
constexpr int32_t kList = DRV_ID_SERVER_DATA_SOURCE;
constexpr int32_t kEncrypted = 351;
constexpr uint32_t kEntityServerDataSource = 6;
constexpr int32_t kAttrServerDataSourceName = 59;
// A server may answer with any number of entities; a list longer than this is not a choice a
// user can make, and each entry costs a copy: the rest is not shown.
constexpr uint32_t kMaxListedNames = 4096;
// The chosen name goes into a field that takes this many units.
constexpr uint32_t kNameUnits = DRV_PROMPT_FIELD_UNITS;

using ListRequest = DrvServerDataSourceList;

// The name of an entity as a new UTF-16 text, or null when it has none, it is not a text, or it
// is longer than the field it would go into.
char16_t* entityName(VOADM_Entity* entity) {
  const VORN_Attr* a = VORN_AttrList_Find(VOADM_Entity_GetAttrList(entity), kAttrServerDataSourceName);
  if (a == nullptr || VORN_Attr_GetType(a) != VORN_ATTR_STRING) return nullptr;
  const char* narrow = VORN_Attr_GetString(a);
  if (narrow == nullptr || narrow[0] == 0 || ::strnlen(narrow, 4 * kNameUnits + 1) > 4 * kNameUnits) return nullptr;
  char16_t* wide = attrGetStringW(a);
  if (wide == nullptr) return nullptr;
  uint32_t units = 0;
  while (wide[units] != 0 && units <= kNameUnits) ++units;
  if (units > kNameUnits) {
    ramFree(wide);
    return nullptr;
  }
  return wide;
}

void enableOkForSelection(void* dialog) {
  PlatformUi* ui = platformUi();
  ui->enableItem(dialog, UI_IDOK, ui->listSelection(dialog, kList) >= 0);
}

void takeSelection(void* dialog) {
  PlatformUi* ui = platformUi();
  auto* request = static_cast<ListRequest*>(winGetObjectProp(dialog));
  const int32_t selected = ui->listSelection(dialog, kList);
  if (request == nullptr || selected < 0) return;
  request->chosen[0] = 0;
  const uint32_t length = ui->listText(dialog, kList, selected, request->chosen, kNameUnits + 1);
  request->chosen[length <= kNameUnits ? length : kNameUnits] = 0;
  request->taken = true;
  ui->endDialog(dialog, 1);
}

}  // namespace

intptr_t serverDataSourcesDlgProc(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  PlatformUi* ui = platformUi();
  if (message == UI_WM_INITDIALOG) {
    winSetObjectProp(dialog, reinterpret_cast<void*>(lParam));
    auto* request = reinterpret_cast<ListRequest*>(lParam);
    uint32_t listed = 0;
    int32_t cursor = 0;
    for (VOADM_Entity* e = request != nullptr ? VOADM_EntityList_GetFirst(request->entities, &cursor) : nullptr;
         e != nullptr && listed < kMaxListedNames; e = VOADM_EntityList_GetNext(request->entities, &cursor)) {
      char16_t* name = entityName(e);
      if (name == nullptr) continue;
      if (ui->listAddText(dialog, kList, name) >= 0) ++listed;
      ramFree(name);
    }
    winCenterWindow(dialog);
    enableOkForSelection(dialog);
    return 1;
  }
  if (message != UI_WM_COMMAND) return 0;
  const int32_t id = static_cast<int32_t>(wParam & 0xffff);
  const uint32_t notification = static_cast<uint32_t>(wParam >> 16);
  switch (id) {
    case kList:
      if (notification == UI_LBN_SELCHANGE) enableOkForSelection(dialog);
      else if (notification == UI_LBN_DBLCLK) takeSelection(dialog);
      return 1;
    case UI_IDOK:
      takeSelection(dialog);
      return 1;
    case UI_IDCANCEL:
      ui->endDialog(dialog, 0);
      return 1;
    default:
      return 0;
  }
}

void listServerDataSources(void* dialog, int32_t fieldId, const char16_t* host, const char16_t* port) {
  PlatformUi* ui = platformUi();
  drvRegisterMessages();
  drvRegisterSetupDialogs();
  const uint32_t previousCursor = ui->setCursor(UI_CURSOR_WAIT);
  // The diagnostics of this one request: shown at the end, never left on the caller's handle.
  BaseErrorList diagnostics{nullptr};
  const bool pushed = pushErrorList(&diagnostics) == 0;

  char16_t chosen[kNameUnits + 1] = {};
  winGetDlgItemText(dialog, fieldId, chosen, kNameUnits + 1);
  uint16_t session = 0;
  VORN_AttrList* logon = nullptr;
  VOADMCLT_Admin* admin = nullptr;
  VOADMCLT_SubVerbList* verbs = nullptr;
  VOADM_EntityList* entities = nullptr;
  bool answered = false;

  const uint32_t encrypted = ui->isItemChecked(dialog, kEncrypted) != 0 ? 1 : 0;
  if (VORN_AttrList_Create(&logon) != 0 || logon == nullptr) {
    logon = nullptr;
    drvPostAdminMemoryError(1);
  } else if (MakeCorvantisConnection(&session, SQL_DRIVER_COMPLETE, &logon, host, port, nullptr, 0, nullptr, nullptr,
                              nullptr, 0, nullptr, encrypted, 1, 1) == 0) {
    int32_t rc = VOADMCLT_Admin_Create(&admin);
    if (rc != VOADMCLT_OK || admin == nullptr) {
      admin = nullptr;
      drvPostAdminMemoryError(1);
    } else if ((rc = VOADMCLT_Admin_Open(admin, session, 1)) != VOADMCLT_OK) {
      postAdminError(admin, rc);
    } else if (VOADMCLT_SubVerbList_Create(admin, &verbs) != VOADMCLT_OK || verbs == nullptr ||
               VOADM_EntityList_Create(&entities) != 0 || entities == nullptr) {
      drvPostAdminMemoryError(1);
    } else {
      rc = VOADMCLT_Admin_FindEntities(admin, verbs, 0, kEntityServerDataSource, &entities, 0);
      if (rc == VOADMCLT_NO_MEMORY || rc == VOADMCLT_INSERT_FAILED) {
        drvPostAdminMemoryError(1);
      } else {
        if (rc == VOADMCLT_OK) rc = VOADMCLT_SubVerbList_Execute(admin, verbs);
        if (rc != VOADMCLT_OK) postAdminError(admin, rc);
        else answered = true;
      }
    }
  }

  ui->setCursor(previousCursor);
  if (answered) {
    ListRequest request{entities, chosen, false};
    if (winDialogBoxChecked(dialog, kServerDataSourcesDialog, &serverDataSourcesDlgProc,
                            reinterpret_cast<intptr_t>(&request)) == 0 &&
        request.taken)
      winSetDlgItemText(dialog, fieldId, chosen);
  }
  showErrorsForPrompt(dialog, 0);
  if (pushed) removeErrorList(&diagnostics);

  if (verbs != nullptr) VOADMCLT_SubVerbList_Destroy(admin, verbs);
  if (entities != nullptr) VOADM_EntityList_Destroy(entities);
  if (admin != nullptr) VOADMCLT_Admin_Destroy(admin);
  VORN_AttrList_Destroy(logon);
  if (session != 0) KTDisconnect(session);
}
