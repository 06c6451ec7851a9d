// The client core's statement verbs against a real crvtestsrv on a temporary SQLite database:
// CREATE TABLE, INSERT with parameters and an array of parameter sets (row counts), a
// parameterised SELECT fetched by kinds 1, 2 and 3 across several blocks, a 70,000-byte value
// sent by PartialBind and read back by PartialFetch, a syntax error as a diagnostic, Commit and
// Rollback seen from another database connection, a cancelled slow statement, and two
// connections querying on two threads at once.  The session is opened with the session manager
// as in core_lifecycle_test.cpp (the core's own connect is another module's).
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "VOCV/voattrl.h"
#include "core_session_fixture.h"
#include "vobb/bufmgr.h"
#include "vonet/sesmgr.h"
#include "voccore/cccntxt.h"
#include "voccore/ccutil.h"
#include "voccore/ccvardef.h"
#include "voccore/ktapi.h"

namespace {

constexpr uint16_t kInt32 = 3, kText = 4;
// Room of one character value of declared length 20: the core keeps four bytes a character for
// the UTF-8 client side, so array elements lie that far apart.
constexpr size_t kTextRoom = 20 * 4;

class CoreSqlTest : public crvtest::CoreSessionTest {
 protected:
  CoreSqlTest() : CoreSessionTest("main") {}
  // A connection, its logon and a cursor on it.
  bool open(uint16_t& connection, uint16_t& logon, uint16_t& cursor) {
    connection = connect();
    if (connection == 0) return false;
    VORN_AttrList* list = nullptr;
    EXPECT_EQ(VORN_AttrList_Create(&list), 0);
    VORN_AttrList_AddString(&list, 3000, "alice");
    VORN_AttrList_AddString(&list, 3001, "secret");
    VORN_AttrList_AddString(&list, 36, "main");
    int32_t rc = KTLogon(connection, list, &logon);
    VORN_AttrList_Destroy(list);
    return rc == 0 && KTOpen(logon, "C", &cursor) == 0;
  }
  static std::string diagnostic(uint16_t handle, uint16_t type) {
    CCCNTXT_DiagRecord record{};
    if (KTGetDiagnostic(handle, type, 1, &record, nullptr) != 0) return {};
    return record.text;
  }
  static int32_t execDirect(uint16_t cursor, const char* sql) {
    int32_t rows = -5;
    int16_t s1 = 0, s2 = 0;
    int32_t rc = KTExecDirect(cursor, sql, "", &rows, &s1, &s2, 0);
    return rc == 0 ? rows : -100 - rc;
  }
  // What another connection to the database sees.
  int64_t scalar(const std::string& sql) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(dir_.file("main.db").c_str(), &db), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    int64_t value = -1;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
      value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return value;
  }

};

TEST_F(CoreSqlTest, StatementsFetchesAndLongValuesAgainstTheServer) {
  uint16_t c = 0, logon = 0, cursor = 0;
  ASSERT_TRUE(open(c, logon, cursor)) << diagnostic(c, 1);
  ASSERT_EQ(execDirect(cursor, "CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20), body TEXT)"), 0)
      << diagnostic(cursor, 3);

  // INSERT with parameters, one execution per row: each counts one row.
  int32_t id = 0, idLength = 4, idIndicator = 0;
  char name[kTextRoom];
  int32_t nameLength = 0, nameIndicator = 0;
  CL_VarDef params[2] = {
      {0, 1, 2, kInt32, 4, nullptr, &id, &idLength, &idIndicator, 0, 0, 0, nullptr},
      {0, 2, 2, kText, 20, nullptr, name, &nameLength, &nameIndicator, 0, 0, 0, nullptr},
  };
  ASSERT_EQ(KTAssociate(cursor, "INSERT INTO t(id, name) VALUES(?, ?)"), 0);
  ASSERT_EQ(KTExtendedDefine(cursor, 2, params), 0) << diagnostic(cursor, 3);
  for (id = 1; id <= 3; ++id) {
    nameLength = std::snprintf(name, sizeof name, "name%d", id);
    int32_t rows = -5;
    int16_t s1 = 0, s2 = 0;
    ASSERT_EQ(KTExec(cursor, "", &rows, &s1, &s2, 0), 0) << diagnostic(cursor, 3);
    EXPECT_EQ(rows, 1);
  }

  // The rest as arrays of parameter sets, each as large as one request carries: one count a set.
  constexpr int kSets = 1000;
  std::vector<int32_t> ids(kSets), idLengths(kSets, 4), idIndicators(kSets, 0);
  std::vector<char> names(size_t(kSets) * kTextRoom);
  std::vector<int32_t> nameLengths(kSets), nameIndicators(kSets, 0);
  ASSERT_EQ(KTFreeVariables(cursor, 2), 0);
  CL_VarDef arrays[2] = {
      {0, 1, 2, kInt32, 4, nullptr, ids.data(), idLengths.data(), idIndicators.data(), 0, 0, 0, nullptr},
      {0, 2, 2, kText, 20, nullptr, names.data(), nameLengths.data(), nameIndicators.data(), 0, 0, 0, nullptr},
  };
  ASSERT_EQ(KTExtendedDefine(cursor, 2, arrays), 0) << diagnostic(cursor, 3);
  for (int first = 4; first <= 5000; first += kSets) {
    const int sets = first + kSets - 1 <= 5000 ? kSets : 5000 - first + 1;
    for (int i = 0; i < sets; ++i) {
      ids[size_t(i)] = first + i;
      nameLengths[size_t(i)] = std::snprintf(&names[size_t(i) * kTextRoom], 20, "name%d", first + i);
    }
    std::vector<int32_t> perSet(size_t(sets), -7);
    int32_t total = -5, counts = -5;
    ASSERT_EQ(KTExecArray(cursor, sets, &total, perSet.data(), &counts), 0) << diagnostic(cursor, 3);
    EXPECT_EQ(total, sets);
    EXPECT_EQ(counts, sets);
    EXPECT_EQ(perSet.front(), 1);
    EXPECT_EQ(perSet.back(), 1);
  }

  // Nothing is visible outside before the Commit; everything after it.
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name = 't'"), 0);
  ASSERT_EQ(KTCommit(logon), 0) << diagnostic(logon, 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), 5000);

  // The parameterised SELECT, kind 2 into bound buffers: one row a call over several blocks.
  ASSERT_EQ(KTFreeVariables(cursor, 0), 0);
  int32_t low = 10, lowLength = 4, lowIndicator = 0;
  int32_t outId = 0, outIdLength = 0, outIdIndicator = 0;
  char outName[kTextRoom];
  int32_t outNameLength = 0, outNameIndicator = 0;
  CL_VarDef select[3] = {
      {0, 1, 2, kInt32, 4, nullptr, &low, &lowLength, &lowIndicator, 0, 0, 0, nullptr},
      {0, 1, 1, kInt32, 4, nullptr, &outId, &outIdLength, &outIdIndicator, 0, 0, 0, nullptr},
      {0, 2, 1, kText, 20, nullptr, outName, &outNameLength, &outNameIndicator, 0, 0, 0, nullptr},
  };
  ASSERT_EQ(KTAssociate(cursor, "SELECT id, name FROM t WHERE id > ? ORDER BY id"), 0);
  ASSERT_EQ(KTExtendedDefine(cursor, 3, select), 0) << diagnostic(cursor, 3);
  int32_t rows = -5;
  int16_t s1 = 0, s2 = 0;
  ASSERT_EQ(KTExec(cursor, "", &rows, &s1, &s2, 0), 0) << diagnostic(cursor, 3);
  int fetched = 0;
  bool inOrder = true;
  for (int i = 0; i < 6000; ++i) {
    int32_t got = -1;
    ASSERT_EQ(KTFetch(cursor, 2, &got), 0) << diagnostic(cursor, 3);
    if (got == 0) break;
    ++fetched;
    const std::string expected = "name" + std::to_string(10 + fetched);
    const bool same = outId == 10 + fetched && std::string(outName, size_t(outNameLength)) == expected;
    if (!same && inOrder)
      ADD_FAILURE() << "row " << fetched << ": " << outId << " '" << std::string(outName, size_t(outNameLength))
                    << "' (" << outNameLength << ")";
    inOrder = inOrder && same;
  }
  EXPECT_EQ(fetched, 4990);
  EXPECT_TRUE(inOrder);

  // Kind 3: exactly one row, with another parameter value.
  low = 4998;
  ASSERT_EQ(KTExec(cursor, "", &rows, &s1, &s2, 0), 0) << diagnostic(cursor, 3);
  int32_t one = -1;
  ASSERT_EQ(KTFetch(cursor, 3, &one), 0) << diagnostic(cursor, 3);
  EXPECT_EQ(one, 1);
  EXPECT_EQ(outId, 4999);

  // Kind 1 on a cursor of its own with buffers the core owns: every row in one call.
  uint16_t all = 0;
  ASSERT_EQ(KTOpen(logon, "D", &all), 0);
  CL_VarDef owned[2] = {
      {0, 1, 2, kInt32, 4, nullptr, &low, &lowLength, &lowIndicator, 0, 0, 0, nullptr},
      {0, 1, 1, kInt32, 4, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, nullptr},
  };
  low = 10;
  ASSERT_EQ(KTAssociate(all, "SELECT id FROM t WHERE id > ? ORDER BY id"), 0);
  ASSERT_EQ(KTExtendedDefine(all, 2, owned), 0) << diagnostic(all, 3);
  ASSERT_EQ(KTExec(all, "", &rows, &s1, &s2, 0), 0) << diagnostic(all, 3);
  int32_t everything = -1;
  ASSERT_EQ(KTFetch(all, 1, &everything), 0) << diagnostic(all, 3);
  EXPECT_EQ(everything, 4990);
  CL_VarDefOut out{};
  out.kind = 1;
  ASSERT_EQ(KTGetVarDef(all, &out, owned[1].number), 0) << diagnostic(all, 3);
  ASSERT_NE(out.data, nullptr);
  EXPECT_EQ(static_cast<const int32_t*>(out.data)[0], 11);
  EXPECT_EQ(static_cast<const int32_t*>(out.data)[4989], 5000);
  EXPECT_EQ(KTClose(all), 0);

  // A 70,000-byte value sent by PartialBind (in pieces of the message size less 100) ...
  std::string value(70000, ' ');
  for (size_t i = 0; i < value.size(); ++i) value[i] = char('a' + i % 26);
  ASSERT_EQ(KTFreeVariables(cursor, 0), 0);
  ASSERT_EQ(KTAssociate(cursor, "UPDATE t SET body = ? WHERE id = 1"), 0);
  ASSERT_EQ(KTPartialBind(cursor, 1, kText, 0, 0, "", value.data(), uint32_t(value.size()), 0, nullptr, nullptr), 0)
      << diagnostic(cursor, 3);
  ASSERT_EQ(KTExec(cursor, "", &rows, &s1, &s2, 0), 0) << diagnostic(cursor, 3);
  EXPECT_EQ(rows, 1);
  // ... and read back by PartialFetch.
  ASSERT_EQ(KTExecDirect(cursor, "SELECT body FROM t WHERE id = 1", "", &rows, &s1, &s2, 0), 0) << diagnostic(cursor, 3);
  ASSERT_EQ(KTFetch(cursor, 3, &one), 0) << diagnostic(cursor, 3);
  ASSERT_EQ(one, 1);
  std::string back;
  std::vector<char> piece(32000);
  int32_t remaining = -3;
  for (int i = 0; i < 20 && remaining != 0; ++i) {
    int32_t returned = 0;
    ASSERT_EQ(KTPartialFetch(cursor, 1, kText, uint32_t(piece.size()), "", piece.data(), &returned, &remaining, i > 0,
                             nullptr, nullptr),
              0)
        << diagnostic(cursor, 3);
    back.append(piece.data(), size_t(returned));
  }
  EXPECT_EQ(remaining, 0);
  EXPECT_EQ(back, value);

  // A syntax error comes back as the server's diagnostic.
  EXPECT_EQ(KTExecDirect(cursor, "SELEC 1", "", &rows, &s1, &s2, 0), 2);
  EXPECT_NE(diagnostic(cursor, 3).find("[42000]"), std::string::npos) << diagnostic(cursor, 3);

  // Rollback undoes, as another connection sees.
  ASSERT_EQ(KTCommit(logon), 0) << diagnostic(logon, 2);
  EXPECT_EQ(execDirect(cursor, "DELETE FROM t WHERE id > 100"), 4900);
  ASSERT_EQ(KTRollback(logon), 0) << diagnostic(logon, 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), 5000);
  EXPECT_EQ(scalar("SELECT length(body) FROM t WHERE id = 1"), 70000);

  EXPECT_EQ(KTClose(cursor), 0);
  EXPECT_EQ(KTLogoff(logon), 0);
  EXPECT_EQ(KTDisconnect(c), 0);
}

TEST_F(CoreSqlTest, ACancelStopsASlowStatement) {
  uint16_t c = 0, logon = 0, cursor = 0;
  ASSERT_TRUE(open(c, logon, cursor)) << diagnostic(c, 1);
  std::atomic<bool> replied{false};
  std::thread canceller([&] {
    // Repeated until the statement has answered: a cancel that comes before the request reaches
    // the server still stops it, one that comes between two requests does nothing.
    for (int attempt = 0; attempt < 50 && !replied; ++attempt) {
      KTCancel(c);
      for (int i = 0; i < 20 && !replied; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  int32_t rows = -5;
  int16_t s1 = 0, s2 = 0;
  const int32_t rc = KTExecDirect(
      cursor, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) SELECT count(*) FROM c",
      "", &rows, &s1, &s2, 0);
  replied = true;
  canceller.join();
  EXPECT_EQ(rc, 2);
  EXPECT_NE(diagnostic(cursor, 3).find("[HY008]"), std::string::npos) << diagnostic(cursor, 3);
  // The connection goes on.
  EXPECT_EQ(execDirect(cursor, "CREATE TABLE after(x)"), 0) << diagnostic(cursor, 3);
  EXPECT_EQ(KTLogoff(logon), 0);
  EXPECT_EQ(KTDisconnect(c), 0);
}

// Two connections on two threads run queries at once (the core lock is released around every
// network wait, and the server serves each session on its own thread).  Run under
// ThreadSanitizer too.
TEST_F(CoreSqlTest, TwoConnectionsQueryOnTwoThreads) {
  {
    uint16_t c = 0, logon = 0, cursor = 0;
    ASSERT_TRUE(open(c, logon, cursor));
    ASSERT_EQ(execDirect(cursor, "CREATE TABLE s(id INTEGER)"), 0);
    ASSERT_EQ(execDirect(cursor, "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000) "
                                 "INSERT INTO s SELECT x FROM c"),
              3000);
    ASSERT_EQ(KTCommit(logon), 0);
    EXPECT_EQ(KTLogoff(logon), 0);
    EXPECT_EQ(KTDisconnect(c), 0);
  }
  std::string failures[2];
  int64_t sums[2] = {0, 0};
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] {
      uint16_t c = 0, logon = 0, cursor = 0;
      if (!open(c, logon, cursor)) {
        failures[t] = "open";
        return;
      }
      int32_t id = 0, length = 0, indicator = 0;
      CL_VarDef column{0, 1, 1, kInt32, 4, nullptr, &id, &length, &indicator, 0, 0, 0, nullptr};
      if (KTExtendedDefine(cursor, 1, &column) != 0) failures[t] = "define";
      for (int round = 0; round < 3 && failures[t].empty(); ++round) {
        int32_t rows = 0;
        int16_t s1 = 0, s2 = 0;
        if (KTExecDirect(cursor, "SELECT id FROM s", "", &rows, &s1, &s2, 0) != 0) {
          failures[t] = "exec: " + diagnostic(cursor, 3);
          break;
        }
        for (int i = 0; i < 4000; ++i) {
          int32_t got = 0;
          if (KTFetch(cursor, 2, &got) != 0) {
            failures[t] = "fetch: " + diagnostic(cursor, 3);
            break;
          }
          if (got == 0) break;
          sums[t] += id;
        }
      }
      KTLogoff(logon);
      KTDisconnect(c);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(sums[t], 3 * (3000 * 3001 / 2)) << "thread " << t;
  }
}

}  // namespace
