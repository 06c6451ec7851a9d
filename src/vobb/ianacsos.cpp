/*
** ianacsos: the OS table (Windows code pages to numbers) and its search.  See ianacs.h.
** The code pages are text because callers hold them as text (the decimal form of GetACP); the
** table is sorted as text, so "1026" sorts before "37".
*/
#include <cstring>

#include "vobb/ianacs.h"
#include "vobb/ianacs_tables.h"

const IANACS_OsRow IANACS_OsTable[] = {
#include "vobb/ianacsos_rows.inc"
};
const size_t IANACS_OsTableSize = sizeof IANACS_OsTable / sizeof IANACS_OsTable[0];

int IANACS_OsCodePageToNumber(const char* codePage, int32_t* mibEnum) {
  if (mibEnum != nullptr) *mibEnum = -1;
  if (codePage == nullptr) return 1;
  size_t low = 0;
  size_t high = IANACS_OsTableSize;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    int order = strcmp(IANACS_OsTable[middle].codePage, codePage);
    if (order == 0) {
      if (mibEnum != nullptr) *mibEnum = IANACS_OsTable[middle].mibEnum;
      return 0;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return 1;
}
