// utilmsg: texts of the code-page, file and ini modules.  They live in a table of their own so
// that the modules can grow without touching the layer's base table.
#include "hxutilw/utilmsg.h"

#include <mutex>

#include "hxutilw/basediag.h"
#include "hxutilw/drvstr.h"

namespace {

const RtStringTableEntry kTexts[] = {
    {1501, "Cannot create file '%s1'."},
    {1502, "Cannot delete file: '%s1'."},
    {1503, "Not enough memory for this command."},
    {1506, "Insufficient disk space."},
    {1507, "Invalid file handle."},
    {1508, "Access to file denied '%s1'."},
    {1509, "File not found '%s1'."},
    {1512, "Whole or part of the region has already been locked."},
    {1524, "File name is too long: '%s1'."},
    // ---- dialog and window helpers ----
    {1525, "Help System"},
    {1526, "Unable to find Help System.  Please set HelpRootDirectory in the ODBCINST.INI for this ODBC Driver."},
    // ---- end of dialog and window helpers ----
    {2735, "String data translation caused data truncation."},
    {2736, "String data code page conversion failed."},
    {2737, "String data code page conversion failed."},
    {2738, "Could not load translations tables for string data conversion."},
    {2739, "Unknown codepage. "},
    {9999, "The dialog box could not be created."},
    {30040, "Cannot open file '%s1'."},
    {30041, "Error (%d1) on input or output to a file."},
    {30042, "Cannot rename '%s1' to '%s2'."},
    {30045, "The maximum number of files are already open."},
    {30046, "Path is too long: '%s1'."},
};

}  // namespace

void rtEnsureUtilityMessages() {
  static std::once_flag once;
  std::call_once(once, [] { rtRegisterStringTable(kTexts, sizeof kTexts / sizeof kTexts[0]); });
}

RtError* utilRaiseHY000(uint16_t messageId) {
  rtEnsureUtilityMessages();
  return raiseDiag(RT_STATE_HY000, messageId, 0)->setExplicitState(u"HY000");
}

RtError* utilRaiseWarning(uint16_t stateId, const char16_t* state, uint16_t messageId) {
  rtEnsureUtilityMessages();
  return raiseDiag(stateId, messageId, 1)->setExplicitState(state);
}

RtError* utilRaiseError(uint16_t messageId) {
  rtEnsureUtilityMessages();
  return raiseError(messageId);
}
