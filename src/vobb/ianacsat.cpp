/*
** ianacsat: the name table (names and aliases to numbers) and its search.  See ianacs.h.
*/
#include "vobb/ianacs.h"
#include "vobb/ianacs_tables.h"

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
    if (x != y) return x < y ? -1 : 1;
    if (x == 0) return 0;
  }
}

int IANACS_NameToNumber(const char* name, int32_t* mibEnum) {
  int32_t found = -1;
  if (name != nullptr) {
    size_t low = 0;
    size_t high = IANACS_NameTableSize;
    while (low < high) {
      size_t middle = low + (high - low) / 2;
      int order = IANACS_CompareNames(IANACS_NameTable[middle].name, name);
      if (order == 0) {
        found = IANACS_NameTable[middle].mibEnum;
        break;
      }
      if (order < 0) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
  }
  if (mibEnum != nullptr) *mibEnum = found;
  return found == -1 ? 1 : 0;
}
