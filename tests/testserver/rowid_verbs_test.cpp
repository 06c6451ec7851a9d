// What a scrolling client needs of the test server: SQLite's rowid read as an 8-byte binary row
// id and found again through a row-id parameter (which SQLite would never match as a BLOB), and
// the describe attributes that let a positioned operation search and update a table's columns.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "VOCV/voattrl.h"
#include "config.h"
#include "core_dispatch.h"
#include "sql_types.h"
#include "sql_values.h"
#include "sql_verbs.h"
#include "support/scratch_dir.h"
#include "testserver/logon_body.h"
#include "testserver/wire_bytes.h"
#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"

namespace crvtestsrv {
namespace {

using wire::Bytes;
using Items = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

constexpr uint32_t kVerbAssociate = 1, kVerbDefine = 7, kVerbFreeVariables = 9, kVerbFetch = 8, kVerbLogon = 12,
                   kVerbOpenCursor = 16, kVerbExecDirect = 34;

// One column or parameter definition, its fields in the order defineBody writes them. In these
// tests kind 1 marks a result column and kind 2 a statement parameter; each kind is numbered from
// 1 on its own, so a statement with one of each has two definitions numbered 1.
struct Def {
  uint16_t number;
  int16_t type;
  int16_t attribute;
  int16_t kind;
  int32_t length;
};

// The count goes ahead of the definitions, so an empty `defs` still gives a well-formed body that
// defines nothing; direct() relies on that.
std::vector<uint8_t> defineBody(uint16_t cursor, const std::vector<Def>& defs) {
  Bytes b;
  b.cu(cursor).be32(uint32_t(defs.size()));
  for (const Def& d : defs) b.ci(d.number).ci(d.type).ci(d.attribute).ci(d.kind).ci(d.length).str("").ci(0).ci(0);
  return b.b;
}

// Most significant byte first, whatever the host's byte order. 5000000000 is 0x12A05F200 and gives
// 00 00 00 01 2A 05 F2 00; a negative id is cast to unsigned by the caller, so -7 gives seven FF
// bytes and F9.
std::vector<uint8_t> rowIdBytes(uint64_t v) {
  std::vector<uint8_t> out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
  return out;
}

class RowIdVerbsTest : public ::testing::Test {
 protected:
  // The order matters: the buffer manager needs the context, and the logon at the end already goes
  // through run(), which needs the buffers, the registered verbs and a finished configuration.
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
    // The session keeps a plain pointer, so config_ has to outlive it.
    session_->config = &config_;
    const std::vector<uint8_t> logonReply = ok({{kVerbLogon, logonBody()}});
    wire::Reader logon(logonReply);
    logon_ = uint16_t(logon.cu());
    // The logon number from the first reply names the logon under which the cursor is opened; the
    // cursor number that comes back is used by every later request of the test.
    const std::vector<uint8_t> cursorReply = ok({{kVerbOpenCursor, Bytes().cu(logon_).b}});
    wire::Reader cursor(cursorReply);
    cursor_ = uint16_t(cursor.cu());
  }
  // Takes things down in the reverse order of SetUp: the session first, while the buffer manager
  // still runs, and the root context last.
  void TearDown() override {
    session_.reset();
    BUFMGR_Stop(buffers_, nullptr);
    BUFMGR_Destroy(buffers_, nullptr);
    CNTXT_Exit(root_, 1, nullptr);
  }

  std::vector<uint8_t> logonBody() { return srvtest::logonBody(buffers_, "main"); }

  // The dispatcher is new for each call, so whatever must last from one request to the next, such
  // as the logon, the cursor and its definitions, lives in session_.
  wire::ChainReply run(const Items& items) {
    RequestDispatcher dispatcher(registry_, buffers_);
    std::vector<uint8_t> request = wire::chain(9, items);
    std::vector<uint8_t> reply;
    EXPECT_TRUE(dispatcher.dispatch(*session_, request.data(), request.size(), reply));
    return wire::parseChainReply(reply);
  }
  // Gives the first diagnostic text of the chain, or an empty string when the reply has none, so
  // it can also be streamed into the message of a passing check.
  static std::string diagnostic(const wire::ChainReply& reply) {
    for (const auto& item : reply.items)
      if (item.verb == kVerbServerDiagnostics) return wire::parseDiagnostics(item.body).at(0).text;
    return "";
  }
  // Returns the body of the last item only. For a chain from execute() that is the answer to the
  // statement, not to the two verbs before it.
  std::vector<uint8_t> ok(const Items& items) {
    wire::ChainReply reply = run(items);
    EXPECT_EQ(reply.status, 0u) << diagnostic(reply);
    return reply.items.empty() ? std::vector<uint8_t>{} : reply.items.back().body;
  }
  // Expects the chain to end with status 2 and hands back its diagnostic, in which the tests look
  // for the SQLSTATE.
  std::string failure(const Items& items) {
    wire::ChainReply reply = run(items);
    EXPECT_EQ(reply.status, 2u);
    return diagnostic(reply);
  }
  // Drops the cursor's definitions, defines `defs` and runs `text` with the parameter values.
  Items execute(const std::vector<Def>& defs, const std::string& text, const std::vector<uint8_t>& values = {}) {
    // `values` is appended as it stands, so the caller encodes the parameter: an indicator, 0 for
    // a value and -1 for null, and after a 0 the four-byte length and the bytes.
    return {{kVerbFreeVariables, Bytes().cu(cursor_).ci(0).b},
            {kVerbDefine, defineBody(cursor_, defs)},
            {kVerbExecDirect, Bytes().cu(cursor_).str(text).str("").raw(values).b}};
  }
  void direct(const std::string& text) { ok(execute({}, text)); }
  // The reply starts with the number of rows and a more-rows flag, four bytes each; the column
  // values follow.
  std::vector<uint8_t> fetch(int32_t rows) { return ok({{kVerbFetch, Bytes().cu(cursor_).ci(rows).b}}); }

  crvtest::ScratchDir dir_;
  CNTXT_Context* root_ = nullptr;
  BUFMGR_Manager* buffers_ = nullptr;
  VerbRegistry registry_;
  ServerConfig config_;
  // Held by pointer so that TearDown can end the session before the buffers it works with.
  std::unique_ptr<SessionState> session_;
  uint16_t logon_ = 0;
  uint16_t cursor_ = 0;
};

TEST_F(RowIdVerbsTest, ARowIdReadAsBinaryFindsItsRowAgain) {
  direct("CREATE TABLE t(name VARCHAR(20))");
  // Row ids beyond 32 bits and below zero: all eight bytes matter.
  const int64_t ids[] = {1, 5000000000LL, -7, INT64_MAX};
  for (int64_t id : ids)
    direct("INSERT INTO t(rowid, name) VALUES(" + std::to_string(id) + ", 'n" + std::to_string(id) + "')");

  // The names sort as text and '-' comes before the digits, so the order is fixed and the keys can
  // be checked by position.
  ok(execute({{1, kWireBinary, kRowIdSqlType, 1, kRowIdBytes}}, "SELECT rowid FROM t ORDER BY name"));
  // Asks for more rows than the four there are, so this one fetch must also report the end of the
  // result.
  const std::vector<uint8_t> rBody = fetch(10);
  wire::Reader r(rBody);
  ASSERT_EQ(r.be32(), 4u);
  EXPECT_EQ(r.be32(), 0u);  // no more rows
  std::vector<std::vector<uint8_t>> keys;
  for (int i = 0; i < 4; ++i) {
    // Each value is an indicator, a length and the bytes. All three must be read in full, or the
    // next row would be read from the wrong place.
    ASSERT_EQ(r.ci(), 0);
    ASSERT_EQ(r.be32(), uint32_t(kRowIdBytes));
    std::vector<uint8_t> key;
    for (int k = 0; k < kRowIdBytes; ++k) key.push_back(r.byte());
    keys.push_back(key);
  }
  // ORDER BY name: "n-7", "n1", "n5000000000", "n9223372036854775807".
  EXPECT_EQ(keys[0], rowIdBytes(uint64_t(-7)));
  EXPECT_EQ(keys[1], rowIdBytes(1));
  EXPECT_EQ(keys[2], rowIdBytes(5000000000ULL));
  EXPECT_EQ(keys[3], rowIdBytes(uint64_t(INT64_MAX)));

  for (int64_t id : ids) {
    SCOPED_TRACE(id);
    // For id -7 the parameter is FF FF FF FF FF FF FF F9 and the one row found must be named
    // "n-7".
    ok(execute({{1, kWireText, 0, 1, 20}, {1, kWireBinary, kRowIdSqlType, 2, kRowIdBytes}},
               "SELECT name FROM t WHERE rowid = ?", Bytes().ci(0).be32(kRowIdBytes).raw(rowIdBytes(uint64_t(id))).b));
    const std::vector<uint8_t> rowBody = fetch(10);
  wire::Reader row(rowBody);
    ASSERT_EQ(row.be32(), 1u);
    EXPECT_EQ(row.be32(), 0u);
    ASSERT_EQ(row.ci(), 0);
    EXPECT_EQ(row.str(), "n" + std::to_string(id));
  }

  // The same bytes as an ordinary binary parameter are a BLOB, which matches no rowid.
  ok(execute({{1, kWireText, 0, 1, 20}, {1, kWireBinary, 0, 2, kRowIdBytes}}, "SELECT name FROM t WHERE rowid = ?",
             Bytes().ci(0).be32(kRowIdBytes).raw(rowIdBytes(1)).b));
  // Row 1 does exist, and only the parameter's SQL type differs from the search that found it.
  const std::vector<uint8_t> noneBody = fetch(10);
  wire::Reader none(noneBody);
  EXPECT_EQ(none.be32(), 0u);
}

TEST_F(RowIdVerbsTest, MalformedRowIdsAreRefused) {
  direct("CREATE TABLE t(name VARCHAR(20))");
  direct("INSERT INTO t VALUES('a')");
  // A parameter of any other length than eight bytes.
  for (uint32_t size : {0u, 7u, 9u}) {
    SCOPED_TRACE(size);
    // Size 0 is an empty value, with indicator 0 and length 0, and is refused; it is not the same
    // as a null, which is sent as indicator -1 without a length.
    std::vector<uint8_t> value(size, 1);
    const std::string text =
        failure(execute({{1, kWireText, 0, 1, 20}, {1, kWireBinary, kRowIdSqlType, 2, int32_t(size)}},
                        "SELECT name FROM t WHERE rowid = ?", Bytes().ci(0).be32(size).raw(value).b));
    EXPECT_NE(text.find("[22018]"), std::string::npos) << text;
  }
  // A null row id binds as null and finds nothing.
  ok(execute({{1, kWireText, 0, 1, 20}, {1, kWireBinary, kRowIdSqlType, 2, kRowIdBytes}},
             "SELECT name FROM t WHERE rowid = ?", Bytes().ci(-1).b));
  // In SQL, comparing with NULL is never true, so the statement succeeds with no rows.
  const std::vector<uint8_t> noneBody = fetch(10);
  wire::Reader none(noneBody);
  EXPECT_EQ(none.be32(), 0u);
  // A row-id column whose buffer cannot hold eight bytes, and one that reads no integer.
  ok(execute({{1, kWireBinary, kRowIdSqlType, 1, 4}}, "SELECT rowid FROM t"));
  // The short buffer passes the define and the execute, as the ok() above shows; the error comes
  // only when a row is fetched.
  EXPECT_NE(failure({{kVerbFetch, Bytes().cu(cursor_).ci(1).b}}).find("[HY090]"), std::string::npos);
  ok(execute({{1, kWireBinary, kRowIdSqlType, 1, kRowIdBytes}}, "SELECT name FROM t"));
  EXPECT_NE(failure({{kVerbFetch, Bytes().cu(cursor_).ci(1).b}}).find("[HY000]"), std::string::npos);
  // The session goes on.
  ok(execute({{1, kWireBinary, kRowIdSqlType, 1, kRowIdBytes}}, "SELECT rowid FROM t"));
  const std::vector<uint8_t> oneBody = fetch(1);
  wire::Reader one(oneBody);
  EXPECT_EQ(one.be32(), 1u);
}

TEST(RowIdValues, TheWireFormRoundTrips) {
  // The eight bytes are a big-endian two's complement number: FF...FE is -2, and 80 followed by
  // zeros is the smallest 64-bit value. The last case has eight different bytes, so any swap in
  // their order shows.
  struct Case {
    std::vector<uint8_t> bytes;
    int64_t integer;
  } cases[] = {
      {{0, 0, 0, 0, 0, 0, 0, 1}, 1},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}, -2},
      {{0x80, 0, 0, 0, 0, 0, 0, 0}, INT64_MIN},
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}, 0x0102030405060708LL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.integer);
    SqlValue v;
    // rowIdFromWire converts in place: it takes a Blob and, on success, leaves an Integer in the
    // same value.
    v.kind = SqlValue::Kind::Blob;
    v.bytes.assign(c.bytes.begin(), c.bytes.end());
    std::string error;
    ASSERT_TRUE(rowIdFromWire(v, error)) << error;
    EXPECT_EQ(v.kind, SqlValue::Kind::Integer);
    EXPECT_EQ(v.integer, c.integer);
  }
  SqlValue text;
  text.kind = SqlValue::Kind::Text;
  // Eight characters, so the length is right and only the kind can be the reason for the refusal;
  // the value must keep its kind.
  text.bytes = "12345678";
  std::string error;
  EXPECT_FALSE(rowIdFromWire(text, error));
  EXPECT_EQ(text.kind, SqlValue::Kind::Text);
}

TEST(RowIdDescribe, TableColumnsAreSearchableAndMayBeUpdated) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE d(a TEXT, b VARCHAR(9), c CLOB, n INTEGER, p BLOB, r REAL)", nullptr,
                         nullptr, nullptr),
            SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT a, b, c, n, p, r FROM d", -1, &stmt, nullptr), SQLITE_OK);
  constexpr int32_t kSearchable = 3, kLikeOnly = 1, kReadWriteUnknown = 2;
  // In the order of the SELECT list. Only p, the BLOB column, is limited to LIKE.
  const int32_t searchable[] = {kSearchable, kSearchable, kSearchable, kSearchable, kLikeOnly, kSearchable};
  for (int column = 0; column < 6; ++column) {
    SCOPED_TRACE(column);
    EXPECT_EQ(columnItem(stmt, column, kItemSearchable).number, searchable[column]);
    EXPECT_EQ(columnItem(stmt, column, kItemUpdatable).number, kReadWriteUnknown);
  }
  // The statement goes first, because sqlite3_close refuses to close a connection that still has
  // unfinalized statements.
  sqlite3_finalize(stmt);
  sqlite3_close(db);
}

}  // namespace
}  // namespace crvtestsrv
