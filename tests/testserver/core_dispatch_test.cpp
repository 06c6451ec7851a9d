// The test server's request dispatcher driven in-process with request bytes: chains and single
// verbs, the reply layout the client core reads, hostile counts and lengths, and allocation
// failures stepped through one dispatch.
#include "core_dispatch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config.h"
#include "support/fail_nth.h"
#include "testserver/wire_bytes.h"
#include "vobb/bufmgr.h"
#include "vobb/cntxtlib.h"

namespace crvtestsrv {
namespace {

using wire::Bytes;

class Buffers {
 public:
  Buffers() {
    if (CNTXT_CreateRoot(&root_, 1, nullptr) != 0 || BUFMGR_Create(root_, &manager_, nullptr) != 0 ||
        BUFMGR_Start(manager_, nullptr) != 0)
      manager_ = nullptr;
  }
  ~Buffers() {
    if (manager_ != nullptr) {
      BUFMGR_Stop(manager_, nullptr);
      BUFMGR_Destroy(manager_, nullptr);
    }
    if (root_ != nullptr) CNTXT_Exit(root_, 1, nullptr);
  }
  BUFMGR_Manager* get() const { return manager_; }

 private:
  CNTXT_Context* root_ = nullptr;
  BUFMGR_Manager* manager_ = nullptr;
};

// Verb 100 answers the CU16 it reads plus one; verb 101 always fails; verb 102 succeeds with a
// warning diagnostic; verb 103 reads four bytes more than a two-byte body holds.
struct Fixture : ::testing::Test {
  Buffers buffers;
  VerbRegistry registry;
  ServerConfig config;
  SessionState session;
  int calls = 0;

  void SetUp() override {
    ASSERT_NE(buffers.get(), nullptr);
    session.config = &config;
    registry.add(100, [this](VerbCall& call) {
      ++calls;
      uint16_t v = 0;
      STRM_GetCompactUInt16(call.body, &v);
      STRM_PutCompactUInt16(call.reply, uint16_t(v + 1));
      return ReplyStatus::Ok;
    });
    registry.add(101, [this](VerbCall& call) {
      ++calls;
      STRM_PutInt32(call.reply, 77);  // written, then dropped
      return call.fail("[42000] refused", 4711);
    });
    registry.add(102, [this](VerbCall& call) {
      ++calls;
      STRM_PutCompactUInt16(call.reply, 9);
      call.diagnostics.push_back(ServerDiagnostic{"[01000] careful", 12, 1, 0, call.verb, 0, 0});
      return ReplyStatus::Info;
    });
    registry.add(103, [this](VerbCall& call) {
      ++calls;
      int32_t a = 0, b = 0;
      STRM_GetInt32(call.body, &a);
      STRM_GetInt32(call.body, &b);
      return ReplyStatus::Ok;
    });
  }

  std::vector<uint8_t> run(const std::vector<uint8_t>& request) {
    RequestDispatcher dispatcher(registry, buffers.get());
    std::vector<uint8_t> reply;
    EXPECT_TRUE(dispatcher.dispatch(session, request.data(), request.size(), reply));
    return reply;
  }
};

std::vector<uint8_t> cu16(uint32_t v) { return Bytes().cu(v).b; }

TEST_F(Fixture, ChainItemsRunInOrderAndComeBackFramed) {
  auto reply = wire::parseChainReply(run(wire::chain(9, {{100, cu16(1)}, {100, cu16(300)}})));
  EXPECT_EQ(reply.level, 9u);
  EXPECT_EQ(reply.status, 0u);
  EXPECT_EQ(reply.failing, 0u);
  ASSERT_EQ(reply.items.size(), 2u);
  EXPECT_EQ(reply.items[0].verb, 100u);
  EXPECT_EQ(reply.items[0].body, cu16(2));
  EXPECT_EQ(reply.items[1].body, cu16(301));  // the 5-byte compact form
  EXPECT_EQ(calls, 2);
}

TEST_F(Fixture, FailingItemStopsTheChainWithItsDiagnosticsAhead) {
  auto reply = wire::parseChainReply(run(wire::chain(9, {{100, cu16(1)}, {101, {}}, {100, cu16(5)}})));
  EXPECT_EQ(reply.status, 2u);
  ASSERT_EQ(reply.items.size(), 3u);  // item 1, diagnostics, the failed item; item 3 never ran
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(reply.items[1].verb, kVerbServerDiagnostics);
  EXPECT_EQ(reply.items[2].verb, 101u);
  EXPECT_TRUE(reply.items[2].body.empty());  // what the failed handler wrote is dropped
  EXPECT_EQ(reply.failing, 3u);              // 1-based, counting the diagnostics item
  auto diags = wire::parseDiagnostics(reply.items[1].body);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].text, "[42000] refused");
  EXPECT_EQ(diags[0].number, 4711);
  EXPECT_EQ(diags[0].verb, 101u);
}

TEST_F(Fixture, WarningKeepsBodyAndGoesAheadOfItsItem) {
  auto reply = wire::parseChainReply(run(wire::chain(9, {{102, {}}})));
  EXPECT_EQ(reply.status, 1u);
  ASSERT_EQ(reply.items.size(), 2u);
  EXPECT_EQ(reply.items[0].verb, kVerbServerDiagnostics);
  EXPECT_EQ(reply.items[1].verb, 102u);
  EXPECT_EQ(reply.items[1].body, cu16(9));
}

TEST_F(Fixture, VerbWithoutHandlerIsADiagnosticNeverSuccess) {
  auto reply = wire::parseChainReply(run(wire::chain(9, {{55, {}}})));
  EXPECT_EQ(reply.status, 2u);
  ASSERT_EQ(reply.items.size(), 2u);
  auto diags = wire::parseDiagnostics(reply.items[0].body);
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].number, kDiagNoHandler);
  EXPECT_NE(diags[0].text.find("55"), std::string::npos);

  // Outside a chain the words travel as the status-3 text.
  auto single = wire::parseChainReply(run(Bytes().be32(9).be32(55).b));
  EXPECT_EQ(single.status, 3u);
  EXPECT_NE(single.text.find("not served"), std::string::npos);
}

TEST_F(Fixture, SingleVerbBodyIsTheRestOfTheMessage) {
  auto bytes = run(Bytes().be32(8).be32(100).cu(41).b);
  wire::Reader r(bytes);
  EXPECT_EQ(r.be32(), 8u);
  EXPECT_EQ(r.be32(), 0u);
  EXPECT_EQ(r.cu(), 42u);
  EXPECT_TRUE(r.done());
}

TEST_F(Fixture, HandlerCannotReadIntoTheNextItem) {
  // Verb 103 wants eight bytes; its body has two, and the next item's bytes follow.
  auto reply = wire::parseChainReply(run(wire::chain(9, {{103, {1, 2}}, {100, cu16(1)}})));
  EXPECT_EQ(reply.status, 2u);
  EXPECT_EQ(calls, 1);
  auto diags = wire::parseDiagnostics(reply.items.at(0).body);
  EXPECT_EQ(diags.at(0).number, kDiagMalformed);
}

// A chain inside a chain item is no way to recurse: verb 2 has no handler, so the inner chain
// never runs, however deep it nests.
TEST_F(Fixture, ChainsDoNotNest) {
  std::vector<uint8_t> inner = wire::chain(9, {{100, cu16(1)}});
  for (int depth = 0; depth < 50; ++depth) {
    // The item body of a chain item is the inner request without its header.
    std::vector<uint8_t> body(inner.begin() + 8, inner.end());
    inner = wire::chain(9, {{kVerbChain, body}});
  }
  auto reply = wire::parseChainReply(run(inner));
  EXPECT_EQ(reply.status, 2u);
  EXPECT_EQ(calls, 0);
  ASSERT_EQ(reply.items.size(), 2u);
  EXPECT_EQ(wire::parseDiagnostics(reply.items[0].body).at(0).number, kDiagNoHandler);
}

TEST_F(Fixture, LevelOtherThanTheSessionsIsRefused) {
  session.protocolLevel = 9;
  auto reply = wire::parseChainReply(run(wire::chain(8, {{100, cu16(1)}})));
  EXPECT_EQ(reply.status, 3u);
  EXPECT_EQ(reply.level, 8u);
  EXPECT_EQ(calls, 0);
}

TEST_F(Fixture, LongDiagnosticTextIsCut) {
  registry.add(104, [](VerbCall& call) { return call.fail(std::string(5000, 'x')); });
  auto reply = wire::parseChainReply(run(wire::chain(9, {{104, {}}})));
  auto diags = wire::parseDiagnostics(reply.items.at(0).body);
  EXPECT_EQ(diags.at(0).text.size(), kMaxDiagnosticText);
}

TEST(VerbRegistryTest, FirstHandlerOfAVerbStays) {
  VerbRegistry registry;
  EXPECT_TRUE(registry.add(7, [](VerbCall&) { return ReplyStatus::Ok; }));
  EXPECT_FALSE(registry.add(7, [](VerbCall&) { return ReplyStatus::Error; }));
  EXPECT_FALSE(registry.add(8, VerbHandler()));
  ASSERT_NE(registry.find(7), nullptr);
  EXPECT_EQ(registry.find(8), nullptr);
}

// Hostile framing: every one is answered with status 3 and runs no handler.
struct HostileCase {
  const char* name;
  std::vector<uint8_t> request;
};

std::vector<HostileCase> hostileCases() {
  std::vector<HostileCase> cases;
  cases.push_back({"shorter than the header", {0, 0, 0, 9, 0, 0}});
  cases.push_back({"no item count", Bytes().be32(9).be32(2).b});
  cases.push_back({"zero items", Bytes().be32(9).be32(2).be32(0).b});
  cases.push_back({"negative count", Bytes().be32(9).be32(2).be32(0xFFFFFFFFu).b});
  cases.push_back({"count far beyond the bytes", Bytes().be32(9).be32(2).be32(0x7FFFFFFF).item(100, cu16(1)).b});
  {
    Bytes b;
    b.be32(9).be32(2).be32(kMaxChainItems + 1);
    for (uint32_t i = 0; i <= kMaxChainItems; ++i) b.item(100, cu16(1));
    cases.push_back({"count above the cap", b.b});
  }
  cases.push_back({"negative item length", Bytes().be32(9).be32(2).be32(1).cu(100).be32(0x80000000u).b});
  cases.push_back({"item length past the end", Bytes().be32(9).be32(2).be32(1).cu(100).be32(1000).cu(1).b});
  cases.push_back({"item without trailer", Bytes().be32(9).be32(2).be32(1).cu(100).be32(1).cu(1).b});
  {
    Bytes b;
    b.be32(9).be32(2).be32(1).cu(100).be32(1).cu(1);
    b.b.push_back(0xCD);
    cases.push_back({"wrong trailer", b.b});
  }
  // A good first item and a broken second: nothing runs, not even the first.
  {
    Bytes b;
    b.be32(9).be32(2).be32(2).item(100, cu16(1)).cu(100).be32(50);
    cases.push_back({"second item broken", b.b});
  }
  return cases;
}

TEST_F(Fixture, HostileFramingRunsNothing) {
  for (const HostileCase& c : hostileCases()) {
    SCOPED_TRACE(c.name);
    calls = 0;
    wire::ChainReply reply;
    ASSERT_NO_THROW(reply = wire::parseChainReply(run(c.request)));
    EXPECT_EQ(reply.status, 3u);
    EXPECT_FALSE(reply.text.empty());
    EXPECT_EQ(calls, 0);
  }
}

TEST_F(Fixture, AllocationFailureAtEveryStepLeavesNoReplyOrAWholeOne) {
  const auto request = wire::chain(9, {{100, cu16(1)}, {101, {}}});
  bool reachedEnd = false;
  int failed = 0;  // allocations that failed on the way
  for (int n = 1; n <= 200 && !reachedEnd; ++n) {
    std::vector<uint8_t> reply;
    bool ok = false;
    {
      crvtest::FailNth fail(n);
      RequestDispatcher dispatcher(registry, buffers.get());
      ok = dispatcher.dispatch(session, request.data(), request.size(), reply);
      reachedEnd = !crvtest::FailNth::Fired();
    }
    if (!reachedEnd) ++failed;
    if (ok) {
      // Whatever was answered parses whole.
      ASSERT_NO_THROW(wire::parseChainReply(reply)) << "allocation " << n;
    }
  }
  EXPECT_TRUE(reachedEnd);
  EXPECT_GE(failed, 3);  // the reply buffer, the streams: the walk did pass through them
}

}  // namespace
}  // namespace crvtestsrv
