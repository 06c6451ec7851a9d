// Suites, versions and contexts of the SSL layer.
#include <string>
#include <vector>

#include "vossl_fixture.h"

namespace {

using crvtest::pki;
using crvtest::Stack;

::testing::Environment* const sslLayer = ::testing::AddGlobalTestEnvironment(new crvtest::SslLayer);

// Owns one library context for the length of a test. Creation reports to the private stack_, so
// the Stack a test declares holds only records of the calls that test makes itself.
class Context {
 public:
  Context() { CVSSL_Context_Create(&context_, stack_); }
  ~Context() { CVSSL_Context_Destroy(context_, nullptr); }
  CVSSL_Context* get() const { return context_; }
  operator CVSSL_Context*() const { return context_; }
  // Copies suiteCount ids out of the context, so a test can compare the whole list, order
  // included, and the result does not follow later setters.
  std::vector<uint32_t> suites() const { return std::vector<uint32_t>(context_->suites, context_->suites + context_->suiteCount); }

 private:
  Stack stack_;
  CVSSL_Context* context_ = nullptr;
};

// Ids 41 and 42, in ascending order. Anonymous suites need neither keys nor a trust manager, so a
// client context given just a mode and this list passes the settings check and can be initialised.
const char* const kAnonymousAes[] = {"TLS_DH_anon_WITH_AES_128_CBC_SHA", "TLS_DH_anon_WITH_AES_256_CBC_SHA"};

TEST(CipherSuites, ThisLibraryKeepsTheAesNullAndDheSuites) {
  std::vector<uint32_t> usable;
  for (uint32_t id = 0; id < CVSSL_SUITE_COUNT; ++id)
    if (CVSSL_SuiteUsable(id)) usable.push_back(id);
  // Debian's OpenSSL 3.0; a build that drops more would make the default anonymous list empty.
  EXPECT_EQ(usable, (std::vector<uint32_t>{1, 2, 31, 32, 37, 38, 39, 40, 41, 42}));
  // Id 0 has a description, "UNDEFINED", but is no usable suite; id 48 has no description at all.
  // Both must answer false.
  EXPECT_FALSE(CVSSL_SuiteUsable(0));
  EXPECT_FALSE(CVSSL_SuiteUsable(48));
}

TEST(CipherSuites, LookUpsByDescriptionAndId) {
  Stack stack;
  uint32_t id = 0;
  // The name is in lower case on purpose: the lookup ignores case.
  ASSERT_EQ(CVSSL_GetCipherSuiteID("tls_dh_anon_with_aes_128_cbc_sha", &id, stack), 0);
  EXPECT_EQ(id, 41u);
  EXPECT_EQ(CVSSL_GetCipherSuiteID("UNDEFINED", &id, stack), 1);  // id 0 is never found
  EXPECT_EQ(stack.last()->Id, CVSSL_ERR_SUITE_DESC);
  const char* text = nullptr;
  // The two directions differ for id 0: it yields the text "UNDEFINED", yet looking that text up
  // fails.
  ASSERT_EQ(CVSSL_GetCipherSuiteDesc(0, &text, stack), 0);
  EXPECT_STREQ(text, "UNDEFINED");
  EXPECT_EQ(CVSSL_GetCipherSuiteDesc(48, &text, stack), 1);
  EXPECT_EQ(stack.last()->Id, CVSSL_ERR_SUITE_ID);
}

TEST(CipherSuites, ListByDescriptionIsSortedAndUnique) {
  Context context;
  Stack stack;
  // As ids this is 42, 41, 42: out of order and with a duplicate, so the expected 41, 42 shows
  // both the sorting and the removal.
  const char* const named[] = {"TLS_DH_anon_WITH_AES_256_CBC_SHA", "TLS_DH_anon_WITH_AES_128_CBC_SHA",
                               "TLS_DH_anon_WITH_AES_256_CBC_SHA"};
  ASSERT_EQ(CVSSL_Context_SetCipherSuitesByDesc(context, named, 3, stack), 0);
  EXPECT_EQ(context.suites(), (std::vector<uint32_t>{41, 42}));
}

TEST(CipherSuites, ASuiteThisLibraryLacksIsRefusedWithItsDescription) {
  struct Case {
    const char* description;
    int32_t error;
  } cases[] = {
      {"SSL_DH_anon_WITH_3DES_EDE_CBC_SHA", CVSSL_ERR_NOT_IMPLEMENTED},  // 27: gone from the library
      {"SSL_DH_DSS_WITH_DES_CBC_SHA", CVSSL_ERR_NOT_IMPLEMENTED},        // 12: never implemented
      {"TLS_NO_SUCH_SUITE", CVSSL_ERR_SUITE_DESC},
  };
  for (const Case& c : cases) {
    Context context;
    Stack stack;
    // The usable suite comes first, so the failure happens on the second name. A setter that
    // stored ids as it went would leave suiteCount at 1 instead of 0.
    const char* const named[] = {kAnonymousAes[0], c.description};
    EXPECT_EQ(CVSSL_Context_SetCipherSuitesByDesc(context, named, 2, stack), 1) << c.description;
    ASSERT_NE(stack.last(), nullptr);
    EXPECT_EQ(stack.last()->Id, c.error) << c.description;
    // Params must name the entry that was refused, not the first one of the list.
    EXPECT_STREQ(stack.last()->Params, c.description);
    EXPECT_EQ(context.get()->suiteCount, 0u) << "the list is left as it was";
  }
}

TEST(Versions, TextsAreCaseInsensitiveAndExact) {
  Stack stack;
  uint32_t id = 0;
  ASSERT_EQ(CVSSL_GetVersionId("tls 1.0", &id, stack), 0);
  EXPECT_EQ(id, CVSSL_VERSION_TLS10);
  // Only the space is missing: case is ignored, spacing is not.
  EXPECT_EQ(CVSSL_GetVersionId("TLS1.0", &id, stack), 1);
  EXPECT_EQ(stack.last()->Id, CVSSL_ERR_VERSION_TEXT);
  EXPECT_STREQ(stack.last()->Params, "TLS1.0");
  const char* text = nullptr;
  EXPECT_EQ(CVSSL_GetVersionDesc(4, &text, stack), 1);
  EXPECT_EQ(stack.last()->Id, CVSSL_ERR_VERSION);
}

TEST(Versions, SettingThemByText) {
  Context context;
  Stack stack;
  const char* const both[] = {"SSL 3.0", "TLS 1.0"};
  ASSERT_EQ(CVSSL_Context_SetProtocolVersionsByDesc(context, both, 2, stack), 0);
  EXPECT_EQ(context.get()->ssl3, 1);
  EXPECT_EQ(context.get()->tls10, 1);
  // The unknown text comes second. Applying the names one by one would have set ssl2 before the
  // failure, so all of them must be resolved before any flag is written.
  const char* const bad[] = {"SSL 2.0", "TLS 9"};
  EXPECT_EQ(CVSSL_Context_SetProtocolVersionsByDesc(context, bad, 2, stack), 1);
  EXPECT_EQ(context.get()->ssl2, 0) << "nothing changes";
  // A count of zero is an error here, unlike an empty suite list, which the settings check fills
  // in.
  EXPECT_EQ(CVSSL_Context_SetProtocolVersionsByDesc(context, bad, 0, stack), 1);
  EXPECT_EQ(stack.last()->Id, CVSSL_ERR_NO_VERSION_NAMED);
}

TEST(Versions, OnlyTheRemovedVersionsCannotMakeALibraryContext) {
  Context context;
  Stack stack;
  // Mode and suites are the ones that initialise elsewhere in these tests, so the version is the
  // only setting that can make Init fail.
  const char* const old[] = {"SSL 3.0"};
  ASSERT_EQ(CVSSL_Context_SetMode(context, CVSSL_MODE_CLIENT, stack), 0);
  ASSERT_EQ(CVSSL_Context_SetCipherSuitesByDesc(context, kAnonymousAes, 2, stack), 0);
  ASSERT_EQ(CVSSL_Context_SetProtocolVersionsByDesc(context, old, 1, stack), 0);
  EXPECT_EQ(CVSSL_Context_Init(context, stack), 1);
  EXPECT_EQ(stack.last()->Id, CVSSL_ERR_LIBRARY_CONTEXT);
  EXPECT_NE(std::string(stack.last()->Params).find("not available"), std::string::npos);
}

TEST(ContextCheck, ClientNeedsATrustManagerOnlyForCertificateSuites) {
  {
    Context context;
    Stack stack;
    ASSERT_EQ(CVSSL_Context_SetMode(context, CVSSL_MODE_CLIENT, stack), 0);
    ASSERT_EQ(CVSSL_Context_SetCipherSuitesByDesc(context, kAnonymousAes, 2, stack), 0);
    EXPECT_EQ(CVSSL_Context_CheckSettings(context, stack), 0);
    EXPECT_EQ(stack.count(), 0);
  }
  {
    Context context;
    Stack stack;
    // One certificate suite among anonymous ones is enough to make the trust manager necessary.
    const char* const withRsa[] = {kAnonymousAes[0], kAnonymousAes[1], "TLS_RSA_WITH_AES_128_CBC_SHA"};
    ASSERT_EQ(CVSSL_Context_SetMode(context, CVSSL_MODE_CLIENT, stack), 0);
    ASSERT_EQ(CVSSL_Context_SetCipherSuitesByDesc(context, withRsa, 3, stack), 0);
    EXPECT_EQ(CVSSL_Context_CheckSettings(context, stack), 1);
    EXPECT_EQ(stack.last()->Id, CVSSL_ERR_NO_TRUST_MANAGER);
  }
}

TEST(ContextCheck, ServerModes) {
  // Each failing row with a mode has a single thing wrong, so the expected error cannot be hidden
  // by another. "RSA and DSS" has keys, for example, because without them the missing keys could
  // be reported first. An error of 0 means the check must succeed.
  struct Case {
    const char* name;
    int32_t mode;
    std::vector<const char*> suites;
    bool keys;
    bool trust;
    int32_t error;
  } cases[] = {
      {"no mode", CVSSL_MODE_UNSET, {kAnonymousAes[0]}, false, false, CVSSL_ERR_MODE},
      {"anonymous server", CVSSL_MODE_SERVER, {kAnonymousAes[0]}, false, false, 0},
      {"RSA without keys", CVSSL_MODE_SERVER, {"TLS_RSA_WITH_AES_128_CBC_SHA"}, false, false, CVSSL_ERR_MODE1_NEEDS_KEYS},
      {"RSA and DSS", CVSSL_MODE_SERVER, {"TLS_RSA_WITH_AES_128_CBC_SHA", "TLS_DHE_DSS_WITH_AES_128_CBC_SHA"}, true, false,
       CVSSL_ERR_MIXED_KINDS},
      {"client certificate without keys", CVSSL_MODE_SERVER_REQUIRE, {"TLS_RSA_WITH_AES_128_CBC_SHA"}, false, true,
       CVSSL_ERR_NO_KEY_MANAGER},
      {"client certificate without trust", CVSSL_MODE_SERVER_REQUEST, {"TLS_RSA_WITH_AES_128_CBC_SHA"}, true, false,
       CVSSL_ERR_NO_TRUST_MANAGER},
  };
  Stack setup;
  KEYMGR_Handle* keys = nullptr;
  TRUSTMGR_Handle* trust = nullptr;
  ASSERT_EQ(KEYMGR_CreateFromPem(pki().server().certFile.c_str(), pki().server().keyFile.c_str(), &keys, setup), 0);
  ASSERT_EQ(TRUSTMGR_CreateFromPem(pki().ca().certFile.c_str(), nullptr, &trust, setup), 0);
  for (const Case& c : cases) {
    Context context;
    Stack stack;
    // Written straight into the struct, so that CVSSL_MODE_UNSET reaches the check without
    // depending on what the setter accepts.
    context.get()->mode = c.mode;
    ASSERT_EQ(CVSSL_Context_SetCipherSuitesByDesc(context, c.suites.data(), static_cast<uint32_t>(c.suites.size()), stack), 0);
    if (c.keys) CVSSL_Context_SetKeyManager(context, keys, stack);
    if (c.trust) CVSSL_Context_SetTrustManager(context, trust, stack);
    int rc = CVSSL_Context_CheckSettings(context, stack);
    EXPECT_EQ(rc, c.error == 0 ? 0 : 1) << c.name;
    if (c.error != 0) {
      EXPECT_EQ(stack.last()->Id, c.error) << c.name;
    }
  }
  // The managers are shared by all rows and destroyed only here, when every Context that was given
  // them is gone.
  KEYMGR_Destroy(keys);
  TRUSTMGR_Destroy(trust, nullptr);
}

TEST(ContextCheck, AnEmptyListBecomesEveryUsableSuite) {
  Context context;
  Stack stack;
  ASSERT_EQ(CVSSL_Context_SetMode(context, CVSSL_MODE_SERVER, stack), 0);
  // Every usable suite includes RSA and DSS ones: a server context cannot take them all.
  EXPECT_EQ(CVSSL_Context_CheckSettings(context, stack), 1);
  EXPECT_EQ(stack.last()->Id, CVSSL_ERR_MIXED_KINDS);
  // The list is filled in even though the check then fails. Ten is the number of ids in the usable
  // list of the first test.
  EXPECT_EQ(context.get()->suiteCount, 10u);
}

TEST(ContextLifecycle, SettersAfterInitAreRefused) {
  Context context;
  Stack stack;
  ASSERT_EQ(CVSSL_Context_SetMode(context, CVSSL_MODE_CLIENT, stack), 0);
  ASSERT_EQ(CVSSL_Context_SetCipherSuitesByDesc(context, kAnonymousAes, 2, stack), 0);
  ASSERT_EQ(CVSSL_Context_Init(context, stack), 0);
  EXPECT_NE(context.get()->cache, nullptr) << "a client caching sessions owns a cache";
  EXPECT_EQ(CVSSL_Context_SetMode(context, CVSSL_MODE_SERVER, stack), 1);
  EXPECT_EQ(stack.last()->Id, CVSSL_ERR_INITIALISED);
  // A refused setter must also leave the old value in place.
  EXPECT_EQ(context.get()->mode, CVSSL_MODE_CLIENT);
  EXPECT_EQ(CVSSL_Context_SetAllCipherSuites(context, stack), 1);
  EXPECT_EQ(stack.last()->Id, CVSSL_ERR_INITIALISED);
  // A second Init is refused too, but under a different id from the one the setters report.
  EXPECT_EQ(CVSSL_Context_Init(context, stack), 1);
  EXPECT_EQ(stack.last()->Id, CVSSL_ERR_NOT_INITIALISED);
}

TEST(ContextDigest, AnySettingChangesIt) {
  auto digestOf = [](std::vector<const char*> suites) {
    Context context;
    Stack stack;
    CVSSL_Context_SetMode(context, CVSSL_MODE_CLIENT, stack);
    CVSSL_Context_SetCipherSuitesByDesc(context, suites.data(), static_cast<uint32_t>(suites.size()), stack);
    CVSSL_Context_GetHash(context, stack);
    // The digest is 20 raw bytes that may include zeros, hence the explicit length. No digest
    // gives an empty string.
    return context.get()->digest != nullptr ? std::string(reinterpret_cast<char*>(context.get()->digest), 20) : "";
  };
  const std::string both = digestOf({kAnonymousAes[0], kAnonymousAes[1]});
  // Without this, two digests that were never made would compare equal as empty strings.
  ASSERT_EQ(both.size(), 20u);
  // The list is stored sorted, so both orders end as 41, 42 and must hash alike.
  EXPECT_EQ(both, digestOf({kAnonymousAes[1], kAnonymousAes[0]}));
  EXPECT_NE(both, digestOf({kAnonymousAes[0]}));
}

TEST(ContextDigest, ADigestAskedForBeforeASetterIsMadeAgainAtInit) {
  // The cache key is made from the digest: one left from earlier settings would let two
  // contexts with different settings resume each other's sessions.
  auto initialised = [](Context& context, bool askEarly) {
    Stack stack;
    CVSSL_Context_SetMode(context, CVSSL_MODE_CLIENT, stack);
    CVSSL_Context_SetCipherSuitesByDesc(context, kAnonymousAes, 2, stack);
    if (askEarly) CVSSL_Context_GetHash(context, stack);
    // Narrows the list from 41, 42 to 41 alone. A digest kept from the early request would still
    // describe both suites and differ from the direct one.
    CVSSL_Context_SetCipherSuitesByDesc(context, kAnonymousAes, 1, stack);
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this lambda
    // returns a string.
    EXPECT_EQ(CVSSL_Context_Init(context, stack), 0);
    return context.get()->digest != nullptr ? std::string(reinterpret_cast<char*>(context.get()->digest), 20) : "";
  };
  // Two contexts are needed, since an initialised one refuses further setters.
  Context early, direct;
  const std::string expected = initialised(direct, false);
  ASSERT_EQ(expected.size(), 20u);
  EXPECT_EQ(initialised(early, true), expected);
}

TEST(ContextLifecycle, EveryAllocationFailureOfInitLeavesADestroyableContext) {
  // Moves the failure one allocation further on each pass, with a fresh context, until Init
  // succeeds. Destroying the half-built context at the end of each pass is part of what is tested.
  for (int nth = 1; nth < 100; ++nth) {
    Context context;
    Stack stack;
    ASSERT_EQ(CVSSL_Context_SetMode(context, CVSSL_MODE_CLIENT, stack), 0);
    ASSERT_EQ(CVSSL_Context_SetCipherSuitesByDesc(context, kAnonymousAes, 2, stack), 0);
    int rc = 0;
    {
      // The inner block ends the failure injection right after Init, before the checks and the
      // destructors run.
      crvtest::FailAllocation fail(nth);
      rc = CVSSL_Context_Init(context, stack);
    }
    if (rc == 0) break;
    EXPECT_GT(stack.count(), 0) << nth;
  }
}

TEST(ContextLifecycle, AnInitThatFailsLeavesTheContextUninitialisedAndReady) {
  // A context whose initialisation failed must not pass for an initialised one (a connection
  // would get a library context half set up), and a later attempt must be able to succeed.
  bool reachedSuccess = false;
  for (int nth = 1; nth < 100 && !reachedSuccess; ++nth) {
    Context context;
    Stack stack;
    ASSERT_EQ(CVSSL_Context_SetMode(context, CVSSL_MODE_CLIENT, stack), 0);
    ASSERT_EQ(CVSSL_Context_SetCipherSuitesByDesc(context, kAnonymousAes, 2, stack), 0);
    int rc = 0;
    {
      crvtest::FailAllocation fail(nth);
      rc = CVSSL_Context_Init(context, stack);
    }
    if (rc == 0) {
      reachedSuccess = true;
      break;
    }
    EXPECT_EQ(context.get()->library, nullptr) << nth;
    EXPECT_EQ(context.get()->cache, nullptr) << nth;
    // A fresh stack, so the record checked below cannot be one left by the failed Init.
    Stack after;
    CVSSL_Connection* connection = nullptr;
    // The context is refused before the descriptor matters, so -1 will do.
    EXPECT_EQ(CVSSL_Connection_Create(context, -1, nullptr, nullptr, nullptr, &connection, after), 1) << nth;
    ASSERT_NE(after.last(), nullptr) << nth;
    EXPECT_EQ(after.last()->Id, CVSSL_ERR_NOT_INITIALISED) << nth;
    CVSSL_Connection_Destroy(connection, nullptr);
    // The retry uses the same context without setting anything again: a failed Init must keep the
    // settings.
    EXPECT_EQ(CVSSL_Context_Init(context, after), 0) << nth;
  }
  // If no pass up to 99 succeeded, the loop would end without having covered every allocation;
  // this makes that a failure.
  EXPECT_TRUE(reachedSuccess);
}

}  // namespace
