// The statement verbs in the running crvtestsrv over a real session: a slow statement is
// interrupted by a cancel on a second connection and answers "[HY008]", and the session goes on
// serving queries afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VOCV/voattrl.h"
#include "support/scratch_dir.h"
#include "support/srvsession_client.h"
#include "support/testserver_process.h"
#include "testserver/logon_body.h"
#include "testserver/wire_bytes.h"

namespace {

using crvtest::ClientUnit;
using crvtest::SrvSessionClient;
using wire::Bytes;

// The name "main" has to match the database name SetUp passes to the server with "--database".
std::vector<uint8_t> logonBody(BUFMGR_Manager* buffers) { return srvtest::logonBody(buffers, "main"); }

// Each test gets its own server process on its own scratch database. The scratch directory is
// declared before the server, so it is destroyed after it.
class SqlOverSession : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.start({"--database", "main=" + dir_.file("main.db"), "--user", "alice=secret",
                               "--logon-requires-authentication", "no"}))
        << server_.error();
  }
  void TearDown() override {
    crvtest::TestServerProcess::Exit end = server_.stop();
    EXPECT_TRUE(end.exited && end.code == 0) << server_.stderrText();
    // HasFailure also covers the exit check just above, so a server that ends badly prints its log
    // even when the test body passed.
    if (HasFailure()) std::fprintf(stderr, "server log:\n%s\n", server_.stderrText().c_str());
  }
  // One request's reply, parsed; its request id in `id` when asked.
  wire::ChainReply exchange(SrvSessionClient& client, const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& items,
                            int32_t seconds = 10) {
    EXPECT_TRUE(client.request(SESSION_REQ_DATA, wire::chain(9, items)));
    return answer(client, seconds);
  }
  // Kept apart from exchange so that a test can send a request, act while the server is still
  // working on it, and collect the reply later. The checks are EXPECT_ because gtest's fatal
  // ASSERT_ macros only work in functions returning void.
  wire::ChainReply answer(SrvSessionClient& client, int32_t seconds = 10) {
    ClientUnit reply;
    EXPECT_TRUE(client.receive(reply, seconds)) << reply.source << "/" << reply.reason;
    EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, client.classify(reply));
    return wire::parseChainReply(reply.data);
  }
  // Gives the text of the first diagnostic in the first item with verb 11, or an empty string when
  // the reply has no such item.
  static std::string firstDiagnostic(const wire::ChainReply& reply) {
    for (const auto& item : reply.items)
      if (item.verb == 11) return wire::parseDiagnostics(item.body).at(0).text;
    return "";
  }

  crvtest::ScratchDir dir_;
  crvtest::BufferManager buffers_;
  crvtest::TestServerProcess server_;
};

TEST_F(SqlOverSession, ACancelOnTheSecondConnectionInterruptsASlowStatement) {
  SrvSessionClient client(buffers_.get());
  ASSERT_TRUE(client.connect(server_.port(), {'s', 'q', 'l'}));
  ClientUnit accept;
  ASSERT_TRUE(client.accepted(accept));
  wire::ChainReply reply = exchange(client, {{12, logonBody(buffers_.get())}});
  ASSERT_EQ(reply.status, 0u) << firstDiagnostic(reply);
  // The logon number from this reply opens the cursor, and the cursor number read below goes into
  // each later statement request.
  const uint16_t logon = uint16_t(wire::Reader(reply.items.at(0).body).cu());
  reply = exchange(client, {{16, Bytes().cu(logon).b}});
  ASSERT_EQ(reply.status, 0u);
  const uint16_t cursor = uint16_t(wire::Reader(reply.items.at(0).body).cu());

  // Counting to two thousand million takes SQLite minutes: far beyond the reply's time-out.
  const std::string slow =
      "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 2000000000) SELECT count(*) FROM c";
  // Sent with request rather than exchange, which would wait here for the reply and leave no
  // chance to cancel.
  ASSERT_TRUE(client.request(SESSION_REQ_DATA, wire::chain(9, {{34, Bytes().cu(cursor).str(slow).str("").b}})));
  TrEndPoint* second = client.dial(server_.port());
  ASSERT_NE(nullptr, second);
  ASSERT_EQ(0, SESSION_SecondChannel_Open(client.session, second, client.stack));
  ASSERT_TRUE(client.request(SESSION_REQ_EXPEDITED, {}, nullptr, second));
  ClientUnit echoed;
  // The answer to the expedited request is read from the second endpoint; the statement's own
  // reply stays on the first connection until answer collects it below.
  ASSERT_TRUE(client.receive(echoed, 10, second)) << echoed.source << "/" << echoed.reason;
  EXPECT_EQ(uint32_t{SESSION_RESULT_NORMAL}, client.classify(echoed));
  ASSERT_EQ(0, SESSION_SecondChannel_NotifyClose(client.session, client.stack));
  SrvSessionClient::drop(second);

  reply = answer(client, 20);
  ASSERT_EQ(reply.status, 2u);
  EXPECT_EQ(firstDiagnostic(reply), "[HY008] operation cancelled");

  // The session and its cursor go on: a quick query is answered with its row.
  Bytes define;
  // Defines one column: number 1, type 3, kind 1, length 0.
  define.cu(cursor).be32(1).ci(1).ci(3).ci(0).ci(1).ci(0).str("").ci(0).ci(0);
  // Define, execute and fetch travel in one chain, so the last item of the reply is the fetch
  // block.
  reply = exchange(client, {{7, define.b}, {34, Bytes().cu(cursor).str("SELECT 41 + 1").str("").b},
                            {8, Bytes().cu(cursor).ci(10).b}});
  ASSERT_EQ(reply.status, 0u) << firstDiagnostic(reply);
  // One row, no more to follow, indicator 0 for a value that is not null, 41 + 1 = 42 in four
  // bytes, then zero output parameters.
  EXPECT_EQ(reply.items.back().body, Bytes().be32(1).be32(0).ci(0).be32(42).be32(0).b);
}

}  // namespace
