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
  const IANACS_OsRow* row = IANACS_Search(IANACS_OsTable, IANACS_OsTableSize, [codePage](const IANACS_OsRow& r) {
    return std::strcmp(r.codePage, codePage);
  });
  if (row == nullptr) return 1;
  if (mibEnum != nullptr) *mibEnum = row->mibEnum;
  return 0;
}
