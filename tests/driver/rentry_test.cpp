// The entry points' own logic called with what a caller without a Driver Manager in front can
// hand over (the data-source setup's test connection calls them directly): null handles and a
// null place for the new handle.  Nothing may be dereferenced; nothing may be left allocated.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "driver/drventry.h"
#include "framework/baseconn.h"
#include "framework/baseenv.h"
#include "framework/basestmt.h"
#include "support/fail_nth.h"

namespace {

// Calls the driver's handle and diagnostic functions directly and checks return codes, records and
// the counts of what is still allocated. REntry holds an environment with one connection,
// REntryDiag adds a statement that already carries a diagnostic record, and the plain tests manage
// their own handles because the order or the failure of a release is their subject. stateOf gives
// the five characters of a list's first SQLSTATE, or an empty string if there is no record. Where
// FailNth is used, its block encloses only the calls under test, so that set-up and checks can
// allocate normally.
std::string stateOf(BaseErrorList& list) {
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR text[256];
  SQLSMALLINT length = 0;
  if (list.getDiagRec(1, state, &native, text, 256, &length) != SQL_SUCCESS) return "";
  std::string out;
  for (int i = 0; i < 5; ++i) out += static_cast<char>(state[i]);
  return out;
}

// Each test starts with connectionCount() at 1, the connection made here; the counts expected in
// the tests build on that.
class REntry : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
    ASSERT_EQ(drvAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }
  void TearDown() override {
    // The connection goes while its environment still exists. The opposite order has a test of its
    // own, REntryOrder.
    EXPECT_EQ(drvFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    delete env;
  }
  // A handle is a plain void pointer, so the cast relies on the driver handing out the address of
  // the BaseConnection itself.
  BaseConnection* connection() { return static_cast<BaseConnection*>(dbc); }

  BaseEnv* env = nullptr;
  SQLHANDLE dbc = SQL_NULL_HANDLE;
};

TEST_F(REntry, ANullPlaceForTheNewHandleAllocatesNothing) {
  // An environment has no parent handle that could take a diagnostic record, so the return code is
  // all there is to check.
  EXPECT_EQ(drvAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, nullptr), SQL_ERROR);

  EXPECT_EQ(drvAllocHandle(SQL_HANDLE_DBC, env, nullptr), SQL_ERROR);
  EXPECT_EQ(env->connectionCount(), 1u);
  // HY009 is ODBC's state for an invalid null pointer. It is recorded on the parent, since no new
  // handle exists that could carry it.
  EXPECT_EQ(stateOf(env->diagnostics), "HY009");

  EXPECT_EQ(drvAllocHandle(SQL_HANDLE_STMT, dbc, nullptr), SQL_ERROR);
  EXPECT_EQ(connection()->statements.count, 0u);
  EXPECT_EQ(stateOf(connection()->diagnostics), "HY009");

  EXPECT_EQ(drvAllocHandle(SQL_HANDLE_DESC, dbc, nullptr), SQL_ERROR);
  EXPECT_EQ(connection()->descriptors.count, 0u);
  EXPECT_EQ(stateOf(connection()->diagnostics), "HY009");

  // The connection's bracket was left each time: a statement can still be had.
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  ASSERT_EQ(drvAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  EXPECT_EQ(drvFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

TEST_F(REntry, NullHandlesAreInvalidHandles) {
  // A mark that is no real handle. With a null parent the caller's variable must stay untouched,
  // unlike a failed allocation under a valid parent, which sets it to null.
  SQLHANDLE out = reinterpret_cast<SQLHANDLE>(0x1);
  for (SQLSMALLINT type : {SQLSMALLINT{SQL_HANDLE_DBC}, SQLSMALLINT{SQL_HANDLE_STMT}, SQLSMALLINT{SQL_HANDLE_DESC}}) {
    EXPECT_EQ(drvAllocHandle(type, SQL_NULL_HANDLE, &out), SQL_INVALID_HANDLE) << type;
    EXPECT_EQ(out, reinterpret_cast<SQLHANDLE>(0x1)) << type;
    EXPECT_EQ(drvFreeHandle(type, SQL_NULL_HANDLE), SQL_INVALID_HANDLE) << type;
  }
  // Freeing no environment stays the no-op it always was.
  EXPECT_EQ(drvFreeHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE), SQL_SUCCESS);
  EXPECT_EQ(drvEndTran(SQL_HANDLE_ENV, SQL_NULL_HANDLE, SQL_COMMIT), SQL_INVALID_HANDLE);
  EXPECT_EQ(drvEndTran(SQL_HANDLE_DBC, SQL_NULL_HANDLE, SQL_COMMIT), SQL_INVALID_HANDLE);
  // The environment is included here: freeing a null one succeeds, but asking it for diagnostics
  // is still an invalid handle.
  for (SQLSMALLINT type : {SQLSMALLINT{SQL_HANDLE_ENV}, SQLSMALLINT{SQL_HANDLE_DBC}, SQLSMALLINT{SQL_HANDLE_STMT},
                           SQLSMALLINT{SQL_HANDLE_DESC}}) {
    SQLWCHAR state[6] = {};
    SQLWCHAR text[64];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    EXPECT_EQ(drvGetDiagRec(type, SQL_NULL_HANDLE, 1, state, &native, text, 64, &length), SQL_INVALID_HANDLE) << type;
    // This length is in bytes, hence sizeof, while drvGetDiagRec above takes its text length in
    // characters.
    EXPECT_EQ(drvGetDiagField(type, SQL_NULL_HANDLE, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &length),
              SQL_INVALID_HANDLE)
        << type;
  }
}

}  // namespace

namespace {

TEST(REntryOrder, AConnectionOutlivingItsEnvironmentStaysUsableAndIsFreed) {
  // Without a Driver Manager nothing stops the environment going first.
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  // ODBC 2 is chosen to make the environment's influence visible: while it is consulted, the state
  // below would take its old form S1C00 instead of HYC00.
  ASSERT_EQ(env->setEnvAttr(SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC2), 0), SQL_SUCCESS);
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  SQLHANDLE stmt = SQL_NULL_HANDLE;
  ASSERT_EQ(drvAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  ASSERT_EQ(drvAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  EXPECT_EQ(drvFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  auto* statement = static_cast<BaseStatement*>(stmt);
  SQLULEN timeout = 0;
  // The driver refuses this attribute, which makes it a handy way to get a record onto the
  // statement.
  EXPECT_EQ(statement->getStmtAttr(SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_ERROR);
  SQLWCHAR state[6] = {};
  SQLINTEGER native = 0;
  SQLWCHAR text[256];
  SQLSMALLINT length = 0;
  ASSERT_EQ(drvGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, text, 256, &length), SQL_SUCCESS);
  // No environment is left to ask for the ODBC 2 forms.
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(state), 5), u"HYC00");
  // Allocating anew shows that the connection does not need the freed environment for this either.
  SQLHANDLE more = SQL_NULL_HANDLE;
  ASSERT_EQ(drvAllocHandle(SQL_HANDLE_STMT, dbc, &more), SQL_SUCCESS);
  EXPECT_EQ(drvFreeHandle(SQL_HANDLE_STMT, more), SQL_SUCCESS);
  // The first statement is not freed on its own; it goes with the connection.
  EXPECT_EQ(drvFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
}

}  // namespace

namespace {

// The refused attribute in SetUp leaves exactly one record on stmt, so record 1 exists and 2 is
// the first number past the end.
class REntryDiag : public REntry {
 protected:
  void SetUp() override {
    REntry::SetUp();
    ASSERT_EQ(drvAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    SQLULEN timeout = 0;
    ASSERT_EQ(static_cast<BaseStatement*>(stmt)->getStmtAttr(SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_ERROR);
  }
  void TearDown() override {
    // The statement has to go before the base class frees the connection, which would take the
    // statement with it and leave stmt dangling.
    EXPECT_EQ(drvFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    REntry::TearDown();
  }
  SQLHANDLE stmt = SQL_NULL_HANDLE;
};

TEST_F(REntryDiag, RecordNumbersOutsideTheListAreRefusedOrEmpty) {
  // Records count from 1: zero and negative numbers are errors, numbers past the list mean no
  // data. -32768 and 32767 are the ends of SQLSMALLINT's range.
  struct Case {
    SQLSMALLINT record;
    SQLRETURN rec;
  };
  for (const Case& c : {Case{0, SQL_ERROR}, Case{-1, SQL_ERROR}, Case{-32768, SQL_ERROR}, Case{2, SQL_NO_DATA},
                        Case{32767, SQL_NO_DATA}}) {
    // Marks in every output; a call that returns no record must leave them all as they are.
    SQLWCHAR state[6] = {u'x', u'x', u'x', u'x', u'x', u'x'};
    SQLINTEGER native = -5;
    SQLWCHAR text[16] = {u'q'};
    SQLSMALLINT length = -3;
    EXPECT_EQ(drvGetDiagRec(SQL_HANDLE_STMT, stmt, c.record, state, &native, text, 16, &length), c.rec) << c.record;
    EXPECT_EQ(state[0], u'x') << c.record;
    EXPECT_EQ(native, -5) << c.record;
    EXPECT_EQ(text[0], u'q') << c.record;
    EXPECT_EQ(length, -3) << c.record;
  }
}

TEST_F(REntryDiag, TheMessageIsCutToTheBufferAndNeverPastIt) {
  SQLSMALLINT full = 0;
  // Without a text buffer the call only reports the message's length, not counting the terminator,
  // and this is no truncation.
  ASSERT_EQ(drvGetDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, nullptr, 0, &full), SQL_SUCCESS);
  ASSERT_GT(full, 10);
  // If full were 60, a room of 60 would take 59 characters and the terminator and report
  // truncation, and 61 would be the first to hold everything. A room of 0 counts as truncated too,
  // because a buffer was passed.
  for (SQLSMALLINT room : {SQLSMALLINT{0}, SQLSMALLINT{1}, SQLSMALLINT{2}, SQLSMALLINT(full), SQLSMALLINT(full + 1)}) {
    // The array has to stay larger than full + 1, the largest room tried, so that there are marked
    // units left behind the buffer to check.
    SQLWCHAR text[600];
    for (SQLWCHAR& unit : text) unit = 0x7777;
    SQLSMALLINT length = 0;
    SQLWCHAR state[6] = {};
    const SQLRETURN rc = drvGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, nullptr, text, room, &length);
    EXPECT_EQ(rc, room > full ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << room;
    EXPECT_EQ(length, full) << room;
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(state), 5), u"HYC00") << room;
    if (room > 0) {
      // The terminator sits in the last unit of a buffer that is too small, or right behind the
      // message if it fits: index 59 for room 60, index 60 for room 61 with a message of 60.
      EXPECT_EQ(text[std::min<int>(room - 1, full)], 0) << room;
    }
    for (int i = room; i < 600; ++i) ASSERT_EQ(text[i], 0x7777) << room << " " << i;
  }
  // A negative length is an error only when there is a buffer it would describe.
  EXPECT_EQ(drvGetDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, nullptr, -1, &full), SQL_SUCCESS);
  SQLWCHAR text[4];
  EXPECT_EQ(drvGetDiagRec(SQL_HANDLE_STMT, stmt, 1, nullptr, nullptr, text, -1, &full), SQL_ERROR);
}

}  // namespace

namespace {

TEST_F(REntry, AConnectionIsFreedWithItsStatementsAndTheDescriptorTheyUse) {
  SQLHANDLE other = SQL_NULL_HANDLE;
  SQLHANDLE s1 = SQL_NULL_HANDLE;
  SQLHANDLE s2 = SQL_NULL_HANDLE;
  SQLHANDLE desc = SQL_NULL_HANDLE;
  // A second connection, so that the fixture's own one is left for TearDown.
  ASSERT_EQ(drvAllocHandle(SQL_HANDLE_DBC, env, &other), SQL_SUCCESS);
  ASSERT_EQ(drvAllocHandle(SQL_HANDLE_STMT, other, &s1), SQL_SUCCESS);
  ASSERT_EQ(drvAllocHandle(SQL_HANDLE_STMT, other, &s2), SQL_SUCCESS);
  ASSERT_EQ(drvAllocHandle(SQL_HANDLE_DESC, other, &desc), SQL_SUCCESS);
  // One descriptor serves two statements in different roles, so freeing the connection has to undo
  // both uses and still free the descriptor only once.
  ASSERT_EQ(static_cast<BaseStatement*>(s1)->setStmtAttr(SQL_ATTR_APP_ROW_DESC, desc, SQL_IS_POINTER), SQL_SUCCESS);
  ASSERT_EQ(static_cast<BaseStatement*>(s2)->setStmtAttr(SQL_ATTR_APP_PARAM_DESC, desc, SQL_IS_POINTER), SQL_SUCCESS);
  EXPECT_EQ(env->connectionCount(), 2u);
  // s1, s2 and desc go with their connection and must not be used or freed after this.
  EXPECT_EQ(drvFreeHandle(SQL_HANDLE_DBC, other), SQL_SUCCESS);
  EXPECT_EQ(env->connectionCount(), 1u);
}

}  // namespace

namespace {

// Releasing handles with allocation failures injected at every step: the handle goes all the
// same, and nothing is left behind (the leak checker of the sanitizer tree sees the rest).
TEST(REntryFree, EveryFailedStepOfAReleaseStillReleases) {
  BaseEnv* env = nullptr;
  ASSERT_EQ(BaseEnv::allocate(&env), SQL_SUCCESS);
  bool finished = false;
  // Round n lets the nth allocation fail, until a round passes in which none did; 400 only keeps
  // the loop from running on for ever.
  for (int n = 1; n <= 400 && !finished; ++n) {
    SQLHANDLE dbc = SQL_NULL_HANDLE;
    SQLHANDLE stmt = SQL_NULL_HANDLE;
    SQLHANDLE desc = SQL_NULL_HANDLE;
    ASSERT_EQ(drvAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(drvAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(drvAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    auto* connection = static_cast<BaseConnection*>(dbc);
    SQLRETURN stmtRc;
    SQLRETURN descRc;
    SQLRETURN dbcRc;
    {
      // The three releases share one count, so a growing n moves the failure from the statement on
      // to the descriptor and the connection.
      crvtest::FailNth fail(n);
      stmtRc = drvFreeHandle(SQL_HANDLE_STMT, stmt);
      descRc = drvFreeHandle(SQL_HANDLE_DESC, desc);
      dbcRc = drvFreeHandle(SQL_HANDLE_DBC, dbc);
      finished = !crvtest::FailNth::Fired();
    }
    EXPECT_EQ(stmtRc, SQL_SUCCESS) << n;
    EXPECT_EQ(descRc, SQL_SUCCESS) << n;
    EXPECT_EQ(dbcRc, SQL_SUCCESS) << n;
    EXPECT_EQ(env->connectionCount(), 0u) << n;
    // Only a connection whose release was refused may still be looked at. It is then freed without
    // injected failures, so that the next round starts from an empty environment.
    if (dbcRc != SQL_SUCCESS) {
      EXPECT_EQ(connection->statements.count, 0u) << n;
      drvFreeHandle(SQL_HANDLE_DBC, dbc);
    }
  }
  // If this is false, the rounds ran out before every allocation had had its turn to fail.
  EXPECT_TRUE(finished);
  delete env;
}

}  // namespace

namespace {

TEST_F(REntry, AFailedStatementOrDescriptorAllocationHandsOutANullHandle) {
  // As ODBC has it for every handle type: whatever the caller's variable held, a failed
  // allocation leaves the null handle there, so that a caller without a Driver Manager never
  // frees what it takes for a handle.
  for (SQLSMALLINT type : {SQLSMALLINT{SQL_HANDLE_STMT}, SQLSMALLINT{SQL_HANDLE_DESC}}) {
    SQLHANDLE out = reinterpret_cast<SQLHANDLE>(0x1);
    SQLRETURN rc;
    {
      crvtest::FailNth fail(1);
      rc = drvAllocHandle(type, dbc, &out);
      // Makes sure that the call did meet the failure; otherwise the checks below would say
      // nothing about a failed allocation.
      ASSERT_TRUE(crvtest::FailNth::Fired()) << type;
    }
    EXPECT_EQ(rc, SQL_ERROR) << type;
    EXPECT_EQ(out, nullptr) << type;
  }
}

}  // namespace
