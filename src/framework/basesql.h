/*
** basesql: what kind of SQL a statement is and where its clauses lie.  The statement layer asks
** before it prepares or executes: SELECT or not (cursor emulation, row counts, concurrency), a
** positioned UPDATE or DELETE (WHERE CURRENT OF), where FOR UPDATE starts, whether the FROM list
** names several tables, where the '?' markers are.  The text can be edited in place (FOR UPDATE
** appended or removed, a range replaced, the ORDER BY rewrite) and every recorded position
** follows the edit; the same positions are carried across a conversion between UTF-16 and the
** connection's code page.
**
** The text is read with the framework's scanner (comments skipped, the three quote characters
** honoured); every read is bounded by the text's length and nothing recurses, so unbalanced
** quotes or parentheses and deeply nested text end the scan cleanly.
**
** Offsets count UTF-16 units in BaseSqlW and bytes in BaseSql.  Operations that allocate return
** 0, or 1 after the allocator has reported out of memory.
*/
#ifndef FRAMEWORK_BASESQL_H
#define FRAMEWORK_BASESQL_H

#include <cstdint>

#include "hxutilw/basestr.h"
#include "hxutilw/rtarray.h"
#include "hxutilw/rtstra.h"
#include "hxutilw/rtstrw.h"

class BaseStatement;

enum BaseSqlKind : int32_t {
  SqlKindUnclassified = 0,
  SqlKindAlter = 1,
  SqlKindCreate = 2,
  SqlKindDelete = 3,
  SqlKindDrop = 4,
  SqlKindGrant = 5,
  SqlKindInsert = 6,
  SqlKindRevoke = 7,
  SqlKindSelect = 8,  // also a statement that begins with WITH
  SqlKindUpdate = 9,
  SqlKindOther = 10,
  SqlKindEmpty = 11,
};

enum BaseSqlObjectKind : int32_t {
  SqlObjectUnclassified = 0,
  SqlObjectTable = 1,
  SqlObjectIndex = 2,
  SqlObjectView = 3,
  SqlObjectSynonym = 4,
  SqlObjectOtherWord = 5,
  SqlObjectNoWord = 6,
};

/* parseSelect mode bits; a negative mode (SqlParseOrderBy) also rewrites ORDER BY. */
enum : int32_t {
  SqlParseMarkers = 1,
  SqlParseCurrentOf = 2,
  SqlParseOrderBy = INT32_MIN,
};

/* The clause fields shared by both forms of a statement. */
struct BaseSqlClauses {
  int32_t statementKind = SqlKindUnclassified;
  int32_t objectKind = SqlObjectUnclassified;
  uint32_t forUpdateOffset = 0;  // 0: none
  uint32_t currentOfOffset = 0;  // just after "WHERE "
  uint32_t currentOfLength = 0;  // from there to the end of the cursor name
  int32_t hasGroupBy = 0;
  int32_t hasUnion = 0;
  int32_t hasIntersect = 0;
  int32_t hasHaving = 0;
  int32_t severalTables = 0;
  int32_t hasWith = 0;
};

class BaseSqlW : public BaseInputStringW, public BaseSqlClauses {
 public:
  BaseSqlW(const char16_t* text, SQLINTEGER length);
  BaseSqlW();
  ~BaseSqlW() override;
  BaseSqlW(const BaseSqlW&) = delete;
  BaseSqlW& operator=(const BaseSqlW&) = delete;

  using RtStringW::assign;
  /* A private copy of the source's text, kind, markers, clause fields and quotes (the views are
  ** left empty). */
  int assign(const BaseSqlW& source);
  int32_t classify();
  /* Mode bits above; the hidden column count is the number of columns the ORDER BY rewrite
  ** added at the end of the select list.  1 on allocation failure or after 42000/6051. */
  int parseSelect(int32_t mode, int32_t* hiddenColumns);
  int makeOwnCopy();
  /* Appends " FOR UPDATE" and records where it starts; an empty text is left as it is. */
  int appendForUpdate();
  int removeForUpdate();
  /* Replaces the units range covers (a view into this text) by newLength units of newText. */
  int replaceRange(const RtStringViewW& range, const char16_t* newText, uint32_t newLength);
  /* The text of a narrow statement in the given code page (-1: the connection's), every
  ** position carried over. */
  int assignFromNarrow(const class BaseSql& narrow, BaseStatement& statement, int32_t codePage = -1);

  uint32_t markerCount() const { return markers.count; }
  uint32_t markerAt(uint32_t i) const { return markers.valueAt(i); }

  RtStringViewW statementKeyword;
  RtStringViewW objectKeyword;
  RtStringViewW cursorName;
  RtValueArray markers;
  char16_t quoteChars[3] = {u'\'', u'"', u'`'};

 private:
  void viewOffsets(uint32_t offsets[3]) const;
  void placeViews(const uint32_t offsets[3]);
  void takeOver(RtStringW& rebuilt);
  int rewriteOrderBy(int32_t* hiddenColumns);
};

class BaseSql : public BaseInputString, public BaseSqlClauses {
 public:
  BaseSql(const char* text, SQLINTEGER length);
  BaseSql();
  ~BaseSql() override;
  BaseSql(const BaseSql&) = delete;
  BaseSql& operator=(const BaseSql&) = delete;

  /* The text of a UTF-16 statement in the given code page (-1: the connection's), every
  ** position carried over. */
  int assignFromUtf16(const BaseSqlW& wide, BaseStatement& statement, int32_t codePage = -1);

  RtStringView statementKeyword;
  RtStringView objectKeyword;
  RtStringView cursorName;
  RtValueArray markers;
  char16_t quoteChars[3] = {u'\'', u'"', u'`'};
};

#endif
