// The catalog functions' shared machinery, through a small family of its own ("probe": a text, a
// SMALLINT and an INTEGER column, rows named DROP left out by its match): the entry sequence over
// an open cursor, the description for Unicode and ANSI applications, the server rows read into
// local rows (the cut at 254 characters, the reads' C types and wide code page), SQLFetch,
// SQLFetchScroll, SQLGetData in pieces and bound columns (row arrays too) over the local rows,
// asynchronous re-entry on the saved arguments, the result stack with its saved IRD, and the
// failures: a failing query, fetch, read or close, and every allocation of a whole call, each
// leaving the statement reset and usable.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalog_double.h"
#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basestmt.h"
#include "framework/catalog.h"
#include "hxutilw/allocstep.h"
#include "ram/ramalloc.h"

namespace {

using catdouble::CatalogStatement;
using catdouble::null;
using catdouble::number;
using catdouble::text;

// Stands for NULL in a row's SMALL, as kNoBig does for BIG. getData turns these values into NULL,
// so a server value of exactly -32768 would reach the application as NULL too.
constexpr int16_t kNoSmall = -32768;
constexpr int32_t kNoBig = INT32_MIN;

// The order fixes the column numbers: PROBE_CAT is 1 and BIG is 4, and readRow and getData use the
// same numbers as literals, so a new or moved column has to change in all three places. The
// numeric columns give size 0 here, yet are described with 5 and 10 digits.
const CatalogColumnDef kProbeColumns[] = {
    {u"PROBE_CAT", SQL_VARCHAR, SQL_NULLABLE, 128},
    {u"NAME", SQL_VARCHAR, SQL_NO_NULLS, 128},
    {u"SMALL", SQL_SMALLINT, SQL_NULLABLE, 0},
    {u"BIG", SQL_INTEGER, SQL_NULLABLE, 0},
};
constexpr uint32_t kProbeColumnCount = 4;

// Counts the sets constructed and not yet destroyed, which shows whether a reset, pop or failed
// call really deleted its result. It is atomic because the two-thread test creates and deletes
// sets concurrently. It is shared by all tests here, so a set leaked in one would upset the counts
// of the next.
std::atomic<int> probeSetsAlive{0};

// One local row, which owns its two texts and releases them in the destructor, so deleting a
// half-read row also frees what was already read into it. A null text pointer stands for a NULL
// column, and the numbers start at their NULL values.
class ProbeRow : public RtObject {
 public:
  ~ProbeRow() override {
    ramFree(catalog);
    ramFree(name);
  }
  char16_t* catalog = nullptr;
  char16_t* name = nullptr;
  int16_t small = kNoSmall;
  int32_t big = kNoBig;
};

// The family's result set: its query is the table-privileges hook with the call's three texts.
class ProbeSet : public CatalogResultSet {
 public:
  // The arguments are held by value in args_, because runQuery takes them from the set and not
  // from whatever the application passes when it calls again.
  ProbeSet(BaseStatement* owner, const CatalogCallArgs& args)
      : CatalogResultSet(owner, CatalogTablePrivileges, kProbeColumns, kProbeColumnCount), args_(args) {
    ++probeSetsAlive;
  }
  ~ProbeSet() override { --probeSetsAlive; }

  int runQuery() override {
    return statement->queryTablePrivileges(args_.text[0], args_.length[0], args_.text[1], args_.length[1],
                                           args_.text[2], args_.length[2]);
  }
  // There are three outcomes: 1 for a failure, 0 with a row to keep, and 0 with a null row for one
  // that is left out. The fixture's four server rows therefore become three local ones.
  int readRow(RtObject** row) override {
    *row = nullptr;
    auto* made = new ProbeRow();
    if (made == nullptr) return 1;
    // The reads run in ascending column order and stop at the first failure. With four reads a
    // row, the seventh read of a call is SMALL of the second row, which the failure test uses to
    // break a number read.
    if (statement->readCatalogColumn(1, &made->catalog) != 0 || statement->readCatalogColumn(2, &made->name) != 0 ||
        statement->readCatalogColumn(3, &made->small) != 0 || statement->readCatalogColumn(4, &made->big) != 0) {
      delete made;
      return 1;
    }
    // The match is applied once the whole row is read, so a left-out row still costs its four
    // column reads. A NULL name is tested first, since a string cannot be built from a null
    // pointer.
    if (made->name != nullptr && std::u16string(made->name) == u"DROP") {
      delete made;
      return 0;
    }
    *row = made;
    return 0;
  }
  // Serves the local row the cursor is on. The cast relies on readRow making nothing but ProbeRow
  // objects, and the row must exist: currentRow is null once the cursor is past the end. The
  // default branch is column 4, the one left of kProbeColumns.
  int getData(SQLUSMALLINT column, SQLSMALLINT cType, BaseOutputBuffer* buffer) override {
    auto* row = static_cast<ProbeRow*>(currentRow());
    switch (column) {
      case 1: return returnText(row->catalog, cType, buffer);
      case 2: return returnText(row->name, cType, buffer);
      case 3: return row->small == kNoSmall ? returnNull(cType, buffer) : returnInt16(row->small, cType, buffer);
      default: return row->big == kNoBig ? returnNull(cType, buffer) : returnInt32(row->big, cType, buffer);
    }
  }

 private:
  CatalogCallArgs args_;
};

// Runs in two modes. The first call builds the set, pushes it, describes the columns and starts
// the query. A resumed call finds its set already on top of the stack and goes straight back to
// runCatalogQuery; without that branch each poll would push another set and describe it again.
int probeFamily(BaseStatement* s, const CatalogCallArgs& args) {
  if ((s->operationFlags & BaseStatement::OpResume) != 0) return s->runCatalogQuery(s->catalogTop());
  auto* set = new ProbeSet(s, args);
  // Pushing comes before describing because a push puts a new, empty description in place of the
  // current one. Nothing here deletes the set on a failure; the failure tests count live sets to
  // see that the reset has done so.
  if (s->pushCatalogResult(set) != 0) return 1;
  if (s->describeCatalogColumns(kProbeColumnCount, kProbeColumns, 0) != 0) return 1;
  return s->runCatalogQuery(set);
}

// A statement over a scripted server result, with ready arguments. The statement is deleted in the
// destructor's body, which runs before the members are destroyed, so the connection in h outlives
// it.
struct Fixture {
  fwtest::Handles h;
  CatalogStatement* stmt = nullptr;
  SQLWCHAR pattern[4] = {'T', '%', 0, 0};
  SQLWCHAR empty[1] = {0};
  CatalogCallArgs args;

  Fixture() {
    stmt = new CatalogStatement(h.conn);
    EXPECT_EQ(stmt->init(), 0);
    // The types line up with kProbeColumns and the cells of each row. The rows cover a NULL and a
    // present catalog, the DROP row, NULL numbers, a negative SMALL, and a BIG of 70000 that would
    // not fit a SMALLINT.
    stmt->server.types = {SQL_VARCHAR, SQL_VARCHAR, SQL_SMALLINT, SQL_INTEGER};
    stmt->server.rows = {
        {null(), text(u"T1"), number(1), number(10)},
        {null(), text(u"DROP"), number(2), number(20)},
        {text(u"c"), text(u"T2"), null(), null()},
        {null(), text(u"ABCDEFGH"), number(-3), number(70000)},
    };
    // The three texts take the three forms an argument can have: absent (null pointer), empty but
    // present, and counted, where the length 2 gives T% without relying on the terminator.
    args.textCount = 3;
    args.text[0] = nullptr;
    args.length[0] = SQL_NTS;
    args.text[1] = empty;
    args.length[1] = SQL_NTS;
    args.text[2] = pattern;
    args.length[2] = 2;
  }
  ~Fixture() { delete stmt; }

  // Passing other arguments lets a test imitate an application that repeats a pending call with
  // different values.
  SQLRETURN call(CatalogCallArgs* given = nullptr) {
    return stmt->runCatalogEntry(SQL_API_SQLTABLEPRIVILEGES, given != nullptr ? given : &args, 1, probeFamily);
  }
  // Joins the SQLSTATEs of all diagnostic records, counted from 1, with commas, so a comparison
  // with "24000" also proves that there is just one record.
  std::string states() {
    std::string out;
    for (int i = 1; i <= stmt->diagnostics.diagCount(); ++i) {
      if (!out.empty()) out += ",";
      out += fwtest::stateOf(stmt->diagnostics, i);
    }
    return out;
  }
  // The buffer starts zeroed, so NULL, an empty text and a failed read all come back as an empty
  // string; a test that must tell them apart asks for rc or indicator.
  std::string getText(SQLUSMALLINT column, SQLRETURN* rc = nullptr, SQLLEN* indicator = nullptr) {
    char buffer[600] = {};
    SQLLEN length = 0;
    const SQLRETURN r = stmt->getData(column, SQL_C_CHAR, buffer, sizeof buffer, &length);
    if (rc != nullptr) *rc = r;
    if (indicator != nullptr) *indicator = length;
    return buffer;
  }
  uint32_t localRows() { return stmt->catalogTop() != nullptr ? stmt->catalogTop()->rowCount() : 0; }
};

// Reads up to the first zero unit, so the buffer must be terminated. The cast needs SQLWCHAR to be
// a 16-bit unit.
std::u16string wide(const SQLWCHAR* p) { return std::u16string(reinterpret_cast<const char16_t*>(p)); }

// ---------------------------------------------------------------- a whole call

TEST(CatalogCore, WholeCallReadsKeptRowsAndLeavesALocalCursor) {
  Fixture f;
  ASSERT_EQ(f.call(), SQL_SUCCESS) << f.states();
  const catdouble::QueryCall& q = f.stmt->lastQuery();
  EXPECT_EQ(q.hook, "queryTablePrivileges");
  ASSERT_EQ(q.texts.size(), 3u);
  // An absent text must reach the query hook as absent and not as an empty string: in a catalog
  // function the first means no restriction, the second is a value to match.
  EXPECT_FALSE(q.texts[0].has_value());
  EXPECT_EQ(q.texts[1], std::u16string());
  EXPECT_EQ(q.texts[2], std::u16string(u"T%"));
  // The server's result is closed before the call returns; the DROP row was left out.
  EXPECT_EQ(f.stmt->serverCloses, 1);
  EXPECT_FALSE(f.stmt->open);
  EXPECT_EQ(f.localRows(), 3u);
  EXPECT_EQ(f.stmt->state, BaseStatement::StateExecutedWithResult);
  EXPECT_EQ(f.stmt->resultOrigin, BaseStatement::OriginCatalog);
  EXPECT_TRUE(f.stmt->hasCursorName);
  // Text columns are read as UTF-16 text, numbers in their own C types.
  EXPECT_EQ(f.stmt->readTypes[0], SQL_C_WCHAR);
  EXPECT_EQ(f.stmt->readTypes[2], SQL_C_SSHORT);
  EXPECT_EQ(f.stmt->readTypes[3], SQL_C_SLONG);

  // Columns are read in ascending order: the test connection has no SQLGetData extensions.
  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS) << f.states();
  SQLRETURN rc = 0;
  SQLLEN ind = 0;
  f.getText(1, &rc, &ind);
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(ind, SQL_NULL_DATA);
  EXPECT_EQ(f.getText(2), "T1");
  SQLSMALLINT small = 0;
  EXPECT_EQ(f.stmt->getData(3, SQL_C_SSHORT, &small, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(small, 1);
  EXPECT_EQ(f.getText(4), "10");

  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  EXPECT_EQ(f.getText(1), "c");
  EXPECT_EQ(f.getText(2), "T2");
  SQLLEN smallInd = 0;
  EXPECT_EQ(f.stmt->getData(3, SQL_C_SSHORT, &small, 0, &smallInd), SQL_SUCCESS);
  EXPECT_EQ(smallInd, SQL_NULL_DATA);
  // Filled with x beforehand, so that the terminator written for the NULL is visible; a zeroed
  // buffer would pass even if nothing were written.
  char big[8] = {'x', 'x', 'x', 'x'};
  SQLLEN bigInd = 0;
  EXPECT_EQ(f.stmt->getData(4, SQL_C_CHAR, big, sizeof big, &bigInd), SQL_SUCCESS);
  EXPECT_EQ(bigInd, SQL_NULL_DATA);
  EXPECT_EQ(big[0], 0) << "a NULL into SQL_C_CHAR writes an empty terminator";
  // A second read of a NULL column has no more data.
  EXPECT_EQ(f.stmt->getData(4, SQL_C_CHAR, big, sizeof big, &bigInd), SQL_NO_DATA);

  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  // Text in pieces: two characters and the terminator at a time.
  std::u16string pieces;
  // The eight characters come as AB, CD, EF and GH, and the fifth call returns SQL_NO_DATA and
  // ends the loop. The limit of 10 keeps a read that never advances from looping forever.
  for (int i = 0; i < 10; ++i) {
    SQLWCHAR part[3] = {};
    SQLLEN length = 0;
    const SQLRETURN r = f.stmt->getData(2, SQL_C_WCHAR, part, sizeof part, &length);
    if (r == SQL_NO_DATA) break;
    ASSERT_TRUE(r == SQL_SUCCESS || r == SQL_SUCCESS_WITH_INFO) << f.states();
    // Checked on the first piece alone, as SQLGetData reports the length still left before each
    // call: 8 characters of 2 bytes are 16, and later pieces report less.
    if (i == 0) {
      EXPECT_EQ(length, 16) << "the whole value's length in bytes";
    }
    pieces += wide(part);
  }
  EXPECT_EQ(pieces, u"ABCDEFGH");
  int32_t asInt = 0;
  EXPECT_EQ(f.stmt->getData(4, SQL_C_SLONG, &asInt, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(asInt, 70000);

  EXPECT_EQ(f.stmt->fetch(), SQL_NO_DATA);
  // The end of the rows is lasting: fetching again neither fails nor wraps round to the first row.
  EXPECT_EQ(f.stmt->fetch(), SQL_NO_DATA);
}

TEST(CatalogCore, RowArraysOfBoundColumnsTakeTheLocalRows) {
  Fixture f;
  ASSERT_EQ(f.call(), SQL_SUCCESS) << f.states();
  // Three local rows in arrays of two give one full rowset and one with a single row, so both the
  // full and the partly filled case are covered.
  ASSERT_EQ(f.stmt->setStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(2), 0), SQL_SUCCESS);
  SQLULEN fetched = 0;
  SQLUSMALLINT statuses[2] = {};
  ASSERT_EQ(f.stmt->setStmtAttr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(f.stmt->setStmtAttr(SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  char names[2][16] = {};
  SQLLEN nameInd[2] = {};
  int32_t bigs[2] = {};
  SQLLEN bigInd[2] = {};
  ASSERT_EQ(f.stmt->bindCol(2, SQL_C_CHAR, names, sizeof names[0], nameInd), SQL_SUCCESS);
  ASSERT_EQ(f.stmt->bindCol(4, SQL_C_SLONG, bigs, 0, bigInd), SQL_SUCCESS);

  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS) << f.states();
  EXPECT_EQ(fetched, 2u);
  EXPECT_STREQ(names[0], "T1");
  EXPECT_STREQ(names[1], "T2");
  EXPECT_EQ(nameInd[0], 2);
  EXPECT_EQ(bigs[0], 10);
  // The second row is T2, whose BIG is NULL. The indicator alone carries that, so the value in
  // bigs[1] is not looked at.
  EXPECT_EQ(bigInd[1], SQL_NULL_DATA);

  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS) << f.states();
  EXPECT_EQ(fetched, 1u);
  EXPECT_STREQ(names[0], "ABCDEFGH");
  EXPECT_EQ(statuses[0], SQL_ROW_SUCCESS);
  // The last rowset holds one row, so the second slot must be marked as having no row. An
  // application relies on this, since its names[1] may still hold text from the rowset before.
  EXPECT_EQ(statuses[1], SQL_ROW_NOROW);
  EXPECT_EQ(f.stmt->fetch(), SQL_NO_DATA);
}

TEST(CatalogCore, ScrollableCursorPositionsOnLocalRowsAndReportsNoRowBeyondTheCount) {
  Fixture f;
  // Set before the call, because a cursor takes its type when it is opened.
  f.stmt->options.cursorType = SQL_CURSOR_STATIC;
  ASSERT_EQ(f.call(), SQL_SUCCESS) << f.states();
  // Positions count the kept rows from 1: ABCDEFGH is the server's fourth row but local row 3,
  // since DROP was left out. That is also why position 4 finds no data further down.
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS) << f.states();
  EXPECT_EQ(f.getText(2), "ABCDEFGH");
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS);
  EXPECT_EQ(f.getText(2), "T2");
  EXPECT_EQ(f.stmt->fetchScroll(SQL_FETCH_ABSOLUTE, 4), SQL_NO_DATA);
  ASSERT_EQ(f.stmt->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  EXPECT_EQ(f.getText(2), "T1");

  // The set itself: a row beyond the count is status 3 and leaves the cursor where it was.
  CatalogResultSet* set = f.stmt->catalogTop();
  ASSERT_NE(set, nullptr);
  uint16_t status = 0;
  ASSERT_EQ(set->setPosition(2, &status), 0);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(set->setPosition(4, &status), 0);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(set->rowCursor, 2u);
  ASSERT_EQ(set->setPosition(0, &status), 0);
  EXPECT_EQ(status, 3);
  int atEnd = -1;
  // The cursor is still on row 2 after both failed positionings, so this step reaches row 3 and
  // the next one the end. Had position 0 moved the cursor before the first row, the second step
  // would still find a row.
  ASSERT_EQ(set->fetchNext(&atEnd), 0);
  EXPECT_EQ(atEnd, 0);
  ASSERT_EQ(set->fetchNext(&atEnd), 0);
  EXPECT_EQ(atEnd, 1);
  EXPECT_EQ(set->currentRow(), nullptr) << "past the end no row is current";
}

// ---------------------------------------------------------------- the entry over an open cursor

TEST(CatalogCore, OpenCursorFailsWith24000UnlessTheWorkaroundClosesIt) {
  Fixture f;
  ASSERT_EQ(f.call(), SQL_SUCCESS);
  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  // The refusal comes before anything is sent or reset: the query count checked below stays at 1,
  // and the cursor goes on from T1 to T2.
  EXPECT_EQ(f.call(), SQL_ERROR);
  EXPECT_EQ(f.states(), "24000");
  // The open cursor was left as it was: the next row comes.
  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  EXPECT_EQ(f.getText(2), "T2");
  EXPECT_EQ(f.stmt->queries.size(), 1u);

  f.h.conn->workarounds2 |= 0x10000;
  // A different server row, so that the name read back proves the second query's result is being
  // served and not what was left of the first.
  f.stmt->server.rows = {{null(), text(u"ONLY"), number(5), number(6)}};
  ASSERT_EQ(f.call(), SQL_SUCCESS) << f.states();
  EXPECT_EQ(f.stmt->queries.size(), 2u);
  EXPECT_EQ(f.localRows(), 1u);
  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  EXPECT_EQ(f.getText(2), "ONLY");
  EXPECT_EQ(probeSetsAlive, 1) << "the reset deleted the first result";
}

// ---------------------------------------------------------------- the description

struct DescribeCase {
  const char* name;
  bool ansi;
  bool longQualifiers;
  SQLSMALLINT textType;
  SQLULEN catalogSize;
  SQLLEN nameOctets;
};

TEST(CatalogCore, DescriptionFollowsTheApplicationKindAndLongQualifiers) {
  // The octet length of NAME is its 128 characters times the unit size: 256 for wide text, 128 for
  // ANSI. Long qualifiers widen the catalog column to 260 and must leave NAME at 128.
  const DescribeCase cases[] = {
      {"unicode", false, false, SQL_WVARCHAR, 128, 256},
      {"ansi", true, false, SQL_VARCHAR, 128, 128},
      {"unicode long qualifiers", false, true, SQL_WVARCHAR, 260, 256},
      {"ansi long qualifiers", true, true, SQL_VARCHAR, 260, 128},
  };
  for (const DescribeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The flags have to be on the connection before the call, which is when the columns are
    // described.
    if (c.ansi) f.h.conn->flagsA |= BaseConnection::AnsiApplication;
    if (c.longQualifiers) f.h.conn->flagsA |= BaseConnection::UseLongQualifiers;
    ASSERT_EQ(f.call(), SQL_SUCCESS) << f.states();
    SQLSMALLINT count = 0;
    ASSERT_EQ(f.stmt->numResultCols(&count), SQL_SUCCESS);
    EXPECT_EQ(count, 4);
    struct Expect {
      SQLUSMALLINT column;
      const char16_t* name;
      SQLSMALLINT type;
      SQLULEN size;
      SQLSMALLINT nullable;
    };
    const Expect expected[] = {{1, u"PROBE_CAT", c.textType, c.catalogSize, SQL_NULLABLE},
                               {2, u"NAME", c.textType, 128, SQL_NO_NULLS},
                               {3, u"SMALL", SQL_SMALLINT, 5, SQL_NULLABLE},
                               {4, u"BIG", SQL_INTEGER, 10, SQL_NULLABLE}};
    for (const Expect& e : expected) {
      SQLWCHAR name[64] = {};
      SQLSMALLINT nameLength = 0, type = 0, digits = -1, nullable = -1;
      SQLULEN size = 0;
      ASSERT_EQ(f.stmt->describeCol(e.column, name, 64, &nameLength, &type, &size, &digits, &nullable), SQL_SUCCESS)
          << f.states();
      EXPECT_EQ(wide(name), std::u16string(e.name));
      EXPECT_EQ(type, e.type) << "column " << e.column;
      EXPECT_EQ(size, e.size) << "column " << e.column;
      EXPECT_EQ(digits, 0);
      EXPECT_EQ(nullable, e.nullable);
    }
    SQLLEN octets = 0;
    ASSERT_EQ(f.stmt->colAttribute(2, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS);
    EXPECT_EQ(octets, c.nameOctets);
    // The bookmark column is not the catalog-name column.
    EXPECT_NE(f.stmt->ird->recordAt(0)->length, 260u);
  }
}

// ---------------------------------------------------------------- reading server columns

TEST(CatalogCore, LongServerTextIsCutAt254CharactersWithoutAWarning) {
  Fixture f;
  const std::u16string longName(300, u'n');
  f.stmt->server.rows = {{null(), text(longName), number(1), number(2)}};
  ASSERT_EQ(f.call(), SQL_SUCCESS) << f.states();
  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  SQLWCHAR buffer[400] = {};
  SQLLEN length = 0;
  // The buffer has room for 400 units, more than the full 300, so the application's side cannot
  // cause a truncation. Plain SQL_SUCCESS then shows that the cut made while reading the server
  // row is silent.
  ASSERT_EQ(f.stmt->getData(2, SQL_C_WCHAR, buffer, sizeof buffer, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 254 * 2);
  EXPECT_EQ(wide(buffer), std::u16string(254, u'n'));
}

TEST(CatalogCore, TextOfAConnectionWhoseWideCodePageIsNotUtf16ArrivesAsUtf16) {
  Fixture f;
  f.h.conn->clientEncoding = RT_IANA_UTF8;
  f.h.conn->clientUnitSize = 1;
  // Each of these characters takes two bytes in UTF-8, so 300 of them are 600 bytes. Keeping 254
  // shows that the limit counts characters and not bytes.
  const std::u16string longName(300, u'\u00e9');
  // The last character of the name lies outside the basic plane: four bytes in UTF-8, a surrogate
  // pair in UTF-16. The conversion has to produce both halves.
  f.stmt->server.rows = {{text(u"\u00c5sa"), text(u"T\u00fcr \U0001F600"), number(1), number(2)},
                         {null(), text(longName), null(), null()}};
  ASSERT_EQ(f.call(), SQL_SUCCESS) << f.states();
  // The connection's page is shared by its statements: it was never switched.
  for (int32_t encoding : f.stmt->readEncodings) EXPECT_EQ(encoding, RT_IANA_UTF8);
  EXPECT_EQ(f.h.conn->clientEncoding, RT_IANA_UTF8);
  ASSERT_EQ(f.localRows(), 2u);
  auto* first = static_cast<ProbeRow*>(f.stmt->catalogTop()->rows.objectAt(0));
  auto* second = static_cast<ProbeRow*>(f.stmt->catalogTop()->rows.objectAt(1));
  EXPECT_EQ(std::u16string(first->catalog), u"\u00c5sa");
  EXPECT_EQ(std::u16string(first->name), u"T\u00fcr \U0001F600");
  EXPECT_EQ(std::u16string(second->name), std::u16string(254, u'\u00e9'));
}

// Each thread has its own statement, and the two share nothing but the connection. Switching the
// connection's code page around a read would let one thread's setting spoil the other's text,
// which the comparison of names would show.
TEST(CatalogCore, StatementsOfOneConnectionRunCatalogCallsOnTwoThreads) {
  fwtest::Handles h;
  h.conn->clientEncoding = RT_IANA_UTF8;
  h.conn->clientUnitSize = 1;
  std::vector<CatalogStatement*> statements;
  for (int i = 0; i < 2; ++i) {
    auto* stmt = new CatalogStatement(h.conn);
    ASSERT_EQ(stmt->init(), 0);
    stmt->server.types = {SQL_VARCHAR, SQL_VARCHAR, SQL_SMALLINT, SQL_INTEGER};
    stmt->server.rows = {{null(), text(i == 0 ? u"\u00e4lpha" : u"beta"), number(i), number(i)}};
    statements.push_back(stmt);
  }
  // One element per thread, written by that thread alone and read after the joins, so no locking
  // is needed.
  std::vector<int> good(2, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      CatalogStatement* stmt = statements[static_cast<size_t>(i)];
      CatalogCallArgs args;
      for (int round = 0; round < 50; ++round) {
        if (stmt->runCatalogEntry(SQL_API_SQLTABLEPRIVILEGES, &args, 1, probeFamily) != SQL_SUCCESS) continue;
        auto* row = static_cast<ProbeRow*>(stmt->catalogTop()->rows.objectAt(0));
        if (row != nullptr && std::u16string(row->name) == (i == 0 ? u"\u00e4lpha" : u"beta")) ++good[static_cast<size_t>(i)];
        // Without this close the next round would meet an open cursor and fail with 24000, and the
        // count would stay below 50.
        stmt->freeStmt(SQL_CLOSE);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good[0], 50);
  EXPECT_EQ(good[1], 50);
  for (CatalogStatement* stmt : statements) delete stmt;
}

TEST(CatalogCore, ReadStartsAtTheValuesBeginningWhateverGetDataLeft) {
  Fixture f;
  ASSERT_EQ(f.call(), SQL_SUCCESS);
  // A piece of a local value was handed out: the next call's reads still start at offset 0.
  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  SQLWCHAR part[3] = {};
  SQLLEN length = 0;
  // Row 3 is used because its eight characters do not fit into three units; T1 would fit whole and
  // leave no read under way. The offset left above 0 is statement state that could leak into the
  // next call's server reads.
  ASSERT_EQ(f.stmt->getData(2, SQL_C_WCHAR, part, sizeof part, &length), SQL_SUCCESS_WITH_INFO);
  ASSERT_GT(f.stmt->columnReadOffset, 0);
  ASSERT_EQ(f.stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(f.call(), SQL_SUCCESS) << f.states();
  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  EXPECT_EQ(f.getText(2), "T1");
}

// ---------------------------------------------------------------- asynchronous re-entry

TEST(CatalogCore, AsynchronousCallResumesOnTheFirstCallsArguments) {
  struct Case {
    const char* name;
    int pendingQueries;
    int pendingFetches;
  };
  // Each pending step makes one call return SQL_STILL_EXECUTING, so the number of repeats is the
  // sum of both counts: 1, 2 and 3 for these cases.
  const Case cases[] = {{"query pending", 1, 0}, {"fetch pending twice", 0, 2}, {"both", 2, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.stmt->pendingQueries = c.pendingQueries;
    f.stmt->pendingFetches = c.pendingFetches;
    CatalogCallArgs other;  // what the application passes again: different texts
    SQLWCHAR otherName[2] = {'Z', 0};
    other.textCount = 3;
    other.text[2] = otherName;
    other.length[2] = SQL_NTS;
    SQLRETURN rc = f.call();
    int rounds = 0;
    while (rc == SQL_STILL_EXECUTING && rounds < 10) {
      EXPECT_GT(f.stmt->resumeStack.count, 0u);
      // The repeated call passes Z as the third text, yet the query checked below must have
      // received T% from the first call, and must have been recorded once.
      rc = f.call(&other);
      ++rounds;
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << f.states();
    EXPECT_EQ(rounds, c.pendingQueries + c.pendingFetches);
    EXPECT_EQ(f.stmt->resumeStack.count, 0u);
    ASSERT_EQ(f.stmt->queries.size(), 1u);
    EXPECT_EQ(f.stmt->lastQuery().texts[2], std::u16string(u"T%"));
    EXPECT_EQ(f.localRows(), 3u);
    EXPECT_EQ(f.stmt->fetch(), SQL_SUCCESS);
    EXPECT_EQ(f.getText(2), "T1");
  }
}

// ---------------------------------------------------------------- the stack

TEST(CatalogCore, PushedSetKeepsTheLowerDescriptionAndResetDeletesTheWholeStack) {
  Fixture f;
  ASSERT_EQ(f.call(), SQL_SUCCESS);
  BaseDescriptor* lowerIrd = f.stmt->ird;
  ASSERT_EQ(f.stmt->resultColumnCount, 4);
  auto* upper = new ProbeSet(f.stmt, f.args);
  ASSERT_EQ(f.stmt->pushCatalogResult(upper), 0);
  EXPECT_EQ(f.stmt->catalogTop(), upper);
  EXPECT_EQ(upper->next, f.stmt->localResultSets[0] == upper ? upper->next : nullptr);
  EXPECT_NE(f.stmt->ird, lowerIrd);
  // The set remembers the description and column count it displaced, which is what
  // popCatalogResult puts back. A set that lost them would leave the lower result without its
  // columns.
  EXPECT_EQ(upper->savedIrd, lowerIrd);
  EXPECT_EQ(upper->savedColumnCount, 4);
  EXPECT_EQ(f.stmt->resultColumnCount, 0);
  ASSERT_EQ(f.stmt->describeCatalogColumns(2, kProbeColumns, -1), 0);
  EXPECT_EQ(f.stmt->resultColumnCount, 2);

  f.stmt->popCatalogResult();
  EXPECT_EQ(probeSetsAlive, 1);
  EXPECT_EQ(f.stmt->ird, lowerIrd);
  EXPECT_EQ(f.stmt->resultColumnCount, 4);
  EXPECT_NE(f.stmt->stateFlags & BaseStatement::StResultDescribed, 0u);
  // Five records are the bookmark record 0 and the four columns. Describing two columns for the
  // upper set must not have touched them.
  EXPECT_EQ(f.stmt->ird->recordCount(), 5u) << "the lower description is intact";

  // Two sets on the stack: a close deletes both and the statement's own IRD, emptied, stays.
  ASSERT_EQ(f.stmt->pushCatalogResult(new ProbeSet(f.stmt, f.args)), 0);
  EXPECT_EQ(probeSetsAlive, 2);
  ASSERT_EQ(f.stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
  EXPECT_EQ(probeSetsAlive, 0);
  EXPECT_EQ(f.stmt->catalogTop(), nullptr);
  EXPECT_EQ(f.stmt->ird, lowerIrd);
  // At most the bookmark record may remain; the four column records are gone, although the
  // descriptor object is the same one as before.
  EXPECT_LE(f.stmt->ird->recordCount(), 1u);
  EXPECT_EQ(f.stmt->resultColumnCount, 0);
  EXPECT_EQ(f.stmt->state, BaseStatement::StateAllocated);
}

TEST(CatalogCore, CloseCursorAndFreeStmtDeleteTheLocalResult) {
  struct Case {
    const char* name;
    int how;  // 0 SQLCloseCursor, 1 SQLFreeStmt(SQL_CLOSE), 2 SQLFreeStmt(SQL_UNBIND) keeps it
  };
  const Case cases[] = {{"close cursor", 0}, {"free close", 1}, {"unbind keeps it", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    ASSERT_EQ(f.call(), SQL_SUCCESS);
    SQLRETURN rc = c.how == 0 ? f.stmt->closeCursorApi() : f.stmt->freeStmt(c.how == 1 ? SQL_CLOSE : SQL_UNBIND);
    ASSERT_EQ(rc, SQL_SUCCESS) << f.states();
    if (c.how == 2) {
      EXPECT_EQ(probeSetsAlive, 1);
      EXPECT_EQ(f.stmt->fetch(), SQL_SUCCESS);
    } else {
      EXPECT_EQ(probeSetsAlive, 0);
      EXPECT_EQ(f.stmt->catalogTop(), nullptr);
      // Without a result there is no open cursor, so a fetch is an error in the cursor state and
      // not an end of data.
      EXPECT_EQ(f.stmt->fetch(), SQL_ERROR);
      EXPECT_EQ(f.states(), "24000");
    }
  }
  EXPECT_EQ(probeSetsAlive, 0);
}

// ---------------------------------------------------------------- failures

TEST(CatalogCore, FailingDriverStepResetsTheStatementWhichStaysUsable) {
  struct Case {
    const char* name;
    const char* hook;
    int failFetchAt;
    int failReadAt;
  };
  // The counters are numbered from 1, and 0 means that nothing fails there. At the third fetch T1
  // has been kept and DROP left out, so the reset has a partly filled set to delete.
  const Case cases[] = {
      {"query", "query", 0, 0},
      {"first fetch", nullptr, 1, 0},
      {"third fetch", nullptr, 3, 0},
      {"first read", nullptr, 0, 1},
      {"a number read", nullptr, 0, 7},
      {"close", "closeStatement", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.hook != nullptr) f.stmt->failing.insert(c.hook);
    f.stmt->failFetchAt = c.failFetchAt;
    f.stmt->failReadAt = c.failReadAt;
    EXPECT_EQ(f.call(), SQL_ERROR);
    // A failing close fails the reset's close again: each attempt reports its failure.
    EXPECT_EQ(f.states().substr(0, 5), "HY000");
    EXPECT_EQ(probeSetsAlive, 0) << "the partial result went with the reset";
    EXPECT_EQ(f.stmt->catalogTop(), nullptr);
    EXPECT_EQ(f.stmt->state, BaseStatement::StateAllocated);
    EXPECT_EQ(f.stmt->resultColumnCount, 0);
    EXPECT_EQ(f.stmt->resumeStack.count, 0u);
    // When the close itself fails, the double's cursor may stay open, so that case is left out of
    // the check.
    if (c.hook == nullptr || std::string(c.hook) != "closeStatement") {
      EXPECT_FALSE(f.stmt->open);
    }

    // The same statement is used again with the faults removed, which shows that nothing of the
    // failed call blocks or alters the next one.
    f.stmt->failing.clear();
    f.stmt->failFetchAt = 0;
    f.stmt->failReadAt = 0;
    ASSERT_EQ(f.call(), SQL_SUCCESS) << f.states();
    EXPECT_EQ(f.localRows(), 3u);
  }
}

TEST(CatalogCore, EveryAllocationOfAWholeCallFailsCleanly) {
  Fixture f;
  const int allocations = hxtest::AllocationStep::throughEvery(
      [&] {
        ASSERT_EQ(f.stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
        // A successful call gives the statement a cursor name. Dropping it each time puts every
        // round at the same starting point, so the work of naming the cursor is also part of the
        // call under test.
        f.stmt->hasCursorName = false;
        f.stmt->cursorName.clear();
      },
      [&] { f.call(); },
      [&](bool failed) {
        CatalogResultSet* set = f.stmt->catalogTop();
        // No set on the stack is acceptable only if an allocation failed. The reverse is not
        // demanded: a call may survive a failed allocation, but then its result must be complete,
        // as checked below.
        if (set == nullptr) {
          EXPECT_TRUE(failed);
          EXPECT_EQ(f.stmt->state, BaseStatement::StateAllocated);
          EXPECT_EQ(probeSetsAlive, 0);
          return;
        }
        // A call that succeeded holds every kept row whole.
        ASSERT_EQ(set->rowCount(), 3u);
        for (uint32_t i = 0; i < set->rowCount(); ++i) {
          auto* row = static_cast<ProbeRow*>(set->rows.objectAt(i));
          ASSERT_NE(row, nullptr);
          EXPECT_NE(row->name, nullptr);
        }
        EXPECT_EQ(f.stmt->state, BaseStatement::StateExecutedWithResult);
      });
  // Guards the test itself: if the steps did not reach the call's allocations, the checks above
  // would pass without having tested anything.
  EXPECT_GT(allocations, 5);
  ASSERT_EQ(f.stmt->freeStmt(SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(f.call(), SQL_SUCCESS) << f.states();
  ASSERT_EQ(f.stmt->fetch(), SQL_SUCCESS);
  EXPECT_EQ(f.getText(2), "T1");
}

}  // namespace
