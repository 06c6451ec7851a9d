// stmtposemu: the helpers both positioned emulations share (stmtposemu.h): quoted column names,
// the table a statement names, and their string table.
#include "framework/stmtposemu.h"

#include <mutex>

#include "hxutilw/drvstr.h"
#include "hxutilw/rtscan.h"

namespace {

// Supplies the identifier and table-name pieces of generated SQL, and the message texts the
// emulations raise. posTableName walks a statement token by token: isWord finds where the name
// starts, while isStopWord and isBlank decide where it ends. Both text functions append to the
// caller's string and keep no state between calls. Registration happens once per process, so
// posRegisterMessages must run before one of these ids is raised.
const RtStringTableEntry kMessages[] = {
    {FW_MSG_COFC_NOT_MOVED, "More than one row was affected by CURRENT-OF-CURSOR emulation."},
    {FW_MSG_COFC_READ_FAILED,
     "Error getting column value for search clause for CURRENT-OF-CURSOR emulation, column %d1."},
    {FW_MSG_COFC_NOT_POSITIONED,
     "Statement with cursor named in this statement's CURRENT-OF-CURSOR is not positioned on a row."},
    {FW_MSG_COFC_NO_KEY_COLUMNS,
     "Statement with cursor named in this statement's CURRENT-OF-CURSOR does not contain any columns useable for "
     "selecting a unique row."},
    {FW_MSG_COFC_NO_ROWS, "No rows were affected by UPDATE/DELETE WHERE CURRENT OF cursor emulation"},
    {FW_MSG_COFC_ALIASING, "This operation may have failed due to column aliasing on the select statement."},
    {FW_MSG_SETPOS_TABLE_ADD, " Table name too long for SqlAdd emulation"},
    {FW_MSG_SETPOS_TABLE_OP, " Table name too long for SqlOp emulation"},
    {FW_MSG_COFC_MANY_ROWS,
     "The search condition of the CURRENT-OF-CURSOR emulation selects %d1 rows, not only the cursor's row; nothing "
     "was changed."},
    {FW_MSG_COFC_ROW_GONE,
     "The search condition of the CURRENT-OF-CURSOR emulation selects no row (the cursor's row was changed or "
     "deleted); nothing was changed."},
};

// The type test comes first, so a token of another type never matches, even when spelled like the
// keyword.
bool isWord(const RtTokenW& token, const char16_t* word) {
  return token.type == RtTokenIdentifier && token.equalsNoCaseZ(word) != 0;
}

bool isStopWord(const RtTokenW& token) {
  static const char16_t* const kStops[] = {u"WHERE", u"ORDER", u"FOR", u"GROUP", u"INTERSECT",
                                           u"MINUS", u"HAVING", u"SET"};
  for (const char16_t* stop : kStops)
    if (isWord(token, stop)) return true;
  return false;
}

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

}  // namespace

void posRegisterMessages() {
  static std::once_flag once;
  // Concurrent callers wait here until the first registration is done, so the texts are in place
  // whenever this returns.
  std::call_once(once, [] { rtRegisterStringTable(kMessages, sizeof kMessages / sizeof kMessages[0]); });
}

int posAppendName(RtStringW& out, const char16_t* name, uint32_t length, char16_t quote) {
  // ODBC reports a blank as the identifier quote when the source has no quoting.
  if (quote == 0 || quote == u' ') return out.append(name, length) != 0 ? 1 : 0;
  if (out.appendChar(quote) != 0) return 1;
  for (uint32_t i = 0; i < length; ++i) {
    if (out.appendChar(name[i]) != 0) return 1;
    // With quote " the name a"b becomes "a""b"; undoubled, the inner quote would end the
    // identifier early.
    if (name[i] == quote && out.appendChar(quote) != 0) return 1;
  }
  return out.appendChar(quote) != 0 ? 1 : 0;
}

int posTableName(const char16_t* text, uint32_t length, const char16_t* after, RtStringW& out) {
  // Cleared first because an empty result, not the return code, tells the caller that no table was
  // found.
  out.clear();
  if (text == nullptr || length == 0) return 0;
  RtScannerW scanner(text, length);
  // Skipping comments keeps a FROM inside one from being taken as the keyword.
  scanner.flags |= RtScanSkipComments;
  RtTokenW token;
  if (after == nullptr) {
    if (scanner.nextToken(token) == RtTokenEnd) return 0;
  } else {
    for (;;) {
      if (scanner.nextToken(token) == RtTokenEnd) return 0;
      if (isWord(token, after)) break;
    }
  }
  for (;;) {
    if (scanner.nextToken(token) == RtTokenEnd || isStopWord(token)) break;
    if (token.text == nullptr) break;
    if (out.append(token.text, token.length) != 0) return 1;
    const uint32_t end = token.start + token.length;
    if (end < length && isBlank(text[end])) break;
  }
  return 0;
}
