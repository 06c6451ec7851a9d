/*
** drvdialogs: the three connect prompts (server address, LDAP server address, database logon):
** their compiled-in templates and their procedures.  Each procedure edits the connection given as
** the dialog's parameter in place: creation shows the connection's values, OK reads the fields
** back into it, Cancel sets promptCancelled, which ends the connect as cancelled.
*/
#include "driver/drvdialogs.h"

#include <cstring>

#include "driver/drvconn.h"
#include "driver/drvlogon.h"
#include "hxutilw/windlg.h"
#include "platform/uiwindow.h"
#include "ram/ramalloc.h"

namespace {

// On creation beginPrompt ties the connection to the dialog, then the values are shown and the
// focus is chosen; each later command finds the connection again through connectionOf, and
// endPrompt closes the dialog. Two properties on the dialog, the connection and the earlier
// cursor, carry over between messages, so beginPrompt must run before the rest. The server and
// LDAP prompts share addressDialog, while the database logon has its own procedure, steered by
// databaseLogonFlags. The connection's text fields change only on OK.
const UiControl kServerControls[] = {
    {DRV_ID_HOST_LABEL, UI_CONTROL_LABEL, u"Corvantis Server H&ost:", 0},
    {DRV_ID_HOST, UI_CONTROL_EDIT, nullptr, 0},
    {DRV_ID_PORT_LABEL, UI_CONTROL_LABEL, u"Corvantis Server &Port:", 0},
    {DRV_ID_PORT, UI_CONTROL_EDIT, nullptr, 0},
    {UI_ITEM_NONE, UI_CONTROL_LABEL, u"&Server Data Source:", 0},
    {DRV_ID_SERVER_DATA_SOURCE, UI_CONTROL_EDIT, nullptr, 0},
    {DRV_ID_LIST_DATA_SOURCES, UI_CONTROL_BUTTON, u"...", 0},
    {UI_IDOK, UI_CONTROL_DEFAULT_BUTTON, u"OK", 0},
    {UI_IDCANCEL, UI_CONTROL_BUTTON, u"Cancel", 0},
};
// Host and port have the same ids as in the server prompt, which lets addressDialog handle both;
// the third field has its own id, and there is no button to list data sources.
const UiControl kLdapControls[] = {
    {DRV_ID_HOST_LABEL, UI_CONTROL_LABEL, u"LDAP Server H&ost:", 0},
    {DRV_ID_HOST, UI_CONTROL_EDIT, nullptr, 0},
    {DRV_ID_PORT_LABEL, UI_CONTROL_LABEL, u"LDAP Server &Port:", 0},
    {DRV_ID_PORT, UI_CONTROL_EDIT, nullptr, 0},
    {UI_ITEM_NONE, UI_CONTROL_LABEL, u"Distinguished &Name:", 0},
    {DRV_ID_DISTINGUISHED_NAME, UI_CONTROL_EDIT, nullptr, 0},
    {UI_IDOK, UI_CONTROL_DEFAULT_BUTTON, u"OK", 0},
    {UI_IDCANCEL, UI_CONTROL_BUTTON, u"Cancel", 0},
};
// The labels need ids here because databaseLogonDlgProc disables a label together with its field.
const UiControl kLogonControls[] = {
    {DRV_ID_USER_LABEL, UI_CONTROL_LABEL, u"Database &User Name:", 0},
    {DRV_ID_USER, UI_CONTROL_EDIT, nullptr, 0},
    {DRV_ID_PASSWORD_LABEL, UI_CONTROL_LABEL, u"Database &Password:", 0},
    {DRV_ID_PASSWORD, UI_CONTROL_EDIT, nullptr, UI_STYLE_PASSWORD},
    {DRV_ID_DATABASE_LABEL, UI_CONTROL_LABEL, u"&Database:", 0},
    {DRV_ID_DATABASE, UI_CONTROL_EDIT, nullptr, 0},
    {UI_IDOK, UI_CONTROL_DEFAULT_BUTTON, u"OK", 0},
    {UI_IDCANCEL, UI_CONTROL_BUTTON, u"Cancel", 0},
};
// Takes the count from the array's type, so the table below follows when a control is added; a
// plain pointer does not compile.
template <size_t N>
constexpr size_t countOf(const UiControl (&)[N]) {
  return N;
}
const UiDialogTemplate kPromptTemplates[] = {
    {DRV_DIALOG_DATABASE_LOGON, u"Logon to Corvantis Service", kLogonControls, countOf(kLogonControls)},
    {DRV_DIALOG_SERVER_CONNECT, u"Connect to the Corvantis Server", kServerControls, countOf(kServerControls)},
    {DRV_DIALOG_LDAP_CONNECT, u"Connect to the Corvantis Server", kLdapControls, countOf(kLdapControls)},
};

// Where the cursor that was showing before the dialog is kept until it closes.
constexpr char kCursorProp[] = "Cursor";

// Null when the dialog was opened without a connection; the procedures test for that and then show
// no values and store none, but still close on OK or Cancel.
CorvantisConnection* connectionOf(void* dialog) { return static_cast<CorvantisConnection*>(winGetObjectProp(dialog)); }

void wipe(char16_t* text, uint32_t units) {
  if (text != nullptr && units > 0) std::memset(text, 0, units * sizeof(char16_t));
}

// Every prompt is modal, centred over its owner and shows the arrow cursor.
void beginPrompt(void* dialog, intptr_t parameter) {
  PlatformUi* ui = platformUi();
  winSetObjectProp(dialog, reinterpret_cast<void*>(parameter));
  // setCursor hands back the cursor it replaces. That number is stored in the property as a
  // pointer-sized value, not an address, and endPrompt converts it back.
  const uint32_t previous = ui->setCursor(UI_CURSOR_ARROW);
  ui->setProp(dialog, kCursorProp, reinterpret_cast<void*>(static_cast<uintptr_t>(previous)));
  winCenterWindow(dialog);
}

// The property is taken off and the cursor restored before endDialog, while the dialog still
// exists. Closing a prompt another way would leave the arrow cursor in place.
void endPrompt(void* dialog, intptr_t result) {
  PlatformUi* ui = platformUi();
  ui->setCursor(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ui->removeProp(dialog, kCursorProp))));
  ui->endDialog(dialog, result);
}

// The connection's text fields stay as they were, so whatever was typed before Cancel is dropped.
void cancelPrompt(void* dialog) {
  if (CorvantisConnection* connection = connectionOf(dialog)) connection->promptCancelled = 1;
  endPrompt(dialog, UI_IDCANCEL);
}

// Shows value in the field when it is not empty (through a terminated copy: a value need not be).
void showValue(void* dialog, int32_t id, const RtStringW& value, bool secret) {
  if (value.text == nullptr || value.length == 0) return;
  auto* copy = static_cast<char16_t*>(ramAlloc((static_cast<size_t>(value.length) + 1) * sizeof(char16_t)));
  if (copy == nullptr) return;
  std::memcpy(copy, value.text, value.length * sizeof(char16_t));
  copy[value.length] = 0;
  winSetDlgItemText(dialog, id, copy);
  // The copy held the password in clear text, so it is zeroed before its memory goes back to the
  // allocator.
  if (secret) wipe(copy, value.length);
  ramFree(copy);
}

uint32_t fieldLength(void* dialog, int32_t id) { return platformUi()->getItemTextLength(dialog, id); }

// The field's text (at most maxUnits, or all of it with 0) replaces target; an empty field leaves
// target empty, and so does a copy that cannot be made.
void readField(void* dialog, int32_t id, uint32_t maxUnits, bool secret, RtStringW* target) {
  // One unit is added for the terminator: with maxUnits 0, a field of 12 characters gives a buffer
  // of 13. A reported length of 0xFFFFFFFF wraps to 0 here, which the next line raises to 1.
  uint32_t units = maxUnits != 0 ? maxUnits + 1 : fieldLength(dialog, id) + 1;
  if (units == 0) units = 1;  // a length at the very top: read what fits
  auto* buffer = static_cast<char16_t*>(ramAlloc(static_cast<size_t>(units) * sizeof(char16_t)));
  // The old password is zeroed before its storage can be replaced or released, and so also when
  // the buffer could not be had and target is just cleared.
  if (secret && target->text != nullptr) wipe(target->text, target->length);
  if (buffer == nullptr) {
    target->clear();
    return;
  }
  const uint32_t length = winGetDlgItemText(dialog, id, buffer, units);
  if (length == 0 || target->assign(buffer, length) != 0) target->clear();
  if (secret) wipe(buffer, units);
  ramFree(buffer);
}

void focusField(void* dialog, int32_t id) {
  PlatformUi* ui = platformUi();
  ui->setItemFocus(dialog, id);
  ui->selectItemText(dialog, id);
}

// The first empty field of order, or the first field when none is empty.
void focusFirstEmpty(void* dialog, const int32_t (&order)[3]) {
  for (int32_t id : order) {
    // Asks the dialog, not the connection, so the values must already have been shown.
    if (fieldLength(dialog, id) == 0) {
      focusField(dialog, id);
      return;
    }
  }
  focusField(dialog, order[0]);
}

// The server address dialog and the LDAP one differ only in their third field.
intptr_t addressDialog(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam, bool ldap) {
  const int32_t third = ldap ? DRV_ID_DISTINGUISHED_NAME : DRV_ID_SERVER_DATA_SOURCE;
  if (message == UI_WM_INITDIALOG) {
    beginPrompt(dialog, lParam);
    CorvantisConnection* connection = connectionOf(dialog);
    PlatformUi* ui = platformUi();
    ui->limitItemText(dialog, DRV_ID_HOST, DRV_PROMPT_FIELD_UNITS);
    ui->limitItemText(dialog, DRV_ID_PORT, DRV_PROMPT_FIELD_UNITS);
    if (connection != nullptr) {
      showValue(dialog, DRV_ID_HOST, connection->host, false);
      showValue(dialog, DRV_ID_PORT, connection->port, false);
      showValue(dialog, third, ldap ? connection->distinguishedName : connection->serverDataSource, false);
    }
    // With host and port known and the third field empty, the focus goes to the third; with all
    // three filled it goes to the host.
    const int32_t order[3] = {DRV_ID_HOST, DRV_ID_PORT, third};
    focusFirstEmpty(dialog, order);
    return 0;  // the focus is set
  }
  if (message != UI_WM_COMMAND) return 0;
  CorvantisConnection* connection = connectionOf(dialog);
  // The low 16 bits are the control's id; the bits above them, a notification code in Windows
  // messages, are masked off.
  switch (static_cast<int32_t>(wParam & 0xffff)) {
    case UI_IDOK:
      if (connection != nullptr) {
        // The distinguished name is read whole (0 means no cap), while the data source is cut to
        // DRV_PROMPT_FIELD_UNITS like port and host.
        if (ldap)
          readField(dialog, third, 0, false, &connection->distinguishedName);
        else
          readField(dialog, third, DRV_PROMPT_FIELD_UNITS, false, &connection->serverDataSource);
        readField(dialog, DRV_ID_PORT, DRV_PROMPT_FIELD_UNITS, false, &connection->port);
        readField(dialog, DRV_ID_HOST, DRV_PROMPT_FIELD_UNITS, false, &connection->host);
      }
      endPrompt(dialog, UI_IDOK);
      return 1;
    case UI_IDCANCEL:
      cancelPrompt(dialog);
      return 1;
    case DRV_ID_LIST_DATA_SOURCES:
      // Host and port are taken from the fields as they stand now, since the connection still
      // holds the old values until OK. The extra unit in each buffer is for the terminator.
      if (!ldap) {
        char16_t host[DRV_PROMPT_FIELD_UNITS + 1];
        char16_t port[DRV_PROMPT_FIELD_UNITS + 1];
        winGetDlgItemText(dialog, DRV_ID_PORT, port, DRV_PROMPT_FIELD_UNITS + 1);
        winGetDlgItemText(dialog, DRV_ID_HOST, host, DRV_PROMPT_FIELD_UNITS + 1);
        listServerDataSources(dialog, DRV_ID_SERVER_DATA_SOURCE, host, port);
      }
      return 1;
    default:
      return 0;
  }
}

}  // namespace

void drvRegisterPromptDialogs() {
  platformAddDialogTemplates(kPromptTemplates, sizeof kPromptTemplates / sizeof kPromptTemplates[0]);
}

intptr_t serverConnectDlgProc(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return addressDialog(dialog, message, wParam, lParam, false);
}

intptr_t ldapConnectDlgProc(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  return addressDialog(dialog, message, wParam, lParam, true);
}

// Two pairs of credentials share one pair of fields, and databaseLogonFlags says which are wanted.
// When both are, the fields show userId and password, and OK writes the entered values to both
// pairs, replacing a dbLogonId and dbPassword that were different.
intptr_t databaseLogonDlgProc(void* dialog, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  PlatformUi* ui = platformUi();
  if (message == UI_WM_INITDIALOG) {
    beginPrompt(dialog, lParam);
    CorvantisConnection* connection = connectionOf(dialog);
    // A null connection counts as no flags, so every field is disabled and the focus lands on OK.
    const uint32_t flags = connection != nullptr ? connection->databaseLogonFlags : 0;
    ui->limitItemText(dialog, DRV_ID_USER, DRV_PROMPT_FIELD_UNITS);
    ui->limitItemText(dialog, DRV_ID_PASSWORD, DRV_PROMPT_FIELD_UNITS);
    ui->limitItemText(dialog, DRV_ID_DATABASE, DRV_PROMPT_FIELD_UNITS);
    if (connection != nullptr) {
      if (flags & CorvantisConnection::DbLogonUidPwd) {
        showValue(dialog, DRV_ID_USER, connection->userId, false);
        showValue(dialog, DRV_ID_PASSWORD, connection->password, true);
      } else if (flags & CorvantisConnection::DbLogonDbUidPwd) {
        showValue(dialog, DRV_ID_USER, connection->dbLogonId, false);
        showValue(dialog, DRV_ID_PASSWORD, connection->dbPassword, true);
      }
      if (flags & CorvantisConnection::DbLogonDatabase) showValue(dialog, DRV_ID_DATABASE, connection->databaseName, false);
    }
    const bool database = (flags & CorvantisConnection::DbLogonDatabase) != 0;
    const bool logon = (flags & (CorvantisConnection::DbLogonUidPwd | CorvantisConnection::DbLogonDbUidPwd)) != 0;
    // The OK branch tests the same flag, so a field disabled here is not read back and the
    // connection keeps its value.
    if (!database) {
      ui->enableItem(dialog, DRV_ID_DATABASE, false);
      ui->enableItem(dialog, DRV_ID_DATABASE_LABEL, false);
    }
    if (!logon) {
      for (int32_t id : {DRV_ID_USER, DRV_ID_PASSWORD, DRV_ID_USER_LABEL, DRV_ID_PASSWORD_LABEL}) ui->enableItem(dialog, id, false);
    }
    // OK keeps the focus when no enabled field is empty, so the prompt can be confirmed at once.
    // With DbLogonUidPwd set, a known user and no password, the focus goes to the password.
    int32_t focus = UI_IDOK;
    for (int32_t id : {DRV_ID_USER, DRV_ID_PASSWORD, DRV_ID_DATABASE}) {
      const bool enabled = id == DRV_ID_DATABASE ? database : logon;
      if (enabled && fieldLength(dialog, id) == 0) {
        focus = id;
        break;
      }
    }
    ui->setItemFocus(dialog, focus);
    if (focus != UI_IDOK) ui->selectItemText(dialog, focus);
    return 0;
  }
  if (message != UI_WM_COMMAND) return 0;
  const int32_t id = static_cast<int32_t>(wParam & 0xffff);
  if (id == UI_IDCANCEL) {
    cancelPrompt(dialog);
    return 1;
  }
  if (id != UI_IDOK) return 0;
  CorvantisConnection* connection = connectionOf(dialog);
  if (connection != nullptr) {
    const uint32_t flags = connection->databaseLogonFlags;
    // The name is read back without a cap, unlike user and password, which are cut to
    // DRV_PROMPT_FIELD_UNITS.
    if (flags & CorvantisConnection::DbLogonDatabase) readField(dialog, DRV_ID_DATABASE, 0, false, &connection->databaseName);
    // Both pairs may want the values: each gets its own copy.
    if (flags & CorvantisConnection::DbLogonUidPwd) {
      readField(dialog, DRV_ID_USER, DRV_PROMPT_FIELD_UNITS, false, &connection->userId);
      readField(dialog, DRV_ID_PASSWORD, DRV_PROMPT_FIELD_UNITS, true, &connection->password);
    }
    if (flags & CorvantisConnection::DbLogonDbUidPwd) {
      readField(dialog, DRV_ID_USER, DRV_PROMPT_FIELD_UNITS, false, &connection->dbLogonId);
      readField(dialog, DRV_ID_PASSWORD, DRV_PROMPT_FIELD_UNITS, true, &connection->dbPassword);
    }
  }
  endPrompt(dialog, UI_IDOK);
  return 1;
}
