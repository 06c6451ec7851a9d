// The driver's scrolling cursors against crvtestsrv, below the Driver Manager: long values of a
// static cursor kept up to the connection's limit (cut once, with 01000), read back in pieces
// and as hexadecimal; offsets that would not fit the cache refused; a keyset statement that does
// not begin with SELECT refused with a diagnostic; allocation failures stepped through the
// static and the keyset fill.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/drvmsg.h"
#include "ram/ramalloc.h"
#include "hxutilw/ucnvconv.h"
#include "params_support.h"
#include "support/fail_nth.h"

namespace {

using drvtest::Describe;
using drvtest::HasState;
using drvtest::ParamsTest;
using drvtest::RecordsOf;

SQLPOINTER Word(SQLULEN v) { return reinterpret_cast<SQLPOINTER>(v); }

class ScrollTest : public ParamsTest {
 protected:
  CorvantisConnection* WithTable() {
    CorvantisConnection* c = Connect();
    if (c == nullptr) return nullptr;
    c->clientEncoding = RT_IANA_UTF16LE;
    c->clientUnitSize = 2;
    if (!Run(c, u"CREATE TABLE longs (id INTEGER PRIMARY KEY, t TEXT, b BLOB)")) return nullptr;
    // Row 1: 10000 characters and 10000 bytes; row 2: NULLs; row 3: five bytes.
    if (!Run(c, u"INSERT INTO longs WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < 999) "
                u"SELECT 1, group_concat(printf('%09d|', i), ''), CAST(group_concat(printf('%09d|', i), '') AS BLOB) "
                u"FROM (SELECT i FROM c ORDER BY i)"))
      return nullptr;
    if (!Run(c, u"INSERT INTO longs VALUES (2, NULL, NULL), (3, 'abc', x'0102030405')")) return nullptr;
    return c;
  }
  CorvantisStatement* Cursor(CorvantisConnection* c, SQLULEN type) {
    CorvantisStatement* s = Statement(c);
    if (s == nullptr) return nullptr;
    EXPECT_EQ(s->setStmtAttr(SQL_ATTR_CURSOR_TYPE, Word(type), 0), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    return s;
  }
};

std::string Cells(int count) {
  std::string out;
  char cell[16];
  for (int i = 0; i < count; ++i) {
    std::snprintf(cell, sizeof cell, "%09d|", i);
    out += cell;
  }
  return out;
}

TEST_F(ScrollTest, StaticLongValuesAreKeptUpToTheLimitAndTheCutIsReportedOnce) {
  CorvantisConnection* c = WithTable();
  ASSERT_NE(c, nullptr);
  c->staticCursorLongColBufferBytes = 4096;
  CorvantisStatement* s = Cursor(c, SQL_CURSOR_STATIC);
  ASSERT_NE(s, nullptr);
  ASSERT_EQ(ExecDirect(s, u"SELECT id, t, b FROM longs ORDER BY id"), SQL_SUCCESS_WITH_INFO)
      << Describe(RecordsOf(s->diagnostics));
  const auto records = RecordsOf(s->diagnostics);
  int cuts = 0;
  for (const auto& r : records) cuts += r.state == u"01000" ? 1 : 0;
  EXPECT_EQ(cuts, 1) << Describe(records);
  const std::string text = Cells(1000);

  // Row 1 from the cache, out of order: the last row first.
  ASSERT_EQ(s->fetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  unsigned char bytes[16] = {};
  SQLLEN length = 0;
  ASSERT_EQ(s->getData(3, SQL_C_BINARY, bytes, sizeof bytes, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(std::memcmp(bytes, "\x01\x02\x03\x04\x05", 5), 0);

  ASSERT_EQ(s->fetchScroll(SQL_FETCH_ABSOLUTE, 1), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  // The text: 4096 bytes of UTF-16 kept, 2048 characters, read as SQL_C_CHAR.
  std::vector<char> all(8192);
  ASSERT_EQ(s->getData(2, SQL_C_CHAR, all.data(), 8192, &length), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(length, 2048);
  EXPECT_EQ(std::string(all.data()), text.substr(0, 2048));
  // The bytes: 4096 kept, read in pieces of 1000.
  std::string got;
  std::vector<unsigned char> piece(1000);
  SQLRETURN rc = SQL_SUCCESS;
  for (int i = 0; i < 10 && (rc = s->getData(3, SQL_C_BINARY, piece.data(), 1000, &length)) != SQL_NO_DATA; ++i) {
    ASSERT_TRUE(Succeeded(rc)) << Describe(RecordsOf(s->diagnostics));
    got.append(reinterpret_cast<char*>(piece.data()), length > 1000 || length < 0 ? 1000 : static_cast<size_t>(length));
  }
  EXPECT_EQ(got, text.substr(0, 4096));
  // Five bytes as text into 8 bytes: three bytes as hexadecimal, the length of all, 01004.
  ASSERT_EQ(s->fetchScroll(SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS);
  char hex[8] = {};
  EXPECT_EQ(s->getData(3, SQL_C_CHAR, hex, sizeof hex, &length), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::string(hex), "010203");
  EXPECT_EQ(length, 10);
  EXPECT_TRUE(HasState(RecordsOf(s->diagnostics), u"01004"));
  // NULLs stay NULL.
  ASSERT_EQ(s->fetchScroll(SQL_FETCH_PRIOR, 0), SQL_SUCCESS);
  EXPECT_EQ(s->getData(2, SQL_C_CHAR, all.data(), 8192, &length), SQL_SUCCESS);
  EXPECT_EQ(length, SQL_NULL_DATA);
  EXPECT_EQ(s->getData(3, SQL_C_BINARY, bytes, sizeof bytes, &length), SQL_SUCCESS);
  EXPECT_EQ(length, SQL_NULL_DATA);
  EXPECT_EQ(s->freeStmt(SQL_CLOSE), SQL_SUCCESS);
  EXPECT_FALSE(s->rowCache.exists());
  EXPECT_FALSE(s->longDataCache.exists());
}

TEST_F(ScrollTest, ARowBeyondWhatTheCacheCanAddressIsRefusedNotWrapped) {
  CorvantisConnection* c = WithTable();
  ASSERT_NE(c, nullptr);
  for (SQLULEN type : {SQLULEN(SQL_CURSOR_STATIC), SQLULEN(SQL_CURSOR_KEYSET_DRIVEN)}) {
    SCOPED_TRACE(type);
    CorvantisStatement* s = Cursor(c, type);
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(Succeeded(ExecDirect(s, u"SELECT id FROM longs ORDER BY id"))) << Describe(RecordsOf(s->diagnostics));
    // An index whose offset is past 2^64 bytes: refused, never written at a wrapped offset.
    EXPECT_EQ(s->storeCachedRow(UINT64_MAX / 4), 1);
    // The rows stored before are untouched.
    ASSERT_EQ(s->fetchScroll(SQL_FETCH_FIRST, 0), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
    SQLINTEGER id = 0;
    SQLLEN length = 0;
    ASSERT_EQ(s->getData(1, SQL_C_SLONG, &id, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(id, 1);
  }
}

TEST_F(ScrollTest, AKeysetStatementThatDoesNotBeginWithSelectIsRefusedWithADiagnostic) {
  CorvantisConnection* c = WithTable();
  ASSERT_NE(c, nullptr);
  CorvantisStatement* s = Cursor(c, SQL_CURSOR_KEYSET_DRIVEN);
  ASSERT_NE(s, nullptr);
  // A query the server prepares whose kept text then reads as no SELECT (SQLite has no such
  // query of its own: "(SELECT ...)" is classified as one but refused by its parser).
  ASSERT_EQ(Prepare(s, u"SELECT id FROM longs ORDER BY id"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  ASSERT_NE(s->savedText, nullptr);
  ramFree(s->savedText);
  s->savedText = ramDupW(u"(SELECT id FROM longs)", 22);
  ASSERT_NE(s->savedText, nullptr);
  EXPECT_EQ(s->execute(), SQL_ERROR);
  const auto records = RecordsOf(s->diagnostics);
  ASSERT_TRUE(HasState(records, u"HY000")) << Describe(records);
  EXPECT_NE(Describe(records).find("begins with SELECT"), std::string::npos) << Describe(records);
  // The statement runs the next text as it should.
  EXPECT_EQ(ExecDirect(s, u"SELECT id FROM longs ORDER BY id"), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
  EXPECT_EQ(s->fetchScroll(SQL_FETCH_LAST, 0), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
}

TEST_F(ScrollTest, AllocationFailureAnywhereInTheFillsLeavesTheStatementUsable) {
  CorvantisConnection* c = WithTable();
  ASSERT_NE(c, nullptr);
  for (SQLULEN type : {SQLULEN(SQL_CURSOR_STATIC), SQLULEN(SQL_CURSOR_KEYSET_DRIVEN)}) {
    SCOPED_TRACE(type);
    bool reachedEnd = false;
    for (int n = 1; n < 600 && !reachedEnd; ++n) {
      SCOPED_TRACE("allocation " + std::to_string(n));
      CorvantisStatement* s = Cursor(c, type);
      ASSERT_NE(s, nullptr);
      bool ok = false;
      bool fired = false;
      SQLINTEGER id = 0;
      {
        crvtest::FailNth fail(n);
        ok = Succeeded(ExecDirect(s, u"SELECT id, t FROM longs ORDER BY id"));
        ok = ok && Succeeded(s->fetchScroll(SQL_FETCH_LAST, 0));
        SQLLEN length = 0;
        ok = ok && Succeeded(s->getData(1, SQL_C_SLONG, &id, 0, &length));
        fired = crvtest::FailNth::Fired();
      }
      reachedEnd = !fired;
      if (!fired) {
        EXPECT_TRUE(ok) << Describe(RecordsOf(s->diagnostics));
        EXPECT_EQ(id, 3);
      }
      if (!ok) {
        EXPECT_FALSE(RecordsOf(s->diagnostics).empty() && !s->diagnostics.allocationFailed());
      }
      // Whatever failed, the statement runs again from the start, unless the failure broke the
      // session itself (the client core gives a session up when it cannot build a message).
      s->freeStmt(SQL_CLOSE);
      if (Succeeded(ExecDirect(s, u"SELECT id FROM longs ORDER BY id"))) {
        ASSERT_EQ(s->fetchScroll(SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << Describe(RecordsOf(s->diagnostics));
        SQLLEN length = 0;
        ASSERT_EQ(s->getData(1, SQL_C_SLONG, &id, 0, &length), SQL_SUCCESS);
        EXPECT_EQ(id, 2);
      } else {
        c = Connect();
        ASSERT_NE(c, nullptr);
      }
    }
    EXPECT_TRUE(reachedEnd);
  }
}

}  // namespace
