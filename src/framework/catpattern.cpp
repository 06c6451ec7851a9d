/*
** catpattern: the text arguments of the catalog functions and the test of server rows against
** them.
**
** Each argument becomes a plain copy (the name as an identifier: unquoted or case-folded, escapes
** taken out) and, for arguments ODBC defines as search patterns, a pattern copy in the data
** source's LIKE convention.  With SQL_ATTR_METADATA_ID on an argument is an identifier, never a
** pattern: the escape character is put before every '%', '_' and the escape character itself,
** so a name holding any of them literally matches only itself (escaping '%' and '_' alone would
** leave a backslash in a name to escape whatever follows it).  The data source's rules come
** from its SQLGetInfo answers each time, since they are local tables.
*/
#include "framework/basestmt.h"
#include "framework/catalog.h"
#include "framework/fwmsg.h"
#include "hxutilw/basediag.h"
#include "hxutilw/bosfile.h"
#include "hxutilw/rterror.h"
#include "hxutilw/rtstrw.h"
#include "ram/ramalloc.h"

namespace {

// The argument's text is upper-cased unless quoted (WORKAROUNDS).
constexpr uint32_t kUpperCaseCatalogArgs = 0x400000;

bool isLead(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool isTrail(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

uint32_t unitsOf(const char16_t* text) {
  uint32_t n = 0;
  if (text != nullptr)
    while (text[n] != 0) ++n;
  return n;
}

// Characters of a text, a surrogate pair counted once.
uint32_t charactersOf(const char16_t* text, uint32_t units) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < units; ++i) {
    if (isLead(text[i]) && i + 1 < units && isTrail(text[i + 1])) ++i;
    ++count;
  }
  return count;
}

// A copy of units units, terminated; null after HY001.
char16_t* copyOf(const char16_t* text, uint32_t units) {
  auto* copy = static_cast<char16_t*>(ramAlloc((static_cast<size_t>(units) + 1) * sizeof(char16_t)));
  if (copy == nullptr) return nullptr;
  for (uint32_t i = 0; i < units; ++i) copy[i] = text[i];
  copy[units] = 0;
  return copy;
}

bool enclosedIn(const char16_t* text, uint32_t units, char16_t quote) {
  return quote != u' ' && quote != 0 && units >= 2 && text[0] == quote && text[units - 1] == quote;
}

// Unquotes a text enclosed in the quote character (inner doubled quotes undoubled), or, for an
// identifier of a data source that folds case, upper-cases it.  In place.
void unquoteOrFold(char16_t* text, char16_t quote, bool fold) {
  const uint32_t units = unitsOf(text);
  if (enclosedIn(text, units, quote)) {
    const uint32_t kept = strUnquoteW(text, units, quote);
    text[kept] = 0;
    return;
  }
  if (fold) strUpperNW(text, units);
}

// The plain copy loses every escape character (the one after it stays, not examined again); the
// pattern copy loses only those that escape nothing a LIKE pattern knows.
void removeEscapes(char16_t* text, char16_t escape, bool pattern) {
  uint32_t out = 0;
  for (uint32_t i = 0; text[i] != 0; ++i) {
    if (text[i] == escape && text[i + 1] != 0) {
      const char16_t next = text[i + 1];
      if (pattern && (next == u'%' || next == u'_' || next == escape)) {
        text[out++] = text[i];
        text[out++] = next;
        ++i;
        continue;
      }
      text[out++] = next;
      ++i;
      continue;
    }
    text[out++] = text[i];
  }
  text[out] = 0;
}

uint16_t lengthMessageOf(uint16_t kind) {
  switch (kind) {
    case CatalogArgCatalog: return FW_MSG_CATALOG_NAME_TOO_LONG;
    case CatalogArgSchema: return FW_MSG_SCHEMA_NAME_TOO_LONG;
    case CatalogArgTable: return FW_MSG_TABLE_NAME_TOO_LONG;
    case CatalogArgProcedure: return FW_MSG_PROCEDURE_NAME_TOO_LONG;
    default: return FW_MSG_COLUMN_NAME_TOO_LONG;
  }
}

}  // namespace

bool likeMatchW(const char16_t* text, const char16_t* pattern, char16_t escape, int exact) {
  if (text == nullptr || pattern == nullptr) return false;
  return strLikeW(text, unitsOf(text), pattern, unitsOf(pattern), u'%', u'_', escape, exact, 0) != 0;
}

int BaseStatement::normalizeCatalogArg(const SQLWCHAR* given, SQLSMALLINT length, uint16_t kind, char16_t** plain,
                                       char16_t** pattern) {
  *plain = nullptr;
  if (pattern != nullptr) *pattern = nullptr;
  const bool metadataId = options.getOption(SQL_ATTR_METADATA_ID) != SQL_FALSE;
  uint32_t maximum = 0;
  if (given == nullptr) {
    if (!metadataId) return 0;
    if (currentApiId.load() == SQL_API_SQLSPECIALCOLUMNS && kind == CatalogArgColumn) return 0;
    if (connection->getInfoU32(kind, &maximum) != 0) return 1;
    if (maximum == 0) return 0;
    raiseState(RT_STATE_HY009);
    return 1;
  }
  if (length < 0 && length != SQL_NTS) {
    raiseState(RT_STATE_HY090);
    return 1;
  }
  uint16_t identifierCase = 0;
  uint16_t quote = 0;
  uint16_t escape = 0;
  if (connection->getInfoU16(SQL_IDENTIFIER_CASE, &identifierCase) != 0 ||
      connection->getInfoU16(SQL_IDENTIFIER_QUOTE_CHAR, &quote) != 0 ||
      connection->getInfoU16(SQL_SEARCH_PATTERN_ESCAPE, &escape) != 0)
    return 1;
  const auto* text = reinterpret_cast<const char16_t*>(given);
  uint32_t units = length == SQL_NTS ? unitsOf(text) : static_cast<uint32_t>(length);
  // A counted text may hold a NUL: it ends there.
  for (uint32_t i = 0; i < units; ++i) {
    if (text[i] == 0) {
      units = i;
      break;
    }
  }
  if (metadataId) {
    while (units > 0 && text[0] == u' ') {
      ++text;
      --units;
    }
    while (units > 0 && text[units - 1] == u' ') --units;
  }
  const bool quoted = enclosedIn(text, units, static_cast<char16_t>(quote));
  const bool fold = metadataId && identifierCase != SQL_IC_SENSITIVE;
  RamHolder<char16_t> plainCopy;
  RamHolder<char16_t> patternCopy;
  if (pattern != nullptr) {
    if (!metadataId && units == 1 && text[0] == u'%') return 0;  // matches everything: not sent
    if (metadataId && escape != 0) {
      // Room for an escape before every unit.
      auto* escaped = static_cast<char16_t*>(ramAlloc((static_cast<size_t>(units) * 2 + 1) * sizeof(char16_t)));
      if (escaped == nullptr) return 1;
      uint32_t n = 0;
      for (uint32_t i = 0; i < units; ++i) {
        if (text[i] == u'%' || text[i] == u'_' || text[i] == escape) escaped[n++] = static_cast<char16_t>(escape);
        escaped[n++] = text[i];
      }
      escaped[n] = 0;
      patternCopy.reset(escaped);
    } else {
      patternCopy.reset(copyOf(text, units));
      if (!patternCopy) return 1;
    }
    unquoteOrFold(patternCopy.get(), static_cast<char16_t>(quote), fold);
    plainCopy.reset(copyOf(patternCopy.get(), unitsOf(patternCopy.get())));
    if (!plainCopy) return 1;
    const bool tablesCatalog = kind == CatalogArgCatalog && currentApiId.load() == SQL_API_SQLTABLES;
    if (escape != 0 && !tablesCatalog) {
      removeEscapes(plainCopy.get(), static_cast<char16_t>(escape), false);
      removeEscapes(patternCopy.get(), static_cast<char16_t>(escape), true);
    }
  } else {
    plainCopy.reset(copyOf(text, units));
    if (!plainCopy) return 1;
    unquoteOrFold(plainCopy.get(), static_cast<char16_t>(quote), fold);
  }
  if (connection->getInfoU32(kind, &maximum) != 0) return 1;
  const uint32_t plainUnits = unitsOf(plainCopy.get());
  if (maximum > 0 && charactersOf(plainCopy.get(), plainUnits) > maximum) {
    fwRegisterMessages();
    raiseStateMsg(RT_STATE_HY090, lengthMessageOf(kind))
        ->addArgView(plainCopy.get(), plainUnits)
        ->addArgInt(maximum > INT32_MAX ? INT32_MAX : static_cast<int32_t>(maximum));
    return 1;
  }
  if ((connection->workarounds & kUpperCaseCatalogArgs) != 0 && !quoted) {
    strUpperW(plainCopy.get());
    if (patternCopy) strUpperW(patternCopy.get());
  }
  *plain = plainCopy.release();
  if (pattern != nullptr) *pattern = patternCopy.release();
  return 0;
}

bool BaseStatement::matchCatalogPattern(const char16_t* value, const char16_t* pattern, int objectName) {
  if (pattern == nullptr) return true;
  if (value == nullptr) return false;
  uint16_t quote = 0;
  uint16_t escape = 0;
  uint16_t identifierCase = 0;
  uint16_t quotedCase = 0;
  {
    // What cannot be read is no match, never an error of the call: the lookup's records go.
    RtErrorList* list = currentErrorList();
    const uint32_t first = list != nullptr ? list->recordCount() : 0;
    bool readable = connection->getInfoU16(SQL_IDENTIFIER_QUOTE_CHAR, &quote) == 0 &&
                    connection->getInfoU16(SQL_SEARCH_PATTERN_ESCAPE, &escape) == 0;
    if (readable && connection->getInfoU16(SQL_IDENTIFIER_CASE, &identifierCase) != 0) identifierCase = 0;
    if (readable && connection->getInfoU16(SQL_QUOTED_IDENTIFIER_CASE, &quotedCase) != 0) quotedCase = 0;
    while (list != nullptr && list->recordCount() > first) {
      RtError* record = list->takeNewest();
      if (record == nullptr) break;
      if (!record->isStatic()) delete record;
    }
    if (!readable) return false;
  }
  // Table and procedure names always compare ignoring case: the connections of this driver
  // treat object names as case-insensitive.
  const bool exact = objectName == 0 && quote != u' ' && quote != 0 && quotedCase != SQL_IC_UPPER &&
                     quotedCase != SQL_IC_LOWER && quotedCase != SQL_IC_MIXED && identifierCase != SQL_IC_SENSITIVE;
  const bool metadataId = options.getOption(SQL_ATTR_METADATA_ID) != SQL_FALSE;
  if (metadataId && escape == 0) {
    const uint32_t a = unitsOf(value);
    const uint32_t b = unitsOf(pattern);
    return exact ? a == b && strEqualNNW(value, pattern, a) != 0 : strEqualNoCaseNW(value, a, pattern, b) != 0;
  }
  return likeMatchW(value, pattern, static_cast<char16_t>(escape), exact ? 1 : 0);
}
