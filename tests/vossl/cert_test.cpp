// Certificates, keys, the trust manager and the library's errors.
#include <openssl/err.h>

#include <cstring>
#include <string>

#include "vobb/memmgr.h"
#include "vossl/cert.h"
#include "vossl/keymgr.h"
#include "vossl/sslerr.h"
#include "vossl_fixture.h"

namespace {

using crvtest::pki;
using crvtest::Stack;

::testing::Environment* const sslLayer = ::testing::AddGlobalTestEnvironment(new crvtest::SslLayer);

// Turns a failure into a text no case expects, so that it shows up as an ordinary mismatch naming
// the input. The text is copied before it is freed, because the caller owns what CERT_PrintOneLine
// returns.
std::string printed(const char* oneLine) {
  Stack stack;
  char* text = nullptr;
  if (CERT_PrintOneLine(oneLine, &text, stack) != 0) return "<failed>";
  std::string out = text;
  MMFLAT_FREE(text, nullptr);
  return out;
}

// A slash starts a new component when one or two capitals and an equals sign follow it. In
// "/C=US/O=A/B/CN=x" the slash before "B" is followed by "B/" and stays in the value, while the
// one before "CN=" becomes ", ".
TEST(CertNames, OneLineFormsBecomeCommaSeparatedComponents) {
  struct Case {
    const char* oneLine;
    const char* expected;
  } cases[] = {
      {"/C=US/O=A/B/CN=x", "C=US, O=A/B, CN=x"},                 // a "/" inside a value stays
      {"/C=US/CN=x/emailAddress=a@b", "C=US, CN=x/emailAddress=a@b"},  // lower-case names are not split
      {"/ST=Oslo/L=Sentrum", "ST=Oslo, L=Sentrum"},              // two capitals
      {"/CN=a/ABC=b", "CN=a/ABC=b"},                            // three capitals are not a separator
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(c.oneLine), c.expected) << c.oneLine;
}

TEST(CertNames, ALongNameGrowsTheText) {
  std::string oneLine;
  std::string expected;
  // Ten parts of 8 characters, thirty of 9 and 39 separators of 2 make 80 + 270 + 78 = 428
  // characters.
  for (int i = 0; i < 40; ++i) {
    std::string part = "OU=unit" + std::to_string(i);
    oneLine += "/" + part;
    expected += (i == 0 ? "" : ", ") + part;
  }
  EXPECT_EQ(printed(oneLine.c_str()), expected);
  // Guards the test's own premise: with fewer or shorter parts the text might fit without growing,
  // and the comparison above would prove nothing about growth.
  ASSERT_GT(expected.size(), 256u);
}

TEST(CertNames, SubjectOfARealCertificateAndItsDigest) {
  Stack stack;
  char* text = nullptr;
  ASSERT_EQ(CERT_GetSubjectDN(pki().server().cert, &text, stack), 0);
  // The library's one-line form escapes a "/" inside a value; it is copied as it stands.
  EXPECT_STREQ(text, "C=US, O=Crv\\/Test, CN=localhost");
  MMFLAT_FREE(text, nullptr);
  uint8_t* subject = nullptr;
  uint8_t* issuer = nullptr;
  size_t length = 0;
  // The CA issued the server's certificate, so the digest of the CA's subject must equal that of
  // the server's issuer. That equality is what allows an issuer to be found by digest.
  ASSERT_EQ(CERT_GetHashSubjectDN(pki().ca().cert, &subject, &length, stack), 0);
  EXPECT_EQ(length, 20u);
  ASSERT_EQ(CERT_GetHashIssuerDN(pki().server().cert, &issuer, &length, stack), 0);
  EXPECT_EQ(std::memcmp(subject, issuer, 20), 0);
  MMFLAT_FREE(subject, nullptr);
  MMFLAT_FREE(issuer, nullptr);
}

// Each case pairs a certificate with the issuer it is checked against. A null issuer is right for
// a self-signed certificate and wrong for a signed one, and giving a self-signed certificate as
// its own issuer is an error too.
TEST(CertValidity, ErrorsOfTheValidityCheck) {
  struct Case {
    const char* name;
    const crvtest::PkiItem* cert;
    const crvtest::PkiItem* issuer;
    int32_t error;  // 0: valid
  } cases[] = {
      {"self-signed alone", &pki().ca(), nullptr, 0},
      {"signed by its issuer", &pki().server(), &pki().ca(), 0},
      {"expired", &pki().expired(), &pki().ca(), 36},
      {"not yet valid", &pki().notYet(), &pki().ca(), 37},
      {"issuer of the same name, other key", &pki().server(), &pki().twin(), 38},
      {"no issuer for a signed one", &pki().server(), nullptr, 39},
      {"issuer given for a self-signed one", &pki().ca(), &pki().ca(), 40},
      {"issuer of another name", &pki().server(), &pki().other(), 41},
  };
  for (const Case& c : cases) {
    Stack stack;
    int rc = CERT_IsValid(c.cert->cert, c.issuer != nullptr ? c.issuer->cert : nullptr, stack);
    // A failed check can leave entries in OpenSSL's error queue, which belongs to the thread and
    // would carry over into the next case or test.
    ERR_clear_error();
    if (c.error == 0) {
      EXPECT_EQ(rc, 0) << c.name;
      // Success must also be silent: a valid certificate leaves no record on the stack.
      EXPECT_EQ(stack.count(), 0) << c.name;
      continue;
    }
    EXPECT_EQ(rc, 1) << c.name;
    ASSERT_NE(stack.last(), nullptr) << c.name;
    EXPECT_EQ(stack.last()->Origin, ERRLIB_ORIGIN_CERT) << c.name;
    EXPECT_EQ(stack.last()->Id, c.error) << c.name;
    // Errors 36 to 40 carry the certificate's subject. For 41 this test makes no claim about the
    // parameter.
    if (c.error <= 40) {
      // The certificate's subject as the record's parameter.
      ASSERT_NE(stack.last()->Params, nullptr) << c.name;
      EXPECT_NE(std::string(stack.last()->Params).find("C=US, O=Crv"), std::string::npos) << c.name;
    }
  }
}

TEST(CertValidity, EqualityIsTheSignature) {
  Stack stack;
  X509* copy = nullptr;
  ASSERT_EQ(CERT_Dup(pki().ca().cert, &copy, stack), 0);
  uint8_t equal = 0;
  ASSERT_EQ(CERT_IsEqual(pki().ca().cert, copy, &equal, stack), 0);
  EXPECT_EQ(equal, 1);
  // The twin has the CA's name but another key, so its signature differs. Comparing names alone
  // would call the two equal.
  ASSERT_EQ(CERT_IsEqual(pki().ca().cert, pki().twin().cert, &equal, stack), 0);
  EXPECT_EQ(equal, 0);
  uint8_t self = 0;
  ASSERT_EQ(CERT_IsSelfSigned(copy, &self, stack), 0);
  EXPECT_EQ(self, 1);
  // self is still 1 from the check above, so the 0 shows that the answer is written for a signed
  // certificate too.
  ASSERT_EQ(CERT_IsSelfSigned(pki().server().cert, &self, stack), 0);
  EXPECT_EQ(self, 0);
  CERT_Free(copy);
}

class Chain {
 public:
  // Builds a CERT_Chain from certificates that the fixture owns. Pushing them onto the OpenSSL
  // stack takes no reference, and sk_X509_free releases the stack without its elements, so the
  // fixture's certificates stay as they were.
  Chain(std::initializer_list<const crvtest::PkiItem*> items) {
    STACK_OF(X509)* certs = sk_X509_new_null();
    for (const crvtest::PkiItem* item : items) sk_X509_push(certs, item->cert);
    Stack stack;
    CERT_Chain_CopyFromStack(certs, &chain_, stack);
    sk_X509_free(certs);
  }
  ~Chain() { CERT_Chain_Destroy(chain_, nullptr); }
  CERT_Chain* get() const { return chain_; }

 private:
  CERT_Chain* chain_ = nullptr;
};

// Holds a trust manager for one PEM file. The constructor does not report a failure, so a test
// should check get() for null first.
class Trust {
 public:
  explicit Trust(const std::string& file) { TRUSTMGR_CreateFromPem(file.c_str(), nullptr, &manager_, stack_); }
  ~Trust() { TRUSTMGR_Destroy(manager_, nullptr); }
  TRUSTMGR_Handle* get() const { return manager_; }

 private:
  // Building the manager reports to this stack, so the stack a test passes to its own calls starts
  // empty and can be checked for silence.
  Stack stack_;
  TRUSTMGR_Handle* manager_ = nullptr;
};

TEST(CertChain, WalkAndCopy) {
  // The order is leaf first, then its issuer. GetTopLevel therefore gives the server's certificate
  // and GetLast the CA's.
  Chain chain{&pki().server(), &pki().ca()};
  ASSERT_NE(chain.get(), nullptr);
  Stack stack;
  int32_t count = 0;
  ASSERT_EQ(CERT_Chain_Size(chain.get(), &count, stack), 0);
  EXPECT_EQ(count, 2);
  CERT_Chain* copy = nullptr;
  ASSERT_EQ(CERT_Chain_Copy(chain.get(), &copy, stack), 0);
  X509* cert = nullptr;
  ASSERT_EQ(CERT_Chain_GetTopLevel(copy, &cert, stack), 0);
  EXPECT_EQ(X509_cmp(cert, pki().server().cert), 0);
  // The chain keeps its place between calls: GetTopLevel starts the walk and each GetNext moves it
  // on by one. The end is reported as a null certificate with status 0, so a loop has to test the
  // pointer.
  ASSERT_EQ(CERT_Chain_GetNext(copy, &cert, stack), 0);
  EXPECT_EQ(X509_cmp(cert, pki().ca().cert), 0);
  ASSERT_EQ(CERT_Chain_GetNext(copy, &cert, stack), 0);  // past the last: none, no error
  EXPECT_EQ(cert, nullptr);
  // Still works after the walk has run past the end, so GetLast does not depend on the walk's
  // place.
  ASSERT_EQ(CERT_Chain_GetLast(copy, &cert, stack), 0);
  EXPECT_EQ(X509_cmp(cert, pki().ca().cert), 0);
  EXPECT_EQ(stack.count(), 0);
  EXPECT_EQ(CERT_Chain_Destroy(copy, stack), 0);
  // A chain needs at least one certificate: an empty stack is refused with a record and does not
  // give an empty chain.
  STACK_OF(X509)* empty = sk_X509_new_null();
  EXPECT_EQ(CERT_Chain_CopyFromStack(empty, &copy, stack), 1);
  sk_X509_free(empty);
  EXPECT_EQ(stack.last()->Id, CERT_ERR_CHAIN);
}

// One chain checked against one PEM file. expected is the verdict, and checkFailed says whether an
// error record must lie beneath the notice that reports the chain as not trusted.
struct ChainCase {
  const char* name;
  std::string trusted;                                   // PEM file the trust manager holds
  std::initializer_list<const crvtest::PkiItem*> chain;
  uint8_t expected;
  bool checkFailed;                                      // error 2 below the not-trusted notice
};

TEST(TrustManager, ChainCases) {
  const ChainCase cases[] = {
      {"held self-signed", pki().self().certFile, {&pki().self()}, 1, false},
      {"self-signed not held", pki().ca().certFile, {&pki().self()}, 0, true},
      {"second of two held, first verifies", pki().ca().certFile, {&pki().server(), &pki().ca()}, 1, false},
      {"expired leaf", pki().ca().certFile, {&pki().expired(), &pki().ca()}, 0, true},
      {"other CA's server", pki().ca().certFile, {&pki().otherServer(), &pki().other()}, 0, true},
  };
  for (const ChainCase& c : cases) {
    Trust trust(c.trusted);
    ASSERT_NE(trust.get(), nullptr) << c.name;
    Chain chain(c.chain);
    Stack stack;
    // Starts at 9, neither yes nor no, so a verdict that was not written fails the comparison.
    uint8_t trusted = 9;
    // The status says whether the check could be carried out and is 0 even for an untrusted chain.
    // A caller must read the verdict and not take 0 for trust.
    ASSERT_EQ(TRUSTMGR_IsCertChainTrusted(trust.get(), chain.get(), &trusted, nullptr, stack), 0) << c.name;
    ERR_clear_error();
    EXPECT_EQ(trusted, c.expected) << c.name;
    if (c.expected == 1) {
      EXPECT_EQ(stack.count(), 0) << c.name;
      continue;
    }
    ASSERT_NE(stack.last(), nullptr) << c.name;
    // The newest record is a notice, since being untrusted is an answer and not a breakdown. The
    // reason for it is an older record, so it is looked for in the whole stack.
    EXPECT_EQ(stack.last()->Id, TRUSTMGR_ERR_NOT_TRUSTED) << c.name;
    EXPECT_EQ(stack.last()->Severity, ERRLIB_SEVERITY_NOTICE) << c.name;
    EXPECT_EQ(crvtest::holds(stack, ERRLIB_ORIGIN_TRUSTMGR, TRUSTMGR_ERR_CHECK), c.checkFailed) << c.name;
  }
}

TEST(TrustManager, EmptyChainIsNotTrusted) {
  Trust trust(pki().ca().certFile);
  Stack stack;
  uint8_t trusted = 9;
  // A null chain counts as an empty one: the call succeeds, the verdict is no, and exactly two
  // records say why.
  ASSERT_EQ(TRUSTMGR_IsCertChainTrusted(trust.get(), nullptr, &trusted, nullptr, stack), 0);
  EXPECT_EQ(trusted, 0);
  EXPECT_EQ(crvtest::records(stack), (std::vector<std::pair<int32_t, int32_t>>{{91, 5}, {91, 6}}));
}

TEST(TrustManager, SeveralRootsOfOneSubject) {
  // A renewed root keeps its subject: both are held, and a chain up to either is trusted.
  std::string both = crvtest::ScratchDir::read(pki().twin().certFile) + crvtest::ScratchDir::read(pki().ca().certFile);
  // The twin's certificate comes first in the file, so a search that went by subject alone would
  // meet it before the CA's.
  crvtest::ScratchDir dir;
  Trust trust(dir.write("both.pem", both));
  ASSERT_NE(trust.get(), nullptr);
  EXPECT_EQ(trust.get()->count, 2);
  Chain chain{&pki().server(), &pki().ca()};
  Stack stack;
  uint8_t trusted = 0;
  X509* signer = nullptr;
  // Called on the server's certificate directly, which tests the choice between the two roots
  // apart from the chain check below.
  ASSERT_EQ(TRUSTMGR_FindSigner(trust.get(), pki().server().cert, &signer, stack), 0);
  EXPECT_EQ(X509_cmp(signer, pki().ca().cert), 0);  // the one whose key verifies, not the first
  ASSERT_EQ(TRUSTMGR_IsCertChainTrusted(trust.get(), chain.get(), &trusted, nullptr, stack), 0);
  EXPECT_EQ(trusted, 1);
  EXPECT_EQ(stack.count(), 0);
}

TEST(TrustManager, DirectoryAndDigest) {
  crvtest::ScratchDir dir;
  dir.write("ca.pem", crvtest::ScratchDir::read(pki().ca().certFile));
  // Its text is no certificate, and the count of 1 below shows that it neither adds an entry nor
  // makes the build fail.
  dir.write("ignored.txt", "not a certificate");
  Stack stack;
  TRUSTMGR_Handle* fromDir = nullptr;
  TRUSTMGR_Handle* fromFile = nullptr;
  ASSERT_EQ(TRUSTMGR_CreateFromPem(nullptr, dir.path().c_str(), &fromDir, stack), 0);
  ASSERT_EQ(TRUSTMGR_CreateFromPem(pki().ca().certFile.c_str(), nullptr, &fromFile, stack), 0);
  EXPECT_EQ(fromDir->count, 1);
  EXPECT_EQ(std::memcmp(fromDir->digest, fromFile->digest, 20), 0);  // same material, same digest
  TRUSTMGR_Destroy(fromDir, stack);
  TRUSTMGR_Destroy(fromFile, stack);
  crvtest::ScratchDir empty;
  TRUSTMGR_Handle* none = nullptr;
  // A directory without a certificate is an error, so a caller does not get a manager that holds
  // nothing and trusts no one.
  EXPECT_EQ(TRUSTMGR_CreateFromPem(nullptr, empty.path().c_str(), &none, stack), 1);
  EXPECT_EQ(none, nullptr);
}

TEST(TrustManager, TheCaSettingNamesAFileOrADirectoryAndDefaultsToTheSystemStore) {
  Stack stack;
  TRUSTMGR_Handle* manager = nullptr;
  ASSERT_EQ(TRUSTMGR_CreateFromCaSetting(pki().ca().certFile.c_str(), &manager, stack), 0);
  // Just one of the two paths is set, according to what the setting names: caFile for a file here,
  // caDirectory for a directory below.
  EXPECT_NE(manager->caFile, nullptr);
  EXPECT_EQ(manager->caDirectory, nullptr);
  TRUSTMGR_Destroy(manager, nullptr);
  ASSERT_EQ(TRUSTMGR_CreateFromCaSetting(pki().dir().path().c_str(), &manager, stack), 0);
  EXPECT_EQ(manager->caFile, nullptr);
  EXPECT_STREQ(manager->caDirectory, pki().dir().path().c_str());
  EXPECT_GE(manager->count, 5);  // every certificate the fixture wrote
  TRUSTMGR_Destroy(manager, nullptr);
  EXPECT_EQ(TRUSTMGR_CreateFromCaSetting("/nonexistent/ca.pem", &manager, stack), 1);
  // Without a setting the outcome depends on the machine, so a host without such a store skips the
  // rest. GTEST_SKIP returns from the test, which is why this case has to stay last.
  if (TRUSTMGR_CreateFromCaSetting(nullptr, &manager, stack) != 0) GTEST_SKIP() << "no system store with *.pem files";
  EXPECT_STREQ(manager->caDirectory, TRUSTMGR_SYSTEM_STORE);
  EXPECT_GT(manager->count, 0);
  TRUSTMGR_Destroy(manager, nullptr);
}

// Makes the first allocation of the build fail, then the second, and so on until a build succeeds.
// Every failed build must give a null manager and at least one record that says so.
TEST(TrustManager, EveryAllocationFailureLeavesNothingBehind) {
  for (int nth = 1; nth < 200; ++nth) {
    Stack stack;
    TRUSTMGR_Handle* manager = nullptr;
    int rc = 0;
    {
      // The injector's scope ends right after the call, so the checks below can allocate normally.
      crvtest::FailAllocation fail(nth);
      rc = TRUSTMGR_CreateFromPem(pki().ca().certFile.c_str(), nullptr, &manager, stack);
    }
    if (rc == 0) {
      ASSERT_NE(manager, nullptr);
      TRUSTMGR_Destroy(manager, nullptr);
      break;  // past the last allocation of the path
    }
    EXPECT_EQ(manager, nullptr) << nth;
    EXPECT_GT(stack.count(), 0) << nth;
  }
}

TEST(TrustManager, AnAllocationFailureInADirectoryNeverGivesAStoreShortOfCertificates) {
  // A file of the directory that cannot be read is skipped; a certificate that cannot be kept
  // for want of memory is a failure of the whole build, not a smaller store reported as whole.
  crvtest::ScratchDir dir;
  dir.write("ca.pem", crvtest::ScratchDir::read(pki().ca().certFile));
  dir.write("other.pem", crvtest::ScratchDir::read(pki().other().certFile));
  bool completed = false;
  // Two certificates are needed here: with one, a build that lost it would hold nothing, and the
  // dangerous case of a store that is merely smaller would not arise.
  for (int nth = 1; nth < 200 && !completed; ++nth) {
    Stack stack;
    TRUSTMGR_Handle* manager = nullptr;
    int rc = 0;
    {
      crvtest::FailAllocation fail(nth);
      rc = TRUSTMGR_CreateFromPem(nullptr, dir.path().c_str(), &manager, stack);
    }
    if (rc == 0) {
      ASSERT_NE(manager, nullptr) << nth;
      // Checked on every success, also when an allocation has failed on the way: a build that
      // reports success must hold both certificates.
      EXPECT_EQ(manager->count, 2) << nth;
      // A build may succeed and still have left a record, so success alone does not end the loop.
      // It goes on until a build leaves no record either.
      completed = stack.count() == 0 && manager->count == 2;
      TRUSTMGR_Destroy(manager, nullptr);
    } else {
      EXPECT_EQ(manager, nullptr) << nth;
      EXPECT_GT(stack.count(), 0) << nth;
    }
  }
  // Fails if none of the 199 attempts got through without a record, in which case the loop would
  // not have covered the whole path.
  EXPECT_TRUE(completed);
}

TEST(Keys, DerRoundTripAndManager) {
  Stack stack;
  uint8_t* der = nullptr;
  size_t length = 0;
  ASSERT_EQ(KEY_PrivateKey_GetDer(pki().server().key, &der, &length, stack), 0);
  EVP_PKEY* back = nullptr;
  ASSERT_EQ(KEY_PrivateKey_Create(der, length, &back, stack), 0);
  // The key is compared by value, as decoding makes a new object.
  EXPECT_EQ(EVP_PKEY_eq(back, pki().server().key), 1);
  KEY_PrivateKey_Free(back);
  // Inverting the first byte destroys the tag that opens the DER structure, 0x30 becoming 0xCF, so
  // decoding must fail at once whatever the key is.
  der[0] ^= 0xFF;
  EXPECT_EQ(KEY_PrivateKey_Create(der, length, &back, stack), 1);
  EXPECT_EQ(stack.last()->Origin, ERRLIB_ORIGIN_KEY);
  EXPECT_EQ(stack.last()->Id, KEY_ERR_DECODE);
  MMFLAT_FREE(der, nullptr);

  KEYMGR_Handle* manager = nullptr;
  ASSERT_EQ(KEYMGR_CreateFromPem(pki().server().certFile.c_str(), pki().server().keyFile.c_str(), &manager, stack), 0);
  EVP_PKEY* key = nullptr;
  ASSERT_EQ(KEYMGR_GetPrivateKey(manager, &key, stack), 0);
  EXPECT_EQ(EVP_PKEY_eq(key, pki().server().key), 1);
  // The caller owns the key it was given and frees it here, while the manager is still in use
  // below. The chain is handed over on the same terms.
  KEY_PrivateKey_Free(key);
  CERT_Chain* chain = nullptr;
  ASSERT_EQ(KEYMGR_GetCertChain(manager, &chain, stack), 0);
  X509* first = nullptr;
  ASSERT_EQ(CERT_Chain_GetTopLevel(chain, &first, stack), 0);
  EXPECT_EQ(X509_cmp(first, pki().server().cert), 0);
  CERT_Chain_Destroy(chain, stack);
  KEYMGR_Destroy(manager);
  // The certificate file is the good one from above, so the failure can come only from the key
  // file, and the record must say so.
  EXPECT_EQ(KEYMGR_CreateFromPem(pki().server().certFile.c_str(), "/nonexistent/key", &manager, stack), 1);
  EXPECT_EQ(stack.last()->Origin, ERRLIB_ORIGIN_KEYMGR);
  EXPECT_EQ(stack.last()->Id, KEYMGR_ERR_KEY);
}

TEST(LibraryErrors, QueuedErrorsBecomeRecordsNewestFirst) {
  // The queue belongs to the thread and outlives a test, so leftovers would upset the exact count
  // below.
  ERR_clear_error();
  ERR_raise(ERR_LIB_SSL, SSL_R_BAD_LENGTH);
  ERR_raise_data(ERR_LIB_X509, X509_R_CERT_ALREADY_IN_HASH_TABLE, "%s", "abc");
  Stack stack;
  ASSERT_EQ(SSL_ConvertOpenSSLErrorStack(stack), 0);
  // Converting takes the entries off OpenSSL's queue, so a second conversion would not report them
  // again.
  EXPECT_EQ(ERR_peek_error(), 0u);
  ASSERT_EQ(stack.count(), 2);
  EXPECT_EQ(stack.get()->list[0]->Origin, ERRLIB_ORIGIN_OPENSSL);
  EXPECT_EQ(stack.get()->list[0]->Id, 2);
  // Index 0 is the error raised last. A reader of the stack therefore meets the newest error
  // first, and the one that set things off further down.
  const std::string newer = stack.get()->list[0]->Params;
  const std::string older = stack.get()->list[1]->Params;
  // The expected text is fetched from OpenSSL itself, so the test does not depend on its wording.
  // The data given with the error follows in brackets; the older error had none and gets no
  // brackets.
  EXPECT_EQ(newer, std::string(ERR_reason_error_string(ERR_PACK(ERR_LIB_X509, 0, X509_R_CERT_ALREADY_IN_HASH_TABLE))) +
                       " [Data: 'abc']");
  EXPECT_EQ(older, ERR_reason_error_string(ERR_PACK(ERR_LIB_SSL, 0, SSL_R_BAD_LENGTH)));
}

TEST(LibraryErrors, ACodeWithoutReasonTextIsPrintedAsANumber) {
  ERR_clear_error();
  // OpenSSL has no texts for the library number it reserves for applications, so looking up a
  // reason finds nothing and the number has to be printed.
  ERR_raise(ERR_LIB_USER, 4000);
  Stack stack;
  ASSERT_EQ(SSL_ConvertOpenSSLErrorStack(stack), 0);
  ASSERT_EQ(stack.count(), 1);
  const unsigned long code = ERR_PACK(ERR_LIB_USER, 0, 4000);
  // The code is printed as a signed int, so the expected text goes through the same cast.
  EXPECT_EQ(std::string(stack.last()->Params), "[Error code: " + std::to_string(static_cast<int>(code)) + "]");
}

TEST(Seeding, TheLibrarySeedsItselfWithoutAnEntropyLibrary) {
  uint8_t buffer[32];
  // The entropy source reports failure with -1, yet seeding succeeds without leaving a record,
  // because OpenSSL can seed its generator itself.
  EXPECT_EQ(EGADS_GetEntropy(buffer, sizeof buffer), -1);
  Stack stack;
  EXPECT_EQ(RSEED_SeedRNG(stack), 0);
  EXPECT_EQ(stack.count(), 0);
}

}  // namespace
