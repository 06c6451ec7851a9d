/*
** setup: the framework side of ConfigDSN and of the data-source setup dialog.  A product lists
** every setting of its data sources in a table of SetupAttribute rows (ODBC.INI key, short
** keyword, dialog control, kind of control, default, length limit); one BaseSetup carries one
** setup request over that table: it loads the values (the installer's attribute list, else the
** data source's section of ODBC.INI, else the defaults), fills the dialog's controls and reads
** them back, validates the data source name and writes the data source.
**
** Values that are secrets (kind 6) are stored in the DSN value scrambler's stored form
** (hxutilw/dsnscram.h).  That form is obfuscation, not encryption; a user odbc.ini that receives
** one is made mode 0600.
**
** A rename writes the new data source whole before the old one is removed, so a failure on the
** way leaves the old one as it was.
*/
#ifndef FRAMEWORK_SETUP_H
#define FRAMEWORK_SETUP_H

#include <cstdint>

#include "hxutilw/basediag.h"
#include "hxutilw/rtstrw.h"

/* One setting of the setup. */
struct SetupAttribute {
  enum : uint16_t {
    KindEdit = 0,          // an edit field: its text
    KindRadio = 1,         // a radio button: checkedValue when checked, no value when not
    KindCheckBox = 2,      // "1" when checked, "0" otherwise
    KindCombo = 3,         // a combo box with its own items: the selected text
    KindComboChoices = 4,  // a combo box filled from checkedValue's comma-separated list
    KindCarried = 5,       // no control: carried along and written as it is
    KindSecret = 6,        // an edit field whose value is stored scrambled
  };
  const char16_t* longKey;       // the ODBC.INI key and long connection keyword
  uint16_t controlId;            // the dialog control that edits it
  uint16_t kind;
  const char16_t* checkedValue;  // the choices: a radio's or check box's value, a combo's list
  const char16_t* defaultValue;  // empty text when none
  uint16_t textLimit;            // an edit field's longest value (0 for check boxes)
  const char16_t* shortKey;      // empty text when none
  uint8_t failover;        // one of the failover settings
  uint8_t secondFlag;
};

/* The installer's translator selection (SQLGetTranslator): fills name (room nameUnits), path
** (room pathUnits) and option and answers 1, or 0 when cancelled or not available.  The
** installer library offers it only with a graphical front end, so the default answers 0. */
typedef int (*SetupTranslatorChooser)(void* window, char16_t* name, uint32_t nameUnits, char16_t* path,
                                      uint32_t pathUnits, uint32_t* option);
/* Installs chooser (null: the default) and returns the one it replaces. */
SetupTranslatorChooser setupSetTranslatorChooser(SetupTranslatorChooser chooser);

class BaseSetup {
 public:
  enum : uint16_t { RequestAdd = 1, RequestConfigure = 2, RequestRemove = 3 };
  enum : uint32_t { FlagTaskHook = 1, FlagOwnsList = 2, FlagOwnsTable = 8, FlagOwnsAttributes = 16 };

  /* attributes: double-NUL-terminated key=value entries (null: none), read in configDsn and kept
  ** until then (not owned). */
  BaseSetup(void* window, uint16_t request, const char16_t* driverDescription, const char16_t* attributes,
            const SetupAttribute* table, uint32_t entryCount);
  ~BaseSetup();
  BaseSetup(const BaseSetup&) = delete;
  BaseSetup& operator=(const BaseSetup&) = delete;

  /* Loads the values, then removes the data source (request 3), or writes it at once (no
  ** window), or sets *needDialog for the caller to show the dialog.  TRUE (1) or FALSE (0). */
  int configDsn(int* needDialog);

  /* The value of entry index, or null when it has none. */
  const RtStringW* value(uint32_t index) const { return values == nullptr ? nullptr : values[index]; }
  /* Replaces (null text: drops) the value of entry index.  0, or 1 on allocation failure (the old
  ** value kept). */
  int setValue(uint32_t index, const char16_t* text, uint32_t length);
  /* Appends an entry of kind 5 whose keyword is also its short keyword, copying the table first
  ** when it is not owned; the value is set.  0, or 1 on allocation failure (nothing added). */
  int appendCarried(const char16_t* keyword, const char16_t* text, uint32_t length);

  void* window;
  uint16_t request;
  RtStringW driverDescription;
  const char16_t* attributes;
  const SetupAttribute* table;
  uint32_t entryCount;
  RtStringW** values = nullptr;  // one per entry, null for no value
  RtStringW oldName;             // as given
  RtStringW newName;             // as entered
  uint16_t aboutControls[4] = {};
  BaseErrorList* diagnostics = nullptr;
  uint32_t flags = 0;
  // The products' setup pages: which page is current (setupReadControls reads only its
  // controls), and whether the values were read for a connection test rather than for writing.
  void* currentPage = nullptr;
  int pageValid = 1;
  int connectionTest = 0;

 private:
  int loadValues();
};

/* The data source as the values say: TRUE (1) or FALSE (0). */
int setupWriteDsn(BaseSetup* setup);

/* Cuts a combo value that starts with digits followed by blanks and "-" to its digits. */
void setupCutLeadingNumber(RtStringW* value);

/* Dialog side (a dialog or a page of the product's setup sheet). */
int setupFillControls(void* dialog, BaseSetup* setup);
int setupReadControls(void* dialog, BaseSetup* setup);
/* OK: 0 when the data source was written; 1 after the invalid-name message box or a failure. */
int setupOnOk(void* dialog, BaseSetup* setup);
void setupShowDriverInfo(void* dialog, BaseSetup* setup);
/* Translate: 1 when the translation settings were chosen (and appended), 0 when cancelled. */
int setupOnTranslator(void* dialog, BaseSetup* setup);

/* The message box text of an invalid data source name. */
extern const char16_t* const kSetupInvalidDsnText;

#endif
