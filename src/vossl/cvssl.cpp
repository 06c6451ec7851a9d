/*
** cvssl: suite and version tables, the one-time set-up and the SSL context (see cvssl.h).
*/
#include "vossl/cvssl.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include "vobb/memmgr.h"
#include "vossl/sslerr.h"

namespace {

using Kind = CVSSL_CertKind;

// Maps suite and version names to ids, finds out which suites the linked OpenSSL offers, and turns
// a CVSSL_Context into a configured SSL_CTX. CVSSL_Init fills the table of usable suites under
// initLock, and it has to run before suites are chosen. A context is then created, changed through
// its setters and handed to CVSSL_Context_Init, which checks the settings and lets
// configureLibrary apply them. Once the SSL_CTX is stored in the context, the setters refuse
// further changes. During a handshake verifyPeer finds its way back to the context through the
// connection and asks the trust manager.
const CVSSL_CipherSuite kSuites[CVSSL_SUITE_COUNT] = {
    {0, "UNDEFINED", nullptr, Kind::None, false},
    {1, "SSL_RSA_WITH_NULL_MD5", "NULL-MD5", Kind::Rsa, true},
    {2, "SSL_RSA_WITH_NULL_SHA", "NULL-SHA", Kind::Rsa, true},
    {3, "SSL_RSA_EXPORT_WITH_RC4_40_MD5", "EXP-RC4-MD5", Kind::Rsa, true},
    {4, "SSL_RSA_WITH_RC4_128_MD5", "RC4-MD5", Kind::Rsa, true},
    {5, "SSL_RSA_WITH_RC4_128_SHA", "RC4-SHA", Kind::Rsa, true},
    {6, "SSL_RSA_EXPORT_WITH_RC2_CBC_40_MD5", "EXP-RC2-CBC-MD5", Kind::Rsa, true},
    {7, "SSL_RSA_WITH_IDEA_CBC_SHA", "IDEA-CBC-SHA", Kind::Rsa, true},
    {8, "SSL_RSA_EXPORT_WITH_DES40_CBC_SHA", "EXP-DES-CBC-SHA", Kind::Rsa, true},
    {9, "SSL_RSA_WITH_DES_CBC_SHA", "DES-CBC-SHA", Kind::Rsa, true},
    {10, "SSL_RSA_WITH_3DES_EDE_CBC_SHA", "DES-CBC3-SHA", Kind::Rsa, true},
    {11, "SSL_DH_DSS_EXPORT_WITH_DES40_CBC_SHA", nullptr, Kind::Dss, false},
    {12, "SSL_DH_DSS_WITH_DES_CBC_SHA", nullptr, Kind::Dss, false},
    {13, "SSL_DH_DSS_WITH_3DES_EDE_CBC_SHA", nullptr, Kind::Dss, false},
    {14, "SSL_DH_RSA_EXPORT_WITH_DES40_CBC_SHA", nullptr, Kind::Rsa, false},
    {15, "SSL_DH_RSA_WITH_DES_CBC_SHA", nullptr, Kind::Rsa, false},
    {16, "SSL_DH_RSA_WITH_3DES_EDE_CBC_SHA", nullptr, Kind::Rsa, false},
    {17, "SSL_DHE_DSS_EXPORT_WITH_DES40_CBC_SHA", "EXP-EDH-DSS-DES-CBC-SHA", Kind::Dss, true},
    {18, "SSL_DHE_DSS_WITH_DES_CBC_SHA", "EDH-DSS-CBC-SHA", Kind::Dss, true},
    {19, "SSL_DHE_DSS_WITH_3DES_EDE_CBC_SHA", "EDH-DSS-DES-CBC3-SHA", Kind::Dss, true},
    {20, "SSL_DHE_RSA_EXPORT_WITH_DES40_CBC_SHA", "EXP-EDH-RSA-DES-CBC-SHA", Kind::Rsa, true},
    {21, "SSL_DHE_RSA_WITH_DES_CBC_SHA", "EDH-RSA-DES-CBC-SHA", Kind::Rsa, true},
    {22, "SSL_DHE_RSA_WITH_3DES_EDE_CBC_SHA", "EDH-RSA-DES-CBC3-SHA", Kind::Rsa, true},
    {23, "SSL_DH_anon_EXPORT_WITH_RC4_40_MD5", "EXP-ADH-RC4-MD5", Kind::Anonymous, true},
    {24, "SSL_DH_anon_WITH_RC4_128_MD5", "ADH-RC4-MD5", Kind::Anonymous, true},
    {25, "SSL_DH_anon_EXPORT_WITH_DES40_CBC_SHA", "EXP-ADH-DES-CBC-SHA", Kind::Anonymous, true},
    {26, "SSL_DH_anon_WITH_DES_CBC_SHA", "ADH-DES-CBC-SHA", Kind::Anonymous, true},
    {27, "SSL_DH_anon_WITH_3DES_EDE_CBC_SHA", "ADH-DES-CBC3-SHA", Kind::Anonymous, true},
    {28, "SSL_FORTEZZA_KEA_WITH_NULL_SHA", nullptr, Kind::None, false},
    {29, "SSL_FORTEZZA_KEA_WITH_FORTEZZA_CBC_SHA", nullptr, Kind::None, false},
    {30, "SSL_FORTEZZA_KEA_WITH_RC4_128_SHA", nullptr, Kind::None, false},
    {31, "TLS_RSA_WITH_AES_128_CBC_SHA", "AES128-SHA", Kind::Rsa, true},
    {32, "TLS_RSA_WITH_AES_256_CBC_SHA", "AES256-SHA", Kind::Rsa, true},
    {33, "TLS_DH_DSS_WITH_AES_128_CBC_SHA", "DH-DSS-AES128-SHA", Kind::Dss, true},
    {34, "TLS_DH_DSS_WITH_AES_256_CBC_SHA", "DH-DSS-AES256-SHA", Kind::Dss, true},
    {35, "TLS_DH_RSA_WITH_AES_128_CBC_SHA", "DH-RSA-AES128-SHA", Kind::Rsa, true},
    {36, "TLS_DH_RSA_WITH_AES_256_CBC_SHA", "DH-RSA-AES256-SHA", Kind::Rsa, true},
    {37, "TLS_DHE_DSS_WITH_AES_128_CBC_SHA", "DHE-DSS-AES128-SHA", Kind::Dss, true},
    {38, "TLS_DHE_DSS_WITH_AES_256_CBC_SHA", "DHE-DSS-AES256-SHA", Kind::Dss, true},
    {39, "TLS_DHE_RSA_WITH_AES_128_CBC_SHA", "DHE-RSA-AES128-SHA", Kind::Rsa, true},
    {40, "TLS_DHE_RSA_WITH_AES_256_CBC_SHA", "DHE-RSA-AES256-SHA", Kind::Rsa, true},
    {41, "TLS_DH_anon_WITH_AES_128_CBC_SHA", "ADH-AES128-SHA", Kind::Anonymous, true},
    {42, "TLS_DH_anon_WITH_AES_256_CBC_SHA", "ADH-AES256-SHA", Kind::Anonymous, true},
    {43, "TLS_RSA_EXPORT1024_WITH_DES_CBC_SHA", "EXP1024-DES-CBC-SHA", Kind::Rsa, true},
    {44, "TLS_RSA_EXPORT1024_WITH_RC4_56_SHA", "EXP1024-RC4-SHA", Kind::Rsa, true},
    {45, "TLS_DHE_DSS_EXPORT1024_WITH_DES_CBC_SHA", "EXP1024-DHE-DSS-DES-CBC-SHA", Kind::Dss, true},
    {46, "TLS_DHE_DSS_EXPORT1024_WITH_RC4_56_SHA", "EXP1024-DHE-DSS-RC4-SHA", Kind::Dss, true},
    {47, "TLS_DHE_DSS_WITH_RC4_128_SHA", "DHE-DSS-RC4-SHA", Kind::Dss, true},
};

// Position is the id, and the CVSSL_VERSION_ constants index flag arrays of the same layout, so
// entries must not be reordered. Entry 0 is a placeholder that the lookup by text skips.
const char* const kVersions[CVSSL_VERSION_COUNT] = {"UNDEFINED", "SSL 2.0", "SSL 3.0", "TLS 1.0"};

/* Filled by CVSSL_Init under initLock; read-only between Init and DeInit. */
std::mutex initLock;
// A flag, not a count: a second CVSSL_Init does nothing, and one CVSSL_DeInit undoes any number of
// them.
bool initialised = false;
// Indexed by suite id. All false before CVSSL_Init, so choosing a suite by name then fails with
// CVSSL_ERR_NOT_IMPLEMENTED.
bool usable[CVSSL_SUITE_COUNT] = {};

int push(ERRLIB_ErrorStack* stack, int32_t id, const char* fn, int line, const char* params = nullptr,
         const char* description = nullptr) {
  ERRLIB_ErrorStack_Push(stack, ERRLIB_SEVERITY_ERROR, id, ERRLIB_ORIGIN_SSL, description, nullptr, fn, line, params);
  return 1;
}

int pushLibrary(ERRLIB_ErrorStack* stack, int32_t id, const char* fn, int line, const char* params = nullptr) {
  SSL_ConvertOpenSSLErrorStack(stack);
  return push(stack, id, fn, line, params);
}

// Sets the name as the probe's whole cipher list and then looks for it in the result. Acceptance
// alone is not enough, because the resulting list can also hold TLS 1.3 suites, which this call
// does not govern.
bool knownToLibrary(SSL_CTX* probe, const char* name) {
  if (SSL_CTX_set_cipher_list(probe, name) != 1) {
    // A refused name is an expected answer here. Its queued error would otherwise surface in the
    // record of some later, unrelated failure.
    ERR_clear_error();
    return false;
  }
  STACK_OF(SSL_CIPHER)* ciphers = SSL_CTX_get_ciphers(probe);
  for (int i = 0; i < sk_SSL_CIPHER_num(ciphers); ++i)
    if (strcasecmp(SSL_CIPHER_get_name(sk_SSL_CIPHER_value(ciphers, i)), name) == 0) return true;
  return false;
}

// Refills the whole usable table from a throwaway context. The caller holds initLock. The return
// value is 1 when no context could be made; a suite the library lacks is not an error.
int probeSuites() {
  SSL_CTX* probe = SSL_CTX_new(TLS_method());
  if (probe == nullptr) return 1;
  /* The old suites exist only below the default security level. */
  SSL_CTX_set_security_level(probe, 0);
  // The implemented flag is tested first because rows without it, such as id 11, have a null
  // libraryName that must not reach the library or strcasecmp.
  for (uint32_t id = 0; id < CVSSL_SUITE_COUNT; ++id)
    usable[id] = kSuites[id].implemented && knownToLibrary(probe, kSuites[id].libraryName);
  SSL_CTX_free(probe);
  return 0;
}

// True means the setter must stop, with the record already pushed. Settings are copied into the
// SSL_CTX by CVSSL_Context_Init, so a change after that would not reach the library.
bool setterRefused(const CVSSL_Context* context, const char* fn, ERRLIB_ErrorStack* stack) {
  if (context == nullptr) return push(stack, CVSSL_ERR_NOT_INITIALISED, fn, __LINE__), true;
  if (context->library != nullptr) return push(stack, CVSSL_ERR_INITIALISED, fn, __LINE__), true;
  return false;
}


// Reads usable directly, so the caller must hold initLock. Calling CVSSL_SuiteUsable here instead
// would lock the same non-recursive mutex twice.
int usableList(uint32_t* count, uint32_t** list, ERRLIB_ErrorStack* stack) {
  uint8_t flags[CVSSL_SUITE_COUNT] = {};
  for (uint32_t id = 1; id < CVSSL_SUITE_COUNT; ++id) flags[id] = usable[id] ? 1 : 0;
  return CVSSL_BuildCipherSuitesList(flags, count, list, stack);
}

int verifyPeer(int libraryVerdict, X509_STORE_CTX* store);
int configureLibrary(CVSSL_Context* context, SSL_CTX* ctx, ERRLIB_ErrorStack* stack);

/* The Diffie-Hellman group of the server modes: the 2048-bit group of RFC 7919. */
EVP_PKEY* makeDhGroup() {
  EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr);
  EVP_PKEY* group = nullptr;
  // Naming a known group makes the parameter generation return that group instead of searching for
  // a new prime. Any failed step leaves group null, which the caller must expect; otherwise the
  // caller owns the result.
  if (pctx != nullptr && EVP_PKEY_paramgen_init(pctx) == 1 && EVP_PKEY_CTX_set_dh_nid(pctx, NID_ffdhe2048) == 1)
    EVP_PKEY_paramgen(pctx, &group);
  EVP_PKEY_CTX_free(pctx);
  return group;
}

}  // namespace

// Ids index the table directly, so each row's id has to equal its position. An id out of range
// gives null.
const CVSSL_CipherSuite* CVSSL_Suite(uint32_t id) { return id < CVSSL_SUITE_COUNT ? &kSuites[id] : nullptr; }

// Takes initLock itself and so must not be called while that lock is held.
bool CVSSL_SuiteUsable(uint32_t id) {
  std::lock_guard<std::mutex> hold(initLock);
  return id < CVSSL_SUITE_COUNT && usable[id];
}

// Later steps depend on earlier ones: the library must be set up before suites can be probed. The
// flag is set last, so after a failure the next call runs all the steps again. The lock is held
// throughout, and a second thread waits until the table is complete.
int CVSSL_Init(ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Init";
  std::lock_guard<std::mutex> hold(initLock);
  if (initialised) return 0;
  if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr) != 1)
    return pushLibrary(stack, CVSSL_ERR_LIBRARY_INIT, kFn, __LINE__);
  if (probeSuites() != 0) return pushLibrary(stack, CVSSL_ERR_SUITE_LIST, kFn, __LINE__);
  if (RSEED_SeedRNG(stack) != 0) return push(stack, CVSSL_ERR_SEEDING, kFn, __LINE__);
  CVSSL_RegisterEndpointLayer();
  initialised = true;
  return 0;
}

int CVSSL_DeInit(ERRLIB_ErrorStack*) {
  /* Only our own tables: the library's global state cleans itself up at exit, and releasing it
  ** here would pull it from under any other user of OpenSSL in the process. */
  std::lock_guard<std::mutex> hold(initLock);
  // Contexts keep the suite lists they already have; what changes is that no suite can be newly
  // chosen until CVSSL_Init runs again.
  std::fill(std::begin(usable), std::end(usable), false);
  initialised = false;
  return 0;
}

int CVSSL_GetCipherSuiteID(const char* description, uint32_t* id, ERRLIB_ErrorStack* stack) {
  if (description != nullptr && id != nullptr) {
    // Starts at 1 so that the text "UNDEFINED" is not accepted as a suite. Case is ignored:
    // "ssl_rsa_with_rc4_128_md5" gives 4. Finding an id says nothing about whether the library
    // offers the suite.
    for (uint32_t i = 1; i < CVSSL_SUITE_COUNT; ++i) {
      if (strcasecmp(kSuites[i].description, description) == 0) {
        *id = i;
        return 0;
      }
    }
  }
  return push(stack, CVSSL_ERR_SUITE_DESC, "CVSSL_GetCipherSuiteID", __LINE__, description);
}

// The text handed out is a string of the static table and must not be freed. Id 0 is accepted here
// and gives "UNDEFINED", although the reverse lookup refuses that text.
int CVSSL_GetCipherSuiteDesc(uint32_t id, const char** text, ERRLIB_ErrorStack* stack) {
  if (id >= CVSSL_SUITE_COUNT || text == nullptr) return push(stack, CVSSL_ERR_SUITE_ID, "CVSSL_GetCipherSuiteDesc", __LINE__);
  *text = kSuites[id].description;
  return 0;
}

int CVSSL_GetVersionId(const char* text, uint32_t* id, ERRLIB_ErrorStack* stack) {
  if (text != nullptr && id != nullptr) {
    // Entry 0 is skipped as in the suite lookup, so "tls 1.0" gives 3 and "UNDEFINED" fails.
    for (uint32_t i = 1; i < CVSSL_VERSION_COUNT; ++i) {
      if (strcasecmp(kVersions[i], text) == 0) {
        *id = i;
        return 0;
      }
    }
  }
  return push(stack, CVSSL_ERR_VERSION_TEXT, "CVSSL_GetVersionId", __LINE__, text);
}

int CVSSL_GetVersionDesc(uint32_t id, const char** text, ERRLIB_ErrorStack* stack) {
  if (id >= CVSSL_VERSION_COUNT || text == nullptr) return push(stack, CVSSL_ERR_VERSION, "CVSSL_GetVersionDesc", __LINE__);
  *text = kVersions[id];
  return 0;
}

// Turns one flag byte per suite id into a compact list. flags must have CVSSL_SUITE_COUNT entries,
// and only the exact value 1 selects a suite. With flags 5 and 32 set the result is {5, 32} and a
// count of 2. The list is in ascending id order, so the order in which a caller named the suites
// is lost and duplicates collapse.
int CVSSL_BuildCipherSuitesList(const uint8_t* flags, uint32_t* count, uint32_t** list, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_BuildCipherSuitesList";
  if (flags == nullptr || count == nullptr || list == nullptr) return push(stack, CVSSL_ERR_SUITE_LIST, kFn, __LINE__);
  uint32_t n = 0;
  for (uint32_t id = 1; id < CVSSL_SUITE_COUNT; ++id) n += flags[id] == 1 ? 1 : 0;
  // Room for at least one id, so an empty selection still yields a real block with count 0, which
  // the caller frees like any other.
  auto* ids = static_cast<uint32_t*>(MMFLAT_MALLOC((n == 0 ? 1 : n) * sizeof(uint32_t), stack));
  if (ids == nullptr) return push(stack, CVSSL_ERR_NO_MEMORY, kFn, __LINE__);
  uint32_t at = 0;
  for (uint32_t id = 1; id < CVSSL_SUITE_COUNT; ++id)
    if (flags[id] == 1) ids[at++] = id;
  *count = n;
  *list = ids;
  return 0;
}

// Tells which certificate kinds a list calls for. Anonymous suites set neither flag, and an empty
// list gives 0 for both. An unknown id or a suite of kind None fails, and by then the flags may
// already reflect the entries before it.
int CVSSL_CipherSuites_GetCertType(const uint32_t* suites, uint32_t count, uint8_t* rsa, uint8_t* dss,
                                   ERRLIB_ErrorStack* stack) {
  *rsa = 0;
  *dss = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const CVSSL_CipherSuite* suite = CVSSL_Suite(suites[i]);
    if (suite == nullptr || suite->cert == Kind::None)
      return push(stack, CVSSL_ERR_NO_CERT_KIND, "CVSSL_CipherSuites_GetCertType", __LINE__,
                  suite != nullptr ? suite->description : nullptr);
    if (suite->cert == Kind::Rsa) *rsa = 1;
    if (suite->cert == Kind::Dss) *dss = 1;
  }
  return 0;
}

// Returns 0 even when nothing matches; *id stays 0, the undefined suite, and the caller has to
// test for it. Ids out of range are passed over.
int CVSSL_CipherSuites_GetFirstRSA(const uint32_t* suites, uint32_t count, uint32_t* id) {
  *id = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (suites[i] < CVSSL_SUITE_COUNT && kSuites[suites[i]].cert == Kind::Rsa) return *id = suites[i], 0;
  return 0;
}

// Works like CVSSL_CipherSuites_GetFirstRSA, with id 0 meaning that the list has no DSS suite.
int CVSSL_CipherSuites_GetFirstDSA(const uint32_t* suites, uint32_t count, uint32_t* id) {
  *id = 0;
  for (uint32_t i = 0; i < count; ++i)
    if (suites[i] < CVSSL_SUITE_COUNT && kSuites[suites[i]].cert == Kind::Dss) return *id = suites[i], 0;
  return 0;
}

int CVSSL_Context_Create(CVSSL_Context** context, ERRLIB_ErrorStack* stack) {
  if (context == nullptr) return push(stack, CVSSL_ERR_NO_MEMORY, "CVSSL_Context_Create", __LINE__);
  auto* made = static_cast<CVSSL_Context*>(MMFLAT_CALLOC(sizeof(CVSSL_Context), stack));
  if (made == nullptr) return push(stack, CVSSL_ERR_NO_MEMORY, "CVSSL_Context_Create", __LINE__);
  // Fields not set here keep the zeroes of the block: SSL 2.0 and 3.0 off, no managers, no cache
  // and no suites. The unset mode must be replaced before CVSSL_Context_CheckSettings will pass;
  // the empty suite list is filled in there.
  made->mode = CVSSL_MODE_UNSET;
  made->tls10 = 1;
  made->sessionCaching = 1;
  made->cacheSize = 20480;
  // Seconds, so five minutes. Like cacheSize, it reaches the library in the server modes alone.
  made->sessionTimeout = 300;
  *context = made;
  return 0;
}

int CVSSL_Context_SetMode(CVSSL_Context* context, int32_t mode, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Context_SetMode";
  if (setterRefused(context, kFn, stack)) return 1;
  // The range test relies on the server modes and the client mode being consecutive constants,
  // with CVSSL_MODE_SERVER lowest and CVSSL_MODE_CLIENT highest.
  if (mode < CVSSL_MODE_SERVER || mode > CVSSL_MODE_CLIENT) return push(stack, CVSSL_ERR_MODE, kFn, __LINE__);
  context->mode = mode;
  return 0;
}

int CVSSL_Context_SetProtocolVersionsByDesc(CVSSL_Context* context, const char* const* texts, uint32_t count,
                                            ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Context_SetProtocolVersionsByDesc";
  if (setterRefused(context, kFn, stack)) return 1;
  if (texts == nullptr || count == 0) return push(stack, CVSSL_ERR_NO_VERSION_NAMED, kFn, __LINE__);
  // Versions are collected here first, so an unknown text leaves the context as it was.
  uint8_t flags[CVSSL_VERSION_COUNT] = {};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    if (CVSSL_GetVersionId(texts[i], &id, stack) != 0) return push(stack, CVSSL_ERR_VERSION_TEXT, kFn, __LINE__, texts[i]);
    flags[id] = 1;
  }
  // The named set replaces the old one and does not add to it. Naming just "SSL 3.0" sets ssl3 to
  // 1 and turns off tls10, which was on by default; CVSSL_Context_Init then refuses the context.
  context->ssl2 = flags[CVSSL_VERSION_SSL2];
  context->ssl3 = flags[CVSSL_VERSION_SSL3];
  context->tls10 = flags[CVSSL_VERSION_TLS10];
  return 0;
}

int CVSSL_Context_SetCipherSuitesByDesc(CVSSL_Context* context, const char* const* descriptions, uint32_t count,
                                        ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Context_SetCipherSuitesByDesc";
  if (setterRefused(context, kFn, stack)) return 1;
  // A count of 0 is allowed and stores an empty list, which CVSSL_Context_CheckSettings later
  // replaces with all usable suites.
  if (descriptions == nullptr && count != 0) return push(stack, CVSSL_ERR_SUITE_DESC, kFn, __LINE__);
  uint8_t flags[CVSSL_SUITE_COUNT] = {};
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t id = 0;
    if (CVSSL_GetCipherSuiteID(descriptions[i], &id, stack) != 0) return 1;
    // Keeping unusable suites out at this point is what lets configureLibrary use libraryName
    // without testing it for null.
    if (!CVSSL_SuiteUsable(id)) return push(stack, CVSSL_ERR_NOT_IMPLEMENTED, kFn, __LINE__, descriptions[i]);
    flags[id] = 1;
  }
  uint32_t n = 0;
  uint32_t* list = nullptr;
  if (CVSSL_BuildCipherSuitesList(flags, &n, &list, stack) != 0) return push(stack, CVSSL_ERR_SUITE_LIST, kFn, __LINE__);
  // The old list is given up only after the new one exists, so each earlier failure leaves the
  // context's suites unchanged.
  MMFLAT_FREE(context->suites, stack);
  context->suites = list;
  context->suiteCount = n;
  return 0;
}

int CVSSL_Context_SetAllCipherSuites(CVSSL_Context* context, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Context_SetAllCipherSuites";
  if (setterRefused(context, kFn, stack)) return 1;
  uint32_t n = 0;
  uint32_t* list = nullptr;
  {
    // The lock covers the reading of usable and nothing more; the context itself is not guarded by
    // it.
    std::lock_guard<std::mutex> hold(initLock);
    if (usableList(&n, &list, stack) != 0) return push(stack, CVSSL_ERR_ALL_SUITES, kFn, __LINE__);
  }
  MMFLAT_FREE(context->suites, stack);
  context->suites = list;
  context->suiteCount = n;
  return 0;
}

int CVSSL_Context_SetSessionCache(CVSSL_Context* context, CVSSL_Cache* cache, ERRLIB_ErrorStack* stack) {
  if (setterRefused(context, "CVSSL_Context_SetSessionCache", stack)) return 1;
  if (context->cache != nullptr && context->cache != cache) CVSSL_Cache_Destroy(context->cache, stack);
  context->cache = cache;
  // With this flag at 0, CVSSL_Context_Destroy leaves the cache alone. configureLibrary sets it to
  // 1 for a cache it makes itself.
  context->cacheOwned = 0;
  return 0;
}

int CVSSL_Context_SetKeyManager(CVSSL_Context* context, KEYMGR_Handle* manager, ERRLIB_ErrorStack* stack) {
  if (setterRefused(context, "CVSSL_Context_SetKeyManager", stack)) return 1;
  // The pointer is kept and CVSSL_Context_Destroy does not release it, so the manager must stay
  // alive as long as the context may read it.
  context->keyManager = manager;
  return 0;
}

int CVSSL_Context_SetTrustManager(CVSSL_Context* context, TRUSTMGR_Handle* manager, ERRLIB_ErrorStack* stack) {
  if (setterRefused(context, "CVSSL_Context_SetTrustManager", stack)) return 1;
  // Not released with the context either. verifyPeer uses it during handshakes, so it must outlive
  // the connections as well.
  context->trustManager = manager;
  return 0;
}

int CVSSL_Context_SetSessionCaching(CVSSL_Context* context, uint8_t on, ERRLIB_ErrorStack* stack) {
  if (setterRefused(context, "CVSSL_Context_SetSessionCaching", stack)) return 1;
  context->sessionCaching = on != 0 ? 1 : 0;
  return 0;
}

// Not a pure check: a context without suites gets all usable ones here, and that list stays with
// it. After that come the rules on which managers a mode needs, given the certificate kinds its
// suites call for.
int CVSSL_Context_CheckSettings(CVSSL_Context* context, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Context_CheckSettings";
  if (context == nullptr) return push(stack, CVSSL_ERR_NOT_INITIALISED, kFn, __LINE__);
  if (context->mode == CVSSL_MODE_UNSET) return push(stack, CVSSL_ERR_MODE, kFn, __LINE__);
  if (context->ssl2 == 0 && context->ssl3 == 0 && context->tls10 == 0) return push(stack, CVSSL_ERR_VERSION, kFn, __LINE__);
  if (context->suiteCount == 0) {
    uint32_t n = 0;
    uint32_t* list = nullptr;
    std::lock_guard<std::mutex> hold(initLock);
    // Finding no usable suite is a failure too. An empty list is still an allocated block, so it
    // is freed on this path.
    if (usableList(&n, &list, stack) != 0 || n == 0) {
      MMFLAT_FREE(list, stack);
      return push(stack, CVSSL_ERR_ALL_SUITES, kFn, __LINE__);
    }
    // Even with a count of 0 there may be a block here, left by a setter that was given no names.
    MMFLAT_FREE(context->suites, stack);
    context->suites = list;
    context->suiteCount = n;
  }
  uint8_t rsa = 0;
  uint8_t dss = 0;
  if (CVSSL_CipherSuites_GetCertType(context->suites, context->suiteCount, &rsa, &dss, stack) != 0) return 1;
  const bool server = context->mode != CVSSL_MODE_CLIENT;
  // configureLibrary loads one certificate and key into a server's context, which cannot serve
  // both kinds. A list with suite 31 (RSA) and suite 37 (DSS) is refused, while anonymous suites
  // may be mixed with either kind.
  if (server && rsa != 0 && dss != 0) return push(stack, CVSSL_ERR_MIXED_KINDS, kFn, __LINE__);
  // A plain server may do without a key manager if its suites are all anonymous. Otherwise the
  // record names the first suite that needs a certificate.
  if (context->mode == CVSSL_MODE_SERVER && context->keyManager == nullptr && (rsa != 0 || dss != 0)) {
    uint32_t first = 0;
    if (rsa != 0) CVSSL_CipherSuites_GetFirstRSA(context->suites, context->suiteCount, &first);
    else CVSSL_CipherSuites_GetFirstDSA(context->suites, context->suiteCount, &first);
    return push(stack, CVSSL_ERR_MODE1_NEEDS_KEYS, kFn, __LINE__, kSuites[first].description);
  }
  // These modes ask the client for a certificate, so both managers are required whatever the
  // suites are.
  if (context->mode == CVSSL_MODE_SERVER_REQUEST || context->mode == CVSSL_MODE_SERVER_REQUIRE) {
    if (context->keyManager == nullptr) return push(stack, CVSSL_ERR_NO_KEY_MANAGER, kFn, __LINE__);
    if (context->trustManager == nullptr) return push(stack, CVSSL_ERR_NO_TRUST_MANAGER, kFn, __LINE__);
  }
  // A client needs something to judge the server's certificate with, unless its suites are all
  // anonymous and no certificate will come.
  if (!server && (rsa != 0 || dss != 0) && context->trustManager == nullptr)
    return push(stack, CVSSL_ERR_NO_TRUST_MANAGER, kFn, __LINE__);
  return 0;
}

// Makes a SHA-1 digest of the settings once and keeps it in the context; later calls return at
// once. Setters do not clear it, but CVSSL_Context_Init drops it before configuring. Session
// caching, cache size and timeout are not part of it.
int CVSSL_Context_GetHash(CVSSL_Context* context, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Context_GetHash";
  if (context == nullptr) return push(stack, CVSSL_ERR_NOT_INITIALISED, kFn, __LINE__);
  if (context->digest != nullptr) return 0;
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  if (sha == nullptr || EVP_DigestInit_ex(sha, EVP_sha1(), nullptr) != 1) {
    EVP_MD_CTX_free(sha);
    return pushLibrary(stack, CVSSL_ERR_NO_MEMORY, kFn, __LINE__);
  }
  // Order and width of these fields define the digest, so changing either changes the value for
  // the same settings. Integers go in as they lie in memory, which makes the result depend on the
  // machine's byte order.
  EVP_DigestUpdate(sha, &context->mode, sizeof context->mode);
  EVP_DigestUpdate(sha, &context->ssl2, 1);
  EVP_DigestUpdate(sha, &context->ssl3, 1);
  EVP_DigestUpdate(sha, &context->tls10, 1);
  // The count goes in ahead of the ids, which fixes where the suite list ends and the managers'
  // digests begin.
  EVP_DigestUpdate(sha, &context->suiteCount, sizeof context->suiteCount);
  if (context->suiteCount != 0) EVP_DigestUpdate(sha, context->suites, context->suiteCount * sizeof(uint32_t));
  if (context->keyManager != nullptr) EVP_DigestUpdate(sha, context->keyManager->digest, CERT_DIGEST_SIZE);
  if (context->trustManager != nullptr) EVP_DigestUpdate(sha, context->trustManager->digest, CERT_DIGEST_SIZE);
  auto* digest = static_cast<uint8_t*>(MMFLAT_MALLOC(CERT_DIGEST_SIZE, stack));
  unsigned int size = 0;
  // Skipped when there is no memory for the result. The hash context is freed in both cases before
  // the two failures are told apart.
  int finished = digest != nullptr ? EVP_DigestFinal_ex(sha, digest, &size) : 0;
  EVP_MD_CTX_free(sha);
  if (digest == nullptr) return push(stack, CVSSL_ERR_NO_MEMORY, kFn, __LINE__);
  if (finished != 1) {
    MMFLAT_FREE(digest, stack);
    return pushLibrary(stack, CVSSL_ERR_NO_MEMORY, kFn, __LINE__);
  }
  context->digest = digest;
  return 0;
}

// Checks the settings, builds the library context and stores it last. On failure context->library
// stays null, so the setters still work and the call can be repeated.
int CVSSL_Context_Init(CVSSL_Context* context, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Context_Init";
  if (context == nullptr || context->library != nullptr) return push(stack, CVSSL_ERR_NOT_INITIALISED, kFn, __LINE__);
  if (CVSSL_Context_CheckSettings(context, stack) != 0) return 1;
  // CVSSL_Context_CheckSettings accepts any version that is switched on, but the context built
  // below speaks TLS 1.0, so settings without it stop here.
  if (context->tls10 == 0)
    return push(stack, CVSSL_ERR_LIBRARY_CONTEXT, kFn, __LINE__, "SSL 2.0 and SSL 3.0 are not available",
                "protocol version not available");
  const bool client = context->mode == CVSSL_MODE_CLIENT;
  SSL_CTX* ctx = SSL_CTX_new(client ? TLS_client_method() : TLS_server_method());
  if (ctx == nullptr) return pushLibrary(stack, CVSSL_ERR_LIBRARY_CONTEXT, kFn, __LINE__);
  // Noted before configureLibrary can create a cache, so that the clean-up below removes a cache
  // made by this attempt and not one the caller supplied.
  const bool hadCache = context->cache != nullptr;
  /* The digest is made afresh from the settings as they are now: one asked for earlier may
  ** predate a setter. */
  MMFLAT_FREE(context->digest, stack);
  context->digest = nullptr;
  if (configureLibrary(context, ctx, stack) != 0) {
    /* Nothing of a failed attempt stays: the context is not initialised, so no connection is
    ** made over a library context half set up, and the caller may correct it and try again. */
    if (!hadCache && context->cacheOwned != 0) {
      CVSSL_Cache_Destroy(context->cache, nullptr);
      context->cache = nullptr;
      context->cacheOwned = 0;
    }
    MMFLAT_FREE(context->digest, stack);
    context->digest = nullptr;
    SSL_CTX_free(ctx);
    return 1;
  }
  // From here on setterRefused turns every setter away.
  context->library = ctx;
  return 0;
}

namespace {

// Applies the checked settings to ctx but does not own it: on a return of 1 the caller frees it,
// along with any cache or digest made here. Records carry the name of the public function,
// CVSSL_Context_Init.
int configureLibrary(CVSSL_Context* context, SSL_CTX* ctx, ERRLIB_ErrorStack* stack) {
  static const char* const kFn = "CVSSL_Context_Init";
  const bool client = context->mode == CVSSL_MODE_CLIENT;
  /* TLS 1.0 and the anonymous suites are below every default level: on this context only. */
  SSL_CTX_set_security_level(ctx, 0);
  // Lower and upper bound are the same, so nothing but TLS 1.0 is negotiated, even if the SSL
  // flags of the context are also set.
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION) != 1 || SSL_CTX_set_max_proto_version(ctx, TLS1_VERSION) != 1)
    return pushLibrary(stack, CVSSL_ERR_LIBRARY_CONTEXT, kFn, __LINE__);
  SSL_CTX_set_options(ctx, SSL_OP_ALL);
  // Lets a write that has to be repeated come from a different buffer address, as long as the
  // contents are the same. Without it OpenSSL rejects such a retry.
  SSL_CTX_set_mode(ctx, SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  /* A client whose list needs a certificate never offers the anonymous suites of the same
  ** list: a server (or one in the middle) could pick one and so skip every check of itself. */
  uint8_t rsa = 0;
  uint8_t dss = 0;
  if (CVSSL_CipherSuites_GetCertType(context->suites, context->suiteCount, &rsa, &dss, stack) != 0) return 1;
  const bool certificateOnly = client && (rsa != 0 || dss != 0);
  std::string names;
  // Joins the library names with colons in list order. For suites 31, 32 and 41 a server gets
  // "AES128-SHA:AES256-SHA:ADH-AES128-SHA"; a client drops the last one because the other two need
  // a certificate.
  for (uint32_t i = 0; i < context->suiteCount; ++i) {
    const CVSSL_CipherSuite& suite = kSuites[context->suites[i]];
    if (certificateOnly && suite.cert == Kind::Anonymous) continue;
    if (!names.empty()) names += ':';
    names += suite.libraryName;
  }
  if (SSL_CTX_set_cipher_list(ctx, names.c_str()) != 1)
    return pushLibrary(stack, CVSSL_ERR_CIPHER_LIST, kFn, __LINE__, names.c_str());

  // This applies to clients as well: a client with a key manager can present a certificate when
  // the server asks for one.
  if (context->keyManager != nullptr) {
    CERT_Chain* chain = nullptr;
    if (KEYMGR_GetCertChain(context->keyManager, &chain, stack) != 0) return push(stack, CVSSL_ERR_KEY_MANAGER, kFn, __LINE__);
    int failed = 0;
    bool first = true;
    for (LIST_Node* n = chain->first; n != nullptr && failed == 0; n = n->next) {
      auto* cert = static_cast<X509*>(n->payload);
      // The first node is the context's own certificate, and the rest are sent along as its chain.
      // SSL_CTX_use_certificate takes its own reference, so destroying our chain afterwards does
      // no harm.
      if (first) {
        if (SSL_CTX_use_certificate(ctx, cert) != 1) failed = pushLibrary(stack, CVSSL_ERR_CHAIN, kFn, __LINE__);
        first = false;
      } else {
        // SSL_CTX_add_extra_chain_cert takes over the certificate it is given, so it gets a
        // duplicate. Passing the chain's own would have it freed twice. When the call fails the
        // duplicate is still ours to free.
        X509* extra = X509_dup(cert);
        if (extra == nullptr || SSL_CTX_add_extra_chain_cert(ctx, extra) != 1) {
          X509_free(extra);
          failed = pushLibrary(stack, CVSSL_ERR_EXTRA_CERT, kFn, __LINE__);
        }
      }
    }
    // Comes before the test of failed so that the chain is released on both paths.
    CERT_Chain_Destroy(chain, stack);
    if (failed != 0) return 1;
    EVP_PKEY* key = nullptr;
    if (KEYMGR_GetPrivateKey(context->keyManager, &key, stack) != 0) return push(stack, CVSSL_ERR_KEY_MANAGER, kFn, __LINE__);
    int used = SSL_CTX_use_PrivateKey(ctx, key);
    // The SSL_CTX holds its own reference after a successful call, so ours is dropped whatever the
    // outcome.
    EVP_PKEY_free(key);
    if (used != 1) return pushLibrary(stack, CVSSL_ERR_KEY_REFUSED, kFn, __LINE__);
    // Catches a private key that does not belong to the certificate now, at set-up, instead of in
    // the first handshake.
    if (SSL_CTX_check_private_key(ctx) != 1) return pushLibrary(stack, CVSSL_ERR_KEY_MISMATCH, kFn, __LINE__);
  }

  // A plain server asks for no client certificate. The request mode asks but lets a client without
  // one continue; the require mode ends the handshake in that case. The client-once flag avoids
  // asking again when a connection renegotiates.
  int verify = SSL_VERIFY_NONE;
  if (context->mode == CVSSL_MODE_SERVER_REQUEST) verify = SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE;
  if (context->mode == CVSSL_MODE_SERVER_REQUIRE)
    verify = SSL_VERIFY_PEER | SSL_VERIFY_CLIENT_ONCE | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  // For a client this flag makes a failed verification end the handshake. Anonymous suites carry
  // no server certificate, so verifyPeer has nothing to judge there.
  if (client) verify = SSL_VERIFY_PEER;
  SSL_CTX_set_verify(ctx, verify, verifyPeer);
  if (context->trustManager != nullptr) {
    /* The library builds and checks the chain (dates, signatures, host name) against the same
    ** certificates the trust manager holds; the trust manager then has the last word. */
    if (SSL_CTX_load_verify_locations(ctx, context->trustManager->caFile, context->trustManager->caDirectory) != 1)
      return pushLibrary(stack, CVSSL_ERR_TRUST_MANAGER, kFn, __LINE__);
  }

  static const unsigned char kSessionContext[] = "crvdrv22";
  if (client) {
    // The client side does not use the library's session cache; sessions are kept in the context's
    // own CVSSL_Cache, supplied by the caller or created just below.
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    /* The digest is made now, while one thread owns the context: connections only read it. */
    if (CVSSL_Context_GetHash(context, stack) != 0) return 1;
    if (context->sessionCaching != 0 && context->cache == nullptr) {
      if (CVSSL_Cache_Create(&context->cache, stack) != 0) return 1;
      context->cacheOwned = 1;
    }
  } else {
    // OpenSSL needs this id to resume sessions on a server that verifies its clients. The
    // subtraction leaves out the terminating NUL, so 8 bytes are used.
    SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1);
    if (context->sessionCaching != 0) {
      // Servers rely on the library's built-in cache; the context's own cache object is not
      // created for them.
      SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_SERVER);
      SSL_CTX_sess_set_cache_size(ctx, context->cacheSize);
      SSL_CTX_set_timeout(ctx, context->sessionTimeout);
    } else {
      SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    }
    /* One group for every Diffie-Hellman suite; a group that cannot be made stays absent and
    ** only those suites then fail. */
    EVP_PKEY* group = makeDhGroup();
    // On success the SSL_CTX owns the group, so it is freed here only when the library refuses it.
    if (group != nullptr && SSL_CTX_set0_tmp_dh_pkey(ctx, group) != 1) EVP_PKEY_free(group);
    // A missing group is tolerated, so its errors are discarded before they can show up in the
    // record of a later failure.
    ERR_clear_error();
  }
  return 0;
}

}  // namespace

// Accepts null. A cache that cannot be destroyed is reported through rc, but the remaining parts
// are still released. Connections reach the context through their own pointer in verifyPeer, so it
// must outlive them.
int CVSSL_Context_Destroy(CVSSL_Context* context, ERRLIB_ErrorStack* stack) {
  if (context == nullptr) return 0;
  int rc = 0;
  MMFLAT_FREE(context->suites, stack);
  if (context->cacheOwned != 0 && context->cache != nullptr) rc |= CVSSL_Cache_Destroy(context->cache, stack);
  SSL_CTX_free(context->library);
  EVP_PKEY_free(context->tempDh);
  MMFLAT_FREE(context->digest, stack);
  // Last, because the lines above still read its fields.
  MMFLAT_FREE(context, stack);
  return rc;
}

int CVSSL_TrustMgr_Destroy(TRUSTMGR_Handle* manager, ERRLIB_ErrorStack* stack) {
  if (TRUSTMGR_Destroy(manager, stack) != 0) return push(stack, CVSSL_ERR_TRUST_MANAGER, "CVSSL_TrustMgr_Destroy", __LINE__);
  return 0;
}

namespace {

/* The library calls this for every certificate of the peer's chain, the server's own last
** (depth 0); the whole chain is judged there, once it has been built and checked. */
int verifyPeer(int libraryVerdict, X509_STORE_CTX* store) {
  // A rejection by the library stands; the trust manager can refuse a chain the library accepted,
  // but not the other way round.
  if (libraryVerdict != 1) return 0;
  if (X509_STORE_CTX_get_error_depth(store) != 0) return 1;
  // The callback has no argument of its own, so the connection is found in two steps: the store
  // context leads to the SSL object, whose application data is the connection.
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* connection = ssl != nullptr ? static_cast<CVSSL_Connection*>(SSL_get_app_data(ssl)) : nullptr;
  // With no connection or no trust manager there is nobody to judge the chain, and the certificate
  // is refused.
  if (connection == nullptr || connection->context->trustManager == nullptr) return 0;
  STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(store);
  CERT_Chain* chain = nullptr;
  // The built chain belongs to the store context and lasts no longer than the verification, so the
  // connection gets copies.
  if (built == nullptr || CERT_Chain_CopyFromStack(built, &chain, nullptr) != 0) return 0;
  uint8_t trusted = 0;
  // A check that fails to run counts the same as a verdict of untrusted.
  if (TRUSTMGR_IsCertChainTrusted(connection->context->trustManager, chain, &trusted, nullptr, nullptr) != 0 ||
      trusted == 0) {
    CERT_Chain_Destroy(chain, nullptr);
    // Without this the verification result would still read as success although the handshake was
    // refused.
    X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
    return 0;
  }
  // A further handshake on the same connection replaces the chain of the earlier one, which is
  // freed here. The connection owns the new chain from now on.
  CERT_Chain_Destroy(connection->peerChain, nullptr);
  connection->peerChain = chain;
  return 1;
}

}  // namespace
