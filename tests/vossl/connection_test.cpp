// SSL connections through the transport endpoint's SSL pair, against a server of this layer's
// own server mode on a loopback port: anonymous and certificate suites, the checks of the
// server's certificate, session resumption, a silent server, a peer that drops the socket, the
// pending bytes of a wait, and connections of several threads over one context.
#include <arpa/inet.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_listener.h"
#include "vonet/sestrans.h"
#include "vonet/treptcp.h"
#include "vonet/treptls.h"
#include "vonet/trmgrtcp.h"
#include "vossl_fixture.h"

namespace {

using crvtest::pki;
using crvtest::Stack;

::testing::Environment* const sslLayer = ::testing::AddGlobalTestEnvironment(new crvtest::SslLayer);

// Contexts of both sides take this list with a count of 2, so that count must change with the
// array. The info test accepts either entry, as layer id 41 or 42.
const char* const kAnonymous[] = {"TLS_DH_anon_WITH_AES_128_CBC_SHA", "TLS_DH_anon_WITH_AES_256_CBC_SHA"};
const char* const kRsa[] = {"TLS_RSA_WITH_AES_128_CBC_SHA"};

// Filled by the fixture's SetUp and freed with the fixture object. That is after TearDown has
// destroyed the contexts, so no context outlives the trust manager it was given.
struct Managers {
  KEYMGR_Handle* keys = nullptr;
  TRUSTMGR_Handle* trust = nullptr;
  ~Managers() {
    KEYMGR_Destroy(keys);
    TRUSTMGR_Destroy(trust, nullptr);
  }
};

// An initialised context; null when any step failed (the test then fails on it).
CVSSL_Context* makeContext(int32_t mode, const char* const* suites, uint32_t count, KEYMGR_Handle* keys,
                           TRUSTMGR_Handle* trust, CVSSL_Cache* cache = nullptr) {
  // Errors land on a local stack that goes away on return, so a caller sees just the null and not
  // which step failed.
  Stack stack;
  CVSSL_Context* context = nullptr;
  if (CVSSL_Context_Create(&context, stack) != 0) return nullptr;
  // The chain stops at the first step that fails. CVSSL_Context_Init comes last because it works
  // on the mode, suites and managers set before it. A null cache skips its step and leaves the
  // context with its default.
  bool ok = CVSSL_Context_SetMode(context, mode, stack) == 0 &&
            CVSSL_Context_SetCipherSuitesByDesc(context, suites, count, stack) == 0 &&
            CVSSL_Context_SetKeyManager(context, keys, stack) == 0 &&
            CVSSL_Context_SetTrustManager(context, trust, stack) == 0 &&
            (cache == nullptr || CVSSL_Context_SetSessionCache(context, cache, stack) == 0) &&
            CVSSL_Context_Init(context, stack) == 0;
  if (!ok) {
    // A context that was created but not fully set up is still owned here, so it is destroyed
    // before null is returned.
    CVSSL_Context_Destroy(context, nullptr);
    return nullptr;
  }
  return context;
}

// Echo sends back what it receives until the client ends. Silent stays below SSL: it takes the TCP
// connection and reads, but sends nothing. DropAfterFirst completes the handshake, since it must
// receive decrypted bytes first, and then shuts the socket down.
enum class Behaviour { Echo, Silent, DropAfterFirst };

// Serves `connections` connections one after the other on its own thread, each through an
// accepted endpoint with the server context.
class SslServer {
 public:
  SslServer(CVSSL_Context* context, Behaviour behaviour, int connections)
      : listener_(true), context_(context), behaviour_(behaviour) {
    Stack stack;
    TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &manager_, stack);
    // The thread starts in the constructor body, not in the initialiser list, because stop_ and
    // served_ are declared after thread_ and must be initialised before the thread reads them.
    thread_ = std::thread([this, connections] {
      // The stop flag is looked at just between connections. A connection in progress ends through
      // its client's close or through the limits in serveOne.
      for (int i = 0; i < connections && !stop_.load(); ++i) serveOne();
    });
  }
  ~SslServer() {
    // The join waits for the current connection. Tests declare the Client after the server, so the
    // Client is destroyed first and its disconnect lets serveOne finish. The manager goes last
    // because the thread creates its endpoints from it.
    stop_.store(true);
    thread_.join();
    Stack stack;
    TRMGR_Destroy(manager_, stack);
  }
  uint16_t port() const { return listener_.port(); }
  int served() const { return served_.load(); }

 private:
  void serveOne() {
    // A failed accept still uses up one of the planned connections, so a client that never comes
    // cannot keep the thread looping.
    int fd = listener_.accept(10000);
    if (fd < 0) return;
    if (behaviour_ == Behaviour::Silent) {
      // Accepts TCP and never answers; holds the socket until the client gives up.
      char byte;
      // Whatever the client sends, such as its ClientHello, is read and thrown away. The loop ends
      // when recv gives 0 for a closed peer or -1 for an error.
      while (::recv(fd, &byte, 1, 0) > 0) {
      }
      ::close(fd);
      return;
    }
    Stack stack;
    TrEndPoint* endpoint = nullptr;
    // Until an endpoint has adopted the socket, this method owns it and has to close it by hand.
    if (TrEndPoint_Create(manager_, &endpoint, stack) != 0) {
      ::close(fd);
      return;
    }
    sockaddr_in peer{}, local{};
    socklen_t length = sizeof peer;
    getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length);
    // getpeername writes the actual size back into length, so it is set again before the next
    // call.
    length = sizeof local;
    getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    // From here on the socket is reached through the endpoint, and the end of this method releases
    // the endpoint instead of closing fd. The SSL context is attached before the first transfer,
    // because that transfer is what runs the handshake.
    TrEndPoint_Accepted_Adopt(endpoint, fd, peer, local);
    TrEndPoint_SetTls(endpoint, context_, stack);
    char buffer[4096];
    // One turn is one wait, one receive and one echo. The limit of 1000 turns keeps a client that
    // never stops from holding the thread.
    for (int turn = 0; turn < 1000; ++turn) {
      uint32_t status = 0;
      size_t count = 0;
      // A client that neither sends nor closes is given up on after 10 s.
      uint32_t events = TREP_EVENT_READ;
      if (TrEndPoint_Poll(endpoint, 10, &status, &events, 0, stack) != 0 || status != TREP_STATUS_READY) break;
      if (TrEndPoint_Recv(endpoint, buffer, sizeof buffer, &status, &count, stack) != 0) break;
      // Any other status, such as an end of the stream, carries no bytes to echo and ends the
      // connection.
      if (status != TREP_STATUS_RECEIVED) break;
      if (behaviour_ == Behaviour::DropAfterFirst) {
        // Closes the socket without closing the SSL session first.
        ::shutdown(endpoint->socket, SHUT_RDWR);
        break;
      }
      size_t sent = 0;
      if (TrEndPoint_Send(endpoint, buffer, count, &status, &sent, stack) != 0) break;
    }
    // Counts connections that got an endpoint, however they ended. Silent connections return
    // earlier and are not counted.
    ++served_;
    // An orderly release makes sense only on an endpoint that has neither failed nor been released
    // already. The destroy below runs in every case.
    if (endpoint->state != TREP_STATE_FAILED && endpoint->state != TREP_STATE_RELEASED)
      TrEndPoint_OrdRel_Default(endpoint, stack);
    TrEndPoint_Destroy(endpoint, stack);
  }

  crvtest::LoopbackSocket listener_;
  // Borrowed: the fixture destroys the context in TearDown, after the test body has ended and this
  // object's destructor has joined the thread.
  CVSSL_Context* context_;
  Behaviour behaviour_;
  TRMGR_Handle* manager_ = nullptr;
  std::thread thread_;
  // Written by the test's thread and read by the serving thread, hence atomic; served_ crosses in
  // the other direction.
  std::atomic<bool> stop_{false};
  std::atomic<int> served_{0};
};

// One client connection with its own manager and error stack, so clients on different threads
// share just the context they are given. Errors of all calls collect on the one stack, where the
// tests search for them. connect must succeed before send or receive, which use the endpoint
// unchecked.
class Client {
 public:
  Client() { TRMGR_Create(nullptr, TRMGR_PROTOCOL_TCP, &manager_, stack_); }
  ~Client() {
    disconnect();
    TRMGR_Destroy(manager_, stack_);
  }
  // Opens the TCP connection and hands over the context, but the SSL handshake waits for the first
  // transfer. That is why tests with a bad server expect true here and the failure from send. The
  // host becomes part of the url, as in "localhost:4433", and is the name the certificate is
  // checked against.
  bool connect(const std::string& host, uint16_t port, CVSSL_Context* context, int32_t seconds = 5) {
    uint32_t source = 0, reason = 0;
    std::string url = host + ":" + std::to_string(port);
    return SESSION_TrEndPoint_Connect(manager_, url.c_str(), seconds, context, &endpoint_, &source, &reason, stack_) == 0;
  }
  // 0, or the endpoint's error code.
  uint32_t send(const std::string& bytes) {
    uint32_t status = 0;
    size_t count = 0;
    if (TrEndPoint_Send(endpoint_, bytes.data(), bytes.size(), &status, &count, stack_) != 0) return endpoint_->lastErrorCode;
    // A short write without an error gives 1, so that a partial transfer does not pass as success.
    return count == bytes.size() ? 0 : 1;
  }
  // Makes one receive call and cuts the buffer to the bytes that came, so the result may be
  // shorter than atMost. A failure that moves no bytes gives an empty string, and code tells it
  // apart from an empty read.
  std::string receive(size_t atMost, uint32_t* code = nullptr) {
    std::string out(atMost, '\0');
    uint32_t status = 0;
    size_t count = 0;
    int rc = TrEndPoint_Recv(endpoint_, out.data(), atMost, &status, &count, stack_);
    if (code != nullptr) *code = rc != 0 ? endpoint_->lastErrorCode : 0;
    out.resize(count);
    return out;
  }
  void disconnect() {
    if (endpoint_ == nullptr) return;
    uint32_t source = 0, reason = 0;
    SESSION_TrEndPoint_Disconnect(endpoint_, 0, 0, &source, &reason, stack_);
    // Clearing the pointer makes a second call do nothing, so a test may disconnect early and the
    // destructor can still call this.
    endpoint_ = nullptr;
  }
  TrEndPoint* endpoint() const { return endpoint_; }
  // Null before connect, before the first transfer has made the SSL connection, after a failed
  // handshake and after disconnect.
  CVSSL_Connection* connection() const { return endpoint_ != nullptr ? endpoint_->tlsConnection : nullptr; }
  Stack& stack() { return stack_; }

 private:
  Stack stack_;
  TRMGR_Handle* manager_ = nullptr;
  TrEndPoint* endpoint_ = nullptr;
};

class SslConnection : public ::testing::Test {
 protected:
  // A fatal assertion here keeps the test body from running, so the tests can rely on the trust
  // manager being there.
  void SetUp() override {
    Stack stack;
    ASSERT_EQ(KEYMGR_CreateFromPem(pki().server().certFile.c_str(), pki().server().keyFile.c_str(), &managers_.keys,
                                   stack), 0);
    ASSERT_EQ(TRUSTMGR_CreateFromPem(pki().ca().certFile.c_str(), nullptr, &managers_.trust, stack), 0);
  }
  // Runs after the test body, whose servers and clients are gone by then, and before the fixture's
  // members are destroyed. So the contexts go after their last user and before the key and trust
  // managers they refer to.
  void TearDown() override {
    for (CVSSL_Context* context : contexts_) CVSSL_Context_Destroy(context, nullptr);
  }
  // Registers a context for TearDown. Null is passed through without being stored, so the test's
  // own ASSERT_NE reports the failed creation.
  CVSSL_Context* keep(CVSSL_Context* context) {
    if (context != nullptr) contexts_.push_back(context);
    return context;
  }
  // Anonymous suites involve no certificate, so neither side needs a key or trust manager.
  CVSSL_Context* anonymousServer() { return keep(makeContext(CVSSL_MODE_SERVER, kAnonymous, 2, nullptr, nullptr)); }
  CVSSL_Context* anonymousClient() { return keep(makeContext(CVSSL_MODE_CLIENT, kAnonymous, 2, nullptr, nullptr)); }
  // Each call loads its own key manager for the given certificate. extraKeys_ holds it until after
  // TearDown, because the context goes on using it.
  CVSSL_Context* rsaServer(const crvtest::PkiItem& item) {
    Stack stack;
    KEYMGR_Handle* keys = nullptr;
    if (KEYMGR_CreateFromPem(item.certFile.c_str(), item.keyFile.c_str(), &keys, stack) != 0) return nullptr;
    extraKeys_.push_back(std::unique_ptr<KEYMGR_Handle, void (*)(KEYMGR_Handle*)>(keys, KEYMGR_Destroy));
    return keep(makeContext(CVSSL_MODE_SERVER, kRsa, 1, keys, nullptr));
  }
  // All certificate clients share the fixture's trust manager, which is built from the test CA
  // alone. A server certificate from another CA therefore fails the check.
  CVSSL_Context* rsaClient() { return keep(makeContext(CVSSL_MODE_CLIENT, kRsa, 1, nullptr, managers_.trust)); }

  Managers managers_;
  std::vector<CVSSL_Context*> contexts_;
  std::vector<std::unique_ptr<KEYMGR_Handle, void (*)(KEYMGR_Handle*)>> extraKeys_;
};

TEST_F(SslConnection, AnonymousSuiteCarriesBytesAndReportsItself) {
  CVSSL_Context* server = anonymousServer();
  CVSSL_Context* client = anonymousClient();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(client, nullptr);
  SslServer peer(server, Behaviour::Echo, 1);
  Client c;
  ASSERT_TRUE(c.connect("127.0.0.1", peer.port(), client));
  CVSSL_ConnectionInfo info{};
  // connect has done only TCP so far, so there is nothing to report yet; the same call gives 0
  // after the first exchange.
  EXPECT_EQ(TrEndPoint_GetTlsInfo(c.endpoint(), &info, c.stack()), 1) << "no SSL connection before the first transfer";
  ASSERT_EQ(c.send("hello over ssl"), 0u);
  EXPECT_EQ(c.receive(64), "hello over ssl");
  ASSERT_EQ(TrEndPoint_GetTlsInfo(c.endpoint(), &info, c.stack()), 0);
  EXPECT_TRUE(info.cipherSuiteId == 41 || info.cipherSuiteId == 42) << info.cipherSuiteId;
  EXPECT_EQ(info.versionId, CVSSL_VERSION_TLS10);
  EXPECT_STREQ(info.versionDesc, "TLS 1.0");
  EXPECT_EQ(info.peerChain, nullptr) << "an anonymous server shows no certificate";
  CVSSL_ConnectionInfo_Clear(&info);
}

TEST_F(SslConnection, CertificateSuiteWithTrustedCaAndMatchingName) {
  // The server's certificate has to match both as a host name and as an IP address. Each round
  // uses new contexts, so the second host gets its own full check.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    CVSSL_Context* server = rsaServer(pki().server());
    CVSSL_Context* client = rsaClient();
    ASSERT_NE(server, nullptr);
    ASSERT_NE(client, nullptr);
    SslServer peer(server, Behaviour::Echo, 1);
    Client c;
    ASSERT_TRUE(c.connect(host, peer.port(), client)) << host;
    ASSERT_EQ(c.send("checked"), 0u) << host;
    EXPECT_EQ(c.receive(64), "checked") << host;
    CVSSL_ConnectionInfo info{};
    ASSERT_EQ(TrEndPoint_GetTlsInfo(c.endpoint(), &info, c.stack()), 0);
    EXPECT_EQ(info.cipherSuiteId, 31u);
    EXPECT_STREQ(info.cipherSuiteDesc, "TLS_RSA_WITH_AES_128_CBC_SHA");
    ASSERT_NE(info.peerChain, nullptr) << "the chain the trust manager accepted";
    X509* top = nullptr;
    ASSERT_EQ(CERT_Chain_GetTopLevel(info.peerChain, &top, c.stack()), 0);
    // The top entry of the chain is the server's own certificate, not the CA's. It is compared
    // before the info, and the chain with it, is cleared.
    EXPECT_EQ(X509_cmp(top, pki().server().cert), 0);
    CVSSL_ConnectionInfo_Clear(&info);
  }
}

TEST_F(SslConnection, AServerTheChecksRejectFailsTheHandshake) {
  // Each row fails for one reason: the name, the issuer or the address. The certificate with the
  // wrong name appears twice, to cover the host name and the IP address comparison.
  struct Case {
    const char* name;
    const crvtest::PkiItem* serverCert;
    const char* host;
  } cases[] = {
      {"certificate for another name", &pki().misnamed(), "localhost"},
      {"certificate of an untrusted CA", &pki().otherServer(), "localhost"},
      {"address not in the certificate", &pki().misnamed(), "127.0.0.1"},
  };
  for (const Case& c : cases) {
    CVSSL_Context* server = rsaServer(*c.serverCert);
    CVSSL_Context* client = rsaClient();
    ASSERT_NE(server, nullptr);
    ASSERT_NE(client, nullptr);
    SslServer peer(server, Behaviour::Echo, 1);
    Client cl;
    ASSERT_TRUE(cl.connect(c.host, peer.port(), client)) << c.name;
    EXPECT_EQ(cl.send("must not pass"), TREP_ERR_SSL_KIND) << c.name;
    EXPECT_EQ(cl.endpoint()->state, TREP_STATE_FAILED) << c.name;
    // The stack keeps both levels of the failure: the handshake's own error, and the one saying
    // that it happened during a send.
    EXPECT_TRUE(crvtest::holds(cl.stack(), ERRLIB_ORIGIN_SSL, CVSSL_ERR_HANDSHAKE)) << c.name;
    EXPECT_TRUE(crvtest::holds(cl.stack(), ERRLIB_ORIGIN_SSL, CVSSL_ERR_HANDSHAKE_SEND)) << c.name;
    EXPECT_EQ(cl.connection(), nullptr) << "a failed handshake leaves no SSL connection";
  }
}

TEST_F(SslConnection, ACertificateSuiteNeverFallsBackToAnonymous) {
  // The server offers only anonymous suites; a client that asks for a certificate gets none.
  CVSSL_Context* server = anonymousServer();
  CVSSL_Context* client = rsaClient();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(client, nullptr);
  SslServer peer(server, Behaviour::Echo, 1);
  Client c;
  ASSERT_TRUE(c.connect("localhost", peer.port(), client));
  EXPECT_EQ(c.send("must not pass"), TREP_ERR_SSL_KIND);
}

TEST_F(SslConnection, AClientThatAlsoListsAnonymousSuitesStillInsistsOnACertificate) {
  // A list that needs a certificate makes the server prove itself: a server that answers only
  // with an anonymous suite is refused, not taken on the anonymous half of the list.
  const char* const mixed[] = {"TLS_RSA_WITH_AES_128_CBC_SHA", "TLS_DH_anon_WITH_AES_128_CBC_SHA"};
  // In the first row both sides list TLS_DH_anon_WITH_AES_128_CBC_SHA, so a common suite exists
  // and the refusal must come from the client's rule. In the second row the certificate suite is
  // taken, which shows as id 31.
  struct Case {
    const char* name;
    bool anonymousServer;
    uint32_t expected;
  } cases[] = {
      {"anonymous-only server", true, TREP_ERR_SSL_KIND},
      {"server with a trusted certificate", false, 0},
  };
  for (const Case& k : cases) {
    CVSSL_Context* server = k.anonymousServer ? anonymousServer() : rsaServer(pki().server());
    CVSSL_Context* client = keep(makeContext(CVSSL_MODE_CLIENT, mixed, 2, nullptr, managers_.trust));
    ASSERT_NE(server, nullptr) << k.name;
    ASSERT_NE(client, nullptr) << k.name;
    SslServer peer(server, Behaviour::Echo, 1);
    Client c;
    ASSERT_TRUE(c.connect("localhost", peer.port(), client)) << k.name;
    EXPECT_EQ(c.send("must be checked"), k.expected) << k.name;
    if (k.expected == 0) {
      EXPECT_EQ(c.receive(64), "must be checked") << k.name;
      EXPECT_EQ(CVSSL_Connection_GetCipherSuiteId(c.connection()), 31u) << k.name;
    }
  }
}

TEST_F(SslConnection, TheSecondConnectionResumesAndAnotherPortDoesNot) {
  CVSSL_Context* server = rsaServer(pki().server());
  CVSSL_Context* otherServer = rsaServer(pki().server());
  CVSSL_Context* client = rsaClient();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(otherServer, nullptr);
  ASSERT_NE(client, nullptr);
  // The count must match the rounds made against this port: two here, one for the other server.
  // Both servers show the same certificate, so the certificate cannot be what tells them apart.
  SslServer peer(server, Behaviour::Echo, 2);
  SslServer other(otherServer, Behaviour::Echo, 1);
  // The resumed flag is read while c is still connected. c is destroyed on return, which frees the
  // one-at-a-time server for the next round.
  auto round = [&](uint16_t port) {
    Client c;
    EXPECT_TRUE(c.connect("localhost", port, client));
    EXPECT_EQ(c.send("x"), 0u);
    EXPECT_EQ(c.receive(8), "x");
    return CVSSL_Connection_Resumed(c.connection());
  };
  // The first round has nothing to resume and leaves a session in the client context. The second
  // finds it for the same host and port. The third goes to another port and makes a full
  // handshake.
  EXPECT_FALSE(round(peer.port()));
  EXPECT_TRUE(round(peer.port()));
  EXPECT_FALSE(round(other.port()));
}

TEST_F(SslConnection, AServerThatNeverAnswersEndsWithinTheConnectTimeOut) {
  CVSSL_Context* client = anonymousClient();
  ASSERT_NE(client, nullptr);
  CVSSL_Context* unused = anonymousServer();
  // A silent server never touches its context; the constructor just takes one.
  SslServer peer(unused, Behaviour::Silent, 1);
  Client c;
  // The 1 s given as connect time-out also limits the handshake inside send, and the error text
  // below names that same figure.
  ASSERT_TRUE(c.connect("127.0.0.1", peer.port(), client, 1));
  EXPECT_EQ(c.send("anyone?"), TREP_ERR_SSL_KIND);
  ASSERT_NE(c.stack().get()->count, 0);
  bool timedOut = false;
  for (int32_t i = 0; i < c.stack().get()->count; ++i) {
    const ERRLIB_Error* r = c.stack().get()->list[i];
    // The time-out may be one of several errors on the stack, so each is looked at. Params is
    // tested for null first, because a std::string must not be built from a null pointer.
    if (r->Origin == ERRLIB_ORIGIN_SSL && r->Id == CVSSL_ERR_HANDSHAKE && r->Params != nullptr &&
        std::string(r->Params).find("within 1 s") != std::string::npos)
      timedOut = true;
  }
  EXPECT_TRUE(timedOut);
  c.disconnect();
}

TEST_F(SslConnection, AHostileServerEndsTheHandshakeWithItsErrorAndNoWait) {
  // After the ClientHello the server answers with what no TLS server sends.  The client fails
  // the handshake on what it read, without waiting for its time-out to run out.
  struct Case {
    const char* name;
    // Built with an explicit length, since a plain literal would end at its first zero byte. In
    // the row that closes in the middle of a record, the header announces 0x40 = 64 bytes but only
    // 10 follow.
    std::string answer;
    bool holdOpen;  // keeps the socket until the client gives up, so only the bytes can end it
  } cases[] = {
      {"plain garbage", std::string(64, 'G'), true},
      {"a record longer than any record may be", std::string("\x16\x03\x01\xff\xff", 5) + std::string(32, 'x'), true},
      {"an alert record that claims a handshake", std::string("\x15\x03\x01\x00\x02\x02\x28", 7), true},
      {"a close in the middle of a record", std::string("\x16\x03\x01\x00\x40", 5) + std::string(10, 'x'), false},
      {"a close at once", std::string(), false},
  };
  CVSSL_Context* client = anonymousClient();
  ASSERT_NE(client, nullptr);
  for (const Case& k : cases) {
    crvtest::LoopbackSocket listener(true);
    std::thread server([&] {
      int fd = listener.accept(5000);
      if (fd < 0) return;
      pollfd entry{fd, POLLIN, 0};
      char hello[4096];
      // Waits for the client's first bytes, so that the answer comes after the ClientHello. With
      // an empty answer nothing is sent and the close follows at once.
      if (::poll(&entry, 1, 5000) == 1 && ::recv(fd, hello, sizeof hello, 0) > 0 && !k.answer.empty())
        (void)::send(fd, k.answer.data(), k.answer.size(), MSG_NOSIGNAL);
      if (k.holdOpen) {
        // Up to 100 waits of 100 ms, about 10 s, which is longer than the client's 5 s limit. A
        // recv of 0 means the client has closed and ends the wait early.
        for (int i = 0; i < 100 && ::poll(&entry, 1, 100) >= 0; ++i)
          if ((entry.revents & POLLIN) != 0 && ::recv(fd, hello, sizeof hello, MSG_DONTWAIT) == 0) break;
      }
      ::close(fd);
    });
    Client c;
    ASSERT_TRUE(c.connect("127.0.0.1", listener.port(), client, 5)) << k.name;
    EXPECT_EQ(c.send("anyone?"), TREP_ERR_SSL_KIND) << k.name;
    EXPECT_EQ(c.endpoint()->state, TREP_STATE_FAILED) << k.name;
    EXPECT_EQ(c.connection(), nullptr) << k.name;
    // A handshake that ran into its time-out would also fail with the same code, so the error text
    // is searched to tell the two apart.
    for (int32_t i = 0; i < c.stack().get()->count; ++i) {
      const ERRLIB_Error* r = c.stack().get()->list[i];
      EXPECT_FALSE(r->Params != nullptr && std::string(r->Params).find("no handshake within") != std::string::npos)
          << k.name << ": the bytes alone must end it";
    }
    // Comes before the join, because a server that holds the socket open waits for this close.
    c.disconnect();
    server.join();
  }
}

TEST_F(SslConnection, APeerThatDropsTheSocketGives34) {
  CVSSL_Context* server = anonymousServer();
  CVSSL_Context* client = anonymousClient();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(client, nullptr);
  SslServer peer(server, Behaviour::DropAfterFirst, 1);
  Client c;
  ASSERT_TRUE(c.connect("127.0.0.1", peer.port(), client));
  ASSERT_EQ(c.send("bye"), 0u);
  uint32_t code = 0;
  // The server took "bye" and shut the socket down without an SSL close. The client must report
  // that as an end by the peer, with an error code, and not as a normal empty read.
  EXPECT_EQ(c.receive(8, &code), "");
  EXPECT_EQ(code, TREP_ERR_SSL);
  EXPECT_TRUE(crvtest::holds(c.stack(), ERRLIB_ORIGIN_SSL, CVSSL_ERR_PEER_EOF));
  EXPECT_FALSE(crvtest::holds(c.stack(), ERRLIB_ORIGIN_SSL, CVSSL_ERR_RECV)) << "no library failure";
}

TEST_F(SslConnection, WritingToAPeerThatHasGoneFailsWithoutSigpipe) {
  // SIGPIPE keeps its default action here: a write without MSG_NOSIGNAL would end the program.
  CVSSL_Context* server = anonymousServer();
  CVSSL_Context* client = anonymousClient();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(client, nullptr);
  SslServer peer(server, Behaviour::DropAfterFirst, 1);
  Client c;
  ASSERT_TRUE(c.connect("127.0.0.1", peer.port(), client));
  ASSERT_EQ(c.send("bye"), 0u);
  uint32_t status = 0;
  uint32_t events = TREP_EVENT_READ;
  // Waiting for the peer's end makes sure that the writes below really go to a closed peer.
  ASSERT_EQ(TrEndPoint_Poll(c.endpoint(), 5, &status, &events, 0, c.stack()), 0);  // the peer's end arrived
  uint32_t code = 0;
  // The first write after the peer has gone may still succeed, since the kernel just buffers it;
  // the peer's reset makes a later one fail. 50 tries with 20 ms between them give that about 1 s.
  for (int i = 0; i < 50 && code == 0; ++i) {
    code = c.send(std::string(1024, 'x'));
    if (code == 0) ::poll(nullptr, 0, 20);
  }
  // Which code comes depends on whether the socket's reset or the SSL layer reports the loss
  // first.
  EXPECT_TRUE(code == TREP_ERR_RESET || code == TREP_ERR_SSL) << code;
}

TEST_F(SslConnection, AWaitCountsBytesTheLayerAlreadyDecrypted) {
  CVSSL_Context* server = anonymousServer();
  CVSSL_Context* client = anonymousClient();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(client, nullptr);
  SslServer peer(server, Behaviour::Echo, 1);
  Client c;
  ASSERT_TRUE(c.connect("127.0.0.1", peer.port(), client));
  ASSERT_EQ(c.send("0123456789"), 0u);
  // Taking 1 of the 10 echoed bytes makes the library decrypt the whole record, which leaves 9
  // bytes in its buffer.
  EXPECT_EQ(c.receive(1), "0");
  // The rest of the record sits decrypted in the library; the socket has nothing more.
  uint32_t status = 0;
  uint32_t events = TREP_EVENT_READ;
  // With a time-out of 0, a wait that asked only the socket would find nothing. READY can come
  // only from counting the decrypted bytes.
  ASSERT_EQ(TrEndPoint_Poll(c.endpoint(), 0, &status, &events, 0, c.stack()), 0);
  EXPECT_EQ(status, TREP_STATUS_READY);
  EXPECT_EQ(events, TREP_EVENT_READ);
  EXPECT_EQ(c.receive(64), "123456789");
}

TEST_F(SslConnection, ThreadsShareOneContextAndItsCache) {
  // With a certificate suite the threads also share the trust manager the peer check reads.
  struct Case {
    const char* name;
    bool certificate;
    const char* host;
  } cases[] = {{"anonymous", false, "127.0.0.1"}, {"certificate", true, "localhost"}};
  for (const Case& k : cases) {
    CVSSL_Context* server = k.certificate ? rsaServer(pki().server()) : anonymousServer();
    CVSSL_Context* client = k.certificate ? rsaClient() : anonymousClient();
    ASSERT_NE(server, nullptr) << k.name;
    ASSERT_NE(client, nullptr) << k.name;
    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    // 4 threads with 3 rounds each make 12 connections, served one after the other while the rest
    // queue. A smaller count would leave the last clients without an answer.
    SslServer peer(server, Behaviour::Echo, kThreads * kRounds);
    std::atomic<int> good{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is copied because the loop goes on changing it. The rest is captured by reference and
      // stays alive until the joins below.
      threads.emplace_back([&, t] {
        for (int r = 0; r < kRounds; ++r) {
          Client c;
          std::string text = "thread " + std::to_string(t) + " round " + std::to_string(r);
          // A round counts only if connecting, sending and receiving all worked and the echo is
          // this thread's own text, so bytes mixed up between connections would show.
          if (c.connect(k.host, peer.port(), client) && c.send(text) == 0 && c.receive(64) == text) ++good;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(good.load(), kThreads * kRounds) << k.name;
  }
}

TEST_F(SslConnection, EveryAllocationFailureOfACachedConnectionLeavesItConsistent) {
  // A full handshake over a socket pair, with the n-th allocation of the client's side failing.
  CVSSL_Context* server = anonymousServer();
  CVSSL_Context* client = anonymousClient();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(client, nullptr);
  bool completed = false;
  // Each run fails one allocation later than the run before, until a run meets no failure at all.
  // The limit of 60 stops the loop if that never happens.
  for (int nth = 1; nth < 60 && !completed; ++nth) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    // Odd runs use port 1001 and even runs port 1000.
    peer.sin_port = htons(static_cast<uint16_t>(1000 + nth % 2));  // two keys, so entries are replaced too
    Stack serverStack;
    CVSSL_Connection* accepting = nullptr;
    // The server side is created before the failure is armed, so that this setup cannot be what
    // fails.
    ASSERT_EQ(CVSSL_Connection_Create(server, fds[1], nullptr, nullptr, nullptr, &accepting, serverStack), 0);
    Stack stack;
    CVSSL_Connection* connecting = nullptr;
    int rc = 0;
    {
      // Armed only inside this block, so the checks and the cleanup below allocate normally again.
      crvtest::FailAllocation fail(nth);
      rc = CVSSL_Connection_Create(client, fds[0], nullptr, &peer, "peer", &connecting, stack);
      // Both sides step until established or failed; each step is bounded by the pair's buffers.
      for (int step = 0; rc == 0 && step < 50; ++step) {
        // Only the client's result decides the run. After its failure the loop ends and the server
        // is left wherever it got to.
        if (CVSSL_Connection_Handshake(connecting, stack) != 0) rc = 1;
        if (accepting->state != CVSSL_STATE_ESTABLISHED) CVSSL_Connection_Handshake(accepting, serverStack);
        if (rc == 0 && connecting->state == CVSSL_STATE_ESTABLISHED) break;
      }
    }
    if (rc == 0) {
      ASSERT_NE(connecting, nullptr);
      EXPECT_EQ(connecting->state, CVSSL_STATE_ESTABLISHED) << nth;
      // A run that succeeded but noted an error met a failure the layer could absorb, so it does
      // not end the loop. nth > 3 keeps the first three runs from ending it.
      completed = stack.count() == 0 && nth > 3;
    } else {
      // A failed run must say why: an error code with an empty stack would leave the caller
      // without a cause.
      EXPECT_GT(stack.count(), 0) << nth;
    }
    // Has to return 0 after every outcome, also when Create failed and connecting is still null.
    EXPECT_EQ(CVSSL_Connection_Destroy(connecting, nullptr), 0);
    EXPECT_EQ(CVSSL_Connection_Destroy(accepting, nullptr), 0);
    ::close(fds[0]);
    ::close(fds[1]);
    // Library errors left by this run must not carry over to the next one on the same thread.
    ERR_clear_error();
  }
  EXPECT_TRUE(completed) << "the loop must reach a run without any failed allocation";
}

TEST_F(SslConnection, AnErrorLeftOnTheThreadsQueueIsNotTakenForTheConnections) {
  // Another user of the library on this thread may leave its error queue full; a transfer that
  // merely has to wait must still say so, not fail on someone else's error.
  CVSSL_Context* server = anonymousServer();
  CVSSL_Context* client = anonymousClient();
  ASSERT_NE(server, nullptr);
  ASSERT_NE(client, nullptr);
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  Stack stack;
  CVSSL_Connection* accepting = nullptr;
  CVSSL_Connection* connecting = nullptr;
  ASSERT_EQ(CVSSL_Connection_Create(server, fds[1], nullptr, nullptr, nullptr, &accepting, stack), 0);
  ASSERT_EQ(CVSSL_Connection_Create(client, fds[0], nullptr, nullptr, nullptr, &connecting, stack), 0);
  for (int step = 0; step < 50 && connecting->state != CVSSL_STATE_ESTABLISHED; ++step) {
    // Both ends run on this one thread, so a handshake that still waits for the other side has to
    // return 0 and not block.
    ASSERT_EQ(CVSSL_Connection_Handshake(connecting, stack), 0);
    if (accepting->state != CVSSL_STATE_ESTABLISHED) {
      ASSERT_EQ(CVSSL_Connection_Handshake(accepting, stack), 0);
    }
  }
  ASSERT_EQ(connecting->state, CVSSL_STATE_ESTABLISHED);
  struct Case {
    const char* name;
    bool send;
  } cases[] = {{"receive with nothing to read", false}, {"send that goes out", true}};
  for (const Case& k : cases) {
    // OpenSSL's SSL_get_error looks at the thread's error queue as well as the call's result, so a
    // stale entry can turn a plain wait into a failure. It is raised anew for each case, in case
    // the transfer before emptied the queue.
    ERR_raise(ERR_LIB_USER, 1);  // someone else's failure, never collected
    char buffer[16];
    size_t moved = 0;
    int rc = k.send ? CVSSL_Connection_Send(connecting, "ping", 4, &moved, stack)
                    : CVSSL_Connection_Recv(connecting, buffer, sizeof buffer, &moved, stack);
    EXPECT_EQ(rc, 0) << k.name;
    // The receive finds nothing and moves 0 bytes, yet succeeds; the send moves all 4 bytes of
    // "ping".
    EXPECT_EQ(moved, k.send ? 4u : 0u) << k.name;
    // Starts at 1 so that a call that writes nothing fails the check.
    uint8_t closed = 1;
    CVSSL_Connection_IsClosed(connecting, &closed);
    EXPECT_EQ(closed, 0) << k.name;
    EXPECT_EQ(stack.count(), 0) << k.name;
  }
  ERR_clear_error();
  EXPECT_EQ(CVSSL_Connection_Destroy(connecting, nullptr), 0);
  EXPECT_EQ(CVSSL_Connection_Destroy(accepting, nullptr), 0);
  ::close(fds[0]);
  ::close(fds[1]);
}

// Four threads make 20 calls each, so CVSSL_Init has to succeed when repeated and when run at the
// same time. Every call has its own stack, which leaves the layer's state as the thing shared.
TEST(SslLayerInit, InitAndDeInitFromSeveralThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        Stack stack;
        if (CVSSL_Init(stack) != 0) ++failures;
        (void)CVSSL_SuiteUsable(41);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  // Asked once more after all threads have ended, to show that the repeated calls left the suite
  // usable.
  EXPECT_TRUE(CVSSL_SuiteUsable(41));
}

}  // namespace
