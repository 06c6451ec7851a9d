// SQLPrepare and the prepare core: the text prepared once when it is prepared again, the quote
// rewrites around string literals, FOR UPDATE taken out, put in and retried without, the cursor a
// WHERE CURRENT OF names (34000 with 6036/6037, the real name passed through, quoted when it must
// be), the bookmark column, the narrow road, the argument and state checks, and allocation
// failure stepped through a prepare that rewrites everything.
#include "framework/stmtprep.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "framework/basedsc.h"
#include "framework/basedscr.h"
#include "framework/basesql.h"
#include "framework/basestmt.h"
#include "fwtest.h"
#include "hxutilw/allocstep.h"
#include "stmt_double.h"

namespace {

using fwtest::stateOf;
using fwtest::textOf;

// The product's prepare, scripted: every text it is given is kept; it can refuse the next n
// texts, or every text holding FOR UPDATE.
class PrepStatement : public stmtdouble::ScriptedStatement {
 public:
  explicit PrepStatement(BaseConnection* owner) : ScriptedStatement(owner) {}
  int prepareSqlW(const SQLWCHAR* text, SQLINTEGER length) override {
    record("prepareSqlW");
    prepared.emplace_back(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
    if (goAsynchronous > 0) {
      --goAsynchronous;
      operationFlags |= OpResume;  // still running at the source: the call is resumed later
      return 0;
    }
    if (refuseNext > 0) {
      --refuseNext;
      return fail();
    }
    if (refuseForUpdate && prepared.back().find(u"FOR UPDATE") != std::u16string::npos) return fail();
    return 0;
  }
  int prepareSql(const char* text, SQLINTEGER length) override {
    record("prepareSql");
    narrowPrepared.emplace_back(text, static_cast<size_t>(length));
    return fails("prepareSql") ? fail() : 0;
  }
  int fixupResultDescription() override {
    record("fixupResultDescription");
    return 0;
  }
  std::vector<std::u16string> prepared;
  std::vector<std::string> narrowPrepared;
  int refuseNext = 0;
  int goAsynchronous = 0;
  bool refuseForUpdate = false;
};

std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

struct PrepFixture : ::testing::Test {
  void SetUp() override { stmt = make(); }
  void TearDown() override {
    for (PrepStatement* s : others) delete s;
    delete stmt;
  }
  PrepStatement* make() {
    auto* made = new PrepStatement(h.conn);
    EXPECT_EQ(made->init(), 0);
    return made;
  }
  PrepStatement* other() {
    others.push_back(make());
    return others.back();
  }
  static SQLRETURN prepare(PrepStatement* s, const std::u16string& text) {
    return s->prepare(reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.data())),
                      static_cast<SQLINTEGER>(text.size()));
  }
  // A cursor statement: the name, then the text prepared.
  PrepStatement* cursor(const std::u16string& name, const std::u16string& text) {
    PrepStatement* s = other();
    EXPECT_EQ(s->cursorName.assign(name.data(), static_cast<uint32_t>(name.size())), 0);
    s->hasCursorName = true;
    EXPECT_TRUE(SQL_SUCCEEDED(prepare(s, text)));
    return s;
  }
  // The connection answers SQLGetInfo itself for these two.
  void answers(uint16_t commitBehaviour, const std::u16string& quote) {
    h.conn->flagsA |= BaseConnection::DriverAnswersAllInfo;
    h.conn->driverAnswers[SQL_CURSOR_COMMIT_BEHAVIOR] = {FW_INFO_U16, commitBehaviour, u""};
    h.conn->driverAnswers[SQL_IDENTIFIER_QUOTE_CHAR] = {FW_INFO_STRING, 0, quote};
  }
  // What a reset statement looks like, and no saved text with a length it does not have.
  static void expectReset(PrepStatement* s) {
    EXPECT_EQ(s->state, BaseStatement::StateAllocated);
    EXPECT_EQ(s->resultOrigin, BaseStatement::OriginNone);
    EXPECT_EQ(s->parsedStatement, nullptr);
    EXPECT_EQ(s->cursorTraits.load(), 0u);
    EXPECT_EQ(s->savedText == nullptr, s->savedTextLength == 0);
  }
  fwtest::Handles h;
  PrepStatement* stmt = nullptr;
  std::vector<PrepStatement*> others;
};

/* ---- the same text prepared again ---- */

struct ReuseCase {
  const char* what;
  uint32_t flags;
  uint16_t commitBehaviour;
  int between;  // 0 nothing, 1 another text, 2 the first prepare refused, 3 marked for re-prepare
  size_t prepares;
};

TEST_F(PrepFixture, TheSameTextIsPreparedOnceUnlessTheSourceLosesIt) {
  const ReuseCase cases[] = {
      {"same text", 0, SQL_CB_PRESERVE, 0, 1},
      {"commit closes cursors only", 0, SQL_CB_CLOSE, 0, 1},
      {"commit deletes prepared statements", 0, SQL_CB_DELETE, 0, 2},
      {"never reused", BaseConnection::PrepNeverReuseText, SQL_CB_PRESERVE, 0, 2},
      {"another text in between", 0, SQL_CB_PRESERVE, 1, 3},
      {"the first prepare failed", 0, SQL_CB_PRESERVE, 2, 2},
      {"a commit asked for a re-prepare", 0, SQL_CB_PRESERVE, 3, 2},
  };
  const std::u16string text = u"SELECT a FROM t WHERE b = ?";
  for (const ReuseCase& c : cases) {
    SCOPED_TRACE(c.what);
    delete stmt;
    stmt = make();
    h.conn->prepareFlags = c.flags;
    answers(c.commitBehaviour, u"\"");
    if (c.between == 2) stmt->refuseNext = 1;
    const SQLRETURN first = prepare(stmt, text);
    EXPECT_EQ(first, c.between == 2 ? SQL_ERROR : SQL_SUCCESS);
    if (c.between == 1) {
      EXPECT_EQ(prepare(stmt, u"SELECT 2"), SQL_SUCCESS);
    }
    if (c.between == 3) stmt->markForReprepare();
    EXPECT_EQ(prepare(stmt, text), SQL_SUCCESS);
    EXPECT_EQ(stmt->prepared.size(), c.prepares);
    EXPECT_EQ(stmt->prepared.back(), text);
    EXPECT_EQ(stmt->state, BaseStatement::StatePrepared);
    EXPECT_EQ(stmt->resultOrigin, BaseStatement::OriginPrepared);
    ASSERT_NE(stmt->savedText, nullptr);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stmt->savedText), stmt->savedTextLength), text);
  }
}

// Executed directly, a text was never prepared by SQLPrepare: preparing it is real work.
TEST_F(PrepFixture, ATextExecutedDirectlyIsPreparedAgain) {
  ASSERT_EQ(prepare(stmt, u"SELECT 1"), SQL_SUCCESS);
  stmt->resultOrigin = BaseStatement::OriginExecDirect;
  ASSERT_EQ(prepare(stmt, u"SELECT 1"), SQL_SUCCESS);
  EXPECT_EQ(stmt->prepared.size(), 2u);
}

/* ---- quotes ---- */

struct QuoteCase {
  uint32_t flags;
  std::u16string text;
  std::u16string sent;
};

TEST_F(PrepFixture, QuoteRewritesLeaveStringLiteralsAlone) {
  const uint32_t toBack = BaseConnection::PrepDoubleQuoteToBackQuote;
  const uint32_t remove = BaseConnection::PrepRemoveBackQuotes;
  const QuoteCase cases[] = {
      {toBack, u"SELECT \"a b\" FROM \"t\" WHERE c = 'say \"hi\"'", u"SELECT `a b` FROM `t` WHERE c = 'say \"hi\"'"},
      {toBack, u"SELECT 'it''s \"x\"', \"y\" FROM t", u"SELECT 'it''s \"x\"', `y` FROM t"},
      {toBack, u"SELECT \"a\" -- it's\nFROM \"t\"", u"SELECT `a` -- it's\nFROM `t`"},
      {toBack, u"SELECT 'open \"a\" FROM t", u"SELECT 'open \"a\" FROM t"},
      {remove, u"SELECT `a` FROM `t` WHERE c = 'x`y'", u"SELECT a FROM t WHERE c = 'x`y'"},
      {remove, u"DELETE FROM `t` WHERE c = '``'", u"DELETE FROM t WHERE c = '``'"},
      {toBack | remove, u"UPDATE \"t\" SET \"a\" = 'q\"`' WHERE \"b\" = 1", u"UPDATE t SET a = 'q\"`' WHERE b = 1"},
      {0, u"SELECT \"a\", `b` FROM t", u"SELECT \"a\", `b` FROM t"},
  };
  for (const QuoteCase& c : cases) {
    SCOPED_TRACE(narrow(c.text));
    h.conn->prepareFlags = c.flags;
    ASSERT_EQ(prepare(stmt, c.text), SQL_SUCCESS);
    EXPECT_EQ(stmt->prepared.back(), c.sent);
    // The application's text is kept as it was given.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stmt->savedText), stmt->savedTextLength), c.text);
  }
}

// Taking back quotes out moves every position recorded by the parse: the kept copy's markers
// still point at the question marks.
TEST_F(PrepFixture, RemovedBackQuotesMoveTheMarkers) {
  h.conn->prepareFlags = BaseConnection::PrepRemoveBackQuotes;
  const std::u16string text = u"SELECT `a` FROM `t` WHERE `b` = ? AND c = '`' AND `d` = ?";
  ASSERT_EQ(prepare(stmt, text), SQL_SUCCESS);
  EXPECT_EQ(stmt->prepared.back(), u"SELECT a FROM t WHERE b = ? AND c = '`' AND d = ?");
  ASSERT_NE(stmt->parsedStatement, nullptr);
  ASSERT_EQ(stmt->parsedStatement->markerCount(), 2u);
  EXPECT_EQ(stmt->paramMarkerCount, 2);
  for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(stmt->parsedStatement->text[stmt->parsedStatement->markerAt(i)], u'?');
}

// The re-prepare of SQLExecute hands the core the saved text itself: rewrites work on a copy.
TEST_F(PrepFixture, ARePrepareFromTheSavedTextLeavesItAsTheApplicationWroteIt) {
  h.conn->prepareFlags = BaseConnection::PrepDoubleQuoteToBackQuote;
  const std::u16string text = u"SELECT \"a\" FROM t";
  ASSERT_EQ(prepare(stmt, text), SQL_SUCCESS);
  SQLWCHAR* saved = stmt->savedText;
  const SQLRETURN rc = stmt->call(SQL_API_SQLEXECUTE, [&] {
    BaseSqlW again(reinterpret_cast<const char16_t*>(stmt->savedText), stmt->savedTextLength);
    return stmt->doPrepare(&again) == 0 ? SQL_SUCCESS : SQL_ERROR;
  });
  EXPECT_EQ(rc, SQL_SUCCESS);
  EXPECT_EQ(stmt->savedText, saved);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(stmt->savedText), stmt->savedTextLength), text);
  EXPECT_EQ(stmt->prepared.back(), u"SELECT `a` FROM t");
}

/* ---- FOR UPDATE ---- */

struct ForUpdateCase {
  const char* what;
  uint32_t flags;
  bool autoCommit;
  SQLULEN concurrency;
  bool refuseForUpdate;
  std::u16string text;
  std::vector<std::u16string> sent;
  SQLRETURN rc;
  bool forUpdate;  // the statement is a cursor for update afterwards
};

TEST_F(PrepFixture, ForUpdateIsKeptRemovedAddedAndRetriedByTheConnectionsFlags) {
  const uint32_t native = BaseConnection::PrepNativeForUpdate;
  const uint32_t add = BaseConnection::PrepAddForUpdate;
  const uint32_t notAuto = BaseConnection::PrepNoForUpdateUnderAutocommit;
  const std::u16string plain = u"SELECT a FROM t";
  const std::u16string locked = u"SELECT a FROM t FOR UPDATE";
  const ForUpdateCase cases[] = {
      {"kept by a source that takes it",
       native,
       true,
       SQL_CONCUR_READ_ONLY,
       false,
       locked,
       {locked},
       SQL_SUCCESS,
       true},
      {"removed where the source cannot",
       0,
       true,
       SQL_CONCUR_READ_ONLY,
       false,
       locked,
       {u"SELECT a FROM t "},
       SQL_SUCCESS,
       true},
      {"removed under autocommit",
       native | notAuto,
       true,
       SQL_CONCUR_READ_ONLY,
       false,
       locked,
       {u"SELECT a FROM t "},
       SQL_SUCCESS,
       true},
      {"kept in a transaction",
       native | notAuto,
       false,
       SQL_CONCUR_READ_ONLY,
       false,
       locked,
       {locked},
       SQL_SUCCESS,
       true},
      {"added for an updatable cursor", native | add, true, SQL_CONCUR_LOCK, false, plain, {locked}, SQL_SUCCESS, true},
      {"not added to a read-only cursor",
       native | add,
       true,
       SQL_CONCUR_READ_ONLY,
       false,
       plain,
       {plain},
       SQL_SUCCESS,
       false},
      {"not added without the source's support", add, true, SQL_CONCUR_LOCK, false, plain, {plain}, SQL_SUCCESS, false},
      {"not added under a forbidding autocommit",
       native | add | notAuto,
       true,
       SQL_CONCUR_LOCK,
       false,
       plain,
       {plain},
       SQL_SUCCESS,
       false},
      {"not added to GROUP BY",
       native | add,
       true,
       SQL_CONCUR_LOCK,
       false,
       u"SELECT a FROM t GROUP BY a",
       {u"SELECT a FROM t GROUP BY a"},
       SQL_SUCCESS,
       false},
      {"not added to UNION",
       native | add,
       true,
       SQL_CONCUR_LOCK,
       false,
       u"SELECT a FROM t UNION SELECT b FROM u",
       {u"SELECT a FROM t UNION SELECT b FROM u"},
       SQL_SUCCESS,
       false},
      {"not added to an UPDATE",
       native | add,
       true,
       SQL_CONCUR_LOCK,
       false,
       u"UPDATE t SET a = 1",
       {u"UPDATE t SET a = 1"},
       SQL_SUCCESS,
       false},
      {"refused once added: prepared again without",
       native | add,
       true,
       SQL_CONCUR_LOCK,
       true,
       plain,
       {locked, plain},
       SQL_SUCCESS,
       false},
      {"the application's own refused: no retry",
       native | add,
       true,
       SQL_CONCUR_LOCK,
       true,
       locked,
       {locked},
       SQL_ERROR,
       false},
  };
  for (const ForUpdateCase& c : cases) {
    SCOPED_TRACE(c.what);
    delete stmt;
    stmt = make();
    h.conn->prepareFlags = c.flags;
    h.conn->autoCommit = c.autoCommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    stmt->options.concurrency = c.concurrency;
    stmt->refuseForUpdate = c.refuseForUpdate;
    EXPECT_EQ(prepare(stmt, c.text), c.rc);
    EXPECT_EQ(stmt->prepared, c.sent);
    EXPECT_EQ((stmt->stateFlags & BaseStatement::StForUpdate) != 0, c.forUpdate);
    EXPECT_EQ((stmt->cursorTraits.load() & BaseStatement::CursorForUpdate) != 0, c.forUpdate);
    if (c.rc == SQL_ERROR) {
      expectReset(stmt);
    } else if (c.sent.size() == 2) {
      // The refusal of the first attempt is not the application's: gone, with the statement closed.
      EXPECT_EQ(stmt->diagnostics.recordCount(), 0u);
      EXPECT_NE(std::find(stmt->calls.begin(), stmt->calls.end(), "closeStatement(keep)"), stmt->calls.end());
    }
  }
  h.conn->autoCommit = SQL_AUTOCOMMIT_ON;
}

TEST_F(PrepFixture, ManualCommitStartsATransactionAndClausesAreRecorded) {
  h.conn->autoCommit = SQL_AUTOCOMMIT_OFF;
  ASSERT_EQ(prepare(stmt, u"SELECT a FROM t, u GROUP BY a HAVING a > 1"), SQL_SUCCESS);
  EXPECT_EQ(std::count(h.conn->calls.begin(), h.conn->calls.end(), "beginTransaction"), 1);
  EXPECT_EQ(stmt->statementKind, static_cast<uint32_t>(SqlKindSelect));
  EXPECT_EQ(stmt->clauseFlags,
            BaseStatement::ClauseGroupBy | BaseStatement::ClauseHaving | BaseStatement::ClauseSeveralTables);
  EXPECT_EQ(stmt->stateFlags & BaseStatement::StParamHandling, BaseStatement::StParamHandling);
  h.conn->autoCommit = SQL_AUTOCOMMIT_ON;
}

/* ---- WHERE CURRENT OF ---- */

TEST_F(PrepFixture, ACursorNobodyHasIs34000With6036) {
  h.conn->prepareFlags = BaseConnection::PrepPositionedUpdate;
  cursor(u"OTHER", u"SELECT a FROM t FOR UPDATE");
  EXPECT_EQ(prepare(stmt, u"UPDATE t SET a = 1 WHERE CURRENT OF c1"), SQL_ERROR);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "34000");
  EXPECT_NE(textOf(stmt->diagnostics, 1).find(u"Unable to locate SELECT statement with cursor named"),
            std::u16string::npos);
  EXPECT_TRUE(stmt->prepared.empty());
  expectReset(stmt);
}

TEST_F(PrepFixture, ACursorThatIsNoSelectForUpdateIs34000With6037) {
  h.conn->prepareFlags = BaseConnection::PrepPositionedUpdate | BaseConnection::PrepNativeForUpdate;
  PrepStatement* c1 = cursor(u"C1", u"SELECT a FROM t");
  EXPECT_EQ(prepare(stmt, u"UPDATE t SET a = 1 WHERE CURRENT OF c1"), SQL_ERROR);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "34000");
  EXPECT_NE(textOf(stmt->diagnostics, 1).find(u"is not a SELECT FOR UPDATE"), std::u16string::npos);
  // Prepared for update, the same cursor is found; reset, it is no cursor for update any more.
  ASSERT_EQ(prepare(c1, u"SELECT a FROM t FOR UPDATE"), SQL_SUCCESS);
  EXPECT_EQ(prepare(stmt, u"UPDATE t SET a = 1 WHERE CURRENT OF c1"), SQL_SUCCESS);
  ASSERT_EQ(c1->resetStatement(0, 0), 0);
  EXPECT_EQ(prepare(stmt, u"UPDATE t SET a = 2 WHERE CURRENT OF c1"), SQL_ERROR);
  EXPECT_NE(textOf(stmt->diagnostics, 1).find(u"is not a SELECT FOR UPDATE"), std::u16string::npos);
}

struct PassCase {
  const char* what;
  std::u16string realName;
  std::u16string quote;  // the connection's identifier quote
  std::u16string text;
  std::u16string sent;
};

TEST_F(PrepFixture, TheSourceGetsThePositionedStatementWithTheCursorsRealName) {
  const PassCase cases[] = {
      {"a plain name", u"C1", u"\"", u"UPDATE t SET a = ? WHERE CURRENT OF c1",
       u"UPDATE t SET a = ? WHERE CURRENT OF C1"},
      {"quoted in the text", u"C1", u"\"", u"DELETE FROM t WHERE CURRENT OF \"c1\" ",
       u"DELETE FROM t WHERE CURRENT OF C1 "},
      {"a name with a blank", u"my cursor", u"\"", u"UPDATE t SET a = 1 WHERE CURRENT OF \"MY CURSOR\"",
       u"UPDATE t SET a = 1 WHERE CURRENT OF \"my cursor\""},
      {"a quote inside", u"a\"b", u"\"", u"DELETE FROM t WHERE CURRENT OF `A\"B`",
       u"DELETE FROM t WHERE CURRENT OF \"a\"\"b\""},
      {"no quote character", u"my cursor", u" ", u"DELETE FROM t WHERE CURRENT OF \"my cursor\"",
       u"DELETE FROM t WHERE CURRENT OF my cursor"},
  };
  h.conn->prepareFlags =
      BaseConnection::PrepPositionedUpdate | BaseConnection::PrepPositionedDelete | BaseConnection::PrepNativeForUpdate;
  for (const PassCase& c : cases) {
    SCOPED_TRACE(c.what);
    answers(SQL_CB_PRESERVE, c.quote);
    PrepStatement* owner = cursor(c.realName, u"SELECT a FROM t FOR UPDATE");
    ASSERT_EQ(prepare(stmt, c.text), SQL_SUCCESS);
    EXPECT_EQ(stmt->prepared.back(), c.sent);
    EXPECT_EQ(stmt->cursorStatement, nullptr);  // nothing of the cursor is kept
    EXPECT_EQ(stmt->operationFlags & BaseStatement::OpPositionedEmulation, 0u);
    EXPECT_EQ(stmt->clauseFlags & BaseStatement::ClauseCurrentOf, BaseStatement::ClauseCurrentOf);
    ASSERT_EQ(owner->resetStatement(0, 0), 0);
    owner->cursorName.clear();
    owner->hasCursorName = false;
  }
}

struct EmulationCase {
  const char* what;
  uint32_t flags;
  bool autoCommit;
  bool rowCache;
  std::u16string text;
};

// Where the source cannot run it, the statement is emulated on the cursor's columns; this cursor
// describes none, so the prepare fails with 34000 and nothing reaches the source.
TEST_F(PrepFixture, APositionedStatementTheSourceCannotRunIsEmulated) {
  const uint32_t both = BaseConnection::PrepPositionedUpdate | BaseConnection::PrepPositionedDelete;
  const EmulationCase cases[] = {
      {"no positioned delete", BaseConnection::PrepPositionedUpdate, true, false, u"DELETE FROM t WHERE CURRENT OF c1"},
      {"no positioned update", BaseConnection::PrepPositionedDelete, true, false,
       u"UPDATE t SET a=1 WHERE CURRENT OF c1"},
      {"autocommit forbids it", both | BaseConnection::PrepNoForUpdateUnderAutocommit, true, false,
       u"DELETE FROM t WHERE CURRENT OF c1"},
      {"the cursor is the framework's row cache", both, true, true, u"DELETE FROM t WHERE CURRENT OF c1"},
  };
  for (const EmulationCase& c : cases) {
    SCOPED_TRACE(c.what);
    h.conn->prepareFlags = c.flags | BaseConnection::PrepNativeForUpdate;
    h.conn->autoCommit = c.autoCommit ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF;
    h.conn->cursorMasks[BaseConnection::MaskStatic] = c.rowCache ? 0x800000 : 0;
    PrepStatement* owner = other();
    ASSERT_EQ(owner->cursorName.assign(u"C1", 2), 0);
    owner->hasCursorName = true;
    owner->options.cursorType = c.rowCache ? SQL_CURSOR_STATIC : SQL_CURSOR_FORWARD_ONLY;
    ASSERT_EQ(prepare(owner, u"SELECT a FROM t FOR UPDATE"), SQL_SUCCESS);
    EXPECT_EQ(prepare(stmt, c.text), SQL_ERROR);
    EXPECT_EQ(stateOf(stmt->diagnostics, 1), "34000");
    EXPECT_NE(textOf(stmt->diagnostics, 1).find(u"useable for selecting a unique row"), std::u16string::npos);
    EXPECT_TRUE(stmt->prepared.empty());
    EXPECT_EQ(stmt->cursorStatement, nullptr);
    expectReset(stmt);
    owner->cursorName.clear();
    owner->hasCursorName = false;
  }
  h.conn->autoCommit = SQL_AUTOCOMMIT_ON;
  h.conn->cursorMasks[BaseConnection::MaskStatic] = 0;
}

// One thread prepares positioned statements while another prepares their cursor again and
// again, now for update and now not: every answer is one of the two, and the published traits
// are the only thing of the cursor read across threads (clean under ThreadSanitizer).
TEST_F(PrepFixture, APositionedStatementMayNameACursorThatIsPreparedOnAnotherThread) {
  delete stmt;
  h.conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  h.conn->prepareFlags = BaseConnection::PrepPositionedUpdate | BaseConnection::PrepNativeForUpdate;
  stmt = make();
  PrepStatement* owner = other();
  ASSERT_EQ(owner->cursorName.assign(u"C1", 2), 0);
  owner->hasCursorName = true;
  constexpr int kRounds = 200;
  std::atomic<int> passed{0}, refused{0}, odd{0};
  std::thread cursorThread([&] {
    for (int i = 0; i < kRounds; ++i) {
      const SQLRETURN rc = prepare(owner, i % 2 == 0 ? u"SELECT a FROM t FOR UPDATE" : u"SELECT a FROM t");
      if (rc != SQL_SUCCESS) odd.fetch_add(1);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    const std::u16string text =
        u"UPDATE t SET a = " + std::u16string(1, static_cast<char16_t>(u'0' + i % 10)) + u" WHERE CURRENT OF c1";
    const SQLRETURN rc = prepare(stmt, text);
    if (rc == SQL_SUCCESS)
      passed.fetch_add(1);
    else if (rc == SQL_ERROR && stateOf(stmt->diagnostics, 1) == "34000")
      refused.fetch_add(1);
    else
      odd.fetch_add(1);
  }
  cursorThread.join();
  EXPECT_EQ(odd.load(), 0);
  EXPECT_EQ(passed.load() + refused.load(), kRounds);
  // The cursor's last text is no SELECT FOR UPDATE; prepared for update again, it is found.
  EXPECT_EQ(prepare(stmt, u"UPDATE t SET a = 10 WHERE CURRENT OF c1"), SQL_ERROR);
  EXPECT_NE(textOf(stmt->diagnostics, 1).find(u"is not a SELECT FOR UPDATE"), std::u16string::npos);
  ASSERT_EQ(prepare(owner, u"SELECT a FROM t FOR UPDATE"), SQL_SUCCESS);
  EXPECT_EQ(prepare(stmt, u"UPDATE t SET a = 11 WHERE CURRENT OF c1"), SQL_SUCCESS);
}

/* ---- the bookmark column ---- */

struct BookmarkCase {
  SQLULEN useBookmarks;
  SQLSMALLINT type;
  int16_t precision;
  bool isUnsigned;
};

// Bookmarks are 8 bytes (SQL_C_BOOKMARK is SQL_C_UBIGINT on 64-bit ODBC): record 0 is described
// at prepare time as the description functions answer for column 0.
TEST_F(PrepFixture, WithBookmarksRecordZeroDescribesAnEightByteBookmark) {
  const BookmarkCase cases[] = {
      {SQL_UB_ON, SQL_BIGINT, 20, true},
      {SQL_UB_VARIABLE, SQL_BINARY, 8, false},
  };
  for (const BookmarkCase& c : cases) {
    SCOPED_TRACE(c.useBookmarks);
    delete stmt;
    stmt = make();
    stmt->options.useBookmarks = c.useBookmarks;
    ASSERT_EQ(prepare(stmt, u"SELECT a FROM t"), SQL_SUCCESS);
    RtCritSecGuard guard(stmt->ird->recordLock);
    auto* bookmark = dynamic_cast<BaseIRDRecord*>(stmt->ird->recordAt(0));
    ASSERT_NE(bookmark, nullptr);
    EXPECT_EQ(bookmark->type, c.type);
    EXPECT_EQ(bookmark->octetLength, 8);
    EXPECT_EQ(bookmark->precision, c.precision);
    EXPECT_EQ(bookmark->scale, 0);
    EXPECT_EQ(bookmark->searchable, SQL_PRED_NONE);
    EXPECT_EQ(bookmark->nullable, SQL_NO_NULLS);
    EXPECT_EQ(bookmark->updatable, SQL_ATTR_READONLY);
    EXPECT_EQ((bookmark->attrFlags & BaseDescRecord::FlagUnsigned) != 0, c.isUnsigned);
  }
}

TEST_F(PrepFixture, WithoutBookmarksRecordZeroIsLeftAlone) {
  ASSERT_EQ(prepare(stmt, u"SELECT a FROM t"), SQL_SUCCESS);
  RtCritSecGuard guard(stmt->ird->recordLock);
  BaseDescRecord* bookmark = stmt->ird->recordAt(0);
  ASSERT_NE(bookmark, nullptr);
  EXPECT_EQ(bookmark->type, 0);
}

/* ---- the narrow road ---- */

TEST_F(PrepFixture, AConnectionWithoutWideHooksPreparesTheTextInItsCodePage) {
  h.conn->flagsB &= ~static_cast<uint32_t>(BaseConnection::WideHooks);
  h.conn->applicationCodePage = 106;
  const std::u16string text = u"SELECT 'gr\u00fc\u00df' FROM t WHERE a = ? AND b = ?";
  ASSERT_EQ(prepare(stmt, text), SQL_SUCCESS);
  EXPECT_TRUE(stmt->prepared.empty());
  ASSERT_EQ(stmt->narrowPrepared.size(), 1u);
  EXPECT_EQ(stmt->narrowPrepared[0], "SELECT 'gr\xc3\xbc\xc3\x9f' FROM t WHERE a = ? AND b = ?");
  // What came back is the statement's copy, its markers on the question marks.
  ASSERT_NE(stmt->parsedStatement, nullptr);
  EXPECT_EQ(std::u16string(stmt->parsedStatement->text, stmt->parsedStatement->length), text);
  ASSERT_EQ(stmt->parsedStatement->markerCount(), 2u);
  for (uint32_t i = 0; i < 2; ++i) EXPECT_EQ(stmt->parsedStatement->text[stmt->parsedStatement->markerAt(i)], u'?');
  stmt->failing.insert("prepareSql");
  EXPECT_EQ(prepare(stmt, u"SELECT 2"), SQL_ERROR);
  expectReset(stmt);
}

/* ---- arguments and states ---- */

TEST_F(PrepFixture, BadArgumentsAndAnOpenCursor) {
  EXPECT_EQ(stmt->prepare(nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY009");
  SQLWCHAR text[] = {u'S', u'E', u'L', u'E', u'C', u'T', u' ', u'1', 0};
  for (SQLINTEGER length : {0, -5}) {
    EXPECT_EQ(stmt->prepare(text, length), SQL_ERROR);
    EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY090");
  }
  EXPECT_TRUE(stmt->prepared.empty());
  // An open cursor: 24000, unless the connection lets SQLPrepare close it.
  stmt->state = BaseStatement::StateExecutedWithResult;
  EXPECT_EQ(stmt->prepare(text, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "24000");
  EXPECT_EQ(stmt->state, BaseStatement::StateExecutedWithResult);
  h.conn->prepareFlags = BaseConnection::PrepOverOpenCursor;
  EXPECT_EQ(stmt->prepare(text, SQL_NTS), SQL_SUCCESS);
  EXPECT_NE(std::find(stmt->calls.begin(), stmt->calls.end(), "closeCursorCore"), stmt->calls.end());
  ASSERT_EQ(stmt->prepared.size(), 1u);
  EXPECT_EQ(stmt->prepared[0], u"SELECT 1");
  EXPECT_EQ(stmt->state, BaseStatement::StatePrepared);
}

// Parameter numbers are SQLUSMALLINTs: with 65,536 markers the count would wrap to 0 and the
// statement run with parameters nobody can bind.
TEST_F(PrepFixture, MoreMarkersThanParameterNumbersAreRefused) {
  std::u16string text = u"SELECT a FROM t WHERE a IN (?";
  for (uint32_t i = 1; i < 65536; ++i) text += u",?";
  text += u")";
  EXPECT_EQ(prepare(stmt, text), SQL_ERROR);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY000");
  EXPECT_EQ(stmt->paramMarkerCount, 0);
  EXPECT_TRUE(stmt->prepared.empty());
  expectReset(stmt);
}

TEST_F(PrepFixture, ARefusedPrepareLeavesTheStatementResetAndUsable) {
  ASSERT_EQ(prepare(stmt, u"SELECT a FROM t WHERE b = ?"), SQL_SUCCESS);
  ASSERT_NE(stmt->parsedStatement, nullptr);
  stmt->refuseNext = 1;
  EXPECT_EQ(prepare(stmt, u"SELECT c FROM u WHERE d = ?"), SQL_ERROR);
  EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY000");
  expectReset(stmt);
  EXPECT_EQ(prepare(stmt, u"SELECT c FROM u WHERE d = ?"), SQL_SUCCESS);
  EXPECT_EQ(stmt->paramMarkerCount, 1);
}

/* ---- resumption ---- */

// A prepare still running at the source answers SQL_STILL_EXECUTING and is resumed with the text
// it kept: the application's buffer is its own again between the calls.
TEST_F(PrepFixture, APrepareTheSourceFinishesLaterIsResumedWithItsOwnCopy) {
  std::u16string text = u"SELECT a FROM t WHERE b = ?";
  stmt->goAsynchronous = 1;
  ASSERT_EQ(prepare(stmt, text), SQL_STILL_EXECUTING);
  EXPECT_NE(stmt->state, BaseStatement::StatePrepared);
  text.assign(text.size(), u'#');
  ASSERT_EQ(prepare(stmt, text), SQL_SUCCESS);
  ASSERT_EQ(stmt->prepared.size(), 2u);
  EXPECT_EQ(stmt->prepared[0], u"SELECT a FROM t WHERE b = ?");
  EXPECT_EQ(stmt->prepared[1], stmt->prepared[0]);
  EXPECT_EQ(stmt->state, BaseStatement::StatePrepared);
  EXPECT_EQ(stmt->paramMarkerCount, 1);
  EXPECT_EQ(stmt->operationFlags & BaseStatement::OpResume, 0u);
  EXPECT_EQ(stmt->resumeStack.count, 0u);
}

/* ---- allocation failure ---- */

// Every allocation of a prepare that rewrites quotes, adds hidden ORDER BY columns and FOR
// UPDATE and keeps a copy may fail: the call then reports HY001 and leaves the statement reset,
// and the same prepare then succeeds with the text a clean run sends.
TEST_F(PrepFixture, AllocationFailureSteppedThroughPrepareLeavesTheStatementResetAndUsable) {
  h.conn->prepareFlags = BaseConnection::PrepDoubleQuoteToBackQuote | BaseConnection::PrepRemoveBackQuotes |
                         BaseConnection::PrepSelectListKeyColumns | BaseConnection::PrepNativeForUpdate |
                         BaseConnection::PrepAddForUpdate;
  answers(SQL_CB_PRESERVE, u"\"");
  const std::u16string text = u"SELECT \"a\", b FROM `t` WHERE c = ? AND d = 'x\"y' ORDER BY e DESC";
  stmt->options.concurrency = SQL_CONCUR_LOCK;
  ASSERT_EQ(prepare(stmt, text), SQL_SUCCESS);
  const std::u16string reference = stmt->prepared.back();
  ASSERT_NE(reference.find(u"FOR UPDATE"), std::u16string::npos);
  ASSERT_EQ(stmt->hiddenColumnCount, 1);
  SQLRETURN rc = SQL_SUCCESS;
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        delete stmt;
        stmt = make();
        stmt->options.concurrency = SQL_CONCUR_LOCK;
        stmt->prepared.reserve(4);
      },
      [&] { rc = prepare(stmt, text); },
      [&](bool failed) {
        if (rc != SQL_SUCCESS) {
          EXPECT_TRUE(failed);
          EXPECT_EQ(rc, SQL_ERROR);
          EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY001");
          expectReset(stmt);
        } else {
          // A failure the prepare could absorb leaves no HY001 behind a success.
          EXPECT_EQ(stmt->diagnostics.diagCount(), 0);
        }
        ASSERT_EQ(prepare(stmt, text), SQL_SUCCESS);
        EXPECT_EQ(stmt->prepared.back(), reference);
        ASSERT_NE(stmt->parsedStatement, nullptr);
        EXPECT_EQ(stmt->parsedStatement->markerCount(), 1u);
        EXPECT_EQ(stmt->cursorTraits.load() & BaseStatement::CursorForUpdate, BaseStatement::CursorForUpdate);
      });
  EXPECT_GT(steps, 3);
}

// The same through the positioned statement's own allocations (the unquoted name, the cursor's
// name, the quoted replacement, the rebuilt text).
TEST_F(PrepFixture, AllocationFailureSteppedThroughAPositionedPrepareLeavesTheStatementResetAndUsable) {
  h.conn->prepareFlags = BaseConnection::PrepPositionedUpdate | BaseConnection::PrepNativeForUpdate;
  answers(SQL_CB_PRESERVE, u"\"");
  cursor(u"my cursor", u"SELECT a FROM t FOR UPDATE");
  const std::u16string text = u"UPDATE t SET a = ? WHERE CURRENT OF \"MY CURSOR\"";
  const std::u16string sent = u"UPDATE t SET a = ? WHERE CURRENT OF \"my cursor\"";
  SQLRETURN rc = SQL_SUCCESS;
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        delete stmt;
        stmt = make();
      },
      [&] { rc = prepare(stmt, text); },
      [&](bool failed) {
        if (rc != SQL_SUCCESS) {
          EXPECT_TRUE(failed);
          EXPECT_EQ(stateOf(stmt->diagnostics, 1), "HY001");
          expectReset(stmt);
        } else {
          // A failure the prepare could absorb leaves no HY001 behind a success.
          EXPECT_EQ(stmt->diagnostics.diagCount(), 0);
        }
        ASSERT_EQ(prepare(stmt, text), SQL_SUCCESS);
        EXPECT_EQ(stmt->prepared.back(), sent);
      });
  EXPECT_GT(steps, 3);
}

}  // namespace
