/*
** ianacsat: the name table (names and aliases to numbers) and its search.  See ianacs.h.
*/
#include "vobb/ianacs.h"
#include "vobb/ianacs_tables.h"

// Maps charset names to numbers by a halving search; the rows must be sorted by the comparison
// defined here, or the search misses names that are present.
const IANACS_NameRow IANACS_NameTable[] = {
#include "vobb/ianacsat_rows.inc"
};
const size_t IANACS_NameTableSize = sizeof IANACS_NameTable / sizeof IANACS_NameTable[0];

namespace {

unsigned char foldAscii(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 'A' && u <= 'Z' ? static_cast<unsigned char>(u + ('a' - 'A')) : u;
}

}  // namespace

int IANACS_CompareNames(const char* a, const char* b) {
  for (;; ++a, ++b) {
    unsigned char x = foldAscii(*a);
    unsigned char y = foldAscii(*b);
    // A name that is the start of a longer one sorts before it, because its NUL is the smallest
    // byte.
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

int IANACS_NameToNumber(const char* name, int32_t* mibEnum) {
  int32_t found = -1;
  if (name != nullptr) {
    const IANACS_NameRow* row = IANACS_Search(IANACS_NameTable, IANACS_NameTableSize, [name](const IANACS_NameRow& r) {
      return IANACS_CompareNames(r.name, name);
    });
    if (row != nullptr) found = row->mibEnum;
  }
  if (mibEnum != nullptr) *mibEnum = found;
  // A null name takes the same way out as an unknown one: -1 and result 1.
  return found == -1 ? 1 : 0;
}
