// Certificates and keys a test makes for itself at set-up, with the library's own calls, in a
// scratch directory: a CA, a server certificate it signed (names localhost and 127.0.0.1), a
// self-signed one, an expired and a not-yet-valid one signed by the CA, a second CA with the
// same subject as the first but its own key (a "renewed root"), an unrelated CA with a server
// certificate of its own, and a certificate the CA signed for another host name.  Nothing
// here is ever committed as a file.
#ifndef TESTS_SUPPORT_TEST_PKI_H
#define TESTS_SUPPORT_TEST_PKI_H

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/scratch_dir.h"

namespace crvtest {

// Plain holder with no destructor: copying one copies the two pointers, not the certificate and
// key behind them. TestPki frees both, so an item is valid only while its TestPki lives.
struct PkiItem {
  X509* cert = nullptr;
  EVP_PKEY* key = nullptr;
  std::string certFile;
  std::string keyFile;
};

// The constructor makes the items in turn through make(). A failed extension, signature or file
// write does not stop it but clears ok_, so a test has to check ok() before relying on the items.
class TestPki {
 public:
  TestPki() {
    // Offsets are seconds from now: -3600 and 86400 give a window from an hour ago to a day ahead.
    // An issuer has to be made before what it signs, because make() reads its certificate and key.
    ca_ = make("Crv Test CA", nullptr, -3600, 86400, true, "", "ca");
    // Same subject as ca_ but a fresh key: a certificate signed by ca_ names this one as issuer
    // too, yet its signature does not verify with this key.
    twin_ = make("Crv Test CA", nullptr, -3600, 86400, true, "", "twin");
    other_ = make("Crv Other CA", nullptr, -3600, 86400, true, "", "other");
    server_ = make("localhost", &ca_, -3600, 86400, false, "DNS:localhost,IP:127.0.0.1", "server");
    otherServer_ = make("localhost", &other_, -3600, 86400, false, "DNS:localhost,IP:127.0.0.1", "otherserver");
    misnamed_ = make("elsewhere", &ca_, -3600, 86400, false, "DNS:elsewhere.invalid", "misnamed");
    self_ = make("Crv Self", nullptr, -3600, 86400, false, "", "self");
    // Valid from two hours ago until one hour ago; notYet_ starts one hour ahead and ends at two.
    // Neither window contains the moment of set-up.
    expired_ = make("Crv Expired", &ca_, -7200, -3600, false, "", "expired");
    notYet_ = make("Crv Not Yet", &ca_, 3600, 7200, false, "", "notyet");
  }
  ~TestPki() {
    // An item added to the class has to join this list, or its certificate and key leak.
    for (PkiItem* item : {&ca_, &twin_, &other_, &server_, &otherServer_, &misnamed_, &self_, &expired_, &notYet_}) {
      X509_free(item->cert);
      EVP_PKEY_free(item->key);
    }
  }
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const PkiItem& ca() const { return ca_; }
  const PkiItem& twin() const { return twin_; }
  const PkiItem& other() const { return other_; }
  const PkiItem& server() const { return server_; }
  const PkiItem& otherServer() const { return otherServer_; }
  const PkiItem& misnamed() const { return misnamed_; }
  const PkiItem& self() const { return self_; }
  const PkiItem& expired() const { return expired_; }
  const PkiItem& notYet() const { return notYet_; }
  const ScratchDir& dir() const { return dir_; }
  bool ok() const { return ok_; }

 private:
  PkiItem make(const char* cn, const PkiItem* issuer, long startOffset, long endOffset, bool isCa,
               const std::string& altNames, const std::string& name) {
    PkiItem item;
    item.key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), ++serial_);
    X509_gmtime_adj(X509_getm_notBefore(cert), startOffset);
    X509_gmtime_adj(X509_getm_notAfter(cert), endOffset);
    X509_set_pubkey(cert, item.key);
    X509_NAME* subject = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(subject, "C", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("US"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Crv/Test"), -1, -1,
                               0);
    X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // The name is copied here, so for a self-signed certificate the subject entries must already
    // be complete.
    X509_set_issuer_name(cert, issuer != nullptr ? X509_get_subject_name(issuer->cert) : subject);
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, issuer != nullptr ? issuer->cert : cert, cert, nullptr, nullptr, 0);
    addExtension(cert, &v3, NID_basic_constraints, isCa ? "critical,CA:TRUE" : "CA:FALSE");
    if (isCa) addExtension(cert, &v3, NID_key_usage, "critical,keyCertSign,cRLSign");
    // The identifier is a hash of the subject's public key, so the key has to be set before this.
    addExtension(cert, &v3, NID_subject_key_identifier, "hash");
    if (!altNames.empty()) addExtension(cert, &v3, NID_subject_alt_name, altNames.c_str());
    // Signing follows the last extension because the signature covers all of them. The call
    // returns the signature's length, hence the check for zero or less.
    if (X509_sign(cert, issuer != nullptr ? issuer->key : item.key, EVP_sha256()) <= 0) ok_ = false;
    item.cert = cert;
    item.certFile = dir_.file(name + ".pem");
    item.keyFile = dir_.file(name + ".key");
    FILE* out = std::fopen(item.certFile.c_str(), "w");
    if (out == nullptr || PEM_write_X509(out, cert) != 1) ok_ = false;
    if (out != nullptr) std::fclose(out);
    out = std::fopen(item.keyFile.c_str(), "w");
    // With no cipher given the key is written unencrypted, so it loads without a passphrase.
    if (out == nullptr || PEM_write_PrivateKey(out, item.key, nullptr, nullptr, 0, nullptr, nullptr) != 1) ok_ = false;
    if (out != nullptr) std::fclose(out);
    return item;
  }

  void addExtension(X509* cert, X509V3_CTX* v3, int nid, const char* value) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, v3, nid, value);
    // X509_add_ext stores a copy, so ext still has to be freed here whether or not it was added.
    if (ext == nullptr || X509_add_ext(cert, ext, -1) != 1) ok_ = false;
    X509_EXTENSION_free(ext);
  }

  ScratchDir dir_;
  bool ok_ = true;
  long serial_ = 0;
  PkiItem ca_, twin_, other_, server_, otherServer_, misnamed_, self_, expired_, notYet_;
};

}  // namespace crvtest

#endif
