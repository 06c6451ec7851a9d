// The statement verbs of the test server through the dispatcher, in-process, on a scratch
// SQLite database: execution with parameters and row counts, describes, fetch blocks and the
// wire types, long values in pieces both ways, arrays, further results, immediate lists, the
// SQLSTATEs of SQLite's errors, cancel, two sessions on two threads, and hostile requests.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VOCV/voattrl.h"
#include "config.h"
#include "core_dispatch.h"
#include "server_info.h"
#include "sql_types.h"
#include "sql_values.h"
#include "sql_verbs.h"
#include "support/fail_nth.h"
#include "support/scratch_dir.h"
#include "testserver/logon_body.h"
#include "testserver/wire_bytes.h"
#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"

namespace crvtestsrv {
namespace {

using wire::Bytes;
using Items = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

struct Def {
  uint16_t number;
  int16_t type;
  int16_t kind;
  int32_t length = 0;
};

std::vector<uint8_t> defineBody(uint16_t cursor, const std::vector<Def>& defs) {
  Bytes b;
  b.cu(cursor).be32(uint32_t(defs.size()));
  for (const Def& d : defs) b.ci(d.number).ci(d.type).ci(0).ci(d.kind).ci(d.length).str("").ci(0).ci(0);
  return b.b;
}

std::vector<uint8_t> execDirectBody(uint16_t cursor, const std::string& text, const std::vector<uint8_t>& values = {}) {
  return Bytes().cu(cursor).str(text).str("").raw(values).b;
}

// A fetch reply's rows of 32-bit integer and text columns, read by the column types given.
struct Block {
  uint32_t more = 0;
  std::vector<std::vector<std::string>> rows;  // "NULL" for null
};

Block parseBlock(const std::vector<uint8_t>& body, const std::vector<int>& types) {
  wire::Reader r(body);
  Block out;
  uint32_t n = r.be32();
  out.more = r.be32();
  for (uint32_t i = 0; i < n; ++i) {
    std::vector<std::string> row;
    for (int type : types) {
      if (r.ci() < 0) {
        row.push_back("NULL");
        continue;
      }
      if (type == kWireInt32)
        row.push_back(std::to_string(int32_t(r.be32())));
      else
        row.push_back(r.str());
    }
    out.rows.push_back(row);
  }
  EXPECT_EQ(r.be32(), 0u);  // no output parameters
  EXPECT_TRUE(r.done());
  return out;
}

class SqlVerbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CNTXT_CreateRoot(&root_, 1, nullptr), 0);
    ASSERT_EQ(BUFMGR_Create(root_, &buffers_, nullptr), 0);
    ASSERT_EQ(BUFMGR_Start(buffers_, nullptr), 0);
    registerCoreVerbs(registry_);
    registerSqlVerbs(registry_);
    ASSERT_EQ(setDatabaseKey(config_, "main", "path", dir_.file("main.db")), "");
    ASSERT_EQ(setUserKey(config_, "alice", "password", "secret"), "");
    ASSERT_EQ(finishConfig(config_), "");
    session_ = std::make_unique<SessionState>();
    session_->config = &config_;
    logon_ = logOn(*session_);
    cursor_ = openCursor(*session_, logon_);
  }
  void TearDown() override {
    session_.reset();
    BUFMGR_Stop(buffers_, nullptr);
    BUFMGR_Destroy(buffers_, nullptr);
    CNTXT_Exit(root_, 1, nullptr);
  }

  std::vector<uint8_t> logonBody() { return srvtest::logonBody(buffers_, "main"); }

  wire::ChainReply run(SessionState& session, const Items& items) {
    RequestDispatcher dispatcher(registry_, buffers_);
    std::vector<uint8_t> request = wire::chain(9, items);
    std::vector<uint8_t> reply;
    EXPECT_TRUE(dispatcher.dispatch(session, request.data(), request.size(), reply));
    return wire::parseChainReply(reply);
  }
  wire::ChainReply run(const Items& items) { return run(*session_, items); }

  // The body of the last item of a reply that must succeed.
  std::vector<uint8_t> ok(SessionState& session, const Items& items) {
    wire::ChainReply reply = run(session, items);
    EXPECT_EQ(reply.status, 0u) << firstDiagnostic(reply);
    if (reply.items.empty()) return {};
    return reply.items.back().body;
  }
  std::vector<uint8_t> ok(const Items& items) { return ok(*session_, items); }

  static std::string firstDiagnostic(const wire::ChainReply& reply) {
    for (const auto& item : reply.items)
      if (item.verb == kVerbServerDiagnostics) return wire::parseDiagnostics(item.body).at(0).text;
    return "";
  }
  // The diagnostic of a request that must fail.
  std::string failure(const Items& items) {
    wire::ChainReply reply = run(items);
    EXPECT_EQ(reply.status, 2u);
    return firstDiagnostic(reply);
  }

  uint16_t logOn(SessionState& session) {
    std::vector<uint8_t> body = ok(session, {{12, logonBody()}});
    wire::Reader r(body);
    return uint16_t(r.cu());
  }
  uint16_t openCursor(SessionState& session, uint16_t logon) {
    std::vector<uint8_t> body = ok(session, {{16, Bytes().cu(logon).b}});
    wire::Reader r(body);
    return uint16_t(r.cu());
  }

  // kind: the result kind the first status word must name (1 a query, 0 anything else); -1
  // takes either and leaves it in lastResultKind_ for the caller.
  int32_t execRowCount(const std::vector<uint8_t>& body, int32_t kind = -1) {
    wire::Reader r(body);
    int32_t count = r.ci();
    // Status word 1: the result kind (1 a result set, 0 a row count).
    lastResultKind_ = r.ci();
    if (kind < 0) EXPECT_TRUE(lastResultKind_ == 0 || lastResultKind_ == 1) << lastResultKind_;
    else EXPECT_EQ(lastResultKind_, kind);
    EXPECT_EQ(r.ci(), 0);
    EXPECT_EQ(r.be32(), 0u);
    EXPECT_TRUE(r.done());
    return count;
  }
  // Runs a statement without parameters (the cursor's parameter definitions are dropped first).
  int32_t direct(const std::string& text) {
    return execRowCount(ok({{9, Bytes().cu(cursor_).ci(2).b}, {34, execDirectBody(cursor_, text)}}));
  }

  // Fetches every row of the cursor's result in blocks of `wanted`; the block count in `blocks`.
  std::vector<std::vector<std::string>> fetchAll(uint16_t cursor, const std::vector<int>& types, int32_t wanted,
                                                 int* blocks = nullptr, SessionState* session = nullptr) {
    std::vector<std::vector<std::string>> rows;
    for (int i = 0; i < 10000; ++i) {
      Block block = parseBlock(ok(session != nullptr ? *session : *session_, {{8, Bytes().cu(cursor).ci(wanted).b}}), types);
      EXPECT_FALSE(block.rows.empty() && block.more == 1) << "an empty block that says more rows follow";
      rows.insert(rows.end(), block.rows.begin(), block.rows.end());
      if (blocks != nullptr) *blocks = i + 1;
      if (block.more == 0) break;
    }
    return rows;
  }

  sqlite3* db() { return session_->logons.at(logon_).db; }
  int64_t scalar(const std::string& sql) {
    sqlite3* check = nullptr;
    EXPECT_EQ(sqlite3_open(dir_.file("main.db").c_str(), &check), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(check, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK) << sqlite3_errmsg(check);
    int64_t value = -1;
    if (sqlite3_step(stmt) == SQLITE_ROW) value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(check);
    return value;
  }

  int32_t lastResultKind_ = -1;  // of the last execRowCount
  crvtest::ScratchDir dir_;
  CNTXT_Context* root_ = nullptr;
  BUFMGR_Manager* buffers_ = nullptr;
  VerbRegistry registry_;
  ServerConfig config_;
  std::unique_ptr<SessionState> session_;
  uint16_t logon_ = 0;
  uint16_t cursor_ = 0;
};

TEST_F(SqlVerbsTest, InsertWithParametersCountsRowsAndCommitShowsThem) {
  EXPECT_EQ(direct("CREATE TABLE t(id INTEGER PRIMARY KEY, name VARCHAR(20))"), 0);
  // Parameters are defined ahead of the execution in the same chain, as the client chains them.
  std::vector<uint8_t> values = Bytes().ci(0).be32(7).ci(0).str("seven").b;
  auto body = ok({{7, defineBody(cursor_, {{1, kWireInt32, 2}, {2, kWireText, 2, 20}})},
                  {34, execDirectBody(cursor_, "INSERT INTO t VALUES(?, ?)", values)}});
  EXPECT_EQ(execRowCount(body), 1);
  // Exec again on the prepared statement with a null name.
  values = Bytes().ci(0).be32(8).ci(-1).b;
  EXPECT_EQ(execRowCount(ok({{14, Bytes().cu(cursor_).str("").raw(values).b}})), 1);
  EXPECT_EQ(direct("UPDATE t SET name = 'x'"), 2);
  EXPECT_EQ(direct("DELETE FROM t WHERE id = 99"), 0);
  // Not visible to another connection until committed.
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE name = 't'"), 0);
  ok({{5, Bytes().cu(logon_).b}});
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), 2);
  EXPECT_EQ(scalar("SELECT count(*) FROM t WHERE id = 8 AND name = 'x'"), 1);

  // Rollback drops what the transaction did.
  EXPECT_EQ(direct("DELETE FROM t"), 2);
  ok({{20, Bytes().cu(logon_).b}});
  EXPECT_EQ(scalar("SELECT count(*) FROM t"), 2);
  EXPECT_FALSE(session_->logons.at(logon_).inTransaction);
}

TEST_F(SqlVerbsTest, ParameterValuesOfEveryWireType) {
  direct("CREATE TABLE v(x)");
  struct Case {
    const char* name;
    int16_t type;
    std::vector<uint8_t> value;
    const char* expected;  // SELECT quote(x)
  } cases[] = {
      {"byte", kWireByte, {0xFE}, "-2"},  // signed: an unsigned TINYINT travels as two bytes
      {"int16 is signed", kWireInt16, {0xFF, 0xFE}, "-2"},
      {"int32", kWireInt32, {0x00, 0x01, 0x00, 0x00}, "65536"},
      {"text", kWireText, Bytes().str("h\xC3\xA9").b, "'h\xC3\xA9'"},
      {"binary", kWireBinary, {0, 0, 0, 2, 0xAB, 0x01}, "X'AB01'"},
      {"float", kWireFloat, {0x3F, 0xC0, 0x00, 0x00}, "1.5"},
      {"double", kWireDouble, {0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18}, "3.141592653589793116"},
      {"time", kWireTime, {12, 34, 56}, "'12:34:56'"},
      {"date", kWireDate, {0x07, 0xE8, 2, 29}, "'2024-02-29'"},
      {"timestamp", kWireTimestamp, {0x07, 0xE8, 2, 29, 1, 2, 3, 0x1D, 0xCD, 0x65, 0x00}, "'2024-02-29 01:02:03.5'"},
      {"decimal -12.34", kWireDecimal, {4, 2, 0x01, 0x23, 0x4D}, "'-12.34'"},
      {"decimal whole", kWireDecimal, {3, 0, 0x12, 0x3C}, "123"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_->cursors.at(cursor_).sql->params.clear();
    ASSERT_EQ(execRowCount(ok({{7, defineBody(cursor_, {{1, c.type, 2}})},
                               {34, execDirectBody(cursor_, "INSERT INTO v VALUES(?)", Bytes().ci(0).raw(c.value).b)}})),
              1);
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db(), "SELECT quote(x) FROM v WHERE rowid = last_insert_rowid()", -1, &stmt, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    std::string got = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    if (c.type == kWireDouble)
      EXPECT_EQ(got.substr(0, 10), std::string(c.expected).substr(0, 10));
    else
      EXPECT_EQ(got, c.expected);
  }
}

TEST_F(SqlVerbsTest, FetchStepsInBlocksUntilTheResultEnds) {
  direct("CREATE TABLE t(id INTEGER, name VARCHAR(20))");
  direct("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000) "
         "INSERT INTO t SELECT x, 'name' || x FROM c");
  // The parameterised query, its columns defined as 32-bit integer and text.
  auto body = ok({{7, defineBody(cursor_, {{1, kWireInt32, 1}, {2, kWireText, 1, 20}, {1, kWireInt32, 2}})},
                  {34, execDirectBody(cursor_, "SELECT id, name FROM t WHERE id > ? ORDER BY id", Bytes().ci(0).be32(10).b)}});
  EXPECT_EQ(execRowCount(body, 1), -1);
  // A limited block holds exactly what was asked for and says more follow.
  Block first = parseBlock(ok({{8, Bytes().cu(cursor_).ci(7).b}}), {kWireInt32, kWireText});
  ASSERT_EQ(first.rows.size(), 7u);
  EXPECT_EQ(first.more, 1u);
  EXPECT_EQ(first.rows[0], (std::vector<std::string>{"11", "name11"}));
  // Without a limit the blocks are bounded by bytes: several of them carry the rest.
  int blocks = 0;
  auto rest = fetchAll(cursor_, {kWireInt32, kWireText}, 0x7FFFFFFF, &blocks);
  ASSERT_EQ(rest.size(), 5000u - 10 - 7);
  EXPECT_GT(blocks, 2);
  for (size_t i = 0; i < rest.size(); ++i) {
    ASSERT_EQ(rest[i][0], std::to_string(18 + i));
    ASSERT_EQ(rest[i][1], "name" + std::to_string(18 + i));
  }
  // The result is over: a further Fetch is refused, not answered with rows.
  EXPECT_NE(failure({{8, Bytes().cu(cursor_).ci(1).b}}).find("[24000]"), std::string::npos);
  // Exec runs the prepared query again with new values.
  execRowCount(ok({{14, Bytes().cu(cursor_).str("").ci(0).be32(4990).b}}), 1);
  EXPECT_EQ(fetchAll(cursor_, {kWireInt32, kWireText}, 3).size(), 10u);
}

TEST_F(SqlVerbsTest, ColumnValuesAsEveryWireType) {
  struct Case {
    const char* expression;
    int16_t type;
    int32_t length;
    std::vector<uint8_t> value;  // empty: refused
    const char* state = "";
  } cases[] = {
      {"200", kWireByte, 0, {200}},
      {"300", kWireInt16, 0, {0x01, 0x2C}},
      {"-2", kWireInt32, 0, {0xFF, 0xFF, 0xFF, 0xFE}},
      {"'  42 '", kWireInt32, 0, {0, 0, 0, 42}},
      {"2.9", kWireInt32, 0, {0, 0, 0, 2}},
      {"70000", kWireInt16, 0, {}, "[22003]"},
      {"'abc'", kWireInt32, 0, {}, "[22018]"},
      {"x'00'", kWireInt32, 0, {}, "[22018]"},
      {"'h\xC3\xA9llo'", kWireText, 0, Bytes().str("h\xC3\xA9llo").b},
      // A text's declared length counts characters, whatever their bytes.
      {"'h\xC3\xA9llo'", kWireText, 2, Bytes().str("h\xC3\xA9").b},
      {"'\xF0\x9F\x98\x80\xC3\xA9z'", kWireText, 2, Bytes().str("\xF0\x9F\x98\x80\xC3\xA9").b},
      {"'ab'", kWireText, 5, Bytes().str("ab").b},
      {"x'0AFF'", kWireText, 0, Bytes().str("0AFF").b},
      {"x'0AFF'", kWireBinary, 0, {0, 0, 0, 2, 0x0A, 0xFF}},
      {"'abc'", kWireBinary, 2, {0, 0, 0, 2, 'a', 'b'}},
      {"1.5", kWireFloat, 0, {0x3F, 0xC0, 0x00, 0x00}},
      {"7", kWireDouble, 0, {0x40, 0x1C, 0, 0, 0, 0, 0, 0}},
      {"'2.5'", kWireDouble, 0, {0x40, 0x04, 0, 0, 0, 0, 0, 0}},
      {"'12:34:56'", kWireTime, 0, {12, 34, 56}},
      {"'2024-02-29 12:34:56'", kWireTime, 0, {12, 34, 56}},
      {"'2024-02-29'", kWireDate, 0, {0x07, 0xE8, 2, 29}},
      {"'2024-02-29 01:02:03.5'", kWireTimestamp, 0, {0x07, 0xE8, 2, 29, 1, 2, 3, 0x1D, 0xCD, 0x65, 0x00}},
      {"'2024-02-29'", kWireTimestamp, 0, {0x07, 0xE8, 2, 29, 0, 0, 0, 0, 0, 0, 0}},
      {"'2024-13-01'", kWireDate, 0, {}, "[22007]"},
      {"'noon'", kWireTime, 0, {}, "[22007]"},
      {"12", kWireDate, 0, {}, "[22007]"},
      {"-12.34", kWireDecimal, 0, {4, 2, 0x01, 0x23, 0x4D}},
      {"'0.050'", kWireDecimal, 0, {1, 2, 0x5C}},
      {"0", kWireDecimal, 0, {1, 0, 0x0C}},
      {"1234567890123", kWireDecimal, 0, {13, 0, 0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0x3C}},
      {"'1e3'", kWireDecimal, 0, {4, 0, 0x01, 0x00, 0x0C}},
      {"'12a'", kWireDecimal, 0, {}, "[22018]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " as type " + std::to_string(c.type));
    ok({{9, Bytes().cu(cursor_).ci(0).b}});
    wire::ChainReply reply = run({{7, defineBody(cursor_, {{1, c.type, 1, c.length}})},
                                  {34, execDirectBody(cursor_, std::string("SELECT ") + c.expression)},
                                  {8, Bytes().cu(cursor_).ci(5).b}});
    if (c.value.empty()) {
      EXPECT_EQ(reply.status, 2u);
      EXPECT_EQ(firstDiagnostic(reply).substr(0, 7), c.state);
      continue;
    }
    ASSERT_EQ(reply.status, 0u) << firstDiagnostic(reply);
    std::vector<uint8_t> expected = Bytes().be32(1).be32(0).ci(0).raw(c.value).be32(0).b;
    EXPECT_EQ(reply.items.back().body, expected);
  }
  // A null travels as the indicator alone.
  ok({{9, Bytes().cu(cursor_).ci(0).b}});
  auto body = ok({{7, defineBody(cursor_, {{1, kWireInt32, 1}})}, {34, execDirectBody(cursor_, "SELECT NULL")},
                  {8, Bytes().cu(cursor_).ci(5).b}});
  EXPECT_EQ(body, Bytes().be32(1).be32(0).ci(-1).be32(0).b);
}

// A number too large for the wire type is out of range however SQLite stores it: as text it is
// still a number, never an invalid character value.
TEST_F(SqlVerbsTest, NumbersBeyondTheWireTypeAreOutOfRangeInEveryStorage) {
  const struct {
    const char* expression;
    int16_t type;
  } cases[] = {
      {"1099511627776", kWireInt32},            // 2^40 stored as an integer
      {"'1099511627776'", kWireInt32},          // the same as text
      {"'99999999999999999999'", kWireInt32},   // past 64 bits as text
      {"'-99999999999999999999'", kWireInt16},
      {"'1e30'", kWireByte},
      {"1e30", kWireInt32},
      {"'1e400'", kWireDouble},                 // past the largest double
      {"'1e39'", kWireFloat},
      {"1e999", kWireDecimal},                  // SQLite's infinity
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.expression) + " as type " + std::to_string(c.type));
    ok({{9, Bytes().cu(cursor_).ci(0).b}});
    wire::ChainReply reply = run({{7, defineBody(cursor_, {{1, c.type, 1, 0}})},
                                  {34, execDirectBody(cursor_, std::string("SELECT ") + c.expression)},
                                  {8, Bytes().cu(cursor_).ci(5).b}});
    EXPECT_EQ(reply.status, 2u);
    EXPECT_EQ(firstDiagnostic(reply).substr(0, 7), "[22003]");
  }
}

TEST_F(SqlVerbsTest, PackedDecimalTexts) {
  struct Case {
    std::string text;
    std::vector<uint8_t> packed;  // empty: refused
    const char* back;
  } cases[] = {
      {"7", {1, 0, 0x7C}, "7"},
      {"-7", {1, 0, 0x7D}, "-7"},
      {"12.3400", {4, 2, 0x01, 0x23, 0x4C}, "12.34"},
      {"-0.05", {1, 2, 0x5D}, "-0.05"},
      {"+00012", {2, 0, 0x01, 0x2C}, "12"},
      {"-0", {1, 0, 0x0C}, "0"},
      {"1.5e2", {3, 0, 0x15, 0x0C}, "150"},
      {"", {}, ""},
      {"1.2.3", {}, ""},
      {"--1", {}, ""},
      {"1e999", {}, ""},
      {std::string(81, '9'), {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string packed;
    bool made = decimalTextToPacked(c.text, packed);
    ASSERT_EQ(made, !c.packed.empty());
    if (!made) continue;
    EXPECT_EQ(std::vector<uint8_t>(packed.begin(), packed.end()), c.packed);
    std::string text;
    ASSERT_TRUE(packedToDecimalText(reinterpret_cast<const uint8_t*>(packed.data()), int32_t(packed.size()), text));
    EXPECT_EQ(text, c.back);
  }
  // Malformed packed bytes are refused: a digit nibble above 9, no sign, a size that disagrees.
  const std::vector<std::vector<uint8_t>> bad = {{1, 0, 0xAC}, {1, 0, 0x12}, {3, 0, 0x12}, {0, 0, 0x0C}};
  for (const auto& b : bad) {
    std::string text;
    EXPECT_FALSE(packedToDecimalText(b.data(), int32_t(b.size()), text));
  }
}

TEST_F(SqlVerbsTest, DescribeAnswersFromThePreparedStatement) {
  direct("CREATE TABLE d(id INTEGER NOT NULL, name VARCHAR(20), price DECIMAL(10,2), body TEXT, pic BLOB, at DATE)");
  // Column layout: SQL type, column name, length, table, nullable, type name, scale, label.
  Bytes layout;
  layout.cu(logon_).ci(8);
  for (auto entry : std::vector<std::pair<int, int>>{{13, 3}, {7, 4}, {6, 3}, {12, 4}, {8, 3}, {14, 4}, {9, 3}, {5, 4}})
    layout.ci(entry.first).ci(int16_t(entry.second)).ci(entry.second == 4 ? 512 : 4);
  Bytes paramLayout;
  paramLayout.cu(logon_).ci(2).ci(13).ci(3).ci(4).ci(6).ci(3).ci(4);
  ok({{6, layout.b}, {41, paramLayout.b}});
  // A layout is defined once per logon and kind.
  EXPECT_NE(failure({{6, layout.b}}).find("[HY010]"), std::string::npos);

  auto body = ok({{1, Bytes().cu(cursor_).str("SELECT id, name, price, body, pic, at, id + 1 AS n FROM d WHERE id = ?").b},
                  {10, Bytes().cu(cursor_).ci(1).b}});
  wire::Reader r(body);
  ASSERT_EQ(r.ci(), 7);
  struct Expected {
    int32_t sqlType;
    const char* name;
    int32_t length;
    const char* table;
    int32_t nullable;
    const char* typeName;
    int32_t scale;
    const char* label;
  } expected[] = {
      {4, "id", 11, "d", 0, "INTEGER", 0, "id"},
      {12, "name", 20, "d", 1, "VARCHAR", 0, "name"},
      {3, "price", 12, "d", 1, "DECIMAL", 2, "price"},
      {-1, "body", kUnboundedLength, "d", 1, "TEXT", 0, "body"},
      {-4, "pic", kUnboundedLength, "d", 1, "BLOB", 0, "pic"},
      {91, "at", 10, "d", 1, "DATE", 0, "at"},
      {12, "n", 255, "", 2, "VARCHAR", 0, "n"},  // an expression: no table, nullability unknown
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.label);
    EXPECT_EQ(int32_t(r.be32()), e.sqlType);
    EXPECT_EQ(r.str(), e.name);
    EXPECT_EQ(int32_t(r.be32()), e.length);
    EXPECT_EQ(r.str(), e.table);
    EXPECT_EQ(int32_t(r.be32()), e.nullable);
    EXPECT_EQ(r.str(), e.typeName);
    EXPECT_EQ(int32_t(r.be32()), e.scale);
    EXPECT_EQ(r.str(), e.label);
  }
  EXPECT_TRUE(r.done());

  // Parameters: one marker, described as a character value.
  body = ok({{42, Bytes().cu(cursor_).b}});
  EXPECT_EQ(body, Bytes().ci(1).be32(12).be32(255).b);
}

TEST_F(SqlVerbsTest, LongValuesTravelInPiecesBothWays) {
  direct("CREATE TABLE l(id INTEGER, body TEXT)");
  std::string value(70000, ' ');
  for (size_t i = 0; i < value.size(); ++i) value[i] = char('a' + i % 26);
  ok({{1, Bytes().cu(cursor_).str("INSERT INTO l VALUES(1, ?)").b}});
  // Three pieces of at most 31900 bytes, each a request of its own carrying the total.
  for (size_t at = 0; at < value.size(); at += 31900) {
    const std::string piece = value.substr(at, 31900);
    ok({{17, Bytes().cu(cursor_).ci(1).ci(kWireText).ci(0).ci(70000).str("").ci(0).str(piece).b}});
  }
  EXPECT_EQ(execRowCount(ok({{14, Bytes().cu(cursor_).str("").b}})), 1);
  EXPECT_TRUE(session_->cursors.at(cursor_).sql->longValues.empty());
  EXPECT_EQ(scalar("SELECT 1"), 1);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db(), "SELECT body FROM l", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))), value);
  sqlite3_finalize(stmt);

  // Read back: fetch the row (only the id is defined), then the long column in pieces.
  ok({{7, defineBody(cursor_, {{1, kWireInt32, 1}})}, {34, execDirectBody(cursor_, "SELECT id, body FROM l")},
      {8, Bytes().cu(cursor_).ci(1).b}});
  std::string back;
  int32_t remaining = -3;
  for (int i = 0; i < 10 && remaining != 0; ++i) {
    auto body = ok({{18, Bytes().cu(cursor_).ci(2).ci(kWireText).ci(31900).str("").ci(int32_t(back.size())).b}});
    wire::Reader r(body);
    remaining = r.ci();
    const std::string piece = r.str();
    EXPECT_TRUE(r.done());
    EXPECT_LE(piece.size(), 31900u);
    back += piece;
    EXPECT_EQ(size_t(remaining), value.size() - back.size());
  }
  EXPECT_EQ(back, value);
  // A null long value: remaining -1 and nothing else.
  ok({{34, execDirectBody(cursor_, "SELECT 1, NULL")}, {8, Bytes().cu(cursor_).ci(1).b}});
  EXPECT_EQ(ok({{18, Bytes().cu(cursor_).ci(2).ci(kWireText).ci(100).str("").ci(0).b}}), Bytes().ci(-1).b);
}

// Binary read as character data in pieces is the same hexadecimal text a fetch gives, the
// offsets counting its characters.
TEST_F(SqlVerbsTest, BinaryReadAsTextInPiecesIsItsHexadecimalForm) {
  ok({{7, defineBody(cursor_, {{1, kWireInt32, 1}})}, {34, execDirectBody(cursor_, "SELECT 1, x'00AB10FF7E'")},
      {8, Bytes().cu(cursor_).ci(1).b}});
  std::string back;
  int32_t remaining = -3;
  for (int i = 0; i < 10 && remaining != 0; ++i) {
    auto body = ok({{18, Bytes().cu(cursor_).ci(2).ci(kWireText).ci(3).str("").ci(int32_t(back.size())).b}});
    wire::Reader r(body);
    remaining = r.ci();
    const std::string piece = r.str();
    EXPECT_TRUE(r.done());
    EXPECT_LE(piece.size(), 3u);
    back += piece;
    EXPECT_EQ(remaining, int32_t(10 - back.size()));
  }
  EXPECT_EQ(back, "00AB10FF7E");
  // An offset past the hexadecimal text is refused like one past any value.
  wire::ChainReply reply = run({{18, Bytes().cu(cursor_).ci(2).ci(kWireText).ci(3).str("").ci(11).b}});
  EXPECT_EQ(reply.status, 2u);
  EXPECT_EQ(firstDiagnostic(reply).substr(0, 7), "[HY019]");
}

TEST_F(SqlVerbsTest, PartialBindRefusesWhatDoesNotAddUp) {
  ok({{1, Bytes().cu(cursor_).str("SELECT ?").b}});
  const auto piece = [&](int32_t total, const std::string& data) {
    return Bytes().cu(cursor_).ci(1).ci(kWireText).ci(0).ci(total).str("").ci(0).str(data).b;
  };
  SqlCursor& sql = *session_->cursors.at(cursor_).sql;
  struct Case {
    const char* name;
    std::vector<uint8_t> body;
    const char* state;
  } cases[] = {
      {"a total beyond the cap", piece(int32_t(kMaxLongValue) + 1, "x"), "[HY090]"},
      {"a negative total", piece(-5, "x"), "[HY090]"},
      {"a piece longer than its total", piece(3, "abcd"), "[22001]"},
      {"a piece that runs past the request",
       Bytes().cu(cursor_).ci(1).ci(kWireText).ci(0).ci(100).str("").ci(0).cu(90).raw({'a', 'b'}).b, "[08S01]"},
      {"a binary piece length past the request",
       Bytes().cu(cursor_).ci(1).ci(kWireBinary).ci(0).ci(100).str("").ci(0).be32(0x7FFFFFFF).b, "[08S01]"},
      {"a fixed type", Bytes().cu(cursor_).ci(1).ci(kWireInt32).ci(0).ci(4).str("").ci(0).be32(1).b, "[HY004]"},
      {"parameter 0", Bytes().cu(cursor_).ci(0).ci(kWireText).ci(0).ci(1).str("").ci(0).str("a").b, "[07009]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(failure({{17, c.body}}).substr(0, 7), c.state);
    EXPECT_TRUE(sql.longValues.empty());
    EXPECT_EQ(sql.longBytes, 0u);
  }
  // A piece with another total than its value's drops the value.
  ok({{17, piece(10, "abc")}});
  EXPECT_EQ(sql.longBytes, 3u);
  EXPECT_EQ(failure({{17, piece(11, "def")}}).substr(0, 7), "[HY000]");
  EXPECT_TRUE(sql.longValues.empty());
  EXPECT_EQ(sql.longBytes, 0u);
  // An execution with a value still incomplete fails, and the value is gone after it.
  ok({{17, piece(10, "abc")}});
  EXPECT_EQ(failure({{14, Bytes().cu(cursor_).str("").b}}).substr(0, 7), "[22026]");
  EXPECT_TRUE(sql.longValues.empty());
}

TEST_F(SqlVerbsTest, ExecArrayIsAllOrNothing) {
  direct("CREATE TABLE a(id INTEGER PRIMARY KEY)");
  ok({{5, Bytes().cu(logon_).b}});
  ok({{7, defineBody(cursor_, {{1, kWireInt32, 2}})}, {1, Bytes().cu(cursor_).str("INSERT INTO a VALUES(?)").b}});
  auto body = ok({{47, Bytes().cu(cursor_).ci(3).ci(0).be32(1).ci(0).be32(2).ci(0).be32(3).b}});
  EXPECT_EQ(body, Bytes().ci(3).ci(3).ci(1).ci(1).ci(1).b);
  // The third set collides with the first: nothing of this array stays, and the reply still
  // carries the counts of the sets that ran.
  wire::ChainReply reply = run({{47, Bytes().cu(cursor_).ci(3).ci(0).be32(10).ci(0).be32(11).ci(0).be32(10).b}});
  ASSERT_EQ(reply.status, 2u);
  EXPECT_EQ(firstDiagnostic(reply).substr(0, 7), "[23000]");
  EXPECT_EQ(reply.items.back().verb, 47u);
  EXPECT_EQ(reply.items.back().body, Bytes().ci(-1).ci(2).ci(1).ci(1).b);
  ok({{5, Bytes().cu(logon_).b}});
  EXPECT_EQ(scalar("SELECT count(*) FROM a"), 3);
}

// --- autocommit ---
// A logon whose item 11103 is set commits what each statement (an array as a whole, each
// statement of an immediate list) opened, and rolls back what a failing one opened; it goes on
// only between transactions.
TEST_F(SqlVerbsTest, InAutocommitModeEachStatementCommitsItself) {
  auto setAutoCommit = [&](int32_t on) {
    return run({{19, Bytes().cu(logon_).ci(2).ci(1).ci(1).be32(11103).ci(3).be32(uint32_t(on)).b}});
  };
  direct("CREATE TABLE c(id INTEGER PRIMARY KEY)");
  // With the manual-mode transaction still open, autocommit is refused and nothing changes.
  wire::ChainReply refused = setAutoCommit(1);
  ASSERT_EQ(refused.status, 2u);
  EXPECT_EQ(firstDiagnostic(refused).substr(0, 7), "[25000]");
  EXPECT_TRUE(session_->logons.at(logon_).inTransaction);
  ok({{5, Bytes().cu(logon_).b}});
  ASSERT_EQ(setAutoCommit(1).status, 0u);

  struct Case {
    const char* what;
    Items items;
    bool fails;
    int64_t rowsAfter;
  };
  Case cases[] = {
      {"exec direct", {{9, Bytes().cu(cursor_).ci(2).b}, {34, execDirectBody(cursor_, "INSERT INTO c VALUES(1)")}}, false, 1},
      {"failing exec direct", {{34, execDirectBody(cursor_, "INSERT INTO c VALUES(1)")}}, true, 1},
      {"array", {{7, defineBody(cursor_, {{1, kWireInt32, 2}})}, {1, Bytes().cu(cursor_).str("INSERT INTO c VALUES(?)").b},
                 {47, Bytes().cu(cursor_).ci(2).ci(0).be32(2).ci(0).be32(3).b}}, false, 3},
      {"failing array", {{47, Bytes().cu(cursor_).ci(2).ci(0).be32(4).ci(0).be32(1).b}}, true, 3},
      {"immediate", {{30, Bytes().cu(logon_).ci(2).str("INSERT INTO c VALUES(5)").str("INSERT INTO c VALUES(1)").b}}, true, 4},
  };
  for (const Case& c : cases) {
    wire::ChainReply reply = run(c.items);
    EXPECT_EQ(reply.status, c.fails ? 2u : 0u) << c.what << ": " << firstDiagnostic(reply);
    // Another connection sees exactly the statements that succeeded, with nothing left open.
    EXPECT_EQ(scalar("SELECT count(*) FROM c"), c.rowsAfter) << c.what;
    EXPECT_FALSE(session_->logons.at(logon_).inTransaction) << c.what;
  }
  // Back to manual mode: the work waits for Commit again.
  ASSERT_EQ(setAutoCommit(0).status, 0u);
  direct("INSERT INTO c VALUES(6)");
  EXPECT_EQ(scalar("SELECT count(*) FROM c"), 4);
  ok({{5, Bytes().cu(logon_).b}});
  EXPECT_EQ(scalar("SELECT count(*) FROM c"), 5);
}

// Exec and ExecDirect tell in status word 1 whether the statement has a result set to describe.
TEST_F(SqlVerbsTest, ExecTellsWhetherThereIsAResultSet) {
  struct Case {
    const char* text;
    int32_t kind;
  } cases[] = {
      {"CREATE TABLE k(x)", 0},
      {"INSERT INTO k VALUES(1)", 0},
      {"SELECT x FROM k", 1},
      {"SELECT x FROM k WHERE x > 5", 1},  // an empty result is still a result set
      {"DELETE FROM k", 0},
  };
  for (const Case& c : cases) {
    direct(c.text);
    EXPECT_EQ(lastResultKind_, c.kind) << c.text;
  }
}
// --- end of autocommit ---

TEST_F(SqlVerbsTest, NextResultRunsTheFollowingStatements) {
  direct("CREATE TABLE n(x)");
  auto body = ok({{34, execDirectBody(cursor_, "INSERT INTO n VALUES(1); INSERT INTO n VALUES(2),(3); SELECT x FROM n;")}});
  EXPECT_EQ(execRowCount(body), 1);
  EXPECT_EQ(ok({{15, Bytes().cu(cursor_).b}}), Bytes().ci(2).ci(0).be32(0).b);
  EXPECT_EQ(ok({{15, Bytes().cu(cursor_).b}}), Bytes().ci(-1).ci(1).be32(0).b);
  ok({{7, defineBody(cursor_, {{1, kWireInt32, 1}})}});
  EXPECT_EQ(fetchAll(cursor_, {kWireInt32}, 100).size(), 3u);
  EXPECT_EQ(ok({{15, Bytes().cu(cursor_).b}}), Bytes().ci(-1).ci(3).be32(0).b);
}

TEST_F(SqlVerbsTest, ImmediateRunsAListAndNamesTheFailingStatement) {
  auto body = ok({{30, Bytes().cu(logon_).ci(2).str("CREATE TABLE i(x UNIQUE)").str("INSERT INTO i VALUES(1),(2)").b}});
  EXPECT_EQ(body, Bytes().ci(0).ci(0).ci(2).ci(0).b);
  wire::ChainReply reply =
      run({{30, Bytes().cu(logon_).ci(3).str("DELETE FROM i WHERE x = 2").str("INSERT INTO i VALUES(1)").str("SELECT 1").b}});
  ASSERT_EQ(reply.status, 2u);
  EXPECT_EQ(firstDiagnostic(reply).substr(0, 7), "[23000]");
  EXPECT_EQ(reply.items.back().body, Bytes().ci(2).ci(1).ci(-1).ci(-1).ci(2).b);
}

TEST_F(SqlVerbsTest, ErrorsCarryTheSqlStatesUsersExpect) {
  direct("CREATE TABLE e(id INTEGER PRIMARY KEY, v NOT NULL)");
  struct Case {
    const char* sql;
    const char* state;
  } cases[] = {
      {"SELEC 1", "[42000]"},
      {"SELECT * FROM nosuch", "[42S02]"},
      {"SELECT nosuch FROM e", "[42S22]"},
      {"CREATE TABLE e(x)", "[42S01]"},
      {"INSERT INTO e VALUES(1, NULL)", "[23000]"},
      {"DROP INDEX nosuch", "[42S12]"},
      {"", "[42000]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sql);
    wire::ChainReply reply = run({{34, execDirectBody(cursor_, c.sql)}});
    ASSERT_EQ(reply.status, 2u);
    ASSERT_EQ(reply.items.size(), 2u);
    EXPECT_EQ(reply.failing, 2u);
    EXPECT_EQ(firstDiagnostic(reply).substr(0, 7), c.state);
    // The failed execution's counts still travel: row count -1, both status words 2.
    EXPECT_EQ(reply.items[1].body, Bytes().ci(-1).ci(2).ci(2).b);
  }
}

TEST_F(SqlVerbsTest, AClientRunsNothingButSqlOnItsOwnDatabase) {
  const std::string other = dir_.file("other.db");
  const std::string copy = dir_.file("copy.db");
  const std::string cases[] = {
      "ATTACH DATABASE '" + other + "' AS o",
      "VACUUM INTO '" + copy + "'",
      "SELECT load_extension('/lib/x86_64-linux-gnu/libc.so.6')",
      "PRAGMA temp_store_directory = '" + dir_.file("") + "'",
  };
  for (const std::string& sql : cases) {
    SCOPED_TRACE(sql);
    std::string text = failure({{34, execDirectBody(cursor_, sql)}});
    EXPECT_FALSE(text.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(other));
  EXPECT_FALSE(std::filesystem::exists(copy));
  // The same through nImmediate.
  EXPECT_FALSE(failure({{30, Bytes().cu(logon_).ci(1).str("ATTACH '" + other + "' AS o").b}}).empty());
  EXPECT_FALSE(std::filesystem::exists(other));
}

TEST_F(SqlVerbsTest, HostileCountsAreRefusedBeforeTheyCostMemory) {
  ok({{1, Bytes().cu(cursor_).str("SELECT ?").b}});
  struct Case {
    const char* name;
    uint32_t verb;
    std::vector<uint8_t> body;
  } cases[] = {
      {"DefineDescribe count", 6, Bytes().cu(logon_).ci(0x7FFFFFFF).b},
      {"DefineDescribe count past the body", 6, Bytes().cu(logon_).ci(40).ci(13).ci(3).ci(4).b},
      {"DefineDescribe size", 6, Bytes().cu(logon_).ci(1).ci(13).ci(4).ci(0x7FFFFFFF).b},
      {"DefineDescribe type", 6, Bytes().cu(logon_).ci(1).ci(13).ci(11).ci(4).b},
      {"ExtendedDefine count", 7, Bytes().cu(cursor_).be32(0x7FFFFFFF).b},
      {"ExtendedDefine negative count", 7, Bytes().cu(cursor_).be32(0xFFFFFFFF).b},
      {"ExtendedDefine name past the body", 7, Bytes().cu(cursor_).be32(1).ci(1).ci(3).ci(0).ci(2).ci(4).cu(200).ci(0).ci(0).b},
      {"ExtendedDefine type", 7, defineBody(cursor_, {{1, 12, 2}})},
      {"ExtendedDefine kind", 7, defineBody(cursor_, {{1, 3, 7}})},
      {"ExecArray sets", 47, Bytes().cu(cursor_).ci(kMaxArraySets + 1).b},
      {"ExecArray zero sets", 47, Bytes().cu(cursor_).ci(0).b},
      {"nImmediate count", 30, Bytes().cu(logon_).ci(0x7FFFFFFF).b},
      {"nImmediate text past the body", 30, Bytes().cu(logon_).ci(1).cu(5000).b},
      {"Associate text past the body", 1, Bytes().cu(cursor_).cu(0x7FFFFFF0).b},
      {"Fetch no rows wanted", 8, Bytes().cu(cursor_).ci(0).b},
      {"Fetch before any execution", 8, Bytes().cu(cursor_).ci(10).b},
      {"PartialFetch not on a row", 18, Bytes().cu(cursor_).ci(1).ci(4).ci(10).str("").ci(0).b},
      {"GetDescribe without a layout", 10, Bytes().cu(cursor_).ci(1).b},
      {"an unknown cursor", 34, execDirectBody(999, "SELECT 1")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wire::ChainReply reply = run({{c.verb, c.body}});
    EXPECT_EQ(reply.status, 2u);
    EXPECT_FALSE(firstDiagnostic(reply).empty());
  }
  SqlCursor& sql = *session_->cursors.at(cursor_).sql;
  EXPECT_TRUE(sql.columns.empty());
  EXPECT_TRUE(sql.params.empty());
  EXPECT_FALSE(session_->logons.at(logon_).sql && session_->logons.at(logon_).sql->defined[0]);

  // Parameter values that run past the request are refused, not read beyond it.
  ok({{7, defineBody(cursor_, {{1, kWireBinary, 2}})}});
  const std::vector<std::vector<uint8_t>> values = {
      Bytes().ci(0).be32(0x7FFFFFFF).b, Bytes().ci(0).be32(10).raw({1, 2}).b, Bytes().ci(0).b, {}};
  for (const auto& v : values) {
    wire::ChainReply reply = run({{14, Bytes().cu(cursor_).str("").raw(v).b}});
    EXPECT_EQ(reply.status, 2u);
    EXPECT_EQ(firstDiagnostic(reply).substr(0, 7), "[08S01]");
  }
  // A column definition the result does not have.
  ok({{9, Bytes().cu(cursor_).ci(0).b}});
  EXPECT_EQ(failure({{7, defineBody(cursor_, {{3, kWireInt32, 1}})}, {34, execDirectBody(cursor_, "SELECT 1")},
                     {8, Bytes().cu(cursor_).ci(1).b}})
                .substr(0, 7),
            "[07009]");
  // A PartialFetch offset beyond the value.
  ok({{9, Bytes().cu(cursor_).ci(0).b}});
  ok({{34, execDirectBody(cursor_, "SELECT 'abc'")}, {8, Bytes().cu(cursor_).ci(1).b}});
  EXPECT_EQ(failure({{18, Bytes().cu(cursor_).ci(1).ci(kWireText).ci(10).str("").ci(4).b}}).substr(0, 7), "[HY019]");
}

// A slow statement: counts far enough that only a cancel ends it in reasonable time.
const char kSlowQuery[] =
    "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) SELECT count(*) FROM c";

TEST_F(SqlVerbsTest, ACancelInterruptsTheRunningStatement) {
  std::atomic<bool> done{false};
  wire::ChainReply reply;
  std::thread worker([&] {
    reply = run({{34, execDirectBody(cursor_, kSlowQuery)}});
    done = true;
  });
  // The cancel comes from another thread, as the cancel channel's does; repeated until the
  // statement has stopped, a bounded number of times.
  for (int i = 0; i < 3000 && !done; ++i) {
    session_->interrupt->cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker.join();
  ASSERT_TRUE(done);
  ASSERT_EQ(reply.status, 2u);
  EXPECT_EQ(firstDiagnostic(reply), "[HY008] operation cancelled");
  // The next request starts uncancelled and the cursor works again.
  session_->interrupt->arm(false);
  ok({{7, defineBody(cursor_, {{1, kWireInt32, 1}})}, {34, execDirectBody(cursor_, "SELECT 5")}});
  EXPECT_EQ(fetchAll(cursor_, {kWireInt32}, 1).at(0).at(0), "5");
  // A cancel that overtook its request stops it before SQLite starts.
  session_->interrupt->arm(true);
  EXPECT_EQ(failure({{34, execDirectBody(cursor_, "SELECT 1")}}), "[HY008] operation cancelled");
  session_->interrupt->arm(false);
}

// A cancel stops the request it was meant for and nothing after it, also while another cursor
// of the same logon sits inside its result (the connection then has a statement running).
TEST_F(SqlVerbsTest, ACancelDoesNotOutliveItsRequestWhileAnotherCursorIsOnARow) {
  const uint16_t other = openCursor(*session_, logon_);
  ok({{7, defineBody(other, {{1, kWireInt32, 1}})}, {34, execDirectBody(other, "SELECT 1 UNION ALL SELECT 2")}});
  Block first = parseBlock(ok({{8, Bytes().cu(other).ci(1).b}}), {kWireInt32});
  ASSERT_EQ(first.rows.size(), 1u);
  ASSERT_EQ(first.more, 1u);

  // The cancel comes once SQLite is at work on the statement: a function of it says so.
  static std::atomic<bool> running;
  running = false;
  ASSERT_EQ(sqlite3_create_function(
                db(), "crv_running", 0, SQLITE_UTF8, nullptr,
                [](sqlite3_context* context, int, sqlite3_value**) {
                  running = true;
                  sqlite3_result_int(context, 1);
                },
                nullptr, nullptr),
            SQLITE_OK);
  std::atomic<bool> done{false};
  wire::ChainReply reply;
  std::thread worker([&] {
    reply = run({{34, execDirectBody(cursor_, "WITH RECURSIVE c(x) AS (SELECT crv_running() UNION ALL SELECT x + 1 "
                                              "FROM c WHERE x < 2000000000) SELECT count(*) FROM c")}});
    done = true;
  });
  for (int i = 0; i < 3000 && !running && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int i = 0; i < 3000 && !done; ++i) {
    session_->interrupt->cancel();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  worker.join();
  ASSERT_TRUE(done);
  ASSERT_TRUE(running);
  ASSERT_EQ(reply.status, 2u);
  EXPECT_EQ(firstDiagnostic(reply), "[HY008] operation cancelled");

  // The next requests are not cancelled: a new statement runs and the other cursor goes on.
  session_->interrupt->arm(false);
  ok({{7, defineBody(cursor_, {{1, kWireInt32, 1}})}, {34, execDirectBody(cursor_, "SELECT 5")}});
  EXPECT_EQ(fetchAll(cursor_, {kWireInt32}, 1).at(0).at(0), "5");
  Block second = parseBlock(ok({{8, Bytes().cu(other).ci(5).b}}), {kWireInt32});
  ASSERT_EQ(second.rows.size(), 1u);
  EXPECT_EQ(second.rows[0][0], "2");
}

TEST_F(SqlVerbsTest, TwoSessionsOnTwoThreadsQueryAtOnce) {
  direct("CREATE TABLE s(id INTEGER)");
  direct("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 3000) INSERT INTO s SELECT x FROM c");
  ok({{5, Bytes().cu(logon_).b}});
  std::vector<size_t> counts(2, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&, t] {
      SessionState session;
      session.config = &config_;
      const uint16_t logon = logOn(session);
      const uint16_t cursor = openCursor(session, logon);
      for (int round = 0; round < 5; ++round) {
        ok(session, {{9, Bytes().cu(cursor).ci(0).b}});
        ok(session, {{7, defineBody(cursor, {{1, kWireInt32, 1}})},
                     {34, execDirectBody(cursor, "SELECT id FROM s ORDER BY id")}});
        counts[size_t(t)] += fetchAll(cursor, {kWireInt32}, 500, nullptr, &session).size();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counts[0], 15000u);
  EXPECT_EQ(counts[1], 15000u);
}

TEST_F(SqlVerbsTest, TheServerInformationItemsAreAnsweredOnTheLogon) {
  // Every item of the driver's table, asked in one Provide get on the logon: integers but for the
  // texts, one of which the client set itself before.
  const std::vector<uint32_t> texts = {11027, 11128, 11129, 11130, 11133, 11164, 11228, 11277};
  const ServerConfig config;
  ok({{19, Bytes().cu(logon_).ci(2).ci(1).ci(1).be32(11129).ci(4).str("mine").b}});
  Bytes ask;
  ask.cu(logon_).ci(2).ci(2).ci(138 + 1);
  uint32_t asked = 0;
  for (uint32_t id = 11000; id < 11300; ++id) {
    int32_t number = 0;
    std::string text;
    if (!serverInformation(id, config, number, text)) continue;
    const bool isText = std::find(texts.begin(), texts.end(), id) != texts.end();
    ask.be32(id).ci(isText ? 4 : 3);
    ++asked;
  }
  ASSERT_EQ(asked, 138u);
  ask.be32(11167).ci(3);  // the driver's table lists it twice
  wire::ChainReply reply = run({{19, ask.b}});
  ASSERT_EQ(reply.status, 0u) << firstDiagnostic(reply);
  wire::Reader r(reply.items.at(0).body);
  ASSERT_EQ(r.be32(), 139u);
  std::map<uint32_t, std::string> answers;
  for (uint32_t id = 11000; id < 11300; ++id) {
    int32_t number = 0;
    std::string text;
    if (!serverInformation(id, config, number, text)) continue;
    const bool isText = std::find(texts.begin(), texts.end(), id) != texts.end();
    answers[id] = isText ? r.str() : std::to_string(int32_t(r.be32()));
  }
  EXPECT_EQ(int32_t(r.be32()), 8);
  EXPECT_TRUE(r.done());
  EXPECT_EQ(answers[11129], "mine");
  EXPECT_EQ(answers[11133], "\"");
  EXPECT_EQ(answers[11128], "main");
  EXPECT_EQ(answers[11167], "8");
  EXPECT_EQ(answers[11103], "0");
  EXPECT_EQ(answers[11025], "1023");  // every catalog function (the configuration's default)
  EXPECT_EQ(answers[11216], "0");  // parameters are not described by the server
  EXPECT_EQ(answers[11027], "rowid");
  EXPECT_EQ(answers[11028], "8");
  EXPECT_EQ(answers[11029], "0");
  EXPECT_EQ(answers[11132], "4");  // SQL_IC_MIXED
  EXPECT_EQ(answers[11166], "2");  // SQL_TC_ALL
  EXPECT_EQ(answers[11168], "8");
  EXPECT_EQ(answers[11164], "table");
  EXPECT_EQ(answers[11130].size(), 10u) << answers[11130];  // ##.##.####
  // They are the logon's: a cursor does not answer them, nor is an id outside the table answered.
  EXPECT_FALSE(failure({{19, Bytes().cu(cursor_).ci(3).ci(2).ci(1).be32(11133).ci(4).b}}).empty());
  EXPECT_FALSE(failure({{19, Bytes().cu(logon_).ci(2).ci(2).ci(1).be32(11299).ci(3).b}}).empty());
}

TEST_F(SqlVerbsTest, ServerInformationSQLiteCannotTakeIsRefused) {
  // Another isolation than serializable, another catalog than main: refused, nothing stored.
  EXPECT_FALSE(failure({{19, Bytes().cu(logon_).ci(2).ci(1).ci(1).be32(11167).ci(3).be32(1).b}}).empty());
  EXPECT_FALSE(failure({{19, Bytes().cu(logon_).ci(2).ci(1).ci(1).be32(11128).ci(4).str("other").b}}).empty());
  ok({{19, Bytes().cu(logon_).ci(2).ci(1).ci(1).be32(11167).ci(3).be32(8).b}});
  ok({{19, Bytes().cu(logon_).ci(2).ci(1).ci(1).be32(11128).ci(4).str("main").b}});
  wire::ChainReply reply =
      run({{19, Bytes().cu(logon_).ci(2).ci(2).ci(2).be32(11167).ci(3).be32(11128).ci(4).b}});
  ASSERT_EQ(reply.status, 0u) << firstDiagnostic(reply);
  wire::Reader r(reply.items.at(0).body);
  ASSERT_EQ(r.be32(), 2u);
  EXPECT_EQ(r.be32(), 8u);
  EXPECT_EQ(r.str(), "main");
}

TEST_F(SqlVerbsTest, ServerRequestElevenAnswersTheTypeTable) {
  std::vector<Def> defs;
  std::vector<int> types;
  for (uint16_t column = 1; column <= 15; ++column) {
    const bool text = column == 1 || column == 4 || column == 5 || column == 6 || column == 13;
    defs.push_back({column, int16_t(text ? kWireText : kWireInt32), 1, text ? 128 : 0});
    types.push_back(text ? kWireText : kWireInt32);
  }
  ok({{7, defineBody(cursor_, defs)}, {35, Bytes().ci(11).cu(cursor_).b}});
  std::vector<std::vector<std::string>> rows = fetchAll(cursor_, types, 0x7FFFFFFF);
  ASSERT_EQ(rows.size(), 18u);
  std::map<std::string, std::vector<std::string>> byName;
  for (const auto& row : rows) byName[row.at(0)] = row;
  EXPECT_EQ(byName["INTEGER"].at(1), "4");
  EXPECT_EQ(byName["VARCHAR"].at(1), "12");
  EXPECT_EQ(byName["VARCHAR"].at(3), "'");
  EXPECT_EQ(byName["TIMESTAMP"].at(1), "93");
  EXPECT_EQ(byName["DOUBLE"].at(2), "15");
  EXPECT_EQ(byName["DECIMAL"].at(5), "precision,scale");
  EXPECT_EQ(byName["TINYINT"].at(9), "0");
  // Other server requests are not served.
  EXPECT_NE(failure({{35, Bytes().ci(12).cu(cursor_).b}}).find("[HYC00]"), std::string::npos);
}

TEST_F(SqlVerbsTest, AllocationFailureInAFetchLeavesTheSessionUsable) {
  direct("CREATE TABLE f(id INTEGER, name TEXT)");
  direct("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000) INSERT INTO f SELECT x, 'n' || x FROM c");
  bool reachedEnd = false;
  int failures = 0;
  for (int n = 1; n < 200 && !reachedEnd; ++n) {
    SCOPED_TRACE(n);
    ok({{9, Bytes().cu(cursor_).ci(0).b}});
    ok({{7, defineBody(cursor_, {{1, kWireInt32, 1}, {2, kWireText, 1}})}, {34, execDirectBody(cursor_, "SELECT * FROM f")}});
    std::vector<uint8_t> request = wire::chain(9, {{8, Bytes().cu(cursor_).ci(0x7FFFFFFF).b}});
    std::vector<uint8_t> reply;
    bool answered = false;
    {
      crvtest::FailNth fail(n);
      RequestDispatcher dispatcher(registry_, buffers_);
      answered = dispatcher.dispatch(*session_, request.data(), request.size(), reply);
      reachedEnd = !crvtest::FailNth::Fired();
    }
    if (!reachedEnd) ++failures;
    if (answered) {
      wire::ChainReply parsed;
      ASSERT_NO_THROW(parsed = wire::parseChainReply(reply));
      if (parsed.status == 0) {
        Block block = parseBlock(parsed.items.back().body, {kWireInt32, kWireText});
        ASSERT_FALSE(block.rows.empty());
        EXPECT_EQ(block.rows[0][0], "1");
      }
    }
    // Whatever happened, the cursor and its logon still serve a new execution.
    ok({{34, execDirectBody(cursor_, "SELECT id, name FROM f WHERE id = 2000")}});
    EXPECT_EQ(fetchAll(cursor_, {kWireInt32, kWireText}, 10).at(0).at(1), "n2000");
  }
  EXPECT_TRUE(reachedEnd);
  EXPECT_GE(failures, 1);
}

}  // namespace
}  // namespace crvtestsrv
