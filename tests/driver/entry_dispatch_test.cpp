// The driver library's entry points called directly, as a Driver Manager would, for the handle
// cases the Driver Manager would otherwise catch first.  No server: nothing here connects.
#include <gtest/gtest.h>
#include <odbcinst.h>

#include <clocale>
#include <cstring>
#include <string>
#include <vector>

#include "driver/entry_library.h"
#include "driver/xa.h"
#include "framework/baseconn.h"
#include "framework/baseenv.h"

namespace {

using crvtest::DriverLibrary;
using crvtest::firstState;

// Calls the driver's exported functions directly, with no server behind them, and checks return
// codes, diagnostics and handle lifetimes. The fixture builds an environment, a connection and a
// statement through the shared DriverLibrary before a test body runs, and releases whatever is
// still set afterwards. Many bodies provoke a known failure and read it back through the
// diagnostic functions; others cast a handle to BaseEnv or BaseConnection to look at the driver's
// own counts. The derived fixture changes only the ODBC version that the environment declares. The
// locale test at the end uses no fixture, because it has to choose its locale before the library
// starts.
class EntryDispatch : public ::testing::Test {
 protected:
  // A failed ASSERT returns at once and leaves the later handles null; googletest then skips the
  // test body but still runs TearDown, which frees only what was made.
  void SetUp() override {
    ASSERT_TRUE(d.ready()) << d.error;
    ASSERT_EQ(d.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
    // The version has to be declared before a connection is allocated on the environment. Its
    // value travels in the pointer argument itself, not behind it.
    ASSERT_EQ(d.setEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(odbcVersion()), 0), SQL_SUCCESS);
    ASSERT_EQ(d.allocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_NE(dbc, nullptr);
    ASSERT_EQ(d.allocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_NE(stmt, nullptr);
  }
  // Children go before their parents: statement, connection, environment. A test whose statement
  // has already ended must set stmt to null, or it would be freed a second time here.
  void TearDown() override {
    if (stmt != nullptr) {
      EXPECT_EQ(d.freeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    }
    if (dbc != nullptr) {
      EXPECT_EQ(d.freeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    }
    if (env != nullptr) {
      EXPECT_EQ(d.freeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    }
  }
  // SetUp calls this rather than a constructor, so the override of a derived fixture is already in
  // effect.
  virtual SQLULEN odbcVersion() const { return SQL_OV_ODBC3; }

  // A statement with one HYC00 record (a query timeout, which no server here honours).
  void raiseHyc00() {
    SQLULEN timeout = 0;
    // The ASSERT leaves only this helper, not the calling test, which then carries on to its own
    // checks.
    ASSERT_EQ(d.getStmtAttrW(stmt, SQL_ATTR_QUERY_TIMEOUT, &timeout, 0, nullptr), SQL_ERROR);
  }

  DriverLibrary& d = DriverLibrary::get();
  SQLHANDLE env = SQL_NULL_HANDLE;
  SQLHANDLE dbc = SQL_NULL_HANDLE;
  SQLHANDLE stmt = SQL_NULL_HANDLE;
};

// The same handles under an ODBC 2 environment, for which the driver hands out the older
// SQLSTATEs, such as S1C00 in place of HYC00.
class EntryDispatchOdbc2 : public EntryDispatch {
 protected:
  SQLULEN odbcVersion() const override { return SQL_OV_ODBC2; }
};

TEST_F(EntryDispatch, AllocHandleOfAnUnknownTypeFailsAndLeavesTheOutputAlone) {
  // The ODBC handle types run from 1 (environment) to 4 (descriptor), so 0 and 5 lie just outside
  // either end.
  for (SQLSMALLINT type : {SQLSMALLINT{0}, SQLSMALLINT{5}, SQLSMALLINT{-1}}) {
    // A marker that is compared but never dereferenced. An entry that set the output to null on
    // failure would show up in the second check.
    SQLHANDLE out = reinterpret_cast<SQLHANDLE>(0x1234);
    EXPECT_EQ(d.allocHandle(type, env, &out), SQL_ERROR) << type;
    EXPECT_EQ(out, reinterpret_cast<SQLHANDLE>(0x1234)) << type;
  }
}

TEST_F(EntryDispatch, FreeHandleAndDiagnosticsOfAnUnknownTypeFail) {
  // The statement handle is a live one, so only the type is wrong. The refused call must leave it
  // allocated, since TearDown frees it and expects success.
  EXPECT_EQ(d.freeHandle(5, stmt), SQL_ERROR);
  SQLWCHAR state[6];
  SQLWCHAR text[64];
  SQLINTEGER native = 0;
  SQLSMALLINT length = 0;
  // The answer for a bad type is SQL_ERROR, neither SQL_INVALID_HANDLE nor SQL_NO_DATA.
  EXPECT_EQ(d.getDiagRecW(0, stmt, 1, state, &native, text, 64, &length), SQL_ERROR);
  EXPECT_EQ(d.getDiagFieldW(5, stmt, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &length), SQL_ERROR);
}

TEST_F(EntryDispatch, EndTranOfAStatementOrDescriptorTypeSucceedsAndDoesNothing) {
  // Puts a record on the statement first, so that an SQLEndTran which cleared or replaced its
  // diagnostics would be noticed at the end.
  raiseHyc00();
  EXPECT_EQ(d.endTran(SQL_HANDLE_STMT, stmt, SQL_COMMIT), SQL_SUCCESS);
  // The statement handle is passed under the descriptor type, and the call still succeeds.
  EXPECT_EQ(d.endTran(SQL_HANDLE_DESC, stmt, SQL_ROLLBACK), SQL_SUCCESS);
  // The statement's diagnostics are those of its last call still.
  EXPECT_EQ(firstState(d, SQL_HANDLE_STMT, stmt), "HYC00");
}

TEST_F(EntryDispatch, EndTranOfTheEnvironmentAndOfAnIdleConnectionSucceed) {
  // The environment's one connection was never connected, so there is no transaction to end, and
  // that counts as success.
  EXPECT_EQ(d.endTran(SQL_HANDLE_ENV, env, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(d.endTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_SUCCESS);
}

// Without a server a catalog call fails with a diagnostic of its own (never a made-up result);
// the positioned functions find nothing to act on and say so.
TEST_F(EntryDispatch, CatalogFunctionsFailWithoutAServerAndPositionedOnesFindNothingToActOn) {
  // Pairs an exported name with a lambda that captures nothing and so converts to a plain function
  // pointer. This lets one loop drive functions of different signatures; the name also serves for
  // the symbol check and for choosing the expected diagnostic.
  struct Case {
    const char* name;
    SQLRETURN (*call)(DriverLibrary&, SQLHSTMT);
  };
  using N = SQLWCHAR*;
  const Case cases[] = {
      {"SQLTablesW", [](DriverLibrary& l, SQLHSTMT s) { return l.tablesW(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0); }},
      {"SQLColumnsW",
       [](DriverLibrary& l, SQLHSTMT s) {
         // An entry without a member in DriverLibrary is looked up by name and cast. Nothing
         // checks the cast, so the parameter list must match the ODBC prototype exactly.
         auto f = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, N, SQLSMALLINT, N, SQLSMALLINT, N, SQLSMALLINT, N,
                                                 SQLSMALLINT)>(l.symbol("SQLColumnsW"));
         // Null names with length 0 leave the catalog, schema, table and column arguments
         // unspecified.
         return f(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"SQLColumnPrivilegesW",
       [](DriverLibrary& l, SQLHSTMT s) {
         auto f = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, N, SQLSMALLINT, N, SQLSMALLINT, N, SQLSMALLINT, N,
                                                 SQLSMALLINT)>(l.symbol("SQLColumnPrivilegesW"));
         return f(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"SQLProcedureColumnsW",
       [](DriverLibrary& l, SQLHSTMT s) {
         auto f = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, N, SQLSMALLINT, N, SQLSMALLINT, N, SQLSMALLINT, N,
                                                 SQLSMALLINT)>(l.symbol("SQLProcedureColumnsW"));
         return f(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"SQLPrimaryKeysW",
       [](DriverLibrary& l, SQLHSTMT s) {
         auto f = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, N, SQLSMALLINT, N, SQLSMALLINT, N, SQLSMALLINT)>(
             l.symbol("SQLPrimaryKeysW"));
         return f(s, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"SQLProceduresW",
       [](DriverLibrary& l, SQLHSTMT s) {
         auto f = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, N, SQLSMALLINT, N, SQLSMALLINT, N, SQLSMALLINT)>(
             l.symbol("SQLProceduresW"));
         return f(s, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"SQLTablePrivilegesW",
       [](DriverLibrary& l, SQLHSTMT s) {
         auto f = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, N, SQLSMALLINT, N, SQLSMALLINT, N, SQLSMALLINT)>(
             l.symbol("SQLTablePrivilegesW"));
         return f(s, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"SQLStatisticsW",
       [](DriverLibrary& l, SQLHSTMT s) {
         auto f = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, N, SQLSMALLINT, N, SQLSMALLINT, N, SQLSMALLINT,
                                                 SQLUSMALLINT, SQLUSMALLINT)>(l.symbol("SQLStatisticsW"));
         return f(s, nullptr, 0, nullptr, 0, nullptr, 0, SQL_INDEX_ALL, SQL_QUICK);
       }},
      {"SQLSpecialColumnsW",
       [](DriverLibrary& l, SQLHSTMT s) {
         // Here the identifier type comes ahead of the names, and scope and nullability follow
         // them.
         auto f = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, SQLUSMALLINT, N, SQLSMALLINT, N, SQLSMALLINT, N,
                                                 SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT)>(
             l.symbol("SQLSpecialColumnsW"));
         return f(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, nullptr, 0, SQL_SCOPE_SESSION, SQL_NULLABLE);
       }},
      {"SQLForeignKeysW",
       [](DriverLibrary& l, SQLHSTMT s) {
         auto f = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, N, SQLSMALLINT, N, SQLSMALLINT, N, SQLSMALLINT, N,
                                                 SQLSMALLINT, N, SQLSMALLINT, N, SQLSMALLINT)>(
             l.symbol("SQLForeignKeysW"));
         // Six name and length pairs: three for the primary key table, then three for the foreign
         // key table.
         return f(s, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0);
       }},
      {"SQLGetTypeInfoW",
       [](DriverLibrary& l, SQLHSTMT s) {
         auto f = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, SQLSMALLINT)>(l.symbol("SQLGetTypeInfoW"));
         return f(s, SQL_ALL_TYPES);
       }},
      {"SQLSetPos",
       [](DriverLibrary& l, SQLHSTMT s) {
         auto f = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT)>(
             l.symbol("SQLSetPos"));
         // Row 1 is a plausible row number, so the missing cursor is what the call has to report.
         return f(s, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE);
       }},
      {"SQLBulkOperations",
       [](DriverLibrary& l, SQLHSTMT s) {
         auto f = reinterpret_cast<SQLRETURN (*)(SQLHSTMT, SQLSMALLINT)>(l.symbol("SQLBulkOperations"));
         return f(s, SQL_ADD);
       }},
  };
  for (const Case& c : cases) {
    // The lambdas call the looked-up address without testing it, so a missing export must stop the
    // test here.
    ASSERT_NE(d.symbol(c.name), nullptr) << c.name;
    EXPECT_EQ(c.call(d, stmt), SQL_ERROR) << c.name;
    // Cleared in each round, so that the state and text of the previous function cannot satisfy
    // the checks for this one.
    SQLWCHAR state[6] = {};
    SQLINTEGER native = -1;
    SQLWCHAR text[512] = {};
    SQLSMALLINT length = 0;
    // A failure must come with at least one record, whichever function was called.
    ASSERT_EQ(d.getDiagRecW(SQL_HANDLE_STMT, stmt, 1, state, &native, text, 512, &length), SQL_SUCCESS) << c.name;
    const bool positioned = std::strcmp(c.name, "SQLSetPos") == 0 || std::strcmp(c.name, "SQLBulkOperations") == 0;
    // For the catalog functions, failing with a record is enough; the state and text are pinned
    // down just for the two positioned ones.
    if (!positioned) continue;
    // SQLSetPos finds no cursor; SQLBulkOperations finds no way to add rows on an unconnected
    // statement's cursor type before it looks for one.
    const bool setPos = std::strcmp(c.name, "SQLSetPos") == 0;
    EXPECT_EQ(crvtest::narrow(state, 5), setPos ? "24000" : "HYC00") << c.name;
    // SQLGetDiagRecW reports the length in characters, so it is passed on as it is, unlike the
    // byte count that SQLGetDiagFieldW gives for text.
    EXPECT_NE(crvtest::narrow(text, length).find(setPos ? "Invalid cursor state" : "Optional feature not implemented"),
              std::string::npos)
        << c.name << ": " << crvtest::narrow(text, length);
    // Exactly one record: each call starts from a clean list.
    EXPECT_EQ(d.getDiagRecW(SQL_HANDLE_STMT, stmt, 2, state, &native, text, 512, &length), SQL_NO_DATA) << c.name;
  }
}

TEST_F(EntryDispatch, GetDiagRecWithoutAStateBufferStillGivesTheNativeErrorAndMessage) {
  raiseHyc00();
  // A value the driver would not report, so the 0 expected below must have been written by the
  // call.
  SQLINTEGER native = -77;
  SQLWCHAR text[512] = {};
  SQLSMALLINT length = 0;
  // A null state pointer must not make the call fail or cut short its other outputs.
  ASSERT_EQ(d.getDiagRecW(SQL_HANDLE_STMT, stmt, 1, nullptr, &native, text, 512, &length), SQL_SUCCESS);
  EXPECT_EQ(native, 0);
  EXPECT_GT(length, 0);
  EXPECT_NE(crvtest::narrow(text, length).find("Optional feature not implemented"), std::string::npos);
  // The earlier read did not use up or add to the list: there is one record, so number 2 is past
  // the end.
  EXPECT_EQ(d.getDiagRecW(SQL_HANDLE_STMT, stmt, 2, nullptr, &native, text, 512, &length), SQL_NO_DATA);
}

TEST_F(EntryDispatch, AnOdbc3EnvironmentKeepsTheOdbc3States) {
  raiseHyc00();
  SQLWCHAR state[6] = {};
  SQLSMALLINT length = 0;
  // Reads the state as a field here and as part of the record below, since both ways must give the
  // same form. The buffer length is in bytes and covers five characters and the terminator.
  ASSERT_EQ(d.getDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &length), SQL_SUCCESS);
  EXPECT_EQ(crvtest::narrow(state, 5), "HYC00");
  EXPECT_EQ(firstState(d, SQL_HANDLE_STMT, stmt), "HYC00");
}

TEST_F(EntryDispatchOdbc2, TheSqlstateFieldAndRecordTakeTheOdbc2Form) {
  raiseHyc00();
  SQLWCHAR state[6] = {};
  SQLSMALLINT length = 0;
  // The record was raised as HYC00 and is handed out as S1C00. The field and the record function
  // are checked separately, as either could miss the translation.
  ASSERT_EQ(d.getDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &length), SQL_SUCCESS);
  EXPECT_EQ(crvtest::narrow(state, 5), "S1C00");
  EXPECT_EQ(firstState(d, SQL_HANDLE_STMT, stmt), "S1C00");
}

TEST_F(EntryDispatchOdbc2, OtherFieldsAreNeverRewritten) {
  raiseHyc00();
  SQLWCHAR text[512] = {};
  SQLSMALLINT length = 0;
  ASSERT_EQ(d.getDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_MESSAGE_TEXT, text, sizeof text, &length), SQL_SUCCESS);
  // SQLGetDiagFieldW counts bytes, and a SQLWCHAR takes two: a length of 60 means 30 characters.
  const std::string message = crvtest::narrow(text, length / 2);
  // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(message.rfind("[Halvorsund]", 0), 0u) << message;
  SQLINTEGER native = -1;
  // The native error is an integer field of fixed size, so no buffer length or length output is
  // needed.
  ASSERT_EQ(d.getDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(native, 0);
}

TEST_F(EntryDispatchOdbc2, AStateBufferTooShortForAStateIsNeitherReadNorRewritten) {
  raiseHyc00();
  // The caller grants no room: whatever the buffer held stays, even text that looks like a
  // state the ODBC 2 rewrite would change.
  for (SQLSMALLINT room : {SQLSMALLINT{0}, SQLSMALLINT{sizeof(SQLWCHAR)}, SQLSMALLINT{5 * sizeof(SQLWCHAR)}}) {
    // The first five characters look like an ODBC 3 state, and the 0x7777 values mark the area
    // behind them. A whole state needs 12 bytes with its terminator; the rooms tried are 0, 2 and
    // 10.
    SQLWCHAR buffer[8] = {u'H', u'Y', u'0', u'0', u'7', 0x7777, 0x7777, 0x7777};
    SQLSMALLINT length = 0;
    const SQLRETURN rc = d.getDiagFieldW(SQL_HANDLE_STMT, stmt, 1, SQL_DIAG_SQLSTATE, buffer, room, &length);
    EXPECT_TRUE(rc == SQL_SUCCESS_WITH_INFO || rc == SQL_SUCCESS) << rc;
    const std::string held = crvtest::narrow(buffer, 5);
    // A shortened state may be written when there is some room, so the test does not ask for
    // unchanged content, just that no ODBC 2 prefix appears.
    EXPECT_EQ(held.find("S1"), std::string::npos) << room << ": " << held;
    // The largest room, 10 bytes, ends after element 4, so elements 5 to 7 must keep their marker
    // in every round.
    for (int i = 5; i < 8; ++i) EXPECT_EQ(buffer[i], 0x7777) << room << " " << i;
  }
}

TEST_F(EntryDispatch, CopyDescRunsOnTheTarget) {
  SQLHANDLE a = SQL_NULL_HANDLE;
  SQLHANDLE b = SQL_NULL_HANDLE;
  ASSERT_EQ(d.allocHandle(SQL_HANDLE_DESC, dbc, &a), SQL_SUCCESS);
  ASSERT_EQ(d.allocHandle(SQL_HANDLE_DESC, dbc, &b), SQL_SUCCESS);
  // Setting a field of record 2 on an empty descriptor raises its count to 2, although record 1
  // was never touched.
  ASSERT_EQ(d.setDescFieldW(a, 2, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_SLONG), SQL_IS_SMALLINT),
            SQL_SUCCESS);
  // The source comes first and the target second.
  ASSERT_EQ(d.copyDesc(a, b), SQL_SUCCESS);
  SQLSMALLINT count = -1;
  // Record number 0 is used for header fields such as the count.
  ASSERT_EQ(d.getDescFieldW(b, 0, SQL_DESC_COUNT, &count, SQL_IS_SMALLINT, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  // The other way round b's records land in a: copy an empty descriptor over a.
  SQLHANDLE empty = SQL_NULL_HANDLE;
  ASSERT_EQ(d.allocHandle(SQL_HANDLE_DESC, dbc, &empty), SQL_SUCCESS);
  // A copy replaces the target's records instead of merging with them: the count of a falls from 2
  // to 0.
  ASSERT_EQ(d.copyDesc(empty, a), SQL_SUCCESS);
  ASSERT_EQ(d.getDescFieldW(a, 0, SQL_DESC_COUNT, &count, SQL_IS_SMALLINT, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 0);
  // The earlier copy left b with records of its own, so emptying a does not change it.
  ASSERT_EQ(d.getDescFieldW(b, 0, SQL_DESC_COUNT, &count, SQL_IS_SMALLINT, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  // A copy into a statement's row descriptor fails on the target: the record is the IRD's.
  SQLHANDLE ird = SQL_NULL_HANDLE;
  ASSERT_EQ(d.getStmtAttrW(stmt, SQL_ATTR_IMP_ROW_DESC, &ird, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  // The implementation row descriptor cannot be written by an application. The error is recorded
  // on the target, and the source keeps an empty list.
  EXPECT_EQ(d.copyDesc(b, ird), SQL_ERROR);
  EXPECT_EQ(firstState(d, SQL_HANDLE_DESC, ird), "HY016");
  EXPECT_EQ(firstState(d, SQL_HANDLE_DESC, b), "");
  // The row descriptor is not in this list because it belongs to the statement and goes with it.
  for (SQLHANDLE h : {a, b, empty}) EXPECT_EQ(d.freeHandle(SQL_HANDLE_DESC, h), SQL_SUCCESS);
}

TEST_F(EntryDispatch, FreeingAnImplicitDescriptorFailsAndItStaysUsable) {
  SQLHANDLE ard = SQL_NULL_HANDLE;
  ASSERT_EQ(d.getStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, &ard, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  ASSERT_NE(ard, nullptr);
  EXPECT_EQ(d.freeHandle(SQL_HANDLE_DESC, ard), SQL_ERROR);
  // Writing to the descriptor after the refused free shows that it still works: record 1 takes the
  // count from 0 to 1.
  ASSERT_EQ(d.setDescFieldW(ard, 1, SQL_DESC_TYPE, reinterpret_cast<SQLPOINTER>(SQL_C_CHAR), SQL_IS_SMALLINT),
            SQL_SUCCESS);
  SQLSMALLINT count = -1;
  ASSERT_EQ(d.getDescFieldW(ard, 0, SQL_DESC_COUNT, &count, SQL_IS_SMALLINT, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  SQLHANDLE again = SQL_NULL_HANDLE;
  ASSERT_EQ(d.getStmtAttrW(stmt, SQL_ATTR_APP_ROW_DESC, &again, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  // The statement must go on handing out the same descriptor, not a replacement made after the
  // refused free.
  EXPECT_EQ(again, ard);
}

TEST_F(EntryDispatch, AnExplicitDescriptorIsFreed) {
  SQLHANDLE desc = SQL_NULL_HANDLE;
  ASSERT_EQ(d.allocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
  // The cast relies on a connection handle being the address of its BaseConnection.
  auto* connection = static_cast<BaseConnection*>(dbc);
  // The fixture's statement exists already, so a count of 1 shows that its implicit descriptors
  // are not on this list.
  EXPECT_EQ(connection->descriptors.count, 1u);
  EXPECT_EQ(d.freeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
  EXPECT_EQ(connection->descriptors.count, 0u);
}

TEST_F(EntryDispatch, WorkaroundsShareBitsDoNotKeepAConnectionAlive) {
  SQLHANDLE extra = SQL_NULL_HANDLE;
  ASSERT_EQ(d.allocHandle(SQL_HANDLE_DBC, env, &extra), SQL_SUCCESS);
  auto* environment = static_cast<BaseEnv*>(env);
  // The fixture's own connection and the extra one.
  ASSERT_EQ(environment->connectionCount(), 2u);
  // Sets the flag bits but leaves shareCount alone. The first free must then really remove the
  // connection, taking the count from 2 to 1.
  static_cast<BaseConnection*>(extra)->workarounds |= BaseConnection::kShareBits;
  EXPECT_EQ(d.freeHandle(SQL_HANDLE_DBC, extra), SQL_SUCCESS);
  EXPECT_EQ(environment->connectionCount(), 1u);
}

TEST_F(EntryDispatch, TheShareCountKeepsAConnectionForThatManyFrees) {
  SQLHANDLE shared = SQL_NULL_HANDLE;
  ASSERT_EQ(d.allocHandle(SQL_HANDLE_DBC, env, &shared), SQL_SUCCESS);
  auto* environment = static_cast<BaseEnv*>(env);
  // With a share count of 2 it takes three frees to remove the connection: the first two lower the
  // count to 1 and then 0, and the third destroys it.
  static_cast<BaseConnection*>(shared)->shareCount = 2;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(d.freeHandle(SQL_HANDLE_DBC, shared), SQL_SUCCESS);
    EXPECT_EQ(environment->connectionCount(), 2u) << i;
    // Reading the object after a free is valid here because these two frees keep it alive. After
    // the free that follows the loop it must not be touched.
    EXPECT_EQ(static_cast<BaseConnection*>(shared)->shareCount, static_cast<uint32_t>(1 - i));
  }
  EXPECT_EQ(d.freeHandle(SQL_HANDLE_DBC, shared), SQL_SUCCESS);
  EXPECT_EQ(environment->connectionCount(), 1u);
}

TEST_F(EntryDispatch, AConnectionAndItsStatementsGoTogether) {
  SQLHANDLE other = SQL_NULL_HANDLE;
  SQLHANDLE s1 = SQL_NULL_HANDLE;
  SQLHANDLE s2 = SQL_NULL_HANDLE;
  ASSERT_EQ(d.allocHandle(SQL_HANDLE_DBC, env, &other), SQL_SUCCESS);
  ASSERT_EQ(d.allocHandle(SQL_HANDLE_STMT, other, &s1), SQL_SUCCESS);
  ASSERT_EQ(d.allocHandle(SQL_HANDLE_STMT, other, &s2), SQL_SUCCESS);
  EXPECT_NE(s1, s2);
  EXPECT_EQ(static_cast<BaseConnection*>(other)->statements.count, 2u);
  EXPECT_EQ(d.freeHandle(SQL_HANDLE_STMT, s1), SQL_SUCCESS);
  EXPECT_EQ(static_cast<BaseConnection*>(other)->statements.count, 1u);
  // One statement is still allocated. Freeing the connection takes it along, so s2 is not freed
  // separately and must not be used afterwards.
  EXPECT_EQ(d.freeHandle(SQL_HANDLE_DBC, other), SQL_SUCCESS);
}

TEST_F(EntryDispatch, CancelAndDisconnectReachTheirOwnHandles) {
  auto* connection = static_cast<BaseConnection*>(dbc);
  // SQLCancel of an idle statement reaches the statement: it stays, and so does the connection.
  EXPECT_EQ(d.cancel(stmt), SQL_SUCCESS);
  EXPECT_EQ(connection->statements.count, 1u);
  // SQLDisconnect reaches the connection, which ends its statements.
  const SQLRETURN rc = d.disconnect(dbc);
  // The connection was never opened, so the exact result is left open; what is ruled out is above
  // all SQL_INVALID_HANDLE. The statement count below is the real check.
  EXPECT_TRUE(rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO || rc == SQL_ERROR) << rc;
  EXPECT_EQ(connection->statements.count, 0u);
  // The disconnect has already ended the fixture's statement, so TearDown must not free it again.
  stmt = SQL_NULL_HANDLE;
}

TEST_F(EntryDispatch, SetupAndXaSwitchEntriesFailCleanly) {
  // The window handle is declared as a plain pointer, and the int result is the installer's BOOL,
  // where 0 means failure.
  auto configDsn = reinterpret_cast<int (*)(void*, unsigned short, const char*, const char*)>(d.symbol("ConfigDSN"));
  ASSERT_NE(configDsn, nullptr);
  // A name the installer refuses: nothing is written to the odbc.ini of whoever runs the test.
  EXPECT_EQ(configDsn(nullptr, ODBC_ADD_DSN, "Corvantis", "DSN=[x]\0"), 0);
  // Null driver and attribute strings must also give an ordinary failure.
  EXPECT_EQ(configDsn(nullptr, ODBC_CONFIG_DSN, nullptr, nullptr), 0);
  // The XA switch: one static switch with its ten entries, whatever the flags.
  auto getXaSwitch = reinterpret_cast<int (*)(long, xa_switch_t**)>(d.symbol("GetXaSwitch"));
  ASSERT_NE(getXaSwitch, nullptr);
  xa_switch_t* sw = nullptr;
  ASSERT_EQ(getXaSwitch(0, &sw), 0);
  ASSERT_NE(sw, nullptr);
  xa_switch_t* again = nullptr;
  EXPECT_EQ(getXaSwitch(7, &again), 0);
  // Different flags give the same address, so callers share one switch.
  EXPECT_EQ(again, sw);
  EXPECT_EQ(sw->name[0], '\0');
  EXPECT_EQ(sw->flags, 0);
  EXPECT_EQ(sw->version, 0);
  EXPECT_TRUE(sw->xa_open_entry && sw->xa_close_entry && sw->xa_start_entry && sw->xa_end_entry &&
              sw->xa_rollback_entry && sw->xa_prepare_entry && sw->xa_commit_entry && sw->xa_recover_entry &&
              sw->xa_forget_entry && sw->xa_complete_entry);
  int handle = 0, value = 0;
  // Called without any XA connection, the entry reports a resource manager error.
  EXPECT_EQ(sw->xa_complete_entry(&handle, &value, 1, 0), XAER_RMERR);
  // With nowhere to store the switch, the function must answer with a nonzero code.
  EXPECT_NE(getXaSwitch(0, nullptr), 0);
}

}  // namespace

namespace {

TEST(EntryStartUp, TheLibrarysStartUpLeavesTheApplicationsLocaleAlone) {
  // Run as a process of its own (as ctest runs each test), the allocation below is the library's
  // first and starts it.
  // A locale of the application's own choosing, other than the one a process starts in.
  if (std::setlocale(LC_ALL, "C.UTF-8") == nullptr) GTEST_SKIP() << "no C.UTF-8 locale";
  // Copied into a string because a later setlocale call may overwrite the buffer it returned.
  const std::string expected = std::setlocale(LC_ALL, nullptr);
  // Loading has to come after the locale was chosen, or a change made while the library loads
  // would go unseen.
  DriverLibrary& d = DriverLibrary::get();
  ASSERT_TRUE(d.ready()) << d.error;
  SQLHANDLE env = SQL_NULL_HANDLE;
  ASSERT_EQ(d.allocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  // A null locale argument only queries, so the check itself changes nothing.
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), expected);
  EXPECT_EQ(d.freeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

}  // namespace
