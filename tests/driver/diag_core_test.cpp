// Server diagnostics against the real client core: a connect to a loopback port where nothing
// listens leaves the core's records on the connection handle; the driver posts them (a lost link
// as 08S01, which the failover takes for a lost connection) and writes them to the core's log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "driver/drvconn.h"
#include "driver/drvdiag.h"
#include "driver/drvglue.h"
#include "framework/baseenv.h"
#include "voccore/ccprop.h"
#include "voccore/core_fixture.h"

namespace {

// A loopback port that was free a moment ago and has no listener now.
uint16_t closedPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof a;
  uint16_t port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &length) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

class CoreDiagnostics : public crvtest::CoreTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(Start("[Logging]\nLogging=1\n[LDAP]\nSharedObject=libldap-2.5.so.0\n"), 0);
    CCQUEUE_SetTransport(nullptr);
    ASSERT_EQ(KTAllocConnect(&handle_), 0);
    char host[] = "127.0.0.1";
    const std::string port = std::to_string(closedPort());
    int32_t timeout = 5;
    CL_Property props[] = {{2017, sizeof host, CL_PROPERTY_TEXT, host},
                           {2018, uint32_t(port.size() + 1), CL_PROPERTY_TEXT, const_cast<char*>(port.c_str())},
                           {2026, 4, CL_PROPERTY_INT, &timeout}};
    ASSERT_EQ(KTProvide(handle_, CTXT_TYPE_CONNECTION, 1, 3, props, 0), 0);
    ASSERT_NE(KTDoConnect(handle_), 0);
  }
  void TearDown() override {
    KTDisconnect(handle_);
    CoreTest::TearDown();
  }
  uint16_t handle_ = 0;
};

}  // namespace

TEST_F(CoreDiagnostics, ARefusedConnectIsALostLink) {
  BaseEnv env(22);
  ASSERT_EQ(env.init(), 0);
  auto* c = new CorvantisConnection(&env);
  ASSERT_EQ(c->enterApi(SQL_API_SQLDRIVERCONNECT), 0);
  EXPECT_EQ(postServerDiagnostics(c, handle_, DRV_LEVEL_CONNECTION, 1), 2);
  ASSERT_GE(c->diagnostics.diagCount(), 1);
  BaseError* first = c->diagnostics.recordAt(1);
  char16_t state[6];
  first->sqlState(state);
  EXPECT_EQ(std::u16string(state), u"08S01") << first->nativeError;
  EXPECT_EQ(std::u16string(first->text()).rfind(u"[Corvantis Client]", 0), 0u);
  // Read again with the failure flag clear (a logoff's path), the same record is a warning.
  c->diagnostics.clear();
  EXPECT_EQ(postServerDiagnostics(c, handle_, DRV_LEVEL_CONNECTION, 0), 0);
  ASSERT_GE(c->diagnostics.diagCount(), 1);
  EXPECT_TRUE(c->diagnostics.recordAt(1)->isWarning());
  c->leaveApi(SQL_ERROR);
  BaseConnection::freeHandle(c);
}

TEST_F(CoreDiagnostics, DumpedToTheCoreLog) {
  const std::vector<CCCNTXT_DiagRecord> records = Diagnostics(handle_, CTXT_TYPE_CONNECTION);
  ASSERT_FALSE(records.empty());
  dumpServerDiagnostics("XA", handle_, DRV_LEVEL_CONNECTION);
  dumpServerDiagnostics("XB", 0, DRV_LEVEL_CONNECTION);
  const std::string log = LogText();
  const std::string expected = std::string("XA: Start logging Corvantis diagnostics:\n") + "XA: Diagnostic nr: 1\n" +
                               "XA: " + records[0].text + "\n" + "XA: ErrorCode: " +
                               std::to_string(records[0].messageNumber) + "\n" + "XA: Component: " +
                               std::to_string(records[0].sourceKind) + "\n";
  EXPECT_NE(log.find(expected), std::string::npos) << log;
  EXPECT_NE(log.find("XB: Start logging Corvantis diagnostics:\nXB: No diagnostics are available.\nXB: \n"),
            std::string::npos)
      << log;
}
