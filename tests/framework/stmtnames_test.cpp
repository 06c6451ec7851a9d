// Cursor names: SQLSetCursorName's checks and its one comparison ignoring case, SQLGetCursorName
// into exact-size buffers, the default name, the look-up by name, two threads racing for one
// name, and allocation failure at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <set>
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
#include "stmtnames_fixture.h"

namespace {

using fwtest::stateOf;
using fwtest::textOf;
using namespace stmtnames;

/* ================================================================ cursor names */

TEST_F(NamesFixture, AFreshStatementHasNoCursorName) {
  std::vector<SQLWCHAR> buffer(32, u'x');
  SQLSMALLINT length = -1;
  EXPECT_EQ(stmt->getCursorName(buffer.data(), 32, &length), SQL_ERROR);
  EXPECT_EQ(firstState(stmt), "HY015");
  EXPECT_EQ(length, -1);
  const SQLWCHAR* text = reinterpret_cast<const SQLWCHAR*>(u"junk");
  SQLSMALLINT units = 9;
  EXPECT_EQ(stmt->getCursorNameText(&text, &units), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(units, 0);
}

// "SQL_CUR" and eight upper-case hexadecimal digits: the identity's bytes from the least
// significant up.  Two names made one after the other encode consecutive identities.
TEST_F(NamesFixture, TheDefaultNameIsSqlCurAndTheIdentityLeastSignificantByteFirst) {
  auto decode = [](const std::u16string& name) -> int64_t {
    if (name.size() != 15 || name.compare(0, 7, u"SQL_CUR") != 0) return -1;
    uint32_t value = 0;
    for (int b = 0; b < 4; ++b) {
      uint32_t byte = 0;
      for (int d = 0; d < 2; ++d) {
        const char16_t c = name[7 + 2 * b + d];
        const int digit = c >= u'0' && c <= u'9' ? c - u'0' : c >= u'A' && c <= u'F' ? c - u'A' + 10 : -1;
        if (digit < 0) return -1;
        byte = byte * 16 + static_cast<uint32_t>(digit);
      }
      value |= byte << (8 * b);
    }
    return value;
  };
  NamesStatement* second = another();
  ASSERT_EQ(stmt->call(SQL_API_SQLEXECUTE, [&] { return stmt->generateDefaultCursorName() == 0 ? SQL_SUCCESS : SQL_ERROR; }),
            SQL_SUCCESS);
  ASSERT_EQ(second->call(SQL_API_SQLEXECUTE,
                         [&] { return second->generateDefaultCursorName() == 0 ? SQL_SUCCESS : SQL_ERROR; }),
            SQL_SUCCESS);
  const int64_t first = decode(nameOf(stmt));
  const int64_t next = decode(nameOf(second));
  ASSERT_GE(first, 0) << std::string(nameOf(stmt).begin(), nameOf(stmt).end());
  ASSERT_GE(next, 0);
  EXPECT_EQ(static_cast<uint32_t>(next), static_cast<uint32_t>(first + 1));
  EXPECT_TRUE(stmt->hasCursorName);
  // SQLGetCursorName gives it whole, with its length and a terminator.
  std::vector<SQLWCHAR> buffer(16, u'x');
  SQLSMALLINT length = 0;
  EXPECT_EQ(stmt->getCursorName(buffer.data(), 16, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 15);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.data())), nameOf(stmt));
  // A statement that has a name, its own or a default one, keeps it.
  const std::u16string kept = nameOf(stmt);
  EXPECT_EQ(stmt->generateDefaultCursorName(), 0);
  EXPECT_EQ(nameOf(stmt), kept);
  ASSERT_EQ(setName(second, u"MINE"), SQL_SUCCESS);
  EXPECT_EQ(second->generateDefaultCursorName(), 0);
  EXPECT_EQ(nameOf(second), u"MINE");
}

struct SetNameCase {
  const char* what;
  std::u16string name;
  SQLSMALLINT length;
  SQLRETURN rc;
  const char* state;
  std::u16string stored;  // the name afterwards (the old one "OLD" when refused)
};

TEST_F(NamesFixture, SetCursorNameChecksLengthPrefixAndLimit) {
  const std::vector<SetNameCase> cases = {
      {"a plain name", u"C1", SQL_NTS, SQL_SUCCESS, "", u"C1"},
      {"SQLX is not reserved", u"SQLX", SQL_NTS, SQL_SUCCESS, "", u"SQLX"},
      {"SQLCURSOR1 begins like an old default name", u"SQLCURSOR1", SQL_NTS, SQL_ERROR, "34000", u"OLD"},
      {"SQL_CURX begins like a default name", u"SQL_CURX", SQL_NTS, SQL_ERROR, "34000", u"OLD"},
      {"the prefixes in any case", u"sql_curx", SQL_NTS, SQL_ERROR, "34000", u"OLD"},
      {"SqlCur alone", u"SqlCur", SQL_NTS, SQL_ERROR, "34000", u"OLD"},
      {"SQL_CU is short of the prefix", u"SQL_CU", SQL_NTS, SQL_SUCCESS, "", u"SQL_CU"},
      {"SQLCU is short of the prefix", u"SQLCU", SQL_NTS, SQL_SUCCESS, "", u"SQLCU"},
      {"a counted name ends at its length", u"C1XYZ", 2, SQL_SUCCESS, "", u"C1"},
      {"length 0", u"C1", 0, SQL_ERROR, "HY090", u"OLD"},
      {"a negative length", u"C1", -5, SQL_ERROR, "HY090", u"OLD"},
      {"an empty name", u"", SQL_NTS, SQL_ERROR, "34000", u"OLD"},
      {"a NUL inside the length ends the name", std::u16string(u"AB\0CD", 5), 5, SQL_SUCCESS, "", u"AB"},
      {"a NUL first leaves no name", std::u16string(u"\0CD", 3), 3, SQL_ERROR, "34000", u"OLD"},
      {"18 characters, the limit", u"ABCDEFGHIJKLMNOPQR", SQL_NTS, SQL_SUCCESS, "", u"ABCDEFGHIJKLMNOPQR"},
      {"19 characters", u"ABCDEFGHIJKLMNOPQRS", SQL_NTS, SQL_ERROR, "34000", u"OLD"},
  };
  for (const SetNameCase& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(setName(stmt, u"OLD"), SQL_SUCCESS);
    EXPECT_EQ(setName(stmt, c.name, c.length), c.rc);
    EXPECT_EQ(firstState(stmt), c.state);
    EXPECT_EQ(nameOf(stmt), c.stored);
    EXPECT_EQ(stmt->cursorName.text != nullptr, stmt->cursorName.length > 0);
  }
  EXPECT_EQ(stmt->setCursorName(nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(firstState(stmt), "HY009");
}

TEST_F(NamesFixture, TheDataSourcesLimitDecidesAndZeroMeansNone) {
  conn->setMaxNameLength(4);
  EXPECT_EQ(setName(stmt, u"ABCD"), SQL_SUCCESS);
  EXPECT_EQ(setName(stmt, u"ABCDE"), SQL_ERROR);
  EXPECT_EQ(firstState(stmt), "34000");
  conn->setMaxNameLength(0);
  std::u16string longName(300, u'N');
  EXPECT_EQ(setName(stmt, longName), SQL_SUCCESS);
  EXPECT_EQ(nameOf(stmt), longName);
  // Still no longer than the lengths SQLGetCursorName can report.
  std::u16string tooLong(32768, u'N');
  EXPECT_EQ(setName(stmt, tooLong), SQL_ERROR);
  EXPECT_EQ(firstState(stmt), "34000");
  EXPECT_EQ(nameOf(stmt), longName);
  // The limit cannot be read: the call fails and the name stays.
  conn->failMaxNameLength = true;
  EXPECT_EQ(setName(stmt, u"C9"), SQL_ERROR);
  EXPECT_EQ(firstState(stmt), "HY000");
  EXPECT_EQ(nameOf(stmt), longName);
}

// Names are unique in a connection whatever their case; a statement may take its own name
// again; another connection's statements have names of their own.
TEST_F(NamesFixture, NamesAreUniqueInAConnectionIgnoringCase) {
  NamesStatement* second = another();
  ASSERT_EQ(setName(stmt, u"C1"), SQL_SUCCESS);
  for (const char16_t* taken : {u"C1", u"c1"}) {
    SCOPED_TRACE(std::string(taken, taken + 2));
    EXPECT_EQ(setName(second, taken), SQL_ERROR);
    EXPECT_EQ(firstState(second), "3C000");
    EXPECT_EQ(second->cursorName.text, nullptr);
    EXPECT_FALSE(second->hasCursorName);
  }
  EXPECT_EQ(setName(stmt, u"c1"), SQL_SUCCESS);
  EXPECT_EQ(nameOf(stmt), u"c1");
  NamesConnection other(env);
  NamesStatement* elsewhere = make(&other);
  EXPECT_EQ(setName(elsewhere, u"C1"), SQL_SUCCESS);
  delete elsewhere;
  // A name given up is free again.
  ASSERT_EQ(setName(stmt, u"C2"), SQL_SUCCESS);
  EXPECT_EQ(setName(second, u"C1"), SQL_SUCCESS);
}

TEST_F(NamesFixture, FindStatementByCursorNameIgnoresCaseAndSkipsUnnamedStatements) {
  NamesStatement* unnamed = another();
  NamesStatement* named = another();
  ASSERT_EQ(setName(named, u"Cursor1"), SQL_SUCCESS);
  ASSERT_EQ(setName(stmt, u"OTHER"), SQL_SUCCESS);
  EXPECT_EQ(conn->findStatementByCursorName(reinterpret_cast<const SQLWCHAR*>(u"CURSOR1"), SQL_NTS), named);
  EXPECT_EQ(conn->findStatementByCursorName(reinterpret_cast<const SQLWCHAR*>(u"cursor1xyz"), 7), named);
  EXPECT_EQ(conn->findStatementByCursorName(reinterpret_cast<const SQLWCHAR*>(u"other"), 5), stmt);
  EXPECT_EQ(conn->findStatementByCursorName(reinterpret_cast<const SQLWCHAR*>(u"CURSOR"), SQL_NTS), nullptr);
  EXPECT_EQ(conn->findStatementByCursorName(reinterpret_cast<const SQLWCHAR*>(u""), SQL_NTS), nullptr);
  EXPECT_EQ(conn->findStatementByCursorName(nullptr, SQL_NTS), nullptr);
  EXPECT_EQ(unnamed->cursorName.text, nullptr);
  // A terminated name longer than any cursor name can be names no statement, also not the one
  // whose name is its first 32,767 characters.
  conn->setMaxNameLength(0);
  std::u16string longest(32767, u'L');
  ASSERT_EQ(setName(named, longest), SQL_SUCCESS);
  EXPECT_EQ(conn->findStatementByCursorName(reinterpret_cast<const SQLWCHAR*>(longest.c_str()), SQL_NTS), named);
  const std::u16string longer = longest + u"X";
  EXPECT_EQ(conn->findStatementByCursorName(reinterpret_cast<const SQLWCHAR*>(longer.c_str()), SQL_NTS), nullptr);
  // Another connection's statement of that name is not this connection's.
  NamesConnection other(env);
  EXPECT_EQ(other.findStatementByCursorName(reinterpret_cast<const SQLWCHAR*>(u"CURSOR1"), SQL_NTS), nullptr);
}

struct GetNameCase {
  const char* what;
  SQLSMALLINT bufferLength;  // characters; the buffer has exactly that many
  SQLRETURN rc;
  const char* state;
  std::u16string written;
};

// Exact-size heap buffers: a write past the room given is an AddressSanitizer report.
TEST_F(NamesFixture, GetCursorNameCutsToTheBufferAndReportsTheWholeLength) {
  ASSERT_EQ(setName(stmt, u"CURSORX"), SQL_SUCCESS);
  const std::vector<GetNameCase> cases = {
      {"room for name and terminator", 8, SQL_SUCCESS, "", u"CURSORX"},
      {"one character short", 7, SQL_SUCCESS_WITH_INFO, "01004", u"CURSOR"},
      {"room for three", 3, SQL_SUCCESS_WITH_INFO, "01004", u"CU"},
      {"room for the terminator alone", 1, SQL_SUCCESS_WITH_INFO, "01004", u""},
  };
  for (const GetNameCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<SQLWCHAR[]> buffer(new SQLWCHAR[static_cast<size_t>(c.bufferLength)]);
    SQLSMALLINT length = 0;
    EXPECT_EQ(stmt->getCursorName(buffer.get(), c.bufferLength, &length), c.rc);
    EXPECT_EQ(firstState(stmt), c.state);
    EXPECT_EQ(length, 7);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(buffer.get())), c.written);
  }
  SQLSMALLINT length = 0;
  EXPECT_EQ(stmt->getCursorName(nullptr, 0, &length), SQL_SUCCESS);
  EXPECT_EQ(length, 7);
  EXPECT_EQ(stmt->getCursorName(nullptr, -1, &length), SQL_ERROR);
  EXPECT_EQ(firstState(stmt), "HY090");
}

// Two statements race for "C1" and "c1": exactly one wins, the other gets 3C000.
TEST_F(NamesFixture, TwoThreadsRacingForOneNameLeaveOneWinner) {
  remakeWithThreads();
  NamesStatement* second = another();
  for (int round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    for (NamesStatement* s : {stmt, second}) {
      s->cursorName.clear();
      s->hasCursorName = false;
    }
    std::atomic<int> ready{0};
    SQLRETURN rcs[2] = {SQL_ERROR, SQL_ERROR};
    auto racer = [&](int i, NamesStatement* s, const char16_t* name) {
      ready.fetch_add(1);
      for (int spin = 0; spin < 1000000 && ready.load() < 2; ++spin) std::this_thread::yield();
      rcs[i] = setName(s, name);
    };
    std::thread a(racer, 0, stmt, u"C1");
    std::thread b(racer, 1, second, u"c1");
    a.join();
    b.join();
    ASSERT_EQ((rcs[0] == SQL_SUCCESS) + (rcs[1] == SQL_SUCCESS), 1);
    NamesStatement* loser = rcs[0] == SQL_SUCCESS ? second : stmt;
    NamesStatement* winner = loser == stmt ? second : stmt;
    EXPECT_EQ(firstState(loser), "3C000");
    EXPECT_EQ(loser->cursorName.text, nullptr);
    EXPECT_EQ(nameOf(winner), winner == stmt ? u"C1" : u"c1");
  }
}

// Default names made on several threads at once are all different.
TEST_F(NamesFixture, DefaultNamesMadeOnThreadsAreAllDifferent) {
  conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  constexpr int kThreads = 4;
  constexpr int kEach = 40;
  std::vector<std::vector<std::u16string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<NamesStatement*> made;
      for (int i = 0; i < kEach; ++i) {
        auto* s = new NamesStatement(conn);
        if (s->init() != 0 || s->call(SQL_API_SQLEXECUTE, [&] {
              return s->generateDefaultCursorName() == 0 ? SQL_SUCCESS : SQL_ERROR;
            }) != SQL_SUCCESS) {
          delete s;
          continue;
        }
        names[t].push_back(nameOf(s));
        made.push_back(s);
      }
      for (NamesStatement* s : made) delete s;
    });
  }
  for (std::thread& t : threads) t.join();
  std::set<std::u16string> all;
  for (const auto& list : names) all.insert(list.begin(), list.end());
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kEach));
}

// Statements come, take a name and are dropped while another thread looks names up: the walk
// meets no statement that is gone, and nothing is left on the list.
TEST_F(NamesFixture, LookUpsWhileStatementsAreDroppedOnAnotherThread) {
  conn->flagsA |= BaseConnection::ApplicationUsingThreads;
  std::atomic<bool> done{false};
  std::atomic<int> found{0};
  std::thread looker([&] {
    for (int i = 0; i < 100000 && !done.load(); ++i)
      if (conn->findStatementByCursorName(reinterpret_cast<const SQLWCHAR*>(u"c1"), SQL_NTS) != nullptr)
        found.fetch_add(1);
  });
  int dropped = 0;
  for (int i = 0; i < 200; ++i) {
    auto* s = new NamesStatement(conn);
    if (s->init() != 0) {
      delete s;
      continue;
    }
    std::u16string name = u"C1";
    if (s->setCursorName(wide(name), SQL_NTS) != SQL_SUCCESS) ADD_FAILURE() << "round " << i;
    if (s->freeStmt(SQL_DROP) == SQL_SUCCESS) ++dropped;
  }
  done = true;
  looker.join();
  EXPECT_EQ(dropped, 200);
  EXPECT_EQ(conn->statements.count, 1u);  // the fixture's own
  EXPECT_EQ(conn->findStatementByCursorName(reinterpret_cast<const SQLWCHAR*>(u"C1"), SQL_NTS), nullptr);
}

// An allocation failure at any step of SQLSetCursorName keeps the old name whole; no step leaves
// a length without a text.
TEST_F(NamesFixture, AllocationFailureInSetCursorNameKeepsTheOldName) {
  SQLRETURN rc = SQL_SUCCESS;
  int refused = 0;
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        stmt->cursorName.clear();
        ASSERT_EQ(setName(stmt, u"OLD"), SQL_SUCCESS);
      },
      [&] { rc = setName(stmt, u"NEWNAME"); },
      [&](bool failed) {
        EXPECT_EQ(stmt->cursorName.text != nullptr, stmt->cursorName.length > 0);
        if (rc == SQL_SUCCESS) {
          EXPECT_EQ(nameOf(stmt), u"NEWNAME");
          return;
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(firstState(stmt), "HY001");
        EXPECT_EQ(nameOf(stmt), u"OLD");
        ++refused;
      });
  EXPECT_GE(steps, 1);
  EXPECT_GE(refused, 1);
}

TEST_F(NamesFixture, AllocationFailureInTheDefaultNameLeavesNoHalfName) {
  int rc = 0;
  int refused = 0;
  const int steps = hxtest::AllocationStep::throughEvery(
      [&] {
        stmt->cursorName.clear();
        stmt->hasCursorName = false;
      },
      [&] {
        stmt->call(SQL_API_SQLEXECUTE, [&] {
          rc = stmt->generateDefaultCursorName();
          return SQL_SUCCESS;
        });
      },
      [&](bool failed) {
        EXPECT_EQ(stmt->cursorName.text != nullptr, stmt->cursorName.length > 0);
        if (rc == 0) {
          EXPECT_EQ(nameOf(stmt).size(), 15u);
          EXPECT_TRUE(stmt->hasCursorName);
          return;
        }
        EXPECT_TRUE(failed);
        EXPECT_EQ(firstState(stmt), "HY001");
        EXPECT_EQ(stmt->cursorName.text, nullptr);
        EXPECT_FALSE(stmt->hasCursorName);
        ++refused;
      });
  EXPECT_GE(steps, 1);
  EXPECT_GE(refused, 1);
}

}  // namespace
