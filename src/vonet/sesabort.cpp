/*
** sesabort: abort and diagnostic mapping (see sesabort.h).
*/
#include "vonet/sesabort.h"

#include "vobb/glib.h"

// Translates the end of a session, given as source and reason, to a diagnostic code and back by
// scanning one constant table, and maps request kinds to session request types and back through
// two small arrays. Both scans stop at the first match, so row order matters where a diagnostic
// occurs twice: 208 stands for 2/22 and 1/22 but maps back to 2/22 only.
const SESMGR_AbortRow SESMGR_AbortTable[] = {
    {251, 4, 4},   {252, 4, 5},   {253, 4, 50},  {254, 4, 51},  {255, 4, 52},  {299, 4, 62},
    {202, 2, 3},   {203, 1, 3},   {204, 2, 2},   {205, 1, 2},   {200, 2, 17},  {201, 1, 17},
    {208, 2, 22},  {208, 1, 22},
    {207, 2, 43},  {212, 2, 44},  {213, 1, 44},  {210, 2, 4},   {211, 1, 4},   {214, 2, 53},
    {215, 1, 53},  {216, 2, 48},  {217, 1, 48},
    {218, 2, 56},  {219, 1, 56},  {220, 2, 57},  {221, 1, 57},  {222, 2, 58},  {223, 1, 58},
    {250, 1, 62},
    {450, 5, 23},  {451, 5, 24},  {452, 5, 25},  {453, 5, 26},  {454, 5, 27},  {455, 5, 28},
    {456, 5, 29},  {457, 5, 30},  {458, 5, 31},  {459, 5, 32},
    {460, 5, 33},  {461, 5, 34},  {462, 5, 35},  {463, 5, 36},  {464, 5, 37},  {465, 5, 38},
    {466, 5, 18},  {469, 5, 46},  {470, 5, 47},
    {300, 3, 7},   {302, 3, 9},   {301, 3, 8},   {303, 3, 10},  {304, 3, 11},  {305, 3, 12},
    {306, 3, 13},  {307, 3, 14},  {308, 3, 15},  {310, 3, 20},
    {311, 3, 21},  {312, 3, 45},  {313, 3, 3},   {315, 3, 49},  {316, 3, 54},  {317, 3, 55},
    {320, 3, 17},  {318, 3, 60},  {319, 3, 59},  {322, 3, 61},
    {400, 6, 40},  {401, 6, 41},  {402, 6, 5},   {403, 6, 18},  {404, 6, 42},  {405, 6, 3},
    {406, 6, 6},   {449, 6, 62},
};
// The header declares the table without a size, so the row count has to be taken here, where the
// initialiser is visible.
const size_t SESMGR_AbortTableRows = sizeof SESMGR_AbortTable / sizeof SESMGR_AbortTable[0];

namespace {

void push(ERRLIB_ErrorStack* stack, int32_t id, const char* operation, int line, const char* params) {
  ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, id, ERRLIB_ORIGIN_SESMGR, nullptr, nullptr, operation, line,
                         params);
}

}  // namespace

// An exact row wins, then the source alone decides: 1/99 gives 250 and 6/99 gives 449, while 2/99
// pushes a record and leaves the out value alone.
int SESMGR_AbortToDiag(uint32_t source, uint32_t reason, uint32_t* diagnostic, ERRLIB_ErrorStack* stack) {
  if (diagnostic == nullptr) return 1;
  for (size_t i = 0; i < SESMGR_AbortTableRows; ++i) {
    if (SESMGR_AbortTable[i].source == source && SESMGR_AbortTable[i].reason == reason) {
      *diagnostic = SESMGR_AbortTable[i].diagnostic;
      return 0;
    }
  }
  if (source == SES_ABORT_PROVIDER || source == SES_ABORT_USER) {
    *diagnostic = SESMGR_DIAG_ABORT_OTHER;
    return 0;
  }
  if (source == SES_ABORT_REFUSED) {
    *diagnostic = SESMGR_DIAG_REFUSED_OTHER;
    return 0;
  }
  char params[64];
  GLIB_SNPrintf(params, sizeof params, "AbortSource = %d, AbortReason = %d", static_cast<int>(source),
                static_cast<int>(reason));
  push(stack, SESMGR_ERR_NO_DIAGNOSTIC, "SESMGR_AbortToDiag", __LINE__, params);
  return 1;
}

// The fallback of the other direction is not undone here: 4/99 becomes 250, and 250 comes back as
// 1/62 from its own row.
int SESMGR_DiagToAbort(uint32_t diagnostic, uint32_t* source, uint32_t* reason, ERRLIB_ErrorStack* stack) {
  if (source == nullptr || reason == nullptr) return 1;
  for (size_t i = 0; i < SESMGR_AbortTableRows; ++i) {
    if (SESMGR_AbortTable[i].diagnostic == diagnostic) {
      *source = SESMGR_AbortTable[i].source;
      *reason = SESMGR_AbortTable[i].reason;
      return 0;
    }
  }
  char params[16];
  GLIB_SNPrintf(params, sizeof params, "%d", static_cast<int>(diagnostic));
  push(stack, SESMGR_ERR_NO_ABORT, "SESMGR_DiagToAbort", __LINE__, params);
  return 1;
}

// A 0 in the array marks a kind without a type, such as 6. Kinds 10 and 11 both give type 8.
int SESMGR_ReqKindToSessionReqType(uint32_t* type, uint32_t kind) {
  static const uint32_t kTypes[] = {0, 1, 3, 7, 2, 5, 0, 4, 9, 6, 8, 8};
  if (type != nullptr && kind < sizeof kTypes / sizeof kTypes[0] && kTypes[kind] != 0) *type = kTypes[kind];
  return 0;
}

// Type 8 comes back as kind 10, so kind 11 does not survive the round trip; type 9 lies past the
// end of this array.
int SESMGR_SessionEventToEvent(uint32_t type, uint32_t* kind) {
  static const uint32_t kKinds[] = {0, 1, 4, 2, 7, 5, 9, 3, 10};
  if (kind != nullptr && type < sizeof kKinds / sizeof kKinds[0] && kKinds[type] != 0) *kind = kKinds[type];
  return 0;
}
