// DoConnect against a scripted session connect: the offer it sends, what the answer sets, the
// encryption contexts of each mode, the address checks, the LDAP refusals that need no
// directory, SSL set-up refusals that stop before the network, the clean-up of every failure
// (allocation failures stepped through the whole verb included), code-page rebuilds after a
// connect, and a Disconnect from another thread while the connect waits on the network.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_fixture.h"
#include "vobb/strlib.h"
#include "vobb/strmlib.h"
#include "vonet/sesmgr.h"
#include "voccore/ccconnect.h"
#include "voccore/ccnegot.h"
#include "voccore/ccprop.h"

namespace {

using crvtest::Bytes;
using crvtest::CoreTest;
using crvtest::Put32;

Bytes Item(uint32_t id, const Bytes& value) {
  Bytes b;
  Put32(b, int32_t(id));
  Put32(b, int32_t(value.size()));
  b.insert(b.end(), value.begin(), value.end());
  return b;
}
Bytes Be32(int32_t v) {
  Bytes b;
  Put32(b, v);
  return b;
}
// A 4-byte length (the text's own unless `declared` says otherwise), then the text.  Built as a
// string: GCC 12 warns falsely about a vector insert behind a few push_backs.
Bytes Counted(const std::string& text, int32_t declared = -1) {
  const uint32_t n = declared >= 0 ? uint32_t(declared) : uint32_t(text.size());
  std::string raw;
  for (int shift = 24; shift >= 0; shift -= 8) raw += char(uint8_t(n >> shift));
  raw += text;
  return Bytes(raw.begin(), raw.end());
}

// An answer with the given mode and code page; `drop` leaves one item out.
Bytes Answer(int32_t mode = 0, const std::string& codePage = "UTF-8", uint32_t drop = 0, int32_t level = 8) {
  std::vector<Bytes> items = {Item(3, Be32(level)),        Item(6, Be32(1)),          Item(7, Be32(0x05050000)),
                              Item(9, Be32(0x0FF)),        Item(10, Counted(codePage)), Item(11, Be32(mode)),
                              Item(12, Counted("SESSION8")), Item(13, Be32(1536))};
  const uint32_t ids[] = {3, 6, 7, 9, 10, 11, 12, 13};
  Bytes b{'C', 'o', 'r', 'v', 'a', 'n', 't', 'i', 's'};
  Bytes body;
  int32_t count = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (ids[i] == drop) continue;
    body.insert(body.end(), items[i].begin(), items[i].end());
    ++count;
  }
  Put32(b, count);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// The scripted session connect: records the offer, answers with the script (an empty script:
// no user data; `fail`: the exchange fails with a session-manager diagnostic), and can hold
// the caller until released, to show what other threads see meanwhile.
struct ScriptedConnect {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Bytes> offers;
  Bytes answer;
  bool noData = false;
  bool fail = false;
  bool hold = false;
  bool holding = false;
  int calls = 0;

  static ScriptedConnect& Get() {
    static ScriptedConnect s;
    return s;
  }
  void Reset() {
    std::lock_guard<std::mutex> lock(mutex);
    offers.clear();
    answer = Answer();
    noData = fail = hold = holding = false;
    calls = 0;
  }
  static int Connect(SESMGR_Session*, BUFMGR_Buf** buffer, int32_t, ERRLIB_ErrorStack*, ERRLIB_ErrorStack* diagnostics) {
    ScriptedConnect& s = Get();
    std::unique_lock<std::mutex> lock(s.mutex);
    ++s.calls;
    BUFMGR_Buf* in = *buffer;
    *buffer = nullptr;
    if (in != nullptr) {
      s.offers.emplace_back(in->data + in->payloadOffset, in->data + in->payloadOffset + in->payloadLength);
      BUFMGR_Buf_Free(in, nullptr);
    }
    if (s.hold) {
      s.holding = true;
      s.changed.notify_all();
      s.changed.wait_for(lock, std::chrono::seconds(10), [&] { return !s.hold; });
      s.holding = false;
    }
    if (s.fail) {
      ERRLIB_PUSH(diagnostics, SESMGR_DIAG_TIMEOUT, ERRLIB_ORIGIN_SESMGR, nullptr, nullptr, "Connect", nullptr);
      return 1;
    }
    if (s.noData) return 0;
    const Bytes& a = s.answer;
    if (BUFMGR_Buf_Alloc(CCU_State().buffers, buffer, uint32_t(a.size() + 16), nullptr) != 0) {
      *buffer = nullptr;
      ERRLIB_PUSH(diagnostics, SESMGR_DIAG_BUFFER, ERRLIB_ORIGIN_SESMGR, nullptr, nullptr, "Connect", nullptr);
      return 1;
    }
    (*buffer)->payloadOffset = 16;
    (*buffer)->payloadLength = uint32_t(a.size());
    std::memcpy((*buffer)->data + 16, a.data(), a.size());
    return 0;
  }
};

Bytes Cut(Bytes b, size_t n) {
  b.resize(b.size() - n);
  return b;
}

class ConnectTest : public CoreTest {
 protected:
  void SetUp() override { Begin(crvtest::kTestIni); }
  void TearDown() override {
    CL_SetSessionConnect(nullptr);
    CoreTest::TearDown();
  }
  void Begin(const std::string& ini) {
    ASSERT_EQ(Start(ini), 0);
    ScriptedConnect::Get().Reset();
    CL_SetSessionConnect(&ScriptedConnect::Connect);
    ASSERT_EQ(KTAllocConnect(&h_), 0);
    c_ = ConnectionOf(h_);
    ASSERT_NE(nullptr, c_);
    ASSERT_EQ(0u, SetText(2017, "127.0.0.1"));
    ASSERT_EQ(0u, SetText(2018, "4242"));
  }
  uint32_t SetInt(uint32_t id, int32_t value) {
    CL_Property p{id, 4, CL_PROPERTY_INT, &value};
    return CL_ConnectionProperty(&p, &c_->header, CTXT_TYPE_CONNECTION, nullptr, CL_PROPERTY_SET);
  }
  int32_t Int(uint32_t id) {
    int32_t v = 0x5A5A5A5A;
    CL_Property p{id, 4, CL_PROPERTY_INT, &v};
    EXPECT_EQ(0u, CL_ConnectionProperty(&p, &c_->header, CTXT_TYPE_CONNECTION, nullptr, CL_PROPERTY_GET)) << id;
    return v;
  }
  uint32_t SetText(uint32_t id, const std::string& text) {
    std::string copy(text);
    CL_Property p{id, uint32_t(copy.size() + 1), CL_PROPERTY_TEXT, copy.data()};
    return CL_ConnectionProperty(&p, &c_->header, CTXT_TYPE_CONNECTION, nullptr, CL_PROPERTY_SET);
  }
  // The client-core numbers of the handle's diagnostics, in order.
  std::vector<int32_t> Numbers() {
    std::vector<int32_t> out;
    for (const CCCNTXT_DiagRecord& r : Diagnostics(h_, 1)) out.push_back(LocalNumber(r));
    return out;
  }
  static std::string Text(const STR_String& s) { return STR_Get(&s) != nullptr ? STR_Get(&s) : ""; }

  uint16_t h_ = 0;
  CCCNTXT_Connection* c_ = nullptr;
};

TEST_F(ConnectTest, OffersItsValuesAndTakesTheAnswer) {
  ASSERT_EQ(0u, SetInt(2003, 11));
  ASSERT_EQ(0u, SetInt(2004, -2));
  ASSERT_EQ(0u, SetInt(2015, 0x3FF));
  EXPECT_EQ(-1, Int(2041));
  ASSERT_EQ(0, KTDoConnect(h_));
  ScriptedConnect& s = ScriptedConnect::Get();
  ASSERT_EQ(1u, s.offers.size());
  Bytes want{'C', 'o', 'r', 'v', 'a', 'n', 't', 'i', 's'};
  Put32(want, 6);
  for (auto [id, v] : std::vector<std::pair<uint32_t, int32_t>>{{1, 7}, {2, 9}, {4, 11}, {5, -2}, {8, 0x3FF}, {13, -1}}) {
    Bytes i = Item(id, Be32(v));
    want.insert(want.end(), i.begin(), i.end());
  }
  EXPECT_EQ(want, s.offers[0]);
  EXPECT_EQ(1, c_->connected);
  EXPECT_EQ(0, c_->busy);
  EXPECT_EQ(8u, c_->protocolLevel);
  EXPECT_EQ(0x05050000, Int(2001));
  EXPECT_EQ(1, Int(2002));
  EXPECT_EQ(0x0FF, Int(2015));
  EXPECT_EQ(1536, Int(2041));
  EXPECT_EQ(0, std::memcmp(c_->sessionValue, "SESSION8", 8));
  EXPECT_EQ("UTF-8", Text(c_->serverCodePage));
  ASSERT_NE(nullptr, c_->translit);
  EXPECT_EQ(c_->translit, c_->stream->translit);
  // A second connect on a connected connection is refused and changes nothing.
  EXPECT_EQ(2, KTDoConnect(h_));
  EXPECT_EQ(std::vector<int32_t>{340}, Numbers());
  EXPECT_EQ(1, s.calls);
  EXPECT_EQ(1, c_->connected);
}

TEST_F(ConnectTest, EachModeBuildsItsContexts) {
  for (int32_t mode : {0, 1, 2, 3}) {
    ScriptedConnect::Get().answer = Answer(mode);
    ASSERT_EQ(0, KTDoConnect(h_)) << mode;
    EXPECT_EQ(uint32_t(mode), c_->encryptionMode);
    const bool des = mode == 1 || mode == 2;
    EXPECT_EQ(des, c_->outgoingDes != nullptr) << mode;
    EXPECT_EQ(des, c_->incomingDes != nullptr) << mode;
    EXPECT_EQ(mode == 3, c_->substitution != nullptr) << mode;
    EXPECT_EQ(mode == 3, c_->substitution2 != nullptr) << mode;
    CCCNTXT_Disconnect(c_);
    c_->closing = 0;
  }
}

TEST_F(ConnectTest, BrokenAnswersFailAndLeaveTheConnectionDisconnected) {
  struct Case {
    const char* what;
    Bytes answer;
    bool noData;
    int32_t diagnostic;
  } cases[] = {
      {"no user data", {}, true, 150},
      {"no literal", Bytes{'c', 'o', 'r', 'v', 'a', 'n', 't', 'i', 's', 0, 0, 0, 0}, false, 150},
      {"cut short", Cut(Answer(), 3), false, 151},
      {"no mode on the first connect", Answer(0, "UTF-8", 11), false, 152},
      {"level 6", Answer(0, "UTF-8", 0, 6), false, 152},
      {"mode 4", Answer(4), false, 152},
  };
  for (const Case& c : cases) {
    ScriptedConnect& s = ScriptedConnect::Get();
    s.answer = c.answer;
    s.noData = c.noData;
    EXPECT_EQ(2, KTDoConnect(h_)) << c.what;
    EXPECT_EQ(std::vector<int32_t>{c.diagnostic}, Numbers()) << c.what;
    EXPECT_EQ(0, c_->connected) << c.what;
    EXPECT_EQ(0, c_->busy) << c.what;
    EXPECT_EQ(0, c_->closing) << c.what;
  }
  // The connection is still usable.
  ScriptedConnect::Get().Reset();
  EXPECT_EQ(0, KTDoConnect(h_));
}

TEST_F(ConnectTest, AFailedSessionConnectPostsTheSessionDiagnostic) {
  ScriptedConnect::Get().fail = true;
  EXPECT_EQ(2, KTDoConnect(h_));
  std::vector<CCCNTXT_DiagRecord> d = Diagnostics(h_, 1);
  ASSERT_EQ(1u, d.size());
  EXPECT_EQ(2, d[0].sourceKind);
  EXPECT_EQ(0, c_->connected);
  EXPECT_EQ(1, Int(2011));
}

TEST_F(ConnectTest, AddressChecks) {
  struct Case {
    const char* what;
    std::string host, port, entry;
    int32_t ldap;
    std::vector<int32_t> diagnostics;
  } cases[] = {
      {"no host", "", "1", "", 0, {154}},
      {"no port", "h", "", "", 0, {155}},
      {"too long", std::string(1020, 'h'), "12345", "", 0, {67}},
      {"LDAP without host", "", "", "cn=x", 1, {153, 154}},
      {"LDAP without entry", "ldap.example", "", "", 1, {153, 156}},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(0u, SetText(2017, c.host));
    ASSERT_EQ(0u, SetText(2018, c.port));
    ASSERT_EQ(0u, SetText(2020, c.entry));
    ASSERT_EQ(0u, SetInt(2019, c.ldap));
    EXPECT_EQ(2, KTDoConnect(h_)) << c.what;
    EXPECT_EQ(c.diagnostics, Numbers()) << c.what;
    EXPECT_EQ(0, ScriptedConnect::Get().calls) << c.what;
  }
}

TEST_F(ConnectTest, SslRefusalsStopBeforeTheNetwork) {
  ASSERT_EQ(0u, SetInt(2043, 1));
  ASSERT_EQ(0u, SetText(2028, " , ,\t"));
  EXPECT_EQ(2, KTDoConnect(h_));
  EXPECT_EQ(std::vector<int32_t>{167}, Numbers());
  // An unknown suite: the SSL layer's own record reaches the application.
  ASSERT_EQ(0u, SetText(2028, "TLS_NO_SUCH_SUITE"));
  EXPECT_EQ(2, KTDoConnect(h_));
  std::vector<CCCNTXT_DiagRecord> d = Diagnostics(h_, 1);
  ASSERT_EQ(1u, d.size());
  EXPECT_EQ(2, d[0].sourceKind);
  EXPECT_EQ(0, ScriptedConnect::Get().calls);
  EXPECT_EQ(nullptr, c_->sslContext);
  // The default anonymous list builds a context, handed to the session; no trust manager is
  // needed for suites without a certificate.
  ASSERT_EQ(0u, SetInt(2043, 1));
  ASSERT_EQ(0, KTDoConnect(h_));
  EXPECT_NE(nullptr, c_->sslContext);
  EXPECT_EQ(nullptr, c_->trustManager);
  EXPECT_NE(nullptr, CCU_State().sslSessionCache);
}

TEST_F(ConnectTest, ARetryNeverCarriesTheAttributesOfAnAttemptThatStoppedBeforeTheNetwork) {
  // The first attempt names an object key and an operation and then stops in the SSL set-up;
  // the retry names neither, so its session must speak the defaults, not the earlier names.
  ASSERT_EQ(0u, SetText(2024, "key-of-the-first-attempt"));
  ASSERT_EQ(0u, SetText(2025, "operation-of-the-first-attempt"));
  ASSERT_EQ(0u, SetInt(2043, 1));
  ASSERT_EQ(0u, SetText(2028, " , ,"));
  ASSERT_EQ(2, KTDoConnect(h_));
  ASSERT_EQ(std::vector<int32_t>{167}, Numbers());
  ASSERT_EQ(0, ScriptedConnect::Get().calls);
  ASSERT_EQ(0u, SetText(2024, ""));
  ASSERT_EQ(0u, SetText(2025, ""));
  ASSERT_EQ(0u, SetInt(2043, 0));
  ASSERT_EQ(0, KTDoConnect(h_));
  const struct {
    uint32_t id;
    const char* want;
  } attributes[] = {{SESMGR_ATTR_OBJECT_KEY, SESMGR_DEFAULT_OBJECT_KEY}, {SESMGR_ATTR_OPERATION, SESMGR_DEFAULT_OPERATION}};
  for (const auto& a : attributes) {
    char text[512] = {};
    size_t got = 0;
    ASSERT_EQ(0, SESMGR_Session_Attribute_Get(c_->session, a.id, text, sizeof text, &got, c_->internalStack)) << a.id;
    EXPECT_STREQ(a.want, text) << a.id;
  }
}

TEST_F(ConnectTest, CertificateSuitesGetATrustManagerFromTheCaSetting) {
  KTExit();
  dir_.write("ca.pem", "not a certificate\n");
  Begin(std::string(crvtest::kTestIni) + "[SSL]\nCAFile=" + dir_.path() + "/missing-ca.pem\n");
  ASSERT_EQ(0u, SetInt(2027, 1));
  ASSERT_EQ(0u, SetText(2028, "TLS_RSA_WITH_AES_128_CBC_SHA"));
  // The CA source cannot be read: the connect fails with the trust manager's record and never
  // goes on in clear.
  EXPECT_EQ(2, KTDoConnect(h_));
  std::vector<CCCNTXT_DiagRecord> d = Diagnostics(h_, 1);
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(2, d[0].sourceKind);
  EXPECT_EQ(0, ScriptedConnect::Get().calls);
  EXPECT_EQ(nullptr, c_->trustManager);
}

TEST_F(ConnectTest, ALibraryThatCannotLoadIsNamed) {
  KTExit();
  Begin("[Logging]\nLogging=0\n[LDAP]\nSharedObject=/nonexistent/libldap-none.so\n");
  ASSERT_EQ(0u, SetText(2017, "127.0.0.1"));
  ASSERT_EQ(0u, SetText(2020, "cn=server,dc=example"));
  ASSERT_EQ(0u, SetInt(2019, 1));
  EXPECT_EQ(2, KTDoConnect(h_));
  std::vector<CCCNTXT_DiagRecord> d = Diagnostics(h_, 1);
  ASSERT_EQ(1u, d.size());
  EXPECT_EQ(161, LocalNumber(d[0]));
  EXPECT_NE(nullptr, std::strstr(d[0].text, "/nonexistent/libldap-none.so")) << d[0].text;
}

TEST_F(ConnectTest, EveryAllocationFailureLeavesTheConnectionConsistent) {
  ASSERT_EQ(0u, SetInt(2043, 1));
  ScriptedConnect::Get().answer = Answer(2);
  bool reachedEnd = false;
  for (int n = 1; n < 2000 && !reachedEnd; ++n) {
    int32_t rc;
    {
      crvtest::FailNth fail(n);
      rc = KTDoConnect(h_);
      reachedEnd = !crvtest::FailNth::Fired();
    }
    ASSERT_TRUE(rc == 0 || rc == 2) << n;
    EXPECT_EQ(0, c_->busy) << n;
    EXPECT_EQ(0, c_->closing) << n;
    ASSERT_NE(nullptr, c_->stream) << n;
    if (rc == 0) {
      EXPECT_EQ(1, c_->connected) << n;
      EXPECT_EQ(2u, c_->encryptionMode) << n;
      EXPECT_NE(nullptr, c_->outgoingDes) << n;
      EXPECT_NE(nullptr, c_->incomingDes) << n;
      EXPECT_NE(nullptr, c_->translit) << n;
      CCCNTXT_Disconnect(c_);
      c_->closing = 0;
    } else {
      EXPECT_EQ(0, c_->connected) << n;
      // The failure is not remembered: the same connect without it succeeds.
      const int32_t again = KTDoConnect(h_);
      if (again != 0) {
        for (const CCCNTXT_DiagRecord& r : Diagnostics(h_, 1)) ADD_FAILURE() << n << ": " << r.text;
        FAIL() << n;
      }
      CCCNTXT_Disconnect(c_);
      c_->closing = 0;
    }
  }
  EXPECT_TRUE(reachedEnd);
  ScriptedConnect::Get().answer = Answer(2);
  EXPECT_EQ(0, KTDoConnect(h_));
  for (const CCCNTXT_DiagRecord& r : Diagnostics(h_, 1)) ADD_FAILURE() << LocalNumber(r) << " " << r.text;
}

TEST_F(ConnectTest, CodePagePropertiesRebuildTheTransliteratorOnceConnected) {
  ASSERT_EQ(0u, SetText(2036, "ISO-8859-1"));
  EXPECT_EQ(nullptr, c_->translit);  // nothing to pair with before the first connect
  ASSERT_EQ(0, KTDoConnect(h_));
  TRANSLIT_Handle* first = c_->translit;
  ASSERT_NE(nullptr, first);
  ASSERT_EQ(0u, SetText(2036, "UTF-8"));
  EXPECT_NE(first, c_->translit);
  EXPECT_EQ(c_->translit, c_->stream->translit);
  TRANSLIT_Handle* utf8 = c_->translit;
  // A name no converter knows fails with the conversion diagnostic and keeps the old one.
  EXPECT_EQ(306u, SetText(2036, "no-such-code-page"));
  EXPECT_EQ(utf8, c_->translit);
}

TEST_F(ConnectTest, ADisconnectWhileTheConnectWaitsIsBusy) {
  ScriptedConnect& s = ScriptedConnect::Get();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hold = true;
  }
  int32_t connected = -1;
  std::thread connecting([&] { connected = KTDoConnect(h_); });
  {
    std::unique_lock<std::mutex> lock(s.mutex);
    ASSERT_TRUE(s.changed.wait_for(lock, std::chrono::seconds(10), [&] { return s.holding; }));
  }
  // The core lock is free meanwhile: other calls run, and this connection answers busy.
  EXPECT_EQ(5, KTDisconnect(h_));
  EXPECT_EQ(5, KTDoConnect(h_));
  uint16_t other = 0;
  EXPECT_EQ(0, KTAllocConnect(&other));
  EXPECT_EQ(0, KTDisconnect(other));
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hold = false;
  }
  s.changed.notify_all();
  connecting.join();
  EXPECT_EQ(0, connected);
  EXPECT_EQ(0, KTDisconnect(h_));
}

}  // namespace
