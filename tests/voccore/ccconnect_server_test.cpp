// DoConnect against a real crvtestsrv on loopback: every encryption mode with a message that
// goes through the server and back under it, anonymous SSL and its refusal to fall back to
// plain TCP, the server's values as properties, each broken negotiation answer the server can
// send, the server's logon deadline, the LDAP look-up against a real slapd, and connects and
// disconnects on several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core_fixture.h"
#include "support/slapd_process.h"
#include "support/test_pki.h"
#include "support/testserver_process.h"
#include "vonet/sesmgr.h"
#include "vonet/treptcp.h"
#include "voccore/ccconnect.h"
#include "voccore/ccdes.h"
#include "voccore/ccprop.h"

namespace {

using crvtest::Bytes;
using crvtest::CoreTest;

// Connects to a real test server process on loopback and checks what the connect leaves behind,
// from negotiated values to diagnostics. StartServer chooses the server's behaviour through its
// arguments, and Connection makes a handle aimed at the port that server got, so the server has to
// run first. After KTDoConnect, RoundTrip sends a message through the session with the
// connection's own encryption state. Diagnosed joins the client's diagnostics to the server's
// output for failure messages. Tests that need several servers stop each one before starting the
// next.
class ServerConnectTest : public CoreTest {
 protected:
  void SetUp() override { ASSERT_EQ(Start(), 0); }
  void TearDown() override {
    // The client side is torn down while the server still runs; the server stops last, and only if
    // a test has not already stopped it.
    CoreTest::TearDown();
    if (started_) server_.stop();
  }
  bool StartServer(std::vector<std::string> args) {
    // The verbose output is what stderrText returns, both for failure messages and for the
    // deadline test, which waits for a line in it.
    args.push_back("--verbose");
    started_ = server_.start(args);
    EXPECT_TRUE(started_) << server_.error();
    // Returned as well as checked, because an EXPECT in a helper does not stop the calling test;
    // callers wrap this in ASSERT_TRUE.
    return started_;
  }
  // A connection aimed at the server.
  uint16_t Connection(CCCNTXT_Connection** context = nullptr) {
    uint16_t h = 0;
    EXPECT_EQ(0, KTAllocConnect(&h));
    CCCNTXT_Connection* c = ConnectionOf(h);
    // 2017 is the host and 2018 the port, which is passed as text. 2026 is the connect time-out,
    // set here to 10 in place of the default of 30.
    EXPECT_EQ(0u, SetText(c, 2017, "127.0.0.1"));
    EXPECT_EQ(0u, SetText(c, 2018, std::to_string(server_.port())));
    EXPECT_EQ(0u, SetInt(c, 2026, 10));
    if (context != nullptr) *context = c;
    return h;
  }
  static uint32_t SetInt(CCCNTXT_Connection* c, uint32_t id, int32_t value) {
    CL_Property p{id, 4, CL_PROPERTY_INT, &value};
    return CL_ConnectionProperty(&p, &c->header, CTXT_TYPE_CONNECTION, nullptr, CL_PROPERTY_SET);
  }
  static int32_t Int(CCCNTXT_Connection* c, uint32_t id) {
    // A recognisable starting value, so a handler that reports success without writing anything
    // does not pass for a real 0.
    int32_t v = 0x5A5A5A5A;
    CL_Property p{id, 4, CL_PROPERTY_INT, &v};
    EXPECT_EQ(0u, CL_ConnectionProperty(&p, &c->header, CTXT_TYPE_CONNECTION, nullptr, CL_PROPERTY_GET)) << id;
    return v;
  }
  static uint32_t SetText(CCCNTXT_Connection* c, uint32_t id, const std::string& text) {
    std::string copy(text);
    CL_Property p{id, uint32_t(copy.size() + 1), CL_PROPERTY_TEXT, copy.data()};
    return CL_ConnectionProperty(&p, &c->header, CTXT_TYPE_CONNECTION, nullptr, CL_PROPERTY_SET);
  }
  std::string Diagnosed(uint16_t h) {
    std::string out;
    for (const CCCNTXT_DiagRecord& r : Diagnostics(h, 1)) out += std::to_string(LocalNumber(r)) + " " + r.text + "\n";
    return out + server_.stderrText();
  }

  // One message through the session under the connection's negotiated encryption, as the
  // request queue frames it: {level, verb} first.  The answer decrypted, or empty on failure.
  static Bytes RoundTrip(CCCNTXT_Connection* c, const Bytes& body) {
    uint32_t room = 0;
    size_t got = 0;
    EXPECT_EQ(0, SESMGR_Session_Attribute_Get(c->session, SESMGR_ATTR_HEADER_ROOM, &room, sizeof room, &got,
                                              c->internalStack));
    BUFMGR_Buf* b = nullptr;
    // Header room, body and 64 spare bytes behind it, in case the encryption lengthens the
    // message. With a room of 211 and a 17-byte body that makes 292.
    EXPECT_EQ(0, BUFMGR_Buf_Alloc(CCU_State().buffers, &b, uint32_t(room + body.size() + 64), nullptr));
    // The payload starts behind the header room, so the session layer can put its headers in front
    // without moving the body.
    b->payloadOffset = room;
    b->payloadLength = uint32_t(body.size());
    std::memcpy(b->data + room, body.data(), body.size());
    int rc = 0;
    // Modes 1 and 2 use DES with separate outgoing and incoming contexts, mode 3 one substitution
    // for both directions, and mode 0 leaves the message as it is. The buffer is both source and
    // target.
    if (c->encryptionMode == 1 || c->encryptionMode == 2) rc = DES_EncryptData(c->outgoingDes, b, b, c->internalStack);
    if (c->encryptionMode == 3) rc = ByteSwap_EncryptData(c->substitution, b, b, c->internalStack);
    EXPECT_EQ(0, rc);
    if (c->encryptionMode != 0) {
      // Guards against an encryption that reports success but changes nothing. It reads eight
      // bytes, so a body must be at least that long.
      EXPECT_NE(0, std::memcmp(b->data + b->payloadOffset, body.data(), 8));
    }
    EXPECT_EQ(0, SESMGR_Session_Send(c->session, b, 1, c->internalStack, c->userStack));
    BUFMGR_Buf* reply = nullptr;
    if (SESMGR_Session_Recv(c->session, &reply, c->internalStack, c->userStack) != 0 || reply == nullptr) return {};
    // In mode 0 neither line runs and rc is still 0 from the start, so the answer is copied out as
    // it arrived.
    if (c->encryptionMode == 1 || c->encryptionMode == 2) rc = DES_DecryptData(c->incomingDes, reply, reply, c->internalStack);
    if (c->encryptionMode == 3) rc = ByteSwap_DecryptData(c->substitution, reply, reply, c->internalStack);
    Bytes out;
    // The bytes are copied because the reply buffer is released before the caller sees them.
    if (rc == 0) out.assign(reply->data + reply->payloadOffset, reply->data + reply->payloadOffset + reply->payloadLength);
    BUFMGR_Buf_Free(reply, nullptr);
    return out;
  }

  crvtest::TestServerProcess server_;
  // Tells TearDown whether a server is left to stop; tests that stop one in a loop clear it
  // themselves.
  bool started_ = false;
};

TEST_F(ServerConnectTest, EveryEncryptionModeCarriesMessagesBothWays) {
  for (int mode : {0, 1, 2, 3}) {
    SCOPED_TRACE(mode);
    ASSERT_TRUE(StartServer({"--encryption", std::to_string(mode)}));
    CCCNTXT_Connection* c = nullptr;
    uint16_t h = Connection(&c);
    ASSERT_EQ(0, KTDoConnect(h)) << Diagnosed(h);
    // The client never chose a mode, so this is the one the server dictated during negotiation.
    EXPECT_EQ(uint32_t(mode), c->encryptionMode);
    EXPECT_EQ(9u, c->protocolLevel);
    // The version sits in the two upper bytes, major first: 5.5 becomes 0x05050000.
    EXPECT_EQ(0x05050000, Int(c, 2001));
    EXPECT_EQ(1, Int(c, 2002) & 1);  // a data-access server
    EXPECT_EQ(1536, Int(c, 2041));
    EXPECT_EQ(0x7FF, Int(c, 2015));
    // Two messages, so each direction's chaining value must stay in step with the server's.
    for (int i = 0; i < 2; ++i) {
      // The first four bytes are the level, 9, matching the negotiated protocol level, and the
      // next four the verb, 1 * 256 + 255 = 511. The byte holding i makes the two messages differ.
      Bytes body = {0, 0, 0, 9, 0, 0, 1, 255, uint8_t(i), 'p', 'a', 'y', 'l', 'o', 'a', 'd', '!'};
      Bytes answer = RoundTrip(c, body);
      ASSERT_GE(answer.size(), 4u) << Diagnosed(h);
      // Just the level is compared, since the rest of the answer is the server's own.
      EXPECT_EQ(Bytes(body.begin(), body.begin() + 4), Bytes(answer.begin(), answer.begin() + 4));
    }
    EXPECT_EQ(0, KTDisconnect(h));
    // The mode is fixed when the server starts, so each round needs a new process. Clearing
    // started_ keeps TearDown from stopping it a second time.
    server_.stop();
    started_ = false;
  }
}

TEST_F(ServerConnectTest, AnOlderServerShowsItsVersion) {
  ASSERT_TRUE(StartServer({"--server-version", "4.2"}));
  CCCNTXT_Connection* c = nullptr;
  uint16_t h = Connection(&c);
  ASSERT_EQ(0, KTDoConnect(h)) << Diagnosed(h);
  // Major 4 in the top byte and minor 2 in the next give 0x04020000.
  EXPECT_EQ(0x04020000, Int(c, 2001));
  EXPECT_EQ(0, KTDisconnect(h));
}

TEST_F(ServerConnectTest, AnonymousSslAndNoFallBackToPlainTcp) {
  ASSERT_TRUE(StartServer({"--ssl", "anonymous"}));
  CCCNTXT_Connection* c = nullptr;
  uint16_t h = Connection(&c);
  // 2043 asks for anonymous SSL. It has to be set before the connect, which builds the SSL
  // context.
  ASSERT_EQ(0u, SetInt(c, 2043, 1));
  ASSERT_EQ(0, KTDoConnect(h)) << Diagnosed(h);
  EXPECT_NE(nullptr, c->sslContext);
  Bytes body = {0, 0, 0, 9, 0, 0, 1, 255, 's', 's', 'l'};
  Bytes answer = RoundTrip(c, body);
  ASSERT_GE(answer.size(), 4u);
  EXPECT_EQ(0, KTDisconnect(h));
  server_.stop();
  // The same connect to a server that speaks plain TCP fails; it never goes on in clear.
  ASSERT_TRUE(StartServer({}));
  // A new handle is made after the restart because Connection reads the port of the server now
  // running.
  h = Connection(&c);
  ASSERT_EQ(0u, SetInt(c, 2043, 1));
  EXPECT_EQ(2, KTDoConnect(h));
  // The TCP connection itself can succeed against this server, so the flag must show that the
  // refused handshake left nothing connected.
  EXPECT_EQ(0, c->connected);
  EXPECT_FALSE(Diagnostics(h, 1).empty());
  EXPECT_EQ(0, KTDisconnect(h));
}

const crvtest::TestPki& pki() {
  // Built on first use and kept until the process ends, so the certificates are made once for the
  // whole run.
  static crvtest::TestPki* made = new crvtest::TestPki();
  return *made;
}

TEST_F(ServerConnectTest, CertificateSuitesCheckTheServerAgainstTheCaSetting) {
  ASSERT_TRUE(pki().ok());
  // SetUp has already started the core with the usual settings. It has to be ended and started
  // again, because the CA file comes from the ini text given to Start.
  KTExit();
  ASSERT_EQ(0, Start(std::string(crvtest::kTestIni) + "[SSL]\nCAFile=" + pki().ca().certFile + "\n"));
  // Client settings stay the same across the rows; only the server's certificate and the host the
  // client asks for vary. The third row fails on the name alone and the fourth on the issuer
  // alone.
  const struct {
    const char* what;
    const crvtest::PkiItem* cert;
    const char* host;
    bool connects;
  } cases[] = {
      {"signed, by name", &pki().server(), "localhost", true},
      {"signed, by address", &pki().server(), "127.0.0.1", true},
      {"signed for another host", &pki().misnamed(), "localhost", false},
      {"signed by another CA", &pki().otherServer(), "localhost", false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(StartServer({"--ssl", "certificate", "--ssl-cert", k.cert->certFile, "--ssl-key", k.cert->keyFile}));
    CCCNTXT_Connection* c = nullptr;
    uint16_t h = Connection(&c);
    // Replaces the address set by Connection, because the name in the certificate is compared with
    // the host the client was told to use.
    ASSERT_EQ(0u, SetText(c, 2017, k.host));
    ASSERT_EQ(0u, SetInt(c, 2027, 1));
    ASSERT_EQ(0u, SetText(c, 2028, "TLS_RSA_WITH_AES_128_CBC_SHA"));
    EXPECT_EQ(k.connects ? 0 : 2, KTDoConnect(h)) << Diagnosed(h);
    // Expected for the refused rows as well: it shows that the CA setting was taken up, so the
    // refusal comes from checking the certificate and not from a missing set-up.
    EXPECT_NE(nullptr, c->trustManager);
    EXPECT_EQ(k.connects ? 1 : 0, c->connected);
    EXPECT_EQ(0, KTDisconnect(h));
    server_.stop();
    started_ = false;
  }
}

TEST_F(ServerConnectTest, EachBrokenAnswerOfTheServerIsRefused) {
  // The diagnostics form three groups: 150 when the expected answer is absent, 151 when a length
  // or count does not fit the data, and 152 when the data reads well but a value in it is
  // unacceptable.
  const struct {
    const char* fault;
    int32_t diagnostic;
  } cases[] = {
      {"no-data", 150},       {"no-literal", 150}, {"short-item", 151}, {"count-overrun", 151},
      {"code-page-length", 151}, {"level", 152},   {"value-c", 152},    {"version", 152},
      {"mask-outside", 152},  {"mode", 152},       {"no-mode", 152},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fault);
    ASSERT_TRUE(StartServer({"--negotiation-fault", k.fault}));
    CCCNTXT_Connection* c = nullptr;
    uint16_t h = Connection(&c);
    EXPECT_EQ(2, KTDoConnect(h));
    std::vector<CCCNTXT_DiagRecord> d = Diagnostics(h, 1);
    // Exactly one record: the connect stops at the first fault and adds no follow-up errors.
    ASSERT_EQ(1u, d.size()) << Diagnosed(h);
    EXPECT_EQ(k.diagnostic, LocalNumber(d[0]));
    EXPECT_EQ(0, c->connected);
    // A failed connect leaves the handle valid, so it still has to be disconnected, and that
    // succeeds.
    EXPECT_EQ(0, KTDisconnect(h));
    server_.stop();
    started_ = false;
  }
}

TEST_F(ServerConnectTest, ASessionThatNeverLogsOnIsClosedAtTheDeadline) {
  ASSERT_TRUE(StartServer({"--logon-deadline-ms", "300"}));
  CCCNTXT_Connection* c = nullptr;
  uint16_t h = Connection(&c);
  ASSERT_EQ(0, KTDoConnect(h)) << Diagnosed(h);
  ASSERT_NE(nullptr, c->session->endpoint);
  // The server closes the connection on its own: it becomes readable (the close) well within
  // the bound, while the client sends nothing.
  uint32_t status = 0;
  uint32_t events = TREP_EVENT_READ;
  ASSERT_EQ(0, TrEndPoint_Poll(c->session->endpoint, 20, &status, &events, 0, c->internalStack));
  EXPECT_EQ(uint32_t(TREP_STATUS_READY), status);
  // The close and the server's log line reach the test by different routes, so the text may arrive
  // later than the close. The loop waits at most 250 * 20 ms = 5 s and ends as soon as the line is
  // there.
  for (int i = 0; i < 250 && server_.stderrText().find("not logged on within 300 ms") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(std::string::npos, server_.stderrText().find("not logged on within 300 ms")) << server_.stderrText();
  // The result is not judged, because the server has already ended the session on its side.
  KTDisconnect(h);
}

TEST_F(ServerConnectTest, TheDirectoryEntrySuppliesTheAddressAndSwitchesSslOn) {
  if (!crvtest::SlapdProcess::Installed()) GTEST_SKIP() << "slapd is not installed (Debian packages slapd, ldap-utils)";
  ASSERT_TRUE(StartServer({"--ssl", "anonymous"}));
  // An entry that points at the test server with the given switch (empty: no such attribute).
  auto EncryptedEntry = [&](const std::string& name, const std::string& value) {
    // The port is taken from the running server, so entries have to be made after it has started.
    // An empty line ends each LDIF entry, which is why another newline is added on return.
    std::string ldif = "dn: cn=" + name + ",dc=example\nobjectClass: corvantisServer\ncn: " + name +
                       "\nCorvantisHost: 127.0.0.1\nCorvantisPort: " + std::to_string(server_.port()) + "\n";
    // An empty value leaves the whole attribute out, so the entry encempty stands for a missing
    // switch, not for an empty one.
    if (!value.empty()) ldif += "CorvantisEncrypted: " + value + "\n";
    return ldif + "\n";
  };
  crvtest::SlapdProcess directory;
  ASSERT_TRUE(directory.start("dn: cn=server,dc=example\nobjectClass: corvantisServer\ncn: server\n"
                              "CorvantisHost: 127.0.0.1\nCorvantisPort: " + std::to_string(server_.port()) +
                              "\nServerDataSource: sales\nCorvantisEncrypted: 1\n\n"
                              "dn: cn=nohost,dc=example\nobjectClass: corvantisServer\ncn: nohost\n"
                              "CorvantisPort: 1\n\n"
                              "dn: cn=clear,dc=example\nobjectClass: corvantisServer\ncn: clear\n"
                              "CorvantisHost: 127.0.0.1\nCorvantisPort: " + std::to_string(server_.port()) +
                              "\nCorvantisEncrypted: 0\n\n" +
                              EncryptedEntry("enc01", "01") + EncryptedEntry("enc1x", "1x") +
                              EncryptedEntry("enc2", "2") + EncryptedEntry("encempty", "")))
      << directory.error();
  CCCNTXT_Connection* c = nullptr;
  uint16_t h = Connection(&c);
  // 2019 turns the directory look-up on. Host and port then name the directory, and 2020 is the
  // name of the entry that holds the server's address.
  ASSERT_EQ(0u, SetInt(c, 2019, 1));
  ASSERT_EQ(0u, SetText(c, 2017, "127.0.0.1"));
  ASSERT_EQ(0u, SetText(c, 2018, std::to_string(directory.port())));
  ASSERT_EQ(0u, SetText(c, 2020, "cn=server,dc=example"));
  ASSERT_EQ(0, KTDoConnect(h)) << Diagnosed(h);
  // The look-up replaces the port in the context: it held the directory's port before the connect
  // and now holds the server's.
  EXPECT_EQ(std::to_string(server_.port()), STR_Get(&c->port));
  EXPECT_STREQ("sales", STR_Get(&c->serverDataSource));
  // The client never set 2043 here, so SSL was switched on by the entry alone.
  EXPECT_EQ(1, c->sslEnabled);
  EXPECT_NE(nullptr, c->sslContext);
  EXPECT_EQ(0, KTDisconnect(h));

  // The entry's switch reads as a decimal number: 1, 01 and 1x switch SSL on (the server speaks
  // only SSL, so a connect without it fails), anything else leaves it off.
  const struct {
    const char* entry;
    bool on;
  } switches[] = {{"enc01", true}, {"enc1x", true}, {"enc2", false}, {"encempty", false}};
  for (const auto& k : switches) {
    SCOPED_TRACE(k.entry);
    h = Connection(&c);
    ASSERT_EQ(0u, SetInt(c, 2019, 1));
    // In the rows with SSL off a plain client meets a server that expects a handshake; the shorter
    // time-out limits how long such a connect can take.
    ASSERT_EQ(0u, SetInt(c, 2026, 5));
    ASSERT_EQ(0u, SetText(c, 2018, std::to_string(directory.port())));
    ASSERT_EQ(0u, SetText(c, 2020, std::string("cn=") + k.entry + ",dc=example"));
    EXPECT_EQ(k.on ? 0 : 2, KTDoConnect(h)) << Diagnosed(h);
    EXPECT_EQ(k.on ? 1 : 0, c->sslEnabled);
    EXPECT_EQ(0, KTDisconnect(h));
  }

  // An entry that says "not encrypted" cannot switch off the SSL the data source asked for.
  h = Connection(&c);
  // Set before the look-up, whose entry says 0. The result has to stay 1, so an entry can add SSL
  // but not remove it.
  ASSERT_EQ(0u, SetInt(c, 2043, 1));
  ASSERT_EQ(0u, SetInt(c, 2019, 1));
  ASSERT_EQ(0u, SetText(c, 2018, std::to_string(directory.port())));
  ASSERT_EQ(0u, SetText(c, 2020, "cn=clear,dc=example"));
  ASSERT_EQ(0, KTDoConnect(h)) << Diagnosed(h);
  EXPECT_EQ(1, c->sslEnabled);
  EXPECT_NE(nullptr, c->sslContext);
  EXPECT_EQ(0, KTDisconnect(h));

  // An entry without the host attribute.
  h = Connection(&c);
  ASSERT_EQ(0u, SetInt(c, 2019, 1));
  ASSERT_EQ(0u, SetText(c, 2018, std::to_string(directory.port())));
  ASSERT_EQ(0u, SetText(c, 2020, "cn=nohost,dc=example"));
  EXPECT_EQ(2, KTDoConnect(h));
  std::vector<int32_t> numbers;
  for (const CCCNTXT_DiagRecord& r : Diagnostics(h, 1)) numbers.push_back(LocalNumber(r));
  // 157 reports the incomplete entry and 154 the missing host, the same number a connect without
  // any host gives. The directory's own address is therefore not used as the server's.
  EXPECT_EQ((std::vector<int32_t>{157, 154}), numbers);
  EXPECT_EQ(0, KTDisconnect(h));

  // An entry that does not exist: the directory's own error text.
  h = Connection(&c);
  ASSERT_EQ(0u, SetInt(c, 2019, 1));
  ASSERT_EQ(0u, SetText(c, 2018, std::to_string(directory.port())));
  ASSERT_EQ(0u, SetText(c, 2020, "cn=absent,dc=example"));
  EXPECT_EQ(2, KTDoConnect(h));
  std::vector<CCCNTXT_DiagRecord> d = Diagnostics(h, 1);
  ASSERT_EQ(2u, d.size());
  EXPECT_EQ(153, LocalNumber(d[0]));
  EXPECT_EQ(158, LocalNumber(d[1]));
  // The text is matched in part, since the standard LDAP message may be surrounded by other words.
  EXPECT_NE(nullptr, std::strstr(d[1].text, "No such object")) << d[1].text;
  EXPECT_EQ(0, KTDisconnect(h));

  // A directory that is gone: bounded by the connect time-out, a failure with its text.
  directory.stop();
  h = Connection(&c);
  ASSERT_EQ(0u, SetInt(c, 2019, 1));
  ASSERT_EQ(0u, SetInt(c, 2026, 2));
  // The port of the stopped directory is used on purpose: nothing should be listening there any
  // more.
  ASSERT_EQ(0u, SetText(c, 2018, std::to_string(directory.port())));
  ASSERT_EQ(0u, SetText(c, 2020, "cn=server,dc=example"));
  EXPECT_EQ(2, KTDoConnect(h));
  d = Diagnostics(h, 1);
  ASSERT_EQ(2u, d.size());
  EXPECT_EQ(158, LocalNumber(d[1]));
  EXPECT_EQ(0, KTDisconnect(h));
}

TEST_F(ServerConnectTest, AHostileDirectoryEntryIsCheckedLikeAnyAddress) {
  if (!crvtest::SlapdProcess::Installed()) GTEST_SKIP() << "slapd is not installed (Debian packages slapd, ldap-utils)";
  ASSERT_TRUE(StartServer({}));
  const std::string port = std::to_string(server_.port());
  std::string manyPorts;
  // Fifty more values, 60000 to 60049, behind the real port in the same entry. Connecting to one
  // of them would not reach the test server.
  for (int i = 0; i < 50; ++i) manyPorts += "CorvantisPort: " + std::to_string(60000 + i) + "\n";
  crvtest::SlapdProcess directory;
  ASSERT_TRUE(directory.start("dn: cn=huge,dc=example\nobjectClass: corvantisServer\ncn: huge\nCorvantisHost: " +
                              std::string(4000, 'h') + "\nCorvantisPort: " + port + "\n\n" +
                              "dn: cn=noport,dc=example\nobjectClass: corvantisServer\ncn: noport\n"
                              "CorvantisHost: 127.0.0.1\n\n"
                              "dn: cn=many,dc=example\nobjectClass: corvantisServer\ncn: many\n"
                              "CorvantisHost: 127.0.0.1\nCorvantisPort: " + port + "\n" + manyPorts + "\n" +
                              "dn: cn=bare,dc=example\nobjectClass: corvantisServer\ncn: bare\n\n"))
      << directory.error();
  const struct {
    const char* entry;
    int32_t rc;
    // The whole list is compared, so number and order of the records both count. The bare entry
    // gives 154 and no 155: the host is checked before the port, and the first one missing ends
    // the connect.
    std::vector<int32_t> diagnostics;
  } cases[] = {
      {"huge", 2, {67}},             // a host no service address can hold
      {"noport", 2, {157, 155}},     // the port attribute missing
      {"bare", 2, {157, 154}},       // every attribute missing
      {"many", 0, {}},               // many values: the first one counts
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.entry);
    CCCNTXT_Connection* c = nullptr;
    uint16_t h = Connection(&c);
    ASSERT_EQ(0u, SetInt(c, 2019, 1));
    ASSERT_EQ(0u, SetText(c, 2018, std::to_string(directory.port())));
    ASSERT_EQ(0u, SetText(c, 2020, std::string("cn=") + k.entry + ",dc=example"));
    EXPECT_EQ(k.rc, KTDoConnect(h)) << Diagnosed(h);
    std::vector<int32_t> numbers;
    for (const CCCNTXT_DiagRecord& r : Diagnostics(h, 1)) numbers.push_back(LocalNumber(r));
    EXPECT_EQ(k.diagnostics, numbers);
    EXPECT_EQ(k.rc == 0 ? 1 : 0, c->connected);
    if (k.rc == 0) {
      // Success alone would not show which value was used; the port kept in the context must be
      // the first one listed.
      EXPECT_EQ(port, STR_Get(&c->port));
    }
    EXPECT_EQ(0, KTDisconnect(h));
  }
}

TEST_F(ServerConnectTest, ConnectionsOnTwoThreadsConnectWhileTheOtherDisconnects) {
  // Plain with encryption, and SSL with the shared session cache, which both threads' handshakes
  // use with the core lock released.
  const struct {
    const char* what;
    std::vector<std::string> server;
    bool ssl;
  } cases[] = {{"DES", {"--encryption", "1"}, false}, {"anonymous SSL", {"--ssl", "anonymous"}, true}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(StartServer(k.server));
    // Read once before the threads start, so the workers need nothing from the server object.
    const uint16_t port = server_.port();
    std::atomic<int> failures{0};
    // Each worker makes four connects, eight per case for the two threads together. Failures are
    // counted in an atomic and judged after the threads have ended.
    auto worker = [&] {
      for (int i = 0; i < 4; ++i) {
        uint16_t h = 0;
        if (KTAllocConnect(&h) != 0) {
          ++failures;
          // Without a handle there is nothing to connect or disconnect, so the worker stops.
          return;
        }
        // Properties through the property handler under the core lock, as Provide would.
        CCU_CoreLock_Enter();
        CCCNTXT_Connection* c = ConnectionOf(h);
        SetText(c, 2017, "127.0.0.1");
        SetText(c, 2018, std::to_string(port));
        SetInt(c, 2026, 10);
        if (k.ssl) SetInt(c, 2043, 1);
        // The lock is given up before the connect; held any longer, it would keep the two threads
        // from overlapping.
        CCU_CoreLock_Leave();
        if (KTDoConnect(h) != 0) ++failures;
        // Done after a failed connect as well, so that no handle is left for the next round.
        if (KTDisconnect(h) != 0) ++failures;
      }
    };
    std::thread a(worker), b(worker);
    // Both threads use locals of this loop by reference, so they must have ended before the
    // counter is read and the server stopped.
    a.join();
    b.join();
    EXPECT_EQ(0, failures.load()) << server_.stderrText();
    server_.stop();
    started_ = false;
  }
}

TEST_F(ServerConnectTest, ADisconnectRacingTheConnectIsBusyNeverFreed) {
  ASSERT_TRUE(StartServer({}));
  for (int round = 0; round < 3; ++round) {
    uint16_t h = Connection();
    // -1 is no result of a connect, so a thread that never stored one would fail the check below.
    std::atomic<int32_t> connected{-1};
    std::thread connecting([&] { connected = KTDoConnect(h); });
    // Until the connect is over every Disconnect answers busy; the first that gets in frees it,
    // and from then on the handle is gone.
    int32_t rc = 5;
    // Repeats while the answer is 5, busy. The bound ends the loop if the connect never finishes,
    // and rc then stays 5 and fails the test.
    for (int i = 0; i < 100000 && rc == 5; ++i) rc = KTDisconnect(h);
    // Joined before the results are checked, because the thread writes to a local of this round.
    connecting.join();
    EXPECT_EQ(0, rc);
    // The connect either finished first, or found the handle already gone.
    EXPECT_TRUE(connected.load() == 0 || connected.load() == 4) << connected.load();
    // The handle was released exactly once: a further disconnect finds it unknown.
    EXPECT_EQ(4, KTDisconnect(h));
  }
}

}  // namespace
