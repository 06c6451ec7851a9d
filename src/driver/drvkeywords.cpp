// The setup's data source keywords.
#include "driver/drvkeywords.h"

// Holds the setup keywords and the code that matches an attribute string against them. One
// function finds a row by its key, the other cuts the string into entries and stores each value
// under the index of the row found. That index is the only link between table and values, so a
// caller's array must follow the table's order.
const SetupAttribute DsnKeywordTable[kDsnKeywordCount] = {
    {u"Description", 402, SetupAttribute::KindEdit, nullptr, u"", 80, u"", 0, 1},
    {u"Host", 340, SetupAttribute::KindEdit, nullptr, u"", 512, u"HST", 0, 0},
    {u"Port", 341, SetupAttribute::KindEdit, nullptr, u"", 512, u"PRT", 0, 0},
    {u"ServerDataSource", 345, SetupAttribute::KindEdit, nullptr, u"", 512, u"SDSN", 0, 1},
    {u"UseLDAP", 344, SetupAttribute::KindCheckBox, u"1", u"0", 0, u"LDAP", 0, 1},
    {u"DistinguishedName", 348, SetupAttribute::KindEdit, nullptr, u"", 512, u"DN", 0, 1},
    {u"Encrypted", 351, SetupAttribute::KindCheckBox, u"1", u"0", 0, u"ENC", 0, 1},
    {u"LoadBalancing", 360, SetupAttribute::KindCheckBox, u"1", u"0", 0, u"LB", 1, 1},
    {u"ConnectionRetryCount", 361, SetupAttribute::KindEdit, nullptr, u"0", 10, u"CRC", 1, 1},
    {u"ConnectionRetryDelay", 362, SetupAttribute::KindEdit, nullptr, u"3", 10, u"CRD", 1, 1},
    {u"AlternateServers", 363, SetupAttribute::KindEdit, nullptr, u"", 1000, u"ASRV", 1, 1},
    {u"DriverCompatibility", 364, SetupAttribute::KindCheckBox, u"1", u"0", 0, u"DCOMP", 0, 1},
};

// The result points into DsnKeywordTable, which lets a caller subtract the table's start to get
// the row's index.
const SetupAttribute* dsnKeywordFind(const char16_t* key, uint32_t length) {
  if (key == nullptr || length == 0) return nullptr;
  for (const SetupAttribute& row : DsnKeywordTable) {
    if (strEqualNoCaseZNW(row.longKey, key, length)) return &row;
  }
  // A separate pass, so a long key in a later row wins over a short key in an earlier one.
  for (const SetupAttribute& row : DsnKeywordTable) {
    if (row.shortKey[0] != 0 && strEqualNoCaseZNW(row.shortKey, key, length)) return &row;
  }
  return nullptr;
}

// The entries "Port=5000" and "HST=a" set values[2] and values[1]. A key given twice keeps the
// later value.
int dsnApplyAttributes(const char16_t* attributes, RtStringW values[kDsnKeywordCount]) {
  if (attributes == nullptr) return 0;
  const char16_t* entry = attributes;
  while (entry[0] != 0) {
    uint32_t length = 0;
    while (entry[length] != 0) ++length;
    uint32_t equals = 0;
    while (equals < length && entry[equals] != u'=') ++equals;
    // Only the first '=' splits, so "DN=o=x" yields the value "o=x"; an entry without one is
    // skipped.
    if (equals < length) {
      // Blanks around the key are not part of it.
      uint32_t keyStart = 0;
      uint32_t keyEnd = equals;
      while (keyStart < keyEnd && entry[keyStart] == u' ') ++keyStart;
      while (keyEnd > keyStart && entry[keyEnd - 1] == u' ') --keyEnd;
      const SetupAttribute* row = dsnKeywordFind(entry + keyStart, keyEnd - keyStart);
      if (row != nullptr &&
          values[row - DsnKeywordTable].assign(entry + equals + 1, length - equals - 1) != 0)
        return 1;
    }
    // Steps over the entry's NUL. No total length is known, so the list must end with an empty
    // entry.
    entry += length + 1;
  }
  return 0;
}
