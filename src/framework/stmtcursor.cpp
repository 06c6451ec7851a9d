// stmtcursor: cursor names.  A statement's name is the application's (SQLSetCursorName) or the
// default "SQL_CUR" + eight hexadecimal digits made when its first result with columns appears;
// names are unique within a connection, and a WHERE CURRENT OF finds its cursor statement by
// name (findStatementByCursorName).
//
// One comparison everywhere: names are equal when they are equal ignoring case.  The duplicate
// check, the reserved-prefix check and the look-up all use it, so "c1" and "C1" can never name
// two statements of one connection, and WHERE CURRENT OF c1 finds the one statement named C1.
//
// Locking.  A statement's name is written only under its connection's lock, the lock that links
// and unlinks statements on the connection's list, and every walk over that list runs under it
// with a local iterator (never the list's shared cursor).  The duplicate check and the store are
// one step under that lock, so two threads cannot both take one name.  The owning statement may
// read its own name without the lock (only its own calls write it); another statement's name is
// read under the lock.
#include <atomic>

#include "framework/apiguard.h"
#include "framework/basestmt.h"
#include "hxutilw/basestr.h"
#include "hxutilw/rtstrw.h"
#include "ram/ramalloc.h"

namespace {

// SQLSTATE ids of the string table.
enum : uint16_t { STATE_34000 = 47, STATE_3C000 = 49, STATE_HY015 = 72 };

constexpr char16_t kDefaultPrefix[] = u"SQL_CUR";
constexpr uint32_t kDefaultPrefixUnits = 7;
constexpr char16_t kOldDefaultPrefix[] = u"SQLCUR";
constexpr uint32_t kOldDefaultPrefixUnits = 6;
constexpr uint32_t kDefaultNameUnits = kDefaultPrefixUnits + 8;
// The length SQLGetCursorName and getCursorNameText can report.
constexpr uint32_t kLongestName = 32767;

// The identities default names are made from: unique among the statements alive at once unless
// four billion statements came and went meanwhile (the name is then checked against the
// connection's others anyway).
std::atomic<uint32_t> nextIdentity{1};

bool sameName(const char16_t* a, uint32_t aLength, const char16_t* b, uint32_t bLength) {
  return strEqualNoCaseNW(a, aLength, b, bLength) != 0;
}

bool startsWith(const char16_t* text, uint32_t length, const char16_t* prefix, uint32_t prefixLength) {
  return length >= prefixLength && sameName(text, prefixLength, prefix, prefixLength);
}

// The prefixes of default names, which an application's name may not begin with.
bool reservedName(const char16_t* name, uint32_t length) {
  return startsWith(name, length, kDefaultPrefix, kDefaultPrefixUnits) ||
         startsWith(name, length, kOldDefaultPrefix, kOldDefaultPrefixUnits);
}

// Another statement of the connection named name; the caller holds the connection lock.
BaseStatement* statementNamed(BaseConnection* connection, const char16_t* name, uint32_t length,
                              const BaseStatement* except) {
  RtList& list = connection->statements;
  RtListNode* node = list.tail != nullptr ? list.tail->next : nullptr;
  for (uint32_t i = 0; node != nullptr && i < list.count; ++i, node = node->next) {
    // No dynamic_cast and no virtual call: a statement on the list may be in its destructor on
    // another thread, waiting for this lock to leave the list.  Its base members live on.
    auto* statement = static_cast<BaseStatement*>(node);
    if (statement == except) continue;
    const RtStringW& other = statement->cursorName;
    if (other.text == nullptr || other.length == 0) continue;
    if (sameName(other.text, other.length, name, length)) return statement;
  }
  return nullptr;
}

// "SQL_CUR" and the identity's four bytes from the least significant up, two upper-case
// hexadecimal digits each, high nibble first; terminated.
void formatDefaultName(char16_t* out, uint32_t identity) {
  static const char16_t kDigits[] = u"0123456789ABCDEF";
  for (uint32_t i = 0; i < kDefaultPrefixUnits; ++i) out[i] = kDefaultPrefix[i];
  for (uint32_t b = 0; b < 4; ++b) {
    const uint32_t byte = (identity >> (8 * b)) & 0xFF;
    out[kDefaultPrefixUnits + 2 * b] = kDigits[byte >> 4];
    out[kDefaultPrefixUnits + 2 * b + 1] = kDigits[byte & 0xF];
  }
  out[kDefaultNameUnits] = 0;
}

}  // namespace

/* ---- the name itself ---- */

int BaseStatement::getCursorNameText(const SQLWCHAR** text, SQLSMALLINT* length) {
  const bool named = cursorName.text != nullptr && cursorName.length > 0;
  if (text != nullptr) *text = named ? reinterpret_cast<const SQLWCHAR*>(cursorName.text) : nullptr;
  if (length != nullptr) *length = named ? static_cast<SQLSMALLINT>(cursorName.length) : 0;
  return 0;
}

int BaseStatement::generateDefaultCursorName() {
  // Made before the lock is taken: an allocation failure posts HY001 and changes nothing.
  auto* name = static_cast<char16_t*>(ramAlloc((kDefaultNameUnits + 1) * sizeof(char16_t)));
  if (name == nullptr) return 1;
  if (connection == nullptr) {
    if (cursorName.text == nullptr) {
      formatDefaultName(name, nextIdentity.fetch_add(1, std::memory_order_relaxed));
      cursorName.adopt(name, kDefaultNameUnits + 1, kDefaultNameUnits);
      hasCursorName = true;
      return 0;
    }
    ramFree(name);
    return 0;
  }
  {
    RtCritSecGuard guard(connection->connectionLock);
    if (cursorName.text == nullptr || cursorName.length == 0) {
      // Each try takes a new identity; among n statements at most n - 1 others can hold one.
      const uint32_t tries = connection->statements.count + 1;
      for (uint32_t i = 0; i < tries; ++i) {
        formatDefaultName(name, nextIdentity.fetch_add(1, std::memory_order_relaxed));
        if (statementNamed(connection, name, kDefaultNameUnits, this) == nullptr) break;
      }
      cursorName.adopt(name, kDefaultNameUnits + 1, kDefaultNameUnits);
      hasCursorName = true;
      name = nullptr;
    }
  }
  // A statement that has a name keeps it.
  ramFree(name);
  return 0;
}

BaseStatement* BaseConnection::findStatementByCursorName(const SQLWCHAR* name, SQLSMALLINT length) {
  if (name == nullptr) return nullptr;
  uint32_t units = 0;
  if (length == SQL_NTS) {
    while (name[units] != 0 && units < kLongestName) ++units;
    // Longer than any cursor name: it names no statement (its first part may be one's name).
    if (units == kLongestName && name[units] != 0) return nullptr;
  } else if (length > 0) {
    units = static_cast<uint32_t>(length);
  }
  if (units == 0) return nullptr;
  RtCritSecGuard guard(connectionLock);
  return statementNamed(this, reinterpret_cast<const char16_t*>(name), units, nullptr);
}

/* ---- SQLSetCursorName and SQLGetCursorName ---- */

SQLRETURN BaseStatement::setCursorName(SQLWCHAR* name, SQLSMALLINT length) {
  if (enterApi(SQL_API_SQLSETCURSORNAME) != 0) return leaveApi(SQL_ERROR);
  const SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    if (name == nullptr) {
      raiseState(RT_STATE_HY009);
      return SQL_ERROR;
    }
    const auto* text = reinterpret_cast<const char16_t*>(name);
    uint32_t units = 0;
    if (length == SQL_NTS) {
      // Measured no further than a name can be long: a longer one is refused below.
      while (text[units] != 0 && units <= kLongestName) ++units;
    } else if (length < 1) {
      raiseState(RT_STATE_HY090);
      return SQL_ERROR;
    } else {
      // A name is text: it ends at a NUL inside the given length (the copy would end there too).
      while (units < static_cast<uint32_t>(length) && text[units] != 0) ++units;
    }
    uint16_t longest = 0;
    if (connection == nullptr || connection->getInfoU16(SQL_MAX_CURSOR_NAME_LEN, &longest) != 0) {
      if (connection == nullptr) raiseState(RT_STATE_HY000);
      return SQL_ERROR;
    }
    // 0: the data source sets no limit; the name must still fit the lengths ODBC reports.
    if (units == 0 || (longest != 0 && units > longest) || units > kLongestName || reservedName(text, units)) {
      raiseState(STATE_34000);
      return SQL_ERROR;
    }
    // The copy is made before the lock: a failed allocation keeps the old name whole.
    char16_t* copy = ramDupW(text, units);
    if (copy == nullptr) return SQL_ERROR;
    bool duplicate = false;
    {
      RtCritSecGuard guard(connection->connectionLock);
      duplicate = statementNamed(connection, copy, units, this) != nullptr;
      if (!duplicate) {
        cursorName.adopt(copy, units + 1, units);
        hasCursorName = true;
        copy = nullptr;
      }
    }
    ramFree(copy);
    if (duplicate) {
      raiseState(STATE_3C000);
      return SQL_ERROR;
    }
    return SQL_SUCCESS;
  });
  return leaveApi(rc);
}

SQLRETURN BaseStatement::getCursorName(SQLWCHAR* name, SQLSMALLINT bufferLength, SQLSMALLINT* nameLength) {
  if (enterApi(SQL_API_SQLGETCURSORNAME) != 0) return leaveApi(SQL_ERROR);
  const SQLRETURN rc = fwGuarded([&]() -> SQLRETURN {
    if (bufferLength < 0) {
      raiseState(RT_STATE_HY090);
      return SQL_ERROR;
    }
    const SQLWCHAR* text = nullptr;
    SQLSMALLINT units = 0;
    if (getCursorNameText(&text, &units) != 0) return SQL_ERROR;
    if (text == nullptr) {
      raiseState(STATE_HY015);
      return SQL_ERROR;
    }
    // The buffer length counts characters; the length reported is the whole name's, in
    // characters, also when it was cut (01004).
    SQLLEN written = 0;
    BaseOutputBuffer out(name, static_cast<SQLLEN>(bufferLength) * 2, &written);
    if (out.putStringW(reinterpret_cast<const char16_t*>(text), units) != 0) return SQL_ERROR;
    if (nameLength != nullptr) *nameLength = written > 32767 ? 32767 : static_cast<SQLSMALLINT>(written);
    return SQL_SUCCESS;
  });
  return leaveApi(rc);
}
