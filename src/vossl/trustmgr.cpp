/*
** trustmgr: the certificates a peer's chain is judged against (see keymgr.h).
*/
#include <dirent.h>
#include <sys/stat.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "vobb/lstlib.h"
#include "vobb/memmgr.h"
#include "vossl/keymgr.h"
#include "vossl/sslerr.h"

namespace {

// Always returns 1, whatever became of the record, so that a caller can report and fail in one
// expression: return push(...) or failed = push(...).
int push(ERRLIB_ErrorStack* stack, int32_t id, const char* fn, int line, const char* params = nullptr,
         int32_t severity = ERRLIB_SEVERITY_ERROR) {
  ERRLIB_ErrorStack_Push(stack, severity, id, ERRLIB_ORIGIN_TRUSTMGR, nullptr, nullptr, fn, line, params);
  return 1;
}

// The map's release callback, run by TRUSTMGR_Destroy. The certificates go before the list, since
// the nodes that lead to them go with it.
void releaseSubject(void*, size_t, void* value) {
  auto* certs = static_cast<LST_List*>(value);
  for (LST_Node* n = certs->head; n != nullptr; n = n->next) X509_free(static_cast<X509*>(n->data));
  LST_Destroy(certs);
}

// The list stays the map's; null means that no certificate of that subject was ever added.
LST_List* subjectList(TRUSTMGR_Handle* manager, const uint8_t* digest) {
  LST_Node* node = MAP_Find(manager->map, nullptr, nullptr, digest, CERT_DIGEST_SIZE);
  return node != nullptr ? static_cast<LST_List*>(node->data) : nullptr;
}

bool endsWith(const std::string& text, const char* suffix) {
  // The length test comes first so that size minus n cannot wrap. For "ca.pem" and ".pem" the
  // sizes are 6 and 4, and the compare starts at 2. Case matters: "CA.PEM" does not match.
  size_t n = std::strlen(suffix);
  return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

/* 0, -1 when the file cannot be opened, 1 when a certificate read from it cannot be kept. */
int loadFile(TRUSTMGR_Handle* manager, const char* path, ERRLIB_ErrorStack* stack) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) return -1;
  int failed = 0;
  for (;;) {
    X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
    if (cert == nullptr) break;
    failed = TRUSTMGR_AddCert(manager, cert, stack);
    // TRUSTMGR_AddCert keeps a copy of its own, so the certificate read is released in each round,
    // kept or not.
    X509_free(cert);
    if (failed != 0) break;
  }
  std::fclose(file);
  // Reading stops when PEM_read_X509 finds no further certificate, which leaves an error in the
  // library's queue even at a normal end of file. Left there, it would show up as a reason for
  // some later, unrelated failure.
  ERR_clear_error();
  return failed;
}

// Hashes the DER of each held certificate, in the order of the map's entries and then of each
// subject's list, so the digest depends on that order as well as on the content. It runs after
// both sources are loaded.
int refreshDigest(TRUSTMGR_Handle* manager) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  if (md == nullptr || EVP_DigestInit_ex(md, EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(md);
    return 1;
  }
  int failed = 0;
  for (LST_Node* e = manager->map->entries->head; e != nullptr && failed == 0; e = e->next) {
    for (LST_Node* n = static_cast<LST_List*>(e->data)->head; n != nullptr; n = n->next) {
      // A null pointer makes i2d_X509 allocate the buffer itself, so it must start null in each
      // round and be freed with OPENSSL_free.
      unsigned char* der = nullptr;
      int length = i2d_X509(static_cast<X509*>(n->data), &der);
      if (length <= 0) {
        failed = 1;
        // Leaves the inner loop only; the test of failed in the outer loop's condition ends the
        // rest.
        break;
      }
      EVP_DigestUpdate(md, der, static_cast<size_t>(length));
      OPENSSL_free(der);
    }
  }
  unsigned int size = 0;
  if (failed == 0 && EVP_DigestFinal_ex(md, manager->digest, &size) != 1) failed = 1;
  EVP_MD_CTX_free(md);
  return failed;
}

}  // namespace

// Files a copy under the digest of the subject name, creating the subject's list on first use. The
// caller keeps cert. Returning 0 means the certificate is held, whether it was added now or
// before.
int TRUSTMGR_AddCert(TRUSTMGR_Handle* manager, const X509* cert, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "TRUSTMGR_AddCert";
  if (manager == nullptr || cert == nullptr) return push(stack, TRUSTMGR_ERR_CHECK, kFn, __LINE__);
  uint8_t* digest = nullptr;
  if (CERT_GetHashSubjectDN(cert, &digest, nullptr, stack) != 0) return push(stack, TRUSTMGR_ERR_CHECK, kFn, __LINE__);
  LST_List* certs = subjectList(manager, digest);
  int failed = 0;
  if (certs == nullptr) {
    certs = LST_Create();
    if (certs == nullptr || MAP_Insert(manager->map, nullptr, nullptr, digest, CERT_DIGEST_SIZE, certs) == nullptr) {
      // The map did not take the list, so releaseSubject will never see it and it has to go here.
      if (certs != nullptr) LST_Destroy(certs);
      certs = nullptr;
      failed = push(stack, TRUSTMGR_ERR_NO_MEMORY, kFn, __LINE__);
    }
  }
  // Freed before failed is looked at, so that both outcomes release it.
  MMFLAT_FREE(digest, stack);
  if (failed != 0) return 1;
  // A certificate found in two files of a directory is kept once, and neither count nor the digest
  // sees it twice.
  for (LST_Node* n = certs->head; n != nullptr; n = n->next)
    if (X509_cmp(static_cast<X509*>(n->data), cert) == 0) return 0;
  X509* copy = nullptr;
  if (CERT_Dup(cert, &copy, stack) != 0) return push(stack, TRUSTMGR_ERR_NO_MEMORY, kFn, __LINE__);
  if (LST_Append(certs, copy) == nullptr) {
    // No list holds the copy yet, so nobody else would free it.
    X509_free(copy);
    return push(stack, TRUSTMGR_ERR_NO_MEMORY, kFn, __LINE__);
  }
  ++manager->count;
  return 0;
}

// Builds the handle in stages, each skipped once failed is set, and has a single cleanup at the
// end. *manager is written only on success.
int TRUSTMGR_CreateFromPem(const char* caFile, const char* caDirectory, TRUSTMGR_Handle** manager,
                           ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "TRUSTMGR_CreateFromPem";
  if (manager == nullptr || (caFile == nullptr && caDirectory == nullptr)) return push(stack, TRUSTMGR_ERR_CHECK, kFn, __LINE__);
  // Zeroed memory lets TRUSTMGR_Destroy take the handle at any stage: a map not yet made is null
  // and is skipped.
  auto* made = static_cast<TRUSTMGR_Handle*>(MMFLAT_CALLOC(sizeof(TRUSTMGR_Handle), stack));
  if (made == nullptr) return push(stack, TRUSTMGR_ERR_NO_MEMORY, kFn, __LINE__);
  int failed = 0;
  made->map = MAP_Create(0, nullptr, nullptr);
  if (made->map == nullptr) failed = push(stack, TRUSTMGR_ERR_NO_MEMORY, kFn, __LINE__);
  if (failed == 0 && caFile != nullptr) {
    made->caFile = MMFLAT_STRDUP(caFile, stack);
    if (made->caFile == nullptr) failed = push(stack, TRUSTMGR_ERR_NO_MEMORY, kFn, __LINE__);
    else if (loadFile(made, caFile, stack) != 0) failed = push(stack, TRUSTMGR_ERR_CHECK, kFn, __LINE__, caFile);
  }
  if (failed == 0 && caDirectory != nullptr) {
    made->caDirectory = MMFLAT_STRDUP(caDirectory, stack);
    DIR* dir = made->caDirectory != nullptr ? opendir(caDirectory) : nullptr;
    // dir is null either because the path could not be copied or because the directory could not
    // be opened; made->caDirectory tells the two apart for the record.
    if (dir == nullptr) {
      failed = push(stack, made->caDirectory == nullptr ? TRUSTMGR_ERR_NO_MEMORY : TRUSTMGR_ERR_CHECK, kFn, __LINE__,
                    caDirectory);
    } else {
      /* Only named certificate files: the hashed links of a c_rehash'd store name the same files. */
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        // The suffix test also drops the entries "." and "..".
        if (!endsWith(name, ".pem") && !endsWith(name, ".crt")) continue;
        std::string path = std::string(caDirectory) + "/" + name;
        /* One unreadable file does not make the store unusable; a certificate read but not kept
        ** would leave a store short of what its directory holds, so that fails the build. */
        if (loadFile(made, path.c_str(), stack) > 0) {
          failed = push(stack, TRUSTMGR_ERR_NO_MEMORY, kFn, __LINE__, path.c_str());
          break;
        }
      }
      closedir(dir);
    }
  }
  // Sources that open but yield nothing, such as a directory without a .pem or .crt file, end
  // here.
  if (failed == 0 && made->count == 0) failed = push(stack, TRUSTMGR_ERR_CHECK, kFn, __LINE__, "no certificate");
  if (failed == 0 && refreshDigest(made) != 0) failed = push(stack, TRUSTMGR_ERR_NO_MEMORY, kFn, __LINE__);
  if (failed != 0) {
    // Passing no stack keeps the cleanup from adding records after those that explain the failure.
    TRUSTMGR_Destroy(made, nullptr);
    return 1;
  }
  *manager = made;
  return 0;
}

int TRUSTMGR_CreateFromCaSetting(const char* setting, TRUSTMGR_Handle** manager, ERRLIB_ErrorStack* stack) {
  const char* path = setting != nullptr && setting[0] != '\0' ? setting : TRUSTMGR_SYSTEM_STORE;
  struct stat info;
  // A path that stat cannot reach counts as a file, so the failure is reported by
  // TRUSTMGR_CreateFromPem when it tries to open it, with the path in the record.
  const bool directory = ::stat(path, &info) == 0 && S_ISDIR(info.st_mode);
  // Exactly one of the two arguments is non-null, as TRUSTMGR_CreateFromPem requires.
  return TRUSTMGR_CreateFromPem(directory ? nullptr : path, directory ? path : nullptr, manager, stack);
}

int TRUSTMGR_FindSigner(TRUSTMGR_Handle* manager, const X509* cert, X509** signer, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "TRUSTMGR_FindSigner";
  if (manager == nullptr || cert == nullptr || signer == nullptr) return push(stack, TRUSTMGR_ERR_CHECK, kFn, __LINE__);
  *signer = nullptr;
  uint8_t* digest = nullptr;
  if (CERT_GetHashIssuerDN(cert, &digest, nullptr, stack) != 0) return push(stack, TRUSTMGR_ERR_CHECK, kFn, __LINE__);
  LST_List* certs = subjectList(manager, digest);
  MMFLAT_FREE(digest, stack);
  // No held certificate of the issuer's name is an answer, not an error: 0 with *signer null.
  if (certs == nullptr) return 0;
  for (LST_Node* n = certs->head; n != nullptr; n = n->next) {
    auto* held = static_cast<X509*>(n->data);
    EVP_PKEY* key = X509_get0_pubkey(held);
    // Several certificates can share the subject, so the key decides. X509_verify checks the
    // signature alone, and can answer below 0 as well as 0, hence the comparison with 1. The key
    // is borrowed from held and is not freed.
    if (key != nullptr && X509_verify(const_cast<X509*>(cert), key) == 1) {
      *signer = held;
      return 0;
    }
  }
  // Each key that did not fit may have left an error in the library's queue; the search as such
  // did not fail.
  ERR_clear_error();
  *signer = certs->head != nullptr ? static_cast<X509*>(certs->head->data) : nullptr;
  return 0;
}

// Has three outcomes. An equal certificate is held: 0 with *trusted 1. Its subject is held but no
// certificate equals it: error 7 and a return of 1. Its subject is unknown: CERT_IsValid must
// accept it against signer, and then the result is 0 with *trusted 0, which lets the chain walk go
// on to the next certificate.
int TRUSTMGR_IsCertTrusted(TRUSTMGR_Handle* manager, const X509* cert, const X509* signer, uint8_t* trusted,
                           ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "TRUSTMGR_IsCertTrusted";
  if (manager == nullptr || cert == nullptr || trusted == nullptr) return push(stack, TRUSTMGR_ERR_CHECK, kFn, __LINE__);
  uint8_t* digest = nullptr;
  if (CERT_GetHashSubjectDN(cert, &digest, nullptr, stack) != 0) return push(stack, TRUSTMGR_ERR_CHECK, kFn, __LINE__);
  LST_List* certs = subjectList(manager, digest);
  MMFLAT_FREE(digest, stack);
  if (certs != nullptr) {
    for (LST_Node* n = certs->head; n != nullptr; n = n->next) {
      uint8_t equal = 0;
      if (CERT_IsEqual(static_cast<X509*>(n->data), cert, &equal, stack) != 0) return push(stack, TRUSTMGR_ERR_CHECK, kFn, __LINE__);
      if (equal != 0) {
        *trusted = 1;
        return 0;
      }
    }
    char* subject = nullptr;
    // The name only serves the record's text, so a failure here is ignored; subject then stays
    // null, which is also what push passes by default.
    CERT_GetSubjectDN(cert, &subject, nullptr);
    push(stack, TRUSTMGR_ERR_DIFFERS, kFn, __LINE__, subject);
    MMFLAT_FREE(subject, nullptr);
    return 1;
  }
  if (CERT_IsValid(cert, signer, stack) != 0) return push(stack, TRUSTMGR_ERR_CHECK, kFn, __LINE__);
  *trusted = 0;
  return 0;
}

// Walks from the first certificate towards the last and stops at the first one the manager holds.
// With leaf, intermediate and root, and only the root held, the loop passes the first two with 0,
// and the root is then matched as top. The return value is 1 only for null arguments; the verdict
// is in *trusted alone.
int TRUSTMGR_IsCertChainTrusted(TRUSTMGR_Handle* manager, CERT_Chain* chain, uint8_t* trusted, X509** trustedCert,
                                ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "TRUSTMGR_IsCertChainTrusted";
  if (manager == nullptr || trusted == nullptr) return push(stack, TRUSTMGR_ERR_CHECK, kFn, __LINE__);
  *trusted = 0;
  if (trustedCert != nullptr) *trustedCert = nullptr;
  int32_t failure = 0;
  X509* found = nullptr;
  if (chain == nullptr || chain->first == nullptr) {
    failure = TRUSTMGR_ERR_EMPTY_CHAIN;
  } else {
    LIST_Node* node = chain->first;
    bool failed = false;
    // Stops before the last certificate, which has no successor to serve as its signer. A chain of
    // one skips the loop and is judged as top.
    for (; node->next != nullptr; node = node->next) {
      auto* cert = static_cast<X509*>(node->payload);
      uint8_t one = 0;
      if (TRUSTMGR_IsCertTrusted(manager, cert, static_cast<X509*>(node->next->payload), &one, stack) != 0) {
        failed = true;
        break;
      }
      if (one != 0) {
        found = cert;
        break;
      }
    }
    if (failed) {
      failure = TRUSTMGR_ERR_CHECK;
    } else if (found == nullptr) {
      auto* top = static_cast<X509*>(chain->last->payload);
      uint8_t selfSigned = 0;
      X509* signer = nullptr;
      uint8_t one = 0;
      if (CERT_IsSelfSigned(top, &selfSigned, stack) != 0) {
        failure = TRUSTMGR_ERR_CHECK;
      } else {
        // A self-signed top is its own signer; for another one the signer comes from the held
        // certificates and is null when none has the issuer's name.
        if (selfSigned != 0) signer = top;
        else if (TRUSTMGR_FindSigner(manager, top, &signer, stack) != 0) failure = TRUSTMGR_ERR_CHECK;
        if (failure == 0 && TRUSTMGR_IsCertTrusted(manager, top, signer, &one, stack) != 0) failure = TRUSTMGR_ERR_CHECK;
        if (failure == 0 && one != 0) found = top;
      }
    }
  }
  if (found != nullptr) {
    *trusted = 1;
    // Hands out the chain's own certificate that equals a held one. No reference is taken, so the
    // pointer must not outlive the chain.
    if (trustedCert != nullptr) *trustedCert = found;
    return 0;
  }
  // A refusal can leave two records: the cause first, such as 5 for an empty chain, then the
  // notice 6. A chain that was checked without error but matched nothing gets the notice alone.
  if (failure != 0) push(stack, failure, kFn, __LINE__);
  push(stack, TRUSTMGR_ERR_NOT_TRUSTED, kFn, __LINE__, nullptr, ERRLIB_SEVERITY_NOTICE);
  return 0;
}

int TRUSTMGR_GetHash(const TRUSTMGR_Handle* manager, uint8_t** digest, size_t* length, ERRLIB_ErrorStack* stack) {
  if (manager == nullptr || digest == nullptr) return push(stack, TRUSTMGR_ERR_NO_MEMORY, "TRUSTMGR_GetHash", __LINE__);
  // The caller gets its own copy, to be released with MMFLAT_FREE, so it outlives the manager.
  auto* copy = static_cast<uint8_t*>(MMFLAT_MALLOC(CERT_DIGEST_SIZE, stack));
  if (copy == nullptr) return push(stack, TRUSTMGR_ERR_NO_MEMORY, "TRUSTMGR_GetHash", __LINE__);
  std::memcpy(copy, manager->digest, CERT_DIGEST_SIZE);
  *digest = copy;
  if (length != nullptr) *length = CERT_DIGEST_SIZE;
  return 0;
}

int TRUSTMGR_Destroy(TRUSTMGR_Handle* manager, ERRLIB_ErrorStack* stack) {
  if (manager == nullptr) return 0;
  // Runs before the handle is freed, since the map is reached through it; the certificates handed
  // out by TRUSTMGR_FindSigner end here too.
  if (manager->map != nullptr) MAP_Destroy(manager->map, releaseSubject);
  MMFLAT_FREE(manager->caFile, stack);
  MMFLAT_FREE(manager->caDirectory, stack);
  MMFLAT_FREE(manager, stack);
  return 0;
}
