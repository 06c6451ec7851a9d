// stmtnegot: what a requested statement attribute value becomes on a connection.  The connection's
// defaults (SQLSetConnectAttr) and each statement's block (SQLSetStmtAttr) go through these same
// rules, so a value set either way ends up the same.
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "framework/apiguard.h"
#include "framework/baseconn.h"
#include "framework/fwmsg.h"

namespace {

// Capability bits of a cursor type: bookmarks of the source, bookmarks the framework emulates
// as absolute row numbers.
constexpr uint32_t kSourceBookmarks = 0x40;
// Either bit is enough for negotiate to let a bookmark request stand.
constexpr uint32_t kEmulatedBookmarks = 0x400000;

// Picks the nearest concurrency present in the SQL_SCCO_ mask. With only SQL_SCCO_OPT_VALUES
// offered, a request for SQL_CONCUR_LOCK passes over row versions and becomes SQL_CONCUR_VALUES.
// Read-only is the last resort and is not looked up in the mask, so a mask of 0 still gives an
// answer.
SQLULEN chooseConcurrency(uint32_t offered, SQLULEN requested) {
  switch (requested) {
    case SQL_CONCUR_LOCK:
      if (offered & SQL_SCCO_LOCK) return requested;
      if (offered & SQL_SCCO_OPT_ROWVER) return SQL_CONCUR_ROWVER;
      if (offered & SQL_SCCO_OPT_VALUES) return SQL_CONCUR_VALUES;
      return SQL_CONCUR_READ_ONLY;
    case SQL_CONCUR_ROWVER:
      if (offered & SQL_SCCO_OPT_ROWVER) return requested;
      if (offered & SQL_SCCO_OPT_VALUES) return SQL_CONCUR_VALUES;
      return SQL_CONCUR_READ_ONLY;
    case SQL_CONCUR_VALUES:
      if (offered & SQL_SCCO_OPT_VALUES) return requested;
      if (offered & SQL_SCCO_OPT_ROWVER) return SQL_CONCUR_ROWVER;
      return SQL_CONCUR_READ_ONLY;
    // SQL_CONCUR_READ_ONLY comes through here, and so does an unknown number; neither is changed.
    default: return requested;
  }
}

// Steps down from dynamic to keyset to static to forward-only, stopping at the first type offered.
SQLULEN chooseCursorType(uint32_t offered, bool staticToKeyset, SQLULEN requested) {
  switch (requested) {
    case SQL_CURSOR_DYNAMIC:
      if (offered & (SQL_SO_DYNAMIC | SQL_SO_MIXED)) return requested;
      if (offered & SQL_SO_KEYSET_DRIVEN) return SQL_CURSOR_KEYSET_DRIVEN;
      if (offered & SQL_SO_STATIC) return SQL_CURSOR_STATIC;
      return SQL_CURSOR_FORWARD_ONLY;
    case SQL_CURSOR_KEYSET_DRIVEN:
      if (offered & SQL_SO_KEYSET_DRIVEN) return requested;
      if (offered & SQL_SO_STATIC) return SQL_CURSOR_STATIC;
      return SQL_CURSOR_FORWARD_ONLY;
    case SQL_CURSOR_STATIC:
      if (offered & SQL_SO_STATIC) return requested;
      // The one step upwards: if only keyset cursors are offered, a static request becomes keyset
      // when the connection has StaticToKeyset set, and forward-only otherwise.
      if (staticToKeyset && (offered & SQL_SO_KEYSET_DRIVEN)) return SQL_CURSOR_KEYSET_DRIVEN;
      return SQL_CURSOR_FORWARD_ONLY;
    default: return requested;
  }
}

// The early return keeps 01S02 off the list when the request is granted as it stands.
void substitute(SQLULEN* value, SQLULEN chosen) {
  if (chosen == *value) return;
  *value = chosen;
  raiseStateWarning(RT_STATE_01S02);
}

}  // namespace

// Changes only *value and stores nothing in either options block. A return of 0 can therefore come
// with a different value and a warning, and the caller must go on with *value, not with what was
// first asked for.
int StatementOptions::negotiate(BaseConnection& connection, const StatementOptions& current, SQLINTEGER attribute,
                                SQLULEN* value) {
  SQLULEN limit = 0;
  if (!connection.getStatementAttrLimit(attribute, &limit)) {
    raiseState(RT_STATE_HYC00);
    return 1;
  }
  // A limit of 0 means no ceiling. With a limit of 1000, a request for 5000 becomes 1000 with a
  // warning, while a request for 0 passes unchanged because it is not above the limit.
  if (limit != 0 && *value > limit) {
    *value = limit;
    raiseStateMsgWarning(RT_STATE_01S02, FW_MSG_LIMIT_LOWERED);
  }
  switch (attribute) {
    case SQL_ATTR_CONCURRENCY: {
      uint32_t offered = 0;
      if (connection.getInfoU32(SQL_SCROLL_CONCURRENCY, &offered) != 0) return 1;
      substitute(value, chooseConcurrency(offered, *value));
      return 0;
    }
    case SQL_ATTR_CURSOR_TYPE: {
      uint32_t offered = 0;
      if (connection.getInfoU32(SQL_SCROLL_OPTIONS, &offered) != 0) return 1;
      substitute(value,
                 chooseCursorType(offered, (connection.flagsB & BaseConnection::StaticToKeyset) != 0, *value));
      return 0;
    }
    case SQL_ATTR_USE_BOOKMARKS:
      if (*value != SQL_UB_OFF && *value != SQL_UB_ON && *value != SQL_UB_VARIABLE) {
        // An unknown setting keeps the present one, and returns before the cursor type is
        // consulted.
        substitute(value, current.useBookmarks);
        return 0;
      }
      // Judged by the cursor type already in the block, so a new cursor type has to be stored
      // before bookmarks are negotiated for it.
      if (*value != SQL_UB_OFF &&
          (connection.getCursorAttributes(current.cursorType) & (kSourceBookmarks | kEmulatedBookmarks)) == 0)
        substitute(value, SQL_UB_OFF);
      return 0;
    case SQL_ATTR_KEYSET_SIZE:
      // Keysets are sized by the source: a size asked for is noted as changed, the old one kept.
      if (*value != 0) substitute(value, current.keysetSize);
      return 0;
    case SQL_ATTR_SIMULATE_CURSOR:
      if (*value != 0) substitute(value, 0);
      return 0;
    default: return 0;
  }
}

// Chooses the most capable scrollable type offered, ignoring StaticToKeyset. If the information
// call fails, *cursorType keeps its old value.
int StatementOptions::scrollableCursorType(BaseConnection& connection, SQLULEN* cursorType) {
  uint32_t offered = 0;
  if (connection.getInfoU32(SQL_SCROLL_OPTIONS, &offered) != 0) return 1;
  if (offered & (SQL_SO_DYNAMIC | SQL_SO_MIXED)) *cursorType = SQL_CURSOR_DYNAMIC;
  else if (offered & SQL_SO_KEYSET_DRIVEN) *cursorType = SQL_CURSOR_KEYSET_DRIVEN;
  else if (offered & SQL_SO_STATIC) *cursorType = SQL_CURSOR_STATIC;
  else {
    *cursorType = SQL_CURSOR_FORWARD_ONLY;
    // Forward-only cannot scroll, so the caller is warned, yet the call still succeeds.
    raiseStateWarning(RT_STATE_01S02);
  }
  return 0;
}
