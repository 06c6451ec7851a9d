// Authenticate over the scripted peer and the test mechanism library: the token pair on the wire,
// mechanism choice, completion with its deferred properties and result attributes, the refusals,
// hostile replies, and every allocation of the exchange.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "VOCV/voattrl.h"
#include "core_fixture.h"
#include "support/strm_buffers.h"
#include "testmech/testmech.h"
#include "voccore/ccauth.h"

namespace {

using crvtest::Bytes;
using crvtest::ScriptedPeer;

// Runs KTAuthenticate against a scripted server, with three mechanisms configured from one shared
// library. A test fills the attribute list through Offer and Credentials, queues the server's
// reply with ScriptItem, and only then calls Authenticate. It then checks the return code, the
// items sent, the diagnostics and the connection's token fields. The list is both input and
// output, so tests that loop reset it before each round. One test calls the send and receive
// handlers directly, to reach states that the full exchange does not produce.
std::string MechanismIni() {
  std::string lib = CRVTEST_MECH_LIBRARY;
  return std::string(crvtest::kTestIni) + "[TGSS]\nPwMech=1\nQuietMech=1\nKrbMech=1\n" +
         "[PwMech]\nTGSSMechanismName=UserPw\nTGSSProvider=Test\nproviderMechanismName=userpw\nsharedObject=" + lib +
         "\nsharedObjectInitialization=TestMech_Init\n"
         "[QuietMech]\nTGSSMechanismName=Quiet\nTGSSProvider=Test\nproviderMechanismName=none\nsharedObject=" + lib +
         "\nsharedObjectInitialization=TestMech_Init\n"
         "[KrbMech]\nTGSSMechanismName=Kerberos\nTGSSProvider=Test\nproviderMechanismName=userpw\nsharedObject=" +
         lib + "\nsharedObjectInitialization=TestMech_Init\n";
}

// The body of an Authenticate reply item: the server's flag, then its token in the plain form.
Bytes TokenReply(const std::string& token, int32_t flag = 0) {
  Bytes b;
  crvtest::PutCompactSigned(b, flag);
  // The length is a field of its own, which lets a hostile reply claim more bytes than it carries.
  crvtest::Put32(b, int32_t(token.size()));
  b.insert(b.end(), token.begin(), token.end());
  return b;
}

// Adds an attribute list to the connected fixture. The list is created after the connection and
// destroyed before it.
class AuthTest : public crvtest::ConnectedCoreTest {
 protected:
  std::string IniText() const override { return MechanismIni(); }
  void SetUp() override {
    ConnectedCoreTest::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so without this check the
    // set-up would go on with no connection.
    if (HasFatalFailure()) return;
    ASSERT_EQ(VORN_AttrList_Create(&list_), 0);
  }
  void TearDown() override {
    VORN_AttrList_Destroy(list_);
    crvtest::ConnectedCoreTest::TearDown();
  }
  void Offer(const char* name, int32_t id = CL_ATTR_OFFERED_MECHANISM) { VORN_AttrList_AddString(&list_, id, name); }
  void Credentials(const char* user, const char* password) {
    VORN_AttrList_AddString(&list_, testmech::kUserAttribute, user);
    VORN_AttrList_AddString(&list_, testmech::kPasswordAttribute, password);
  }
  void ScriptItem(const Bytes& body, int32_t status = 0) {
    ScriptedPeer::Get().Script(c_->session, crvtest::ChainReply(9, status, status != 0 ? 1 : 0, {{37, body}}));
  }
  // Returns the numbers of all the connection's diagnostics, so a comparison with a one-element
  // list also catches an extra record.
  std::vector<int32_t> Numbers() {
    std::vector<int32_t> out;
    for (auto& r : Diagnostics(connection_, CTXT_TYPE_CONNECTION)) out.push_back(LocalNumber(r));
    return out;
  }
  // The list goes in by address because a completed exchange puts the mechanism's results in its
  // place.
  int32_t Authenticate(uint16_t mode = 0) { return KTAuthenticate(connection_, mode, &list_); }

  VORN_AttrList* list_ = nullptr;
};

TEST_F(AuthTest, UserPasswordExchangeCarriesOneTokenEachWay) {
  // No mechanism of this name is configured; the offer must be passed over without harm.
  Offer("Other");
  Offer("USERPW");  // the offer's letter case does not matter
  Credentials("alice", "secret");
  ScriptItem(TokenReply(testmech::kAccepted));
  ASSERT_EQ(Authenticate(), 0);
  auto items = SentItems(0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].verb, 37u);
  Bytes expected;
  crvtest::PutText(expected, "UserPw");
  crvtest::PutCompactSigned(expected, 1);  // continue: the server must answer with a token
  // Twelve bytes: five for "alice", one zero byte as separator, six for "secret".
  crvtest::Put32(expected, 12);
  // The explicit length matters, since a string built from the literal alone would end at the zero
  // byte after "alice".
  std::string token("alice\0secret", 12);
  expected.insert(expected.end(), token.begin(), token.end());
  EXPECT_EQ(items[0].body, expected);
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), 1u);
  // The mechanism's result attributes replace the caller's list.
  const VORN_Attr* user = VORN_AttrList_Find(list_, testmech::kResultUserAttribute);
  ASSERT_NE(user, nullptr);
  EXPECT_STREQ(VORN_Attr_GetString(user), "alice");
  EXPECT_EQ(VORN_AttrList_Find(list_, CL_ATTR_OFFERED_MECHANISM), nullptr);
  EXPECT_EQ(c_->token, nullptr);
  EXPECT_EQ(c_->tokenLength, 0u);
}

TEST_F(AuthTest, AMechanismThatNeedsNoTokenSendsNothing) {
  Offer("quiet");
  ASSERT_EQ(Authenticate(), 0);
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), 0u);
  // The connection keeps the configured spelling, not the "quiet" that was offered.
  EXPECT_STREQ(c_->securityMechanism, "Quiet");
}

TEST_F(AuthTest, ConfigurationOrderDecidesAmongOfferedMechanisms) {
  Offer("Quiet");
  Offer("UserPw");
  ScriptItem(TokenReply(testmech::kAccepted));
  ASSERT_EQ(Authenticate(), 0);  // the offer lists Quiet first, but [TGSS] lists UserPw first
  EXPECT_STREQ(c_->securityMechanism, "UserPw");
}

// Asks the mechanism library which target it was last given. Opening the path that the
// configuration names yields the copy already loaded in the process, so its state is visible here.
// If the library or the symbol is not found the result is "?", which equals none of the expected
// targets.
std::string LastTarget() {
  static void* handle = dlopen(CRVTEST_MECH_LIBRARY, RTLD_NOW);
  auto fn = handle != nullptr ? reinterpret_cast<TestMech_TextFn>(dlsym(handle, "TestMech_LastTarget")) : nullptr;
  return fn != nullptr ? fn() : "?";
}

TEST_F(AuthTest, OnlyKerberosGetsATargetAndClientValueAPicksItsId) {
  const struct {
    const char* mechanism;
    int32_t clientValueA;
    const char* target;
  } cases[] = {{"kerberos", 0, "host/db1"}, {"KERBEROS", 8, "host/db8"}, {"UserPw", 0, "(none)"}};
  for (const auto& c : cases) {
    VORN_AttrList_Reset(list_);
    c_->clientValueA = c.clientValueA;
    Offer(c.mechanism, c.clientValueA == 8 ? CL_ATTR_OFFERED_MECHANISM_A8 : CL_ATTR_OFFERED_MECHANISM);
    // Both targets are present in every round, so the one that arrives shows which id was read:
    // value 8 must give host/db8, and UserPw must get none although two are on offer.
    VORN_AttrList_AddString(&list_, CL_ATTR_TARGET, "host/db1");
    VORN_AttrList_AddString(&list_, CL_ATTR_TARGET_A8, "host/db8");
    ScriptItem(TokenReply(testmech::kAccepted));
    EXPECT_EQ(Authenticate(), 0) << c.mechanism;
    EXPECT_EQ(LastTarget(), c.target) << c.mechanism;
  }
}

TEST_F(AuthTest, ClientValueAEightReadsTheOtherOfferId) {
  c_->clientValueA = 8;
  Offer("Quiet", CL_ATTR_OFFERED_MECHANISM);
  // With value 8 the ordinary offer id is not looked at, so the list counts as having no usable
  // offer and 350 results.
  EXPECT_EQ(Authenticate(), 2);
  EXPECT_EQ(Numbers(), std::vector<int32_t>{350});
  Offer("Quiet", CL_ATTR_OFFERED_MECHANISM_A8);
  EXPECT_EQ(Authenticate(), 0);
}

struct Refusal {
  const char* what;
  const char* offer;
  uint16_t mode;
  int32_t diagnostic;
};

// Each row has a single cause: in the second the mechanism is a good one, so only the mode of 3
// can bring about 206. The count after the loop covers both rows.
TEST_F(AuthTest, RefusalsBeforeAnythingTravels) {
  const Refusal cases[] = {
      {"no common mechanism", "Unknown", 0, 350},
      {"mode out of range", "Quiet", 3, 206},
  };
  for (const Refusal& r : cases) {
    VORN_AttrList_Reset(list_);
    Offer(r.offer);
    EXPECT_EQ(Authenticate(r.mode), 2) << r.what;
    EXPECT_EQ(Numbers(), std::vector<int32_t>{r.diagnostic}) << r.what;
  }
  EXPECT_EQ(ScriptedPeer::Get().SentCount(), 0u);
}

// A handle that does not exist gives 4, distinct from the 2 of a failed exchange, which leaves
// diagnostics on the connection.
TEST_F(AuthTest, AnUnknownHandleIsInvalid) { EXPECT_EQ(KTAuthenticate(999, 0, &list_), 4); }

struct HostileReply {
  const char* what;
  Bytes body;
  int32_t diagnostic;       // client-core number, or 0 for a security status
  uint32_t securityMessage; // origin-69 message of that status
};

TEST_F(AuthTest, HostileAndRefusingRepliesFailCleanly) {
  // The length field claims 0x7FFFFFFF bytes while a single one follows. The claim has to be held
  // against what the reply contains before it is used.
  Bytes huge;
  crvtest::PutCompactSigned(huge, 0);
  crvtest::Put32(huge, 0x7FFFFFFF);
  huge.push_back('x');
  Bytes truncatedFlag = {0x80, 0};
  const HostileReply cases[] = {
      {"wrong password", TokenReply("NO"), 0, TGSS_MajorToMsgNo(TGSS_S_UNAUTHORIZED)},
      {"no token while one is needed", TokenReply(""), 4, 0},
      {"token longer than the reply", huge, 0, TGSS_MajorToMsgNo(TGSS_S_DEFECTIVE_TOKEN)},
      {"flag cut short", truncatedFlag, 4, 0},
  };
  for (const HostileReply& h : cases) {
    VORN_AttrList_Reset(list_);
    Offer("UserPw");
    Credentials("alice", "secret");
    ScriptItem(h.body);
    EXPECT_EQ(Authenticate(), 2) << h.what;
    auto diags = Diagnostics(connection_, CTXT_TYPE_CONNECTION);
    ASSERT_EQ(diags.size(), 1u) << h.what;
    if (h.diagnostic != 0) {
      EXPECT_EQ(LocalNumber(diags[0]), h.diagnostic) << h.what;
    } else {
      uint32_t number = 0;
      // A security status is reported under origin 69, so the expected number is composed here
      // from origin and message and compared with the full message number, not the local one.
      MSGMGR_CVMsgNr_Generate(69, int32_t(h.securityMessage), &number, nullptr);
      EXPECT_EQ(uint32_t(diags[0].messageNumber), number) << h.what;
    }
    // Pointer and length must be cleared together on every refusal, or a later exchange could
    // start with a stale token.
    EXPECT_EQ(c_->token, nullptr) << h.what;
    EXPECT_EQ(c_->tokenLength, 0u) << h.what;
  }
}

struct OutOfStep {
  const char* what;
  int32_t lastStatus;
  std::string serverToken;
};

TEST_F(AuthTest, TokensOutOfStepAreProtocolErrors) {
  crvtest::BufferManager buffers;
  const OutOfStep cases[] = {
      {"a token after the client completed", 0, "X"},
      {"a status the exchange never has", 5, "X"},
      {"no token while the client continues", 1, ""},
  };
  for (const OutOfStep& c : cases) {
    uint32_t result = 0;
    LAMBIC_Request request{};
    request.verb = 37;
    request.result = &result;
    // The call is built by hand so that securityStatus can be set freely, including to values that
    // do not fit the server's token.
    LAMBIC_VerbCall call{};
    call.request = &request;
    call.connection = c_;
    call.handleContext = &c_->header;
    call.securityStatus = c.lastStatus;
    // KTAuthenticate is bypassed here, so the diagnostic of the previous row has to be cleared by
    // hand; otherwise Numbers() would return two entries in the second round.
    CCU_ClearDiagnostics(&c_->header);
    STRM_Stream* r = buffers.reader(TokenReply(c.serverToken));
    EXPECT_EQ(CL_RcveAuthenticate(&call, nullptr, r, 0), CL_FAILED) << c.what;
    STRM_Destroy(r);
    // The handler reports failure twice, by its return value and through the request's result, and
    // both must agree.
    EXPECT_EQ(result, uint32_t(LAMBIC_ERROR)) << c.what;
    EXPECT_EQ(Numbers(), std::vector<int32_t>{4}) << c.what;
  }
  // Nothing to send on an exchange that has completed is out of step as well.
  uint32_t result = 0;
  LAMBIC_Request request{};
  request.verb = 37;
  request.result = &result;
  // Zero initialisation leaves securityStatus at 0, the completed state of the first row above,
  // with no token to send.
  LAMBIC_VerbCall call{};
  call.request = &request;
  call.connection = c_;
  call.handleContext = &c_->header;
  CCU_ClearDiagnostics(&c_->header);
  STRM_Stream* w = buffers.writer();
  EXPECT_EQ(CL_SendAuthenticate(&call, nullptr, w), CL_FAILED);
  EXPECT_EQ(crvtest::BufferManager::written(w).size(), 0u);
  STRM_Destroy(w);
  EXPECT_EQ(Numbers(), std::vector<int32_t>{4});
}

TEST_F(AuthTest, CompletionDefersTheDataSourceAndTheApplicationName) {
  ASSERT_EQ(STR_Set(&c_->serverDataSource, "sales", nullptr), 0);
  c_->serverVersion = 0x5030000;
  Offer("Quiet");
  EXPECT_EQ(Authenticate(), 2);  // the exchange succeeded, but the server needs the application name
  EXPECT_EQ(Numbers(), std::vector<int32_t>{168});
  // Drops whatever the failed attempt had already deferred, so that the count of 2 below comes
  // from the second attempt alone.
  CCCNTXT_ClearPendingProperties(&c_->header);
  ASSERT_EQ(STR_Set(&c_->applicationName, "payroll", nullptr), 0);
  // No new offer is made: this attempt relies on the list still holding Quiet after the first one
  // returned 2.
  EXPECT_EQ(Authenticate(), 0);
  // The order is fixed too: the data source comes first, then the application name.
  ASSERT_EQ(c_->header.pendingPropertyCount, 2);
  EXPECT_EQ(c_->header.pendingProperties[0].id, 2016u);
  EXPECT_STREQ(static_cast<const char*>(c_->header.pendingProperties[0].value), "sales");
  EXPECT_EQ(c_->header.pendingProperties[1].id, 2034u);
  EXPECT_STREQ(static_cast<const char*>(c_->header.pendingProperties[1].value), "payroll");
}

// Fails the first allocation of an exchange, then the second, and so on. The walk ends at the
// first n that is larger than the number of allocations made, because then nothing fires and the
// exchange must succeed.
TEST_F(AuthTest, EveryAllocationFailureLeavesTheConnectionConsistent) {
  int n = 1;
  for (; n < 400; ++n) {
    // An attempt that failed early may not have read its scripted reply; left queued, it would
    // answer the next round.
    ScriptedPeer::Get().Reset();
    VORN_AttrList_Reset(list_);
    Offer("UserPw");
    Credentials("bob", "pw");
    ScriptItem(TokenReply(testmech::kAccepted));
    int32_t rc;
    {
      // Armed only after the list and the reply are ready, so the failures fall inside the
      // exchange and not in the set-up.
      crvtest::FailNth fail(n);
      rc = Authenticate();
      if (!crvtest::FailNth::Fired()) {
        EXPECT_EQ(rc, 0);
        break;
      }
    }
    // Success is allowed even though an allocation failed, since the exchange may be able to do
    // without it. What counts is that token and length agree and that the connection is no longer
    // busy.
    EXPECT_TRUE(rc == 0 || rc == 2) << n;
    EXPECT_EQ(c_->token == nullptr, c_->tokenLength == 0) << n;
    EXPECT_EQ(c_->busy, 0) << n;
  }
  // Reaching 400 would mean that the loop never saw a round without a failure, so the walk would
  // be incomplete.
  EXPECT_LT(n, 400);
  // After the walk the connection still authenticates.
  ScriptedPeer::Get().Reset();
  VORN_AttrList_Reset(list_);
  Offer("Quiet");
  EXPECT_EQ(Authenticate(), 0);
}

}  // namespace
