// setupdlg: the setup engine's side of the setup dialog: controls from the values and back, the
// OK button's validation, the About block and the translator selection.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "framework/setup.h"
#include "hxutilw/dsnscram.h"
#include "hxutilw/profile.h"
#include "hxutilw/windlg.h"
#include "platform/uiwindow.h"

// Moves a data source's settings between the setup object and the dialog's controls, and handles
// OK, the driver details and the translator choice. Filling and reading walk the same attribute
// table, where row i describes a control and value i holds its text, so both must treat a row kind
// alike. OK reads the controls first, then checks the name and writes the data source. A chosen
// translator has no table control here and is appended as carried values. Filling, reading and OK
// return 0 on success, whereas the translator handler returns 1 once its values are stored.
int setupChooseTranslator(void* window, char16_t* name, uint32_t nameUnits, char16_t* path, uint32_t pathUnits,
                          uint32_t* option);

const char16_t* const kSetupInvalidDsnText =
    u"Invalid data source name.  The first character must be a letter, and the name cannot contain any of the "
    u"following characters:  [ ] { } ( ) ? * = ! @ , ;";

namespace {

constexpr int32_t kNameField = 401;
constexpr int32_t kNameLabel = 403;
constexpr int32_t kDescriptionField = 402;
constexpr uint32_t kReadUnits = 512;

// A missing value or a null text equals nothing, so a radio button or check box without a value is
// shown unchecked.
bool equalsNoCase(const RtStringW* value, const char16_t* z) {
  return value != nullptr && z != nullptr && strEqualNoCaseNZW(value->z(), value->length, z) != 0;
}

// The text of a control, as many units as the engine reads.
std::u16string itemText(void* dialog, int32_t id) {
  char16_t buffer[kReadUnits + 1] = {};
  uint32_t n = winGetDlgItemText(dialog, id, buffer, kReadUnits + 1);
  // The reported length is capped at 512 so that the string below is never built from beyond the
  // buffer.
  if (n > kReadUnits) n = kReadUnits;
  return std::u16string(buffer, n);
}

// Length of the first word: "12 Text" gives 2, a text without a blank its whole length, a leading
// blank 0.
uint32_t firstBlank(const std::u16string& text) {
  size_t at = text.find(u' ');
  return static_cast<uint32_t>(at == std::u16string::npos ? text.size() : at);
}

}  // namespace

// Returns 1 when a stored secret cannot be decoded; the rows before it have been shown by then.
int setupFillControls(void* dialog, BaseSetup* setup) {
  PlatformUi* ui = platformUi();
  winSetDlgItemText(dialog, kNameField, setup->newName.z());
  ui->limitItemText(dialog, kNameField, 32);
  ui->limitItemText(dialog, kDescriptionField, 255);
  for (uint32_t i = 0; i < setup->entryCount; ++i) {
    const SetupAttribute& row = setup->table[i];
    const RtStringW* value = setup->value(i);
    const int32_t id = row.controlId;
    switch (row.kind) {
      case SetupAttribute::KindEdit:
        ui->limitItemText(dialog, id, row.textLimit);
        winSetDlgItemText(dialog, id, value != nullptr ? value->z() : u"");
        break;
      case SetupAttribute::KindRadio:
        ui->checkItem(dialog, id, equalsNoCase(value, row.checkedValue) ? 1 : 0);
        break;
      case SetupAttribute::KindCheckBox:
        ui->checkItem(dialog, id, equalsNoCase(value, u"1") ? 1 : 0);
        break;
      case SetupAttribute::KindCombo:
        if (value != nullptr) ui->comboSelectPrefix(dialog, id, value->z());
        break;
      // Here checkedValue is the whole list, separated by commas: "1 - A, 2 - B" adds "1 - A" and
      // "2 - B". Blanks before a choice are skipped and empty choices dropped.
      case SetupAttribute::KindComboChoices: {
        ui->comboReset(dialog, id);
        const char16_t* p = row.checkedValue != nullptr ? row.checkedValue : u"";
        while (*p != 0) {
          while (*p == u' ') ++p;
          const char16_t* end = p;
          while (*end != 0 && *end != u',') ++end;
          std::u16string choice(p, static_cast<size_t>(end - p));
          if (!choice.empty()) ui->comboAddText(dialog, id, choice.c_str());
          // Steps over a comma but stays on the terminator, which ends the outer loop.
          p = *end == u',' ? end + 1 : end;
        }
        // Selection has to follow the filling of the list. It goes by prefix because reading keeps
        // just the first word, so a stored "2" has to find "2 - B".
        if (value != nullptr) ui->comboSelectPrefix(dialog, id, value->z());
        break;
      }
      case SetupAttribute::KindSecret: {
        ui->limitItemText(dialog, id, row.textLimit);
        RtStringW plain;
        // The value is kept in its stored form and decoded for display; without a value the field
        // is emptied.
        if (value != nullptr && dsnValueFromStored(value->z(), value->length, plain, nullptr) != 0) return 1;
        std::u16string shown(plain.length > 0 ? plain.text : u"", plain.length);
        winSetDlgItemText(dialog, id, shown.c_str());
        break;
      }
      default:
        break;  // carried values have no control
    }
  }
  if (setup->request == BaseSetup::RequestAdd && setup->oldName.length > 0) {
    ui->enableItem(dialog, kNameField, false);
    ui->enableItem(dialog, kNameLabel, false);
  }
  return 0;
}

// Stops with 1 at the first value that cannot be stored; values set before that stay changed.
int setupReadControls(void* dialog, BaseSetup* setup) {
  PlatformUi* ui = platformUi();
  // On a page without the name field the current newName stands.
  if (ui->getItem(dialog, kNameField) != nullptr) {
    std::u16string name = itemText(dialog, kNameField);
    if (setup->newName.assign(name.data(), static_cast<uint32_t>(name.size())) != 0) return 1;
  }
  for (uint32_t i = 0; i < setup->entryCount; ++i) {
    const SetupAttribute& row = setup->table[i];
    if (row.kind == SetupAttribute::KindCarried) continue;
    const int32_t id = row.controlId;
    if (ui->getItem(dialog, id) == nullptr) {
      // Another page's control: its value stands (a choice keeps only its first word).
      const RtStringW* kept = setup->value(i);
      if (row.kind == SetupAttribute::KindComboChoices && kept != nullptr) {
        // Works on a copy, since setValue replaces the very value that kept points to.
        std::u16string text(kept->length > 0 ? kept->text : u"", kept->length);
        uint32_t n = firstBlank(text);
        if (n < text.size() && setup->setValue(i, text.data(), n) != 0) return 1;
      }
      continue;
    }
    // Every control of the page is read, a radio button or choice that had no value included.
    int rc = 0;
    switch (row.kind) {
      case SetupAttribute::KindEdit:
      case SetupAttribute::KindCombo:
      case SetupAttribute::KindSecret: {
        std::u16string text = itemText(dialog, id);
        rc = setup->setValue(i, text.data(), static_cast<uint32_t>(text.size()));
        break;
      }
      case SetupAttribute::KindRadio: {
        const char16_t* choice = row.checkedValue != nullptr ? row.checkedValue : u"";
        // Each radio button has its own row, so an unchecked one is set to null instead of keeping
        // its earlier value.
        rc = ui->isItemChecked(dialog, id) != 0 ? setup->setValue(i, choice, strLenW(choice))
                                                : setup->setValue(i, nullptr, 0);
        break;
      }
      case SetupAttribute::KindCheckBox:
        rc = setup->setValue(i, ui->isItemChecked(dialog, id) != 0 ? u"1" : u"0", 1);
        break;
      case SetupAttribute::KindComboChoices: {
        std::u16string text = itemText(dialog, id);
        // Only the word before the first blank is stored: "2 - B" becomes "2".
        rc = setup->setValue(i, text.data(), firstBlank(text));
        break;
      }
      default:
        break;
    }
    if (rc != 0) return 1;
  }
  return 0;
}

// The name checked is the one just read from the dialog. The message box appears for an empty or
// invalid name only; a failed read or write returns 1 without one from here. setupWriteDsn reports
// success as nonzero, hence the inversion.
int setupOnOk(void* dialog, BaseSetup* setup) {
  if (setupReadControls(dialog, setup) != 0) return 1;
  if (setup->newName.length > 0 && profileValidDsnW(setup->newName.z()) != 0) return setupWriteDsn(setup) ? 0 : 1;
  platformUi()->messageBox(dialog, kSetupInvalidDsnText, u"Error", UI_MB_TASKMODAL | UI_MB_ICONERROR);
  return 1;
}

void setupShowDriverInfo(void* dialog, BaseSetup* setup) {
  PlatformUi* ui = platformUi();
  std::u16string file;
  // An existing data source's own Driver entry comes first; the driver's section in ODBCINST.INI
  // is asked only when that yields nothing.
  if (setup->oldName.length > 0) profileReadOdbcIniW(setup->oldName.z(), u"Driver", u"", &file);
  if (file.empty()) {
    char16_t buffer[1024] = {};
    profileGetStringW(setup->driverDescription.z(), u"Driver", u"", buffer, 1024, u"ODBCINST.INI", 0);
    file = buffer;
  }
  winSetDlgItemText(dialog, 605, file.c_str());
  std::string path;
  for (char16_t c : file) path.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  struct stat info {};
  // If the file cannot be examined, the date and size controls are left untouched.
  if (!path.empty() && stat(path.c_str(), &info) == 0) {
    struct tm when {};
    localtime_r(&info.st_mtime, &when);
    char date[32];
    // tm_mon counts from 0 and tm_year from 1900: 2, 5 and 124 print as "3/5/2024".
    std::snprintf(date, sizeof date, "%d/%d/%d", when.tm_mon + 1, when.tm_mday, when.tm_year + 1900);
    std::string size = std::to_string(static_cast<long long>(info.st_size)) + " bytes";
    winSetDlgItemText(dialog, 607, std::u16string(date, date + std::strlen(date)).c_str());
    winSetDlgItemText(dialog, 608, std::u16string(size.begin(), size.end()).c_str());
  }
  size_t slash = file.rfind(u'/');
  // The part after the last slash, or the whole text when there is none: "/opt/lib/hxa.so" gives
  // "hxa.so".
  std::u16string base = file.substr(slash == std::u16string::npos ? 0 : slash + 1);
  // The size test must come first, as it guards the two index reads.
  const bool hx = base.size() >= 2 && (base[0] == u'h' || base[0] == u'H') && (base[1] == u'x' || base[1] == u'X');
  if (hx) {
    winSetDlgItemText(dialog, 609, u"Halvorsund");
    winSetDlgItemText(dialog, 616, u"Corvantis for ODBC");
    winSetDlgItemText(dialog, 610, u"Halvorsund");
    winSetDlgItemText(dialog, 611, u"");
    // Records controls 601 to 604 for a matching driver; the other branch hides the same four and
    // records 0.
    for (uint16_t i = 0; i < 4; ++i) setup->aboutControls[i] = static_cast<uint16_t>(601 + i);
  } else {
    for (uint16_t i = 0; i < 4; ++i) {
      ui->showItem(dialog, 601 + i, false);
      setup->aboutControls[i] = 0;
    }
  }
}

// Returns 0, too, when the chooser returns 0 or a value cannot be appended.
int setupOnTranslator(void* dialog, BaseSetup* setup) {
  char16_t name[64] = {};
  char16_t path[261] = {};
  std::u16string stored;
  if (setup->oldName.length > 0) {
    profileReadOdbcIniW(setup->oldName.z(), u"TranslationName", u"", &stored);
    // copy writes no terminator; stopping at 63 units leaves the last zero of the cleared array in
    // place, as 260 does for the path.
    stored.copy(name, 63);
    profileReadOdbcIniW(setup->oldName.z(), u"TranslationDll", u"", &stored);
    stored.copy(path, 260);
  }
  uint32_t option = 0;
  if (setupChooseTranslator(dialog, name, 64, path, 261, &option) == 0) return 0;
  // Terminated again after the chooser has written to the arrays, because strLenW below runs to
  // the first zero.
  name[63] = 0;
  path[260] = 0;
  // An empty path means no translator: name, path and option are all stored as empty texts. With a
  // path, option 0 is stored as "0".
  if (path[0] == 0) {
    name[0] = 0;
    option = 0;
  }
  std::u16string optionText;
  for (char c : std::to_string(option)) optionText.push_back(static_cast<char16_t>(c));
  if (path[0] == 0) optionText.clear();
  // The appends run in order and stop at the first failure, so earlier entries may already be in
  // place when 0 is returned.
  if (setup->appendCarried(u"TranslationName", name, strLenW(name)) != 0 ||
      setup->appendCarried(u"TranslationDll", path, strLenW(path)) != 0 ||
      setup->appendCarried(u"TranslationOption", optionText.data(), static_cast<uint32_t>(optionText.size())) != 0)
    return 0;
  return 1;
}
