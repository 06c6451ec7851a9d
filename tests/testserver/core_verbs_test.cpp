// The test server's lifecycle verbs and Provide through the dispatcher, in-process: Logon maps
// configured names to SQLite databases and refuses everything else, transactions open lazily,
// logons and cursors end cleanly, and Provide checks its counts and sizes before it stores.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

#include "VOCV/voattrl.h"
#include "config.h"
#include "core_dispatch.h"
#include "support/fail_nth.h"
#include "support/scratch_dir.h"
#include "testserver/logon_body.h"
#include "testserver/wire_bytes.h"
#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"

namespace crvtestsrv {
namespace {

using wire::Bytes;

class VerbsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CNTXT_CreateRoot(&root_, 1, nullptr), 0);
    ASSERT_EQ(BUFMGR_Create(root_, &buffers_, nullptr), 0);
    ASSERT_EQ(BUFMGR_Start(buffers_, nullptr), 0);
    registerCoreVerbs(registry_);
    ASSERT_EQ(setDatabaseKey(config_, "sales", "path", dir_.file("sales.db")), "");
    ASSERT_EQ(setDatabaseKey(config_, "hr", "path", dir_.file("hr.db")), "");
    ASSERT_EQ(setUserKey(config_, "alice", "password", "secret"), "");
    ASSERT_EQ(setUserKey(config_, "bob", "password", "pw"), "");
    ASSERT_EQ(setUserKey(config_, "bob", "databases", "hr"), "");
    ASSERT_EQ(finishConfig(config_), "");
    session_ = std::make_unique<SessionState>();
    session_->config = &config_;
  }
  void TearDown() override {
    session_.reset();
    BUFMGR_Stop(buffers_, nullptr);
    BUFMGR_Destroy(buffers_, nullptr);
    CNTXT_Exit(root_, 1, nullptr);
  }

  // An attribute list in its wire form, texts scrambled as the client sends them.
  std::vector<uint8_t> logonBody(const std::vector<std::pair<int32_t, std::string>>& texts) {
    return srvtest::attributeListBody(buffers_, texts);
  }
  wire::ChainReply run(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& items, uint32_t level = 9) {
    RequestDispatcher dispatcher(registry_, buffers_);
    std::vector<uint8_t> request = wire::chain(level, items);
    std::vector<uint8_t> reply;
    EXPECT_TRUE(dispatcher.dispatch(*session_, request.data(), request.size(), reply));
    return wire::parseChainReply(reply);
  }
  // The first diagnostic's number of a refused reply, or 0.
  static int32_t refusal(const wire::ChainReply& reply) {
    if (reply.status != 2) return 0;
    for (const auto& item : reply.items)
      if (item.verb == kVerbServerDiagnostics) return wire::parseDiagnostics(item.body).at(0).number;
    return -1;
  }
  // Logs alice on to sales; the server logon id.
  uint16_t logOn(const std::string& database = "sales") {
    auto reply = run({{12, logonBody({{3000, "alice"}, {3001, "secret"}, {36, database}})}});
    EXPECT_EQ(reply.status, 0u);
    if (reply.items.size() != 1) return 0;
    wire::Reader r(reply.items[0].body);
    uint16_t id = uint16_t(r.cu());
    EXPECT_EQ(r.str(), "UTF-8");
    EXPECT_TRUE(r.done());
    return id;
  }
  static std::vector<uint8_t> cu(uint32_t v) { return Bytes().cu(v).b; }
  int rows(sqlite3* db) {
    int count = -1;
    sqlite3_exec(
        db, "SELECT count(*) FROM t",
        [](void* out, int, char** values, char**) {
          *static_cast<int*>(out) = std::stoi(values[0]);
          return 0;
        },
        &count, nullptr);
    return count;
  }

  crvtest::ScratchDir dir_;
  CNTXT_Context* root_ = nullptr;
  BUFMGR_Manager* buffers_ = nullptr;
  VerbRegistry registry_;
  ServerConfig config_;
  std::unique_ptr<SessionState> session_;
};

TEST_F(VerbsTest, LogonOpensTheConfiguredDatabase) {
  uint16_t id = logOn();
  ASSERT_NE(id, 0);
  ASSERT_EQ(session_->logons.count(id), 1u);
  EXPECT_EQ(session_->logons[id].database, "sales");
  ASSERT_NE(session_->logons[id].db, nullptr);
  EXPECT_STREQ(sqlite3_db_filename(session_->logons[id].db, "main"), dir_.file("sales.db").c_str());

  // At level 8 the reply carries no code page.
  auto reply = run({{12, logonBody({{3000, "alice"}, {3001, "secret"}, {36, "SALES"}})}}, 8);
  ASSERT_EQ(reply.status, 0u);
  wire::Reader r(reply.items.at(0).body);
  EXPECT_NE(r.cu(), id);
  EXPECT_TRUE(r.done());
}

TEST_F(VerbsTest, LogonRefusals) {
  const std::string path = dir_.file("client-chosen.db");
  struct Case {
    const char* name;
    std::vector<std::pair<int32_t, std::string>> attrs;
    bool requireAuthentication;
  } cases[] = {
      {"wrong password", {{3000, "alice"}, {3001, "nope"}, {36, "sales"}}, false},
      {"unknown user", {{3000, "mallory"}, {3001, "secret"}, {36, "sales"}}, false},
      {"no user named", {{36, "sales"}}, false},
      {"database not granted", {{3000, "bob"}, {3001, "pw"}, {36, "sales"}}, false},
      {"unknown database", {{3000, "alice"}, {3001, "secret"}, {36, "nosuch"}}, false},
      {"a path instead of a name", {{3000, "alice"}, {3001, "secret"}, {36, path}}, false},
      {"ambiguous without a name", {{3000, "alice"}, {3001, "secret"}}, false},
      {"before authentication", {{3000, "alice"}, {3001, "secret"}, {36, "sales"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config_.logonRequiresAuthentication = c.requireAuthentication;
    auto reply = run({{12, logonBody(c.attrs)}});
    EXPECT_EQ(reply.status, 2u);
    EXPECT_GT(refusal(reply), 0);
    EXPECT_TRUE(session_->logons.empty());
  }
  EXPECT_FALSE(std::filesystem::exists(path));

  // Authenticated, the session's user logs on without naming one; bob's only database is his.
  config_.logonRequiresAuthentication = true;
  session_->authenticated = true;
  session_->user = "bob";
  auto reply = run({{12, logonBody({})}});
  ASSERT_EQ(reply.status, 0u);
  ASSERT_EQ(session_->logons.size(), 1u);
  EXPECT_EQ(session_->logons.begin()->second.database, "hr");
}

TEST_F(VerbsTest, TransactionsOpenLazilyAndEndByVerb) {
  uint16_t id = logOn();
  LogonState& logon = session_->logons[id];
  ASSERT_EQ(sqlite3_exec(logon.db, "CREATE TABLE t(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  // Nothing open: Commit and Rollback cost nothing and succeed.
  EXPECT_EQ(run({{5, cu(id)}}).status, 0u);
  EXPECT_EQ(run({{20, cu(id)}}).status, 0u);
  EXPECT_NE(sqlite3_get_autocommit(logon.db), 0);

  struct Case {
    uint32_t verb;
    int rowsAfter;
  } cases[] = {{20, 0}, {5, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verb);
    ASSERT_EQ(sqlite3_exec(logon.db, "DELETE FROM t", nullptr, nullptr, nullptr), SQLITE_OK);
    std::string error;
    ASSERT_TRUE(beginTransaction(logon, error)) << error;
    ASSERT_EQ(sqlite3_exec(logon.db, "INSERT INTO t VALUES(1)", nullptr, nullptr, nullptr), SQLITE_OK);
    EXPECT_EQ(run({{c.verb, cu(id)}}).status, 0u);
    EXPECT_FALSE(logon.inTransaction);
    EXPECT_NE(sqlite3_get_autocommit(logon.db), 0);
    EXPECT_EQ(rows(logon.db), c.rowsAfter);
  }
  // Work left open when the logon ends is rolled back.
  std::string error;
  ASSERT_TRUE(beginTransaction(logon, error));
  ASSERT_EQ(sqlite3_exec(logon.db, "INSERT INTO t VALUES(2)", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(run({{13, cu(id)}}).status, 0u);
  EXPECT_TRUE(session_->logons.empty());
  sqlite3* check = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.file("sales.db").c_str(), &check), SQLITE_OK);
  EXPECT_EQ(rows(check), 1);
  sqlite3_close(check);
}

TEST_F(VerbsTest, CursorsLiveUnderTheirLogon) {
  uint16_t logon = logOn();
  auto opened = run({{16, cu(logon)}, {16, cu(logon)}});
  ASSERT_EQ(opened.status, 0u);
  ASSERT_EQ(opened.items.size(), 2u);
  uint16_t a = uint16_t(wire::Reader(opened.items[0].body).cu());
  uint16_t b = uint16_t(wire::Reader(opened.items[1].body).cu());
  EXPECT_NE(a, b);
  EXPECT_EQ(run({{4, cu(a)}}).status, 0u);
  EXPECT_EQ(session_->cursors.count(a), 1u);  // CloseCursor keeps the cursor
  EXPECT_EQ(run({{3, cu(a)}}).status, 0u);
  EXPECT_EQ(session_->cursors.count(a), 0u);
  // Unknown ids are refused, never answered as done.
  EXPECT_EQ(refusal(run({{3, cu(a)}})), kDiagUnknownObject);
  EXPECT_EQ(refusal(run({{4, cu(999)}})), kDiagUnknownObject);
  EXPECT_EQ(refusal(run({{16, cu(999)}})), kDiagUnknownObject);
  EXPECT_EQ(refusal(run({{5, cu(999)}})), kDiagUnknownObject);
  EXPECT_EQ(refusal(run({{13, cu(999)}})), kDiagUnknownObject);
  EXPECT_EQ(refusal(run({{3, {}}})), kDiagMalformed);
  // Logoff takes the logon's cursors with it.
  EXPECT_EQ(run({{13, cu(logon)}}).status, 0u);
  EXPECT_TRUE(session_->cursors.empty());
}

Bytes provideHeader(uint32_t object, int32_t type, int32_t operation, int32_t count) {
  return std::move(Bytes().cu(object).ci(type).ci(operation).ci(count));
}

TEST_F(VerbsTest, ProvideStoresAndAnswersPerObject) {
  Bytes set = provideHeader(0, 1, 1, 2);
  set.be32(6001).ci(3).be32(uint32_t(-7)).be32(6002).ci(4).str("hello");
  EXPECT_EQ(run({{19, set.b}}).status, 0u);
  Bytes get = provideHeader(0, 1, 2, 3);
  get.be32(6002).ci(4).be32(6001).ci(3).be32(11216).ci(3);
  auto reply = run({{19, get.b}});
  ASSERT_EQ(reply.status, 0u);
  wire::Reader r(reply.items.at(0).body);
  EXPECT_EQ(r.be32(), 3u);
  EXPECT_EQ(r.str(), "hello");
  EXPECT_EQ(int32_t(r.be32()), -7);
  EXPECT_EQ(r.be32(), 0u);  // 11216: this server does not describe parameters
  EXPECT_TRUE(r.done());

  // A cursor opened in the same chain is cursor 0 for the items behind its Open.
  uint16_t logon = logOn();
  Bytes onNewCursor = provideHeader(0, 3, 3, 1);
  onNewCursor.be32(6003).ci(3).be32(42);
  reply = run({{16, cu(logon)}, {19, onNewCursor.b}});
  ASSERT_EQ(reply.status, 0u);
  ASSERT_EQ(reply.items.size(), 2u);
  uint16_t cursor = uint16_t(wire::Reader(reply.items[0].body).cu());
  EXPECT_EQ(session_->cursors.at(cursor).properties.ints.at(6003), 42);
  wire::Reader answer(reply.items[1].body);
  EXPECT_EQ(answer.be32(), 1u);
  EXPECT_EQ(answer.be32(), 42u);
}

TEST_F(VerbsTest, ProvideRefusesWhatItCannotTake) {
  Bytes longText = provideHeader(0, 1, 1, 1);
  longText.be32(6001).ci(4).str(std::string(70000, 'x'));
  struct Case {
    const char* name;
    Bytes body;
  } cases[] = {
      {"count far beyond the bytes", std::move(provideHeader(0, 1, 1, 0x7FFFFFF0).be32(1).ci(3).be32(1))},
      {"negative count", std::move(provideHeader(0, 1, 1, -1))},
      {"unknown operation", std::move(provideHeader(0, 1, 9, 0))},
      {"unknown type", std::move(provideHeader(0, 1, 1, 1).be32(1).ci(7).be32(1))},
      {"value missing", std::move(provideHeader(0, 1, 1, 2).be32(1).ci(3).be32(5).be32(2).ci(3))},
      {"text above the cap", longText},
      {"unknown logon", std::move(provideHeader(55, 2, 1, 0))},
      {"get of a value never set", std::move(provideHeader(0, 1, 2, 1).be32(6100).ci(3))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = run({{19, c.body.b}});
    EXPECT_EQ(reply.status, 2u);
    EXPECT_GT(refusal(reply), 0);
    EXPECT_TRUE(session_->properties.ints.empty());
    EXPECT_TRUE(session_->properties.texts.empty());
  }
}

// Logons and cursors are capped per session: each logon holds a database connection.
TEST_F(VerbsTest, LogonsAndCursorsPerSessionAreCapped) {
  int logons = 0;
  for (int i = 0; i < 100; ++i) {
    auto reply = run({{12, logonBody({{3000, "alice"}, {3001, "secret"}, {36, "sales"}})}});
    if (reply.status != 0) {
      EXPECT_EQ(refusal(reply), kDiagTooMany);
      break;
    }
    ++logons;
  }
  EXPECT_EQ(logons, 64);
  const uint16_t logon = session_->logons.begin()->first;
  int cursors = 0;
  for (int i = 0; i < 5000; ++i) {
    auto reply = run({{16, cu(logon)}});
    if (reply.status != 0) {
      EXPECT_EQ(refusal(reply), kDiagTooMany);
      break;
    }
    ++cursors;
  }
  EXPECT_EQ(cursors, 4096);
  // Ending a logon frees its room.
  EXPECT_EQ(run({{13, cu(logon)}}).status, 0u);
  EXPECT_EQ(run({{12, logonBody({{3000, "alice"}, {3001, "secret"}, {36, "sales"}})}}).status, 0u);
}

// Values set stay until their object ends: what one object keeps is capped, so a client cannot
// grow the server one request at a time.
TEST_F(VerbsTest, ProvideCapsWhatOneObjectKeeps) {
  int32_t accepted = 0;
  bool refused = false;
  for (int request = 0; request < 10 && !refused; ++request) {
    Bytes set = provideHeader(0, 1, 1, 1000);
    for (int i = 0; i < 1000; ++i) set.be32(uint32_t(request * 1000 + i)).ci(3).be32(1);
    auto reply = run({{19, set.b}});
    if (reply.status == 0) {
      accepted += 1000;
    } else {
      refused = true;
      EXPECT_EQ(refusal(reply), kDiagTooMany);
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_EQ(session_->properties.ints.size(), size_t(accepted));
  EXPECT_LE(accepted, 4096);
  // Setting known ids again costs nothing more.
  Bytes again = provideHeader(0, 1, 1, 1);
  again.be32(0).ci(3).be32(2);
  EXPECT_EQ(run({{19, again.b}}).status, 0u);
}

// The per-object caps hold however a request spells its values: an id set several times in one
// request counts once, with the value it ends with, and the same id as integer and as text is
// two values.
size_t textBytesOf(const PropertyBag& bag) {
  size_t total = 0;
  for (const auto& t : bag.texts) total += t.second.size();
  return total;
}

TEST_F(VerbsTest, ProvideCapsHoldWhateverARequestRepeats) {
  const std::string big(65536, 'x');
  struct Case {
    const char* name;
    std::vector<Bytes> fill;  // brings the object to a cap; each request accepted
    Bytes then;               // must not take it past one
  };
  std::vector<Case> cases;
  {
    // Text exactly at its cap (64 values of 64 KiB); emptying one value many times over frees
    // its bytes once, not once per repeat.
    Case c{"one value emptied again and again, then new texts", {}, provideHeader(0, 1, 1, 65 + 63)};
    Bytes fill = provideHeader(0, 1, 1, 64);
    for (uint32_t id = 0; id < 64; ++id) fill.be32(id).ci(4).str(big);
    c.fill.push_back(fill);
    for (int i = 0; i < 65; ++i) c.then.be32(0).ci(4).str("");
    for (uint32_t id = 1000; id < 1063; ++id) c.then.be32(id).ci(4).str(big);
    cases.push_back(std::move(c));
  }
  {
    // Values exactly at their cap (64 texts, 4032 integers); the texts' ids set as integers are
    // values of their own.
    Case c{"text ids set as integers", {}, provideHeader(0, 1, 1, 64)};
    Bytes texts = provideHeader(0, 1, 1, 64);
    for (uint32_t id = 0; id < 64; ++id) texts.be32(id).ci(4).str("t");
    c.fill.push_back(texts);
    for (uint32_t request = 0; request < 4; ++request) {
      Bytes ints = provideHeader(0, 1, 1, 1008);
      for (uint32_t id = 0; id < 1008; ++id) ints.be32(100000 + request * 1008 + id).ci(3).be32(1);
      c.fill.push_back(ints);
    }
    for (uint32_t id = 0; id < 64; ++id) c.then.be32(id).ci(3).be32(1);
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_ = std::make_unique<SessionState>();
    session_->config = &config_;
    for (const Bytes& fill : c.fill) ASSERT_EQ(run({{19, fill.b}}).status, 0u);
    auto reply = run({{19, c.then.b}});
    const PropertyBag& bag = session_->properties;
    EXPECT_LE(textBytesOf(bag), size_t{4} << 20);
    EXPECT_LE(bag.ints.size() + bag.texts.size(), 4096u);
    if (reply.status != 0) {
      EXPECT_EQ(refusal(reply), kDiagTooMany);
    }
  }
}

// A few bytes of request must not make the server build a huge answer: a value asked for many
// times over is bounded like what an object keeps, and a set-with-answer that cannot be
// answered stores nothing.
TEST_F(VerbsTest, ProvideAnswersAreBounded) {
  const std::string big(65536, 'x');
  Bytes set = provideHeader(0, 1, 1, 1);
  set.be32(7).ci(4).str(big);
  ASSERT_EQ(run({{19, set.b}}).status, 0u);
  struct Case {
    const char* name;
    Bytes body;
  } cases[] = {
      {"get of one text 1024 times",
       [] {
         Bytes b = provideHeader(0, 1, 2, 1024);
         for (int i = 0; i < 1024; ++i) b.be32(7).ci(4);
         return b;
       }()},
      {"set with answer of one text 65 times",
       [&] {
         Bytes b = provideHeader(0, 1, 3, 65);
         for (int i = 0; i < 65; ++i) b.be32(8).ci(4).str(big);
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = run({{19, c.body.b}});
    EXPECT_EQ(reply.status, 2u);
    EXPECT_EQ(refusal(reply), kDiagTooMany);
    EXPECT_EQ(session_->properties.texts.size(), 1u);
  }
  // Exactly at the bound: answered.
  Bytes atBound = provideHeader(0, 1, 2, 64);
  for (int i = 0; i < 64; ++i) atBound.be32(7).ci(4);
  EXPECT_EQ(run({{19, atBound.b}}).status, 0u);
}

// The whole reply has a cap too: a chain of answers each within its own bound stops where the
// reply would pass it, with a diagnostic, and what went before stands.
TEST_F(VerbsTest, ReplyStopsAtItsCap) {
  Bytes set = provideHeader(0, 1, 1, 1);
  set.be32(7).ci(4).str(std::string(65536, 'x'));
  ASSERT_EQ(run({{19, set.b}}).status, 0u);
  Bytes get = provideHeader(0, 1, 2, 1);
  get.be32(7).ci(4);
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> items(8, {19, get.b});
  const size_t cap = 4 * 65536 + 1024;
  RequestDispatcher dispatcher(registry_, buffers_, cap);
  std::vector<uint8_t> request = wire::chain(9, items);
  std::vector<uint8_t> reply;
  ASSERT_TRUE(dispatcher.dispatch(*session_, request.data(), request.size(), reply));
  EXPECT_LE(reply.size(), cap);
  auto parsed = wire::parseChainReply(reply);
  EXPECT_EQ(parsed.status, 2u);
  EXPECT_EQ(refusal(parsed), kDiagTooMany);
  // Four answers, then the refused fifth behind its diagnostic.
  ASSERT_EQ(parsed.items.size(), 6u);
  EXPECT_EQ(parsed.items[3].body.size(), 4u + 5u + 65536u);
  EXPECT_TRUE(parsed.items[5].body.empty());
  // A single verb too.
  std::vector<uint8_t> single = Bytes().be32(9).be32(19).raw(provideHeader(0, 1, 2, 1).be32(7).ci(4).b).b;
  RequestDispatcher small(registry_, buffers_, 1024);
  ASSERT_TRUE(small.dispatch(*session_, single.data(), single.size(), reply));
  EXPECT_LE(reply.size(), 1024u);
}

// Every allocation of a Logon (and the Provide behind it) fails once in turn: the session then
// holds a whole logon with its database, or none, and whatever was answered parses.
TEST_F(VerbsTest, LogonSurvivesEveryAllocationFailure) {
  const std::vector<uint8_t> request =
      wire::chain(9, {{12, logonBody({{3000, "alice"}, {3001, "secret"}, {36, "sales"}})},
                      {19, std::move(provideHeader(0, 1, 1, 1).be32(6001).ci(4).str("text")).b}});
  bool reachedEnd = false;
  int failures = 0;
  for (int n = 1; n <= 300 && !reachedEnd; ++n) {
    session_ = std::make_unique<SessionState>();
    session_->config = &config_;
    std::vector<uint8_t> reply;
    bool answered = false;
    {
      crvtest::FailNth fail(n);
      RequestDispatcher dispatcher(registry_, buffers_);
      answered = dispatcher.dispatch(*session_, request.data(), request.size(), reply);
      reachedEnd = !crvtest::FailNth::Fired();
    }
    if (!reachedEnd) ++failures;
    for (const auto& logon : session_->logons) EXPECT_NE(logon.second.db, nullptr) << "allocation " << n;
    if (answered) {
      wire::ChainReply parsed;
      ASSERT_NO_THROW(parsed = wire::parseChainReply(reply)) << "allocation " << n;
      EXPECT_EQ(parsed.status == 0, session_->logons.size() == 1 && session_->properties.texts.size() == 1)
          << "allocation " << n;
    }
  }
  EXPECT_TRUE(reachedEnd);
  EXPECT_GE(failures, 3);
}

TEST_F(VerbsTest, HostileLogonListsAreRefusedCleanly) {
  struct Case {
    const char* name;
    Bytes body;
  } cases[] = {
      {"count far beyond the bytes", std::move(Bytes().be32(0x7FFFFFFF).ci(3000).ci(4))},
      {"text length past the end", std::move(Bytes().be32(1).ci(3000).ci(4).cu(200).cu(1))},
      {"empty body", {}},
      {"unknown attribute type ahead of the rest", std::move(Bytes().be32(2).ci(3000).ci(99).ci(36).ci(3).be32(1))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = run({{12, c.body.b}});
    EXPECT_EQ(reply.status, 2u);
    EXPECT_TRUE(session_->logons.empty());
  }
}

}  // namespace
}  // namespace crvtestsrv
