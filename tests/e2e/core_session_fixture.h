// The fixture the client core's end-to-end tests share: crvtestsrv on one SQLite database (the
// user alice/secret, no authentication needed before Logon), the core started from an ini of its
// own, and core connections whose session is opened with the session manager, with protocol
// level and code page set as the core's own connect negotiation would (that connect is tested in
// core_connect_test.cpp).
#ifndef TESTS_E2E_CORE_SESSION_FIXTURE_H
#define TESTS_E2E_CORE_SESSION_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "support/scratch_dir.h"
#include "support/testserver_process.h"
#include "vobb/bufmgr.h"
#include "vonet/sesmgr.h"
#include "voccore/cccntxt.h"
#include "voccore/ccutil.h"
#include "voccore/ktapi.h"

namespace crvtest {

class CoreSessionTest : public ::testing::Test {
 protected:
  explicit CoreSessionTest(std::string database) : database_(std::move(database)) {}

  void SetUp() override {
    ASSERT_TRUE(server_.start({"--database", database_ + "=" + dir_.file(database_ + ".db"), "--user",
                               "alice=secret", "--logon-requires-authentication", "no"}))
        << server_.error();
    std::string ini = dir_.write("crvdrv22.ini", "[Logging]\nLogging=0\n[LDAP]\nSharedObject=libldap-2.5.so.0\n");
    std::string install = dir_.path();
    LAMBIC_InitBlock block{CRV_MESSAGE_LIBRARY, install.c_str(), ini.c_str()};
    ASSERT_EQ(KTInit(&block), 0);
  }
  void TearDown() override {
    KTExit();
    TestServerProcess::Exit end = server_.stop();
    EXPECT_TRUE(end.exited && end.code == 0) << server_.stderrText();
  }

  // A core connection with its session connected to the server on the port.
  uint16_t connect() { return connect(server_.port()); }
  uint16_t connect(uint16_t port) {
    uint16_t handle = 0;
    EXPECT_EQ(KTAllocConnect(&handle), 0);
    // The handle table belongs to the core lock; the session calls below run outside it, as the
    // core's own connect runs them.
    CCU_CoreLock_Enter();
    CTXT_Entry* entry = nullptr;
    EXPECT_EQ(CTXT_Handle_Find(handle, &entry), 0);
    auto* c = entry != nullptr ? static_cast<CCCNTXT_Connection*>(entry->context) : nullptr;
    CCU_CoreLock_Leave();
    if (c == nullptr) return 0;
    std::string url = "127.0.0.1:" + std::to_string(port);
    uint32_t interrupt = 1;
    EXPECT_EQ(SESMGR_Session_Attribute_Set(c->session, SESMGR_ATTR_SERVICE_ADDRESS, url.c_str(), url.size(),
                                           c->internalStack),
              0);
    EXPECT_EQ(SESMGR_Session_Attribute_Set(c->session, SESMGR_ATTR_INTERRUPT_MODE, &interrupt, sizeof interrupt,
                                           c->internalStack),
              0);
    BUFMGR_Buf* accept = nullptr;
    EXPECT_EQ(SESMGR_Session_Connect(c->session, &accept, 10, c->internalStack, c->userStack), 0)
        << server_.stderrText();
    if (accept != nullptr) BUFMGR_Buf_Free(accept, nullptr);
    CCU_CoreLock_Enter();
    c->connected = 1;
    c->protocolLevel = 9;
    EXPECT_EQ(STR_Set(&c->clientCodePage, "UTF-8", nullptr), 0);
    CCU_CoreLock_Leave();
    return handle;
  }

  std::string database_;
  ScratchDir dir_;
  TestServerProcess server_;
};

}  // namespace crvtest

#endif
