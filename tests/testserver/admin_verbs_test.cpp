// The test server's Authenticate, Admin, Monitor and QueryEventLog driven in-process through the
// dispatcher with request bytes: the token check against configured users, the sub-verbs the
// client uses, the fixed tree and log as the client's own readers see them, and hostile counts
// and lengths as a table.
#include "admin_verbs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VOCV/voadmin.h"
#include "config.h"
#include "core_dispatch.h"
#include "support/attr_list.h"
#include "support/fail_nth.h"
#include "support/strm_buffers.h"
#include "testserver/wire_bytes.h"

namespace crvtestsrv {
namespace {

using wire::Bytes;

// Builds a length, the user, one zero byte and the password. For "alice" and "s3cret" the length
// is 5 + 1 + 6 = 12. The zero byte is added as a counted string, since appending the literal "\0"
// would add nothing.
std::vector<uint8_t> Token(const std::string& user, const std::string& password) {
  std::string t = user + std::string(1, '\0') + password;
  return Bytes().be32(uint32_t(t.size())).raw(std::vector<uint8_t>(t.begin(), t.end())).b;
}

// The token goes in as it is, so it must bring its own length prefix; the refusal cases use this
// to send prefixes that do not match the bytes behind them.
std::vector<uint8_t> AuthBody(const std::string& mechanism, int32_t status, const std::vector<uint8_t>& token) {
  return Bytes().str(mechanism).ci(status).raw(token).b;
}

// Each test gets fresh members, but within one test the session and config persist from one Run()
// to the next. The buffer manager's destructor expects no buffer left over, so a test has to
// destroy the streams it makes.
struct AdminVerbs : ::testing::Test {
  crvtest::BufferManager buffers;
  VerbRegistry registry;
  ServerConfig config;
  SessionState session;

  void SetUp() override {
    registerAdminVerbs(registry);
    // The setters return an error text, and an empty one means success.
    ASSERT_EQ(setUserKey(config, "alice", "password", "s3cret"), "");
    // "sales" is set before "hr", and the Admin test expects "sales" as the first entity listed.
    ASSERT_EQ(setDatabaseKey(config, "sales", "path", ":memory:"), "");
    ASSERT_EQ(setDatabaseKey(config, "hr", "path", ":memory:"), "");
    session.config = &config;
  }
  // Sends one request through a new dispatcher, so only the session and config carry state between
  // calls. dispatch() is expected to return true even for a refused request; the refusal shows in
  // the reply's status and diagnostics.
  wire::ChainReply Run(uint32_t verb, const std::vector<uint8_t>& body) {
    RequestDispatcher dispatcher(registry, buffers.get());
    std::vector<uint8_t> reply;
    // The chain is built twice, once for its bytes and once for its size. Both temporaries live
    // until dispatch() returns.
    EXPECT_TRUE(dispatcher.dispatch(session, wire::chain(9, {{verb, body}}).data(),
                                    wire::chain(9, {{verb, body}}).size(), reply));
    return wire::parseChainReply(reply);
  }
  // The body of the item of that verb (the last item).
  std::vector<uint8_t> Answer(uint32_t verb, const std::vector<uint8_t>& body) {
    // A bad status is recorded without ending the test, and a reply with no items gives an empty
    // body.
    auto reply = Run(verb, body);
    EXPECT_EQ(reply.status, 0u);
    return reply.items.empty() ? std::vector<uint8_t>{} : reply.items.back().body;
  }
  // Gathers the numbers from each diagnostics item in reply order. Comparing the result with a
  // one-element vector therefore demands exactly one diagnostic, not just the presence of the
  // right one.
  std::vector<int32_t> DiagNumbers(const wire::ChainReply& reply) {
    std::vector<int32_t> out;
    for (auto& item : reply.items)
      if (item.verb == kVerbServerDiagnostics)
        for (auto& d : wire::parseDiagnostics(item.body)) out.push_back(d.number);
    return out;
  }
};

// The mechanism is sent as "userpw" though the server offers "UserPw", so the match must ignore
// case. The expected answer is status 0 and a two-byte token, "OK".
TEST_F(AdminVerbs, AConfiguredUserAuthenticates) {
  auto body = Answer(37, AuthBody("userpw", 1, Token("alice", "s3cret")));
  EXPECT_EQ(body, (Bytes().ci(0).be32(2).raw({'O', 'K'}).b));
  EXPECT_TRUE(session.authenticated);
  EXPECT_EQ(session.user, "alice");
}

struct AuthRefusal {
  const char* what;
  std::vector<uint8_t> body;
  int32_t diagnostic;
};

// Separates three kinds of refusal: bytes that cannot be read as a request give kDiagMalformed, a
// readable request with an unusable token or status gives kDiagBadToken, and a wrong user or
// password gives kDiagAuthFailed. Unknown user and wrong password share one number, so the
// diagnostic number does not tell them apart.
TEST_F(AdminVerbs, RefusedAndHostileAuthentications) {
  // "s3cre" would pass a comparison limited to the length of the given password. The token with
  // length 1000 has only two bytes behind it, and the cut mechanism name claims 200 bytes but has
  // one.
  const AuthRefusal cases[] = {
      {"wrong password", AuthBody("UserPw", 1, Token("alice", "guess")), kDiagAuthFailed},
      {"password prefix", AuthBody("UserPw", 1, Token("alice", "s3cre")), kDiagAuthFailed},
      {"unknown user", AuthBody("UserPw", 1, Token("mallory", "s3cret")), kDiagAuthFailed},
      {"mechanism not offered", AuthBody("Kerberos", 1, Token("alice", "s3cret")), kDiagBadMechanism},
      {"token without separator", AuthBody("UserPw", 1, Bytes().be32(5).raw({'a', 'l', 'i', 'c', 'e'}).b), kDiagBadToken},
      {"complete status", AuthBody("UserPw", 0, Token("alice", "s3cret")), kDiagBadToken},
      {"token longer than the body", AuthBody("UserPw", 1, Bytes().be32(1000).raw({'a', 0}).b), kDiagMalformed},
      {"token beyond the cap", AuthBody("UserPw", 1, Bytes().be32(0x7FFFFFFF).b), kDiagMalformed},
      {"negative token length", AuthBody("UserPw", 1, Bytes().be32(0xFFFFFFFF).b), kDiagMalformed},
      {"mechanism name cut", Bytes().cu(200).raw({'U'}).b, kDiagMalformed},
      {"empty body", {}, kDiagMalformed},
  };
  for (const AuthRefusal& c : cases) {
    // Cleared for each case, so a true flag afterwards can only come from that case's request.
    session.authenticated = false;
    auto reply = Run(37, c.body);
    EXPECT_EQ(reply.status, 2u) << c.what;
    EXPECT_EQ(DiagNumbers(reply), std::vector<int32_t>{c.diagnostic}) << c.what;
    EXPECT_FALSE(session.authenticated) << c.what;
  }
}

// A session that authenticated once and then fails a new Authenticate holds no identity any
// more: a later Logon must not go on as the earlier user.
TEST_F(AdminVerbs, AFailedAuthenticateDropsAnEarlierIdentity) {
  // bob's password is right in the "Kerberos" case, which leaves the mechanism as the only reason
  // for refusal.
  ASSERT_EQ(setUserKey(config, "bob", "password", "hunter2"), "");
  const struct {
    const char* what;
    std::vector<uint8_t> body;
  } cases[] = {
      {"wrong password", AuthBody("UserPw", 1, Token("bob", "guess"))},
      {"unknown user", AuthBody("UserPw", 1, Token("mallory", "x"))},
      {"mechanism not offered", AuthBody("Kerberos", 1, Token("bob", "hunter2"))},
      {"malformed", Bytes().cu(200).raw({'U'}).b},
  };
  for (const auto& c : cases) {
    // Each case starts from a live identity as alice; without this, the checks after the first
    // case would pass on a session that was already empty.
    Answer(37, AuthBody("userpw", 1, Token("alice", "s3cret")));
    ASSERT_TRUE(session.authenticated) << c.what;
    auto reply = Run(37, c.body);
    EXPECT_EQ(reply.status, 2u) << c.what;
    EXPECT_FALSE(session.authenticated) << c.what;
    EXPECT_EQ(session.user, "") << c.what;
  }
}

// Sends five sub-verbs in one Admin request and decodes the answer with the client library's
// readers, so both sides must agree on the layout.
TEST_F(AdminVerbs, AdminAnswersTheSubVerbsTheClientUses) {
  crvtest::AttrList request;
  // Attribute 1 carries the id of the wanted attribute as its value; the answer then holds an
  // attribute under that id.
  VORN_AttrList_AddInt(&request.p, 1, kAttrMechanism);
  crvtest::AttrList hello;
  VORN_AttrList_AddInt(&hello.p, kAttrAdminVersion, 1536);
  // Encodes a list with the library's own writer; null stands for an empty list. The bytes are
  // copied out before the stream and its buffer go.
  auto plain = [&](const VORN_AttrList* l) {
    STRM_Stream* w = buffers.writer();
    VOADM_AttrList_WritePlain(w, l);
    auto out = crvtest::BufferManager::written(w);
    STRM_Destroy(w);
    return out;
  };
  // This count has to match the five entries appended below. Each entry is a sub-verb, a number
  // and two plain lists.
  auto body = Bytes().cu(5);
  body.ci(2).cu(1536).raw(plain(nullptr)).raw(plain(nullptr));
  body.ci(9).cu(0).raw(plain(nullptr)).raw(plain(hello.p));
  body.ci(106).cu(0).raw(plain(nullptr)).raw(plain(request.p));
  body.ci(100).cu(kEntityDatabase).raw(plain(nullptr)).raw(plain(nullptr));
  // Sub-verb 77 is expected to get result 4 in its own slot while the overall status stays 0, so
  // one refused entry does not spoil the others.
  body.ci(77).cu(0).raw(plain(nullptr)).raw(plain(nullptr));
  STRM_Stream* r = buffers.reader(Answer(31, body.b));
  // Starts at a non-zero value so that a read which stores nothing cannot pass for status 0.
  uint32_t overall = 9, count = 0;
  STRM_GetCompactUInt32(r, &overall);
  STRM_GetCompactUInt32(r, &count);
  EXPECT_EQ(overall, 0u);
  // Must stop the test on a mismatch, because the arrays below have room for exactly five entries.
  ASSERT_EQ(count, 5u);
  std::vector<int32_t> results;
  std::vector<crvtest::AttrList> lists(5);
  VOADM_EntityList* entities[5] = {};
  // Each answer is a result, an entity list and a plain list. All three have to be read, even when
  // empty, to reach the next answer.
  for (uint32_t i = 0; i < count; ++i) {
    int32_t result = -1;
    STRM_GetCompactInt32(r, &result);
    results.push_back(result);
    ASSERT_EQ(VOADM_EntityList_Create(&entities[i]), 0);
    VOADM_EntityList_Read(r, entities[i]);
    VOADM_AttrList_ReadPlain(r, &lists[i].p);
  }
  EXPECT_EQ(STRM_GetError(r), 0);
  // Nothing left over shows that the readers and the server agree on where the last entry ends.
  EXPECT_EQ(STRM_GetRemaining(r), 0u);
  EXPECT_EQ(results, (std::vector<int32_t>{0, 0, 0, 0, 4}));
  EXPECT_EQ(VORN_Attr_GetInt(VORN_AttrList_GetFirst(lists[0].p)), 1536);
  EXPECT_STREQ(VORN_Attr_GetString(VORN_AttrList_Find(lists[2].p, kAttrMechanism)), "UserPw");
  int32_t cursor = 0;
  VOADM_Entity* first = VOADM_EntityList_GetFirst(entities[3], &cursor);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->type, kEntityDatabase);
  EXPECT_STREQ(VORN_Attr_GetString(VORN_AttrList_Find(VOADM_Entity_GetAttrList(first), kAttrEntityName)), "sales");
  EXPECT_STREQ(VORN_Attr_GetString(VORN_AttrList_Find(VOADM_Entity_GetAttrList(first), kAttrDataSourceName)), "sales");
  // These go only after the checks on first, which was obtained from entities[3].
  for (auto* e : entities) VOADM_EntityList_Destroy(e);
  STRM_Destroy(r);
}

// After the overall status, the count and one result, the rest of the answer is a tree, which the
// client's reader rebuilds. The lookups by dotted path show that a configured database has a node
// of its own.
TEST_F(AdminVerbs, MonitorSendsTheFixedTree) {
  STRM_Stream* r = buffers.reader(Answer(33, Bytes().cu(1).ci(1).str("root").b));
  uint32_t overall = 9, count = 0;
  int32_t result = -1;
  STRM_GetCompactUInt32(r, &overall);
  STRM_GetCompactUInt32(r, &count);
  STRM_GetCompactInt32(r, &result);
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(result, 0);
  EventTree* tree = nullptr;
  ASSERT_EQ(EventTree_Create(&tree), EVENTTREE_OK);
  VOADM_EventTree_Read(r, tree, nullptr, 0);
  EXPECT_EQ(STRM_GetError(r), 0);
  EventTree_Node* node = nullptr;
  EXPECT_EQ(EventTree_FindNode(tree, "root.databases.hr", &node), EVENTTREE_OK);
  EXPECT_EQ(EventTree_FindNode(tree, "root.sessions", &node), EVENTTREE_OK);
  EventTree_NodeData* data = nullptr;
  ASSERT_EQ(EventTree_Node_GetData(tree, tree->root, &data), EVENTTREE_OK);
  EXPECT_STREQ(VORN_Attr_GetString(VORN_AttrList_Find(data->attrs, 1)), "crvtestsrv");
  EventTree_Destroy(tree);
  STRM_Destroy(r);
}

TEST_F(AdminVerbs, QueryEventLogSendsTheFixedLog) {
  // The request is a one-byte flag with its length, a text, and two entries with sub-verbs 1 and
  // 12. The text "src" is expected back as attribute 1 of each event.
  auto body = Bytes().be32(1).raw({1}).str("src").cu(2);
  body.ci(1).cu(0).str("").ci(12).cu(0).str("");
  STRM_Stream* r = buffers.reader(Answer(36, body.b));
  uint32_t overall = 9, count = 0;
  STRM_GetCompactUInt32(r, &overall);
  char first[32], second[32];
  STRM_GetBytesAsString(r, first, sizeof first);
  STRM_GetBytesAsString(r, second, sizeof second);
  STRM_GetCompactUInt32(r, &count);
  EXPECT_STREQ(first, "crvtestsrv");
  ASSERT_EQ(count, 2u);
  int32_t result = -1;
  uint32_t n = 0;
  STRM_GetCompactInt32(r, &result);
  STRM_GetCompactUInt32(r, &n);
  // Stops here on a mismatch, since the loop trusts n and a wrong value would misread the rest of
  // the stream.
  ASSERT_EQ(n, kFixedLogEvents);
  std::vector<int32_t> ids;
  for (uint32_t i = 0; i < n; ++i) {
    // A zeroed event with a new attribute list in each pass keeps values of the previous record
    // from showing up in this one.
    VOADM_Event event{};
    VORN_AttrList_Create(&event.attrs);
    VOADM_Event_Read(r, &event);
    ids.push_back(event.id);
    EXPECT_STREQ(VORN_Attr_GetString(VORN_AttrList_Find(event.attrs, 1)), "src");
    VOADM_Event_Clear(&event);
  }
  // The list fixes both the order and the number of events, so a change to kFixedLogEvents has to
  // be matched here.
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3}));
  STRM_GetCompactInt32(r, &result);
  STRM_GetCompactUInt32(r, &n);
  EXPECT_EQ(n, 0u);  // sub-verb 12 brings no records
  EXPECT_EQ(STRM_GetError(r), 0);
  EXPECT_EQ(STRM_GetRemaining(r), 0u);
  STRM_Destroy(r);
}

struct HostileRequest {
  const char* what;
  uint32_t verb;
  std::vector<uint8_t> body;
};

// Each body announces more than it holds, exceeds a limit or has a field of the wrong size. The
// expected outcome is the same throughout: status 2 and a single kDiagMalformed.
TEST_F(AdminVerbs, HostileCountsAreRefusedBeforeTheyCost) {
  const HostileRequest cases[] = {
      {"Admin count beyond the body", 31, Bytes().cu(0xFFFFFFFFu).b},
      {"Admin count beyond the cap", 31, Bytes().cu(kMaxAdminEntries + 1).raw(std::vector<uint8_t>(4000, 0)).b},
      {"Admin list cut", 31, Bytes().cu(1).ci(2).cu(0).be32(5).raw({1, 3, 0, 0, 0, 1, 2, 3, 0}).b},
      {"Monitor count beyond the body", 33, Bytes().cu(1000).ci(1).b},
      {"Monitor text beyond the body", 33, Bytes().cu(1).ci(1).cu(9000).b},
      {"QueryEventLog flag of two bytes", 36, Bytes().be32(2).raw({1, 1}).str("").cu(0).b},
      {"QueryEventLog count beyond the body", 36, Bytes().be32(1).raw({1}).str("").cu(500).b},
  };
  for (const HostileRequest& c : cases) {
    auto reply = Run(c.verb, c.body);
    EXPECT_EQ(reply.status, 2u) << c.what;
    EXPECT_EQ(DiagNumbers(reply), std::vector<int32_t>{kDiagMalformed}) << c.what;
  }
}

// Repeats one exchange, failing the first allocation, then the second and so on, until a pass runs
// through with no failure. If the exchange made 50 allocations, passes 1 to 50 would each lose one
// and pass 51 would end the loop.
TEST_F(AdminVerbs, EveryAllocationOfAnAdministrationChainFailsCleanly) {
  crvtest::AttrList request;
  VORN_AttrList_AddInt(&request.p, 1, kAttrMechanism);
  STRM_Stream* w = buffers.writer();
  VOADM_AttrList_WritePlain(w, request.p);
  std::vector<uint8_t> plainRequest = crvtest::BufferManager::written(w);
  STRM_Destroy(w);
  // The zero words stand where empty plain lists go, which avoids further calls to the writer.
  auto admin = Bytes().cu(2).ci(106).cu(0).be32(0).raw(plainRequest).ci(100).cu(kEntityDatabase).be32(0).be32(0).b;
  // One message carries Authenticate, Admin, Monitor and QueryEventLog, so a single loop reaches
  // the allocations of all four.
  std::vector<uint8_t> message = wire::chain(9, {{37, AuthBody("UserPw", 1, Token("alice", "s3cret"))},
                                                 {31, admin},
                                                 {33, Bytes().cu(1).ci(1).str("").b},
                                                 {36, Bytes().be32(1).raw({0}).str("").cu(1).ci(1).cu(0).str("").b}});
  bool reachedEnd = false;
  int failed = 0;
  // The upper limit only keeps the loop finite; reaching it fails the test through the check on
  // reachedEnd below.
  for (int n = 1; n < 2000 && !reachedEnd; ++n) {
    // An earlier pass may have authenticated before its failure, and the last pass has to prove
    // that it did so itself.
    session.authenticated = false;
    std::vector<uint8_t> reply;
    bool ok;
    {
      // Lives only in this block, so the injected failure can hit the dispatcher's construction
      // and the dispatch but not the parsing and checks that follow.
      crvtest::FailNth fail(n);
      RequestDispatcher dispatcher(registry, buffers.get());
      ok = dispatcher.dispatch(session, message.data(), message.size(), reply);
      reachedEnd = !crvtest::FailNth::Fired();
    }
    if (!reachedEnd) ++failed;
    // Under a failed allocation dispatch() may return false, but when it returns true the reply
    // has to be readable, whatever its status.
    if (ok) {
      wire::ChainReply parsed;
      ASSERT_NO_THROW(parsed = wire::parseChainReply(reply)) << "allocation " << n;
      // A reply that says success is whole: the offer is in it, never lost to a failed add.
      if (parsed.status == 0) {
        ASSERT_EQ(parsed.items.size(), 4u) << n;
        // Item 1 answers the Admin request, the second in the message. Its raw bytes are searched
        // for the offered mechanism and the database name.
        const std::vector<uint8_t>& body = parsed.items[1].body;
        std::string text(body.begin(), body.end());
        EXPECT_NE(text.find("UserPw"), std::string::npos) << n;
        EXPECT_NE(text.find("sales"), std::string::npos) << n;
      }
    }
    if (reachedEnd) {
      auto whole = wire::parseChainReply(reply);
      EXPECT_EQ(whole.status, 0u);
      EXPECT_EQ(whole.items.size(), 4u);
      EXPECT_TRUE(session.authenticated);
    }
  }
  EXPECT_TRUE(reachedEnd);
  // Guards against an empty pass: if no failure were ever injected, the loop would end at n = 1
  // with nothing tested.
  EXPECT_GE(failed, 10);
}

// The setting replaces the offered name rather than adding to it: "UserPw" is now refused, and
// "other" matches "Other" regardless of case. An empty name is rejected by the setter with an
// error text.
TEST_F(AdminVerbs, TheOfferedMechanismIsASetting) {
  ASSERT_EQ(setServerKey(config, "security_mechanism", "Other"), "");
  EXPECT_EQ(DiagNumbers(Run(37, AuthBody("UserPw", 1, Token("alice", "s3cret")))), std::vector<int32_t>{kDiagBadMechanism});
  Answer(37, AuthBody("other", 1, Token("alice", "s3cret")));
  EXPECT_TRUE(session.authenticated);
  EXPECT_NE(setServerKey(config, "security_mechanism", ""), "");
}

}  // namespace
}  // namespace crvtestsrv
