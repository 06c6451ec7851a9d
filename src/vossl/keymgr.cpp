/*
** keymgr: an own certificate chain and private key read from PEM files (see keymgr.h).
*/
#include "vossl/keymgr.h"

#include <openssl/err.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>

#include "vobb/memmgr.h"
#include "vossl/sslerr.h"

namespace {

int push(ERRLIB_ErrorStack* stack, int32_t id, const char* fn, int line, const char* params = nullptr) {
  ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, id, ERRLIB_ORIGIN_KEYMGR, nullptr, nullptr, fn, line, params);
  return 1;
}

}  // namespace

// Builds the handle in steps, with one SHA-1 running over the DER of each certificate in file
// order and then over the DER of the private key. Swapping two certificates in the chain file
// therefore changes the digest. The caller's pointer is set only on success, and the handle is
// then released with KEYMGR_Destroy.
int KEYMGR_CreateFromPem(const char* chainFile, const char* keyFile, KEYMGR_Handle** manager, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "KEYMGR_CreateFromPem";
  if (chainFile == nullptr || keyFile == nullptr || manager == nullptr) return push(stack, KEYMGR_ERR_CHAIN, kFn, __LINE__);
  auto* made = static_cast<KEYMGR_Handle*>(MMFLAT_CALLOC(sizeof(KEYMGR_Handle), stack));
  if (made == nullptr) return push(stack, KEYMGR_ERR_NO_MEMORY, kFn, __LINE__);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  // From here on failed gates the steps: each runs only while it is 0, so the digest context and
  // the partial handle are released in one place at the end.
  int failed = md == nullptr || EVP_DigestInit_ex(md, EVP_sha1(), nullptr) != 1 ? push(stack, KEYMGR_ERR_NO_MEMORY, kFn, __LINE__) : 0;
  if (failed == 0 && LIST_Create(&made->chain, stack) != 0) failed = push(stack, KEYMGR_ERR_CHAIN, kFn, __LINE__);
  if (failed == 0) {
    FILE* file = std::fopen(chainFile, "r");
    if (file == nullptr) {
      failed = push(stack, KEYMGR_ERR_CHAIN, kFn, __LINE__, chainFile);
    } else {
      for (;;) {
        X509* cert = PEM_read_X509(file, nullptr, nullptr, nullptr);
        if (cert == nullptr) break;
        unsigned char* der = nullptr;
        // A null der makes the encoder allocate the buffer itself, hence the OPENSSL_free below;
        // if encoding fails, der is still null and that free does nothing.
        int length = i2d_X509(cert, &der);
        if (length > 0) EVP_DigestUpdate(md, der, static_cast<size_t>(length));
        OPENSSL_free(der);
        // Once appended, the certificate belongs to the chain, so it is freed here only when
        // encoding or appending failed.
        if (length <= 0 || CERT_Chain_Append(made->chain, cert, stack) != 0) {
          X509_free(cert);
          failed = push(stack, KEYMGR_ERR_CHAIN, kFn, __LINE__, chainFile);
          break;
        }
      }
      std::fclose(file);
      /* The loop ends at the end of the file, which the library queues as an error. */
      ERR_clear_error();
      // A file that opens but holds no certificate, an empty one for instance, leaves the loop at
      // the first read without an error, so the empty chain is caught here.
      if (failed == 0 && made->chain->first == nullptr) failed = push(stack, KEYMGR_ERR_CHAIN, kFn, __LINE__, chainFile);
    }
  }
  if (failed == 0) {
    FILE* file = std::fopen(keyFile, "r");
    // With no callback and no user data, OpenSSL falls back to its default passphrase prompt for
    // an encrypted key. A file that cannot be opened gives a null key too, so both cases share the
    // error branch below.
    made->key = file != nullptr ? PEM_read_PrivateKey(file, nullptr, nullptr, nullptr) : nullptr;
    if (file != nullptr) std::fclose(file);
    uint8_t* der = nullptr;
    size_t length = 0;
    if (made->key == nullptr) {
      SSL_ConvertOpenSSLErrorStack(stack);
      failed = push(stack, KEYMGR_ERR_KEY, kFn, __LINE__, keyFile);
    } else if (KEY_PrivateKey_GetDer(made->key, &der, &length, stack) != 0) {
      failed = push(stack, KEYMGR_ERR_KEY, kFn, __LINE__, keyFile);
    } else {
      // The key goes in after the certificates; this order is part of the digest's value.
      EVP_DigestUpdate(md, der, length);
      OPENSSL_cleanse(der, length);
      MMFLAT_FREE(der, stack);
    }
  }
  unsigned int size = 0;
  if (failed == 0 && EVP_DigestFinal_ex(md, made->digest, &size) != 1) failed = push(stack, KEYMGR_ERR_NO_MEMORY, kFn, __LINE__);
  EVP_MD_CTX_free(md);
  if (failed != 0) {
    // Destroying the handle also releases the chain and key gathered so far.
    KEYMGR_Destroy(made);
    return 1;
  }
  *manager = made;
  return 0;
}

void KEYMGR_Destroy(KEYMGR_Handle* manager) {
  if (manager == nullptr) return;
  EVP_PKEY_free(manager->key);
  CERT_Chain_Destroy(manager->chain, nullptr);
  MMFLAT_FREE(manager, nullptr);
}

// The caller receives its own key, to be freed separately from the manager. When the copy fails,
// KEYMGR_ERR_KEY is pushed after the records of the key functions.
int KEYMGR_GetPrivateKey(const KEYMGR_Handle* manager, EVP_PKEY** key, ERRLIB_ErrorStack* stack) {
  if (manager == nullptr || KEY_PrivateKey_Copy(manager->key, key, stack) != 0)
    return push(stack, KEYMGR_ERR_KEY, "KEYMGR_GetPrivateKey", __LINE__);
  return 0;
}

// The null test comes first, so manager->chain is read only through a valid handle.
int KEYMGR_GetCertChain(const KEYMGR_Handle* manager, CERT_Chain** chain, ERRLIB_ErrorStack* stack) {
  if (manager == nullptr || CERT_Chain_Copy(manager->chain, chain, stack) != 0)
    return push(stack, KEYMGR_ERR_CHAIN, "KEYMGR_GetCertChain", __LINE__);
  return 0;
}

// Hands out a copy of the digest computed at creation, without reading the files again; the caller
// releases it with MMFLAT_FREE.
int KEYMGR_GetHash(const KEYMGR_Handle* manager, uint8_t** digest, ERRLIB_ErrorStack* stack) {
  if (manager == nullptr || digest == nullptr) return push(stack, KEYMGR_ERR_NO_MEMORY, "KEYMGR_GetHash", __LINE__);
  auto* copy = static_cast<uint8_t*>(MMFLAT_MALLOC(CERT_DIGEST_SIZE, stack));
  if (copy == nullptr) return push(stack, KEYMGR_ERR_NO_MEMORY, "KEYMGR_GetHash", __LINE__);
  std::memcpy(copy, manager->digest, CERT_DIGEST_SIZE);
  *digest = copy;
  return 0;
}
