/*
** keymgr and trustmgr: the key manager (an own certificate chain and its private key) and the
** trust manager (the certificates a peer's chain is judged against) of an SSL context.
**
** Both are made from PEM files: KEYMGR_CreateFromPem from a certificate-chain file (the own
** certificate first) and a key file, TRUSTMGR_CreateFromPem from a CA file and/or a CA directory
** (every *.pem and *.crt file in it).  Each carries a 20-byte SHA-1 digest over the DER of its
** material, so two contexts over the same files share cached sessions.  The trust manager keeps
** the paths as well: the context loads them into the library's verify store, so that the
** library's verdict can succeed and the trust manager then narrows it.
**
** Records: origin 90 for keymgr, 91 for trustmgr; 0 or 1 as everywhere.
*/
#ifndef VOSSL_KEYMGR_H
#define VOSSL_KEYMGR_H

#include <cstddef>
#include <cstdint>

#include "vobb/maplib.h"
#include "vossl/cert.h"

struct KEYMGR_Handle {
  EVP_PKEY* key;
  CERT_Chain* chain;
  uint8_t digest[CERT_DIGEST_SIZE];
};

/* Subject-name digest to the trusted certificates of that subject (several: a renewed root
** keeps its name). */
struct TRUSTMGR_Handle {
  MAP_Map* map;
  uint8_t digest[CERT_DIGEST_SIZE];
  char* caFile;       /* MMFLAT text or null */
  char* caDirectory;  /* MMFLAT text or null */
  int32_t count;      /* certificates held */
};

enum : int32_t {
  KEYMGR_ERR_NO_MEMORY = 1,
  KEYMGR_ERR_CHAIN = 2,
  KEYMGR_ERR_KEY = 4
};

enum : int32_t {
  TRUSTMGR_ERR_NO_MEMORY = 1,
  TRUSTMGR_ERR_CHECK = 2,
  TRUSTMGR_ERR_EMPTY_CHAIN = 5,
  TRUSTMGR_ERR_NOT_TRUSTED = 6,
  TRUSTMGR_ERR_DIFFERS = 7
};

int KEYMGR_CreateFromPem(const char* chainFile, const char* keyFile, KEYMGR_Handle** manager, ERRLIB_ErrorStack* stack);
void KEYMGR_Destroy(KEYMGR_Handle* manager);
int KEYMGR_GetPrivateKey(const KEYMGR_Handle* manager, EVP_PKEY** key, ERRLIB_ErrorStack* stack);
int KEYMGR_GetCertChain(const KEYMGR_Handle* manager, CERT_Chain** chain, ERRLIB_ErrorStack* stack);
/* *digest: a new MMFLAT copy of the 20 bytes. */
int KEYMGR_GetHash(const KEYMGR_Handle* manager, uint8_t** digest, ERRLIB_ErrorStack* stack);

/* caFile and caDirectory may each be null, not both.  A source that holds no certificate fails. */
int TRUSTMGR_CreateFromPem(const char* caFile, const char* caDirectory, TRUSTMGR_Handle** manager,
                           ERRLIB_ErrorStack* stack);
/* The trust manager of the driver's CA setting ([SSL] CAFile of its ini file): a directory or a
** file, by what the path names; null or empty: the system store TRUSTMGR_SYSTEM_STORE. */
constexpr const char* TRUSTMGR_SYSTEM_STORE = "/etc/ssl/certs";
int TRUSTMGR_CreateFromCaSetting(const char* setting, TRUSTMGR_Handle** manager, ERRLIB_ErrorStack* stack);
/* Adds a copy of a certificate (one already held is not added twice). */
int TRUSTMGR_AddCert(TRUSTMGR_Handle* manager, const X509* cert, ERRLIB_ErrorStack* stack);
/* A held certificate whose subject is cert's issuer and whose key verifies cert, else the first of
** that subject, else null.  The certificate stays the manager's. */
int TRUSTMGR_FindSigner(TRUSTMGR_Handle* manager, const X509* cert, X509** signer, ERRLIB_ErrorStack* stack);
int TRUSTMGR_IsCertTrusted(TRUSTMGR_Handle* manager, const X509* cert, const X509* signer, uint8_t* trusted,
                           ERRLIB_ErrorStack* stack);
/* *trustedCert (may be null): the held certificate that made the chain trusted. */
int TRUSTMGR_IsCertChainTrusted(TRUSTMGR_Handle* manager, CERT_Chain* chain, uint8_t* trusted, X509** trustedCert,
                                ERRLIB_ErrorStack* stack);
int TRUSTMGR_GetHash(const TRUSTMGR_Handle* manager, uint8_t** digest, size_t* length, ERRLIB_ErrorStack* stack);
int TRUSTMGR_Destroy(TRUSTMGR_Handle* manager, ERRLIB_ErrorStack* stack);

#endif
