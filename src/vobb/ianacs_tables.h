/*
** ianacs_tables: the rows of the three IANA tables, shared by their search modules (and their
** tests, which check the counts and that each table is sorted the way its search expects).
*/
#ifndef VOBB_IANACS_TABLES_H
#define VOBB_IANACS_TABLES_H

#include <cstddef>
#include <cstdint>

struct IANACS_CharsetRow {
  int32_t mibEnum;
  const char* name;
  int32_t minBytes;
  int32_t maxBytes;    /* -1 in both when not recorded; the fixed width is derived from the two */
};

struct IANACS_NameRow {
  const char* name;
  int32_t mibEnum;
};

struct IANACS_OsRow {
  const char* codePage;  /* decimal text */
  int32_t mibEnum;       /* -1: no MIBenum */
};

extern const IANACS_CharsetRow IANACS_CharsetTable[];
extern const size_t IANACS_CharsetTableSize;
extern const IANACS_NameRow IANACS_NameTable[];
extern const size_t IANACS_NameTableSize;
extern const IANACS_OsRow IANACS_OsTable[];
extern const size_t IANACS_OsTableSize;

/* The name table's order: ASCII letters folded to lower case, then unsigned bytes.  Not the C
** library's strcasecmp, which follows the host's locale. */
int IANACS_CompareNames(const char* a, const char* b);

/* The halving search all three tables use: the row for which order(row) is 0, or null.  order
** gives the row's place against the key sought (negative: the row sorts before it), and the
** table must be sorted by that same order. */
template <typename Row, typename Order>
const Row* IANACS_Search(const Row* rows, size_t count, Order order) {
  size_t low = 0;
  size_t high = count;
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    int place = order(rows[middle]);
    if (place == 0) return &rows[middle];
    if (place < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return nullptr;
}

#endif
