// appcp: resolving the application code page from the connection string, the ini files and the
// system.
#include "hxutilw/appcp.h"

#include <cstring>

#include "hxutilw/ansicp.h"
#include "hxutilw/hxwchar.h"
#include "hxutilw/profile.h"
#include "hxutilw/ucnvconv.h"
#include "ram/ramalloc.h"

namespace {

bool isBlank(char16_t unit) { return unit == u' ' || unit == u'\t' || unit == u'\r' || unit == u'\n'; }

// Returns end when nothing but blanks remain, so callers test against end before reading the unit.
const char16_t* skipBlanks(const char16_t* p, const char16_t* end) {
  while (p < end && isBlank(*p)) ++p;
  return p;
}

// The end of the braced value that starts at p ('{'): after its closing '}' ("}}" inside stands
// for one brace).  An unclosed brace runs to the end.
const char16_t* skipBraced(const char16_t* p, const char16_t* end) {
  ++p;
  while (p < end) {
    if (*p == u'}') {
      // With "{a}}b}" the pair after a is stepped over as a whole and the scan stops just past the
      // last brace. Taking the braces one at a time would end the value after a.
      if (p + 1 < end && p[1] == u'}') {
        p += 2;
        continue;
      }
      return p + 1;
    }
    ++p;
  }
  return end;
}

// The ';' that ends the item starting at p (or end); a braced value after '=' is stepped over.
const char16_t* itemEnd(const char16_t* p, const char16_t* end) {
  // Only the first '=' can introduce a braced value, and the brace must follow it directly or
  // after blanks. In "PWD={x;y};DSN=z" the item ends at the ';' after the closing brace, while in
  // "PWD=a{x;y}" it ends at the ';' after x.
  bool afterEquals = false;
  while (p < end && *p != u';') {
    if (*p == u'=' && !afterEquals) {
      afterEquals = true;
      const char16_t* value = skipBlanks(p + 1, end);
      if (value < end && *value == u'{') {
        p = skipBraced(value, end);
        continue;
      }
    }
    ++p;
  }
  return p;
}

// The DSN value after the keyword: "= value" up to ';' or the end; a braced value loses its
// braces and its doubled '}'.
char16_t* captureDsn(const char16_t* p, const char16_t* end) {
  p = skipBlanks(p, end);
  if (p >= end || *p != u'=') return nullptr;
  p = skipBlanks(p + 1, end);
  // The '=' is already behind p, so itemEnd alone would not recognise the brace and would cut
  // "{a;b}" at its ';'. Skipping the braces first keeps the value whole.
  const char16_t* stop = p < end && *p == u'{' ? itemEnd(skipBraced(p, end), end) : itemEnd(p, end);
  // Sized for the raw value plus a terminator; dropping braces and halving "}}" can only shorten
  // it. The caller owns the block and frees it with ramFree.
  auto* name = static_cast<char16_t*>(ramAlloc(sizeof(char16_t) * (static_cast<size_t>(stop - p) + 1)));
  if (name == nullptr) return nullptr;
  uint32_t n = 0;
  if (p < stop && *p == u'{') {
    const char16_t* close = skipBraced(p, stop);
    for (const char16_t* q = p + 1; q < close; ++q) {
      if (*q == u'}') {
        if (q + 1 < close && q[1] == u'}') {
          name[n++] = u'}';
          ++q;
          continue;
        }
        // The single '}' closes the name, so text between it and the ';' is dropped.
        break;
      }
      name[n++] = *q;
    }
  } else {
    while (p < stop) name[n++] = *p++;
  }
  name[n] = 0;
  return name;
}

enum { kIana, kApp, kDsn };

// Both spellings have length units, which is also the distance from the keyword to where its "=
// value" part begins.
struct Keyword {
  const char16_t* upper;
  const char16_t* lower;
  uint32_t length;
  int kind;
};

// Longer keywords before their shorter relatives.
const Keyword kKeywords[] = {
    {u"IANAAPPCODEPAGE", u"ianaappcodepage", 15, kIana},
    {u"IACP", u"iacp", 4, kIana},
    {u"APPCODEPAGE", u"appcodepage", 11, kApp},
    {u"ACP", u"acp", 3, kApp},
    {u"DSN", u"dsn", 3, kDsn},
};

// An ini value of -1 counts as not set, just like a missing entry.
bool usable(int32_t value) { return value != RT_INI_INT_MISSING && value != -1; }

// IANAAppCodePage, then AppCodePage mapped, of one section; RT_IANA_NONE when neither gives one.
int32_t fromSection(const char* section, bool odbcInst) {
  auto read = odbcInst ? readOdbcInstIniInt : readOdbcIniInt;
  int32_t iana = read(section, "IANAAppCodePage", RT_INI_INT_MISSING);
  if (usable(iana)) return iana;
  int32_t app = read(section, "AppCodePage", RT_INI_INT_MISSING);
  if (usable(app)) {
    int32_t mapped = appCodePageToIana(app);
    // An AppCodePage without a mapping does not end the search; the caller goes on to its next
    // source.
    if (mapped != RT_IANA_NONE) return mapped;
  }
  return RT_IANA_NONE;
}

}  // namespace

// Tests a prefix only, so "DSNX" matches "DSN"; the value parsers then reject it because no '='
// follows. Case may be mixed within a word, as each unit is compared with both forms.
int matchConnectKeyword(const char16_t* text, const char16_t* end, const char16_t* upper, const char16_t* lower) {
  for (uint32_t i = 0; upper[i] != 0; ++i) {
    if (text + i >= end) return 0;
    char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDFFF) return 0;
    if (unit != upper[i] && unit != lower[i]) return 0;
  }
  return 1;
}

int32_t parseConnectNumber(const char16_t** position, const char16_t* end) {
  const char16_t* p = skipBlanks(*position, end);
  if (p >= end || *p != u'=') {
    *position = p;
    return RT_IANA_NONE;
  }
  p = skipBlanks(p + 1, end);
  // Only the end of the string counts as a missing value here: "IACP=" gives RT_IANA_NONE, but
  // "IACP=;" reaches the digit loop and gives 0.
  if (p >= end) {
    *position = p;
    return RT_IANA_NONE;
  }
  bool negative = false;
  if (*p == u'-') {
    negative = true;
    ++p;
  }
  int64_t value = 0;
  bool tooLarge = false;
  for (; p < end && *p >= u'0' && *p <= u'9'; ++p) {
    if (!tooLarge) {
      value = value * 10 + (*p - u'0');
      // The limit is one above the largest int32_t so that -2147483648 still passes; the positive
      // case is refused after the sign is applied. Further digits are consumed but no longer
      // added, so value cannot overflow and *position still ends after the whole number.
      if (value > 2147483648LL) tooLarge = true;
    }
  }
  *position = p;
  if (negative) value = -value;
  if (tooLarge || value > 2147483647LL) return RT_IANA_NONE;
  return static_cast<int32_t>(value);
}

// The caller must ramFree *dsnName. An IANA keyword with a value returns at once, so a DSN
// standing after it is not captured.
int32_t scanConnectStringCodePage(const char16_t* connectString, uint32_t length, char16_t** dsnName) {
  if (dsnName) *dsnName = nullptr;
  if (connectString == nullptr) return RT_IANA_NONE;
  const char16_t* p = connectString;
  const char16_t* end = connectString + length;
  int32_t remembered = RT_IANA_NONE;
  while (p < end) {
    p = skipBlanks(p, end);
    const char16_t* stop = itemEnd(p, end);
    const Keyword* keyword = nullptr;
    for (const Keyword& k : kKeywords) {
      if (matchConnectKeyword(p, stop, k.upper, k.lower)) {
        keyword = &k;
        break;
      }
    }
    if (keyword != nullptr) {
      const char16_t* q = p + keyword->length;
      if (keyword->kind == kIana) {
        int32_t value = parseConnectNumber(&q, end);
        if (value != RT_IANA_NONE) return value;
        remembered = RT_IANA_NONE;
      } else if (keyword->kind == kApp) {
        int32_t value = parseConnectNumber(&q, end);
        // A later item replaces an earlier result even when it yields nothing: an APPCODEPAGE
        // without a usable number clears what a previous ACP gave.
        remembered = value == RT_IANA_NONE ? RT_IANA_NONE : appCodePageToIana(value);
      } else if (dsnName != nullptr && *dsnName == nullptr) {
        *dsnName = captureDsn(q, stop);
      }
    }
    // Stepping past the ';' guarantees progress on empty items such as ";;".
    p = stop < end ? stop + 1 : end;
  }
  return remembered;
}

int32_t resolveAppCodePage(const char* dsnName) {
  int32_t iana;
  if (dsnName != nullptr && *dsnName != 0 && (iana = fromSection(dsnName, false)) != RT_IANA_NONE) return iana;
  if ((iana = fromSection("ODBC", false)) != RT_IANA_NONE) return iana;
  if ((iana = fromSection("ODBC", true)) != RT_IANA_NONE) return iana;
  iana = windowsCodePageToIana(static_cast<int32_t>(ansiCodePage()));
  if (iana != RT_IANA_NONE) return iana;
  return windowsCodePageToIana(1252);
}

int32_t resolveConnectAppCodePage(const char16_t* connectString, uint32_t length, char** dsnName) {
  if (dsnName) *dsnName = nullptr;
  char16_t* dsn = nullptr;
  int32_t iana = scanConnectStringCodePage(connectString, length, &dsn);
  // The connection string outranks the ini files, so the DSN is not needed; it is freed and
  // *dsnName stays null.
  if (iana != RT_IANA_NONE) {
    ramFree(dsn);
    return iana;
  }
  char* narrow = nullptr;
  if (dsn != nullptr) {
    // The ini files are UTF-8: four bytes per unit and a terminator always suffice.
    uint32_t units = wcharStrLen(dsn);
    narrow = static_cast<char*>(ramAlloc(static_cast<size_t>(units) * 4 + 1));
    uint32_t written = 0;
    if (narrow != nullptr && utf16ToUtf8(narrow, units * 4 + 1, dsn, static_cast<int32_t>(units), &written, 0, nullptr) != 0) {
      ramFree(narrow);
      narrow = nullptr;  // a name that is not valid text names no section
    }
    ramFree(dsn);
  }
  // A null narrow, from no DSN, a failed allocation or a failed conversion, skips the data
  // source's section and starts at "ODBC".
  iana = resolveAppCodePage(narrow);
  if (dsnName)
    *dsnName = narrow;
  else
    ramFree(narrow);
  return iana;
}

void releaseDsnName(void* name) { ramFree(name); }
