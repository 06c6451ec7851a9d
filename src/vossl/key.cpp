/*
** key: private keys copied through their DER form (see cert.h).
*/
#include <openssl/x509.h>

#include "vobb/memmgr.h"
#include "vossl/cert.h"
#include "vossl/sslerr.h"

namespace {

// Returning 1 lets a caller record the error and fail in a single return statement.
int push(ERRLIB_ErrorStack* stack, int32_t id, const char* fn, int line) {
  ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, id, ERRLIB_ORIGIN_KEY, nullptr, nullptr, fn, line, nullptr);
  return 1;
}

}  // namespace

int KEY_PrivateKey_Create(const uint8_t* der, size_t length, EVP_PKEY** key, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "KEY_PrivateKey_Create";
  // The upper bound keeps the cast to long from overflowing where long has 32 bits; 0x7FFFFFFF
  // itself still passes.
  if (der == nullptr || key == nullptr || length == 0 || length > 0x7FFFFFFF) return push(stack, KEY_ERR_DECODE, kFn, __LINE__);
  // The decoder advances the pointer it is given, so it works on a copy.
  const unsigned char* p = der;
  EVP_PKEY* made = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(length));
  if (made == nullptr) {
    SSL_ConvertOpenSSLErrorStack(stack);
    return push(stack, KEY_ERR_DECODE, kFn, __LINE__);
  }
  *key = made;
  return 0;
}

// On success the caller owns the buffer, which holds the unencrypted key: it has to wipe it and
// release it with MMFLAT_FREE. On failure neither output is written.
int KEY_PrivateKey_GetDer(const EVP_PKEY* key, uint8_t** der, size_t* length, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "KEY_PrivateKey_GetDer";
  if (key == nullptr || der == nullptr || length == nullptr) return push(stack, KEY_ERR_ENCODE, kFn, __LINE__);
  // With no output buffer the encoder only reports the size it needs.
  int size = i2d_PrivateKey(key, nullptr);
  if (size < 1) {
    SSL_ConvertOpenSSLErrorStack(stack);
    return push(stack, KEY_ERR_ENCODE, kFn, __LINE__);
  }
  auto* bytes = static_cast<uint8_t*>(MMFLAT_MALLOC(static_cast<size_t>(size), stack));
  if (bytes == nullptr) return push(stack, KEY_ERR_NO_MEMORY, kFn, __LINE__);
  // Encoding moves p past the last byte written, while bytes keeps the start for the result or the
  // free.
  unsigned char* p = bytes;
  if (i2d_PrivateKey(key, &p) != size) {
    SSL_ConvertOpenSSLErrorStack(stack);
    MMFLAT_FREE(bytes, stack);
    return push(stack, KEY_ERR_ENCODE, kFn, __LINE__);
  }
  *der = bytes;
  *length = static_cast<size_t>(size);
  return 0;
}

// The round trip through DER yields a separate key object instead of another reference to the same
// one, so each is freed on its own.
int KEY_PrivateKey_Copy(const EVP_PKEY* key, EVP_PKEY** copy, ERRLIB_ErrorStack* stack) {
  uint8_t* der = nullptr;
  size_t length = 0;
  if (KEY_PrivateKey_GetDer(key, &der, &length, stack) != 0) return 1;
  int rc = KEY_PrivateKey_Create(der, length, copy, stack);
  // The wipe comes before the free and before rc is looked at, so the plain key bytes are cleared
  // even when decoding failed.
  OPENSSL_cleanse(der, length);
  MMFLAT_FREE(der, stack);
  return rc;
}

void KEY_PrivateKey_Free(EVP_PKEY* key) { EVP_PKEY_free(key); }
