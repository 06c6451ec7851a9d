// setup: one data-source setup request: loading the values and writing the data source.
#include "framework/setup.h"

#include <cstring>
#include <string>

#include "hxutilw/dsnscram.h"
#include "hxutilw/perthread.h"
#include "hxutilw/profile.h"
#include "hxutilw/rtpairs.h"
#include "ram/ramalloc.h"

namespace {

// Stands in until a front end installs its own chooser. It answers 0 and leaves name, path and
// option untouched.
int defaultTranslatorChooser(void*, char16_t*, uint32_t, char16_t*, uint32_t, uint32_t*) { return 0; }

// Returns a reference so that the setter can replace the pointer. As a function-local static it is
// initialised on first use, whatever the order of static construction elsewhere.
SetupTranslatorChooser& translatorChooser() {
  static SetupTranslatorChooser chooser = &defaultTranslatorChooser;
  return chooser;
}

uint32_t unitsOf(const char16_t* z) { return z == nullptr ? 0 : strLenW(z); }

bool isBlank(char16_t unit) { return unit == u' ' || unit == u'\t'; }

}  // namespace

// The default is reported as null, and null installs the default, so a caller can pass the
// returned value back later to restore what was there.
SetupTranslatorChooser setupSetTranslatorChooser(SetupTranslatorChooser chooser) {
  SetupTranslatorChooser previous = translatorChooser();
  translatorChooser() = chooser != nullptr ? chooser : &defaultTranslatorChooser;
  return previous == &defaultTranslatorChooser ? nullptr : previous;
}

int setupChooseTranslator(void* window, char16_t* name, uint32_t nameUnits, char16_t* path, uint32_t pathUnits,
                          uint32_t* option) {
  return translatorChooser()(window, name, nameUnits, path, pathUnits, option);
}

BaseSetup::BaseSetup(void* window, uint16_t request, const char16_t* driverDescription, const char16_t* attributes,
                     const SetupAttribute* table, uint32_t entryCount)
    : window(window), request(request), attributes(attributes), table(table), entryCount(entryCount) {
  // A description that cannot be copied stays empty, and the installer then refuses the write.
  if (driverDescription != nullptr) this->driverDescription.assignZ(driverDescription);
}

// Undoes only what configDsn and appendCarried recorded in flags, so an object on which neither
// was called is destroyed without touching the task or the error lists. values must hold exactly
// entryCount slots here.
BaseSetup::~BaseSetup() {
  if (values != nullptr) {
    for (uint32_t i = 0; i < entryCount; ++i) delete values[i];
    ramFree(values);
  }
  if ((flags & FlagOwnsTable) != 0) ramFree(const_cast<SetupAttribute*>(table));
  if ((flags & FlagOwnsList) != 0 && diagnostics != nullptr) {
    // The list was pushed by configDsn and has to be taken out before its memory goes.
    removeErrorList(diagnostics);
    delete diagnostics;
  }
  if ((flags & FlagTaskHook) != 0) perTaskTerm();
}

// The copy is complete before the old string is deleted, so a failure keeps the old value and text
// may even point into it. An index out of range, or a call before values exists, also answers 1.
int BaseSetup::setValue(uint32_t index, const char16_t* text, uint32_t length) {
  if (index >= entryCount || values == nullptr) return 1;
  if (text == nullptr) {
    delete values[index];
    values[index] = nullptr;
    return 0;
  }
  RtStringW* fresh = new RtStringW;
  if (fresh == nullptr) return 1;
  if (fresh->assign(text, length) != 0) {
    delete fresh;
    return 1;
  }
  delete values[index];
  values[index] = fresh;
  return 0;
}

// Everything that can fail comes first; the members change only once the string and both arrays
// exist. The keyword pointer is stored, not copied, so it must outlive the setup.
int BaseSetup::appendCarried(const char16_t* keyword, const char16_t* text, uint32_t length) {
  RtStringW* fresh = new RtStringW;
  if (fresh == nullptr) return 1;
  if (fresh->assign(text == nullptr ? u"" : text, length) != 0) {
    delete fresh;
    return 1;
  }
  auto* grownTable = static_cast<SetupAttribute*>(ramAlloc(sizeof(SetupAttribute) * (entryCount + 1)));
  auto* grownValues = static_cast<RtStringW**>(ramAllocZeroed(sizeof(RtStringW*) * (entryCount + 1)));
  if (grownTable == nullptr || grownValues == nullptr) {
    ramFreeIfSet(grownTable);
    ramFreeIfSet(grownValues);
    delete fresh;
    return 1;
  }
  if (entryCount > 0) std::memcpy(grownTable, table, sizeof(SetupAttribute) * entryCount);
  // The keywords are the callers' literals, so a copied table owns only its rows.
  grownTable[entryCount] = SetupAttribute{keyword, 0, SetupAttribute::KindCarried, nullptr, u"", 0, keyword, 0, 0};
  // The string pointers move to the new array, which is why only the old array is freed below and
  // not its strings.
  if (values != nullptr && entryCount > 0) std::memcpy(grownValues, values, sizeof(RtStringW*) * entryCount);
  grownValues[entryCount] = fresh;
  // The first append leaves the caller's table alone; later ones free the copy the previous append
  // made.
  if ((flags & FlagOwnsTable) != 0) ramFree(const_cast<SetupAttribute*>(table));
  ramFreeIfSet(values);
  table = grownTable;
  values = grownValues;
  ++entryCount;
  flags |= FlagOwnsTable;
  return 0;
}

int BaseSetup::loadValues() {
  // The list is read whole, however long: the installer hands it over as one block.
  const char16_t* list = attributes != nullptr ? attributes : u"\0";
  // Counts up to the first of two adjacent NULs: "DSN=a", NUL, "UID=b", NUL, NUL gives 11, which
  // keeps the separator and drops the closing pair.
  uint32_t length = 0;
  while (list[length] != 0 || list[length + 1] != 0) ++length;
  if (list[0] == 0) length = 0;
  std::u16string text(list, length);
  // A configure or remove request may carry the driver's description in parentheses as its
  // second entry; it is not a setting.
  if (request == RequestConfigure || request == RequestRemove) {
    // For "DSN=a", NUL, "(Drv)", NUL, "UID=b", first is 5 and end is 11. Erasing 6 units from 5
    // takes one separator along with the description and leaves "DSN=a", NUL, "UID=b".
    size_t first = text.find(u'\0');
    if (first != std::u16string::npos) {
      size_t second = text.find(u'\0', first + 1);
      size_t end = second == std::u16string::npos ? text.size() : second;
      // The length test demands two units or more, so a lone parenthesis cannot count as both the
      // opening and the closing one.
      if (end > first + 2 && text[first + 1] == u'(' && text[end - 1] == u')') text.erase(first, end - first);
    }
  }
  RtValuePairsW pairs(RtStringViewW(text.data(), static_cast<uint32_t>(text.size())), u'\0', u"attribute list", 1);
  pairs.setQuoteChars(0, 0, 0);
  if (pairs.parse() != 0) return 1;

  RtStringViewW* dsn = pairs.getValueZ(u"DSN");
  if (dsn != nullptr) {
    // Both names start out equal, so a write becomes a rename only if newName is changed
    // afterwards.
    if (oldName.assign(dsn->text, dsn->length) != 0 || newName.assign(dsn->text, dsn->length) != 0) return 1;
  } else if (oldName.assignZ(u"") != 0 || newName.assignZ(u"") != 0) {
    return 1;
  }
  for (uint32_t i = 0; i < entryCount; ++i) {
    const SetupAttribute& row = table[i];
    RtStringViewW* given = pairs.getValueZ(row.longKey);
    // The long keyword wins when the list holds both.
    if (given == nullptr && row.shortKey != nullptr && row.shortKey[0] != 0) given = pairs.getValueZ(row.shortKey);
    if (given != nullptr) {
      // A setting given as empty counts as given: neither ODBC.INI nor the default replaces it.
      // The literal also keeps a null from reaching setValue, which would drop the value.
      if (setValue(i, given->length == 0 ? u"" : given->text, given->length) != 0) return 1;
      continue;
    }
    std::u16string stored;
    // A key stored empty looks the same as a missing one, so both take the default.
    if (oldName.length > 0) profileReadOdbcIniW(oldName.z(), row.longKey, u"", &stored);
    if (stored.empty()) {
      const char16_t* fallback = row.defaultValue != nullptr ? row.defaultValue : u"";
      if (setValue(i, fallback, unitsOf(fallback)) != 0) return 1;
    } else if (setValue(i, stored.data(), static_cast<uint32_t>(stored.size())) != 0) {
      return 1;
    }
  }
  return 0;
}

// Meant for one call per object, since the destructor releases one task hook, one error list and
// one value array. Each flag is raised right after its step, so an early return still leaves the
// right things to undo.
int BaseSetup::configDsn(int* needDialog) {
  if (needDialog != nullptr) *needDialog = 0;
  perTaskInit();
  flags |= FlagTaskHook;
  diagnostics = new BaseErrorList(nullptr);
  if (diagnostics == nullptr) return 0;
  flags |= FlagOwnsList;
  pushErrorList(diagnostics);
  // An empty table still gets one slot, because null is taken as an allocation failure.
  values = static_cast<RtStringW**>(ramAllocZeroed(sizeof(RtStringW*) * (entryCount == 0 ? 1 : entryCount)));
  if (values == nullptr) return 0;
  if (loadValues() != 0) return 0;
  // Decided before the window is looked at, so a removal never asks for the dialog. The name comes
  // from loadValues.
  if (request == RequestRemove) return profileRemoveDsnFromIniW(oldName.z());
  if (window != nullptr) {
    if (needDialog != nullptr) *needDialog = 1;
    return 1;
  }
  return setupWriteDsn(this);
}

// "3 - High" becomes "3"; "10-20" stays because no blank precedes the hyphen, and "128" stays
// because nothing follows the digits.
void setupCutLeadingNumber(RtStringW* value) {
  if (value == nullptr || value->text == nullptr) return;
  uint32_t digits = 0;
  while (digits < value->length && value->text[digits] >= u'0' && value->text[digits] <= u'9') ++digits;
  if (digits == 0) return;
  uint32_t at = digits;
  while (at < value->length && isBlank(value->text[at])) ++at;
  if (at == digits || at >= value->length || value->text[at] != u'-') return;
  value->length = digits;
  value->text[digits] = 0;
}

namespace {

// Writes every value of the setup under name: 0, or 1 when the installer refused one.
int writeValues(BaseSetup* setup, const char16_t* name, int* wroteSecret) {
  for (uint32_t i = 0; i < setup->entryCount; ++i) {
    RtStringW* value = setup->values[i];
    // An entry without a value, such as an unchecked radio button, writes no key.
    if (value == nullptr) continue;
    const SetupAttribute& row = setup->table[i];
    if (row.kind == SetupAttribute::KindCombo || row.kind == SetupAttribute::KindComboChoices)
      setupCutLeadingNumber(value);
    if (row.kind == SetupAttribute::KindSecret && value->length > 0) {
      // A secret loaded from ODBC.INI may already be in stored form and must not be scrambled
      // twice. The converted text replaces the value in the setup too.
      if (!dsnValueIsStored(value->z(), value->length)) {
        RtStringW stored;
        if (dsnValueToStored(value->z(), value->length, stored) != 0) return 1;
        if (value->assign(stored.z(), stored.length) != 0) return 1;
      }
      *wroteSecret = 1;
    }
    // wroteSecret is already set when a secret gets here, so the caller protects the file even if
    // this write fails.
    if (profileWriteOdbcIniW(name, row.longKey, value->z()) == 0) return 1;
  }
  return 0;
}

}  // namespace

int setupWriteDsn(BaseSetup* setup) {
  if (setup == nullptr || setup->values == nullptr) return 0;
  const char16_t* name = setup->newName.z();
  if (setup->newName.length == 0 || profileValidDsnW(name) == 0) return 0;
  // A change of case alone is no rename; otherwise the last step would remove the entry just
  // written under its old spelling.
  const bool rename = setup->oldName.length > 0 && !strEqualNoCaseW(setup->oldName.z(), name);
  // The new entry first: until it stands whole the old one is left alone.
  if (profileWriteDsnToIniW(name, setup->driverDescription.z()) == 0) return 0;
  int wroteSecret = 0;
  if (writeValues(setup, name, &wroteSecret) != 0) {
    if (rename) profileRemoveDsnFromIniW(name);  // no half-written copy beside the old one
    if (wroteSecret) profileProtectUserOdbcIni();
    return 0;
  }
  // The file is protected before the old entry goes, so a failure here leaves the old data source
  // in place.
  if (wroteSecret && profileProtectUserOdbcIni() != 0) return 0;
  if (rename && profileRemoveDsnFromIniW(setup->oldName.z()) == 0) return 0;
  return 1;
}
