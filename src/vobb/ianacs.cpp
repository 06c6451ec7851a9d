/*
** ianacs: the charset table and its search by number.  See ianacs.h.
*/
#include "vobb/ianacs.h"

#include "vobb/ianacs_tables.h"

// Finds the name and byte sizes of a charset number by a halving search, which works only while
// the rows ascend by mibEnum.
const IANACS_CharsetRow IANACS_CharsetTable[] = {
#include "vobb/ianacs_rows.inc"
};
const size_t IANACS_CharsetTableSize = sizeof IANACS_CharsetTable / sizeof IANACS_CharsetTable[0];

int IANACS_GetCharsetInfo(int32_t mibEnum, IANACS_CharsetInfo* info) {
  if (info == nullptr) return 1;
  const IANACS_CharsetRow* row = IANACS_Search(IANACS_CharsetTable, IANACS_CharsetTableSize,
                                                [mibEnum](const IANACS_CharsetRow& r) {
                                                  return r.mibEnum < mibEnum ? -1 : (r.mibEnum > mibEnum ? 1 : 0);
                                                });
  if (row != nullptr) {
    info->name = row->name;
    info->mibEnum = row->mibEnum;
    info->minBytes = row->minBytes;
    info->maxBytes = row->maxBytes;
    // Sizes 2 and 2 give 2, sizes 1 and 4 give 0; a row that records neither size holds -1 twice
    // and so gives -1, as an unknown number does.
    info->fixedWidth = row->minBytes == row->maxBytes ? row->minBytes : 0;
    return 0;
  }
  info->name = nullptr;
  info->mibEnum = mibEnum;
  info->minBytes = -1;
  info->maxBytes = -1;
  info->fixedWidth = -1;
  return 1;
}
