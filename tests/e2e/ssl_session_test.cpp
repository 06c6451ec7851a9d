// Sessions over SSL against crvtestsrv's SSL modes: anonymous and certificate suites, the
// checks of the server's certificate, resumption of the first session by the second, the
// connection information, a silent server, and plain and SSL peers that do not match.
#include <openssl/err.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e_session_fixture.h"
#include "support/test_pki.h"
#include "vonet/session.h"
#include "vossl/cvssl.h"

namespace e2e {
namespace {

// clientContext passes the length of these lists as a literal, 2 for this one and 1 for kRsa, so
// adding or removing a suite means changing that call too.
const char* const kAnonymous[] = {"TLS_DH_anon_WITH_AES_128_CBC_SHA", "TLS_DH_anon_WITH_AES_256_CBC_SHA"};
const char* const kRsa[] = {"TLS_RSA_WITH_AES_128_CBC_SHA"};

// Built on the first call and shared by every test in the process. It is never deleted, so
// references to its items stay valid up to exit and no static destructor runs for it.
const crvtest::TestPki& pki() {
  static crvtest::TestPki* made = new crvtest::TestPki();
  return *made;
}

// Tests borrow their contexts from this fixture: clientContext records each one in contexts_,
// sessions only receive the pointer as an attribute, and TearDown destroys them.
class E2eSslTest : public E2eSessionTest {
 protected:
  // A failed ASSERT here keeps the test body from running, but TearDown still runs, possibly with
  // no context made and trust_ still null.
  void SetUp() override {
    E2eSessionTest::SetUp();
    ASSERT_EQ(0, CVSSL_Init(stack_));
    ASSERT_TRUE(pki().ok());
  }
  void TearDown() override {
    E2eSessionTest::TearDown();  // sessions first: their endpoints use the contexts
    // The trust manager goes last because certificate contexts were given it through
    // SetTrustManager.
    for (CVSSL_Context* context : contexts_) CVSSL_Context_Destroy(context, nullptr);
    TRUSTMGR_Destroy(trust_, nullptr);
  }

  // With certificate true the context offers kRsa and checks the server against the test CA; with
  // false it offers the anonymous suites and gets no trust manager. Mode, suites and trust are all
  // set before CVSSL_Context_Init. Returns null only when creation fails.
  CVSSL_Context* clientContext(bool certificate) {
    CVSSL_Context* context = nullptr;
    EXPECT_EQ(0, CVSSL_Context_Create(&context, stack_));
    if (context == nullptr) return nullptr;
    // Recorded before it is configured, so TearDown destroys it even when a later step fails.
    contexts_.push_back(context);
    // Made by the first certificate context of a test and reused by later ones, as in the test
    // that calls clientContext once per case.
    if (certificate && trust_ == nullptr) {
      EXPECT_EQ(0, TRUSTMGR_CreateFromPem(pki().ca().certFile.c_str(), nullptr, &trust_, stack_));
    }
    EXPECT_EQ(0, CVSSL_Context_SetMode(context, CVSSL_MODE_CLIENT, stack_));
    EXPECT_EQ(0, CVSSL_Context_SetCipherSuitesByDesc(context, certificate ? kRsa : kAnonymous, certificate ? 1 : 2, stack_));
    if (certificate) {
      EXPECT_EQ(0, CVSSL_Context_SetTrustManager(context, trust_, stack_));
    }
    EXPECT_EQ(0, CVSSL_Context_Init(context, stack_)) << describe(stack_);
    return context;
  }

  std::vector<std::string> certificateServer(const crvtest::PkiItem& item) {
    return {"--ssl", "certificate", "--ssl-cert", item.certFile, "--ssl-key", item.keyFile};
  }

  // The port is always that of server_; tests that start a second server set the attribute
  // themselves.
  SESMGR_Session* sslSession(const std::string& host, CVSSL_Context* context) {
    SESMGR_Session* s = sessionTo(host + ":" + std::to_string(server_.port()));
    // The attribute's value is the pointer itself, hence the address of the variable and the size
    // of a pointer.
    EXPECT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_SSL_CONTEXT, &context, sizeof context, stack_))
        << describe(stack_);
    return s;
  }

  // Connects expecting a failure; the session is then aborted by the exchange.
  void connectFails(SESMGR_Session* s, int32_t seconds = 5) {
    BUFMGR_Buf* b = nullptr;
    Stack diagnostics;
    EXPECT_EQ(1, SESMGR_Session_Connect(s, &b, seconds, stack_, diagnostics));
    // OpenSSL keeps its error queue per thread, and entries left by this failed handshake could be
    // mistaken for errors of a later SSL call on the same thread.
    ERR_clear_error();
  }

  // The caller passes the result to CVSSL_ConnectionInfo_Clear when done with it.
  CVSSL_ConnectionInfo info(SESMGR_Session* s) {
    CVSSL_ConnectionInfo out{};
    size_t length = 0;
    EXPECT_EQ(0, SESMGR_Session_Attribute_Get(s, SESMGR_ATTR_TLS_CONNECTION_INFO, &out, sizeof out, &length, stack_))
        << describe(stack_);
    EXPECT_EQ(sizeof out, length);
    return out;
  }

  std::vector<CVSSL_Context*> contexts_;
  TRUSTMGR_Handle* trust_ = nullptr;
};

TEST_F(E2eSslTest, AnonymousSession) {
  ASSERT_TRUE(startServer({"--ssl", "anonymous"}));
  CVSSL_Context* context = clientContext(false);
  SESMGR_Session* s = sslSession("127.0.0.1", context);
  release(connect(s, text("negotiation")));
  EXPECT_EQ(text("over ssl"), roundTrip(s, text("over ssl")));
  CVSSL_ConnectionInfo got = info(s);
  // The client offers two suites, so either id is accepted.
  EXPECT_TRUE(got.cipherSuiteId == 41 || got.cipherSuiteId == 42) << got.cipherSuiteId;
  EXPECT_EQ(CVSSL_VERSION_TLS10, got.versionId);
  EXPECT_STREQ("TLS 1.0", got.versionDesc);
  CVSSL_ConnectionInfo_Clear(&got);
  // A buffer of another size is refused: the information is written whole or not at all.
  char small[8];
  size_t length = 0;
  EXPECT_EQ(1, SESMGR_Session_Attribute_Get(s, SESMGR_ATTR_TLS_CONNECTION_INFO, small, sizeof small, &length, scratch_));
  disconnect(s);
}

TEST_F(E2eSslTest, CertificateSuiteWithTheRightNameAndATrustedCa) {
  ASSERT_TRUE(startServer(certificateServer(pki().server())));
  CVSSL_Context* context = clientContext(true);
  SESMGR_Session* s = sslSession("localhost", context);
  release(connect(s));
  EXPECT_EQ(text("checked"), roundTrip(s, text("checked")));
  CVSSL_ConnectionInfo got = info(s);
  EXPECT_EQ(31u, got.cipherSuiteId);
  EXPECT_STREQ("TLS_RSA_WITH_AES_128_CBC_SHA", got.cipherSuiteDesc);
  EXPECT_NE(nullptr, got.peerChain);
  CVSSL_ConnectionInfo_Clear(&got);
  disconnect(s);
}

TEST_F(E2eSslTest, AWrongNameOrAnUntrustedCaFailsTheHandshake) {
  struct Case {
    const char* name;
    const crvtest::PkiItem* cert;
  } cases[] = {{"wrong host name", &pki().misnamed()}, {"untrusted CA", &pki().otherServer()}};
  for (const Case& c : cases) {
    // Each case has a server of its own, since the certificate is fixed by the start arguments.
    crvtest::TestServerProcess server;
    ASSERT_TRUE(server.start(certificateServer(*c.cert))) << server.error();
    CVSSL_Context* context = clientContext(true);
    SESMGR_Session* s = sessionTo("localhost:" + std::to_string(server.port()));
    ASSERT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_SSL_CONTEXT, &context, sizeof context, stack_));
    // Without this, the second case could pass on the handshake records left by the first.
    ERRLIB_ErrorStack_Clear(stack_);
    connectFails(s);
    // findRecord gives a position, so 0 or more means present and a negative result means absent.
    EXPECT_GE(findRecord(stack_, CVSSL_ERR_HANDSHAKE, ERRLIB_ORIGIN_SSL), 0) << c.name << describe(stack_);
    EXPECT_GE(findRecord(stack_, TREP_ERR_SSL_KIND, ERRLIB_ORIGIN_TRANSPORT), 0) << c.name << describe(stack_);
    EXPECT_EQ(nullptr, s->endpoint) << c.name;
    server.stop();
  }
}

// One context serves all three sessions, and both servers use the same certificate, so only the
// port tells them apart. The expected results are false for the first session, true for the second
// to the same port, and false for the other port.
TEST_F(E2eSslTest, TheSecondSessionResumesTheFirstAndAnotherPortDoesNot) {
  ASSERT_TRUE(startServer(certificateServer(pki().server())));
  crvtest::TestServerProcess other;
  // The round trips below are echoes, as on the fixture's own server.
  std::vector<std::string> otherArgs = certificateServer(pki().server());
  otherArgs.push_back("--echo-requests");
  ASSERT_TRUE(other.start(otherArgs)) << other.error();
  CVSSL_Context* context = clientContext(true);
  auto resumed = [&](const std::string& url) {
    SESMGR_Session* s = sessionTo(url);
    EXPECT_EQ(0, SESMGR_Session_Attribute_Set(s, SESMGR_ATTR_SSL_CONTEXT, &context, sizeof context, stack_));
    release(connect(s));
    // Read before disconnect, while the session still has its endpoint; a missing endpoint counts
    // as not resumed.
    bool again = s->endpoint != nullptr && CVSSL_Connection_Resumed(s->endpoint->tlsConnection);
    EXPECT_EQ(text("x"), roundTrip(s, text("x")));
    disconnect(s);
    return again;
  };
  const std::string here = "localhost:" + std::to_string(server_.port());
  EXPECT_FALSE(resumed(here));
  EXPECT_TRUE(resumed(here));
  EXPECT_FALSE(resumed("localhost:" + std::to_string(other.port())));
  other.stop();
}

TEST_F(E2eSslTest, AServerSilentAfterAcceptEndsWithinTheConnectTimeOut) {
  ASSERT_TRUE(startServer({"--ssl", "anonymous", "--fault", "silent"}));
  CVSSL_Context* context = clientContext(false);
  SESMGR_Session* s = sslSession("127.0.0.1", context);
  // The server never answers, so the 2 seconds, instead of the default 5, bound how long this test
  // waits.
  connectFails(s, 2);
  EXPECT_GE(findRecord(stack_, CVSSL_ERR_HANDSHAKE, ERRLIB_ORIGIN_SSL), 0) << describe(stack_);
}

TEST_F(E2eSslTest, AServerThatDropsTheSocketMidReplyGives34) {
  ASSERT_TRUE(startServer({"--ssl", "anonymous", "--fault", "close-mid-message", "--fault-at", "1"}));
  CVSSL_Context* context = clientContext(false);
  SESMGR_Session* s = sslSession("127.0.0.1", context);
  release(connect(s));
  Stack diagnostics;
  // The send has to succeed, so that the failure under test falls in the receive.
  ASSERT_EQ(0, SESMGR_Session_Send(s, message(pattern(2000, 7)), 1, stack_, diagnostics)) << describe(stack_);
  BUFMGR_Buf* reply = nullptr;
  EXPECT_EQ(1, SESMGR_Session_Recv(s, &reply, stack_, diagnostics));
  EXPECT_EQ(nullptr, reply);
  // The socket ended without the SSL session's close: no library failure, the peer's drop.
  EXPECT_GE(findRecord(stack_, CVSSL_ERR_PEER_EOF, ERRLIB_ORIGIN_SSL), 0) << describe(stack_);
  EXPECT_LT(findRecord(stack_, CVSSL_ERR_RECV, ERRLIB_ORIGIN_SSL), 0) << describe(stack_);
}

// No SSL context is set on this session, so it speaks plain to an SSL port. The cause is read from
// the session's abort source and reason, not from the error stack.
TEST_F(E2eSslTest, APlainClientOfAnSslServerIsToldItIsOne) {
  ASSERT_TRUE(startServer({"--ssl", "anonymous"}));
  SESMGR_Session* s = newSession(true);
  connectFails(s);
  EXPECT_EQ(SESSION_SRC_TRANSPORT, s->session->abortSource) << describe(stack_);
  EXPECT_EQ(61u, s->session->abortReason) << describe(stack_);
}

TEST_F(E2eSslTest, AnSslClientOfAPlainServerFailsItsHandshake) {
  ASSERT_TRUE(startServer({}));
  CVSSL_Context* context = clientContext(false);
  SESMGR_Session* s = sslSession("127.0.0.1", context);
  connectFails(s);
  EXPECT_GE(findRecord(stack_, TREP_ERR_SSL_KIND, ERRLIB_ORIGIN_TRANSPORT), 0) << describe(stack_);
}

}  // namespace
}  // namespace e2e
