/*
** cert: certificate names, validation and chains (see cert.h).
*/
#include "vossl/cert.h"

#include <openssl/err.h>
#include <openssl/sha.h>

#include <cctype>
#include <cstring>

#include "vobb/memmgr.h"
#include "vossl/sslerr.h"

namespace {

// Turns X.509 names into text and SHA-1 digests, checks a certificate against its issuer, and
// keeps chains as cursor lists that own copies of their certificates. Name text goes from
// OpenSSL's one-line form through CERT_PrintOneLine, and the same text identifies the certificate
// in validation errors. Chains are built by copyInto, which duplicates each certificate before
// appending it, and CERT_Chain_Destroy releases certificates and nodes together. The cursor inside
// a chain is state shared between calls: CERT_Chain_GetNext moves it and CERT_Chain_Append resets
// it. A low-level failure can leave several records, one for each level it passes on the way out.
int push(ERRLIB_ErrorStack* stack, int32_t id, const char* fn, int line, const char* params = nullptr) {
  ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, id, ERRLIB_ORIGIN_CERT, nullptr, nullptr, fn, line, params);
  return 1;
}

// The library's errors go onto the stack before our own record, so the cause lies beneath the
// failure it led to.
int pushLibrary(ERRLIB_ErrorStack* stack, int32_t id, const char* fn, int line) {
  SSL_ConvertOpenSSLErrorStack(stack);
  return push(stack, id, fn, line);
}

/* A component starts at "/" followed by one or two capital letters and "=". */
bool isSeparator(const char* p) {
  // Each test guards the next read: the terminating NUL is neither a capital nor "=", so a short
  // string ends the checks before p runs past its end. "/C=" and "/CN=" match; "/emailAddress="
  // does not and is copied as it stands.
  if (p[0] != '/') return false;
  if (std::isupper(static_cast<unsigned char>(p[1])) == 0) return false;
  if (p[2] == '=') return true;
  return std::isupper(static_cast<unsigned char>(p[2])) != 0 && p[3] == '=';
}

// Shared by the three digest functions; fn makes the records carry the caller's name. *digest is
// written on success alone, with a block the caller must free.
int nameDigest(const X509_NAME* name, uint8_t** digest, const char* fn, ERRLIB_ErrorStack* stack) {
  uint8_t md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // The length test keeps the fixed-size copy below honest: a digest that is not 20 bytes long is
  // a failure, not a truncated result.
  if (name == nullptr || X509_NAME_digest(name, EVP_sha1(), md, &length) != 1 || length != CERT_DIGEST_SIZE)
    return pushLibrary(stack, CERT_ERR_DIGEST, fn, __LINE__);
  auto* out = static_cast<uint8_t*>(MMFLAT_MALLOC(CERT_DIGEST_SIZE, stack));
  if (out == nullptr) return push(stack, CERT_ERR_NO_MEMORY, fn, __LINE__);
  std::memcpy(out, md, CERT_DIGEST_SIZE);
  *digest = out;
  return 0;
}

/* The subject as text for the parameter of a validation error; empty when unprintable. */
void pushWithSubject(ERRLIB_ErrorStack* stack, int32_t id, const X509* cert, const char* fn, int line) {
  // Stays null when the name cannot be printed, and the validation error is then pushed without a
  // parameter. The lookup gets no stack, so its own trouble does not mix with the validation
  // error.
  char* subject = nullptr;
  CERT_GetSubjectDN(cert, &subject, nullptr);
  push(stack, id, fn, line, subject);
  MMFLAT_FREE(subject, nullptr);
}

}  // namespace

// Copies character by character and replaces each "/" that opens a component with ", ". For
// "/C=US/O=A" the first slash is skipped and the second replaced, giving "C=US, O=A". oneLine must
// not be null; an empty one gives an empty text.
int CERT_PrintOneLine(const char* oneLine, char** text, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CERT_PrintOpenSSLDN";
  const char* p = oneLine;
  if (*p == '/') ++p;
  size_t capacity = 256;
  size_t used = 0;
  char* out = static_cast<char*>(MMFLAT_MALLOC(capacity, stack));
  if (out == nullptr) return push(stack, CERT_ERR_NO_MEMORY, kFn, __LINE__);
  auto put = [&](const char* bytes, size_t count) -> bool {
    // The extra 1 reserves room for the final NUL, which is written without a further check. With
    // capacity 256 and used 255, one more byte needs 257, so the block grows by 64 to 320.
    if (used + count + 1 > capacity) {
      size_t grown = capacity + (count + 1 > 64 ? count + 1 : 64);
      char* larger = static_cast<char*>(MMFLAT_REALLOC(out, grown, stack));
      // out still names the old block here, and the loop below frees it when put reports failure.
      if (larger == nullptr) return false;
      out = larger;
      capacity = grown;
    }
    std::memcpy(out + used, bytes, count);
    used += count;
    return true;
  };
  for (; *p != '\0'; ++p) {
    bool ok = isSeparator(p) ? put(", ", 2) : put(p, 1);
    if (!ok) {
      MMFLAT_FREE(out, stack);
      return push(stack, CERT_ERR_NO_MEMORY, kFn, __LINE__);
    }
  }
  out[used] = '\0';
  *text = out;
  return 0;
}

int CERT_PrintOpenSSLDN(const X509_NAME* name, char** text, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CERT_PrintOpenSSLDN";
  if (name == nullptr || text == nullptr) return push(stack, CERT_ERR_NAME_TEXT, kFn, __LINE__);
  char* oneLine = X509_NAME_oneline(name, nullptr, 0);
  if (oneLine == nullptr) return pushLibrary(stack, CERT_ERR_NAME_TEXT, kFn, __LINE__);
  int rc = CERT_PrintOneLine(oneLine, text, stack);
  // The one-line text belongs to OpenSSL's allocator, so it is released with OPENSSL_free whether
  // or not the conversion worked; the result is a separate MMFLAT block.
  OPENSSL_free(oneLine);
  return rc;
}

int CERT_GetHashDN(const X509_NAME* name, uint8_t** digest, ERRLIB_ErrorStack* stack) {
  return nameDigest(name, digest, "CERT_GetHashDN", stack);
}

int CERT_GetSubjectDN(const X509* cert, char** text, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CERT_GetSubjectDN";
  const X509_NAME* subject = cert != nullptr ? X509_get_subject_name(cert) : nullptr;
  if (subject == nullptr) return push(stack, CERT_ERR_SUBJECT, kFn, __LINE__);
  if (CERT_PrintOpenSSLDN(subject, text, stack) != 0) return push(stack, CERT_ERR_NAME_TEXT, kFn, __LINE__);
  return 0;
}

int CERT_GetHashSubjectDN(const X509* cert, uint8_t** digest, size_t* length, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CERT_GetHashSubjectDN";
  if (cert == nullptr) return push(stack, CERT_ERR_SUBJECT, kFn, __LINE__);
  if (nameDigest(X509_get_subject_name(cert), digest, kFn, stack) != 0) return 1;
  // length may be null for callers that rely on the fixed CERT_DIGEST_SIZE.
  if (length != nullptr) *length = CERT_DIGEST_SIZE;
  return 0;
}

int CERT_GetHashIssuerDN(const X509* cert, uint8_t** digest, size_t* length, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CERT_GetHashIssuerDN";
  if (cert == nullptr) return push(stack, CERT_ERR_ISSUER, kFn, __LINE__);
  if (nameDigest(X509_get_issuer_name(cert), digest, kFn, stack) != 0) return 1;
  if (length != nullptr) *length = CERT_DIGEST_SIZE;
  return 0;
}

// Decides by names alone: subject and issuer must compare equal. No signature is verified here;
// CERT_IsValid does that with the certificate's own key.
int CERT_IsSelfSigned(const X509* cert, uint8_t* selfSigned, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CERT_IsSelfSigned";
  const X509_NAME* subject = cert != nullptr ? X509_get_subject_name(cert) : nullptr;
  const X509_NAME* issuer = cert != nullptr ? X509_get_issuer_name(cert) : nullptr;
  if (subject == nullptr) return push(stack, CERT_ERR_SUBJECT, kFn, __LINE__);
  if (issuer == nullptr) return push(stack, CERT_ERR_ISSUER, kFn, __LINE__);
  *selfSigned = X509_NAME_cmp(subject, issuer) == 0 ? 1 : 0;
  return 0;
}

// Compares the signature bit strings and no other field. If either certificate has no signature,
// the answer is 0 and the call still succeeds.
int CERT_IsEqual(const X509* a, const X509* b, uint8_t* equal, ERRLIB_ErrorStack* stack) {
  if (a == nullptr || b == nullptr) return push(stack, CERT_ERR_SUBJECT, "CERT_IsEqual", __LINE__);
  const ASN1_BIT_STRING* sigA = nullptr;
  const ASN1_BIT_STRING* sigB = nullptr;
  X509_get0_signature(&sigA, nullptr, a);
  X509_get0_signature(&sigB, nullptr, b);
  *equal = sigA != nullptr && sigB != nullptr && ASN1_STRING_cmp(sigA, sigB) == 0 ? 1 : 0;
  return 0;
}

// Checks run in a fixed order and the first failure ends them: names, presence of an issuer, end
// date, start date, issuer name, signature. An expired certificate with a bad signature is
// therefore reported as expired.
int CERT_IsValid(const X509* cert, const X509* issuer, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CERT_IsValid";
  if (cert == nullptr) return push(stack, CERT_ERR_SUBJECT, kFn, __LINE__);
  const X509_NAME* subject = X509_get_subject_name(cert);
  if (subject == nullptr) return pushLibrary(stack, CERT_ERR_SUBJECT, kFn, __LINE__);
  const X509_NAME* issuerName = X509_get_issuer_name(cert);
  if (issuerName == nullptr) return pushLibrary(stack, CERT_ERR_ISSUER, kFn, __LINE__);
  const bool selfSigned = X509_NAME_cmp(subject, issuerName) == 0;
  // pushWithSubject returns nothing, so the comma expression supplies the 1 that this function
  // returns.
  if (!selfSigned && issuer == nullptr) return pushWithSubject(stack, CERT_ERR_ISSUER_MISSING, cert, kFn, __LINE__), 1;
  if (selfSigned && issuer != nullptr) return pushWithSubject(stack, CERT_ERR_ISSUER_GIVEN, cert, kFn, __LINE__), 1;

  const ASN1_TIME* notAfter = X509_get0_notAfter(cert);
  // X509_cmp_current_time gives a negative value for a time that is not after now, a positive one
  // for a later time and 0 for an unreadable one. A missing date is mapped to 0 too. So a negative
  // end means expired, and a positive start means not yet valid.
  int end = notAfter != nullptr ? X509_cmp_current_time(notAfter) : 0;
  if (end == 0) return pushLibrary(stack, CERT_ERR_END_UNREADABLE, kFn, __LINE__);
  if (end < 0) return pushWithSubject(stack, CERT_ERR_EXPIRED, cert, kFn, __LINE__), 1;
  const ASN1_TIME* notBefore = X509_get0_notBefore(cert);
  int start = notBefore != nullptr ? X509_cmp_current_time(notBefore) : 0;
  if (start == 0) return pushLibrary(stack, CERT_ERR_START_UNREADABLE, kFn, __LINE__);
  if (start > 0) return pushWithSubject(stack, CERT_ERR_NOT_YET_VALID, cert, kFn, __LINE__), 1;

  const X509* signer = cert;
  if (!selfSigned) {
    const X509_NAME* signerSubject = X509_get_subject_name(issuer);
    // The issuer handed in must be the one the certificate names; otherwise its key would be tried
    // on a certificate it does not claim to have signed.
    if (signerSubject == nullptr || X509_NAME_cmp(signerSubject, issuerName) != 0)
      return pushLibrary(stack, CERT_ERR_ISSUER_MISMATCH, kFn, __LINE__);
    signer = issuer;
  }
  // A borrowed pointer that belongs to signer, so it is not freed here.
  EVP_PKEY* key = X509_get0_pubkey(signer);
  if (key == nullptr) return pushLibrary(stack, CERT_ERR_PUBLIC_KEY, kFn, __LINE__);
  if (X509_verify(const_cast<X509*>(cert), key) != 1) return pushWithSubject(stack, CERT_ERR_SIGNATURE, cert, kFn, __LINE__), 1;
  return 0;
}

int CERT_Dup(const X509* cert, X509** copy, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CERT_Dup";
  if (cert == nullptr || copy == nullptr) return push(stack, CERT_ERR_SUBJECT, kFn, __LINE__);
  X509* made = X509_dup(cert);
  if (made == nullptr) return pushLibrary(stack, CERT_ERR_NO_MEMORY, kFn, __LINE__);
  *copy = made;
  return 0;
}

void CERT_Free(X509* cert) { X509_free(cert); }

int CERT_Chain_Append(CERT_Chain* chain, X509* cert, ERRLIB_ErrorStack* stack) {
  if (chain == nullptr) return push(stack, CERT_ERR_CHAIN, "CERT_Chain_Append", __LINE__);
  /* Inserted after the last node, whatever the cursor. */
  chain->cursor = chain->last;
  if (LIST_InsertAfter(chain, cert, stack) != 0) return push(stack, CERT_ERR_CHAIN, "CERT_Chain_Append", __LINE__);
  return 0;
}

namespace {

/* Builds a chain of copies of `count` certificates that `at` hands out in order. */
template <typename At>
int copyInto(int count, At at, CERT_Chain** copy, const char* fn, ERRLIB_ErrorStack* stack) {
  // Until the end the new chain is held in made alone, so a failure leaves *copy untouched.
  CERT_Chain* made = nullptr;
  if (LIST_Create(&made, stack) != 0) return push(stack, CERT_ERR_CHAIN, fn, __LINE__);
  for (int i = 0; i < count; ++i) {
    X509* dup = nullptr;
    if (CERT_Dup(at(i), &dup, stack) != 0 || CERT_Chain_Append(made, dup, stack) != 0) {
      // dup is not in the chain at this point: either the copy failed and it is null, which
      // X509_free accepts, or the append failed and it is still ours. Copies appended earlier go
      // with the chain.
      CERT_Free(dup);
      CERT_Chain_Destroy(made, stack);
      return push(stack, CERT_ERR_CHAIN, fn, __LINE__);
    }
  }
  *copy = made;
  return 0;
}

}  // namespace

int CERT_Chain_Copy(CERT_Chain* chain, CERT_Chain** copy, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CERT_Chain_Copy";
  if (chain == nullptr || copy == nullptr) return push(stack, CERT_ERR_CHAIN, kFn, __LINE__);
  int count = 0;
  // Walks the nodes directly instead of using CERT_Chain_GetNext, so the source chain's cursor
  // stays where it was. An empty chain gives an empty copy.
  for (LIST_Node* n = chain->first; n != nullptr; n = n->next) ++count;
  // The lambda ignores its index and advances node at each call, so it depends on copyInto calling
  // it once per certificate, in order.
  LIST_Node* node = chain->first;
  return copyInto(
      count,
      [&](int) {
        auto* cert = static_cast<const X509*>(node->payload);
        node = node->next;
        return cert;
      },
      copy, kFn, stack);
}

int CERT_Chain_CopyFromStack(const STACK_OF(X509)* certs, CERT_Chain** copy, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CERT_Chain_CopyFromStack";
  if (certs == nullptr || copy == nullptr || sk_X509_num(certs) <= 0) return push(stack, CERT_ERR_CHAIN, kFn, __LINE__);
  return copyInto(
      sk_X509_num(certs), [&](int i) { return static_cast<const X509*>(sk_X509_value(certs, i)); }, copy, kFn,
      stack);
}

int CERT_Chain_Destroy(CERT_Chain* chain, ERRLIB_ErrorStack* stack) {
  if (chain == nullptr) return 0;
  // Certificates are freed before the list, because their pointers are reached through its nodes.
  // The chain must not be used afterwards, even when 1 is returned.
  for (LIST_Node* n = chain->first; n != nullptr; n = n->next) CERT_Free(static_cast<X509*>(n->payload));
  if (LIST_Destroy(chain, stack) != 0) return push(stack, CERT_ERR_CHAIN, "CERT_Chain_Destroy", __LINE__);
  return 0;
}

int CERT_Chain_GetTopLevel(CERT_Chain* chain, X509** cert, ERRLIB_ErrorStack* stack) {
  void* payload = nullptr;
  if (LIST_First(chain, &payload, stack) != 0) return push(stack, CERT_ERR_CHAIN, "CERT_Chain_GetTopLevel", __LINE__);
  *cert = static_cast<X509*>(payload);
  return 0;
}

int CERT_Chain_GetNext(CERT_Chain* chain, X509** cert, ERRLIB_ErrorStack* stack) {
  if (chain == nullptr || cert == nullptr) return push(stack, CERT_ERR_CHAIN, "CERT_Chain_GetNext", __LINE__);
  /* The end of the chain is an answer, not a failure of the list. */
  if (chain->cursor == nullptr || chain->cursor->next == nullptr) {
    // Clearing the cursor makes the end stick: further calls keep answering null until something
    // sets the cursor again. Since a chain has one cursor, two walks over it cannot be
    // interleaved.
    chain->cursor = nullptr;
    *cert = nullptr;
    return 0;
  }
  chain->cursor = chain->cursor->next;
  *cert = static_cast<X509*>(chain->cursor->payload);
  return 0;
}

int CERT_Chain_GetLast(CERT_Chain* chain, X509** cert, ERRLIB_ErrorStack* stack) {
  void* payload = nullptr;
  if (LIST_Last(chain, &payload, stack) != 0) return push(stack, CERT_ERR_CHAIN, "CERT_Chain_GetLast", __LINE__);
  *cert = static_cast<X509*>(payload);
  return 0;
}

int CERT_Chain_Size(CERT_Chain* chain, int32_t* count, ERRLIB_ErrorStack* stack) {
  if (LIST_Count(chain, count, stack) != 0) return push(stack, CERT_ERR_CHAIN, "CERT_Chain_Size", __LINE__);
  return 0;
}
