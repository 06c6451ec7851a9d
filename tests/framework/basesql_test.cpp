// Statement classification and the clause finder: the classification table, the clause flags
// and markers, the ORDER BY rewrite (and the cases it must leave alone), WHERE CURRENT OF, FOR
// UPDATE, range edits that keep every position, positions carried across UTF-16 <-> UTF-8 of
// multibyte text, hostile text, and allocation failure on the rewriting paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/basesql.h"
#include "framework/fwmsg.h"
#include "fwtest.h"
#include "hxutilw/allocstep.h"
#include "hxutilw/statecapture.h"
#include "hxutilw/ucnvconv.h"

using hxtest::AllocationStep;
using hxtest::StateCapture;

namespace {

// Runs BaseSqlW and its byte-text counterpart BaseSql over literal statements and compares the
// text, flags and recorded positions they hold afterwards. Most tests are tables: a row's text
// goes into a fresh object, one call runs, and the fields are compared with the row. Positions are
// offsets into the object's current text, so a test that edits or converts the text reads them
// back through that text rather than trusting the numbers alone. Parsing comes before the checks
// on markers, cursor names and clause offsets, because parseSelect is what records them.
std::u16string str(const RtStringViewW& v) { return v.text == nullptr ? u"" : std::u16string(v.text, v.length); }
// A null view becomes an empty string, so a keyword that was not found compares equal to "". A
// test that must tell null from empty has to look at the view's text pointer itself.
std::string str(const RtStringView& v) { return v.text == nullptr ? "" : std::string(v.text, v.length); }
// Counts UTF-16 units, not characters: a character outside the basic plane, such as U+1F600, adds
// 2.
SQLINTEGER len(const std::u16string& s) { return static_cast<SQLINTEGER>(s.size()); }

// The two words are expected exactly as the statement spells them, case included, while the two
// kinds do not depend on case.
struct ClassifyCase {
  std::u16string text;
  int32_t kind;
  int32_t objectKind;
  std::u16string keyword;
  std::u16string objectWord;
};

TEST(BaseSqlClassify, Table) {
  // Leading blanks, opening parentheses and comments are skipped before the first word is taken.
  // Text that starts with a quoted string or a number has no keyword and counts as empty. The
  // object word is the word right after the keyword, so "DELETE \"t\"" has none, as a quoted name
  // is not a word, and neither has "select *". WITH is reported as the keyword although the kind
  // is select, and "selectx" shows that whole words are compared, not prefixes.
  const ClassifyCase cases[] = {
      {u"  ((select * from t))", SqlKindSelect, SqlObjectNoWord, u"select", u""},
      {u"", SqlKindEmpty, SqlObjectNoWord, u"", u""},
      {u"   \t\n", SqlKindEmpty, SqlObjectNoWord, u"", u""},
      {u"(((", SqlKindEmpty, SqlObjectNoWord, u"", u""},
      {u"'select'", SqlKindEmpty, SqlObjectNoWord, u"", u""},
      {u"42", SqlKindEmpty, SqlObjectNoWord, u"", u""},
      {u"create synonym s for t", SqlKindCreate, SqlObjectSynonym, u"create", u"synonym"},
      {u"CREATE TABLE x (a int)", SqlKindCreate, SqlObjectTable, u"CREATE", u"TABLE"},
      {u"Create Index i on t(a)", SqlKindCreate, SqlObjectIndex, u"Create", u"Index"},
      {u"create view v as select 1", SqlKindCreate, SqlObjectView, u"create", u"view"},
      {u"ALTER TABLE t ADD b int", SqlKindAlter, SqlObjectTable, u"ALTER", u"TABLE"},
      {u"drop procedure p", SqlKindDrop, SqlObjectOtherWord, u"drop", u"procedure"},
      {u"GRANT SELECT ON t TO u", SqlKindGrant, SqlObjectOtherWord, u"GRANT", u"SELECT"},
      {u"revoke all on t from u", SqlKindRevoke, SqlObjectOtherWord, u"revoke", u"all"},
      {u"insert into t values (?)", SqlKindInsert, SqlObjectOtherWord, u"insert", u"into"},
      {u"UPDATE t SET a = 1", SqlKindUpdate, SqlObjectOtherWord, u"UPDATE", u"t"},
      {u"delete from t", SqlKindDelete, SqlObjectOtherWord, u"delete", u"from"},
      {u"WITH x AS (SELECT 1) SELECT * FROM x", SqlKindSelect, SqlObjectOtherWord, u"WITH", u"x"},
      {u"call p(1)", SqlKindOther, SqlObjectOtherWord, u"call", u"p"},
      {u"/* note */ select 1", SqlKindSelect, SqlObjectNoWord, u"select", u""},
      {u"-- note\nDELETE \"t\"", SqlKindDelete, SqlObjectNoWord, u"DELETE", u""},
      {u"selectx from t", SqlKindOther, SqlObjectOtherWord, u"selectx", u"from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    BaseSqlW sql(c.text.data(), len(c.text));
    EXPECT_EQ(sql.classify(), c.kind);
    EXPECT_EQ(sql.objectKind, c.objectKind);
    EXPECT_EQ(str(sql.statementKeyword), c.keyword);
    EXPECT_EQ(str(sql.objectKeyword), c.objectWord);
    sql.statementKind = SqlKindUpdate;  // a kind once set is kept
    EXPECT_EQ(sql.classify(), SqlKindUpdate);
  }
}

// The middle numbers are flags of the outer query, 0 or 1. A clause inside parentheses does not
// set them.
struct ClauseCase {
  std::u16string text;
  int32_t mode;
  int32_t several, group, unions, intersect, having, with;
  // Offset of the FOR keyword, with 0 for no clause. No real clause can start at 0, since a
  // statement comes before it.
  uint32_t forUpdate;
  // Offsets in UTF-16 units, in the order of the text. Unlike the flags, these include markers
  // inside parentheses.
  std::vector<uint32_t> markers;
};

TEST(BaseSqlParseSelect, ClauseTable) {
  // Mode 1 collects markers and mode 0 does not, as the first two rows show. In them "SELECT a
  // FROM t1, t2 " takes units 0 to 20 and "WHERE b = " units 21 to 30, which puts the marker at
  // 31. Only a comma in the outer FROM list means several tables, not one in the select list, a
  // function call, a subquery or ORDER BY. A question mark in a literal, a quoted name or a
  // comment is no marker, and the WITH of START WITH is not a WITH clause.
  const ClauseCase cases[] = {
      {u"SELECT a FROM t1, t2 WHERE b = ?", 1, 1, 0, 0, 0, 0, 0, 0, {31}},
      {u"SELECT a FROM t1, t2 WHERE b = ?", 0, 1, 0, 0, 0, 0, 0, 0, {}},
      {u"SELECT a, b FROM t", 1, 0, 0, 0, 0, 0, 0, 0, {}},
      {u"SELECT a FROM t WHERE f(b, c) = 1 ORDER BY a, b", 1, 0, 0, 0, 0, 0, 0, 0, {}},
      {u"SELECT a FROM (SELECT x, y FROM u) v", 1, 0, 0, 0, 0, 0, 0, 0, {}},
      {u"SELECT a FROM t WHERE c = 'x?' AND d = ? -- ?\n AND e = \"?\"", 1, 0, 0, 0, 0, 0, 0, 0, {39}},
      {u"WITH x AS (SELECT ? FROM d) SELECT * FROM x WHERE y = ?", 1, 0, 0, 0, 0, 0, 1, 0, {18, 54}},
      {u"SELECT a FROM t START WITH p IS NULL CONNECT BY PRIOR a = p", 1, 0, 0, 0, 0, 0, 0, 0, {}},
      {u"SELECT a, count(*) FROM t GROUP BY a HAVING count(*) > 1", 1, 0, 1, 0, 0, 1, 0, 0, {}},
      {u"SELECT a FROM t UNION SELECT b FROM u", 1, 0, 0, 1, 0, 0, 0, 0, {}},
      {u"SELECT a FROM t INTERSECT SELECT b FROM u", 1, 0, 0, 0, 1, 0, 0, 0, {}},
      {u"SELECT a FROM t WHERE b = ? FOR UPDATE OF a", 1, 0, 0, 0, 0, 0, 0, 28, {26}},
      {u"SELECT a FROM t for  update", 1, 0, 0, 0, 0, 0, 0, 16, {}},
      {u"SELECT a FROM t WHERE x IN (SELECT y FROM u FOR UPDATE)", 1, 0, 0, 0, 0, 0, 0, 0, {}},
      {u"INSERT INTO t VALUES (?, ?)", 1, 0, 0, 0, 0, 0, 0, 0, {22, 25}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    BaseSqlW sql(c.text.data(), len(c.text));
    // Starts at -1 so that the 0 checked below proves parseSelect wrote the count, even though no
    // column was added.
    int32_t hidden = -1;
    // An ASSERT leaves the whole test, so a row that fails here also keeps the later rows from
    // running.
    ASSERT_EQ(sql.parseSelect(c.mode, &hidden), 0);
    EXPECT_EQ(hidden, 0);
    EXPECT_EQ(sql.severalTables, c.several);
    EXPECT_EQ(sql.hasGroupBy, c.group);
    EXPECT_EQ(sql.hasUnion, c.unions);
    EXPECT_EQ(sql.hasIntersect, c.intersect);
    EXPECT_EQ(sql.hasHaving, c.having);
    EXPECT_EQ(sql.hasWith, c.with);
    EXPECT_EQ(sql.forUpdateOffset, c.forUpdate);
    std::vector<uint32_t> markers;
    for (uint32_t i = 0; i < sql.markerCount(); ++i) markers.push_back(sql.markerAt(i));
    EXPECT_EQ(markers, c.markers);
    // Checks the offset against the object's own text, so a wrong number in both the table and the
    // parser would still show.
    for (uint32_t m : markers) EXPECT_EQ(sql.text[m], u'?');
  }
}

TEST(BaseSqlParseSelect, MarkersAreCollectedAfreshEachTime) {
  std::u16string text = u"SELECT ? FROM t";
  BaseSqlW sql(text.data(), len(text));
  ASSERT_EQ(sql.parseSelect(SqlParseMarkers, nullptr), 0);
  // The second parse must drop what the first one found; a list that only grew would now hold 2
  // markers.
  ASSERT_EQ(sql.parseSelect(SqlParseMarkers, nullptr), 0);
  EXPECT_EQ(sql.markerCount(), 1u);
}

// The hidden number counts the columns added to the end of the select list, which an application
// did not ask for.
struct OrderCase {
  std::u16string text;
  std::u16string rewritten;
  int32_t hidden;
};

TEST(BaseSqlOrderBy, RewriteTable) {
  // An ORDER BY item that is not already a position is appended to the select list and replaced by
  // its position. In the first row a is column 1, so c becomes 2 and d becomes 3, and two columns
  // are hidden. DESC stays and ASC is dropped. Commas inside f(x, y) do not split the item, and a
  // position already given, as in "ORDER BY 2 DESC, c", is kept. One item that cannot be moved
  // leaves the whole statement as it was.
  const OrderCase cases[] = {
      {u"SELECT a FROM t ORDER BY c DESC, d", u"SELECT a ,c,d FROM t ORDER BY 2 DESC,3 ", 2},
      {u"SELECT a FROM t order by c", u"SELECT a ,c FROM t order by 2 ", 1},
      // The subquery's FROM and commas are not the outer query's.
      {u"SELECT (SELECT max(x) FROM u), a FROM t ORDER BY c",
       u"SELECT (SELECT max(x) FROM u), a ,c FROM t ORDER BY 3 ", 1},
      {u"SELECT a, b FROM t ORDER BY 2 DESC, c", u"SELECT a, b ,c FROM t ORDER BY 2 DESC,3 ", 1},
      {u"SELECT a FROM t ORDER BY f(x, y) DESC", u"SELECT a ,f(x, y) FROM t ORDER BY 2 DESC ", 1},
      {u"SELECT a FROM t ORDER BY c ASC FOR UPDATE", u"SELECT a ,c FROM t ORDER BY 2 FOR UPDATE", 1},
      {u"SELECT a FROM t ORDER BY c LIMIT 5", u"SELECT a ,c FROM t ORDER BY 2 LIMIT 5", 1},
      {u"WITH w AS (SELECT 1 AS c), v AS (SELECT 2) SELECT a FROM w ORDER BY c",
       u"WITH w AS (SELECT 1 AS c), v AS (SELECT 2) SELECT a ,c FROM w ORDER BY 2 ", 1},
      {u"SELECT a FROM t WHERE b IN (SELECT c FROM u ORDER BY c)",
       u"SELECT a FROM t WHERE b IN (SELECT c FROM u ORDER BY c)", 0},
      // Left alone: positions only, DISTINCT, a set operation, '*' columns, markers in an item.
      {u"SELECT a, b FROM t ORDER BY 2, 1 DESC", u"SELECT a, b FROM t ORDER BY 2, 1 DESC", 0},
      {u"SELECT DISTINCT a FROM t ORDER BY c", u"SELECT DISTINCT a FROM t ORDER BY c", 0},
      {u"SELECT a FROM t UNION SELECT b FROM u ORDER BY c", u"SELECT a FROM t UNION SELECT b FROM u ORDER BY c", 0},
      {u"SELECT * FROM t ORDER BY c", u"SELECT * FROM t ORDER BY c", 0},
      {u"SELECT t.* FROM t ORDER BY c", u"SELECT t.* FROM t ORDER BY c", 0},
      {u"SELECT a FROM t ORDER BY a + ?", u"SELECT a FROM t ORDER BY a + ?", 0},
      {u"SELECT a FROM t ORDER BY", u"SELECT a FROM t ORDER BY", 0},
      {u"SELECT a FROM t ORDER BY c,", u"SELECT a FROM t ORDER BY c,", 0},
      {u"SELECT a FROM t", u"SELECT a FROM t", 0},
      {u"SELECT a ORDER BY c", u"SELECT a ORDER BY c", 0},
      {u"UPDATE t SET a = 1 ORDER BY c", u"UPDATE t SET a = 1 ORDER BY c", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    const std::u16string app = c.text;
    BaseSqlW sql(app.data(), len(app));
    int32_t hidden = -1;
    ASSERT_EQ(sql.parseSelect(SqlParseOrderBy | SqlParseMarkers, &hidden), 0);
    EXPECT_EQ(str(sql), c.rewritten);
    EXPECT_EQ(hidden, c.hidden);
    EXPECT_EQ(app, c.text);  // the application's buffer is never written
    // The clause moves with the rewrite. In the ASC row, " ,c" adds 3 units before it and "c ASC"
    // shrinks to "2", which takes away 4, so the offset goes from 31 to 30.
    if (sql.forUpdateOffset != 0) {
      EXPECT_EQ(str(sql).substr(sql.forUpdateOffset, 3), u"FOR");
    }
    // Without the rewrite bit nothing changes.
    BaseSqlW plain(app.data(), len(app));
    // The count still holds the result of the first parse, up to 2, so the 0 expected below shows
    // that it is reset even when no rewrite is asked for.
    ASSERT_EQ(plain.parseSelect(SqlParseMarkers, &hidden), 0);
    EXPECT_EQ(str(plain), c.text);
    EXPECT_EQ(hidden, 0);
  }
}

TEST(BaseSqlOrderBy, MarkersAndKeywordFollowTheRewrite) {
  std::u16string text = u"SELECT a FROM t WHERE b = ? ORDER BY c";
  BaseSqlW sql(text.data(), len(text));
  ASSERT_EQ(sql.parseSelect(SqlParseOrderBy | SqlParseMarkers, nullptr), 0);
  ASSERT_EQ(str(sql), u"SELECT a ,c FROM t WHERE b = ? ORDER BY 2 ");
  ASSERT_EQ(sql.markerCount(), 1u);
  // The marker stood at 26 in the original text. The inserted " ,c" lies before it, so it must now
  // be found at 29.
  EXPECT_EQ(sql.text[sql.markerAt(0)], u'?');
  EXPECT_EQ(str(sql.statementKeyword), u"SELECT");
}

// A result of 1 means the parse failed with a single diagnostic, and the cursor and clause are
// then expected to be empty.
struct CurrentOfCase {
  std::u16string text;
  int32_t mode;
  int result;
  std::u16string cursor;
  std::u16string clause;  // the text the CURRENT OF offset and length cover
};

TEST(BaseSqlCurrentOf, Table) {
  fwRegisterMessages();
  // The clause begins one unit after the word WHERE. In the second row "where" ends at 18 and the
  // clause starts at 20, so the second of the two blanks belongs to it, while the blank after the
  // quoted name does not. The quotes stay part of the cursor name. Without the bit of mode 2, or
  // in a SELECT, the clause is not looked for, and a comment does not count as a name.
  const CurrentOfCase cases[] = {
      {u"UPDATE t SET a=1 WHERE CURRENT OF c1", 2, 0, u"c1", u"CURRENT OF c1"},
      {u"delete from t where  current   of \"my cur\" ", 3, 0, u"\"my cur\"", u" current   of \"my cur\""},
      {u"UPDATE t SET a=? WHERE b = 1", 3, 0, u"", u""},
      {u"UPDATE t SET a=1 WHERE CURRENT OF c1", 1, 0, u"", u""},
      {u"SELECT a FROM t WHERE CURRENT OF c1", 2, 0, u"", u""},
      {u"UPDATE t SET a=1 WHERE CURRENT OF", 2, 1, u"", u""},
      {u"DELETE FROM t WHERE CURRENT OF /* none */", 3, 1, u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text.begin(), c.text.end()));
    // Made anew for each row and before the parse, so that the number of records checked below
    // belongs to this row alone.
    StateCapture diags;
    BaseSqlW sql(c.text.data(), len(c.text));
    ASSERT_EQ(sql.parseSelect(c.mode, nullptr), c.result);
    EXPECT_EQ(str(sql.cursorName), c.cursor);
    // Where no clause was recorded the length is 0, so the substring is empty.
    EXPECT_EQ(c.text.substr(sql.currentOfOffset, sql.currentOfLength), c.clause);
    if (c.result == 1) {
      auto records = diags.records();
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].state, u"42000");
      EXPECT_EQ(records[0].id, FW_MSG_CURSOR_NAME_MISSING);
      EXPECT_NE(records[0].text.find(u"Cursor name missing after WHERE CURRENT OF"), std::u16string::npos);
    } else {
      EXPECT_EQ(diags.size(), 0u);
    }
  }
}

TEST(BaseSqlEdits, AppendThenRemoveForUpdateGivesTheTextBack) {
  const std::u16string text = u"SELECT a FROM t WHERE b = ?";
  BaseSqlW sql(text.data(), len(text));
  ASSERT_EQ(sql.appendForUpdate(), 0);
  EXPECT_EQ(str(sql), text + u" FOR UPDATE");
  // Here the offset is that of the blank before FOR, 27, whereas a parsed clause is recorded at
  // the F itself. Removing from the blank onwards is what gives the original text back without a
  // trailing blank.
  EXPECT_EQ(sql.forUpdateOffset, text.size());
  ASSERT_EQ(sql.removeForUpdate(), 0);
  EXPECT_EQ(str(sql), text);
  EXPECT_EQ(sql.forUpdateOffset, 0u);
  ASSERT_EQ(sql.removeForUpdate(), 0);  // nothing to remove
  EXPECT_EQ(str(sql), text);
  // An empty text gets no clause: offset 0 could not be told from "none".
  BaseSqlW empty;
  // Declining to add the clause is not an error: the call returns 0 and leaves the text empty.
  ASSERT_EQ(empty.appendForUpdate(), 0);
  EXPECT_EQ(empty.length, 0u);
  EXPECT_EQ(empty.forUpdateOffset, 0u);
}

TEST(BaseSqlEdits, ReplaceRangeKeepsEveryPosition) {
  const std::u16string text = u"UPDATE t SET a = ? WHERE CURRENT OF cur";
  BaseSqlW sql(text.data(), len(text));
  ASSERT_EQ(sql.parseSelect(SqlParseMarkers | SqlParseCurrentOf, nullptr), 0);
  ASSERT_EQ(str(sql.objectKeyword), u"t");
  // The object keyword is replaced; everything after it moves.
  ASSERT_EQ(sql.replaceRange(sql.objectKeyword, u"schema1.table1", 14), 0);
  EXPECT_EQ(str(sql), u"UPDATE schema1.table1 SET a = ? WHERE CURRENT OF cur");
  EXPECT_EQ(str(sql.objectKeyword), u"schema1.table1");
  EXPECT_EQ(str(sql.statementKeyword), u"UPDATE");
  EXPECT_EQ(str(sql.cursorName), u"cur");
  EXPECT_EQ(str(sql).substr(sql.currentOfOffset, sql.currentOfLength), u"CURRENT OF cur");
  EXPECT_EQ(sql.text[sql.markerAt(0)], u'?');
  // A shorter text at the cursor name; then an empty replacement removes a range.
  ASSERT_EQ(sql.replaceRange(sql.cursorName, u"c", 1), 0);
  EXPECT_EQ(str(sql.cursorName), u"c");
  // Cuts the 15 units of " schema1.table1", starting at the blank at 6, which brings the marker
  // from 30 back to 15. The view is built from sql.text at this point because earlier edits may
  // have moved the text to another buffer.
  ASSERT_EQ(sql.replaceRange(RtStringViewW(sql.text + 6, 15), u"", 0), 0);
  EXPECT_EQ(str(sql), u"UPDATE SET a = ? WHERE CURRENT OF c");
  EXPECT_EQ(str(sql.cursorName), u"c");
  EXPECT_EQ(sql.text[sql.markerAt(0)], u'?');
  // A range outside the text is refused.
  const char16_t other[] = u"x";
  EXPECT_EQ(sql.replaceRange(RtStringViewW(other, 1), u"y", 1), 1);
}

TEST(BaseSqlEdits, AssignCopiesTextAndFieldsButNotViews) {
  std::u16string text = u"SELECT a FROM t1, t2 WHERE b = ? FOR UPDATE";
  BaseSqlW source(text.data(), len(text));
  ASSERT_EQ(source.parseSelect(SqlParseMarkers, nullptr), 0);
  BaseSqlW copy;
  ASSERT_EQ(copy.assign(source), 0);
  // Writing to the source's buffer after the copy shows whether the copy still reads from it.
  text[0] = u'X';  // the copy is private
  EXPECT_EQ(str(copy), u"SELECT a FROM t1, t2 WHERE b = ? FOR UPDATE");
  EXPECT_EQ(copy.statementKind, SqlKindSelect);
  EXPECT_EQ(copy.severalTables, 1);
  EXPECT_EQ(copy.forUpdateOffset, 33u);
  ASSERT_EQ(copy.markerCount(), 1u);
  EXPECT_EQ(copy.markerAt(0), 31u);
  // Looks at the pointer because str() would turn null into "". Kind, flags, offsets and markers
  // are carried over by assign, but this view is not.
  EXPECT_EQ(copy.statementKeyword.text, nullptr);
}

// ---------------------------------------------------------------- code pages

struct Conn : fwtest::Handles {
  // The connection comes from the base, which is built before this body runs.
  Conn() { stmt = new fwtest::TestStatement(conn); }
  // The statement goes first; the base, with the connection it was made on, is destroyed after
  // this body.
  ~Conn() { delete stmt; }
  fwtest::TestStatement* stmt;
};

TEST(BaseSqlCodePages, PositionsCrossUtf16ToUtf8AndBack) {
  Conn h;
  // Two-, three- and four-byte characters before and inside every recorded position.
  const std::u16string text = u"UPDATE t\u00e4 SET a = '\u20ac\U0001F600', b = ? WHERE CURRENT OF c\u00fcr";
  BaseSqlW wide(text.data(), len(text));
  ASSERT_EQ(wide.parseSelect(SqlParseMarkers | SqlParseCurrentOf, nullptr), 0);
  ASSERT_EQ(str(wide.cursorName), u"c\u00fcr");

  BaseSql narrow;
  ASSERT_EQ(narrow.assignFromUtf16(wide, *h.stmt, RT_IANA_UTF8), 0);
  // A hex escape takes in as many hex digits as follow it, so a letter from a to f straight after
  // one would become part of it. The r in the cursor name is no hex digit and ends the escape.
  const std::string utf8 = "UPDATE t\xc3\xa4 SET a = '\xe2\x82\xac\xf0\x9f\x98\x80', b = ? WHERE CURRENT OF c\xc3\xbcr";
  ASSERT_EQ(str(narrow), utf8);
  EXPECT_EQ(narrow.statementKind, SqlKindUpdate);
  EXPECT_EQ(str(narrow.statementKeyword), "UPDATE");
  EXPECT_EQ(str(narrow.objectKeyword), "t\xc3\xa4");
  EXPECT_EQ(str(narrow.cursorName), "c\xc3\xbcr");
  ASSERT_EQ(narrow.markers.count, 1u);
  EXPECT_EQ(utf8[narrow.markers.valueAt(0)], '?');
  EXPECT_EQ(utf8.substr(narrow.currentOfOffset, narrow.currentOfLength), "CURRENT OF c\xc3\xbcr");

  BaseSqlW back;
  ASSERT_EQ(back.assignFromNarrow(narrow, *h.stmt, RT_IANA_UTF8), 0);
  EXPECT_EQ(str(back), text);
  EXPECT_EQ(str(back.cursorName), u"c\u00fcr");
  EXPECT_EQ(str(back.objectKeyword), u"t\u00e4");
  ASSERT_EQ(back.markerCount(), 1u);
  // The way back is checked against the positions of the first parse, so an error in either
  // direction shows.
  EXPECT_EQ(back.markerAt(0), wide.markerAt(0));
  EXPECT_EQ(back.currentOfOffset, wide.currentOfOffset);
  EXPECT_EQ(back.currentOfLength, wide.currentOfLength);
}

TEST(BaseSqlCodePages, ForUpdateAndMarkersAfterMultibyteText) {
  Conn h;
  const std::u16string text = u"SELECT '\u00e4\u20ac' AS x FROM t WHERE b = ? FOR UPDATE";
  BaseSqlW wide(text.data(), len(text));
  ASSERT_EQ(wide.parseSelect(SqlParseMarkers, nullptr), 0);
  ASSERT_EQ(wide.forUpdateOffset, 36u);
  BaseSql narrow;
  ASSERT_EQ(narrow.assignFromUtf16(wide, *h.stmt, RT_IANA_UTF8), 0);
  const std::string utf8 = str(narrow);
  // The two characters in the literal take 5 bytes instead of 2 units, so what follows moves by 3:
  // the clause from 36 to 39 and the marker from 34 to 37.
  EXPECT_EQ(narrow.forUpdateOffset, 39u);
  EXPECT_EQ(utf8.substr(narrow.forUpdateOffset), "FOR UPDATE");
  ASSERT_EQ(narrow.markers.count, 1u);
  EXPECT_EQ(narrow.markers.valueAt(0), 37u);
  EXPECT_EQ(utf8[narrow.markers.valueAt(0)], '?');
}

TEST(BaseSqlCodePages, SingleByteTextKeepsOffsetsAndForUpdate) {
  Conn h;
  const std::u16string text = u"SELECT a FROM t WHERE b = ? FOR UPDATE";
  BaseSqlW wide(text.data(), len(text));
  ASSERT_EQ(wide.parseSelect(SqlParseMarkers, nullptr), 0);
  BaseSql narrow;
  ASSERT_EQ(narrow.assignFromUtf16(wide, *h.stmt, 2252), 0);
  EXPECT_EQ(str(narrow), "SELECT a FROM t WHERE b = ? FOR UPDATE");
  // In this encoding each character of the text takes one byte, so the offsets must come through
  // unchanged.
  EXPECT_EQ(narrow.forUpdateOffset, wide.forUpdateOffset);
  EXPECT_EQ(narrow.markers.valueAt(0), wide.markerAt(0));
}

// ---------------------------------------------------------------- hostile text

TEST(BaseSqlHostile, UnbalancedAndDeepTextGetsAnAnswer) {
  // Unclosed quotes, comments and parentheses, and parentheses that close without opening. Which
  // answer a text gets does not matter here, only that the parse returns and its positions stay
  // within the text.
  std::vector<std::u16string> texts = {
      u"SELECT 'abc",        u"SELECT \"abc FROM t ORDER BY c", u"SELECT a FROM t /* ORDER BY c",
      u")))) SELECT a FROM t ORDER BY c", u"SELECT ((((a FROM t ORDER BY c", u"SELECT a FROM t ORDER BY (c",
      u"UPDATE t SET a = 'x WHERE CURRENT OF c", u"?", u"SELECT `",
  };
  texts.push_back(std::u16string(100000, u'(') + u"SELECT a FROM t ORDER BY c");
  texts.push_back(u"SELECT a" + std::u16string(50000, u',') + u" FROM t ORDER BY c");
  std::u16string lone = u"SELECT a FROM t ORDER BY c";
  lone.push_back(char16_t(0xD800));  // a lone lead unit at the very end
  texts.push_back(lone);
  for (const auto& text : texts) {
    SCOPED_TRACE(text.size());
    // An exactly sized heap copy, so that the sanitizers see any read past the end.
    std::vector<char16_t> exact(text.begin(), text.end());
    BaseSqlW sql(exact.data(), static_cast<SQLINTEGER>(exact.size()));
    int32_t hidden = -1;
    StateCapture diags;
    int result = sql.parseSelect(SqlParseOrderBy | SqlParseMarkers | SqlParseCurrentOf, &hidden);
    EXPECT_TRUE(result == 0 || result == 1);
    EXPECT_GE(hidden, 0);
    // A marker must index a real unit, so it lies strictly below the length; the FOR UPDATE offset
    // may also be 0 for no clause, hence the looser bound after the loop.
    for (uint32_t i = 0; i < sql.markerCount(); ++i) EXPECT_LT(sql.markerAt(i), sql.length);
    EXPECT_LE(sql.forUpdateOffset, sql.length);
  }
  // Deep nesting is only counted: the ORDER BY of the outer query is still found.
  std::u16string deep = u"SELECT " + std::u16string(20000, u'(') + u"a" + std::u16string(20000, u')') +
                        u" FROM t ORDER BY c";
  BaseSqlW sql(deep.data(), len(deep));
  int32_t hidden = 0;
  ASSERT_EQ(sql.parseSelect(SqlParseOrderBy, &hidden), 0);
  // The 20000 closing parentheses bring the depth back to 0 before FROM, so c is added as a single
  // hidden column.
  EXPECT_EQ(hidden, 1);
}

// ---------------------------------------------------------------- allocation failure

TEST(BaseSqlAllocation, RewriteIsWholeOrNotAtAll) {
  const std::u16string text = u"SELECT a FROM t WHERE b = ? ORDER BY c DESC, d FOR UPDATE";
  const std::u16string done = u"SELECT a ,c,d FROM t WHERE b = ? ORDER BY 2 DESC,3 FOR UPDATE";
  std::unique_ptr<BaseSqlW> sql;
  int result = 0;
  int32_t hidden = 0;
  // The first function builds a fresh object for a pass, the second is the call under test, in
  // which an allocation is made to fail, and the third checks the outcome. Building anew matters,
  // since otherwise one pass would start from the state the last one left.
  int steps = AllocationStep::throughEvery(
      [&] { sql.reset(new BaseSqlW(text.data(), len(text))); },
      [&] { result = sql->parseSelect(SqlParseOrderBy | SqlParseMarkers, &hidden); },
      [&](bool failed) {
        const std::u16string now = str(*sql);
        if (!failed) {
          EXPECT_EQ(result, 0);
          EXPECT_EQ(now, done);
          EXPECT_EQ(hidden, 2);
        } else {
          EXPECT_EQ(result, 1);
          EXPECT_EQ(now, text);  // never half rewritten
          EXPECT_EQ(hidden, 0);
        }
        // Holds after failure as well as success: a null text is allowed only with length 0, so
        // the object can still be read.
        EXPECT_TRUE(sql->text != nullptr || sql->length == 0);
        // A failed parse may keep some of the markers or none, but those it reports must fit the
        // text it still holds.
        for (uint32_t i = 0; i < sql->markerCount(); ++i) EXPECT_EQ(sql->text[sql->markerAt(i)], u'?');
        if (sql->forUpdateOffset != 0) {
          EXPECT_EQ(now.substr(sql->forUpdateOffset, 3), u"FOR");
        }
      });
  // Shows that the call does allocate, so the failure branch above was really exercised.
  EXPECT_GT(steps, 0);
}

TEST(BaseSqlAllocation, AppendForUpdateAndCarryOver) {
  Conn h;
  const std::u16string text = u"SELECT \u00e4 FROM t WHERE b = ?";
  std::unique_ptr<BaseSqlW> sql;
  int result = 0;
  AllocationStep::throughEvery([&] { sql.reset(new BaseSqlW(text.data(), len(text))); },
                               [&] { result = sql->appendForUpdate(); },
                               [&](bool failed) {
                                 EXPECT_EQ(result, failed ? 1 : 0);
                                 EXPECT_EQ(str(*sql), failed ? text : text + u" FOR UPDATE");
                                 // A failed append must leave no offset behind, or a later removal
                                 // would cut text that was never added.
                                 EXPECT_EQ(sql->forUpdateOffset, failed ? 0u : text.size());
                               });
  // Parsed once, outside the passes, so that the failures below hit only the conversion and the
  // source stays the same for all of them.
  BaseSqlW wide(text.data(), len(text));
  ASSERT_EQ(wide.parseSelect(SqlParseMarkers, nullptr), 0);
  std::unique_ptr<BaseSql> narrow;
  AllocationStep::throughEvery([&] { narrow.reset(new BaseSql()); },
                               [&] { result = narrow->assignFromUtf16(wide, *h.stmt, RT_IANA_UTF8); },
                               [&](bool failed) {
                                 if (failed) {
                                   // After a failure the narrow text itself is not pinned down;
                                   // only the consistency checks that follow apply.
                                   EXPECT_EQ(result, 1);
                                 } else {
                                   EXPECT_EQ(result, 0);
                                   EXPECT_EQ(str(*narrow), "SELECT \xc3\xa4 FROM t WHERE b = ?");
                                 }
                                 EXPECT_TRUE(narrow->text != nullptr || narrow->length == 0);
                                 // The source has one marker, so the target may hold 0 or 1
                                 // depending on where the conversion stopped, but never more.
                                 EXPECT_LE(narrow->markers.count, 1u);
                               });
}

}  // namespace
