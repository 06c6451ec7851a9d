/*
** vspasstr: verb numbers to names.  See vspasstr.h.
*/
#include "vobb/vspasstr.h"

namespace {

/* Verbs 1 to 49, by number; the spellings are those of existing traces. */
const char* const kVerbNames[] = {
    "Associate",      "Chain",          "Close",          "CloseCursor",
    "Commit",         "DefineDescribe", "ExtendedDefine", "Fetch",
    "FreeVariabels",  "GetDescribe",    "GetDiagnostic",  "Logon",
    "Logoff",         "Exec",           "NextResult",     "Open",
    "PartialBind",    "PartialFetch",   "Provide",        "Rollback",
    "XaOpen",         "XaClose",        "XaStart",        "XaPrepare",
    "XaCommit",       "XaRollback",     "XaEnd",          "XaRecover",
    "XaForget",       "nImmediate",     "Admin",          "Management",
    "Monitor",        "ExecDirect",     "ExecRSN",        "QueryEventLog",
    "Authenticate",   "SetSavepoint",   "RollbackToSavepoint", "ReleaseSavepoint",
    "DefineDescribeParam", "GetDescribeParam", "GetLobLength", "GetLobPosition",
    "GetLobData",     "SetLobData",     "ExecArray",      "LogonForXA",
    "LobTruncate"};
// The array takes its size from its initialisers, so this count is what keeps the 1 to 49 test in
// VSP_VerbAsString inside the table.
static_assert(sizeof(kVerbNames) / sizeof(kVerbNames[0]) == 49);

/* The local verbs from 500 on; the gaps have no name. */
const char* const kLocalVerbNames[] = {"PutVarDef", "GetVarDef",  nullptr,  nullptr, "AllocConnect",
                                       "DoConnect", nullptr,      nullptr,  nullptr, "Disconnect",
                                       "Cancel",    "LogMessage"};
// Pins the last index at 11, the one verb 511 reaches; the null gaps count as entries and hold
// later names in place.
static_assert(sizeof(kLocalVerbNames) / sizeof(kLocalVerbNames[0]) == 12);

}  // namespace

const char* VSP_VerbAsString(VSP_Verb verb, const char* defaultText) {
  // Numbers start at 1, the array at 0: verb 37 reads index 36, Authenticate.
  if (verb >= 1 && verb <= 49) return kVerbNames[verb - 1];
  // Verb 504 reads index 4, AllocConnect, while 502 hits a null gap and falls through to the
  // default.
  if (verb >= 500 && verb <= 511 && kLocalVerbNames[verb - 500] != nullptr) {
    return kLocalVerbNames[verb - 500];
  }
  // Handed back untouched, so a null default comes out as null.
  return defaultText;
}
