// Closing connections when the release itself fails: the endpoint is gone after
// SESSION_TrEndPoint_Disconnect whatever it returns, and the session manager's discard never
// looks at it again.  A close() that fails (here: a descriptor already closed under the endpoint)
// is the case today; every broken SSL connection will be one once SSL exists.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/error_stack.h"
#include "vonet/sesmgrrpc.h"
#include "vonet/sestrans.h"
#include "vonet/treptcp.h"
#include "vonet/trmgrtcp.h"

namespace {

using crvtest::Stack;

class ReleaseFailureTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(0, TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &manager_, stack_)); }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
    EXPECT_EQ(0, TRMGR_Destroy(manager_, stack_));
  }
  // An open endpoint over one end of a socket pair whose descriptor is already closed, so that
  // the release's close() fails (EBADF).
  TrEndPoint* endpointWhoseCloseFails() {
    TrEndPoint* endpoint = nullptr;
    EXPECT_EQ(0, TrEndPoint_Create(manager_, &endpoint, stack_));
    int pair[2] = {-1, -1};
    EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, pair));
    const sockaddr_in none{};
    TrEndPoint_Accepted_Adopt(endpoint, pair[0], none, none);
    close(pair[0]);
    peer_ = pair[1];
    return endpoint;
  }

  Stack stack_;
  TRMGR_Handle* manager_ = nullptr;
  int peer_ = -1;
};

TEST_F(ReleaseFailureTest, DisconnectFreesTheEndpointEvenWhenTheReleaseFails) {
  TrEndPoint* endpoint = endpointWhoseCloseFails();
  uint32_t source = 0;
  uint32_t reason = 0;
  EXPECT_EQ(1, SESSION_TrEndPoint_Disconnect(endpoint, 0, 0, &source, &reason, stack_));
  EXPECT_EQ(SESSION_SRC_TRANSPORT, source);  // freed all the same: the sanitizer tree reports a leak otherwise
}

TEST_F(ReleaseFailureTest, DiscardReportsAFailedReleaseWithoutTouchingTheFreedEndpoint) {
  TrEndPoint* endpoint = endpointWhoseCloseFails();
  uint32_t diagnostic = 0;
  EXPECT_EQ(1, SESMGR_EndPoint_Discard(endpoint, &diagnostic, stack_));
  EXPECT_NE(0u, diagnostic);
}

}  // namespace
