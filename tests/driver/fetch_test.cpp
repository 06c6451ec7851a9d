// The driver's fetch and column values against crvtestsrv: row arrays through SQLBindCol,
// SQLGetData of every column type into the common C types, NULLs, fixed-width padding, an
// allocation failure at every step of execute, fetch and SQLGetData, and two connections
// fetching on two threads at once.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "params_support.h"
#include "support/fail_nth.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

// Rows (i, 'name<i>', i / 4.0) for i from 1 to n, in one statement.
std::u16string FillRows(int n) {
  // The first row of the recursion has no condition, so even n = 1 gives a row, and the step stops
  // once i reaches n. Quarters have an exact binary form, which lets the tests compare the scores
  // with == and no tolerance.
  return u"INSERT INTO r WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
         drvtest::U16(std::to_string(n)) + u") SELECT i, 'name' || i, i / 4.0 FROM c";
}

// Tests take a connection from Connect or WithRows, then read through OneRow or a statement of
// their own. The helpers that make something return a null pointer on failure, which the caller
// has to check before use.
class FetchTest : public ParamsTest {
 protected:
  // Wide buffers in UTF-16, as an application selects them (the logon's default is UTF-8).
  static void WideUtf16(CorvantisConnection* c) {
    // Both fields belong together: the encoding and the bytes of one unit. They are set on the
    // connection directly, so call this before the statement whose wide text is to be read.
    c->clientEncoding = RT_IANA_UTF16LE;
    c->clientUnitSize = 2;
  }
  CorvantisConnection* WithRows(int n, const std::string& extra = "") {
    CorvantisConnection* c = Connect(extra);
    if (c == nullptr) return nullptr;
    if (!Run(c, u"CREATE TABLE r (id INTEGER, name VARCHAR(20), score DOUBLE)")) return nullptr;
    if (!Run(c, FillRows(n))) return nullptr;
    return c;
  }
  // The single row of text on a fresh statement, fetched.
  CorvantisStatement* OneRow(CorvantisConnection* c, const std::u16string& text) {
    CorvantisStatement* s = Statement(c);
    if (s == nullptr) return nullptr;
    // A failed execute or fetch is recorded, but the statement is still returned, so a non-null
    // result does not prove that there is a row. The result is left open because getData reads
    // from the current row.
    EXPECT_EQ(ExecDirect(s, text), SQL_SUCCESS) << drvtest::Narrow(text) << ": " << Describe(RecordsOf(s->diagnostics));
    EXPECT_EQ(s->fetch(), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    return s;
  }
};

TEST_F(FetchTest, RowArraysOfAHundredOverAThousandRows) {
  CorvantisConnection* c = WithRows(1000);
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Statement(c);
  ASSERT_NE(s, nullptr);
  constexpr SQLULEN kRows = 100;
  SQLINTEGER ids[kRows];
  SQLLEN idLengths[kRows];
  char names[kRows][21];
  SQLLEN nameLengths[kRows];
  double scores[kRows];
  SQLLEN scoreLengths[kRows];
  SQLUSMALLINT statuses[kRows];
  SQLULEN fetched = 0;
  ASSERT_EQ(s->setStmtAttr(SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(kRows), 0), SQL_SUCCESS);
  ASSERT_EQ(s->setStmtAttr(SQL_ATTR_ROW_STATUS_PTR, statuses, 0), SQL_SUCCESS);
  ASSERT_EQ(s->setStmtAttr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(ExecDirect(s, u"SELECT id, name, score FROM r ORDER BY id"), SQL_SUCCESS)
      << Describe(RecordsOf(s->diagnostics));
  // The C type fixes the size of the integer and double elements, so their buffer length may be 0.
  // For the names it is needed: 21 bytes is both the room for one value and the step to the next
  // row's.
  ASSERT_EQ(s->bindCol(1, SQL_C_SLONG, ids, 0, idLengths), SQL_SUCCESS);
  ASSERT_EQ(s->bindCol(2, SQL_C_CHAR, names, sizeof names[0], nameLengths), SQL_SUCCESS);
  ASSERT_EQ(s->bindCol(3, SQL_C_DOUBLE, scores, 0, scoreLengths), SQL_SUCCESS);
  // Runs on across the rowsets, so a row lost, repeated or out of order at a block boundary is
  // caught at once.
  int expected = 1;
  int blocks = 0;
  // The limit only keeps the test from running forever if the end is never reported: 1000 rows in
  // blocks of 100 take 10 fetches, and the eleventh breaks out before blocks is raised.
  for (; blocks < 20; ++blocks) {
    // SQL_ROW_SUCCESS is 0, so filling with 0xFF makes sure that each status checked below was
    // written by this fetch and not left from the one before.
    std::memset(statuses, 0xFF, sizeof statuses);
    const SQLRETURN rc = s->fetch();
    if (rc == SQL_NO_DATA) break;
    ASSERT_EQ(rc, SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    ASSERT_EQ(fetched, kRows);
    for (SQLULEN i = 0; i < fetched; ++i, ++expected) {
      ASSERT_EQ(statuses[i], SQL_ROW_SUCCESS);
      ASSERT_EQ(ids[i], expected);
      const std::string name = "name" + std::to_string(expected);
      ASSERT_EQ(std::string(names[i]), name);
      ASSERT_EQ(nameLengths[i], SQLLEN(name.size()));
      ASSERT_EQ(scores[i], expected / 4.0);
    }
  }
  EXPECT_EQ(blocks, 10);
  EXPECT_EQ(expected, 1001);
  // The fetch that finds no more rows must also reset the count, or an application that looks only
  // at it would read the last block again.
  EXPECT_EQ(fetched, 0u);
}

TEST_F(FetchTest, EveryColumnTypeIntoTheCommonCTypes) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  // Needed for the SQL_C_WCHAR cases, which read the buffer as char16_t and expect two bytes for
  // each character.
  WideUtf16(c);
  ASSERT_TRUE(Run(c, u"CREATE TABLE v (i INTEGER, d DOUBLE, t VARCHAR(20), b BLOB, n DECIMAL(10,2), f CHAR(10))"));
  ASSERT_TRUE(Run(c, u"INSERT INTO v VALUES (42, 2.5, '17', x'0A0B', 12.34, 'xy')"));
  // The texts show the conversion rules: the double 2.5 loses its fraction as an integer and gives
  // 2, each BLOB byte becomes two hex digits (0A 0B gives "0A0B"), and the CHAR(10) value 'xy'
  // comes back with eight spaces.
  struct Case {
    SQLUSMALLINT column;
    SQLSMALLINT cType;
    std::string expected;  // SQL_C_CHAR / SQL_C_WCHAR text, or bytes of SQL_C_BINARY, or the number
  } cases[] = {
      {1, SQL_C_CHAR, "42"},          {1, SQL_C_SLONG, "42"},       {1, SQL_C_DOUBLE, "42"},
      {1, SQL_C_WCHAR, "42"},         {2, SQL_C_CHAR, "2.5"},        {2, SQL_C_DOUBLE, "2.5"},
      {2, SQL_C_SLONG, "2"},          {3, SQL_C_CHAR, "17"},         {3, SQL_C_WCHAR, "17"},
      {3, SQL_C_SLONG, "17"},         {3, SQL_C_BINARY, "17"},       {4, SQL_C_BINARY, "\x0A\x0B"},
      {4, SQL_C_CHAR, "0A0B"},        {4, SQL_C_WCHAR, "0A0B"},      {5, SQL_C_CHAR, "12.34"},
      {5, SQL_C_DOUBLE, "12.34"},     {6, SQL_C_CHAR, "xy        "}, {6, SQL_C_WCHAR, "xy        "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("column " + std::to_string(k.column) + " as C type " + std::to_string(k.cType));
    CorvantisStatement* s = OneRow(c, u"SELECT i, d, t, b, n, f FROM v");
    ASSERT_NE(s, nullptr);
    unsigned char buffer[64] = {};
    SQLLEN length = 0;
    // SQL_SUCCEEDED also lets SQL_SUCCESS_WITH_INFO through, which ODBC uses for a value that
    // loses its fraction, as 2.5 read as an integer does.
    ASSERT_TRUE(SQL_SUCCEEDED(s->getData(k.column, k.cType, buffer, sizeof buffer, &length)))
        << Describe(RecordsOf(s->diagnostics));
    switch (k.cType) {
      case SQL_C_CHAR:
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer)), k.expected);
        EXPECT_EQ(length, SQLLEN(k.expected.size()));
        break;
      case SQL_C_WCHAR:
        EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buffer)), drvtest::U16(k.expected));
        // The length is in bytes and leaves out the terminator: "42" gives 4.
        EXPECT_EQ(length, SQLLEN(2 * k.expected.size()));
        break;
      case SQL_C_BINARY:
        // Binary data has no terminator, so the string is built from the reported length.
        EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), size_t(length)), k.expected);
        break;
      case SQL_C_SLONG: {
        SQLINTEGER v;
        // Copied out instead of cast, because a byte buffer need not be aligned for the number.
        std::memcpy(&v, buffer, sizeof v);
        EXPECT_EQ(v, std::stoi(k.expected));
        break;
      }
      case SQL_C_DOUBLE: {
        double v;
        std::memcpy(&v, buffer, sizeof v);
        EXPECT_DOUBLE_EQ(v, std::stod(k.expected));
        break;
      }
    }
  }
}

TEST_F(FetchTest, FixedWidthTextIsPaddedUnlessFixCharTrim) {
  CorvantisConnection* c = Connect(";FixCharTrim=1");
  ASSERT_NE(c, nullptr);
  // Checks that the option in the connection string reached the field. The loop then sets the
  // field itself, so both settings run on one connection and against the same row.
  ASSERT_EQ(c->fixCharTrim, 1u);
  ASSERT_TRUE(Run(c, u"CREATE TABLE f (a CHAR(10), b VARCHAR(10))"));
  ASSERT_TRUE(Run(c, u"INSERT INTO f VALUES ('ab', 'ab')"));
  for (uint32_t trim : {0u, 1u}) {
    SCOPED_TRACE("FixCharTrim " + std::to_string(trim));
    c->fixCharTrim = trim;
    CorvantisStatement* s = OneRow(c, u"SELECT a, b FROM f");
    ASSERT_NE(s, nullptr);
    char a[32] = {}, b[32] = {};
    SQLLEN la = 0, lb = 0;
    ASSERT_EQ(s->getData(1, SQL_C_CHAR, a, sizeof a, &la), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    ASSERT_EQ(s->getData(2, SQL_C_CHAR, b, sizeof b, &lb), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    // Only the CHAR column follows the setting: 'ab' has length 10 padded and 2 trimmed. The
    // VARCHAR column beside it reads as 'ab' both times.
    EXPECT_EQ(std::string(a), trim == 1 ? "ab" : "ab        ");
    EXPECT_EQ(la, trim == 1 ? 2 : 10);
    EXPECT_EQ(std::string(b), "ab");
  }
}

TEST_F(FetchTest, NullsOfEveryTypeIntoEveryCType) {
  CorvantisConnection* c = Connect();
  ASSERT_NE(c, nullptr);
  ASSERT_TRUE(Run(c, u"CREATE TABLE z (i INTEGER, d DOUBLE, t VARCHAR(20), b BLOB, n DECIMAL(10,2), f CHAR(10), "
                     u"x TEXT, dt DATE)"));
  ASSERT_TRUE(Run(c, u"INSERT INTO z VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)"));
  CorvantisStatement* s = OneRow(c, u"SELECT i, d, t, b, n, f, x, dt FROM z");
  ASSERT_NE(s, nullptr);
  SQLSMALLINT columns = 0;
  ASSERT_EQ(s->numResultCols(&columns), SQL_SUCCESS);
  // The loop below and the column list repeated in it count on these 8 columns.
  ASSERT_EQ(columns, 8);
  for (SQLUSMALLINT col = 1; col <= 8; ++col) {
    for (SQLSMALLINT cType : {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_BINARY}) {
      SCOPED_TRACE("column " + std::to_string(col) + " as " + std::to_string(cType));
      unsigned char buffer[16];
      std::memset(buffer, 'Q', sizeof buffer);
      SQLLEN length = 0;
      // A column read once cannot be read again: each C type gets its own fetch.
      CorvantisStatement* t = col == 1 && cType == SQL_C_CHAR ? s : OneRow(c, u"SELECT i, d, t, b, n, f, x, dt FROM z");
      ASSERT_NE(t, nullptr);
      ASSERT_EQ(t->getData(col, cType, buffer, sizeof buffer, &length), SQL_SUCCESS) << Describe(RecordsOf(t->diagnostics));
      // A NULL is reported through the length alone, and the call still succeeds. The length
      // starts at 0, so the marker must come from this call.
      EXPECT_EQ(length, SQL_NULL_DATA);
    }
  }
}

// Each step makes a later allocation fail, the first, then the second and so on, until a run gets
// through before its number comes up. That run shows that the whole path has been covered, and it
// must return the right values.
TEST_F(FetchTest, AllocationFailureAtEveryStepLeavesTheStatementUsable) {
  const std::u16string query =
      u"WITH RECURSIVE c(id) AS (SELECT 1 UNION ALL SELECT id + 1 FROM c WHERE id < 3) SELECT id, 'name' || id FROM c";
  bool reachedEnd = false;
  CorvantisConnection* c = nullptr;
  for (int n = 1; n < 3000 && !reachedEnd; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    // Null on the first step and after a step that broke the session; otherwise the same
    // connection goes on, so damage left by one failure can show in a later step.
    if (c == nullptr) c = Connect();
    ASSERT_NE(c, nullptr);
    CorvantisStatement* s = Statement(c);
    ASSERT_NE(s, nullptr);
    // The server cursor is opened by the first request that reaches the server: not this one.
    ASSERT_EQ(ExecDirect(s, u"SELECT 1"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    s->freeStmt(SQL_CLOSE);
    CorvantisStatement* t = Statement(c);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(ExecDirect(t, u"SELECT 2"), SQL_SUCCESS) << Describe(RecordsOf(t->diagnostics));
    t->freeStmt(SQL_CLOSE);
    bool fired = false;
    bool ok = false;
    {
      // The block limits the failure to the calls under test: the setup above and the checks on t
      // below run outside it.
      crvtest::FailNth fail(n);
      ok = SQL_SUCCEEDED(ExecDirect(s, query));
      // Each call runs only if those before it succeeded, so the first failure ends the sequence
      // and its diagnostics are not overwritten by a later call.
      ok = ok && SQL_SUCCEEDED(s->fetch());
      char name[32] = {};
      SQLINTEGER id = 0;
      SQLLEN length = 0;
      ok = ok && SQL_SUCCEEDED(s->getData(1, SQL_C_SLONG, &id, 0, &length));
      ok = ok && SQL_SUCCEEDED(s->getData(2, SQL_C_CHAR, name, sizeof name, &length));
      // Asked before the assertions below, which may allocate memory themselves.
      fired = crvtest::FailNth::Fired();
      if (!fired) {
        EXPECT_TRUE(ok) << Describe(RecordsOf(s->diagnostics));
        EXPECT_EQ(id, 1);
        EXPECT_EQ(std::string(name), "name1");
      }
    }
    reachedEnd = !fired;
    const auto records = RecordsOf(s->diagnostics);
    // A failure is never reported as success without a word.
    if (!ok) {
      // An empty record list is accepted only if the diagnostics object itself says that it ran
      // out of memory, since storing a record can need an allocation too.
      EXPECT_FALSE(records.empty() && !s->diagnostics.allocationFailed());
    }
    // The other statement of the connection runs, unless the failure broke the session itself
    // (the client core gives a session up when it cannot build a message).
    if (SQL_SUCCEEDED(ExecDirect(t, query))) {
      ASSERT_EQ(t->fetch(), SQL_SUCCESS) << Describe(RecordsOf(t->diagnostics));
      SQLINTEGER id = 0;
      SQLLEN length = 0;
      ASSERT_EQ(t->getData(1, SQL_C_SLONG, &id, 0, &length), SQL_SUCCESS) << Describe(RecordsOf(t->diagnostics));
      EXPECT_EQ(id, 1);
    } else {
      EXPECT_TRUE(HasState(RecordsOf(t->diagnostics), u"08S01")) << Describe(RecordsOf(t->diagnostics));
      c = nullptr;  // a new session for the next step
    }
  }
  // Without this, a test that used up its 3000 steps would pass without ever having seen a
  // complete run.
  EXPECT_TRUE(reachedEnd);
}

TEST_F(FetchTest, TwoConnectionsExecuteAndFetchOnTwoThreads) {
  CorvantisConnection* first = Connect();
  ASSERT_NE(first, nullptr);
  CorvantisConnection* second = Connect();
  ASSERT_NE(second, nullptr);
  // A statement per round: each runs its query once to its end.
  CorvantisStatement* statements[2][3];
  for (int k = 0; k < 2; ++k)
    for (int round = 0; round < 3; ++round) {
      statements[k][round] = Statement(k == 0 ? first : second);
      ASSERT_NE(statements[k][round], nullptr);
    }
  // Each thread writes only the elements of its own index, and they are read after both joins, so
  // no lock is needed.
  long sums[2] = {0, 0};
  int rows[2] = {0, 0};
  auto work = [&](int k) {
    for (int round = 0; round < 3; ++round) {
      CorvantisStatement* s = statements[k][round];
      // Rows made by the query itself: each connection has its own transaction, and neither sees
      // a table the other created.
      if (!SQL_SUCCEEDED(ExecDirect(s, u"WITH RECURSIVE c(id) AS (SELECT 1 UNION ALL SELECT id + 1 FROM c WHERE id < 500) "
                                       u"SELECT id, 'name' || id FROM c"))) {
        ADD_FAILURE() << "round " << round << ": " << Describe(RecordsOf(s->diagnostics));
        return;
      }
      for (int i = 0; i < 1000; ++i) {
        const SQLRETURN rc = s->fetch();
        // The end of the rows and an error both leave the loop here. The totals at the end tell
        // them apart, because a fetch cut short leaves fewer than 1500 rows.
        if (rc != SQL_SUCCESS) break;
        SQLINTEGER id = 0;
        char name[32];
        SQLLEN length = 0;
        if (s->getData(1, SQL_C_SLONG, &id, 0, &length) != SQL_SUCCESS) return;
        if (s->getData(2, SQL_C_CHAR, name, sizeof name, &length) != SQL_SUCCESS) return;
        sums[k] += id;
        ++rows[k];
      }
      s->freeStmt(SQL_CLOSE);
    }
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(rows[k], 1500);
    // The ids 1 to 500 add up to 500 * 501 / 2 = 125250, and three rounds give 375750. A row
    // delivered to the wrong thread, or twice in place of another, would change the sum even if
    // the row count was right.
    EXPECT_EQ(sums[k], 3L * 500 * 501 / 2);
  }
}

}  // namespace
